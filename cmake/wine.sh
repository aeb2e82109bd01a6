#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under wine in the prefix PREFIX, which the first
# run creates (once, whatever runs at the same time): without the .NET and
# browser engines, which would be offered through dialogs, and quietly.
#   wine.sh PREFIX PROGRAM [ARG...]
# Or starts the prefix's wine server for good, or stops it: the tests run
# beside one that stays, as a server that ends a moment after its last
# client is lost by a client that starts in that moment. The server, and
# the prefix's services that the first program starts, stay with the
# streams they start with, so they get none of the caller's, whose reader
# (CTest) would wait for them to close.
#   wine.sh PREFIX --start-server | --stop-server
# Wine runs with the addresses of its mappings fixed (setarch -R): without
# its preloader, which reserves the addresses Windows programs expect, a
# randomised mapping now and then lies where the shared user data must go,
# and the program ends at once with status 1 ("failed to map the shared
# user data").
set -eu
export WINEPREFIX="$1" WINEDEBUG=-all
shift
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
fixed="setarch $(uname -m) -R"
mkdir -p "$WINEPREFIX"
if [ ! -e "$WINEPREFIX/system.reg" ]; then
    # The inner shell expands them. Waiting for the server to end saves the
    # new prefix's registry before any other run looks for it.
    # shellcheck disable=SC2016
    flock "$WINEPREFIX" sh -c '[ -e "$WINEPREFIX/system.reg" ] || {
        WINEDLLOVERRIDES="mscoree,mshtml=" $1 "$2" wineboot -i > /dev/null 2>&1 && wineserver -w; }' sh "$fixed" "$wine"
fi
case "$1" in
--start-server)
    wineserver -p < /dev/null > /dev/null 2>&1
    exec $fixed "$wine" cmd /c exit < /dev/null > /dev/null 2>&1
    ;;
--stop-server) exec wineserver -k ;;
esac
exec $fixed "$wine" "$@"

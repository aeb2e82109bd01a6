#!/bin/sh
# Runs a Windows program under wine in the prefix PREFIX, which the first
# run creates (once, whatever runs at the same time): without the .NET and
# browser engines, which would be offered through dialogs, and quietly.
#   wine.sh PREFIX PROGRAM [ARG...]
set -eu
export WINEPREFIX="$1" WINEDEBUG=-all
shift
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
mkdir -p "$WINEPREFIX"
if [ ! -e "$WINEPREFIX/system.reg" ]; then
    flock "$WINEPREFIX" sh -c '[ -e "$WINEPREFIX/system.reg" ] ||
        WINEDLLOVERRIDES="mscoree,mshtml=" "$1" wineboot -i > /dev/null 2>&1' sh "$wine"
fi
exec "$wine" "$@"

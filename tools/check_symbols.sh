#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails if code built for wider instructions could be linked in place of
# baseline code: if any global or weak symbol that an object built for
# wider instructions (lib/arch/<isa>/ other than scalar and NEON) defines
# is also defined by one of the baseline objects of the same build.
#   tools/check_symbols.sh BUILD_DIR ...
set -euo pipefail
for build in "$@"; do
    # The objects that the build makes now, not any left from older ones.
    mapfile -t objects < <(grep -o ' -o [^ ]*\.o\(bj\)\? ' "$build/compile_commands.json" | awk '{ print $2 }' |
        grep -E '(kavro_objects|kavro_cli)\.dir/' | sed "s|^|$build/|")
    [ "${#objects[@]}" -gt 0 ] || { echo "no library objects in $build" >&2; exit 1; }
    wide=() baseline=()
    for o in "${objects[@]}"; do
        case "$o" in
            */lib/arch/scalar/* | */lib/arch/neon/*) baseline+=("$o") ;;
            */lib/arch/*) wide+=("$o") ;;
            *) baseline+=("$o") ;;
        esac
    done
    defined() { nm -g --defined-only "$@" 2> /dev/null | awk 'NF == 3 { print $3 }' | sort -u; }
    shared=$(comm -12 <(defined "${wide[@]}") <(defined "${baseline[@]}"))
    if [ -n "$shared" ]; then
        echo "$build: defined both with wider instructions and for the baseline:" >&2
        echo "$shared" | c++filt >&2
        exit 1
    fi
    echo "$build: ${#wide[@]} wide objects share no global or weak symbol with ${#baseline[@]} baseline ones"
done

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails if code built for wider instructions could be linked in place of
# baseline code: if any global or weak symbol that an object built for
# wider instructions (lib/arch/<isa>/ other than scalar and NEON) defines
# is also defined by one of the baseline objects of the same build.
#   tools/check_symbols.sh BUILD_DIR ...
set -euo pipefail
for build in "$@"; do
    # The objects that the build makes now, not any left from older ones,
    # each -o path taken from the folder of its command (lib/, cli/).
    mapfile -t objects < <(awk -F'"' '$2 == "directory" { dir = $4 }
        $2 == "command" && match($0, / -o [^ ]*\.o(bj)? /) { print dir "/" substr($0, RSTART + 4, RLENGTH - 5) }' \
        "$build/compile_commands.json" | grep -E '(kavro_objects|kavro_cli)\.dir/')
    [ "${#objects[@]}" -gt 0 ] || { echo "no library objects in $build" >&2; exit 1; }
    wide=() baseline=()
    for o in "${objects[@]}"; do
        case "$o" in
            */kavro_objects.dir/arch/scalar/* | */kavro_objects.dir/arch/neon/*) baseline+=("$o") ;;
            */kavro_objects.dir/arch/*) wide+=("$o") ;;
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

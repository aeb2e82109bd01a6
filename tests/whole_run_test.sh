#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench/whole_run.sh in its smallest form (a few KiB, one round), so that
# the recipe stays runnable: every option, and every row of its tables in
# place. It asserts no figure: a timing depends on the machine's load.
#   whole_run_test.sh path/to/whole_run.sh path/to/kavro
set -eu
script=$1
kavro=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cores=$(taskset -pc $$ | sed 's/.*: //')
fail() {
    echo "whole_run_test: $*" >&2
    cat "$tmp/out" >&2 2> /dev/null || true
    exit 1
}

# Every row of a table: a command's name, then its figures.
rows() {  # file pattern-of-figures name...
    local file=$1 figures=$2
    shift 2
    for name in "$@"; do
        grep -Eq "^$name +$figures\$" "$file" || fail "no row for \"$name\""
    done
}
commands=("cat text" "cat crlf text" "read text alone" "read input alone" "write text alone" "write input alone")
tools=()
for b in kavro "kavro 1 core" old "old 1 core"; do tools+=("$b e" "$b d" "$b d crlf"); done
number='[0-9]+(\.[0-9]+)?'

# Both kinds of output file, both builds, on one processor too.
"$script" -k "$kavro" -o "$kavro" -c "$cores" -s 16 -r 1 -d "$tmp" -1 -l "$tmp/log" > "$tmp/out" 2> "$tmp/err" ||
    fail "exit $?"
[ ! -s "$tmp/err" ] || fail "stderr: $(cat "$tmp/err")"
grep -Eq "^whole_run: 1 rounds on processors [0-9,]+, files in $tmp, input 16384 bytes" "$tmp/out" || fail "no header"
for mode in fresh reused; do
    sed -n "/^$mode output files: medians of 1 rounds/,/^ratio, $mode files/p" "$tmp/out" > "$tmp/table"
    rows "$tmp/table" "$number( +$number){6}" "${commands[@]}" "${tools[@]}"
    sed -n "/^ratio, $mode files/,/^\$/p" "$tmp/out" > "$tmp/ratios"
    rows "$tmp/ratios" "$number +$number  $number-$number" \
        "kavro e / writing its text alone \(floor 1.02\)" "kavro d / cat of the text \(floor 0.8\)" \
        "kavro d crlf / cat of its text" "kavro e / the same on 1 core" "old d / writing its result alone" \
        "kavro e / old e" "kavro d crlf / old d crlf" "writing the text alone / cat of it" \
        "reading the text alone / cat of it"
done
rows "$tmp/out" "[0-9]+ KiB" "${tools[@]}"
# The log: a header, then a line for each command of each round.
[ "$(wc -l < "$tmp/log")" = $((1 + 2 * (${#commands[@]} + ${#tools[@]}))) ] || fail "the log's lines"

# Reused files alone, sampled while timed.
"$script" -k "$kavro" -s 4 -r 1 -d "$tmp" -f reused -p 0 > "$tmp/out" 2> "$tmp/err" || fail "exit $?"
grep -q "^every timed process sampled every 0 ms" "$tmp/out" || fail "no word of the sampling"
grep -q "^reused output files" "$tmp/out" || fail "no reused table"
! grep -q "^fresh output files" "$tmp/out" || fail "a fresh table unasked"
! grep -q "^old " "$tmp/out" || fail "a second build unasked"

# Its files go, and a wrong option says how to call it.
for f in "$tmp"/whole_run.*; do [ ! -e "$f" ] || fail "files left behind: $f"; done
if "$script" -f sometimes > "$tmp/out" 2> "$tmp/err"; then fail "-f sometimes accepted"; fi
grep -q "fresh, reused or both" "$tmp/err" || fail "no word on -f"
if "$script" -x > "$tmp/out" 2> "$tmp/err"; then fail "-x accepted"; fi
grep -q "^#   bench/whole_run.sh \[-k KAVRO\]" "$tmp/err" || fail "no usage"

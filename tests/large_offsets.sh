#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Files and held streams past 2 and 4 GiB, for 32-bit builds above all:
# every size is exact and the end of the result is right.
# - sparse files of 3 GiB and of 4 GiB + 5 bytes encoded into tail;
# - a stream of 2 GiB + 100 MiB held whole (standard output and standard
#   error on one pipe) and encoded.
#   large_offsets.sh VERSION KAVRO...   (KAVRO may start with an emulator)
set -euo pipefail
trap 'echo "failed at line $LINENO" >&2' ERR
version=$1
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
banner=$'\nKAVRO '"$version"$'\nby the kavro authors\ne-mail: kavro@kavro.invalid\nweb:    https://kavro.invalid/\n'

expect() {  # got, wanted
    if [ "$1" != "$2" ]; then
        printf 'got:\n%s\nwanted:\n%s\n' "$1" "$2" >&2
        exit 1
    fi
}

for n in $((3 << 30)) $(((4 << 30) + 5)); do
    truncate -s "$n" "$dir/sparse"
    last=$("$@" e "$dir/sparse" - 2> "$dir/err" | tail -c 8)
    padding=$([ $((n % 3)) = 0 ] && echo AAAAAAAA || echo AAAAAA==)
    expect "$last" "$padding"
    expect "$(cat "$dir/err")" "$banner
- input file: $dir/sparse
- input size  $n
- output size $(((n + 2) / 3 * 4))
- output file: stdout
- done"
    echo "$n bytes encoded from a sparse file"
done
rm -f "$dir/sparse"

n=$(((2 << 30) + (100 << 20)))
head -c "$n" /dev/zero | TMPDIR=$dir "$@" e - - 2>&1 | {
    head -c 1000 > "$dir/first"
    tail -c 15 > "$dir/last"
}
lines="$banner
- input file: stdin
- input size  $n
- output size $(((n + 2) / 3 * 4))
- output file: stdout
"
printf '%s' "$lines" > "$dir/lines"
cmp -n "${#lines}" "$dir/lines" "$dir/first"
expect "$(cat "$dir/last")" "AAAAAAAA- done"
[ "$(ls -A "$dir" | tr '\n' ' ')" = "err first last lines " ]  # nothing held is left
echo "$n bytes held from a stream and encoded"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Inputs past 4 GiB and past the machine's memory, each with its peak
# anonymous memory checked against the bound (32 MiB):
# - a sparse file of 4 GiB + 5 bytes encoded from its path and decoded back
#   from standard input, with exact counts and the bytes compared;
# - a sparse file of 30 GiB + 1 byte encoded to standard output into tail;
# - 6 GiB of "QUFB" lines decoded from a pipe, the output counted.
#   large_inputs.sh KAVRO VERSION
set -euo pipefail
trap 'echo "failed at line $LINENO" >&2' ERR
kavro=$1
version=$2
here=$(dirname "$(realpath "$0")")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
bound=$((32 * 1024))  # KiB

expect() {  # file, expected text
    if [ "$(cat "$1")" != "$2" ]; then
        printf 'unexpected standard error:\n%s\nwanted:\n%s\n' "$(cat "$1")" "$2" >&2
        exit 1
    fi
}
check_peak() {  # what
    local peak
    peak=$(cat "$dir/peak")
    echo "$1: peak RssAnon $peak KiB"
    if [ "$peak" -gt "$bound" ]; then
        echo "$1 took $peak KiB of anonymous memory, more than $bound" >&2
        exit 1
    fi
}
banner=$'\nKAVRO '"$version"$'\nby the kavro authors\ne-mail: kavro@kavro.invalid\nweb:    https://kavro.invalid/\n'
sampled() { "$here/peak_anon.sh" "$dir/peak" "$@"; }

n=$((4 * 1024 * 1024 * 1024 + 5))
encoded=$(((n + 2) / 3 * 4))
truncate -s $((n - 5)) "$dir/big"
printf HELLO >> "$dir/big"

sampled "$kavro" e "$dir/big" "$dir/big.b64" 2> "$dir/err"
check_peak "encode 4 GiB + 5 bytes, file to file"
expect "$dir/err" "$banner
- input file: $dir/big
- input size  $n
- output size $encoded
- output file: $dir/big.b64
- done"
[ "$(stat -c %s "$dir/big.b64")" = "$encoded" ]
[ "$(tail -c 8 "$dir/big.b64")" = "AEhFTExP" ]  # "\0HE" "LLO"

sampled "$kavro" d - "$dir/back" < "$dir/big.b64" 2> "$dir/err"
check_peak "decode 4 GiB + 5 bytes, standard input to file"
expect "$dir/err" "$banner
- input file: stdin
- input size  $encoded
- output size $n
- output file: $dir/back
- done"
cmp "$dir/big" "$dir/back"
rm -f "$dir/big" "$dir/big.b64" "$dir/back"
echo "4 GiB + 5 bytes encoded and decoded back exactly"

n=$((30 * 1024 * 1024 * 1024 + 1))
truncate -s "$n" "$dir/huge"
tail8=$(sampled "$kavro" e "$dir/huge" - 2> "$dir/err" | tail -c 8)
check_peak "encode 30 GiB + 1 byte to a pipe"
[ "$tail8" = "AAAAAA==" ]
expect "$dir/err" "$banner
- input file: $dir/huge
- input size  $n
- output size $(((n + 2) / 3 * 4))
- output file: stdout
- done"
rm -f "$dir/huge"
echo "30 GiB + 1 byte encoded to a pipe"

n=$((6 * 1024 * 1024 * 1024))
lines=$((n / 5))  # and "QUFB" without its line feed
count=$({ yes QUFB || true; } | head -c "$n" | sampled "$kavro" d - - 2> "$dir/err" | wc -c)
check_peak "decode 6 GiB from a pipe to a pipe"
[ "$count" = $(((lines + 1) * 3)) ]
expect "$dir/err" "$banner
- input file: stdin
- input size  $n
- output size $count
- output file: stdout
- done"
echo "6 GiB of lines decoded from a pipe"

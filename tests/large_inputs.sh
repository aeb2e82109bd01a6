#!/usr/bin/env bash
# Inputs past 2 GiB and 4 GiB: a sparse file of 4 GiB + 5 bytes is encoded
# from its path and decoded back from standard input (the stream path), with
# the exact counts in the progress lines and the bytes compared at the end.
set -euo pipefail
trap 'echo "failed at line $LINENO" >&2' ERR
kavro=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

n=$((4 * 1024 * 1024 * 1024 + 5))
encoded=$(((n + 2) / 3 * 4))
truncate -s $((n - 5)) "$dir/big"
printf HELLO >> "$dir/big"

expect() {  # file, expected text
    if [ "$(cat "$1")" != "$2" ]; then
        printf 'unexpected standard error:\n%s\nwanted:\n%s\n' "$(cat "$1")" "$2" >&2
        exit 1
    fi
}
banner=$'\nKAVRO 0.2.2\nby the kavro authors\ne-mail: kavro@kavro.invalid\nweb:    https://kavro.invalid/\n'

"$kavro" e "$dir/big" "$dir/big.b64" 2> "$dir/err"
expect "$dir/err" "$banner
- input file: $dir/big
- input size  $n
- output size $encoded
- output file: $dir/big.b64
- done"
[ "$(stat -c %s "$dir/big.b64")" = "$encoded" ]
[ "$(tail -c 8 "$dir/big.b64")" = "AEhFTExP" ]  # "\0HE" "LLO"

"$kavro" d - "$dir/back" < "$dir/big.b64" 2> "$dir/err"
expect "$dir/err" "$banner
- input file: stdin
- input size  $encoded
- output size $n
- output file: $dir/back
- done"
cmp "$dir/big" "$dir/back"
echo "4 GiB + 5 bytes encoded and decoded back exactly"

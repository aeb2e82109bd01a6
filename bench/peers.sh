#!/usr/bin/env bash
# Whole-process timings of kavro against its peers on the same generated
# files. Runs alternate (A B A B ...) because the clock here drifts; prints
# the median of each command and its ratio to the peer it is measured with.
#   bench/peers.sh [path/to/kavro] [runs]
set -euo pipefail
kavro=$(realpath "${1:-build/kavro}")
runs=${2:-11}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

head -c $((64 << 20)) /dev/urandom > f64
base64 -w0 f64 > f64.b64
base64 f64 > f64.b76
head -c $((16 << 20)) f64 > f16
base64 -w0 f16 > f16.b64

# median_ms CMD: the median wall time of CMD over the collected samples
declare -A samples
measure() {  # name command
    local t0 t1
    t0=$(date +%s%N)
    bash -c "$2" > /dev/null 2>&1
    t1=$(date +%s%N)
    samples[$1]+="$(((t1 - t0) / 1000)) "
}
median() { tr ' ' '\n' <<< "${samples[$1]}" | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]/1000}'; }

declare -a names cmds
add() { names+=("$1"); cmds+=("$2"); }
add kavro_encode "'$kavro' e f64 out.enc"
add base64_encode "base64 -w0 f64 > out.enc"
add openssl_encode "openssl base64 -A -in f64 -out out.enc"
add kavro_decode76 "'$kavro' d f64.b76 out.dec"
add base64_decode76 "base64 -d f64.b76 > out.dec"
add openssl_decode76 "openssl base64 -d -in f64.b76 -out out.dec"
add kavro_decode "'$kavro' d f64.b64 out.dec"
add base64_decode "base64 -d f64.b64 > out.dec"
add cat_copy "cat f64 > out.cat"
add kavro_pipe "cat f64 | '$kavro' e - - > out.pipe"
add cat_pipe "cat f64 | cat > out.pipe"
add kavro_dump16 "'$kavro' d f16.b64 > out.dump"
add xxd_dump16 "xxd f16 > out.dump"

for ((r = 0; r < runs; r++)); do
    for i in "${!names[@]}"; do measure "${names[$i]}" "${cmds[$i]}"; done
done

printf '%-18s %10s\n' command "median ms"
for n in "${names[@]}"; do printf '%-18s %10.1f\n' "$n" "$(median "$n")"; done
ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" -v l="$3" 'BEGIN {printf "%-44s %.2f\n", l, a / b}'; }
echo
ratio kavro_encode base64_encode "encode 64 MiB, kavro / base64 -w0"
ratio kavro_encode openssl_encode "encode 64 MiB, kavro / openssl base64"
ratio kavro_decode76 base64_decode76 "decode 76-column, kavro / base64 -d"
ratio kavro_decode76 openssl_decode76 "decode 76-column, kavro / openssl base64 -d"
ratio kavro_decode base64_decode "decode unbroken, kavro / base64 -d"
ratio kavro_encode cat_copy "encode 64 MiB, kavro / cat f > out"
ratio kavro_pipe cat_pipe "cat f | kavro e - - vs cat f | cat"
ratio kavro_dump16 xxd_dump16 "dump 16 MiB, kavro / xxd"

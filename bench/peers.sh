#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process timings of kavro against its peers and against cat on the
# same generated files, and kavro's peak anonymous memory on every path.
# Runs alternate (A B A B ...) because the clock here drifts; prints the
# median of each command and the ratio of each pair. Every output is a fresh
# file: the one before is removed first, outside the timing, as cutting an
# old file costs about as much as writing a new one.
#   bench/peers.sh [path/to/kavro] [runs]
# Set TMPDIR=/dev/shm to measure on tmpfs; pin it with taskset -c A,B to
# give it two processors.
set -euo pipefail
kavro=$(realpath "${1:-build/kavro}")
runs=${2:-11}
peak=$(realpath "$(dirname "$0")/../tests/peak_anon.sh")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

head -c $((64 << 20)) /dev/urandom > f64
base64 -w0 f64 > f64.b64
base64 f64 > f64.b76
sed 's/$/\r/' f64.b76 > f64.crlf
head -c $((16 << 20)) f64 > f16
base64 -w0 f16 > f16.b64
head -c 100 f64 > f100

declare -A samples
measure() {  # name command
    local t0 t1
    rm -f out.*
    t0=$(date +%s%N)
    bash -c "$2" > /dev/null 2>&1
    t1=$(date +%s%N)
    samples[$1]+="$(((t1 - t0) / 1000)) "
}
median() { tr ' ' '\n' <<< "${samples[$1]}" | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]/1000}'; }

declare -a names cmds
add() { names+=("$1"); cmds+=("$2"); }
add kavro_encode "'$kavro' e f64 out.enc"
add dd_write "dd if=/dev/zero of=out.dd bs=64K count=1360"  # the 85 MiB of the encoded file alone
add cat_encoded "cat f64.b64 > out.cat"
add read_encoded "cat f64.b64 > /dev/null"
add base64_encode "base64 -w0 f64 > out.enc"
add openssl_encode "openssl base64 -A -in f64 -out out.enc"
add kavro_decode "'$kavro' d f64.b64 out.dec"
add base64_decode "base64 -d f64.b64 > out.dec"
add kavro_decode76 "'$kavro' d f64.b76 out.dec"
add cat_76 "cat f64.b76 > out.cat"
add base64_decode76 "base64 -d f64.b76 > out.dec"
add openssl_decode76 "openssl base64 -d -in f64.b76 -out out.dec"
add kavro_crlf "'$kavro' d f64.crlf out.dec"
add cat_crlf "cat f64.crlf > out.cat"
add kavro_pipe "cat f64 | '$kavro' e - - > out.pipe"
add cat_pipe "cat f64.b64 | cat > out.pipe"
add kavro_dump16 "'$kavro' d f16.b64 > out.dump"
add xxd_dump16 "xxd f16 > out.dump"
# Start-up: scripts that run the tool once per small file spend their time here.
add kavro_start "for i in \$(seq 1000); do '$kavro' e f100 /dev/null 2>/dev/null; done"
add base64_start "for i in \$(seq 1000); do base64 -w0 f100 > /dev/null; done"

for ((r = 0; r < runs; r++)); do
    for i in "${!names[@]}"; do measure "${names[$i]}" "${cmds[$i]}"; done
done

printf '%-18s %10s\n' command "median ms"
for n in "${names[@]}"; do printf '%-18s %10.1f\n' "$n" "$(median "$n")"; done
ratio() { awk -v a="$(median "$1")" -v b="$(median "$2")" -v l="$3" 'BEGIN {printf "%-52s %.2f\n", l, a / b}'; }
echo
ratio kavro_encode dd_write "encode 64 MiB, kavro / writing 85 MiB alone (dd)"
ratio kavro_encode cat_encoded "encode 64 MiB, kavro / cat of the encoded file"
ratio dd_write cat_encoded "writing 85 MiB alone (dd) / cat of the encoded file"
ratio read_encoded cat_encoded "reading the encoded file alone / cat of it"
ratio kavro_encode base64_encode "encode 64 MiB, kavro / base64 -w0"
ratio kavro_encode openssl_encode "encode 64 MiB, kavro / openssl base64 -A"
ratio kavro_decode cat_encoded "decode unbroken, kavro / cat of the text"
ratio kavro_decode base64_decode "decode unbroken, kavro / base64 -d"
ratio kavro_decode76 cat_76 "decode 76-column, kavro / cat of the text"
ratio kavro_decode76 base64_decode76 "decode 76-column, kavro / base64 -d"
ratio kavro_decode76 openssl_decode76 "decode 76-column, kavro / openssl base64 -d"
ratio kavro_crlf cat_crlf "decode CRLF 76-column, kavro / cat of the text"
ratio kavro_pipe cat_pipe "cat f | kavro e - - > out / cat f.b64 | cat > out"
ratio kavro_dump16 xxd_dump16 "dump 16 MiB, kavro / xxd"
ratio kavro_start base64_start "start-up, 1,000 runs on 100 bytes, kavro / base64 -w0"

# Peak resident memory of the whole process (VmHWM, which only grows, read
# until the process ends), text pages and runtime included.
hwm() {  # command
    bash -c "$1 > /dev/null 2>&1 & pid=\$!; peak=0
        while kill -0 \$pid 2> /dev/null; do
            v=\$(awk '/VmHWM/ { print \$2 }' /proc/\$pid/status 2> /dev/null)
            [ -n \"\$v\" ] && [ \"\$v\" -gt \$peak ] && peak=\$v
        done; echo \$peak"
}
echo
printf '%-48s %12s\n' "command (64 MiB input)" "peak VmHWM"
printf '%-48s %8s KiB\n' "kavro e f64 out" "$(hwm "'$kavro' e f64 out")"
printf '%-48s %8s KiB\n' "base64 -w0 f64" "$(hwm "base64 -w0 f64")"

echo
printf '%-48s %12s\n' "path (64 MiB input)" "peak RssAnon"
anon() {  # label command
    bash -c "$2" > /dev/null 2>&1
    printf '%-48s %8s KiB\n' "$1" "$(cat anon)"
}
anon "encode, file to file" "'$peak' anon '$kavro' e f64 out"
anon "decode 76-column, file to file" "'$peak' anon '$kavro' d f64.b76 out"
anon "encode, pipe to pipe" "cat f64 | '$peak' anon '$kavro' e - - | cat > out"
anon "decode, pipe to pipe" "cat f64.b76 | '$peak' anon '$kavro' d - - | cat > out"
anon "decode, file to hex dump" "'$peak' anon '$kavro' d f64.b64 > out"
anon "decode, pipe to hex dump" "cat f64.b64 | '$peak' anon '$kavro' d - > out"
anon "encode, file to stdout = stderr" "'$peak' anon '$kavro' e f64 - > out 2>&1"
anon "decode, file to stdout = stderr (counting pass)" "'$peak' anon '$kavro' d f64.b76 - > out 2>&1"
anon "decode, pipe to stdout = stderr (held stream)" "cat f64.b76 | '$peak' anon '$kavro' d - - > out 2>&1"
anon "encode, output over its input (renamed into place)" "cp f64 same && '$peak' anon '$kavro' e same same"

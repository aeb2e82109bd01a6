#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Neither library that programs link defines a global name without the
# kavro_ prefix, and the two define the same kavro_ names. The static
# library has no section group that a program's own copy could replace, and
# links into a program that defines every internal name of the library
# itself (the kernel table, the kernels, the C++ helpers) as a global of its
# own. The shared library exports each name with its version node, and
# needs nothing but the C library; a Windows DLL exports the kavro_ names
# alone and needs only the system's own DLLs.
#   exports_test.sh NM READELF CC "LINK FLAGS" "EMULATOR" INTERNAL_ARCHIVE STATIC_ARCHIVE [SHARED VERSION_NODE]
# For Windows binaries READELF is the target's objdump, and SHARED the DLL.
# CC compiles C (a C++ compiler driver is given -x c); INTERNAL_ARCHIVE is
# the same objects with their internal names global, as the tests link them.
set -euo pipefail
nm=$1 readelf=$2 cc=$3 link_flags=$4 emulator=$5 internal=$6 static=$7 shared=${8:-} node=${9:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { printf '%s\n' "$@" >&2; exit 1; }
pe='' exe=''
case $readelf in *objdump) pe=1 exe=.exe ;; esac

# Every defined global or weak name, of whatever kind.
"$nm" -g --defined-only "$static" | awk 'NF == 3 { print $3 }' | sort -u > "$dir/static"
[ -s "$dir/static" ] || fail "$static defines nothing"
others=$(grep -v '^kavro_' "$dir/static" || true)
[ -z "$others" ] || fail "$static defines global names besides the kavro_ ones:" "$others"
if [ -n "$pe" ]; then
    groups=$("$readelf" -h "$static" | grep -B 1 LINK_ONCE || true)
else
    groups=$("$readelf" -gW "$static" | grep -i 'COMDAT group section' || true)
fi
[ -z "$groups" ] || fail "$static has section groups, which a program's own could stand in for:" "$groups"

# A program that defines, as globals of its own, every name besides the
# kavro_ ones that the library's objects define, and calls the library.
mapfile -t internals < <("$nm" -g --defined-only "$internal" | awk 'NF == 3 { print $3 }' |
    grep -v '^kavro_' | grep -E '^[A-Za-z_][A-Za-z0-9_]*$' | sort -u)
[ "${#internals[@]}" -gt 5 ] || fail "too few internal names in $internal: ${internals[*]}"
{
    echo '#include <kavro/kavro.h>'
    echo '#include <string.h>'
    for name in "${internals[@]}"; do echo "char $name = 1;"; done
    echo 'int main(void) {'
    echo '    char out[8];'
    echo '    kavro_encoder e = {0};'
    echo '    size_t n = kavro_encode_chunk(&e, "Hi!", 3, out);'
    echo '    n += kavro_encode_finish(&e, out + n);'
    echo '    int sum = 0;'
    for name in "${internals[@]}"; do echo "    sum += $name;"; done
    echo "    return n == 4 && memcmp(out, \"SGkh\", 4) == 0 && sum == ${#internals[@]} && kavro_kernel()[0] ? 0 : 1;"
    echo '}'
} > "$dir/names.c"
include=$(dirname "$(realpath "$0")")/../include
# shellcheck disable=SC2086 # the flags and the emulator are lists
$cc -x c -std=c99 -I"$include" "$dir/names.c" -x none "$static" $link_flags -o "$dir/names$exe" 2> "$dir/log" ||
    fail "a program with globals named as the library's internals does not link statically:" "$(head -n 20 "$dir/log")"
# shellcheck disable=SC2086
$emulator "$dir/names$exe" || fail "a program with globals named as the library's internals does not work"
echo "${#internals[@]} internal names of libkavro defined by a program that links the static library"

[ -n "$shared" ] || exit 0
if [ -n "$pe" ]; then
    "$readelf" -p "$shared" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        awk '/^\t\[/ { print $NF }' | sort -u > "$dir/shared"
    others=$(grep -v '^kavro_' "$dir/shared" || true)
    [ -z "$others" ] || fail "$shared exports besides the kavro_ names:" "$others"
    diff "$dir/shared" "$dir/static" > "$dir/diff" ||
        fail "the DLL and the static library define different names:" "$(cat "$dir/diff")"
    needed=$("$readelf" -p "$shared" | awk '/DLL Name:/ { print $3 }' | grep -viE '^(kernel32|msvcrt)\.dll$' || true)
    [ -z "$needed" ] || fail "$shared needs more than KERNEL32.dll and msvcrt.dll:" "$needed"
    echo "$(wc -l < "$dir/shared") kavro_ names exported by the DLL, the same as the static library's, nothing else"
    exit 0
fi
# name@@NODE for each, besides the node's own name.
"$nm" -D --defined-only "$shared" | awk -v node="$node" 'NF == 3 && $3 != node && $3 != node "@@" node { print $3 }' | sort -u > "$dir/shared"
others=$(grep -v "^kavro_[A-Za-z0-9_]*@@$node\$" "$dir/shared" || true)
[ -z "$others" ] || fail "$shared exports besides the kavro_ names of version node $node:" "$others"
"$readelf" -VW "$shared" | grep "Name: $node\$" > /dev/null || fail "$shared defines no version node $node"
diff <(sed "s/@@$node\$//" "$dir/shared") "$dir/static" > "$dir/diff" ||
    fail "the shared and the static library define different names:" "$(cat "$dir/diff")"
needed=$("$readelf" -d "$shared" | awk '/NEEDED/ { print $NF }' | tr -d '[]' | grep -v '^libc\.so' || true)
[ -z "$needed" ] || fail "$shared needs more than the C library:" "$needed"
echo "$(wc -l < "$dir/shared") kavro_ names exported at $node, the same as the static library's, nothing else"

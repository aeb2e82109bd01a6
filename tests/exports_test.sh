#!/usr/bin/env bash
# The shared library exports the public kavro_ names and nothing else, and
# needs nothing but the C library.
#   exports_test.sh LIBRARY
set -euo pipefail
others=$(nm -D --defined-only "$1" | awk 'NF == 3 && $3 !~ /^kavro_/ { print $3 }')
[ -z "$others" ] || { printf 'exported besides the kavro_ names:\n%s\n' "$others" >&2; exit 1; }
needed=$(readelf -d "$1" | awk '/NEEDED/ { print $NF }' | tr -d '[]' | grep -v '^libc\.so' || true)
[ -z "$needed" ] || { printf 'needs more than the C library:\n%s\n' "$needed" >&2; exit 1; }
echo "$(nm -D --defined-only "$1" | grep -c ' T kavro_') kavro_ functions exported, nothing else"

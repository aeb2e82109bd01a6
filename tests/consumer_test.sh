#!/usr/bin/env bash
# Builds outside programs against an installed libkavro and runs them: a C
# program with the compiler and pkg-config, and a C++ project with CMake's
# find_package, each linked to the shared and to the static library.
#   consumer_test.sh PREFIX   (where include/ and lib/ were installed)
set -euo pipefail
prefix=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
pc=$(dirname "$(find "$prefix" -name kavro.pc | head -n 1)")
export PKG_CONFIG_PATH=$pc
libdir=$(pkg-config --variable=libdir kavro)

cc -std=c99 -Wall -Wextra -Werror -pedantic "$here/consumer/consumer.c" $(pkg-config --cflags --libs kavro) \
    -o "$dir/c_shared"
LD_LIBRARY_PATH=$libdir "$dir/c_shared"
needs() { readelf -d "$1" | grep -q 'NEEDED.*\[libkavro\.so\.0\]'; }
needs "$dir/c_shared"

cc -std=c99 -Wall -Wextra -Werror "$here/consumer/consumer.c" $(pkg-config --cflags kavro) \
    $(pkg-config --static --libs-only-L kavro) -Wl,-Bstatic -lkavro -Wl,-Bdynamic \
    $(pkg-config --static --libs-only-other kavro) -o "$dir/c_static"
"$dir/c_static"
! needs "$dir/c_static"

for kind in shared static; do
    flag=OFF
    [ "$kind" = static ] && flag=ON
    cmake -S "$here/consumer" -B "$dir/cmake_$kind" -DCMAKE_PREFIX_PATH="$prefix" -DKAVRO_STATIC=$flag > "$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
    cmake --build "$dir/cmake_$kind" > "$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
    LD_LIBRARY_PATH=$libdir "$dir/cmake_$kind/consumer"
    if [ "$kind" = static ]; then
        ! needs "$dir/cmake_$kind/consumer"
    else
        needs "$dir/cmake_$kind/consumer"
    fi
done
echo "C and C++ programs built against $prefix, shared and static"

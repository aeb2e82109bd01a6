#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds outside programs against an installed libkavro and runs them: a C
# program with the compiler and pkg-config, and a C++ project with CMake's
# find_package, each linked to the shared and to the static library. The
# programs define globals of their own named as the library's internals.
#   consumer_test.sh PREFIX   (where include/ and lib/ were installed)
# shellcheck disable=SC2046 # pkg-config's flags are meant to be split into words
set -euo pipefail
prefix=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
pc=$(dirname "$(find "$prefix" -name kavro.pc -print -quit)")
export PKG_CONFIG_PATH=$pc
libdir=$(pkg-config --variable=libdir kavro)
for name in kavro kavro-static; do
    grep -qx 'License: MIT' "$pc/$name.pc" || { echo "$name.pc does not give the licence as MIT" >&2; exit 1; }
done

cc -std=c99 -Wall -Wextra -Werror -pedantic "$here/consumer/consumer.c" $(pkg-config --cflags --libs kavro) \
    -o "$dir/c_shared"
LD_LIBRARY_PATH=$libdir "$dir/c_shared"
# Each check reads to the end: under pipefail, a reader that stops at its
# first match (grep -q) now and then fails the writer by SIGPIPE.
needs() { readelf -d "$1" | grep 'NEEDED.*\[libkavro\.so\.1\]' > /dev/null; }
needs "$dir/c_shared"
# It asks for the names of version node KAVRO_1 of libkavro.so.1.
readelf -VW "$dir/c_shared" | grep -A 3 'File: libkavro\.so\.1' | grep 'Name: KAVRO_1 ' > /dev/null
# Found without LD_LIBRARY_PATH through the run path, as the README shows.
cc -std=c99 "$here/consumer/consumer.c" $(pkg-config --cflags --libs kavro) \
    -Wl,-rpath,"$(pkg-config --variable=libdir kavro)" -o "$dir/c_rpath"
env -u LD_LIBRARY_PATH "$dir/c_rpath"

# The static library through its own pkg-config file: no libkavro.so needed.
cc -std=c99 -Wall -Wextra -Werror "$here/consumer/consumer.c" $(pkg-config --static --cflags --libs kavro-static) \
    -o "$dir/c_static"
env -u LD_LIBRARY_PATH "$dir/c_static"
if needs "$dir/c_static"; then echo "linked through kavro-static.pc, yet needs libkavro.so.1" >&2; exit 1; fi

for kind in shared static; do
    flag=OFF
    [ "$kind" = static ] && flag=ON
    cmake -S "$here/consumer" -B "$dir/cmake_$kind" -DCMAKE_PREFIX_PATH="$prefix" -DKAVRO_STATIC=$flag > "$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
    cmake --build "$dir/cmake_$kind" > "$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
    LD_LIBRARY_PATH=$libdir "$dir/cmake_$kind/consumer"
    if [ "$kind" = static ] && needs "$dir/cmake_$kind/consumer"; then
        echo "kavro::kavro_static, yet needs libkavro.so.1" >&2
        exit 1
    fi
    [ "$kind" = static ] || needs "$dir/cmake_$kind/consumer"
done
# A parent project finds the package first, and the consumer, its
# subdirectory, asks for the static library: the first find_package
# decides, so kavro::kavro stays the shared library, and the second says so.
mkdir "$dir/parent"
cat > "$dir/parent/CMakeLists.txt" << EOF
cmake_minimum_required(VERSION 3.25)
project(kavro_parent LANGUAGES C CXX)
find_package(kavro CONFIG REQUIRED)
set(KAVRO_STATIC ON)
add_subdirectory("$here/consumer" consumer)
EOF
cmake -S "$dir/parent" -B "$dir/cmake_parent" -DCMAKE_PREFIX_PATH="$prefix" > "$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
grep -q 'KAVRO_STATIC does not change it here' "$dir/log" ||
    { echo "no warning that the first find_package decided:" >&2; cat "$dir/log" >&2; exit 1; }
cmake --build "$dir/cmake_parent" > "$dir/log" 2>&1 || { cat "$dir/log"; exit 1; }
LD_LIBRARY_PATH=$libdir "$dir/cmake_parent/consumer/consumer"
needs "$dir/cmake_parent/consumer/consumer"
echo "C and C++ programs built against $prefix, shared and static"

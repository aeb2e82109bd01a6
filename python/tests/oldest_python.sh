#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the module for another interpreter, the oldest version that it is
# for, in a folder of its own, and imports and uses it there.
#   oldest_python.sh SOURCE_DIR PYTHON
set -eu
source=$1
python=$2
include=$("$python" -c 'import sysconfig; print(sysconfig.get_paths()["include"])') || exit 77
[ -f "$include/Python.h" ] || { echo "$python has no headers in $include"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8  # a shared machine
if ! cmake -S "$source" -B "$dir/build" -DCMAKE_BUILD_TYPE=Release -DKAVRO_PYTHON=ON -DKAVRO_TESTS=OFF \
        -DKAVRO_BENCH=OFF -DKAVRO_SHARED=OFF -DPython3_EXECUTABLE="$python" > "$dir/log" 2>&1 ||
    ! cmake --build "$dir/build" --target kavro_python -j "$jobs" >> "$dir/log" 2>&1; then
    tail -n 30 "$dir/log"
    exit 1
fi
cd "$dir"
PYTHONPATH="$dir/build/python" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import kavro
assert kavro.decode("SGVsbG8s IHdv\ncmxkIQo=") == b"Hello, world!\n"
assert kavro.encode(b"Hello") == b"SGVsbG8="
d = kavro.Decoder()
assert d.update(b"SGVs") + d.update(memoryview(b"bG8=")) + d.finish() == b"Hello" and not d.ended
'

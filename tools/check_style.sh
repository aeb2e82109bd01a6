#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails if any C++ file is not formatted as .clang-format says, or if
# clang-tidy finds anything with the checks in .clang-tidy. Each source file
# is checked with the first build folder whose compile_commands.json has it
# (kernels for other processors are only in a cross build's).
#   tools/check_style.sh [BUILD_DIR ...]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
builds=("${@:-build}")
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"
# The outside programs in tests/consumer/ are built by their own projects.
mapfile -t units < <(git ls-files 'cli/*.cpp' 'lib/*.cpp' 'tests/*.cpp' 'fuzz/*.cpp' 'bench/*.cpp' 'python/*.cpp' | grep -v '^tests/consumer/')
jobs=()
for unit in "${units[@]}"; do
    found=
    for b in "${builds[@]}"; do
        if grep -q "\"file\": \"$PWD/$unit\"" "$b/compile_commands.json" 2> /dev/null; then
            jobs+=("$b" "$unit")
            found=1
            break
        fi
    done
    [ -n "$found" ] || echo "not built in ${builds[*]}, so not tidied: $unit"
done
# A build may name what else clang-tidy needs in clang-tidy-args (the
# Windows one does).
printf '%s\n' "${jobs[@]}" |
    xargs -P "$(nproc)" -n 2 sh -c 'clang-tidy -p "$0" --quiet $(cat "$0/clang-tidy-args" 2> /dev/null) "$1"'
echo "format and clang-tidy clean"

#!/usr/bin/env bash
# Fails if any C++ file is not formatted as .clang-format says, or if
# clang-tidy finds anything with the checks in .clang-tidy.
#   tools/check_style.sh [BUILD_DIR with compile_commands.json]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${sources[@]}"
mapfile -t units < <(git ls-files 'cli/*.cpp' 'codec/*.cpp' 'tests/*.cpp' 'fuzz/*.cpp' 'bench/*.cpp')
printf '%s\n' "${units[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet
echo "format and clang-tidy clean"

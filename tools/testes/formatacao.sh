#!/usr/bin/env bash
# Fails when a tracked C++ file is not as clang-format (the .clang-format at the root) writes it.
# Outside a git checkout there is no list of tracked files: the check is skipped (code 77).
set -euo pipefail
cd "$1"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git checkout: skipped"; exit 77; }
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run -Werror

#!/usr/bin/env bash
# Formats every C++ source in the repository with the root .clang-format (clang-format-16,
# installed by setup.sh). With --check it changes nothing and fails when a file is not
# formatted, as the test command runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  clang-format-16 --dry-run --Werror "${files[@]}"
else
  clang-format-16 -i "${files[@]}"
fi

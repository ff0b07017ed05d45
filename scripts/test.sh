#!/usr/bin/env bash
# Runs every test: installs what is missing, checks that the C++ sources are formatted
# (scripts/format.sh), builds (C++ tests included), runs the C++
# tests through ctest and the Python tests through pytest; then builds the C++ tests and
# the fuzz targets again with Clang under AddressSanitizer and UndefinedBehaviorSanitizer,
# runs those tests, and runs each fuzz target briefly from its seed corpus with a fixed seed
# (ZAV_FUZZ_RUNS inputs each, default 20000, the same on every machine; 0 skips the
# sanitized build and the fuzzing).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/format.sh --check
bash scripts/build.sh ZAV_BUILD_TESTS=ON ZAV_BUILD_BENCH=ON
ctest --test-dir build/main --output-on-failure -j "$(nproc)" --timeout 600
PY=${PYTHON:-python3}
"$PY" -m pytest -q tests/python "$@"
fuzz_runs=${ZAV_FUZZ_RUNS:-20000}
if [ "$fuzz_runs" != 0 ]; then
  bash scripts/fuzz.sh tests
  bash scripts/fuzz.sh smoke "$fuzz_runs"
fi

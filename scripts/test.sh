#!/usr/bin/env bash
# Runs every test: installs what is missing, builds (C++ tests included), runs the C++
# tests through ctest and the Python tests through pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh ZAV_BUILD_TESTS=ON ZAV_BUILD_BENCH=ON
ctest --test-dir build/main --output-on-failure -j "$(nproc)" --timeout 600
PY=${PYTHON:-python3}
"$PY" -m pytest -q tests/python "$@"

#!/usr/bin/env bash
# Builds zav and installs the Python package into the current interpreter. The build
# folder (build/main) is kept, so a second run only rebuilds what changed.
# Extra arguments are passed to CMake as -D definitions, e.g. ZAV_BUILD_TESTS=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}
defs=()
for d in "$@"; do defs+=("-Ccmake.define.$d"); done
"$PY" -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation \
  -Cbuild-dir=build/main "${defs[@]}" .

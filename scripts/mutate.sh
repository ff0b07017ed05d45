#!/usr/bin/env bash
# Mutation testing: plants small faults in C++ sources one at a time and reports the ones
# no test notices. Examples:
#   bash scripts/mutate.sh lib/layout/flex.cpp -n 20 --seed 1
#   bash scripts/mutate.sh --since main -n 30
#   bash scripts/mutate.sh lib/layout/flex.cpp -n 20 --seed 1 --pick 4,17   # rerun survivors
#   bash scripts/mutate.sh lib/svg/*.cpp -n 16 --seed 9 --exclude scripts/mutants-run.json
#       # a fresh probe: scripts/mutants-run.json lists every mutant planted so far (and what
#       # became of it); add each run's --json file to it, so a later probe plants faults that
#       # no test was written for
# Needs an existing build (bash scripts/build.sh ZAV_BUILD_TESTS=ON); see scripts/mutate.py.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}
need=()
"$PY" -c "import universalmutator" >/dev/null 2>&1 || need+=(universalmutator)
"$PY" -c "import pytest_timeout" >/dev/null 2>&1 || need+=(pytest-timeout)
if [ ${#need[@]} -gt 0 ]; then
  echo "mutate: installing ${need[*]}"
  # no dependencies: only its rule engine is used, and its deps include the old `typing`
  # backport, which breaks the standard library's typing module
  "$PY" -m pip install -q --no-deps --disable-pip-version-check --root-user-action=ignore "${need[@]}"
fi
# The tool restores each source itself; this catches a kill between writing and restoring.
restore() {
  for b in build/mutate/backup/*; do
    [ -e "$b" ] || continue
    cp "$b" "$(basename "$b" | sed 's|__|/|g')" && rm -f "$b"
  done
}
trap restore EXIT
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
"$PY" scripts/mutate.py "$@"

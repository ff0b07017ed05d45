#!/usr/bin/env bash
# Builds the C++ libraries, their tests and the libFuzzer targets with Clang under
# AddressSanitizer and UndefinedBehaviorSanitizer (build/fuzz), then:
#   bash scripts/fuzz.sh tests            runs the C++ tests of that build through ctest
#   bash scripts/fuzz.sh run SECONDS      runs every fuzz target for SECONDS from its seed corpus
#   bash scripts/fuzz.sh run SECONDS NAME runs one target
#   bash scripts/fuzz.sh smoke RUNS       runs every target for RUNS inputs with a fixed seed from
#                                         its seeds alone: the same inputs in the same order on
#                                         every machine, however fast, as the test command uses it
# New inputs a run finds go to build/fuzz/corpus/<target>; the seeds in tests/fuzz/corpus
# are only read. A crash leaves its input in build/fuzz/crashes and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=build/fuzz
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZAV_FUZZ=ON -DZAV_BUILD_TESTS=ON -DZAV_BUILD_PYTHON=OFF \
    -DPython_EXECUTABLE="$(command -v "${PYTHON:-python3}")" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
case "${1:-}" in
  tests)
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 900
    ;;
  run|smoke)
    amount=${2:-60}
    targets=("${@:3}")
    if [ ${#targets[@]} = 0 ]; then
      targets=($(cd tests/fuzz/corpus && ls))
    fi
    mkdir -p "$build/crashes"
    status=0
    for t in "${targets[@]}"; do
      work="$build/corpus/$t"
      limit=(-max_total_time="$amount")
      if [ "$1" = smoke ]; then
        work=$(mktemp -d)
        limit=(-runs="$amount" -seed=1)
        echo "fuzz: $t for $amount runs"
      else
        echo "fuzz: $t for ${amount}s"
      fi
      mkdir -p "$work"
      if ! "$build/tests/fuzz/$t" "${limit[@]}" -rss_limit_mb=2560 -timeout=60 \
          -artifact_prefix="$build/crashes/$t-" -print_final_stats=1 \
          "$work" "tests/fuzz/corpus/$t" 2>"$build/$t.log"; then
        echo "fuzz: $t FAILED (log: $build/$t.log)"; tail -40 "$build/$t.log"; status=1
      else
        grep -E "stat::number_of_executed_units" "$build/$t.log" | sed "s/^/fuzz: $t /"
      fi
    done
    exit $status
    ;;
  "") ;;
  *) echo "usage: fuzz.sh [tests | run SECONDS [TARGET...] | smoke RUNS [TARGET...]]" >&2; exit 2 ;;
esac

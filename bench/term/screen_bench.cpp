// Emulator throughput: parsing a burst of coloured output, and taking a full snapshot (what a
// frame does after draining).
#include <benchmark/benchmark.h>

#include <string>

#include "term/screen.h"

namespace {

// Appends whole lines until at least `bytes` bytes, so the result can overshoot by up to one line.
// Each line uses one of 256 foreground colours, dim on every third line and bold otherwise, and
// contains a two-byte UTF-8 character.
std::string coloured_output(size_t bytes) {
  std::string out;
  int i = 0;
  while (out.size() < bytes) {
    out += "\x1b[38;5;" + std::to_string(i % 256) + "m";
    out += (i % 3 == 0) ? "\x1b[2m" : "\x1b[1m";
    out += "line " + std::to_string(i) + " some text with \xc3\xa9 accents and words\x1b[0m\r\n";
    ++i;
  }
  return out;
}

void BM_Feed(benchmark::State& state) {
  const std::string data = coloured_output(1 << 20);
  zav::term::Screen screen(50, 200, 1000);
  for (auto _ : state) {
    // The same screen takes the data again on every iteration, so timing includes scrolling older
    // lines away.
    screen.feed(data);
  }
  // Bytes per iteration times iterations lets the library report throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Feed)->Unit(benchmark::kMillisecond);

void BM_Snapshot(benchmark::State& state) {
  const auto rows = static_cast<uint16_t>(state.range(0));
  const auto cols = static_cast<uint16_t>(state.range(1));
  zav::term::Screen screen(rows, cols, 1000);
  // Filled beforehand so the snapshot copies populated, coloured cells.
  screen.feed(coloured_output(64 << 10));
  for (auto _ : state) {
    auto snap = screen.snapshot();
    benchmark::DoNotOptimize(snap.cells.data());
  }
}
BENCHMARK(BM_Snapshot)->Args({24, 80})->Args({50, 200})->Unit(benchmark::kMicrosecond);

void BM_SnapshotScrolledBack(benchmark::State& state) {
  zav::term::Screen screen(50, 200, 1000);
  // 256 KiB gives far more lines than the 50 visible rows, so there is history to scroll back
  // into.
  screen.feed(coloured_output(256 << 10));
  screen.scroll_by(25);
  for (auto _ : state) {
    auto snap = screen.snapshot();
    benchmark::DoNotOptimize(snap.cells.data());
  }
}
BENCHMARK(BM_SnapshotScrolledBack)->Unit(benchmark::kMicrosecond);

}  // namespace

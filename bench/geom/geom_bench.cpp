/*
 * Times the geom path routines: parsing SVG path data and writing it back, arc length, slicing by
 * length, inverse arc length on one cubic, nearest point, flattening, stroking and number
 * formatting. Apart from the parse benchmark, each builds its input before the loop, mostly a path
 * parsed from sample_data(100), so only the operation itself is timed.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "geom/geom.h"

using namespace zav::geom;

namespace {

// A path of n mixed commands, relative and absolute, with arcs.
std::string sample_data(int n) {
  // Every path starts with an absolute move to (10, 10).
  std::string s = "M10 10";
  for (int i = 0; i < n; ++i) {
    // The five kinds repeat in turn, so n = 100 gives 20 of each and n = 10000 gives 2,000 of
    // each.
    switch (i % 5) {
      case 0:
        s += " l12.5-3.25";
        break;
      case 1:
        s += " c5 10 15 10 20 0";
        break;
      case 2:
        s += " q5-8 10 0 t10 0";
        break;
      case 3:
        s += " a8 6 30 0 1 12 4";
        break;
      case 4:
        s += " S40 30 50 20";
        break;
    }
  }
  // The closing z ends the single subpath.
  return s + " z";
}

void BM_ParseSvg(benchmark::State& state) {
  std::string data = sample_data(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(BezPath::parse_svg(data));
  // Counting input bytes per iteration reports parse throughput in bytes per second.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ParseSvg)->Arg(100)->Arg(10000);

void BM_ToSvg(benchmark::State& state) {
  BezPath p = BezPath::parse_svg(sample_data(static_cast<int>(state.range(0)))).path;
  for (auto _ : state) benchmark::DoNotOptimize(p.to_svg());
}
BENCHMARK(BM_ToSvg)->Arg(100);

void BM_ArcLength(benchmark::State& state) {
  BezPath p = BezPath::parse_svg(sample_data(100)).path;
  for (auto _ : state) benchmark::DoNotOptimize(arc_length(p));
}
BENCHMARK(BM_ArcLength);

void BM_SliceByLength(benchmark::State& state) {
  BezPath p = BezPath::parse_svg(sample_data(100)).path;
  double len = arc_length(p);
  // The total length is computed once outside the loop. The slice keeps the part between 20% and
  // 70% of it.
  for (auto _ : state) benchmark::DoNotOptimize(slice_by_length(p, len * 0.2, len * 0.7));
}
BENCHMARK(BM_SliceByLength);

void BM_CubicInvArclen(benchmark::State& state) {
  PathSeg c = PathSeg::cubic({0, 0}, {0, 100}, {100, 100}, {100, 0});
  double len = c.arclen();
  // Only the inverse lookup is timed, at 37% of the cubic's length.
  for (auto _ : state) benchmark::DoNotOptimize(c.inv_arclen(len * 0.37));
}
BENCHMARK(BM_CubicInvArclen);

void BM_Nearest(benchmark::State& state) {
  BezPath p = BezPath::parse_svg(sample_data(100)).path;
  for (auto _ : state) benchmark::DoNotOptimize(nearest(p, {200, 40}));
}
BENCHMARK(BM_Nearest);

void BM_Flatten(benchmark::State& state) {
  BezPath p = BezPath::parse_svg(sample_data(100)).path;
  for (auto _ : state) benchmark::DoNotOptimize(flatten(p, 0.1));
}
BENCHMARK(BM_Flatten);

void BM_Stroke(benchmark::State& state) {
  BezPath p = BezPath::parse_svg(sample_data(100)).path;
  StrokeStyle st;
  // The range argument sets the stroke width, 2 or 20 in the registrations below, with round joins
  // and caps.
  st.width = static_cast<double>(state.range(0));
  st.join = Join::Round;
  st.start_cap = st.end_cap = Cap::Round;
  for (auto _ : state) benchmark::DoNotOptimize(stroke(p, st));
}
BENCHMARK(BM_Stroke)->Arg(2)->Arg(20);

void BM_FormatNumber(benchmark::State& state) {
  double v = 123.456789012345;
  for (auto _ : state) benchmark::DoNotOptimize(format_number(v));
}
BENCHMARK(BM_FormatNumber);

}  // namespace

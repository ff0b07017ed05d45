/*
 * Benchmarks core tree work: ticking animations, re-running layout, hit testing over a flat row of
 * boxes, morphing between two paths, searching for a spring curve, and destroying a deep subtree.
 * Flat is the shared fixture: a 1000 x 1000 container with n 10 x 10 boxes, laid out once in its
 * constructor before any timing starts.
 */
#include <benchmark/benchmark.h>

#include "engine_core/path.h"
#include "engine_core/tree/tree.h"

using namespace engine_core;
using namespace engine_core::tree;
using namespace std::chrono_literals;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;

namespace {

zav::layout::Style sized(float w, float h) {
  zav::layout::Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  // Wrapping lets the small boxes flow onto new lines instead of overflowing one line of the
  // 1000-wide root.
  s.flex_wrap = zav::layout::FlexWrap::Wrap;
  return s;
}

struct Flat {
  Tree t;
  NodeId root;
  std::vector<NodeId> kids;
  explicit Flat(int n) {
    root = t.insert(node::ContainerKind{}, {}, sized(1000, 1000));
    for (int i = 0; i < n; ++i) {
      const NodeId id = t.insert(node::BoxKind{}, {}, sized(10, 10));
      t.try_add_child(root, id);
      kids.push_back(id);
    }
    t.compute_layout(root, {AvailableSpace::definite(1000), AvailableSpace::definite(1000)});
  }
};

// A frame's tick with 10 000 nodes of which 100 animate: only the running list is visited.
void BM_TickAllFewRunning(benchmark::State& state) {
  Flat f(10000);
  const auto t0 = animation::Instant{} + 1s;
  for (int i = 0; i < 100; ++i) {
    // Every hundredth child (kids[0], kids[100], …) starts an opacity animation so long that it
    // keeps running through the whole benchmark.
    f.t.get_mut(f.kids[i * 100])
        ->paint.opacity.start(0.0, 100000000s, animation::MotionCurve::linear(), t0);
  }
  // One untimed tick at t0 before the loop.
  f.t.tick_all(t0);
  auto now = t0;
  bool animating = false;
  for (auto _ : state) {
    // Advances 16 ms per iteration, about one frame at 60 Hz.
    now += 16ms;
    auto r = f.t.tick_all(now);
    // Keeps the first member of the last tick's result so the counter can report it.
    animating = r.first;
    benchmark::DoNotOptimize(r);
  }
  state.counters["animating"] = animating;
}
BENCHMARK(BM_TickAllFewRunning);

// A steady tree laid out again at the same size: no engine run.
void BM_ComputeLayoutSteady(benchmark::State& state) {
  Flat f(10000);
  for (auto _ : state) {
    f.t.compute_layout(f.root, {AvailableSpace::definite(1000), AvailableSpace::definite(1000)});
  }
  // The layout run count shows whether the repeated same-size layouts reached the engine.
  state.counters["layout_runs"] = static_cast<double>(f.t.layout_count());
}
BENCHMARK(BM_ComputeLayoutSteady);

void BM_HitTestFlat(benchmark::State& state) {
  Flat f(static_cast<int>(state.range(0)));
  double x = 0;
  for (auto _ : state) {
    // x steps by 7 and wraps to 0 past 990, sweeping across the root. y stays at 5, inside the
    // first line of boxes.
    x = x > 990 ? 0 : x + 7;
    benchmark::DoNotOptimize(f.t.hit_test(f.root, x, 5));
  }
}
BENCHMARK(BM_HitTestFlat)->Arg(1000)->Arg(10000);

void BM_PathMorphTick(benchmark::State& state) {
  auto sq = path::PathData::from_svg("M0,0 L100,0 L100,100 L0,100 Z").value();
  auto circle = path::PathData::from_svg("M100,50 A50,50 0 1 1 0,50 A50,50 0 1 1 100,50 Z").value();
  double t = 0;
  for (auto _ : state) {
    // t runs 0.01, 0.02, … up to just over 0.98, then restarts at 0.01.
    t = t > 0.98 ? 0.01 : t + 0.01;
    benchmark::DoNotOptimize(animation::interpolate(sq, circle, t));
  }
}
BENCHMARK(BM_PathMorphTick);

void BM_SpringSettleSearch(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(animation::MotionCurve::spring_for(300ms, 0.3));
  }
}
BENCHMARK(BM_SpringSettleSearch);

void BM_RemoveSubtree(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Tree t;
    const NodeId root = t.insert(node::ContainerKind{}, {}, {});
    NodeId cur = root;
    for (int i = 0; i < 10000; ++i) {
      const NodeId id = t.insert(node::BoxKind{}, {}, {});
      // Every tenth node hangs from the root and the rest chain under the previous node: 1000
      // chains of 10. Only destroy(root) is timed.
      t.try_add_child(i % 10 == 0 ? root : cur, id);
      cur = id;
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(t.destroy(root));
  }
}
BENCHMARK(BM_RemoveSubtree)->Unit(benchmark::kMillisecond);

}  // namespace

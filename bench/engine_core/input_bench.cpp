// Pointer-move dispatch and accessibility updates over large trees.

#include <benchmark/benchmark.h>

#include "engine_core/tree/tree.h"

using namespace engine_core;
using namespace engine_core::tree;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;

namespace {

Style box(float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}

// 100 rows of 100 cells (10k nodes + rows); every tenth cell is a selectable text.
struct Grid {
  Tree t;
  NodeId root;
  explicit Grid(bool texts) {
    Style rs = box(1000, 1000);
    // Column direction stacks the 100 rows of height 10, so together they fill the 1000-high root.
    rs.flex_direction = zav::layout::FlexDirection::Column;
    root = t.insert(node::ContainerKind{}, {}, rs);
    for (int r = 0; r < 100; ++r) {
      const NodeId row = t.insert(node::ContainerKind{}, {}, box(1000, 10));
      t.try_add_child(root, row);
      for (int c = 0; c < 100; ++c) {
        NodeId cell;
        // With texts on, columns 0, 10, 20, … hold text: 10 per row, 1000 in all.
        if (texts && c % 10 == 0) {
          node::TextState ts;
          ts.text = "cell text " + std::to_string(r * 100 + c);
          ts.options.selectable = true;
          cell = t.insert(std::move(ts), {}, box(10, 10));
        } else {
          cell = t.insert(node::BoxKind{}, {}, box(10, 10));
        }
        t.try_add_child(row, cell);
      }
    }
    t.compute_layout(root, {AvailableSpace::definite(1000), AvailableSpace::definite(1000)});
  }
};

void BM_PointerMoveDispatch(benchmark::State& state) {
  Grid g(false);
  int i = 0;
  for (auto _ : state) {
    // The steps of 37 and 53, taken modulo 1000, scatter the points over the grid. The +0.5 keeps
    // each point off the 10-pixel cell edges.
    const double x = (i * 37) % 1000 + 0.5, y = (i * 53) % 1000 + 0.5;
    benchmark::DoNotOptimize(g.t.dispatch(g.root, input::PointerMove{x, y}));
    ++i;
  }
}
BENCHMARK(BM_PointerMoveDispatch);

void BM_AccessUpdate10kNodes1kTexts(benchmark::State& state) {
  Grid g(true);
  for (auto _ : state) {
    auto u = g.t.build_access_update_scaled(g.root, 2.0);
    // Passing the node array's pointer keeps the build from being optimised away.
    benchmark::DoNotOptimize(u.nodes.data());
  }
}
BENCHMARK(BM_AccessUpdate10kNodes1kTexts)->Unit(benchmark::kMillisecond);

}  // namespace

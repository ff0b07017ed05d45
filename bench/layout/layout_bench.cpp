// Layout engine throughput: cold layout of large trees, cached relayout of an unchanged
// tree, and relayout after one leaf changes. Reported as nodes per second.
#include <benchmark/benchmark.h>

#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "layout/layout.h"

namespace {

using namespace zav::layout;

const Size<AvailableSpace> kViewport{AvailableSpace::definite(1920),
                                     AvailableSpace::definite(1080)};

Style leaf_style(float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  s.margin = {Dimension::length(1), Dimension::length(1), Dimension::length(1),
              Dimension::length(1)};
  return s;
}

struct Built {
  LayoutTree tree;
  NodeId root{};
  NodeId some_leaf{};
  std::size_t nodes = 0;
};

// A wide tree: rows of wrapping flex containers, `n` leaves in all.
void build_wide(Built& b, int n) {
  Style row;
  row.flex_wrap = FlexWrap::Wrap;
  row.padding = {LengthPercentage::length(2), LengthPercentage::length(2),
                 LengthPercentage::length(2), LengthPercentage::length(2)};
  Style col;  // the root: fixed to the viewport, as a window's root is
  col.flex_direction = FlexDirection::Column;
  col.size = {Dimension::length(1920), Dimension::length(1080)};
  std::vector<NodeId> rows;
  for (int r = 0; r < n / 100; ++r) {
    std::vector<NodeId> leaves;
    for (int i = 0; i < 100; ++i) {
      Style s = leaf_style(10 + float(i % 7), 10);
      s.flex_grow = float(i % 3);
      leaves.push_back(b.tree.new_leaf(s));
    }
    b.some_leaf = leaves[50];
    rows.push_back(b.tree.new_node(row, leaves));
  }
  b.root = b.tree.new_node(col, rows);
  b.nodes = b.tree.node_count();
}

// A deep tree: a chain of nested boxes with four leaves beside each (depth n / 5: 20,000
// levels for 100k nodes, inside the engine's depth cap).
void build_deep(Built& b, int n) {
  Style box;
  box.padding = {LengthPercentage::length(1), LengthPercentage::length(1),
                 LengthPercentage::length(1), LengthPercentage::length(1)};
  NodeId inner = b.tree.new_leaf(leaf_style(5, 5));
  b.some_leaf = inner;
  for (int i = 1; i < n / 5; ++i) {
    std::vector<NodeId> kids{inner};
    for (int k = 0; k < 4; ++k) kids.push_back(b.tree.new_leaf(leaf_style(3, 3)));
    Style s = box;
    s.flex_direction = i % 2 ? FlexDirection::Row : FlexDirection::Column;
    inner = b.tree.new_node(s, kids);
  }
  b.root = inner;
  b.nodes = b.tree.node_count();
}

// A grid of `side` x `side` auto-placed cells.
void build_grid(Built& b, int side) {
  Style g;
  g.display = Display::Grid;
  g.size = {Dimension::length(1920), Dimension::length(1080)};
  for (int i = 0; i < side; ++i) {
    g.grid.mut().grid_template_columns.push_back(i % 3 == 0 ? TrackSize::fr(1)
                                                            : TrackSize::auto_());
  }
  g.grid.mut().grid_auto_rows = {TrackSize::auto_()};
  g.gap = {LengthPercentage::length(1), LengthPercentage::length(1)};
  std::vector<NodeId> cells;
  for (int i = 0; i < side * side; ++i)
    cells.push_back(b.tree.new_leaf(leaf_style(float(5 + i % 11), float(5 + i % 5))));
  b.some_leaf = cells[cells.size() / 2];
  b.root = b.tree.new_node(g, cells);
  b.nodes = b.tree.node_count();
}

void report(benchmark::State& state, std::size_t nodes) {
  state.counters["nodes"] = double(nodes);
  state.counters["nodes_per_s"] =
      benchmark::Counter(double(nodes) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// With `fresh`, the memory the last iteration freed goes back to the system before the next
// tree is built, so the layout's lists take pages the system has not backed yet: what a
// first layout pays whose lists are bigger than the free memory malloc holds (a process
// that builds one big tree after another: big blocks go back to the system when freed).
// Without it, each iteration reuses the pages the last one's lists freed, and a big grid's
// first layout comes out cheaper than that. (glibc only; elsewhere the same as without.)
template <void (*Build)(Built&, int), bool fresh = false>
void BM_Cold(benchmark::State& state) {
  std::size_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
#ifdef __GLIBC__
    if (fresh) malloc_trim(0);
#endif
    auto b = std::make_unique<Built>();
    Build(*b, int(state.range(0)));
    nodes = b->nodes;
    state.ResumeTiming();
    b->tree.compute_layout(b->root, kViewport);
    benchmark::DoNotOptimize(b->tree.layout(b->root));
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
  }
  report(state, nodes);
}

template <void (*Build)(Built&, int)>
void BM_Cached(benchmark::State& state) {
  Built b;
  Build(b, int(state.range(0)));
  b.tree.compute_layout(b.root, kViewport);
  for (auto _ : state) {
    b.tree.compute_layout(b.root, kViewport);
    benchmark::DoNotOptimize(b.tree.layout(b.root));
  }
  report(state, b.nodes);
}

// The leaf's width goes back and forth between `narrow` and `wide`.
template <void (*Build)(Built&, int), int narrow = 10, int wide = 12>
void BM_OneLeafChanged(benchmark::State& state) {
  Built b;
  Build(b, int(state.range(0)));
  b.tree.compute_layout(b.root, kViewport);
  Style s = b.tree.style(b.some_leaf);
  float w = narrow;
  for (auto _ : state) {
    w = w == narrow ? wide : narrow;
    s.size.width = Dimension::length(w);
    b.tree.set_style(b.some_leaf, s);
    b.tree.compute_layout(b.root, kViewport);
    benchmark::DoNotOptimize(b.tree.layout(b.root));
  }
  report(state, b.nodes);
}

void build_grid_cells(Built& b, int n) { build_grid(b, n); }

// The same grid packed densely, every fifth cell two columns wide.
void build_grid_dense(Built& b, int side) {
  build_grid(b, side);
  Style g = b.tree.style(b.root);
  g.grid_auto_flow = GridAutoFlow::RowDense;
  b.tree.set_style(b.root, g);
  auto kids = b.tree.children(b.root);
  std::vector<NodeId> cells(kids.begin(), kids.end());
  for (std::size_t i = 0; i < cells.size(); i += 5) {
    Style s = b.tree.style(cells[i]);
    s.grid.mut().grid_column = {GridLine::span(2), GridLine::auto_()};
    b.tree.set_style(cells[i], s);
  }
}

// The anchor scripts' shapes: a 1280 px column holding either rows of 100 growing leaves
// with padding and gaps, or a grid of 100 equal flexible columns (leaves 6 px tall).
Style anchor_root() {
  Style col;
  col.flex_direction = FlexDirection::Column;
  col.size.width = Dimension::length(1280);
  return col;
}
void build_anchor_flex(Built& b, int n) {
  Style row;
  row.padding = {LengthPercentage::length(2), LengthPercentage::length(2),
                 LengthPercentage::length(2), LengthPercentage::length(2)};
  row.gap.width = LengthPercentage::length(1);
  Style leaf;
  leaf.size = {Dimension::length(10), Dimension::length(8)};
  leaf.flex_grow = 1;
  std::vector<NodeId> rows;
  for (int r = 0; r < n / 100; ++r) {
    std::vector<NodeId> leaves;
    for (int i = 0; i < 100; ++i) leaves.push_back(b.tree.new_leaf(leaf));
    b.some_leaf = leaves[50];
    rows.push_back(b.tree.new_node(row, leaves));
  }
  b.root = b.tree.new_node(anchor_root(), {b.tree.new_node(anchor_root(), rows)});
  b.nodes = b.tree.node_count();
}
// A grid of `columns` equal flexible columns holding `n` leaves 6 px tall.
void build_anchor_grid_of(Built& b, int columns, int n) {
  Style g = anchor_root();
  g.display = Display::Grid;
  g.grid.mut().grid_template_columns.push_back(
      Repetition{RepetitionCount{RepetitionCount::Kind::Count, std::uint16_t(columns)},
                 {TrackSize::fr(1)},
                 {}});
  g.gap = {LengthPercentage::length(1), LengthPercentage::length(1)};
  g.padding = {LengthPercentage::length(2), LengthPercentage::length(2),
               LengthPercentage::length(2), LengthPercentage::length(2)};
  Style leaf;
  leaf.size.height = Dimension::length(6);
  std::vector<NodeId> cells;
  for (int i = 0; i < n; ++i) cells.push_back(b.tree.new_leaf(leaf));
  b.some_leaf = cells[cells.size() / 2];
  b.root = b.tree.new_node(anchor_root(), {b.tree.new_node(g, cells)});
  b.nodes = b.tree.node_count();
}
void build_anchor_grid(Built& b, int side) { build_anchor_grid_of(b, side, side * side); }

// Scale series: the same work at 1k, 10k, 100k (and 1M) nodes, so that growth shows; the
// time_per_node counter (seconds, printed with an SI prefix) should stay flat.
void per_node(benchmark::State& state, std::size_t nodes) {
  report(state, nodes);
  state.counters["time_per_node"] =
      benchmark::Counter(double(nodes) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 100 columns, as the anchors' grid has, and `n` leaves.
void build_anchor_grid_items(Built& b, int n) { build_anchor_grid_of(b, 100, n); }

// Every leaf is laid out again: the width of the column that holds the rows goes back and
// forth.
template <void (*Build)(Built&, int)>
void BM_WidthChanged(benchmark::State& state) {
  Built b;
  Build(b, int(state.range(0)));
  b.tree.compute_layout(b.root, kViewport);
  const NodeId column = b.tree.children(b.root)[0];
  Style s = b.tree.style(column);
  float w = 1280;
  for (auto _ : state) {
    w = w == 1280 ? 1279 : 1280;
    s.size.width = Dimension::length(w);
    b.tree.set_style(column, s);
    b.tree.compute_layout(b.root, kViewport);
    benchmark::DoNotOptimize(b.tree.layout(b.some_leaf));
  }
  per_node(state, b.nodes);
}

template <void (*Build)(Built&, int), bool fresh = false>
void BM_ColdPerNode(benchmark::State& state) {
  BM_Cold<Build, fresh>(state);
  per_node(state, std::size_t(state.counters["nodes"].value));
}

void up_to_100k(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMicrosecond)->UseRealTime();
}
void up_to_1m(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_WidthChanged<build_anchor_flex>)->Name("scale/flex_width")->Apply(up_to_100k);
BENCHMARK(BM_OneLeafChanged<build_anchor_flex, 11, 12>)
    ->Name("scale/flex_one_leaf")
    ->Apply(up_to_100k);
BENCHMARK(BM_ColdPerNode<build_anchor_grid_items>)->Name("scale/grid_first")->Apply(up_to_1m);
BENCHMARK(BM_ColdPerNode<build_anchor_grid_items, true>)
    ->Name("scale/grid_first_fresh")
    ->Apply(up_to_1m);

BENCHMARK(BM_Cold<build_wide>)
    ->Name("cold/wide")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Cold<build_deep>)
    ->Name("cold/deep")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Cold<build_grid_cells>)
    ->Name("cold/grid")
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Cold<build_grid_dense>)
    ->Name("cold/grid_dense")
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Cached<build_wide>)
    ->Name("cached/wide")
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Cached<build_deep>)
    ->Name("cached/deep")
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_OneLeafChanged<build_wide>)
    ->Name("one_leaf/wide")
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_OneLeafChanged<build_deep>)
    ->Name("one_leaf/deep")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_Cold<build_anchor_flex>)
    ->Name("cold/anchor_flex")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Cold<build_anchor_grid>)
    ->Name("cold/anchor_grid")
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_OneLeafChanged<build_anchor_grid>)
    ->Name("one_leaf/anchor_grid")
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
// The leaf stays narrower than its column (about 11.8 px): no track changes.
BENCHMARK(BM_OneLeafChanged<build_anchor_grid, 8, 10>)
    ->Name("one_leaf/anchor_grid_in_place")
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_OneLeafChanged<build_grid_cells>)
    ->Name("one_leaf/grid")
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

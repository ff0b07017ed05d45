// The accessibility build of a window holding one long selectable text, after a
// one-character edit, as a series over the text's length: what a screen reader
// session costs per frame while the user types. The frame's own work (laying the
// edited text out and painting it) is done untimed before each build.
//
//   build/main/bench/access/access_text_bench
#include <benchmark/benchmark.h>

#include <string>

#include "access/adapter.h"
#include "engine_app/open_window.h"
#include "engine_app/text_interaction.h"
#include "engine_render/text.h"

namespace {

using engine_app::TreeCell;
using engine_app::WindowCells;
using engine_core::NodeId;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;
namespace node = engine_core::node;

std::string document(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) {
    if (i) s += '\n';
    s += "line " + std::to_string(i) + " of a long log, with some words to read";
  }
  return s;
}

struct LongTextWindow {
  WindowCells cells;
  NodeId text;
  engine_render::text::TextRenderer renderer;
  zav::access::WindowAdapter adapter;

  explicit LongTextWindow(int lines) {
    cells.tree = TreeCell::make();
    Style s;
    s.size = {Dimension::length(800), Dimension::length(600)};
    auto t = cells.tree.borrow_mut();
    cells.root = t->insert(node::ContainerKind{}, {}, s);
    node::TextState state;
    state.text = document(lines);
    state.options.selectable = true;
    Style ts;
    ts.size = {Dimension::length(780), Dimension::auto_()};
    text = t->insert(std::move(state), {}, ts);
    t->try_add_child(cells.root, text);
  }

  // Lays the tree and the text out as a frame does.
  void frame() {
    auto t = cells.tree.borrow_mut();
    t->compute_layout(cells.root, {AvailableSpace::definite(800), AvailableSpace::definite(600)});
    const auto box = engine_app::text_interaction::text_box(*t, text);
    renderer.node_layout(text, *t->get(text)->kind.text(), box.width);
  }

  void build() { adapter.update(engine_app::open_window::access_update(cells, &renderer)); }

  // Types one character in the middle of the text, or takes it back.
  void edit(bool add) {
    auto t = cells.tree.borrow_mut();
    std::string& s = t->get_mut(text)->kind.text()->text;
    if (add)
      s.insert(s.size() / 2, "x");
    else
      s.erase(s.size() / 2 - 1, 1);
  }
};

void BM_AccessBuildAfterEdit(benchmark::State& state) {
  LongTextWindow w(int(state.range(0)));
  w.frame();
  w.build();
  bool add = true;
  for (auto _ : state) {
    state.PauseTiming();
    w.edit(add);
    add = !add;
    w.frame();
    state.ResumeTiming();
    w.build();
  }
}
BENCHMARK(BM_AccessBuildAfterEdit)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same build with nothing changed since the last one.
void BM_AccessBuildUnchanged(benchmark::State& state) {
  LongTextWindow w(int(state.range(0)));
  w.frame();
  w.build();
  for (auto _ : state) w.build();
}
BENCHMARK(BM_AccessBuildUnchanged)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// The text renderer: a long wrapped paragraph and many short labels, cold
// (every layout built) and cached (inputs unchanged), plus measuring.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine_render/text.h"

namespace {

using engine_render::text::NodeId;
using engine_render::text::TextRenderer;
using engine_render::text::TextState;
using engine_render::text::TextStyle;

// Cycles through the word table, adding each word with a trailing space until the string holds at
// least `chars` characters, then cuts it to exactly `chars`, so the end may fall inside a word.
// With `chars` 0 the loop never runs and the result is empty.
std::string paragraph(std::size_t chars) {
  static const char* words[] = {"lorem",       "ipsum",      "dolor",      "sit",   "amet",
                                "consectetur", "adipiscing", "elit",       "sed",   "do",
                                "eiusmod",     "tempor",     "incididunt", "labore"};
  std::string s;
  for (std::size_t i = 0; s.size() < chars; ++i) {
    s += words[(i * 7) % 14];
    s += ' ';
  }
  s.resize(chars);
  return s;
}

// Each label reads "Label <i> ok" (i from 0 to n - 1). Every other TextState field keeps its
// default value.
std::vector<TextState> labels(std::size_t n) {
  std::vector<TextState> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i].text = "Label " + std::to_string(i) + " ok";
  return out;
}

void BM_ParagraphCold(benchmark::State& state) {
  TextRenderer r;
  TextState node;
  node.text = paragraph(10000);
  float width = 400;
  for (auto _ : state) {
    // Flipping 400 and 401 means the first timed call uses 401, and no two calls in a row share a
    // width.
    width = width == 400 ? 401 : 400;  // a new width each time: a full rebuild
    // node_layout returns a reference, so its address is what is kept alive against optimisation.
    benchmark::DoNotOptimize(&r.node_layout(NodeId{1, 1}, node, width));
  }
}
BENCHMARK(BM_ParagraphCold)->Unit(benchmark::kMillisecond);

void BM_ParagraphCached(benchmark::State& state) {
  TextRenderer r;
  TextState node;
  node.text = paragraph(10000);
  // This untimed call fills the cache for node {1, 1} at width 400. Every timed call repeats
  // exactly these inputs, so only the cached path is measured.
  r.node_layout(NodeId{1, 1}, node, 400);
  for (auto _ : state) benchmark::DoNotOptimize(&r.node_layout(NodeId{1, 1}, node, 400));
}
BENCHMARK(BM_ParagraphCached)->Unit(benchmark::kMicrosecond);

void BM_LabelsCold(benchmark::State& state) {
  const std::vector<TextState> nodes = labels(1000);
  for (auto _ : state) {
    // Construction and destruction of the renderer are paused, so only the 1,000 first layouts are
    // timed. A fresh renderer each iteration holds no layouts from the last one.
    state.PauseTiming();
    auto r = std::make_unique<TextRenderer>();
    state.ResumeTiming();
    for (std::uint32_t i = 0; i < nodes.size(); ++i)
      benchmark::DoNotOptimize(&r->node_layout(NodeId{i + 1, 1}, nodes[i], 200));
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LabelsCold)->Unit(benchmark::kMillisecond);

void BM_LabelsCached(benchmark::State& state) {
  const std::vector<TextState> nodes = labels(1000);
  TextRenderer r;
  // Untimed priming with the same ids, texts and width 200 that the timed loop repeats.
  for (std::uint32_t i = 0; i < nodes.size(); ++i) r.node_layout(NodeId{i + 1, 1}, nodes[i], 200);
  for (auto _ : state)
    for (std::uint32_t i = 0; i < nodes.size(); ++i)
      benchmark::DoNotOptimize(&r.node_layout(NodeId{i + 1, 1}, nodes[i], 200));
}
BENCHMARK(BM_LabelsCached)->Unit(benchmark::kMicrosecond);

void BM_MeasureShort(benchmark::State& state) {
  TextRenderer r;
  TextStyle style;
  for (auto _ : state) benchmark::DoNotOptimize(r.measure("Measure me, please", style));
  // One item per measure call, so the report shows measures per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeasureShort);

void BM_MeasureWrappedParagraph(benchmark::State& state) {
  TextRenderer r;
  TextStyle style;
  const std::string text = paragraph(2000);
  // The 300 px width makes the 2,000-character text wrap over many lines.
  for (auto _ : state) benchmark::DoNotOptimize(r.measure(text, style, 300.0f));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeasureWrappedParagraph)->Unit(benchmark::kMicrosecond);

void BM_EllipsisCut(benchmark::State& state) {
  TextRenderer r;
  TextState node;
  node.text = paragraph(10000);
  // Limits the layout to three lines with an ellipsis. Because the width flips as in
  // BM_ParagraphCold, the cut is laid out again on every call.
  node.options.max_lines = 3;
  node.options.overflow = engine_core::node::TextOverflow::Ellipsis;
  float width = 400;
  for (auto _ : state) {
    width = width == 400 ? 401 : 400;
    benchmark::DoNotOptimize(&r.node_layout(NodeId{1, 1}, node, width));
  }
}
BENCHMARK(BM_EllipsisCut)->Unit(benchmark::kMillisecond);

}  // namespace

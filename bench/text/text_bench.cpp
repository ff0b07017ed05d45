// Shaping and layout throughput: a long wrapped paragraph and many short labels.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/layout.h"

namespace {

using namespace zav::text;

std::string paragraph(size_t chars) {
  static const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing",
                                "elit", "sed", "do", "eiusmod", "tempor", "incididunt", "ut", "labore"};
  std::string s;
  for (size_t i = 0; s.size() < chars; ++i) {
    s += words[(i * 7) % 15];
    s += ' ';
  }
  s.resize(chars);
  return s;
}

FontCollection& fonts() {
  static FontCollection* c = [] {
    auto* c = new FontCollection();
    register_builtin_fonts(*c);
    return c;
  }();
  return *c;
}

Layout build(LayoutContext& ctx, FontCollection& fc, const std::string& text, float width) {
  LayoutBuilder b(ctx, fc, text);
  b.push_default(prop::FamilyStack{{"Roboto"}});
  b.push_default(prop::FontSize{14});
  Layout l = b.build();
  l.break_lines(width);
  l.align(Alignment::Start);
  return l;
}

// 10,000 characters wrapped at 600 px, with a warm collection and context.
void BM_Paragraph10k(benchmark::State& state) {
  const std::string text = paragraph(10000);
  LayoutContext ctx;
  for (auto _ : state) benchmark::DoNotOptimize(build(ctx, fonts(), text, 600).line_count());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Paragraph10k)->Unit(benchmark::kMillisecond);

// Re-breaking an already shaped paragraph at a new width (resize).
void BM_Paragraph10kRebreak(benchmark::State& state) {
  LayoutContext ctx;
  Layout l = build(ctx, fonts(), paragraph(10000), 600);
  float w = 400;
  for (auto _ : state) {
    l.break_lines(w);
    w = w == 400 ? 600 : 400;
    benchmark::DoNotOptimize(l.height());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Paragraph10kRebreak)->Unit(benchmark::kMicrosecond);

// 1,000 short labels per iteration.
void BM_Labels1000(benchmark::State& state) {
  std::vector<std::string> labels;
  for (int i = 0; i < 1000; ++i) labels.push_back("Label " + std::to_string(i) + " OK");
  LayoutContext ctx;
  for (auto _ : state) {
    for (const auto& s : labels) benchmark::DoNotOptimize(build(ctx, fonts(), s, 1e9f).width());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Labels1000)->Unit(benchmark::kMillisecond);

// Cold: a new collection (parsing the built-in faces) and context each time,
// then one paragraph.
void BM_ColdCollectionAndParagraph(benchmark::State& state) {
  const std::string text = paragraph(10000);
  for (auto _ : state) {
    FontCollection fc;
    register_builtin_fonts(fc);
    LayoutContext ctx;
    benchmark::DoNotOptimize(build(ctx, fc, text, 600).line_count());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ColdCollectionAndParagraph)->Unit(benchmark::kMillisecond);

// Hit tests on the wrapped paragraph.
void BM_HitTest(benchmark::State& state) {
  LayoutContext ctx;
  Layout l = build(ctx, fonts(), paragraph(10000), 600);
  float y = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(l.hit_test(300, y));
    y += 7;
    if (y > l.height()) y = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HitTest);

}  // namespace

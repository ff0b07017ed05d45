// Shaping and layout throughput: a long wrapped paragraph and many short labels.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "text/layout.h"

namespace {

using namespace zav::text;

std::string paragraph(size_t chars) {
  static const char* words[] = {"lorem",       "ipsum",      "dolor",      "sit", "amet",
                                "consectetur", "adipiscing", "elit",       "sed", "do",
                                "eiusmod",     "tempor",     "incididunt", "ut",  "labore"};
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

namespace {

// A 10,000-character paragraph with 2,000 coloured spans (syntax colouring).
void BM_Paragraph10kColourSpans(benchmark::State& state) {
  const std::string text = paragraph(10000);
  LayoutContext ctx;
  for (auto _ : state) {
    LayoutBuilder b(ctx, fonts(), text);
    b.push_default(prop::FamilyStack{{"Roboto"}});
    b.push_default(prop::FontSize{14});
    for (size_t i = 0; i < 2000; ++i) {
      const auto c = static_cast<std::uint8_t>(i % 7 * 30);
      b.push(prop::BrushColor{{c, 0, 0, 255}}, i * 5, i * 5 + 3);
    }
    Layout l = b.build();
    l.break_lines(600);
    benchmark::DoNotOptimize(l.height());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Paragraph10kColourSpans)->Unit(benchmark::kMillisecond);

// Installed fonts on, 3,000 distinct ideographs: the fallback look-up through
// fontconfig must stay bounded even when no installed font covers them.
void BM_InstalledFallbackCjk(benchmark::State& state) {
  std::string text;
  for (char32_t cp = 0x4E00; cp < 0x4E00 + 3000; ++cp) {
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
  for (auto _ : state) {
    FontCollection fc(CollectionOptions{.system_fonts = true});
    register_builtin_fonts(fc);
    LayoutContext ctx;
    benchmark::DoNotOptimize(build(ctx, fc, text, 600).line_count());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InstalledFallbackCjk)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Making a collection of the four built-in faces (each renderer makes one).
void BM_BuiltinCollection(benchmark::State& state) {
  for (auto _ : state) {
    FontCollection fc;
    register_builtin_fonts(fc);
    benchmark::DoNotOptimize(fc.face_count());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuiltinCollection)->Unit(benchmark::kMicrosecond);

}  // namespace

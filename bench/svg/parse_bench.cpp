// Parse-and-resolve throughput on two synthetic documents: a sheet of 100
// icons (symbols, use, CSS classes, gradients, clip paths) and a diagram of
// several MB (nested groups, shapes, paths with arcs, markers, dashes).
#include <benchmark/benchmark.h>

#include <string>

#include "svg/svg.h"

namespace {

// Builds an icon-sheet document. A style block holds four class rules, and defs holds a gradient,
// a round clip path and 100 symbols. Each symbol has a star path, a circle, a clipped rounded rect
// and an arc path. 100 use elements then reference the symbols.
std::string icon_sheet() {
  std::string s =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
      "width='1000' "
      "height='1000' viewBox='0 0 1000 "
      "1000'><style>.a{fill:#336699}.b{stroke:#222;stroke-width:1.5;fill:none}"
      ".c:first-child{opacity:.8} g > .d{fill:url(#grad)}</style><defs>"
      "<linearGradient id='grad' x2='0' y2='1'><stop offset='0' stop-color='#fff'/><stop "
      "offset='1' "
      "stop-color='#0af'/></linearGradient><clipPath id='round'><circle cx='12' cy='12' "
      "r='11'/></clipPath>";
  for (int i = 0; i < 100; ++i) {
    s += "<symbol id='i" + std::to_string(i) + "' viewBox='0 0 24 24'>";
    s += "<path class='a c' d='M12 2 L15.1 8.3 L22 9.3 L17 14.1 L18.2 21 L12 17.8 L5.8 21 L7 14.1 "
         "L2 9.3 L8.9 8.3 Z'/>";
    // The circle radius cycles through 3 to 9 as i goes from 0 upward.
    s += "<circle class='b' cx='12' cy='12' r='" + std::to_string(3 + i % 7) + "'/>";
    s += "<g clip-path='url(#round)'><rect class='d' x='2' y='2' width='20' height='20' "
         "rx='4'/></g>";
    s += "<path class='b' d='M4 12 a8 8 0 0 1 16 0 q -8 6 -16 0'/></symbol>";
  }
  s += "</defs>";
  // The uses sit on a 10 by 10 grid 100 units apart, for example i = 23 gives x 300, y 200.
  for (int i = 0; i < 100; ++i)
    s += "<use xlink:href='#i" + std::to_string(i) + "' x='" + std::to_string((i % 10) * 100) +
         "' y='" + std::to_string((i / 10) * 100) + "' width='80' height='80'/>";
  s += "</svg>";
  return s;
}

// Appends rotated groups until the text reaches 4 MiB (4,194,304 bytes). The result exceeds that
// by less than one group plus the closing tag.
std::string diagram() {
  std::string s =
      "<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='4000'><defs><marker id='arrow' "
      "markerWidth='10' markerHeight='10' refX='9' refY='5' orient='auto'><path d='M0 0 L10 5 L0 "
      "10 z'/>"
      "</marker></defs>";
  int n = 0;
  while (s.size() < 4 * 1024 * 1024) {
    // Positions come from fixed multipliers modulo 3900, for example n = 2 gives x 74, y 106. The
    // rotation is n modulo 360 degrees.
    int x = (n * 37) % 3900, y = (n * 53) % 3900;
    s += "<g transform='translate(" + std::to_string(x) + " " + std::to_string(y) + ") rotate(" +
         std::to_string(n % 360) + ")' opacity='0.9'>";
    s += "<rect width='80' height='40' rx='6' fill='#eef' stroke='#335' stroke-width='1.2'/>";
    s += "<path d='M0 20 C 20 -10, 60 50, 80 20 A 10 10 0 0 1 100 20' fill='none' stroke='#a33' "
         "stroke-dasharray='4 2' marker-end='url(#arrow)'/>";
    s += "<line x1='0' y1='40' x2='80' y2='60' stroke='green' marker-end='url(#arrow)'/>";
    s += "<polygon points='10,10 20,5 30,10 25,20 15,20' fill='orange'/></g>";
    ++n;
  }
  s += "</svg>";
  return s;
}

void run(benchmark::State& state, const std::string& doc) {
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto r = zav::svg::parse(doc);
    if (!r) state.SkipWithError(r.error.c_str());
    // Only the last parse's count is kept. It is the number of direct children of the root, or 0
    // when there is no document.
    nodes = r.document ? r.document->root.children.size() : 0;
    benchmark::DoNotOptimize(r.document);
  }
  // Reports throughput as the document size times the iteration count, in bytes per second.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
  state.counters["bytes"] = double(doc.size());
  state.counters["top_nodes"] = double(nodes);
}

void BM_IconSheet(benchmark::State& state) {
  // The static local builds the document once, outside any timing, and every run of this benchmark
  // shares it.
  static const std::string doc = icon_sheet();
  run(state, doc);
}
BENCHMARK(BM_IconSheet)->Unit(benchmark::kMillisecond);

void BM_LargeDiagram(benchmark::State& state) {
  static const std::string doc = diagram();
  run(state, doc);
}
BENCHMARK(BM_LargeDiagram)->Unit(benchmark::kMillisecond);

}  // namespace

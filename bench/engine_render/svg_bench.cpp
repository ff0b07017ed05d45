// SVG documents: parse + convert of an icon set, a large diagram and a
// text-heavy page, and painting a converted document into a scene (and
// rasterising it).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine_core/svg.h"
#include "engine_render/fonts.h"
#include "engine_render/svg_paint.h"
#include "scene/scene.h"

namespace {

namespace es = engine_core::svg;

std::string icon(int i) {
  // r runs from 20 to 49, giving a circle radius of 2.0 to 4.9. hue runs from 0 to 254 and sets
  // only the red channel of the first gradient stop.
  const int r = 20 + i % 30, hue = (i * 37) % 255;
  return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' width='24' height='24'>"
         "<defs><linearGradient id='g'><stop offset='0' stop-color='rgb(" +
         std::to_string(hue) +
         ",40,90)'/><stop offset='1' stop-color='white'/></linearGradient></defs>"
         "<path d='M12 2L15 8.5L22 9.3L17 14L18.2 21L12 17.8L5.8 21L7 14L2 9.3L9 8.5Z' "
         "fill='url(#g)'"
         " stroke='currentColor' stroke-width='1.5' stroke-linejoin='round'/>"
         "<circle cx='12' cy='12' r='" +
         std::to_string(r / 10.0) +
         "' fill='none' stroke='#333'/>"
         "<rect x='3' y='3' width='4' height='4' rx='1' opacity='0.5'/></svg>";
}

// Appends one translated group (a rounded box and a dashed curve) per step until the text reaches
// target_bytes. Each step varies the position and the curve's depth.
std::string diagram(std::size_t target_bytes) {
  std::string s =
      "<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='4000'>"
      "<defs><clipPath id='c'><rect width='3800' height='3800'/></clipPath></defs>"
      "<g clip-path='url(#c)'>";
  int i = 0;
  // The size is checked before each append, so the result is at least target_bytes long plus the
  // closing tags.
  while (s.size() < target_bytes) {
    // Offsets stay below 3900, so each group starts inside the 4000 x 4000 canvas.
    const int x = (i * 53) % 3900, y = (i * 97) % 3900;
    s += "<g transform='translate(" + std::to_string(x) + " " + std::to_string(y) +
         ")'>"
         "<rect width='80' height='40' rx='6' fill='#e8eef7' stroke='#345' stroke-width='1.2'/>"
         "<path d='M80 20 C120 20 120 " +
         std::to_string(60 + i % 50) + " 160 " + std::to_string(60 + i % 50) +
         "' fill='none' stroke='#678' stroke-dasharray='4 2'/></g>";
    ++i;
  }
  return s + "</g></svg>";
}

std::string text_page(int lines) {
  // Baselines start at 20 and are 18 apart, so the height fits every line. For 200 lines it is
  // 200*18+20 = 3620.
  std::string s = "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='" +
                  std::to_string(lines * 18 + 20) + "' font-family='sans-serif' font-size='14'>";
  for (int i = 0; i < lines; ++i)
    s += "<text x='10' y='" + std::to_string(20 + i * 18) + "'>Line " + std::to_string(i) +
         ": the quick brown fox jumps over the lazy dog <tspan font-weight='bold'>"
         "again</tspan> and again.</text>";
  return s + "</svg>";
}

std::shared_ptr<const es::SvgFonts> builtin_fonts() {
  std::vector<std::vector<std::uint8_t>> blobs;
  // Copies each built-in face's bytes into its own vector for make_svg_fonts.
  for (const auto& f : engine_render::fonts::builtin_faces())
    blobs.emplace_back(f.data.begin(), f.data.end());
  return engine_render::make_svg_fonts(blobs, false);
}

// One empty shared image set, passed to every parse in this file.
const auto kImages = std::make_shared<const es::NamedImages>();

void BM_ParseIconSet100(benchmark::State& state) {
  std::vector<std::string> icons;
  for (int i = 0; i < 100; ++i) icons.push_back(icon(i));
  // Only the icon-set parse passes this color. Every other parse here passes std::nullopt.
  const engine_core::Color red{1, 0, 0, 1};
  for (auto _ : state) {
    for (const auto& s : icons) {
      auto r = es::SvgDocument::parse_full(s, nullptr, kImages, red);
      benchmark::DoNotOptimize(r);
    }
  }
  // Each iteration parses all 100 icons, so items count icons, not iterations.
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ParseIconSet100)->Unit(benchmark::kMillisecond);

void BM_ParseDiagram(benchmark::State& state) {
  // range(0) is in MiB: 4 gives 4 << 20 = 4,194,304 bytes.
  const std::string s = diagram(std::size_t(state.range(0)) << 20);
  for (auto _ : state) {
    auto r = es::SvgDocument::parse_full(s, nullptr, kImages, std::nullopt);
    // A failed parse stops the benchmark with the parser's error text.
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Bytes processed are the document size times the iterations, which gives parse throughput.
  state.SetBytesProcessed(state.iterations() * std::int64_t(s.size()));
}
BENCHMARK(BM_ParseDiagram)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ParseTextPage(benchmark::State& state) {
  const std::string s = text_page(int(state.range(0)));
  // Fonts are built once outside the loop. This is the only parse here that gets fonts; the others
  // pass nullptr.
  const auto fonts = builtin_fonts();
  for (auto _ : state) {
    auto r = es::SvgDocument::parse_full(s, fonts, kImages, std::nullopt);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseTextPage)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_PaintDiagramScene(benchmark::State& state) {
  // Parsed once, so the loop times only painting into a new scene.
  const auto r = es::SvgDocument::parse_full(diagram(4u << 20), nullptr, kImages, std::nullopt);
  if (!r) return state.SkipWithError(r.error().c_str());
  for (auto _ : state) {
    zav::scene::Scene scene(2000, 2000);
    // Scale 0.5 maps the 4000 x 4000 diagram onto the 2000 x 2000 scene.
    engine_render::paint_svg_group(r.value()->root, zav::geom::Affine::scale(0.5), scene);
    benchmark::DoNotOptimize(scene.commands().size());
  }
}
BENCHMARK(BM_PaintDiagramScene)->Unit(benchmark::kMillisecond);

void BM_PaintAndRasteriseIcons(benchmark::State& state) {
  std::vector<std::shared_ptr<const es::SvgDocument>> docs;
  for (int i = 0; i < 100; ++i)
    docs.push_back(es::SvgDocument::parse_full(icon(i), nullptr, kImages, std::nullopt).value());
  zav::scene::Renderer renderer;
  // One RGBA buffer, 4 bytes per pixel with a 480*4 byte stride, reused by every render.
  std::vector<std::uint8_t> px(480 * 480 * 4);
  for (auto _ : state) {
    zav::scene::Scene scene(480, 480);
    for (int i = 0; i < 100; ++i) {
      // Lays the icons out in a 10 x 10 grid at 48 px steps. Scale 2 turns each 24 px icon into 48
      // px, so the icons tile the 480 x 480 scene exactly.
      const auto t = zav::geom::Affine::translate((i % 10) * 48.0, (i / 10) * 48.0) *
                     zav::geom::Affine::scale(2);
      engine_render::paint_svg_group(docs[i]->root, t, scene);
    }
    auto err = renderer.render(scene, {px.data(), 480, 480, 480 * 4});
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_PaintAndRasteriseIcons)->Unit(benchmark::kMillisecond);

// Parses `doc` once, then paints it at `scale` and rasterises it into a size x size
// buffer on every iteration.
void rasterise_document(benchmark::State& state, const std::string& doc, int size, double scale,
                        int threads = 0) {
  // Only painting and rasterising fall inside the loop. A failed parse skips the benchmark before
  // it starts.
  const auto r = es::SvgDocument::parse_full(doc, nullptr, kImages, std::nullopt);
  if (!r) return state.SkipWithError(r.error().c_str());
  zav::scene::Renderer renderer;
  // A thread count of 0 leaves the renderer's default thread setting untouched.
  if (threads > 0) renderer.set_threads(threads);
  const auto side = static_cast<std::uint32_t>(size);
  // size*size pixels at 4 bytes each, with a stride of side*4.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4);
  for (auto _ : state) {
    zav::scene::Scene scene(side, side);
    engine_render::paint_svg_group(r.value()->root, zav::geom::Affine::scale(scale), scene);
    auto err = renderer.render(scene, {px.data(), side, side, side * 4});
    benchmark::DoNotOptimize(err);
  }
}

// The diagram (rounded boxes, dashed curves, one clip) at an eighth of its size: about
// 15,000 small fills and strokes over 500 x 500 px.
void BM_RasteriseDiagram(benchmark::State& state) {
  // A 1 MiB diagram scaled by 0.125 takes the 4000-unit canvas down to 500, matching the 500 x 500
  // buffer.
  rasterise_document(state, diagram(1u << 20), 500, 0.125);
}
BENCHMARK(BM_RasteriseDiagram)->Unit(benchmark::kMillisecond);

// A blurred shape (filter element, in linear light) and a pattern fill at a
// fractional scale (one tile drawn, then repeated), rasterised at 300 x 300.
void BM_RasteriseBlurAndPattern(benchmark::State& state) {
  const std::string doc =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 200'>"
      "<filter id='f'><feGaussianBlur stdDeviation='" +
      std::to_string(state.range(0)) +
      "'/></filter>"
      "<pattern id='p' patternUnits='userSpaceOnUse' width='20' height='20'>"
      "<rect width='10' height='10' fill='grey'/><circle cx='15' cy='15' r='5' "
      "fill='green'/></pattern>"
      "<rect x='20' y='20' width='160' height='160' fill='seagreen' filter='url(#f)'/>"
      "<rect x='40' y='40' width='120' height='120' fill='url(#p)'/></svg>";
  // Scale 1.5 maps the 200-unit viewBox onto the 300 x 300 buffer.
  rasterise_document(state, doc, 300, 1.5);
}
BENCHMARK(BM_RasteriseBlurAndPattern)->Arg(1)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);

// A luminance mask (a fading gradient under a half-transparent group) and a drop shadow
// (deviation 6, in linear light), rasterised at 600 x 600.
void BM_RasteriseMaskAndShadow(benchmark::State& state) {
  const std::string doc =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 200'>"
      "<linearGradient id='g'><stop offset='0' stop-color='white' stop-opacity='0'/>"
      "<stop offset='1' stop-color='black'/></linearGradient>"
      "<mask id='m'><rect x='20' y='20' width='160' height='160' fill='url(#g)'/></mask>"
      "<filter id='s'><feDropShadow stdDeviation='6' flood-color='blue' "
      "flood-opacity='0.75'/></filter>"
      "<rect width='200' height='200' fill='green' mask='url(#m)' opacity='0.5'/>"
      "<circle cx='100' cy='100' r='60' fill='seagreen' filter='url(#s)'/></svg>";
  // Scale 3 fills the 600 x 600 buffer, and the renderer is held to one thread.
  rasterise_document(state, doc, 600, 3, 1);
}
BENCHMARK(BM_RasteriseMaskAndShadow)->Unit(benchmark::kMillisecond);

// A pattern turned by 30 degrees over 240 x 240 px: the tile is resampled at every pixel.
void BM_RasteriseTurnedPattern(benchmark::State& state) {
  const std::string doc =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 200'>"
      "<pattern id='p' patternUnits='userSpaceOnUse' width='20' height='20' "
      "patternTransform='rotate(30)'>"
      "<rect width='10' height='10' fill='grey'/><circle cx='15' cy='15' r='5' "
      "fill='green'/></pattern>"
      "<rect x='20' y='20' width='160' height='160' fill='url(#p)'/></svg>";
  // The same 1.5 scale and 300 px buffer as the unrotated pattern above, so the two results can be
  // compared directly.
  rasterise_document(state, doc, 300, 1.5);
}
BENCHMARK(BM_RasteriseTurnedPattern)->Unit(benchmark::kMillisecond);

}  // namespace

// Frame rendering cost: 1,000 rounded rectangles with a shadow (blurred
// rounded rectangle), a gradient fill and a border, over a 1280x800 logical
// window, at device scale 1 and 2.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "geom/shapes.h"
#include "scene/scene.h"

using namespace zav::scene;
namespace geom = zav::geom;

namespace {

Scene build(double scale) {
  const uint32_t w = uint32_t(1280 * scale), h = uint32_t(800 * scale);
  Scene s(w, h);
  s.set_transform(Affine::scale(scale));
  s.set_paint(Color{0.97f, 0.97f, 0.98f, 1});
  s.fill_rect({0, 0, 1280, 800});
  uint32_t seed = 12345;
  auto next = [&](double lo, double hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * ((seed >> 8) / double(1 << 24));
  };
  StrokeStyle border;
  border.width = 1.5;
  border.join = Join::Round;
  border.start_cap = border.end_cap = Cap::Round;
  for (int i = 0; i < 1000; ++i) {
    double x = next(0, 1180), y = next(0, 740), bw = next(40, 120), bh = next(24, 64),
           r = next(2, 12);
    s.set_transform(Affine::scale(scale) * Affine::translate(x, y));
    s.set_paint(Color{0, 0, 0, 0.25f});
    s.fill_blurred_rounded_rect({0, 2, bw, bh + 2}, r, 4);
    s.set_paint(Gradient{
        LinearGradient{{0, 0}, {0, bh}},
        {{0, {float(next(0.3, 1)), 0.5f, 0.8f, 1}}, {1, {0.2f, float(next(0.2, 0.9)), 0.6f, 1}}},
        Extend::Pad});
    Path p = geom::rounded_rect_path({0, 0, bw, bh}, r);
    s.fill_path(p);
    s.set_paint(Color{0.1f, 0.1f, 0.2f, 0.6f});
    s.stroke_path(
        geom::rounded_rect_path({0.75, 0.75, bw - 0.75, bh - 0.75}, r > 0.75 ? r - 0.75 : 0),
        border);
  }
  return s;
}

// Renders `s` whole on every iteration with the thread count of the second argument.
void render_repeatedly(benchmark::State& state, const Scene& s) {
  std::vector<uint8_t> px(size_t(s.width()) * s.height() * 4);
  Renderer r;
  r.set_threads(unsigned(state.range(1)));
  for (auto _ : state) {
    auto err = r.render(s, {px.data(), s.width(), s.height(), size_t(s.width()) * 4});
    if (err) state.SkipWithError(err->c_str());
    benchmark::DoNotOptimize(px.data());
  }
}

// Second argument: render threads (1: the single-threaded path, 0: all bands).
void BM_RenderCards(benchmark::State& state) {
  const double scale = double(state.range(0));
  Scene s = build(scale);
  render_repeatedly(state, s);
  state.SetLabel("1000 cards, 1280x800 at scale " + std::to_string(int(scale)) + ", threads " +
                 (state.range(1) ? std::to_string(state.range(1)) : std::string("auto")));
}
BENCHMARK(BM_RenderCards)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One card's worth of damage: a region render of about 100x60 pixels.
void BM_RenderCardsRegion(benchmark::State& state) {
  Scene s = build(1);
  std::vector<uint8_t> px(size_t(s.width()) * s.height() * 4);
  Renderer r;
  const RegionRect region[] = {{600, 380, 700, 440}};
  for (auto _ : state) {
    auto err = r.render(s, {px.data(), s.width(), s.height(), size_t(s.width()) * 4}, region);
    if (err) state.SkipWithError(err->c_str());
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_RenderCardsRegion)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same frame with a fresh renderer each time: no shadow masks kept from earlier frames.
void BM_RenderCardsCold(benchmark::State& state) {
  const double scale = double(state.range(0));
  Scene s = build(scale);
  std::vector<uint8_t> px(size_t(s.width()) * s.height() * 4);
  for (auto _ : state) {
    Renderer r;
    auto err = r.render(s, {px.data(), s.width(), s.height(), size_t(s.width()) * 4});
    if (err) state.SkipWithError(err->c_str());
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_RenderCardsCold)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cards the engine paints for a window of 1,000 bordered boxes in a 40-column grid:
// a blurred shadow, a vertical two-stop gradient in a rounded rectangle, a 1 px border
// as an even-odd ring and a short label of cached glyphs, each box at whole pixels.
Scene build_grid(double scale) {
  const uint32_t w = uint32_t(1280 * scale), h = uint32_t(800 * scale);
  Scene s(w, h);
  s.set_transform(Affine::scale(scale));
  s.set_paint(Color{1, 1, 1, 1});
  s.fill_rect({0, 0, 1280, 800});
  auto glyph = std::make_shared<Path>(geom::rounded_rect_path({0, -8, 5, 0}, 1.5));
  const double cw = 28, ch = 28, r = 6;
  auto fill = std::make_shared<Path>(geom::rounded_rect_path({0, 0, cw, ch}, r));
  Path ring_path = geom::rounded_rect_path({0, 0, cw, ch}, r);
  ring_path.append(geom::rounded_rect_path({1, 1, cw - 1, ch - 1}, r - 1));
  auto ring = std::make_shared<const Path>(std::move(ring_path));
  for (int i = 0; i < 1000; ++i) {
    const double x = (i % 40) * 32 + 2, y = (i / 40) * 32 + 2;
    s.set_transform(Affine::scale(scale) * Affine::translate(x, y));
    s.set_paint(Color{0, 0, 0, 0.2f});
    s.fill_blurred_rounded_rect({0, 2, cw, ch + 2}, r, 2);
    const float a = float((i * 37) % 200 + 40) / 255, b = float((i * 91) % 200 + 40) / 255;
    s.set_paint(Gradient{LinearGradient{{0, 0}, {0, ch}},
                         {{0, {a, b, 0.5f, 1}}, {1, {b, 0.3f, a, 1}}},
                         Extend::Pad});
    s.fill_path(fill);
    s.set_paint(Color{30 / 255.f, 30 / 255.f, 40 / 255.f, 1});
    s.set_fill_rule(FillRule::EvenOdd);
    s.fill_path(ring);
    s.set_fill_rule(FillRule::NonZero);
    GlyphRun run;
    run.use_cache = true;
    for (int k = 0; k < 6; ++k)
      run.glyphs.push_back({uint64_t(1 + (i + k) % 10), glyph, 4.0 + 6 * k, 20});
    s.set_paint(Color{0, 0, 0, 1});
    s.draw_glyphs(run);
  }
  return s;
}

// Arguments: scale, render threads (1: the single-threaded path, 0: all bands).
void BM_RenderGrid(benchmark::State& state) {
  const double scale = double(state.range(0));
  Scene s = build_grid(scale);
  render_repeatedly(state, s);
}
BENCHMARK(BM_RenderGrid)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One grid card's damage (its shadow included), redrawn with warm caches.
void BM_RenderGridRegion(benchmark::State& state) {
  Scene s = build_grid(1);
  std::vector<uint8_t> px(size_t(s.width()) * s.height() * 4);
  Renderer r;
  r.set_threads(1);
  const RegionRect region[] = {{320, 320, 356, 358}};
  for (auto _ : state) {
    auto err = r.render(s, {px.data(), s.width(), s.height(), size_t(s.width()) * 4}, region);
    if (err) state.SkipWithError(err->c_str());
    benchmark::DoNotOptimize(px.data());
  }
}
BENCHMARK(BM_RenderGridRegion)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BuildCards(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build(double(state.range(0))));
}
BENCHMARK(BM_BuildCards)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

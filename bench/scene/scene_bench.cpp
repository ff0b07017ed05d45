// Frame rendering cost: 1,000 rounded rectangles with a shadow (blurred
// rounded rectangle), a gradient fill and a border, over a 1280x800 logical
// window, at device scale 1 and 2.
#include <benchmark/benchmark.h>

#include <cstdint>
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
    double x = next(0, 1180), y = next(0, 740), bw = next(40, 120), bh = next(24, 64), r = next(2, 12);
    s.set_transform(Affine::scale(scale) * Affine::translate(x, y));
    s.set_paint(Color{0, 0, 0, 0.25f});
    s.fill_blurred_rounded_rect({0, 2, bw, bh + 2}, r, 4);
    s.set_paint(Gradient{LinearGradient{{0, 0}, {0, bh}},
                         {{0, {float(next(0.3, 1)), 0.5f, 0.8f, 1}}, {1, {0.2f, float(next(0.2, 0.9)), 0.6f, 1}}},
                         Extend::Pad});
    Path p = geom::rounded_rect_path({0, 0, bw, bh}, r);
    s.fill_path(p);
    s.set_paint(Color{0.1f, 0.1f, 0.2f, 0.6f});
    s.stroke_path(geom::rounded_rect_path({0.75, 0.75, bw - 0.75, bh - 0.75}, r > 0.75 ? r - 0.75 : 0), border);
  }
  return s;
}

// Second argument: render threads (1: the single-threaded path, 0: all bands).
void BM_RenderCards(benchmark::State& state) {
  const double scale = double(state.range(0));
  Scene s = build(scale);
  std::vector<uint8_t> px(size_t(s.width()) * s.height() * 4);
  Renderer r;
  r.set_threads(unsigned(state.range(1)));
  for (auto _ : state) {
    auto err = r.render(s, {px.data(), s.width(), s.height(), size_t(s.width()) * 4});
    if (err) state.SkipWithError(err->c_str());
    benchmark::DoNotOptimize(px.data());
  }
  state.SetLabel("1000 cards, 1280x800 at scale " + std::to_string(int(scale)) + ", threads " +
                 (state.range(1) ? std::to_string(state.range(1)) : std::string("auto")));
}
BENCHMARK(BM_RenderCards)
    ->Args({1, 1})->Args({1, 0})->Args({2, 1})->Args({2, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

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

void BM_BuildCards(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build(double(state.range(0))));
}
BENCHMARK(BM_BuildCards)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Full frames of a busy window (the reported time is per frame) and snapshot latency.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine_core/tree/tree.h"
#include "engine_render/snapshot.h"
#include "engine_render/window_renderer.h"

namespace {

using engine_core::Color;
using engine_core::NodeId;
namespace node = engine_core::node;
namespace gpu = zav::gpu;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;

// Places a box at absolute (x, y) inside its parent with a fixed width and height.
Style at(float x, float y, float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  s.position = zav::layout::Position::Absolute;
  s.inset.left = Dimension::length(x);
  s.inset.top = Dimension::length(y);
  return s;
}

// 1,000 boxes (40 x 25) with rounded corners, borders, shadows, gradient
// fills and a text label each, in a 1280 x 800 window.
struct BusyTree {
  engine_core::tree::Tree tree;
  NodeId root;
  // frosted: a backdrop-blurred panel over the boxes, drawn last.
  explicit BusyTree(bool frosted = false) {
    Style rs;
    rs.size = {Dimension::length(1280), Dimension::length(800)};
    root = tree.insert(node::ContainerKind{}, {}, rs);
    // One gradient is built here and copied into every box's animated fill.
    auto g = engine_core::gradient::Gradient::create(
                 engine_core::gradient::GradientKind::linear(135),
                 {{Color::from_rgba8(80, 120, 240), 0.0f}, {Color::from_rgba8(240, 90, 140), 1.0f}})
                 .value();
    for (int i = 0; i < 1000; ++i) {
      node::PaintProperties p;
      p.corner_radius = 6.0;
      p.stroke_width = 1.5;
      p.stroke_color = Color::from_rgba8(20, 20, 30);
      p.effects.mut().shadows =
          node::Shadows{node::Shadow{Color::from_rgba8(0, 0, 0, 90), 0, 2, 4, 0}};
      p.fill_gradient =
          std::make_unique<engine_core::animation::Animated<engine_core::gradient::Gradient>>(g);
      const NodeId box = tree.insert(node::BoxKind{}, std::move(p),
                                     at(float(i % 40) * 32 + 2, float(i / 40) * 32 + 2, 28, 26));
      tree.add_child(root, box);
      node::TextState label;
      label.text = std::to_string(i);
      label.font_size = 11;
      node::PaintProperties lp;
      lp.fill = Color::from_rgba8(255, 255, 255);
      // `label` is passed as an lvalue and is re-created on each pass of the loop.
      const NodeId text = tree.insert(label, std::move(lp), at(3, 6, 24, 14));
      tree.add_child(box, text);
    }
    if (frosted) {
      node::PaintProperties p;
      p.fill = Color::from_rgba8(255, 255, 255, 60);
      p.effects.mut().backdrop_blur = 8.0;
      // The panel is inserted after all the boxes, so it comes last among the root's children.
      const NodeId glass = tree.insert(node::BoxKind{}, std::move(p), at(400, 250, 480, 300));
      tree.add_child(root, glass);
    }
    // Layout runs once here. The frame benchmarks only prepare and draw, so they never lay the
    // tree out again.
    tree.compute_layout(root, {AvailableSpace::definite(1280), AvailableSpace::definite(800)});
  }
};

gpu::Device device() {
  // A function-local static, so one device is requested on first use and shared by every benchmark
  // after that.
  static gpu::Device d = *gpu::Instance{}.request_adapter()->request_device({});
  return d;
}

void full_frames(benchmark::State& state, const BusyTree& t) {
  // range(0) is the scale: 1 gives 1280 x 800, 2 gives 2560 x 1600. The renderer and the surface
  // both use this size.
  const double scale = double(state.range(0));
  const std::uint32_t w = std::uint32_t(1280 * scale), h = std::uint32_t(800 * scale);
  const gpu::Device dev = device();
  const gpu::Queue queue = dev.queue();
  // The renderer's format matches the Bgra8Unorm surface texture created below.
  engine_render::WindowRenderer r(dev, gpu::TextureFormat::Bgra8Unorm, w, h, true);
  r.set_scale(scale);
  // range(1) turns the glyph cache on or off.
  r.set_glyph_cache(state.range(1) != 0);
  gpu::TextureDescriptor d;
  d.size = {w, h, 1};
  d.format = gpu::TextureFormat::Bgra8Unorm;
  d.usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::RenderAttachment;
  const gpu::Texture surface = dev.create_texture(d);
  const gpu::TextureView view = surface.create_view();
  for (auto _ : state) {
    // Passing false asks for a full frame each time, not only the changed area.
    const auto damage = r.prepare(t.tree, t.root, w, h, false, dev, queue);
    gpu::CommandEncoder enc = dev.create_command_encoder();
    r.draw(t.tree, t.root, w, h, damage, dev, queue, enc, surface, view);
    // The scene is submitted every iteration. UseRealTime in the registrations measures wall time,
    // not the CPU time of this thread.
    queue.submit({enc.finish()});
  }
}

void BM_FullFrame(benchmark::State& state) {
  // The static tree is built on the first run and reused by all four argument sets.
  static BusyTree t;
  full_frames(state, t);
}
// Arguments: scale, glyph cache.
BENCHMARK(BM_FullFrame)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same frames with a frosted panel over the middle of the window.
void BM_FullFrameFrosted(benchmark::State& state) {
  static BusyTree t(true);
  full_frames(state, t);
}
BENCHMARK(BM_FullFrameFrosted)->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Snapshot(benchmark::State& state) {
  static BusyTree t;
  // range(0) and range(1) are the snapshot's width and height in pixels.
  const auto w = std::uint32_t(state.range(0)), h = std::uint32_t(state.range(1));
  for (auto _ : state) {
    auto s = engine_render::snapshot::snapshot(t.tree, t.root, w, h, 1.0, 0.0);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Snapshot)
    ->Args({480, 200})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

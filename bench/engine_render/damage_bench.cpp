// Partial redraw against full frames: a 5,000-node window with one fill
// change per frame (prepare + draw, and the area repainted), and scrolling a
// 2,000-row list with and without the scroll blit.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine_core/tree/tree.h"
#include "engine_render/damage.h"
#include "engine_render/window_renderer.h"

namespace {

using engine_core::Color;
using engine_core::NodeId;
namespace node = engine_core::node;
namespace gpu = zav::gpu;
using engine_render::Damage;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;

Style at(float x, float y, float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  s.position = zav::layout::Position::Absolute;
  s.inset.left = Dimension::length(x);
  s.inset.top = Dimension::length(y);
  return s;
}

node::PaintProperties filled(Color c) {
  node::PaintProperties p;
  p.fill = c;
  return p;
}

struct Window {
  engine_core::tree::Tree tree;
  NodeId root;
  std::uint32_t w, h;
  gpu::Device device;
  gpu::Queue queue;
  std::unique_ptr<engine_render::WindowRenderer> renderer;
  gpu::Texture surface;

  Window(std::uint32_t width, std::uint32_t height, bool blit) : w(width), h(height) {
    Style rs;
    rs.size = {Dimension::length(float(w)), Dimension::length(float(h))};
    root = tree.insert(node::ContainerKind{}, filled(Color::from_rgba8(250, 250, 250)), rs);
    gpu::Instance instance({gpu::Feature::All, false});
    gpu::DeviceDescriptor d;
    d.required_features = gpu::Feature::All;
    device = *instance.request_adapter()->request_device(d);
    queue = device.queue();
    renderer = std::make_unique<engine_render::WindowRenderer>(
        device, gpu::TextureFormat::Rgba8Unorm, w, h, true);
    engine_render::damage::Settings s;
    s.blit = blit;
    renderer->set_damage_source(std::make_unique<engine_render::damage::TrackerSource>(s));
    gpu::TextureDescriptor td;
    td.size = {w, h, 1};
    td.format = gpu::TextureFormat::Rgba8Unorm;
    td.usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc |
               gpu::TextureUsage::RenderAttachment;
    surface = device.create_texture(td);
  }
  // One frame; the area the renderer repainted, in pixels.
  double frame(bool partial) {
    tree.compute_layout(root,
                        {AvailableSpace::definite(float(w)), AvailableSpace::definite(float(h))});
    const Damage d = renderer->prepare(tree, root, w, h, partial, device, queue);
    gpu::CommandEncoder enc = device.create_command_encoder();
    renderer->draw(tree, root, w, h, d, device, queue, enc, surface, surface.create_view());
    queue.submit({enc.finish()});
    if (d.kind == Damage::Kind::None) return 0;
    if (d.kind == Damage::Kind::Full) return double(w) * h;
    double a = 0;
    for (const auto& r : d.rects) a += r.area();
    return a;
  }
};

// 5,000 nodes: 2,500 small boxes, each holding one more box.
void BM_OneFillChange(benchmark::State& state) {
  const bool partial = state.range(0) != 0;
  Window win(1280, 800, true);
  std::vector<NodeId> boxes;
  for (int i = 0; i < 2500; ++i) {
    const NodeId b =
        win.tree.insert(node::BoxKind{}, filled(Color::from_rgba8(40 + i % 200, 90, 160)),
                        at(float(i % 50) * 25 + 2, float(i / 50) * 16 + 2, 22, 13));
    win.tree.add_child(win.root, b);
    const NodeId inner =
        win.tree.insert(node::BoxKind{}, filled(Color::from_rgba8(250, 250, 250)), at(4, 4, 8, 5));
    win.tree.add_child(b, inner);
    boxes.push_back(b);
  }
  win.frame(partial);
  win.frame(partial);
  double area = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    win.tree.get_mut(boxes[(i * 7919) % boxes.size()])->paint.fill =
        Color::from_rgba8(int(i % 255), 20, 20);
    ++i;
    area += win.frame(partial);
  }
  state.counters["repainted_px"] = benchmark::Counter(area / double(state.iterations()));
  state.counters["window_px"] = double(win.w) * win.h;
}
BENCHMARK(BM_OneFillChange)->Arg(1)->Arg(0)->ArgName("partial")->Unit(benchmark::kMillisecond);

// Writes over a buffer larger than the core's caches, so the next frame starts
// with its data and code evicted, as frames of a run loop do after the time
// between them (the program's own work, other processes).
void evict_caches() {
  static std::vector<unsigned char> junk(std::size_t(64) << 20);
  for (std::size_t k = 0; k < junk.size(); k += 64)
    junk[k] = static_cast<unsigned char>(junk[k] + 1);
  benchmark::DoNotOptimize(junk.data());
}

// 1,000 cards of 5 nodes (a bordered box with a shadow and a gradient, its label
// and three dots) in a 40-column grid.
std::vector<NodeId> add_cards(Window& win) {
  auto g = engine_core::gradient::Gradient::create(
               engine_core::gradient::GradientKind::linear(90),
               {{Color::from_rgba8(80, 120, 240), 0.0f}, {Color::from_rgba8(240, 90, 140), 1.0f}})
               .value();
  std::vector<NodeId> cards;
  for (int i = 0; i < 1000; ++i) {
    node::PaintProperties p;
    p.corner_radius = 6.0;
    p.stroke_width = 1.0;
    p.stroke_color = Color::from_rgba8(30, 30, 40);
    p.effects.mut().shadows =
        node::Shadows{node::Shadow{Color::from_rgba8(0, 0, 0, 51), 0, 2, 4, 0}};
    p.fill_gradient =
        std::make_unique<engine_core::animation::Animated<engine_core::gradient::Gradient>>(g);
    const NodeId box = win.tree.insert(node::BoxKind{}, std::move(p),
                                       at(float(i % 40) * 32 + 2, float(i / 40) * 32 + 2, 28, 28));
    win.tree.add_child(win.root, box);
    node::TextState label;
    label.text = "item " + std::to_string(i);
    label.font_size = 11;
    const NodeId text =
        win.tree.insert(label, filled(Color::from_rgba8(0, 0, 0)), at(4, 8, 60, 14));
    win.tree.add_child(box, text);
    for (int k = 0; k < 3; ++k) {
      node::PaintProperties d = filled(Color::from_rgba8(255, 255, 255, 200));
      d.corner_radius = 2.0;
      const NodeId dot = win.tree.insert(node::BoxKind{}, std::move(d), at(4.0f + 6 * k, 3, 4, 4));
      win.tree.add_child(box, dot);
    }
    cards.push_back(box);
  }
  return cards;
}

// One card's fill changes per frame. With `cold`, the caches are evicted before
// each frame (outside the timing).
void BM_OneCardChange(benchmark::State& state) {
  const bool partial = state.range(0) != 0;
  const bool cold = state.range(1) != 0;
  Window win(1280, 800, true);
  const std::vector<NodeId> cards = add_cards(win);
  win.frame(partial);
  win.frame(partial);
  double area = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    auto* card = win.tree.get_mut(cards[(i * 37) % cards.size()]);
    card->paint.fill = Color::from_rgba8(int(i % 255), 90, 200);
    card->paint.fill_gradient.reset();
    ++i;
    if (cold) {
      state.PauseTiming();
      evict_caches();
      state.ResumeTiming();
    }
    area += win.frame(partial);
  }
  state.counters["repainted_px"] = benchmark::Counter(area / double(state.iterations()));
}
BENCHMARK(BM_OneCardChange)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->ArgNames({"partial", "cold"})
    ->Unit(benchmark::kMicrosecond);

// The same partial frames, timing only the submission: the raster of the damage
// and the copies into the surface texture (the scene is built outside the timing,
// after the caches are evicted when `cold`, as a run loop's frame starts).
void BM_OneCardSubmit(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  Window win(1280, 800, true);
  const std::vector<NodeId> cards = add_cards(win);
  win.frame(true);
  win.frame(true);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (cold) evict_caches();
    auto* card = win.tree.get_mut(cards[(i * 37) % cards.size()]);
    card->paint.fill = Color::from_rgba8(int(i % 255), 90, 200);
    card->paint.fill_gradient.reset();
    ++i;
    win.tree.compute_layout(
        win.root, {AvailableSpace::definite(float(win.w)), AvailableSpace::definite(float(win.h))});
    const Damage d =
        win.renderer->prepare(win.tree, win.root, win.w, win.h, true, win.device, win.queue);
    gpu::CommandEncoder enc = win.device.create_command_encoder();
    win.renderer->draw(win.tree, win.root, win.w, win.h, d, win.device, win.queue, enc, win.surface,
                       win.surface.create_view());
    gpu::CommandBuffer commands = enc.finish();
    state.ResumeTiming();
    win.queue.submit({std::move(commands)});
  }
}
BENCHMARK(BM_OneCardSubmit)->Arg(0)->Arg(1)->ArgName("cold")->Unit(benchmark::kMicrosecond);

// A 2,000-row list (rows 1 pixel apart at 2 pixels tall) scrolled by 3 pixels a frame;
// each row holds `children` boxes.
void BM_ScrollList(benchmark::State& state) {
  const bool blit = state.range(0) != 0;
  const int children = int(state.range(1));
  Window win(400, 600, blit);
  const NodeId view = win.tree.insert(node::ScrollViewState{},
                                      filled(Color::from_rgba8(255, 255, 255)), at(0, 0, 400, 600));
  win.tree.add_child(win.root, view);
  Style cs;
  cs.size = {Dimension::length(400), Dimension::length(4000)};
  const NodeId content = win.tree.insert(node::ContainerKind{}, {}, cs);
  win.tree.add_child(view, content);
  for (int i = 0; i < 2000; ++i) {
    const NodeId row =
        win.tree.insert(node::BoxKind{}, filled(Color::from_rgba8(i % 256, 120, 255 - i % 256)),
                        at(0, float(i * 2), 380, 2));
    win.tree.add_child(content, row);
    // Rows with children: the walk looks into rows outside the view for a child reaching in.
    for (int k = 0; k < children; ++k) {
      const NodeId dot = win.tree.insert(node::BoxKind{}, filled(Color::from_rgba8(0, 0, 0)),
                                         at(float(10 + k * 20), 0, 10, 2));
      win.tree.add_child(row, dot);
    }
  }
  win.frame(true);
  double offset = 0, area = 0;
  for (auto _ : state) {
    offset += 3;
    if (offset > 3000) offset = 0;
    win.tree.get_mut(view)->kind.scroll_view()->offset = offset;
    area += win.frame(true);
  }
  state.counters["repainted_px"] = benchmark::Counter(area / double(state.iterations()));
}
BENCHMARK(BM_ScrollList)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({0, 3})
    ->ArgNames({"blit", "children"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

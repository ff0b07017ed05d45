// A window stand-in for damage tests: a window renderer with partial redraw
// drawing into a surface texture, frame by frame, and the surface pixels in
// the snapshot's straight-alpha form for comparison with a full render.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_render/damage.h"
#include "engine_render/snapshot.h"
#include "engine_render/window_renderer.h"
#include "render_test_util.h"

namespace engine_render::testing {

namespace gpu = zav::gpu;
namespace node = engine_core::node;

inline gpu::Device damage_test_device() {
  gpu::Instance instance({gpu::Feature::All, false});
  auto adapter = instance.request_adapter();
  EXPECT_TRUE(adapter);
  gpu::DeviceDescriptor d;
  d.required_features = gpu::Feature::All;
  return *adapter->request_device(d);
}

inline node::PaintProperties fill_of(engine_core::Color c) {
  node::PaintProperties p;
  p.fill = c;
  return p;
}

// Verify-mode failures land here instead of stopping the test program.
inline std::vector<std::string>& verify_failures() {
  static std::vector<std::string> v;
  return v;
}
inline void note_verify_failure(const std::string& m) { verify_failures().push_back(m); }

struct PartialWindow {
  gpu::Device device = damage_test_device();
  gpu::Queue queue = device.queue();
  SceneTree& t;
  std::uint32_t w, h;
  WindowRenderer r;
  gpu::Texture surface;

  double scale;

  PartialWindow(SceneTree& tree, damage::Settings settings = {}, double device_scale = 1.0)
      : t(tree),
        w(std::uint32_t(tree.w * device_scale)),
        h(std::uint32_t(tree.h * device_scale)),
        r(device, gpu::TextureFormat::Rgba8Unorm, w, h, true),
        scale(device_scale) {
    auto source = std::make_unique<damage::TrackerSource>(settings);
    source->tracker().on_verify_failure = &note_verify_failure;
    if (auto* shadow = source->tracker().shadow()) shadow->on_verify_failure = &note_verify_failure;
    r.set_damage_source(std::move(source));
    r.set_scale(scale);
    gpu::TextureDescriptor d;
    d.label = "surface";
    d.size = {w, h, 1};
    d.format = gpu::TextureFormat::Rgba8Unorm;
    d.usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc |
              gpu::TextureUsage::RenderAttachment;
    surface = device.create_texture(d);
  }

  damage::DamageTracker& tracker() {
    return static_cast<damage::TrackerSource*>(r.damage_source())->tracker();
  }

  // Lays out, prepares with partial redraw on and draws; the frame's damage.
  Damage frame() {
    t.lay_out();
    Damage d = r.prepare(t.tree, t.root, w, h, true, device, queue);
    last_shift = r.pending_shift;
    gpu::CommandEncoder enc = device.create_command_encoder();
    r.draw(t.tree, t.root, w, h, d, device, queue, enc, surface, surface.create_view());
    queue.submit({enc.finish()});
    return d;
  }

  std::vector<std::uint8_t> pixels() const {
    std::vector<std::uint8_t> px(surface.pixels().begin(), surface.pixels().end());
    snapshot::unpremultiply(px);
    return px;
  }

  // The largest channel difference against a full render of the same tree,
  // with the first pixel that differs by more than `tolerance`.
  ::testing::AssertionResult matches_full_render(int tolerance, const std::string& name) {
    const auto full = t.shot(scale);
    const auto mine = pixels();
    if (full.rgba.size() != mine.size()) return ::testing::AssertionFailure() << "size differs";
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (std::abs(int(mine[i]) - int(full.rgba[i])) > tolerance) {
        const std::size_t p = i / 4;
        write_png(failure_dir() / (name + ".partial.png"), mine, w, h);
        write_png(failure_dir() / (name + ".full.png"), full.rgba, w, h);
        return ::testing::AssertionFailure()
               << name << ": pixel (" << p % w << ", " << p / w << ") channel " << i % 4 << " is "
               << int(mine[i]) << " after partial frames, " << int(full.rgba[i])
               << " in a full render";
      }
    }
    return ::testing::AssertionSuccess();
  }

  std::optional<ScrollShift> last_shift;
};

}  // namespace engine_render::testing

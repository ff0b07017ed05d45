// The window renderer's frame calls, the persistent target and its scroll
// blit, the damage overlay, presentation choices and snapshots.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_render/present.h"
#include "engine_render/snapshot.h"
#include "engine_render/window_renderer.h"
#include "render_test_util.h"

namespace engine_render {
namespace {

using namespace testing;
using engine_core::Color;
namespace gpu = zav::gpu;
namespace node = engine_core::node;

gpu::Device make_device(gpu::Features features = gpu::Feature::All) {
  gpu::Instance instance({features, false});
  auto adapter = instance.request_adapter();
  EXPECT_TRUE(adapter);
  gpu::DeviceDescriptor d;
  d.required_features = features;
  return *adapter->request_device(d);
}

gpu::Texture surface(const gpu::Device& device, std::uint32_t w, std::uint32_t h) {
  gpu::TextureDescriptor d;
  d.label = "surface";
  d.size = {w, h, 1};
  d.format = gpu::TextureFormat::Bgra8Unorm;
  d.usage =
      gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc | gpu::TextureUsage::RenderAttachment;
  return device.create_texture(d);
}

node::PaintProperties filled(Color c) {
  node::PaintProperties p;
  p.fill = c;
  return p;
}

Rgba at_px(const gpu::Texture& t, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = t.pixels().data() + (std::size_t(y) * t.width() + x) * 4;
  if (t.bgra_memory()) return {p[2], p[1], p[0], p[3]};
  return {p[0], p[1], p[2], p[3]};
}

// A texture's pixels as R, G, B, A bytes, whichever order its memory holds them in.
std::vector<std::uint8_t> rgba_of(const gpu::Texture& t) {
  std::vector<std::uint8_t> px(t.pixels().begin(), t.pixels().end());
  if (t.bgra_memory())
    for (std::size_t i = 0; i < px.size(); i += 4) std::swap(px[i], px[i + 2]);
  return px;
}

// A surface texture over `memory` (w x h, B, G, R, A bytes), as a window lends it.
gpu::Texture lent_texture(const gpu::Device& device, std::uint32_t w, std::uint32_t h,
                          std::vector<std::uint8_t>& memory) {
  memory.assign(std::size_t(w) * h * 4, 0);
  gpu::SurfaceTarget target;
  target.sink = [](const gpu::PresentFrame&) {};
  target.lender = [&memory, w, h] { return gpu::LentPixels{memory.data(), w, h, true, &memory}; };
  const gpu::Surface s =
      gpu::Instance({gpu::Feature::All, false}).create_surface(std::move(target));
  gpu::SurfaceConfiguration cfg;
  cfg.usage =
      gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc;
  cfg.width = w;
  cfg.height = h;
  s.configure(device, cfg);
  return s.get_current_texture().texture;
}

struct Frame {
  gpu::Device device = make_device();
  gpu::Queue queue = device.queue();
  void draw(WindowRenderer& r, SceneTree& t, const Damage& d, const gpu::Texture& target) {
    t.lay_out();
    gpu::CommandEncoder enc = device.create_command_encoder();
    r.draw(t.tree, t.root, std::uint32_t(t.w), std::uint32_t(t.h), d, device, queue, enc, target,
           target.create_view());
    queue.submit({enc.finish()});
  }
};

TEST(WindowRendererTest, NoneFramesStillCopyTheTargetAndKeepAnEmptyProfile) {
  Frame f;
  SceneTree t(40, 30);
  t.add(node::BoxKind{}, filled(Color::from_rgba8(255, 0, 0)), at(0, 0, 40, 30));
  WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 40, 30, true);
  r.set_profiling(true);
  const gpu::Texture s1 = surface(f.device, 40, 30);
  f.draw(r, t, Damage::full(), s1);
  ASSERT_TRUE(r.profile());
  EXPECT_EQ(r.profile()->reached, 2u);
  const gpu::Texture s2 = surface(f.device, 40, 30);
  f.draw(r, t, Damage::none(), s2);
  EXPECT_EQ(at_px(s2, 20, 15), (Rgba{255, 0, 0, 255}));
  ASSERT_TRUE(r.profile());
  EXPECT_EQ(r.profile()->reached, 0u);
  r.set_profiling(false);
  EXPECT_FALSE(r.profile());
}

TEST(WindowRendererTest, CachesLoseRemovedNodesAtTheNextPrepare) {
  Frame f;
  SceneTree t(60, 40);
  auto rounded = [] {
    auto p = filled(Color::from_rgba8(255, 0, 0));
    p.corner_radius = 4.0;
    p.stroke_width = 2.0;
    p.stroke_color = Color::from_rgba8(0, 0, 0);
    return p;
  };
  const NodeId a = t.add(node::BoxKind{}, rounded(), at(0, 0, 20, 20));
  t.add(node::BoxKind{}, rounded(), at(30, 0, 20, 20));
  WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 60, 40, true);
  const gpu::Texture s = surface(f.device, 60, 40);
  auto frame = [&] {
    t.lay_out();
    f.draw(r, t, r.prepare(t.tree, t.root, 60, 40, true, f.device, f.queue), s);
  };
  frame();
  frame();  // nothing left the tree: the entries stay
  EXPECT_EQ(r.geometry().fill_entries(), 2u);
  EXPECT_EQ(r.geometry().border_entries(), 2u);
  t.tree.remove(a);
  frame();
  EXPECT_EQ(r.geometry().fill_entries(), 1u);
  EXPECT_EQ(r.geometry().border_entries(), 1u);
}

TEST(WindowRendererTest, WithoutCopyTargetEveryFrameIsFullAndResizeDoesNothing) {
  Frame f;
  SceneTree t(20, 20);
  t.lay_out();
  WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 20, 20, false);
  EXPECT_EQ(r.persistent_target(), nullptr);
  for (bool partial : {true, false}) {
    EXPECT_EQ(r.prepare(t.tree, t.root, 20, 20, partial, f.device, f.queue).kind,
              Damage::Kind::Full);
  }
  r.resize(f.device, 100, 100);
  EXPECT_EQ(r.persistent_target(), nullptr);
  // The frame renders straight into the surface.
  t.add(node::BoxKind{}, filled(Color::from_rgba8(0, 0, 255)), at(0, 0, 20, 20));
  const gpu::Texture s = surface(f.device, 20, 20);
  f.draw(r, t, Damage::full(), s);
  EXPECT_EQ(at_px(s, 5, 5), (Rgba{0, 0, 255, 255}));
}

TEST(WindowRendererTest, SettersDropRecordsOnlyOnRealChanges) {
  Frame f;
  WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 10, 10, true);
  const auto drops = r.record_drops();
  r.set_scale(1.0);
  EXPECT_EQ(r.record_drops(), drops);
  r.set_scale(2.0);
  EXPECT_EQ(r.record_drops(), drops + 1);
  r.set_glyph_cache(true);
  r.set_glyph_cache(true);
  EXPECT_EQ(r.record_drops(), drops + 2);
  EXPECT_TRUE(r.text().glyph_cache());
  r.resize(f.device, 10, 10);
  EXPECT_EQ(r.record_drops(), drops + 2);
  r.resize(f.device, 0, 20);
  EXPECT_EQ(r.record_drops(), drops + 3);
  EXPECT_EQ(r.persistent_target()->width(), 1u);
  EXPECT_EQ(r.persistent_target()->height(), 20u);
}

// Surface textures keep their pixels between frames, and a window may draw into
// more than one (a configure makes a new one; here a second texture also takes
// some frames): after every frame (partial, with or without the damage overlay,
// after a configure) the texture drawn into must equal the persistent target
// everywhere, not only where the frame itself changed.
// A surface whose textures can be copied from, and one whose textures cannot (frames are
// then drawn through the target only).
// Copy source usage, and memory lent by the surface's sink (B, G, R, A bytes, as a window's
// own buffer holds them; a new buffer after the surface is configured anew).
class ReusedSurfaceTextures : public ::testing::TestWithParam<std::tuple<bool, bool>> {};

TEST_P(ReusedSurfaceTextures, CatchUpWithTheTarget) {
  const auto [copy_src, lend] = GetParam();
  Frame f;
  SceneTree t(120, 40);
  std::vector<NodeId> boxes;
  for (int i = 0; i < 6; ++i)
    boxes.push_back(
        t.add(node::BoxKind{}, filled(Color::from_rgba8(200, 200, 200)), at(i * 20, 0, 16, 40)));
  WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 120, 40, true);
  gpu::Instance instance({gpu::Feature::All, false});
  int presented = 0;
  gpu::SurfaceTarget target;
  target.sink = [&](const gpu::PresentFrame& p) {
    ++presented;
    EXPECT_EQ(p.in_place, lend);
  };
  std::vector<std::vector<std::uint8_t>> buffers(2, std::vector<std::uint8_t>(120 * 40 * 4, 9));
  std::size_t buffer = 0;
  if (lend) {
    target.lender = [&] {
      return gpu::LentPixels{buffers[buffer].data(), 120, 40, true, &buffers[buffer]};
    };
  }
  const gpu::Surface s = instance.create_surface(std::move(target));
  gpu::SurfaceConfiguration cfg;
  cfg.usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopyDst;
  if (copy_src) cfg.usage |= gpu::TextureUsage::CopySrc;
  cfg.width = 120;
  cfg.height = 40;
  s.configure(f.device, cfg);

  const gpu::Texture side = surface(f.device, 120, 40);
  std::vector<gpu::Texture> seen;
  auto frame = [&](int step, bool overlay) {
    t.lay_out();
    const Damage d = r.prepare(t.tree, t.root, 120, 40, true, f.device, f.queue);
    const bool on_side = step % 3 == 2;
    const gpu::Texture tex = on_side ? side : s.get_current_texture().texture;
    if (std::find(seen.begin(), seen.end(), tex) == seen.end()) seen.push_back(tex);
    if (!on_side && lend) EXPECT_EQ(tex.pixels().data(), buffers[buffer].data());
    f.draw(r, t, d, tex);
    // Every texture shows the whole frame, as drawn in full (opaque boxes: premultiplied
    // and straight pixels agree).
    const auto want = t.shot().rgba;
    const auto got = rgba_of(tex);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin(), got.end()))
        << "step " << step << ": the surface texture differs from the frame drawn in full";
    if (on_side) {
      auto target = r.persistent_target()->texture().pixels();
      EXPECT_TRUE(std::equal(want.begin(), want.end(), target.begin(), target.end()))
          << "step " << step << ": a frame drawn through the target leaves it up to date";
    }
    if (overlay) r.draw_damage_overlay(d, 120, 40, f.device, f.queue, tex.create_view());
    if (!on_side) s.present();
    return d.kind;
  };
  EXPECT_EQ(frame(0, false), Damage::Kind::Full);
  for (int step = 1; step <= 12; ++step) {
    if (step == 8) {
      s.configure(f.device, cfg);  // new textures, nothing in them yet
      buffer = 1;
    }
    const std::uint8_t v = std::uint8_t(step * 19);
    t.tree.get_mut(boxes[std::size_t(step * 5) % boxes.size()])->paint.fill =
        Color::from_rgba8(v, 255 - v, 0);
    EXPECT_EQ(frame(step, step == 3 || step == 4), Damage::Kind::Rects) << "step " << step;
  }
  EXPECT_EQ(presented, 9);
  EXPECT_EQ(seen.size(), 3u)
      << "the surface's texture, the side one, the surface's new one after the configure";
}

INSTANTIATE_TEST_SUITE_P(WindowRendererTest, ReusedSurfaceTextures,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()));

class TexturesHoldingTheFrame : public ::testing::TestWithParam<bool> {};

TEST_P(TexturesHoldingTheFrame, AreDrawnIntoAndTheTargetCatchesUp) {
  // A surface texture that holds the last frame is drawn into straight away (scroll blit
  // included); the target lags, and catches up before anything else is drawn from it or
  // over the texture: another texture, a damage overlay. Each frame, each texture shown
  // equals the frame drawn in full. With the parameter, the texture is memory a window
  // lent, its bytes in B, G, R, A order.
  Frame f;
  std::vector<std::uint8_t> memory;
  SceneTree t(60, 60);
  std::vector<NodeId> boxes;
  for (int i = 0; i < 6; ++i)
    boxes.push_back(t.add(node::BoxKind{}, filled(Color::from_rgba8(std::uint8_t(40 * i), 90, 200)),
                          at(0, float(10 * i), 60, 10)));
  WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 60, 60, true);
  const gpu::Texture s =
      GetParam() ? lent_texture(f.device, 60, 60, memory) : surface(f.device, 60, 60);
  const gpu::Texture side = surface(f.device, 60, 60);
  ASSERT_EQ(s.bgra_memory(), GetParam());
  const Rgba background{0, 0, 0, 0};
  auto row = [&](int i) {
    return i < 0 || i > 5 ? background : Rgba{std::uint8_t(40 * i), 90, 200, 255};
  };
  // The boxes scroll up by `scrolled` rows of 10 pixels; the uncovered strip is painted.
  int scrolled = 0;
  auto scroll = [&](const gpu::Texture& into) {
    ++scrolled;
    for (int i = 0; i < 6; ++i)
      t.tree.set_layout_style(boxes[std::size_t(i)], at(0, float(10 * (i - scrolled)), 60, 10));
    r.pending_shift = ScrollShift{Rect{0, 0, 60, 60}, 0, -10};
    f.draw(r, t, Damage::of({Rect{0, 50, 60, 60}}), into);
  };
  // Every row across the whole width: the moved region starts at the texture's left edge.
  auto shows = [&](const gpu::Texture& tex, const char* what) {
    for (std::uint32_t x : {0u, 30u, 59u}) {
      for (int y = 5; y < 60; y += 10)
        EXPECT_EQ(at_px(tex, x, std::uint32_t(y)), row(y / 10 + scrolled))
            << what << ", row at " << y << ", column " << x << " after " << scrolled << " scrolls";
    }
  };
  f.draw(r, t, Damage::full(), s);
  shows(s, "first frame");
  const auto before = std::vector<std::uint8_t>(r.persistent_target()->texture().pixels().begin(),
                                                r.persistent_target()->texture().pixels().end());
  scroll(s);
  scroll(s);
  shows(s, "drawn straight into the surface texture");
  EXPECT_TRUE(
      std::equal(before.begin(), before.end(), r.persistent_target()->texture().pixels().begin()))
      << "the target is left as it was: the frames cost no copy";
  // A frame into another texture: the target catches up first, then the texture gets it all.
  scroll(side);
  shows(side, "another texture");
  // Back to the first texture: it lacks the last frame, which is copied into it.
  f.draw(r, t, Damage::none(), s);
  shows(s, "the first texture again");
  // Straight frames again, then an overlay over the texture: the next frame shows no trace.
  scroll(s);
  const Damage d = Damage::of({Rect{0, 50, 60, 60}});
  r.draw_damage_overlay(d, 60, 60, f.device, f.queue, s.create_view());
  EXPECT_NE(at_px(s, 30, 55), row(5 + scrolled)) << "the overlay shows";
  f.draw(r, t, Damage::of({Rect{0, 0, 1, 1}}), s);
  shows(s, "after the overlay");
  f.draw(r, t, Damage::none(), side);
  shows(side, "the other texture after the overlay");
}

INSTANTIATE_TEST_SUITE_P(WindowRendererTest, TexturesHoldingTheFrame, ::testing::Bool());

TEST(WindowRendererTest, LosingTheTextureDrawnIntoMakesTheNextFrameFull) {
  // Frames drawn straight into a surface texture are not in the target yet: when that
  // texture goes (the surface was configured anew), the next frame is drawn in full.
  Frame f;
  SceneTree t(100, 100);
  const NodeId a = t.add(node::BoxKind{}, filled(Color::from_rgba8(255, 0, 0)), at(0, 0, 20, 10));
  const NodeId b = t.add(node::BoxKind{}, filled(Color::from_rgba8(255, 0, 0)), at(50, 50, 20, 10));
  WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 100, 100, true);
  auto frame = [&](const gpu::Texture& into) {
    t.lay_out();
    const Damage d = r.prepare(t.tree, t.root, 100, 100, true, f.device, f.queue);
    f.draw(r, t, d, into);
    return d.kind;
  };
  const gpu::Texture kept = surface(f.device, 100, 100);
  {
    const gpu::Texture gone = surface(f.device, 100, 100);
    EXPECT_EQ(frame(gone), Damage::Kind::Full);
    t.tree.get_mut(a)->paint.fill = Color::from_rgba8(0, 255, 0);
    EXPECT_EQ(frame(gone), Damage::Kind::Rects);  // straight into it
    EXPECT_EQ(at_px(gone, 10, 5), (Rgba{0, 255, 0, 255}));
  }
  t.tree.get_mut(b)->paint.fill = Color::from_rgba8(0, 0, 255);
  EXPECT_EQ(frame(kept), Damage::Kind::Full);
  EXPECT_EQ(at_px(kept, 10, 5), (Rgba{0, 255, 0, 255})) << "the lost frame's change shows";
  EXPECT_EQ(at_px(kept, 60, 55), (Rgba{0, 0, 255, 255}));
  t.tree.get_mut(b)->paint.fill = Color::from_rgba8(9, 9, 9);
  EXPECT_EQ(frame(kept), Damage::Kind::Rects);
}

TEST(PersistentTargetTest, ShiftMovesTheStillVisiblePixelsInPlace) {
  // Each pixel holds its own coordinates; after a shift by (dx, dy) of the
  // region (100, 100)..(700, 500), a pixel there shows where it came from.
  struct Case {
    std::int64_t dx, dy;
  };
  for (const Case c : {Case{0, -40}, Case{0, 40}, Case{-7, 0}, Case{7, 0}, Case{5, -3}}) {
    Frame f;
    PersistentTarget p(f.device, gpu::TextureFormat::Rgba8Unorm, 800, 600);
    auto px = p.texture().pixels();
    auto put = [&](std::uint32_t x, std::uint32_t y) {
      std::uint8_t* q = &px[(std::size_t(y) * 800 + x) * 4];
      q[0] = std::uint8_t(x % 256);
      q[1] = std::uint8_t(x / 256);
      q[2] = std::uint8_t(y % 256);
      q[3] = std::uint8_t(y / 256);
    };
    auto from = [&](std::int64_t x, std::int64_t y) {
      const std::uint8_t* q = &px[(std::size_t(y) * 800 + std::size_t(x)) * 4];
      return std::pair<int, int>{q[0] + 256 * q[1], q[2] + 256 * q[3]};
    };
    for (std::uint32_t y = 0; y < 600; ++y)
      for (std::uint32_t x = 0; x < 800; ++x) put(x, y);
    gpu::CommandEncoder enc = f.device.create_command_encoder();
    p.shift_region(enc, 100, 100, 700, 500, c.dx, c.dy);
    f.queue.submit({enc.finish()});
    for (std::int64_t y = 90; y < 510; ++y) {
      for (std::int64_t x = 90; x < 710; ++x) {
        const bool inside = x >= 100 && x < 700 && y >= 100 && y < 500;
        const bool source_inside =
            x - c.dx >= 100 && x - c.dx < 700 && y - c.dy >= 100 && y - c.dy < 500;
        // Outside the region, and in the strip the shift uncovers, the old pixels stay.
        const auto want = inside && source_inside
                              ? std::pair<int, int>{int(x - c.dx), int(y - c.dy)}
                              : std::pair<int, int>{int(x), int(y)};
        ASSERT_EQ(from(x, y), want) << c.dx << "," << c.dy << " at " << x << "," << y;
      }
    }
  }
  // A shift that moves everything out copies nothing.
  Frame f;
  PersistentTarget q(f.device, gpu::TextureFormat::Rgba8Unorm, 10, 10);
  std::fill(q.texture().pixels().begin(), q.texture().pixels().end(), std::uint8_t(9));
  gpu::CommandEncoder e2 = f.device.create_command_encoder();
  q.shift_region(e2, 0, 0, 10, 10, 0, 20);
  f.queue.submit({e2.finish()});
  for (std::uint8_t v : q.texture().pixels()) ASSERT_EQ(v, 9);
}

TEST(DamageOverlay, LooksOfFullRectsAndNone) {
  Frame f;
  WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 100, 80, true);
  auto white = [&] {
    gpu::Texture s = surface(f.device, 100, 80);
    std::fill(s.pixels().begin(), s.pixels().end(), std::uint8_t(255));
    return s;
  };
  const gpu::Texture none = white();
  r.draw_damage_overlay(Damage::none(), 100, 80, f.device, f.queue, none.create_view());
  EXPECT_EQ(at_px(none, 1, 40), (Rgba{255, 255, 255, 255}));

  const gpu::Texture full = white();
  r.draw_damage_overlay(Damage::full(), 100, 80, f.device, f.queue, full.create_view());
  // Orange at 192/255 over white, on the 4-pixel frame inset by 2 (x 0..4).
  EXPECT_TRUE(near(at_px(full, 1, 40), {255, 171, 63, 255}, 3));
  EXPECT_EQ(at_px(full, 50, 40), (Rgba{255, 255, 255, 255}));
  struct P {
    std::uint32_t x, y;
  };
  // The frame is as deep on every side, and no deeper.
  for (P p : {P{0, 40}, P{3, 40}, P{99, 40}, P{96, 40}, P{50, 0}, P{50, 3}, P{50, 79}, P{50, 76}})
    EXPECT_EQ(at_px(full, p.x, p.y), at_px(full, 1, 40)) << "frame at " << p.x << ", " << p.y;
  for (P p : {P{4, 40}, P{95, 40}, P{50, 4}, P{50, 75}})
    EXPECT_EQ(at_px(full, p.x, p.y), (Rgba{255, 255, 255, 255})) << p.x << ", " << p.y;

  const gpu::Texture rects = white();
  r.draw_damage_overlay(Damage::of({Rect{10, 10, 30, 30}, Rect{50, 40, 90, 70}}), 100, 80, f.device,
                        f.queue, rects.create_view());
  // Inside: magenta at 64/255 over white; on the outline (x 10..12): 192/255 over that.
  EXPECT_TRUE(near(at_px(rects, 20, 20), {255, 191, 241, 255}, 3));
  EXPECT_TRUE(near(at_px(rects, 70, 55), {255, 191, 241, 255}, 3));
  EXPECT_TRUE(near(at_px(rects, 11, 20), {255, 48, 212, 255}, 4));
  EXPECT_EQ(at_px(rects, 40, 5), (Rgba{255, 255, 255, 255}));
  // The outline lies two pixels deep inside every edge of the rectangle (10, 10)-(30, 30).
  for (P p : {P{10, 20}, P{29, 20}, P{28, 20}, P{20, 10}, P{20, 11}, P{20, 29}, P{20, 28}})
    EXPECT_EQ(at_px(rects, p.x, p.y), at_px(rects, 11, 20)) << "outline at " << p.x << ", " << p.y;
  for (P p : {P{12, 20}, P{27, 20}, P{20, 12}, P{20, 27}})
    EXPECT_EQ(at_px(rects, p.x, p.y), at_px(rects, 20, 20)) << "tint at " << p.x << ", " << p.y;
  for (P p : {P{9, 20}, P{30, 20}, P{20, 9}, P{20, 30}})
    EXPECT_EQ(at_px(rects, p.x, p.y), (Rgba{255, 255, 255, 255})) << p.x << ", " << p.y;

  // Over memory in B, G, R, A order, the same overlay in that order.
  std::vector<std::uint8_t> memory;
  const gpu::Texture lent = lent_texture(f.device, 100, 80, memory);
  std::fill(memory.begin(), memory.end(), std::uint8_t(255));
  r.draw_damage_overlay(Damage::of({Rect{10, 10, 30, 30}, Rect{50, 40, 90, 70}}), 100, 80, f.device,
                        f.queue, lent.create_view());
  EXPECT_EQ(rgba_of(lent), rgba_of(rects));
}

TEST(Present, FormatAlphaAndModeChoices) {
  using F = gpu::TextureFormat;
  const F srgb_only[] = {F::Bgra8UnormSrgb, F::Rgba8UnormSrgb};
  EXPECT_FALSE(present::linear_surface_format(srgb_only));
  const F both[] = {F::Rgba8UnormSrgb, F::Rgba8Unorm, F::Bgra8Unorm};
  EXPECT_EQ(present::linear_surface_format(both), F::Bgra8Unorm);
  const F rgba[] = {F::Rgba8UnormSrgb, F::Rgba8Unorm};
  EXPECT_EQ(present::linear_surface_format(rgba), F::Rgba8Unorm);

  using A = gpu::CompositeAlphaMode;
  const A opaque[] = {A::Opaque};
  EXPECT_FALSE(present::transparent_alpha_mode(opaque));
  const A inherit[] = {A::Opaque, A::Inherit};
  EXPECT_EQ(present::transparent_alpha_mode(inherit), A::Inherit);
  const A pre[] = {A::Inherit, A::PreMultiplied};
  EXPECT_EQ(present::transparent_alpha_mode(pre), A::PreMultiplied);

  using M = gpu::PresentMode;
  const M fifo[] = {M::Fifo};
  const M mailbox[] = {M::Fifo, M::Mailbox};
  const PresentChoice low = *PresentChoice::parse("low_latency");
  EXPECT_EQ(low.mode(fifo), M::AutoVsync);
  EXPECT_EQ(low.mode(mailbox), M::Mailbox);
  EXPECT_EQ(PresentChoice{}.mode(mailbox), M::AutoVsync);
  EXPECT_EQ(PresentChoice{}.name(), "vsync");
  EXPECT_FALSE(PresentChoice::parse("fast"));
}

TEST(Snapshot, SizeLimits) {
  Frame f;
  SceneTree t(10, 10);
  t.lay_out();
  const std::string limit = "(1 to 8192 on each side)";
  struct Case {
    std::uint32_t w, h;
    bool ok;
  };
  for (const Case& c : {Case{1, 1, true}, Case{0, 10, false}, Case{10, 0, false},
                        Case{8193, 1, false}, Case{70000, 1, false}}) {
    auto r = snapshot::snapshot_with(f.device, f.queue, t.tree, t.root, c.w, c.h, false, 1.0, 0.0);
    EXPECT_EQ(std::holds_alternative<snapshot::Snapshot>(r), c.ok) << c.w << "x" << c.h;
    if (!c.ok) {
      EXPECT_EQ(std::get<std::string>(r),
                "a snapshot of " + std::to_string(c.w) + " x " + std::to_string(c.h) +
                    " pixels is outside what this GPU can render " + limit);
    }
  }
}

TEST(Snapshot, UnpremultiplyRule) {
  std::vector<std::uint8_t> px{64,  32, 0,  128,   // alpha 128
                               10,  20, 30, 0,     // alpha 0 kept
                               1,   2,  3,  255,   // alpha 255 kept
                               200, 3,  1,  100};  // clamped to 255
  snapshot::unpremultiply(px);
  EXPECT_EQ(px, (std::vector<std::uint8_t>{128, 64, 0, 128, 10, 20, 30, 0, 1, 2, 3, 255, 255, 8, 3,
                                           100}));
}

TEST(Snapshot, RowPaddingAndStraightAlpha) {
  // 65 pixels wide needs padded read-back rows; the last column must survive.
  SceneTree t(65, 3);
  t.add(node::BoxKind{}, filled(Color::from_rgba8(0, 255, 0, 128)), at(64, 0, 1, 3));
  t.add(node::BoxKind{}, filled(Color::from_rgba8(255, 0, 0)), at(0, 1, 64, 1));
  const auto s = t.shot();
  ASSERT_EQ(s.rgba.size(), 65u * 3 * 4);
  EXPECT_TRUE(near(pixel(s, 64, 0), {0, 255, 0, 128}, 1));
  EXPECT_EQ(pixel(s, 10, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(s, 10, 2), (Rgba{0, 0, 0, 0}));
}

TEST(Snapshot, DeviceFailureIsNotRemembered) {
  const gpu::Instance none({gpu::Feature::All, true});
  auto r = snapshot::snapshot_device_from(none);
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "no GPU adapter available to render a snapshot");
  auto ok = snapshot::snapshot_device();
  ASSERT_EQ(ok.index(), 0u);
  EXPECT_EQ(std::get<0>(ok).first.label(), "engine-py snapshot device");
  EXPECT_EQ(std::get<0>(snapshot::snapshot_device()).first.d_, std::get<0>(ok).first.d_)
      << "made once";
}

// The window path (persistent target, copy to a BGRA surface) and the
// snapshot path give the same pixels; a partial frame over the damage gives
// the same pixels as a full one.
TEST(WindowRendererTest, WindowPathMatchesSnapshotAndPartialMatchesFull) {
  Frame f;
  SceneTree t(120, 90);
  node::PaintProperties p = filled(Color::from_rgba8(30, 140, 220));
  p.corner_radius = 12.0;
  p.stroke_width = 3.0;
  p.stroke_color = Color::from_rgba8(10, 10, 10);
  p.effects.mut().shadows =
      node::Shadows{node::Shadow{Color::from_rgba8(0, 0, 0, 120), 4, 4, 6, 0}};
  const NodeId box = t.add(node::BoxKind{}, std::move(p), at(15, 15, 60, 40));
  node::TextState label;
  label.text = "Label";
  t.add(label, filled(Color::from_rgba8(255, 255, 255)), at(8, 8, 50, 20), box);
  const auto snap = t.shot(2.0);

  WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 240, 180, true);
  r.set_scale(2.0);
  const gpu::Texture s = surface(f.device, 240, 180);
  t.lay_out();
  gpu::CommandEncoder enc = f.device.create_command_encoder();
  r.draw(t.tree, t.root, 240, 180, r.prepare(t.tree, t.root, 240, 180, true, f.device, f.queue),
         f.device, f.queue, enc, s, s.create_view());
  f.queue.submit({enc.finish()});
  std::vector<std::uint8_t> window(s.pixels().begin(), s.pixels().end());
  snapshot::unpremultiply(window);
  EXPECT_EQ(window, snap.rgba);

  // Change the box colour and redraw only a damage rectangle over it.
  t.tree.get_mut(box)->paint.fill = Color::from_rgba8(200, 40, 40);
  const Rect damage{20, 20, 100, 70};
  f.draw(r, t, Damage::of({damage}), s);
  std::vector<std::uint8_t> partial(s.pixels().begin(), s.pixels().end());
  snapshot::unpremultiply(partial);
  const auto full = t.shot(2.0);
  for (std::uint32_t y = 20; y < 70; ++y)
    for (std::uint32_t x = 20; x < 100; ++x)
      for (int c = 0; c < 4; ++c) {
        const std::size_t i = (std::size_t(y) * 240 + x) * 4 + c;
        ASSERT_EQ(partial[i], full.rgba[i]) << x << "," << y;
      }
  EXPECT_EQ(std::vector<std::uint8_t>(partial.begin(), partial.begin() + 4 * 240 * 10),
            std::vector<std::uint8_t>(window.begin(), window.begin() + 4 * 240 * 10))
      << "outside the damage the previous frame stays";
}

TEST(WindowRendererTest, PartialFramesDrawTheTextOfEveryDamageRect) {
  // A long text in a node of each text kind changes colour; a partial frame redraws three
  // rectangles far apart (top, bottom, a narrow one in the middle). Inside each, the
  // pixels are those of the frame drawn in full (tolerance 0); outside, the old ones stay.
  std::string text;
  for (int i = 0; i < 16; ++i) text += "line " + std::to_string(i) + " of the text WWWW\n";
  const std::vector<Rect> rects{{0, 0, 200, 22}, {0, 280, 200, 320}, {120, 150, 160, 166}};
  const Color before = Color::from_rgba8(250, 250, 250), after = Color::from_rgba8(250, 40, 40);
  for (const bool field : {false, true}) {
    Frame f;
    SceneTree t(200, 320);
    NodeId id;
    if (field) {
      node::TextFieldState s;
      s.text = text;
      s.multiline = true;
      s.text_fill = before;
      id = t.add(std::move(s), filled(Color::from_rgba8(0, 0, 0)), at(0, 0, 200, 320));
    } else {
      node::TextState s;
      s.text = text;
      id = t.add(std::move(s), filled(before), at(0, 0, 200, 320));
    }
    WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 200, 320, true);
    const gpu::Texture s = surface(f.device, 200, 320);
    t.lay_out();
    f.draw(r, t, r.prepare(t.tree, t.root, 200, 320, true, f.device, f.queue), s);
    const std::vector<std::uint8_t> old(s.pixels().begin(), s.pixels().end());
    if (field)
      t.tree.get_mut(id)->kind.text_input()->text_fill = after;
    else
      t.tree.get_mut(id)->paint.fill = after;
    f.draw(r, t, Damage::of(rects), s);
    std::vector<std::uint8_t> partial(s.pixels().begin(), s.pixels().end());
    snapshot::unpremultiply(partial);
    const auto full = t.shot();
    std::vector<std::size_t> changed(rects.size());
    for (std::uint32_t y = 0; y < 320; ++y)
      for (std::uint32_t x = 0; x < 200; ++x) {
        const bool in = std::any_of(rects.begin(), rects.end(), [&](const Rect& d) {
          return x >= d.x0 && x < d.x1 && y >= d.y0 && y < d.y1;
        });
        const std::size_t i = (std::size_t(y) * 200 + x) * 4;
        for (int c = 0; c < 4; ++c) {
          if (in) {
            ASSERT_EQ(partial[i + c], full.rgba[i + c]) << field << " at " << x << "," << y;
          } else {
            ASSERT_EQ(s.pixels()[i + c], old[i + c]) << field << " at " << x << "," << y;
          }
        }
        for (std::size_t k = 0; k < rects.size(); ++k) {
          const Rect& d = rects[k];
          changed[k] += x >= d.x0 && x < d.x1 && y >= d.y0 && y < d.y1 &&
                        !std::equal(&old[i], &old[i] + 4, &s.pixels()[i]);
        }
      }
    for (std::size_t k = 0; k < rects.size(); ++k)
      EXPECT_GT(changed[k], 20u) << field << ": rect " << k << " holds text in the new colour";
  }
}

}  // namespace
}  // namespace engine_render

namespace engine_render {
namespace {

struct FakeTracker : DamageSource {
  Damage next = Damage::full();
  std::optional<ScrollShift> shift;
  int drops = 0;
  double tracker_scale = 1.0;
  float clock = 0;
  RecordLookup lookup;
  Damage damage(const engine_core::tree::Tree&, NodeId, std::uint32_t, std::uint32_t,
                text::TextRenderer&) override {
    return next;
  }
  std::optional<ScrollShift> take_scroll_shift() override {
    return std::exchange(shift, std::nullopt);
  }
  void drop_records() override { ++drops; }
  double scale() const override { return tracker_scale; }
  void set_scale(double s) override { tracker_scale = s; }
  void set_clock(float s) override { clock = s; }
  RecordLookup records() const override { return lookup; }
  PaintedRect painted_rect() const override { return {}; }
};

TEST(WindowRendererTest, DamageSourcePlansRectsAndScrollShift) {
  Frame f;
  SceneTree t(100, 100);
  t.lay_out();
  WindowRenderer r(f.device, gpu::TextureFormat::Rgba8Unorm, 100, 100, true);
  auto owned = std::make_unique<FakeTracker>();
  FakeTracker* fake = owned.get();
  r.set_damage_source(std::move(owned));
  fake->next = Damage::of({Rect{0, 90, 100, 100}});
  fake->shift = ScrollShift{Rect{0, 0, 100, 100}, 0, -10};
  EXPECT_EQ(r.prepare(t.tree, t.root, 100, 100, true, f.device, f.queue).kind, Damage::Kind::Rects);
  ASSERT_TRUE(r.pending_shift);
  EXPECT_EQ(r.pending_shift->dy, -10);
  // A full damage drops the planned shift; partial redraw off drops the records.
  fake->next = Damage::full();
  fake->shift = ScrollShift{Rect{0, 0, 100, 100}, 0, -10};
  EXPECT_EQ(r.prepare(t.tree, t.root, 100, 100, true, f.device, f.queue).kind, Damage::Kind::Full);
  EXPECT_FALSE(r.pending_shift);
  EXPECT_EQ(r.prepare(t.tree, t.root, 100, 100, false, f.device, f.queue).kind, Damage::Kind::Full);
  EXPECT_EQ(fake->drops, 1);
  r.set_scale(2.0);
  EXPECT_EQ(fake->tracker_scale, 2.0);
  EXPECT_EQ(fake->drops, 2);
  r.set_clock(1.5f);
  EXPECT_EQ(fake->clock, 1.5f);
}

TEST(WindowRendererTest, ScrollBlitMovesPixelsBeforeTheFrame) {
  Frame f;
  SceneTree t(50, 50);
  t.add(node::BoxKind{}, filled(Color::from_rgba8(255, 0, 0)), at(0, 20, 50, 10));
  WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 50, 50, true);
  const gpu::Texture s = surface(f.device, 50, 50);
  f.draw(r, t, Damage::full(), s);
  // Move everything up by 10 and repaint only the bottom strip.
  r.pending_shift = ScrollShift{Rect{0, 0, 50, 50}, 0, -10};
  f.draw(r, t, Damage::of({Rect{0, 40, 50, 50}}), s);
  EXPECT_EQ(at_px(s, 25, 15), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(at_px(s, 25, 25), (Rgba{0, 0, 0, 0}));
  EXPECT_FALSE(r.pending_shift);
}

TEST(WindowRendererTest, EffectShaderTextureReplacesTheSubtree) {
  Frame f;
  SceneTree t(40, 40);
  const NodeId shaded =
      t.add(node::BoxKind{}, filled(Color::from_rgba8(255, 0, 0)), at(0, 0, 20, 20));
  t.add(node::BoxKind{}, filled(Color::from_rgba8(0, 0, 255)), at(0, 0, 10, 10), shaded);
  WindowRenderer r(f.device, gpu::TextureFormat::Bgra8Unorm, 40, 40, true);
  // A 2 x 2 green texture stands in for the node's shader output.
  gpu::TextureDescriptor d;
  d.size = {2, 2, 1};
  d.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst;
  const gpu::Texture tex = f.device.create_texture(d);
  for (std::size_t i = 0; i < 16; i += 4) {
    tex.pixels()[i + 1] = 255;
    tex.pixels()[i + 3] = 255;
  }
  r.frame_renderer().textures().put(shader_texture_id(shaded), tex.create_view());
  int runs = 0;
  r.set_shader_passes(
      [&](const engine_core::tree::Tree&, NodeId, std::uint32_t, std::uint32_t, float, double) {
        ++runs;
        return ReadyTextures{{shaded, ReadyTexture{2, 2, true}}};
      });
  const gpu::Texture s = surface(f.device, 40, 40);
  f.draw(r, t, Damage::full(), s);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(at_px(s, 5, 5), (Rgba{0, 255, 0, 255})) << "the child is not painted over the texture";
  EXPECT_EQ(at_px(s, 15, 15), (Rgba{0, 255, 0, 255}));
  f.draw(r, t, Damage::none(), s);
  EXPECT_EQ(runs, 1) << "no shader pass runs for a None frame";
  EXPECT_EQ(r.frame_renderer().passes, 0u);
}

}  // namespace
}  // namespace engine_render

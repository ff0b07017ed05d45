/*
 * Draws a window's scene on the CPU through work recorded on a GPU command encoder, and keeps a
 * persistent target texture and the window's surface textures in step with as little copying as it
 * can. Each frame calls prepare, then draw: prepare syncs image textures, sweeps caches of removed
 * nodes, and picks the damage and any scroll shift that draw then uses. draw catches the target up
 * if needed, applies the scroll blit, builds the scene and renders it into the target, the surface
 * or plain memory. It then either notes a direct draw or copies the target's changed pixels to the
 * surface. Per-surface stale lists, the live surface with the target's lag (`behind_`), and the
 * band ink are shared state that every path must update together.
 */
#include "engine_render/window_renderer.h"

#include <algorithm>
#include <cmath>

#include "engine_core/invariant.h"
#include "engine_render/damage.h"
#include "geom/shapes.h"

namespace engine_render {

namespace gpu = zav::gpu;
namespace zs = zav::scene;

namespace {
// Caps a side at the scene's largest; used for scene requests and for the overlay scene.
std::uint32_t clamp_side(std::uint32_t v) {
  return std::min<std::uint32_t>(v, zs::Scene::kMaxSide);
}

// NaN and non-positive values give 0, and large ones saturate, so -3.2 gives 0 and 70000 gives
// 65535; fractions are truncated.
std::uint16_t to_u16(double v) {
  if (!(v > 0)) return 0;
  return std::uint16_t(std::min(v, 65535.0));
}
}  // namespace

// Each rectangle yields exactly one region, so the output is empty only for empty input.
std::vector<zs::RegionRect> render_regions(const std::vector<Rect>& rects) {
  std::vector<zs::RegionRect> out;
  out.reserve(rects.size());
  for (const Rect& r : rects) {
    double x0, x1, y0, y1;
    // The rectangle's orientation is kept: edges round away from each other either way, so x0=5.5,
    // x1=2.3 gives x0=6, x1=2.
    if (r.x0 < r.x1) {
      x0 = std::floor(r.x0);
      x1 = std::ceil(r.x1);
    } else {
      x0 = std::ceil(r.x0);
      x1 = std::floor(r.x1);
    }
    if (r.y0 < r.y1) {
      y0 = std::floor(r.y0);
      y1 = std::ceil(r.y1);
    } else {
      y0 = std::ceil(r.y0);
      y1 = std::floor(r.y1);
    }
    // Edges are clamped one by one, so a rectangle wholly at negative coordinates collapses to 0
    // width or height.
    out.push_back({to_u16(x0), to_u16(y0), to_u16(x1), to_u16(y1)});
  }
  return out;
}

// Starts with its own vector renderer; swap_caches may replace it later through
// use_vector_renderer.
FrameRenderer::FrameRenderer(gpu::TextureFormat format)
    : format_(format), renderer_(std::make_shared<zs::Renderer>()) {}

namespace {
// Renders a frame's scene into a target; a failure is a fatal internal error.
void render_scene(zs::Renderer& renderer, const Scene& scene, const zs::RenderTarget& target,
                  const std::vector<zs::RegionRect>& regions,
                  const std::shared_ptr<TextureTable>& table) {
  // The resolver holds the shared table, so lookups stay valid when the recorded work runs later.
  // Missing or invalid views resolve to nothing, a missing revision reads as 0, and rows are 4
  // bytes per pixel.
  zs::ImageResolver images = [table](std::uint64_t id) -> std::optional<zs::ImageView> {
    auto it = table->views.find(id);
    if (it == table->views.end() || !it->second.valid()) return std::nullopt;
    const gpu::Texture& t = it->second.texture;
    auto rev = table->revisions.find(id);
    return zs::ImageView{t.pixels().data(), t.width(), t.height(), std::size_t(t.width()) * 4,
                         rev == table->revisions.end() ? 0 : rev->second};
  };
  // Any error from the renderer ends the process through the invariant failure.
  if (auto err = renderer.render(scene, target, regions, images)) {
    engine_core::invariant_failed("the vector renderer failed to render a frame: " + *err);
  }
}
}  // namespace

void FrameRenderer::render_into(std::shared_ptr<const Scene> scene, gpu::CommandEncoder& encoder,
                                std::uint16_t width, std::uint16_t height,
                                const gpu::TextureView& view,
                                const std::optional<std::vector<Rect>>& damage_rects) {
  std::vector<zs::RegionRect> regions;
  // With no damage list, regions stays empty and the whole target is drawn. An empty damage list
  // records no work at all.
  if (damage_rects) {
    regions = render_regions(*damage_rects);
    if (regions.empty()) return;  // nothing to redraw
  }
  // The table is copied so the work sees the views of this frame.
  auto table = std::make_shared<TextureTable>(textures_);
  // Texture and renderer are captured by value: swap_caches may replace renderer_ before the work
  // runs, and this frame must draw with the one current now.
  gpu::Texture texture = view.texture;
  auto renderer = renderer_;
  encoder.record_work(
      [scene = std::move(scene), table, texture, renderer, width, height,
       regions = std::move(regions)] {
        // Pixels are read only when the work runs; a texture with no CPU pixels is skipped.
        auto px = texture.pixels();
        if (px.empty()) return;
        zs::RenderTarget target;
        target.rgba = px.data();
        // The size is clamped to the texture so an outdated width cannot write past it. The stride
        // still uses the texture's full width, so rows line up when the drawn width is smaller.
        target.width = std::min<std::uint32_t>(width, texture.width());
        target.height = std::min<std::uint32_t>(height, texture.height());
        target.stride = std::size_t(texture.width()) * 4;
        target.bgra = texture.bgra_memory();
        if (target.width == 0 || target.height == 0) return;
        render_scene(*renderer, *scene, target, regions, table);
      },
      {texture});
}

// The target is captured by value, including its pixel pointer, whose memory must outlive the
// submission. Empty regions mean the whole scene.
void FrameRenderer::render_into_memory(std::shared_ptr<const Scene> scene,
                                       gpu::CommandEncoder& encoder,
                                       const zs::RenderTarget& target) {
  auto table = std::make_shared<TextureTable>(textures_);
  auto renderer = renderer_;
  encoder.record_work([scene = std::move(scene), table, renderer, target] {
    render_scene(*renderer, *scene, target, {}, table);
  });
}

// The damage source defaults to the tracker. A target is made only when copy_target is set, with
// each side at least 1.
WindowRenderer::WindowRenderer(const gpu::Device& device, gpu::TextureFormat format,
                               std::uint32_t width, std::uint32_t height, bool copy_target)
    : damage_(std::make_unique<damage::TrackerSource>()),
      frame_(format),
      text_(std::make_unique<text::TextRenderer>()) {
  if (copy_target)
    target_.emplace(device, format, std::max<std::uint32_t>(width, 1),
                    std::max<std::uint32_t>(height, 1));
}

// Without a persistent target nothing here depends on size. A new target holds none of the old
// pixels, so surface records, the live surface and the lag are all cleared, and records are
// dropped so the next frame is full.
void WindowRenderer::resize(const gpu::Device& device, std::uint32_t width, std::uint32_t height) {
  if (!target_) return;
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  if (width == target_->width() && height == target_->height()) return;
  target_.emplace(device, target_->format(), width, height);
  surfaces_.clear();
  live_.reset();
  behind_all_ = false;
  behind_.clear();
  drop_records();
}

// Counts the drop and forgets the band ink, so the tracker's next damage is full.
void WindowRenderer::drop_records() {
  ++record_drops_;
  band_ink_->forget();
  if (damage_) damage_->drop_records();
}

void WindowRenderer::reset() { drop_records(); }

void WindowRenderer::set_clock(float seconds) {
  clock = seconds;
  if (damage_) damage_->set_clock(seconds);
}

// Records are dropped only when the tracker's scale differs; without a tracker, tracker_scale_
// takes its place. Going from 1 to 2 with the tracker still at 1 drops them; with the tracker
// already at 2 it does not.
void WindowRenderer::set_scale(double scale) {
  if (scale == scale_) return;
  scale_ = scale;
  const double tracker = damage_ ? damage_->scale() : tracker_scale_;
  if (tracker != scale) {
    tracker_scale_ = scale;
    if (damage_) damage_->set_scale(scale);
    drop_records();
  }
}

void WindowRenderer::set_profiling(bool on) {
  profiling_ = on;
  if (!on) profile_.reset();
}

// The mask budget is applied only to a vector renderer made here; a lent one keeps its own.
void WindowRenderer::swap_caches(LentCaches& lent, const engine_core::tree::Tree& tree) {
  if (!lent.text) lent.text = std::make_unique<text::TextRenderer>();
  if (!lent.vector) {
    lent.vector = std::make_shared<zs::Renderer>();
    lent.vector->set_mask_budget(lent.mask_budget);
  }
  std::swap(text_, lent.text);
  std::swap(geometry_, lent.geometry);
  std::swap(last_full_commands_, lent.full_commands);
  std::shared_ptr<zs::Renderer> vector = frame_.shared_renderer();
  // The lent slot receives the renderer in use, and the frame draws with the lent one, so a second
  // call trades them back.
  frame_.use_vector_renderer(std::exchange(lent.vector, std::move(vector)));
  // The caches may hold entries of another tree's nodes: those go, so they stay
  // within the size of the trees drawn.
  text_->evict_stale_layouts(tree, true);
  // Keeps only geometry entries whose node `tree` still holds.
  geometry_.prune([&](NodeId id) { return tree.get(id) != nullptr; });
  // Cached damage records described the other caches' output, so the next frame is drawn in full.
  drop_records();
}

// Glyph output may differ with the cache setting, so toggling it drops records and forces a full
// frame.
void WindowRenderer::set_glyph_cache(bool on) {
  if (text_->glyph_cache() == on) return;
  text_->set_glyph_cache(on);
  drop_records();
}

Damage WindowRenderer::prepare(const engine_core::tree::Tree& tree, NodeId root,
                               std::uint32_t width, std::uint32_t height, bool partial_redraw,
                               const gpu::Device& device, const gpu::Queue& queue) {
  // Image textures are synced into the frame's table before any scene reads it.
  frame_.images().sync(tree, device, queue, frame_.textures());
  // Entries of dead nodes are swept only when nodes have left the tree since the
  // last sweep, so a frame's cost does not grow with the size of the caches.
  const std::uint64_t stamp = tree.removal_stamp();
  const bool removed = stamp != swept_at_;
  text_->evict_stale_layouts(tree, removed);
  if (removed) geometry_.prune([&](NodeId id) { return tree.get(id) != nullptr; });
  swept_at_ = stamp;
  pending_shift.reset();
  // The target's missing pixels lived only in that surface texture, so no copy can restore them;
  // dropping records forces a full redraw.
  if (live_.expired() && (behind_all_ || !behind_.empty())) {
    // The surface texture that held the newest pixels is gone: the target lacks them.
    behind_all_ = false;
    behind_.clear();
    drop_records();
  }
  // Partial redraw needs a persistent target to hold last frame's pixels; without a tracker every
  // frame is full.
  if (partial_redraw && target_) {
    if (!damage_) return Damage::full();
    Damage d = damage_->damage(tree, root, width, height, *text_);
    std::optional<ScrollShift> shift = damage_->take_scroll_shift();
    // A scroll shift is kept only for rectangle damage; a full frame redraws everything anyway.
    if (d.kind == Damage::Kind::Rects) pending_shift = shift;
    return d;
  }
  drop_records();
  return Damage::full();
}

void WindowRenderer::draw(const engine_core::tree::Tree& tree, NodeId root, std::uint32_t width,
                          std::uint32_t height, const Damage& damage, const gpu::Device& device,
                          const gpu::Queue&, gpu::CommandEncoder& encoder,
                          const gpu::Texture& surface_texture,
                          const gpu::TextureView& surface_view) {
  const bool drawing = damage.kind != Damage::Kind::None;
  last_blit_.reset();
  last_move_.reset();
  // A surface texture that holds the target's pixels is drawn into straight away, and
  // the target catches up only when it is needed: the frame costs no copy.
  const bool direct = draws_direct(surface_texture);
  // The target must take the live surface's newer pixels before it is shifted or drawn into, or
  // those pixels would be lost.
  if (!direct) catch_up(encoder);
  // Nothing drawn: the shader pass figures for this frame are cleared.
  if (!drawing) {
    pending_shift.reset();
    frame_.passes = 0;
    frame_.webgpu_gpu.reset();
    frame_.webgpu_wait.reset();
  } else if (pending_shift && target_) {
    const ScrollShift& s = *pending_shift;
    const Rect& m = s.band ? *s.band : s.source;
    // Saturates to the uint32 range; NaN and non-positive values give 0.
    auto u = [](double v) { return v > 0 ? std::uint32_t(std::min(v, 4294967295.0)) : 0u; };
    // Non-finite offsets give 0; others are clamped to ±1e9 and truncated.
    auto i = [](double v) { return std::isfinite(v) ? std::int64_t(std::clamp(v, -1e9, 1e9)) : 0; };
    // The blit moves pixels in the texture this frame draws into.
    const gpu::Texture& into = direct ? surface_texture : target_->texture();
    // A purely vertical shift goes through the band ink. Any horizontal part shifts the region
    // directly, and the band ink for that texture is forgotten.
    if (i(s.dx) == 0) {
      BandInk::shift(band_ink_, encoder, into, u(m.x0), u(m.y0), u(m.x1), u(m.y1), i(s.dy));
    } else {
      band_ink_->forget(into);
      shift_texture(encoder, into, u(m.x0), u(m.y0), u(m.x1), u(m.y1), i(s.dx), i(s.dy));
    }
    // The moved region is rounded outward and clamped to the target: m = {-3.5, 10.2, 820.7, 400}
    // with W = 800 gives {0, 10, 800, 400}.
    const double W = target_->width(), H = target_->height();
    const Rect moved{std::clamp(std::floor(m.x0), 0.0, W), std::clamp(std::floor(m.y0), 0.0, H),
                     std::clamp(std::ceil(m.x1), 0.0, W), std::clamp(std::ceil(m.y1), 0.0, H)};
    // The blit and move are recorded only when the clamped region has area.
    if (moved.x1 > moved.x0 && moved.y1 > moved.y0) {
      last_blit_ = moved;
      last_move_ = Move{u(m.x0), u(m.y0), u(m.x1), u(m.y1), i(s.dx), i(s.dy)};
    }
    pending_shift.reset();
  } else {
    pending_shift.reset();
  }

  ReadyTextures ready;
  // Shader passes run only on drawn frames with a runner set; their textures reach the painter
  // through req.ready.
  if (drawing && shader_passes_) ready = shader_passes_(tree, root, width, height, clock, scale_);
  std::optional<FrameProfile> profile;
  if (profiling_) profile.emplace();

  if (drawing) {
    SceneRequest req;
    req.root = root;
    req.width = std::uint16_t(clamp_side(width));
    req.height = std::uint16_t(clamp_side(height));
    if (damage.kind == Damage::Kind::Rects) req.damage_rects = damage.rects;
    req.scale = scale_;
    req.profile = profile ? &*profile : nullptr;
    req.ready = &ready;
    // Damage records and culling are offered to the painter only for rectangle damage.
    if (damage_ && damage.kind == Damage::Kind::Rects) {
      req.records = damage_->records();
      req.painted_rect = damage_->painted_rect();
      if (req.records) {
        req.cull = damage_->child_cull();
        req.records_cover_all = damage_->records_cover_all();
      }
    }
    // A partial frame's scene is about as long as the last one's: its list is
    // made room for at once (with as much again to spare, as damage moves
    // from frame to frame) rather than grown, each growth moving every command.
    // A full frame's is about as long as the last full one's.
    if (damage.kind == Damage::Kind::Rects)
      req.expected_commands = std::min<std::size_t>(2 * last_commands_ + 64, 4096);
    else
      req.expected_commands = last_full_commands_;
    // The render below draws only within the damage rectangles (whole pixels
    // outward), which is all the scene's own damage clip would keep.
    req.damage_clip = false;
    // The scene is shared so the deferred render work keeps it alive.
    auto scene = std::make_shared<const Scene>(build_scene(tree, req, *text_, geometry_));
    last_commands_ = scene->commands().size();
    if (damage.kind == Damage::Kind::Full) last_full_commands_ = last_commands_;
    profile_ = std::move(profile);
    // A memory target is never wider or taller than the request.
    if (memory_target_) {
      zs::RenderTarget into = *memory_target_;
      into.width = std::min<std::uint32_t>(into.width, req.width);
      into.height = std::min<std::uint32_t>(into.height, req.height);
      frame_.render_into_memory(std::move(scene), encoder, into);
    } else {
      // The target is drawn into unless this frame draws straight into the surface.
      const gpu::TextureView& view = target_ && !direct ? target_->view() : surface_view;
      frame_.render_into(std::move(scene), encoder, req.width, req.height, view, req.damage_rects);
      // The band ink learns which regions were repainted; a full render leaves nothing of it
      // valid.
      if (req.damage_rects)
        BandInk::repainted(band_ink_, encoder, view.texture, render_regions(*req.damage_rects));
      else
        band_ink_->forget(view.texture);
    }
  } else {
    profile_ = std::move(profile);
  }

  // After a direct draw the others are marked as lagging; otherwise the target's changes are
  // copied to a valid surface.
  if (direct) {
    drew_direct(surface_texture, damage);
  } else if (target_ && surface_texture.valid()) {
    copy_to_surface(encoder, surface_texture, damage);
  }
}

namespace {
// Past this many stale rectangles a surface texture's list is folded into their bounds.
constexpr std::size_t kMaxStaleRects = 32;

// Orders the corners and rounds outward: {5.5, 2, 1.2, 3.7} gives {1, 2, 6, 4}.
Rect whole_pixels(const Rect& r) {
  return {std::floor(std::min(r.x0, r.x1)), std::floor(std::min(r.y0, r.y1)),
          std::ceil(std::max(r.x0, r.x1)), std::ceil(std::max(r.y0, r.y1))};
}

// Rectangles without area are dropped. Adding the 33rd folds the whole list into its one bounding
// rectangle.
void add_stale(std::vector<Rect>& stale, const Rect& r) {
  const Rect n = whole_pixels(r);
  if (!(n.x1 > n.x0 && n.y1 > n.y0)) return;
  stale.push_back(n);
  if (stale.size() <= kMaxStaleRects) return;
  Rect b = stale.front();
  for (const Rect& s : stale)
    b = {std::min(b.x0, s.x0), std::min(b.y0, s.y0), std::max(b.x1, s.x1), std::max(b.y1, s.y1)};
  stale.assign(1, b);
}
}  // namespace

// An empty texture marks every known surface; otherwise only the entry for that texture.
void WindowRenderer::mark_surface_stale(const gpu::Texture& surface,
                                        const std::vector<Rect>* rects) {
  for (SurfaceCopy& c : surfaces_) {
    if (surface && c.texture.lock() != surface.d_) continue;
    if (!rects) {
      c.all = true;
      c.stale.clear();
    } else if (!c.all) {
      for (const Rect& r : *rects) add_stale(c.stale, r);
    }
  }
}

bool WindowRenderer::draws_direct(const gpu::Texture& surface) const {
  // The target catches up by copying from the texture.
  if (!target_ || memory_target_ || !surface.valid() ||
      !(surface.usage() & gpu::TextureUsage::CopySrc))
    return false;
  // Only a surface of the target's exact size can stand in for it.
  if (surface.width() != target_->width() || surface.height() != target_->height()) return false;
  // While a surface is live, only that one holds the newest pixels.
  if (auto live = live_.lock()) return live == surface.d_;
  // The live surface is gone but the target still lags, so no surface is known to hold the latest
  // pixels.
  if (behind_all_ || !behind_.empty()) return false;
  // Otherwise any surface whose copy is fully up to date with the target may be drawn into.
  return std::any_of(surfaces_.begin(), surfaces_.end(), [&](const SurfaceCopy& c) {
    return c.texture.lock() == surface.d_ && !c.all && c.stale.empty();
  });
}

void WindowRenderer::drew_direct(const gpu::Texture& surface, const Damage& damage) {
  // This surface now holds pixels newer than the target's.
  live_ = surface.d_;
  // The other surface textures and the target lack what this frame drew.
  std::vector<Rect> changed;
  if (damage.kind == Damage::Kind::Rects) {
    changed = damage.rects;
    // The scroll blit moved pixels outside the damage too, so its region counts as changed.
    if (last_blit_) changed.push_back(*last_blit_);
  }
  for (SurfaceCopy& c : surfaces_) {
    if (c.texture.lock() == surface.d_) continue;
    if (damage.kind == Damage::Kind::Full) {
      c.all = true;
      c.stale.clear();
    } else if (!c.all) {
      for (const Rect& r : changed) add_stale(c.stale, r);
    }
  }
  // The target's lag grows in the same way until catch_up copies it back.
  if (damage.kind == Damage::Kind::Full) {
    behind_all_ = true;
    behind_.clear();
  } else if (!behind_all_) {
    for (const Rect& r : changed) add_stale(behind_, r);
  }
}

// The lag is cleared before the checks, so with no live surface or no target it is simply dropped.
void WindowRenderer::catch_up(gpu::CommandEncoder& encoder) {
  auto live = live_.lock();
  live_.reset();
  const bool all = std::exchange(behind_all_, false);
  std::vector<Rect> behind = std::exchange(behind_, {});
  if (!live || !target_) return;
  gpu::Texture from;
  from.d_ = live;
  // The copy overwrites the target, so the band ink no longer knows its content.
  band_ink_->forget(target_->texture());
  copy_rects(encoder, from, target_->texture(), all ? nullptr : &behind);
}

// Copies only the area both textures share. Rectangles are clamped to that area and truncated to
// integers, so they are expected in whole pixels.
void WindowRenderer::copy_rects(gpu::CommandEncoder& encoder, const gpu::Texture& from,
                                const gpu::Texture& to, const std::vector<Rect>* rects) {
  const std::uint32_t w = std::min(from.width(), to.width());
  const std::uint32_t h = std::min(from.height(), to.height());
  if (!rects) {
    encoder.copy_texture_to_texture({from, 0, {}}, {to, 0, {}}, {w, h, 1});
    return;
  }
  for (const Rect& r : *rects) {
    const auto x0 = std::uint32_t(std::clamp(r.x0, 0.0, double(w)));
    const auto y0 = std::uint32_t(std::clamp(r.y0, 0.0, double(h)));
    const auto x1 = std::uint32_t(std::clamp(r.x1, 0.0, double(w)));
    const auto y1 = std::uint32_t(std::clamp(r.y1, 0.0, double(h)));
    if (x1 <= x0 || y1 <= y0) continue;
    encoder.copy_texture_to_texture({from, 0, {x0, y0, 0}}, {to, 0, {x0, y0, 0}},
                                    {x1 - x0, y1 - y0, 1});
  }
}

void WindowRenderer::copy_to_surface(gpu::CommandEncoder& encoder, const gpu::Texture& surface,
                                     const Damage& damage) {
  // What this frame changed in the target reaches every surface texture seen before.
  std::erase_if(surfaces_, [](const SurfaceCopy& c) { return c.texture.expired(); });
  if (damage.kind == Damage::Kind::Full) {
    // Every known surface, this one included, lacks what this frame changed in the target.
    mark_surface_stale({}, nullptr);
  } else if (damage.kind == Damage::Kind::Rects) {
    mark_surface_stale({}, &damage.rects);
    if (last_blit_) {
      const std::vector<Rect> moved{*last_blit_};
      mark_surface_stale({}, &moved);
    }
  }
  auto it = std::find_if(surfaces_.begin(), surfaces_.end(),
                         [&](const SurfaceCopy& c) { return c.texture.lock() == surface.d_; });
  // A surface not seen before is wholly stale and gets a full copy.
  if (it == surfaces_.end())
    it = surfaces_.insert(surfaces_.end(), SurfaceCopy{surface.d_, true, {}});
  const bool same_size =
      surface.width() == target_->width() && surface.height() == target_->height();
  band_ink_->forget(surface);
  copy_rects(encoder, target_->texture(), surface, it->all || !same_size ? nullptr : &it->stale);
  // A surface of another size than the target keeps pixels the target never wrote.
  it->all = !same_size;
  it->stale.clear();
}

void WindowRenderer::draw_damage_overlay(const Damage& damage, std::uint32_t width,
                                         std::uint32_t height, const gpu::Device& device,
                                         const gpu::Queue& queue, const gpu::TextureView& view) {
  if (damage.kind == Damage::Kind::None) return;
  auto scene = std::make_shared<Scene>(clamp_side(width), clamp_side(height));
  zs::StrokeStyle style;
  style.join = zs::Join::Round;
  style.start_cap = style.end_cap = zs::Cap::Round;
  style.miter_limit = 4.0;
  // Full damage is shown as a 4-pixel orange border inset by 2 pixels.
  if (damage.kind == Damage::Kind::Full) {
    style.width = 4;
    scene->set_paint(zs::Color::rgba8(255, 144, 0, 192));
    scene->stroke_path(
        zav::geom::rect_path(Rect{2, 2, double(width) - 2, double(height) - 2}.abs()), style);
  } else {
    style.width = 2;
    // Each rectangle gets a translucent fill and a stroke inset by 1 pixel.
    for (const Rect& r : damage.rects) {
      scene->set_paint(zs::Color::rgba8(255, 0, 200, 64));
      scene->fill_rect(r);
      const Rect n = r.abs();
      scene->set_paint(zs::Color::rgba8(255, 0, 200, 192));
      scene->stroke_path(zav::geom::rect_path(Rect{n.x0 + 1, n.y0 + 1, n.x1 - 1, n.y1 - 1}), style);
    }
  }
  // The overlay is composited over what the surface already shows; those pixels
  // are the target's again only once copied anew.
  gpu::CommandEncoder encoder = device.create_command_encoder();
  band_ink_->forget(view.texture);
  if (target_) {
    // The target takes what it lacks from the texture before the overlay covers it.
    if (auto live = live_.lock(); live && live == view.texture.d_) catch_up(encoder);
    // The overlaid area of this surface no longer matches the target, so the next copy restores
    // it.
    mark_surface_stale(view.texture, damage.kind == Damage::Kind::Rects ? &damage.rects : nullptr);
  }
  gpu::Texture texture = view.texture;
  auto renderer = frame_.shared_renderer();
  encoder.record_work(
      [scene, texture, renderer] {
        auto px = texture.pixels();
        const std::uint32_t w = std::min(scene->width(), texture.width());
        const std::uint32_t h = std::min(scene->height(), texture.height());
        if (px.empty() || w == 0 || h == 0) return;
        // The overlay renders into its own layer, then is blended into the texture.
        std::vector<std::uint8_t> layer(std::size_t(w) * h * 4);
        // The layer's bytes lie in the texture's order, so each blends into its own.
        const zs::RenderTarget into{layer.data(),       w,     h,
                                    std::size_t(w) * 4, false, texture.bgra_memory()};
        if (auto err = renderer->render(*scene, into)) {
          engine_core::invariant_failed(
              "the vector renderer failed to render the damage overlay: " + *err);
        }
        // Each channel becomes src + dst·(255 − alpha)/255, rounded: src 150, alpha 192, dst 100
        // gives 150 + 25 = 175.
        const std::size_t stride = std::size_t(texture.width()) * 4;
        for (std::uint32_t y = 0; y < h; ++y) {
          std::uint8_t* dst = px.data() + stride * y;
          const std::uint8_t* src = layer.data() + std::size_t(w) * 4 * y;
          for (std::uint32_t x = 0; x < w; ++x, dst += 4, src += 4) {
            const unsigned inv = 255 - src[3];
            // Fully transparent layer pixels leave the texture untouched.
            if (src[3] == 0) continue;
            for (int c = 0; c < 4; ++c) dst[c] = std::uint8_t(src[c] + (dst[c] * inv + 127) / 255);
          }
        }
      },
      {texture});
  // The overlay has its own encoder and is submitted at once, apart from the frame's encoder.
  queue.submit({encoder.finish()});
}

}  // namespace engine_render

// A window's drawing state and the two calls the frame loop makes per drawn
// frame: prepare (caches up to the tree, the frame's damage) and draw (scene
// building, rendering into the persistent target restricted to the damage,
// the copy to the surface texture). Also the damage overlay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine_core/tree/tree.h"
#include "engine_render/band_ink.h"
#include "engine_render/geometry_cache.h"
#include "engine_render/image_cache.h"
#include "engine_render/painter.h"
#include "engine_render/persistent_target.h"
#include "engine_render/profile.h"
#include "engine_render/text.h"
#include "gpu/gpu.h"
#include "scene/scene.h"

namespace engine_render {

// What a frame redraws: nothing, everything, or some rectangles (target pixels).
struct Damage {
  enum class Kind : std::uint8_t { None, Full, Rects };
  Kind kind = Kind::Full;
  std::vector<Rect> rects;
  static Damage none() { return {Kind::None, {}}; }
  static Damage full() { return {Kind::Full, {}}; }
  static Damage of(std::vector<Rect> rects) { return {Kind::Rects, std::move(rects)}; }
};

// A planned scroll blit: a pixel-aligned source rectangle and an integral offset.
// `band`, when set, is the part of the source whose pixels need moving: beside it
// the source shows one backdrop before and after the scroll (or is repainted).
struct ScrollShift {
  Rect source;
  double dx = 0, dy = 0;
  std::optional<Rect> band;
};

// What the window renderer asks of a damage tracker. A window renderer is made
// with the damage tracker (damage::TrackerSource, which reads the damage
// environment switches); without a source every frame is full.
class DamageSource {
 public:
  virtual ~DamageSource() = default;
  // The frame's damage; may plan a scroll blit, handed over by take_scroll_shift.
  virtual Damage damage(const engine_core::tree::Tree& tree, NodeId root, std::uint32_t width,
                        std::uint32_t height, text::TextRenderer& text) = 0;
  virtual std::optional<ScrollShift> take_scroll_shift() = 0;
  virtual void drop_records() = 0;
  virtual double scale() const = 0;
  virtual void set_scale(double scale) = 0;
  virtual void set_clock(float seconds) = 0;
  // The per-node records the painter may cull with, or an empty function when
  // they cannot be used this frame (no records, or the last full walk met a
  // backdrop blur or a shader node).
  virtual RecordLookup records() const = 0;
  // The painted rectangle of a node, as the tracker records it.
  virtual PaintedRect painted_rect() const = 0;
  // Culling of wide parents' children against the damage; empty: none (each
  // child is tested through records()).
  virtual ChildCull child_cull() const { return {}; }
  // Whether records() covers every node that draws this frame, so that a node
  // without a record draws nothing and its subtree can be passed over unresolved.
  virtual bool records_cover_all() const { return false; }
};

// Runs the shader passes of a frame and returns the textures ready for the painter.
using ShaderPassRunner = std::function<ReadyTextures(
    const engine_core::tree::Tree& tree, NodeId root, std::uint32_t width, std::uint32_t height,
    float clock, double scale)>;

// The vector renderer of a window with its resources: the texture table the
// image brushes sample and the image textures.
class FrameRenderer {
 public:
  explicit FrameRenderer(zav::gpu::TextureFormat format);

  // Records the render of `scene` into `view` (restricted to the damage
  // rectangles rounded outward to whole pixels) as work of `encoder`. A
  // rendering failure is a fatal internal error when the work runs.
  void render_into(std::shared_ptr<const Scene> scene, zav::gpu::CommandEncoder& encoder,
                   std::uint16_t width, std::uint16_t height, const zav::gpu::TextureView& view,
                   const std::optional<std::vector<Rect>>& damage_rects);
  // Records the render of all of `scene` into plain memory instead, which must
  // outlive the encoder's submission.
  void render_into_memory(std::shared_ptr<const Scene> scene, zav::gpu::CommandEncoder& encoder,
                          const zav::scene::RenderTarget& target);

  zav::gpu::TextureFormat format() const { return format_; }
  TextureTable& textures() { return textures_; }
  ImageTextureCache& images() { return images_; }
  zav::scene::Renderer& vector_renderer() { return *renderer_; }
  std::shared_ptr<zav::scene::Renderer> shared_renderer() const { return renderer_; }
  // Draws with this vector renderer (and its caches) from now on.
  void use_vector_renderer(std::shared_ptr<zav::scene::Renderer> r) { renderer_ = std::move(r); }
  // Passes run by the shader passes this frame, and whether one was animated.
  std::uint32_t passes = 0;
  bool animated = false;
  // GPU time of the passes drawn on the WebGPU device this frame (none when no
  // such pass was timed).
  std::optional<Duration> webgpu_gpu;
  // The longest wait for such a pass this frame, in seconds (none when none ran there).
  std::optional<double> webgpu_wait;

 private:
  zav::gpu::TextureFormat format_;
  std::shared_ptr<zav::scene::Renderer> renderer_;
  TextureTable textures_;
  ImageTextureCache images_;
};

// The render regions of damage rectangles: whole pixels outward, clamped to 0..65535.
std::vector<zav::scene::RegionRect> render_regions(const std::vector<Rect>& rects);

// Caches a window renderer can borrow for a while and hand back: text layouts,
// shape paths and the vector renderer with its masks. Every entry is checked
// against its inputs when used, so they serve any tree.
struct LentCaches {
  std::unique_ptr<text::TextRenderer> text;
  GeometryCache geometry;
  std::shared_ptr<zav::scene::Renderer> vector;
  std::size_t mask_budget = std::size_t(32) << 20;  // kept masks, for the vector renderer made here
  std::size_t full_commands = 0;  // commands in the last full scene drawn with these caches
};

class WindowRenderer {
 public:
  WindowRenderer(const zav::gpu::Device& device, zav::gpu::TextureFormat format,
                 std::uint32_t width, std::uint32_t height, bool copy_target);

  void resize(const zav::gpu::Device& device, std::uint32_t width, std::uint32_t height);
  void reset();
  void set_scale(double scale);
  void set_profiling(bool on);
  void set_glyph_cache(bool on);

  Damage prepare(const engine_core::tree::Tree& tree, NodeId root, std::uint32_t width,
                 std::uint32_t height, bool partial_redraw, const zav::gpu::Device& device,
                 const zav::gpu::Queue& queue);
  void draw(const engine_core::tree::Tree& tree, NodeId root, std::uint32_t width,
            std::uint32_t height, const Damage& damage, const zav::gpu::Device& device,
            const zav::gpu::Queue& queue, zav::gpu::CommandEncoder& encoder,
            const zav::gpu::Texture& surface_texture, const zav::gpu::TextureView& surface_view);
  void draw_damage_overlay(const Damage& damage, std::uint32_t width, std::uint32_t height,
                           const zav::gpu::Device& device, const zav::gpu::Queue& queue,
                           const zav::gpu::TextureView& view);

  // The run loop takes the profile after each drawn frame.
  std::optional<FrameProfile> take_profile() { return std::exchange(profile_, std::nullopt); }
  const std::optional<FrameProfile>& profile() const { return profile_; }

  FrameRenderer& frame_renderer() { return frame_; }
  // Trades this renderer's caches for the lent ones (empty parts are made first);
  // a second call trades them back. Entries of nodes `tree` lacks are dropped.
  void swap_caches(LentCaches& lent, const engine_core::tree::Tree& tree);
  text::TextRenderer& text() { return *text_; }
  GeometryCache& geometry() { return geometry_; }
  PersistentTarget* persistent_target() { return target_ ? &*target_ : nullptr; }
  double scale() const { return scale_; }
  bool profiling() const { return profiling_; }
  // Seconds on the shader clock, written by the frame loop.
  float clock = 0.0f;
  // The scroll blit planned for the next draw (set by the damage computation).
  std::optional<ScrollShift> pending_shift;
  // The region the last draw's scroll blit moved (target pixels), or none: the
  // frame's present must show it along with the damage.
  const std::optional<Rect>& last_blit() const { return last_blit_; }
  // The last draw's scroll blit as carried out: the part of the source region that stays
  // inside it moved by (dx, dy), in target pixels; none without one.
  struct Move {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::int64_t dx = 0, dy = 0;
  };
  const std::optional<Move>& last_move() const { return last_move_; }
  const BandInk& band_ink() const { return *band_ink_; }
  // How many times every damage record was dropped (the next frame is then full).
  std::uint64_t record_drops() const { return record_drops_; }

  void set_damage_source(std::unique_ptr<DamageSource> source) { damage_ = std::move(source); }
  DamageSource* damage_source() { return damage_.get(); }
  void set_shader_passes(ShaderPassRunner runner) { shader_passes_ = std::move(runner); }
  // Full frames drawn into this memory rather than into a texture (an offscreen
  // snapshot); none: into the persistent target or the surface as usual.
  void set_memory_target(std::optional<zav::scene::RenderTarget> target) {
    memory_target_ = target;
  }
  // Writes the shader clock here and in the damage tracker.
  void set_clock(float seconds);

 private:
  void drop_records();
  // Brings the surface texture up to date from the persistent target: the pixels
  // that changed since the texture was last brought up to date, or all of them.
  void copy_to_surface(zav::gpu::CommandEncoder& encoder, const zav::gpu::Texture& surface,
                       const Damage& damage);
  // Marks pixels of a surface texture as no longer those of the target (all when none).
  void mark_surface_stale(const zav::gpu::Texture& surface, const std::vector<Rect>* rects);
  // Whether this frame can be drawn straight into the surface texture: it has the
  // target's size and holds its pixels, or newer ones the target lacks.
  bool draws_direct(const zav::gpu::Texture& surface) const;
  // Notes what a frame drawn straight into the surface texture changed.
  void drew_direct(const zav::gpu::Texture& surface, const Damage& damage);
  // Brings the target up to the surface texture last drawn into straight away.
  void catch_up(zav::gpu::CommandEncoder& encoder);
  // Copies rectangles (whole pixels; all when none) between textures, at the same place.
  static void copy_rects(zav::gpu::CommandEncoder& encoder, const zav::gpu::Texture& from,
                         const zav::gpu::Texture& to, const std::vector<Rect>* rects);

  // A surface texture seen before and the target pixels it lacks (whole pixels).
  struct SurfaceCopy {
    std::weak_ptr<zav::gpu::TextureData> texture;
    bool all = true;
    std::vector<Rect> stale;
  };

  std::unique_ptr<DamageSource> damage_;
  ShaderPassRunner shader_passes_;

  FrameRenderer frame_;
  std::unique_ptr<text::TextRenderer> text_;
  GeometryCache geometry_;
  std::optional<PersistentTarget> target_;
  std::optional<zav::scene::RenderTarget> memory_target_;
  std::optional<FrameProfile> profile_;
  std::optional<Rect> last_blit_;
  std::optional<Move> last_move_;
  // The band the vertical scroll blits move, in the texture drawn into.
  std::shared_ptr<BandInk> band_ink_ = std::make_shared<BandInk>();
  std::vector<SurfaceCopy> surfaces_;
  // The surface texture the last frames were drawn into straight away, and what of the
  // target is older than it (whole pixels, or all of it).
  std::weak_ptr<zav::gpu::TextureData> live_;
  std::vector<Rect> behind_;
  bool behind_all_ = false;
  double scale_ = 1.0;
  double tracker_scale_ = 1.0;
  bool profiling_ = false;
  std::uint64_t record_drops_ = 0;
  std::uint64_t swept_at_ = 0;     // the tree's removal stamp at the last sweep of dead entries
  std::size_t last_commands_ = 0;  // commands in the last drawn scene
  std::size_t last_full_commands_ = 0;  // and in the last full one
};

}  // namespace engine_render

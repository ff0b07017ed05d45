// Scene painting: the paint visitor that turns a laid-out tree into one
// frame's vector scene (layers, shadows, backdrop blur, shader textures,
// per-kind content, borders, scroll-bar thumbs), the box, canvas, image and
// path routines, the profiling visitor and the scene builder.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine_core/gradient.h"
#include "engine_core/node.h"
#include "engine_core/tree/tree.h"
#include "engine_render/geometry_cache.h"
#include "engine_render/profile.h"
#include "engine_render/text.h"
#include "engine_render/walk.h"
#include "scene/scene.h"

namespace engine_render {

using zav::scene::Scene;

// Shader textures ready this frame: (texture width, texture height, effect mode).
struct ReadyTexture {
  std::uint32_t width = 0, height = 0;
  bool effect = false;
};
using ReadyTextures = std::unordered_map<NodeId, ReadyTexture>;

// The damage tracker's per-node records as the painter reads them: the
// recorded subtree extent of a node, none when it has no live record.
using RecordLookup = std::function<std::optional<Rect>(NodeId)>;
// The painted rectangle of a node (what its own drawing can cover), in target pixels.
using PaintedRect = std::function<Rect(const ResolvedNode&)>;
// For a parent with many children: writes into `visit`, ascending, the positions
// in `children` (the parent's children in paint order) of every child whose
// recorded extent may touch one of the damage rectangles (a child without a
// record is left out: only a source whose records cover every node that draws
// offers one), and returns true; false when it cannot tell (then every child is
// tested). A superset is fine: the painter tests each visited child.
using ChildCull =
    std::function<bool(NodeId parent, std::span<const NodeId> children,
                       std::span<const Rect> damage, std::vector<std::uint32_t>& visit)>;

// Texture ids of the shared texture table.
inline std::uint64_t image_texture_id(NodeId id) { return id.as_u64(); }
inline std::uint64_t shader_texture_id(NodeId id) { return id.as_u64() | (std::uint64_t{1} << 63); }

inline const zav::scene::Color kThumbColor = zav::scene::Color::rgba8(202, 196, 208, 140);
inline const engine_core::Color kTerminalColor = engine_core::Color::from_rgba8(28, 27, 31);

// A resolved engine gradient as a scene paint (its paint transform apart).
zav::scene::Gradient scene_gradient(const engine_core::gradient::GradientPaint& g);

// Bounds of the node's drawing: its box grown by its shadows and blur, within its clip.
Rect estimate_painted_rect(const ResolvedNode& r);

struct PainterShared {
  const engine_core::tree::Tree* tree = nullptr;
  const ReadyTextures* ready = nullptr;
  Scene* scene = nullptr;
  text::TextRenderer* text = nullptr;
  GeometryCache* geometry = nullptr;
  NodeId root;
  Affine root_transform;
  Rect viewport;
  double scale = 1.0;
  PaintedRect painted_rect;  // estimate_painted_rect when empty
  walk::Overhang overhang;   // none when empty
};

class Painter {
 public:
  struct Entry {
    bool effect = false, clip = false, painted = false, blur = false;
  };

  explicit Painter(PainterShared shared) : s_(std::move(shared)) {}

  std::optional<std::vector<Rect>> damage_rects;
  RecordLookup records;  // empty: no records
  ChildCull cull;        // empty: each child tested through `records`
  // A node without a record draws nothing (see DamageSource::records_cover_all):
  // it is skipped with its subtree rather than resolved.
  bool records_cover_all = false;
  NodeId effect_root;
  NodeId stop_at;
  bool stopped = false;
  int backdrop_depth = 0;

  bool enter(const ResolvedNode& r);
  void leave(const ResolvedNode& r);
  bool skip(NodeId child) const;
  bool candidates(NodeId parent, std::span<const NodeId> children,
                  std::vector<std::uint32_t>& visit) const;
  const walk::Overhang* overhang() const { return s_.overhang ? &s_.overhang : nullptr; }

  const std::vector<Entry>& stack() const { return stack_; }

 private:
  void paint_backdrop(const ResolvedNode& r, double backdrop_blur);
  void paint_content(const ResolvedNode& r);
  void paint_thumbs(const ResolvedNode& r);
  std::optional<Rect> visible_local(const ResolvedNode& r) const;
  // The damage rectangles the node can show through, each in its local coordinates
  // (empty: all of `visible_local`).
  std::vector<Rect> visible_pieces(const ResolvedNode& r) const;
  // The stretches just above and below what the node's clip shows, where the node reaches
  // beyond it, in its local coordinates (empty: none).
  std::vector<Rect> ahead_local(const ResolvedNode& r) const;

  PainterShared s_;
  std::vector<Entry> stack_;
  int blur_layers_ = 0;  // blurring layers open around the node being painted
};

// Times each node's own enter and leave around a painter.
class Profiled {
 public:
  Profiled(Painter& painter, FrameProfile& profile) : painter_(painter), profile_(profile) {}
  bool enter(const ResolvedNode& r);
  void leave(const ResolvedNode& r);
  bool skip(NodeId child) const { return painter_.skip(child); }
  bool candidates(NodeId parent, std::span<const NodeId> children,
                  std::vector<std::uint32_t>& visit) const {
    return painter_.candidates(parent, children, visit);
  }
  const walk::Overhang* overhang() const { return painter_.overhang(); }

 private:
  Painter& painter_;
  FrameProfile& profile_;
  std::vector<Duration> times_;
};

struct SceneRequest {
  NodeId root;
  std::uint16_t width = 0, height = 0;
  std::optional<std::vector<Rect>> damage_rects;
  double scale = 1.0;
  RecordLookup records;
  ChildCull cull;
  bool records_cover_all = false;  // see Painter::records_cover_all
  FrameProfile* profile = nullptr;
  const ReadyTextures* ready = nullptr;
  NodeId effect_root;
  PaintedRect painted_rect;
  std::size_t expected_commands = 0;  // room made in the scene's command list up front
  // The scene clips itself to the damage rectangles. A caller that renders it
  // only within those rectangles (each rounded out to whole pixels) has no use
  // for the clip and leaves it out.
  bool damage_clip = true;
};

Scene build_scene(const engine_core::tree::Tree& tree, const SceneRequest& request,
                  text::TextRenderer& text, GeometryCache& geometry);

// The painting routines (the scene transform is the node's transform).
void fill_box(const engine_core::node::Node& node, NodeId id, double width, double height,
              GeometryCache& geometry, Scene& scene);
void stroke_box(const engine_core::node::Node& node, NodeId id, double width, double height,
                GeometryCache& geometry, Scene& scene);
bool set_shape_paint(Scene& scene, const engine_core::Color& colour,
                     const engine_core::gradient::Gradient* gradient, const Rect& box);
void fill_scrollbar_thumb(const zav::scene::Color& colour, const Affine& transform, Scene& scene,
                          double x, double y, double width, double height);
void paint_shader_texture(const engine_core::node::Node& node, NodeId id, const Affine& transform,
                          std::uint32_t texture_width, std::uint32_t texture_height, Scene& scene,
                          GeometryCache& geometry, double width, double height);

// The sub-rectangle of an image drawn for a fit, and its placement in the content box.
struct ImagePlacement {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // crop in whole pixels
  Affine transform;                              // crop pixels -> content coordinates
};
std::optional<ImagePlacement> place_image(engine_core::node::ContentFit fit, std::uint32_t iw,
                                          std::uint32_t ih, double left, double top, double cw,
                                          double ch);

}  // namespace engine_render

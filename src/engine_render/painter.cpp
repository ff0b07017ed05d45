/*
 * Turns a node tree into scene commands for one frame, or for a part of one. build_scene sets up
 * the shared state and an optional damage clip, then walks the tree with a Painter, whose enter
 * runs for each node in paint order and whose leave runs after that node's children. enter first
 * decides whether the node or its whole subtree can be skipped against the damage rectangles. It
 * then opens opacity, blur and blend layers, draws backdrop blur, shader textures and the node's
 * own content, and pushes a clip for nodes that clip their children. leave pops those layers in
 * reverse order and draws scroll thumbs above the children. An Entry stack pairs each leave with
 * its enter, and Profiled wraps the painter to time both calls.
 */
#include "engine_render/painter.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine_core/invariant.h"
#include "engine_render/damage.h"
#include "engine_render/svg_paint.h"
#include "engine_render/text_draw.h"
#include "geom/path_ops.h"
#include "geom/shapes.h"

namespace engine_render {

namespace zs = zav::scene;
using engine_core::node::KindTag;
using engine_core::node::Node;
using zav::geom::BezPath;
using zav::geom::Point;

namespace {

using Clock = std::chrono::steady_clock;

// Scroll views and virtual lists always clip their children; other kinds clip only when their
// paint asks.
bool clips_children(const Node& n) {
  const KindTag k = n.kind.tag();
  return k == KindTag::ScrollView || k == KindTag::VirtualList || n.paint.clip_children;
}

// Corner order is top-left, top-right, bottom-right, bottom-left.
std::array<double, 4> radii_of(const engine_core::node::CornerRadii& r) {
  return {r.top_left, r.top_right, r.bottom_right, r.bottom_left};
}

// The node's fill path: per-corner radii when set, else its uniform radius.
PathPtr fill_path(const Node& node, NodeId id, double w, double h, GeometryCache& geometry) {
  // Per-corner radii take precedence over the uniform radius when both are set.
  if (node.paint.effects->corner_radii) {
    return geometry.rounded_rect_fill_per_corner(id, w, h,
                                                 radii_of(node.paint.effects->corner_radii->value));
  }
  return geometry.rounded_rect_fill(id, w, h, node.paint.corner_radius.value);
}

// True for any per-corner radii, even when all of them are zero.
bool has_rounding(const Node& node) {
  return node.paint.effects->corner_radii.has_value() || node.paint.corner_radius.value > 0;
}

zs::StrokeStyle round_stroke(double width) {
  zs::StrokeStyle s;
  s.width = width;
  s.join = zs::Join::Round;
  s.start_cap = zs::Cap::Round;
  s.end_cap = zs::Cap::Round;
  s.miter_limit = 4.0;
  return s;
}

// A rounded rectangle whose radius is clamped to half the shorter side of the normalised rectangle.
BezPath clamped_rounded_rect(const Rect& raw, double radius) {
  // abs() normalises reversed extents. A radius of 10 on a 6x30 rectangle is clamped to 3, and a
  // negative radius is clamped to 0.
  const Rect r = raw.abs();
  const double c = std::max(0.0, std::min(radius, std::min(r.width(), r.height()) / 2.0));
  return rounded_rect(r, {c, c, c, c});
}

struct Padding {
  double left = 0, right = 0, top = 0, bottom = 0;
};
Padding padding_of(const engine_core::tree::Tree& tree, NodeId id) {
  const auto& p = tree.layout(id).padding;
  return {p.left, p.right, p.top, p.bottom};
}

// Whole pixels outward on each axis (inward for inverted extents).
Rect round_out(const Rect& r) {
  Rect o;
  // For example, x from 1.2 to 3.7 becomes 1 to 4, so the result covers every pixel the rectangle
  // touches.
  if (r.x0 < r.x1) {
    o.x0 = std::floor(r.x0);
    o.x1 = std::ceil(r.x1);
  } else {
    o.x0 = std::ceil(r.x0);
    o.x1 = std::floor(r.x1);
  }
  if (r.y0 < r.y1) {
    o.y0 = std::floor(r.y0);
    o.y1 = std::ceil(r.y1);
  } else {
    o.y0 = std::ceil(r.y0);
    o.y1 = std::floor(r.y1);
  }
  return o;
}

}  // namespace

// Maps each gradient kind to its scene counterpart and converts the stop colours; Pad repeats the
// end colours beyond the first and last stops.
zs::Gradient scene_gradient(const engine_core::gradient::GradientPaint& g) {
  using K = engine_core::gradient::GradientPaint::Kind;
  zs::Gradient out;
  switch (g.kind) {
    case K::Linear:
      out.kind = zs::LinearGradient{g.start, g.end};
      break;
    case K::Radial:
      out.kind = zs::RadialGradient{g.start, g.start_radius, g.end, g.end_radius};
      break;
    case K::Sweep:
      out.kind = zs::SweepGradient{g.start, g.start_angle, g.end_angle};
      break;
  }
  out.stops.reserve(g.stops.size());
  for (const auto& s : g.stops) out.stops.push_back({s.offset, text_draw::to_scene(s.color)});
  out.extend = zs::Extend::Pad;
  return out;
}

// A device-space box for everything the node itself paints. The local box is grown for each
// visible shadow, mapped by the node's transform, grown again for layer blur and antialiasing, and
// finally limited to the node's clip.
Rect estimate_painted_rect(const ResolvedNode& r) {
  const Node& n = *r.node;
  Rect local{0, 0, r.width, r.height};
  for (const auto& s : n.paint.effects->shadows.value) {
    if (!(s.color.a > 0)) continue;
    // Spread 4 and blur 10 grow the shadow's box by 4 + 15 + 1 = 20 on every side of its offset; a
    // negative spread or blur adds nothing.
    const double grow = std::max(0.0, s.spread) + std::max(0.0, s.blur) * 1.5 + 1.0;
    local = local.union_with(Rect{s.offset_x - grow, s.offset_y - grow, r.width + s.offset_x + grow,
                                  r.height + s.offset_y + grow});
  }
  Rect out = r.transform.apply_rect(local);
  const double blur = n.paint.effects->blur.value;
  // Blur is in local units, so it is scaled by r.scale to device pixels; three standard deviations
  // cover the visible reach of a Gaussian.
  if (blur > 0) out = out.inflate(3 * blur * r.scale, 3 * blur * r.scale);
  out = out.inflate(1, 1);  // antialiasing
  return walk::intersect_or_empty(out, r.clip);
}

// ---- painting routines ------------------------------------------------------------

void fill_box(const Node& node, NodeId id, double w, double h, GeometryCache& geometry,
              Scene& scene) {
  // A gradient fill ignores the plain fill colour, and its paint transform is reset afterwards so
  // later fills do not inherit it.
  if (node.paint.fill_gradient) {
    const auto gp = node.paint.fill_gradient->value.resolve(w, h);
    scene.set_paint(zs::Paint{scene_gradient(gp)});
    scene.set_paint_transform(gp.paint_transform);
    scene.fill_path(fill_path(node, id, w, h, geometry));
    scene.set_paint_transform(Affine::identity());
    return;
  }
  scene.set_paint(text_draw::to_scene(node.paint.fill.value));
  // An unrounded box is filled as a rectangle instead of a path.
  if (!node.paint.effects->corner_radii && node.paint.corner_radius.value <= 0) {
    scene.fill_rect(Rect{0, 0, w, h});
  } else {
    scene.fill_path(fill_path(node, id, w, h, geometry));
  }
}

void stroke_box(const Node& node, NodeId id, double w, double h, GeometryCache& geometry,
                Scene& scene) {
  // !(sw > 0) also rejects NaN widths.
  const double sw = node.paint.stroke_width.value;
  if (!(sw > 0)) return;
  const bool gradient = set_shape_paint(scene, node.paint.stroke_color.value,
                                        node.paint.stroke_gradient.get(), Rect{0, 0, w, h});
  const double r = node.paint.corner_radius.value;
  // Thick borders are filled as the ring their round-joined stroke would cover:
  // the same pixels, for a fraction of a stroke's cost.
  if (node.paint.effects->corner_radii) {
    // Even-odd filling makes the ring's inner contour a hole; the rule goes back to non-zero
    // straight after.
    scene.set_fill_rule(zs::FillRule::EvenOdd);
    scene.fill_path(geometry.rounded_rect_ring_per_corner(
        id, w, h, radii_of(node.paint.effects->corner_radii->value), sw));
    scene.set_fill_rule(zs::FillRule::NonZero);
  } else if (sw <= 1 && r <= 0 && 2 * sw < std::min(w, h)) {
    // Hairlines as four strips.
    scene.fill_rect(Rect{0, 0, w, sw});
    // The top and bottom strips span the full width and the side strips fit between them, so no
    // pixel is covered twice; the 2*sw < min(w, h) test keeps the strips from crossing.
    scene.fill_rect(Rect{0, h - sw, w, h});
    scene.fill_rect(Rect{0, sw, sw, h - sw});
    scene.fill_rect(Rect{w - sw, sw, w, h - sw});
  } else {
    // The radius passed is r - sw/2, floored at 0: r = 8 with sw = 4 gives 6.
    scene.set_fill_rule(zs::FillRule::EvenOdd);
    scene.fill_path(geometry.rounded_rect_ring(id, w, h, std::max(r - sw / 2, 0.0), sw));
    scene.set_fill_rule(zs::FillRule::NonZero);
  }
  // Clears the box-relative gradient transform that set_shape_paint left set.
  if (gradient) scene.set_paint_transform(Affine::identity());
}

// Returns whether it set a gradient paint transform, which the caller must reset to identity after
// drawing. The gradient is resolved to the box's size and moved to the box's corner, so a box at
// (10, 20) shifts it by (10, 20).
bool set_shape_paint(Scene& scene, const engine_core::Color& colour,
                     const engine_core::gradient::Gradient* gradient, const Rect& box) {
  if (!gradient) {
    scene.set_paint(text_draw::to_scene(colour));
    return false;
  }
  const auto gp = gradient->resolve(box.width(), box.height());
  scene.set_paint(zs::Paint{scene_gradient(gp)});
  scene.set_paint_transform(Affine::translate(box.x0, box.y0) * gp.paint_transform);
  return true;
}

void fill_scrollbar_thumb(const zs::Color& colour, const Affine& transform, Scene& scene, double x,
                          double y, double w, double h) {
  scene.set_transform(transform);
  scene.set_paint(colour);
  const Rect r = Rect{x, y, x + w, y + h}.abs();
  // The thumb's corner radius is at most 2, and at most half the thumb's thinner side.
  const double radius = std::min(2.0, std::min(r.width(), r.height()) / 2.0);
  scene.fill_path(clamped_rounded_rect(r, radius));
}

void paint_shader_texture(const Node& node, NodeId id, const Affine& transform, std::uint32_t tw,
                          std::uint32_t th, Scene& scene, GeometryCache& geometry, double w,
                          double h) {
  scene.set_transform(transform);
  // Rounded nodes clip the texture to their fill shape.
  const bool clip = has_rounding(node);
  if (clip) scene.push_clip_layer(*fill_path(node, id, w, h, geometry));
  scene.set_paint(zs::ImageBrush{shader_texture_id(id), std::nullopt});
  // Maps texture pixels onto the node's size: a 200x100 texture on a 100x50 node scales by 0.5. A
  // texture side of zero gives a scale of 0 instead of a division by zero.
  scene.set_paint_transform(Affine::scale(tw ? w / tw : 0.0, th ? h / th : 0.0));
  scene.fill_rect(Rect{0, 0, w, h});
  scene.set_paint_transform(Affine::identity());
  if (clip) scene.pop_layer();
}

namespace {

// A node's shadows, last first, so the first listed ends on top.
void paint_shadows(const Node& node, double w, double h, Scene& scene) {
  const auto& shadows = node.paint.effects->shadows.value;
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    const auto& s = *it;
    if (!(s.color.a > 0)) continue;
    const Rect rect{s.offset_x - s.spread, s.offset_y - s.spread, w + s.offset_x + s.spread,
                    h + s.offset_y + s.spread};
    double radius = node.paint.corner_radius.value;
    if (node.paint.effects->corner_radii) {
      const auto a = radii_of(node.paint.effects->corner_radii->value);
      // A blurred shadow takes one radius, so per-corner radii are averaged: 4, 4, 0, 0 gives 2.
      radius = (a[0] + a[1] + a[2] + a[3]) / 4.0;
    }
    // Spread enlarges the radius as well, floored at 0.
    radius = std::max(radius + s.spread, 0.0);
    scene.set_paint(text_draw::to_scene(s.color));
    if (s.blur > 0) {
      scene.fill_blurred_rounded_rect(rect, radius, s.blur / 2);
    } else {
      scene.fill_path(clamped_rounded_rect(rect, radius));
    }
  }
}

// A canvas's drawing commands, in the scene's current transform.
void paint_canvas_commands(const std::vector<engine_core::canvas::DrawCommand>& commands,
                           Scene& scene) {
  for (const auto& cmd : commands) {
    bool gradient = false;
    if (const auto* fr = std::get_if<engine_core::canvas::FillRect>(&cmd)) {
      const Rect box{fr->x, fr->y, fr->x + fr->width, fr->y + fr->height};
      gradient = set_shape_paint(scene, fr->paint.color,
                                 fr->paint.gradient ? &*fr->paint.gradient : nullptr, box);
      scene.fill_path(zav::geom::rect_path(box));
    } else if (const auto* fc = std::get_if<engine_core::canvas::FillCircle>(&cmd)) {
      const Rect box{fc->cx - fc->radius, fc->cy - fc->radius, fc->cx + fc->radius,
                     fc->cy + fc->radius};
      gradient = set_shape_paint(scene, fc->paint.color,
                                 fc->paint.gradient ? &*fc->paint.gradient : nullptr, box);
      scene.fill_path(zav::geom::circle_path({fc->cx, fc->cy}, fc->radius));
    } else if (const auto* sp = std::get_if<engine_core::canvas::StrokePath>(&cmd)) {
      const Rect box = zav::geom::bounding_box(sp->path);
      gradient = set_shape_paint(scene, sp->paint.color,
                                 sp->paint.gradient ? &*sp->paint.gradient : nullptr, box);
      scene.stroke_path(sp->path, round_stroke(sp->width));
    }
    // Each command resets its own gradient transform, so the next command starts from the
    // identity.
    if (gradient) scene.set_paint_transform(Affine::identity());
  }
}

}  // namespace

// Returns the source sub-rectangle of the image and the transform from image pixels to node-local
// space. Returns none when the image or the content box has no positive, finite size.
std::optional<ImagePlacement> place_image(engine_core::node::ContentFit fit, std::uint32_t iw,
                                          std::uint32_t ih, double left, double top, double cw,
                                          double ch) {
  using engine_core::node::ContentFit;
  if (iw == 0 || ih == 0 || !(cw > 0) || !(ch > 0) || !std::isfinite(cw) || !std::isfinite(ch)) {
    return std::nullopt;  // nothing visible to draw
  }
  const double fw = iw, fh = ih;
  ImagePlacement p;
  switch (fit) {
    case ContentFit::Fill:
      // Fill stretches each axis separately: a 100x50 image in a 200x200 box scales by 2 and 4.
      p = {0, 0, iw, ih, Affine::translate(left, top) * Affine::scale(cw / fw, ch / fh)};
      return p;
    case ContentFit::Contain: {
      // Contain scales both axes by the smaller factor and centres the image: a 100x50 image in
      // 200x200 scales by 2 and sits 50 down from the top.
      const double s = std::min(cw / fw, ch / fh);
      p = {0, 0, iw, ih,
           Affine::translate(left + (cw - s * fw) / 2, top + (ch - s * fh) / 2) * Affine::scale(s)};
      return p;
    }
    case ContentFit::Cover: {
      // Cover crops the image to the content box's aspect ratio, then scales the crop to fill the
      // box. For a 200x100 image (aspect 2) in a 100x100 box (aspect 1), k = 100 and o = 50, so
      // columns 50 to 150 are kept at scale 1.
      const double ca = cw / ch, ia = fw / fh;
      std::uint32_t x0 = 0, x1 = iw, y0 = 0, y1 = ih;
      if (ia > ca) {
        const double k = ca * fh;
        const double o = std::max((fw - k) / 2, 0.0);
        // The clamps keep at least one source column or row, inside the image, however thin the
        // crop rounds to.
        x0 = std::uint32_t(std::min(std::round(o), fw - 1));
        x1 = std::uint32_t(std::clamp(std::round(o + k), double(x0 + 1), fw));
      } else {
        const double k = fw / ca;
        const double o = std::max((fh - k) / 2, 0.0);
        y0 = std::uint32_t(std::min(std::round(o), fh - 1));
        y1 = std::uint32_t(std::clamp(std::round(o + k), double(y0 + 1), fh));
      }
      p = {
          x0, y0, x1, y1,
          Affine::translate(left, top) * Affine::scale(cw / double(x1 - x0), ch / double(y1 - y0))};
      return p;
    }
  }
  return std::nullopt;
}

// ---- the painter ------------------------------------------------------------------

bool Painter::skip(NodeId child) const {
  // Without damage rectangles or recorded extents, nothing is skipped.
  if (!damage_rects || !records) return false;
  const std::optional<Rect> extent = records(child);
  // A child with no recorded extent is skipped only when the records are declared to cover every
  // painted node.
  if (!extent) return records_cover_all;
  // An empty damage list means nothing needs repainting.
  if (damage_rects->empty()) return true;
  for (const Rect& d : *damage_rects) {
    if (walk::touches(*extent, d)) return false;
  }
  return true;
}

bool Painter::candidates(NodeId parent, std::span<const NodeId> children,
                         std::vector<std::uint32_t>& visit) const {
  // Few children are cheaper to test one by one.
  constexpr std::size_t kMinCulled = 32;
  // Returns false so the caller tests each child with skip; otherwise it passes on cull's answer,
  // with visit as cull filled it.
  if (!damage_rects || !records || !cull || children.size() < kMinCulled) return false;
  return cull(parent, children, *damage_rects, visit);
}

bool Painter::enter(const ResolvedNode& r) {
  // After the stop node, no further node is entered; this ends a backdrop's nested walk just
  // before the node whose backdrop it draws.
  if (stopped) return false;
  if (stop_at && r.id == stop_at) {
    stopped = true;
    return false;
  }
  const Node& node = *r.node;
  Scene& scene = *s_.scene;

  bool painted = true;
  if (damage_rects) {
    if (records) {
      // A recorded extent that touches no damage rectangle skips the node together with its whole
      // subtree.
      if (const auto extent = records(r.id)) {
        if (damage_rects->empty()) return false;
        bool any = false;
        for (const Rect& d : *damage_rects) any = any || walk::touches(*extent, d);
        if (!any) return false;
      }
    }
    const Rect pr = s_.painted_rect ? s_.painted_rect(r) : estimate_painted_rect(r);
    painted = false;
    for (const Rect& d : *damage_rects) painted = painted || walk::touches(pr, d);
    // A clipping node whose own painted box misses every damage rectangle cannot show children
    // there either, so it is skipped whole. Other unpainted nodes are still entered for the sake
    // of their children.
    if (!painted && clips_children(node)) return false;
  }

  // The effect root is the node whose subtree is being rendered on its own through walk_root; its
  // own opacity, blur, blend, backdrop and ready texture are not applied in that walk.
  const bool is_effect_root = effect_root && r.id == effect_root;
  bool effect = false, blurring = false;
  if (!is_effect_root) {
    const double opacity = node.paint.opacity.value;
    const double blur = node.paint.effects->blur.value;
    const auto blend = node.paint.blend_mode;
    // Opacity below 1, a layer blur or a non-normal blend opens one layer that carries all of
    // them. It is popped in leave, or right away when an effect texture is drawn.
    if (opacity < 1 || blur > 0 || blend != engine_core::node::Blend::Normal) {
      scene.set_transform(r.transform);
      zs::Layer layer;
      if (blend != engine_core::node::Blend::Normal) {
        // The blend value is cast straight to the scene's mix mode, so the two enumerations must
        // list their modes in the same order.
        layer.blend = zs::BlendMode{static_cast<zs::Mix>(blend), zs::Compose::SrcOver};
      }
      if (opacity < 1) layer.opacity = float(opacity);
      if (blur > 0) layer.blur_std_dev = float(blur);
      scene.push_layer(layer);
      blurring = blur > 0;
      effect = true;
    }
  }

  const ReadyTexture* tex = nullptr;
  if (!is_effect_root && s_.ready) {
    auto it = s_.ready->find(r.id);
    if (it != s_.ready->end()) tex = &it->second;
  }

  if (!is_effect_root) {
    const double bb = node.paint.effects->backdrop_blur.value;
    // Backdrops nest at most two deep, because a nested walk can meet another backdrop node, and
    // are never drawn during an effect-root render.
    if (painted && !effect_root && backdrop_depth < 2 && bb > 0) paint_backdrop(r, bb);
  }

  // A ready effect texture stands in for the node and its whole subtree: it is drawn scaled to the
  // node's box, and returning false keeps the walk out of the children. As with every false
  // return, no Entry is pushed.
  if (tex && tex->effect) {
    if (painted) {
      scene.set_transform(r.transform);
      scene.set_paint(zs::ImageBrush{shader_texture_id(r.id), std::nullopt});
      scene.set_paint_transform(Affine::scale(tex->width ? r.width / tex->width : 0.0,
                                              tex->height ? r.height / tex->height : 0.0));
      scene.fill_rect(Rect{0, 0, r.width, r.height});
      scene.set_paint_transform(Affine::identity());
    }
    if (effect) scene.pop_layer();
    return false;
  }
  // A blurring layer spreads what is drawn into it past the clip: nothing inside
  // it is left out for missing the clip.
  if (blurring) ++blur_layers_;
  // A ready non-effect texture is drawn beneath the node's own content.
  if (painted) {
    if (tex) {
      paint_shader_texture(node, r.id, r.transform, tex->width, tex->height, scene, *s_.geometry,
                           r.width, r.height);
    }
    paint_content(r);
  }

  bool clip = false;
  // Children are clipped to the node's box rounded by its uniform radius, and leave pops this
  // layer.
  if (clips_children(node)) {
    scene.set_transform(r.transform);
    scene.push_clip_layer(
        *s_.geometry->rounded_rect_fill(r.id, r.width, r.height, node.paint.corner_radius.value));
    clip = true;
  }
  // Recorded so that leave pops exactly the layers enter opened and undoes the blur count.
  stack_.push_back({effect, clip, painted, blurring});
  return true;
}

// Draws a blurred copy of whatever the frame paints before this node, clipped to the node's fill
// shape. It pushes that shape clip, then a blur layer, then a device-space region clip; a nested
// painter re-walks the frame from the root until it reaches this node; and the three layers are
// popped in reverse.
void Painter::paint_backdrop(const ResolvedNode& r, double bb) {
  Scene& scene = *s_.scene;
  // The region reaches three blur widths past the node's bounds so that pixels blurred into the
  // node are drawn: a backdrop blur of 4 adds 12 on each side, and the result is then limited to
  // the viewport.
  const Rect grown = r.bounds.inflate(3 * bb, 3 * bb);
  const Rect region = walk::intersect_or_empty(grown, s_.viewport);
  // A region with no area inside the viewport, or a NaN size, draws nothing.
  if (!(region.width() > 0) || !(region.height() > 0)) return;
  scene.set_transform(r.transform);
  scene.push_clip_layer(*fill_path(*r.node, r.id, r.width, r.height, *s_.geometry));
  zs::Layer blur;
  blur.blur_std_dev = float(bb);
  scene.push_layer(blur);
  // The region is in device space, so the transform is set to identity before that clip.
  scene.set_transform(Affine::identity());
  scene.push_clip_layer(zav::geom::rect_path(region));
  // The backdrop is what the frame paints before this node. The walk resolves
  // nodes against the viewport as the frame's own walk does: a region clip
  // would drop an ancestor lying outside the region with all its subtree, this
  // node among them, and the walk would then run on past it into nodes drawn
  // above. Only the clip above limits what is drawn (painted-rect estimates
  // miss overflowing text, so nothing is left out on them).
  Painter nested(s_);
  nested.stop_at = r.id;
  nested.backdrop_depth = backdrop_depth + 1;
  walk::walk(*s_.tree, s_.root, s_.root_transform, s_.viewport, nested);
  scene.pop_layer();
  scene.pop_layer();
  scene.pop_layer();
}

void Painter::paint_content(const ResolvedNode& r) {
  const Node& node = *r.node;
  Scene& scene = *s_.scene;
  GeometryCache& geometry = *s_.geometry;
  const double w = r.width, h = r.height;
  scene.set_transform(r.transform);

  // Shadows are drawn first, so the node's fill covers them.
  paint_shadows(node, w, h, scene);

  const Padding pad = padding_of(*s_.tree, r.id);
  // The content box inside the padding, floored at zero.
  const double cw = std::max(w - pad.left - pad.right, 0.0);
  const double ch = std::max(h - pad.top - pad.bottom, 0.0);
  const bool focused = s_.tree->focused == r.id;

  switch (node.kind.tag()) {
    case KindTag::Box:
    case KindTag::Container:
    case KindTag::VirtualList:
    case KindTag::ScrollView:
      fill_box(node, r.id, w, h, geometry, scene);
      stroke_box(node, r.id, w, h, geometry, scene);
      break;
    case KindTag::Text: {
      const auto* g = node.paint.fill_gradient ? &node.paint.fill_gradient->value : nullptr;
      text_draw::draw_painted(
          *s_.text, scene, *node.kind.text(),
          {node.paint.fill.value, pad.left, pad.top, float(cw), Affine::identity(),
           visible_local(r), visible_pieces(r), ahead_local(r)},
          r.id, g);
      // Set back to the node's transform so the border is drawn in node space, whatever the text
      // drawing left set.
      scene.set_transform(r.transform);
      stroke_box(node, r.id, w, h, geometry, scene);
      break;
    }
    case KindTag::TextInput: {
      fill_box(node, r.id, w, h, geometry, scene);
      const auto& field = *node.kind.text_input();
      // Only multiline fields clip their text to the box; the text is shifted by the field's
      // scroll offsets.
      const bool clip = field.multiline;
      if (clip)
        scene.push_clip_layer(
            *geometry.rounded_rect_fill(r.id, w, h, node.paint.corner_radius.value));
      text_draw::draw_field(
          *s_.text, scene, field,
          {field.text_fill.value, pad.left - field.scroll_x, pad.top - field.scroll_y, float(cw),
           Affine::identity(), visible_local(r), visible_pieces(r), ahead_local(r)},
          focused, r.id);
      if (clip) scene.pop_layer();
      stroke_box(node, r.id, w, h, geometry, scene);
      break;
    }
    case KindTag::Terminal:
      fill_box(node, r.id, w, h, geometry, scene);
      // The terminal receives the node's full transform, where the text kinds above pass the
      // identity.
      text_draw::draw_terminal(*s_.text, scene, *node.kind.terminal(),
                               {kTerminalColor, pad.left, pad.top, float(cw), r.transform}, focused,
                               r.id);
      stroke_box(node, r.id, w, h, geometry, scene);
      break;
    case KindTag::Canvas: {
      fill_box(node, r.id, w, h, geometry, scene);
      // Canvas commands are in content coordinates, measured from the padding corner.
      scene.set_transform(r.transform * Affine::translate(pad.left, pad.top));
      paint_canvas_commands(node.kind.canvas()->commands, scene);
      scene.set_transform(r.transform);
      stroke_box(node, r.id, w, h, geometry, scene);
      break;
    }
    case KindTag::Image: {
      fill_box(node, r.id, w, h, geometry, scene);
      const auto& img = *node.kind.image();
      const bool clip = has_rounding(node);
      if (clip) scene.push_clip_layer(*fill_path(node, r.id, w, h, geometry));
      // The same 1 to 8192 side range that ImageTextureCache uploads as textures.
      const bool sized = img.pixel_width >= 1 && img.pixel_width <= 8192 && img.pixel_height >= 1 &&
                         img.pixel_height <= 8192;
      if (sized) {
        if (auto pl = place_image(img.fit, img.pixel_width, img.pixel_height, pad.left, pad.top, cw,
                                  ch)) {
          scene.push_layer(zs::Layer{});
          scene.set_paint(zs::ImageBrush{image_texture_id(r.id),
                                         zs::ImageBrush::Source{pl->x0, pl->y0, pl->x1, pl->y1}});
          scene.set_paint_transform(pl->transform);
          // The filled rectangle is the placed source region in local space: the whole content box
          // for Fill and Cover, and the centred, smaller box for Contain.
          scene.fill_rect(pl->transform.apply_rect(
              Rect{0, 0, double(pl->x1 - pl->x0), double(pl->y1 - pl->y0)}));
          scene.set_paint_transform(Affine::identity());
          scene.pop_layer();
        }
      }
      if (clip) scene.pop_layer();
      stroke_box(node, r.id, w, h, geometry, scene);
      break;
    }
    case KindTag::Svg: {
      fill_box(node, r.id, w, h, geometry, scene);
      const bool clip = has_rounding(node);
      if (clip) scene.push_clip_layer(*fill_path(node, r.id, w, h, geometry));
      const auto& doc = node.kind.svg()->document;
      if (doc && cw > 0 && ch > 0) {
        scene.push_clip_layer(
            zav::geom::rect_path(Rect{pad.left, pad.top, pad.left + cw, pad.top + ch}));
        // An SVG without a positive size is drawn unscaled at the padding corner.
        double sc = 1, ox = 0, oy = 0;
        if (doc->width > 0 && doc->height > 0) {
          // Fits the document inside the content box without changing its aspect and centres it: a
          // 100x50 document in 200x200 scales by 2 and sits 50 from the top.
          sc = std::min(cw / doc->width, ch / doc->height);
          ox = (cw - doc->width * sc) / 2;
          oy = (ch - doc->height * sc) / 2;
        }
        paint_svg_group(
            doc->root,
            r.transform * Affine::translate(pad.left + ox, pad.top + oy) * Affine::scale(sc),
            scene);
        scene.pop_layer();
      }
      if (clip) scene.pop_layer();
      scene.set_transform(r.transform);
      stroke_box(node, r.id, w, h, geometry, scene);
      break;
    }
    case KindTag::Path: {
      // The path's fill and stroke outlines are built for the content size and can differ from
      // each other.
      const auto [fill, stroke] = node.kind.path()->geometry(cw, ch);
      scene.set_transform(r.transform * Affine::translate(pad.left, pad.top));
      const auto* fg = node.paint.fill_gradient ? &node.paint.fill_gradient->value : nullptr;
      // A fully transparent plain fill is skipped; a gradient fill is always drawn.
      if (fg || node.paint.fill.value.a > 0) {
        const bool g =
            set_shape_paint(scene, node.paint.fill.value, fg, zav::geom::bounding_box(fill));
        scene.fill_path(fill);
        if (g) scene.set_paint_transform(Affine::identity());
      }
      const double sw = node.paint.stroke_width.value;
      if (sw > 0 && !stroke.empty()) {
        const bool g =
            set_shape_paint(scene, node.paint.stroke_color.value, node.paint.stroke_gradient.get(),
                            zav::geom::bounding_box(stroke));
        scene.stroke_path(stroke, round_stroke(sw));
        if (g) scene.set_paint_transform(Affine::identity());
      }
      scene.set_transform(r.transform);
      break;
    }
  }
}

// Draws a scroll thumb for a scroll view or virtual list whose content is longer than its box; it
// is called from leave after the children and the clip are done.
void Painter::paint_thumbs(const ResolvedNode& r) {
  const Node& node = *r.node;
  Scene& scene = *s_.scene;
  const double w = r.width, h = r.height;
  if (const auto* sv = node.kind.scroll_view()) {
    const auto kids = s_.tree->content_children(r.id);
    if (kids.empty() || !s_.tree->get(kids.front())) return;
    const auto& l = s_.tree->layout(kids.front());
    const double content = sv->horizontal ? l.size.width : l.size.height;
    const double viewport = sv->horizontal ? w : h;
    if (!(viewport < content)) return;
    const double track = viewport - 4;
    if (!(track > 0)) return;
    // Thumb length follows the visible share of the content, at least 32 and at most the track,
    // which is the viewport less 2 at each end. Viewport 200 with content 800 gives a track of 196
    // and a length of max(49, 32) = 49.
    const double len = std::min(std::max(track * viewport / content, 32.0), track);
    const double max = std::max(content - viewport, 0.0);
    // Maps the scroll position 0..max onto 0..track-len and adds the 2 end margin: with viewport
    // 200 and content 800, an offset of 300 out of 600 gives 0.5*147 + 2 = 75.5.
    const double off = (max > 0 ? sv->offset.value / max : 0.0) * (track - len) + 2;
    const double t = sv->scrollbar_width;
    const zs::Color colour =
        sv->scrollbar_fill ? text_draw::to_scene(*sv->scrollbar_fill) : kThumbColor;
    if (sv->horizontal) {
      // Horizontal thumbs run along the bottom edge, 2 in from it; vertical thumbs run along the
      // right edge.
      fill_scrollbar_thumb(colour, r.transform, scene, off, h - t - 2, len, t);
    } else {
      fill_scrollbar_thumb(colour, r.transform, scene, w - t - 2, off, t, len);
    }
  } else if (const auto* vl = node.kind.virtual_list()) {
    const double total = vl->total_extent();
    if (!(total > h)) return;
    const double track = h - 4;
    if (!(track > 0)) return;
    const double len = std::min(std::max(track * h / total, 32.0), track);
    const double max = std::max(total - h, 0.0);
    const double off = (max > 0 ? vl->offset.value / max : 0.0) * (track - len) + 2;
    // Virtual-list thumbs have a fixed width of 4 and always use the default colour.
    fill_scrollbar_thumb(kThumbColor, r.transform, scene, w - 4 - 2, off, 4, len);
  }
}

void Painter::leave(const ResolvedNode& r) {
  if (stack_.empty()) engine_core::invariant_failed("every node left was entered");
  const Entry e = stack_.back();
  stack_.pop_back();
  if (e.clip) {
    s_.scene->pop_layer();
    // Thumbs are drawn after the clip is popped, so the content clip does not cut them; they are
    // drawn only when the node itself was painted.
    if (e.painted) paint_thumbs(r);
  }
  if (e.effect) s_.scene->pop_layer();
  if (e.blur) --blur_layers_;
}

std::optional<Rect> Painter::visible_local(const ResolvedNode& r) const {
  // Inside a blur layer, painting spreads past any clip, so no visible-area limit is given.
  if (blur_layers_ > 0) return std::nullopt;
  Rect shown = r.clip;
  if (damage_rects) {
    std::optional<Rect> damaged;
    for (const Rect& d : *damage_rects) damaged = damaged ? damaged->union_with(d) : d;
    // The visible area is the clip intersected with the union of the damage rectangles; an empty
    // damage list collapses it to an empty rectangle at the clip's corner.
    shown = damaged ? walk::intersect_or_empty(shown, *damaged)
                    : Rect{shown.x0, shown.y0, shown.x0, shown.y0};
  }
  const auto inverse = r.transform.inverse();
  // A transform that cannot be inverted gives no limit.
  if (!inverse) return std::nullopt;
  // Antialiasing and whole-pixel glyph placement reach a pixel beyond an outline.
  return inverse->apply_rect(shown.inflate(2, 2));
}

std::vector<Rect> Painter::visible_pieces(const ResolvedNode& r) const {
  std::vector<Rect> out;
  // Separate pieces only help with two or more damage rectangles; with one, visible_local is
  // already just clip ∩ damage.
  if (blur_layers_ > 0 || !damage_rects || damage_rects->size() < 2) return out;
  const auto inverse = r.transform.inverse();
  if (!inverse) return out;
  for (const Rect& d : *damage_rects) {
    const Rect shown{std::max(r.clip.x0, d.x0), std::max(r.clip.y0, d.y0),
                     std::min(r.clip.x1, d.x1), std::min(r.clip.y1, d.y1)};
    // Pieces that miss the clip are dropped, while zero-width pieces on a shared edge are kept.
    if (shown.x0 <= shown.x1 && shown.y0 <= shown.y1)
      out.push_back(inverse->apply_rect(shown.inflate(2, 2)));
  }
  return out;
}

std::vector<Rect> Painter::ahead_local(const ResolvedNode& r) const {
  // Device pixels beyond the clip whose text lines a scroll brings in next.
  constexpr double kAheadMargin = 48;
  std::vector<Rect> out;
  if (blur_layers_ > 0) return out;
  const auto inverse = r.transform.inverse();
  if (!inverse) return out;
  const Rect& c = r.clip;
  // A 48-pixel band is added beyond the top or bottom clip edge only when the node extends past
  // that edge.
  if (r.bounds.y0 < c.y0)
    out.push_back(inverse->apply_rect(Rect{c.x0, c.y0 - kAheadMargin, c.x1, c.y0}));
  if (r.bounds.y1 > c.y1)
    out.push_back(inverse->apply_rect(Rect{c.x0, c.y1, c.x1, c.y1 + kAheadMargin}));
  return out;
}

// ---- profiling ----------------------------------------------------------------------

bool Profiled::enter(const ResolvedNode& r) {
  // For a node entered with true, the enter time is held until leave, so the recorded total covers
  // both calls; a node not descended into is recorded straight away.
  const auto t0 = Clock::now();
  const bool descend = painter_.enter(r);
  const Duration spent = std::chrono::duration_cast<Duration>(Clock::now() - t0);
  if (descend) {
    times_.push_back(spent);
    return true;
  }
  profile_.add(r.id, r.node->kind.name(), false, spent);
  return false;
}

void Profiled::leave(const ResolvedNode& r) {
  // Read before leave pops the Entry it comes from.
  const bool painted = painter_.stack().empty() ? false : painter_.stack().back().painted;
  const auto t0 = Clock::now();
  painter_.leave(r);
  const Duration spent = std::chrono::duration_cast<Duration>(Clock::now() - t0);
  // A node entered with false has no time held here and was already recorded.
  if (times_.empty()) return;
  const Duration total = spent + times_.back();
  times_.pop_back();
  profile_.add(r.id, r.node->kind.name(), painted, total);
}

// ---- scenes ---------------------------------------------------------------------------

Scene build_scene(const engine_core::tree::Tree& tree, const SceneRequest& req,
                  text::TextRenderer& text, GeometryCache& geometry) {
  Scene scene(req.width, req.height);
  scene.reserve(req.expected_commands);
  const Rect viewport{0, 0, double(req.width), double(req.height)};
  bool clipped = false;
  // With damage_clip set, the whole scene is clipped to the damage rectangles, each rounded out to
  // whole pixels.
  if (req.damage_rects && req.damage_clip) {
    BezPath clip;
    for (const Rect& d : *req.damage_rects) clip.append(zav::geom::rect_path(round_out(d)));
    scene.push_clip_layer(clip);
    clipped = true;
  }
  // Used when the request has no ready textures, so the painter can always look textures up.
  static const ReadyTextures kNone;
  PainterShared shared;
  shared.tree = &tree;
  shared.ready = req.ready ? req.ready : &kNone;
  shared.scene = &scene;
  shared.text = &text;
  shared.geometry = &geometry;
  shared.root = req.root;
  // Logical coordinates are scaled to device pixels at the root.
  shared.root_transform = Affine::scale(req.scale);
  shared.viewport = viewport;
  shared.scale = req.scale;
  shared.painted_rect = req.painted_rect;
  shared.overhang = [&text, &tree](const ResolvedNode& r, const Rect& c) {
    return damage::text_ink_reaches(text, tree, r, c);
  };
  Painter painter(shared);
  painter.damage_rects = req.damage_rects;
  painter.records = req.records;
  painter.cull = req.cull;
  // Cover-all is honoured only when records exist.
  painter.records_cover_all = req.records_cover_all && req.records;
  painter.effect_root = req.effect_root;

  auto run = [&](auto& visitor) {
    // An effect-root render walks the root's subtree without viewport culling, while a frame walk
    // culls against the viewport.
    if (req.effect_root) {
      walk::walk_root(tree, req.root, shared.root_transform, visitor);
    } else {
      walk::walk_frame(tree, req.root, shared.root_transform, viewport, req.scale, visitor);
    }
  };
  if (req.profile) {
    Profiled profiled(painter, *req.profile);
    run(profiled);
  } else {
    run(painter);
  }
  // Closes the damage clip opened above.
  if (clipped) scene.pop_layer();
  return scene;
}

}  // namespace engine_render

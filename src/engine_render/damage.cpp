// Damage records: the hashes that summarise what and where a node draws, the
// painted rectangle, the full recording walk, and the rectangle merge.
#include "engine_render/damage.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <variant>

#include "engine_render/text_draw.h"

namespace engine_render::damage {

using engine_core::node::KindTag;
using engine_core::node::Node;
namespace node = engine_core::node;

namespace {

void color(Hasher& h, const engine_core::Color& c) {
  h.f32(c.r);
  h.f32(c.g);
  h.f32(c.b);
  h.f32(c.a);
}

void opt_color(Hasher& h, const std::optional<engine_core::Color>& c) {
  h.flag(bool(c));
  if (c) color(h, *c);
}

void rect(Hasher& h, const Rect& r) {
  h.f64(r.x0);
  h.f64(r.y0);
  h.f64(r.x1);
  h.f64(r.y1);
}

void thumb_drag(Hasher& h, const std::optional<node::ThumbDrag>& d) {
  h.flag(bool(d));
  if (d) {
    h.f64(d->pointer);
    h.f64(d->offset);
  }
}

void shape_paint(Hasher& h, const engine_core::canvas::ShapePaint& p) {
  h.flag(bool(p.gradient));
  if (p.gradient) {
    gradient_fingerprint(h, *p.gradient);
  } else {
    color(h, p.color);
  }
}

bool has_padding_content(KindTag k) {
  switch (k) {
    case KindTag::Text:
    case KindTag::Canvas:
    case KindTag::TextInput:
    case KindTag::Image:
    case KindTag::Path:
    case KindTag::Svg:
    case KindTag::Terminal:
      return true;
    default:
      return false;
  }
}

void cell_color(Hasher& h, const node::CellColor& c) {
  h.u8(std::uint8_t(c.kind));
  h.u8(c.index);
  color(h, c.color);
}

void label_content(Hasher& h, const node::TextState* t) { text::hash_label_inputs(h, *t); }

void field_content(Hasher& h, const node::TextFieldState* f) {
  h.str(f->text);
  h.str(f->font_family);
  h.f32(f->font_weight);
  h.f32(f->font_size);
  h.u64(f->caret);
  h.flag(bool(f->anchor));
  if (f->anchor) h.u64(*f->anchor);
  h.flag(bool(f->preedit));
  if (f->preedit) h.str(*f->preedit);
  color(h, f->text_fill.value);
  h.flag(f->multiline);
  h.flag(f->show_whitespace);
  h.u64(f->syntax_spans.size());
  for (const auto& s : f->syntax_spans) {
    h.u64(s.start);
    h.u64(s.end);
    color(h, s.color);
  }
  h.u64(f->folded.size());
  for (const auto& [a, b] : f->folded) {
    h.u64(a);
    h.u64(b);
  }
  h.f64(f->scroll_y);
  h.f64(f->scroll_x);
  h.str(f->placeholder);
  opt_color(h, f->placeholder_color);
  opt_color(h, f->caret_color);
  opt_color(h, f->selection_color);
  h.flag(f->obscured);
}

// The digest of a text's content. Long texts keep theirs by node and edit stamp
// (a stamp names one state of a node), so a text that only moves, as when it
// scrolls, is not hashed in full again.
template <class State, class Feed>
std::uint64_t text_digest(NodeId id, const State& state, std::size_t spans, Feed feed) {
  // A text's size counts its bytes plus 16 for each span. For example, 16000 bytes with 30 spans
  // gives 16000 + 480 = 16480, which is at least 16384, so that digest is kept.
  constexpr std::size_t kKeptFrom = 16384;  // bytes of text and spans
  // When the map reaches this many entries it is emptied in one step; no single entry is evicted.
  constexpr std::size_t kMaxKept = 1024;
  struct Kept {
    NodeId id;
    std::uint64_t digest;
  };
  // Each thread keeps its own map, keyed by edit stamp. The node id stored with the digest is
  // checked on lookup, so a stamp stored for one node never answers for another.
  thread_local std::unordered_map<std::uint64_t, Kept> kept;
  // A stamp of 0 never reads or writes the map, so such texts are hashed in full on every call.
  const bool keep = state.edit_stamp != 0 && state.text.size() + spans * 16 >= kKeptFrom;
  if (keep) {
    if (auto it = kept.find(state.edit_stamp); it != kept.end() && it->second.id == id)
      return it->second.digest;
  }
  Hasher d;
  feed(d, &state);
  const std::uint64_t digest = d.finish();
  if (keep) {
    if (kept.size() >= kMaxKept) kept.clear();
    kept[state.edit_stamp] = {id, digest};
  }
  return digest;
}

// Feeds the part of the fingerprint that depends on the node's kind; kinds with no branch here add
// nothing. With nested false, scroll offsets are left out: record_hasher carries the offset in the
// record's scroll_offset and position hash instead. Focus is fed only for text inputs and
// terminals.
void kind_content(Hasher& h, const engine_core::tree::Tree& tree, NodeId id, const Node& n,
                  bool nested) {
  const bool focused = tree.focused == id;
  if (const auto* t = n.kind.text()) {
    // The whole label content goes in as one 64-bit digest. That lets text_digest reuse the digest
    // it kept for a long text.
    h.u64(text_digest(id, *t, t->options.spans.size(), label_content));
  } else if (const auto* v = n.kind.virtual_list()) {
    h.u64(v->item_count);
    // A flag records whether sizing is the Fixed alternative. Only then is the item extent fed;
    // other sizings are covered by total_extent.
    const auto* fixed = std::get_if<node::VirtualListState::Fixed>(&v->sizing);
    h.flag(bool(fixed));
    if (fixed) h.f64(fixed->item_extent);
    if (nested) h.f64(v->offset.value);
    h.f64(v->total_extent());
    thumb_drag(h, v->thumb_drag);
  } else if (const auto* c = n.kind.canvas()) {
    h.u64(c->commands.size());
    for (const auto& cmd : c->commands) {
      // The variant's alternative index comes first, so a FillRect and a FillCircle fed the same
      // numbers still hash apart.
      h.u8(std::uint8_t(cmd.index()));
      if (const auto* r = std::get_if<engine_core::canvas::FillRect>(&cmd)) {
        h.f64(r->x);
        h.f64(r->y);
        h.f64(r->width);
        h.f64(r->height);
        shape_paint(h, r->paint);
      } else if (const auto* ci = std::get_if<engine_core::canvas::FillCircle>(&cmd)) {
        h.f64(ci->cx);
        h.f64(ci->cy);
        h.f64(ci->radius);
        shape_paint(h, ci->paint);
      } else if (const auto* p = std::get_if<engine_core::canvas::StrokePath>(&cmd)) {
        bez_path(h, p->path);
        h.f64(p->width);
        shape_paint(h, p->paint);
      }
    }
  } else if (const auto* f = n.kind.text_input()) {
    h.flag(focused);
    // Syntax spans and folded ranges are counted together as the span count that text_digest
    // weighs at 16 bytes each.
    h.u64(text_digest(id, *f, f->syntax_spans.size() + f->folded.size(), field_content));
  } else if (n.kind.image()) {
    // An image's pixels are drawn inside its box: they go with the in-box paint.
  } else if (const auto* p = n.kind.path()) {
    bez_path(h, p->data.value.path);
    h.flag(bool(p->view_box));
    if (p->view_box) {
      // Every value of the view box is fed in order after its presence flag.
      for (double v : *p->view_box) h.f64(v);
    }
    h.f64(p->trim_start.value);
    h.f64(p->trim_end.value);
  } else if (n.kind.svg()) {
    // A document is drawn clipped to the box: it goes with the in-box paint.
  } else if (const auto* t = n.kind.terminal()) {
    h.flag(focused);
    h.u32(t->cols);
    h.u32(t->rows);
    h.u64(t->cells.size());
    for (const auto& c : t->cells) {
      h.u32(std::uint32_t(c.ch));
      cell_color(h, c.fg);
      cell_color(h, c.bg);
      // The attributes are packed into one byte: bold is bit 0, faint bit 1, italic bit 2,
      // underline bit 3, inverse bit 4. So bold with italic gives 1 | 4 = 5.
      h.u8(std::uint8_t(c.bold | c.faint << 1 | c.italic << 2 | c.underline << 3 | c.inverse << 4));
    }
    h.str(t->font_family);
    h.f32(t->font_size);
    h.u32(t->cursor.col);
    h.u32(t->cursor.row);
    h.flag(t->cursor.visible);
    // Both selection ends are fed the same way: a presence flag, then the column and row pair when
    // set.
    for (const auto* sel : {&t->selection_start, &t->selection_end}) {
      h.flag(bool(*sel));
      if (*sel) {
        h.u32((*sel)->first);
        h.u32((*sel)->second);
      }
    }
    for (const auto& c : t->palette.ansi) color(h, c);
    color(h, t->palette.foreground);
    color(h, t->palette.background);
    color(h, t->palette.cursor);
    color(h, t->palette.selection);
  } else if (const auto* sv = n.kind.scroll_view()) {
    if (nested) h.f64(sv->offset.value);
    h.flag(sv->horizontal);
    thumb_drag(h, sv->thumb_drag);
    opt_color(h, sv->scrollbar_fill);
    h.f64(sv->scrollbar_width);
    // Each child's laid-out size is fed, so a child that grows or shrinks changes the scroller's
    // fingerprint even when the scroller's own fields stay. Ids with no node are skipped.
    for (NodeId child : n.children) {
      if (!tree.get(child)) continue;
      const auto& l = tree.layout(child);
      h.f32(l.size.width);
      h.f32(l.size.height);
    }
  }
}

}  // namespace

// Feeds the six coefficients a to f in order.
void affine(Hasher& h, const Affine& t) {
  h.f64(t.a);
  h.f64(t.b);
  h.f64(t.c);
  h.f64(t.d);
  h.f64(t.e);
  h.f64(t.f);
}

// The element count goes first. Each element then gives a kind code from 0 to 4 and only the
// points that kind uses, so unused point slots never enter the hash.
void bez_path(Hasher& h, const zav::geom::BezPath& path) {
  using K = zav::geom::PathEl::Kind;
  h.u64(path.size());
  for (const auto& el : path) {
    // The defaults are the ClosePath code with no points, which is what any kind not listed in the
    // switch hashes as.
    std::uint8_t kind = 4;
    int points = 0;
    switch (el.kind) {
      case K::MoveTo:
        kind = 0;
        points = 1;
        break;
      case K::LineTo:
        kind = 1;
        points = 1;
        break;
      case K::QuadTo:
        kind = 2;
        points = 2;
        break;
      case K::CurveTo:
        kind = 3;
        points = 3;
        break;
      case K::ClosePath:
        kind = 4;
        points = 0;
        break;
    }
    h.u8(kind);
    for (int i = 0; i < points; ++i) {
      h.f64(el.p[std::size_t(i)].x);
      h.f64(el.p[std::size_t(i)].y);
    }
  }
}

// The tag goes first. A Linear gradient then feeds one parameter, Radial and Sweep feed three, and
// the stop list follows with its count so stop boundaries are fixed.
void gradient_fingerprint(Hasher& h, const engine_core::gradient::Gradient& g) {
  using Tag = engine_core::gradient::GradientKind::Tag;
  h.u8(std::uint8_t(g.kind.tag));
  switch (g.kind.tag) {
    case Tag::Linear:
      h.f64(g.kind.a);
      break;
    case Tag::Radial:
    case Tag::Sweep:
      h.f64(g.kind.a);
      h.f64(g.kind.b);
      h.f64(g.kind.c);
      break;
  }
  h.u64(g.stops.size());
  for (const auto& s : g.stops) {
    h.f32(s.offset);
    color(h, s.color);
  }
}

namespace {

// The paint inputs that can reach past the node's box (its shape, shadows,
// transform, effects): everything but the in-box paint.
void paint_fingerprint_outer(Hasher& h, const Node& n) {
  const auto& p = n.paint;
  h.f64(p.corner_radius.value);
  h.f64(p.opacity.value);
  affine(h, p.effects->base_transform.value);
  h.f64(p.stroke_width.value);
  h.flag(bool(p.effects->corner_radii));
  if (p.effects->corner_radii) {
    const auto& r = p.effects->corner_radii->value;
    h.f64(r.top_left);
    h.f64(r.top_right);
    h.f64(r.bottom_right);
    h.f64(r.bottom_left);
  }
  h.u64(p.effects->shadows.value.size());
  for (const auto& s : p.effects->shadows.value) {
    color(h, s.color);
    h.f64(s.offset_x);
    h.f64(s.offset_y);
    h.f64(s.blur);
    h.f64(s.spread);
  }
  h.f64(p.effects->translate_x.value);
  h.f64(p.effects->translate_y.value);
  h.f64(p.effects->scale.value);
  h.f64(p.effects->rotation_deg.value);
  h.f64(p.effects->blur.value);
  h.flag(p.clip_children);
  h.u8(std::uint8_t(p.blend_mode));
  h.f64(p.effects->backdrop_blur.value);
}

// The in-box paint: the fill and the border's colour or gradient.
void paint_fingerprint_inner(Hasher& h, const Node& n) {
  const auto& p = n.paint;
  color(h, p.fill.value);
  color(h, p.stroke_color.value);
  h.flag(bool(p.fill_gradient));
  if (p.fill_gradient) gradient_fingerprint(h, p.fill_gradient->value);
  h.flag(bool(p.stroke_gradient));
  if (p.stroke_gradient) gradient_fingerprint(h, *p.stroke_gradient);
}

// What a node draws inside its box and nowhere else: the in-box paint, an
// image's pixels, an SVG document (drawn clipped to the content box).
void in_box_content(Hasher& h, const Node& n) {
  paint_fingerprint_inner(h, n);
  if (const auto* im = n.kind.image()) {
    h.u64(im->pixels ? im->pixels->id : 0);
    h.u32(im->pixel_width);
    h.u32(im->pixel_height);
    h.u8(std::uint8_t(im->format));
    h.u8(std::uint8_t(im->alpha_type));
    h.u8(std::uint8_t(im->fit));
  } else if (const auto* s = n.kind.svg()) {
    // Documents carry a process-unique revision; no document hashes as a marker.
    h.flag(bool(s->document));
    h.u64(s->document ? s->document->revision : 0);
  }
}

}  // namespace

// Outer then inner, the same order node_fingerprint_with and record_hasher use for their split.
void paint_fingerprint(Hasher& h, const Node& n) {
  paint_fingerprint_outer(h, n);
  paint_fingerprint_inner(h, n);
}

// The leading 1 sets a node with a shader apart from the 0 that node_fingerprint_outer writes for
// none. The clock is fed only for animated shaders, so a static shader keeps its hash from frame
// to frame. Inputs are tagged 0 for a missing node, 1 for an image (its pixel id), 2 for a nested
// shader (its size and then its own fingerprint) and 3 for anything else.
void shader_fingerprint(Hasher& h, const engine_core::tree::Tree& tree,
                        const engine_core::shader::Shader& s, int depth, float clock) {
  h.u8(1);
  h.u64(s.id);
  h.u8(std::uint8_t(s.mode));
  h.flag(s.animated);
  const auto [uniforms, assembly] = s.versions();
  h.u64(uniforms);
  h.u64(assembly);
  if (s.animated) h.f32(clock);
  for (const auto& [name, input] : s.inputs) {
    const Node* n = tree.get(input);
    if (!n) {
      h.u8(0);
    } else if (const auto* im = n->kind.image()) {
      h.u8(1);
      h.u64(im->pixels ? im->pixels->id : 0);
    } else if (n->shader() && depth <= 15) {
      h.u8(2);
      const auto& l = tree.layout(input);
      h.f32(l.size.width);
      h.f32(l.size.height);
      shader_fingerprint(h, tree, *n->shader(), depth + 1, clock);
    } else {
      h.u8(3);
    }
  }
}

namespace {

// The node fingerprint without what the node draws inside its box only, which
// node_fingerprint_with feeds last.
void node_fingerprint_outer(Hasher& h, const engine_core::tree::Tree& tree, NodeId id,
                            const Node& n, bool nested, float clock) {
  // The order is visibility, z-index, shader, outer paint, kind tag, padding for padding kinds,
  // then kind content. The in-box paint is left for the caller to feed last.
  h.flag(n.visible);
  h.i32(n.z_index);
  if (!n.shader()) {
    h.u8(0);
  } else {
    shader_fingerprint(h, tree, *n.shader(), 0, clock);
    // The whole subtree is folded in for an Effect-mode shader, so any change below such a node
    // changes this node's fingerprint.
    if (n.shader()->mode == engine_core::shader::ShaderMode::Effect)
      subtree_fingerprint(h, tree, id, clock);
  }
  paint_fingerprint_outer(h, n);
  const KindTag kind = n.kind.tag();
  h.u8(std::uint8_t(kind));
  if (has_padding_content(kind)) {
    const auto& pad = tree.layout(id).padding;
    h.f32(pad.left);
    h.f32(pad.right);
    h.f32(pad.top);
    h.f32(pad.bottom);
  }
  kind_content(h, tree, id, n, nested);
}

}  // namespace

// Produces the same byte stream as record_hasher's full fingerprint minus its opacity, clip and
// size prefix. Here it is used with nested set, from subtree_fingerprint.
void node_fingerprint_with(Hasher& h, const engine_core::tree::Tree& tree, NodeId id, const Node& n,
                           bool nested, float clock) {
  node_fingerprint_outer(h, tree, id, n, nested, clock);
  in_box_content(h, n);
}

// The walk pops a node, hashes all of its children in paint order, then pushes them in reverse, so
// the first child's list is hashed next. Each child contributes its slot index, its position plus
// its scroll shift, its size, its nested fingerprint and a 0xFE marker. Scrolling therefore
// changes the hash through the positions.
void subtree_fingerprint(Hasher& h, const engine_core::tree::Tree& tree, NodeId id, float clock) {
  // Iterative, so a deep tree cannot exhaust the stack.
  std::vector<NodeId> stack{id};
  while (!stack.empty()) {
    const NodeId at = stack.back();
    stack.pop_back();
    const std::vector<NodeId> kids = tree.children_in_paint_order(at);
    std::vector<NodeId> next;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      const Node* c = tree.get(kids[i]);
      if (!c) continue;
      // The index is the child's slot in paint order, counted over missing ids too. A gap left by
      // a missing node therefore still shifts the indices that follow.
      h.u64(i);
      const auto& l = tree.layout(kids[i]);
      const auto shift = tree.scroll_shift(kids[i]);
      h.f32(float(double(l.location.x) + shift.x));
      h.f32(float(double(l.location.y) + shift.y));
      h.f32(l.size.width);
      h.f32(l.size.height);
      node_fingerprint_with(h, tree, kids[i], *c, true, clock);
      next.push_back(kids[i]);
      h.u8(0xFE);
    }
    // Each child list ends with a marker and its count, so the shape is part of the hash:
    // without it a grandchild moved from one child to its next sibling hashes alike.
    h.u8(0xFD);
    h.u64(next.size());
    for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(*it);
  }
}

// This is the subtree's fingerprint followed by the root node's kind tag and its full paint digest
// as one number. When the root id has no node, only the subtree part is hashed.
std::uint64_t effect_content_fingerprint(const engine_core::tree::Tree& tree, NodeId id,
                                         float clock) {
  Hasher h;
  subtree_fingerprint(h, tree, id, clock);
  if (const Node* n = tree.get(id)) {
    Hasher p;
    paint_fingerprint(p, *n);
    h.u8(std::uint8_t(n->kind.tag()));
    h.u64(p.finish());
  }
  return h.finish();
}

// Builds two hashers. f is the fingerprint, covering the clip, opacity, size and what the node
// draws. h is the position: parent, child index, transform and scroll offset. h is returned
// unfinished with the fingerprint fed last, so enter can add backdrop inputs before finishing it.
RecordStart record_hasher(const engine_core::tree::Tree& tree, const ResolvedNode& r, float clock) {
  RecordStart out;
  Hasher f;
  f.f64(r.opacity);
  rect(f, r.clip);
  f.f64(r.width);
  f.f64(r.height);
  node_fingerprint_outer(f, tree, r.id, *r.node, false, clock);
  // The fingerprint goes on with what is drawn inside the box only; the outer hash stops before it.
  const std::uint64_t outer = f.finish();
  in_box_content(f, *r.node);
  out.fingerprint = f.finish();
  if (const auto* sv = r.node->kind.scroll_view()) {
    // Orientation is 1 for a horizontal scroller and 0 for a vertical one or a virtual list. Other
    // kinds keep RecordStart's own values.
    out.orientation = sv->horizontal ? 1 : 0;
    out.scroll_offset = sv->offset.value;
  } else if (const auto* vl = r.node->kind.virtual_list()) {
    out.orientation = 0;
    out.scroll_offset = vl->offset.value;
  }
  Hasher& h = out.hasher;
  h.flag(bool(r.parent));
  if (r.parent) h.u64(r.parent.as_u64());
  h.u64(r.child_index);
  affine(h, r.transform);
  h.f64(out.scroll_offset);
  // The copy shares the position prefix, so outer_hash and the final hash differ only in what
  // follows: the outer digest or the full fingerprint.
  Hasher o = h;
  o.u64(outer);
  out.outer_hash = o.finish();
  h.u64(out.fingerprint);
  return out;
}

// Everything a child inherits from its parent goes into one number. The blur byte is fed only when
// under_blur is set, so the same context with and without a blurring ancestor hashes apart.
std::uint64_t context_hash(const Affine& parent_transform, const Rect& parent_child_clip,
                           double parent_opacity, NodeId parent, std::size_t child_index,
                           bool under_blur) {
  Hasher h;
  affine(h, parent_transform);
  rect(h, parent_child_clip);
  h.f64(parent_opacity);
  h.flag(bool(parent));
  if (parent) h.u64(parent.as_u64());
  h.u64(child_index);
  if (under_blur) h.u8(0xB1);
  return h.finish();
}

namespace {

// Takes the union of every point, control points included. That rectangle holds the drawn curves,
// since a Bézier segment stays inside its control points' hull. An empty path returns a default
// Rect.
Rect path_bounds(const zav::geom::BezPath& path) {
  bool any = false;
  Rect b;
  for (const auto& el : path) {
    for (int i = 0; i < el.point_count(); ++i) {
      const auto& p = el.p[std::size_t(i)];
      if (!any) {
        b = Rect{p.x, p.y, p.x, p.y};
        any = true;
      } else {
        b = b.union_pt(p);
      }
    }
  }
  return b;
}

// How far a border may reach past the box: a border lies inside the box unless
// it is wider than a side, and then reaches out by at most its width less the
// shorter side.
double border_overhang(const Node& n, double width, double height) {
  const double sw = n.paint.stroke_width.value;
  if (!(sw > 0)) return 0;
  return std::max(0.0, sw - std::min(width, height));
}

// A window rectangle grown by 2 pixels for antialiasing and cut to the clip.
Rect grow_and_clip(Rect out, const Rect& clip) {
  // For example, {10,10,20,20} with clip {0,0,15,100} grows to {8,8,22,22} and is cut to
  // {8,8,15,22}. When the rectangle misses the clip, as with x 50..60 against 0..15, the result
  // has zero width at x 50.
  out = out.inflate(2, 2);
  // NaN coordinates (a broken transform) paint over the whole clip.
  if (!(out.x0 == out.x0) || !(out.y0 == out.y0) || !(out.x1 == out.x1) || !(out.y1 == out.y1))
    out = clip;
  Rect cut{std::max(out.x0, clip.x0), std::max(out.y0, clip.y0), std::min(out.x1, clip.x1),
           std::min(out.y1, clip.y1)};
  if (!(cut.x1 >= cut.x0)) cut.x1 = cut.x0;
  if (!(cut.y1 >= cut.y0)) cut.y1 = cut.y0;
  return cut;
}

// Where a single-line field's lines lie in its box, with a quarter of its font size (at
// least) for ink past them: the layout drawn for this state of the field while it stands,
// else one built from the text it shows.
Rect field_lines(text::TextRenderer& text, const engine_core::tree::Tree& tree, NodeId id,
                 const node::TextFieldState& f, double width) {
  // While a non-empty preedit is being composed, the layout stamped for this edit is not used; one
  // is built from text::shown_text instead. A 16-point font gives a slack of 4, and scroll_y moves
  // the lines up.
  const auto& pad = tree.layout(id).padding;
  const float content_w = float(std::max(0.0, width - pad.left - pad.right));
  const bool composing = f.preedit && !f.preedit->empty();
  double height = 0;
  if (const text::CachedLayout* c =
          composing ? nullptr : text.stamped_layout(id, f.edit_stamp, content_w)) {
    height = c->layout.height();
  } else {
    const std::string shown = text::shown_text(f);
    height = text.build_field_layout(shown, f.font_family, f.font_weight, f.font_size, content_w)
                 .height();
  }
  const double top = pad.top - f.scroll_y, slack = f.font_size / 4.0;
  return Rect{0, top - slack, width, top + height + slack};
}

}  // namespace

// Builds the union, in the node's local space, of every piece it may draw: its box, grown by
// 3×blur when blurred, or a plain label's lines only; a wide border; each visible shadow; and kind
// content. The union is then taken to window space and grown and clipped. Its outward-rounded
// result is the record's painted rect.
Rect painted_rect(text::TextRenderer& text, const engine_core::tree::Tree& tree, NodeId id,
                  const Node& n, const Affine& transform, const Rect& bounds, const Rect& clip,
                  double width, double height) {
  const Rect box{0, 0, width, height};
  const double blur = n.paint.effects->blur.value;
  const auto* layout = n.kind.text() || n.kind.terminal() ? &tree.layout(id) : nullptr;
  // A plain label (one that draws nothing but its clipped text: no border, no
  // blur, no selection) paints only where its lines lie, not over all its box.
  const auto* label = n.kind.text();
  const bool text_only = label && label->options.wrap == node::TextWrap::None &&
                         label->options.overflow == node::TextOverflow::Clip &&
                         !label->options.selection && !(n.paint.stroke_width.value > 0) &&
                         !(blur > 0);
  std::optional<Rect> drawn;  // what is drawn so far
  auto add = [&drawn](const Rect& r) { drawn = drawn ? drawn->union_with(r) : r; };
  if (!text_only) add(blur > 0 ? box.inflate(3 * blur, 3 * blur) : box);
  // A border wider than the box reaches out of it (a path node strokes its own path instead).
  if (!n.kind.path()) {
    if (const double over = border_overhang(n, width, height); over > 0)
      add(box.inflate(over, over));
  }
  for (const auto& s : n.paint.effects->shadows.value) {
    // Shadows with zero, negative or NaN alpha are skipped.
    if (!(s.color.a > 0)) continue;
    // Each side reaches out by spread plus twice the blur, and the whole rect moves by the offset.
    // For example, offset (0,4), blur 6 and spread 0 on a 100 by 50 box give g = 12 and
    // {-12,-8,112,66}.
    const double g = s.spread + 2 * s.blur;
    add(Rect{s.offset_x - g, s.offset_y - g, width + s.offset_x + g, height + s.offset_y + g});
  }
  if (const auto* t = label) {
    // The text is laid out in the content box (inside the padding).
    const auto& pad = layout->padding;
    const float content_w = float(std::max(0.0, width - pad.left - pad.right));
    const text::Painted cached = text.painted(id, *t, content_w);
    const double p = t->font_size / 4.0;
    std::size_t k = cached.line_count();
    // Only the first max_lines lines count when a limit is set.
    if (t->options.max_lines) k = std::min<std::size_t>(k, *t->options.max_lines);
    const bool plain =
        t->options.wrap == node::TextWrap::None && t->options.overflow == node::TextOverflow::Clip;
    // A clipped single line is drawn no wider than the content box. Wrapped or overflowing text
    // may reach the laid-out width when that is wider.
    double x0 = 0, x1 = plain ? content_w : std::max<double>(content_w, cached.width());
    if (text_only) {
      // From the leftmost line start to the rightmost line end, cut at the
      // content box's right edge as the drawing is.
      std::tie(x0, x1) = cached.line_extent(k);
      x1 = std::max(x0, std::min(x1, double(content_w)));
    }
    // With no lines the text rect spans only the ink margins around the top padding.
    const double bottom = k > 0 ? cached.line_bottom(k - 1) : 0.0;
    // Glyphs reach out of their line boxes by the layout's ink overflow (a small line
    // height, tall accents and descenders), by a quarter of the font size at least.
    const auto [above, below] = text_draw::ink_overflow(cached);
    add(Rect{pad.left - p + x0, pad.top - std::max(p, above), pad.left + p + x1,
             pad.top + std::max(p, below) + bottom});
  } else if (const auto* c = n.kind.canvas()) {
    for (const auto& cmd : c->commands) {
      if (const auto* r = std::get_if<engine_core::canvas::FillRect>(&cmd)) {
        // abs normalises negative widths or heights, so the corners may come in any order.
        add(Rect{r->x, r->y, r->x + r->width, r->y + r->height}.abs());
      } else if (const auto* ci = std::get_if<engine_core::canvas::FillCircle>(&cmd)) {
        const double rr = std::abs(ci->radius);
        add(Rect{ci->cx - rr, ci->cy - rr, ci->cx + rr, ci->cy + rr});
      } else if (const auto* p = std::get_if<engine_core::canvas::StrokePath>(&cmd)) {
        if (!p->path.empty()) {
          // Half the stroke width reaches out on each side of the path.
          const double g = std::abs(p->width) / 2;
          add(path_bounds(p->path).inflate(g, g));
        }
      }
    }
  } else if (const auto* p = n.kind.path()) {
    const auto& path = p->data.value.path;
    if (!path.empty()) {
      Rect b = path_bounds(path);
      if (p->view_box) {
        const auto& vb = *p->view_box;
        const double vw = vb[2] - vb[0], vh = vb[3] - vb[1];
        if (vw > 0 && vh > 0) {
          // The view box is scaled uniformly and centred. For example, view box {0,0,24,24} in a
          // 48 by 32 box gives s = min(2, 1.333) = 1.333 with a shift of (48 - 32) / 2 = 8 in x
          // and 0 in y.
          const double s = std::min(width / vw, height / vh);
          const Affine fit{
              s, 0, 0, s, (width - vw * s) / 2 - vb[0] * s, (height - vh * s) / 2 - vb[1] * s};
          b = fit.apply_rect(b);
        }
      }
      const double g = std::abs(n.paint.stroke_width.value) / 2;
      add(b.inflate(g, g));
    }
  } else if (const auto* t = n.kind.terminal()) {
    // The grid spans cols by rows monospace cells from the box's origin.
    const auto [cw, ch] = text.monospace_cell_size(t->font_family, t->font_size);
    add(Rect{0, 0, double(t->cols) * cw, double(t->rows) * ch});
  }
  // Every branch above adds to a box-based start, or to a label's lines.
  const Rect local = drawn.value_or(box);
  // When nothing reaches past the box, the given bounds stand for it instead of transforming the
  // box again.
  Rect out = local == box ? bounds : transform.apply_rect(local);
  // A single-line field counts as painting across the clip's whole width, plus wherever its lines
  // lie after scrolling.
  if (const auto* f = n.kind.text_input(); f && !f->multiline) {
    out.x0 = std::min(out.x0, clip.x0);
    out.x1 = std::max(out.x1, clip.x1);
    // Unclipped, its lines (broken at the content width) may reach below the box.
    out = out.union_with(transform.apply_rect(field_lines(text, tree, id, *f, width)));
  }
  return grow_and_clip(out, clip);
}

// Used by visit as the walk's overhang test: true when a label's ink, which may reach past its
// box, touches the clip. The cheap test grows the box by twice the largest font size among the
// label and its spans; only labels passing it are laid out. A NaN size makes reach fail the test
// and return false.
bool text_ink_reaches(text::TextRenderer& text, const engine_core::tree::Tree& tree,
                      const ResolvedNode& r, const Rect& clip) {
  const auto* t = r.node->kind.text();
  if (!t) return false;
  // No glyph reaches further past its line than twice its font size: text farther
  // from the clip is not laid out to tell.
  double size = t->font_size;
  for (const auto& span : t->options.spans)
    if (span.size) size = std::max(size, double(*span.size));
  const double reach = 2 * size;
  if (!(reach >= 0) ||
      !walk::touches(
          r.transform.apply_rect(Rect{-reach, -reach, r.width + reach, r.height + reach}), clip))
    return false;
  // The painted rect is computed against an unbounded clip, so it is not cut before being tested
  // against the real clip.
  constexpr double kBig = std::numeric_limits<double>::max();
  const Rect all{-kBig, -kBig, kBig, kBig};
  return walk::touches(
      painted_rect(text, tree, r.id, *r.node, r.transform, r.bounds, all, r.width, r.height), clip);
}

// Returns the rect that in-box paint alone can change, or nullopt when there is none to separate,
// in which case make_record uses the painted rect. Shaders, blur, backdrop blur and non-normal
// blending all give nullopt, since their output does not follow the box.
std::optional<Rect> content_rect(const Node& n, const Affine& transform, const Rect& bounds,
                                 const Rect& clip, double width, double height) {
  // The kinds that use the fill and the border colour for nothing but the box's
  // own fill and border (a label's fill colours its text, a path's fills its
  // path; a scroller's fill decides whether it can be blitted).
  switch (n.kind.tag()) {
    case KindTag::Box:
    case KindTag::Container:
    case KindTag::Canvas:
    case KindTag::Image:
    case KindTag::Svg:
    case KindTag::Terminal:
    case KindTag::TextInput:
      break;
    default:
      return std::nullopt;
  }
  const auto& p = n.paint;
  if (n.shader() || p.effects->blur.value > 0 || p.effects->backdrop_blur.value > 0 ||
      p.blend_mode != node::Blend::Normal) {
    return std::nullopt;
  }
  const double over = border_overhang(n, width, height);
  // An infinite or NaN overhang gives no content rect rather than an unbounded one.
  if (!std::isfinite(over)) return std::nullopt;
  const Rect out =
      over > 0 ? transform.apply_rect(Rect{0, 0, width, height}.inflate(over, over)) : bounds;
  return grow_and_clip(out, clip);
}

// An empty, inverted or NaN rect becomes a default Rect. Anything else is rounded outward to whole
// pixels, for example {1.2,3.7,5.1,6.0} to {1,3,6,6}.
Rect recorded_rect(const Rect& p) {
  if (!(p.width() > 0 && p.height() > 0)) return Rect{};
  return Rect{std::floor(p.x0), std::floor(p.y0), std::ceil(p.x1), std::ceil(p.y1)};
}

namespace {

// True when any direct child that exists has a nonzero z-index; ids without a node are skipped.
bool has_z_child(const engine_core::tree::Tree& tree, const Node& n) {
  for (NodeId c : n.children) {
    if (const Node* cn = tree.get(c); cn && cn->z_index != 0) return true;
  }
  return false;
}

}  // namespace

// Fills one node's record from its resolved state. extent starts as the painted rect, and visit
// grows it with the children's extents once they are recorded. With start_out given, hash is left
// unset and the unfinished position hasher is handed back, so the caller can add to it first;
// enter does this.
Record make_record(const engine_core::tree::Tree& tree, text::TextRenderer& text,
                   const ResolvedNode& r, float clock, std::uint64_t context, bool under_blur,
                   RecordStart* start_out) {
  Record rec;
  rec.under_blur = under_blur;
  rec.blurs_children = under_blur || r.node->paint.effects->blur.value > 0;
  rec.painted = recorded_rect(
      painted_rect(text, tree, r.id, *r.node, r.transform, r.bounds, r.clip, r.width, r.height));
  // Under a blurring ancestor every change spreads; such frames are drawn in full anyway.
  const auto content =
      under_blur ? std::nullopt
                 : content_rect(*r.node, r.transform, r.bounds, r.clip, r.width, r.height);
  rec.content = content ? recorded_rect(*content) : rec.painted;
  RecordStart start = record_hasher(tree, r, clock);
  rec.fingerprint = start.fingerprint;
  rec.outer_hash = start.outer_hash;
  rec.orientation = start.orientation;
  rec.scroll_offset = start.scroll_offset;
  rec.extent = rec.painted;
  rec.bounds = r.bounds;
  // Set when the node's own bounds miss its clip.
  rec.for_children = !walk::touches(r.bounds, r.clip);
  rec.parent = r.parent;
  rec.transform = r.transform;
  rec.child_clip = walk::child_clip(r);
  // An inverted child clip is collapsed to zero size at its left and top edges.
  if (rec.child_clip.x1 < rec.child_clip.x0) rec.child_clip.x1 = rec.child_clip.x0;
  if (rec.child_clip.y1 < rec.child_clip.y0) rec.child_clip.y1 = rec.child_clip.y0;
  rec.opacity = r.opacity;
  rec.context = context;
  rec.child_index = r.child_index;
  rec.z_index = r.node->z_index;
  rec.has_z_child = has_z_child(tree, *r.node);
  if (start_out) {
    *start_out = start;
  } else {
    rec.hash = start.hasher.finish();
  }
  return rec;
}

// A node whose parent has a record takes its context from that parent's transform, child clip,
// opacity and blur. Otherwise it uses root_context. A backdrop-blurred node also folds in the id,
// painted rect and hash of each record already in the map that touches its bounds grown by
// 3×backdrop_blur, so a change beneath it changes its hash. It always returns true.
bool Recorder::enter(const ResolvedNode& r) {
  std::uint64_t context = root_context;
  Record* parent = nullptr;
  if (r.parent) {
    if (auto it = records->find(r.parent); it != records->end()) {
      parent = &it->second;
      context = context_hash(parent->transform, parent->child_clip, parent->opacity, r.parent,
                             r.child_index, parent->blurs_children);
    }
  }
  RecordStart start;
  Record rec =
      make_record(*tree, *text, r, clock, context, parent && parent->blurs_children, &start);
  const double bb = r.node->paint.effects->backdrop_blur.value;
  if (bb > 0) {
    const Rect around = r.bounds.inflate(3 * bb, 3 * bb);
    for (const auto& [id, other] : *records) {
      if (!walk::touches(other.painted, around)) continue;
      start.hasher.u64(id.as_u64());
      rect(start.hasher, other.painted);
      start.hasher.u64(other.hash);
    }
  }
  // Any node with a backdrop blur or a shader marks the recorder as having seen effects.
  if (bb > 0 || r.node->shader()) saw_effects = true;
  rec.hash = start.hasher.finish();
  // The parent lists its children in the order they are entered. visit relies on this list to grow
  // the parent's extent.
  if (parent) parent->children.push_back(r.id);
  (*records)[r.id] = std::move(rec);
  return true;
}

// Walks the subtree from id depth first without recursion. Each node resolved by walk::resolve is
// entered and pushed with its own child clip; children are resolved one at a time from their
// parent's frame. A child that does not resolve is skipped along with its subtree. A frame is
// popped only after all its children, so children's extents are final when the parent unites them.
void visit(Recorder& recorder, const engine_core::tree::Tree& tree, NodeId id,
           const Affine& parent_transform, const Rect& clip, double opacity, NodeId parent,
           std::size_t child_index, double scale) {
  const walk::Overhang overhang = [&](const ResolvedNode& r, const Rect& c) {
    return text_ink_reaches(*recorder.text, tree, r, c);
  };
  auto start = walk::resolve(tree, id, parent_transform, clip, parent, child_index, opacity, scale,
                             &overhang);
  // Nothing is recorded when the start node itself does not resolve.
  if (!start) return;
  struct Frame {
    NodeId id;
    Affine transform;
    Rect clip;
    double opacity;
    double scale;
    std::vector<NodeId> kids;
    std::size_t next = 0;
  };
  auto push = [&](std::vector<Frame>& stack, const ResolvedNode& r) {
    recorder.enter(r);
    const Record& rec = recorder.records->at(r.id);
    stack.push_back({r.id, r.transform, rec.child_clip, r.opacity, r.scale,
                     tree.children_in_paint_order(r.id), 0});
  };
  std::vector<Frame> stack;
  push(stack, *start);
  while (!stack.empty()) {
    // top is not used after push, which may grow the stack and move its frames; the loop continues
    // instead.
    Frame& top = stack.back();
    if (top.next < top.kids.size()) {
      const std::size_t i = top.next++;
      auto r = walk::resolve(tree, top.kids[i], top.transform, top.clip, top.id, i, top.opacity,
                             top.scale, &overhang);
      if (r) push(stack, *r);
      continue;
    }
    Record& rec = recorder.records->at(top.id);
    for (NodeId c : rec.children) {
      if (auto it = recorder.records->find(c); it != recorder.records->end())
        rec.extent = extent_union(rec.extent, it->second.extent);
    }
    stack.pop_back();
  }
}

// ---- changes and merging ----

std::vector<Rect> plain_rects(const std::vector<Change>& changes) {
  std::vector<Rect> out;
  for (const Change& c : changes) {
    const bool a = c.before.present(), b = c.after.present();
    if (!a && b) {
      out.push_back(c.after.painted);
    } else if (a && !b) {
      out.push_back(c.before.painted);
    } else if (a && b) {
      if (c.before.z_index != c.after.z_index) {
        out.push_back(c.before.extent);
        out.push_back(c.after.extent);
      } else if (!(c.before.painted == c.after.painted)) {
        out.push_back(c.before.painted);
        out.push_back(c.after.painted);
      } else if (c.before.outer_hash == c.after.outer_hash) {
        // Only the paint inside the box changed: its shadows and the rest of its
        // painted rect stay as they were.
        if (!(c.before.content == c.after.content)) out.push_back(c.before.content);
        out.push_back(c.after.content);
      } else {
        out.push_back(c.after.painted);
      }
    }
  }
  return out;
}

namespace {

// Edges are inclusive, so rects that only touch also merge.
bool meets(const Rect& i, const Rect& j) {
  return i.x0 <= j.x1 && j.x0 <= i.x1 && i.y0 <= j.y1 && j.y0 <= i.y1;
}

// Merges any two rects that meet until none do. The merged rect replaces the first and the last
// rect fills the second's slot. Scanning restarts at 0 after each merge, because the grown rect
// may now meet rects already passed.
void union_pass(std::vector<Rect>& rs) {
  std::size_t i = 0;
  while (i < rs.size()) {
    bool merged = false;
    for (std::size_t j = i + 1; j < rs.size(); ++j) {
      if (!meets(rs[i], rs[j])) continue;
      rs[i] = rs[i].union_with(rs[j]);
      rs[j] = rs.back();
      rs.pop_back();
      merged = true;
      break;
    }
    i = merged ? 0 : i + 1;
  }
}

}  // namespace

// Cuts each rect to the viewport and drops empty ones. More than 64 become one bounding rect.
// Meeting rects are merged, then the pair whose union adds the least area is joined until at most
// 4 remain. If the total area is over half the viewport, for example 5200 of a 100 by 100
// viewport, the whole viewport is damaged.
Damage merge(std::vector<Rect> rects, const Rect& viewport) {
  std::vector<Rect> rs;
  rs.reserve(rects.size());
  for (const Rect& r : rects) {
    const Rect c{std::max(r.x0, viewport.x0), std::max(r.y0, viewport.y0),
                 std::min(r.x1, viewport.x1), std::min(r.y1, viewport.y1)};
    if (c.x1 > c.x0 && c.y1 > c.y0) rs.push_back(c);
  }
  if (rs.empty()) return Damage::none();
  if (rs.size() > 64) {
    Rect b = rs.front();
    for (const Rect& r : rs) b = b.union_with(r);
    rs.assign(1, b);
  }
  union_pass(rs);
  while (rs.size() > 4) {
    std::size_t bi = 0, bj = 1;
    double best = 0;
    bool first = true;
    for (std::size_t i = 0; i < rs.size(); ++i) {
      for (std::size_t j = i + 1; j < rs.size(); ++j) {
        // After union_pass no two rects meet, so this cost is never negative.
        const double cost = rs[i].union_with(rs[j]).area() - rs[i].area() - rs[j].area();
        if (first || cost < best) {
          best = cost;
          bi = i;
          bj = j;
          first = false;
        }
      }
    }
    rs[bi] = rs[bi].union_with(rs[bj]);
    rs[bj] = rs.back();
    rs.pop_back();
    union_pass(rs);
  }
  double sum = 0;
  for (const Rect& r : rs) sum += r.area();
  if (sum > viewport.area() / 2) return Damage::full();
  return Damage::of(std::move(rs));
}

// Adds up each rect's overlap with q. Rects that overlap one another are counted once each, so the
// sum can exceed q's area.
double covers(const std::vector<Rect>& rects, const Rect& q) {
  double sum = 0;
  for (const Rect& r : rects) {
    const double w = std::min(r.x1, q.x1) - std::max(r.x0, q.x0);
    const double h = std::min(r.y1, q.y1) - std::max(r.y0, q.y0);
    if (w > 0 && h > 0) sum += w * h;
  }
  return sum;
}

// None and Full print their names; rect lists print each rect's four edges in order.
std::string debug_text(const Damage& d) {
  switch (d.kind) {
    case Damage::Kind::None:
      return "None";
    case Damage::Kind::Full:
      return "Full";
    case Damage::Kind::Rects:
      break;
  }
  std::ostringstream s;
  s << "Rects([";
  for (std::size_t i = 0; i < d.rects.size(); ++i) {
    const Rect& r = d.rects[i];
    s << (i ? ", " : "") << "Rect { x0: " << r.x0 << ", y0: " << r.y0 << ", x1: " << r.x1
      << ", y1: " << r.y1 << " }";
  }
  s << "])";
  return s.str();
}

}  // namespace engine_render::damage

#include "svg/convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "geom/path_ops.h"
#include "geom/segment.h"
#include "svg/values.h"

namespace zav::svg::detail {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Viewport {
  double w = 100, h = 100;
};

// One step of the inheritance chain. For elements instantiated by `use` the
// parent is the `use` element, not the element's parent in the source.
struct Ctx {
  const Element* el = nullptr;
  const Ctx* parent = nullptr;
  Viewport vp;
};

enum class Axis { X, Y, Diag };

struct State {
  const Dom& dom;
  const Options& opt;
  int nesting = 0;
  std::size_t instances = 0;  // elements converted inside `use` instances and markers
  int use_depth = 0;
  int depth = 0;  // nesting of element conversions, references included
  // Referenced content that does not depend on the referencing element,
  // converted once (only when reached from outside any other reference, so
  // recursion cut-offs cannot differ between uses).
  std::unordered_map<const Element*, std::shared_ptr<ClipPath>> clip_cache;
  std::unordered_map<const Element*, std::vector<Node>> content_cache;
  std::vector<const Element*> refs;  // elements being instantiated (use targets, clips, masks, ...)
  bool in_marker = false;
  bool in_clip = false;
  std::size_t text_chars = 0;  // characters converted to outlines so far
  bool text_cap_hit = false;
  Viewport root_vp;
  // `fill` (0) and `stroke` (1) links that close a loop through pattern content paint
  // as none wherever they are met; `mask` (2) links that close a loop through mask
  // content are not applied (see cut_reference_loops).
  std::unordered_set<const Element*> cut_links[3];
};

bool on_stack(const State& st, const Element* e) {
  return std::find(st.refs.begin(), st.refs.end(), e) != st.refs.end();
}

// The children of a referenced element (mask, pattern or marker content),
// converted by `convert` or taken from the cache.
template <class F>
std::vector<Node> cached_content(State& st, const Element* key, F convert) {
  bool cacheable = st.refs.empty();
  if (cacheable) {
    auto it = st.content_cache.find(key);
    if (it != st.content_cache.end()) return it->second;
  }
  Group tmp;
  convert(tmp);
  if (cacheable) st.content_cache.emplace(key, tmp.children);
  return std::move(tmp.children);
}

struct RefGuard {
  State& st;
  RefGuard(State& s, const Element* e) : st(s) { st.refs.push_back(e); }
  ~RefGuard() { st.refs.pop_back(); }
};

// ---- style look-ups ----------------------------------------------------------

bool is_inherited(std::string_view name) {
  static constexpr std::string_view names[] = {"fill",
                                               "fill-opacity",
                                               "fill-rule",
                                               "stroke",
                                               "stroke-width",
                                               "stroke-opacity",
                                               "stroke-linecap",
                                               "stroke-linejoin",
                                               "stroke-miterlimit",
                                               "stroke-dasharray",
                                               "stroke-dashoffset",
                                               "color",
                                               "visibility",
                                               "font-family",
                                               "font-size",
                                               "font-style",
                                               "font-weight",
                                               "font-stretch",
                                               "font-variant",
                                               "font",
                                               "text-anchor",
                                               "letter-spacing",
                                               "word-spacing",
                                               "clip-rule",
                                               "marker-start",
                                               "marker-mid",
                                               "marker-end",
                                               "paint-order",
                                               "shape-rendering",
                                               "direction",
                                               "writing-mode",
                                               "dominant-baseline",
                                               "image-rendering",
                                               "text-rendering",
                                               "xml:space",
                                               "font-variation-settings",
                                               "font-feature-settings",
                                               "font-kerning",
                                               "font-optical-sizing",
                                               "font-variant-caps",
                                               "font-variant-numeric",
                                               "font-variant-ligatures",
                                               "font-variant-position",
                                               "text-orientation",
                                               "glyph-orientation-vertical",
                                               "color-interpolation-filters"};
  for (auto n : names)
    if (name == n) return true;
  return false;
}

// The specified value of a property, following inheritance and "inherit".
const std::string* prop(const Ctx* c, std::string_view name) {
  bool inherited = is_inherited(name);
  for (; c; c = c->parent) {
    if (const std::string* v = c->el->attr(name)) {
      if (trim(*v) != "inherit") return v;
    } else if (!inherited) {
      return nullptr;
    }
  }
  return nullptr;
}

// Walks the inheritance chain, skipping values the parser rejects.
template <class T, class F>
std::optional<T> inherited_value(const Ctx* c, std::string_view name, F parse) {
  for (; c; c = c->parent) {
    if (const std::string* v = c->el->attr(name)) {
      if (trim(*v) != "inherit")
        if (auto r = parse(trim(*v))) return r;
    }
  }
  return std::nullopt;
}

const std::string* own(const Ctx& c, std::string_view name) { return c.el->attr(name); }

double font_size(const State& st, const Ctx* c) {
  if (!c) return st.opt.font_size;
  const std::string* v = c->el->attr("font-size");
  if (!v || trim(*v) == "inherit") return font_size(st, c->parent);
  std::string_view s = trim(*v);
  double parent = font_size(st, c->parent);
  static const std::pair<const char*, double> keywords[] = {
      {"xx-small", 9}, {"x-small", 10}, {"small", 13},   {"medium", 16},
      {"large", 18},   {"x-large", 24}, {"xx-large", 32}};
  for (auto& [k, val] : keywords)
    if (s == k) return val;
  if (s == "larger") return parent * 1.2;
  if (s == "smaller") return parent / 1.2;
  auto l = parse_length(s);
  if (!l || l->number < 0) return parent;  // a negative size is invalid: the parent's holds
  switch (l->unit) {
    case Unit::Em:
      return l->number * parent;
    case Unit::Ex:
      return l->number * parent / 2;
    case Unit::Percent:
      return l->number * parent / 100;
    case Unit::In:
      return l->number * st.opt.dpi;
    case Unit::Cm:
      return l->number * st.opt.dpi / 2.54;
    case Unit::Mm:
      return l->number * st.opt.dpi / 25.4;
    case Unit::Pt:
      return l->number * st.opt.dpi / 72;
    case Unit::Pc:
      return l->number * st.opt.dpi / 6;
    default:
      return l->number;
  }
}

double to_user(const State& st, const Ctx* c, const Length& l, Axis axis) {
  double n = l.number;
  switch (l.unit) {
    case Unit::None:
    case Unit::Px:
      return n;
    case Unit::In:
      return n * st.opt.dpi;
    case Unit::Cm:
      return n * st.opt.dpi / 2.54;
    case Unit::Mm:
      return n * st.opt.dpi / 25.4;
    case Unit::Pt:
      return n * st.opt.dpi / 72;
    case Unit::Pc:
      return n * st.opt.dpi / 6;
    case Unit::Em:
      return n * font_size(st, c);
    case Unit::Ex:
      return n * font_size(st, c) / 2;
    case Unit::Percent: {
      Viewport vp = c ? c->vp : st.root_vp;
      double base = axis == Axis::X   ? vp.w
                    : axis == Axis::Y ? vp.h
                                      : std::sqrt((vp.w * vp.w + vp.h * vp.h) / 2);
      return n * base / 100;
    }
  }
  return n;
}

// A length attribute of the element itself; `def` when absent or invalid.
double length_attr(const State& st, const Ctx& c, std::string_view name, Axis axis, double def) {
  const std::string* v = own(c, name);
  if (!v) return def;
  auto l = parse_length(*v);
  if (!l) return def;
  return to_user(st, &c, *l, axis);
}

// A length in objectBoundingBox units: plain numbers and percentages of 1.
std::optional<double> bbox_length(const Element* e, std::string_view name) {
  const std::string* v = e->attr(name);
  if (!v) return std::nullopt;
  auto l = parse_length(*v);
  if (!l) return std::nullopt;
  if (l->unit == Unit::Percent) return l->number / 100;
  return l->number;
}

float parse_opacity_value(std::string_view s, bool& ok) {
  ok = false;
  auto l = parse_length(s);
  if (!l || (l->unit != Unit::None && l->unit != Unit::Percent)) return 1;
  ok = true;
  double v = l->unit == Unit::Percent ? l->number / 100 : l->number;
  return float(std::clamp(v, 0.0, 1.0));
}

float opacity_attr(const Element* e, std::string_view name) {
  const std::string* v = e->attr(name);
  if (!v) return 1;
  bool ok;
  float o = parse_opacity_value(*v, ok);
  return ok ? o : 1;
}

float inherited_opacity(const Ctx* c, std::string_view name) {
  auto v = inherited_value<float>(c, name, [](std::string_view s) -> std::optional<float> {
    bool ok;
    float o = parse_opacity_value(s, ok);
    if (!ok) return std::nullopt;
    return o;
  });
  return v.value_or(1.0f);
}

// `url(#id)` (optionally quoted) at the front of `s`; advances past it.
std::optional<std::string> read_func_iri(std::string_view& s) {
  s = trim(s);
  if (s.substr(0, 4) != "url(") return std::nullopt;
  std::size_t close = s.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = trim(s.substr(4, close - 4));
  if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') &&
      inner.back() == inner.front())
    inner = trim(inner.substr(1, inner.size() - 1 - 1));
  s = trim(s.substr(close + 1));
  if (inner.empty() || inner.front() != '#') return std::string();  // external: never fetched
  return std::string(inner.substr(1));
}

// `#id` hrefs only: everything else is outside the document.
const Element* href_target(const State& st, const Element* e) {
  const std::string* h = e->attr("href");
  if (!h) return nullptr;
  std::string_view s = trim(*h);
  if (s.empty() || s.front() != '#') return nullptr;
  return st.dom.by_id(s.substr(1));
}

Color current_color(const Ctx* c, float* alpha) {
  auto pc = inherited_value<ParsedColor>(c, "color",
                                         [](std::string_view s) -> std::optional<ParsedColor> {
                                           auto p = parse_color(s);
                                           if (!p || p->current_color) return std::nullopt;
                                           return p;
                                         });
  if (alpha) *alpha = pc ? pc->alpha : 1.0f;
  return pc ? pc->color : Color{};
}

Transform transform_attr(const Element* e, std::string_view name = "transform") {
  const std::string* v = e->attr(name);
  if (!v) return {};
  return parse_transform(*v).value_or(Transform{});
}

// Builds an inheritance chain of source ancestors for an element reached by
// reference (paint servers, clip paths, masks, markers).
struct DomChain {
  std::vector<Ctx> ctxs;
  const Ctx& leaf() const { return ctxs.back(); }
};

std::unique_ptr<DomChain> dom_chain(const State& st, const Element* e) {
  std::vector<const Element*> path;
  for (const Element* p = e; p; p = p->parent) path.push_back(p);
  auto chain = std::make_unique<DomChain>();
  chain->ctxs.reserve(path.size());
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    Ctx c;
    c.el = *it;
    c.parent = chain->ctxs.empty() ? nullptr : &chain->ctxs.back();
    c.vp = st.root_vp;
    chain->ctxs.push_back(c);
  }
  return chain;
}

// ---- bounding boxes ----------------------------------------------------------

void add_rect(std::optional<Rect>& acc, const Rect& r) {
  if (!acc) {
    acc = r;
    return;
  }
  acc->x0 = std::min(acc->x0, r.x0);
  acc->y0 = std::min(acc->y0, r.y0);
  acc->x1 = std::max(acc->x1, r.x1);
  acc->y1 = std::max(acc->y1, r.y1);
}

std::optional<Rect> path_bbox(const PathData& p, const Transform& t) {
  std::optional<PathData::Bounds> b;
  if (t.is_identity()) {
    b = p.bounds();
  } else {
    PathData copy = p;
    copy.transform(t);
    b = copy.bounds();
  }
  if (!b) return std::nullopt;
  return Rect{b->x0, b->y0, b->x1, b->y1};
}

std::optional<Rect> group_bbox(const Group& g, const Transform& t);

std::optional<Rect> bez_bbox(const geom::BezPath& p, const Transform& t) {
  if (p.empty()) return std::nullopt;
  geom::Rect r =
      t.is_identity()
          ? geom::bounding_box(p)
          : geom::bounding_box(p.transformed(geom::Affine{t.a, t.b, t.c, t.d, t.e, t.f}));
  return Rect{r.x0, r.y0, r.x1, r.y1};
}

// The bounding box of rectangle `r` once moved by `t`.
std::optional<Rect> rect_bbox(const Rect& r, const Transform& t) {
  PathData p;
  p.move_to({r.x0, r.y0});
  p.line_to({r.x1, r.y0});
  p.line_to({r.x1, r.y1});
  p.line_to({r.x0, r.y1});
  p.close();
  return path_bbox(p, t);
}

std::optional<Rect> node_bbox(const Node& n, const Transform& t) {
  if (auto* g = std::get_if<std::shared_ptr<Group>>(&n))
    return group_bbox(**g, t * (*g)->transform);
  if (auto* p = std::get_if<std::shared_ptr<Path>>(&n)) return bez_bbox((*p)->data, t);
  if (auto* im = std::get_if<std::shared_ptr<Image>>(&n))
    return rect_bbox({0, 0, (*im)->width, (*im)->height}, t);
  if (auto* tx = std::get_if<std::shared_ptr<Text>>(&n)) {
    if (!(*tx)->outline) return std::nullopt;
    const Transform to_parent = t * (*tx)->outline->transform;
    if ((*tx)->cells) return rect_bbox(*(*tx)->cells, to_parent);
    return group_bbox(*(*tx)->outline, to_parent);
  }
  return std::nullopt;
}

std::optional<Rect> group_bbox(const Group& g, const Transform& t) {
  std::optional<Rect> acc;
  for (auto& ch : g.children)
    if (auto r = node_bbox(ch, t)) add_rect(acc, *r);
  return acc;
}

Transform bbox_transform(const Rect& r) {
  return Transform{r.width(), 0, 0, r.height(), r.x0, r.y0};
}

PathData rect_path(double x, double y, double w, double h) {
  PathData p;
  p.move_to({x, y});
  p.line_to({x + w, y});
  p.line_to({x + w, y + h});
  p.line_to({x, y + h});
  p.close();
  return p;
}

std::shared_ptr<ClipPath> rect_clip(double x, double y, double w, double h) {
  auto clip = std::make_shared<ClipPath>();
  clip->root = std::make_shared<Group>();
  auto path = std::make_shared<Path>();
  path->fill = Fill{};
  path->data = to_bez(rect_path(x, y, w, h));
  clip->root->children.push_back(path);
  return clip;
}

// ---- forward declarations ----------------------------------------------------

void convert_element(State& st, const Ctx& ctx, Group& out);
void convert_children(State& st, const Ctx& ctx, Group& out);
std::shared_ptr<Text> convert_text(State& st, const Ctx& ctx);

// ---- paint servers -----------------------------------------------------------

Transform apply_origin(const State& st, const Ctx& c, Transform t);

Transform with_origin(const State& st, const Element* e, Transform t) {
  if (t.is_identity() || !e->attr("transform-origin")) return t;
  Ctx c{e, nullptr, st.root_vp};
  return apply_origin(st, c, t);
}

bool finite_all(std::initializer_list<double> v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

bool finite_transform(const Transform& t) { return finite_all({t.a, t.b, t.c, t.d, t.e, t.f}); }

bool is_gradient(Tag t) { return t == Tag::LinearGradient || t == Tag::RadialGradient; }

// The element and the elements its href chain reaches, cycles cut.
std::vector<const Element*> href_chain(const State& st, const Element* e, bool (*accept)(Tag)) {
  std::vector<const Element*> chain{e};
  const Element* cur = e;
  while (chain.size() < 64) {
    const Element* next = href_target(st, cur);
    if (!next || !accept(next->tag)) break;
    if (std::find(chain.begin(), chain.end(), next) != chain.end()) break;
    chain.push_back(next);
    cur = next;
  }
  return chain;
}

const std::string* chain_attr(const std::vector<const Element*>& chain, std::string_view name) {
  for (auto* e : chain)
    if (auto* v = e->attr(name)) return v;
  return nullptr;
}

const Element* chain_attr_owner(const std::vector<const Element*>& chain, std::string_view name) {
  for (auto* e : chain)
    if (e->attr(name)) return e;
  return nullptr;
}

bool units_are_bbox(const std::vector<const Element*>& chain, std::string_view name, bool def) {
  const std::string* v = chain_attr(chain, name);
  if (!v) return def;
  if (trim(*v) == "userSpaceOnUse") return false;
  if (trim(*v) == "objectBoundingBox") return true;
  return def;
}

std::vector<Stop> gradient_stops(const State& st, const std::vector<const Element*>& chain) {
  const Element* holder = nullptr;
  for (auto* e : chain) {
    for (auto* ch : e->children)
      if (ch->tag == Tag::Stop) {
        holder = e;
        break;
      }
    if (holder) break;
  }
  std::vector<Stop> stops;
  if (!holder) return stops;
  auto chain_ctx = dom_chain(st, holder);
  float prev = 0;
  for (auto* ch : holder->children) {
    if (ch->tag != Tag::Stop) continue;
    Ctx c{ch, &chain_ctx->leaf(), st.root_vp};
    Stop s;
    double off = 0;
    if (auto* v = ch->attr("offset")) {
      auto l = parse_length(*v);
      if (l && l->unit == Unit::Percent)
        off = l->number / 100;
      else if (l && l->unit == Unit::None)
        off = l->number;
    }
    off = std::clamp(off, 0.0, 1.0);
    s.offset = std::max(prev, float(off));
    prev = s.offset;
    float alpha = 1;
    const std::string* sc = prop(&c, "stop-color");
    if (sc) {
      auto pc = parse_color(*sc);
      if (pc && pc->current_color) {
        s.color = current_color(&c, &alpha);
      } else if (pc) {
        s.color = pc->color;
        alpha = pc->alpha;
      }
    }
    float so = 1;
    if (const std::string* v = prop(&c, "stop-opacity")) {
      bool ok;
      so = parse_opacity_value(*v, ok);
      if (!ok) so = 1;
    }
    s.opacity = so * alpha;
    stops.push_back(s);
  }
  return stops;
}

SpreadMethod spread_of(const std::vector<const Element*>& chain) {
  const std::string* v = chain_attr(chain, "spreadMethod");
  if (v && trim(*v) == "reflect") return SpreadMethod::Reflect;
  if (v && trim(*v) == "repeat") return SpreadMethod::Repeat;
  return SpreadMethod::Pad;
}

// A coordinate of a gradient or pattern, resolved for its units.
double server_coord(const State& st, const std::vector<const Element*>& chain,
                    std::string_view name, bool bbox_units, Axis axis, double def_fraction) {
  const Element* owner = chain_attr_owner(chain, name);
  if (!owner) {
    if (bbox_units) return def_fraction;
    Viewport vp = st.root_vp;
    double base = axis == Axis::X   ? vp.w
                  : axis == Axis::Y ? vp.h
                                    : std::sqrt((vp.w * vp.w + vp.h * vp.h) / 2);
    return def_fraction * base;
  }
  if (bbox_units) return bbox_length(owner, name).value_or(def_fraction);
  auto l = parse_length(*owner->attr(name));
  if (!l) return def_fraction;
  return to_user(st, nullptr, *l, axis);
}

struct PaintResult {
  std::optional<Paint> paint;  // nothing: paint with none
  float opacity = 1;           // extra opacity (single-stop gradients)
};

std::shared_ptr<Group> convert_pattern_content(State& st, const Element* holder);

PaintResult paint_server(State& st, const Element* e, const std::optional<Rect>& bbox) {
  PaintResult out;
  if (is_gradient(e->tag)) {
    auto chain = href_chain(st, e, [](Tag t) { return is_gradient(t); });
    auto stops = gradient_stops(st, chain);
    if (stops.empty()) return out;
    if (stops.size() == 1) {
      out.paint = stops[0].color;
      out.opacity = stops[0].opacity;
      return out;
    }
    bool bbox_units = units_are_bbox(chain, "gradientUnits", true);
    Transform gt;
    if (const std::string* v = chain_attr(chain, "gradientTransform")) {
      auto t = parse_transform(*v);
      if (t) gt = *t;
    }
    if (!gt.is_invertible()) return out;
    Transform units;
    if (bbox_units) {
      if (!bbox || bbox->width() <= 0 || bbox->height() <= 0) return out;
      units = bbox_transform(*bbox);
    }
    SpreadMethod spread = spread_of(chain);
    gt = with_origin(st, e, gt);
    // Geometry comes only from gradients of the same kind.
    std::vector<const Element*> same;
    for (auto* c : chain)
      if (c->tag == e->tag) same.push_back(c);
    chain = same;
    if (e->tag == Tag::LinearGradient) {
      auto g = std::make_shared<LinearGradient>();
      g->id = e->attr("id") ? *e->attr("id") : "";
      g->x1 = server_coord(st, chain, "x1", bbox_units, Axis::X, 0);
      g->y1 = server_coord(st, chain, "y1", bbox_units, Axis::Y, 0);
      g->x2 = server_coord(st, chain, "x2", bbox_units, Axis::X, 1);
      g->y2 = server_coord(st, chain, "y2", bbox_units, Axis::Y, 0);
      g->transform = units * gt;
      g->spread = spread;
      g->stops = std::move(stops);
      if (!finite_all({g->x1, g->y1, g->x2, g->y2}) || !finite_transform(g->transform)) return out;
      out.paint = g;
    } else {
      auto g = std::make_shared<RadialGradient>();
      g->id = e->attr("id") ? *e->attr("id") : "";
      g->cx = server_coord(st, chain, "cx", bbox_units, Axis::X, 0.5);
      g->cy = server_coord(st, chain, "cy", bbox_units, Axis::Y, 0.5);
      g->r = server_coord(st, chain, "r", bbox_units, Axis::Diag, 0.5);
      g->fx =
          chain_attr(chain, "fx") ? server_coord(st, chain, "fx", bbox_units, Axis::X, 0.5) : g->cx;
      g->fy =
          chain_attr(chain, "fy") ? server_coord(st, chain, "fy", bbox_units, Axis::Y, 0.5) : g->cy;
      g->fr = server_coord(st, chain, "fr", bbox_units, Axis::Diag, 0);
      if (!(g->r > 0)) {
        // A zero radius paints the area with the last stop.
        out.paint = stops.back().color;
        out.opacity = stops.back().opacity;
        return out;
      }
      // A focal radius above r is kept: the gradient then runs from the focal circle
      // inwards to the end circle.
      g->fr = std::max(g->fr, 0.0);
      g->transform = units * gt;
      g->spread = spread;
      g->stops = std::move(stops);
      if (!finite_all({g->cx, g->cy, g->r, g->fx, g->fy, g->fr}) || !finite_transform(g->transform))
        return out;
      out.paint = g;
    }
    return out;
  }
  if (e->tag == Tag::Pattern) {
    if (on_stack(st, e)) return out;  // a pattern drawing itself
    auto chain = href_chain(st, e, [](Tag t) { return t == Tag::Pattern; });
    bool bbox_units = units_are_bbox(chain, "patternUnits", true);
    bool content_bbox = units_are_bbox(chain, "patternContentUnits", false);
    Transform pt;
    if (const std::string* v = chain_attr(chain, "patternTransform")) {
      auto t = parse_transform(*v);
      if (t) pt = *t;
    }
    if (!pt.is_invertible()) return out;
    pt = with_origin(st, e, pt);
    double x = server_coord(st, chain, "x", bbox_units, Axis::X, 0);
    double y = server_coord(st, chain, "y", bbox_units, Axis::Y, 0);
    double w = server_coord(st, chain, "width", bbox_units, Axis::X, 0);
    double h = server_coord(st, chain, "height", bbox_units, Axis::Y, 0);
    if (bbox_units) {
      if (!bbox || bbox->width() <= 0 || bbox->height() <= 0) return out;
      x = bbox->x0 + x * bbox->width();
      y = bbox->y0 + y * bbox->height();
      w *= bbox->width();
      h *= bbox->height();
    }
    if (!(w > 0) || !(h > 0) || !finite_all({x, y, w, h})) return out;
    const Element* holder = nullptr;
    for (auto* c : chain) {
      for (auto* ch : c->children)
        if (!ch->is_text()) {
          holder = c;
          break;
        }
      if (holder) break;
    }
    auto pat = std::make_shared<Pattern>();
    pat->id = e->attr("id") ? *e->attr("id") : "";
    pat->rect = {x, y, x + w, y + h};
    pat->transform = pt;
    Transform content;
    std::optional<ViewBox> vb;
    if (const std::string* v = chain_attr(chain, "viewBox")) vb = parse_view_box(*v);
    if (vb) {
      AspectRatio ar;
      if (const std::string* v = chain_attr(chain, "preserveAspectRatio"))
        ar = parse_aspect_ratio(*v);
      content = view_box_transform(*vb, ar, w, h);
    } else if (content_bbox) {
      if (!bbox || bbox->width() <= 0 || bbox->height() <= 0) return out;
      content = Transform::scale(bbox->width(), bbox->height());
    }
    std::shared_ptr<Group> inner;
    if (holder) {
      inner = std::make_shared<Group>();
      inner->children = cached_content(st, holder, [&](Group& content) {
        RefGuard guard(st, e);
        content.children = std::move(convert_pattern_content(st, holder)->children);
      });
    }
    pat->root = std::make_shared<Group>();
    if (inner && !inner->children.empty()) {
      inner->transform = content;
      pat->root->children.push_back(inner);
    }
    out.paint = pat;
    return out;
  }
  return out;
}

// Pattern content that paints with the pattern itself, directly or through a second
// pattern's content, would draw forever; so would mask content masked by its own mask.
// Such links are cut once for the whole document, in document order, so every use of a
// pattern or mask shows the same content: for each pattern (mask) P, a link to P inside
// P is cut, and for a link inside P to another pattern (mask) Q, every link back to P
// inside Q's content is cut (P's own link stays). This is done for `fill`, `stroke`
// and `mask`. A budget bounds the work on hostile documents; past it the per-use check
// during conversion still stops any loop.
void cut_reference_loops(State& st) {
  std::vector<const Element*> holders[2];  // patterns, masks
  std::vector<const Element*> walk{st.dom.root};
  while (!walk.empty()) {  // document order
    const Element* e = walk.back();
    walk.pop_back();
    if (!e) continue;
    if (e->tag == Tag::Pattern) holders[0].push_back(e);
    if (e->tag == Tag::Mask) holders[1].push_back(e);
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
      if (!(*it)->is_text()) walk.push_back(*it);
  }
  auto target_of = [&](const Element* e, std::string_view name) -> const Element* {
    const std::string* v = e->attr(name);
    if (!v) return nullptr;
    std::string_view s = *v;
    auto id = read_func_iri(s);
    return id && !id->empty() ? st.dom.by_id(*id) : nullptr;
  };
  // Descendants of a pattern or mask that carry the link attribute, per attribute.
  std::unordered_map<const Element*, std::vector<const Element*>> linking;
  auto descendants = [&](const Element* p,
                         std::string_view name) -> const std::vector<const Element*>& {
    auto [it, fresh] = linking.try_emplace(p);
    if (fresh) {
      std::vector<const Element*> stack(p->children.rbegin(), p->children.rend());
      while (!stack.empty()) {
        const Element* e = stack.back();
        stack.pop_back();
        if (e->is_text()) continue;
        if (e->attr(name)) it->second.push_back(e);
        for (auto c = e->children.rbegin(); c != e->children.rend(); ++c) stack.push_back(*c);
      }
    }
    return it->second;
  };
  std::size_t budget = std::size_t(1) << 22;
  static constexpr std::pair<std::string_view, int> kLinks[] = {
      {"fill", 0}, {"stroke", 0}, {"mask", 1}};
  for (int k = 0; k < 3; ++k) {
    const auto [name, holder_kind] = kLinks[k];
    const Tag holder_tag = holder_kind == 0 ? Tag::Pattern : Tag::Mask;
    auto& cut = st.cut_links[k];
    linking.clear();
    for (const Element* p : holders[holder_kind]) {
      std::unordered_set<const Element*> seen;  // holders already searched for links back to p
      for (const Element* n : descendants(p, name)) {
        if (cut.count(n)) continue;
        const Element* q = target_of(n, name);
        if (!q) continue;
        if (q == p) {
          cut.insert(n);
          continue;
        }
        if (q->tag != holder_tag || !seen.insert(q).second) continue;
        for (const Element* m : descendants(q, name)) {
          if (budget-- == 0) return;
          if (!cut.count(m) && target_of(m, name) == p) cut.insert(m);
        }
      }
    }
  }
}

// fill / stroke: none, a colour, currentColor, or url(#id) with a fallback.
PaintResult resolve_paint(State& st, const Ctx& ctx, std::string_view name,
                          const std::optional<Rect>& bbox, bool default_black) {
  PaintResult out;
  for (const Ctx* c = &ctx; c; c = c->parent) {
    const std::string* v = c->el->attr(name);
    if (!v) continue;
    std::string_view s = trim(*v);
    if (s == "inherit") continue;
    if (s == "none") return out;
    if (st.cut_links[name == "fill" ? 0 : 1].count(c->el)) return out;  // closes a pattern loop
    if (s.substr(0, 4) == "url(") {
      std::string_view rest = s;
      auto id = read_func_iri(rest);
      if (!id) continue;
      const Element* target = id->empty() ? nullptr : st.dom.by_id(*id);
      if (target && (is_gradient(target->tag) || target->tag == Tag::Pattern)) {
        PaintResult server = paint_server(st, target, bbox);
        if (server.paint || rest.empty()) return server;
        // A server that cannot paint this element falls back.
      } else if (target && rest.empty()) {
        return out;  // an unsuitable target paints nothing
      }
      // A missing target uses the fallback, else none.
      if (rest.empty()) return out;
      if (rest == "none") return out;
      auto pc = parse_color(rest);
      if (!pc) return out;
      if (pc->current_color) {
        float a;
        out.paint = current_color(&ctx, &a);
        out.opacity = a;
      } else {
        out.paint = pc->color;
        out.opacity = pc->alpha;
      }
      return out;
    }
    auto pc = parse_color(s);
    if (!pc) continue;  // an invalid value is ignored
    if (pc->current_color) {
      float a;
      out.paint = current_color(&ctx, &a);
      out.opacity = a;
    } else {
      out.paint = pc->color;
      out.opacity = pc->alpha;
    }
    return out;
  }
  if (default_black) out.paint = Color{};
  return out;
}

FillRule fill_rule(const Ctx& ctx, std::string_view name) {
  auto v = inherited_value<FillRule>(&ctx, name, [](std::string_view s) -> std::optional<FillRule> {
    if (s == "evenodd") return FillRule::EvenOdd;
    if (s == "nonzero") return FillRule::NonZero;
    return std::nullopt;
  });
  return v.value_or(FillRule::NonZero);
}

std::optional<Fill> resolve_fill(State& st, const Ctx& ctx, const std::optional<Rect>& bbox) {
  PaintResult pr = resolve_paint(st, ctx, "fill", bbox, true);
  if (!pr.paint) return std::nullopt;
  Fill f;
  f.paint = *pr.paint;
  f.opacity = inherited_opacity(&ctx, "fill-opacity") * pr.opacity;
  f.rule = fill_rule(ctx, "fill-rule");
  return f;
}

double stroke_width(State& st, const Ctx& ctx) {
  auto v = inherited_value<double>(&ctx, "stroke-width",
                                   [&](std::string_view s) -> std::optional<double> {
                                     auto l = parse_length(s);
                                     if (!l || l->number < 0) return std::nullopt;
                                     return to_user(st, &ctx, *l, Axis::Diag);
                                   });
  return v.value_or(1.0);
}

std::optional<Stroke> resolve_stroke(State& st, const Ctx& ctx, const std::optional<Rect>& bbox) {
  PaintResult pr = resolve_paint(st, ctx, "stroke", bbox, false);
  if (!pr.paint) return std::nullopt;
  Stroke s;
  s.paint = *pr.paint;
  s.opacity = inherited_opacity(&ctx, "stroke-opacity") * pr.opacity;
  s.width = stroke_width(st, ctx);
  if (!(s.width > 0)) return std::nullopt;
  s.cap = inherited_value<LineCap>(&ctx, "stroke-linecap",
                                   [](std::string_view v) -> std::optional<LineCap> {
                                     if (v == "butt") return LineCap::Butt;
                                     if (v == "round") return LineCap::Round;
                                     if (v == "square") return LineCap::Square;
                                     return std::nullopt;
                                   })
              .value_or(LineCap::Butt);
  s.join = inherited_value<LineJoin>(&ctx, "stroke-linejoin",
                                     [](std::string_view v) -> std::optional<LineJoin> {
                                       if (v == "miter") return LineJoin::Miter;
                                       if (v == "miter-clip") return LineJoin::MiterClip;
                                       if (v == "round") return LineJoin::Round;
                                       if (v == "bevel") return LineJoin::Bevel;
                                       if (v == "arcs") return LineJoin::Miter;
                                       return std::nullopt;
                                     })
               .value_or(LineJoin::Miter);
  s.miter_limit = inherited_value<double>(&ctx, "stroke-miterlimit",
                                          [](std::string_view v) -> std::optional<double> {
                                            auto n = parse_number(v);
                                            if (!n || *n < 1) return std::nullopt;
                                            return n;
                                          })
                      .value_or(4.0);
  if (const std::string* v = prop(&ctx, "stroke-dasharray")) {
    std::string_view sv = trim(*v);
    if (sv != "none") {
      auto list = parse_length_list(sv);
      if (list && !list->empty()) {
        std::vector<double> dashes;
        double sum = 0;
        bool ok = true;
        for (auto& l : *list) {
          double d = to_user(st, &ctx, l, Axis::Diag);
          if (d < 0 || !std::isfinite(d)) ok = false;
          dashes.push_back(d);
          sum += d;
        }
        if (ok && sum > 0) {
          if (dashes.size() % 2 == 1) {
            auto copy = dashes;
            dashes.insert(dashes.end(), copy.begin(), copy.end());
          }
          s.dasharray = std::move(dashes);
        }
      }
    }
  }
  if (!s.dasharray.empty()) {
    if (const std::string* v = prop(&ctx, "stroke-dashoffset"))
      if (auto l = parse_length(*v)) s.dashoffset = to_user(st, &ctx, *l, Axis::Diag);
  }
  return s;
}

// ---- shapes ------------------------------------------------------------------

void add_ellipse(PathData& p, double cx, double cy, double rx, double ry) {
  // Starts at the right-most point and runs clockwise on screen, as markers expect.
  p.move_to({cx + rx, cy});
  arc_to(p, {cx + rx, cy}, rx, ry, 0, false, true, {cx, cy + ry});
  arc_to(p, {cx, cy + ry}, rx, ry, 0, false, true, {cx - rx, cy});
  arc_to(p, {cx - rx, cy}, rx, ry, 0, false, true, {cx, cy - ry});
  arc_to(p, {cx, cy - ry}, rx, ry, 0, false, true, {cx + rx, cy});
  p.close();
}

// The rx and ry of a rect or ellipse in user units: an absent, "auto", invalid or negative
// one takes the other's value; none when neither is given.
std::pair<std::optional<double>, std::optional<double>> corner_radii(State& st, const Ctx& c) {
  auto radius = [&](std::string_view name, Axis axis) -> std::optional<double> {
    const std::string* v = c.el->attr(name);
    if (!v || trim(*v) == "auto") return std::nullopt;
    auto l = parse_length(*v);
    if (!l || l->number < 0) return std::nullopt;
    return to_user(st, &c, *l, axis);
  };
  auto rx = radius("rx", Axis::X), ry = radius("ry", Axis::Y);
  if (!rx && ry) rx = ry;
  if (!ry && rx) ry = rx;
  return {rx, ry};
}

std::optional<PathData> shape_path(State& st, const Ctx& c) {
  const Element* e = c.el;
  PathData p;
  switch (e->tag) {
    case Tag::Path: {
      const std::string* d = e->attr("d");
      if (!d) return std::nullopt;
      p = parse_path_data(*d);
      break;
    }
    case Tag::Rect: {
      double x = length_attr(st, c, "x", Axis::X, 0), y = length_attr(st, c, "y", Axis::Y, 0);
      double w = length_attr(st, c, "width", Axis::X, 0),
             h = length_attr(st, c, "height", Axis::Y, 0);
      if (!(w > 0) || !(h > 0)) return std::nullopt;
      auto [rx, ry] = corner_radii(st, c);
      double rxv = std::min(rx.value_or(0), w / 2), ryv = std::min(ry.value_or(0), h / 2);
      if (rxv > 0 && ryv > 0) {
        p.move_to({x + rxv, y});
        p.line_to({x + w - rxv, y});
        arc_to(p, {x + w - rxv, y}, rxv, ryv, 0, false, true, {x + w, y + ryv});
        p.line_to({x + w, y + h - ryv});
        arc_to(p, {x + w, y + h - ryv}, rxv, ryv, 0, false, true, {x + w - rxv, y + h});
        p.line_to({x + rxv, y + h});
        arc_to(p, {x + rxv, y + h}, rxv, ryv, 0, false, true, {x, y + h - ryv});
        p.line_to({x, y + ryv});
        arc_to(p, {x, y + ryv}, rxv, ryv, 0, false, true, {x + rxv, y});
        p.close();
      } else {
        p = rect_path(x, y, w, h);
      }
      break;
    }
    case Tag::Circle: {
      double r = length_attr(st, c, "r", Axis::Diag, 0);
      if (!(r > 0)) return std::nullopt;
      add_ellipse(p, length_attr(st, c, "cx", Axis::X, 0), length_attr(st, c, "cy", Axis::Y, 0), r,
                  r);
      break;
    }
    case Tag::Ellipse: {
      auto [rx, ry] = corner_radii(st, c);
      if (!rx || !(*rx > 0) || !(*ry > 0)) return std::nullopt;
      add_ellipse(p, length_attr(st, c, "cx", Axis::X, 0), length_attr(st, c, "cy", Axis::Y, 0),
                  *rx, *ry);
      break;
    }
    case Tag::Line:
      p.move_to({length_attr(st, c, "x1", Axis::X, 0), length_attr(st, c, "y1", Axis::Y, 0)});
      p.line_to({length_attr(st, c, "x2", Axis::X, 0), length_attr(st, c, "y2", Axis::Y, 0)});
      break;
    case Tag::Polyline:
    case Tag::Polygon: {
      const std::string* v = e->attr("points");
      if (!v) return std::nullopt;
      std::string_view s = trim(*v);
      std::vector<double> nums;
      double n;
      while (!s.empty() && read_number(s, n)) {
        nums.push_back(n);
        skip_separator(s);
      }
      if (nums.size() < 4) return std::nullopt;
      for (std::size_t i = 0; i + 1 < nums.size(); i += 2) {
        if (i == 0)
          p.move_to({nums[0], nums[1]});
        else
          p.line_to({nums[i], nums[i + 1]});
      }
      if (e->tag == Tag::Polygon) p.close();
      break;
    }
    default:
      return std::nullopt;
  }
  if (!p.has_segments()) return std::nullopt;
  return p;
}

bool is_shape(Tag t) {
  return t == Tag::Rect || t == Tag::Circle || t == Tag::Ellipse || t == Tag::Line ||
         t == Tag::Polyline || t == Tag::Polygon || t == Tag::Path;
}

bool visible(const Ctx& c) {
  const std::string* v = prop(&c, "visibility");
  if (!v) return true;
  std::string_view s = trim(*v);
  return !(s == "hidden" || s == "collapse");
}

// `overflow` clips unless visible or auto; "inherit" takes the parent's value.
bool clips_overflow(const Element* e) {
  for (const Element* p = e; p; p = p->parent) {
    const std::string* ov = p->attr("overflow");
    if (!ov) {
      // No value: the element's own is asked for (viewports clip by default); an ancestor
      // reached through `inherit` gives its computed value, which clips only for
      // viewports other than the root (the initial value is visible).
      if (p == e) return true;
      const bool viewport = p->tag == Tag::Marker || p->tag == Tag::Symbol ||
                            p->tag == Tag::Pattern || (p->tag == Tag::Svg && p->parent);
      return viewport;
    }
    std::string_view s = trim(*ov);
    if (s == "inherit") continue;
    return !(s == "visible" || s == "auto");
  }
  return false;  // inherited past the root: the initial value, visible
}

bool displayed(const Element* e) {
  const std::string* v = e->attr("display");
  return !(v && trim(*v) == "none");
}

// ---- markers -----------------------------------------------------------------

struct Vertex {
  Point p;
  std::optional<Point> in, out;  // tangent directions
};

Point dir(Point a, Point b) { return {b.x - a.x, b.y - a.y}; }
bool nonzero(Point d) { return std::abs(d.x) > 1e-9 || std::abs(d.y) > 1e-9; }

std::vector<Vertex> path_vertices(const PathData& path) {
  std::vector<Vertex> vs;
  std::size_t i = 0;
  Point cur{}, start{};
  std::size_t start_index = 0;
  std::optional<Point> first_out;
  for (std::size_t k = 0; k < path.verbs.size(); ++k) {
    Verb v = path.verbs[k];
    Point seg_in{}, seg_out{}, end{};
    switch (v) {
      case Verb::Move:
        cur = start = path.points[i++];
        vs.push_back({cur, std::nullopt, std::nullopt});
        start_index = vs.size() - 1;
        first_out.reset();
        continue;
      case Verb::Line:
        end = path.points[i++];
        seg_in = seg_out = dir(cur, end);
        break;
      case Verb::Quad: {
        Point c = path.points[i], p = path.points[i + 1];
        i += 2;
        seg_out = nonzero(dir(cur, c)) ? dir(cur, c) : dir(cur, p);
        seg_in = nonzero(dir(c, p)) ? dir(c, p) : dir(cur, p);
        end = p;
        break;
      }
      case Verb::Cubic: {
        Point c1 = path.points[i], c2 = path.points[i + 1], p = path.points[i + 2];
        i += 3;
        seg_out = nonzero(dir(cur, c1))   ? dir(cur, c1)
                  : nonzero(dir(cur, c2)) ? dir(cur, c2)
                                          : dir(cur, p);
        seg_in = nonzero(dir(c2, p)) ? dir(c2, p) : nonzero(dir(c1, p)) ? dir(c1, p) : dir(cur, p);
        end = p;
        break;
      }
      case Verb::Close: {
        end = start;
        seg_in = seg_out = dir(cur, start);
        if (!nonzero(seg_in)) {
          // Zero-length close: the vertex takes the subpath's first direction.
          seg_in = seg_out = vs.empty() ? Point{} : vs.back().in.value_or(Point{});
        }
        if (!vs.empty()) vs.back().out = seg_out;
        Vertex cv{start, seg_in, first_out};
        vs.push_back(cv);
        if (start_index < vs.size()) vs[start_index].in = seg_in;
        cur = start;
        continue;
      }
    }
    if (std::binary_search(path.continuations.begin(), path.continuations.end(), k) &&
        !vs.empty()) {
      vs.back().p = end;
      vs.back().in = seg_in;
      cur = end;
      continue;
    }
    if (!vs.empty() && !vs.back().out) vs.back().out = seg_out;
    if (!first_out) first_out = seg_out;
    vs.push_back({end, seg_in, std::nullopt});
    cur = end;
  }
  return vs;
}

double angle_of(Point d) { return std::atan2(d.y, d.x) * 180 / kPi; }

double bisect(const Vertex& v) {
  if (v.in && v.out) {
    double a = angle_of(*v.in), b = angle_of(*v.out);
    double diff = b - a;
    while (diff > 180) diff -= 360;
    while (diff < -180) diff += 360;
    return a + diff / 2;
  }
  if (v.in) return angle_of(*v.in);
  if (v.out) return angle_of(*v.out);
  return 0;
}

std::optional<double> parse_angle(std::string_view s) {
  s = trim(s);
  double n;
  std::string_view rest = s;
  if (!read_number(rest, n)) return std::nullopt;
  rest = trim(rest);
  if (rest.empty() || rest == "deg") return n;
  if (rest == "grad") return n * 0.9;
  if (rest == "rad") return n * 180 / kPi;
  if (rest == "turn") return n * 360;
  return std::nullopt;
}

void append_marker(State& st, const Element* marker, Point at, double angle, double stroke_w,
                   Group& out) {
  double mw = 3, mh = 3;
  auto chain = dom_chain(st, marker);
  const Ctx& mc = chain->leaf();
  mw = length_attr(st, mc, "markerWidth", Axis::X, 3);
  mh = length_attr(st, mc, "markerHeight", Axis::Y, 3);
  if (!(mw > 0) || !(mh > 0)) return;
  double scale = 1;
  const std::string* units = marker->attr("markerUnits");
  if (!units || trim(*units) != "userSpaceOnUse") scale = stroke_w;
  Transform vbt;
  std::optional<ViewBox> vb;
  if (auto* v = marker->attr("viewBox")) vb = parse_view_box(*v);
  if (vb) {
    AspectRatio ar;
    if (auto* v = marker->attr("preserveAspectRatio")) ar = parse_aspect_ratio(*v);
    vbt = view_box_transform(*vb, ar, mw, mh);
  }
  Point ref =
      vbt.apply({length_attr(st, mc, "refX", Axis::X, 0), length_attr(st, mc, "refY", Axis::Y, 0)});
  auto g = std::make_shared<Group>();
  g->transform = Transform::translate(at.x, at.y) * Transform::rotate(angle) *
                 Transform::scale(scale, scale) * Transform::translate(-ref.x, -ref.y);
  bool clip = clips_overflow(marker);
  // The clip is the marker's viewport, in the coordinates before its viewBox.
  if (clip) g->clip_path = rect_clip(0, 0, mw, mh);
  auto inner = std::make_shared<Group>();
  inner->transform = vbt;
  inner->children = cached_content(st, marker, [&](Group& content) {
    bool was = st.in_marker;
    st.in_marker = true;
    RefGuard guard(st, marker);
    convert_children(st, mc, content);
    st.in_marker = was;
  });
  if (inner->children.empty()) return;
  g->children.push_back(inner);
  out.children.push_back(g);
}

void add_markers(State& st, const Ctx& ctx, const PathData& path, Group& out) {
  if (st.in_clip) return;
  const Element* m[3] = {nullptr, nullptr, nullptr};
  const char* names[3] = {"marker-start", "marker-mid", "marker-end"};
  bool any = false;
  for (int k = 0; k < 3; ++k) {
    const std::string* v = prop(&ctx, names[k]);
    if (!v) continue;
    std::string_view s = *v;
    auto id = read_func_iri(s);
    if (!id || id->empty()) continue;
    const Element* e = st.dom.by_id(*id);
    if (e && e->tag == Tag::Marker && !on_stack(st, e)) {
      m[k] = e;
      any = true;
    }
  }
  if (!any) return;
  auto vs = path_vertices(path);
  if (vs.empty()) return;
  double sw = stroke_width(st, ctx);
  auto orient = [&](const Element* marker, const Vertex& v, bool is_start) {
    const std::string* o = marker->attr("orient");
    if (!o) return 0.0;
    std::string_view s = trim(*o);
    if (s == "auto") return bisect(v);
    if (s == "auto-start-reverse") return is_start ? bisect(v) + 180 : bisect(v);
    return parse_angle(s).value_or(0.0);
  };
  for (std::size_t i = 0; i < vs.size(); ++i) {
    if (++st.instances > kMaxUseInstances) return;
    const Element* marker = i == 0 ? m[0] : (i + 1 == vs.size() ? m[2] : m[1]);
    if (!marker) continue;
    // The first vertex has an incoming direction only when its subpath is closed.
    Vertex v = vs[i];
    if (i + 1 == vs.size() && vs.size() > 1 && path.verbs.back() != Verb::Close) v.out.reset();
    append_marker(st, marker, v.p, orient(marker, v, i == 0), sw, out);
  }
}

// ---- clip paths, masks and filters ---------------------------------------------

// The id of a `url(#id)` property of the element itself; nothing for none.
std::optional<std::string> link_id(const Element* e, std::string_view name) {
  const std::string* v = e->attr(name);
  if (!v || trim(*v) == "none") return std::nullopt;
  std::string_view s = *v;
  return read_func_iri(s);
}

std::shared_ptr<ClipPath> resolve_clip(State& st, const Element* clip_el,
                                       const std::optional<Rect>& bbox, bool& hide);

// Clip paths named by `clip-path` on `e`: nothing when not applied; `hide`
// when the element must not be drawn.
std::shared_ptr<ClipPath> clip_of(State& st, const Element* e, const std::optional<Rect>& bbox,
                                  bool& hide) {
  auto id = link_id(e, "clip-path");
  if (!id) return nullptr;
  const Element* target = id->empty() ? nullptr : st.dom.by_id(*id);
  if (!target || target->tag != Tag::ClipPath) return nullptr;  // a broken link is not applied
  if (on_stack(st, target)) return nullptr;                     // recursive: dropped
  // A clip path in user space (and its own clip paths) is the same for every
  // element that names it.
  bool cacheable = st.refs.empty();
  const Element* link = target;
  for (int i = 0; cacheable && link && i < 64; ++i) {
    const std::string* units = link->attr("clipPathUnits");
    if (units && trim(*units) == "objectBoundingBox") cacheable = false;
    auto next = link_id(link, "clip-path");
    link = next && !next->empty() ? st.dom.by_id(*next) : nullptr;
  }
  if (cacheable) {
    auto it = st.clip_cache.find(target);
    if (it != st.clip_cache.end()) return it->second;
  }
  auto clip = resolve_clip(st, target, bbox, hide);
  if (cacheable && !hide) st.clip_cache.emplace(target, clip);
  return clip;
}

std::shared_ptr<ClipPath> resolve_clip(State& st, const Element* clip_el,
                                       const std::optional<Rect>& bbox, bool& hide) {
  RefGuard guard(st, clip_el);
  auto clip = std::make_shared<ClipPath>();
  clip->id = clip_el->attr("id") ? *clip_el->attr("id") : "";
  clip->transform = with_origin(st, clip_el, transform_attr(clip_el));
  const std::string* units = clip_el->attr("clipPathUnits");
  if (units && trim(*units) == "objectBoundingBox") {
    if (!bbox || bbox->width() <= 0 || bbox->height() <= 0) {
      hide = true;
      return nullptr;
    }
    clip->transform = clip->transform * bbox_transform(*bbox);
  }
  clip->root = std::make_shared<Group>();
  auto chain = dom_chain(st, clip_el);
  bool was = st.in_clip;
  st.in_clip = true;
  for (auto* ch : clip_el->children) {
    if (ch->is_text() || !displayed(ch)) continue;
    const Element* shape = ch;
    if (ch->tag == Tag::Use) {
      const Element* t = href_target(st, ch);
      if (!t || !(is_shape(t->tag) || t->tag == Tag::Text)) continue;
      shape = t;
    }
    if (!is_shape(shape->tag) && shape->tag != Tag::Text) continue;
    Ctx c{ch, &chain->leaf(), st.root_vp};
    convert_element(st, c, *clip->root);
  }
  st.in_clip = was;
  bool nested_hide = false;
  clip->clip_path = clip_of(st, clip_el, bbox, nested_hide);
  if (nested_hide) {
    hide = true;
    return nullptr;
  }
  return clip;
}

// The x, y, width and height region of a mask or filter element (by default 10% beyond the
// bounding box on every side), in user space. `content_bbox` tells whether the element's
// content (or primitive) units are the bounding box. None when the region needs a bounding
// box that is missing or empty, or comes out empty.
std::optional<Rect> element_region(State& st, const Element* el, const char* units_attr,
                                   const char* content_units_attr, const std::optional<Rect>& bbox,
                                   bool& content_bbox) {
  std::vector<const Element*> one{el};
  bool bbox_units = units_are_bbox(one, units_attr, true);
  content_bbox = units_are_bbox(one, content_units_attr, false);
  double x = server_coord(st, one, "x", bbox_units, Axis::X, -0.1);
  double y = server_coord(st, one, "y", bbox_units, Axis::Y, -0.1);
  double w = server_coord(st, one, "width", bbox_units, Axis::X, 1.2);
  double h = server_coord(st, one, "height", bbox_units, Axis::Y, 1.2);
  if ((bbox_units || content_bbox) && (!bbox || bbox->width() <= 0 || bbox->height() <= 0)) {
    return std::nullopt;
  }
  if (bbox_units) {
    x = bbox->x0 + x * bbox->width();
    y = bbox->y0 + y * bbox->height();
    w *= bbox->width();
    h *= bbox->height();
  }
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  return Rect{x, y, x + w, y + h};
}

std::shared_ptr<Mask> resolve_mask(State& st, const Element* mask_el,
                                   const std::optional<Rect>& bbox, bool& hide) {
  if (st.in_clip) return nullptr;
  auto chain = dom_chain(st, mask_el);
  bool content_bbox = false;
  auto region = element_region(st, mask_el, "maskUnits", "maskContentUnits", bbox, content_bbox);
  if (!region) {
    hide = true;
    return nullptr;
  }
  auto mask = std::make_shared<Mask>();
  mask->id = mask_el->attr("id") ? *mask_el->attr("id") : "";
  mask->rect = *region;
  const std::string* mt = mask_el->attr("mask-type");
  mask->kind = (mt && trim(*mt) == "alpha") ? MaskType::Alpha : MaskType::Luminance;
  mask->root = std::make_shared<Group>();
  auto inner = std::make_shared<Group>();
  if (content_bbox) inner->transform = bbox_transform(*bbox);
  inner->children = cached_content(st, mask_el, [&](Group& content) {
    RefGuard guard(st, mask_el);
    convert_children(st, chain->leaf(), content);
  });
  if (!inner->children.empty()) mask->root->children.push_back(inner);
  RefGuard guard(st, mask_el);  // the mask's own mask must not lead back here
  if (auto id = link_id(mask_el, "mask"); id && !id->empty()) {
    const Element* t = st.dom.by_id(*id);
    if (t && t->tag == Tag::Mask && !on_stack(st, t)) {
      bool nested_hide = false;
      mask->mask = resolve_mask(st, t, bbox, nested_hide);
      if (nested_hide) {
        hide = true;
        return nullptr;
      }
    }
  }
  return mask;
}

std::shared_ptr<Mask> mask_of(State& st, const Element* e, const std::optional<Rect>& bbox,
                              bool& hide) {
  auto id = link_id(e, "mask");
  if (!id) return nullptr;
  const Element* target = id->empty() ? nullptr : st.dom.by_id(*id);
  if (!target || target->tag != Tag::Mask) return nullptr;
  if (on_stack(st, target) || st.cut_links[2].count(e)) return nullptr;  // recursive: dropped
  return resolve_mask(st, target, bbox, hide);
}

std::optional<std::pair<double, double>> std_deviation(std::string_view s) {
  auto nums = parse_number_list(s);
  if (!nums || nums->empty() || nums->size() > 2) return std::nullopt;
  double x = (*nums)[0], y = nums->size() == 2 ? (*nums)[1] : x;
  if (x < 0 || y < 0) return std::nullopt;
  return std::make_pair(x, y);
}

Rect filter_region_default(const std::optional<Rect>& bbox) {
  if (!bbox) return {};
  double w = bbox->width(), h = bbox->height();
  return {bbox->x0 - 0.1 * w, bbox->y0 - 0.1 * h, bbox->x1 + 0.1 * w, bbox->y1 + 0.1 * h};
}

std::shared_ptr<Filter> resolve_filter_element(State& st, const Element* f,
                                               const std::optional<Rect>& bbox, bool& hide) {
  auto filter = std::make_shared<Filter>();
  filter->id = f->attr("id") ? *f->attr("id") : "";
  bool prim_bbox = false;
  auto region = element_region(st, f, "filterUnits", "primitiveUnits", bbox, prim_bbox);
  if (!region) {
    hide = true;
    return nullptr;
  }
  filter->rect = *region;
  double sx = prim_bbox ? bbox->width() : 1, sy = prim_bbox ? bbox->height() : 1;
  auto chain = dom_chain(st, f);
  for (auto* p : f->children) {
    if (p->is_text()) continue;
    Ctx pc{p, &chain->leaf(), st.root_vp};
    if (p->tag == Tag::FeGaussianBlur || p->tag == Tag::FeDropShadow) {
      // Primitives work in linear light unless asked for sRGB.
      const std::string* cif = prop(&pc, "color-interpolation-filters");
      filter->linear_rgb = !(cif && trim(*cif) == "sRGB");
    }
    if (p->tag == Tag::FeGaussianBlur) {
      GaussianBlur b;
      if (auto* v = p->attr("stdDeviation"))
        if (auto sd = std_deviation(*v)) b = {sd->first * sx, sd->second * sy};
      filter->primitives.push_back(b);
    } else if (p->tag == Tag::FeDropShadow) {
      DropShadow d;
      d.std_dev_x *= sx;  // the defaults are in primitive units too
      d.std_dev_y *= sy;
      if (auto* v = p->attr("stdDeviation"))
        if (auto sd = std_deviation(*v)) {
          d.std_dev_x = sd->first * sx;
          d.std_dev_y = sd->second * sy;
        }
      if (auto* v = p->attr("dx"))
        if (auto n = parse_number(*v)) d.dx = *n * sx;
      if (auto* v = p->attr("dy"))
        if (auto n = parse_number(*v)) d.dy = *n * sy;
      if (!p->attr("dx")) d.dx *= sx;
      if (!p->attr("dy")) d.dy *= sy;
      float alpha = 1;
      d.color = Color{};
      if (const std::string* v = prop(&pc, "flood-color")) {
        if (auto c = parse_color(*v)) {
          if (c->current_color)
            d.color = current_color(&pc, &alpha);
          else
            d.color = c->color, alpha = c->alpha;
        }
      }
      d.opacity = opacity_attr(p, "flood-opacity") * alpha;
      filter->primitives.push_back(d);
    } else if (p->tag == Tag::FeOther) {
      filter->primitives.push_back(UnsupportedPrimitive{p->name});
    }
  }
  return filter;
}

enum class FilterOutcome { Ok, Hide, Ignore };

// `filter`: url references and the blur() / drop-shadow() functions. A broken
// reference hides the element; an invalid function list is ignored.
FilterOutcome resolve_filters(State& st, const Ctx& ctx, const std::optional<Rect>& bbox,
                              std::vector<std::shared_ptr<Filter>>& out) {
  const std::string* v = own(ctx, "filter");
  if (!v) return FilterOutcome::Ok;
  std::string_view s = trim(*v);
  if (s == "none" || s.empty()) return FilterOutcome::Ok;
  while (!s.empty()) {
    if (s.substr(0, 4) == "url(") {
      auto id = read_func_iri(s);
      if (!id) return FilterOutcome::Ignore;
      const Element* f = id->empty() ? nullptr : st.dom.by_id(*id);
      if (!f || f->tag != Tag::Filter)
        return FilterOutcome::Hide;  // a broken filter link hides the element
      bool hide = false;
      auto filter = resolve_filter_element(st, f, bbox, hide);
      if (hide || !filter) return FilterOutcome::Hide;
      out.push_back(filter);
      continue;
    }
    std::size_t open = s.find('(');
    std::size_t close = s.find(')');
    // Colours inside drop-shadow() may hold parentheses of their own.
    if (open != std::string_view::npos) {
      int depth = 0;
      for (std::size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(')
          ++depth;
        else if (s[i] == ')' && --depth == 0) {
          close = i;
          break;
        }
      }
    }
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
      return FilterOutcome::Ignore;
    std::string_view fn = trim(s.substr(0, open));
    std::string_view args = trim(s.substr(open + 1, close - open - 1));
    s = trim(s.substr(close + 1));
    auto filter = std::make_shared<Filter>();
    filter->rect = filter_region_default(bbox);
    filter->linear_rgb = false;  // filter functions work in sRGB
    if (fn == "blur") {
      double sd = 0;
      if (!args.empty()) {
        auto l = parse_length(args);
        if (!l || l->number < 0 || l->unit == Unit::Percent) return FilterOutcome::Ignore;
        sd = to_user(st, &ctx, *l, Axis::X);
      }
      filter->primitives.push_back(GaussianBlur{sd, sd});
    } else if (fn == "drop-shadow") {
      DropShadow d;
      d.dx = d.dy = 0;
      d.std_dev_x = d.std_dev_y = 0;
      std::vector<double> lens;
      std::optional<ParsedColor> color;
      std::string_view a = args;
      while (!a.empty()) {
        std::string_view probe = a;
        double n;
        if (read_number(probe, n)) {
          std::size_t end = 0;
          while (end < a.size() && !is_space(a[end])) ++end;
          auto pl = parse_length(a.substr(0, end));
          if (!pl || pl->unit == Unit::Percent) return FilterOutcome::Ignore;
          lens.push_back(to_user(st, &ctx, *pl, Axis::X));
          a = trim(a.substr(end));
          continue;
        }
        // A colour: up to the matching ')' or the next space.
        std::size_t end = 0;
        int depth = 0;
        for (; end < a.size(); ++end) {
          if (a[end] == '(')
            ++depth;
          else if (a[end] == ')')
            --depth;
          else if (is_space(a[end]) && depth == 0)
            break;
        }
        color = parse_color(a.substr(0, end));
        if (!color) return FilterOutcome::Ignore;
        a = trim(a.substr(end));
      }
      if (lens.size() < 2 || lens.size() > 3) return FilterOutcome::Ignore;
      d.dx = lens[0];
      d.dy = lens[1];
      if (lens.size() == 3) {
        if (lens[2] < 0) return FilterOutcome::Ignore;
        d.std_dev_x = d.std_dev_y = lens[2];
      }
      float alpha = 1;
      if (!color || color->current_color)
        d.color = current_color(&ctx, &alpha);
      else
        d.color = color->color, alpha = color->alpha;
      d.opacity = alpha;
      filter->primitives.push_back(d);
    } else {
      // Other filter functions are not modelled.
      filter->primitives.push_back(UnsupportedPrimitive{std::string(fn)});
    }
    out.push_back(filter);
  }
  return FilterOutcome::Ok;
}

// ---- groups and elements -------------------------------------------------------

// `transform-origin` moves the origin of a transform.
Transform apply_origin(const State& st, const Ctx& c, Transform t) {
  if (const std::string* o = own(c, "transform-origin")) {
    std::string_view s = trim(*o);
    double ox = 0, oy = 0;
    int idx = 0;
    bool ok = true;
    while (!s.empty() && idx < 3) {
      std::size_t end = 0;
      while (end < s.size() && !is_space(s[end])) ++end;
      std::string_view tok = s.substr(0, end);
      s = trim(s.substr(end));
      if (idx == 2) {  // a z offset: a length that leaves the plane as it is
        auto z = parse_length(tok);
        ok = z && z->unit != Unit::Percent;
        break;
      }
      double val;
      bool vertical_kw = tok == "top" || tok == "bottom";
      bool horizontal_kw = tok == "left" || tok == "right";
      Axis axis = (idx == 0 && !vertical_kw) || horizontal_kw ? Axis::X : Axis::Y;
      if (tok == "left" || tok == "top")
        val = 0;
      else if (tok == "center")
        val = (axis == Axis::X ? c.vp.w : c.vp.h) / 2;
      else if (tok == "right")
        val = c.vp.w;
      else if (tok == "bottom")
        val = c.vp.h;
      else if (auto l = parse_length(tok))
        val = to_user(st, &c, *l, axis);
      else {
        ok = false;
        break;
      }
      if (tok == "center" && idx == 0 && s.empty()) {
        ox = c.vp.w / 2;
        oy = c.vp.h / 2;
        idx = 2;
        break;
      }
      if (axis == Axis::X)
        ox = val;
      else
        oy = val;
      if (idx == 0 && (axis == Axis::X) && s.empty()) oy = c.vp.h / 2;
      if (idx == 0 && (axis == Axis::Y) && s.empty()) ox = c.vp.w / 2;
      ++idx;
    }
    if (ok) t = Transform::translate(ox, oy) * t * Transform::translate(-ox, -oy);
  }
  return t;
}

std::optional<Transform> element_transform(const State& st, const Ctx& c) {
  const std::string* v = own(c, "transform");
  Transform t;
  if (v) {
    auto parsed = parse_transform(*v);
    if (parsed) t = *parsed;
  }
  if (!t.is_invertible()) return std::nullopt;  // a degenerate transform hides the element
  if (v && !t.is_identity()) t = apply_origin(st, c, t);
  return t;
}

// Wraps the content of one element in a group with its transform, opacity,
// clip path, mask and filters; `fill` converts the content into the group.
template <class F>
void emit_group(State& st, const Ctx& c, Group& out, F fill, bool force_group = false) {
  auto t = element_transform(st, c);
  if (!t) return;
  Group local;  // moved into a shared group only when one is needed
  Group* g = &local;
  if (auto* id = c.el->attr("id")) g->id = *id;
  g->transform = *t;
  if (!st.in_clip) {
    g->opacity = opacity_attr(c.el, "opacity");
    const std::string* iso = c.el->attr("isolation");
    g->isolate = iso && trim(*iso) == "isolate";
  }
  fill(*g);
  // The bounding box is only needed by clip paths, masks and filters.
  std::optional<Rect> bbox;
  if (c.el->attr("clip-path") || c.el->attr("mask") || c.el->attr("filter"))
    bbox = group_bbox(*g, Transform{});
  bool hide = false;
  if (!st.in_clip) {
    FilterOutcome fo = resolve_filters(st, c, bbox, g->filters);
    if (fo == FilterOutcome::Hide) return;
    if (fo == FilterOutcome::Ignore) g->filters.clear();
  }
  g->clip_path = clip_of(st, c.el, bbox, hide);
  if (hide) return;
  if (g->clip_path && g->clip_path->root->children.empty()) return;  // clipped away entirely
  if (!st.in_clip) {
    g->mask = mask_of(st, c.el, bbox, hide);
    if (hide) return;
  }
  if (g->children.empty() && g->filters.empty()) return;
  if (!g->filters.empty() || g->mask || g->isolate) g->isolate = true;
  bool trivial = g->transform.is_identity() && g->opacity == 1 && !g->clip_path && !g->mask &&
                 g->filters.empty() && !g->isolate;
  if (trivial && !force_group) {
    for (auto& ch : g->children) out.children.push_back(std::move(ch));
    return;
  }
  out.children.push_back(std::make_shared<Group>(std::move(local)));
}

enum class MarkerSlot { Last, First, Middle };

PaintOrder paint_order(const Ctx& c, MarkerSlot& slot) {
  slot = MarkerSlot::Last;
  const std::string* v = prop(&c, "paint-order");
  if (!v) return PaintOrder::FillAndStroke;
  std::vector<std::string_view> order;
  std::string_view s = trim(*v);
  if (s == "normal") return PaintOrder::FillAndStroke;
  while (!s.empty()) {
    std::size_t end = 0;
    while (end < s.size() && !is_space(s[end])) ++end;
    std::string_view tok = s.substr(0, end);
    s = trim(s.substr(end));
    if (tok != "fill" && tok != "stroke" && tok != "markers") return PaintOrder::FillAndStroke;
    if (std::find(order.begin(), order.end(), tok) != order.end()) return PaintOrder::FillAndStroke;
    order.push_back(tok);
  }
  for (std::string_view d : {"fill", "stroke", "markers"})
    if (std::find(order.begin(), order.end(), d) == order.end()) order.push_back(d);
  auto pos = [&](std::string_view n) {
    return std::find(order.begin(), order.end(), n) - order.begin();
  };
  auto m = pos("markers");
  if (m < pos("fill") && m < pos("stroke"))
    slot = MarkerSlot::First;
  else if (m < pos("fill") || m < pos("stroke"))
    slot = MarkerSlot::Middle;
  return pos("stroke") < pos("fill") ? PaintOrder::StrokeAndFill : PaintOrder::FillAndStroke;
}

void convert_shape(State& st, const Ctx& c, Group& out) {
  auto data = shape_path(st, c);
  if (!data) return;
  auto path = std::make_shared<Path>();
  if (auto* id = c.el->attr("id")) path->id = *id;
  path->visible = visible(c);
  std::optional<Rect> bbox = path_bbox(*data, Transform{});
  if (st.in_clip) {
    Fill f;
    f.rule = fill_rule(c, "clip-rule");
    path->fill = f;
  } else {
    path->fill = resolve_fill(st, c, bbox);
    path->stroke = resolve_stroke(st, c, bbox);
  }
  MarkerSlot slot;
  path->paint_order = paint_order(c, slot);
  if (const std::string* sr = prop(&c, "shape-rendering")) {
    std::string_view s = trim(*sr);
    path->anti_alias = !(s == "crispEdges" || s == "optimizeSpeed");
  }
  path->data = to_bez(*data);
  if (!path->data.is_finite()) return;  // overflowing coordinates draw nothing
  if (path->stroke && !path->stroke->dasharray.empty()) {
    // pathLength rescales dashes to the author's length of the path.
    if (const std::string* pl = c.el->attr("pathLength")) {
      auto n = parse_number(*pl);
      if (n && *n > 0) {
        double k = geom::arc_length(path->data) / *n;
        for (auto& dsh : path->stroke->dasharray) dsh *= k;
        path->stroke->dashoffset *= k;
      }
    }
  }
  Group markers;
  add_markers(st, c, *data, markers);
  bool drawn = path->fill || path->stroke || st.in_clip;
  if (slot == MarkerSlot::Middle && !(path->fill && path->stroke)) {
    // Markers between fill and stroke with one of them not drawn: above the one drawn when
    // it comes first in the order, else under it.
    const bool first =
        path->paint_order == PaintOrder::FillAndStroke ? bool(path->fill) : bool(path->stroke);
    slot = first ? MarkerSlot::Last : MarkerSlot::First;
  }
  if (slot == MarkerSlot::Middle && !markers.children.empty()) {
    // Markers between fill and stroke: the path is drawn in two parts.
    auto second = std::make_shared<Path>(*path);
    if (path->paint_order == PaintOrder::FillAndStroke) {
      path->stroke.reset();
      second->fill.reset();
    } else {
      path->fill.reset();
      second->stroke.reset();
    }
    out.children.push_back(path);
    for (auto& m : markers.children) out.children.push_back(m);
    out.children.push_back(second);
    return;
  }
  if (slot != MarkerSlot::Last)
    for (auto& m : markers.children) out.children.push_back(m);
  if (drawn) out.children.push_back(path);
  if (slot == MarkerSlot::Last)
    for (auto& m : markers.children) out.children.push_back(m);
}

bool conditions_pass(const State& st, const Element* e) {
  // No extensions are supported; an empty list fails as well.
  if (e->attr("requiredExtensions")) return false;
  if (auto* v = e->attr("systemLanguage")) {
    std::string_view s = *v;
    bool match = false;
    while (!s.empty()) {
      std::size_t comma = s.find(',');
      std::string_view lang = trim(s.substr(0, comma));
      for (auto& want : st.opt.languages) {
        std::string_view w = want;
        if (lang == w ||
            (lang.size() > w.size() && lang.substr(0, w.size()) == w && lang[w.size()] == '-') ||
            (w.size() > lang.size() && w.substr(0, lang.size()) == lang && w[lang.size()] == '-'))
          match = true;
      }
      if (comma == std::string_view::npos) break;
      s.remove_prefix(comma + 1);
    }
    if (!match) return false;
  }
  return true;
}

bool renderable(Tag t) {
  return is_shape(t) || t == Tag::G || t == Tag::Svg || t == Tag::Use || t == Tag::Switch ||
         t == Tag::A || t == Tag::Text || t == Tag::Image;
}

// A nested viewport (`svg` inside the document or `symbol` through `use`).
void convert_viewport(State& st, const Ctx& c, Group& g, double x, double y, double w, double h,
                      const Element* vb_el) {
  std::optional<ViewBox> vb;
  if (auto* v = vb_el->attr("viewBox")) vb = parse_view_box(*v);
  AspectRatio ar;
  if (auto* v = vb_el->attr("preserveAspectRatio")) ar = parse_aspect_ratio(*v);
  Ctx inner_ctx = c;
  Transform t = Transform::translate(x, y);
  if (vb) {
    t = t * view_box_transform(*vb, ar, w, h);
    inner_ctx.vp = {vb->w, vb->h};
  } else {
    inner_ctx.vp = {w, h};
  }
  bool clip = clips_overflow(vb_el);
  auto inner = std::make_shared<Group>();
  inner->transform = t;
  convert_children(st, inner_ctx, *inner);
  if (inner->children.empty()) return;
  if (clip) {
    auto outer = std::make_shared<Group>();
    outer->clip_path = rect_clip(x, y, w, h);
    outer->children.push_back(inner);
    g.children.push_back(outer);
  } else {
    g.children.push_back(inner);
  }
}

void convert_nested_svg(State& st, const Ctx& c, Group& g, std::optional<double> use_w,
                        std::optional<double> use_h, double extra_x = 0, double extra_y = 0) {
  double x = length_attr(st, c, "x", Axis::X, 0) + extra_x;
  double y = length_attr(st, c, "y", Axis::Y, 0) + extra_y;
  double w = use_w ? *use_w : length_attr(st, c, "width", Axis::X, c.vp.w);
  double h = use_h ? *use_h : length_attr(st, c, "height", Axis::Y, c.vp.h);
  if (!(w > 0) || !(h > 0)) return;
  convert_viewport(st, c, g, x, y, w, h, c.el);
}

void convert_use(State& st, const Ctx& c, Group& out) {
  const Element* target = href_target(st, c.el);
  if (!target || target->is_text()) return;
  // A use that reaches itself or one of its ancestors is dropped.
  for (const Ctx* p = &c; p; p = p->parent)
    if (p->el == target) return;
  for (const Element* p = c.el; p; p = p->parent)
    if (p == target) return;
  // Reached again while being instantiated: a cycle, unless a marker lies in between (the
  // marker's own content may show the element; the cycle is cut where that copy would
  // place the same marker again).
  if (auto it = std::find(st.refs.begin(), st.refs.end(), target);
      it != st.refs.end() &&
      std::none_of(it + 1, st.refs.end(), [](const Element* e) { return e->tag == Tag::Marker; }))
    return;
  if (st.use_depth >= kMaxUseDepth) return;
  if (target->tag != Tag::Symbol && target->tag != Tag::Svg && !renderable(target->tag)) return;
  double x = length_attr(st, c, "x", Axis::X, 0), y = length_attr(st, c, "y", Axis::Y, 0);
  ++st.use_depth;
  RefGuard guard(st, target);
  emit_group(st, c, out, [&](Group& g) {
    Ctx tc{target, &c, c.vp};
    if (target->tag == Tag::Symbol) {
      if (!displayed(target)) return;
      double w = length_attr(st, c, "width", Axis::X, 0),
             h = length_attr(st, c, "height", Axis::Y, 0);
      bool has_w = c.el->attr("width") != nullptr, has_h = c.el->attr("height") != nullptr;
      std::optional<ViewBox> vb;
      if (auto* v = target->attr("viewBox")) vb = parse_view_box(*v);
      if (!has_w)
        w = target->attr("width") ? length_attr(st, tc, "width", Axis::X, c.vp.w) : c.vp.w;
      if (!has_h)
        h = target->attr("height") ? length_attr(st, tc, "height", Axis::Y, c.vp.h) : c.vp.h;
      if (!(w > 0) || !(h > 0)) return;
      auto sg = std::make_shared<Group>();
      if (vb) {
        convert_viewport(st, tc, *sg, x, y, w, h, target);
      } else {
        // Without a viewBox a symbol only clips; its content keeps the use's units.
        auto inner = std::make_shared<Group>();
        inner->transform = Transform::translate(x, y);
        convert_children(st, tc, *inner);
        if (inner->children.empty()) return;
        if (clips_overflow(target)) sg->clip_path = rect_clip(x, y, w, h);
        sg->children.push_back(inner);
      }
      // Opacity, clip and mask on the symbol itself.
      Ctx sym_ctx{target, &c, c.vp};
      emit_group(st, sym_ctx, g, [&](Group& s) {
        for (auto& ch : sg->children) s.children.push_back(ch);
        if (sg->clip_path) {
          auto wrap = std::make_shared<Group>();
          wrap->clip_path = sg->clip_path;
          wrap->children = std::move(s.children);
          s.children.clear();
          s.children.push_back(wrap);
        }
      });
      return;
    }
    if (target->tag == Tag::Svg) {
      std::optional<double> uw, uh;
      if (c.el->attr("width")) uw = length_attr(st, c, "width", Axis::X, 0);
      if (c.el->attr("height")) uh = length_attr(st, c, "height", Axis::Y, 0);
      emit_group(st, tc, g, [&](Group& s) { convert_nested_svg(st, tc, s, uw, uh, x, y); });
      return;
    }
    auto inner = std::make_shared<Group>();
    inner->transform = Transform::translate(x, y);
    convert_element(st, tc, *inner);
    if (inner->children.empty()) return;
    if (x == 0 && y == 0) {
      for (auto& ch : inner->children) g.children.push_back(ch);
    } else {
      g.children.push_back(inner);
    }
  });
  --st.use_depth;
}

// ---- images ------------------------------------------------------------------

struct Size {
  double w = 0, h = 0;
};

std::optional<Size> raster_size(const RasterImage& img) {
  const auto& b = img.bytes;
  auto be32 = [&](std::size_t i) {
    return (std::uint32_t(b[i]) << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3];
  };
  if (b.size() >= 24 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
    return Size{double(be32(16)), double(be32(20))};
  if (b.size() >= 10 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F')
    return Size{double(b[6] | (b[7] << 8)), double(b[8] | (b[9] << 8))};
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
    std::size_t i = 2;
    while (i + 9 < b.size()) {
      if (b[i] != 0xFF) {
        ++i;
        continue;
      }
      std::uint8_t marker = b[i + 1];
      if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
        i += 2;
        continue;
      }
      std::size_t len = (b[i + 2] << 8) | b[i + 3];
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        return Size{double((b[i + 7] << 8) | b[i + 8]), double((b[i + 5] << 8) | b[i + 6])};
      i += 2 + len;
    }
    return std::nullopt;
  }
  if (b.size() >= 30 && b[0] == 'R' && b[1] == 'I' && b[2] == 'F' && b[3] == 'F' && b[12] == 'V' &&
      b[13] == 'P' && b[14] == '8') {
    if (b[15] == ' ')  // lossy: 14-bit sizes after the frame tag
      return Size{double((b[26] | (b[27] << 8)) & 0x3FFF), double((b[28] | (b[29] << 8)) & 0x3FFF)};
    if (b[15] == 'L') {
      std::uint32_t bits = b[21] | (b[22] << 8) | (b[23] << 16) | (std::uint32_t(b[24]) << 24);
      return Size{double((bits & 0x3FFF) + 1), double(((bits >> 14) & 0x3FFF) + 1)};
    }
    if (b[15] == 'X')
      return Size{double(1 + (b[24] | (b[25] << 8) | (b[26] << 16))),
                  double(1 + (b[27] | (b[28] << 8) | (b[29] << 16)))};
  }
  return std::nullopt;
}

RasterImage::Format sniff(const std::vector<std::uint8_t>& b) {
  if (b.size() >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
    return RasterImage::Format::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
    return RasterImage::Format::Jpeg;
  if (b.size() >= 4 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8')
    return RasterImage::Format::Gif;
  if (b.size() >= 12 && b[0] == 'R' && b[1] == 'I' && b[2] == 'F' && b[3] == 'F' && b[8] == 'W' &&
      b[9] == 'E' && b[10] == 'B' && b[11] == 'P')
    return RasterImage::Format::Webp;
  return RasterImage::Format::Unknown;
}

std::optional<ImageKind> load_image(State& st, std::string_view raw_href) {
  std::string_view href = trim(raw_href);
  if (href.substr(0, 5) == "data:") {
    std::size_t comma = href.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view meta = href.substr(5, comma - 5);
    std::string_view payload = href.substr(comma + 1);
    bool base64 = meta.size() >= 7 && meta.substr(meta.size() - 7) == ";base64";
    std::string_view mime = meta.substr(0, meta.find(';'));
    std::vector<std::uint8_t> bytes;
    if (base64) {
      auto d = decode_base64(payload);
      if (!d) return std::nullopt;
      bytes = std::move(*d);
    } else {
      std::string s = percent_decode(payload);
      bytes.assign(s.begin(), s.end());
    }
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    bool looks_svg =
        mime == "image/svg+xml" || (sniff(bytes) == RasterImage::Format::Unknown &&
                                    (text.find("<svg") != std::string_view::npos || is_gzip(text)));
    if (looks_svg) {
      if (st.nesting + 1 > kMaxNestedDocuments) return std::nullopt;
      std::string inflated;
      if (is_gzip(text)) {
        std::string err;
        auto d = inflate_gzip(text, err);
        if (!d) return std::nullopt;
        inflated = std::move(*d);
        text = inflated;
      }
      auto r = parse_text(text, st.opt, st.nesting + 1);
      if (!r.document) return std::nullopt;
      return ImageKind{std::shared_ptr<const Document>(r.document)};
    }
    if (st.opt.data_image) return st.opt.data_image(mime, bytes);
    RasterImage img;
    img.format = sniff(bytes);
    img.bytes = std::move(bytes);
    return ImageKind{std::move(img)};
  }
  // Files and URLs are never read; only the caller's hook may resolve them,
  // by the href exactly as written.
  if (st.opt.image) return st.opt.image(raw_href);
  return std::nullopt;
}

void convert_image(State& st, const Ctx& c, Group& out) {
  if (st.in_clip) return;
  const std::string* href = c.el->attr("href");
  if (!href) return;
  auto kind = load_image(st, *href);
  if (!kind) return;
  std::optional<Size> natural;
  if (auto* doc = std::get_if<std::shared_ptr<const Document>>(&*kind)) {
    if (!*doc) return;
    natural = Size{(*doc)->width, (*doc)->height};
  } else {
    natural = raster_size(std::get<RasterImage>(*kind));
  }
  double x = length_attr(st, c, "x", Axis::X, 0), y = length_attr(st, c, "y", Axis::Y, 0);
  bool has_w = c.el->attr("width") && trim(*c.el->attr("width")) != "auto";
  bool has_h = c.el->attr("height") && trim(*c.el->attr("height")) != "auto";
  double w = has_w ? length_attr(st, c, "width", Axis::X, 0) : 0;
  double h = has_h ? length_attr(st, c, "height", Axis::Y, 0) : 0;
  if (!natural || !(natural->w > 0) || !(natural->h > 0)) {
    if (!has_w || !has_h) return;
    natural = Size{w, h};
  }
  if (!has_w && !has_h) {
    w = natural->w;
    h = natural->h;
  } else if (!has_w) {
    w = h * natural->w / natural->h;
  } else if (!has_h) {
    h = w * natural->h / natural->w;
  }
  if (!(w > 0) || !(h > 0)) return;
  AspectRatio ar;
  if (auto* v = c.el->attr("preserveAspectRatio")) ar = parse_aspect_ratio(*v);
  auto img = std::make_shared<Image>();
  if (auto* id = c.el->attr("id")) img->id = *id;
  img->visible = visible(c);
  img->kind = std::move(*kind);
  emit_group(st, c, out, [&](Group& g) {
    ViewBox vb{0, 0, natural->w, natural->h};
    Transform t = view_box_transform(vb, ar, w, h);
    auto place = std::make_shared<Group>();
    double iw = natural->w * t.a, ih = natural->h * t.d;
    place->transform = Transform::translate(x + t.e, y + t.f);
    img->width = iw;
    img->height = ih;
    place->children.push_back(img);
    if (ar.slice && ar.align != AspectRatio::Align::None) {
      auto clip = std::make_shared<Group>();
      clip->clip_path = rect_clip(x, y, w, h);
      clip->children.push_back(place);
      g.children.push_back(clip);
    } else {
      g.children.push_back(place);
    }
  });
}

// ---- dispatch ------------------------------------------------------------------

void convert_element(State& st, const Ctx& c, Group& out) {
  const Element* e = c.el;
  if (e->is_text()) return;
  if (!displayed(e)) return;
  // Elements reached through references (use, markers, clip paths, masks,
  // patterns) are instantiated again for every reference: cap their total.
  if (!st.refs.empty() || st.use_depth > 0 || st.in_marker) {
    if (++st.instances > kMaxUseInstances) return;
  }
  if (st.depth >= kMaxConvertDepth) return;
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& v) : d(v) { ++d; }
    ~DepthGuard() { --d; }
  } depth_guard(st.depth);
  switch (e->tag) {
    case Tag::Rect:
    case Tag::Circle:
    case Tag::Ellipse:
    case Tag::Line:
    case Tag::Polyline:
    case Tag::Polygon:
    case Tag::Path:
      emit_group(st, c, out, [&](Group& g) { convert_shape(st, c, g); });
      return;
    case Tag::G:
    case Tag::A:
      if (st.in_clip) return;
      emit_group(st, c, out, [&](Group& g) { convert_children(st, c, g); });
      return;
    case Tag::Switch: {
      if (st.in_clip) return;
      emit_group(st, c, out, [&](Group& g) {
        for (auto* ch : e->children) {
          if (ch->is_text() || !renderable(ch->tag)) continue;
          if (!conditions_pass(st, ch)) continue;
          Ctx cc{ch, &c, c.vp};
          convert_element(st, cc, g);
          break;
        }
      });
      return;
    }
    case Tag::Svg:
      if (st.in_clip) return;
      emit_group(st, c, out,
                 [&](Group& g) { convert_nested_svg(st, c, g, std::nullopt, std::nullopt); });
      return;
    case Tag::Use:
      convert_use(st, c, out);
      return;
    case Tag::Image:
      convert_image(st, c, out);
      return;
    case Tag::Text: {
      emit_group(st, c, out, [&](Group& g) {
        if (auto t = convert_text(st, c)) g.children.push_back(t);
      });
      return;
    }
    default:
      return;
  }
}

void convert_children(State& st, const Ctx& c, Group& out) {
  for (auto* ch : c.el->children) {
    if (ch->is_text()) continue;
    Ctx cc{ch, &c, c.vp};
    convert_element(st, cc, out);
  }
}

// ---- text --------------------------------------------------------------------

struct TextChar {
  std::string utf8;  // one code point
  const Ctx* owner;  // innermost element holding the character
  const Element* text_path = nullptr;
  std::optional<double> x, y, dx, dy, rotate;
  bool chunk_start = false;
  bool preserved = false;  // white space kept by xml:space="preserve"
};

struct TextElementSpan {
  const Ctx* ctx;
  std::size_t begin, end;
};

// Appends the characters of `t`, owned by `owner`. Line breaks and tabs become
// spaces, as CSS white-space processing has them; runs of spaces collapse to one
// unless white space is preserved.
void add_text_chars(std::string_view t, const Ctx& owner, const Element* text_path, bool preserve,
                    bool& last_space, std::vector<TextChar>& chars) {
  for (std::size_t i = 0; i < t.size();) {
    unsigned char b = static_cast<unsigned char>(t[i]);
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    len = std::min(len, t.size() - i);
    std::string cp(t.substr(i, len));
    i += len;
    if (cp == "\r" && i < t.size() && t[i] == '\n') continue;  // CR LF is one break
    if (cp == "\n" || cp == "\r" || cp == "\t") cp = " ";
    if (!preserve && cp == " ") {
      if (last_space) continue;
      last_space = true;
    } else {
      last_space = false;
    }
    TextChar tc;
    tc.utf8 = std::move(cp);
    tc.owner = &owner;
    tc.text_path = text_path;
    tc.preserved = preserve;
    chars.push_back(std::move(tc));
  }
}

// The character data of an element and all its descendants, in document order
// (what a `tref` shows).
std::string character_data(const Element* e) {
  std::string out;
  std::vector<std::pair<const Element*, int>> stack{{e, 0}};
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (n->is_text()) {
      out += n->text;
      continue;
    }
    if (depth > kMaxDepth) continue;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
      stack.push_back({*it, depth + 1});
  }
  return out;
}

void collect_text(State& st, const Ctx& c, std::vector<TextChar>& chars,
                  std::vector<TextElementSpan>& spans, std::deque<Ctx>& ctxs, bool preserve,
                  bool& last_space, const Element* text_path, int depth) {
  if (depth > kMaxDepth) return;
  std::size_t begin = chars.size();
  std::size_t span_index = spans.size();
  spans.push_back({&c, begin, begin});
  for (auto* ch : c.el->children) {
    if (ch->is_text()) {
      add_text_chars(ch->text, c, text_path, preserve, last_space, chars);
      continue;
    }
    if (!displayed(ch)) continue;
    // xml:space on an element holds for the text inside it.
    bool keep = preserve;
    if (const std::string* v = ch->attr("xml:space")) keep = trim(*v) == "preserve";
    if (ch->tag == Tag::Tref) {
      // The referenced element's character data, styled and positioned by the tref.
      const Element* target = href_target(st, ch);
      if (!target) continue;
      ctxs.push_back(Ctx{ch, &c, c.vp});
      std::size_t first = chars.size();
      spans.push_back({&ctxs.back(), first, first});
      std::size_t tref_span = spans.size() - 1;
      add_text_chars(character_data(target), ctxs.back(), text_path, keep, last_space, chars);
      spans[tref_span].end = chars.size();
      continue;
    }
    if (ch->tag != Tag::Tspan && ch->tag != Tag::TextPath && ch->tag != Tag::A) continue;
    const Element* tp = text_path;
    if (ch->tag == Tag::TextPath) {
      if (text_path) continue;  // no text path inside a text path
      tp = ch;
    }
    ctxs.push_back(Ctx{ch, &c, c.vp});
    std::size_t first = chars.size();
    collect_text(st, ctxs.back(), chars, spans, ctxs, keep, last_space, tp, depth + 1);
    if (ch->tag == Tag::TextPath && first < chars.size()) chars[first].chunk_start = true;
  }
  spans[span_index].end = chars.size();
}

std::vector<std::string> font_families(const Ctx& c, const Options& opt) {
  std::vector<std::string> out;
  const std::string* v = prop(&c, "font-family");
  std::string_view s = v ? std::string_view(*v) : std::string_view(opt.font_family);
  while (!s.empty()) {
    std::size_t comma = s.find(',');
    std::string_view f = trim(s.substr(0, comma));
    if (f.size() >= 2 && (f.front() == '"' || f.front() == '\'') && f.back() == f.front())
      f = f.substr(1, f.size() - 2);
    if (!f.empty()) out.emplace_back(f);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (out.empty()) out.push_back(opt.font_family);
  return out;
}

int font_weight(const Ctx* c) {
  if (!c) return 400;
  const std::string* v = c->el->attr("font-weight");
  if (!v || trim(*v) == "inherit") return font_weight(c->parent);
  std::string_view s = trim(*v);
  if (s == "normal") return 400;
  if (s == "bold") return 700;
  int parent = font_weight(c->parent);
  if (s == "bolder") return parent < 350 ? 400 : parent < 550 ? 700 : 900;
  if (s == "lighter") return parent < 550 ? 100 : parent < 750 ? 400 : 700;
  if (auto n = parse_number(s)) return int(std::clamp(*n, 1.0, 1000.0));
  return parent;
}

// "normal" or a comma-separated list of a quoted four-letter tag, each followed by what
// `value` reads into a T (nothing refuses the list). Nothing for normal or an invalid list.
template <class T, class F>
std::vector<std::pair<std::string, T>> tagged_list(std::string_view s, F value) {
  std::vector<std::pair<std::string, T>> out;
  s = trim(s);
  if (s == "normal") return out;
  while (!s.empty()) {
    std::size_t comma = s.find(',');
    std::string_view item = trim(s.substr(0, comma));
    if (item.size() < 6 || (item[0] != '"' && item[0] != '\'') || item[5] != item[0]) return {};
    std::string tag(item.substr(1, 4));
    for (char ch : tag)
      if (ch < 0x20 || ch > 0x7e) return {};
    std::optional<T> v = value(trim(item.substr(6)));
    if (!v) return {};
    out.emplace_back(std::move(tag), *v);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
    if (trim(s).empty()) return {};  // a dangling comma
  }
  return out;
}

// `font-variation-settings`: axis tags, each with a number.
std::vector<std::pair<std::string, float>> font_variations(std::string_view s) {
  return tagged_list<float>(s, [](std::string_view v) -> std::optional<float> {
    auto n = parse_number(v);
    if (!n || !std::isfinite(*n)) return std::nullopt;
    return float(*n);
  });
}

// `font-feature-settings`: feature tags, each with an optional value (a whole number, on
// or off; 1 when left out).
std::vector<std::pair<std::string, std::uint32_t>> feature_settings(std::string_view s) {
  return tagged_list<std::uint32_t>(s, [](std::string_view v) -> std::optional<std::uint32_t> {
    std::optional<double> n = v.empty() || v == "on" ? 1.0 : v == "off" ? 0.0 : parse_number(v);
    if (!n || !(*n >= 0) || *n > 65535 || *n != std::floor(*n)) return std::nullopt;
    return std::uint32_t(*n);
  });
}

// The OpenType features the text's properties ask for, in the order CSS applies them
// (a later setting of a feature wins): font-kerning, no optional ligatures under
// letter-spacing, the font-variant keywords, then font-feature-settings.
std::vector<std::pair<std::string, std::uint32_t>> font_features(State& st, const Ctx& c) {
  std::vector<std::pair<std::string, std::uint32_t>> out;
  if (const std::string* v = prop(&c, "font-kerning")) {
    if (trim(*v) == "none") out.emplace_back("kern", 0);
    if (trim(*v) == "normal") out.emplace_back("kern", 1);
  }
  if (const std::string* v = prop(&c, "letter-spacing"))
    if (auto l = parse_length(*v); l && to_user(st, &c, *l, Axis::X) != 0)
      out.insert(out.end(), {{"liga", 0}, {"clig", 0}});
  static const std::pair<std::string_view, std::string_view> keywords[] = {
      {"small-caps", "smcp"},
      {"all-small-caps", "smcp c2sc"},
      {"petite-caps", "pcap"},
      {"all-petite-caps", "pcap c2pc"},
      {"unicase", "unic"},
      {"titling-caps", "titl"},
      {"lining-nums", "lnum"},
      {"oldstyle-nums", "onum"},
      {"proportional-nums", "pnum"},
      {"tabular-nums", "tnum"},
      {"diagonal-fractions", "frac"},
      {"stacked-fractions", "afrc"},
      {"ordinal", "ordn"},
      {"slashed-zero", "zero"},
      {"discretionary-ligatures", "dlig"},
      {"historical-ligatures", "hlig"},
      {"contextual", "calt"},
      {"no-common-ligatures", "-liga -clig"},
      {"no-discretionary-ligatures", "-dlig"},
      {"no-contextual", "-calt"},
      {"sub", "subs"},
      {"super", "sups"}};
  for (std::string_view name : {"font-variant", "font-variant-caps", "font-variant-numeric",
                                "font-variant-ligatures", "font-variant-position"}) {
    const std::string* v = prop(&c, name);
    if (!v) continue;
    std::string_view rest = *v;
    while (!(rest = trim(rest)).empty()) {
      std::size_t end = rest.find_first_of(" \t\n\r");
      std::string_view word = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      for (auto& [key, tags] : keywords) {
        if (word != key) continue;
        // Space-separated tags; a leading '-' turns the feature off.
        for (std::string_view t = tags; !t.empty();) {
          std::string_view tag = t.substr(0, t.find(' '));
          t.remove_prefix(std::min(t.size(), tag.size() + 1));
          const bool off = tag[0] == '-';
          out.emplace_back(std::string(tag.substr(off ? 1 : 0)), off ? 0 : 1);
        }
      }
    }
  }
  if (const std::string* v = prop(&c, "font-feature-settings")) {
    auto settings = feature_settings(*v);
    out.insert(out.end(), settings.begin(), settings.end());
  }
  return out;
}

FontSpec font_spec(State& st, const Ctx& c) {
  FontSpec f;
  f.families = font_families(c, st.opt);
  f.size = font_size(st, &c);
  f.weight = font_weight(&c);
  if (const std::string* v = prop(&c, "font-style")) {
    std::string_view s = trim(*v);
    if (s == "italic") {
      f.style = FontStyle::Italic;
    } else if (s.substr(0, 7) == "oblique") {
      // An angle may follow: `oblique 10deg`; a bad one makes the value invalid.
      std::string_view rest = trim(s.substr(7));
      std::optional<double> angle = 14;
      if (!rest.empty())
        angle = rest.size() > 3 && rest.substr(rest.size() - 3) == "deg"
                    ? parse_number(rest.substr(0, rest.size() - 3))
                    : std::nullopt;
      if (angle && *angle >= -90 && *angle <= 90) {
        f.style = FontStyle::Oblique;
        f.oblique_angle = *angle;
      }
    }
  }
  // The direction of the text's paragraph, or of the nearest element inside it that opens
  // an embedding of its own (a unicode-bidi other than normal): direction alone on an
  // element inside the text does not change how its characters are ordered.
  for (const Ctx* e = &c; e; e = e->parent) {
    const std::string* ub = e->el->attr("unicode-bidi");
    if (e->el->tag != Tag::Text && (!ub || trim(*ub) == "normal")) continue;
    if (const std::string* v = prop(e, "direction")) f.rtl = trim(*v) == "rtl";
    break;
  }
  // unicode-bidi is not inherited, but an override holds for everything inside the element.
  for (const Ctx* e = &c; e; e = e->parent) {
    if (const std::string* v = e->el->attr("unicode-bidi"); v && trim(*v) == "bidi-override")
      f.bidi_override = true;
    if (e->el->tag == Tag::Text) break;
  }
  if (const std::string* v = prop(&c, "font-variation-settings"))
    f.variations = font_variations(*v);
  f.features = font_features(st, c);
  if (const std::string* v = prop(&c, "font-optical-sizing")) f.optical_sizing = trim(*v) != "none";
  if (const std::string* v = prop(&c, "font-stretch")) {
    static const std::pair<const char*, double> table[] = {
        {"ultra-condensed", 50},  {"extra-condensed", 62.5}, {"condensed", 75},
        {"semi-condensed", 87.5}, {"normal", 100},           {"semi-expanded", 112.5},
        {"expanded", 125},        {"extra-expanded", 150},   {"ultra-expanded", 200}};
    for (auto& [k, val] : table)
      if (trim(*v) == k) f.stretch = val;
    // A percentage of the normal width.
    if (auto l = parse_length(*v); l && l->unit == Unit::Percent && l->number >= 0)
      f.stretch = l->number;
  }
  return f;
}

// Applies x, y, dx, dy and rotate lists of every element to its characters;
// inner elements override outer ones.
void apply_positions(State& st, std::vector<TextChar>& chars,
                     const std::vector<TextElementSpan>& spans) {
  for (auto& span : spans) {
    const Ctx& c = *span.ctx;
    if (c.el->tag == Tag::TextPath) continue;
    auto apply = [&](std::string_view name, Axis axis, std::optional<double> TextChar::*field,
                     bool absolute) {
      const std::string* v = c.el->attr(name);
      if (!v) return;
      auto list = parse_length_list(*v);
      if (!list) return;
      for (std::size_t i = 0; i < list->size() && span.begin + i < span.end; ++i) {
        TextChar& ch = chars[span.begin + i];
        if (absolute && axis == Axis::Y && ch.text_path) continue;  // y is ignored on a path
        ch.*field = to_user(st, &c, (*list)[i], axis);
        if (absolute) ch.chunk_start = true;
      }
    };
    apply("x", Axis::X, &TextChar::x, true);
    apply("y", Axis::Y, &TextChar::y, true);
    apply("dx", Axis::X, &TextChar::dx, false);
    apply("dy", Axis::Y, &TextChar::dy, false);
    if (const std::string* v = c.el->attr("rotate")) {
      if (auto list = parse_number_list(*v)) {
        for (std::size_t i = span.begin; i < span.end && !list->empty(); ++i) {
          std::size_t k = std::min(i - span.begin, list->size() - 1);  // the last value repeats
          chars[i].rotate = (*list)[k];
        }
      }
    }
  }
}

// A path flattened for placing glyphs along it.
struct Polyline {
  // Points along the path, each with the path's direction there (degrees). Each segment
  // of the path starts with a point of its own, so at a corner two points share a place
  // and the later one holds the direction that follows the corner.
  std::vector<Point> pts;
  std::vector<double> dist;   // cumulative length at each point
  std::vector<double> angle;  // direction of travel at each point
  // Length along the line per unit of the path's own pathLength (1 without one).
  double per_unit = 1;
  double length() const { return dist.empty() ? 0 : dist.back(); }
  void add(Point p, double a, bool joins) {
    const double d = pts.empty() || !joins
                         ? (dist.empty() ? 0 : dist.back())
                         : dist.back() + std::hypot(p.x - pts.back().x, p.y - pts.back().y);
    pts.push_back(p);
    dist.push_back(d);
    angle.push_back(a);
  }
  // The point at distance `s` and the direction there, both interpolated between the
  // points around it (the direction along the shorter turn).
  bool at(double s, Point& p, double& a) const {
    if (pts.size() < 2 || s < 0 || s > length()) return false;
    auto it = std::upper_bound(dist.begin(), dist.end(), s);
    std::size_t i = it == dist.end() ? dist.size() - 1 : std::size_t(it - dist.begin());
    if (i == 0) i = 1;
    double seg = dist[i] - dist[i - 1];
    double t = seg > 0 ? (s - dist[i - 1]) / seg : 1;
    p = {pts[i - 1].x + (pts[i].x - pts[i - 1].x) * t,
         pts[i - 1].y + (pts[i].y - pts[i - 1].y) * t};
    const double turn = std::remainder(angle[i] - angle[i - 1], 360.0);
    a = angle[i - 1] + turn * t;
    return true;
  }
  // The point at `s` along the line and `v` across it (positive to the right of the
  // direction of travel, where y points down); past either end the end segments go on.
  Point warp(double s, double v) const {
    Point p;
    double a;
    const double len = length();
    if (!at(std::clamp(s, 0.0, len), p, a)) return {s, v};
    const double r = a * kPi / 180, c = std::cos(r), sn = std::sin(r);
    const double past = s < 0 ? s : s > len ? s - len : 0;
    return {p.x + past * c - v * sn, p.y + past * sn + v * c};
  }
  // The same line run from its end to its start.
  void reverse() {
    std::reverse(pts.begin(), pts.end());
    const double len = length();
    std::reverse(dist.begin(), dist.end());
    for (double& d : dist) d = len - d;
    std::reverse(angle.begin(), angle.end());
    for (double& a : angle) a += 180;
  }
};

std::shared_ptr<const Polyline> text_path_line(State& st, const Element* tp) {
  PathData pd;
  const Element* target = nullptr;
  if (const std::string* d = tp->attr("path")) {
    pd = parse_path_data(*d);
  } else {
    target = href_target(st, tp);
    if (!target || !is_shape(target->tag)) return nullptr;
    auto chain = dom_chain(st, target);
    auto p = shape_path(st, chain->leaf());
    if (!p) return nullptr;
    pd = std::move(*p);
    pd.transform(transform_attr(target));
  }
  if (!pd.has_segments()) return nullptr;
  // Each segment is sampled at even steps of its parameter, with its exact direction at
  // every sample, so glyphs turn with the curve itself rather than with the chords. The
  // step count grows with the square root of the segment's size over a tolerance that
  // grows with the path, so a path of any size gives a bounded number of points.
  const geom::BezPath bez = to_bez(pd);
  const geom::Rect ext = geom::bounding_box(bez);
  const double tolerance = std::max(0.05, std::max(ext.width(), ext.height()) * 1e-5);
  if (!std::isfinite(tolerance)) return nullptr;
  auto shared = std::make_shared<Polyline>();
  Polyline& line = *shared;
  auto degrees = [](geom::Point d) { return std::atan2(d.y, d.x) * 180 / kPi; };
  geom::Point current{}, subpath_start{};
  bool open = false;  // a subpath has started
  auto add_segment = [&](const geom::PathSeg& seg) {
    double size = 0;
    for (int k = 1; k < seg.point_count(); ++k)
      size += std::hypot(seg.p[k].x - seg.p[k - 1].x, seg.p[k].y - seg.p[k - 1].y);
    if (!(size > 0)) return;
    const int n = seg.kind == geom::PathSeg::Kind::Line
                      ? 1
                      : int(std::clamp(std::ceil(std::sqrt(size / tolerance)), 1.0, 1000.0));
    for (int k = 0; k <= n; ++k) {
      const double t = double(k) / n;
      const geom::Point at = seg.eval(t);
      geom::Point d = seg.deriv(t);
      if (std::hypot(d.x, d.y) < 1e-9 * size)  // a control point on the end: look inside
        d = t < 0.5 ? seg.eval(t + 1e-3) - at : at - seg.eval(t - 1e-3);
      line.add({at.x, at.y}, degrees(d), true);
    }
  };
  for (const auto& el : bez) {
    using K = geom::PathEl::Kind;
    switch (el.kind) {
      case K::MoveTo:
        current = subpath_start = el.p[0];
        // Subpaths are joined: the gap does not count as length.
        line.add({current.x, current.y}, line.angle.empty() ? 0 : line.angle.back(), false);
        open = true;
        break;
      case K::LineTo:
        add_segment(geom::PathSeg::line(current, el.p[0]));
        current = el.p[0];
        break;
      case K::QuadTo:
        add_segment(geom::PathSeg::quad(current, el.p[0], el.p[1]));
        current = el.p[1];
        break;
      case K::CurveTo:
        add_segment(geom::PathSeg::cubic(current, el.p[0], el.p[1], el.p[2]));
        current = el.p[2];
        break;
      case K::ClosePath:
        // The closing edge back to the subpath's start counts as length.
        if (open) add_segment(geom::PathSeg::line(current, subpath_start));
        current = subpath_start;
        break;
    }
  }
  if (line.pts.size() < 2) return nullptr;
  if (const std::string* pl = target ? target->attr("pathLength") : nullptr)
    if (auto n = parse_number(trim(*pl)); n && *n > 0 && std::isfinite(*n))
      line.per_unit = line.length() / *n;
  // side="right" runs the text along the path's far side: the path taken backwards.
  if (const std::string* side = tp->attr("side"); side && trim(*side) == "right") line.reverse();
  return shared;
}

// A glyph outline bent along a text path (method="stretch"): `local` places the outline
// in the path's straight space (x along the path from its start, y across it), whose
// points the line then carries onto the curve.
std::shared_ptr<const geom::BezPath> warp_onto(const Polyline& line, const geom::BezPath& outline,
                                               const Transform& local) {
  auto out = std::make_shared<geom::BezPath>();
  const geom::Affine a{local.a, local.b, local.c, local.d, local.e, local.f};
  auto onto = [&](geom::Point q) {
    const Point p = line.warp(q.x, q.y);
    return geom::Point{p.x, p.y};
  };
  // Straight edges are cut into short pieces so they follow the curve too. Tolerance and
  // piece length grow with the outline, so a glyph gets a bounded number of points at any
  // size.
  const geom::Rect ext = geom::bounding_box(outline);
  const double extent = std::max(ext.width(), ext.height()) * std::hypot(local.a, local.b);
  const double tolerance = std::max(0.02, extent / 2000), kStep = std::max(0.5, extent / 200);
  if (!std::isfinite(tolerance) || !std::isfinite(kStep)) return out;
  geom::Point last{}, start{};
  auto line_to = [&](geom::Point q) {
    const int n = int(std::min(1000.0, std::ceil(std::hypot(q.x - last.x, q.y - last.y) / kStep)));
    for (int k = 1; k < n; ++k) out->line_to(onto(last + (q - last) * (double(k) / n)));
    out->line_to(onto(q));
    last = q;
  };
  geom::flatten(outline, tolerance, [&](const geom::PathEl& el) {
    using K = geom::PathEl::Kind;
    if (el.kind == K::MoveTo) {
      start = last = a * el.p[0];
      out->move_to(onto(last));
    } else if (el.kind == K::LineTo) {
      line_to(a * el.p[0]);
    } else if (el.kind == K::ClosePath) {
      line_to(start);
      out->close_path();
    }
  });
  return out;
}

struct PlacedGlyph {
  std::shared_ptr<const geom::BezPath>
      outline;      // shared by every glyph of its shape; null draws nothing
  Transform place;  // the outline's space into text space
  const Ctx* owner;
  // For decorations: baseline start and advance in text space (straight text), and
  // the glyph origin's baseline and the advance before `place` (turned text).
  std::vector<GlyphLayer> layers;        // of a colour glyph
  std::optional<GlyphBitmap> bitmap;     // of a bitmap colour glyph
  std::shared_ptr<const Group> picture;  // of an SVG colour glyph
  bool on_path = false;
  // Bent along its path (method="stretch"): `place` puts the outline in the path's
  // straight space and `bend` carries it onto the curve.
  std::shared_ptr<const Polyline> bend;
  bool hidden = false;               // off the ends of its path
  double x = 0, y = 0, advance = 0;  // y: baseline before any baseline-shift
  double origin_y = 0, local_advance = 0;
  double cell_advance = 0;  // the glyph's own advance, without spacing
  double across = 0;        // vertical text: the baseline shift, across the line
  // Upright in vertical text: where the outline's origin sits from the pen on the line.
  std::optional<Point> upright_offset;
  FontMetrics metrics;
  // While the glyph is laid out: its position (first from its chunk's start), the pen
  // along the line there, the character it shows, its own rotation and the horizontal
  // stretch textLength gives it.
  Point pos;
  double pen_along = 0, rotate = 0, scale = 1;
  std::size_t ch = 0;
  bool upright = false;  // stands upright in vertical text
};

FontMetrics estimated_metrics(double size) {
  FontMetrics m;
  m.ascent = 0.8 * size;
  m.descent = 0.2 * size;
  m.underline_position = 0.1 * size;
  m.underline_thickness = 0.05 * size;
  m.strikeout_position = 0.3 * size;
  m.strikeout_thickness = 0.05 * size;
  return m;
}

// baseline-shift of the owner and its ancestors up to the text element;
// positive moves down. sub and super move by the font's subscript and superscript
// offsets (`m`, for text of size `m_size`), 0.2 and 0.4 em where it gives none.
double baseline_shift(State& st, const Ctx* owner, const Ctx& text_ctx, const FontMetrics& m,
                      double m_size) {
  const bool known = m_size > 0 && std::isfinite(m_size);
  const double sub = known && m.subscript_offset > 0 ? m.subscript_offset / m_size : 0.2;
  const double super = known && m.superscript_offset > 0 ? m.superscript_offset / m_size : 0.4;
  double dy = 0;
  for (const Ctx* c = owner; c && c != &text_ctx; c = c->parent) {
    const std::string* v = c->el->attr("baseline-shift");
    if (!v) continue;
    std::string_view s = trim(*v);
    double size = font_size(st, c);
    if (s == "sub")
      dy += sub * size;
    else if (s == "super")
      dy -= super * size;
    else if (auto l = parse_length(s))
      dy -= l->unit == Unit::Percent ? size * l->number / 100 : to_user(st, c, *l, Axis::Y);
  }
  return dy;
}

// The words of an element's text-decoration-line, else of its text-decoration.
std::vector<std::string_view> decoration_words(const Element* e) {
  std::vector<std::string_view> out;
  const std::string* v = e->attr("text-decoration-line");
  if (!v) v = e->attr("text-decoration");
  if (!v) return out;
  std::string_view rest = *v;
  while (!(rest = trim(rest)).empty()) {
    std::size_t end = rest.find_first_of(" \t\n\r");
    out.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return out;
}

// The colour a decorating element gives its lines (text-decoration-color, or a colour in
// the text-decoration shorthand) with its alpha; nothing paints them with the element's
// fill and stroke.
std::optional<std::pair<Color, float>> decoration_color(const Ctx& c) {
  std::vector<std::string_view> words;
  if (const std::string* v = c.el->attr("text-decoration-color"))
    words.push_back(trim(*v));
  else if (const std::string* v = c.el->attr("text-decoration"))
    for (std::string_view w : decoration_words(c.el)) words.push_back(w);
  static constexpr std::string_view keywords[] = {"none",   "underline", "overline", "line-through",
                                                  "blink",  "solid",     "double",   "dotted",
                                                  "dashed", "wavy"};
  for (std::string_view w : words) {
    if (std::find(std::begin(keywords), std::end(keywords), w) != std::end(keywords)) continue;
    auto p = parse_color(w);
    if (!p) continue;
    float alpha = p->alpha;
    Color col = p->current_color ? current_color(&c, &alpha) : p->color;
    return std::make_pair(col, p->current_color ? alpha : p->alpha);
  }
  return std::nullopt;
}

// ---- vertical text ------------------------------------------------------------

bool is_vertical(const Ctx& text_ctx) {
  const std::string* v = prop(&text_ctx, "writing-mode");
  if (!v) return false;
  std::string_view s = trim(*v);
  return s == "tb" || s == "tb-rl" || s == "vertical-rl" || s == "vertical-lr";
}

char32_t code_point(std::string_view u) {
  if (u.empty()) return 0;
  unsigned char b = static_cast<unsigned char>(u[0]);
  std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
  char32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
  for (std::size_t i = 1; i < len && i < u.size(); ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(u[i]) & 0x3F);
  return cp;
}

// Whether a character stands upright in vertical text by default: those the Unicode
// vertical orientation property sets upright (U and Tu: CJK, kana, hangul, Yi, full-width
// forms, many symbols and emoji), and the brackets and punctuation of those scripts, which
// take their vertical forms from the font; every other character is turned a quarter turn
// clockwise.
bool upright_by_default(char32_t cp) {
  static constexpr std::pair<char32_t, char32_t> ranges[] = {
      {0xA7, 0xA7},        {0xA9, 0xA9},       {0xAE, 0xAE},       {0xB1, 0xB1},
      {0xBC, 0xBE},        {0xD7, 0xD7},       {0xF7, 0xF7},       {0x2EA, 0x2EB},
      {0x1100, 0x11FF},    {0x1401, 0x167F},   {0x18B0, 0x18FF},   {0x2016, 0x2016},
      {0x2020, 0x2021},    {0x2030, 0x2031},   {0x203B, 0x203C},   {0x2042, 0x2042},
      {0x2047, 0x2049},    {0x2051, 0x2051},   {0x2065, 0x2065},   {0x20DD, 0x20E0},
      {0x20E2, 0x20E4},    {0x2100, 0x2101},   {0x2103, 0x2109},   {0x210F, 0x210F},
      {0x2113, 0x2114},    {0x2116, 0x2117},   {0x211E, 0x2123},   {0x2125, 0x2125},
      {0x2127, 0x2127},    {0x2129, 0x2129},   {0x212E, 0x212E},   {0x2135, 0x213F},
      {0x2145, 0x214A},    {0x214C, 0x214D},   {0x214F, 0x2189},   {0x218C, 0x218F},
      {0x221E, 0x221E},    {0x2234, 0x2235},   {0x2300, 0x2307},   {0x230C, 0x231F},
      {0x2324, 0x2328},    {0x232B, 0x232B},   {0x237D, 0x239A},   {0x23BE, 0x23CD},
      {0x23CF, 0x23CF},    {0x23D1, 0x23DB},   {0x23E2, 0x2422},   {0x2424, 0x24FF},
      {0x25A0, 0x2619},    {0x2620, 0x2767},   {0x2776, 0x2793},   {0x2B12, 0x2B2F},
      {0x2B50, 0x2B59},    {0x2B97, 0x2B97},   {0x2BB8, 0x2BD1},   {0x2BD3, 0x2BEB},
      {0x2BF0, 0x2BFF},    {0x2E50, 0x2E51},   {0x2E80, 0xA4CF},   {0xA960, 0xA97F},
      {0xAC00, 0xD7FF},    {0xE000, 0xFAFF},   {0xFE10, 0xFE1F},   {0xFE30, 0xFE57},
      {0xFE5F, 0xFE62},    {0xFE67, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE7},
      {0xFFF0, 0xFFF8},    {0xFFFC, 0xFFFD},   {0x10980, 0x1099F}, {0x11580, 0x115FF},
      {0x11A00, 0x11ABF},  {0x13000, 0x1345F}, {0x14400, 0x1467F}, {0x16FE0, 0x18D7F},
      {0x1AFF0, 0x1B2FF},  {0x1CF00, 0x1CFCF}, {0x1D000, 0x1D1FF}, {0x1D2E0, 0x1D37F},
      {0x1D800, 0x1DAAF},  {0x1F000, 0x1FAFF}, {0x20000, 0x3FFFD}, {0xF0000, 0xFFFFD},
      {0x100000, 0x10FFFD}};
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                             [](char32_t c, const auto& r) { return c < r.first; });
  return it != std::begin(ranges) && cp <= std::prev(it)->second;
}

// Whether a glyph of `owner` for character `cp` stands upright in vertical text:
// text-orientation (upright, sideways) or the older glyph-orientation-vertical
// (0 upright, 90 turned) decide; otherwise the character does.
bool upright_in_vertical(const Ctx& owner, char32_t cp) {
  if (const std::string* v = prop(&owner, "text-orientation")) {
    std::string_view s = trim(*v);
    if (s == "upright") return true;
    if (s == "sideways") return false;
  }
  if (const std::string* v = prop(&owner, "glyph-orientation-vertical")) {
    std::string_view s = trim(*v);
    if (s == "0" || s == "0deg") return true;
    if (s == "90" || s == "90deg") return false;
  }
  return upright_by_default(cp);
}

// Places a glyph of vertical text at `at`: upright glyphs were shaped top to bottom, so
// `at` is already their origin; the others are turned a quarter turn clockwise about
// the pen on the line's centre, with their em box centred on the line.
Transform vertical_place(Point at, const FontMetrics& m, bool upright) {
  if (upright) return Transform::translate(at.x, at.y);
  double centre = (m.ascent - m.descent) / 2;  // the em box's centre above the baseline
  return Transform::translate(at.x, at.y) * Transform::rotate(90) * Transform::translate(0, centre);
}

// A bitmap colour glyph placed by `place`: a group holding the image in its box.
std::shared_ptr<Group> bitmap_glyph(const GlyphBitmap& b, const Transform& place,
                                    const Ctx& owner) {
  auto g = std::make_shared<Group>();
  g->transform = place * Transform::translate(b.x0, b.y0);
  auto img = std::make_shared<Image>();
  img->visible = visible(owner);
  img->width = b.x1 - b.x0;
  img->height = b.y1 - b.y0;
  RasterImage raster;
  raster.format = RasterImage::Format::Rgba;
  raster.pixels = b.rgba;
  raster.width = b.width;
  raster.height = b.height;
  img->kind = std::move(raster);
  g->children.push_back(img);
  return g;
}

// How far down the text position moves so that the baseline chosen by
// alignment-baseline (or else dominant-baseline) sits on it, for a font of `size`.
double alignment_shift(const Ctx& owner, const FontMetrics& m, double size) {
  const std::string* db = own(owner, "alignment-baseline");
  if (!db || trim(*db) == "auto" || trim(*db) == "baseline") db = prop(&owner, "dominant-baseline");
  if (!db) return 0;
  std::string_view b = trim(*db);
  if (b == "middle") return (m.x_height > 0 ? m.x_height : 0.5 * size) / 2;
  if (b == "central") return (m.ascent - m.descent) / 2;
  if (b == "hanging") return 0.8 * m.ascent;
  if (b == "text-top" || b == "text-before-edge" || b == "before-edge") return m.ascent;
  if (b == "text-bottom" || b == "text-after-edge" || b == "after-edge" || b == "ideographic")
    return -m.descent;
  if (b == "mathematical") return 0.5 * m.ascent;
  return 0;
}

// A colour glyph's picture with its foreground (parts in the text's own colour) painted
// in `color` at `alpha`; parts without foreground are shared, not copied.
std::vector<Node> with_foreground(const std::vector<Node>& nodes, Color color, float alpha) {
  std::vector<Node> out = nodes;
  for (Node& n : out) {
    if (auto* g = std::get_if<std::shared_ptr<Group>>(&n)) {
      auto children = with_foreground((*g)->children, color, alpha);
      if (children == (*g)->children) continue;
      auto copy = std::make_shared<Group>(**g);
      copy->children = std::move(children);
      *g = copy;
    } else if (auto* p = std::get_if<std::shared_ptr<Path>>(&n); p && (*p)->fill) {
      Fill f = *(*p)->fill;
      bool changed = f.current_color;
      if (f.current_color) f.paint = color, f.opacity *= alpha, f.current_color = false;
      auto recolour = [&](auto& gradient) {
        auto stops = gradient->stops;
        for (auto& stop : stops)
          if (stop.current_color) stop.color = color, stop.opacity *= alpha, changed = true;
        if (!changed) return;
        auto copy = std::make_shared<std::remove_cvref_t<decltype(*gradient)>>(*gradient);
        copy->stops = std::move(stops);
        gradient = copy;
      };
      if (auto* lg = std::get_if<std::shared_ptr<LinearGradient>>(&f.paint); lg && *lg)
        recolour(*lg);
      if (auto* rg = std::get_if<std::shared_ptr<RadialGradient>>(&f.paint); rg && *rg)
        recolour(*rg);
      if (!changed) continue;
      auto copy = std::make_shared<Path>(**p);
      copy->fill = std::move(f);
      *p = copy;
    }
  }
  return out;
}

// ---- glyph layout --------------------------------------------------------------

// A chunk of text: the characters [first_char, end_char), which start at a position of
// their own or where the text enters or leaves a text path, shaped into the glyphs
// [first_glyph, end_glyph).
struct Chunk {
  std::size_t first_char = 0, end_char = 0, first_glyph = 0, end_glyph = 0;
  bool vertical = false;  // runs down its line
  Point pen_end;          // where the pen ends, from the chunk's start
};

std::vector<Chunk> chunks_of(const std::vector<TextChar>& chars, bool vertical_text) {
  std::vector<Chunk> out;
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t end = i + 1;
    while (end < chars.size() && !chars[end].chunk_start &&
           chars[end].text_path == chars[i].text_path)
      ++end;
    Chunk c;
    c.first_char = i;
    c.end_char = end;
    c.vertical = vertical_text && !chars[i].text_path;  // on a path text follows the path
    out.push_back(c);
    i = end;
  }
  return out;
}

// Shapes the characters of `chunk` and lays their glyphs out from a pen at the chunk's
// start, (0, 0). Runs of characters in one font are shaped whole so kerning and ligatures
// reach across elements and per-character positions; each character's rotate then applies
// to its glyphs, and its dx and dy move it and every character after it in the order
// written (in right-to-left runs too, where those stand to its left). In vertical text
// upright characters run apart from turned ones.
void shape_chunk(State& st, const Ctx& ctx, const std::vector<TextChar>& chars, Chunk& chunk,
                 std::vector<PlacedGlyph>& glyphs) {
  const bool vertical = chunk.vertical;
  chunk.first_glyph = glyphs.size();
  Point pen{0, 0};           // the advances so far
  std::vector<Point> moves;  // the dx and dy of each character and those before it
  for (std::size_t k = chunk.first_char; k < chunk.end_char; ++k) {
    Point m = moves.empty() ? Point{0, 0} : moves.back();
    moves.push_back({m.x + chars[k].dx.value_or(0), m.y + chars[k].dy.value_or(0)});
  }
  auto upright_at = [&](std::size_t k) {
    return vertical && upright_in_vertical(*chars[k].owner, code_point(chars[k].utf8));
  };
  for (std::size_t r = chunk.first_char, r_end = r; r < chunk.end_char; r = r_end) {
    FontSpec spec = font_spec(st, *chars[r].owner);
    spec.vertical = upright_at(r);
    for (r_end = r + 1; r_end < chunk.end_char; ++r_end) {
      if (upright_at(r_end) != spec.vertical) break;
      if (chars[r_end].owner == chars[r_end - 1].owner) continue;
      FontSpec next = font_spec(st, *chars[r_end].owner);
      next.vertical = spec.vertical;
      if (!(next == spec)) break;
    }
    std::string text;
    std::vector<std::size_t> offsets;
    for (std::size_t k = r; k < r_end; ++k) {
      offsets.push_back(text.size());
      text += chars[k].utf8;
    }
    auto shaped = st.opt.font(text, spec);
    if (!shaped) continue;
    const FontMetrics metrics = shaped->metrics.value_or(estimated_metrics(spec.size));
    const Ctx* owner = nullptr;
    double letter = 0, word = 0, shift = 0, align = 0;
    for (auto& g : shaped->glyphs) {
      std::size_t k = std::size_t(std::upper_bound(offsets.begin(), offsets.end(), g.cluster) -
                                  offsets.begin());
      k = k == 0 ? r : r + k - 1;
      if (chars[k].owner != owner) {
        owner = chars[k].owner;
        letter = word = 0;
        if (const std::string* v = prop(owner, "letter-spacing"))
          if (auto l = parse_length(*v)) letter = to_user(st, owner, *l, Axis::X);
        if (const std::string* v = prop(owner, "word-spacing"))
          if (auto l = parse_length(*v)) word = to_user(st, owner, *l, Axis::X);
        shift = baseline_shift(st, owner, ctx, metrics, spec.size);
        align = alignment_shift(*owner, metrics, spec.size);
      }
      const Point o{pen.x + moves[k - chunk.first_char].x, pen.y + moves[k - chunk.first_char].y};
      Point at{o.x + g.x_offset, o.y + g.y_offset + shift + align};
      // Vertical text sits centred on its line; a baseline shift moves it across the line,
      // a raise to the right (where turned glyphs have their tops).
      if (vertical)
        at = spec.vertical ? Point{o.x + g.x_offset - shift, o.y + g.y_offset}
                           : Point{o.x - shift, o.y};
      PlacedGlyph pg{g.outline, {}, owner};
      pg.layers = g.layers;
      pg.bitmap = g.bitmap;
      pg.picture = g.picture;
      pg.metrics = metrics;
      pg.pos = at;
      pg.upright = spec.vertical;
      pg.rotate = chars[k].rotate.value_or(0);
      pg.ch = k;
      pg.pen_along = vertical ? o.y : o.x;
      pg.y = o.y;
      // Letter spacing follows every glyph, word spacing every space: both belong to the
      // glyph's advance (decorations run on over them).
      const bool space = chars[k].utf8 == " " || chars[k].utf8 == "\u00a0";
      pg.advance = g.x_advance + letter + (space ? word : 0);
      pg.origin_y = vertical && !spec.vertical ? o.y + shift : at.y;
      if (vertical) pg.across = shift;
      pg.local_advance = pg.advance;
      pg.cell_advance = g.x_advance;
      if (vertical && spec.vertical) pg.upright_offset = Point{g.x_offset, g.y_offset};
      glyphs.push_back(std::move(pg));
      (vertical ? pen.y : pen.x) += glyphs.back().advance;
    }
  }
  chunk.end_glyph = glyphs.size();
  chunk.pen_end = {pen.x + moves.back().x, pen.y + moves.back().y};
}

// textLength, measured and applied along the text as one line, before characters placed
// at positions of their own start new chunks: the glyphs of every element with a length
// are spaced out (lengthAdjust spacing) or stretched (spacingAndGlyphs) until they span
// it, and what follows moves along. Inner elements are fitted first; one fitted already
// keeps its shape and is spaced as one piece. Returns how far each glyph (and, last, the
// end of the text) moved along the line; a chunk takes the moves relative to its first
// glyph, so one placed by position stays there.
// Values that take additions to every value from an index on, and are read one at a time:
// a Fenwick tree over the differences, so fitting many elements stays quick.
class SuffixAdds {
 public:
  explicit SuffixAdds(std::size_t n) : t_(n + 1, 0.0) {}
  void add_from(std::size_t i, double v) {
    for (++i; i < t_.size(); i += i & (~i + 1)) t_[i] += v;
  }
  void add_at(std::size_t i, double v) { add_from(i, v), add_from(i + 1, -v); }
  double at(std::size_t i) const {
    double s = 0;
    for (++i; i > 0; i -= i & (~i + 1)) s += t_[i];
    return s;
  }

 private:
  std::vector<double> t_;
};

std::vector<double> fit_text_lengths(State& st, const std::vector<TextElementSpan>& spans,
                                     const std::vector<Chunk>& chunks, bool vertical_text,
                                     std::vector<PlacedGlyph>& glyphs) {
  const std::size_t n = glyphs.size();
  SuffixAdds shift(n + 1);
  std::vector<double> u(n);  // each glyph's pen along the one line
  double u0 = 0;
  for (const Chunk& c : chunks) {
    for (std::size_t g = c.first_glyph; g < c.end_glyph; ++g) u[g] = u0 + glyphs[g].pen_along;
    u0 += c.vertical ? c.pen_end.y : c.pen_end.x;
  }
  std::vector<std::size_t> by_char(n);  // glyphs in the order of their characters
  for (std::size_t g = 0; g < n; ++g) by_char[g] = g;
  std::stable_sort(by_char.begin(), by_char.end(),
                   [&](std::size_t x, std::size_t y) { return glyphs[x].ch < glyphs[y].ch; });
  std::vector<std::ptrdiff_t> piece(n, -1);  // the fitted element a glyph moves with
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    const Ctx& c = *it->ctx;
    const std::string* tl = c.el->attr("textLength");
    if (!tl || it->begin >= it->end) continue;
    auto l = parse_length(*tl);
    const double target = l ? to_user(st, &c, *l, vertical_text ? Axis::Y : Axis::X) : -1;
    if (!(target >= 0) || !std::isfinite(target)) continue;
    auto first = std::partition_point(by_char.begin(), by_char.end(),
                                      [&](std::size_t g) { return glyphs[g].ch < it->begin; });
    auto last = std::partition_point(first, by_char.end(),
                                     [&](std::size_t g) { return glyphs[g].ch < it->end; });
    std::vector<std::size_t> mine(first, last);
    std::sort(mine.begin(), mine.end());
    std::vector<double> pos;  // where each of them is now
    double a = INFINITY, b = -INFINITY;
    for (std::size_t g : mine) {
      pos.push_back(u[g] + shift.at(g));
      a = std::min(a, pos.back());
      b = std::max(b, pos.back() + glyphs[g].advance);
    }
    if (!(b > a)) continue;
    const double grow = target - (b - a);
    const std::string* adj = c.el->attr("lengthAdjust");
    if (adj && trim(*adj) == "spacingAndGlyphs") {
      const double s = target / (b - a);
      for (std::size_t k = 0; k < mine.size(); ++k) {
        shift.add_at(mine[k], (pos[k] - a) * (s - 1));
        glyphs[mine[k]].scale *= s;
        glyphs[mine[k]].advance *= s;
      }
    } else {
      // Gaps between characters, a fitted inner element counting as one character.
      std::vector<std::size_t> gap(mine.size(), 0);
      for (std::size_t k = 1; k < mine.size(); ++k) {
        const std::size_t g = mine[k], p = mine[k - 1];
        const bool same = glyphs[g].ch == glyphs[p].ch || (piece[g] >= 0 && piece[g] == piece[p]);
        gap[k] = gap[k - 1] + (same ? 0 : 1);
      }
      if (gap.back() == 0) continue;  // one character: nothing to space out
      for (std::size_t k = 0; k < mine.size(); ++k)
        shift.add_at(mine[k], grow * double(gap[k]) / double(gap.back()));
    }
    shift.add_from(mine.back() + 1, grow);
    for (std::size_t g : mine) piece[g] = it - spans.rbegin();
  }
  std::vector<double> out(n + 1);
  for (std::size_t g = 0; g <= n; ++g) out[g] = shift.at(g);
  return out;
}

// Where a text path puts the text on it.
struct PathCursor {
  const Element* path = nullptr;
  std::shared_ptr<const Polyline> line;
  bool stretch = false;  // method="stretch": glyphs bend along the path
  double offset = 0;     // startOffset, along the line
  Point end;             // where the text on the path ended, in text space
};

void enter_path(State& st, const Ctx& ctx, const Element* tp, PathCursor& cur) {
  cur.path = tp;
  cur.line.reset();
  if (!tp) return;
  cur.line = text_path_line(st, tp);
  const std::string* method = tp->attr("method");
  cur.stretch = method && trim(*method) == "stretch";
  cur.offset = 0;
  if (!cur.line) return;
  if (const std::string* so = tp->attr("startOffset"))
    if (auto l = parse_length(*so))
      cur.offset = l->unit == Unit::Percent ? cur.line->length() * l->number / 100
                                            : to_user(st, &ctx, *l, Axis::X) * cur.line->per_unit;
}

// The transform that puts glyph `pg`, anchored at `at` in its chunk, into text space;
// false hides it (on a path that is missing or off its ends).
bool glyph_transform(PlacedGlyph& pg, Point at, bool vertical, const PathCursor& cur,
                     Transform& t) {
  const double adv = pg.cell_advance * pg.scale;
  if (cur.path) {
    if (!cur.line) return false;
    Point p;
    double angle;
    if (!cur.line->at(cur.offset + at.x + adv / 2, p, angle)) return false;
    if (cur.stretch && !pg.bitmap && !pg.picture) {  // pictures are set straight
      t = Transform::translate(cur.offset + at.x, at.y);
      pg.bend = cur.line;
    } else {
      t = Transform::translate(p.x, p.y) * Transform::rotate(angle) *
          Transform::translate(-adv / 2, at.y);
    }
  } else if (vertical) {
    t = vertical_place(at, pg.metrics, pg.upright);
  } else {
    t = Transform::translate(at.x, at.y);
  }
  if (pg.rotate != 0) t = t * Transform::rotate(pg.rotate);
  if (pg.scale != 1)
    t = t *
        (vertical && pg.upright ? Transform::scale(1, pg.scale) : Transform::scale(pg.scale, 1));
  return true;
}

// How far text-anchor moves a chunk along its line: the extent of its glyphs (as textLength
// left them) is put after, around or before the first character's own position (the
// chunk's start moved by that character's dx, or dy down a vertical line); right-to-left
// text starts at its right end.
double chunk_anchor(const Chunk& ch, const TextChar& first, const std::vector<PlacedGlyph>& glyphs,
                    const std::vector<double>& shift) {
  double lo = INFINITY, hi = -INFINITY;
  for (std::size_t g = ch.first_glyph; g < ch.end_glyph; ++g) {
    const double p = glyphs[g].pen_along + shift[g] - shift[ch.first_glyph];
    lo = std::min({lo, p, p + glyphs[g].advance});
    hi = std::max({hi, p, p + glyphs[g].advance});
  }
  if (!(lo <= hi)) return 0;
  const double ref = (ch.vertical ? first.dy : first.dx).value_or(0);
  bool rtl = false;
  if (const std::string* v = prop(first.owner, "direction")) rtl = trim(*v) == "rtl";
  std::string_view a = "start";
  if (const std::string* v = prop(first.owner, "text-anchor")) a = trim(*v);
  if (a == "middle") return ref - (lo + hi) / 2;
  return (a == "end") != rtl ? ref - hi : ref - lo;
}

// Places every chunk: from its own position, else from where the text before it ended
// (past a text path, where the path's text ended), moved by textLength (`shift`) and
// anchored by text-anchor; right-to-left text starts at its right end.
void place_chunks(State& st, const Ctx& ctx, const std::vector<TextChar>& chars,
                  const std::vector<Chunk>& chunks, const std::vector<double>& shift,
                  std::vector<PlacedGlyph>& glyphs) {
  Point pen{0, 0};
  PathCursor cur;
  for (const Chunk& ch : chunks) {
    const TextChar& first = chars[ch.first_char];
    if (first.text_path != cur.path) {
      // Text after a text path goes on from where the path's text ended.
      pen = cur.path && cur.line ? cur.end : pen;
      enter_path(st, ctx, first.text_path, cur);
      if (cur.path) pen = {0, 0};
    }
    // On a path, x is a new offset along the path and y is ignored.
    if (first.x) pen.x = *first.x;
    if (first.y && !first.text_path) pen.y = *first.y;
    const Point start = pen;
    auto moved = [&](Point rel, std::size_t g) {
      Point p{start.x + rel.x, start.y + rel.y};
      (ch.vertical ? p.y : p.x) += shift[g] - shift[ch.first_glyph];
      return p;
    };
    pen = moved(ch.pen_end, ch.end_glyph);
    const double anchor = chunk_anchor(ch, first, glyphs, shift);
    for (std::size_t g = ch.first_glyph; g < ch.end_glyph; ++g) {
      PlacedGlyph& pg = glyphs[g];
      Point at = moved(pg.pos, g);
      (ch.vertical ? at.y : at.x) += anchor;
      pg.y += at.y - pg.pos.y;
      pg.origin_y += at.y - pg.pos.y;
      pg.x = at.x;
      pg.on_path = cur.path != nullptr;
      pg.hidden = !glyph_transform(pg, at, ch.vertical, cur, pg.place);
    }
    if (cur.path && cur.line) cur.end = cur.line->warp(cur.offset + pen.x + anchor, pen.y);
  }
}

// Shapes and places the glyphs of a text's characters.
std::vector<PlacedGlyph> layout_glyphs(State& st, const Ctx& ctx,
                                       const std::vector<TextChar>& chars,
                                       const std::vector<TextElementSpan>& spans) {
  const bool vertical_text = is_vertical(ctx);
  std::vector<Chunk> chunks = chunks_of(chars, vertical_text);
  std::vector<PlacedGlyph> glyphs;
  for (Chunk& c : chunks) shape_chunk(st, ctx, chars, c, glyphs);
  const std::vector<double> shift = fit_text_lengths(st, spans, chunks, vertical_text, glyphs);
  place_chunks(st, ctx, chars, chunks, shift, glyphs);
  return glyphs;
}

// ---- text decorations -----------------------------------------------------------

// One decorating element's lines, painted with its fill and stroke or in the colour it
// gives them.
struct Deco {
  const Ctx* owner;
  geom::BezPath rects;
  std::optional<std::pair<Color, float>> color;  // of the lines; else the owner's paint
};

// Where a decorating element `d` (with font metrics `m`) draws `line` under glyph `g`: the
// line's top edge and its thickness. The line follows d's baseline, not a shift of the
// text inside it; the font's positions are the top edges of its lines (the overline's top
// is on the ascent line), and each line reaches down by its thickness.
std::pair<double, double> line_band(State& st, const Ctx& text_ctx, const PlacedGlyph& g,
                                    const Ctx& d, const FontMetrics& m, std::string_view line) {
  const double base = g.y + baseline_shift(st, &d, text_ctx, m, font_size(st, &d));
  if (line == "underline") return {base + m.underline_position, m.underline_thickness};
  if (line == "overline") return {base - m.ascent, m.underline_thickness};
  return {base - m.strikeout_position,
          m.strikeout_thickness > 0 ? m.strikeout_thickness : m.underline_thickness};
}

// A glyph on a path, turned by `rotate` or in vertical text carries its piece of the line
// (top edge `gy`, thickness `th`) with it.
bool carries_its_line(const PlacedGlyph& g) {
  return g.on_path || g.place.b != 0 || g.place.c != 0 || g.upright_offset;
}

geom::BezPath carried_piece(const PlacedGlyph& g, double gy, double th) {
  const double w = g.local_advance;
  geom::BezPath piece;
  if (g.upright_offset) {
    // Down the line, on the side turned glyphs put what lies below their baseline: the
    // same band across the line, from the line's centre.
    const Point o = *g.upright_offset;
    const double x1 = -o.x - (g.metrics.ascent - g.metrics.descent) / 2 - (gy - g.y - g.across);
    piece.move_to({x1 - th, -o.y})
        .line_to({x1, -o.y})
        .line_to({x1, -o.y + w})
        .line_to({x1 - th, -o.y + w})
        .close_path();
  } else {
    const double y0 = gy - g.origin_y;
    piece.move_to({0, y0})
        .line_to({w, y0})
        .line_to({w, y0 + th})
        .line_to({0, y0 + th})
        .close_path();
  }
  const Transform& t = g.place;
  if (g.bend) return *warp_onto(*g.bend, piece, t);
  return piece.transformed(geom::Affine{t.a, t.b, t.c, t.d, t.e, t.f});
}

// The elements that draw `line` over `owner`'s text, outermost first: every one up to the
// text element that declares it, as decorations reach all the text inside their element.
std::vector<const Ctx*> decoration_owners(const Ctx* owner, const Ctx& text_ctx,
                                          std::string_view line) {
  std::vector<const Ctx*> out;
  for (const Ctx* c = owner; c; c = c->parent) {
    const auto words = decoration_words(c->el);
    if (std::find(words.begin(), words.end(), line) != words.end()) out.push_back(c);
    if (c == &text_ctx) break;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// The lines `line` of every decorating element over the glyphs: one rectangle per stretch
// of glyphs on one baseline, outer elements' lines before inner ones. `metrics_of` gives
// a decorating element's font metrics, which its lines keep over glyphs of other sizes.
std::vector<Deco> text_decorations(
    State& st, const Ctx& ctx, const std::vector<PlacedGlyph>& glyphs, std::string_view line,
    const std::function<const FontMetrics&(const Ctx*)>& metrics_of) {
  std::vector<Deco> out;
  struct Stretch {
    std::size_t deco = 0;
    bool open = false;
    double x0 = 0, x1 = 0, y = 0, th = 0;
  };
  std::unordered_map<const Ctx*, Stretch> stretches;
  auto flush = [&](Stretch& s) {
    if (s.open && s.x1 > s.x0 && s.th > 0)
      out[s.deco]
          .rects.move_to({s.x0, s.y})
          .line_to({s.x1, s.y})
          .line_to({s.x1, s.y + s.th})
          .line_to({s.x0, s.y + s.th})
          .close_path();
    s.open = false;
  };
  std::vector<const Ctx*> before;  // the elements decorating the glyph before
  for (const PlacedGlyph& g : glyphs) {
    std::vector<const Ctx*> now = decoration_owners(g.owner, ctx, line);
    for (const Ctx* d : before)
      if (std::find(now.begin(), now.end(), d) == now.end()) flush(stretches[d]);
    for (const Ctx* d : now) {
      auto [it, fresh] = stretches.try_emplace(d);
      Stretch& s = it->second;
      if (fresh) {
        s.deco = out.size();
        out.push_back({d, {}, decoration_color(*d)});
      }
      const auto [gy, th] = line_band(st, ctx, g, *d, metrics_of(d), line);
      if (carries_its_line(g)) {
        flush(s);
        if (!g.hidden && th > 0) out[s.deco].rects.append(carried_piece(g, gy, th));
        continue;
      }
      if (!s.open || std::abs(gy - s.y) > 1e-9 || std::abs(g.x - s.x1) > 1e-6) {
        flush(s);
        s.open = true;
        s.x0 = g.x;
        s.y = gy;
        s.th = th;
      }
      s.x1 = g.x + g.advance;
    }
    before = std::move(now);
  }
  for (const Ctx* d : before) flush(stretches[d]);
  std::erase_if(out, [](const Deco& d) { return d.rects.empty(); });
  return out;
}

std::shared_ptr<Text> convert_text(State& st, const Ctx& ctx) {
  if (!st.opt.font) return nullptr;
  std::vector<TextChar> chars;
  std::vector<TextElementSpan> spans;
  std::deque<Ctx> ctxs;
  const std::string* space = prop(&ctx, "xml:space");
  bool preserve = space && trim(*space) == "preserve";
  bool last_space = true;  // drops leading white space
  collect_text(st, ctx, chars, spans, ctxs, preserve, last_space, nullptr, 0);
  while (!chars.empty() && chars.back().utf8 == " " && !chars.back().preserved) {
    chars.pop_back();
    for (auto& s : spans) s.end = std::min(s.end, chars.size()), s.begin = std::min(s.begin, s.end);
  }
  if (chars.empty()) return nullptr;
  st.text_chars += chars.size();
  if (st.text_chars > kMaxTextCharacters) {
    st.text_cap_hit = true;
    return nullptr;
  }
  apply_positions(st, chars, spans);
  if (!chars[0].x) chars[0].x = 0;
  if (!chars[0].y) chars[0].y = 0;
  chars[0].chunk_start = true;

  std::vector<PlacedGlyph> glyphs = layout_glyphs(st, ctx, chars, spans);

  // One path per owning element, in order of first use.
  auto outline = std::make_shared<Group>();
  // Text decorations: underlines and overlines go under the glyphs, line-through over them.
  // A decoration keeps the position and thickness its element's font gives all along,
  // over glyphs of other sizes and faces too.
  std::unordered_map<const Ctx*, FontMetrics> deco_metrics;
  auto metrics_of = [&](const Ctx* d) -> const FontMetrics& {
    auto it = deco_metrics.find(d);
    if (it != deco_metrics.end()) return it->second;
    const FontSpec spec = font_spec(st, *d);
    auto shaped = st.opt.font(" ", spec);
    FontMetrics m = shaped && shaped->metrics ? *shaped->metrics : estimated_metrics(spec.size);
    return deco_metrics.emplace(d, m).first->second;
  };
  auto decorations = [&](std::string_view line) {
    return text_decorations(st, ctx, glyphs, line, metrics_of);
  };
  // One path per stretch of glyphs of one element; the layers of colour glyphs
  // that have a colour of their own get paths of their own.
  struct Run {
    const Ctx* owner;
    geom::BezPath data;
    std::optional<Color> color;
    float alpha = 1;
    const PlacedGlyph* bitmap = nullptr;   // a bitmap glyph, drawn as an image
    const PlacedGlyph* picture = nullptr;  // an SVG glyph, drawn as its picture
  };
  std::vector<Run> runs;
  auto add_decorations = [&](std::string_view line) {
    for (auto& deco : decorations(line)) {
      runs.push_back({deco.owner, std::move(deco.rects)});
      if (deco.color) runs.back().color = deco.color->first, runs.back().alpha = deco.color->second;
    }
  };
  add_decorations("underline");
  add_decorations("overline");
  std::size_t first_glyph_run = runs.size();
  auto add_outline = [&](const PlacedGlyph& g, const geom::BezPath& o, std::optional<Color> color,
                         float alpha) {
    if (o.empty()) return;
    if (runs.size() == first_glyph_run || runs.back().owner != g.owner || runs.back().bitmap ||
        runs.back().picture || runs.back().color != color || runs.back().alpha != alpha)
      runs.push_back({g.owner, {}, color, alpha});
    const Transform& t = g.place;
    if (g.bend)
      runs.back().data.append(*warp_onto(*g.bend, o, t));
    else
      runs.back().data.append(o.transformed(geom::Affine{t.a, t.b, t.c, t.d, t.e, t.f}));
  };
  for (auto& g : glyphs) {
    if (g.hidden) continue;
    if (g.picture && !st.in_clip) {
      runs.push_back({g.owner, {}, std::nullopt, 1, nullptr, &g});
      continue;
    }
    if (g.bitmap && !st.in_clip) {
      runs.push_back({g.owner, {}, std::nullopt, 1, &g});
      continue;
    }
    if (g.layers.empty() || st.in_clip) {
      if (g.outline) add_outline(g, *g.outline, std::nullopt, 1);
      for (auto& layer : g.layers)
        if (layer.outline) add_outline(g, *layer.outline, std::nullopt, 1);
      continue;
    }
    for (auto& layer : g.layers)
      if (layer.outline) add_outline(g, *layer.outline, layer.color, layer.alpha);
  }
  // The bounding box paint servers see: the union of the glyph cells, each as wide as
  // its glyph's advance and reaching from the font's ascent to its descent, placed as the
  // glyph is; decorations are not part of it.
  std::optional<Rect> text_bbox;
  for (auto& g : glyphs) {
    if (g.hidden) continue;
    geom::BezPath cell;
    cell.move_to({0, -g.metrics.ascent})
        .line_to({g.cell_advance, -g.metrics.ascent})
        .line_to({g.cell_advance, g.metrics.descent})
        .line_to({0, g.metrics.descent})
        .close_path();
    const Transform& t = g.place;
    if (auto b = g.bend ? bez_bbox(*warp_onto(*g.bend, cell, t), Transform{}) : bez_bbox(cell, t))
      add_rect(text_bbox, *b);
  }
  add_decorations("line-through");
  for (auto& run : runs) {
    const Ctx* owner = run.owner;
    if (run.bitmap) {
      outline->children.push_back(bitmap_glyph(*run.bitmap->bitmap, run.bitmap->place, *owner));
      continue;
    }
    if (run.picture) {
      // The picture's content, placed as the glyph is; hidden with its element.
      if (!visible(*owner)) continue;
      auto g = std::make_shared<Group>();
      g->transform = run.picture->place * run.picture->picture->transform;
      // The foreground takes the text's fill colour (black under a paint server).
      const std::optional<Fill> fill = resolve_fill(st, *owner, text_bbox);
      Color fg;
      float fg_alpha = fill ? fill->opacity : 0;
      if (const Color* c = fill ? std::get_if<Color>(&fill->paint) : nullptr) fg = *c;
      g->children = with_foreground(run.picture->picture->children, fg, fg_alpha);
      outline->children.push_back(g);
      continue;
    }
    auto path = std::make_shared<Path>();
    if (auto* id = owner->el->attr("id")) path->id = *id;
    path->visible = visible(*owner);
    if (st.in_clip) {
      Fill f;
      f.rule = fill_rule(*owner, "clip-rule");
      path->fill = f;
    } else if (run.color) {
      // A palette colour, at the text's fill opacity.
      Fill f;
      f.paint = *run.color;
      f.opacity = run.alpha * inherited_opacity(owner, "fill-opacity");
      path->fill = f;
    } else {
      path->fill = resolve_fill(st, *owner, text_bbox);
      path->stroke = resolve_stroke(st, *owner, text_bbox);
    }
    MarkerSlot slot;
    path->paint_order = paint_order(*owner, slot);
    path->data = std::move(run.data);
    if (path->fill || path->stroke) outline->children.push_back(path);
  }
  if (outline->children.empty()) return nullptr;
  auto text = std::make_shared<Text>();
  if (auto* id = ctx.el->attr("id")) text->id = *id;
  text->outline = outline;
  text->cells = text_bbox;
  return text;
}

std::shared_ptr<Group> convert_pattern_content(State& st, const Element* holder) {
  auto chain = dom_chain(st, holder);
  auto g = std::make_shared<Group>();
  bool was_clip = st.in_clip;
  st.in_clip = false;
  convert_children(st, chain->leaf(), *g);
  st.in_clip = was_clip;
  return g;
}

}  // namespace

std::shared_ptr<Document> convert_document(const Dom& dom, const Options& options, int nesting,
                                           std::string& error) {
  State st{dom, options};
  st.nesting = nesting;
  cut_reference_loops(st);
  const Element* root = dom.root;
  Ctx probe{root, nullptr, {100, 100}};
  std::optional<ViewBox> vb;
  if (auto* v = root->attr("viewBox")) vb = parse_view_box(*v);
  auto size_of = [&](std::string_view name, Axis axis, double from_vb) -> std::optional<double> {
    const std::string* v = root->attr(name);
    if (v) {
      auto l = parse_length(*v);
      if (l && l->unit != Unit::Percent) return to_user(st, &probe, *l, axis);
      if (l && l->unit == Unit::Percent && vb) return from_vb * l->number / 100;
      if (!l && trim(*v) != "auto") return std::nullopt;
    }
    if (vb) return from_vb;
    return 100.0;
  };
  auto w = size_of("width", Axis::X, vb ? vb->w : 0);
  auto h = size_of("height", Axis::Y, vb ? vb->h : 0);
  auto usable = [](std::optional<double> v) { return v && *v > 0 && std::isfinite(float(*v)); };
  if (!usable(w) || !usable(h)) {
    // Name the dimension at fault and where it came from.
    std::string_view name = usable(w) ? "height" : "width";
    std::optional<double> v = usable(w) ? h : w;
    const std::string* attr = root->attr(name);
    std::string what = !v                          ? "is not a length"
                       : !std::isfinite(float(*v)) ? "is too large"
                                                   : "is not positive";
    std::string from =
        attr ? "`" + std::string(*attr).substr(0, 40) + "`" : std::string("the viewBox");
    error = "SVG has an invalid size: the root's " + std::string(name) + " " + what + " (" + from +
            "); give the root <svg> a positive width and height, or a viewBox of positive size";
    return nullptr;
  }
  auto doc = std::make_shared<Document>();
  doc->width = float(*w);
  doc->height = float(*h);
  doc->has_text = dom.has_text;
  st.root_vp = vb ? Viewport{vb->w, vb->h} : Viewport{*w, *h};
  AspectRatio ar;
  if (auto* v = root->attr("preserveAspectRatio")) ar = parse_aspect_ratio(*v);
  if (vb) doc->root.transform = view_box_transform(*vb, ar, *w, *h);
  Ctx rc{root, nullptr, st.root_vp};
  if (!displayed(root)) return doc;
  if (const std::string* v = root->attr("background-color")) {
    float alpha = 1;
    if (auto c = parse_color(*v)) {
      doc->background = c->current_color ? current_color(&rc, &alpha) : c->color;
      doc->background_opacity = c->current_color ? alpha : c->alpha;
    }
  }
  emit_group(st, rc, doc->root, [&](Group& g) { convert_children(st, rc, g); });
  if (st.text_cap_hit) {
    error = "the maximum number of SVG text characters (" + std::to_string(kMaxTextCharacters) +
            ") has been reached; split the text over several documents or convert it to paths";
    return nullptr;
  }
  return doc;
}

ParseResult parse_text(std::string_view text, const Options& options, int nesting) {
  ParseResult r;
  if (std::size_t bad = utf8_error_offset(text); bad != std::string_view::npos) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", unsigned(static_cast<unsigned char>(text[bad])));
    r.error = "provided data has not an UTF-8 encoding: byte " + std::string(byte) + " at offset " +
              std::to_string(bad) + " is not UTF-8; re-encode the document as UTF-8";
    return r;
  }
  bool too_big = false;
  std::string expanded = expand_internal_entities(text, too_big);
  if (too_big) {
    r.error = "the maximum number of SVG elements has been reached";
    return r;
  }
  auto dom = build_dom(expanded, r.error);
  if (!dom) return r;
  // The caller's colour for the outermost root, unless the document sets its own.
  if (nesting == 0 && options.root_color && dom->root && !dom->root->attr("color"))
    dom->root->set("color", *options.root_color);
  r.document = convert_document(*dom, options, nesting, r.error);
  return r;
}

}  // namespace zav::svg::detail

namespace zav::svg {

ParseResult parse(std::string_view data, const Options& options) {
  std::string inflated;
  if (is_gzip(data)) {
    std::string err;
    auto d = options.accept_gzip ? inflate_gzip(data, err) : std::nullopt;
    if (!d) {
      ParseResult r;
      r.error = "provided data has a malformed GZip content";
      return r;
    }
    inflated = std::move(*d);
    data = inflated;
  }
  return detail::parse_text(data, options, 0);
}

}  // namespace zav::svg

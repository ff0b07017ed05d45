#include "engine_render/svg_colr.h"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace engine_render {

namespace zs = zav::svg;
using zav::geom::BezPath;
using zav::geom::Point;
using zav::svg::Transform;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxDepth = 64;        // nesting of one glyph's paint graph
constexpr int kMaxPaints = 10000;    // paints read for one glyph
constexpr int kMaxEmitted = 50000;   // paints drawn for one glyph (composites draw parts twice)
constexpr double kPlane = 16384;     // half the side of the square an unbounded paint fills
constexpr int kWedgesPerTurn = 360;  // a sweep gradient is drawn as wedges of one colour
constexpr std::uint16_t kForeground = 0xFFFF;

enum class Extend { Pad, Repeat, Reflect };
// Porter-Duff composite modes; the blending ones draw the source over the backdrop.
enum class Mode {
  Clear = 0,
  Src = 1,
  Dest = 2,
  SrcOver = 3,
  DestOver = 4,
  SrcIn = 5,
  DestIn = 6,
  SrcOut = 7,
  DestOut = 8,
  SrcAtop = 9,
  DestAtop = 10,
  Xor = 11
};

// The paint graph of one glyph as read from the font, before outlines are added.
struct ColrStop {
  double offset;
  std::uint16_t index;
  double alpha;
};

struct PaintNode {
  enum class Kind { Layers, Solid, Linear, Radial, Sweep, Glyph, Transform, Composite, Clip };
  Kind kind = Kind::Layers;
  std::vector<PaintNode> kids;  // Glyph, Transform, Clip: one; Composite: backdrop, source
  std::uint32_t glyph = 0;
  Transform t;
  std::uint16_t index = 0;  // Solid
  double alpha = 1;
  // Linear: p0 p1 p2; Radial: c0 r0 c1 r1; Sweep: centre, start, end; Clip: x0 y0 x1 y1.
  double g[6] = {};
  std::vector<ColrStop> stops;
  Extend extend = Extend::Pad;
  int mode = static_cast<int>(Mode::SrcOver);
};

// Around a centre: translate(c) · m · translate(−c).
Transform about(double cx, double cy, const Transform& m) {
  return Transform::translate(cx, cy) * m * Transform::translate(-cx, -cy);
}

// Reads the paint graph of a glyph from the COLR table's bytes (big-endian). Every read
// is bounds-checked: a table that points outside itself reads as no paint. Variable
// paints are read at their default values.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : d_(data), n_(size) {}

  bool read_glyph(std::uint32_t glyph, PaintNode& out, int depth) {
    if (u16(0) < 1 || std::find(stack_.begin(), stack_.end(), glyph) != stack_.end()) return false;
    const std::size_t list = u32(14);
    if (list == 0) return false;
    // Base glyph records (glyph id, paint offset from the list), sorted by glyph.
    std::size_t lo = 0, hi = u32(list);
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const std::size_t rec = list + 4 + mid * 6;
      if (!fits(rec, 6)) return false;
      const std::uint16_t id = u16(rec);
      if (id == glyph) {
        stack_.push_back(glyph);
        PaintNode* paint = &out;
        if (clip_box(glyph, out.g)) {  // the glyph's drawing stays inside its clip box
          out.kind = PaintNode::Kind::Clip;
          paint = &out.kids.emplace_back();
        }
        const bool ok = read(list + u32(rec + 2), *paint, depth + 1);
        stack_.pop_back();
        return ok;
      }
      if (id < glyph)
        lo = mid + 1;
      else
        hi = mid;
    }
    return false;
  }

 private:
  // The glyph's clip box from the clip list (x0, y0, x1, y1 in font units), if it has one.
  bool clip_box(std::uint32_t glyph, double* box) {
    const std::size_t list = u32(22);
    if (list == 0 || bad_) return false;
    const std::size_t count = u32(list + 1);
    for (std::size_t i = 0; i < count && !bad_; ++i) {
      const std::size_t rec = list + 5 + i * 7;
      if (!fits(rec, 7)) return false;
      if (glyph < u16(rec) || glyph > u16(rec + 2)) continue;
      const std::size_t b = list + u24(rec + 4);
      for (int k = 0; k < 4; ++k) box[k] = fword(b + 1 + 2 * static_cast<std::size_t>(k));
      return !bad_;
    }
    return false;
  }

  bool fits(std::size_t at, std::size_t len) const { return at <= n_ && len <= n_ - at; }
  std::uint32_t be(std::size_t at, int bytes) {
    if (!fits(at, static_cast<std::size_t>(bytes))) {
      bad_ = true;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | d_[at + static_cast<std::size_t>(i)];
    return v;
  }
  std::uint8_t u8(std::size_t at) { return static_cast<std::uint8_t>(be(at, 1)); }
  std::uint16_t u16(std::size_t at) { return static_cast<std::uint16_t>(be(at, 2)); }
  std::uint32_t u24(std::size_t at) { return be(at, 3); }
  std::uint32_t u32(std::size_t at) { return be(at, 4); }
  double fword(std::size_t at) { return static_cast<std::int16_t>(u16(at)); }
  double f2dot14(std::size_t at) { return static_cast<std::int16_t>(u16(at)) / 16384.0; }
  double fixed(std::size_t at) { return static_cast<std::int32_t>(u32(at)) / 65536.0; }

  void color_line(std::size_t at, bool var, PaintNode& out) {
    const std::uint8_t e = u8(at);
    out.extend = e == 1 ? Extend::Repeat : e == 2 ? Extend::Reflect : Extend::Pad;
    const std::size_t count = std::min<std::size_t>(u16(at + 1), 256);
    const std::size_t size = var ? 10 : 6;
    for (std::size_t i = 0; i < count && !bad_; ++i) {
      const std::size_t s = at + 3 + i * size;
      out.stops.push_back({f2dot14(s), u16(s + 2), f2dot14(s + 4)});
    }
    std::stable_sort(out.stops.begin(), out.stops.end(),
                     [](const ColrStop& a, const ColrStop& b) { return a.offset < b.offset; });
  }

  bool child(std::size_t at, PaintNode& out, int depth) {
    out.kids.emplace_back();
    return read(at, out.kids.back(), depth + 1);
  }

  // Formats 12 to 31: a transform of the paint at the offset in bytes 1..3.
  bool transform(std::size_t at, std::uint8_t format, PaintNode& out, int depth) {
    out.kind = PaintNode::Kind::Transform;
    const std::uint8_t f = format & ~1u;  // a variable format reads as its plain one
    const std::size_t a = at + 4;         // the first field after the child's offset
    if (f == 12) {
      const std::size_t m = at + u24(at + 4);
      out.t = {fixed(m), fixed(m + 4), fixed(m + 8), fixed(m + 12), fixed(m + 16), fixed(m + 20)};
    } else if (f == 14) {
      out.t = Transform::translate(fword(a), fword(a + 2));
    } else if (f == 16 || f == 18) {
      const Transform m = Transform::scale(f2dot14(a), f2dot14(a + 2));
      out.t = f == 18 ? about(fword(a + 4), fword(a + 6), m) : m;
    } else if (f == 20 || f == 22) {
      const Transform m = Transform::scale(f2dot14(a), f2dot14(a));
      out.t = f == 22 ? about(fword(a + 2), fword(a + 4), m) : m;
    } else if (f == 24 || f == 26) {  // counter-clockwise in the font's y-up space
      const Transform m = Transform::rotate(f2dot14(a) * 180);
      out.t = f == 26 ? about(fword(a + 2), fword(a + 4), m) : m;
    } else {  // 28, 30: skew; a positive x angle leans the y axis to the left
      const double x = f2dot14(a) * kPi, y = f2dot14(a + 2) * kPi;
      const Transform m{1, std::tan(y), -std::tan(x), 1, 0, 0};
      out.t = f == 30 ? about(fword(a + 4), fword(a + 6), m) : m;
    }
    return !bad_ && child(at + u24(at + 1), out, depth);
  }

  bool read(std::size_t at, PaintNode& out, int depth) {
    if (depth > kMaxDepth || ++paints_ > kMaxPaints || !fits(at, 1)) return false;
    const std::uint8_t format = u8(at);
    using K = PaintNode::Kind;
    switch (format) {
      case 1: {  // layers: a run of the layer list
        out.kind = K::Layers;
        const std::size_t list = u32(18);
        const std::size_t count = u8(at + 1), first = u32(at + 2);
        if (list == 0 || bad_) return false;
        for (std::size_t i = 0; i < count && paints_ <= kMaxPaints && !bad_; ++i)
          if (!child(list + u32(list + 4 + (first + i) * 4), out, depth)) out.kids.pop_back();
        return !bad_;
      }
      case 2:
      case 3:
        out.kind = K::Solid;
        out.index = u16(at + 1);
        out.alpha = f2dot14(at + 3);
        break;
      case 4:
      case 5:
        out.kind = K::Linear;
        for (int i = 0; i < 6; ++i) out.g[i] = fword(at + 4 + 2 * static_cast<std::size_t>(i));
        color_line(at + u24(at + 1), format == 5, out);
        break;
      case 6:
      case 7:
        out.kind = K::Radial;
        for (int i = 0; i < 6; ++i) out.g[i] = fword(at + 4 + 2 * static_cast<std::size_t>(i));
        out.g[2] = u16(at + 8), out.g[5] = u16(at + 14);  // radii are unsigned
        color_line(at + u24(at + 1), format == 7, out);
        break;
      case 8:
      case 9:
        out.kind = K::Sweep;
        out.g[0] = fword(at + 4), out.g[1] = fword(at + 6);
        // The angles are stored less 180° (a half turn per 1.0).
        out.g[2] = (f2dot14(at + 8) + 1) * 180, out.g[3] = (f2dot14(at + 10) + 1) * 180;
        color_line(at + u24(at + 1), format == 9, out);
        break;
      case 10:
        out.kind = K::Glyph;
        out.glyph = u16(at + 4);
        return !bad_ && child(at + u24(at + 1), out, depth);
      case 11:
        return read_glyph(u16(at + 1), out, depth);
      case 32:
        out.kind = K::Composite;
        out.mode = u8(at + 4);
        return !bad_ && child(at + u24(at + 5), out, depth) && child(at + u24(at + 1), out, depth);
      default:
        if (format < 12 || format > 31) return false;
        return transform(at, format, out, depth);
    }
    return !bad_;
  }

  const std::uint8_t* d_;
  std::size_t n_;
  bool bad_ = false;
  std::vector<std::uint32_t> stack_;  // colour glyphs being read, against cycles
  int paints_ = 0;
};

// Turns a paint graph into groups and paths, in font units (y up).
class Builder {
 public:
  Builder(hb_face_t* face, const FontUnitOutline& outline) : face_(face), outline_(outline) {}

  void emit(const PaintNode& n, zs::Group& out) {
    if (++emitted_ > kMaxEmitted) return;  // composites draw their parts more than once
    using K = PaintNode::Kind;
    switch (n.kind) {
      case K::Layers:
        for (const auto& k : n.kids) emit(k, out);
        break;
      case K::Transform: {
        auto g = std::make_shared<zs::Group>();
        g->transform = n.t;
        emit(n.kids[0], *g);
        out.children.push_back(g);
        break;
      }
      case K::Composite:
        composite(n, out);
        break;
      case K::Glyph:
        glyph(n, out);
        break;
      case K::Clip: {
        BezPath box;
        box.move_to({n.g[0], n.g[1]})
            .line_to({n.g[2], n.g[1]})
            .line_to({n.g[2], n.g[3]})
            .line_to({n.g[0], n.g[3]})
            .close_path();
        out.children.push_back(clipped(box, n.kids[0]));
        break;
      }
      case K::Sweep:
        sweep(n, out);
        break;
      default:  // a solid colour or gradient with no glyph around it fills the plane
        if (auto p = filled(plane(), n, Transform{})) out.children.push_back(p);
        break;
    }
  }

 private:
  static BezPath plane() {
    BezPath p;
    p.move_to({-kPlane, -kPlane})
        .line_to({kPlane, -kPlane})
        .line_to({kPlane, kPlane})
        .line_to({-kPlane, kPlane})
        .close_path();
    return p;
  }

  // A mask of the paint's coverage: its alpha, or with `inverse` one minus it (a white
  // plane with the coverage drawn over it in black, read as luminance).
  std::shared_ptr<zs::Mask> coverage(const PaintNode& n, bool inverse) {
    auto m = std::make_shared<zs::Mask>();
    m->rect = {-kPlane, -kPlane, kPlane, kPlane};
    m->root = std::make_shared<zs::Group>();
    if (!inverse) {
      m->kind = zs::MaskType::Alpha;
      emit(n, *m->root);
      return m;
    }
    m->kind = zs::MaskType::Luminance;
    auto white = std::make_shared<zs::Path>();
    white->data = plane();
    white->fill = solid({{255, 255, 255}, 1, false});
    auto black = std::make_shared<zs::Path>();
    black->data = plane();
    black->fill = solid({{0, 0, 0}, 1, false});
    auto covered = std::make_shared<zs::Group>();
    covered->mask = coverage(n, false);
    covered->children.push_back(black);
    m->root->children = {white, covered};
    return m;
  }

  // `n` drawn through a mask.
  void masked(const PaintNode& n, std::shared_ptr<zs::Mask> mask, zs::Group& out) {
    auto g = std::make_shared<zs::Group>();
    g->mask = std::move(mask);
    emit(n, *g);
    out.children.push_back(g);
  }

  void composite(const PaintNode& n, zs::Group& out) {
    auto g = std::make_shared<zs::Group>();
    g->isolate = true;
    const PaintNode& dst = n.kids[0];
    const PaintNode& src = n.kids[1];
    switch (static_cast<Mode>(n.mode)) {
      case Mode::Clear:
        break;
      case Mode::Src:
        emit(src, *g);
        break;
      case Mode::Dest:
        emit(dst, *g);
        break;
      case Mode::DestOver:
        emit(src, *g);
        emit(dst, *g);
        break;
      case Mode::SrcIn:
        masked(src, coverage(dst, false), *g);
        break;
      case Mode::DestIn:
        masked(dst, coverage(src, false), *g);
        break;
      case Mode::SrcOut:
        masked(src, coverage(dst, true), *g);
        break;
      case Mode::DestOut:
        masked(dst, coverage(src, true), *g);
        break;
      case Mode::SrcAtop:
        emit(dst, *g);
        masked(src, coverage(dst, false), *g);
        break;
      case Mode::DestAtop:
        masked(src, coverage(dst, true), *g);
        masked(dst, coverage(src, false), *g);
        break;
      case Mode::Xor:
        masked(src, coverage(dst, true), *g);
        masked(dst, coverage(src, true), *g);
        break;
      default:
        emit(dst, *g);
        emit(src, *g);
        break;
    }
    out.children.push_back(g);
  }

  // A glyph's outline filled with its paint: straight as a path when the paint, under its
  // transforms, is a solid colour or a linear or radial gradient; otherwise the paint
  // drawn in a group clipped to the outline.
  void glyph(const PaintNode& n, zs::Group& out) {
    auto o = outline_(n.glyph);
    if (!o || o->empty()) return;
    Transform t;
    const PaintNode* paint = &n.kids[0];
    while (paint->kind == PaintNode::Kind::Transform) {
      t = t * paint->t;
      paint = &paint->kids[0];
    }
    using K = PaintNode::Kind;
    if (paint->kind == K::Solid || paint->kind == K::Linear || paint->kind == K::Radial) {
      if (auto p = filled(*o, *paint, t)) out.children.push_back(p);
      return;
    }
    out.children.push_back(clipped(*o, n.kids[0]));
  }

  // `paint` drawn in a group clipped to `shape`.
  std::shared_ptr<zs::Group> clipped(const BezPath& shape, const PaintNode& paint) {
    auto clip = std::make_shared<zs::ClipPath>();
    clip->root = std::make_shared<zs::Group>();
    auto path = std::make_shared<zs::Path>();
    path->fill = zs::Fill{};
    path->data = shape;
    clip->root->children.push_back(path);
    auto g = std::make_shared<zs::Group>();
    g->clip_path = clip;
    emit(paint, *g);
    return g;
  }

  struct Rgba {
    zs::Color color;
    float alpha = 0;
    bool foreground = false;
  };

  Rgba palette(std::uint16_t index, double alpha) const {
    Rgba c;
    c.alpha = static_cast<float>(std::clamp(alpha, 0.0, 1.0));
    if (index == kForeground) {
      c.foreground = true;
      return c;
    }
    hb_color_t v = 0;
    unsigned one = 1;
    if (hb_ot_color_palette_get_colors(face_, 0, index, &one, &v) == 0 || one != 1) {
      c.alpha = 0;  // out of the palette
      return c;
    }
    c.color = {static_cast<std::uint8_t>(hb_color_get_red(v)),
               static_cast<std::uint8_t>(hb_color_get_green(v)),
               static_cast<std::uint8_t>(hb_color_get_blue(v))};
    c.alpha *= hb_color_get_alpha(v) / 255.0f;
    return c;
  }

  // The colour at `t` along a colour line, after its extend mode.
  Rgba at(const PaintNode& n, double t) const {
    const auto& s = n.stops;
    const double a = s.front().offset, b = s.back().offset, span = b - a;
    if (span > 0 && n.extend != Extend::Pad) {
      double u = (t - a) / span;
      if (n.extend == Extend::Repeat) {
        u -= std::floor(u);
      } else {
        u = std::fmod(std::fabs(u), 2.0);
        if (u > 1) u = 2 - u;
      }
      t = a + u * span;
    }
    if (t <= a) return palette(s.front().index, s.front().alpha);
    if (t >= b) return palette(s.back().index, s.back().alpha);
    std::size_t i = 1;
    while (i + 1 < s.size() && s[i].offset < t) ++i;
    const Rgba c0 = palette(s[i - 1].index, s[i - 1].alpha);
    const Rgba c1 = palette(s[i].index, s[i].alpha);
    const double d = s[i].offset - s[i - 1].offset;
    const double f = d > 0 ? (t - s[i - 1].offset) / d : 1;
    auto mix = [f](double x, double y) { return x + (y - x) * f; };
    Rgba c;
    c.color = {static_cast<std::uint8_t>(std::lround(mix(c0.color.r, c1.color.r))),
               static_cast<std::uint8_t>(std::lround(mix(c0.color.g, c1.color.g))),
               static_cast<std::uint8_t>(std::lround(mix(c0.color.b, c1.color.b)))};
    c.alpha = static_cast<float>(mix(c0.alpha, c1.alpha));
    c.foreground = f < 0.5 ? c0.foreground : c1.foreground;
    return c;
  }

  // The colour line's stops brought into 0..1: `lo` and `hi` receive the offsets that
  // become 0 and 1, so the gradient's geometry can be moved to match.
  std::vector<zs::Stop> stops(const PaintNode& n, double& lo, double& hi) const {
    lo = n.stops.front().offset;
    hi = n.stops.back().offset;
    std::vector<zs::Stop> out;
    for (const auto& s : n.stops) {
      const Rgba c = palette(s.index, s.alpha);
      const double off = hi > lo ? (s.offset - lo) / (hi - lo) : 0;
      out.push_back({static_cast<float>(off), c.color, c.alpha, c.foreground});
    }
    return out;
  }

  static zs::SpreadMethod spread(Extend e) {
    return e == Extend::Repeat    ? zs::SpreadMethod::Repeat
           : e == Extend::Reflect ? zs::SpreadMethod::Reflect
                                  : zs::SpreadMethod::Pad;
  }

  zs::Fill solid(const Rgba& c) const {
    zs::Fill f;
    f.paint = c.color;
    f.opacity = c.alpha;
    f.current_color = c.foreground;
    return f;
  }

  // `shape` filled with a solid colour or a linear or radial gradient, the gradient's
  // geometry under `t`.
  std::shared_ptr<zs::Path> filled(const BezPath& shape, const PaintNode& n,
                                   const Transform& t) const {
    auto path = std::make_shared<zs::Path>();
    path->data = shape;
    using K = PaintNode::Kind;
    if (n.kind == K::Solid) {
      path->fill = solid(palette(n.index, n.alpha));
      return path;
    }
    if (n.stops.empty()) return nullptr;
    double lo = 0, hi = 1;
    auto st = stops(n, lo, hi);
    if (!(hi > lo)) {  // every stop at one offset: the colour of the last
      path->fill = solid(palette(n.stops.back().index, n.stops.back().alpha));
      return path;
    }
    auto lerp = [&](double a, double b, double f) { return a + (b - a) * f; };
    // The path filled with the gradient `g`, placed by `t`.
    auto with_gradient = [&](std::shared_ptr<zs::Path> p, auto g) {
      g->transform = t;
      g->spread = spread(n.extend);
      g->stops = std::move(st);
      zs::Fill f;
      f.paint = g;
      p->fill = f;
      return p;
    };
    if (n.kind == K::Linear) {
      // The colour lines run parallel to p0→p2: the gradient runs from p0 to p1 projected
      // onto the normal of that direction.
      const double x0 = n.g[0], y0 = n.g[1];
      double x1 = n.g[2], y1 = n.g[3];
      const double nx = n.g[5] - y0, ny = -(n.g[4] - x0);
      if (const double nn = nx * nx + ny * ny; nn > 0) {
        const double k = ((x1 - x0) * nx + (y1 - y0) * ny) / nn;
        x1 = x0 + nx * k;
        y1 = y0 + ny * k;
      }
      auto g = std::make_shared<zs::LinearGradient>();
      g->x1 = lerp(x0, x1, lo), g->y1 = lerp(y0, y1, lo);
      g->x2 = lerp(x0, x1, hi), g->y2 = lerp(y0, y1, hi);
      return with_gradient(path, g);
    }
    auto g = std::make_shared<zs::RadialGradient>();
    g->fx = lerp(n.g[0], n.g[3], lo), g->fy = lerp(n.g[1], n.g[4], lo);
    g->fr = std::max(0.0, lerp(n.g[2], n.g[5], lo));
    g->cx = lerp(n.g[0], n.g[3], hi), g->cy = lerp(n.g[1], n.g[4], hi);
    g->r = std::max(0.0, lerp(n.g[2], n.g[5], hi));
    return with_gradient(path, g);
  }

  // A sweep gradient: one wedge of one colour per degree around the centre, painted in
  // order over the colour at 0°. Each wedge reaches 60° on, under the next ones, so a
  // pixel near the centre, where wedges are thinner than a pixel, is still covered whole.
  // Wedges that overlap would stack translucent colours, so where any colour is not
  // opaque the wedges are drawn opaque and their alpha comes from a mask of the same
  // wedges in grey (its luminance), where stacking opaque greys loses nothing.
  void sweep(const PaintNode& n, zs::Group& out) const {
    if (n.stops.empty()) return;
    const double cx = n.g[0], cy = n.g[1], start = n.g[2], end = n.g[3];
    auto colour = [&](double angle) {
      const double t = end != start ? (angle - start) / (end - start) : (angle < start ? 0 : 1);
      return at(n, t);
    };
    auto rad = [](double d) { return d * kPi / 180; };
    auto ray = [&](double d) {
      return Point{cx + kPlane * std::cos(rad(d)), cy + kPlane * std::sin(rad(d))};
    };
    const double step = 360.0 / kWedgesPerTurn;
    // The colour under the wedges, then each wedge's.
    std::vector<Rgba> colours;
    colours.reserve(kWedgesPerTurn + 1);
    colours.push_back(colour(0));
    for (int i = 0; i < kWedgesPerTurn; ++i) colours.push_back(colour(i * step + step / 2));
    auto wedges = [&](zs::Group& into, auto fill_of) {
      auto under = std::make_shared<zs::Path>();
      under->data.move_to(ray(0)).line_to(ray(120)).line_to(ray(240)).close_path();
      under->fill = fill_of(colours[0]);
      into.children.push_back(under);
      for (int i = 0; i < kWedgesPerTurn; ++i) {
        const double a0 = i * step, a1 = std::min(360.0, a0 + 60);
        auto p = std::make_shared<zs::Path>();
        p->data.move_to({cx, cy}).line_to(ray(a0)).line_to(ray(a1)).close_path();
        p->fill = fill_of(colours[static_cast<std::size_t>(i) + 1]);
        into.children.push_back(p);
      }
    };
    const bool opaque =
        std::all_of(colours.begin(), colours.end(), [](const Rgba& c) { return c.alpha >= 1; });
    if (opaque) {
      wedges(out, [&](const Rgba& c) { return solid(c); });
      return;
    }
    auto g = std::make_shared<zs::Group>();
    wedges(*g, [&](const Rgba& c) { return solid({c.color, 1, c.foreground}); });
    auto m = std::make_shared<zs::Mask>();
    m->kind = zs::MaskType::Luminance;
    m->rect = {-kPlane, -kPlane, kPlane, kPlane};
    m->root = std::make_shared<zs::Group>();
    wedges(*m->root, [&](const Rgba& c) {
      const auto level =
          static_cast<std::uint8_t>(std::lround(std::clamp(c.alpha, 0.0f, 1.0f) * 255));
      return solid({{level, level, level}, 1, false});
    });
    g->mask = std::move(m);
    out.children.push_back(std::move(g));
  }

  hb_face_t* face_;
  const FontUnitOutline& outline_;
  int emitted_ = 0;
};

}  // namespace

std::shared_ptr<const zs::Group> colr_picture(const zav::text::Face& face, std::uint32_t glyph,
                                              const FontUnitOutline& outline) {
  hb_face_t* hf = hb_font_get_face(face.hb_font());
  hb_blob_t* colr = hb_face_reference_table(hf, HB_TAG('C', 'O', 'L', 'R'));
  unsigned length = 0;
  const auto* data = reinterpret_cast<const std::uint8_t*>(hb_blob_get_data(colr, &length));
  PaintNode root;
  const bool ok = data && length >= 34 && Reader(data, length).read_glyph(glyph, root, 0);
  hb_blob_destroy(colr);
  if (!ok) return nullptr;
  auto group = std::make_shared<zs::Group>();
  Builder(hf, outline).emit(root, *group);
  return group;
}

}  // namespace engine_render

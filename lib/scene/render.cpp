// The Cairo rasteriser for scenes.
//
// Layers that only clip become Cairo clips. Layers with effects (blend,
// opacity, mask, blur) draw into their own image surface, sized to what can
// show through the parent's clip (grown by the blur's reach for blurred
// layers, so a region-restricted render blurs the same pixels as a full one),
// and are composited into the parent when popped. Sweep gradients, Gaussian
// blur and blurred rounded rectangles are computed here; Cairo has none.
#include <cairo.h>
#include <pixman.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "geom/shapes.h"
#include "geom/stroke.h"
#include "scene/pages.h"
#include "scene/pixels.h"
#include "scene/sampled_coverage.h"
#include "scene/scene.h"

namespace zav::scene {

using detail::blur_margin;
using detail::gaussian_blur;

namespace {

constexpr int kMaxEffectLayers = 64;  // deeper effect layers act as clip-only layers
constexpr size_t kMaxCachedGlyphs = 8192;
constexpr double kMaxLineWidth = 1e6;
constexpr size_t kShadowCacheBytes = size_t(64) << 20;  // blurred masks kept between renders
constexpr int64_t kMaxCachedShadowArea = 256 * 1024;    // pixels; larger masks are made per render
constexpr double kMaxReducedMaskArea = 4.0 * 1024 * 1024;
constexpr size_t kShapeCacheBytes = size_t(16)
                                    << 20;  // coverage masks of filled paths kept between renders
constexpr size_t kMaxKeptBounds = 2048;     // paths whose bounds are kept, per band
// Fills whose device extent is larger are scan-converted where they land.
constexpr double kMaxCachedShapeArea = 256 * 256;
constexpr double kMaxCachedShapeSide = 4096;
constexpr size_t kMaxCoverTest = 16;
constexpr size_t kMaxRunsAhead = 64;     // glyph runs handed to helper threads at once
constexpr unsigned kMaxMaskHelpers = 3;  // threads that make glyph-run masks ahead of a painter

struct IRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  bool operator==(const IRect&) const = default;
};

IRect intersect(IRect a, IRect b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
IRect expand(IRect a, int m) {
  auto clampi = [](long long v) { return int(std::clamp<long long>(v, INT_MIN / 4, INT_MAX / 4)); };
  return {clampi(1LL * a.x0 - m), clampi(1LL * a.y0 - m), clampi(1LL * a.x1 + m),
          clampi(1LL * a.y1 + m)};
}
int floor_i(double v) {
  return int(std::clamp(std::floor(v), double(INT_MIN / 4), double(INT_MAX / 4)));
}
int ceil_i(double v) {
  return int(std::clamp(std::ceil(v), double(INT_MIN / 4), double(INT_MAX / 4)));
}
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
IRect round_out(const Rect& r) {
  return {floor_i(r.x0), floor_i(r.y0), ceil_i(r.x1), ceil_i(r.y1)};
}

Rect transform_bounds(const Affine& t, const Rect& r) {
  Point p[4] = {t.apply({r.x0, r.y0}), t.apply({r.x1, r.y0}), t.apply({r.x1, r.y1}),
                t.apply({r.x0, r.y1})};
  Rect out{p[0].x, p[0].y, p[0].x, p[0].y};
  for (const Point& q : p) {
    out.x0 = std::min(out.x0, q.x);
    out.y0 = std::min(out.y0, q.y);
    out.x1 = std::max(out.x1, q.x);
    out.y1 = std::max(out.y1, q.y);
  }
  return out;
}

Rect grow(const Rect& r, double m) { return {r.x0 - m, r.y0 - m, r.x1 + m, r.y1 + m}; }

cairo_matrix_t to_cairo(const Affine& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.e, t.f);
  return m;
}

// Cairo's own test, so a matrix we pass never puts a context in an error state.
bool cairo_invertible(const Affine& t) {
  if (!t.is_finite()) return false;
  const double det = t.a * t.d - t.b * t.c;  // what cairo_set_matrix checks
  if (!std::isfinite(det) || det == 0.0) return false;
  cairo_matrix_t m = to_cairo(t);
  return cairo_matrix_invert(&m) == CAIRO_STATUS_SUCCESS;
}

void set_matrix(cairo_t* cr, const Affine& t) {
  cairo_matrix_t m = to_cairo(t);
  cairo_set_matrix(cr, &m);
}

void append_path(cairo_t* cr, const Path& path) {
  using K = geom::PathEl::Kind;
  Point current{0, 0}, start{0, 0};
  bool has_current = false;
  auto ensure_current = [&] {
    if (!has_current) {
      cairo_move_to(cr, current.x, current.y);
      start = current;
      has_current = true;
    }
  };
  for (const geom::PathEl& el : path) {
    switch (el.kind) {
      case K::MoveTo:
        current = start = el.p[0];
        cairo_move_to(cr, current.x, current.y);
        has_current = true;
        break;
      case K::LineTo:
        ensure_current();
        current = el.p[0];
        cairo_line_to(cr, current.x, current.y);
        break;
      case K::QuadTo: {
        ensure_current();
        Point c = el.p[0], p = el.p[1];
        cairo_curve_to(cr, current.x + 2.0 / 3.0 * (c.x - current.x),
                       current.y + 2.0 / 3.0 * (c.y - current.y), p.x + 2.0 / 3.0 * (c.x - p.x),
                       p.y + 2.0 / 3.0 * (c.y - p.y), p.x, p.y);
        current = p;
        break;
      }
      case K::CurveTo:
        ensure_current();
        cairo_curve_to(cr, el.p[0].x, el.p[0].y, el.p[1].x, el.p[1].y, el.p[2].x, el.p[2].y);
        current = el.p[2];
        break;
      case K::ClosePath:
        if (has_current) cairo_close_path(cr);
        current = start;
        break;
    }
  }
}

// Bounding box of a path's points and control points (the curves lie inside).
std::optional<Rect> control_bounds(const Path& path) {
  std::optional<Rect> r;
  for (const geom::PathEl& el : path)
    for (int i = 0; i < el.point_count(); ++i) {
      Point q = el.p[size_t(i)];
      r = r ? Rect{std::min(r->x0, q.x), std::min(r->y0, q.y), std::max(r->x1, q.x),
                   std::max(r->y1, q.y)}
            : Rect{q.x, q.y, q.x, q.y};
    }
  return r;
}

float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

cairo_extend_t to_cairo(Extend e) {
  switch (e) {
    case Extend::Pad:
      return CAIRO_EXTEND_PAD;
    case Extend::Repeat:
      return CAIRO_EXTEND_REPEAT;
    case Extend::Reflect:
      return CAIRO_EXTEND_REFLECT;
  }
  return CAIRO_EXTEND_PAD;
}

cairo_operator_t to_cairo(BlendMode m) {
  switch (m.mix) {
    case Mix::Normal:
      break;
    case Mix::Multiply:
      return CAIRO_OPERATOR_MULTIPLY;
    case Mix::Screen:
      return CAIRO_OPERATOR_SCREEN;
    case Mix::Overlay:
      return CAIRO_OPERATOR_OVERLAY;
    case Mix::Darken:
      return CAIRO_OPERATOR_DARKEN;
    case Mix::Lighten:
      return CAIRO_OPERATOR_LIGHTEN;
    case Mix::ColorDodge:
      return CAIRO_OPERATOR_COLOR_DODGE;
    case Mix::ColorBurn:
      return CAIRO_OPERATOR_COLOR_BURN;
    case Mix::HardLight:
      return CAIRO_OPERATOR_HARD_LIGHT;
    case Mix::SoftLight:
      return CAIRO_OPERATOR_SOFT_LIGHT;
    case Mix::Difference:
      return CAIRO_OPERATOR_DIFFERENCE;
    case Mix::Exclusion:
      return CAIRO_OPERATOR_EXCLUSION;
    case Mix::Hue:
      return CAIRO_OPERATOR_HSL_HUE;
    case Mix::Saturation:
      return CAIRO_OPERATOR_HSL_SATURATION;
    case Mix::Color:
      return CAIRO_OPERATOR_HSL_COLOR;
    case Mix::Luminosity:
      return CAIRO_OPERATOR_HSL_LUMINOSITY;
  }
  switch (m.compose) {
    case Compose::Clear:
      return CAIRO_OPERATOR_CLEAR;
    case Compose::Copy:
      return CAIRO_OPERATOR_SOURCE;
    case Compose::Dest:
      return CAIRO_OPERATOR_DEST;
    case Compose::SrcOver:
      return CAIRO_OPERATOR_OVER;
    case Compose::DestOver:
      return CAIRO_OPERATOR_DEST_OVER;
    case Compose::SrcIn:
      return CAIRO_OPERATOR_IN;
    case Compose::DestIn:
      return CAIRO_OPERATOR_DEST_IN;
    case Compose::SrcOut:
      return CAIRO_OPERATOR_OUT;
    case Compose::DestOut:
      return CAIRO_OPERATOR_DEST_OUT;
    case Compose::SrcAtop:
      return CAIRO_OPERATOR_ATOP;
    case Compose::DestAtop:
      return CAIRO_OPERATOR_DEST_ATOP;
    case Compose::Xor:
      return CAIRO_OPERATOR_XOR;
    case Compose::Plus:
      return CAIRO_OPERATOR_ADD;
  }
  return CAIRO_OPERATOR_OVER;
}

// Stops in order of offset (stable), offsets clamped to 0..1.
std::vector<ColorStop> sorted_stops(const std::vector<ColorStop>& in) {
  std::vector<ColorStop> s = in;
  for (auto& st : s) st.offset = clamp01(st.offset);
  std::stable_sort(s.begin(), s.end(),
                   [](const ColorStop& a, const ColorStop& b) { return a.offset < b.offset; });
  return s;
}

// Colour and alpha rounded to 8 bits, then the colour premultiplied as (c·a + 255) >> 8:
// always c·a/255 rounded down or up, exact where the alpha is opaque, and up more often
// than not where it is faint.
inline uint32_t premul_rounded(const Color& c) {
  const uint32_t a8 = uint32_t(clamp01(c.a) * 255.0f + 0.5f);
  auto ch = [a8](float v) { return (uint32_t(clamp01(v) * 255.0f + 0.5f) * a8 + 255) >> 8; };
  return (a8 << 24) | (ch(c.r) << 16) | (ch(c.g) << 8) | ch(c.b);
}

// The premultiplied ARGB32 word of sorted `stops` at t (0..1). Colour and alpha
// are interpolated unpremultiplied and each rounded to 8 bits before the colour
// is premultiplied (rounded), so faint stretches of a gradient keep their hue.
uint32_t gradient_color(const std::vector<ColorStop>& stops, float t) {
  if (stops.empty()) return 0;
  Color c = stops.back().color;
  if (t <= stops.front().offset) {
    c = stops.front().color;
  } else {
    for (size_t k = 1; k < stops.size(); ++k) {
      if (t <= stops[k].offset) {
        const ColorStop &a = stops[k - 1], &b = stops[k];
        float span = b.offset - a.offset;
        float u = span > 0 ? (t - a.offset) / span : 1.0f;
        c = {a.color.r + (b.color.r - a.color.r) * u, a.color.g + (b.color.g - a.color.g) * u,
             a.color.b + (b.color.b - a.color.b) * u, a.color.a + (b.color.a - a.color.a) * u};
        break;
      }
    }
  }
  return premul_rounded(c);
}

// Walks sorted stops for t running along a row: the segment holding the last
// t is kept, so most pixels cost one interpolation. Same colours as
// gradient_color.
class StopWalker {
 public:
  // `raw`: the gradient's stops as given; they are ordered here as sorted_stops
  // orders them (a gradient of a few stops allocates nothing).
  explicit StopWalker(const std::vector<ColorStop>& raw) {
    if (raw.size() + 1 > kInline) {
      heap_.reserve(raw.size() + 1);
      segs_ = heap_.data();
      const std::vector<ColorStop> sorted = sorted_stops(raw);
      build(sorted);
      return;
    }
    std::array<ColorStop, kInline> sorted;
    size_t n = 0;
    for (const ColorStop& stop : raw) {  // insertion after equal offsets: a stable sort
      ColorStop c = stop;
      c.offset = clamp01(c.offset);
      size_t i = n++;
      for (; i > 0 && c.offset < sorted[i - 1].offset; --i) sorted[i] = sorted[i - 1];
      sorted[i] = c;
    }
    build({sorted.data(), n});
  }
  StopWalker(const StopWalker&) = delete;
  StopWalker& operator=(const StopWalker&) = delete;

  uint32_t at(float t) {
    if (!(t > segs_[cur_].lo && t <= segs_[cur_].hi)) {
      cur_ = 0;
      while (cur_ + 1 < count_ && !(t <= segs_[cur_].hi)) ++cur_;
    }
    const Seg& s = segs_[cur_];
    const float u = (t - s.base) * s.inv;
    return premul_rounded(
        {s.a.r + s.d.r * u, s.a.g + s.d.g * u, s.a.b + s.d.b * u, s.a.a + s.d.a * u});
  }

 private:
  struct Seg {
    float lo, hi, base, inv;
    Color a, d;
  };
  static constexpr size_t kInline = 16;

  void build(std::span<const ColorStop> stops) {
    if (stops.empty()) {
      push({-INFINITY, INFINITY, 0, 0, {}, {}});
      return;
    }
    const float inf = INFINITY;
    push({-inf, stops.front().offset, 0, 0, stops.front().color, {}});
    for (size_t k = 1; k < stops.size(); ++k) {
      const ColorStop &a = stops[k - 1], &b = stops[k];
      if (!(b.offset > a.offset)) continue;  // empty interval: t <= a.offset was taken before
      const Color d{b.color.r - a.color.r, b.color.g - a.color.g, b.color.b - a.color.b,
                    b.color.a - a.color.a};
      push({a.offset, b.offset, a.offset, 1.0f / (b.offset - a.offset), a.color, d});
    }
    push({stops.back().offset, inf, 0, 0, stops.back().color, {}});
  }
  // Room for every segment is made before the first: at most one per stop, plus one.
  void push(const Seg& s) {
    if (segs_ == inline_.data())
      inline_[count_] = s;
    else
      heap_.push_back(s);
    ++count_;
  }

  std::array<Seg, kInline> inline_;
  std::vector<Seg> heap_;
  Seg* segs_ = inline_.data();
  size_t count_ = 0;
  size_t cur_ = 0;
};

// 256 premultiplied ARGB32 words sampling the stops over 0..1.
std::array<uint32_t, 256> gradient_lut(const std::vector<ColorStop>& stops) {
  std::array<uint32_t, 256> lut{};
  for (int i = 0; i < 256; ++i) lut[i] = gradient_color(stops, i / 255.0f);
  return lut;
}

double apply_extend(double t, Extend e) {
  switch (e) {
    case Extend::Pad:
      return std::clamp(t, 0.0, 1.0);
    case Extend::Repeat:
      return t - std::floor(t);
    case Extend::Reflect: {
      double u = t - 2.0 * std::floor(t / 2.0);
      return u > 1.0 ? 2.0 - u : u;
    }
  }
  return t;
}

struct SurfaceRef {
  cairo_surface_t* s = nullptr;
  SurfaceRef() = default;
  explicit SurfaceRef(cairo_surface_t* x) : s(x) {}
  SurfaceRef(SurfaceRef&& o) noexcept : s(std::exchange(o.s, nullptr)) {}
  SurfaceRef& operator=(SurfaceRef&& o) noexcept {
    if (this != &o) {
      reset();
      s = std::exchange(o.s, nullptr);
    }
    return *this;
  }
  ~SurfaceRef() { reset(); }
  void reset() {
    if (s) cairo_surface_destroy(s);
    s = nullptr;
  }
};

// A kept A8 mask with what compositing it reads: its size and its pixels as a
// pixman image (owned by the surface), so a draw does not go back to the
// surface for them.
struct MaskView {
  cairo_surface_t* s = nullptr;
  pixman_image_t* p = nullptr;  // null: made when first needed
  int width = 0, height = 0;
};
MaskView view_of(cairo_surface_t* s);

// One step of the caches' hashes. Every bit of a word reaches every bit of the
// result: doubles of nearby values differ only in their high bits, which a
// multiply alone would carry out of the word and lose.
inline uint64_t mix_word(uint64_t h, uint64_t v) {
  h = (h ^ v) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 32);
}
inline uint64_t mix_double(uint64_t h, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  return mix_word(h, bits);
}

struct GlyphKey {
  uint64_t key;
  int32_t a, b, c, d;
  uint8_t fx, fy;
  bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
  size_t operator()(const GlyphKey& k) const {
    uint64_t h = mix_word(0, k.key);
    for (int32_t v : {k.a, k.b, k.c, k.d, int32_t(k.fx), int32_t(k.fy)})
      h = mix_word(h, uint64_t(uint32_t(v)));
    return size_t(h);
  }
};
struct GlyphMask {
  SurfaceRef mask;  // A8
  MaskView view;
  int ox = 0, oy = 0;
  bool too_large = false;  // no mask made: the glyph is filled from its outline
};

struct ShadowKey {
  double w, h, radius, std_dev, a, b, c, d, fx, fy;
  int px, py;
  bool operator==(const ShadowKey&) const = default;
};
struct ShadowKeyHash {
  size_t operator()(const ShadowKey& k) const {
    uint64_t h = 0;
    for (double v : {k.w, k.h, k.radius, k.std_dev, k.a, k.b, k.c, k.d, k.fx, k.fy})
      h = mix_double(h, v);
    return size_t(mix_word(h, uint64_t(k.px * 4 + k.py)));
  }
};
struct ShadowMask {
  SurfaceRef mask;  // A8, full resolution
  MaskView view;
  int dx = 0, dy = 0;  // its top-left relative to the whole pixel under the rectangle's origin
  size_t bytes = 0;
  uint64_t last_used = 0;  // render counter
};

// A filled path's coverage at one linear transform and one sub-pixel offset,
// kept so the same shape drawn at other whole-pixel positions is composited
// rather than scan-converted again.
struct ShapeKey {
  uint64_t hash;  // of the path's elements, or of a glyph run's outlines and positions
  double a, b, c, d, fx, fy;
  uint8_t rule;
  bool operator==(const ShapeKey&) const = default;
};
struct ShapeKeyHash {
  size_t operator()(const ShapeKey& k) const {
    uint64_t h = k.hash;
    for (double v : {k.a, k.b, k.c, k.d, k.fx, k.fy}) h = mix_double(h, v);
    return size_t(mix_word(h, k.rule));
  }
};
struct ShapeMask {
  // What a draw through it reads first, together.
  ShapeKey key{};   // what it is kept under
  SurfaceRef mask;  // A8; null when the shape covers no pixel
  MaskView view;
  int ox = 0, oy = 0;  // its top-left relative to the whole pixel under the origin
  uint64_t last_used = 0;
  size_t bytes = 0;
  bool ahead = false;  // made ahead of the frame that draws it, and not drawn yet
  // What was filled, compared on a hit (an equal hash alone is not trusted): a
  // path, or a glyph run (its outlines held, so their addresses stay unique).
  std::shared_ptr<const Path> path;
  std::optional<StrokeStyle> stroke;  // set: the mask is of the path's stroke outline
  std::vector<Glyph> glyphs;
  std::optional<Affine> glyph_transform;
};

uint64_t path_hash(const Path& path) {
  uint64_t h = 0;
  for (const geom::PathEl& el : path) {
    h = mix_word(h, uint64_t(el.kind));
    for (int i = 0; i < el.point_count(); ++i)
      h = mix_double(mix_double(h, el.p[size_t(i)].x), el.p[size_t(i)].y);
  }
  return h;
}

bool same_path(const Path& a, const Path& b) {
  auto i = a.begin(), j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j)
    if (!(*i == *j)) return false;
  return i == a.end() && j == b.end();
}

uint64_t run_hash(const GlyphRun& run) {
  uint64_t h = 0x6A09E667F3BCC908ull;
  auto mix = [&h](uint64_t v) { h = mix_word(h, v); };
  auto mixd = [&h](double v) { h = mix_double(h, v); };
  for (const Glyph& g : run.glyphs) {
    mix(reinterpret_cast<uintptr_t>(g.outline.get()));
    mixd(g.x);
    mixd(g.y);
  }
  if (run.glyph_transform)
    for (double v : {run.glyph_transform->a, run.glyph_transform->b, run.glyph_transform->c,
                     run.glyph_transform->d, run.glyph_transform->e, run.glyph_transform->f})
      mixd(v);
  return h;
}

bool same_run(const ShapeMask& m, const GlyphRun& run) {
  if (m.path || m.glyphs.size() != run.glyphs.size() ||
      m.glyph_transform.has_value() != run.glyph_transform.has_value())
    return false;
  if (run.glyph_transform && !(*m.glyph_transform == *run.glyph_transform)) return false;
  for (size_t i = 0; i < run.glyphs.size(); ++i) {
    const Glyph &a = m.glyphs[i], &b = run.glyphs[i];
    if (a.outline != b.outline || !(a.x == b.x) || !(a.y == b.y)) return false;
  }
  return true;
}

// Raised whenever a kept mask goes or moves to another band's caches, so a note
// of where a mask lives (PathInfo) is trusted only while nothing has gone or
// moved since it was taken: a note then always points into its own caches.
std::atomic<uint64_t> g_mask_epoch{1};

// Least recently used entries go until `bytes` is within three quarters of the budget.
template <class Map>
void trim_lru(Map& map, size_t& bytes, size_t budget) {
  if (bytes <= budget) return;
  using Key = typename Map::key_type;
  std::vector<std::pair<uint64_t, Key>> order;
  order.reserve(map.size());
  for (const auto& [k, v] : map) order.emplace_back(v.last_used, k);
  std::sort(order.begin(), order.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& [used, k] : order) {
    if (bytes <= budget * 3 / 4) break;
    auto it = map.find(k);
    if (it == map.end()) continue;
    bytes -= it->second.bytes;
    map.erase(it);
    g_mask_epoch.fetch_add(1, std::memory_order_relaxed);
  }
}

struct PixmanImage {
  pixman_image_t* p = nullptr;
  PixmanImage() = default;
  explicit PixmanImage(pixman_image_t* x) : p(x) {}
  PixmanImage(PixmanImage&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
  PixmanImage& operator=(PixmanImage&& o) noexcept {
    if (this != &o) {
      if (p) pixman_image_unref(p);
      p = std::exchange(o.p, nullptr);
    }
    return *this;
  }
  ~PixmanImage() {
    if (p) pixman_image_unref(p);
  }
};

struct CachedImage {
  uint64_t revision = 0;
  const uint8_t* ptr = nullptr;
  uint32_t width = 0, height = 0;
  SurfaceRef surface;
  bool used = false;
};

// What one band's painter keeps between renders. Each band of a parallel
// render has its own, so no Cairo object is ever shared between threads.
struct Caches {
  std::unordered_map<GlyphKey, GlyphMask, GlyphKeyHash> glyphs;
  std::unordered_map<uint64_t, CachedImage> images;
  std::unordered_map<ShadowKey, ShadowMask, ShadowKeyHash> shadows;
  size_t shadow_bytes = 0;
  std::unordered_map<ShapeKey, ShapeMask, ShapeKeyHash> shapes;
  size_t shape_bytes = 0;
  size_t ahead_used = 0;  // masks made ahead of the frame that then drew them
  // Colours as Cairo composites them, each with a pixman image of it.
  struct Solid {
    std::array<float, 4> color;
    uint32_t pixel;
    PixmanImage image;
  };
  std::vector<Solid> solids;
  // Pixels of a linear gradient composited through a mask, and a pixman image over
  // them, kept for the next one (rows of gradient_width texels).
  std::vector<uint32_t> gradient_px;
  PixmanImage gradient_image;
  int gradient_width = 0, gradient_height = 0;
  // Small paths (glyph outlines, box shapes) met again and again, each held so
  // its address stays unique: their control-point bounds, their hash once worked
  // out, and the coverage mask they were last filled through.
  struct PathInfo {
    std::shared_ptr<const Path> path;
    std::optional<Rect> bounds;
    std::optional<uint64_t> hash;
    ShapeMask* mask = nullptr;  // trusted while g_mask_epoch still reads mask_epoch
    uint64_t mask_epoch = 0;
  };
  std::unordered_map<const Path*, PathInfo> path_bounds;

  // Least recently used masks go until each cache is within its budget.
  void trim(size_t shadow_budget, size_t shape_budget) {
    trim_lru(shadows, shadow_bytes, shadow_budget);
    trim_lru(shapes, shape_bytes, shape_budget);
  }
};

// Threads that live for the process and sleep until a round of work wants
// them; the owner guards these with `mu`.
struct Sleepers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::thread> threads;
  uint64_t gen = 0;   // rounds started
  unsigned want = 0;  // threads the latest round still wants

  // Under mu: starts a round wanting up to n threads, each running `body` when
  // made; returns how many it wants (as many as could be had).
  template <class Body>
  unsigned start(unsigned n, const Body& body) {
    try {
      while (threads.size() < n) threads.emplace_back(body);
    } catch (const std::system_error&) {
      n = unsigned(threads.size());
    }
    want = n;
    ++gen;
    return n;
  }
  // Under lk (on mu): sleeps until a round newer than `seen` wants a thread, and joins it.
  void join_round(std::unique_lock<std::mutex>& lk, uint64_t& seen) {
    cv.wait(lk, [&] { return gen != seen && want > 0; });
    seen = gen;
    --want;
  }
};

// Runs band jobs on a few worker threads that live for the process and
// sleep between renders. One render at a time uses them; a render that
// finds them busy runs its bands on its own thread.
class BandPool {
 public:
  static BandPool& get() {
    static BandPool* p = new BandPool();  // never destroyed: workers may still sleep at exit
    return *p;
  }

  // Runs job(0..n-1) on the calling thread and up to `extra` workers; false
  // (nothing run) when another render holds the workers.
  bool try_run(unsigned extra, int n, const std::function<void(int)>& job) {
    std::unique_lock<std::mutex> one(run_mu_, std::try_to_lock);
    if (!one) return false;
    {
      std::lock_guard<std::mutex> lk(s_.mu);
      job_ = &job;
      count_ = n;
      next_.store(0);
      s_.start(extra, [this] { worker(); });
    }
    s_.cv.notify_all();
    drain();
    std::unique_lock<std::mutex> lk(s_.mu);
    s_.want = 0;
    done_.wait(lk, [&] { return active_ == 0; });
    job_ = nullptr;
    return true;
  }

 private:
  void drain() {
    for (int i; (i = next_.fetch_add(1)) < count_;) (*job_)(i);
  }
  void worker() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lk(s_.mu);
    for (;;) {
      s_.join_round(lk, seen);
      ++active_;
      lk.unlock();
      drain();
      lk.lock();
      if (--active_ == 0) done_.notify_all();
    }
  }

  Sleepers s_;
  std::mutex run_mu_;
  std::condition_variable done_;
  const std::function<void(int)>* job_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  unsigned active_ = 0;
};

// Keeps a made mask (what was added to it to compare on a hit included) in `caches`.
ShapeMask& keep_in(Caches& caches, ShapeMask&& made) {
  // What the entry holds on to counts against the budget too.
  made.bytes += 64 + (made.path ? made.path->size() * sizeof(geom::PathEl) : 0) +
                (made.stroke ? made.stroke->dashes.size() * sizeof(double) : 0) +
                made.glyphs.size() * sizeof(Glyph);
  const ShapeKey key = made.key;
  auto [at, added] = caches.shapes.try_emplace(key, std::move(made));
  if (added) caches.shape_bytes += at->second.bytes;
  return at->second;
}

// The key a mask of a shape with these bounds is kept under at transform `t`; none
// for a shape too large to keep, or placed too far out.
std::optional<ShapeKey> shape_key(const Rect& bounds, uint64_t hash, FillRule rule, bool sampled,
                                  const Affine& t) {
  const Rect dev = transform_bounds(t, bounds);
  if (!(dev.width() <= kMaxCachedShapeSide && dev.height() <= kMaxCachedShapeSide &&
        dev.width() * dev.height() <= kMaxCachedShapeArea))
    return std::nullopt;
  if (!(std::abs(t.e) < 1e7 && std::abs(t.f) < 1e7)) return std::nullopt;
  const double ix = std::floor(t.e), iy = std::floor(t.f);
  const double fx = t.e - ix,
               fy = t.f - iy;  // exact: the mask sees the coordinates a direct fill sees
  return ShapeKey{hash, t.a, t.b, t.c, t.d, fx, fy, uint8_t(uint8_t(rule) | (sampled ? 0x10 : 0))};
}

// A glyph run's mask made ahead of the painter that draws the run, while it
// draws what comes before. Whoever comes first takes it: a helper thread, or
// the painter. The painter never waits for a helper: when it reaches a run
// whose mask a helper is still making, it makes the batch's last untaken masks
// meanwhile, then the run's own if the helper is still not done (the helper's
// copy is then dropped).
struct MaskJob {
  enum State { kFree, kTaken, kDone };
  GlyphRun run;  // a copy: a helper may still hold the job when the render is over
  Rect bounds;
  ShapeMask key_holder;  // key, and after kDone what was made (mask null: covers no pixel)
  Affine t;              // the scene transform it is drawn at
  size_t command = 0;
  bool made = false;  // set with kDone: the mask could be made
  std::atomic<int> state{kFree};
};

struct MaskBatch {
  std::vector<std::unique_ptr<MaskJob>> jobs;  // in command order
  std::atomic<size_t> next{1};                 // the first is the painter's own
  void (*make)(MaskJob&) = nullptr;

  // Makes the jobs nobody has taken yet, from the first on, until none is left
  // or the batch is closed.
  void drain() {
    for (size_t k; (k = next.fetch_add(1)) < jobs.size();) run(*jobs[k]);
  }
  // Makes job j unless someone took it; false when someone had.
  bool run(MaskJob& j) {
    int expected = MaskJob::kFree;
    if (!j.state.compare_exchange_strong(expected, MaskJob::kTaken)) return false;
    try {
      make(j);
    } catch (const std::bad_alloc&) {
      j.made = false;  // made where it is drawn, or failed there
    }
    j.state.store(MaskJob::kDone, std::memory_order_release);
    return true;
  }
  // The painter is done with it: helpers start no more of its jobs.
  void close() { next.store(SIZE_MAX / 2); }
};

// A few threads that live for the process, sleep between batches and make the
// masks of the latest batch posted.
class MaskHelpers {
 public:
  static MaskHelpers& get() {
    static MaskHelpers* p = new MaskHelpers();  // never destroyed: helpers may still sleep at exit
    return *p;
  }

  void post(std::shared_ptr<MaskBatch> batch, unsigned helpers) {
    {
      std::lock_guard<std::mutex> lk(s_.mu);
      batch_ = std::move(batch);
      helpers = s_.start(helpers, [this] { worker(); });
    }
    for (unsigned k = 0; k < helpers; ++k) s_.cv.notify_one();
  }

 private:
  void worker() {
#ifdef __linux__
    // Never preferred when woken: on a busy machine a helper would otherwise
    // take the core of the painter that woke it.
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
#endif
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lk(s_.mu);
    for (;;) {
      s_.join_round(lk, seen);
      std::shared_ptr<MaskBatch> batch = batch_;
      lk.unlock();
      batch->drain();
      batch.reset();  // the last holder lets the masks nobody took go
      lk.lock();
    }
  }

  Sleepers s_;
  std::shared_ptr<MaskBatch> batch_;
};

}  // namespace

// The control-point bounds of each path fill, path stroke and glyph run, by
// command index, worked out once for all bands of a render.
using CommandBounds = std::pmr::vector<std::optional<Rect>>;
constexpr size_t kKeptBoundsBytes = size_t(4) << 20;

struct Renderer::Impl {
  std::vector<std::unique_ptr<Caches>> slots;  // one per band, made as bands are used
  uint64_t renders = 0;
  unsigned threads = 0;  // 0: as many as the machine has, up to kMaxBands
  size_t mask_budget = kShadowCacheBytes + kShapeCacheBytes;
  // Kept from render to render, so that a small render allocates none of them.
  std::vector<IRect> rects;
  std::vector<std::vector<IRect>> band_rects;
  std::vector<std::optional<std::string>> errors;
  CommandBounds run_bounds{mapped_pages()};  // room kept up to kKeptBoundsBytes
  // Masks of the last scene's runs just out of sight, made by helper threads
  // between renders.
  std::shared_ptr<MaskBatch> ahead;
  // Keys (as ahead_digest) of the last scene's runs out of sight that were found
  // kept, sorted: a run that stays just beyond the view's edge for a few renders
  // is looked for in the caches once, not at each render.
  std::vector<uint64_t> ahead_seen;

  Caches& slot(size_t i) {
    while (slots.size() <= i) slots.push_back(std::make_unique<Caches>());
    return *slots[i];
  }
};

namespace {

// The run's extent in scene space (before the scene transform): its glyph
// outlines' control points, each placed and transformed.
// A path's control-point bounds, kept for small paths: glyphs and box shapes
// come back every render.
// The kept entry of a small path (null for a large one).
Caches::PathInfo* path_info(const std::shared_ptr<const Path>& path, Caches& caches) {
  constexpr size_t kMaxElements = 64;  // larger paths cost their bounds' worth to draw anyway
  if (path->size() > kMaxElements) return nullptr;
  auto it = caches.path_bounds.find(path.get());
  if (it == caches.path_bounds.end()) {
    if (caches.path_bounds.size() >= kMaxKeptBounds) caches.path_bounds.clear();
    it = caches.path_bounds
             .emplace(path.get(), Caches::PathInfo{path, control_bounds(*path), {}, nullptr, 0})
             .first;
  }
  return &it->second;
}

std::optional<Rect> path_bounds(const std::shared_ptr<const Path>& path, Caches* caches) {
  if (Caches::PathInfo* info = caches ? path_info(path, *caches) : nullptr) return info->bounds;
  return control_bounds(*path);
}

std::optional<Rect> glyph_run_bounds(const GlyphRun& run, Caches* caches = nullptr) {
  const Affine g = run.glyph_transform.value_or(Affine{});
  std::optional<Rect> out;
  for (const Glyph& gl : run.glyphs) {
    const std::optional<Rect> b = path_bounds(gl.outline, caches);
    if (!b) continue;
    Rect r = transform_bounds(Affine::translate(gl.x, gl.y) * g, *b);
    out = out ? Rect{std::min(out->x0, r.x0), std::min(out->y0, r.y0), std::max(out->x1, r.x1),
                     std::max(out->y1, r.y1)}
              : r;
  }
  return out;
}

std::optional<Rect> command_bounds(const Command& c, Caches& caches) {
  if (const auto* f = std::get_if<FillPath>(&c)) return path_bounds(f->path, &caches);
  if (const auto* s = std::get_if<StrokePath>(&c)) return path_bounds(s->path, &caches);
  if (const auto* g = std::get_if<DrawGlyphs>(&c)) return glyph_run_bounds(g->run, &caches);
  return std::nullopt;
}

struct Frame {
  cairo_t* cr = nullptr;  // null: nothing inside can show
  SurfaceRef surface;     // set for effect layers
  IRect bounds;
  IRect cull;  // draws that fall wholly outside can show nothing
  bool clip_only = true;
  Layer layer;
  Affine push_transform;
  // Set when the frame's clip is exactly these whole-pixel rectangles
  // (disjoint): masks may then be composited with pixman straight into the
  // pixels of `target` (its top-left pixel at dst_x0, dst_y0 in device space).
  bool rect_clip = false;
  std::vector<IRect> clip_rects;
  cairo_surface_t* target = nullptr;
  pixman_image_t* dst = nullptr;
  int dst_x0 = 0, dst_y0 = 0;
  PixmanImage own_dst;  // for the root and effect layers; clip-only frames share their parent's
};

// The pixels of an A8 or ARGB32 Cairo image surface as a pixman image (sharing them).
PixmanImage pixman_view(cairo_surface_t* s) {
  cairo_surface_flush(s);
  const bool a8 = cairo_image_surface_get_format(s) == CAIRO_FORMAT_A8;
  return PixmanImage(
      pixman_image_create_bits(a8 ? PIXMAN_a8 : PIXMAN_a8r8g8b8, cairo_image_surface_get_width(s),
                               cairo_image_surface_get_height(s),
                               reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s)),
                               cairo_image_surface_get_stride(s)));
}

// A kept mask's pixels as a pixman image, made once and kept with the surface.
pixman_image_t* mask_image(cairo_surface_t* mask) {
  static const cairo_user_data_key_t key{};
  if (auto* p = static_cast<pixman_image_t*>(cairo_surface_get_user_data(mask, &key))) return p;
  PixmanImage made = pixman_view(mask);
  if (!made.p) return nullptr;
  if (cairo_surface_set_user_data(mask, &key, made.p, [](void* p) {
        pixman_image_unref(static_cast<pixman_image_t*>(p));
      }) != CAIRO_STATUS_SUCCESS)
    return nullptr;
  return std::exchange(made.p, nullptr);
}

MaskView view_of(cairo_surface_t* s) {
  if (!s) return {};
  return {s, mask_image(s), cairo_image_surface_get_width(s), cairo_image_surface_get_height(s)};
}

const Paint kBlackPaint = Color{0, 0, 0, 1};

class Painter {
 public:
  Painter(Caches& caches, uint64_t renders, const ImageResolver& images, int width, int height)
      : caches_(caches), renders_(renders), images_(images), target_{0, 0, width, height} {}

  // Renders on one band may also draw from the masks other bands' painters
  // made: no other painter is at work then.
  void share_caches(std::vector<Caches*> others) { others_ = std::move(others); }
  void share_caches_add(Caches* other) { others_.push_back(other); }
  // Lets the painter have glyph-run masks made by up to `n` helper threads.
  void lend_helpers(unsigned n) { helpers_ = n; }

  // For glyph runs whose masks are made ahead of the frame that draws them: the
  // hash, the mask and what a kept one is compared with, as a run drawn here has them.
  static uint64_t ahead_hash(const GlyphRun& run) { return run_mask_hash(run); }
  static void make_ahead(MaskJob& j) { make_job_mask(j); }
  static void keep_ahead(MaskJob& j) { keep_run(j.key_holder, j.run); }

  ~Painter() {
    close_batch();
    while (stack_.size() > 1) pop();
    for (auto& f : stack_)
      if (f.cr && !f.clip_only) cairo_destroy(f.cr);
  }

  std::optional<std::string> run(const Scene& scene, std::span<const IRect> regions, IRect bbox,
                                 cairo_surface_t* base, const CommandBounds* bounds = nullptr) {
    bounds_ = bounds && bounds->size() == scene.commands().size() ? bounds : nullptr;
    Frame root;
    root.cr = cairo_create(base);
    root.clip_only = false;
    root.bounds = bbox;
    root.cull = bbox;
    // A single region that is the whole surface needs no clip: the surface's
    // edges cut every draw the same way, and a clip is costly to set up.
    double sx = 0, sy = 0;
    cairo_surface_get_device_offset(base, &sx, &sy);
    const IRect surface{int(-sx), int(-sy), int(-sx) + cairo_image_surface_get_width(base),
                        int(-sy) + cairo_image_surface_get_height(base)};
    const bool whole = regions.size() == 1 && regions[0].x0 == surface.x0 &&
                       regions[0].y0 == surface.y0 && regions[0].x1 == surface.x1 &&
                       regions[0].y1 == surface.y1;
    if (!whole) {
      for (const IRect& r : regions) cairo_rectangle(root.cr, r.x0, r.y0, r.width(), r.height());
      cairo_set_fill_rule(root.cr, CAIRO_FILL_RULE_WINDING);
      cairo_clip(root.cr);
    }
    if (cairo_image_surface_get_format(base) == CAIRO_FORMAT_ARGB32) {
      double ox = 0, oy = 0;
      cairo_surface_get_device_offset(base, &ox, &oy);
      root.own_dst = pixman_view(base);
      root.dst = root.own_dst.p;
      root.target = base;
      root.dst_x0 = int(-ox);
      root.dst_y0 = int(-oy);
      root.rect_clip = root.dst != nullptr;
      root.clip_rects.assign(regions.begin(), regions.end());
    }
    stack_.push_back(std::move(root));
    const auto& commands = scene.commands();
    commands_ = &commands;
    batch_until_ = 0;
    for (command_ = 0; command_ < commands.size(); ++command_) {
      std::visit([this](const auto& cmd) { exec(cmd); }, commands[command_]);
      if (error_) break;
    }
    while (stack_.size() > 1 && !error_) pop();
    if (!error_) check(stack_.front().cr);
    return error_;
  }

 private:
  // The entry for `key` in this painter's caches, else in another band's. One
  // found in another band's moves into this painter's (only a single-band
  // render looks there, when no other painter is at work), so the next render
  // of it finds it at the first look-up instead of after a miss in each band.
  template <class Map, class Key>
  typename Map::mapped_type* find_cached(Map Caches::*member, const Key& key) {
    Map& own = caches_.*member;
    if (auto it = own.find(key); it != own.end()) return &it->second;
    for (Caches* c : others_) {
      if (c == &caches_) continue;
      Map& m = c->*member;
      auto it = m.find(key);
      if (it == m.end()) continue;
      auto node = m.extract(it);
      typename Map::mapped_type* value =
          &node.mapped();  // stays where it is: the node moves, not the entry
      if constexpr (requires { value->bytes; }) {
        size_t Caches::*counter = std::is_same_v<Map, decltype(Caches::shapes)>
                                      ? &Caches::shape_bytes
                                      : &Caches::shadow_bytes;
        c->*counter -= value->bytes;
        caches_.*counter += value->bytes;
      }
      own.insert(std::move(node));
      // A note taken in the other band's caches may point here: it now lives in
      // this band's, whose trimming runs on another thread while bands draw.
      g_mask_epoch.fetch_add(1, std::memory_order_relaxed);
      return value;
    }
    return nullptr;
  }

  // ---- state ----
  void exec(const SetTransform& c) {
    t_ = c.t;
    t_ok_ = cairo_invertible(c.t);
  }
  void exec(const SetPaintTransform& c) { pt_ = c.t; }
  void exec(const SetPaint& c) { paint_ = &c.paint; }
  void exec(const SetFillRule& c) { rule_ = c.rule; }
  void exec(const SetAntialias& c) { antialias_ = c.on; }
  void exec(const SetSampledCoverage& c) { sampled_ = c.on; }

  cairo_t* draw_cr() {
    cairo_t* cr = stack_.back().cr;
    return t_ok_ ? cr : nullptr;
  }

  // Whether a drawing with these bounds (in the scene transform's space,
  // ink included) can touch a pixel the current layer keeps. Draws are
  // bounded (source-over), so skipping one that cannot changes no pixel;
  // bands and damage regions skip most of the scene this way.
  bool visible(const Rect& bounds) const { return visible_at(bounds, t_); }
  bool visible_at(const Rect& bounds, const Affine& t) const {
    return !intersect(expand(round_out(transform_bounds(t, bounds)), 2), stack_.back().cull)
                .empty();
  }

  void check(cairo_t* cr) {
    if (cr && cairo_status(cr) != CAIRO_STATUS_SUCCESS && !error_)
      error_ = std::string("the rasteriser failed: ") + cairo_status_to_string(cairo_status(cr));
  }

  IRect clip_extents(cairo_t* cr) {
    cairo_save(cr);
    cairo_identity_matrix(cr);
    double x0, y0, x1, y1;
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    cairo_restore(cr);
    return {floor_i(x0), floor_i(y0), ceil_i(x1), ceil_i(y1)};
  }

  static cairo_fill_rule_t fill_rule(FillRule r) {
    return r == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
  }

  // ---- paints ----
  // Sets the current paint as the source, locked to the scene transform.
  // `bounds` is the drawing's extent in the scene transform's space.
  bool set_source(cairo_t* cr, const Rect& bounds) {
    set_matrix(cr, t_);
    if (const Color* c = std::get_if<Color>(paint_)) {
      cairo_set_source_rgba(cr, clamp01(c->r), clamp01(c->g), clamp01(c->b), clamp01(c->a));
      return true;
    }
    if (!cairo_invertible(pt_)) return false;
    Affine inv = *pt_.inverse();
    cairo_matrix_t pm = to_cairo(inv);
    if (const Gradient* g = std::get_if<Gradient>(paint_)) {
      cairo_pattern_t* pat = nullptr;
      if (auto* l = std::get_if<LinearGradient>(&g->kind)) {
        const double dx = double(l->end.x) - l->start.x, dy = double(l->end.y) - l->start.y;
        // Opaque stops round the same either way; pixman's walker is faster.
        const bool translucent =
            std::any_of(g->stops.begin(), g->stops.end(),
                        [](const ColorStop& s) { return clamp01(s.color.a) < 1; });
        if (translucent && dx * dx + dy * dy > 1e-12)
          return set_linear_source(cr, *l, *g, bounds, inv);
        pat = cairo_pattern_create_linear(l->start.x, l->start.y, l->end.x, l->end.y);
      } else if (auto* r = std::get_if<RadialGradient>(&g->kind)) {
        pat = cairo_pattern_create_radial(r->start_center.x, r->start_center.y,
                                          std::max(0.0f, r->start_radius), r->end_center.x,
                                          r->end_center.y, std::max(0.0f, r->end_radius));
      } else {
        return set_sweep_source(cr, std::get<SweepGradient>(g->kind), *g, bounds, inv);
      }
      for (const ColorStop& s : sorted_stops(g->stops))
        cairo_pattern_add_color_stop_rgba(pat, s.offset, clamp01(s.color.r), clamp01(s.color.g),
                                          clamp01(s.color.b), clamp01(s.color.a));
      cairo_pattern_set_extend(pat, to_cairo(g->extend));
      cairo_pattern_set_matrix(pat, &pm);
      cairo_set_source(cr, pat);
      cairo_pattern_destroy(pat);
      return true;
    }
    if (const TileBrush* tb = std::get_if<TileBrush>(paint_))
      return set_tile_source(cr, *tb, pm, bounds);
    const ImageBrush& ib = std::get<ImageBrush>(*paint_);
    SurfaceRef sub;
    cairo_surface_t* img = image_surface(ib.texture_id);
    if (!img) return false;
    int iw = cairo_image_surface_get_width(img), ih = cairo_image_surface_get_height(img);
    if (ib.source) {
      IRect s{
          int(std::min<uint32_t>(ib.source->x0, iw)), int(std::min<uint32_t>(ib.source->y0, ih)),
          int(std::min<uint32_t>(ib.source->x1, iw)), int(std::min<uint32_t>(ib.source->y1, ih))};
      if (s.empty()) return false;
      if (s.x0 != 0 || s.y0 != 0 || s.x1 != iw || s.y1 != ih) {
        sub = SurfaceRef(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width(), s.height()));
        cairo_surface_flush(img);
        const int ss = cairo_image_surface_get_stride(img),
                  ds = cairo_image_surface_get_stride(sub.s);
        const uint8_t* src = cairo_image_surface_get_data(img);
        uint8_t* dst = cairo_image_surface_get_data(sub.s);
        if (!dst) return false;
        for (int y = 0; y < s.height(); ++y)
          std::memcpy(dst + size_t(ds) * y, src + size_t(ss) * (s.y0 + y) + size_t(s.x0) * 4,
                      size_t(s.width()) * 4);
        cairo_surface_mark_dirty(sub.s);
        img = sub.s;
      }
    }
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(img);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pat, CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_matrix(pat, &pm);
    cairo_set_source(cr, pat);
    cairo_pattern_destroy(pat);
    return true;
  }

  // The tile scene rendered into an image of its own size, repeated.
  bool set_tile_source(cairo_t* cr, const TileBrush& tb, const cairo_matrix_t& pm,
                       const Rect& bounds) {
    if (!tb.tile || tile_depth_ >= TileBrush::kMaxTileDepth) return false;
    const int w = int(tb.tile->width()), h = int(tb.tile->height());
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767) return false;
    SurfaceRef surf(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surf.s) != CAIRO_STATUS_SUCCESS) return false;
    {
      Painter inner(caches_, renders_, images_, w, h);
      inner.share_caches(others_);
      inner.tile_depth_ = tile_depth_ + 1;
      const IRect whole{0, 0, w, h};
      if (auto err = inner.run(*tb.tile, std::span(&whole, 1), whole, surf.s)) {
        if (!error_) error_ = *err;
        return false;
      }
    }
    cairo_surface_flush(surf.s);
    // A tile drawn at the target's resolution, and not turned, maps one texel to one pixel:
    // it is placed at whole pixels rather than resampled, so its edges stay as sharp as it
    // was drawn. Any other tile is resampled.
    // `pm` maps the scene transform's space to the tile; the source lives under t_.
    cairo_matrix_t full, to_user = to_cairo(t_);
    cairo_matrix_invert(&to_user);
    cairo_matrix_multiply(&full, &to_user, &pm);  // device -> drawing -> tile
    auto near = [](double v, double w) { return std::abs(v - w) < 1e-6; };
    const bool aligned =
        near(full.xx, 1) && near(full.yy, 1) && near(full.xy, 0) && near(full.yx, 0);
    if (!aligned) return set_resampled_tile_source(cr, surf.s, full, bounds);
    cairo_pattern_t* pat = cairo_pattern_create_for_surface(surf.s);
    cairo_pattern_set_extend(pat, CAIRO_EXTEND_REPEAT);
    // The tile's origin moves to the nearest pixel edge (halves go to the lower one);
    // texel centres then fall on pixel centres.
    full.x0 = -std::ceil(-full.x0 - 0.5 - 1e-6);
    full.y0 = -std::ceil(-full.y0 - 0.5 - 1e-6);
    cairo_matrix_t m;
    const cairo_matrix_t dev = to_cairo(t_);
    cairo_matrix_multiply(&m, &dev, &full);  // drawing -> device -> tile
    cairo_pattern_set_filter(pat, CAIRO_FILTER_NEAREST);
    cairo_pattern_set_matrix(pat, &m);
    cairo_set_source(cr, pat);
    cairo_pattern_destroy(pat);
    return true;
  }

  // A turned, skewed or scaled tile, resampled at each device pixel centre with the
  // Mitchell-Netravali cubic (B = C = 1/3) over the repeated tile: smooth edges without
  // the ringing of an interpolating cubic. `to_tile` maps device pixels to tile texels.
  bool set_resampled_tile_source(cairo_t* cr, cairo_surface_t* tile, const cairo_matrix_t& to_tile,
                                 const Rect& bounds) {
    IRect area = intersect(round_out(transform_bounds(t_, bounds)), clip_extents(cr));
    area = intersect(area, expand(target_, 1));
    if (area.empty()) return false;
    SurfaceRef surf(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.width(), area.height()));
    uint8_t* data = cairo_image_surface_get_data(surf.s);
    if (!data) return false;
    const int stride = cairo_image_surface_get_stride(surf.s);
    const int tw = cairo_image_surface_get_width(tile), th = cairo_image_surface_get_height(tile);
    const int ts = cairo_image_surface_get_stride(tile);
    const uint8_t* texels = cairo_image_surface_get_data(tile);
    if (!texels) return false;
    // The four tap weights (at -1, 0, 1, 2 from the texel left of the sample) for sample
    // positions in steps of 1/1024 texel.
    constexpr int kSteps = 1024;
    static const std::vector<std::array<float, 4>> table = [] {
      auto k = [](double t) {
        t = std::abs(t);
        if (t < 1) return (7 * t * t * t - 12 * t * t + 16.0 / 3) / 6;
        if (t < 2) return (-7.0 / 3 * t * t * t + 12 * t * t - 20 * t + 32.0 / 3) / 6;
        return 0.0;
      };
      std::vector<std::array<float, 4>> w(kSteps + 1);
      for (int s = 0; s <= kSteps; ++s)
        for (int i = 0; i < 4; ++i)
          w[size_t(s)][size_t(i)] = float(k(double(s) / kSteps - (i - 1)));
      return w;
    }();
    // A small tile's channels as floats, so the taps are plain loads; a large one is read
    // as it is.
    std::vector<float> tex;
    if (size_t(tw) * size_t(th) <= (size_t(1) << 18)) {
      tex.resize(size_t(tw) * size_t(th) * 4);
      for (int y = 0; y < th; ++y) {
        const uint32_t* trow = reinterpret_cast<const uint32_t*>(texels + size_t(ts) * size_t(y));
        for (int x = 0; x < tw; ++x)
          for (int c = 0; c < 4; ++c)
            tex[(size_t(y) * size_t(tw) + size_t(x)) * 4 + size_t(c)] =
                float((trow[x] >> (8 * c)) & 0xff);
      }
    }
    auto wrap = [](double v, int n) {  // v whole; into 0..n-1
      const int r = int(v - n * std::floor(v / n));
      return r < 0 ? 0 : r >= n ? n - 1 : r;
    };
    for (int y = 0; y < area.height(); ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(stride) * y);
      for (int x = 0; x < area.width(); ++x) {
        double u = area.x0 + x + 0.5, v = area.y0 + y + 0.5;
        cairo_matrix_transform_point(&to_tile, &u, &v);
        if (!(std::abs(u) < 1e15) || !(std::abs(v) < 1e15)) {
          row[x] = 0;
          continue;
        }
        u -= 0.5;
        v -= 0.5;
        const double fu = std::floor(u), fv = std::floor(v);
        const auto& wu = table[size_t((u - fu) * kSteps + 0.5)];
        const auto& wv = table[size_t((v - fv) * kSteps + 0.5)];
        int cols[4], rows[4];
        const int cu = wrap(fu - 1, tw), cv = wrap(fv - 1, th);
        for (int i = 0; i < 4; ++i) {
          cols[i] = cu + i < tw ? cu + i : (cu + i) % tw;
          rows[i] = cv + i < th ? cv + i : (cv + i) % th;
        }
        float acc[4] = {0, 0, 0, 0};
        for (int j = 0; j < 4; ++j) {
          float line[4] = {0, 0, 0, 0};
          if (!tex.empty()) {
            const float* trow = &tex[size_t(rows[j]) * size_t(tw) * 4];
            for (int i = 0; i < 4; ++i) {
              const float* p = trow + size_t(cols[i]) * 4;
              for (int c = 0; c < 4; ++c) line[c] += wu[size_t(i)] * p[c];
            }
          } else {
            const uint32_t* trow =
                reinterpret_cast<const uint32_t*>(texels + size_t(ts) * size_t(rows[j]));
            for (int i = 0; i < 4; ++i)
              for (int c = 0; c < 4; ++c)
                line[c] += wu[size_t(i)] * float((trow[cols[i]] >> (8 * c)) & 0xff);
          }
          for (int c = 0; c < 4; ++c) acc[c] += wv[size_t(j)] * line[c];
        }
        // Premultiplied: alpha into 0..255, each colour into 0..alpha.
        const float a = std::floor(std::clamp(acc[3], 0.0f, 255.0f) + 0.5f);
        uint32_t out = uint32_t(a) << 24;
        for (int c = 0; c < 3; ++c)
          out |= uint32_t(std::floor(std::clamp(acc[c], 0.0f, a) + 0.5f)) << (8 * c);
        row[x] = out;
      }
    }
    cairo_surface_mark_dirty(surf.s);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, surf.s, area.x0, area.y0);
    set_matrix(cr, t_);
    return true;
  }

  // Translucent linear gradients are evaluated at each device pixel centre
  // (no lookup table) and rounded as gradient_color does.
  bool set_linear_source(cairo_t* cr, const LinearGradient& lg, const Gradient& g,
                         const Rect& bounds, const Affine& inv_pt) {
    IRect area = intersect(round_out(transform_bounds(t_, bounds)), clip_extents(cr));
    area = intersect(area, expand(target_, 1));
    if (area.empty()) return false;
    SurfaceRef surf(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.width(), area.height()));
    uint8_t* data = cairo_image_surface_get_data(surf.s);
    if (!data) return false;
    const std::optional<Affine> t_inv = t_.inverse();
    if (!t_inv) return false;
    linear_pixels(data, cairo_image_surface_get_stride(surf.s), area, lg, g, inv_pt * *t_inv);
    cairo_surface_mark_dirty(surf.s);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, surf.s, area.x0, area.y0);
    set_matrix(cr, t_);
    return true;
  }

  // The gradient at each device pixel centre of `area` into ARGB32 rows.
  // `to_paint` maps device space to paint space.
  static void linear_pixels(uint8_t* data, int stride, const IRect& area, const LinearGradient& lg,
                            const Gradient& g, const Affine& to_paint) {
    StopWalker walk(g.stops);
    const double dx = double(lg.end.x) - lg.start.x, dy = double(lg.end.y) - lg.start.y;
    const double len2 = dx * dx + dy * dy;
    // t is affine in device x along a row.
    const Point step = to_paint.apply_vector({1, 0});
    const double dt = (step.x * dx + step.y * dy) / len2;
    auto at = [&](double t) {
      if (!(t >= 0 && t <= 1))
        t = std::isfinite(t) ? std::clamp(apply_extend(t, g.extend), 0.0, 1.0) : 0.0;
      return walk.at(float(t));
    };
    // And in device y down a column: a gradient along the rows repeats its first row.
    const Point down = to_paint.apply_vector({0, 1});
    const bool same_rows = down.x * dx + down.y * dy == 0;
    for (int y = 0; y < area.height(); ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(stride) * y);
      if (same_rows && y > 0) {
        std::memcpy(row, data, size_t(area.width()) * 4);
        continue;
      }
      const Point p = to_paint.apply({area.x0 + 0.5, area.y0 + y + 0.5});
      const double t0 = ((p.x - lg.start.x) * dx + (p.y - lg.start.y) * dy) / len2;
      if (dt == 0) {  // a gradient across the rows: one colour per row
        std::fill(row, row + area.width(), at(t0));
        continue;
      }
      for (int x = 0; x < area.width(); ++x) row[x] = at(t0 + dt * x);
    }
  }

  bool set_sweep_source(cairo_t* cr, const SweepGradient& sw, const Gradient& g, const Rect& bounds,
                        const Affine& inv_pt) {
    double span = double(sw.end_angle) - double(sw.start_angle);
    if (!(std::abs(span) > 1e-9)) return false;
    IRect area = intersect(round_out(transform_bounds(t_, bounds)), clip_extents(cr));
    area = intersect(area, expand(target_, 1));
    if (area.empty()) return false;
    SurfaceRef surf(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.width(), area.height()));
    uint8_t* data = cairo_image_surface_get_data(surf.s);
    if (!data) return false;
    const int stride = cairo_image_surface_get_stride(surf.s);
    auto lut = gradient_lut(sorted_stops(g.stops));
    Affine to_paint = inv_pt * *t_.inverse();  // device -> scene -> paint space
    constexpr double kTwoPi = 6.283185307179586;
    for (int y = 0; y < area.height(); ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(stride) * y);
      for (int x = 0; x < area.width(); ++x) {
        Point p = to_paint.apply({area.x0 + x + 0.5, area.y0 + y + 0.5});
        double ang = std::atan2(p.y - sw.center.y, p.x - sw.center.x);
        if (ang < 0) ang += kTwoPi;
        double t = apply_extend((ang - sw.start_angle) / span, g.extend);
        row[x] = lut[size_t(std::lround(std::clamp(t, 0.0, 1.0) * 255.0))];
      }
    }
    cairo_surface_mark_dirty(surf.s);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, surf.s, area.x0, area.y0);
    set_matrix(cr, t_);
    return true;
  }

  // The image as a Cairo surface (cached while its revision holds), or null.
  cairo_surface_t* image_surface(uint64_t id) {
    if (!images_) return nullptr;
    std::optional<ImageView> v = images_(id);
    if (!v || !v->rgba || v->width == 0 || v->height == 0 || v->width > 32768 ||
        v->height > 32768 || v->stride < size_t(v->width) * 4)
      return nullptr;
    auto it = caches_.images.find(id);
    if (it != caches_.images.end() && v->revision != 0 && it->second.revision == v->revision &&
        it->second.ptr == v->rgba && it->second.width == v->width &&
        it->second.height == v->height) {
      it->second.used = true;
      return it->second.surface.s;
    }
    SurfaceRef s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(v->width), int(v->height)));
    uint8_t* data = cairo_image_surface_get_data(s.s);
    if (!data) return nullptr;
    detail::rgba_to_cairo(v->rgba, v->stride, data, size_t(cairo_image_surface_get_stride(s.s)),
                          v->width, v->height);
    cairo_surface_mark_dirty(s.s);
    CachedImage& e = caches_.images[id];
    e.revision = v->revision;
    e.ptr = v->rgba;
    e.width = v->width;
    e.height = v->height;
    e.surface = std::move(s);
    e.used = true;
    return e.surface.s;
  }

  // ---- drawing ----
  void exec(const FillPath& c) {
    cairo_t* cr = draw_cr();
    if (!cr) return;
    Caches::PathInfo* info = bounds_ ? nullptr : path_info(c.path, caches_);
    const Rect bounds = (info ? info->bounds : shape_bounds(c.path)).value_or(Rect{});
    if (!visible(bounds)) return;
    // A rectangle on whole pixels covers the same on the grid as exactly.
    if (sampled() && !device_rect(*c.path)) {
      if (sampled_from_mask(cr, c.path, nullptr, 1, bounds)) return;
      return sampled_fill(cr, *c.path, rule_, bounds);
    }
    if (fill_from_mask(cr, c.path, bounds, info)) return;
    cairo_new_path(cr);
    set_matrix(cr, t_);
    append_path(cr, *c.path);
    fill_current(cr, bounds);
  }

  // Coverage by Cairo's fill of what `append` adds to a path (mapped by the local transform).
  template <class Append>
  static auto cairo_maker(const Append& append) {
    return [&append](cairo_surface_t* s, const IRect& area, const Affine& local, FillRule rule) {
      cairo_surface_set_device_offset(s, -area.x0, -area.y0);
      cairo_t* m = cairo_create(s);
      append(m, local);
      cairo_set_fill_rule(m, fill_rule(rule));
      cairo_fill(m);
      const bool ok = cairo_status(m) == CAIRO_STATUS_SUCCESS;
      cairo_destroy(m);
      cairo_surface_flush(s);
      cairo_surface_set_device_offset(s, 0, 0);
      return ok;
    };
  }

  bool sampled() const { return sampled_ && antialias_; }

  // A fill whose coverage is counted on the 4 x 4 sample grid, made for the
  // pixels the current layer can show and composited through it.
  // `strength` scales the coverage (a hairline's width).
  void sampled_fill(cairo_t* cr, const Path& path, FillRule rule, const Rect& bounds,
                    double strength = 1) {
    lines_.clear();
    flatten_for_coverage(path, t_, lines_);
    if (lines_.empty()) return;
    double x0 = lines_[0].x0, y0 = lines_[0].y0, x1 = x0, y1 = y0;
    for (const CoverageLine& l : lines_) {
      x0 = std::min({x0, l.x0, l.x1}), x1 = std::max({x1, l.x0, l.x1});
      y0 = std::min({y0, l.y0, l.y1}), y1 = std::max({y1, l.y0, l.y1});
    }
    const IRect area = intersect(expand(round_out(Rect{x0, y0, x1, y1}), 1), stack_.back().cull);
    if (area.empty()) return;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, area.width());
    if (stride <= 0) return;
    mask_px_.resize(size_t(stride) * size_t(area.height()));
    uint8_t* data = mask_px_.data();
    const bool any = sample_coverage(lines_, rule, area.x0, area.y0, area.width(), area.height(),
                                     data, size_t(stride));
    if (!any) return;
    SurfaceRef mask(cairo_image_surface_create_for_data(data, CAIRO_FORMAT_A8, area.width(),
                                                        area.height(), stride));
    if (cairo_surface_status(mask.s) != CAIRO_STATUS_SUCCESS) {
      if (!error_) error_ = "the rasteriser failed: no memory for a coverage mask";
      return;
    }
    scale_coverage(data, stride, area, strength);
    cairo_surface_mark_dirty(mask.s);
    composite_mask(cr, {mask.s, nullptr, area.width(), area.height()}, area, bounds);
  }

  // A stroke drawn as the fill of its outline, on the sample grid. A stroke
  // thinner than a pixel is drawn one pixel wide with its coverage scaled by
  // its width (a hairline), so it keeps its weight wherever it falls on the grid.
  void sampled_stroke(cairo_t* cr, const std::shared_ptr<const Path>& path, const StrokeStyle& s,
                      double width, Rect bounds) {
    const double scale = std::sqrt(std::abs(t_.a * t_.d - t_.b * t_.c));
    const bool usable = scale > 0 && std::isfinite(scale);
    const double device_width = usable ? width * scale : width;
    const bool hairline = usable && device_width < 1;
    StrokeStyle st = s;
    st.width = hairline ? 1 / scale : width;
    if (hairline) bounds = grow(bounds, st.width * std::max(1.0, std::min(s.miter_limit, 1e3)));
    const double strength = hairline ? device_width : 1;
    if (sampled_from_mask(cr, path, &st, strength, bounds)) return;
    sampled_fill(cr, stroke_outline(*path, st), FillRule::NonZero, bounds, strength);
  }

  // The outline of a stroke, its curves as fine as the fill's flattening in device pixels.
  Path stroke_outline(const Path& path, const StrokeStyle& s) const {
    geom::StrokeStyle gs;
    gs.width = s.width;
    gs.join = s.join == Join::Round   ? geom::Join::Round
              : s.join == Join::Bevel ? geom::Join::Bevel
                                      : geom::Join::Miter;
    gs.miter_limit = s.miter_limit;
    auto cap = [](Cap c) {
      return c == Cap::Round    ? geom::Cap::Round
             : c == Cap::Square ? geom::Cap::Square
                                : geom::Cap::Butt;
    };
    gs.start_cap = cap(s.start_cap);
    gs.end_cap = cap(s.end_cap);
    gs.dash_pattern = s.dashes;
    gs.dash_offset = s.dash_offset;
    const double scale = std::sqrt(std::abs(t_.a * t_.d - t_.b * t_.c));
    const double tolerance = scale > 0 && std::isfinite(scale)
                                 ? std::max(kSampledFlatness / scale, 1e-6)
                                 : kSampledFlatness;
    return geom::stroke(path, gs, tolerance);
  }

  static bool same_style(const StrokeStyle& a, const StrokeStyle& b) {
    return a.width == b.width && a.join == b.join && a.miter_limit == b.miter_limit &&
           a.start_cap == b.start_cap && a.end_cap == b.end_cap && a.dashes == b.dashes &&
           a.dash_offset == b.dash_offset;
  }

  static uint64_t style_hash(const StrokeStyle& s) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (double v : {s.width, s.miter_limit, s.dash_offset}) h = mix_double(h, v);
    for (double d : s.dashes) h = mix_double(h, d);
    return mix_word(h, uint64_t(s.join) << 16 | uint64_t(s.start_cap) << 8 | uint64_t(s.end_cap));
  }

  // A sampled fill of the path (or, with a style, of its stroke) through a kept mask, as
  // fill_from_mask does for exact coverage. False: draw it directly.
  bool sampled_from_mask(cairo_t* cr, const std::shared_ptr<const Path>& path,
                         const StrokeStyle* style, double strength, const Rect& bounds) {
    if (!path) return false;
    const FillRule rule = style ? FillRule::NonZero : rule_;
    const uint64_t hash = path_hash(*path) ^ (style ? style_hash(*style) : 0);
    return masked_fill(
        bounds, hash, rule,
        [&](const ShapeMask& m) {
          if (m.stroke.has_value() != (style != nullptr) ||
              (style && !same_style(*m.stroke, *style)))
            return false;
          return m.path == path || (m.path && same_path(*m.path, *path));
        },
        [&](cairo_surface_t* surface, const IRect& area, const Affine& local, FillRule r) {
          lines_.clear();
          if (style) {
            flatten_for_coverage(stroke_outline(*path, *style), local, lines_);
          } else {
            flatten_for_coverage(*path, local, lines_);
          }
          cairo_surface_flush(surface);
          uint8_t* data = cairo_image_surface_get_data(surface);
          const int stride = cairo_image_surface_get_stride(surface);
          sample_coverage(lines_, r, area.x0, area.y0, area.width(), area.height(), data,
                          size_t(stride));
          scale_coverage(data, stride, area, strength);
          cairo_surface_mark_dirty(surface);
          return true;
        },
        [&](ShapeMask& m) {
          m.path = path;
          if (style) m.stroke = *style;
        },
        cr, true);
  }

  static void scale_coverage(uint8_t* data, int stride, const IRect& area, double strength) {
    if (!(strength < 1)) return;
    const uint32_t k = uint32_t(std::lround(std::max(strength, 0.0) * 65536));  // 16.16
    for (int y = 0; y < area.height(); ++y) {
      uint8_t* row = data + size_t(y) * size_t(stride);
      for (int x = 0; x < area.width(); ++x) row[x] = uint8_t((row[x] * k + 32768) >> 16);
    }
  }

  // Small anti-aliased fills and glyph runs are drawn through their coverage
  // mask, made once per shape, linear transform and sub-pixel offset, and
  // composited at the shape's whole-pixel position: a thousand equal cards
  // cost one scan conversion, an unchanged label none. The mask holds the
  // coverage Cairo's fill computes at the same offset, so the pixels match a
  // direct fill. False: draw it directly.
  // `info`, when set, is the path's kept entry: its hash and the mask it was
  // last drawn through spare the look-up.
  bool fill_from_mask(cairo_t* cr, const std::shared_ptr<const Path>& path, const Rect& bounds,
                      Caches::PathInfo* info = nullptr) {
    if (!path) return false;
    if (info && !info->hash) info->hash = path_hash(*path);
    return masked_fill(
        bounds, info ? *info->hash : path_hash(*path), rule_,
        [&](const ShapeMask& m) {
          return !m.stroke && (m.path == path || (m.path && same_path(*m.path, *path)));
        },
        cairo_maker([&](cairo_t* m, const Affine& local) {
          set_matrix(m, local);
          append_path(m, *path);
        }),
        [&](ShapeMask& m) { m.path = path; }, cr, false, info);
  }

  // What a glyph run's mask is kept under: its outlines and their positions.
  static uint64_t run_mask_hash(const GlyphRun& run) { return run_hash(run) ^ 0x5bd1e995ull; }

  // Appends a glyph run's outlines, each mapped by `local` after its own
  // position, leaving out those a direct draw at `t` would skip.
  struct RunOutlines {
    const GlyphRun& run;
    Affine t;
    void operator()(cairo_t* m, const Affine& local) const {
      const Affine g = run.glyph_transform.value_or(Affine{});
      for (const Glyph& gl : run.glyphs) {
        const Affine gm = local * Affine::translate(gl.x, gl.y) * g;
        if (!cairo_invertible(t * Affine::translate(gl.x, gl.y) * g))
          continue;  // as a direct draw skips it
        set_matrix(m, gm);
        append_path(m, *gl.outline);
      }
    }
  };
  static void keep_run(ShapeMask& m, const GlyphRun& run) {
    m.glyphs.assign(run.glyphs.begin(), run.glyphs.end());
    m.glyph_transform = run.glyph_transform;
  }

  bool run_from_mask(cairo_t* cr, const GlyphRun& run, const Rect& bounds, uint64_t hash) {
    const RunOutlines outlines{run, t_};
    return masked_fill(
        bounds, hash, FillRule::NonZero, [&](const ShapeMask& m) { return same_run(m, run); },
        cairo_maker(outlines), [&](ShapeMask& m) { keep_run(m, run); }, cr);
  }

  // Before a run whose mask is not kept, the runs that follow under the same
  // clip (the rest of a newly shown line, the lines after it) whose masks are
  // not kept either are handed to helper threads, which make their masks while
  // this painter draws up to them. Each is the mask the run would make for
  // itself where it is drawn, so the pixels are the same.
  void plan_run_masks(const std::optional<ShapeKey>& first) {
    if (!first || find_cached(&Caches::shapes, *first)) return;
    auto batch = std::make_shared<MaskBatch>();
    batch->make = &make_job_mask;
    batch_until_ = look_ahead(*first, batch->jobs);
    if (batch->jobs.size() < 2) return;  // made where it is drawn
    batch->jobs[0]->state.store(MaskJob::kTaken, std::memory_order_relaxed);  // this one is ours
    close_batch();
    batch_ = batch;
    batch_next_ = 1;
    MaskHelpers::get().post(
        std::move(batch),
        unsigned(std::min<size_t>({helpers_, kMaxMaskHelpers, batch_->jobs.size() - 1})));
  }

  static void make_job_mask(MaskJob& j) {
    std::optional<ShapeMask> m = make_mask(j.bounds, j.key_holder.key, FillRule::NonZero, j.t,
                                           cairo_maker(RunOutlines{j.run, j.t}));
    j.made = m.has_value();
    if (m) j.key_holder = std::move(*m);
  }

  // Keeps the mask made for the current command's run. A job nobody has taken
  // yet is taken back (the run makes its mask where it is drawn); while a helper
  // is still at it, this thread makes the batch's last free ones instead of
  // waiting, and makes the run's mask itself when none is left.
  void adopt_run_mask() {
    MaskBatch& b = *batch_;
    while (batch_next_ < b.jobs.size() && b.jobs[batch_next_]->command < command_) ++batch_next_;
    if (batch_next_ >= b.jobs.size()) return close_batch();
    MaskJob& j = *b.jobs[batch_next_];
    if (j.command != command_) return;
    int expected = MaskJob::kFree;
    if (j.state.compare_exchange_strong(expected, MaskJob::kTaken)) return;
    for (size_t k = b.jobs.size() - 1; k > batch_next_ && !done(j); --k) b.run(*b.jobs[k]);
    if (!done(j) || !j.made) return;
    keep_run(j.key_holder, j.run);
    keep_mask(std::move(j.key_holder));
    j.made = false;
  }
  static bool done(const MaskJob& j) {
    return j.state.load(std::memory_order_acquire) == MaskJob::kDone;
  }

  void close_batch() {
    if (batch_) batch_->close();
    batch_.reset();
  }

  // Collects the runs from the current command on whose masks are not kept, up
  // to a change of clip, layer or coverage mode; returns the index of the first
  // command not looked at.
  size_t look_ahead(const ShapeKey& first, std::vector<std::unique_ptr<MaskJob>>& jobs) {
    const auto& commands = *commands_;
    Affine t = t_;
    bool t_ok = t_ok_;
    size_t i = command_;
    for (; i < commands.size() && jobs.size() < kMaxRunsAhead; ++i) {
      const Command& c = commands[i];
      if (const auto* st = std::get_if<SetTransform>(&c)) {
        t = st->t;
        t_ok = cairo_invertible(t);
        continue;
      }
      if (std::holds_alternative<PushLayer>(c) || std::holds_alternative<PopLayer>(c) ||
          std::holds_alternative<PushClipRect>(c) || std::holds_alternative<SetAntialias>(c) ||
          std::holds_alternative<SetSampledCoverage>(c))
        break;
      const DrawGlyphs* d = std::get_if<DrawGlyphs>(&c);
      if (!d || d->run.use_cache || !t_ok) continue;
      const std::optional<Rect> b = bounds_ ? (*bounds_)[i] : glyph_run_bounds(d->run, &caches_);
      if (!b || !visible_at(*b, t)) continue;
      const std::optional<ShapeKey> key =
          i == command_ ? first : mask_key(*b, run_mask_hash(d->run), FillRule::NonZero, false, t);
      if (!key || find_cached(&Caches::shapes, *key) ||
          std::any_of(jobs.begin(), jobs.end(),
                      [&](const auto& j) { return j->key_holder.key == *key; }))
        continue;
      auto& j = *jobs.emplace_back(std::make_unique<MaskJob>());
      j.run.glyphs.assign(d->run.glyphs.begin(), d->run.glyphs.end());
      j.run.glyph_transform = d->run.glyph_transform;
      j.bounds = *b;
      j.key_holder.key = *key;
      j.t = t;
      j.command = i;
    }
    return i;
  }

  // A glyph run under a clip that is not whole pixels (a text clipped at a
  // fractional line bottom, a rounded view), drawn through its coverage within
  // the layers' clips, made over the run's own pixels. Cairo would intersect the
  // fill with the clip and the region being drawn together, and where that
  // region's edges cut the glyphs its scan conversion of the rows they cross
  // differs: a narrow partial frame would come out a level off a full render.
  // The mask does not depend on the region, which then only cuts whole pixels.
  // False: too large for a mask, draw it directly.
  bool run_through_clip_mask(cairo_t* cr, const GlyphRun& run, const Rect& bounds) {
    if (!antialias_ || stack_.back().rect_clip) return false;
    size_t owner = stack_.size() - 1;  // the frame whose surface `cr` draws on
    while (owner > 0 && stack_[owner].clip_only) --owner;
    IRect area = intersect(expand(round_out(transform_bounds(t_, bounds)), 1), target_);
    for (size_t i = owner + 1; i < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      if (!f.layer.clip) continue;
      const std::optional<Rect> cb = control_bounds(*f.layer.clip);
      if (!cb) return true;  // an empty clip shows nothing
      area = intersect(area, expand(round_out(transform_bounds(f.push_transform, *cb)), 1));
    }
    if (area.empty()) return true;
    if (double(area.width()) * area.height() > kMaxCachedShapeArea) return false;
    SurfaceRef mask(cairo_image_surface_create(CAIRO_FORMAT_A8, area.width(), area.height()));
    if (cairo_surface_status(mask.s) != CAIRO_STATUS_SUCCESS) return false;
    cairo_surface_set_device_offset(mask.s, -area.x0, -area.y0);
    cairo_t* m = cairo_create(mask.s);
    for (size_t i = owner + 1; i < stack_.size(); ++i) {
      const Layer& l = stack_[i].layer;
      if (!l.clip) continue;
      set_matrix(m, stack_[i].push_transform);
      append_path(m, *l.clip);
      cairo_set_fill_rule(m, fill_rule(l.clip_rule));
      cairo_clip(m);
    }
    const Affine g = run.glyph_transform.value_or(Affine{});
    for (const Glyph& gl : run.glyphs) {
      const Affine gm = t_ * Affine::translate(gl.x, gl.y) * g;
      if (!cairo_invertible(gm)) continue;  // as a direct draw skips it
      set_matrix(m, gm);
      append_path(m, *gl.outline);
    }
    cairo_set_fill_rule(m, CAIRO_FILL_RULE_WINDING);
    cairo_fill(m);
    check(m);
    cairo_destroy(m);
    cairo_surface_flush(mask.s);
    cairo_surface_set_device_offset(mask.s, 0, 0);
    // Through the region alone: the layers' clips are in the mask already.
    cairo_save(cr);
    cairo_reset_clip(cr);
    cairo_identity_matrix(cr);
    if (owner == 0) {
      for (const IRect& r : stack_[0].clip_rects)
        cairo_rectangle(cr, r.x0, r.y0, r.width(), r.height());
      cairo_clip(cr);
    }
    if (set_masked_source(cr, bounds, area)) {
      cairo_identity_matrix(cr);
      cairo_mask_surface(cr, mask.s, area.x0, area.y0);
    }
    cairo_restore(cr);
    check(cr);
    return true;
  }

  // Composites a kept mask where the current transform puts it.
  void draw_kept(cairo_t* cr, ShapeMask& sm, const Rect& bounds) {
    sm.last_used = renders_;
    if (sm.ahead) {
      sm.ahead = false;
      ++caches_.ahead_used;
    }
    if (!sm.mask.s) return;  // covers no pixel
    const int ix = int(std::floor(t_.e)), iy = int(std::floor(t_.f));
    const IRect at{ix + sm.ox, iy + sm.oy, ix + sm.ox + sm.view.width, iy + sm.oy + sm.view.height};
    composite_mask(cr, sm.view, at, bounds);
  }

  // The key a mask of a shape with these bounds is kept under at transform `t`;
  // none where shapes are drawn directly.
  std::optional<ShapeKey> mask_key(const Rect& bounds, uint64_t hash, FillRule rule, bool sampled,
                                   const Affine& t) const {
    // Only where the clip is whole-pixel rectangles: Cairo clips a fill to a
    // curved clip geometrically, which a mask composited through that clip
    // would only approximate where both edges cross one pixel.
    if (!antialias_ || !stack_.back().rect_clip) return std::nullopt;
    return shape_key(bounds, hash, rule, sampled, t);
  }

  // A shape's mask for `key`, made at transform `t`; none when it could not be made.
  // Touches no painter state, so workers may make several at once.
  template <class Make>
  static std::optional<ShapeMask> make_mask(const Rect& bounds, const ShapeKey& key, FillRule rule,
                                            const Affine& t, const Make& make) {
    ShapeMask made;
    const Affine local{t.a, t.b, t.c, t.d, key.fx, key.fy};
    const IRect area = expand(round_out(transform_bounds(local, bounds)), 1);
    if (!area.empty()) {
      made.mask =
          SurfaceRef(cairo_image_surface_create(CAIRO_FORMAT_A8, area.width(), area.height()));
      if (cairo_surface_status(made.mask.s) != CAIRO_STATUS_SUCCESS) return std::nullopt;
      if (!make(made.mask.s, area, local, rule)) return std::nullopt;
      made.ox = area.x0;
      made.oy = area.y0;
      made.bytes = size_t(cairo_image_surface_get_stride(made.mask.s)) * size_t(area.height());
      made.view = view_of(made.mask.s);
    }
    made.key = key;
    return made;
  }

  // Keeps a made mask (what `keep` added to it included) in this painter's caches.
  ShapeMask& keep_mask(ShapeMask&& made) { return keep_in(caches_, std::move(made)); }

  // `make(surface, area, local, rule)` writes the shape's coverage into an A8 surface
  // covering `area` (device pixels at the local transform); false when it failed.
  template <class Same, class Make, class Keep>
  bool masked_fill(const Rect& bounds, uint64_t hash, FillRule rule, const Same& same,
                   const Make& make, const Keep& keep, cairo_t* cr, bool sampled = false,
                   Caches::PathInfo* memo = nullptr) {
    const std::optional<ShapeKey> found = mask_key(bounds, hash, rule, sampled, t_);
    if (!found) return false;
    const ShapeKey& key = *found;
    const uint64_t epoch = g_mask_epoch.load(std::memory_order_relaxed);
    if (memo && memo->mask && memo->mask_epoch == epoch && memo->mask->key == key) {
      draw_kept(cr, *memo->mask, bounds);  // where this path went last time
      return true;
    }
    ShapeMask* sm = find_cached(&Caches::shapes, key);
    if (sm && !same(*sm)) return false;  // another shape with the same hash
    if (!sm) {
      std::optional<ShapeMask> made = make_mask(bounds, key, rule, t_, make);
      if (!made) return false;
      keep(*made);
      sm = &keep_mask(std::move(*made));
    }
    if (memo) {
      memo->mask = sm;
      memo->mask_epoch = epoch;
    }
    draw_kept(cr, *sm, bounds);
    return true;
  }

  // Draws the current paint through an A8 mask whose top-left pixel lands at
  // (at.x0, at.y0). Solid colours and linear gradients go straight to pixman
  // when the clip is a set of whole-pixel rectangles (Cairo would find the
  // same pixman call after far more work per draw); anything else through Cairo.
  void composite_mask(cairo_t* cr, const MaskView& mask, const IRect& at, const Rect& bounds) {
    const Frame& f = stack_.back();
    const IRect area = intersect(at, f.cull);
    if (area.empty()) return;
    if (f.rect_clip && composite_direct(mask, at, area, bounds)) return;
    if (!set_masked_source(cr, bounds, at)) return;
    cairo_identity_matrix(cr);
    cairo_mask_surface(cr, mask.s, at.x0, at.y0);
    check(cr);
  }

  bool composite_direct(const MaskView& mask, const IRect& at, const IRect& area,
                        const Rect& bounds) {
    const Frame& f = stack_.back();
    PixmanImage src;
    int sx = 0, sy = 0;  // device position of the source's top-left pixel
    pixman_image_t* source = nullptr;
    if (const Color* c = std::get_if<Color>(paint_)) {
      const Caches::Solid& sc = solid(*c);
      if ((sc.pixel >> 24) == 0) return true;  // draws nothing
      source = sc.image.p;
    } else {
      const Gradient* g = std::get_if<Gradient>(paint_);
      const LinearGradient* lg = g ? std::get_if<LinearGradient>(&g->kind) : nullptr;
      if (!lg || !linear_ready(*lg)) return false;
      const std::optional<Affine> t_inv = t_.inverse();
      if (!t_inv) return false;
      const Affine to_paint = *pt_.inverse() * *t_inv;
      constexpr int64_t kMaxKept = 256 * 256;  // pixels; a larger area gets an image of its own
      if (int64_t(area.width()) * area.height() <= kMaxKept) {
        Caches& k = caches_;
        if (area.width() > k.gradient_width || area.height() > k.gradient_height ||
            !k.gradient_image.p) {
          const int gw = std::max(area.width(), k.gradient_width),
                    gh = std::max(area.height(), k.gradient_height);
          k.gradient_image = PixmanImage();  // before its pixels go
          k.gradient_px.assign(size_t(gw) * size_t(gh), 0);
          k.gradient_image = PixmanImage(
              pixman_image_create_bits(PIXMAN_a8r8g8b8, gw, gh, k.gradient_px.data(), gw * 4));
          k.gradient_width = k.gradient_image.p ? gw : 0;
          k.gradient_height = k.gradient_image.p ? gh : 0;
        }
        linear_pixels(reinterpret_cast<uint8_t*>(k.gradient_px.data()), k.gradient_width * 4, area,
                      *lg, *g, to_paint);
        source = k.gradient_image.p;
      } else {
        scratch_.resize(size_t(area.width()) * size_t(area.height()));
        linear_pixels(reinterpret_cast<uint8_t*>(scratch_.data()), area.width() * 4, area, *lg, *g,
                      to_paint);
        src = PixmanImage(pixman_image_create_bits(PIXMAN_a8r8g8b8, area.width(), area.height(),
                                                   scratch_.data(), area.width() * 4));
        source = src.p;
      }
      sx = area.x0;
      sy = area.y0;
    }
    pixman_image_t* m = mask.p ? mask.p : mask_image(mask.s);
    if (!source || !m) return false;
    for (const IRect& r : f.clip_rects) {
      const IRect c = intersect(r, area);
      if (c.empty()) continue;
      pixman_image_composite32(PIXMAN_OP_OVER, source, m, f.dst, c.x0 - sx, c.y0 - sy, c.x0 - at.x0,
                               c.y0 - at.y0, c.x0 - f.dst_x0, c.y0 - f.dst_y0, c.width(),
                               c.height());
    }
    // Cairo keeps a note that a new surface is still clear, and would draw over
    // these pixels as if they were.
    cairo_surface_mark_dirty(f.target);
    (void)bounds;
    return true;
  }

  bool linear_ready(const LinearGradient& lg) const {
    const double dx = double(lg.end.x) - lg.start.x, dy = double(lg.end.y) - lg.start.y;
    return dx * dx + dy * dy > 1e-12 && cairo_invertible(pt_);
  }

  // The premultiplied ARGB32 word Cairo composites for a solid colour (its
  // own conversion, worked out as Cairo does), with a pixman image of it.
  const Caches::Solid& solid(const Color& c) {
    const std::array<float, 4> k{c.r, c.g, c.b, c.a};
    auto& list = caches_.solids;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].color == k) {
        if (i > 0) std::swap(list[i], list[i - 1]);  // frequent colours move to the front
        return list[i > 0 ? i - 1 : 0];
      }
    const uint32_t px = detail::solid_pixel(c.r, c.g, c.b, c.a);
    auto wide = [](uint32_t b) { return uint16_t(b * 257); };
    const pixman_color_t pc{wide((px >> 16) & 255), wide((px >> 8) & 255), wide(px & 255),
                            wide(px >> 24)};
    if (list.size() >= 64) list.pop_back();
    list.push_back({k, px, PixmanImage(pixman_image_create_solid_fill(&pc))});
    return list.back();
  }

  // The clip path as whole device pixels, when it is an axis-aligned rectangle
  // whose corners land on pixel edges (Cairo clips those exactly too).
  std::optional<IRect> device_rect(const Path& p) const {
    std::optional<std::vector<IRect>> rs = device_rects(p);
    if (!rs || rs->size() != 1) return std::nullopt;
    return rs->front();
  }

  // The clip path as whole-pixel rectangles, when each of its subpaths is one.
  std::optional<std::vector<IRect>> device_rects(const Path& p) const {
    using K = geom::PathEl::Kind;
    if (!t_ok_ || t_.b != 0 || t_.c != 0) return std::nullopt;
    std::vector<IRect> out;
    std::vector<Point> pts;
    bool first = true;
    for (const geom::PathEl& el : p) {
      if (el.kind == K::MoveTo && !first) {
        if (!pts.empty()) {
          std::optional<IRect> r = corners_rect(pts);
          if (!r) return std::nullopt;
          out.push_back(*r);
        }
        pts.clear();
      }
      // Each subpath: a move, up to four lines (the last may return to the start), a close.
      const bool ok =
          pts.empty() ? el.kind == K::MoveTo : el.kind == K::LineTo || el.kind == K::ClosePath;
      first = false;
      if (!ok || pts.size() > 5) return std::nullopt;
      if (el.kind != K::ClosePath) pts.push_back(t_.apply(el.p[0]));
    }
    std::optional<IRect> r = corners_rect(pts);
    if (!r) return std::nullopt;
    out.push_back(*r);
    // Overlapping subpaths would make the fill rule decide the shape; only
    // side-by-side rectangles are taken as their union.
    for (size_t i = 0; i < out.size(); ++i)
      for (size_t j = i + 1; j < out.size(); ++j)
        if (!intersect(out[i], out[j]).empty()) return std::nullopt;
    return out;
  }

  // Whether rectangles together cover `r` (at most kMaxCoverTest of them: the
  // test splits r in up to four for each).
  static bool covered(const IRect& r, std::span<const IRect> by) {
    if (r.empty()) return true;
    for (size_t i = 0; i < by.size(); ++i) {
      const IRect c = intersect(r, by[i]);
      if (c.empty()) continue;
      // What of r lies outside by[i], in up to four pieces, must be covered by the rest.
      const std::span<const IRect> rest = by.subspan(i + 1);
      return covered({r.x0, r.y0, r.x1, c.y0}, rest) && covered({r.x0, c.y1, r.x1, r.y1}, rest) &&
             covered({r.x0, c.y0, c.x0, c.y1}, rest) && covered({c.x1, c.y0, r.x1, c.y1}, rest);
    }
    return false;
  }

  // Four corners (device space) as a whole-pixel rectangle.
  static std::optional<IRect> corners_rect(std::vector<Point> pts) {
    if (pts.size() == 5 && pts[4] == pts[0]) pts.pop_back();
    if (pts.size() != 4) return std::nullopt;
    // Consecutive corners share x or y alternately.
    for (int k = 0; k < 4; ++k) {
      const Point &a = pts[size_t(k)], &b = pts[size_t((k + 1) % 4)];
      if (!(a.x == b.x) && !(a.y == b.y)) return std::nullopt;
    }
    double x0 = pts[0].x, x1 = pts[0].x, y0 = pts[0].y, y1 = pts[0].y;
    for (const Point& q : pts) {
      x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
      y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
    }
    for (const Point& q : pts)
      if (!((q.x == x0 || q.x == x1) && (q.y == y0 || q.y == y1))) return std::nullopt;
    // A box's four corners, each once: a path that meets one twice is folded back on itself
    // and encloses less than the box (nothing, with four corners).
    if (x0 < x1 && y0 < y1)
      for (size_t i = 0; i < 4; ++i)
        for (size_t j = i + 1; j < 4; ++j)
          if (pts[i] == pts[j]) return std::nullopt;
    auto whole = [](double v) { return std::abs(v) < 1e7 && v == std::round(v); };
    if (!whole(x0) || !whole(x1) || !whole(y0) || !whole(y1)) return std::nullopt;
    return IRect{int(x0), int(y0), int(x1), int(y1)};
  }

  // The current paint as the source for a mask over `at` (device pixels).
  // Linear gradients are evaluated into an image of that area, as translucent
  // ones always are; Cairo's gradient compositing costs far more per draw.
  bool set_masked_source(cairo_t* cr, const Rect& bounds, const IRect& at) {
    const Gradient* g = std::get_if<Gradient>(paint_);
    const LinearGradient* lg = g ? std::get_if<LinearGradient>(&g->kind) : nullptr;
    if (!lg) return set_source(cr, bounds);
    const double dx = double(lg->end.x) - lg->start.x, dy = double(lg->end.y) - lg->start.y;
    if (!(dx * dx + dy * dy > 1e-12) || !cairo_invertible(pt_)) return set_source(cr, bounds);
    const IRect area = intersect(at, stack_.back().cull);
    if (area.empty()) return false;
    const std::optional<Affine> t_inv = t_.inverse();
    if (!t_inv) return false;
    SurfaceRef surf(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, area.width(), area.height()));
    uint8_t* data = cairo_image_surface_get_data(surf.s);
    if (!data) return false;
    linear_pixels(data, cairo_image_surface_get_stride(surf.s), area, *lg, *g,
                  *pt_.inverse() * *t_inv);
    cairo_surface_mark_dirty(surf.s);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, surf.s, area.x0, area.y0);
    return true;
  }

  void exec(const FillRect& c) {
    cairo_t* cr = draw_cr();
    if (!cr) return;
    Rect r = c.rect.abs();
    if (!visible(r)) return;
    if (fill_whole_pixels(r)) return;
    if (sampled()) {
      const Path p = geom::rect_path(r);
      if (!device_rect(p)) return sampled_fill(cr, p, rule_, r);
    }
    cairo_new_path(cr);
    set_matrix(cr, t_);
    cairo_rectangle(cr, r.x0, r.y0, r.width(), r.height());
    fill_current(cr, r);
  }

  // A solid rectangle whose edges land on pixel edges, in a layer clipped to
  // whole-pixel rectangles, composited with pixman: each pixel it covers is
  // covered wholly, so this is the one pixman call Cairo's fill ends in.
  bool fill_whole_pixels(const Rect& r) {
    const Frame& f = stack_.back();
    const Color* colour = std::get_if<Color>(paint_);
    if (!colour || !f.rect_clip || !f.dst || t_.b != 0 || t_.c != 0) return false;
    const double xa = t_.a * r.x0 + t_.e, xb = t_.a * r.x1 + t_.e;
    const double ya = t_.d * r.y0 + t_.f, yb = t_.d * r.y1 + t_.f;
    auto whole = [](double v) { return std::abs(v) < 1e7 && v == std::floor(v); };
    if (!whole(xa) || !whole(xb) || !whole(ya) || !whole(yb)) return false;
    const IRect dev{int(std::min(xa, xb)), int(std::min(ya, yb)), int(std::max(xa, xb)),
                    int(std::max(ya, yb))};
    const IRect area = intersect(dev, f.cull);
    if (area.empty()) return true;
    const Caches::Solid& sc = solid(*colour);
    if ((sc.pixel >> 24) == 0) return true;  // draws nothing
    for (const IRect& clip : f.clip_rects) {
      const IRect c = intersect(clip, area);
      if (c.empty()) continue;
      pixman_image_composite32(PIXMAN_OP_OVER, sc.image.p, nullptr, f.dst, 0, 0, 0, 0,
                               c.x0 - f.dst_x0, c.y0 - f.dst_y0, c.width(), c.height());
    }
    cairo_surface_mark_dirty(f.target);
    return true;
  }

  void fill_current(cairo_t* cr, const Rect& bounds) {
    cairo_set_fill_rule(cr, fill_rule(rule_));
    cairo_set_antialias(cr, antialias_ ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    if (set_source(cr, bounds)) cairo_fill(cr);
    cairo_new_path(cr);
    check(cr);
  }

  void exec(const StrokePath& c) {
    cairo_t* cr = draw_cr();
    if (!cr) return;
    const StrokeStyle& s = c.style;
    double w = std::min(s.width, kMaxLineWidth);
    Rect b = grow(shape_bounds(c.path).value_or(Rect{}),
                  w * std::max(1.0, std::min(s.miter_limit, 1e3)));
    if (!visible(b)) return;
    if (sampled()) return sampled_stroke(cr, c.path, s, w, b);
    cairo_new_path(cr);
    set_matrix(cr, t_);
    append_path(cr, *c.path);
    cairo_set_line_width(cr, w);
    cairo_set_antialias(cr, antialias_ ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_line_join(cr, s.join == Join::Round   ? CAIRO_LINE_JOIN_ROUND
                            : s.join == Join::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                    : CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, s.start_cap == Cap::Round    ? CAIRO_LINE_CAP_ROUND
                           : s.start_cap == Cap::Square ? CAIRO_LINE_CAP_SQUARE
                                                        : CAIRO_LINE_CAP_BUTT);
    cairo_set_miter_limit(cr, s.miter_limit);
    cairo_set_dash(cr, s.dashes.empty() ? nullptr : s.dashes.data(), int(s.dashes.size()),
                   s.dash_offset);
    if (set_source(cr, b)) {
      cairo_stroke(cr);
      // Cairo leaves zero-length subpaths without square caps (their
      // direction is unknown); they get a square aligned with the axes.
      if (s.start_cap == Cap::Square && add_degenerate_squares(cr, *c.path, w)) {
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
      }
    }
    cairo_new_path(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    check(cr);
  }

  // Adds a w x w square around each subpath whose drawing elements all stay
  // on its start point; returns whether there was one.
  static bool add_degenerate_squares(cairo_t* cr, const Path& path, double w) {
    using K = geom::PathEl::Kind;
    bool any = false, open = false, moved = false, degenerate = true;
    Point start{0, 0};
    auto finish = [&] {
      if (open && moved && degenerate) {
        cairo_rectangle(cr, start.x - w / 2, start.y - w / 2, w, w);
        any = true;
      }
      open = moved = false;
      degenerate = true;
    };
    for (const geom::PathEl& el : path) {
      if (el.kind == K::MoveTo) {
        finish();
        start = el.p[0];
        open = true;
        continue;
      }
      if (!open) {  // drawing without a move starts at the origin
        open = true;
        start = {0, 0};
      }
      moved = true;
      for (int i = 0; i < el.point_count(); ++i)
        if (!(el.p[size_t(i)] == start)) degenerate = false;
      if (el.kind == K::ClosePath) finish();
    }
    finish();
    return any;
  }

  void exec(const BlurredRoundedRect& c) {
    cairo_t* cr = draw_cr();
    if (!cr) return;
    const double sigma = c.std_dev * std::sqrt(std::abs(t_.determinant()));
    if (!(sigma > 0.01)) {
      if (!visible(c.rect.abs())) return;
      cairo_new_path(cr);
      set_matrix(cr, t_);
      append_path(cr, geom::rounded_rect_path(c.rect, c.radius));
      rule_guard g(rule_, FillRule::NonZero);
      fill_current(cr, c.rect);
      return;
    }
    const int margin = blur_margin(sigma);
    const IRect whole = expand(round_out(transform_bounds(t_, c.rect)), margin);
    if (whole.empty() || intersect(whole, stack_.back().cull).empty()) return;
    const Point o = t_.apply({c.rect.x0, c.rect.y0});
    const double ix = std::floor(o.x), iy = std::floor(o.y);
    const bool cacheable = int64_t(whole.width()) * whole.height() <= kMaxCachedShadowArea &&
                           std::abs(ix) < 1e7 && std::abs(iy) < 1e7;
    SurfaceRef owned;
    MaskView mask;
    IRect area;
    if (cacheable) {
      // The same shadow at another whole-pixel position (with the same
      // alignment to the reduced-resolution grid) reuses the mask.
      ShadowKey key{c.rect.width(),
                    c.rect.height(),
                    c.radius,
                    c.std_dev,
                    t_.a,
                    t_.b,
                    t_.c,
                    t_.d,
                    o.x - ix,
                    o.y - iy,
                    int(int64_t(ix) & 3),
                    int(int64_t(iy) & 3)};
      ShadowMask* sm = find_cached(&Caches::shadows, key);
      if (!sm) {
        SurfaceRef made = shadow_mask(c.rect, c.radius, sigma, whole, whole);
        if (!made.s) {
          error_ = "the rasteriser could not make a blur mask";
          return;
        }
        size_t bytes = size_t(cairo_image_surface_get_stride(made.s)) * size_t(whole.height());
        caches_.shadow_bytes += bytes;
        const MaskView view = view_of(made.s);
        sm = &caches_.shadows
                  .emplace(key, ShadowMask{std::move(made), view, int(whole.x0 - ix),
                                           int(whole.y0 - iy), bytes, 0})
                  .first->second;
      }
      sm->last_used = renders_;
      mask = sm->view;
      area = {int(ix) + sm->dx, int(iy) + sm->dy, 0, 0};
    } else {
      // Only what can show is made: the clip's extent, computed from the
      // shape within the blur's reach of it.
      const IRect clip = clip_extents(cr);
      const IRect input = intersect(whole, expand(clip, margin));
      area = intersect(whole, clip);
      if (area.empty() || input.empty()) return;
      owned = shadow_mask(c.rect, c.radius, sigma, input, area);
      if (!owned.s) {
        error_ = "the rasteriser could not make a blur mask";
        return;
      }
      mask = {owned.s, nullptr, cairo_image_surface_get_width(owned.s),
              cairo_image_surface_get_height(owned.s)};
    }
    composite_mask(cr, mask, {area.x0, area.y0, area.x0 + mask.width, area.y0 + mask.height},
                   c.rect);
  }

  // The blurred rounded rectangle's coverage over `area` (device pixels) as
  // an A8 mask. Wide blurs are smooth: the mask is built and blurred at a
  // reduced resolution on a grid anchored at the device origin, then brought
  // back up bilinearly.
  // `input` is the part of the shape the blur reads, `area` the part made.
  // Very wide blurs use a coarser grid still, so the reduced mask stays
  // within a few million pixels.
  SurfaceRef shadow_mask(const Rect& rect, double radius, double sigma, const IRect& input,
                         const IRect& area) {
    int f = sigma >= 12 ? 4 : sigma >= 4 ? 2 : 1;
    while (f < (1 << 20) &&
           double(input.width()) * input.height() / (double(f) * f) > kMaxReducedMaskArea &&
           sigma / (2.0 * f) >= 2.0)
      f *= 2;
    const IRect low{floor_div(input.x0, f), floor_div(input.y0, f), -floor_div(-input.x1, f),
                    -floor_div(-input.y1, f)};
    SurfaceRef mask(cairo_image_surface_create(CAIRO_FORMAT_A8, low.width(), low.height()));
    if (cairo_surface_status(mask.s) != CAIRO_STATUS_SUCCESS) return {};
    cairo_surface_set_device_offset(mask.s, -low.x0, -low.y0);
    cairo_t* m = cairo_create(mask.s);
    set_matrix(m, Affine::scale(1.0 / f) * t_);
    append_path(m, geom::rounded_rect_path(rect, radius));
    cairo_fill(m);
    cairo_destroy(m);
    cairo_surface_flush(mask.s);
    cairo_surface_set_device_offset(mask.s, 0, 0);
    gaussian_blur(cairo_image_surface_get_data(mask.s), low.width(), low.height(),
                  size_t(cairo_image_surface_get_stride(mask.s)), 1, sigma / f);
    cairo_surface_mark_dirty(mask.s);
    if (f > 1 || low.x0 != area.x0 || low.y0 != area.y0 || low.x1 != area.x1 || low.y1 != area.y1)
      return upsample(mask.s, low, area, f);
    return mask;
  }

  // Bilinear upsampling of an A8 mask covering `low` (in units of f pixels)
  // to one covering `area` in pixels.
  static SurfaceRef upsample(cairo_surface_t* src, const IRect& low, const IRect& area, int f) {
    SurfaceRef out(cairo_image_surface_create(CAIRO_FORMAT_A8, area.width(), area.height()));
    if (cairo_surface_status(out.s) != CAIRO_STATUS_SUCCESS) return {};
    const uint8_t* sd = cairo_image_surface_get_data(src);
    const int ss = cairo_image_surface_get_stride(src), sw = low.width(), sh = low.height();
    uint8_t* od = cairo_image_surface_get_data(out.s);
    const int os = cairo_image_surface_get_stride(out.s);
    // Per output column: the two source columns and the weight (of 256) of the second.
    auto taps = [f](int n, int origin, int low_origin, int low_n) {
      std::vector<std::array<int, 3>> t(size_t(std::max(n, 0)));
      for (int i = 0; i < n; ++i) {
        double u = (origin + i + 0.5) / f - 0.5 - low_origin;
        int i0 = int(std::floor(u));
        int w = int(std::lround((u - i0) * 256));
        int a = std::clamp(i0, 0, low_n - 1), b = std::clamp(i0 + 1, 0, low_n - 1);
        if (i0 < 0) w = 256;            // before the first sample: take it
        if (i0 + 1 > low_n - 1) w = 0;  // past the last: take it
        t[size_t(i)] = {a, b, w};
      }
      return t;
    };
    auto xs = taps(area.width(), area.x0, low.x0, sw);
    auto ys = taps(area.height(), area.y0, low.y0, sh);
    std::vector<uint16_t> row0(size_t(area.width())), row1(size_t(area.width()));
    for (int y = 0; y < area.height(); ++y) {
      const auto [y0, y1, wy] = ys[size_t(y)];
      const uint8_t* r0 = sd + size_t(ss) * y0;
      const uint8_t* r1 = sd + size_t(ss) * y1;
      uint8_t* o = od + size_t(os) * y;
      for (int x = 0; x < area.width(); ++x) {
        const auto [x0, x1, wx] = xs[size_t(x)];
        int top = r0[x0] * (256 - wx) + r0[x1] * wx;
        int bottom = r1[x0] * (256 - wx) + r1[x1] * wx;
        o[x] = uint8_t((top * (256 - wy) + bottom * wy + 32768) >> 16);
      }
    }
    cairo_surface_mark_dirty(out.s);
    return out;
  }

  struct rule_guard {
    FillRule& ref;
    FillRule saved;
    rule_guard(FillRule& r, FillRule v) : ref(r), saved(r) { r = v; }
    ~rule_guard() { ref = saved; }
  };

  void exec(const DrawGlyphs& c) {
    cairo_t* cr = draw_cr();
    if (!cr) return;
    const Affine g = c.run.glyph_transform.value_or(Affine{});
    // The run's extent in scene space, for paints that need it.
    const std::optional<Rect> run_bounds =
        bounds_ ? (*bounds_)[command_] : glyph_run_bounds(c.run, &caches_);
    if (!run_bounds || !visible(*run_bounds)) return;
    if (!c.run.use_cache) {
      const uint64_t hash = run_mask_hash(c.run);
      if (helpers_ > 0 && command_ >= batch_until_)
        plan_run_masks(mask_key(*run_bounds, hash, FillRule::NonZero, false, t_));
      if (batch_) adopt_run_mask();
      if (run_from_mask(cr, c.run, *run_bounds, hash) ||
          run_through_clip_mask(cr, c.run, *run_bounds))
        return;
    }
    const std::span<const Glyph> glyphs = visible_glyphs(c.run, *run_bounds);
    if (!c.run.use_cache) {
      cairo_new_path(cr);
      for (const Glyph& gl : glyphs) {
        Affine m = t_ * Affine::translate(gl.x, gl.y) * g;
        if (!cairo_invertible(m)) continue;
        set_matrix(cr, m);
        append_path(cr, *gl.outline);
      }
      rule_guard guard(rule_, FillRule::NonZero);
      fill_current(cr, *run_bounds);
      return;
    }
    if (!set_source(cr, *run_bounds)) return;
    cairo_identity_matrix(cr);
    large_glyphs_.clear();
    for (const Glyph& gl : glyphs) {
      Affine m = t_ * Affine::translate(gl.x, gl.y) * g;
      if (!cairo_invertible(m) || std::abs(m.e) > 1e7 || std::abs(m.f) > 1e7) continue;
      double fx = std::floor(m.e), fy = std::floor(m.f);
      GlyphKey key{gl.key,
                   int32_t(std::lround(m.a * 1024)),
                   int32_t(std::lround(m.b * 1024)),
                   int32_t(std::lround(m.c * 1024)),
                   int32_t(std::lround(m.d * 1024)),
                   uint8_t(std::clamp(int((m.e - fx) * 4), 0, 3)),
                   uint8_t(std::clamp(int((m.f - fy) * 4), 0, 3))};
      const GlyphMask* gm = glyph_mask(key, *gl.outline, m);
      if (gm && gm->too_large) large_glyphs_.emplace_back(gl.outline.get(), m);
      if (!gm || !gm->mask.s) continue;
      const int gx = int(fx) + gm->ox, gy = int(fy) + gm->oy;
      composite_mask(cr, gm->view, {gx, gy, gx + gm->view.width, gy + gm->view.height},
                     *run_bounds);
    }
    check(cr);
    // Glyphs too large for a mask (text at a huge size) are filled from their outlines,
    // as a run drawn without the cache is.
    if (!large_glyphs_.empty()) {
      cairo_new_path(cr);
      for (const auto& [outline, m] : large_glyphs_) {
        set_matrix(cr, m);
        append_path(cr, *outline);
      }
      large_glyphs_.clear();
      rule_guard guard(rule_, FillRule::NonZero);
      fill_current(cr, *run_bounds);
    }
  }

  // The glyphs of a run that can touch a pixel the current layer keeps. A long
  // unbroken run (a pasted URL or hash) lies mostly outside the clip: its hidden
  // glyphs are neither filled nor composited, so drawing costs what shows.
  // Skipping a glyph whose ink misses the layer changes no kept pixel.
  std::span<const Glyph> visible_glyphs(const GlyphRun& run, const Rect& run_bounds) {
    const IRect& cull = stack_.back().cull;
    const IRect all = expand(round_out(transform_bounds(t_, run_bounds)), 2);
    if (intersect(all, cull) == all) return run.glyphs;
    const Affine g = run.glyph_transform.value_or(Affine{});
    shown_glyphs_.clear();
    for (const Glyph& gl : run.glyphs) {
      const std::optional<Rect> b = path_bounds(gl.outline, &caches_);
      if (b && visible(transform_bounds(Affine::translate(gl.x, gl.y) * g, *b)))
        shown_glyphs_.push_back(gl);
    }
    return shown_glyphs_;
  }

  const GlyphMask* glyph_mask(const GlyphKey& key, const Path& outline, const Affine& m) {
    if (key.key != 0)
      if (const GlyphMask* found = find_cached(&Caches::glyphs, key)) return found;
    if (caches_.glyphs.size() >= kMaxCachedGlyphs) caches_.glyphs.clear();
    Affine local{m.a, m.b, m.c, m.d, key.fx / 4.0, key.fy / 4.0};
    auto b = control_bounds(outline);
    GlyphMask gm;
    if (b) {
      IRect area = expand(round_out(transform_bounds(local, *b)), 1);
      if (area.width() > 4096 || area.height() > 4096) {
        gm.too_large = true;
      } else if (!area.empty()) {
        gm.mask =
            SurfaceRef(cairo_image_surface_create(CAIRO_FORMAT_A8, area.width(), area.height()));
        cairo_surface_set_device_offset(gm.mask.s, -area.x0, -area.y0);
        cairo_t* g = cairo_create(gm.mask.s);
        set_matrix(g, local);
        append_path(g, outline);
        cairo_fill(g);
        cairo_destroy(g);
        cairo_surface_flush(gm.mask.s);
        cairo_surface_set_device_offset(gm.mask.s, 0, 0);
        gm.ox = area.x0;
        gm.oy = area.y0;
        gm.view = view_of(gm.mask.s);
      }
    }
    if (key.key == 0) {
      scratch_glyph_ = std::move(gm);
      return &scratch_glyph_;
    }
    return &(caches_.glyphs[key] = std::move(gm));
  }

  // ---- layers ----
  void exec(const PushLayer& c) { push(c.layer, c.clip_only); }
  void exec(const PushClipRect& c) {
    const Rect& r = c.rect;
    Layer l;
    l.clip.emplace()
        .move_to({r.x0, r.y0})
        .line_to({r.x1, r.y0})
        .line_to({r.x1, r.y1})
        .line_to({r.x0, r.y1})
        .close_path();
    l.clip_rule = c.rule;
    push(std::move(l), true);
  }
  void exec(const PopLayer&) {
    if (stack_.size() > 1) pop();
  }

  void push(Layer layer, bool clip_only) {
    Frame& parent = stack_.back();
    Frame f;
    f.layer = std::move(layer);
    f.push_transform = t_;
    const Layer& l = f.layer;
    if (!parent.cr || (l.clip && (!t_ok_ || l.clip->empty()))) {
      stack_.push_back(std::move(f));  // nothing inside can show
      return;
    }
    const bool effects = !clip_only && (l.blend != BlendMode{} || l.opacity < 1.0f || l.mask ||
                                        l.blur_std_dev > 0 || l.luminance_to_alpha || l.flood);
    if (!effects || effect_layers_ >= kMaxEffectLayers) {
      f.cr = parent.cr;
      f.clip_only = true;
      f.cull = parent.cull;
      f.target = parent.target;
      f.dst = parent.dst;
      f.dst_x0 = parent.dst_x0;
      f.dst_y0 = parent.dst_y0;
      // A clip of whole-pixel rectangles that covers all the parent keeps
      // (a partial frame's damage clip) takes nothing away: it is left out, so
      // what is drawn inside goes the same way it would without it.
      bool keeps_all = false;
      if (parent.rect_clip) {
        if (!l.clip) {
          f.rect_clip = true;
          f.clip_rects = parent.clip_rects;
        } else if (auto rs = device_rects(*l.clip)) {
          keeps_all = rs->size() <= kMaxCoverTest &&
                      std::all_of(parent.clip_rects.begin(), parent.clip_rects.end(),
                                  [&](const IRect& pr) { return covered(pr, *rs); });
          if (keeps_all) {
            f.rect_clip = true;
            f.clip_rects = parent.clip_rects;
          } else if (rs->size() == 1) {
            f.rect_clip = true;
            for (const IRect& pr : parent.clip_rects)
              if (IRect c = intersect(pr, rs->front()); !c.empty()) f.clip_rects.push_back(c);
          }
        }
      }
      cairo_save(f.cr);
      if (l.clip && !keeps_all) {
        cairo_new_path(f.cr);
        set_matrix(f.cr, t_);
        append_path(f.cr, *l.clip);
        cairo_set_fill_rule(f.cr, fill_rule(l.clip_rule));
        cairo_clip(f.cr);
      }
      stack_.push_back(std::move(f));
      return;
    }
    IRect b = clip_extents(parent.cr);
    if (l.clip)
      b = intersect(
          b, expand(round_out(transform_bounds(t_, control_bounds(*l.clip).value_or(Rect{}))), 1));
    const double sigma = l.blur_std_dev * std::sqrt(std::abs(t_.determinant()));
    if (!b.empty() && sigma > 0)
      b = intersect(
          expand(b, l.blur_kind == Layer::BlurKind::Fast ? blur_margin(sigma)
                                                         : detail::filter_blur_margin(sigma)),
          target_);
    if (b.empty()) {
      stack_.push_back(std::move(f));
      return;
    }
    f.surface = SurfaceRef(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, b.width(), b.height()));
    if (cairo_surface_status(f.surface.s) != CAIRO_STATUS_SUCCESS) {
      error_ = "the rasteriser could not make a layer of " + std::to_string(b.width()) + "x" +
               std::to_string(b.height()) + " pixels";
      stack_.push_back(std::move(f));
      return;
    }
    cairo_surface_set_device_offset(f.surface.s, -b.x0, -b.y0);
    f.cr = cairo_create(f.surface.s);
    f.bounds = b;
    f.cull = b;
    // The layer's own surface, unclipped: its clip is its extent.
    f.own_dst = pixman_view(f.surface.s);
    f.dst = f.own_dst.p;
    f.target = f.surface.s;
    f.dst_x0 = b.x0;
    f.dst_y0 = b.y0;
    f.rect_clip = f.dst != nullptr;
    f.clip_rects = {b};
    f.clip_only = false;
    ++effect_layers_;
    stack_.push_back(std::move(f));
  }

  void pop() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (!f.cr) return;
    if (f.clip_only) {
      cairo_restore(f.cr);
      return;
    }
    --effect_layers_;
    check(f.cr);
    cairo_destroy(f.cr);
    if (error_) return;
    cairo_surface_t* s = f.surface.s;
    cairo_surface_flush(s);
    cairo_surface_set_device_offset(s, 0, 0);
    const Layer& l = f.layer;
    const Affine& pt = f.push_transform;
    uint8_t* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const double sigma = l.blur_std_dev * std::sqrt(std::abs(pt.determinant()));
    std::optional<uint32_t> flood;
    if (l.flood) {
      auto level = [](float v) { return uint32_t(clamp01(v) * 255.0f + 0.5f); };
      flood = level(l.flood->a) << 24 | level(l.flood->r) << 16 | level(l.flood->g) << 8 |
              level(l.flood->b);
    }
    if (l.blur_kind != Layer::BlurKind::Fast && (sigma > 0 || flood)) {
      detail::filter_blur(data, f.bounds.width(), f.bounds.height(), size_t(stride), sigma,
                          l.blur_kind == Layer::BlurKind::FilterLinearLight, flood);
    } else {
      if (sigma > 0)
        gaussian_blur(data, f.bounds.width(), f.bounds.height(), size_t(stride), 4, sigma);
      if (flood)
        detail::filter_blur(data, f.bounds.width(), f.bounds.height(), size_t(stride), 0, false,
                            flood);
    }
    if (l.luminance_to_alpha)
      detail::luminance_to_alpha(data, f.bounds.width(), f.bounds.height(), size_t(stride));
    // Source-over takes the opacity into the layer's own levels, each rounded once: the
    // exact opacity, where Cairo's paint would round it to eight bits first. Other
    // operators keep Cairo's constant-alpha paint (for some it is a blend, not a product).
    float paint_alpha = l.opacity;
    if (l.opacity < 1.0f && (l.mask || l.blend == BlendMode{})) {
      detail::scale_by_opacity(data, f.bounds.width(), f.bounds.height(), size_t(stride),
                               l.opacity);
      paint_alpha = 1.0f;
    }
    cairo_pattern_t* mask = nullptr;
    SurfaceRef lum;
    if (l.mask) {
      Affine to_device = pt * l.mask->transform;
      cairo_surface_t* img = image_surface(l.mask->texture_id);
      if (!img || !cairo_invertible(to_device)) {
        cairo_surface_mark_dirty(s);
        return;  // a missing mask hides the layer
      }
      if (l.mask->mode == LayerMask::Mode::Luminance) {
        int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
        lum = SurfaceRef(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
        uint8_t* ld = cairo_image_surface_get_data(lum.s);
        const uint8_t* id = cairo_image_surface_get_data(img);
        if (!ld || !id) return;
        int ls = cairo_image_surface_get_stride(lum.s), is = cairo_image_surface_get_stride(img);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ld[size_t(ls) * y + x] =
                detail::luminance(reinterpret_cast<const uint32_t*>(id + size_t(is) * y)[x]);
        cairo_surface_mark_dirty(lum.s);
        img = lum.s;
      }
      mask = cairo_pattern_create_for_surface(img);
      cairo_pattern_set_filter(mask, CAIRO_FILTER_BILINEAR);
      cairo_matrix_t mm = to_cairo(*to_device.inverse());
      cairo_pattern_set_matrix(mask, &mm);
    }
    cairo_surface_mark_dirty(s);
    cairo_t* pcr = stack_.back().cr;
    cairo_save(pcr);
    if (l.clip) {
      cairo_new_path(pcr);
      set_matrix(pcr, pt);
      append_path(pcr, *l.clip);
      cairo_set_fill_rule(pcr, fill_rule(l.clip_rule));
      cairo_clip(pcr);
    }
    cairo_identity_matrix(pcr);
    cairo_set_operator(pcr,
                       to_cairo(l.blend));  // a non-Normal mix takes precedence over the operator
    cairo_set_source_surface(pcr, s, f.bounds.x0, f.bounds.y0);
    if (mask) {
      cairo_mask(pcr, mask);
      cairo_pattern_destroy(mask);
    } else {
      cairo_paint_with_alpha(pcr, paint_alpha);
    }
    cairo_restore(pcr);
    check(pcr);
  }

  Caches& caches_;
  std::vector<Caches*> others_;
  std::vector<uint32_t> scratch_;  // gradient pixels for a masked draw
  uint64_t renders_;
  const CommandBounds* bounds_ = nullptr;
  size_t command_ = 0;
  const std::pmr::vector<Command>* commands_ = nullptr;
  // Glyph runs whose masks helper threads make (up to `helpers_` of them; none:
  // each where it is drawn); commands before `batch_until_` were looked at
  // already, and jobs before `batch_next_` are past.
  std::shared_ptr<MaskBatch> batch_;
  size_t batch_next_ = 0;
  unsigned helpers_ = 0;
  size_t batch_until_ = 0;

  // The current command's path bounds, from the shared table when there is one.
  std::optional<Rect> shape_bounds(const std::shared_ptr<const Path>& path) {
    return bounds_ ? (*bounds_)[command_] : path_bounds(path, &caches_);
  }
  const ImageResolver& images_;
  int tile_depth_ = 0;  // how many tile renders enclose this one
  IRect target_;
  std::vector<Frame> stack_;
  Affine t_;
  bool t_ok_ = true;
  Affine pt_;
  // The paint set last: the scene's own, which outlives the run (never copied,
  // as a gradient's stops would be for every band).
  const Paint* paint_ = &kBlackPaint;
  FillRule rule_ = FillRule::NonZero;
  bool antialias_ = true;
  bool sampled_ = false;
  std::vector<CoverageLine> lines_;  // scratch for sampled fills
  std::vector<uint8_t> mask_px_;     // their coverage (a mask surface is made over it per fill)
  int effect_layers_ = 0;
  GlyphMask scratch_glyph_;
  std::vector<Glyph> shown_glyphs_;  // the visible part of the run being drawn
  std::vector<std::pair<const Path*, Affine>> large_glyphs_;  // cached glyphs with no mask
  std::optional<std::string> error_;
};

}  // namespace

namespace {

// The same pixels as the rectangles' union, as rectangles that do not overlap.
std::vector<IRect> disjoint(const std::vector<IRect>& in) {
  std::vector<int> ys;
  for (const IRect& r : in) {
    ys.push_back(r.y0);
    ys.push_back(r.y1);
  }
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<IRect> out;
  std::vector<std::pair<int, int>> spans;
  for (size_t k = 0; k + 1 < ys.size(); ++k) {
    const int y0 = ys[k], y1 = ys[k + 1];
    spans.clear();
    for (const IRect& r : in)
      if (r.y0 <= y0 && r.y1 >= y1) spans.emplace_back(r.x0, r.x1);
    std::sort(spans.begin(), spans.end());
    for (size_t i = 0; i < spans.size();) {
      int x0 = spans[i].first, x1 = spans[i].second;
      for (++i; i < spans.size() && spans[i].first <= x1; ++i) x1 = std::max(x1, spans[i].second);
      // Joins the slab above when it has the same span, so a plain rectangle stays one.
      auto above = std::find_if(out.rbegin(), out.rend(), [&](const IRect& o) {
        return o.y1 == y0 && o.x0 == x0 && o.x1 == x1;
      });
      if (above != out.rend())
        above->y1 = y1;
      else
        out.push_back({x0, y0, x1, y1});
    }
  }
  return out;
}

// Whether the scene's first drawing, outside any layer, fills all of `r` with an
// opaque colour on whole pixels: each of those pixels then takes the colour
// whatever it held before, so the region needs no clearing first.
bool first_draw_covers(const Scene& scene, const IRect& r) {
  Affine t;
  const Paint* paint = nullptr;  // none set: opaque black
  static const Paint black = Color{0, 0, 0, 1};
  for (const Command& c : scene.commands()) {
    if (const auto* st = std::get_if<SetTransform>(&c)) {
      t = st->t;
    } else if (const auto* sp = std::get_if<SetPaint>(&c)) {
      paint = &sp->paint;
    } else if (std::holds_alternative<SetPaintTransform>(c) ||
               std::holds_alternative<SetFillRule>(c) || std::holds_alternative<SetAntialias>(c) ||
               std::holds_alternative<SetSampledCoverage>(c)) {
      continue;
    } else if (const auto* fr = std::get_if<FillRect>(&c)) {
      const Color* colour = std::get_if<Color>(paint ? paint : &black);
      if (!colour || (detail::solid_pixel(colour->r, colour->g, colour->b, colour->a) >> 24) != 255)
        return false;
      if (!cairo_invertible(t) || t.b != 0 || t.c != 0) return false;
      const Rect a = fr->rect.abs();
      const double xa = t.a * a.x0 + t.e, xb = t.a * a.x1 + t.e, ya = t.d * a.y0 + t.f,
                   yb = t.d * a.y1 + t.f;
      auto whole = [](double v) { return std::abs(v) < 1e7 && v == std::floor(v); };
      if (!whole(xa) || !whole(xb) || !whole(ya) || !whole(yb)) return false;
      return std::min(xa, xb) <= r.x0 && std::min(ya, yb) <= r.y0 && std::max(xa, xb) >= r.x1 &&
             std::max(ya, yb) >= r.y1;
    } else {
      return false;
    }
  }
  return false;
}

// Whether a mask is kept under `key` in any band's caches.
bool kept_anywhere(const Renderer::Impl& impl, const ShapeKey& key) {
  return std::any_of(impl.slots.begin(), impl.slots.end(),
                     [&](const auto& slot) { return slot->shapes.count(key) > 0; });
}

// Hands the masks of the scene's runs out of sight (text just beyond a scrolled
// view's edge) that no cache holds to up to `helpers` helper threads, which make
// them after this render while the painter is idle. Each is the mask a painter
// makes where the run is drawn at its transform; a view scrolled by whole pixels
// looks for it under the same key.
// What a run's mask is kept under, apart from its size: the run's hash and the
// transform's linear part and sub-pixel offset, as in shape_key.
uint64_t ahead_digest(uint64_t hash, const Affine& t) {
  uint64_t h = hash;
  for (double v : {t.a, t.b, t.c, t.d, t.e - std::floor(t.e), t.f - std::floor(t.f)})
    h = mix_double(h, v);
  return h;
}

void plan_ahead(Renderer::Impl& impl, const Scene& scene, unsigned helpers) {
  std::vector<uint64_t> seen;
  if (helpers == 0 || scene.ahead().empty()) {
    impl.ahead_seen.clear();
    return;
  }
  auto batch = std::make_shared<MaskBatch>();
  batch->make = &Painter::make_ahead;
  batch->next.store(0);  // all of them the helpers'
  Caches& home = impl.slot(0);
  for (const Scene::AheadRun& a : scene.ahead()) {
    if (batch->jobs.size() >= kMaxRunsAhead) break;
    if (!cairo_invertible(a.transform)) continue;
    // A run found kept at the last render is taken to be kept still: should its
    // mask have gone since, the render that shows the run makes it (the same pixels).
    const uint64_t hash = Painter::ahead_hash(a.run);
    const uint64_t digest = ahead_digest(hash, a.transform);
    if (std::binary_search(impl.ahead_seen.begin(), impl.ahead_seen.end(), digest)) {
      seen.push_back(digest);
      continue;
    }
    const std::optional<Rect> b = glyph_run_bounds(a.run, &home);
    if (!b) continue;
    const std::optional<ShapeKey> key = shape_key(*b, hash, FillRule::NonZero, false, a.transform);
    if (!key) continue;
    if (kept_anywhere(impl, *key)) {
      seen.push_back(digest);
      continue;
    }
    if (std::any_of(batch->jobs.begin(), batch->jobs.end(),
                    [&](const auto& j) { return j->key_holder.key == *key; }))
      continue;
    MaskJob& j = *batch->jobs.emplace_back(std::make_unique<MaskJob>());
    j.run.glyphs.assign(a.run.glyphs.begin(), a.run.glyphs.end());
    j.run.glyph_transform = a.run.glyph_transform;
    j.bounds = *b;
    j.key_holder.key = *key;
    j.t = a.transform;
  }
  std::sort(seen.begin(), seen.end());
  impl.ahead_seen = std::move(seen);
  if (batch->jobs.empty()) return;
  impl.ahead = batch;
  MaskHelpers::get().post(
      std::move(batch),
      unsigned(std::min<size_t>({helpers, kMaxMaskHelpers, impl.ahead->jobs.size()})));
}

// Keeps the masks made ahead since the last render in the first band's caches,
// as the least recently used there (the first to go when the caches are over
// budget); jobs not done yet are dropped, never waited for.
void adopt_ahead(Renderer::Impl& impl) {
  if (!impl.ahead) return;
  std::shared_ptr<MaskBatch> batch = std::move(impl.ahead);
  batch->close();
  Caches& home = impl.slot(0);
  for (const auto& job : batch->jobs) {
    MaskJob& j = *job;
    if (j.state.load(std::memory_order_acquire) != MaskJob::kDone || !j.made) continue;
    if (kept_anywhere(impl, j.key_holder.key)) continue;
    Painter::keep_ahead(j);
    j.key_holder.ahead = true;
    j.key_holder.last_used = 0;
    keep_in(home, std::move(j.key_holder));
    j.made = false;
  }
}

constexpr unsigned kMaxBands = 8;
constexpr int64_t kMinBandedArea = 160 * 1024;  // smaller renders are not worth waking workers for
constexpr int kMinBandRows = 48;

}  // namespace

Renderer::Renderer() : impl_(std::make_unique<Impl>()) {}
Renderer::~Renderer() = default;

size_t Renderer::cached_glyphs() const {
  size_t n = 0;
  for (const auto& s : impl_->slots) n += s->glyphs.size();
  return n;
}
void Renderer::clear_glyph_cache() {
  for (auto& s : impl_->slots) s->glyphs.clear();
}
void Renderer::set_threads(unsigned threads) { impl_->threads = std::min(threads, kMaxBands); }
void Renderer::set_mask_budget(size_t bytes) { impl_->mask_budget = bytes; }
size_t Renderer::masks_made_ahead_used() const {
  size_t n = 0;
  for (const auto& s : impl_->slots) n += s->ahead_used;
  return n;
}
size_t Renderer::cached_mask_bytes() const {
  size_t n = 0;
  for (const auto& s : impl_->slots) n += s->shadow_bytes + s->shape_bytes;
  return n;
}

std::optional<std::string> Renderer::render(const Scene& scene, const RenderTarget& target,
                                            std::span<const RegionRect> regions,
                                            const ImageResolver& images) {
  if (target.width == 0 || target.height == 0) return std::nullopt;
  if (!target.rgba || target.stride < size_t(target.width) * 4)
    return "the render target has no pixels or its rows are too short";
  if (target.bgra && target.straight_alpha)
    return "a BGRA render target cannot take straight alpha";
  const int w = int(std::min<uint32_t>(target.width, Scene::kMaxSide));
  const int h = int(std::min<uint32_t>(target.height, Scene::kMaxSide));
  const IRect whole{0, 0, w, h};
  std::vector<IRect>& rects = impl_->rects;
  rects.clear();
  if (regions.empty()) {
    rects.push_back(whole);
  } else {
    for (const RegionRect& r : regions) {
      IRect c = intersect({r.x0, r.y0, r.x1, r.y1}, whole);
      if (!c.empty()) rects.push_back(c);
    }
    if (rects.empty()) return std::nullopt;
    if (rects.size() > 1)
      rects = disjoint(rects);  // pixels are converted in place, each exactly once
  }
  IRect bbox = rects[0];
  int64_t area = 0;
  for (const IRect& r : rects) {
    bbox = {std::min(bbox.x0, r.x0), std::min(bbox.y0, r.y0), std::max(bbox.x1, r.x1),
            std::max(bbox.y1, r.y1)};
    area += int64_t(r.width()) * r.height();
  }
  if (bbox.width() > 32767 || bbox.height() > 32767)
    return std::string("the rasteriser could not make its surface: ") +
           cairo_status_to_string(CAIRO_STATUS_INVALID_SIZE);

  // Cairo draws straight into the target when its rows suit Cairo (whole
  // 32-bit words); otherwise into a buffer of its own. Either way each region
  // is cleared, drawn, then turned from Cairo's ARGB32 words into RGBA8 (or BGRA8).
  const bool direct = reinterpret_cast<uintptr_t>(target.rgba) % 4 == 0 && target.stride % 4 == 0 &&
                      target.stride <= size_t(INT_MAX);
  std::unique_ptr<uint8_t[]> own;
  size_t own_stride = size_t(bbox.width()) * 4;
  if (!direct) {
    own.reset(new (std::nothrow) uint8_t[own_stride * size_t(bbox.height())]);
    if (!own) return std::string("the rasteriser could not make its surface: out of memory");
  }
  auto pixel = [&](int x, int y) -> uint8_t* {
    return direct ? target.rgba + target.stride * size_t(y) + size_t(x) * 4
                  : own.get() + own_stride * size_t(y - bbox.y0) + size_t(x - bbox.x0) * 4;
  };
  const size_t stride = direct ? target.stride : own_stride;

  // Large renders are split into bands of rows drawn in parallel, each by a
  // painter of its own clipped to its band: the same pixels as one painter.
  static const unsigned hw =
      std::max(1u, std::thread::hardware_concurrency());  // reads sysfs each call
  const unsigned threads = impl_->threads ? impl_->threads : std::min(hw, kMaxBands);
  int bands = 1;
  if (threads > 1 && area >= kMinBandedArea)
    bands = std::clamp(bbox.height() / kMinBandRows, 1, int(threads));
  std::vector<std::vector<IRect>>& band_rects = impl_->band_rects;
  if (band_rects.size() < size_t(bands)) band_rects.resize(size_t(bands));
  for (int b = 0; b < bands; ++b) {
    band_rects[size_t(b)].clear();
    const IRect band{bbox.x0, bbox.y0 + int(int64_t(bbox.height()) * b / bands), bbox.x1,
                     bbox.y0 + int(int64_t(bbox.height()) * (b + 1) / bands)};
    for (const IRect& r : rects) {
      IRect c = intersect(r, band);
      if (!c.empty()) band_rects[size_t(b)].push_back(c);
    }
  }
  for (int b = 0; b < bands; ++b) impl_->slot(size_t(b));
  adopt_ahead(*impl_);
  // Caches of bands this render does not use hold no converted images.
  for (size_t k = size_t(bands); k < impl_->slots.size(); ++k) impl_->slots[k]->images.clear();
  ++impl_->renders;
  const uint64_t renders = impl_->renders;
  // Shadows and shapes share the mask budget as their defaults do.
  const size_t slots = std::max<size_t>(impl_->slots.size(), 1);
  const double share = double(kShadowCacheBytes) / double(kShadowCacheBytes + kShapeCacheBytes);
  const size_t shadow_budget = size_t(double(impl_->mask_budget) * share) / slots;
  const size_t shape_budget = size_t(double(impl_->mask_budget) * (1 - share)) / slots;

  // Every band needs each path's and glyph run's extent to skip those outside
  // it: they are worked out once, shared out among the bands, before drawing.
  CommandBounds& run_bounds = impl_->run_bounds;
  const auto& commands = scene.commands();
  if (bands > 1) {
    run_bounds.assign(commands.size(), std::nullopt);
    const std::function<void(int)> bounds_job = [&](int b) {
      const size_t from = commands.size() * size_t(b) / size_t(bands);
      const size_t to = commands.size() * size_t(b + 1) / size_t(bands);
      Caches& mine = *impl_->slots[size_t(b)];  // each job its own band's caches
      for (size_t i = from; i < to; ++i) run_bounds[i] = command_bounds(commands[i], mine);
    };
    if (!BandPool::get().try_run(unsigned(bands) - 1, bands, bounds_job))
      for (int b = 0; b < bands; ++b) bounds_job(b);
  }
  std::vector<std::optional<std::string>>& errors = impl_->errors;
  errors.assign(size_t(bands), std::nullopt);
  const auto band_job = [&](int b) {
    const std::vector<IRect>& mine = band_rects[size_t(b)];
    if (mine.empty()) return;
    IRect bb = mine[0];
    for (const IRect& r : mine)
      bb = {std::min(bb.x0, r.x0), std::min(bb.y0, r.y0), std::max(bb.x1, r.x1),
            std::max(bb.y1, r.y1)};
    for (const IRect& r : mine) {
      if (first_draw_covers(scene, r)) continue;  // what is there now makes no difference
      for (int y = r.y0; y < r.y1; ++y) std::memset(pixel(r.x0, y), 0, size_t(r.width()) * 4);
    }
    Caches& caches = *impl_->slots[size_t(b)];
    for (auto& [id, e] : caches.images) e.used = false;
    std::optional<std::string> err;
    try {
      SurfaceRef base(cairo_image_surface_create_for_data(pixel(bb.x0, bb.y0), CAIRO_FORMAT_ARGB32,
                                                          bb.width(), bb.height(), int(stride)));
      if (cairo_surface_status(base.s) != CAIRO_STATUS_SUCCESS) {
        err = std::string("the rasteriser could not make its surface: ") +
              cairo_status_to_string(cairo_surface_status(base.s));
      } else {
        cairo_surface_set_device_offset(base.s, -bb.x0, -bb.y0);
        // One painter per rectangle: under a clip of several rectangles Cairo
        // scan-converts a box fill instead of computing its exact coverage, so
        // the edges in a region would come out a few levels off what a render
        // of the whole target draws.
        for (const IRect& r : mine) {
          Painter painter(caches, renders, images, w, h);
          if (bands == 1) {
            for (auto& slot : impl_->slots) painter.share_caches_add(slot.get());
            painter.lend_helpers(threads - 1);
          }
          err = painter.run(scene, std::span(&r, 1), r, base.s, bands > 1 ? &run_bounds : nullptr);
          if (err) break;
        }
        cairo_surface_flush(base.s);
      }
    } catch (const std::bad_alloc&) {
      err = "the rasteriser ran out of memory";
    } catch (const std::exception& e) {  // never let one escape a worker thread
      err = std::string("the rasteriser failed: ") + e.what();
    }
    // Converted images nobody drew this frame are let go.
    std::erase_if(caches.images,
                  [](const auto& kv) { return !kv.second.used || kv.second.revision == 0; });
    caches.trim(shadow_budget, shape_budget);
    for (const IRect& r : mine) {
      const uint8_t* from = pixel(r.x0, r.y0);
      (target.bgra             ? detail::cairo_to_bgra
       : target.straight_alpha ? detail::cairo_to_straight_rgba
                               : detail::cairo_to_rgba)(
          from, stride, target.rgba + target.stride * size_t(r.y0) + size_t(r.x0) * 4,
          target.stride, uint32_t(r.width()), uint32_t(r.height()));
    }
    errors[size_t(b)] = std::move(err);
  };
  if (bands == 1) {
    band_job(0);
  } else {
    const std::function<void(int)> job = band_job;
    if (!BandPool::get().try_run(unsigned(bands) - 1, bands, job))
      for (int b = 0; b < bands; ++b) job(b);
  }
  plan_ahead(*impl_, scene, threads - 1);
  // A long scene's extents go back to the system; a usual one's room is kept for the next.
  if (run_bounds.capacity() * sizeof(std::optional<Rect>) > kKeptBoundsBytes)
    CommandBounds(mapped_pages()).swap(run_bounds);
  for (auto& e : errors)
    if (e) return e;
  return std::nullopt;
}

}  // namespace zav::scene

/*
 * Turns a parsed SVG tree from the zav::svg parser into the engine's own SvgDocument tree.
 * parse_full inflates gzip input once, parses with hooks that drop raster data URLs and turn named
 * images into small markers, then converts the root inside a CacheScope. convert_group and
 * convert_children walk the tree recursively, calling paint, convert_clip and convert_mask.
 * Through the thread-local cache, patterns, clips, masks, paths and glyph bitmaps the parser
 * shares are converted once, and the number of converted nodes is capped. Bitmaps and documents
 * get their ids and revisions from process-wide atomic counters.
 */
#include "engine_core/svg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <tuple>

#include "geom/shapes.h"

namespace engine_core::svg {

namespace zs = zav::svg;

// fetch_add returns the value before the increment, so the first bitmap gets id 1 and no two
// bitmaps share an id, whatever thread made them.
std::atomic<std::uint64_t> BITMAP_ID{1};
// Each document made by empty() or parse_full takes the next revision from this counter.
std::atomic<std::uint64_t> REVISION{1};

std::shared_ptr<const SvgBitmap> SvgBitmap::make(std::vector<std::uint8_t> pixels,
                                                 std::uint32_t width, std::uint32_t height) {
  auto b = std::make_shared<SvgBitmap>();
  b->id = BITMAP_ID.fetch_add(1);
  b->pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels));
  b->width = width;
  b->height = height;
  return b;
}

// Filled by parse_full with the named images for one conversion and cleared when that conversion
// ends; a marker's index points into it. Being thread-local, conversions on different threads
// never see each other's list.
std::vector<std::shared_ptr<const SvgBitmap>>& parsing_images() {
  thread_local std::vector<std::shared_ptr<const SvgBitmap>> images;
  return images;
}

std::shared_ptr<const SvgDocument> SvgDocument::empty() {
  auto d = std::make_shared<SvgDocument>();
  d->revision = REVISION.fetch_add(1);
  return d;
}

// ---- Input preparation -----------------------------------------------------------

Result<std::string> inflate_capped(std::string_view data) {
  // On failure, the message inflate_gzip wrote into error becomes the Result's error.
  std::string error;
  auto out = zs::inflate_gzip(data, error);
  if (!out) return Result<std::string>::err(std::move(error));
  return Result<std::string>::ok(std::move(*out));
}

namespace {

// NaN and non-positive values give 0, values of 1 or more give 255, and the rest round to nearest:
// 0.2 becomes 51.
int to_byte(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<int>(std::lround(v * 255.0f));
}

// std::to_chars without a precision writes the shortest text that reads back as the same double:
// 51/255.0 gives "0.2" and 1.0 gives "1".
std::string shortest(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Named images reach the converter as this 43-byte marker. Only the image
// hook below makes one: raster data URLs are dropped before they reach the
// tree, so a document cannot forge a marker of its own.
constexpr std::size_t kMarkerSize = 43;
constexpr char kMarkerTag[] = "zavimg";

// Layout of the 43 bytes: 0–15 a fixed header, 16–19 the width big-endian, 20–23 the height
// big-endian, 24–28 a fixed tail, 29–32 zero, 33–38 the six tag characters without the terminator,
// 39–42 the index little-endian. Index 2 gives bytes 2,0,0,0 at 39–42.
std::vector<std::uint8_t> marker(std::uint32_t width, std::uint32_t height, std::uint32_t index) {
  std::vector<std::uint8_t> m(kMarkerSize, 0);
  const std::uint8_t head[16] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
                                 0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R'};
  std::memcpy(m.data(), head, 16);
  for (int i = 0; i < 4; ++i) {
    m[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    m[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  const std::uint8_t tail[5] = {8, 6, 0, 0, 0};
  std::memcpy(m.data() + 24, tail, 5);
  std::memcpy(m.data() + 33, kMarkerTag, 6);
  for (int i = 0; i < 4; ++i) m[39 + i] = static_cast<std::uint8_t>(index >> (8 * i));
  return m;
}

// Only the size and the tag are checked. The index is read back little-endian as marker wrote it,
// and the caller checks it against the image list.
std::optional<std::uint32_t> marker_index(const zs::RasterImage& img) {
  if (img.bytes.size() != kMarkerSize || std::memcmp(img.bytes.data() + 33, kMarkerTag, 6) != 0)
    return std::nullopt;
  std::uint32_t idx = 0;
  for (int i = 0; i < 4; ++i) idx |= std::uint32_t(img.bytes[39 + i]) << (8 * i);
  return idx;
}

}  // namespace

// Alpha is first rounded to a byte, then written as a fraction of 255, so Color{1,0,0,0.2} gives
// "rgba(255,0,0,0.2)".
std::string override_value(const Color& c) {
  const int a8 = to_byte(c.a);
  return "rgba(" + std::to_string(to_byte(c.r)) + "," + std::to_string(to_byte(c.g)) + "," +
         std::to_string(to_byte(c.b)) + "," + shortest(a8 / 255.0) + ")";
}

// ---- Shared conversions ----------------------------------------------------------

namespace {

// Within one document conversion, a pattern, clip path or mask the parser
// shares between several references is converted once per colour mode (and
// paint opacity) and shared, so a document cannot multiply its size by
// referring to one big paint server many times. The parser's objects stay
// alive for the whole conversion, so their addresses are stable keys.
struct ConversionCache {
  // Map key for one conversion. The source address is the parser's object, and opacity is already
  // clamped by the callers, so it is never NaN and compares consistently.
  struct Key {
    const void* source;
    int mode;
    std::uint32_t solid;
    float opacity;
    bool operator<(const Key& o) const {
      return std::tie(source, mode, solid, opacity) <
             std::tie(o.source, o.mode, o.solid, o.opacity);
    }
  };
  std::map<Key, std::shared_ptr<const SvgPattern>> patterns;
  std::map<Key, std::shared_ptr<const SvgClip>> clips;
  std::map<Key, std::shared_ptr<const SvgMask>> masks;
  // Nodes made so far. The parser shares content between references that
  // the converted tree repeats (a pattern's content for every shape it
  // fills), so the tree can be far larger than the parser's: past the
  // parser's own element cap the conversion stops and the document is refused.
  std::size_t nodes = 0;
  // Once set it stays set, and count_node refuses every further node.
  bool over = false;
  // Path data of shapes the parser shares, converted once.
  std::unordered_map<const void*, std::shared_ptr<const BezPath>> paths;
  // Bitmaps of colour glyphs, one per glyph shape (keyed by its pixels), in order made.
  std::unordered_map<const void*, std::shared_ptr<const SvgBitmap>> glyph_bitmaps;
  // Creation order of the glyph bitmaps; parse_full moves this list into the document, which keeps
  // the bitmaps alive.
  std::vector<std::shared_ptr<const SvgBitmap>> glyph_bitmap_list;

  // The solid colour and its alpha are packed into one word only in Solid mode, so other modes
  // never split entries by an unused colour. Solid (255,0,0) with alpha 255 packs to 0xFF0000FF.
  static Key key(const void* source, const ColorMode& m, float opacity) {
    const std::uint32_t solid = std::uint32_t(m.solid.r) << 24 | std::uint32_t(m.solid.g) << 16 |
                                std::uint32_t(m.solid.b) << 8 | m.solid_alpha;
    return {source, int(m.kind), m.kind == ColorMode::Kind::Solid ? solid : 0u, opacity};
  }
};

// Null outside a CacheScope; the helpers below then convert without caching or counting.
thread_local ConversionCache* g_cache = nullptr;

// Caches for the duration of one document's conversion on this thread.
struct CacheScope {
  ConversionCache cache;
  ConversionCache* saved;
  // The previous pointer is saved and restored on destruction, so nested scopes on one thread each
  // see their own cache and the outer one comes back afterwards.
  CacheScope() : saved(g_cache) { g_cache = &cache; }
  ~CacheScope() { g_cache = saved; }
  CacheScope(const CacheScope&) = delete;
  CacheScope& operator=(const CacheScope&) = delete;
};

// Counts one converted node; false once the conversion is over its cap.
bool count_node() {
  if (!g_cache) return true;
  if (g_cache->over) return false;
  if (++g_cache->nodes > zs::kMaxElements) g_cache->over = true;
  return !g_cache->over;
}

// The bitmap of a colour glyph's pixels (straight RGBA), made once per conversion; none
// for pixels that do not fill the size given.
std::shared_ptr<const SvgBitmap> glyph_bitmap(const zs::RasterImage& img) {
  // need is computed in size_t so that width times height times 4 does not wrap in 32 bits. Glyphs
  // larger than 8192 in either side, with too few pixels, or outside a scope get no bitmap.
  const std::size_t need = std::size_t(img.width) * img.height * 4;
  if (!img.pixels || img.width == 0 || img.height == 0 || img.width > 8192 || img.height > 8192 ||
      img.pixels->size() < need || !g_cache)
    return nullptr;
  // Keyed by the pixel buffer's address, so glyph images that share one buffer share one bitmap
  // and one id.
  auto& slot = g_cache->glyph_bitmaps[img.pixels.get()];
  if (!slot) {
    auto b = std::make_shared<SvgBitmap>();
    b->id = BITMAP_ID.fetch_add(1);
    b->pixels = img.pixels;
    b->width = img.width;
    b->height = img.height;
    slot = b;
    g_cache->glyph_bitmap_list.push_back(slot);
  }
  return slot;
}

// Keyed by the parser's path object, so a path referenced from many places is converted once per
// conversion.
std::shared_ptr<const BezPath> shared_path(const zav::geom::BezPath& data) {
  if (!g_cache) return std::make_shared<const BezPath>(bez_path(data));
  auto& slot = g_cache->paths[&data];
  if (!slot) slot = std::make_shared<const BezPath>(bez_path(data));
  return slot;
}

// Finds the key or calls make and stores its result. The entry is stored only after make returns,
// so a lookup of the same key made during make does not find it. convert_clip's depth counter
// bounds that case for clips.
template <class T, class Make>
std::shared_ptr<const T> cached(
    std::map<ConversionCache::Key, std::shared_ptr<const T>> ConversionCache::*table,
    const ConversionCache::Key& key, Make make) {
  if (!g_cache) return make();
  auto& map = g_cache->*table;
  if (auto it = map.find(key); it != map.end()) return it->second;
  auto made = make();
  map.emplace(key, made);
  return made;
}

}  // namespace

// ---- Colours and paints ----------------------------------------------------------

namespace {
// NaN fails v > 0 and so becomes 0; 1.5 becomes 1 and -0.2 becomes 0.
float clamp01(float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; }  // NaN becomes 0
// Rounds to a whole step of 1/255: 127.5 rounds to 128, giving 128/255.
float round_over_255(double v) { return static_cast<float>(std::round(v) / 255.0); }
}  // namespace

// Opacity becomes alpha quantized to 1/255. Normal keeps the parsed RGB; Solid replaces it with
// the mode's colour and scales alpha by solid_alpha, so opacity 0.5 with solid_alpha 255 gives
// 128/255.
Color color(const zs::Color& c, float opacity, const ColorMode& mode) {
  const double o = clamp01(opacity);
  switch (mode.kind) {
    case ColorMode::Kind::Normal:
      return Color{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, round_over_255(o * 255.0)};
    case ColorMode::Kind::Solid:
      return Color{mode.solid.r / 255.0f, mode.solid.g / 255.0f, mode.solid.b / 255.0f,
                   round_over_255(o * mode.solid_alpha)};
  }
  return {};
}

namespace {

// Any spread other than Repeat or Reflect becomes Pad.
Extend extend_of(zs::SpreadMethod s) {
  switch (s) {
    case zs::SpreadMethod::Repeat:
      return Extend::Repeat;
    case zs::SpreadMethod::Reflect:
      return Extend::Reflect;
    default:
      return Extend::Pad;
  }
}

Affine affine(const zs::Transform& t) { return Affine{t.a, t.b, t.c, t.d, t.e, t.f}; }

}  // namespace

std::vector<SvgStop> stops(const std::vector<zs::Stop>& in, float opacity, const ColorMode& mode) {
  std::vector<SvgStop> out;
  out.reserve(in.size());
  for (const auto& s : in) out.push_back({s.offset, color(s.color, s.opacity * opacity, mode)});
  return out;
}

// A radial gradient starts at the focal point with radius fr and ends at the centre with radius r.
// Patterns are cached by pattern, colour mode and clamped opacity. Their opacity goes on the
// content group rather than into each colour.
SvgFill paint(const zs::Paint& p, const ColorMode& mode, float opacity) {
  if (const auto* c = std::get_if<zs::Color>(&p)) return color(*c, opacity, mode);
  if (const auto* lg = std::get_if<std::shared_ptr<zs::LinearGradient>>(&p)) {
    const auto& g = **lg;
    SvgLinear out;
    out.start = {g.x1, g.y1};
    out.end = {g.x2, g.y2};
    out.stops = stops(g.stops, opacity, mode);
    out.extend = extend_of(g.spread);
    out.transform = affine(g.transform);
    return out;
  }
  if (const auto* rg = std::get_if<std::shared_ptr<zs::RadialGradient>>(&p)) {
    const auto& g = **rg;
    SvgRadial out;
    out.start_center = {g.fx, g.fy};
    out.start_radius = static_cast<float>(g.fr);
    out.end_center = {g.cx, g.cy};
    out.end_radius = static_cast<float>(g.r);
    out.stops = stops(g.stops, opacity, mode);
    out.extend = extend_of(g.spread);
    out.transform = affine(g.transform);
    return out;
  }
  const auto& pat = *std::get<std::shared_ptr<zs::Pattern>>(p);
  return cached<SvgPattern>(&ConversionCache::patterns,
                            ConversionCache::key(&pat, mode, clamp01(opacity)), [&] {
                              auto out = std::make_shared<SvgPattern>();
                              if (pat.root) out->content = convert_group(*pat.root, mode);
                              out->content.opacity *= clamp01(opacity);
                              out->x0 = pat.rect.x0;
                              out->y0 = pat.rect.y0;
                              out->x1 = pat.rect.x1;
                              out->y1 = pat.rect.y1;
                              out->transform = affine(pat.transform);
                              return std::shared_ptr<const SvgPattern>(std::move(out));
                            });
}

BezPath bez_path(const zav::geom::BezPath& path) { return path; }

// ---- Clips and masks -------------------------------------------------------------

namespace {

// shapes counts visible paths, all_even_odd stays true only while every path is even-odd, and
// own_clips records any nested group with a clip path of its own.
struct ClipCollect {
  BezPath path;
  std::size_t shapes = 0;
  bool all_even_odd = true;
  bool own_clips = false;
};

// Bakes the accumulated transform into each visible path and appends it to one combined path. A
// path without a fill counts as non-zero for all_even_odd. Groups past kMaxConvertDepth are
// skipped silently.
void collect_clip(const zs::Group& g, const zs::Transform& t, ClipCollect& acc, int depth) {
  if (depth > zs::kMaxConvertDepth) return;
  for (const auto& child : g.children) {
    if (const auto* grp = std::get_if<std::shared_ptr<zs::Group>>(&child)) {
      if (!*grp) continue;
      acc.own_clips = acc.own_clips || (*grp)->clip_path != nullptr;
      collect_clip(**grp, t * (*grp)->transform, acc, depth + 1);
    } else if (const auto* p = std::get_if<std::shared_ptr<zs::Path>>(&child)) {
      const auto& path = **p;
      if (!path.visible) continue;
      acc.path.append(path.data.transformed(affine(t)));
      ++acc.shapes;
      const bool eo = path.fill && path.fill->rule == zs::FillRule::EvenOdd;
      acc.all_even_odd = acc.all_even_odd && eo;
    }
  }
}

// The shapes of a clip path as opaque fills, keeping the groups' transforms
// and clip paths.
void clip_shapes(const zs::Group& g, SvgGroup& out, int depth) {
  // Unlike collect_clip, this keeps each group's transform on an SvgGroup instead of baking it
  // into the path data, and keeps nested clip paths. Every shape is filled opaque black.
  if (depth > zs::kMaxConvertDepth) return;
  for (const auto& child : g.children) {
    if (const auto* grp = std::get_if<std::shared_ptr<zs::Group>>(&child)) {
      if (!*grp) continue;
      SvgGroup sub;
      sub.transform = affine((*grp)->transform);
      if ((*grp)->clip_path) sub.clip = convert_clip(*(*grp)->clip_path);
      clip_shapes(**grp, sub, depth + 1);
      out.children.push_back(SvgNode{std::move(sub)});
    } else if (const auto* p = std::get_if<std::shared_ptr<zs::Path>>(&child)) {
      const auto& path = **p;
      if (!path.visible) continue;
      auto sp = std::make_unique<SvgPath>();
      sp->fill = Color{0, 0, 0, 1};
      sp->fill_rule = path.fill && path.fill->rule == zs::FillRule::EvenOdd ? FillRule::EvenOdd
                                                                            : FillRule::NonZero;
      sp->path = std::make_shared<const BezPath>(path.data);
      out.children.push_back(SvgNode{std::move(sp)});
    }
  }
}

}  // namespace

// The mode is always normal and the opacity 1, so the cache key depends only on the clip's
// address. The combined path is always filled. The shapes group is added only when there is more
// than one shape or a nested clip. even_odd is false for an empty clip.
std::shared_ptr<const SvgClip> convert_clip(const zs::ClipPath& clip) {
  return cached<SvgClip>(
      &ConversionCache::clips, ConversionCache::key(&clip, ColorMode::normal(), 1), [&] {
        auto out = std::make_shared<SvgClip>();
        // Counts nested clip conversions on this thread, reached through clip_shapes and nested
        // clip paths. Past 64 an empty clip is returned, and Leave undoes the increment on every
        // return path.
        thread_local int depth = 0;
        if (depth > 64)
          return std::shared_ptr<const SvgClip>(std::move(out));  // the parser drops cycles
        ++depth;
        struct Leave {
          ~Leave() { --depth; }
        } leave;
        ClipCollect acc;
        if (clip.root) collect_clip(*clip.root, clip.transform, acc, 0);
        out->path = std::move(acc.path);
        out->even_odd = acc.shapes > 0 && acc.all_even_odd;
        // The root transform goes on the shapes group because clip_shapes does not bake it in as
        // collect_clip does.
        if (clip.root && (acc.shapes > 1 || acc.own_clips)) {
          out->shapes = std::make_unique<SvgGroup>();
          out->shapes->transform = affine(clip.transform);
          clip_shapes(*clip.root, *out->shapes, 0);
        }
        if (clip.clip_path) out->nested = convert_clip(*clip.clip_path);
        return std::shared_ptr<const SvgClip>(std::move(out));
      });
}

// Cached by the mask's address alone. An alpha mask's content is drawn in opaque black, so only
// its coverage and opacity count. Nested masks are converted the same way.
std::shared_ptr<const SvgMask> convert_mask(const zs::Mask& mask) {
  return cached<SvgMask>(
      &ConversionCache::masks, ConversionCache::key(&mask, ColorMode::normal(), 1), [&] {
        auto out = std::make_shared<SvgMask>();
        // Luminance masks keep their colours: the painter turns the drawn content's
        // luminance into alpha, once all of it (overlaps included) is drawn.
        const ColorMode mode = mask.kind == zs::MaskType::Luminance
                                   ? ColorMode::normal()
                                   : ColorMode::solid_color({0, 0, 0}, 255);
        if (mask.root) out->content = convert_group(*mask.root, mode);
        out->x0 = mask.rect.x0;
        out->y0 = mask.rect.y0;
        out->x1 = mask.rect.x1;
        out->y1 = mask.rect.y1;
        out->kind = mask.kind == zs::MaskType::Luminance ? MaskKind::Luminance : MaskKind::Alpha;
        if (mask.mask) out->nested = convert_mask(*mask.mask);
        return std::shared_ptr<const SvgMask>(std::move(out));
      });
}

// ---- Groups and children ---------------------------------------------------------

namespace {

Cap cap_of(zs::LineCap c) {
  switch (c) {
    case zs::LineCap::Round:
      return Cap::Round;
    case zs::LineCap::Square:
      return Cap::Square;
    default:
      return Cap::Butt;
  }
}

Join join_of(zs::LineJoin j) {
  switch (j) {
    case zs::LineJoin::Round:
      return Join::Round;
    case zs::LineJoin::Bevel:
      return Join::Bevel;
    default:
      return Join::Miter;
  }
}

// Zero, negative, NaN and infinite values all give nullopt.
std::optional<float> positive(double v) {
  if (v > 0 && std::isfinite(v)) return static_cast<float>(v);
  return std::nullopt;
}

// Converting follows nested groups on the C++ stack; the parser caps the
// nesting it produces, and this guard keeps a hand-built tree from going deeper.
thread_local int g_depth = 0;
// The count goes up even when the limit is passed, and the destructor always brings it back down.
// The limit leaves eight levels above the parser's own depth cap.
struct DepthGuard {
  DepthGuard() { ++g_depth; }
  ~DepthGuard() { --g_depth; }
  bool too_deep() const { return g_depth > zs::kMaxConvertDepth + 8; }
};

}  // namespace

// Only a single filter with a single primitive is handled. A blur uses the mean of its two
// deviations (2 and 4 give 3). Other primitives add no effect, though the linear-light flag is
// still copied.
SvgGroup convert_group(const zs::Group& g, const ColorMode& mode) {
  SvgGroup out;
  DepthGuard guard;
  if (guard.too_deep()) return out;
  if (g.filters.size() == 1 && g.filters[0] && g.filters[0]->primitives.size() == 1) {
    const auto& prim = g.filters[0]->primitives[0];
    if (const auto* blur = std::get_if<zs::GaussianBlur>(&prim)) {
      out.blur = positive((blur->std_dev_x + blur->std_dev_y) / 2);
    } else if (const auto* ds = std::get_if<zs::DropShadow>(&prim)) {
      auto sh = std::make_unique<SvgShadow>();
      // The silhouette is blurred opaque and its alpha then floods the colour at the
      // flood opacity, as the filter blurs the source's alpha before flooding it.
      const auto a = static_cast<std::uint8_t>(std::lround(clamp01(ds->opacity) * 255.0f));
      // The silhouette is converted in solid mode with full alpha, whatever mode the caller
      // passed.
      convert_children(g, ColorMode::solid_color(ds->color, 255), sh->content);
      sh->color = Color{ds->color.r / 255.0f, ds->color.g / 255.0f, ds->color.b / 255.0f, 1};
      sh->opacity = a / 255.0f;
      sh->blur = positive((ds->std_dev_x + ds->std_dev_y) / 2);
      sh->dx = std::isfinite(ds->dx) ? ds->dx : 0;
      sh->dy = std::isfinite(ds->dy) ? ds->dy : 0;
      out.shadow = std::move(sh);
    }
    out.filter_linear_light = g.filters[0]->linear_rgb;
    const auto& r = g.filters[0]->rect;
    // Filter functions (no id) have no region of their own.
    if ((out.blur || out.shadow) && !g.filters[0]->id.empty() && r.x1 > r.x0 && r.y1 > r.y0)
      out.filter_region = zav::geom::Rect{r.x0, r.y0, r.x1, r.y1};
  }
  // Clip and mask are converted before the children, so shared ones enter the cache first.
  out.transform = affine(g.transform);
  out.opacity = clamp01(g.opacity);
  if (g.clip_path) out.clip = convert_clip(*g.clip_path);
  if (g.mask) out.mask = convert_mask(*g.mask);
  convert_children(g, mode, out);
  return out;
}

// A node is counted for each child before its kind is checked, so skipped children count too. Once
// the cap is reached, the remaining siblings are dropped and parse_full refuses the document. Text
// is drawn only through its outline group.
void convert_children(const zs::Group& g, const ColorMode& mode, SvgGroup& out) {
  for (const auto& child : g.children) {
    if (!count_node()) return;
    if (const auto* grp = std::get_if<std::shared_ptr<zs::Group>>(&child)) {
      if (*grp) out.children.push_back(SvgNode{convert_group(**grp, mode)});
    } else if (const auto* txt = std::get_if<std::shared_ptr<zs::Text>>(&child)) {
      if (*txt && (*txt)->outline)
        out.children.push_back(SvgNode{convert_group(*(*txt)->outline, mode)});
    } else if (const auto* pp = std::get_if<std::shared_ptr<zs::Path>>(&child)) {
      const auto& p = **pp;
      if (!p.visible || (!p.fill && !p.stroke)) continue;
      auto sp = std::make_unique<SvgPath>();
      if (p.fill) {
        sp->fill = paint(p.fill->paint, mode, p.fill->opacity);
        sp->fill_rule =
            p.fill->rule == zs::FillRule::EvenOdd ? FillRule::EvenOdd : FillRule::NonZero;
      }
      if (p.stroke) {
        const auto& s = *p.stroke;
        // Start and end caps both take the stroke's one cap.
        SvgStroke st{paint(s.paint, mode, s.opacity)};
        st.width = s.width;
        st.start_cap = st.end_cap = cap_of(s.cap);
        st.join = join_of(s.join);
        st.miter_limit = s.miter_limit;
        st.dashes = s.dasharray;
        st.dash_offset = s.dashoffset;
        sp->stroke = std::move(st);
      }
      sp->stroke_first = p.paint_order == zs::PaintOrder::StrokeAndFill;
      sp->anti_alias = p.anti_alias;
      sp->path = shared_path(p.data);
      out.children.push_back(SvgNode{std::move(sp)});
    } else if (const auto* ip = std::get_if<std::shared_ptr<zs::Image>>(&child)) {
      const auto& img = **ip;
      if (!img.visible) continue;
      // A nested document is scaled from its own size to the image box and clipped to it. A 100×50
      // document in a 200×200 image is scaled by (2,4), composed with the root's own transform.
      if (const auto* doc = std::get_if<std::shared_ptr<const zs::Document>>(&img.kind)) {
        const auto& d = **doc;
        // A zero or NaN size is skipped, so the scale never divides by zero.
        if (!(d.width > 0 && d.height > 0)) continue;
        SvgGroup inner = convert_group(d.root, mode);
        inner.transform =
            Affine::scale(img.width / d.width, img.height / d.height) * inner.transform;
        SvgGroup outer;
        auto box = std::make_shared<SvgClip>();
        box->path = zav::geom::rect_path({0, 0, img.width, img.height});
        outer.clip = std::move(box);
        outer.children.push_back(SvgNode{std::move(inner)});
        out.children.push_back(SvgNode{std::move(outer)});
      } else if (const auto* raster = std::get_if<zs::RasterImage>(&img.kind)) {
        // Raster images are left out of solid-colour conversions, that is alpha masks and
        // drop-shadow silhouettes.
        if (mode.kind != ColorMode::Kind::Normal) continue;
        if (raster->format == zs::RasterImage::Format::Rgba) {  // a colour glyph's bitmap
          if (auto b = glyph_bitmap(*raster))
            out.children.push_back(SvgNode{SvgImage{std::move(b), img.width, img.height}});
          continue;
        }
        // The index is checked against the list, and null entries are skipped.
        const auto idx = marker_index(*raster);
        const auto& list = parsing_images();
        if (!idx || *idx >= list.size() || !list[*idx]) continue;
        out.children.push_back(SvgNode{SvgImage{list[*idx], img.width, img.height}});
      }
    }
  }
}

// ---- Parsing ---------------------------------------------------------------------

Result<std::shared_ptr<const SvgDocument>> SvgDocument::parse_full(
    std::string_view data, const std::shared_ptr<const SvgFonts>& fonts,
    const std::shared_ptr<const NamedImages>& images, std::optional<Color> colour) {
  using R = Result<std::shared_ptr<const SvgDocument>>;
  // Holds the inflated text, since data points into it for the rest of the function.
  std::string inflated;
  if (zs::is_gzip(data)) {
    auto r = inflate_capped(data);
    if (!r) return R::err(r.error());
    inflated = std::move(r).value();
    data = inflated;
  }

  zs::Options opt;
  opt.font_family = "Roboto";
  opt.accept_gzip = false;  // inflated once above; still gzip means gzipped twice
  if (colour) opt.root_color = override_value(*colour);
  if (fonts && fonts->shape) opt.font = fonts->shape;
  // Raster data URLs are never drawn; dropping them here also means the only
  // raster images in the tree are the markers made below.
  opt.data_image = [](std::string_view,
                      const std::vector<std::uint8_t>&) -> std::optional<zs::ImageKind> {
    return std::nullopt;
  };
  // The first entry whose name equals href and whose bitmap is not null wins. Its position in
  // images becomes the marker's index.
  opt.image = [&images](std::string_view href) -> std::optional<zs::ImageKind> {
    if (!images) return std::nullopt;
    for (std::size_t i = 0; i < images->size(); ++i) {
      const auto& [name, bmp] = (*images)[i];
      if (name != href || !bmp) continue;
      zs::RasterImage img;
      img.format = zs::RasterImage::Format::Png;
      img.bytes = marker(bmp->width, bmp->height, static_cast<std::uint32_t>(i));
      return zs::ImageKind{std::move(img)};
    }
    return std::nullopt;
  };

  // Parse errors return before any cache or image list is set up.
  auto parsed = zs::parse(data, opt);
  if (!parsed) return R::err(parsed.error);

  // Declared before clear, so clear's destructor runs first and empties the list, then the scope
  // restores the previous cache.
  CacheScope scope;
  auto& list = parsing_images();
  list.clear();
  // Null bitmaps are pushed too, so indices here line up with the positions the image hook wrote
  // into markers.
  if (images)
    for (const auto& [name, bmp] : *images) list.push_back(bmp);
  struct Clear {
    ~Clear() { parsing_images().clear(); }
  } clear;

  auto doc = std::make_shared<SvgDocument>();
  doc->root = convert_group(parsed.document->root, ColorMode::normal());
  // When the node cap was passed, the partial tree is thrown away and the document refused.
  if (scope.cache.over) return R::err("the maximum number of SVG elements has been reached");
  // The background is added only when present with positive opacity. It becomes the first child of
  // a new root, under the old one.
  if (const auto& bg = parsed.document->background; bg && parsed.document->background_opacity > 0) {
    // The background fills the document's box under the root's content.
    auto fill = std::make_unique<SvgPath>();
    fill->fill = SvgFill{color(*bg, parsed.document->background_opacity, ColorMode::normal())};
    fill->path = std::make_shared<const BezPath>(zav::geom::rect_path(
        {0, 0, double(parsed.document->width), double(parsed.document->height)}));
    SvgGroup outer;
    outer.children.push_back(SvgNode{std::move(fill)});
    outer.children.push_back(SvgNode{std::move(doc->root)});
    doc->root = std::move(outer);
  }
  doc->width = parsed.document->width;
  doc->height = parsed.document->height;
  doc->has_text = parsed.document->has_text;
  // Moving the list makes the document own every glyph bitmap made during this conversion.
  doc->glyph_bitmaps = std::move(scope.cache.glyph_bitmap_list);
  doc->revision = REVISION.fetch_add(1);
  return R::ok(std::move(doc));
}

}  // namespace engine_core::svg

#include "engine_render/svg_paint.h"

#include <hb-ot.h>
#include <hb.h>
#include <png.h>
#include <unicode/ubidi.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include "engine_render/fonts.h"
#include "engine_render/svg_colr.h"
#include "geom/path_ops.h"
#include "geom/shapes.h"
#include "geom/stroke.h"
#include "text/fonts.h"
#include "text/utf8.h"

namespace engine_render {

namespace es = engine_core::svg;
namespace zs = zav::scene;
using zav::geom::Affine;
using zav::geom::BezPath;
using zav::geom::Rect;

namespace {

// Cairo takes a layer alpha this close to 1 as opaque, so such a layer only
// isolates its content (a mask's destination-in must not reach the backdrop).
constexpr float kIsolate = 0.9999f;

// Groups nest on the C++ stack; the conversion bounds the depth it produces,
// this bounds what painting follows.
constexpr int kMaxPaintDepth = 1100;
thread_local int g_paint_depth = 0;

// Shared patterns and masks let a small document ask for a great many draws
// (a big pattern behind thousands of shapes). One document paint draws at most
// this many shapes, images and tiles; past it the rest is left out, so the
// scene stays bounded.
thread_local std::uint64_t g_draws_left = 0;

bool take_draw() {
  if (g_draws_left == 0) return false;
  --g_draws_left;
  return true;
}

// Entered by each public painting call; the outermost one starts the budget.
struct PaintDepth {
  PaintDepth() {
    if (g_paint_depth == 0) g_draws_left = kMaxSvgDraws;
    ++g_paint_depth;
  }
  ~PaintDepth() { --g_paint_depth; }
  PaintDepth(const PaintDepth&) = delete;
  PaintDepth& operator=(const PaintDepth&) = delete;
  bool too_deep() const { return g_paint_depth > kMaxPaintDepth; }
  bool outermost() const { return g_paint_depth == 1; }
};

void paint_group(const SvgGroup& group, const Affine& transform, zs::Scene& scene);

zs::Color scene_color(const engine_core::Color& c) { return {c.r, c.g, c.b, c.a}; }

zs::Extend scene_extend(es::Extend e) {
  switch (e) {
    case es::Extend::Repeat:
      return zs::Extend::Repeat;
    case es::Extend::Reflect:
      return zs::Extend::Reflect;
    default:
      return zs::Extend::Pad;
  }
}

std::vector<zs::ColorStop> scene_stops(const std::vector<es::SvgStop>& stops) {
  std::vector<zs::ColorStop> out;
  out.reserve(stops.size());
  for (const auto& s : stops) out.push_back({s.offset, scene_color(s.color)});
  return out;
}

zs::FillRule scene_rule(es::FillRule r) {
  return r == es::FillRule::EvenOdd ? zs::FillRule::EvenOdd : zs::FillRule::NonZero;
}

zs::StrokeStyle scene_stroke(const es::SvgStroke& s) {
  zs::StrokeStyle st;
  st.width = s.width;
  auto join = [](es::Join j) {
    return j == es::Join::Round   ? zs::Join::Round
           : j == es::Join::Bevel ? zs::Join::Bevel
                                  : zs::Join::Miter;
  };
  auto cap = [](es::Cap c) {
    return c == es::Cap::Round    ? zs::Cap::Round
           : c == es::Cap::Square ? zs::Cap::Square
                                  : zs::Cap::Butt;
  };
  st.join = join(s.join);
  st.miter_limit = s.miter_limit;
  st.start_cap = cap(s.start_cap);
  st.end_cap = cap(s.end_cap);
  st.dashes = s.dashes;
  st.dash_offset = s.dash_offset;
  return st;
}

zav::geom::StrokeStyle geom_stroke(const es::SvgStroke& s) {
  zav::geom::StrokeStyle st;
  st.width = s.width;
  st.join = s.join == es::Join::Round   ? zav::geom::Join::Round
            : s.join == es::Join::Bevel ? zav::geom::Join::Bevel
                                        : zav::geom::Join::Miter;
  st.miter_limit = s.miter_limit;
  auto cap = [](es::Cap c) {
    return c == es::Cap::Round    ? zav::geom::Cap::Round
           : c == es::Cap::Square ? zav::geom::Cap::Square
                                  : zav::geom::Cap::Butt;
  };
  st.start_cap = cap(s.start_cap);
  st.end_cap = cap(s.end_cap);
  st.dash_pattern = s.dashes;
  st.dash_offset = s.dash_offset;
  return st;
}

// Sets a gradient paint; false when the paint is not a gradient.
bool set_gradient(const es::SvgFill& paint, zs::Scene& scene) {
  if (const auto* lg = std::get_if<es::SvgLinear>(&paint)) {
    zs::Gradient g{zs::LinearGradient{lg->start, lg->end}, scene_stops(lg->stops),
                   scene_extend(lg->extend)};
    scene.set_paint(zs::Paint{std::move(g)});
    scene.set_paint_transform(lg->transform);
    return true;
  }
  if (const auto* rg = std::get_if<es::SvgRadial>(&paint)) {
    zs::Gradient g{
        zs::RadialGradient{rg->start_center, rg->start_radius, rg->end_center, rg->end_radius},
        scene_stops(rg->stops), scene_extend(rg->extend)};
    scene.set_paint(zs::Paint{std::move(g)});
    scene.set_paint_transform(rg->transform);
    return true;
  }
  return false;
}

// Fills `path` (in the space of `transform`) with a tiled pattern. The tile is drawn once,
// into a scene of its own at the size it has in the target rounded to whole pixels, and
// repeated by the renderer at that whole-pixel period, so neighbouring tiles meet without
// anti-aliased seams at any scale (a 28.8 px tile repeats every 29 px).
void fill_pattern(const es::SvgPattern& pat, const BezPath& path, zs::FillRule rule,
                  const Affine& transform, zs::Scene& scene) {
  const double tw = pat.x1 - pat.x0, th = pat.y1 - pat.y0;
  if (!(tw > 0) || !(th > 0) || !std::isfinite(tw) || !std::isfinite(th) || path.empty()) return;
  const auto inv = pat.transform.inverse();
  if (!inv) return;
  const Rect box = inv->apply_rect(zav::geom::bounding_box(path));
  if (!box.is_finite()) return;
  const double c0 = std::floor((box.x0 - pat.x0) / tw), c1 = std::ceil((box.x1 - pat.x0) / tw);
  const double r0 = std::floor((box.y0 - pat.y0) / th), r1 = std::ceil((box.y1 - pat.y0) / th);
  const double cols = c1 - c0, rows = r1 - r0;
  if (!(cols > 0) || !(rows > 0) || !(cols * rows <= double(kMaxPatternTiles))) return;
  // The tile's size in target pixels, whole pixels, bounded: its width scales by the length
  // of the transform's first row, its height by the second (the columns' lengths unless the
  // transform skews). Under a skew this sizes, and so rounds, the tile as reference
  // renderings of SVG patterns do.
  const Affine m = transform * pat.transform;
  const double pw = tw * std::hypot(m.a, m.c), ph = th * std::hypot(m.b, m.d);
  if (!std::isfinite(pw) || !std::isfinite(ph)) return;
  const double iw = std::clamp(std::round(pw), 1.0, double(kMaxPatternTileSide));
  const double ih = std::clamp(std::round(ph), 1.0, double(kMaxPatternTileSide));
  // The content is drawn at its true scale into the whole-pixel tile, so texels land on
  // pixels and edges stay sharp; the period becomes the rounded size (under half a pixel
  // per tile off). A tile clamped to the bounds is stretched to fit instead.
  const bool whole = iw == std::round(pw) && ih == std::round(ph);
  const double sx = whole ? pw / tw : iw / tw, sy = whole ? ph / th : ih / th;
  auto tile = std::make_shared<zs::Scene>(std::uint32_t(iw), std::uint32_t(ih));
  tile->set_sampled_coverage(true);
  paint_svg_group(pat.content, Affine::scale(sx, sy), *tile);  // content is tile-relative
  scene.set_transform(transform);
  scene.set_paint(zs::TileBrush{std::move(tile)});
  scene.set_paint_transform(pat.transform * Affine::translate(pat.x0, pat.y0) *
                            Affine::scale(1 / sx, 1 / sy));
  scene.set_fill_rule(rule);
  scene.fill_path(path);
  scene.set_fill_rule(zs::FillRule::NonZero);
  scene.set_paint_transform(Affine::identity());
}

// Whether a cubic of the path has a control arm that is not zero but far shorter than the
// stroke is wide: its end tangent turns within a sliver of the curve.
bool has_degenerate_arm(const BezPath& path, double width) {
  zav::geom::Point last{};
  for (const auto& el : path.elements()) {
    using K = zav::geom::PathEl::Kind;
    if (el.kind == K::CurveTo) {
      auto arm = [](zav::geom::Point a, zav::geom::Point b) {
        return std::hypot(a.x - b.x, a.y - b.y);
      };
      for (double d : {arm(last, el.p[0]), arm(el.p[1], el.p[2])})
        if (d > 0 && d < width / 4) return true;
    }
    if (el.kind != K::ClosePath && el.point_count() > 0) last = el.p[el.point_count() - 1];
  }
  return false;
}

void paint_image(const es::SvgImage& img, zs::Scene& scene) {
  if (!img.bitmap || !take_draw()) return;
  const auto& b = *img.bitmap;
  if (b.width < 1 || b.width > 8192 || b.height < 1 || b.height > 8192) return;
  if (!(img.width > 0) || !(img.height > 0) || !std::isfinite(img.width) ||
      !std::isfinite(img.height))
    return;
  scene.set_paint(zs::ImageBrush{svg_texture_id(b.id), std::nullopt});
  scene.set_paint_transform(Affine::scale(img.width / b.width, img.height / b.height));
  scene.fill_rect(Rect{0, 0, img.width, img.height});
  scene.set_paint_transform(Affine::identity());
}

void paint_path(const es::SvgPath& p, const Affine& t, zs::Scene& scene) {
  auto fill = [&] {
    if (p.fill) paint_svg_shape(*p.fill, p.path, p.fill_rule, t, scene);
  };
  auto stroke = [&] {
    if (p.stroke) paint_svg_shape(*p.stroke, p.path, t, scene);
  };
  if (!p.anti_alias) scene.set_antialias(false);
  if (p.stroke_first) {
    stroke();
    fill();
  } else {
    fill();
    stroke();
  }
  if (!p.anti_alias) scene.set_antialias(true);
}

}  // namespace

void paint_svg_shape(const es::SvgFill& paint, const std::shared_ptr<const BezPath>& path,
                     es::FillRule rule, const Affine& transform, zs::Scene& scene) {
  PaintDepth depth;
  scene.set_transform(transform);
  if (!path || !take_draw()) return;
  if (const auto* pat = std::get_if<std::shared_ptr<const es::SvgPattern>>(&paint)) {
    if (*pat) fill_pattern(**pat, *path, scene_rule(rule), transform, scene);
    return;
  }
  const bool gradient = set_gradient(paint, scene);
  if (!gradient) scene.set_paint(scene_color(std::get<engine_core::Color>(paint)));
  const bool even_odd = rule == es::FillRule::EvenOdd;  // non-zero is the resting rule
  if (even_odd) scene.set_fill_rule(zs::FillRule::EvenOdd);
  scene.fill_path(path);
  if (even_odd) scene.set_fill_rule(zs::FillRule::NonZero);
  if (gradient) scene.set_paint_transform(Affine::identity());
}

void paint_svg_shape(const es::SvgFill& paint, const BezPath& path, es::FillRule rule,
                     const Affine& transform, zs::Scene& scene) {
  paint_svg_shape(paint, std::make_shared<const BezPath>(path), rule, transform, scene);
}

void paint_svg_shape(const es::SvgStroke& stroke, const std::shared_ptr<const BezPath>& path,
                     const Affine& transform, zs::Scene& scene) {
  PaintDepth depth;
  scene.set_transform(transform);
  if (!path || !take_draw()) return;
  if (const auto* pat = std::get_if<std::shared_ptr<const es::SvgPattern>>(&stroke.paint)) {
    if (!*pat) return;
    const BezPath outline = zav::geom::stroke(*path, geom_stroke(stroke), 0.25);
    fill_pattern(**pat, outline, zs::FillRule::NonZero, transform, scene);
    return;
  }
  const bool gradient = set_gradient(stroke.paint, scene);
  if (!gradient) scene.set_paint(scene_color(std::get<engine_core::Color>(stroke.paint)));
  if (has_degenerate_arm(*path, stroke.width)) {
    // The rasteriser's stroker offsets such curves badly (the band narrows along the
    // curve); the geometry library's outline, at a tenth of a target pixel, does not.
    const double scale = std::sqrt(std::abs(transform.determinant()));
    const double tolerance = scale > 0 && std::isfinite(scale) ? std::max(0.1 / scale, 1e-4) : 0.1;
    scene.fill_path(zav::geom::stroke(*path, geom_stroke(stroke), tolerance));
  } else {
    scene.stroke_path(path, scene_stroke(stroke));
  }
  if (gradient) scene.set_paint_transform(Affine::identity());
}

void paint_svg_shape(const es::SvgStroke& stroke, const BezPath& path, const Affine& transform,
                     zs::Scene& scene) {
  paint_svg_shape(stroke, std::make_shared<const BezPath>(path), transform, scene);
}

void paint_svg_mask(const es::SvgMask& mask, const Affine& transform, zs::Scene& scene) {
  PaintDepth depth;
  if (depth.too_deep()) return;
  scene.set_transform(transform);
  zs::Layer keep;
  keep.blend = zs::BlendMode{zs::Mix::Normal, zs::Compose::DestIn};
  keep.luminance_to_alpha = mask.kind == es::MaskKind::Luminance;
  scene.push_layer(keep);
  scene.push_clip_layer(zav::geom::rect_path({mask.x0, mask.y0, mask.x1, mask.y1}));
  paint_svg_group(mask.content, transform, scene);
  if (mask.nested) paint_svg_mask(*mask.nested, transform, scene);
  scene.pop_layer();
  scene.pop_layer();
  scene.set_transform(transform);
}

// SVG filter blurs (recursive or box passes, see filter_blur); filter elements work in
// linear light, filter functions in sRGB.
static zs::Layer::BlurKind blur_kind(const SvgGroup& group) {
  return group.filter_linear_light ? zs::Layer::BlurKind::FilterLinearLight
                                   : zs::Layer::BlurKind::Filter;
}

void paint_svg_group(const SvgGroup& group, const Affine& transform, zs::Scene& scene) {
  PaintDepth depth;
  if (depth.too_deep()) return;
  // Documents count coverage on a grid of samples, as SVG renderers do; the scene
  // goes back to exact coverage after them.
  if (depth.outermost()) {
    scene.set_sampled_coverage(true);
    paint_group(group, transform, scene);
    scene.set_sampled_coverage(false);
  } else {
    paint_group(group, transform, scene);
  }
}

namespace {

void paint_group(const SvgGroup& group, const Affine& transform, zs::Scene& scene) {
  const Affine t = transform * group.transform;
  scene.set_transform(t);

  // Clip layers, the end of the chain first; opacity and blur ride on the
  // last one. Clips whose region is not one path (several shapes, shapes
  // clipped themselves) and masks act on the group's drawing once it is
  // done, so that drawing gets an isolated layer of its own (carrying the
  // opacity) with the blur in a layer inside it, applied before them.
  std::vector<const es::SvgClip*> chain;
  for (const es::SvgClip* c = group.clip.get(); c && chain.size() < 64; c = c->nested.get())
    chain.push_back(c);
  const bool opacity = group.opacity < 1;
  const float blur = group.blur ? *group.blur : 0.0f;
  const bool region = std::any_of(chain.begin(), chain.end(),
                                  [](const es::SvgClip* c) { return c->shapes != nullptr; });
  const bool isolate = region || group.mask;
  std::size_t pushed = 0;
  if (group.filter_region) {
    scene.push_clip_layer(zav::geom::rect_path(*group.filter_region));
    ++pushed;
  }
  for (std::size_t i = chain.size(); i-- > 0;) {
    if (chain[i]->shapes) continue;
    zs::Layer l;
    l.clip = chain[i]->path;
    l.clip_rule = chain[i]->even_odd ? zs::FillRule::EvenOdd : zs::FillRule::NonZero;
    if (i == 0 && !isolate) {
      l.opacity = group.opacity;
      l.blur_std_dev = blur;
      l.blur_kind = blur_kind(group);
    }
    scene.push_layer(l);
    ++pushed;
  }
  const bool own_clip = !chain.empty() && !chain[0]->shapes;
  if (isolate) {
    zs::Layer l;
    l.opacity = opacity ? group.opacity : kIsolate;
    scene.push_layer(l);
    ++pushed;
  } else if (!own_clip && (opacity || blur > 0)) {
    zs::Layer l;
    l.opacity = group.opacity;
    l.blur_std_dev = blur;
    l.blur_kind = blur_kind(group);
    scene.push_layer(l);
    ++pushed;
  }
  const bool blur_layer = isolate && blur > 0;
  if (blur_layer) {
    zs::Layer l;
    l.blur_std_dev = blur;
    l.blur_kind = blur_kind(group);
    scene.push_layer(l);
  }

  if (group.shadow) {
    const auto& sh = *group.shadow;
    const Affine st = t * Affine::translate(sh.dx, sh.dy);
    zs::Layer l;
    l.blur_std_dev = sh.blur ? *sh.blur : 0.0f;
    l.flood = zs::Color{sh.color.r, sh.color.g, sh.color.b, sh.opacity};
    l.blur_kind = blur_kind(group);
    scene.push_layer(l);
    paint_svg_group(sh.content, st, scene);
    scene.pop_layer();
    scene.set_transform(t);
  }

  for (const auto& child : group.children) {
    if (const auto* g = std::get_if<SvgGroup>(&child.v)) {
      paint_svg_group(*g, t, scene);
      scene.set_transform(t);
    } else if (const auto* p = std::get_if<std::unique_ptr<es::SvgPath>>(&child.v)) {
      if (*p) paint_path(**p, t, scene);  // leaves the transform at t
    } else if (const auto* img = std::get_if<es::SvgImage>(&child.v)) {
      scene.set_transform(t);
      paint_image(*img, scene);
    }
  }

  if (blur_layer) scene.pop_layer();
  for (const es::SvgClip* c : chain) {
    if (!c->shapes) continue;
    scene.set_transform(t);
    zs::Layer keep;
    keep.blend = zs::BlendMode{zs::Mix::Normal, zs::Compose::DestIn};
    scene.push_layer(keep);
    paint_svg_group(*c->shapes, t, scene);
    scene.pop_layer();
  }
  if (group.mask) paint_svg_mask(*group.mask, t, scene);
  for (std::size_t i = 0; i < pushed; ++i) scene.pop_layer();
  scene.set_transform(t);
}

}  // namespace

// ---- Fonts -----------------------------------------------------------------------

namespace {

// The bidi embedding level of every byte of `text`: the Unicode bidi algorithm run with
// the paragraph's direction, or the paragraph's own level throughout when the direction
// is forced (bidi-override).
std::vector<std::uint8_t> bidi_levels(std::string_view text, bool rtl, bool forced) {
  const std::uint8_t para = rtl ? 1 : 0;
  std::vector<std::uint8_t> out(text.size(), para);
  if (forced || text.empty()) return out;
  std::vector<UChar> units;
  std::vector<std::pair<std::size_t, std::size_t>> bytes;  // of each code unit's character
  for (std::size_t i = 0; i < text.size();) {
    const auto d = zav::text::decode_utf8(text, i);
    const bool pair = d.cp > 0xFFFF;
    units.push_back(static_cast<UChar>(pair ? 0xD800 + ((d.cp - 0x10000) >> 10) : d.cp));
    if (pair) units.push_back(static_cast<UChar>(0xDC00 + ((d.cp - 0x10000) & 0x3FF)));
    bytes.insert(bytes.end(), pair ? 2 : 1, {i, d.len});
    i += d.len;
  }
  UErrorCode err = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_open();
  ubidi_setPara(bidi, units.data(), static_cast<int32_t>(units.size()), para, nullptr, &err);
  if (U_SUCCESS(err))
    for (std::size_t u = 0; u < units.size(); ++u)
      std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(bytes[u].first), bytes[u].second,
                  ubidi_getLevelAt(bidi, static_cast<int32_t>(u)));
  ubidi_close(bidi);
  return out;
}

class SvgShaper {
 public:
  SvgShaper(const std::vector<std::vector<std::uint8_t>>& blobs, bool system_fonts)
      : fonts_(zav::text::CollectionOptions{system_fonts}) {
    for (const auto& b : blobs) fonts_.register_blob(zav::text::FontBlob::copy_of(b));
    zav::text::add_builtin_aliases(fonts_);
    fonts_.add_family_alias("serif", std::string(fonts::DEFAULT_FAMILY));
    fonts_.add_family_alias("sans-serif", std::string(fonts::DEFAULT_FAMILY));
    if (fonts_.has_family(fonts::MONOSPACE_FAMILY))
      fonts_.add_family_alias("monospace", std::string(fonts::MONOSPACE_FAMILY));
    else
      fonts_.add_family_alias("monospace", std::string(zav::text::kMonospaceFamily));
  }

  std::optional<zav::svg::ShapedRun> shape(std::string_view text, const zav::svg::FontSpec& spec) {
    const bool italic = spec.style != zav::svg::FontStyle::Normal;
    const float weight = static_cast<float>(spec.weight);
    // The faces of the listed families, in the order written; the first is the text's face.
    std::vector<std::shared_ptr<const zav::text::Face>> listed;
    for (const auto& fam : spec.families)
      if (auto f = fonts_.match(fam, weight, italic);
          f && std::find(listed.begin(), listed.end(), f) == listed.end())
        listed.push_back(std::move(f));
    std::shared_ptr<const zav::text::Face> face = listed.empty() ? nullptr : listed.front();
    if (!face) face = fonts_.match(fonts::DEFAULT_FAMILY, weight, italic);
    if (!face) face = fonts_.any_face(weight, italic);
    if (!face || !(spec.size > 0) || !std::isfinite(spec.size)) return std::nullopt;

    // Characters the face lacks come from the next listed family that has them, else
    // from a fallback face: the text is cut into runs of one face each, shaped separately.
    // Runs also break where the bidi level changes; each is shaped in its own direction.
    // Upright vertical text runs top to bottom in the order written.
    struct Segment {
      std::size_t begin, end;
      std::shared_ptr<const zav::text::Face> face;
      std::uint8_t level;
    };
    const std::vector<std::uint8_t> levels =
        bidi_levels(text, spec.rtl && !spec.vertical, spec.bidi_override || spec.vertical);
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < text.size();) {
      const auto d = zav::text::decode_utf8(text, i);
      std::shared_ptr<const zav::text::Face> f = face;
      if (!face->has_char(d.cp)) {
        const auto in_list = std::find_if(listed.begin(), listed.end(),
                                          [&](const auto& l) { return l->has_char(d.cp); });
        if (in_list != listed.end())
          f = *in_list;
        else if (!segments.empty() && segments.back().face->has_char(d.cp))
          f = segments.back().face;
        else if (auto fb = fonts_.fallback_for(d.cp, weight, italic))
          f = fb;
      }
      if (!segments.empty() && segments.back().face == f && segments.back().level == levels[i])
        segments.back().end = i + d.len;
      else
        segments.push_back({i, i + d.len, f, levels[i]});
      i += d.len;
    }
    std::vector<hb_feature_t> features;
    for (const auto& [tag, value] : spec.features)
      if (tag.size() == 4)
        features.push_back({HB_TAG(tag[0], tag[1], tag[2], tag[3]), value, HB_FEATURE_GLOBAL_START,
                            HB_FEATURE_GLOBAL_END});
    zav::svg::ShapedRun run;
    auto shape_segment = [&](const Segment& seg) {
      // A variable face takes the weight, width and explicit settings as axis values.
      const std::vector<hb_variation_t> vars = variations_for(*seg.face, spec);
      hb_font_t* font = seg.face->hb_font();
      hb_font_t* varied = nullptr;
      std::string vars_key;
      if (!vars.empty()) {
        // A font of its own: a sub-font would read glyphs through its parent's axis values.
        varied = hb_font_create(hb_font_get_face(font));
        hb_font_set_variations(varied, vars.data(), static_cast<unsigned>(vars.size()));
        font = varied;
        for (const auto& v : vars) {
          vars_key.append(reinterpret_cast<const char*>(&v.tag), sizeof v.tag);
          vars_key.append(reinterpret_cast<const char*>(&v.value), sizeof v.value);
        }
      }
      hb_buffer_t* buf = hb_buffer_create();
      hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()),
                         static_cast<unsigned>(seg.begin), static_cast<int>(seg.end - seg.begin));
      hb_buffer_guess_segment_properties(buf);
      hb_buffer_set_direction(buf, spec.vertical        ? HB_DIRECTION_TTB
                                   : seg.level % 2 == 1 ? HB_DIRECTION_RTL
                                                        : HB_DIRECTION_LTR);
      hb_shape(font, buf, features.data(), static_cast<unsigned>(features.size()));
      unsigned n = 0;
      const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
      const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, nullptr);
      int xs = 0, ys = 0;
      hb_font_get_scale(seg.face->hb_font(), &xs, &ys);
      const double scale = spec.size / (xs > 0 ? xs : seg.face->metrics().units_per_em);
      for (unsigned i = 0; i < n; ++i) {
        zav::svg::Glyph g;
        auto glyph_outline = [&](hb_codepoint_t gid) {
          return varied ? varied_outline(*seg.face, font, vars_key, gid, scale)
                        : outline(*seg.face, gid, static_cast<float>(spec.size));
        };
        g.outline = glyph_outline(info[i].codepoint);
        g.layers = colour_layers(font, info[i].codepoint, glyph_outline);
        g.bitmap = glyph_bitmap(*seg.face, info[i].codepoint, scale);
        g.picture = glyph_picture(*seg.face, info[i].codepoint, scale);
        if (!g.picture)
          g.picture = paint_graph(*seg.face, font, vars_key, info[i].codepoint, scale);
        // Top to bottom, the advance is down the line (negative y, the font's y up).
        g.x_advance = (spec.vertical ? -pos[i].y_advance : pos[i].x_advance) * scale;
        g.x_offset = pos[i].x_offset * scale;
        g.y_offset = -pos[i].y_offset * scale;
        g.cluster = info[i].cluster;  // byte offset into the whole text
        run.glyphs.push_back(std::move(g));
      }
      hb_buffer_destroy(buf);
      if (varied) hb_font_destroy(varied);
    };
    // Glyphs come back in visual order: the runs are reordered by their levels.
    std::vector<UBiDiLevel> run_levels;
    for (const auto& seg : segments) run_levels.push_back(seg.level);
    std::vector<int32_t> visual(segments.size());
    if (!segments.empty())
      ubidi_reorderVisual(run_levels.data(), static_cast<int32_t>(run_levels.size()),
                          visual.data());
    for (int32_t logical : visual) shape_segment(segments[static_cast<std::size_t>(logical)]);
    const auto& m = face->metrics();
    const double k = spec.size / m.units_per_em;
    run.metrics = zav::svg::FontMetrics{
        m.ascender * k,         -m.descender * k,     -m.underline_offset * k, m.underline_size * k,
        m.strikeout_offset * k, m.strikeout_size * k, m.x_height * k};
    // The font's subscript and superscript offsets (OS/2), in the face's own units.
    auto position = [&](hb_ot_metrics_tag_t tag) {
      hb_position_t v = 0;
      int xs = 0, ys = 0;
      hb_font_get_scale(face->hb_font(), &xs, &ys);
      if (!hb_ot_metrics_get_position(face->hb_font(), tag, &v)) return 0.0;
      return v * spec.size / (ys > 0 ? ys : m.units_per_em);
    };
    run.metrics->subscript_offset = position(HB_OT_METRICS_TAG_SUBSCRIPT_EM_Y_OFFSET);
    run.metrics->superscript_offset = position(HB_OT_METRICS_TAG_SUPERSCRIPT_EM_Y_OFFSET);
    return run;
  }

 private:
  // A glyph's bitmap as decoded once: straight RGBA and the box it fills, in font units
  // (y up, as the font gives it). Null pixels: the glyph has no bitmap.
  struct DecodedBitmap {
    std::shared_ptr<const std::vector<std::uint8_t>> rgba;
    std::uint32_t width = 0, height = 0;
    hb_glyph_extents_t box{};
  };

  // What `decode` makes of a glyph, made once and kept in `cache` (at most
  // kMaxCachedBitmaps entries; decoding runs outside the lock).
  template <class Map, class Decode>
  typename Map::mapped_type decoded(Map& cache, const typename Map::key_type& key, Decode decode) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto it = cache.find(key); it != cache.end()) return it->second;
    }
    auto value = decode();
    std::lock_guard<std::mutex> lock(mutex_);
    if (cache.size() >= kMaxCachedBitmaps) cache.clear();
    cache.emplace(key, value);
    return value;
  }

  // The bitmap of a colour glyph (an sbix or CBDT PNG, from the largest strike), placed in
  // the glyph's space at `scale` user units per font unit; nothing for other glyphs.
  std::optional<zav::svg::GlyphBitmap> glyph_bitmap(const zav::text::Face& face,
                                                    std::uint32_t glyph, double scale) {
    hb_font_t* font = face.hb_font();
    if (!hb_ot_color_has_png(hb_font_get_face(font))) return std::nullopt;
    const DecodedBitmap d = decoded(bitmap_cache_, std::make_pair(&face, glyph),
                                    [&] { return decode_bitmap(font, glyph); });
    if (!d.rgba) return std::nullopt;
    const hb_glyph_extents_t& e = d.box;
    zav::svg::GlyphBitmap b{d.rgba,
                            d.width,
                            d.height,
                            e.x_bearing * scale,
                            -e.y_bearing * scale,
                            (e.x_bearing + e.width) * scale,
                            -(e.y_bearing + e.height) * scale};
    if (!(b.x1 > b.x0) || !(b.y1 > b.y0)) return std::nullopt;
    return b;
  }

  // The picture of an SVG colour glyph, in user units (`scale` per font unit); nothing for
  // other glyphs. The font's document is parsed once per glyph, drawing only the glyph's
  // element (id "glyph<id>").
  std::shared_ptr<const zav::svg::Group> glyph_picture(const zav::text::Face& face,
                                                       std::uint32_t glyph, double scale) {
    hb_face_t* hf = hb_font_get_face(face.hb_font());
    if (!hb_ot_color_has_svg(hf)) return nullptr;
    const auto picture = decoded(picture_cache_, std::make_pair(&face, glyph),
                                 [&] { return decode_picture(hf, glyph); });
    if (!picture) return nullptr;
    auto scaled = std::make_shared<zav::svg::Group>();
    scaled->transform = zav::svg::Transform::scale(scale, scale);
    scaled->children.push_back(std::const_pointer_cast<zav::svg::Group>(picture));
    return scaled;
  }

  // The picture of a colour glyph drawn from the font's paint graph (COLR version 1), in
  // user units (`scale` per font unit); nothing for other glyphs.
  std::shared_ptr<const zav::svg::Group> paint_graph(const zav::text::Face& face, hb_font_t* font,
                                                     const std::string& vars, std::uint32_t glyph,
                                                     double scale) {
    std::string key(reinterpret_cast<const char*>(&glyph), sizeof glyph);
    key += vars;
    const auto picture = decoded(graph_cache_, std::make_pair(&face, std::move(key)), [&] {
      return colr_picture(face, glyph, [&](std::uint32_t g) {
        // Font units, y up.
        auto down = varied_outline(face, font, vars, g, 1.0);
        return std::make_shared<const BezPath>(down->transformed(Affine{1, 0, 0, -1, 0, 0}));
      });
    });
    if (!picture) return nullptr;
    auto scaled = std::make_shared<zav::svg::Group>();
    scaled->transform = zav::svg::Transform::scale(scale, -scale);
    scaled->children.push_back(std::const_pointer_cast<zav::svg::Group>(picture));
    return scaled;
  }

  static std::shared_ptr<const zav::svg::Group> decode_picture(hb_face_t* face,
                                                               std::uint32_t glyph) {
    hb_blob_t* blob = hb_ot_color_glyph_reference_svg(face, glyph);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    std::string doc(data ? data : "", length);
    hb_blob_destroy(blob);
    if (doc.empty()) return nullptr;
    std::string error;
    if (zav::svg::is_gzip(doc)) {
      auto inflated = zav::svg::inflate_gzip(doc, error);
      if (!inflated) return nullptr;
      doc = std::move(*inflated);
    }
    zav::svg::Options options;  // no fonts: text in a glyph's document is not drawn
    auto parsed = zav::svg::parse(only_element(doc, "glyph" + std::to_string(glyph)), options);
    if (!parsed) return nullptr;
    return std::make_shared<const zav::svg::Group>(parsed.document->root);
  }

  // A glyph document drawing only the element with id `id`: the root's content moves into
  // defs and a use of the element follows. A document without that id is drawn whole.
  static std::string only_element(const std::string& doc, const std::string& id) {
    if (doc.find('"' + id + '"') == std::string::npos &&
        doc.find('\'' + id + '\'') == std::string::npos)
      return doc;
    const std::size_t open = doc.find("<svg");
    const std::size_t end = open == std::string::npos ? open : doc.find('>', open);
    const std::size_t close = doc.rfind("</svg>");
    if (end == std::string::npos || close == std::string::npos || close < end ||
        doc[end - 1] == '/')
      return doc;
    return doc.substr(0, end + 1) + "<defs>" + doc.substr(end + 1, close - end - 1) +
           "</defs><use href=\"#" + id + "\"/>" + doc.substr(close);
  }

  static DecodedBitmap decode_bitmap(hb_font_t* font, std::uint32_t glyph) {
    constexpr std::uint32_t kMaxSide = 2048;
    DecodedBitmap d;
    hb_blob_t* blob = hb_ot_color_glyph_reference_png(font, glyph);
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (length > 0 && hb_font_get_glyph_extents(font, glyph, &d.box) &&
        png_image_begin_read_from_memory(&img, data, length)) {
      img.format = PNG_FORMAT_RGBA;
      if (img.width > 0 && img.height > 0 && img.width <= kMaxSide && img.height <= kMaxSide) {
        std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
        if (png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) {
          d.rgba = std::make_shared<const std::vector<std::uint8_t>>(std::move(px));
          d.width = img.width;
          d.height = img.height;
        }
      }
      png_image_free(&img);
    }
    hb_blob_destroy(blob);
    return d;
  }

  // The layers of a colour glyph (COLR with the first CPAL palette), bottom first;
  // nothing for a plain glyph. Layers in the text colour have no colour of their own.
  template <class Outline>
  static std::vector<zav::svg::GlyphLayer> colour_layers(hb_font_t* font, hb_codepoint_t glyph,
                                                         Outline&& outline) {
    std::vector<zav::svg::GlyphLayer> out;
    hb_face_t* face = hb_font_get_face(font);
    if (!hb_ot_color_has_layers(face)) return out;
    unsigned count = hb_ot_color_glyph_get_layers(face, glyph, 0, nullptr, nullptr);
    if (count == 0) return out;
    std::vector<hb_ot_color_layer_t> layers(count);
    hb_ot_color_glyph_get_layers(face, glyph, 0, &count, layers.data());
    for (unsigned i = 0; i < count; ++i) {
      zav::svg::GlyphLayer layer;
      layer.outline = outline(layers[i].glyph);
      hb_color_t c = 0;
      unsigned one = 1;
      if (layers[i].color_index != 0xFFFF &&
          hb_ot_color_palette_get_colors(face, 0, layers[i].color_index, &one, &c) == 0)
        continue;  // out of the palette
      if (layers[i].color_index != 0xFFFF && one == 1) {
        auto channel = [](unsigned v) { return static_cast<std::uint8_t>(v); };
        layer.color = zav::svg::Color{channel(hb_color_get_red(c)), channel(hb_color_get_green(c)),
                                      channel(hb_color_get_blue(c))};
        layer.alpha = hb_color_get_alpha(c) / 255.0f;
      }
      out.push_back(std::move(layer));
    }
    return out;
  }

  // Axis values for a variable face: wght from the weight, wdth from the stretch, opsz
  // from the font size (unless optical sizing is off), ital for italic and slnt for
  // oblique text (italic without an ital axis too) where the face has those axes, then
  // the explicit settings (a later one wins).
  static std::vector<hb_variation_t> variations_for(const zav::text::Face& face,
                                                    const zav::svg::FontSpec& spec) {
    std::vector<hb_variation_t> out;
    hb_face_t* hf = hb_font_get_face(face.hb_font());
    if (!hb_ot_var_has_data(hf)) return out;
    auto set = [&](hb_tag_t tag, float value) {
      hb_ot_var_axis_info_t info;
      if (!hb_ot_var_find_axis_info(hf, tag, &info) || !std::isfinite(value)) return;
      for (auto& v : out)
        if (v.tag == tag) {
          v.value = value;
          return;
        }
      out.push_back({tag, value});
    };
    set(HB_TAG('w', 'g', 'h', 't'), static_cast<float>(spec.weight));
    set(HB_TAG('w', 'd', 't', 'h'), static_cast<float>(spec.stretch));
    if (spec.optical_sizing) set(HB_TAG('o', 'p', 's', 'z'), static_cast<float>(spec.size));
    hb_ot_var_axis_info_t info;
    const bool has_ital = hb_ot_var_find_axis_info(hf, HB_TAG('i', 't', 'a', 'l'), &info);
    if (spec.style == zav::svg::FontStyle::Italic && has_ital)
      set(HB_TAG('i', 't', 'a', 'l'), 1);
    else if (spec.style != zav::svg::FontStyle::Normal)
      set(HB_TAG('s', 'l', 'n', 't'), static_cast<float>(-spec.oblique_angle));
    for (const auto& [name, value] : spec.variations)
      if (name.size() == 4) set(HB_TAG(name[0], name[1], name[2], name[3]), value);
    return out;
  }

  // The outline of a glyph of a variable face at the font's axis values, in user units
  // (`scale` per font unit), cached per face, axis values, glyph and scale.
  std::shared_ptr<const BezPath> varied_outline(const zav::text::Face& face, hb_font_t* font,
                                                const std::string& vars, std::uint32_t glyph,
                                                double scale) {
    std::string key(reinterpret_cast<const char*>(&glyph), sizeof glyph);
    key.append(reinterpret_cast<const char*>(&scale), sizeof scale);
    key += vars;
    const auto full = std::make_pair(&face, std::move(key));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto it = varied_cache_.find(full); it != varied_cache_.end()) return it->second;
    }
    struct Sink {
      BezPath path;
      double k;
      zav::geom::Point pt(float x, float y) const { return {x * k, -y * k}; }
    } sink{BezPath{}, scale};
    static hb_draw_funcs_t* funcs = [] {
      hb_draw_funcs_t* f = hb_draw_funcs_create();
      hb_draw_funcs_set_move_to_func(
          f,
          [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
            auto* s = static_cast<Sink*>(d);
            s->path.move_to(s->pt(x, y));
          },
          nullptr, nullptr);
      hb_draw_funcs_set_line_to_func(
          f,
          [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float x, float y, void*) {
            auto* s = static_cast<Sink*>(d);
            s->path.line_to(s->pt(x, y));
          },
          nullptr, nullptr);
      hb_draw_funcs_set_quadratic_to_func(
          f,
          [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float cx, float cy, float x, float y,
             void*) {
            auto* s = static_cast<Sink*>(d);
            s->path.quad_to(s->pt(cx, cy), s->pt(x, y));
          },
          nullptr, nullptr);
      hb_draw_funcs_set_cubic_to_func(
          f,
          [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, float c1x, float c1y, float c2x,
             float c2y, float x, float y, void*) {
            auto* s = static_cast<Sink*>(d);
            s->path.curve_to(s->pt(c1x, c1y), s->pt(c2x, c2y), s->pt(x, y));
          },
          nullptr, nullptr);
      hb_draw_funcs_set_close_path_func(
          f,
          [](hb_draw_funcs_t*, void* d, hb_draw_state_t*, void*) {
            static_cast<Sink*>(d)->path.close_path();
          },
          nullptr, nullptr);
      hb_draw_funcs_make_immutable(f);
      return f;
    }();
    hb_font_get_glyph_shape(font, glyph, funcs, &sink);
    auto shared = std::make_shared<const BezPath>(std::move(sink.path));
    std::lock_guard<std::mutex> lock(mutex_);
    if (varied_cache_.size() >= kMaxCached) varied_cache_.clear();
    varied_cache_.emplace(full, shared);
    return shared;
  }

  // One outline per (face, glyph, size), shared by every character that shows it.
  std::shared_ptr<const BezPath> outline(const zav::text::Face& face, std::uint32_t glyph,
                                         float size) {
    const auto key = std::make_tuple(&face, glyph, size);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    const auto gp = face.glyph_outline(glyph, size);
    auto shared = std::make_shared<BezPath>();
    BezPath& out = *shared;
    std::size_t k = 0;
    auto pt = [&](std::size_t i) { return zav::geom::Point{gp.points[i].x, gp.points[i].y}; };
    for (auto v : gp.verbs) {
      switch (v) {
        case zav::text::PathVerb::Move:
          out.move_to(pt(k));
          k += 1;
          break;
        case zav::text::PathVerb::Line:
          out.line_to(pt(k));
          k += 1;
          break;
        case zav::text::PathVerb::Quad:
          out.quad_to(pt(k), pt(k + 1));
          k += 2;
          break;
        case zav::text::PathVerb::Cubic:
          out.curve_to(pt(k), pt(k + 1), pt(k + 2));
          k += 3;
          break;
        case zav::text::PathVerb::Close:
          out.close_path();
          break;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (cache_.size() >= kMaxCached) cache_.clear();
    cache_.emplace(key, shared);
    return shared;
  }

  static constexpr std::size_t kMaxCached = 20000;
  static constexpr std::size_t kMaxCachedBitmaps = 512;
  std::map<std::pair<const zav::text::Face*, std::uint32_t>, DecodedBitmap> bitmap_cache_;
  std::map<std::pair<const zav::text::Face*, std::uint32_t>, std::shared_ptr<const zav::svg::Group>>
      picture_cache_;
  std::map<std::pair<const zav::text::Face*, std::string>, std::shared_ptr<const zav::svg::Group>>
      graph_cache_;
  zav::text::FontCollection fonts_;
  std::mutex mutex_;
  std::map<std::tuple<const zav::text::Face*, std::uint32_t, float>, std::shared_ptr<const BezPath>>
      cache_;
  std::map<std::pair<const zav::text::Face*, std::string>, std::shared_ptr<const BezPath>>
      varied_cache_;
};

}  // namespace

std::shared_ptr<const es::SvgFonts> make_svg_fonts(
    const std::vector<std::vector<std::uint8_t>>& blobs, bool system_fonts,
    std::uint64_t generation) {
  auto shaper = std::make_shared<SvgShaper>(blobs, system_fonts);
  auto out = std::make_shared<es::SvgFonts>();
  out->shape = [shaper](std::string_view text, const zav::svg::FontSpec& spec) {
    return shaper->shape(text, spec);
  };
  out->generation = generation;
  return out;
}

std::shared_ptr<const es::SvgFonts> current_svg_fonts() {
  auto [generation, blobs] = fonts::all_fonts();
  return make_svg_fonts(blobs, fonts::system_fonts(), generation);
}

}  // namespace engine_render

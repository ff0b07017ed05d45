// Renders the shared SVG fixtures through a small painter onto lib/scene and
// compares with the reference PNGs by the fixtures' suggested rule: a pixel
// differs when any straight-alpha channel is off by more than 16 (pixels
// transparent in both are equal); a test passes with at most 1% of its
// pixels differing. The strict count (tolerance 1, no pixel) is reported too.
//
// The painter follows the engine's conversion of the tree where it is
// simpler than the SVG model (clips are one joined path, a group's filter
// counts only as a lone blur or drop shadow, drop shadows are drawn in a solid
// colour), but masks are rendered to an image and applied by luminance or
// alpha per pixel, so the figure measures the parser rather than the mask
// approximation.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "geom/path_ops.h"
#include "geom/stroke.h"
#include "scene/scene.h"
#include "svg/svg.h"

namespace fs = std::filesystem;
namespace sc = zav::scene;
using namespace zav::svg;

namespace {

// ---- colour modes ------------------------------------------------------------

struct Mode {
  // Normal keeps each paint's own colour; Solid replaces every colour with solid, which is how
  // drop-shadow copies are drawn.
  enum Kind { Normal, Solid } kind = Normal;
  Color solid;
  float solid_alpha = 1;
};

// Colours stay straight 0..1 and alpha is snapped to 8-bit steps; in Solid mode the shadow alpha
// is rounded first, e.g. opacity 0.5 with solid_alpha 0.6 gives round(0.5 * 153) = 77, so 77/255.
sc::Color convert_color(Color c, float opacity, const Mode& m) {
  opacity = std::clamp(opacity, 0.0f, 1.0f);
  switch (m.kind) {
    case Mode::Normal:
      return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, std::round(opacity * 255) / 255};
    case Mode::Solid:
      return {m.solid.r / 255.0f, m.solid.g / 255.0f, m.solid.b / 255.0f,
              float(std::round(opacity * std::round(m.solid_alpha * 255)) / 255)};
  }
  return {};
}

// The six coefficients map across in the same order.
sc::Affine to_scene(const Transform& t) { return {t.a, t.b, t.c, t.d, t.e, t.f}; }

// Returns the same object by reference, so no copy of the path is made.
const sc::Path& to_scene(const zav::geom::BezPath& p) { return p; }

sc::Path rect_path(double x0, double y0, double x1, double y1) {
  sc::Path p;
  p.move_to({x0, y0}).line_to({x1, y0}).line_to({x1, y1}).line_to({x0, y1}).close_path();
  return p;
}

// ---- painter -------------------------------------------------------------------

struct MaskImage {
  // Canvas-sized RGBA written by a nested render and read back as a layer mask texture.
  std::vector<uint8_t> rgba;
  uint32_t w = 0, h = 0;
};

struct Painter {
  sc::Scene& scene;
  // Ids start at 1 so that 0 never names an image; nested painters share this list, so ids stay
  // unique across nested masks.
  std::vector<std::unique_ptr<MaskImage>>& images;  // texture id = index + 1

  // A clip that is itself clipped pushes its own clip first, so the layers nest and intersect.
  // Every visible path in the clip tree, recursing into groups with their accumulated transforms,
  // is joined into one path; text children are not visited.
  void clip_layers(const ClipPath& clip, const Transform& t, std::vector<sc::Layer>& out) {
    if (clip.clip_path) clip_layers(*clip.clip_path, t, out);
    zav::geom::BezPath joined;
    // Cleared by any path without an even-odd fill, including one with no fill at all; count keeps
    // an empty clip on non-zero.
    bool even_odd = true;
    int count = 0;
    std::function<void(const Group&, const Transform&)> visit = [&](const Group& g,
                                                                    const Transform& acc) {
      for (auto& ch : g.children) {
        if (auto* gg = std::get_if<std::shared_ptr<Group>>(&ch)) {
          visit(**gg, acc * (*gg)->transform);
        } else if (auto* p = std::get_if<std::shared_ptr<Path>>(&ch)) {
          if (!(*p)->visible) continue;
          joined.append((*p)->data.transformed({acc.a, acc.b, acc.c, acc.d, acc.e, acc.f}));
          ++count;
          if (!(*p)->fill || (*p)->fill->rule != FillRule::EvenOdd) even_odd = false;
        }
      }
    };
    visit(*clip.root, clip.transform);
    sc::Layer l;
    l.clip = to_scene(joined);
    // Two even-odd paths give EvenOdd; one even-odd and one non-zero path give NonZero.
    l.clip_rule = (even_odd && count > 0) ? sc::FillRule::EvenOdd : sc::FillRule::NonZero;
    out.push_back(std::move(l));
  }

  // Handles colours and gradients and returns false for any other paint, so the caller draws
  // nothing. Gradient stops multiply their own opacity by the element's. The gradient transform
  // becomes the paint transform, which callers reset after drawing.
  bool set_paint(const Paint& paint, float opacity, const Mode& m, const Transform& t) {
    if (auto* c = std::get_if<Color>(&paint)) {
      scene.set_paint(convert_color(*c, opacity, m));
      return true;
    }
    auto stops = [&](const std::vector<Stop>& in) {
      std::vector<sc::ColorStop> out;
      for (auto& s : in) out.push_back({s.offset, convert_color(s.color, s.opacity * opacity, m)});
      return out;
    };
    // Any spread that is neither Pad nor Repeat becomes Reflect.
    auto extend = [](SpreadMethod s) {
      return s == SpreadMethod::Pad      ? sc::Extend::Pad
             : s == SpreadMethod::Repeat ? sc::Extend::Repeat
                                         : sc::Extend::Reflect;
    };
    if (auto* lg = std::get_if<std::shared_ptr<LinearGradient>>(&paint)) {
      sc::Gradient g{sc::LinearGradient{{(*lg)->x1, (*lg)->y1}, {(*lg)->x2, (*lg)->y2}},
                     stops((*lg)->stops), extend((*lg)->spread)};
      scene.set_paint(g);
      scene.set_paint_transform(to_scene((*lg)->transform));
      return true;
    }
    if (auto* rg = std::get_if<std::shared_ptr<RadialGradient>>(&paint)) {
      // Focal point and radius come first, then the centre and radius.
      sc::Gradient g{
          sc::RadialGradient{
              {(*rg)->fx, (*rg)->fy}, float((*rg)->fr), {(*rg)->cx, (*rg)->cy}, float((*rg)->r)},
          stops((*rg)->stops), extend((*rg)->spread)};
      scene.set_paint(g);
      scene.set_paint_transform(to_scene((*rg)->transform));
      return true;
    }
    (void)t;
    return false;
  }

  // Maps the path into pattern space with the inverse pattern transform and covers its bounding
  // box with whole tiles: a box over x 5..25 with rect.x0 0 and width 10 gives columns 0..3, i.e.
  // three. It draws nothing for empty or NaN sizes, a singular transform, or more than 2500 tiles;
  // the negated test also rejects a NaN count.
  void fill_pattern(const Pattern& pat, float opacity, const zav::geom::BezPath& path,
                    FillRule rule, const Mode& m, const Transform& t) {
    double tw = pat.rect.width(), th = pat.rect.height();
    if (!(tw > 0) || !(th > 0)) return;
    auto inv = pat.transform.inverse();
    if (!inv) return;
    auto b = zav::geom::bounding_box(path.transformed(to_geom(*inv)));
    double c0 = std::floor((b.x0 - pat.rect.x0) / tw), c1 = std::ceil((b.x1 - pat.rect.x0) / tw);
    double r0 = std::floor((b.y0 - pat.rect.y0) / th), r1 = std::ceil((b.y1 - pat.rect.y0) / th);
    double tiles = (c1 - c0) * (r1 - r0);
    if (!(tiles <= 2500)) return;
    // The clip layer takes the current fill rule, so the rule is set just before the push and
    // restored to non-zero after.
    scene.set_fill_rule(rule == FillRule::EvenOdd ? sc::FillRule::EvenOdd : sc::FillRule::NonZero);
    scene.push_clip_layer(to_scene(path));
    scene.set_fill_rule(sc::FillRule::NonZero);
    // The fill opacity is applied once to all the tiles together rather than to each colour inside
    // them.
    sc::Layer op;
    op.opacity = opacity;
    scene.push_layer(op);
    for (double r = r0; r < r1; ++r)
      for (double c = c0; c < c1; ++c) {
        // Each tile combines the current transform, the pattern transform and the tile's offset;
        // its clip rectangle is then given in the tile's own units, 0..tw by 0..th.
        Transform tile =
            t * pat.transform * Transform::translate(pat.rect.x0 + c * tw, pat.rect.y0 + r * th);
        scene.set_transform(to_scene(tile));
        scene.push_clip_layer(rect_path(0, 0, tw, th));
        paint_group(*pat.root, tile, m);
        scene.pop_layer();
      }
    // Pops the opacity layer, then the path clip, and restores the caller's transform, which the
    // tiles changed.
    scene.pop_layer();
    scene.pop_layer();
    scene.set_transform(to_scene(t));
  }

  static zav::geom::Affine to_geom(const Transform& t) { return {t.a, t.b, t.c, t.d, t.e, t.f}; }

  // Fill and stroke each restore the fill rule and paint transform they set, so later paths start
  // from the same scene state.
  void paint_path(const Path& p, const Transform& t, const Mode& m) {
    if (!p.visible) return;
    auto fill = [&] {
      if (!p.fill) return;
      if (auto* pat = std::get_if<std::shared_ptr<Pattern>>(&p.fill->paint)) {
        fill_pattern(**pat, p.fill->opacity, p.data, p.fill->rule, m, t);
        return;
      }
      if (!set_paint(p.fill->paint, p.fill->opacity, m, t)) return;
      scene.set_fill_rule(p.fill->rule == FillRule::EvenOdd ? sc::FillRule::EvenOdd
                                                            : sc::FillRule::NonZero);
      scene.fill_path(to_scene(p.data));
      scene.set_fill_rule(sc::FillRule::NonZero);
      scene.set_paint_transform({});
    };
    auto stroke = [&] {
      if (!p.stroke) return;
      const Stroke& s = *p.stroke;
      // A pattern stroke is turned into its outline with tolerance 0.25 and that outline is filled
      // with the pattern under the non-zero rule.
      if (auto* pat = std::get_if<std::shared_ptr<Pattern>>(&s.paint)) {
        zav::geom::StrokeStyle gs;
        gs.width = s.width;
        gs.join = s.join == LineJoin::Round   ? zav::geom::Join::Round
                  : s.join == LineJoin::Bevel ? zav::geom::Join::Bevel
                                              : zav::geom::Join::Miter;
        gs.miter_limit = s.miter_limit;
        gs.start_cap = gs.end_cap = s.cap == LineCap::Round    ? zav::geom::Cap::Round
                                    : s.cap == LineCap::Square ? zav::geom::Cap::Square
                                                               : zav::geom::Cap::Butt;
        gs.dash_pattern = s.dasharray;
        gs.dash_offset = s.dashoffset;
        fill_pattern(**pat, s.opacity, zav::geom::stroke(p.data, gs, 0.25), FillRule::NonZero, m,
                     t);
        return;
      }
      if (!set_paint(s.paint, s.opacity, m, t)) return;
      sc::StrokeStyle st;
      st.width = s.width;
      st.join = s.join == LineJoin::Round   ? sc::Join::Round
                : s.join == LineJoin::Bevel ? sc::Join::Bevel
                                            : sc::Join::Miter;
      st.miter_limit = s.miter_limit;
      st.start_cap = st.end_cap = s.cap == LineCap::Round    ? sc::Cap::Round
                                  : s.cap == LineCap::Square ? sc::Cap::Square
                                                             : sc::Cap::Butt;
      st.dashes = s.dasharray;
      st.dash_offset = s.dashoffset;
      scene.stroke_path(to_scene(p.data), st);
      scene.set_paint_transform({});
    };
    // With StrokeAndFill the stroke goes first and the fill paints over it.
    if (p.paint_order == PaintOrder::StrokeAndFill) {
      stroke();
      fill();
    } else {
      fill();
      stroke();
    }
  }

  // The transform is restored to t after each child, since nested groups and pattern fills leave
  // their own transform set.
  void paint_children(const Group& g, const Transform& t, const Mode& m) {
    for (auto& ch : g.children) {
      if (auto* gg = std::get_if<std::shared_ptr<Group>>(&ch))
        paint_group(**gg, t, m);
      else if (auto* p = std::get_if<std::shared_ptr<Path>>(&ch))
        paint_path(**p, t, m);
      else if (auto* tx = std::get_if<std::shared_ptr<Text>>(&ch)) {
        // Text is drawn only through its outline group, when there is one.
        if ((*tx)->outline) paint_group(*(*tx)->outline, t, m);
      }
      scene.set_transform(to_scene(t));
    }
  }

  // Renders the mask (its content inside its rectangle, itself masked by its
  // own mask) into an image of the canvas size; returns its texture id.
  uint64_t render_mask(const Mask& mask, const Transform& t) {
    // A separate scene of the canvas size is used, so the mask image lines up with the canvas
    // pixels; it shares images, so masks nested in this one resolve.
    sc::Scene ms(scene.width(), scene.height());
    Painter p{ms, images};
    ms.set_transform(to_scene(t));
    if (mask.mask) p.push_mask_layer(*mask.mask, t);
    ms.push_clip_layer(rect_path(mask.rect.x0, mask.rect.y0, mask.rect.x1, mask.rect.y1));
    // Mask content is painted in Normal mode whatever mode the caller is in.
    p.paint_group(*mask.root, t, Mode{});
    ms.pop_layer();
    if (mask.mask) ms.pop_layer();
    auto img = std::make_unique<MaskImage>();
    img->w = scene.width();
    img->h = scene.height();
    // Cleared to transparent, so everything outside the mask rectangle masks away.
    img->rgba.assign(std::size_t(img->w) * img->h * 4, 0);
    sc::Renderer r;
    r.render(ms, {img->rgba.data(), img->w, img->h, std::size_t(img->w) * 4}, {}, resolver());
    images.push_back(std::move(img));
    // The new entry's index plus one, matching the resolver's numbering.
    return images.size();
  }

  // Captures the vector rather than the painter, so the resolver works for nested painters too; it
  // returns nothing for id 0 or any id past the end.
  sc::ImageResolver resolver() {
    auto* list = &images;
    return [list](uint64_t id) -> std::optional<sc::ImageView> {
      if (id == 0 || id > list->size()) return std::nullopt;
      auto& im = *(*list)[id - 1];
      return sc::ImageView{im.rgba.data(), im.w, im.h, std::size_t(im.w) * 4, 0};
    };
  }

  // The caller must pop the layer this pushes. Because the mask image is already in canvas pixels,
  // it is given the inverse of t while t is the scene transform.
  void push_mask_layer(const Mask& mask, const Transform& t) {
    uint64_t id = render_mask(mask, t);
    scene.set_transform(to_scene(t));
    sc::Layer l;
    // A singular t falls back to a default-constructed Transform.
    auto inv = t.inverse().value_or(Transform{});
    l.mask = sc::LayerMask{id, to_scene(inv),
                           mask.kind == MaskType::Luminance ? sc::LayerMask::Mode::Luminance
                                                            : sc::LayerMask::Mode::Alpha};
    scene.push_layer(l);
  }

  // Pushes clip layers, then the mask layer, then draws any shadow copy and the children, and pops
  // in reverse. A filter is recognised only as exactly one filter with one primitive; a blur uses
  // the mean deviation, e.g. 2 and 4 give 3.
  void paint_group(const Group& g, const Transform& parent, const Mode& m) {
    Transform t = parent * g.transform;
    scene.set_transform(to_scene(t));
    float blur = 0;
    const DropShadow* shadow = nullptr;
    if (g.filters.size() == 1 && g.filters[0]->primitives.size() == 1) {
      auto& prim = g.filters[0]->primitives[0];
      if (auto* b = std::get_if<GaussianBlur>(&prim))
        blur = float((b->std_dev_x + b->std_dev_y) / 2);
      if (auto* d = std::get_if<DropShadow>(&prim)) shadow = d;
    }
    std::vector<sc::Layer> layers;
    if (g.clip_path) clip_layers(*g.clip_path, t, layers);
    // A bare layer is added only when opacity, blur or a mask needs one and no clip made a layer;
    // opacity and blur go on the innermost layer.
    if (layers.empty() && (g.opacity < 1 || blur > 0 || g.mask)) layers.emplace_back();
    if (!layers.empty()) {
      layers.back().opacity = g.opacity;
      layers.back().blur_std_dev = std::max(0.0f, blur);
    }
    for (auto& l : layers) scene.push_layer(l);
    if (g.mask) push_mask_layer(*g.mask, t);
    // The shadow draws the children again in Solid mode, shifted by dx, dy, inside their own
    // blurred layer and before the normal children, which paint over it.
    if (shadow) {
      Mode sm;
      sm.kind = Mode::Solid;
      sm.solid = shadow->color;
      sm.solid_alpha = shadow->opacity;
      Transform st = t * Transform::translate(shadow->dx, shadow->dy);
      scene.set_transform(to_scene(st));
      sc::Layer sl;
      sl.blur_std_dev = float(std::max(0.0, (shadow->std_dev_x + shadow->std_dev_y) / 2));
      scene.push_layer(sl);
      paint_children(g, st, sm);
      scene.pop_layer();
      scene.set_transform(to_scene(t));
    }
    paint_children(g, t, m);
    // The mask layer was pushed last, so it is popped first.
    if (g.mask) scene.pop_layer();
    for (std::size_t i = 0; i < layers.size(); ++i) scene.pop_layer();
    scene.set_transform(to_scene(t));
  }
};

// The simplified libpng reader converts any PNG to 8-bit straight-alpha RGBA, tightly packed
// (stride 0); w and h are set only when both steps succeed.
bool read_png(const std::string& file, std::vector<uint8_t>& rgba, uint32_t& w, uint32_t& h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, file.c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  rgba.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, rgba.data(), 0, nullptr)) return false;
  w = img.width;
  h = img.height;
  return true;
}

// Writes the buffer as straight RGBA; a failed write is not reported.
void write_png(const std::string& file, const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  png_image_write_to_file(&img, file.c_str(), 0, rgba.data(), 0, nullptr);
}

// Fixtures this small painter draws differently from its reference for a reason of the
// painter, not of the tree (the engine's painter matches them); any other failing fixture is a
// fault of the parser or the conversion.
const std::set<std::string>& painter_differences() {
  // Keys are fixture paths relative to the fixtures root without the extension.
  static const std::set<std::string> known = {
      // A group's filter is one layer blur of the mean deviation, a drop shadow one solid copy.
      "filters/feDropShadow/hsla-color",
      "filters/feDropShadow/with-flood-opacity",
      "filters/feDropShadow/with-offset-clipped",
      "filters/feGaussianBlur/complex-transform",
      "filters/feGaussianBlur/simple-case",
      "filters/feGaussianBlur/small-stdDeviation",
      "filters/feGaussianBlur/stdDeviation-with-two-different-values",
      "filters/feGaussianBlur/stdDeviation-with-two-values",
      "filters/feGaussianBlur/stdDeviation=0-5",
      "filters/filter-functions/blur-function-mm-value",
      "filters/filter-functions/blur-function",
      // A clip is one joined path under one rule; clips on its children are not applied.
      "masking/clipPath/clip-path-on-child",
      "masking/clipPath/clip-path-on-children",
      "masking/clipPath/mixed-clip-rule",
      "masking/clipPath/multiple-children",
      "masking/clipPath/overlapped-shapes-with-evenodd",
      "masking/clipPath/recursive-on-child",
      // Pattern tiles are painted one by one at their exact size, not rendered once at a
      // whole-pixel period.
      "paint-servers/pattern/invalid-patternUnits-and-patternContentUnits",
      "paint-servers/pattern/out-of-order-referencing",
      "paint-servers/pattern/patternContentUnits-with-viewBox",
      "paint-servers/pattern/patternContentUnits=objectBoundingBox",
      "paint-servers/pattern/patternUnits=objectBoundingBox-with-percent",
      "paint-servers/pattern/patternUnits=userSpaceOnUse-with-percent",
      "paint-servers/pattern/recursive-on-child",
      "paint-servers/pattern/self-recursive",
      "paint-servers/pattern/tiny-pattern-upscaled",
      // Anti-aliasing is never turned off; short control arms of a wide stroke are not widened.
      "painting/shape-rendering/path-with-marker",
      "painting/stroke/control-points-clamping-1",
      // The root's background colour is not painted.
      "structure/svg/background-color-with-viewbox",
      "structure/svg/background-color",
      // The canvas scale is taken from the unrounded document size.
      "structure/svg/preserveAspectRatio=none",
  };
  return known;
}

TEST(SvgConformance, SharedFixtures) {
  const char* env = std::getenv("ZAV_SHARED_DIR");
  // A non-empty ZAV_SHARED_DIR overrides the directory built into the test.
  fs::path root = fs::path(env && *env ? env : ZAV_SHARED_DIR) / "svg-fixtures";
  if (!fs::is_directory(root)) GTEST_SKIP() << "no SVG fixtures at " << root;
  const char* out_dir = std::getenv("ZAV_SVG_CONFORMANCE_OUT");
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.path().extension() == ".svg") files.push_back(e.path());
  // Sorting keeps the order of the report the same on every filesystem.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  int passed = 0, strict = 0;
  std::vector<std::string> failures;
  sc::Renderer renderer;
  for (auto& f : files) {
    std::vector<uint8_t> ref;
    uint32_t w = 0, h = 0;
    fs::path png = f;
    png.replace_extension(".png");
    // Each fixture must have its reference PNG; a missing one stops the test.
    ASSERT_TRUE(read_png(png.string(), ref, w, h)) << png;
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    auto doc = parse(ss.str());
    // Starts transparent, so a document that fails to parse is still compared, as an empty image.
    std::vector<uint8_t> mine(std::size_t(w) * h * 4, 0);
    if (doc) {
      sc::Scene scene(w, h);
      std::vector<std::unique_ptr<MaskImage>> images;
      Painter painter{scene, images};
      // Maps document units onto the reference's pixel size: a 200 x 100 document with a 400 x 200
      // PNG is scaled by 2.
      Transform base =
          Transform::scale(w / double(doc.document->width), h / double(doc.document->height));
      painter.paint_group(doc.document->root, base, Mode{});
      auto err =
          renderer.render(scene, {mine.data(), w, h, std::size_t(w) * 4}, {}, painter.resolver());
      EXPECT_FALSE(err) << f << ": " << err.value_or("");
    }
    // Straight alpha, each colour channel c·255/a rounded to nearest.
    for (std::size_t i = 0; i < mine.size(); i += 4) {
      // Premultiplied 64 at alpha 128 becomes (64 * 255 + 64) / 128 = 128.
      unsigned a = mine[i + 3];
      for (int c = 0; c < 3; ++c)
        mine[i + c] = a ? uint8_t(std::min(255u, (mine[i + c] * 255u + a / 2) / a)) : 0;
    }
    int loose = 0, tight = 0;
    for (std::size_t i = 0; i < mine.size(); i += 4) {
      // Pixels transparent in both images count as equal whatever their colour bytes hold.
      if (mine[i + 3] == 0 && ref[i + 3] == 0) continue;
      int worst = 0;
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::abs(int(mine[i + c]) - int(ref[i + c])));
      loose += worst > 16;
      tight += worst > 1;
    }
    // The allowance is floored: 100 x 100 allows 100 differing pixels, 99 x 99 allows 98.
    bool ok = loose <= int(w * h / 100);
    passed += ok;
    strict += tight == 0;
    std::string name = fs::relative(f, root).string();
    // Drops the extension: masking/clipPath/x.svg becomes masking/clipPath/x.
    std::string key = (fs::path(name).parent_path() / fs::path(name).stem()).string();
    bool known = painter_differences().count(key) > 0;
    // A known difference that now passes is reported but does not fail the test.
    if (ok && known) std::cout << "  now matches: " << key << "\n";
    if (!ok) {
      // Only failures not listed as known fail the test; known ones are just listed.
      EXPECT_TRUE(known) << key << " differs from its reference in " << loose << " pixels"
                         << (doc ? "" : ", parse error: " + doc.error);
      failures.push_back(name + " (" + std::to_string(loose) + " pixels" +
                         (doc ? "" : ", " + doc.error) + ")");
      // Images are written only when ZAV_SVG_CONFORMANCE_OUT is set; slashes become underscores so
      // every file lands in one flat directory.
      if (out_dir) {
        std::string stem = name;
        std::replace(stem.begin(), stem.end(), '/', '_');
        write_png((fs::path(out_dir) / (stem + ".actual.png")).string(), mine, w, h);
        write_png((fs::path(out_dir) / (stem + ".expected.png")).string(), ref, w, h);
      }
    }
  }
  double rate = 100.0 * passed / files.size();
  std::cout << "SVG fixtures: " << passed << "/" << files.size() << " pass (" << rate
            << "%) at tolerance 16 / 1% of pixels; strict (tolerance 1, no pixel): " << strict
            << "\n";
  for (auto& f : failures) std::cout << "  differs: " << f << "\n";
  // Recorded properties appear in the test runner's XML output.
  RecordProperty("passed", passed);
  RecordProperty("total", int(files.size()));
  // Only the painter's known differences fail; the report above is the figure.
  EXPECT_GE(passed, int(files.size() - painter_differences().size()));
}

}  // namespace

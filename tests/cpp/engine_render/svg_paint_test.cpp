// Painting converted SVG documents into the scene: layer structure, paint
// order, patterns, masks, images, and SVG text against the font set.
#include "engine_render/svg_paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_render/fonts.h"
#include "geom/shapes.h"

namespace {

namespace es = engine_core::svg;
namespace zs = zav::scene;
using engine_core::Color;
using zav::geom::Affine;
using zav::geom::Rect;

std::unique_ptr<es::SvgPath> rect_path(Rect r, Color fill) {
  auto p = std::make_unique<es::SvgPath>();
  p->path = std::make_shared<const zav::geom::BezPath>(zav::geom::rect_path(r));
  p->fill = fill;
  return p;
}

es::SvgNode node(std::unique_ptr<es::SvgPath> p) { return es::SvgNode{std::move(p)}; }
es::SvgNode node(es::SvgGroup g) { return es::SvgNode{std::move(g)}; }

template <class T>
std::vector<const T*> commands_of(const zs::Scene& scene) {
  std::vector<const T*> out;
  for (const auto& c : scene.commands())
    if (const auto* x = std::get_if<T>(&c)) out.push_back(x);
  return out;
}

// Straight RGBA of one pixel of a rendered scene (0-255).
struct Pixels {
  std::uint32_t w, h;
  std::vector<std::uint8_t> rgba;
  std::array<int, 4> at(int x, int y) const {
    const std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
    const int a = p[3];
    auto un = [a](int c) { return a ? std::min(255, (c * 255 + a / 2) / a) : 0; };
    return {un(p[0]), un(p[1]), un(p[2]), a};
  }
};

Pixels render(const zs::Scene& scene, const zs::ImageResolver& images = {}) {
  Pixels px{scene.width(), scene.height(),
            std::vector<std::uint8_t>(std::size_t(scene.width()) * scene.height() * 4)};
  zs::Renderer r;
  EXPECT_FALSE(r.render(scene, {px.rgba.data(), px.w, px.h, std::size_t(px.w) * 4}, {}, images));
  return px;
}

constexpr int kTol = 3;  // channel tolerance for pixel probes, in 8-bit levels
void expect_px(const Pixels& p, int x, int y, std::array<int, 4> want, const char* what) {
  const auto got = p.at(x, y);
  for (int c = 0; c < 4; ++c)
    EXPECT_NEAR(got[c], want[c], kTol) << what << " at (" << x << ", " << y << ") channel " << c;
}

// Leaves the scene as it found it: transform, paint transform, fill rule, no open layer.
void expect_restored(const zs::Scene& scene, const Affine& t) {
  EXPECT_EQ(scene.open_layers(), 0u);
  const zs::SetTransform* last_t = nullptr;
  const zs::SetPaintTransform* last_pt = nullptr;
  const zs::SetFillRule* last_rule = nullptr;
  const zs::SetAntialias* last_aa = nullptr;
  const zs::SetSampledCoverage* last_sampled = nullptr;
  for (const auto& c : scene.commands()) {
    if (const auto* x = std::get_if<zs::SetSampledCoverage>(&c)) last_sampled = x;
    if (const auto* x = std::get_if<zs::SetAntialias>(&c)) last_aa = x;
    if (const auto* x = std::get_if<zs::SetTransform>(&c)) last_t = x;
    if (const auto* x = std::get_if<zs::SetPaintTransform>(&c)) last_pt = x;
    if (const auto* x = std::get_if<zs::SetFillRule>(&c)) last_rule = x;
  }
  if (last_t) EXPECT_EQ(last_t->t, t);
  if (last_pt) EXPECT_EQ(last_pt->t, Affine::identity());
  if (last_rule) EXPECT_EQ(last_rule->rule, zs::FillRule::NonZero);
  if (last_aa) EXPECT_TRUE(last_aa->on);
  if (last_sampled) EXPECT_FALSE(last_sampled->on);
}

TEST(SvgPaint, DocumentsCountCoverageOnTheSampleGrid) {
  // A 0.75 px band over y 0.375..1.125 covers two of row 0's four sample rows and one of
  // row 1's (exact area would give 0.625 and 0.125); whatever the scene draws after the
  // document is back to exact coverage. A pattern's tile is drawn on the grid too.
  es::SvgGroup g;
  g.children.push_back(node(rect_path({0, 0.375, 8, 1.125}, Color{0, 0, 0, 1})));
  zs::Scene scene(8, 8);
  engine_render::paint_svg_group(g, Affine::identity(), scene);
  expect_restored(scene, Affine::identity());
  scene.set_paint(zs::Color{0, 0, 0, 1});
  scene.fill_rect({0, 4.375, 8, 5.125});
  const auto px = render(scene);
  EXPECT_NEAR(px.at(3, 0)[3], 128, 1);
  EXPECT_NEAR(px.at(3, 1)[3], 64, 1);
  EXPECT_NEAR(px.at(3, 4)[3], 159, 1);
  EXPECT_NEAR(px.at(3, 5)[3], 32, 1);

  auto pat = std::make_shared<es::SvgPattern>();
  pat->x1 = pat->y1 = 4;
  pat->content.children.push_back(node(rect_path({0, 0.375, 4, 1.125}, Color{0, 0, 0, 1})));
  zs::Scene tiled(8, 8);
  engine_render::paint_svg_shape(es::SvgFill{std::shared_ptr<const es::SvgPattern>(pat)},
                                 zav::geom::rect_path({0, 0, 8, 8}), es::FillRule::NonZero,
                                 Affine::identity(), tiled);
  const auto tp = render(tiled);
  for (const int y : {0, 4}) {
    EXPECT_NEAR(tp.at(5, y)[3], 128, 1) << y;
    EXPECT_NEAR(tp.at(5, y + 1)[3], 64, 1) << y;
  }
}

TEST(SvgPaint, ChainedClipsCarryOpacityOnTheGroupsOwnClip) {
  es::SvgGroup g;
  g.opacity = 0.5f;
  auto clip = std::make_shared<es::SvgClip>();
  clip->path = zav::geom::rect_path({0, 0, 10, 10});
  auto nested = std::make_shared<es::SvgClip>();
  nested->path = zav::geom::rect_path({0, 0, 5, 5});
  nested->even_odd = true;
  clip->nested = nested;
  g.clip = clip;
  g.children.push_back(node(rect_path({0, 0, 20, 20}, Color{1, 0, 0, 1})));
  zs::Scene scene(20, 20);
  const Affine t = Affine::translate(1, 2);
  engine_render::paint_svg_group(g, t, scene);
  const auto pushes = commands_of<zs::PushLayer>(scene);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0]->layer.opacity, 1.0f);  // the end of the chain first
  EXPECT_EQ(pushes[0]->layer.clip_rule, zs::FillRule::EvenOdd);
  EXPECT_EQ(pushes[1]->layer.opacity, 0.5f);
  EXPECT_EQ(pushes[1]->layer.clip, zav::geom::rect_path({0, 0, 10, 10}));
  expect_restored(scene, t);
}

// However each clip of a chain is given (one path, or shapes of its own), the group shows
// only where every clip of the chain covers.
TEST(SvgPaint, EveryClipOfAChainClips) {
  auto clip = [](Rect r, bool shapes) {
    auto c = std::make_shared<es::SvgClip>();
    c->path = zav::geom::rect_path(r);
    if (shapes) {
      c->shapes = std::make_unique<es::SvgGroup>();
      c->shapes->children.push_back(node(rect_path(r, Color{0, 0, 0, 1})));
    }
    return c;
  };
  for (const auto [first, second] : {std::pair{true, true}, std::pair{false, true},
                                     std::pair{true, false}, std::pair{false, false}}) {
    es::SvgGroup g;
    auto outer = clip({0, 0, 12, 20}, first);
    outer->nested = clip({8, 0, 20, 20}, second);
    g.clip = outer;
    g.children.push_back(node(rect_path({0, 0, 20, 20}, Color{1, 0, 0, 1})));
    zs::Scene scene(20, 20);
    engine_render::paint_svg_group(g, Affine::identity(), scene);
    expect_restored(scene, Affine::identity());
    const auto px = render(scene);
    const std::string what =
        std::string(first ? "shapes" : "path") + ", then " + (second ? "shapes" : "path");
    for (int x = 0; x < 20; ++x)
      EXPECT_EQ(px.at(x, 10)[3], x >= 8 && x < 12 ? 255 : 0) << what << " x " << x;
  }
}

TEST(SvgPaint, ABlurredGroupWithAClipPathIsBlurredInsideTheClip) {
  // The blur rides on the group's own clip layer: the square's edge spreads out of it
  // (within the clip), and its middle stays nearly solid.
  for (bool blurred : {false, true}) {
    es::SvgGroup g;
    auto clip = std::make_shared<es::SvgClip>();
    clip->path = zav::geom::rect_path({0, 0, 20, 20});
    g.clip = clip;
    if (blurred) g.blur = 2.0f;
    g.children.push_back(node(rect_path({6, 6, 14, 14}, Color{1, 0, 0, 1})));
    zs::Scene scene(20, 20);
    engine_render::paint_svg_group(g, Affine::identity(), scene);
    expect_restored(scene, Affine::identity());
    const auto px = render(scene);
    EXPECT_GE(px.at(10, 10)[3], blurred ? 230 : 255);
    if (blurred) {
      EXPECT_GT(px.at(4, 10)[3], 20);
      EXPECT_LT(px.at(6, 10)[3], 200);
    } else {
      EXPECT_EQ(px.at(4, 10)[3], 0);
      EXPECT_EQ(px.at(6, 10)[3], 255);
    }
  }
}

TEST(SvgPaint, ShadowIsDrawnFirstAndOffset) {
  es::SvgGroup g;
  g.children.push_back(node(rect_path({0, 0, 4, 4}, Color{1, 0, 0, 1})));
  g.shadow = std::make_unique<es::SvgShadow>();
  g.shadow->content.children.push_back(node(rect_path({0, 0, 4, 4}, Color{0, 1, 0, 1})));
  g.shadow->color = Color{0, 0, 1, 1};  // what the silhouette floods (its own colour is dropped)
  g.shadow->dx = 6;
  g.shadow->dy = 7;
  zs::Scene scene(20, 20);
  engine_render::paint_svg_group(g, Affine::identity(), scene);
  expect_restored(scene, Affine::identity());
  const auto px = render(scene);
  expect_px(px, 2, 2, {255, 0, 0, 255}, "the group");
  expect_px(px, 8, 9, {0, 0, 255, 255}, "the shadow");
  // Shadow first: where the two would meet the group is on top.
  g.shadow->dx = 1;
  g.shadow->dy = 1;
  zs::Scene s2(20, 20);
  engine_render::paint_svg_group(g, Affine::identity(), s2);
  expect_px(render(s2), 3, 3, {255, 0, 0, 255}, "the group over its shadow");
  // The flood opacity applies to the blurred silhouette.
  g.shadow->opacity = 0.5f;
  g.shadow->dx = 6;
  g.shadow->dy = 7;
  zs::Scene s3(20, 20);
  engine_render::paint_svg_group(g, Affine::identity(), s3);
  expect_px(render(s3), 8, 9, {0, 0, 255, 128}, "the half-opaque shadow");
}

TEST(SvgPaint, StrokeFirstShowsTheFillOverTheInnerHalf) {
  for (bool stroke_first : {false, true}) {
    es::SvgGroup g;
    auto p = rect_path({5, 5, 15, 15}, Color{0, 1, 0, 1});
    es::SvgStroke st{Color{0, 0, 1, 1}};
    st.width = 4;
    p->stroke = std::move(st);
    p->stroke_first = stroke_first;
    g.children.push_back(node(std::move(p)));
    zs::Scene scene(20, 20);
    engine_render::paint_svg_group(g, Affine::identity(), scene);
    const auto px = render(scene);
    expect_px(px, 6, 10, stroke_first ? std::array{0, 255, 0, 255} : std::array{0, 0, 255, 255},
              "inner half");
    expect_px(px, 4, 10, {0, 0, 255, 255}, "outer half");
  }
}

TEST(SvgPaint, PatternTilesAreBoundedAndSeamless) {
  auto pattern_fill = [](double tile, double ink, const Affine& transform = Affine::identity()) {
    auto pat = std::make_shared<es::SvgPattern>();
    pat->transform = transform;
    pat->x1 = tile;
    pat->y1 = tile;
    pat->content.children.push_back(node(rect_path({0, 0, ink, ink}, Color{0, 0, 1, 1})));
    return es::SvgFill{std::shared_ptr<const es::SvgPattern>(std::move(pat))};
  };
  auto tile_fills = [](const zs::Scene& scene) {
    std::size_t n = 0;
    for (const auto* p : commands_of<zs::SetPaint>(scene))
      n += std::holds_alternative<zs::TileBrush>(p->paint);
    return n;
  };
  struct Case {
    double tile;  // 100 x 100 box
    std::size_t fills;
    Affine transform = Affine::identity();
  };
  // 50 x 50 = 2500 tiles are drawn (one tiled fill); a finer tile needs more and draws nothing,
  // and so does a pattern squashed flat by its transform.
  for (const Case c :
       {Case{2.0, 1}, Case{1.99, 0}, Case{0.0, 0}, Case{25.0, 1},
        Case{25.0, 0, Affine::scale(0, 1)}, Case{25.0, 0, Affine{0, 0, 0, 0, 5, 5}}}) {
    zs::Scene scene(100, 100);
    engine_render::paint_svg_shape(pattern_fill(c.tile, c.tile / 2, c.transform),
                                   zav::geom::rect_path({0, 0, 100, 100}), es::FillRule::NonZero,
                                   Affine::identity(), scene);
    EXPECT_EQ(tile_fills(scene), c.fills) << "tile " << c.tile;
    expect_restored(scene, Affine::identity());
  }
  zs::Scene scene(100, 100);
  engine_render::paint_svg_shape(pattern_fill(25.0, 12.5), zav::geom::rect_path({0, 0, 100, 100}),
                                 es::FillRule::NonZero, Affine::identity(), scene);
  const auto px = render(scene);
  expect_px(px, 5, 5, {0, 0, 255, 255}, "tile content");
  expect_px(px, 30, 30, {0, 0, 255, 255}, "next tile's content");
  expect_px(px, 20, 20, {0, 0, 0, 0}, "outside tile content");

  // Tiles filled edge to edge, drawn at scale 1.5 from a fractional origin: neighbours meet
  // without a seam, and a tile edge inside a pixel is not blurred across two.
  auto full = std::make_shared<es::SvgPattern>();
  full->x0 = 1;
  full->y0 = 1;
  full->x1 = full->y1 = 11;
  full->content.children.push_back(node(rect_path({0, 0, 4, 10}, Color{0, 0, 1, 1})));
  full->content.children.push_back(node(rect_path({4, 0, 10, 10}, Color{0, 1, 0, 1})));
  zs::Scene scaled(150, 150);
  engine_render::paint_svg_shape(es::SvgFill{std::shared_ptr<const es::SvgPattern>(full)},
                                 zav::geom::rect_path({0, 0, 100, 100}), es::FillRule::NonZero,
                                 Affine::scale(1.5, 1.5), scaled);
  const auto sp = render(scaled);
  int unfilled = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 150; ++x) unfilled += sp.at(x, y)[3] != 255;
  EXPECT_EQ(unfilled, 0) << "pixels with seams";
  // A tile is 15 px, its blue part 6 px; the tile at 1.5 px lands on whole pixels (the
  // lower of two equally near edges, 1): every pixel is one colour, blue on 1-6, 16-21.
  std::string row;
  for (int x = 0; x < 150; ++x) {
    const auto p = sp.at(x, 5);
    row += p == std::array<int, 4>{0, 0, 255, 255}   ? 'b'
           : p == std::array<int, 4>{0, 255, 0, 255} ? 'g'
                                                     : '?';
  }
  EXPECT_EQ(row.find('?'), std::string::npos) << row;
  EXPECT_EQ(row.substr(0, 23), "gbbbbbbgggggggggbbbbbbg") << row;

  // A tile thinner than a pixel is drawn into a whole pixel and squeezed back: a tile its
  // content fills still fills the shape solid.
  auto thin = std::make_shared<es::SvgPattern>();
  thin->x1 = 10;
  thin->y1 = 0.4;
  thin->content.children.push_back(node(rect_path({0, 0, 10, 0.4}, Color{0, 0, 1, 1})));
  zs::Scene strips(10, 4);
  engine_render::paint_svg_shape(es::SvgFill{std::shared_ptr<const es::SvgPattern>(thin)},
                                 zav::geom::rect_path({0, 0, 10, 4}), es::FillRule::NonZero,
                                 Affine::identity(), strips);
  const auto tp = render(strips);
  for (int y = 0; y < 4; ++y) expect_px(tp, 5, y, {0, 0, 255, 255}, "a thin tile's fill");
}

// A 100 x 10 strip filled with a 9.6-unit tile (blue left half, green right half) under
// `t`, drawn on a target 300 pixels wide and `height` tall.
Pixels render_stripes(const Affine& t, std::uint32_t height) {
  auto pat = std::make_shared<es::SvgPattern>();
  pat->x1 = pat->y1 = 9.6;
  pat->content.children.push_back(node(rect_path({0, 0, 4.8, 9.6}, Color{0, 0, 1, 1})));
  pat->content.children.push_back(node(rect_path({4.8, 0, 9.6, 9.6}, Color{0, 1, 0, 1})));
  zs::Scene scene(300, height);
  engine_render::paint_svg_shape(es::SvgFill{std::shared_ptr<const es::SvgPattern>(pat)},
                                 zav::geom::rect_path({0, 0, 100, 10}), es::FillRule::NonZero, t,
                                 scene);
  expect_restored(scene, t);
  return render(scene);
}

TEST(SvgPaint, FractionalTilesRepeatAtWholePixels) {
  // A 9.6-unit tile at scale 3 is 28.8 px: its content is drawn once at its true scale
  // into 29 whole pixels and that tile repeats every 29 px, so tile k starts exactly at
  // pixel 29k and every tile edge is as sharp as the first one's.
  const auto px = render_stripes(Affine::scale(3, 3), 30);
  for (int k = 0; k < 10; ++k) {
    const int x0 = 29 * k;
    expect_px(px, x0, 5, {0, 0, 255, 255}, "first pixel of a tile");
    expect_px(px, x0 + 13, 5, {0, 0, 255, 255}, "last whole blue pixel");
    expect_px(px, x0 + 15, 5, {0, 255, 0, 255}, "first whole green pixel");
    // The content ends at 28.8: the tile's last pixel is 0.8 green (three of its four
    // sample columns, 3/4 of the pixel), then the next tile.
    if (k > 0) {
      EXPECT_NEAR(px.at(x0 - 1, 5)[3], 192, kTol) << "tile " << k;
    }
  }
}

TEST(SvgPaint, SkewedTilesAreSizedByTheTransformsRows) {
  // Skewed along y, a 9.6-unit tile at scale 3 keeps its columns upright on the target,
  // and its width is sized by the transform's first row (3), not its first column
  // (3 / cos 30°): 28.8 px rounded to 29, so the blue-to-green edge of tile k crosses each
  // target row at 29k + 14.4 even ten tiles out (sized by the column, 33 px for 33.3, the
  // tiles would repeat every 28.6 px and the tenth edge would land 4 px short).
  const double tan30 = std::tan(M_PI / 6);
  const Affine t = Affine::scale(3, 3) * Affine{1, tan30, 0, 1, 0, 0};
  const auto px = render_stripes(t, 200);
  for (int k = 0; k < 10; ++k) {
    const double edge = 29 * k + 14.4;
    const int y = int(std::ceil(tan30 * (edge + 4))) + 5;  // inside the skewed strip
    // Where the green channel crosses half, between pixel centres.
    double crossing = -1;
    for (int x = int(edge) - 6; x < int(edge) + 6; ++x) {
      const int g0 = px.at(x, y)[1], g1 = px.at(x + 1, y)[1];
      if (g0 < 128 && g1 >= 128) crossing = x + 0.5 + (128.0 - g0) / (g1 - g0);
    }
    EXPECT_NEAR(crossing, edge, 0.75) << "tile " << k;
  }
}

TEST(SvgPaint, TurnedTilesAreResampledSmoothly) {
  // A tile turned by 30 degrees no longer maps texels onto pixels: it is resampled with a
  // smooth cubic. Inside the square the colour is exact, in the empty part nothing shows;
  // across an edge the alpha steps through intermediate values, and no pixel carries
  // colour beyond its alpha. A small tile (30 px) and a large one (600 px) both.
  for (const double tile : {20.0, 400.0}) {
    auto pat = std::make_shared<es::SvgPattern>();
    pat->x1 = pat->y1 = tile;
    pat->transform = Affine::rotate(M_PI / 6);
    pat->content.children.push_back(node(rect_path({0, 0, tile / 2, tile / 2}, Color{0, 0, 1, 1})));
    zs::Scene scene(60, 60);
    engine_render::paint_svg_shape(es::SvgFill{std::shared_ptr<const es::SvgPattern>(pat)},
                                   zav::geom::rect_path({0, 0, 40, 40}), es::FillRule::NonZero,
                                   Affine::scale(1.5, 1.5), scene);
    const auto px = render(scene);
    auto at = [&](double u, double v) {  // the pixel over tile point (u, v)
      const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
      return px.at(int(1.5 * (u * c - v * s)), int(1.5 * (u * s + v * c)));
    };
    EXPECT_EQ(at(5, 5), (std::array<int, 4>{0, 0, 255, 255})) << "inside the square, tile " << tile;
    EXPECT_EQ(at(15, -5), (std::array<int, 4>{0, 0, 0, 0})) << "empty part, tile " << tile;
    int partial = 0;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 60; ++x) {
        const int a = px.rgba[(std::size_t(y) * 60 + x) * 4 + 3];
        partial += a > 16 && a < 239;
        EXPECT_LE(px.rgba[(std::size_t(y) * 60 + x) * 4 + 2], a) << x << "," << y;
      }
    EXPECT_GT(partial, 40) << "edges are smoothed, not stepped; tile " << tile;
  }
}

TEST(SvgPaint, CrispPathsAreNotAntialiased) {
  es::SvgGroup g;
  auto crisp = rect_path({2.4, 2.4, 9.6, 9.6}, Color{0, 0, 1, 1});
  crisp->anti_alias = false;
  g.children.push_back(node(std::move(crisp)));
  g.children.push_back(node(rect_path({12.5, 2, 16, 6}, Color{0, 0, 1, 1})));
  zs::Scene scene(20, 20);
  engine_render::paint_svg_group(g, Affine::identity(), scene);
  expect_restored(scene, Affine::identity());
  const auto px = render(scene);
  expect_px(px, 2, 5, {0, 0, 255, 255}, "crisp edge pixel");
  expect_px(px, 10, 5, {0, 0, 0, 0}, "outside the crisp edge");
  EXPECT_NEAR(px.at(12, 3)[3], 128, kTol) << "the next path is anti-aliased again";
}

TEST(SvgPaint, StrokeOfACubicWithAShortArmKeepsItsWidth) {
  // The end arm (0.1 long) turns the tangent within a sliver: the band stays 10 wide
  // down the whole curve.
  zav::geom::BezPath curve;
  curve.move_to({40, 5}).curve_to({40, 20}, {40.1, 90}, {40, 90});
  es::SvgStroke stroke;
  stroke.paint = Color{0, 0.5f, 0, 1};
  stroke.width = 10;
  zs::Scene scene(100, 100);
  engine_render::paint_svg_shape(stroke, curve, Affine::identity(), scene);
  expect_restored(scene, Affine::identity());
  const auto px = render(scene);
  for (int y : {10, 40, 70, 85})
    for (int x : {36, 43}) expect_px(px, x, y, {0, 128, 0, 255}, "inside the band");
  expect_px(px, 47, 40, {0, 0, 0, 0}, "right of the band");
}

TEST(SvgPaint, MasksKeepTheBackdropAndActThroughAlpha) {
  // Red backdrop; a green group under a luminance mask: white everywhere, black drawn
  // over the right half (the luminance of what is drawn counts, not of each shape), and
  // lime over the bottom of the left half (luminance 0.7154).
  es::SvgGroup root;
  root.children.push_back(node(rect_path({0, 0, 20, 20}, Color{1, 0, 0, 1})));
  es::SvgGroup masked;
  masked.children.push_back(node(rect_path({0, 0, 20, 20}, Color{0, 1, 0, 1})));
  auto mask = std::make_shared<es::SvgMask>();
  mask->x1 = 20;
  mask->y1 = 20;
  mask->content.children.push_back(node(rect_path({0, 0, 20, 20}, Color{1, 1, 1, 1})));
  mask->content.children.push_back(node(rect_path({10, 0, 20, 20}, Color{0, 0, 0, 1})));
  mask->content.children.push_back(node(rect_path({0, 15, 10, 20}, Color{0, 1, 0, 1})));
  masked.mask = mask;
  root.children.push_back(node(std::move(masked)));
  zs::Scene scene(20, 20);
  engine_render::paint_svg_group(root, Affine::identity(), scene);
  expect_restored(scene, Affine::identity());
  const auto px = render(scene);
  expect_px(px, 5, 5, {0, 255, 0, 255}, "kept by the mask");
  expect_px(px, 15, 10, {255, 0, 0, 255}, "backdrop where black covers white");
  expect_px(px, 5, 17, {73, 182, 0, 255}, "lime: kept by its luminance");
}

TEST(SvgPaint, ImagesUseTheBitmapTexture) {
  auto bmp = es::SvgBitmap::make(std::vector<std::uint8_t>(4 * 4 * 4, 200), 4, 4);
  auto huge = es::SvgBitmap::make({}, 8193, 1);
  es::SvgGroup g;
  g.children.push_back(es::SvgNode{es::SvgImage{bmp, 8, 12}});
  g.children.push_back(es::SvgNode{es::SvgImage{huge, 8, 12}});
  g.children.push_back(es::SvgNode{es::SvgImage{bmp, 0, 12}});
  zs::Scene scene(20, 20);
  engine_render::paint_svg_group(g, Affine::identity(), scene);
  const auto rects = commands_of<zs::FillRect>(scene);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0]->rect, (Rect{0, 0, 8, 12}));
  const auto paints = commands_of<zs::SetPaint>(scene);
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(std::get<zs::ImageBrush>(paints[0]->paint).texture_id,
            bmp->id | (std::uint64_t{1} << 62));
  const auto pts = commands_of<zs::SetPaintTransform>(scene);
  ASSERT_FALSE(pts.empty());
  EXPECT_EQ(pts[0]->t, Affine::scale(2, 3));
  expect_restored(scene, Affine::identity());
}

TEST(SvgPaint, ImagesPastTheTextureLimitOnEitherSideDrawNothing) {
  // A texture holds at most 8192 pixels a side: a bitmap past that on either side is
  // left out, one at the limit is drawn.
  struct Case {
    std::uint32_t w, h;
    bool drawn;
  };
  for (const Case& c :
       {Case{8192, 1, true}, Case{8193, 1, false}, Case{1, 8192, true}, Case{1, 8193, false}}) {
    auto bmp = es::SvgBitmap::make({}, c.w, c.h);
    es::SvgGroup g;
    g.children.push_back(es::SvgNode{es::SvgImage{bmp, 8, 12}});
    zs::Scene scene(20, 20);
    engine_render::paint_svg_group(g, Affine::identity(), scene);
    EXPECT_EQ(commands_of<zs::FillRect>(scene).size(), c.drawn ? 1u : 0u) << c.w << "x" << c.h;
    expect_restored(scene, Affine::identity());
  }
}

TEST(SvgText, ConvertedAgainWithANewFontSet) {
  const std::string doc =
      "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='40'>"
      "<text x='5' y='30' font-size='20' font-family='sans-serif'>Hi</text></svg>";
  const auto images = std::make_shared<const es::NamedImages>();
  auto count_paths = [](const es::SvgGroup& g) {
    std::size_t n = 0;
    std::vector<const es::SvgGroup*> stack{&g};
    while (!stack.empty()) {
      const auto* cur = stack.back();
      stack.pop_back();
      for (const auto& c : cur->children) {
        if (std::holds_alternative<std::unique_ptr<es::SvgPath>>(c.v)) ++n;
        if (const auto* s = std::get_if<es::SvgGroup>(&c.v)) stack.push_back(s);
      }
    }
    return n;
  };
  const auto none = engine_render::make_svg_fonts({}, false, 1);
  const auto before = es::SvgDocument::parse_full(doc, none, images, std::nullopt);
  ASSERT_TRUE(before) << before.error();
  EXPECT_TRUE(before.value()->has_text);
  EXPECT_EQ(count_paths(before.value()->root), 0u) << "no font, no outlines";

  std::vector<std::vector<std::uint8_t>> blobs;
  for (const auto& f : engine_render::fonts::builtin_faces())
    blobs.emplace_back(f.data.begin(), f.data.end());
  const auto fonts = engine_render::make_svg_fonts(blobs, false, 2);
  const auto after = es::SvgDocument::parse_full(doc, fonts, images, std::nullopt);
  ASSERT_TRUE(after) << after.error();
  EXPECT_GT(after.value()->revision, before.value()->revision);
  ASSERT_GT(count_paths(after.value()->root), 0u);

  zs::Scene scene(100, 40);
  engine_render::paint_svg_group(after.value()->root, Affine::identity(), scene);
  const auto px = render(scene);
  int inked = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 100; ++x) inked += px.at(x, y)[3] > 128;
  EXPECT_GT(inked, 40) << "the text's glyphs are drawn";
  EXPECT_EQ(px.at(60, 5)[3], 0) << "nothing right of two glyphs at size 20";
}

TEST(SvgText, CharactersMissingFromTheFaceComeFromAFallback) {
  std::vector<std::vector<std::uint8_t>> blobs;
  for (const auto& f : engine_render::fonts::builtin_faces())
    blobs.emplace_back(f.data.begin(), f.data.end());
  const auto fonts = engine_render::make_svg_fonts(blobs, false, 1);
  zav::svg::FontSpec spec;
  spec.families = {"sans-serif"};
  spec.size = 20;
  // Arabic is not in Roboto: without a fallback every letter would be the
  // same missing-glyph box.
  const std::string arabic = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7";
  for (bool rtl : {false, true}) {
    spec.rtl = rtl;
    const auto run = fonts->shape("ab " + arabic, spec);
    ASSERT_TRUE(run);
    ASSERT_GE(run->glyphs.size(), 6u);
    std::vector<zav::geom::BezPath> outlines;
    for (const auto& g : run->glyphs)
      if (g.outline && !g.outline->empty() &&
          std::find(outlines.begin(), outlines.end(), *g.outline) == outlines.end())
        outlines.push_back(*g.outline);
    EXPECT_GE(outlines.size(), 6u) << "a, b and several distinct Arabic letter forms";
    for (const auto& g : run->glyphs) EXPECT_LT(g.cluster, 3 + arabic.size());
    // Visual order: the Latin run comes first left to right, last right to left.
    EXPECT_EQ(run->glyphs.front().cluster, rtl ? 3 + arabic.size() - 2 : 0u);
  }
}

}  // namespace

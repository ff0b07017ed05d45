// Named scenes painted through the snapshot path and checked at probe
// points, plus the painter's geometry rules read from the scene it records.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "engine_render/painter.h"
#include "engine_render/svg_paint.h"
#include "engine_render/text_draw.h"
#include "geom/path_ops.h"
#include "render_test_util.h"

namespace engine_render {
namespace {

using namespace testing;
using engine_core::Color;
using engine_core::node::PaintProperties;
using engine_core::node::Shadow;
namespace node = engine_core::node;
namespace gradient = engine_core::gradient;
namespace zs = zav::scene;

// Probes sit away from antialiased edges; 3 levels covers rounding in the
// premultiply round trip.
constexpr int kTol = 3;

PaintProperties filled(Color c) {
  PaintProperties p;
  p.fill = c;
  return p;
}
const Color kRed = Color::from_rgba8(255, 0, 0);
const Color kBlue = Color::from_rgba8(0, 0, 255);
const Color kWhite = Color::from_rgba8(255, 255, 255);
const Color kBlack = Color::from_rgba8(0, 0, 0);
const Rgba kClear{0, 0, 0, 0};

gradient::Gradient make_gradient(gradient::GradientKind kind, Color a, Color b) {
  auto g = gradient::Gradient::create(kind, {{a, 0.0f}, {b, 1.0f}});
  EXPECT_TRUE(g.is_ok());
  return g.value();
}

// Z-indices reorder siblings at every depth of the walk, deep chains included;
// siblings without one keep the order they were added in.
TEST(SceneFills, ZIndexOrderHoldsAtEveryDepth) {
  SceneTree t(40, 40);
  NodeId parent = t.root;
  std::vector<NodeId> raised;
  for (int depth = 0; depth < 24; ++depth) {
    // The raised red box comes first among its siblings and still ends on top.
    auto red = t.add(node::BoxKind{}, filled(kRed), at(0, 0, 10, 10), parent);
    t.tree.get_mut(red)->z_index = 1;
    t.add(node::BoxKind{}, filled(kBlue), at(0, 0, 10, 10), parent);
    parent = t.add(node::ContainerKind{}, {}, at(1, 1, 39, 39), parent);
  }
  t.add(node::BoxKind{}, filled(kRed), at(0, 0, 10, 10), parent);
  t.add(node::BoxKind{}, filled(kBlue), at(0, 0, 10, 10), parent);
  const auto s = t.shot();
  for (std::uint32_t d = 0; d < 24; ++d)
    EXPECT_TRUE(near(pixel(s, d + 8, d + 8), {255, 0, 0, 255}, kTol)) << "depth " << d;
  // Past every raised box above it (the deepest covers up to 33).
  EXPECT_TRUE(near(pixel(s, 33, 33), {0, 0, 255, 255}, kTol)) << "no z-index: added order";
}

TEST(SceneFills, PlainRoundedAndTransparentOutside) {
  SceneTree t(100, 60);
  t.add(node::BoxKind{}, filled(kRed), at(10, 10, 30, 20));
  auto rounded = filled(kBlue);
  rounded.corner_radius = 10.0;
  t.add(node::BoxKind{}, std::move(rounded), at(50, 10, 40, 40));
  const auto s = t.shot();
  expect_probes("fills", s,
                {{20, 20, {255, 0, 0, 255}, "inside the square box"},
                 {5, 5, kClear, "outside every box"},
                 {70, 30, {0, 0, 255, 255}, "inside the rounded box"},
                 {50, 10, kClear, "the rounded box's cut corner"}},
                kTol);
}

TEST(SceneBorders, ThinAndThickLieInsideTheBox) {
  SceneTree t(130, 60);
  auto thin = filled(kWhite);
  thin.stroke_width = 1.0;
  thin.stroke_color = kBlack;
  t.add(node::BoxKind{}, std::move(thin), at(10, 10, 20, 20));
  auto thick = filled(kWhite);
  thick.stroke_width = 4.0;
  thick.stroke_color = kBlue;
  t.add(node::BoxKind{}, std::move(thick), at(50, 10, 30, 30));
  // Wider than the box is narrow: the border reaches out past both long sides by the
  // difference, not past the short ones.
  auto wide = filled(kWhite);
  wide.stroke_width = 16.0;
  wide.stroke_color = kRed;
  t.add(node::BoxKind{}, std::move(wide), at(100, 10, 10, 40));
  const auto s = t.shot();
  expect_probes("borders", s,
                {{10, 20, {0, 0, 0, 255}, "thin border, left column"},
                 {29, 20, {0, 0, 0, 255}, "thin border, right column"},
                 {20, 10, {0, 0, 0, 255}, "thin border, top row"},
                 {20, 29, {0, 0, 0, 255}, "thin border, bottom row"},
                 {10, 10, {0, 0, 0, 255}, "thin border, top left corner"},
                 {29, 10, {0, 0, 0, 255}, "thin border, top right corner"},
                 {10, 29, {0, 0, 0, 255}, "thin border, bottom left corner"},
                 {29, 29, {0, 0, 0, 255}, "thin border, bottom right corner"},
                 {20, 20, {255, 255, 255, 255}, "inside the thin border"},
                 {11, 11, {255, 255, 255, 255}, "inside the thin border's corner"},
                 {28, 28, {255, 255, 255, 255}, "inside the thin border's far corner"},
                 {9, 20, kClear, "just outside the thin border"},
                 {30, 20, kClear, "just right of the thin border"},
                 {20, 9, kClear, "just above the thin border"},
                 {20, 30, kClear, "just below the thin border"},
                 {51, 25, {0, 0, 255, 255}, "thick border inside the box edge"},
                 {65, 25, {255, 255, 255, 255}, "inside the thick border"},
                 {49, 25, kClear, "outside the thick border"},
                 {96, 30, {255, 0, 0, 255}, "a too wide border past the left side"},
                 {113, 30, {255, 0, 0, 255}, "a too wide border past the right side"},
                 {105, 7, kClear, "above a too wide border"},
                 {105, 53, kClear, "below a too wide border"}},
                kTol);
}

TEST(SceneShadows, FirstListedOnTopAndBlurSpreadsSoftly) {
  SceneTree t(160, 80);
  auto p = filled(kWhite);
  p.effects.mut().shadows = node::Shadows{Shadow{kRed, 10, 10, 0, 0}, Shadow{kBlue, 10, 10, 0, 0},
                                          Shadow{Color{0, 1, 0, 0}, -10, -10, 0, 0}};
  t.add(node::BoxKind{}, std::move(p), at(10, 10, 40, 40));
  auto soft = filled(kWhite);
  soft.effects.mut().shadows = node::Shadows{Shadow{kBlack, 0, 0, 8, 0}};
  t.add(node::BoxKind{}, std::move(soft), at(90, 20, 40, 40));
  // A dot two pixels wide: its unblurred shadow is as round as the dot.
  auto dot = filled(kWhite);
  dot.corner_radius = 1.0;
  dot.effects.mut().shadows = node::Shadows{Shadow{kBlack, 10, 0, 0, 0}};
  t.add(node::BoxKind{}, std::move(dot), at(140, 70, 2, 2));
  const auto s = t.shot();
  // Each of its four pixels is a quarter of a disc of radius one: pi / 4 covered.
  EXPECT_NEAR(pixel(s, 150, 70)[3], 200, 12);
  expect_probes("shadows", s,
                {{55, 55, {255, 0, 0, 255}, "the first shadow covers the second"},
                 {20, 20, {255, 255, 255, 255}, "the box over its shadows"},
                 {5, 5, kClear, "a transparent shadow draws nothing"},
                 {110, 40, {255, 255, 255, 255}, "the blurred shadow's box"}},
                kTol);
  // The blurred shadow fades out past the box edge: partly covered there.
  const Rgba edge = pixel(s, 132, 40);
  EXPECT_GT(edge[3], 10);
  EXPECT_LT(edge[3], 245);
}

// An unblurred shadow is the box moved by its offset, grown by its spread on every side,
// with the box's radius plus the spread (never below zero), clamped to half its shorter
// side; per-corner radii give it their mean. Each shadow lies clear of its box.
TEST(SceneShadows, SharpShadowGeometry) {
  SceneTree t(200, 100);
  auto add = [&](double x, double y, double w, double h, double radius, Shadow sh,
                 std::optional<node::CornerRadii> radii = {}) {
    PaintProperties p;
    p.corner_radius = radius;
    if (radii) p.effects.mut().corner_radii = *radii;
    p.effects.mut().shadows = node::Shadows{sh};
    t.add(node::BoxKind{}, std::move(p), at(float(x), float(y), float(w), float(h)));
  };
  // 40 x 20, radius 30: a stadium of radius 10 at (10, 50) - (50, 70).
  add(10, 10, 40, 20, 30, Shadow{kRed, 0, 40, 0, 0});
  // 20 x 20, square, spread 4: (66, 46) - (94, 74), radius 4.
  add(70, 10, 20, 20, 0, Shadow{kBlue, 0, 40, 0, 4});
  // Radius 3 and spread -5: a square corner on (115, 55) - (125, 65).
  add(110, 10, 20, 20, 3, Shadow{kRed, 0, 40, 0, -5});
  // Per-corner radii 0, 0, 24, 24 average 12 on a 30 x 30 shadow at (150, 50): every corner
  // cut, the square ones of the box too.
  add(150, 10, 30, 30, 0, Shadow{kBlue, 0, 40, 0, 0}, node::CornerRadii{0, 0, 24, 24});
  const auto s = t.shot();
  const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  expect_probes("sharp shadows", s,
                {{30, 60, red, "stadium middle"},
                 {14, 60, red, "inside the stadium's left arc"},
                 {11, 51, kClear, "cut top-left corner of the stadium"},
                 {48, 68, kClear, "cut bottom-right corner of the stadium"},
                 {30, 50, red, "the stadium's top edge is straight"},
                 {30, 40, kClear, "between box and shadow"},
                 {66, 60, blue, "spread reaches left"},
                 {93, 60, blue, "spread reaches right"},
                 {80, 46, blue, "spread reaches up"},
                 {66, 46, kClear, "spread rounds the square corner by itself"},
                 {65, 60, kClear, "past the spread on the left"},
                 {94, 60, kClear, "past the spread on the right"},
                 {80, 45, kClear, "past the spread above"},
                 {115, 55, red, "negative spread leaves a square corner"},
                 {124, 64, red, "negative spread, bottom-right corner"},
                 {114, 60, kClear, "negative spread shrinks the left side"},
                 {125, 60, kClear, "negative spread shrinks the right side"},
                 {150, 50, kClear, "mean radius cuts the top-left corner"},
                 {179, 50, kClear, "mean radius cuts the top-right corner"},
                 {152, 52, kClear, "mean radius, well inside the cut"},
                 {165, 65, blue, "per-corner shadow middle"},
                 {165, 50, blue, "per-corner shadow's top edge"}},
                kTol);
}

TEST(SceneGradients, LinearRadialAndSweep) {
  SceneTree t(200, 60);
  auto lin = PaintProperties{};
  lin.fill_gradient = std::make_unique<engine_core::animation::Animated<gradient::Gradient>>(
      make_gradient(gradient::GradientKind::linear(90), kRed, kBlue));
  t.add(node::BoxKind{}, std::move(lin), at(0, 0, 60, 60));
  auto rad = PaintProperties{};
  rad.fill_gradient = std::make_unique<engine_core::animation::Animated<gradient::Gradient>>(
      make_gradient(gradient::GradientKind::radial(1.0, 0.5, 0.5), kRed, kBlue));
  t.add(node::BoxKind{}, std::move(rad), at(70, 0, 60, 60));
  auto sweep = PaintProperties{};
  sweep.fill_gradient = std::make_unique<engine_core::animation::Animated<gradient::Gradient>>(
      make_gradient(gradient::GradientKind::sweep(0, 0.5, 0.5), kRed, kBlue));
  t.add(node::BoxKind{}, std::move(sweep), at(140, 0, 60, 60));
  const auto s = t.shot();
  // Linear at 90 degrees runs left to right; the radial starts at the centre.
  expect_probes("gradients", s,
                {{1, 30, {251, 0, 4, 255}, "linear start"},
                 {58, 30, {8, 0, 247, 255}, "linear end"},
                 {100, 30, {251, 0, 4, 255}, "radial centre"}},
                8);
  const Rgba l = pixel(s, 30, 30);
  EXPECT_NEAR(l[0], 128, 10) << "linear middle";
  // Sweep: just clockwise of "up" is near the start colour, just before it near the end.
  const Rgba after = pixel(s, 172, 5), before = pixel(s, 168, 5);
  EXPECT_GT(after[0], 200);
  EXPECT_GT(before[2], 200);
}

TEST(SceneBlendAndOpacity, MultiplyAndGroupOpacity) {
  SceneTree t(120, 60);
  t.add(node::BoxKind{}, filled(Color::from_rgba8(255, 255, 0)), at(0, 0, 50, 50));
  auto mul = filled(Color::from_rgba8(0, 255, 255));
  mul.blend_mode = node::Blend::Multiply;
  t.add(node::BoxKind{}, std::move(mul), at(10, 10, 30, 30));
  // A group at opacity 0.5 with two overlapping opaque children: the overlap
  // is as translucent as the rest (the group is composited once).
  PaintProperties group;
  group.opacity = 0.5;
  const NodeId g = t.add(node::ContainerKind{}, std::move(group), at(60, 0, 60, 60));
  t.add(node::BoxKind{}, filled(kRed), at(0, 0, 40, 40), g);
  t.add(node::BoxKind{}, filled(kRed), at(20, 20, 40, 40), g);
  const auto s = t.shot();
  expect_probes("blend_opacity", s,
                {{25, 25, {0, 255, 0, 255}, "yellow multiplied by cyan"},
                 {5, 5, {255, 255, 0, 255}, "yellow outside the multiply box"},
                 {70, 10, {255, 0, 0, 128}, "group child alone"},
                 {90, 30, {255, 0, 0, 128}, "overlap inside the group"}},
                kTol);
}

TEST(SceneBlur, LayerBlurSoftensEdges) {
  SceneTree t(80, 80);
  auto p = filled(kBlue);
  p.effects.mut().blur = 4.0;
  t.add(node::BoxKind{}, std::move(p), at(20, 20, 40, 40));
  const auto s = t.shot();
  expect_probes("blur", s,
                {{40, 40, {0, 0, 255, 255}, "centre stays solid"}, {2, 2, kClear, "far outside"}},
                kTol);
  const Rgba edge = pixel(s, 19, 40);
  EXPECT_GT(edge[3], 40);
  EXPECT_LT(edge[3], 215);
}

node::ImageState two_pixel_image(node::ContentFit fit) {
  node::ImageState img;
  img.set_pixels({255, 0, 0, 255, 0, 0, 255, 255}, 2, 1);
  img.fit = fit;
  return img;
}

TEST(SceneImages, CoverContainFill) {
  SceneTree t(90, 30);
  t.add(two_pixel_image(node::ContentFit::Cover), {}, at(0, 0, 20, 20));
  t.add(two_pixel_image(node::ContentFit::Contain), {}, at(30, 0, 20, 20));
  t.add(two_pixel_image(node::ContentFit::Fill), {}, at(60, 0, 20, 20));
  const auto s = t.shot();
  expect_probes("images", s,
                {// cover: the centred square crop of a 2x1 image is its right pixel
                 {3, 10, {0, 0, 255, 255}, "cover, left"},
                 {17, 10, {0, 0, 255, 255}, "cover, right"},
                 // contain: 20x10 centred vertically (rows 5..15)
                 {33, 2, kClear, "contain, letterbox"},
                 {33, 10, {255, 0, 0, 255}, "contain, left half"},
                 {47, 10, {0, 0, 255, 255}, "contain, right half"},
                 // fill: stretched over the whole box
                 {63, 2, {255, 0, 0, 255}, "fill, left top"},
                 {77, 18, {0, 0, 255, 255}, "fill, right bottom"}},
                kTol);
}

// An image, rounded or not, leaves its parent's clip in place: a sibling drawn after it that
// reaches past the clipping parent is still cut at the parent's edge.
TEST(SceneImages, AnImageLeavesItsParentsClipInPlace) {
  for (double radius : {0.0, 4.0}) {
    SceneTree t(80, 40);
    PaintProperties clipping;
    clipping.clip_children = true;
    const NodeId parent = t.add(node::BoxKind{}, std::move(clipping), at(10, 10, 30, 20));
    PaintProperties rounded;
    rounded.corner_radius = radius;
    t.add(two_pixel_image(node::ContentFit::Fill), std::move(rounded), at(0, 0, 10, 10), parent);
    t.add(node::BoxKind{}, filled(kRed), at(20, 0, 40, 10), parent);
    const auto s = t.shot();
    expect_probes(radius > 0 ? "image_clip_rounded" : "image_clip", s,
                  {{12, 15, {255, 0, 0, 255}, "the image's left pixel"},
                   {17, 15, {0, 0, 255, 255}, "the image's right pixel"},
                   {35, 15, {255, 0, 0, 255}, "the sibling inside the parent"},
                   {45, 15, kClear, "the sibling past the parent's edge"}},
                  kTol);
  }
}

// Every kind with a box draws its border over what it draws inside it, a multi-line
// field (which clips its text to the box) as well as a one-line one.
TEST(SceneBorders, EveryKindDrawsItsBorderOverItsContent) {
  using Add = std::function<void(SceneTree&, PaintProperties)>;
  auto field = [](bool multiline) -> Add {
    return [multiline](SceneTree& t, PaintProperties p) {
      auto f = node::TextFieldState::create("one\ntwo", "Roboto", 400, 16);
      f.multiline = multiline;
      t.add(std::move(f), std::move(p), at(10, 10, 40, 40));
    };
  };
  const std::pair<const char*, Add> cases[] = {
      {"box", [](SceneTree& t,
                 PaintProperties p) { t.add(node::BoxKind{}, std::move(p), at(10, 10, 40, 40)); }},
      {"label",
       [](SceneTree& t, PaintProperties p) {
         node::TextState words;
         words.text = "Label";
         t.add(std::move(words), std::move(p), at(10, 10, 40, 40));
       }},
      {"one-line field", field(false)},
      {"multi-line field", field(true)},
      {"terminal",
       [](SceneTree& t, PaintProperties p) {
         t.add(node::TerminalState::create(4, 2, "Hack Nerd Font Mono", 12), std::move(p),
               at(10, 10, 40, 40));
       }},
      {"canvas",
       [](SceneTree& t, PaintProperties p) {
         t.add(engine_core::canvas::CanvasState{}, std::move(p), at(10, 10, 40, 40));
       }},
      {"image",
       [](SceneTree& t, PaintProperties p) {
         t.add(two_pixel_image(node::ContentFit::Fill), std::move(p), at(10, 10, 40, 40));
       }},
  };
  for (const auto& [what, add] : cases) {
    SceneTree t(60, 60);
    auto p = filled(kWhite);
    p.stroke_width = 3.0;
    p.stroke_color = kRed;
    add(t, std::move(p));
    const Rgba red{255, 0, 0, 255};
    expect_probes(what, t.shot(),
                  {{11, 30, red, "left side"},
                   {48, 30, red, "right side"},
                   {30, 11, red, "top side"},
                   {30, 48, red, "bottom side"},
                   {8, 30, kClear, "outside"}},
                  kTol);
  }
  // Rounded per corner, the border is a ring around the fill, not over it.
  SceneTree t(60, 60);
  auto p = filled(kWhite);
  p.stroke_width = 3.0;
  p.stroke_color = kRed;
  p.effects.mut().corner_radii =
      engine_core::animation::Animated<node::CornerRadii>(node::CornerRadii{2, 4, 6, 8});
  t.add(node::BoxKind{}, std::move(p), at(10, 10, 40, 40));
  expect_probes("radii per corner", t.shot(),
                {{11, 30, {255, 0, 0, 255}, "left side"},
                 {30, 30, {255, 255, 255, 255}, "inside"},
                 {30, 48, {255, 0, 0, 255}, "bottom side"}},
                kTol);
}

TEST(ImagePlacement, FitRules) {
  struct Case {
    node::ContentFit fit;
    std::uint32_t iw, ih;
    double cw, ch;
    std::uint32_t x0, y0, x1, y1;
    Rect drawn;
  };
  const Case cases[] = {
      {node::ContentFit::Cover, 100, 50, 50, 50, 25, 0, 75, 50, {0, 0, 50, 50}},
      {node::ContentFit::Contain, 100, 50, 50, 50, 0, 0, 100, 50, {0, 12.5, 50, 37.5}},
      {node::ContentFit::Fill, 100, 50, 50, 50, 0, 0, 100, 50, {0, 0, 50, 50}},
      {node::ContentFit::Cover, 50, 100, 50, 50, 0, 25, 50, 75, {0, 0, 50, 50}},
      {node::ContentFit::Contain, 50, 100, 50, 50, 0, 0, 50, 100, {12.5, 0, 37.5, 50}},
      // A box far wider (taller) than the image: the crop is one whole pixel of it, never
      // one past its edge, however thin the slice the box's shape asks for.
      {node::ContentFit::Cover, 4, 1, 1e20, 1, 0, 0, 4, 1, {0, 0, 1e20, 1}},
      {node::ContentFit::Cover, 1, 4, 1, 1e20, 0, 0, 1, 4, {0, 0, 1, 1e20}},
      // A banner far wider (taller) than a square image shows the one middle row (column)
      // of it, stretched over the box.
      {node::ContentFit::Cover, 4, 4, 100, 10, 0, 2, 4, 3, {0, 0, 100, 10}},
      {node::ContentFit::Cover, 4, 4, 10, 100, 2, 0, 3, 4, {0, 0, 10, 100}},
  };
  for (const Case& c : cases) {
    const auto p = place_image(c.fit, c.iw, c.ih, 0, 0, c.cw, c.ch);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x0, c.x0);
    EXPECT_EQ(p->y0, c.y0);
    EXPECT_EQ(p->x1, c.x1);
    EXPECT_EQ(p->y1, c.y1);
    const Rect d =
        p->transform.apply_rect(Rect{0, 0, double(p->x1 - p->x0), double(p->y1 - p->y0)});
    EXPECT_NEAR(d.x0, c.drawn.x0, 1e-9);
    EXPECT_NEAR(d.y0, c.drawn.y0, 1e-9);
    EXPECT_NEAR(d.x1, c.drawn.x1, 1e-9);
    EXPECT_NEAR(d.y1, c.drawn.y1, 1e-9);
  }
  // Zero-size content boxes, a one-pixel image and NaN draw nothing and do not fail.
  for (auto fit : {node::ContentFit::Cover, node::ContentFit::Contain, node::ContentFit::Fill}) {
    EXPECT_FALSE(place_image(fit, 1, 1, 0, 0, 0, 10));
    EXPECT_FALSE(place_image(fit, 1, 5, 0, 0, 10, 0));
    EXPECT_FALSE(place_image(fit, 4, 4, 0, 0, std::nan(""), 10));
    EXPECT_FALSE(place_image(fit, 0, 4, 0, 0, 10, 10));
  }
}

// ---- scene structure -----------------------------------------------------------------

struct Counts {
  int fill_rects = 0, fill_paths = 0, strokes = 0, pushes = 0, pops = 0, blurred = 0, glyphs = 0;
  std::vector<double> blurred_radii;
};
Counts count(const Scene& s) {
  Counts c;
  for (const auto& cmd : s.commands()) {
    if (std::holds_alternative<zs::FillRect>(cmd)) ++c.fill_rects;
    if (std::holds_alternative<zs::FillPath>(cmd)) ++c.fill_paths;
    if (std::holds_alternative<zs::StrokePath>(cmd)) ++c.strokes;
    if (std::holds_alternative<zs::PushLayer>(cmd)) ++c.pushes;
    if (std::holds_alternative<zs::PopLayer>(cmd)) ++c.pops;
    if (std::holds_alternative<zs::DrawGlyphs>(cmd)) ++c.glyphs;
    if (const auto* b = std::get_if<zs::BlurredRoundedRect>(&cmd)) {
      ++c.blurred;
      c.blurred_radii.push_back(b->radius);
    }
  }
  return c;
}

Scene scene_of(SceneTree& t, std::optional<std::vector<Rect>> damage = std::nullopt) {
  t.lay_out();
  text::TextRenderer text;
  GeometryCache geometry;
  SceneRequest req;
  req.root = t.root;
  req.width = std::uint16_t(t.w);
  req.height = std::uint16_t(t.h);
  req.damage_rects = std::move(damage);
  return build_scene(t.tree, req, text, geometry);
}

TEST(PainterRules, HairlineBordersAreStripsThickOnesRings) {
  for (double sw : {0.5, 1.5}) {
    SceneTree t(50, 50);
    auto p = filled(Color{});
    p.stroke_width = sw;
    p.stroke_color = kBlack;
    t.add(node::BoxKind{}, std::move(p), at(0, 0, 10, 10));
    const Counts c = count(scene_of(t));
    // Root and box backgrounds are rectangles; a hairline adds four strips, a
    // thicker border one even-odd ring.
    EXPECT_EQ(c.fill_rects, sw < 1 ? 6 : 2) << sw;
    EXPECT_EQ(c.fill_paths, sw < 1 ? 0 : 1) << sw;
    EXPECT_EQ(c.strokes, 0) << sw;
  }
}

TEST(PainterRules, ShadowRadiusAddsSpreadAndEveryPushIsPopped) {
  SceneTree t(80, 80);
  auto p = filled(kWhite);
  p.corner_radius = 6.0;
  p.effects.mut().shadows = node::Shadows{Shadow{kBlack, 0, 0, 4, 4}};
  p.opacity = 0.5;
  p.clip_children = true;
  const NodeId box = t.add(node::BoxKind{}, std::move(p), at(10, 10, 40, 40));
  t.add(node::BoxKind{}, filled(kRed), at(0, 0, 10, 10), box);
  const Scene s = scene_of(t);
  const Counts c = count(s);
  ASSERT_EQ(c.blurred, 1);
  EXPECT_DOUBLE_EQ(c.blurred_radii[0], 10.0);
  EXPECT_EQ(c.pushes, c.pops);
  EXPECT_EQ(c.pushes, 2);  // the opacity layer and the children clip
  EXPECT_EQ(s.open_layers(), 0u);

  // Radii per corner: the shadow takes their mean, plus the spread.
  SceneTree u(80, 80);
  auto q = filled(kWhite);
  q.effects.mut().corner_radii =
      engine_core::animation::Animated<node::CornerRadii>(node::CornerRadii{2, 4, 6, 8});
  q.effects.mut().shadows = node::Shadows{Shadow{kBlack, 0, 0, 4, 4}};
  u.add(node::BoxKind{}, std::move(q), at(10, 10, 40, 40));
  const Counts d = count(scene_of(u));
  ASSERT_EQ(d.blurred, 1);
  EXPECT_DOUBLE_EQ(d.blurred_radii[0], 9.0);
}

TEST(PainterRules, DamageCulling) {
  SceneTree t(200, 100);
  const NodeId plain = t.add(node::BoxKind{}, filled(kWhite), at(0, 0, 100, 100));
  t.add(node::BoxKind{}, filled(kRed), at(0, 0, 10, 10), plain);
  t.add(node::BoxKind{}, filled(kBlue), at(60, 60, 10, 10), plain);
  const NodeId sv = t.add(node::ScrollViewState{}, filled(kWhite), at(120, 0, 60, 60));
  t.add(node::BoxKind{}, filled(kRed), at(0, 0, 20, 20), sv);
  // The damage meets the blue child only; an antialiasing pixel joins the
  // plain box, and the scroll view is left alone.
  const Counts c = count(scene_of(t, std::vector<Rect>{Rect{62, 62, 66, 66}}));
  // Root background, plain box background and the blue child: three rectangles.
  EXPECT_EQ(c.fill_rects, 3);
  EXPECT_EQ(c.pushes, 1);  // the damage clip only: the scroll view was not entered
}

// A blurred shadow fades over three standard deviations (half its blur each): damage
// inside that fringe, on any side of the box, repaints the shadow, damage past it leaves
// the shadow out. An offset moves the fringe with the shadow.
TEST(PainterRules, DamageInAShadowsFringeRepaintsIt) {
  struct Case {
    const char* what;
    double offset_x, offset_y;
    Rect damage;
    int blurred;
  } cases[] = {
      // 2.2 deviations out: about one percent of the shadow's colour
      {"right", 0, 0, {60 + 22, 48, 60 + 24, 52}, 1},
      {"left", 0, 0, {40 - 24, 48, 40 - 22, 52}, 1},
      {"above", 0, 0, {48, 40 - 24, 52, 40 - 22}, 1},
      {"below", 0, 0, {48, 60 + 22, 52, 60 + 24}, 1},
      // 3.5 deviations out and past the antialiasing pixel
      {"right, past", 0, 0, {60 + 35, 48, 60 + 37, 52}, 0},
      {"left, past", 0, 0, {40 - 37, 48, 40 - 35, 52}, 0},
      {"above, past", 0, 0, {48, 40 - 37, 52, 40 - 35}, 0},
      {"below, past", 0, 0, {48, 60 + 35, 52, 60 + 37}, 0},
      // Moved 15 right and 12 up: the left fringe starts at 40 + 15 - 31 = 24.
      {"offset, left", 15, -12, {40 + 15 - 24, 30, 40 + 15 - 22, 34}, 1},
      {"offset, left of its fringe", 15, -12, {40 - 24, 30, 40 - 22, 34}, 0},
      {"offset, above", 15, -12, {60, 40 - 12 - 24, 64, 40 - 12 - 22}, 1},
      {"offset, below its fringe", 15, -12, {60, 60 - 12 + 33, 64, 60 - 12 + 35}, 0},
  };
  for (const auto& c : cases) {
    SceneTree t(160, 140);
    auto p = filled(kWhite);
    p.effects.mut().shadows = node::Shadows{Shadow{kBlack, c.offset_x, c.offset_y, 20, 0}};
    t.add(node::BoxKind{}, std::move(p), at(40, 40, 20, 20));
    const Counts n = count(scene_of(t, std::vector<Rect>{c.damage}));
    EXPECT_EQ(n.blurred, c.blurred) << c.what;
  }
}

// A blurred node spreads over three times its blur: damage that far out on any side
// repaints it, damage past that leaves it out.
TEST(PainterRules, DamageInABlurredNodesFringeRepaintsIt) {
  struct Case {
    const char* what;
    Rect damage;
    int fill_rects;  // the root's, and the box's when it is painted
  } cases[] = {
      {"right", {60 + 20, 48, 60 + 22, 52}, 2},
      {"left", {40 - 22, 48, 40 - 20, 52}, 2},
      {"above", {48, 40 - 22, 52, 40 - 20}, 2},
      {"below", {48, 60 + 20, 52, 60 + 22}, 2},
      {"right, past", {60 + 27, 48, 60 + 29, 52}, 1},
      {"left, past", {40 - 29, 48, 40 - 27, 52}, 1},
      {"above, past", {48, 40 - 29, 52, 40 - 27}, 1},
      {"below, past", {48, 60 + 27, 52, 60 + 29}, 1},
  };
  for (const auto& c : cases) {
    SceneTree t(100, 100);
    auto p = filled(kBlue);
    p.effects.mut().blur = 8.0;
    t.add(node::BoxKind{}, std::move(p), at(40, 40, 20, 20));
    EXPECT_EQ(count(scene_of(t, std::vector<Rect>{c.damage})).fill_rects, c.fill_rects) << c.what;
  }
}

TEST(PainterRules, EdgeSharingDamageStillPaints) {
  SceneTree t(100, 100);
  t.add(node::BoxKind{}, filled(kRed), at(10, 10, 10, 10));
  PainterShared shared;
  // The painted rectangle is the bounds exactly, so the shared edge decides.
  text::TextRenderer text;
  GeometryCache geometry;
  t.lay_out();
  SceneRequest req;
  req.root = t.root;
  req.width = req.height = 100;
  req.damage_rects = std::vector<Rect>{Rect{20, 20, 30, 30}};
  req.painted_rect = [](const ResolvedNode& r) { return r.bounds; };
  const Counts c = count(build_scene(t.tree, req, text, geometry));
  EXPECT_EQ(c.fill_rects, 2);  // root and the box touching the damage at a corner
}

TEST(PainterRules, EmptyCanvasStillDrawsBackgroundAndBorder) {
  SceneTree t(50, 50);
  auto p = filled(kWhite);
  p.stroke_width = 2.0;
  p.stroke_color = kBlack;
  t.add(engine_core::canvas::CanvasState{}, std::move(p), at(0, 0, 20, 20));
  const Counts c = count(scene_of(t));
  EXPECT_EQ(c.fill_rects, 2);
  EXPECT_EQ(c.fill_paths, 1);  // the border ring
}

TEST(PainterRules, CanvasNonFiniteGeometryNeverReachesTheScene) {
  SceneTree t(50, 50);
  engine_core::canvas::CanvasState cs;
  const double nan = std::nan("");
  cs.commands.push_back(
      engine_core::canvas::FillRect{nan, 0, 10, 10, engine_core::canvas::ShapePaint::solid(kRed)});
  cs.commands.push_back(engine_core::canvas::FillCircle{
      5, 5, INFINITY, engine_core::canvas::ShapePaint::solid(kRed)});
  cs.commands.push_back(
      engine_core::canvas::FillRect{0, 0, 10, 10, engine_core::canvas::ShapePaint::solid(kRed)});
  t.add(std::move(cs), {}, at(0, 0, 20, 20));
  const Scene s = scene_of(t);
  EXPECT_EQ(s.dropped(), 2u);  // the two shapes with non-finite geometry
  for (const auto& cmd : s.commands()) {
    if (const auto* f = std::get_if<zs::FillPath>(&cmd)) EXPECT_TRUE(f->path->is_finite());
  }
}

TEST(PainterRules, PathNodeZeroStrokeAndNoBorder) {
  for (double width : {0.0, 2.0}) {  // a stroke only when wider than nothing
    SceneTree t(50, 50);
    engine_core::path::PathState ps;
    ps.data = engine_core::path::PathData::from_svg("M0 0 L10 10 L0 10 Z").value();
    auto p = filled(kRed);
    p.stroke_color = kBlack;
    p.stroke_width = width;
    t.add(std::move(ps), std::move(p), at(0, 0, 20, 20));
    const Counts c = count(scene_of(t));
    EXPECT_EQ(c.strokes, width > 0 ? 1 : 0);
    EXPECT_EQ(c.fill_paths, 1);
    EXPECT_EQ(c.fill_rects, 1);  // the root only: a path has no box background
  }
}

TEST(PainterRules, ScrollViewClipUsesUniformRadiusAndDrawsThumb) {
  SceneTree t(100, 100);
  auto p = filled(kWhite);
  p.effects.mut().corner_radii =
      engine_core::animation::Animated<node::CornerRadii>(node::CornerRadii{2, 4, 6, 8});
  p.corner_radius = 3.0;
  const NodeId sv = t.add(node::ScrollViewState{}, std::move(p), at(0, 0, 50, 50));
  t.add(node::BoxKind{}, filled(kRed), sized(50, 200), sv);
  const Scene s = scene_of(t);
  const zs::Path* clip = nullptr;
  for (const auto& cmd : s.commands()) {
    if (const auto* l = std::get_if<zs::PushLayer>(&cmd); l && l->layer.clip)
      clip = &*l->layer.clip;
  }
  ASSERT_NE(clip, nullptr);
  GeometryCache g;
  EXPECT_EQ(*clip, *g.rounded_rect_fill(NodeId{1, 1}, 50, 50, 3.0));
  // The thumb: a rounded rectangle after the clip is popped (the last fill path).
  const auto last_fill =
      std::find_if(s.commands().rbegin(), s.commands().rend(),
                   [](const zs::Command& c) { return std::holds_alternative<zs::FillPath>(c); });
  ASSERT_NE(last_fill, s.commands().rend());
  const Rect b = zav::geom::bounding_box(*std::get<zs::FillPath>(*last_fill).path);
  EXPECT_NEAR(b.x0, 50 - 4 - 2, 1e-9);
  EXPECT_NEAR(b.y0, 2, 1e-9);
  EXPECT_NEAR(b.height(), std::max(46.0 * 50 / 200, 32.0), 1e-9);
}

TEST(PainterRules, BackdropRewalkStopsAtDepthTwo) {
  SceneTree t(100, 100);
  t.add(node::BoxKind{}, filled(kRed), at(0, 0, 100, 100));
  auto bb = [] {
    auto p = filled(Color{1, 1, 1, 0.2f});
    p.effects.mut().backdrop_blur = 2.0;
    return p;
  };
  const NodeId a = t.add(node::BoxKind{}, bb(), at(10, 10, 80, 80));
  const NodeId b = t.add(node::BoxKind{}, bb(), at(10, 10, 60, 60), a);
  t.add(node::BoxKind{}, bb(), at(10, 10, 40, 40), b);
  const Scene s = scene_of(t);
  const Counts c = count(s);
  EXPECT_EQ(c.pushes, c.pops);
  // Each backdrop pushes three layers; the outer one re-walks once (its own
  // re-walk stops at it), the middle one re-walks, and its re-walk meets the
  // outer's backdrop at depth 1 (three more), which stops at depth 2.
  EXPECT_GT(c.pushes, 9);
  EXPECT_LT(c.pushes, 40);
}

// A frosted node's backdrop is what is drawn before it, wherever its parent
// lies: here a parent far outside the blur's reach, and a later sibling of
// the parent just below the frosted node, which must stay out of it.
TEST(PainterRules, BackdropHoldsOnlyWhatIsDrawnBeforeTheNode) {
  auto render = [](bool far_parent) {
    SceneTree t(100, 60);
    t.add(node::BoxKind{}, filled(kWhite), at(0, 0, 100, 60));
    const NodeId parent = far_parent ? t.add(node::ContainerKind{}, {}, at(0, 0, 20, 20)) : t.root;
    auto glass = filled(Color{1, 1, 1, 0.0f});
    glass.effects.mut().backdrop_blur = 3.0;
    t.add(node::BoxKind{}, std::move(glass), at(60, 10, 30, 20), parent);
    t.add(node::BoxKind{}, filled(kRed), at(60, 32, 30, 10));  // drawn above the glass
    return t.shot();
  };
  const auto far = render(true), near_root = render(false);
  // Inside the glass, 3 px above the red box: white with no red blurred in.
  EXPECT_TRUE(near(pixel(far, 75, 29), {255, 255, 255, 255}, kTol)) << pixel(far, 75, 29)[1];
  ASSERT_EQ(far.rgba.size(), near_root.rgba.size());
  int worst = 0;
  for (std::size_t i = 0; i < far.rgba.size(); ++i)
    worst = std::max(worst, std::abs(far.rgba[i] - near_root.rgba[i]));
  EXPECT_LE(worst, 1) << "the parent's place changes nothing drawn";
}

TEST(GeometryCacheTest, ReusesUntilParametersChangeAndPrunes) {
  GeometryCache g;
  const NodeId a{1, 1}, b{2, 1};
  const auto p1 = g.rounded_rect_fill(a, 10, 10, 2);
  EXPECT_EQ(p1, g.rounded_rect_fill(a, 10, 10, 2));
  EXPECT_NE(p1, g.rounded_rect_fill(a, 10, 11, 2));
  const double nan = std::nan("");
  const auto n1 = g.rounded_rect_border(b, 10, 10, nan, 1);
  EXPECT_NE(n1, g.rounded_rect_border(b, 10, 10, nan, 1)) << "NaN parameters never match";
  EXPECT_EQ(g.fill_entries(), 1u);
  g.prune([&](NodeId id) { return id == b; });
  EXPECT_EQ(g.fill_entries(), 0u);
  EXPECT_EQ(g.border_entries(), 1u);
}

TEST(GeometryCacheTest, NodesOfOneShapeShareOnePath) {
  GeometryCache g;
  const NodeId a{1, 1}, b{2, 1}, a2{1, 3};
  const auto pa = g.rounded_rect_fill(a, 10, 10, 2);
  const std::uint64_t built = g.builds();
  EXPECT_EQ(g.rounded_rect_fill(b, 10, 10, 2), pa) << "same shape, one path";
  EXPECT_EQ(g.builds(), built);
  EXPECT_NE(g.rounded_rect_fill(b, 10, 10, -0.0), pa);
  EXPECT_EQ(g.rounded_rect_fill(a, 10, 10, 0.0), g.rounded_rect_fill(b, 10, 10, -0.0)) << "-0 is 0";
  EXPECT_NE(g.rounded_rect_ring(a, 10, 10, 2, 1), pa) << "a ring is another shape";
  // A node reusing a dead node's slot gets its own entry.
  g.prune([&](NodeId id) { return id == b; });
  EXPECT_EQ(g.fill_entries(), 1u);
  EXPECT_EQ(g.border_entries(), 0u);
  const auto p2 = g.rounded_rect_fill(a2, 12, 12, 2);
  EXPECT_EQ(g.fill_entries(), 2u);
  EXPECT_NE(p2, pa);
  EXPECT_EQ(g.rounded_rect_fill(a2, 12, 12, 2), p2);
  // Paths of NaN shapes are never shared, and the shared table stays bounded.
  for (int i = 0; i < 1000; ++i) g.rounded_rect_fill(a2, 10 + i, 10, std::nan(""));
  EXPECT_LE(g.shared_paths(), 2 * (g.fill_entries() + g.border_entries()) + 64);
  for (int i = 0; i < 1000; ++i) g.rounded_rect_fill(a2, 10 + i, 10, 1);
  EXPECT_LE(g.shared_paths(), 2 * (g.fill_entries() + g.border_entries()) + 64);
}

TEST(GeometryCacheTest, BorderRingsCoverWhatTheBorderStrokeCovers) {
  // The ring filled even-odd against the border path stroked with round joins,
  // for thin and thick borders, sharp, round, per-corner and over-large radii,
  // and a border wider than the box is high.
  struct Case {
    double w, h, r, sw;
    std::optional<std::array<double, 4>> radii;
  };
  const Case cases[] = {{40, 30, 6, 1, {}},  {40, 30, 0, 3, {}},
                        {40, 30, 6, 4, {}},  {40, 30, 2, 6, {}},
                        {40, 30, 90, 2, {}}, {40, 30, 0, 2.5, std::array<double, 4>{0, 5, 12, 1}},
                        {40, 6, 3, 4, {}},   {7.5, 40, 2, 1.5, {}}};
  for (const Case& k : cases) {
    GeometryCache g;
    const NodeId id{1, 1};
    auto render = [&](bool ring) {
      zs::Scene s(60, 60);
      s.set_transform(zav::geom::Affine::translate(5.25, 7.5));
      s.set_paint(zs::Color{0.1f, 0.2f, 0.6f, 1});
      if (ring) {
        s.set_fill_rule(zs::FillRule::EvenOdd);
        s.fill_path(k.radii
                        ? g.rounded_rect_ring_per_corner(id, k.w, k.h, *k.radii, k.sw)
                        : g.rounded_rect_ring(id, k.w, k.h, std::max(k.r - k.sw / 2, 0.0), k.sw));
      } else {
        zs::StrokeStyle st;
        st.width = k.sw;
        st.join = zs::Join::Round;
        st.start_cap = st.end_cap = zs::Cap::Round;
        s.stroke_path(
            k.radii ? g.rounded_rect_border_per_corner(id, k.w, k.h, *k.radii, k.sw / 2)
                    : g.rounded_rect_border(id, k.w, k.h, std::max(k.r - k.sw / 2, 0.0), k.sw / 2),
            st);
      }
      std::vector<std::uint8_t> px(60 * 60 * 4);
      zs::Renderer r;
      EXPECT_FALSE(r.render(s, {px.data(), 60, 60, 60 * 4}));
      return px;
    };
    // Both flatten curves to within a tenth of a pixel, the stroke before
    // offsetting: edge pixels may differ by that much coverage, the area not.
    const auto stroke = render(false), ring = render(true);
    int worst = 0;
    long stroke_area = 0, ring_area = 0;
    for (std::size_t i = 0; i < stroke.size(); ++i)
      worst = std::max(worst, std::abs(stroke[i] - ring[i]));
    for (std::size_t i = 3; i < stroke.size(); i += 4) {
      stroke_area += stroke[i];
      ring_area += ring[i];
    }
    const std::string what = std::to_string(k.w) + "x" + std::to_string(k.h) + " r " +
                             std::to_string(k.r) + " sw " + std::to_string(k.sw);
    EXPECT_LE(worst, 32) << what;
    EXPECT_NEAR(double(ring_area), double(stroke_area), 0.01 * double(stroke_area)) << what;
  }
}

TEST(FrameProfileTest, KindsAndSlowestOrder) {
  FrameProfile p;
  using std::chrono::nanoseconds;
  for (std::uint32_t i = 1; i <= 10; ++i) p.add(NodeId{i, 1}, "box", i % 2 == 0, nanoseconds(100));
  EXPECT_EQ(p.slowest.front().id, (NodeId{1, 1})) << "equal times keep their order";
  p.add(NodeId{11, 1}, "text", true, nanoseconds(500));
  ASSERT_EQ(p.slowest.size(), 10u);
  EXPECT_EQ(p.slowest.front().id, (NodeId{11, 1}));
  EXPECT_EQ(p.slowest.back().id, (NodeId{9, 1})) << "the fastest was pushed out";
  p.add(NodeId{12, 1}, "box", false, nanoseconds(1));
  EXPECT_EQ(p.slowest.size(), 10u);
  ASSERT_EQ(p.kinds.size(), 2u);
  EXPECT_EQ(p.kinds[0].label, "box");
  EXPECT_EQ(p.kinds[0].reached, 11u);
  EXPECT_EQ(p.kinds[0].painted, 5u);
  EXPECT_EQ(p.reached, 12u);
  EXPECT_EQ(p.total, nanoseconds(1501));
  FrameProfile big;
  big.add(NodeId{1, 1}, "box", true, nanoseconds(INT64_MAX));
  EXPECT_THROW(big.add(NodeId{2, 1}, "box", true, nanoseconds(1)), engine_core::InvariantViolation);
}

TEST(ProfiledWalk, NodeTimesAndPaintedFlags) {
  SceneTree t(100, 100);
  const NodeId parent = t.add(node::BoxKind{}, filled(kWhite), at(0, 0, 50, 50));
  t.add(node::BoxKind{}, filled(kRed), at(0, 0, 10, 10), parent);
  t.lay_out();
  text::TextRenderer text;
  GeometryCache geometry;
  FrameProfile profile;
  SceneRequest req;
  req.root = t.root;
  req.width = req.height = 100;
  req.profile = &profile;
  build_scene(t.tree, req, text, geometry);
  EXPECT_EQ(profile.reached, 3u);
  ASSERT_EQ(profile.kinds.size(), 2u);
  // Nodes are added as they are left: the innermost box first.
  EXPECT_EQ(profile.kinds[0].label, "box");
  EXPECT_EQ(profile.kinds[0].painted, 2u);
  EXPECT_EQ(profile.kinds[1].label, "container");
}

}  // namespace
}  // namespace engine_render

namespace engine_render {
namespace {

TEST(SceneSvg, DocumentScaledAndCentredInTheContentBox) {
  using namespace testing;
  const std::string src =
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='5'>"
      "<rect width='5' height='5' fill='#ff0000'/><rect x='5' width='5' height='5' "
      "fill='#0000ff'/></svg>";
  auto doc =
      engine_core::svg::SvgDocument::parse_full(src, current_svg_fonts(), nullptr, std::nullopt);
  ASSERT_TRUE(doc.is_ok()) << doc.error();
  SceneTree t(40, 40);
  auto state = engine_core::node::SvgState::empty();
  state.document = doc.value();
  t.add(state, {}, at(0, 0, 40, 40));
  const auto s = t.shot();
  // 10 x 5 scaled by 4 to 40 x 20, centred vertically (rows 10..30).
  expect_probes("svg", s,
                {{10, 20, {255, 0, 0, 255}, "left half"},
                 {30, 20, {0, 0, 255, 255}, "right half"},
                 {20, 5, {0, 0, 0, 0}, "above the centred document"}},
                3);
}

}  // namespace
}  // namespace engine_render

namespace engine_render {
namespace {

using namespace testing;

TEST(PainterRules, RecordsCullSubtreesOutsideTheDamage) {
  SceneTree t(200, 100);
  const NodeId left = t.add(node::BoxKind{}, filled(kWhite), at(0, 0, 50, 50));
  t.add(node::BoxKind{}, filled(kRed), at(0, 0, 10, 10), left);
  const NodeId right = t.add(node::BoxKind{}, filled(kWhite), at(100, 0, 50, 50));
  t.lay_out();
  text::TextRenderer text;
  GeometryCache geometry;
  std::vector<NodeId> asked;
  SceneRequest req;
  req.root = t.root;
  req.width = 200;
  req.height = 100;
  req.damage_rects = std::vector<Rect>{Rect{110, 10, 120, 20}};
  req.records = [&](NodeId id) -> std::optional<Rect> {
    asked.push_back(id);
    if (id == left) return Rect{0, 0, 50, 50};
    if (id == right) return Rect{100, 0, 150, 50};
    return std::nullopt;  // no live record
  };
  const Counts c = count(build_scene(t.tree, req, text, geometry));
  EXPECT_EQ(c.fill_rects, 2) << "root and the right box; the left subtree is skipped unresolved";
  EXPECT_EQ(std::count(asked.begin(), asked.end(), left), 1) << "the culling test only";

  // Records that cover every drawing node: the unrecorded child draws nothing.
  req.damage_rects = std::vector<Rect>{Rect{0, 0, 200, 100}};
  req.records_cover_all = true;
  EXPECT_EQ(count(build_scene(t.tree, req, text, geometry)).fill_rects, 3)
      << "root, left and right";
  req.records_cover_all = false;
  EXPECT_EQ(count(build_scene(t.tree, req, text, geometry)).fill_rects, 4);

  // With no damage rectangles at all, a recorded node is skipped outright.
  req.damage_rects = std::vector<Rect>{};
  EXPECT_EQ(count(build_scene(t.tree, req, text, geometry)).fill_rects, 0);
}

TEST(PainterRules, GlyphCacheSwitchReachesStaticTextButNotFields) {
  SceneTree t(200, 80);
  node::TextState label;
  label.text = "abc";
  t.add(label, filled(kBlack), at(0, 0, 100, 30));
  t.add(node::TextFieldState::create("abc", "Roboto", 400, 16), {}, at(0, 40, 100, 30));
  t.lay_out();
  for (bool on : {false, true}) {
    text::TextRenderer text;
    text.set_glyph_cache(on);
    GeometryCache geometry;
    SceneRequest req;
    req.root = t.root;
    req.width = 200;
    req.height = 80;
    const Scene s = build_scene(t.tree, req, text, geometry);
    std::vector<bool> cached;
    for (const auto& cmd : s.commands()) {
      if (const auto* g = std::get_if<zs::DrawGlyphs>(&cmd)) cached.push_back(g->run.use_cache);
    }
    ASSERT_EQ(cached.size(), 2u);
    EXPECT_EQ(cached[0], on) << "static text";
    EXPECT_FALSE(cached[1]) << "text input";
  }
}

// Text an input method is composing is underlined with a one-pixel line in the text colour:
// a field composing "xyz" at offset 2 of "abcd" differs from one holding "abxyzcd" by that
// line alone, also when a selection is open on either side of the composition (it stretches
// over the composed text). Syntax colours stay on their characters, those after the
// composition moving past it.
TEST(PainterRules, ComposingTextIsUnderlined) {
  struct Case {
    const char* name;
    std::optional<std::size_t> anchor;  // in "abcd" while composing
    std::optional<std::size_t> shown;   // the same end in "abxyzcd"
    bool coloured = false;              // "b" and "cd" in red
  };
  const Case cases[] = {
      {"no selection", std::nullopt, std::nullopt},
      {"anchor before", 1, 1},
      {"anchor after", 3, 6},
      {"anchor at the caret", 2, 2},
      {"syntax colours either side", std::nullopt, std::nullopt, true},
  };
  auto shot = [](bool composing, std::optional<std::size_t> anchor, bool coloured) {
    SceneTree t(120, 40);
    auto field = node::TextFieldState::create(composing ? "abcd" : "abxyzcd", "Roboto", 400, 16);
    field.caret = composing ? 2 : 5;
    field.anchor = anchor;
    if (composing) field.preedit = "xyz";
    if (coloured)
      field.syntax_spans = {{1, 2, kRed}, {composing ? 2u : 5u, composing ? 4u : 7u, kRed}};
    t.add(field, filled(kWhite), at(0, 0, 120, 40));
    return t.shot();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const snapshot::Snapshot plain = shot(false, c.shown, c.coloured),
                             composing = shot(true, c.anchor, c.coloured);
    std::map<std::uint32_t, int> changed;  // row -> pixels that differ by more than 8 levels
    for (std::uint32_t y = 0; y < plain.height; ++y)
      for (std::uint32_t x = 0; x < plain.width; ++x)
        if (!near(pixel(plain, x, y), pixel(composing, x, y), 8)) ++changed[y];
    // One row, or two adjacent ones when the line straddles a pixel edge.
    ASSERT_GE(changed.size(), 1u);
    ASSERT_LE(changed.size(), 2u);
    EXPECT_EQ(changed.rbegin()->first - changed.begin()->first, changed.size() - 1);
    for (const auto& [row, count] : changed) {
      SCOPED_TRACE(row);
      EXPECT_GT(count, 15);  // under the three letters, not the two before them
      EXPECT_LT(count, 40);
    }
    // It runs under the text: below the middle of the rows the letters ink.
    std::uint32_t top = plain.height, bottom = 0;
    for (std::uint32_t y = 0; y < plain.height; ++y)
      for (std::uint32_t x = 0; x < plain.width; ++x)
        if (pixel(plain, x, y)[0] < 160) top = std::min(top, y), bottom = std::max(bottom, y);
    ASSERT_LT(top, bottom);
    EXPECT_GT(changed.begin()->first, (top + bottom) / 2);
    // The line is drawn in the dark grey text colour (at full strength on at least one row),
    // whatever colour the text before it has.
    int darkest = 255, tinted = 0;
    for (const auto& [row, count] : changed)
      for (std::uint32_t x = 0; x < composing.width; ++x) {
        const Rgba p = pixel(composing, x, row);
        darkest = std::min(darkest, p[0]);
        if (!near(pixel(plain, x, row), p, 8)) tinted += std::abs(p[0] - p[1]) > 24;
      }
    EXPECT_LT(darkest, 160);
    EXPECT_EQ(tinted, 0) << "pixels of the line off the text's grey";
  }
}

TEST(SnapshotThreads, ConcurrentSnapshotsAgree) {
  auto render = [] {
    SceneTree t(60, 40);
    node::PaintProperties p = filled(kBlue);
    p.corner_radius = 8.0;
    t.add(node::BoxKind{}, std::move(p), at(5, 5, 50, 30));
    node::TextState label;
    label.text = "Hi";
    t.add(label, filled(kWhite), at(10, 10, 40, 20));
    return t.shot();
  };
  const auto reference = render();
  std::vector<snapshot::Snapshot> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&g, &render] { g = render(); });
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g.rgba, reference.rgba);
}

}  // namespace
}  // namespace engine_render

namespace engine_render {
namespace {

using namespace testing;

Rect last_fill_path_bounds(const Scene& s) {
  for (auto it = s.commands().rbegin(); it != s.commands().rend(); ++it) {
    if (const auto* f = std::get_if<zs::FillPath>(&*it)) return zav::geom::bounding_box(*f->path);
  }
  return {};
}

TEST(PainterRules, VirtualListThumb) {
  SceneTree t(100, 100);
  node::VirtualListState vl;
  vl.sizing = node::VirtualListState::Fixed{20.0};
  vl.item_count = 100;  // 2000 pixels of content in a 100 pixel view
  t.add(vl, {}, at(0, 0, 60, 100));
  const Rect thumb = last_fill_path_bounds(scene_of(t));
  EXPECT_NEAR(thumb.x0, 60 - 6, 1e-9);
  EXPECT_NEAR(thumb.x1, 60 - 2, 1e-9);
  EXPECT_NEAR(thumb.y0, 2, 1e-9);
  EXPECT_NEAR(thumb.height(), 32, 1e-9) << "at least 32 pixels long";
  // 160 pixels of content in 100: a 96-pixel track (2 pixels off each end) holds a thumb of
  // 96 * 100 / 160 = 60 that travels 36 pixels as the list scrolls over its 60.
  struct Case {
    double offset, y0;
  } cases[] = {{0, 2}, {30, 20}, {60, 38}};
  for (const Case& c : cases) {
    SceneTree scrolled(100, 100);
    node::VirtualListState v;
    v.sizing = node::VirtualListState::Fixed{20.0};
    v.item_count = 8;
    v.offset = c.offset;
    scrolled.add(v, {}, at(0, 0, 60, 100));
    const Rect r = last_fill_path_bounds(scene_of(scrolled));
    EXPECT_NEAR(r.y0, c.y0, 1e-9) << c.offset;
    EXPECT_NEAR(r.height(), 60, 1e-9) << c.offset;
    EXPECT_NEAR(r.x0, 60 - 6, 1e-9) << c.offset;
  }

  SceneTree short_list(100, 100);
  node::VirtualListState few;
  few.sizing = node::VirtualListState::Fixed{20.0};
  few.item_count = 3;
  short_list.add(few, {}, at(0, 0, 60, 100));
  EXPECT_EQ(count(scene_of(short_list)).fill_paths, 0) << "no thumb when everything fits";
}

// A list shorter than the two pixels kept free at each end of its track has no room
// for a thumb, however much it holds.
TEST(PainterRules, NoThumbInAListTooShortForItsTrack) {
  for (const float height : {4.0f, 3.5f, 2.0f}) {
    SceneTree t(100, 100);
    node::VirtualListState vl;
    vl.sizing = node::VirtualListState::Fixed{20.0};
    vl.item_count = 100;
    t.add(vl, {}, at(0, 0, 60, height));
    EXPECT_EQ(count(scene_of(t)).fill_paths, 0) << height;
  }
}

TEST(PainterRules, MultilineFieldsAreClippedSingleLineOnesAreNot) {
  for (bool multiline : {false, true}) {
    SceneTree t(200, 100);
    auto field = node::TextFieldState::create("one\ntwo", "Roboto", 400, 16);
    field.multiline = multiline;
    t.add(field, {}, at(0, 0, 100, 30));
    EXPECT_EQ(count(scene_of(t)).pushes, multiline ? 1 : 0);
  }
}

}  // namespace
}  // namespace engine_render

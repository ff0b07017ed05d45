#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "scene_test_util.h"

using namespace scene_test;

namespace {

using C3 = std::array<double, 3>;

// Reference mix functions for opaque colours (backdrop b, source s).
double lum(C3 c) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }
C3 clip_color(C3 c) {
  double l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (double& v : c) {
    if (n < 0) v = l + (v - l) * l / (l - n);
    if (x > 1) v = l + (v - l) * (1 - l) / (x - l);
  }
  return c;
}
C3 set_lum(C3 c, double l) {
  double d = l - lum(c);
  return clip_color({c[0] + d, c[1] + d, c[2] + d});
}
double sat(C3 c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
C3 set_sat(C3 c, double s) {
  int mx = 0, mn = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[mx]) mx = i;
    if (c[i] < c[mn]) mn = i;
  }
  int md = 3 - mx - mn;
  C3 r{0, 0, 0};
  if (c[mx] > c[mn]) {
    r[md] = (c[md] - c[mn]) * s / (c[mx] - c[mn]);
    r[mx] = s;
  }
  return r;
}
double separable(Mix m, double b, double s) {
  auto screen = [](double b, double s) { return b + s - b * s; };
  auto hard = [&](double b, double s) { return s <= 0.5 ? b * 2 * s : screen(b, 2 * s - 1); };
  switch (m) {
    case Mix::Normal:
      return s;
    case Mix::Multiply:
      return b * s;
    case Mix::Screen:
      return screen(b, s);
    case Mix::Overlay:
      return hard(s, b);
    case Mix::Darken:
      return std::min(b, s);
    case Mix::Lighten:
      return std::max(b, s);
    case Mix::ColorDodge:
      return b == 0 ? 0 : s >= 1 ? 1 : std::min(1.0, b / (1 - s));
    case Mix::ColorBurn:
      return b >= 1 ? 1 : s <= 0 ? 0 : 1 - std::min(1.0, (1 - b) / s);
    case Mix::HardLight:
      return hard(b, s);
    case Mix::SoftLight: {
      if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
      double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
      return b + (2 * s - 1) * (d - b);
    }
    case Mix::Difference:
      return std::abs(b - s);
    case Mix::Exclusion:
      return b + s - 2 * b * s;
    default:
      return 0;
  }
}
C3 mix(Mix m, C3 b, C3 s) {
  switch (m) {
    case Mix::Hue:
      return set_lum(set_sat(s, sat(b)), lum(b));
    case Mix::Saturation:
      return set_lum(set_sat(b, sat(s)), lum(b));
    case Mix::Color:
      return set_lum(s, lum(b));
    case Mix::Luminosity:
      return set_lum(b, lum(s));
    default:
      return {separable(m, b[0], s[0]), separable(m, b[1], s[1]), separable(m, b[2], s[2])};
  }
}

// A scene with more than one of everything, for comparing renders.
Scene busy_scene(ImageTable& table, double scale = 1) {
  Image tex(8, 8);
  for (size_t i = 0; i < tex.rgba.size(); i += 4) {
    tex.rgba[i] = uint8_t(i * 3);
    tex.rgba[i + 1] = 90;
    tex.rgba[i + 2] = uint8_t(255 - i * 2);
    tex.rgba[i + 3] = 255;
  }
  table.images.emplace(1, tex);
  Scene s(uint32_t(96 * scale), uint32_t(80 * scale));
  s.set_transform(Affine::scale(scale));
  s.set_paint(Color{0.95f, 0.95f, 0.9f, 1});
  s.fill_rect({0, 0, 96, 80});
  s.set_paint(Color{0, 0, 0, 0.5f});
  s.fill_blurred_rounded_rect({12, 14, 52, 44}, 6, 5);
  s.set_paint(Gradient{LinearGradient{{10, 10}, {50, 40}},
                       {{0, {1, 0.5f, 0, 1}}, {1, {0.2f, 0.1f, 0.9f, 1}}},
                       Extend::Pad});
  s.fill_path(geom::rounded_rect_path({10, 10, 50, 40}, 6));
  Layer blur;
  blur.blur_std_dev = 3;
  blur.clip = geom::rounded_rect_path({40, 30, 90, 75}, 10);
  s.push_layer(blur);
  s.set_paint(ImageBrush{1, std::nullopt});
  s.set_paint_transform(Affine::translate(40, 30) * Affine::scale(6));
  s.fill_rect({40, 30, 88, 78});
  s.set_paint_transform(Affine{});
  s.set_paint(Color{0, 0.6f, 0.2f, 1});
  StrokeStyle st;
  st.width = 3;
  st.dashes = {5, 3};
  s.stroke_path(geom::rounded_rect_path({46, 36, 84, 70}, 8), st);
  s.pop_layer();
  Layer op;
  op.opacity = 0.6f;
  op.blend.mix = Mix::Multiply;
  s.push_layer(op);
  s.set_paint(Gradient{
      SweepGradient{{30, 60}, 0, 6.2831855f}, {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}}, Extend::Pad});
  s.fill_path(geom::rounded_rect_path({5, 45, 55, 78}, 4));
  s.pop_layer();
  // A mask in the manner of SVG: a destination-in layer whose content is
  // limited to a rectangle, so the backdrop outside it is cleared.
  Layer keep;
  keep.blend.compose = Compose::DestIn;
  s.push_layer(keep);
  s.push_clip_layer(geom::rect_path({2, 2, 94, 72}));
  s.set_paint(Color{0, 0, 0, 0.8f});
  s.fill_path(geom::circle_path({48, 40}, 44));
  s.pop_layer();
  s.pop_layer();
  return s;
}

}  // namespace

TEST(Layers, MixModesMatchTheirFormulas) {
  const C3 b{0.8, 0.3, 0.2}, src{0.2, 0.6, 0.9};
  for (int i = 0; i < 16; ++i) {
    Mix m = Mix(i);
    Scene s(4, 4);
    s.set_paint(Color{float(b[0]), float(b[1]), float(b[2]), 1});
    s.fill_rect({0, 0, 4, 4});
    Layer l;
    l.blend.mix = m;
    s.push_layer(l);
    s.set_paint(Color{float(src[0]), float(src[1]), float(src[2]), 1});
    s.fill_rect({0, 0, 4, 4});
    s.pop_layer();
    C3 want = mix(m, b, src);
    EXPECT_TRUE(near(render(s).at(1, 1), premul(want[0], want[1], want[2]), 3)) << "mix mode " << i;
  }
}

TEST(Layers, ComposeOperatorsActOnTheWholeBackdrop) {
  // Red backdrop; a layer that draws opaque blue on the left half only.
  struct Case {
    Compose op;
    std::array<int, 4> left, right;
  };
  const std::array<int, 4> red{255, 0, 0, 255}, blue{0, 0, 255, 255}, none{0, 0, 0, 0};
  for (Case c : {Case{Compose::SrcOver, blue, red}, Case{Compose::DestIn, red, none},
                 Case{Compose::DestOut, none, red}, Case{Compose::Copy, blue, none},
                 Case{Compose::Clear, none, none}, Case{Compose::Xor, none, red},
                 Case{Compose::Plus, {255, 0, 255, 255}, red}, Case{Compose::DestOver, red, red},
                 Case{Compose::SrcAtop, blue, red}, Case{Compose::Dest, red, red},
                 Case{Compose::SrcIn, blue, none}, Case{Compose::SrcOut, none, none},
                 Case{Compose::DestAtop, red, none}}) {
    Scene s(8, 4);
    s.set_paint(Color{1, 0, 0, 1});
    s.fill_rect({0, 0, 8, 4});
    Layer l;
    l.blend.compose = c.op;
    s.push_layer(l);
    s.set_paint(Color{0, 0, 1, 1});
    s.fill_rect({0, 0, 4, 4});
    s.pop_layer();
    Image img = render(s);
    EXPECT_TRUE(near(img.at(1, 1), c.left, 1)) << "operator " << int(c.op);
    EXPECT_TRUE(near(img.at(6, 1), c.right, 1)) << "operator " << int(c.op);
  }
}

TEST(Layers, OpacityAppliesToTheGroupAsAWhole) {
  Scene s(20, 10);
  Layer l;
  l.opacity = 0.5f;
  s.push_layer(l);
  s.set_paint(Color{0, 0, 1, 1});
  s.fill_rect({0, 0, 12, 10});
  s.fill_rect({8, 0, 20, 10});  // overlaps 8..12
  s.pop_layer();
  Image img = render(s);
  EXPECT_TRUE(near(img.at(2, 5), premul(0, 0, 1, 0.5), 1));
  EXPECT_TRUE(near(img.at(10, 5), premul(0, 0, 1, 0.5), 1));  // not darker where they overlap
}

TEST(Layers, OpacityRoundsEachLevelOnceToTheNearest) {
  // A layer of one premultiplied level in every channel, at an opacity: each level is
  // scaled by the exact opacity and rounded once, halves to even (33 / 2 gives 16, where
  // an 8-bit 128/255 alpha would give 17); an opacity within rounding of 1 changes nothing.
  struct Case {
    int level;
    float opacity;
    int want;
  };
  for (const Case c :
       {Case{33, 0.5f, 16}, Case{35, 0.5f, 18}, Case{255, 0.5f, 128}, Case{200, 0.25f, 50},
        Case{10, 0.75f, 8}, Case{255, 0.9999f, 255}, Case{77, 0.9999f, 77}}) {
    Scene s(4, 4);
    Layer l;
    l.opacity = c.opacity;
    s.push_layer(l);
    s.set_paint(Color::rgba8(255, 255, 255, uint8_t(c.level)));
    s.fill_rect({0, 0, 4, 4});
    s.pop_layer();
    const auto px = render(s).at(2, 2);
    EXPECT_EQ(px, (std::array<int, 4>{c.want, c.want, c.want, c.want}))
        << c.level << " at " << c.opacity;
  }
}

TEST(Layers, LuminanceLayerMasksThroughWhatWasDrawn) {
  // Red under a destination-in layer whose content becomes its luminance: white with black
  // drawn over its right half, and half-transparent white at the bottom left.
  Scene s(20, 10);
  s.set_paint(Color{1, 0, 0, 1});
  s.fill_rect({0, 0, 20, 10});
  Layer l;
  l.blend = BlendMode{Mix::Normal, Compose::DestIn};
  l.luminance_to_alpha = true;
  s.push_layer(l);
  s.set_paint(Color{1, 1, 1, 1});
  s.fill_rect({0, 0, 20, 5});
  s.set_paint(Color{0, 0, 0, 1});
  s.fill_rect({10, 0, 20, 5});
  s.set_paint(Color{1, 1, 1, 0.5f});
  s.fill_rect({0, 5, 10, 10});
  s.pop_layer();
  const Image img = render(s);
  EXPECT_TRUE(near(img.at(5, 2), premul(1, 0, 0), 0)) << "white keeps";
  EXPECT_TRUE(near(img.at(15, 2), premul(0, 0, 0, 0), 0)) << "black drawn over white clears";
  EXPECT_TRUE(near(img.at(5, 7), premul(1, 0, 0, 0.5), 1)) << "half-transparent white halves";
  EXPECT_TRUE(near(img.at(15, 7), premul(0, 0, 0, 0), 0)) << "nothing drawn clears";
}

// A w x h scene of an opaque red rectangle drawn in layer `l`.
Scene red_square_in(const Layer& l, uint32_t w, uint32_t h, const Rect& square) {
  Scene s(w, h);
  s.push_layer(l);
  s.set_paint(Color{1, 0, 0, 1});
  s.fill_rect(square);
  s.pop_layer();
  return s;
}

TEST(Layers, FloodTakesTheBlurredAlphaAndDropsTheContentColour) {
  // A red square floods half-transparent blue-ish or orange, in sRGB and in linear light, sharp
  // and blurred: inside, the flood colour at its alpha; the blurred edge keeps the flood's hue
  // (a full channel follows the alpha, an empty one stays empty), each channel in its place.
  for (const Color flood : {Color{0, 64 / 255.0f, 1, 0.5f}, Color{1, 64 / 255.0f, 0, 0.5f}}) {
    for (auto kind : {Layer::BlurKind::Filter, Layer::BlurKind::FilterLinearLight}) {
      for (float blur : {0.0f, 3.0f}) {
        Layer l;
        l.blur_kind = kind;
        l.blur_std_dev = blur;
        l.flood = flood;
        const Image img = render(red_square_in(l, 80, 60, {10, 10, 50, 50}));
        SCOPED_TRACE(testing::Message()
                     << "flood red " << flood.r << " linear "
                     << (kind == Layer::BlurKind::FilterLinearLight) << " blur " << blur);
        EXPECT_TRUE(near(img.at(30, 30), premul(flood.r, flood.g, flood.b, 0.5), 2));
        const auto edge = img.at(51, 30);
        ASSERT_GT(edge[3], blur > 0 ? 10 : -1);
        for (int ch : {0, 2}) {
          if ((ch == 0 ? flood.r : flood.b) == 0) {
            EXPECT_EQ(edge[ch], 0) << ch;
          } else if (blur > 0) {
            EXPECT_NEAR(edge[ch], edge[3], 1) << ch;  // a full channel follows the alpha
          }
        }
      }
    }
  }
}

TEST(Layers, ClipLayersIntersectAndHonourTheFillRule) {
  Path ring;
  ring.append(geom::rect_path({0, 0, 20, 20}));
  ring.append(geom::rect_path({5, 5, 15, 15}));
  Scene s(30, 30);
  s.set_fill_rule(FillRule::EvenOdd);
  s.push_clip_layer(ring);
  s.set_fill_rule(FillRule::NonZero);
  s.push_clip_layer(geom::rect_path({0, 0, 30, 10}));
  s.set_paint(Color{1, 0, 0, 1});
  s.fill_rect({0, 0, 30, 30});
  s.pop_layer();
  s.pop_layer();
  // A clip with effects clips too.
  Layer l;
  l.clip = geom::rect_path({20, 20, 30, 30});
  l.opacity = 0.5f;
  s.push_layer(l);
  s.fill_rect({0, 0, 30, 30});
  s.pop_layer();
  Image img = render(s);
  EXPECT_EQ(img.at(2, 2)[3], 255);  // ring, top band
  EXPECT_EQ(img.at(10, 7)[3], 0);   // hole of the ring
  EXPECT_EQ(img.at(2, 15)[3], 0);   // outside the band
  EXPECT_EQ(img.at(25, 25)[3], 128);
  EXPECT_EQ(img.at(25, 15)[3], 0);
}

// A layer that only clips (opacity 1, normal blend, no mask, blur or flood) draws as a clip
// layer does, each shape's edges and the clip's together, not as a group clipped afterwards;
// and it does not count toward the depth of effect layers, past which effects are dropped.
TEST(Layers, ALayerThatOnlyClipsDrawsAsAClipLayer) {
  const Path circle = geom::circle_path({20.3, 19.7}, 13.4);
  const struct {
    float alpha;
    bool round;  // a circle drawn, else a rectangle
  } cases[] = {{1, false}, {0.6f, false}, {1, true}};
  for (const auto& c : cases) {
    Scene layer(40, 40), clip(40, 40);
    Layer l;
    l.clip = circle;
    layer.push_layer(l);
    clip.push_clip_layer(circle);
    for (Scene* s : {&layer, &clip}) {
      s->set_paint(Color{0.9f, 0.3f, 0.1f, c.alpha});
      if (c.round)
        s->fill_path(geom::circle_path({18.2, 22.1}, 11.3));
      else
        s->fill_rect({5.5, 5.25, 33.3, 30.7});
      s->pop_layer();
    }
    EXPECT_EQ(render(layer).rgba, render(clip).rgba) << c.alpha << " " << c.round;
  }
  for (int depth : {0, 70}) {
    Scene s(4, 4);
    for (int k = 0; k < depth; ++k) s.push_layer(Layer{});
    Layer half;
    half.opacity = 0.5f;
    s.push_layer(half);
    s.set_paint(Color{1, 1, 1, 1});
    s.fill_rect({0, 0, 4, 4});
    for (int k = 0; k <= depth; ++k) s.pop_layer();
    EXPECT_EQ(render(s).at(2, 2), (std::array<int, 4>{128, 128, 128, 128})) << depth;
  }
}

// A clip rectangle with one edge halfway into a pixel covers that pixel's row or column by
// half: a solid rectangle filled over it on whole pixels is not taken for a fill of whole
// pixels there.
TEST(Layers, AClipEdgeBetweenPixelsCoversItsPixelsInPart) {
  struct Case {
    Rect clip;
    int x, y;  // a pixel on the fractional edge
  } cases[] = {
      {{0, 0, 10.5, 10}, 10, 5},
      {{0, 0, 10, 10.5}, 5, 10},
      {{2.5, 0, 10, 10}, 2, 5},
      {{0, 2.5, 10, 10}, 5, 2},
  };
  for (const Case& c : cases) {
    for (bool rect : {true, false}) {
      Scene s(20, 20);
      s.push_clip_layer(geom::rect_path(c.clip));
      s.set_paint(Color{1, 0, 0, 1});
      if (rect)
        s.fill_rect({0, 0, 20, 20});
      else
        s.fill_path(geom::rect_path({0, 0, 20, 20}));
      s.pop_layer();
      const Image img = render(s);
      EXPECT_TRUE(near(img.at(c.x, c.y), premul(1, 0, 0, 0.5), 1)) << c.x << "," << c.y;
      EXPECT_EQ(img.at(6, 6)[3], 255) << c.x << "," << c.y;
      EXPECT_EQ(img.at(15, 15)[3], 0) << c.x << "," << c.y;
    }
  }
}

// A clip recorded as a rectangle draws exactly what the path around it does: fractional
// edges, corners given in any order, under a rotation and in either fill rule.
TEST(Layers, RectangleClipsDrawAsTheirPath) {
  struct Case {
    Rect rect;
    geom::Affine t;
    FillRule rule;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {{2.25, 3.5, 21.75, 17.4}, geom::Affine::identity(), FillRule::NonZero},
      {{21.75, 17.4, 2.25, 3.5}, geom::Affine::identity(), FillRule::EvenOdd},
      {{4, 4, 24, 12},
       geom::Affine::rotate(0.3) * geom::Affine::scale(1.3, 0.8),
       FillRule::NonZero},
  };
  auto draw = [](const Case& c, bool as_rect) {
    Scene s(30, 30);
    s.set_transform(c.t);
    s.set_fill_rule(c.rule);
    if (as_rect) {
      s.push_clip_rect(c.rect);
    } else {
      Path p;
      p.move_to({c.rect.x0, c.rect.y0})
          .line_to({c.rect.x1, c.rect.y0})
          .line_to({c.rect.x1, c.rect.y1})
          .line_to({c.rect.x0, c.rect.y1})
          .close_path();
      s.push_clip_layer(p);
    }
    s.set_fill_rule(FillRule::NonZero);
    s.set_paint(Color{0.2, 0.4, 0.9, 1});
    s.fill_path(geom::rounded_rect_path({-3, -3, 33, 33}, 9));
    s.pop_layer();
    s.fill_rect({26, 26, 30, 30});  // after the pop: unclipped
    return render(s).rgba;
  };
  for (const Case& c : cases) EXPECT_EQ(draw(c, true), draw(c, false)) << c.rect.x0;

  // A rectangle that is not finite clips everything away, and counts as dropped.
  Scene s(30, 30);
  s.push_clip_rect({0, 0, nan, 20});
  s.fill_rect({0, 0, 30, 30});
  EXPECT_EQ(s.open_layers(), 1u);
  s.pop_layer();
  s.fill_rect({26, 26, 30, 30});
  EXPECT_EQ(s.dropped(), 1u);
  const Image img = render(s);
  EXPECT_EQ(img.at(5, 5)[3], 0);
  EXPECT_EQ(img.at(28, 28)[3], 255);
}

// A clip whose every named point (controls included) lies on the corners of a whole-pixel
// rectangle is clipped as its own shape, not as that rectangle: curves, or lines that cross.
TEST(Layers, ClipsOnRectangleCornersClipToTheirOwnShape) {
  Path quad, cubic, bow_tie, folded, doubled_back;
  quad.move_to({2, 2}).line_to({22, 2}).quad_to({22, 22}, {12, 18}).line_to({2, 22}).close_path();
  folded.move_to({2, 2}).line_to({22, 2}).line_to({22, 22}).line_to({22, 2}).close_path();
  doubled_back.move_to({2, 2}).line_to({22, 2}).line_to({2, 2}).line_to({2, 22}).close_path();
  cubic.move_to({2, 2}).line_to({22, 2}).curve_to({22, 22}, {22, 22}, {12, 18});
  cubic.line_to({2, 22}).close_path();
  bow_tie.move_to({2, 2}).line_to({22, 22}).line_to({22, 2}).line_to({2, 22}).close_path();
  struct Case {
    const char* what;
    const Path* path;
    int out_x, out_y;  // a pixel inside the rectangle but outside the shape
  };
  for (const Case& c : {Case{"quadratic", &quad, 21, 21}, Case{"cubic", &cubic, 21, 21},
                        Case{"bow tie", &bow_tie, 12, 4}, Case{"folded", &folded, 12, 12},
                        Case{"doubled back", &doubled_back, 12, 12}}) {
    Scene clipped(24, 24), filled(24, 24);
    clipped.push_clip_layer(*c.path);
    clipped.fill_rect({0, 0, 24, 24});
    clipped.pop_layer();
    filled.fill_path(*c.path);
    const Image a = render(clipped), b = render(filled);
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i)
      worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
    EXPECT_LE(worst, 2) << c.what;
    EXPECT_EQ(a.at(c.out_x, c.out_y)[3], 0) << c.what;
  }
}

TEST(Layers, GaussianBlurFollowsTheErfProfile) {
  // A large opaque square blurred with deviation 4: across its left edge the
  // alpha is 0.5 * erfc(d / (sigma * sqrt 2)) at signed distance d outside.
  const double sigma = 4;
  for (double sig : {sigma, 1.0}) {
    Scene s(100, 100);
    Layer l;
    l.blur_std_dev = float(sig);
    s.push_layer(l);
    s.set_paint(Color{0, 0, 0, 1});
    s.fill_rect({40, 20, 100, 80});
    s.pop_layer();
    Image img = render(s);
    for (int x = 28; x <= 52; ++x) {
      double d = 40 - (x + 0.5);
      double want = 0.5 * std::erfc(d / (sig * std::sqrt(2.0))) * 255;
      EXPECT_NEAR(img.at(x, 50)[3], want, 6) << "sigma " << sig << " x " << x;
    }
  }
}

TEST(Layers, FilterBlursFollowTheErfProfileInTheirColourSpace) {
  // A white square over opaque black, blurred: across the edge the profile is the erf one,
  // in sRGB values for an sRGB blur and in linear light for a linear-light one (where the
  // midpoint, 0.5 linear, reads 188 in sRGB instead of 128). Deviation 6 takes the box
  // passes, 1.5 the recursive filter; both keep the flat parts exactly flat.
  auto to_srgb = [](double c) {
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  };
  using K = Layer::BlurKind;
  for (auto [sigma, kind] : {std::pair{6.0, K::Filter},
                             {6.0, K::FilterLinearLight},
                             {1.5, K::Filter},
                             {1.5, K::FilterLinearLight}}) {
    Scene s(100, 100);
    Layer l;
    l.blur_std_dev = float(sigma);
    l.blur_kind = kind;
    s.push_layer(l);
    s.set_paint(Color{0, 0, 0, 1});
    s.fill_rect({0, 0, 100, 100});
    s.set_paint(Color{1, 1, 1, 1});
    s.fill_rect({50, 0, 100, 100});
    s.pop_layer();
    Image img = render(s);
    for (int x = 35; x <= 65; ++x) {
      const double d = (x + 0.5) - 50;
      const double share = 0.5 * std::erfc(-d / (sigma * std::sqrt(2.0)));
      const double want = (kind == Layer::BlurKind::Filter ? share : to_srgb(share)) * 255;
      // 8-bit linear values are coarse steps in the darks (1/255 linear is 13 in sRGB). The
      // recursive filter's kernel is peakier than the Gaussian's: up to 9 levels off across
      // a hard edge at deviation 1.5.
      const double tolerance = sigma < 2 ? 10 : kind == Layer::BlurKind::Filter ? 3 : 8;
      EXPECT_NEAR(img.at(x, 50)[0], want, tolerance)
          << "sigma " << sigma << " x " << x
          << (kind == Layer::BlurKind::Filter ? " sRGB" : " linear");
    }
    // Beyond the blur's reach of every edge: exact black and exact white, fully opaque.
    EXPECT_EQ(img.at(25, 50), (std::array<int, 4>{0, 0, 0, 255})) << "sigma " << sigma;
    EXPECT_EQ(img.at(75, 50), (std::array<int, 4>{255, 255, 255, 255})) << "sigma " << sigma;
  }
}

TEST(Layers, SmallFilterBlursKeepAFlatSceneFlatUpToItsEdges) {
  // A colour filling the whole scene, blurred by the recursive filter (deviations below 2):
  // the scene cuts the blur's reach and the filter carries the edge pixels on outward, so
  // nothing darkens at the border and every row (whether the rows go through the filter four
  // at a time or fewer) keeps exactly the colour.
  using K = Layer::BlurKind;
  for (auto [sigma, kind] :
       {std::pair{1.5f, K::Filter}, {1.5f, K::FilterLinearLight}, {0.6f, K::Filter}}) {
    for (auto [w, h] : {std::pair{23u, 9u}, {8u, 8u}, {5u, 3u}}) {
      Layer l;
      l.blur_std_dev = sigma;
      l.blur_kind = kind;
      const Image img = render(red_square_in(l, w, h, {0, 0, double(w), double(h)}));
      int off = 0;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          if (img.at(int(x), int(y)) != std::array<int, 4>{255, 0, 0, 255}) {
            if (off++ < 4)
              ADD_FAILURE() << "sigma " << sigma << " linear " << (kind == K::FilterLinearLight)
                            << " " << w << "x" << h << " at " << x << "," << y << ": "
                            << img.at(int(x), int(y))[0] << "," << img.at(int(x), int(y))[3];
          }
      EXPECT_EQ(off, 0);
    }
  }
}

// A filter blur moves with what it blurs: bars along the left edge, in some rows and not in
// the ones beside them, moved down by one to three rows, blur to the same pixels moved down
// (within a level), whichever rows go through the recursive filter together.
TEST(Layers, FilterBlursMoveWithTheirContent) {
  constexpr uint32_t kW = 16, kH = 40;
  auto blurred = [&](float sigma, int down) {
    Scene s(kW, kH);
    Layer l;
    l.blur_std_dev = sigma;
    l.blur_kind = Layer::BlurKind::Filter;
    s.push_layer(l);
    for (int row = 0; row < 6; ++row) {
      if (row == 1 || row == 4) continue;  // rows left empty
      const double len = 1 + (row * 5) % 7, y = 16 + row + down;
      s.set_paint(Color{float(row % 3) / 2, 0.5f, 1, 0.5f + 0.1f * float(row)});
      s.fill_rect({0, y, len, y + 1});
    }
    s.pop_layer();
    return render(s);
  };
  for (const float sigma : {0.6f, 1.5f, 6.0f}) {
    const Image at = blurred(sigma, 0);
    for (int down = 1; down < 4; ++down) {
      const Image moved = blurred(sigma, down);
      int worst = 0;
      for (int y = 0; y + down < int(kH); ++y)
        for (int x = 0; x < int(kW); ++x)
          for (int k = 0; k < 4; ++k)
            worst = std::max(worst, std::abs(at.at(x, y)[k] - moved.at(x, y + down)[k]));
      EXPECT_LE(worst, 1) << "sigma " << sigma << ", down " << down;
    }
  }
}

TEST(Layers, FilterBlursTreatEveryChannelAlike) {
  // Opaque grey bars of several levels, the outer ones on the scene's left and right edges,
  // blurred by each filter kind and by both the recursive filter and the box passes: every
  // channel goes through the same arithmetic, so every pixel stays exactly grey, up to the
  // edges and in every row (four at a time or fewer).
  using K = Layer::BlurKind;
  for (auto [sigma, kind] : {std::pair{0.6f, K::Filter},
                             {1.5f, K::Filter},
                             {1.5f, K::FilterLinearLight},
                             {6.0f, K::Filter},
                             {6.0f, K::FilterLinearLight}}) {
    Scene s(23, 9);
    Layer l;
    l.blur_std_dev = sigma;
    l.blur_kind = kind;
    s.push_layer(l);
    const struct {
      double x0, x1;
      float level;
    } bars[] = {{0, 2, 1.0f}, {2, 7, 0.2f}, {7, 15, 0.6f}, {15, 21, 0.0f}, {21, 23, 0.9f}};
    for (const auto& b : bars) {
      s.set_paint(Color{b.level, b.level, b.level, 1});
      s.fill_rect({b.x0, 0, b.x1, 9});
    }
    s.pop_layer();
    const Image img = render(s);
    int off = 0;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 23; ++x) {
        const auto p = img.at(x, y);
        if ((p[0] != p[1] || p[1] != p[2]) && off++ < 4)
          ADD_FAILURE() << "sigma " << sigma << " linear " << (kind == K::FilterLinearLight)
                        << " at " << x << "," << y << ": " << p[0] << "," << p[1] << "," << p[2]
                        << "," << p[3];
      }
    EXPECT_EQ(off, 0);
  }
}

// A deviation far wider than the scene spreads a shape's ink to nothing, up to the largest
// float, in either colour space (the blur's reach is bounded, not its arithmetic overflowed).
TEST(Layers, AHugeFilterBlurSpreadsAShapeToNothing) {
  for (float sigma : {1e6f, 3e38f}) {
    for (auto kind : {Layer::BlurKind::Filter, Layer::BlurKind::FilterLinearLight}) {
      Layer l;
      l.blur_std_dev = sigma;
      l.blur_kind = kind;
      const Image img = render(red_square_in(l, 40, 40, {15, 15, 25, 25}));
      int most = 0;
      for (uint8_t v : img.rgba) most = std::max(most, int(v));
      EXPECT_EQ(most, 0) << "sigma " << sigma << " kind " << int(kind);
    }
  }
}

TEST(BlurredRoundedRect, EdgesFollowErfAndCornersRound) {
  // Also inside a round clip that takes in the whole scene: the mask then goes through the
  // general compositing path instead of straight to the pixels, and must land in the same place.
  for (bool round_clip : {false, true}) {
    for (double sigma : {6.0, 1.5}) {
      Scene s(120, 120);
      if (round_clip) s.push_clip_layer(geom::circle_path({60, 60}, 100));
      s.set_paint(Color{0, 0, 0, 1});
      s.fill_blurred_rounded_rect({30, 30, 90, 90}, 0, sigma);
      if (round_clip) s.pop_layer();
      Image img = render(s);
      SCOPED_TRACE(testing::Message() << "sigma " << sigma << " round clip " << round_clip);
      for (int x = 10; x <= 50; ++x) {
        double d = 30 - (x + 0.5);
        double want = 0.5 * std::erfc(d / (sigma * std::sqrt(2.0))) * 255;
        EXPECT_NEAR(img.at(x, 60)[3], want, 6) << " x " << x;
        EXPECT_NEAR(img.at(60, x)[3], want, 6) << " y " << x;
      }
      // A square corner is the product of two edge profiles.
      double edge = 0.5 * std::erfc(-0.5 / (sigma * std::sqrt(2.0)));
      EXPECT_NEAR(img.at(30, 30)[3], edge * edge * 255, 8);
    }
  }
  // A radius makes the corner lighter than a square corner of the same blur.
  Scene sq(60, 60), rr(60, 60);
  for (auto [sc, radius] : {std::pair{&sq, 0.0}, std::pair{&rr, 15.0}}) {
    sc->set_paint(Color{0, 0, 0, 1});
    sc->fill_blurred_rounded_rect({10, 10, 50, 50}, radius, 2);
  }
  EXPECT_LT(render(rr).at(13, 13)[3] + 60, render(sq).at(13, 13)[3]);
  // Zero deviation is a plain rounded rectangle.
  Scene z(20, 20);
  z.set_paint(Color{0, 0, 0, 1});
  z.fill_blurred_rounded_rect({2, 2, 18, 18}, 0, 0);
  Image zi = render(z);
  EXPECT_EQ(zi.at(2, 2)[3], 255);
  EXPECT_EQ(zi.at(1, 1)[3], 0);
}

TEST(BlurredRoundedRect, CachedMasksMatchFreshOnes) {
  Scene s(200, 60);
  s.set_paint(Color{0, 0, 0, 0.6f});
  for (double x : {10.0, 50.25, 130.0}) {
    s.set_transform(Affine::translate(x, 12.5));
    s.fill_blurred_rounded_rect({0, 0, 20, 30}, 5, 5);
  }
  Renderer warm;
  Image first(200, 60), second(200, 60), fresh(200, 60);
  ASSERT_FALSE(warm.render(s, first.target()));
  ASSERT_FALSE(warm.render(s, second.target()));
  Renderer other;
  ASSERT_FALSE(other.render(s, fresh.target()));
  EXPECT_EQ(first.rgba, second.rgba);
  EXPECT_EQ(first.rgba, fresh.rgba);
  // The shadows at x = 10 and x = 130 are the same pixels moved by 120
  // (compared where the middle one does not reach).
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(first.at(x, y), first.at(x + 120, y)) << x << "," << y;
}

// A renderer that drew one shadow and then draws another differing in any one respect (its
// size, radius, deviation, transform, sub-pixel position, or whole-pixel alignment to the
// reduced grid of wide blurs) draws the second exactly as a fresh renderer does.
TEST(BlurredRoundedRect, ACachedMaskIsOnlyReusedForTheSameShadow) {
  struct Shadow {
    Rect rect;
    double radius, sigma;
    Affine t;
  };
  const Shadow base{{0, 0, 20, 30}, 5, 5, Affine::translate(12, 10)};
  auto with = [&](auto change) {
    Shadow s = base;
    change(s);
    return s;
  };
  const struct {
    const char* name;
    Shadow second;
  } cases[] = {
      {"width", with([](Shadow& s) { s.rect.x1 = 21; })},
      {"height", with([](Shadow& s) { s.rect.y1 = 29; })},
      {"radius", with([](Shadow& s) { s.radius = 6; })},
      {"deviation", with([](Shadow& s) { s.sigma = 6; })},
      {"scale x", with([](Shadow& s) { s.t = Affine::translate(12, 10) * Affine::scale(1.1, 1); })},
      {"scale y", with([](Shadow& s) { s.t = Affine::translate(12, 10) * Affine::scale(1, 1.1); })},
      {"skew x", with([](Shadow& s) { s.t = Affine::translate(12, 10) * Affine::skew(0.1, 0); })},
      {"skew y", with([](Shadow& s) { s.t = Affine::translate(12, 10) * Affine::skew(0, 0.1); })},
      {"quarter pixel right", with([](Shadow& s) { s.t = Affine::translate(12.25, 10); })},
      {"quarter pixel down", with([](Shadow& s) { s.t = Affine::translate(12, 10.25); })},
      {"one pixel right", with([](Shadow& s) { s.t = Affine::translate(13, 10); })},
      {"one pixel down", with([](Shadow& s) { s.t = Affine::translate(12, 11); })},
      {"two pixels right, coarse grid", with([](Shadow& s) {
         s.sigma = 13;
         s.t = Affine::translate(14, 10);
       })},
      {"two pixels down, coarse grid", with([](Shadow& s) {
         s.sigma = 13;
         s.t = Affine::translate(12, 12);
       })},
  };
  auto scene = [](const Shadow& a) {
    auto s = std::make_unique<Scene>(90, 90);
    s->set_paint(Color{0, 0, 0, 0.7f});
    s->set_transform(a.t);
    s->fill_blurred_rounded_rect(a.rect, a.radius, a.sigma);
    return s;
  };
  for (const auto& c : cases) {
    for (const Shadow& first : {base, with([](Shadow& s) { s.sigma = 13; })}) {
      Renderer warm, fresh;
      Image before(90, 90), after(90, 90), want(90, 90);
      ASSERT_FALSE(warm.render(*scene(first), before.target()));
      ASSERT_FALSE(warm.render(*scene(c.second), after.target()));
      ASSERT_FALSE(fresh.render(*scene(c.second), want.target()));
      EXPECT_EQ(after.rgba, want.rgba) << c.name << ", after sigma " << first.sigma;
      EXPECT_NE(before.rgba, want.rgba) << c.name;
    }
  }
}

TEST(Layers, MaskScalesByAlphaOrLuminance) {
  ImageTable table;
  Image m(4, 1);
  // Left two texels: opaque black. Right two: white at half alpha (premultiplied).
  const uint8_t px[16] = {0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128, 128, 128, 128, 128, 128};
  std::copy(px, px + 16, m.rgba.begin());
  table.images.emplace(5, m);
  for (auto [mode, left, right] : {std::tuple{LayerMask::Mode::Alpha, 255, 128},
                                   std::tuple{LayerMask::Mode::Luminance, 0, 128}}) {
    Scene s(20, 10);
    Layer l;
    l.mask = LayerMask{5, Affine::scale(5, 11), mode};  // row 5 samples the texel centre
    s.push_layer(l);
    s.set_paint(Color{1, 0, 0, 1});
    s.fill_rect({0, 0, 20, 10});
    s.pop_layer();
    Image img = render(s, table.resolver());
    // Probes between texel centres of equal texels, so filtering cannot blur them.
    EXPECT_NEAR(img.at(5, 5)[3], left, 2) << int(mode);
    EXPECT_NEAR(img.at(15, 5)[3], right, 2) << int(mode);
  }
}

TEST(Regions, RestrictedRenderEqualsFullRenderInsideTheRegions) {
  ImageTable table;
  Scene s = busy_scene(table);
  Renderer r;
  Image full(96, 80);
  ASSERT_FALSE(r.render(s, full.target(), {}, table.resolver()));
  const RegionRect regions[] = {
      {30, 25, 47, 41}, {60, 5, 90, 33}, {0, 70, 96, 80}, {90, 0, 200, 3}};
  Image part(96, 80, 77);  // pixels outside the regions must keep this value
  ASSERT_FALSE(r.render(s, part.target(), regions, table.resolver()));
  auto inside = [&](int x, int y) {
    for (const auto& g : regions)
      if (x >= g.x0 && x < g.x1 && y >= g.y0 && y < g.y1) return true;
    return false;
  };
  int worst = 0, outside_changed = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x)
      for (int c = 0; c < 4; ++c) {
        int p = part.at(x, y)[c];
        if (inside(x, y))
          worst = std::max(worst, std::abs(p - full.at(x, y)[c]));
        else
          outside_changed += p != 77;
      }
  EXPECT_LE(worst, 1);
  EXPECT_EQ(outside_changed, 0);

  // Regions are cleared first: a transparent scene wipes them.
  Scene empty(96, 80);
  Image wiped(96, 80, 200);
  ASSERT_FALSE(r.render(empty, wiped.target(), regions));
  EXPECT_EQ(wiped.at(35, 30), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(wiped.at(5, 5), (std::array<int, 4>{200, 200, 200, 200}));
}

TEST(Regions, WhatARegionHeldShowsOnlyWhereTheSceneLeavesItUncovered) {
  // A region whose first drawing is an opaque fill of whole pixels over all of it
  // is not cleared first (the fill replaces every pixel); every other start must
  // clear it. Either way the region ends exactly as in a full render, whatever
  // the target held there.
  const RegionRect region{10, 8, 30, 24};
  struct Start {
    const char* name;
    std::function<void(Scene&)> draw;
  };
  const Start starts[] = {
      {"opaque cover",
       [](Scene& s) {
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_rect({0, 0, 40, 32});
       }},
      {"opaque cover, scaled",
       [](Scene& s) {
         s.set_transform(Affine::translate(2, 0) * Affine::scale(2));
         s.set_paint(Color{0.1f, 0.8f, 0.7f, 1});
         s.fill_rect({0, 0, 19, 16});
         s.set_transform(Affine::identity());
       }},
      {"default black cover",
       [](Scene& s) {
         s.fill_rect({10, 8, 30, 24});
       }},
      {"translucent cover",
       [](Scene& s) {
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 0.5f});
         s.fill_rect({0, 0, 40, 32});
       }},
      {"half-pixel edges",
       [](Scene& s) {
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_rect({9.5, 7.5, 30.5, 24.5});
       }},
      {"short of the region",
       [](Scene& s) {
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_rect({11, 8, 30, 24});
       }},
      {"opaque, off the region",
       [](Scene& s) {
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_rect({0, 30, 8, 32});
       }},
      {"short at the right",
       [](Scene& s) {
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_rect({10, 8, 29, 24});
       }},
      {"short at the top",
       [](Scene& s) {
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_rect({10, 9, 30, 24});
       }},
      {"short at the bottom",
       [](Scene& s) {
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_rect({10, 8, 30, 23});
       }},
      {"above the region",
       [](Scene& s) {
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_rect({0, 0, 40, 8});
       }},
      {"left of the region",
       [](Scene& s) {
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_rect({0, 0, 10, 32});
       }},
      {"opaque cover, turned half round",
       [](Scene& s) {
         s.set_transform(Affine::translate(40, 32) * Affine::scale(-1, -1));
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_rect({0, 0, 40, 32});
         s.set_transform(Affine::identity());
       }},
      {"a path first",
       [](Scene& s) {
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_path(geom::rect_path({0, 0, 40, 32}));
       }},
      {"inside a layer",
       [](Scene& s) {
         Layer l;
         l.opacity = 0.5f;
         s.push_layer(l);
         s.set_paint(Color{0.9f, 0.8f, 0.7f, 1});
         s.fill_rect({0, 0, 40, 32});
         s.pop_layer();
       }},
      {"nothing drawn", [](Scene&) {}},
  };
  for (const Start& start : starts) {
    Scene s(40, 32);
    start.draw(s);
    s.set_paint(Color{0.2f, 0.3f, 0.9f, 0.6f});
    s.fill_path(geom::rounded_rect_path({12, 10, 26.5, 21.5}, 4));
    Renderer r;
    Image full(40, 32);
    ASSERT_FALSE(r.render(s, full.target()));
    Image part(40, 32, 200);
    ASSERT_FALSE(r.render(s, part.target(), {&region, 1}));
    int differing = 0;
    for (int y = region.y0; y < region.y1; ++y)
      for (int x = region.x0; x < region.x1; ++x) differing += part.at(x, y) != full.at(x, y);
    EXPECT_EQ(differing, 0) << start.name;
    EXPECT_EQ(part.at(5, 5), (std::array<int, 4>{200, 200, 200, 200})) << start.name;
  }
}

TEST(Regions, DamageClipOfSeveralRectanglesDrawsEdgesAsAFullRender) {
  // A partial frame clips its scene to the damage rectangles and renders those
  // regions. Boxes and rounded boxes with fractional edges cross several of
  // them; inside the regions the pixels must be a full render's.
  struct Shape {
    Rect r;
    double radius;
    Color c;
  };
  const Shape shapes[] = {
      {{5, 5, 75, 65}, 0, {0.94f, 0.94f, 0.92f, 1}},
      {{36, 36.814, 59, 64.814},
       0,
       {0.43f, 0.96f, 0.95f, 1}},  // an opaque box, bottom edge mid-pixel
      {{10.25, 20.5, 70.6, 30.3},
       0,
       {0.2f, 0.3f, 0.9f, 0.63f}},                               // a translucent one across regions
      {{53, 8, 76, 18}, 4, {0.39f, 0.16f, 0.2f, 1}},             // rounded corners
      {{20.4, 40.2, 44.7, 57.9}, 4, {0.8f, 0.5f, 0.1f, 0.63f}},  // rounded, fractional, translucent
  };
  const RegionRect regions[] = {
      {39, 46, 55, 67}, {16, 46, 38, 69}, {0, 15, 50, 35}, {51, 6, 78, 20}};
  auto draw = [&](Scene& into) {
    for (const Shape& sh : shapes) {
      into.set_paint(sh.c);
      if (sh.radius > 0)
        into.fill_path(geom::rounded_rect_path(sh.r, sh.radius));
      else
        into.fill_rect(sh.r);
    }
  };
  Scene s(120, 90), clipped(120, 90);
  draw(s);
  Path clip;
  for (const RegionRect& g : regions)
    clip.append(geom::rect_path({double(g.x0), double(g.y0), double(g.x1), double(g.y1)}));
  clipped.push_clip_layer(clip);
  draw(clipped);
  clipped.pop_layer();

  Renderer r;
  Image full(120, 90);
  ASSERT_FALSE(r.render(s, full.target(), {}, {}));
  for (const Scene* scene : {&s, &clipped}) {
    Image part(120, 90, 77);
    ASSERT_FALSE(r.render(*scene, part.target(), regions, {}));
    int worst = 0;
    for (const RegionRect& g : regions)
      for (int y = g.y0; y < g.y1; ++y)
        for (int x = g.x0; x < g.x1; ++x)
          for (int c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(part.at(x, y)[c] - full.at(x, y)[c]));
    // One level for Cairo's rounding where a region edge cuts a coverage computation.
    EXPECT_LE(worst, 1) << (scene == &s ? "regions only" : "regions and the damage clip");
  }
}

TEST(Regions, BandedRendersMatchTheSingleThreadedRender) {
  // Large enough to be split into bands whose edges cut through every kind of draw.
  ImageTable table;
  Scene s = busy_scene(table, 6.3);
  for (int i = 0; i < 40; ++i) {  // small shadows crossing band edges, drawn from the shadow cache
    s.set_transform(Affine::translate(13.0 * i + 0.25, 11.0 * i));
    s.set_paint(Color{0, 0, 0.2f, 0.4f});
    s.fill_blurred_rounded_rect({0, 0, 30, 20}, 6, 3);
  }
  const RegionRect regions[] = {{0, 0, 604, 200}, {100, 150, 500, 504}, {300, 20, 310, 480}};
  Renderer single, banded;
  single.set_threads(1);
  banded.set_threads(8);
  for (std::span<const RegionRect> rs :
       {std::span<const RegionRect>{}, std::span<const RegionRect>(regions)}) {
    Image one(s.width(), s.height(), 9), many(s.width(), s.height(), 9);
    ASSERT_FALSE(single.render(s, one.target(), rs, table.resolver()));
    for (int round = 0; round < 2; ++round) {  // the second render draws from warm caches
      ASSERT_FALSE(banded.render(s, many.target(), rs, table.resolver()));
      // Pixman steps image sampling and some gradients row by row from the top
      // of each clipped area, so a band edge can move a rounding by a level;
      // blurs spread that to a few neighbours. Nothing else may differ.
      int differ = 0, worst = 0;
      for (size_t i = 0; i < one.rgba.size(); ++i) {
        const int d = std::abs(int(one.rgba[i]) - int(many.rgba[i]));
        differ += d != 0;
        worst = std::max(worst, d);
      }
      EXPECT_LE(worst, 3) << "regions " << rs.size() << ", round " << round;
      EXPECT_LT(differ, int(one.rgba.size() / 500))
          << "regions " << rs.size() << ", round " << round;
    }
  }
}

TEST(Regions, ARegionOfTheNextFrameAfterABandedRenderDrawsItsOwnShapes) {
  // A full frame large enough to be drawn in bands, then a small damaged region of the next
  // frame, whose shapes (paths, glyph runs, a shadow) have moved: the same commands in the
  // same order at other places. The region shows the new frame as a fresh renderer shows it.
  auto bar = std::make_shared<const Path>(geom::rect_path({0.3, -9, 2.2, 0}));
  auto frame = [&](double dx) {
    Scene s(480, 400);
    s.set_paint(Color{0.1f, 0.1f, 0.15f, 1});
    s.fill_rect({0, 0, 480, 400});
    s.set_paint(Color{0.9f, 0.5f, 0.1f, 1});
    s.fill_path(geom::circle_path({60.5 + dx, 80.25}, 30));
    GlyphRun run;
    for (int g = 0; g < 6; ++g) run.glyphs.push_back({0, bar, 30 + dx + g * 6.41, 200.5});
    s.set_paint(Color{0.2f, 0.9f, 0.4f, 1});
    EXPECT_FALSE(s.draw_glyphs(run));
    s.set_paint(Color{0, 0, 0, 0.6f});
    s.fill_blurred_rounded_rect({20 + dx, 260, 100 + dx, 320}, 8, 4);
    return s;
  };
  const Scene before = frame(0), after = frame(250);
  const RegionRect damage{250, 30, 380, 340};
  Renderer banded, fresh;
  banded.set_threads(4);
  Image screen(480, 400), want(480, 400);
  ASSERT_FALSE(banded.render(before, screen.target()));
  ASSERT_FALSE(banded.render(after, screen.target(), {&damage, 1}));
  ASSERT_FALSE(fresh.render(after, want.target()));
  int worst = 0, inked = 0;
  for (int y = damage.y0; y < damage.y1; ++y)
    for (int x = damage.x0; x < damage.x1; ++x) {
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::abs(screen.at(x, y)[c] - want.at(x, y)[c]));
      inked += want.at(x, y)[0] > 100 || want.at(x, y)[1] > 100 || want.at(x, y)[3] < 255;
    }
  EXPECT_LE(worst, 1);
  EXPECT_GT(inked, 2000);  // the circle, the glyphs and the shadow are in the region
}

namespace {
// n translucent cards over nothing, down a diagonal: soft shadow edges, a fading gradient
// and anti-aliased outlines give every alpha level.
Scene translucent_cards(uint32_t w, uint32_t h, int n) {
  Scene s(w, h);
  for (int i = 0; i < n; ++i) {
    s.set_transform(Affine::translate(25.0 * i + 0.3, 15.0 * i));
    s.set_paint(Color{0.1f, 0, 0.3f, 0.45f});
    s.fill_blurred_rounded_rect({0, 4, 60, 44}, 6, 4);
    s.set_paint(Gradient{LinearGradient{{0, 0}, {60, 0}},
                         {{0, {1, 0.6f, 0.1f, 0.9f}}, {1, {0.1f, 0.8f, 1, 0.05f}}},
                         Extend::Pad});
    s.fill_path(geom::rounded_rect_path({0, 0, 60, 40}, 7));
  }
  return s;
}
}  // namespace

TEST(Targets, StraightAlphaTargetsHoldTheUnpremultipliedRender) {
  // Translucent shapes: at this size the banded render's band edges cross them. Exact: the
  // same rule as a read-back.
  const Scene s = translucent_cards(640, 400, 24);
  for (unsigned threads : {1u, 8u}) {
    Renderer r;
    r.set_threads(threads);
    Image premul(640, 400), straight(640, 400, 9);  // every pixel must be written
    ASSERT_FALSE(r.render(s, premul.target()));
    RenderTarget t = straight.target();
    t.straight_alpha = true;
    ASSERT_FALSE(r.render(s, t));
    int translucent = 0;
    std::vector<uint8_t> want = premul.rgba;
    for (size_t i = 0; i < want.size(); i += 4) {
      const unsigned a = want[i + 3];
      if (a == 0 || a == 255) continue;
      ++translucent;
      for (int c = 0; c < 3; ++c)
        want[i + c] = uint8_t(std::min(255u, (want[i + c] * 255u + a / 2) / a));
    }
    EXPECT_GT(translucent, 20000) << "threads " << threads;
    EXPECT_EQ(straight.rgba, want) << "threads " << threads;
  }
}

TEST(Targets, BandedRendersOnSeveralThreadsAtOnceDrawWhatEachDrawsAlone) {
  // Renderers on threads of their own rendering at once: one render at a time has the band
  // workers, the others draw their bands one by one on their own thread. Either way each
  // render comes out as a banded render done alone.
  const Scene s = translucent_cards(640, 400, 24);
  Renderer alone;
  alone.set_threads(4);
  Image want(640, 400);
  ASSERT_FALSE(alone.render(s, want.target()));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      Renderer r;
      r.set_threads(4);
      for (int i = 0; i < 6; ++i) {
        Image got(640, 400, 9);
        if (r.render(s, got.target()) || got.rgba != want.rgba) ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Targets, BgraTargetsHoldTheRenderWithRedAndBlueSwapped) {
  // Banded or not, drawn where it lies (whole words) or through a buffer of the renderer's
  // own (rows at an odd address, or rows of a length that is not whole words), whole or in
  // regions: the RGBA render's bytes, red and blue swapped, and the bytes past each row's
  // pixels left as they were. Straight alpha cannot be had in that order.
  const Scene s = translucent_cards(320, 200, 12);
  const RegionRect regions[] = {{10, 10, 90, 70}, {150, 100, 320, 200}};
  struct Rows {
    size_t offset, pad;  // bytes before the first row and after each row's pixels
  };
  for (unsigned threads : {1u, 8u}) {
    for (bool whole : {true, false}) {
      for (const Rows rows : {Rows{0, 0}, Rows{1, 0}, Rows{0, 2}, Rows{3, 5}}) {
        Renderer r;
        r.set_threads(threads);
        Image rgba(320, 200, 9);
        const size_t stride = 320 * 4 + rows.pad;
        std::vector<uint8_t> bgra(stride * 200 + rows.offset, 9);
        const RenderTarget t{bgra.data() + rows.offset, 320, 200, stride, false, true};
        const std::span<const RegionRect> where = whole ? std::span<const RegionRect>{} : regions;
        ASSERT_FALSE(r.render(s, rgba.target(), where));
        const auto err = r.render(s, t, where);
        ASSERT_FALSE(err) << *err;
        std::vector<uint8_t> want(bgra.size(), 9);
        constexpr size_t kSwapped[4] = {2, 1, 0, 3};
        for (size_t y = 0; y < 200; ++y)
          for (size_t i = 0; i < 320 * 4; i += 4)
            for (size_t c = 0; c < 4; ++c)
              want[rows.offset + y * stride + i + kSwapped[c]] = rgba.rgba[y * 320 * 4 + i + c];
        EXPECT_EQ(bgra, want) << "threads " << threads << (whole ? ", whole" : ", regions")
                              << ", offset " << rows.offset << ", pad " << rows.pad;
      }
    }
  }
  Image any(8, 8);
  RenderTarget both = any.target();
  both.straight_alpha = both.bgra = true;
  const auto err = Renderer().render(s, both);
  ASSERT_TRUE(err);
  EXPECT_NE(err->find("straight alpha"), std::string::npos);
}

TEST(Regions, ALargeShadowUnderAClipShowsWhatFallsInsideIt) {
  // A shadow too large to keep, made for what its clip lets show: a clip over its edge shows
  // that part as the unclipped render has it; a clip beside its blurred extent (within the
  // blur's reach of it, or beyond) shows nothing, and the render does not fail.
  auto scene = [](const Rect* clip) {
    Scene s(700, 520);
    if (clip) s.push_clip_rect(*clip);
    s.set_paint(Color{0.1f, 0.1f, 0.3f, 0.7f});
    s.fill_blurred_rounded_rect({40, 30, 650, 480}, 24, 10);  // reaches 33 pixels beyond
    if (clip) s.pop_layer();
    return s;
  };
  Renderer r;
  Image full(700, 520);
  ASSERT_FALSE(r.render(scene(nullptr), full.target()));
  const Rect clips[] = {
      {600, 400, 700, 520}, {690, 0, 700, 520}, {0, 515, 700, 520}, {0, 0, 5, 520}};
  for (const Rect& clip : clips) {
    Image got(700, 520);
    const auto err = r.render(scene(&clip), got.target());
    ASSERT_FALSE(err) << *err;
    int worst = 0, shown = 0;
    for (int y = 0; y < 520; ++y)
      for (int x = 0; x < 700; ++x) {
        const bool in = x >= clip.x0 && x < clip.x1 && y >= clip.y0 && y < clip.y1;
        const std::array<int, 4> want = in ? full.at(x, y) : std::array<int, 4>{0, 0, 0, 0};
        shown += got.at(x, y)[3] > 0;
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got.at(x, y)[c] - want[c]));
      }
    EXPECT_LE(worst, 1) << clip.x0 << ", " << clip.y0;
    EXPECT_EQ(shown > 0, &clip == &clips[0]) << clip.x0 << ", " << clip.y0;
  }
}

TEST(Regions, LargeShadowsAndBlursMatchAcrossRegionEdges) {
  // Shadows too large to keep between renders are made per region; wide ones
  // on a reduced grid. Either way a region must show what a full render shows.
  Scene s(700, 520);
  s.set_paint(Color{0.1f, 0.1f, 0.3f, 0.7f});
  s.fill_blurred_rounded_rect({40, 30, 650, 480}, 24, 10);
  s.fill_blurred_rounded_rect({300, 200, 690, 510}, 0, 30);
  Layer l;
  l.blur_std_dev = 6;
  s.push_layer(l);
  s.set_paint(Color{0.9f, 0.4f, 0.1f, 1});
  s.fill_path(geom::circle_path({350, 260}, 120));
  s.pop_layer();
  Renderer full_renderer, part_renderer;
  Image full(700, 520), part(700, 520, 9);
  ASSERT_FALSE(full_renderer.render(s, full.target()));
  const RegionRect regions[] = {
      {30, 20, 61, 45}, {333, 371, 420, 400}, {640, 470, 700, 520}, {200, 100, 230, 300}};
  ASSERT_FALSE(part_renderer.render(s, part.target(), regions));
  int worst = 0;
  for (const auto& g : regions)
    for (int y = g.y0; y < std::min<int>(g.y1, 520); ++y)
      for (int x = g.x0; x < std::min<int>(g.x1, 700); ++x)
        for (int c = 0; c < 4; ++c)
          worst = std::max(worst, std::abs(part.at(x, y)[c] - full.at(x, y)[c]));
  EXPECT_LE(worst, 1);
}

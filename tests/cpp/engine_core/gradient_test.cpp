/*
 * Checks gradient creation, resolution and interpolation. Creation is checked on a table of kinds
 * and stops, each with its exact error text or acceptance. Resolution is checked on the points,
 * radii, angles and paint transform computed for a box of given size. Solid recolouring and
 * animation::interpolate are checked on which fields move and which stay.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine_core/gradient.h"

using namespace engine_core;
using namespace engine_core::gradient;

namespace {

// Gives each stop a different colour: green rises by 0.1 per stop, so three offsets get greens
// 0.1, 0.2 and 0.3. An empty list gives no stops.
std::vector<GradientStop> stops(std::initializer_list<float> offsets) {
  std::vector<GradientStop> out;
  float g = 0;
  for (float o : offsets) out.push_back({Color{1, g += 0.1f, 0, 1}, o});
  return out;
}

TEST(Gradient, ValidationErrorsInOrder) {
  struct Case {
    GradientKind kind;
    std::vector<GradientStop> stops;
    const char* error;  // nullptr: accepted
  };
  // One message covers every bad angle, centre or radius, so each of those cases compares against
  // this text.
  const char* kNumbers =
      "a gradient's angle, center and radius must be finite numbers, the radius greater than 0";
  // The cases show that equal neighbouring offsets pass (0, 0.5, 0.5, 1) and that a linear kind's
  // NaN centre is not checked. A radial radius of 0 or -1 fails.
  const Case cases[] = {
      {GradientKind::linear(0), stops({0}), "a gradient needs at least two color stops"},
      {GradientKind::linear(0), {}, "a gradient needs at least two color stops"},
      {GradientKind::linear(0), stops({0, 0.5, 0.5, 1}), nullptr},
      {GradientKind::linear(0), stops({0.6f, 0.4f}), "a gradient's stop offsets must not decrease"},
      {GradientKind::linear(0), stops({0, 1.5f}),
       "a gradient stop's offset must be between 0 and 1, got 1.5"},
      {GradientKind::linear(0), stops({0.1f, NAN}),
       "a gradient stop's offset must be between 0 and 1, got NaN"},
      {GradientKind::linear(0), stops({-0.25f, 1}),
       "a gradient stop's offset must be between 0 and 1, got -0.25"},
      // The offset check of a stop comes before its order check.
      {GradientKind::radial(0, 0.5, 0.5), stops({0.5f, 0.2f, 2}),
       "a gradient's stop offsets must not decrease"},
      {GradientKind::radial(0, 0.5, 0.5), stops({0, 1}), kNumbers},
      {GradientKind::radial(-1, 0.5, 0.5), stops({0, 1}), kNumbers},
      {GradientKind::radial(1, NAN, 0.5), stops({0, 1}), kNumbers},
      {GradientKind::linear(INFINITY), stops({0, 1}), kNumbers},
      {GradientKind::sweep(0, 0.5, INFINITY), stops({0, 1}), kNumbers},
      {GradientKind{GradientKind::Tag::Linear, 45, NAN, NAN}, stops({0, 1}), nullptr},
      {GradientKind::sweep(30, 0.2, 0.8), stops({0, 1}), nullptr},
  };
  for (const auto& c : cases) {
    auto r = Gradient::create(c.kind, c.stops);
    // ASSERT_FALSE leaves the test at once, so r.error() is never read from a successful result.
    if (c.error) {
      ASSERT_FALSE(r.is_ok()) << c.error;
      EXPECT_EQ(r.error(), c.error);
    } else {
      // The streamed r.error() is evaluated only when the expectation fails, that is, only on an
      // error result.
      EXPECT_TRUE(r.is_ok()) << r.error();
    }
  }
}

TEST(Gradient, ResolveLinearRadialSweep) {
  // Resolves a two-stop linear gradient at the given angle over a w by h box.
  auto lin = [](double deg, double w, double h) {
    return Gradient::create(GradientKind::linear(deg), stops({0, 1})).value().resolve(w, h);
  };
  // At 90 degrees the line crosses the middle from left to right: (0, 50) to (200, 50) on a 200 by
  // 100 box.
  auto p = lin(90, 200, 100);
  EXPECT_NEAR(p.start.x, 0, 1e-9);
  EXPECT_NEAR(p.start.y, 50, 1e-9);
  EXPECT_NEAR(p.end.x, 200, 1e-9);
  EXPECT_NEAR(p.end.y, 50, 1e-9);
  // At 0 degrees the line runs up from the bottom centre (100, 100) to y 0.
  p = lin(0, 200, 100);
  EXPECT_NEAR(p.start.x, 100, 1e-9);
  EXPECT_NEAR(p.start.y, 100, 1e-9);
  EXPECT_NEAR(p.end.y, 0, 1e-9);
  // At 45 degrees on a 10 by 10 box it starts at the bottom-left corner and spans the 10√2
  // diagonal.
  p = lin(45, 10, 10);
  EXPECT_NEAR(p.start.distance(p.end), 10 * std::sqrt(2.0), 1e-9);
  EXPECT_NEAR(p.start.x, 0, 1e-9);
  EXPECT_NEAR(p.start.y, 10, 1e-9);
  EXPECT_EQ(p.paint_transform, zav::geom::Affine::identity());
  ASSERT_EQ(p.stops.size(), 2u);
  EXPECT_EQ(p.stops[1].offset, 1.0f);

  // A radius of 1 on 300 by 400 gives 250, half the 500 diagonal, centred at (150, 200).
  auto r =
      Gradient::create(GradientKind::radial(1, 0.5, 0.5), stops({0, 1})).value().resolve(300, 400);
  EXPECT_EQ(r.kind, GradientPaint::Kind::Radial);
  EXPECT_FLOAT_EQ(r.end_radius, 250.0f);
  EXPECT_EQ(r.start_radius, 0.0f);
  EXPECT_EQ(r.start, (zav::geom::Point{150, 200}));
  // The centre is a fraction of each side: x of the width, y of the height.
  r = Gradient::create(GradientKind::radial(0.5, 0.25, 0.75), stops({0, 1}))
          .value()
          .resolve(300, 400);
  EXPECT_EQ(r.start, (zav::geom::Point{75, 300}));
  EXPECT_EQ(r.end, r.start);
  // Radius 0.5 gives half of 250, wherever the centre lies.
  EXPECT_FLOAT_EQ(r.end_radius, 125.0f);
  auto c = Gradient::create(GradientKind::sweep(90, 0.25, 0.75), stops({0, 1}))
               .value()
               .resolve(300, 400);
  EXPECT_EQ(c.kind, GradientPaint::Kind::Sweep);
  EXPECT_EQ(c.start, (zav::geom::Point{75, 300}));
  EXPECT_EQ(c.end, c.start);
  // The sweep's start angle stays 0 in the paint; the 90-degree start is carried by
  // paint_transform below.
  EXPECT_EQ(c.start_angle, 0.0f);

  // A sweep starting at 90 degrees (right) needs no rotation; at 180 it turns by 90.
  auto s =
      Gradient::create(GradientKind::sweep(90, 0.5, 0.5), stops({0, 1})).value().resolve(100, 100);
  EXPECT_NEAR(s.paint_transform.a, 1, 1e-12);
  EXPECT_NEAR(s.paint_transform.e, 0, 1e-12);
  s = Gradient::create(GradientKind::sweep(180, 0.5, 0.5), stops({0, 1})).value().resolve(100, 100);
  // The centre is (50, 50), so (100, 50) lies 50 to its right; turned 90 degrees it lands at (50,
  // 100).
  const auto q = s.paint_transform * zav::geom::Point{100, 50};  // +x from the centre
  EXPECT_NEAR(q.x, 50, 1e-9);                                    // turned clockwise to point down
  EXPECT_NEAR(q.y, 100, 1e-9);
  EXPECT_FLOAT_EQ(s.end_angle, static_cast<float>(2 * M_PI));
}

TEST(Gradient, SolidKeepsShapeAndInterpolation) {
  auto g = Gradient::create(GradientKind::radial(0.5, 0.2, 0.3), stops({0, 0.3f, 1})).value();
  auto s = Gradient::solid(g, Color{0, 0, 1, 1});
  ASSERT_EQ(s.stops.size(), 3u);
  EXPECT_EQ(s.stops[1].offset, 0.3f);
  EXPECT_EQ(s.stops[2].color, (Color{0, 0, 1, 1}));
  EXPECT_EQ(s.kind, g.kind);

  auto to = Gradient::create(GradientKind::radial(1.5, 0.4, 0.7), stops({0, 0.5f, 1})).value();
  // At t 0.5, radius 0.5→1.5 gives 1.0, b 0.2→0.4 gives 0.3, c 0.3→0.7 gives 0.5 and the middle
  // offset 0.3→0.5 gives 0.4.
  auto m = animation::interpolate(g, to, 0.5);
  EXPECT_DOUBLE_EQ(m.kind.a, 1.0);
  EXPECT_DOUBLE_EQ(m.kind.b, 0.3);
  EXPECT_FLOAT_EQ(m.stops[1].offset, 0.4f);
  EXPECT_DOUBLE_EQ(m.kind.c, 0.5);
  EXPECT_EQ(m.kind.tag, GradientKind::Tag::Radial);
  ASSERT_EQ(m.stops.size(), 3u);
  EXPECT_EQ(m.stops[0].color, animation::interpolate(g.stops[0].color, to.stops[0].color, 0.5));
  // A linear gradient's angle moves; its unused centre stays as it was.
  auto a = Gradient::create(GradientKind{GradientKind::Tag::Linear, 0, 0.1, 0.2}, stops({0, 1}));
  auto b = Gradient::create(GradientKind{GradientKind::Tag::Linear, 90, 0.7, 0.8}, stops({0, 1}));
  // At t 0.25 the angle 0→90 gives 22.5.
  auto half = animation::interpolate(a.value(), b.value(), 0.25);
  EXPECT_DOUBLE_EQ(half.kind.a, 22.5);
  EXPECT_DOUBLE_EQ(half.kind.b, 0.1);
  EXPECT_DOUBLE_EQ(half.kind.c, 0.2);

  // Different kinds or stop counts: the old one until the end.
  auto lin = Gradient::create(GradientKind::linear(10), stops({0, 0.5f, 1})).value();
  auto two = Gradient::create(GradientKind::radial(1, 0.5, 0.5), stops({0, 1})).value();
  // One pair differs in kind and stop count, the other only in kind. Each returns g just before
  // the end (0.99) and the target exactly at 1.0.
  for (const auto* other : {&lin, &two}) {
    EXPECT_EQ(animation::interpolate(g, *other, 0.99), g);
    EXPECT_EQ(animation::interpolate(g, *other, 1.0), *other);
  }
}

}  // namespace

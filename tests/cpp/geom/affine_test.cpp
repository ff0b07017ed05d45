/*
 * Tests the six-coefficient affine transform: applying it to points, composing, inverting,
 * building rotations, bounding a transformed rectangle and transforming a path. A point maps as x'
 * = a·x + c·y + e and y' = b·x + d·y + f, so e and f are the translation. Products are checked in
 * both orders because in A * B the right-hand transform acts first. Inverses must give the
 * identity on both sides, and must be absent for singular or non-finite matrices.
 */
#include "geom/affine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "geom/path.h"

using namespace zav::geom;

TEST(Affine, ApplyComposeInvert) {
  Affine m{2, 0.5, -1, 3, 10, 20};
  Point p = m * Point{1, 2};
  // With (1, 2) this gives 2 - 2 + 10 = 10 and 0.5 + 6 + 20 = 26.5.
  EXPECT_EQ(p, Point(2 * 1 - 1 * 2 + 10, 0.5 * 1 + 3 * 2 + 20));
  // B applies first in A * B.
  Affine t = Affine::translate(5, 0), s = Affine::scale(2);
  // Scaling first sends (1, 1) to (2, 2), and the shift by 5 then gives (7, 2).
  EXPECT_EQ((t * s) * Point(1, 1), Point(7, 2));
  // Shifting first gives (6, 1), and doubling then gives (12, 2).
  EXPECT_EQ((s * t) * Point(1, 1), Point(12, 2));
  auto inv = m.inverse();
  ASSERT_TRUE(inv.has_value());
  Point back = *inv * p;
  EXPECT_NEAR(back.x, 1, 1e-12);
  EXPECT_NEAR(back.y, 2, 1e-12);
  // Rotation by 90 degrees turns +x into +y.
  Point r = Affine::rotate(std::numbers::pi / 2) * Point{1, 0};
  EXPECT_NEAR(r.x, 0, 1e-15);
  EXPECT_NEAR(r.y, 1, 1e-15);
  // (2, 1) sits at offset (1, 0) from the centre; a half turn flips that to (-1, 0), which lands
  // at (0, 1).
  Point ra = Affine::rotate_about(std::numbers::pi, {1, 1}) * Point{2, 1};
  EXPECT_NEAR(ra.x, 0, 1e-12);
  EXPECT_NEAR(ra.y, 1, 1e-12);
}

TEST(Affine, InverseUndoesEveryCoefficient) {
  const Affine ms[] = {{2, 0.5, -1, 3, 10, 20},
                       Affine::translate(-7, 4),
                       Affine::skew(0.5, -2),
                       Affine::rotate_about(1, {3, -5}) * Affine::scale(4, 0.25)};
  for (const Affine& m : ms) {
    auto inv = m.inverse();
    ASSERT_TRUE(inv.has_value());
    // A one-sided inverse is not enough, so both products must be the identity.
    for (const Affine& id : {m * *inv, *inv * m}) {
      const double got[] = {id.a, id.b, id.c, id.d, id.e, id.f}, want[] = {1, 0, 0, 1, 0, 0};
      for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-12) << m.a << " coefficient " << i;
    }
  }
}

TEST(Affine, SingularOrNonFiniteHasNoInverse) {
  EXPECT_FALSE(Affine::scale(0, 1).inverse().has_value());
  EXPECT_FALSE((Affine{1, 2, 2, 4, 0, 0}).inverse().has_value());
  // The determinant 1e-200 squared is below the smallest double, so it counts as singular.
  EXPECT_FALSE(Affine::scale(1e-200).inverse().has_value());
  // A NaN or infinite coefficient anywhere.
  for (int i = 0; i < 6; ++i) {
    for (double bad : {NAN, INFINITY}) {
      double v[] = {1, 0, 0, 1, 0, 0};
      v[i] = bad;
      const Affine m{v[0], v[1], v[2], v[3], v[4], v[5]};
      EXPECT_FALSE(m.is_finite()) << i;
      EXPECT_FALSE(m.inverse().has_value()) << i;
    }
  }
  EXPECT_TRUE(Affine::identity().is_finite());
}

TEST(Affine, RectBoundsAndPathTransform) {
  // The corners (2, 0), (0, 2) and (2, 2) go to (√2, √2), (-√2, √2) and (0, 2√2), which gives the
  // expected bounds.
  Rect r = Affine::rotate(std::numbers::pi / 4).apply_rect({0, 0, 2, 2});
  EXPECT_NEAR(r.x0, -std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(r.x1, std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(r.y0, 0, 1e-12);
  EXPECT_NEAR(r.y1, 2 * std::sqrt(2.0), 1e-12);
  // Each corner can be the extreme one: a turn of 3/4 sends (2, 0) to the top.
  Rect q = Affine::rotate(-std::numbers::pi / 4).apply_rect({0, 0, 2, 2});
  EXPECT_NEAR(q.x0, 0, 1e-12);
  EXPECT_NEAR(q.y0, -std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(q.x1, 2 * std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(q.y1, std::sqrt(2.0), 1e-12);
  BezPath p;
  p.move_to({1, 1}).quad_to({2, 2}, {3, 1}).close_path();
  // Doubling and then shifting by (1, 0) sends (1, 1), (2, 2) and (3, 1) to (3, 2), (5, 4) and (7,
  // 2).
  EXPECT_EQ(p.transformed(Affine::scale(2).then_translate({1, 0})).to_svg(), "M3,2 Q5,4 7,2 Z");
}

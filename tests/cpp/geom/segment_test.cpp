#include "geom/segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace zav::geom;

namespace {

// Reference length from a dense polyline.
double polyline_length(const PathSeg& s, int n = 200000) {
  double len = 0;
  Point prev = s.start();
  for (int i = 1; i <= n; ++i) {
    Point p = s.eval(static_cast<double>(i) / n);
    len += prev.distance(p);
    prev = p;
  }
  return len;
}

std::vector<PathSeg> sample_segments() {
  return {
      PathSeg::line({0, 0}, {3, 4}),
      // Shorter than a unit.
      PathSeg::line({0, 0}, {0.3, 0.4}),
      PathSeg::quad({0, 0}, {0.5, 0}, {1, 1}),
      PathSeg::cubic({0, 0}, {0, 100}, {100, 100}, {100, 0}),
      // Uneven speed along a straight line.
      PathSeg::cubic({0, 0}, {9, 0}, {10, 0}, {10, 0}),
      // A cusp.
      PathSeg::cubic({0, 0}, {100, 100}, {0, 100}, {100, 0}),
      // A loop.
      PathSeg::cubic({0, 0}, {200, 100}, {-100, 100}, {100, 0}),
      // Folds back on itself along one line.
      PathSeg::cubic({0, 0}, {30, 0}, {-10, 0}, {20, 0}),
      PathSeg::quad({0, 0}, {50, 0}, {0, 0}),
      // No symmetry: ends apart on both axes, turning points inside on both.
      PathSeg::cubic({0, 0}, {-50, 80}, {150, 120}, {60, -40}),
      PathSeg::quad({10, 0}, {-40, 60}, {30, 20}),
  };
}

}  // namespace

TEST(Segment, ArcLengthWithinAccuracy) {
  // Closed form for the parabola y = x^2 over 0..1.
  EXPECT_NEAR(PathSeg::quad({0, 0}, {0.5, 0}, {1, 1}).arclen(),
              (2 * std::sqrt(5.0) + std::asinh(2.0)) / 4, 1e-3);
  for (const PathSeg& s : sample_segments()) {
    double ref = polyline_length(s);
    EXPECT_NEAR(s.arclen(1e-3), ref, 1e-3) << s.p[1].x;
  }
  // An accuracy that is not a positive number means the default one.
  const PathSeg c = PathSeg::cubic({0, 0}, {0, 100}, {100, 100}, {100, 0});
  for (double acc : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(c.arclen(acc), c.arclen()) << acc;
    EXPECT_EQ(c.inv_arclen(70, acc), c.inv_arclen(70)) << acc;
  }
}

TEST(Segment, InverseArcLength) {
  for (const PathSeg& s : sample_segments()) {
    double total = s.arclen(1e-6);
    for (double frac : {0.0, 0.1, 0.25, 0.5, 0.77, 0.999, 1.0}) {
      double t = s.inv_arclen(total * frac, 1e-3);
      ASSERT_GE(t, 0.0);
      ASSERT_LE(t, 1.0);
      EXPECT_NEAR(s.subsegment(0, t).arclen(1e-6), total * frac, 1e-3) << frac;
    }
    EXPECT_EQ(s.inv_arclen(-5), 0.0);
    EXPECT_EQ(s.inv_arclen(total + 5), 1.0);
  }
}

TEST(Segment, NonFiniteAndHugeInputsTerminate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PathSeg bad = PathSeg::cubic({0, 0}, {nan, 1}, {2, 2}, {3, 3});
  EXPECT_TRUE(std::isnan(bad.arclen()));
  EXPECT_TRUE(std::isnan(bad.inv_arclen(1)));
  EXPECT_TRUE(std::isnan(PathSeg::cubic({0, 0}, {inf, 1}, {2, 2}, {3, 3}).arclen()));
  EXPECT_TRUE(std::isnan(PathSeg::line({0, 0}, {1, 1}).inv_arclen(nan)));
  for (Point end : {Point{inf, 1}, Point{nan, 1}, Point{1, -inf}})
    EXPECT_TRUE(std::isnan(PathSeg::line({0, 0}, end).inv_arclen(1))) << end.x << "," << end.y;
  (void)bad.nearest({1, 1});
  (void)bad.bounding_box();
  (void)PathSeg::cubic({0, 0}, {1, 1}, {2, 2}, {3, 3}).nearest({nan, 0});
  // Very large curves: the answer stays finite and relatively accurate.
  PathSeg huge = PathSeg::cubic({0, 0}, {0, 1e15}, {1e15, 1e15}, {1e15, 0});
  double len = huge.arclen();
  EXPECT_NEAR(len / 1e15, PathSeg::cubic({0, 0}, {0, 1}, {1, 1}, {1, 0}).arclen(1e-9), 1e-9);
  double t = huge.inv_arclen(len / 2);
  EXPECT_NEAR(t, 0.5, 1e-6);
}

// Reversing runs the same curve backwards; raising to a cubic keeps every point at its t.
// A segment is finite only when every point it uses is: each point of each kind in turn made
// NaN or infinite; the points a kind does not use do not count.
TEST(Segment, FiniteOnlyWhenEveryPointItUsesIs) {
  const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (PathSeg s : {PathSeg::line({1, 2}, {3, 4}), PathSeg::quad({1, 2}, {3, 4}, {5, 6}),
                    PathSeg::cubic({1, 2}, {3, 4}, {5, 6}, {7, 8})}) {
    EXPECT_TRUE(s.is_finite());
    for (int i = 0; i < 4; ++i) {
      for (double v : bad) {
        for (int axis = 0; axis < 2; ++axis) {
          PathSeg t = s;
          (axis == 0 ? t.p[static_cast<size_t>(i)].x : t.p[static_cast<size_t>(i)].y) = v;
          EXPECT_EQ(t.is_finite(), i >= s.point_count())
              << "kind " << int(s.kind) << " point " << i << " axis " << axis << " " << v;
        }
      }
    }
  }
}

TEST(Segment, ReverseAndToCubicTraceTheSameCurve) {
  for (const PathSeg& s : sample_segments()) {
    const PathSeg r = s.reverse(), c = s.to_cubic();
    EXPECT_EQ(r.kind, s.kind);
    EXPECT_EQ(c.kind, PathSeg::Kind::Cubic);
    for (int i = 0; i <= 8; ++i) {
      const double t = i / 8.0;
      EXPECT_LT(r.eval(t).distance(s.eval(1 - t)), 1e-9) << "reverse at " << t;
      EXPECT_LT(c.eval(t).distance(s.eval(t)), 1e-9) << "to_cubic at " << t;
    }
  }
}

TEST(Segment, SubsegmentIsExact) {
  for (const PathSeg& s : sample_segments()) {
    PathSeg sub = s.subsegment(0.2, 0.7);
    EXPECT_EQ(sub.kind, s.kind);
    for (double u : {0.0, 0.3, 0.5, 1.0}) {
      Point a = sub.eval(u), b = s.eval(0.2 + u * 0.5);
      EXPECT_NEAR(a.x, b.x, 1e-9);
      EXPECT_NEAR(a.y, b.y, 1e-9);
    }
    PathSeg rev = s.subsegment(1, 0);
    EXPECT_EQ(rev.start(), s.end());
    EXPECT_EQ(rev.end(), s.start());
  }
}

TEST(Segment, BoundingBoxIsTight) {
  for (const PathSeg& s : sample_segments()) {
    Rect b = s.bounding_box();
    Rect ref = Rect::from_points(s.start(), s.start());
    for (int i = 0; i <= 10000; ++i) ref = ref.union_pt(s.eval(i / 10000.0));
    // Every sample inside, and the box no larger than the samples' spacing allows.
    EXPECT_LE(b.x0, ref.x0);
    EXPECT_LE(b.y0, ref.y0);
    EXPECT_GE(b.x1, ref.x1);
    EXPECT_GE(b.y1, ref.y1);
    EXPECT_NEAR(b.x0, ref.x0, 1e-5);
    EXPECT_NEAR(b.y0, ref.y0, 1e-5);
    EXPECT_NEAR(b.x1, ref.x1, 1e-5);
    EXPECT_NEAR(b.y1, ref.y1, 1e-5);
  }
}

TEST(Segment, NearestPoint) {
  const Point probes[] = {{50, 50}, {-10, -10}, {50, 80}, {100, -5}, {20, 10}, {0, 200}};
  for (const PathSeg& s : sample_segments()) {
    for (Point q : probes) {
      PathSeg::Nearest n = s.nearest(q);
      double ref = std::numeric_limits<double>::infinity();
      for (int i = 0; i <= 100000; ++i) ref = std::min(ref, (s.eval(i / 100000.0) - q).hypot());
      EXPECT_NEAR(std::sqrt(n.distance_sq), ref, 1e-3);
      EXPECT_NEAR((s.eval(n.t) - q).hypot2(), n.distance_sq, 1e-9 * (1 + n.distance_sq));
    }
  }
  // A point beyond an end, along the curve's direction there, is nearest that very end.
  const PathSeg ends[] = {PathSeg::line({0, 0}, {100, 0}),
                          PathSeg::quad({0, 0}, {50, 80}, {100, 0}),
                          PathSeg::cubic({0, 0}, {0, 60}, {100, 60}, {100, 0})};
  for (const PathSeg& s : ends) {
    const Point d0 = s.deriv(0), d1 = s.deriv(1);
    const PathSeg::Nearest before = s.nearest(s.start() - d0 * (10 / d0.hypot()));
    const PathSeg::Nearest after = s.nearest(s.end() + d1 * (10 / d1.hypot()));
    EXPECT_EQ(before.t, 0.0) << int(s.kind);
    EXPECT_EQ(after.t, 1.0) << int(s.kind);
    EXPECT_NEAR(after.distance_sq, 100, 1e-9) << int(s.kind);
  }
}

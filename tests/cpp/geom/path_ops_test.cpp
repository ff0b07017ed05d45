#include "geom/path_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "geom/shapes.h"

using namespace zav::geom;

namespace {

BezPath parse(const char* s) {
  SvgPathParse r = BezPath::parse_svg(s);
  EXPECT_TRUE(r.ok()) << s;
  return r.path;
}

}  // namespace

TEST(PathOps, Subpaths) {
  // A move after a move leaves no empty subpath; close adds the closing line.
  std::vector<Subpath> sp = subpaths(parse("M0 0 M1 1 L5 1 L5 5 Z M9 9 L10 10 M20 20"));
  ASSERT_EQ(sp.size(), 2u);
  EXPECT_TRUE(sp[0].closed);
  ASSERT_EQ(sp[0].segments.size(), 3u);
  EXPECT_EQ(sp[0].segments[2], PathSeg::line({5, 5}, {1, 1}));
  EXPECT_FALSE(sp[1].closed);
  // A path without a move starts at the origin.
  BezPath p;
  p.line_to({3, 4});
  EXPECT_EQ(subpaths(p)[0].segments[0], PathSeg::line({0, 0}, {3, 4}));
}

TEST(PathOps, LengthAndPositions) {
  BezPath sq = parse("M0 0 H10 V10 H0 Z");
  EXPECT_NEAR(arc_length(sq), 40, 1e-9);
  // Paths without segments have no length.
  EXPECT_EQ(arc_length(BezPath{}), 0.0);
  EXPECT_EQ(arc_length(parse("M3 4 M5 6")), 0.0);
  struct Case {
    double s;
    Point expect;
  };
  const Case cases[] = {{0, {0, 0}},  {5, {5, 0}},  {15, {10, 5}}, {35, {0, 5}},
                        {40, {0, 0}}, {-3, {0, 0}}, {99, {0, 0}}};
  for (const Case& c : cases) {
    auto p = point_at_length(sq, c.s);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(p->x, c.expect.x, 1e-9) << c.s;
    EXPECT_NEAR(p->y, c.expect.y, 1e-9) << c.s;
  }
  BezPath circle = circle_path({0, 0}, 50);
  EXPECT_NEAR(arc_length(circle), 2 * std::numbers::pi * 50, 0.05);  // cubic circle, not exact
  auto q = point_at_length(circle, arc_length(circle) / 4);
  EXPECT_NEAR(q->x, 0, 1e-2);
  EXPECT_NEAR(q->y, 50, 1e-2);
  EXPECT_FALSE(point_at_length(BezPath{}, 1).has_value());
  EXPECT_FALSE(point_at_length(sq, std::nan("")).has_value());
}

TEST(PathOps, Slices) {
  BezPath sq = parse("M0 0 H10 V10 H0 Z");
  // Over a corner: one move, two lines.
  EXPECT_EQ(slice_by_length(sq, 5, 15).to_svg(), "M5,0 L10,0 L10,5");
  EXPECT_EQ(slice_by_length(sq, 15, 15).to_svg(), "");
  EXPECT_EQ(slice_by_length(sq, 20, 10).to_svg(), "");
  EXPECT_EQ(slice_by_param(sq, {0, 0.5}, {1, 0.5}).to_svg(), "M5,0 L10,0 L10,5");
  // Parameters outside the path are clamped to it; a NaN t reads as the segment's start.
  EXPECT_EQ(slice_by_param(sq, {0, std::nan("")}, {1, 2}).to_svg(), "M0,0 L10,0 L10,10");
  EXPECT_EQ(slice_by_param(sq, {2, 0.5}, {7, 0}).to_svg(), "M5,10 L0,10 L0,0");
  // Across subpaths, the break stays a move.
  BezPath two = parse("M0 0 H10 M0 5 H10");
  EXPECT_EQ(slice_by_length(two, 5, 15).to_svg(), "M5,0 L10,0 M0,5 L5,5");
  // A slice of a curve keeps its length.
  BezPath c = parse("M0 0 C0 100 100 100 100 0");
  double total = arc_length(c);
  EXPECT_NEAR(arc_length(slice_by_length(c, total * 0.25, total * 0.75)), total / 2, 2e-3);
}

TEST(PathOps, BoundingBox) {
  EXPECT_EQ(bounding_box(parse("M0 0 C0 100 100 100 100 0")), Rect(0, 0, 100, 75));
  EXPECT_EQ(bounding_box(circle_path({10, 20}, 5)), Rect(5, 15, 15, 25));
  EXPECT_EQ(bounding_box(parse("M3 4")), Rect(3, 4, 3, 4));
  EXPECT_EQ(bounding_box(BezPath{}), Rect());
  // Only turning points inside the curve count, not those of its extension past either end
  // (at t = -0.5, -1, 1.5 and 2 below).
  const std::pair<const char*, Rect> outside[] = {
      {"M0 0 C10 10 20 30 30 60", Rect(0, 0, 30, 60)},
      {"M0 0 Q10 10 20 30", Rect(0, 0, 20, 30)},
      {"M30 60 C20 30 10 10 0 0", Rect(0, 0, 30, 60)},
      {"M20 30 Q10 10 0 0", Rect(0, 0, 20, 30)},
  };
  for (const auto& [d, box] : outside) EXPECT_EQ(bounding_box(parse(d)), box) << d;
  // Each element starts where the one before it ended, whatever its kind.
  const std::pair<const char*, Rect> chained[] = {
      {"M0 0 Q10 10 20 0 L30 0", Rect(0, 0, 30, 5)},
      {"M0 0 C0 20 20 20 20 0 L30 0", Rect(0, 0, 30, 15)},
      {"M0 0 L10 0 Z Q5 10 10 0", Rect(0, 0, 10, 5)},
      // After a close the next curve starts back at the subpath's start, not where it closed.
      {"M0 0 L100 0 Z Q-100 50 0 50", Rect(-50, 0, 100, 50)},
  };
  for (const auto& [d, box] : chained) EXPECT_EQ(bounding_box(parse(d)), box) << d;
}

TEST(PathOps, Nearest) {
  BezPath c = circle_path({0, 0}, 50);
  for (Point q : {Point{0, 0.5}, Point{100, 100}, Point{-20, 3}, Point{0, -50}}) {
    auto n = nearest(c, q);
    ASSERT_TRUE(n.has_value());
    EXPECT_NEAR(n->distance, std::abs(q.hypot() - 50),
                0.02);  // the cubic circle itself is off by 0.014
  }
  EXPECT_FALSE(nearest(BezPath{}, {0, 0}).has_value());
  // Which segment, where on it, and the point: on a tie the earlier segment wins.
  BezPath sq = parse("M0 0 H10 V10 H0 Z");
  const struct {
    Point q;
    PathParam param;
    Point point;
    double distance;
  } cases[] = {
      {{12, 5}, {1, 0.5}, {10, 5}, 2}, {{5, -3}, {0, 0.5}, {5, 0}, 3},
      {{-1, 2}, {3, 0.8}, {0, 2}, 1},  {{7, 11}, {2, 0.3}, {7, 10}, 1},
      {{5, 5}, {0, 0.5}, {5, 0}, 5},   {{13, 14}, {1, 1}, {10, 10}, 5},
  };
  for (const auto& c : cases) {
    auto got = nearest(sq, c.q);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->param.segment, c.param.segment) << c.q.x << "," << c.q.y;
    EXPECT_NEAR(got->param.t, c.param.t, 1e-6) << c.q.x << "," << c.q.y;
    EXPECT_NEAR(got->point.x, c.point.x, 1e-6) << c.q.x << "," << c.q.y;
    EXPECT_NEAR(got->point.y, c.point.y, 1e-6) << c.q.x << "," << c.q.y;
    EXPECT_NEAR(got->distance, c.distance, 1e-6) << c.q.x << "," << c.q.y;
  }
  auto n = nearest(c, {std::nan(""), 0});
  ASSERT_TRUE(n.has_value());
  EXPECT_TRUE(std::isnan(n->distance));
}

TEST(PathOps, FlattenStaysWithinTolerance) {
  // The last two bend where some other sum of their points would miss it: the quadratic's
  // first and last points sum to twice its control point, the cubic's first three points
  // cancel when the middle one counts three times.
  const char* paths[] = {"M0 0 C0 100 100 100 100 0 Q150 -100 200 0 Z", "M0 0 C100 100 0 100 100 0",
                         "M10 10 L20 20", "M100 0 Q0 100 100 -200",
                         "M100 0 C0 100 -100 300 -200 500"};
  for (const char* s : paths) {
    BezPath p = parse(s);
    for (double tol : {0.1, 0.25, 2.0}) {
      BezPath f = flatten(p, tol);
      for (const PathEl& el : f) EXPECT_NE(el.kind, PathEl::Kind::QuadTo);
      for (const PathSeg& seg : f.segments()) {
        for (double t : {0.0, 0.25, 0.5, 0.75}) {
          EXPECT_LE(nearest(p, seg.eval(t))->distance, tol + 1e-9) << s;
        }
      }
      // The area moves by at most the tolerance times the length.
      EXPECT_NEAR(signed_area(f), signed_area(p), tol * arc_length(p));
    }
  }
  // Moves, lines and closes pass through as they are; a curve becomes lines that end exactly
  // at its end, more of them for a finer tolerance.
  std::size_t coarser = 0;
  for (double tol : {2.0, 0.25, 0.01}) {
    EXPECT_EQ(flatten(parse("M10 10 L20 20 H0 Z M5 5 L6 6 V9"), tol).to_svg(),
              "M10,10 L20,20 L0,20 Z M5,5 L6,6 L6,9");
    BezPath f = flatten(parse("M1 2 L3 4 Q50 90 100 4 L120 4 Z"), tol);
    const auto& els = f.elements();
    ASSERT_GE(els.size(), 6u);
    EXPECT_EQ(els[0], PathEl::move_to({1, 2}));
    EXPECT_EQ(els[1], PathEl::line_to({3, 4}));
    EXPECT_EQ(els[els.size() - 3], PathEl::line_to({100, 4}));
    EXPECT_EQ(els[els.size() - 2], PathEl::line_to({120, 4}));
    EXPECT_EQ(els.back().kind, PathEl::Kind::ClosePath);
    for (const PathEl& el : els) EXPECT_NE(el.kind, PathEl::Kind::CurveTo);
    EXPECT_GT(els.size(), coarser) << tol;
    coarser = els.size();
  }
  // NaN points and a zero or NaN tolerance finish quickly.
  BezPath bad;
  bad.move_to({0, 0}).curve_to({std::nan(""), 0}, {1, 1}, {2, 2});
  EXPECT_EQ(flatten(bad, 0.1).size(), 2u);
  EXPECT_GT(flatten(parse("M0 0 Q50 50 100 0"), 0.0).size(), 2u);
  EXPECT_LE(flatten(parse("M0 0 C1e300 1e300 -1e300 1e300 0 0"), 0.1).size(), 10002u);
}

TEST(PathOps, AreaAndWinding) {
  const double pi = std::numbers::pi;
  EXPECT_NEAR(signed_area(rect_path({0, 0, 10, 5})), 50, 1e-12);
  EXPECT_NEAR(signed_area(parse("M0 0 V5 H10 V0")), -50,
              1e-12);  // counter-clockwise, closed implicitly
  EXPECT_NEAR(signed_area(circle_path({3, 4}, 10)), pi * 100, 0.1);

  // Two squares drawn the same way, and one drawn the other way.
  BezPath same = parse("M0 0 H30 V30 H0 Z M10 10 H20 V20 H10 Z");
  BezPath opposite = parse("M0 0 H30 V30 H0 Z M10 10 V20 H20 V10 Z");
  struct Case {
    const BezPath* path;
    Point p;
    int winding;
  };
  const Case cases[] = {
      {&same, {15, 15}, 2},
      {&same, {5, 15}, 1},
      {&same, {40, 15}, 0},
      {&opposite, {15, 15}, 0},
      {&opposite, {5, 5}, 1},
      // Edges: the top and left edges belong to the shape.
      {&same, {0, 0}, 1},
      {&same, {30, 15}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(winding(*c.path, c.p), c.winding) << c.p.x << "," << c.p.y;
  // Fill rules in both directions: negative windings count the same as positive ones.
  BezPath ccw = parse("M0 0 V30 H30 V0 Z");
  BezPath ccw_twice = parse("M0 0 V30 H30 V0 Z M10 10 V20 H20 V10 Z");
  struct Fill {
    const BezPath* path;
    Point p;
    FillRule rule;
    bool inside;
  };
  const Fill fills[] = {
      {&same, {15, 15}, FillRule::NonZero, true},
      {&same, {15, 15}, FillRule::EvenOdd, false},
      {&same, {5, 15}, FillRule::EvenOdd, true},
      {&ccw, {15, 15}, FillRule::EvenOdd, true},
      {&ccw, {15, 15}, FillRule::NonZero, true},
      {&ccw, {40, 15}, FillRule::EvenOdd, false},
      {&ccw_twice, {15, 15}, FillRule::EvenOdd, false},
      {&ccw_twice, {15, 15}, FillRule::NonZero, true},
      {&ccw_twice, {5, 15}, FillRule::EvenOdd, true},
  };
  for (const Fill& f : fills) {
    EXPECT_EQ(contains(*f.path, f.p, f.rule), f.inside)
        << f.p.x << "," << f.p.y << (f.rule == FillRule::EvenOdd ? " even-odd" : " non-zero");
  }

  BezPath circle = circle_path({0, 0}, 10);
  for (double a = 0; a < 2 * pi; a += 0.1) {
    Point dir{std::cos(a), std::sin(a)};
    EXPECT_TRUE(contains(circle, dir * 9.98)) << a;
    EXPECT_FALSE(contains(circle, dir * 10.02)) << a;
  }
  // An open curve is closed by a line for filling.
  EXPECT_EQ(winding(parse("M0 0 Q50 100 100 0"), {50, 10}), -1);
  EXPECT_EQ(winding(circle, {std::nan(""), 0}), 0);
}

TEST(Shapes, RoundedRect) {
  BezPath rr = rounded_rect_path({0, 0, 100, 50}, 10);
  EXPECT_EQ(bounding_box(rr), Rect(0, 0, 100, 50));
  EXPECT_NEAR(signed_area(rr), 100 * 50 - (4 - std::numbers::pi) * 100, 0.5);
  // Oversized radii shrink together: a pill.
  BezPath pill = rounded_rect_path({0, 0, 100, 20}, 1000);
  EXPECT_NEAR(signed_area(pill), 80 * 20 + std::numbers::pi * 100, 0.5);
  for (const PathSeg& s : pill.segments()) EXPECT_GT(s.arclen(), 0);
  // Per-corner radii; negative and NaN count as zero.
  BezPath one = rounded_rect_path({0, 0, 10, 10}, {5, -1, std::nan(""), 0});
  EXPECT_NEAR(signed_area(one), 100 - (4 - std::numbers::pi) * 25 / 4, 0.05);
  EXPECT_EQ(rounded_rect_path({10, 10, 0, 0}, 0), rect_path({0, 0, 10, 10}));
}

namespace {

// Compares a path element by element, each point within 1e-9.
void expect_path(const BezPath& got, const std::vector<PathEl>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what << ": " << got.to_svg();
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(got[i].kind, want[i].kind) << what << " element " << i << ": " << got.to_svg();
    for (int j = 0; j < want[i].point_count(); ++j) {
      Point g = got[i].p[static_cast<size_t>(j)], w = want[i].p[static_cast<size_t>(j)];
      EXPECT_NEAR(g.x, w.x, 1e-9) << what << " element " << i << " point " << j;
      EXPECT_NEAR(g.y, w.y, 1e-9) << what << " element " << i << " point " << j;
    }
  }
}

}  // namespace

TEST(Shapes, ExactOutlines) {
  using E = PathEl;
  const double q = 0.5522847498307936;  // control arm of a unit quarter circle
  const double k = 1 - q;
  // Every shape is one clockwise subpath (y down); zero-length sides are left out.
  struct Case {
    const char* what;
    BezPath path;
    std::vector<PathEl> want;
  };
  const Case cases[] = {
      {"rect, corners given backwards",
       rect_path({10, 20, 0, 5}),
       {E::move_to({0, 5}), E::line_to({10, 5}), E::line_to({10, 20}), E::line_to({0, 20}),
        E::close_path()}},
      {"four different radii, one of them zero",
       rounded_rect_path({0, 0, 100, 50}, {10, 20, 0, 5}),
       {E::move_to({10, 0}), E::line_to({80, 0}),
        E::curve_to({100 - 20 * k, 0}, {100, 20 * k}, {100, 20}), E::line_to({100, 50}),
        E::line_to({5, 50}), E::curve_to({5 * k, 50}, {0, 50 - 5 * k}, {0, 45}),
        E::line_to({0, 10}), E::curve_to({0, 10 * k}, {10 * k, 0}, {10, 0}), E::close_path()}},
      // The left side (30 + 30 over a height of 20) sets the factor 1/3 for all four corners;
      // the corners meet on the left side, so it has no line.
      {"radii scaled by the tightest side",
       rounded_rect_path({0, 0, 90, 20}, {30, 15, 6, 30}),
       {E::move_to({10, 0}), E::line_to({85, 0}),
        E::curve_to({90 - 5 * k, 0}, {90, 5 * k}, {90, 5}), E::line_to({90, 18}),
        E::curve_to({90, 20 - 2 * k}, {90 - 2 * k, 20}, {88, 20}), E::line_to({10, 20}),
        E::curve_to({10 * k, 20}, {0, 20 - 10 * k}, {0, 10}),
        E::curve_to({0, 10 * k}, {10 * k, 0}, {10, 0}), E::close_path()}},
      // The bottom side (40 + 40 over a width of 40) halves every radius.
      {"radii scaled by the bottom side",
       rounded_rect_path({0, 0, 40, 100}, {4, 8, 40, 40}),
       {E::move_to({2, 0}), E::line_to({36, 0}), E::curve_to({40 - 4 * k, 0}, {40, 4 * k}, {40, 4}),
        E::line_to({40, 80}), E::curve_to({40, 100 - 20 * k}, {40 - 20 * k, 100}, {20, 100}),
        E::curve_to({20 * k, 100}, {0, 100 - 20 * k}, {0, 80}), E::line_to({0, 2}),
        E::curve_to({0, 2 * k}, {2 * k, 0}, {2, 0}), E::close_path()}},
      // Negative radii, however small, and NaN count as zero.
      {"negative and NaN radii",
       rounded_rect_path({0, 0, 10, 10}, {-0.5, 2, -1e-9, std::nan("")}),
       {E::move_to({0, 0}), E::line_to({8, 0}), E::curve_to({10 - 2 * k, 0}, {10, 2 * k}, {10, 2}),
        E::line_to({10, 10}), E::line_to({0, 10}), E::line_to({0, 0}), E::close_path()}},
      // Scale (4, 2), then a quarter turn, then move to (10, 20): (x, y) -> (10 - 2y, 20 + 4x).
      {"rotated ellipse",
       ellipse_path({10, 20}, {4, 2}, std::numbers::pi / 2),
       {E::move_to({10, 24}), E::curve_to({10 - 2 * q, 24}, {8, 20 + 4 * q}, {8, 20}),
        E::curve_to({8, 20 - 4 * q}, {10 - 2 * q, 16}, {10, 16}),
        E::curve_to({10 + 2 * q, 16}, {12, 20 - 4 * q}, {12, 20}),
        E::curve_to({12, 20 + 4 * q}, {10 + 2 * q, 24}, {10, 24}), E::close_path()}},
      {"circle",
       circle_path({1, 2}, 3),
       {E::move_to({4, 2}), E::curve_to({4, 2 + 3 * q}, {1 + 3 * q, 5}, {1, 5}),
        E::curve_to({1 - 3 * q, 5}, {-2, 2 + 3 * q}, {-2, 2}),
        E::curve_to({-2, 2 - 3 * q}, {1 - 3 * q, -1}, {1, -1}),
        E::curve_to({1 + 3 * q, -1}, {4, 2 - 3 * q}, {4, 2}), E::close_path()}},
  };
  for (const Case& c : cases) expect_path(c.path, c.want, c.what);
}

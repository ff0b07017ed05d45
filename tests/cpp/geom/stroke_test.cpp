#include "geom/stroke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "geom/path_ops.h"
#include "geom/shapes.h"

using namespace zav::geom;

namespace {

BezPath parse(const char* s) {
  SvgPathParse r = BezPath::parse_svg(s);
  EXPECT_TRUE(r.ok()) << s;
  return r.path;
}

// With round joins and caps the stroke covers exactly the points within half
// the width of the path. Checks a grid of points, leaving out a band of the
// tolerance's size around the true edge.
void expect_round_stroke_matches_distance(const BezPath& path, double width, double tol = 0.25) {
  StrokeStyle st;
  st.width = width;
  st.join = Join::Round;
  st.start_cap = st.end_cap = Cap::Round;
  BezPath outline = stroke(path, st, tol);
  double hw = width / 2;
  Rect area = bounding_box(path).inflate(hw + 2, hw + 2);
  const int n = 70;
  int checked = 0;
  for (int iy = 0; iy <= n; ++iy) {
    for (int ix = 0; ix <= n; ++ix) {
      Point q{area.x0 + area.width() * ix / n, area.y0 + area.height() * iy / n};
      double d = nearest(path, q)->distance;
      if (std::abs(d - hw) <= tol) continue;
      ++checked;
      ASSERT_EQ(contains(outline, q), d < hw) << path.to_svg() << " width " << width << " at "
                                              << q.x << "," << q.y << " distance " << d;
    }
  }
  EXPECT_GT(checked, n * n / 2);
}

struct Probe {
  Point p;
  bool inside;
};

void expect_probes(const BezPath& outline, std::initializer_list<Probe> probes, const char* what) {
  for (const Probe& pr : probes)
    EXPECT_EQ(contains(outline, pr.p), pr.inside) << what << " at " << pr.p.x << "," << pr.p.y;
}

}  // namespace

TEST(Stroke, RoundStrokeCoversPointsWithinHalfWidth) {
  const char* paths[] = {
      "M10 10 L90 10 L50 80",          // sharp turn
      "M0 0 C0 100 100 100 100 0",     // smooth curve
      "M0 0 C100 100 0 100 100 0",     // cusp
      "M0 0 C200 100 -100 100 100 0",  // loop
      "M0 0 Q50 -50 100 0 T200 0",     // quadratics
      "M0 0 L50 0 L0 0",               // full reversal
      "M0 0 H60 V60 H0 Z",             // closed square
      "M0 0 L30 0 M50 50 L50 80",      // two subpaths
  };
  for (const char* s : paths) {
    for (double w : {2.0, 9.0, 40.0}) expect_round_stroke_matches_distance(parse(s), w);
  }
  expect_round_stroke_matches_distance(circle_path({50, 50}, 40), 10);
  expect_round_stroke_matches_distance(rounded_rect_path({0, 0, 100, 60}, 20), 6);
  // A wide stroke on a tight curve.
  expect_round_stroke_matches_distance(circle_path({0, 0}, 5), 30);
}

// A path that doubles back on itself rounds its tip on the far side, whatever the direction it
// runs in (the side follows a sign that rounding may leave a hair off its whole value).
TEST(Stroke, FullReversalsRoundTheirTipInEveryDirection) {
  for (int degrees = 0; degrees < 360; degrees += 7) {
    const double a = degrees * std::numbers::pi / 180;
    BezPath path;
    path.move_to({3, 4}).line_to({3 + 40 * std::cos(a), 4 + 40 * std::sin(a)}).line_to({3, 4});
    expect_round_stroke_matches_distance(path, 9);
  }
}

TEST(Stroke, JoinsAndCaps) {
  // An L: right then down, width 20.
  BezPath l = parse("M0 0 L100 0 L100 100");
  StrokeStyle st;
  st.width = 20;
  struct Case {
    Join join;
    Cap cap;
    std::initializer_list<Probe> probes;
    const char* what;
  };
  const Case cases[] = {
      {Join::Miter,
       Cap::Butt,
       {{{109, -9}, true}, {{50, 9}, true}, {{-1, 0}, false}, {{100, 101}, false}},
       "miter"},
      {Join::Bevel, Cap::Butt, {{{109, -9}, false}, {{104, -4}, true}, {{50, -9}, true}}, "bevel"},
      {Join::Round, Cap::Butt, {{{106.5, -6.5}, true}, {{108, -8}, false}}, "round"},
      {Join::Miter,
       Cap::Square,
       {{{-9, 9}, true}, {{-11, 0}, false}, {{109, 109}, true}},
       "square"},
      {Join::Miter,
       Cap::Round,
       {{{-9.5, 0}, true}, {{-8, 8}, false}, {{100, 109}, true}},
       "round cap"},
  };
  for (const Case& c : cases) {
    st.join = c.join;
    st.start_cap = st.end_cap = c.cap;
    expect_probes(stroke(l, st), c.probes, c.what);
  }
  // A sharp angle beyond the miter limit is bevelled; a higher limit keeps the point.
  BezPath sharp = parse("M0 0 L100 10 L0 20");
  st.join = Join::Miter;
  st.start_cap = st.end_cap = Cap::Butt;
  st.miter_limit = 4;
  expect_probes(stroke(sharp, st), {{{110, 10}, false}}, "limit 4");
  st.miter_limit = 100;
  expect_probes(stroke(sharp, st), {{{110, 10}, true}}, "limit 100");
  // Different caps at each end.
  st.start_cap = Cap::Square;
  st.end_cap = Cap::Butt;
  expect_probes(stroke(l, st), {{{-5, 0}, true}, {{100, 105}, false}}, "mixed caps");
}

TEST(Stroke, ClosedSubpathIsARing) {
  StrokeStyle st;
  st.width = 10;
  BezPath ring = stroke(rect_path({0, 0, 100, 100}), st);
  expect_probes(ring, {{{50, 50}, false}, {{50, 2}, true}, {{-4, -4}, true}, {{50, -6}, false}},
                "ring");
  // Where a closed subpath starts with a curve, the corner at its start still gets the
  // join: the miter tips past both corners are there, round joins would not reach them.
  BezPath lens = stroke(parse("M0 0 Q50 -50 100 0 Z"), st);
  expect_probes(lens, {{{-10, 4}, true}, {{-14, 6}, false}, {{110, 4}, true}, {{114, 6}, false}},
                "curve first");
  // Open but ending where it started is not closed: butt ends, no corner.
  BezPath open = stroke(parse("M0 0 H100 V100 H0 V0"), st);
  expect_probes(open, {{{-4, -4}, false}, {{2, 50}, true}}, "open");
  // A closed subpath has no ends: its caps change nothing, whatever the joins.
  for (const char* d : {"M0 0 H100 V100 H0 Z", "M0 0 L100 10 L30 80 Z", "M0 0 Q50 -50 100 0 Z"})
    for (Join join : {Join::Miter, Join::Round, Join::Bevel}) {
      st.join = join;
      st.start_cap = st.end_cap = Cap::Butt;
      const BezPath butt = stroke(parse(d), st);
      for (Cap cap : {Cap::Round, Cap::Square}) {
        st.start_cap = st.end_cap = cap;
        EXPECT_EQ(stroke(parse(d), st).elements(), butt.elements()) << d;
      }
    }
}

TEST(Stroke, Dashes) {
  BezPath line = parse("M0 0 H100");
  StrokeStyle st;
  st.width = 4;
  st.dash_pattern = {10, 10};
  expect_probes(stroke(line, st),
                {{{5, 0}, true}, {{15, 0}, false}, {{85, 0}, true}, {{95, 0}, false}}, "dash");
  st.dash_offset = 5;
  expect_probes(stroke(line, st), {{{2, 0}, true}, {{10, 0}, false}, {{20, 0}, true}}, "offset");
  st.dash_offset = -5;
  expect_probes(stroke(line, st), {{{2, 0}, false}, {{7, 0}, true}}, "negative offset");
  // An odd list repeats: 5 on, 10 off, 5 on, 5 off, 10 on, 5 off.
  st.dash_offset = 0;
  st.dash_pattern = {5, 10, 5};
  expect_probes(stroke(line, st),
                {{{2, 0}, true},
                 {{7, 0}, false},
                 {{17, 0}, true},
                 {{22, 0}, false},
                 {{30, 0}, true},
                 {{37, 0}, false}},
                "odd");
  // A pattern shorter than a unit dashes all the same.
  st.dash_pattern = {0.5, 0.25};
  expect_probes(stroke(line, st),
                {{{0.25, 0}, true}, {{0.625, 0}, false}, {{75.25, 0}, true}, {{75.625, 0}, false}},
                "short period");
  // Zero-length dashes with round caps are dots, the first at the very start even when the
  // offset lands on it.
  st.dash_pattern = {0, 20};
  st.start_cap = st.end_cap = Cap::Round;
  expect_probes(stroke(line, st), {{{-1.5, 0}, true}, {{20, 1.5}, true}, {{10, 0}, false}}, "dots");
  st.dash_offset = 40;
  expect_probes(stroke(line, st), {{{-1.5, 0}, true}, {{60, 1.5}, true}}, "dots at an offset");
  st.dash_offset = 0;
  // Unusable patterns draw solid.
  st.start_cap = st.end_cap = Cap::Butt;
  for (std::vector<double> bad :
       {std::vector<double>{0, 0}, {5, -1}, {std::nan(""), 1}, {1e-9, 1e-9}}) {
    st.dash_pattern = bad;
    expect_probes(stroke(line, st), {{{15, 0}, true}, {{50, 0}, true}}, "solid");
  }
  // A dash over the start of a closed loop continues round its corner.
  st.width = 10;
  st.dash_pattern = {300, 100};
  st.dash_offset = 50;
  expect_probes(stroke(rect_path({0, 0, 100, 100}), st),
                {{{-4, -4}, true}, {{50, -2}, true}, {{2, 70}, false}}, "loop");
  // A gap far thinner than the coordinates' rounding, right before a corner, still leaves the
  // dash after it whole round that corner.
  st.dash_pattern = {10 - 3e-11, 1e-11};
  st.dash_offset = 0;
  expect_probes(stroke(parse("M1000000 0 H1000010 V10"), st), {{{1000010, 5}, true}},
                "hairline gap at a corner");
  // One dash longer than the whole loop draws the loop itself, joined at its start too.
  st.dash_pattern = {500, 10};
  st.dash_offset = 0;
  expect_probes(stroke(rect_path({0, 0, 100, 100}), st),
                {{{-4, -4}, true}, {{104, 104}, true}, {{50, 50}, false}}, "dash all round");
}

// Dash offsets past the last entry and past the whole period, negative ones, and an odd list
// (repeated once, so the period is twice its sum) whose last entry is zero: each dash and gap of a
// line, probed inside it near both ends.
TEST(Stroke, DashesStartWhereTheOffsetFallsInThePattern) {
  BezPath line = parse("M0 0 H60");
  struct Case {
    std::vector<double> pattern;
    double offset;
    std::vector<double> edges;  // where the line goes from on to off or back, from on
    bool starts_on;
  };
  const Case cases[] = {
      {{10, 5}, 12, {3, 13, 18, 28, 33, 43, 48, 58}, false},
      {{10, 5}, 27, {3, 13, 18, 28, 33, 43, 48, 58}, false},
      {{10, 5}, -3, {3, 13, 18, 28, 33, 43, 48, 58}, false},
      {{10, 5}, 4, {6, 11, 21, 26, 36, 41, 51, 56}, true},
      {{4, 6, 10}, 50, {10, 14, 20, 30, 34, 40, 50, 54}, true},
      {{4, 6, 10}, 44, {6, 16, 20, 26, 36, 40, 46, 56}, false},
      {{4, 6, 10}, -16, {6, 16, 20, 26, 36, 40, 46, 56}, true},
      // Repeated, the zero-length entries leave a gap between the dashes.
      {{5, 0, 0}, 0, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55}, true},
      // One entry, and five, with offsets into the second half of the repeated list.
      {{10}, 0, {10, 20, 30, 40, 50}, true},
      {{10}, 10, {10, 20, 30, 40, 50}, false},
      {{2, 3, 4, 5, 6}, 22, {3, 7, 12, 18, 20, 23, 27, 32, 38, 40, 43, 47, 52, 58}, true},
  };
  StrokeStyle st;
  st.width = 2;
  for (const Case& c : cases) {
    st.dash_pattern = c.pattern;
    st.dash_offset = c.offset;
    BezPath out = stroke(line, st);
    double from = 0;
    bool on = c.starts_on;
    std::vector<double> edges = c.edges;
    edges.push_back(60);
    for (double to : edges) {
      for (double x : {from + 0.3, (from + to) / 2, to - 0.3})
        EXPECT_EQ(contains(out, {x, 0.5}), on)
            << "pattern of " << c.pattern.size() << ", offset " << c.offset << ", at " << x;
      from = to;
      on = !on;
    }
  }
}

// The outline keeps within the tolerance asked for of the true edge, half the width from the
// path, on curves of each kind and a circle, and a finer tolerance takes more points.
TEST(Stroke, OutlineFollowsTheTrueEdgeWithinTheTolerance) {
  // The last quadratic's ends sum to half its control point: only its true bend tells how many
  // lines it needs.
  // The last cubics are one curve, each way round and in two places (where the sums of its
  // points come to nothing): it bends sharply at one end, where one control leg alone tells how
  // finely to cut it. A thin pen keeps the edge clear of the bend's other side.
  const BezPath paths[] = {parse("M0 0 Q50 100 100 0"),
                           parse("M0 0 Q1000 0 1000 100"),
                           parse("M-50 0 Q0 200 50 100"),
                           parse("M0 0 C0 100 100 100 100 0"),
                           parse("M0 0 C400 0 800 160 400 160"),
                           circle_path({0, 0}, 40),
                           parse("M0 0 C10 0 100 100 190 200"),
                           parse("M230 250 C140 150 50 50 40 50"),
                           parse("M-30 -25 C-20 -25 70 75 160 175"),
                           parse("M160 175 C70 75 -20 -25 -30 -25")};
  const double widths[] = {10, 10, 10, 10, 10, 10, 1, 1, 1, 1};
  StrokeStyle st;
  st.join = Join::Round;
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    st.width = widths[i];
    const double hw = st.width / 2;
    std::size_t coarser_points = 0;
    for (double tol : {2.0, 0.25, 0.02}) {
      BezPath out = stroke(paths[i], st, tol);
      std::size_t points = 0;
      Point prev{};
      for (const PathEl& el : out.elements()) {
        if (el.kind == PathEl::Kind::ClosePath) continue;
        const Point p = el.p[el.kind == PathEl::Kind::CurveTo  ? 2
                             : el.kind == PathEl::Kind::QuadTo ? 1
                                                               : 0];
        ++points;
        // Points on the path itself (where the pieces meet) are left out, and so are edges
        // through it (butt caps, and the seams between pieces).
        const double d = nearest(paths[i], p)->distance;
        if (d > hw / 2) EXPECT_NEAR(d, hw, tol * 1.01 + 1e-9) << "path " << i << " " << tol;
        if (el.kind == PathEl::Kind::LineTo) {
          const double mid = nearest(paths[i], prev.lerp(p, 0.5))->distance;
          if (mid > hw / 2) EXPECT_NEAR(mid, hw, tol * 1.01 + 1e-9) << "path " << i << " " << tol;
        }
        prev = p;
      }
      EXPECT_GT(points, coarser_points) << "path " << i << " tolerance " << tol;
      coarser_points = points;
    }
  }
}

TEST(Stroke, DegenerateInputs) {
  StrokeStyle st;
  st.width = 10;
  BezPath dot = parse("M10 10 L10 10");
  EXPECT_TRUE(stroke(dot, st).empty());  // butt caps: nothing
  st.start_cap = st.end_cap = Cap::Round;
  expect_probes(stroke(dot, st), {{{14, 10}, true}, {{10, 14}, true}, {{14, 14}, false}},
                "round dot");
  st.start_cap = st.end_cap = Cap::Square;
  expect_probes(stroke(dot, st), {{{14, 14}, true}, {{16, 10}, false}}, "square dot");
  // A segment too short to count beside its coordinates still turns a square dot its way.
  expect_probes(stroke(parse("M1000000 1000000 l1e-7 1e-7"), st),
                {{{1000006, 1000000}, true}, {{1000004.5, 1000004.5}, false}}, "turned square dot");
  // One that short at the far end of a long run, beside the run's start, is noise: the run
  // ends with its own butt end, no corner turned (the start counts towards that scale too).
  st.start_cap = st.end_cap = Cap::Butt;
  expect_probes(stroke(parse("M1000000 0 L0 0 L0 1e-7"), st),
                {{{3, -3}, true}, {{-3, -3}, false}, {{-3, 3}, false}}, "noise at the end");
  // A tolerance that is not a positive number falls back to the default.
  const BezPath curve = parse("M0 0 C0 100 100 100 100 0");
  for (double tol : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_EQ(stroke(curve, st, tol).elements(), stroke(curve, st).elements()) << tol;
  st.start_cap = st.end_cap = Cap::Square;
  EXPECT_TRUE(stroke(parse("M5 5"), st).empty());
  EXPECT_TRUE(stroke(BezPath{}, st).empty());
  // Non-positive or NaN widths draw nothing; NaN points drop their subpath.
  for (double w : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    st.width = w;
    EXPECT_TRUE(stroke(parse("M0 0 L10 10"), st).empty());
  }
  st.width = 2;
  BezPath mixed;
  mixed.move_to({0, 0}).line_to({std::nan(""), 1}).move_to({0, 10}).line_to({10, 10});
  BezPath out = stroke(mixed, st);
  EXPECT_TRUE(out.is_finite());
  expect_probes(out, {{{5, 10}, true}}, "finite part");
  // A huge curve stays bounded in size.
  BezPath huge = parse("M0 0 C1e12 1e12 -1e12 1e12 0 0");
  EXPECT_LT(stroke(huge, st).size(), 200000u);
  // So do many: the whole path shares one budget of lines, it is not granted per curve.
  std::string many = "M0 0";
  for (int i = 0; i < 300; ++i) many += " C1e12 1e12 -1e12 1e12 0 0";
  const std::size_t many_size = stroke(parse(many.c_str()), st).size();
  EXPECT_LT(many_size, 2000000u);
}

// Whatever the joins and caps, a point whose nearest path point lies inside a
// segment and is closer than half the width is covered, and nothing reaches
// further than the miter limit (or a square cap's corner) allows.
TEST(Stroke, EveryStyleCoversTheBandAndStaysBounded) {
  const char* paths[] = {"M10 10 L90 10 L50 80", "M0 0 C100 100 0 100 100 0",
                         "M0 0 C0 100 100 100 100 0 Z", "M0 0 L100 5 L0 10",
                         "M0 0 Q50 -50 100 0 T200 0"};
  const Join joins[] = {Join::Miter, Join::Bevel, Join::Round};
  const Cap caps[] = {Cap::Butt, Cap::Square, Cap::Round};
  const double tol = 0.25;
  for (const char* s : paths) {
    BezPath path = parse(s);
    for (Join j : joins) {
      for (Cap c : caps) {
        StrokeStyle st;
        st.width = 12;
        st.join = j;
        st.start_cap = st.end_cap = c;
        BezPath outline = stroke(path, st, tol);
        double hw = st.width / 2, reach = hw * std::max(st.miter_limit, std::sqrt(2.0)) + tol;
        Rect area = bounding_box(path).inflate(reach + 2, reach + 2);
        const int n = 50;
        for (int iy = 0; iy <= n; ++iy) {
          for (int ix = 0; ix <= n; ++ix) {
            Point q{area.x0 + area.width() * ix / n, area.y0 + area.height() * iy / n};
            auto near = *nearest(path, q);
            if (near.distance > reach) {
              ASSERT_FALSE(contains(outline, q)) << s << " at " << q.x << "," << q.y;
            } else if (near.distance < hw - tol && near.param.t > 1e-6 && near.param.t < 1 - 1e-6) {
              ASSERT_TRUE(contains(outline, q)) << s << " at " << q.x << "," << q.y;
            }
          }
        }
      }
    }
  }
}

// A miter join reaches out to 1 / cos(turn / 2) half widths, and is kept while that ratio is
// within the limit: at every turn it is there with the limit a hair above the ratio (or equal
// to it, where the ratio is exact) and bevelled off a hair below.
TEST(Stroke, MiterLimitAtTheBoundaryForEveryTurn) {
  StrokeStyle st;
  st.width = 20;
  st.join = Join::Miter;
  const double hw = st.width / 2;
  for (int degrees = 10; degrees <= 170; degrees += 20) {
    for (int side : {1, -1}) {
      const double turn = degrees * std::numbers::pi / 180;
      const Point d_prev{1, 0}, d_next{std::cos(turn), side * std::sin(turn)};
      BezPath path;
      path.move_to({0, 0}).line_to({100, 0}).line_to(Point{100, 0} + d_next * 100);
      const double ratio = 1 / std::cos(turn / 2);
      // Along the outer bisector, half-way between the bevel's edge and the miter's tip.
      const Point out = (d_prev - d_next) / (d_prev - d_next).hypot();
      const Point probe = Point{100, 0} + out * (hw * (std::cos(turn / 2) + ratio) / 2);
      for (auto [limit, mitred] :
           {std::pair{ratio * (1 + 1e-9), true}, std::pair{ratio * (1 - 1e-9), false}}) {
        st.miter_limit = limit;
        EXPECT_EQ(contains(stroke(path, st), probe), mitred)
            << degrees << " degrees, side " << side << ", limit " << limit;
      }
    }
  }
  // A right angle between lines along the axes: the ratio is exactly 2 / sqrt(2).
  BezPath right = parse("M0 0 L100 0 L100 100");
  const double exact = 2 / std::sqrt(2.0);
  st.miter_limit = exact;
  expect_probes(stroke(right, st), {{{109, -9}, true}}, "limit equal to the ratio");
  st.miter_limit = std::nextafter(exact, 0.0);
  expect_probes(stroke(right, st), {{{109, -9}, false}, {{104, -4}, true}}, "limit just below");
}

// Where two segments run straight on, every join style leaves the outline a plain band: no
// point is added at the vertex, on either side.
TEST(Stroke, StraightRunsAddNoPointsAtTheirVertex) {
  const struct {
    const char* d;
    std::vector<Point> outline;  // the end points of the outline's elements, repeats dropped
  } cases[] = {
      {"M0 0 L50 0 L100 0", {{0, 5}, {50, 5}, {100, 5}, {100, -5}, {50, -5}, {0, -5}, {0, 5}}},
      {"M0 0 L30 40 L60 80", {{-4, 3}, {26, 43}, {56, 83}, {64, 77}, {34, 37}, {4, -3}, {-4, 3}}},
  };
  StrokeStyle st;
  st.width = 10;
  for (const auto& c : cases) {
    for (Join join : {Join::Miter, Join::Round, Join::Bevel}) {
      st.join = join;
      const BezPath outline = stroke(parse(c.d), st);
      std::vector<Point> got;
      for (const PathEl& el : outline.elements()) {
        if (el.kind == PathEl::Kind::ClosePath) continue;
        const Point p = *el.end_point();
        if (got.empty() || std::abs(p.x - got.back().x) + std::abs(p.y - got.back().y) > 1e-9)
          got.push_back(p);
      }
      ASSERT_EQ(got.size(), c.outline.size()) << c.d;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, c.outline[i].x, 1e-9) << c.d << " point " << i;
        EXPECT_NEAR(got[i].y, c.outline[i].y, 1e-9) << c.d << " point " << i;
      }
    }
  }
}

// A butt end on a curve lies across the direction of the last line the curve is cut into, so it
// leans by half that line's turn. The lines of a wide pen turn no further than keeps the outline
// within the tolerance, which holds the end's corners within about sqrt(half width · tolerance)
// of where they belong, not in proportion to the width.
TEST(Stroke, ButtEndsOfAWidePenOnATightCurveStayAcrossTheCurve) {
  const char* paths[] = {"M0 0 C0 5.5228 4.4772 10 10 10", "M0 0 Q10 0 10 10"};
  for (const char* d : paths) {
    const BezPath path = parse(d);
    const PathSeg seg = path.segments().front();
    const Point t0 = seg.deriv(0) / seg.deriv(0).hypot(), t1 = seg.deriv(1) / seg.deriv(1).hypot();
    for (double width : {100.0, 400.0}) {
      for (double tol : {0.25, 0.02}) {
        StrokeStyle st;
        st.width = width;
        const double hw = width / 2, bound = 1.2 * std::sqrt(0.8 * hw * tol);
        int corners = 0;
        const BezPath outline = stroke(path, st, tol);
        for (const PathEl& el : outline.elements()) {
          if (el.kind == PathEl::Kind::ClosePath) continue;
          const Point p = *el.end_point();
          for (auto [end, dir] : {std::pair{seg.start(), t0}, std::pair{seg.end(), t1}}) {
            if (std::abs((p - end).hypot() - hw) > 1e-9) continue;
            ++corners;
            EXPECT_LT(std::abs((p - end).dot(dir)), bound)
                << d << " width " << width << " tol " << tol;
          }
        }
        EXPECT_GE(corners, 4) << d << " width " << width << " tol " << tol;
      }
    }
  }
}

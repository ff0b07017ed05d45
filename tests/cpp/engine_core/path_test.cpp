#include <gtest/gtest.h>

#include <cmath>

#include "engine_core/path.h"

using namespace engine_core;
using namespace engine_core::path;
using zav::geom::PathEl;

namespace {

BezPath parse(const char* s) {
  auto r = PathData::from_svg(s);
  EXPECT_TRUE(r.is_ok()) << s;
  return r.is_ok() ? r.value().path : BezPath{};
}

BezPath circle(double cx, double cy, double r) {
  const double k = 0.5522847498 * r;
  BezPath p;
  p.move_to({cx + r, cy});
  p.curve_to({cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r});
  p.curve_to({cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy});
  p.curve_to({cx - r, cy - k}, {cx - k, cy - r}, {cx, cy - r});
  p.curve_to({cx + k, cy - r}, {cx + r, cy - k}, {cx + r, cy});
  p.close_path();
  return p;
}

int count(const BezPath& p, PathEl::Kind k) {
  int n = 0;
  for (const auto& e : p) n += e.kind == k;
  return n;
}

TEST(PathData, ParseAndPrint) {
  auto r = PathData::from_svg("M0,0 L10,0 L10,10 Z");
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value().path.size(), 4u);
  EXPECT_EQ(r.value().to_svg(), "M0,0 L10,0 L10,10 Z");
  EXPECT_EQ(PathData{}.to_svg(), "");
  const std::pair<const char*, const char*> errors[] = {
      {"L10,10", "Uninitialized path (missing moveto command)"},
      {"M0,0 L", "Unexpected EOF"},
      {"M0,0 X3", "Unknown command, \"X\""},
      {"M0,0 L1,a", "Unable to parse a number"},
  };
  for (auto [text, msg] : errors) {
    auto e = PathData::from_svg(text);
    ASSERT_FALSE(e.is_ok()) << text;
    EXPECT_EQ(e.error(), msg) << text;
  }
}

TEST(PathData, SubpathsDropEmptyAndCloseWithLine) {
  auto sp = subpaths(parse("M0,0 M5,5 L10,5 L10,10 Z M20,20 L30,30"));
  ASSERT_EQ(sp.size(), 2u);
  EXPECT_TRUE(sp[0].closed);
  EXPECT_EQ(sp[0].segments.size(), 3u);  // the close adds a line back to (5, 5)
  EXPECT_EQ(sp[0].segments[2].end(), (Point{5, 5}));
  EXPECT_FALSE(sp[1].closed);
  // A close at the start point adds no segment.
  EXPECT_EQ(subpaths(parse("M0,0 L10,0 L0,0 Z"))[0].segments.size(), 2u);
}

TEST(PathState, GeometryFitsViewBox) {
  PathState st;
  // The view box, scaled to fit and centred; its corners land at `lo` and `hi`.
  const struct {
    std::array<double, 4> box;
    double w, h;
    Point lo, hi;
  } rows[] = {
      {{0, 0, 10, 20}, 100, 100, {25, 0}, {75, 100}},
      {{0, 0, 10, 10}, 50, 100, {0, 25}, {50, 75}},
      {{10, 5, 30, 45}, 200, 100, {75, 0}, {125, 100}},
  };
  for (const auto& r : rows) {
    st.data.value.path = BezPath{};
    st.data.value.path.move_to({r.box[0], r.box[1]}).line_to({r.box[2], r.box[3]});
    st.view_box = r.box;
    auto [fitted, trimmed] = st.geometry(r.w, r.h);
    EXPECT_EQ(fitted[0].p[0], r.lo) << r.box[0] << " " << r.w;
    EXPECT_EQ(fitted[1].p[0], r.hi) << r.box[0] << " " << r.w;
    EXPECT_EQ(trimmed, fitted);
  }
  st.data.value.path = parse("M0,0 L10,20");
  st.view_box = std::array<double, 4>{0, 0, 0, 20};  // zero width: ignored
  EXPECT_EQ(st.geometry(100, 100).first, st.data.value.path);
  st.view_box.reset();
  st.trim_end.value = 0.5;
  auto half = st.geometry(1, 1).second;
  ASSERT_EQ(half.size(), 2u);
  EXPECT_NEAR(half[1].p[0].x, 5, 1e-6);
  EXPECT_NEAR(half[1].p[0].y, 10, 1e-6);
}

TEST(PathTrim, EndsEmptyAndCorner) {
  const BezPath square = parse("M0,0 L10,0 L10,10 L0,10 Z");
  EXPECT_EQ(trim(square, 0, 1), square);
  EXPECT_EQ(trim(square, -1, 2), square);
  EXPECT_TRUE(trim(square, 0.3, 0.3).empty());
  EXPECT_TRUE(trim(square, 0.8, 0.2).empty());
  EXPECT_TRUE(trim(BezPath{}, 0.1, 0.9).empty());
  const BezPath corner = trim(square, 0.125, 0.375);
  ASSERT_EQ(corner.size(), 3u);
  EXPECT_EQ(count(corner, PathEl::Kind::MoveTo), 1);
  EXPECT_EQ(count(corner, PathEl::Kind::LineTo), 2);
  EXPECT_NEAR(corner[0].p[0].x, 5, 1e-6);
  EXPECT_EQ(corner[1].p[0], (Point{10, 0}));
  EXPECT_NEAR(corner[2].p[0].y, 5, 1e-6);
  // NaN bounds are ignored rather than poisoning the result.
  EXPECT_EQ(trim(square, NAN, NAN), square);
}

// Curves keep their kind when trimmed: half of a curve that is symmetric about its middle
// ends at the curve's midpoint.
TEST(PathTrim, CurvesKeepTheirKind) {
  const struct {
    const char* data;
    PathEl::Kind kind;
    Point mid;
  } rows[] = {
      {"M0,0 Q10,0 10,10", PathEl::Kind::QuadTo, {7.5, 2.5}},
      {"M0,0 C10,0 10,0 10,10", PathEl::Kind::CurveTo, {8.75, 1.25}},
      // Two different control points (the curve is symmetric about x + y = 10, so its
      // middle by length is its middle by parameter).
      {"M0,0 C6,0 10,4 10,10", PathEl::Kind::CurveTo, {7.25, 2.75}},
  };
  for (const auto& r : rows) {
    const BezPath whole = parse(r.data);
    const BezPath half = trim(whole, 0, 0.5);
    ASSERT_EQ(half.size(), 2u) << r.data;
    EXPECT_EQ(half[0].kind, PathEl::Kind::MoveTo);
    EXPECT_EQ(half[0].p[0], (Point{0, 0}));
    EXPECT_EQ(half[1].kind, r.kind) << r.data;
    EXPECT_NEAR(half[1].end_point()->x, r.mid.x, 1e-3) << r.data;
    EXPECT_NEAR(half[1].end_point()->y, r.mid.y, 1e-3) << r.data;
    const BezPath rest = trim(whole, 0.5, 1);
    ASSERT_EQ(rest.size(), 2u) << r.data;
    EXPECT_NEAR(rest[0].p[0].x, r.mid.x, 1e-3) << r.data;
    EXPECT_EQ(rest[1].kind, r.kind) << r.data;
    EXPECT_NEAR(rest[1].end_point()->x, 10, 1e-6) << r.data;
    EXPECT_NEAR(rest[1].end_point()->y, 10, 1e-6) << r.data;
  }
}

TEST(PathTrim, SpansSubpathsByWholeLength) {
  BezPath two = circle(0, 0, 10);
  two.append(circle(100, 0, 10));
  const BezPath first = trim(two, 0, 0.5);
  EXPECT_EQ(count(first, PathEl::Kind::MoveTo), 1);
  EXPECT_EQ(count(first, PathEl::Kind::ClosePath), 0);
  for (const auto& e : first) EXPECT_LT(e.end_point()->x, 11);
  // A piece that crosses into the second subpath starts a new move.
  EXPECT_EQ(count(trim(two, 0.4, 0.6), PathEl::Kind::MoveTo), 2);
}

TEST(PathMorph, ResampleAndAlign) {
  auto sp = subpaths(parse("M0,0 L96,0 L96,96 L0,96 Z"))[0];
  auto pts = resample(sp);
  ASSERT_EQ(pts.size(), kResamplePoints);
  EXPECT_EQ(pts[0], (Point{0, 0}));
  EXPECT_NEAR(pts[24].x, 96, 1e-6);  // a quarter of the perimeter
  EXPECT_NEAR(pts[95].y, 4, 1e-6);   // closed: stops short of the start
  auto open = resample(subpaths(parse("M0,0 L95,0"))[0]);
  EXPECT_NEAR(open[95].x, 95, 1e-9);
  EXPECT_NEAR(open[1].x, 1, 1e-6);

  // A rotated and reversed copy aligns back onto the original.
  std::vector<Point> rotated(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i) rotated[i] = pts[(pts.size() - i + 7) % pts.size()];
  EXPECT_EQ(align(pts, rotated), pts);
  // Ties keep the first candidate (forward, offset 0).
  const std::vector<Point> same(4, Point{1, 1});
  EXPECT_EQ(align(same, same), same);
}

TEST(PathMorph, InterpolateCompatibleAndNot) {
  using animation::interpolate;
  const PathData square{parse("M-10,-10 L10,-10 L10,10 L-10,10 Z")};
  const PathData disc{circle(0, 0, 10)};
  const PathData m = interpolate(square, disc, 0.5);
  EXPECT_EQ(m.path.size(), kResamplePoints + 1);
  EXPECT_EQ(count(m.path, PathEl::Kind::LineTo), 95);
  EXPECT_EQ(m.path.elements().back().kind, PathEl::Kind::ClosePath);
  EXPECT_EQ(interpolate(square, disc, 0.0), square);
  EXPECT_EQ(interpolate(square, disc, 1.0), disc);

  PathData two = disc;
  two.path.append(circle(50, 0, 5));
  EXPECT_EQ(interpolate(disc, two, 0.49), disc);
  EXPECT_EQ(interpolate(disc, two, 0.5), two);
  EXPECT_EQ(interpolate(square, PathData{parse("M0,0 L1,1")}, 0.7).path.size(),
            2u);  // open vs closed
  EXPECT_EQ(interpolate(PathData{}, PathData{}, 0.5), PathData{});

  // A closed subpath is aligned first: the square drawn from another corner and the other
  // way round is the same square, so every frame of the morph shows that square.
  const PathData drawn{parse("M0,0 L96,0 L96,96 L0,96 Z")};
  const PathData redrawn{parse("M96,96 L96,0 L0,0 L0,96 Z")};
  const auto corners = resample(subpaths(drawn.path)[0]);
  const PathData half = interpolate(drawn, redrawn, 0.5);
  ASSERT_EQ(half.path.size(), kResamplePoints + 1);
  for (std::size_t j = 0; j < kResamplePoints; ++j) {
    EXPECT_NEAR(half.path[j].p[0].x, corners[j].x, 1e-9) << j;
    EXPECT_NEAR(half.path[j].p[0].y, corners[j].y, 1e-9) << j;
  }

  // Open subpaths morph point by point, without alignment.
  const PathData a{parse("M0,0 L95,0")}, b{parse("M0,10 L95,10")};
  const PathData ab = interpolate(a, b, 0.5);
  EXPECT_EQ(ab.path[0].p[0], (Point{0, 5}));
  EXPECT_EQ(count(ab.path, PathEl::Kind::ClosePath), 0);
}

}  // namespace

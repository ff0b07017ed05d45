// Path data as the SVG tree reads it: the path-data case table every reader answers the same
// way, plus what this tree adds on top: a segment after a close starts with a move to the
// closed subpath's start, a repeated close counts once, and the later pieces of an arc are
// marked as continuations for marker placement.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../geom/svg_path_cases.h"
#include "svg/values.h"

namespace {

using zav::svg::PathData;
using zav::svg::Verb;
using zav::svg::detail::parse_path_data;

// Prints a PathData as BezPath::to_svg prints paths.
std::string printed(const PathData& p) { return zav::svg::detail::to_bez(p).to_svg(); }

TEST(SvgPathData, ReadsTheSharedCaseTable) {
  for (const PathCase& c : kPathCases) {
    // After a close, a segment starts with an explicit move to the subpath's start.
    const std::string_view in = c.in;
    const std::string expected = in == "M5 5 l5 0 z l1 1" ? "M5,5 L10,5 Z M5,5 L6,6" : c.out;
    EXPECT_EQ(printed(parse_path_data(c.in)), expected) << c.in;
  }
  // Reading stops at the first error; what was read before it is drawn.
  for (const PathErrorCase& c : kPathErrorCases)
    EXPECT_EQ(printed(parse_path_data(c.in)), c.partial) << c.in;
}

TEST(SvgPathData, ClosesAndSubpathStarts) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"M0 0 L10 0 Z Z", "M0,0 L10,0 Z"},
      {"M0 0 L10 0 z Z L5 5 Z", "M0,0 L10,0 Z M0,0 L5,5 Z"},
      {"M1 1 L2 2 Z C3 3 4 4 5 5", "M1,1 L2,2 Z M1,1 C3,3 4,4 5,5"},
      {"M1 1 L2 2 Z Q3 3 4 4 M9 9 Z", "M1,1 L2,2 Z M1,1 Q3,3 4,4 M9,9 Z"},
      {"M1 1 L2 2 Z H5 v1", "M1,1 L2,2 Z M1,1 L5,1 L5,2"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(parse_path_data(c.in)), c.out) << c.in;
}

TEST(SvgPathData, BoundsReachTheExtremesOfCurves) {
  const struct {
    const char* in;
    double x0, y0, x1, y1;
  } cases[] = {
      {"M0 0 C0 -10 10 -10 10 0", 0, -7.5, 10, 0},
      {"M0 0 C-10 0 20 10 10 10", -2.0711, 0, 12.0711, 10},
      {"M0 0 Q5 10 10 0", 0, 0, 10, 5},
      {"M0 0 L4 -3 M20 1", 0, -3, 20, 1},
  };
  for (const auto& c : cases) {
    auto b = parse_path_data(c.in).bounds();
    ASSERT_TRUE(b) << c.in;
    EXPECT_NEAR(b->x0, c.x0, 1e-4) << c.in;
    EXPECT_NEAR(b->y0, c.y0, 1e-4) << c.in;
    EXPECT_NEAR(b->x1, c.x1, 1e-4) << c.in;
    EXPECT_NEAR(b->y1, c.y1, 1e-4) << c.in;
  }
}

TEST(SvgPathData, ArcPiecesAfterTheFirstAreContinuations) {
  PathData p = parse_path_data("M0 0 A10 10 0 1 1 20 0 L30 0 A5 5 0 0 1 40 0 A0 5 0 0 1 50 0");
  ASSERT_EQ(p.verbs.size(), 7u);
  EXPECT_EQ(p.continuations, (std::vector<std::size_t>{2, 5}));
  EXPECT_EQ(p.verbs[6], Verb::Line);
  EXPECT_EQ(p.last_point(), (zav::svg::Point{50, 0}));
  // A close followed by an arc: the implicit move shifts the arc's indices.
  PathData q = parse_path_data("M0 0 L5 0 Z A10 10 0 1 1 20 0");
  ASSERT_EQ(q.verbs.size(), 6u);
  EXPECT_EQ(q.verbs[3], Verb::Move);
  EXPECT_EQ(q.continuations, (std::vector<std::size_t>{5}));
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "geom/arc.h"
#include "geom/path.h"

using namespace zav::geom;

namespace {

std::string parse_print(const char* text) {
  SvgPathParse r = BezPath::parse_svg(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.error ? r.error->message : "");
  return r.path.to_svg();
}

}  // namespace

TEST(SvgPath, CommandsAbsoluteAndRelative) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"M0,0 L10,0 L10,10 Z", "M0,0 L10,0 L10,10 Z"},
      {"", ""},
      {"  \n\t ", ""},
      {"m1 2 l3 4", "M1,2 L4,6"},
      // Repeated coordinate groups repeat the command; after a move they are lines.
      {"M1 1 2 2 3 3", "M1,1 L2,2 L3,3"},
      {"m1 1 2 2 3 3", "M1,1 L3,3 L6,6"},
      {"M0 0 H10 V5 h-3 v-2", "M0,0 L10,0 L10,5 L7,5 L7,3"},
      {"M0 0 C1 1 2 2 3 3 S5 5 6 6", "M0,0 C1,1 2,2 3,3 C4,4 5,5 6,6"},
      {"M0 0 c1 1 2 2 3 3 s2 2 3 3", "M0,0 C1,1 2,2 3,3 C4,4 5,5 6,6"},
      // S without a preceding cubic uses the current point as first control.
      {"M1 1 S2 2 3 3", "M1,1 C1,1 2,2 3,3"},
      {"M0 0 Q1 1 2 0 T4 0", "M0,0 Q1,1 2,0 Q3,-1 4,0"},
      {"M0 0 q1 1 2 0 t2 0 t2 0", "M0,0 Q1,1 2,0 Q3,-1 4,0 Q5,1 6,0"},
      {"M0 0 L1 1 T2 2", "M0,0 L1,1 Q1,1 2,2"},
      // Relative commands after a close start from the subpath's start.
      {"M5 5 l5 0 z l1 1", "M5,5 L10,5 Z L6,6"},
      {"M5 5 l5 0 z m1 1", "M5,5 L10,5 Z M6,6"},
      // Compact number forms.
      {"M-1-2L.5.5", "M-1,-2 L0.5,0.5"},
      {"M1e2,1E-1 L+3,-.5e1", "M100,0.1 L3,-5"},
      {"M0,0,L1,1", "M0,0 L1,1"},
      {"M1e-400 0", "M0,0"},
      {"M0.1 0.2", "M0.1,0.2"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_print(c.in), c.out) << c.in;
}

TEST(SvgPath, Errors) {
  struct Case {
    const char* in;
    const char* message;
    std::size_t offset;
    const char* partial;  // what was read before the error
  };
  const Case cases[] = {
      {"L10,10", "Uninitialized path (missing moveto command)", 0, ""},
      {"10,10", "Uninitialized path (missing moveto command)", 0, ""},
      {"M0 0 L1", "Unexpected EOF", 7, "M0,0"},
      {"M0 0 L", "Unexpected EOF", 6, "M0,0"},
      {"M0 0 L1 x", "Unable to parse a number", 8, "M0,0"},
      {"M0 0 L1 1 L2 2 X3 3", "Unknown command, \"X\"", 15, "M0,0 L1,1 L2,2"},
      {"M0 0 Z 1 1", "Unknown command, \"1\"", 7, "M0,0 Z"},
      {"M0 0 A1 1 0 2 0 1 1", "Unable to parse a number", 12, "M0,0"},
      {"M1e999 0", "Unable to parse a number", 1, ""},
      {"M0 0 L1,,1", "Unable to parse a number", 8, "M0,0"},
      {"M0 0 \xC3\xA9", "Unknown command, \"\xC3\xA9\"", 5, "M0,0"},
  };
  for (const Case& c : cases) {
    SvgPathParse r = BezPath::parse_svg(c.in);
    ASSERT_TRUE(r.error.has_value()) << c.in;
    EXPECT_EQ(r.error->message, c.message) << c.in;
    EXPECT_EQ(r.error->offset, c.offset) << c.in;
    EXPECT_EQ(r.path.to_svg(), c.partial) << c.in;
  }
}

TEST(SvgPath, ArcsBecomeCubicsOnTheEllipse) {
  struct Case {
    const char* in;
    Point from, to, radii;
    double rot_deg;
    bool large, sweep;
    std::optional<Point> center;  // known centre, for the simple cases
  };
  const Case cases[] = {
      // Compact flags: "00" is large-arc 0, sweep 0.
      {"M0 0 a1 1 0 00 1 1", {0, 0}, {1, 1}, {1, 1}, 0, false, false, Point{1, 0}},
      {"M0 0 A1 1 0 0 1 1 1", {0, 0}, {1, 1}, {1, 1}, 0, false, true, Point{0, 1}},
      {"M0 0 A1 1 0 1 0 1 1", {0, 0}, {1, 1}, {1, 1}, 0, true, false, Point{0, 1}},
      // Radii too small: scaled up to span the chord exactly (centre mid-way).
      {"M0 0 A1 1 0 0 1 10 0", {0, 0}, {10, 0}, {1, 1}, 0, false, true, Point{5, 0}},
      {"M0 0 A20 10 30 0 1 15 5", {0, 0}, {15, 5}, {20, 10}, 30, false, true, std::nullopt},
      {"M10 10 A100 50 -45 1 1 110 10", {10, 10}, {110, 10}, {100, 50}, -45, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SvgPathParse r = BezPath::parse_svg(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    ASSERT_GE(r.path.size(), 2u);
    EXPECT_EQ(r.path.elements().back().end_point(), c.to) << c.in;
    for (std::size_t i = 1; i < r.path.size(); ++i) EXPECT_EQ(r.path[i].kind, PathEl::Kind::CurveTo) << c.in;
    auto arc = Arc::from_svg(c.from, c.to, c.radii, c.rot_deg * std::numbers::pi / 180, c.large, c.sweep);
    ASSERT_TRUE(arc.has_value());
    if (c.center) {
      EXPECT_NEAR(arc->center.x, c.center->x, 1e-9) << c.in;
      EXPECT_NEAR(arc->center.y, c.center->y, 1e-9) << c.in;
    }
    EXPECT_EQ(std::abs(arc->sweep_angle) > std::numbers::pi, c.large) << c.in;
    // Every point of the cubics lies on that ellipse, within 0.1.
    Affine to_unit = *(Affine::translate(arc->center) * Affine::rotate(arc->x_rotation) *
                       Affine::scale(arc->radii.x, arc->radii.y)).inverse();
    double min_r = std::min(arc->radii.x, arc->radii.y);
    for (const PathSeg& s : r.path.segments())
      for (int i = 0; i <= 16; ++i)
        EXPECT_NEAR((to_unit * s.eval(i / 16.0)).hypot(), 1.0, 0.1 / min_r) << c.in;
  }
}

TEST(SvgPath, DegenerateArcs) {
  // Zero radius draws a line; equal end points draw nothing.
  EXPECT_EQ(parse_print("M0 0 A0 5 0 0 1 10 0"), "M0,0 L10,0");
  EXPECT_EQ(parse_print("M3 4 A5 5 0 0 1 3 4"), "M3,4");
}

TEST(SvgPath, LargeCircleArcMeetsTolerance) {
  // A big radius needs more than four cubics to stay within 0.1.
  SvgPathParse r = BezPath::parse_svg("M-10000 0 A10000 10000 0 1 1 10000 0 A10000 10000 0 1 1 -10000 0");
  ASSERT_TRUE(r.ok());
  double worst = 0;
  for (const PathSeg& s : r.path.segments())
    for (int i = 0; i <= 32; ++i) worst = std::max(worst, std::abs(s.eval(i / 32.0).hypot() - 10000));
  EXPECT_LT(worst, 0.1);
}

TEST(SvgPath, PrintsShortestRoundTrip) {
  BezPath p;
  p.move_to({0.1 + 0.2, 1e-7}).line_to({-0.0, 1e21}).quad_to({1, 2}, {3, 4}).curve_to({1, 2}, {3, 4}, {5, 6}).close_path();
  std::string s = p.to_svg();
  EXPECT_EQ(s, "M0.30000000000000004,0.0000001 L-0,1000000000000000000000 Q1,2 3,4 C1,2 3,4 5,6 Z");
  SvgPathParse back = BezPath::parse_svg(s);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.path, p);
}

// Random texts never crash the reader; errors point inside the text, and
// whatever was read prints and reads back to the same path.
TEST(SvgPath, RandomTextsRoundTrip) {
  const std::string alphabet = "MmLlHhVvCcSsQqTtAaZz0123456789.,-+eE \n#";
  std::uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string text = i % 2 ? "M1 2" : "";
    int len = static_cast<int>(next() % 40);
    for (int k = 0; k < len; ++k) text.push_back(alphabet[next() % alphabet.size()]);
    SvgPathParse r = BezPath::parse_svg(text);
    if (r.error) {
      EXPECT_LE(r.error->offset, text.size()) << text;
    }
    if (!r.path.is_finite()) continue;
    SvgPathParse back = BezPath::parse_svg(r.path.to_svg());
    ASSERT_TRUE(back.ok()) << text << " -> " << r.path.to_svg();
    EXPECT_EQ(back.path, r.path) << text;
  }
}

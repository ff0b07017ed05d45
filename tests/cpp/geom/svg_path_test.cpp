#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <cstring>
#include <string>
#include <string_view>

#include "geom/arc.h"
#include "geom/path.h"
#include "svg_path_cases.h"

using namespace zav::geom;

namespace {

std::string parse_print(const char* text) {
  SvgPathParse r = BezPath::parse_svg(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.error ? r.error->message : "");
  return r.path.to_svg();
}

}  // namespace

TEST(SvgPath, CommandsAbsoluteAndRelative) {
  for (const PathCase& c : kPathCases) EXPECT_EQ(parse_print(c.in), c.out) << c.in;
}

// A text handed over as part of a longer buffer is read to its own end and no further, even
// where the buffer goes on with what would read as more numbers or commands.
TEST(SvgPath, ReadsOnlyTheTextItIsGiven) {
  for (const char* more : {"5", ".5", "-5", "+5", "e5", " 5", ",5", "L9 9", "Z"}) {
    for (const PathCase& c : kPathCases) {
      const std::string buffer = std::string(c.in) + more;
      SvgPathParse r = BezPath::parse_svg(std::string_view(buffer).substr(0, std::strlen(c.in)));
      EXPECT_TRUE(r.ok()) << c.in << " | " << more;
      EXPECT_EQ(r.path.to_svg(), c.out) << c.in << " | " << more;
    }
  }
}

TEST(SvgPath, Errors) {
  // Also each text as the start of a longer buffer that goes on with white space or a
  // number: the error is the same, at the same place.
  for (const char* more : {"", " ", "\t\n ", ",", " 5"}) {
    for (const PathErrorCase& c : kPathErrorCases) {
      const std::string buffer = std::string(c.in) + more;
      SvgPathParse r = BezPath::parse_svg(std::string_view(buffer).substr(0, std::strlen(c.in)));
      ASSERT_TRUE(r.error.has_value()) << c.in << " | " << more;
      EXPECT_EQ(r.error->message, c.message) << c.in << " | " << more;
      EXPECT_EQ(r.error->offset, c.offset) << c.in << " | " << more;
      EXPECT_EQ(r.path.to_svg(), c.partial) << c.in << " | " << more;
    }
  }
  // Numbers written out in many digits: past the largest double they are refused as one with
  // a large exponent is; leading zeros do not count, and one too small reads as zero.
  const std::string zeros(200, '0');
  const struct {
    std::string number;
    const char* out;  // nullptr: refused
  } numbers[] = {
      {"1" + zeros + zeros, nullptr},
      {"1" + zeros + "e150", nullptr},
      {"-1" + zeros + "e150", nullptr},
      {zeros + zeros + "1", "M0,0 L1,0"},
      {"1" + zeros + "e-600", "M0,0 L0,0"},
      {zeros + zeros + "1e-330", "M0,0 L0,0"},
      // 1401 digits and an exponent of four: still far too small.
      {"1" + std::string(1400, '0') + "e-1800", "M0,0 L0,0"},
  };
  for (const auto& c : numbers) {
    SvgPathParse r = BezPath::parse_svg("M0 0 L" + c.number + " 0");
    if (!c.out) {
      ASSERT_TRUE(r.error.has_value()) << c.number;
      EXPECT_EQ(r.error->message, "Unable to parse a number");
      EXPECT_EQ(r.error->offset, 6u) << c.number;
      continue;
    }
    EXPECT_FALSE(r.error.has_value()) << c.number;
    EXPECT_EQ(r.path.to_svg(), c.out) << c.number;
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
      // A short arc turning the negative way, its ends on the same side of the centre.
      {"M0 0 A10 10 0 0 0 5 0", {0, 0}, {5, 0}, {10, 10}, 0, false, false, std::nullopt},
      {"M0 0 A1 1 0 1 0 1 1", {0, 0}, {1, 1}, {1, 1}, 0, true, false, Point{0, 1}},
      // Radii too small: scaled up to span the chord exactly (centre mid-way).
      {"M0 0 A1 1 0 0 1 10 0", {0, 0}, {10, 0}, {1, 1}, 0, false, true, Point{5, 0}},
      {"M0 0 A20 10 30 0 1 15 5", {0, 0}, {15, 5}, {20, 10}, 30, false, true, std::nullopt},
      {"M10 10 A100 50 -45 1 1 110 10",
       {10, 10},
       {110, 10},
       {100, 50},
       -45,
       true,
       true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SvgPathParse r = BezPath::parse_svg(c.in);
    ASSERT_TRUE(r.ok()) << c.in;
    ASSERT_GE(r.path.size(), 2u);
    EXPECT_EQ(r.path.elements().back().end_point(), c.to) << c.in;
    for (std::size_t i = 1; i < r.path.size(); ++i)
      EXPECT_EQ(r.path[i].kind, PathEl::Kind::CurveTo) << c.in;
    auto arc =
        Arc::from_svg(c.from, c.to, c.radii, c.rot_deg * std::numbers::pi / 180, c.large, c.sweep);
    ASSERT_TRUE(arc.has_value());
    if (c.center) {
      EXPECT_NEAR(arc->center.x, c.center->x, 1e-9) << c.in;
      EXPECT_NEAR(arc->center.y, c.center->y, 1e-9) << c.in;
    }
    EXPECT_EQ(std::abs(arc->sweep_angle) > std::numbers::pi, c.large) << c.in;
    EXPECT_EQ(arc->sweep_angle > 0, c.sweep) << c.in;
    // The arc runs from one end to the other.
    for (auto [angle, want] : {std::pair{arc->start_angle, c.from},
                               std::pair{arc->start_angle + arc->sweep_angle, c.to}}) {
      EXPECT_NEAR(arc->point_at(angle).x, want.x, 1e-9) << c.in;
      EXPECT_NEAR(arc->point_at(angle).y, want.y, 1e-9) << c.in;
    }
    // Every point of the cubics lies on that ellipse, within 0.1.
    Affine to_unit = *(Affine::translate(arc->center) * Affine::rotate(arc->x_rotation) *
                       Affine::scale(arc->radii.x, arc->radii.y))
                          .inverse();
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
  SvgPathParse r =
      BezPath::parse_svg("M-10000 0 A10000 10000 0 1 1 10000 0 A10000 10000 0 1 1 -10000 0");
  ASSERT_TRUE(r.ok());
  double worst = 0;
  for (const PathSeg& s : r.path.segments())
    for (int i = 0; i <= 32; ++i)
      worst = std::max(worst, std::abs(s.eval(i / 32.0).hypot() - 10000));
  EXPECT_LT(worst, 0.1);
  // So does a half turn of every radius from a hundred to ten million.
  for (int k = 0; k <= 150; ++k) {
    const double radius = std::round(100 * std::pow(10, k / 30.0));
    const std::string d = "M0 0 A" + std::to_string(std::int64_t(radius)) + " " +
                          std::to_string(std::int64_t(radius)) + " 0 0 1 " +
                          std::to_string(std::int64_t(2 * radius)) + " 0";
    const SvgPathParse half = BezPath::parse_svg(d);
    ASSERT_TRUE(half.ok()) << d;
    double off = 0;
    for (const PathSeg& s : half.path.segments())
      for (int i = 0; i <= 64; ++i)
        off = std::max(off, std::abs((s.eval(i / 64.0) - Point{radius, 0}).hypot() - radius));
    EXPECT_LE(off, 0.1) << d;
  }
  // No more cubics than the tolerance asks for: a quarter turn each up to a radius of about
  // 370, then steps shrinking with the sixth root of the radius.
  const struct {
    const char* d;
    std::size_t cubics;
  } counts[] = {
      {"M0 0 A1 1 0 0 1 2 0", 2},
      {"M0 0 A100 100 0 0 1 200 0", 2},
      {"M0 0 A100 100 0 0 1 100 100", 1},
      {"M0 0 A1000 1000 0 0 1 2000 0", 3},
      {"M0 0 A10000 10000 0 0 1 20000 0", 4},
      {"M0 0 A10000 10000 0 1 1 0 1", 7},
  };
  for (const auto& c : counts) {
    SvgPathParse p = BezPath::parse_svg(c.d);
    ASSERT_TRUE(p.ok()) << c.d;
    EXPECT_EQ(p.path.size(), c.cubics + 1) << c.d;
  }
}

TEST(SvgPath, PrintsShortestRoundTrip) {
  BezPath p;
  p.move_to({0.1 + 0.2, 1e-7})
      .line_to({-0.0, 1e21})
      .quad_to({1, 2}, {3, 4})
      .curve_to({1, 2}, {3, 4}, {5, 6})
      .close_path();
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

TEST(SvgPath, ArcPiecesAfterTheFirstAreContinuations) {
  // Two half circles of two cubics each, around a line.
  SvgPathParse r =
      BezPath::parse_svg("M0 0 A10 10 0 1 1 20 0 L30 0 A5 5 0 0 1 40 0 A0 5 0 0 1 50 0");
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.path.size(), 7u);
  EXPECT_EQ(r.continuations, (std::vector<std::size_t>{2, 5}));
  EXPECT_EQ(r.path[6].kind, PathEl::Kind::LineTo);  // a zero radius is a line, never continued
}

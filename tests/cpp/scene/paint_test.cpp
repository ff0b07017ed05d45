#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scene/pixels.h"
#include "scene_test_util.h"

using namespace scene_test;

namespace {
constexpr double kPi = 3.14159265358979323846;
const Color kRed{1, 0, 0, 1};
const Color kBlue{0, 0, 1, 1};

// A gradient position t brought into 0..1 by the extend mode.
double extended(double t, Extend e) {
  if (e == Extend::Repeat) return t - std::floor(t);
  if (e == Extend::Reflect) {
    t -= 2 * std::floor(t / 2);
    return t > 1 ? 2 - t : t;
  }
  return std::clamp(t, 0.0, 1.0);
}
}  // namespace

TEST(Fill, SolidRectIsAntialiasedAtFractionalEdges) {
  Scene s(20, 20);
  s.set_paint(Color{0, 1, 0, 0.5f});
  s.fill_rect({2.5, 4, 10, 8});
  Image img = render(s);
  EXPECT_TRUE(near(img.at(5, 5), premul(0, 1, 0, 0.5), 1));
  EXPECT_TRUE(near(img.at(2, 5), premul(0, 1, 0, 0.25), 2));  // half covered
  EXPECT_TRUE(near(img.at(1, 5), {0, 0, 0, 0}, 0));
  EXPECT_TRUE(near(img.at(5, 8), {0, 0, 0, 0}, 0));
}

TEST(Fill, ARectangleWithOneEdgeOffThePixelGridBlendsOnlyThatEdge) {
  // Each edge in turn half a pixel off the grid, the others on pixel edges, drawn as is and
  // mirrored: the pixels along that edge are half covered, those inside full, those beyond the
  // whole edges empty.
  struct Case {
    Rect rect;
    int edge_x, edge_y;  // a pixel along the edge off the grid
  };
  const Case cases[] = {
      {{2.5, 2, 10, 8}, 2, 5},
      {{2, 2.5, 10, 8}, 5, 2},
      {{2, 2, 9.5, 8}, 9, 5},
      {{2, 2, 10, 7.5}, 5, 7},
  };
  for (const Case& c : cases) {
    for (bool mirrored : {false, true}) {
      Scene s(20, 12);
      if (mirrored) s.set_transform(Affine{-1, 0, 0, 1, 20, 0});
      s.set_paint(kRed);
      s.fill_rect(c.rect);
      const Image img = render(s);
      auto at = [&](int x, int y) { return img.at(mirrored ? 19 - x : x, y)[3]; };
      SCOPED_TRACE(testing::Message() << c.rect.x0 << "," << c.rect.y0 << " " << c.rect.x1 << ","
                                      << c.rect.y1 << (mirrored ? " mirrored" : ""));
      EXPECT_NEAR(at(c.edge_x, c.edge_y), 128, 2);
      EXPECT_EQ(at(6, 4), 255);
      for (auto [x, y] : {std::pair{1, 5}, {10, 5}, {5, 1}, {5, 8}})
        EXPECT_EQ(at(x, y), 0) << x << "," << y;
    }
  }
}

TEST(Fill, WithoutAntialiasingPixelsAreCoveredByTheirCentres) {
  // A rectangle from 2.4 to 9.6 and a diagonal stroke: every pixel is all or nothing;
  // turned back on, edges blend again.
  Scene s(20, 20);
  s.set_paint(Color{0, 0, 1, 1});
  s.set_antialias(false);
  s.fill_rect({2.4, 2.4, 9.6, 9.6});
  geom::BezPath diagonal;
  diagonal.move_to({11, 1}).line_to({19, 9});
  s.stroke_path(diagonal, StrokeStyle{1.5});
  s.set_antialias(true);
  s.fill_rect({2.5, 12, 8, 16});
  Image img = render(s);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 20; ++x) {
      const int a = img.at(x, y)[3];
      EXPECT_TRUE(a == 0 || a == 255) << x << ", " << y << ": " << a;
    }
  EXPECT_EQ(img.at(2, 5)[3], 255);  // centre 2.5 inside
  EXPECT_EQ(img.at(9, 5)[3], 255);  // centre 9.5 inside
  EXPECT_EQ(img.at(10, 5)[3], 0);
  EXPECT_TRUE(near(img.at(2, 13), premul(0, 0, 1, 0.5), 2));  // half covered, blended
}

TEST(Fill, QuadraticCurvesMatchTheirCubicForm) {
  // A quadratic is the cubic whose controls lie two thirds of the way to its control point.
  geom::BezPath quad, cubic;
  quad.move_to({2, 2}).quad_to({14, 38}, {38, 2}).close_path();
  cubic.move_to({2, 2}).curve_to({2 + 8.0, 2 + 24.0}, {38 - 16.0, 2 + 24.0}, {38, 2}).close_path();
  auto draw = [](const geom::BezPath& b) {
    Path p;
    p.append(b);
    Scene s(40, 40);
    s.set_paint(kRed);
    s.fill_path(p);
    return render(s);
  };
  const Image a = draw(quad), b = draw(cubic);
  EXPECT_EQ(a.rgba, b.rgba);
  EXPECT_EQ(a.at(20, 15)[3], 255);  // inside: the curve bulges down to about y = 20
}

TEST(Fill, FillRulesAndTransform) {
  // Two nested squares wound the same way: non-zero fills the middle, even-odd leaves a hole.
  Path p;
  p.append(geom::rect_path({0, 0, 10, 10}));
  p.append(geom::rect_path({3, 3, 7, 7}));
  for (auto [rule, middle] : {std::pair{FillRule::NonZero, 255}, std::pair{FillRule::EvenOdd, 0}}) {
    Scene s(40, 40);
    s.set_transform(Affine::translate(5, 5) * Affine::scale(2));
    s.set_paint(kRed);
    s.set_fill_rule(rule);
    s.fill_path(p);
    Image img = render(s);
    EXPECT_EQ(img.at(15, 15)[3], middle);
    EXPECT_EQ(img.at(7, 7)[3], 255);  // ring, after the transform
    EXPECT_EQ(img.at(26, 26)[3], 0);  // outside the scaled square
  }
}

// A move with no line after it strokes nothing, whatever the caps; a line of no length
// strokes its caps alone: a round dot, a square (turned to the x axis), nothing for butt caps.
// Width 6 about (10, 10), with a 20-long segment further along that every case strokes.
TEST(Stroke, ALoneMoveStrokesNothingAndALineOfNoLengthItsCaps) {
  for (Cap cap : {Cap::Butt, Cap::Round, Cap::Square})
    for (bool zero_line : {false, true}) {
      Scene s(40, 20);
      s.set_paint(kRed);
      Path p;
      p.move_to({10, 10});
      if (zero_line) p.line_to({10, 10});
      p.move_to({18, 10}).line_to({38, 10});
      StrokeStyle st;
      st.width = 6;
      st.start_cap = st.end_cap = cap;
      s.stroke_path(p, st);
      const Image img = render(s);
      const bool dot = zero_line && cap != Cap::Butt;
      SCOPED_TRACE(std::string(zero_line ? "line of no length" : "lone move") + ", cap " +
                   std::to_string(int(cap)));
      EXPECT_EQ(img.at(9, 9)[3], dot ? 255 : 0);  // the centre
      // A square's corner pixel; a round dot only grazes it.
      const int corner = img.at(12, 12)[3];
      if (dot && cap == Cap::Round) {
        EXPECT_GT(corner, 0);
        EXPECT_LT(corner, 40);
      } else {
        EXPECT_EQ(corner, dot ? 255 : 0);
      }
      EXPECT_EQ(img.at(10, 5)[3], 0);
      EXPECT_EQ(img.at(25, 10)[3], 255);
    }
}

TEST(Stroke, CapsJoinsAndDashes) {
  // A horizontal segment 10..30 at y=10, width 6, probed just beyond its start.
  struct CapCase {
    Cap cap;
    int at_8;
    int corner_7;
  };
  for (CapCase c :
       {CapCase{Cap::Butt, 0, 0}, CapCase{Cap::Square, 255, 255}, CapCase{Cap::Round, 255, 0}}) {
    Scene s(40, 20);
    s.set_paint(kRed);
    Path p;
    p.move_to({10, 10});
    p.line_to({30, 10});
    StrokeStyle st;
    st.width = 6;
    st.start_cap = st.end_cap = c.cap;
    s.stroke_path(p, st);
    Image img = render(s);
    SCOPED_TRACE(int(c.cap));
    EXPECT_NEAR(img.at(8, 9)[3], c.at_8, 2);
    EXPECT_NEAR(img.at(7, 7)[3], c.corner_7, 40);  // the cap's outer corner
    EXPECT_EQ(img.at(20, 10)[3], 255);
  }
  // A right-angle corner at (20, 20): the miter reaches the outer corner pixel, bevel does not.
  struct JoinCase {
    Join join;
    int tip;
  };
  for (JoinCase c :
       {JoinCase{Join::Miter, 255}, JoinCase{Join::Bevel, 0}, JoinCase{Join::Round, 0}}) {
    Scene s(40, 40);
    s.set_paint(kRed);
    Path p;
    p.move_to({5, 20});
    p.line_to({20, 20});
    p.line_to({20, 35});
    StrokeStyle st;
    st.width = 8;
    st.join = c.join;
    s.stroke_path(p, st);
    Image img = render(s);
    SCOPED_TRACE(int(c.join));
    EXPECT_NEAR(img.at(23, 16)[3], c.tip, 2);
    EXPECT_EQ(img.at(18, 21)[3], 255);
  }
  // Dashes 4 on, 4 off from x = 0, then shifted by an offset of 4.
  for (double offset : {0.0, 4.0}) {
    Scene s(32, 8);
    s.set_paint(kRed);
    StrokeStyle st;
    st.width = 4;
    st.dashes = {4, 4};
    st.dash_offset = offset;
    Path p;
    p.move_to({0, 4});
    p.line_to({32, 4});
    s.stroke_path(p, st);
    Image img = render(s);
    bool first_on = offset == 0.0;
    EXPECT_EQ(img.at(2, 4)[3], first_on ? 255 : 0) << offset;
    EXPECT_EQ(img.at(6, 4)[3], first_on ? 0 : 255) << offset;
    EXPECT_EQ(img.at(10, 4)[3], first_on ? 255 : 0) << offset;
  }
  // Zero-length subpaths: square caps draw an axis-aligned square, butt caps nothing.
  for (auto [cap, alpha] :
       {std::pair{Cap::Square, 255}, std::pair{Cap::Butt, 0}, std::pair{Cap::Round, 255}}) {
    Scene z(40, 20);
    z.set_paint(kRed);
    Path p;
    p.move_to({10, 10});
    p.line_to({10, 10});
    p.move_to({30, 10});
    p.close_path();
    StrokeStyle st;
    st.width = 8;
    st.start_cap = st.end_cap = cap;
    z.stroke_path(p, st);
    Image img = render(z);
    EXPECT_EQ(img.at(10, 10)[3], alpha) << int(cap);
    EXPECT_EQ(img.at(30, 10)[3], alpha) << int(cap);
    EXPECT_EQ(img.at(6, 6)[3], cap == Cap::Square ? 255 : 0) << int(cap);  // the square's corner
  }
  // Overlapping squares draw as their union, whatever fill rule the clip around them took.
  for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
    Scene z(20, 20);
    z.set_fill_rule(rule);
    z.push_clip_layer(geom::circle_path({10, 10}, 9.5));
    z.set_paint(kRed);
    Path p;
    p.move_to({8, 10});
    p.close_path();
    p.move_to({10, 10});
    p.close_path();
    StrokeStyle st;
    st.width = 6;
    st.start_cap = st.end_cap = Cap::Square;
    z.stroke_path(p, st);
    z.pop_layer();
    Image img = render(z);
    for (int x = 3; x < 16; ++x)
      EXPECT_EQ(img.at(x, 10)[3], x >= 5 && x < 13 ? 255 : 0) << int(rule) << " x " << x;
  }
  // Stroke of a rectangle follows its outline.
  Scene s(20, 20);
  s.set_paint(kRed);
  StrokeStyle st;
  st.width = 2;
  s.stroke_rect({4, 4, 16, 16}, st);
  Image img = render(s);
  EXPECT_EQ(img.at(4, 10)[3], 255);
  EXPECT_EQ(img.at(10, 10)[3], 0);
}

TEST(Gradient, LinearWithExtendModes) {
  // Red at x=10, blue at x=30, over 0..40; probe inside and beyond the line.
  struct Case {
    Extend extend;
    double x;
    double blue;
  };
  for (Case c : {Case{Extend::Pad, 20, 0.5}, Case{Extend::Pad, 35, 1}, Case{Extend::Pad, 5, 0},
                 Case{Extend::Repeat, 35, 0.25}, Case{Extend::Reflect, 35, 0.75}}) {
    Scene s(40, 4);
    Gradient g{LinearGradient{{10, 0}, {30, 0}}, {{0, kRed}, {1, kBlue}}, c.extend};
    s.set_paint(g);
    s.fill_rect({0, 0, 40, 4});
    Image img = render(s);
    auto px = img.at(int(c.x), 2);  // pixel centre x + 0.5
    double t = c.blue + (c.extend == Extend::Reflect ? -0.025 : 0.025);
    SCOPED_TRACE(testing::Message() << "extend " << int(c.extend) << " x " << c.x);
    if (c.x < 10 || (c.extend == Extend::Pad && c.x > 30)) t = c.blue;
    EXPECT_TRUE(near(px, premul(1 - t, 0, t), 4));
  }
}

TEST(Gradient, LinearColoursEveryPixelOfTheShapeFromItsCentre) {
  // Each pixel the shape covers takes the gradient at its centre's position along the line
  // in paint space, extended; colour and alpha are interpolated straight, each rounded to
  // 8 bits, and the colour premultiplied as (c·a + 255) >> 8. Shapes: a rectangle, an
  // L-shaped path (a kept mask), and a path too large for the kept gradient image, each
  // under a drawing transform and a paint transform; opaque stops and translucent ones.
  // The L's again with coverage counted on the sample grid (their edges on whole pixels).
  struct Case {
    const char* name;
    Extend extend;
    Point start, end;
    Affine drawing, paint;
  };
  const Affine id{};
  const Case cases[] = {
      {"along x", Extend::Pad, {6, 0}, {30, 0}, id, id},
      {"along y", Extend::Pad, {0, 30}, {0, 4}, id, id},
      {"diagonal repeated", Extend::Repeat, {10, 10}, {18, 14}, id, id},
      {"diagonal reflected", Extend::Reflect, {10, 10}, {18, 14}, id, id},
      {"drawing scaled", Extend::Repeat, {2, 0}, {9, 3.5}, Affine::scale(2), id},
      {"paint rotated",
       Extend::Reflect,
       {0, 0},
       {0, 7},
       Affine::translate(2, 1),
       Affine::rotate_about(0.5, {10, 8})},
      // Two units upwards at twice the size: a device row down is half a unit back along
      // the line, so each row is a step of its own.
      {"short, upwards, drawing doubled", Extend::Pad, {0, 10}, {0, 8}, Affine::scale(2), id},
  };
  const std::vector<ColorStop> stop_sets[] = {
      {{0, {1, 0, 0, 0.8f}}, {0.6f, {0, 1, 0, 1}}, {1, {0, 0, 1, 0.3f}}},
      {{0, kRed}, {0.6f, {0, 1, 0, 1}}, {1, kBlue}},
  };
  auto reference = [](const std::vector<ColorStop>& stops, double t) {
    const ColorStop* a = &stops.front();
    const ColorStop* b = a;
    for (size_t k = 1; k < stops.size() && t > a->offset; ++k) {
      a = &stops[k - 1];
      b = &stops[k];
      if (t <= b->offset) break;
      a = b;
    }
    const float u = b->offset > a->offset ? float((t - a->offset) / (b->offset - a->offset)) : 0;
    auto lerp = [u](float p, float q) { return unsigned((p + (q - p) * u) * 255.0f + 0.5f); };
    const unsigned a8 = lerp(a->color.a, b->color.a);
    auto ch = [&](float p, float q) { return int((lerp(p, q) * a8 + 255) >> 8); };
    return std::array<int, 4>{ch(a->color.r, b->color.r), ch(a->color.g, b->color.g),
                              ch(a->color.b, b->color.b), int(a8)};
  };
  struct Shape {
    const char* name;
    int w, h;
    bool rect;
    bool sampled = false;
  };
  for (const Shape& shape :
       {Shape{"rectangle", 40, 36, true}, Shape{"L", 40, 36, false},
        Shape{"large L", 300, 280, false}, Shape{"L, sampled", 40, 36, false, true},
        Shape{"large L, sampled", 300, 280, false, true}})
    for (const auto& stops : stop_sets)
      for (const Case& c : cases) {
        const double big = shape.w > 100 ? 7 : 1;
        Scene s(uint32_t(shape.w), uint32_t(shape.h));
        s.set_transform(Affine::scale(big) * c.drawing);
        s.set_paint(Gradient{LinearGradient{c.start, c.end}, stops, c.extend});
        s.set_paint_transform(c.paint);
        s.set_sampled_coverage(shape.sampled);
        // Inside: x in [3, 19) for y in [2, 9), x in [3, 11) for y in [9, 17).
        auto inside = [&](double x, double y) {
          return x >= 3 && y >= 2 && y < 17 && x < (y < 9 || shape.rect ? 19 : 11);
        };
        if (shape.rect) {
          s.fill_rect({3, 2, 19, 17});
        } else {
          Path l;
          l.move_to({3, 2}).line_to({19, 2}).line_to({19, 9}).line_to({11, 9});
          l.line_to({11, 17}).line_to({3, 17}).close_path();
          s.fill_path(l);
        }
        const Image img = render(s);
        const Affine to_user = *(Affine::scale(big) * c.drawing).inverse();
        const Affine to_paint = *c.paint.inverse();
        const double dx = c.end.x - c.start.x, dy = c.end.y - c.start.y;
        int worst = 0, covered = 0;
        for (int y = 0; y < shape.h; ++y)
          for (int x = 0; x < shape.w; ++x) {
            const Point user = to_user.apply({x + 0.5, y + 0.5});
            std::array<int, 4> want{0, 0, 0, 0};
            if (inside(user.x, user.y)) {
              ++covered;
              const Point p = to_paint.apply(user);
              double t = ((p.x - c.start.x) * dx + (p.y - c.start.y) * dy) / (dx * dx + dy * dy);
              want = reference(stops, extended(t, c.extend));
            }
            const auto got = img.at(x, y);
            for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(got[k] - want[k]));
          }
        const bool opaque = &stops == &stop_sets[1];
        EXPECT_LE(worst, 1) << shape.name << ", " << c.name << (opaque ? ", opaque" : "");
        EXPECT_GT(covered, 150) << shape.name << ", " << c.name;
      }
}

TEST(Gradient, FadingStretchKeepsItsColourAtLowAlpha) {
  // Green fading to transparent, across and down: every pixel's colour is its alpha times
  // the stop colour, rounded, so unpremultiplying gives the stop colour back even at alpha
  // 1..10 (truncating would turn 128 into 109 at alpha 7, 0 at 1).
  for (const bool down : {false, true}) {
    Scene s(down ? 2 : 255, down ? 255 : 2);
    const Color g{0, 128 / 255.0f, 0, 1}, clear{0, 128 / 255.0f, 0, 0};
    const Point end = down ? Point{0, 255} : Point{255, 0};
    s.set_paint(Gradient{LinearGradient{{0, 0}, end}, {{0, g}, {1, clear}}, Extend::Pad});
    s.fill_rect({0, 0, double(s.width()), double(s.height())});
    Image img = render(s);
    int faint = 0;
    for (int i = 0; i < 255; ++i) {
      auto px = down ? img.at(1, i) : img.at(i, 1);
      SCOPED_TRACE(testing::Message() << "down " << down << " at " << i << " alpha " << px[3]);
      EXPECT_EQ(px[1], (128 * px[3] + 127) / 255);
      EXPECT_EQ(px[3], 255 - i);  // alpha at the pixel centre, rounded
      faint += px[3] > 0 && px[3] <= 10;
    }
    EXPECT_GE(faint, 10);
  }
}

TEST(Gradient, StopsTakeTheirOrderFromTheirOffsetsKeepingTheGivenOrderOfTies) {
  // Translucent linear gradients are evaluated per pixel, through a rounded rectangle
  // (a kept mask) and over a whole rectangle. Stops given out of order, with offsets
  // outside 0..1, and with ties (a hard edge: the tie given first is met first) must
  // draw exactly as the same stops given in order; so must a gradient of many stops.
  const Color red{1, 0, 0, 0.8f}, blue{0, 0, 1, 0.6f}, green{0, 1, 0, 0.9f};
  struct Case {
    const char* name;
    std::vector<ColorStop> ordered, given;
  };
  std::vector<ColorStop> many, many_given;
  for (int i = 0; i < 24; ++i)
    many.push_back(
        {i / 23.0f,
         {float(i % 3) / 2, float(i % 5) / 4, float(i % 7) / 6, 0.4f + float(i % 4) / 8}});
  for (int i = 0; i < 24; ++i) many_given.push_back(many[size_t((i * 7) % 24)]);
  const Case cases[] = {
      {"shuffled", {{0, red}, {0.3f, green}, {1, blue}}, {{1, blue}, {0, red}, {0.3f, green}}},
      {"hard edge",
       {{0, red}, {0.5f, red}, {0.5f, blue}, {1, blue}},
       {{0.5f, red}, {1, blue}, {0, red}, {0.5f, blue}}},
      {"beyond 0..1",
       {{0, green}, {0.4f, red}, {1, blue}},
       {{1.5f, blue}, {-0.5f, green}, {0.4f, red}}},
      {"many stops", many, many_given},
  };
  for (const Case& c : cases) {
    Image images[2] = {Image(40, 20), Image(40, 20)};
    for (int k = 0; k < 2; ++k) {
      Scene s(40, 20);
      s.set_paint(
          Gradient{LinearGradient{{2, 0}, {38, 0}}, k == 0 ? c.ordered : c.given, Extend::Pad});
      s.fill_rect({0, 0, 40, 8});
      s.fill_path(geom::rounded_rect_path({1, 9, 39, 19}, 4));
      images[k] = render(s);
    }
    EXPECT_EQ(images[0].rgba, images[1].rgba) << c.name;
    if (std::string(c.name) == "hard edge") {  // red up to the middle, blue after it
      EXPECT_TRUE(near(images[1].at(12, 4), premul(1, 0, 0, 0.8), 1));
      EXPECT_TRUE(near(images[1].at(28, 4), premul(0, 0, 1, 0.6), 1));
    }
  }
}

// A gradient of no stops paints nothing; one of a single stop paints its colour all over.
// So for every kind of gradient and every extend mode.
TEST(Gradient, NoStopsPaintNothingAndOneStopPaintsItsColourAllOver) {
  const Color green{0, 1, 0, 0.5f};
  const std::vector<ColorStop> none, one = {{0.3f, green}};
  for (const std::vector<ColorStop>* stops : {&none, &one})
    for (Extend e : {Extend::Pad, Extend::Repeat, Extend::Reflect}) {
      const Gradient kinds[] = {Gradient{LinearGradient{{2, 0}, {18, 0}}, *stops, e},
                                Gradient{RadialGradient{{10, 10}, 0, {10, 10}, 8}, *stops, e},
                                Gradient{SweepGradient{{10, 10}, 0, 6}, *stops, e}};
      for (const Gradient& g : kinds) {
        Scene s(20, 20);
        s.set_paint(kRed);
        s.fill_rect({0, 0, 20, 20});
        s.set_paint(g);
        s.fill_rect({0, 0, 20, 20});
        const Image img = render(s);
        // Half green over red, or the red alone.
        const std::array<int, 4> want =
            stops->empty() ? premul(1, 0, 0) : std::array<int, 4>{127, 128, 0, 255};
        int worst = 0;
        for (int y = 0; y < 20; ++y)
          for (int x = 0; x < 20; ++x)
            for (int k = 0; k < 4; ++k)
              worst = std::max(worst, std::abs(img.at(x, y)[k] - want[k]));
        EXPECT_LE(worst, 1) << "stops " << stops->size() << ", kind " << (&g - kinds) << ", extend "
                            << int(e);
      }
    }
}

TEST(Gradient, RadialWithFocalPointAndPaintTransform) {
  Scene s(60, 60);
  Gradient g{RadialGradient{{30, 30}, 0, {30, 30}, 20}, {{0, kRed}, {1, kBlue}}, Extend::Pad};
  s.set_paint(g);
  s.fill_rect({0, 0, 60, 60});
  Image img = render(s);
  EXPECT_TRUE(near(img.at(30, 30), premul(1, 0, 0), 12));     // 0.7 px from the centre
  EXPECT_TRUE(near(img.at(39, 30), premul(0.5, 0, 0.5), 8));  // ~10 px out
  EXPECT_TRUE(near(img.at(55, 30), premul(0, 0, 1), 1));      // padded beyond the end circle

  // A focal point off centre: the start circle at (20, 30) makes the left side turn blue sooner.
  Scene f(60, 60);
  f.set_paint(
      Gradient{RadialGradient{{20, 30}, 0, {30, 30}, 20}, {{0, kRed}, {1, kBlue}}, Extend::Pad});
  f.fill_rect({0, 0, 60, 60});
  Image fi = render(f);
  EXPECT_TRUE(near(fi.at(20, 30), premul(1, 0, 0), 10));
  EXPECT_GT(fi.at(15, 30)[2], fi.at(25, 30)[2]);

  // The paint transform maps paint space into drawing space: scaling x by 2 stretches the circle.
  Scene t(60, 60);
  t.set_paint(
      Gradient{RadialGradient{{15, 30}, 0, {15, 30}, 20}, {{0, kRed}, {1, kBlue}}, Extend::Pad});
  t.set_paint_transform(Affine::scale(2, 1));
  t.fill_rect({0, 0, 60, 60});
  Image ti = render(t);
  EXPECT_TRUE(near(ti.at(30, 30), premul(1, 0, 0), 8));
  EXPECT_TRUE(near(ti.at(49, 30), premul(0.5, 0, 0.5), 10));  // 20 px out in x is 10 in paint space
}

TEST(Gradient, SweepRunsClockwiseFromPlusX) {
  Color green{0, 1, 0, 1};
  struct Case {
    Extend extend;
    float start;
    float end;
    double angle_deg;
    Color want;
  };
  // Probes 15 px from the centre at the given angle (clockwise, y down).
  for (Case c : {Case{Extend::Pad, 0, float(2 * kPi), 1, kRed},
                 Case{Extend::Pad, 0, float(2 * kPi), 180, {0.5f, 0, 0.5f, 1}},
                 Case{Extend::Pad, 0, float(2 * kPi), 350, kBlue},
                 Case{Extend::Pad, 0, float(kPi), 270, kBlue},
                 Case{Extend::Repeat, 0, float(kPi), 270, {0.5f, 0, 0.5f, 1}},
                 Case{Extend::Reflect, 0, float(kPi), 270, {0.5f, 0, 0.5f, 1}},
                 Case{Extend::Reflect, 0, float(kPi), 200, {0.11f, 0, 0.89f, 1}}}) {
    Scene s(41, 41);
    s.set_paint(
        Gradient{SweepGradient{{20.5, 20.5}, c.start, c.end}, {{0, kRed}, {1, kBlue}}, c.extend});
    s.fill_rect({0, 0, 41, 41});
    Image img = render(s);
    double a = c.angle_deg * kPi / 180;
    int x = int(std::floor(20.5 + 15 * std::cos(a))), y = int(std::floor(20.5 + 15 * std::sin(a)));
    SCOPED_TRACE(testing::Message() << "extend " << int(c.extend) << " angle " << c.angle_deg);
    EXPECT_TRUE(near(img.at(x, y), premul(c.want.r, c.want.g, c.want.b), 12));
  }
  // A paint transform rotating by 90 degrees moves the start to straight down.
  Scene s(41, 41);
  s.set_paint(Gradient{SweepGradient{{0, 0}, 0, float(2 * kPi)},
                       {{0, green}, {0.5, green}, {0.5, kRed}, {1, kRed}},
                       Extend::Pad});
  s.set_paint_transform(Affine::translate(20.5, 20.5) * Affine::rotate(kPi / 2));
  s.fill_rect({0, 0, 41, 41});
  Image img = render(s);
  EXPECT_TRUE(near(img.at(10, 30), premul(0, 1, 0), 1));  // 135 degrees: first half
  EXPECT_TRUE(near(img.at(30, 10), premul(1, 0, 0), 1));  // 315 degrees: second half
  // Every channel runs between the stops on its own: a quarter, a half and three quarters of
  // the way round, each is mixed by that much.
  Scene m(41, 41);
  m.set_paint(Gradient{SweepGradient{{20.5, 20.5}, 0, float(2 * kPi)},
                       {{0, {1, 0, 0.2f, 1}}, {1, {0, 1, 1, 0.2f}}},
                       Extend::Pad});
  m.fill_rect({0, 0, 41, 41});
  Image mi = render(m);
  for (double t : {0.25, 0.5, 0.75}) {
    const double a = t * 2 * kPi;
    const int x = int(std::floor(20.5 + 15 * std::cos(a)));
    const int y = int(std::floor(20.5 + 15 * std::sin(a)));
    EXPECT_TRUE(near(mi.at(x, y), premul(1 - t, t, 0.2 + 0.8 * t, 1 - 0.8 * t), 3)) << t;
  }
}

TEST(Gradient, SweepColoursEveryPixelOfTheShapeFromItsAngle) {
  // Each pixel of the shape takes the colour at its centre's angle about the centre in
  // paint space (clockwise from +x), scaled to the start..end span and extended; the stops
  // are sampled 256 times over 0..1. Pixels outside the shape stay clear. The shape is
  // drawn under a drawing transform and the paint under a paint transform of their own.
  const Color red{1, 0, 0, 1}, blue{0, 0, 1, 0.4f};
  struct Case {
    const char* name;
    Extend extend;
    float start, end;
    Affine drawing, paint;
  };
  const Affine id{};
  const Case cases[] = {
      {"full turn", Extend::Pad, 0, float(2 * kPi), id, id},
      {"half turn padded", Extend::Pad, 0, float(kPi), id, id},
      {"half turn repeated", Extend::Repeat, 0, float(kPi), id, id},
      {"half turn reflected", Extend::Reflect, 0, float(kPi), id, id},
      {"from a quarter", Extend::Pad, float(kPi / 2), float(3 * kPi / 2), id, id},
      {"counter-clockwise span", Extend::Repeat, float(kPi), 0, id, id},
      {"drawing scaled", Extend::Reflect, 1, 3, Affine::scale(2), id},
      {"paint rotated", Extend::Pad, 0, float(kPi), Affine::translate(3, 1),
       Affine::rotate_about(0.7, {4, 3})},
  };
  for (const Case& c : cases) {
    Scene s(40, 36);
    s.set_transform(c.drawing);
    s.set_paint(
        Gradient{SweepGradient{{17.25, 15.75}, c.start, c.end}, {{0, red}, {1, blue}}, c.extend});
    s.set_paint_transform(c.paint);
    const Rect shape{3, 2, 19, 17};
    s.fill_rect(shape);
    const Image img = render(s);
    const Affine to_paint = *(c.drawing * c.paint).inverse();
    const Rect drawn = c.drawing.apply_rect(shape);
    int worst = 0, inside = 0;
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 40; ++x) {
        std::array<int, 4> want{0, 0, 0, 0};
        if (x >= drawn.x0 && x < drawn.x1 && y >= drawn.y0 && y < drawn.y1) {
          ++inside;
          const Point p = to_paint.apply({x + 0.5, y + 0.5});
          double ang = std::atan2(p.y - 15.75, p.x - 17.25);
          if (ang < 0) ang += 2 * kPi;
          double t = (ang - c.start) / (double(c.end) - c.start);
          const double u = std::lround(extended(t, c.extend) * 255) / 255.0;
          want = premul(1 - u, 0, u, 1 - 0.6 * u);
        }
        const auto got = img.at(x, y);
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(got[k] - want[k]));
      }
    EXPECT_LE(worst, 1) << c.name;
    EXPECT_GT(inside, 200) << c.name;
  }
}

TEST(ImageBrush, SourceSubRectangleOfWholeTexels) {
  ImageTable table;
  Image src(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      uint8_t* p = &src.rgba[(y * 4 + x) * 4];
      p[0] = uint8_t(x * 60);
      p[1] = uint8_t(y * 60);
      p[2] = 0;
      p[3] = 255;
    }
  table.images.emplace(7, src);
  Scene s(20, 20);
  s.set_paint(ImageBrush{7, ImageBrush::Source{1, 1, 3, 3}});
  s.set_paint_transform(Affine::scale(10));
  s.fill_rect({0, 0, 20, 20});
  Image img = render(s, table.resolver());
  // Block centres show texels (1,1), (2,1), (1,2), (2,2); the edges do not pull in texel 0 or 3.
  EXPECT_TRUE(near(img.at(2, 2), {60, 60, 0, 255}, 1));
  // Bilinear sampling: a pixel centre 0.05 texel off a texel centre takes 5% of its neighbour.
  EXPECT_TRUE(near(img.at(15, 5), {120, 60, 0, 255}, 4));
  EXPECT_TRUE(near(img.at(5, 15), {60, 120, 0, 255}, 4));
  EXPECT_TRUE(near(img.at(0, 0), {60, 60, 0, 255}, 1));
  EXPECT_TRUE(near(img.at(19, 19), {120, 120, 0, 255}, 1));

  // An unknown texture or an empty source draws nothing.
  Scene n(4, 4);
  n.set_paint(ImageBrush{99, std::nullopt});
  n.fill_rect({0, 0, 4, 4});
  n.set_paint(ImageBrush{7, ImageBrush::Source{2, 2, 2, 4}});
  n.fill_rect({0, 0, 4, 4});
  EXPECT_EQ(render(n, table.resolver()).at(1, 1)[3], 0);
}

// A renderer keeps an image's converted copy while the resolver gives the same revision and
// pixels: an image changed in place without a new revision still shows as first drawn; a new
// revision, or revision 0 (never kept), shows the change. Unused copies are let go: an image
// drawn again after a render without it shows its pixels of then.
TEST(ImageBrush, AConvertedImageIsKeptWhileItsRevisionHolds) {
  struct Case {
    const char* what;
    uint64_t first, second;  // revisions of the two renders
    bool skip_a_render;      // one render without the image between them
    bool shows_change;
    int moves = 0;  // the second render's pixels a texel lower (-1) or higher (1) in memory
    uint32_t second_width = 1;
  };
  const Case cases[] = {
      {"same revision", 1, 1, false, false},
      {"same revision, a higher number", 7, 7, false, false},
      {"new revision", 1, 2, false, true},
      {"an older revision", 2, 1, false, true},
      {"revision 0", 0, 0, false, true},
      {"unused for a render", 1, 1, true, true},
      {"same revision, pixels at a lower address", 1, 1, false, true, -1},
      {"same revision, pixels at a higher address", 1, 1, false, true, 1},
      {"same revision, wider", 1, 1, false, true, 0, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> store(12, 0);
    uint8_t* px = store.data() + 4;
    std::copy_n(std::array<uint8_t, 4>{0, 0, 255, 255}.data(), 4, px);  // one opaque blue texel
    uint64_t revision = c.first;
    uint32_t width = 1;
    const ImageResolver images = [&](uint64_t) {
      return std::optional<ImageView>(ImageView{px, width, 1, size_t(width) * 4, revision});
    };
    Scene s(4, 4);
    s.set_paint(ImageBrush{1, std::nullopt});
    s.set_paint_transform(Affine::scale(4));
    s.fill_rect({0, 0, 4, 4});
    Renderer r;
    Image img(4, 4);
    ASSERT_FALSE(r.render(s, img.target(), {}, images)) << c.what;
    EXPECT_TRUE(near(img.at(2, 2), {0, 0, 255, 255}, 0)) << c.what;
    if (c.skip_a_render) {
      ASSERT_FALSE(r.render(Scene(4, 4), img.target(), {}, images)) << c.what;
    }
    px += 4 * c.moves;  // (in place unless it moves)
    width = c.second_width;
    for (uint32_t i = 0; i < width; ++i)
      std::copy_n(std::array<uint8_t, 4>{255, 0, 0, 255}.data(), 4, px + 4 * i);
    revision = c.second;
    ASSERT_FALSE(r.render(s, img.target(), {}, images)) << c.what;
    const std::array<int, 4> want =
        c.shows_change ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 0, 255, 255};
    EXPECT_TRUE(near(img.at(2, 2), want, 0)) << c.what;
  }
}

// An image the resolver cannot give whole (none, no pixels, no extent, more than 32,767
// texels a side, rows shorter than their texels) paints nothing; the largest it takes paints.
TEST(ImageBrush, AnImageThatCannotBeTakenPaintsNothing) {
  struct Case {
    const char* what;
    bool given, pixels;
    uint32_t width, height;
    size_t stride;
    bool paints;
  };
  const Case cases[] = {
      {"a blue texel", true, true, 1, 1, 4, true},
      {"32,767 across", true, true, 32767, 1, 32767 * 4, true},
      {"32,767 down", true, true, 1, 32767, 4, true},
      {"not given", false, true, 1, 1, 4, false},
      {"no pixels", true, false, 1, 1, 4, false},
      {"no width", true, true, 0, 1, 4, false},
      {"no height", true, true, 1, 0, 4, false},
      {"32,768 across", true, true, 32768, 1, 32768 * 4, false},
      {"32,768 down", true, true, 1, 32768, 4, false},
      {"rows too short", true, true, 2, 1, 7, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> px(std::max<size_t>(c.stride * std::max(c.height, 1u), 8));
    for (size_t i = 0; i + 3 < px.size(); i += 4) px[i + 2] = px[i + 3] = 255;  // opaque blue
    const ImageResolver images = [&](uint64_t) -> std::optional<ImageView> {
      if (!c.given) return std::nullopt;
      return ImageView{c.pixels ? px.data() : nullptr, c.width, c.height, c.stride, 1};
    };
    Scene s(4, 4);
    s.set_paint(kRed);
    s.fill_rect({0, 0, 4, 4});
    s.set_paint(ImageBrush{1, ImageBrush::Source{0, 0, 1, 1}});
    s.set_paint_transform(Affine::scale(4));
    s.fill_rect({0, 0, 4, 4});
    Renderer r;
    Image img(4, 4);
    ASSERT_FALSE(r.render(s, img.target(), {}, images)) << c.what;
    const std::array<int, 4> want = c.paints ? premul(0, 0, 1) : premul(1, 0, 0);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(img.at(x, y), want) << c.what << " at " << x << ", " << y;
  }
}

// A tile drawn larger than its texels is resampled with a cubic centred on each texel: a
// 4 x 4 tile half blue, half empty, at scale 3, repeats every 12 px with its blue half over
// 0..6. Along the stripes' axis the alpha mirrors about the middle of the blue half, each
// edge splits what one side keeps from what the other loses, and each repeat is the same;
// so for stripes across and stripes down.
TEST(TileBrush, AScaledTileIsResampledAboutItsTexelCentres) {
  for (const bool down : {false, true}) {
    auto tile = std::make_shared<Scene>(4, 4);
    tile->set_paint(kBlue);
    tile->fill_rect(down ? Rect{0, 0, 4, 2} : Rect{0, 0, 2, 4});
    Scene s(36, 36);
    s.set_paint(TileBrush{tile});
    s.set_paint_transform(Affine::scale(3));
    s.fill_rect({0, 0, 36, 36});
    const Image img = render(s);
    auto alpha = [&](int along) { return int(down ? img.at(7, along)[3] : img.at(along, 7)[3]); };
    EXPECT_GT(alpha(2), 230) << "down " << down;
    EXPECT_LT(alpha(9), 25) << "down " << down;
    for (int m = 0; m < 6; ++m) {
      EXPECT_NEAR(alpha(m), alpha(5 - m), 1) << "mirrored about the blue middle, " << m;
      EXPECT_NEAR(alpha(m) + alpha(11 - m), 255, 2) << "split at the edge, " << m;
      for (int k = 1; k < 3; ++k)
        EXPECT_NEAR(alpha(m + 12 * k), alpha(m), 1) << m << ", repeat " << k;
    }
    EXPECT_GT(alpha(5), alpha(6)) << "down " << down;
  }
}

// A glyph run under a curved clip draws what its outlines filled as one path under that
// clip draw, near the target's corner or well inside it (within a level or two: the run
// is drawn through a mask of its own).
TEST(Glyphs, ARunUnderACurvedClipDrawsAsItsOutlinesFilled) {
  auto bar = std::make_shared<const Path>(geom::rect_path({0, -8, 3, 0}));
  for (const Point at : {Point{4, 10}, Point{27.5, 41.25}}) {
    GlyphRun run;
    Path outlines;
    for (int i = 0; i < 5; ++i) {
      const double x = at.x + 5 * i;
      run.glyphs.push_back({0, bar, x, at.y});
      outlines.append(bar->transformed(Affine::translate(x, at.y)));
    }
    Scene glyphs(60, 60), filled(60, 60);
    for (Scene* s : {&glyphs, &filled}) {
      s->set_paint(kBlue);
      s->push_layer(Layer{.clip = geom::circle_path({at.x + 12, at.y - 4}, 9)});
    }
    EXPECT_FALSE(glyphs.draw_glyphs(run));
    filled.fill_path(outlines);
    for (Scene* s : {&glyphs, &filled}) s->pop_layer();
    const Image a = render(glyphs), b = render(filled);
    int worst = 0, inked = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) {
      worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
      inked += i % 4 == 3 && b.rgba[i] == 255;
    }
    EXPECT_LE(worst, 2) << at.x;
    EXPECT_GT(inked, 30) << at.x;
    // Rendered into two regions, one taking in the left of the run only, the other a
    // corner away from it: inside them, the full render's pixels; outside, what the
    // target held.
    const int cut = int(at.x) + 11;
    const RegionRect regions[] = {{0, 0, uint16_t(cut), 60}, {56, 56, 60, 60}};
    Image part(60, 60, 77);
    Renderer r;
    ASSERT_FALSE(r.render(glyphs, part.target(), regions));
    int worst_inside = 0, changed_outside = 0;
    for (size_t i = 0; i < part.rgba.size(); ++i) {
      const int x = int(i / 4 % 60), y = int(i / 4 / 60);
      if (x < cut || (x >= 56 && y >= 56))
        worst_inside = std::max(worst_inside, std::abs(part.rgba[i] - a.rgba[i]));
      else
        changed_outside += part.rgba[i] != 77;
    }
    EXPECT_LE(worst_inside, 1) << at.x;
    EXPECT_EQ(changed_outside, 0) << at.x;
  }
}

TEST(Glyphs, OutlinesAndCachedRasterisationsAgree) {
  auto outline = std::make_shared<Path>();
  outline->append(geom::rect_path({0, -8, 5, 0}));  // a bar sitting on the baseline
  outline->append(geom::circle_path({8, -4}, 3));
  // Four glyphs on one quarter-pixel phase across, or each on its own phase down.
  for (auto [shear, down] : {std::pair{false, false}, {true, false}, {false, true}}) {
    GlyphRun run;
    for (int i = 0; i < 4; ++i)
      run.glyphs.push_back({uint64_t(1), outline, down ? 3.0 + i * 13.0 : 3.25 + i * 13.0,
                            down ? 15 + i * 0.25 : 15});
    if (shear) run.glyph_transform = Affine{1, 0, -0.36397023426620234, 1, 0, 0};
    Scene a(60, 20), b(60, 20);
    a.set_paint(kBlue);
    b.set_paint(kBlue);
    EXPECT_FALSE(a.draw_glyphs(run));
    run.use_cache = true;
    EXPECT_FALSE(b.draw_glyphs(run));
    Renderer cached;
    Image ia = render(a), ib(60, 20);
    ASSERT_FALSE(cached.render(b, ib.target()));
    EXPECT_EQ(cached.cached_glyphs(), down ? 4u : 1u);
    int worst = 0;
    for (size_t i = 0; i < ia.rgba.size(); ++i)
      worst = std::max(worst, std::abs(ia.rgba[i] - ib.rgba[i]));
    EXPECT_LE(worst, 70) << "shear " << shear << " down " << down;  // quarter-pixel snap
    EXPECT_EQ(ia.at(6, 10)[3], 255);
    EXPECT_EQ(ia.at(5, 17)[3], 0);  // nothing below the baseline
  }
}

// A cached glyph is rasterised for the linear part of its transform (to 1/1024): the same
// glyph stretched across, stretched down, sheared either way or turned is a glyph of its
// own beside the plain one, and each draws as its outline would. The glyphs sit on whole
// pixels, so no position snap comes between the two draws.
TEST(Glyphs, ACachedGlyphIsRasterisedForEachLinearTransform) {
  auto bar = std::make_shared<const Path>(geom::rect_path({0, -8, 3, 0}));
  const double c = std::cos(0.3), s = std::sin(0.3);
  const Affine forms[] = {Affine{},
                          Affine{1.4, 0, 0, 1, 0, 0},
                          Affine{1, 0, 0, 1.4, 0, 0},
                          Affine{1, 0.4, 0, 1, 0, 0},
                          Affine{1, 0, 0.4, 1, 0, 0},
                          Affine{c, s, -s, c, 0, 0}};
  Scene outlines(120, 20), cached(120, 20);
  outlines.set_paint(kBlue);
  cached.set_paint(kBlue);
  for (size_t i = 0; i < std::size(forms); ++i) {
    GlyphRun run;
    run.glyphs.push_back({uint64_t(1), bar, 6.0 + 18.0 * double(i), 15});
    run.glyph_transform = forms[i];
    EXPECT_FALSE(outlines.draw_glyphs(run));
    run.use_cache = true;
    EXPECT_FALSE(cached.draw_glyphs(run));
  }
  Renderer r;
  Image want = render(outlines), got(120, 20);
  ASSERT_FALSE(r.render(cached, got.target()));
  EXPECT_EQ(r.cached_glyphs(), std::size(forms));
  for (size_t i = 0; i < std::size(forms); ++i) {
    int worst = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 18 * int(i); x < 18 * int(i + 1); ++x)
        for (int k = 0; k < 4; ++k)
          worst = std::max(worst, std::abs(want.at(x, y)[k] - got.at(x, y)[k]));
    EXPECT_LE(worst, 2) << "transform " << i;
  }
}

// A cached glyph is drawn from a mask of its own up to 4,096 pixels a side (its ink and a
// pixel around it); a larger one, text at a huge size, is filled from its outline. Either
// way it draws as the run drawn without the cache does. The bars sit on whole pixels.
TEST(Glyphs, ACachedGlyphOfAnySizeDrawsAsItsOutline) {
  struct Case {
    double w, h;  // the bar's extent: its mask is two pixels more each way
  };
  for (const Case c : {Case{4094, 3}, Case{4095, 3}, Case{3, 4094}, Case{3, 4095}, Case{6000, 6000},
                       Case{20, 5}}) {
    auto bar = std::make_shared<const Path>(geom::rect_path({0, -c.h, c.w, 0}));
    GlyphRun run;
    run.glyphs.push_back({uint64_t(1), bar, 2, 30});
    run.glyphs.push_back({uint64_t(2), bar, 31, 36});
    Scene outlines(40, 40), cached(40, 40);
    outlines.set_paint(kBlue);
    cached.set_paint(kBlue);
    EXPECT_FALSE(outlines.draw_glyphs(run));
    run.use_cache = true;
    EXPECT_FALSE(cached.draw_glyphs(run));
    Image want = render(outlines), got = render(cached);
    EXPECT_EQ(want.at(3, 29), premul(0, 0, 1)) << c.w << " x " << c.h;
    EXPECT_EQ(want.at(32, 35), premul(0, 0, 1)) << c.w << " x " << c.h;
    int worst = 0;
    for (size_t i = 0; i < want.rgba.size(); ++i)
      worst = std::max(worst, std::abs(want.rgba[i] - got.rgba[i]));
    EXPECT_LE(worst, 1) << c.w << " x " << c.h;
  }
}

// A scene keeps its recorded runs in storage of its own (large blocks mapped): a copy or a
// moved-to scene draws the same after the scene it came from is gone, however many runs.
TEST(Glyphs, CopiedAndMovedScenesDrawTheirRunsAfterTheOriginalGoes) {
  auto dot = std::make_shared<const Path>(geom::rect_path({0, -2, 2, 0}));
  for (int runs : {3, 2000}) {  // 2,000 runs of 5 glyphs take mapped blocks
    auto original = std::make_unique<Scene>(100, 100);
    original->set_paint(kBlue);
    for (int r = 0; r < runs; ++r) {
      GlyphRun run;
      for (int i = 0; i < 5; ++i)
        run.glyphs.push_back({0, dot, double((r * 7 + i * 3) % 97), double(3 + (r * 5) % 95)});
      EXPECT_FALSE(original->draw_glyphs(run));
    }
    const Image expected = render(*original);
    EXPECT_GT(expected.at(0, 1)[3] + expected.at(3, 1)[3], 0) << "the first run drew";
    Scene copy = *original;
    Scene moved = std::move(*original);
    original.reset();
    EXPECT_EQ(render(copy).rgba, expected.rgba) << runs;
    EXPECT_EQ(render(moved).rgba, expected.rgba) << runs;
  }
}

// Scenes made and dropped on several threads at once (each leaves its storage to the next
// one made) keep what they recorded.
TEST(Glyphs, ScenesMadeAndDroppedOnSeveralThreadsKeepTheirRuns) {
  auto dot = std::make_shared<const Path>(geom::rect_path({0, -2, 2, 0}));
  std::atomic<int> wrong{0};
  auto work = [&](int t) {
    for (int i = 0; i < 2000; ++i) {
      Scene s(20, 20);
      const int runs = 1 + (t + i) % 7;
      for (int r = 0; r < runs; ++r) {
        GlyphRun run;
        for (int g = 0; g <= r; ++g) run.glyphs.push_back({0, dot, double(g), double(t)});
        EXPECT_FALSE(s.draw_glyphs(run));
      }
      int seen = 0;
      for (const Command& c : s.commands())
        if (const auto* g = std::get_if<DrawGlyphs>(&c)) {
          seen += 1;
          for (const Glyph& gl : g->run.glyphs) wrong += gl.y != double(t) || gl.outline != dot;
        }
      wrong += seen != runs;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t);
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Scenes made and dropped in any order, large and small, hand their glyph storage on or give
// it back: the process does not grow with the number of scenes made.
#if defined(__SANITIZE_ADDRESS__)
#define ZAV_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZAV_TEST_ADDRESS_SANITIZER 1
#endif
#endif

TEST(Glyphs, GlyphStorageOfScenesMadeAndDroppedInAnyOrderIsGivenBack) {
#ifdef ZAV_TEST_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer keeps freed memory resident in its quarantine";
#endif
  auto resident = [] {
    long pages = 0, rss = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &rss) != 2) rss = 0;
      std::fclose(f);
    }
    return double(rss) * double(sysconf(_SC_PAGESIZE)) / (1 << 20);  // MiB
  };
  auto dot = std::make_shared<const Path>(geom::rect_path({0, -2, 2, 0}));
  std::uint32_t seed = 7;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  std::vector<std::unique_ptr<Scene>> live;
  double start = 0;
  for (int step = 0; step < 2400; ++step) {
    if (step == 400) start = resident();
    if (live.size() < 4 && (live.empty() || next(2))) {
      auto s = std::make_unique<Scene>(16, 16);
      GlyphRun run;
      run.glyphs.resize(next(3) == 0 ? 20000 + next(40000) : next(2000), Glyph{0, dot, 1, 1});
      EXPECT_FALSE(s->draw_glyphs(run));
      live.push_back(std::move(s));
    } else {
      live.erase(live.begin() + next(uint32_t(live.size())));
    }
  }
  live.clear();
  EXPECT_LT(resident() - start, 8.0);  // MiB: each scene of this test takes up to 2.4
}

TEST(Glyphs, ALongRunDrawsWhatShowsOfItAsAWholeDrawWould) {
  // 3,000 glyphs, of which a 40-pixel window shows a handful: the hidden ones
  // are skipped, and the pixels that show equal a draw of the whole run on a
  // target wide enough to keep every glyph.
  auto bar = std::make_shared<const Path>(geom::rect_path({0.3, -9, 2.2, 0}));
  auto ring = std::make_shared<Path>();
  ring->append(geom::circle_path({4, -4}, 4));
  ring->append(geom::circle_path({4, -4}, 2.5));
  constexpr int kWide = 19400, kShown = 40, kAt = 9001;
  for (bool shear : {false, true})
    for (bool cache : {false, true}) {
      GlyphRun run;
      run.use_cache = cache;
      for (int i = 0; i < 3000; ++i)
        run.glyphs.push_back({uint64_t(1 + i % 2), i % 2 ? std::shared_ptr<const Path>(ring) : bar,
                              2.37 + i * 6.41, 14.6});
      if (shear) run.glyph_transform = Affine{1, 0, -0.3, 1, 0, 0};
      Scene whole(kWide, 20), window(kShown, 20);
      window.set_transform(Affine::translate(-kAt, 0));
      EXPECT_FALSE(whole.draw_glyphs(run));
      EXPECT_FALSE(window.draw_glyphs(run));
      const Image all = render(whole), shown = render(window);
      int worst = 0, inked = 0;
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < kShown; ++x) {
          inked += shown.at(x, y)[3] > 0;
          for (int c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(all.at(kAt + x, y)[c] - shown.at(x, y)[c]));
        }
      EXPECT_EQ(worst, 0) << "shear " << shear << ", cache " << cache;
      EXPECT_GT(inked, 100) << "shear " << shear << ", cache " << cache;
    }
}

TEST(Robustness, NonFiniteGeometryIsDroppedAndLaterDrawsStillWork) {
  const double nan = std::nan(""), inf = INFINITY;
  Scene s(10, 10);
  s.set_paint(kRed);
  Path bad;
  bad.move_to({0, 0});
  bad.line_to({nan, 5});
  s.fill_path(bad);
  s.fill_rect({0, 0, inf, 5});
  s.fill_blurred_rounded_rect({0, 0, 5, 5}, 1, nan);
  StrokeStyle st;
  st.width = nan;
  s.stroke_path(geom::rect_path({1, 1, 8, 8}), st);
  s.set_transform(Affine{nan, 0, 0, 1, 0, 0});
  s.fill_rect({0, 0, 10, 10});        // dropped: the transform is not finite
  s.set_transform(Affine::scale(0));  // finite but singular: draws nothing, poisons nothing
  s.fill_rect({0, 0, 10, 10});
  s.push_layer(Layer{geom::rect_path({0, 0, 10, 10}), FillRule::NonZero, {}, 0.5f});
  s.pop_layer();
  s.set_transform(Affine{});
  Layer l;
  l.opacity = float(nan);
  l.blur_std_dev = float(inf);
  s.push_layer(l);
  StrokeStyle dashed;
  dashed.width = 2;
  dashed.dashes = {-1, 2};  // negative dash: a solid line
  s.stroke_path(geom::rect_path({2, 2, 8, 8}), dashed);
  s.pop_layer();
  s.pop_layer();  // unmatched pop is ignored
  GlyphRun run;
  auto box = std::make_shared<Path>(geom::rect_path({0, -2, 2, 0}));
  run.glyphs = {{1, box, 1, 9}, {2, box, nan, 9}};
  EXPECT_TRUE(s.draw_glyphs(run));  // reported; the finite glyph is still drawn
  GlyphRun bent = run;              // a glyph transform that is not finite drops the run
  bent.glyphs.resize(1);
  bent.glyph_transform = Affine{1, 0, inf, 1, 0, 0};
  EXPECT_EQ(s.draw_glyphs(bent), "the glyph transform is not finite");
  s.set_transform(Affine{1, 0, 0, 1, nan, 0});
  EXPECT_EQ(s.draw_glyphs(run), "the current transform is not finite");
  s.set_transform(Affine{});
  s.fill_rect({4, 4, 6, 6});
  // one per call given non-finite input, and each draw under a non-finite transform
  EXPECT_EQ(s.dropped(), 11u);
  EXPECT_EQ(s.open_layers(), 0u);
  Image img = render(s);
  EXPECT_EQ(img.at(5, 5), (std::array<int, 4>{255, 0, 0, 255}));
  EXPECT_EQ(img.at(2, 5)[3], 255);  // the solid stroke
  EXPECT_EQ(img.at(0, 9)[3], 0);
  EXPECT_EQ(img.at(1, 8)[3], 255);  // the finite glyph
}

TEST(Robustness, APaintWithAnyNonFiniteNumberDrawsNothing) {
  // Every number of every kind of paint is checked: one not finite drops the paint (counted)
  // and what follows draws nothing, where the same paint made finite draws.
  const float nan = std::nanf("");
  const std::vector<ColorStop> stops = {{0, kRed}, {1, kBlue}};
  auto linear = [&](Point a, Point b) { return Gradient{LinearGradient{a, b}, stops}; };
  auto radial = [&](Point c0, float r0, Point c1, float r1) {
    return Gradient{RadialGradient{c0, r0, c1, r1}, stops};
  };
  auto sweep = [&](Point c, float a0, float a1) {
    return Gradient{SweepGradient{c, a0, a1}, stops};
  };
  const Point o{4, 4}, bad{4, nan};
  struct Case {
    const char* name;
    Paint finite, broken;
  };
  const Case cases[] = {
      {"colour red", kRed, Color{nan, 0, 0, 1}},
      {"colour green", kRed, Color{1, nan, 0, 1}},
      {"colour blue", kRed, Color{1, 0, nan, 1}},
      {"colour alpha", kRed, Color{1, 0, 0, nan}},
      {"stop offset", linear({0, 0}, {8, 0}),
       Gradient{LinearGradient{{0, 0}, {8, 0}}, {{nan, kRed}}}},
      {"stop colour", linear({0, 0}, {8, 0}),
       Gradient{LinearGradient{{0, 0}, {8, 0}}, {{0, Color{1, 0, 0, nan}}}}},
      {"linear start", linear({0, 0}, {8, 0}), linear(bad, {8, 0})},
      {"linear end", linear({0, 0}, {8, 0}), linear({0, 0}, bad)},
      {"radial start centre", radial(o, 0, o, 6), radial(bad, 0, o, 6)},
      {"radial end centre", radial(o, 0, o, 6), radial(o, 0, bad, 6)},
      {"radial start radius", radial(o, 0, o, 6), radial(o, nan, o, 6)},
      {"radial end radius", radial(o, 0, o, 6), radial(o, 0, o, INFINITY)},
      {"sweep centre", sweep(o, 0, 6), sweep(bad, 0, 6)},
      {"sweep start angle", sweep(o, 0, 6), sweep(o, nan, 6)},
      {"sweep end angle", sweep(o, 0, 6), sweep(o, 0, -INFINITY)},
  };
  for (const Case& c : cases) {
    for (bool broken : {false, true}) {
      Scene s(8, 8);
      s.set_paint(broken ? c.broken : c.finite);
      s.fill_rect({0, 0, 8, 8});
      EXPECT_EQ(s.dropped(), broken ? 1u : 0u) << c.name;
      Image img = render(s);
      int inked = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) inked += img.at(x, y)[3] != 0;
      EXPECT_EQ(inked, broken ? 0 : 64) << c.name << (broken ? " broken" : " finite");
    }
  }
}

TEST(Robustness, TargetsAndUnbalancedLayers) {
  Scene s(70000, 5);
  EXPECT_EQ(s.width(), 65535u);
  Scene open(8, 8);
  open.push_clip_layer(geom::rect_path({0, 0, 4, 4}));
  open.set_paint(kRed);
  open.fill_rect({0, 0, 8, 8});  // the layer is never popped: the renderer closes it
  Image img = render(open);
  EXPECT_EQ(img.at(1, 1)[3], 255);
  EXPECT_EQ(img.at(6, 6)[3], 0);
  Renderer r;
  EXPECT_TRUE(r.render(open, RenderTarget{nullptr, 4, 4, 16}));
  EXPECT_FALSE(r.render(open, RenderTarget{nullptr, 0, 0, 0}));
}

TEST(Robustness, ExtremeFiniteValuesRenderWithoutError) {
  // Finite but absurd magnitudes must neither fail the render nor stop later draws.
  for (double v : {1e300, -1e300, 1e15, 3e7, 1e-300, 65535.0}) {
    Scene s(64, 64);
    s.set_paint(Color{1, 0, 0, 1});
    Path p;
    p.move_to({0, 0});
    p.line_to({v, 10});
    p.line_to({10, v});
    p.close_path();
    s.fill_path(p);
    StrokeStyle st;
    st.width = 3;
    st.dashes = {v, 2};
    s.stroke_path(p, st);
    s.set_transform(Affine::scale(v));
    s.fill_rect({0, 0, 1, 1});
    s.fill_blurred_rounded_rect({0, 0, 1, 1}, v, 1);
    s.set_transform(Affine{});
    s.fill_blurred_rounded_rect({0, 0, v, v}, 3, v);
    Layer l;
    l.blur_std_dev = float(v);
    l.clip = geom::rect_path({-v, -v, v, v});
    s.push_layer(l);
    s.fill_rect({0, 0, v, v});
    s.pop_layer();
    s.set_paint(Gradient{LinearGradient{{0, 0}, {v, v}}, {{0, kRed}, {1, kBlue}}, Extend::Repeat});
    s.set_paint_transform(Affine::scale(v));
    s.fill_rect({0, 0, 64, 64});
    s.set_paint(Gradient{SweepGradient{{v, v}, 0, 1}, {{0, kRed}, {1, kBlue}}, Extend::Reflect});
    s.fill_rect({0, 0, 64, 64});
    s.set_paint_transform(Affine{});
    s.set_paint(Color{0, 1, 0, 1});
    s.fill_rect({60, 60, 64, 64});
    Image img(64, 64);
    Renderer r;
    auto err = r.render(s, img.target());
    EXPECT_FALSE(err) << v << ": " << *err;
    EXPECT_EQ(img.at(62, 62), (std::array<int, 4>{0, 255, 0, 255})) << v;
  }
}

// A transform, paint or paint transform that nothing is drawn with gives way to
// the next one of its kind: one command is kept, and the later value is the one
// drawn with.
TEST(Recording, StateChangesWithoutADrawBetweenFoldIntoTheLastOne) {
  Scene s(8, 4);
  s.set_transform(Affine::translate(100, 100));
  s.set_transform(Affine::translate(0, 0));
  s.set_paint(Color{0, 0, 1, 1});
  s.set_paint(Color{1, 0, 0, 1});
  s.set_paint_transform(Affine::scale(3));
  s.set_paint_transform(Affine{});
  s.fill_rect(Rect{0, 0, 4, 4});
  s.set_transform(Affine::translate(4, 0));
  s.set_paint(Color{0, 1, 0, 1});
  s.set_paint_transform(Affine{});
  s.set_paint_transform(Affine{std::nan(""), 0, 0, 1, 0, 0});
  s.fill_rect(Rect{0, 0, 4, 4});
  size_t transforms = 0, paints = 0, paint_transforms = 0;
  for (const Command& c : s.commands()) {
    transforms += std::holds_alternative<SetTransform>(c);
    paints += std::holds_alternative<SetPaint>(c);
    paint_transforms += std::holds_alternative<SetPaintTransform>(c);
  }
  EXPECT_EQ(transforms, 2u);
  EXPECT_EQ(paints, 2u);
  EXPECT_EQ(paint_transforms, 2u);
  const Image img = render(s);
  EXPECT_TRUE(near(img.at(1, 1), premul(1, 0, 0), 0));
  EXPECT_TRUE(near(img.at(6, 1), premul(0, 1, 0), 0));
  EXPECT_TRUE(near(img.at(3, 3), premul(1, 0, 0), 0));
}

// Solid colours and pixel-aligned solid rectangles skip Cairo's own machinery:
// the pixel a colour paints and the pixels such a fill leaves must be Cairo's.
namespace {

std::vector<Color> sample_colours() {
  std::vector<Color> out = {{0, 0, 0, 1},
                            {1, 1, 1, 1},
                            {1, 0, 0, 0},
                            {0.2f, 0.4f, 0.8f, 0.5f},
                            {1, 1, 1, 1 / 255.f},
                            {0.5f, 0.5f, 0.5f, 0.5f},
                            {0.8f, 0.1f, 0.1f, 0.55f},
                            {2, -1, 0.5f, 0.7f},
                            {std::nanf(""), 0.3f, 0.3f, 1}};
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1 << 24);
  };
  for (int i = 0; i < 400; ++i) out.push_back({next(), next(), next(), i % 3 == 0 ? 1.0f : next()});
  for (int v = 0; v < 256; ++v) out.push_back({v / 255.f, 1 - v / 255.f, 0.5f, v / 255.f});
  return out;
}

float unit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

}  // namespace

TEST(Fill, SolidPixelIsWhatCairoPaints) {
  for (const Color& c : sample_colours()) {
    std::uint32_t px = 0;
    cairo_surface_t* one = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(&px), CAIRO_FORMAT_ARGB32, 1, 1, 4);
    cairo_t* cr = cairo_create(one);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, unit(c.r), unit(c.g), unit(c.b), unit(c.a));
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(one);
    cairo_surface_destroy(one);
    EXPECT_EQ(zav::scene::detail::solid_pixel(c.r, c.g, c.b, c.a), px)
        << c.r << ", " << c.g << ", " << c.b << ", " << c.a;
  }
}

TEST(Fill, WholePixelRectanglesMatchCairoFills) {
  // Over a gradient, under transforms that keep the edges on pixel edges
  // (a flip and a scale among them), clipped by the render region or not.
  const Gradient ground{LinearGradient{{0, 0}, {40, 30}},
                        {{0, {0.9f, 0.2f, 0.1f, 0.6f}}, {1, {0.1f, 0.3f, 0.9f, 1}}},
                        Extend::Pad};
  const Affine transforms[] = {Affine::identity(),
                               Affine::translate(3, 2),
                               Affine::translate(30, 1) * Affine::scale(-1, 2),
                               Affine::translate(1, 0) * Affine::scale(2, 1),
                               Affine::translate(0, 29) * Affine::scale(1, -2),
                               Affine::translate(2, 1) * Affine::scale(0.5, 1),
                               Affine::translate(0.5, 0.25)};
  const std::vector<Color> colours = sample_colours();
  // The chosen colours but the last (a NaN, dropped by the scene), then every seventh.
  for (std::size_t k = 0; k < colours.size(); k += k < 7 ? 1 : 7)
    for (const Affine& t : transforms)
      for (bool region : {false, true}) {
        Scene back(40, 30);
        back.set_paint(ground);
        back.fill_rect({0, 0, 40, 30});
        Scene drawn = back;
        drawn.set_transform(t);
        drawn.set_paint(colours[k]);
        drawn.fill_rect({2, 3, 14, 11});
        const std::vector<RegionRect> regions =
            region ? std::vector<RegionRect>{{4, 0, 20, 30}} : std::vector<RegionRect>{};
        Image mine(40, 30), expected(40, 30);
        Renderer r;
        ASSERT_FALSE(r.render(drawn, mine.target(), regions, {}));
        ASSERT_FALSE(r.render(back, expected.target(), {}, {}));
        // The same fill by Cairo over the same ground, within the same region.
        std::vector<std::uint8_t> argb(expected.rgba.size());
        zav::scene::detail::rgba_to_cairo(expected.rgba.data(), 160, argb.data(), 160, 40, 30);
        cairo_surface_t* s =
            cairo_image_surface_create_for_data(argb.data(), CAIRO_FORMAT_ARGB32, 40, 30, 160);
        cairo_t* cr = cairo_create(s);
        if (region) {
          cairo_rectangle(cr, 4, 0, 16, 30);
          cairo_clip(cr);
        }
        const cairo_matrix_t m{t.a, t.b, t.c, t.d, t.e, t.f};
        cairo_set_matrix(cr, &m);
        cairo_rectangle(cr, 2, 3, 12, 8);
        const Color& c = colours[k];
        cairo_set_source_rgba(cr, unit(c.r), unit(c.g), unit(c.b), unit(c.a));
        cairo_fill(cr);
        cairo_destroy(cr);
        cairo_surface_flush(s);
        cairo_surface_destroy(s);
        zav::scene::detail::cairo_to_rgba(argb.data(), 160, expected.rgba.data(), 160, 40, 30);
        if (region) {
          // Outside the region the render leaves the target as it was (zero here).
          for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
              if (x < 4 || x >= 20)
                for (int ch = 0; ch < 4; ++ch)
                  expected.rgba[(std::size_t(y) * 40 + x) * 4 + ch] = 0;
        }
        ASSERT_EQ(mine.rgba, expected.rgba)
            << "colour " << k << " (" << c.r << ", " << c.g << ", " << c.b << ", " << c.a
            << "), region " << region << ", transform " << (&t - transforms);
      }
}

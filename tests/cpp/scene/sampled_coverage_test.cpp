// Coverage counted on a 4 x 4 sample grid (what SVG documents are drawn
// with): the scan converter on its own, the flattening that feeds it, and the
// renderer drawing fills and strokes through it.
#include "scene/sampled_coverage.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "scene_test_util.h"

using namespace scene_test;

namespace {

// Closed polygon as lines.
std::vector<CoverageLine> polygon(std::vector<Point> pts) {
  std::vector<CoverageLine> out;
  for (size_t i = 0; i < pts.size(); ++i) {
    const Point a = pts[i], b = pts[(i + 1) % pts.size()];
    out.push_back({a.x, a.y, b.x, b.y});
  }
  return out;
}

std::vector<CoverageLine> box(double x0, double y0, double x1, double y1) {
  return polygon({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

struct Mask {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  std::vector<uint8_t> a;
  bool any = false;
  int at(int x, int y) const { return a[size_t(y - y0) * size_t(w) + size_t(x - x0)]; }
};

Mask sample(const std::vector<CoverageLine>& lines, int x0, int y0, int w, int h,
            FillRule rule = FillRule::NonZero) {
  Mask m{x0, y0, w, h, std::vector<uint8_t>(size_t(w) * size_t(h), 0xAB), false};
  m.any = sample_coverage(lines, rule, x0, y0, w, h, m.a.data(), size_t(w));
  return m;
}

TEST(SampledCoverage, AxisAlignedEdgesCountWholeSampleColumnsAndRows) {
  // Samples sit at k/4 + 1/8; an edge exactly on one leaves it out at the start of the
  // shape and takes it in at the end (a 0.75 px band over y 0.375..1.125 covers two
  // sub-rows of row 0 and one of row 1). 16 per sample, 255 for all sixteen.
  struct Case {
    const char* name;
    double x0, y0, x1, y1;
    std::vector<std::array<int, 3>> pixels;  // x, y, value
  };
  const std::vector<Case> cases = {
      {"0.75 px band from y 0.375",
       0,
       0.375,
       4,
       1.125,
       {{0, 0, 128}, {3, 0, 128}, {0, 1, 64}, {0, 2, 0}}},
      {"0.75 px band from y 1.875", 0, 1.875, 4, 2.625, {{1, 1, 0}, {1, 2, 192}, {1, 3, 0}}},
      {"1.5 px band from x 0.75",
       0.75,
       0,
       2.25,
       4,
       {{0, 1, 64}, {1, 1, 255}, {2, 1, 64}, {3, 1, 0}}},
      {"inside one pixel", 0.3, 0.3, 0.7, 0.7, {{0, 0, 64}, {1, 0, 0}, {0, 1, 0}}},
      {"corner quarter", 0.5, 0.5, 3, 3, {{0, 0, 64}, {1, 0, 128}, {0, 1, 128}, {1, 1, 255}}},
      {"whole pixels",
       1,
       1,
       3,
       2,
       {{0, 1, 0}, {1, 1, 255}, {2, 1, 255}, {3, 1, 0}, {1, 0, 0}, {1, 2, 0}}},
  };
  for (const Case& c : cases) {
    const Mask m = sample(box(c.x0, c.y0, c.x1, c.y1), 0, 0, 4, 4);
    EXPECT_TRUE(m.any) << c.name;
    for (const auto& [x, y, v] : c.pixels)
      EXPECT_EQ(m.at(x, y), v) << c.name << " at " << x << "," << y;
  }
}

TEST(SampledCoverage, DiagonalEdgeAndBothDirections) {
  // Below the diagonal x + y = 4 each pixel it crosses holds 10 of 16 samples
  // (4 + 3 + 2 + 1 by sub-row); either winding direction fills the same.
  for (const bool reversed : {false, true}) {
    std::vector<Point> tri{{0, 0}, {4, 0}, {0, 4}};
    if (reversed) std::swap(tri[1], tri[2]);
    const Mask m = sample(polygon(tri), 0, 0, 5, 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) {
        const int want = x + y < 3 ? 255 : x + y == 3 ? 160 : 0;
        EXPECT_EQ(m.at(x, y), want) << x << "," << y << (reversed ? " reversed" : "");
      }
  }
}

TEST(SampledCoverage, FillRules) {
  // A square inside a square, both wound the same way: non-zero fills the hole, even-odd
  // leaves it empty; the ring is filled either way.
  std::vector<CoverageLine> lines = box(0, 0, 8, 8);
  const auto inner = box(2, 2, 6, 6);
  lines.insert(lines.end(), inner.begin(), inner.end());
  const Mask nz = sample(lines, 0, 0, 8, 8, FillRule::NonZero);
  const Mask eo = sample(lines, 0, 0, 8, 8, FillRule::EvenOdd);
  EXPECT_EQ(nz.at(4, 4), 255);
  EXPECT_EQ(eo.at(4, 4), 0);
  EXPECT_EQ(nz.at(1, 4), 255);
  EXPECT_EQ(eo.at(1, 4), 255);
}

TEST(SampledCoverage, ManyEdgesArrivingTogetherInReverseOrder) {
  // 400 half-pixel bars listed right to left all start on the same row: the crossings
  // have to be put in order at once. Each bar covers two of its pixel's sample columns.
  std::vector<CoverageLine> lines;
  for (int i = 399; i >= 0; --i) {
    const auto b = box(i + 0.25, 1, i + 0.75, 3);
    lines.insert(lines.end(), b.begin(), b.end());
  }
  const Mask m = sample(lines, 0, 0, 400, 4);
  for (int x = 0; x < 400; ++x) {
    ASSERT_EQ(m.at(x, 1), 128) << x;
    ASSERT_EQ(m.at(x, 0), 0) << x;
  }
}

TEST(SampledCoverage, ShapesReachingBeyondTheMaskAreCut) {
  // The mask may sit anywhere, negative offsets included; what lies outside it is cut
  // off, and edges left of it still count for the winding inside.
  const Mask all = sample(box(-100, -100, 100, 100), -3, -2, 6, 4);
  for (int y = -2; y < 2; ++y)
    for (int x = -3; x < 3; ++x) EXPECT_EQ(all.at(x, y), 255) << x << "," << y;
  const Mask part = sample(box(-50, -50, 2.5, 50), 0, 0, 4, 2);
  EXPECT_EQ(part.at(1, 0), 255);
  EXPECT_EQ(part.at(2, 0), 128);
  EXPECT_EQ(part.at(3, 1), 0);
  const Mask away = sample(box(10, 10, 12, 12), 0, 0, 4, 4);
  EXPECT_FALSE(away.any);
  for (uint8_t v : away.a) EXPECT_EQ(v, 0);  // cleared even when nothing is covered
}

TEST(SampledCoverage, DegenerateInputDrawsNothingAndDoesNotFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN(),
               inf = std::numeric_limits<double>::infinity();
  const std::vector<std::vector<CoverageLine>> inputs = {
      {},
      {{0, 1, 4, 1}, {4, 1, 0, 1}},                    // flat
      {{nan, 0, 1, 4}, {1, 4, nan, 0}},                // not a number
      {{0, -inf, 0, inf}, {2, inf, 2, -inf}},          // infinite
      {{-1e300, 0, 1e300, 4}, {1e300, 4, -1e300, 0}},  // there and back, at extremes
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    const Mask m = sample(inputs[i], 0, 0, 4, 4);
    EXPECT_FALSE(m.any) << "input " << i;
  }
  std::vector<uint8_t> one(1, 7);
  EXPECT_FALSE(sample_coverage(box(0, 0, 1, 1), FillRule::NonZero, 0, 0, 0, 1, one.data(), 1));
  EXPECT_EQ(one[0], 7);  // an empty area writes nothing
  // A valid shape next to invalid lines still draws.
  auto mixed = box(0, 0, 2, 2);
  mixed.push_back({nan, nan, 1, 1});
  EXPECT_EQ(sample(mixed, 0, 0, 4, 4).at(1, 1), 255);
}

TEST(SampledCoverage, CurvesAreCutIntoEnoughEqualSteps) {
  // A quarter circle (one cubic) of radius r becomes 2^k chords: 8 at 15 px, 32 at 90 px
  // (what reference renders of such circles show); a straight segment stays one line.
  const double k = 0.5522847498307936;
  struct Case {
    double r;
    size_t lines;
  };
  for (const Case c : {Case{15, 8}, Case{90, 32}}) {
    Path p;
    p.move_to({c.r, 0})
        .curve_to({c.r, k * c.r}, {k * c.r, c.r}, {0, c.r})
        .line_to({0, 0})
        .close_path();
    std::vector<CoverageLine> out;
    flatten_for_coverage(p, Affine::identity(), out);
    // The chords, the vertical line back up; the closing line is flat and left out.
    EXPECT_EQ(out.size(), c.lines + 1) << "radius " << c.r;
    // The transform applies before flattening: scaled by 6, the small one needs the big one's
    // steps.
    out.clear();
    if (c.r == 15) {
      flatten_for_coverage(p, Affine::scale(6), out);
      EXPECT_EQ(out.size(), 32u + 1);
    }
  }
  // Curves bent along x and along y, a cubic's first or second bend the sharper: a chord
  // strays at most k·|p[i] - 2·p[i+1] + p[i+2]| / n² from the curve (k = 1/4 for a
  // quadratic, 3/4 for a cubic, its sharper bend), and n is the fewest power of two that
  // keeps that within 0.1 px. The curve's end is joined back to its start by one line
  // unless the two are level.
  struct Bent {
    const char* name;
    std::vector<Point> p;
    size_t pieces;
  };
  const Bent bent[] = {
      {"quadratic", {{8, 36}, {4, 2}, {19, 34}}, 16},
      {"flatter quadratic", {{20, 26}, {19, 20}, {22, 17}}, 4},
      {"cubic", {{24, 3}, {2, 27}, {16, 34}, {33, 23}}, 32},
      {"flatter cubic", {{27, 18}, {21, 23}, {23, 29}, {21, 31}}, 8},
      {"cubic ending level", {{17, 28}, {15, 36}, {1, 14}, {27, 28}}, 32},
  };
  for (const Bent& c : bent) {
    Path p;
    p.move_to(c.p[0]);
    if (c.p.size() == 3)
      p.quad_to(c.p[1], c.p[2]);
    else
      p.curve_to(c.p[1], c.p[2], c.p[3]);
    std::vector<CoverageLine> out;
    flatten_for_coverage(p, Affine::identity(), out);
    EXPECT_EQ(out.size(), c.pieces + (c.p.back().y != c.p[0].y ? 1 : 0)) << c.name;
  }
}

TEST(SampledCoverage, ChordsEndOnTheCurve) {
  // Each chord ends on the curve at its step (x and y alike), for quadratics and cubics; the
  // curves end level with their start, so the closing line is flat and left out.
  const Point p0{0, 0}, p1{40, 80}, p2{70, -30}, p3{100, 0};
  struct Case {
    const char* name;
    Path path;
    std::function<Point(double)> at;
  };
  Path quad, cubic;
  quad.move_to(p0).quad_to(p1, p3).close_path();
  cubic.move_to(p0).curve_to(p1, p2, p3).close_path();
  const Case cases[] = {
      {"quad", quad,
       [&](double u) {
         const double v = 1 - u;
         return Point{v * v * p0.x + 2 * v * u * p1.x + u * u * p3.x,
                      v * v * p0.y + 2 * v * u * p1.y + u * u * p3.y};
       }},
      {"cubic", cubic,
       [&](double u) {
         const double v = 1 - u, a = v * v * v, b = 3 * v * v * u, c = 3 * v * u * u, d = u * u * u;
         return Point{a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                      a * p0.y + b * p1.y + c * p2.y + d * p3.y};
       }},
  };
  for (const Case& c : cases) {
    std::vector<CoverageLine> out;
    flatten_for_coverage(c.path, Affine::identity(), out);
    ASSERT_GE(out.size(), 4u) << c.name;
    for (size_t i = 0; i < out.size(); ++i) {
      const Point want = c.at(double(i + 1) / double(out.size()));
      EXPECT_NEAR(out[i].x1, want.x, 1e-9) << c.name << " chord " << i;
      EXPECT_NEAR(out[i].y1, want.y, 1e-9) << c.name << " chord " << i;
    }
  }
}

TEST(SampledCoverage, SubpathsCloseAndNonFiniteOnesAreDropped) {
  // An open triangle is closed back to its start; a subpath with a non-finite point is
  // left out while the others stay.
  Path p;
  p.move_to({0, 0}).line_to({4, 0}).line_to({0, 4});  // open
  p.move_to({10, 10}).line_to({std::numeric_limits<double>::quiet_NaN(), 12}).line_to({10, 14});
  std::vector<CoverageLine> out;
  flatten_for_coverage(p, Affine::identity(), out);
  ASSERT_EQ(out.size(), 2u);  // (4,0)-(0,4) and the closing (0,4)-(0,0)
  EXPECT_EQ(sample(out, 0, 0, 5, 5).at(0, 3), 160);
  // A path with no move first starts at the origin, wherever the transform puts it.
  Path unmoved, moved;
  unmoved.line_to({4, 1}).line_to({0, 4}).close_path();
  moved.move_to({0, 0}).line_to({4, 1}).line_to({0, 4}).close_path();
  const Affine t = Affine::translate(2, 3) * Affine::scale(2, 1.5);
  std::vector<CoverageLine> from_origin, given;
  flatten_for_coverage(unmoved, t, from_origin);
  flatten_for_coverage(moved, t, given);
  ASSERT_EQ(from_origin.size(), given.size());
  ASSERT_EQ(given.size(), 3u);
  for (size_t i = 0; i < given.size(); ++i) {
    EXPECT_EQ(from_origin[i].x0, given[i].x0) << i;
    EXPECT_EQ(from_origin[i].y0, given[i].y0) << i;
    EXPECT_EQ(from_origin[i].x1, given[i].x1) << i;
    EXPECT_EQ(from_origin[i].y1, given[i].y1) << i;
  }
}

// ---- through the renderer --------------------------------------------------------

Image draw(const std::function<void(Scene&)>& f, uint32_t w = 8, uint32_t h = 8) {
  Scene s(w, h);
  f(s);
  return render(s);
}

TEST(SampledCoverage, RendererFillsStrokesAndHairlinesOnTheGrid) {
  const Color black{0, 0, 0, 1};
  // Exact coverage gives the 0.75 px band 0.625 and 0.125 of its rows; on the grid it is
  // 2/4 and 1/4.
  for (const bool sampled : {false, true}) {
    const Image img = draw([&](Scene& s) {
      s.set_sampled_coverage(sampled);
      s.set_paint(black);
      s.fill_rect({0, 0.375, 8, 1.125});
    });
    EXPECT_NEAR(img.at(3, 0)[3], sampled ? 128 : 159, 1) << sampled;
    EXPECT_NEAR(img.at(3, 1)[3], sampled ? 64 : 32, 1) << sampled;
  }
  // Paths and strokes too; a stroke 1.5 px wide over x 0.75..2.25.
  const Image stroked = draw([&](Scene& s) {
    s.set_sampled_coverage(true);
    s.set_paint(black);
    Path p;
    p.move_to({1.5, 0}).line_to({1.5, 8});
    StrokeStyle st;
    st.width = 1.5;
    s.stroke_path(p, st);
  });
  EXPECT_NEAR(stroked.at(0, 4)[3], 64, 1);
  EXPECT_NEAR(stroked.at(1, 4)[3], 255, 1);
  EXPECT_NEAR(stroked.at(2, 4)[3], 64, 1);
  // A stroke under a pixel wide is drawn one pixel wide at its width's strength: 0.5 px
  // at y 2 covers half the samples of rows 1 and 2, halved.
  const Image hair = draw([&](Scene& s) {
    s.set_sampled_coverage(true);
    s.set_paint(black);
    s.set_transform(Affine::scale(0.5));
    Path p;
    p.move_to({0, 4}).line_to({16, 4});
    s.stroke_path(p, StrokeStyle{});
  });
  EXPECT_NEAR(hair.at(3, 1)[3], 64, 1);
  EXPECT_NEAR(hair.at(3, 2)[3], 64, 1);
  EXPECT_EQ(hair.at(3, 0)[3], 0);
  // Without anti-aliasing the grid plays no part: a pixel is in when its centre is.
  const Image crisp = draw([&](Scene& s) {
    s.set_sampled_coverage(true);
    s.set_antialias(false);
    s.set_paint(black);
    s.fill_rect({0.75, 0, 2.25, 8});
  });
  EXPECT_EQ(crisp.at(0, 4)[3], 0);
  EXPECT_EQ(crisp.at(1, 4)[3], 255);
  EXPECT_EQ(crisp.at(2, 4)[3], 0);
}

TEST(SampledCoverage, HairlinesKeepTheirWeightWhereverTheyFall) {
  // A sampled stroke thinner than a device pixel, at several scales and sub-pixel places,
  // across and down: the ink across the line is its device width (times 255) wherever it
  // falls, and all of it lies in the pixel-wide band around the line.
  const struct {
    double scale, width;  // the transform's scale; the width in device pixels
  } sizes[] = {{1, 0.2}, {1, 0.6}, {0.5, 0.4}, {2, 0.1}};
  for (const auto& sz : sizes)
    for (const double at : {2.0, 2.1, 2.3, 2.45, 2.7})
      for (const bool down : {false, true}) {
        const Image img = draw([&](Scene& s) {
          s.set_sampled_coverage(true);
          s.set_paint(Color{0, 0, 0, 1});
          s.set_transform(Affine::scale(sz.scale));
          const double c = at / sz.scale, len = 8 / sz.scale;
          Path p;
          if (down)
            p.move_to({c, 0}).line_to({c, len});
          else
            p.move_to({0, c}).line_to({len, c});
          StrokeStyle st;
          st.width = sz.width / sz.scale;
          s.stroke_path(p, st);
        });
        int ink = 0, outside = 0;
        for (int k = 0; k < 8; ++k) {
          const int a = down ? img.at(k, 4)[3] : img.at(4, k)[3];
          ink += a;
          if (k + 1 <= at - 0.5 || k >= at + 0.5) outside += a;
        }
        SCOPED_TRACE(testing::Message() << "scale " << sz.scale << " width " << sz.width << " at "
                                        << at << (down ? " down" : " across"));
        EXPECT_NEAR(ink, sz.width * 255, 2);
        EXPECT_EQ(outside, 0);
      }
}

TEST(SampledCoverage, ClipsAndRegionsMatchAFullRender) {
  // A sampled fill under a clip and inside a damage region gives the pixels a full
  // render gives there; a fill much larger than the target is cut to it.
  auto scene = [] {
    Scene s(64, 64);
    s.set_sampled_coverage(true);
    s.push_clip_layer(geom::rect_path({4, 4, 60, 60}));
    s.set_paint(Color{0.2f, 0.4f, 0.6f, 0.8f});
    Path p;
    p.move_to({-5000, 10.3})
        .line_to({5000, 30.7})
        .line_to({5000, 60})
        .line_to({-5000, 50})
        .close_path();
    s.fill_path(p);
    s.pop_layer();
    return s;
  };
  const Scene s = scene();
  const Image full = render(s);
  Image part(64, 64);
  Renderer r;
  const RegionRect region{10, 10, 40, 40};
  ASSERT_FALSE(r.render(s, part.target(), std::span<const RegionRect>(&region, 1)));
  for (int y = 10; y < 40; ++y)
    for (int x = 10; x < 40; ++x) ASSERT_EQ(part.at(x, y), full.at(x, y)) << x << "," << y;
  EXPECT_EQ(full.at(2, 40)[3], 0);     // clipped away
  EXPECT_EQ(full.at(30, 40)[3], 204);  // inside: the paint's alpha
}

}  // namespace

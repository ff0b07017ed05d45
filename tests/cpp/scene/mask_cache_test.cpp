// Small fills and glyph runs are drawn through coverage masks the renderer
// keeps between draws and renders. These tests hold that path to a direct
// scan conversion of the same shape, and a warm renderer to a fresh one.
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "scene_test_util.h"

using namespace scene_test;

namespace {

int worst_difference(const Image& a, const Image& b) {
  int worst = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i)
    worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
  return worst;
}

// A path with a lone move far away: it fills the same pixels, but its extent
// is too large for a kept mask, so the renderer scan-converts it in place.
std::shared_ptr<const Path> drawn_in_place(const Path& p) {
  Path q = p;
  q.move_to({5000, 5000});
  return std::make_shared<const Path>(std::move(q));
}

Path star() {
  Path p;
  for (int i = 0; i < 5; ++i) {
    const double a = -1.5707963 + i * 2 * 2.5132741;
    const Point q{10 + 9 * std::cos(a), 10 + 9 * std::sin(a)};
    if (i == 0)
      p.move_to(q);
    else
      p.line_to(q);
  }
  p.close_path();
  return p;
}

struct Case {
  const char* name;
  Affine transform;
  Paint paint;
  FillRule rule;
};

}  // namespace

TEST(MaskCache, MaskedFillsMatchFillsScanConvertedInPlace) {
  const Gradient vertical{LinearGradient{{0, 0}, {0, 20}},
                          {{0, {0.9f, 0.2f, 0.1f, 1}}, {1, {0.1f, 0.3f, 0.9f, 1}}},
                          Extend::Pad};
  const Gradient diagonal{
      LinearGradient{{0, 0}, {20, 14}},
      {{0, {0.2f, 0.8f, 0.1f, 0.5f}}, {0.6f, {1, 1, 0, 1}}, {1, {0.1f, 0.1f, 0.6f, 0.3f}}},
      Extend::Reflect};
  const Gradient radial{RadialGradient{{10, 10}, 0, {10, 10}, 10},
                        {{0, {1, 1, 1, 1}}, {1, {0, 0, 0, 1}}},
                        Extend::Pad};
  const Case cases[] = {
      {"whole pixels, solid", Affine::translate(7, 5), Color{0.2f, 0.4f, 0.8f, 1},
       FillRule::NonZero},
      {"sub-pixel offset, translucent", Affine::translate(7.3, 5.61),
       Color{0.8f, 0.1f, 0.1f, 0.55f}, FillRule::NonZero},
      {"even-odd star", Affine::translate(3.5, 2.25), Color{0, 0, 0, 1}, FillRule::EvenOdd},
      {"scaled, vertical gradient", Affine::translate(2.125, 1) * Affine::scale(1.7), vertical,
       FillRule::NonZero},
      {"rotated, translucent diagonal gradient", Affine::translate(20, 1.4) * Affine::rotate(0.6),
       diagonal, FillRule::EvenOdd},
      {"radial gradient", Affine::translate(9.9, 4), radial, FillRule::NonZero},
  };
  const std::shared_ptr<const Path> shapes[] = {
      std::make_shared<const Path>(geom::rounded_rect_path({0, 0, 20, 16}, 5)),
      std::make_shared<const Path>(star()),
  };
  // Where the shapes are drawn: no clip, whole-pixel rectangle clips and a
  // translucent layer (composited straight into the pixels), a rounded clip
  // (scan-converted by Cairo).
  // On the sample grid, strokes (one thin enough to be a hairline) are kept too.
  enum class Clip { None, WholePixels, NestedWholePixels, Rounded, Layer };
  enum class Draw { Fill, SampledFill, SampledStroke, SampledHairline };
  for (Draw draw : {Draw::Fill, Draw::SampledFill, Draw::SampledStroke, Draw::SampledHairline})
    for (Clip clip :
         {Clip::None, Clip::WholePixels, Clip::NestedWholePixels, Clip::Rounded, Clip::Layer})
      for (const Case& c : cases)
        for (const auto& shape : shapes) {
          Scene masked(48, 40), direct(48, 40);
          for (Scene* s : {&masked, &direct}) {
            s->set_sampled_coverage(draw != Draw::Fill);
            s->set_paint(Color{0.95f, 0.9f, 0.8f, 1});
            s->fill_rect({0, 0, 48, 40});
            if (clip == Clip::WholePixels || clip == Clip::NestedWholePixels)
              s->push_clip_layer(geom::rect_path({4, 3, 30, 33}));
            if (clip == Clip::NestedWholePixels) {
              s->set_transform(Affine::translate(10, 0));
              s->push_clip_layer(geom::rect_path({-2, 10, 30, 50}));
            }
            if (clip == Clip::Rounded)
              s->push_clip_layer(geom::rounded_rect_path({4, 3, 30, 33}, 6));
            if (clip == Clip::Layer) {
              Layer l;
              l.opacity = 0.7f;
              l.clip = geom::rect_path({2.5, 2, 40, 37});
              s->push_layer(l);
            }
            s->set_transform(c.transform);
            s->set_paint(c.paint);
            s->set_fill_rule(c.rule);
          }
          if (draw == Draw::Fill || draw == Draw::SampledFill) {
            masked.fill_path(shape);
            direct.fill_path(drawn_in_place(*shape));
          } else {
            StrokeStyle st;
            st.width = draw == Draw::SampledHairline ? 0.3 : 1.7;
            st.join = Join::Round;
            masked.stroke_path(shape, st);
            direct.stroke_path(drawn_in_place(*shape), st);
          }
          // Compositing through a mask rounds source x coverage over the pixel once;
          // Cairo's clipped span filling rounds the product and the blend apart, so
          // translucent sources may land two levels away, everything else one.
          bool translucent = false;
          if (const Color* k = std::get_if<Color>(&c.paint)) translucent = k->a < 1;
          if (const Gradient* g = std::get_if<Gradient>(&c.paint))
            for (const ColorStop& stop : g->stops) translucent = translucent || stop.color.a < 1;
          EXPECT_LE(worst_difference(render(masked), render(direct)), translucent ? 2 : 1)
              << c.name << ", clip " << int(clip) << ", draw " << int(draw);
        }
}

TEST(MaskCache, MaskedGlyphRunsMatchRunsScanConvertedInPlace) {
  auto bar = std::make_shared<const Path>(geom::rect_path({0.3, -9, 2.2, 0}));
  auto ring = std::make_shared<Path>();
  ring->append(geom::circle_path({4, -4}, 4));
  ring->append(geom::circle_path({4, -4}, 2.5));  // same winding: the hole is filled under non-zero
  auto far = std::make_shared<Path>();
  far->move_to({3000, 3000});
  far->line_to({3000, 3000.5});
  for (bool shear : {false, true}) {
    GlyphRun run;
    for (int i = 0; i < 5; ++i)
      run.glyphs.push_back(
          {0, i % 2 ? std::shared_ptr<const Path>(ring) : bar, 2.37 + i * 6.41, 14.6});
    if (shear) run.glyph_transform = Affine{1, 0, -0.3, 1, 0, 0};
    GlyphRun in_place = run;
    in_place.glyphs.push_back({0, far, 0, 0});  // draws nothing; makes the run too large to keep
    Scene masked(48, 20), direct(48, 20);
    masked.set_transform(Affine::translate(0.4, 0.2));
    direct.set_transform(Affine::translate(0.4, 0.2));
    EXPECT_FALSE(masked.draw_glyphs(run));
    EXPECT_FALSE(direct.draw_glyphs(in_place));
    EXPECT_LE(worst_difference(render(masked), render(direct)), 1) << "shear " << shear;
  }
}

TEST(MaskCache, AWarmRendererDrawsWhatAFreshOneDraws) {
  // One renderer draws a sequence of scenes that reuse one path and one run
  // under other transforms, offsets, rules and paints; each frame must equal
  // a fresh renderer's, so no kept mask stands in for a different draw.
  auto shape = std::make_shared<const Path>(star());
  auto same_shape_elsewhere = std::make_shared<const Path>(star());
  auto bar = std::make_shared<const Path>(geom::rect_path({0, -7, 2, 0}));
  auto dot = std::make_shared<const Path>(geom::circle_path({1.5, -1.5}, 1.5));
  const std::function<void(Scene&)> frames[] = {
      [&](Scene& s) {
        s.set_transform(Affine::translate(3, 4));
        s.fill_path(shape);
      },
      [&](Scene& s) {
        s.set_transform(Affine::translate(30, 14));
        s.fill_path(same_shape_elsewhere);
      },
      [&](Scene& s) {
        s.set_transform(Affine::translate(3.5, 4));
        s.fill_path(shape);
      },
      [&](Scene& s) {
        s.set_transform(Affine::translate(3, 4) * Affine::scale(1.5));
        s.fill_path(shape);
      },
      [&](Scene& s) {
        s.set_fill_rule(FillRule::EvenOdd);
        s.set_transform(Affine::translate(3, 4));
        s.fill_path(shape);
      },
      [&](Scene& s) {
        s.set_paint(Gradient{
            LinearGradient{{0, 0}, {20, 0}}, {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 1}}}, Extend::Pad});
        s.set_transform(Affine::translate(3, 4));
        s.fill_path(shape);
      },
      [&](Scene& s) {
        GlyphRun r;
        r.glyphs = {{0, bar, 2, 30}, {0, dot, 6.5, 30}, {0, bar, 11, 30}};
        ASSERT_FALSE(s.draw_glyphs(r));
      },
      [&](Scene& s) {  // the same outlines, one moved
        GlyphRun r;
        r.glyphs = {{0, bar, 2, 30}, {0, dot, 7.5, 30}, {0, bar, 11, 30}};
        ASSERT_FALSE(s.draw_glyphs(r));
      },
      [&](Scene& s) {  // the same positions, outlines swapped
        GlyphRun r;
        r.glyphs = {{0, dot, 2, 30}, {0, bar, 7.5, 30}, {0, bar, 11, 30}};
        ASSERT_FALSE(s.draw_glyphs(r));
      },
      // Coverage on the sample grid keeps masks of its own, for fills and for strokes
      // by their style.
      [&](Scene& s) {
        s.set_sampled_coverage(true);
        s.set_transform(Affine::translate(3, 4));
        s.fill_path(shape);
      },
      [&](Scene& s) {
        s.set_sampled_coverage(true);
        s.set_transform(Affine::translate(3, 4));
        s.stroke_path(shape, StrokeStyle{});
      },
      [&](Scene& s) {
        s.set_sampled_coverage(true);
        s.set_transform(Affine::translate(3, 4));
        StrokeStyle st;
        st.width = 2.5;
        st.join = Join::Round;
        s.stroke_path(shape, st);
      },
      [&](Scene& s) {
        s.set_sampled_coverage(true);
        s.set_transform(Affine::translate(3, 4) * Affine::scale(0.5));  // a hairline
        s.stroke_path(shape, StrokeStyle{});
      },
  };
  Renderer warm;
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < std::size(frames); ++i) {
      Scene s(56, 40);
      frames[i](s);
      Image w(56, 40), f(56, 40);
      ASSERT_FALSE(warm.render(s, w.target()));
      Renderer fresh;
      ASSERT_FALSE(fresh.render(s, f.target()));
      EXPECT_EQ(w.rgba, f.rgba) << "frame " << i << ", round " << round;
    }
}

TEST(MaskCache, TileScenesKeepWhatWasCompositedIntoThem) {
  // A tile is drawn into a fresh surface: masked draws and draws Cairo
  // scan-converts in place must both survive into the repeated tile.
  auto tile = std::make_shared<Scene>(25, 25);
  tile->set_paint(Color{0, 0, 1, 1});
  tile->fill_path(geom::rect_path({0, 0, 12.5, 12.5}));  // masked
  tile->set_paint(Color{1, 0, 0, 0.5f});
  tile->fill_path(drawn_in_place(geom::circle_path({12, 12}, 8)));  // over it, in place
  tile->set_paint(Color{0, 0.6f, 0, 1});
  tile->fill_path(geom::circle_path({20, 20}, 3));  // masked, over both
  const Image alone = render(*tile);
  Scene s(75, 50);
  s.set_paint(TileBrush{tile});
  s.fill_rect({0, 0, 75, 50});
  const Image tiled = render(s);
  int worst = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 75; ++x)
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::abs(tiled.at(x, y)[c] - alone.at(x % 25, y % 25)[c]));
  EXPECT_LE(worst, 1);
  EXPECT_EQ(alone.at(3, 3), (std::array<int, 4>{0, 0, 255, 255}));
}

TEST(MaskCache, KeptMasksStayWithinTheBudget) {
  // 300 distinct shapes, shadows and glyph runs of about 60 x 60 pixels each: far
  // more than a 256 KiB budget holds. What is kept after each render stays within
  // it, and the renders still equal a fresh renderer's. The same path objects come
  // back in every round (at another sub-pixel offset in the last), so a note of
  // the mask a path was last drawn through is met after that mask has gone.
  Renderer r;
  r.set_threads(1);
  r.set_mask_budget(256 * 1024);
  std::vector<std::shared_ptr<const Path>> shapes;
  for (int i = 0; i < 300; ++i)
    shapes.push_back(std::make_shared<const Path>(
        geom::rounded_rect_path({0, 0, 40.0 + i % 17, 30.0 + i / 17}, 3 + i % 5)));
  for (int round = 0; round < 3; ++round) {
    Scene s(400, 300);
    const double shift = round == 2 ? 0.25 : 0;
    for (int i = 0; i < 300; ++i) {
      s.set_transform(Affine::translate(13.0 * (i % 25) + shift, 20.0 * (i / 25)));
      s.set_paint(Color{0, 0, 0, 0.3f});
      s.fill_blurred_rounded_rect({0, 2, 40.0 + i % 17, 30.0 + i / 17}, 4, 2 + i % 3);
      s.set_paint(Color{0.2f, 0.5f, float(i % 10) / 10, 1});
      s.fill_path(shapes[size_t(i)]);
      GlyphRun run;
      run.glyphs = {{0, shapes[size_t(i)], 0, 0}, {0, shapes[size_t(299 - i)], 3.0 + i % 7, 1}};
      run.glyph_transform = Affine::scale(0.5);
      ASSERT_FALSE(s.draw_glyphs(run));
    }
    Image warm(400, 300), fresh(400, 300);
    ASSERT_FALSE(r.render(s, warm.target()));
    EXPECT_LE(r.cached_mask_bytes(), 256u * 1024) << "round " << round;
    EXPECT_GT(r.cached_mask_bytes(), 0u);
    Renderer other;
    other.set_threads(1);
    ASSERT_FALSE(other.render(s, fresh.target()));
    EXPECT_EQ(warm.rgba, fresh.rgba) << "round " << round;
  }
}

TEST(MaskCache, ARendererHoldsNothingItNoLongerNeeds) {
  // Renders of whole-pixel rectangles keep no mask. A small path drawn once, in an
  // animation that makes a new one every frame, is let go after a few thousand frames
  // once its mask has made way for others: the renderer's notes of small paths do not
  // grow without end.
  Renderer r;
  r.set_threads(1);
  r.set_mask_budget(16 * 1024);
  EXPECT_EQ(r.cached_mask_bytes(), 0u);
  Scene boxes(64, 64);
  boxes.set_paint(Color{0.2f, 0.4f, 0.6f, 1});
  boxes.fill_rect({0, 0, 64, 64});
  boxes.set_paint(Color{0.9f, 0.1f, 0.1f, 0.5f});
  boxes.fill_rect({3, 5, 40, 21});
  Image img(64, 64);
  ASSERT_FALSE(r.render(boxes, img.target()));
  EXPECT_EQ(r.cached_mask_bytes(), 0u);

  std::weak_ptr<const Path> first;
  for (int frame = 0; frame < 5000; ++frame) {
    auto path = std::make_shared<const Path>(geom::circle_path({8 + frame * 1e-3, 8}, 5));
    if (frame == 0) first = path;
    Scene s(16, 16);
    s.set_paint(Color{0.1f, 0.7f, 0.3f, 1});
    s.fill_path(path);
    Image out(16, 16);
    ASSERT_FALSE(r.render(s, out.target()));
    if (frame == 0) EXPECT_FALSE(first.expired());  // masks are kept at first
  }
  EXPECT_TRUE(first.expired());
  EXPECT_LE(r.cached_mask_bytes(), 16u * 1024);
}

TEST(MaskCache, MasksMadeByParallelBandsServeLaterSingleBandRenders) {
  // A full render split in bands keeps each band's masks apart; later renders of
  // small regions (one band) draw with them, taking them over, and must still
  // draw what a fresh renderer draws, making no mask again.
  Renderer r;
  r.set_threads(4);
  Scene s(480, 360);  // large enough to be split in bands
  for (int i = 0; i < 120; ++i) {
    s.set_transform(Affine::translate(40.0 * (i % 12), 36.0 * (i / 12)));
    s.set_paint(Color{0, 0, 0, 0.3f});
    s.fill_blurred_rounded_rect({0, 2, 20.0 + i % 7, 14.0 + i % 5}, 4, 2);
    s.set_paint(Color{0.2f, 0.5f, float(i % 10) / 10, 1});
    s.fill_path(geom::rounded_rect_path({0, 0, 20.0 + i % 7, 14.0 + i % 5}, 3 + i % 4));
  }
  Image full(480, 360);
  ASSERT_FALSE(r.render(s, full.target()));
  const size_t kept = r.cached_mask_bytes();
  ASSERT_GT(kept, 0u);
  const RegionRect regions[] = {{10, 10, 60, 60},
                                {380, 300, 480, 360},
                                {150, 100, 230, 180},
                                {10, 10, 60, 60},
                                {0, 200, 480, 230}};
  for (const RegionRect& region : regions) {
    Image warm = full, fresh = full;
    ASSERT_FALSE(r.render(s, warm.target(), {&region, 1}));
    Renderer other;
    other.set_threads(1);
    ASSERT_FALSE(other.render(s, fresh.target(), {&region, 1}));
    EXPECT_EQ(warm.rgba, fresh.rgba) << region.x0 << ", " << region.y0;
    EXPECT_EQ(r.cached_mask_bytes(), kept) << region.x0 << ", " << region.y0;
  }
}

TEST(MaskCache, ShapesOfEverySizeKeepAMaskOfTheirOwn) {
  // Rectangles of 1..39 x 1..39 pixels at a sub-pixel offset: each is a shape of
  // its own, so each render of one keeps one more mask. Shapes whose keys
  // collided would be drawn directly instead, keeping nothing.
  Renderer r;
  r.set_threads(1);
  size_t kept = r.cached_mask_bytes();
  int refused = 0;
  for (int w = 1; w < 40; ++w) {
    for (int h = 1; h < 40; ++h) {
      Path p;
      p.move_to({0, 0});
      p.line_to({double(w), 0});
      p.line_to({double(w), double(h)});
      p.line_to({0, double(h)});
      p.close_path();
      Scene s(48, 48);
      s.set_transform(Affine::translate(2.3, 2.6));
      s.set_paint(Color{0.2f, 0.4f, 0.8f, 1});
      s.fill_path(std::make_shared<const Path>(std::move(p)));
      Image img(48, 48);
      ASSERT_FALSE(r.render(s, img.target()));
      if (r.cached_mask_bytes() <= kept) ++refused;
      kept = r.cached_mask_bytes();
    }
  }
  EXPECT_EQ(refused, 0);
}

TEST(MaskCache, RunMasksMadeAheadByHelpersDrawWhatRunsMadeOneByOneDraw) {
  // Lines of glyph runs, each line at its own sub-pixel offset, with what ends
  // or bends a batch of masks made ahead: a run drawn through the glyph cache,
  // the same run twice, runs under a curved clip, runs drawn without
  // anti-aliasing, a line outside the region. A renderer whose painter has runs'
  // masks made by helper threads must draw what one drawing them one by one
  // draws, and keep the same masks, whichever thread made each.
  auto bar = std::make_shared<const Path>(geom::rect_path({0.3, -9, 2.2, 0}));
  auto ring = std::make_shared<Path>();
  ring->append(geom::circle_path({3, -4}, 3));
  ring->append(geom::circle_path({3, -4}, 1.5));
  auto dot = std::make_shared<const Path>(geom::circle_path({1.5, -1.5}, 1.5));
  const std::shared_ptr<const Path> outlines[] = {bar, ring, dot};
  auto run_of = [&](int line, int k, bool cached = false) {
    GlyphRun run;
    run.use_cache = cached;
    for (int g = 0; g < 2 + (line + k) % 6; ++g)
      run.glyphs.push_back({cached ? uint64_t(1 + (g + k) % 3) : 0, outlines[size_t((g + k) % 3)],
                            5.0 + k * 47.3 + g * 6.41, 12.0});
    return run;
  };
  Scene s(400, 150);
  for (int line = 0; line < 8; ++line) {
    if (line == 3) s.push_layer(Layer{.clip = geom::circle_path({200, 70}, 90)});
    if (line == 5) s.set_antialias(false);
    s.set_transform(Affine::translate(3.25 + 0.125 * line, 2 + line * 17.3));
    for (int k = 0; k < 8; ++k) {
      s.set_paint(Color{0.1f * float(k), 0.5f, 1 - 0.1f * float(line), 1});
      ASSERT_FALSE(s.draw_glyphs(run_of(line, k, k == 4)));
      if (k == 6) ASSERT_FALSE(s.draw_glyphs(run_of(line, k)));  // the same run again
    }
    if (line == 3) s.pop_layer();
    if (line == 5) s.set_antialias(true);
  }
  const RegionRect regions[] = {{0, 0, 400, 150}, {0, 38, 400, 72}, {120, 90, 260, 130}};
  for (int round = 0; round < 6; ++round)
    for (const RegionRect& region : regions) {
      Renderer ahead, one_by_one;
      ahead.set_threads(4);
      one_by_one.set_threads(1);
      Image a(400, 150, 40), b(400, 150, 40);
      for (int twice = 0; twice < 2; ++twice) {  // masks made, then masks kept
        ASSERT_FALSE(ahead.render(s, a.target(), {&region, 1}));
        ASSERT_FALSE(one_by_one.render(s, b.target(), {&region, 1}));
        EXPECT_EQ(a.rgba, b.rgba) << "region " << region.y0 << ", round " << round;
        EXPECT_EQ(ahead.cached_mask_bytes(), one_by_one.cached_mask_bytes())
            << "region " << region.y0 << ", round " << round;
      }
    }
}

namespace {
// A w x h view scrolled down by `scroll`: its backdrop filled, its clip pushed
// (popped by the caller) and its content transform set.
Scene scrolled_view(uint32_t w, uint32_t h, double scroll) {
  Scene s(w, h);
  s.set_paint(Color{0.1f, 0.1f, 0.15f, 1});
  s.fill_rect({0, 0, double(w), double(h)});
  s.push_clip_rect({0, 0, double(w), double(h)});
  s.set_transform(Affine::translate(0, -scroll));
  return s;
}
}  // namespace

TEST(MaskCache, RunsRecordedAheadKeepTheirTransformAndLeaveOutTheUnusable) {
  // Each run recorded ahead keeps the transform current at the time and draws nothing in the
  // scene; a run with a glyph that is not finite, a glyph transform that is not finite, or
  // recorded under a transform that is not finite is left out, and so is every run past the cap.
  const double nan = std::nan("");
  auto box = std::make_shared<const Path>(geom::rect_path({0, -2, 2, 0}));
  auto run_at = [&](double x, double y) {
    GlyphRun run;
    run.glyphs.push_back({1, box, x, y});
    return run;
  };
  Scene s(10, 10);
  s.set_paint(Color{1, 0, 0, 1});
  s.set_transform(Affine::translate(3, 0));
  s.draw_glyphs_ahead(run_at(1, 5));
  s.draw_glyphs_ahead(run_at(nan, 5));
  GlyphRun bent = run_at(1, 5);
  bent.glyph_transform = Affine{1, 0, INFINITY, 1, 0, 0};
  s.draw_glyphs_ahead(bent);
  s.set_transform(Affine{nan, 0, 0, 1, 0, 0});
  s.draw_glyphs_ahead(run_at(1, 5));
  s.set_transform(Affine::scale(2));
  s.draw_glyphs_ahead(run_at(2, 5));
  ASSERT_EQ(s.ahead().size(), 2u);
  EXPECT_EQ(s.ahead()[0].transform.e, 3);
  EXPECT_EQ(s.ahead()[1].transform.a, 2);
  EXPECT_EQ(s.ahead()[1].run.glyphs[0].x, 2);
  EXPECT_TRUE(s.ahead()[1].run.outlines_checked);
  for (size_t i = s.ahead().size(); i < Scene::kMaxAheadRuns + 3; ++i)
    s.draw_glyphs_ahead(run_at(double(i), 5));
  ASSERT_EQ(s.ahead().size(), Scene::kMaxAheadRuns);
  EXPECT_EQ(s.ahead().back().run.glyphs[0].x, double(Scene::kMaxAheadRuns - 1));
  int inked = 0;
  for (uint8_t v : render(s).rgba) inked += v != 0;
  EXPECT_EQ(inked, 0);
}

TEST(MaskCache, RunMasksMadeAheadOfAScrollServeTheFrameThatShowsIt) {
  // A long text of glyph-run lines in a 400 x 150 view, scrolled down and up by whole
  // lines and by fractions. Each frame records the lines just beyond the view's edges
  // to be made ahead, draws the strip the scroll uncovers, and must draw what a
  // renderer that makes nothing ahead draws. A step of whole lines finds the mask of
  // the line it brings in made already. Over the long scroll, what is kept stays
  // within the mask budget.
  auto bar = std::make_shared<const Path>(geom::rect_path({0.3, -9, 2.2, 0}));
  auto dot = std::make_shared<const Path>(geom::circle_path({1.5, -1.5}, 1.5));
  constexpr double kLine = 17;
  auto line_run = [&](int line, int k) {
    GlyphRun run;
    for (int g = 0; g < 3 + (line * 7 + k) % 9; ++g)
      run.glyphs.push_back({0, (g + line) % 3 ? bar : dot, 5.0 + k * 95.3 + g * 6.41,
                            12.0 + kLine * line + 0.25 * (g % 2)});
    return run;
  };
  auto frame = [&](double scroll) {
    Scene s = scrolled_view(400, 150, std::round(scroll));
    const int first = int(std::floor(scroll / kLine));
    for (int line = std::max(first - 3, 0); line < first + 13; ++line)
      for (int k = 0; k < 4; ++k) {
        const double top = kLine * line - std::round(scroll);
        s.set_paint(Color{0.2f * float(k), 0.8f, 0.5f, 1});
        if (top + kLine <= 0 || top >= 150)
          s.draw_glyphs_ahead(line_run(line, k));
        else
          EXPECT_FALSE(s.draw_glyphs(line_run(line, k)));
      }
    s.pop_layer();
    return s;
  };
  constexpr size_t kBudget = 96 * 1024;
  Renderer ahead, none;
  ahead.set_threads(4);
  ahead.set_mask_budget(kBudget);
  none.set_threads(1);
  Image a(400, 150), b(400, 150);
  double at = 0;
  ASSERT_FALSE(ahead.render(frame(at), a.target()));
  ASSERT_FALSE(none.render(frame(at), b.target()));
  // Down by lines a long way, back up by lines, then by fractions of a line.
  std::vector<double> steps(60, kLine);
  steps.insert(steps.end(), 10, -kLine);
  for (double f : {8.5, -4.25, 12.75, -30.0}) steps.push_back(f);
  for (size_t i = 0; i < steps.size(); ++i) {
    // Helpers make the masks ahead between frames, as they would between paced frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int before = int(std::round(at));
    at += steps[i];
    const int now = int(std::round(at));
    const RegionRect strip = now > before ? RegionRect{0, uint16_t(150 - (now - before)), 400, 150}
                                          : RegionRect{0, 0, 400, uint16_t(before - now)};
    const Scene s = frame(at);
    // What the screen keeps moves with the scroll, then the strip is drawn.
    Image moved_a = a, moved_b = b;
    for (int y = 0; y < 150; ++y) {
      const int from = y + now - before;
      if (from < 0 || from >= 150) continue;
      for (int x = 0; x < 400; ++x)
        for (int c = 0; c < 4; ++c) {
          moved_a.rgba[size_t(y * 400 + x) * 4 + c] = a.rgba[size_t(from * 400 + x) * 4 + c];
          moved_b.rgba[size_t(y * 400 + x) * 4 + c] = b.rgba[size_t(from * 400 + x) * 4 + c];
        }
    }
    a = moved_a;
    b = moved_b;
    ASSERT_FALSE(ahead.render(s, a.target(), {&strip, 1}));
    ASSERT_FALSE(none.render(s, b.target(), {&strip, 1}));
    EXPECT_EQ(a.rgba, b.rgba) << "step " << i;
    EXPECT_LE(ahead.cached_mask_bytes(), kBudget) << "step " << i;
  }
  EXPECT_EQ(none.masks_made_ahead_used(), 0u);
  // Nearly every whole-line step downwards drew its new line from masks made ahead.
  EXPECT_GE(ahead.masks_made_ahead_used(), 30u);
}

TEST(MaskCache, RunsOutOfSightAlreadyKeptLeaveTheRestToBeMadeAhead) {
  // A view one line high scrolled down a line at a time. Each frame lists first the
  // runs of the lines the scroll took out of the view (their masks are kept from when
  // they showed), then the run of the next line. The kept ones are passed over, the
  // next line's mask is still made ahead at every step, and the frame that shows it
  // draws what a renderer that makes nothing ahead draws.
  auto bar = std::make_shared<const Path>(geom::rect_path({0.3, -9, 2.2, 0}));
  constexpr double kLine = 12;
  constexpr int kSteps = 12;
  auto line_run = [&](int line) {
    GlyphRun run;
    for (int g = 0; g < 4 + line % 3; ++g)
      run.glyphs.push_back({0, bar, 4.0 + g * 7.3 + line % 5, 10.0 + kLine * line});
    return run;
  };
  auto frame = [&](int shown) {
    Scene s = scrolled_view(120, 12, kLine * shown);
    s.set_paint(Color{0.9f, 0.8f, 0.5f, 1});
    for (int line = 0; line < shown; ++line) s.draw_glyphs_ahead(line_run(line));
    s.draw_glyphs_ahead(line_run(shown + 1));
    EXPECT_FALSE(s.draw_glyphs(line_run(shown)));
    s.pop_layer();
    return s;
  };
  Renderer ahead, none;
  ahead.set_threads(4);
  none.set_threads(1);
  for (int shown = 0; shown < kSteps; ++shown) {
    Image a(120, 12), b(120, 12);
    const Scene s = frame(shown);
    ASSERT_FALSE(ahead.render(s, a.target()));
    ASSERT_FALSE(none.render(s, b.target()));
    EXPECT_EQ(a.rgba, b.rgba) << "line " << shown;
    // Helpers make the masks ahead between frames, as they would between paced frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(none.masks_made_ahead_used(), 0u);
  // The lines after the first were drawn from the masks made ahead of them (a few may
  // miss theirs on a loaded machine, where the helpers were not done in time).
  EXPECT_GE(ahead.masks_made_ahead_used(), size_t(kSteps / 2));
}

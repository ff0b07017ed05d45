// The damage tracker: frames without change, single-node changes, the merge
// rule, the environment switches, and a randomised run of tree mutations in
// which every partial frame must equal a full render and verify mode must
// find no missed damage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <sstream>

#include "damage_test_util.h"
#include "engine_render/shader_pass.h"
#include "engine_render/svg_paint.h"

namespace engine_render {
namespace {

using namespace testing;
using damage::merge;
using engine_core::Color;

const Color kRed = Color::from_rgba8(220, 30, 30);
const Color kBlue = Color::from_rgba8(30, 60, 220);
const Color kWhite = Color::from_rgba8(255, 255, 255);

TEST(DamageTracker, FirstFrameFullThenNoneThenOnlyTheChangedFill) {
  SceneTree t(200, 100);
  const NodeId a = t.add(node::BoxKind{}, fill_of(kRed), at(10, 10, 30, 20));
  t.add(node::BoxKind{}, fill_of(kBlue), at(100, 50, 40, 40));
  PartialWindow win(t);
  EXPECT_EQ(win.frame().kind, Damage::Kind::Full);
  EXPECT_EQ(win.frame().kind, Damage::Kind::None);
  t.tree.get_mut(a)->paint.fill = kBlue;
  const Damage d = win.frame();
  ASSERT_EQ(d.kind, Damage::Kind::Rects);
  ASSERT_EQ(d.rects.size(), 1u);
  // The box, grown by 2 pixels for antialiasing.
  EXPECT_EQ(d.rects[0], (Rect{8, 8, 42, 32}));
  EXPECT_EQ(win.tracker().incremental_passes, 2u);
  EXPECT_TRUE(win.matches_full_render(0, "fill-change"));
}

// Cards as a toolkit draws them: a rounded, bordered box with a gradient and a
// blurred shadow, a neighbour whose shadow reaches into it, and a few nodes
// whose fill must not be narrowed to their box.
struct Cards {
  SceneTree t{240, 160};
  NodeId card, faded, label, path, fitted, blurred, thick, rule, picture, icon, haze;

  static engine_core::gradient::Gradient ramp(Color a, Color b) {
    return engine_core::gradient::Gradient::create(engine_core::gradient::GradientKind::linear(90),
                                                   {{a, 0.0f}, {b, 1.0f}})
        .value();
  }
  // As many pixels as the box it fills, so no sampling blurs them.
  static node::ImageState pixels(std::uint8_t red) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) {
        const std::uint8_t q = std::uint8_t((x / 6 + y / 6) % 2 ? 255 : 0);
        rgba.insert(rgba.end(), {red, q, std::uint8_t(255 - q), 255});
      }
    }
    node::ImageState img;
    img.set_pixels(std::move(rgba), 24, 24);
    img.fit = node::ContentFit::Fill;
    return img;
  }
  static node::SvgState document(const char* colour) {
    const std::string src =
        std::string("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>") +
        "<circle cx='5' cy='5' r='5' fill='" + colour + "'/></svg>";
    auto state = node::SvgState::empty();
    state.document =
        engine_core::svg::SvgDocument::parse_full(src, current_svg_fonts(), nullptr, std::nullopt)
            .value();
    return state;
  }
  static node::PaintProperties card_paint() {
    node::PaintProperties p;
    p.corner_radius = 6.0;
    p.stroke_width = 1.0;
    p.stroke_color = Color::from_rgba8(30, 30, 40);
    p.effects.mut().shadows =
        node::Shadows{node::Shadow{Color::from_rgba8(0, 0, 0, 80), 0, 4, 6, 0}};
    p.fill_gradient =
        std::make_unique<engine_core::animation::Animated<engine_core::gradient::Gradient>>(
            ramp(Color::from_rgba8(80, 120, 240), Color::from_rgba8(240, 90, 140)));
    return p;
  }

  Cards() {
    card = t.add(node::BoxKind{}, card_paint(), at(60, 50, 40, 30));
    t.add(node::BoxKind{}, fill_of(kWhite), at(4, 4, 6, 6), card);  // drawn over the card
    t.add(node::BoxKind{}, card_paint(), at(104, 50, 40, 30));      // its shadow reaches the card
    node::PaintProperties half = card_paint();
    half.opacity = 0.5;
    faded = t.add(node::BoxKind{}, std::move(half), at(20, 100, 30, 30));
    node::TextState words;
    words.text = "Label";
    words.font_size = 12;
    node::PaintProperties shadowed_text = fill_of(Color::from_rgba8(20, 20, 20));
    shadowed_text.effects.mut().shadows =
        node::Shadows{node::Shadow{Color::from_rgba8(0, 0, 0, 80), 0, 3, 4, 0}};
    label = t.add(words, std::move(shadowed_text), at(10, 10, 40, 16));
    engine_core::path::PathState ps;
    ps.data = engine_core::path::PathData::from_svg("M-10 -10 L30 30 L-10 30 Z").value();
    path = t.add(std::move(ps), fill_of(kRed), at(170, 20, 20, 20));
    // A view box twice as small as the box: the path is drawn at twice its size, past the box.
    engine_core::path::PathState fit;
    fit.data = engine_core::path::PathData::from_svg("M-5 -5 L15 -5 L15 15 Z").value();
    fit.view_box = std::array<double, 4>{0, 0, 10, 10};
    fitted = t.add(std::move(fit), fill_of(kRed), at(120, 20, 20, 20));
    node::PaintProperties soft = card_paint();
    soft.effects.mut().blur = 2.0;
    blurred = t.add(node::BoxKind{}, std::move(soft), at(70, 110, 30, 30));
    // A border wider than its box reaches out of it.
    node::PaintProperties wide = fill_of(kBlue);
    wide.stroke_width = 16.0;
    wide.stroke_color = Color::from_rgba8(200, 160, 0);
    thick = t.add(node::BoxKind{}, std::move(wide), at(180, 100, 10, 10));
    // A rule of no height, its 1-pixel border scaled up eightfold: the border reaches out
    // of the box by 8 pixels, past what antialiasing allows for.
    node::PaintProperties hairline = fill_of(kBlue);
    hairline.stroke_width = 1.0;
    hairline.stroke_color = Color::from_rgba8(200, 160, 0);
    hairline.effects.mut().scale = 8.0;
    rule = t.add(node::BoxKind{}, std::move(hairline), at(200, 140, 4, 0));
    picture = t.add(pixels(255), card_paint(), at(120, 110, 24, 24));
    icon = t.add(document("#ff0000"), card_paint(), at(200, 40, 24, 24));
    // Blurred by a pixel and nothing else: its edge spreads 3 pixels out.
    node::PaintProperties hazy = fill_of(kBlue);
    hazy.effects.mut().blur = 1.0;
    haze = t.add(node::BoxKind{}, std::move(hazy), at(10, 50, 20, 20));
  }
  using Node = engine_core::node::Node;
  Node* get(NodeId id) { return t.tree.get_mut(id); }
};

TEST(DamageTracker, InBoxPaintDamagesTheBoxAndEverythingElseThePaintedRect) {
  struct Case {
    const char* what;
    NodeId Cards::*subject;
    std::function<void(Cards&, Cards::Node&)> change;
    std::optional<Rect> only;  // the one rectangle damaged, or nothing for "the painted rects"
    std::function<void(Cards&, Cards::Node&)> before = nullptr;  // the state the change starts from
  };
  const Color kGreen = Color::from_rgba8(20, 200, 60);
  // The card's box (60, 50)-(100, 80) grown by 2 pixels.
  const Rect card_box{58, 48, 102, 82};
  const std::vector<Case> cases = {
      // What stays inside the box damages the box.
      {"fill colour", &Cards::card,
       [&](Cards&, Cards::Node& n) {
         n.paint.fill_gradient.reset();
         n.paint.fill = kGreen;
       },
       card_box},
      {"fill gradient", &Cards::card,
       [&](Cards&, Cards::Node& n) { n.paint.fill_gradient->value = Cards::ramp(kGreen, kRed); },
       card_box},
      {"border colour", &Cards::card, [&](Cards&, Cards::Node& n) { n.paint.stroke_color = kRed; },
       card_box},
      {"border gradient", &Cards::card,
       [&](Cards&, Cards::Node& n) {
         n.paint.stroke_gradient =
             std::make_unique<engine_core::gradient::Gradient>(Cards::ramp(kRed, kBlue));
       },
       card_box},
      {"border gradient colours", &Cards::card,
       [&](Cards&, Cards::Node& n) {
         n.paint.stroke_gradient =
             std::make_unique<engine_core::gradient::Gradient>(Cards::ramp(kGreen, kBlue));
       },
       card_box,
       [&](Cards&, Cards::Node& n) {
         n.paint.stroke_gradient =
             std::make_unique<engine_core::gradient::Gradient>(Cards::ramp(kRed, kBlue));
       }},
      {"fill of a half-transparent card", &Cards::faded,
       [&](Cards&, Cards::Node& n) {
         n.paint.fill_gradient.reset();
         n.paint.fill = kGreen;
       },
       Rect{18, 98, 52, 132}},
      {"border colour of a border wider than its box", &Cards::thick,
       [&](Cards&, Cards::Node& n) { n.paint.stroke_color = kRed; }, Rect{172, 92, 198, 118}},
      {"border colour of a scaled rule of no height", &Cards::rule,
       [&](Cards&, Cards::Node& n) { n.paint.stroke_color = kRed; }, Rect{176, 130, 228, 150}},
      {"image pixels", &Cards::picture, [&](Cards&, Cards::Node& n) { n.kind = Cards::pixels(40); },
       Rect{118, 108, 146, 136}},
      {"image fit", &Cards::picture,
       [&](Cards&, Cards::Node& n) { n.kind.image()->fit = node::ContentFit::Contain; },
       Rect{118, 108, 146, 136}},
      {"svg document", &Cards::icon,
       [&](Cards&, Cards::Node& n) { n.kind = Cards::document("#0000ff"); },
       Rect{198, 38, 226, 66}},
      // What reaches outside it damages the painted rects.
      {"shadow colour", &Cards::card,
       [&](Cards&, Cards::Node& n) {
         n.paint.effects.mut().shadows.value[0].color = Color::from_rgba8(200, 0, 0, 80);
       },
       std::nullopt},
      {"shadow offset", &Cards::card,
       [&](Cards&, Cards::Node& n) { n.paint.effects.mut().shadows.value[0].offset_y = 1; },
       std::nullopt},
      {"size", &Cards::card,
       [&](Cards& c, Cards::Node&) { c.t.tree.set_layout_style(c.card, at(60, 50, 44, 30)); },
       std::nullopt},
      {"translate", &Cards::card,
       [&](Cards&, Cards::Node& n) { n.paint.effects.mut().translate_y = 3.0; }, std::nullopt},
      {"opacity", &Cards::card, [&](Cards&, Cards::Node& n) { n.paint.opacity = 0.6; },
       std::nullopt},
      {"blur", &Cards::card, [&](Cards&, Cards::Node& n) { n.paint.effects.mut().blur = 1.0; },
       std::nullopt},
      {"border width", &Cards::card, [&](Cards&, Cards::Node& n) { n.paint.stroke_width = 3.0; },
       std::nullopt},
      {"corner radius", &Cards::card, [&](Cards&, Cards::Node& n) { n.paint.corner_radius = 12.0; },
       std::nullopt},
      {"move of a border wider than its box", &Cards::thick,
       [&](Cards&, Cards::Node& n) { n.paint.effects.mut().translate_x = 20.0; }, std::nullopt},
      {"blend mode", &Cards::card,
       [&](Cards&, Cards::Node& n) { n.paint.blend_mode = node::Blend::Multiply; }, std::nullopt},
      // Nodes whose fill reaches past the box, or spreads, keep their painted rect.
      {"fill of a shadowed label", &Cards::label,
       [&](Cards&, Cards::Node& n) { n.paint.fill = kRed; }, std::nullopt},
      {"fill of a path drawn past its box", &Cards::path,
       [&](Cards&, Cards::Node& n) { n.paint.fill = kGreen; }, std::nullopt},
      {"fill of a path scaled by its view box", &Cards::fitted,
       [&](Cards&, Cards::Node& n) { n.paint.fill = kGreen; }, std::nullopt},
      {"padding of a path", &Cards::fitted,
       [&](Cards& c, Cards::Node&) {
         Style padded = at(120, 20, 20, 20);
         const auto four = zav::layout::LengthPercentage::length(4);
         padded.padding = {four, four, four, four};
         c.t.tree.set_layout_style(c.fitted, padded);
       },
       std::nullopt},
      {"fill of a blurred card", &Cards::blurred,
       [&](Cards&, Cards::Node& n) {
         n.paint.fill_gradient.reset();
         n.paint.fill = kGreen;
       },
       std::nullopt},
      {"fill of a box blurred by a pixel", &Cards::haze,
       [&](Cards&, Cards::Node& n) { n.paint.fill = kGreen; }, std::nullopt},
  };
  for (const Case& c : cases) {
    Cards w;
    const NodeId id = w.*c.subject;
    if (c.before) c.before(w, *w.get(id));
    PartialWindow win(w.t);
    win.frame();
    const Rect before = *win.tracker().find_painted(id);
    c.change(w, *w.get(id));
    const Damage d = win.frame();
    ASSERT_EQ(d.kind, Damage::Kind::Rects) << c.what;
    if (c.only) {
      EXPECT_EQ(d.rects, std::vector<Rect>{*c.only}) << c.what;
    } else {
      const Rect after = *win.tracker().find_painted(id);
      EXPECT_GE(damage::covers(d.rects, before), before.area()) << c.what;
      EXPECT_GE(damage::covers(d.rects, after), after.area()) << c.what;
    }
    EXPECT_TRUE(win.matches_full_render(0, std::string("in-box ") + c.what)) << c.what;
  }
}

TEST(DamageTracker, MovesDamageOldAndNewPlaceAndBigChangesAreFull) {
  SceneTree t(200, 100);
  const NodeId a = t.add(node::BoxKind{}, fill_of(kRed), at(10, 10, 20, 20));
  const NodeId big = t.add(node::BoxKind{}, fill_of(kBlue), at(0, 40, 200, 60));
  PartialWindow win(t);
  win.frame();
  t.tree.get_mut(a)->paint.effects.mut().translate_x = 100.0;
  Damage d = win.frame();
  ASSERT_EQ(d.kind, Damage::Kind::Rects);
  ASSERT_EQ(d.rects.size(), 2u);
  EXPECT_EQ(d.rects[0], (Rect{8, 8, 32, 32}));
  EXPECT_EQ(d.rects[1], (Rect{108, 8, 132, 32}));
  EXPECT_TRUE(win.matches_full_render(0, "move"));
  // 200 x 60 of a 200 x 100 window is more than half of it.
  t.tree.get_mut(big)->paint.fill = kRed;
  EXPECT_EQ(win.frame().kind, Damage::Kind::Full);
  EXPECT_TRUE(win.matches_full_render(0, "big"));
}

TEST(DamageTracker, ZIndexDamagesTheSubtreeExtentBeforeAndAfter) {
  SceneTree t(200, 200);
  const NodeId parent = t.add(node::ContainerKind{}, {}, at(10, 10, 20, 20));
  t.add(node::BoxKind{}, fill_of(kRed), at(40, 40, 20, 20), parent);  // reaches past its parent
  t.add(node::BoxKind{}, fill_of(kBlue), at(20, 20, 50, 50));
  PartialWindow win(t);
  win.frame();
  t.tree.get_mut(parent)->z_index = 1;
  const Damage d = win.frame();
  ASSERT_EQ(d.kind, Damage::Kind::Rects);
  ASSERT_EQ(d.rects.size(), 1u);
  EXPECT_EQ(d.rects[0], (Rect{8, 8, 72, 72}));
  EXPECT_TRUE(win.matches_full_render(0, "z-index"));
}

TEST(DamageTracker, AChildClippedToNothingDoesNotStretchItsParentsExtent) {
  // A zero-width scroll view cuts its content to nothing: the content records (0, 0, 0, 0),
  // which must not pull the box's subtree extent to the window origin.
  SceneTree t(400, 400);
  const NodeId box = t.add(node::ContainerKind{}, {}, at(200, 200, 80, 80));
  t.add(node::BoxKind{}, fill_of(kRed), at(0, 0, 40, 40), box);
  const NodeId sv = t.add(node::ScrollViewState{}, {}, at(50, 0, 0, 80), box);
  t.add(node::BoxKind{}, fill_of(kBlue), at(0, 0, 20, 20), sv);
  PartialWindow win(t);
  win.frame();
  for (int round = 0; round < 2; ++round) {
    t.tree.get_mut(box)->z_index = 1 - round;
    const Damage d = win.frame();
    ASSERT_EQ(d.kind, Damage::Kind::Rects) << round;
    for (const Rect& r : d.rects) EXPECT_GE(r.x0, 190) << round;
    EXPECT_TRUE(win.matches_full_render(0, "clipped child"));
  }
}

// Strips a pixel or less across, cut out by a clipping parent: what their children draw
// there still repaints when it changes.
TEST(DamageTracker, StripsAPixelOrLessAcrossRepaintWhatTheyClip) {
  SceneTree t(120, 60);
  node::PaintProperties clipped;
  clipped.clip_children = true;
  std::vector<NodeId> inner;
  int i = 0;
  for (const auto& [w, h] : std::vector<std::pair<float, float>>{{40, 1}, {40, 0.5f}, {1, 40}}) {
    const NodeId strip = t.add(node::ContainerKind{}, clipped, at(10 + 40 * float(i++), 10, w, h));
    inner.push_back(t.add(node::BoxKind{}, fill_of(kRed), at(-5, -5, 50, 50), strip));
  }
  PartialWindow win(t);
  win.frame();
  ASSERT_TRUE(win.matches_full_render(0, "first"));
  for (const NodeId id : inner) {
    t.tree.get_mut(id)->paint.fill = kBlue;
    ASSERT_EQ(win.frame().kind, Damage::Kind::Rects);
    EXPECT_TRUE(win.matches_full_render(0, "strip recoloured"));
  }
}

// A scroll view's thumb follows its content's length: content narrower than the view, that
// paints nothing itself and grows out of sight, still redraws the thumb beside it.
TEST(DamageTracker, ContentGrowingOutOfSightRedrawsTheScrollThumb) {
  SceneTree t(400, 400);
  const NodeId sv = t.add(node::ScrollViewState{}, {}, at(10, 10, 60, 80));
  const NodeId content = t.add(node::ContainerKind{}, {}, sized(20, 200), sv);
  t.add(node::BoxKind{}, fill_of(kWhite), sized(20, 20), content);
  PartialWindow win(t);
  win.frame();
  ASSERT_TRUE(win.matches_full_render(0, "first"));
  for (float h : {240.0f, 160.0f, 300.0f}) {
    t.tree.set_layout_style(content, sized(20, h));
    ASSERT_EQ(win.frame().kind, Damage::Kind::Rects);
    EXPECT_TRUE(win.matches_full_render(0, "content " + std::to_string(int(h))));
  }
}

TEST(DamageTracker, AScrolledVirtualListRedrawsItsRowsWhereTheyMoved) {
  // Rows move with the list's offset, not with a layout of their own: the partial frame
  // must still draw each of them at its new place.
  SceneTree t(160, 160);
  node::VirtualListState vl;
  vl.sizing = node::VirtualListState::Fixed{20.0};
  vl.item_count = 40;
  const NodeId list = t.add(std::move(vl), fill_of(kWhite), at(10, 10, 100, 100));
  for (std::uint64_t i = 0; i < 8; ++i) {
    const NodeId row = t.add(node::BoxKind{}, fill_of(i % 2 ? kRed : kBlue), {}, list);
    ASSERT_TRUE(t.tree.virtual_list_adopt(list, i, row));
  }
  PartialWindow win(t);
  win.frame();
  for (const double offset : {30.0, 45.5, 0.0}) {
    t.tree.get_mut(list)->kind.virtual_list()->offset = offset;
    EXPECT_EQ(win.frame().kind, Damage::Kind::Rects) << offset;
    EXPECT_TRUE(win.matches_full_render(0, "virtual list scroll")) << offset;
  }
  EXPECT_EQ(win.tracker().incremental_passes, 3u) << "each scroll drawn in part";
}

TEST(DamageMerge, Table) {
  const Rect vp{0, 0, 100, 100};
  struct Case {
    const char* what;
    std::vector<Rect> in;
    Damage::Kind kind;
    std::vector<Rect> out;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, Damage::Kind::None, {}},
      {"outside the viewport", {{200, 200, 210, 210}}, Damage::Kind::None, {}},
      {"cut to the viewport", {{-10, -10, 10, 10}}, Damage::Kind::Rects, {{0, 0, 10, 10}}},
      {"touching edges join",
       {{0, 0, 10, 10}, {10, 0, 20, 10}},
       Damage::Kind::Rects,
       {{0, 0, 20, 10}}},
      {"touching edges join, the right one first",
       {{10, 0, 20, 10}, {0, 0, 10, 10}},
       Damage::Kind::Rects,
       {{0, 0, 20, 10}}},
      {"touching edges join, the lower one first",
       {{0, 10, 10, 20}, {0, 0, 10, 10}},
       Damage::Kind::Rects,
       {{0, 0, 10, 20}}},
      {"chains join through a later rectangle",
       {{0, 0, 5, 5}, {30, 0, 35, 5}, {4, 0, 31, 2}},
       Damage::Kind::Rects,
       {{0, 0, 35, 5}}},
      // Five small separated changes: the cheapest pair is joined.
      {"five become four",
       {{0, 0, 2, 2}, {20, 0, 22, 2}, {40, 0, 42, 2}, {60, 0, 62, 2}, {60, 5, 62, 7}},
       Damage::Kind::Rects,
       {{0, 0, 2, 2}, {20, 0, 22, 2}, {40, 0, 42, 2}, {60, 0, 62, 7}}},
      // Equal costs: the first pair found is joined.
      {"ties join the first pair",
       {{0, 0, 2, 2}, {4, 0, 6, 2}, {40, 0, 42, 2}, {44, 0, 46, 2}, {80, 80, 82, 82}},
       Damage::Kind::Rects,
       {{0, 0, 6, 2}, {80, 80, 82, 82}, {40, 0, 42, 2}, {44, 0, 46, 2}}},
      {"exactly half", {{0, 0, 100, 50}}, Damage::Kind::Rects, {{0, 0, 100, 50}}},
      {"more than half", {{0, 0, 100, 51}}, Damage::Kind::Full, {}},
      {"zero area dropped", {{5, 5, 5, 50}, {1, 1, 2, 2}}, Damage::Kind::Rects, {{1, 1, 2, 2}}},
  };
  for (const Case& c : cases) {
    const Damage d = merge(c.in, vp);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    if (d.kind == Damage::Kind::Rects) EXPECT_EQ(d.rects, c.out) << c.what;
  }
  // More than 64 rectangles collapse into their bounds.
  std::vector<Rect> many;
  for (int i = 0; i < 65; ++i) many.push_back({double(i), 0, double(i) + 0.5, 1});
  const Damage d = merge(many, vp);
  ASSERT_EQ(d.kind, Damage::Kind::Rects);
  EXPECT_EQ(d.rects, (std::vector<Rect>{{0, 0, 64.5, 1}}));
  EXPECT_EQ(damage::covers({{0, 0, 10, 10}, {5, 5, 20, 20}}, {0, 0, 10, 10}), 125.0);
  // A row and a column of it count, a neighbour that only touches it does not.
  EXPECT_EQ(damage::covers({{0, 9, 10, 10}, {9, 0, 10, 10}, {10.5, 0, 20, 10}}, {0, 0, 10, 10}),
            20.0);
  EXPECT_EQ(damage::debug_text(Damage::none()), "None");
}

TEST(DamageSettings, EnvironmentSwitches) {
  struct Case {
    const char* value;
    std::size_t expected;
  };
  for (const Case& c : std::vector<Case>{{nullptr, 200},
                                         {"", 200},
                                         {"0", 0},
                                         {"+50", 50},
                                         {"90", 90},
                                         {"-5", 200},
                                         {"12a", 200},
                                         {"+", 200},
                                         {"99999999999999999999999", 200}}) {
    EXPECT_EQ(damage::parse_min_nodes(c.value), c.expected) << (c.value ? c.value : "(unset)");
  }
  ::setenv("ZAV_DAMAGE_FULL", "", 1);
  ::setenv("ZAV_SCROLL_BLIT_MIN_NODES", "+7", 1);
  damage::Settings s = damage::Settings::from_env();
  EXPECT_FALSE(s.incremental);
  EXPECT_TRUE(s.blit);
  EXPECT_FALSE(s.verify);
  EXPECT_EQ(s.blit_minimum, 7u);
  ::unsetenv("ZAV_DAMAGE_FULL");
  ::unsetenv("ZAV_SCROLL_BLIT_MIN_NODES");
  ::setenv("ZAV_SCROLL_BLIT_OFF", "1", 1);
  ::setenv("ZAV_DAMAGE_VERIFY", "", 1);
  damage::DamageTracker tracker;
  EXPECT_TRUE(tracker.shadow() != nullptr);
  s = damage::Settings::from_env();
  EXPECT_FALSE(s.blit);
  EXPECT_TRUE(s.verify);
  ::unsetenv("ZAV_SCROLL_BLIT_OFF");
  ::unsetenv("ZAV_DAMAGE_VERIFY");
}

TEST(DamageTracker, SnapshotsDoNotTakeTheWindowsTouchedNodes) {
  SceneTree t(100, 100);
  const NodeId a = t.add(node::BoxKind{}, fill_of(kRed), at(10, 10, 10, 10));
  PartialWindow win(t);
  win.frame();
  win.frame();
  t.tree.get_mut(a)->paint.fill = kBlue;
  t.shot();  // a snapshot between the change and the window's frame
  EXPECT_EQ(win.frame().kind, Damage::Kind::Rects);
  EXPECT_TRUE(win.matches_full_render(0, "snapshot-between"));
}

TEST(DamageTracker, BackdropBlurKeepsFramesOnFullWalksUntilItGoes) {
  SceneTree t(100, 100);
  const NodeId a = t.add(node::BoxKind{}, fill_of(kRed), at(10, 10, 30, 30));
  const NodeId glass =
      t.add(node::BoxKind{}, fill_of(Color::from_rgba8(255, 255, 255, 80)), at(20, 20, 40, 40));
  PartialWindow win(t);
  win.frame();
  win.frame();
  auto& tr = win.tracker();
  const auto walks = tr.full_walks;
  t.tree.get_mut(glass)->paint.effects.mut().backdrop_blur = 4.0;
  win.frame();  // the incremental pass meets the blur and gives up
  t.tree.get_mut(a)->paint.fill = kBlue;
  EXPECT_EQ(win.frame().kind, Damage::Kind::Rects);
  EXPECT_EQ(tr.full_walks, walks + 2);
  EXPECT_TRUE(win.matches_full_render(2, "backdrop"));
  t.tree.get_mut(glass)->paint.effects.mut().backdrop_blur = 0.0;
  win.frame();  // a full walk that records no effect
  t.tree.get_mut(a)->paint.fill = kRed;
  win.frame();
  EXPECT_EQ(tr.full_walks, walks + 3);
  EXPECT_TRUE(win.matches_full_render(0, "backdrop-gone"));
}

// A backdrop blur reads what lies around its box, three deviations out: a neighbour
// that changes there, on any side and without touching the box, repaints the blur.
TEST(DamageTracker, BackdropBlurRepaintsWhenANeighbourItReadsChanges) {
  const struct {
    const char* what;
    float x, y, w, h;
  } neighbours[] = {
      {"above", 40, 28, 20, 8},
      {"below", 40, 74, 20, 8},
      {"left", 28, 40, 8, 20},
      {"right", 74, 40, 8, 20},
  };
  for (const auto& n : neighbours) {
    SceneTree t(110, 110);
    const NodeId near = t.add(node::BoxKind{}, fill_of(kRed), at(n.x, n.y, n.w, n.h));
    const NodeId glass =
        t.add(node::BoxKind{}, fill_of(Color::from_rgba8(255, 255, 255, 40)), at(40, 40, 30, 30));
    t.tree.get_mut(glass)->paint.effects.mut().backdrop_blur = 4.0;
    PartialWindow win(t);
    win.frame();
    win.frame();
    const auto before = win.pixels();
    t.tree.get_mut(near)->paint.fill = kBlue;
    EXPECT_EQ(win.frame().kind, Damage::Kind::Rects) << n.what;
    EXPECT_TRUE(win.matches_full_render(2, std::string("backdrop neighbour ") + n.what)) << n.what;
    EXPECT_TRUE(win.pixels() != before) << n.what;
  }
}

// Under a blurring parent a change spreads past its own rectangle, and a partial render of
// the blurred layer would lack the neighbours the blur reads: a child changed, added or
// taken away there redraws the whole frame.
TEST(DamageTracker, ChangesUnderABlurringParentAreFull) {
  SceneTree t(120, 80);
  node::PaintProperties soft = fill_of(kWhite);
  soft.effects.mut().blur = 3.0;
  const NodeId parent = t.add(node::BoxKind{}, std::move(soft), at(10, 10, 100, 60));
  const NodeId child = t.add(node::BoxKind{}, fill_of(kRed), at(10, 10, 20, 20), parent);
  PartialWindow win(t);
  win.frame();
  EXPECT_EQ(win.frame().kind, Damage::Kind::None);
  t.tree.get_mut(child)->paint.fill = kBlue;
  EXPECT_EQ(win.frame().kind, Damage::Kind::Full) << "changed";
  EXPECT_TRUE(win.matches_full_render(0, "blurred-child-changed"));
  const NodeId added = t.add(node::BoxKind{}, fill_of(kRed), at(50, 20, 20, 20), parent);
  EXPECT_EQ(win.frame().kind, Damage::Kind::Full) << "added";
  EXPECT_TRUE(win.matches_full_render(0, "blurred-child-added"));
  t.tree.detach(parent, added);
  EXPECT_EQ(win.frame().kind, Damage::Kind::Full) << "taken away";
  EXPECT_TRUE(win.matches_full_render(0, "blurred-child-removed"));
}

// Verify mode walks in full beside every incremental pass and reports a change the pass
// missed: one changed where the touched log does not say (the log drained in between), alone,
// beside a change it saw, or over most of the window, where the full walk repaints all.
TEST(DamageTracker, VerifyModeReportsWhatTheIncrementalPassMissed) {
  struct Case {
    const char* what;
    bool hidden_box, hidden_big, seen;
    Damage::Kind drawn;  // what the incremental pass answers
    bool reported;       // as a missed change (its damage does not cover the full walk's)
  } cases[] = {
      {"a missed change alone", true, false, false, Damage::Kind::None, true},
      {"a missed change beside a seen one", true, false, true, Damage::Kind::Rects, true},
      {"a missed change over most of the window", false, true, true, Damage::Kind::Rects, true},
      {"a seen change", false, false, true, Damage::Kind::Rects, false},
  };
  for (const Case& c : cases) {
    SceneTree t(120, 80);
    const NodeId big = t.add(node::BoxKind{}, fill_of(kWhite), at(20, 0, 100, 80));
    const NodeId box = t.add(node::BoxKind{}, fill_of(kRed), at(5, 5, 10, 10));
    const NodeId seen = t.add(node::BoxKind{}, fill_of(kRed), at(5, 40, 10, 10));
    damage::Settings settings;
    settings.verify = true;
    PartialWindow win(t, settings);
    win.frame();
    win.frame();
    verify_failures().clear();
    if (c.hidden_box) t.tree.get_mut(box)->paint.fill = kBlue;
    if (c.hidden_big) t.tree.get_mut(big)->paint.fill = kBlue;
    t.tree.take_touched();
    if (c.seen) t.tree.get_mut(seen)->paint.fill = kBlue;
    EXPECT_EQ(win.frame().kind, c.drawn) << c.what;
    EXPECT_EQ(!verify_failures().empty(), c.reported) << c.what;
    if (c.reported && !verify_failures().empty()) {
      EXPECT_NE(verify_failures().front().find("missed a change"), std::string::npos)
          << c.what << ": " << verify_failures().front();
    }
  }
  verify_failures().clear();
}

// A change the incremental pass missed under the damage of one it saw: the damage is
// whole, but the node's record is not, and verify mode names the node and both rectangles.
TEST(DamageTracker, VerifyModeNamesARecordThatDiffersFromTheFullWalk) {
  SceneTree t(120, 80);
  const NodeId box = t.add(node::BoxKind{}, fill_of(kRed), at(5, 5, 10, 10));
  const NodeId over = t.add(node::BoxKind{}, fill_of(kWhite), at(0, 0, 40, 30));
  damage::Settings settings;
  settings.verify = true;
  PartialWindow win(t, settings);
  win.frame();
  verify_failures().clear();
  t.tree.get_mut(box)->paint.fill = kBlue;
  t.tree.take_touched();
  t.tree.get_mut(over)->paint.fill = kRed;
  win.frame();
  ASSERT_EQ(verify_failures().size(), 1u);
  std::ostringstream id;
  id << box.as_u64();
  EXPECT_EQ(verify_failures().front(),
            "the incremental damage walk's records differ from the full walk's: NodeId(" +
                id.str() +
                ") paints Rect { x0: 3, y0: 3, x1: 17, y1: 17 } here and Rect { x0: 3, y0: 3, "
                "x1: 17, y1: 17 } in the full walk");
  verify_failures().clear();
}

TEST(DamageTracker, FullWalkModeStillAnswersNoneAndRects) {
  SceneTree t(100, 100);
  const NodeId a = t.add(node::BoxKind{}, fill_of(kRed), at(10, 10, 10, 10));
  damage::Settings s;
  s.incremental = false;
  PartialWindow win(t, s);
  EXPECT_EQ(win.frame().kind, Damage::Kind::Full);
  EXPECT_EQ(win.frame().kind, Damage::Kind::None);
  t.tree.get_mut(a)->paint.fill = kBlue;
  EXPECT_EQ(win.frame().kind, Damage::Kind::Rects);
  EXPECT_EQ(win.tracker().incremental_passes, 0u);
}

TEST(DamageTracker, DestroyedAndDetachedChildrenDamageWhereTheyWere) {
  SceneTree t(100, 100);
  const NodeId box = t.add(node::ContainerKind{}, {}, at(0, 0, 100, 100));
  const NodeId a = t.add(node::BoxKind{}, fill_of(kRed), at(10, 10, 10, 10), box);
  const NodeId b = t.add(node::BoxKind{}, fill_of(kBlue), at(50, 50, 10, 10), box);
  PartialWindow win(t);
  win.frame();
  win.frame();
  t.tree.destroy(a);
  Damage d = win.frame();
  ASSERT_EQ(d.kind, Damage::Kind::Rects);
  // b moved up in its parent's child list, which counts as a change of place.
  EXPECT_EQ(d.rects, (std::vector<Rect>{{48, 48, 62, 62}, {8, 8, 22, 22}}));
  t.tree.detach(box, b);
  d = win.frame();
  EXPECT_EQ(d.rects, (std::vector<Rect>{{48, 48, 62, 62}}));
  EXPECT_TRUE(win.matches_full_render(0, "detach"));
}

// A parent with more children than the painter tests one by one: the children
// the damage may touch are found through a grid of their extents kept between
// frames; every change that moves, adds, hides, raises or takes away a child
// must still give partial frames equal to full renders.
TEST(DamageTracker, WideParentsPartialFramesEqualFullRenders) {
  SceneTree t(320, 200);
  std::vector<NodeId> boxes;
  const NodeId row = t.add(node::ContainerKind{}, {}, at(0, 100, 320, 100));
  for (int i = 0; i < 120; ++i) {
    node::PaintProperties p = fill_of(Color::from_rgba8(40 + i, 90, 200 - i));
    p.corner_radius = 3.0;
    boxes.push_back(
        t.add(node::BoxKind{}, std::move(p), at(float(i % 20) * 16, float(i / 20) * 16, 14, 14)));
  }
  for (int i = 0; i < 40; ++i)
    t.add(node::BoxKind{}, fill_of(kBlue), at(float(i) * 8, 10, 6, 6), row);
  PartialWindow win(t);
  win.frame();
  auto child = [&](int i) { return t.tree.get_mut(boxes[std::size_t(i)]); };
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"fill", [&] { child(33)->paint.fill = kRed; }},
      {"move onto others", [&] { t.tree.set_layout_style(boxes[5], at(100, 40, 30, 30)); }},
      {"move back", [&] { t.tree.set_layout_style(boxes[5], at(80, 0, 14, 14)); }},
      {"translate", [&] { child(70)->paint.effects.mut().translate_y = -30.0; }},
      {"raise", [&] { child(0)->z_index = 2; }},
      {"raise and move", [&] { t.tree.set_layout_style(boxes[0], at(150, 20, 20, 20)); }},
      {"hide", [&] { child(41)->visible = false; }},
      {"show", [&] { child(41)->visible = true; }},
      {"destroy", [&] { t.tree.destroy(boxes[50]); }},
      {"add on top",
       [&] { boxes[50] = t.add(node::BoxKind{}, fill_of(kWhite), at(60, 30, 25, 25)); }},
      {"reparent into the row",
       [&] {
         t.tree.detach(t.root, boxes[90]);
         t.tree.add_child(row, boxes[90]);
       }},
      {"row child fill", [&] { t.tree.get_mut(t.tree.get(row)->children[7])->paint.fill = kRed; }},
      {"two far apart",
       [&] {
         child(1)->paint.fill = kWhite;
         child(118)->paint.fill = kWhite;
       }},
  };
  for (const auto& [name, step] : steps) {
    step();
    win.frame();
    // 2 levels: antialiased edges where a region splits a coverage computation.
    ASSERT_TRUE(win.matches_full_render(2, name)) << name;
  }
  EXPECT_GT(win.tracker().incremental_passes, 0u);
}

// A wide parent most of whose children lie below the window (they keep no record): partial
// frames leave them out, and still draw those that come in.
TEST(DamageTracker, WideParentsWithChildrenBelowTheWindowPartialFramesEqualFullRenders) {
  SceneTree t(200, 100);
  const NodeId column = t.add(node::ContainerKind{}, {}, at(0, 0, 200, 4000));
  std::vector<NodeId> kids;
  for (int i = 0; i < 200; ++i)
    kids.push_back(
        t.add(node::BoxKind{}, fill_of(Color::from_rgba8(20 + i, 120, 90)),
              at(float(i % 10) * 20, float(i / 10) * 20 * (i < 50 ? 1.0f : 9.0f), 16, 16), column));
  PartialWindow win(t);
  win.frame();
  auto box = [&](int i) { return t.tree.get_mut(kids[std::size_t(i)]); };
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"fill on screen", [&] { box(12)->paint.fill = kRed; }},
      {"fill below", [&] { box(150)->paint.fill = kRed; }},
      {"comes in", [&] { t.tree.set_layout_style(kids[150], at(90, 30, 30, 30)); }},
      {"fill after coming in", [&] { box(150)->paint.fill = kBlue; }},
      {"goes out", [&] { t.tree.set_layout_style(kids[150], at(90, 900, 30, 30)); }},
      {"two come in",
       [&] {
         t.tree.set_layout_style(kids[120], at(5, 5, 50, 20));
         t.tree.set_layout_style(kids[199], at(150, 60, 40, 30));
       }},
      {"destroyed below", [&] { t.tree.destroy(kids[180]); }},
      {"added on screen",
       [&] { t.add(node::BoxKind{}, fill_of(kWhite), at(40, 40, 30, 30), column); }},
  };
  for (const auto& [name, step] : steps) {
    step();
    win.frame();
    ASSERT_TRUE(win.matches_full_render(2, name)) << name;
  }
  EXPECT_GT(win.tracker().incremental_passes, 0u);
}

// Children that overflow a parent lying wholly outside the window are drawn,
// and partial frames keep drawing them as they change.
TEST(DamageTracker, ChildrenOfAnOffscreenParentPartialFramesEqualFullRenders) {
  SceneTree t(200, 120);
  const NodeId left = t.add(node::ContainerKind{}, {}, at(-200, 10, 100, 20));
  const NodeId poke = t.add(node::BoxKind{}, fill_of(kRed), at(250, 0, 20, 20), left);
  const NodeId below = t.add(node::ContainerKind{}, {}, at(20, 300, 60, 30));
  const NodeId up = t.add(node::BoxKind{}, fill_of(kBlue), at(0, 0, 30, 30), below);
  t.tree.get_mut(up)->paint.effects.mut().translate_y = -220.0;
  node::PaintProperties clipped;
  clipped.clip_children = true;
  const NodeId clipper = t.add(node::ContainerKind{}, std::move(clipped), at(-200, 60, 100, 20));
  t.add(node::BoxKind{}, fill_of(kWhite), at(250, 0, 20, 20), clipper);
  damage::Settings settings;
  settings.verify = true;
  verify_failures().clear();
  PartialWindow win(t, settings);
  win.frame();
  ASSERT_TRUE(win.matches_full_render(0, "first"));
  ASSERT_TRUE(verify_failures().empty()) << verify_failures().front();
  const auto px = win.pixels();
  auto rgba = [&](int x, int y) {
    const std::size_t i = (std::size_t(y) * win.w + std::size_t(x)) * 4;
    return std::vector<int>{px[i], px[i + 1], px[i + 2], px[i + 3]};
  };
  // Whole-pixel edges: exact colours.
  EXPECT_EQ(rgba(55, 15), (std::vector<int>{220, 30, 30, 255}));  // off the left edge
  EXPECT_EQ(rgba(30, 95), (std::vector<int>{30, 60, 220, 255}));  // moved up from below
  EXPECT_EQ(rgba(55, 65)[3], 0);                                  // clipped: stays out
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"fill", [&] { t.tree.get_mut(poke)->paint.fill = kBlue; }},
      {"parent moves further off", [&] { t.tree.set_layout_style(left, at(-260, 30, 100, 20)); }},
      {"child moves out", [&] { t.tree.set_layout_style(poke, at(40, 0, 20, 20)); }},
      {"child moves back in", [&] { t.tree.set_layout_style(poke, at(300, 0, 20, 20)); }},
      {"translate down out", [&] { t.tree.get_mut(up)->paint.effects.mut().translate_y = 0.0; }},
      {"translate back", [&] { t.tree.get_mut(up)->paint.effects.mut().translate_y = -250.0; }},
      {"hidden", [&] { t.tree.get_mut(up)->visible = false; }},
      {"shown", [&] { t.tree.get_mut(up)->visible = true; }},
      {"transparent", [&] { t.tree.get_mut(up)->paint.opacity = 0.0; }},
      {"opaque", [&] { t.tree.get_mut(up)->paint.opacity = 1.0; }},
      {"translate out then fill",
       [&] {
         t.tree.get_mut(up)->paint.effects.mut().translate_y = 0.0;
         t.tree.get_mut(up)->paint.fill = kRed;
       }},
      {"translate in", [&] { t.tree.get_mut(up)->paint.effects.mut().translate_y = -240.0; }},
      {"clipper comes in", [&] { t.tree.set_layout_style(clipper, at(-50, 60, 100, 20)); }},
  };
  for (const auto& [name, step] : steps) {
    step();
    win.frame();
    ASSERT_TRUE(win.matches_full_render(2, name)) << name;
    ASSERT_TRUE(verify_failures().empty()) << name << ": " << verify_failures().front();
  }
}

// A label that draws only its clipped text damages where its lines lie, not
// its whole box; whatever its alignment, direction or length, partial frames
// still equal full renders.
TEST(DamageTracker, PlainLabelsDamageTheirLinesAndMatchFullRenders) {
  SceneTree t(260, 180);
  t.add(node::BoxKind{}, fill_of(Color::from_rgba8(240, 240, 230)), at(0, 0, 260, 180));
  struct Label {
    const char* text;
    node::TextAlign align;
  };
  const Label labels[] = {
      {"Hi", node::TextAlign::Start},
      {"Hi", node::TextAlign::Center},
      {"Hi", node::TextAlign::End},
      {"\u0645\u0631\u062d\u0628\u0627", node::TextAlign::Start},  // right to left
      {"A label much longer than its box", node::TextAlign::Start},
      {"Two\nlines, centred", node::TextAlign::Center}};
  std::vector<NodeId> ids;
  for (std::size_t i = 0; i < std::size(labels); ++i) {
    node::TextState s;
    s.text = labels[i].text;
    s.font_size = 12;
    s.text_align = labels[i].align;
    s.options.wrap = node::TextWrap::None;
    ids.push_back(t.add(s, fill_of(Color::from_rgba8(20, 20, 20)),
                        at(20, 8 + float(i) * 26, 120, i == 5 ? 34 : 18)));
  }
  damage::Settings settings;
  settings.verify = true;
  verify_failures().clear();
  PartialWindow win(t, settings);
  win.frame();
  auto label = [&](std::size_t i) { return t.tree.get_mut(ids[i])->kind.text(); };
  // A colour change of a short start-aligned label: its text, not its 120-pixel box.
  t.tree.get_mut(ids[0])->paint.fill = kRed;
  const Damage d = win.frame();
  ASSERT_EQ(d.kind, Damage::Kind::Rects);
  ASSERT_EQ(d.rects.size(), 1u);
  EXPECT_LT(d.rects[0].width(), 40.0);
  EXPECT_LE(d.rects[0].x0, 20.0);
  ASSERT_TRUE(win.matches_full_render(2, "short label"));
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"centred recoloured", [&] { t.tree.get_mut(ids[1])->paint.fill = kBlue; }},
      {"end-aligned recoloured", [&] { t.tree.get_mut(ids[2])->paint.fill = kBlue; }},
      {"right to left recoloured", [&] { t.tree.get_mut(ids[3])->paint.fill = kBlue; }},
      {"clipped recoloured", [&] { t.tree.get_mut(ids[4])->paint.fill = kBlue; }},
      {"short grows long", [&] { label(0)->text = "Now a label longer than the box it sits in"; }},
      {"long becomes short", [&] { label(4)->text = "x"; }},
      {"start to end", [&] { label(0)->text_align = node::TextAlign::End; }},
      {"centred text edited", [&] { label(1)->text = "Hello there"; }},
      {"selection shown",
       [&] {
         label(1)->options.selection = std::pair<std::size_t, std::size_t>{0, 5};
       }},
      {"selection gone", [&] { label(1)->options.selection.reset(); }},
      {"border drawn",
       [&] {
         t.tree.get_mut(ids[2])->paint.stroke_width = 1.0;
         t.tree.get_mut(ids[2])->paint.stroke_color = kRed;
       }},
      // The border lies all round the box, well outside the short text's line.
      {"bordered label moved",
       [&] { t.tree.get_mut(ids[2])->paint.effects.mut().translate_x = 24.0; }},
      {"border gone", [&] { t.tree.get_mut(ids[2])->paint.stroke_width = 0.0; }},
      {"two lines recoloured", [&] { t.tree.get_mut(ids[5])->paint.fill = kRed; }},
      {"second line grows",
       [&] { label(5)->text = "Two\nlines, the second now long enough to clip"; }},
      {"wraps", [&] { label(4)->options.wrap = node::TextWrap::Word; }},
      {"letter spacing", [&] { label(1)->options.letter_spacing = 3; }},
      {"clipped letter spacing", [&] { label(0)->options.letter_spacing = 1; }},
      {"font size", [&] { label(2)->font_size = 15; }},
      {"font weight", [&] { label(0)->font_weight = 700; }},
      {"italic", [&] { label(1)->options.font_style = node::FontStyle::Italic; }},
      {"line height", [&] { label(5)->line_height = 20.0f; }},
  };
  for (const auto& [name, step] : steps) {
    step();
    win.frame();
    ASSERT_TRUE(win.matches_full_render(2, name)) << name;
    ASSERT_TRUE(verify_failures().empty()) << name << ": " << verify_failures().front();
  }
  EXPECT_GT(win.tracker().incremental_passes, 0u);
}

// ---- randomised: partial frames against full renders ----

struct World {
  SceneTree t{160, 120};
  std::vector<NodeId> containers;
  std::vector<NodeId> leaves;
  NodeId text, scroller, content;
  NodeId fields[2];
  std::mt19937 rng;
  // Shadows, borders and gradients of leaves, and which in-box paint a fill
  // change touches, come from a generator of their own, so the seeds keep
  // their sequences of mutations.
  std::mt19937 looks;

  explicit World(unsigned seed, int leaf_count = 6) : rng(seed), looks(seed ^ 0x5EEDu) {
    containers.push_back(t.root);
    const NodeId panel =
        t.add(node::ContainerKind{}, fill_of(Color::from_rgba8(240, 240, 235)), at(5, 5, 70, 60));
    containers.push_back(panel);
    node::TextState label;
    label.text = "Hello";
    label.font_size = 12;
    text = t.add(label, fill_of(Color::from_rgba8(20, 20, 20)), at(5, 70, 70, 20));
    scroller = t.add(node::ScrollViewState{}, fill_of(kWhite), at(90, 10, 60, 100));
    content = t.add(node::ContainerKind{}, {}, sized(60, 400), scroller);
    containers.push_back(content);
    for (int i = 0; i < 2; ++i) {
      fields[i] = t.add(node::TextFieldState::create("field", "Roboto", 400, 11), fill_of(kWhite),
                        at(5 + float(i) * 40, 95, 36, 18));
    }
    for (int i = 0; i < leaf_count; ++i) add_leaf();
  }

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  Color colour() { return Color::from_rgba8(pick(256), pick(256), pick(256), pick(2) ? 255 : 160); }
  int look(int n) { return std::uniform_int_distribution<int>(0, n - 1)(looks); }
  engine_core::gradient::Gradient ramp() {
    return engine_core::gradient::Gradient::create(
               engine_core::gradient::GradientKind::linear(90.0 * look(4)),
               {{Color::from_rgba8(look(256), 90, 200), 0.0f},
                {Color::from_rgba8(240, look(256), 40), 1.0f}})
        .value();
  }

  void add_leaf() {
    const NodeId parent = containers[std::size_t(pick(int(containers.size())))];
    const double pw = parent == content ? 60 : parent == t.root ? 160 : 70;
    const double ph = parent == content ? 400 : parent == t.root ? 120 : 60;
    node::PaintProperties p = fill_of(colour());
    if (pick(4) == 0) p.corner_radius = 4.0;
    // Half the leaves are cards: a blurred shadow, a border (now and then wider
    // than the leaf) and a gradient.
    if (look(2) == 0) {
      p.effects.mut().shadows =
          node::Shadows{node::Shadow{Color::from_rgba8(0, 0, 0, 90), double(look(5) - 2),
                                     double(look(6)), double(look(8)), 0}};
      p.stroke_width = look(4) == 0 ? 12.0 : 1.0;
      p.stroke_color = Color::from_rgba8(30, 30, 40);
      if (look(2) == 0) {
        p.fill_gradient =
            std::make_unique<engine_core::animation::Animated<engine_core::gradient::Gradient>>(
                ramp());
      }
    }
    leaves.push_back(t.add(node::BoxKind{}, std::move(p),
                           at(float(pick(int(pw) - 10)), float(pick(int(ph) - 10)),
                              float(4 + pick(24)), float(4 + pick(24))),
                           parent));
  }

  // One random mutation; its name for failure messages.
  std::string mutate() {
    if (leaves.empty()) add_leaf();
    const std::size_t li = std::size_t(pick(int(leaves.size())));
    const NodeId leaf = leaves[li];
    switch (pick(13)) {
      case 12: {
        // A frosted panel over whatever lies beneath it.
        Node* n = t.tree.get_mut(leaf);
        n->paint.effects.mut().backdrop_blur =
            n->paint.effects.mut().backdrop_blur.value > 0 ? 0.0 : 3.0;
        return "backdrop blur";
      }
      case 11:
        // Focus moves between the two fields (or leaves them).
        t.tree.focused = pick(3) == 2 ? NodeId::none() : fields[pick(2)];
        return "focus";
      case 0: {
        // A change of the in-box paint: the fill colour, the gradient or the border colour.
        Node* n = t.tree.get_mut(leaf);
        const Color fill = colour();
        switch (look(4)) {
          case 0:
            n->paint.stroke_color = Color::from_rgba8(look(256), look(256), look(256));
            return "border colour";
          case 1:
            n->paint.fill_gradient =
                std::make_unique<engine_core::animation::Animated<engine_core::gradient::Gradient>>(
                    ramp());
            return "fill gradient";
          default:
            n->paint.fill = fill;
            if (look(2) == 0) n->paint.fill_gradient.reset();
            return "fill";
        }
      }
      case 1:
        t.tree.get_mut(leaf)->paint.effects.mut().translate_x = double(pick(30) - 15);
        t.tree.get_mut(leaf)->paint.effects.mut().translate_y = uniform(-10, 10);
        return "translate";
      case 2: {
        t.tree.set_layout_style(
            leaf, at(float(pick(50)), float(pick(50)), float(4 + pick(20)), float(4 + pick(20))));
        return "layout move";
      }
      case 3: {
        static const char* kTexts[] = {"Hello", "Hello world", "A", "Wrapped text that runs on",
                                       ""};
        t.tree.get_mut(text)->kind.text()->text = kTexts[pick(5)];
        return "text edit";
      }
      case 4: {
        const double off = pick(2) ? double(pick(300)) : uniform(0, 300);
        t.tree.get_mut(scroller)->kind.scroll_view()->offset = off;
        return "scroll";
      }
      case 5:
        add_leaf();
        return "add";
      case 6:
        t.tree.destroy(leaf);
        leaves.erase(leaves.begin() + std::ptrdiff_t(li));
        return "destroy";
      case 7:
        t.tree.get_mut(leaf)->z_index = pick(3) - 1;
        return "z-index";
      case 8: {
        Node* n = t.tree.get_mut(leaf);
        n->visible = !n->visible;
        return "visibility";
      }
      case 9:
        t.tree.get_mut(containers[1])->paint.opacity = pick(2) ? 1.0 : 0.5;
        return "container opacity";
      default: {
        // Move a leaf to another parent.
        Node* n = t.tree.get_mut(leaf);
        t.tree.detach(n->parent, leaf);
        t.tree.add_child(containers[std::size_t(pick(int(containers.size())))], leaf);
        return "reparent";
      }
    }
  }
  using Node = engine_core::node::Node;
};

// A label cut to fewer lines than it holds repaints, recoloured, what a label of
// just the lines it shows does: the hidden lines (here the widest) are not drawn.
TEST(DamageTracker, ALabelCutToFewerLinesDamagesTheLinesItShows) {
  const char* text = "One\nTwo\nA third line, the longest";
  auto recoloured = [](const char* s, std::optional<std::uint32_t> max_lines) {
    SceneTree t(220, 100);
    node::TextState label;
    label.text = s;
    label.font_size = 12;
    label.options.wrap = node::TextWrap::None;
    label.options.max_lines = max_lines;
    const NodeId id = t.add(label, fill_of(Color::from_rgba8(20, 20, 20)), at(20, 10, 180, 70));
    PartialWindow win(t);
    win.frame();
    t.tree.get_mut(id)->paint.fill = kRed;
    const Damage d = win.frame();
    EXPECT_TRUE(win.matches_full_render(2, "cut label"));
    EXPECT_EQ(d.kind, Damage::Kind::Rects);
    return d.rects.size() == 1 ? d.rects[0] : Rect{};
  };
  const Rect all = recoloured(text, std::nullopt);
  const std::pair<std::uint32_t, const char*> cases[] = {{1, "One"}, {2, "One\nTwo"}};
  for (const auto& [max_lines, shown] : cases) {
    SCOPED_TRACE(max_lines);
    const Rect cut = recoloured(text, max_lines);
    EXPECT_EQ(cut, recoloured(shown, std::nullopt));
    EXPECT_LT(cut.height(), all.height());
    EXPECT_LT(cut.width(), all.width());
  }
}

TEST(DamageRandomised, PartialFramesEqualFullRendersAndVerifyFindsNothing) {
  damage::Settings s;
  s.verify = true;
  s.blit_minimum = 0;  // let small scrolls try the blit too
  // A sparse tree, and a crowded one whose frames damage several rectangles at
  // once (edges crossing them must come out as a full render draws them).
  struct Run {
    int leaves;
    unsigned first_seed, last_seed;
    // A frosted leaf turns a tree's passes to full walks for good, which the
    // crowded tree meets in some seeds; it must still pass incrementally somewhere.
    bool incremental_every_seed;
  };
  // Seeds 329-332: a frosted leaf whose parent lies outside the blur's reach.
  const Run runs[] = {{6, 1, 40, true}, {6, 329, 332, false}, {120, 1, 24, false}};
  for (const Run& run : runs) {
    std::uint64_t incremental = 0;
    for (unsigned seed = run.first_seed; seed <= run.last_seed; ++seed) {
      verify_failures().clear();
      const std::string name = std::to_string(run.leaves) + " leaves, seed " + std::to_string(seed);
      World w(seed, run.leaves);
      // Two of the runs at a device scale of 1.5 and 2.
      PartialWindow win(w.t, s, seed == 7 ? 1.5 : seed == 8 ? 2.0 : 1.0);
      win.frame();
      // A gradient fill drawn through a kept coverage mask and one drawn
      // directly round one level apart, and which way a snapshot takes depends
      // on what earlier seeds left in the raster's mask cache.
      ASSERT_TRUE(win.matches_full_render(1, "first")) << name;
      std::string history;
      for (int step = 0; step < 30; ++step) {
        const int n = 1 + w.pick(3);
        for (int k = 0; k < n; ++k) history += w.mutate() + (k + 1 < n ? "+" : "");
        win.frame();
        ASSERT_TRUE(verify_failures().empty())
            << name << " after " << history << ": " << verify_failures().front();
        // Text edges are antialiased the same way in both paths; 2 levels of
        // rounding allowed for regions that split a coverage computation.
        ASSERT_TRUE(win.matches_full_render(2, "seed" + std::to_string(seed)))
            << name << " after " << history;
        history += ", ";
      }
      incremental += win.tracker().incremental_passes;
      if (run.incremental_every_seed) EXPECT_GT(win.tracker().incremental_passes, 0u) << name;
    }
    EXPECT_GT(incremental, 0u) << run.leaves << " leaves";
  }
}

// A node of every kind that draws content of its own. Each case changes one thing that
// shows on screen: the frame after it must repaint it, so the partial frame equals a full
// render.
struct Kinds {
  SceneTree t{240, 160};
  NodeId label, field, terminal, canvas, path;
  using Node = engine_core::node::Node;

  Kinds() {
    node::TextState words;
    words.text = "Label text that wraps";
    words.font_size = 14;
    label = t.add(words, fill_of(Color::from_rgba8(20, 20, 20)), at(10, 10, 110, 44));
    auto f = node::TextFieldState::create("field text", "Roboto", 400, 14);
    f.caret = 2;
    field = t.add(std::move(f), fill_of(kWhite), at(10, 60, 110, 24));
    auto term = node::TerminalState::create(8, 3, "Hack Nerd Font Mono", 12);
    for (std::uint16_t c = 0; c < 8; ++c) term.cell(c, 1).ch = U'a' + c;
    terminal = t.add(std::move(term), {}, at(130, 10, 100, 60));
    engine_core::canvas::CanvasState cs;
    cs.commands.push_back(
        engine_core::canvas::FillRect{4, 4, 20, 10, engine_core::canvas::ShapePaint::solid(kRed)});
    cs.commands.push_back(
        engine_core::canvas::FillCircle{40, 20, 8, engine_core::canvas::ShapePaint::solid(kBlue)});
    zav::geom::BezPath line;
    line.move_to({4, 30});
    line.line_to({50, 34});
    cs.commands.push_back(engine_core::canvas::StrokePath{
        line, 2, engine_core::canvas::ShapePaint::solid(Color::from_rgba8(0, 0, 0))});
    canvas = t.add(std::move(cs), {}, at(130, 80, 60, 40));
    engine_core::path::PathState ps;
    ps.data = engine_core::path::PathData::from_svg("M0 0 L30 0 L30 30 Z").value();
    node::PaintProperties outlined = fill_of(kRed);
    outlined.stroke_width = 3;
    outlined.stroke_color = kBlue;
    path = t.add(std::move(ps), std::move(outlined), at(10, 100, 30, 30));
    t.tree.focused = field;
  }
  node::TextState& text() { return *t.tree.get_mut(label)->kind.text(); }
  node::TextFieldState& input() { return *t.tree.get_mut(field)->kind.text_input(); }
  node::TerminalState& term() { return *t.tree.get_mut(terminal)->kind.terminal(); }
  std::vector<engine_core::canvas::DrawCommand>& commands() {
    return t.tree.get_mut(canvas)->kind.canvas()->commands;
  }
};

// A thin canvas stroke past the box, in a window of three device pixels to the point: it
// covers half its width either side of its path, there too, and moving it repaints both
// places.
TEST(DamageTracker, ThinCanvasStrokesPastTheBoxRepaintAtDeviceScale) {
  SceneTree t(200, 80);
  engine_core::canvas::CanvasState cs;
  zav::geom::BezPath line;
  line.move_to({66, 5});
  line.line_to({66, 25});
  cs.commands.push_back(engine_core::canvas::StrokePath{
      line, 1, engine_core::canvas::ShapePaint::solid(Color::from_rgba8(0, 0, 0))});
  const NodeId canvas = t.add(std::move(cs), {}, at(0, 0, 60, 30));
  PartialWindow win(t, {}, 3.0);
  win.frame();
  win.frame();
  for (double x : {72.0, 80.0}) {
    auto& stroke = std::get<engine_core::canvas::StrokePath>(
        t.tree.get_mut(canvas)->kind.canvas()->commands[0]);
    zav::geom::BezPath moved;
    moved.move_to({x, 5});
    moved.line_to({x, 25});
    stroke.path = moved;
    EXPECT_EQ(win.frame().kind, Damage::Kind::Rects) << x;
    EXPECT_TRUE(win.matches_full_render(0, "thin stroke")) << x;
  }
}

TEST(DamageTracker, EveryDrawnPropertyOfEveryKindRepaints) {
  using engine_core::canvas::FillCircle;
  using engine_core::canvas::FillRect;
  using engine_core::canvas::StrokePath;
  const Color kGreen = Color::from_rgba8(20, 200, 60);
  struct Case {
    const char* what;
    std::function<void(Kinds&)> change;
    std::function<void(Kinds&)> before = nullptr;  // the state the change starts from
  };
  auto terminal_focused = [](Kinds& k) { k.t.tree.focused = k.terminal; };
  const Case cases[] = {
      {"label text", [](Kinds& k) { k.text().text = "Other words here"; }},
      {"label size", [](Kinds& k) { k.text().font_size = 17; }},
      {"label weight", [](Kinds& k) { k.text().font_weight = 700; }},
      {"label line height", [](Kinds& k) { k.text().line_height = 1.8f; }},
      {"label alignment", [](Kinds& k) { k.text().text_align = node::TextAlign::End; }},
      {"label letter spacing", [](Kinds& k) { k.text().options.letter_spacing = 2; }},
      {"label italic", [](Kinds& k) { k.text().options.font_style = node::FontStyle::Italic; }},
      {"label max lines", [](Kinds& k) { k.text().options.max_lines = 1; }},
      {"label wrap", [](Kinds& k) { k.text().options.wrap = node::TextWrap::None; }},
      {"label selection",
       [](Kinds& k) {
         k.text().options.selectable = true;
         k.text().options.selection = std::pair<std::size_t, std::size_t>{0, 5};
       }},
      {"label span colour",
       [&](Kinds& k) {
         node::TextSpan s;
         s.start = 0;
         s.end = 5;
         s.color = kGreen;
         k.text().options.spans = {s};
       }},
      {"field text", [](Kinds& k) { k.input().text = "other"; }},
      {"field size", [](Kinds& k) { k.input().font_size = 17; }},
      {"field weight", [](Kinds& k) { k.input().font_weight = 700; }},
      {"field caret", [](Kinds& k) { k.input().caret = 7; }},
      {"field selection", [](Kinds& k) { k.input().anchor = 8; }},
      {"field composition", [](Kinds& k) { k.input().preedit = "xyz"; }},
      {"field colour", [&](Kinds& k) { k.input().text_fill = kGreen; }},
      {"field whitespace shown", [](Kinds& k) { k.input().show_whitespace = true; }},
      {"field syntax span",
       [&](Kinds& k) {
         k.input().syntax_spans = {node::SyntaxSpan{0, 5, kGreen}};
       }},
      {"field syntax span colour", [&](Kinds& k) { k.input().syntax_spans[0].color = kRed; },
       [&](Kinds& k) {
         k.input().syntax_spans = {node::SyntaxSpan{0, 5, kGreen}};
       }},
      {"field fold",
       [](Kinds& k) {
         k.input().folded = {{1, 6}};
       }},
      {"field scrolled", [](Kinds& k) { k.input().scroll_x = 12; }},
      {"field obscured", [](Kinds& k) { k.input().obscured = true; }},
      {"field caret colour", [&](Kinds& k) { k.input().caret_color = kGreen; }},
      {"field selection colour", [&](Kinds& k) { k.input().selection_color = kGreen; },
       [](Kinds& k) { k.input().anchor = 8; }},
      {"field composition text", [](Kinds& k) { k.input().preedit = "abc"; },
       [](Kinds& k) { k.input().preedit = "xyz"; }},
      {"field selection end", [](Kinds& k) { k.input().anchor = 5; },
       [](Kinds& k) { k.input().anchor = 8; }},
      {"field multiline", [](Kinds& k) { k.input().multiline = true; },
       [](Kinds& k) { k.input().text = "field\ntext"; }},
      {"field text taller than its box", [](Kinds& k) { k.input().text = "Qjy gpq"; },
       [](Kinds& k) { k.input().font_size = 30; }},
      // Stacked accents at a large size reach above the box the field's text starts at.
      {"field accents above its box", [&](Kinds& k) { k.input().text_fill = kGreen; },
       [](Kinds& k) {
         k.input().font_size = 44;
         k.input().text = "\u1EAA\u0302\u0302";
         k.input().caret = 0;
       }},
      {"field long text", [](Kinds& k) { k.input().text = "another long text that runs far past"; },
       [](Kinds& k) { k.input().text = "a long text that runs on and on past the box"; }},
      {"field placeholder", [](Kinds& k) { k.input().placeholder = "other hint"; },
       [](Kinds& k) {
         k.input().text.clear();
         k.input().caret = 0;
         k.input().placeholder = "hint";
       }},
      {"field placeholder colour", [&](Kinds& k) { k.input().placeholder_color = kGreen; },
       [](Kinds& k) {
         k.input().text.clear();
         k.input().caret = 0;
         k.input().placeholder = "hint";
       }},
      // An empty field shows its composition, not its placeholder: a composition that
      // breaks into a second line below the box is damaged there too.
      {"field composing while empty", [](Kinds& k) { k.input().preedit = "ab\ncd"; },
       [](Kinds& k) {
         k.input().text.clear();
         k.input().caret = 0;
         k.input().placeholder = "hint";
       }},
      {"field composition of an empty field changes",
       [](Kinds& k) { k.input().preedit = "ab\nxy"; },
       [](Kinds& k) {
         k.input().text.clear();
         k.input().caret = 0;
         k.input().placeholder = "hint";
         k.input().preedit = "ab\ncd";
       }},
      {"field focus lost", [](Kinds& k) { k.t.tree.focused = NodeId::none(); }},
      {"terminal character", [](Kinds& k) { k.term().cell(2, 0).ch = U'Z'; }},
      {"terminal foreground",
       [&](Kinds& k) { k.term().cell(1, 1).fg = node::CellColor::direct(kGreen); }},
      {"terminal background",
       [&](Kinds& k) { k.term().cell(1, 1).bg = node::CellColor::direct(kGreen); }},
      {"terminal faint", [](Kinds& k) { k.term().cell(1, 1).faint = true; }},
      {"terminal italic", [](Kinds& k) { k.term().cell(1, 1).italic = true; }},
      {"terminal underline", [](Kinds& k) { k.term().cell(1, 1).underline = true; }},
      {"terminal inverse", [](Kinds& k) { k.term().cell(1, 1).inverse = true; }},
      {"terminal cursor moves", [](Kinds& k) { k.term().cursor.col = 5; }, terminal_focused},
      {"terminal cursor hidden", [](Kinds& k) { k.term().cursor.visible = false; },
       terminal_focused},
      {"terminal selection",
       [](Kinds& k) {
         k.term().selection_start = std::pair<std::uint16_t, std::uint16_t>{1, 1};
         k.term().selection_end = std::pair<std::uint16_t, std::uint16_t>{1, 5};
       }},
      {"terminal palette foreground", [&](Kinds& k) { k.term().palette.foreground = kGreen; }},
      {"terminal palette background", [&](Kinds& k) { k.term().palette.background = kGreen; }},
      {"terminal palette cursor", [&](Kinds& k) { k.term().palette.cursor = kGreen; },
       terminal_focused},
      {"terminal palette selection", [&](Kinds& k) { k.term().palette.selection = kGreen; },
       [](Kinds& k) {
         k.term().selection_start = std::pair<std::uint16_t, std::uint16_t>{1, 1};
         k.term().selection_end = std::pair<std::uint16_t, std::uint16_t>{1, 5};
       }},
      {"terminal font size", [](Kinds& k) { k.term().font_size = 15; }},
      {"canvas rectangle", [](Kinds& k) { std::get<FillRect>(k.commands()[0]).y = 8; }},
      {"canvas rectangle size", [](Kinds& k) { std::get<FillRect>(k.commands()[0]).height = 16; }},
      {"canvas rectangle colour",
       [&](Kinds& k) { std::get<FillRect>(k.commands()[0]).paint.color = kGreen; }},
      {"canvas circle radius", [](Kinds& k) { std::get<FillCircle>(k.commands()[1]).radius = 12; }},
      {"canvas circle centre", [](Kinds& k) { std::get<FillCircle>(k.commands()[1]).cy = 24; }},
      {"canvas stroke width", [](Kinds& k) { std::get<StrokePath>(k.commands()[2]).width = 5; }},
      {"canvas stroke path",
       [](Kinds& k) {
         std::get<StrokePath>(k.commands()[2]).path.line_to({50, 4});
       }},
      {"canvas command dropped", [](Kinds& k) { k.commands().pop_back(); }},
      // Commands draw past the canvas's box (it does not clip them): what they cover
      // there repaints, for a circle and for what follows it.
      {"canvas circle past the box",
       [](Kinds& k) { std::get<FillCircle>(k.commands()[1]).cx = 62; }},
      {"canvas stroke past the box",
       [](Kinds& k) {
         std::get<StrokePath>(k.commands()[2]).path.line_to({72, 20});
       }},
      {"path trimmed", [](Kinds& k) { k.t.tree.get_mut(k.path)->kind.path()->trim_end = 0.5; }},
      {"path trimmed at the start",
       [](Kinds& k) { k.t.tree.get_mut(k.path)->kind.path()->trim_start = 0.5; }},
      {"path view box",
       [](Kinds& k) {
         k.t.tree.get_mut(k.path)->kind.path()->view_box = std::array<double, 4>{0, 0, 60, 60};
       }},
      // A view box of no height fits nothing: the path draws as it is, past its box.
      {"path under a view box of no height",
       [](Kinds& k) { k.t.tree.get_mut(k.path)->kind.path()->trim_end = 0.5; },
       [](Kinds& k) {
         auto& p = *k.t.tree.get_mut(k.path)->kind.path();
         p.data = engine_core::path::PathData::from_svg("M0 0 L60 0 L60 50 Z").value();
         p.view_box = std::array<double, 4>{0, 0, 60, 0};
       }},
  };
  for (const Case& c : cases) {
    Kinds k;
    if (c.before) c.before(k);
    PartialWindow win(k.t);
    win.frame();
    const auto before = win.pixels();
    c.change(k);
    const Damage d = win.frame();
    EXPECT_NE(d.kind, Damage::Kind::None) << c.what;
    EXPECT_TRUE(win.matches_full_render(0, std::string("kinds ") + c.what)) << c.what;
    EXPECT_TRUE(win.pixels() != before) << c.what << " shows";
  }
}

// An effect shader mirrors its content: a change inside it shows where the mirror puts it,
// not only where the changed child is, and a partial frame still equals a full render.
TEST(DamageTracker, ChangesInsideAMirroringEffectRepaintWhereTheyShow) {
  auto made = engine_core::shader::Shader::create(
      "fn shade(p: Pixel) -> vec4<f32> {\n    return content(vec2<f32>(1.0 - p.uv.x, "
      "p.uv.y));\n}\n",
      {}, {}, engine_core::shader::ShaderMode::Effect, false);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<engine_core::shader::Shader>>(made));
  const auto mirror = std::get<std::shared_ptr<engine_core::shader::Shader>>(made);
  struct Case {
    const char* what;
    std::function<void(SceneTree&, NodeId)> change;
  };
  const Case cases[] = {
      {"colour", [](SceneTree& t, NodeId c) { t.tree.get_mut(c)->paint.fill = kBlue; }},
      {"moved", [](SceneTree& t, NodeId c) { t.tree.set_layout_style(c, at(10, 0, 20, 40)); }},
      {"hidden", [](SceneTree& t, NodeId c) { t.tree.get_mut(c)->visible = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneTree t(140, 60);
    const NodeId fx =
        t.add(node::BoxKind{}, fill_of(Color::from_rgba8(200, 200, 200)), at(10, 10, 120, 40));
    const NodeId child = t.add(node::BoxKind{}, fill_of(kRed), at(0, 0, 20, 40), fx);
    t.tree.get_mut(fx)->set_shader(mirror);
    PartialWindow win(t);
    shader_pass::install(win.r, win.device, win.queue);
    win.frame();
    win.frame();
    ASSERT_TRUE(win.matches_full_render(0, std::string("mirror before ") + c.what));
    c.change(t, child);
    win.frame();
    EXPECT_TRUE(win.matches_full_render(0, std::string("mirror ") + c.what));
  }
}

// Several children of one parent change in the same frame, the parent itself not: one
// whose paint grows the parent's extent (moved or shadowed past the parent's box) or
// leaves it (hidden), and its sibling recoloured after it in paint order. A partial frame
// repaints both.
TEST(DamageTracker, SiblingsChangedInOneFrameAllRepaint) {
  struct Case {
    const char* what;
    std::function<void(node::PaintProperties&)> change;
  };
  const Case cases[] = {
      {"moved past the parent",
       [](node::PaintProperties& p) { p.effects.mut().translate_x = 110; }},
      {"shadowed past the parent",
       [](node::PaintProperties& p) {
         p.effects.mut().shadows = node::Shadows{node::Shadow{kBlue, 100, 0, 0, 0}};
       }},
      {"hidden", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneTree t(200, 100);
    const NodeId parent = t.add(node::ContainerKind{}, fill_of(kWhite), at(10, 10, 100, 60));
    const NodeId first = t.add(node::BoxKind{}, fill_of(kRed), at(10, 10, 20, 20), parent);
    const NodeId second = t.add(node::BoxKind{}, fill_of(kRed), at(60, 10, 20, 20), parent);
    PartialWindow win(t);
    win.frame();
    win.frame();
    if (c.change)
      c.change(t.tree.get_mut(first)->paint);
    else
      t.tree.get_mut(first)->visible = false;
    t.tree.get_mut(second)->paint.fill = kBlue;
    EXPECT_EQ(win.frame().kind, Damage::Kind::Rects);
    EXPECT_TRUE(win.matches_full_render(0, std::string("siblings ") + c.what));
  }
}

// A card rounded per corner, bordered and shadowed: a change of any one corner's radius
// repaints that corner, inside the box and in the shadow around it.
TEST(DamageTracker, EachCornerRadiusRepaints) {
  using Radius = double node::CornerRadii::*;
  struct Case {
    const char* corner;
    Radius radius;
  };
  const Case cases[] = {
      {"top left", &node::CornerRadii::top_left},
      {"top right", &node::CornerRadii::top_right},
      {"bottom right", &node::CornerRadii::bottom_right},
      {"bottom left", &node::CornerRadii::bottom_left},
  };
  for (const Case& c : cases) {
    SceneTree t(120, 100);
    t.add(node::BoxKind{}, fill_of(Color::from_rgba8(255, 255, 255)), at(0, 0, 120, 100));
    node::PaintProperties p = fill_of(Color::from_rgba8(30, 60, 220));
    p.stroke_width = 3.0;
    p.stroke_color = Color::from_rgba8(220, 30, 30);
    p.effects.mut().corner_radii =
        engine_core::animation::Animated<node::CornerRadii>(node::CornerRadii{4, 4, 4, 4});
    p.effects.mut().shadows =
        node::Shadows{node::Shadow{Color::from_rgba8(0, 0, 0, 160), 0, 0, 4, 2}};
    const NodeId card = t.add(node::BoxKind{}, std::move(p), at(30, 20, 60, 50));
    PartialWindow win(t);
    win.frame();
    const auto before = win.pixels();
    node::CornerRadii radii = t.tree.get(card)->paint.effects->corner_radii->value;
    radii.*c.radius = 20;
    t.tree.get_mut(card)->paint.effects.mut().corner_radii =
        engine_core::animation::Animated<node::CornerRadii>(radii);
    EXPECT_NE(win.frame().kind, Damage::Kind::None) << c.corner;
    EXPECT_TRUE(win.matches_full_render(0, std::string("corner ") + c.corner)) << c.corner;
    EXPECT_TRUE(win.pixels() != before) << c.corner << " shows";
  }
}

}  // namespace
}  // namespace engine_render

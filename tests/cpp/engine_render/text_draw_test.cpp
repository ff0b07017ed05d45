// Text nodes, text inputs and terminals painted through the snapshot path.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "engine_render/painter.h"
#include "engine_render/text_draw.h"
#include "render_test_util.h"

namespace engine_render {
namespace {

using namespace testing;
using engine_core::Color;
namespace node = engine_core::node;
namespace zs = zav::scene;

struct Area {
  std::uint32_t x0, y0, x1, y1;
};

// Pixels in an area whose colour is within `tol` of `c` (any colour when c[3] < 0: alpha > 0).
int count_pixels(const snapshot::Snapshot& s, Area a, Rgba c, int tol = 3) {
  int n = 0;
  for (std::uint32_t y = a.y0; y < a.y1 && y < s.height; ++y)
    for (std::uint32_t x = a.x0; x < a.x1 && x < s.width; ++x) {
      const Rgba p = pixel(s, x, y);
      if (c[3] < 0 ? p[3] > 0 : near(p, c, tol)) ++n;
    }
  return n;
}

int longest_opaque_run(const snapshot::Snapshot& s, Area a) {
  int best = 0;
  for (std::uint32_t y = a.y0; y < a.y1; ++y) {
    int run = 0;
    for (std::uint32_t x = a.x0; x < a.x1; ++x) {
      run = pixel(s, x, y)[3] > 200 ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

node::PaintProperties ink(Color c) {
  node::PaintProperties p;
  p.fill = c;
  return p;
}

node::TextState text_of(std::string s, float size = 20) {
  node::TextState t;
  t.text = std::move(s);
  t.font_size = size;
  return t;
}

constexpr Rgba kAny{0, 0, 0, -1};

TEST(TextScenes, GlyphsInsideTheBoxAndSelectionUnderThem) {
  // Pixels at the highlight colour (the text colour at 30 % alpha, 77 of 255);
  // antialiased glyph edges add a few of those without any selection.
  auto shoot = [](std::optional<std::pair<std::size_t, std::size_t>> selection,
                  snapshot::Snapshot* out = nullptr) {
    SceneTree t(220, 60);
    auto state = text_of("Hello world");
    state.options.selection = selection;
    t.add(state, ink(Color::from_rgba8(0, 0, 255)), at(10, 10, 200, 40));
    const auto s = t.shot();
    if (out) *out = s;
    return count_pixels(s, {10, 10, 210, 50}, {0, 0, 255, 77}, 3);
  };
  snapshot::Snapshot plain;
  const int baseline = shoot(std::nullopt, &plain);
  EXPECT_GT(count_pixels(plain, {10, 10, 210, 50}, {0, 0, 255, 255}, 10), 40) << "glyph ink";
  EXPECT_EQ(count_pixels(plain, {0, 0, 220, 9}, kAny), 0) << "nothing above the box";
  EXPECT_GT(shoot(std::make_pair(std::size_t{0}, std::size_t{5})), baseline + 100);
  EXPECT_EQ(shoot(std::make_pair(std::size_t{3}, std::size_t{3})), baseline)
      << "an empty selection";

  // The highlight lies under the selected characters, placed from the box's origin: the
  // columns a selection changes, "Hello" from the box's left edge, "world" after it.
  auto changed_columns = [&](std::size_t a, std::size_t b) {
    snapshot::Snapshot s;
    shoot(std::make_pair(a, b), &s);
    std::uint32_t lo = s.width, hi = 0;
    for (std::uint32_t y = 0; y < s.height; ++y)
      for (std::uint32_t x = 0; x < s.width; ++x)
        if (pixel(s, x, y) != pixel(plain, x, y)) lo = std::min(lo, x), hi = std::max(hi, x);
    return std::make_pair(lo, hi);
  };
  const auto hello = changed_columns(0, 5), world = changed_columns(6, 11);
  // Offsets inside a character (the second byte of "é") select from its start.
  auto shot_of = [](std::pair<std::size_t, std::size_t> selection) {
    SceneTree t(220, 60);
    auto state = text_of("h\u00e9llo world");
    state.options.selection = selection;
    t.add(state, ink(Color::from_rgba8(0, 0, 255)), at(10, 10, 200, 40));
    return t.shot().rgba;
  };
  EXPECT_EQ(shot_of({2, 6}), shot_of({1, 6})) << "the start inside a character";
  EXPECT_EQ(shot_of({0, 2}), shot_of({0, 1})) << "the end inside a character";
  EXPECT_EQ(shot_of({1, 2}), shot_of({1, 1})) << "inside one character: nothing selected";
  EXPECT_NE(shot_of({0, 3}), shot_of({0, 1}));
  EXPECT_EQ(hello.first, 10u);
  EXPECT_GT(hello.second, 50u);
  EXPECT_GT(world.first, hello.second + 3) << "past the space";
  EXPECT_LT(world.second, 160u);
  EXPECT_GT(world.second, world.first + 40);
}

// A text node filled with a gradient paints its glyphs with it, spread over the text's own
// box: red at the text's left end to blue at its right.
TEST(TextScenes, AGradientFillSpreadsOverTheText) {
  namespace gradient = engine_core::gradient;
  auto g = gradient::Gradient::create(
      gradient::GradientKind::linear(90),
      {{Color::from_rgba8(255, 0, 0), 0.0f}, {Color::from_rgba8(0, 0, 255), 1.0f}});
  ASSERT_TRUE(g.is_ok());
  auto paint = ink(Color::from_rgba8(0, 255, 0));
  paint.fill_gradient =
      std::make_unique<engine_core::animation::Animated<gradient::Gradient>>(g.value());
  const auto state = text_of("MMMMMM", 30);
  SceneTree t(240, 60);
  t.add(state, std::move(paint), at(10, 10, 220, 40));
  const auto s = t.shot();
  text::TextRenderer tr;
  const double w = tr.node_layout(NodeId{9, 1}, state, 220).width();
  ASSERT_GT(w, 100);
  int opaque = 0;
  for (std::uint32_t y = 10; y < 50; ++y)
    for (std::uint32_t x = 10; x < 230; ++x) {
      const Rgba p = pixel(s, x, y);
      if (p[3] != 255) continue;
      ++opaque;
      const double f = std::clamp((x + 0.5 - 10) / w, 0.0, 1.0);
      ASSERT_TRUE(near(p, {int(std::lround(255 * (1 - f))), 0, int(std::lround(255 * f)), 255}, 6))
          << x << ", " << y << ": " << p[0] << " " << p[1] << " " << p[2];
    }
  EXPECT_GT(opaque, 200) << "the glyphs' inner pixels";
}

// A label drawn again reuses its glyph runs; a new origin, glyph-cache setting or
// text makes them anew.
TEST(TextScenes, RedrawnLabelsFollowOriginCacheSettingAndText) {
  text::TextRenderer tr;
  const NodeId id{1, 1};
  auto runs = [&](const node::TextState& state, double x, bool cache) {
    tr.set_glyph_cache(cache);
    zs::Scene scene(200, 60);
    text_draw::draw_painted(tr, scene, state, {Color::from_rgba8(0, 0, 0), x, 5, 180.0f}, id,
                            nullptr);
    std::vector<zs::Glyph> out;
    for (const auto& c : scene.commands())
      if (const auto* g = std::get_if<zs::DrawGlyphs>(&c))
        out.insert(out.end(), g->run.glyphs.begin(), g->run.glyphs.end());
    return out;
  };
  const auto hello = text_of("Hello");
  const auto a = runs(hello, 3, false);
  ASSERT_EQ(a.size(), 5u);
  const auto again = runs(hello, 3, false);
  const auto moved = runs(hello, 10.5, false);
  const auto keyed = runs(hello, 10.5, true);
  const auto other = runs(text_of("Hell"), 10.5, true);
  ASSERT_EQ(again.size(), a.size());
  ASSERT_EQ(moved.size(), a.size());
  ASSERT_EQ(keyed.size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(again[i].outline, a[i].outline);
    EXPECT_EQ(again[i].x, a[i].x);
    EXPECT_DOUBLE_EQ(moved[i].x, a[i].x + 7.5);
    EXPECT_EQ(moved[i].y, a[i].y);
    EXPECT_EQ(a[i].key, 0u);
    EXPECT_NE(keyed[i].key, 0u) << "glyphs keyed once the glyph cache is on";
  }
  EXPECT_EQ(other.size(), 4u);
}

// A label drawn at the window's left edge, or away from it, shows the same lines: what
// shows of it is measured from its own origin, its padding left of the text included.
TEST(TextScenes, PaddedLabelsAtTheWindowsEdgeShowEveryLine) {
  auto shoot = [](float x) {
    SceneTree t(240, 60);
    Style s = at(x, 0, 200, 60);
    s.padding.left = zav::layout::LengthPercentage::length(24);
    t.add(text_of("i\nwide words"), ink(Color::from_rgba8(0, 0, 0)), s);
    return t.shot();
  };
  const auto edge = shoot(0), inside = shoot(40);
  // The short first line: ink at the same place relative to the label.
  const int first = count_pixels(inside, {60, 0, 80, 24}, kAny);
  EXPECT_GT(first, 10);
  EXPECT_EQ(count_pixels(edge, {20, 0, 40, 24}, kAny), first);
  EXPECT_EQ(count_pixels(edge, {0, 0, 200, 60}, kAny),
            count_pixels(inside, {40, 0, 240, 60}, kAny));
}

// What a text node draws: each glyph's outline and place, each glyph run's colour, clip
// layers and rectangles.
struct DrawnText {
  std::vector<std::tuple<const zs::Path*, double, double>> glyphs;
  std::vector<zs::Color> colours;
  int clips = 0, rects = 0;
  bool operator==(const DrawnText&) const = default;
};
DrawnText draw_text(text::TextRenderer& tr, const node::TextState& state, NodeId id, float width) {
  zs::Scene scene(300, 200);
  text_draw::draw_painted(tr, scene, state, {Color::from_rgba8(0, 0, 0), 3, 5, width}, id, nullptr);
  DrawnText d;
  zs::Color paint;
  for (const auto& cmd : scene.commands()) {
    if (const auto* p = std::get_if<zs::SetPaint>(&cmd))
      if (const auto* c = std::get_if<zs::Color>(&p->paint)) paint = *c;
    if (const auto* g = std::get_if<zs::DrawGlyphs>(&cmd)) {
      d.colours.push_back(paint);
      for (const auto& gl : g->run.glyphs) d.glyphs.emplace_back(gl.outline.get(), gl.x, gl.y);
    }
    d.clips += std::holds_alternative<zs::PushClipRect>(cmd);
    d.rects += std::holds_alternative<zs::FillRect>(cmd);
  }
  return d;
}

// A label edited in one paragraph keeps the runs of the others, unless the edit moves
// them: centred lines of an unwrapped label follow its widest line, so lengthening that
// one moves every line, and each is drawn where a label drawn afresh has it.
TEST(TextScenes, EditedLabelsDrawKeptLinesWhereAFreshDrawingHasThem) {
  const NodeId id{1, 1};
  auto places = [](const DrawnText& d) {
    std::vector<std::pair<double, double>> out;
    for (const auto& [outline, x, y] : d.glyphs) out.emplace_back(x, y);
    return out;
  };
  // The widest line edited first, in the middle, or last.
  const std::pair<std::string, std::string> edits[] = {
      {"the widest line\nshort\nmid line", "the widest line, now wider\nshort\nmid line"},
      {"short\nthe widest line\nmid line", "short\nthe widest line, now wider\nmid line"},
      {"short\nmid line\nthe widest line", "short\nmid line\nthe widest line, now wider"},
  };
  for (auto align : {node::TextAlign::Start, node::TextAlign::Center, node::TextAlign::End}) {
    for (const auto& [before, after] : edits) {
      auto state = text_of(before, 14);
      state.text_align = align;
      state.options.wrap = node::TextWrap::None;
      state.options.selection = std::make_pair(std::size_t{0}, std::size_t{1});  // kept laid out
      text::TextRenderer tr;
      draw_text(tr, state, id, 200.0f);
      state.text = after;
      const DrawnText edited = draw_text(tr, state, id, 200.0f);
      text::TextRenderer fresh;
      EXPECT_EQ(places(edited), places(draw_text(fresh, state, id, 200.0f)))
          << int(align) << " " << after;
    }
  }
}

// An edit that makes a line a pixel shorter or taller, the line count staying, moves the
// lines below by that pixel: they are drawn where a fresh drawing has them.
TEST(TextScenes, AnEditChangingALinesHeightMovesTheLinesBelow) {
  const NodeId id{1, 1};
  auto places = [](const DrawnText& d) {
    std::vector<std::pair<double, double>> out;
    for (const auto& [outline, x, y] : d.glyphs) out.emplace_back(x, y);
    return out;
  };
  // The middle line all in a span one size up, or in the label's own size.
  const node::TextSpan big{.start = 4, .end = 7, .size = 21.0f};
  const std::pair<std::vector<node::TextSpan>, std::vector<node::TextSpan>> edits[] = {{{big}, {}},
                                                                                       {{}, {big}}};
  for (const auto& [before, after] : edits) {
    auto state = text_of("top\nBIG\nend", 20);
    state.line_height = 1.0f;
    state.options.selection = std::make_pair(std::size_t{0}, std::size_t{1});  // kept laid out
    for (const auto& s : before) state.options.spans.push_back(s);
    text::TextRenderer tr;
    draw_text(tr, state, id, 200.0f);
    state.text = "top\nBIH\nend";
    state.options.spans = {};
    for (const auto& s : after) state.options.spans.push_back(s);
    const DrawnText edited = draw_text(tr, state, id, 200.0f);
    text::TextRenderer fresh;
    EXPECT_EQ(places(edited), places(draw_text(fresh, state, id, 200.0f))) << before.size();
  }
}

// A drawn label lets its layout go and draws again from its runs alone, every glyph at the
// very place it had (whether the label keeps its glyphs' x as steps or as they are); asked
// for its layout afterwards (a hit test), it builds it again, the same, and keeps it from
// then on.
TEST(TextScenes, DrawnLabelsLetTheirLayoutGoAndBuildItAgainWhenAsked) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::size_t, std::size_t>> selection;
    std::optional<std::uint32_t> max_lines;
    bool released;
    float size = 16, spacing = 0;
  };
  const std::string long_text(1100, 'x');
  const std::vector<Case> cases = {
      {"Hello world", std::nullopt, std::nullopt, true},
      {"one two three four five six seven", std::nullopt, 1u, true},  // clipped to a line
      {"Hello world", std::make_pair(std::size_t{0}, std::size_t{5}), std::nullopt, false},
      {long_text, std::nullopt, std::nullopt, false},
      {"Hello world", std::nullopt, std::nullopt, true, 11.3f, 0.1f},  // x finer than any step
      {"WWW", std::nullopt, std::nullopt, true, 150},                  // steps too long
      {"ae\u0301i\u0308o", std::nullopt, std::nullopt, true, 13},      // accented letters
  };
  const NodeId id{1, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    auto state = text_of(c.text, c.size);
    state.options.selection = c.selection;
    state.options.max_lines = c.max_lines;
    state.options.letter_spacing = c.spacing;
    text::TextRenderer tr;
    auto draw = [&] { return draw_text(tr, state, id, 80.0f); };
    const DrawnText first = draw();
    ASSERT_FALSE(first.glyphs.empty());
    const text::Painted entry = tr.painted(id, state, 80.0f);
    EXPECT_EQ(entry.label() != nullptr, c.released);
    EXPECT_EQ(tr.painted_labels(), c.released ? 1u : 0u);
    // What drawing and damage read of it is the layout's.
    text::TextRenderer fresh;
    const auto& whole = fresh.node_layout(id, state, 80.0f);
    const std::size_t n = whole.layout.line_count();
    ASSERT_EQ(entry.line_count(), n);
    EXPECT_EQ(entry.width(), whole.layout.width());
    EXPECT_EQ(entry.height(), whole.layout.height());
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_EQ(entry.line_bottom(i), whole.layout.line(i).bottom());
    EXPECT_EQ(entry.line_extent(n), whole.line_extent(n));
    EXPECT_EQ(entry.line_extent(1), whole.line_extent(1));
    EXPECT_EQ(text_draw::ink_overflow(entry), text_draw::ink_overflow(text::Painted(whole)));
    EXPECT_EQ(draw(), first) << "drawn again from what was kept";
    EXPECT_EQ(tr.layout_builds(), 1u);

    // A hit test sees the layout a fresh renderer builds.
    const text::Content content{3, 5, 80.0f};
    for (double x : {4.0, 20.0, 45.0, 79.0})
      EXPECT_EQ(tr.hit_test_text(id, state, content, x, 12),
                fresh.hit_test_text(id, state, content, x, 12))
          << x;
    EXPECT_EQ(tr.painted_labels(), 0u);
    ASSERT_NE(tr.cached_layout(id), nullptr);
    EXPECT_EQ(tr.cached_layout(id)->kept, c.released) << "built again once, then kept";
    EXPECT_EQ(draw(), first);
    EXPECT_EQ(tr.painted_labels(), 0u);
    EXPECT_EQ(tr.layout_builds(), 1u) << "building a layout let go again is no new build";
  }
}

// A label whose text changes after its layout was let go is laid out anew, not edited.
TEST(TextScenes, ChangedLabelAfterItsLayoutWentDrawsTheNewText) {
  text::TextRenderer tr;
  const NodeId id{1, 1};
  auto glyphs = [&](const node::TextState& state) {
    zs::Scene scene(200, 60);
    text_draw::draw_painted(tr, scene, state, {Color::from_rgba8(0, 0, 0), 0, 0, 180.0f}, id,
                            nullptr);
    std::size_t n = 0;
    for (const auto& c : scene.commands())
      if (const auto* g = std::get_if<zs::DrawGlyphs>(&c)) n += g->run.glyphs.size();
    return n;
  };
  auto hello = text_of("Hello");
  EXPECT_EQ(glyphs(hello), 5u);
  hello.edit_stamp = 7;
  hello.text = "Hello you";
  EXPECT_EQ(glyphs(hello), 8u);
  EXPECT_EQ(tr.node_layout(id, hello, 180.0f).layout.text(), "Hello you");
}

// A label that let its layout go is drawn anew when anything its layout follows from
// changes, and from what it kept while only its edit stamp moved.
TEST(TextScenes, LetGoLabelsFollowEveryInputOfTheirLayout) {
  struct Case {
    const char* what;
    std::function<void(node::TextState&, float&)> change;
  };
  auto span = [](node::TextState& s) -> node::TextSpan& {
    if (s.options.spans.empty()) s.options.spans.push_back({0, 5});
    return s.options.spans.back();
  };
  const std::vector<Case> cases = {
      {"nothing", [](auto&, auto&) {}},
      {"text", [](auto& s, auto&) { s.text = "Hello worle two"; }},
      {"size", [](auto& s, auto&) { s.font_size = 17; }},
      {"weight", [](auto& s, auto&) { s.font_weight = 700; }},
      {"family", [](auto& s, auto&) { s.font_family = "Hack"; }},
      {"line height", [](auto& s, auto&) { s.line_height = 2.0f; }},
      {"alignment", [](auto& s, auto&) { s.text_align = node::TextAlign::End; }},
      {"letter spacing", [](auto& s, auto&) { s.options.letter_spacing = 1.5f; }},
      {"italic", [](auto& s, auto&) { s.options.font_style = node::FontStyle::Italic; }},
      {"max lines", [](auto& s, auto&) { s.options.max_lines = 1; }},
      {"no wrap", [](auto& s, auto&) { s.options.wrap = node::TextWrap::None; }},
      {"ellipsis",
       [](auto& s, auto&) {
         s.options.wrap = node::TextWrap::None;
         s.options.overflow = node::TextOverflow::Ellipsis;
       }},
      {"width", [](auto&, float& w) { w = 60; }},
      {"span size", [&](auto& s, auto&) { span(s).size = 24.0f; }},
      {"span family", [&](auto& s, auto&) { span(s).family = "Hack"; }},
      {"span weight", [&](auto& s, auto&) { span(s).weight = 700.0f; }},
      {"span italic", [&](auto& s, auto&) { span(s).italic = node::SpanItalic::Italic; }},
      {"span end", [&](auto& s, auto&) { span(s).end = 9; }},
      // The first span sets every style it can: a new value of each.
      {"set span colour",
       [](auto& s, auto&) { s.options.spans[0].color = Color::from_rgba8(0, 0, 255); }},
      {"set span size", [](auto& s, auto&) { s.options.spans[0].size = 26.0f; }},
      {"set span family", [](auto& s, auto&) { s.options.spans[0].family = "Roboto"; }},
      {"set span weight", [](auto& s, auto&) { s.options.spans[0].weight = 800.0f; }},
  };
  const NodeId id{4, 1};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    text::TextRenderer tr;
    auto state = text_of("Hello world two", 16);
    state.options.spans.push_back({.start = 0,
                                   .end = 1,
                                   .color = Color::from_rgba8(255, 0, 0),
                                   .weight = 600.0f,
                                   .size = 20.0f,
                                   .family = "Hack"});
    state.options.spans.push_back({2, 4});
    state.edit_stamp = 1;
    float width = 90;
    draw_text(tr, state, id, width);
    ASSERT_EQ(tr.painted_labels(), 1u);
    c.change(state, width);
    state.edit_stamp = 2;
    text::TextRenderer fresh;
    EXPECT_EQ(draw_text(tr, state, id, width), draw_text(fresh, state, id, width));
    EXPECT_EQ(tr.layout_builds(), std::string_view(c.what) == "nothing" ? 1u : 2u);
    const text::Content content{3, 5, width};
    EXPECT_EQ(*tr.access_lines(id, state, content), *fresh.access_lines(id, state, content));
    for (double x : {4.0, 30.0, 70.0})
      EXPECT_EQ(tr.hit_test_text(id, state, content, x, 12),
                fresh.hit_test_text(id, state, content, x, 12))
          << x;
  }
}

// Accessibility lines measured while a label's layout was let go stay valid across an edit
// stamp that changed nothing; a node taking over a let-go label's slot draws its own text.
TEST(TextScenes, LetGoLabelsKeepTheirAccessLinesAndLeaveTheirSlot) {
  text::TextRenderer tr;
  auto state = text_of("Hello world", 16);
  state.edit_stamp = 1;
  const NodeId id{2, 1};
  const text::Content content{0, 0, 200};
  const auto lines = tr.access_lines(id, state, content);
  draw_text(tr, state, id, 200);  // the layout the lines were measured on is let go
  ASSERT_EQ(tr.painted_labels(), 1u);
  ASSERT_EQ(tr.access_line_builds(), 1u);
  state.edit_stamp = 2;
  EXPECT_EQ(tr.access_lines(id, state, content), lines) << "the same lines, not measured again";
  EXPECT_EQ(tr.access_line_builds(), 1u);
  EXPECT_EQ(tr.painted_labels(), 1u);
  state.text = "Hello there";
  state.edit_stamp = 3;
  text::TextRenderer fresh_lines;
  EXPECT_EQ(*tr.access_lines(id, state, content), *fresh_lines.access_lines(id, state, content));
  EXPECT_EQ(tr.access_line_builds(), 2u);

  // Index 2 again, a newer version: nothing of the old label is drawn for it.
  auto other = text_of("Hi", 16);
  other.edit_stamp = 3;
  text::TextRenderer let_go;
  draw_text(let_go, state, id, 200);
  ASSERT_EQ(let_go.painted_labels(), 1u);
  text::TextRenderer fresh;
  EXPECT_EQ(draw_text(let_go, other, NodeId{2, 3}, 200),
            draw_text(fresh, other, NodeId{2, 3}, 200));
  EXPECT_EQ(let_go.painted_labels(), 1u);
}

// Many labels let go, changed, and swept as their nodes leave: each draws its own text
// throughout, and the label store gives back what the swept ones held.
TEST(TextScenes, ManyLetGoLabelsComeAndGo) {
  text::TextRenderer tr, fresh;
  std::vector<node::TextState> states;
  for (int i = 0; i < 300; ++i) {
    states.push_back(text_of("label " + std::to_string(i * 7919), 12));
    states.back().edit_stamp = 1;
  }
  auto id_of = [](std::size_t i) { return NodeId{std::uint32_t(i + 1), 1}; };
  for (std::size_t i = 0; i < states.size(); ++i) draw_text(tr, states[i], id_of(i), 200);
  EXPECT_EQ(tr.painted_labels(), states.size());
  for (std::size_t i = 0; i < states.size(); i += 3) {
    states[i].text += std::string(i % 40, 'w');  // another block size
    states[i].edit_stamp = 2;
  }
  tr.evict_stale([&](NodeId id) { return id.index % 2 == 0; }, [](NodeId) { return std::nullopt; });
  EXPECT_EQ(tr.painted_labels(), states.size() / 2);
  for (std::size_t i = 0; i < states.size(); ++i)
    EXPECT_EQ(draw_text(tr, states[i], id_of(i), 200), draw_text(fresh, states[i], id_of(i), 200))
        << i;
  EXPECT_EQ(tr.painted_labels(), states.size());
  tr.evict_stale([](NodeId) { return false; }, [](NodeId) { return std::nullopt; });
  EXPECT_EQ(tr.painted_labels(), 0u);
}

// An outline goes once neither the outline cache nor a drawn label holds it.
TEST(TextScenes, OutlinesGoOnceNoCacheOrDrawnLabelHoldsThem) {
  text_draw::clear_cached_outlines();
  const std::size_t before = text_draw::live_outlines();
  {
    text::TextRenderer tr;
    zs::Scene scene(200, 60);
    text_draw::draw_painted(tr, scene, text_of("Hello"), {Color::from_rgba8(0, 0, 0), 0, 0, 180.0f},
                            NodeId{1, 1}, nullptr);
    EXPECT_EQ(text_draw::live_outlines(), before + 4);  // H, e, l, o
    text_draw::clear_cached_outlines();
    EXPECT_EQ(text_draw::live_outlines(), before + 4) << "the drawn label holds them";
  }
  EXPECT_EQ(text_draw::live_outlines(), before);
}

TEST(TextScenes, MaxLinesClipsUnlessEllipsis) {
  for (bool ellipsis : {false, true}) {
    SceneTree t(100, 120);
    auto state = text_of("one two three four five six seven", 16);
    state.options.max_lines = 1;
    if (ellipsis) state.options.overflow = node::TextOverflow::Ellipsis;
    const NodeId id = t.add(state, ink(Color::from_rgba8(0, 0, 0)), at(0, 0, 80, 100));
    t.lay_out();
    text::TextRenderer text;
    GeometryCache geometry;
    SceneRequest req;
    req.root = t.root;
    req.width = 100;
    req.height = 120;
    const Scene scene = build_scene(t.tree, req, text, geometry);
    int pushes = 0;
    for (const auto& c : scene.commands())
      pushes +=
          std::holds_alternative<zs::PushLayer>(c) || std::holds_alternative<zs::PushClipRect>(c);
    EXPECT_EQ(pushes, ellipsis ? 0 : 1) << ellipsis;
    const auto* cached = &text.node_layout(id, state, 80.0f);
    if (ellipsis) {
      EXPECT_EQ(cached->layout.line_count(), 1u);
      EXPECT_NE(cached->layout.text().find("\xE2\x80\xA6"), std::string::npos);
    } else {
      EXPECT_GT(cached->layout.line_count(), 1u);
      const double bottom = cached->layout.line(0).bottom();
      const auto s = t.shot();
      EXPECT_EQ(count_pixels(s, {0, std::uint32_t(std::ceil(bottom)) + 1, 100, 120}, kAny), 0)
          << "nothing below the first line";
    }
  }
}

TEST(TextScenes, PartialScenesHoldOnlyTheRunsTheirDamageRectanglesMeet) {
  // A long text and a partial frame of three damage rectangles: a strip at the top, one
  // in the middle, and one at the right end of the lines, which none of them reach. The
  // scene holds the runs of the lines the strips meet, not those of the rectangles'
  // bounds (every line).
  SceneTree t(300, 400);
  std::string s;
  for (int i = 0; i < 20; ++i) s += "row " + std::to_string(i) + "\n";
  t.add(text_of(s, 16), ink(Color::from_rgba8(0, 0, 0)), at(0, 0, 300, 400));
  t.lay_out();
  text::TextRenderer text;
  GeometryCache geometry;
  SceneRequest req;
  req.root = t.root;
  req.width = 300;
  req.height = 400;
  req.damage_rects = std::vector<Rect>{{0, 0, 300, 8}, {0, 200, 300, 206}, {250, 100, 300, 390}};
  const Scene scene = build_scene(t.tree, req, text, geometry);
  std::vector<double> baselines;
  for (const auto& c : scene.commands())
    if (const auto* g = std::get_if<zs::DrawGlyphs>(&c)) baselines.push_back(g->run.glyphs[0].y);
  ASSERT_GE(baselines.size(), 2u);
  EXPECT_LE(baselines.size(), 4u);
  for (double y : baselines)
    EXPECT_TRUE(y < 8 + 24 || (y > 200 - 8 && y < 206 + 24)) << "a run with its baseline at " << y;
}

TEST(TextScenes, LinesJustBeyondTheClipAreRecordedToBeMadeAheadNotDrawn) {
  // Sixty lines of a text node or a multi-line text input in a 300 x 400 window: placed
  // 200 px above its top, the node reaches past both edges, and the lines within 48 px
  // beyond each edge are recorded for the renderer to make ahead, none further in or out.
  // A node the window shows whole records none.
  std::string s;
  for (int i = 0; i < 60; ++i) s += "row " + std::to_string(i) + "\n";
  for (bool field : {false, true})
    for (float top : {-200.0f, 0.0f}) {
      SceneTree t(300, 400);
      const float h = top < 0 ? 1400.0f : 390.0f;
      if (field) {
        auto f = node::TextFieldState::create(top < 0 ? s : "one line", "Roboto", 400, 16);
        f.multiline = true;
        t.add(f, {}, at(0, top, 300, h));
      } else {
        t.add(text_of(top < 0 ? s : "one line", 16), ink(Color::from_rgba8(0, 0, 0)),
              at(0, top, 300, h));
      }
      t.lay_out();
      text::TextRenderer text;
      GeometryCache geometry;
      SceneRequest req;
      req.root = t.root;
      req.width = 300;
      req.height = 400;
      const Scene scene = build_scene(t.tree, req, text, geometry);
      const std::string what =
          std::string(field ? "text input" : "text") + " at " + std::to_string(int(top));
      if (top >= 0) {
        EXPECT_TRUE(scene.ahead().empty()) << what;
        continue;
      }
      int above = 0, below = 0;
      for (const zs::Scene::AheadRun& a : scene.ahead()) {
        const double baseline = a.transform.f + a.run.glyphs[0].y;
        if (baseline < 200) {
          ++above;
          EXPECT_GT(baseline, -48.0) << what;
        } else {
          ++below;
          EXPECT_GT(baseline, 400.0) << what;
          EXPECT_LT(baseline, 448.0 + 24) << what;
        }
      }
      EXPECT_GE(above, 2) << what;
      EXPECT_GE(below, 2) << what;
    }
}

TEST(TextScenes, DecorationRulesSitBelowAndAboveTheBaseline) {
  enum class Rule { None, Underline, Strike };
  auto draw = [](Rule rule, double* baseline = nullptr) {
    SceneTree t(200, 50);
    auto state = text_of("iiiiiiiiii", 20);
    if (rule != Rule::None) {
      node::TextSpan span;
      span.start = 0;
      span.end = 10;
      span.underline = rule == Rule::Underline;
      span.strikethrough = rule == Rule::Strike;
      state.options.spans.push_back(span);
    }
    const NodeId id = t.add(state, ink(Color::from_rgba8(0, 0, 0)), at(0, 0, 200, 50));
    if (baseline) {
      t.lay_out();
      text::TextRenderer text;
      GeometryCache geometry;
      SceneRequest req;
      req.root = t.root;
      req.width = 200;
      req.height = 50;
      build_scene(t.tree, req, text, geometry);
      *baseline = text.node_layout(id, state, 200.0f).layout.line(0).baseline;
    }
    return t.shot();
  };
  double baseline = 0;
  const auto plain = draw(Rule::None, &baseline);
  ASSERT_GT(baseline, 10);
  // The rows a rule adds ink to, as [top, bottom): a row counts when more pixels
  // than thin "i" stems could account for differ from the plain text.
  auto rule_rows = [&](const snapshot::Snapshot& s) {
    std::pair<int, int> rows{1 << 20, -1};
    for (std::uint32_t y = 0; y < 50; ++y) {
      int changed = 0;
      for (std::uint32_t x = 0; x < 200; ++x)
        changed += !near(pixel(s, x, y), pixel(plain, x, y), 8);
      if (changed < 25) continue;
      rows.first = std::min(rows.first, int(y));
      rows.second = std::max(rows.second, int(y) + 1);
    }
    return rows;
  };
  const auto under = rule_rows(draw(Rule::Underline));
  const auto strike = rule_rows(draw(Rule::Strike));
  ASSERT_LT(under.first, under.second) << "an underline is drawn";
  ASSERT_LT(strike.first, strike.second) << "a strike-through is drawn";
  EXPECT_GE(under.first, baseline) << "the underline lies below the baseline";
  EXPECT_LE(under.second, baseline + 4);
  EXPECT_LE(strike.second, baseline) << "the strike-through lies above the baseline";
  EXPECT_GE(strike.first, baseline - 20 * 0.6) << "and across the letters";
}

TEST(TextFieldScenes, CaretPlaceholderAndFocus) {
  for (bool focused : {false, true}) {
    SceneTree t(120, 40);
    auto field = node::TextFieldState::create("", "Roboto", 400, 16);
    const NodeId id = t.add(field, {}, at(10, 10, 100, 24));
    if (focused) t.tree.focused = id;
    const auto s = t.shot();
    // A 1.5 pixel caret at the content origin: its first column is fully covered.
    const Rgba caret = pixel(s, 10, 18);
    if (focused) {
      EXPECT_TRUE(near(caret, {28, 27, 31, 255}, 3));
    } else {
      EXPECT_EQ(count_pixels(s, {0, 0, 120, 40}, kAny), 0);
    }
  }
  SceneTree t(200, 40);
  auto field = node::TextFieldState::create("", "Roboto", 400, 20);
  field.placeholder = "Search here";
  field.text_fill = Color::from_rgba8(0, 0, 0);
  t.add(field, {}, at(0, 0, 200, 40));
  const auto s = t.shot();
  int max_alpha = 0;
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) max_alpha = std::max(max_alpha, pixel(s, x, y)[3]);
  EXPECT_NEAR(max_alpha, 153, 3) << "the placeholder at 60 % of the text alpha";

  // A caret or anchor inside a character (the second byte of "é") stands at its start,
  // and a composition there is shown (and underlined) from that start.
  auto focused_field = [](std::size_t caret, std::optional<std::size_t> anchor,
                          std::optional<std::string> preedit = std::nullopt) {
    SceneTree t(120, 40);
    auto f = node::TextFieldState::create("h\u00e9llo", "Roboto", 400, 16);
    f.caret = caret;
    f.anchor = anchor;
    f.preedit = preedit;
    t.tree.focused = t.add(f, {}, at(10, 10, 100, 24));
    return t.shot().rgba;
  };
  EXPECT_EQ(focused_field(2, std::nullopt), focused_field(1, std::nullopt)) << "caret";
  EXPECT_EQ(focused_field(4, 2), focused_field(4, 1)) << "anchor";
  EXPECT_NE(focused_field(3, std::nullopt), focused_field(1, std::nullopt));
  EXPECT_EQ(focused_field(2, std::nullopt, "xy"), focused_field(1, std::nullopt, "xy"))
      << "composing";
  EXPECT_EQ(focused_field(2, 4, "xy"), focused_field(1, 4, "xy")) << "composing, selecting";
  EXPECT_NE(focused_field(3, std::nullopt, "xy"), focused_field(1, std::nullopt, "xy"));
}

TEST(TerminalScenes, CellsInverseCursorAndUnderlinedSpaces) {
  const auto [cw, ch] = text::thread_measurer().monospace_cell_size("Hack Nerd Font Mono", 14);
  ASSERT_GT(cw, 1);
  ASSERT_GT(ch, 1);
  for (bool focused : {false, true}) {
    SceneTree t(200, 100);
    auto term = node::TerminalState::create(6, 2, "Hack Nerd Font Mono", 14);
    term.cell(0, 0).bg = node::CellColor::indexed(1);
    term.cell(1, 0).inverse = true;  // default colours: foreground as background
    // Underlined blanks (space, tab, line feed, carriage return) draw nothing.
    for (std::uint16_t c = 2; c < 6; ++c) term.cell(c, 0).underline = true;
    term.cell(3, 0).ch = U'\t';
    term.cell(4, 0).ch = U'\n';
    term.cell(5, 0).ch = U'\r';
    term.cursor = {4, 1, true};
    const NodeId id = t.add(term, {}, at(0, 0, 200, 100));
    if (focused) t.tree.focused = id;
    const auto s = t.shot();
    auto centre = [&](int col, int row) {
      return pixel(s, std::uint32_t((col + 0.5) * cw), std::uint32_t((row + 0.5) * ch));
    };
    const std::string name = focused ? "terminal_focused" : "terminal";
    expect_probes(
        name, s,
        {{std::uint32_t(0.5 * cw),
          std::uint32_t(0.5 * ch),
          {222, 89, 89, 255},
          "indexed background"},
         {std::uint32_t(1.5 * cw), std::uint32_t(0.5 * ch), {28, 27, 31, 255}, "inverse cell"},
         {std::uint32_t(3.5 * cw), std::uint32_t(1.5 * ch), {0, 0, 0, 0}, "empty cell"}},
        3);
    EXPECT_EQ(
        count_pixels(
            s, {std::uint32_t(2 * cw) + 1, 0, std::uint32_t(6 * cw) - 1, std::uint32_t(ch)}, kAny),
        0)
        << "underlined blanks";
    const Rgba cur = centre(4, 1);
    if (focused) {
      EXPECT_TRUE(near(cur, {28, 27, 31, 128}, 3)) << cur[3];
    } else {
      EXPECT_EQ(cur[3], 0);
    }
  }
}

// A selection over several rows runs from its start column to the end of the first row,
// over every row between, and from the start of the last row to its end column.
TEST(TerminalScenes, ASelectionOverRowsCoversTheirCellsInReadingOrder) {
  const auto [cw, ch] = text::thread_measurer().monospace_cell_size("Hack Nerd Font Mono", 14);
  auto term = node::TerminalState::create(6, 3, "Hack Nerd Font Mono", 14);
  term.selection_start = std::pair<std::uint16_t, std::uint16_t>{2, 2};  // given end first
  term.selection_end = std::pair<std::uint16_t, std::uint16_t>{0, 3};
  SceneTree t(200, 100);
  t.add(term, {}, at(0, 0, 200, 100));
  const auto s = t.shot();
  std::string rows;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 6; ++col)
      rows += pixel(s, std::uint32_t((col + 0.5) * cw), std::uint32_t((row + 0.5) * ch))[3] > 0
                  ? '#'
                  : '.';
    rows += '|';
  }
  EXPECT_EQ(rows, "...###|######|##....|");
}

TEST(TerminalScenes, InverseGlyphsAreBlackAndFaintStartsARun) {
  SceneTree t(200, 60);
  auto term = node::TerminalState::create(4, 1, "Hack Nerd Font Mono", 28);
  term.cell(0, 0).ch = U'\u2588';  // full block: its ink covers the cell
  term.cell(0, 0).inverse = true;
  term.cell(1, 0).ch = U'\u2588';
  term.cell(2, 0).ch = U'\u2588';
  term.cell(2, 0).faint = true;
  t.add(term, {}, at(0, 0, 200, 60));
  const auto [cw, ch] = text::thread_measurer().monospace_cell_size("Hack Nerd Font Mono", 28);
  const auto s = t.shot();
  const auto mid = [&](int col) {
    return pixel(s, std::uint32_t((col + 0.5) * cw), std::uint32_t(0.5 * ch));
  };
  EXPECT_TRUE(near(mid(0), {0, 0, 0, 255}, 3)) << "black glyph on the foreground-coloured cell";
  EXPECT_TRUE(near(mid(1), {28, 27, 31, 255}, 3));
  EXPECT_NEAR(mid(2)[3], 153, 3) << "faint at 60 % alpha";
}

TEST(TerminalScenes, UnderlinesSitAtTheFootOfTheirRow) {
  SceneTree t(200, 90);
  auto term = node::TerminalState::create(4, 2, "Hack Nerd Font Mono", 28);
  term.cell(0, 1).ch = U'.';
  term.cell(0, 1).underline = true;
  t.add(term, {}, at(0, 0, 200, 90));
  const auto [cw, ch] = text::thread_measurer().monospace_cell_size("Hack Nerd Font Mono", 28);
  const auto s = t.shot();
  // At the left of the cell, clear of the dot's ink: the rule across the foot of row 1.
  const auto x = std::uint32_t(0.1 * cw);
  EXPECT_TRUE(near(pixel(s, x, std::uint32_t(ch * 1.85 + 1)), {28, 27, 31, 255}, 3));
  EXPECT_EQ(pixel(s, x, std::uint32_t(ch * 1.5))[3], 0);
  EXPECT_EQ(pixel(s, x, std::uint32_t(ch * 0.85 + 1))[3], 0);  // row 0 has none

  // The rule is 6 % of the row tall, and one pixel at least: in a small terminal it still
  // covers a whole pixel's worth down the column.
  for (float size : {9.0f, 28.0f}) {
    SceneTree small(100, 60);
    auto u = node::TerminalState::create(2, 2, "Hack Nerd Font Mono", size);
    u.cell(0, 0).ch = U'.';
    u.cell(0, 0).underline = true;
    small.add(u, {}, at(0, 0, 100, 60));
    const auto [w, h] = text::thread_measurer().monospace_cell_size("Hack Nerd Font Mono", size);
    const auto shot = small.shot();
    int alpha = 0;
    for (std::uint32_t y = std::uint32_t(h * 0.5); y < std::uint32_t(h + 2); ++y)
      alpha += pixel(shot, std::uint32_t(0.1 * w), y)[3];  // clear of the dot
    EXPECT_NEAR(alpha, 255 * std::max(1.0, 0.06 * h), 8) << size;
  }
}

TEST(TerminalScenes, RowsAndRunsMeetWithoutSeamsAtFractionalCellSizes) {
  // A font size whose cell height is well off whole pixels.
  float size = 0;
  for (float s = 12; s <= 24 && size == 0; s += 1) {
    const double frac =
        text::thread_measurer().monospace_cell_size("Hack Nerd Font Mono", s).second;
    if (std::abs(frac - std::round(frac)) > 0.2) size = s;
  }
  ASSERT_GT(size, 0);
  const auto [cw, ch] = text::thread_measurer().monospace_cell_size("Hack Nerd Font Mono", size);
  constexpr std::uint16_t kCols = 7, kRows = 9;
  auto term = node::TerminalState::create(kCols, kRows, "Hack Nerd Font Mono", size);
  for (std::uint16_t r = 0; r < kRows; ++r)
    for (std::uint16_t c = 0; c < kCols; ++c)
      term.cell(c, r).bg = node::CellColor::indexed((r + c) % 2 ? 1 : 4);
  for (double scale : {1.0, 1.5}) {
    SceneTree t(200, 220);
    t.add(term, {}, at(3, 5, 190, 210));
    const auto s = t.shot(scale);
    const Area grid{std::uint32_t(std::ceil(3 * scale)), std::uint32_t(std::ceil(5 * scale)),
                    std::uint32_t((3 + kCols * cw) * scale),
                    std::uint32_t((5 + kRows * ch) * scale)};
    int see_through = 0;
    for (std::uint32_t y = grid.y0; y < grid.y1; ++y)
      for (std::uint32_t x = grid.x0; x < grid.x1; ++x) see_through += pixel(s, x, y)[3] != 255;
    EXPECT_EQ(see_through, 0) << "scale " << scale << ", cell " << cw << " x " << ch;
  }
}

// The glyphs a terminal draws: each glyph's outline and place.
std::vector<std::tuple<const zs::Path*, double, double>> terminal_glyphs(
    text::TextRenderer& tr, const node::TerminalState& term) {
  zs::Scene scene(300, 100);
  text_draw::draw_terminal(tr, scene, term, {Color::from_rgba8(0, 0, 0), 2, 3, 290.0f}, false,
                           NodeId{7, 1});
  std::vector<std::tuple<const zs::Path*, double, double>> out;
  for (const auto& c : scene.commands())
    if (const auto* g = std::get_if<zs::DrawGlyphs>(&c))
      for (const auto& gl : g->run.glyphs) out.emplace_back(gl.outline.get(), gl.x, gl.y);
  return out;
}

TEST(TerminalScenes, RedrawnRowsFollowEveryChangeOfTheirRuns) {
  // One renderer draws the terminal after each change; a fresh renderer draws the same
  // state for reference. Each change alters what the row's one run shows (the whole row:
  // the weight changes for every cell, so the run keeps its text).
  using Change = std::function<void(node::TerminalState&)>;
  auto weight = [](bool bold) {
    return [bold](node::TerminalState& t) {
      for (std::uint16_t c = 0; c < t.cols; ++c) t.cell(c, 0).bold = bold;
    };
  };
  const std::pair<const char*, Change> steps[] = {
      {"plain", [](node::TerminalState&) {}},
      {"bold", weight(true)},
      {"plain again", weight(false)},
      {"other text", [](node::TerminalState& t) { t.cell(1, 0).ch = U'c'; }},
      {"larger", [](node::TerminalState& t) { t.font_size = 26; }},
      {"smaller", [](node::TerminalState& t) { t.font_size = 20; }},
      {"other family", [](node::TerminalState& t) { t.font_family = "Hack Nerd Font Mono"; }},
  };
  auto term = node::TerminalState::create(4, 1, "DejaVu Sans Mono", 20);
  term.cell(0, 0).ch = U'a';
  term.cell(1, 0).ch = U'b';
  text::TextRenderer kept;
  std::vector<std::tuple<const zs::Path*, double, double>> last;
  for (const auto& [name, change] : steps) {
    change(term);
    const auto drawn = terminal_glyphs(kept, term);
    text::TextRenderer fresh;
    EXPECT_EQ(drawn, terminal_glyphs(fresh, term)) << name;
    EXPECT_EQ(drawn.size(), 2u) << name;
    EXPECT_NE(drawn, last) << name << " changes what is drawn";
    last = drawn;
  }
}

TEST(GlyphWarning, LoggedOncePerProcessAcrossThreads) {
  text_draw::report_glyph_errors::WARNED = false;
  std::atomic<int> logged{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k)
        logged += text_draw::report_glyph_errors::report("a glyph") ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(logged.load(), 1);
  EXPECT_TRUE(text_draw::report_glyph_errors::WARNED.load());
}

}  // namespace
}  // namespace engine_render

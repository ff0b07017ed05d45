// TextRenderer: layout cache, measuring, font catch-up, eviction, scripts and
// accessibility lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>

#include "../text/test_fonts.h"
#include "engine_render/text.h"
#include "text_test_util.h"

namespace engine_render::text {
namespace {

namespace zt = zav::text;
using testing::node_id;
using testing::on_boundary;
using testing::text_node;

// Layouts are kept per node: a sweep drops the dead nodes' ones, and a node that
// takes over a dead node's slot gets a layout of its own.
TEST(TextRenderer, SweptAndReusedSlotsKeepLayoutsApart) {
  TextRenderer r;
  const NodeId a = node_id(3), b = node_id(4), a_again{3, 3};
  r.node_layout(a, text_node("first"), 200);
  r.node_layout(b, text_node("second"), 200);
  // Before a sweep, the slot's new node still gets its own layout.
  EXPECT_EQ(r.node_layout(a_again, text_node("third"), 200).text, "third");
  EXPECT_EQ(r.cached_layout(a), nullptr);
  r.evict_stale([&](NodeId id) { return id == b || id == a_again; },
                [](NodeId) { return std::nullopt; }, true);
  ASSERT_NE(r.cached_layout(b), nullptr);
  EXPECT_EQ(r.cached_layout(b)->text, "second");
  ASSERT_NE(r.cached_layout(a_again), nullptr);
  EXPECT_EQ(r.cached_layout(a_again)->text, "third");
  r.evict_stale([&](NodeId id) { return id == a_again; }, [](NodeId) { return std::nullopt; },
                true);
  EXPECT_EQ(r.cached_layout(b), nullptr);
  const std::uint64_t built = r.layout_builds();
  EXPECT_EQ(r.node_layout(a_again, text_node("third"), 200).text, "third");
  EXPECT_EQ(r.layout_builds(), built) << "the surviving layout is found after the sweep";
}

TEST(TextRenderer, CacheReusesUntilALayoutInputChanges) {
  TextRenderer r;
  const NodeId id = node_id(1);
  TextState base = text_node("Hello there, world");
  base.options.spans = {TextSpan{.start = 0, .end = 5, .underline = true}};
  r.node_layout(id, base, 200);
  const std::uint64_t built = r.layout_builds();
  EXPECT_EQ(built, 1u);

  // Same inputs, or only a new selection: reused.
  r.node_layout(id, base, 200);
  TextState selected = base;
  selected.options.selection = std::make_pair(std::size_t{1}, std::size_t{3});
  r.node_layout(id, selected, 200);
  EXPECT_EQ(r.layout_builds(), built);

  using Change = std::function<void(TextState&, float&)>;
  const std::vector<std::pair<const char*, Change>> changes = {
      {"text", [](TextState& s, float&) { s.text += "!"; }},
      {"family", [](TextState& s, float&) { s.font_family = "Noto Sans Arabic"; }},
      {"weight", [](TextState& s, float&) { s.font_weight = 500; }},
      {"size", [](TextState& s, float&) { s.font_size = 20; }},
      {"width", [](TextState&, float& w) { w = 50; }},
      {"align", [](TextState& s, float&) { s.text_align = engine_core::node::TextAlign::End; }},
      {"line height", [](TextState& s, float&) { s.line_height = 1.5f; }},
      {"max lines", [](TextState& s, float&) { s.options.max_lines = 1; }},
      {"letter spacing", [](TextState& s, float&) { s.options.letter_spacing = 2; }},
      {"italic",
       [](TextState& s, float&) { s.options.font_style = engine_core::node::FontStyle::Italic; }},
      {"wrap", [](TextState& s, float&) { s.options.wrap = engine_core::node::TextWrap::None; }},
      {"ellipsis", [](TextState& s,
                      float&) { s.options.overflow = engine_core::node::TextOverflow::Ellipsis; }},
      {"spans", [](TextState& s, float&) { s.options.spans[0].end = 4; }},
  };
  for (const auto& [name, change] : changes) {
    TextRenderer fresh;
    fresh.node_layout(id, base, 200);
    TextState s = base;
    float w = 200;
    change(s, w);
    fresh.node_layout(id, s, w);
    EXPECT_EQ(fresh.layout_builds(), 2u) << name;
    fresh.node_layout(id, s, w);
    EXPECT_EQ(fresh.layout_builds(), 2u) << name;
    // And back: the first inputs again are laid out again.
    EXPECT_EQ(fresh.node_layout(id, base, 200).layout.text(), base.text) << name;
    EXPECT_EQ(fresh.layout_builds(), 3u) << name << " and back";
  }
  // Colour spans (text inputs) are part of the key.
  const TextOptions field;
  std::vector<ColorSpan> colours{{0, 3, Color{1, 0, 0, 1}}};
  auto field_layout = [&] {
    r.shaped_layout(node_id(2), "abc def", "Roboto", 0, 400, 16, 300, {}, colours, field);
  };
  field_layout();
  const std::uint64_t with_colours = r.layout_builds();
  field_layout();
  EXPECT_EQ(r.layout_builds(), with_colours);
  colours[0].color.g = 1;
  field_layout();
  EXPECT_EQ(r.layout_builds(), with_colours + 1);

  // NaN inputs do not defeat the cache.
  TextState nan = base;
  nan.options.letter_spacing = NAN;
  nan.line_height = NAN;
  r.node_layout(id, nan, NAN);
  const std::uint64_t after = r.layout_builds();
  r.node_layout(id, nan, NAN);
  EXPECT_EQ(r.layout_builds(), after);
}

// An edited renderer's layout against a fresh renderer's of the same text: the same lines,
// at the same places.
void expect_same_lines(const CachedLayout& edited, const CachedLayout& made) {
  ASSERT_EQ(edited.line_count(), made.line_count());
  EXPECT_EQ(edited.width(), made.width());
  EXPECT_EQ(edited.height(), made.height());
  for (std::size_t i = 0; i < made.line_count(); ++i) {
    EXPECT_EQ(edited.line_span(i), made.line_span(i)) << i;
    EXPECT_EQ(edited.line_bottom(i), made.line_bottom(i)) << i;
  }
}

// A text edit that comes with a change of style is laid out as a fresh renderer lays out
// the new state: only a layout of the same style is updated in place.
TEST(TextRenderer, AnEditWithANewStyleLaysOutAsAFreshRendererDoes) {
  using engine_core::node::TextAlign;
  using engine_core::node::TextWrap;
  const std::vector<std::pair<const char*, std::function<void(TextState&)>>> changes = {
      {"none", [](TextState&) {}},
      {"wrap", [](TextState& s) { s.options.wrap = TextWrap::None; }},
      {"max lines", [](TextState& s) { s.options.max_lines = 2; }},
      {"letter spacing", [](TextState& s) { s.options.letter_spacing = 3; }},
      {"line height", [](TextState& s) { s.line_height = 2.0f; }},
      {"align", [](TextState& s) { s.text_align = TextAlign::End; }},
      {"italic", [](TextState& s) { s.options.font_style = engine_core::node::FontStyle::Italic; }},
  };
  const NodeId id = node_id(1);
  const TextState base = text_node("Hello there, world, and a few more words that wrap");
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TextRenderer r;
    r.node_layout(id, base, 90);
    TextState s = base;
    s.text.insert(6, "big ");
    change(s);
    TextRenderer fresh;
    expect_same_lines(r.node_layout(id, s, 90), fresh.node_layout(id, s, 90));
  }
}

// A text edit in the first paragraph that comes with a change of a span in the last (the
// first span staying as it was) lays that paragraph out anew too.
TEST(TextRenderer, AnEditWithALaterSpanChangedLaysOutAsAFreshRendererDoes) {
  const NodeId id = node_id(1);
  TextState base = text_node("Hello there, world\nand a few more words\nthat wrap at the end");
  base.options.spans = {TextSpan{.start = 0, .end = 5, .weight = 700.0f},
                        TextSpan{.start = 45, .end = 50}};
  const std::vector<std::pair<const char*, std::function<void(TextSpan&)>>> changes = {
      {"size", [](TextSpan& s) { s.size = 30.0f; }},
      {"weight", [](TextSpan& s) { s.weight = 900.0f; }},
      {"end", [](TextSpan& s) { s.end += 10; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    TextRenderer r;
    r.node_layout(id, base, 90);
    TextState s = base;
    s.text.insert(6, "big ");
    s.options.spans[1].start += 4;
    s.options.spans[1].end += 4;
    change(s.options.spans[1]);
    TextRenderer fresh;
    expect_same_lines(r.node_layout(id, s, 90), fresh.node_layout(id, s, 90));
  }
}

// An edited label cut with an ellipsis is laid out as a fresh renderer lays it out: the
// cut comes when the text outgrows its line, goes when it fits again, and follows the text.
TEST(TextRenderer, EditsOfALabelCutWithAnEllipsisLayOutAsAFreshRendererDoes) {
  const NodeId id = node_id(1);
  struct Case {
    const char *name, *before, *after;
  } cases[] = {
      {"outgrows its line", "Hello", "Hello there, world, and more"},
      {"fits again", "Hello there, world, and more", "Hello"},
      {"edited before the cut", "Hello there, world, and more", "Hi there, world, and more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextState s = text_node(c.before);
    s.options.max_lines = 1;
    s.options.overflow = engine_core::node::TextOverflow::Ellipsis;
    TextRenderer r;
    r.node_layout(id, s, 90);
    s.text = c.after;
    const CachedLayout& edited = r.node_layout(id, s, 90);
    TextRenderer fresh;
    const CachedLayout& made = fresh.node_layout(id, s, 90);
    EXPECT_EQ(edited.layout.text(), made.layout.text());
    ASSERT_EQ(edited.line_count(), made.line_count());
    EXPECT_EQ(edited.width(), made.width());
    for (std::size_t i = 0; i < made.line_count(); ++i)
      EXPECT_EQ(edited.line_span(i), made.line_span(i)) << i;
    for (std::size_t i = 0; i <= s.text.size(); ++i)
      EXPECT_EQ(edited.to_layout(i), made.to_layout(i)) << i;
  }
}

TEST(TextRenderer, Measure) {
  TextRenderer r;
  TextStyle style;
  const auto [one_w, one_h] = r.measure("a", style);
  const auto [wide_w, wide_h] = r.measure("abcdef", style);
  const auto [w, h] = r.measure("a\nabcdef", style);
  EXPECT_FLOAT_EQ(w, wide_w);
  EXPECT_NEAR(h, 2 * one_h, 0.01);
  EXPECT_GT(wide_w, one_w);
  EXPECT_EQ(wide_h, one_h);

  // No max width never wraps; a narrow one does.
  const std::string words = "several words that wrap when narrow";
  EXPECT_FLOAT_EQ(r.measure(words, style).second, one_h);
  EXPECT_GT(r.measure(words, style, 60.0f).second, one_h);

  TextOptions options;
  options.max_lines = 0;
  style.options = &options;
  EXPECT_EQ(r.measure("a\nb", style), (std::pair<float, float>{0, 0}));
  options.max_lines = 1;
  EXPECT_FLOAT_EQ(r.measure("a\nabcdef", style).second, one_h);
  // Ellipsis: measured as painted, cut to the width.
  options.overflow = engine_core::node::TextOverflow::Ellipsis;
  options.wrap = engine_core::node::TextWrap::None;
  EXPECT_LE(r.measure(words, style, 60.0f).first, 60.0f);

  for (float bad : {NAN, INFINITY, -5.0f, 3e38f}) {
    const auto [bw, bh] = r.measure(words, style, bad);
    EXPECT_TRUE(std::isfinite(bw) && std::isfinite(bh)) << bad;
  }
}

TEST(TextRenderer, MonospaceCells) {
  TextRenderer r;
  const auto [w, h] = r.monospace_cell_size(fonts::MONOSPACE_FAMILY, 14);
  EXPECT_GT(w, 5);
  EXPECT_LT(w, 12);
  EXPECT_GT(h, 14);
  const std::uint64_t builds = r.layout_builds();
  EXPECT_EQ(r.monospace_cell_size(fonts::MONOSPACE_FAMILY, 14), std::make_pair(w, h));
  EXPECT_EQ(r.layout_builds(), builds);
  // Cells follow the grid: "MMMM" is four cells wide.
  const zt::Layout four =
      r.build_field_layout("MiW.", fonts::MONOSPACE_FAMILY, 400, 14, kUnlimited);
  EXPECT_NEAR(four.width(), 4 * w, 0.01);
  // A font size animated over many values does not grow the cache without bound.
  for (int i = 0; i < 2000; ++i) r.monospace_cell_size(fonts::MONOSPACE_FAMILY, 10 + i * 0.01f);
  EXPECT_LE(r.monospace_cache_size(), 256u);
}

TEST(TextRenderer, CatchesUpWithRegisteredFonts) {
  // A script no built-in face covers, in a font no other test registers.
  const char* path = "/usr/share/fonts/truetype/noto/NotoSansArmenian-Regular.ttf";
  auto armenian = zav::text::testing::read_file(path);
  if (armenian.empty()) GTEST_SKIP() << "no Armenian font installed at " << path;
  TextRenderer r;
  const NodeId id = node_id(3);
  const TextState node = text_node("\xD4\xB2\xD5\xA1\xD6\x80\xD5\xA5\xD6\x82");  // Բարեւ
  r.node_layout(id, node, 500);
  r.monospace_cell_size(fonts::MONOSPACE_FAMILY, 12);
  const std::uint64_t generation = fonts::generation();
  auto registered = fonts::register_font(armenian);
  if (fonts::generation() == generation) GTEST_SKIP() << "font already registered in this process";
  ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(registered));
  const std::string family = std::get<std::vector<std::string>>(registered).front();

  // A character no built-in face has is drawn with the registered font once caught up.
  EXPECT_TRUE(r.sync_registered_fonts());
  EXPECT_FALSE(r.sync_registered_fonts());
  EXPECT_EQ(r.font_generation_seen(), fonts::generation());
  const std::uint64_t builds = r.layout_builds();
  const CachedLayout& e = r.node_layout(id, node, 500);
  EXPECT_EQ(r.layout_builds(), builds + 1);
  // (An earlier registered family may cover the script too; the stack puts
  // registered families in registration order.)
  for (const zt::GlyphRun& run : e.layout.glyph_runs()) {
    ASSERT_TRUE(run.face);
    EXPECT_NE(run.face->family(), "Roboto");
    for (const zt::Glyph& g : run.glyphs) EXPECT_NE(g.id, 0u);
  }
  EXPECT_EQ(family_stack("Roboto").back(), family);
  EXPECT_EQ(family_stack(family).front(), family);

  // Toggling the system-font switch there and back still catches up.
  fonts::set_system_fonts(true);
  fonts::set_system_fonts(false);
  EXPECT_TRUE(r.sync_registered_fonts());
  EXPECT_FALSE(r.system_fonts_flag());
  EXPECT_FALSE(r.sync_registered_fonts());
}

TEST(TextRenderer, EvictsEntriesOfGoneNodesAndShrunkGrids) {
  struct FakeNode {
    engine_core::node::NodeKind kind;
  };
  struct FakeTree {
    std::map<NodeId, FakeNode> nodes;
    const FakeNode* get(NodeId id) const {
      auto it = nodes.find(id);
      return it == nodes.end() ? nullptr : &it->second;
    }
  };
  TextRenderer r;
  FakeTree tree;
  tree.nodes[node_id(1)] = FakeNode{text_node("kept")};
  tree.nodes[node_id(2)] =
      FakeNode{TerminalState::create(10, 4, std::string(fonts::MONOSPACE_FAMILY), 14)};
  r.node_layout(node_id(1), text_node("kept"), 100);
  r.node_layout(node_id(9), text_node("gone"), 100);
  r.access_lines(node_id(9), text_node("gone"), {});
  for (auto [row, col] : {std::pair{0, 0}, {3, 9}, {4, 0}, {0, 10}})
    r.terminal_runs()[{node_id(2), std::uint16_t(row), std::uint16_t(col)}] = CachedTerminalRun{};
  r.terminal_runs()[{node_id(1), 0, 0}] = CachedTerminalRun{};  // not a terminal

  r.evict_stale_layouts(tree);
  EXPECT_NE(r.cached_layout(node_id(1)), nullptr);
  EXPECT_EQ(r.cached_layout(node_id(9)), nullptr);
  EXPECT_EQ(r.terminal_runs().size(), 2u);
  EXPECT_TRUE(r.terminal_runs().contains({node_id(2), 3, 9}));
}

TEST(TextRenderer, AccessLinesAreCachedPerBuildAndOrigin) {
  TextRenderer r;
  const NodeId id = node_id(4);
  const TextState node = text_node("first line\nsecond");
  const Content content{10, 20, 300};
  const auto first = *r.access_lines(id, node, content);  // builds the layout too
  EXPECT_EQ(r.access_line_builds(), 1u);
  const auto second = *r.access_lines(id, node, content);
  EXPECT_EQ(r.access_line_builds(), 1u);
  EXPECT_EQ(first, second);
  r.access_lines(id, node, Content{11, 20, 300});  // moved
  EXPECT_EQ(r.access_line_builds(), 2u);

  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].start, 0u);
  EXPECT_EQ(second[0].end, 11u);
  EXPECT_EQ(second[1].start, 11u);
  EXPECT_EQ(second[1].end, node.text.size());
  EXPECT_EQ(second[0].characters.size(), 11u);
  EXPECT_EQ(second[0].x0, 10);
  EXPECT_EQ(second[0].y0, 20);
  EXPECT_GT(second[1].y0, second[0].y0);
  for (std::size_t i = 1; i < 10; ++i)
    EXPECT_GT(second[0].characters[i].first, second[0].characters[i - 1].first);
  EXPECT_EQ(second[0].characters[10].second, 0.0f);  // the line feed
  // Changing the node's text invalidates the lines.
  TextState changed = node;
  changed.text = "other";
  const auto other = *r.access_lines(id, changed, content);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].end, 5u);
}

// Paragraphs of several wrapped lines, some short, one right to left.
std::string paragraphs() {
  std::string s;
  for (int i = 0; i < 12; ++i) {
    if (i) s += '\n';
    if (i % 4 == 1)
      s += "short";
    else if (i == 6)
      s += "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83\xD9\x85";
    else if (i % 4 != 3)
      s += "paragraph " + std::to_string(i) + " with words enough to wrap twice";
  }
  return s;
}

// After edits, the kept lines with the ones measured again equal the lines of a renderer
// that never saw the text before; a local edit measures only the lines it touched.
TEST(TextRenderer, AccessLinesAfterEditsEqualAFreshMeasure) {
  struct Edit {
    std::size_t at, erase;
    std::string insert;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<Edit>> frames;  // each frame lays out; then lines are read
    engine_core::node::TextAlign align = engine_core::node::TextAlign::Start;
    std::optional<std::uint32_t> max_lines;
    bool local = true;  // measures fewer lines than the text has
  };
  const std::string text = paragraphs();
  const std::size_t mid = text.find("paragraph 8");
  const std::vector<Case> cases = {
      {"one character", {{{mid + 3, 0, "x"}}}},
      {"a line break", {{{mid + 12, 0, "\n"}}}},
      {"paragraphs joined", {{{text.find('\n', mid), 1, ""}}}},
      {"first line", {{{0, 1, "P"}}}},
      {"end of text", {{{text.size(), 0, " and more words at the very end"}}}},
      {"a line that wraps again", {{{mid, 0, "very many more words in front of "}}}},
      {"right to left", {{{text.find("\xD8\xA8\xD9\x83"), 0, "\xD9\x85"}}}},
      {"multi-byte characters", {{{mid + 2, 0, "\xF0\x9F\x98\x80\xC3\xA9"}}}},
      {"two edits in one frame", {{{mid, 0, "ab"}, {mid + 15, 2, ""}}}},
      {"edits over three frames", {{{mid, 0, "ab"}}, {{mid + 15, 2, ""}}, {{mid - 20, 0, "\n\n"}}}},
      {"edits far apart over two frames",
       {{{mid, 0, "ab"}}, {{3, 2, ""}}},
       engine_core::node::TextAlign::Start,
       std::nullopt,
       false},
      {"centred, the widest line changes",
       {{{mid, 0, "a much longer run of words "}}},
       engine_core::node::TextAlign::Center,
       std::nullopt,
       false},
      {"centred, within a line", {{{mid + 3, 0, "x"}}}, engine_core::node::TextAlign::Center},
      {"lines cut by a maximum", {{{mid - 30, 0, "\n"}}}, engine_core::node::TextAlign::Start, 9},
      {"everything replaced",
       {{{0, text.size(), "new"}}},
       engine_core::node::TextAlign::Start,
       std::nullopt,
       false},
      {"emptied, then written again",
       {{{0, text.size(), ""}}, {{0, 0, "new words\nand more new words"}}},
       engine_core::node::TextAlign::Start,
       std::nullopt,
       false},
  };
  const NodeId id = node_id(2);
  const Content content{3, 5, 180};
  for (const Case& c : cases) {
    TextRenderer r;
    TextState node = text_node(text);
    node.text_align = c.align;
    node.options.max_lines = c.max_lines;
    r.node_layout(id, node, content.width);
    r.access_lines(id, node, content);
    const std::uint64_t measured = r.access_lines_measured();
    for (const auto& frame : c.frames) {
      for (const Edit& e : frame)
        node.text.replace(std::min(e.at, node.text.size()), e.erase, e.insert);
      r.node_layout(id, node, content.width);  // the frame's paint updates the layout
    }
    const auto lines = r.access_lines(id, node, content);
    TextRenderer fresh;
    EXPECT_EQ(*lines, *fresh.access_lines(id, node, content)) << c.name;
    const std::size_t count = r.node_layout(id, node, content.width).layout.line_count();
    if (c.local) {
      EXPECT_LT(r.access_lines_measured() - measured, count / 2) << c.name;
    }
    // Read again unchanged: the same lines, nothing measured.
    const std::uint64_t now = r.access_lines_measured();
    EXPECT_EQ(r.access_lines(id, node, content), lines) << c.name;
    EXPECT_EQ(r.access_lines_measured(), now) << c.name;
  }
}

TEST(TextRenderer, AccessLinesOfScriptsAndEllipsis) {
  TextRenderer r;
  // Arabic: characters run right to left.
  const TextState arabic = text_node("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7");  // مرحبا
  const auto lines = *r.access_lines(node_id(5), arabic, {0, 0, 400});
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].characters.size(), 5u);
  EXPECT_GT(lines[0].characters.front().first, lines[0].characters.back().first);

  // Multi-byte text: one entry per character.
  const TextState mixed = text_node(std::string(testing::kMixedBytes));
  std::size_t chars = 0;
  for (std::size_t p = 0; p < mixed.text.size(); p = zt::next_char_boundary(mixed.text, p)) ++chars;
  std::size_t seen = 0;
  for (const AccessLine& l : *r.access_lines(node_id(6), mixed, {0, 0, 400}))
    seen += l.characters.size();
  EXPECT_EQ(seen, chars);

  // After an ellipsis the lines are in the node's own text.
  TextState cut = text_node("one\ntwo\nthree\nfour");
  cut.options.max_lines = 2;
  cut.options.overflow = engine_core::node::TextOverflow::Ellipsis;
  const auto cut_lines = *r.access_lines(node_id(7), cut, {0, 0, 400});
  ASSERT_EQ(cut_lines.size(), 2u);
  EXPECT_EQ(cut_lines[0].start, 0u);
  EXPECT_EQ(cut_lines[1].start, 4u);
  EXPECT_EQ(cut_lines[1].end, cut.text.size());
  std::size_t n = 0;
  for (std::size_t p = 4; p < cut.text.size(); ++p) ++n;
  EXPECT_EQ(cut_lines[1].characters.size(), n);
}

// Each drawn character of a line starts where the one before it ends; a line break and the
// characters an ellipsis hid sit at the line's end with no width.
TEST(TextRenderer, AccessCharactersTileTheirLine) {
  struct Row {
    const char* text;
    std::optional<std::size_t> max_lines;
    std::vector<std::size_t> drawn;  // characters drawn per line; the rest sit at its end
  };
  // The first character an ellipsis hid stands for the "…".
  const Row rows[] = {
      {"ab\ncd", std::nullopt, {2, 2}},
      {"one\ntwo\nthree\nfour", 2, {3, 4}},
  };
  TextRenderer r;
  std::uint32_t slot = 20;
  for (const Row& row : rows) {
    TextState node = text_node(row.text);
    node.options.max_lines = row.max_lines;
    if (row.max_lines) node.options.overflow = engine_core::node::TextOverflow::Ellipsis;
    const auto lines = *r.access_lines(node_id(slot++), node, {0, 0, 400});
    ASSERT_EQ(lines.size(), row.drawn.size()) << row.text;
    for (std::size_t li = 0; li < lines.size(); ++li) {
      const auto& chars = lines[li].characters;
      const float end = static_cast<float>(lines[li].x1 - lines[li].x0);
      ASSERT_GE(chars.size(), row.drawn[li]) << row.text;
      float x = 0;
      for (std::size_t i = 0; i < chars.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << row.text << " line " << li << " char " << i);
        if (i < row.drawn[li]) {
          EXPECT_NEAR(chars[i].first, x, 0.01);
          EXPECT_GT(chars[i].second, 1.0f);
          x = chars[i].first + chars[i].second;
        } else {
          EXPECT_NEAR(chars[i].first, end, 0.01);
          EXPECT_EQ(chars[i].second, 0.0f);
        }
      }
      EXPECT_NEAR(end, x, 0.01);
    }
  }
}

// A single-line field's line for accessibility: its box and characters where the field
// shows them, moved by its scroll; none for what is not one plain line of its text.
TEST(TextRenderer, FieldAccessLine) {
  TextRenderer r;
  const Content content{10, 20, 200};
  auto field = TextFieldState::create("abc", "Roboto", 400, 16);
  const auto still = r.field_access_line(field, content);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->start, 0u);
  EXPECT_EQ(still->end, 3u);
  EXPECT_EQ(still->x0, 10);
  EXPECT_EQ(still->y0, 20);
  EXPECT_NEAR(still->y1 - still->y0, r.measure("abc", TextStyle{}).second, 0.01);
  ASSERT_EQ(still->characters.size(), 3u);
  float x = 10;
  for (const auto& [cx, cw] : still->characters) {
    EXPECT_NEAR(cx, x, 0.01);
    EXPECT_GT(cw, 4.0f);
    x = cx + cw;
  }
  EXPECT_NEAR(still->x1, x, 0.01);
  field.scroll_x = 4;
  field.scroll_y = 3;
  const auto moved = r.field_access_line(field, content);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->x0, still->x0 - 4);
  EXPECT_EQ(moved->x1, still->x1 - 4);
  EXPECT_EQ(moved->y0, still->y0 - 3);
  EXPECT_EQ(moved->y1, still->y1 - 3);
  EXPECT_EQ(moved->characters.front().first, still->characters.front().first - 4);

  struct Case {
    const char* what;
    std::function<void(TextFieldState&)> change;
    float width = 200;
  };
  const Case none[] = {
      {"empty", [](TextFieldState& f) { f.text.clear(); }},
      {"obscured", [](TextFieldState& f) { f.obscured = true; }},
      {"multiline", [](TextFieldState& f) { f.multiline = true; }},
      {"composing", [](TextFieldState& f) { f.preedit = "x"; }},
      {"two lines", [](TextFieldState& f) { f.text = "abc\ndef"; }},
      {"wrapped", [](TextFieldState& f) { f.text = "abc def ghi jkl"; }, 20},
  };
  for (const Case& c : none) {
    auto f = TextFieldState::create("abc", "Roboto", 400, 16);
    c.change(f);
    EXPECT_FALSE(r.field_access_line(f, {0, 0, c.width})) << c.what;
  }
  field.preedit = "";  // an empty composition is none
  EXPECT_TRUE(r.field_access_line(field, content));
}

TEST(TextRenderer, CharacterNoFaceHasStillLaysOut) {
  TextRenderer r;
  const TextState node = text_node(
      "a\xF0\x92\x80\x80"
      "b");  // a, U+12000, b
  const CachedLayout& e = r.node_layout(node_id(10), node, 300);
  ASSERT_EQ(e.layout.line_count(), 1u);
  EXPECT_GT(e.layout.width(), 0);
  const Content content{0, 0, 300};
  for (double x = -5; x < e.layout.width() + 5; x += 1)
    EXPECT_TRUE(on_boundary(node.text, r.hit_test_text(node_id(10), node, content, x, 5).index));
  EXPECT_EQ(r.hit_test_text(node_id(10), node, content, 1000, 5).index, node.text.size());
}

TEST(TextRenderer, WrapsCjkBetweenIdeographs) {
  TextRenderer r;
  const std::string text =
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x82\x92\xE6\x8A"
      "\x98\xE3\x82\x8A"
      "\xE8\xBF\x94\xE3\x81\x99\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88";  // 日本語の文章を折り返すテスト
  const CachedLayout& e = r.node_layout(node_id(8), text_node(text), 30);
  EXPECT_GE(e.layout.line_count(), 3u);
  for (std::size_t i = 0; i < e.layout.line_count(); ++i) {
    const zt::LineMetrics& m = e.layout.line(i);
    EXPECT_TRUE(on_boundary(text, m.range.start));
    EXPECT_TRUE(on_boundary(text, m.range.end));
    EXPECT_LE(m.width(), 30.5f);
  }
}

// The store of let-go labels hands out blocks by size class: two blocks of one size never
// overlap, a freed block is the next one of its size handed out, sizes past the largest class
// come from the heap, and the last block given back unmaps everything.
TEST(LabelStore, EachSizeTakesAWholeBlockOfItsClassAndGetsItBack) {
  LabelStore store;
  void* keep = store.allocate(8);  // keeps the chunks mapped between the frees below
  for (std::size_t bytes : {1, 15, 16, 17, 32, 33, 4080, 4081, 4095, 4096, 4097}) {
    void* a = store.allocate(bytes);
    void* b = store.allocate(bytes);
    std::memset(a, 0xAA, bytes);
    std::memset(b, 0xBB, bytes);
    const auto* bytes_a = static_cast<const unsigned char*>(a);
    EXPECT_TRUE(std::all_of(bytes_a, bytes_a + bytes, [](unsigned char v) { return v == 0xAA; }))
        << bytes;
    EXPECT_EQ(store.live(), 3u);
    store.deallocate(b, bytes);
    void* c = store.allocate(bytes);
    if (bytes <= 4096) EXPECT_EQ(c, b) << bytes;
    store.deallocate(c, bytes);
    store.deallocate(a, bytes);
  }
  EXPECT_GT(store.chunk_bytes(), 0u);
  store.deallocate(keep, 8);
  EXPECT_EQ(store.live(), 0u);
  EXPECT_EQ(store.chunk_bytes(), 0u);
}

}  // namespace
}  // namespace engine_render::text

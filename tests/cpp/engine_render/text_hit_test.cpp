// Displayed text of text inputs and every hit test.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_render/text.h"
#include "text_test_util.h"

namespace engine_render::text {
namespace {

namespace zt = zav::text;
using testing::node_id;
using testing::on_boundary;
using testing::text_node;

const std::string kBullet = "\xE2\x80\xA2";
const std::string kMarker(kFoldMarker);

TEST(TextDisplay, FoldSegments) {
  using S = FoldSegment;
  struct Case {
    const char* name;
    std::vector<FoldRange> folds;
    std::vector<S> want;
  } cases[] = {
      {"none", {}, {{false, 0, 8}}},
      {"middle", {{2, 5}}, {{false, 0, 2}, {true, 2, 5}, {false, 5, 8}}},
      {"whole", {{0, 8}}, {{true, 0, 8}}},
      {"overlapping", {{2, 5}, {4, 6}}, {{false, 0, 2}, {true, 2, 5}, {false, 5, 8}}},
      {"empty", {{3, 3}}, {{false, 0, 8}}},
      {"past end", {{6, 9}}, {{false, 0, 8}}},
      {"adjacent", {{0, 2}, {2, 4}}, {{true, 0, 2}, {true, 2, 4}, {false, 4, 8}}},
  };
  for (const Case& c : cases) EXPECT_EQ(fold_segments(8, c.folds), c.want) << c.name;
  // Ends inside a character move back to its start.
  const std::string text =
      "a\xC3\xA9"
      "bc";  // é at 1..3
  EXPECT_EQ(fold_segments(text, std::vector<FoldRange>{{2, 4}}),
            (std::vector<S>{{false, 0, 1}, {true, 1, 4}, {false, 4, 5}}));
}

TEST(TextDisplay, ElisionSubstitutionAndOffsets) {
  const std::vector<FoldRange> folds{{2, 5}};
  EXPECT_EQ(elide_folded_ranges("abcdefgh", folds), "ab" + kMarker + "fgh");
  EXPECT_EQ(elide_folded_ranges("abcdefgh", {}), "abcdefgh");
  EXPECT_EQ(elide_folded_ranges("abcdefgh", std::vector<FoldRange>{{1, 2}, {4, 6}}),
            "a" + kMarker + "cd" + kMarker + "gh")
      << "every fold is elided, not only the first";
  // Raw offsets through the fold: inside it they land after the marker.
  const std::size_t want[] = {0, 1, 2, 5, 5, 5, 6, 7, 8};
  for (std::size_t r = 0; r <= 8; ++r)
    EXPECT_EQ(fold_display_offset("abcdefgh", folds, r), want[r]) << r;
  // Two folds, and back: an offset inside a fold shows after its marker and returns as the
  // fold's end; a displayed index inside a marker returns as the fold's start.
  {
    const std::vector<FoldRange> two{{1, 2}, {4, 6}};
    const std::size_t m = kMarker.size();
    const std::size_t shown[] = {0,         1,         1 + m,     2 + m,    3 + m,
                                 3 + 2 * m, 3 + 2 * m, 4 + 2 * m, 5 + 2 * m};
    const std::size_t back[] = {0, 1, 2, 3, 4, 6, 6, 7, 8};
    TextFieldState f = TextFieldState::create("abcdefgh", "Roboto", 400, 16);
    f.folded = two;
    const std::string elided = elide_folded_ranges("abcdefgh", two);
    const auto segments = fold_segments("abcdefgh", two);
    for (std::size_t r = 0; r <= 8; ++r) {
      EXPECT_EQ(fold_display_offset("abcdefgh", two, r), shown[r]) << r;
      EXPECT_EQ(detail::raw_offset_of_display(f, elided, segments, shown[r]), back[r]) << r;
    }
    EXPECT_EQ(detail::raw_offset_of_display(f, elided, segments, 2), 1u) << "inside a marker";
    EXPECT_EQ(detail::raw_offset_of_display(f, elided, segments, 99), 8u) << "past the end";
  }

  EXPECT_EQ(substitute("abc", false, true), kBullet + kBullet + kBullet);
  EXPECT_EQ(substitute("a\n\xC3\xA9", false, true), kBullet + kBullet + kBullet);  // line feeds too
  EXPECT_EQ(substitute("a b\tc", true, false),
            "a\xC2\xB7"
            "b\xE2\x86\x92"
            "c");
  EXPECT_EQ(substitute("a b", false, false), "a b");
  struct Case {
    std::size_t offset;
    bool ws, obscured;
    std::size_t want;
  } cases[] = {{4, false, false, 4}, {4, false, true, 9},  {4, true, false, 5},
               {2, true, false, 1},  {3, true, false, 3},  {5, true, false, 8},
               {99, true, false, 9}, {99, false, true, 15}};
  for (const Case& c : cases)
    EXPECT_EQ(to_display_offset("a\xC3\xA9 \tx", c.offset, c.ws, c.obscured), c.want) << c.offset;

  TextFieldState field = TextFieldState::create("abcdefgh", "Roboto", 400, 16);
  field.folded = folds;
  EXPECT_EQ(display_text(field), "ab" + kMarker + "fgh");
  EXPECT_EQ(display_offset(field, 3), 5u);
  field.preedit = "x";  // a composition shows: offsets as they are
  EXPECT_EQ(display_offset(field, 3), 3u);
}

TEST(TextDisplay, MultiByteOffsetsStayOnBoundaries) {
  const std::string text(testing::kMixedBytes);
  TextFieldState field = TextFieldState::create(text, "Roboto", 400, 16);
  field.show_whitespace = true;
  field.folded = {{1, 3}};
  const std::string shown = display_text(field);
  for (std::size_t i = 0; i <= text.size() + 2; ++i) {
    EXPECT_TRUE(on_boundary(shown, display_offset(field, i))) << i;
    EXPECT_TRUE(on_boundary(substitute(text, true, false), to_display_offset(text, i, true, false)))
        << i;
  }
  TextRenderer r;
  const TextState node = text_node(text);
  const Content content{0, 0, 400};
  const CachedLayout& e = r.node_layout(node_id(1), node, content.width);
  for (std::size_t i = 0; i <= text.size() + 2; ++i) {
    EXPECT_TRUE(on_boundary(e.layout.text(), e.to_layout(i))) << i;
    for (const auto& [rect, line] : e.selection_rects(i, text.size() - i / 2))
      EXPECT_GE(rect.width(), 0) << i;
    EXPECT_TRUE(on_boundary(text, r.move_focus_lines(node_id(1), node, content, i, i, 1))) << i;
    EXPECT_TRUE(on_boundary(text, r.move_focus_lines(node_id(1), node, content, i, i, -1))) << i;
  }
  for (double x = -3; x < 200; x += 2.5) {
    EXPECT_TRUE(on_boundary(text, r.hit_test_text(node_id(1), node, content, x, 8).index)) << x;
    EXPECT_TRUE(on_boundary(text, r.hit_test_position(field, content, x, 8))) << x;
    const zt::TextRange w = r.text_range_at(node_id(1), node, content, false, x, 8);
    EXPECT_TRUE(on_boundary(text, w.start) && on_boundary(text, w.end) && w.start <= w.end) << x;
    if (auto o = r.text_offset_under(node_id(1), node, content, x, 8)) {
      EXPECT_TRUE(on_boundary(text, *o)) << x;
    }
  }
}

// The x of a displayed cluster's left and right quarters.
std::pair<double, double> quarters(TextRenderer& r, std::string_view shown, std::size_t index) {
  const zt::Layout l = r.build_field_layout(shown, "Roboto", 400, 16, kUnlimited);
  const auto hit = l.cluster_at_index(index);
  EXPECT_TRUE(hit);
  if (!hit) return {0, 0};
  const double w = hit->x1 - hit->x0;
  return {hit->x0 + w / 4, hit->x1 - w / 4};
}

TEST(TextHit, FieldPositionThroughMaskAndFolds) {
  TextRenderer r;
  const Content content{5, 3, 300};
  TextFieldState masked = TextFieldState::create("abc", "Roboto", 400, 16);
  masked.obscured = true;
  auto [left, right] = quarters(r, kBullet + kBullet + kBullet, 3);
  EXPECT_EQ(r.hit_test_position(masked, content, content.x + left, 10), 1u);
  EXPECT_EQ(r.hit_test_position(masked, content, content.x + right, 10), 2u);
  EXPECT_EQ(r.hit_test_position(masked, content, -100, 10), 0u);
  EXPECT_EQ(r.hit_test_position(masked, content, 1000, 10), 3u);

  TextFieldState folded = TextFieldState::create("abcdefgh", "Roboto", 400, 16);
  folded.folded = {{2, 5}};
  std::tie(left, right) = quarters(r, "ab" + kMarker + "fgh", 2);
  EXPECT_EQ(r.hit_test_position(folded, content, content.x + left, 10), 2u);
  EXPECT_EQ(r.hit_test_position(folded, content, content.x + right, 10), 5u);
  EXPECT_EQ(r.hit_test_position(folded, content, 1000, 10), 8u);
  // Before a marker that starts the text, or follows another marker, the caret goes to the
  // start of its fold, never into the range the fold hides.
  struct AtMarker {
    std::vector<FoldRange> folds;
    std::string shown;
    std::size_t index, want;
  } at_markers[] = {{{{0, 5}}, kMarker + "fgh", 0, 0},
                    {{{1, 2}, {2, 6}}, "a" + kMarker + kMarker + "gh", 1 + kMarker.size(), 2}};
  for (const AtMarker& c : at_markers) {
    folded.folded = c.folds;
    std::tie(left, right) = quarters(r, c.shown, c.index);
    EXPECT_EQ(r.hit_test_position(folded, content, content.x + left, 10), c.want) << c.shown;
  }

  // Shown whitespace: a space shows as a middle dot, a tab as an arrow, each wider in bytes
  // than what it stands for; a hit in either half of a shown character lands on the raw
  // offsets either side of it.
  TextFieldState spaced = TextFieldState::create("a b\tc", "Roboto", 400, 16);
  spaced.show_whitespace = true;
  const std::string shown_ws =
      "a\xC2\xB7"
      "b\xE2\x86\x92"
      "c";
  struct Shown {
    std::size_t index, before, after;
  } shown_cases[] = {{1, 1, 2}, {3, 2, 3}, {4, 3, 4}, {7, 4, 5}};
  for (const Shown& c : shown_cases) {
    std::tie(left, right) = quarters(r, shown_ws, c.index);
    EXPECT_EQ(r.hit_test_position(spaced, content, content.x + left, 10), c.before) << c.index;
    EXPECT_EQ(r.hit_test_position(spaced, content, content.x + right, 10), c.after) << c.index;
  }

  TextFieldState empty = TextFieldState::create("", "Roboto", 400, 16);
  empty.obscured = true;
  EXPECT_EQ(r.hit_test_position(empty, content, 50, 10), 0u);
  EXPECT_EQ(r.hit_test_position(masked, content, NAN, INFINITY),
            0u);  // NaN x counts as the left edge
}

TEST(TextHit, StaticTextCaretsWordsLinesAndLinks) {
  TextRenderer r;
  const NodeId id = node_id(2);
  const TextState node = text_node("hello world\nsecond line");
  const Content content{10, 10, 400};
  EXPECT_EQ(r.hit_test_text(id, node, content, 0, 0).index, 0u);
  EXPECT_EQ(r.hit_test_text(id, node, content, 1000, 15).index, 11u);
  EXPECT_EQ(r.hit_test_text(id, node, content, 1000, 1000).index, node.text.size());

  const CachedLayout& e = r.node_layout(id, node, content.width);
  const float line2 = e.layout.line(1).top + 2;
  const auto w = e.layout.cluster_at_index(7);  // "o" of world
  ASSERT_TRUE(w);
  const double wx = content.x + (w->x0 + w->x1) / 2;
  EXPECT_EQ(r.text_range_at(id, node, content, false, wx, 15), (zt::TextRange{6, 11}));
  EXPECT_EQ(r.text_range_at(id, node, content, true, 12, content.y + line2),
            (zt::TextRange{12, node.text.size()}));

  EXPECT_EQ(r.text_offset_under(id, node, content, wx, 15), std::optional<std::size_t>{7});
  EXPECT_EQ(r.text_offset_under(id, node, content, 9, 15), std::nullopt);  // left of the text
  EXPECT_EQ(r.text_offset_under(id, node, content, wx, 9), std::nullopt);  // above it
  EXPECT_EQ(r.text_offset_under(id, node, content, wx, 10 + e.layout.height() + 1),
            std::nullopt);  // below
  EXPECT_EQ(r.text_offset_under(id, node, content, 10 + e.layout.line(0).advance + 1, 15),
            std::nullopt);
  EXPECT_EQ(r.layout_builds(), 1u);  // every query shared the cached layout

  // Nothing is under a point on an empty line or over an empty text, even at its very start.
  const TextState gap = text_node("ab\n\ncd");
  const CachedLayout& g = r.node_layout(node_id(7), gap, content.width);
  ASSERT_EQ(g.layout.line_count(), 3u);
  const double middle = content.y + g.layout.line(1).top + 2;
  EXPECT_EQ(r.text_offset_under(node_id(7), gap, content, content.x, middle), std::nullopt);
  EXPECT_EQ(r.text_offset_under(node_id(8), text_node(""), content, content.x, content.y + 2),
            std::nullopt);
}

TEST(TextHit, RightToLeftAndMixedDirection) {
  TextRenderer r;
  const Content content{0, 0, 400};
  const TextState arabic = text_node("\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7");  // مرحبا
  // The logical start of a right-to-left paragraph is on the right.
  EXPECT_EQ(r.hit_test_text(node_id(3), arabic, content, 1000, 8).index, 0u);
  EXPECT_EQ(r.hit_test_text(node_id(3), arabic, content, -5, 8).index, arabic.text.size());

  const TextState mixed = text_node("abc \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 def");
  const CachedLayout& e = r.node_layout(node_id(4), mixed, 400);
  // Every character is reachable and every offset is a boundary.
  std::vector<bool> reached(mixed.text.size() + 1, false);
  for (double x = -2; x < e.layout.width() + 2; x += 0.5) {
    const std::size_t o = r.hit_test_text(node_id(4), mixed, content, x, 8).index;
    ASSERT_TRUE(on_boundary(mixed.text, o));
    reached[o] = true;
  }
  for (std::size_t p = 0; p <= mixed.text.size();
       p = p == mixed.text.size() ? p + 1 : zt::next_char_boundary(mixed.text, p))
    EXPECT_TRUE(reached[p]) << p;
}

TEST(TextHit, LineMotion) {
  TextRenderer r;
  const NodeId id = node_id(5);
  const TextState node = text_node("aaa\nbbb\nccc");
  const Content content{0, 0, 400};
  struct Case {
    std::size_t focus;
    std::int64_t lines;
    std::size_t want;
  } cases[] = {
      {1, 1, 5},    {5, 1, 9},         {9, -2, 1}, {1, -1, 1},  // first line going up: unchanged
      {9, 1, 9},                                                // last line going down: unchanged
      {1, 1000, 9}, {9, INT64_MIN, 1}, {0, 0, 0},  {99, -1, 7},
  };
  for (const Case& c : cases)
    EXPECT_EQ(r.move_focus_lines(id, node, content, 0, c.focus, c.lines), c.want)
        << c.focus << " " << c.lines;
}

TEST(TextHit, OffsetsAfterAnEllipsisReferToTheGivenText) {
  TextRenderer r;
  const NodeId id = node_id(6);
  TextState node = text_node("ab\r\ncd\r\nef\r\ngh");
  node.options.max_lines = 2;
  node.options.overflow = engine_core::node::TextOverflow::Ellipsis;
  const Content content{0, 0, 400};
  const CachedLayout& e = r.node_layout(id, node, 400);
  ASSERT_EQ(e.layout.text(), "ab\ncd\xE2\x80\xA6");
  const float y2 = e.layout.line(1).top + 2;
  EXPECT_EQ(r.hit_test_text(id, node, content, -1, y2).index, 4u);  // start of "cd"
  EXPECT_EQ(r.hit_test_text(id, node, content, 1000, y2).index, node.text.size());
  EXPECT_EQ(r.text_range_at(id, node, content, true, 1, y2), (zt::TextRange{4, node.text.size()}));
  const auto dots = e.layout.cluster_at_index(5);
  ASSERT_TRUE(dots);
  EXPECT_EQ(r.text_offset_under(id, node, content, (dots->x0 + dots->x1) / 2, y2),
            std::optional<std::size_t>{6});
  EXPECT_EQ(r.move_focus_lines(id, node, content, 0, 1, 1), 5u);
  EXPECT_EQ(r.move_focus_lines(id, node, content, 0, 5, -1), 1u);

  // A selection given in the node's text highlights the matching laid-out text.
  EXPECT_EQ(e.to_layout(4), 3u);
  EXPECT_EQ(e.to_layout(9), 5u);  // hidden text sits at the "…"
  EXPECT_EQ(e.to_source(e.layout.text().size()), node.text.size());
  EXPECT_TRUE(e.selection_rects(3, 3).empty());
  const auto all = e.selection_rects(1000, 0);  // reversed and past the end
  ASSERT_FALSE(all.empty());
  float right = 0;
  for (const auto& [rect, line] : all) right = std::max(right, rect.x1);
  EXPECT_NEAR(right, e.layout.line(1).offset + e.layout.line(1).advance, 0.5);
}

TEST(TextHit, TerminalCells) {
  TextRenderer r;
  const TerminalState t = TerminalState::create(80, 24, std::string(fonts::MONOSPACE_FAMILY), 14);
  const auto [w, h] = r.monospace_cell_size(t.font_family, t.font_size);
  using RC = std::pair<std::uint16_t, std::uint16_t>;
  struct Case {
    double x, y;
    RC want;
  } cases[] = {
      {-10, -10, {0, 0}},       {1e9, 1e9, {23, 79}},     {w * 2.5, h * 3.5, {3, 2}},
      {NAN, INFINITY, {23, 0}}, {-INFINITY, NAN, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(r.terminal_hit_cell(t, c.x, c.y), c.want) << c.x << "," << c.y;
  TerminalState zero_size = t;
  zero_size.font_size = 0;
  EXPECT_EQ(r.terminal_hit_cell(zero_size, 50, 50), (RC{0, 0}));
  // Cells under a pixel wide still count from the point.
  TerminalState tiny = t;
  tiny.font_size = 1;
  const auto [tw, th] = r.monospace_cell_size(tiny.font_family, tiny.font_size);
  ASSERT_LT(tw, 1);
  EXPECT_EQ(r.terminal_hit_cell(tiny, tw * 7.5, th * 2.5), (RC{2, 7}));
  // A grid with no rows or no columns: the first cell on that side, wherever the point is.
  for (auto [rows, cols] : {std::pair{0, 80}, std::pair{24, 0}}) {
    TerminalState empty = t;
    empty.rows = std::uint16_t(rows);
    empty.cols = std::uint16_t(cols);
    const RC got = r.terminal_hit_cell(empty, w * 10.5, h * 5.5);
    EXPECT_EQ(got, (RC{rows ? 5 : 0, cols ? 10 : 0})) << rows << " x " << cols;
  }
}

}  // namespace
}  // namespace engine_render::text

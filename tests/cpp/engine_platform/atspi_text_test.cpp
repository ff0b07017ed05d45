#include <gtest/gtest.h>

#include "engine_platform/atspi.h"

namespace za = zav::access;
using engine_platform::access_text;
using engine_platform::access_text_position;
using engine_platform::access_text_slice;

namespace {

za::Node run(std::string text, std::vector<std::uint8_t> lengths, double x) {
  za::Node r;
  r.role = za::Role::TextRun;
  r.value = std::move(text);
  r.bounds = za::Rect{x, 0, x + 10.0 * lengths.size(), 20};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    r.character_positions.push_back(10.0f * i);
    r.character_widths.push_back(10.0f);
  }
  r.character_lengths = std::move(lengths);
  return r;
}

}  // namespace

// A text record of two runs, the second inside a link, with a selection across them.
TEST(AtspiText, RunsAndLinksMakeOneTextWithExtentsAndSelection) {
  const za::NodeId root = 1, text = 2, run_a = 10, link = 11, run_b = 12;
  za::TreeUpdate u;
  u.tree = za::TreeInfo{root};
  u.focus = root;
  za::Node r;
  r.children = {text};
  za::Node t;
  t.children = {run_a, link};
  t.text_selection = za::TextSelection{{run_a, 1}, {run_b, 2}};
  za::Node l;
  l.role = za::Role::Link;
  l.children = {run_b};
  u.nodes = {{root, r},
             {text, t},
             {run_a, run("a\xc3\xa9", {1, 2}, 0)},
             {link, l},
             {run_b, run("xyz", {1, 1, 1}, 100)}};
  za::TreeState tree;
  ASSERT_EQ(tree.apply(u), std::nullopt);

  const auto at = access_text(tree, text);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->text, U"a\u00e9xyz");
  EXPECT_EQ(access_text_slice(at->text, 1, 3), "\xc3\xa9x");
  ASSERT_EQ(at->extents.size(), 5u);
  EXPECT_EQ(at->extents[1], (za::Rect{10, 0, 20, 20}));
  EXPECT_EQ(at->extents[3], (za::Rect{110, 0, 120, 20}));
  EXPECT_EQ(at->selection, (std::pair<std::size_t, std::size_t>{1, 4}));

  // Offsets map back to run positions (the inverse of the selection above).
  const struct {
    std::size_t offset;
    za::TextPosition expect;
  } cases[] = {{0, {run_a, 0}}, {1, {run_a, 1}}, {2, {run_b, 0}},
               {4, {run_b, 2}}, {5, {run_b, 3}}, {99, {run_b, 3}}};
  for (const auto& c : cases) EXPECT_EQ(access_text_position(*at, c.offset), c.expect) << c.offset;

  // Records without text show none; a field shows its value and caret.
  EXPECT_FALSE(access_text(tree, root));
  EXPECT_FALSE(access_text(tree, 999));
}

// A link whose text lies in several runs (one broken over two lines) shows each of them, in
// order, before the text after it; the link's own text is its runs'.
TEST(AtspiText, ALinkShowsEveryRunItHolds) {
  za::TreeUpdate u;
  u.tree = za::TreeInfo{1};
  u.focus = 1;
  za::Node root, text, link;
  root.children = {2};
  text.children = {3, 6};
  link.role = za::Role::Link;
  link.children = {4, 5};
  u.nodes = {{1, root},
             {2, text},
             {3, link},
             {4, run("ab", {1, 1}, 0)},
             {5, run("cd", {1, 1}, 50)},
             {6, run("e", {1}, 90)}};
  za::TreeState tree;
  ASSERT_EQ(tree.apply(u), std::nullopt);
  const auto at = access_text(tree, 2);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->text, U"abcde");
  ASSERT_EQ(at->extents.size(), 5u);
  EXPECT_EQ(at->extents[2], (za::Rect{50, 0, 60, 20}));
  EXPECT_EQ(at->extents[4], (za::Rect{90, 0, 100, 20}));
  EXPECT_EQ(access_text_position(*at, 3), (za::TextPosition{5, 1}));
  const auto own = access_text(tree, 3);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->text, U"abcd");
}

// Ids say nothing of order: a record whose id is above its runs' ids still maps the
// selection ends in its runs through those runs.
TEST(AtspiText, SelectionEndsInRunsWithSmallerIds) {
  za::TreeUpdate u;
  u.tree = za::TreeInfo{1};
  u.focus = 1;
  za::Node root;
  root.children = {50};
  za::Node t;
  t.children = {10, 12};
  t.text_selection = za::TextSelection{{12, 0}, {12, 2}};
  u.nodes = {{1, root}, {50, t}, {10, run("ab", {1, 1}, 0)}, {12, run("xyz", {1, 1, 1}, 100)}};
  za::TreeState tree;
  ASSERT_EQ(tree.apply(u), std::nullopt);
  const auto at = access_text(tree, 50);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->selection, (std::pair<std::size_t, std::size_t>{2, 4}));
}

TEST(AtspiText, FieldTextAndCaret) {
  za::TreeUpdate u;
  u.tree = za::TreeInfo{1};
  u.focus = 1;
  za::Node root;
  root.children = {2};
  za::Node field;
  field.role = za::Role::TextInput;
  field.value = "h\xc3\xa9llo";
  field.character_lengths = {1, 2, 1, 1, 1};
  field.text_selection = za::TextSelection{{2, 5}, {2, 2}};
  u.nodes = {{1, root}, {2, field}};
  za::TreeState tree;
  ASSERT_EQ(tree.apply(u), std::nullopt);
  const auto at = access_text(tree, 2);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->text.size(), 5u);
  EXPECT_EQ(at->selection, (std::pair<std::size_t, std::size_t>{5, 2}));
  EXPECT_FALSE(access_text_position(*at, 1));  // no runs: the field takes offsets as they are
}

// A node's layout whole, or with one of the parts character boxes come from taken away.
const struct {
  const char* what;
  void (*cut)(za::Node&);
} kLayoutCuts[] = {
    {"whole", [](za::Node&) {}},
    {"no positions", [](za::Node& n) { n.character_positions.clear(); }},
    {"no widths", [](za::Node& n) { n.character_widths.clear(); }},
    {"no box", [](za::Node& n) { n.bounds.reset(); }},
};

// A field's characters get boxes from the field's box and a position and a width for each
// character; a field laid out without them (text over several lines, or not yet laid out)
// has none.
TEST(AtspiText, AFieldPlacesItsCharactersOnlyFromAWholeLayout) {
  for (const auto& c : kLayoutCuts) {
    za::Node root;
    root.children = {2};
    za::Node field;
    field.role = za::Role::TextInput;
    field.value = "h\xc3\xa9y";
    field.character_lengths = {1, 2, 1};
    field.character_positions = {0.0f, 8.0f, 20.0f};
    field.character_widths = {8.0f, 12.0f, 7.0f};
    field.bounds = za::Rect{50, 10, 250, 40};
    c.cut(field);
    za::TreeUpdate u;
    u.tree = za::TreeInfo{1};
    u.focus = 1;
    u.nodes = {{1, root}, {2, field}};
    za::TreeState tree;
    ASSERT_EQ(tree.apply(u), std::nullopt) << c.what;
    const auto at = access_text(tree, 2);
    ASSERT_TRUE(at) << c.what;
    EXPECT_EQ(at->text, U"h\u00e9y") << c.what;
    const std::vector<std::optional<za::Rect>> whole = {
        za::Rect{50, 10, 58, 40}, za::Rect{58, 10, 70, 40}, za::Rect{70, 10, 77, 40}};
    EXPECT_EQ(at->extents, std::string_view(c.what) == "whole"
                               ? whole
                               : std::vector<std::optional<za::Rect>>(3, std::nullopt))
        << c.what;
  }
}

TEST(AtspiText, UnitsAroundAnOffset) {
  engine_platform::AccessText at;
  at.text = U"Hi there. Go!\nNext  line";
  at.extents.assign(at.text.size(), std::nullopt);
  using U = engine_platform::AccessTextUnit;
  const struct {
    std::size_t offset;
    U unit;
    std::pair<std::size_t, std::size_t> expect;
  } cases[] = {
      {0, U::Character, {0, 1}},  {4, U::Word, {3, 10}},       {2, U::Word, {0, 3}},
      {12, U::Word, {10, 13}},    {16, U::Word, {14, 20}},     {5, U::Sentence, {0, 10}},
      {9, U::Sentence, {0, 10}},  {11, U::Sentence, {10, 13}}, {20, U::Sentence, {14, 24}},
      {3, U::Paragraph, {0, 14}}, {3, U::Line, {0, 14}},       {99, U::Word, {24, 24}},
      {19, U::Word, {14, 20}},  // the second of two spaces: the word before them
      {18, U::Word, {14, 20}},    {9, U::Word, {3, 10}},       {16, U::Line, {14, 24}},
      {13, U::Line, {0, 14}},  // a line ends with its line break
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine_platform::access_text_unit(at, c.offset, c.unit), c.expect)
        << c.offset << " " << static_cast<int>(c.unit);
  // Spaces before the first word: alone as a word, left out of the first sentence; a last
  // sentence without its full stop runs to the end.
  engine_platform::AccessText lead;
  lead.text = U"  Hi. Go";
  lead.extents.assign(lead.text.size(), std::nullopt);
  const std::remove_cvref_t<decltype(cases[0])> leading[] = {
      {0, U::Word, {0, 2}},     {3, U::Sentence, {2, 6}}, {4, U::Sentence, {2, 6}},
      {7, U::Sentence, {6, 8}}, {6, U::Word, {6, 8}},     {7, U::Character, {7, 8}},
      {0, U::Sentence, {0, 2}}, {1, U::Sentence, {0, 2}}, {1, U::Word, {0, 2}},
  };
  for (const auto& c : leading)
    EXPECT_EQ(engine_platform::access_text_unit(lead, c.offset, c.unit), c.expect)
        << c.offset << " " << static_cast<int>(c.unit);
  // Tabs, carriage returns and no-break spaces are spaces like the others, before a
  // sentence's first word too.
  engine_platform::AccessText spaced;
  spaced.text = U"\t Hi.\u00a0Go\rNo";
  spaced.extents.assign(spaced.text.size(), std::nullopt);
  const std::remove_cvref_t<decltype(cases[0])> spaces[] = {
      {0, U::Sentence, {0, 2}},  {1, U::Sentence, {0, 2}}, {3, U::Sentence, {2, 6}},
      {7, U::Sentence, {6, 11}}, {0, U::Word, {0, 2}},     {5, U::Word, {2, 6}},
      {7, U::Word, {6, 9}},      {8, U::Word, {6, 9}},     {9, U::Word, {9, 11}},
  };
  for (const auto& c : spaces)
    EXPECT_EQ(engine_platform::access_text_unit(spaced, c.offset, c.unit), c.expect)
        << c.offset << " " << static_cast<int>(c.unit);
  // A one-letter word keeps the spaces after it, from each of them.
  engine_platform::AccessText one;
  one.text = U"a  b";
  one.extents.assign(one.text.size(), std::nullopt);
  const std::remove_cvref_t<decltype(cases[0])> letters[] = {
      {0, U::Word, {0, 3}},
      {1, U::Word, {0, 3}},
      {2, U::Word, {0, 3}},
      {3, U::Word, {3, 4}},
  };
  for (const auto& c : letters)
    EXPECT_EQ(engine_platform::access_text_unit(one, c.offset, c.unit), c.expect) << c.offset;
  // With a layout, a line is the characters sharing a line box.
  for (std::size_t i = 0; i < at.text.size(); ++i)
    at.extents[i] = za::Rect{0, i < 6 ? 0.0 : 20.0, 1, 1};
  EXPECT_EQ(engine_platform::access_text_unit(at, 2, U::Line),
            (std::pair<std::size_t, std::size_t>{0, 6}));
  EXPECT_EQ(engine_platform::access_text_unit(at, 7, U::Line),
            (std::pair<std::size_t, std::size_t>{6, 14}));
  // Characters sharing one box (a run without its layout) still break lines at line
  // breaks, either way from the offset.
  for (auto& e : at.extents) e = za::Rect{0, 0, 10, 20};
  const std::remove_cvref_t<decltype(cases[0])> boxed[] = {
      {16, U::Line, {14, 24}}, {14, U::Line, {14, 24}}, {13, U::Line, {0, 14}},
      {2, U::Line, {0, 14}},   {23, U::Line, {14, 24}},
  };
  for (const auto& c : boxed)
    EXPECT_EQ(engine_platform::access_text_unit(at, c.offset, c.unit), c.expect) << c.offset;
  // A full stop, question or exclamation mark ends a sentence only before a space or at
  // the end: not inside a number or a word, nor as the text's first character.
  engine_platform::AccessText marks;
  marks.text = U"Pi is 3.14?ok. So";
  marks.extents.assign(marks.text.size(), std::nullopt);
  const std::remove_cvref_t<decltype(cases[0])> inside[] = {
      {8, U::Sentence, {0, 15}},
      {0, U::Sentence, {0, 15}},
      {12, U::Sentence, {0, 15}},
      {15, U::Sentence, {15, 17}},
  };
  for (const auto& c : inside)
    EXPECT_EQ(engine_platform::access_text_unit(marks, c.offset, c.unit), c.expect) << c.offset;
  engine_platform::AccessText lone;
  lone.text = U"!";
  lone.extents.assign(1, std::nullopt);
  EXPECT_EQ(engine_platform::access_text_unit(lone, 0, U::Sentence),
            (std::pair<std::size_t, std::size_t>{0, 1}));
}

// A selection end names a character of a run or the end of a run: where the next run
// begins, or the end of the text after the last one.
TEST(AtspiText, SelectionEndsBecomeOffsetsOfTheWholeText) {
  const za::NodeId root = 1, text = 2, run_a = 10, run_b = 12;
  za::Node r;
  r.children = {text};
  za::Node t;
  t.children = {run_a, run_b};
  using Ends = std::pair<std::size_t, std::size_t>;
  const struct {
    za::TextSelection selection;
    Ends expect;
  } cases[] = {
      {{{run_a, 0}, {run_a, 2}}, {0, 2}},  // "aé" whole: its end is where "xyz" begins
      {{{run_b, 3}, {run_b, 0}}, {5, 2}},  // backwards over "xyz", from the text's end
      {{{run_a, 2}, {run_b, 3}}, {2, 5}},
      {{{run_b, 1}, {run_a, 1}}, {3, 1}},
  };
  for (const auto& c : cases) {
    t.text_selection = c.selection;
    za::TreeUpdate u;
    u.tree = za::TreeInfo{root};
    u.focus = root;
    u.nodes = {{root, r},
               {text, t},
               {run_a, run("a\xc3\xa9", {1, 2}, 0)},
               {run_b, run("xyz", {1, 1, 1}, 100)}};
    za::TreeState tree;
    ASSERT_EQ(tree.apply(u), std::nullopt);
    const auto at = access_text(tree, text);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->selection, c.expect)
        << c.selection.anchor.character_index << " " << c.selection.focus.character_index;
  }
}

// A run's characters get boxes only from a whole layout: a position and a width for each
// character, and the run's box. Without any of them (the tree takes each list whole or
// empty), no character has a box.
TEST(AtspiText, ARunWithPartOfItsLayoutGivesNoBoxes) {
  for (const auto& c : kLayoutCuts) {
    za::Node r;
    r.children = {2};
    za::Node t;
    t.children = {3};
    za::Node laid = run("abc", {1, 1, 1}, 100);
    c.cut(laid);
    za::TreeUpdate u;
    u.tree = za::TreeInfo{1};
    u.focus = 1;
    u.nodes = {{1, r}, {2, t}, {3, laid}};
    za::TreeState tree;
    ASSERT_EQ(tree.apply(u), std::nullopt);
    const auto at = access_text(tree, 2);
    ASSERT_TRUE(at) << c.what;
    EXPECT_EQ(at->text, U"abc") << c.what;
    const std::vector<std::optional<za::Rect>> whole = {
        za::Rect{100, 0, 110, 20}, za::Rect{110, 0, 120, 20}, za::Rect{120, 0, 130, 20}};
    EXPECT_EQ(at->extents, std::string_view(c.what) == "whole"
                               ? whole
                               : std::vector<std::optional<za::Rect>>(3, std::nullopt))
        << c.what;
  }
}

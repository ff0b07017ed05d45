#include "engine_core/tree/interaction.h"
#include "input_fixture.h"

using namespace input_fixture;
using engine_core::input::Key;
namespace te = engine_core::tree::text_editing;
namespace oc = engine_core::input::outcome;

namespace {

std::optional<std::pair<std::size_t, std::size_t>> range(const Tree& t, NodeId id) {
  return t.get(id)->kind.text()->options.selection;
}
using Range = std::optional<std::pair<std::size_t, std::size_t>>;

}  // namespace

TEST(TextEditing, WordMotion) {
  const std::string text = "foo  bar.baz";
  const std::pair<std::size_t, std::size_t> after[] = {{0, 5}, {5, 8}, {8, 9}, {12, 12}, {3, 5}};
  for (const auto& [from, to] : after) EXPECT_EQ(te::word_start_after(text, from), to) << from;
  const std::pair<std::size_t, std::size_t> before[] = {{12, 9}, {9, 8}, {8, 5}, {5, 0}, {0, 0}};
  for (const auto& [from, to] : before) EXPECT_EQ(te::word_start_before(text, from), to) << from;
  // Letters beyond ASCII are word characters; no-break space is a space.
  EXPECT_EQ(te::word_start_after("héllo\u00a0x", 0), 8u);
  EXPECT_EQ(te::word_class(U'_'), 0);
  EXPECT_EQ(te::word_class(U'\u3000'), 1);
  EXPECT_EQ(te::word_class(U'\u2014'), 2);
  // Brackets, box drawing, currency and arrows are punctuation; an emoji (four bytes) ends a word.
  for (char32_t c : {U'\u3008', U'\u3020', U'\u2500', U'\u2775', U'\u20AC', U'\u2190'})
    EXPECT_EQ(te::word_class(c), 2) << std::hex << std::uint32_t(c);
  EXPECT_EQ(te::word_start_after("ab\U0001F600cd", 0), 2u);
  EXPECT_EQ(te::word_start_after("ab\U0001F600cd", 2), 6u);
  EXPECT_EQ(te::word_start_after("\U00020000\U00020001 x", 0), 9u);  // CJK extension B: letters
}

// Code points read from UTF-8 at a byte offset, with the bytes they take; a broken or
// cut-short sequence reads as U+FFFD over the bytes up to the next character.
TEST(TextEditing, DecodeAtEachLength) {
  struct Row {
    std::string_view text;
    std::size_t pos;
    char32_t cp;
    std::size_t len;
  };
  const Row rows[] = {
      {"A", 0, U'A', 1},
      {"a\u00e9", 1, 0xE9, 2},
      {"\u07ff", 0, 0x7FF, 2},
      {"\u20ac", 0, 0x20AC, 3},
      {"\uffff", 0, 0xFFFF, 3},
      {"\U0001F600", 0, 0x1F600, 4},
      {"\U00020000", 0, 0x20000, 4},
      {"\U0001D400", 0, 0x1D400, 4},
      {"x\U0010FFFF", 1, 0x10FFFF, 4},
      {"\u00e9", 1, 0xFFFD, 1},    // inside a character
      {"\xE2\x82", 0, 0xFFFD, 2},  // cut short
      {"\xFF", 0, 0xFFFD, 1},
      {"ab", 2, 0, 0},  // at the end
  };
  for (const auto& r : rows) {
    std::size_t len = 99;
    EXPECT_EQ(te::decode_at(r.text, r.pos, &len), r.cp) << r.text << " @" << r.pos;
    EXPECT_EQ(len, r.len) << r.text << " @" << r.pos;
  }
  // A letter of four bytes beside ASCII letters stays in their word.
  EXPECT_EQ(te::word_start_after("x\U00020000y z", 0), 7u);
  EXPECT_EQ(te::word_start_before("x \U0001D400y", 7), 2u);
}

// Word motion stops where the class changes: 0 letters and digits, 1 spaces, 2 punctuation
// and symbols. Each row is a block's first or last code point, or its neighbour outside.
TEST(TextEditing, WordClassAtBlockEdges) {
  const std::pair<char32_t, int> rows[] = {
      {0x08, 2},    {0x09, 1},    {0x0D, 1},    {0x0E, 2},    {0x20, 1},   {'/', 2},    {'0', 0},
      {'9', 0},     {':', 2},     {'@', 2},     {'A', 0},     {'Z', 0},    {'[', 2},    {'`', 2},
      {'a', 0},     {'z', 0},     {'{', 2},     {0x7F, 2},    {0x80, 2},   {0x85, 1},   {0xA0, 1},
      {0xA9, 2},    {0xAA, 0},    {0xB1, 2},    {0xB2, 0},    {0xB3, 0},   {0xB4, 2},   {0xB5, 0},
      {0xB9, 0},    {0xBA, 0},    {0xBB, 2},    {0xBC, 0},    {0xBE, 0},   {0xBF, 2},   {0xC0, 0},
      {0xD7, 2},    {0xD8, 0},    {0xF7, 2},    {0xF8, 0},    {0x1680, 1}, {0x1FFF, 0}, {0x2000, 1},
      {0x200A, 1},  {0x200B, 2},  {0x2028, 1},  {0x2029, 1},  {0x202F, 1}, {0x205F, 1}, {0x206F, 2},
      {0x2070, 0},  {0x209F, 0},  {0x20A0, 2},  {0x20CF, 2},  {0x20D0, 0}, {0x218F, 0}, {0x2190, 2},
      {0x245F, 2},  {0x2460, 0},  {0x24FF, 0},  {0x2500, 2},  {0x2775, 2}, {0x2776, 0}, {0x2793, 0},
      {0x2794, 2},  {0x2BFF, 2},  {0x2C00, 0},  {0x2DFF, 0},  {0x2E00, 2}, {0x2E7F, 2}, {0x2E80, 0},
      {0x3000, 1},  {0x3001, 2},  {0x3003, 2},  {0x3004, 0},  {0x3007, 0}, {0x3008, 2}, {0x3020, 2},
      {0x3021, 0},  {0xFE2F, 0},  {0xFE30, 2},  {0xFE4F, 2},  {0xFE50, 0}, {0xFF00, 0}, {0xFF01, 2},
      {0xFF0F, 2},  {0xFF10, 0},  {0xFF19, 0},  {0xFF1A, 2},  {0xFF20, 2}, {0xFF21, 0}, {0xFF3A, 0},
      {0xFF3B, 2},  {0xFF40, 2},  {0xFF41, 0},  {0xFF5A, 0},  {0xFF5B, 2}, {0xFF65, 2}, {0xFF66, 0},
      {0x1EFFF, 0}, {0x1F000, 2}, {0x1FAFF, 2}, {0x1FB00, 0},
  };
  for (const auto& [c, cls] : rows)
    EXPECT_EQ(te::word_class(c), cls) << std::hex << std::uint32_t(c);
}

TEST(TextEditing, BoundariesStepWholeCharactersAndStayWithinTheText) {
  const struct {
    std::string_view text;
    std::size_t at, prev, next;
  } cases[] = {
      {"", 0, 0, 0},   {"", 3, 0, 0},   {"ab", 0, 0, 1}, {"ab", 2, 1, 2},   {"ab", 9, 1, 2},
      {"aé", 3, 1, 3}, {"é€", 2, 0, 5}, {"€", 9, 0, 3},  {"a\nb", 2, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.at));
    EXPECT_EQ(te::prev_boundary(c.text, c.at), c.prev);
    EXPECT_EQ(te::next_boundary(c.text, c.at), c.next);
  }
}

TEST(TextEditing, LinesAndColumns) {
  const std::string text = "long line one\nabc\nlong line two";
  EXPECT_EQ(Tree::line_start(text, 16), 14u);
  EXPECT_EQ(Tree::line_end(text, 14), 17u);
  EXPECT_EQ(Tree::real_column(text, 7), 7u);
  EXPECT_EQ(Tree::move_to_line(text, 7, false, 7), (std::pair<bool, std::size_t>{true, 17}));
  EXPECT_EQ(Tree::move_to_line(text, 17, false, 7), (std::pair<bool, std::size_t>{true, 25}));
  EXPECT_EQ(Tree::move_to_line(text, 3, true, 3), (std::pair<bool, std::size_t>{false, 3}));
  // Columns count characters, not bytes.
  EXPECT_EQ(Tree::move_to_line("ééé\nabc", 9, true, 2), (std::pair<bool, std::size_t>{true, 4}));
  EXPECT_EQ(Tree::move_to_line("abc\nééé", 2, false, 2), (std::pair<bool, std::size_t>{true, 8}));
}

TEST(TextEditing, StaticSelectionAcrossNodes) {
  Fixture f;
  Style col = sized(300, 300);
  col.flex_direction = zav::layout::FlexDirection::Column;
  const NodeId parent = f.box(f.root, col);
  const NodeId a = f.text(parent, "alpha");
  const NodeId skipped = f.text(parent, "plain", false);
  const NodeId hidden_box = f.box(parent, sized(10, 10));
  const NodeId hidden = f.text(hidden_box, "hidden");
  f.t.get_mut(hidden_box)->visible = false;
  const NodeId b = f.text(parent, "beta");
  const NodeId c = f.text(parent, "gamma");
  f.lay_out();
  ASSERT_TRUE(f.t.select_across({a, 3}, {c, 2}));
  EXPECT_EQ(range(f.t, a), Range({3, 5}));
  EXPECT_EQ(range(f.t, b), Range({0, 4}));
  EXPECT_EQ(range(f.t, c), Range({0, 2}));
  EXPECT_FALSE(range(f.t, skipped));
  EXPECT_FALSE(range(f.t, hidden));
  EXPECT_EQ(f.t.static_selected_text(), std::optional<std::string>("ha\nbeta\nga"));
  // Dragging back past the anchor keeps the order normalised.
  ASSERT_TRUE(f.t.select_across({c, 2}, {a, 1}));
  EXPECT_EQ(range(f.t, a), Range({1, 5}));
  EXPECT_EQ(f.t.selection.selected, (std::vector<NodeId>{a, b, c}));
  // One node: the range keeps anchor then focus.
  ASSERT_TRUE(f.t.select_across({a, 5}, {a, 2}));
  EXPECT_EQ(range(f.t, a), Range({5, 2}));
  EXPECT_FALSE(range(f.t, b));
  EXPECT_EQ(f.t.text_selected_text(a), std::optional<std::string>("pha"));
  // Fast path within the focus node.
  ASSERT_TRUE(f.t.select_across({a, 5}, {a, 0}));
  EXPECT_EQ(range(f.t, a), Range({5, 0}));
  // Ends under different topmost ancestors select nothing.
  const NodeId loose = f.text(NodeId::none(), "loose");
  EXPECT_FALSE(f.t.select_across({a, 0}, {loose, 2}));
  // Shift+Arrow keys: crossing into the previous node, End goes to the node's end.
  f.t.select_across({b, 0}, {b, 0});
  EXPECT_TRUE(f.t.dispatch(f.root, engine_core::input::KeyDown{Key::ArrowLeft, true}).index() == 0);
  EXPECT_EQ(f.t.selection.focus, (std::optional<Tree::TextPosition>{{a, 5}}));
  f.t.select_across({b, 2}, {b, 2});
  EXPECT_TRUE(f.t.extend_static_selection_by(Key::End, false));
  EXPECT_EQ(f.t.selection.focus, (std::optional<Tree::TextPosition>{{b, 4}}));
  EXPECT_FALSE(f.t.extend_static_selection_by(Key::Enter, false));
  EXPECT_EQ(f.t.static_selection_vertical_edge(false), (std::optional<Tree::TextPosition>{{b, 0}}));
  f.t.select_across({a, 5}, {a, 5});
  EXPECT_EQ(f.t.static_selection_vertical_edge(true), (std::optional<Tree::TextPosition>{{b, 4}}));
  // From a node's start up: the previous node's start; from its end down: the next node's
  // end; at the first or last node, its own edge.
  using Edge = std::optional<Tree::TextPosition>;
  const struct {
    Tree::TextPosition at;
    bool down;
    Edge expect;
  } edges[] = {
      {{b, 0}, false, Edge{{a, 0}}}, {{a, 0}, false, Edge{{a, 0}}}, {{a, 2}, false, Edge{{a, 0}}},
      {{b, 2}, true, Edge{{b, 4}}},  {{c, 5}, true, Edge{{c, 5}}},
  };
  for (const auto& e : edges) {
    f.t.select_across(e.at, e.at);
    EXPECT_EQ(f.t.static_selection_vertical_edge(e.down), e.expect)
        << e.at.second << (e.down ? " down" : " up");
  }
  // Removing a node the selection neither lists nor ends in keeps it; removing a listed
  // node clears everything.
  f.t.select_across({a, 0}, {c, 1});
  f.t.remove(skipped);
  EXPECT_EQ(f.t.selection.selected, (std::vector<NodeId>{a, b, c}));
  EXPECT_EQ(range(f.t, a), Range({0, 5}));
  f.t.remove(b);
  EXPECT_TRUE(f.t.selection.selected.empty());
  EXPECT_FALSE(range(f.t, a));
}

TEST(TextEditing, ASelectionStepAsksForARepaintOnlyWhenARangeMoves) {
  Fixture f;
  Style col = sized(300, 300);
  col.flex_direction = zav::layout::FlexDirection::Column;
  const NodeId parent = f.box(f.root, col);
  const NodeId a = f.text(parent, "alpha");
  const NodeId b = f.text(parent, "beta");
  f.lay_out();
  const struct {
    Tree::TextPosition from, to;
    bool changed;
  } steps[] = {
      {{a, 1}, {a, 3}, true},                           // a first range
      {{a, 1}, {a, 3}, false},                          // the same again
      {{a, 1}, {a, 4}, true},                           // the focus end moves within its node
      {{a, 1}, {b, 2}, true},                           // into the next node
      {{a, 1}, {b, 3}, true},                           // only the last node's range moves
      {{a, 1}, {b, 3}, false}, {{b, 0}, {b, 1}, true},  // the first node loses its range
  };
  for (const auto& s : steps) {
    f.t.changed = false;
    ASSERT_TRUE(f.t.select_across(s.from, s.to));
    EXPECT_EQ(f.t.changed, s.changed) << s.from.second << ".." << s.to.second;
  }
  EXPECT_FALSE(range(f.t, a));
  EXPECT_EQ(range(f.t, b), Range({0, 1}));
}

TEST(TextEditing, OffsetsClampToCharacters) {
  Fixture f;
  const NodeId a = f.text(f.root, "aé€");  // 1 + 2 + 3 bytes
  f.lay_out();
  ASSERT_TRUE(f.t.set_text_selection(a, 2, 99));
  EXPECT_EQ(range(f.t, a), Range({1, 6}));
  ASSERT_TRUE(f.t.set_text_selection(a, 5, 0));
  EXPECT_EQ(range(f.t, a), Range({3, 0}));
  EXPECT_EQ(f.t.text_link_at(a, 0), std::nullopt);
  f.t.clear_text_selection();
  EXPECT_FALSE(range(f.t, a));
  EXPECT_FALSE(f.t.select_all_static_text());
}

TEST(TextEditing, FieldKeyTable) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t caret;
    std::optional<std::size_t> anchor;
    bool multiline;
    Key key;
    bool shift;
    int result;  // -1 absent, 0 Nothing, 1 Change
    std::string after;
    std::size_t caret_after;
  };
  const Case cases[] = {
      {"backspace two-byte", "aé", 3, {}, false, Key::Backspace, false, 1, "a", 1},
      {"backspace at 0", "ab", 0, {}, false, Key::Backspace, false, 0, "ab", 0},
      {"delete three-byte", "€x", 0, {}, false, Key::Delete, false, 1, "x", 0},
      {"delete at end", "ab", 2, {}, false, Key::Delete, false, 0, "ab", 2},
      {"delete selection", "hello", 1, 4, false, Key::Delete, false, 1, "ho", 1},
      {"space replaces selection", "hello", 4, 1, false, Key::Space, false, 1, "h o", 2},
      {"enter single line", "ab", 1, {}, false, Key::Enter, false, 0, "ab", 1},
      {"enter multiline", "ab", 1, {}, true, Key::Enter, false, 1, "a\nb", 2},
      {"tab single line", "ab", 1, {}, false, Key::Tab, false, -1, "ab", 1},
      {"tab multiline", "ab", 1, {}, true, Key::Tab, false, 1, "a\tb", 2},
      {"escape", "ab", 1, {}, false, Key::Escape, false, -1, "ab", 1},
      {"left over é", "aé", 3, {}, false, Key::ArrowLeft, false, 0, "aé", 1},
      {"left at the start", "ab", 0, {}, false, Key::ArrowLeft, false, 0, "ab", 0},
      {"shift+left at the start", "ab", 0, {}, false, Key::ArrowLeft, true, 0, "ab", 0},
      {"left in an empty field", "", 0, {}, false, Key::ArrowLeft, false, 0, "", 0},
      {"left collapses", "hello", 4, 1, false, Key::ArrowLeft, false, 0, "hello", 1},
      {"right collapses", "hello", 1, 4, false, Key::ArrowRight, false, 0, "hello", 4},
      {"up single line", "ab", 1, {}, false, Key::ArrowUp, false, 0, "ab", 1},
      {"home single", "ab\ncd", 4, {}, false, Key::Home, false, 0, "ab\ncd", 0},
      {"home multiline", "ab\ncd", 4, {}, true, Key::Home, false, 0, "ab\ncd", 3},
      {"end multiline", "ab\ncd", 0, {}, true, Key::End, false, 0, "ab\ncd", 2},
      {"down on last line", "ab\ncd", 4, {}, true, Key::ArrowDown, false, 0, "ab\ncd", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const NodeId id = f.field(f.root, at(0, 0, 200, 100), c.text, c.multiline);
    auto* s = f.t.get_mut(id)->kind.text_input();
    s->caret = c.caret;
    s->anchor = c.anchor;
    const auto r = f.t.dispatch_text_field_key(id, c.key, c.shift);
    const int got = !r ? -1 : std::holds_alternative<oc::Change>(*r) ? 1 : 0;
    EXPECT_EQ(got, c.result);
    if (got == 1) EXPECT_EQ(std::get<oc::Change>(*r).old_text, c.text);
    EXPECT_EQ(f.t.get(id)->kind.text_input()->text, c.after);
    EXPECT_EQ(f.t.get(id)->kind.text_input()->caret, c.caret_after);
  }
}

TEST(TextEditing, GoalColumnFoldsAndShift) {
  Fixture f;
  const std::string text = "long line one\nabc\nlong line two";
  const NodeId id = f.field(f.root, at(0, 0, 200, 100), text, true);
  auto* s = f.t.get_mut(id)->kind.text_input();
  s->caret = 7;
  f.t.dispatch_text_field_key(id, Key::ArrowDown, false);
  EXPECT_EQ(f.t.get(id)->kind.text_input()->caret, 17u);
  f.t.dispatch_text_field_key(id, Key::ArrowDown, false);
  EXPECT_EQ(f.t.get(id)->kind.text_input()->caret, 25u);  // column 7 again
  // Shift+Home selects to the line start; a typed key clears the goal column.
  f.t.dispatch_text_field_key(id, Key::Home, true);
  EXPECT_EQ(f.t.get(id)->kind.text_input()->anchor, std::optional<std::size_t>(25));
  EXPECT_EQ(f.t.get(id)->kind.text_input()->caret, 18u);
  EXPECT_FALSE(f.t.get(id)->kind.text_input()->goal_column);
  // Home inside a folded range that starts before the line start lands at its end.
  s = f.t.get_mut(id)->kind.text_input();
  s->anchor.reset();
  s->folded = {{10, 16}, {2, 4}};  // the second is out of order: ignored
  s->caret = 16;
  f.t.dispatch_text_field_key(id, Key::Home, false);
  EXPECT_EQ(f.t.get(id)->kind.text_input()->caret, 16u);
  // A move along the line sets a new column: down then goes to column 2, not 7.
  s = f.t.get_mut(id)->kind.text_input();
  s->folded.clear();
  s->caret = 7;
  f.t.dispatch_text_field_key(id, Key::ArrowDown, false);
  f.t.dispatch_text_field_key(id, Key::ArrowLeft, false);
  EXPECT_EQ(f.t.get(id)->kind.text_input()->caret, 16u);
  f.t.dispatch_text_field_key(id, Key::ArrowDown, false);
  EXPECT_EQ(f.t.get(id)->kind.text_input()->caret, 20u);
  // Typed text sets a new column too: up from the end of "long line two" keeps column 13
  // on "abc" (its end), typing "xy" there ends at column 5, and up goes to column 5.
  s = f.t.get_mut(id)->kind.text_input();
  s->caret = 31;
  s->goal_column.reset();
  f.t.dispatch_text_field_key(id, Key::ArrowUp, false);
  ASSERT_EQ(f.t.get(id)->kind.text_input()->caret, 17u);
  f.t.set_focus_to(id);
  f.t.dispatch(f.root, engine_core::input::Text{"xy"});
  EXPECT_EQ(f.t.get(id)->kind.text_input()->caret, 19u);
  f.t.dispatch_text_field_key(id, Key::ArrowUp, false);
  EXPECT_EQ(f.t.get(id)->kind.text_input()->caret, 5u);
}

TEST(TextEditing, SelectionCopyCutObscured) {
  Fixture f;
  const NodeId id = f.field(f.root, at(0, 0, 200, 30), "secret");
  f.t.select_all_text_field(id);
  EXPECT_EQ(f.t.text_field_selected_text(id), std::optional<std::string>("secret"));
  // A caret where a selection was selects nothing.
  f.t.set_text_field_cursor(id, 2);
  EXPECT_FALSE(f.t.text_field_selected_text(id));
  f.t.select_all_text_field(id);
  f.t.get_mut(id)->kind.text_input()->obscured = true;
  EXPECT_FALSE(f.t.text_field_selected_text(id));
  EXPECT_FALSE(f.t.cut_text_field_selection(id));
  EXPECT_EQ(f.t.get(id)->kind.text_input()->text, "secret");
  f.t.get_mut(id)->kind.text_input()->obscured = false;
  f.t.set_text_field_cursor(id, 2);
  f.t.extend_text_field_selection(id, 99);
  EXPECT_EQ(f.t.cut_text_field_selection(id), std::optional<std::string>("cret"));
  EXPECT_EQ(f.t.get(id)->kind.text_input()->text, "se");
  EXPECT_EQ(f.t.get(id)->kind.text_input()->caret, 2u);
  EXPECT_FALSE(f.t.select_all_text_field(f.root));
  // Typed text replaces a selection and reports the old text.
  f.t.select_all_text_field(id);
  f.t.set_focus_to(id);
  const auto o = f.t.dispatch(f.root, engine_core::input::Text{"ok"});
  EXPECT_EQ(std::get<oc::Change>(o).old_text, "se");
  EXPECT_EQ(f.t.get(id)->kind.text_input()->text, "ok");
}

// A multi-line field keeps its caret in view: font 16 makes lines 21.6 tall and characters
// 9.6 wide; padding narrows the view (100 x 54 without, 90 x 46 with it).
TEST(TextEditing, CaretIntoViewMultiline) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "line\n";
  text += std::string(100, 'x');
  using zav::layout::LengthPercentage;
  Style padded = at(0, 0, 100, 54);
  padded.padding.left = LengthPercentage::length(4);
  padded.padding.right = LengthPercentage::length(6);
  padded.padding.top = LengthPercentage::length(3);
  padded.padding.bottom = LengthPercentage::length(5);
  const struct {
    Style style;
    double vw, vh;
  } rows[] = {{at(0, 0, 100, 54), 100, 54}, {padded, 90, 46}};
  for (const auto& r : rows) {
    Fixture f;
    const NodeId id = f.field(f.root, r.style, text, true);
    f.lay_out();
    f.t.set_text_field_cursor(id, text.size());
    const auto* s = f.t.get(id)->kind.text_input();
    EXPECT_NEAR(s->scroll_y, 21.6 * 21 - r.vh, 1e-9) << r.vw;
    EXPECT_NEAR(s->scroll_x, 9.6 * 100 - r.vw, 1e-9) << r.vw;
    // Back to the second line's start: the view comes back just enough to show it.
    f.t.set_text_field_cursor(id, 5);
    EXPECT_NEAR(s->scroll_y, 21.6, 1e-9) << r.vw;
    EXPECT_EQ(s->scroll_x, 0) << r.vw;
    f.t.set_text_field_cursor(id, 0);
    EXPECT_EQ(s->scroll_y, 0) << r.vw;
  }
}

TEST(TextEditing, TerminalSelection) {
  Fixture f;
  auto term = node::TerminalState::create(8, 3, "Hack", 14);
  const char* rows[] = {"abcdef  ", "ghij    ", "klmnopqr"};
  for (std::uint16_t r = 0; r < 3; ++r) {
    for (std::uint16_t c = 0; c < 8; ++c) term.cell(c, r).ch = static_cast<char32_t>(rows[r][c]);
  }
  term.marks.emplace_back(17, U"\u0301");  // on the l of row 2
  const NodeId id = f.add(f.root, std::move(term), sized(80, 30));
  EXPECT_TRUE(f.t.set_terminal_selection_start(id, 2, 5));
  EXPECT_FALSE(f.t.terminal_selected_text(id));
  EXPECT_TRUE(f.t.extend_terminal_selection(id, 0, 3));
  EXPECT_EQ(f.t.terminal_selected_text(id), std::optional<std::string>("def\nghij\nkl\u0301mno"));
  // Positions beyond the grid are clamped to it.
  f.t.set_terminal_selection_start(id, 0, 6);
  f.t.extend_terminal_selection(id, 900, 900);
  EXPECT_EQ(f.t.terminal_selected_text(id), std::optional<std::string>("\nghij\nkl\u0301mnopqr"));
  // Only a terminal takes a selection: any other node, or one gone, is refused.
  EXPECT_FALSE(f.t.set_terminal_selection_start(f.root, 0, 0));
  EXPECT_FALSE(f.t.extend_terminal_selection(f.root, 0, 0));
  EXPECT_FALSE(f.t.set_terminal_selection_start(NodeId::none(), 0, 0));
  EXPECT_FALSE(f.t.extend_terminal_selection(NodeId::none(), 0, 0));
  EXPECT_EQ(f.t.terminal_selected_text(id), std::optional<std::string>("\nghij\nkl\u0301mnopqr"));
}

#include <set>

#include "access/adapter.h"
#include "engine_core/tree/interaction.h"
#include "input_fixture.h"

using namespace input_fixture;
namespace za = zav::access;
using engine_core::tree::access::AccessLine;
using za::Action;
using za::Role;

namespace {

const za::Node* find(const za::TreeUpdate& u, std::uint64_t id) {
  for (const auto& [i, n] : u.nodes) {
    if (i == id) return &n;
  }
  return nullptr;
}

// One line box per line with 10-pixel characters.
AccessLine line(std::size_t start, std::size_t end, std::size_t chars, double y) {
  AccessLine l;
  for (std::size_t i = 0; i < chars; ++i) l.characters.emplace_back(10.0f * i, 10.0f);
  l.start = start;
  l.end = end;
  l.x0 = 0;
  l.y0 = y;
  l.x1 = 10.0 * chars;
  l.y1 = y + 20;
  return l;
}

}  // namespace

TEST(Access, RecordsBoundsAndVisibility) {
  Fixture f;
  const NodeId a = f.box(f.root, at(10, 20, 100, 50));
  const NodeId hidden = f.box(f.root, at(0, 0, 10, 10));
  f.box(hidden, at(0, 0, 5, 5));
  f.t.get_mut(hidden)->visible = false;
  const NodeId quiet = f.box(f.root, at(0, 0, 10, 10));
  const NodeId quiet_child = f.box(quiet, at(0, 0, 5, 5));
  f.t.get_mut(quiet)->access.mut().a11y_hidden = true;
  f.lay_out();
  const auto u = f.t.build_access_update_scaled(f.root, 2);
  EXPECT_EQ(u.focus, f.root.as_u64());
  EXPECT_EQ(u.tree->root, f.root.as_u64());
  EXPECT_EQ(u.nodes.size(), 4u);
  EXPECT_EQ(find(u, a.as_u64())->bounds, (za::Rect{20, 40, 220, 140}));
  EXPECT_FALSE(find(u, hidden.as_u64()));
  EXPECT_TRUE(find(u, quiet.as_u64())->hidden);
  EXPECT_TRUE(find(u, quiet_child.as_u64()));
  EXPECT_EQ(find(u, f.root.as_u64())->children,
            (std::vector<std::uint64_t>{a.as_u64(), quiet.as_u64()}));
  f.t.set_focus_to(a);
  EXPECT_EQ(f.t.build_access_update_scaled(f.root, 1).focus, a.as_u64());
  f.t.get_mut(a)->visible = false;  // a focus that is not published falls back to the root
  EXPECT_EQ(f.t.build_access_update_scaled(f.root, 1).focus, f.root.as_u64());
  // A hidden root stands alone, so a screen reader still gets a whole (empty) tree.
  f.t.get_mut(f.root)->visible = false;
  const auto bare = f.t.build_access_update_scaled(f.root, 1);
  ASSERT_EQ(bare.nodes.size(), 1u);
  EXPECT_EQ(bare.nodes[0].first, f.root.as_u64());
  EXPECT_TRUE(bare.nodes[0].second.children.empty());
  EXPECT_EQ(za::TreeState{}.check(bare), std::nullopt);
}

TEST(Access, OfferedActionsTable) {
  using engine_core::access::AccessNodeData;
  using engine_core::access::Tristate;
  struct Case {
    const char* name;
    AccessNodeData data;
    std::vector<Action> expect;
  };
  AccessNodeData button;
  button.role = Role::Button;
  AccessNodeData slider;
  slider.role = Role::Slider;
  AccessNodeData progress;
  progress.role = Role::ProgressIndicator;
  progress.value_min = 0;
  AccessNodeData ranged;
  ranged.value_max = 5;
  AccessNodeData expandable;
  expandable.expanded = Tristate::False;
  expandable.focusable = Tristate::True;
  AccessNodeData explicit_click = button;
  explicit_click.actions = {Action::Click, Action::ScrollIntoView};
  const Case cases[] = {
      {"button", button, {Action::Click}},
      {"slider", slider, {Action::Increment, Action::Decrement, Action::SetValue}},
      {"progressbar", progress, {}},
      {"value_max", ranged, {Action::Increment, Action::Decrement, Action::SetValue}},
      {"expanded", expandable, {Action::Focus, Action::Expand, Action::Collapse}},
      {"explicit", explicit_click, {Action::Click, Action::ScrollIntoView}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine_core::tree::access::offered_actions(c.data), c.expect) << c.name;
  // Every role a user presses offers Click; a plain container or a text field does not.
  for (Role r : {Role::Link, Role::TreeItem, Role::MenuItem, Role::CheckBox, Role::RadioButton,
                 Role::Switch, Role::Tab}) {
    AccessNodeData d;
    d.role = r;
    EXPECT_EQ(engine_core::tree::access::offered_actions(d), std::vector<Action>{Action::Click})
        << int(r);
  }
  for (Role r : {Role::GenericContainer, Role::TextInput}) {
    AccessNodeData d;
    d.role = r;
    EXPECT_EQ(engine_core::tree::access::offered_actions(d), std::vector<Action>{}) << int(r);
  }
}

TEST(Access, ObscuredFieldPublishesNoValue) {
  Fixture f;
  const NodeId open = f.field(f.root, at(0, 0, 100, 20), "visible");
  const NodeId secret = f.field(f.root, at(0, 30, 100, 20), "hunter2");
  f.t.get_mut(secret)->kind.text_input()->obscured = true;
  f.t.get_mut(secret)->access.mut().value = std::string("hunter2");
  f.lay_out();
  const auto u = f.t.build_access_update_scaled(f.root, 1);
  EXPECT_EQ(find(u, open.as_u64())->value, std::optional<std::string>("visible"));
  EXPECT_FALSE(find(u, secret.as_u64())->value);
}

// A terminal reads as its screen: the rows' text with combining marks, the cursor as the
// caret, and a name; a label or a role given by the application wins.
TEST(Access, TerminalPublishesItsScreen) {
  Fixture f;
  auto term = node::TerminalState::create(6, 3, "Hack", 14);
  const char* rows[] = {"$ ls  ", "e b   ", "      "};
  for (std::uint16_t r = 0; r < 3; ++r) {
    for (std::uint16_t c = 0; c < 6; ++c) term.cell(c, r).ch = static_cast<char32_t>(rows[r][c]);
  }
  term.marks.emplace_back(6, U"\u0301");  // on the e of row 1
  term.cursor = {4, 1, true};             // past row 1's text
  const NodeId id = f.add(f.root, std::move(term), at(0, 0, 60, 30));
  engine_core::access::AccessNodeData data;
  data.role = Role::TextInput;
  data.with_action(Action::Focus);
  f.t.set_access(id, data);
  f.lay_out();
  auto record = [&] { return *find(f.t.build_access_update_scaled(f.root, 1), id.as_u64()); };
  za::Node r = record();
  EXPECT_EQ(r.role, Role::Terminal);
  EXPECT_EQ(r.label, std::optional<std::string>("Terminal"));
  EXPECT_EQ(r.value, std::optional<std::string>("$ ls\ne\u0301 b\n"));
  const za::TextPosition caret{id.as_u64(), 9};  // "$ ls" "\n" "e\u0301 b"
  EXPECT_EQ(r.text_selection, (za::TextSelection{caret, caret}));
  EXPECT_TRUE(r.actions.contains(Action::Focus));
  EXPECT_EQ(r.character_lengths, (std::vector<std::uint8_t>{1, 1, 1, 1, 1, 1, 2, 1, 1, 1}));
  EXPECT_FALSE(za::check_node(id.as_u64(), r));
  f.t.get_mut(id)->kind.terminal()->cursor = {0, 2, true};  // on the empty last row
  const za::TextPosition end{id.as_u64(), 10};
  EXPECT_EQ(record().text_selection, (za::TextSelection{end, end}));

  f.t.get_mut(id)->kind.terminal()->cursor = {1, 0, false};  // a hidden cursor is no caret
  f.t.get_mut(id)->access.mut().label = std::string("Build log");
  r = record();
  EXPECT_EQ(r.label, std::optional<std::string>("Build log"));
  EXPECT_FALSE(r.text_selection);
  f.t.get_mut(id)->access.mut().role = Role::Group;
  r = record();
  EXPECT_EQ(r.role, Role::Group);
  EXPECT_FALSE(r.value);
}

TEST(Access, TextRunsLinesAndSelection) {
  Fixture f;
  const NodeId t = f.text(f.root, "ab\ncd", true, at(10, 10, 100, 40));
  f.lay_out();
  f.t.set_text_access_lines(t, {line(0, 3, 3, 0), line(3, 5, 2, 20)});
  EXPECT_EQ(f.t.text_nodes_needing_access_lines(), std::vector<NodeId>{t});
  f.t.set_text_selection(t, 1, 4);
  const auto u = f.t.build_access_update_scaled(f.root, 1);
  const auto r0 = engine_core::tree::access::run_id(t, 0),
             r1 = engine_core::tree::access::run_id(t, 1);
  const auto* node = find(u, t.as_u64());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->children, (std::vector<std::uint64_t>{r0, r1}));
  EXPECT_TRUE(node->actions.contains(Action::SetTextSelection));
  ASSERT_TRUE(node->text_selection);
  EXPECT_EQ(node->text_selection->anchor, (za::TextPosition{r0, 1}));
  EXPECT_EQ(node->text_selection->focus, (za::TextPosition{r1, 1}));
  const auto* run1 = find(u, r1);
  ASSERT_TRUE(run1);
  EXPECT_EQ(run1->value, std::optional<std::string>("cd"));
  EXPECT_EQ(run1->bounds, (za::Rect{10, 30, 30, 50}));
  EXPECT_EQ(run1->character_positions, (std::vector<float>{0, 10}));
  EXPECT_EQ(za::check_node(r1, *run1), std::nullopt);
  // The way back: a run id resolves to its byte range; an access selection maps back.
  const auto part = f.t.resolve_text_part(r1);
  ASSERT_TRUE(part);
  EXPECT_EQ(std::get<Tree::RunPart>(*part).start, 3u);
  EXPECT_FALSE(f.t.resolve_text_part(t.as_u64()));
  EXPECT_FALSE(f.t.resolve_text_part(engine_core::tree::access::link_id(t, 0)));
  EXPECT_TRUE(f.t.set_text_selection_from_access({{r0, 2}, {r1, 9}}));
  EXPECT_EQ(f.t.get(t)->kind.text()->options.selection,
            (std::optional<std::pair<std::size_t, std::size_t>>{{2, 5}}));
  // Lines that disagree with the text (a character count, or lines out of order or
  // overlapping) are ignored: one run with the node's box.
  for (const auto& bad : {std::vector<AccessLine>{line(0, 3, 2, 0)},
                          std::vector<AccessLine>{line(3, 5, 2, 20), line(0, 3, 3, 0)},
                          std::vector<AccessLine>{line(0, 3, 3, 0), line(1, 5, 4, 20)}}) {
    f.t.set_text_access_lines(t, bad);
    const auto u2 = f.t.build_access_update_scaled(f.root, 1);
    EXPECT_EQ(find(u2, t.as_u64())->children.size(), 1u);
    EXPECT_EQ(find(u2, r0)->bounds, (za::Rect{10, 10, 110, 50}));
  }
}

// Lines must start and end on character boundaries, inside the text, and not be empty;
// any other set is ignored and the text is one run over the node's box.
TEST(Access, LinesOffCharacterBoundariesAreIgnored) {
  Fixture f;
  // Bytes: a 0, é 1-2, newline 3, b 4.
  const NodeId t = f.text(f.root, "a\u00e9\nb", true, at(10, 10, 100, 40));
  f.lay_out();
  const auto r0 = engine_core::tree::access::run_id(t, 0);
  f.t.set_text_access_lines(t, {line(0, 4, 3, 0), line(4, 5, 1, 20)});
  auto u = f.t.build_access_update_scaled(f.root, 1);
  EXPECT_EQ(find(u, t.as_u64())->children.size(), 2u);
  EXPECT_EQ(find(u, r0)->bounds, (za::Rect{10, 10, 40, 30}));
  const std::vector<AccessLine> bad[] = {
      {line(0, 2, 2, 0), line(2, 5, 2, 20)},  // the break falls inside é
      {line(2, 5, 2, 0)},                     // starts inside é
      {line(0, 2, 2, 0)},                     // ends inside é
      {line(1, 1, 0, 0)},                     // empty
      {line(0, 6, 4, 0)},                     // past the end
  };
  for (const auto& lines : bad) {
    f.t.set_text_access_lines(t, lines);
    u = f.t.build_access_update_scaled(f.root, 1);
    EXPECT_EQ(find(u, t.as_u64())->children.size(), 1u) << lines.front().start;
    EXPECT_EQ(find(u, r0)->bounds, (za::Rect{10, 10, 110, 50})) << lines.front().start;
  }
}

TEST(Access, LinksAndWordStarts) {
  Fixture f;
  node::TextState ts;
  ts.text = "go to the docs now";
  node::TextSpan span;
  span.start = 6;
  span.end = 14;
  span.link = "https://example.org";
  ts.options.spans.push_back(span);
  const NodeId t = f.add(f.root, std::move(ts), at(0, 0, 200, 20));
  f.lay_out();
  const auto u = f.t.build_access_update_scaled(f.root, 1);
  namespace ta = engine_core::tree::access;
  const auto* node = find(u, t.as_u64());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->children,
            (std::vector<std::uint64_t>{ta::run_id(t, 0), ta::link_id(t, 1), ta::run_id(t, 2)}));
  const auto* link = find(u, ta::link_id(t, 1));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->role, Role::Link);
  EXPECT_EQ(link->label, std::optional<std::string>("the docs"));
  EXPECT_EQ(link->url, std::optional<std::string>("https://example.org"));
  EXPECT_EQ(link->children, std::vector<std::uint64_t>{ta::run_id(t, 1)});
  EXPECT_FALSE(node->actions.contains(Action::SetTextSelection));
  // "go to " has a word start at index 3, never at 0; the linked run starts a word at 0.
  EXPECT_EQ(find(u, ta::run_id(t, 0))->word_starts, std::vector<std::uint8_t>{3});
  EXPECT_EQ(find(u, ta::run_id(t, 1))->word_starts, (std::vector<std::uint8_t>{0, 4}));
  const auto part = f.t.resolve_text_part(ta::link_id(t, 1));
  ASSERT_TRUE(part);
  EXPECT_EQ(std::get<Tree::LinkPart>(*part).link, "https://example.org");
  EXPECT_EQ(std::get<Tree::LinkPart>(*part).start, 6u);
  // Ids are unique within one update, and a link end cancels an access selection.
  std::set<std::uint64_t> ids;
  for (const auto& [id, n] : u.nodes) EXPECT_TRUE(ids.insert(id).second) << id;
  EXPECT_FALSE(f.t.set_text_selection_from_access({{ta::link_id(t, 1), 0}, {ta::run_id(t, 0), 1}}));

  // A link broken over two lines is one link over both of its runs.
  f.t.set_text_access_lines(t, {line(0, 10, 10, 0), line(10, 18, 8, 20)});
  const auto u2 = f.t.build_access_update_scaled(f.root, 1);
  EXPECT_EQ(find(u2, t.as_u64())->children,
            (std::vector<std::uint64_t>{ta::run_id(t, 0), ta::link_id(t, 1), ta::run_id(t, 3)}));
  const auto* broken = find(u2, ta::link_id(t, 1));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->children, (std::vector<std::uint64_t>{ta::run_id(t, 1), ta::run_id(t, 2)}));
  EXPECT_EQ(find(u2, ta::run_id(t, 2))->value, std::optional<std::string>("docs"));
  ids.clear();
  for (const auto& [id, n] : u2.nodes) EXPECT_TRUE(ids.insert(id).second) << id;
}

TEST(Access, TextWithRunsKeepsItsRealChildren) {
  // A selectable text node with a link and a child of its own: the child's record hangs
  // under the text node after the runs, so the adapter takes the update whole.
  Fixture f;
  node::TextState ts;
  ts.text = "see docs";
  ts.options.selectable = true;
  node::TextSpan span;
  span.start = 4;
  span.end = 8;
  span.link = "https://example.org";
  ts.options.spans.push_back(span);
  const NodeId t = f.add(f.root, std::move(ts), at(0, 0, 200, 40));
  const NodeId child = f.box(t, at(0, 20, 10, 10));
  f.lay_out();
  namespace ta = engine_core::tree::access;
  const auto u = f.t.build_access_update_scaled(f.root, 1);
  const auto* node = find(u, t.as_u64());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->children,
            (std::vector<std::uint64_t>{ta::run_id(t, 0), ta::link_id(t, 1), child.as_u64()}));
  za::WindowAdapter adapter;
  EXPECT_EQ(adapter.update(u), std::nullopt);
}

TEST(Access, TextFieldCountsCharactersOfEveryUtf8Length) {
  // (text, its characters' byte lengths; none for text that is not UTF-8, which publishes
  // no character data and no caret)
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {1, 2, 3, 4}},  // "aé€😀"
      {"\xe4\xb8\xad\xe6\x96\x87", {3, 3}},                     // "中文"
      {"a\xe2\x82", {}},                                        // cut short
      {"a\xff", {}},
  };
  for (const auto& [text, lengths] : cases) {
    Fixture f;
    const NodeId field = f.field(f.root, at(0, 0, 100, 20), text);
    f.t.get_mut(field)->kind.text_input()->caret = std::string(text).size();
    f.lay_out();
    const std::uint64_t id = field.as_u64();
    const auto u = f.t.build_access_update_scaled(f.root, 1);
    const auto* rec = find(u, id);
    ASSERT_TRUE(rec) << text;
    EXPECT_EQ(rec->character_lengths, lengths) << text;
    if (lengths.empty()) {
      EXPECT_FALSE(rec->text_selection) << text;
    } else {
      const za::TextPosition end{id, lengths.size()};
      EXPECT_EQ(rec->text_selection, (za::TextSelection{end, end})) << text;
    }
  }
}

TEST(Access, TextFieldPublishesItsCaretAndTakesASelection) {
  Fixture f;
  const NodeId field = f.field(f.root, at(0, 0, 100, 20), "h\xc3\xa9llo");  // "héllo"
  auto& state = *f.t.get_mut(field)->kind.text_input();
  state.anchor = 1;
  state.caret = 3;
  f.lay_out();
  const std::uint64_t id = field.as_u64();
  const auto u = f.t.build_access_update_scaled(f.root, 1);
  const auto* rec = find(u, id);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->character_lengths, (std::vector<std::uint8_t>{1, 2, 1, 1, 1}));
  EXPECT_EQ(rec->text_selection, (za::TextSelection{{id, 1}, {id, 2}}));
  EXPECT_EQ(za::check_node(id, *rec), std::nullopt);
  EXPECT_TRUE(rec->character_positions.empty());  // not measured yet

  // Measured characters are placed from the field's edge and scale with its bounds.
  EXPECT_EQ(f.t.text_fields_needing_access_lines(), std::vector<NodeId>{field});
  f.t.set_text_access_lines(field, {line(0, 6, 5, 0)});
  const auto scaled = f.t.build_access_update_scaled(f.root, 2);
  EXPECT_EQ(find(scaled, id)->character_positions, (std::vector<float>{0, 20, 40, 60, 80}));
  EXPECT_EQ(find(scaled, id)->character_widths, (std::vector<float>(5, 20.0f)));

  // Positions count characters; the field takes them as anchor and caret.
  EXPECT_TRUE(f.t.set_text_selection_from_access({{id, 4}, {id, 1}}));
  EXPECT_EQ(f.t.get(field)->kind.text_input()->anchor, std::optional<std::size_t>(5));
  EXPECT_EQ(f.t.get(field)->kind.text_input()->caret, 1u);
  // A collapsed selection is a caret; past the end stands at the end.
  EXPECT_TRUE(f.t.set_text_selection_from_access({{id, 99}, {id, 99}}));
  EXPECT_EQ(f.t.get(field)->kind.text_input()->caret, 6u);
  EXPECT_FALSE(f.t.get(field)->kind.text_input()->anchor);
  // Not a field, or ends in two records: refused.
  EXPECT_FALSE(f.t.set_text_selection_from_access({{f.root.as_u64(), 0}, {f.root.as_u64(), 1}}));
  EXPECT_FALSE(f.t.set_text_selection_from_access({{id, 0}, {f.root.as_u64(), 1}}));
}

TEST(Access, PlainTextDisabledNodesAndPlaceholders) {
  Fixture f;
  const NodeId plain = f.text(f.root, "Hello", false);
  const NodeId heading = f.text(f.root, "Title", false);
  f.t.get_mut(heading)->access.mut().role = Role::Heading;
  const NodeId button = f.box(f.root, at(0, 0, 10, 10));
  f.t.get_mut(button)->access.mut().role = Role::Button;
  f.t.get_mut(button)->access.mut().disabled = true;
  const NodeId bare = f.field(f.root, at(0, 0, 100, 20), "");
  const NodeId labelled = f.field(f.root, at(0, 0, 100, 20), "");
  for (NodeId id : {bare, labelled}) f.t.get_mut(id)->kind.text_input()->placeholder = "Search";
  f.t.get_mut(labelled)->access.mut().label = std::string("Find");
  f.lay_out();
  const auto u = f.t.build_access_update_scaled(f.root, 1);
  // Text without runs is a label reading its characters; an explicit role is kept.
  EXPECT_EQ(find(u, plain.as_u64())->role, Role::Label);
  EXPECT_EQ(find(u, plain.as_u64())->value, std::optional<std::string>("Hello"));
  EXPECT_EQ(find(u, heading.as_u64())->role, Role::Heading);
  EXPECT_EQ(find(u, heading.as_u64())->value, std::optional<std::string>("Title"));
  // A disabled button offers no click.
  EXPECT_TRUE(find(u, button.as_u64())->disabled);
  EXPECT_TRUE(find(u, button.as_u64())->actions.empty());
  // The placeholder names an unlabelled field and describes a labelled one.
  EXPECT_EQ(find(u, bare.as_u64())->label, std::optional<std::string>("Search"));
  EXPECT_FALSE(find(u, bare.as_u64())->description);
  EXPECT_EQ(find(u, labelled.as_u64())->label, std::optional<std::string>("Find"));
  EXPECT_EQ(find(u, labelled.as_u64())->description, std::optional<std::string>("Search"));
}

// What an application sets on a node reaches its record as the same fact: values, ranges,
// states and live regions, each unset state left out.
TEST(Access, StatesValuesAndLiveRegions) {
  using engine_core::access::Tristate;
  Fixture f;
  const NodeId slider = f.box(f.root, at(0, 0, 10, 10));
  const NodeId named = f.box(f.root, at(0, 0, 10, 10));
  const NodeId bare = f.box(f.root, at(0, 0, 10, 10));
  auto& s = f.t.get_mut(slider)->access.mut();
  s.value = 0.25;
  s.value_min = -1.0;
  s.value_max = 2.0;
  s.value_step = 0.5;
  s.checked = Tristate::True;
  s.selected = Tristate::False;
  s.expanded = Tristate::True;
  s.level = 3;
  s.live = engine_core::access::kLiveOff;
  s.description = std::string("volume");
  auto& n = f.t.get_mut(named)->access.mut();
  n.value = std::string("loud");
  n.checked = Tristate::False;
  n.selected = Tristate::True;
  n.expanded = Tristate::False;
  n.live = engine_core::access::kLivePolite;
  f.lay_out();
  auto u = f.t.build_access_update_scaled(f.root, 1);
  const za::Node* a = find(u, slider.as_u64());
  EXPECT_EQ(a->numeric_value, std::optional<double>(0.25));
  EXPECT_FALSE(a->value);
  EXPECT_EQ(a->min_numeric_value, std::optional<double>(-1.0));
  EXPECT_EQ(a->max_numeric_value, std::optional<double>(2.0));
  EXPECT_EQ(a->numeric_value_step, std::optional<double>(0.5));
  EXPECT_EQ(a->toggled, std::optional<bool>(true));
  EXPECT_EQ(a->selected, std::optional<bool>(false));
  EXPECT_EQ(a->expanded, std::optional<bool>(true));
  EXPECT_EQ(a->level, std::optional<std::size_t>(3));
  EXPECT_EQ(a->live, std::optional<za::Live>(za::Live::Off));
  EXPECT_EQ(a->description, std::optional<std::string>("volume"));
  const za::Node* b = find(u, named.as_u64());
  EXPECT_EQ(b->value, std::optional<std::string>("loud"));
  EXPECT_FALSE(b->numeric_value);
  EXPECT_EQ(b->toggled, std::optional<bool>(false));
  EXPECT_EQ(b->selected, std::optional<bool>(true));
  EXPECT_EQ(b->expanded, std::optional<bool>(false));
  EXPECT_EQ(b->live, std::optional<za::Live>(za::Live::Polite));
  const za::Node* c = find(u, bare.as_u64());
  EXPECT_FALSE(c->value || c->numeric_value || c->min_numeric_value || c->max_numeric_value ||
               c->numeric_value_step || c->toggled || c->selected || c->expanded || c->level ||
               c->live || c->description);
  f.t.get_mut(named)->access.mut().live = engine_core::access::kLiveAssertive;
  u = f.t.build_access_update_scaled(f.root, 1);
  EXPECT_EQ(find(u, named.as_u64())->live, std::optional<za::Live>(za::Live::Assertive));
}

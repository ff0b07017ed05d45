/*
 * Tests the access vocabulary and the check on single records. Role names map to roles and back,
 * action names round-trip, and ActionSet stores actions as a set listed in enum order that ignores
 * out-of-range values. check_node tests one Node on its own. It checks finite bounds and numeric
 * fields, that a node does not list itself as a child, that character lengths cover the text
 * exactly with each lead byte's length, that position and width counts match the characters, and
 * that word starts stay in order. Each message it returns names the node as "accessibility node
 * <id>".
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "access/access.h"

namespace zav::access {
namespace {

TEST(AccessRoles, VocabularyNamesSelectTheirRoles) {
  // Listed in role_names order; these names, and no others, select a role.
  const std::pair<const char*, Role> cases[] = {
      {"button", Role::Button},
      {"checkbox", Role::CheckBox},
      {"radio", Role::RadioButton},
      {"switch", Role::Switch},
      {"slider", Role::Slider},
      {"progressbar", Role::ProgressIndicator},
      {"link", Role::Link},
      {"textbox", Role::TextInput},
      {"tab", Role::Tab},
      {"tablist", Role::TabList},
      {"tabpanel", Role::TabPanel},
      {"menu", Role::Menu},
      {"menuitem", Role::MenuItem},
      {"dialog", Role::Dialog},
      {"alert", Role::Alert},
      {"list", Role::List},
      {"listitem", Role::ListItem},
      {"tree", Role::Tree},
      {"treeitem", Role::TreeItem},
      {"heading", Role::Heading},
      {"img", Role::Image},
      {"group", Role::Group},
      {"none", Role::GenericContainer},
  };
  // Equal sizes mean role_names holds no names beyond these.
  ASSERT_EQ(role_names().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(role_names()[i], cases[i].first);
    EXPECT_EQ(role_from_name(cases[i].first), cases[i].second) << cases[i].first;
  }
  // Lookup is exact, so case or trailing spaces fail. The names role_name gives Unknown and
  // TextRun ("unknown", "text_run") select nothing, so those roles cannot be chosen by name.
  for (const char* bad : {"", "Button", "image", "unknown", "text_run", "button "})
    EXPECT_FALSE(role_from_name(bad).has_value()) << bad;
}

TEST(AccessRoles, EveryRoleAndActionHasADistinctName) {
  std::set<std::string_view> seen;
  // Casting each index below kRoleCount covers every role, and a failed set insertion exposes a
  // repeated name.
  for (std::size_t i = 0; i < kRoleCount; ++i) {
    auto name = role_name(static_cast<Role>(i));
    EXPECT_NE(name, "");
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_EQ(role_name(Role::Unknown), "unknown");
  EXPECT_EQ(role_name(Role::TextRun), "text_run");

  seen.clear();
  // Unlike roles, every action round-trips through its name.
  for (std::size_t i = 0; i < kActionCount; ++i) {
    auto a = static_cast<Action>(i);
    auto name = action_name(a);
    EXPECT_NE(name, "") << i;  // every action has a name clients and handlers see
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(action_from_name(name), a);
  }
  EXPECT_EQ(action_name(Action::ScrollIntoView), "scroll_into_view");
  EXPECT_EQ(action_name(Action::SetTextSelection), "set_text_selection");
  EXPECT_EQ(action_name(Action::Focus), "focus");
  EXPECT_EQ(action_name(Action::SetScrollOffset), "set_scroll_offset");
  // "activate" is not an action name; activation is spelled "click".
  EXPECT_FALSE(action_from_name("activate").has_value());
}

TEST(AccessActions, SetKeepsActionOrderAndIgnoresRepeats) {
  // Expand appears twice but is counted once.
  ActionSet set{Action::Expand, Action::Click, Action::Expand, Action::Focus};
  EXPECT_EQ(set.size(), 3u);
  // to_vector lists actions in enum order (Click, Focus, Expand), not in the order they were
  // given.
  EXPECT_EQ(set.to_vector(), (std::vector<Action>{Action::Click, Action::Focus, Action::Expand}));
  EXPECT_TRUE(set.contains(Action::Click));
  EXPECT_FALSE(set.contains(Action::Collapse));
  set.remove(Action::Click);
  EXPECT_FALSE(set.contains(Action::Click));
  set.add(Action::SetScrollOffset);  // the last action still fits
  EXPECT_TRUE(set.contains(Action::SetScrollOffset));
  EXPECT_TRUE(ActionSet{}.empty());
  // A value from outside the set (a client sending garbage) is never contained.
  ActionSet outside{static_cast<Action>(200)};
  EXPECT_TRUE(outside.empty());
  EXPECT_FALSE(set.contains(static_cast<Action>(40)));
  // Names stop at the last action and role: the first value past either is already unknown.
  for (auto i : {kActionCount, std::size_t{200}})
    EXPECT_EQ(action_name(static_cast<Action>(i)), "unknown") << i;
  for (auto i : {kRoleCount, std::size_t{200}})
    EXPECT_EQ(role_name(static_cast<Role>(i)), "unknown") << i;
}

// Builds a TextRun whose character_lengths give the byte count of each character; check_node wants
// their sum to equal the text's size.
Node text_run(std::string text, std::vector<std::uint8_t> lengths) {
  Node n;
  n.role = Role::TextRun;
  n.value = std::move(text);
  n.character_lengths = std::move(lengths);
  return n;
}

TEST(AccessCheckNode, SoundRecordsPass) {
  Node plain;
  // A default Node, with no text, bounds or numbers, passes.
  EXPECT_EQ(check_node(1, plain), std::nullopt);

  // "aé€😀": characters of 1, 2, 3 and 4 bytes, with layout and word starts.
  Node run = text_run("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {1, 2, 3, 4});
  // Four positions and four widths match the four characters, and word starts 1 and 3 are
  // increasing and below 4.
  run.character_positions = {0, 5, 10, 15};
  run.character_widths = {5, 5, 5, 5};
  run.word_starts = {1, 3};
  EXPECT_EQ(check_node(2, run), std::nullopt);

  // An empty run with no lengths passes, while the text "a" with no lengths fails further down.
  EXPECT_EQ(check_node(3, text_run("", {})), std::nullopt);  // empty run

  // The first and last lead byte of each sequence length.
  const std::string edges =
      "\x01\x7F\xC2\x80\xDF\xBF\xE0\xA4\x85\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF";
  // Eight characters whose lengths sum to 1+1+2+2+3+3+4+4 = 20, the string's byte count.
  EXPECT_EQ(check_node(3, text_run(edges, {1, 1, 2, 2, 3, 3, 4, 4})), std::nullopt);

  Node slider;
  slider.role = Role::Slider;
  slider.numeric_value = 3;
  slider.min_numeric_value = 0;
  slider.max_numeric_value = 10;
  slider.numeric_value_step = 1;
  // Negative coordinates are accepted; only non-finite bounds are refused below.
  slider.bounds = Rect{-5, -5, 10, 10};
  EXPECT_EQ(check_node(4, slider), std::nullopt);
}

// A one-character run whose character is a lead byte followed by continuation bytes is
// sound exactly when its length is the one the lead byte starts.
TEST(AccessCheckNode, EachLeadByteTakesItsOwnLength) {
  // Expected length per lead byte, with 0 meaning no length is sound. For example, 0xC2 is tried
  // as lengths 1 to 4: only "\xC2\x80" with length 2 passes, while 0xC0 fails at every length.
  // Continuation bytes are always 0x80 here, so only the lead byte decides.
  const std::pair<unsigned char, int> leads[] = {
      {0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC0, 0}, {0xC1, 0}, {0xC2, 2},
      {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 0}, {0xF8, 0}, {0xFF, 0},
  };
  for (const auto& [lead, length] : leads)
    for (int len = 1; len <= 4; ++len) {
      std::string text(1, static_cast<char>(lead));
      text.append(len - 1, '\x80');
      // Sound means check_node returned no message.
      const bool sound = !check_node(1, text_run(text, {std::uint8_t(len)})).has_value();
      EXPECT_EQ(sound, len == length) << std::hex << int(lead) << " as " << len;
    }
}

TEST(AccessCheckNode, ProblemsAreNamed) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A node paired with a fragment its message must contain; the final loop checks every case
  // against node id 7.
  struct Case {
    const char* what;
    Node node;
    const char* message_part;
  };
  std::vector<Case> cases;
  {
    Node n;
    n.bounds = Rect{0, 0, nan, 1};
    cases.push_back({"nan bounds", n, "bounds that are not finite"});
    n.bounds = Rect{0, -inf, 1, 1};
    cases.push_back({"infinite bounds", n, "bounds that are not finite"});
    // A pointer to each Rect member in turn, so each of the four corners is made infinite alone.
    for (auto corner : {&Rect::x0, &Rect::y0, &Rect::x1, &Rect::y1}) {
      Rect r{0, 0, 1, 1};
      r.*corner = inf;
      n.bounds = r;
      cases.push_back({"one infinite coordinate", n, "bounds that are not finite"});
    }
  }
  // Four fields times three non-finite values gives twelve cases, with the other fields kept
  // finite so only the bad one can fail.
  for (auto field : {&Node::numeric_value, &Node::min_numeric_value, &Node::max_numeric_value,
                     &Node::numeric_value_step})
    for (double bad : {nan, inf, -inf}) {
      Node n;
      n.numeric_value = 1;
      n.min_numeric_value = 0;
      n.max_numeric_value = 2;
      n.numeric_value_step = 1;
      n.*field = bad;
      cases.push_back({"numeric field not finite", n, "numeric value that is not finite"});
      // Cleared, the field holds no value, whatever it held before.
      (n.*field).reset();
      // Once reset, the field is absent and the remaining fields are finite, so the node passes.
      EXPECT_EQ(check_node(7, n), std::nullopt) << bad;
    }
  {
    Node n;
    n.children = {7};
    // Given id 7, a child list holding 7 is refused by check_node alone, with no tree needed.
    cases.push_back({"own child", n, "lists itself as a child"});
  }
  // Lengths summing to 2 against 3 bytes.
  cases.push_back({"lengths short of the text", text_run("abc", {1, 1}), "do not match its text"});
  cases.push_back({"lengths past the text", text_run("ab", {1, 1, 1}), "do not match its text"});
  cases.push_back(
      {"length splits a character", text_run("\xC3\xA9", {1, 1}), "do not match its text"});
  // Refused even though 0 + 1 equals the byte count: each length must be nonzero.
  cases.push_back({"zero length", text_run("a", {0, 1}), "do not match its text"});
  // Lengths that fit the bytes but not a character: a lead byte that cannot start one.
  for (const auto& [what, text] : std::vector<std::pair<const char*, std::string>>{
           {"continuation as lead", "\x80\x80\x80\x80"},
           {"overlong lead", "\xC0\x80"},
           {"overlong lead C1", "\xC1\x80"},
           {"last continuation as lead", "\xBF\x80\x80"},
           {"lead past U+10FFFF", "\xF5\x80\x80\x80"}})
    cases.push_back({what, text_run(text, {std::uint8_t(text.size())}), "do not match its text"});
  // A TextRun with text but no lengths fails, unlike the empty run, which passes.
  cases.push_back({"text run without lengths", text_run("a", {}), "do not match its text"});
  {
    // Any record with character lengths (a field) has them checked against its value.
    Node field = text_run("abc", {1, 1});
    // The role does not matter: a TextInput's lengths are still checked against its value.
    field.role = Role::TextInput;
    cases.push_back({"field lengths short of its value", field, "do not match its text"});
    // With the value reset, lengths {1, 1} measure no text and fail.
    field.value.reset();
    cases.push_back({"field lengths without a value", field, "do not match its text"});
  }
  {
    Node n = text_run("ab", {1, 1});
    n.character_positions = {0};
    // Counts are compared with characters (2), not bytes, and the message states both.
    cases.push_back({"positions", n, "1 character positions for 2 characters"});
    n.character_positions = {0, 1, 2};
    cases.push_back({"more positions", n, "3 character positions for 2 characters"});
    n.character_positions = {0, std::numeric_limits<float>::infinity()};
    cases.push_back({"infinite position", n, "character position that is not finite"});
    n.character_positions = {};
    n.character_widths = {1, 2, 3};
    cases.push_back({"widths", n, "3 character widths for 2 characters"});
    n.character_widths = {1, std::numeric_limits<float>::quiet_NaN()};
    cases.push_back({"nan width", n, "character width that is not finite"});
    n.character_widths = {};
    n.word_starts = {2};
    // Word starts must be below the character count, here 2.
    cases.push_back({"word start past the end", n, "word start past its last character"});
    n.word_starts = {0, 7};
    cases.push_back({"word start far past the end", n, "word start past its last character"});
    n.word_starts = {1, 1};
    // Equal starts are refused, so starts must strictly increase.
    cases.push_back({"word starts repeat", n, "word starts out of order"});
  }
  {
    Node n;
    // 200 is past kRoleCount.
    n.role = static_cast<Role>(200);
    cases.push_back({"bad role", n, "unknown role"});
  }
  for (const auto& c : cases) {
    auto problem = check_node(7, c.node);
    ASSERT_TRUE(problem.has_value()) << c.what;
    // The message names node 7, the id passed to check_node, not an id from inside the node.
    EXPECT_NE(problem->find("accessibility node 7"), std::string::npos) << *problem;
    EXPECT_NE(problem->find(c.message_part), std::string::npos) << c.what << ": " << *problem;
  }
}

}  // namespace
}  // namespace zav::access

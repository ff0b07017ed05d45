/*
 * Name tables and look-ups for roles and actions, the bit counting behind `ActionSet`, and
 * `check_node`, which validates one record without looking at any other. `role_name` and
 * `action_name` index their tables by enum value. `role_from_name` searches a separate vocabulary
 * whose spellings differ from `role_name`'s. `check_node` runs its tests in a fixed order and
 * returns the first failure it finds.
 */
#include "access/access.h"

#include <array>
#include <bit>
#include <cmath>

namespace zav::access {

namespace {

// Indexed by `Role` value, so the order must follow the enum. `std::array` rejects extra
// initializers, but missing ones become empty names rather than a compile error.
constexpr std::array<std::string_view, kRoleCount> kRoleNames = {
    "unknown",
    "generic_container",
    "button",
    "check_box",
    "radio_button",
    "switch",
    "slider",
    "spin_button",
    "progress_indicator",
    "link",
    "text_input",
    "tab",
    "tab_list",
    "tab_panel",
    "menu",
    "menu_item",
    "dialog",
    "alert",
    "list",
    "list_item",
    "tree",
    "tree_item",
    "heading",
    "image",
    "group",
    "window",
    "label",
    "text_run",
    "scroll_view",
    "terminal",
};

// Indexed by `Action` value. `action_from_name` searches this same table, so every name it gives
// back parses back to the same action.
constexpr std::array<std::string_view, kActionCount> kActionNames = {
    "click",
    "focus",
    "blur",
    "collapse",
    "expand",
    "decrement",
    "increment",
    "scroll_into_view",
    "set_value",
    "set_text_selection",
    "show_context_menu",
    "replace_selected_text",
    "scroll_up",
    "scroll_down",
    "scroll_left",
    "scroll_right",
    "scroll_to_point",
    "set_scroll_offset",
};

struct NamedRole {
  std::string_view name;
  Role role;
};

// Spellings differ from `kRoleNames` ("checkbox", not "check_box"), and "none" selects
// `GenericContainer`. `Unknown`, `SpinButton`, `Window`, `Label`, `TextRun`, `ScrollView` and
// `Terminal` have no entry. The element count must equal the number of entries, and the entry
// order is the order `role_names` returns.
constexpr std::array<NamedRole, 23> kVocabulary = {{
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
}};

std::string node_text(NodeId id) { return "accessibility node " + std::to_string(id); }

// An absent value counts as finite, so an optional field fails only when it is set to NaN or an
// infinity.
bool finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }

// Byte length of the UTF-8 sequence a lead byte starts, 0 for a byte that
// cannot start one.
unsigned utf8_sequence_length(unsigned char b) {
  // Only lead bytes are classified: 0x80–0xC1 and 0xF5–0xFF give 0. Continuation bytes are never
  // examined.
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

std::string_view role_name(Role role) {
  auto i = static_cast<std::size_t>(role);
  // A value cast in from outside the enum's range gets "unknown" instead of reading past the
  // table.
  return i < kRoleCount ? kRoleNames[i] : std::string_view("unknown");
}

std::optional<Role> role_from_name(std::string_view name) {
  for (const auto& r : kVocabulary)
    if (r.name == name) return r.role;
  return std::nullopt;
}

const std::vector<std::string_view>& role_names() {
  // Built once, on the first call; function-local static initialization is thread-safe in C++11
  // and later.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& r : kVocabulary) v.push_back(r.name);
    return v;
  }();
  return names;
}

std::string_view action_name(Action action) {
  auto i = static_cast<std::size_t>(action);
  return i < kActionCount ? kActionNames[i] : std::string_view("unknown");
}

std::optional<Action> action_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kActionCount; ++i)
    if (kActionNames[i] == name) return static_cast<Action>(i);
  return std::nullopt;
}

// `bit` never sets a bit at or above `kActionCount`, so the popcount equals the number of actions
// held.
std::size_t ActionSet::size() const { return static_cast<std::size_t>(std::popcount(bits_)); }

std::vector<Action> ActionSet::to_vector() const {
  std::vector<Action> out;
  for (std::size_t i = 0; i < kActionCount; ++i)
    if (contains(static_cast<Action>(i))) out.push_back(static_cast<Action>(i));
  return out;
}

std::optional<std::string> check_node(NodeId id, const Node& node) {
  if (static_cast<std::size_t>(node.role) >= kRoleCount)
    return node_text(id) + " has an unknown role";
  if (node.bounds) {
    const Rect& b = *node.bounds;
    if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) ||
        !std::isfinite(b.y1))
      return node_text(id) + " has bounds that are not finite";
  }
  if (!finite(node.numeric_value) || !finite(node.min_numeric_value) ||
      !finite(node.max_numeric_value) || !finite(node.numeric_value_step))
    return node_text(id) + " has a numeric value that is not finite";
  // Only a direct self-reference is caught here; longer cycles are left to the tree-level checks.
  for (NodeId child : node.children)
    if (child == id) return node_text(id) + " lists itself as a child";

  // Text-run arrays.
  const std::size_t count = node.character_lengths.size();
  // Positions and widths may be empty when the layout is unknown; otherwise each needs exactly one
  // entry per character.
  if (!node.character_positions.empty() && node.character_positions.size() != count)
    return node_text(id) + " has " + std::to_string(node.character_positions.size()) +
           " character positions for " + std::to_string(count) + " characters";
  if (!node.character_widths.empty() && node.character_widths.size() != count)
    return node_text(id) + " has " + std::to_string(node.character_widths.size()) +
           " character widths for " + std::to_string(count) + " characters";
  for (float f : node.character_positions)
    if (!std::isfinite(f)) return node_text(id) + " has a character position that is not finite";
  for (float f : node.character_widths)
    if (!std::isfinite(f)) return node_text(id) + " has a character width that is not finite";
  // Word starts must be strictly increasing and each below the character count, so a run with no
  // characters fails on any word start.
  for (std::size_t i = 0; i < node.word_starts.size(); ++i) {
    if (node.word_starts[i] >= count)
      return node_text(id) + " has a word start past its last character";
    if (i > 0 && node.word_starts[i] <= node.word_starts[i - 1])
      return node_text(id) + " has word starts out of order";
  }
  // A 3-byte value whose first byte is ASCII and whose second is a two-byte lead passes with
  // lengths {1, 2}. It fails with {1, 1, 1}, because the third byte is not a lead byte. A text run
  // with no value and no lengths passes, since 0 == 0.
  if (node.role == Role::TextRun || count > 0) {
    const std::string_view text = node.value ? std::string_view(*node.value) : std::string_view();
    std::size_t offset = 0;
    for (std::uint8_t len : node.character_lengths) {
      // The bounds test comes before `text[offset]`, and short-circuiting keeps the index inside
      // the text.
      if (len < 1 || len > 4 || offset + len > text.size() ||
          utf8_sequence_length(static_cast<unsigned char>(text[offset])) != len)
        return node_text(id) + " has character lengths that do not match its text";
      offset += len;
    }
    // Bytes left after the last listed character also count as a mismatch.
    if (offset != text.size())
      return node_text(id) + " has character lengths that do not match its text";
  }
  return std::nullopt;
}

}  // namespace zav::access

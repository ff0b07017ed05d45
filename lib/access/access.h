// Accessibility tree model: the records a window publishes to assistive
// technology, the roles and actions they use, and the requests that come back.
//
// Plain data only. A `TreeUpdate` carries (id, record) pairs; the window
// adapter (access/adapter.h) applies updates onto its current tree state and
// queues the action requests assistive clients make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zav::access {

// A record's id within one window's accessibility tree. The engine publishes
// nodes under version * 2^32 + index and text parts under ids with bit 63 set.
using NodeId = std::uint64_t;

enum class Role : std::uint8_t {
  Unknown,           // no role given
  GenericContainer,  // "none": a container with no semantics of its own
  Button,
  CheckBox,
  RadioButton,
  Switch,
  Slider,
  SpinButton,
  ProgressIndicator,
  Link,
  TextInput,
  Tab,
  TabList,
  TabPanel,
  Menu,
  MenuItem,
  Dialog,
  Alert,
  List,
  ListItem,
  Tree,
  TreeItem,
  Heading,
  Image,
  Group,
  Window,
  Label,    // static text
  TextRun,  // one run of a text node's characters on one line
  ScrollView,
  Terminal,
};
inline constexpr std::size_t kRoleCount = static_cast<std::size_t>(Role::Terminal) + 1;

// A stable lower-case name for each role ("button", "check_box", "text_run", ...).
std::string_view role_name(Role role);

// The role selected by one of the node vocabulary's role names: button,
// checkbox, radio, switch, slider, progressbar, link, textbox, tab, tablist,
// tabpanel, menu, menuitem, dialog, alert, list, listitem, tree, treeitem,
// heading, img, group, none. Anything else gives nothing.
std::optional<Role> role_from_name(std::string_view name);

// The names role_from_name accepts, in that order.
const std::vector<std::string_view>& role_names();

enum class Action : std::uint8_t {
  Click,
  Focus,
  Blur,
  Collapse,
  Expand,
  Decrement,
  Increment,
  ScrollIntoView,
  SetValue,
  SetTextSelection,
  ShowContextMenu,
  ReplaceSelectedText,
  ScrollUp,
  ScrollDown,
  ScrollLeft,
  ScrollRight,
  ScrollToPoint,
  SetScrollOffset,
};
inline constexpr std::size_t kActionCount = static_cast<std::size_t>(Action::SetScrollOffset) + 1;

// A stable lower-case name for each action ("click", "scroll_into_view", ...).
std::string_view action_name(Action action);
std::optional<Action> action_from_name(std::string_view name);

// A set of actions, iterated in the order of `Action`.
class ActionSet {
 public:
  constexpr ActionSet() = default;
  ActionSet(std::initializer_list<Action> actions) {
    for (Action a : actions) add(a);
  }
  constexpr void add(Action a) { bits_ |= bit(a); }
  constexpr void remove(Action a) { bits_ &= ~bit(a); }
  constexpr bool contains(Action a) const { return (bits_ & bit(a)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  std::size_t size() const;
  std::vector<Action> to_vector() const;
  constexpr std::uint32_t bits() const { return bits_; }
  friend constexpr bool operator==(ActionSet, ActionSet) = default;

 private:
  // Values outside the action set have no bit: adding one does nothing.
  static constexpr std::uint32_t bit(Action a) {
    auto i = static_cast<unsigned>(a);
    return i < kActionCount ? std::uint32_t{1} << i : 0;
  }
  std::uint32_t bits_ = 0;
};

enum class Live : std::uint8_t { Off, Polite, Assertive };

enum class TextDirection : std::uint8_t { LeftToRight, RightToLeft, TopToBottom, BottomToTop };

// Bounds in window pixels: left, top, right, bottom.
struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A position in the text of a text run: the run's id and a character index
// (counted in characters, 0 ..= the run's character count).
struct TextPosition {
  NodeId node = 0;
  std::size_t character_index = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

struct TextSelection {
  TextPosition anchor;
  TextPosition focus;
  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

// One record of the tree.
struct Node {
  Role role = Role::Unknown;
  std::optional<std::string> label;        // accessible name
  std::optional<std::string> description;  // accessible description
  std::optional<std::string> value;        // text value (a text run's characters)

  std::optional<double> numeric_value;
  std::optional<double> min_numeric_value;
  std::optional<double> max_numeric_value;
  std::optional<double> numeric_value_step;

  std::optional<bool> toggled;
  std::optional<bool> selected;
  std::optional<bool> expanded;
  std::optional<std::size_t> level;  // hierarchical level
  std::optional<Live> live;          // none: not a live region
  bool hidden = false;
  bool disabled = false;

  std::optional<Rect> bounds;
  std::vector<NodeId> children;
  ActionSet actions;

  // Text runs: the byte length in UTF-8 of each character, each character's
  // x from the run's start and its width (both empty when the layout is not
  // known), and the character indices at which words start.
  std::vector<std::uint8_t> character_lengths;
  std::vector<float> character_positions;
  std::vector<float> character_widths;
  std::vector<std::uint8_t> word_starts;
  std::optional<TextDirection> text_direction;

  std::optional<std::string> url;  // links
  std::optional<TextSelection> text_selection;

  friend bool operator==(const Node&, const Node&) = default;
};

struct TreeInfo {
  NodeId root = 0;
  friend bool operator==(const TreeInfo&, const TreeInfo&) = default;
};

// One update: records to add or replace (each replaced whole), the tree's
// root when it is new or changed (required in the first update), and the
// focused record.
struct TreeUpdate {
  std::vector<std::pair<NodeId, Node>> nodes;
  std::optional<TreeInfo> tree;
  NodeId focus = 0;
  friend bool operator==(const TreeUpdate&, const TreeUpdate&) = default;
};

// Data that comes with an action request. A text value or a number for
// set-value, a text selection for set-text-selection, text for
// replace-selected-text, a point for scroll-to-point and set-scroll-offset.
using ActionData = std::variant<std::monostate, std::string, double, TextSelection, Point>;

struct ActionRequest {
  Action action = Action::Click;
  NodeId target = 0;
  ActionData data;
  friend bool operator==(const ActionRequest&, const ActionRequest&) = default;
};

// Checks one record on its own: finite bounds and numbers, text-run arrays
// that agree with each other and with the value. Returns a message naming the
// problem, or nothing when the record is sound.
std::optional<std::string> check_node(NodeId id, const Node& node);

}  // namespace zav::access

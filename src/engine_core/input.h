#pragma once
// The input vocabulary of a window (one `InputEvent` per input) and the outcome of
// applying an input to the tree (`DispatchOutcome`).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "engine_core/node_id.h"
#include "engine_core/result.h"

namespace engine_core::input {

enum class Key : std::uint8_t {
  Tab = 0,
  Enter,
  Space,
  Escape,
  Backspace,
  Delete,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  ArrowDown,
  Home,
  End,
  PageUp,
  PageDown
};
std::string_view key_name(Key k);
std::optional<Key> key_from_name(std::string_view name);

enum class PointerButton : std::uint8_t {
  Primary = 0,
  Secondary = 1,
  Middle = 2,
  Back = 3,
  Forward = 4
};
inline constexpr std::uint8_t kNoButton = 255;

enum class TouchPhase : std::uint8_t { Started = 0, Moved = 1, Ended = 2, Cancelled = 3 };

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct ReducedMotion {
  bool on = false;
};
struct HighContrast {
  bool on = false;
};
struct FileHover {
  double x = 0, y = 0;
  std::string path;
};
struct FileHoverCancel {};
struct FileDrop {
  double x = 0, y = 0;
  std::string path;
};
struct Touch {
  TouchPhase phase = TouchPhase::Started;
  std::uint64_t id = 0;
  double x = 0, y = 0;
};
struct Pinch {
  TouchPhase phase = TouchPhase::Started;
  double scale_delta = 0;
  double x = 0, y = 0;
};
struct PointerMove {
  double x = 0, y = 0;
};
struct PointerDown {
  PointerButton button = PointerButton::Primary;
  double x = 0, y = 0;
};
struct PointerUp {
  PointerButton button = PointerButton::Primary;
  double x = 0, y = 0;
};
struct KeyDown {
  Key key = Key::Tab;
  bool shift = false;
};
struct KeyUp {
  Key key = Key::Tab;
  bool shift = false;
};
struct Text {
  std::string text;
};
struct Copy {};
struct Cut {};
struct Paste {};
struct Shortcut {
  char32_t letter = 0;
};
struct TerminalCopy {};
struct Preedit {
  std::string text;
};
struct Wheel {
  double x = 0, y = 0;
  bool pixels = false;
  double dx = 0, dy = 0;
};
struct ColorScheme {
  bool dark = false;
};
struct Active {
  bool active = false;
};
struct Resize {
  float width = 0, height = 0;
};
// `keypad`: a key of the numeric keypad pressed with Num Lock off. `alt_graph`: Alt was held to
// reach a character of the layout (AltGr), so it does not modify this press.
struct KeyInput {
  bool pressed = false;
  bool repeat = false;
  std::string key;
  bool keypad = false;
  bool alt_graph = false;
};
struct ModifiersChanged {
  Modifiers modifiers;
};
struct ScaleFactor {
  double scale = 1.0;
};
struct PointerLeave {};

// The variant index is the event's tag.
using InputEvent =
    std::variant<ReducedMotion, HighContrast, FileHover, FileHoverCancel, FileDrop, Touch, Pinch,
                 PointerMove, PointerDown, PointerUp, KeyDown, KeyUp, Text, Copy, Cut, Paste,
                 Shortcut, TerminalCopy, Preedit, Wheel, ColorScheme, Active, Resize, KeyInput,
                 ModifiersChanged, ScaleFactor, PointerLeave>;

// Converts an event in physical pixels to logical pixels by dividing positions (and
// pixel wheel deltas and resize sizes) by `scale`. A scale of exactly 1 changes
// nothing; a scale that is 0, negative or not finite is refused.
Result<InputEvent> to_logical(InputEvent event, double scale);

// ---- outcomes ------------------------------------------------------------------

namespace outcome {
struct Nothing {};
struct Click {
  NodeId node;
};
struct SecondaryClick {
  NodeId node;
};
struct Hover {
  NodeId old_node;
  NodeId new_node;
};  // none: NodeId::none()
struct Change {
  std::string old_text;
  NodeId node;
};
struct Focus {
  NodeId old_node;
  NodeId new_node;
};
}  // namespace outcome

using DispatchOutcome = std::variant<outcome::Nothing, outcome::Click, outcome::SecondaryClick,
                                     outcome::Hover, outcome::Change, outcome::Focus>;

}  // namespace engine_core::input

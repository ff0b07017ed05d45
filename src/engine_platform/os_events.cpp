/*
 * Converts OS keyboard and mouse details into engine input terms: snake-case key names, navigation
 * keys, Control-letter clipboard shortcuts, pointer buttons and the double-click interval. These
 * are pure functions with no shared state.
 */
#include "engine_platform/os_events.h"

#include <array>
#include <utility>

namespace engine_platform {

namespace in = engine_core::input;

namespace {
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// "ArrowLeft" gives "arrow_left": 'A' is first and gets no underscore, while 'L' follows 'w' and
// gets one. In "F11" nothing follows a capital, giving "f11". A run of capitals, "ABC", gives
// "abc". Non-ASCII bytes are copied unchanged.
std::string snake_case_key(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (ascii_upper(c)) {
      if (i > 0 && (ascii_lower(name[i - 1]) || ascii_digit(name[i - 1]))) out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> key_name(const KeyEvent& event) {
  if (const auto* named = std::get_if<key::Named>(&event.logical)) {
    // An empty name or text gives none rather than an empty string.
    if (named->name.empty()) return std::nullopt;
    return snake_case_key(named->name);
  }
  if (const auto* ch = std::get_if<key::Character>(&event.logical)) {
    if (ch->text.empty()) return std::nullopt;
    return ch->text;
  }
  return std::nullopt;
}

std::optional<in::Key> navigation_key(const LogicalKey& key) {
  // Exact, case-sensitive matches on named keys; a character key never matches, so the space bar
  // counts only through its "Space" name.
  static constexpr std::array<std::pair<std::string_view, in::Key>, 14> kTable = {{
      {"Tab", in::Key::Tab},
      {"Enter", in::Key::Enter},
      {"Space", in::Key::Space},
      {"Escape", in::Key::Escape},
      {"Backspace", in::Key::Backspace},
      {"Delete", in::Key::Delete},
      {"ArrowLeft", in::Key::ArrowLeft},
      {"ArrowRight", in::Key::ArrowRight},
      {"ArrowUp", in::Key::ArrowUp},
      {"ArrowDown", in::Key::ArrowDown},
      {"Home", in::Key::Home},
      {"End", in::Key::End},
      {"PageUp", in::Key::PageUp},
      {"PageDown", in::Key::PageDown},
  }};
  const auto* named = std::get_if<key::Named>(&key);
  if (!named) return std::nullopt;
  for (const auto& [name, k] : kTable) {
    if (named->name == name) return k;
  }
  return std::nullopt;
}

std::optional<InputEvent> translate_clipboard_shortcut(const KeyEvent& event, bool shift) {
  const auto* ch = std::get_if<key::Character>(&event.logical);
  // Text of more than one byte, including any non-ASCII character, is rejected.
  if (!ch || ch->text.size() != 1) return std::nullopt;
  char c = ch->text[0];
  if (!ascii_upper(c) && !ascii_lower(c)) return std::nullopt;
  // Folding to lower case lets "C" from Shift+c count as c; Shift itself comes from the `shift`
  // argument.
  if (ascii_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  switch (c) {
    case 'c':
      if (shift) return InputEvent{in::TerminalCopy{}};
      return InputEvent{in::Copy{}};
    case 'x':
      return InputEvent{in::Cut{}};
    case 'v':
      return InputEvent{in::Paste{}};
    default:
      // Any other letter, such as 'a', gives `Shortcut{U'a'}`.
      return InputEvent{in::Shortcut{static_cast<char32_t>(c)}};
  }
}

// A fixed value; the OS is not asked.
std::chrono::nanoseconds double_click_time() { return std::chrono::milliseconds(500); }

std::optional<in::PointerButton> pointer_button(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return in::PointerButton::Primary;
    case MouseButton::Right:
      return in::PointerButton::Secondary;
    case MouseButton::Middle:
      return in::PointerButton::Middle;
    case MouseButton::Back:
      return in::PointerButton::Back;
    case MouseButton::Forward:
      return in::PointerButton::Forward;
    // `Other` has no pointer button and gives none.
    case MouseButton::Other:
      break;
  }
  return std::nullopt;
}

}  // namespace engine_platform

#pragma once
// What the window system reports about one OS window, in the form the loop consumes,
// and the small keyboard queries used on the way to `InputEvent`s.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine_core/input.h"

namespace engine_platform {

using WindowId = std::uint64_t;
using engine_core::input::InputEvent;
using engine_core::input::Modifiers;
using engine_core::input::TouchPhase;

// The logical meaning of a key, after the keyboard layout was applied.
namespace key {
// A key with a name: the key values of the W3C UI Events list ("ArrowLeft", "Enter",
// "F11", "AudioVolumeUp"), plus "Space" for the space bar.
struct Named {
  std::string name;
};
// A key that types characters: the text with modifiers applied ("A" for Shift+a).
struct Character {
  std::string text;
};
struct Dead {};
struct Unidentified {};
}  // namespace key
using LogicalKey = std::variant<key::Named, key::Character, key::Dead, key::Unidentified>;

struct KeyEvent {
  LogicalKey logical;
  // The text the key types, when the OS gives any.
  std::optional<std::string> text;
  bool pressed = true;
  bool repeat = false;
  // Sent by the OS around focus changes rather than typed; handled like any other.
  bool synthetic = false;
  // A key of the numeric keypad pressed with Num Lock off.
  bool keypad = false;
  // The layout typed `text` with Alt held as its AltGr level: Alt is no modifier here.
  bool alt_graph = false;
};

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward, Other };
enum class Theme : std::uint8_t { Light, Dark };

// OS window events.
namespace os {
struct Resized {
  std::uint32_t width = 0, height = 0;
};  // physical pixels
struct CloseRequested {};
struct FileDropped {
  std::string path;
};
struct FileHovered {
  std::string path;
};
struct FileHoverCancelled {};
struct Focused {
  bool focused = false;
};
struct Keyboard {
  KeyEvent event;
};
struct ModifiersChanged {
  Modifiers state;
};
struct ImePreedit {
  std::string text;
};
struct ImeCommit {
  std::string text;
};
struct ImeEnabled {};
struct ImeDisabled {};
struct CursorMoved {
  double x = 0, y = 0;
};  // physical pixels
struct CursorLeft {};
struct WheelLines {
  float dx = 0, dy = 0;
};
struct WheelPixels {
  double dx = 0, dy = 0;
};
struct MouseInput {
  bool pressed = false;
  MouseButton button = MouseButton::Left;
};
struct Pinch {
  double delta = 0;
  TouchPhase phase = TouchPhase::Started;
};
struct Touch {
  TouchPhase phase = TouchPhase::Started;
  std::uint64_t id = 0;
  double x = 0, y = 0;
};
struct ScaleFactorChanged {
  double factor = 1.0;
};
struct ThemeChanged {
  Theme theme = Theme::Light;
};
struct RedrawRequested {};
// Everything the loop has no use for (moved, destroyed, cursor entered, ...).
struct Other {};
}  // namespace os

using WindowEvent =
    std::variant<os::Resized, os::CloseRequested, os::FileDropped, os::FileHovered,
                 os::FileHoverCancelled, os::Focused, os::Keyboard, os::ModifiersChanged,
                 os::ImePreedit, os::ImeCommit, os::ImeEnabled, os::ImeDisabled, os::CursorMoved,
                 os::CursorLeft, os::WheelLines, os::WheelPixels, os::MouseInput, os::Pinch,
                 os::Touch, os::ScaleFactorChanged, os::ThemeChanged, os::RedrawRequested,
                 os::Other>;

// The name a `key_down`/`key_up` listener sees: a named key in snake case
// ("ArrowLeft" -> "arrow_left", "F11" -> "f11"), a character key's text as typed, and
// nothing for dead and unidentified keys.
std::optional<std::string> key_name(const KeyEvent& event);

// Converts a W3C key name to snake case: an ASCII capital is lower-cased and gets an
// underscore in front when the character before it is an ASCII lower-case letter or digit.
std::string snake_case_key(std::string_view name);

// The navigation key of a named key, if it is one.
std::optional<engine_core::input::Key> navigation_key(const LogicalKey& key);

// The Control-key clipboard shortcut of a key press: only a character key whose text is
// one ASCII letter qualifies. c gives TerminalCopy with `shift`, else Copy; x Cut; v Paste;
// any other letter a Shortcut with the lower-case letter.
std::optional<InputEvent> translate_clipboard_shortcut(const KeyEvent& event, bool shift);

// The OS double-click interval (500 ms on Linux desktops).
std::chrono::nanoseconds double_click_time();

// The pointer button of an OS mouse button, if it has one.
std::optional<engine_core::input::PointerButton> pointer_button(MouseButton button);

}  // namespace engine_platform

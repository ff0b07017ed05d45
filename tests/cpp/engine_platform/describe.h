/*
 * Each alternative of the input event variant becomes one line of text. `describe` visits the
 * event with a generic lambda, and a compile-time chain of type tests picks the branch for the
 * held alternative. That branch writes a fixed keyword and then the event's fields, in a set
 * order, into a string stream. Enumerations such as phase and button are cast to int, so they
 * print as numbers. Booleans print as 1 or 0 because no boolalpha is set. Any alternative the
 * chain does not name writes nothing and yields an empty string.
 */
#pragma once
// One-line descriptions of input events, so tests compare event lists as text.

#include <sstream>
#include <string>
#include <type_traits>
#include <variant>

#include "engine_core/input.h"

namespace platform_test {

// Inline so that several test files can include this header without clashing definitions at link
// time. Expected texts in tests must match these spellings exactly, spaces and commas included.
inline std::string describe(const engine_core::input::InputEvent& event) {
  namespace in = engine_core::input;
  std::ostringstream o;
  // Only the held alternative's branch is compiled into each call of the lambda. Adding an
  // alternative to InputEvent needs a branch here, or its events describe as empty text.
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // decay_t strips the const and the reference from the parameter, so is_same compares bare
        // types. The alternatives are distinct types, so at most one branch matches and the order
        // of the chain does not matter.
        if constexpr (std::is_same_v<T, in::ReducedMotion>)
          o << "reduced-motion " << e.on;
        else if constexpr (std::is_same_v<T, in::HighContrast>)
          o << "high-contrast " << e.on;
        else if constexpr (std::is_same_v<T, in::FileHover>)
          o << "hover " << e.x << "," << e.y << " " << e.path;
        else if constexpr (std::is_same_v<T, in::FileHoverCancel>)
          o << "hover-cancel";
        else if constexpr (std::is_same_v<T, in::FileDrop>)
          o << "drop " << e.x << "," << e.y << " " << e.path;
        else if constexpr (std::is_same_v<T, in::Touch>)
          o << "touch " << int(e.phase) << " " << e.id << " " << e.x << "," << e.y;
        else if constexpr (std::is_same_v<T, in::Pinch>)
          o << "pinch " << int(e.phase) << " " << e.scale_delta << " " << e.x << "," << e.y;
        else if constexpr (std::is_same_v<T, in::PointerMove>)
          o << "move " << e.x << "," << e.y;
        else if constexpr (std::is_same_v<T, in::PointerDown>)
          o << "down " << int(e.button) << " " << e.x << "," << e.y;
        else if constexpr (std::is_same_v<T, in::PointerUp>)
          o << "up " << int(e.button) << " " << e.x << "," << e.y;
        else if constexpr (std::is_same_v<T, in::KeyDown>)
          o << "keydown " << in::key_name(e.key) << " shift=" << e.shift;
        else if constexpr (std::is_same_v<T, in::KeyUp>)
          o << "keyup " << in::key_name(e.key) << " shift=" << e.shift;
        else if constexpr (std::is_same_v<T, in::Text>)
          o << "text " << e.text;
        else if constexpr (std::is_same_v<T, in::Copy>)
          o << "copy";
        else if constexpr (std::is_same_v<T, in::Cut>)
          o << "cut";
        else if constexpr (std::is_same_v<T, in::Paste>)
          o << "paste";
        else if constexpr (std::is_same_v<T, in::Shortcut>)
          o << "shortcut " << char(e.letter);
        else if constexpr (std::is_same_v<T, in::TerminalCopy>)
          o << "terminal-copy";
        else if constexpr (std::is_same_v<T, in::Preedit>)
          o << "preedit " << e.text;
        else if constexpr (std::is_same_v<T, in::Wheel>)
          o << "wheel " << e.x << "," << e.y << (e.pixels ? " px " : " lines ") << e.dx << ","
            << e.dy;
        else if constexpr (std::is_same_v<T, in::ColorScheme>)
          o << "scheme " << (e.dark ? "dark" : "light");
        else if constexpr (std::is_same_v<T, in::Active>)
          o << "active " << e.active;
        else if constexpr (std::is_same_v<T, in::Resize>)
          o << "resize " << e.width << "x" << e.height;
        else if constexpr (std::is_same_v<T, in::KeyInput>)
          o << "key " << e.key << (e.pressed ? " down" : " up") << (e.repeat ? " repeat" : "")
            << (e.keypad ? " keypad" : "") << (e.alt_graph ? " altgr" : "");
        else if constexpr (std::is_same_v<T, in::ModifiersChanged>)
          o << "mods " << e.modifiers.shift << e.modifiers.ctrl << e.modifiers.alt
            << e.modifiers.meta;
        else if constexpr (std::is_same_v<T, in::ScaleFactor>)
          o << "scale " << e.scale;
        else if constexpr (std::is_same_v<T, in::PointerLeave>)
          o << "leave";
      },
      event);
  // If no branch matched, the stream is still empty here.
  return o.str();
}

}  // namespace platform_test

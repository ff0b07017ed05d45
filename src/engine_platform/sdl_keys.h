#pragma once
// Keys as SDL reports them, turned into the loop's logical keys.

#include <SDL.h>

#include <optional>
#include <string>

#include "engine_platform/os_events.h"

namespace engine_platform::sdl {

// The W3C name of a key that has one ("ArrowLeft", "F13", "AudioVolumeUp", "Space").
std::optional<std::string> named_key(SDL_Keycode sym);

// The character a key types without the layout's help (keypad digits, letters with Control
// held): the key code itself, Shift or Caps Lock upper-casing letters.
std::optional<std::string> character_key(SDL_Keycode sym, Uint16 mod);

// The logical key of a key event; `text` is the layout's text for the press, when SDL
// sent one, and wins over the key code for character keys.
LogicalKey logical_key(SDL_Keycode sym, Uint16 mod, const std::optional<std::string>& text);

Modifiers modifiers_of(Uint16 mod);

// Whether the key sits on the numeric keypad.
bool keypad_key(SDL_Keycode sym);

}  // namespace engine_platform::sdl

/*
 * Turns SDL key codes and modifier bits into the loop's logical keys. logical_key tries named_key
 * first, then character_key, and falls back to Unidentified; when character_key recognises the
 * key, the layout's text for the press, if SDL sent some, replaces the key code's own character.
 * utf8 encodes the code point that character_key picks. keypad_key and modifiers_of read the same
 * key codes and modifier mask on their own, apart from that path.
 */
#include "engine_platform/sdl_keys.h"

namespace engine_platform::sdl {

namespace {
// Encodes one code point as one to four UTF-8 bytes, e.g. 0xE9 gives 0xC3 0xA9 (0xC0|3, then
// 0x80|0x29). Surrogates and values from 0x110000 up give an empty string, which character_key
// takes as no character.
std::string utf8(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Surrogate halves are not characters of their own, so they encode to nothing.
    if (cp >= 0xD800 && cp <= 0xDFFF) return {};
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x110000) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

}  // namespace

std::optional<std::string> named_key(SDL_Keycode sym) {
  int function = 0;
  // SDL keeps F1–F12 and F13–F24 in two separate runs, so each run gets its own offset: SDLK_F14
  // gives 1 + 13 = 14, "F14". No function key leaves `function` at 0.
  if (sym >= SDLK_F1 && sym <= SDLK_F12) function = sym - SDLK_F1 + 1;
  if (sym >= SDLK_F13 && sym <= SDLK_F24) function = sym - SDLK_F13 + 13;
  if (function > 0) {
    std::string name(1, 'F');
    name.append(std::to_string(function));
    return name;
  }
  // Several SDL codes share one name: main and keypad Enter, and left and right modifiers. The
  // name alone cannot tell them apart; keypad_key separates the keypad ones.
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:
      return "Enter";
    case SDLK_TAB:
    case SDLK_KP_TAB:
      return "Tab";
    case SDLK_SPACE:
    case SDLK_KP_SPACE:
      return "Space";
    case SDLK_ESCAPE:
      return "Escape";
    case SDLK_BACKSPACE:
    case SDLK_KP_BACKSPACE:
      return "Backspace";
    case SDLK_DELETE:
      return "Delete";
    case SDLK_LEFT:
      return "ArrowLeft";
    case SDLK_RIGHT:
      return "ArrowRight";
    case SDLK_UP:
      return "ArrowUp";
    case SDLK_DOWN:
      return "ArrowDown";
    case SDLK_HOME:
      return "Home";
    case SDLK_END:
      return "End";
    case SDLK_PAGEUP:
      return "PageUp";
    case SDLK_PAGEDOWN:
      return "PageDown";
    case SDLK_INSERT:
      return "Insert";
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return "Shift";
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return "Control";
    case SDLK_LALT:
    case SDLK_RALT:
      return "Alt";
    case SDLK_LGUI:
    case SDLK_RGUI:
      return "Meta";
    case SDLK_MODE:
      return "AltGraph";
    case SDLK_CAPSLOCK:
      return "CapsLock";
    case SDLK_NUMLOCKCLEAR:
      return "NumLock";
    case SDLK_SCROLLLOCK:
      return "ScrollLock";
    case SDLK_PRINTSCREEN:
      return "PrintScreen";
    case SDLK_PAUSE:
      return "Pause";
    case SDLK_APPLICATION:
    case SDLK_MENU:
      return "ContextMenu";
    case SDLK_HELP:
      return "Help";
    case SDLK_UNDO:
      return "Undo";
    case SDLK_AGAIN:
      return "Again";
    case SDLK_COPY:
      return "Copy";
    case SDLK_CUT:
      return "Cut";
    case SDLK_PASTE:
      return "Paste";
    case SDLK_FIND:
      return "Find";
    case SDLK_SELECT:
      return "Select";
    case SDLK_CLEAR:
      return "Clear";
    case SDLK_VOLUMEUP:
      return "AudioVolumeUp";
    case SDLK_VOLUMEDOWN:
      return "AudioVolumeDown";
    case SDLK_MUTE:
    case SDLK_AUDIOMUTE:
      return "AudioVolumeMute";
    case SDLK_AUDIONEXT:
      return "MediaTrackNext";
    case SDLK_AUDIOPREV:
      return "MediaTrackPrevious";
    case SDLK_AUDIOSTOP:
      return "MediaStop";
    case SDLK_AUDIOPLAY:
      return "MediaPlayPause";
    case SDLK_AC_BACK:
      return "BrowserBack";
    case SDLK_AC_FORWARD:
      return "BrowserForward";
    case SDLK_AC_REFRESH:
      return "BrowserRefresh";
    case SDLK_AC_HOME:
      return "BrowserHome";
    case SDLK_AC_SEARCH:
      return "BrowserSearch";
    case SDLK_AC_STOP:
      return "BrowserStop";
    case SDLK_AC_BOOKMARKS:
      return "BrowserFavorites";
    case SDLK_MAIL:
      return "LaunchMail";
    case SDLK_BRIGHTNESSUP:
      return "BrightnessUp";
    case SDLK_BRIGHTNESSDOWN:
      return "BrightnessDown";
    case SDLK_EJECT:
      return "Eject";
    case SDLK_SLEEP:
      return "Standby";
    case SDLK_POWER:
      return "Power";
    // None here lets logical_key go on to character_key.
    default:
      return std::nullopt;
  }
}

std::optional<std::string> character_key(SDL_Keycode sym, Uint16 mod) {
  std::uint32_t cp = 0;
  // Keypad keys report codes that are not characters, so each is mapped by hand. KP_1..KP_9 are
  // mapped by offset, e.g. KP_5 gives '1' + 4 = '5'. KP_0 lies outside that run and gets its own
  // branch.
  if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) {
    cp = static_cast<std::uint32_t>('1' + (sym - SDLK_KP_1));
  } else if (sym == SDLK_KP_0) {
    cp = '0';
  } else if (sym == SDLK_KP_PERIOD) {
    cp = '.';
  } else if (sym == SDLK_KP_DIVIDE) {
    cp = '/';
  } else if (sym == SDLK_KP_MULTIPLY) {
    cp = '*';
  } else if (sym == SDLK_KP_MINUS) {
    cp = '-';
  } else if (sym == SDLK_KP_PLUS) {
    cp = '+';
  } else if ((sym & SDLK_SCANCODE_MASK) == 0 && sym >= 0x21 && sym != 0x7F) {
    cp = static_cast<std::uint32_t>(sym);
  } else {
    return std::nullopt;
  }
  // Shift and Caps Lock cancel each other: either one alone upper-cases, and both together do not.
  // Only ASCII a–z change, so 'q' with both held stays 'q'.
  const bool upper = ((mod & KMOD_SHIFT) != 0) != ((mod & KMOD_CAPS) != 0);
  if (upper && cp >= 'a' && cp <= 'z') cp = cp - 'a' + 'A';
  std::string s = utf8(cp);
  // An empty encoding (a surrogate or an out-of-range value) means no character.
  if (s.empty()) return std::nullopt;
  return s;
}

// Treats every code from SDLK_KP_DIVIDE to SDLK_KP_PERIOD as a keypad key, plus the two keypad
// codes that lie outside that run.
bool keypad_key(SDL_Keycode sym) {
  return (sym >= SDLK_KP_DIVIDE && sym <= SDLK_KP_PERIOD) || sym == SDLK_KP_COMMA ||
         sym == SDLK_KP_EQUALS;
}

// Each flag is set when either side of its pair is held, since SDL's KMOD_SHIFT, KMOD_CTRL,
// KMOD_ALT and KMOD_GUI each cover the left and right bits. Lock states are not read.
Modifiers modifiers_of(Uint16 mod) {
  Modifiers m;
  m.shift = (mod & KMOD_SHIFT) != 0;
  m.ctrl = (mod & KMOD_CTRL) != 0;
  m.alt = (mod & KMOD_ALT) != 0;
  m.meta = (mod & KMOD_GUI) != 0;
  return m;
}

LogicalKey logical_key(SDL_Keycode sym, Uint16 mod, const std::optional<std::string>& text) {
  // Named keys come first, so Enter, Tab and Space never become characters. Text only counts once
  // character_key has recognised the key, so a key with no identifiable character never turns into
  // a Character through the layout's text.
  if (auto name = named_key(sym)) return key::Named{*name};
  if (auto ch = character_key(sym, mod)) {
    if (text && !text->empty()) return key::Character{*text};
    return key::Character{*ch};
  }
  // Keys that are neither named nor typed characters.
  return key::Unidentified{};
}

}  // namespace engine_platform::sdl

// SDL key codes to logical keys.

#include <gtest/gtest.h>

#include "engine_platform/sdl_keys.h"

using namespace engine_platform;

namespace {
// Flattens a LogicalKey into one string so each case can state its expectation as text. Named and
// Character print their payload after a tag and Dead prints alone. Anything that is none of the
// three prints as "unidentified".
std::string show(const LogicalKey& k) {
  if (auto* n = std::get_if<key::Named>(&k)) return "named " + n->name;
  if (auto* c = std::get_if<key::Character>(&k)) return "char " + c->text;
  if (std::holds_alternative<key::Dead>(k)) return "dead";
  return "unidentified";
}
}  // namespace

// Each row feeds sdl::logical_key a key code, a modifier mask and the text SDL reported with it,
// if any. Text that is given wins over the code: Shift+1 with "!" gives "!". An unknown code stays
// unidentified even with text. Only letters follow Shift and Caps Lock, and the two cancel, so
// Caps+Shift+a gives "a". Keypad digits and signs ignore Shift.
TEST(SdlKeys, LogicalKeys) {
  // An empty optional stands for a key event that came with no text, as when Control is held.
  const std::optional<std::string> none;
  const struct {
    SDL_Keycode sym;
    // A Uint16 mask, so KMOD_ values combine with | just as SDL reports them in a keysym.
    Uint16 mod;
    std::optional<std::string> text;
    // The exact string show() must produce for this row.
    const char* expected;
  } cases[] = {
      {SDLK_LEFT, KMOD_NONE, none, "named ArrowLeft"},
      {SDLK_PAGEDOWN, KMOD_NONE, none, "named PageDown"},
      {SDLK_SPACE, KMOD_NONE, " ", "named Space"},
      {SDLK_RETURN, KMOD_NONE, none, "named Enter"},
      {SDLK_KP_ENTER, KMOD_NONE, none, "named Enter"},
      {SDLK_F1, KMOD_NONE, none, "named F1"},
      {SDLK_F13, KMOD_NONE, none, "named F13"},
      {SDLK_F24, KMOD_NONE, none, "named F24"},
      {SDLK_VOLUMEUP, KMOD_NONE, none, "named AudioVolumeUp"},
      {SDLK_LGUI, KMOD_NONE, none, "named Meta"},
      // Every modifier and lock key, both sides, and the keys whose W3C name differs from
      // SDL's.
      {SDLK_LSHIFT, KMOD_NONE, none, "named Shift"},
      {SDLK_RSHIFT, KMOD_NONE, none, "named Shift"},
      {SDLK_LCTRL, KMOD_NONE, none, "named Control"},
      {SDLK_RCTRL, KMOD_NONE, none, "named Control"},
      {SDLK_LALT, KMOD_NONE, none, "named Alt"},
      {SDLK_RALT, KMOD_NONE, none, "named Alt"},
      {SDLK_RGUI, KMOD_NONE, none, "named Meta"},
      {SDLK_MODE, KMOD_NONE, none, "named AltGraph"},
      {SDLK_CAPSLOCK, KMOD_NONE, none, "named CapsLock"},
      {SDLK_NUMLOCKCLEAR, KMOD_NONE, none, "named NumLock"},
      {SDLK_SCROLLLOCK, KMOD_NONE, none, "named ScrollLock"},
      {SDLK_INSERT, KMOD_NONE, none, "named Insert"},
      {SDLK_DELETE, KMOD_NONE, none, "named Delete"},
      {SDLK_RETURN2, KMOD_NONE, none, "named Enter"},
      {SDLK_KP_TAB, KMOD_NONE, none, "named Tab"},
      {SDLK_KP_SPACE, KMOD_NONE, none, "named Space"},
      {SDLK_KP_BACKSPACE, KMOD_NONE, none, "named Backspace"},
      {SDLK_F12, KMOD_NONE, none, "named F12"},
      {SDLK_APPLICATION, KMOD_NONE, none, "named ContextMenu"},
      {SDLK_MENU, KMOD_NONE, none, "named ContextMenu"},
      {SDLK_MUTE, KMOD_NONE, none, "named AudioVolumeMute"},
      {SDLK_AUDIOMUTE, KMOD_NONE, none, "named AudioVolumeMute"},
      {SDLK_AUDIOPLAY, KMOD_NONE, none, "named MediaPlayPause"},
      {SDLK_AUDIOPREV, KMOD_NONE, none, "named MediaTrackPrevious"},
      {SDLK_AC_BOOKMARKS, KMOD_NONE, none, "named BrowserFavorites"},
      {SDLK_MAIL, KMOD_NONE, none, "named LaunchMail"},
      {SDLK_SLEEP, KMOD_NONE, none, "named Standby"},
      {SDLK_PRINTSCREEN, KMOD_NONE, none, "named PrintScreen"},
      // The rest of the named keys, each once.
      {SDLK_TAB, KMOD_NONE, none, "named Tab"},
      {SDLK_ESCAPE, KMOD_NONE, none, "named Escape"},
      {SDLK_BACKSPACE, KMOD_NONE, none, "named Backspace"},
      {SDLK_RIGHT, KMOD_NONE, none, "named ArrowRight"},
      {SDLK_UP, KMOD_NONE, none, "named ArrowUp"},
      {SDLK_DOWN, KMOD_NONE, none, "named ArrowDown"},
      {SDLK_HOME, KMOD_NONE, none, "named Home"},
      {SDLK_END, KMOD_NONE, none, "named End"},
      {SDLK_PAGEUP, KMOD_NONE, none, "named PageUp"},
      {SDLK_PAUSE, KMOD_NONE, none, "named Pause"},
      {SDLK_HELP, KMOD_NONE, none, "named Help"},
      {SDLK_UNDO, KMOD_NONE, none, "named Undo"},
      {SDLK_AGAIN, KMOD_NONE, none, "named Again"},
      {SDLK_COPY, KMOD_NONE, none, "named Copy"},
      {SDLK_CUT, KMOD_NONE, none, "named Cut"},
      {SDLK_PASTE, KMOD_NONE, none, "named Paste"},
      {SDLK_FIND, KMOD_NONE, none, "named Find"},
      {SDLK_SELECT, KMOD_NONE, none, "named Select"},
      {SDLK_CLEAR, KMOD_NONE, none, "named Clear"},
      {SDLK_VOLUMEDOWN, KMOD_NONE, none, "named AudioVolumeDown"},
      {SDLK_AUDIONEXT, KMOD_NONE, none, "named MediaTrackNext"},
      {SDLK_AUDIOSTOP, KMOD_NONE, none, "named MediaStop"},
      {SDLK_AC_BACK, KMOD_NONE, none, "named BrowserBack"},
      {SDLK_AC_FORWARD, KMOD_NONE, none, "named BrowserForward"},
      {SDLK_AC_REFRESH, KMOD_NONE, none, "named BrowserRefresh"},
      {SDLK_AC_HOME, KMOD_NONE, none, "named BrowserHome"},
      {SDLK_AC_SEARCH, KMOD_NONE, none, "named BrowserSearch"},
      {SDLK_AC_STOP, KMOD_NONE, none, "named BrowserStop"},
      {SDLK_BRIGHTNESSUP, KMOD_NONE, none, "named BrightnessUp"},
      {SDLK_BRIGHTNESSDOWN, KMOD_NONE, none, "named BrightnessDown"},
      {SDLK_EJECT, KMOD_NONE, none, "named Eject"},
      {SDLK_POWER, KMOD_NONE, none, "named Power"},
      {SDLK_F2, KMOD_NONE, none, "named F2"},
      {SDLK_F11, KMOD_NONE, none, "named F11"},
      {SDLK_F14, KMOD_NONE, none, "named F14"},
      {SDLK_F23, KMOD_NONE, none, "named F23"},
      // The keypad's characters, and its two ends.
      {SDLK_KP_0, KMOD_NONE, none, "char 0"},
      {SDLK_KP_1, KMOD_NONE, none, "char 1"},
      {SDLK_KP_9, KMOD_NONE, none, "char 9"},
      {SDLK_KP_PERIOD, KMOD_NONE, none, "char ."},
      {SDLK_KP_DIVIDE, KMOD_NONE, none, "char /"},
      {SDLK_KP_MULTIPLY, KMOD_NONE, none, "char *"},
      {SDLK_KP_MINUS, KMOD_NONE, none, "char -"},
      {SDLK_KP_PLUS, KMOD_NONE, none, "char +"},
      {SDLK_KP_5, KMOD_LSHIFT, none, "char 5"},
      {SDLK_EXCLAIM, KMOD_NONE, none, "char !"},  // the first printable code
      {SDLK_z, KMOD_RSHIFT, none, "char Z"},
      {SDLK_LEFTBRACKET, KMOD_LSHIFT, none, "char ["},  // only letters change case
      {SDLK_a, KMOD_NONE, "a", "char a"},
      {SDLK_a, KMOD_LSHIFT, "A", "char A"},
      {SDLK_a, KMOD_LCTRL, none, "char a"},  // no text with Control held
      {SDLK_c, KMOD_LCTRL | KMOD_RSHIFT, none, "char C"},
      {SDLK_a, KMOD_CAPS, none, "char A"},
      {SDLK_a, KMOD_CAPS | KMOD_LSHIFT, none, "char a"},
      {SDLK_1, KMOD_LSHIFT, "!", "char !"},  // the layout's text wins
      {SDLK_KP_7, KMOD_NONE, none, "char 7"},
      {0xFC, KMOD_NONE, none, "char ü"},
      {0x20AC, KMOD_NONE, none, "char €"},
      {0x1F600, KMOD_NONE, none, "char 😀"},
      {SDLK_UNKNOWN, KMOD_NONE, none, "unidentified"},
      {SDLK_UNKNOWN, KMOD_NONE, "x", "unidentified"},
      {static_cast<SDL_Keycode>(SDLK_SCANCODE_MASK | 300), KMOD_NONE, none, "unidentified"},
      {0xD800, KMOD_NONE, none, "unidentified"},  // a lone surrogate is no character
  };
  // Codes outside the named set are read as Unicode code points: 0xFC, 0x20AC and 0x1F600 each
  // come back as one character. A lone surrogate such as 0xD800 comes back unidentified, and so
  // does a code carrying SDLK_SCANCODE_MASK with no name.
  for (const auto& c : cases) {
    // The expected string is streamed with a failure so that rows sharing a key code, such as the
    // several SDLK_a rows, can be told apart.
    EXPECT_EQ(show(sdl::logical_key(c.sym, c.mod, c.text)), c.expected) << c.expected;
  }
}

// sdl::modifiers_of folds SDL's left and right modifier bits into four side-less flags.
TEST(SdlKeys, Modifiers) {
  // Right Shift, Left Alt and Right GUI together give shift, alt and meta with ctrl clear, so bits
  // from both sides mix in one call.
  const auto m = sdl::modifiers_of(KMOD_RSHIFT | KMOD_LALT | KMOD_RGUI);
  EXPECT_TRUE(m.shift);
  EXPECT_FALSE(m.ctrl);
  EXPECT_TRUE(m.alt);
  EXPECT_TRUE(m.meta);
  // Num Lock and Caps Lock are lock states, not held modifiers, so every flag stays at its default
  // false.
  EXPECT_EQ(sdl::modifiers_of(KMOD_NUM | KMOD_CAPS), Modifiers{});
  // Each modifier alone, from either side, sets its own flag and no other.
  const struct {
    Uint16 mod;
    // The designated initialisers leave each unnamed flag false, so every row also checks that no
    // other flag is set.
    Modifiers expected;
  } alone[] = {
      {KMOD_LSHIFT, {.shift = true}}, {KMOD_RSHIFT, {.shift = true}}, {KMOD_LCTRL, {.ctrl = true}},
      {KMOD_RCTRL, {.ctrl = true}},   {KMOD_LALT, {.alt = true}},     {KMOD_RALT, {.alt = true}},
      {KMOD_LGUI, {.meta = true}},    {KMOD_RGUI, {.meta = true}},
  };
  // The mask is streamed so a failure shows which bit broke.
  for (const auto& c : alone) EXPECT_EQ(sdl::modifiers_of(c.mod), c.expected) << c.mod;
}

// keypad_key answers whether a code belongs to the numeric keypad. The false rows include a
// keypad-named key (KP_TAB), Num Lock, and main-row twins of keypad keys (5, slash). So the answer
// depends on the code, not on what the key types.
TEST(SdlKeys, KeypadKeys) {
  // The keypad's own keys, from its division sign to its decimal point, and its comma and
  // equals sign; the keys around them are not.
  const struct {
    SDL_Keycode sym;
    bool keypad;
  } cases[] = {
      {SDLK_KP_DIVIDE, true},     {SDLK_KP_ENTER, true},     {SDLK_KP_5, true},
      {SDLK_KP_PERIOD, true},     {SDLK_KP_COMMA, true},     {SDLK_KP_EQUALS, true},
      {SDLK_NUMLOCKCLEAR, false}, {SDLK_APPLICATION, false}, {SDLK_5, false},
      {SDLK_KP_TAB, false},       {SDLK_SLASH, false},
  };
  // Streaming sym prints the numeric code of the failing row.
  for (const auto& c : cases) EXPECT_EQ(sdl::keypad_key(c.sym), c.keypad) << c.sym;
}

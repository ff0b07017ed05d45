// SDL key codes to logical keys.

#include <gtest/gtest.h>

#include "engine_platform/sdl_keys.h"

using namespace engine_platform;

namespace {
std::string show(const LogicalKey& k) {
  if (auto* n = std::get_if<key::Named>(&k)) return "named " + n->name;
  if (auto* c = std::get_if<key::Character>(&k)) return "char " + c->text;
  if (std::holds_alternative<key::Dead>(k)) return "dead";
  return "unidentified";
}
}  // namespace

TEST(SdlKeys, LogicalKeys) {
  const std::optional<std::string> none;
  const struct {
    SDL_Keycode sym;
    Uint16 mod;
    std::optional<std::string> text;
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
  for (const auto& c : cases) {
    EXPECT_EQ(show(sdl::logical_key(c.sym, c.mod, c.text)), c.expected) << c.expected;
  }
}

TEST(SdlKeys, Modifiers) {
  const auto m = sdl::modifiers_of(KMOD_RSHIFT | KMOD_LALT | KMOD_RGUI);
  EXPECT_TRUE(m.shift);
  EXPECT_FALSE(m.ctrl);
  EXPECT_TRUE(m.alt);
  EXPECT_TRUE(m.meta);
  EXPECT_EQ(sdl::modifiers_of(KMOD_NUM | KMOD_CAPS), Modifiers{});
}

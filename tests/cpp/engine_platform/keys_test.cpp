// Key names, navigation keys, clipboard shortcuts and the small platform answers.

#include <gtest/gtest.h>

#include "describe.h"
#include "engine_platform/chrome.h"
#include "engine_platform/os_events.h"

using namespace engine_platform;
namespace in = engine_core::input;

namespace {
// Builds a key event for a named key, leaving the event's second member empty.
KeyEvent named(std::string name) { return KeyEvent{key::Named{std::move(name)}, std::nullopt}; }
// Builds a key event for a key that types the given text.
KeyEvent character(std::string text) {
  return KeyEvent{key::Character{std::move(text)}, std::nullopt};
}
}  // namespace

// Named keys turn from CamelCase into snake_case. Other characters, such as the hyphen, are kept.
// Character keys come back as typed, and dead or unidentified keys have no name.
TEST(KeyName, NamedKeysInSnakeCaseCharactersAsTyped) {
  const struct {
    KeyEvent event;
    std::optional<std::string> name;
  } cases[] = {
      {named("ArrowLeft"), "arrow_left"},
      {named("PageUp"), "page_up"},
      {named("F11"), "f11"},
      {named("Enter"), "enter"},
      {named("AudioVolumeUp"), "audio_volume_up"},
      {named("F1Lock"), "f1_lock"},  // a digit before a capital takes an underscore
      {named("BRIGHT"), "bright"},   // capitals after capitals do not
      {named("Media-Play"), "media-play"},
      {character("A"), "A"},
      {character("é"), "é"},
      {KeyEvent{key::Dead{}, std::nullopt}, std::nullopt},
      {KeyEvent{key::Unidentified{}, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The expected name, or "(none)", labels a failing case.
    EXPECT_EQ(key_name(c.event), c.name) << (c.name ? *c.name : "(none)");
  }
}

// Each key's enum value equals its index in this list, so the list must follow the enum's order.
TEST(KeyName, NavigationKeysAreTheFourteenNamedOnes) {
  const char* nav[] = {"Tab",    "Enter",     "Space",      "Escape",  "Backspace",
                       "Delete", "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown",
                       "Home",   "End",       "PageUp",     "PageDown"};
  for (std::size_t i = 0; i < std::size(nav); ++i) {
    auto k = navigation_key(key::Named{nav[i]});
    ASSERT_TRUE(k) << nav[i];
    EXPECT_EQ(static_cast<std::size_t>(*k), i) << nav[i];
  }
  // Insert is not a navigation key. Names are case-sensitive, so "tab" fails. A tab typed as a
  // character is not a named key, so it fails too.
  EXPECT_FALSE(navigation_key(key::Named{"Insert"}));
  EXPECT_FALSE(navigation_key(key::Named{"tab"}));
  EXPECT_FALSE(navigation_key(key::Character{"\t"}));
}

// With shift, "c" becomes terminal-copy whatever its case. Other letters are lowercased: "Z" gives
// "shortcut z". Digits, non-ASCII letters, two-letter or empty text, named keys and dead keys give
// no shortcut.
TEST(ClipboardShortcut, LettersOnly) {
  const struct {
    KeyEvent event;
    bool shift;
    const char* expected;  // nullptr: no shortcut
  } cases[] = {
      {character("c"), false, "copy"},
      {character("C"), true, "terminal-copy"},
      {character("c"), true, "terminal-copy"},
      {character("X"), true, "cut"},
      {character("v"), false, "paste"},
      {character("a"), false, "shortcut a"},
      {character("Z"), false, "shortcut z"},
      {character("1"), false, nullptr},
      {character("é"), false, nullptr},
      {character("ab"), false, nullptr},
      {character(""), false, nullptr},
      {named("Tab"), false, nullptr},
      {KeyEvent{key::Dead{}, std::nullopt}, false, nullptr},
  };
  for (const auto& c : cases) {
    auto got = translate_clipboard_shortcut(c.event, c.shift);
    if (!c.expected) {
      // gtest evaluates the streamed message only when the check fails, so `*got` is read only
      // when a result came back.
      EXPECT_FALSE(got) << platform_test::describe(*got);
    } else {
      // Stops the case before `*got` is read when no result came back.
      ASSERT_TRUE(got) << c.expected;
      EXPECT_EQ(platform_test::describe(*got), c.expected);
    }
  }
}

// Without a window system to ask, these give fixed neutral answers: 500 ms between clicks, no
// light or dark preference, and no high contrast or reduced motion.
TEST(PlatformAnswers, NeutralWhereTheWindowSystemCannotTell) {
  EXPECT_EQ(double_click_time(), std::chrono::milliseconds(500));
  EXPECT_EQ(pointer_button(MouseButton::Left), in::PointerButton::Primary);
  EXPECT_EQ(pointer_button(MouseButton::Right), in::PointerButton::Secondary);
  EXPECT_EQ(pointer_button(MouseButton::Middle), in::PointerButton::Middle);
  EXPECT_EQ(pointer_button(MouseButton::Back), in::PointerButton::Back);
  EXPECT_EQ(pointer_button(MouseButton::Forward), in::PointerButton::Forward);
  // A button with no matching pointer button gives none.
  EXPECT_FALSE(pointer_button(MouseButton::Other));

  // A null window is accepted and gives a zero inset.
  EXPECT_EQ(titlebar::titlebar_inset(nullptr), std::make_pair(0.0, 0.0));
  EXPECT_EQ(titlebar::title_bar_double_click(), titlebar::DoubleClickAction::Zoom);
  titlebar::set_decorations(nullptr, false);  // no window: nothing happens
  EXPECT_FALSE(appearance::current_dark(nullptr));
  EXPECT_FALSE(appearance::current_high_contrast());
  EXPECT_FALSE(appearance::current_reduced_motion());
}

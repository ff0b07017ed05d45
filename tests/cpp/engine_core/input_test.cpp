/*
 * Checks input events and key names. to_logical divides an event's point and pixel deltas by the
 * scale factor, keeps its other fields and refuses bad scales. key_name and key_from_name map
 * between Key values and snake_case names. Fixed variant indices are also checked.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine_core/input.h"

using namespace engine_core::input;

namespace {

TEST(InputEvent, ToLogicalDividesPositionsAndPixelDeltas) {
  // At scale 2, (100, 50) becomes (50, 25); with the pixel flag false the line deltas 3 and -1
  // stay as they are.
  auto lines = to_logical(Wheel{100, 50, false, 3, -1}, 2.0);
  ASSERT_TRUE(lines.is_ok());
  const auto& wl = std::get<Wheel>(lines.value());
  EXPECT_EQ(wl.x, 50);
  EXPECT_EQ(wl.y, 25);
  EXPECT_EQ(wl.dx, 3);
  EXPECT_EQ(wl.dy, -1);
  // With the flag true the deltas are pixels and halve: 4, -2 become 2, -1.
  const auto px = std::get<Wheel>(to_logical(Wheel{100, 50, true, 4, -2}, 2.0).value());
  EXPECT_EQ(px.dx, 2);
  EXPECT_EQ(px.dy, -1);
  const auto rs = std::get<Resize>(to_logical(Resize{800, 600}, 2.0).value());
  EXPECT_EQ(rs.width, 400);
  EXPECT_EQ(rs.height, 300);
  // At scale 3, x 9 becomes 3; the button carries over.
  const auto pd =
      std::get<PointerDown>(to_logical(PointerDown{PointerButton::Secondary, 9, 3}, 3.0).value());
  EXPECT_EQ(pd.x, 3);
  EXPECT_EQ(pd.button, PointerButton::Secondary);
  EXPECT_EQ(std::get<FileDrop>(to_logical(FileDrop{4, 4, "/a"}, 4.0).value()).path, "/a");
  EXPECT_EQ(std::get<KeyDown>(to_logical(KeyDown{Key::Tab, true}, 2.0).value()).shift, true);
  EXPECT_EQ(std::get<Text>(to_logical(Text{"hi"}, 2.0).value()).text, "hi");
  EXPECT_EQ(std::get<KeyInput>(to_logical(KeyInput{true, false, "a"}, 2.0).value()).key, "a");
  // Pins PointerMove to variant index 7.
  EXPECT_EQ(to_logical(PointerMove{1, 1}, 1.0).value().index(), 7u);
}

TEST(InputEvent, ToLogicalDividesThePointOfEveryPointedEvent) {
  const InputEvent pointed[] = {
      FileHover{12, 6, "/a"},
      FileDrop{12, 6, "/a"},
      Touch{TouchPhase::Moved, 7, 12, 6},
      Pinch{TouchPhase::Moved, 0.5, 12, 6},
      PointerMove{12, 6},
      PointerDown{PointerButton::Primary, 12, 6},
      PointerUp{PointerButton::Primary, 12, 6},
      Wheel{12, 6, false, 1, 1},
  };
  for (const auto& event : pointed) {
    const auto out = to_logical(event, 3.0);
    ASSERT_TRUE(out.is_ok());
    EXPECT_EQ(out.value().index(), event.index());
    std::visit(
        [&](const auto& e) {
          // Only alternatives with an x member are checked; (12, 6) divided by 3 gives (4, 2).
          if constexpr (requires { e.x; }) {
            EXPECT_EQ(e.x, 4) << event.index();
            EXPECT_EQ(e.y, 2) << event.index();
          }
        },
        out.value());
  }
}

TEST(InputEvent, ToLogicalRefusesBadScales) {
  // Zero, negative, NaN and infinite scales are each refused.
  for (double s : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    auto r = to_logical(PointerMove{1, 1}, s);
    EXPECT_FALSE(r.is_ok()) << s;
  }
}

TEST(InputEvent, KeyNames) {
  EXPECT_EQ(key_name(Key::PageDown), "page_down");
  EXPECT_EQ(key_from_name("arrow_left"), Key::ArrowLeft);
  // Names are matched exactly, so CamelCase is not found.
  EXPECT_EQ(key_from_name("ArrowLeft"), std::nullopt);
  // Every key's name reads back as that key, and the names are the documented ones.
  const char* names[] = {"tab",    "enter",      "space",       "escape",   "backspace",
                         "delete", "arrow_left", "arrow_right", "arrow_up", "arrow_down",
                         "home",   "end",        "page_up",     "page_down"};
  // Casting the index to Key ties this list's order to the enum's values, starting at 0.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(key_name(static_cast<Key>(i)), names[i]);
    EXPECT_EQ(key_from_name(names[i]), static_cast<Key>(i));
  }
  // Pins the variant index of PointerLeave at 26 and of the Focus outcome at 5.
  EXPECT_EQ(InputEvent(PointerLeave{}).index(), 26u);
  EXPECT_EQ(DispatchOutcome(outcome::Focus{}).index(), 5u);
}

}  // namespace

// The process's registry of custom cursor images.

#include <gtest/gtest.h>

#include <thread>

#include "engine_platform/cursors.h"

using namespace engine_platform;

namespace {

// Builds w times h RGBA pixels, all set to one byte value. The count is widened to size_t before
// multiplying, so the product is not computed in 32-bit arithmetic.
std::vector<std::uint8_t> image(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 0x80) {
  return std::vector<std::uint8_t>(std::size_t{w} * h * 4, fill);
}

// Turns an accepted image into the text "(ok)" instead of throwing. A wrongly accepted case then
// shows up as a plain string mismatch.
std::string error_of(std::variant<cursors::ImageRef, std::string> r) {
  auto* e = std::get_if<std::string>(&r);
  return e ? *e : "(ok)";
}

// std::get throws if registration was refused, so a failed `make` ends the test loudly. `fill`
// lets two images of the same size and hotspot differ only in their bytes.
cursors::ImageRef make(std::uint32_t w, std::uint32_t h, std::uint32_t hx, std::uint32_t hy,
                       std::uint8_t fill = 0x80) {
  return std::get<cursors::ImageRef>(cursors::register_image(image(w, h, fill), w, h, hx, hy));
}

}  // namespace

// The cases show the order of checks. The size is checked first: 300 x 300 with 5 bytes reports
// the size. The byte length comes next: 1023 bytes with hotspot (99, 99) reports the bytes. The
// hotspot is checked last, and it must be below the width and height, so 16 on a 16-pixel side is
// refused.
TEST(Cursors, RefusesBadImagesWithExactTexts) {
  const struct {
    std::size_t bytes;
    std::uint32_t w, h, hx, hy;
    const char* message;
  } cases[] = {
      {0, 0, 16, 0, 0, "a cursor image must be 1 to 256 pixels on each side, got 0 x 16"},
      {257 * 16 * 4, 257, 16, 0, 0,
       "a cursor image must be 1 to 256 pixels on each side, got 257 x 16"},
      {16, 16, 0, 0, 0, "a cursor image must be 1 to 256 pixels on each side, got 16 x 0"},
      // too large and the wrong length: the size is reported
      {5, 300, 300, 0, 0, "a cursor image must be 1 to 256 pixels on each side, got 300 x 300"},
      {1023, 16, 16, 0, 0, "a 16 x 16 cursor image needs 1024 bytes of RGBA, got 1023"},
      {1024, 16, 16, 16, 0, "the hotspot (16, 0) is outside the 16 x 16 image"},
      {1024, 16, 16, 0, 16, "the hotspot (0, 16) is outside the 16 x 16 image"},
      {1023, 16, 16, 99, 99, "a 16 x 16 cursor image needs 1024 bytes of RGBA, got 1023"},
  };
  // Every byte is 1. Only the length, the sizes and the hotspot vary between cases.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(cursors::register_image(std::vector<std::uint8_t>(c.bytes, 1), c.w, c.h,
                                               c.hx, c.hy)),
              c.message);
  }
}

// The registry belongs to the whole process, so counts are measured against the value before this
// test.
TEST(Cursors, EqualImagesShareOneEntryWhichGoesWithTheLastReference) {
  const std::size_t before = cursors::registered_count();
  auto a = make(32, 32, 4, 4);
  EXPECT_EQ(make(32, 32, 4, 4), a);  // same bytes, size and hotspot: the same entry
  auto b = make(32, 32, 5, 4);
  // Differs from `a` only in its pixel bytes (1 instead of 0x80), so it gets an entry of its own.
  auto c = make(32, 32, 4, 4, 1);
  EXPECT_NE(b->id, a->id);
  EXPECT_NE(c->id, b->id);
  EXPECT_EQ(cursors::info(b->id), (cursors::Info{32, 32, 5, 4}));
  EXPECT_FALSE(cursors::is_ready(a->id));  // not made before a loop runs
  EXPECT_EQ(cursors::get(a->id), nullptr);
  // Three entries: `a` and its equal share one, and `b` and `c` have one each.
  EXPECT_EQ(cursors::registered_count(), before + 3);

  // The id is copied out first because `b` no longer points at anything after the reset.
  const std::uint64_t gone = b->id;
  // `b` held the only reference to its entry, so dropping it removes the entry. Its info then
  // reads empty and the count falls by one.
  b.reset();
  EXPECT_FALSE(cursors::info(gone));
  EXPECT_EQ(cursors::registered_count(), before + 2);
  // Registered again, the image gets a new id: ids are never reused.
  auto again = make(32, 32, 5, 4);
  EXPECT_GT(again->id, c->id);
}

// The thread captures by reference and is joined before any check, so its writes are complete when
// they are read.
TEST(Cursors, IdsAreUniqueAcrossThreads) {
  auto here = make(2, 2, 0, 0, 7);
  cursors::ImageRef there, same;
  std::thread([&] {
    there = make(2, 2, 1, 1, 7);
    same = make(2, 2, 0, 0, 7);
  }).join();
  EXPECT_NE(there->id, here->id);
  // Registering equal bytes on another thread finds the same entry.
  EXPECT_EQ(same, here);  // one registry for the process
  EXPECT_EQ(cursors::info(there->id), (cursors::Info{2, 2, 1, 1}));
}

// Every index below kCursorIconCount is cast to the enum, so the icons must be numbered from 0
// with no gaps.
TEST(Cursors, IconNamesRoundTrip) {
  for (std::size_t i = 0; i < kCursorIconCount; ++i) {
    const auto icon = static_cast<CursorIcon>(i);
    EXPECT_EQ(cursor_icon_from_name(cursor_icon_name(icon)), icon);
  }
  // Each icon by the name a node's `cursor` property gives it.
  using C = CursorIcon;
  const std::pair<CursorIcon, std::string_view> names[] = {
      {C::Default, "default"},
      {C::Pointer, "pointer"},
      {C::Text, "text"},
      {C::Grab, "grab"},
      {C::Grabbing, "grabbing"},
      {C::Move, "move"},
      {C::NotAllowed, "not_allowed"},
      {C::Wait, "wait"},
      {C::Progress, "progress"},
      {C::Crosshair, "crosshair"},
      {C::Help, "help"},
      {C::ColResize, "col_resize"},
      {C::RowResize, "row_resize"},
      {C::EwResize, "ew_resize"},
      {C::NsResize, "ns_resize"},
      {C::NeswResize, "nesw_resize"},
      {C::NwseResize, "nwse_resize"},
      {C::Copy, "copy"},
      {C::Cell, "cell"},
      {C::ContextMenu, "context_menu"},
      {C::ZoomIn, "zoom_in"},
      {C::ZoomOut, "zoom_out"},
      {C::AllScroll, "all_scroll"},
  };
  // The table must have one row per icon, so a new icon fails here until its name is added.
  ASSERT_EQ(std::size(names), kCursorIconCount);
  for (const auto& [icon, name] : names) {
    EXPECT_EQ(cursor_icon_name(icon), name);
    EXPECT_EQ(cursor_icon_from_name(name), icon) << name;
  }
  // Only the underscore spellings are accepted; the hyphenated form gives no icon.
  EXPECT_FALSE(cursor_icon_from_name("custom"));
  EXPECT_FALSE(cursor_icon_from_name("not-allowed"));
}

// The per-thread registry of custom cursor images.

#include <gtest/gtest.h>

#include <thread>

#include "engine_platform/cursors.h"

using namespace engine_platform;

namespace {

std::vector<std::uint8_t> image(std::uint32_t w, std::uint32_t h, std::uint8_t fill = 0x80) {
    return std::vector<std::uint8_t>(std::size_t{w} * h * 4, fill);
}

std::string error_of(std::variant<std::uint64_t, std::string> r) {
    auto* e = std::get_if<std::string>(&r);
    return e ? *e : "(ok)";
}

// Runs `f` on a fresh thread, which has a fresh registry.
template <class F>
void on_new_thread(F f) {
    std::thread t(f);
    t.join();
}

}  // namespace

TEST(Cursors, RefusesBadImagesWithExactTexts) {
    const struct {
        std::size_t bytes;
        std::uint32_t w, h, hx, hy;
        const char* message;
    } cases[] = {
        {0, 0, 16, 0, 0, "a cursor image must be 1 to 256 pixels on each side, got 0 x 16"},
        {257 * 16 * 4, 257, 16, 0, 0, "a cursor image must be 1 to 256 pixels on each side, got 257 x 16"},
        {16, 16, 0, 0, 0, "a cursor image must be 1 to 256 pixels on each side, got 16 x 0"},
        // too large and the wrong length: the size is reported
        {5, 300, 300, 0, 0, "a cursor image must be 1 to 256 pixels on each side, got 300 x 300"},
        {1023, 16, 16, 0, 0, "a 16 x 16 cursor image needs 1024 bytes of RGBA, got 1023"},
        {1024, 16, 16, 16, 0, "the hotspot (16, 0) is outside the 16 x 16 image"},
        {1024, 16, 16, 0, 16, "the hotspot (0, 16) is outside the 16 x 16 image"},
        {1023, 16, 16, 99, 99, "a 16 x 16 cursor image needs 1024 bytes of RGBA, got 1023"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(cursors::register_image(std::vector<std::uint8_t>(c.bytes, 1), c.w, c.h,
                                                   c.hx, c.hy)),
                  c.message);
    }
}

TEST(Cursors, SameImageSameIdPerThread) {
    on_new_thread([] {
        auto a = cursors::register_image(image(32, 32), 32, 32, 4, 4);
        ASSERT_EQ(std::get<std::uint64_t>(a), 1u);  // first id on a thread
        EXPECT_EQ(std::get<std::uint64_t>(cursors::register_image(image(32, 32), 32, 32, 4, 4)), 1u);
        EXPECT_EQ(std::get<std::uint64_t>(cursors::register_image(image(32, 32), 32, 32, 5, 4)), 2u);
        EXPECT_EQ(std::get<std::uint64_t>(cursors::register_image(image(32, 32, 1), 32, 32, 4, 4)), 3u);
        EXPECT_EQ(std::get<std::uint64_t>(cursors::register_image(image(1, 1), 1, 1, 0, 0)), 4u);
        EXPECT_EQ(std::get<std::uint64_t>(cursors::register_image(image(256, 256), 256, 256, 255, 255)), 5u);

        EXPECT_EQ(cursors::info(2), (cursors::Info{32, 32, 5, 4}));
        EXPECT_FALSE(cursors::info(99));
        EXPECT_FALSE(cursors::is_ready(1));  // not made before a loop runs
        EXPECT_EQ(cursors::get(1), nullptr);

        // Another thread has its own registry: the same image is its id 1 there, and this
        // thread's ids mean nothing to it.
        on_new_thread([] {
            EXPECT_FALSE(cursors::info(5));
            EXPECT_EQ(std::get<std::uint64_t>(cursors::register_image(image(1, 1), 1, 1, 0, 0)), 1u);
        });
    });
}

TEST(Cursors, IconNamesRoundTrip) {
    for (std::size_t i = 0; i < kCursorIconCount; ++i) {
        const auto icon = static_cast<CursorIcon>(i);
        EXPECT_EQ(cursor_icon_from_name(cursor_icon_name(icon)), icon);
    }
    EXPECT_EQ(cursor_icon_name(CursorIcon::NotAllowed), "not_allowed");
    EXPECT_EQ(cursor_icon_name(CursorIcon::AllScroll), "all_scroll");
    EXPECT_FALSE(cursor_icon_from_name("custom"));
    EXPECT_FALSE(cursor_icon_from_name("not-allowed"));
}

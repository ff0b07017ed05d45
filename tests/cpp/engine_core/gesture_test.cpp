#include <gtest/gtest.h>

#include <cmath>

#include "engine_core/gesture.h"

using namespace engine_core::gesture;
using engine_core::input::TouchPhase;
using std::chrono::milliseconds;

namespace {

struct Clock {
  Instant t0 = Instant{} + std::chrono::hours(1);
  Instant at(int ms) const { return t0 + milliseconds(ms); }
};

}  // namespace

TEST(Gesture, TapsAndDoubleTaps) {
  Clock c;
  GestureRecognizer g;
  struct Step {
    int down_ms, up_ms;
    double x;
    int count;  // 0: no tap
  };
  const Step steps[] = {
      {0, 50, 100, 1},      {200, 250, 110, 2},
      {300, 350, 110, 1},   {1000, 1400, 110, 0},  // held too long
      {2000, 2050, 100, 1}, {2100, 2150, 200, 1},  // too far apart for a double tap
  };
  for (const auto& s : steps) {
    EXPECT_TRUE(g.touch(1, TouchPhase::Started, c.at(s.down_ms), s.x, 0).empty());
    const auto r = g.touch(1, TouchPhase::Ended, c.at(s.up_ms), s.x, 0);
    if (s.count == 0) {
      EXPECT_TRUE(r.empty()) << s.down_ms;
      continue;
    }
    ASSERT_EQ(r.size(), 1u) << s.down_ms;
    EXPECT_EQ(r[0].kind, GestureKind::Tap);
    EXPECT_EQ(r[0].phase, GesturePhase::Ended);
    EXPECT_EQ(r[0].tap_count, s.count) << s.down_ms;
  }
}

TEST(Gesture, LongPress) {
  Clock c;
  GestureRecognizer g;
  g.touch(1, TouchPhase::Started, c.at(0), 5, 5);
  EXPECT_EQ(g.deadline(), c.at(500));
  EXPECT_TRUE(g.poll(c.at(400)).empty());
  const auto r = g.poll(c.at(500));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, GestureKind::LongPress);
  EXPECT_EQ(r[0].position, (Vec2{5, 5}));
  EXPECT_FALSE(g.deadline());
  EXPECT_TRUE(g.touch(1, TouchPhase::Ended, c.at(600), 5, 5).empty());
  // Held 400 ms and released: nothing.
  g.touch(1, TouchPhase::Started, c.at(1000), 5, 5);
  EXPECT_TRUE(g.poll(c.at(1400)).empty());
  EXPECT_TRUE(g.touch(1, TouchPhase::Ended, c.at(1400), 5, 5).empty());
}

TEST(Gesture, PanVelocityAndSlop) {
  Clock c;
  GestureRecognizer g;
  g.touch(1, TouchPhase::Started, c.at(0), 0, 0);
  EXPECT_TRUE(g.touch(1, TouchPhase::Moved, c.at(10), 6, 8).empty());  // exactly 10: within slop
  auto r = g.touch(1, TouchPhase::Moved, c.at(20), 20, 0);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].phase, GesturePhase::Began);
  EXPECT_EQ(r[0].delta, (Vec2{20, 0}));
  // Moves and lifts of a finger that never started in this gesture change nothing.
  EXPECT_TRUE(g.touch(9, TouchPhase::Moved, c.at(30), 400, 400).empty());
  EXPECT_TRUE(g.touch(9, TouchPhase::Ended, c.at(40), 400, 400).empty());
  r = g.touch(1, TouchPhase::Moved, c.at(70), 70, 0);
  EXPECT_EQ(r[0].phase, GesturePhase::Changed);
  EXPECT_EQ(r[0].delta, (Vec2{50, 0}));
  EXPECT_EQ(r[0].translation, (Vec2{70, 0}));
  r = g.touch(1, TouchPhase::Ended, c.at(120), 120, 0);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].phase, GesturePhase::Ended);
  // Samples within 100 ms of the end: (20, 20), (70, 70), (120, 120).
  EXPECT_NEAR(r[0].velocity.x, 1000, 1e-9);
  // A finger resting more than 100 ms before lifting ends with no velocity.
  g.touch(2, TouchPhase::Started, c.at(1000), 0, 0);
  g.touch(2, TouchPhase::Moved, c.at(1010), 50, 0);
  r = g.touch(2, TouchPhase::Ended, c.at(1300), 50, 0);
  EXPECT_EQ(r[0].velocity, (Vec2{0, 0}));
}

TEST(Gesture, PinchFromPanAndSettling) {
  Clock c;
  GestureRecognizer g;
  g.touch(1, TouchPhase::Started, c.at(0), 0, 0);
  g.touch(1, TouchPhase::Moved, c.at(10), 0, 20);
  auto r = g.touch(2, TouchPhase::Started, c.at(20), 100, 20);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, GestureKind::Pan);
  EXPECT_EQ(r[0].phase, GesturePhase::Ended);
  EXPECT_EQ(r[0].delta, (Vec2{0, 0}));
  EXPECT_EQ(r[0].translation, (Vec2{0, 20}));
  // Nothing until a finger moves.
  EXPECT_TRUE(g.touch(3, TouchPhase::Started, c.at(25), 500, 500).empty());
  r = g.touch(2, TouchPhase::Moved, c.at(30), 200, 20);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, GestureKind::Pinch);
  EXPECT_EQ(r[0].phase, GesturePhase::Began);
  EXPECT_DOUBLE_EQ(r[0].scale, 2);
  EXPECT_EQ(r[0].delta, (Vec2{50, 0}));
  r = g.touch(2, TouchPhase::Moved, c.at(40), 400, 20);
  EXPECT_EQ(r[0].phase, GesturePhase::Changed);
  EXPECT_DOUBLE_EQ(r[0].scale_delta, 2);
  r = g.touch(1, TouchPhase::Ended, c.at(50), 0, 20);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].phase, GesturePhase::Ended);
  EXPECT_DOUBLE_EQ(r[0].scale, 4);
  // Settling: no gesture until every finger is up.
  EXPECT_TRUE(g.touch(2, TouchPhase::Moved, c.at(60), 300, 20).empty());
  EXPECT_TRUE(g.touch(2, TouchPhase::Ended, c.at(70), 300, 20).empty());
  g.touch(4, TouchPhase::Started, c.at(80), 0, 0);
  EXPECT_TRUE(g.deadline());  // idle again: a new press starts
}

// A tap reports where it ended and started; its limits are inclusive: held exactly the
// longest tap, and a second tap exactly the interval later and the distance away.
TEST(Gesture, TapFieldsAndLimits) {
  Clock c;
  GestureRecognizer g;
  g.touch(1, TouchPhase::Started, c.at(0), 10, 20);
  auto r = g.touch(1, TouchPhase::Ended, c.at(300), 13, 24);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].position, (Vec2{13, 24}));
  EXPECT_EQ(r[0].start, (Vec2{10, 20}));
  EXPECT_EQ(r[0].translation, (Vec2{3, 4}));
  EXPECT_EQ(r[0].tap_count, 1);
  g.touch(1, TouchPhase::Started, c.at(500), 31, 24);
  r = g.touch(1, TouchPhase::Ended, c.at(600), 43, 24);  // 300 ms and 30 px after the first
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].tap_count, 2);
  // One more millisecond, or pixel, and it is a first tap again.
  g.touch(1, TouchPhase::Started, c.at(1000), 0, 0);
  EXPECT_EQ(g.touch(1, TouchPhase::Ended, c.at(1000), 0, 0)[0].tap_count, 1);
  g.touch(1, TouchPhase::Started, c.at(1200), 0, 0);
  EXPECT_EQ(g.touch(1, TouchPhase::Ended, c.at(1301), 0, 0)[0].tap_count, 1);
  g.touch(1, TouchPhase::Started, c.at(1400), 30.5, 0);
  EXPECT_EQ(g.touch(1, TouchPhase::Ended, c.at(1400), 30.5, 0)[0].tap_count, 1);
  // Held a millisecond past the longest tap: no tap, and the next one is a first one.
  g.touch(1, TouchPhase::Started, c.at(2000), 0, 0);
  EXPECT_TRUE(g.touch(1, TouchPhase::Ended, c.at(2301), 0, 0).empty());
  g.touch(1, TouchPhase::Started, c.at(2350), 0, 0);
  EXPECT_EQ(g.touch(1, TouchPhase::Ended, c.at(2400), 0, 0)[0].tap_count, 1);
}

// A cancelled touch ends what it began without a tap; a point that is not finite cannot
// begin or move a gesture and ends one as a cancel.
TEST(Gesture, CancelsAndPointsThatAreNotFinite) {
  Clock c;
  GestureRecognizer g;
  const double nan = std::nan("");
  EXPECT_TRUE(g.touch(1, TouchPhase::Started, c.at(0), nan, 0).empty());
  EXPECT_FALSE(g.deadline());  // still idle
  g.touch(1, TouchPhase::Started, c.at(0), 0, 0);
  EXPECT_TRUE(g.touch(1, TouchPhase::Moved, c.at(10), 0, INFINITY).empty());
  EXPECT_TRUE(g.touch(1, TouchPhase::Cancelled, c.at(20), 0, 0).empty());
  EXPECT_FALSE(g.deadline());
  // A release after the cancel is no tap.
  EXPECT_TRUE(g.touch(1, TouchPhase::Ended, c.at(30), 0, 0).empty());
  // A pan ended by a point that is not finite is cancelled where it last was.
  g.touch(2, TouchPhase::Started, c.at(100), 0, 0);
  g.touch(2, TouchPhase::Moved, c.at(110), 30, 0);
  auto r = g.touch(2, TouchPhase::Ended, c.at(120), nan, nan);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].kind, GestureKind::Pan);
  EXPECT_EQ(r[0].phase, GesturePhase::Cancelled);
  EXPECT_EQ(r[0].position, (Vec2{30, 0}));
  EXPECT_EQ(r[0].translation, (Vec2{30, 0}));
  // A long press ends with its finger's lift or cancel only.
  g.touch(3, TouchPhase::Started, c.at(1000), 5, 5);
  ASSERT_EQ(g.poll(c.at(1500)).size(), 1u);
  EXPECT_TRUE(g.touch(4, TouchPhase::Ended, c.at(1510), 5, 5).empty());
  g.touch(4, TouchPhase::Started, c.at(1520), 5, 5);
  EXPECT_FALSE(g.deadline());  // still held: a new finger starts nothing
  g.touch(3, TouchPhase::Cancelled, c.at(1530), 5, 5);
  g.touch(4, TouchPhase::Started, c.at(1540), 5, 5);
  EXPECT_EQ(g.deadline(), c.at(2040));
}

// A second finger during a press starts a pinch; a pinch that never moved ends silently, and
// one cancelled after it began reports the cancel with its last scale.
TEST(Gesture, PinchFromAPressAndItsCancel) {
  Clock c;
  GestureRecognizer g;
  g.touch(1, TouchPhase::Started, c.at(0), 0, 0);
  EXPECT_TRUE(g.touch(2, TouchPhase::Started, c.at(10), 100, 0).empty());
  EXPECT_FALSE(g.deadline());  // no long press once pinching
  EXPECT_TRUE(g.touch(1, TouchPhase::Ended, c.at(20), 0, 0).empty());
  EXPECT_TRUE(g.touch(2, TouchPhase::Ended, c.at(30), 100, 0).empty());
  g.touch(1, TouchPhase::Started, c.at(100), 0, 0);
  g.touch(2, TouchPhase::Started, c.at(110), 100, 0);
  auto r = g.touch(1, TouchPhase::Moved, c.at(120), 50, 0);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(r[0].scale, 0.5);
  EXPECT_EQ(r[0].position, (Vec2{75, 0}));
  EXPECT_EQ(r[0].start, (Vec2{50, 0}));
  EXPECT_EQ(r[0].translation, (Vec2{25, 0}));
  r = g.touch(2, TouchPhase::Cancelled, c.at(130), 100, 0);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].phase, GesturePhase::Cancelled);
  EXPECT_DOUBLE_EQ(r[0].scale, 0.5);
  EXPECT_DOUBLE_EQ(r[0].scale_delta, 1);
  // Settling until the other finger lifts; a finger put down meanwhile must lift too.
  g.touch(5, TouchPhase::Started, c.at(140), 0, 0);
  g.touch(1, TouchPhase::Ended, c.at(150), 0, 0);
  EXPECT_FALSE(g.deadline());
  g.touch(5, TouchPhase::Ended, c.at(160), 0, 0);
  g.touch(6, TouchPhase::Started, c.at(170), 0, 0);
  EXPECT_EQ(g.deadline(), c.at(670));
}

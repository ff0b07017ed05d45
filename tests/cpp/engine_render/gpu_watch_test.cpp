// The frame timer's sampling and read-back, and the GPU watch's reports.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "engine_render/gpu_timer.h"
#include "engine_render/gpu_watch.h"

namespace engine_render {
namespace {

namespace gpu = zav::gpu;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Builds a device that requires the given features, by default every feature; the adapter and the
// requested device are dereferenced without a check, so a platform that cannot supply them fails
// here rather than inside a test.
gpu::Device make_device(gpu::Features features = gpu::Feature::All) {
  gpu::Instance instance({features, false});
  auto adapter = instance.request_adapter();
  gpu::DeviceDescriptor d;
  d.required_features = features;
  return *adapter->request_device(d);
}

// Neither no features nor TimestampQuery alone is enough: create returns an empty result instead
// of a timer.
TEST(GpuTimerTest, NeedsBothTimestampFeatures) {
  for (gpu::Features f : {gpu::Features(0), gpu::Feature::TimestampQuery}) {
    const gpu::Device d = make_device(f);
    EXPECT_FALSE(GpuTimer::create(d, d.queue())) << f;
  }
}

// Each frame runs begin, end, submit and submitted in that order; active() holds a value only
// while the frame numbered n is being timed, so the lambda reports whether n was sampled.
TEST(GpuTimerTest, EverySixteenthFrameAtMostFourInFlight) {
  const gpu::Device device = make_device();
  const gpu::Queue queue = device.queue();
  auto timer = GpuTimer::create(device, queue);
  ASSERT_TRUE(timer);
  auto frame = [&](std::uint64_t n) {
    gpu::CommandEncoder enc = device.create_command_encoder();
    timer->begin(enc, n);
    const bool timed = timer->active().has_value();
    timer->end(enc);
    queue.submit({enc.finish()});
    timer->submitted();
    return timed;
  };
  // 17 is not a multiple of 16, so the frame goes untimed and takes no slot.
  EXPECT_FALSE(frame(17));
  EXPECT_TRUE(frame(16));
  EXPECT_TRUE(frame(32));
  EXPECT_TRUE(frame(48));
  EXPECT_TRUE(frame(64));
  // Frames 16, 32, 48 and 64 hold all four slots until collect reads them back, so 80 is skipped
  // even though it is a multiple of 16.
  EXPECT_FALSE(frame(80)) << "all four slots await read-back";
  // collect returns (frame number, duration) pairs in submission order and frees the slots it
  // read.
  const auto got = timer->collect(device);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].first, 16u);
  EXPECT_EQ(got[3].first, 64u);
  for (const auto& [n, d] : got) EXPECT_GE(d.count(), 0);
  EXPECT_TRUE(frame(96)) << "slots are free again";
  EXPECT_TRUE(timer->collect(device).size() == 1);
  EXPECT_TRUE(timer->collect(device).empty());
}

// Time passed to add() joins the frame being timed: frame 15 is untimed, so its two 250 ms are
// dropped, while frame 16 reports its own GPU time plus 500 ms, which stays under 750 ms.
TEST(GpuTimerTest, TimeSpentOnAnotherDeviceJoinsATimedFrameOnly) {
  const gpu::Device device = make_device();
  const gpu::Queue queue = device.queue();
  auto timer = GpuTimer::create(device, queue);
  ASSERT_TRUE(timer);
  const Duration elsewhere = std::chrono::milliseconds(250);
  for (std::uint64_t n : {15, 16}) {
    gpu::CommandEncoder enc = device.create_command_encoder();
    timer->begin(enc, n);
    timer->add(elsewhere);
    timer->add(elsewhere);
    timer->end(enc);
    queue.submit({enc.finish()});
    timer->submitted();
  }
  const auto got = timer->collect(device);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 16u);
  EXPECT_GE(got[0].second, 2 * elsewhere);
  EXPECT_LT(got[0].second, 3 * elsewhere) << "the untimed frame's time stays out";
}

// A slot whose mapping fails gives no result but must still return to Free; otherwise the timer
// would lose a slot for good and a fifth timed frame would be skipped.
TEST(GpuTimerTest, AFailedReadBackFreesItsSlot) {
  const gpu::Device device = make_device();
  const gpu::Queue queue = device.queue();
  auto timer = GpuTimer::create(device, queue);
  ASSERT_TRUE(timer);
  auto frame = [&](std::uint64_t n) {
    gpu::CommandEncoder enc = device.create_command_encoder();
    timer->begin(enc, n);
    const bool timed = timer->active().has_value();
    timer->end(enc);
    queue.submit({enc.finish()});
    timer->submitted();
    return timed;
  };
  // Slot 0's read-back buffer is gone, so its mapping fails.
  timer->slots()[0].read_back.destroy();
  EXPECT_TRUE(frame(16));
  EXPECT_TRUE(timer->collect(device).empty());
  EXPECT_EQ(timer->slots()[0].state, gpu_timer::Slot::State::Free);
  // After the failed read-back, 32, 48 and 64 take three slots and 80 can only be timed if slot 0
  // is usable again.
  for (std::uint64_t n : {32, 48, 64}) EXPECT_TRUE(frame(n)) << n;
  EXPECT_TRUE(frame(80)) << "the failed slot serves again";
}

// push writes to the shared report list under its mutex, the way the device's error callback does;
// three copies of "same" give one report, then 63 new messages bring the distinct count to 64 and
// the 65th is dropped.
TEST(GpuWatchTest, ErrorsAreReportedOncePerMessageUpTo64) {
  const gpu::Device device = make_device();
  GpuWatch watch = GpuWatch::install(device);
  auto push = [&](const std::string& m) {
    std::lock_guard lock(watch.shared()->mutex);
    watch.shared()->reports.push_back(gpu_watch::Error{m});
  };
  for (int i = 0; i < 3; ++i) push("same");
  EXPECT_EQ(watch.poll(device).size(), 1u);
  for (int i = 0; i < 63; ++i) push("m" + std::to_string(i));
  EXPECT_EQ(watch.poll(device).size(), 63u);
  push("the 65th");
  EXPECT_TRUE(watch.poll(device).empty());
  // A real uncaptured error from the device arrives through its callback.
  GpuWatch fresh = GpuWatch::install(device);
  device.create_buffer({"bad", 16, gpu::BufferUsage::MapRead | gpu::BufferUsage::MapWrite, false});
  const auto reports = fresh.poll(device);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<gpu_watch::Error>(reports[0]));
}

// poll uses the current clock, while poll_at takes the time as an argument so the stall threshold
// can be tested exactly.
TEST(GpuWatchTest, WatchdogStallsOnceAndNeverAfterLoss) {
  const gpu::Device device = make_device();
  {
    // poll reads the clock itself: a frame submitted three seconds ago has stalled by now.
    GpuWatch live = GpuWatch::install(device);
    live.set_watchdog(2.0);
    live.pending_frames().emplace_back(1, GpuWatch::Clock::now() - seconds(3));
    const auto late = live.poll(device);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_GE(std::get<gpu_watch::Stalled>(late[0]).seconds, 3.0);
  }
  GpuWatch watch = GpuWatch::install(device);
  watch.set_watchdog(2.0);
  // A frame the GPU has not finished: pending, with no work-done callback.
  const auto t0 = GpuWatch::Clock::now();
  watch.pending_frames().emplace_back(1, t0);
  EXPECT_TRUE(watch.poll_at(device, t0 + std::chrono::milliseconds(1900)).empty());
  // At exactly the watchdog, 2 s after t0, the frame counts as stalled, so the comparison is
  // inclusive.
  auto r = watch.poll_at(device, t0 + seconds(2));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_DOUBLE_EQ(std::get<gpu_watch::Stalled>(r[0]).seconds, 2.0);
  EXPECT_TRUE(watch.poll_at(device, t0 + seconds(5)).empty()) << "one report per frame";
  // The next frame can stall once it is the oldest.
  watch.pending_frames().pop_front();
  watch.pending_frames().emplace_back(2, t0);
  EXPECT_EQ(watch.poll_at(device, t0 + seconds(6)).size(), 1u);
  // Renumbering the front frame makes it one that has not been reported, so a stall would be due
  // at 9 s; the only report is the loss, which shows that a lost device suppresses stalls.
  watch.pending_frames().front().first = 3;
  device.destroy();
  r = watch.poll_at(device, t0 + seconds(9));
  ASSERT_EQ(r.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<gpu_watch::Lost>(r[0]));
  EXPECT_TRUE(std::get<gpu_watch::Lost>(r[0]).destroyed);
  EXPECT_TRUE(watch.lost());
  EXPECT_TRUE(watch.poll_at(device, t0 + seconds(20)).empty()) << "no stalls after a loss";
}

// waited records how long a wait outside the watch took; the next poll reports one stall when a
// recorded wait reached the watchdog, and clears the recorded waits.
TEST(GpuWatchTest, WorkWaitedForElsewhereStallsWhenItReachedTheWatchdog) {
  const gpu::Device device = make_device();
  GpuWatch watch = GpuWatch::install(device);
  struct Case {
    std::optional<double> watchdog;
    std::vector<double> waits;  // since the last poll
    std::optional<double> stalled;
  };
  const Case cases[] = {
      {2.0, {1.9}, std::nullopt},           {2.0, {0.5, 2.0, 1.0}, 2.0}, {2.0, {}, std::nullopt},
      {std::nullopt, {30.0}, std::nullopt}, {1e-12, {0.0}, 0.0},         {1e-12, {0.001}, 0.001},
  };
  for (const Case& c : cases) {
    watch.set_watchdog(c.watchdog);
    for (double w : c.waits) watch.waited(w);
    const auto r = watch.poll(device);
    if (!c.stalled) {
      EXPECT_TRUE(r.empty()) << c.waits.size();
      continue;
    }
    ASSERT_EQ(r.size(), 1u);
    EXPECT_DOUBLE_EQ(std::get<gpu_watch::Stalled>(r[0]).seconds, *c.stalled);
    EXPECT_TRUE(watch.poll(device).empty()) << "reported once";
  }
  // Reports from another device are handled as the callbacks' are; no stalls after a loss.
  watch.report(gpu_watch::Error{"refused"});
  watch.report(gpu_watch::Error{"refused"});
  watch.report(gpu_watch::Lost{true, "gone"});
  watch.waited(5.0);
  const auto r = watch.poll(device);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(std::get<gpu_watch::Error>(r[0]).message, "refused");
  EXPECT_TRUE(std::holds_alternative<gpu_watch::Lost>(r[1]));
}

// Zero, negative, infinite and NaN values turn the watchdog off like nullopt; 1.5 s becomes
// 1500000000 ns, 1e-12 s truncates to 0 ns but stays on, and 1e30 s clamps to nanoseconds::max().
TEST(GpuWatchTest, WatchdogValues) {
  const gpu::Device device = make_device();
  GpuWatch w = GpuWatch::install(device);
  struct Case {
    std::optional<double> s;
    std::optional<nanoseconds> want;
  };
  for (const Case& c :
       {Case{std::nullopt, std::nullopt}, Case{0.0, std::nullopt}, Case{-1.0, std::nullopt},
        Case{INFINITY, std::nullopt}, Case{NAN, std::nullopt}, Case{1.5, nanoseconds(1500000000)},
        Case{1e-12, nanoseconds(0)}, Case{1e30, nanoseconds::max()}}) {
    w.set_watchdog(c.s);
    EXPECT_EQ(w.watchdog(), c.want);
  }
}

// IN_FLIGHT is process-wide, so the test compares against the count read at the start; poll takes
// in the queue's completions for both submissions and lowers the count again.
TEST(GpuWatchTest, InFlightCountsFollowSubmissions) {
  const gpu::Device device = make_device();
  GpuWatch w = GpuWatch::install(device);
  const auto before = gpu_watch::IN_FLIGHT.load();
  w.submitted(device.queue());
  w.submitted(device.queue());
  EXPECT_EQ(gpu_watch::IN_FLIGHT.load(), before + 2);
  EXPECT_TRUE(gpu_watch::any_in_flight());
  w.poll(device);
  EXPECT_EQ(gpu_watch::IN_FLIGHT.load(), before);
  EXPECT_EQ(w.pending(), 0u);
  EXPECT_EQ(w.shared()->completed.load(), 2u);
}

TEST(GpuWatchTest, DebugText) {
  EXPECT_EQ(debug_text(gpu_watch::Lost{true, "gone \"now\""}),
            "Lost { destroyed: true, message: \"gone \\\"now\\\"\" }");
  EXPECT_EQ(debug_text(gpu_watch::Error{"oops"}), "Error { message: \"oops\" }");
  // Quotes and backslashes are escaped, new lines and tabs by name, every other control
  // character by its code; everything else (DEL and UTF-8 included) is kept.
  const std::pair<std::string, std::string> messages[] = {
      {"a\\b", "a\\\\b"},
      {"line\nnext", "line\\nnext"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0!", 5), "nul\\u{0}!"},
      {"\x01\x0b\r\x1f", "\\u{1}\\u{b}\\u{d}\\u{1f}"},
      {" ~\x7f\xc3\xa9", " ~\x7f\xc3\xa9"},
  };
  // Each message is wrapped in the Error form with its escaped text between quotes.
  for (const auto& [message, shown] : messages)
    EXPECT_EQ(debug_text(gpu_watch::Error{message}), "Error { message: \"" + shown + "\" }")
        << shown;
  // Whole seconds keep one decimal, as in 2.0, while other values print their shortest digits, as
  // in 1.25.
  EXPECT_EQ(debug_text(gpu_watch::Stalled{2.0}), "Stalled { seconds: 2.0 }");
  EXPECT_EQ(debug_text(gpu_watch::Stalled{1.25}), "Stalled { seconds: 1.25 }");
}

}  // namespace
}  // namespace engine_render

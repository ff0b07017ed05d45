// The event loop over the scripted window system: opening, waking, closing, passes and
// the translation of OS window events to input events.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "access/adapter.h"
#include "describe.h"
#include "engine_core/invariant.h"
#include "engine_platform/fake_backend.h"
#include "engine_platform/shell.h"

using namespace engine_platform;
using namespace std::chrono_literals;
namespace in = engine_core::input;

namespace {

// Records what the hooks see; tests script the OS through `script`.
struct Harness {
  // Shared with the fake backend built in run(), so tests can post events, change the OS settings
  // and read the fake's records of windows, waits and wakes during the run and after it.
  std::shared_ptr<FakeScript> script = std::make_shared<FakeScript>();
  std::vector<WindowRequest> requests;
  std::vector<std::string> log;
  std::vector<std::string> inputs;
  // Passes per window id, counted from 1; the map's default of 0 lets a test read a window that
  // never drew.
  std::map<WindowId, int> frames;
  std::map<WindowId, std::shared_ptr<zav::access::WindowAdapter>> adapters;
  // Filled in by on_start. It stays default-made if the loop never starts, and every test that
  // wakes or closes from another thread uses this copy.
  EventLoopWaker waker;
  bool idle_hooks = false;
  // The refresh interval each window paces its passes to (none: unpaced).
  std::optional<std::chrono::nanoseconds> interval;
  // One pass of a window: returns whether it keeps redrawing.
  std::function<bool(WindowId, int pass, bool os_requested)> on_frame = [](WindowId, int, bool) {
    // By default a pass asks for no further redraw, so the window sleeps until an event or wake
    // asks for one.
    return false;
  };
  std::function<bool(WindowId)> may_close = [](WindowId) { return true; };
  std::function<bool(std::size_t, const std::shared_ptr<OsWindow>&, LoopControl&)> opened =
      [](std::size_t, const std::shared_ptr<OsWindow>&, LoopControl&) { return true; };

  // Returns a reference into `requests`, so callers set extra fields right away: the next add may
  // reallocate the vector.
  WindowRequest& add(std::string title, std::optional<std::uint32_t> max_frames = std::nullopt) {
    WindowRequest r;
    r.title = std::move(title);
    r.width = 480;
    r.height = 200;
    r.max_frames = max_frames;
    // The index is the request's position, so requests open as 0, 1, … in the order they were
    // added, matching "opened 0 as 1" in the logs.
    r.index = requests.size();
    requests.push_back(r);
    return requests.back();
  }

  // Every hook captures `this`, so the Harness must outlive the run that uses these hooks.
  Hooks hooks() {
    Hooks h;
    // Opens every request before the loop turns. A refusal in on_window_opened or a failure hook
    // may end the loop before later windows open.
    h.on_start = [this](const WindowOpener& opener, const WakerFactory& wakers) {
      log.push_back("start");
      waker = wakers.make();
      for (const auto& r : requests) opener.open_window(r);
    };
    h.on_window_opened = [this](std::size_t index, const std::shared_ptr<OsWindow>& w,
                                LoopControl& loop) {
      log.push_back("opened " + std::to_string(index) + " as " + std::to_string(w->id()));
      return opened(index, w, loop);
    };
    // The count is bumped before logging, so the on_frame callback sees pass 1 on a window's first
    // pass.
    h.on_frame = [this](WindowId id, bool os_requested) {
      const int pass = ++frames[id];
      log.push_back("frame " + std::to_string(id) + (os_requested ? " os" : ""));
      return on_frame(id, pass, os_requested);
    };
    h.on_input = [this](WindowId id, const InputEvent& e) {
      inputs.push_back(std::to_string(id) + ": " + platform_test::describe(e));
    };
    // `closing` true is the shell announcing a close it has already decided, so the answer is
    // always yes. Otherwise the shell is asking, and `may_close` can refuse.
    h.on_close = [this](WindowId id, bool closing) {
      if (closing) {
        log.push_back("closed " + std::to_string(id));
        return true;
      }
      log.push_back("close? " + std::to_string(id));
      return may_close(id);
    };
    h.on_access_action = [this](WindowId id, zav::access::ActionRequest r) {
      log.push_back("action " + std::to_string(id) + " on " + std::to_string(r.target));
    };
    // Builds a one-node tree whose root and focus are node 1, enough for the adapter to publish;
    // each call is logged so tests can count updates.
    h.build_access_update = [this](WindowId id) {
      log.push_back("access update " + std::to_string(id));
      zav::access::TreeUpdate u;
      u.nodes.push_back({1, zav::access::Node{}});
      u.tree = zav::access::TreeInfo{1};
      u.focus = 1;
      return u;
    };
    h.on_adapter = [this](WindowId id, const std::shared_ptr<zav::access::WindowAdapter>& a) {
      adapters[id] = a;
    };
    // Without `interval` the hook stays unset and passes run as soon as they are asked for.
    if (interval) h.frame_interval = [this](WindowId) { return interval; };
    if (idle_hooks) {
      h.idle = IdleHooks{[this] { log.push_back("release"); }, [this] { log.push_back("retake"); }};
    }
    return h;
  }

  // The wait limit makes the fake end a loop that would sleep forever; `timed_out()` then reports
  // it, and tests for lost wakes rely on that.
  std::optional<std::string> run(std::chrono::milliseconds wait_limit = 3000ms) {
    script->set_wait_limit(wait_limit);
    return run_with_backend(fake_backend_factory(script), hooks());
  }

  // The prefix ends in ": ", so window 1 does not pick up lines for window 11. Example: "1: move
  // 10.5,20" becomes "move 10.5,20".
  std::vector<std::string> inputs_of(WindowId id) const {
    std::vector<std::string> out;
    const std::string prefix = std::to_string(id) + ": ";
    for (const auto& s : inputs) {
      // `rfind(prefix, 0) == 0` can only match at position 0, making it a starts-with test.
      if (s.rfind(prefix, 0) == 0) out.push_back(s.substr(prefix.size()));
    }
    return out;
  }
};

// A plain starts-with match: "frame 1" also keeps "frame 1 os", and "close" keeps both "close? 1"
// and "closed 1".
std::vector<std::string> only(const std::vector<std::string>& log, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& s : log) {
    if (s.rfind(prefix, 0) == 0) out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(Shell, OpensWindowsInOrderAndEndsAfterTheirLastPasses) {
  Harness h;
  // max_frames 2 gives window 1 two passes. The reference from add is used before the next add.
  h.add("first", 2).min_size = std::make_pair(300.0, 0.0);
  h.add("second", 0);  // a max_frames of 0 acts as 1
  ASSERT_EQ(h.run(), std::nullopt);
  EXPECT_FALSE(h.script->timed_out());

  EXPECT_EQ(only(h.log, "start"), std::vector<std::string>{"start"});
  EXPECT_EQ(only(h.log, "opened"), (std::vector<std::string>{"opened 0 as 1", "opened 1 as 2"}));
  // The first pass counts as asked for by the program; max_frames windows keep asking.
  EXPECT_EQ(only(h.log, "frame 1"), (std::vector<std::string>{"frame 1", "frame 1"}));
  EXPECT_EQ(only(h.log, "frame 2"), (std::vector<std::string>{"frame 2"}));
  // Closing at max_frames announces the close without asking.
  EXPECT_EQ(only(h.log, "close"), (std::vector<std::string>{"closed 2", "closed 1"}));

  // Window ids come from the fake in opening order, so request 0 is window 1.
  auto first = h.script->window(1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title, "first");
  EXPECT_EQ(first->width, 480u);
  EXPECT_TRUE(first->ime_allowed);
  EXPECT_EQ(first->min_size, std::make_pair(300.0, 0.0));
  EXPECT_TRUE(first->destroyed);  // the shell let go of the window
}

// Window 2's first pass is the last work before the loop would sleep. The wake then has to arrive
// while it waits, not before.
TEST(Shell, WakeFromAnotherThreadRedrawsEveryWindowThenTheLoopWaits) {
  Harness h;
  h.add("a");
  h.add("b");
  std::thread poster;
  h.on_frame = [&](WindowId id, int pass, bool) {
    if (id == 2 && pass == 1) {
      // Both windows have run their first pass; the loop will go to sleep.
      poster = std::thread([&h] {
        std::this_thread::sleep_for(50ms);
        h.waker.wake();
      });
    }
    // Each window closes on its second pass, so the run ends once the wake has been served.
    if (pass == 2) h.script->post(id, os::CloseRequested{});
    return false;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  // Joined only after run returns, because the thread must wake the loop while it is running.
  poster.join();
  EXPECT_FALSE(h.script->timed_out());
  EXPECT_GE(h.script->waits(), 1);  // it slept while nothing animated
  EXPECT_EQ(h.frames[1], 2);
  EXPECT_EQ(h.frames[2], 2);
  // A wake asks for the redraw on the program's behalf.
  EXPECT_EQ(only(h.log, "frame"),
            (std::vector<std::string>{"frame 1", "frame 2", "frame 1", "frame 2"}));
}

// The burst is joined inside the first pass, before the loop turns again. Every post lands in one
// gap, and the fake counts how many times its window system was woken.
TEST(Shell, BurstsOfPostsWakeTheWindowSystemOnce) {
  Harness h;
  h.add("a");
  int wakes_during_burst = -1;
  h.on_frame = [&](WindowId id, int pass, bool) {
    if (pass == 1) {
      const int before = h.script->wakes();
      std::thread burst([&h] {
        for (int i = 0; i < 10000; ++i) h.waker.wake();
        // A size report between the wakes must not cost a second system wake either.
        h.waker.report_size(99);
        for (int i = 0; i < 10000; ++i) h.waker.wake();
      });
      burst.join();
      wakes_during_burst = h.script->wakes() - before;
    } else {
      h.script->post(id, os::CloseRequested{});
    }
    return false;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  // 20000 wakes and a report_size give exactly one system wake.
  EXPECT_EQ(wakes_during_burst, 1);
  EXPECT_EQ(h.frames[1], 2);  // all those wakes ask for one more pass
}

TEST(Shell, AnimatingWindowKeepsPollingUntilItStops) {
  Harness h;
  h.add("a");
  // Passes 1–4 return true and keep the loop polling. Pass 5 returns false and posts the close, so
  // the loop sleeps once, while that close is pending.
  h.on_frame = [&](WindowId id, int pass, bool) {
    if (pass == 5) h.script->post(id, os::CloseRequested{});
    return pass < 5;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  EXPECT_EQ(h.frames[1], 5);
  EXPECT_EQ(h.script->waits(), 1);  // only after the animation stopped
}

TEST(Shell, PacedWindowIsNotDrawnBeforeItsNextFrameIsDueAndTheLoopSleepsMeanwhile) {
  Harness h;
  h.add("a");
  // With a 20 ms interval, four passes span at least three intervals: 60 ms, less 1 ms of slack.
  h.interval = 20ms;
  std::vector<std::chrono::steady_clock::time_point> times;
  h.on_frame = [&](WindowId id, int pass, bool) {
    times.push_back(std::chrono::steady_clock::now());
    // Input that asks for a redraw wakes the loop early; the pass still waits its turn.
    if (pass == 1) h.script->post(id, os::CursorMoved{1, 1});
    if (pass == 4) h.script->post(id, os::CloseRequested{});
    return pass < 4;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  ASSERT_EQ(times.size(), 4u);
  // Each pass is due a whole interval after the previous one's schedule; 1 ms covers the
  // moment between the schedule's start and the hook's clock reading.
  EXPECT_GE(times[1] - times[0], 20ms - 1ms);
  EXPECT_GE(times[3] - times[0], 3 * 20ms - 1ms);
  // Waiting for a due frame sleeps rather than spinning on the window system.
  EXPECT_GE(h.script->timed_waits(), 3);
  // Three timed waits cover the three gaps. More than four polls would mean the loop spun while
  // waiting.
  EXPECT_LE(h.script->polls(), 4);
}

TEST(Shell, CloseProtocolCanBeCancelled) {
  Harness h;
  h.add("a");
  int asked = 0;
  // The first request is refused (asked becomes 1, and 1 > 1 is false); any later one is allowed.
  h.may_close = [&](WindowId) { return ++asked > 1; };
  std::thread poster;
  h.on_frame = [&](WindowId id, int pass, bool) {
    if (pass == 1) {
      h.script->post(id, os::CloseRequested{});  // cancelled
      poster = std::thread([&h, id] {
        std::this_thread::sleep_for(50ms);
        // A close asked for from another thread goes through the same question, hence the second
        // "close? 1".
        h.waker.close_window(id);  // allowed
      });
    }
    return false;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  poster.join();
  EXPECT_FALSE(h.script->timed_out());
  EXPECT_EQ(only(h.log, "close"), (std::vector<std::string>{"close? 1", "close? 1", "closed 1"}));
  EXPECT_EQ(h.frames[1], 1);  // a cancelled close asks for no redraw
}

// Window 77 was never opened, so both posts for it must leave no log line or input.
TEST(Shell, WakersAfterTheLoopAndUnknownWindowsDoNothing) {
  Harness h;
  h.add("a");
  h.on_frame = [&](WindowId id, int, bool) {
    // Handled before the OS's close of the window itself, while it is still open.
    h.waker.close_window(77);
    h.waker.report_size(77);
    h.script->post(id, os::CloseRequested{});
    return false;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  EXPECT_EQ(only(h.log, "close"), (std::vector<std::string>{"close? 1", "closed 1"}));
  // The report_size for 77 would have shown up as a resize input on some window; none appears.
  EXPECT_TRUE(h.inputs_of(1).empty());
  // The loop has ended: every posting operation is dropped silently.
  h.waker.wake();
  h.waker.close_window(1);
  h.waker.report_size(1);
  // A waker that never belonged to a loop also ignores posts.
  EventLoopWaker detached;
  detached.wake();
  // An event for an unknown window is dropped as well.
  h.script->post(5, os::CloseRequested{});
}

TEST(Shell, NoLoopMeansNoHookRuns) {
  Harness h;
  h.add("a");
  auto error =
      run_with_backend(fake_backend_factory(h.script, std::string("no display")), h.hooks());
  EXPECT_EQ(error, std::optional<std::string>("no display"));
  EXPECT_TRUE(h.log.empty());
  // No window was ever created in the fake.
  EXPECT_TRUE(h.script->window_ids().empty());
}

TEST(Shell, OpenedHookCanRefuseAndEndTheLoop) {
  Harness h;
  h.add("a");
  h.add("b");
  // Refusing the first window and exiting means window "b" is never opened and no pass runs.
  h.opened = [](std::size_t, const std::shared_ptr<OsWindow>&, LoopControl& loop) {
    loop.exit();  // as after a failed GPU set-up
    return false;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  EXPECT_EQ(only(h.log, "opened"), std::vector<std::string>{"opened 0 as 1"});
  EXPECT_TRUE(only(h.log, "frame").empty());
}

TEST(Shell, TheScriptedWindowTakesFiniteSizesAndAnyIcon) {
  // As a real window system does: a size in whole pixels, none that is not finite; an icon
  // or none.
  Harness h;
  h.add("sized", 1);
  std::vector<bool> answers;
  std::vector<bool> icons;
  h.opened = [&](std::size_t, const std::shared_ptr<OsWindow>& w, LoopControl&) {
    const double inf = std::numeric_limits<double>::infinity();
    // 320.4 × 150.6 rounds to 320 × 151 and is accepted. NaN or infinite sizes are refused and
    // leave the window as it was.
    answers = {w->request_inner_size(320.4, 150.6), w->request_inner_size(std::nan(""), 90),
               w->request_inner_size(90, inf)};
    // A 4 × 4 icon with four bytes per pixel: 64 bytes.
    const Icon icon{std::vector<std::uint8_t>(4 * 4 * 4, 9), 4, 4};
    // First sets the icon, then clears it with null. Both calls succeed, and the fake's has_icon
    // follows them: true, then false.
    for (const Icon* i : {&icon, static_cast<const Icon*>(nullptr)}) {
      answers.push_back(w->set_icon(i));
      icons.push_back(h.script->window(w->id())->has_icon);
    }
    return true;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  EXPECT_EQ(answers, (std::vector<bool>{true, false, false, true, true}));
  EXPECT_EQ(icons, (std::vector<bool>{true, false}));
  auto sized = h.script->window(1);
  ASSERT_TRUE(sized);
  EXPECT_EQ(std::make_pair(sized->width, sized->height), std::make_pair(320u, 151u));
}

TEST(Shell, LoopWithNoWindowLeftToOpenEnds) {
  // Covers both no requests at all and one request refused without an exit call. In both cases the
  // loop must end without ever waiting.
  for (bool refuse : {false, true}) {
    Harness h;
    if (refuse) h.add("refused");  // refused without asking the loop to exit
    h.opened = [](std::size_t, const std::shared_ptr<OsWindow>&, LoopControl&) { return false; };
    ASSERT_EQ(h.run(500ms), std::nullopt);
    EXPECT_FALSE(h.script->timed_out());
    EXPECT_EQ(h.script->waits(), 0);
  }
}

TEST(Shell, WindowTheSystemRefusesReachesTheFailureHook) {
  Harness h;
  h.add("a");
  h.add("b");
  // Only the first window opened after this call fails; later ones open normally.
  h.script->fail_next_window();
  std::vector<std::string> failures;
  Hooks hooks = h.hooks();
  // This hook receives the request index and the fake's error text, and ends the loop before
  // request 1 is opened.
  hooks.on_window_failed = [&](std::size_t index, const std::string& error, LoopControl& loop) {
    failures.push_back(std::to_string(index) + ": " + error);
    loop.exit();
  };
  h.script->set_wait_limit(3000ms);
  EXPECT_EQ(run_with_backend(fake_backend_factory(h.script), std::move(hooks)), std::nullopt);
  EXPECT_EQ(failures, std::vector<std::string>{"0: the fake window system refused the window"});
  // The loop ended at the hook's request: the second window was never opened.
  EXPECT_TRUE(only(h.log, "opened").empty());
  h.waker.wake();  // the loop is gone; nothing happens

  // Without the hook the refusal is logged and the other windows open.
  Harness plain;
  plain.add("a");
  // "b" has max_frames 1, so once it closes no window is left and the run ends without the
  // timeout.
  plain.add("b", 1);
  plain.script->fail_next_window();
  EXPECT_EQ(plain.run(), std::nullopt);
  EXPECT_FALSE(plain.script->timed_out());
  EXPECT_EQ(only(plain.log, "opened").size(), 1u);
}

TEST(Shell, ReportSizeDeliversTheCurrentSizeAsAnOsRedraw) {
  Harness h;
  // At scale 2 the 480 × 200 request is reported as 960 × 400 physical pixels.
  h.script->set_scale(2.0);
  h.add("a");
  h.on_frame = [&](WindowId id, int pass, bool) {
    // report_size produces a resize input and a pass marked as asked for by the OS, shown as
    // "frame 1 os".
    if (pass == 1) h.waker.report_size(id);
    if (pass == 2) h.script->post(id, os::CloseRequested{});
    return false;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  EXPECT_EQ(h.inputs_of(1), std::vector<std::string>{"resize 960x400"});
  EXPECT_EQ(only(h.log, "frame"), (std::vector<std::string>{"frame 1", "frame 1 os"}));
}

TEST(Shell, TranslatesOsEventsInPhysicalPixels) {
  Harness h;
  h.add("a");
  // Events post in order after the first pass. Pointer events carry the last cursor position; the
  // first press comes before any move, so it has (0, 0).
  const std::vector<WindowEvent> script = {
      os::MouseInput{true, MouseButton::Left},  // before any movement: at (0, 0)
      os::CursorMoved{10.5, 20},
      os::MouseInput{false, MouseButton::Right},
      os::MouseInput{true, MouseButton::Other},
      os::MouseInput{true, MouseButton::Forward},
      os::WheelLines{1, -3},
      os::WheelPixels{2.5, 7},
      os::Resized{800, 600},
      os::FileHovered{"/tmp/a"},
      os::FileHoverCancelled{},
      os::FileDropped{"/tmp/b"},
      os::ImePreedit{"ka"},
      os::ImeCommit{"か"},
      os::ImeEnabled{},
      os::CursorLeft{},
      os::Pinch{0.5, TouchPhase::Moved},
      os::Touch{TouchPhase::Started, 7, 3, 4},
      os::ScaleFactorChanged{2},
      os::ThemeChanged{Theme::Dark},
      os::Focused{false},
      os::Other{},
      os::CloseRequested{},
  };
  h.on_frame = [&](WindowId id, int pass, bool) {
    if (pass == 1) {
      for (const auto& e : script) h.script->post(id, e);
    }
    return false;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  // Some posted events give no input line: the Other button, the ImeEnabled event, os::Other and
  // CloseRequested. The expected list skips them.
  const std::vector<std::string> expected = {
      "down 0 0,0",
      "move 10.5,20",
      "up 1 10.5,20",
      "down 4 10.5,20",
      "wheel 10.5,20 lines 1,-3",
      "wheel 10.5,20 px 2.5,7",
      "resize 800x600",
      "hover 10.5,20 /tmp/a",
      "hover-cancel",
      "drop 10.5,20 /tmp/b",
      "preedit ka",
      "text か",
      "leave",
      "pinch 1 0.5 10.5,20",
      "touch 0 7 3,4",
      "scale 2",
      "scheme dark",
      "active 0",
  };
  EXPECT_EQ(h.inputs_of(1), expected);
  // The window system's own record of the window says what it reported.
  const auto record = h.script->window(1);
  ASSERT_TRUE(record);
  EXPECT_EQ(std::make_pair(record->width, record->height),
            (std::pair<std::uint32_t, std::uint32_t>{800, 600}));
  EXPECT_EQ(record->scale, 2.0);
  EXPECT_FALSE(record->focused);
}

TEST(Shell, WhichEventsAskForARedraw) {
  // Cases that do not redraw get a 200 ms limit. Their second pass never comes, so the timeout is
  // the expected end.
  const struct {
    const char* name;
    WindowEvent event;
    bool redraws;
  } cases[] = {
      {"modifiers", os::ModifiersChanged{{true, false, false, false}}, false},
      {"unknown button", os::MouseInput{true, MouseButton::Other}, false},
      {"other", os::Other{}, false},
      {"key release", os::Keyboard{KeyEvent{key::Character{"a"}, std::nullopt, false}}, true},
      {"cursor moved", os::CursorMoved{1, 1}, true},
      {"ime enabled", os::ImeEnabled{}, true},
  };
  for (const auto& c : cases) {
    Harness h;
    h.add("a");
    h.on_frame = [&](WindowId id, int pass, bool) {
      if (pass == 1) h.script->post(id, c.event);
      if (pass == 2) h.script->post(id, os::CloseRequested{});
      return false;
    };
    // Without a redraw the loop sleeps until the fake's limit ends it.
    h.run(c.redraws ? 3000ms : 200ms);
    EXPECT_EQ(h.frames[1], c.redraws ? 2 : 1) << c.name;
    EXPECT_EQ(h.script->timed_out(), !c.redraws) << c.name;
  }
}

TEST(Shell, KeyEventsBecomeKeyInputThenNavigationShortcutOrText) {
  const Modifiers none{}, shift{true, false, false, false}, ctrl{false, true, false, false},
      ctrl_shift{true, true, false, false}, meta{false, false, false, true};
  // Text is optional: a press with no text, such as Ctrl+C, goes to navigation or shortcut
  // handling instead of text.
  const auto press = [](LogicalKey k, std::optional<std::string> text = std::nullopt) {
    return KeyEvent{std::move(k), std::move(text), true};
  };
  const auto release = [](LogicalKey k) { return KeyEvent{std::move(k), std::nullopt, false}; };
  const struct {
    Modifiers mods;
    KeyEvent key;
    std::vector<std::string> expected;
  } cases[] = {
      {none, press(key::Named{"Tab"}, "\t"), {"key tab down", "keydown tab shift=0"}},
      {shift, press(key::Named{"Tab"}), {"key tab down", "keydown tab shift=1"}},
      {none, press(key::Named{"Space"}, " "), {"key space down", "keydown space shift=0"}},
      {shift, press(key::Character{"A"}, "A"), {"key A down", "text A"}},
      {ctrl, press(key::Character{"c"}), {"key c down", "copy"}},
      {ctrl_shift, press(key::Character{"C"}), {"key C down", "terminal-copy"}},
      {ctrl_shift, press(key::Character{"X"}), {"key X down", "cut"}},
      {ctrl, press(key::Character{"v"}), {"key v down", "paste"}},
      {ctrl, press(key::Character{"a"}), {"key a down", "shortcut a"}},
      {ctrl, press(key::Character{"1"}, "1"), {"key 1 down", "text 1"}},
      {meta, press(key::Character{"c"}, "c"), {"key c down", "text c"}},
      {none, release(key::Character{"a"}), {"key a up"}},
      {shift, release(key::Named{"ArrowLeft"}), {"key arrow_left up", "keyup arrow_left shift=1"}},
      {none, press(key::Named{"F11"}), {"key f11 down"}},
      {none, press(key::Dead{}, "´"), {"text ´"}},
      {none, press(key::Unidentified{}), {}},
  };
  Harness h;
  h.add("a");
  h.on_frame = [&](WindowId id, int pass, bool) {
    if (pass == 1) {
      for (const auto& c : cases) {
        // Each case starts with a modifiers change. Its "mods" line marks where the case's inputs
        // begin in the recording.
        h.script->post(id, os::ModifiersChanged{c.mods});
        h.script->post(id, os::Keyboard{c.key});
      }
      // The repeat is posted without its own modifiers change, so its lines join the last case's
      // group. The last case, an unidentified key, expects nothing, which is why the final group
      // is checked against the repeat alone.
      KeyEvent repeat = press(key::Character{"q"}, "q");
      repeat.repeat = true;
      repeat.synthetic = true;
      h.script->post(id, os::Keyboard{repeat});
      h.script->post(id, os::CloseRequested{});
    }
    return false;
  };
  ASSERT_EQ(h.run(), std::nullopt);

  // Split the recorded inputs at each modifiers change.
  std::vector<std::vector<std::string>> got;
  for (const auto& s : h.inputs_of(1)) {
    if (s.rfind("mods ", 0) == 0) {
      got.emplace_back();
    } else {
      ASSERT_FALSE(got.empty());
      got.back().push_back(s);
    }
  }
  // One group per case, with the repeat counted inside the last group.
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (i + 1 == got.size()) {
      EXPECT_EQ(got[i], (std::vector<std::string>{"key q down repeat", "text q"}));
      continue;
    }
    EXPECT_EQ(got[i], cases[i].expected) << "case " << i;
  }
}

TEST(Shell, FirstFocusOnlyRecordsAppearanceLaterChangesAreDelivered) {
  Harness h;
  h.add("a");
  // The OS starts with reduced motion off and high contrast unknown. The first focus only records
  // these values.
  h.script->set_reduced_motion(false);
  h.script->set_high_contrast(std::nullopt);  // the OS cannot tell
  h.on_frame = [&](WindowId id, int pass, bool) {
    if (pass == 1) {
      h.script->post(id, os::Focused{true});
    } else if (pass == 2) {
      // Both settings change before the refocus. Reduced motion goes from false to true and is
      // delivered. High contrast goes from unknown to true and is only recorded.
      h.script->set_reduced_motion(true);
      h.script->set_high_contrast(true);
      h.script->post(id, os::Focused{false});
      h.script->post(id, os::Focused{true});
    } else if (pass == 3) {
      // Now a known change, true to false, so "high-contrast 0" is delivered on the next focus.
      h.script->set_high_contrast(false);
      h.script->post(id, os::Focused{true});
    } else {
      h.script->post(id, os::CloseRequested{});
    }
    return false;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  EXPECT_EQ(h.inputs_of(1),
            (std::vector<std::string>{
                "active 1",
                "active 0",
                "reduced-motion 1",  // high contrast was unknown before: recorded only
                "active 1",
                "high-contrast 0",
                "active 1",
            }));
}

TEST(Shell, IdleHooksAlternateAndTheRunEndsHoldingTheLock) {
  Harness h;
  h.idle_hooks = true;
  // max_frames 3 gives the loop gaps in which it goes idle and calls the hooks.
  h.add("a", 3);
  ASSERT_EQ(h.run(), std::nullopt);
  std::vector<std::string> idle;
  for (const auto& s : h.log) {
    if (s == "release" || s == "retake") idle.push_back(s);
  }
  ASSERT_GE(idle.size(), 2u);
  for (std::size_t i = 0; i < idle.size(); ++i) {
    EXPECT_EQ(idle[i], i % 2 == 0 ? "release" : "retake") << i;
  }
  // The run must end with the lock taken back, after a "retake".
  EXPECT_EQ(idle.back(), "retake");
  // Every hook that may run Python runs with the lock held.
  bool held = true;
  // Starting from held, any logged hook between a release and the next retake would fail here.
  for (const auto& s : h.log) {
    if (s == "release")
      held = false;
    else if (s == "retake")
      held = true;
    else
      EXPECT_TRUE(held) << s;
  }
}

// Either half of the idle hooks may be missing: the loop runs the half it has and skips
// the other.
TEST(Shell, IdleHooksWithOneHalfRunThatHalf) {
  for (const bool with_release : {true, false}) {
    Harness h;
    h.add("a", 3);
    Hooks hooks = h.hooks();
    int released = 0, retaken = 0;
    // An IdleHooks with one empty function: the loop calls the half that is set and skips the
    // other.
    hooks.idle =
        with_release ? IdleHooks{[&] { ++released; }, {}} : IdleHooks{{}, [&] { ++retaken; }};
    h.script->set_wait_limit(3000ms);
    ASSERT_EQ(run_with_backend(fake_backend_factory(h.script), std::move(hooks)), std::nullopt);
    EXPECT_GE(with_release ? released : retaken, 1) << with_release;
    EXPECT_EQ(with_release ? retaken : released, 0) << with_release;
  }
}

TEST(Shell, AccessibilityRequestsReachTheHooks) {
  Harness h;
  h.add("a");
  h.on_frame = [&](WindowId id, int pass, bool) {
    auto adapter = h.adapters.at(id);
    if (pass == 1) {
      // Activating a client makes each later pass publish a tree update. The injected click on
      // node 1 reaches on_access_action and asks for a second pass.
      zav::access::AdapterTestHook::activate(*adapter);
      zav::access::AdapterTestHook::inject_action(
          *adapter, zav::access::ActionRequest{zav::access::Action::Click, 1, {}});
    } else {
      // By the second pass at least two updates have been applied: one at the end of pass 1 and
      // the initial tree.
      EXPECT_GE(zav::access::AdapterTestHook::updates_applied(*adapter), 2u);
      h.script->post(id, os::CloseRequested{});
    }
    return false;
  };
  ASSERT_EQ(h.run(), std::nullopt);
  // With a client active every pass publishes an update (the first pass's end already
  // sees the client), the initial tree is built when asked for, and the action reaches
  // its hook and redraws the window.
  EXPECT_EQ(only(h.log, "access update"),
            (std::vector<std::string>{"access update 1", "access update 1", "access update 1"}));
  EXPECT_EQ(only(h.log, "action"), std::vector<std::string>{"action 1 on 1"});
  // The action's redraw is the only reason for pass 2.
  EXPECT_EQ(h.frames[1], 2);
}

TEST(Shell, PendingCursorsAreMadeOnceTheLoopTurns) {
  // The body runs in its own thread, and any ASSERT failure inside returns only from that lambda.
  std::thread([] {
    Harness h;
    auto image = std::get<cursors::ImageRef>(
        cursors::register_image(std::vector<std::uint8_t>(8 * 8 * 4, 255), 8, 8, 1, 1));
    const std::uint64_t id = image->id;
    // A registered image stays pending until the loop has turned; the first pass must already see
    // it made.
    EXPECT_FALSE(cursors::is_ready(id));
    h.add("a");
    h.on_frame = [&](WindowId wid, int, bool) {
      EXPECT_TRUE(cursors::is_ready(id));
      EXPECT_NE(cursors::get(id), nullptr);
      h.script->post(wid, os::CloseRequested{});
      return false;
    };
    ASSERT_EQ(h.run(), std::nullopt);
    EXPECT_TRUE(cursors::is_ready(id));
    // The fake made exactly one cursor, for the one registered image.
    EXPECT_EQ(h.script->cursors_made(), 1);
  }).join();
}

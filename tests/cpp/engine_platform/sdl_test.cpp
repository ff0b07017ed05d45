// The SDL2 backend. A process makes at most one SDL loop, so each case runs in a forked
// child and reports back through a pipe.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <SDL.h>

#ifdef ZAV_TEST_HAVE_X11
#include <X11/Xlib.h>
#endif

#include "../xvfb_test_util.h"
#include "describe.h"
#include "engine_platform/chrome.h"
#include "engine_platform/clipboard.h"
#include "engine_platform/sdl_video.h"
#include "engine_platform/shell.h"

using namespace engine_platform;

namespace {

// Runs `body` in a child process; returns what it reported ("" for success).
std::string in_child(const std::function<std::string()>& body) {
  // The pipe carries the child's report to the parent. The child writes only when something
  // failed, so an empty read means success.
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // After the fork only the child runs body and touches SDL. The next test therefore starts from a
  // process that never made a loop.
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    // Each side closes the end it does not use; the child keeps only the write end.
    close(fds[0]);
    std::string result;
    try {
      result = body();
    } catch (const std::exception& e) {
      // An exception becomes the report instead of escaping. A throw from body, such as std::get
      // on the wrong alternative, then counts as a failure rather than ending the child.
      result = std::string("exception: ") + e.what();
    }
    // The ! before the cast is needed because a bare (void) cast does not silence GCC's warning
    // for write's unused result.
    if (!result.empty()) (void)!write(fds[1], result.data(), result.size());
    close(fds[1]);
    // _exit skips atexit handlers, static destructors and stdio flushing, so the child runs none
    // of the teardown or buffered output it inherited from the parent.
    _exit(0);
  }
  // The parent must close its copy of the write end, or read would never see end of file and the
  // loop below would block.
  close(fds[1]);
  std::string out;
  char buf[512];
  // read returns 0 at end of file and -1 on error; either one ends the loop below.
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // waitpid reaps the child so it does not linger, and fills status for the check below.
  waitpid(pid, &status, 0);
  // A crash inside SDL shows up here: a signal makes WIFEXITED false. The raw wait status is then
  // appended to whatever the child managed to report.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return out + " (child ended abnormally, status " + std::to_string(status) + ")";
  }
  return out;
}

// Counts what the hooks saw during one run of run_windowed_multi_with. on_opened lets a test add
// its own checks on the window while it exists.
struct LoopRun {
  int starts = 0, frames = 0, closes = 0;
  std::string problems;
  std::function<void(OsWindow&)> on_opened;

  // The lambdas capture this, so the LoopRun must outlive the run that uses these hooks. Tests
  // that read the counters expect max_frames 3 to yield exactly 3 frames and 1 closing call.
  Hooks hooks(std::uint32_t max_frames) {
    Hooks h;
    h.on_start = [this, max_frames](const WindowOpener& opener, const WakerFactory&) {
      ++starts;
      WindowRequest r;
      r.title = "zav test";
      r.width = 320;
      r.height = 240;
      r.max_frames = max_frames;
      r.min_size = std::make_pair(100.0, 0.0);
      // 16 × 16 pixels at four bytes each is 1024 bytes, the size a 16×16 icon must have by the
      // icon checks below.
      r.icon = Icon{std::vector<std::uint8_t>(16 * 16 * 4, 200), 16, 16};
      opener.open_window(r);
    };
    h.on_window_opened = [this](std::size_t, const std::shared_ptr<OsWindow>& w, LoopControl&) {
      // Runs the test's checks, if any, and returns true in every case.
      if (on_opened) on_opened(*w);
      return true;
    };
    h.on_frame = [this](WindowId, bool) {
      ++frames;
      // Returns false, as every frame hook in these tests does; the frame count comes from the
      // request's max_frames.
      return false;
    };
    h.on_close = [this](WindowId, bool closing) {
      // Only calls with closing set are counted, so the checks see how many windows actually
      // closed.
      if (closing) ++closes;
      return true;
    };
    return h;
  }
};

// Returns "" when ok, else the message followed by "; ". Several failures then join into one
// report, which in_child passes back and the test compares with "".
std::string check(bool ok, const std::string& what) { return ok ? "" : what + "; "; }

}  // namespace

// No driver is chosen and no X11 or Wayland display is named, so SDL has no video backend. The
// loop must return an error before any hook runs, and the clipboard must fail rather than give
// text.
TEST(Sdl, NoDisplayMeansNoLoopAndNoClipboard) {
  const std::string result = in_child([] {
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    std::string problems;
    LoopRun run;
    auto error = run_windowed_multi_with(run.hooks(1));
    problems += check(error.has_value(), "a loop was made without a display");
    problems += check(run.starts == 0, "a hook ran");
    problems += check(!clipboard::read_text().has_value(), "read gave text");
    problems += check(!clipboard::write_text("x"), "write succeeded");
    return problems;
  });
  EXPECT_EQ(result, "");
}

// The offscreen driver gives a window with no window system. Size and scale come out exact, and
// click-through, theme, title-bar inset and the clipboard report that they are absent.
TEST(Sdl, OffscreenDriverWhenChosenOpensAndClosesAWindow) {
  const std::string result = in_child([] {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::string problems;
    LoopRun run;
    run.on_opened = [&](OsWindow& w) {
      const auto [width, height] = w.inner_size();
      problems += check(width == 320 && height == 240,
                        "size " + std::to_string(width) + "x" + std::to_string(height));
      problems += check(w.scale_factor() == 1.0, "scale");
      // set_cursor_hittest returns an optional error, where a value means refused. Disabling
      // hit-testing must fail here and enabling it must succeed.
      problems += check(w.set_cursor_hittest(false).has_value(), "click-through was accepted");
      problems += check(!w.set_cursor_hittest(true).has_value(), "hit-testing refused");
      w.set_title("renamed");
      // Icons without pixels, past 4096 on a side or with the wrong number of bytes are
      // refused; none is no change.
      const Icon refused[] = {{{}, 0, 4},
                              {{}, 4, 0},
                              {std::vector<std::uint8_t>(4097 * 4, 9), 4097, 1},
                              {std::vector<std::uint8_t>(4097 * 4, 9), 1, 4097},
                              {std::vector<std::uint8_t>(15, 9), 2, 2}};
      for (const Icon& icon : refused)
        problems += check(!w.set_icon(&icon), "icon " + std::to_string(icon.width) + "x" +
                                                  std::to_string(icon.height) + " taken");
      // 4 × 4 × 4 = 64 bytes, exactly enough. Passing nullptr afterwards must also succeed.
      const Icon fine{std::vector<std::uint8_t>(4 * 4 * 4, 9), 4, 4};
      problems += check(w.set_icon(&fine) && w.set_icon(nullptr), "an icon was refused");
      w.set_cursor(CursorIcon::Pointer);
      titlebar::set_decorations(&w, false);
      titlebar::set_decorations(&w, true);
      problems += check(titlebar::titlebar_inset(&w) == std::make_pair(0.0, 0.0), "inset");
      problems += check(!appearance::current_dark(&w).has_value(), "theme");
      w.drag_window();  // no X display: nothing happens
      w.show_window_menu(10, 10);
    };
    // Three frames, then the window closes and the call returns.
    auto error = run_windowed_multi_with(run.hooks(3));
    problems += check(!error, "run failed: " + error.value_or(""));
    problems += check(run.frames == 3, "frames " + std::to_string(run.frames));
    problems += check(run.closes == 1, "closes " + std::to_string(run.closes));

    // One loop per process, even after the first has ended.
    LoopRun again;
    // The second call must fail at once without running on_start, even though the first loop has
    // fully returned.
    problems +=
        check(run_windowed_multi_with(again.hooks(1)).has_value(), "a second loop was made");
    problems += check(again.starts == 0, "a hook of the second run ran");
    // The offscreen driver has no OS clipboard.
    problems += check(!clipboard::read_text().has_value(), "offscreen clipboard read gave text");
    return problems;
  });
  EXPECT_EQ(result, "");
}

// Five windows are opened from one on_start. The expected sizes clamp each side into 1..16384, so
// 0x0 opens as 1x1 and 20000x3 as 16384x3.
TEST(Sdl, AWindowOpensAtItsSizeFromOneTo16384PixelsASide) {
  const std::string result = in_child([] {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    const struct {
      std::uint32_t width, height, want_width, want_height;
    } cases[] = {
        {0, 0, 1, 1}, {1, 2, 1, 2}, {2, 1, 2, 1}, {20000, 3, 16384, 3}, {5, 16384, 5, 16384}};
    std::string sizes;
    Hooks h;
    h.on_start = [&](const WindowOpener& opener, const WakerFactory&) {
      for (const auto& c : cases) {
        WindowRequest r;
        r.width = c.width;
        r.height = c.height;
        r.max_frames = 1;
        opener.open_window(r);
      }
    };
    h.on_window_opened = [&](std::size_t, const std::shared_ptr<OsWindow>& w, LoopControl&) {
      const auto [width, height] = w->inner_size();
      // Sizes are appended as windows open, and the comparison below expects that order to match
      // the order of the requests.
      sizes += std::to_string(width) + "x" + std::to_string(height) + " ";
      return true;
    };
    h.on_frame = [](WindowId, bool) { return false; };
    h.on_close = [](WindowId, bool) { return true; };
    // Each window has max_frames 1, so the run ends once every window has drawn once and closed.
    auto error = run_windowed_multi_with(h);
    std::string want;
    for (const auto& c : cases)
      want += std::to_string(c.want_width) + "x" + std::to_string(c.want_height) + " ";
    return check(!error, "run failed: " + error.value_or("")) +
           check(sizes == want, "sizes " + sizes);
  });
  EXPECT_EQ(result, "");
}

// One frame pushes a scripted queue of SDL events, and the expected list gives what the backend
// makes of each, in order. The F2 key at the end triggers a close so the run ends.
TEST(Sdl, TranslatesWhatSdlReports) {
  const std::string result = in_child([] {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::string problems;
    std::vector<std::string> inputs;
    bool closed = false;
    Hooks h;
    h.on_start = [](const WindowOpener& opener, const WakerFactory&) {
      WindowRequest r;
      r.title = "events";
      r.width = 200;
      r.height = 100;
      opener.open_window(r);
    };
    h.on_frame = [&](WindowId id, bool) {
      // The WindowId is used directly as SDL's window ID, so the pushed events reach this window.
      const auto wid = static_cast<Uint32>(id);
      std::vector<SDL_Event> events;
      SDL_Event e{};
      e.type = SDL_MOUSEMOTION;
      e.motion.windowID = wid;
      e.motion.x = 10;
      e.motion.y = 20;
      events.push_back(e);
      // Every button SDL names, down then up; a button it does not name is dropped.
      for (int button : {SDL_BUTTON_X1, SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE,
                         SDL_BUTTON_X2, 9}) {
        // These button events carry no coordinates, yet the expected output places them at 10,20,
        // where the motion event left the pointer. X1, left, right, middle and X2 come out as
        // buttons 3, 0, 1, 2 and 4, and button 9 produces nothing.
        for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
          e = SDL_Event{};
          e.type = type;
          e.button.windowID = wid;
          e.button.button = Uint8(button);
          events.push_back(e);
        }
      }
      // The mouse SDL makes up from touches is left out: the touches come on their own.
      for (Uint32 type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEWHEEL}) {
        e = SDL_Event{};
        e.type = type;
        // This writes through the motion member for every type. windowID and which sit at the same
        // place in SDL's motion, button and wheel events, so the button and wheel events get them
        // too.
        e.motion.windowID = wid;
        e.motion.which = SDL_TOUCH_MOUSEID;
        e.motion.x = 50;
        if (type == SDL_MOUSEBUTTONDOWN) {
          e.button.which = SDL_TOUCH_MOUSEID;
          e.button.button = SDL_BUTTON_LEFT;
        }
        if (type == SDL_MOUSEWHEEL) {
          e.wheel.which = SDL_TOUCH_MOUSEID;
          e.wheel.preciseY = 1;
        }
        events.push_back(e);
      }
      // Wheel lines as SDL gives them, turned round when the device says it is flipped.
      e = SDL_Event{};
      e.type = SDL_MOUSEWHEEL;
      e.wheel.windowID = wid;
      e.wheel.preciseY = -2;
      e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
      events.push_back(e);
      e.wheel.preciseX = 1.5f;
      e.wheel.preciseY = -3;
      e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
      events.push_back(e);
      // Touches at fractions of the window, in its pixels.
      for (Uint32 type : {SDL_FINGERDOWN, SDL_FINGERMOTION, SDL_FINGERUP}) {
        e = SDL_Event{};
        e.type = type;
        e.tfinger.windowID = wid;
        e.tfinger.fingerId = 7;
        // Fractions are scaled by the 200×100 window: x 0.5 gives 100, 0.25 gives 50, and y 0.75
        // gives 75. Down, motion and up report as touch phases 0, 1 and 2.
        e.tfinger.x = type == SDL_FINGERDOWN ? 0.5f : 0.25f;
        e.tfinger.y = 0.75f;
        events.push_back(e);
      }
      e = SDL_Event{};
      e.type = SDL_TEXTEDITING;
      e.edit.windowID = wid;
      // The composition string is expected as a "preedit ka" event.
      std::snprintf(e.edit.text, sizeof e.edit.text, "ka");
      events.push_back(e);
      e = SDL_Event{};
      e.type = SDL_KEYDOWN;
      e.key.windowID = wid;
      e.key.keysym.sym = SDLK_a;
      // Left Shift shows up as a separate "mods 1000" event before the key. The key then takes the
      // "A" that follows it, reporting "key A down" and then "text A".
      e.key.keysym.mod = KMOD_LSHIFT;
      events.push_back(e);
      e = SDL_Event{};
      e.type = SDL_TEXTINPUT;
      e.text.windowID = wid;
      std::snprintf(e.text.text, sizeof e.text.text, "A");
      events.push_back(e);
      e = SDL_Event{};
      e.type = SDL_KEYDOWN;
      e.key.windowID = wid;
      e.key.keysym.sym = SDLK_SPACE;
      // This key has no modifiers, so "mods 0000" reports the change from Shift first. Its " "
      // text is expected as "keydown space shift=0" rather than as a text event.
      events.push_back(e);
      e = SDL_Event{};
      e.type = SDL_TEXTINPUT;
      e.text.windowID = wid;
      std::snprintf(e.text.text, sizeof e.text.text, " ");
      events.push_back(e);
      e = SDL_Event{};
      e.type = SDL_TEXTINPUT;  // text on its own: an input method's commit
      e.text.windowID = wid;
      std::snprintf(e.text.text, sizeof e.text.text, "日本");
      events.push_back(e);
      e = SDL_Event{};
      e.type = SDL_KEYDOWN;
      e.key.windowID = wid;
      e.key.keysym.sym = SDLK_c;
      // Control+C with no text is expected as "key c down" followed by a "copy" event.
      e.key.keysym.mod = KMOD_LCTRL;
      events.push_back(e);
      e = SDL_Event{};
      e.type = SDL_DROPFILE;
      e.drop.windowID = wid;
      // SDL_strdup allocates with SDL's allocator, so the path can be released with SDL_free, as
      // SDL expects for a drop event's file. The drop is reported at the pointer's 10,20.
      e.drop.file = SDL_strdup("/tmp/dropped");
      events.push_back(e);
      // With Alt held: a key whose text is not its own character (the layout's third
      // level), one that types its own character, one that types nothing.
      for (const char* typed : {"æ", "x", ""}) {
        e = SDL_Event{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = wid;
        e.key.keysym.sym = SDLK_x;
        // With Alt held, text that differs from the key's own character makes the key report that
        // text, marked altgr. Text equal to the character leaves a plain "key x down", and no text
        // leaves the key alone. "mods 0010" appears once because the modifiers do not change
        // across the three keys.
        e.key.keysym.mod = KMOD_LALT;
        events.push_back(e);
        // The third pass pushes only the key, so there is no text for it to take.
        if (!*typed) continue;
        e = SDL_Event{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = wid;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", typed);
        events.push_back(e);
      }
      // A typed key, then a key that types nothing, last in the queue: it takes no text.
      e = SDL_Event{};
      e.type = SDL_KEYDOWN;
      e.key.windowID = wid;
      e.key.keysym.sym = SDLK_b;
      events.push_back(e);
      e = SDL_Event{};
      e.type = SDL_TEXTINPUT;
      e.text.windowID = wid;
      std::snprintf(e.text.text, sizeof e.text.text, "b");
      events.push_back(e);
      e = SDL_Event{};
      e.type = SDL_KEYDOWN;
      e.key.windowID = wid;
      e.key.keysym.sym = SDLK_F2;
      // F2 is last in the queue, so nothing follows it for it to take, and on_input closes the
      // window when it arrives.
      events.push_back(e);
      // SDL_PushEvent copies each event into SDL's queue, so the local vector does not need to
      // outlive this frame.
      for (auto& ev : events) SDL_PushEvent(&ev);
      return false;
    };
    h.on_input = [&](WindowId id, const InputEvent& e) {
      inputs.push_back(platform_test::describe(e));
      // Only the final F2 triggers the close, so every earlier event has been recorded by then.
      if (inputs.back() != "key f2 down") return;
      SDL_Event close{};
      close.type = SDL_WINDOWEVENT;
      close.window.windowID = static_cast<Uint32>(id);
      close.window.event = SDL_WINDOWEVENT_CLOSE;
      SDL_PushEvent(&close);
    };
    h.on_close = [&](WindowId, bool closing) {
      // Once any call has closing set, closed stays true.
      closed = closed || closing;
      return true;
    };
    auto error = run_windowed_multi_with(h);
    problems += check(!error, "run failed: " + error.value_or(""));
    problems += check(closed, "the close request did not close the window");
    const std::vector<std::string> expected = {
        "move 10,20",
        "down 3 10,20",
        "up 3 10,20",
        "down 0 10,20",
        "up 0 10,20",
        "down 1 10,20",
        "up 1 10,20",
        "down 2 10,20",
        "up 2 10,20",
        "down 4 10,20",
        "up 4 10,20",
        "wheel 10,20 lines 0,2",
        "wheel 10,20 lines 1.5,-3",
        "touch 0 7 100,75",
        "touch 1 7 50,75",
        "touch 2 7 50,75",
        "preedit ka",
        "mods 1000",
        "key A down",
        "text A",
        "mods 0000",
        "key space down",
        "keydown space shift=0",
        "text 日本",
        "mods 0100",
        "key c down",
        "copy",
        "drop 10,20 /tmp/dropped",
        "mods 0010",
        "key æ down altgr",
        "text æ",
        "key x down",
        "text x",
        "key x down",
        "mods 0000",
        "key b down",
        "text b",
        "key f2 down",
    };
    std::string got;
    for (const auto& s : inputs) got += s + "; ";
    std::string want;
    for (const auto& s : expected) want += s + "; ";
    problems += check(got == want, "inputs: " + got);
    return problems;
  });
  EXPECT_EQ(result, "");
}

TEST(Sdl, AKeyTakesOnlyTheTextOfItsOwnWindow) {
  // Two windows: a key that types nothing in one, then text for the other, each way round;
  // then two such keys in a row in one window. A key takes only text of its own window
  // that comes right after it.
  const std::string result = in_child([] {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::string problems;
    std::vector<WindowId> ids;
    std::vector<std::string> inputs;
    int closes = 0;
    Hooks h;
    h.on_start = [](const WindowOpener& opener, const WakerFactory&) {
      for (std::uint32_t width : {120u, 140u}) {
        WindowRequest r;
        r.width = width;
        r.height = 80;
        opener.open_window(r);
      }
    };
    h.on_frame = [&](WindowId id, bool) {
      // Window ids are gathered from frames. Events are pushed only after both windows have drawn
      // and nothing was pushed yet, so the script is queued once.
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
      if (ids.size() != 2 || !inputs.empty()) return false;
      // Sorting fixes which window is "first" in the report, so the expected string does not
      // depend on which window drew first.
      std::sort(ids.begin(), ids.end());
      auto key = [](WindowId w, SDL_Keycode sym) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = static_cast<Uint32>(w);
        e.key.keysym.sym = sym;
        return e;
      };
      auto text = [](WindowId w, const char* t) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = static_cast<Uint32>(w);
        std::snprintf(e.text.text, sizeof e.text.text, "%s", t);
        return e;
      };
      auto motion = [](WindowId w) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = static_cast<Uint32>(w);
        e.motion.x = 5;
        e.motion.y = 6;
        return e;
      };
      // Last, a key with another event of its window between it and the text after it.
      for (SDL_Event e : {key(ids[0], SDLK_F2), text(ids[1], "z"), key(ids[1], SDLK_F2),
                          text(ids[0], "y"), key(ids[0], SDLK_F3), key(ids[0], SDLK_F4),
                          key(ids[0], SDLK_F5), motion(ids[0]), text(ids[0], "w")})
        SDL_PushEvent(&e);
      // Both windows get a close request after the script, so the run ends with two closing calls.
      for (WindowId w : ids) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = static_cast<Uint32>(w);
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        SDL_PushEvent(&e);
      }
      // Marks the script as queued: on_input ignores everything before it, and the check above
      // stops a second push.
      inputs.push_back("pushed");
      return false;
    };
    h.on_input = [&](WindowId id, const InputEvent& e) {
      if (inputs.empty()) return;
      // The prefix shows whose event each is. In the expected order, z stays with the second
      // window, y stays with the first, and the motion keeps F5 from taking w.
      inputs.push_back((id == ids[0] ? "first " : "second ") + platform_test::describe(e));
    };
    h.on_close = [&](WindowId, bool closing) {
      // A bool adds 0 or 1, so only closing calls are counted.
      closes += closing;
      return true;
    };
    auto error = run_windowed_multi_with(h);
    problems += check(!error, "run failed: " + error.value_or(""));
    problems += check(closes == 2, "closes " + std::to_string(closes));
    std::string got;
    for (const auto& s : inputs) got += s + "; ";
    problems += check(got ==
                          "pushed; first key f2 down; second text z; second key f2 down; "
                          "first text y; first key f3 down; first key f4 down; "
                          "first key f5 down; first move 5,6; first text w; ",
                      "inputs: " + got);
    return problems;
  });
  EXPECT_EQ(result, "");
}

TEST(Sdl, AnIdleLoopSleepsUntilSomethingArrives) {
  // After its one pass the window asks for nothing: the loop sleeps in the window system's
  // wait until the close request a thread posts 300 ms later, turning only a few times
  // on the way (a turn gives up the interpreter lock, the idle hook counts it).
  const std::string result = in_child([] {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::string problems;
    int turns = 0, turns_at_frame = -1, turns_at_close = -1;
    EventLoopWaker waker;
    std::thread poster;
    Hooks h;
    h.on_start = [&](const WindowOpener& opener, const WakerFactory& wakers) {
      // The waker is made in on_start, before any frame, so it is ready when the poster thread
      // starts.
      waker = wakers.make();
      WindowRequest r;
      r.width = 64;
      r.height = 48;
      opener.open_window(r);
    };
    // The first hook counts turns; the second does nothing.
    h.idle = IdleHooks{[&] { ++turns; }, [] {}};
    h.on_frame = [&](WindowId id, bool) {
      // Only the first frame records the count and starts the poster, so a later frame cannot
      // start a second thread.
      if (turns_at_frame < 0) {
        turns_at_frame = turns;
        poster = std::thread([&waker, id] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          // Posted from another thread while the loop waits. Until then nothing is queued for the
          // loop.
          waker.close_window(id);
        });
      }
      return false;
    };
    h.on_close = [&](WindowId, bool closing) {
      if (closing) turns_at_close = turns;
      return true;
    };
    auto error = run_windowed_multi_with(h);
    // Joined after the loop returns. The thread refers to waker, which must still exist when it
    // calls close_window, and destroying a joinable std::thread calls std::terminate.
    if (poster.joinable()) poster.join();
    problems += check(!error, "run failed: " + error.value_or(""));
    problems += check(turns_at_frame >= 0 && turns_at_close >= 0, "no pass or no close");
    // Turns between the first frame and the close. The 300 ms wait must pass in at most 10 of
    // them.
    const int idle_turns = turns_at_close - turns_at_frame;
    problems += check(idle_turns <= 10, "the loop turned " + std::to_string(idle_turns) +
                                            " times while nothing happened");
    return problems;
  });
  EXPECT_EQ(result, "");
}

// Runs the loop against a real X server from Xvfb, and skips when none could be started.
TEST(Sdl, RealDisplayUnderXvfb) {
  const XvfbServer server;
  if (server.name().empty()) GTEST_SKIP() << "Xvfb is not installed or did not start";
  const std::string& name = server.name();

  const std::string result = in_child([&] {
    // Clearing the driver and Wayland settings and naming the Xvfb display leads SDL to its x11
    // driver, which a check below confirms.
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", name.c_str(), 1);
    std::string problems;
    // std::get throws if register_image returned the other alternative; in_child turns that into a
    // reported exception.
    auto image = std::get<cursors::ImageRef>(
        cursors::register_image(std::vector<std::uint8_t>(8 * 8 * 4, 255), 8, 8, 2, 2));
    // Only the id is kept. After the run, the cursor must be ready.
    const std::uint64_t cursor = image->id;
    LoopRun run;
    run.on_opened = [&](OsWindow& w) {
      w.set_cursor(CursorIcon::Text);
      w.set_maximized(true);
      w.drag_window();
      w.show_window_menu(5, 5);
    };
    auto error = run_windowed_multi_with(run.hooks(3));
    problems += check(!error, "run failed: " + error.value_or(""));
    problems += check(sdl::driver_name() == "x11", "driver " + sdl::driver_name());
    problems += check(run.frames == 3, "frames " + std::to_string(run.frames));
    problems += check(cursors::is_ready(cursor), "custom cursor not made");

    // The é makes the round trip carry multibyte UTF-8 text.
    problems += check(clipboard::write_text("zav clipboard é"), "clipboard write failed");
    auto text = clipboard::read_text();
    problems += check(text == std::optional<std::string>("zav clipboard é"),
                      "clipboard read gave " + text.value_or("(none)"));
    // The explicit length keeps the NUL inside the string, and text containing it must be refused.
    problems += check(!clipboard::write_text(std::string("a\0b", 3)), "text with NUL written");
    return problems;
  });
  EXPECT_EQ(result, "");
}

#ifdef ZAV_TEST_HAVE_X11
TEST(Sdl, TheWindowManagerHearsWindowMovesAndTheWindowMenu) {
  // A client listening on the root window, as a window manager does, gets the move request
  // with the pointer's place on the screen, and the window menu request with the point on
  // the screen it was asked for.
  const XvfbServer server;
  if (server.name().empty()) GTEST_SKIP() << "Xvfb is not installed or did not start";
  const std::string& name = server.name();

  const std::string result = in_child([&] {
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    setenv("DISPLAY", name.c_str(), 1);
    std::string problems;
    Display* wm = XOpenDisplay(name.c_str());
    // If the listener's own X connection fails, this becomes the report and no loop is run.
    if (!wm) return std::string("no connection to the X server");
    const ::Window root = DefaultRootWindow(wm);
    // Client messages sent to the root with SubstructureNotifyMask are delivered to clients that
    // selected it, which is how this connection hears the window's requests.
    XSelectInput(wm, root, SubstructureNotifyMask);
    // XSync makes the server apply the selection before the window sends anything.
    XSync(wm, False);
    std::vector<std::string> heard;
    LoopRun run;
    run.on_opened = [&](OsWindow& w) {
      const auto x = w.x11_window();
      if (!x) {
        problems += "no X window; ";
        return;
      }
      const auto xwindow = static_cast<::Window>(x->window);
      // Puts the pointer at 123,45 on the root, so the move request carries a known position.
      XWarpPointer(wm, None, root, 0, 0, 0, 0, 123, 45);
      XSync(wm, False);
      w.drag_window();
      // The point has fractions, and the expected message carries 5 and 8. So it is rounded to the
      // nearest pixel and offset by the window's origin on the root.
      w.show_window_menu(5.4, 7.6);
      int wx = 0, wy = 0;
      ::Window child = 0;
      // Finds the window's origin on the root, which the expected window menu message adds to the
      // point.
      XTranslateCoordinates(wm, xwindow, root, 0, 0, &wx, &wy, &child);
      // XSync waits until the server has handled everything sent so far, so both messages are
      // queued before XPending drains them.
      XSync(wm, False);
      while (XPending(wm)) {
        XEvent ev;
        XNextEvent(wm, &ev);
        // Other notifications from the root, such as the window mapping, are skipped; only client
        // messages count.
        if (ev.type != ClientMessage) continue;
        char* type = XGetAtomName(wm, ev.xclient.message_type);
        std::string seen = std::string(type ? type : "?") +
                           (ev.xclient.window == xwindow ? " own" : " other") + " " +
                           std::to_string(ev.xclient.format);
        if (type) XFree(type);
        // A format 32 message carries five longs, and all five are printed.
        for (int i = 0; i < 5; ++i) {
          seen += ' ';
          seen += std::to_string(ev.xclient.data.l[i]);
        }
        heard.push_back(seen);
      }
      // _NET_WM_MOVERESIZE carries the pointer's root position 123,45, direction 8 (a move, in
      // EWMH), button 1 and source 1. _GTK_SHOW_WINDOW_MENU carries 0 and then the root point.
      // Both must name this window.
      const std::string want[] = {"_NET_WM_MOVERESIZE own 32 123 45 8 1 1",
                                  "_GTK_SHOW_WINDOW_MENU own 32 0 " + std::to_string(wx + 5) + " " +
                                      std::to_string(wy + 8) + " 0 0"};
      std::string got;
      for (const auto& h : heard) got += h + "; ";
      problems +=
          check(heard.size() == 2 && heard[0] == want[0] && heard[1] == want[1], "heard: " + got);
    };
    auto error = run_windowed_multi_with(run.hooks(2));
    problems += check(!error, "run failed: " + error.value_or(""));
    // Closes the listener's connection only after the run has ended.
    XCloseDisplay(wm);
    return problems;
  });
  EXPECT_EQ(result, "");
}
#endif

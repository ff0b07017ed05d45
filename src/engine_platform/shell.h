#pragma once
// The platform shell: the process's one windowed event loop, the OS windows it opens,
// and the handles other code uses to post requests to it. The shell knows OS windows,
// not trees: everything about trees, input meaning, frames and closing is done by the
// hooks the application hands to `run_windowed_multi_with`.
//
// Two backends serve the same loop: SDL2 (real windows) and a scripted fake that tests
// drive (see fake_backend.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "access/access.h"
#include "access/adapter.h"
#include "engine_core/input.h"
#include "engine_platform/cursors.h"
#include "engine_platform/os_events.h"

namespace engine_platform {

struct Icon {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

// What the application asks for when it opens one window.
struct WindowRequest {
  std::optional<std::pair<double, double>> min_size;  // logical
  std::optional<Icon> icon;
  bool decorations = true;
  bool maximized = false;
  bool fullscreen = false;
  bool transparent = false;
  bool blur_behind = false;
  bool click_through = false;
  std::string title;
  std::optional<std::uint32_t> max_frames;
  std::uint32_t width = 0, height = 0;  // logical
  std::size_t index = 0;
};

// One OS window. All operations run on the loop thread.
class OsWindow {
 public:
  explicit OsWindow(WindowId id) : id_(id) {}
  virtual ~OsWindow() = default;
  OsWindow(const OsWindow&) = delete;
  OsWindow& operator=(const OsWindow&) = delete;

  WindowId id() const { return id_; }

  virtual double scale_factor() const = 0;
  // The refresh rate of the display the window is on, in Hz; 0 when unknown.
  virtual double refresh_rate() const { return 0.0; }
  // Inner size in physical pixels.
  virtual std::pair<std::uint32_t, std::uint32_t> inner_size() const = 0;
  // Asks for a logical inner size; returns whether it took effect at once.
  virtual bool request_inner_size(double width, double height) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void set_blur(bool blur) = 0;
  // Whether the window takes pointer input; an error text when the OS refuses.
  virtual std::optional<std::string> set_cursor_hittest(bool hittest) = 0;
  // Borderless fullscreen on the window's current screen, or none.
  virtual void set_fullscreen(bool fullscreen) = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void set_min_inner_size(std::optional<std::pair<double, double>> size) = 0;
  // Sets or clears the icon; returns false when the OS refuses the image.
  virtual bool set_icon(const Icon* icon) = 0;
  virtual void set_minimized(bool minimized) = 0;
  // Unknown when the OS cannot tell.
  virtual std::optional<bool> is_minimized() const = 0;
  virtual void set_maximized(bool maximized) = 0;
  virtual bool is_maximized() const = 0;
  virtual bool has_focus() const = 0;
  // Where the window's content starts on the screen, when the window system tells.
  virtual std::optional<std::pair<int, int>> screen_position() const { return std::nullopt; }
  virtual std::string title() const { return {}; }
  // None when the OS reports no theme.
  virtual std::optional<Theme> theme() const = 0;
  virtual void set_decorations(bool on) = 0;
  virtual bool decorations() const = 0;
  virtual void set_ime_allowed(bool allowed) = 0;
  virtual void set_cursor(WindowCursor cursor) = 0;
  // Starts moving the window with the pointer (the OS takes over until release).
  virtual void drag_window() = 0;
  // Shows the OS window menu at a point in the window's pixels.
  virtual void show_window_menu(double x, double y) = 0;
  // Copies the given rectangles (whole frame when empty) of a premultiplied RGBA8 frame,
  // `width * 4` bytes a row, to the window's surface and shows them. A window system
  // without a surface ignores it. With `moved` (only with rects), the part of the region
  // that stays inside it after moving by (dx, dy) holds the last frame's pixels moved:
  // a surface still holding the last frame moves them, any other copies the region.
  struct PixelRect {
    std::uint32_t x = 0, y = 0, width = 0, height = 0;
  };
  struct PixelMove {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::int64_t dx = 0, dy = 0;
  };
  virtual void present_pixels(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                              const std::vector<PixelRect>& rects,
                              const std::optional<PixelMove>& moved = std::nullopt) {
    (void)rgba, (void)width, (void)height, (void)rects, (void)moved;
  }
  // The window system's own buffer of the window's pixels, for frames to be drawn into
  // where they are shown: premultiplied B, G, R, A bytes (the alpha byte may be padding
  // nothing reads), `width * 4` bytes a row. `key` names the buffer: the same key is
  // the same memory, holding what was last drawn there. Valid until the next call;
  // none when the window has no such buffer.
  struct LentPixels {
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0, height = 0;
    const void* key = nullptr;
  };
  virtual std::optional<LentPixels> lend_pixels() { return std::nullopt; }
  // Shows rectangles (all of it when empty) of the lent buffer, drawn there already;
  // with `moved`, the region moved in it is shown too.
  virtual void show_lent(const std::vector<PixelRect>& rects,
                         const std::optional<PixelMove>& moved = std::nullopt) {
    (void)rects, (void)moved;
  }
  // The window's Xlib display and X11 window, for a GPU surface on it; none on
  // other window systems.
  struct X11Window {
    void* display = nullptr;
    std::uint64_t window = 0;
  };
  virtual std::optional<X11Window> x11_window() const { return std::nullopt; }

  // Asks for a redraw: the loop delivers `os::RedrawRequested` for this window once the
  // current batch of events has been handled.
  void request_redraw() { redraw_pending_.store(true, std::memory_order_release); }
  bool redraw_pending() const { return redraw_pending_.load(std::memory_order_acquire); }
  bool take_redraw() { return redraw_pending_.exchange(false, std::memory_order_acq_rel); }

 private:
  WindowId id_;
  std::atomic<bool> redraw_pending_{false};
};

// A window-system backend: makes OS windows and cursors and collects OS events.
class Backend {
 public:
  virtual ~Backend() = default;
  // Makes an invisible window with the request's attributes; null with `error` set on failure.
  virtual std::shared_ptr<OsWindow> create_window(const WindowRequest& request,
                                                  std::string& error) = 0;
  // Collects the OS events that are waiting, in arrival order. With `wait`, first sleeps
  // until an event arrives or `wake` is called. Returns false when the loop must end at
  // once (the window system went away).
  virtual bool pump(bool wait, const std::function<void(WindowId, WindowEvent)>& sink) = 0;
  // As `pump`, sleeping at most `timeout` for the first event. A backend without timed
  // waits collects what is waiting without sleeping.
  virtual bool pump_for(std::chrono::milliseconds timeout,
                        const std::function<void(WindowId, WindowEvent)>& sink) {
    (void)timeout;
    return pump(false, sink);
  }
  // Any thread: interrupts a waiting `pump`.
  virtual void wake() = 0;
  // Makes an OS cursor from an image, or null when the window system refuses it.
  virtual std::shared_ptr<const OsCursor> make_cursor(const CursorSource& source) = 0;
  // The OS accessibility display settings, when the OS tells them.
  virtual std::optional<bool> reduced_motion() { return std::nullopt; }
  virtual std::optional<bool> high_contrast() { return std::nullopt; }
  // Whether the shell publishes accessibility trees to the desktop for this backend's
  // windows (see atspi.h).
  virtual bool publishes_accessibility() const { return false; }
};

// A backend, or the window system's reason why no loop can be made.
using BackendFactory = std::function<std::variant<std::unique_ptr<Backend>, std::string>()>;

// ---- platform events --------------------------------------------------------------

using AccessEvent = zav::access::AdapterEvent;  // initial tree, action request, deactivated

namespace platform_event {
struct Accessibility {
  WindowId id = 0;
  AccessEvent event;
};
struct OpenWindow {
  WindowRequest request;
};
struct Wake {};
struct CloseWindow {
  WindowId id = 0;
};
struct ReportSize {
  WindowId id = 0;
};
}  // namespace platform_event

using PlatformEvent =
    std::variant<platform_event::Accessibility, platform_event::OpenWindow, platform_event::Wake,
                 platform_event::CloseWindow, platform_event::ReportSize>;

namespace detail {
// The loop's channel for platform events: posting is thread-safe and ordered; once the
// loop has ended, posts are dropped.
class Channel {
 public:
  bool post(PlatformEvent event);
  // Wakes the backend without posting anything.
  void nudge();
  // Called by the loop after each pump, before `take`: the next post wakes the backend
  // again. Until then further wakes are folded into the one on its way, so a thread
  // posting in a burst cannot flood the window system's queue.
  void rearm();
  std::vector<PlatformEvent> take();
  bool empty();
  void attach(Backend* backend);
  void close();

 private:
  std::mutex mutex_;
  std::vector<PlatformEvent> queue_;
  Backend* backend_ = nullptr;
  bool open_ = false;
  bool wake_sent_ = false;
  void wake_locked();
};
}  // namespace detail

// A cloneable handle, usable on any thread, that posts requests to the running loop.
// Once the loop has ended (or for a default-made waker) every operation does nothing.
class EventLoopWaker {
 public:
  EventLoopWaker() = default;
  void wake() const;
  void close_window(WindowId id) const;
  void report_size(WindowId id) const;

 private:
  friend class WakerFactory;
  friend class WindowOpener;
  explicit EventLoopWaker(std::shared_ptr<detail::Channel> channel)
      : channel_(std::move(channel)) {}
  void post(PlatformEvent event) const;
  std::shared_ptr<detail::Channel> channel_;
};

// Given only to the start hook: posts window requests.
class WindowOpener {
 public:
  explicit WindowOpener(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
  void open_window(WindowRequest request) const;

 private:
  std::shared_ptr<detail::Channel> channel_;
};

class WakerFactory {
 public:
  explicit WakerFactory(std::shared_ptr<detail::Channel> channel) : channel_(std::move(channel)) {}
  EventLoopWaker make() const { return EventLoopWaker(channel_); }

 private:
  std::shared_ptr<detail::Channel> channel_;
};

// ---- the loop ---------------------------------------------------------------------

// The shell's record of one open OS window.
struct PerWindow {
  std::optional<std::uint32_t> max_frames;
  std::shared_ptr<OsWindow> window;
  std::shared_ptr<zav::access::WindowAdapter> adapter;
  double cursor_x = 0, cursor_y = 0;  // last pointer position, physical pixels
  Modifiers modifiers;
  std::uint32_t frames = 0;
  bool redraw_requested = true;
  bool animating = true;
  // A paced window's next pass waits for this time (its next refresh); none: at once.
  std::optional<std::chrono::steady_clock::time_point> due;
  std::optional<bool> reduced_motion;
  std::optional<bool> high_contrast;

  // Marks the redraw as asked for by the program, then asks the OS window for it.
  void request_redraw();
};

enum class ControlFlow { Poll, Wait };

// Lets hooks end the loop.
class LoopControl {
 public:
  virtual ~LoopControl() = default;
  virtual void exit() = 0;
};

// Give up the interpreter lock before the loop sleeps, and take it back after.
struct IdleHooks {
  std::function<void()> release;
  std::function<void()> retake;
};

struct Hooks {
  // Right after the OS window was made and shown: returns whether it is kept. A hook
  // that fails for good asks the loop to exit through `loop`.
  std::function<bool(std::size_t index, const std::shared_ptr<OsWindow>& window, LoopControl& loop)>
      on_window_opened;
  // The window system refused to make the window of request `index` (`error` says why).
  // A hook that cannot go on without it asks the loop to exit through `loop`. Without
  // this hook the refusal is logged and the loop goes on with the other windows.
  std::function<void(std::size_t index, const std::string& error, LoopControl& loop)>
      on_window_failed;
  // One pass of a window on its redraw request; `os_requested` is true when nobody in
  // the program asked for this redraw. Returns whether the window keeps redrawing
  // (animating). The shell then counts the pass, closes the window at `max_frames`,
  // asks for the next redraw and picks poll or wait.
  std::function<bool(WindowId id, bool os_requested)> on_frame;
  // The accessibility tree update the window's adapter publishes.
  std::function<zav::access::TreeUpdate(WindowId id)> build_access_update;
  // Runs once before the loop turns; posts the window requests and makes wakers.
  std::function<void(const WindowOpener& opener, const WakerFactory& wakers)> on_start;
  // One input event of a window, in physical pixels.
  std::function<void(WindowId id, const InputEvent& event)> on_input;
  std::function<void(WindowId id, zav::access::ActionRequest request)> on_access_action;
  // closing false: may the window close? closing true: it closes now.
  std::function<bool(WindowId id, bool closing)> on_close;
  std::optional<IdleHooks> idle;
  // Optional: the pacing of a window's passes, asked after each pass: the refresh
  // interval its presentation waits for, or none when it presents at once.
  std::function<std::optional<std::chrono::nanoseconds>(WindowId id)> frame_interval;
  // Optional: hands over each open window's accessibility adapter, for tests that act as
  // an assistive client.
  std::function<void(WindowId id, const std::shared_ptr<zav::access::WindowAdapter>& adapter)>
      on_adapter;
};

// Makes the loop with the backend the factory gives, runs it until the last window has
// closed (or a hook asked it to exit), and returns nothing; or returns the window
// system's error, before any hook ran, when no loop can be made. Loop thread only.
std::optional<std::string> run_with_backend(const BackendFactory& factory, Hooks hooks);

// The same with the SDL2 backend; the process makes at most one such loop, and the first
// attempt counts even when it fails. Must be called on the main thread.
std::optional<std::string> run_windowed_multi_with(Hooks hooks);

// Whether `run_windowed_multi_with` was called before in this process.
bool event_loop_attempted();

}  // namespace engine_platform

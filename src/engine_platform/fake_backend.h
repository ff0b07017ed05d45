#pragma once
// A scripted window system for tests: windows are plain records, and a test posts the OS
// events (resize, pointer, keys, text, close requests, focus, scale changes) the loop
// then handles as if the OS had sent them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_platform/shell.h"

namespace engine_platform {

// What the fake window system knows about one window.
struct FakeWindowRecord {
  WindowId id = 0;
  std::size_t index = 0;
  std::string title;
  std::uint32_t width = 0, height = 0;  // physical pixels
  double scale = 1.0;
  bool visible = false;
  bool decorations = true;
  bool maximized = false;
  std::optional<bool> minimized = false;
  bool fullscreen = false;
  bool transparent = false;
  bool blur = false;
  bool hittest = true;
  bool focused = false;
  bool ime_allowed = false;
  bool destroyed = false;
  std::optional<std::pair<double, double>> min_size;
  bool has_icon = false;
  std::optional<Theme> theme;
  WindowCursor cursor = CursorIcon::Default;
  int cursor_sets = 0;
  int drags = 0;
  std::vector<std::pair<double, double>> menus;
};

class FakeScript {
 public:
  // Any thread: queues an OS event for a window; the loop handles it in posting order.
  void post(WindowId id, WindowEvent event);

  // Scale factor of windows made from now on.
  void set_scale(double scale);
  // Makes the next window creation fail.
  void fail_next_window();
  // Makes click-through refused with this text.
  void refuse_click_through(std::string reason);
  // Accessibility display settings the fake OS reports (none: it cannot tell).
  void set_reduced_motion(std::optional<bool> on);
  void set_high_contrast(std::optional<bool> on);
  // A loop that would wait longer than this ends instead, so a broken test cannot hang.
  void set_wait_limit(std::chrono::milliseconds limit);

  std::vector<WindowId> window_ids() const;
  std::optional<FakeWindowRecord> window(WindowId id) const;
  int waits() const;
  int polls() const;
  // How often the loop slept until a paced frame was due.
  int timed_waits() const;
  bool timed_out() const;
  int cursors_made() const;
  // How often the loop was woken through the backend.
  int wakes() const;

 private:
  friend class FakeBackend;
  friend class FakeWindow;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<WindowId, WindowEvent>> queue_;
  std::map<WindowId, FakeWindowRecord> windows_;
  WindowId next_id_ = 1;
  double scale_ = 1.0;
  bool fail_next_ = false;
  std::optional<std::string> refuse_click_through_;
  std::optional<bool> reduced_motion_, high_contrast_;
  std::chrono::milliseconds wait_limit_{10000};
  bool woken_ = false;
  bool timed_out_ = false;
  int waits_ = 0, polls_ = 0, timed_waits_ = 0, cursors_made_ = 0, wakes_ = 0;
};

// A factory for `run_with_backend` over the script; with `refuse`, no loop can be made
// and the text is the window system's reason.
BackendFactory fake_backend_factory(std::shared_ptr<FakeScript> script,
                                    std::optional<std::string> refuse = std::nullopt);

}  // namespace engine_platform

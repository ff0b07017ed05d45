// A window system window for tests: it records what frames show on it, lends its own
// buffer when given one, and reports the size, scale and refresh rate a test sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_platform/shell.h"

namespace runtime_fixture {

// Every field is public, so a test sets the size, scale, refresh rate or buffer before the engine
// asks, then reads what was recorded.
class ShowingWindow final : public engine_platform::OsWindow {
 public:
  using OsWindow::OsWindow;
  // One entry is kept for each frame shown. lent is true when the frame came through show_lent and
  // false when it came through present_pixels. Only the rects and move are kept, never the pixels.
  struct Shown {
    bool lent;
    std::vector<PixelRect> rects;
    std::optional<PixelMove> moved;
  };
  std::vector<Shown> shown;
  std::vector<std::uint8_t> buffer;  // lent when not empty
  double hz = 0;                     // the display's refresh rate; 0: unknown
  double scale = 1;
  std::uint32_t width = 400, height = 300;
  bool minimized = false;
  int cursor_sets = 0;
  engine_platform::WindowCursor cursor = engine_platform::CursorIcon::Default;  // the last set
  int drags = 0;
  bool maximized = false, fullscreen = false;
  std::vector<std::pair<double, double>> menus;
  std::vector<std::pair<double, double>> size_requests;  // logical sizes asked for

  double scale_factor() const override { return scale; }
  double refresh_rate() const override { return hz; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {width, height}; }
  // The logical size is recorded and false is returned, while width and height stay unchanged.
  // inner_size keeps reporting what the test set.
  bool request_inner_size(double w, double h) override {
    size_requests.emplace_back(w, h);
    return false;
  }
  void set_title(const std::string&) override {}
  void set_visible(bool) override {}
  void set_blur(bool) override {}
  std::optional<std::string> set_cursor_hittest(bool) override { return std::nullopt; }
  void set_fullscreen(bool on) override { fullscreen = on; }
  bool is_fullscreen() const override { return fullscreen; }
  void set_min_inner_size(std::optional<std::pair<double, double>>) override {}
  bool set_icon(const engine_platform::Icon*) override { return true; }
  void set_minimized(bool on) override { minimized = on; }
  // This always returns a value, never nullopt.
  std::optional<bool> is_minimized() const override { return minimized; }
  void set_maximized(bool on) override { maximized = on; }
  bool is_maximized() const override { return maximized; }
  bool has_focus() const override { return true; }
  std::optional<engine_platform::Theme> theme() const override { return std::nullopt; }
  void set_decorations(bool) override {}
  bool decorations() const override { return true; }
  void set_ime_allowed(bool) override {}
  // Every call is counted, including repeats of the same cursor, so a test can see that a cursor
  // was set again.
  void set_cursor(engine_platform::WindowCursor c) override {
    cursor = std::move(c);
    ++cursor_sets;
  }
  void drag_window() override { ++drags; }
  void show_window_menu(double x, double y) override { menus.emplace_back(x, y); }
  // The pixel pointer and its dimensions are ignored here.
  void present_pixels(const std::uint8_t*, std::uint32_t, std::uint32_t,
                      const std::vector<PixelRect>& rects,
                      const std::optional<PixelMove>& moved) override {
    shown.push_back({false, rects, moved});
  }
  // An empty buffer lends nothing. A non-empty one hands out its data with the current width and
  // height, and no check ties its size to them.
  std::optional<LentPixels> lend_pixels() override {
    if (buffer.empty()) return std::nullopt;
    return LentPixels{buffer.data(), width, height, buffer.data()};
  }
  void show_lent(const std::vector<PixelRect>& rects,
                 const std::optional<PixelMove>& moved) override {
    shown.push_back({true, rects, moved});
  }
};

}  // namespace runtime_fixture

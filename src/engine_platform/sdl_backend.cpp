// The SDL2 backend: real OS windows (X11 or Wayland, or SDL's offscreen driver when the
// user asks for it with SDL_VIDEODRIVER).

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "engine_platform/sdl_keys.h"
#include "engine_platform/sdl_video.h"
#include "engine_platform/shell.h"

#if defined(ZAV_PLATFORM_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
// Defined only when the build asks for X11 and SDL was built with its X11 driver; it gates the X11
// helpers below and the X11 branches of x11_window, drag_window and show_window_menu, which
// otherwise return nothing or do nothing.
#define ZAV_PLATFORM_X11 1
#endif

namespace engine_platform {

namespace {

// Converts w x h RGBA pixels into a window surface of the 32-bit formats
// windows usually get, in a loop the compiler vectorises (SDL_ConvertPixels
// takes several times as long); false for any other format. ARGB8888 and
// XRGB8888 (SDL's RGB888) lie in memory as B, G, R, A/X on a little-endian
// machine; the padding byte of XRGB8888 gets the alpha, which nothing reads.
bool convert_fast(std::uint32_t w, std::uint32_t h, const std::uint8_t* src, std::size_t src_pitch,
                  Uint32 format, std::uint8_t* dst, std::size_t dst_pitch) {
  // The byte swap below assumes little-endian word loads; returning false sends the caller to
  // SDL_ConvertPixels instead.
  if (SDL_BYTEORDER != SDL_LIL_ENDIAN) return false;
  if (format != SDL_PIXELFORMAT_RGB888 && format != SDL_PIXELFORMAT_ARGB8888) return false;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* s = src + y * src_pitch;
    std::uint8_t* d = dst + y * dst_pitch;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t v;
      // memcpy rather than a pointer cast, so pixels at any alignment are read without undefined
      // behaviour.
      std::memcpy(&v, s + std::size_t{x} * 4, 4);
      // Swaps the lowest and third bytes and keeps the other two: source bytes R=11, G=22, B=33,
      // A=44 load as 0x44332211 and store as 0x44112233, which lies in memory as 33, 22, 11, 44,
      // that is B, G, R, A.
      const std::uint32_t out = ((v & 0xFFu) << 16) | (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu);
      std::memcpy(d + std::size_t{x} * 4, &out, 4);
    }
  }
  return true;
}

// Moves the part of a region of the surface (clamped to w x h) that stays inside it
// after moving by (dx, dy), in place, as a scroll does; the clamped region, to show.
std::optional<SDL_Rect> move_region(SDL_Surface* surface, std::uint32_t w, std::uint32_t h,
                                    const OsWindow::PixelMove& m) {
  // The region is clamped to the surface first, so a region running past the edge moves only what
  // the surface holds.
  const std::int64_t X0 = std::min<std::int64_t>(m.x0, w), X1 = std::min<std::int64_t>(m.x1, w);
  const std::int64_t Y0 = std::min<std::int64_t>(m.y0, h), Y1 = std::min<std::int64_t>(m.y1, h);
  if (X0 >= X1 || Y0 >= Y1) return std::nullopt;
  // Keeps the source columns whose destination stays inside the region: X0=0, X1=100, dx=10 gives
  // x0=0 and x1=90, so columns 0..89 land on 10..99; dx=-10 gives x0=10, x1=100.
  const std::int64_t x0 = std::max(X0, X0 - m.dx), x1 = std::min(X1, X1 - m.dx);
  const std::int64_t y0 = std::max(Y0, Y0 - m.dy), y1 = std::min(Y1, Y1 - m.dy);
  // A move as large as the region copies nothing, but the clamped region is still returned so the
  // caller shows it.
  if (x0 < x1 && y0 < y1) {
    const std::size_t bpp = surface->format->BytesPerPixel, pitch = std::size_t(surface->pitch);
    auto* px = static_cast<std::uint8_t*>(surface->pixels);
    const std::size_t bytes = std::size_t(x1 - x0) * bpp;
    // Rows moving down are taken from the bottom up, so none is overwritten unread.
    auto row = [&](std::int64_t y) {
      // memmove, since a horizontal move overlaps source and destination within one row.
      std::memmove(px + std::size_t(y + m.dy) * pitch + std::size_t(x0 + m.dx) * bpp,
                   px + std::size_t(y) * pitch + std::size_t(x0) * bpp, bytes);
    };
    // dy of zero or less walks top down, which reads each row before any row above it is written.
    if (m.dy > 0) {
      for (std::int64_t y = y1 - 1; y >= y0; --y) row(y);
    } else {
      for (std::int64_t y = y0; y < y1; ++y) row(y);
    }
  }
  // The whole clamped region, not only the moved part, since the uncovered strip changes too.
  return SDL_Rect{int(X0), int(Y0), int(X1 - X0), int(Y1 - Y0)};
}

// Owns one SDL_Cursor; the destructor hands it back to SDL only while the video subsystem is still
// initialised, so a cursor outliving it is left alone.
class SdlCursor final : public OsCursor {
 public:
  explicit SdlCursor(SDL_Cursor* cursor) : cursor(cursor) {}
  ~SdlCursor() override {
    if (cursor && SDL_WasInit(SDL_INIT_VIDEO)) SDL_FreeCursor(cursor);
  }
  SDL_Cursor* cursor;
};

// SDL has fewer system cursors than CursorIcon has values, so several icons share one: Pointer,
// Grab and Grabbing all give the hand, and Help, Copy and ContextMenu the arrow.
SDL_SystemCursor system_cursor(CursorIcon icon) {
  switch (icon) {
    case CursorIcon::Default:
      return SDL_SYSTEM_CURSOR_ARROW;
    case CursorIcon::Pointer:
      return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::Text:
      return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorIcon::Grab:
      return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::Grabbing:
      return SDL_SYSTEM_CURSOR_HAND;
    case CursorIcon::Move:
      return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorIcon::NotAllowed:
      return SDL_SYSTEM_CURSOR_NO;
    case CursorIcon::Wait:
      return SDL_SYSTEM_CURSOR_WAIT;
    case CursorIcon::Progress:
      return SDL_SYSTEM_CURSOR_WAITARROW;
    case CursorIcon::Crosshair:
      return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorIcon::Help:
      return SDL_SYSTEM_CURSOR_ARROW;
    case CursorIcon::ColResize:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorIcon::RowResize:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorIcon::EwResize:
      return SDL_SYSTEM_CURSOR_SIZEWE;
    case CursorIcon::NsResize:
      return SDL_SYSTEM_CURSOR_SIZENS;
    case CursorIcon::NeswResize:
      return SDL_SYSTEM_CURSOR_SIZENESW;
    case CursorIcon::NwseResize:
      return SDL_SYSTEM_CURSOR_SIZENWSE;
    case CursorIcon::Copy:
      return SDL_SYSTEM_CURSOR_ARROW;
    case CursorIcon::Cell:
      return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorIcon::ContextMenu:
      return SDL_SYSTEM_CURSOR_ARROW;
    case CursorIcon::ZoomIn:
      return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorIcon::ZoomOut:
      return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorIcon::AllScroll:
      return SDL_SYSTEM_CURSOR_SIZEALL;
  }
  // Reached only by a value outside the listed enumerators.
  return SDL_SYSTEM_CURSOR_ARROW;
}

// The system cursors, made on first use and shared by every window.
struct SystemCursors {
  // One slot per SDL system cursor, indexed by SDL_SystemCursor, so icons that map to the same
  // cursor share one SdlCursor.
  std::array<std::shared_ptr<SdlCursor>, SDL_NUM_SYSTEM_CURSORS> made;
  SDL_Cursor* get(CursorIcon icon) {
    const auto which = system_cursor(icon);
    auto& slot = made[static_cast<std::size_t>(which)];
    if (!slot) {
      SDL_Cursor* c = SDL_CreateSystemCursor(which);
      // A failed creation leaves the slot empty, so the next call tries again.
      if (!c) return nullptr;
      // The SdlCursor frees the SDL cursor once the last owner of this SystemCursors, the backend
      // or a window, lets it go.
      slot = std::make_shared<SdlCursor>(c);
    }
    return slot->cursor;
  }
};

// Wraps one SDL_Window; its id comes from SDL_GetWindowID, the same id SDL puts in every event for
// it and the key of the backend's maps.
class SdlWindow final : public OsWindow {
 public:
  SdlWindow(SDL_Window* window, std::shared_ptr<SystemCursors> system)
      : OsWindow(SDL_GetWindowID(window)), window_(window), system_(std::move(system)) {}
  // The window is destroyed before release_held, so by then the held surface is no longer the
  // window's and release_held frees it itself.
  ~SdlWindow() override {
    if (window_ && SDL_WasInit(SDL_INIT_VIDEO)) {
      SDL_DestroyWindow(window_);
      release_held();
    }
  }

  SDL_Window* raw() const { return window_; }

  // 0.0 means unknown: either the query failed or SDL reports no rate.
  double refresh_rate() const override {
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(window_, &mode) != 0) return 0.0;
    return mode.refresh_rate > 0 ? static_cast<double>(mode.refresh_rate) : 0.0;
  }
  // Physical pixels over logical units: a window 1280 wide in logical units with 2560 pixels gives
  // 2.0; a zero or unreadable size gives 1.0.
  double scale_factor() const override {
    int w = 0, h = 0, pw = 0, ph = 0;
    SDL_GetWindowSize(window_, &w, &h);
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    if (w <= 0 || pw <= 0) return 1.0;
    const double f = static_cast<double>(pw) / w;
    return std::isfinite(f) && f > 0 ? f : 1.0;
  }
  // In physical pixels; a negative size from SDL becomes 0.
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override {
    int pw = 0, ph = 0;
    SDL_GetWindowSizeInPixels(window_, &pw, &ph);
    return {static_cast<std::uint32_t>(std::max(pw, 0)),
            static_cast<std::uint32_t>(std::max(ph, 0))};
  }
  // The request is in logical units and clamped by clamp_side; true only when the size read back
  // right away matches the clamped request.
  bool request_inner_size(double width, double height) override {
    if (!std::isfinite(width) || !std::isfinite(height)) return false;
    const int w = clamp_side(width), h = clamp_side(height);
    SDL_SetWindowSize(window_, w, h);
    int now_w = 0, now_h = 0;
    SDL_GetWindowSize(window_, &now_w, &now_h);
    return now_w == w && now_h == h;
  }
  void set_title(const std::string& title) override { SDL_SetWindowTitle(window_, title.c_str()); }
  void set_visible(bool visible) override {
    if (visible) {
      SDL_ShowWindow(window_);
    } else {
      SDL_HideWindow(window_);
    }
  }
  void set_blur(bool) override {}  // no compositor blur through SDL
  // nullopt means success: only keeping hit testing on succeeds, and turning it off returns the
  // message.
  std::optional<std::string> set_cursor_hittest(bool hittest) override {
    if (hittest) return std::nullopt;
    return std::string("the window system cannot let pointer input pass through a window");
  }
  // Desktop fullscreen, which keeps the display mode as it is.
  void set_fullscreen(bool on) override {
    SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  // SDL_WINDOW_FULLSCREEN_DESKTOP includes the SDL_WINDOW_FULLSCREEN bit, so both kinds of
  // fullscreen count.
  bool is_fullscreen() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
  }
  void set_min_inner_size(std::optional<std::pair<double, double>> size) override {
    // SDL refuses a zero side; one pixel is no limit in practice.
    int w = 1, h = 1;
    if (size) {
      w = std::max(1, clamp_side(size->first));
      h = std::max(1, clamp_side(size->second));
    }
    SDL_SetWindowMinimumSize(window_, w, h);
  }
  // Sides must be 1..4096 and the buffer exactly width x height x 4 bytes: a 16 x 16 icon needs
  // 1024.
  bool set_icon(const Icon* icon) override {
    if (!icon) return true;  // SDL keeps the last icon; there is no way to clear it
    if (icon->width == 0 || icon->height == 0 || icon->width > 4096 || icon->height > 4096 ||
        icon->rgba.size() != std::size_t{icon->width} * icon->height * 4) {
      return false;
    }
    // The surface wraps the icon's bytes without owning them; RGBA32 is the R, G, B, A byte order,
    // and the pitch is width x 4 with no padding.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(icon->rgba.data()), static_cast<int>(icon->width),
        static_cast<int>(icon->height), 32, static_cast<int>(icon->width * 4),
        SDL_PIXELFORMAT_RGBA32);
    if (!surface) return false;
    SDL_SetWindowIcon(window_, surface);
    // Freed as soon as SDL_SetWindowIcon returns; the icon's own buffer is untouched.
    SDL_FreeSurface(surface);
    return true;
  }
  void set_minimized(bool on) override {
    if (on) {
      SDL_MinimizeWindow(window_);
    } else {
      SDL_RestoreWindow(window_);
    }
  }
  // This backend always has an answer, so the optional is never empty.
  std::optional<bool> is_minimized() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
  }
  void set_maximized(bool on) override {
    if (on) {
      SDL_MaximizeWindow(window_);
    } else {
      SDL_RestoreWindow(window_);
    }
  }
  bool is_maximized() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0;
  }
  bool has_focus() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  }
  std::optional<std::pair<int, int>> screen_position() const override {
    int x = 0, y = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    // SDL reports logical units; the accessibility tree is in physical pixels.
    const double f = scale_factor();
    // Example: a logical position of 100 at scale 2.0 reports 200.
    return std::make_pair(static_cast<int>(std::lround(x * f)),
                          static_cast<int>(std::lround(y * f)));
  }
  std::string title() const override {
    const char* t = SDL_GetWindowTitle(window_);
    // A null title from SDL becomes the empty string.
    return t ? t : "";
  }
  // SDL gives no light or dark theme, so none is reported.
  std::optional<Theme> theme() const override { return std::nullopt; }
  void set_decorations(bool on) override {
    const bool now = (SDL_GetWindowFlags(window_) & SDL_WINDOW_BORDERLESS) == 0;
    // Toggled only when the state differs.
    if (now != on) SDL_SetWindowBordered(window_, on ? SDL_TRUE : SDL_FALSE);
  }
  bool decorations() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_BORDERLESS) == 0;
  }
  // SDL2's text input is not per window: this turns the IME on or off for all windows at once.
  void set_ime_allowed(bool allowed) override {
    if (allowed) {
      SDL_StartTextInput();
    } else {
      SDL_StopTextInput();
    }
  }
  // The cursor is stored and applied at once only while this window has the mouse; otherwise
  // apply_cursor runs when the backend sees the pointer enter.
  void set_cursor(WindowCursor cursor) override {
    cursor_ = std::move(cursor);
    if (SDL_GetMouseFocus() == window_) apply_cursor();
  }
  // System icons come from the shared cache and custom cursors only if they are SdlCursor; any
  // other cursor, or a cache that could not make one, falls back to the default arrow.
  void apply_cursor() {
    SDL_Cursor* c = nullptr;
    if (const auto* icon = std::get_if<CursorIcon>(&cursor_)) {
      c = system_->get(*icon);
    } else if (const auto* custom = std::get_if<std::shared_ptr<const OsCursor>>(&cursor_)) {
      if (const auto* sdl = dynamic_cast<const SdlCursor*>(custom->get())) c = sdl->cursor;
    }
    if (!c) c = system_->get(CursorIcon::Default);
    if (c) SDL_SetCursor(c);
  }
  void drag_window() override;
  void show_window_menu(double x, double y) override;
  std::optional<X11Window> x11_window() const override;
  // Hands the caller the surface memory to draw into directly; show_lent then shows it.
  // window_surface here also records the surface in held_, which show_lent reads.
  std::optional<LentPixels> lend_pixels() override {
    SDL_Surface* s = window_surface();
    // Only the 32-bit formats that lie as B, G, R, A/X bytes, rows without padding.
    if (SDL_BYTEORDER != SDL_LIL_ENDIAN || !s || SDL_MUSTLOCK(s) || s->w <= 0 || s->h <= 0 ||
        s->pitch != s->w * 4 || !s->pixels)
      return std::nullopt;
    // These two formats are the ones whose bytes lie as B, G, R, A/X on a little-endian machine.
    if (s->format->format != SDL_PIXELFORMAT_RGB888 &&
        s->format->format != SDL_PIXELFORMAT_ARGB8888)
      return std::nullopt;
    return LentPixels{static_cast<std::uint8_t*>(s->pixels), std::uint32_t(s->w),
                      std::uint32_t(s->h), s};
  }
  // The pixels are already in the held surface; this only pushes rectangles to the screen. No
  // rects means the whole surface, and the moved region is added only alongside rects, since the
  // whole surface already covers it.
  void show_lent(const std::vector<PixelRect>& rects,
                 const std::optional<PixelMove>& moved) override {
    SDL_Surface* s = held_;
    if (!s || s->w <= 0 || s->h <= 0) return;
    const std::int64_t w = s->w, h = s->h;
    std::vector<SDL_Rect> shown;
    auto add = [&](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
      // Each rectangle is clamped to the surface: x=-10, width 30 on a surface 100 wide gives
      // columns 0..19.
      x0 = std::clamp<std::int64_t>(x0, 0, w), x1 = std::clamp<std::int64_t>(x1, 0, w);
      y0 = std::clamp<std::int64_t>(y0, 0, h), y1 = std::clamp<std::int64_t>(y1, 0, h);
      if (x1 > x0 && y1 > y0) shown.push_back({int(x0), int(y0), int(x1 - x0), int(y1 - y0)});
    };
    if (rects.empty()) add(0, 0, w, h);
    for (const PixelRect& r : rects)
      add(r.x, r.y, std::int64_t{r.x} + r.width, std::int64_t{r.y} + r.height);
    if (moved && !rects.empty()) add(moved->x0, moved->y0, moved->x1, moved->y1);
    // The surface now holds the frame shown, whole.
    holds_frame_ = true;
    if (!shown.empty())
      SDL_UpdateWindowSurfaceRects(window_, shown.data(), static_cast<int>(shown.size()));
  }
  // Copies the caller's RGBA frame into the window surface, converting to its format, and shows
  // what changed.
  void present_pixels(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                      const std::vector<PixelRect>& rects,
                      const std::optional<PixelMove>& moved) override {
    if (!rgba || width == 0 || height == 0) return;
    SDL_Surface* surface = window_surface();
    if (!surface || surface->w <= 0 || surface->h <= 0) return;
    // The surface may lag a resize by a frame: copy only what both sides hold.
    const std::uint32_t sw = std::min<std::uint32_t>(width, static_cast<std::uint32_t>(surface->w));
    const std::uint32_t sh =
        std::min<std::uint32_t>(height, static_cast<std::uint32_t>(surface->h));
    const bool same_size =
        std::uint32_t(surface->w) == width && std::uint32_t(surface->h) == height;
    std::vector<SDL_Rect> shown;
    auto copy = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
      // Clips each rect to what both sides hold: x=700, w=200 with sw=780 copies 80 columns.
      if (x >= sw || y >= sh) return;
      w = std::min(w, sw - x);
      h = std::min(h, sh - y);
      if (w == 0 || h == 0) return;
      // The source pitch is the frame's full width, not sw, since rows are laid out at the frame's
      // width.
      const std::uint8_t* src = rgba + (std::size_t{y} * width + x) * 4;
      auto* dst = static_cast<std::uint8_t*>(surface->pixels) + std::size_t{y} * surface->pitch +
                  std::size_t{x} * surface->format->BytesPerPixel;
      if (!convert_fast(w, h, src, std::size_t{width} * 4, surface->format->format, dst,
                        std::size_t(surface->pitch))) {
        SDL_ConvertPixels(static_cast<int>(w), static_cast<int>(h), SDL_PIXELFORMAT_RGBA32, src,
                          static_cast<int>(width * 4), surface->format->format, dst,
                          surface->pitch);
      }
      shown.push_back(SDL_Rect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                               static_cast<int>(h)});
    };
    // Locks only surfaces that need it; if that lock fails the frame is dropped and holds_frame_
    // is left as it was.
    const bool locked = SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) == 0;
    if (SDL_MUSTLOCK(surface) && !locked) return;
    // A surface that does not hold the last frame whole is brought up to this one whole.
    if (rects.empty() || !holds_frame_ || !same_size) {
      // Empty rects mean the whole frame changed.
      copy(0, 0, sw, sh);
      // True only when the sizes matched, so a frame cut to fit forces the next one to be copied
      // whole too.
      holds_frame_ = same_size;
    } else {
      // The moved pixels first: the rects paint over what the move exposed.
      if (moved) {
        // Moves the pixels within the surface itself, which is only correct because holds_frame_
        // says it holds the last frame whole.
        if (auto r = move_region(surface, sw, sh, *moved)) shown.push_back(*r);
      }
      for (const PixelRect& r : rects) copy(r.x, r.y, r.width, r.height);
    }
    if (locked) SDL_UnlockSurface(surface);
    if (!shown.empty())
      SDL_UpdateWindowSurfaceRects(window_, shown.data(), static_cast<int>(shown.size()));
  }

 private:
  // The window's surface. A new one comes with a resize; the last one is held (its
  // reference count raised) until then, so a new one never takes its address.
  SDL_Surface* window_surface() {
    // The tuple includes the size, so a resize that gives back the same pointer still counts as a
    // new surface.
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    const std::tuple<SDL_Surface*, int, int> made{surface, surface ? surface->w : 0,
                                                  surface ? surface->h : 0};
    if (made == surface_) return surface;
    surface_ = made;
    // A new surface's contents are unknown, so the next present copies the frame whole.
    holds_frame_ = false;
    if (surface != held_) {
      release_held();
      if (surface) {
        // The raised count keeps SDL from freeing this surface when it makes another; release_held
        // lowers it again.
        ++surface->refcount;
        held_ = surface;
      }
    }
    // Making the window's surface rewrites its X11 size hints without the minimum
    // size: hand it to the window manager again, so that it limits the user's resizes.
    int min_w = 0, min_h = 0;
    SDL_GetWindowMinimumSize(window_, &min_w, &min_h);
    // Only a minimum above the 1 x 1 that set_min_inner_size uses for no limit is handed over
    // again.
    if (surface && (min_w > 1 || min_h > 1)) SDL_SetWindowMinimumSize(window_, min_w, min_h);
    return surface;
  }
  // Lets the held surface go: SDL frees it once it is no longer the window's.
  void release_held() {
    // held_ is cleared first, so the surface is never released twice.
    SDL_Surface* old = std::exchange(held_, nullptr);
    if (!old) return;
    if (old->flags & SDL_DONTFREE)
      --old->refcount;  // still the window's: SDL frees it when it makes another
    else
      SDL_FreeSurface(old);
  }

  // NaN, infinity and anything below 1 give 1, anything above 16384 gives 16384, the rest is
  // rounded: 799.5 gives 800.
  static int clamp_side(double v) {
    if (!std::isfinite(v) || v < 1) return 1;
    if (v > 16384) return 16384;
    return static_cast<int>(std::lround(v));
  }

  SDL_Window* window_;
  std::shared_ptr<SystemCursors> system_;
  std::tuple<SDL_Surface*, int, int> surface_{nullptr, 0, 0};  // the last surface presented to
  bool holds_frame_ = false;     // whether that surface holds the last frame presented, whole
  SDL_Surface* held_ = nullptr;  // that surface, its reference count raised
  // Kept so apply_cursor can put the cursor back whenever the pointer enters the window.
  WindowCursor cursor_ = CursorIcon::Default;
};

#ifdef ZAV_PLATFORM_X11
// Gives the X display and window behind an SDL window; false on any other window system or without
// a display. SDL_VERSION must fill the version before SDL_GetWindowWMInfo accepts the struct.
bool x11_handles(SDL_Window* window, Display*& display, ::Window& xwindow) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  display = info.info.x11.display;
  xwindow = info.info.x11.window;
  return display != nullptr;
}

// Sends a client message to the root window with the redirect and notify masks, the way the window
// manager receives EWMH requests about a window. XFlush sends it at once, since nothing after it
// in these paths flushes the connection.
void send_root_message(Display* display, ::Window xwindow, const char* type, long l0, long l1,
                       long l2, long l3, long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = xwindow;
  ev.xclient.message_type = XInternAtom(display, type, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(display);
}
#endif

// Empty on anything but X11.
std::optional<OsWindow::X11Window> SdlWindow::x11_window() const {
#ifdef ZAV_PLATFORM_X11
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (x11_handles(window_, display, xwindow)) return X11Window{display, xwindow};
#endif
  return std::nullopt;
}

void SdlWindow::drag_window() {
#ifdef ZAV_PLATFORM_X11
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!x11_handles(window_, display, xwindow)) return;
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  // The pointer's position on the root window is the start point the window manager needs for the
  // move.
  if (!XQueryPointer(display, xwindow, &root, &child, &root_x, &root_y, &win_x, &win_y, &mask))
    return;
  // The window manager can only take the pointer once nobody holds it.
  SDL_CaptureMouse(SDL_FALSE);
  XUngrabPointer(display, CurrentTime);
  // kMove is the EWMH move action rather than a resize edge; Button1 is the held button, and the
  // last 1 marks the request as coming from a normal application.
  constexpr long kMove = 8;
  send_root_message(display, xwindow, "_NET_WM_MOVERESIZE", root_x, root_y, kMove, Button1, 1);
#endif
}

void SdlWindow::show_window_menu(double x, double y) {
#ifdef ZAV_PLATFORM_X11
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!x11_handles(window_, display, xwindow)) return;
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  int root_x = 0, root_y = 0;
  ::Window child = 0;
  // Window coordinates become root coordinates; the clamp to +-1e6 keeps the rounded value inside
  // an int.
  XTranslateCoordinates(display, xwindow, DefaultRootWindow(display),
                        static_cast<int>(std::lround(std::clamp(x, -1e6, 1e6))),
                        static_cast<int>(std::lround(std::clamp(y, -1e6, 1e6))), &root_x, &root_y,
                        &child);
  // As in drag_window, the pointer is let go so the window manager can take it for the menu.
  XUngrabPointer(display, CurrentTime);
  send_root_message(display, xwindow, "_GTK_SHOW_WINDOW_MENU", 0, root_x, root_y, 0, 0);
#else
  (void)x;
  (void)y;
#endif
}

// Turns SDL's single event queue into per-window events. It tracks windows by SDL id through weak
// pointers, so it never keeps one alive, and keeps each window's last modifiers and scale factor
// to report only changes.
class SdlBackend final : public Backend {
 public:
  explicit SdlBackend(Uint32 wake_type) : wake_type_(wake_type) {}

  bool publishes_accessibility() const override { return true; }

  std::shared_ptr<OsWindow> create_window(const WindowRequest& request,
                                          std::string& error) override {
    // Always made hidden; the caller shows it with set_visible once it is set up.
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (!request.decorations) flags |= SDL_WINDOW_BORDERLESS;
    if (request.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    if (request.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    const auto side = [](std::uint32_t v) {
      // Sides are clamped to 1..16384, the same range clamp_side uses.
      return static_cast<int>(std::clamp<std::uint32_t>(v, 1, 16384));
    };
    SDL_Window* raw =
        SDL_CreateWindow(request.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                         side(request.width), side(request.height), flags);
    if (!raw) {
      // SDL does not always say why (an X visual it cannot find, for one).
      error = SDL_GetError();
      if (error.empty()) error = "SDL could not create the window";
      return nullptr;
    }
    // Every window shares the backend's system cursor cache.
    auto window = std::make_shared<SdlWindow>(raw, system_);
    if (request.min_size) window->set_min_inner_size(request.min_size);
    // A rejected icon does not stop the window being made.
    if (request.icon) (void)window->set_icon(&*request.icon);
    windows_[window->id()] = window;
    // Seeds the scale, so the first size or display event reports a scale change only if it really
    // differs.
    scales_[static_cast<Uint32>(window->id())] = window->scale_factor();
    return window;
  }

  // With wait set, blocks for one event, then drains at most 4096 more. Always returns true.
  bool pump(bool wait, const std::function<void(WindowId, WindowEvent)>& sink) override {
    SDL_Event ev;
    if (wait && SDL_WaitEvent(&ev)) handle(ev, sink);
    // A bounded batch, so that a flood of events cannot starve the frame.
    for (int i = 0; i < 4096 && SDL_PollEvent(&ev); ++i) handle(ev, sink);
    return true;
  }

  bool pump_for(std::chrono::milliseconds timeout,
                const std::function<void(WindowId, WindowEvent)>& sink) override {
    SDL_Event ev;
    // Clamped to 0..1000 ms: 5000 waits one second and a negative timeout does not wait.
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 1000);
    if (SDL_WaitEventTimeout(&ev, static_cast<int>(ms))) handle(ev, sink);
    for (int i = 0; i < 4096 && SDL_PollEvent(&ev); ++i) handle(ev, sink);
    return true;
  }

  // The pushed event ends a blocking SDL_WaitEvent; handle then drops it.
  void wake() override {
    SDL_Event ev{};
    ev.type = wake_type_;
    SDL_PushEvent(&ev);
  }

  // The surface wraps the source's bytes without owning them and is freed once SDL has made the
  // cursor; null on any failure.
  std::shared_ptr<const OsCursor> make_cursor(const CursorSource& source) override {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(source.rgba.data()), source.width, source.height, 32,
        source.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return nullptr;
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, source.hotspot_x, source.hotspot_y);
    SDL_FreeSurface(surface);
    if (!cursor) return nullptr;
    return std::make_shared<SdlCursor>(cursor);
  }

 private:
  // Null for an unknown id; an entry whose window is gone is pruned here, along with its modifiers
  // and scale.
  std::shared_ptr<SdlWindow> live(Uint32 id) {
    auto it = windows_.find(id);
    if (it == windows_.end()) return nullptr;
    auto w = it->second.lock();
    if (!w) {
      windows_.erase(it);
      modifiers_.erase(id);
      scales_.erase(id);
    }
    return w;
  }

  // 1.0 when the window is unknown or gone.
  double ratio(Uint32 id) {
    auto w = live(id);
    return w ? w->scale_factor() : 1.0;
  }

  void handle(const SDL_Event& ev, const std::function<void(WindowId, WindowEvent)>& sink) {
    if (ev.type == wake_type_) return;
    switch (ev.type) {
      case SDL_WINDOWEVENT:
        window_event(ev.window, sink);
        break;
      case SDL_MOUSEMOTION: {
        // Mouse events SDL makes from touches are skipped; touches come through the finger events.
        if (ev.motion.which == SDL_TOUCH_MOUSEID) break;
        // Logical to physical: x=10 at scale 2.0 reports 20.
        const double f = ratio(ev.motion.windowID);
        sink(ev.motion.windowID, os::CursorMoved{ev.motion.x * f, ev.motion.y * f});
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        if (ev.button.which == SDL_TOUCH_MOUSEID) break;
        // Buttons past X2 are reported as Other.
        MouseButton b = MouseButton::Other;
        switch (ev.button.button) {
          case SDL_BUTTON_LEFT:
            b = MouseButton::Left;
            break;
          case SDL_BUTTON_RIGHT:
            b = MouseButton::Right;
            break;
          case SDL_BUTTON_MIDDLE:
            b = MouseButton::Middle;
            break;
          case SDL_BUTTON_X1:
            b = MouseButton::Back;
            break;
          case SDL_BUTTON_X2:
            b = MouseButton::Forward;
            break;
          default:
            break;
        }
        sink(ev.button.windowID, os::MouseInput{ev.type == SDL_MOUSEBUTTONDOWN, b});
        break;
      }
      case SDL_MOUSEWHEEL: {
        if (ev.wheel.which == SDL_TOUCH_MOUSEID) break;
        float dx = ev.wheel.preciseX, dy = ev.wheel.preciseY;
        if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
          dx = 0.0f - dx;  // no negative zero for an axis that did not move
          dy = 0.0f - dy;
        }
        sink(ev.wheel.windowID, os::WheelLines{dx, dy});
        break;
      }
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        key_event(ev.key, sink);
        break;
      case SDL_TEXTINPUT:
        // Text not claimed by key_event as a key press's text, such as an IME commit, arrives
        // here.
        sink(ev.text.windowID, os::ImeCommit{ev.text.text});
        break;
      case SDL_TEXTEDITING:
        sink(ev.edit.windowID, os::ImePreedit{ev.edit.text});
        break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        const Uint32 id = ev.tfinger.windowID;
        auto w = live(id);
        if (!w) break;
        // Finger positions arrive as fractions 0..1 of the window and are scaled to physical
        // pixels: 0.5 across 1600 pixels gives 800.
        const auto [pw, ph] = w->inner_size();
        const TouchPhase phase = ev.type == SDL_FINGERDOWN ? TouchPhase::Started
                                 : ev.type == SDL_FINGERUP ? TouchPhase::Ended
                                                           : TouchPhase::Moved;
        sink(id, os::Touch{phase, static_cast<std::uint64_t>(ev.tfinger.fingerId),
                           ev.tfinger.x * static_cast<double>(pw),
                           ev.tfinger.y * static_cast<double>(ph)});
        break;
      }
      case SDL_DROPFILE: {
        if (ev.drop.file) {
          // SDL allocates the path; it is copied before being freed.
          std::string path = ev.drop.file;
          SDL_free(ev.drop.file);
          sink(ev.drop.windowID, os::FileDropped{std::move(path)});
        }
        break;
      }
      case SDL_DROPTEXT:
        // Dropped text is freed and not reported.
        if (ev.drop.file) SDL_free(ev.drop.file);
        break;
      default:
        break;
    }
  }

  void window_event(const SDL_WindowEvent& we,
                    const std::function<void(WindowId, WindowEvent)>& sink) {
    const Uint32 id = we.windowID;
    switch (we.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_DISPLAY_CHANGED: {
        auto w = live(id);
        if (!w) break;
        // SDL has no scale event of its own: a moved or resized window may have
        // landed on a screen with another pixel density.
        const double factor = w->scale_factor();
        // try_emplace gives a window with no entry the scale 1.0 to compare against.
        auto it = scales_.try_emplace(id, 1.0).first;
        if (it->second != factor) {
          it->second = factor;
          sink(id, os::ScaleFactorChanged{factor});
        }
        if (we.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          const auto [pw, ph] = w->inner_size();
          // Only an actual size change reports Resized, in physical pixels.
          sink(id, os::Resized{pw, ph});
        }
        break;
      }
      case SDL_WINDOWEVENT_CLOSE:
        sink(id, os::CloseRequested{});
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        sink(id, os::Focused{true});
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        sink(id, os::Focused{false});
        break;
      case SDL_WINDOWEVENT_LEAVE:
        sink(id, os::CursorLeft{});
        break;
      case SDL_WINDOWEVENT_ENTER:
        // set_cursor applies a cursor only under the pointer, so it is put back on entry.
        if (auto w = live(id)) w->apply_cursor();
        break;
      case SDL_WINDOWEVENT_EXPOSED:
        // The OS asks for a redraw on its own.
        if (auto w = live(id)) w->request_redraw();
        break;
      default:
        break;
    }
  }

  void key_event(const SDL_KeyboardEvent& ke,
                 const std::function<void(WindowId, WindowEvent)>& sink) {
    const Uint32 id = ke.windowID;
    // A modifier change is reported before the key event that shows it.
    const Modifiers mods = sdl::modifiers_of(ke.keysym.mod);
    auto& last = modifiers_[id];
    if (!(last == mods)) {
      last = mods;
      sink(id, os::ModifiersChanged{mods});
    }
    KeyEvent key;
    key.pressed = ke.type == SDL_KEYDOWN;
    key.repeat = ke.repeat != 0;
    std::optional<std::string> text;
    // Only a press looks for text; a release never carries any.
    if (key.pressed) {
      // The layout's text for this press follows the key event in the queue.
      SDL_Event next;
      // Looks only at the head of the queue; text that is not next, or is for another window, is
      // left for handle to report as a commit.
      if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
          next.type == SDL_TEXTINPUT && next.text.windowID == id) {
        // Taken off the queue so handle does not report it a second time as ImeCommit.
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
        text = std::string(next.text.text);
      }
    }
    key.logical = sdl::logical_key(ke.keysym.sym, ke.keysym.mod, text);
    // With Num Lock on the keypad types what it shows, as in xterm; only then is it a
    // plain key.
    key.keypad = sdl::keypad_key(ke.keysym.sym) && (ke.keysym.mod & KMOD_NUM) == 0;
    // AltGraph when Alt is held and the text differs from the character the key gives by itself
    // with these modifiers.
    key.alt_graph = mods.alt && text && !text->empty() &&
                    text != sdl::character_key(ke.keysym.sym, ke.keysym.mod);
    // Empty text is dropped, so key.text is either absent or non-empty.
    if (text && !text->empty()) key.text = std::move(text);
    sink(id, os::Keyboard{std::move(key)});
  }

  // The SDL event type registered for wake; it carries nothing.
  Uint32 wake_type_;
  std::shared_ptr<SystemCursors> system_ = std::make_shared<SystemCursors>();
  std::map<Uint32, std::weak_ptr<SdlWindow>> windows_;
  std::map<Uint32, Modifiers> modifiers_;
  std::map<Uint32, double> scales_;
};

// Set by the first attempt, successful or not, so every later attempt fails.
std::atomic<bool> g_loop_attempted{false};

std::variant<std::unique_ptr<Backend>, std::string> make_sdl_backend() {
  // exchange reads and sets in one step, so of two threads racing here only one passes.
  if (g_loop_attempted.exchange(true)) {
    return std::string("the event loop can only be made once per process");
  }
  // An explicitly chosen driver, such as the offscreen one, skips both display checks.
  const bool chosen = sdl::explicit_driver();
  if (!chosen && !sdl::display_in_environment()) {
    return std::string("no X11 or Wayland display (DISPLAY and WAYLAND_DISPLAY are unset)");
  }
  if (auto error = sdl::ensure_video()) return *error;
  // Checked after SDL has started, since only then is it known which driver SDL picked.
  if (!chosen && !sdl::real_display()) {
    return "no X11 or Wayland display reachable (SDL chose the \"" + sdl::driver_name() +
           "\" driver)";
  }
  // SDL video must be driven from the thread that started it, so the loop is refused anywhere
  // else.
  if (sdl::video_thread() != std::this_thread::get_id()) {
    return std::string("the window system was started on another thread");
  }
  const Uint32 wake_type = SDL_RegisterEvents(1);
  // SDL_RegisterEvents returns (Uint32)-1 when no user event types remain.
  if (wake_type == static_cast<Uint32>(-1)) return std::string("SDL has no user event type left");
  return std::unique_ptr<Backend>(std::make_unique<SdlBackend>(wake_type));
}

}  // namespace

// Reports whether a backend was ever requested, even if making it failed.
bool event_loop_attempted() { return g_loop_attempted.load(); }

// Runs the shared loop with this SDL backend; the returned string carries the failure, if any.
std::optional<std::string> run_windowed_multi_with(Hooks hooks) {
  return run_with_backend(make_sdl_backend, std::move(hooks));
}

}  // namespace engine_platform

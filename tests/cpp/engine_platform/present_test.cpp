// OS windows show RGBA frames on their SDL surface: whole frames and damaged rectangles.
// A process makes at most one SDL loop, so the case runs in a forked child.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <SDL.h>

#include "engine_platform/shell.h"

using namespace engine_platform;

namespace {

std::string run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    const std::string result = body();
    if (!result.empty()) (void)!write(fds[1], result.data(), result.size());
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += " (child ended abnormally)";
  return out;
}

// The pixel at (x, y) of the window's surface as 0xRRGGBB.
std::uint32_t surface_rgb(OsWindow& window, int x, int y) {
  SDL_Surface* s = SDL_GetWindowSurface(SDL_GetWindowFromID(window.id()));
  if (!s) return 0xFFFFFFFFu;
  std::uint32_t pixel = 0;
  const auto* row = static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch;
  SDL_memcpy(&pixel, row + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
  Uint8 r = 0, g = 0, b = 0;
  SDL_GetRGB(pixel, s->format, &r, &g, &b);
  return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                std::uint8_t b) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
  }
  return px;
}

// A frame whose pixel at (x, y) encodes its row: red = y, green = x % 256, blue 7.
std::vector<std::uint8_t> rows(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = std::uint8_t(y), p[1] = std::uint8_t(x % 256), p[2] = 7, p[3] = 255;
    }
  return px;
}

// Runs `body` on a 64 x 32 offscreen window in a child process; its problems.
std::string on_window(std::function<void(OsWindow&, std::string&)> body) {
  return run_in_child([body] {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    std::string out;
    Hooks hooks;
    hooks.on_start = [](const WindowOpener& opener, const WakerFactory&) {
      WindowRequest r;
      r.width = 64;
      r.height = 32;
      r.max_frames = 1;
      opener.open_window(r);
    };
    hooks.on_window_opened = [&](std::size_t, const std::shared_ptr<OsWindow>& w, LoopControl&) {
      body(*w, out);
      return true;
    };
    if (auto err = run_windowed_multi_with(std::move(hooks))) out += "no loop: " + *err;
    return out;
  });
}

}  // namespace

TEST(Present, AMovedRegionMovesTheSurfacePixelsAndTheRectsPaintOverThem) {
  // The window shows frame A; the next frame is A's region (0, 4)-(40, 28) moved by dy, with
  // the strip the move uncovered painted blue. Only that strip comes as a rect: the moved
  // pixels must be the surface's own, moved as the frame's were.
  struct Case {
    std::int64_t dx, dy;
  };
  for (const Case c : {Case{0, -5}, Case{0, 6}, Case{-3, 0}, Case{2, -1}}) {
    const std::string problems = on_window([c](OsWindow& w, std::string& out) {
      const auto a = rows(64, 32);
      w.present_pixels(a.data(), 64, 32, {});
      // Frame B: A moved within the region; elsewhere (and in the uncovered strip) blue.
      auto b = solid(64, 32, 0, 0, 255);
      for (std::int64_t y = 0; y < 32; ++y)
        for (std::int64_t x = 0; x < 64; ++x) {
          const bool in = x < 40 && y >= 4 && y < 28;
          const bool from_in = x - c.dx >= 0 && x - c.dx < 40 && y - c.dy >= 4 && y - c.dy < 28;
          if (in && from_in) {
            std::copy_n(&a[std::size_t((y - c.dy) * 64 + (x - c.dx)) * 4], 4,
                        &b[std::size_t(y * 64 + x) * 4]);
          } else if (!in) {
            std::copy_n(&a[std::size_t(y * 64 + x) * 4], 4, &b[std::size_t(y * 64 + x) * 4]);
          }
        }
      // The rect covers the uncovered strip; the move the rest of the region. Frame B's
      // pixels under the move are spoiled, so a copy instead of the move would show.
      std::vector<OsWindow::PixelRect> strip;
      if (c.dy < 0) strip.push_back({0, std::uint32_t(28 + c.dy), 40, std::uint32_t(-c.dy)});
      if (c.dy > 0) strip.push_back({0, 4, 40, std::uint32_t(c.dy)});
      if (c.dx < 0) strip.push_back({std::uint32_t(40 + c.dx), 4, std::uint32_t(-c.dx), 24});
      if (c.dx > 0) strip.push_back({0, 4, std::uint32_t(c.dx), 24});
      auto shown = b;
      for (std::int64_t y = 4; y < 28; ++y)
        for (std::int64_t x = 0; x < 40; ++x) {
          bool in_strip = false;
          for (const auto& r : strip)
            in_strip |= x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
          if (!in_strip) shown[std::size_t(y * 64 + x) * 4 + 2] = 99;
        }
      w.present_pixels(shown.data(), 64, 32, strip, OsWindow::PixelMove{0, 4, 40, 28, c.dx, c.dy});
      for (int y = 0; y < 32 && out.empty(); ++y)
        for (int x = 0; x < 64 && out.empty(); ++x) {
          const std::uint8_t* p = &b[std::size_t(y * 64 + x) * 4];
          const std::uint32_t want =
              (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
          if (surface_rgb(w, x, y) != want)
            out += "dx " + std::to_string(c.dx) + " dy " + std::to_string(c.dy) + ": pixel " +
                   std::to_string(x) + "," + std::to_string(y) + " is wrong; ";
        }
    });
    EXPECT_EQ(problems, "");
  }
}

TEST(Present, ASurfaceNotHoldingTheLastFrameIsBroughtUpWhole) {
  // Before any whole frame, and after a frame of another size than the surface (larger
  // either way or both), the surface holds no frame of its own: a frame of rects (and a
  // move) shows whole. A frame with no pixels changes nothing.
  const std::pair<std::uint32_t, std::uint32_t> larger[] = {{128, 64}, {128, 32}, {64, 64}};
  for (const auto& [lw, lh] : larger) {
    const std::string problems = on_window([lw = lw, lh = lh](OsWindow& w, std::string& out) {
      w.present_pixels(solid(64, 32, 255, 0, 0).data(), 64, 32, {{0, 0, 2, 2}},
                       OsWindow::PixelMove{0, 0, 64, 32, 0, -4});
      if (surface_rgb(w, 63, 31) != 0xFF0000) out += "first frame not shown whole; ";
      w.present_pixels(solid(lw, lh, 0, 255, 0).data(), lw, lh, {});
      w.present_pixels(solid(64, 32, 0, 0, 255).data(), 64, 32, {{0, 0, 2, 2}});
      if (surface_rgb(w, 63, 31) != 0x0000FF) out += "frame after a larger one not shown whole; ";
      // Now it holds the frame: rects alone change, also after frames with no pixels.
      const auto none = solid(64, 1, 0, 0, 0);
      w.present_pixels(none.data(), 64, 0, {});
      w.present_pixels(none.data(), 0, 1, {});
      w.present_pixels(solid(64, 32, 255, 255, 255).data(), 64, 32, {{0, 0, 2, 2}});
      if (surface_rgb(w, 1, 1) != 0xFFFFFF || surface_rgb(w, 63, 31) != 0x0000FF)
        out += "rects not shown alone; ";
    });
    EXPECT_EQ(problems, "") << lw << "x" << lh;
  }
}

TEST(Present, WholeFramesAndRectanglesReachTheWindowSurface) {
  const std::string problems = on_window([](OsWindow& w, std::string& out) {
    const auto [pw, ph] = w.inner_size();
    if (pw != 64 || ph != 32) out += "unexpected size; ";
    w.present_pixels(solid(64, 32, 255, 0, 0).data(), 64, 32, {});
    if (surface_rgb(w, 63, 31) != 0xFF0000) out += "whole frame not shown; ";
    // Only the rectangle changes; a rectangle past the edge is clipped.
    w.present_pixels(solid(64, 32, 0, 0, 255).data(), 64, 32, {{10, 4, 6, 3}, {60, 30, 50, 50}});
    if (surface_rgb(w, 10, 4) != 0x0000FF || surface_rgb(w, 15, 6) != 0x0000FF)
      out += "rectangle not shown; ";
    if (surface_rgb(w, 16, 6) != 0xFF0000 || surface_rgb(w, 9, 4) != 0xFF0000)
      out += "pixels outside the rectangle changed; ";
    if (surface_rgb(w, 63, 31) != 0x0000FF) out += "clipped rectangle not shown; ";
    // A frame larger than the surface is cut to it; nothing fails.
    w.present_pixels(solid(128, 64, 0, 255, 0).data(), 128, 64, {});
    if (surface_rgb(w, 0, 0) != 0x00FF00) out += "larger frame not shown; ";
    w.present_pixels(nullptr, 0, 0, {});
  });
  EXPECT_EQ(problems, "");
}

TEST(Present, TheWindowLendsItsSurfaceUntilAResizeMakesANewOne) {
  // Frames may be drawn straight into the window's surface (B, G, R, A bytes): the same
  // memory, under the same key, until a resize makes a new surface, which never takes the
  // old one's key. Frames copied in still land in the lent memory.
  const std::string problems = on_window([](OsWindow& w, std::string& out) {
    SDL_Window* sdl = SDL_GetWindowFromID(w.id());
    const auto lent = w.lend_pixels();
    if (!lent) {
      out += "nothing lent; ";
      return;
    }
    if (lent->width != 64 || lent->height != 32) out += "lent at the wrong size; ";
    if (lent->pixels != SDL_GetWindowSurface(sdl)->pixels) out += "not the surface's memory; ";
    const auto again = w.lend_pixels();
    if (!again || again->key != lent->key || again->pixels != lent->pixels)
      out += "the same surface lent under another key; ";
    for (std::size_t i = 0; i < std::size_t{64} * 32 * 4; i += 4) {
      const std::uint8_t bgra[4] = {255, 0, 0, 255};
      std::copy_n(bgra, 4, lent->pixels + i);
    }
    w.show_lent({{0, 0, 8, 8}}, OsWindow::PixelMove{0, 0, 64, 32, 0, -1});
    w.show_lent({});
    if (surface_rgb(w, 63, 31) != 0x0000FF) out += "lent pixels not the surface's; ";
    w.present_pixels(solid(64, 32, 255, 0, 0).data(), 64, 32, {});
    if (lent->pixels[2] != 255 || lent->pixels[0] != 0) out += "a copied frame not in place; ";
    SDL_SetWindowSize(sdl, 80, 40);
    const auto resized = w.lend_pixels();
    if (!resized || resized->width != 80 || resized->height != 40)
      out += "the resized surface not lent at its size; ";
    else if (resized->key == lent->key)
      out += "a new surface lent under the old key; ";
  });
  EXPECT_EQ(problems, "");
}

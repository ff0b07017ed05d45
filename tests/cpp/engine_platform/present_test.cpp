// OS windows show RGBA frames on their SDL surface: whole frames and damaged rectangles.
// A process makes at most one SDL loop, so the case runs in a forked child.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace

TEST(Present, WholeFramesAndRectanglesReachTheWindowSurface) {
  const std::string problems = run_in_child([] {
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
    hooks.on_window_opened = [&out](std::size_t, const std::shared_ptr<OsWindow>& w, LoopControl&) {
      const auto [pw, ph] = w->inner_size();
      if (pw != 64 || ph != 32) out += "unexpected size; ";
      w->present_pixels(solid(64, 32, 255, 0, 0).data(), 64, 32, {});
      if (surface_rgb(*w, 63, 31) != 0xFF0000) out += "whole frame not shown; ";
      // Only the rectangle changes; a rectangle past the edge is clipped.
      w->present_pixels(solid(64, 32, 0, 0, 255).data(), 64, 32, {{10, 4, 6, 3}, {60, 30, 50, 50}});
      if (surface_rgb(*w, 10, 4) != 0x0000FF || surface_rgb(*w, 15, 6) != 0x0000FF)
        out += "rectangle not shown; ";
      if (surface_rgb(*w, 16, 6) != 0xFF0000 || surface_rgb(*w, 9, 4) != 0xFF0000)
        out += "pixels outside the rectangle changed; ";
      if (surface_rgb(*w, 63, 31) != 0x0000FF) out += "clipped rectangle not shown; ";
      // A frame larger than the surface is cut to it; nothing fails.
      w->present_pixels(solid(128, 64, 0, 255, 0).data(), 128, 64, {});
      if (surface_rgb(*w, 0, 0) != 0x00FF00) out += "larger frame not shown; ";
      w->present_pixels(nullptr, 0, 0, {});
      return true;
    };
    if (auto err = run_windowed_multi_with(std::move(hooks))) out += "no loop: " + *err;
    return out;
  });
  EXPECT_EQ(problems, "");
}

/*
 * Starts SDL's video and events subsystems at most once per process, under a mutex, and records
 * the thread that did it. driver_name, real_display and video_thread read that shared state
 * afterwards; until ensure_video has succeeded, they report no driver and no thread.
 * explicit_driver and display_in_environment only read environment variables.
 */
#include "engine_platform/sdl_video.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace engine_platform::sdl {

namespace {
// Guards g_started and g_thread for every function below.
std::mutex g_mutex;
bool g_started = false;
std::optional<std::thread::id> g_thread;

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set to an empty value counts as unset.
  return v && *v;
}
}  // namespace

bool explicit_driver() { return env_set("SDL_VIDEODRIVER"); }

bool display_in_environment() { return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY"); }

std::optional<std::string> ensure_video() {
  std::lock_guard lock(g_mutex);
  // Once started, later calls change nothing and report success.
  if (g_started) return std::nullopt;
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  // The window surface is the window system's own framebuffer: a GL-backed one uploads
  // and redraws the whole window on every update, however small the updated rectangles.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // On failure g_started stays false, so the next call sets the hints and tries again. An empty
  // SDL error is replaced so that callers never get an empty error text.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::string error = SDL_GetError();
    if (error.empty()) error = "SDL could not start its video subsystem";
    return error;
  }
  g_started = true;
  // The thread is recorded only on success, which keeps video_thread empty after a failed start.
  g_thread = std::this_thread::get_id();
  return std::nullopt;
}

std::string driver_name() {
  std::lock_guard lock(g_mutex);
  if (!g_started) return {};
  const char* name = SDL_GetCurrentVideoDriver();
  return name ? std::string(name) : std::string();
}

bool real_display() {
  const std::string name = driver_name();
  // Before a successful start driver_name is empty, so this is false.
  return name == "x11" || name == "wayland";
}

std::optional<std::thread::id> video_thread() {
  std::lock_guard lock(g_mutex);
  return g_thread;
}

}  // namespace engine_platform::sdl

#include "engine_platform/clipboard.h"

#include <SDL.h>

#include <thread>

#include "engine_core/log.h"
#include "engine_platform/sdl_video.h"

namespace engine_platform::clipboard {

namespace {

// The clipboard rides on the display connection of SDL's video subsystem, which belongs
// to the thread that started it; this thread's client exists once that holds.
std::optional<std::string> connect() {
  thread_local bool connected = false;
  if (connected) return std::nullopt;
  if (!sdl::explicit_driver() && !sdl::display_in_environment()) {
    return std::string("no X11 or Wayland display (DISPLAY and WAYLAND_DISPLAY are unset)");
  }
  if (auto error = sdl::ensure_video()) return error;
  if (!sdl::real_display()) {
    return "the \"" + sdl::driver_name() + "\" video driver has no OS clipboard";
  }
  if (sdl::video_thread() != std::this_thread::get_id()) {
    return std::string("the clipboard is reachable only from the thread that runs the windows");
  }
  connected = true;
  return std::nullopt;
}

bool connected_or_warn() {
  if (auto error = connect()) {
    engine_core::log::warn(kLogTarget, "no OS clipboard service reachable", {{"err", *error}});
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> read_text() {
  if (!connected_or_warn()) return std::nullopt;
  SDL_ClearError();
  char* text = SDL_GetClipboardText();
  if (!text) {
    const char* err = SDL_GetError();
    engine_core::log::warn(kLogTarget, "failed to read the OS clipboard",
                           {{"err", err && *err ? err : "no text returned"}});
    return std::nullopt;
  }
  std::string out(text);
  SDL_free(text);
  // SDL answers an empty string both for an empty clipboard and for one without text.
  if (out.empty()) return std::nullopt;
  return out;
}

bool write_text(std::string_view text) {
  if (!connected_or_warn()) return false;
  if (text.find('\0') != std::string_view::npos) {
    engine_core::log::warn(kLogTarget, "failed to write to the OS clipboard",
                           {{"err", "the text contains a NUL character"}});
    return false;
  }
  const std::string copy(text);
  if (SDL_SetClipboardText(copy.c_str()) != 0) {
    const char* err = SDL_GetError();
    engine_core::log::warn(kLogTarget, "failed to write to the OS clipboard",
                           {{"err", err && *err ? err : "the window system refused the text"}});
    return false;
  }
  return true;
}

}  // namespace engine_platform::clipboard

#pragma once
// SDL's video subsystem, started once per process and kept until exit (OS cursors and
// windows may outlive a loop and are released through it).

#include <optional>
#include <string>
#include <thread>

namespace engine_platform::sdl {

// Whether the user chose a video driver explicitly with SDL_VIDEODRIVER.
bool explicit_driver();
// Whether an X11 or Wayland display is named in the environment.
bool display_in_environment();

// Starts the video subsystem with the engine's hints (no signal handlers, touches kept
// apart from the mouse, no quit event on the last window). Returns the error text when
// SDL cannot start. Safe to call again; a failed start is tried again next time.
std::optional<std::string> ensure_video();

// The running video driver's name ("x11", "wayland", "offscreen", ...), empty when none.
std::string driver_name();
// Whether the running driver talks to a real display.
bool real_display();
// The thread that started the video subsystem; SDL's video calls belong to it.
std::optional<std::thread::id> video_thread();

}  // namespace engine_platform::sdl

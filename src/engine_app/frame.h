// One frame of an open window: GPU reports, animation ticks, gestures, dropped files,
// scroll and completion events, terminal output, then layout, damage, drawing, presenting
// and the frame's statistics.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine_app/clock.h"
#include "engine_app/gpu_state.h"
#include "engine_app/sink.h"
#include "engine_app/window_cells.h"
#include "engine_render/window_renderer.h"
#include "engine_render/present.h"

namespace engine_app::frame {

// What a window keeps between frames while a run has it open.
struct WindowFrame {
  std::unique_ptr<GpuState> gpu;
  clock::Instant opened;
  // The damage whose overlay the screen shows since the last present, if any.
  std::optional<engine_render::Damage> overlay_shown;
};

struct Outcome {
  bool animating = false;               // the window wants another frame soon
  std::optional<std::string> gpu_lost;  // the loss's text when the GPU was lost
};

// Runs one frame. A frame with nothing new to show is skipped (and counted as skipped);
// after a GPU loss the frame stops at once.
Outcome pass(WindowFrame& frame, const WindowCells& h, Sink& sink, bool os_requested);

// The window's scale factor as the OS reports it (1 unless DPI scaling is on).
double os_scale(const WindowCells& h);
// Stores the window's scale factor; true when it changed.
bool refresh_scale(const WindowCells& h);
void mark_changed(const WindowCells& h);
engine_render::PresentChoice present_choice(const WindowCells& h);

}  // namespace engine_app::frame

// A window while a run has it open: opening it (the OS window's size and scale, its GPU
// state), its OS input (window size, modifiers, the input pipeline, the cursor shape, text
// interaction and the window events), its frame pacing and its accessibility update.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine_app/frame.h"
#include "engine_app/sink.h"
#include "engine_app/window_cells.h"
#include "engine_core/input.h"
#include "engine_core/node.h"
#include "engine_platform/shell.h"

namespace engine_render::text {
class TextRenderer;
}

namespace engine_app::open_window {

struct OpenWindow : frame::WindowFrame {
  engine_core::node::Cursor cursor;  // the shape the OS window shows
};

// Takes the OS window into the cells (its size, scale and pending minimise) and sets up
// its GPU state; a message when that fails.
std::variant<OpenWindow, std::string> open(
    const WindowCells& h, const std::shared_ptr<engine_platform::OsWindow>& window);

// What the OS window is asked for: the cells' settings, the logical size and the icon.
engine_platform::WindowRequest window_request(const WindowCells& h, const std::string& title,
                                              std::size_t index,
                                              std::optional<std::uint32_t> max_frames);

// One input from the OS, in physical pixels.
void on_input(OpenWindow& w, const WindowCells& h, Sink& sink,
              const engine_core::input::InputEvent& event);

// A window whose surface presents with vertical sync draws at most once per refresh of its
// display (60 Hz when the display does not say); other present modes are not paced.
std::optional<std::chrono::nanoseconds> frame_interval(const OpenWindow& w);

// The accessibility tree update, with text line boxes measured by `text` (none: no lines).
zav::access::TreeUpdate access_update(const WindowCells& h,
                                      engine_render::text::TextRenderer* text);

// Enlarges an open window that is smaller than its minimum size; nothing without an OS
// window, or while it is maximized or fullscreen.
void grow_to_minimum(const WindowCells& h);

}  // namespace engine_app::open_window

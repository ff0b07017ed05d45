// A window's plain state: the cells every holder of the window shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine_app/cells.h"
#include "engine_app/dock.h"
#include "engine_app/files.h"
#include "engine_app/frame_stats.h"
#include "engine_app/terminal.h"
#include "engine_app/text_interaction.h"
#include "engine_app/touch.h"
#include "engine_core/node_id.h"
#include "engine_core/tree/tree.h"

namespace engine_platform {
class OsWindow;
class EventLoopWaker;
}  // namespace engine_platform
namespace zav::access {
class WindowAdapter;
}  // namespace zav::access

namespace engine_app {

using engine_core::NodeId;
using engine_core::tree::Tree;

using TreeCell = SharedCell<Tree>;

// A window icon: straight RGBA8 rows, exactly width * height * 4 bytes.
struct WindowIcon {
  std::vector<uint8_t> rgba;
  uint32_t width = 0, height = 0;
};

// A value shared by every holder of the bundle, borrow-checked like the tree: read with
// get() or borrow(), written with set() or borrow_mut(); a borrow of a cell that is
// already borrowed incompatibly raises BorrowError instead of aliasing.
template <class T>
using Cell = SharedCell<T>;
template <class T>
Cell<T> make_cell(T v) {
  return SharedCell<T>::make(std::move(v));
}

// A window's plain state, shared by every holder: the tree and its root, the window's
// settings and what the runtime keeps between inputs and frames.
struct WindowCells {
  TreeCell tree;
  NodeId root;
  Cell<uint32_t> width, height;  // physical pixels
  Cell<bool> partial_redraw = make_cell(true);
  Cell<std::optional<bool>> partial_redraw_active = make_cell(std::optional<bool>());
  Cell<bool> show_damage = make_cell(false);
  Cell<bool> profile_nodes = make_cell(false);
  Cell<bool> glyph_cache = make_cell(false);
  Cell<bool> decorations = make_cell(true);
  Cell<bool> transparent = make_cell(false);
  Cell<std::optional<bool>> transparent_active = make_cell(std::optional<bool>());
  Cell<bool> blur_behind = make_cell(false);
  Cell<bool> click_through = make_cell(false);
  Cell<uint64_t> svg_font_generation = make_cell(uint64_t{0});
  Cell<bool> pending_maximize = make_cell(false);
  Cell<bool> pending_minimize = make_cell(false);
  Cell<bool> active = make_cell(false);
  Cell<bool> fullscreen = make_cell(false);
  Cell<std::pair<double, double>> titlebar_inset = make_cell(std::pair<double, double>{0, 0});
  Cell<std::optional<double>> gpu_watchdog = make_cell(std::optional<double>());
  Cell<uint8_t> present_mode = make_cell(uint8_t{0});
  Cell<bool> dpi_scaling = make_cell(false);
  Cell<double> scale = make_cell(1.0);
  Cell<bool> lose_gpu = make_cell(false);
  Cell<bool> provoke_gpu_error = make_cell(false);
  Cell<std::pair<double, double>> min_size = make_cell(std::pair<double, double>{0, 0});
  Cell<bool> press_taken = make_cell(false);
  // Whether the key press being processed may still click the focused node (Enter or
  // Space): false once its key_down was cancelled or moved focus; none outside a press.
  Cell<std::optional<bool>> key_activation = make_cell(std::optional<bool>());
  // Whether the key_down of the key being held was cancelled: the tree then does not
  // apply the key (no edit, click or focus move) and the text it types is dropped.
  Cell<bool> key_cancelled = make_cell(false);
  // Files dragged over or dropped on the window, waiting for the next flush.
  Cell<files::FileDrops> file_drops = make_cell(files::FileDrops());
  // Fingers on the window and the gesture recognizer.
  Cell<touch::TouchRouter> touch_router = make_cell(touch::TouchRouter());
  // Carets, drags and link presses of pointer input on text.
  Cell<text_interaction::TextInteraction> text_interaction =
      make_cell(text_interaction::TextInteraction());
  // The last primary press on a window-drag region (instant, logical point).
  Cell<std::optional<std::pair<std::chrono::steady_clock::time_point, std::pair<double, double>>>>
      last_drag_press =
          make_cell(std::optional<
                    std::pair<std::chrono::steady_clock::time_point, std::pair<double, double>>>());
  std::shared_ptr<SharedFrameStats> stats = std::make_shared<SharedFrameStats>();
  Cell<double> resize_border = make_cell(0.0);
  Cell<bool> system_menu = make_cell(false);
  Cell<std::optional<WindowIcon>> icon = make_cell(std::optional<WindowIcon>());
  // Docking zones, panels and the running panel drag.
  SharedCell<dock::DockState> dock = SharedCell<dock::DockState>::make();
  // The running programs of the window's terminal nodes.
  SharedCell<terminal::TerminalSessions> terminals = SharedCell<terminal::TerminalSessions>::make();
  // The loop's waker while a run turns (the platform layer fills it in).
  Cell<std::function<void()>> waker = make_cell(std::function<void()>());
  // The OS window while a run has it open, and the running loop's request poster (close,
  // size reports); both empty outside a run.
  Cell<std::shared_ptr<engine_platform::OsWindow>> os_window =
      make_cell(std::shared_ptr<engine_platform::OsWindow>());
  Cell<std::shared_ptr<const engine_platform::EventLoopWaker>> loop_waker =
      make_cell(std::shared_ptr<const engine_platform::EventLoopWaker>());
  // The open window's accessibility adapter (empty outside a run); the test hooks act as
  // an assistive client through it.
  Cell<std::shared_ptr<zav::access::WindowAdapter>> a11y_adapter =
      make_cell(std::shared_ptr<zav::access::WindowAdapter>());
};

}  // namespace engine_app

// App.run(): the run state shared by the hooks handed to the platform shell, the hooks
// themselves (start, window opened, frame, input, close, accessibility) and the teardown.
#include <nanobind/nanobind.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine_core/input.h"
#include "engine_core/log.h"
#include "engine_platform/chrome.h"
#include "engine_platform/shell.h"
#include "engine_py/app.h"
#include "engine_app/clock.h"
#include "engine_py/dispatch.h"
#include "engine_py/error.h"
#include "engine_py/frame_stats_py.h"
#include "engine_py/a11y_actions.h"
#include "engine_py/file_paths.h"
#include "engine_py/runtime.h"
#include "engine_app/frame.h"
#include "engine_py/interrupts.h"
#include "engine_py/listeners.h"
#include "engine_py/node_callbacks.h"
#include "engine_py/node_handles.h"
#include "engine_py/node_kind_props.h"
#include "engine_py/window.h"
#include "engine_render/gpu_choice.h"
#include "engine_py/window_props.h"

namespace nb = nanobind;
namespace gpu = zav::gpu;
namespace zl = zav::layout;
namespace in = engine_core::input;
namespace ep = engine_platform;

namespace engine_py::app {

using engine_app::GpuState;
using engine_app::GpuWake;
using engine_app::kLogTarget;
using engine_app::frame::mark_changed;
using engine_app::frame::os_scale;
using engine_app::frame::present_choice;
using engine_app::frame::refresh_scale;

namespace elog = engine_core::log;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Title and handles taken from one Python window when the run starts. Its place in the setups
// vector is the index the window is opened under and is handed back to on_window_opened.
struct WindowSetup {
  std::string title;
  WindowHandles handles;
};

// An open window: its frame state, its handles and the cursor shape the OS window shows.
struct WindowRuntime : engine_app::frame::WindowFrame {
  // A copy of the setup's handles, taken in opened_hook once the OS window and GPU state exist.
  WindowHandles handles;
  // The cursor last sent to the OS window. update_cursor compares against it, so set_cursor is
  // called only on a change. It starts default-constructed when the window opens.
  engine_core::node::Cursor cursor;
};

using Runtimes = std::map<ep::WindowId, WindowRuntime>;

// One per run, reached by reference from every hook lambda. Hooks that call Python copy the
// handles out of the runtimes map first, so the map's borrow has ended before Python runs.
struct RunState {
  std::vector<WindowSetup> setups;
  // Open windows keyed by OS window id. opened_hook inserts an entry, close_hook erases it when it
  // can borrow the map, and run() clears whatever is left after the loop.
  SharedCell<Runtimes> runtimes = SharedCell<Runtimes>::make();
  // The first fatal message is the cause; later ones are only counted.
  std::optional<std::string> fatal;
  // How many fatal messages arrived after the first one; run() adds this count to the raised
  // error.
  std::size_t later_fatal = 0;
  // Started in on_start. teardown moves it into a local so that it is destroyed there.
  std::unique_ptr<GpuWake> wake;
  std::unique_ptr<SignalWake> signals;
  // The thread state released while the loop idles. The idle-end hook restores it, and teardown
  // restores it if the loop left with it still released.
  PyThreadState* saved = nullptr;
  // Passed into every window request made in on_start.
  std::optional<std::uint32_t> max_frames;
  // The app's queue of calls made on other threads. It is drained at the start of each frame pass
  // and gets a loop waker in on_start.
  std::shared_ptr<CallQueue> queue;
};

// Keeps only the first message. For example, a lost GPU followed by a failed window leaves the GPU
// message as fatal and later_fatal at 1.
void set_fatal(RunState& run, std::string message) {
  if (run.fatal) {
    ++run.later_fatal;
  } else {
    run.fatal = std::move(message);
  }
}

// Bundles the tree, handlers and completions that listener delivery needs.
listeners::DeliveryContext context_of(const WindowHandles& h) {
  return {h.tree, h.handlers, h.completions};
}

// The box a text node's text is laid out in, from its computed layout.
engine_render::text::Content text_box(const Tree& tree, NodeId id) {
  // Content width is the layout width minus left and right border and padding, clamped at zero.
  // For example, width 100 with 1 border and 8 padding on each side gives 82, and width 10 gives
  // 0. Height is left unset.
  const auto& l = tree.layout(id);
  engine_render::text::Content c;
  c.x = l.border.left + l.padding.left;
  c.y = l.border.top + l.padding.top;
  c.width = std::max(
      0.0f, l.size.width - l.border.left - l.padding.left - l.border.right - l.padding.right);
  return c;
}

// The line boxes of the text nodes and text inputs the accessibility tree exposes,
// measured by the window's text renderer in each node's content box.
std::unordered_map<NodeId, std::vector<engine_core::tree::access::AccessLine>> text_access_lines(
    const Tree& tree, engine_render::text::TextRenderer& text) {
  std::unordered_map<NodeId, std::vector<engine_core::tree::access::AccessLine>> out;
  for (NodeId id : tree.text_nodes_needing_access_lines()) {
    const auto* n = tree.get(id);
    const auto* t = n ? n->kind.text() : nullptr;
    // Skips ids whose node is gone or is no longer a text node.
    if (!t) continue;
    out.emplace(id, text.access_lines(id, *t, text_box(tree, id)));
  }
  for (NodeId id : tree.text_fields_needing_access_lines()) {
    const auto* n = tree.get(id);
    const auto* f = n ? n->kind.text_input() : nullptr;
    if (!f) continue;
    // A field yields at most one line. When the renderer returns none, the field gets no entry.
    if (auto line = text.field_access_line(*f, text_box(tree, id))) out[id] = {std::move(*line)};
  }
  return out;
}

// Drains the calls other threads queued and frees dropped handles, then runs the window's
// frame; a GPU loss ends the run.
bool frame_pass(RunState& run, ep::WindowId id, bool os_requested) {
  // Queued calls from other threads run before the map is borrowed, so this frame sees their
  // effects. Dropped handles are reclaimed at the same point.
  run.queue->drain();
  node_handles::reclaim();

  auto runtimes = run.runtimes.borrow_mut();
  auto found = runtimes->find(id);
  // A window already removed by close_hook gets no frame and reports no animation.
  if (found == runtimes->end()) return false;
  WindowRuntime& rt = found->second;
  WindowHandles& h = rt.handles;
  node_kind_props::refresh_svg_text(h.tree, *h.svg_font_generation);
  listeners::PySink sink(h);
  // The pass reports a lost GPU and whether animation is still running. The animating flag becomes
  // this hook's result.
  auto out = engine_app::frame::pass(rt, h, sink, os_requested);
  if (out.gpu_lost) {
    set_fatal(run, "the GPU was lost: " + *out.gpu_lost + "; the run has ended");
    // Every window with a loop waker is asked to close, this one included. A window whose waker is
    // empty is skipped.
    for (auto& [other, ort] : *runtimes) {
      if (*ort.handles.loop_waker) (*ort.handles.loop_waker)->close_window(other);
    }
    return false;
  }
  return out.animating;
}

// ---- input, close and accessibility ------------------------------------------------

void update_flag(const WindowHandles& h, const Cell<bool>& cell, bool value, WindowEventType type,
                 bool Event::*unused = nullptr) {
  (void)unused;
  // Delivers only on a change. If the active cell is already true and the OS reports true again,
  // no listener runs.
  if (*cell == value) return;
  *cell = value;
  // Only Active and Maximized events get a value set. Any other type is delivered with no field
  // filled in.
  listeners::deliver_window(h.window_listeners, type, [&](Event& e) {
    if (type == WindowEventType::Active) e.active = value;
    if (type == WindowEventType::Maximized) e.maximized = value;
  });
}

// The cursor static text asks for under a window point: a hand over a link, the text
// cursor over selectable text; none over other nodes or where the node's own cursor decides.
std::optional<engine_core::node::Cursor> text_cursor_at(const Tree& tree,
                                                        engine_render::text::TextRenderer& text,
                                                        NodeId root, double x, double y) {
  using engine_core::node::Cursor;
  const NodeId hit = tree.hit_test(root, x, y);
  const auto* n = hit ? tree.get(hit) : nullptr;
  const auto* t = n ? n->kind.text() : nullptr;
  // A node with its own cursor returns nullopt here, so cursor_at's parent walk picks that cursor
  // up.
  if (!t || *n->cursor) return std::nullopt;
  bool links = false;
  // The text offset under the pointer is measured only when at least one span carries a link.
  for (const auto& span : t->options.spans) links |= span.link.has_value();
  if (links) {
    const auto p = tree.window_to_local(hit, x, y);
    const auto offset = text.text_offset_under(hit, *t, text_box(tree, hit), p.x, p.y);
    // The pointer cursor applies only when the offset falls inside a link. Otherwise the
    // selectable check below decides.
    if (offset && tree.text_link_at(hit, *offset)) return Cursor::from_name("pointer");
  }
  if (t->options.selectable) return Cursor::from_name("text");
  return std::nullopt;
}

// The cursor a pointer at (x, y) asks for: the capture node's, what the text under it asks
// for, or the hit node's; else the nearest ancestor's that sets one.
engine_core::node::Cursor cursor_at(const Tree& tree, engine_render::text::TextRenderer* text,
                                    NodeId root, double x, double y) {
  // While a node holds the capture, the cursor comes from it and its ancestors, not from text or
  // the hit node. A capture id no longer in the tree is ignored.
  NodeId start = tree.capture;
  if (!start || !tree.contains(start)) {
    // The renderer is null when the window has no GPU renderer; text cursors are then skipped.
    if (text) {
      if (auto c = text_cursor_at(tree, *text, root, x, y)) return *c;
    }
    start = tree.hit_test(root, x, y);
  }
  // Walks up parent links, and the first node that sets a cursor wins. If none does, the default
  // Cursor is returned.
  for (NodeId cur = start; cur;) {
    const auto* n = tree.get(cur);
    if (!n) break;
    if (const auto& c = *n->cursor) return *c;
    cur = n->parent;
  }
  return engine_core::node::Cursor();
}

void update_cursor(WindowRuntime& rt, double x, double y) {
  const WindowHandles& h = rt.handles;
  engine_core::node::Cursor want;
  {
    auto tree = h.tree.borrow();
    engine_render::text::TextRenderer* text =
        rt.gpu && rt.gpu->renderer ? &rt.gpu->renderer->text() : nullptr;
    want = cursor_at(*tree, text, h.root, x, y);
  }
  if (want == rt.cursor) return;
  rt.cursor = want;
  auto os = *h.os_window;
  // With no OS window the chosen cursor is still remembered, so it is not sent again later.
  if (!os) return;
  using Shape = engine_core::node::Cursor::Shape;
  if (want.shape() == Shape::Custom) {
    // A custom cursor is looked up by id. An id with no registered cursor falls back to the
    // default icon.
    if (auto made = ep::cursors::get(want.custom_id())) {
      os->set_cursor(ep::WindowCursor(std::move(made)));
    } else {
      os->set_cursor(ep::WindowCursor(ep::CursorIcon::Default));
    }
  } else {
    // The other shapes map onto CursorIcon by their numeric value, so the two enums' orders must
    // match.
    os->set_cursor(
        ep::WindowCursor(static_cast<ep::CursorIcon>(static_cast<std::uint8_t>(want.shape()))));
  }
}

// Resize listeners run first. Then the maximized, minimized and fullscreen cells are read back
// from the OS window, and a title bar inset change is reported. The window is grown to its minimum
// last.
void resize_sequence(const WindowHandles& h, double width, double height) {
  listeners::deliver_window(h.window_listeners, WindowEventType::Resize, [&](Event& x) {
    x.width = width;
    x.height = height;
  });
  if (auto os = *h.os_window) {
    update_flag(h, h.pending_maximize, os->is_maximized(), WindowEventType::Maximized);
    // is_minimized may not know, and then the pending flag keeps its value.
    if (auto m = os->is_minimized()) *h.pending_minimize = *m;
    *h.fullscreen = os->is_fullscreen();
    // A window set undecorated has decorations turned off again on every resize.
    if (!*h.decorations) ep::titlebar::set_decorations(os.get(), false);
    const auto inset = ep::titlebar::titlebar_inset(os.get());
    if (inset != *h.titlebar_inset) {
      *h.titlebar_inset = inset;
      listeners::deliver_window(h.window_listeners, WindowEventType::TitlebarInset,
                                [&](Event& x) { x.titlebar_inset = inset; });
    }
  }
  window_events::grow_to_minimum(h);
}

void input_hook(RunState& run, ep::WindowId id, const in::InputEvent& event) {
  // The map stays mutably borrowed for all of input handling. That is why access_hook and
  // close_hook use try_borrow_mut and fall back when this borrow is held.
  auto runtimes = run.runtimes.borrow_mut();
  auto found = runtimes->find(id);
  if (found == runtimes->end()) return;
  WindowRuntime& rt = found->second;
  WindowHandles& h = rt.handles;
  // The scale is refreshed before the event is converted, so the conversion uses the current
  // factor.
  if (refresh_scale(h)) mark_changed(h);
  // The physical size is stored before conversion. to_u32 maps NaN and values at or below 0 to 0,
  // maps values at or above 4294967295 to that maximum, and truncates the rest (800.7 becomes
  // 800).
  if (const auto* r = std::get_if<in::Resize>(&event)) {
    auto to_u32 = [](float v) -> std::uint32_t {
      if (!(v > 0)) return 0;
      if (v >= 4294967295.0f) return 4294967295u;
      return static_cast<std::uint32_t>(v);
    };
    *h.width = to_u32(r->width);
    *h.height = to_u32(r->height);
  }
  // Events that do not convert end handling here.
  auto logical = in::to_logical(event, *h.scale);
  if (!logical) return;
  const in::InputEvent& e = logical.value();
  // A modifier change only updates the shared modifier state and is not dispatched.
  if (const auto* m = std::get_if<in::ModifiersChanged>(&e)) {
    listeners::modifiers_state() = m->modifiers;
    return;
  }
  (void)dispatch::process_input(context_of(h), h, h.root, e);
  // Runs after dispatch, so any capture change dispatch made is already in the tree when the
  // cursor is chosen.
  std::visit(
      [&](const auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, in::PointerMove> || std::is_same_v<T, in::PointerDown> ||
                      std::is_same_v<T, in::PointerUp>)
          update_cursor(rt, ev.x, ev.y);
      },
      e);
  // With a renderer, text interaction uses real text measurement; without one it uses the
  // simulated path.
  if (rt.gpu && rt.gpu->renderer) {
    text_interaction::process(h, rt.gpu->renderer->text(), e);
  } else {
    text_interaction::process_simulated(h, e);
  }
  // Window-level listeners for system settings, focus, scale and resize run after the tree has
  // handled the event.
  std::visit(
      [&](const auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, in::ReducedMotion>) {
          listeners::deliver_window(h.window_listeners, WindowEventType::ReducedMotion,
                                    [&](Event& x) { x.reduced_motion = ev.on; });
        } else if constexpr (std::is_same_v<T, in::HighContrast>) {
          listeners::deliver_window(h.window_listeners, WindowEventType::HighContrast,
                                    [&](Event& x) { x.high_contrast = ev.on; });
        } else if constexpr (std::is_same_v<T, in::ColorScheme>) {
          listeners::deliver_window(h.window_listeners, WindowEventType::ColorScheme,
                                    [&](Event& x) { x.dark = ev.dark; });
        } else if constexpr (std::is_same_v<T, in::Active>) {
          update_flag(h, h.active, ev.active, WindowEventType::Active);
        } else if constexpr (std::is_same_v<T, in::ScaleFactor>) {
          listeners::deliver_window(h.window_listeners, WindowEventType::ScaleFactor,
                                    [&](Event& x) { x.scale_factor = ev.scale; });
        } else if constexpr (std::is_same_v<T, in::Resize>) {
          resize_sequence(h, ev.width, ev.height);
        }
      },
      e);
}

// With closing false this is a request, and the result says whether the close goes ahead. With
// closing true the window is going away and the result is always true.
bool close_hook(RunState& run, ep::WindowId id, bool closing) {
  std::optional<WindowHandles> handles;
  {
    auto runtimes = run.runtimes.borrow();
    auto found = runtimes->find(id);
    // A window with no runtime is let close without asking.
    if (found == runtimes->end()) return true;
    // The handles are copied out so the map borrow ends before Python listeners run.
    handles = found->second.handles;
  }
  if (!closing) {
    // After a fatal error, windows close without asking their listeners.
    if (run.fatal) return true;
    // The close goes ahead unless deliver_window returns true for the close_requested listener.
    return !listeners::deliver_window(handles->window_listeners, WindowEventType::CloseRequested);
  }
  listeners::deliver_window(handles->window_listeners, WindowEventType::Closed);
  // Drops the handles' OS window and accessibility adapter references.
  handles->os_window->reset();
  handles->a11y_adapter->reset();
  // The window's GPU state holds the OS window too: drop it now, so a window closed while
  // others stay open leaves the screen at once rather than at the end of the run.
  std::optional<WindowRuntime> gone;
  // If the map is borrowed further up, the runtime stays until the map is cleared at the end of
  // the run.
  if (auto runtimes = run.runtimes.try_borrow_mut()) {
    auto found = (*runtimes)->find(id);
    if (found != (*runtimes)->end()) {
      // The runtime is moved out and destroyed when this function returns, after the map borrow
      // has ended.
      gone.emplace(std::move(found->second));
      (*runtimes)->erase(found);
    }
  }
  return true;
}

// A window whose surface presents with vertical sync draws at most once per refresh of its
// display (60 Hz when the display does not say); other present modes are not paced.
std::optional<std::chrono::nanoseconds> frame_interval(RunState& run, ep::WindowId id) {
  auto runtimes = run.runtimes.borrow();
  auto found = runtimes->find(id);
  // A window with no runtime or no GPU state is not paced.
  if (found == runtimes->end() || !found->second.gpu) return std::nullopt;
  const GpuState& g = *found->second.gpu;
  switch (g.config.present_mode) {
    case gpu::PresentMode::AutoVsync:
    case gpu::PresentMode::Fifo:
    case gpu::PresentMode::FifoRelaxed:
      break;
    default:
      return std::nullopt;
  }
  double hz = g.window ? g.window->refresh_rate() : 0.0;
  // A refresh rate outside 1 to 1000 Hz counts as 60. For example, 144 Hz gives 6944444 ns, while
  // 0 or 2000 gives 16666666 ns.
  if (!(hz >= 1.0 && hz <= 1000.0)) hz = 60.0;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / hz));
}

zav::access::TreeUpdate access_hook(RunState& run, ep::WindowId id) {
  std::optional<WindowHandles> handles;
  // Text lines are measured only when the map can be borrowed mutably. Without a renderer the
  // lines are cleared.
  if (auto runtimes = run.runtimes.try_borrow_mut()) {
    auto found = (*runtimes)->find(id);
    if (found == (*runtimes)->end())
      throw FatalError("build_access_update requested for a window with no runtime state");
    handles = found->second.handles;
    auto tree = handles->tree.borrow_mut();
    if (found->second.gpu && found->second.gpu->renderer) {
      tree->set_text_access_lines(text_access_lines(*tree, found->second.gpu->renderer->text()));
    } else {
      tree->set_text_access_lines({});
    }
  } else {
    // A caller further up shares the map: no text lines are measured.
    auto shared = run.runtimes.borrow();
    auto found = shared->find(id);
    if (found == shared->end())
      throw FatalError("build_access_update requested for a window with no runtime state");
    handles = found->second.handles;
    // Clears lines left from an earlier build so stale boxes are not exposed.
    handles->tree.borrow_mut()->set_text_access_lines({});
  }
  auto tree = handles->tree.borrow();
  // The update is built in the window's scale.
  return tree->build_access_update_scaled(handles->root, *handles->scale);
}

// ---- opening -------------------------------------------------------------------------

ep::WindowRequest make_request(const WindowSetup& s, std::size_t index,
                               std::optional<std::uint32_t> max_frames) {
  const WindowHandles& h = s.handles;
  ep::WindowRequest r;
  const auto [mw, mh] = *h.min_size;
  // A minimum of 0 by 0 means no minimum is requested.
  if (mw != 0 || mh != 0) r.min_size = std::make_pair(mw, mh);
  r.decorations = *h.decorations;
  r.maximized = *h.pending_maximize;
  r.fullscreen = *h.fullscreen;
  r.transparent = *h.transparent;
  r.blur_behind = *h.blur_behind;
  r.click_through = *h.click_through;
  r.title = s.title;
  r.max_frames = max_frames;
  // The cells hold physical pixels; the OS window is asked for its logical size.
  const double scale = *h.scale > 0 ? *h.scale : 1.0;
  // Scale values at or below 0 count as 1. For example, width 1600 at scale 2 asks for 800 and is
  // rounded to nearest.
  r.width = static_cast<std::uint32_t>(std::lround(*h.width / scale));
  r.height = static_cast<std::uint32_t>(std::lround(*h.height / scale));
  // The index comes back in on_window_opened to find the setup.
  r.index = index;
  if (const auto& icon = *h.icon) r.icon = ep::Icon{icon->rgba, icon->width, icon->height};
  return r;
}

bool opened_hook(RunState& run, std::size_t index, const std::shared_ptr<ep::OsWindow>& window,
                 ep::LoopControl& loop) {
  // An index with no setup is refused.
  if (index >= run.setups.size()) return false;
  WindowHandles& h = run.setups[index].handles;
  *h.os_window = window;
  // A minimize requested before the window opened is applied now.
  if (*h.pending_minimize) window->set_minimized(true);
  const auto [pw, ph] = window->inner_size();
  // If the OS reports 0 in either dimension, the requested size is kept.
  if (pw != 0 && ph != 0) {
    *h.width = pw;
    *h.height = ph;
  }
  const double factor = os_scale(h);
  if (factor != *h.scale) *h.scale = factor;
  // If GPU creation fails, the error becomes the fatal message, the loop is told to exit, and the
  // window gets no runtime.
  auto made = GpuState::create(window, *h.width, *h.height, present_choice(h), *h.transparent);
  if (auto* msg = std::get_if<std::string>(&made)) {
    set_fatal(run, *msg);
    loop.exit();
    return false;
  }
  auto gpu_state = std::move(std::get<0>(made));
  *h.transparent_active = gpu_state->transparent_active;
  *h.partial_redraw_active = gpu_state->renderer->persistent_target() != nullptr;
  // The layout runs at the size the window really got.
  mark_changed(h);
  WindowRuntime rt;
  rt.gpu = std::move(gpu_state);
  // The opening time is read from the window's own clock.
  rt.opened = clock::now(h.tree);
  rt.handles = h;
  // A window id already in the map is overwritten.
  run.runtimes.borrow_mut()->insert_or_assign(window->id(), std::move(rt));
  return true;
}

std::optional<std::uint32_t> parse_max_frames(nb::handle value) {
  // None means no frame limit. A Python bool passes PyLong_Check and counts as 0 or 1.
  if (value.is_none()) return std::nullopt;
  if (!PyLong_Check(value.ptr()))
    throw type_error("argument 'max_frames': '" + type_name_of(value) +
                     "' object cannot be interpreted as an integer");
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  // The limit must lie between 0 and 4294967295; -1 or 2**32 raise the overflow error.
  if (overflow != 0 || v < 0 || v > 4294967295LL)
    throw EngineError(EngineError::Kind::Overflow,
                      "argument 'max_frames': out of range integral type conversion attempted");
  return static_cast<std::uint32_t>(v);
}

// Whether a run is turning in this process (loop thread only).
bool g_running = false;

}  // namespace

void run(App& app, nb::handle max_frames_arg) {
  // Held for the whole run.
  auto hold = app.flag.borrow();
  const std::optional<std::uint32_t> max_frames = parse_max_frames(max_frames_arg);
  dispatch::ensure_tracing_subscriber();
  AppState& state = app.state.get();
  // Returns each window's clock to real time after advance() pinned it.
  for (auto& obj : state.windows) {
    PyWindow& w = nb::cast<PyWindow&>(obj);
    auto g = w.flag.borrow();
    clock::unpin(w.state.get().handles.tree);
  }
  app.state.check();
  auto run_state = std::make_shared<RunState>();
  RunState& run = *run_state;
  // This copy keeps the Python window objects alive while the loop runs.
  std::vector<nb::object> windows = state.windows;  // kept alive for the run
  for (auto& obj : windows) {
    PyWindow& w = nb::cast<PyWindow&>(obj);
    WindowState& ws = w.state.get();
    run.setups.push_back(WindowSetup{ws.title, ws.handles});
  }
  // Checked before the nested-run test below, so a run with no windows raises even from inside a
  // running loop.
  if (run.setups.empty())
    throw runtime_error(
        "App.run() called with no windows -- call add_window() at least once first");

  elog::Span span("app_run");
  elog::info(kLogTarget, "starting a real app run session",
             {{"windows", std::to_string(run.setups.size())}});
  // A run started from a callback of a turning run makes no loop; it returns at once and
  // leaves the running windows' cells (their OS windows and wakers) alone.
  if (g_running) {
    elog::warn(kLogTarget,
               "App.run() called while a run is turning in this process, returning without "
               "running",
               {{"err", "an event loop is already running in this process"}});
    return;
  }
  g_running = true;
  // Resets g_running on every way out of run(), exceptions included.
  struct Running {
    ~Running() { g_running = false; }
  } running;
  run.max_frames = max_frames;
  run.queue = state.queue;

  ep::Hooks hooks;
  // Each waker comes from its own make() call: one for the queue, one for GPU wakes, one for
  // signals, and one for each window. Windows are opened in setup order, so their indices match
  // the setups.
  hooks.on_start = [&run](const ep::WindowOpener& opener, const ep::WakerFactory& wakers) {
    auto queue_waker = std::make_shared<ep::EventLoopWaker>(wakers.make());
    run.queue->set_waker(
        std::make_shared<std::function<void()>>([queue_waker] { queue_waker->wake(); }));
    run.wake = GpuWake::start(wakers.make());
    auto signal_waker = std::make_shared<ep::EventLoopWaker>(wakers.make());
    run.signals = SignalWake::start([signal_waker] { signal_waker->wake(); });
    for (std::size_t i = 0; i < run.setups.size(); ++i) {
      WindowHandles& h = run.setups[i].handles;
      opener.open_window(make_request(run.setups[i], i, run.max_frames));
      auto waker = std::make_shared<const ep::EventLoopWaker>(wakers.make());
      std::function<void()> wake_fn = [waker] { waker->wake(); };
      // The same wake function goes to the terminals and to the waker cell. loop_waker is kept for
      // close_window calls.
      h.terminals.borrow_mut()->set_waker(wake_fn);
      *h.waker = wake_fn;
      *h.loop_waker = waker;
    }
  };
  hooks.on_window_opened = [&run](std::size_t index, const std::shared_ptr<ep::OsWindow>& window,
                                  ep::LoopControl& loop) {
    return opened_hook(run, index, window, loop);
  };
  // A window that fails to open ends the whole run with a fatal message.
  hooks.on_window_failed = [&run](std::size_t, const std::string& error, ep::LoopControl& loop) {
    set_fatal(run, "failed to create window: " + error);
    loop.exit();
  };
  hooks.on_frame = [&run](ep::WindowId id, bool os_requested) {
    return frame_pass(run, id, os_requested);
  };
  hooks.build_access_update = [&run](ep::WindowId id) { return access_hook(run, id); };
  hooks.on_input = [&run](ep::WindowId id, const in::InputEvent& e) { input_hook(run, id, e); };
  hooks.on_access_action = [&run](ep::WindowId id, zav::access::ActionRequest request) {
    // The handles are copied out so the map borrow ends before the action runs Python.
    std::optional<WindowHandles> handles;
    {
      auto runtimes = run.runtimes.borrow();
      auto found = runtimes->find(id);
      if (found == runtimes->end()) return;
      handles = found->second.handles;
    }
    a11y_actions::perform(*handles, request);
  };
  hooks.on_adapter = [&run](ep::WindowId id,
                            const std::shared_ptr<zav::access::WindowAdapter>& adapter) {
    // The adapter is matched to a setup by OS window id. A setup whose window is not open yet is
    // skipped.
    for (auto& s : run.setups)
      if (auto os = *s.handles.os_window; os && os->id() == id) *s.handles.a11y_adapter = adapter;
  };
  hooks.on_close = [&run](ep::WindowId id, bool closing) { return close_hook(run, id, closing); };
  hooks.frame_interval = [&run](ep::WindowId id) { return frame_interval(run, id); };
  // The interpreter lock is released while the loop idles and taken back when it resumes. A
  // pending signal is checked right after.
  hooks.idle = ep::IdleHooks{[&run] { run.saved = PyEval_SaveThread(); },
                             [&run] {
                               if (PyThreadState* s = std::exchange(run.saved, nullptr))
                                 PyEval_RestoreThread(s);
                               // Ctrl+C (or another signal) that arrived while the loop slept or
                               // worked.
                               check_signals();
                             }};

  std::optional<std::string> no_loop;
  // Read before the loop is attempted, to tell a second loop in one process apart from a missing
  // display.
  const bool loop_made_before = ep::event_loop_attempted();
  auto teardown = [&] {
    // The thread state is restored first, so the rest of teardown runs with the interpreter lock
    // held.
    if (run.saved) PyEval_RestoreThread(std::exchange(run.saved, nullptr));
    app.state.check();
    run.queue->set_waker(nullptr);
    {
      // The wake thread takes no interpreter lock; joining it cannot deadlock.
      auto wake = std::move(run.wake);
    }
    run.signals.reset();
    // Leaves each window's cells as for a window that is not open: no OS window, adapter or
    // wakers, and no partial redraw state.
    for (auto& s : run.setups) {
      s.handles.os_window->reset();
      s.handles.a11y_adapter->reset();
      *s.handles.waker = nullptr;
      s.handles.loop_waker->reset();
      s.handles.terminals.borrow_mut()->set_waker(nullptr);
      *s.handles.partial_redraw_active = std::nullopt;
      // A window that is not open is not the active one and has no title bar.
      *s.handles.active = false;
      *s.handles.titlebar_inset = {0.0, 0.0};
    }
  };
  try {
    no_loop = ep::run_windowed_multi_with(std::move(hooks));
  } catch (...) {
    teardown();
    run.runtimes.borrow_mut()->clear();
    throw;
  }
  teardown();
  // Clearing the map destroys the GPU states of windows still open.
  run.runtimes.borrow_mut()->clear();
  if (auto fatal = std::exchange(run.fatal, std::nullopt)) {
    // For example, two later errors add " (2 later errors not shown)" to the first message.
    if (run.later_fatal)
      *fatal += " (" + std::to_string(run.later_fatal) + " later error" +
                (run.later_fatal == 1 ? "" : "s") + " not shown)";
    throw runtime_error(*fatal);
  }
  // no_loop is set when the shell made no event loop. The warning wording depends on whether a
  // loop had already been attempted before this run.
  if (no_loop && loop_made_before) {
    elog::warn(kLogTarget,
               "App.run() already ran in this process and only one event loop can be made "
               "per process, returning without running",
               {{"err", *no_loop}});
  } else if (no_loop) {
    elog::warn(kLogTarget, "no display available, returning without running", {{"err", *no_loop}});
  }
}

}  // namespace engine_py::app

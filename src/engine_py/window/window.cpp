/*
 * Defines the Python Window class over a WindowHandles bundle. The constructor validates the size,
 * title and decorations, then builds the handles: a tree with a padded root container sized to the
 * window, along with cells for size, handlers, completions and listeners. Most methods take the
 * window's thread flag borrow and then act on those handles. They register listeners, record
 * minimize and maximize wishes, applying them to the OS window when it is open, keep sizes in
 * physical pixels, and run frame statistics and traces. advance() moves the window's clock by
 * hand, runs animations and their completions, and lays the tree out. The garbage collector slots
 * visit and clear the anchor that ties the window's shared state together.
 */
#include "engine_py/window/window.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

#include "engine_core/log.h"
#include "engine_py/common/args.h"
#include "engine_platform/clipboard.h"
#include "engine_app/clock.h"
#include "engine_py/events/dispatch.h"
#include "engine_py/common/docs.h"
#include "engine_py/common/error.h"
#include "engine_py/objects/frame_stats.h"
#include "engine_py/events/listeners.h"
#include "engine_py/node/node.h"
#include "engine_py/node/node_callbacks.h"
#include "engine_platform/shell.h"
#include "engine_py/node/node_handles.h"
#include "engine_py/common/shared_anchor.h"
#include "engine_py/events/runtime.h"
#include "engine_py/common/reentry.h"

namespace nb = nanobind;
namespace zl = zav::layout;

namespace engine_py {

// Window.simulate (window_input.cpp).
void bind_window_input(nb::class_<PyWindow>& cls);

// Width and height are logical units. The root gets 16-unit padding on every side and a 16-unit
// gap.
WindowHandles make_window_handles(uint32_t width, uint32_t height, bool decorations) {
  WindowHandles h;
  h.tree = TreeCell::make();
  zl::Style style;
  style.size = {zl::Dimension::length(static_cast<float>(width)),
                zl::Dimension::length(static_cast<float>(height))};
  auto p16 = zl::LengthPercentage::length(16);
  style.padding = {p16, p16, p16, p16};
  style.gap = {p16, p16};
  h.root = h.tree.borrow_mut()->insert(engine_core::node::ContainerKind{}, {}, style);
  h.width = make_cell(width);
  h.height = make_cell(height);
  h.handlers = HandlersCell::make();
  h.completions = CompletionsCell::make();
  h.window_listeners = SharedCell<WindowListeners>::make();
  h.decorations = make_cell(decorations);
  return h;
}

// Available space is the physical size divided by scale. For example, 960 pixels at scale 2 gives
// 480.
void layout_window(const WindowHandles& h) {
  double scale = h.scale.get();
  engine_core::tree::AvailableSize available{
      zl::AvailableSpace::definite(static_cast<float>(h.width.get() / scale)),
      zl::AvailableSpace::definite(static_cast<float>(h.height.get() / scale))};
  h.tree.borrow_mut()->compute_layout(h.root, available);
}

namespace {

WindowHandles& handles_of(PyWindow& w) { return w.state.get().handles; }

// Rounds scale times size; for example, 1.5 times 401 gives 602. A result at or above 4294967295,
// or NaN, gives the maximum, and a result at or below 0 gives 0.
uint32_t scaled(double scale, uint32_t logical) {
  double v = std::round(scale * static_cast<double>(logical));
  if (!(v < 4294967295.0)) return std::numeric_limits<uint32_t>::max();
  return v <= 0 ? 0 : static_cast<uint32_t>(v);
}

// Visits the heap type and the window's anchor. An instance whose construction has not finished
// has nothing to visit.
int window_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  Py_VISIT(nb::inst_ptr<PyWindow>(self)->anchor.ptr());
  return 0;
}

// Dropping the anchor lets the collector break cycles through stored callbacks.
int window_clear(PyObject* self) {
  nb::inst_ptr<PyWindow>(self)->anchor.reset();
  return 0;
}

PyType_Slot window_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(window_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(window_clear)},
    {0, nullptr},
};

// The shortest text that reads back as the same number, never with an exponent.
std::string plain_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The buffer is large enough for any finite double in fixed notation. For example, 1e20 comes
  // out as "100000000000000000000".
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// A window's logical size from two ints: positive, and small enough that its pixels at
// `scale` fit the 32-bit signed sizes windowing systems use.
std::pair<uint32_t, uint32_t> window_size(nb::handle width_obj, nb::handle height_obj,
                                          double scale) {
  // The overflow flags mark ints too large for 64 bits; fits() rejects them.
  int wo = 0, ho = 0;
  const int64_t w = args::integer(width_obj, "width", &wo);
  const int64_t h = args::integer(height_obj, "height", &ho);
  auto shown = [&] {
    return std::string(nb::str(width_obj).c_str()) + "x" + nb::str(height_obj).c_str();
  };
  // Zero or negative sizes are rejected.
  if (w <= 0 || h <= 0)
    throw value_error("a window needs a positive width and height, got " + shown());
  // The limit is 2147483647 pixels. At scale 2 the largest accepted logical size is 1073741823.
  constexpr double kMaxPixels = std::numeric_limits<int32_t>::max();
  auto fits = [&](int64_t v, int over) {
    return over == 0 && std::round(scale * static_cast<double>(v)) <= kMaxPixels;
  };
  if (!fits(w, wo) || !fits(h, ho))
    throw value_error("a window can be at most " +
                      std::to_string(static_cast<int64_t>(kMaxPixels / scale)) +
                      " wide and high, got " + shown());
  return {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

EngineError advance_error(double ms) {
  return value_error("advance(ms): ms must be a non-negative number, got " + plain_number(ms));
}

void raise_os_error(int err, const std::string& path) {
  errno = err;
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  throw nb::python_error();
}

void window_init(PyWindow* self, nb::handle width_obj, nb::handle height_obj, nb::handle title_obj,
                 nb::handle decorations_obj) {
  // A new window's size is checked at scale 1.
  auto [width, height] = window_size(width_obj, height_obj, 1.0);
  std::string title = args::str(title_obj, "title");
  bool decorations = args::boolean(decorations_obj, "decorations");
  new (self) PyWindow(std::move(title), make_window_handles(width, height, decorations));
  auto& h = self->state.get().handles;
  // The anchor is what window_traverse visits for the garbage collector.
  self->anchor = anchor_for(h.tree, h.handlers, h.completions, &h.window_listeners);
}

nb::object window_root(PyWindow& w) {
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  return make_node(h.root, h.tree, h.handlers, h.completions);
}

void window_on(PyWindow& w, std::string event, nb::handle handler) {
  WindowEventType type = parse_window_event_type(event);
  bool takes = wants_event_payload(handler);
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  // The replaced handler is moved here, so it is released only after the listener map's borrow has
  // ended.
  Handler old;
  {
    auto l = h.window_listeners.borrow_mut();
    // One handler per event type; a new one replaces the old.
    Handler& slot = (*l)[static_cast<uint8_t>(type)];
    old = std::move(slot);
    slot = Handler{nb::borrow(handler), takes};
  }
}

void window_off(PyWindow& w, std::string event) {
  WindowEventType type = parse_window_event_type(event);
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  Handler old;
  {
    auto l = h.window_listeners.borrow_mut();
    auto it = l->find(static_cast<uint8_t>(type));
    // No listener for the event is not an error.
    if (it == l->end()) return;
    old = std::move(it->second);
    l->erase(it);
  }
}

void window_close(PyWindow& w) {
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  // Only an open window has something to close: the loop runs the close protocol.
  if (h.os_window.get() && h.loop_waker.get())
    h.loop_waker.get()->close_window(h.os_window.get()->id());
}

void window_minimize(PyWindow& w) {
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  // The pending flag is kept even for a window that is not open, so that it opens minimized. The
  // same holds for maximize below.
  h.pending_minimize.set(true);
  if (h.os_window.get()) h.os_window.get()->set_minimized(true);
}

void window_maximize(PyWindow& w) {
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  h.pending_maximize.set(true);
  if (h.os_window.get()) h.os_window.get()->set_maximized(true);
}

void window_restore(PyWindow& w) {
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  // Clears both wishes so a later open starts restored.
  h.pending_minimize.set(false);
  h.pending_maximize.set(false);
  if (auto os = h.os_window.get()) {
    os->set_minimized(false);
    os->set_maximized(false);
  }
}

// Test hook: runs `fn` while the window's tree is borrowed, as engine code holds it, so
// that tests can drop handles at a moment the engine itself never calls Python.
void window_with_tree_borrowed(PyWindow& w, nb::handle fn) {
  // The tree handle is copied under the flag borrow. The flag is released before the tree is
  // borrowed and fn runs.
  TreeCell tree;
  {
    auto g = w.flag.borrow();
    tree = handles_of(w).tree;
  }
  auto held = tree.borrow_mut();
  fn();
}

void window_resize(PyWindow& w, nb::handle width_obj, nb::handle height_obj) {
  // Takes the flag mutably, unlike the other methods.
  auto g = w.flag.borrow_mut();
  auto& h = handles_of(w);
  double scale = h.scale.get();
  auto [width, height] = window_size(width_obj, height_obj, scale);
  // The size cells hold physical pixels, while the root's style holds the logical size.
  h.width.set(scaled(scale, width));
  h.height.set(scaled(scale, height));
  auto t = h.tree.borrow_mut();
  // If the root has left the tree, only the size cells change.
  if (t->contains(h.root)) {
    zl::Style style = t->layout_style(h.root);
    style.size = {zl::Dimension::length(static_cast<float>(width)),
                  zl::Dimension::length(static_cast<float>(height))};
    t->set_layout_style(h.root, style);
  }
}

nb::dict window_frame_stats(PyWindow& w, bool reset) {
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  StoredProfile profile;
  nb::dict d = stats_dict(read_stats(*h.stats, reset, &profile));
  if (profile) {
    // Profile entries for nodes no longer in the tree come out as None.
    d["profile"] = profile_dict(profile->first, profile->second, [&](NodeId id) -> nb::object {
      if (!h.tree.borrow()->get(id)) return nb::none();
      return make_node(id, h.tree, h.handlers, h.completions);
    });
  }
  return d;
}

void window_start_trace(PyWindow& w, nb::handle path_obj) {
  std::string path = args::path(path_obj, "path");
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  // The stats mutex is held across the running check and the start, so no second trace can start
  // between them.
  std::lock_guard lock(h.stats->mutex);
  // Refused before the file is opened, so a running trace's file is never
  // truncated by a second start.
  if (h.stats->stats.trace_running())
    throw value_error("a trace is already running -- stop_trace() first");
  int err = 0;
  auto writer = open_trace_file(path, err);
  // A file that cannot be opened raises OSError carrying the errno and the path.
  if (!writer) raise_os_error(err, path);
  std::optional<std::string> error;
  h.stats->stats.start_trace(std::move(writer), error);
  if (error) throw os_error(*error);
}

uint64_t window_stop_trace(PyWindow& w) {
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  std::lock_guard lock(h.stats->mutex);
  uint64_t frames = 0;
  // The frame count is filled in by stop_trace and returned.
  if (auto e = h.stats->stats.stop_trace(frames)) throw os_error(*e);
  return frames;
}

void window_advance(PyWindow& w, double ms) {
  // NaN, infinities and negatives are rejected before any state is touched.
  if (!std::isfinite(ms) || ms < 0) throw advance_error(ms);
  ReentryGuard reentry("advance");
  auto g = w.flag.borrow();
  node_handles::reclaim();
  auto& h = handles_of(w);
  // ms / 1000 seconds at nanosecond resolution; a step that would carry the
  // clock past what it can hold is refused like a bad number.
  const double ns = std::round(ms * 1e6);
  const auto before = clock::now(h.tree);
  const double room = static_cast<double>((clock::Instant::max() - before).count());
  if (!(ns < room))
    throw value_error("advance(ms): the window's clock cannot go that far, got " +
                      plain_number(ms) + " ms");
  auto now = clock::advance(h.tree, clock::Duration(static_cast<int64_t>(ns)));
  std::vector<uint64_t> finished;
  {
    auto t = h.tree.borrow_mut();
    // The second element holds the ids of animations that finished.
    finished = t->tick_all(now).second;
  }
  // Completions run after the tree borrow has ended.
  dispatch::run_completions(h.completions, finished);
  double scale = h.scale.get();
  engine_core::tree::AvailableSize available{
      zl::AvailableSpace::definite(static_cast<float>(h.width.get() / scale)),
      zl::AvailableSpace::definite(static_cast<float>(h.height.get() / scale))};
  // Lays out in logical units, the same way layout_window computes the space.
  node_callbacks::layout(h.tree, h.root, available, h.handlers, h.completions);
  listeners::DeliveryContext ctx{h.tree, h.handlers, h.completions};
  // Touch state is polled first, then scroll change listeners fire.
  touch::poll(ctx, h, h.root, now);
  listeners::fire_scroll_changes(ctx);
}

}  // namespace

void bind_window(nb::module_& m) {
  nb::class_<PyWindow> cls(
      m, "Window", nb::type_slots(window_slots), nb::is_weak_referenceable(),
      "Window(width=480, height=200, title=\"zav v2\", decorations=True)\n\n"
      "A window and its tree of nodes. It belongs to the thread that made it; its stored "
      "callbacks take part in garbage collection.");
  cls.def("__init__", window_init, nb::arg("width").none() = 480, nb::arg("height").none() = 200,
          nb::arg("title").none() = "zav v2", nb::arg("decorations").none() = true);
  cls.def_prop_ro("root", window_root,
                  "The window's root node: a box the size of the window, which the tree hangs "
                  "from.");
  cls.def("on", window_on, nb::arg("event"), nb::arg("handler"), docs::kWindowOn);
  cls.def("off", window_off, nb::arg("event"),
          "Removes the window's listener for `event`; none registered is not an error. "
          "Raises ValueError for an unknown event name.");
  cls.def("close", window_close,
          "Asks the open window to close, as its close button does (`close_requested`, "
          "then `closed`); does nothing for a window that is not open.");
  cls.def("minimize", window_minimize, "Minimizes the window, or makes it open minimized.");
  cls.def("maximize", window_maximize, "Maximizes the window, or makes it open maximized.");
  cls.def("restore", window_restore, "Undoes minimize() and maximize().");
  // Test hook: sets the flag that makes the window's GPU count as lost.
  cls.def("_lose_gpu", [](PyWindow& w) {
    auto g = w.flag.borrow();
    handles_of(w).lose_gpu.set(true);
  });
  // Test hook: the next frame makes a call the GPU device refuses outside any error
  // scope (on the WebGPU device where shader passes run there), so it reaches gpu_error.
  cls.def("_gpu_error", [](PyWindow& w) {
    auto g = w.flag.borrow();
    handles_of(w).provoke_gpu_error.set(true);
  });
  cls.def("_with_tree_borrowed", window_with_tree_borrowed);
  cls.def("resize", window_resize, nb::arg("width").none(), nb::arg("height").none(),
          docs::kResize);
  // The clipboard reads no window state: no thread check.
  cls.def(
      "read_clipboard", [](PyWindow&) { return engine_platform::clipboard::read_text(); },
      "The text on the system clipboard, or None when there is none or no display.");
  cls.def(
      "write_clipboard",
      [](PyWindow&, std::string text) { return engine_platform::clipboard::write_text(text); },
      nb::arg("text"), "Puts `text` on the system clipboard; returns whether that worked.");
  cls.def("frame_stats", window_frame_stats, nb::arg("reset") = false, docs::kFrameStats);
  cls.def(
      "stats_handle",
      [](PyWindow& w) {
        auto g = w.flag.borrow();
        return StatsHandle{handles_of(w).stats};
      },
      "A StatsHandle through which any thread can read this window's frame "
      "statistics.");
  cls.def("start_trace", window_start_trace, nb::arg("path").none(), docs::kStartTrace);
  cls.def("stop_trace", window_stop_trace, docs::kStopTrace);
  cls.def("advance", window_advance, nb::arg("ms"),
          "Moves the window's clock forward by `ms` milliseconds by hand (the first call pins\n"
          "it), runs the animations and their on_complete callbacks, and lays the tree out. For\n"
          "deterministic tests without a display; App.run() returns the clock to real time.");

  // The remaining methods and properties are bound by these calls.
  bind_window_create(cls);
  bind_window_props(cls);
  bind_window_content(cls);
  bind_window_input(cls);
  bind_window_docking(cls);
  bind_window_a11y(cls);
}

}  // namespace engine_py

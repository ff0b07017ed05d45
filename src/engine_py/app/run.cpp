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
#include "engine_platform/shell.h"
#include "engine_py/app/app.h"
#include "engine_app/clock.h"
#include "engine_py/events/dispatch.h"
#include "engine_py/common/error.h"
#include "engine_py/events/a11y_actions.h"
#include "engine_app/frame.h"
#include "engine_app/open_window.h"
#include "engine_py/app/interrupts.h"
#include "engine_py/events/listeners.h"
#include "engine_py/node/node_handles.h"
#include "engine_py/props/node_kind_props.h"
#include "engine_py/window/window.h"

namespace nb = nanobind;
namespace in = engine_core::input;
namespace ep = engine_platform;

namespace engine_py::app {

namespace open_window = engine_app::open_window;

using engine_app::GpuState;
using engine_app::GpuWake;
using engine_app::kLogTarget;
using engine_app::frame::mark_changed;
using engine_app::frame::os_scale;
using engine_app::frame::present_choice;
using engine_app::frame::refresh_scale;

namespace elog = engine_core::log;

namespace {

struct WindowSetup {
  std::string title;
  WindowHandles handles;
};

// An open window's runtime state and its handles.
struct WindowRuntime : engine_app::open_window::OpenWindow {
  WindowHandles handles;
};

using Runtimes = std::map<ep::WindowId, WindowRuntime>;

struct RunState {
  std::vector<WindowSetup> setups;
  SharedCell<Runtimes> runtimes = SharedCell<Runtimes>::make();
  // The first fatal message is the cause; later ones are only counted.
  std::optional<std::string> fatal;
  std::size_t later_fatal = 0;
  std::unique_ptr<GpuWake> wake;
  std::unique_ptr<SignalWake> signals;
  PyThreadState* saved = nullptr;
  std::optional<std::uint32_t> max_frames;
  std::shared_ptr<CallQueue> queue;
};

void set_fatal(RunState& run, std::string message) {
  if (run.fatal) {
    ++run.later_fatal;
  } else {
    run.fatal = std::move(message);
  }
}

// Drains the calls other threads queued and frees dropped handles, then runs the window's
// frame; a GPU loss ends the run.
bool frame_pass(RunState& run, ep::WindowId id, bool os_requested) {
  run.queue->drain();
  node_handles::reclaim();

  auto runtimes = run.runtimes.borrow_mut();
  auto found = runtimes->find(id);
  if (found == runtimes->end()) return false;
  WindowRuntime& rt = found->second;
  WindowHandles& h = rt.handles;
  node_kind_props::refresh_svg_text(h.tree, h.svg_font_generation);
  listeners::PySink sink(h);
  auto out = engine_app::frame::pass(rt, h, sink, os_requested);
  if (out.gpu_lost) {
    set_fatal(run, "the GPU was lost: " + *out.gpu_lost + "; the run has ended");
    for (auto& [other, ort] : *runtimes) {
      if (ort.handles.loop_waker.get()) ort.handles.loop_waker.get()->close_window(other);
    }
    return false;
  }
  return out.animating;
}

// ---- input, close and accessibility ------------------------------------------------

void input_hook(RunState& run, ep::WindowId id, const in::InputEvent& event) {
  auto runtimes = run.runtimes.borrow_mut();
  auto found = runtimes->find(id);
  if (found == runtimes->end()) return;
  WindowRuntime& rt = found->second;
  listeners::PySink sink(rt.handles);
  open_window::on_input(rt, rt.handles, sink, event);
}

bool close_hook(RunState& run, ep::WindowId id, bool closing) {
  std::optional<WindowHandles> handles;
  {
    auto runtimes = run.runtimes.borrow();
    auto found = runtimes->find(id);
    if (found == runtimes->end()) return true;
    handles = found->second.handles;
  }
  if (!closing) {
    if (run.fatal) return true;
    return !listeners::deliver_window(handles->window_listeners, WindowEventType::CloseRequested);
  }
  listeners::deliver_window(handles->window_listeners, WindowEventType::Closed);
  handles->os_window.set(nullptr);
  handles->a11y_adapter.set(nullptr);
  // The window's GPU state holds the OS window too: drop it now, so a window closed while
  // others stay open leaves the screen at once rather than at the end of the run.
  std::optional<WindowRuntime> gone;
  if (auto runtimes = run.runtimes.try_borrow_mut()) {
    auto found = (*runtimes)->find(id);
    if (found != (*runtimes)->end()) {
      gone.emplace(std::move(found->second));
      (*runtimes)->erase(found);
    }
  }
  return true;
}

std::optional<std::chrono::nanoseconds> frame_interval(RunState& run, ep::WindowId id) {
  auto runtimes = run.runtimes.borrow();
  auto found = runtimes->find(id);
  if (found == runtimes->end()) return std::nullopt;
  return open_window::frame_interval(found->second);
}

zav::access::TreeUpdate access_hook(RunState& run, ep::WindowId id) {
  if (auto runtimes = run.runtimes.try_borrow_mut()) {
    auto found = (*runtimes)->find(id);
    if (found == (*runtimes)->end())
      throw FatalError("build_access_update requested for a window with no runtime state");
    const WindowRuntime& rt = found->second;
    return open_window::access_update(
        rt.handles, rt.gpu && rt.gpu->renderer ? &rt.gpu->renderer->text() : nullptr);
  }
  // A caller further up shares the map: no text lines are measured.
  auto shared = run.runtimes.borrow();
  auto found = shared->find(id);
  if (found == shared->end())
    throw FatalError("build_access_update requested for a window with no runtime state");
  return open_window::access_update(found->second.handles, nullptr);
}

// ---- opening -------------------------------------------------------------------------

bool opened_hook(RunState& run, std::size_t index, const std::shared_ptr<ep::OsWindow>& window,
                 ep::LoopControl& loop) {
  if (index >= run.setups.size()) return false;
  WindowHandles& h = run.setups[index].handles;
  auto made = open_window::open(h, window);
  if (auto* msg = std::get_if<std::string>(&made)) {
    set_fatal(run, *msg);
    loop.exit();
    return false;
  }
  WindowRuntime rt{std::move(std::get<open_window::OpenWindow>(made)), h};
  run.runtimes.borrow_mut()->insert_or_assign(window->id(), std::move(rt));
  return true;
}

std::optional<std::uint32_t> parse_max_frames(nb::handle value) {
  if (value.is_none()) return std::nullopt;
  if (!PyLong_Check(value.ptr()))
    throw type_error("argument 'max_frames': '" + type_name_of(value) +
                     "' object cannot be interpreted as an integer");
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow != 0 || v < 0 || v > 4294967295LL)
    throw EngineError(EngineError::Kind::Overflow,
                      "argument 'max_frames': out of range integral type conversion attempted");
  return static_cast<std::uint32_t>(v);
}

// Whether a run is turning in this process (loop thread only).
bool g_running = false;

// The loop's hooks into this run: opening the windows, their frames, input, access and
// closing, and giving up the interpreter lock while the loop sleeps.
ep::Hooks make_hooks(RunState& run) {
  ep::Hooks hooks;
  hooks.on_start = [&run](const ep::WindowOpener& opener, const ep::WakerFactory& wakers) {
    auto queue_waker = std::make_shared<ep::EventLoopWaker>(wakers.make());
    run.queue->set_waker(
        std::make_shared<std::function<void()>>([queue_waker] { queue_waker->wake(); }));
    run.wake = GpuWake::start(wakers.make());
    auto signal_waker = std::make_shared<ep::EventLoopWaker>(wakers.make());
    run.signals = SignalWake::start([signal_waker] { signal_waker->wake(); });
    for (std::size_t i = 0; i < run.setups.size(); ++i) {
      WindowHandles& h = run.setups[i].handles;
      opener.open_window(open_window::window_request(h, run.setups[i].title, i, run.max_frames));
      auto waker = std::make_shared<const ep::EventLoopWaker>(wakers.make());
      std::function<void()> wake_fn = [waker] { waker->wake(); };
      h.terminals.borrow_mut()->set_waker(wake_fn);
      h.waker.set(wake_fn);
      h.loop_waker.set(waker);
    }
  };
  hooks.on_window_opened = [&run](std::size_t index, const std::shared_ptr<ep::OsWindow>& window,
                                  ep::LoopControl& loop) {
    return opened_hook(run, index, window, loop);
  };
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
    for (auto& s : run.setups)
      if (auto os = s.handles.os_window.get(); os && os->id() == id)
        s.handles.a11y_adapter.set(adapter);
  };
  hooks.on_close = [&run](ep::WindowId id, bool closing) { return close_hook(run, id, closing); };
  hooks.frame_interval = [&run](ep::WindowId id) { return frame_interval(run, id); };
  hooks.idle = ep::IdleHooks{[&run] { run.saved = PyEval_SaveThread(); },
                             [&run] {
                               if (PyThreadState* s = std::exchange(run.saved, nullptr))
                                 PyEval_RestoreThread(s);
                               // Ctrl+C (or another signal) that arrived while the loop slept or
                               // worked.
                               check_signals();
                             }};

  return hooks;
}

// What a run leaves behind when it ends, however it ends: the lock taken back, the wake
// and signal threads joined and the windows' run-time cells emptied.
void teardown_run(App& app, RunState& run) {
  if (run.saved) PyEval_RestoreThread(std::exchange(run.saved, nullptr));
  app.state.check();
  run.queue->set_waker(nullptr);
  {
    // The wake thread takes no interpreter lock; joining it cannot deadlock.
    auto wake = std::move(run.wake);
  }
  run.signals.reset();
  for (auto& s : run.setups) {
    s.handles.os_window.set(nullptr);
    s.handles.a11y_adapter.set(nullptr);
    s.handles.waker.set(nullptr);
    s.handles.loop_waker.set(nullptr);
    s.handles.terminals.borrow_mut()->set_waker(nullptr);
    s.handles.partial_redraw_active.set(std::nullopt);
    // A window that is not open is not the active one and has no title bar.
    s.handles.active.set(false);
    s.handles.titlebar_inset.set({0.0, 0.0});
  }
}

}  // namespace

void run(App& app, nb::handle max_frames_arg) {
  auto hold = app.flag.borrow();
  const std::optional<std::uint32_t> max_frames = parse_max_frames(max_frames_arg);
  dispatch::ensure_tracing_subscriber();
  AppState& state = app.state.get();
  for (auto& obj : state.windows) {
    PyWindow& w = nb::cast<PyWindow&>(obj);
    auto g = w.flag.borrow();
    clock::unpin(w.state.get().handles.tree);
  }
  app.state.check();
  auto run_state = std::make_shared<RunState>();
  RunState& run = *run_state;
  std::vector<nb::object> windows = state.windows;  // kept alive for the run
  for (auto& obj : windows) {
    PyWindow& w = nb::cast<PyWindow&>(obj);
    WindowState& ws = w.state.get();
    run.setups.push_back(WindowSetup{ws.title, ws.handles});
  }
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
  struct Running {
    ~Running() { g_running = false; }
  } running;
  run.max_frames = max_frames;
  run.queue = state.queue;

  ep::Hooks hooks = make_hooks(run);
  std::optional<std::string> no_loop;
  const bool loop_made_before = ep::event_loop_attempted();
  auto teardown = [&] { teardown_run(app, run); };
  try {
    no_loop = ep::run_windowed_multi_with(std::move(hooks));
  } catch (...) {
    teardown();
    run.runtimes.borrow_mut()->clear();
    throw;
  }
  teardown();
  run.runtimes.borrow_mut()->clear();
  if (auto fatal = std::exchange(run.fatal, std::nullopt)) {
    if (run.later_fatal)
      *fatal += " (" + std::to_string(run.later_fatal) + " later error" +
                (run.later_fatal == 1 ? "" : "s") + " not shown)";
    throw runtime_error(*fatal);
  }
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

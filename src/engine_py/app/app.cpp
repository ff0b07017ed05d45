/*
 * Implements the cross-thread CallQueue and binds App, LoopHandle and the private _CallQueue type.
 * Queued callables are shown to Python's cycle collector through one CallQueueOwner object. The
 * App's state holds it and every LoopHandle holds it too. Its traverse and clear slots reach the
 * shared queue under the queue's mutex. push wakes the loop through whatever waker the run
 * installed. drain runs everything taken in one swap. If a call throws past its logging, drain
 * puts the rest back at the front of the queue and rethrows.
 */
#include "engine_py/app/app.h"

#include "engine_py/events/dispatch.h"
#include "engine_py/common/error.h"
#include "engine_py/window/window.h"

namespace nb = nanobind;

namespace engine_py {

void CallQueue::push(nb::handle callback) {
  Waker waker;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(callback.inc_ref().ptr());
    waker = waker_;
  }
  if (waker && *waker) (*waker)();
}

void CallQueue::drain() {
  std::deque<PyObject*> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(queue_);
  }
  if (taken.empty()) return;
  while (!taken.empty()) {
    // The callable is taken off before it runs. If it throws, only the ones after it are restored,
    // and its own reference is released by callable.
    nb::object callable = nb::steal(taken.front());
    taken.pop_front();
    try {
      dispatch::call_logged(callable);
    } catch (...) {
      // An exit or interrupt ends the run: the callables not yet run stay queued, in
      // order, ahead of any queued meanwhile.
      std::lock_guard lock(mutex_);
      // The raw references move back without any count change. For example, taken holds a, b and
      // c, b throws, and d was pushed meanwhile: the queue becomes c then d.
      queue_.insert(queue_.begin(), taken.begin(), taken.end());
      throw;
    }
  }
  Waker waker;
  {
    std::lock_guard lock(mutex_);
    waker = waker_;
  }
  if (waker && *waker) (*waker)();
}

void CallQueue::set_waker(Waker waker) {
  Waker old;
  {
    std::lock_guard lock(mutex_);
    // The old waker is released when old goes out of scope, outside the lock.
    old = std::exchange(waker_, std::move(waker));
  }
}

size_t CallQueue::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

int CallQueue::traverse(visitproc visit, void* arg) {
  // Locked because other threads may push while the collector walks the queue. Py_VISIT returns
  // early on a nonzero visit result.
  std::lock_guard lock(mutex_);
  for (PyObject* fn : queue_) Py_VISIT(fn);
  return 0;
}

void CallQueue::clear() {
  std::deque<PyObject*> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(queue_);
  }
  // The decrefs happen after the lock is released. A finalizer they run could call push, which
  // takes the same mutex.
  for (PyObject* fn : taken) Py_DECREF(fn);
}

CallQueue::~CallQueue() {
  // Callables still queued when the last holder goes are released unrun. The holders
  // are Python objects, so the interpreter lock is held here.
  for (PyObject* fn : queue_) Py_DECREF(fn);
}

App::App() : state(std::make_unique<AppState>()) {
  AppState& s = state.get();
  // The state must exist first: the owner object wraps the same shared_ptr as state.queue.
  // nb::cast needs the _CallQueue type already bound, which bind_app registers before App.
  s.queue_owner = nb::cast(CallQueueOwner{s.queue});
}

namespace {

int owner_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  auto* owner = nb::inst_ptr<CallQueueOwner>(self);
  return owner->queue ? owner->queue->traverse(visit, arg) : 0;
}

int owner_clear(PyObject* self) {
  auto* owner = nb::inst_ptr<CallQueueOwner>(self);
  // Emptying the queue drops its callables, which breaks a cycle running from a callable through
  // its LoopHandle and the owner back to the queue.
  if (owner->queue) owner->queue->clear();
  return 0;
}

PyType_Slot owner_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(owner_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(owner_clear)},
    {0, nullptr},
};

int handle_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  // This is the handle-to-owner edge of that cycle.
  Py_VISIT(nb::inst_ptr<LoopHandle>(self)->owner.ptr());
  return 0;
}

int handle_clear(PyObject* self) {
  // Moving out leaves the member empty, and the local releases the owner on return.
  nb::object owner = std::move(nb::inst_ptr<LoopHandle>(self)->owner);
  return 0;
}

PyType_Slot handle_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(handle_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(handle_clear)},
    {0, nullptr},
};

int app_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  App* app = nb::inst_ptr<App>(self);
  // Only the owning thread runs the collector over its own objects' contents.
  if (app->state.owner() != current_thread_id()) return 0;
  for (auto& w : app->state.get().windows) Py_VISIT(w.ptr());
  Py_VISIT(app->state.get().queue_owner.ptr());
  return 0;
}

int app_clear(PyObject* self) {
  App* app = nb::inst_ptr<App>(self);
  if (app->state.owner() != current_thread_id()) return 0;
  std::vector<nb::object> windows = std::move(app->state.get().windows);
  app->state.get().windows.clear();
  // The owner is moved out as well and released when the function returns, after the windows have
  // been cleared.
  nb::object owner = std::move(app->state.get().queue_owner);
  windows.clear();
  return 0;
}

PyType_Slot app_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(app_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(app_clear)},
    {0, nullptr},
};

}  // namespace

namespace {

void app_add_window(App& app, nb::handle window) {
  auto guard = app.flag.borrow_mut();
  if (!nb::isinstance<PyWindow>(window))
    throw type_error("argument 'window': '" + type_name_of(window) +
                     "' object is not an instance of 'Window'");
  auto& windows = app.state.get().windows;
  for (const auto& w : windows) {
    // The check is by identity, so two distinct Window objects are both accepted. The scan is
    // linear in the number of windows added.
    if (w.is(window))
      throw value_error(
          "this window was already added to this App -- a window opens as "
          "one OS window, add it once");
  }
  windows.push_back(nb::borrow(window));
}

}  // namespace

void bind_app(nb::module_& m) {
  // Registered ahead of App because App's constructor casts a CallQueueOwner to a Python object.
  nb::class_<CallQueueOwner>(m, "_CallQueue", nb::type_slots(owner_slots),
                             "The queue of callables shared by an App and its LoopHandles.");
  nb::class_<App>(m, "App", nb::type_slots(app_slots),
                  "App()\n\nOpens the windows added to it and runs the event loop: "
                  "input, animations and frames.")
      .def(nb::init<>())
      .def("add_window", app_add_window, nb::arg("window"),
           "Registers `window` to be opened by the next run(). Raises ValueError when the "
           "window was already added, and RuntimeError while this App is running.")
      .def(
          "run", [](App& app, nb::handle max_frames) { app::run(app, max_frames); },
          nb::arg("max_frames") = nb::none(),
          "Opens every registered window and runs the event loop until each has closed, or "
          "has made `max_frames` passes when given (0 acts as 1). Returns None. Raises "
          "RuntimeError when no window was added, an OS window could not be made or the GPU "
          "failed; without a display it logs a warning and returns at once. Ctrl+C, or a "
          "SystemExit or KeyboardInterrupt raised in any callback, ends the run and is raised "
          "from run() after the windows are torn down. Only one event loop can be made per "
          "process: a later run() logs a warning saying so and returns at once. Warnings are "
          "written only when the ZAV_LOG environment variable asks for them (ZAV_LOG=warn; "
          "help(zav) describes it).")
      .def(
          "thread_handle",
          [](App& app) {
            auto guard = app.flag.borrow();
            // Each handle keeps both the queue and a reference to the owner object, so the
            // collector sees the handle's link to the queued callables.
            return LoopHandle{app.state.get().queue, app.state.get().queue_owner};
          },
          "A LoopHandle whose call_soon() any thread may use to run a callable on this "
          "App's loop; every handle shares the App's one queue.");
}

void bind_loop_handle(nb::module_& m) {
  nb::class_<LoopHandle>(m, "LoopHandle", nb::type_slots(handle_slots),
                         "A thread-safe handle to a running App's event loop, from "
                         "App.thread_handle(); the one zav object a background thread may "
                         "use.")
      .def(
          "call_soon",
          [](LoopHandle& h, nb::handle callback) {
            // The argument is declared to accept None, so None reaches this check and gets this
            // TypeError.
            if (!PyCallable_Check(callback.ptr()))
              throw type_error("call_soon() needs a callable, got " + type_name_of(callback));
            h.queue->push(callback);
          },
          nb::arg("callback").none(),
          "Queues `callback`, called with no arguments, to run on the App's event-loop "
          "thread and wakes the loop, even an idle one. Safe from any thread, before, during "
          "or after App.run(); a callback queued outside a run waits for the next run's "
          "first frame. Raises TypeError when `callback` isn't callable.");
}

}  // namespace engine_py

/*
 * Binds App and LoopHandle into the Python module and implements the CallQueue that carries
 * callables from any thread onto the thread running the App's loop. push takes a reference under
 * the queue's mutex, then calls the current waker with the mutex released. drain swaps the whole
 * deque out and runs each callable through dispatch::call_logged. Every LoopHandle copies the
 * App's shared_ptr to the same queue. App's collector slots visit and clear its window list only
 * on the thread that owns its state, and run() holds a borrow of App.flag that add_window's
 * mutable borrow contends with.
 */
#include "engine_py/app.h"

#include "engine_py/dispatch.h"
#include "engine_py/error.h"
#include "engine_py/window.h"

namespace nb = nanobind;

namespace engine_py {

void CallQueue::push(nb::handle callback) {
    // The waker is copied under the lock and called after it is released, so the mutex is never
    // held while the waker runs. A waker that reached push or set_waker again would otherwise
    // block on the same non-recursive mutex.
    Waker waker;
    {
        std::lock_guard lock(mutex_);
        // inc_ref gives the queue its own reference. That reference is later adopted by steal in
        // drain, or released unrun by the destructor.
        queue_.push_back(callback.inc_ref().ptr());
        waker = waker_;
    }
    // Waker is a shared_ptr to a std::function, so both the pointer and the function are checked.
    // With no waker set, outside a run, the callable just waits in the queue.
    if (waker && *waker) (*waker)();
}

void CallQueue::drain() {
    std::deque<PyObject*> taken;
    {
        std::lock_guard lock(mutex_);
        // One swap takes everything queued so far. Callables pushed while these run, including by
        // the callables themselves, land in the fresh queue_ and wait for the next drain.
        taken.swap(queue_);
    }
    if (taken.empty()) return;
    for (PyObject* fn : taken) {
        // steal adopts the queue's reference, so each callable is released when this iteration
        // ends.
        nb::object callable = nb::steal(fn);
        dispatch::call_logged(callable);
    }
    // An empty drain returned above without waking, so only a drain that ran something wakes the
    // loop again; an idle loop does not keep waking itself.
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
        // The previous waker moves into old and is destroyed when the function returns, after the
        // lock is released.
        old = std::exchange(waker_, std::move(waker));
    }
}

// A snapshot only; other threads may push as soon as the lock is dropped.
size_t CallQueue::size() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

CallQueue::~CallQueue() {
    // Callables still queued when the last holder goes are released unrun. The holders
    // are Python objects, so the interpreter lock is held here.
    for (PyObject* fn : queue_) Py_DECREF(fn);
}

namespace {

int app_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    // The instance may not be constructed yet when the collector first sees it.
    if (!nb::inst_ready(self)) return 0;
    App* app = nb::inst_ptr<App>(self);
    // Only the owning thread runs the collector over its own objects' contents.
    if (app->state.owner() != current_thread_id()) return 0;
    for (auto& w : app->state.get().windows) Py_VISIT(w.ptr());
    return 0;
}

int app_clear(PyObject* self) {
    App* app = nb::inst_ptr<App>(self);
    if (app->state.owner() != current_thread_id()) return 0;
    // The list is moved out and emptied before the windows are released. Anything their release
    // runs that reaches back into this App then finds an empty list.
    std::vector<nb::object> windows = std::move(app->state.get().windows);
    app->state.get().windows.clear();
    windows.clear();
    return 0;
}

// The table ends with the zero entry the type-slot format requires.
PyType_Slot app_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(app_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(app_clear)},
    {0, nullptr},
};

}  // namespace

void bind_app(nb::module_& m) {
    nb::class_<App>(m, "App", nb::type_slots(app_slots),
                     "App()\n\nOpens the windows added to it and runs the event loop: "
                     "input, animations and frames.")
        .def(nb::init<>())
        .def(
            "add_window",
            [](App& app, nb::handle window) {
                // Taken before anything else, so add_window fails whenever this borrow cannot be
                // had, whatever the argument.
                auto guard = app.flag.borrow_mut();
                if (!nb::isinstance<PyWindow>(window))
                    throw type_error("argument 'window': '" + type_name_of(window) +
                                     "' object is not an instance of 'Window'");
                // borrow takes a new reference. No identity check is made, so the same window may
                // sit in the list twice.
                app.state.get().windows.push_back(nb::borrow(window));
            },
            nb::arg("window"),
            "Registers `window` to be opened by the next run(). The same window may be added "
            "more than once; it then opens as one OS window per registration, sharing its tree. "
            "Raises RuntimeError while this App is running.")
        .def(
            "run", [](App& app, nb::handle max_frames) { app::run(app, max_frames); },
            nb::arg("max_frames") = nb::none(),
            "Opens every registered window and runs the event loop until each has closed, or "
            "has made `max_frames` passes when given (0 acts as 1). Returns None. Raises "
            "RuntimeError when no window was added or the GPU failed; without a display it "
            "logs a warning and returns at once. Only one event loop can be made per process: "
            "a later run() returns at once with that warning.")
        .def(
            "thread_handle",
            [](App& app) {
                // A shared borrow suffices, since only the queue pointer is read.
                auto guard = app.flag.borrow();
                // The handle copies the shared_ptr, so the queue lives as long as any handle, even
                // after the App is gone.
                return LoopHandle{app.state.get().queue};
            },
            "A LoopHandle whose call_soon() any thread may use to run a callable on this "
            "App's loop; every handle shares the App's one queue.");
}

void bind_loop_handle(nb::module_& m) {
    nb::class_<LoopHandle>(m, "LoopHandle",
                           "A thread-safe handle to a running App's event loop, from "
                           "App.thread_handle(); the one zav object a background thread may "
                           "use.")
        .def(
            "call_soon",
            [](LoopHandle& h, nb::handle callback) {
                // Checked here, so a bad argument raises on the calling thread rather than when
                // the loop runs it.
                if (!PyCallable_Check(callback.ptr()))
                    throw type_error("call_soon() needs a callable, got " +
                                     type_name_of(callback));
                h.queue->push(callback);
            },
            nb::arg("callback"),
            "Queues `callback`, called with no arguments, to run on the App's event-loop "
            "thread and wakes the loop, even an idle one. Safe from any thread, before, during "
            "or after App.run(); a callback queued outside a run waits for the next run's "
            "first frame. Raises TypeError when `callback` isn't callable.");
}

}  // namespace engine_py

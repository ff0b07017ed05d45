// Where exceptions raised by Python callbacks end: one error line in the log.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <vector>

namespace engine_py::dispatch {

// Installs the process's log subscriber unless one is installed.
void ensure_tracing_subscriber();

// Logs a Python exception at error level as "uncaught exception in a Python callback"
// with its traceback. SystemExit and KeyboardInterrupt are not logged: they are thrown on
// (as nanobind::python_error), so that they end the run or call that led to the callback.
void log_uncaught_exception(nanobind::python_error& error);

// Whether the exception is a SystemExit or a KeyboardInterrupt.
bool is_interrupt(const nanobind::python_error& error);

// Logs the exception currently set in the interpreter (or, when none is set, the binding
// layer's error for a missing exception) and clears it.
void log_current_exception();

}  // namespace engine_py::dispatch

namespace engine_app {
template <class T>
class SharedCell;
}  // namespace engine_app
namespace engine_py {
struct CompletionRegistry;
using engine_app::SharedCell;
}  // namespace engine_py

namespace engine_py::dispatch {

// Calls the `on_complete` callable of each finished animation, in order, taking it out of the
// registry first (so each runs at most once); exceptions are logged.
void run_completions(const SharedCell<CompletionRegistry>& registry,
                     const std::vector<uint64_t>& finished);

// Calls a Python callable with the given arguments; an exception is logged, never raised
// (but for SystemExit and KeyboardInterrupt, see log_uncaught_exception).
// Returns whether the call succeeded.
template <class... Args>
bool call_logged(nanobind::handle fn, Args&&... args) {
  try {
    fn(std::forward<Args>(args)...);
    return true;
  } catch (nanobind::python_error& e) {
    log_uncaught_exception(e);
    return false;
  }
}

}  // namespace engine_py::dispatch

// Where exceptions raised by Python callbacks end: one error line in the log.
#pragma once

#include <nanobind/nanobind.h>

namespace engine_py::dispatch {

// Installs the process's log subscriber unless one is installed.
void ensure_tracing_subscriber();

// Logs a Python exception at error level as "uncaught exception in a Python callback"
// with its traceback. Never raises.
void log_uncaught_exception(nanobind::python_error& error);

// Logs the exception currently set in the interpreter (or, when none is set, the binding
// layer's error for a missing exception) and clears it.
void log_current_exception();

// Calls a Python callable with the given arguments; an exception is logged, never raised.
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

/*
 * Turns a Python exception raised by a callback into one error-level log record, or rethrows it
 * when it is an exit or an interrupt. exception_text builds the "Qualname: str(value)" line, and
 * log_parts puts a traceback formatted by Python's traceback module in front of it.
 * run_completions takes each finished animation's callable out of the registry before calling it
 * through call_logged, so a failing callback is logged and the loop goes on.
 */
#include "engine_py/events/dispatch.h"

#include <nanobind/stl/string.h>

#include <string>

#include "engine_core/log.h"
#include "engine_py/common/handles.h"

namespace nb = nanobind;

namespace engine_py::dispatch {

void ensure_tracing_subscriber() { engine_core::log::ensure_subscriber(); }

namespace {

// Failures reading the name or str() are cleared, so no Python error is left set; a
// ValueError("bad") gives "ValueError: bad".
std::string exception_text(nb::handle type, nb::handle value) {
  std::string name = "<unknown type>";
  if (PyObject* q = PyObject_GetAttrString(type.ptr(), "__qualname__")) {
    if (const char* s = PyUnicode_Check(q) ? PyUnicode_AsUTF8(q) : nullptr) name = s;
    Py_DECREF(q);
  }
  PyErr_Clear();
  std::string text = name + ": ";
  PyObject* str = value.is_valid() ? PyObject_Str(value.ptr()) : nullptr;
  const char* s = str ? PyUnicode_AsUTF8(str) : nullptr;
  if (s) {
    text += s;
  } else {
    PyErr_Clear();
    text += "<exception str() failed>";
  }
  Py_XDECREF(str);
  return text;
}

void log_parts(nb::handle type, nb::handle value, nb::handle traceback) {
  ensure_tracing_subscriber();
  std::string text = exception_text(type, value);
  std::string err = text;
  if (traceback.is_valid() && !traceback.is_none()) {
    try {
      nb::object lines = nb::module_::import_("traceback").attr("format_tb")(traceback);
      std::string tb = "Traceback (most recent call last):\n";
      for (nb::handle line : lines) tb += nb::cast<std::string>(line);
      // The traceback lines come first and the exception text last, the order Python's own report
      // uses.
      err = tb + text;
    } catch (nb::python_error&) {
      // The traceback could not be formatted: the exception text alone.
    } catch (std::exception&) {
    }
  }
  engine_core::log::error("engine_py::dispatch", "uncaught exception in a Python callback",
                          {{"err", err}});
}

}  // namespace

bool is_interrupt(const nb::python_error& error) {
  return error.matches(PyExc_SystemExit) || error.matches(PyExc_KeyboardInterrupt);
}

void log_uncaught_exception(nb::python_error& error) {
  // An exit or an interrupt is the user's request to stop, not a callback failure: it
  // leaves the delivery and ends the run (or the simulate/advance call) that caused it.
  if (is_interrupt(error)) throw nb::python_error(error);
  log_parts(error.type(), error.value(), error.traceback());
}

void log_current_exception() {
  // nb::python_error fetches the current exception, so when none is set a SystemError is set first
  // and that is what gets logged.
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
  nb::python_error e;  // takes the current exception
  log_uncaught_exception(e);
}

void run_completions(const SharedCell<CompletionRegistry>& registry,
                     const std::vector<uint64_t>& finished) {
  for (uint64_t handle : finished) {
    nb::object fn;
    {
      auto c = registry.borrow_mut();
      auto it = c->entries.find(handle);
      if (it == c->entries.end()) continue;
      fn = std::move(it->second);
      c->entries.erase(it);
    }
    call_logged(fn);
  }
}

}  // namespace engine_py::dispatch

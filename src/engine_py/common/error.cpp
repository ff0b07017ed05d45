/*
 * Turns C++ errors into Python exceptions through one translator registered with nanobind. It
 * rethrows the pending exception and maps FatalError to a lazily made type, BorrowError to
 * RuntimeError, and each EngineError kind to its built-in exception, keeping the message.
 */
#include "engine_py/common/error.h"

namespace nb = nanobind;

namespace engine_py {

std::string type_name_of(nb::handle obj) {
  PyObject* name =
      PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr())), "__name__");
  // A type with no readable `__name__` falls back to the placeholder instead of propagating the
  // lookup error.
  if (!name) {
    PyErr_Clear();
    return "<unknown type>";
  }
  std::string out = "<unknown type>";
  if (PyUnicode_Check(name)) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name, &n);
    if (s)
      out.assign(s, static_cast<size_t>(n));
    else
      PyErr_Clear();
  }
  Py_DECREF(name);
  return out;
}

PyObject* fatal_error_type() {
  // Made once, on first use, as a function-local static and kept for the whole process. Deriving
  // from BaseException keeps `except Exception` handlers from catching it.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "zav._core.FatalError",
      "A misuse or broken invariant that must not be handled like an ordinary error, such "
      "as using a window or node from a thread other than the one that created it.",
      PyExc_BaseException, nullptr);
  return type;
}

void register_error_translators() {
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      // An exception that matches none of the clauses leaves no Python error set, so nanobind
      // moves on to its other translators.
      std::rethrow_exception(p);
    } catch (const FatalError& e) {
      PyErr_SetString(fatal_error_type(), e.what());
    } catch (const BorrowError& e) {
      PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (const EngineError& e) {
      // ValueError is the fallback for any kind the switch does not list.
      PyObject* type = PyExc_ValueError;
      switch (e.kind) {
        case EngineError::Kind::Type:
          type = PyExc_TypeError;
          break;
        case EngineError::Kind::Value:
          type = PyExc_ValueError;
          break;
        case EngineError::Kind::Index:
          type = PyExc_IndexError;
          break;
        case EngineError::Kind::OS:
          type = PyExc_OSError;
          break;
        case EngineError::Kind::Runtime:
          type = PyExc_RuntimeError;
          break;
        case EngineError::Kind::Overflow:
          type = PyExc_OverflowError;
          break;
      }
      PyErr_SetString(type, e.what());
    }
  });
}

}  // namespace engine_py

/*
 * Converts Python objects passed to bound methods into C++ values, checking each one's type first
 * so that a mismatch becomes the named TypeError built by bad. The integer readers share as_int,
 * which accepts `__index__` objects and refuses bool. The string readers differ only in how they
 * encode: UTF-8, the file-system encoding, or UTF-8 with bad characters escaped.
 */
#include "engine_py/common/args.h"

#include <climits>
#include <cstring>

#include "engine_py/common/error.h"

namespace nb = nanobind;

namespace engine_py::args {

void bad(const char* name, const char* expected, nb::handle obj) {
  throw type_error(std::string("argument '") + name + "': expected " + expected + ", got " +
                   type_name_of(obj));
}

std::string str(nb::handle obj, const char* name) {
  if (!PyUnicode_Check(obj.ptr())) bad(name, "str", obj);
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(obj.ptr(), &n);
  if (!p) throw nb::python_error();
  return std::string(p, static_cast<size_t>(n));
}

std::string path(nb::handle obj, const char* name) {
  if (!PyUnicode_Check(obj.ptr())) bad(name, "str", obj);
  // Encodes with the file-system encoding and its error handler, the same conversion the os
  // functions apply to str paths.
  nb::object bytes = nb::steal(PyUnicode_EncodeFSDefault(obj.ptr()));
  if (!bytes.is_valid()) throw nb::python_error();
  const char* p = PyBytes_AS_STRING(bytes.ptr());
  const auto n = static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr()));
  // Any C call that takes this path would stop at an embedded NUL, so such a path is refused up
  // front.
  if (std::memchr(p, '\0', n)) throw value_error("embedded null byte");
  return std::string(p, n);
}

double number(nb::handle obj, const char* name) {
  PyObject* o = obj.ptr();
  // bool is tested first because it is an int subclass and would pass PyIndex_Check. Ints are then
  // converted by PyFloat_AsDouble.
  if (PyBool_Check(o) || !(PyFloat_Check(o) || PyIndex_Check(o))) bad(name, "float", obj);
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();  // an int too large for a float
  return v;
}

std::optional<double> optional_number(nb::handle obj, const char* name) {
  if (obj.is_none()) return std::nullopt;
  PyObject* o = obj.ptr();
  // Repeats number's test only so that the message says "float or None".
  if (PyBool_Check(o) || !(PyFloat_Check(o) || PyIndex_Check(o))) bad(name, "float or None", obj);
  return number(obj, name);
}

namespace {
// An int, or an object that stands for one (`__index__`, as numpy's integers); not a bool.
nb::object as_int(nb::handle obj, const char* name, const char* expected) {
  PyObject* o = obj.ptr();
  if (PyBool_Check(o) || !PyIndex_Check(o)) bad(name, expected, obj);
  nb::object i = nb::steal(PyNumber_Index(o));
  if (!i.is_valid()) throw nb::python_error();
  return i;
}
}  // namespace

std::int64_t integer(nb::handle obj, const char* name, int* overflow) {
  nb::object i = as_int(obj, name, "int");
  PyObject* o = i.ptr();
  int over = 0;
  // An out-of-range int sets over to 1 or -1 instead of raising. For example, 2**70 gives over = 1
  // and a result of LLONG_MAX.
  long long v = PyLong_AsLongLongAndOverflow(o, &over);
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow) *overflow = over;
  if (over > 0) return LLONG_MAX;
  if (over < 0) return LLONG_MIN;
  return v;
}

std::uint64_t non_negative(nb::handle obj, const char* name) {
  nb::object i = as_int(obj, name, "a non-negative int");
  PyObject* o = i.ptr();
  // A negative value is refused by comparing it with 0 before conversion, because
  // PyLong_AsUnsignedLongLong would raise OverflowError for it.
  if (PyObject_RichCompareBool(o, nb::int_(0).ptr(), Py_LT) == 1)
    throw type_error(std::string("argument '") + name + "': expected a non-negative int, got " +
                     nb::str(obj).c_str());
  unsigned long long v = PyLong_AsUnsignedLongLong(o);
  // The only error left at this point is a value above 2**64-1, so it is cleared and saturated
  // rather than raised.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return UINT64_MAX;
  }
  return v;
}

bool boolean(nb::handle obj, const char* name) {
  if (!PyBool_Check(obj.ptr())) bad(name, "bool", obj);
  return obj.ptr() == Py_True;
}

std::string utf8_of(nb::handle s, bool* exact) {
  Py_ssize_t n = 0;
  if (const char* p = PyUnicode_AsUTF8AndSize(s.ptr(), &n)) {
    if (exact) *exact = true;
    return std::string(p, static_cast<size_t>(n));
  }
  PyErr_Clear();
  if (exact) *exact = false;
  // backslashreplace writes each unencodable character as a backslash escape instead of failing.
  nb::object b = nb::steal(PyUnicode_AsEncodedString(s.ptr(), "utf-8", "backslashreplace"));
  if (!b.is_valid()) {
    PyErr_Clear();
    // Even this failure yields a placeholder with no Python error set, so callers still get some
    // text.
    return "?";
  }
  return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(b.ptr())));
}

}  // namespace engine_py::args

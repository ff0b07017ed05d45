// Hot methods called straight through CPython's vectorcall protocol.
//
// nanobind's dispatch copies the keywords of every call into a dict and tries each
// overload in turn; for `Node.set(opacity=v)` that costs more than the work itself. A
// method installed here first runs a fast function on the raw arguments (the keyword
// names arrive as the caller's interned strings, the values as a C array); whenever the
// fast function declines -- an unusual argument, a value it does not take, any condition
// under which the general code would raise or run Python code -- the call goes to the
// method's nanobind function unchanged, so errors, messages and side effects stay
// exactly those of the general code.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string_view>

namespace engine_py::fast_call {

// The fast part of a method: `args[0]` is self, then the positional arguments, then the
// keyword values named by `kwnames` (a tuple, or null). Returns a new reference, or null
// with no Python error set to hand the call to the general function; null with an error
// set only for a failure after it changed something (out of memory).
using FastFn = PyObject* (*)(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Replaces `cls.<name>` (a method bound by nanobind) with a method that tries `fast`
// first. Reading `__doc__`, `__name__`, `__nb_signature__` and other attributes of the
// new method gives those of the nanobind function.
void install(nanobind::handle cls, const char* name, FastFn fast);

// Resolves a keyword name to a small id by the name object's identity. Call keywords are
// interned strings of the calling code, so a name is compared by content once and then
// found by its address; each cached name is held, so an address is never reused while
// it is in the cache. `resolve` maps a name's UTF-8 to its id (0: no fast handling).
class NameCache {
 public:
  using Resolve = std::uint16_t (*)(std::string_view name);
  explicit NameCache(Resolve resolve) : resolve_(resolve) {}
  NameCache(const NameCache&) = delete;
  NameCache& operator=(const NameCache&) = delete;

  // The id of `name`; 0 for a name without fast handling and for anything but an exact
  // str that has a UTF-8 form. Never raises.
  std::uint16_t id(PyObject* name) {
    // Object addresses share their low bits: the slot comes from the high bits of a
    // multiplicative hash.
    const auto h =
        static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name)) * 0x9E3779B97F4A7C15ull;
    Slot& s = slots_[h >> 56];
    if (s.name == name) return s.id;
    return miss(s, name);
  }

 private:
  static constexpr std::size_t kSlots = 256;  // indexed by the top 8 bits of a hash
  struct Slot {
    PyObject* name = nullptr;  // a held reference
    std::uint16_t id = 0;
  };
  std::uint16_t miss(Slot& s, PyObject* name);

  Resolve resolve_;
  Slot slots_[kSlots];
};

// Whether a value is of the plain kinds whose conversion runs no Python code: exact
// float, int or str, or None (bool is an int subclass and is left to the general path).
inline bool plain_value(PyObject* v) {
  return PyFloat_CheckExact(v) || PyLong_CheckExact(v) || PyUnicode_CheckExact(v) || v == Py_None;
}

}  // namespace engine_py::fast_call

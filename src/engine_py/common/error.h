// The Python layer's errors and the one place where they become Python exceptions.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine_py/common/runtime_names.h"

namespace engine_py {

// The `__name__` of an object's type, or "<unknown type>".
std::string type_name_of(nanobind::handle obj);

// The fatal-error exception type (derives from BaseException; not a module attribute).
PyObject* fatal_error_type();

// Names listed for an error message: "a, b, c".
template <std::size_t N>
std::string joined(const std::array<const char*, N>& names) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// Registers the translators from the C++ error types to Python exceptions.
void register_error_translators();

}  // namespace engine_py

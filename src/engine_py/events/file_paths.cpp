/*
 * Converts path bytes to a Python str with the file-system decoding, and back again, refusing
 * strings that fail to encode or that encode to bytes holding a NUL.
 */
#include "engine_py/events/file_paths.h"

namespace nb = nanobind;

namespace engine_py::file_paths {

nb::object path_to_py(const std::string& path) {
  nb::object s = nb::steal(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  // A decoding failure leaves the Python error set, which python_error fetches and raises.
  if (!s.is_valid()) throw nb::python_error();
  return s;
}

std::optional<std::string> path_from_py(nb::handle str) {
  nb::object bytes = nb::steal(PyUnicode_EncodeFSDefault(str.ptr()));
  if (!bytes.is_valid()) {
    PyErr_Clear();
    return std::nullopt;
  }
  std::string out(PyBytes_AS_STRING(bytes.ptr()),
                  static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

}  // namespace engine_py::file_paths

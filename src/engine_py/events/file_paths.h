// File paths between Python str and the bytes the runtime keeps.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

namespace engine_py::file_paths {

// A path's bytes as a Python str, decoded as `os.fsdecode` does (file-system encoding,
// `surrogateescape`), so that the str a listener gets opens the same file.
nanobind::object path_to_py(const std::string& path);
// The bytes of a path given as a str, encoded as `os.fsencode` does; none (with the Python
// error cleared) when it cannot be encoded or holds a NUL byte.
std::optional<std::string> path_from_py(nanobind::handle str);

}  // namespace engine_py::file_paths

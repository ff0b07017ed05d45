// The Python `CursorImage`: a custom pointer cursor made from pixels, held as a reference
// to its registration in the process's cursor registry (which lives while any image or
// node refers to it).
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <memory>

namespace engine_py {

struct PyCursorImage {
  std::uint64_t id = 0;
  std::shared_ptr<const void> keep;  // the registration

  // The cursor image behind a Python `CursorImage` (or subclass); null otherwise.
  static const PyCursorImage* extract(nanobind::handle obj);
};

// SipHash-1-3 under an all-zero key over the 8 little-endian bytes of `id`, as a signed
// value, with -1 mapped to -2 (a Python hash may not be -1).
std::int64_t cursor_image_hash(std::uint64_t id);

void bind_cursor_image(nanobind::module_& m);

}  // namespace engine_py

// The Python `Gradient`: an immutable wrapper of one engine gradient, made through
// `Gradient.linear`, `Gradient.radial` and `Gradient.sweep`.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "engine_core/gradient.h"

namespace engine_py {

struct PyGradient {
  engine_core::gradient::Gradient gradient;

  // A copy of the engine gradient of a Python `Gradient` (or subclass); none otherwise.
  static std::optional<engine_core::gradient::Gradient> extract(nanobind::handle obj);
  // A new Python `Gradient` around a copy of `g`.
  static nanobind::object wrap(const engine_core::gradient::Gradient& g);
};

void bind_gradient(nanobind::module_& m);

}  // namespace engine_py

// Window.set and Window.get over the window property vocabulary.
#include "engine_py/window.h"

namespace nb = nanobind;

namespace engine_py {

void bind_window_props(nb::class_<PyWindow>&) {}

}  // namespace engine_py

// Window.show_layer, hide_layer, measure_text and snapshot.
#include "engine_py/window.h"

namespace nb = nanobind;

namespace engine_py {

void bind_window_content(nb::class_<PyWindow>&) {}

}  // namespace engine_py

// The extension module `zav._core`.
#include <nanobind/nanobind.h>

#include "engine_py/app/app.h"
#include "engine_py/objects/cursor_image.h"
#include "engine_py/common/error.h"
#include "engine_py/objects/event.h"
#include "engine_py/objects/frame_stats.h"
#include "engine_py/objects/gradient.h"
#include "engine_py/node/node.h"
#include "engine_py/node/node_handles.h"
#include "engine_py/objects/painter.h"
#include "engine_py/objects/shader.h"
#include "engine_py/window/window.h"
#include "engine_py/common/shared_anchor.h"

namespace nb = nanobind;

namespace engine_py {
// Defined with the font functions and bound last.
void bind_module_functions(nanobind::module_& m);
}

// Defines the `_core` module entry point.
NB_MODULE(_core, m) {
  m.doc() =
      "The compiled extension module of zav. The Python package `zav` imports it as "
      "`zav._core` and re-exports it as its public surface.";
  // Translators are registered before any binding, so errors raised while binding or calling are
  // translated.
  engine_py::register_error_translators();
  // Classes, then the exception, then the functions, in this order.
  engine_py::bind_app(m);
  engine_py::bind_window(m);
  engine_py::bind_node(m);
  engine_py::bind_painter(m);
  engine_py::bind_gradient(m);
  engine_py::bind_cursor_image(m);
  engine_py::bind_event(m);
  engine_py::bind_loop_handle(m);
  engine_py::bind_stats_handle(m);
  engine_py::bind_shader(m);  // Shader, then the ShaderError attribute
  engine_py::bind_window_shared(m);
  engine_py::node_handles::bind_collector(m);
  // The module functions come last, after every class is bound.
  engine_py::bind_module_functions(m);
}

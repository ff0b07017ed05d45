// Node.animate, Node.get_target and Node.stop_animation.
#include "engine_py/node.h"

namespace nb = nanobind;

namespace engine_py {

void bind_node_animation(nb::class_<PyNode>&) {}

}  // namespace engine_py

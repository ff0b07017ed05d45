// Node.set and Node.get over the node property vocabularies.
#include "engine_py/node.h"

namespace nb = nanobind;

namespace engine_py {

void bind_node_props(nb::class_<PyNode>&) {}

}  // namespace engine_py

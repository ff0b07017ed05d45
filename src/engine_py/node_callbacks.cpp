#include "engine_py/node_callbacks.h"

namespace nb = nanobind;

namespace engine_py::node_callbacks {

nb::object callback(const HandlersCell& handlers, NodeId id, uint8_t key) {
    auto h = handlers.borrow();
    auto it = h->find({id, key});
    if (it == h->end()) return nb::none();
    return it->second.fn;
}

void redraw(const NodeState&) {
    // Stub until the Painter is bound: the canvas keeps its current commands.
}

void layout(const TreeCell& tree, NodeId root, engine_core::tree::AvailableSize available,
            const HandlersCell&) {
    auto t = tree.borrow_mut();
    if (!t->contains(root)) return;
    t->compute_layout(root, available);
}

}  // namespace engine_py::node_callbacks

/*
 * Keeps at most one live anchor object per window, found through the id of the window's
 * handler-map cell, and gives that anchor's type collector slots. Traversal reports the stored
 * callables in the handler map, the completion registry and the window listeners. Handler
 * callables that a subtree owner claims are left to that owner. Clearing empties all three cells.
 * Cells that are borrowed at that moment are skipped by both slots. anchor_for reuses the
 * registered anchor or makes one, and the anchor's destructor removes its entry.
 */
#include "engine_py/common/shared_anchor.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "engine_py/node/node_handles.h"

namespace nb = nanobind;

namespace engine_py {
namespace {

// handler-map cell id → its live anchor (borrowed). Guarded by the interpreter lock.
std::unordered_map<uint64_t, PyObject*>& anchors() {
  // Allocated once and never deleted, so the map stays usable for anchors destroyed late in
  // interpreter shutdown.
  static auto* m = new std::unordered_map<uint64_t, PyObject*>;
  return *m;
}

int shared_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  // An instance whose C++ object is not constructed yet has nothing but its type to visit.
  if (!nb::inst_ready(self)) return 0;
  WindowShared* s = nb::inst_ptr<WindowShared>(self);
  if (s->handlers.valid() && !s->handlers.in_use()) {
    // Callables a subtree owner claims are visited by that owner instead (the same
    // answer during one collection, so each is visited once).
    std::vector<NodeId> ids;
    // Keys and callables are copied out so the borrow ends before gc_claimed_by_owners, which is
    // handed the handler cell itself.
    std::vector<PyObject*> fns;
    {
      auto h = s->handlers.borrow();
      ids.reserve(h->size());
      fns.reserve(h->size());
      for (auto& [k, v] : *h) {
        ids.push_back(k.id);
        fns.push_back(v.fn.ptr());
      }
    }
    // owned[i] answers for ids[i] and fns[i]; everything stays unclaimed when there is no tree.
    std::vector<bool> owned(ids.size(), false);
    if (s->tree.valid())
      node_handles::gc_claimed_by_owners(s->tree, s->handlers, s->owner, ids, owned);
    for (size_t i = 0; i < fns.size(); ++i)
      if (!owned[i]) Py_VISIT(fns[i]);
  }
  if (s->completions.valid() && !s->completions.in_use()) {
    for (auto& [k, v] : s->completions.borrow()->entries) Py_VISIT(v.ptr());
  }
  if (s->listeners.valid() && !s->listeners.in_use()) {
    for (auto& [k, v] : *s->listeners.borrow()) Py_VISIT(v.fn.ptr());
  }
  return 0;
}

int shared_clear(PyObject* self) {
  WindowShared* s = nb::inst_ptr<WindowShared>(self);
  HandlerMap handlers;
  CompletionRegistry completions;
  WindowListeners listeners;
  // Contents are swapped into empty locals, not cleared in place, so no callable is released while
  // the cell is borrowed.
  if (s->handlers.valid() && !s->handlers.in_use()) handlers.swap(*s->handlers.borrow_mut());
  if (s->completions.valid() && !s->completions.in_use())
    completions.entries.swap(s->completions.borrow_mut()->entries);
  if (s->listeners.valid() && !s->listeners.in_use()) listeners.swap(*s->listeners.borrow_mut());
  return 0;  // the callables are released with the locals, after the borrows end
}

PyType_Slot shared_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(shared_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(shared_clear)},
    {0, nullptr},
};

}  // namespace

WindowShared::~WindowShared() {
  if (handlers.valid()) anchors().erase(handlers.id());
}

nb::object anchor_for(const TreeCell& tree, const HandlersCell& handlers,
                      const CompletionsCell& completions,
                      const SharedCell<WindowListeners>* listeners) {
  // A window whose handler cell already has a live anchor gets that same object back, so every
  // Window and Node visits one anchor.
  auto it = anchors().find(handlers.id());
  if (it != anchors().end()) return nb::borrow(it->second);
  // The owner is the calling thread; a null listeners pointer gives the anchor a default-made
  // cell.
  auto* s = new WindowShared{tree, current_thread_id(), handlers, completions,
                             listeners ? *listeners : SharedCell<WindowListeners>()};
  nb::object obj = nb::cast(s, nb::rv_policy::take_ownership);
  // The map holds only a borrowed pointer; the Python object owns the anchor, and the destructor
  // drops the entry.
  anchors()[handlers.id()] = obj.ptr();
  return obj;
}

void bind_window_shared(nb::module_& m) {
  nb::class_<WindowShared>(m, "_WindowShared", nb::type_slots(shared_slots),
                           "Internal: what a window's handles share with the collector.");
}

}  // namespace engine_py

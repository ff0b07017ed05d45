/*
 * Implements the Python `Node`: a handle holding its window's tree, handler map and completion
 * registry. Handles are counted through `node_handles`, so a detached subtree is freed when its
 * last handle goes. `make_node` creates every handle, and `NodeState`'s destructor counts it out.
 * The mutating methods hold the tree's mutable borrow only for the change itself. After it ends
 * they collect any subtree left behind, then deliver `unfocus`, `focus` and `scroll` through the
 * listeners module. A vectorcall path for `add_child` handles cases that can neither raise nor
 * call Python, and returns null for the general path otherwise. Garbage-collector slots expose the
 * window anchor and the detached subtree's owner.
 */
#include "engine_py/node/node.h"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "engine_py/common/docs.h"
#include "engine_py/common/error.h"
#include "engine_py/common/fast_call.h"
#include "engine_py/events/listeners.h"
#include "engine_py/node/node_callbacks.h"
#include "engine_py/node/node_handles.h"
#include "engine_py/props/node_props.h"
#include "engine_py/common/shared_anchor.h"
#include "engine_py/common/reentry.h"

namespace nb = nanobind;

namespace engine_py {

NodeState::~NodeState() {
  if (!tree.valid()) return;
  // Collection runs only when `release` reports this handle as the one that frees the subtree.
  if (node_handles::release(tree, id)) node_handles::collect(tree, handlers, id, false);
}

bool NodeState::alive() const { return tree.borrow()->contains(id); }

nb::object make_node(NodeId id, const TreeCell& tree, const HandlersCell& handlers,
                     const CompletionsCell& completions) {
  node_handles::reclaim();
  // The count is taken before anything that can raise, so the catch below must give it back.
  node_handles::retain(tree, handlers, id);
  nb::object anchor, obj;
  try {
    anchor = anchor_for(tree, handlers, completions);
    // The handle and its state live inside the Python object (no separate allocation,
    // no type look-up).
    static const nb::handle type = nb::type<PyNode>();
    // The storage is uninitialized until the placement new and `inst_mark_ready` below.
    obj = nb::inst_alloc(type);
  } catch (...) {
    if (node_handles::release(tree, id)) node_handles::collect(tree, handlers, id, false);
    throw;
  }
  // From here the state counts the handle out when it is dropped.
  new (nb::inst_ptr<PyNode>(obj)) PyNode(id, tree, handlers, completions, std::move(anchor));
  nb::inst_mark_ready(obj);
  return obj;
}

nb::object handle_to(const NodeState& s, NodeId id) {
  return make_node(id, s.tree, s.handlers, s.completions);
}

NodeState* node_state_of(nb::handle obj) {
  // The cast raises for a non-Node, and `get()` applies the thread check.
  PyNode* py = nb::cast<PyNode*>(obj);
  return &py->state.get();
}

namespace {

NodeState& st(PyNode& n) { return n.state.get(); }

void require_alive(const NodeState& s) {
  if (!s.alive()) throw EngineError::node_destroyed();
}

listeners::DeliveryContext context_of(const NodeState& s) {
  return {s.tree, s.handlers, s.completions};
}

bool is_window_root(const Tree& t, NodeId id) {
  const auto* rec = t.get(id);
  // The window's root is recognised by its Container kind.
  return rec && rec->kind.tag() == engine_core::node::KindTag::Container;
}

// Checks that `child` may be attached under `parent`: same window, both alive.
void check_pair(const NodeState& a, const NodeState& b) {
  if (!a.tree.same(b.tree)) throw EngineError::foreign_node();
  auto t = a.tree.borrow();
  if (!t->contains(a.id)) throw EngineError::node_destroyed();
  if (!t->contains(b.id)) throw EngineError::node_destroyed();
  // Here `a` is the new parent and `b` the child.
  if (is_window_root(*t, b.id))
    throw value_error("the window's root node can't be moved under another node");
  // Moving an open layer would leave the layer list naming a node that now sits elsewhere.
  if (t->is_layer(b.id))
    throw value_error("an open layer can't be moved under another node -- hide_layer() it first");
}

// Frees what is left of the detached subtree of `old_root` when no handle points into it
// any more (the node that held it was moved out).
void collect_left_behind(const NodeState& s, NodeId old_root) {
  if (old_root) node_handles::collect(s.tree, s.handlers, old_root, false);
}

// The node that had focus before a move and lost it through the move (moving a subtree
// between the window and a detached subtree makes the tree forget the focus inside it).
NodeId focus_lost(const Tree& t, NodeId before) {
  // Example: X was focused and the move left focus elsewhere, so X is returned. If focus is
  // unchanged, or nothing was focused, the result is none.
  return before && t.focused != before ? before : NodeId::none();
}

// Clears focus when the focused node is this node or lies below it, and reports it.
void release_focus_within(const NodeState& s) {
  NodeId old;
  {
    auto t = s.tree.borrow_mut();
    NodeId f = t->focused;
    // Returns without changes when nothing is focused, the focused id is stale, or focus lies
    // outside this subtree.
    if (!f || !t->contains(f) || !t->is_ancestor_or_self(s.id, f)) return;
    old = f;
    t->focused = NodeId::none();
  }
  // Delivered after the borrow ends, since `unfocus` listeners may touch the tree.
  listeners::route_focus(context_of(s), old, NodeId::none());
}

int64_t node_hash(const NodeState& s) {
  // Equal nodes, with the same id and tree, hash equal, matching `__eq__`. CPython reserves -1 as
  // the hash error value, so it becomes -2.
  uint64_t h = s.id.as_u64() ^ s.tree.id();
  int64_t v = static_cast<int64_t>(h);
  return v == -1 ? -2 : v;
}

// Set in `bind_node` once the class exists. `own_state` relies on it.
PyTypeObject* g_node_type = nullptr;

// The state of a ready Node owned by this thread, else null.
NodeState* own_state(PyObject* obj) {
  // Returns null instead of raising for a non-Node, an unready object, another thread's handle, or
  // a moved-out state.
  if (!PyObject_TypeCheck(obj, g_node_type) || !nb::inst_ready(obj)) return nullptr;
  PyNode* py = nb::inst_ptr<PyNode>(obj);
  if (py->state.owner() != current_thread_id()) return nullptr;
  NodeState* s = const_cast<NodeState*>(py->state.peek());
  return s && s->tree.valid() ? s : nullptr;
}

// `parent.add_child(child)` when nothing would make the general path raise or call back
// into Python: both nodes of this thread and alive in one free tree, the child neither
// the window's root, an open layer nor an ancestor of the parent, and no focus in the
// tree (moving a subtree may drop it, which runs listeners). Otherwise the general path.
PyObject* fast_add_child(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Only the positional form `add_child(child)` arrives as self plus one argument.
  if (nargs != 2 || kwnames) return nullptr;
  NodeState* s = own_state(args[0]);
  NodeState* c = own_state(args[1]);
  // A tree already borrowed, for example by a running listener, takes the general path.
  if (!s || !c || !s->tree.same(c->tree) || s->tree.in_use()) return nullptr;
  try {
    auto t = s->tree.borrow_mut();
    const auto* child = t->get(c->id);
    if (!child || !t->contains(s->id) || is_window_root(*t, c->id) || t->is_layer(c->id) ||
        t->focused || t->is_ancestor_or_self(c->id, s->id) ||
        (child->parent && node_handles::detached_root_above(*t, c->id)))
      return nullptr;
    // An attached child is moved, and a detached root is appended.
    if (child->parent)
      t->try_add_child(s->id, c->id);
    else
      t->append_detached(s->id, c->id);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
  Py_RETURN_NONE;
}

int node_traverse(PyObject* self, visitproc visit, void* arg) {
  // A heap type's instances must visit their type.
  Py_VISIT(Py_TYPE(self));
  // A not-yet-ready object has no `PyNode` to read.
  if (!nb::inst_ready(self)) return 0;
  PyNode* n = nb::inst_ptr<PyNode>(self);
  Py_VISIT(n->anchor.ptr());
  // The node's link leads to the owner of the detached subtree the node is in, which
  // holds the subtree's callables as far as the collector is concerned.
  if (const NodeState* s = n->state.peek()) Py_VISIT(node_handles::gc_target(*s, n->state.owner()));
  return 0;
}

int node_clear(PyObject* self) {
  // Dropping the anchor lets the collector break cycles through it.
  nb::inst_ptr<PyNode>(self)->anchor.reset();
  return 0;
}

PyType_Slot node_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(node_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(node_clear)},
    {0, nullptr},
};

}  // namespace
namespace {

void node_add_child(PyNode& self, PyNode& child) {
  NodeState& s = st(self);
  NodeState& c = st(child);
  check_pair(s, c);
  NodeId lost, old_root;
  {
    auto t = s.tree.borrow_mut();
    const NodeId focused = t->focused;
    // Taken before the move, since the child no longer sits under that root afterwards.
    old_root = node_handles::detached_root_above(*t, c.id);
    // `check_pair` does not test ancestry, so a cycle shows up as a false result here.
    if (!t->try_add_child(s.id, c.id)) throw EngineError::cycle_rejected();
    lost = focus_lost(*t, focused);
  }
  // Left-behind collection runs before focus delivery, once the borrow has ended.
  collect_left_behind(s, old_root);
  if (lost) listeners::route_focus(context_of(s), lost, NodeId::none());
}

void node_insert_child(PyNode& self, size_t index, PyNode& child) {
  NodeState& s = st(self);
  NodeState& c = st(child);
  check_pair(s, c);
  NodeId lost, old_root;
  {
    auto t = s.tree.borrow_mut();
    auto kids = t->content_children(s.id);
    size_t n = kids.size();
    bool present = std::find(kids.begin(), kids.end(), c.id) != kids.end();
    // Example: a parent has 3 children. A new child allows index 0 to 3 (4 afterwards); a child
    // already present allows 0 to 2 (still 3).
    size_t highest = present ? n - 1 : n;
    size_t after = present ? n : n + 1;
    if (index > highest)
      throw index_error("index " + std::to_string(index) +
                        " is out of range: this node would have " + std::to_string(after) +
                        " children, so the index must be 0 to " + std::to_string(highest));
    const NodeId focused = t->focused;
    old_root = node_handles::detached_root_above(*t, c.id);
    if (!t->insert_child(s.id, index, c.id)) throw EngineError::cycle_rejected();
    lost = focus_lost(*t, focused);
  }
  collect_left_behind(s, old_root);
  if (lost) listeners::route_focus(context_of(s), lost, NodeId::none());
}

nb::list node_children(PyNode& self) {
  NodeState& s = st(self);
  require_alive(s);
  std::vector<NodeId> ids;
  {
    auto t = s.tree.borrow();
    auto kids = t->content_children(s.id);
    // Ids are copied out, so no tree borrow is held while handles are made.
    ids.assign(kids.begin(), kids.end());
  }
  nb::list out;
  for (NodeId id : ids) out.append(handle_to(s, id));
  return out;
}

nb::object node_parent(PyNode& self) {
  NodeState& s = st(self);
  require_alive(s);
  NodeId parent;
  {
    auto t = s.tree.borrow();
    // An open layer reports no parent, whatever its record holds.
    if (t->is_layer(s.id)) return nb::none();
    parent = t->get(s.id)->parent;
  }
  if (!parent) return nb::none();
  return handle_to(s, parent);
}

void node_remove(PyNode& self) {
  NodeState& s = st(self);
  require_alive(s);
  if (is_window_root(*s.tree.borrow(), s.id))
    throw value_error("the window's root node can't be removed");
  // Focus is released while the node is still in the tree, so `unfocus` listeners see it in place.
  release_focus_within(s);
  NodeId old_root;
  {
    auto t = s.tree.borrow_mut();
    old_root = node_handles::detached_root_above(*t, s.id);
    t->detach_collectible(s.id);
  }
  // Recorded after the borrow ends, so the detached subtree can later be freed by its handles.
  node_handles::note_detached(s.tree, s.id);
  collect_left_behind(s, old_root);
}

void node_destroy(PyNode& self) {
  NodeState& s = st(self);
  require_alive(s);
  if (is_window_root(*s.tree.borrow(), s.id))
    throw value_error("the window's root node can't be destroyed");
  release_focus_within(s);
  // `destroy` returns every freed id, and their listeners and sessions are dropped with them.
  std::vector<NodeId> freed = s.tree.borrow_mut()->destroy(s.id);
  node_handles::prune(s.handlers, freed);
  node_handles::end_sessions(s.tree, freed);
}

void node_focus(PyNode& self) {
  ReentryGuard reentry("focus");
  NodeState& s = st(self);
  require_alive(s);
  // Laid out first, so that scrolling the node into view works on current geometry.
  node_props::layout_box(s);
  std::optional<Tree::FocusChange> change;
  // A change comes back only when focus actually moved. Scroll changes are fired either way.
  change = s.tree.borrow_mut()->set_focus_to(s.id);
  if (change) listeners::route_focus(context_of(s), change->first, change->second);
  listeners::fire_scroll_changes(context_of(s));
}

void node_on(PyNode& self, std::string event, nb::handle handler) {
  EventType type = parse_event_type(event);
  NodeState& s = st(self);
  // A listener for a freed node could never run: it is checked but not stored, so
  // the map cannot fill up with entries nothing will ever remove.
  if (!s.alive()) {
    wants_event_payload(handler);
    return;
  }
  listeners::register_listener(s.handlers, s.id, static_cast<uint8_t>(type), handler);
  // Records that this node now holds callables, for the collector.
  node_handles::note_callables(s.tree, s.id);
}

void node_off(PyNode& self, std::string event) {
  EventType type = parse_event_type(event);
  NodeState& s = st(self);
  Handler removed;
  {
    auto h = s.handlers.borrow_mut();
    auto it = h->find({s.id, static_cast<uint8_t>(type)});
    if (it == h->end()) return;
    // The removed listener is released after the borrow ends.
    removed = std::move(it->second);
    h->erase(it);
  }
}

}  // namespace

namespace {

nb::object node_eq(PyNode& a, nb::handle other) {
  // Returning NotImplemented lets Python try the other operand's comparison.
  if (!nb::isinstance<PyNode>(other)) return nb::borrow(Py_NotImplemented);
  NodeState& sa = st(a);
  NodeState& sb = st(*nb::cast<PyNode*>(other));
  return nb::bool_(sa.id == sb.id && sa.tree.same(sb.tree));
}

void node_redraw(PyNode& self) {
  ReentryGuard reentry("redraw");
  NodeState& s = st(self);
  require_alive(s);
  node_callbacks::redraw(s);
}

void node_scroll_into_view(PyNode& self) {
  NodeState& s = st(self);
  require_alive(s);
  node_props::layout_box(s);
  s.tree.borrow_mut()->scroll_into_view(s.id);
  listeners::fire_scroll_changes(context_of(s));
}

}  // namespace

void bind_node(nb::module_& m) {
  nb::class_<PyNode> cls(m, "Node", nb::type_slots(node_slots),
                         "A handle to one node of a window's tree. It checks the calling "
                         "thread on every use, so that the collector may free it on any "
                         "thread; handles are made only by the engine and are counted, so "
                         "that a detached subtree is freed when no handle points into it.");
  cls.def("__eq__", node_eq, nb::arg("other").none());
  cls.def(
      "__ne__", [](nb::handle a, nb::handle b) -> nb::object { return nb::bool_(!a.equal(b)); },
      nb::arg("other").none());
  for (const char* op : {"__lt__", "__le__", "__gt__", "__ge__"}) {
    // Both sides return NotImplemented, so ordering two Nodes raises TypeError.
    cls.def(
        op, [](nb::handle, nb::handle) { return nb::borrow(Py_NotImplemented); },
        nb::arg("other").none());
  }
  cls.def("__hash__", [](PyNode& n) { return node_hash(st(n)); });

  cls.def("add_child", node_add_child, nb::arg("child"),
          "Appends `child` as this node's last child, moving it from wherever it was. "
          "Raises ValueError when either node was destroyed, belongs to another window, "
          "or `child` is this node or one of its ancestors.");
  // Must be set before the fast path can run, since `own_state` checks against it.
  g_node_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  fast_call::install(cls, "add_child", fast_add_child);
  cls.def("insert_child", node_insert_child, nb::arg("index"), nb::arg("child"),
          "Inserts `child` so that children()[index] is `child`, moving it from wherever "
          "it was. Raises IndexError for an index past the end, and ValueError as "
          "add_child does.");
  cls.def("children", node_children,
          "A list of new handles to this node's children, in order (a window root's open "
          "layers are not included). Raises ValueError when the node was destroyed.");
  cls.def("parent", node_parent,
          "The parent node, or None for a detached node, the window's root or an open "
          "layer. Raises ValueError when the node was destroyed.");
  cls.def("remove", node_remove,
          "Detaches this node and its subtree from the tree; they stay alive while a "
          "handle points into them and can be added again. Focus inside it is released. "
          "Raises ValueError for the window's root or a destroyed node.");
  cls.def("destroy", node_destroy,
          "Frees this node and its subtree now, with their listeners; every handle to "
          "them then raises. Raises ValueError for the window's root or a destroyed node.");
  cls.def("redraw", node_redraw,
          "Calls a canvas's `draw` callback again with a new Painter. Raises ValueError "
          "for a node that is not a canvas with `draw`; an exception of the callback is "
          "raised.");
  cls.def("focus", node_focus,
          "Gives this node keyboard focus (focusable or not) and scrolls it into view; "
          "`unfocus` and `focus` are delivered. Raises ValueError when the node was "
          "destroyed.");
  cls.def("scroll_into_view", node_scroll_into_view,
          "Scrolls each enclosing scroll view just enough to show this node. Raises "
          "ValueError when the node was destroyed.");
  cls.def(
      "capture_pointer",
      [](PyNode& self) {
        NodeState& s = st(self);
        auto t = s.tree.borrow_mut();
        // A freed node clears any capture instead of raising.
        t->capture = t->contains(s.id) ? s.id : NodeId::none();
      },
      "Sends later pointer events to this node, wherever the pointer is, until the "
      "next pointer_up has been delivered or release_pointer() is called.");
  cls.def(
      "release_pointer",
      [](PyNode& self) {
        NodeState& s = st(self);
        auto t = s.tree.borrow_mut();
        // A capture held by another node is left alone.
        if (t->capture == s.id) t->capture = NodeId::none();
      },
      "Ends a pointer capture held by this node; otherwise does nothing.");
  cls.def("on", node_on, nb::arg("event"), nb::arg("handler"), docs::kNodeOn);
  cls.def("off", node_off, nb::arg("event"),
          "Removes this node's listener for `event`; none registered is not an error. "
          "Raises ValueError for an unknown event name.");

  bind_node_props(cls);
  bind_node_animation(cls);
}

}  // namespace engine_py

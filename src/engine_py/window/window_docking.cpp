// The docking methods of Window.
#include <cmath>
#include <string>

#include "engine_py/common/args.h"
#include "engine_app/dock.h"
#include "engine_py/common/error.h"
#include "engine_py/node/node.h"
#include "engine_py/node/node_handles.h"
#include "engine_py/window/window.h"

namespace nb = nanobind;

namespace engine_py {
namespace {

using args::bad;

using args::utf8_of;

// A side name: a str whose bad characters, if any, are escaped (no side matches those).
std::string str_arg(nb::handle obj, const char* name) {
  // Only the Python type is checked here; any str is accepted and passed on as UTF-8, so an
  // unknown side name is left to dock::parse_dock_side.
  if (!nb::isinstance<nb::str>(obj)) bad(name, "str", obj);
  return utf8_of(obj);
}

// Checks only that the object is a Node; whether it belongs to this window's tree and is still
// alive is checked later by window_node, once the window flag is borrowed.
void require_node(nb::handle obj, const char* name) {
  if (!nb::isinstance<PyNode>(obj)) bad(name, "Node", obj);
}

double float_arg(nb::handle obj, const char* name) {
  // bool is refused even though Python treats it as an int, and any int is accepted and widened to
  // double.
  if (PyBool_Check(obj.ptr()) || !(PyFloat_Check(obj.ptr()) || PyLong_Check(obj.ptr())))
    bad(name, "float", obj);
  double v = PyFloat_AsDouble(obj.ptr());
  // An int too large for a double, such as 10**400, makes PyFloat_AsDouble fail with -1.0 and a
  // pending error; that error is cleared and reported as a bad argument instead.
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    bad(name, "float", obj);
  }
  return v;
}

uint64_t index_arg(nb::handle obj, const char* name) {
  if (PyBool_Check(obj.ptr()) || !PyLong_Check(obj.ptr())) bad(name, "int", obj);
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) PyErr_Clear();
  // Negative input in either form is rejected: -1 gives v == -1 with overflow 0, and -(2**70)
  // gives overflow -1.
  if (overflow < 0 || (overflow == 0 && v < 0))
    throw type_error(std::string("argument '") + name + "': expected a non-negative int");
  // Past 2^63 no zone can hold that many panels: any huge index is simply out of range.
  if (overflow > 0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// A handle's node, checked to belong to this window's tree and to be alive.
NodeId window_node(nb::handle obj, const WindowHandles& h) {
  // Foreign nodes are rejected before liveness is checked, so a node from another window reports
  // foreign_node even if it was destroyed.
  NodeState* s = node_state_of(obj);
  if (!s->tree.same(h.tree)) throw EngineError::foreign_node();
  if (!h.tree.borrow()->contains(s->id)) throw EngineError::node_destroyed();
  return s->id;
}

}  // namespace

namespace {

// Type checks, side parsing and the size check all run before the window flag is borrowed; a size
// of 0 is allowed, while NaN, infinity and negatives are refused.
void window_add_dock_zone(PyWindow& w, nb::handle side_obj, nb::handle container,
                          nb::handle size_obj) {
  std::string side_name = str_arg(side_obj, "side");
  require_node(container, "container");
  double size = float_arg(size_obj, "size");
  auto side = dock::parse_dock_side(side_name);
  if (!std::isfinite(size) || size < 0)
    throw value_error("add_dock_zone: `size` must be a finite number >= 0");
  auto g = w.flag.borrow();
  auto& h = w.state.get().handles;
  NodeId c = window_node(container, h);
  dock::add_dock_zone(*h.dock.borrow_mut(), *h.tree.borrow_mut(), side, c, size);
}

void window_dock_panel(PyWindow& w, nb::handle side_obj, nb::handle panel) {
  std::string side_name = str_arg(side_obj, "side");
  require_node(panel, "panel");
  auto side = dock::parse_dock_side(side_name);
  auto g = w.flag.borrow();
  auto& h = w.state.get().handles;
  NodeId p = window_node(panel, h);
  // This has to be found before docking moves the panel, because afterwards the panel no longer
  // sits under that detached root.
  NodeId left_behind = node_handles::detached_root_above(*h.tree.borrow(), p);
  dock::dock_panel(*h.dock.borrow_mut(), *h.tree.borrow_mut(), side, p);
  // The rest of a detached subtree the panel was taken from may have no handle left.
  if (left_behind) node_handles::collect(h.tree, h.handlers, left_behind, false);
}

void window_undock_panel(PyWindow& w, nb::handle panel) {
  require_node(panel, "panel");
  auto g = w.flag.borrow();
  auto& h = w.state.get().handles;
  NodeState* s = node_state_of(panel);
  if (!s->tree.same(h.tree)) throw EngineError::foreign_node();
  // Unlike the other methods, only tree membership is checked here before the id goes to
  // dock::undock_panel; note_detached then records the node, matching the docstring's promise that
  // it is freed once no Node refers to it.
  dock::undock_panel(*h.dock.borrow_mut(), *h.tree.borrow_mut(), s->id);
  node_handles::note_detached(h.tree, s->id);
}

}  // namespace

void bind_window_docking(nb::class_<PyWindow>& cls) {
  // Every argument is marked .none() so that None reaches the functions and is reported by the
  // helpers' own type errors.
  cls.def("add_dock_zone", window_add_dock_zone, nb::arg("side").none(),
          nb::arg("container").none(), nb::arg("size").none(),
          "Registers `container` as the dock zone of `side` (\"left\", \"right\", \"top\", "
          "\"bottom\" or \"center\").");
  cls.def("dock_panel", window_dock_panel, nb::arg("side").none(), nb::arg("panel").none(),
          "Docks `panel` into the zone of `side` and makes it the zone's shown panel.");
  cls.def(
      "set_active_panel",
      [](PyWindow& w, nb::handle side_obj, nb::handle index_obj) {
        std::string side_name = str_arg(side_obj, "side");
        // An index past 2^63 becomes UINT64_MAX, so it is handled as an ordinary out-of-range
        // index.
        uint64_t index = index_arg(index_obj, "index");
        auto side = dock::parse_dock_side(side_name);
        auto g = w.flag.borrow();
        auto& h = w.state.get().handles;
        dock::set_active_panel(*h.dock.borrow_mut(), *h.tree.borrow_mut(), side, index);
      },
      nb::arg("side").none(), nb::arg("index").none(), "Shows the zone's panel at `index`.");
  cls.def(
      "start_panel_drag",
      [](PyWindow& w, nb::handle panel) {
        require_node(panel, "panel");
        auto g = w.flag.borrow();
        auto& h = w.state.get().handles;
        NodeState* s = node_state_of(panel);
        // The drag is started with the node's id after the same-tree check only; the liveness
        // check is left to dock::start_drag.
        if (!s->tree.same(h.tree)) throw EngineError::foreign_node();
        dock::start_drag(*h.dock.borrow_mut(), *h.tree.borrow_mut(), s->id);
      },
      nb::arg("panel").none(),
      "Starts dragging a docked panel; releasing the primary button over a zone docks it "
      "there.");
  cls.def("undock_panel", window_undock_panel, nb::arg("panel").none(),
          "Takes a panel out of its zone and out of the tree; it is freed once no Node refers "
          "to it.");
}

}  // namespace engine_py

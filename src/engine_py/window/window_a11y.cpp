// Test hooks that act as an assistive client on an open window: they post requests to the
// window's accessibility adapter, which the loop collects and performs as it does for the
// platform's accessibility bus, and read back the tree the adapter holds.
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>

#include "access/adapter.h"
#include "engine_py/common/error.h"
#include "engine_py/node/node.h"
#include "engine_py/window/window.h"

namespace nb = nanobind;
namespace za = zav::access;

namespace engine_py {
namespace {

// Returns the window's accessibility adapter; an empty adapter handle is taken to mean the window
// is not open, so each hook raises RuntimeError before it reaches the adapter.
std::shared_ptr<za::WindowAdapter> adapter_of(PyWindow& w) {
  auto adapter = w.state.get().handles.a11y_adapter.get();
  if (!adapter) throw runtime_error("the window is not open: it has no accessibility adapter");
  return adapter;
}

// Maps a request's target to an adapter node id: None gives 0, a Node gives the numeric id of its
// state, and any other value must convert to a NodeId or the cast raises.
za::NodeId target_id(nb::handle target) {
  if (target.is_none()) return 0;
  if (nb::isinstance<PyNode>(target)) return node_state_of(target)->id.as_u64();
  return nb::cast<za::NodeId>(target);
}

// Picks the ActionData alternative by the Python type: None carries no data, a str stays text, and
// an int or float becomes a double, so 3 is sent as 3.0.
za::ActionData action_data(nb::handle data) {
  if (data.is_none()) return std::monostate{};
  if (PyUnicode_Check(data.ptr())) return nb::cast<std::string>(data);
  if (PyFloat_Check(data.ptr()) || PyLong_Check(data.ptr())) return nb::cast<double>(data);
  // ((anchor id, character index), (focus id, character index))
  auto [anchor, focus] =
      nb::cast<std::pair<std::pair<za::NodeId, size_t>, std::pair<za::NodeId, size_t>>>(data);
  // Any other value must be a pair of (id, index) pairs, read as a text selection from anchor to
  // focus; a value of another shape makes the cast above raise.
  return za::TextSelection{{anchor.first, anchor.second}, {focus.first, focus.second}};
}

}  // namespace

namespace {

// Resolves the action by name and hands it to the adapter through its test hook; the bool returned
// is whatever the hook reports.
bool window_a11y_request(PyWindow& w, std::string action, nb::handle target, nb::handle data) {
  auto g = w.flag.borrow();
  auto adapter = adapter_of(w);
  // "initial_tree" is not an action name: it activates the adapter as a client session's start,
  // and target and data are ignored.
  if (action == "initial_tree") return za::AdapterTestHook::activate(*adapter);
  auto a = za::action_from_name(action);
  if (!a) throw value_error("unknown accessibility action " + quote_name(action));
  return za::AdapterTestHook::inject_action(
      *adapter, za::ActionRequest{*a, target_id(target), action_data(data)});
}

// Builds fresh Python dicts and lists from the adapter's tree instead of returning references into
// it.
nb::tuple window_a11y_tree(PyWindow& w) {
  auto g = w.flag.borrow();
  auto adapter = adapter_of(w);
  const za::TreeState& tree = za::AdapterTestHook::tree(*adapter);
  nb::dict nodes;
  for (const auto& [id, n] : tree.nodes()) {
    nb::dict d;
    const auto role = za::role_name(n.role);
    d["role"] = nb::str(role.data(), role.size());
    // Absent optional fields become None rather than being left out, so every node dict has the
    // same six keys.
    d["label"] = n.label ? nb::object(nb::str(n.label->c_str())) : nb::none();
    d["url"] = n.url ? nb::object(nb::str(n.url->c_str())) : nb::none();
    d["value"] = n.value ? nb::object(nb::str(n.value->data(), n.value->size())) : nb::none();
    d["bounds"] =
        n.bounds
            ? nb::object(nb::make_tuple(n.bounds->x0, n.bounds->y0, n.bounds->x1, n.bounds->y1))
            : nb::none();
    nb::list kids;
    for (za::NodeId c : n.children) kids.append(nb::int_(c));
    d["children"] = kids;
    nodes[nb::int_(id)] = d;
  }
  // The last error is read after the nodes are copied and goes last in the tuple, after root,
  // focus and nodes.
  const auto& error = za::AdapterTestHook::last_error(*adapter);
  return nb::make_tuple(tree.root(), tree.focus(), nodes,
                        error ? nb::object(nb::str(error->c_str())) : nb::none());
}

}  // namespace

void bind_window_a11y(nb::class_<PyWindow>& cls) {
  cls.def("_a11y_request", window_a11y_request, nb::arg("action"),
          nb::arg("target").none() = nb::none(), nb::arg("data").none() = nb::none(),
          "Test hook: posts a request to the open window's accessibility adapter, as an\n"
          "assistive client does (\"initial_tree\" starts a client session). The loop performs\n"
          "it on its next turn.");
  cls.def("_a11y_tree", window_a11y_tree,
          "Test hook: (root, focus, nodes, last_error) of the tree the open window's\n"
          "accessibility adapter holds; nodes maps each id to its role, label, url, value,\n"
          "bounds (x0, y0, x1, y1) and children.");
}

}  // namespace engine_py

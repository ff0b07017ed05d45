// The Python `Node`: a thread-checked, counted handle to one node of a window's tree.
#pragma once

#include <nanobind/nanobind.h>

#include "engine_py/common/handles.h"

namespace engine_py {

struct NodeState {
  static constexpr const char* kTypePath = "engine_py::node::NodeState";
  NodeState(NodeId id, TreeCell tree, HandlersCell handlers, CompletionsCell completions)
      : id(id),
        tree(std::move(tree)),
        handlers(std::move(handlers)),
        completions(std::move(completions)) {}
  NodeState(const NodeState&) = delete;
  NodeState& operator=(const NodeState&) = delete;
  // Leaves `o` without cells: its destructor then counts nothing out.
  NodeState(NodeState&& o) noexcept = default;
  // Counts the handle out; the last handle into a detached collectible subtree frees it.
  ~NodeState();

  NodeId id;
  TreeCell tree;
  HandlersCell handlers;
  CompletionsCell completions;

  bool alive() const;
};

struct PyNode {
  PyNode(NodeId id, const TreeCell& tree, const HandlersCell& handlers,
         const CompletionsCell& completions, nanobind::object anchor)
      : state(std::in_place, id, tree, handlers, completions), anchor(std::move(anchor)) {}
  InlineThreadBound<NodeState> state;
  nanobind::object anchor;  // the window's shared anchor, for the collector
};

// The only way a handle comes into being: reclaims, counts the handle, binds it.
nanobind::object make_node(NodeId id, const TreeCell& tree, const HandlersCell& handlers,
                           const CompletionsCell& completions);
nanobind::object handle_to(const NodeState& state, NodeId id);

// The state behind a Python object that must be a Node, after the thread check.
NodeState* node_state_of(nanobind::handle obj);

void bind_node(nanobind::module_& m);

// Methods of `Node` defined beside their subsystems: `set`/`get` (properties) and
// `animate`/`get_target`/`stop_animation` (animation).
void bind_node_props(nanobind::class_<PyNode>& cls);
void bind_node_animation(nanobind::class_<PyNode>& cls);

}  // namespace engine_py

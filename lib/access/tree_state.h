// The current state of one accessibility tree, built by applying updates.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "access/access.h"

namespace zav::access {

// Records keyed by id, with the root and the focus. An update replaces the
// records it names, may move the root, and sets the focus; records that no
// longer hang below the root are dropped with their subtrees.
//
// Rules an update must keep (checked before anything changes):
// - the first update carries tree info;
// - an id appears at most once per update, and every record passes check_node;
// - every child named exists (in the update or the current tree);
// - in the tree the update leaves (records below the root, following the
//   update's children lists where it names a record and the current ones
//   elsewhere) every record has one parent and the root none;
// - every record of the update, the focus and the ends of text selections
//   hang below the root.
// A selection end whose character index lies past the named record's last
// character is moved to that record's end when applied.
class TreeState {
 public:
  // Nothing applied yet.
  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }
  NodeId root() const { return root_; }
  NodeId focus() const { return focus_; }

  // The record with this id, or null.
  const Node* node(NodeId id) const;
  // The record's parent; nothing for the root and for unknown ids.
  std::optional<NodeId> parent(NodeId id) const;
  const std::unordered_map<NodeId, Node>& nodes() const { return nodes_; }

  // A message naming the first problem of `update` against this state, or
  // nothing when applying it would be sound.
  std::optional<std::string> check(const TreeUpdate& update) const;

  // Checks, then applies. On a problem the state is left unchanged and the
  // message is returned.
  std::optional<std::string> apply(TreeUpdate update);

  // Drops every record.
  void clear();

 private:
  std::optional<std::string> check(const TreeUpdate& update, bool& rebuild) const;
  bool structure_holds_locally(const TreeUpdate& update,
                               const std::unordered_map<NodeId, const Node*>& incoming,
                               const std::vector<NodeId>& needed) const;
  std::optional<std::string> structure_by_walk(
      const TreeUpdate& update, const std::unordered_map<NodeId, const Node*>& incoming,
      NodeId root) const;
  void rebuild_from_root();
  void remove_subtree(NodeId id);

  std::unordered_map<NodeId, Node> nodes_;
  std::unordered_map<NodeId, NodeId> parents_;
  NodeId root_ = 0;
  NodeId focus_ = 0;
};

// Checks an update as a complete tree of its own (what applying it to an
// empty state requires).
std::optional<std::string> check_complete_update(const TreeUpdate& update);

}  // namespace zav::access

#pragma once
// The node store: a generational slot map of node records with bounded logs of
// touched nodes.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine_core/invariant.h"
#include "engine_core/node.h"

namespace engine_core::tree {

using node::Node;
using node::NodeId;

// A list of touched ids with an everything-changed flag. Past `kCapacity` entries the
// list is emptied and the flag set; while the flag is set nothing more is logged.
struct TouchedLog {
  static constexpr std::size_t kCapacity = 8192;
  std::vector<NodeId> ids;
  bool everything = false;

  void log(NodeId id) {
    if (everything) return;
    if (ids.size() >= kCapacity) {
      ids.clear();
      ids.shrink_to_fit();
      everything = true;
      return;
    }
    ids.push_back(id);
  }
  void mark_everything() {
    ids.clear();
    everything = true;
  }
  void clear() {
    ids.clear();
    everything = false;
  }
};

class Nodes {
 public:
  Nodes();

  // Stores a detached node and returns its id (also written into the record).
  NodeId insert(Node node);
  NodeId insert(std::unique_ptr<Node> node);  // built in place: no copy of the record
  bool contains_key(NodeId id) const;
  const Node* get(NodeId id) const;
  // Logs the id in both logs; nullptr for a stale id.
  Node* get_mut(NodeId id);
  // Logs the id, then fails with the invalid-key error for a stale id.
  Node& index_mut(NodeId id);
  // Read access that fails with the invalid-key error for a stale id.
  const Node& index(NodeId id) const;
  // Frees the slot and hands back the record; nullptr for a stale id.
  std::unique_ptr<Node> remove(NodeId id);

  std::size_t size() const { return live_; }
  // How many nodes were ever stored or freed: what the tree's heap has gone through.
  std::uint64_t churn() const { return churn_; }

  // Every live node in slot order, without logging.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 1; i < slots_.size(); ++i) {
      if (slots_[i].node) f(static_cast<const Node&>(*slots_[i].node));
    }
  }
  // Every live node mutably, in slot order; both logs become everything-changed.
  template <class F>
  void for_each_mut(F&& f) {
    tick_log.mark_everything();
    render_log.mark_everything();
    flag_log.mark_everything();
    hit_log.mark_everything();
    for (std::size_t i = 1; i < slots_.size(); ++i) {
      if (!slots_[i].node) continue;
      node::stamp_edit(*slots_[i].node);
      f(*slots_[i].node);
    }
  }

  TouchedLog tick_log;
  TouchedLog render_log;
  // Inserted, touched and removed nodes, for the tree's cached sets of nodes with
  // a shader or a z-index; read (and emptied) through a const tree, hence mutable.
  mutable TouchedLog flag_log;
  // Touched nodes, for the tree's kept hit extents (read through a const tree).
  mutable TouchedLog hit_log;

 private:
  struct Slot {
    std::uint32_t version = 0;  // odd while occupied
    std::unique_ptr<Node> node;
  };
  void log(NodeId id) {
    tick_log.log(id);
    render_log.log(id);
    flag_log.log(id);
    hit_log.log(id);
  }
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;  // most recently freed last
  std::size_t live_ = 0;
  std::uint64_t churn_ = 0;
};

}  // namespace engine_core::tree

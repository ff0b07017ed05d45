/*
 * Stores node records in a generational slot map. An id pairs a slot index with that slot's
 * version, which is odd while the slot is occupied, so an id whose slot was freed or reused fails
 * contains_key. Slot 0 is never handed out, so index 0 never names a node. Insert reuses the most
 * recently freed slot. Mutable access logs the id in every touched log and stamps the record
 * edited, while insert and remove log only into flag_log.
 */
#include "engine_core/tree/nodes.h"

#include <limits>

namespace engine_core::tree {

namespace {
constexpr const char* kInvalidKey =
    "nodes: invalid NodeId used (the node was freed or belongs to another Tree)";
}

Nodes::Nodes() { slots_.emplace_back(); }  // slot 0: sentinel

NodeId Nodes::insert(Node node) { return insert(std::make_unique<Node>(std::move(node))); }

NodeId Nodes::insert(std::unique_ptr<Node> node) {
  std::uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    // Keeps every new index within uint32.
    if (slots_.size() > std::numeric_limits<std::uint32_t>::max() - 1) {
      invariant_failed("nodes: the store is full");
    }
    index = static_cast<std::uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[index];
  // Example: a slot freed at version 2 is reused as version 3, and an old id with version 1 no
  // longer matches it.
  s.version += 1;  // even (free) -> odd (occupied)
  const NodeId id{index, s.version};
  node->id = id;
  node::stamp_edit(*node);
  s.node = std::move(node);
  flag_log.log(id);
  ++live_;
  ++churn_;
  return id;
}

bool Nodes::contains_key(NodeId id) const {
  return id.index != 0 && id.index < slots_.size() && id.version != 0 &&
         slots_[id.index].version == id.version && slots_[id.index].node != nullptr;
}

const Node* Nodes::get(NodeId id) const {
  return contains_key(id) ? slots_[id.index].node.get() : nullptr;
}

Node* Nodes::get_mut(NodeId id) {
  if (!contains_key(id)) return nullptr;
  log(id);
  Node* n = slots_[id.index].node.get();
  node::stamp_edit(*n);
  return n;
}

Node& Nodes::index_mut(NodeId id) {
  log(id);
  if (!contains_key(id)) invariant_failed(kInvalidKey);
  Node& n = *slots_[id.index].node;
  node::stamp_edit(n);
  return n;
}

const Node& Nodes::index(NodeId id) const {
  if (!contains_key(id)) invariant_failed(kInvalidKey);
  return *slots_[id.index].node;
}

std::unique_ptr<Node> Nodes::remove(NodeId id) {
  if (!contains_key(id)) return nullptr;
  Slot& s = slots_[id.index];
  std::unique_ptr<Node> out = std::move(s.node);
  flag_log.log(id);
  s.version += 1;  // odd -> even
  // A slot whose versions are used up is retired rather than reused, so an old id can
  // never name a later node.
  if (s.version < std::numeric_limits<std::uint32_t>::max() - 1) {
    free_.push_back(id.index);
  }
  --live_;
  ++churn_;
  return out;
}

}  // namespace engine_core::tree

// A window's bundle of shared cells, held at once by the Python `Window`, every `Node`
// handle (three of the cells), and the running loop. A change through any holder is seen
// by all.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine_core/node_id.h"
#include "engine_core/tree/tree.h"
#include "engine_app/window_cells.h"
#include "engine_py/common/runtime_names.h"
#include "engine_py/objects/frame_stats.h"
#include "engine_py/objects/event.h"

namespace engine_py {

using engine_app::Cell;
using engine_app::make_cell;
using engine_app::TreeCell;
using engine_app::WindowIcon;
using engine_core::NodeId;
using engine_core::tree::Tree;

// A stored Python callable and whether it is called with the Event.
struct Handler {
  nanobind::object fn;
  bool takes_event = false;
};

struct HandlerMapKey {
  NodeId id;
  uint8_t key;
  friend bool operator==(const HandlerMapKey&, const HandlerMapKey&) = default;
};
struct HandlerMapKeyHash {
  size_t operator()(const HandlerMapKey& k) const noexcept {
    return std::hash<NodeId>{}(k.id) * 31u + k.key;
  }
};

// The window's stored callables by (node, key), with an index of the keys each node has,
// so that the entries of freed nodes are found without a scan of the whole map.
class HandlerMap {
  using Map = std::unordered_map<HandlerMapKey, Handler, HandlerMapKeyHash>;

 public:
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  iterator begin() { return map_.begin(); }
  iterator end() { return map_.end(); }
  const_iterator find(const HandlerMapKey& k) const { return map_.find(k); }
  iterator find(const HandlerMapKey& k) { return map_.find(k); }
  size_t count(const HandlerMapKey& k) const { return map_.count(k); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }

  // The slot of (node, key), made empty when absent.
  Handler& operator[](const HandlerMapKey& k) {
    ++edits_;
    by_node_[k.id] |= uint64_t{1} << k.key;
    if (auto* s = callback_nodes(k.key)) s->insert(k.id);
    return map_[k];
  }
  iterator erase(iterator it) {
    ++edits_;
    unindex(it->first);
    return map_.erase(it);
  }
  // Moves every entry of `id` into `out`.
  void take_node(NodeId id, std::vector<Handler>& out) {
    auto it = by_node_.find(id);
    if (it == by_node_.end()) return;
    ++edits_;
    for (uint64_t mask = it->second; mask; mask &= mask - 1) {
      const auto key = static_cast<uint8_t>(__builtin_ctzll(mask));
      if (auto* s = callback_nodes(key)) s->erase(id);
      auto e = map_.find({id, key});
      if (e == map_.end()) continue;
      out.push_back(std::move(e->second));
      map_.erase(e);
    }
    by_node_.erase(it);
  }
  // Whether `id` has any stored callable.
  bool has_node(NodeId id) const { return by_node_.count(id) != 0; }
  // The keys `id` has, as a bit set (bit k for key k).
  uint64_t keys_of(NodeId id) const {
    auto it = by_node_.find(id);
    return it == by_node_.end() ? 0 : it->second;
  }
  // The nodes holding the stored callback `key`, in id order. Few nodes hold one, and
  // every layout pass asks, so they are kept apart from the map.
  const std::set<NodeId>& nodes_with(HandlerKey key) const {
    return callbacks_[static_cast<uint8_t>(key) - kFirstCallback];
  }
  void swap(HandlerMap& o) {
    map_.swap(o.map_);
    by_node_.swap(o.by_node_);
    callbacks_.swap(o.callbacks_);
    ++edits_;
    ++o.edits_;
  }
  // Changes with every edit.
  uint64_t edit_count() const { return edits_; }

 private:
  static constexpr uint8_t kFirstCallback = static_cast<uint8_t>(HandlerKey::Draw);
  std::set<NodeId>* callback_nodes(uint8_t key) {
    const unsigned i = key - kFirstCallback;
    return key >= kFirstCallback && i < callbacks_.size() ? &callbacks_[i] : nullptr;
  }
  void unindex(const HandlerMapKey& k) {
    if (auto* s = callback_nodes(k.key)) s->erase(k.id);
    auto it = by_node_.find(k.id);
    if (it == by_node_.end()) return;
    it->second &= ~(uint64_t{1} << k.key);
    if (!it->second) by_node_.erase(it);
  }

  Map map_;
  std::unordered_map<NodeId, uint64_t> by_node_;
  std::array<std::set<NodeId>, 3> callbacks_;  // Draw, Materialize, SizeHint
  uint64_t edits_ = 0;
};

// Completion handle of a running animation → its `on_complete` callable.
struct CompletionRegistry {
  std::unordered_map<uint64_t, nanobind::object> entries;
  uint64_t next = 1;     // the next completion handle to hand out
  size_t prune_at = 64;  // entry count at which entries no animation holds are swept
};

using HandlersCell = SharedCell<HandlerMap>;
using CompletionsCell = SharedCell<CompletionRegistry>;
using WindowListeners = std::unordered_map<uint8_t, Handler>;

// The window's cells and its Python listeners: the bundle the `Window`, every `Node`
// handle and the running loop share.
struct WindowHandles : engine_app::WindowCells {
  HandlersCell handlers;
  CompletionsCell completions;
  SharedCell<WindowListeners> window_listeners;
};

// Builds a window's tree with its root container and the bundle with its defaults.
WindowHandles make_window_handles(uint32_t width, uint32_t height, bool decorations);

}  // namespace engine_py

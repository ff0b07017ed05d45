// Per-thread counts of live Python `Node` handles, and the rule that frees a detached,
// collectible subtree once no handle points into it.
#pragma once

#include <vector>

#include "engine_py/handles.h"

namespace engine_py::node_handles {

void retain(const TreeCell& tree, NodeId id);
// Counts one handle less; true when it was the last.
bool release(const TreeCell& tree, NodeId id);
bool is_referenced(uint64_t tree_id, NodeId id);

// Frees the detached subtree around `id` when it is collectible and unreferenced; defers
// to the next reclaim point while the tree is in use.
void collect(const TreeCell& tree, const HandlersCell& handlers, NodeId id);

// Removes every stored callback of the freed nodes.
void prune(const HandlersCell& handlers, const std::vector<NodeId>& freed);

// Notes where the terminal sessions of a window's tree live, so that freeing a terminal
// node ends its program at once (held weakly: the window's bundle owns the sessions).
void register_sessions(const TreeCell& tree, const SharedCell<terminal::TerminalSessions>& sessions);
// Ends the sessions of freed nodes now: program reaped, descriptors closed, reader joined.
// A session table in use (the running loop drains it) is left to the loop, which ends the
// sessions of freed nodes itself.
void end_sessions(const TreeCell& tree, const std::vector<NodeId>& freed);

// The collector's view of stored callables on detached subtrees. A listener that closes
// over its own node would otherwise keep that node alive through the window: the window's
// anchor owns every stored callable as far as the collector is concerned. For a detached
// collectible subtree with exactly one handle into it, that handle owns the callables of
// the subtree's nodes instead (the subtree is freed, and its callables dropped, exactly
// when that handle goes), so the collector sees the cycle and can break it.
//
// Both sides ask the same question during one collection, so each callable is visited
// exactly once; off the owning thread, or while the tree or the map is in use, no handle
// owns anything and the anchor visits every callable.
//
// Whether the anchor leaves the callables of each of `ids` to a handle.
void gc_owned_by_handles(const TreeCell& tree, const HandlersCell& handlers, uint64_t owner,
                         const std::vector<NodeId>& ids, std::vector<bool>& owned);
// Visits the callables the handle on `id` owns; the first non-zero result is returned.
int gc_visit_owned(const TreeCell& tree, const HandlersCell& handlers, uint64_t owner, NodeId id,
                   visitproc visit, void* arg);

// Frees orphans parked by other threads, then runs deferred collections.
void reclaim();

size_t pending_count();

}  // namespace engine_py::node_handles

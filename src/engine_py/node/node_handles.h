// Per-thread counts of live Python `Node` handles, and the rule that frees a detached,
// collectible subtree once no handle points into it.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "engine_py/common/handles.h"

namespace engine_py {
struct NodeState;
}

namespace engine_py::node_handles {

// Counts one handle more on `id` (see the collector's view below).
void retain(const TreeCell& tree, const HandlersCell& handlers, NodeId id);
// Counts one handle less; true when it was the last.
bool release(const TreeCell& tree, NodeId id);
bool is_referenced(uint64_t tree_id, NodeId id);

// Frees the detached subtree around `id` when it is collectible and unreferenced; defers
// to the next reclaim point while the tree is in use. `detached`: the subtree was just
// detached (rather than a handle into it let go), so a subtree kept by its handles has
// their links relinked at the next sync.
void collect(const TreeCell& tree, const HandlersCell& handlers, NodeId id, bool detached = true);
// The root of the detached collectible subtree that `id` lies in below its root; none
// when `id` is attached, a root itself or in a subtree that is not collectible. Moving
// `id` away may leave the rest of that subtree without any handle into it: whoever moves
// it calls `collect(tree, handlers, root, false)` once the tree is free again.
NodeId detached_root_above(const Tree& t, NodeId id);
// Notes that `root` was just detached as a collectible subtree: the links of the handles
// into it are relinked at the next sync.
void note_detached(const TreeCell& tree, NodeId root);
// Notes that `id` was given a stored callable: when it is in a detached collectible
// subtree, the links of the handles into that subtree are relinked at the next sync.
void note_callables(const TreeCell& tree, NodeId id);

// Removes every stored callback of the freed nodes.
void prune(const HandlersCell& handlers, const std::vector<NodeId>& freed);

// Notes where the terminal sessions of a window's tree live, so that freeing a terminal
// node ends its program at once (held weakly: the window's bundle owns the sessions).
void register_sessions(const TreeCell& tree,
                       const SharedCell<terminal::TerminalSessions>& sessions);
// Ends the sessions of freed nodes now: program reaped, descriptors closed, reader joined.
// A session table in use (the running loop drains it) is left to the loop, which ends the
// sessions of freed nodes itself.
void end_sessions(const TreeCell& tree, const std::vector<NodeId>& freed);

// The collector's view of stored callables on detached subtrees. A listener that closes
// over its own node would otherwise keep that node alive through the window: the window's
// anchor owns every stored callable as far as the collector is concerned. Instead, every
// detached collectible subtree that handles point into gets one owner object, and every
// handle reaches it through its node's link (one per handled node, shared by all its
// handles), which names the owner of the subtree its node was last seen in.
// The owner, not the anchor, then visits the callables of the subtree's nodes, so a
// subtree held only by its own listeners is an ordinary unreachable cycle.
//
// A node's link is its entry in this thread's count table: the entry names the owner and
// holds one reference to it for each handle on the node, and a handle's traversal visits
// the owner its node's entry names (on the handle's own thread only: elsewhere a handle
// visits nothing, so the owner looks held from outside and claims nothing). Repointing an
// entry repoints every handle on the node at once, and most nodes never get an owner.
//
// Only subtrees with stored callables get an owner (no cycle runs through the others).
// Links are brought up to date before each collection (`sync_links`); the owner of a
// subtree claims its callables only while every handle into the subtree reaches it (a
// link left behind by a move just means the subtree waits for a later collection). Both
// sides ask the same question during one collection, so each callable is visited exactly
// once; off the owning thread, or while the tree or the map is in use, no owner claims
// anything and the anchor visits every callable.
//
// Whether the anchor leaves the callables of each of `ids` to a subtree owner.
void gc_claimed_by_owners(const TreeCell& tree, const HandlersCell& handlers, uint64_t owner,
                          const std::vector<NodeId>& ids, std::vector<bool>& owned);

// Points the links of this thread's handles at the owners of the subtrees their nodes
// are in: the links made since the last call and those into the subtrees noted since,
// or every link when `all` (before a full collection). Merging detached subtrees is left
// to the full sync: relinking there would walk the merged subtree on every edit.
void sync_links(bool all);

// The owner a handle with `state`, made on thread `owner`, visits for the collector; null
// when there is none or when called on another thread.
PyObject* gc_target(const NodeState& state, uint64_t owner);

// Registers the owner type and the hook that syncs links before a collection.
void bind_collector(nanobind::module_& m);

// Frees orphans parked by other threads, then runs deferred collections.
void reclaim();

size_t pending_count();

}  // namespace engine_py::node_handles

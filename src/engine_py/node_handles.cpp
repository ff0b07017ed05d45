/*
 * Counts live handles per thread, by tree cell id and node, and uses those counts to free a
 * detached collectible subtree once no node in it has a handle, deferring the work while the tree
 * is borrowed. Each counted retain or release bumps an epoch that invalidates the cached claims.
 * For the garbage collector, a collectible root whose subtree holds exactly one handle has its
 * stored callables visited through that handle, and the anchor is told to skip them. Freeing a
 * subtree then prunes its stored callables and ends the terminal sessions of the freed nodes, both
 * after the tree borrow has ended.
 */
#include "engine_py/node_handles.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace nb = nanobind;

namespace engine_py::node_handles {
namespace {

// A collection put off because the tree was borrowed; it keeps both cells so `reclaim` can retry
// it later.
struct PendingCollect {
    TreeCell tree;
    HandlersCell handlers;
    NodeId id;
};

// The live handle counts of one tree's nodes, by slot index. A handle may outlive its
// node while the slot is reused: the count of an id whose slot is taken by another
// version lives in `others`.
struct TreeCounts {
    // A count of 0 marks the slot free; `version` says which id the count belongs to.
    struct Slot {
        uint32_t version = 0;
        uint32_t count = 0;  // 0: free
    };
    std::vector<Slot> slots;
    // Counts of ids whose slot is held by another version. For example, slot 3 counts {3,v2} while
    // a stale handle on {3,v1} is counted here.
    std::unordered_map<NodeId, uint32_t> others;
    // Distinct ids with a nonzero count, across slots and `others`; when it drops to zero the
    // whole table for the tree is erased.
    size_t entries = 0;

    const uint32_t* find(NodeId id) const {
        if (id.index < slots.size() && slots[id.index].count && slots[id.index].version == id.version)
            return &slots[id.index].count;
        if (others.empty()) return nullptr;
        auto it = others.find(id);
        return it == others.end() ? nullptr : &it->second;
    }
};

// Per thread: tree cell id -> its counts (a tree without handles has no entry).
struct Counts {
    std::unordered_map<uint64_t, TreeCounts> trees;
    uint64_t last_id = 0;
    TreeCounts* last = nullptr;

    // Caches the last lookup. The pointer stays valid across rehashing and is cleared in `release`
    // when the entry is erased.
    TreeCounts* of(uint64_t tree) {
        if (last && last_id == tree) return last;
        auto it = trees.find(tree);
        if (it == trees.end()) return nullptr;
        last_id = tree;
        last = &it->second;
        return last;
    }
    uint32_t count(uint64_t tree, NodeId id) {
        const TreeCounts* c = of(tree);
        const uint32_t* n = c ? c->find(id) : nullptr;
        return n ? *n : 0;
    }
    // Three cases: a matching slot is incremented; a free slot is claimed unless the id is already
    // counted in `others`, so one id is never split across two places; otherwise the id is counted
    // in `others`.
    void retain(uint64_t tree, NodeId id) {
        TreeCounts* c = of(tree);
        if (!c) {
            c = &trees[tree];
            last_id = tree;
            last = c;
        }
        if (id.index >= c->slots.size()) c->slots.resize(size_t{id.index} + 1);
        TreeCounts::Slot& s = c->slots[id.index];
        if (s.count && s.version == id.version) {
            ++s.count;
        } else if (!s.count && !c->others.count(id)) {
            s = {id.version, 1};
            ++c->entries;
        } else {
            auto [it, fresh] = c->others.try_emplace(id, 0);
            if (fresh) ++c->entries;
            ++it->second;
        }
    }
    // Counts one handle less; true when it was the last.
    std::optional<bool> release(uint64_t tree, NodeId id) {
        TreeCounts* c = of(tree);
        if (!c) return std::nullopt;
        bool last_one = false;
        if (id.index < c->slots.size() && c->slots[id.index].count &&
            c->slots[id.index].version == id.version) {
            TreeCounts::Slot& s = c->slots[id.index];
            last_one = --s.count == 0;
            if (last_one) s.version = 0;
        } else {
            auto it = c->others.find(id);
            if (it == c->others.end()) return std::nullopt;
            last_one = --it->second == 0;
            if (last_one) c->others.erase(it);
        }
        if (last_one && --c->entries == 0) {
            trees.erase(tree);
            // The cached pointer would dangle once the tree's entry is erased.
            last = nullptr;
        }
        return last_one;
    }
};

// Thread-local, so a handle is counted only in the table of the thread that changes it.
Counts& counts() {
    thread_local Counts c;
    return c;
}
std::vector<PendingCollect>& pending() {
    thread_local std::vector<PendingCollect> list;
    return list;
}

// tree cell id → its window's session table (weak).
struct SessionTables {
    // `sweep_at`: once the map reaches it, expired entries are erased and the threshold becomes
    // twice the survivors, at least 16, which keeps sweeps rare.
    std::unordered_map<uint64_t, std::weak_ptr<void>> map;
    size_t sweep_at = 16;
};
SessionTables& session_tables() {
    thread_local SessionTables t;
    return t;
}

}  // namespace

namespace {

// Compared by each `ClaimCache`, so any change in counts discards its cached root claims.
uint64_t& counts_epoch() {
    thread_local uint64_t epoch = 0;
    return epoch;
}

// ---- the collector's view ------------------------------------------------------------

// A subtree larger than this is never owned by a handle (its callables stay with the
// anchor), so no collection walks an unbounded subtree.
constexpr size_t kMaxOwnedSubtree = 100000;

// A claim with no `sole` node means no handle owns the subtree's callables.
struct RootClaim {
    NodeId sole;                   // the one handled node of the subtree, or none
    std::vector<NodeId> handlers;  // nodes of the subtree with stored callables
};

struct ClaimCache {
    std::weak_ptr<void> alive;  // the handler map's cell
    uint64_t tree_edits = ~uint64_t{0}, handler_edits = ~uint64_t{0}, epoch = ~uint64_t{0};
    std::unordered_map<NodeId, RootClaim> roots;
};

struct ClaimCaches {
    std::unordered_map<uint64_t, ClaimCache> map;  // by handler-map cell id
    size_t sweep_at = 16;
};
ClaimCaches& claim_caches() {
    thread_local ClaimCaches c;
    return c;
}

// The claim of the collectible root `r`: its sole handled node when exactly one handle
// points into its subtree.
const RootClaim& root_claim(ClaimCache& c, const Tree& t, const HandlerMap& h, uint64_t tree_id,
                            NodeId r) {
    // Memoized in `c.roots` until a stamp changes, including empty claims. The walk is depth-first
    // and gives up with an empty claim past `kMaxOwnedSubtree` nodes or once the handle total
    // passes one. For example, two handles on one node give k=2, so the claim is empty; one handle
    // on one node and none elsewhere makes that node `sole`.
    auto [it, fresh] = c.roots.try_emplace(r);
    if (!fresh) return it->second;
    RootClaim& claim = it->second;
    uint32_t total = 0;
    NodeId sole;
    size_t walked = 0;
    // The stack is reused across calls so repeated walks do not reallocate.
    thread_local std::vector<NodeId> stack;
    stack.assign(1, r);
    auto& m = counts();
    while (!stack.empty()) {
        NodeId n = stack.back();
        stack.pop_back();
        if (++walked > kMaxOwnedSubtree) {
            claim = RootClaim{};
            return claim;
        }
        if (const uint32_t k = m.count(tree_id, n)) {
            total += k;
            sole = n;
            if (total > 1) {
                claim = RootClaim{};
                return claim;
            }
        }
        if (h.has_node(n)) claim.handlers.push_back(n);
        if (const auto* rec = t.get(n))
            for (NodeId ch : rec->children) stack.push_back(ch);
    }
    if (total == 1) claim.sole = sole;
    else claim = RootClaim{};
    return claim;
}

// Runs `f(cache, tree, map)` when handles may own callables now; otherwise returns `none`.
template <class F, class R>
R with_claims(const TreeCell& tree, const HandlersCell& handlers, uint64_t owner, R none, F f) {
    // Claims are made only on the owning thread, with both cells alive and unborrowed; otherwise
    // `none` leaves every callable to the anchor.
    if (current_thread_id() != owner || !tree.valid() || !handlers.valid() || tree.in_use() ||
        handlers.in_use())
        return none;
    auto t = tree.borrow();
    auto h = handlers.borrow();
    if (t->collectible_roots().empty()) return none;
    auto& caches = claim_caches();
    auto [it, fresh] = caches.map.try_emplace(handlers.id());
    ClaimCache& c = it->second;
    if (fresh) {
        c.alive = handlers.weak();
        if (caches.map.size() >= caches.sweep_at) {
            std::erase_if(caches.map, [](const auto& e) { return e.second.alive.expired(); });
            caches.sweep_at = std::max<size_t>(16, caches.map.size() * 2);
        }
    }
    // The cached claims are dropped when the tree, the handler map or any handle count has changed
    // since they were computed.
    if (c.tree_edits != t->edit_count() || c.handler_edits != h->edit_count() ||
        c.epoch != counts_epoch()) {
        c.roots.clear();
        c.tree_edits = t->edit_count();
        c.handler_edits = h->edit_count();
        c.epoch = counts_epoch();
    }
    return f(c, *t, *h);
}

}  // namespace

// `owned[i]` becomes true when `ids[i]` lies under a collectible root whose subtree has exactly
// one handle. This is the same claim `gc_visit_owned` uses, so each callable is visited by one
// side only. When no claims can be made, every entry stays false.
void gc_owned_by_handles(const TreeCell& tree, const HandlersCell& handlers, uint64_t owner,
                         const std::vector<NodeId>& ids, std::vector<bool>& owned) {
    owned.assign(ids.size(), false);
    with_claims(tree, handlers, owner, 0, [&](ClaimCache& c, const Tree& t, const HandlerMap& h) {
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!t.contains(ids[i])) continue;
            NodeId r = t.root_of(ids[i]);
            if (!t.collectible_roots().count(r)) continue;
            owned[i] = static_cast<bool>(root_claim(c, t, h, tree.id(), r).sole);
        }
        return 0;
    });
}

// Only the handle on the subtree's sole handled node visits the subtree's callables; every other
// handle returns 0 without visiting.
int gc_visit_owned(const TreeCell& tree, const HandlersCell& handlers, uint64_t owner, NodeId id,
                   visitproc visit, void* arg) {
    // With no stored callable in the window there is nothing to own: skip the claim walk
    // (the collector visits every handle, so this keeps collections of big trees cheap).
    if (!handlers.valid() || (!handlers.in_use() && handlers.borrow()->empty())) return 0;
    // A node with no handle on this thread can never be the sole node, so this exits before any
    // borrow.
    if (!counts().count(tree.id(), id)) return 0;
    return with_claims(tree, handlers, owner, 0,
                       [&](ClaimCache& c, const Tree& t, const HandlerMap& h) -> int {
                           if (!t.contains(id)) return 0;
                           NodeId r = t.root_of(id);
                           if (!t.collectible_roots().count(r)) return 0;
                           const RootClaim& claim = root_claim(c, t, h, tree.id(), r);
                           if (claim.sole != id) return 0;
                           for (NodeId n : claim.handlers) {
                               // Each set bit of the mask is a key: `mask &= mask - 1` clears the
                               // lowest bit and ctz names it. For example, 0b1010 yields keys 1
                               // and then 3.
                               for (uint64_t mask = h.keys_of(n); mask; mask &= mask - 1) {
                                   auto e = h.find({n, static_cast<uint8_t>(__builtin_ctzll(mask))});
                                   if (e != h.end()) Py_VISIT(e->second.fn.ptr());
                               }
                           }
                           return 0;
                       });
}

void retain(const TreeCell& tree, NodeId id) {
    counts().retain(tree.id(), id);
    // The bump invalidates every cached root claim.
    ++counts_epoch();
}

bool release(const TreeCell& tree, NodeId id) {
    auto last = counts().release(tree.id(), id);
    // A release that was never counted leaves the epoch alone and reports false.
    if (!last) return false;
    ++counts_epoch();
    return *last;
}

bool is_referenced(uint64_t tree_id, NodeId id) { return counts().count(tree_id, id) != 0; }

// The walk starts from the collectible root above `id`, not from `id`, and any node with a handle
// aborts it without freeing anything. A borrowed tree defers the whole call to `reclaim`.
void collect(const TreeCell& tree, const HandlersCell& handlers, NodeId id) {
    if (tree.in_use()) {
        pending().push_back({tree, handlers, id});
        return;
    }
    std::vector<NodeId> freed;
    {
        auto t = tree.borrow_mut();
        if (!t->contains(id)) return;
        NodeId r = t->root_of(id);
        if (!t->collectible_roots().count(r)) return;
        std::vector<NodeId> stack{r};
        while (!stack.empty()) {
            NodeId n = stack.back();
            stack.pop_back();
            if (is_referenced(tree.id(), n)) return;
            if (const auto* rec = t->get(n)) {
                for (NodeId c : rec->children) stack.push_back(c);
            }
        }
        // `destroy` returns the freed ids. Pruning and ending sessions run after this borrow ends,
        // since both release objects.
        freed = t->destroy(r);
    }
    prune(handlers, freed);
    end_sessions(tree, freed);
}

void register_sessions(const TreeCell& tree,
                       const SharedCell<terminal::TerminalSessions>& sessions) {
    auto& t = session_tables();
    // A later registration for the same tree replaces the earlier one.
    t.map[tree.id()] = sessions.weak();
    if (t.map.size() >= t.sweep_at) {
        std::erase_if(t.map, [](const auto& e) { return e.second.expired(); });
        t.sweep_at = std::max<size_t>(16, t.map.size() * 2);
    }
}

void end_sessions(const TreeCell& tree, const std::vector<NodeId>& freed) {
    if (freed.empty()) return;
    auto& t = session_tables();
    auto it = t.map.find(tree.id());
    if (it == t.map.end()) return;
    // A session table that has expired is forgotten, so the map does not keep its entry.
    auto sessions = SharedCell<terminal::TerminalSessions>::upgrade(it->second);
    if (!sessions.valid()) {
        t.map.erase(it);
        return;
    }
    if (sessions.in_use()) return;
    std::vector<std::unique_ptr<terminal::TerminalSession>> ended;
    {
        auto s = sessions.borrow_mut();
        for (NodeId id : freed)
            if (auto session = s->take(id)) ended.push_back(std::move(session));
    }
    ended.clear();  // hang-up, reap and join happen outside the borrow
}

void prune(const HandlersCell& handlers, const std::vector<NodeId>& freed) {
    // Nothing is pruned while the handler map is borrowed.
    if (freed.empty() || handlers.in_use()) return;
    std::vector<Handler> removed;
    {
        auto h = handlers.borrow_mut();
        for (NodeId id : freed) h->take_node(id, removed);
    }
    removed.clear();  // the callables are released after the borrow has ended
}

void reclaim() {
    thread_bound::reclaim();
    if (pending().empty()) return;
    std::vector<PendingCollect> work;
    // The list is swapped out first because `collect` may push onto `pending` again while a tree
    // is still borrowed. Those entries land in the fresh list rather than the one being iterated.
    work.swap(pending());
    for (auto& p : work) {
        collect(p.tree, p.handlers, p.id);
        // Clearing each entry drops its cell references before the next collection runs.
        p = PendingCollect{};
    }
}

// The collections still waiting for a tree that was in use.
size_t pending_count() { return pending().size(); }

}  // namespace engine_py::node_handles

#include "engine_py/node_handles.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace nb = nanobind;

namespace engine_py::node_handles {
namespace {

struct CountKey {
    uint64_t tree;
    NodeId id;
    friend bool operator==(const CountKey&, const CountKey&) = default;
};
struct CountKeyHash {
    size_t operator()(const CountKey& k) const noexcept {
        return std::hash<NodeId>{}(k.id) ^ (k.tree * 0x9E3779B97F4A7C15ULL);
    }
};

struct PendingCollect {
    TreeCell tree;
    HandlersCell handlers;
    NodeId id;
};

std::unordered_map<CountKey, uint32_t, CountKeyHash>& counts() {
    thread_local std::unordered_map<CountKey, uint32_t, CountKeyHash> m;
    return m;
}
std::vector<PendingCollect>& pending() {
    thread_local std::vector<PendingCollect> list;
    return list;
}

// tree cell id → its window's session table (weak).
struct SessionTables {
    std::unordered_map<uint64_t, std::weak_ptr<void>> map;
    size_t sweep_at = 16;
};
SessionTables& session_tables() {
    thread_local SessionTables t;
    return t;
}

}  // namespace

namespace {

uint64_t& counts_epoch() {
    thread_local uint64_t epoch = 0;
    return epoch;
}

// ---- the collector's view ------------------------------------------------------------

// A subtree larger than this is never owned by a handle (its callables stay with the
// anchor), so no collection walks an unbounded subtree.
constexpr size_t kMaxOwnedSubtree = 100000;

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
    auto [it, fresh] = c.roots.try_emplace(r);
    if (!fresh) return it->second;
    RootClaim& claim = it->second;
    uint32_t total = 0;
    NodeId sole;
    size_t walked = 0;
    thread_local std::vector<NodeId> stack;
    stack.assign(1, r);
    const auto& m = counts();
    while (!stack.empty()) {
        NodeId n = stack.back();
        stack.pop_back();
        if (++walked > kMaxOwnedSubtree) {
            claim = RootClaim{};
            return claim;
        }
        if (auto k = m.find({tree_id, n}); k != m.end()) {
            total += k->second;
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

int gc_visit_owned(const TreeCell& tree, const HandlersCell& handlers, uint64_t owner, NodeId id,
                   visitproc visit, void* arg) {
    if (!counts().count({tree.id(), id})) return 0;
    return with_claims(tree, handlers, owner, 0,
                       [&](ClaimCache& c, const Tree& t, const HandlerMap& h) -> int {
                           if (!t.contains(id)) return 0;
                           NodeId r = t.root_of(id);
                           if (!t.collectible_roots().count(r)) return 0;
                           const RootClaim& claim = root_claim(c, t, h, tree.id(), r);
                           if (claim.sole != id) return 0;
                           for (NodeId n : claim.handlers) {
                               for (uint64_t mask = h.keys_of(n); mask; mask &= mask - 1) {
                                   auto e = h.find({n, static_cast<uint8_t>(__builtin_ctzll(mask))});
                                   if (e != h.end()) Py_VISIT(e->second.fn.ptr());
                               }
                           }
                           return 0;
                       });
}

void retain(const TreeCell& tree, NodeId id) {
    ++counts()[{tree.id(), id}];
    ++counts_epoch();
}

bool release(const TreeCell& tree, NodeId id) {
    auto& m = counts();
    auto it = m.find({tree.id(), id});
    if (it == m.end()) return false;
    ++counts_epoch();
    if (--it->second == 0) {
        m.erase(it);
        return true;
    }
    return false;
}

bool is_referenced(uint64_t tree_id, NodeId id) { return counts().count({tree_id, id}) != 0; }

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
        freed = t->destroy(r);
    }
    prune(handlers, freed);
    end_sessions(tree, freed);
}

void register_sessions(const TreeCell& tree,
                       const SharedCell<terminal::TerminalSessions>& sessions) {
    auto& t = session_tables();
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
    work.swap(pending());
    for (auto& p : work) {
        collect(p.tree, p.handlers, p.id);
        p = PendingCollect{};
    }
}

size_t pending_count() { return pending().size(); }

}  // namespace engine_py::node_handles

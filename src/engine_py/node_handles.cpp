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

void retain(const TreeCell& tree, NodeId id) { ++counts()[{tree.id(), id}]; }

bool release(const TreeCell& tree, NodeId id) {
    auto& m = counts();
    auto it = m.find({tree.id(), id});
    if (it == m.end()) return false;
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

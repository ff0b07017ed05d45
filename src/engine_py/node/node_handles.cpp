#include "engine_py/node/node_handles.h"

#include "engine_py/node/node.h"

#include <algorithm>
#include <new>
#include <utility>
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

// The live handles on one node, and the owner of the detached subtree the node was in when
// the handles were last synced (see the collector's view in the header): none while it is
// attached. Every handle holds one reference to the owner, kept here on its behalf, so that
// a new owner is one store for all the handles on the node.
struct CountEntry {
  PyObject* target = nullptr;  // `count` references
  uint32_t count = 0;
};

// A collection deferred while its tree was in use. The cells are held weakly: a list of
// this thread's is destroyed when the thread ends, without the interpreter lock, so it must
// never be what frees a tree or its stored callables (and a tree no one holds any more has
// gone whole anyway).
struct PendingCollect {
  std::weak_ptr<void> tree, handlers;
  NodeId id;
  bool detached = false;
};

// The live handle counts by (tree, node). Per tree, a table by slot index (a slot holds
// one node at a time), so that making and dropping a handle costs no hashing; an id whose
// slot holds another version's entry (a handle outliving its node while the slot is
// reused) is kept in the tree's `others`.
class CountTable {
  struct Slot {
    CountEntry entry;  // count 0: free
    uint32_t version = 0;
  };
  struct PerTree {
    std::vector<Slot> slots;
    std::unordered_map<NodeId, CountEntry> others;
    size_t entries = 0;
    // The tree's cells (the handles keep them alive while the tree has entries).
    std::weak_ptr<void> tree, handlers;
  };

 public:
  const CountEntry* find(const CountKey& k) const {
    const PerTree* t = tree(k.tree);
    if (!t) return nullptr;
    if (k.id.index < t->slots.size()) {
      const Slot& s = t->slots[k.id.index];
      if (s.entry.count && s.version == k.id.version) return &s.entry;
    }
    if (t->others.empty()) return nullptr;
    auto it = t->others.find(k.id);
    return it == t->others.end() ? nullptr : &it->second;
  }
  CountEntry* find(const CountKey& k) {
    return const_cast<CountEntry*>(std::as_const(*this).find(k));
  }
  size_t count(const CountKey& k) const { return find(k) ? 1 : 0; }
  size_t size() const { return size_; }

  // `k` must be absent; `e.count` must not be 0.
  void insert(const TreeCell& cell, const HandlersCell& handlers, const CountKey& k, CountEntry e) {
    PerTree* t = tree(k.tree);
    if (!t) {
      t = &trees_[k.tree];
      t->tree = cell.weak();
      t->handlers = handlers.weak();
      last_id_ = k.tree;
      last_ = t;
    }
    if (k.id.index >= t->slots.size()) t->slots.resize(size_t{k.id.index} + 1);
    Slot& s = t->slots[k.id.index];
    if (!s.entry.count)
      s = Slot{e, k.id.version};
    else
      t->others.emplace(k.id, e);
    ++t->entries;
    ++size_;
  }
  // Takes out the entry of `k`, whatever its count (the last handle's release counts it
  // down to 0 first). A slot's version is that of its entry (0 while it is free).
  void erase(const CountKey& k) {
    PerTree* t = tree(k.tree);
    if (!t) return;
    if (k.id.index < t->slots.size() && t->slots[k.id.index].version == k.id.version) {
      t->slots[k.id.index] = Slot{};
    } else if (!t->others.erase(k.id)) {
      return;
    }
    --size_;
    if (--t->entries == 0) {
      trees_.erase(k.tree);
      last_ = nullptr;
    }
  }
  // The cells of a tree with entries; invalid cells for any other.
  std::pair<TreeCell, HandlersCell> cells(uint64_t id) const {
    const PerTree* t = tree(id);
    if (!t) return {};
    return {TreeCell::upgrade(t->tree), HandlersCell::upgrade(t->handlers)};
  }
  // Calls f(key, entry) for every entry; f must not add or remove entries.
  template <class F>
  void for_each(F&& f) {
    for (auto& [id, t] : trees_) {
      for (size_t i = 0; i < t.slots.size(); ++i)
        if (t.slots[i].entry.count)
          f(CountKey{id, NodeId{static_cast<uint32_t>(i), t.slots[i].version}}, t.slots[i].entry);
      for (auto& [node, e] : t.others) f(CountKey{id, node}, e);
    }
  }

 private:
  const PerTree* tree(uint64_t id) const {
    if (last_ && last_id_ == id) return last_;
    auto it = trees_.find(id);
    if (it == trees_.end()) return nullptr;
    last_id_ = id;
    last_ = const_cast<PerTree*>(&it->second);
    return last_;
  }
  PerTree* tree(uint64_t id) { return const_cast<PerTree*>(std::as_const(*this).tree(id)); }

  std::unordered_map<uint64_t, PerTree> trees_;
  mutable uint64_t last_id_ = 0;
  mutable PerTree* last_ = nullptr;  // the last tree looked up
  size_t size_ = 0;
};

CountTable& counts() {
  thread_local CountTable m;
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

// Changes whenever a handle count or a link's target changes.
uint64_t& counts_epoch() {
  thread_local uint64_t epoch = 0;
  return epoch;
}

// Nodes whose first handle was made since the last sync of the links.
std::vector<CountKey>& fresh_links() {
  thread_local std::vector<CountKey> list;
  return list;
}

// Nodes of subtrees detached (or given callables while detached) since the last sync:
// the links of the handles into those subtrees are relinked then.
struct DetachedRoot {
  std::weak_ptr<void> tree;  // the tree's cell
  NodeId root;               // a node of the subtree
  // Given a callable only: nothing to do when the subtree has its owner already (its
  // handles were linked when it got it).
  bool callables_only = false;
};
struct DetachedRoots {
  std::vector<DetachedRoot> list;
  bool overflowed = false;  // too many to keep: the next sync relinks every link
};
DetachedRoots& detached_roots() {
  thread_local DetachedRoots d;
  return d;
}
constexpr size_t kMaxDetachedRoots = 4096;

void note(const TreeCell& tree, NodeId node, bool callables_only) {
  auto& d = detached_roots();
  if (d.overflowed) return;
  if (d.list.size() >= kMaxDetachedRoots) {
    d.list.clear();
    d.overflowed = true;
    return;
  }
  d.list.push_back({tree.weak(), node, callables_only});
}

// ---- the collector's view ------------------------------------------------------------

// A subtree larger than this is never claimed by its owner (its callables stay with the
// anchor), so no collection walks an unbounded subtree.
constexpr size_t kMaxOwnedSubtree = 100000;

// Entries with a target, on every thread (changed under the interpreter lock): while there
// are none, a handle's traversal has nothing to look up.
size_t& targeted_entries() {
  static size_t n = 0;
  return n;
}

// Points the entry at `target`, with a reference for each of its handles, and hands back
// the previous target with the references it had (to be dropped by `drop_target`).
std::pair<PyObject*, uint32_t> set_target(CountEntry& e, nb::object target) {
  PyObject* t = target.release().ptr();  // one reference; the entry has at least one handle
  for (uint32_t i = 1; t && i < e.count; ++i) Py_INCREF(t);
  std::pair<PyObject*, uint32_t> old{e.target, e.count};
  e.target = t;
  targeted_entries() +=
      static_cast<size_t>(t != nullptr) - static_cast<size_t>(old.first != nullptr);
  return old;
}
void drop_target(std::pair<PyObject*, uint32_t> old) {
  for (uint32_t i = 0; old.first && i < old.second; ++i) Py_DECREF(old.first);
}

// One per detached collectible subtree that links point into, registered under the
// subtree's root; the collector sees the subtree's callables through it.
struct SubtreeOwner {
  TreeCell tree;
  HandlersCell handlers;
  uint64_t thread = 0;  // the window's thread
  NodeId root;
  ~SubtreeOwner();
};

// (tree cell id, root) → its live owner (borrowed). Guarded by the interpreter lock: an
// owner may in principle be freed on any thread.
struct RegisteredOwner {
  PyObject* obj;
  const SubtreeOwner* owner;  // the object's value, to recognise it while it is freed
};
std::unordered_map<CountKey, RegisteredOwner, CountKeyHash>& owners() {
  static auto* m = new std::unordered_map<CountKey, RegisteredOwner, CountKeyHash>;
  return *m;
}
uint64_t& owners_epoch() {
  static uint64_t epoch = 0;
  return epoch;
}

SubtreeOwner::~SubtreeOwner() {
  if (!tree.valid()) return;
  auto& m = owners();
  auto it = m.find({tree.id(), root});
  if (it != m.end() && it->second.owner == this) {
    m.erase(it);
    ++owners_epoch();
  }
}

// The registered owner of `root`, made when there is none.
nb::object owner_for(const TreeCell& tree, const HandlersCell& handlers, NodeId root) {
  auto& m = owners();
  if (auto it = m.find({tree.id(), root}); it != m.end()) return nb::borrow(it->second.obj);
  auto* o = new SubtreeOwner{tree, handlers, current_thread_id(), root};
  nb::object obj = nb::cast(o, nb::rv_policy::take_ownership);
  m[{tree.id(), root}] = RegisteredOwner{obj.ptr(), o};
  ++owners_epoch();
  return obj;
}

PyObject* registered_owner(uint64_t tree_id, NodeId root) {
  auto& m = owners();
  auto it = m.find({tree_id, root});
  return it == m.end() ? nullptr : it->second.obj;
}

struct RootClaim {
  bool owned = false;            // every handle into the subtree reaches its owner
  std::vector<NodeId> handlers;  // nodes of the subtree with stored callables
};

struct ClaimCache {
  std::weak_ptr<void> alive;  // the handler map's cell
  uint64_t tree_edits = ~uint64_t{0}, handler_edits = ~uint64_t{0}, epoch = ~uint64_t{0},
           owners = ~uint64_t{0};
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

// The claim of the collectible root `r`: owned when the subtree has a registered owner,
// at least one handle, and the link of every handled node in it targets that owner.
const RootClaim& root_claim(ClaimCache& c, const Tree& t, const HandlerMap& h, uint64_t tree_id,
                            NodeId r) {
  auto [it, fresh] = c.roots.try_emplace(r);
  if (!fresh) return it->second;
  RootClaim& claim = it->second;
  PyObject* owner = registered_owner(tree_id, r);
  if (!owner) return claim;
  size_t walked = 0, handled = 0;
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
    if (const CountEntry* k = m.find({tree_id, n})) {
      if (k->target != owner) {
        claim = RootClaim{};
        return claim;
      }
      ++handled;
    }
    if (h.has_node(n)) claim.handlers.push_back(n);
    if (const auto* rec = t.get(n))
      for (NodeId ch : rec->children) stack.push_back(ch);
  }
  if (handled)
    claim.owned = true;
  else
    claim = RootClaim{};
  return claim;
}

// Runs `f(cache, tree, map)` when owners may claim callables now; otherwise returns `none`.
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
      c.epoch != counts_epoch() || c.owners != owners_epoch()) {
    c.roots.clear();
    c.tree_edits = t->edit_count();
    c.handler_edits = h->edit_count();
    c.epoch = counts_epoch();
    c.owners = owners_epoch();
  }
  return f(c, *t, *h);
}

// The nodes whose callables `self` claims now (empty when it claims none).
const std::vector<NodeId>* claimed_by(PyObject* self) {
  const SubtreeOwner* o = nb::inst_ptr<SubtreeOwner>(self);
  static const std::vector<NodeId> none;
  return with_claims(o->tree, o->handlers, o->thread, &none,
                     [&](ClaimCache& c, const Tree& t, const HandlerMap& h) {
                       if (!t.contains(o->root) || !t.collectible_roots().count(o->root) ||
                           registered_owner(o->tree.id(), o->root) != self)
                         return &none;
                       const RootClaim& claim = root_claim(c, t, h, o->tree.id(), o->root);
                       return claim.owned ? &claim.handlers : &none;
                     });
}

int owner_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  const SubtreeOwner* o = nb::inst_ptr<SubtreeOwner>(self);
  const std::vector<NodeId>* nodes = claimed_by(self);
  if (nodes->empty()) return 0;
  std::vector<PyObject*> fns;
  {
    auto h = o->handlers.borrow();
    for (NodeId n : *nodes) {
      for (uint64_t mask = h->keys_of(n); mask; mask &= mask - 1) {
        auto e = h->find({n, static_cast<uint8_t>(__builtin_ctzll(mask))});
        if (e != h->end()) fns.push_back(e->second.fn.ptr());
      }
    }
  }
  for (PyObject* fn : fns) Py_VISIT(fn);
  return 0;
}

// The subtree is unreachable with every handle into it: its callables leave the map, so
// the engine never keeps (or calls) a callable the collector is taking apart.
int owner_clear(PyObject* self) {
  if (!nb::inst_ready(self)) return 0;
  const SubtreeOwner* o = nb::inst_ptr<SubtreeOwner>(self);
  std::vector<NodeId> nodes = *claimed_by(self);
  if (nodes.empty()) return 0;
  std::vector<Handler> removed;
  {
    auto h = o->handlers.borrow_mut();
    for (NodeId n : nodes) h->take_node(n, removed);
  }
  removed.clear();  // the callables are released after the borrow has ended
  return 0;
}

PyType_Slot owner_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(owner_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(owner_clear)},
    {0, nullptr},
};

// Keeps the list of fresh links from outgrowing the live handles when no collection runs.
void note_fresh(const CountKey& key) {
  auto& list = fresh_links();
  list.push_back(key);
  if (list.size() < 4096 || list.size() < 2 * counts().size()) return;
  std::erase_if(list, [](const CountKey& k) { return !counts().count(k); });
  // A node let go of and handled again is listed twice.
  auto order = [](const CountKey& a, const CountKey& b) {
    return a.tree != b.tree ? a.tree < b.tree : a.id.as_u64() < b.id.as_u64();
  };
  std::sort(list.begin(), list.end(), order);
  list.erase(std::unique(list.begin(), list.end()), list.end());
}

}  // namespace

void gc_claimed_by_owners(const TreeCell& tree, const HandlersCell& handlers, uint64_t owner,
                          const std::vector<NodeId>& ids, std::vector<bool>& owned) {
  owned.assign(ids.size(), false);
  with_claims(tree, handlers, owner, 0, [&](ClaimCache& c, const Tree& t, const HandlerMap& h) {
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!t.contains(ids[i])) continue;
      NodeId r = t.root_of(ids[i]);
      if (!t.collectible_roots().count(r)) continue;
      owned[i] = root_claim(c, t, h, tree.id(), r).owned;
    }
    return 0;
  });
}

namespace {

// The handled nodes of the subtrees noted since the last sync, once per subtree; the notes
// of trees in use now go to `later`.
void keys_of_noted(const std::vector<DetachedRoot>& noted, std::vector<CountKey>& keys,
                   std::vector<DetachedRoot>& later) {
  std::unordered_set<CountKey, CountKeyHash> walked_roots;
  for (const DetachedRoot& d : noted) {
    TreeCell tree = TreeCell::upgrade(d.tree);
    if (!tree.valid()) continue;
    if (tree.in_use()) {
      later.push_back(d);
      continue;
    }
    auto t = tree.borrow();
    if (!t->contains(d.root)) continue;
    NodeId r = t->root_of(d.root);
    if (!t->collectible_roots().count(r)) continue;
    if (d.callables_only && registered_owner(tree.id(), r)) continue;
    if (!walked_roots.insert({tree.id(), r}).second) continue;
    thread_local std::vector<NodeId> stack;
    stack.assign(1, r);
    size_t walked = 0;
    while (!stack.empty() && ++walked <= kMaxOwnedSubtree) {
      NodeId n = stack.back();
      stack.pop_back();
      if (counts().count({tree.id(), n})) keys.push_back({tree.id(), n});
      if (const auto* rec = t->get(n))
        for (NodeId ch : rec->children) stack.push_back(ch);
    }
  }
}

// Whether a collectible subtree has stored callables (only those get an owner: without
// callables, no cycle runs through the subtree's entries), once per subtree.
class SubtreeCallables {
 public:
  bool operator()(const Tree& t, const HandlerMap& h, uint64_t tree_id, NodeId r) {
    if (h.empty()) return false;
    const auto* rec = t.get(r);
    if (!rec) return false;
    if (rec->children.empty()) return h.has_node(r);
    auto [it, fresh] = known_.try_emplace({tree_id, r}, false);
    if (!fresh) return it->second;
    thread_local std::vector<NodeId> stack;
    stack.assign(1, r);
    size_t walked = 0;
    while (!stack.empty()) {
      NodeId n = stack.back();
      stack.pop_back();
      if (++walked > kMaxOwnedSubtree) return false;  // never claimed anyway
      if (h.has_node(n)) return it->second = true;
      if (const auto* c = t.get(n))
        for (NodeId ch : c->children) stack.push_back(ch);
    }
    return false;
  }

 private:
  std::unordered_map<CountKey, bool, CountKeyHash> known_;
};

// Points count entries at the owner of their collectible subtree, or at none. The owners
// the entries let go of are released at the end, outside the walk.
class Relinker {
 public:
  explicit Relinker(bool all) : all_(all) {}
  Relinker(const Relinker&) = delete;
  Relinker& operator=(const Relinker&) = delete;
  ~Relinker() {
    cells_ = {};
    for (auto& d : dropped_) drop_target(d);
  }

  void operator()(const CountKey& key, CountEntry& entry) {
    if (key.tree != cells_of_ || !cells_.first.valid()) {
      cells_ = counts().cells(key.tree);
      cells_of_ = key.tree;
    }
    const auto& [tree, handlers] = cells_;
    if (!tree.valid() || !handlers.valid() || tree.in_use() || handlers.in_use()) {
      if (!all_) fresh_links().push_back(key);  // tried again next time
      return;
    }
    NodeId root;
    {
      auto t = tree.borrow();
      auto h = handlers.borrow();
      // Without any stored callable in the window no subtree needs an owner: the
      // walk up to the node's root is skipped.
      if (!h->empty() && t->contains(key.id)) {
        NodeId r = t->root_of(key.id);
        if (t->collectible_roots().count(r) && has_callables_(*t, *h, key.tree, r)) root = r;
      }
    }
    if (!root) {
      if (entry.target) {
        dropped_.push_back(set_target(entry, nb::object()));
        ++counts_epoch();
      }
      return;
    }
    nb::object want = owner_for(tree, handlers, root);
    if (entry.target == want.ptr()) return;
    dropped_.push_back(set_target(entry, std::move(want)));
    ++counts_epoch();
  }

 private:
  bool all_;
  SubtreeCallables has_callables_;
  std::vector<std::pair<PyObject*, uint32_t>> dropped_;
  // The cells of the tree of the last key (keys come grouped by tree).
  uint64_t cells_of_ = 0;
  std::pair<TreeCell, HandlersCell> cells_;
};

}  // namespace

void sync_links(bool all) {
  auto& noted = detached_roots();
  all = all || noted.overflowed;
  std::vector<CountKey> keys;
  std::vector<DetachedRoot> later;  // in trees that are in use now
  if (!all) keys_of_noted(noted.list, keys, later);
  noted.list.swap(later);
  noted.overflowed = false;
  if (all) {
    fresh_links().clear();
  } else {
    auto& fresh = fresh_links();
    keys.insert(keys.end(), fresh.begin(), fresh.end());
    fresh.clear();
  }
  Relinker relink(all);
  if (all) {
    // Nothing below adds or removes a count: owners are made and targets swapped, and
    // the owners let go of are only released at the end.
    counts().for_each([&](const CountKey& key, CountEntry& entry) { relink(key, entry); });
    return;
  }
  for (const CountKey& key : keys) {
    if (CountEntry* e = counts().find(key)) relink(key, *e);
  }
}

void note_callables(const TreeCell& tree, NodeId id) {
  if (tree.in_use()) return;
  {
    auto t = tree.borrow();
    if (!t->contains(id)) return;
    NodeId r = t->root_of(id);
    if (!t->collectible_roots().count(r) || registered_owner(tree.id(), r)) return;
  }
  note(tree, id, true);
}

void bind_collector(nb::module_& m) {
  nb::class_<SubtreeOwner>(m, "_SubtreeOwner", nb::type_slots(owner_slots),
                           "Internal: the collector's owner of a detached subtree's callables.");
  // Links are synced at the start of every collection: the new ones and those into
  // subtrees noted since the last one, and all of them before a full collection.
  nb::module_ gc = nb::module_::import_("gc");
  gc.attr("callbacks")
      .attr("append")(nb::cpp_function(
          [](nb::handle phase, nb::handle info) {
            if (PyUnicode_Check(phase.ptr()) == 0 ||
                PyUnicode_CompareWithASCIIString(phase.ptr(), "start") != 0)
              return;
            long generation = 0;
            if (PyDict_Check(info.ptr())) {
              if (PyObject* g = PyDict_GetItemString(info.ptr(), "generation");
                  g && PyLong_Check(g))
                generation = PyLong_AsLong(g);
            }
            try {
              sync_links(generation >= 2);
            } catch (...) {
              // A hook of the collector must never raise: the links stay as they were,
              // which only delays collecting the subtrees they point into.
            }
            PyErr_Clear();
          },
          nb::arg("phase"), nb::arg("info")));
}

void retain(const TreeCell& tree, const HandlersCell& handlers, NodeId id) {
  const CountKey key{tree.id(), id};
  if (CountEntry* e = counts().find(key)) {
    ++e->count;
    Py_XINCREF(e->target);  // the new handle's reference
    ++counts_epoch();
    return;
  }
  counts().insert(tree, handlers, key, CountEntry{nullptr, 1});
  ++counts_epoch();
  note_fresh(key);
}

bool release(const TreeCell& tree, NodeId id) {
  auto& m = counts();
  const CountKey key{tree.id(), id};
  CountEntry* e = m.find(key);
  if (!e) return false;
  ++counts_epoch();
  PyObject* target = e->target;  // the handle's reference, dropped once the table is updated
  const bool last = --e->count == 0;
  if (last) {
    if (target) --targeted_entries();
    m.erase(key);
  }
  Py_XDECREF(target);
  return last;
}

PyObject* gc_target(const NodeState& state, uint64_t owner) {
  if (targeted_entries() == 0 || current_thread_id() != owner || !state.tree.valid())
    return nullptr;
  const CountEntry* e = counts().find({state.tree.id(), state.id});
  return e ? e->target : nullptr;
}

bool is_referenced(uint64_t tree_id, NodeId id) { return counts().count({tree_id, id}) != 0; }

void note_detached(const TreeCell& tree, NodeId root) { note(tree, root, false); }

NodeId detached_root_above(const Tree& t, NodeId id) {
  const auto* rec = t.get(id);
  if (!rec || !rec->parent) return NodeId::none();
  NodeId r = t.root_of(id);
  return t.collectible_roots().count(r) ? r : NodeId::none();
}

namespace {

// The handled nodes a walk of a large detached subtree found, by (tree, root): letting go
// of a handle into that subtree again first looks for one of them that is still handled
// and still in the subtree (each is checked out of the list once, when it no longer
// holds), instead of walking the whole subtree each time. Letting go of the handles of a
// wide subtree one by one is then linear in its size rather than quadratic.
struct HandledNodes {
  std::weak_ptr<void> tree;  // the tree's cell
  std::vector<NodeId> nodes;
};
struct HandledNodesByRoot {
  std::unordered_map<CountKey, HandledNodes, CountKeyHash> map;
  size_t sweep_at = 16;
};
HandledNodesByRoot& handled_nodes() {
  thread_local HandledNodesByRoot h;
  return h;
}
// Subtrees up to this size are walked each time (nothing is kept for them).
constexpr size_t kWalkedWithoutList = 64;

// Whether a handle still points into the detached subtree of root `r`.
bool subtree_handled(const Tree& t, const TreeCell& tree, NodeId r) {
  auto& by_root = handled_nodes();
  const CountKey key{tree.id(), r};
  if (auto it = by_root.map.find(key); it != by_root.map.end()) {
    auto& list = it->second.nodes;
    while (!list.empty()) {
      NodeId n = list.back();
      if (is_referenced(tree.id(), n) && t.contains(n) && t.root_of(n) == r) return true;
      list.pop_back();
    }
    by_root.map.erase(it);
  }
  std::vector<NodeId> found;
  size_t walked = 0;
  thread_local std::vector<NodeId> stack;
  stack.assign(1, r);
  while (!stack.empty()) {
    NodeId n = stack.back();
    stack.pop_back();
    ++walked;
    if (is_referenced(tree.id(), n)) {
      found.push_back(n);
      if (walked <= kWalkedWithoutList && stack.size() <= kWalkedWithoutList) break;
    }
    if (const auto* rec = t.get(n))
      for (NodeId c : rec->children) stack.push_back(c);
  }
  if (found.empty()) return false;
  if (walked > kWalkedWithoutList) {
    by_root.map[key] = HandledNodes{tree.weak(), std::move(found)};
    if (by_root.map.size() >= by_root.sweep_at) {
      // Lists of trees that are gone, and of subtrees destroyed or attached since.
      std::erase_if(by_root.map, [&](const auto& e) {
        if (e.first.tree == tree.id())
          return !t.contains(e.first.id) || !t.collectible_roots().count(e.first.id);
        TreeCell other = TreeCell::upgrade(e.second.tree);
        if (!other.valid()) return true;
        if (other.in_use()) return false;
        auto o = other.borrow();
        return !o->contains(e.first.id) || !o->collectible_roots().count(e.first.id);
      });
      by_root.sweep_at = std::max<size_t>(16, by_root.map.size() * 2);
    }
  }
  return true;
}

}  // namespace

void collect(const TreeCell& tree, const HandlersCell& handlers, NodeId id, bool detached) {
  if (tree.in_use()) {
    pending().push_back({tree.weak(), handlers.weak(), id, detached});
    return;
  }
  std::vector<NodeId> freed;
  {
    auto t = tree.borrow_mut();
    if (!t->contains(id)) return;
    NodeId r = t->root_of(id);
    if (!t->collectible_roots().count(r)) return;
    if (subtree_handled(*t, tree, r)) {
      if (detached) note_detached(tree, r);
      return;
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
  for (const PendingCollect& p : work) {
    TreeCell tree = TreeCell::upgrade(p.tree);
    HandlersCell handlers = HandlersCell::upgrade(p.handlers);
    if (tree.valid() && handlers.valid()) collect(tree, handlers, p.id, p.detached);
  }
}

size_t pending_count() { return pending().size(); }

}  // namespace engine_py::node_handles

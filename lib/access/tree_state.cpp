/*
 * Holds the published accessibility tree as an id-to-record map plus a child-to-parent map, and
 * applies updates all or nothing. `check` validates an update against the tree as it would be
 * afterwards, without changing anything; `apply` runs it first and writes only if it passes.
 * Structure is tested cheaply near the touched records when the root stays, and by a full walk
 * from the root otherwise. `apply` then either patches parent links and prunes detached subtrees,
 * or rebuilds both maps from the root.
 */
#include "access/tree_state.h"

#include <unordered_set>
#include <vector>

namespace zav::access {

namespace {

std::string node_text(NodeId id) { return "accessibility node " + std::to_string(id); }

}  // namespace

const Node* TreeState::node(NodeId id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

std::optional<NodeId> TreeState::parent(NodeId id) const {
  auto it = parents_.find(id);
  if (it == parents_.end()) return std::nullopt;
  return it->second;
}

// After clearing, the next update must carry tree info, like a first one.
void TreeState::clear() {
  nodes_.clear();
  parents_.clear();
  root_ = 0;
  focus_ = 0;
}

std::optional<std::string> TreeState::check(const TreeUpdate& update) const {
  bool rebuild = false;
  return check(update, rebuild);
}

std::optional<std::string> TreeState::check(const TreeUpdate& update, bool& rebuild) const {
  if (empty() && !update.tree)
    return std::string("the first accessibility update has no tree info");

  // Records of the update by id.
  std::unordered_map<NodeId, const Node*> incoming;
  incoming.reserve(update.nodes.size());
  for (const auto& [id, record] : update.nodes) {
    // Rejects an id repeated within one update, then checks each record alone; the first problem
    // found is returned.
    if (!incoming.emplace(id, &record).second)
      return node_text(id) + " appears twice in one update";
    if (auto problem = check_node(id, record)) return problem;
  }
  // Prefers the update's record over the stored one, so look-ups see the tree as the update would
  // leave it.
  auto lookup = [&](NodeId id) -> const Node* {
    auto it = incoming.find(id);
    if (it != incoming.end()) return it->second;
    return node(id);
  };

  const NodeId root = update.tree ? update.tree->root : root_;
  if (!lookup(root)) return "the root, " + node_text(root) + ", is not in the tree";
  for (const auto& [id, record] : update.nodes)
    for (NodeId child : record.children)
      if (!lookup(child))
        return node_text(id) + " lists child " + std::to_string(child) +
               ", which is not in the tree";

  // Text-selection ends must hang below the root as well.
  std::vector<NodeId> needed;
  for (const auto& [id, record] : update.nodes) {
    if (!record.text_selection) continue;
    needed.push_back(record.text_selection->anchor.node);
    needed.push_back(record.text_selection->focus.node);
  }

  // Rebuild when the tree is empty, the root changes, or the local test cannot confirm the
  // structure. Only then does the full walk run, and its verdict replaces the local one.
  rebuild = empty() || root != root_ || !structure_holds_locally(update, incoming, needed);
  if (rebuild) {
    if (auto problem = structure_by_walk(update, incoming, root)) return problem;
  }

  return std::nullopt;
}

// The quick test for an update that leaves the root in place: parents
// follow from the update and the parents it leaves alone, and every record
// that must hang below the root reaches it through them. Costs what the
// update touches, not the whole tree. A false answer only means "not sure":
// the walk decides.
bool TreeState::structure_holds_locally(const TreeUpdate& update,
                                        const std::unordered_map<NodeId, const Node*>& incoming,
                                        const std::vector<NodeId>& needed) const {
  std::unordered_map<NodeId, NodeId> new_parent;
  new_parent.reserve(incoming.size());
  for (const auto& [id, record] : update.nodes) {
    for (NodeId child : record.children) {
      // A child listed by two records of one update, or still kept by an old parent the update
      // leaves alone, would have two parents. The answer is then "not sure".
      if (!new_parent.emplace(child, id).second) return false;
      if (auto old = parent(child); old && *old != id && !incoming.count(*old)) return false;
    }
  }
  // A record's parent after the update: the one from the update if any, otherwise its old parent,
  // unless that parent is replaced by the update and no longer lists it.
  auto final_parent = [&](NodeId id) -> std::optional<NodeId> {
    if (auto it = new_parent.find(id); it != new_parent.end()) return it->second;
    if (auto old = parent(id); old && !incoming.count(*old)) return old;
    return std::nullopt;
  };
  // The root gaining a parent needs the walk to judge.
  if (final_parent(root_)) return false;

  // Marks last for one call and memoize each chain. If the update replaces A, whose unreplaced old
  // parent is the root R, then `reachable(A)` climbs A to R, finds R marked reachable, and marks A
  // reachable.
  enum : char { kWalking = 1, kReachable = 2, kCut = 3 };
  std::unordered_map<NodeId, char> mark;
  mark[root_] = kReachable;
  std::vector<NodeId> chain;
  auto reachable = [&](NodeId start) {
    chain.clear();
    NodeId at = start;
    char result = kCut;
    for (;;) {
      auto it = mark.find(at);
      if (it != mark.end()) {
        result = it->second == kReachable ? kReachable : kCut;  // kWalking: a cycle
        break;
      }
      // An id in neither the update nor the tree cannot be reached.
      if (!incoming.count(at) && !node(at)) break;
      mark[at] = kWalking;
      chain.push_back(at);
      auto up = final_parent(at);
      if (!up) break;
      at = *up;
    }
    // Every node on the chain takes the result, so later starts stop early and total work stays
    // near the number of touched records.
    for (NodeId id : chain) mark[id] = result;
    return result == kReachable;
  };
  for (const auto& [id, record] : update.nodes)
    if (!reachable(id)) return false;
  if (!reachable(update.focus)) return false;
  for (NodeId id : needed)
    if (!reachable(id)) return false;
  return true;
}

// The full test: walk the tree the update leaves, from the root down.
std::optional<std::string> TreeState::structure_by_walk(
    const TreeUpdate& update, const std::unordered_map<NodeId, const Node*>& incoming,
    NodeId root) const {
  auto lookup = [&](NodeId id) -> const Node* {
    auto it = incoming.find(id);
    return it != incoming.end() ? it->second : node(id);
  };
  std::unordered_set<NodeId> seen;
  seen.reserve(nodes_.size() + update.nodes.size());
  // Each child may be inserted only once. This rejects a child with two parents and any cycle
  // reachable from the root, and a cycle back to the root gets its own message.
  seen.insert(root);
  std::vector<NodeId> stack{root};
  while (!stack.empty()) {
    const Node* at = lookup(stack.back());
    stack.pop_back();
    // Ids with no record are skipped; `check` has already rejected missing children in the update.
    if (!at) continue;
    for (NodeId child : at->children) {
      if (child == root) return "the root, " + node_text(root) + ", is listed as a child";
      if (!seen.insert(child).second)
        return node_text(child) + " is listed as a child more than once";
      stack.push_back(child);
    }
  }
  for (const auto& [id, record] : update.nodes)
    if (!seen.count(id)) return node_text(id) + " is not connected to the root";
  if (!seen.count(update.focus))
    return "the focus, " + node_text(update.focus) + ", is not in the tree";
  for (const auto& [id, record] : update.nodes) {
    if (!record.text_selection) continue;
    for (NodeId end : {record.text_selection->anchor.node, record.text_selection->focus.node})
      if (!seen.count(end))
        return "the text selection of " + node_text(id) + " names " + node_text(end) +
               ", which is not in the tree";
  }
  return std::nullopt;
}

std::optional<std::string> TreeState::apply(TreeUpdate update) {
  bool rebuild = false;
  // Checking first means a refused update leaves every map untouched.
  if (auto problem = check(update, rebuild)) return problem;
  std::vector<NodeId> dropped;    // children some record no longer lists
  std::vector<NodeId> selecting;  // records of the update with a text selection
  for (const auto& [id, record] : update.nodes)
    if (record.text_selection) selecting.push_back(id);

  for (auto& [id, record] : update.nodes) {
    auto it = nodes_.find(id);
    // Parent links only need care when no rebuild follows and the children
    // changed; an unchanged list keeps its links.
    const bool fresh = it == nodes_.end();
    // Without a rebuild, parent links are patched here. For each child this record stops listing,
    // the link is erased only if it still points to this record, so a child re-parented earlier in
    // the update keeps its new parent.
    if (!rebuild && (fresh || it->second.children != record.children)) {
      if (!fresh) {
        std::unordered_set<NodeId> kept(record.children.begin(), record.children.end());
        for (NodeId child : it->second.children) {
          if (kept.count(child)) continue;
          auto p = parents_.find(child);
          if (p != parents_.end() && p->second == id) {
            parents_.erase(p);
            dropped.push_back(child);
          }
        }
      }
      for (NodeId child : record.children) parents_[child] = id;
    }
    if (fresh)
      nodes_.emplace(id, std::move(record));
    else
      it->second = std::move(record);
  }
  // The root changes only when the update carries tree info.
  if (update.tree) root_ = update.tree->root;
  focus_ = update.focus;

  // A selection end past its run's last character stands at the run's end.
  for (NodeId id : selecting) {
    // `at` finds both the record and each selection end, because `check` required them to be in
    // the tree. An index of 9 in a 5-character run becomes 5.
    auto& selection = *nodes_.at(id).text_selection;
    for (TextPosition* end : {&selection.anchor, &selection.focus}) {
      const std::size_t count = nodes_.at(end->node).character_lengths.size();
      if (end->character_index > count) end->character_index = count;
    }
  }

  if (rebuild) {
    rebuild_from_root();
  } else {
    // A dropped child that no record lists any more is removed with everything below it; one taken
    // up by another record keeps its link and survives.
    for (NodeId id : dropped)
      if (id != root_ && !parents_.count(id)) remove_subtree(id);
  }
  return std::nullopt;
}

// Follows only children whose parent link points to the record being removed, so a subtree moved
// elsewhere is left in place.
void TreeState::remove_subtree(NodeId id) {
  std::vector<NodeId> stack{id};
  while (!stack.empty()) {
    NodeId at = stack.back();
    stack.pop_back();
    auto it = nodes_.find(at);
    if (it == nodes_.end()) continue;
    for (NodeId child : it->second.children) {
      auto p = parents_.find(child);
      if (p != parents_.end() && p->second == at) {
        parents_.erase(p);
        stack.push_back(child);
      }
    }
    nodes_.erase(it);
  }
}

// Moves every record reachable from the root into fresh maps and discards the rest. `emplace`
// keeps the first parent seen and stops a child from being visited twice.
void TreeState::rebuild_from_root() {
  std::unordered_map<NodeId, Node> kept;
  std::unordered_map<NodeId, NodeId> parents;
  kept.reserve(nodes_.size());
  parents.reserve(nodes_.size());
  std::vector<NodeId> stack{root_};
  while (!stack.empty()) {
    NodeId at = stack.back();
    stack.pop_back();
    auto it = nodes_.find(at);
    if (it == nodes_.end()) continue;
    auto& record = kept.emplace(at, std::move(it->second)).first->second;
    for (NodeId child : record.children) {
      if (parents.emplace(child, at).second) stack.push_back(child);
    }
  }
  nodes_ = std::move(kept);
  parents_ = std::move(parents);
}

// Checks the update against an empty state, so it must carry tree info and be complete on its own.
std::optional<std::string> check_complete_update(const TreeUpdate& update) {
  return TreeState{}.check(update);
}

}  // namespace zav::access

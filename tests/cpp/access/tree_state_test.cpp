/*
 * Tests TreeState::apply, which validates a TreeUpdate against the stored records and then either
 * refuses it whole or applies it. A first update must carry TreeInfo to set the root. Later
 * updates replace named records, may move the root, and may shift focus. Records no longer
 * reachable from the root are dropped with their parent links. Each record must have one parent
 * and every record named in an update must be reachable. Model and model_apply restate these rules
 * as plainly as possible, and a long random run checks TreeState against them step by step. A
 * final test drives a very deep chain through apply and pruning.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <set>

#include "access/tree_state.h"

namespace zav::access {
namespace {

// Builds a record of the given role with the given children and nothing else set.
Node with_children(std::initializer_list<NodeId> children, Role role = Role::Group) {
  Node n;
  n.role = role;
  n.children = children;
  return n;
}

// Builds a TextRun of one-byte characters, so it has one length of 1 per byte.
Node run(std::string text) {
  Node n;
  n.role = Role::TextRun;
  n.character_lengths.assign(text.size(), 1);
  n.value = std::move(text);
  return n;
}

// root 1 -> {2, 3}; 2 -> {4}; 4 -> {5}
TreeUpdate base_tree() {
  // A complete tree of five records with root 1 and focus 1, the starting state for most tests.
  TreeUpdate u;
  u.tree = TreeInfo{1};
  u.focus = 1;
  u.nodes = {{1, with_children({2, 3}, Role::Window)},
             {2, with_children({4})},
             {3, with_children({})},
             {4, with_children({5})},
             {5, with_children({}, Role::Button)}};
  return u;
}

TEST(AccessTreeState, CompleteUpdateBuildsTheTree) {
  TreeState state;
  EXPECT_TRUE(state.empty());
  // Parents are derived from child lists; the root has none.
  ASSERT_EQ(state.apply(base_tree()), std::nullopt);
  EXPECT_EQ(state.size(), 5u);
  EXPECT_EQ(state.root(), 1u);
  EXPECT_EQ(state.focus(), 1u);
  EXPECT_EQ(state.parent(1), std::nullopt);
  EXPECT_EQ(state.parent(5), 4u);
  ASSERT_NE(state.node(5), nullptr);
  EXPECT_EQ(state.node(5)->role, Role::Button);
  // An unknown id gives nullptr rather than an error.
  EXPECT_EQ(state.node(99), nullptr);

  // Applying the same complete update again changes nothing.
  ASSERT_EQ(state.apply(base_tree()), std::nullopt);
  EXPECT_EQ(state.size(), 5u);

  // Cleared, it is as new: no records, links, root or focus.
  state.clear();
  EXPECT_TRUE(state.empty());
  // When empty, the root and focus read as 0.
  EXPECT_EQ(state.root(), 0u);
  EXPECT_EQ(state.focus(), 0u);
  EXPECT_EQ(state.parent(5), std::nullopt);
  // After clear, a complete update with tree info is accepted again and links are rebuilt.
  ASSERT_EQ(state.apply(base_tree()), std::nullopt);
  EXPECT_EQ(state.parent(5), 4u);
}

TEST(AccessTreeState, IncrementalUpdatesReplaceAndPrune) {
  TreeState state;
  ASSERT_EQ(state.apply(base_tree()), std::nullopt);

  // Replace one record without tree info; the rest stays.
  TreeUpdate relabel;
  // Without tree info the root stays 1 and unnamed records stay as they are.
  Node three = with_children({});
  three.label = "three";
  relabel.nodes = {{3, three}};
  relabel.focus = 3;
  ASSERT_EQ(state.apply(relabel), std::nullopt);
  EXPECT_EQ(state.node(3)->label, "three");
  EXPECT_EQ(state.focus(), 3u);
  EXPECT_EQ(state.size(), 5u);

  // Move 4 (with its child 5) from 2 to 3 in one update: nothing is dropped.
  TreeUpdate move;
  // 2 empties as 3 gains 4 in one update. Record 4 and its child 5 are not resent and keep their
  // stored records.
  move.nodes = {{2, with_children({})}, {3, with_children({4})}};
  move.focus = 5;
  ASSERT_EQ(state.apply(move), std::nullopt);
  EXPECT_EQ(state.size(), 5u);
  EXPECT_EQ(state.parent(4), 3u);
  EXPECT_EQ(state.parent(5), 4u);
  // And back, the new parent's record coming before the old one's.
  TreeUpdate back;
  // Order within an update does not matter: the new parent is named before the old one.
  back.nodes = {{2, with_children({4})}, {3, with_children({})}};
  back.focus = 5;
  ASSERT_EQ(state.apply(back), std::nullopt);
  EXPECT_EQ(state.size(), 5u);
  EXPECT_EQ(state.parent(4), 2u);
  EXPECT_EQ(state.parent(5), 4u);
  // 4 is moved under 3 again so the drop below has a subtree to cut.
  ASSERT_EQ(state.apply(move), std::nullopt);

  // Dropping 4 from its parent drops its subtree.
  TreeUpdate drop;
  // With 3 childless, 4 and 5 can no longer be reached, so they are pruned, leaving 1, 2 and 3.
  drop.nodes = {{3, with_children({})}};
  // The focus must move off 5, since it must still be in the tree after pruning.
  drop.focus = 1;
  ASSERT_EQ(state.apply(drop), std::nullopt);
  EXPECT_EQ(state.size(), 3u);
  EXPECT_EQ(state.node(4), nullptr);
  EXPECT_EQ(state.node(5), nullptr);
  EXPECT_EQ(state.parent(4), std::nullopt);

  // A new record joins under an existing one.
  TreeUpdate add;
  // 6 is both listed under 2 and given its own record in the same update; the size goes from 3 to
  // 4.
  add.nodes = {{2, with_children({6})}, {6, with_children({})}};
  add.focus = 6;
  ASSERT_EQ(state.apply(add), std::nullopt);
  EXPECT_EQ(state.parent(6), 2u);
  EXPECT_EQ(state.size(), 4u);

  // Dropping a record with several children drops every one of them.
  TreeUpdate twins;
  // 2 now holds 6 and 7, making five records: 1, 2, 3, 6 and 7.
  twins.nodes = {{2, with_children({6, 7})}, {7, with_children({})}};
  twins.focus = 7;
  ASSERT_EQ(state.apply(twins), std::nullopt);
  EXPECT_EQ(state.size(), 5u);
  TreeUpdate cut;
  // Root 1 drops 2, so 2 and its children 6 and 7 all go, leaving 1 and 3.
  cut.nodes = {{1, with_children({3}, Role::Window)}};
  cut.focus = 1;
  ASSERT_EQ(state.apply(cut), std::nullopt);
  EXPECT_EQ(state.size(), 2u);
  // Pruned records lose their parent links as well as their records.
  for (NodeId gone : {2, 6, 7}) {
    EXPECT_EQ(state.node(gone), nullptr) << gone;
    EXPECT_EQ(state.parent(gone), std::nullopt) << gone;
  }
}

TEST(AccessTreeState, ARecordMayLeaveAParentThatIsDroppedInTheSameUpdate) {
  // 4 moves from 2 to 3 while 2 leaves the tree; 2 still lists 4 but is gone.
  TreeUpdate incremental;
  incremental.focus = 5;
  // The stored record of 2 still lists 4, but 2 is unreachable once 1 lists only 3, so its listing
  // is not counted as a second parent of 4.
  incremental.nodes = {{1, with_children({3}, Role::Window)}, {3, with_children({4})}};

  // The same as a complete update that simply leaves 2 out.
  TreeUpdate complete = incremental;
  complete.tree = TreeInfo{1};
  // The complete variant resends 4 and 5 and ends in the same four records (1, 3, 4, 5).
  complete.nodes.push_back({4, with_children({5})});
  complete.nodes.push_back({5, with_children({}, Role::Button)});

  for (const TreeUpdate* u : {&incremental, &complete}) {
    TreeState state;
    ASSERT_EQ(state.apply(base_tree()), std::nullopt);
    ASSERT_EQ(state.apply(*u), std::nullopt);
    EXPECT_EQ(state.size(), 4u);
    EXPECT_EQ(state.node(2), nullptr);
    EXPECT_EQ(state.parent(4), 3u);
    EXPECT_EQ(state.parent(5), 4u);
    EXPECT_EQ(state.parent(2), std::nullopt);
  }
}

TEST(AccessTreeState, MovingTheRootDropsWhatNoLongerHangsBelowIt) {
  TreeState state;
  ASSERT_EQ(state.apply(base_tree()), std::nullopt);
  TreeUpdate u;
  // The new root 2 is already in the tree; 1 and 3 do not hang below it and are dropped.
  u.tree = TreeInfo{2};
  u.focus = 2;
  // The old root may not stay in the update: it no longer hangs below the root.
  u.nodes = {{1, with_children({3})}};
  // Sending a record in an update requires it to be reachable, and 1 is not below 2.
  EXPECT_EQ(state.apply(u), "accessibility node 1 is not connected to the root");
  u.nodes.clear();
  // With no records at all, tree info and focus alone move the root.
  ASSERT_EQ(state.apply(u), std::nullopt);
  EXPECT_EQ(state.root(), 2u);
  EXPECT_EQ(state.size(), 3u);  // 2, 4, 5
  EXPECT_EQ(state.node(1), nullptr);
  EXPECT_EQ(state.node(3), nullptr);
  EXPECT_EQ(state.parent(2), std::nullopt);
  EXPECT_EQ(state.parent(5), 4u);

  // The same when the new root has a smaller id than the old one.
  TreeState down;
  // Here the old root 5 has a larger id than the new root 2, so pruning cannot depend on id order.
  TreeUpdate full;
  full.tree = TreeInfo{5};
  full.focus = 5;
  full.nodes = {{5, with_children({2, 3}, Role::Window)},
                {2, with_children({4})},
                {3, with_children({})},
                {4, with_children({})}};
  ASSERT_EQ(down.apply(full), std::nullopt);
  TreeUpdate to_two;
  to_two.tree = TreeInfo{2};
  to_two.focus = 2;
  // 5 and 3 are dropped, leaving 2 and 4.
  ASSERT_EQ(down.apply(to_two), std::nullopt);
  EXPECT_EQ(down.root(), 2u);
  EXPECT_EQ(down.size(), 2u);  // 2, 4
  EXPECT_EQ(down.node(5), nullptr);
  EXPECT_EQ(down.parent(2), std::nullopt);
}

TEST(AccessTreeState, TextSelectionEndsStayWithinTheirRuns) {
  TreeState state;
  TreeUpdate u;
  u.tree = TreeInfo{1};
  u.focus = 1;
  Node label = with_children({10, 11}, Role::Label);
  // The anchor is in run 10 and the focus in run 11, both within their runs' lengths (3 and 2).
  label.text_selection = TextSelection{{10, 1}, {11, 2}};
  u.nodes = {{1, with_children({2}, Role::Window)}, {2, label}, {10, run("ab\n")}, {11, run("cd")}};
  ASSERT_EQ(state.apply(u), std::nullopt);
  EXPECT_EQ(state.node(2)->text_selection, (TextSelection{{10, 1}, {11, 2}}));

  // An end past the run's last character is moved back to the run's end.
  label.text_selection = TextSelection{{10, 7}, {11, 3}};
  // Run 10 has 3 one-byte characters, so 7 becomes 3; run 11 has 2, so 3 becomes 2. The limit is
  // the character count, so an end may sit just past the last character.
  TreeUpdate past;
  past.focus = 1;
  past.nodes = {{2, label}};
  ASSERT_EQ(state.apply(past), std::nullopt);
  EXPECT_EQ(state.node(2)->text_selection, (TextSelection{{10, 3}, {11, 2}}));
}

// Every case goes to a fresh state holding base_tree and must return exactly its message while
// leaving that state untouched.
TEST(AccessTreeState, BadUpdatesAreRefusedWhole) {
  struct Case {
    const char* what;
    TreeUpdate update;
    const char* message;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, TreeUpdate u, const char* message) {
    cases.push_back({what, std::move(u), message});
  };
  // Builds an update without tree info; the focus defaults to root 1, which is always in the tree.
  auto incremental = [](std::vector<std::pair<NodeId, Node>> nodes, NodeId focus = 1) {
    TreeUpdate u;
    u.nodes = std::move(nodes);
    u.focus = focus;
    return u;
  };

  add("duplicate id", incremental({{3, with_children({})}, {3, with_children({})}}),
      "accessibility node 3 appears twice in one update");
  add("missing child", incremental({{3, with_children({9})}}),
      "accessibility node 3 lists child 9, which is not in the tree");
  // 6 is claimed by both 3 and 2.
  add("two parents in one update",
      incremental({{3, with_children({6})}, {2, with_children({6})}, {6, {}}}),
      "accessibility node 6 is listed as a child more than once");
  // 2 is still reachable and its stored record still lists 4, so 3 claiming 4 gives it two
  // parents, unlike the case where 2 itself leaves the tree.
  add("parent outside the update keeps the child", incremental({{3, with_children({4})}}),
      "accessibility node 4 is listed as a child more than once");
  add("a child listed twice", incremental({{3, with_children({6, 6})}, {6, {}}}),
      "accessibility node 6 is listed as a child more than once");
  // Listing the root as a child would make a cycle through it.
  add("root as child", incremental({{3, with_children({1})}}),
      "the root, accessibility node 1, is listed as a child");
  // 8 is new and no record lists it.
  add("record hanging nowhere", incremental({{8, with_children({})}}),
      "accessibility node 8 is not connected to the root");
  // 8 and 9 list each other, but nothing reachable lists either.
  add("cycle off the tree", incremental({{8, with_children({9})}, {9, with_children({8})}}),
      "accessibility node 8 is not connected to the root");
  // 2 drops 4, yet 4's record is resent although it is now unreachable.
  add("record under a dropped subtree",
      incremental({{2, with_children({})}, {4, with_children({5})}}),
      "accessibility node 4 is not connected to the root");
  add("unknown focus", incremental({}, 42), "the focus, accessibility node 42, is not in the tree");
  // 5 goes with 2's subtree, so it cannot hold the focus.
  add("focus in a dropped subtree", incremental({{2, with_children({})}}, 5),
      "the focus, accessibility node 5, is not in the tree");
  {
    TreeUpdate u = incremental({});
    u.tree = TreeInfo{77};
    add("unknown root", u, "the root, accessibility node 77, is not in the tree");
  }
  {
    Node n = with_children({}, Role::Label);
    // Both ends of a selection must name reachable records, and 99 does not exist.
    n.text_selection = TextSelection{{1, 0}, {99, 0}};
    add("selection names an unknown record", incremental({{3, n}}),
        "the text selection of accessibility node 3 names accessibility node 99, which is not in "
        "the tree");
  }
  {
    Node n;
    n.bounds = Rect{0, 0, 1, std::numeric_limits<double>::infinity()};
    // A problem check_node finds surfaces unchanged through apply.
    add("unsound record", incremental({{3, n}}),
        "accessibility node 3 has bounds that are not finite");
  }

  for (auto& c : cases) {
    TreeState state;
    ASSERT_EQ(state.apply(base_tree()), std::nullopt);
    auto problem = state.apply(c.update);
    ASSERT_TRUE(problem.has_value()) << c.what;
    EXPECT_EQ(*problem, c.message) << c.what;
    // Nothing changed.
    EXPECT_EQ(state.size(), 5u) << c.what;
    EXPECT_EQ(state.root(), 1u) << c.what;
    EXPECT_EQ(state.focus(), 1u) << c.what;
    EXPECT_EQ(state.parent(4), 2u) << c.what;
    // 3 has no children in base_tree, so this shows none of the refused records were written.
    EXPECT_TRUE(state.node(3)->children.empty()) << c.what;
  }

  TreeState fresh;
  // An empty state has no root to keep, so a first update without tree info is refused and the
  // state stays empty.
  auto problem = fresh.apply(incremental({{1, {}}}));
  ASSERT_TRUE(problem);
  EXPECT_EQ(*problem, "the first accessibility update has no tree info");
  EXPECT_TRUE(fresh.empty());
  // check_complete_update accepts base_tree and refuses an update lacking tree info.
  EXPECT_EQ(check_complete_update(base_tree()), std::nullopt);
  EXPECT_TRUE(check_complete_update(incremental({{1, {}}})).has_value());
}

// The rules written out the plain way: merge the update over the records, walk from the
// root, refuse on any rule broken, keep what the walk reached.
struct Model {
  // Only the records reachable from the root are kept.
  std::map<NodeId, Node> nodes;
  // Child id to parent id, for every record except the root.
  std::map<NodeId, NodeId> parents;
  NodeId root = 0, focus = 0;
};

// Returns the state after u, or nullopt where TreeState must refuse, never changing m. It merges,
// walks from the root, checks the update's records, selections and focus, keeps only what the walk
// reached, then clamps selections.
std::optional<Model> model_apply(const Model& m, const TreeUpdate& u) {
  // An empty model has no root to keep, so tree info is required.
  if (m.nodes.empty() && !u.tree) return std::nullopt;
  std::map<NodeId, Node> merged = m.nodes;
  std::set<NodeId> named;
  for (const auto& [id, n] : u.nodes) {
    // A repeated id or a record check_node faults refuses the update before anything is kept.
    if (!named.insert(id).second || check_node(id, n)) return std::nullopt;
    merged[id] = n;
  }
  const NodeId root = u.tree ? u.tree->root : m.root;
  if (!merged.count(root)) return std::nullopt;
  // Only the update's child lists need checking. Stored records were reachable when last kept, so
  // their children were kept too.
  for (const auto& [id, n] : u.nodes)
    for (NodeId c : n.children)
      if (!merged.count(c)) return std::nullopt;
  Model out;
  // An iterative walk from the root. Reaching the root again, or any record twice, means a cycle
  // or a second parent. Unreachable stale records are never walked, so their listings count for
  // nothing.
  std::set<NodeId> seen{root};
  std::vector<NodeId> stack{root};
  while (!stack.empty()) {
    const NodeId at = stack.back();
    stack.pop_back();
    for (NodeId c : merged.at(at).children) {
      if (c == root || !seen.insert(c).second) return std::nullopt;
      out.parents[c] = at;
      stack.push_back(c);
    }
  }
  // Every record the update names, and both ends of its selection, must have been reached.
  for (const auto& [id, n] : u.nodes) {
    if (!seen.count(id)) return std::nullopt;
    if (n.text_selection)
      for (NodeId end : {n.text_selection->anchor.node, n.text_selection->focus.node})
        if (!seen.count(end)) return std::nullopt;
  }
  if (!seen.count(u.focus)) return std::nullopt;
  // Copying only reached records is the pruning step.
  for (NodeId id : seen) out.nodes[id] = merged.at(id);
  for (const auto& [id, n] : u.nodes) {
    if (!n.text_selection) continue;
    // Both ends were checked as reached, so at() finds their records. Each end is capped at its
    // run's character count.
    auto& selection = *out.nodes.at(id).text_selection;
    for (TextPosition* end : {&selection.anchor, &selection.focus})
      end->character_index =
          std::min(end->character_index, out.nodes.at(end->node).character_lengths.size());
  }
  out.root = root;
  out.focus = u.focus;
  return out;
}

// Long runs of random updates (moves, drops, additions, new roots, stray records, cycles,
// selections) leave the state exactly where the plain rules say, refusals included.
TEST(AccessTreeState, RandomUpdatesFollowThePlainRules) {
  // Ids only run from 1 to 9, so collisions, returning records, stray records and cycles come up
  // often.
  constexpr NodeId kIds = 9;
  // A fixed seed makes every run repeat exactly.
  std::mt19937 rng(20261215);
  // Returns a value in [0, n).
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  int serial = 0;
  // The value has id % 4 x's with matching lengths, so text checks pass; for example, id 6 gives
  // "xx" with lengths {1, 1}. About one record in six gets a random selection whose ends may be
  // missing or need clamping.
  auto record = [&](NodeId id, std::vector<NodeId> children) {
    Node n;
    n.role = Role::Group;
    n.children = std::move(children);
    n.value = std::string(id % 4, 'x');
    n.character_lengths.assign(id % 4, 1);
    n.label = std::to_string(++serial);  // tells a replaced record from the one before
    if (pick(6) == 0)
      n.text_selection = TextSelection{{1 + pick(kIds), pick(5)}, {1 + pick(kIds), pick(5)}};
    return n;
  };

  for (int round = 0; round < 40; ++round) {
    TreeState state;
    Model model;
    int accepted = 0, refused = 0;
    for (int step = 0; step < 150; ++step) {
      std::vector<NodeId> in_tree;
      for (const auto& [id, n] : model.nodes) in_tree.push_back(id);
      // Falls back to 1 while the model is empty.
      auto any_in_tree = [&] {
        return in_tree.empty() ? NodeId(1) : in_tree[pick(in_tree.size())];
      };
      // Children as the model currently holds them, or none for an unknown id.
      auto current = [&](NodeId id) {
        auto it = model.nodes.find(id);
        return it == model.nodes.end() ? std::vector<NodeId>{} : it->second.children;
      };
      TreeUpdate u;
      switch (pick(7)) {
        case 0: {  // a record moves to another parent
          const NodeId x = any_in_tree(), to = any_in_tree();
          auto kids = current(to);
          kids.push_back(x);
          // The old parent is resent without x, so a plain move is not refused for giving x two
          // parents. If to is x or lies below it, the walk finds a cycle and the update is
          // refused.
          if (auto p = model.parents.find(x); p != model.parents.end() && p->second != to) {
            auto old = current(p->second);
            // The model's parent link guarantees x is in that parent's child list.
            old.erase(std::find(old.begin(), old.end(), x));
            u.nodes.push_back({p->second, record(p->second, old)});
          }
          u.nodes.push_back({to, record(to, kids)});
          break;
        }
        case 1: {  // a record drops one child
          const NodeId p = any_in_tree();
          auto kids = current(p);
          if (!kids.empty()) kids.erase(kids.begin() + pick(kids.size()));
          u.nodes.push_back({p, record(p, kids)});
          break;
        }
        case 2: {  // a new or returning record joins
          // x may already hang elsewhere, which gives it a second parent, or x may equal p, which
          // makes it its own child.
          const NodeId p = any_in_tree(), x = 1 + pick(kIds);
          auto kids = current(p);
          kids.push_back(x);
          u.nodes.push_back({p, record(p, kids)});
          if (x != p) u.nodes.push_back({x, record(x, current(x))});
          break;
        }
        case 3: {  // a new root, sometimes with its record
          // One time in three the new root is any id, possibly one not in the tree.
          u.tree = TreeInfo{pick(3) == 0 ? 1 + pick(kIds) : any_in_tree()};
          if (pick(2) == 0)
            u.nodes.push_back({u.tree->root, record(u.tree->root, current(u.tree->root))});
          break;
        }
        case 4: {  // records with random children, sometimes a complete tree
          // With tree info this becomes a first or replacing tree built from random child lists.
          if (pick(3) == 0) u.tree = TreeInfo{1 + pick(kIds)};
          for (std::size_t k = 1 + pick(3); k > 0; --k) {
            std::vector<NodeId> kids;
            for (std::size_t c = pick(4); c > 0; --c) kids.push_back(1 + pick(kIds));
            const NodeId id = 1 + pick(kIds);
            u.nodes.push_back({id, record(id, kids)});
          }
          break;
        }
        case 5: {  // a record replaced with the same children
          const NodeId id = any_in_tree();
          u.nodes.push_back({id, record(id, current(id))});
          break;
        }
        default:
          break;  // the focus alone
      }
      // One time in four the focus is any id from 0 to 9; 0 is never a record, so such updates are
      // refused.
      u.focus = pick(4) == 0 ? NodeId(pick(kIds + 1)) : any_in_tree();
      // Three in four empty states get a sound first tree, so rounds do not stay empty.
      if (in_tree.empty() && pick(4) != 0) {
        // Most first updates are a sound tree of two records.
        u = TreeUpdate{};
        u.tree = TreeInfo{1};
        u.nodes = {{1, record(1, {2})}, {2, record(2, {})}};
        // The helper may have added selections; clearing them keeps this first tree sound.
        u.nodes[0].second.text_selection.reset();
        u.nodes[1].second.text_selection.reset();
        u.focus = 2;
      }

      const auto expect = model_apply(model, u);
      const auto problem = state.apply(u);
      // Acceptance must agree, and the full state is compared after every step, refusals included,
      // so a refused update must leave everything as it was.
      ASSERT_EQ(problem.has_value(), !expect.has_value())
          << "round " << round << " step " << step << ": " << problem.value_or("accepted");
      if (expect) {
        model = *expect;
        ++accepted;
      } else {
        ++refused;
      }
      ASSERT_EQ(state.size(), model.nodes.size()) << round << " " << step;
      ASSERT_EQ(state.root(), model.root);
      ASSERT_EQ(state.focus(), model.focus);
      // Ids 0 to kIds cover every record the updates can name.
      for (NodeId id = 0; id <= kIds; ++id) {
        auto it = model.nodes.find(id);
        const Node* n = state.node(id);
        ASSERT_EQ(n != nullptr, it != model.nodes.end()) << round << " " << step << " " << id;
        // Whole-record equality, where the label serial distinguishes a replacement from the
        // record it replaced.
        if (n) EXPECT_EQ(*n, it->second) << round << " " << step << " " << id;
        auto p = model.parents.find(id);
        EXPECT_EQ(state.parent(id),
                  p == model.parents.end() ? std::nullopt : std::optional<NodeId>(p->second))
            << round << " " << step << " " << id;
      }
    }
    // Both kinds of answer came up often.
    EXPECT_GT(accepted, 30) << round;
    EXPECT_GT(refused, 30) << round;
  }
}

TEST(AccessTreeState, DeepChainsApplyAndPruneWithoutRecursion) {
  // A chain 1 → 2 → … → 200000, each record with one child and the focus on the last. A walk using
  // one stack frame per level could exhaust the stack at this depth.
  constexpr NodeId kDepth = 200000;
  TreeUpdate u;
  u.tree = TreeInfo{1};
  u.focus = kDepth;
  u.nodes.reserve(kDepth);
  for (NodeId id = 1; id <= kDepth; ++id)
    u.nodes.push_back({id, id < kDepth ? with_children({id + 1}) : Node{}});
  TreeState state;
  ASSERT_EQ(state.apply(std::move(u)), std::nullopt);
  EXPECT_EQ(state.size(), kDepth);

  TreeUpdate cut;
  cut.focus = 1;
  // Root 1 loses its only child, so 199999 records are pruned in one apply.
  cut.nodes = {{1, with_children({})}};
  ASSERT_EQ(state.apply(cut), std::nullopt);
  EXPECT_EQ(state.size(), 1u);
}

}  // namespace
}  // namespace zav::access

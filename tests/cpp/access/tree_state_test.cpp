#include <gtest/gtest.h>

#include <initializer_list>

#include "access/tree_state.h"

namespace zav::access {
namespace {

Node with_children(std::initializer_list<NodeId> children, Role role = Role::Group) {
  Node n;
  n.role = role;
  n.children = children;
  return n;
}

Node run(std::string text) {
  Node n;
  n.role = Role::TextRun;
  n.character_lengths.assign(text.size(), 1);
  n.value = std::move(text);
  return n;
}

// root 1 -> {2, 3}; 2 -> {4}; 4 -> {5}
TreeUpdate base_tree() {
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
  ASSERT_EQ(state.apply(base_tree()), std::nullopt);
  EXPECT_EQ(state.size(), 5u);
  EXPECT_EQ(state.root(), 1u);
  EXPECT_EQ(state.focus(), 1u);
  EXPECT_EQ(state.parent(1), std::nullopt);
  EXPECT_EQ(state.parent(5), 4u);
  ASSERT_NE(state.node(5), nullptr);
  EXPECT_EQ(state.node(5)->role, Role::Button);
  EXPECT_EQ(state.node(99), nullptr);

  // Applying the same complete update again changes nothing.
  ASSERT_EQ(state.apply(base_tree()), std::nullopt);
  EXPECT_EQ(state.size(), 5u);

  // Cleared, it is as new: no records, links, root or focus.
  state.clear();
  EXPECT_TRUE(state.empty());
  EXPECT_EQ(state.root(), 0u);
  EXPECT_EQ(state.focus(), 0u);
  EXPECT_EQ(state.parent(5), std::nullopt);
  ASSERT_EQ(state.apply(base_tree()), std::nullopt);
  EXPECT_EQ(state.parent(5), 4u);
}

TEST(AccessTreeState, IncrementalUpdatesReplaceAndPrune) {
  TreeState state;
  ASSERT_EQ(state.apply(base_tree()), std::nullopt);

  // Replace one record without tree info; the rest stays.
  TreeUpdate relabel;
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
  move.nodes = {{2, with_children({})}, {3, with_children({4})}};
  move.focus = 5;
  ASSERT_EQ(state.apply(move), std::nullopt);
  EXPECT_EQ(state.size(), 5u);
  EXPECT_EQ(state.parent(4), 3u);
  EXPECT_EQ(state.parent(5), 4u);

  // Dropping 4 from its parent drops its subtree.
  TreeUpdate drop;
  drop.nodes = {{3, with_children({})}};
  drop.focus = 1;
  ASSERT_EQ(state.apply(drop), std::nullopt);
  EXPECT_EQ(state.size(), 3u);
  EXPECT_EQ(state.node(4), nullptr);
  EXPECT_EQ(state.node(5), nullptr);
  EXPECT_EQ(state.parent(4), std::nullopt);

  // A new record joins under an existing one.
  TreeUpdate add;
  add.nodes = {{2, with_children({6})}, {6, with_children({})}};
  add.focus = 6;
  ASSERT_EQ(state.apply(add), std::nullopt);
  EXPECT_EQ(state.parent(6), 2u);
  EXPECT_EQ(state.size(), 4u);

  // Dropping a record with several children drops every one of them.
  TreeUpdate twins;
  twins.nodes = {{2, with_children({6, 7})}, {7, with_children({})}};
  twins.focus = 7;
  ASSERT_EQ(state.apply(twins), std::nullopt);
  EXPECT_EQ(state.size(), 5u);
  TreeUpdate cut;
  cut.nodes = {{1, with_children({3}, Role::Window)}};
  cut.focus = 1;
  ASSERT_EQ(state.apply(cut), std::nullopt);
  EXPECT_EQ(state.size(), 2u);
  for (NodeId gone : {2, 6, 7}) {
    EXPECT_EQ(state.node(gone), nullptr) << gone;
    EXPECT_EQ(state.parent(gone), std::nullopt) << gone;
  }
}

TEST(AccessTreeState, ARecordMayLeaveAParentThatIsDroppedInTheSameUpdate) {
  // 4 moves from 2 to 3 while 2 leaves the tree; 2 still lists 4 but is gone.
  TreeUpdate incremental;
  incremental.focus = 5;
  incremental.nodes = {{1, with_children({3}, Role::Window)}, {3, with_children({4})}};

  // The same as a complete update that simply leaves 2 out.
  TreeUpdate complete = incremental;
  complete.tree = TreeInfo{1};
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
  u.tree = TreeInfo{2};
  u.focus = 2;
  // The old root may not stay in the update: it no longer hangs below the root.
  u.nodes = {{1, with_children({3})}};
  EXPECT_EQ(state.apply(u), "accessibility node 1 is not connected to the root");
  u.nodes.clear();
  ASSERT_EQ(state.apply(u), std::nullopt);
  EXPECT_EQ(state.root(), 2u);
  EXPECT_EQ(state.size(), 3u);  // 2, 4, 5
  EXPECT_EQ(state.node(1), nullptr);
  EXPECT_EQ(state.node(3), nullptr);
  EXPECT_EQ(state.parent(2), std::nullopt);
  EXPECT_EQ(state.parent(5), 4u);

  // The same when the new root has a smaller id than the old one.
  TreeState down;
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
  label.text_selection = TextSelection{{10, 1}, {11, 2}};
  u.nodes = {{1, with_children({2}, Role::Window)}, {2, label}, {10, run("ab\n")}, {11, run("cd")}};
  ASSERT_EQ(state.apply(u), std::nullopt);
  EXPECT_EQ(state.node(2)->text_selection, (TextSelection{{10, 1}, {11, 2}}));

  // An end past the run's last character is moved back to the run's end.
  label.text_selection = TextSelection{{10, 7}, {11, 3}};
  TreeUpdate past;
  past.focus = 1;
  past.nodes = {{2, label}};
  ASSERT_EQ(state.apply(past), std::nullopt);
  EXPECT_EQ(state.node(2)->text_selection, (TextSelection{{10, 3}, {11, 2}}));
}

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
  add("two parents in one update",
      incremental({{3, with_children({6})}, {2, with_children({6})}, {6, {}}}),
      "accessibility node 6 is listed as a child more than once");
  add("parent outside the update keeps the child", incremental({{3, with_children({4})}}),
      "accessibility node 4 is listed as a child more than once");
  add("a child listed twice", incremental({{3, with_children({6, 6})}, {6, {}}}),
      "accessibility node 6 is listed as a child more than once");
  add("root as child", incremental({{3, with_children({1})}}),
      "the root, accessibility node 1, is listed as a child");
  add("record hanging nowhere", incremental({{8, with_children({})}}),
      "accessibility node 8 is not connected to the root");
  add("cycle off the tree", incremental({{8, with_children({9})}, {9, with_children({8})}}),
      "accessibility node 8 is not connected to the root");
  add("record under a dropped subtree",
      incremental({{2, with_children({})}, {4, with_children({5})}}),
      "accessibility node 4 is not connected to the root");
  add("unknown focus", incremental({}, 42), "the focus, accessibility node 42, is not in the tree");
  add("focus in a dropped subtree", incremental({{2, with_children({})}}, 5),
      "the focus, accessibility node 5, is not in the tree");
  {
    TreeUpdate u = incremental({});
    u.tree = TreeInfo{77};
    add("unknown root", u, "the root, accessibility node 77, is not in the tree");
  }
  {
    Node n = with_children({}, Role::Label);
    n.text_selection = TextSelection{{1, 0}, {99, 0}};
    add("selection names an unknown record", incremental({{3, n}}),
        "the text selection of accessibility node 3 names accessibility node 99, which is not in "
        "the tree");
  }
  {
    Node n;
    n.bounds = Rect{0, 0, 1, std::numeric_limits<double>::infinity()};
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
    EXPECT_TRUE(state.node(3)->children.empty()) << c.what;
  }

  TreeState fresh;
  auto problem = fresh.apply(incremental({{1, {}}}));
  ASSERT_TRUE(problem);
  EXPECT_EQ(*problem, "the first accessibility update has no tree info");
  EXPECT_TRUE(fresh.empty());
  EXPECT_EQ(check_complete_update(base_tree()), std::nullopt);
  EXPECT_TRUE(check_complete_update(incremental({{1, {}}})).has_value());
}

TEST(AccessTreeState, DeepChainsApplyAndPruneWithoutRecursion) {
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
  cut.nodes = {{1, with_children({})}};
  ASSERT_EQ(state.apply(cut), std::nullopt);
  EXPECT_EQ(state.size(), 1u);
}

}  // namespace
}  // namespace zav::access

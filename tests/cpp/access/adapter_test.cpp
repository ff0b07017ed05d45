/*
 * Tests WindowAdapter, which sits between a TreeState and a queue of events. Tree updates are
 * applied directly, or through update_if_active only while a client is active, and a refused
 * update keeps the last good tree and its message. Action requests from any thread join a bounded
 * queue that take_events drains in order, and the constructor's callback fires once per queued
 * request. AdapterTestHook reaches internal state such as the applied count and the last error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "access/adapter.h"

namespace zav::access {
namespace {

// Returns a complete update (TreeInfo{1}): window 1 with one child, button 2, which holds the
// focus and carries the given label, so even an empty adapter accepts it.
TreeUpdate small_tree(const char* label) {
  Node root;
  root.role = Role::Window;
  root.children = {2};
  Node button;
  button.role = Role::Button;
  button.label = label;
  button.actions = {Action::Click, Action::Focus};
  TreeUpdate u;
  u.tree = TreeInfo{1};
  u.focus = 2;
  u.nodes = {{1, root}, {2, button}};
  return u;
}

TEST(AccessAdapter, KeepsTheLastUpdateAndRefusesBadOnes) {
  WindowAdapter adapter;
  // A reference, so every later check sees the adapter's current tree without fetching it again.
  const TreeState& tree = AdapterTestHook::tree(adapter);
  EXPECT_TRUE(tree.empty());

  ASSERT_EQ(adapter.update(small_tree("OK")), std::nullopt);
  EXPECT_EQ(tree.focus(), 2u);
  EXPECT_EQ(tree.node(2)->label, "OK");
  EXPECT_EQ(AdapterTestHook::updates_applied(adapter), 1u);

  TreeUpdate bad = small_tree("Cancel");
  // Focus 9 names no record in the update or the tree, so the whole update is refused.
  bad.focus = 9;
  auto problem = adapter.update(bad);
  ASSERT_TRUE(problem);
  // The returned message is also kept as the last error until a later good update clears it.
  EXPECT_EQ(AdapterTestHook::last_error(adapter), problem);
  EXPECT_EQ(tree.node(2)->label, "OK");  // the last good tree stays
  EXPECT_EQ(AdapterTestHook::updates_applied(adapter), 1u);

  ASSERT_EQ(adapter.update(small_tree("Cancel")), std::nullopt);
  EXPECT_EQ(AdapterTestHook::last_error(adapter), std::nullopt);
  EXPECT_EQ(tree.node(2)->label, "Cancel");
}

TEST(AccessAdapter, UpdatesOnlyWhileAClientIsActive) {
  int builds = 0;
  auto build = [&] {
    ++builds;
    return small_tree("x");
  };
  WindowAdapter adapter;
  EXPECT_FALSE(adapter.active());
  // While inactive, build is never called, so builds stays 0.
  EXPECT_FALSE(adapter.update_if_active(build));
  EXPECT_EQ(builds, 0);

  ASSERT_TRUE(AdapterTestHook::activate(adapter));
  EXPECT_TRUE(adapter.active());
  EXPECT_TRUE(adapter.update_if_active(build));
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(AdapterTestHook::tree(adapter).size(), 2u);

  // Nothing to build with: nothing applied, and no call into an empty function.
  EXPECT_FALSE(adapter.update_if_active({}));
  // An empty std::function produces no update, so the applied count stays 1.
  EXPECT_EQ(AdapterTestHook::updates_applied(adapter), 1u);
  // A refused update is built but not applied.
  EXPECT_FALSE(adapter.update_if_active([] {
    TreeUpdate u = small_tree("bad");
    u.focus = 9;
    return u;
  }));
  // The refused tree was built, but the applied count and the label "x" from the earlier build
  // stay.
  EXPECT_EQ(AdapterTestHook::updates_applied(adapter), 1u);
  EXPECT_EQ(AdapterTestHook::tree(adapter).node(2)->label, "x");
  ASSERT_TRUE(adapter.deactivate());
  EXPECT_FALSE(adapter.update_if_active(build));
  // After deactivate, build is skipped again.
  EXPECT_EQ(builds, 1);

  // Only activation and deactivation queued events; the update calls queued none.
  auto events = adapter.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<InitialTreeRequested>(events[0]));
  EXPECT_TRUE(std::holds_alternative<Deactivated>(events[1]));
}

TEST(AccessAdapter, QueuesActionRequestsInOrderAndNotifies) {
  int notified = 0;
  WindowAdapter adapter([&] { ++notified; });
  // One request per payload kind: none, a double, a string, a TextSelection and a Point. A target
  // id with its top bit set must come back unchanged.
  const ActionRequest requests[] = {
      {Action::Click, 2, {}},
      {Action::SetValue, 2, 0.5},
      {Action::SetValue, 2, std::string("abc")},
      {Action::SetTextSelection, (NodeId{1} << 63) | 4,
       TextSelection{{(NodeId{1} << 63) | 4, 0}, {(NodeId{1} << 63) | 4, 2}}},
      {Action::ScrollToPoint, 2, Point{3, 4}},
  };
  for (const auto& r : requests) ASSERT_TRUE(AdapterTestHook::inject_action(adapter, r));
  EXPECT_EQ(notified, 5);
  EXPECT_EQ(AdapterTestHook::pending_events(adapter), 5u);

  auto events = adapter.take_events();
  ASSERT_EQ(events.size(), std::size(requests));
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_TRUE(std::holds_alternative<ActionRequest>(events[i]));
    // Events come out in the order they were injected and compare equal field by field.
    EXPECT_EQ(std::get<ActionRequest>(events[i]), requests[i]);
  }
  // take_events empties the queue, so a second call finds nothing.
  EXPECT_TRUE(adapter.take_events().empty());
}

TEST(AccessAdapter, PendingEventsAreBounded) {
  WindowAdapter adapter;
  for (std::size_t i = 0; i < WindowAdapter::kMaxPendingEvents; ++i)
    ASSERT_TRUE(adapter.request_action({Action::Focus, i, {}}));
  // The request past kMaxPendingEvents returns false and is counted as dropped, not queued.
  EXPECT_FALSE(adapter.request_action({Action::Focus, 0, {}}));
  EXPECT_EQ(AdapterTestHook::dropped_events(adapter), 1u);
  EXPECT_EQ(adapter.take_events().size(), WindowAdapter::kMaxPendingEvents);
  EXPECT_TRUE(adapter.request_action({Action::Focus, 0, {}}));  // room again
}

// Four threads push 2000 clicks with distinct targets while this thread drains. The seen vector
// shows each target arrives exactly once, and the callback count shows none went unnotified.
TEST(AccessAdapter, RequestsFromOtherThreadsAllArrive) {
  std::atomic<int> notified{0};
  WindowAdapter adapter([&] { notified.fetch_add(1); });
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        adapter.request_action({Action::Click, NodeId(t * kEach + i), {}});
    });
  std::size_t received = 0;
  std::vector<bool> seen(kThreads * kEach, false);
  while (received < kThreads * kEach) {
    for (auto& e : adapter.take_events()) {
      // Only requests are queued here, so std::get never meets another event kind.
      auto target = std::get<ActionRequest>(e).target;
      EXPECT_FALSE(seen[target]);
      seen[target] = true;
      ++received;
    }
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(notified.load(), kThreads * kEach);
}

}  // namespace
}  // namespace zav::access

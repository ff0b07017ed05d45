// The accessibility adapter attached to one window: it keeps the tree last
// published and collects what assistive clients ask for (the initial tree,
// actions, deactivation) for the engine's loop to handle.
//
// Threads: the engine-facing side (`update`, `update_if_active`,
// `take_events`) runs on the loop thread; the client-facing side
// (`request_initial_tree`, `request_action`, `deactivate`) may be called from
// any thread. The notify callback runs on the thread that queued the event,
// after the adapter's lock is released; it should only wake the loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "access/access.h"
#include "access/tree_state.h"

namespace zav::access {

struct InitialTreeRequested {
  friend bool operator==(const InitialTreeRequested&, const InitialTreeRequested&) = default;
};
struct Deactivated {
  friend bool operator==(const Deactivated&, const Deactivated&) = default;
};
using AdapterEvent = std::variant<InitialTreeRequested, ActionRequest, Deactivated>;

class WindowAdapter {
 public:
  // Events beyond this many waiting are dropped (a client flooding requests
  // cannot grow memory without bound).
  static constexpr std::size_t kMaxPendingEvents = 4096;

  using Notify = std::function<void()>;
  explicit WindowAdapter(Notify notify = {});
  WindowAdapter(const WindowAdapter&) = delete;
  WindowAdapter& operator=(const WindowAdapter&) = delete;

  // ---- engine side (loop thread) ----

  // Applies `update` onto the current tree. An update that breaks the tree's
  // rules is refused whole: the tree stays as it was and the message is
  // returned (and kept as the last error).
  std::optional<std::string> update(TreeUpdate update);

  // Whether an assistive client is active: set by an initial-tree request,
  // cleared by deactivation.
  bool active() const { return active_.load(std::memory_order_acquire); }

  // When a client is active, builds an update with `build` and applies it.
  // Returns whether an update was applied.
  bool update_if_active(const std::function<TreeUpdate()>& build);

  // The tree as the applied updates left it.
  const TreeState& tree() const { return tree_; }

  // The events queued since the last call, oldest first.
  std::vector<AdapterEvent> take_events();

  // ---- client side (any thread) ----

  // Each returns false when the event was dropped because too many wait.
  bool request_initial_tree();
  bool request_action(ActionRequest request);
  bool deactivate();

 private:
  friend struct AdapterTestHook;
  bool post(AdapterEvent event);

  Notify notify_;
  std::atomic<bool> active_{false};

  mutable std::mutex queue_mutex_;
  std::deque<AdapterEvent> queue_;
  std::size_t dropped_ = 0;

  // Loop thread only.
  TreeState tree_;
  std::optional<std::string> last_error_;
  std::size_t updates_applied_ = 0;
};

// For tests only: read what the adapter holds and act as an assistive client.
struct AdapterTestHook {
  static const TreeState& tree(const WindowAdapter& adapter) { return adapter.tree_; }
  static const std::optional<std::string>& last_error(const WindowAdapter& adapter) {
    return adapter.last_error_;
  }
  static std::size_t updates_applied(const WindowAdapter& adapter) {
    return adapter.updates_applied_;
  }
  static std::size_t pending_events(const WindowAdapter& adapter);
  static std::size_t dropped_events(const WindowAdapter& adapter);
  // Queues an action request as a client would.
  static bool inject_action(WindowAdapter& adapter, ActionRequest request) {
    return adapter.request_action(std::move(request));
  }
  // Starts a client session (queues the initial-tree request).
  static bool activate(WindowAdapter& adapter) { return adapter.request_initial_tree(); }
};

}  // namespace zav::access

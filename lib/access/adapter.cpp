/*
 * Applies tree updates on the loop thread through `TreeState::apply` and records the result.
 * Client calls from any thread push events onto a bounded deque guarded by `queue_mutex_`, then
 * call the notify callback outside the lock. `take_events` drains that deque in order.
 */
#include "access/adapter.h"

namespace zav::access {

WindowAdapter::WindowAdapter(Notify notify) : notify_(std::move(notify)) {}

std::optional<std::string> WindowAdapter::update(TreeUpdate update) {
  auto problem = tree_.apply(std::move(update));
  if (problem) {
    // A refused update is kept as the last error and not counted. A successful one clears the
    // error.
    last_error_ = problem;
  } else {
    last_error_.reset();
    ++updates_applied_;
  }
  return problem;
}

bool WindowAdapter::update_if_active(const std::function<TreeUpdate()>& build) {
  // `build` is not called at all when no client is active or when `build` is empty.
  if (!active() || !build) return false;
  return !update(build()).has_value();
}

std::vector<AdapterEvent> WindowAdapter::take_events() {
  std::lock_guard lock(queue_mutex_);
  std::vector<AdapterEvent> out(std::make_move_iterator(queue_.begin()),
                                std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

bool WindowAdapter::post(AdapterEvent event) {
  {
    std::lock_guard lock(queue_mutex_);
    // When the queue is full, the event is counted as dropped and `notify_` is not called.
    if (queue_.size() >= kMaxPendingEvents) {
      ++dropped_;
      return false;
    }
    queue_.push_back(std::move(event));
  }
  // Runs after the lock is released, so a callback that calls `take_events` does not deadlock.
  if (notify_) notify_();
  return true;
}

bool WindowAdapter::request_initial_tree() {
  // Set before posting, and it stays set even when the request is dropped.
  active_.store(true, std::memory_order_release);
  return post(InitialTreeRequested{});
}

bool WindowAdapter::request_action(ActionRequest request) { return post(std::move(request)); }

bool WindowAdapter::deactivate() {
  // Cleared even when the `Deactivated` event cannot be queued.
  active_.store(false, std::memory_order_release);
  return post(Deactivated{});
}

std::size_t AdapterTestHook::pending_events(const WindowAdapter& adapter) {
  std::lock_guard lock(adapter.queue_mutex_);
  return adapter.queue_.size();
}

std::size_t AdapterTestHook::dropped_events(const WindowAdapter& adapter) {
  std::lock_guard lock(adapter.queue_mutex_);
  return adapter.dropped_;
}

}  // namespace zav::access

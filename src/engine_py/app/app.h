// The application object, the call queue shared with every loop handle, and the loop
// handle that any thread may use.
#pragma once

#include <nanobind/nanobind.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine_py/common/runtime_names.h"

namespace engine_py {

// Any-thread handle that wakes the running loop.
using Waker = std::shared_ptr<std::function<void()>>;

// Callables handed to the loop thread by any thread.
class CallQueue {
 public:
  // Queues `callback` (a new reference is taken) and wakes the loop when a run turns.
  void push(nanobind::handle callback);
  // Runs every queued callable on the calling thread, logging their exceptions; a
  // callable queued meanwhile waits for the next drain. Needs the interpreter lock.
  void drain();
  void set_waker(Waker waker);
  size_t size() const;
  // The garbage collector's view of the queued callables (interpreter lock held).
  int traverse(visitproc visit, void* arg);
  void clear();
  ~CallQueue();

 private:
  mutable std::mutex mutex_;
  Waker waker_;
  std::deque<PyObject*> queue_;
};

// The one Python object that owns a CallQueue's callables in the collector's eyes: the App
// and every LoopHandle refer to it, so a queued callable that refers back to its handle
// forms a cycle the collector can see and break.
struct CallQueueOwner {
  std::shared_ptr<CallQueue> queue;
};

struct AppState {
  static constexpr const char* kTypePath = "engine_py::app::AppState";
  std::vector<nanobind::object> windows;
  std::shared_ptr<CallQueue> queue = std::make_shared<CallQueue>();
  nanobind::object queue_owner;  // a CallQueueOwner of `queue`
};

struct App {
  App();
  ThreadBound<AppState> state;
  BorrowFlag flag;
};

struct LoopHandle {
  std::shared_ptr<CallQueue> queue;
  nanobind::object owner;  // the App's CallQueueOwner
};

namespace app {
// The blocking run of the App's windows (App.run).
void run(App& app, nanobind::handle max_frames);
}  // namespace app

void bind_app(nanobind::module_& m);
void bind_loop_handle(nanobind::module_& m);

}  // namespace engine_py

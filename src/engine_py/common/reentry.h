// A cap on how deeply engine calls may nest through Python callbacks.
//
// A listener that calls `simulate`, an `on_complete` that calls `advance`, a value whose
// `__float__` calls `set`: each round trip stacks the engine's native frames under the
// interpreter's, and Python's recursion limit counts only its own frames. Without a cap a
// callback that keeps re-entering runs the thread out of native stack (SIGSEGV) at any
// recursion limit. Every entry point that can run Python code holds one `ReentryGuard`
// while it runs; past `kMaxDepth` nested entries the call raises RuntimeError instead.
#pragma once

namespace engine_py {

class ReentryGuard {
 public:
  static constexpr int kMaxDepth = 32;

  // Raises RuntimeError naming `call` when kMaxDepth entries are already running on this
  // thread.
  explicit ReentryGuard(const char* call);
  ~ReentryGuard();
  ReentryGuard(const ReentryGuard&) = delete;
  ReentryGuard& operator=(const ReentryGuard&) = delete;

  // How many guarded entries are running on this thread.
  static int depth();
};

}  // namespace engine_py

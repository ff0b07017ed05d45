// Ctrl+C while the loop sleeps: the interpreter's signal handler only sets a flag and
// writes to its wake-up descriptor, so a loop waiting on the window system would never see
// it. While a run turns, the wake-up descriptor is ours: a small thread wakes the loop on
// each signal, and the loop then lets the interpreter run its handlers.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace engine_py {

class SignalWake {
 public:
  // Takes over the interpreter's signal wake-up descriptor (main thread only; elsewhere
  // this does nothing) and calls `wake` from a thread of its own after each signal.
  // Needs the interpreter lock.
  static std::unique_ptr<SignalWake> start(std::function<void()> wake);
  // Gives the wake-up descriptor back and joins the thread. Needs the interpreter lock.
  ~SignalWake();
  SignalWake(const SignalWake&) = delete;
  SignalWake& operator=(const SignalWake&) = delete;

 private:
  SignalWake() = default;
  void watch();
  std::function<void()> wake_;
  int signal_read_ = -1, signal_write_ = -1;  // the interpreter writes here
  int stop_read_ = -1, stop_write_ = -1;
  int previous_ = -1;  // the descriptor set before ours, fed on as well
  bool installed_ = false;
  std::thread thread_;
};

// Runs the interpreter's pending signal handlers. A KeyboardInterrupt or SystemExit they
// raise is thrown on as nanobind::python_error; any other exception is logged.
// Needs the interpreter lock.
void check_signals();

}  // namespace engine_py

// A program running on a pseudo-terminal, with a reader thread that collects its output.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zav::term {

using EnvList = std::vector<std::pair<std::string, std::string>>;

struct SpawnOptions {
  // The program and its arguments; argv[0] is looked up on PATH when it holds no '/'.
  std::vector<std::string> argv;
  // Variables set for the program on top of the inherited environment (replacing inherited
  // values of the same name).
  EnvList env;
  uint16_t cols = 80;  // a zero count is taken as 1
  uint16_t rows = 24;
  // Upper bound of output collected and not yet taken (give or take one read). At the bound
  // the reader stops reading until output is taken, so the program waits as it would on any
  // terminal nobody reads; nothing is dropped.
  size_t max_pending_bytes = size_t{1} << 20;
  // Upper bound of input queued while the program does not read; past it writes fail.
  size_t max_queued_input = size_t{1} << 20;
};

struct SpawnError {
  int code = 0;      // errno value
  std::string text;  // its description, e.g. "No such file or directory"
};

// The variables a terminal session sets, replacing inherited ones: TERM = "xterm-256color" and
// COLORTERM = "truecolor" (the screen keeps 24-bit colours), then COLUMNS and LINES in decimal.
EnvList session_environment(uint16_t cols, uint16_t rows);

// "failed to start terminal shell '<shell>': <error text>".
std::string spawn_failure_message(std::string_view shell, std::string_view error_text);

// Owned and driven by one thread; write(), take_output() and the callbacks' setters may be
// called while the reader thread runs.
class Pty {
 public:
  // Starts the program. On failure returns null and fills `error`; no child process and no
  // descriptor is left behind. Failing to exec the program is reported here, synchronously.
  static std::unique_ptr<Pty> spawn(const SpawnOptions& options, SpawnError* error);

  // Stops the reader, closes the master side, sends SIGHUP to the child and reaps it (SIGKILL
  // after a short grace period).
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  pid_t pid() const { return pid_; }

  // Sets the terminal size (TIOCSWINSZ). False with errno set on failure.
  bool resize(uint16_t cols, uint16_t rows);

  // Sends bytes to the program without blocking: what the terminal does not take now is queued
  // and written by the reader thread. False when the session has ended or the queue is full
  // (then nothing of `bytes` is queued).
  bool write(std::string_view bytes);

  // Takes the oldest output collected so far, at most `max_bytes` of it (empty when none).
  // Taking output lets a reader stopped at the bound read on.
  std::string take_output(size_t max_bytes = SIZE_MAX);
  bool has_output() const;

  // Called on the reader thread when output arrives while none is pending, while the waker
  // lock is held. A consumer that leaves output pending comes back for it on its own.
  // Replacing it waits for a call in progress.
  void set_waker(std::function<void()> waker);

  // True once the reader has seen the end of the output (the program and everything it started
  // closed the terminal) or a read error.
  bool reader_finished() const;

  // The child's wait status once it has exited (reaps it); none while it runs.
  std::optional<int> try_wait();

 private:
  struct Shared;
  Pty() = default;
  void shutdown();

  pid_t pid_ = -1;
  bool reaped_ = false;
  int exit_status_ = 0;
  std::shared_ptr<Shared> shared_;
};

}  // namespace zav::term

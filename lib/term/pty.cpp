#include "term/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zav::term {

namespace {

constexpr size_t kReadChunk = 4096;

std::string error_text(int code) {
  char buf[256];
  // GNU strerror_r: returns the message, possibly not in buf.
  const char* s = strerror_r(code, buf, sizeof buf);
  return s ? std::string(s) : std::string("error ") + std::to_string(code);
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Finds the program the way execvp would (PATH unset: /usr/local/bin:/usr/bin:/bin), but in the
// parent, so the child only calls execve.
// Returns an empty string and sets *err when nothing runnable is found.
std::string resolve_program(const std::string& name, const char* path_env, int* err) {
  if (name.empty()) {
    *err = ENOENT;
    return {};
  }
  if (name.find('/') != std::string::npos) return name;
  std::string_view path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  bool denied = false;
  size_t pos = 0;
  while (true) {
    size_t colon = path.find(':', pos);
    std::string_view dir =
        path.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
    std::string candidate = dir.empty() ? name : std::string(dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      denied = true;
    }
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  *err = denied ? EACCES : ENOENT;
  return {};
}

bool fill_error(SpawnError* error, int code) {
  if (error) {
    error->code = code;
    error->text = error_text(code);
  }
  return false;
}

}  // namespace

EnvList session_environment(uint16_t cols, uint16_t rows) {
  // What the emulator implements, whatever the parent had: an inherited TERM (IDEs and CI set
  // "dumb") would cost programs their colour and cursor control here.
  return EnvList{{"TERM", "xterm-256color"},
                 {"COLORTERM", "truecolor"},
                 {"COLUMNS", std::to_string(cols)},
                 {"LINES", std::to_string(rows)}};
}

std::string spawn_failure_message(std::string_view shell, std::string_view error_text) {
  std::string m = "failed to start terminal shell '";
  m.append(shell);
  m += "': ";
  m.append(error_text);
  return m;
}

struct Pty::Shared {
  int master = -1;
  int wake_fd = -1;  // eventfd: input queued or stop requested
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};

  std::mutex out_mutex;  // pending, head, full
  std::string pending;   // output from `head` on is not taken yet
  size_t head = 0;
  size_t max_pending = 0;
  bool full = false;  // the reader waits for output to be taken

  std::mutex waker_mutex;
  std::function<void()> waker;

  std::mutex in_mutex;  // queued input
  std::string queued;
  size_t max_queued = 0;

  ~Shared() {
    close_fd(master);
    close_fd(wake_fd);
  }

  void signal() {
    uint64_t one = 1;
    ssize_t r = ::write(wake_fd, &one, sizeof one);
    (void)r;  // the counter is saturated only if nobody reads it; then a wake is pending anyway
  }

  // Writes as much queued input as the terminal takes now. Called with in_mutex held.
  void flush_locked() {
    while (!queued.empty()) {
      ssize_t n = ::write(master, queued.data(), queued.size());
      if (n > 0) {
        queued.erase(0, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        queued.clear();  // the terminal is gone; input has nowhere to go
        return;
      }
    }
  }

  size_t untaken() const { return pending.size() - head; }

  // Stores a read; wakes the consumer when nothing was pending, as one that leaves output
  // pending comes back for it anyway.
  void append_output(const char* data, size_t n) {
    bool was_empty;
    {
      std::lock_guard lock(out_mutex);
      was_empty = untaken() == 0;
      pending.append(data, n);
      full = untaken() >= max_pending;
    }
    if (!was_empty) return;
    std::lock_guard lock(waker_mutex);
    if (waker) waker();
  }

  // Called with out_mutex held. True when the reader was waiting and may read again: once
  // the pending output is down to half the bound, so a consumer taking small pieces does not
  // wake it for every piece.
  bool take_locked(size_t max_bytes, std::string& out) {
    const size_t n = std::min(max_bytes, untaken());
    if (head == 0 && n == pending.size()) {
      out.swap(pending);
    } else {
      out.assign(pending, head, n);
      head += n;
      if (head == pending.size()) {
        pending.clear();
        head = 0;
      } else if (head >= pending.size() / 2) {
        pending.erase(0, head);  // the taken half goes; moves at most as much as was taken
        head = 0;
      }
    }
    if (!full || untaken() > max_pending / 2) return false;
    full = false;
    return true;
  }

  bool reading() {
    std::lock_guard lock(out_mutex);
    return !full;
  }

  void run() {
    char buf[kReadChunk];
    while (!stop.load()) {
      bool want_out;
      {
        std::lock_guard lock(in_mutex);
        want_out = !queued.empty();
      }
      // While the pending output is at its bound the terminal is not read, so the program
      // blocks on its writes. The master is then watched only for queued input.
      const bool want_in = reading();
      const short events = static_cast<short>((want_in ? POLLIN : 0) | (want_out ? POLLOUT : 0));
      pollfd fds[2] = {{events ? master : -1, events, 0}, {wake_fd, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents & POLLIN) {
        uint64_t v;
        ssize_t n = ::read(wake_fd, &v, sizeof v);
        (void)n;
        if (stop.load()) break;
      }
      if (fds[0].revents & POLLOUT) {
        std::lock_guard lock(in_mutex);
        flush_locked();
      }
      if (!want_in && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // Every slave descriptor is closed: nobody will read the queued input, and the
        // output left is read once the consumer makes room.
        std::lock_guard lock(in_mutex);
        queued.clear();
        continue;
      }
      if (want_in && (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
          append_output(buf, static_cast<size_t>(n));
        } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
          continue;
        } else {
          break;  // end of output (EIO once every slave descriptor is closed) or a read error
        }
      }
    }
    finished.store(true);
    std::lock_guard lock(in_mutex);
    queued.clear();
  }
};

std::unique_ptr<Pty> Pty::spawn(const SpawnOptions& options, SpawnError* error) {
  if (options.argv.empty()) {
    fill_error(error, EINVAL);
    return nullptr;
  }
  for (const auto& a : options.argv) {
    if (has_nul(a)) {
      fill_error(error, EINVAL);
      return nullptr;
    }
  }
  for (const auto& [k, v] : options.env) {
    if (k.empty() || k.find('=') != std::string::npos || has_nul(k) || has_nul(v)) {
      fill_error(error, EINVAL);
      return nullptr;
    }
  }
  // The program is looked up on the PATH it will run with.
  const char* path_env = std::getenv("PATH");
  for (const auto& [k, v] : options.env) {
    if (k == "PATH") path_env = v.c_str();
  }
  int resolve_err = 0;
  std::string program = resolve_program(options.argv[0], path_env, &resolve_err);
  if (program.empty()) {
    fill_error(error, resolve_err);
    return nullptr;
  }

  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<std::string> env_strings;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : options.env) {
      if (name == k) {
        replaced = true;
        break;
      }
    }
    if (!replaced) env_strings.emplace_back(entry);
  }
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings(options.argv);
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  auto shared = std::make_shared<Shared>();
  shared->max_pending = std::max(options.max_pending_bytes, kReadChunk * 2);
  shared->max_queued = options.max_queued_input;

  shared->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (shared->master < 0) {
    fill_error(error, errno);
    return nullptr;
  }
  char slave_name[128];
  if (::grantpt(shared->master) != 0 || ::unlockpt(shared->master) != 0 ||
      ::ptsname_r(shared->master, slave_name, sizeof slave_name) != 0) {
    fill_error(error, errno);
    return nullptr;
  }
  winsize ws{};
  ws.ws_col = std::max<uint16_t>(options.cols, 1);
  ws.ws_row = std::max<uint16_t>(options.rows, 1);
  if (::ioctl(shared->master, TIOCSWINSZ, &ws) != 0) {
    fill_error(error, errno);
    return nullptr;
  }
  int slave = ::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    fill_error(error, errno);
    return nullptr;
  }
  shared->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  int err_pipe[2] = {-1, -1};
  if (shared->wake_fd < 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int code = errno;
    ::close(slave);
    fill_error(error, code);
    return nullptr;
  }

  // Block signals across fork so no handler of this process runs in the child before the
  // child has put every disposition back to the default.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 || ::dup2(slave, 0) < 0 ||
        ::dup2(slave, 1) < 0 || ::dup2(slave, 2) < 0) {
      code = errno;
    } else {
      if (slave > 2) ::close(slave);
#ifdef CLOSE_RANGE_CLOEXEC
      // Descriptors other parts of the process left inheritable stay out of the program.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
      pthread_sigmask(SIG_SETMASK, &none, nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      code = errno;
    }
    ssize_t w = ::write(err_pipe[1], &code, sizeof code);
    (void)w;
    ::_exit(127);
  }
  int fork_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(slave);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(err_pipe[0]);
    fill_error(error, fork_errno);
    return nullptr;
  }

  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(err_pipe[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(err_pipe[0]);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    fill_error(error, child_errno);
    return nullptr;  // shared closes the master
  }

  int flags = ::fcntl(shared->master, F_GETFL);
  if (flags >= 0) ::fcntl(shared->master, F_SETFL, flags | O_NONBLOCK);

  std::unique_ptr<Pty> pty(new Pty());
  pty->pid_ = pid;
  pty->shared_ = shared;
  try {
    shared->thread = std::thread([s = shared] { s->run(); });
  } catch (const std::system_error&) {
    pty.reset();  // hangs up and reaps the child
    throw std::runtime_error("failed to spawn thread");
  }
  return pty;
}

Pty::~Pty() { shutdown(); }

void Pty::shutdown() {
  if (shared_) {
    shared_->stop.store(true);
    shared_->signal();
    if (shared_->thread.joinable()) shared_->thread.join();
    close_fd(shared_->master);  // hangs the terminal up
  }
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGHUP);
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(250);
    auto pause = std::chrono::microseconds(200);
    int st = 0;
    while (true) {
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        reaped_ = true;
        break;
      }
      if (clock::now() >= deadline) break;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
  }
}

bool Pty::resize(uint16_t cols, uint16_t rows) {
  if (!shared_ || shared_->master < 0) {
    errno = EBADF;
    return false;
  }
  winsize ws{};
  ws.ws_col = std::max<uint16_t>(cols, 1);
  ws.ws_row = std::max<uint16_t>(rows, 1);
  return ::ioctl(shared_->master, TIOCSWINSZ, &ws) == 0;
}

bool Pty::write(std::string_view bytes) {
  if (!shared_ || shared_->finished.load()) return false;
  if (bytes.empty()) return true;
  bool need_signal = false;
  {
    std::lock_guard lock(shared_->in_mutex);
    if (shared_->queued.size() + bytes.size() > shared_->max_queued) return false;
    if (shared_->queued.empty()) {
      while (!bytes.empty()) {
        ssize_t n = ::write(shared_->master, bytes.data(), bytes.size());
        if (n > 0) {
          bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          break;
        } else {
          return false;
        }
      }
    }
    if (!bytes.empty()) {
      shared_->queued.append(bytes);
      need_signal = true;
    }
  }
  if (need_signal) shared_->signal();
  return true;
}

std::string Pty::take_output(size_t max_bytes) {
  std::string out;
  if (!shared_) return out;
  bool resume;
  {
    std::lock_guard lock(shared_->out_mutex);
    resume = shared_->take_locked(max_bytes, out);
  }
  if (resume) shared_->signal();
  return out;
}

bool Pty::has_output() const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->out_mutex);
  return shared_->untaken() > 0;
}

void Pty::set_waker(std::function<void()> waker) {
  std::lock_guard lock(shared_->waker_mutex);
  shared_->waker = std::move(waker);
}

bool Pty::reader_finished() const { return !shared_ || shared_->finished.load(); }

std::optional<int> Pty::try_wait() {
  if (reaped_) return exit_status_;
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    exit_status_ = st;
    return st;
  }
  if (r < 0 && errno == ECHILD) {  // reaped elsewhere (SIGCHLD ignored)
    reaped_ = true;
    return exit_status_;
  }
  return std::nullopt;
}

}  // namespace zav::term

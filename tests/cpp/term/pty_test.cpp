#include <gtest/gtest.h>

#include <tuple>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "term/pty.h"
#include "term/screen.h"

namespace zav::term {
namespace {

using namespace std::chrono_literals;

// Guards against a hang only; the tests do not measure time.
constexpr auto kPatience = 20s;

std::unique_ptr<Pty> start(std::vector<std::string> argv, uint16_t cols = 80, uint16_t rows = 24,
                           size_t max_pending = size_t{16} << 20) {
  SpawnOptions o;
  o.argv = std::move(argv);
  o.cols = cols;
  o.rows = rows;
  o.env = session_environment(cols, rows);
  o.max_pending_bytes = max_pending;
  SpawnError err;
  // A caller's leftover EINTR (from an interrupted poll, say) must not make the start wait.
  errno = EINTR;
  auto pty = Pty::spawn(o, &err);
  EXPECT_NE(pty, nullptr) << err.text;
  return pty;
}

// Takes output (feeding it to `screen` and answering queries through the pty) until `done`
// holds for everything read, or the program has closed the terminal.
std::string pump(Pty& pty, Screen* screen,
                 const std::function<bool(const std::string&)>& done = nullptr) {
  std::string all;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    bool finished = pty.reader_finished();
    std::string chunk = pty.take_output();
    all += chunk;
    if (screen && !chunk.empty()) screen->feed(chunk);
    if (done && done(all)) return all;
    if (finished && !pty.has_output()) return all;
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "timed out; output so far: " << all;
  return all;
}

std::string row_text(const Screen& s, uint16_t row) {
  std::string out;
  for (uint16_t c = 0; c < s.cols(); ++c) {
    char32_t ch = s.cell(row, c).ch;
    out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Restores TERM when a test changed it.
class TermVar {
 public:
  TermVar() {
    const char* t = std::getenv("TERM");
    if (t) saved_ = t;
  }
  ~TermVar() {
    if (saved_) {
      ::setenv("TERM", saved_->c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(Pty, ShellSeesTermColumnsAndLines) {
  TermVar restore;
  struct Case {
    const char* term;  // nullptr: unset in this process
    const char* expected;
  } cases[] = {
      {nullptr, "xterm-256color truecolor 50 10"},
      {"dumb", "xterm-256color truecolor 50 10"},  // an inherited TERM is replaced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.term) {
      ::setenv("TERM", c.term, 1);
    } else {
      ::unsetenv("TERM");
    }
    auto pty =
        start({"sh", "-c", "printf '%s %s %s %s' \"$TERM\" \"$COLORTERM\" \"$COLUMNS\" \"$LINES\""},
              50, 10);
    ASSERT_NE(pty, nullptr);
    Screen screen(10, 50, 100);
    pump(*pty, &screen);
    EXPECT_EQ(row_text(screen, 0), c.expected);
    // A program started directly sees each variable once, with the session's value: the
    // inherited entry is replaced, not shadowed.
    auto direct = start({"printenv", "TERM", "COLORTERM", "COLUMNS", "LINES"}, 50, 10);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(pump(*direct, nullptr), "xterm-256color\r\ntruecolor\r\n50\r\n10\r\n");
  }
}

TEST(Pty, BadProgramReportsErrorAndLeavesNoChild) {
  struct Case {
    std::string program;
    int code;
    const char* text;
    EnvList env;
  } cases[] = {
      {"/nonexistent/zav-no-such-shell", ENOENT, "No such file or directory", {}},
      {"zav-no-such-program-on-path", ENOENT, "No such file or directory", {}},
      {"", ENOENT, "No such file or directory", {}},
      {"/", EACCES, "Permission denied", {}},
      // looked up on the PATH the program would get
      {"sh", ENOENT, "No such file or directory", {{"PATH", "/nonexistent"}}},
  };
  // Also when the process ignores SIGCHLD: the wait for the child that failed to start then
  // ends in ECHILD.
  for (bool system_reaps : {false, true}) {
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = system_reaps ? SIG_IGN : SIG_DFL;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.program << (system_reaps ? ", SIGCHLD ignored" : ""));
      SpawnOptions o;
      o.argv = {c.program};
      o.env = c.env;
      SpawnError err;
      EXPECT_EQ(Pty::spawn(o, &err), nullptr);
      EXPECT_EQ(err.code, c.code);
      EXPECT_EQ(err.text, c.text);
      // No child of ours is left, not even a zombie.
      EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
      EXPECT_EQ(errno, ECHILD);
    }
    ASSERT_EQ(::sigaction(SIGCHLD, &before, nullptr), 0);
  }
  EXPECT_EQ(spawn_failure_message("/nonexistent/zav-no-such-shell", "No such file or directory"),
            "failed to start terminal shell '/nonexistent/zav-no-such-shell': No such file or "
            "directory");
}

// A program without '/' is the first runnable regular file of that name on PATH; one found
// but not runnable, with none runnable after it, is refused with EACCES.
TEST(Pty, ProgramIsLookedUpOnPath) {
  char tmpl[] = "/tmp/zav-pty-path-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto make = [&](const std::string& name, mode_t mode, const char* text) {
    const std::string path = dir + "/" + name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
    ::close(fd);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  make("zav-mine", 0755, "#!/bin/sh\necho mine\n");
  make("zav-plain", 0644, "#!/bin/sh\necho plain\n");
  make("echo", 0644, "#!/bin/sh\necho shadow\n");
  ASSERT_EQ(::mkdir((dir + "/printf").c_str(), 0755), 0);
  struct Case {
    std::string program, path;
    int code;         // 0: it runs
    const char* out;  // what it prints
  } cases[] = {
      {"zav-mine", dir, 0, "mine\r\n"},
      {"zav-mine", "/nonexistent:" + dir, 0, "mine\r\n"},
      {"zav-plain", dir, EACCES, ""},
      {"zav-plain", dir + ":/nonexistent", EACCES, ""},
      {"echo", dir + ":/bin:/usr/bin", 0, "found\r\n"},  // not runnable: the next one is taken
      {"printf", dir + ":/usr/bin:/bin", 0, "found"},    // a directory: likewise
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " on " + c.path);
    SpawnOptions o;
    o.argv = {c.program, "found"};
    o.env = {{"PATH", c.path}};
    SpawnError err;
    auto pty = Pty::spawn(o, &err);
    EXPECT_EQ(err.code, c.code);
    EXPECT_EQ(pty != nullptr, c.code == 0);
    if (pty) EXPECT_EQ(pump(*pty, nullptr), c.out);
  }
  for (const char* name : {"zav-mine", "zav-plain", "echo"}) ::unlink((dir + "/" + name).c_str());
  ::rmdir((dir + "/printf").c_str());
  ::rmdir(dir.c_str());
}

TEST(Pty, RejectsMalformedOptions) {
  struct Case {
    const char* name;
    SpawnOptions options;
  } cases[] = {
      {"empty argv", SpawnOptions{}},
      {"nul in argument", SpawnOptions{{"sh", std::string("a\0b", 3)}}},
      {"bad variable name", SpawnOptions{{"sh"}, {{"A=B", "c"}}}},
      {"empty variable name", SpawnOptions{{"sh"}, {{"", "c"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnError err;
    EXPECT_EQ(Pty::spawn(c.options, &err), nullptr);
    EXPECT_EQ(err.code, EINVAL);
    EXPECT_EQ(Pty::spawn(c.options, nullptr), nullptr);  // the error is optional
  }
  EXPECT_EQ(Pty::spawn(SpawnOptions{{"zav-no-such-program-on-path"}}, nullptr), nullptr);
  EXPECT_EQ(Pty::spawn(SpawnOptions{{"/"}}, nullptr), nullptr);
}

// Whatever this process ignores or blocks, the program starts with every signal at its
// default and none blocked.
TEST(Pty, ProgramStartsWithDefaultSignals) {
  const int ignored[] = {SIGHUP, SIGINT, SIGPIPE, SIGUSR1, SIGTERM};
  struct sigaction ignore = {}, saved[std::size(ignored)] = {};
  ignore.sa_handler = SIG_IGN;
  for (size_t i = 0; i < std::size(ignored); ++i) {
    ASSERT_EQ(::sigaction(ignored[i], &ignore, &saved[i]), 0);
  }
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigaddset(&block, SIGQUIT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  auto pty = start({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"});
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr), 0);
  for (size_t i = 0; i < std::size(ignored); ++i) {
    ASSERT_EQ(::sigaction(ignored[i], &saved[i], nullptr), 0);
  }
  ASSERT_NE(pty, nullptr);
  EXPECT_EQ(pump(*pty, nullptr), "SigBlk:\t0000000000000000\r\nSigIgn:\t0000000000000000\r\n");
}

// Out of descriptors at each step of the start (the terminal's two ends, the wake-up
// counter, the pipe that reports a failed start): the error says so, and no descriptor and no
// child is left behind.
#if defined(__SANITIZE_ADDRESS__)
#define ZAV_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZAV_TEST_SANITIZED 1
#endif
#endif

TEST(Pty, OutOfDescriptorsReportsErrorAndLeavesNothing) {
#ifdef ZAV_TEST_SANITIZED
  // The sanitizers' own checks open descriptors (a pipe to probe memory, the thread map),
  // so with none left they fail on their own; the plain build runs this.
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  auto is_free = [](int fd) { return ::fcntl(fd, F_GETFD) == -1 && errno == EBADF; };
  auto open_count = [&] {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) n += is_free(fd) ? 0 : 1;
    return n;
  };
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  for (int room = 0; room < 4; ++room) {
    SCOPED_TRACE(room);
    // A limit that leaves exactly `room` descriptors free below it.
    int limit = 0;
    for (int free_seen = 0;; ++limit) {
      if (is_free(limit) && free_seen++ == room) break;
    }
    const int before = open_count();
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(limit);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    SpawnOptions o;
    o.argv = {"/bin/true"};
    SpawnError err;
    auto pty = Pty::spawn(o, &err);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(pty, nullptr);
    EXPECT_EQ(err.code, EMFILE);
    EXPECT_EQ(open_count(), before);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// Frees the session on a thread of its own; false when that has not returned in kPatience (the
// thread is then left behind).
bool frees_in_time(std::unique_ptr<Pty> pty) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> freed = done->get_future();
  std::thread([p = std::move(pty), done]() mutable {
    p.reset();
    done->set_value();
  }).detach();
  return freed.wait_for(kPatience) == std::future_status::ready;
}

// Also when the process ignores SIGCHLD, so that the system reaps the children itself: a wait
// for the killed program then fails with ECHILD, which must end the wait, not repeat it.
TEST(Pty, FreedSessionLeavesNoChild) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  } cases[] = {
      {"exits on hang-up", {"sleep", "60"}},
      {"ignores hang-up", {"sh", "-c", "trap '' HUP; echo ready; while :; do sleep 1; done"}},
      {"already exited", {"true"}},
  };
  for (bool system_reaps : {false, true}) {
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = system_reaps ? SIG_IGN : SIG_DFL;
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (system_reaps ? ", SIGCHLD ignored" : ""));
      auto pty = start(c.argv);
      ASSERT_NE(pty, nullptr);
      pid_t pid = pty->pid();
      ASSERT_GT(pid, 0);
      if (c.argv[0] == "sh")
        pump(*pty, nullptr,
             [](const std::string& s) { return s.find("ready") != std::string::npos; });
      if (c.argv[0] == "true") pump(*pty, nullptr);
      if (!frees_in_time(std::move(pty))) {
        ADD_FAILURE() << "freeing the session does not return";
        continue;
      }
      EXPECT_TRUE(gone(pid));
      EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
      EXPECT_EQ(errno, ECHILD);
    }
    ASSERT_EQ(::sigaction(SIGCHLD, &before, nullptr), 0);
  }
}

// The wait status is the program's own, however it ended, and stays the same once taken;
// none while the program runs.
TEST(Pty, ExitStatusAndEndOfOutput) {
  const struct {
    const char* script;
    bool exited;
    int code;  // exit code or signal number
  } cases[] = {
      {"printf done; exit 3", true, 3},
      {"printf done", true, 0},
      {"printf done; kill -TERM $$", false, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto pty = start({"/bin/sh", "-c", c.script});  // not looked up: nothing resets errno
    ASSERT_NE(pty, nullptr);
    EXPECT_EQ(pump(*pty, nullptr), "done");
    EXPECT_TRUE(pty->reader_finished());
    std::optional<int> status;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!(status = pty->try_wait()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WIFEXITED(*status), c.exited);
    EXPECT_EQ(c.exited ? WEXITSTATUS(*status) : WTERMSIG(*status), c.code);
    EXPECT_EQ(pty->try_wait(), status);  // asked again: the same
    EXPECT_FALSE(pty->write("x"));       // nobody is left to read it
  }
  auto running = start({"sleep", "60"});
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->try_wait(), std::nullopt);
  EXPECT_TRUE(running->write("x"));
}

TEST(Pty, InputReachesTheProgramAndWakesTheReader) {
  auto pty = start({"cat"});
  ASSERT_NE(pty, nullptr);
  std::atomic<int> wakes{0};
  pty->set_waker([&] { ++wakes; });
  ASSERT_TRUE(pty->write("hello\r"));
  std::string out = pump(*pty, nullptr, [](const std::string& s) {
    return s.find("hello\r\nhello\r\n") != std::string::npos;  // echo, then cat's copy
  });
  EXPECT_NE(out.find("hello\r\nhello\r\n"), std::string::npos) << out;
  EXPECT_GT(wakes.load(), 0);
  pty->set_waker(nullptr);
}

TEST(Pty, TheEchoOfOneKeyIsReportedAsOutput) {
  // A single byte is all a typed key's echo is; the session asks has_output() before taking.
  auto pty = start({"cat"});
  ASSERT_NE(pty, nullptr);
  ASSERT_TRUE(pty->write("a"));
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!pty->has_output() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(pty->has_output());
  EXPECT_EQ(pty->take_output(), "a");
  EXPECT_FALSE(pty->has_output());
}

TEST(Pty, InputForAProgramThatDoesNotReadIsQueued) {
  // write() takes what the terminal does not and returns; it does not wait for the program.
  auto pty = start({"sh", "-c", "stty raw -echo; echo ready; sleep 2"});
  ASSERT_NE(pty, nullptr);
  pump(*pty, nullptr, [](const std::string& s) { return s.find("ready") != std::string::npos; });
  EXPECT_TRUE(pty->write(std::string(100000, 'x')));
  EXPECT_FALSE(pty->reader_finished());
  // The program ends with the input still queued: the queue is dropped and the output ends.
  EXPECT_EQ(pump(*pty, nullptr), "");
  EXPECT_TRUE(pty->reader_finished());
  EXPECT_FALSE(pty->write("x"));
}

TEST(Pty, InputUpToTheQueueBoundIsTakenAndPastItRefused) {
  SpawnOptions o;
  o.argv = {"sh", "-c", "stty raw -echo; echo ready; sleep 2"};
  o.env = session_environment(o.cols, o.rows);
  o.max_queued_input = 1000;
  SpawnError err;
  auto pty = Pty::spawn(o, &err);
  ASSERT_NE(pty, nullptr) << err.text;
  pump(*pty, nullptr, [](const std::string& s) { return s.find("ready") != std::string::npos; });
  EXPECT_FALSE(pty->write(std::string(1001, 'x')));
  EXPECT_TRUE(pty->write(std::string(1000, 'x')));
}

TEST(Pty, LargeInputIsQueuedWithoutBlocking) {
  // 300 kB is far more than the terminal buffers: write() must return at once and the reader
  // thread must hand the rest over as the program reads.
  auto pty = start({"sh", "-c", "stty raw -echo; echo ready; head -c 300000 | wc -c"});
  ASSERT_NE(pty, nullptr);
  pump(*pty, nullptr, [](const std::string& s) { return s.find("ready") != std::string::npos; });
  ASSERT_TRUE(pty->write(std::string(300000, 'x')));
  std::string out = pump(*pty, nullptr);
  EXPECT_NE(out.find("300000"), std::string::npos) << out;
  // Input written while earlier input waits in the queue comes after it.
  auto ordered = start({"sh", "-c", "stty raw -echo; echo ready; head -c 200300 | tr -s ABC"});
  ASSERT_NE(ordered, nullptr);
  pump(*ordered, nullptr,
       [](const std::string& s) { return s.find("ready") != std::string::npos; });
  ASSERT_TRUE(ordered->write(std::string(200000, 'A')));
  ASSERT_TRUE(ordered->write(std::string(100, 'B')));
  ASSERT_TRUE(ordered->write(std::string(200, 'C')));
  EXPECT_EQ(pump(*ordered, nullptr), "ABC");
}

TEST(Pty, ResizeReachesTheProgram) {
  // (columns, rows) asked for and the "rows columns" the program reads: at least one of each.
  const std::vector<std::tuple<uint16_t, uint16_t, std::string>> cases = {
      {33, 7, "7 33"}, {1, 1, "1 1"}, {0, 0, "1 1"}, {1, 2, "2 1"}, {2, 0, "1 2"}};
  for (const auto& [cols, rows, want] : cases) {
    auto pty = start({"sh", "-c", "read x; stty size"}, 80, 24);
    ASSERT_NE(pty, nullptr);
    ASSERT_TRUE(pty->resize(cols, rows));
    ASSERT_TRUE(pty->write("\r"));
    std::string out = pump(*pty, nullptr);
    EXPECT_NE(out.find("\n" + want + "\r"), std::string::npos) << want << ": " << out;
    // Started at that size, the program reads the same.
    auto started = start({"stty", "size"}, cols, rows);
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(pump(*started, nullptr), want + "\r\n");
  }
}

TEST(Pty, QueryAnswersReachTheProgram) {
  // The program asks for the device attributes and the cursor position and prints the answers
  // in hexadecimal.
  auto pty = start({"sh", "-c",
                    "stty raw -echo; printf '\\033[c'; a=$(dd bs=1 count=7 2>/dev/null); "
                    "printf '\\033[3;5H\\033[6n'; b=$(dd bs=1 count=6 2>/dev/null); "
                    "printf '\\033[H\\033[2J%s|%s' \"$(printf %s \"$a\" | od -An -tx1)\" "
                    "\"$(printf %s \"$b\" | od -An -tx1)\""},
                   80, 24);
  ASSERT_NE(pty, nullptr);
  Screen screen(24, 80, 100);
  screen.set_output([&](std::string_view b) { pty->write(b); });
  pump(*pty, &screen);
  std::string text = row_text(screen, 0);
  EXPECT_NE(text.find("1b 5b 3f 31 3b 32 63"), std::string::npos) << text;  // ESC [ ? 1 ; 2 c
  EXPECT_NE(text.find("1b 5b 33 3b 35 52"), std::string::npos) << text;     // ESC [ 3 ; 5 R
}

TEST(Pty, UnreadOutputStopsTheReaderAndNothingIsLost) {
  constexpr size_t kBound = 16384;
  auto pty =
      start({"sh", "-c", "head -c 200000 /dev/zero | tr '\\000' x; printf END"}, 80, 24, kBound);
  ASSERT_NE(pty, nullptr);
  std::atomic<int> wakes{0};
  pty->set_waker([&] { ++wakes; });
  // Nobody takes output: the reader stops near the bound and the program waits.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(pty->reader_finished());
  EXPECT_LE(wakes.load(), 1);  // reads into a buffer nobody emptied wake nobody
  std::string all = pty->take_output();
  EXPECT_GE(all.size(), kBound);
  EXPECT_LE(all.size(), kBound + 4096);
  // Small pieces from here on; each is the oldest output not yet taken.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    const bool finished = pty->reader_finished();
    std::string piece = pty->take_output(1000);
    EXPECT_LE(piece.size(), 1000u);
    all += piece;
    if (finished && !pty->has_output()) break;
    if (piece.empty()) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(all.size(), 200003u);
  EXPECT_EQ(all.find_first_not_of('x'), 200000u);
  EXPECT_EQ(all.substr(200000), "END");
  EXPECT_GT(wakes.load(), 0);
  pty->set_waker(nullptr);
}

TEST(Pty, DescriptorsDoNotLeakIntoTheProgram) {
  // A descriptor this process left inheritable, and every descriptor of other sessions, must
  // not reach the program.
  int leak = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leak, 0);
  auto other = start({"sleep", "60"});
  ASSERT_NE(other, nullptr);
  auto pty = start({"sh", "-c", "ls -l /proc/$$/fd"});
  ASSERT_NE(pty, nullptr);
  std::string out = pump(*pty, nullptr);
  ::close(leak);
  EXPECT_EQ(out.find("/dev/null"), std::string::npos) << out;
  EXPECT_EQ(out.find("ptmx"), std::string::npos) << out;
  EXPECT_EQ(out.find("eventfd"), std::string::npos) << out;
  EXPECT_EQ(out.find("pipe:"), std::string::npos) << out;
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  // Nor a program this process starts by other means while a session runs.
  FILE* listing = ::popen("ls -l /proc/self/fd", "r");
  ASSERT_NE(listing, nullptr);
  std::string other_out;
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, listing)) > 0;) other_out.append(buf, n);
  ::pclose(listing);
  EXPECT_EQ(other_out.find("ptmx"), std::string::npos) << other_out;
  EXPECT_EQ(other_out.find("eventfd"), std::string::npos) << other_out;
  EXPECT_EQ(other_out.find("/dev/pts/"), std::string::npos) << other_out;
}

}  // namespace
}  // namespace zav::term

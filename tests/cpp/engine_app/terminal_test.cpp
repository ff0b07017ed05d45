#include "engine_app/terminal.h"

#include "engine_core/tree/tree.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace engine_app::terminal {
namespace {

using engine_core::node::CellColor;
using engine_core::node::Node;
using engine_core::node::NodeKind;
using engine_core::node::TerminalCell;
using namespace std::chrono_literals;

// Guards against a hang only; nothing here measures time.
constexpr auto kPatience = 20s;

// The two accesses a session needs from a tree, counting writes.
struct FakeTree {
  std::map<NodeId, Node> nodes;
  int writes = 0;
  std::uint32_t next = 1;

  const Node* get(NodeId id) const {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
  }
  Node* get_mut(NodeId id) {
    ++writes;
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
  }
  NodeId add(NodeKind kind) {
    NodeId id{next++, 1};
    Node n;
    n.kind = std::move(kind);
    n.id = id;
    nodes.emplace(id, std::move(n));
    return id;
  }
  NodeId add_terminal(std::uint16_t cols, std::uint16_t rows) {
    return add(TerminalState::create(cols, rows, "Hack Nerd Font Mono", 14.0f));
  }
  TerminalState& state(NodeId id) { return *nodes.at(id).kind.terminal(); }
};
static_assert(NodeStore<FakeTree>);
static_assert(NodeStore<engine_core::tree::Tree>);

std::unique_ptr<TerminalSession> start(std::vector<std::string> argv, std::uint16_t cols = 80,
                                       std::uint16_t rows = 24, std::size_t scrollback = 100) {
  SpawnResult r = TerminalSession::spawn(std::move(argv), cols, rows, scrollback);
  EXPECT_TRUE(r) << (r.failure ? r.failure->message : "");
  return std::move(r.session);
}

std::string row_text(const TerminalState& s, std::uint16_t row) {
  std::string out;
  for (std::uint16_t c = 0; c < s.cols; ++c) {
    char32_t ch = s.cell(c, row).ch;
    out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

template <class T>
const TerminalState& state_of(const T& tree, NodeId id) {
  return *tree.get(id)->kind.terminal();
}

// Drains frame by frame until `done` holds for the node's state.
template <class T>
void pump(TerminalSession& session, T& tree, NodeId id,
          const std::function<bool(const TerminalState&)>& done) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    session.drain_into(tree, id);
    if (done(state_of(tree, id))) return;
    std::this_thread::sleep_for(1ms);
  }
  ADD_FAILURE() << "timed out; row 0: " << row_text(state_of(tree, id), 0);
}

bool row_is(const TerminalState& s, std::uint16_t row, const std::string& text) {
  return row < s.rows && row_text(s, row) == text;
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Restores TERM when a test changed it.
class TermVar {
 public:
  TermVar() {
    if (const char* t = std::getenv("TERM")) saved_ = t;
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

TEST(TerminalSession, ShellSeesTermColumnsAndLines) {
  TermVar restore;
  struct Case {
    const char* term;  // nullptr: unset in this process
    std::string expected;
  } cases[] = {
      {nullptr, "xterm-256color 50 10"},
      {"dumb", "xterm-256color 50 10"},  // an inherited TERM is replaced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.term) {
      ::setenv("TERM", c.term, 1);
    } else {
      ::unsetenv("TERM");
    }
    auto session = start({"sh", "-c", R"(printf "%s %s %s" "$TERM" "$COLUMNS" "$LINES")"}, 50, 10);
    ASSERT_NE(session, nullptr);
    engine_core::tree::Tree tree;
    NodeId id = tree.insert(TerminalState::create(50, 10, "Hack Nerd Font Mono", 14.0f), {}, {});
    tree.take_touched();
    pump(*session, tree, id, [&](const TerminalState& s) { return row_is(s, 0, c.expected); });
    const TerminalState& s = state_of(tree, id);
    EXPECT_EQ(s.cols, 50);
    EXPECT_EQ(s.rows, 10);
    EXPECT_EQ(s.cells.size(), 500u);
    EXPECT_EQ(s.cursor.row, 0);
    EXPECT_EQ(s.cursor.col, c.expected.size());
    EXPECT_TRUE(s.cursor.visible);
    // A drain that stores the screen marks the node for the renderer; one with nothing
    // new leaves the tree alone.
    auto touched = tree.take_touched().first;
    EXPECT_FALSE(touched.empty());
    EXPECT_EQ(std::count(touched.begin(), touched.end(), id), std::ssize(touched));
    EXPECT_FALSE(session->drain_into(tree, id));
    EXPECT_TRUE(tree.take_touched().first.empty());
  }
}

TEST(TerminalSession, CellsColoursAttributesAndCursor) {
  // Direct orange "A", indexed-colour bold "B", faint italic underlined inverse "C", then
  // "e" with a combining acute accent; the cursor is hidden at the end.
  auto session = start({"printf",
                        "\\033[38;2;255;128;0mA\\033[0m\\033[1;38;5;196;48;5;21mB\\033[0m"
                        "\\033[2;3;4;7mC\\033[0me\\314\\201\\033[?25lZ"});
  ASSERT_NE(session, nullptr);
  FakeTree tree;
  NodeId id = tree.add_terminal(80, 24);
  pump(*session, tree, id, [](const TerminalState& s) { return s.cell(4, 0).ch == U'Z'; });
  const TerminalState& s = tree.state(id);

  const TerminalCell& a = s.cell(0, 0);
  EXPECT_EQ(a.ch, U'A');
  ASSERT_EQ(a.fg.kind, CellColor::Kind::Direct);
  EXPECT_FLOAT_EQ(a.fg.color.r, 1.0f);
  EXPECT_NEAR(a.fg.color.g, 0.50196f, 1e-5);
  EXPECT_FLOAT_EQ(a.fg.color.b, 0.0f);
  EXPECT_FLOAT_EQ(a.fg.color.a, 1.0f);
  EXPECT_EQ(a.bg, CellColor::default_color());

  const TerminalCell& b = s.cell(1, 0);
  EXPECT_EQ(b.fg, CellColor::indexed(196));
  EXPECT_EQ(b.bg, CellColor::indexed(21));
  EXPECT_TRUE(b.bold);
  EXPECT_FALSE(b.faint || b.italic || b.underline || b.inverse);

  const TerminalCell& c = s.cell(2, 0);
  EXPECT_FALSE(c.bold);
  EXPECT_TRUE(c.faint && c.italic && c.underline && c.inverse);

  EXPECT_EQ(s.cell(3, 0).ch, U'e');          // the combining mark is not kept
  EXPECT_EQ(s.cell(50, 5), TerminalCell{});  // an empty cell: space, defaults, no attributes
  EXPECT_EQ(s.cursor.col, 5);
  EXPECT_FALSE(s.cursor.visible);
}

// Combining marks are kept beside the cells, and go with them: a cell written anew has
// only its own, also after earlier copies of the screen held one.
TEST(TerminalSession, CombiningMarksGoWithTheirCells) {
  auto session =
      start({"sh", "-c", R"(printf 'ae\314\201'; read x; printf '\033[H\033[2Jxy')"}, 20, 3);
  ASSERT_NE(session, nullptr);
  FakeTree tree;
  NodeId id = tree.add_terminal(20, 3);
  pump(*session, tree, id, [](const TerminalState& s) { return row_is(s, 0, "ae"); });
  EXPECT_EQ(tree.state(id).marks_of(1, 0), std::u32string_view(U"\u0301"));
  EXPECT_EQ(tree.state(id).marks.size(), 1u);
  ASSERT_TRUE(session->write("\r"));
  pump(*session, tree, id, [](const TerminalState& s) { return row_is(s, 0, "xy"); });
  EXPECT_TRUE(tree.state(id).marks.empty());
  EXPECT_EQ(tree.state(id).marks_of(1, 0), std::u32string_view());
}

TEST(TerminalSession, AlternateScreenIsShownWhileInUse) {
  auto session = start(
      {"sh", "-c", R"(printf 'primary\033[?1049h\033[Halt'; read x; printf '\033[?1049l')"}, 30, 5);
  ASSERT_NE(session, nullptr);
  FakeTree tree;
  NodeId id = tree.add_terminal(30, 5);
  pump(*session, tree, id, [](const TerminalState& s) { return row_is(s, 0, "alt"); });
  ASSERT_TRUE(session->write("\r"));
  pump(*session, tree, id, [](const TerminalState& s) { return row_is(s, 0, "primary"); });
}

TEST(TerminalSession, PasteIsBracketedOnlyWhenTheProgramAsks) {
  // The program reads a plain paste, turns bracketed paste on, reads a second paste and
  // prints both in hexadecimal.
  auto session =
      start({"sh", "-c",
             "stty raw -echo; read_n() { dd bs=1 count=$1 2>/dev/null; }; "
             "printf ready; a=$(read_n 2); printf '\\033[?2004hon'; b=$(read_n 14); "
             "printf '\\033[H\\033[2J%s|%s' \"$a\" \"$(printf %s \"$b\" | od -An -tx1)\""});
  ASSERT_NE(session, nullptr);
  FakeTree tree;
  NodeId id = tree.add_terminal(80, 24);
  pump(*session, tree, id, [](const TerminalState& s) { return row_is(s, 0, "ready"); });
  ASSERT_TRUE(session->paste_text("ab"));
  pump(*session, tree, id, [](const TerminalState& s) { return row_is(s, 0, "readyon"); });
  // An end marker inside the text cannot close the bracket early.
  ASSERT_TRUE(session->paste_text("x\x1b[201~y"));
  pump(*session, tree, id,
       [](const TerminalState& s) { return row_text(s, 0).find('|') != std::string::npos; });
  const std::string text = row_text(tree.state(id), 0);
  EXPECT_EQ(text.substr(0, 3), "ab|");
  // ESC [ 2 0 0 ~ x y ESC [ 2 0 1 ~
  EXPECT_NE(text.find("1b 5b 32 30 30 7e 78 79 1b 5b 32 30 31 7e"), std::string::npos) << text;
}

TEST(TerminalSession, InputWakesAndQueryAnswersReturn) {
  // The program asks for the device attributes and prints the answer in hexadecimal; the
  // answer only arrives when the session feeds its output to the screen.
  auto session =
      start({"sh", "-c",
             "stty raw -echo; read_one() { dd bs=1 count=$1 2>/dev/null; }; "
             "printf ready; k=$(read_one 2); printf '\\033[c'; a=$(read_one 7); "
             "printf '\\033[H\\033[2J%s|%s' \"$k\" \"$(printf %s \"$a\" | od -An -tx1)\""});
  ASSERT_NE(session, nullptr);
  std::atomic<int> wakes{0};
  session->set_waker([&] { ++wakes; });
  FakeTree tree;
  NodeId id = tree.add_terminal(80, 24);
  pump(*session, tree, id, [](const TerminalState& s) { return row_is(s, 0, "ready"); });
  ASSERT_TRUE(session->write("ok"));
  pump(*session, tree, id,
       [](const TerminalState& s) { return row_text(s, 0).find('|') != std::string::npos; });
  std::string text = row_text(tree.state(id), 0);
  EXPECT_EQ(text.substr(0, 3), "ok|");
  EXPECT_NE(text.find("1b 5b 3f 31 3b 32 63"), std::string::npos) << text;  // ESC [ ? 1 ; 2 c
  EXPECT_GT(wakes.load(), 0);
  session->set_waker(nullptr);
}

TEST(TerminalSession, ResizeFollowsTheNodeAndClampsTheSelection) {
  auto session = start({"sh", "-c", "read x; stty size; echo $COLUMNS; read y"}, 80, 24);
  ASSERT_NE(session, nullptr);
  FakeTree tree;
  NodeId id = tree.add_terminal(80, 24);
  TerminalState& s = tree.state(id);
  s.selection_start = std::pair<std::uint16_t, std::uint16_t>{2, 70};
  s.selection_end = std::pair<std::uint16_t, std::uint16_t>{23, 79};

  s.resize_grid(40, 10);  // what setting `cols` and `rows` does to the node
  session->drain_into(tree, id);
  EXPECT_EQ(session->screen().cols(), 40);
  EXPECT_EQ(session->screen().rows(), 10);
  EXPECT_EQ(s.cols, 40);
  EXPECT_EQ(s.rows, 10);
  EXPECT_EQ(s.cells.size(), 400u);
  EXPECT_EQ(s.selection_start, (std::pair<std::uint16_t, std::uint16_t>{2, 39}));
  EXPECT_EQ(s.selection_end, (std::pair<std::uint16_t, std::uint16_t>{9, 39}));

  // The program sees the new size; COLUMNS keeps the value it started with.
  ASSERT_TRUE(session->write("\r"));
  pump(*session, tree, id, [](const TerminalState& st) { return row_is(st, 2, "80"); });
  EXPECT_EQ(row_text(tree.state(id), 1), "10 40");

  // Growing and shrinking follow too, one side at a time.
  const std::pair<std::uint16_t, std::uint16_t> sizes[] = {
      {100, 10}, {100, 30}, {60, 30}, {60, 12}};
  for (const auto& [cols, rows] : sizes) {
    s.resize_grid(cols, rows);
    session->drain_into(tree, id);
    EXPECT_EQ(session->screen().cols(), cols);
    EXPECT_EQ(session->screen().rows(), rows);
    EXPECT_EQ(s.cells.size(), std::size_t(cols) * rows);
  }
}

TEST(TerminalSession, ScrollByStopsAtTheLiveScreenAndTheOldestRow) {
  // 26 lines and the cursor's empty line on 24 rows: 3 rows go to the scrollback.
  auto session = start({"seq", "1", "26"}, 10, 24, 100);
  ASSERT_NE(session, nullptr);
  FakeTree tree;
  NodeId id = tree.add_terminal(10, 24);
  pump(*session, tree, id, [](const TerminalState& s) { return row_is(s, 22, "26"); });
  struct Step {
    std::int64_t lines;
    const char* top;
  } steps[] = {{-5, "4"}, {5, "1"}, {-1, "2"}, {INT64_MAX, "1"}, {INT64_MIN, "4"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.lines);
    session->scroll_by(tree, id, step.lines);
    EXPECT_EQ(row_text(tree.state(id), 0), step.top);
  }
}

TEST(TerminalSession, OutputIsTakenEvenWithoutItsNode) {
  auto session = start({"sh", "-c", "printf hello; read x"});
  ASSERT_NE(session, nullptr);
  FakeTree tree;
  NodeId box = tree.add(engine_core::node::BoxKind{});
  NodeId missing{99, 1};
  // Wait for the output to arrive, then take it for a box and for a missing node.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool taken = false;
  while (!taken && std::chrono::steady_clock::now() < deadline) {
    taken = session->drain_into(tree, box);
    if (!taken) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(taken);
  EXPECT_FALSE(session->drain_into(tree, missing));  // nothing pending any more
  session->scroll_by(tree, missing, 3);
  EXPECT_EQ(tree.writes, 0);
  EXPECT_TRUE(tree.nodes.at(box).kind.terminal() == nullptr);
  // The output was fed: a terminal node synced now shows it.
  NodeId id = tree.add_terminal(80, 24);
  session->sync_state(tree, id);
  EXPECT_EQ(row_text(tree.state(id), 0), "hello");
}

TEST(TerminalSession, OutputPastTheBoundWaitsAndIsNeverLost) {
  // Three megabytes while nobody drains (the pending bound is one), then frames with a
  // budget that lets each feed only one piece: every byte arrives, in order.
  auto session = start({"sh", "-c", "head -c 3200037 /dev/zero | tr '\\000' x; printf END"});
  ASSERT_NE(session, nullptr);
  FakeTree tree;
  NodeId id = tree.add_terminal(80, 24);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(session->has_pending());
  FeedBudget one_piece;
  one_piece.deadline = std::chrono::steady_clock::now();
  int unlocked_calls = 0;
  one_piece.unlocked = [&](const std::function<void()>& feed) {
    ++unlocked_calls;
    feed();
  };
  TerminalSessions sessions;
  sessions.insert(id, std::move(session));
  const std::string last = std::string(37, 'x') + "END";
  const auto done = [&] { return row_is(state_of(tree, id), state_of(tree, id).cursor.row, last); };
  bool left_over = false;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    const auto drained = sessions.drain_all(tree, one_piece);
    left_over |= drained.took && drained.pending;
    if (!drained.pending) std::this_thread::sleep_for(1ms);
  }
  const TerminalState& s = state_of(tree, id);
  EXPECT_TRUE(done()) << row_text(s, s.cursor.row);
  for (std::uint16_t r = 0; r < s.cursor.row; ++r)
    EXPECT_TRUE(row_is(s, r, std::string(80, 'x'))) << r;
  EXPECT_TRUE(left_over);  // the budget did cut frames short
  EXPECT_GT(unlocked_calls, 0);
}

TEST(TerminalSession, AFrameOutOfBudgetFeedsOnePieceOfAtMostFourKibibytes) {
  // 9999 characters on a screen that holds them all: frames whose budget has run out feed
  // one piece each, so the cursor never moves more than 4096 cells a frame, and all the
  // output arrives over at least three frames. The same holds when the feeding runs
  // through the loop's runner (which lets other threads in meanwhile), once a frame.
  for (const bool runner : {false, true}) {
    SCOPED_TRACE(runner ? "through the runner" : "directly");
    auto session = start({"sh", "-c", "head -c 9999 /dev/zero | tr '\\000' x"}, 80, 200);
    ASSERT_NE(session, nullptr);
    FakeTree tree;
    NodeId id = tree.add_terminal(80, 200);
    std::this_thread::sleep_for(300ms);  // let it pile up
    FeedBudget spent;
    spent.deadline = std::chrono::steady_clock::now();
    int runs = 0;
    if (runner) {
      spent.unlocked = [&runs](const std::function<void()>& feed) {
        ++runs;
        feed();
      };
    }
    TerminalSessions sessions;
    sessions.insert(id, std::move(session));
    std::size_t fed = 0;
    int frames = 0;
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (fed < 9999 && std::chrono::steady_clock::now() < deadline) {
      if (!sessions.drain_all(tree, spent).took) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      const TerminalState& s = state_of(tree, id);
      const std::size_t at = std::size_t{s.cursor.row} * 80 + s.cursor.col;
      EXPECT_LE(at - fed, 4096u) << "frame " << frames;
      fed = at;
      ++frames;
      if (runner) EXPECT_GE(runs, frames);  // every frame that fed went through it
    }
    EXPECT_EQ(fed, 9999u);
    EXPECT_GE(frames, 3);
  }
}

TEST(TerminalSession, MegabytesOfOutputInOneFrame) {
  // Everything collected before the loop ran arrives in one drain.
  auto session = start({"sh", "-c", "head -c 6000000 /dev/zero | tr '\\000' x; printf END"});
  ASSERT_NE(session, nullptr);
  FakeTree tree;
  NodeId id = tree.add_terminal(80, 24);
  // Let it pile up as it does before the loop runs (how much arrives does not matter for
  // passing; megabytes fed in one call used to overflow the emulator's stack).
  std::this_thread::sleep_for(300ms);
  pump(*session, tree, id, [](const TerminalState& s) {
    return row_text(s, s.cursor.row).find("END") != std::string::npos;
  });
}

TEST(TerminalSession, BadShellGivesTheMessageAndNoChild) {
  struct Case {
    std::string shell;
    std::string message;
  } cases[] = {
      {"/nonexistent/zav-shell",
       "failed to start terminal shell '/nonexistent/zav-shell': No such file or directory"},
      {"/", "failed to start terminal shell '/': Permission denied"},
      {"", "failed to start terminal shell '': No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    SpawnResult r = TerminalSession::spawn(c.shell, 80, 24);
    EXPECT_FALSE(r);
    ASSERT_TRUE(r.failure.has_value());
    EXPECT_EQ(r.failure->message, c.message);
    EXPECT_TRUE(no_children());
  }
}

TEST(TerminalSession, EndedSessionLeavesNoChild) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool through_map;  // ended by draining after its node was freed
  } cases[] = {
      {"exits on hang-up", {"sleep", "60"}, false},
      {"ignores hang-up",
       {"sh", "-c", "trap '' HUP; echo ready; while :; do sleep 1; done"},
       false},
      {"node freed", {"sleep", "60"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = start(c.argv);
    ASSERT_NE(session, nullptr);
    pid_t pid = session->pid();
    ASSERT_GT(pid, 0);
    FakeTree tree;
    NodeId id = tree.add_terminal(80, 24);
    if (c.argv[0] == "sh") {
      pump(*session, tree, id, [](const TerminalState& s) { return row_is(s, 0, "ready"); });
    }
    if (c.through_map) {
      TerminalSessions sessions;
      sessions.insert(id, std::move(session));
      sessions.drain_all(tree);
      EXPECT_EQ(sessions.size(), 1u);  // its node still lives
      tree.nodes.erase(id);
      sessions.drain_all(tree);
      EXPECT_TRUE(sessions.empty());
    } else {
      session.reset();
    }
    EXPECT_TRUE(gone(pid));
    EXPECT_TRUE(no_children());
  }
}

TEST(TerminalKeys, BytesForKeysAndText) {
  namespace in = engine_core::input;
  // In the engine's key order.
  // Plain, with Shift (taken from the event), and with Ctrl held.
  struct Case {
    const char* name;
    std::string bytes, shifted, ctrl;
  } cases[] = {
      {"tab", "\x09", "\x1b[Z", "\x09"},
      {"enter", "\x0d", "\x0d", "\x0d"},
      {"space", " ", " ", std::string(1, '\0')},
      {"escape", "\x1b", "\x1b", "\x1b"},
      {"backspace", "\x7f", "\x7f", "\x08"},
      {"delete", "\x1b[3~", "\x1b[3;2~", "\x1b[3;5~"},
      {"arrow_left", "\x1b[D", "\x1b[1;2D", "\x1b[1;5D"},
      {"arrow_right", "\x1b[C", "\x1b[1;2C", "\x1b[1;5C"},
      {"arrow_up", "\x1b[A", "\x1b[1;2A", "\x1b[1;5A"},
      {"arrow_down", "\x1b[B", "\x1b[1;2B", "\x1b[1;5B"},
      {"home", "\x1b[H", "\x1b[1;2H", "\x1b[1;5H"},
      {"end", "\x1b[F", "\x1b[1;2F", "\x1b[1;5F"},
      {"page_up", "\x1b[5~", "\x1b[5;2~", "\x1b[5;5~"},
      {"page_down", "\x1b[6~", "\x1b[6;2~", "\x1b[6;5~"},
  };
  in::Modifiers ctrl;
  ctrl.ctrl = true;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto key = static_cast<in::Key>(i);
    ASSERT_EQ(in::key_name(key), c.name);
    EXPECT_EQ(input_bytes_for(in::KeyDown{key, false}), c.bytes);
    EXPECT_EQ(input_bytes_for(in::KeyDown{key, true}), c.shifted);
    EXPECT_EQ(input_bytes_for(in::KeyDown{key, false}, ctrl), c.ctrl);
    for (bool shift : {false, true})
      EXPECT_EQ(input_bytes_for(in::KeyUp{key, shift}), std::nullopt);
  }
  // Application cursor keys.
  EXPECT_EQ(input_bytes_for(in::KeyDown{in::Key::ArrowUp, false}, {}, {true, false}), "\x1bOA");
  EXPECT_EQ(input_bytes_for(in::Text{"\xc3\xa9"}), "\xc3\xa9");
  EXPECT_EQ(input_bytes_for(in::Text{"a\xff"}), "a\xef\xbf\xbd");  // invalid UTF-8 replaced
  EXPECT_EQ(input_bytes_for(in::Copy{}), std::nullopt);
  EXPECT_EQ(input_bytes_for(in::Shortcut{U'a'}), std::nullopt);
  EXPECT_EQ(input_bytes_for(in::KeyInput{true, false, "a"}), std::nullopt);
  EXPECT_EQ(input_bytes_for(in::Preedit{"x"}), std::nullopt);
}

// Presses that only their key event carries; the rest come with the events that follow.
TEST(TerminalKeys, BytesForKeyPresses) {
  namespace in = engine_core::input;
  in::Modifiers none, alt, shift;
  alt.alt = true;
  shift.shift = true;
  const zav::term::KeyModes normal, keypad{false, true};
  struct Case {
    const char* what;
    in::KeyInput key;
    in::Modifiers mods;
    zav::term::KeyModes modes;
    std::optional<std::string> bytes;
  } cases[] = {
      {"F5", {true, false, "f5"}, none, normal, "\x1b[15~"},
      {"Shift+F1", {true, false, "f1"}, shift, normal, "\x1b[1;2P"},
      {"Insert", {true, false, "insert"}, none, normal, "\x1b[2~"},
      {"Alt+x", {true, false, "x"}, alt, normal, "\x1bx"},
      {"AltGr+q typing @", {true, false, "@", false, true}, alt, normal, std::nullopt},
      {"keypad 1, application keypad", {true, false, "1", true}, none, keypad, "\x1bOq"},
      {"keypad Enter, application keypad", {true, false, "enter", true}, none, keypad, "\x1bOM"},
      {"keypad 1, normal keypad", {true, false, "1", true}, none, normal, std::nullopt},
      {"a", {true, false, "a"}, none, keypad, std::nullopt},
      {"Alt+ArrowUp comes with the key-down", {true, false, "arrow_up"}, alt, normal, std::nullopt},
      {"release", {false, false, "f5"}, none, normal, std::nullopt},
      {"Shift alone", {true, false, "shift"}, alt, normal, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(key_press_bytes(c.key, c.mods, c.modes), c.bytes);
  }
  // What such a press brings next is not sent again; other input is.
  struct Follow {
    in::InputEvent event;
    const char* key;
    bool follows;
  } follows[] = {
      {in::Text{"x"}, "x", true},
      {in::Text{"y"}, "x", false},
      {in::Shortcut{U'a'}, "A", true},
      {in::Shortcut{U'a'}, "k", false},
      {in::Shortcut{U'z'}, "k", false},
      // Each clipboard command follows only its own letter, in either case.
      {in::Copy{}, "c", true},
      {in::Copy{}, "C", true},
      {in::Copy{}, "a", false},
      {in::Copy{}, "x", false},
      {in::TerminalCopy{}, "c", true},
      {in::TerminalCopy{}, "v", false},
      {in::Cut{}, "x", true},
      {in::Cut{}, "c", false},
      {in::Cut{}, "z", false},
      {in::Paste{}, "v", true},
      {in::Paste{}, "V", true},
      {in::Paste{}, "a", false},
      {in::Paste{}, "x", false},
      {in::Paste{}, "insert", false},
      {in::KeyDown{in::Key::Enter}, "enter", true},
      {in::KeyDown{in::Key::Tab}, "enter", false},
      {in::Text{"f"}, "f5", false},
      {in::Wheel{}, "x", false},
  };
  for (const Follow& f : follows) EXPECT_EQ(follows_press(f.event, f.key), f.follows) << f.key;
}

TEST(TerminalSessions, EndAndTakeSayWhetherTheNodeHadASession) {
  TerminalSessions sessions;
  const NodeId a{1, 1}, b{2, 1}, none{3, 1};
  for (NodeId id : {a, b}) {
    auto session = start({"sleep", "60"});
    ASSERT_NE(session, nullptr);
    sessions.insert(id, std::move(session));
  }
  EXPECT_EQ(sessions.size(), 2u);
  EXPECT_FALSE(sessions.end(none));
  EXPECT_TRUE(sessions.end(a));
  EXPECT_FALSE(sessions.end(a));
  EXPECT_EQ(sessions.find(a), nullptr);
  EXPECT_EQ(sessions.take(none), nullptr);
  TerminalSession* held = sessions.find(b);
  auto taken = sessions.take(b);
  EXPECT_EQ(taken.get(), held);
  EXPECT_TRUE(sessions.empty());
  EXPECT_EQ(sessions.take(b), nullptr);
}

}  // namespace
}  // namespace engine_app::terminal

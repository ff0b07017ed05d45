// The running side of a terminal node: a program on a pseudo-terminal, its output fed
// through a screen emulator once per frame and copied into the node's `TerminalState`, the
// bytes sent for keys and typed text, and the scrollback view.
//
// Threads: a session is made, drained, resized, scrolled and dropped on the loop thread.
// The pseudo-terminal's reader thread only appends to the pending output and calls the
// waker; the waker may be replaced from the loop thread while the reader runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_core/input.h"
#include "engine_core/node.h"
#include "engine_core/node_id.h"
#include "term/pty.h"
#include "term/screen.h"

namespace engine_app::terminal {

using engine_core::node::NodeId;
using engine_core::node::TerminalState;

// Called on the reader thread when output arrives while none is pending; normally posts the
// loop's wake-up.
using Waker = std::function<void()>;

// What one frame may spend feeding terminal output to the emulators. Output left over stays
// pending (its program waits once the pending bound is reached) for the next frame.
struct FeedBudget {
  // Feeding stops at the first piece that ends past this time; each session feeds at least
  // one piece a frame, so none is starved by another.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Runs the feeding of one session when it has output; the loop passes one that lets other
  // threads take the interpreter lock meanwhile. Empty: the feeding runs directly.
  std::function<void(const std::function<void()>& feed)> unlocked;
};

// What a tree gives a session: read access for its checks and write access (which marks the
// node changed) only when it stores the screen.
template <class T>
concept NodeStore = requires(T& tree, const T& ctree, NodeId id) {
  { ctree.get(id) } -> std::convertible_to<const engine_core::node::Node*>;
  { tree.get_mut(id) } -> std::convertible_to<engine_core::node::Node*>;
};

struct SpawnFailure {
  std::string error;    // the system's text, e.g. "No such file or directory"
  std::string message;  // "failed to start terminal shell '<shell>': <error>"
};

class TerminalSession;

struct SpawnResult {
  std::unique_ptr<TerminalSession> session;  // null on failure
  std::optional<SpawnFailure> failure;
  explicit operator bool() const { return session != nullptr; }
};

class TerminalSession {
 public:
  static constexpr std::size_t kDefaultScrollbackLines = 1000;

  // Starts `shell` (no arguments added) on a pseudo-terminal of `cols` x `rows` cells, with
  // TERM=xterm-256color only when this process has no TERM, and COLUMNS and LINES set.
  // Sizes are brought into what a terminal node holds (1 to 1024 each). On failure nothing
  // is left running. Throws std::runtime_error("failed to spawn thread") when the reader
  // thread cannot start.
  static SpawnResult spawn(std::string shell, std::uint16_t cols, std::uint16_t rows,
                           std::size_t scrollback_lines = kDefaultScrollbackLines);
  // Same for a program with arguments; argv[0] names it in the failure message. The
  // arguments go to the program as they are, never through a shell.
  static SpawnResult spawn(std::vector<std::string> argv, std::uint16_t cols, std::uint16_t rows,
                           std::size_t scrollback_lines = kDefaultScrollbackLines);

  // Hangs the terminal up (SIGHUP) and reaps the program; one that ignores the hang-up is
  // killed after a short grace period.
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // The waker slot; an empty function clears it. Replacing it waits for a wake in progress.
  void set_waker(Waker waker);

  // Sends input to the program whole, without blocking. False when the program has closed
  // the terminal or too much input is queued; callers may ignore it.
  bool write(std::string_view bytes);
  // Sends pasted text, bracketed when the program asked for bracketed paste. A paste-end
  // marker inside the text is dropped, so pasted text can never end the bracket early.
  bool paste_text(std::string_view text);

  // Once per frame: follows a change of the node's `cols`/`rows` (resizing the
  // pseudo-terminal and the screen), then feeds what the program wrote since the last call,
  // as much as the budget allows, and stores the screen in the node. True when output was
  // taken in. When the node is gone or is not a terminal the output is still fed but
  // nothing is stored.
  template <NodeStore T>
  bool drain_into(T& tree, NodeId id, const FeedBudget& budget = {}) {
    if (const TerminalState* t = terminal_of(tree, id); t && needs_resize(*t)) {
      resize(t->cols, t->rows);
      sync_state(tree, id);
    }
    if (!feed_pending(budget)) return false;
    sync_state(tree, id);
    return true;
  }

  // Copies the screen (the alternate one while in use) into the node's state.
  template <NodeStore T>
  void sync_state(T& tree, NodeId id) {
    if (!terminal_of(tree, id)) return;
    write_state(*tree.get_mut(id)->kind.terminal());
  }

  // Sends the bytes of a key press or a paste: the view returns to the live screen first,
  // as in every common terminal, so that what the user types and its echo are seen.
  template <NodeStore T>
  void send_input(T& tree, NodeId id, std::string_view bytes) {
    to_live_screen(tree, id);
    write(bytes);
  }

  // The same for pasted text (see paste_text).
  template <NodeStore T>
  void paste(T& tree, NodeId id, std::string_view text) {
    to_live_screen(tree, id);
    paste_text(text);
  }

  template <NodeStore T>
  void to_live_screen(T& tree, NodeId id) {
    if (screen_->scrollback_offset() == 0) return;
    screen_->set_scrollback_offset(0);
    sync_state(tree, id);
  }

  // Moves the scrollback view by `lines` (positive: back into history), stopping at the
  // live screen and at the oldest row kept, then syncs.
  template <NodeStore T>
  void scroll_by(T& tree, NodeId id, std::int64_t lines) {
    scroll_view(lines);
    sync_state(tree, id);
  }

  // The steps the operations above are made of, for a caller that holds the state itself.
  bool needs_resize(const TerminalState& state) const;
  // Resizes the pseudo-terminal (a failure is ignored) and the screen.
  void resize(std::uint16_t cols, std::uint16_t rows);
  // Feeds pending output to the screen, within the budget; false when there was none.
  bool feed_pending(const FeedBudget& budget = {});
  // Output the program wrote that is not fed yet.
  bool has_pending() const;
  // Stores size, cells, cursor and cursor visibility. Palette and selection are left as they
  // are, except that a selection end outside the new grid is moved onto its last row/column.
  void write_state(TerminalState& state) const;
  void scroll_view(std::int64_t lines);

  // The key (as named in its key event) of a press whose bytes went with its key event:
  // the event the same press brings next (navigation key, text or shortcut) is dropped.
  // Taking the mark clears it.
  void mark_press_sent(std::string key) { press_sent_ = std::move(key); }
  std::optional<std::string> take_press_sent() { return std::exchange(press_sent_, std::nullopt); }

  pid_t pid() const;
  const zav::term::Screen& screen() const { return *screen_; }

 private:
  TerminalSession() = default;

  template <NodeStore T>
  static const TerminalState* terminal_of(const T& tree, NodeId id) {
    const engine_core::node::Node* n = tree.get(id);
    return n ? n->kind.terminal() : nullptr;
  }

  // Declared first so it goes last: the pseudo-terminal (and its reader) stop before the
  // screen whose answers they carry.
  std::unique_ptr<zav::term::Screen> screen_;
  std::unique_ptr<zav::term::Pty> pty_;
  std::optional<std::string> press_sent_;
};

// A window's sessions by node.
class TerminalSessions {
 public:
  void insert(NodeId id, std::unique_ptr<TerminalSession> session);
  TerminalSession* find(NodeId id);
  bool empty() const { return sessions_.empty(); }
  std::size_t size() const { return sessions_.size(); }

  // Gives every session the waker (run start) or clears it (an empty function).
  void set_waker(const Waker& waker);

  struct Drained {
    bool took = false;     // some session took output in
    bool pending = false;  // some session has output left for a later frame
  };

  // Drains every session once, each within an even share of what is left of the budget
  // (so one that prints without pause leaves the others theirs). A session whose node no
  // longer exists is ended afterwards (ids are never reused, so its node cannot return).
  template <NodeStore T>
  Drained drain_all(T& tree, const FeedBudget& budget = {}) {
    Drained out;
    FeedBudget share = budget;
    std::size_t left = sessions_.size();
    for (auto it = sessions_.begin(); it != sessions_.end(); --left) {
      share.deadline = even_share(budget.deadline, left);
      out.took |= it->second->drain_into(tree, it->first, share);
      if (tree.get(it->first) == nullptr) {
        it = sessions_.erase(it);
      } else {
        out.pending |= it->second->has_pending();
        ++it;
      }
    }
    return out;
  }

  // Ends the session of a node that was freed; false when it had none.
  bool end(NodeId id);
  // Takes the session of `id` out of the table (null when it has none).
  std::unique_ptr<TerminalSession> take(NodeId id);
  // Ends every session (the window is going).
  void clear() { sessions_.clear(); }

 private:
  // The deadline of one of `sessions` that split the time left until `deadline` evenly.
  static std::chrono::steady_clock::time_point even_share(
      std::chrono::steady_clock::time_point deadline, std::size_t sessions);

  std::map<NodeId, std::unique_ptr<TerminalSession>> sessions_;
};

// Bytes for a key-down of a navigation key as xterm sends it with the modifiers held (Shift
// taken from the event) and the program's key modes, or the UTF-8 of a text event (invalid
// sequences become U+FFFD); none for every other event.
std::optional<std::string> input_bytes_for(const engine_core::input::InputEvent& event,
                                           const engine_core::input::Modifiers& mods = {},
                                           zav::term::KeyModes modes = {});

// Bytes for a key press that only its key event can carry: function keys, Insert, Alt with a
// character and keypad keys in the application keypad mode. None for presses whose bytes come
// with the event that follows (navigation keys, typed text, Ctrl shortcuts); when this gives
// bytes, that following event must not be sent as well.
std::optional<std::string> key_press_bytes(const engine_core::input::KeyInput& key,
                                           const engine_core::input::Modifiers& mods,
                                           zav::term::KeyModes modes);

// Whether `event` is what a press of `key` (named as in its key event) brings after its key
// event: the navigation key, the typed text, or the Ctrl shortcut of that key. Function keys
// and Insert bring none.
bool follows_press(const engine_core::input::InputEvent& event, std::string_view key);

}  // namespace engine_app::terminal

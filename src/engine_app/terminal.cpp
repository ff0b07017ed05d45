/*
 * Backs terminal nodes. It starts a program on a pseudo-terminal and wires a screen emulator whose
 * query answers are written back to that pty. Each frame, pending output is moved into the screen
 * in pieces bounded by a time budget, then the screen's cells, marks, cursor and clamped selection
 * are copied into the node's TerminalState. TerminalSessions keys sessions by node and splits one
 * frame's budget across them. The free functions turn key and text events into terminal bytes:
 * key_press_bytes claims the presses only their key event can carry, and follows_press recognises
 * the event the same press brings next so that it can be dropped.
 */
#include "engine_app/terminal.h"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "term/cell.h"
#include "term/keys.h"

namespace engine_app::terminal {

namespace {

// The most output handed to the emulator in one call; the feeding budget is checked after
// each such piece.
constexpr std::size_t kFeedChunk = 4 * 1024;

using engine_core::node::CellColor;
using engine_core::node::TerminalCell;

// Maps the emulator's three color kinds onto node cell colors; the return after the switch covers
// a kind value outside the listed enumerators.
CellColor cell_color(const zav::term::Color& c) {
  switch (c.kind) {
    case zav::term::Color::Kind::Default:
      return CellColor::default_color();
    case zav::term::Color::Kind::Indexed:
      return CellColor::indexed(c.index);
    case zav::term::Color::Kind::Rgb: {
      const auto v = c.rgba();  // channels / 255, alpha 1
      return CellColor::direct(engine_core::Color{v[0], v[1], v[2], v[3]});
    }
  }
  return CellColor::default_color();
}

// Converts one emulator cell into the node's cell: glyph, both colors and the five style flags.
TerminalCell terminal_cell(const zav::term::Cell& c) {
  TerminalCell out;
  out.ch = c.ch;
  out.fg = cell_color(c.fg);
  out.bg = cell_color(c.bg);
  out.bold = c.bold;
  out.faint = c.faint;
  out.italic = c.italic;
  out.underline = c.underline;
  out.inverse = c.inverse;
  return out;
}

// Pairs are (row, column); an absent position stays absent in both directions.
std::optional<zav::term::GridPos> grid_pos(
    const std::optional<std::pair<std::uint16_t, std::uint16_t>>& p) {
  if (!p) return std::nullopt;
  return zav::term::GridPos{p->first, p->second};
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> row_col(
    const std::optional<zav::term::GridPos>& p) {
  if (!p) return std::nullopt;
  return std::pair{p->row, p->col};
}

// spawn and resize pass every size through these, so the pty, the screen and the stored state
// agree on a size the node can hold.
std::uint16_t clamp_cols(std::uint16_t n) { return TerminalState::clamp_cols(n); }
std::uint16_t clamp_rows(std::uint16_t n) { return TerminalState::clamp_rows(n); }

}  // namespace

// Wraps the shell as argv[0] with no further arguments.
SpawnResult TerminalSession::spawn(std::string shell, std::uint16_t cols, std::uint16_t rows,
                                   std::size_t scrollback_lines) {
  std::vector<std::string> argv;
  argv.push_back(std::move(shell));
  return spawn(std::move(argv), cols, rows, scrollback_lines);
}

// Sizes are clamped before they reach the environment, the pty and the screen alike. argv[0] is
// kept for the failure message, and an empty argv names an empty program. On failure only
// `failure` is set and `session` stays null.
SpawnResult TerminalSession::spawn(std::vector<std::string> argv, std::uint16_t cols,
                                   std::uint16_t rows, std::size_t scrollback_lines) {
  cols = clamp_cols(cols);
  rows = clamp_rows(rows);
  const std::string shell = argv.empty() ? std::string() : argv.front();

  zav::term::SpawnOptions options;
  options.argv = std::move(argv);
  options.env = zav::term::session_environment(cols, rows);
  options.cols = cols;
  options.rows = rows;

  SpawnResult result;
  zav::term::SpawnError error;
  std::unique_ptr<zav::term::Pty> pty = zav::term::Pty::spawn(options, &error);
  if (!pty) {
    result.failure = SpawnFailure{error.text, zav::term::spawn_failure_message(shell, error.text)};
    return result;
  }

  // The constructor is private, so the session is made with new rather than make_unique.
  std::unique_ptr<TerminalSession> session(new TerminalSession());
  session->screen_ = std::make_unique<zav::term::Screen>(rows, cols, scrollback_lines);
  session->pty_ = std::move(pty);
  // Answers to the program's queries (device attributes, cursor reports) go back to it.
  zav::term::Pty* writer = session->pty_.get();
  // The lambda keeps a raw pointer to the pty the session owns, so answers go straight to the
  // program's input.
  session->screen_->set_output([writer](std::string_view bytes) { writer->write(bytes); });
  result.session = std::move(session);
  return result;
}

TerminalSession::~TerminalSession() = default;

void TerminalSession::set_waker(Waker waker) { pty_->set_waker(std::move(waker)); }

bool TerminalSession::write(std::string_view bytes) { return pty_->write(bytes); }

// Every occurrence of the bracket-end marker is cut out before sending. For example, "a" + marker
// + "b" is sent as "ab". The screen is told a paste is under way for the length of the write.
bool TerminalSession::paste_text(std::string_view text) {
  static constexpr std::string_view kEnd = "\x1b[201~";
  std::string body;
  body.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    if (text.compare(at, kEnd.size(), kEnd) == 0) {
      at += kEnd.size();
    } else {
      body += text[at++];
    }
  }
  screen_->begin_paste();
  const bool ok = pty_->write(zav::term::paste_bytes(body));
  screen_->end_paste();
  return ok;
}

bool TerminalSession::needs_resize(const TerminalState& state) const {
  // Compares the node's requested size with the screen's current size; any difference triggers a
  // resize.
  return state.cols != screen_->cols() || state.rows != screen_->rows();
}

void TerminalSession::resize(std::uint16_t cols, std::uint16_t rows) {
  // The node may hold an unclamped size; after write_state the clamped screen size is written back
  // to it.
  cols = clamp_cols(cols);
  rows = clamp_rows(rows);
  (void)pty_->resize(cols, rows);  // the screen follows even when the pty refuses
  screen_->resize(rows, cols);
}

bool TerminalSession::feed_pending(const FeedBudget& budget) {
  // With nothing pending, `unlocked` is never called, so no lock is given up for nothing.
  if (!pty_->has_output()) return false;
  // Output is taken in pieces: the emulator's parser keeps a run of printable text on the
  // stack (four bytes a character), so megabytes fed at once would overflow it, and the
  // budget is checked between pieces. The screen completes a sequence cut between two
  // calls, so any split is safe.
  bool took = false;
  const auto feed = [&] {
    // The do-while always takes at least one piece, even when the deadline has already passed;
    // that is how every session gets output each frame. Feeding stops when the pty has nothing
    // left or when a piece ends past the deadline.
    do {
      const std::string piece = pty_->take_output(kFeedChunk);
      if (piece.empty()) break;
      screen_->feed(piece);
      took = true;
    } while (std::chrono::steady_clock::now() < budget.deadline);
  };
  // The loop's wrapper lets other threads run while a session feeds; without it the feeding runs
  // in place.
  if (budget.unlocked) {
    budget.unlocked(feed);
  } else {
    feed();
  }
  return took;
}

bool TerminalSession::has_pending() const { return pty_->has_output(); }

// Copies a consistent snapshot into the node. The cell list is resized to cols x rows, padding
// with default cells or dropping extras. Marks whose cell index falls outside the grid are
// dropped. The stored selection is clamped to the snapshot's size.
void TerminalSession::write_state(TerminalState& state) const {
  zav::term::ScreenSnapshot snap = screen_->snapshot();
  std::vector<TerminalCell> cells;
  cells.reserve(snap.cells.size());
  for (const zav::term::Cell& c : snap.cells) cells.push_back(terminal_cell(c));
  // The snapshot always holds rows x cols cells; anything else would break the grid's
  // indexing, so pad or cut rather than trust it blindly.
  cells.resize(static_cast<std::size_t>(snap.cols) * snap.rows);

  state.cols = snap.cols;
  state.rows = snap.rows;
  state.cells = std::move(cells);
  state.marks.clear();
  // Marks are moved out of the local snapshot rather than copied.
  for (auto& [index, marks] : snap.marks) {
    if (index < state.cells.size())
      state.marks.emplace_back(static_cast<std::uint32_t>(index), std::move(marks));
  }
  state.cursor.col = snap.cursor_col;
  state.cursor.row = snap.cursor_row;
  state.cursor.visible = snap.cursor_visible;

  // A selection made on a larger grid must not point past this one.
  zav::term::GridSelection clamped = zav::term::clamp_selection(
      {grid_pos(state.selection_start), grid_pos(state.selection_end)}, snap.cols, snap.rows);
  state.selection_start = row_col(clamped.start);
  state.selection_end = row_col(clamped.end);
}

void TerminalSession::scroll_view(std::int64_t lines) { screen_->scroll_by(lines); }

pid_t TerminalSession::pid() const { return pty_->pid(); }

// ---- TerminalSessions ------------------------------------------------------------

void TerminalSessions::insert(NodeId id, std::unique_ptr<TerminalSession> session) {
  // An existing session for the same node is replaced, and the old one is destroyed.
  sessions_[id] = std::move(session);
}

TerminalSession* TerminalSessions::find(NodeId id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

void TerminalSessions::set_waker(const Waker& waker) {
  for (auto& [id, session] : sessions_) session->set_waker(waker);
}

// Returns the deadline for one session's share of the time left. With 30 ms left and 3 sessions,
// it returns now + 10 ms. In drain_all, the next session then splits whatever remains between 2. A
// deadline already passed, the unbounded maximum or a single session is returned unchanged, which
// also keeps deadline - now from overflowing at the maximum.
std::chrono::steady_clock::time_point TerminalSessions::even_share(
    std::chrono::steady_clock::time_point deadline, std::size_t sessions) {
  const auto now = std::chrono::steady_clock::now();
  if (sessions <= 1 || deadline <= now || deadline == std::chrono::steady_clock::time_point::max())
    return deadline;
  return now + (deadline - now) / sessions;
}

// Destroying the session hangs its program up; returns false when the node had no session.
bool TerminalSessions::end(NodeId id) { return sessions_.erase(id) > 0; }

// Moves the session out so the caller owns it and the table no longer drains it.
std::unique_ptr<TerminalSession> TerminalSessions::take(NodeId id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  auto out = std::move(it->second);
  sessions_.erase(it);
  return out;
}

// ---- Key bytes ---------------------------------------------------------------------

namespace {

// Shift is passed separately because input_bytes_for takes it from the key event and
// key_press_bytes from the held modifiers.
zav::term::KeyMods key_mods(const engine_core::input::Modifiers& m, bool shift) {
  return zav::term::KeyMods{shift, m.alt, m.ctrl};
}

// An "f" followed by at least one digit: "f12" matches, while "f" and "fx" do not.
bool is_function_key(std::string_view name) {
  return name.size() >= 2 && name[0] == 'f' &&
         name.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

}  // namespace

// Only key-down and text events produce bytes here; every other event yields none.
std::optional<std::string> input_bytes_for(const engine_core::input::InputEvent& event,
                                           const engine_core::input::Modifiers& mods,
                                           zav::term::KeyModes modes) {
  namespace in = engine_core::input;
  if (const auto* down = std::get_if<in::KeyDown>(&event)) {
    return zav::term::key_press_bytes(in::key_name(down->key), key_mods(mods, down->shift), modes);
  }
  if (const auto* text = std::get_if<in::Text>(&event)) return zav::term::text_bytes(text->text);
  return std::nullopt;
}

// Release events never produce bytes. Alt does not count when AltGr produced the key. Keypad keys
// are claimed only in application keypad mode. For example, Alt with a non-navigation key gives
// bytes here, and the following text event must be dropped. A plain Ctrl letter gives none and is
// sent with its shortcut event.
std::optional<std::string> key_press_bytes(const engine_core::input::KeyInput& key,
                                           const engine_core::input::Modifiers& mods,
                                           zav::term::KeyModes modes) {
  namespace in = engine_core::input;
  if (!key.pressed) return std::nullopt;
  const bool alt = mods.alt && !key.alt_graph;
  const bool keypad = key.keypad && modes.application_keypad;
  const bool navigation = in::key_from_name(key.key).has_value();
  // Navigation keys, text and Ctrl shortcuts are sent from the events that follow.
  if (!keypad && !(alt && !navigation) && !is_function_key(key.key) && key.key != "insert")
    return std::nullopt;
  zav::term::KeyMods m = key_mods(mods, mods.shift);
  // The Alt flag is replaced with the AltGr-filtered one.
  m.alt = alt;
  return zav::term::key_press_bytes(key.key, m, modes, key.keypad);
}

// Matches a key-down by its key name and a text event by equal text. For a one-character key, the
// character is lowercased with |0x20, so "C" and "c" both match a Shortcut for 'c'. Copy and
// TerminalCopy also match 'c', Cut matches 'x' and Paste matches 'v'.
bool follows_press(const engine_core::input::InputEvent& event, std::string_view key) {
  namespace in = engine_core::input;
  if (const auto* down = std::get_if<in::KeyDown>(&event)) return in::key_name(down->key) == key;
  if (const auto* text = std::get_if<in::Text>(&event)) return text->text == key;
  // Ctrl with a letter: the shortcut or clipboard command of that letter.
  if (key.size() != 1) return false;
  const char letter = static_cast<char>(key[0] | 0x20);
  if (const auto* s = std::get_if<in::Shortcut>(&event))
    return s->letter == static_cast<char32_t>(letter);
  if (std::holds_alternative<in::Copy>(event) || std::holds_alternative<in::TerminalCopy>(event))
    return letter == 'c';
  if (std::holds_alternative<in::Cut>(event)) return letter == 'x';
  if (std::holds_alternative<in::Paste>(event)) return letter == 'v';
  return false;
}

}  // namespace engine_app::terminal

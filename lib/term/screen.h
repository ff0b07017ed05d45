// VT100/xterm screen emulator: primary and alternate screens, a bounded scrollback of our own
// and a view offset into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "term/cell.h"
#include "term/keys.h"

namespace zav::term {

// What the screen shows right now: `rows` x `cols` cells row by row, top row first, and the cursor.
struct ScreenSnapshot {
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::vector<Cell> cells;
  // The characters after a cell's first one (combining marks), by index into `cells`, in
  // index order; rows shown from the scrollback have none.
  std::vector<std::pair<size_t, std::u32string>> marks;
  uint16_t cursor_col = 0;
  uint16_t cursor_row = 0;
  bool cursor_visible = true;
};

// Used from one thread at a time (the loop thread); nothing here locks.
class Screen {
 public:
  // A zero row count is taken as 1 and fewer than two columns as 2; a grid of more than
  // 2^20 cells gets fewer rows.
  Screen(uint16_t rows, uint16_t cols, size_t scrollback_lines);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Where the emulator's answers to terminal queries (device attributes, cursor position
  // reports, ...) go; normally the pseudo-terminal's writer. Without a sink they are dropped.
  void set_output(std::function<void(std::string_view)> sink);

  // Feeds program output. An escape sequence or UTF-8 character cut at the end of `bytes` is
  // completed by the next call.
  void feed(std::string_view bytes);

  // Marks the start and end of pasted input: when the program has turned on bracketed
  // paste, the marker sequences go to the output sink; otherwise nothing is sent.
  void begin_paste();
  void end_paste();

  // Resizes both screens (sizes taken as in the constructor); rows pushed off the top of the
  // primary screen go to the scrollback.
  void resize(uint16_t rows, uint16_t cols);

  // The key modes the program has set (application cursor keys and keypad).
  KeyModes key_modes() const;

  uint16_t rows() const;
  uint16_t cols() const;
  bool alternate_screen() const;
  bool cursor_hidden() const;
  // The cursor on the live screen, clamped to the grid.
  GridPos cursor() const;

  // Scrollback: the lines held, and the view offset (rows back from the live screen). The
  // alternate screen has no scrollback; its offset is always 0.
  size_t scrollback_lines() const;
  size_t scrollback_capacity() const;
  size_t scrollback_offset() const;
  // Sets the view offset, limited to the scrollback held.
  void set_scrollback_offset(size_t offset);
  // Moves the view by `lines` (positive: back into history) with saturation, then limits it.
  void scroll_by(int64_t lines);

  // A cell of the view (scrollback offset applied); a blank cell outside the grid.
  Cell cell(uint16_t row, uint16_t col) const;
  // The whole view. The cursor is moved down with the view while scrolled back and reported
  // not visible when that puts it below the grid or when the program hid it.
  ScreenSnapshot snapshot() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zav::term

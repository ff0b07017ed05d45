#include "term/screen.h"

#include <vterm.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <string>

#include "term/sgr_rewriter.h"

namespace zav::term {

namespace {

constexpr uint32_t kWideContinuation = 0xffffffffu;

char32_t first_char(const VTermScreenCell& c) {
  uint32_t ch = c.chars[0];
  if (ch == 0 || ch == kWideContinuation) return U' ';
  if (ch > 0x10ffff || (ch >= 0xd800 && ch <= 0xdfff)) return U'\ufffd';
  return static_cast<char32_t>(ch);
}

Color color_of(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) {
    return Color::default_color();
  }
  if (VTERM_COLOR_IS_INDEXED(&c)) return Color::indexed(c.indexed.idx);
  return Color::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

Cell cell_of(const VTermScreenCell& c) {
  Cell out;
  out.ch = first_char(c);
  out.fg = color_of(c.fg, true);
  out.bg = color_of(c.bg, false);
  out.bold = c.attrs.bold;
  out.faint = c.attrs.font == 1;  // see sgr_rewriter.h
  out.italic = c.attrs.italic;
  out.underline = c.attrs.underline != VTERM_UNDERLINE_OFF;
  out.inverse = c.attrs.reverse;
  return out;
}

// Whether an emulator cell reads as a blank cell (space, default colours, no attributes).
bool is_blank(const VTermScreenCell& c) {
  const VTermScreenCellAttrs& a = c.attrs;
  return (c.chars[0] == 0 || c.chars[0] == ' ') && !a.bold && !a.underline && !a.italic &&
         !a.reverse && a.font != 1 && VTERM_COLOR_IS_DEFAULT_FG(&c.fg) &&
         VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
}

// The emulator keeps two screens of about 36 bytes a cell; larger grids are cut down (fewer
// rows) rather than exhausting memory.
constexpr size_t kMaxCells = size_t{1} << 20;

void fit_grid(uint16_t& rows, uint16_t& cols) {
  if (rows == 0) rows = 1;
  // libvterm writes past the end of a one-column line when a double-width character
  // arrives; two columns always hold one.
  if (cols < 2) cols = 2;
  if (static_cast<size_t>(rows) * cols > kMaxCells) {
    rows = static_cast<uint16_t>(std::max<size_t>(1, kMaxCells / cols));
  }
}

}  // namespace

struct Screen::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  detail::SgrRewriter rewriter;
  detail::EmulatorGuard guard;
  std::string scratch;
  std::function<void(std::string_view)> output;
  std::string* probe = nullptr;  // while set, the emulator's output goes here instead

  std::deque<std::vector<Cell>> scrollback;  // oldest first; trailing blank cells trimmed
  size_t capacity = 0;
  size_t offset = 0;
  bool alternate = false;
  bool cursor_visible = true;
  uint16_t rows = 1, cols = 1;

  void clamp_offset() { offset = std::min(offset, scrollback.size()); }

  // Writes `prefix`, then moves the cursor into the grid; with no prefix, only when it is
  // outside.
  void cursor_into_grid(std::string_view prefix) {
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    const int row = std::clamp(pos.row, 0, rows - 1), col = std::clamp(pos.col, 0, cols - 1);
    if (prefix.empty() && row == pos.row && col == pos.col) return;
    const std::string fix = std::string(prefix) + "\x1b[" + std::to_string(row + 1) + ";" +
                            std::to_string(col + 1) + "H";
    vterm_input_write(vt, fix.data(), fix.size());
  }

  static int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->alternate = val->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = val->boolean;
    return 1;
  }

  static int on_pushline(int ncols, const VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->capacity == 0) return 1;
    int used = ncols;
    while (used > 0 && is_blank(cells[used - 1])) --used;
    std::vector<Cell> line;
    line.reserve(static_cast<size_t>(std::max(used, 0)));
    for (int i = 0; i < used; ++i) line.push_back(cell_of(cells[i]));
    self->scrollback.push_back(std::move(line));
    if (self->scrollback.size() > self->capacity) self->scrollback.pop_front();
    return 1;
  }

  static int on_popline(int ncols, VTermScreenCell* cells, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->scrollback.empty()) return 0;
    const std::vector<Cell>& line = self->scrollback.back();
    VTermColor default_fg, default_bg;
    vterm_state_get_default_colors(self->state, &default_fg, &default_bg);
    default_fg.type |= VTERM_COLOR_DEFAULT_FG;
    default_bg.type |= VTERM_COLOR_DEFAULT_BG;
    for (int i = 0; i < ncols; ++i) {
      Cell c = static_cast<size_t>(i) < line.size() ? line[static_cast<size_t>(i)] : Cell{};
      VTermScreenCell& v = cells[i];
      v = VTermScreenCell{};
      v.chars[0] = c.ch == U' ' ? 0 : static_cast<uint32_t>(c.ch);
      v.width = 1;
      v.attrs.bold = c.bold;
      v.attrs.font = c.faint ? 1 : 0;
      v.attrs.italic = c.italic;
      v.attrs.underline = c.underline ? VTERM_UNDERLINE_SINGLE : VTERM_UNDERLINE_OFF;
      v.attrs.reverse = c.inverse;
      auto to_vterm = [](const Color& col, const VTermColor& dflt, VTermColor* outc) {
        switch (col.kind) {
          case Color::Kind::Default:
            *outc = dflt;
            break;
          case Color::Kind::Indexed:
            vterm_color_indexed(outc, col.index);
            break;
          case Color::Kind::Rgb:
            vterm_color_rgb(outc, col.r, col.g, col.b);
            break;
        }
      };
      to_vterm(c.fg, default_fg, &v.fg);
      to_vterm(c.bg, default_bg, &v.bg);
    }
    self->scrollback.pop_back();
    self->clamp_offset();
    return 1;
  }

  static void on_output(const char* s, size_t len, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->probe) {
      self->probe->append(s, len);
    } else if (self->output) {
      self->output(std::string_view(s, len));
    }
  }

  size_t view_offset() const { return alternate ? 0 : std::min(offset, scrollback.size()); }

  // The cell of the view at (row, col); `marks`, when given, gets the characters after its
  // first one.
  Cell view_cell(uint16_t row, uint16_t col, std::u32string* marks = nullptr) const {
    if (row >= rows || col >= cols) return Cell{};
    size_t k = view_offset();
    if (row < k) {
      const std::vector<Cell>& line = scrollback[scrollback.size() - k + row];
      return col < line.size() ? line[col] : Cell{};
    }
    VTermScreenCell vc;
    if (!vterm_screen_get_cell(screen, VTermPos{static_cast<int>(row - k), col}, &vc)) {
      return Cell{};
    }
    if (marks && vc.chars[0] != 0 && vc.chars[0] != kWideContinuation) {
      for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && vc.chars[i] != 0; ++i) {
        const uint32_t ch = vc.chars[i];
        marks->push_back(ch > 0x10ffff || (ch >= 0xd800 && ch <= 0xdfff) ? U'\ufffd' : ch);
      }
    }
    return cell_of(vc);
  }
};

Screen::Screen(uint16_t rows, uint16_t cols, size_t scrollback_lines)
    : impl_(std::make_unique<Impl>()) {
  static const VTermScreenCallbacks kCallbacks = {
      nullptr,                        // damage
      nullptr,                        // moverect
      nullptr,                        // movecursor
      &Screen::Impl::on_settermprop,  // settermprop
      nullptr,                        // bell
      nullptr,                        // resize
      &Screen::Impl::on_pushline,     // sb_pushline
      &Screen::Impl::on_popline,      // sb_popline
  };
  Impl& s = *impl_;
  fit_grid(rows, cols);
  s.rows = rows;
  s.cols = cols;
  s.capacity = scrollback_lines;
  s.vt = vterm_new(s.rows, s.cols);
  if (!s.vt) throw std::bad_alloc();
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, &Impl::on_output, &s);
  s.state = vterm_obtain_state(s.vt);
  s.screen = vterm_obtain_screen(s.vt);
  vterm_screen_set_callbacks(s.screen, &kCallbacks, &s);
  vterm_screen_enable_altscreen(s.screen, 1);
  vterm_screen_reset(s.screen, 1);
}

Screen::~Screen() {
  if (impl_ && impl_->vt) vterm_free(impl_->vt);
}

void Screen::set_output(std::function<void(std::string_view)> sink) {
  impl_->output = std::move(sink);
}

void Screen::begin_paste() { vterm_keyboard_start_paste(impl_->vt); }
void Screen::end_paste() { vterm_keyboard_end_paste(impl_->vt); }

void Screen::feed(std::string_view bytes) {
  Impl& s = *impl_;
  s.scratch.clear();
  // "ESC [ 3 J" (erase saved lines) clears our scrollback, as in xterm, at its place in the
  // stream: what comes before it is parsed first.
  auto write = [&s](std::string_view b) { vterm_input_write(s.vt, b.data(), b.size()); };
  auto repeat = [&](unsigned count, std::string_view glyph) {
    // The last character again up to the end of the cursor's line, as the emulator's own
    // repeat does.
    VTermPos pos;
    vterm_state_get_cursorpos(s.state, &pos);
    const unsigned room = pos.col < s.cols ? static_cast<unsigned>(s.cols - pos.col) : 1;
    std::string run;
    for (unsigned k = std::min(count, room); k > 0; --k) run.append(glyph);
    write(run);
  };
  // A cursor restored from before the grid shrank is brought back into it.
  auto restored = [&s] { s.cursor_into_grid(""); };
  auto flush = [&](std::string& before) {
    s.guard.filter(before, write, repeat, restored);
    before.clear();
  };
  s.rewriter.feed(bytes, s.scratch, [&](std::string& before) {
    flush(before);
    s.scrollback.clear();
    s.offset = 0;
  });
  flush(s.scratch);
  s.clamp_offset();
}

void Screen::resize(uint16_t rows, uint16_t cols) {
  Impl& s = *impl_;
  fit_grid(rows, cols);
  if (rows == s.rows && cols == s.cols) return;
  const bool smaller = rows < s.rows || cols < s.cols;
  vterm_set_size(s.vt, rows, cols);
  s.rows = rows;
  s.cols = cols;
  if (smaller) {
    // The emulator keeps a scroll region, and after one was set a cursor, that no longer
    // fit the grid, and then moves rows by a negative length or erases past the grid. The
    // region goes back to the whole screen and the cursor into the grid.
    s.cursor_into_grid("\x1b[r");
  }
  s.clamp_offset();
}

KeyModes Screen::key_modes() const {
  // The emulator keeps the modes to itself; what it would send for a cursor key and a
  // keypad key tells them.
  Impl& s = *impl_;
  std::string sent;
  s.probe = &sent;
  vterm_keyboard_key(s.vt, VTERM_KEY_UP, VTERM_MOD_NONE);
  const bool cursor = sent != "\x1b[A";
  sent.clear();
  vterm_keyboard_key(s.vt, VTERM_KEY_KP_0, VTERM_MOD_NONE);
  const bool keypad = sent != "0";
  s.probe = nullptr;
  return KeyModes{cursor, keypad};
}

uint16_t Screen::rows() const { return impl_->rows; }
uint16_t Screen::cols() const { return impl_->cols; }
bool Screen::alternate_screen() const { return impl_->alternate; }
bool Screen::cursor_hidden() const { return !impl_->cursor_visible; }

GridPos Screen::cursor() const {
  VTermPos p;
  vterm_state_get_cursorpos(impl_->state, &p);
  int row = std::clamp(p.row, 0, impl_->rows - 1);
  int col = std::clamp(p.col, 0, impl_->cols - 1);
  return GridPos{static_cast<uint16_t>(row), static_cast<uint16_t>(col)};
}

size_t Screen::scrollback_lines() const { return impl_->scrollback.size(); }
size_t Screen::scrollback_capacity() const { return impl_->capacity; }
size_t Screen::scrollback_offset() const { return impl_->view_offset(); }

void Screen::set_scrollback_offset(size_t offset) {
  if (impl_->alternate) return;
  impl_->offset = std::min(offset, impl_->scrollback.size());
}

void Screen::scroll_by(int64_t lines) {
  size_t current = scrollback_offset();
  size_t next;
  if (lines < 0) {
    // -(lines + 1) + 1 avoids negating INT64_MIN
    size_t back = static_cast<size_t>(-(lines + 1)) + 1;
    next = back >= current ? 0 : current - back;
  } else {
    size_t fwd = static_cast<size_t>(lines);
    next = fwd > std::numeric_limits<size_t>::max() - current ? std::numeric_limits<size_t>::max()
                                                              : current + fwd;
  }
  set_scrollback_offset(next);
}

Cell Screen::cell(uint16_t row, uint16_t col) const { return impl_->view_cell(row, col); }

ScreenSnapshot Screen::snapshot() const {
  const Impl& s = *impl_;
  ScreenSnapshot snap;
  snap.cols = s.cols;
  snap.rows = s.rows;
  snap.cells.reserve(static_cast<size_t>(s.rows) * s.cols);
  std::u32string marks;
  for (uint16_t r = 0; r < s.rows; ++r) {
    for (uint16_t c = 0; c < s.cols; ++c) {
      snap.cells.push_back(s.view_cell(r, c, &marks));
      if (!marks.empty()) snap.marks.emplace_back(snap.cells.size() - 1, std::move(marks));
      marks.clear();
    }
  }
  GridPos cur = cursor();
  size_t row = cur.row + s.view_offset();
  snap.cursor_col = cur.col;
  snap.cursor_row = static_cast<uint16_t>(std::min<size_t>(row, s.rows - 1));
  snap.cursor_visible = s.cursor_visible && row < s.rows;
  return snap;
}

}  // namespace zav::term

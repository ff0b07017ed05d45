// Private: a pass over program output before the emulator sees it.
//
// It carries the faint attribute through the emulator, which has no cell bit for it, reports
// the erase-saved-lines sequence, which the emulator ignores, turns "ESC [ s" and "ESC [ u"
// (save and restore the cursor, ignored by the emulator) into ESC 7 and ESC 8, and gives
// extended colours in the colon form ("38:2:space:r:g:b", "38:2:r:g:b", "38:5:index") to
// the emulator in the semicolon form, as it reads the colon form's fields one place off. A guard
// after it keeps the emulator clear of input it cannot take.
//
// Faint (SGR 2) is re-expressed as alternate font 1 (SGR 11), which the emulator stores per
// cell and resets with SGR 0; SGR 22 (normal intensity) also selects font 0 again. Programs'
// own font selections (SGR 10-19) are dropped so that font 1 means faint and nothing else.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zav::term::detail {

class SgrRewriter {
 public:
  // Appends the rewritten form of `in` to `out`. An escape sequence cut at the end of `in` is
  // held back and completed by the next call. "ESC [ 3 J" (erase saved lines) is not copied:
  // `on_erase_saved` is called instead with the output so far, which it may consume.
  // Control sequences longer than 512 bytes, or with more than 16 parameters (SGR excepted:
  // it is split into several sequences), are dropped whole.
  void feed(std::string_view in, std::string& out,
            const std::function<void(std::string&)>& on_erase_saved = nullptr);

  // Rewrites the parameters of one SGR sequence (the text between "ESC [" and "m"); returns
  // false when the whole sequence should be dropped.
  static bool rewrite_params(std::string_view params, std::string& out);

 private:
  enum class State { Ground, Escape, Csi, Overlong };
  State state_ = State::Ground;
  bool plain_ = true;  // no private marker or intermediate byte seen in the held CSI
  std::string held_;
};

// The last pass before the emulator, over everything it is given, for its faults:
// - it keeps 16 parameters of a control sequence and writes past them when more come;
// - a C1 control written as a character (U+0080-U+009F) is printed as a glyph of width -1,
//   and erasing around such a glyph reads and writes outside the grid;
// - its UTF-8 decoder keeps a half-read character across controls and escape sequences, so
//   a lead byte, a control (NUL, CR, ...) or a whole sequence, then a continuation byte
//   still make one character: "\xc2 NUL \x80" becomes the C1 glyph above;
// - the repeat sequence (REP, "ESC [ n b") loops for ever when the last glyph had no
//   width (nothing printed yet, a lone combining mark, the C1 glyph above);
// - restoring a cursor saved before the grid shrank puts it outside the grid, where the
//   next erase or line attribute reaches past the rows.
// Its reading of where a control sequence starts is wider than the emulator's own (any
// bytes the emulator may skip inside an escape are skipped here too). In every such
// sequence the separators past the 15th are dropped, a sequence past 4096 bytes is dropped
// whole, and a repeat is never passed on: `repeat` gets its count and the last printed
// character instead. UTF-8 is checked here: the emulator is given whole, well-formed
// characters only, each at once; a byte that cannot start or continue one, and a character
// cut short by anything else, become U+FFFD, and C1 characters are dropped everywhere.
// A character whose bytes have not all arrived waits for the next call. After a sequence
// that restores the cursor (DECRC, or leaving the alternate screen with 1048 or 1049),
// `restored` is called with everything before it written, to bring the cursor back into
// the grid. The emulator's cursor save leaves out the character sets: the guard keeps them
// at each save (DECSC, entering the alternate screen with 1048 or 1049) and designates and
// shifts them again after each restore, as xterm does.
class EmulatorGuard {
 public:
  using Write = std::function<void(std::string_view)>;
  using Repeat = std::function<void(unsigned count, std::string_view glyph)>;
  using Restored = std::function<void()>;
  void filter(std::string_view bytes, const Write& write, const Repeat& repeat,
              const Restored& restored = nullptr);

 private:
  // G0-G3 as the sequences that designated them, and the shift that invoked one into GL.
  struct Charsets {
    std::string g[4] = {"\x1b(B", "\x1b)B", "\x1b*B", "\x1b+B"};
    std::string gl = "\x0f";
  };
  void track_charsets(std::string_view sequence);

  static constexpr size_t kMaxParams = 16;
  static constexpr size_t kMaxHeld = 4096;
  enum class State { Normal, Escape, Params, Dropping };
  State state_ = State::Normal;
  size_t separators_ = 0;
  std::string held_;        // the escape or control sequence being read, from its ESC
  std::string glyph_;       // UTF-8 bytes of the last printed character
  std::string partial_;     // a character whose bytes have not all arrived
  size_t partial_len_ = 0;  // how many bytes that character has
  Charsets charsets_, saved_charsets_;
};
}  // namespace zav::term::detail

// Private: a pass over program output before the emulator sees it.
//
// It carries the faint attribute through the emulator, which has no cell bit for it, and
// reports the erase-saved-lines sequence, which the emulator ignores. A guard after it keeps
// the emulator clear of input it cannot take.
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

// The last pass before the emulator, over everything it is given, for three of its faults:
// - it keeps 16 parameters of a control sequence and writes past them when more come;
// - a C1 control written as a character (U+0080-U+009F) is printed as a glyph of width -1;
// - the repeat sequence (REP, "ESC [ n b") loops for ever when the last glyph had no
//   width (nothing printed yet, a lone combining mark, the C1 glyph above).
// Its reading of where a control sequence starts is wider than the emulator's own (any
// bytes the emulator may skip inside an escape are skipped here too). In every such
// sequence the separators past the 15th are dropped, a sequence past 4096 bytes is dropped
// whole, and a repeat is never passed on: `repeat` gets its count and the last printed
// character instead. C1 characters are dropped everywhere.
class EmulatorGuard {
 public:
  using Write = std::function<void(std::string_view)>;
  using Repeat = std::function<void(unsigned count, std::string_view glyph)>;
  void filter(std::string_view bytes, const Write& write, const Repeat& repeat);

 private:
  static constexpr size_t kMaxParams = 16;
  static constexpr size_t kMaxHeld = 4096;
  enum class State { Normal, Escape, Params, Dropping };
  State state_ = State::Normal;
  size_t separators_ = 0;
  std::string held_;     // the escape or control sequence being read, from its ESC
  std::string glyph_;    // UTF-8 bytes of the last printed character
  std::string partial_;  // a character whose bytes have not all arrived
  bool held_c2_ = false;  // a 0xC2 byte whose follower has not arrived yet
};

}  // namespace zav::term::detail

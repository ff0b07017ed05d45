// Private: a pass over program output before the emulator sees it.
//
// It carries the faint attribute through the emulator, which has no cell bit for it,
// reports the erase-saved-lines sequence, which the emulator ignores, and takes over the
// repeat sequence (REP), which the emulator loops on for ever when the last thing printed
// had no width (nothing yet, or a lone combining mark).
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
  //
  // "ESC [ n b" (repeat the last printed character n times) is not copied either: `on_repeat`
  // gets the output so far, the count (at least 1) and the UTF-8 bytes of the last printed
  // character (empty when nothing was printed), and may consume the output. Without
  // `on_repeat` the sequence is dropped. Control sequences longer than 512 bytes, or with
  // more than 16 parameters (SGR excepted: it is split into several sequences), are
  // dropped whole.
  using RepeatHook = std::function<void(std::string& before, unsigned count, std::string_view glyph)>;
  void feed(std::string_view in, std::string& out,
            const std::function<void(std::string&)>& on_erase_saved = nullptr,
            const RepeatHook& on_repeat = nullptr);

  // Rewrites the parameters of one SGR sequence (the text between "ESC [" and "m"); returns
  // false when the whole sequence should be dropped.
  static bool rewrite_params(std::string_view params, std::string& out);

 private:
  // Notes the last printable character of ground text.
  void note_printed(std::string_view text);

  enum class State { Ground, Escape, Csi, Overlong };
  State state_ = State::Ground;
  std::string last_glyph_;  // UTF-8 bytes of the last printed character
  bool plain_ = true;  // no private marker or intermediate byte seen in the held CSI
  std::string held_;
};

}  // namespace zav::term::detail

// Private: a pass over program output before the emulator sees it.
//
// It carries the faint attribute through the emulator, which has no cell bit for it, and
// reports the erase-saved-lines sequence, which the emulator ignores.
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
  void feed(std::string_view in, std::string& out,
            const std::function<void(std::string&)>& on_erase_saved = nullptr);

  // Rewrites the parameters of one SGR sequence (the text between "ESC [" and "m"); returns
  // false when the whole sequence should be dropped.
  static bool rewrite_params(std::string_view params, std::string& out);

 private:
  enum class State { Ground, Escape, Csi };
  State state_ = State::Ground;
  bool plain_ = true;  // no private marker or intermediate byte seen in the held CSI
  std::string held_;
};

}  // namespace zav::term::detail

#include "term/sgr_rewriter.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace zav::term::detail {

namespace {

constexpr char kEsc = 0x1b;
constexpr size_t kMaxHeld = 512;  // longer control sequences are dropped
// libvterm keeps 16 parameters of a control sequence and writes past them when more come
// (each ';' or ':' starts one); sequences are kept within that.
constexpr size_t kMaxParams = 16;

size_t param_count(std::string_view params) {
  return 1 + static_cast<size_t>(std::count_if(params.begin(), params.end(),
                                               [](char c) { return c == ';' || c == ':'; }));
}

// The parameters between semicolons, empty ones included.
std::vector<std::string_view> split_params(std::string_view params) {
  std::vector<std::string_view> tokens;
  size_t pos = 0;
  while (true) {
    size_t semi = params.find(';', pos);
    tokens.push_back(params.substr(pos, semi == std::string_view::npos ? semi : semi - pos));
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  return tokens;
}

// Writes the parameters of one SGR sequence as as many sequences as the parameter limit
// needs, never splitting an extended colour; a single attribute over the limit is dropped.
void emit_sgr(std::string_view params, std::string& out) {
  const std::vector<std::string_view> tokens = split_params(params);
  std::string seq;
  size_t used = 0;
  auto flush = [&] {
    if (used == 0) return;
    out.append("\x1b[").append(seq).push_back('m');
    seq.clear();
    used = 0;
  };
  for (size_t i = 0; i < tokens.size();) {
    // One attribute: a token, or an extended colour with its 5;index or 2;r;g;b.
    size_t end = i + 1;
    if (tokens[i] == "38" || tokens[i] == "48" || tokens[i] == "58") {
      if (end < tokens.size()) end += tokens[end] == "5" ? 2 : tokens[end] == "2" ? 4 : 0;
      end = std::min(end, tokens.size());
    }
    size_t cost = 0;
    for (size_t k = i; k < end; ++k) cost += param_count(tokens[k]);
    if (cost <= kMaxParams) {
      if (used + cost > kMaxParams) flush();
      for (size_t k = i; k < end; ++k) {
        if (used > 0) seq.push_back(';');
        seq.append(tokens[k]);
        used += param_count(tokens[k]);
      }
    }
    i = end;
  }
  flush();
}

// Value of a parameter without sub-parameters; empty counts as 0; -1 when not a plain number.
long plain_value(std::string_view token) {
  if (token.empty()) return 0;
  long v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
    if (v > 1000000) return -1;
  }
  return v;
}

// An extended colour in the colon form ("38:5:index", "38:2:space:r:g:b" or "38:2:r:g:b")
// in the semicolon form the emulator reads right: it takes the colour-space field of the
// colon form for the red channel. Empty fields count as 0. Empty when `token` is not such a
// colour; "" with `drop` set when it is one without all its fields.
std::string colon_colour(std::string_view token, bool& drop) {
  drop = false;
  if (token.size() < 3 || (token.substr(0, 3) != "38:" && token.substr(0, 3) != "48:")) return {};
  std::vector<std::string_view> f;
  for (size_t pos = 0;;) {
    const size_t colon = token.find(':', pos);
    f.push_back(token.substr(pos, colon == std::string_view::npos ? colon : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  auto field = [](std::string_view v) { return v.empty() ? std::string("0") : std::string(v); };
  std::string out(token.substr(0, 2));
  if (f[1] == "5" && f.size() >= 3) return out + ";5;" + field(f[2]);
  if (f[1] == "2" && f.size() >= 5) {
    const size_t r = f.size() >= 6 ? 3 : 2;  // past the colour-space field when there is one
    return out + ";2;" + field(f[r]) + ";" + field(f[r + 1]) + ";" + field(f[r + 2]);
  }
  drop = f[1] == "2" || f[1] == "5";
  return {};
}

}  // namespace

bool SgrRewriter::rewrite_params(std::string_view params, std::string& out) {
  if (params.empty()) {
    return true;  // "ESC [ m": reset, font included
  }
  const std::vector<std::string_view> tokens = split_params(params);
  std::vector<std::string> result;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string_view t = tokens[i];
    long v = plain_value(t);
    bool drop = false;
    if (std::string colour = colon_colour(t, drop); !colour.empty()) {
      result.push_back(std::move(colour));
    } else if (drop) {
      // an extended colour without its channels sets nothing
    } else if (v == 38 || v == 48 || v == 58) {
      // Extended colour in the semicolon form: 5;index or 2;r;g;b follow and are copied as is.
      result.emplace_back(t);
      if (i + 1 < tokens.size()) {
        long kind = plain_value(tokens[i + 1]);
        size_t extra = kind == 5 ? 2 : kind == 2 ? 4 : 1;
        for (size_t k = 1; k <= extra && i + 1 < tokens.size(); ++k) {
          result.emplace_back(tokens[++i]);
        }
      }
    } else if (v == 2) {
      result.push_back("11");
    } else if (v == 22) {
      result.push_back("22");
      result.push_back("10");
    } else if (v >= 10 && v <= 19) {
      // dropped: font 1 is reserved for faint
    } else {
      result.emplace_back(t);  // includes other sub-parameter forms such as 4:3
    }
  }
  if (result.empty()) return false;
  for (size_t i = 0; i < result.size(); ++i) {
    if (i) out.push_back(';');
    out.append(result[i]);
  }
  return true;
}

void SgrRewriter::feed(std::string_view in, std::string& out,
                       const std::function<void(std::string&)>& on_erase_saved) {
  out.reserve(out.size() + in.size() + held_.size());
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    if (state_ == State::Ground) {
      const void* hit = std::memchr(in.data() + i, kEsc, n - i);
      size_t esc = hit ? static_cast<size_t>(static_cast<const char*>(hit) - in.data()) : n;
      out.append(in.data() + i, esc - i);
      i = esc;
      if (i < n) {
        held_.assign(1, kEsc);
        state_ = State::Escape;
        ++i;
      }
      continue;
    }
    unsigned char b = static_cast<unsigned char>(in[i++]);
    if (state_ == State::Overlong) {
      // Skipped up to its final byte (or whatever else ends a sequence).
      if ((b >= 0x40 && b <= 0x7e) || b == 0x18 || b == 0x1a) {
        state_ = State::Ground;
      } else if (b == kEsc) {
        held_.assign(1, kEsc);
        state_ = State::Escape;
      }
      continue;
    }
    if (state_ == State::Escape) {
      if (b == '[') {
        held_.push_back('[');
        plain_ = true;
        state_ = State::Csi;
      } else if (b == kEsc) {
        out.append(held_);
        held_.assign(1, kEsc);
      } else if ((b < 0x20 && b != 0x18 && b != 0x1a) || b == 0x7f) {
        // Other C0 controls (and DEL) act inside an escape sequence without ending it, as
        // in the emulator: "ESC NUL [" still opens a control sequence.
        out.push_back(static_cast<char>(b));
      } else {
        out.append(held_);
        out.push_back(static_cast<char>(b));
        held_.clear();
        state_ = State::Ground;
      }
      continue;
    }
    // Inside a control sequence.
    if (b >= 0x30 && b <= 0x3f) {
      if (b >= 0x3c) plain_ = false;  // private marker < = > ?
      held_.push_back(static_cast<char>(b));
    } else if (b >= 0x20 && b <= 0x2f) {
      plain_ = false;
      held_.push_back(static_cast<char>(b));
    } else if (b >= 0x40 && b <= 0x7e) {
      const std::string_view params(held_.data() + 2, held_.size() - 2);
      if (b == 'm' && plain_) {
        std::string rewritten;
        if (rewrite_params(params, rewritten)) {
          if (rewritten.empty())
            out.append("\x1b[m");
          else
            emit_sgr(rewritten, out);
        }
      } else if ((b == 's' || b == 'u') && plain_ && params.empty()) {
        // Save and restore the cursor (SCOSC, SCORC), which the emulator ignores: the DEC
        // forms do the same in xterm.
        out.append(b == 's' ? "\x1b"
                              "7"
                            : "\x1b"
                              "8");
      } else if (param_count(params) > kMaxParams) {
        // dropped: more parameters than the emulator holds
      } else if (b == 'J' && plain_ && on_erase_saved && std::string_view(held_).substr(2) == "3") {
        on_erase_saved(out);
      } else {
        out.append(held_);
        out.push_back(static_cast<char>(b));
      }
      held_.clear();
      state_ = State::Ground;
    } else if (b == kEsc) {
      out.append(held_);  // the sequence is abandoned; the emulator sees the same
      held_.assign(1, kEsc);
      state_ = State::Escape;
    } else if (b == 0x18 || b == 0x1a || b >= 0x80) {
      out.append(held_);
      out.push_back(static_cast<char>(b));
      held_.clear();
      state_ = State::Ground;
    } else {
      // Other C0 controls (and DEL) act in the middle of a sequence without ending it.
      out.push_back(static_cast<char>(b));
    }
    if (state_ == State::Csi && held_.size() > kMaxHeld) {
      held_.clear();
      state_ = State::Overlong;
    }
  }
}

namespace {

constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD

// How many bytes a character led by `b` has; 0 when `b` cannot lead one.
size_t utf8_length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Whether `b` may follow the bytes of `partial`. The second byte's range keeps out overlong
// forms, surrogates and code points past U+10FFFF.
bool continues(std::string_view partial, unsigned char b) {
  if (b < 0x80 || b > 0xBF) return false;
  if (partial.size() != 1) return true;
  switch (static_cast<unsigned char>(partial[0])) {
    case 0xE0:
      return b >= 0xA0;
    case 0xED:
      return b <= 0x9F;
    case 0xF0:
      return b >= 0x90;
    case 0xF4:
      return b <= 0x8F;
    default:
      return true;
  }
}

bool is_control(unsigned char b) { return b < 0x20 || b == 0x7f; }

// Whether a whole escape sequence (from its ESC to its final byte `final`) restores the
// saved cursor: DECRC, or a private mode reset of 1048 or 1049.
bool restores_cursor(std::string_view held, char final) {
  if (held.size() >= 2 && held[1] == '[') {
    if (final != 'l') return false;
    std::string params;
    for (char h : held.substr(2)) {
      if (!is_control(static_cast<unsigned char>(h))) params.push_back(h);
    }
    if (params.empty() || params[0] != '?') return false;
    for (const std::string_view p : split_params(std::string_view(params).substr(1))) {
      if (p == "1048" || p == "1049") return true;
    }
    return false;
  }
  if (final != '8') return false;
  // ESC # 8 and the like are other functions.
  return std::none_of(held.begin(), held.end(), [](char h) { return h >= 0x20 && h <= 0x2f; });
}

// Whether a whole escape sequence saves the cursor: DECSC, or a private mode set of 1048 or
// 1049.
bool saves_cursor(std::string_view sequence) {
  if (sequence ==
      "\x1b"
      "7")
    return true;
  if (sequence.size() < 4 || sequence.substr(0, 3) != "\x1b[?" || sequence.back() != 'h') {
    return false;
  }
  for (const std::string_view p : split_params(sequence.substr(3, sequence.size() - 4))) {
    if (p == "1048" || p == "1049") return true;
  }
  return false;
}

}  // namespace

void EmulatorGuard::track_charsets(std::string_view seq) {
  static constexpr std::string_view kDesignators = "()*+-./";  // G0-G3, then 96-character G1-G3
  if (seq.size() == 3 && seq[0] == kEsc) {
    const size_t k = kDesignators.find(seq[1]);
    if (k != std::string_view::npos) charsets_.g[k < 4 ? k : k - 3] = std::string(seq);
    return;
  }
  if (seq ==
          "\x1b"
          "n" ||
      seq ==
          "\x1b"
          "o" ||
      seq == "\x0e" || seq == "\x0f") {
    charsets_.gl = std::string(seq);
  } else if (seq ==
                 "\x1b"
                 "c" ||
             seq == "\x1b[!p") {
    // A full or soft reset starts both from the defaults.
    charsets_ = saved_charsets_ = Charsets{};
  } else if (saves_cursor(seq)) {
    saved_charsets_ = charsets_;
  }
}

void EmulatorGuard::filter(std::string_view bytes, const Write& write, const Repeat& repeat,
                           const Restored& restored) {
  std::string out;
  out.reserve(bytes.size());
  auto flush = [&] {
    if (!out.empty()) write(out);
    out.clear();
  };
  auto pass_held = [&](char final) {
    out.append(held_);
    out.push_back(final);
    const bool restore = restores_cursor(held_, final);
    held_.push_back(final);
    track_charsets(held_);
    held_.clear();
    state_ = State::Normal;
    if (restore) {
      charsets_ = saved_charsets_;
      for (const std::string& g : charsets_.g) out.append(g);
      out.append(charsets_.gl);
      if (restored) {
        flush();
        restored();
      }
    }
  };
  // A sequence left unfinished is abandoned by the emulator too: only the controls inside
  // it act. Nothing unfinished is passed on, so what follows is read from a clean state.
  auto abandon = [&] {
    for (char h : held_) {
      const auto u = static_cast<unsigned char>(h);
      if (u < 0x20 && u != 0 && u != static_cast<unsigned char>(kEsc)) out.push_back(h);
    }
    held_.clear();
  };
  // One unit: a byte below 0x80 or a whole, well-formed character.
  auto take = [&](std::string_view unit) {
    const char c = unit[0];
    const auto b = static_cast<unsigned char>(c);
    const bool byte = unit.size() == 1;
    if (byte && b == kEsc) {
      abandon();
      held_.assign(1, c);
      state_ = State::Escape;
      return;
    }
    if (byte && (b == 0x18 || b == 0x1a)) {
      abandon();
      out.push_back(c);
      state_ = State::Normal;
      return;
    }
    switch (state_) {
      case State::Normal:
        if (byte && (b == 0x0e || b == 0x0f)) track_charsets(unit);
        out.append(unit);
        // The last printed character, for repeats; controls leave it as it was.
        if (!byte || (b >= 0x20 && b != 0x7f)) glyph_.assign(unit);
        return;
      case State::Escape:
        // Controls, DEL, intermediates and characters do not end an escape there.
        if (byte && b == '[') {
          held_.push_back(c);
          state_ = State::Params;
          separators_ = 0;
        } else if (byte && b >= 0x30 && b != 0x7f) {
          pass_held(c);
        } else {
          held_.append(unit);
        }
        return;
      case State::Params:
      case State::Dropping:
        if (byte && b >= 0x40 && b <= 0x7e) {
          if (state_ == State::Params && b == 'b') {
            // A repeat: the controls inside act, then the last character is repeated.
            long count = 0;
            bool first = true;
            for (size_t k = held_.find('[') + 1; k < held_.size(); ++k) {
              const auto h = static_cast<unsigned char>(held_[k]);
              if (h == ';' || h == ':') first = false;
              if (first && h >= '0' && h <= '9') count = std::min(count * 10 + (h - '0'), 65535L);
            }
            abandon();
            flush();
            if (!glyph_.empty()) repeat(static_cast<unsigned>(std::max(count, 1L)), glyph_);
          } else if (state_ == State::Params) {
            pass_held(c);
          }
          held_.clear();
          state_ = State::Normal;
          return;
        }
        if (state_ == State::Dropping) return;
        if (byte && (b == ';' || b == ':')) {
          if (separators_ + 1 >= kMaxParams) return;  // the parameter is merged into the last
          ++separators_;
        }
        held_.append(unit);
        if (held_.size() > kMaxHeld) {
          held_.clear();
          state_ = State::Dropping;
        }
        return;
    }
  };
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (!partial_.empty()) {
      if (continues(partial_, b)) {
        partial_.push_back(ch);
        if (partial_.size() == partial_len_) {
          // U+0080-U+009F, the C1 controls, are C2 80-C2 9F.
          const bool c1 = partial_len_ == 2 && static_cast<unsigned char>(partial_[0]) == 0xC2 &&
                          static_cast<unsigned char>(partial_[1]) < 0xA0;
          if (!c1) take(partial_);
          partial_.clear();
        }
        continue;
      }
      // Cut short: what arrived stands for one replacement character, and `b` starts afresh.
      partial_.clear();
      take(kReplacement);
    }
    if (b < 0x80) {
      take(std::string_view(&ch, 1));
    } else if (const size_t len = utf8_length(b)) {
      partial_.assign(1, ch);
      partial_len_ = len;
    } else {
      take(kReplacement);
    }
  }
  flush();
}

}  // namespace zav::term::detail

#include "term/sgr_rewriter.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zav::term::detail {

namespace {

constexpr char kEsc = 0x1b;
constexpr size_t kMaxHeld = 512;  // longer control sequences are dropped
constexpr unsigned kMaxRepeat = 65535;
// libvterm keeps 16 parameters of a control sequence and writes past them when more come
// (each ';' or ':' starts one); sequences are kept within that.
constexpr size_t kMaxParams = 16;

size_t param_count(std::string_view params) {
  return 1 + static_cast<size_t>(std::count_if(params.begin(), params.end(),
                                               [](char c) { return c == ';' || c == ':'; }));
}

// Writes the parameters of one SGR sequence as as many sequences as the parameter limit
// needs, never splitting an extended colour; a single attribute over the limit is dropped.
void emit_sgr(std::string_view params, std::string& out) {
  std::vector<std::string_view> tokens;
  size_t pos = 0;
  while (true) {
    size_t semi = params.find(';', pos);
    tokens.push_back(params.substr(pos, semi == std::string_view::npos ? semi : semi - pos));
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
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

}  // namespace

bool SgrRewriter::rewrite_params(std::string_view params, std::string& out) {
  if (params.empty()) {
    return true;  // "ESC [ m": reset, font included
  }
  std::vector<std::string_view> tokens;
  size_t pos = 0;
  while (true) {
    size_t semi = params.find(';', pos);
    tokens.push_back(params.substr(pos, semi == std::string_view::npos ? semi : semi - pos));
    if (semi == std::string_view::npos) break;
    pos = semi + 1;
  }
  std::vector<std::string_view> result;
  for (size_t i = 0; i < tokens.size(); ++i) {
    std::string_view t = tokens[i];
    long v = plain_value(t);
    if (v == 38 || v == 48 || v == 58) {
      // Extended colour in the semicolon form: 5;index or 2;r;g;b follow and are copied as is.
      result.push_back(t);
      if (i + 1 < tokens.size()) {
        long kind = plain_value(tokens[i + 1]);
        size_t extra = kind == 5 ? 2 : kind == 2 ? 4 : 1;
        for (size_t k = 1; k <= extra && i + 1 < tokens.size(); ++k) result.push_back(tokens[++i]);
      }
    } else if (v == 2) {
      result.push_back("11");
    } else if (v == 22) {
      result.push_back("22");
      result.push_back("10");
    } else if (v >= 10 && v <= 19) {
      // dropped: font 1 is reserved for faint
    } else {
      result.push_back(t);  // includes sub-parameter forms such as 4:3 or 38:2::r:g:b
    }
  }
  if (result.empty()) return false;
  for (size_t i = 0; i < result.size(); ++i) {
    if (i) out.push_back(';');
    out.append(result[i]);
  }
  return true;
}

void SgrRewriter::note_printed(std::string_view text) {
  // Controls (C0 and DEL) print nothing and leave the last character as it was.
  size_t end = text.size();
  while (end > 0) {
    const auto c = static_cast<unsigned char>(text[end - 1]);
    if (c >= 0x20 && c != 0x7f) break;
    --end;
  }
  if (end == 0) return;
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto lead = static_cast<unsigned char>(text[start]);
  const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (len != end - start) return;  // cut or malformed: keep the one before
  // C1 controls written as characters print nothing either.
  if (len == 2 && lead == 0xC2 && static_cast<unsigned char>(text[start + 1]) < 0xA0) return;
  last_glyph_.assign(text.substr(start, len));
}

void SgrRewriter::feed(std::string_view in, std::string& out,
                       const std::function<void(std::string&)>& on_erase_saved,
                       const RepeatHook& on_repeat) {
  out.reserve(out.size() + in.size() + held_.size());
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    if (state_ == State::Ground) {
      const void* hit = std::memchr(in.data() + i, kEsc, n - i);
      size_t esc = hit ? static_cast<size_t>(static_cast<const char*>(hit) - in.data()) : n;
      out.append(in.data() + i, esc - i);
      note_printed(in.substr(i, esc - i));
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
          if (rewritten.empty()) out.append("\x1b[m");
          else emit_sgr(rewritten, out);
        }
      } else if (param_count(params) > kMaxParams) {
        // dropped: more parameters than the emulator holds
      } else if (b == 'J' && plain_ && on_erase_saved &&
                 std::string_view(held_).substr(2) == "3") {
        on_erase_saved(out);
      } else if (b == 'b' && plain_) {
        // The count is the first parameter; empty or 0 means 1.
        long count = plain_value(params.substr(0, std::min(params.find_first_of(";:"), params.size())));
        if (count < 0 || count > long{kMaxRepeat}) count = kMaxRepeat;
        if (on_repeat) on_repeat(out, static_cast<unsigned>(std::max(count, 1L)), last_glyph_);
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

}  // namespace zav::term::detail

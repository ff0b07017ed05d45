// Reading SVG path data.
#include <charconv>
#include <cmath>
#include <numbers>

#include "geom/arc.h"
#include "geom/path.h"

namespace zav::geom {
namespace {

// Flattening tolerance passed to Arc::append_cubics when an A command is turned into cubics.
constexpr double kArcTolerance = 0.1;

// Only these five characters count as white space; any other byte, including a non-ASCII one,
// stops a separator.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The letters of the ten path commands in both cases; parse_svg treats a lower-case letter as
// relative to the current point.
bool is_command(char c) {
  switch (c) {
    case 'M':
    case 'm':
    case 'L':
    case 'l':
    case 'H':
    case 'h':
    case 'V':
    case 'v':
    case 'C':
    case 'c':
    case 'S':
    case 's':
    case 'Q':
    case 'q':
    case 'T':
    case 't':
    case 'A':
    case 'a':
    case 'Z':
    case 'z':
      return true;
    default:
      return false;
  }
}

// Where parsing stopped and why; `message` always points at a string literal, so nothing owns it,
// and parse_svg turns it into an SvgPathError after its loop while keeping the path built so far.
struct Failure {
  std::size_t offset;
  const char* message;
};

// A cursor over text it does not own, so the viewed string must outlive it. number and flag may
// consume the separator before a token, but on failure they never leave the cursor inside a number
// or flag.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  // Callers check at_end first.
  char peek() const { return s_[i_]; }
  std::size_t pos() const { return i_; }
  void bump() { ++i_; }
  void skip_ws() {
    while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
  }
  // White space with at most one comma.
  void skip_comma_ws() {
    skip_ws();
    if (i_ < s_.size() && s_[i_] == ',') {
      ++i_;
      skip_ws();
    }
  }
  // A lone sign or dot counts as a start; number then reports the error. parse_svg uses this to
  // tell an implicit repeat of the last command from an unknown letter.
  bool at_number_start() const {
    if (at_end()) return false;
    char c = s_[i_];
    return is_digit(c) || c == '.' || c == '-' || c == '+';
  }

  // A number, with the separator before it skipped. Sets `fail` on error.
  bool number(double& out, std::optional<Failure>& fail, bool first) {
    // The first argument of a group skips nothing, so it may be preceded by a comma only where
    // parse_svg already skipped one after the previous group.
    if (!first) skip_comma_ws();
    if (at_end()) {
      fail = Failure{i_, "Unexpected EOF"};
      return false;
    }
    // The scan follows SVG number grammar itself, so "1.5.5" ends after "1.5" and ".5" becomes the
    // next number, and "-.5" or "5." are accepted.
    std::size_t start = i_, j = i_;
    if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
    std::size_t mant = j;
    // int_digits counts integer digits after leading zeros, a rough magnitude: "00120e-400" gives
    // 3, and 3 − 400 < 0 marks an underflow below.
    int int_digits = 0;
    bool leading = true;
    while (j < s_.size() && is_digit(s_[j])) {
      if (s_[j] != '0') leading = false;
      if (!leading) ++int_digits;
      ++j;
    }
    // At least one digit is needed in the integer or fraction part; ".", "-" or "+." alone fail.
    bool any = j > mant;
    if (j < s_.size() && s_[j] == '.') {
      ++j;
      std::size_t f = j;
      while (j < s_.size() && is_digit(s_[j])) ++j;
      any = any || j > f;
    }
    if (!any) {
      // At end of input the offset is where input ran out rather than where the number began: in
      // "M 10 -" the error is EOF at the end.
      fail = Failure{start, j >= s_.size() ? "Unexpected EOF" : "Unable to parse a number"};
      if (j >= s_.size()) fail->offset = j;
      return false;
    }
    // Accumulation stops once the exponent reaches 100000, so a very long exponent cannot overflow
    // `long`; only the sign of int_digits + exp_val matters later.
    long exp_val = 0;
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      std::size_t k = j + 1;
      bool neg = false;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) {
        neg = s_[k] == '-';
        ++k;
      }
      // An "e" with no digits after it is left unread, for whatever reads next to reject.
      if (k < s_.size() && is_digit(s_[k])) {
        while (k < s_.size() && is_digit(s_[k])) {
          if (exp_val < 100000) exp_val = exp_val * 10 + (s_[k] - '0');
          ++k;
        }
        if (neg) exp_val = -exp_val;
        j = k;
      }
    }
    std::size_t from = start;
    // from_chars refuses a leading '+', so it is skipped; a '-' is passed through.
    if (s_[from] == '+') ++from;
    auto res = std::from_chars(s_.data() + from, s_.data() + j, out, std::chars_format::general);
    // Out of range: "1e400" gives 1 + 400 > 0 and fails, while "1e-400" gives 1 − 400 < 0 and
    // reads as zero, keeping the sign of a leading '-'.
    if (res.ec == std::errc::result_out_of_range) {
      // Too small to represent reads as zero; too large is refused.
      if (int_digits + exp_val > 0) {
        fail = Failure{start, "Unable to parse a number"};
        return false;
      }
      out = s_[start] == '-' ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != s_.data() + j) {
      fail = Failure{start, "Unable to parse a number"};
      return false;
    }
    i_ = j;
    return true;
  }

  // An arc flag: a single 0 or 1, which needs no separator after it.
  bool flag(bool& out, std::optional<Failure>& fail) {
    skip_comma_ws();
    if (at_end()) {
      fail = Failure{i_, "Unexpected EOF"};
      return false;
    }
    char c = s_[i_];
    if (c != '0' && c != '1') {
      fail = Failure{i_, "Unable to parse a number"};
      return false;
    }
    out = c == '1';
    ++i_;
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

// Reads commands left to right into result.path; the first error stops parsing and is returned
// beside the segments built before it.
SvgPathParse BezPath::parse_svg(std::string_view text) {
  SvgPathParse result;
  BezPath& path = result.path;
  Reader rd(text);
  std::optional<Failure> fail;
  // Zero until the first command; it decides whether a bare number repeats a command and enforces
  // moveto first.
  char prev_cmd = 0;
  // `start` is the current subpath's first point, where Z returns the pen.
  Point cur, start;
  // Control points to reflect for S and T, valid only right after C/S or Q/T.
  std::optional<Point> last_cubic_ctrl, last_quad_ctrl;

  rd.skip_ws();
  while (!rd.at_end()) {
    char c = rd.peek();
    char cmd;
    if (is_command(c)) {
      cmd = c;
      if (prev_cmd == 0 && cmd != 'M' && cmd != 'm') {
        fail = Failure{rd.pos(), "Uninitialized path (missing moveto command)"};
        break;
      }
      rd.bump();
      // White space after the letter is skipped here because the first argument is read without
      // skipping.
      rd.skip_ws();
    } else if (rd.at_number_start() && prev_cmd != 0 && prev_cmd != 'Z' && prev_cmd != 'z') {
      // Another coordinate group repeats the command; a repeated move is a line.
      cmd = prev_cmd == 'M' ? 'L' : prev_cmd == 'm' ? 'l' : prev_cmd;
    } else if (rd.at_number_start() && prev_cmd == 0) {
      fail = Failure{rd.pos(), "Uninitialized path (missing moveto command)"};
      break;
    } else {
      // Report the whole UTF-8 sequence of a non-ASCII character.
      std::size_t n = 1;
      // Lead bytes from 0xC0, 0xE0 and 0xF0 start 2-, 3- and 4-byte sequences; substr stops at the
      // end of text, so a cut-off sequence yields fewer bytes.
      unsigned char uc = static_cast<unsigned char>(c);
      if (uc >= 0xF0)
        n = 4;
      else if (uc >= 0xE0)
        n = 3;
      else if (uc >= 0xC0)
        n = 2;
      std::string letter(text.substr(rd.pos(), n));
      // Returns at once instead of setting `fail`, since this message is built at run time and
      // Failure holds only a literal.
      result.error = SvgPathError{rd.pos(), "Unknown command, \"" + letter + "\""};
      return result;
    }
    bool rel = cmd >= 'a' && cmd <= 'z';
    // Every coordinate pair of a relative command, control points included, is measured from the
    // point where the command started; H and V add to `cur` themselves.
    Point base = rel ? cur : Point{};
    // ASCII lower case is 32 above upper case: 'c' (99) becomes 'C' (67).
    char up = static_cast<char>(rel ? cmd - 32 : cmd);
    double v[7];
    int nargs = 0;
    switch (up) {
      case 'M':
      case 'L':
      case 'T':
        nargs = 2;
        break;
      case 'H':
      case 'V':
        nargs = 1;
        break;
      case 'S':
      case 'Q':
        nargs = 4;
        break;
      case 'C':
        nargs = 6;
        break;
      case 'A':
        nargs = 7;
        break;
      case 'Z':
        nargs = 0;
        break;
    }
    bool ok = true;
    for (int k = 0; k < nargs && ok; ++k) {
      // The fourth and fifth arc arguments are single-character flags.
      if (up == 'A' && (k == 3 || k == 4)) {
        bool b = false;
        ok = rd.flag(b, fail);
        v[k] = b ? 1.0 : 0.0;
      } else {
        ok = rd.number(v[k], fail, k == 0);
      }
    }
    // A command whose arguments fail adds no segment.
    if (!ok) break;
    bool was_cubic = false, was_quad = false;
    switch (up) {
      case 'M':
        cur = start = base + Point{v[0], v[1]};
        path.move_to(cur);
        break;
      case 'L':
        cur = base + Point{v[0], v[1]};
        path.line_to(cur);
        break;
      case 'H':
        cur = {rel ? cur.x + v[0] : v[0], cur.y};
        path.line_to(cur);
        break;
      case 'V':
        cur = {cur.x, rel ? cur.y + v[0] : v[0]};
        path.line_to(cur);
        break;
      case 'C': {
        Point c1 = base + Point{v[0], v[1]}, c2 = base + Point{v[2], v[3]};
        cur = base + Point{v[4], v[5]};
        path.curve_to(c1, c2, cur);
        last_cubic_ctrl = c2;
        was_cubic = true;
        break;
      }
      case 'S': {
        // With no C or S just before, the first control is the current point; otherwise it is the
        // previous second control reflected about `cur`: cur (10,0) and last (8,2) give (12,−2).
        Point c1 = last_cubic_ctrl ? cur * 2.0 - *last_cubic_ctrl : cur;
        Point c2 = base + Point{v[0], v[1]};
        cur = base + Point{v[2], v[3]};
        path.curve_to(c1, c2, cur);
        last_cubic_ctrl = c2;
        was_cubic = true;
        break;
      }
      case 'Q': {
        Point c1 = base + Point{v[0], v[1]};
        cur = base + Point{v[2], v[3]};
        path.quad_to(c1, cur);
        last_quad_ctrl = c1;
        was_quad = true;
        break;
      }
      case 'T': {
        // The reflected control is stored, so a run of T commands keeps reflecting the same chain.
        Point c1 = last_quad_ctrl ? cur * 2.0 - *last_quad_ctrl : cur;
        cur = base + Point{v[0], v[1]};
        path.quad_to(c1, cur);
        last_quad_ctrl = c1;
        was_quad = true;
        break;
      }
      case 'A': {
        Point to = base + Point{v[5], v[6]};
        // SVG gives the rotation in degrees; Arc expects radians.
        auto arc = Arc::from_svg(cur, to, {v[0], v[1]}, v[2] * std::numbers::pi / 180.0, v[3] != 0,
                                 v[4] != 0);
        if (arc) {
          const std::size_t first = path.size();
          arc->append_cubics(path, kArcTolerance, to);
          // The indices of all but the first element appended for this arc go to
          // result.continuations.
          for (std::size_t k = first + 1; k < path.size(); ++k) result.continuations.push_back(k);
        } else if (!(to == cur)) {
          path.line_to(to);
        }
        cur = to;
        break;
      }
      case 'Z':
        path.close_path();
        // After Z, relative coordinates are measured from the subpath's start.
        cur = start;
        break;
    }
    // Reflection data survives only into the command right after a matching one.
    if (!was_cubic) last_cubic_ctrl.reset();
    if (!was_quad) last_quad_ctrl.reset();
    // A repeated M group was turned into L, so prev_cmd is L and later groups stay lines.
    prev_cmd = cmd;
    rd.skip_comma_ws();
  }
  if (fail) result.error = SvgPathError{fail->offset, fail->message};
  return result;
}

}  // namespace zav::geom

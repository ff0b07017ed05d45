/*
 * Reads and prints the compact grid text syntax for track lists and line placements. trim and
 * split_top_level cut the input into tokens at whitespace or commas outside parentheses. call
 * recognises a `name(...)` token and hands back its arguments, and breadth reads one size keyword
 * or number. parse_track, parse_template and the list readers build layout values from these
 * pieces, and each returns the first refusal as a message with the offending text passed through
 * quote_name. The *_text functions go the other way and print values in one canonical spelling
 * that the parsers read back. No state is shared between calls.
 */
#include "layout/grid_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "geom/number.h"

namespace zav::layout::grid_text {
namespace {

// Byte length of the Unicode whitespace character starting at `i`, or 0.
size_t whitespace_at(std::string_view s, size_t i) {
  // Space and \t \n \v \f \r (0x09–0x0D) are one byte long. Two- and three-byte UTF-8 forms are
  // decoded without checking their continuation bits. Four-byte leads and stray continuation bytes
  // give 0, since the whitespace set below lies under U+FFFF. Example: "\xC2\xA0" decodes as (0x02
  // << 6) | 0x20 = 0xA0, which returns 2. The caller must pass i < s.size().
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c < 0x80) return 0;
  uint32_t cp = 0;
  size_t len = 0;
  // The size checks keep the continuation bytes inside the view; a lead byte cut off by the end is
  // not whitespace.
  if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
    cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
    len = 2;
  } else if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size()) {
    cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
    len = 3;
  } else {
    return 0;
  }
  switch (cp) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return len;
    default:
      return (cp >= 0x2000 && cp <= 0x200A) ? len : 0;
  }
}

// Byte length of the whitespace character ending just before `end`, or 0.
size_t whitespace_before(std::string_view s, size_t end) {
  // A start is accepted only when the character found there spans exactly `len` bytes, so the
  // middle of a longer sequence is never taken. Example: for "a" followed by U+3000 with end = 4,
  // lengths 1 and 2 land on continuation bytes and give 0. Length 3 lands on 0xE3, which decodes
  // to 0x3000, so the function returns 3.
  for (size_t len = 1; len <= 3 && len <= end; ++len) {
    size_t start = end - len;
    if (whitespace_at(s, start) == len) return len;
  }
  return 0;
}

// Lets keywords written with dashes ("min-content", "auto-fill") compare equal to their underscore
// spellings.
std::string dashes_to_underscores(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '-') c = '_';
  return out;
}

// Only `a` is lowercased, so `b` must be given in lowercase. "INF" matches "inf", but nothing
// matches a `b` that holds capitals.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Refuses NaN, both infinities and negatives. -0.0 passes because it is not less than zero.
bool non_negative_finite(float v) { return std::isfinite(v) && !(v < 0.0f); }

// Takes a fraction: 0.25 prints as "25%".
std::string percent_text(float fraction) { return number_text(fraction * 100.0f) + "%"; }

// Stops as soon as the running value passes 1000000, so the int64 never overflows however many
// digits follow. The target type's range is checked only at the end. Leading zeros are allowed
// ("007" gives 7). Without allow_minus, a leading '-' fails as a non-digit.
template <class T>
std::optional<T> read_int(std::string_view text, bool allow_minus) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text[0] == '+' || (allow_minus && text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > 1000000) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(v);
}

}  // namespace

std::string quote_name(std::string_view name) {
  std::string out = "\"";
  size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Decode one UTF-8 scalar value (invalid bytes are taken one at a time: a lead byte
    // without its continuation bytes, an overlong form, a surrogate or a value past U+10FFFF).
    uint32_t cp = c;
    size_t len = 1;
    // True when the n bytes after i exist and each has the 10xxxxxx form of a continuation byte.
    auto continued = [&](size_t n) {
      if (i + n >= name.size()) return false;
      for (size_t k = 1; k <= n; ++k)
        if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
      return true;
    };
    uint32_t decoded = 0;
    size_t decoded_len = 1;
    if (c >= 0xC0 && c < 0xE0 && continued(1)) {
      decoded = ((c & 0x1F) << 6) | (name[i + 1] & 0x3F);
      decoded_len = decoded >= 0x80 ? 2 : 1;
    } else if (c >= 0xE0 && c < 0xF0 && continued(2)) {
      decoded = ((c & 0x0F) << 12) | ((name[i + 1] & 0x3F) << 6) | (name[i + 2] & 0x3F);
      decoded_len = decoded >= 0x800 && (decoded < 0xD800 || decoded > 0xDFFF) ? 3 : 1;
    } else if (c >= 0xF0 && continued(3)) {
      decoded = ((c & 0x07) << 18) | ((name[i + 1] & 0x3F) << 12) | ((name[i + 2] & 0x3F) << 6) |
                (name[i + 3] & 0x3F);
      decoded_len = decoded >= 0x10000 && decoded <= 0x10FFFF ? 4 : 1;
    }
    if (decoded_len > 1) cp = decoded, len = decoded_len;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        // A lone invalid byte from 0x80 to 0x9F also lands here, since cp holds the raw byte.
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
          out += buf;
        } else {
          out.append(name.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::optional<float> read_decimal(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign is stripped here and reapplied at the end, so from_chars never sees a leading '+'. A
  // "-0" input therefore yields -0.0f. A sign before "nan" is dropped, and the result is always
  // the positive quiet NaN.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity"))
    return negative ? -std::numeric_limits<float>::infinity()
                    : std::numeric_limits<float>::infinity();
  if (iequals(body, "nan")) return std::numeric_limits<float>::quiet_NaN();
  // This scan checks the whole grammar before conversion. At least one digit must appear before or
  // after the point, so ".5" and "5." pass while "." and "e5" fail. An exponent marker must be
  // followed by digits, and any trailing character refuses the text.
  size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  float v = 0.0f;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range || ptr != body.data() + body.size()) {
    // Overflow or underflow of f32: go through f64, whose cast gives inf or 0.
    std::string copy(body);
    v = static_cast<float>(std::strtod(copy.c_str(), nullptr));
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Rejects '-' and anything above 65535; "+3" is accepted.
std::optional<std::uint16_t> read_u16(std::string_view text) {
  return read_int<std::uint16_t>(text, false);
}
std::optional<std::int16_t> read_i16(std::string_view text) {
  return read_int<std::int16_t>(text, true);
}

// Leading whitespace is removed first. The backward scan stops at `start`, so an all-whitespace
// text gives an empty view.
std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t n = whitespace_at(s, start);
    if (!n) break;
    start += n;
  }
  size_t end = s.size();
  while (end > start) {
    size_t n = whitespace_before(s, end);
    if (!n) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

// Pieces are trimmed and empty ones dropped, so runs of separators produce nothing: "a,,b" split
// at ',' gives ["a", "b"]. An unclosed '(' keeps the rest of the text as one piece.
std::vector<std::string_view> split_top_level(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  auto push = [&](size_t from, size_t to) {
    std::string_view piece = trim(text.substr(from, to - from));
    if (!piece.empty()) out.push_back(piece);
  };
  // A ')' without a matching '(' is ignored rather than driving the depth negative.
  int depth = 0;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      size_t sep_len = 0;
      // With ' ' as the separator, any Unicode whitespace splits, and i advances past its full
      // byte length.
      if (separator == ' ')
        sep_len = whitespace_at(text, i);
      else if (c == separator)
        sep_len = 1;
      if (sep_len) {
        push(start, i);
        i += sep_len;
        start = i;
        continue;
      }
    }
    ++i;
  }
  push(start, text.size());
  return out;
}

// The head is everything before the first '(', trimmed and dash-mapped, and must equal `name`
// exactly, case included. Example: "fit-content( 50% )" matches "fit_content" and gives ["50%"].
// "repeat()" gives an empty list, which callers check.
std::optional<std::vector<std::string_view>> call(std::string_view token, std::string_view name) {
  size_t open = token.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  if (dashes_to_underscores(trim(token.substr(0, open))) != name) return std::nullopt;
  if (token.empty() || token.back() != ')') return std::nullopt;
  if (token.size() - 1 < open + 1) return std::nullopt;
  // The arguments are the text between the first '(' and the final ')', split at top-level commas.
  return split_top_level(token.substr(open + 1, token.size() - 1 - (open + 1)), ',');
}

// Keywords are tested first and are case-sensitive. Then the token is tried as a percentage, then
// as fr, then as a plain length. Example: "25%" gives Percent 0.25, "2fr" gives Fr 2, and "100"
// gives Length 100. Negative, infinite and NaN numbers are refused in every form.
Result<Breadth> breadth(std::string_view raw) {
  std::string_view token = trim(raw);
  std::string key = dashes_to_underscores(token);
  if (key == "min_content") return Result<Breadth>::ok({Breadth::Kind::MinContent, 0});
  if (key == "max_content") return Result<Breadth>::ok({Breadth::Kind::MaxContent, 0});
  if (key == "auto") return Result<Breadth>::ok({Breadth::Kind::Auto, 0});
  if (!token.empty() && token.back() == '%') {
    auto v = read_decimal(token.substr(0, token.size() - 1));
    if (v && non_negative_finite(*v))
      return Result<Breadth>::ok({Breadth::Kind::Percent, *v / 100.0f});
  }
  if (token.size() > 1 && token.substr(token.size() - 2) == "fr") {
    auto v = read_decimal(token.substr(0, token.size() - 2));
    if (v && non_negative_finite(*v)) return Result<Breadth>::ok({Breadth::Kind::Fr, *v});
  }
  if (auto v = read_decimal(token); v && non_negative_finite(*v))
    return Result<Breadth>::ok({Breadth::Kind::Length, *v});
  return Result<Breadth>::err(quote_name(token) + " isn't a track size");
}

namespace {

// Both Fr and Auto reach the default branch and map to an Auto minimum.
zl::MinTrackSize min_of(const Breadth& b) {
  using K = zl::MinTrackSize::Kind;
  switch (b.kind) {
    case Breadth::Kind::Length:
      return {K::Length, b.value};
    case Breadth::Kind::Percent:
      return {K::Percent, b.value};
    case Breadth::Kind::MinContent:
      return {K::MinContent, 0};
    case Breadth::Kind::MaxContent:
      return {K::MaxContent, 0};
    default:
      return {K::Auto, 0};
  }
}

zl::MaxTrackSize max_of(const Breadth& b) {
  using K = zl::MaxTrackSize::Kind;
  switch (b.kind) {
    case Breadth::Kind::Length:
      return {K::Length, b.value};
    case Breadth::Kind::Percent:
      return {K::Percent, b.value};
    case Breadth::Kind::Fr:
      return {K::Fraction, b.value};
    case Breadth::Kind::MinContent:
      return {K::MinContent, 0};
    case Breadth::Kind::MaxContent:
      return {K::MaxContent, 0};
    default:
      return {K::Auto, 0};
  }
}

}  // namespace

// A minmax token must have exactly two arguments, and its minimum may not be fr; its maximum may
// be any breadth. A fit_content token takes only a length or a percentage. Errors from breadth are
// passed up unchanged.
Result<zl::TrackSize> parse_track(std::string_view raw) {
  using R = Result<zl::TrackSize>;
  std::string_view token = trim(raw);
  if (auto args = call(token, "minmax")) {
    if (args->size() != 2) return R::err(quote_name(token) + ": minmax takes two sizes");
    auto lo = breadth((*args)[0]);
    if (!lo) return R::err(lo.error());
    if (lo.value().kind == Breadth::Kind::Fr) return R::err("a minimum can't be in `fr`");
    auto hi = breadth((*args)[1]);
    if (!hi) return R::err(hi.error());
    return R::ok(zl::TrackSize::minmax(min_of(lo.value()), max_of(hi.value())));
  }
  if (auto args = call(token, "fit_content")) {
    if (args->size() != 1) return R::err(quote_name(token) + ": fit_content takes one size");
    auto b = breadth((*args)[0]);
    if (!b) return R::err(b.error());
    if (b.value().kind == Breadth::Kind::Length)
      return R::ok(zl::TrackSize::fit_content_length(b.value().value));
    if (b.value().kind == Breadth::Kind::Percent)
      return R::ok(zl::TrackSize::fit_content_percent(b.value().value));
    return R::err(quote_name(token) + ": fit_content takes pixels or a percentage");
  }
  auto b = breadth(token);
  if (!b) return R::err(b.error());
  const Breadth v = b.value();
  switch (v.kind) {
    case Breadth::Kind::Length:
      return R::ok(zl::TrackSize::length(v.value));
    case Breadth::Kind::Percent:
      return R::ok(zl::TrackSize::percent(v.value));
    case Breadth::Kind::Fr:
      return R::ok(zl::TrackSize::fr(v.value));
    case Breadth::Kind::MinContent:
      return R::ok(zl::TrackSize::min_content());
    case Breadth::Kind::MaxContent:
      return R::ok(zl::TrackSize::max_content());
    default:
      return R::ok(zl::TrackSize::auto_());
  }
}

// A token whose head is not repeat is read as a single track size.
Result<zl::TemplateComponent> parse_template(std::string_view raw) {
  using R = Result<zl::TemplateComponent>;
  std::string_view token = trim(raw);
  auto args = call(token, "repeat");
  if (!args) {
    auto t = parse_track(token);
    if (!t) return R::err(t.error());
    return R::ok(t.value());
  }
  if (args->empty()) return R::err(quote_name(token) + ": repeat needs a count and tracks");
  zl::Repetition rep;
  // The count is dash-mapped, so "auto-fill" works; the automatic counts store 1. A numeric count
  // goes through read_u16 and must be at least 1, so "repeat(0, 10)" and "repeat(-2, 10)" are
  // refused.
  std::string count = dashes_to_underscores((*args)[0]);
  if (count == "auto_fill") {
    rep.count = {zl::RepetitionCount::Kind::AutoFill, 1};
  } else if (count == "auto_fit") {
    rep.count = {zl::RepetitionCount::Kind::AutoFit, 1};
  } else {
    auto n = read_u16(count);
    if (!n || *n < 1) return R::err(quote_name(token) + ": a repeat count must be at least 1");
    rep.count = {zl::RepetitionCount::Kind::Count, *n};
  }
  // Every argument after the count is split at whitespace, so "repeat(2, 10, 1fr)" reads the same
  // as "repeat(2, 10 1fr)".
  for (size_t i = 1; i < args->size(); ++i) {
    for (std::string_view piece : split_top_level((*args)[i], ' ')) {
      auto t = parse_track(piece);
      if (!t) return R::err(t.error());
      rep.tracks.push_back(t.value());
    }
  }
  if (rep.tracks.empty()) return R::err(quote_name(token) + ": repeat needs at least one track");
  return R::ok(std::move(rep));
}

// Stops at the first component that fails. An empty or all-whitespace text gives an empty list,
// not an error.
Result<std::vector<zl::TemplateComponent>> parse_template_list(std::string_view text) {
  using R = Result<std::vector<zl::TemplateComponent>>;
  std::vector<zl::TemplateComponent> out;
  for (std::string_view piece : split_top_level(text, ' ')) {
    auto c = parse_template(piece);
    if (!c) return R::err(c.error());
    out.push_back(std::move(c).value());
  }
  return R::ok(std::move(out));
}

Result<std::vector<zl::TrackSize>> parse_auto_tracks(std::string_view text) {
  using R = Result<std::vector<zl::TrackSize>>;
  std::vector<zl::TrackSize> out;
  for (std::string_view piece : split_top_level(text, ' ')) {
    auto t = parse_track(piece);
    if (!t) return R::err(t.error());
    out.push_back(t.value());
  }
  return R::ok(std::move(out));
}

// "auto" is matched after trimming and is case-sensitive.
Result<zl::GridLine> placement(std::string_view raw) {
  using R = Result<zl::GridLine>;
  std::string_view text = trim(raw);
  if (text == "auto") return R::ok(zl::GridLine::auto_());
  // The rest after "span" is trimmed, so "span 2" and "span2" both give a span of 2.
  if (text.size() >= 4 && text.substr(0, 4) == "span") {
    auto n = read_u16(trim(text.substr(4)));
    if (!n || *n < 1) return R::err(quote_name(text) + ": a span must be at least 1");
    return R::ok(zl::GridLine::span(*n));
  }
  // Any other text must be a non-zero line number within int16, which may be negative ("-1") or
  // start with '+'.
  auto n = read_i16(text);
  if (!n || *n == 0)
    return R::err(quote_name(text) + " isn't a line (a non-zero number), a span, or auto");
  return R::ok(zl::GridLine::line(*n));
}

// Splits at every '/', parentheses or not. "1 / 3" gives ["1 ", " 3"], which placement trims. An
// empty text or "3 /" leaves an empty part that placement refuses.
Result<zl::GridPlacement> parse_placement(std::string_view text) {
  using R = Result<zl::GridPlacement>;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  // With no '/', only start is set, and end keeps GridPlacement's default.
  if (parts.size() > 2) return R::err(quote_name(text) + ": at most one `/`");
  zl::GridPlacement p;
  auto s = placement(parts[0]);
  if (!s) return R::err(s.error());
  p.start = s.value();
  if (parts.size() == 2) {
    auto e = placement(parts[1]);
    if (!e) return R::err(e.error());
    p.end = e.value();
  }
  return R::ok(std::move(p));
}

// Both +0 and -0 compare equal to 0.0f and print as "0".
std::string number_text(float v) {
  if (v == 0.0f) return "0";
  return zav::geom::format_number_f32(v);
}

// Percentages are stored as fractions and printed times 100: a Percent min of 0.5 prints "50%".
std::string track_text(const zl::TrackSize& t) {
  using MinK = zl::MinTrackSize::Kind;
  using MaxK = zl::MaxTrackSize::Kind;
  std::string lo;
  switch (t.min.kind) {
    case MinK::Length:
      lo = number_text(t.min.value);
      break;
    case MinK::Percent:
      lo = percent_text(t.min.value);
      break;
    case MinK::Auto:
      lo = "auto";
      break;
    case MinK::MinContent:
      lo = "min_content";
      break;
    case MinK::MaxContent:
      lo = "max_content";
      break;
  }
  std::string hi;
  bool flexible = false;
  switch (t.max.kind) {
    case MaxK::Length:
      hi = number_text(t.max.value);
      break;
    case MaxK::Percent:
      hi = percent_text(t.max.value);
      break;
    case MaxK::Auto:
      hi = "auto";
      break;
    case MaxK::MinContent:
      hi = "min_content";
      break;
    case MaxK::MaxContent:
      hi = "max_content";
      break;
    case MaxK::FitContentLength:
      hi = "fit_content(" + number_text(t.max.value) + ")";
      flexible = true;
      break;
    case MaxK::FitContentPercent:
      hi = "fit_content(" + number_text(t.max.value * 100.0f) + "%)";
      flexible = true;
      break;
    case MaxK::Fraction:
      hi = number_text(t.max.value) + "fr";
      flexible = true;
      break;
  }
  // An auto minimum with an fr or fit_content maximum prints as the maximum alone (min Auto with
  // max Fraction 1 gives "1fr"). Equal sides print once (Length 100 on both sides gives "100").
  // Anything else prints as a pair, such as "minmax(10, 1fr)".
  if (t.min.kind == MinK::Auto && flexible) return hi;
  if (lo == hi) return lo;
  return "minmax(" + lo + ", " + hi + ")";
}

// Components are joined by single spaces. A repetition prints its count keyword or number, then ",
// " and its tracks, so count 3 with tracks [100, 1fr] gives "repeat(3, 100 1fr)", which
// parse_template reads back.
std::string template_text(const std::vector<zl::TemplateComponent>& components) {
  std::string out;
  for (const auto& c : components) {
    if (!out.empty()) out += ' ';
    if (const auto* t = std::get_if<zl::TrackSize>(&c)) {
      out += track_text(*t);
      continue;
    }
    // A component that is not a TrackSize is read as a Repetition.
    const auto& rep = std::get<zl::Repetition>(c);
    out += "repeat(";
    switch (rep.count.kind) {
      case zl::RepetitionCount::Kind::AutoFill:
        out += "auto_fill";
        break;
      case zl::RepetitionCount::Kind::AutoFit:
        out += "auto_fit";
        break;
      default:
        out += std::to_string(rep.count.count);
        break;
    }
    out += ", ";
    for (size_t i = 0; i < rep.tracks.size(); ++i) {
      if (i) out += ' ';
      out += track_text(rep.tracks[i]);
    }
    out += ')';
  }
  return out;
}

std::string auto_tracks_text(const std::vector<zl::TrackSize>& tracks) {
  std::string out;
  for (const auto& t : tracks) {
    if (!out.empty()) out += ' ';
    out += track_text(t);
  }
  return out;
}

std::string placement_text(const zl::GridLine& line) {
  switch (line.kind) {
    case zl::GridLine::Kind::Auto:
      return "auto";
    case zl::GridLine::Kind::Line:
      return std::to_string(line.value);
    case zl::GridLine::Kind::Span:
      return "span " + std::to_string(line.value);
    case zl::GridLine::Kind::Named:
      // Names are printed as stored, without quoting.
      return line.name;
    case zl::GridLine::Kind::NamedSpan:
      return "span " + line.name;
  }
  // Reached only for a kind value outside the enumerators handled above.
  return "auto";
}

std::string placement_text_line(const zl::GridPlacement& p) {
  if (p.end.kind == zl::GridLine::Kind::Auto) return placement_text(p.start);
  return placement_text(p.start) + " / " + placement_text(p.end);
}

}  // namespace zav::layout::grid_text

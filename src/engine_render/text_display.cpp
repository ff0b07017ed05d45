// The displayed text of text inputs: folded ranges, substituted characters
// and the mapping of raw offsets to displayed ones.
#include <algorithm>

#include "engine_render/text.h"
#include "text/utf8.h"

namespace engine_render::text {

namespace zt = zav::text;

namespace {

constexpr std::string_view kBullet = "\xE2\x80\xA2";      // U+2022
constexpr std::string_view kMiddleDot = "\xC2\xB7";       // U+00B7
constexpr std::string_view kRightArrow = "\xE2\x86\x92";  // U+2192
constexpr std::size_t kMarkerLen = kFoldMarker.size();

// Displayed length of the character of `len` bytes starting with byte `c`.
std::size_t displayed_len(char c, std::size_t len, bool show_whitespace, bool obscured) {
  // Obscuring wins over show_whitespace, the same order substitute() uses: every character, spaces
  // and tabs too, is counted as one bullet.
  if (obscured) return kBullet.size();
  if (show_whitespace) {
    if (c == ' ') return kMiddleDot.size();
    if (c == '\t') return kRightArrow.size();
  }
  return len;
}

}  // namespace

// Folds are taken in the given order. A fold is skipped if it starts before the previous kept fold
// ends, is empty or reversed, or ends past `length`. Example with length 10 and folds
// {2,4},{3,6},{6,8}: the segments are open [0,2), folded [2,4), open [4,6), folded [6,8), open
// [8,10); {3,6} is dropped because 3 < 4.
std::vector<FoldSegment> fold_segments(std::size_t length, std::span<const FoldRange> folds) {
  std::vector<FoldSegment> out;
  std::size_t p = 0;
  for (const auto& [start, end] : folds) {
    if (start < p || start >= end || end > length) continue;
    if (p < start) out.push_back({false, p, start});
    out.push_back({true, start, end});
    p = end;
  }
  if (p < length) out.push_back({false, p, length});
  return out;
}

std::vector<FoldSegment> fold_segments(std::string_view text, std::span<const FoldRange> folds) {
  std::vector<FoldRange> clamped;
  clamped.reserve(folds.size());
  for (const auto& [start, end] : folds) {
    // Ends past the text stay past it, so the range is ignored as a whole.
    if (end > text.size() || start > text.size()) continue;
    // Both ends move back to character starts. A range that collapses to empty is then dropped by
    // the start >= end check of the length overload.
    clamped.emplace_back(zt::clamp_to_char_boundary(text, start),
                         zt::clamp_to_char_boundary(text, end));
  }
  return fold_segments(text.size(), clamped);
}

std::string elide_folded_ranges(std::string_view text, std::span<const FoldRange> folds) {
  if (folds.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Each folded segment becomes one marker, whatever its length, so the elided text can be shorter
  // or longer than the raw text.
  for (const FoldSegment& s : fold_segments(text, folds)) {
    if (s.folded)
      out.append(kFoldMarker);
    else
      out.append(text.substr(s.start, s.end - s.start));
  }
  return out;
}

std::string substitute(std::string_view text, bool show_whitespace, bool obscured) {
  if (!obscured && !show_whitespace) return std::string(text);
  std::string out;
  // The reservation is only a hint; append() grows the string past it when substitutions are
  // longer than the raw bytes.
  out.reserve(text.size() * (obscured ? 3 : 1));
  for (std::size_t i = 0; i < text.size();) {
    // Advancing by the decoded length keeps `i` on character starts, so text[i] is always a first
    // byte.
    const std::size_t len = zt::decode_utf8(text, i).len;
    if (obscured)
      out.append(kBullet);
    else if (text[i] == ' ')
      out.append(kMiddleDot);
    else if (text[i] == '\t')
      out.append(kRightArrow);
    else
      out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::size_t to_display_offset(std::string_view text, std::size_t offset, bool show_whitespace,
                              bool obscured) {
  // After clamping, the walk never ends inside a character. Example with show_whitespace and "a b"
  // at offset 2: d = 1 + kMiddleDot.size().
  offset = zt::clamp_to_char_boundary(text, offset);
  if (!obscured && !show_whitespace) return offset;
  std::size_t d = 0;
  // This walk must produce the same lengths as substitute(), or display offsets drift from the
  // displayed string.
  for (std::size_t i = 0; i < offset;) {
    const std::size_t len = zt::decode_utf8(text, i).len;
    d += displayed_len(text[i], len, show_whitespace, obscured);
    i += len;
  }
  return d;
}

std::size_t fold_display_offset(std::string_view text, std::span<const FoldRange> folds,
                                std::size_t offset) {
  offset = zt::clamp_to_char_boundary(text, offset);
  if (folds.empty()) return offset;
  std::size_t d = 0;
  for (const FoldSegment& s : fold_segments(text, folds)) {
    if (!s.folded) {
      // An offset at an open segment's end maps before a following marker. An offset inside a fold
      // maps after its marker. A fold starting at 0 sends offset 0 after the marker.
      if (offset >= s.start && offset <= s.end) return d + (offset - s.start);
      d += s.end - s.start;
    } else {
      d += kMarkerLen;
      if (offset < s.end) return d;
    }
  }
  // Reached for empty text with folds (returns 0), or for an offset at the end of a final folded
  // segment.
  return d;
}

std::string display_text(const TextFieldState& field) {
  std::string elided = elide_folded_ranges(field.text, field.folded);
  if (!field.show_whitespace && !field.obscured) return elided;
  // The marker is substituted along with the text, so an obscured field shows it as bullets too.
  return substitute(elided, field.show_whitespace, field.obscured);
}

std::string shown_text(const TextFieldState& field) {
  // While composing, the preedit goes in raw, with no folds, substitution or placeholder.
  // display_offset() then passes offsets through unchanged to match.
  if (field.preedit && !field.preedit->empty()) {
    std::string shown = field.text;
    shown.insert(zav::text::clamp_to_char_boundary(field.text, field.caret), *field.preedit);
    return shown;
  }
  if (field.text.empty() && !field.placeholder.empty()) return field.placeholder;
  return display_text(field);
}

std::size_t display_offset(const TextFieldState& field, std::size_t offset) {
  if (field.preedit && !field.preedit->empty()) return offset;
  const std::size_t elided_offset = fold_display_offset(field.text, field.folded, offset);
  if (!field.show_whitespace && !field.obscured) return elided_offset;
  // Eliding again gives the string the substituted offsets are counted in.
  const std::string elided = elide_folded_ranges(field.text, field.folded);
  return to_display_offset(elided, elided_offset, field.show_whitespace, field.obscured);
}

// Displayed index -> raw offset, the inverse walk of the two mappings above.
std::size_t detail::raw_offset_of_display(const TextFieldState& field, std::string_view elided,
                                          const std::vector<FoldSegment>& segments,
                                          std::size_t index) {
  // Back to an offset in the elided text.
  std::size_t e = 0;
  if (field.show_whitespace || field.obscured) {
    std::size_t t = 0;
    // An index inside a substituted character rounds up to that character's end. Example with "a
    // b" and index 2: e goes 0, 1, 2, so the result lands after the space.
    while (e < elided.size() && t < index) {
      const std::size_t len = zt::decode_utf8(elided, e).len;
      t += displayed_len(elided[e], len, field.show_whitespace, field.obscured);
      e += len;
    }
  } else {
    e = zt::clamp_to_char_boundary(elided, index);
  }
  if (field.folded.empty()) return e;
  // Back through the folds.
  std::size_t t = 0;
  for (const FoldSegment& s : segments) {
    if (!s.folded) {
      // Using >= maps an index at an open segment's end to that end, matching the <= in
      // fold_display_offset().
      if (t + (s.end - s.start) >= e) return s.start + (e - t);
      t += s.end - s.start;
    } else {
      // An index before a marker's end maps to the fold's start; one at its end goes on to the
      // next segment.
      if (t + kMarkerLen > e) return s.start;
      t += kMarkerLen;
    }
  }
  // An index beyond every segment maps to the end of the raw text.
  return field.text.size();
}

}  // namespace engine_render::text

// Shaping with styles and spans, line building and the ellipsis.
#include <algorithm>
#include <cmath>

#include "engine_render/text.h"
#include "text/utf8.h"

namespace engine_render::text {

namespace zt = zav::text;

namespace {

// Static so the reference handed out by `options_of` stays valid for the program's whole run, for
// styles whose `options` pointer is null.
const TextOptions& default_options() {
  static const TextOptions options;
  return options;
}

const TextOptions& options_of(const TextStyle& style) {
  return style.options ? *style.options : default_options();
}

// The Unicode whitespace set: tab through carriage return, space, U+0085, no-break space, U+1680,
// U+2000–U+200A, the line and paragraph separators, U+202F, U+205F and U+3000.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of `s` without its trailing whitespace.
std::size_t trim_end(std::string_view s) {
  std::size_t end = s.size();
  // Steps back one whole UTF-8 character at a time and stops at the first non-space. Example: "ab
  // " gives 2, and a string of only spaces gives 0.
  while (end > 0) {
    const std::size_t start = zt::prev_char_boundary(s, end);
    if (!is_space(zt::decode_utf8(s, start).cp)) break;
    end = start;
  }
  return end;
}

// The style's defaults, then the colour spans, then the text spans.
void push_styles(zt::LayoutBuilder& builder, std::string_view text, const TextStyle& style,
                 std::span<const ColorSpan> color_spans, std::span<const TextSpan> spans) {
  const TextOptions& options = options_of(style);
  builder.push_default(zt::prop::FamilyStack{family_stack(style.family)});
  builder.push_default(zt::prop::Weight{style.weight});
  builder.push_default(zt::prop::FontSize{style.font_size});
  if (style.line_height) builder.push_default(zt::prop::LineHeight{*style.line_height});
  if (options.font_style == engine_core::node::FontStyle::Italic)
    builder.push_default(zt::prop::Italic{true});
  if (options.letter_spacing != 0)
    builder.push_default(zt::prop::LetterSpacing{options.letter_spacing});
  // Default brush for the whole text; the colour spans and text spans below are pushed over ranges
  // after it.
  builder.push_default(zt::prop::BrushColor{zt::Brush{}});

  // Colour spans go to the builder with their offsets as given, while text spans are first clamped
  // to character boundaries.
  for (const ColorSpan& c : color_spans)
    builder.push(zt::prop::BrushColor{brush_of(c.color)}, c.start, c.end);

  for (const TextSpan& span : spans) {
    const std::size_t start = zt::clamp_to_char_boundary(text, span.start);
    const std::size_t end = zt::clamp_to_char_boundary(text, span.end);
    // Clamping keeps a span from splitting a UTF-8 sequence; spans that are then empty or reversed
    // push nothing.
    if (start >= end) continue;
    if (span.color) builder.push(zt::prop::BrushColor{brush_of(*span.color)}, start, end);
    if (span.weight) builder.push(zt::prop::Weight{*span.weight}, start, end);
    // Inherit pushes no Italic, so the text keeps whatever the default set from `font_style`.
    if (span.italic != engine_core::node::SpanItalic::Inherit)
      builder.push(zt::prop::Italic{span.italic == engine_core::node::SpanItalic::Italic}, start,
                   end);
    if (span.size) builder.push(zt::prop::FontSize{*span.size}, start, end);
    if (span.family) builder.push(zt::prop::FamilyStack{family_stack(*span.family)}, start, end);
    if (span.underline) builder.push(zt::prop::Underline{true}, start, end);
    if (span.strikethrough) builder.push(zt::prop::Strikethrough{true}, start, end);
  }
}

zt::Layout shape_with_spans(zt::LayoutContext& context, zt::FontCollection& fonts,
                            std::string_view text, const TextStyle& style,
                            std::span<const ColorSpan> color_spans,
                            std::span<const TextSpan> spans) {
  zt::LayoutBuilder builder(context, fonts, text);
  push_styles(builder, text, style, color_spans, spans);
  return builder.build();
}

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// The spans of `spans` that overlap [from, to), shifted to start at `from`.
std::vector<TextSpan> spans_within(std::span<const TextSpan> spans, std::string_view text,
                                   std::size_t from, std::size_t to) {
  std::vector<TextSpan> out;
  for (const TextSpan& s : spans) {
    // Example: a span over [3, 10) with from = 5 and to = 8 becomes [0, 3), relative to the line's
    // own text.
    const std::size_t a = std::max(zt::clamp_to_char_boundary(text, s.start), from);
    const std::size_t b = std::min(zt::clamp_to_char_boundary(text, s.end), to);
    if (a >= b) continue;
    TextSpan t = s;
    t.start = a - from;
    t.end = b - from;
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

zt::Brush brush_of(const Color& color) {
  // Maps 0..1 to 0..255 with rounding. Example: 0.5 gives 127.5 + 0.5 = 128. Any value of 1 or
  // more saturates to 255.
  auto channel = [](float c) -> std::uint8_t {
    if (!(c > 0)) return 0;  // negative and NaN
    const float v = c * 255.0f + 0.5f;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
  };
  return {channel(color.r), channel(color.g), channel(color.b), channel(color.a)};
}

zt::Alignment alignment_of(std::uint8_t index) {
  // Only 1 and 2 pick Center and End; 0 and every other index fall back to Start.
  switch (index) {
    case 1:
      return zt::Alignment::Center;
    case 2:
      return zt::Alignment::End;
    default:
      return zt::Alignment::Start;
  }
}

float sane_width(float max_width) {
  // NaN and anything above kUnlimited become kUnlimited; negative widths become 0.
  if (std::isnan(max_width) || max_width > kUnlimited) return kUnlimited;
  return std::max(max_width, 0.0f);
}

std::vector<std::string> family_stack(std::string_view family) {
  // The requested family comes first, then the fallbacks in their order, leaving out any fallback
  // equal to the requested one.
  std::vector<std::string> stack{std::string(family)};
  for (std::string& f : fonts::fallback_families())
    if (f != family) stack.push_back(std::move(f));
  return stack;
}

zt::Layout shape_text(zt::LayoutContext& context, zt::FontCollection& fonts, std::string_view text,
                      const TextStyle& style, std::span<const ColorSpan> color_spans) {
  // Shapes with the style's own text spans; line breaking and alignment are left to the caller.
  return shape_with_spans(context, fonts, text, style, color_spans, options_of(style).spans);
}

zt::LineSplice update_text_layout(zt::LayoutContext& context, zt::FontCollection& fonts,
                                  zt::Layout& layout, std::string_view text, const TextStyle& style,
                                  std::span<const ColorSpan> color_spans, zt::TextEdit edit) {
  // Pushes the same styles as `shape_text`, so the edited layout is styled the way a full shape
  // would style it; `update` receives the existing layout and the edit.
  zt::LayoutBuilder builder(context, fonts, text);
  push_styles(builder, text, style, color_spans, options_of(style).spans);
  return builder.update(layout, edit);
}

zt::Layout build_text_layout(zt::LayoutContext& context, zt::FontCollection& fonts,
                             std::string_view text, const TextStyle& style, std::uint8_t alignment,
                             std::span<const ColorSpan> color_spans, float max_width,
                             OffsetMap* map) {
  // Resetting first means every early return leaves an empty map, which maps each offset to
  // itself.
  if (map) *map = OffsetMap{};
  const TextOptions& options = options_of(style);
  // Only Word wrapping breaks at the width; otherwise lines are broken with kUnlimited, so only
  // the text's own line breaks split lines.
  const bool wrap = options.wrap == engine_core::node::TextWrap::Word;
  const float width = sane_width(max_width);
  const zt::Alignment align = alignment_of(alignment);

  zt::Layout layout = shape_text(context, fonts, text, style, color_spans);
  layout.break_lines(wrap ? width : kUnlimited);
  layout.align(align);
  if (options.overflow != engine_core::node::TextOverflow::Ellipsis) return layout;

  const std::size_t n = layout.line_count();
  // Example: max_lines 2 over a 5-line layout gives k = 2, and the last kept line must end in "…".
  const std::size_t k = options.max_lines ? std::min<std::size_t>(*options.max_lines, n) : n;
  // Covers max_lines of 0 and a layout with no lines: the layout comes back unchanged.
  if (k == 0) return layout;
  // The layout is kept as it is only when no line is dropped and every kept line is within the
  // width.
  bool fits = k == n;
  for (std::size_t i = 0; fits && i < k; ++i) fits = layout.line(i).width() <= width;
  if (fits) return layout;

  // Rebuild the text from the kept lines, cutting the last kept one (when
  // lines were dropped) and every line wider than the limit.
  std::string out;
  std::vector<OffsetMap::Piece> pieces;
  auto add_piece = [&](std::size_t src_start, std::size_t src_end, std::size_t out_start,
                       bool copied) {
    // Drops pieces that cover no source and add no output.
    if (src_start == src_end && out_start == out.size()) return;
    pieces.push_back({src_start, src_end, out_start, out.size(), copied});
  };
  std::size_t src_pos = 0;  // source consumed so far
  std::optional<bool> ellipsis_alone_fits;
  for (std::size_t i = 0; i < k; ++i) {
    const zt::LineMetrics line = layout.line(i);
    const std::size_t start = std::min(line.range.start, text.size());
    std::size_t end = std::clamp(line.range.end, start, text.size());
    while (end > start && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    if (i > 0) {
      const std::size_t o = out.size();
      out += '\n';
      // The source between the previous line's end and this line's start maps to the inserted '\n'
      // as a piece that is not copied.
      add_piece(src_pos, std::max(src_pos, start), o, false);
      src_pos = std::max(src_pos, start);
    }
    const std::string_view slice = text.substr(start, end - start);
    // This line takes an ellipsis even when it fits, because lines after it are dropped.
    const bool last_with_drop = i + 1 == k && k < n;
    if (!last_with_drop && !(line.width() > width)) {
      const std::size_t o = out.size();
      out.append(slice);
      add_piece(start, end, o, true);
      src_pos = end;
      continue;
    }
    // Largest character prefix whose trimmed text plus "…" fits, unwrapped.
    const std::vector<TextSpan> line_spans = spans_within(options.spans, text, start, end);
    TextOptions candidate_options = options;
    candidate_options.spans = line_spans;
    candidate_options.overflow = engine_core::node::TextOverflow::Clip;
    TextStyle candidate_style = style;
    candidate_style.options = &candidate_options;
    std::vector<std::size_t> candidates;
    // Every character boundary of the slice in ascending order, then its end; index 0 is the empty
    // prefix.
    for (std::size_t p = 0; p < slice.size(); p = zt::next_char_boundary(slice, p))
      candidates.push_back(p);
    candidates.push_back(slice.size());
    auto accept = [&](std::size_t p) {
      // Measures the prefix as it would be shown: trailing spaces trimmed, "…" appended, shaped on
      // a single line. The binary search below relies on this width growing with the prefix.
      std::string s(slice.substr(0, trim_end(slice.substr(0, p))));
      s.append(kEllipsis);
      zt::Layout probe = shape_text(context, fonts, s, candidate_style, {});
      probe.break_lines(kUnlimited);
      return probe.width() <= width;
    };
    std::size_t lo = 0, hi = candidates.size() - 1;
    // When "…" alone is too wide, every prefix is: the line becomes "…".
    // Known once per build for lines without spans of their own.
    if (line_spans.empty()) {
      // With no spans of its own, the probe of "…" alone depends only on the style, so one result
      // serves every such line.
      if (!ellipsis_alone_fits) ellipsis_alone_fits = accept(0);
      if (!*ellipsis_alone_fits) hi = 0;
    }
    while (lo < hi) {
      // Rounding mid up guarantees progress with lo = mid. Example: 5 candidates: mid 2 is
      // accepted (lo = 2); mid 3 is rejected (hi = 2); candidate 2 is kept.
      const std::size_t mid = lo + (hi - lo + 1) / 2;
      if (accept(candidates[mid]))
        lo = mid;
      else
        hi = mid - 1;
    }
    // Trimmed again so the kept text matches the string `accept` measured.
    const std::size_t kept = trim_end(slice.substr(0, candidates[lo]));
    std::size_t o = out.size();
    out.append(slice.substr(0, kept));
    add_piece(start, start + kept, o, true);
    o = out.size();
    out.append(kEllipsis);
    // When lines are dropped, the ellipsis piece covers the rest of the source. Every later offset
    // then maps to where the ellipsis starts.
    src_pos = last_with_drop ? text.size() : end;
    add_piece(start + kept, src_pos, o, false);
  }
  // Source left over, such as the last line's stripped newlines, maps to the end of the output.
  if (src_pos < text.size()) add_piece(src_pos, text.size(), out.size(), false);

  OffsetMap offsets(std::move(pieces));
  // The spans follow their text into the rebuilt one.
  TextOptions rebuilt_options = options;
  rebuilt_options.spans.clear();
  for (const TextSpan& s : options.spans) {
    TextSpan t = s;
    // A span lying wholly inside cut text maps both ends to the same point and is dropped by the
    // check below.
    t.start = offsets.to_layout(zt::clamp_to_char_boundary(text, s.start));
    t.end = offsets.to_layout(zt::clamp_to_char_boundary(text, s.end));
    if (t.start < t.end) rebuilt_options.spans.push_back(std::move(t));
  }
  TextStyle rebuilt_style = style;
  rebuilt_style.options = &rebuilt_options;
  zt::Layout result = shape_text(context, fonts, out, rebuilt_style, {});
  result.break_lines(wrap ? width : kUnlimited);
  result.align(align);
  if (map) *map = std::move(offsets);
  return result;
}

// ---- OffsetMap ----------------------------------------------------------------------

std::size_t OffsetMap::to_layout(std::size_t src) const {
  // Pieces are appended in rising source order, so the search finds the last piece starting at or
  // before `src`. Example: the piece {src 10–20, out 5–8, not copied} maps 15 to 5, and 20 to 8
  // when no later piece starts at 20.
  if (pieces_.empty()) return src;
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), src,
                             [](std::size_t s, const Piece& p) { return s < p.src_start; });
  if (it == pieces_.begin()) return 0;
  const Piece& p = *std::prev(it);
  if (src >= p.src_end) return p.out_end;
  if (p.copied) return p.out_start + (src - p.src_start);
  return p.out_start;
}

// The mirror of `to_layout`, searching by output start. An offset inside an ellipsis maps back to
// the start of the text it replaced.
std::size_t OffsetMap::to_source(std::size_t out) const {
  if (pieces_.empty()) return out;
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), out,
                             [](std::size_t o, const Piece& p) { return o < p.out_start; });
  if (it == pieces_.begin()) return 0;
  const Piece& p = *std::prev(it);
  if (out >= p.out_end) return p.src_end;
  if (p.copied) return p.src_start + (out - p.out_start);
  return p.src_start;
}

// An offset is hidden only when it lies strictly inside a piece that was not copied; piece edges
// and offsets past a piece's end count as shown.
bool OffsetMap::shown(std::size_t src) const {
  if (pieces_.empty()) return true;
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), src,
                             [](std::size_t s, const Piece& p) { return s < p.src_start; });
  if (it == pieces_.begin()) return true;
  const Piece& p = *std::prev(it);
  return p.copied || src == p.src_start || src >= p.src_end;
}

}  // namespace engine_render::text

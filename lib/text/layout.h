// Styled text layout: ranged styles, shaping, bidi, line breaking, alignment,
// and the queries drawn and edited text needs (glyph runs, hit tests, caret
// and selection geometry, word and line ranges, line motion).
//
// All offsets are UTF-8 byte offsets into the laid-out text. Offsets coming
// from callers are clamped to the text and moved back to a character start.
//
// A LayoutContext holds scratch state reused between builds; use one per
// thread. A finished Layout is immutable and may be read from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "text/fonts.h"

namespace zav::text {

enum class Alignment : std::uint8_t { Start, Center, End };
enum class Affinity : std::uint8_t { Downstream, Upstream };

// 8-bit RGBA colour id carried through to glyph runs.
struct Brush {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Brush&) const = default;
};

// The style properties a range of text may set. Values out of range are
// made safe when the layout is built (NaN and infinities fall back to the
// defaults, sizes and spacings are bounded).
namespace prop {
struct FamilyStack {
  std::vector<std::string> families;
};
struct Weight {
  float value = 400;
};
struct FontSize {
  float value = 16;
};
struct LineHeight {
  float multiple = 1;
};  // a multiple of the font size
struct Italic {
  bool value = false;
};
struct LetterSpacing {
  float value = 0;
};  // logical pixels added after each cluster
struct BrushColor {
  Brush value;
};
struct Underline {
  bool value = false;
};
struct Strikethrough {
  bool value = false;
};
}  // namespace prop
using StyleProperty =
    std::variant<prop::FamilyStack, prop::Weight, prop::FontSize, prop::LineHeight, prop::Italic,
                 prop::LetterSpacing, prop::BrushColor, prop::Underline, prop::Strikethrough>;

// A fully resolved style of a run of text.
struct ResolvedStyle {
  std::shared_ptr<const std::vector<std::string>> families;
  float weight = 400;
  float size = 16;
  std::optional<float> line_height;  // multiple of size; unset means the font's own
  bool italic = false;
  float letter_spacing = 0;
  Brush brush;
  bool underline = false;
  bool strikethrough = false;
};

struct Rect {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
};

struct Cursor {
  std::size_t index = 0;
  Affinity affinity = Affinity::Downstream;
  bool operator==(const Cursor&) const = default;
};

struct TextRange {
  std::size_t start = 0, end = 0;
  bool empty() const { return start >= end; }
  bool operator==(const TextRange&) const = default;
};

struct Glyph {
  std::uint32_t id = 0;
  float x = 0, y = 0;  // relative to the run's origin (pen start on the baseline), y down
  float advance = 0;
};

// A cluster of a glyph run: the characters it covers and where it sits.
struct RunCluster {
  TextRange range;
  float x = 0;  // relative to the run's origin
  float advance = 0;
  bool whitespace = false;
  bool newline = false;
};

struct Decoration {
  bool enabled = false;
  float offset = 0;  // top edge relative to the baseline, y down
  float thickness = 0;
};

// Glyphs of one face and style on one line, in visual order.
struct GlyphRun {
  std::shared_ptr<const Face> face;
  float font_size = 16;
  float synthetic_skew = 0;  // shear for italics the face lacks (0 when none)
  bool rtl = false;
  Brush brush;
  float x = 0;         // origin in layout coordinates (alignment applied)
  float baseline = 0;  // baseline y in layout coordinates
  float advance = 0;
  std::size_t line = 0;
  TextRange range;  // text covered (logical)
  Decoration underline, strikethrough;
  std::vector<Glyph> glyphs;
  std::vector<RunCluster> clusters;  // visual order
};

struct LineMetrics {
  TextRange range;    // bytes of the line, trailing whitespace and break included
  float ascent = 0;   // largest ascent of the line's fonts
  float descent = 0;  // largest descent (positive)
  float top = 0;      // top of the line box
  float baseline = 0;
  float line_height = 0;  // height of the line box
  float advance = 0;      // width of everything on the line
  float trailing_whitespace = 0;
  float offset = 0;         // alignment offset of the line's start edge
  bool rtl = false;         // paragraph direction
  bool hard_break = false;  // ends with a line break character
  float bottom() const { return top + line_height; }
  float width() const { return advance - trailing_whitespace; }  // without trailing whitespace
};

struct ClusterHit {
  TextRange range;
  std::size_t line = 0;
  float x0 = 0, x1 = 0;  // layout coordinates
  bool rtl = false;
  bool leading =
      true;  // the point lies on the cluster's leading half (left for LTR, right for RTL)
};

class LayoutContext;
class Layout;
struct ShapedRun;

// What changed in a text since its layout was built: the previous text outside
// [start, old_end) equals the new text outside [start, new_end), with the same styles.
struct TextEdit {
  std::size_t start = 0, old_end = 0, new_end = 0;
};

// The lines an update replaced: lines [first, first + old_count) of the previous
// layout became [first, first + new_count); the lines after them moved down by
// `dy` and their text by `byte_delta` bytes.
struct LineSplice {
  std::size_t first = 0, old_count = 0, new_count = 0;
  float dy = 0;
  std::ptrdiff_t byte_delta = 0;
  bool full = false;  // everything was laid out anew (lines and runs of the old layout are gone)
};

// Collects the text and its ranged styles, then builds an unbroken layout.
class LayoutBuilder {
 public:
  LayoutBuilder(LayoutContext& context, FontCollection& fonts, std::string_view text);
  // Sets a property for the whole text (later calls override earlier ones).
  void push_default(StyleProperty property);
  // Sets a property over [start, end); the range is clamped to the text and
  // its ends moved back to character starts; later pushes win over earlier ones.
  void push(StyleProperty property, std::size_t start, std::size_t end);
  Layout build();
  // Lays the builder's text out by updating `layout`, a layout of an earlier text,
  // keeping its line width and alignment: only the paragraphs the edit touches are
  // shaped and broken again, the others are kept and moved. The result equals a fresh
  // build broken and aligned alike. An edit that does not describe the two texts, or
  // default styles that differ from the layout's, make a fresh build.
  LineSplice update(Layout& layout, TextEdit edit);

 private:
  struct Push {
    StyleProperty property;
    std::size_t start, end;
  };
  // Shapes [b0, b1) of the text (whole paragraphs) into runs appended to `runs`,
  // writing the layout's line break and paragraph level entries of that range.
  void shape(Layout& layout, std::size_t b0, std::size_t b1, std::vector<ShapedRun>& runs);
  ResolvedStyle base_style() const;
  LayoutContext& context_;
  FontCollection& fonts_;
  std::string text_;
  std::vector<StyleProperty> defaults_;
  std::vector<Push> pushes_;
};

class Layout {
 public:
  Layout();
  ~Layout();
  Layout(Layout&&) noexcept;
  Layout& operator=(Layout&&) noexcept;
  Layout(const Layout&);
  Layout& operator=(const Layout&);

  // Breaks lines at `max_width` (NaN or infinity: only at hard breaks; below
  // zero counts as zero) and at every hard line break.
  void break_lines(float max_width = std::numeric_limits<float>::infinity());
  // Aligns lines within the layout's own width (the widest line without its
  // trailing whitespace), honouring each paragraph's direction.
  void align(Alignment alignment);

  const std::string& text() const;
  // Widest line without trailing whitespace / with it; total height.
  float width() const;
  float full_width() const;
  float height() const;
  std::size_t line_count() const;
  const LineMetrics& line(std::size_t i) const;
  std::vector<LineMetrics> lines() const;

  std::vector<GlyphRun> glyph_runs() const;
  // The glyph runs of lines [first, end).
  std::vector<GlyphRun> glyph_runs(std::size_t first, std::size_t end) const;

  // The caret nearest to a point (cluster edge and affinity).
  Cursor hit_test(float x, float y) const;
  // The cluster under a point: the one on the nearest line whose x span holds x
  // (or the nearest one on that line); nullopt for an empty layout line.
  std::optional<ClusterHit> cluster_at_point(float x, float y) const;
  std::optional<ClusterHit> cluster_at_index(std::size_t index) const;

  std::size_t line_of(Cursor cursor) const;
  // Caret rectangle of the given width at the cursor, spanning its line box.
  Rect caret_rect(Cursor cursor, float width = 1) const;
  // Rectangles covering the selected clusters, one or more per line, with the line index;
  // only for the lines whose box meets the band [y0, y1] (all of them by default).
  std::vector<std::pair<Rect, std::size_t>> selection_rects(
      std::size_t a, std::size_t b, float y0 = -std::numeric_limits<float>::infinity(),
      float y1 = std::numeric_limits<float>::infinity()) const;

  TextRange word_range(std::size_t index) const;
  TextRange word_range_at_point(float x, float y) const;
  // The bytes of line i without its line break.
  TextRange line_range(std::size_t line) const;
  TextRange line_range_at_point(float x, float y) const;

  // Line motion by visual line. `goal_x` keeps the horizontal position across
  // repeated moves (set on first use). Moving above the first line gives the
  // start of the text, below the last its end.
  Cursor move_lines(Cursor cursor, int delta, std::optional<float>* goal_x = nullptr) const;
  Cursor line_home(Cursor cursor) const;
  Cursor line_end(Cursor cursor) const;

  struct Impl;

 private:
  friend class LayoutBuilder;
  std::unique_ptr<Impl> impl_;
};

// Scratch state (shaping buffer, bidi and break iterators) reused by builds.
class LayoutContext {
 public:
  LayoutContext();
  ~LayoutContext();
  LayoutContext(const LayoutContext&) = delete;
  LayoutContext& operator=(const LayoutContext&) = delete;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zav::text

// Private state of layouts and layout contexts (not part of the public header).
#pragma once

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "text/layout.h"

namespace zav::text {

struct ShapedGlyph {
  std::uint32_t id = 0;
  float x_offset = 0, y_offset = 0;  // y down
  float advance = 0;
};

struct ShapedCluster {
  std::uint32_t start = 0, end = 0;  // bytes
  std::uint32_t glyph_start = 0, glyph_count = 0;
  float advance = 0;
  bool whitespace = false;
  bool newline = false;
  bool hidden = false;  // control characters: no glyphs drawn, no advance
};

struct ShapedRun {
  std::shared_ptr<const Face> face;
  std::uint32_t style = 0;
  std::uint8_t level = 0;
  float size = 16;
  float skew = 0;
  std::uint32_t start = 0, end = 0;     // bytes
  std::vector<ShapedGlyph> glyphs;      // shaping output order (visual within the run)
  std::vector<ShapedCluster> clusters;  // logical order
  float ascent = 0, descent = 0, gap = 0;
  bool rtl() const { return level & 1; }
};

struct FlatCluster {
  std::uint32_t run, cluster;
};

struct LineSegment {
  std::uint32_t run = 0;
  std::uint32_t cl0 = 0, cl1 = 0;  // cluster indices within the run, logical
  std::uint8_t level = 0;
  float x = 0;  // relative to the line start edge (before alignment)
  float advance = 0;
};

struct LineData {
  LineMetrics m;
  std::uint32_t c0 = 0, c1 = 0;       // flat cluster range
  std::size_t content_end = 0;        // byte end without the line break
  float above = 0;                    // baseline - top
  std::vector<LineSegment> segments;  // visual order
};

struct VisualCluster {
  float x0 = 0, advance = 0;  // layout coordinates
  std::uint32_t start = 0, end = 0;
  bool rtl = false, hidden = false, whitespace = false;
};

struct Layout::Impl {
  std::string text;
  std::vector<ResolvedStyle> styles;
  std::vector<ShapedRun> runs;
  // The clusters in text order, made while lines are broken and dropped afterwards:
  // entries for cluster ordinals [flat_base, flat_base + flat.size()).
  std::vector<FlatCluster> flat;
  std::uint32_t flat_base = 0;
  const FlatCluster& flat_at(std::uint32_t i) const { return flat[i - flat_base]; }
  std::vector<std::uint8_t> breaks;      // per byte offset: 0 none, 1 allowed, 2 mandatory
  std::vector<std::uint8_t> para_level;  // per byte offset (size + 1)
  // Metrics used for lines without clusters.
  float empty_ascent = 0, empty_descent = 0, empty_gap = 0;
  std::optional<float> empty_line_height;
  float empty_size = 16;
  std::vector<LineData> lines;
  float width = 0, full_width = 0, height = 0;
  Alignment alignment = Alignment::Start;
  float max_width = std::numeric_limits<float>::infinity();

  void break_lines(float max_width);
  // Breaks flat clusters [c_start, c_end) into lines starting at `top`, written to
  // out[used] on (records there are reused); with `to_end`, also the empty line after a
  // final line break. Returns the number of records used.
  std::size_t break_range(std::uint32_t c_start, std::uint32_t c_end, float top, bool to_end,
                          std::vector<LineData>& out, std::size_t used);
  void measure_lines();  // width, full width and height from the lines
  // `flat` for runs [r0, r1), whose first cluster has ordinal `base`; and its release.
  void index_clusters(std::uint32_t base, std::size_t r0, std::size_t r1);
  void release_clusters();
  void finish_line(LineData& line, std::uint32_t c0, std::uint32_t c1, float top,
                   bool empty_at_end);
  void align(Alignment a);
  std::size_t line_at_y(float y) const;
  Cursor hit_in_line(std::size_t line, float x) const;
  std::vector<VisualCluster> visual_clusters(std::size_t line) const;
  std::size_t clamp(std::size_t index) const;
  std::size_t line_of(Cursor c) const;
  float caret_x(Cursor c, std::size_t line) const;
};

// Shaping output of one word (or run of spaces) shaped on its own, in font
// units, clusters relative to the word's first character.
struct ShapedWord {
  struct Glyph {
    std::uint32_t id, cluster;
    std::int32_t x_offset, y_offset, x_advance;
  };
  std::vector<Glyph> glyphs;
};

// Line break opportunities of text made only of ASCII letters, digits and spaces, without
// the break iterator (1 where a line may break); false for other text. For tests.
bool detail_simple_line_breaks(std::string_view text, std::vector<std::uint8_t>& breaks);

struct LayoutContext::State {
  hb_buffer_t* buffer = nullptr;
  // Words already shaped, keyed by font blob id, face index, script and the
  // word's characters; cleared when it grows past a bound.
  std::unordered_map<std::u32string, ShapedWord> words;
  UBiDi* bidi = nullptr;
  UBreakIterator* line_breaks = nullptr;
  std::u16string u16;
  std::vector<std::uint32_t> u16_to_byte;
  // Scratch of one build, kept for the next.
  struct CharInfo {
    std::uint32_t byte;
    char32_t cp;
  };
  std::vector<CharInfo> chars;
  std::vector<std::uint32_t> char_style, char_u16, cps, glyph_cluster;
  std::vector<const std::shared_ptr<const Face>*> char_face;
  std::vector<std::uint8_t> levels, rtl_para;
  std::vector<hb_script_t> scripts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> groups, mono, granges;
  struct StyleFaces {
    std::vector<std::shared_ptr<const Face>> stack;
    std::shared_ptr<const Face> primary;
  };
  std::vector<StyleFaces> style_faces;
  std::vector<std::uint32_t> shape_key;
  std::u32string word_key;
  ~State();
};

}  // namespace zav::text

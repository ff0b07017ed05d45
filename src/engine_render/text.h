// The renderer's text layer: shaping with styles and spans, line building
// with ellipsis, the per-node layout caches of TextRenderer, measuring, the
// displayed text of text inputs, hit tests and accessibility lines.
//
// All offsets are UTF-8 byte offsets. Offsets handed in are clamped to their
// text and moved back to a character start; offsets handed out always refer
// to the text the caller gave, also when an ellipsis rebuilt the laid-out text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine_core/color.h"
#include "engine_core/node.h"
#include "engine_core/node_id.h"
#include "engine_core/tree/access.h"
#include "engine_render/fonts.h"
#include "engine_render/hasher.h"
#include "text/layout.h"

namespace engine_render::text {

using engine_core::Color;
using engine_core::NodeId;
using engine_core::node::TerminalState;
using engine_core::node::TextFieldState;
using engine_core::node::TextOptions;
using engine_core::node::TextSpan;
using engine_core::node::TextState;
using engine_core::tree::access::AccessLine;

// "No width limit": the largest finite 32-bit float.
inline constexpr float kUnlimited = std::numeric_limits<float>::max();

// The style a text is shaped with. `options` may be null (default options:
// no spans, no letter spacing, upright, wrapping, no ellipsis).
struct TextStyle {
  std::optional<float> line_height;  // a multiple of the font size
  std::string family{fonts::DEFAULT_FAMILY};
  const TextOptions* options = nullptr;
  float weight = 400;
  float font_size = 16;
};

// A colour over a byte range (syntax colours of text inputs).
struct ColorSpan {
  std::size_t start = 0, end = 0;
  Color color;
  bool operator==(const ColorSpan&) const = default;
};

// channel = min(255, trunc(c * 255 + 0.5)); negative and NaN give 0.
zav::text::Brush brush_of(const Color& color);

// Alignment index: 0 start, 1 center, 2 end (anything else is start).
zav::text::Alignment alignment_of(std::uint8_t index);

// Float widths made safe: NaN and +inf mean unlimited, below 0 is 0.
float sane_width(float max_width);

// Offsets between a source text and the text a layout was built from. The
// two differ only after an ellipsis rebuilt the text; otherwise the map is
// the identity. Both directions are monotonic.
class OffsetMap {
 public:
  struct Piece {
    std::size_t src_start = 0, src_end = 0;
    std::size_t out_start = 0, out_end = 0;
    bool copied = false;  // equal lengths, byte for byte; else replaced
  };
  OffsetMap() = default;
  explicit OffsetMap(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

  bool identity() const { return pieces_.empty(); }
  // Source offset -> laid-out offset. Offsets inside removed text map to the
  // start of what replaced it.
  std::size_t to_layout(std::size_t src) const;
  // Laid-out offset -> source offset.
  std::size_t to_source(std::size_t out) const;
  // True when `src` has a laid-out counterpart of its own (not removed).
  bool shown(std::size_t src) const;
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  std::vector<Piece> pieces_;
};

// Feeds everything a text node's layout and drawing follow from (its text, style, options
// and spans) to a hash.
void hash_label_inputs(damage::Hasher& h, const TextState& state);

// The family followed by every registered fallback family not equal to it.
std::vector<std::string> family_stack(std::string_view family);

// A layout's glyph runs as scene glyph runs, made when the layout is first drawn
// (see text_draw.cpp).
struct DrawnRuns;
// A small label whose layout was let go once drawn: its drawn runs, line boxes and what
// tells whether its inputs still hold, in one block of the renderer's label storage (see
// text_draw.cpp).
struct PaintedLabel;
std::uint64_t label_build(const PaintedLabel& label);

// An unbroken layout of the text with the style's defaults, then the colour
// spans, then the text spans of the style's options.
zav::text::Layout shape_text(zav::text::LayoutContext& context, zav::text::FontCollection& fonts,
                             std::string_view text, const TextStyle& style,
                             std::span<const ColorSpan> color_spans);

// A broken and aligned layout, cut to fit with "…" when the options ask for
// an ellipsis. `map` (optional) receives the offset map between `text` and
// the laid-out text.
zav::text::Layout build_text_layout(zav::text::LayoutContext& context,
                                    zav::text::FontCollection& fonts, std::string_view text,
                                    const TextStyle& style, std::uint8_t alignment,
                                    std::span<const ColorSpan> color_spans, float max_width,
                                    OffsetMap* map = nullptr);

// Updates `layout` (built by build_text_layout without an ellipsis from an earlier
// text) to `text` with this style and these colour spans; `edit` says where the two
// texts and their styles differ. Only the paragraphs the edit touches are laid out again.
zav::text::LineSplice update_text_layout(zav::text::LayoutContext& context,
                                         zav::text::FontCollection& fonts,
                                         zav::text::Layout& layout, std::string_view text,
                                         const TextStyle& style,
                                         std::span<const ColorSpan> color_spans,
                                         zav::text::TextEdit edit);

// The runs an update of a layout kept, carried over to the updated layout (null when
// they must be made anew); see text_draw.cpp.
std::shared_ptr<const DrawnRuns> carry_drawn_runs(std::shared_ptr<const DrawnRuns> drawn,
                                                  const zav::text::Layout& updated,
                                                  const zav::text::LineSplice& splice);

// ---- Displayed text of text inputs ----------------------------------------------

using FoldRange = std::pair<std::size_t, std::size_t>;

struct FoldSegment {
  bool folded = false;
  std::size_t start = 0, end = 0;
  bool operator==(const FoldSegment&) const = default;
};

// The marker shown in place of a folded range (U+22EF, three bytes).
inline constexpr std::string_view kFoldMarker = "\xE2\x8B\xAF";

// Visible and folded segments of a text of `length` bytes. A range that
// starts before the end of the previous one, is empty, or ends past the text
// is ignored.
std::vector<FoldSegment> fold_segments(std::size_t length, std::span<const FoldRange> folds);
// The same with the ranges' ends first moved back to character starts of `text`.
std::vector<FoldSegment> fold_segments(std::string_view text, std::span<const FoldRange> folds);
// The text with every folded range replaced by the marker.
std::string elide_folded_ranges(std::string_view text, std::span<const FoldRange> folds);
// Obscured: every character becomes U+2022; showing whitespace: spaces become
// U+00B7 and tabs U+2192; otherwise the text is unchanged.
std::string substitute(std::string_view text, bool show_whitespace, bool obscured);
// Offset in `text` (already elided) -> offset in its substituted form.
std::size_t to_display_offset(std::string_view text, std::size_t offset, bool show_whitespace,
                              bool obscured);
// Raw offset -> offset in the elided text (an offset inside a fold maps to
// just after its marker).
std::size_t fold_display_offset(std::string_view text, std::span<const FoldRange> folds,
                                std::size_t offset);
// A text input's displayed text (without any composition) and the mapping of
// its raw offsets (caret, anchor, colour span ends) to displayed ones; while a
// composition shows, offsets are used as they are.
std::string display_text(const TextFieldState& field);
std::size_t display_offset(const TextFieldState& field, std::size_t offset);
// What a text input shows: its text with the composition inserted at the caret while
// one is being composed, its placeholder while it is empty, else its displayed text.
std::string shown_text(const TextFieldState& field);

namespace detail {
// A displayed index -> raw offset of the field (`elided` and `segments` are
// the field's elided text and fold segments).
std::size_t raw_offset_of_display(const TextFieldState& field, std::string_view elided,
                                  const std::vector<FoldSegment>& segments, std::size_t index);
}  // namespace detail

// ---- TextRenderer ------------------------------------------------------------------

// The content box a caller passes: its top-left corner in the node's local
// coordinates and its width.
struct Content {
  double x = 0, y = 0;
  float width = 0;
};

struct CachedLayout {
  std::string text;
  std::string family;
  float weight = 400;
  float size = 16;
  float max_width = 0;
  std::uint8_t alignment = 0;
  std::optional<float> line_height;
  std::vector<ColorSpan> color_spans;
  TextOptions options;
  zav::text::Layout layout;
  OffsetMap map;  // `text` <-> layout.text()
  std::uint64_t build = 0;
  // The edit stamp of the node state these inputs were last taken from (0: none):
  // while the node's stamp and the width hold, the inputs need no comparing.
  std::uint64_t stamp = 0;
  // The glyph runs as last drawn: an unchanged text is drawn again without
  // walking its layout or looking its outlines up.
  mutable std::shared_ptr<const DrawnRuns> drawn;
  // From the leftmost line start to the rightmost line end of the first `lines` lines
  // (both from 0 on), kept once worked out: (lines, x0, x1).
  mutable std::optional<std::tuple<std::size_t, double, double>> extent;
  std::pair<double, double> line_extent(std::size_t lines) const;
  // Built again for a label that had let its layout go: it is not let go again.
  bool kept = false;
  std::size_t line_count() const;
  float width() const;
  float height() const;
  float line_bottom(std::size_t line) const;
  std::pair<float, float> line_span(std::size_t line) const;  // (offset, advance)

  // Offsets of `text` -> the laid-out text and back, clamped to the text and
  // moved back to character starts first.
  std::size_t to_layout(std::size_t offset) const;
  std::size_t to_source(std::size_t layout_offset) const;
  // Highlight rectangles of the range between two offsets of `text` (in
  // either order), in layout coordinates, with their line index.
  // Only lines whose box meets `band` (layout coordinates) when one is given.
  std::vector<std::pair<zav::text::Rect, std::size_t>> selection_rects(
      std::size_t a, std::size_t b,
      std::optional<std::pair<double, double>> band = std::nullopt) const;
};

// What drawing and damage read of a text node's layout: a cached layout (with its drawn
// runs), or a label that let its layout go.
class Painted {
 public:
  explicit Painted(const CachedLayout& entry) : entry_(&entry) {}
  explicit Painted(const PaintedLabel& label) : label_(&label) {}
  // The cached layout; null for a label that let it go.
  const CachedLayout* entry() const { return entry_; }
  const PaintedLabel* label() const { return label_; }
  std::size_t line_count() const;
  float width() const;
  float height() const;
  float line_bottom(std::size_t line) const;
  // As CachedLayout::line_extent.
  std::pair<double, double> line_extent(std::size_t lines) const;

 private:
  const CachedLayout* entry_ = nullptr;
  const PaintedLabel* label_ = nullptr;
};

// A terminal run shaped once and reused while its text and style hold.
struct CachedTerminalRun {
  std::string text;
  std::string family;
  float weight = 400;
  float size = 14;
  zav::text::Layout layout;
};

struct TerminalRunKey {
  NodeId id;
  std::uint16_t row = 0, col = 0;
  bool operator==(const TerminalRunKey&) const = default;
};

// Hashing with a key drawn at random for each map.
struct SeededHash {
  std::uint64_t key;
  SeededHash();
  std::size_t operator()(NodeId id) const noexcept;
  std::size_t operator()(const TerminalRunKey& k) const noexcept;
  std::size_t operator()(const std::pair<std::string, std::uint32_t>& k) const noexcept;
};

// A text's accessibility lines as last measured, with what the layout's updates changed
// since: the next measure redoes only the lines an edit touched.
struct AccessLineEntry {
  std::uint64_t build = 0;
  double x = 0, y = 0;
  // The lines shown. Not written while anyone else holds them.
  std::shared_ptr<std::vector<AccessLine>> lines;
  // For each laid-out line (up to the count shown): its place in `lines` (kNoLine when
  // it shows no characters) and the alignment offset its characters were measured at.
  static constexpr std::uint32_t kNoLine = ~std::uint32_t{0};
  struct Kept {
    std::uint32_t slot = kNoLine;
    float offset = 0;
  };
  std::vector<Kept> kept;
  // The lines the layout's updates replaced since `build`, up to build `splice_to`.
  std::optional<zav::text::LineSplice> splice;
  std::uint64_t splice_to = 0;
};

// Blocks for labels that let their layout go, kept apart from the heap a frame's passing
// allocations come from, so that those leave no scattered gaps between the labels kept:
// sizes in steps of 16 bytes up to 4 KiB, carved from mapped chunks (a page counts once
// touched); larger blocks come from the heap. Chunks go back once no block is left.
class LabelStore {
 public:
  LabelStore() = default;
  LabelStore(const LabelStore&) = delete;
  LabelStore& operator=(const LabelStore&) = delete;
  ~LabelStore() { release(); }
  void* allocate(std::size_t bytes);
  void deallocate(void* p, std::size_t bytes);
  std::size_t live() const { return live_; }
  std::size_t chunk_bytes() const { return chunks_.size() * kChunk; }

 private:
  static constexpr std::size_t kStep = 16, kLargest = 4096, kChunk = std::size_t(256) << 10;
  struct Class {
    void* free = nullptr;  // a list through the blocks' first bytes
    char* next = nullptr;
    char* end = nullptr;
  };
  void release();
  std::array<Class, kLargest / kStep> classes_{};
  std::vector<void*> chunks_;
  std::size_t live_ = 0;
};

class TextRenderer {
 public:
  TextRenderer();
  ~TextRenderer();
  TextRenderer(const TextRenderer&) = delete;
  TextRenderer& operator=(const TextRenderer&) = delete;

  // A private collection holding the built-in blobs, then the registered ones.
  static std::unique_ptr<zav::text::FontCollection> collection(
      const std::vector<fonts::Blob>& builtins, const std::vector<fonts::Blob>& registered,
      bool system_fonts);

  // Catches up with the font registry; true when the generation had moved
  // (the layout, monospace and terminal run caches are then cleared).
  bool sync_registered_fonts();

  // Drops entries of nodes the tree no longer has, and terminal runs of nodes
  // that stopped being terminals or whose grid shrank below them. `TreeT`
  // offers `get(NodeId)` returning a node pointer (null when gone).
  // `nodes_removed` false (the caller knows no node left the tree since the last
  // call) checks only the terminal runs.
  template <class TreeT>
  void evict_stale_layouts(const TreeT& tree, bool nodes_removed = true) {
    evict_stale([&](NodeId id) { return !nodes_removed || tree.get(id) != nullptr; },
                [&](NodeId id) -> std::optional<std::pair<std::uint16_t, std::uint16_t>> {
                  const auto* node = tree.get(id);
                  if (!node) return std::nullopt;
                  const TerminalState* t = node->kind.terminal();
                  if (!t) return std::nullopt;
                  return std::pair<std::uint16_t, std::uint16_t>{t->rows, t->cols};
                },
                nodes_removed);
  }
  // `grid` gives a live terminal's (rows, cols), nullopt for other nodes.
  void evict_stale(
      const std::function<bool(NodeId)>& alive,
      const std::function<std::optional<std::pair<std::uint16_t, std::uint16_t>>(NodeId)>& grid,
      bool sweep_layouts = true);

  // The node's cached layout, rebuilt when any input differs from the entry's.
  const CachedLayout& shaped_layout(NodeId id, std::string_view text, std::string_view family,
                                    std::uint8_t alignment, float weight, float size,
                                    float max_width, std::optional<float> line_height,
                                    std::span<const ColorSpan> color_spans,
                                    const TextOptions& options, std::uint64_t stamp = 0);
  // The node's cached layout when its inputs were taken from the node state of this
  // edit stamp at this width; null otherwise (and always for stamp 0).
  const CachedLayout* stamped_layout(NodeId id, std::uint64_t stamp, float max_width) const;
  // The same for a text node's own fields at a content width (no colour spans).
  const CachedLayout& node_layout(NodeId id, const TextState& node, float width);
  // The same for drawing and damage, its drawn runs made. A small label lets its layout
  // go here (unless it was built again after that once): its drawn runs then stand for
  // it, and every other look-up builds it again from the node first.
  Painted painted(NodeId id, const TextState& node, float width);

  // (width, height) of the text laid out as a text node with this style paints it.
  std::pair<float, float> measure(std::string_view text, const TextStyle& style,
                                  std::optional<float> max_width = std::nullopt);
  // (width, height) of one cell of a monospace family at a size.
  std::pair<float, float> monospace_cell_size(std::string_view family, float size);
  // A layout with only family, weight and size, broken at the width; not cached.
  zav::text::Layout build_field_layout(std::string_view text, std::string_view family, float weight,
                                       float size, float max_width);

  // ---- Hit tests (points in the node's local coordinates) ----
  zav::text::Cursor hit_test_text(NodeId id, const TextState& node, const Content& content,
                                  double x, double y);
  zav::text::TextRange text_range_at(NodeId id, const TextState& node, const Content& content,
                                     bool line, double x, double y);
  std::optional<std::size_t> text_offset_under(NodeId id, const TextState& node,
                                               const Content& content, double x, double y);
  std::size_t move_focus_lines(NodeId id, const TextState& node, const Content& content,
                               std::size_t anchor, std::size_t focus, std::int64_t lines);
  // With the field's node, the layout drawn for it is used while it stands (a long field
  // is not laid out again for a click).
  std::size_t hit_test_position(const TextFieldState& field, const Content& content, double x,
                                double y, std::optional<NodeId> id = std::nullopt);
  // (row, column) of the cell under a point relative to the terminal's content.
  std::pair<std::uint16_t, std::uint16_t> terminal_hit_cell(const TerminalState& terminal, double x,
                                                            double y);

  // The characters of a text node's lines as laid out at `content`, node-local. Kept
  // between calls: after an edit only the lines it touched are measured again.
  engine_core::tree::access::SharedLines access_lines(NodeId id, const TextState& node,
                                                      const Content& content);
  // The characters of a one-line text input as painted at `content` (its scroll
  // offsets applied), node-local, one per code point of its text; nothing for a
  // field that is empty, obscured, composing or shown on more than one line.
  std::optional<AccessLine> field_access_line(const TextFieldState& field, const Content& content);

  // ---- State read by others ----
  std::uint64_t layout_builds() const { return layout_builds_; }
  std::uint64_t access_line_builds() const { return access_builds_; }
  // Laid-out lines measured for accessibility so far (kept ones are not counted).
  std::uint64_t access_lines_measured() const { return access_measured_; }
  std::uint64_t font_generation_seen() const { return sync_.generation_seen(); }
  std::size_t registered_fonts_taken() const { return sync_.count_taken(); }
  bool system_fonts_flag() const { return sync_.system_flag(); }
  std::size_t monospace_cache_size() const { return monospace_.size(); }
  bool glyph_cache() const { return glyph_cache_; }
  void set_glyph_cache(bool on) { glyph_cache_ = on; }

  zav::text::LayoutContext& layout_context() { return *context_; }
  zav::text::FontCollection& font_collection() { return *fonts_; }
  std::unordered_map<TerminalRunKey, CachedTerminalRun, SeededHash>& terminal_runs() {
    return terminal_runs_;
  }
  // The cached layout of a node when it is there (whatever its inputs); null for a label
  // that let it go.
  const CachedLayout* cached_layout(NodeId id) const;
  // Labels holding only their drawn runs (for tests).
  std::size_t painted_labels() const;

 private:
  // A node's cached layout or label (never both), by node slot index.
  class LayoutSlot {
   public:
    NodeId id;
    LayoutSlot() = default;
    explicit LayoutSlot(NodeId node) : id(node) {}
    // An entry of layouts_ (map entries never move).
    CachedLayout* layout() const { return p_ & 1 ? nullptr : reinterpret_cast<CachedLayout*>(p_); }
    // A block of labels_.
    PaintedLabel* label() const {
      return p_ & 1 ? reinterpret_cast<PaintedLabel*>(p_ & ~std::uintptr_t{1}) : nullptr;
    }
    void set(CachedLayout* e) { p_ = reinterpret_cast<std::uintptr_t>(e); }
    void set(PaintedLabel* l) { p_ = l ? reinterpret_cast<std::uintptr_t>(l) | 1 : 0; }

   private:
    std::uintptr_t p_ = 0;  // the label's address has its low bit set
  };
  LayoutSlot* slot_of(NodeId id) {
    if (id.index >= layout_slots_.size() || layout_slots_[id.index].id != id) return nullptr;
    return &layout_slots_[id.index];
  }
  CachedLayout* find_layout(NodeId id) const {
    if (id.index >= layout_slots_.size() || layout_slots_[id.index].id != id) return nullptr;
    return layout_slots_[id.index].layout();
  }
  LayoutSlot& slot_for(NodeId id);
  // The build of the node's layout (cached or let go) when its inputs match the node's; 0
  // otherwise.
  std::uint64_t current_build(NodeId id, const TextState& node, float width);
  // Whether a label's inputs are the node's at this width (noting the node's stamp).
  bool label_holds(PaintedLabel& label, const TextState& node, float width) const;
  // A key of everything a text node's layout follows from, at a width.
  std::uint64_t inputs_key(const TextState& node, float width) const;
  // Replaces the slot's entry with a label holding its drawn runs.
  void let_go(LayoutSlot& slot, const TextState& node, float width);
  void drop_label(LayoutSlot& slot);
  void drop_all_layouts();

  std::unique_ptr<zav::text::LayoutContext> context_;
  std::unique_ptr<zav::text::FontCollection> fonts_;
  std::vector<fonts::Blob> builtins_;
  std::unordered_map<NodeId, CachedLayout, SeededHash> layouts_;
  std::vector<LayoutSlot> layout_slots_;
  LabelStore labels_;
  std::size_t label_count_ = 0;
  std::uint64_t inputs_seed_ = 0;
  std::unordered_map<NodeId, AccessLineEntry, SeededHash> access_;
  std::unordered_map<std::pair<std::string, std::uint32_t>, std::pair<float, float>, SeededHash>
      monospace_;
  std::unordered_map<TerminalRunKey, CachedTerminalRun, SeededHash> terminal_runs_;
  std::uint64_t layout_builds_ = 0;
  std::uint64_t access_builds_ = 0;
  std::uint64_t access_measured_ = 0;
  // Notes an update of a node's layout from build `from` to build `to` in its kept lines.
  void note_splice(NodeId id, std::uint64_t from, std::uint64_t to,
                   const zav::text::LineSplice& splice);
  fonts::FontSync sync_;
  bool glyph_cache_ = false;
};

// The calling thread's measuring renderer, made on first use and caught up
// with the font registry on every call.
TextRenderer& thread_measurer();

}  // namespace engine_render::text

// Hit tests: carets, words, lines and links of static text, line motion,
// positions in text inputs and cells of terminals.
#include <algorithm>
#include <cmath>

#include "engine_render/text.h"
#include "text/utf8.h"

namespace engine_render::text {

namespace zt = zav::text;

namespace {

// A point coordinate relative to an origin, made finite and bounded so the
// layout queries never see NaN or infinities.
float local(double v, double origin) {
  // A NaN difference (from a NaN point, or infinity minus infinity) becomes 0. Everything else is
  // clamped to ±1e9 before narrowing to float, so an infinite coordinate lands on the bound rather
  // than producing a float infinity.
  const double d = v - origin;
  if (std::isnan(d)) return 0.0f;
  return static_cast<float>(std::clamp(d, -1e9, 1e9));
}

}  // namespace

zt::Cursor TextRenderer::hit_test_text(NodeId id, const TextState& node, const Content& content,
                                       double x, double y) {
  // The layout comes from the node's cache at the content width, so hit results match what is
  // drawn at that width. The map turns the layout's index back into an offset in the node's own
  // text.
  const CachedLayout& e = node_layout(id, node, content.width);
  zt::Cursor c = e.layout.hit_test(local(x, content.x), local(y, content.y));
  c.index = e.map.to_source(c.index);
  return c;
}

zt::TextRange TextRenderer::text_range_at(NodeId id, const TextState& node, const Content& content,
                                          bool line, double x, double y) {
  const CachedLayout& e = node_layout(id, node, content.width);
  const float lx = local(x, content.x), ly = local(y, content.y);
  // Both ends of the line or word range are found in layout indices and mapped back to source
  // offsets separately.
  const zt::TextRange r =
      line ? e.layout.line_range_at_point(lx, ly) : e.layout.word_range_at_point(lx, ly);
  return {e.map.to_source(r.start), e.map.to_source(r.end)};
}

std::optional<std::size_t> TextRenderer::text_offset_under(NodeId id, const TextState& node,
                                                           const Content& content, double x,
                                                           double y) {
  const CachedLayout& e = node_layout(id, node, content.width);
  const float lx = local(x, content.x), ly = local(y, content.y);
  // Points left of or above the content origin, or below the last line, hit nothing. Only points
  // over actual text yield an offset.
  if (lx < 0 || ly < 0 || ly > e.layout.height()) return std::nullopt;
  const std::optional<zt::ClusterHit> hit = e.layout.cluster_at_point(lx, ly);
  if (!hit || hit->line >= e.layout.line_count()) return std::nullopt;
  const zt::LineMetrics& line = e.layout.line(hit->line);
  // The point lies past the end of its line's ink (offset + advance), so it is in trailing space,
  // not on a cluster.
  if (lx > line.offset + line.advance) return std::nullopt;
  return e.map.to_source(hit->range.start);
}

std::size_t TextRenderer::move_focus_lines(NodeId id, const TextState& node, const Content& content,
                                           std::size_t anchor, std::size_t focus,
                                           std::int64_t lines) {
  (void)zt::clamp_to_char_boundary(node.text, anchor);  // the anchor stays where it is
  // Only the focus is snapped to a character boundary before it is mapped into layout indices.
  focus = zt::clamp_to_char_boundary(node.text, focus);
  const CachedLayout& e = node_layout(id, node, content.width);
  const std::size_t n = e.layout.line_count();
  if (n == 0 || lines == 0) return focus;
  const zt::Cursor from{e.map.to_layout(focus), zt::Affinity::Downstream};
  const auto current = static_cast<std::int64_t>(e.layout.line_of(from));
  // The step is first bounded to ±n, so adding it to the current line cannot overflow. Example:
  // with n = 5, current = 3 and lines = 10, the bound gives 5 and the clamp gives target 4, so the
  // move is one line down.
  const std::int64_t bounded =
      std::clamp<std::int64_t>(lines, -static_cast<std::int64_t>(n), static_cast<std::int64_t>(n));
  const std::int64_t target =
      std::clamp<std::int64_t>(current + bounded, 0, static_cast<std::int64_t>(n) - 1);
  // Already on the first or last line in that direction: the focus stays.
  if (target == current) return focus;
  const zt::Cursor to = e.layout.move_lines(from, static_cast<int>(target - current));
  return e.map.to_source(to.index);
}

std::size_t TextRenderer::hit_test_position(const TextFieldState& field, const Content& content,
                                            double x, double y, std::optional<NodeId> id) {
  // The displayed text is rebuilt the way the field shows it: folded ranges are elided first, then
  // whitespace markers or obscuring characters are substituted.
  const std::vector<FoldSegment> segments = fold_segments(field.text, field.folded);
  const std::string elided = elide_folded_ranges(field.text, field.folded);
  const std::string shown = (field.show_whitespace || field.obscured)
                                ? substitute(elided, field.show_whitespace, field.obscured)
                                : elided;
  const float width = field.multiline ? kUnlimited : content.width;
  // The layout drawn from this very state of the field, when it shows this text (not a
  // placeholder or a composition).
  const CachedLayout* drawn = id ? stamped_layout(*id, field.edit_stamp, width) : nullptr;
  // A stamped layout is reused only if it was built from exactly this text. Otherwise a fresh
  // layout is built for the hit.
  if (drawn && drawn->text != shown) drawn = nullptr;
  std::optional<zt::Layout> built;
  if (!drawn)
    built = build_field_layout(shown, field.font_family, field.font_weight, field.font_size, width);
  const zt::Layout& layout = drawn ? drawn->layout : *built;
  const std::size_t index = layout.hit_test(local(x, content.x), local(y, content.y)).index;
  // The hit index refers to the displayed text. It is mapped back through the elided text and the
  // fold segments to a raw offset in the field's text.
  return detail::raw_offset_of_display(field, elided, segments, index);
}

std::pair<std::uint16_t, std::uint16_t> TextRenderer::terminal_hit_cell(
    const TerminalState& terminal, double x, double y) {
  const auto [w, h] = monospace_cell_size(terminal.font_family, terminal.font_size);
  // The cell index is floor(coordinate / cell extent), clamped to 0..count-1. A zero count gives
  // 0, and a non-positive or non-finite extent also gives 0. Example: w = 8 and x = 20 give column
  // 2, and x = -5 gives column 0.
  auto cell = [](double v, float extent, std::uint16_t count) -> std::uint16_t {
    if (count == 0) return 0;
    double c = 0;
    if (extent > 0 && std::isfinite(extent)) c = std::floor(v / extent);
    if (std::isnan(c)) c = 0;
    c = std::clamp(c, 0.0, 65535.0);
    return std::min<std::uint16_t>(static_cast<std::uint16_t>(c),
                                   static_cast<std::uint16_t>(count - 1));
  };
  return {cell(y, h, terminal.rows), cell(x, w, terminal.cols)};
}

}  // namespace engine_render::text

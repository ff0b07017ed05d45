#pragma once
// Free helpers of the tree's input handling: scrollbar thumb geometry and fling plans,
// word and character motion over UTF-8 text, and the text segments and pieces the
// accessibility update exposes as text runs and links.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_core/node.h"
#include "engine_core/tree/access.h"

namespace engine_core::tree {

namespace scroll {

// Scrollbar thumb along a view's axis; all zero when the track is empty.
struct ThumbGeometry {
  double track = 0;
  double length = 0;
  double start = 0;  // from the view's start
  friend bool operator==(const ThumbGeometry&, const ThumbGeometry&) = default;
};

// Thumb of a view `viewport` long over `content` at `offset`.
ThumbGeometry thumb_geometry(double viewport, double content, double offset);
inline ThumbGeometry thumb_geometry(const node::ScrollViewState& s, double viewport,
                                    double content) {
  return thumb_geometry(viewport, content, s.offset.value);
}
inline ThumbGeometry thumb_geometry(const node::VirtualListState& s, double viewport) {
  return thumb_geometry(viewport, s.total_extent(), s.offset.value);
}
inline ThumbGeometry thumb_geometry_at(const node::VirtualListState& s, double viewport,
                                       double offset) {
  return thumb_geometry(viewport, s.total_extent(), offset);
}

// A decelerating scroll: how far (signed) and for how long.
struct FlingPlan {
  double distance = 0;  // signed
  double duration = 0;  // seconds
  double k = 0;         // decay constant of the curve: duration / tau
};
inline constexpr double kFlingTau = 0.35;
inline constexpr double kFlingMinSpeed = 150.0;
inline constexpr double kFlingStopSpeed = 30.0;
std::optional<FlingPlan> fling_plan(double velocity, double offset, double max);

// Cumulative start offsets from per-item size hints: entry i is the sum of the hints
// before item i, entry `hints.size()` the total. Negative or non-finite hints count as 0.
std::vector<std::pair<std::uint64_t, double>> offsets_from_hints(const std::vector<double>& hints);

}  // namespace scroll

namespace text_editing {

// 0 word (alphanumeric and underscore), 1 space, 2 other.
int word_class(char32_t c);
std::size_t word_start_after(std::string_view text, std::size_t pos);
std::size_t word_start_before(std::string_view text, std::size_t pos);

// Clamps to the text and moves back to the start of the character holding `pos`.
std::size_t clamp_to_boundary(std::string_view text, std::size_t pos);
std::size_t next_boundary(std::string_view text, std::size_t pos);
std::size_t prev_boundary(std::string_view text, std::size_t pos);
std::size_t char_count(std::string_view text);
// Decodes the character at `pos` (a boundary); U+FFFD for a malformed byte.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t* len = nullptr);

}  // namespace text_editing

namespace access {

struct Segment {
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<std::string> link;
};

struct Piece {
  std::optional<std::string> link;
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t segment = 0;
  const AccessLine* line = nullptr;  // one of the lines handed to text_pieces
};

std::vector<Segment> text_segments(const node::TextState& text);
std::vector<Piece> text_pieces(const node::TextState& text, const std::vector<AccessLine>* lines);

// Synthetic ids of a text node's runs and links.
std::uint64_t run_id(NodeId node, std::size_t run);
std::uint64_t link_id(NodeId node, std::size_t segment);

// The actions a node offers: its explicit ones, then those its focusability, role,
// range and expansion state imply.
std::vector<zav::access::Action> offered_actions(const engine_core::access::AccessNodeData& data);

}  // namespace access

}  // namespace engine_core::tree

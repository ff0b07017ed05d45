// Helpers shared by the renderer's text tests.
#pragma once

#include <string>
#include <string_view>

#include "engine_render/text.h"
#include "text/utf8.h"

namespace engine_render::text::testing {

inline NodeId node_id(std::uint32_t index) { return NodeId{index, 1}; }

inline TextState text_node(std::string text, float size = 16) {
  TextState s;
  s.text = std::move(text);
  s.font_size = size;
  return s;
}

// Every byte offset of the text is a character start or the end.
inline bool on_boundary(std::string_view text, std::size_t offset) {
  return offset <= text.size() && zav::text::is_char_boundary(text, offset);
}

// Text whose characters take 1, 2, 3 and 4 bytes.
inline constexpr std::string_view kMixedBytes =
    "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80 b\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";

}  // namespace engine_render::text::testing

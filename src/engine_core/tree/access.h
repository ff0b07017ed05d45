#pragma once
// Laid-out lines of text nodes, kept by the tree for the accessibility tree.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace engine_core::tree::access {

struct AccessLine {
  std::vector<std::pair<float, float>> characters;  // (x, width) per character
  std::size_t start = 0;                            // byte range in the text
  std::size_t end = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // line box, node-local
  friend bool operator==(const AccessLine&, const AccessLine&) = default;
};

// A text's lines as measured by the renderer, shared with the cache that keeps them
// between builds.
using SharedLines = std::shared_ptr<const std::vector<AccessLine>>;

}  // namespace engine_core::tree::access

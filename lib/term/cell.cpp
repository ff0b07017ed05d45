/*
 * Clamps each set end of a selection onto the last row and column of a resized grid.
 */
#include "term/cell.h"

#include <algorithm>

namespace zav::term {

GridSelection clamp_selection(const GridSelection& selection, uint16_t cols, uint16_t rows) {
  // The max keeps a zero count from wrapping to 65535: cols 0 gives max_col 0.
  const uint16_t max_col = static_cast<uint16_t>(std::max<int>(cols, 1) - 1);
  const uint16_t max_row = static_cast<uint16_t>(std::max<int>(rows, 1) - 1);
  auto clamp = [&](const std::optional<GridPos>& p) -> std::optional<GridPos> {
    if (!p) return std::nullopt;
    return GridPos{std::min(p->row, max_row), std::min(p->col, max_col)};
  };
  return GridSelection{clamp(selection.start), clamp(selection.end)};
}

}  // namespace zav::term

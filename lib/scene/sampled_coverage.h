// Anti-aliasing by counting samples: a pixel's coverage is the share of a
// 4 x 4 grid of points inside the shape, the points at the centres of the
// grid's cells (x + 1/8, 3/8, 5/8, 7/8, likewise in y). SVG documents are
// rasterised this way (their usual renderers do so: thin lines and edges at
// sub-pixel offsets then match them); everything else uses exact area
// coverage.
//
// A point on an edge counts as inside when the edge lies to its left or above
// it: a shape over [a, b) covers the samples in (a, b], as if each coordinate
// were rounded half up to the grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scene/scene.h"

namespace zav::scene {

// One edge of a flattened outline, in device pixels.
struct CoverageLine {
  double x0, y0, x1, y1;
};

// Curves are cut into 2^k pieces of equal parameter steps, the fewest that
// keep each chord within this many pixels of its curve (a
// tenth: what reference renders of circles 10 to 90 px wide show).
inline constexpr double kSampledFlatness = 0.1;

// Appends the outline of `path` mapped by `t` as closed polygons (each
// subpath is closed back to its start). Subpaths with a non-finite point are
// left out.
void flatten_for_coverage(const Path& path, const Affine& t, std::vector<CoverageLine>& out);

// Writes the coverage of the region the lines enclose under `rule` for the
// pixels [x0, x0 + width) x [y0, y0 + height) into `out` (one byte per pixel,
// `stride` bytes per row, top row first): 16 per sample inside, 255 when all
// sixteen are. Lines with a non-finite coordinate are ignored; a region
// reaching beyond the pixels is cut at them. Returns whether any pixel is
// covered.
bool sample_coverage(std::span<const CoverageLine> lines, FillRule rule, int x0, int y0, int width,
                     int height, uint8_t* out, size_t stride);

}  // namespace zav::scene

// Stroke outlines: the region a stroke covers, as a path to fill.
#pragma once

#include <vector>

#include "geom/path.h"

namespace zav::geom {

enum class Join { Miter, Round, Bevel };
enum class Cap { Butt, Round, Square };

struct StrokeStyle {
  double width = 1.0;
  Join join = Join::Miter;
  // Miter joins longer than this many stroke widths become bevels.
  double miter_limit = 4.0;
  Cap start_cap = Cap::Butt;
  Cap end_cap = Cap::Butt;
  // Alternating on and off lengths, restarted at each subpath; an odd list
  // is repeated once. Empty, all zero, or with a negative or non-finite
  // entry: no dashes.
  std::vector<double> dash_pattern;
  double dash_offset = 0.0;
};

// The outline of `path` stroked with `style`, within `tolerance` of the
// exact outline. Fill it with the non-zero rule; its pieces may overlap.
// Curves are approximated by lines, joins and round caps by arcs.
// A zero-length subpath draws a dot with round or square caps. Non-finite
// subpaths, a width that is not positive and finite, and dash patterns that
// would make more than a million dashes (then drawn solid) are handled
// without failing.
BezPath stroke(const BezPath& path, const StrokeStyle& style, double tolerance = 0.25);

}  // namespace zav::geom

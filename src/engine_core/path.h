#pragma once
// Path data of path nodes: parsing and printing, fitting into a box, trimming by
// arc length, and morphing one path into another.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_core/animation.h"
#include "engine_core/result.h"
#include "geom/path.h"
#include "geom/point.h"
#include "geom/segment.h"

namespace engine_core::path {

using zav::geom::BezPath;
using zav::geom::PathSeg;
using zav::geom::Point;

// Arc lengths are measured and inverted to this accuracy.
inline constexpr double kArcAccuracy = 0.001;
// A morph resamples every subpath to this many points.
inline constexpr std::size_t kResamplePoints = 96;
// Trimmed pieces further apart than this start a new subpath.
inline constexpr double kTrimJoinGap = 1e-9;

struct PathData {
  BezPath path;

  // SVG path data; the error text is the parser's message.
  static Result<PathData> from_svg(std::string_view text);
  std::string to_svg() const { return path.to_svg(); }
  bool empty() const { return path.empty(); }
  friend bool operator==(const PathData&, const PathData&) = default;
};

struct Subpath {
  std::vector<PathSeg> segments;
  bool closed = false;
};

std::vector<Subpath> subpaths(const BezPath& path);
// The part of `path` between two fractions of its whole length (across subpaths).
BezPath trim(const BezPath& path, double start, double end);
// 96 points evenly spread by arc length.
std::vector<Point> resample(const Subpath& subpath);
// `to` rotated, and reversed when that fits better, to match the closed `from`.
std::vector<Point> align(const std::vector<Point>& from, const std::vector<Point>& to);

// The path node's state.
struct PathState {
  animation::Animated<PathData> data;
  std::optional<std::array<double, 4>> view_box;  // x0, y0, x1, y1 in path units
  animation::Animated<double> trim_start{0.0};
  animation::Animated<double> trim_end{1.0};

  // The current path fitted into a w x h box, and the same path trimmed.
  std::pair<BezPath, BezPath> geometry(double width, double height) const;
};

}  // namespace engine_core::path

namespace engine_core::animation {

// Morphs compatible paths through resampled polylines; otherwise switches at t = 0.5.
template <>
struct Interpolate<path::PathData> {
  static path::PathData blend(const path::PathData& from, const path::PathData& to, double t);
};

}  // namespace engine_core::animation

// Path segments: a line, quadratic or cubic Bézier, each with its start point.
#pragma once

#include <array>
#include <cstdint>

#include "geom/affine.h"
#include "geom/point.h"

namespace zav::geom {

struct PathSeg {
  enum class Kind : std::uint8_t { Line, Quad, Cubic };

  Kind kind = Kind::Line;
  // p[0] is the start point; the end is p[1], p[2] or p[3] by kind.
  std::array<Point, 4> p{};

  static constexpr PathSeg line(Point p0, Point p1) { return {Kind::Line, {p0, p1, {}, {}}}; }
  static constexpr PathSeg quad(Point p0, Point p1, Point p2) {
    return {Kind::Quad, {p0, p1, p2, {}}};
  }
  static constexpr PathSeg cubic(Point p0, Point p1, Point p2, Point p3) {
    return {Kind::Cubic, {p0, p1, p2, p3}};
  }

  // Number of points used: 2, 3 or 4.
  constexpr int point_count() const { return kind == Kind::Line ? 2 : kind == Kind::Quad ? 3 : 4; }
  constexpr Point start() const { return p[0]; }
  constexpr Point end() const { return p[point_count() - 1]; }

  // Point at parameter t (0 at the start, 1 at the end).
  Point eval(double t) const;
  // First derivative with respect to t.
  Point deriv(double t) const;
  // The part between parameters t0 and t1 (t0 > t1 gives it reversed).
  PathSeg subsegment(double t0, double t1) const;
  PathSeg reverse() const;
  PathSeg transformed(const Affine& m) const;
  // The same curve as a cubic (lines and quadratics raised exactly).
  PathSeg to_cubic() const;
  bool is_finite() const;

  // Arc length, to within `accuracy` (default 0.001, also used for an accuracy that is not
  // positive). NaN in, NaN out.
  double arclen(double accuracy = 1e-3) const;
  // The parameter at which the arc length from the start is `s`, to within
  // `accuracy` in length; `s` is clamped into 0..arclen.
  double inv_arclen(double s, double accuracy = 1e-3) const;
  // Tight bounding box of the curve (not of its control points).
  Rect bounding_box() const;

  struct Nearest {
    double t = 0.0;          // parameter of the nearest point
    double distance_sq = 0;  // squared distance to it
  };
  // Nearest point of the curve to `p`, to within `accuracy` in distance.
  Nearest nearest(Point p, double accuracy = 1e-3) const;

  // Signed area between the segment and the origin, used to sum a closed
  // path's area (positive for clockwise loops in y-down coordinates).
  double signed_area() const;

  constexpr bool operator==(const PathSeg&) const = default;
};

}  // namespace zav::geom

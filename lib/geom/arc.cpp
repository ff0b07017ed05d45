/*
 * Converts SVG endpoint arcs into centre form and flattens arcs into cubic Béziers. from_svg works
 * in a frame rotated by -phi about the chord's midpoint and scaled by the radii, where the ellipse
 * is a unit circle. It then finds the centre there and maps it back. append_cubics splits the
 * sweep into equal steps small enough for the tolerance and emits one cubic per step.
 */
#include "geom/arc.h"

#include <cmath>
#include <numbers>

namespace zav::geom {

std::optional<Arc> Arc::from_svg(Point from, Point to, Point radii, double phi, bool large_arc,
                                 bool sweep) {
  if (from == to) return std::nullopt;
  double rx = std::abs(radii.x), ry = std::abs(radii.y);
  if (!(rx > 0) || !(ry > 0) || !from.is_finite() || !to.is_finite() || !std::isfinite(rx) ||
      !std::isfinite(ry) || !std::isfinite(phi))
    return std::nullopt;
  double cs = std::cos(phi), sn = std::sin(phi);
  double hx = (from.x - to.x) * 0.5, hy = (from.y - to.y) * 0.5;
  // Half the chord, rotated into the ellipse's own axes; the midpoint becomes the origin.
  double x1 = cs * hx + sn * hy, y1 = -sn * hx + cs * hy;
  // Work with coordinates scaled by the radii to avoid overflow of squares.
  double lambda = (x1 / rx) * (x1 / rx) + (y1 / ry) * (y1 / ry);
  // Radii too small to reach both ends are scaled up until they just do. Example: (0,0) to (4,0)
  // with radii (1,1) gives x1 = -2, lambda = 4, radii (2,2), and the centre lands on the midpoint
  // (2,0).
  if (lambda > 1) {
    double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  double ux = x1 / rx, uy = y1 / ry;  // the start relative to the centre is (ux - cx', uy - cy')
  double u2 = ux * ux + uy * uy;
  // u2 is at most 1 after the scaling above, so the root is real; max guards against rounding just
  // past 1.
  double coef = u2 > 0 ? std::sqrt(std::max(0.0, (1.0 - u2) / u2)) : 0.0;
  // Of the two possible centres, the sign picks the one that yields the requested large-arc and
  // sweep combination.
  if (large_arc == sweep) coef = -coef;
  // Centre in the scaled frame.
  double ccx = coef * uy, ccy = -coef * ux;
  Arc arc;
  arc.radii = {rx, ry};
  arc.x_rotation = phi;
  double cxp = ccx * rx, cyp = ccy * ry;
  arc.center = {cs * cxp - sn * cyp + (from.x + to.x) * 0.5,
                sn * cxp + cs * cyp + (from.y + to.y) * 0.5};
  // Start and end angles of the unit-circle points relative to the centre; the end point is the
  // negated start in this midpoint-centred frame.
  double a0 = std::atan2(uy - ccy, ux - ccx);
  double a1 = std::atan2(-uy - ccy, -ux - ccx);
  double delta = a1 - a0;
  const double two_pi = 2 * std::numbers::pi;
  // The raw difference lies in (-2π, 2π); one wrap makes its sign match the sweep flag.
  if (sweep && delta < 0) delta += two_pi;
  if (!sweep && delta > 0) delta -= two_pi;
  arc.start_angle = a0;
  arc.sweep_angle = delta;
  if (!arc.center.is_finite() || !std::isfinite(delta)) return std::nullopt;
  return arc;
}

Point Arc::point_at(double angle) const {
  double cs = std::cos(x_rotation), sn = std::sin(x_rotation);
  double x = radii.x * std::cos(angle), y = radii.y * std::sin(angle);
  return {center.x + cs * x - sn * y, center.y + sn * x + cs * y};
}

void Arc::append_cubics(BezPath& path, double tolerance, std::optional<Point> end) const {
  double r = std::max(std::abs(radii.x), std::abs(radii.y));
  if (!(tolerance > 0)) tolerance = 0.1;
  // The radial error of one cubic over a quarter turn is at most 2.7253e-4·r
  // and grows with the sixth power of the angle.
  double max_step = std::numbers::pi / 2;
  if (r > 0 && std::isfinite(r)) {
    // Example: tolerance 0.1 and radius 1000 give ratio ≈ 0.366 and max_step ≈ 0.846·π/2 ≈ 1.33
    // rad, so a full turn takes five cubics.
    double ratio = tolerance / (2.73e-4 * r);
    if (ratio < 1) max_step *= std::pow(ratio, 1.0 / 6.0);
  }
  double n_f = std::ceil(std::abs(sweep_angle) / max_step);
  int n = std::isfinite(n_f) ? static_cast<int>(std::clamp(n_f, 1.0, 4096.0)) : 1;
  double step = sweep_angle / n;
  // Standard control-point distance for a circular arc of angle `step`, applied along the tangents
  // at both ends of each piece.
  double k = 4.0 / 3.0 * std::tan(step / 4);
  double cs = std::cos(x_rotation), sn = std::sin(x_rotation);
  auto map = [&](double ux, double uy) {
    double x = radii.x * ux, y = radii.y * uy;
    return Point{center.x + cs * x - sn * y, center.y + sn * x + cs * y};
  };
  double a = start_angle;
  for (int i = 0; i < n; ++i) {
    double b = start_angle + step * (i + 1);
    double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    Point p1 = map(ca - k * sa, sa + k * ca);
    Point p2 = map(cb + k * sb, sb - k * cb);
    // Only the final piece takes the exact end; earlier pieces keep computed points, which feed
    // the next piece's start.
    Point p3 = (i == n - 1 && end) ? *end : map(cb, sb);
    path.curve_to(p1, p2, p3);
    a = b;
  }
}

}  // namespace zav::geom

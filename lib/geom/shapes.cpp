/*
 * Builds closed BezPaths for rectangles, rounded rectangles, ellipses and circles. Rectangles are
 * normalised with Rect::abs, and bad radii become 0. Rounded corners and ellipses are drawn with
 * cubic quarter arcs whose arm length is kQuarter times the radius. The ellipse is drawn as a unit
 * circle and then mapped into place by one affine transform.
 */
#include "geom/shapes.h"

#include <algorithm>
#include <cmath>

namespace zav::geom {
namespace {

// Cubic control-arm length for a quarter circle of radius 1.
constexpr double kQuarter = 0.5522847498307936;

// Zero, negative, NaN and infinite radii all become 0, meaning a square corner.
double clean_radius(double r) { return r > 0 && std::isfinite(r) ? r : 0.0; }

}  // namespace

BezPath rect_path(const Rect& r0) {
  Rect r = r0.abs();
  BezPath p;
  // Runs top-left, top-right, bottom-right, bottom-left, which is clockwise on a y-down screen.
  p.move_to({r.x0, r.y0})
      .line_to({r.x1, r.y0})
      .line_to({r.x1, r.y1})
      .line_to({r.x0, r.y1})
      .close_path();
  return p;
}

BezPath rounded_rect_path(const Rect& r0, const RoundedRectRadii& radii) {
  Rect r = r0.abs();
  double tl = clean_radius(radii.top_left), tr = clean_radius(radii.top_right);
  double br = clean_radius(radii.bottom_right), bl = clean_radius(radii.bottom_left);
  double w = r.width(), h = r.height();
  // Scale all radii by one factor so no side is overspent.
  double f = 1.0;
  // Example: width 100 with top radii 60 and 60 gives a sum of 120, so f = 100/120 and every
  // radius is scaled to about 0.833 of its value.
  auto fit = [&](double sum, double side) {
    if (sum > side && sum > 0) f = std::min(f, side / sum);
  };
  fit(tl + tr, w);
  fit(bl + br, w);
  fit(tl + bl, h);
  fit(tr + br, h);
  // Keeps f usable if the side checks above produce a non-finite or negative factor.
  if (!std::isfinite(f) || f < 0) f = 0;
  tl *= f;
  tr *= f;
  br *= f;
  bl *= f;
  // With every corner square, the plain four-line rectangle is returned.
  if (tl == 0 && tr == 0 && br == 0 && bl == 0) return rect_path(r);
  // The distance from the corner to each control point, as a fraction of the radius.
  const double k = 1.0 - kQuarter;
  BezPath p;
  // Lines of zero length (where two corners meet) are left out.
  auto line = [&p](Point q) {
    // Relies on the move_to above having been called first, so elements() is never empty here.
    if (!(p.elements().back().end_point() == q)) p.line_to(q);
  };
  p.move_to({r.x0 + tl, r.y0});
  line({r.x1 - tr, r.y0});
  if (tr > 0) p.curve_to({r.x1 - tr * k, r.y0}, {r.x1, r.y0 + tr * k}, {r.x1, r.y0 + tr});
  line({r.x1, r.y1 - br});
  if (br > 0) p.curve_to({r.x1, r.y1 - br * k}, {r.x1 - br * k, r.y1}, {r.x1 - br, r.y1});
  line({r.x0 + bl, r.y1});
  if (bl > 0) p.curve_to({r.x0 + bl * k, r.y1}, {r.x0, r.y1 - bl * k}, {r.x0, r.y1 - bl});
  line({r.x0, r.y0 + tl});
  if (tl > 0) p.curve_to({r.x0, r.y0 + tl * k}, {r.x0 + tl * k, r.y0}, {r.x0 + tl, r.y0});
  p.close_path();
  return p;
}

BezPath rounded_rect_path(const Rect& r, double radius) {
  return rounded_rect_path(r, RoundedRectRadii::uniform(radius));
}

BezPath ellipse_path(Point c, Point radii, double x_rotation) {
  Affine m = Affine::translate(c) * Affine::rotate(x_rotation) * Affine::scale(radii.x, radii.y);
  const double k = kQuarter;
  BezPath p;
  // Four quarter arcs of the unit circle starting at (1,0); m then scales, rotates and places
  // them.
  p.move_to({1, 0});
  p.curve_to({1, k}, {k, 1}, {0, 1});
  p.curve_to({-k, 1}, {-1, k}, {-1, 0});
  p.curve_to({-1, -k}, {-k, -1}, {0, -1});
  p.curve_to({k, -1}, {1, -k}, {1, 0});
  p.close_path();
  p.apply_affine(m);
  return p;
}

BezPath circle_path(Point center, double radius) { return ellipse_path(center, {radius, radius}); }

}  // namespace zav::geom

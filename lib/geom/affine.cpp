/*
 * Builds rotations, maps rectangles to the bounding box of their four transformed corners, and
 * inverts transforms. inverse returns nothing rather than a transform holding infinities or NaN,
 * so callers must handle the singular case.
 */
#include "geom/affine.h"

#include <cmath>

namespace zav::geom {

Affine Affine::rotate(double radians) {
  double s = std::sin(radians), co = std::cos(radians);
  return {co, s, -s, co, 0, 0};
}

Affine Affine::rotate_about(double radians, Point center) {
  // Read right to left: centre moves to the origin, the rotation turns about it, then it moves
  // back, so `center` itself stays fixed.
  return translate(center) * rotate(radians) * translate(-center);
}

Rect Affine::apply_rect(const Rect& r) const {
  Point p0 = apply({r.x0, r.y0}), p1 = apply({r.x1, r.y0}), p2 = apply({r.x0, r.y1}),
        p3 = apply({r.x1, r.y1});
  return Rect::from_points(p0, p1).union_pt(p2).union_pt(p3);
}

std::optional<Affine> Affine::inverse() const {
  double det = determinant();
  if (det == 0.0 || !std::isfinite(det) || !is_finite()) return std::nullopt;
  double inv = 1.0 / det;
  if (!std::isfinite(inv)) return std::nullopt;
  Affine r{d * inv, -b * inv, -c * inv, a * inv, 0, 0};
  // The inverse offset is the inverse linear part applied to the negated (e, f), so the original
  // translation maps back to the origin.
  r.e = -(r.a * e + r.c * f);
  r.f = -(r.b * e + r.d * f);
  if (!r.is_finite()) return std::nullopt;
  return r;
}

bool Affine::is_finite() const {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) &&
         std::isfinite(e) && std::isfinite(f);
}

}  // namespace zav::geom

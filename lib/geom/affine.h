// 2D affine transforms.
#pragma once

#include <optional>

#include "geom/point.h"

namespace zav::geom {

// Six coefficients mapping (x, y) to (a·x + c·y + e, b·x + d·y + f).
struct Affine {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0, e = 0.0, f = 0.0;

  static constexpr Affine identity() { return {}; }
  static constexpr Affine translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static constexpr Affine translate(Point t) { return {1, 0, 0, 1, t.x, t.y}; }
  static constexpr Affine scale(double s) { return {s, 0, 0, s, 0, 0}; }
  static constexpr Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // Rotation by `radians`; positive angles turn +x towards +y (clockwise on a
  // y-down screen).
  static Affine rotate(double radians);
  static Affine rotate_about(double radians, Point center);
  static Affine skew(double kx, double ky) { return {1, ky, kx, 1, 0, 0}; }

  // Composition: (A * B)(p) == A(B(p)), so B applies first.
  constexpr Affine operator*(const Affine& o) const {
    return {a * o.a + c * o.b, b * o.a + d * o.b,     a * o.c + c * o.d,
            b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
  }
  constexpr Point operator*(Point p) const {
    return {a * p.x + c * p.y + e, b * p.x + d * p.y + f};
  }
  constexpr Point apply(Point p) const { return *this * p; }
  // The linear part only (no translation), for vectors.
  constexpr Point apply_vector(Point v) const { return {a * v.x + c * v.y, b * v.x + d * v.y}; }
  // Bounding box of the transformed rectangle.
  Rect apply_rect(const Rect& r) const;

  // `t` then this transform (same as this * translate(t) but reads in order of use).
  constexpr Affine pre_translate(Point t) const { return *this * translate(t); }
  constexpr Affine then_translate(Point t) const { return {a, b, c, d, e + t.x, f + t.y}; }
  constexpr Affine then_scale(double s) const { return scale(s) * *this; }

  constexpr double determinant() const { return a * d - b * c; }
  // The inverse, or nothing when the transform is singular or not finite.
  std::optional<Affine> inverse() const;
  bool is_finite() const;
  constexpr bool operator==(const Affine&) const = default;
};

}  // namespace zav::geom

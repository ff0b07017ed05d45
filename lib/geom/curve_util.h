// Small numeric helpers shared by the geometry code (private).
#pragma once

#include <algorithm>
#include <cmath>

namespace zav::geom::detail {

// Real roots of a·x² + b·x + c = 0 (degenerating to linear); returns the count.
inline int solve_quadratic(double a, double b, double c, double out[2]) {
  double scale = std::max({std::abs(a), std::abs(b), std::abs(c)});
  if (!(scale > 0) || !std::isfinite(scale)) return 0;
  if (std::abs(a) <= scale * 1e-12) {
    if (b == 0) return 0;
    out[0] = -c / b;
    return std::isfinite(out[0]) ? 1 : 0;
  }
  double disc = b * b - 4 * a * c;
  if (disc < 0) return 0;
  double sq = std::sqrt(disc);
  double q = -0.5 * (b + std::copysign(sq, b));
  int n = 0;
  double r0 = q / a;
  if (std::isfinite(r0)) out[n++] = r0;
  if (q != 0) {
    double r1 = c / q;
    if (std::isfinite(r1)) out[n++] = r1;
  }
  return n;
}

}  // namespace zav::geom::detail

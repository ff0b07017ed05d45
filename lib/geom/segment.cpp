/*
 * Evaluates and measures single line, quadratic and cubic Bézier segments. eval and deriv use the
 * Bernstein forms, and everything else is built on them: subsegment rebuilds a piece from end
 * points and scaled derivatives, arclen integrates the speed |deriv| by adaptive Gauss-Legendre
 * quadrature, and inv_arclen runs a bracketed Newton search over that integral. bounding_box and
 * the y-splitting in path code use detail::solve_quadratic on derivative coefficients. nearest
 * samples the curve and refines local minima by golden-section search, and signed_area is
 * closed-form.
 */
#include "geom/segment.h"

#include <cmath>
#include <limits>

#include "geom/curve_util.h"

namespace zav::geom {

Point PathSeg::eval(double t) const {
  double mt = 1.0 - t;
  switch (kind) {
    case Kind::Line:
      return p[0].lerp(p[1], t);
    case Kind::Quad:
      return p[0] * (mt * mt) + p[1] * (2 * mt * t) + p[2] * (t * t);
    case Kind::Cubic:
      return p[0] * (mt * mt * mt) + p[1] * (3 * mt * mt * t) + p[2] * (3 * mt * t * t) +
             p[3] * (t * t * t);
  }
  // Reached only when kind holds a value outside the enum.
  return {};
}

Point PathSeg::deriv(double t) const {
  double mt = 1.0 - t;
  switch (kind) {
    case Kind::Line:
      return p[1] - p[0];
    case Kind::Quad:
      return (p[1] - p[0]) * (2 * mt) + (p[2] - p[1]) * (2 * t);
    case Kind::Cubic:
      return (p[1] - p[0]) * (3 * mt * mt) + (p[2] - p[1]) * (6 * mt * t) +
             (p[3] - p[2]) * (3 * t * t);
  }
  return {};
}

PathSeg PathSeg::subsegment(double t0, double t1) const {
  // Exact: the end points plus the derivatives scaled to the new interval.
  Point a = t0 == 0.0 ? start() : t0 == 1.0 ? end() : eval(t0);
  Point b = t1 == 1.0 ? end() : t1 == 0.0 ? start() : eval(t1);
  switch (kind) {
    case Kind::Line:
      return line(a, b);
    case Kind::Quad:
      // The quadratic control point is a + deriv(t0)*(t1-t0)/2. Example: (0,0),(1,2),(2,0) over
      // 0..0.5 gives deriv (2,4)*0.25 = (0.5,1) and end point (1,1).
      return quad(a, a + deriv(t0) * ((t1 - t0) * 0.5), b);
    case Kind::Cubic: {
      // The cubic arms are the end derivatives scaled by a third of the parameter span, so the
      // piece matches the original curve exactly.
      double s = (t1 - t0) / 3.0;
      return cubic(a, a + deriv(t0) * s, b - deriv(t1) * s, b);
    }
  }
  return *this;
}

PathSeg PathSeg::reverse() const {
  switch (kind) {
    case Kind::Line:
      return line(p[1], p[0]);
    case Kind::Quad:
      return quad(p[2], p[1], p[0]);
    case Kind::Cubic:
      return cubic(p[3], p[2], p[1], p[0]);
  }
  return *this;
}

PathSeg PathSeg::transformed(const Affine& m) const {
  PathSeg r = *this;
  for (int i = 0; i < point_count(); ++i)
    r.p[static_cast<size_t>(i)] = m * p[static_cast<size_t>(i)];
  return r;
}

PathSeg PathSeg::to_cubic() const {
  switch (kind) {
    case Kind::Line:
      return cubic(p[0], p[0].lerp(p[1], 1.0 / 3), p[0].lerp(p[1], 2.0 / 3), p[1]);
    case Kind::Quad:
      // Exact degree elevation: each inner control point lies two thirds of the way from an end
      // point towards the quadratic's control point.
      return cubic(p[0], p[0] + (p[1] - p[0]) * (2.0 / 3), p[2] + (p[1] - p[2]) * (2.0 / 3), p[2]);
    case Kind::Cubic:
      return *this;
  }
  return *this;
}

bool PathSeg::is_finite() const {
  // Only the points this kind uses are checked, so the unused array entries cannot make a segment
  // non-finite.
  for (int i = 0; i < point_count(); ++i)
    if (!p[static_cast<size_t>(i)].is_finite()) return false;
  return true;
}

// ---- arc length ----

namespace {

// 8-point Gauss-Legendre nodes and weights on [-1, 1].
constexpr double kGlX[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                            -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                            0.7966664774136267,  0.9602898564975363};
constexpr double kGlW[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                            0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                            0.2223810344533745, 0.1012285362903763};

// Maps the nodes onto [a,b] through the midpoint m and half-width h, then scales the weighted sum
// by h.
double speed_integral(const PathSeg& s, double a, double b) {
  double h = (b - a) * 0.5, m = (a + b) * 0.5, sum = 0.0;
  for (int i = 0; i < 8; ++i) sum += kGlW[i] * s.deriv(m + h * kGlX[i]).hypot();
  return sum * h;
}

constexpr int kMaxArclenDepth = 24;

// Accepts a split when the two halves agree with the whole estimate within tol, otherwise recurses
// with half the tolerance per half; depth is capped at 24 levels.
double arclen_rec(const PathSeg& s, double a, double b, double whole, double tol, int depth) {
  double m = (a + b) * 0.5;
  double left = speed_integral(s, a, m), right = speed_integral(s, m, b);
  double halves = left + right;
  // Returns NaN or infinity at once instead of recursing down to the depth cap.
  if (!std::isfinite(halves)) return halves;
  if (std::abs(halves - whole) <= tol || depth >= kMaxArclenDepth) return halves;
  return arclen_rec(s, a, m, left, tol * 0.5, depth + 1) +
         arclen_rec(s, m, b, right, tol * 0.5, depth + 1);
}

// Arc length over parameters a..b.
double arclen_range(const PathSeg& s, double a, double b, double accuracy) {
  // A line's length is exact: its full length times the parameter span.
  if (s.kind == PathSeg::Kind::Line) return s.p[0].distance(s.p[1]) * (b - a);
  double whole = speed_integral(s, a, b);
  if (!std::isfinite(whole)) return whole;
  // Rounding limits what an absolute tolerance can mean on very long curves.
  double tol = std::max(accuracy, std::abs(whole) * 1e-13);
  return arclen_rec(s, a, b, whole, tol, 0);
}

}  // namespace

double PathSeg::arclen(double accuracy) const {
  if (!is_finite()) return std::numeric_limits<double>::quiet_NaN();
  // A zero, negative or NaN accuracy falls back to 1e-3.
  if (!(accuracy > 0)) accuracy = 1e-3;
  return arclen_range(*this, 0.0, 1.0, accuracy);
}

double PathSeg::inv_arclen(double s, double accuracy) const {
  if (!is_finite() || std::isnan(s)) return std::numeric_limits<double>::quiet_NaN();
  if (!(accuracy > 0)) accuracy = 1e-3;
  if (s <= 0) return 0.0;
  if (kind == Kind::Line) {
    double len = p[0].distance(p[1]);
    // Example: a line of length 10 with s = 4 gives 0.4. A zero-length line gives 0.
    return len > 0 ? std::min(1.0, s / len) : 0.0;
  }
  // The total is measured more tightly than the search tolerance, so the clamp to 1 below is not
  // triggered by the total's own error.
  double total = arclen_range(*this, 0.0, 1.0, accuracy * 0.25);
  if (!std::isfinite(total)) return std::numeric_limits<double>::quiet_NaN();
  if (s >= total) return 1.0;
  // Safeguarded Newton on f(t) = len(0..t) - s, measuring only the piece
  // between the last parameter and the new one.
  double lo = 0.0, hi = 1.0, t = s / total, len_t_base = 0.0, t_base = 0.0;
  double piece_acc = accuracy * 0.1;
  for (int iter = 0; iter < 60; ++iter) {
    // Measures only between the previous t and the new one and adds that to the previous length;
    // the piece is subtracted when t steps back.
    double len_t = len_t_base + (t >= t_base ? arclen_range(*this, t_base, t, piece_acc)
                                             : -arclen_range(*this, t, t_base, piece_acc));
    double f = len_t - s;
    if (std::abs(f) <= accuracy * 0.5) return t;
    if (f < 0)
      lo = t;
    else
      hi = t;
    t_base = t;
    len_t_base = len_t;
    double d = deriv(t).hypot();
    // Newton step with |deriv| as the slope of length. A zero speed forces the bisection fallback.
    double next = d > 0 ? t - f / d : -1.0;
    // Any step that leaves the bracket, or is NaN, is replaced by the bracket midpoint.
    if (!(next > lo && next < hi)) next = (lo + hi) * 0.5;
    // A collapsed bracket means no further progress is possible in double precision.
    if (hi - lo < 1e-15) return t;
    t = next;
  }
  return t;
}

// ---- bounding box ----

Rect PathSeg::bounding_box() const {
  // Starts from the end points and then widens the box by interior extrema; for a line the end
  // points are the whole box.
  Rect r = Rect::from_points(start(), end());
  if (kind == Kind::Line) return r;
  // Room for up to two roots per axis.
  double roots[4];
  int n = 0;
  if (kind == Kind::Quad) {
    for (int axis = 0; axis < 2; ++axis) {
      auto c = [&](int i) {
        return axis == 0 ? p[static_cast<size_t>(i)].x : p[static_cast<size_t>(i)].y;
      };
      double den = c(0) - 2 * c(1) + c(2);
      if (den != 0) {
        // Where this axis's quadratic derivative vanishes.
        double t = (c(0) - c(1)) / den;
        if (t > 0 && t < 1) roots[n++] = t;
      }
    }
  } else {
    for (int axis = 0; axis < 2; ++axis) {
      auto c = [&](int i) {
        return axis == 0 ? p[static_cast<size_t>(i)].x : p[static_cast<size_t>(i)].y;
      };
      // Derivative / 3 = a t^2 + b t + c0.
      double d0 = c(1) - c(0), d1 = c(2) - c(1), d2 = c(3) - c(2);
      // The derivative divided by 3 is d0(1-t)^2 + 2 d1 t(1-t) + d2 t^2, expanded here into
      // quadratic coefficients.
      double qa = d0 - 2 * d1 + d2, qb = 2 * (d1 - d0), qc = d0;
      double ts[2];
      int k = detail::solve_quadratic(qa, qb, qc, ts);
      for (int i = 0; i < k; ++i)
        if (ts[i] > 0 && ts[i] < 1) roots[n++] = ts[i];
    }
  }
  // Roots only at 0 or 1 are excluded above, because the end points are already included.
  for (int i = 0; i < n; ++i) r = r.union_pt(eval(roots[i]));
  return r;
}

// ---- nearest point ----

PathSeg::Nearest PathSeg::nearest(Point q, double accuracy) const {
  Nearest best{0.0, (start() - q).hypot2()};
  double d_end = (end() - q).hypot2();
  // Without the NaN test, a NaN start distance would make every later comparison false.
  if (d_end < best.distance_sq || std::isnan(best.distance_sq)) best = {1.0, d_end};
  if (kind == Kind::Line) {
    Point d = p[1] - p[0];
    double len2 = d.hypot2();
    if (len2 > 0) {
      // Projection of q onto the line, clamped to the segment.
      double t = std::clamp((q - p[0]).dot(d) / len2, 0.0, 1.0);
      if (std::isfinite(t)) {
        double dist = (eval(t) - q).hypot2();
        if (dist < best.distance_sq) best = {t, dist};
      }
    }
    return best;
  }
  // Sample densely enough that every local minimum of the distance is
  // bracketed, then narrow each bracket by golden-section search.
  constexpr int kSamples = 64;
  double dist[kSamples + 1];
  for (int i = 0; i <= kSamples; ++i)
    dist[i] = (eval(static_cast<double>(i) / kSamples) - q).hypot2();
  const double golden = 0.6180339887498949;
  for (int i = 0; i <= kSamples; ++i) {
    if (i > 0 && !(dist[i] <= dist[i - 1])) continue;
    // Keeps samples that are local minima, ties included, at the ends as well; NaN samples fail
    // both tests and are skipped.
    if (i < kSamples && !(dist[i] <= dist[i + 1])) continue;
    double a = static_cast<double>(std::max(i - 1, 0)) / kSamples;
    // The bracket is the neighbouring samples, clipped to 0..1.
    double b = static_cast<double>(std::min(i + 1, kSamples)) / kSamples;
    double x1 = b - golden * (b - a), x2 = a + golden * (b - a);
    double f1 = (eval(x1) - q).hypot2(), f2 = (eval(x2) - q).hypot2();
    // Each iteration shrinks the bracket by about 0.618, so 48 iterations take the initial width
    // of 2/64 below about 1e-11 in t.
    for (int it = 0; it < 48; ++it) {
      if (f1 < f2) {
        b = x2;
        x2 = x1;
        f2 = f1;
        x1 = b - golden * (b - a);
        f1 = (eval(x1) - q).hypot2();
      } else {
        a = x1;
        x1 = x2;
        f1 = f2;
        x2 = a + golden * (b - a);
        f2 = (eval(x2) - q).hypot2();
      }
    }
    double t = (a + b) * 0.5, d = (eval(t) - q).hypot2();
    if (d < best.distance_sq) best = {t, d};
  }
  (void)accuracy;
  return best;
}

// ---- area ----

double PathSeg::signed_area() const {
  switch (kind) {
    case Kind::Line:
      // Half the cross product of the end points: (1,0) to (0,1) gives 0.5.
      return p[0].cross(p[1]) * 0.5;
    case Kind::Quad:
      return (p[0].x * (2 * p[1].y + p[2].y) + 2 * p[1].x * (p[2].y - p[0].y) -
              p[2].x * (p[0].y + 2 * p[1].y)) /
             6.0;
    case Kind::Cubic:
      return (p[0].x * (6 * p[1].y + 3 * p[2].y + p[3].y) +
              3 * (p[1].x * (-2 * p[0].y + p[2].y + p[3].y) -
                   p[2].x * (p[0].y + p[1].y - 2 * p[3].y)) -
              p[3].x * (p[0].y + 3 * p[1].y + 6 * p[2].y)) /
             20.0;
  }
  // Reached only when kind holds a value outside the enum.
  return 0.0;
}

}  // namespace zav::geom

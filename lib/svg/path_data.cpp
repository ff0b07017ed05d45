/*
 * Implements the transform constructors and inverse, and the PathData builders. Each builder
 * pushes one verb and its 0 to 3 points together, so a later walk (bounds here, conversions
 * elsewhere) finds each verb's points by counting. bounds widens the point box to the curves
 * themselves by solving each curve's derivative for interior extrema, treating a quadratic as its
 * equivalent cubic.
 */
#include "svg/path_data.h"

#include <algorithm>
#include <cmath>

namespace zav::svg {

namespace {
constexpr double kPi = 3.14159265358979323846;
double rad(double deg) { return deg * kPi / 180.0; }

// Roots in (0, 1) of the derivative of a 1-D cubic / quadratic Bezier.
void cubic_extrema(double p0, double p1, double p2, double p3, std::vector<double>& ts) {
  // The derivative of the cubic, divided by 3, is a·t² + b·t + c. Roots outside (0, 1) are pushed
  // too, and the caller filters them.
  double a = -p0 + 3 * p1 - 3 * p2 + p3;
  double b = 2 * (p0 - 2 * p1 + p2);
  double c = p1 - p0;
  // A near-zero a leaves a linear equation; if b is also near zero there is no root.
  if (std::abs(a) < 1e-12) {
    if (std::abs(b) > 1e-12) ts.push_back(-c / b);
    return;
  }
  double disc = b * b - 4 * a * c;
  if (disc < 0) return;
  double s = std::sqrt(disc);
  ts.push_back((-b + s) / (2 * a));
  ts.push_back((-b - s) / (2 * a));
}

Point cubic_at(Point p0, Point p1, Point p2, Point p3, double t) {
  double mt = 1 - t;
  double a = mt * mt * mt, b = 3 * mt * mt * t, c = 3 * mt * t * t, d = t * t * t;
  return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}
}  // namespace

Transform Transform::rotate(double degrees) {
  double r = rad(degrees), cs = std::cos(r), sn = std::sin(r);
  // rotate(90) maps (1, 0) to about (0, 1).
  return {cs, sn, -sn, cs, 0, 0};
}
Transform Transform::skew_x(double degrees) { return {1, 0, std::tan(rad(degrees)), 1, 0, 0}; }
Transform Transform::skew_y(double degrees) { return {1, std::tan(rad(degrees)), 0, 1, 0, 0}; }

bool Transform::is_invertible() const {
  double det = a * d - b * c;
  return std::isfinite(det) && std::abs(det) > 1e-12;
}

std::optional<Transform> Transform::inverse() const {
  // Uses the same 1e-12 threshold as is_invertible, so the two agree. For translate(e, f) the
  // result is translate(-e, -f).
  double det = a * d - b * c;
  if (!std::isfinite(det) || std::abs(det) <= 1e-12) return std::nullopt;
  double id = 1.0 / det;
  return Transform{d * id, -b * id, -c * id, a * id, (c * f - d * e) * id, (b * e - a * f) * id};
}

void PathData::move_to(Point p) {
  verbs.push_back(Verb::Move);
  points.push_back(p);
}
void PathData::line_to(Point p) {
  verbs.push_back(Verb::Line);
  points.push_back(p);
}
void PathData::quad_to(Point c, Point p) {
  verbs.push_back(Verb::Quad);
  points.push_back(c);
  points.push_back(p);
}
void PathData::cubic_to(Point c1, Point c2, Point p) {
  verbs.push_back(Verb::Cubic);
  points.push_back(c1);
  points.push_back(c2);
  points.push_back(p);
}
void PathData::close() { verbs.push_back(Verb::Close); }

// Verbs and points are appended together, so the per-verb point counts stay in step.
void PathData::append(const PathData& o) {
  verbs.insert(verbs.end(), o.verbs.begin(), o.verbs.end());
  points.insert(points.end(), o.points.begin(), o.points.end());
}

void PathData::transform(const Transform& t) {
  // An affine map carries a Bezier curve onto the curve of its mapped control points, so moving
  // the points alone is exact.
  for (auto& p : points) p = t.apply(p);
}

// Any Line, Quad or Cubic verb counts; a path of only moves and closes gives false.
bool PathData::has_segments() const {
  for (auto v : verbs)
    if (v == Verb::Line || v == Verb::Quad || v == Verb::Cubic) return true;
  return false;
}

std::optional<PathData::Bounds> PathData::bounds() const {
  if (points.empty()) return std::nullopt;
  Bounds b{points[0].x, points[0].y, points[0].x, points[0].y};
  auto add = [&](Point p) {
    b.x0 = std::min(b.x0, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.x1 = std::max(b.x1, p.x);
    b.y1 = std::max(b.y1, p.y);
  };
  // i walks points in step with verbs by each verb's point count, so points must hold exactly what
  // the verbs imply.
  std::size_t i = 0;
  Point cur{};
  std::vector<double> ts;
  for (auto v : verbs) {
    switch (v) {
      case Verb::Move:
      case Verb::Line:
        cur = points[i++];
        add(cur);
        break;
      case Verb::Quad: {
        Point c = points[i], p = points[i + 1];
        i += 2;
        // Elevate to a cubic for the extrema search.
        Point c1{cur.x + 2.0 / 3 * (c.x - cur.x), cur.y + 2.0 / 3 * (c.y - cur.y)};
        Point c2{p.x + 2.0 / 3 * (c.x - p.x), p.y + 2.0 / 3 * (c.y - p.y)};
        // Example: start (0,0), control (1,2) and end (2,0) give a y root at t = 0.5. That adds y
        // = 1, the curve's peak, not the control's 2.
        ts.clear();
        cubic_extrema(cur.x, c1.x, c2.x, p.x, ts);
        cubic_extrema(cur.y, c1.y, c2.y, p.y, ts);
        // The x and y roots share one list, and each is evaluated in both coordinates; the extra
        // points lie on the curve, so they cannot overshoot.
        for (double t : ts)
          if (t > 0 && t < 1) add(cubic_at(cur, c1, c2, p, t));
        add(p);
        cur = p;
        break;
      }
      case Verb::Cubic: {
        Point c1 = points[i], c2 = points[i + 1], p = points[i + 2];
        i += 3;
        ts.clear();
        cubic_extrema(cur.x, c1.x, c2.x, p.x, ts);
        cubic_extrema(cur.y, c1.y, c2.y, p.y, ts);
        for (double t : ts)
          if (t > 0 && t < 1) add(cubic_at(cur, c1, c2, p, t));
        add(p);
        cur = p;
        break;
      }
      case Verb::Close:
        // Close leaves cur at the last point. The closing line joins two points already added, so
        // it cannot widen the box.
        break;
    }
  }
  return b;
}

}  // namespace zav::svg

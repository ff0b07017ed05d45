// Affine transforms and Bezier path storage used by the SVG tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zav::svg {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// Maps (x, y) to (a·x + c·y + e, b·x + d·y + f).
struct Transform {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static Transform translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static Transform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Transform rotate(double degrees);
  static Transform skew_x(double degrees);
  static Transform skew_y(double degrees);

  // this × other: `other` is applied first.
  Transform operator*(const Transform& o) const {
    return {a * o.a + c * o.b, b * o.a + d * o.b,     a * o.c + c * o.d,
            b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
  }
  Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
  bool is_identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
  bool is_invertible() const;
  std::optional<Transform> inverse() const;
  bool operator==(const Transform&) const = default;
};

enum class Verb : std::uint8_t { Move, Line, Quad, Cubic, Close };

// A Bezier path: verbs with their points (Move/Line 1, Quad 2, Cubic 3, Close 0).
struct PathData {
  std::vector<Verb> verbs;
  std::vector<Point> points;
  // Verb indices that continue the previous command (the later pieces of an
  // arc); marker placement treats them as one segment.
  std::vector<std::size_t> continuations;

  void move_to(Point p);
  void line_to(Point p);
  void quad_to(Point c, Point p);
  void cubic_to(Point c1, Point c2, Point p);
  void close();
  bool empty() const { return verbs.empty(); }
  // The last point added, or (0, 0).
  Point last_point() const { return points.empty() ? Point{} : points.back(); }
  void append(const PathData& other);
  void transform(const Transform& t);
  // Bounds of the control polygon tightened to the curves' extrema; nothing
  // when the path has no points.
  struct Bounds {
    double x0, y0, x1, y1;
  };
  std::optional<Bounds> bounds() const;
  // True when the path has at least one drawing segment after a move.
  bool has_segments() const;
};

}  // namespace zav::svg

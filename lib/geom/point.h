// Points, vectors and axis-aligned rectangles in f64.
#pragma once

#include <algorithm>
#include <cmath>

namespace zav::geom {

// A point or a vector; y grows downwards in screen use, but nothing here
// depends on it.
struct Point {
  double x = 0.0;
  double y = 0.0;

  constexpr Point() = default;
  constexpr Point(double x_, double y_) : x(x_), y(y_) {}

  constexpr Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  constexpr Point operator-(Point o) const { return {x - o.x, y - o.y}; }
  constexpr Point operator-() const { return {-x, -y}; }
  constexpr Point operator*(double s) const { return {x * s, y * s}; }
  constexpr Point operator/(double s) const { return {x / s, y / s}; }
  constexpr Point& operator+=(Point o) {
    x += o.x;
    y += o.y;
    return *this;
  }
  constexpr Point& operator-=(Point o) {
    x -= o.x;
    y -= o.y;
    return *this;
  }
  constexpr bool operator==(const Point&) const = default;

  constexpr double dot(Point o) const { return x * o.x + y * o.y; }
  // z of the 3D cross product: positive when `o` turns clockwise from this
  // vector in y-down coordinates.
  constexpr double cross(Point o) const { return x * o.y - y * o.x; }
  double hypot() const { return std::hypot(x, y); }
  constexpr double hypot2() const { return x * x + y * y; }
  double distance(Point o) const { return (*this - o).hypot(); }
  constexpr Point lerp(Point o, double t) const { return {x + (o.x - x) * t, y + (o.y - y) * t}; }
  bool is_finite() const { return std::isfinite(x) && std::isfinite(y); }
};

constexpr Point operator*(double s, Point p) { return p * s; }
using Vec2 = Point;

// An axis-aligned rectangle from (x0, y0) to (x1, y1). Rectangles made from
// points are normalised (x0 <= x1, y0 <= y1); one set field by field may not
// be, and `abs()` normalises it.
struct Rect {
  double x0 = 0.0;
  double y0 = 0.0;
  double x1 = 0.0;
  double y1 = 0.0;

  constexpr Rect() = default;
  constexpr Rect(double x0_, double y0_, double x1_, double y1_)
      : x0(x0_), y0(y0_), x1(x1_), y1(y1_) {}
  static Rect from_points(Point a, Point b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
  }
  static constexpr Rect from_origin_size(Point o, double w, double h) {
    return {o.x, o.y, o.x + w, o.y + h};
  }

  constexpr double width() const { return x1 - x0; }
  constexpr double height() const { return y1 - y0; }
  constexpr Point origin() const { return {x0, y0}; }
  constexpr Point center() const { return {(x0 + x1) * 0.5, (y0 + y1) * 0.5}; }
  constexpr double area() const { return width() * height(); }
  // True when the rectangle has no area (or is not normalised, or has NaN).
  constexpr bool is_empty() const { return !(x1 > x0 && y1 > y0); }
  bool is_finite() const {
    return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1);
  }
  Rect abs() const { return from_points({x0, y0}, {x1, y1}); }
  // Half-open containment: the left and top edges are inside, the right and bottom are not.
  constexpr bool contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
  Rect union_with(const Rect& o) const {
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
  }
  Rect union_pt(Point p) const {
    return {std::min(x0, p.x), std::min(y0, p.y), std::max(x1, p.x), std::max(y1, p.y)};
  }
  Rect intersect(const Rect& o) const {
    double ax0 = std::max(x0, o.x0), ay0 = std::max(y0, o.y0);
    return {ax0, ay0, std::max(ax0, std::min(x1, o.x1)), std::max(ay0, std::min(y1, o.y1))};
  }
  constexpr Rect inflate(double dx, double dy) const {
    return {x0 - dx, y0 - dy, x1 + dx, y1 + dy};
  }
  constexpr bool operator==(const Rect&) const = default;
};

}  // namespace zav::geom

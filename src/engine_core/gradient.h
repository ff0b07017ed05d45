#pragma once
// Linear, radial and sweep gradients in box-relative terms, and the paint they
// resolve to for a box of a given size.

#include <cstdint>
#include <string>
#include <vector>

#include "engine_core/animation.h"
#include "engine_core/color.h"
#include "engine_core/result.h"
#include "geom/affine.h"
#include "geom/point.h"

namespace engine_core::gradient {

// A tag and three numbers:
//  Linear: angle in degrees (0 up, 90 right, 180 down);
//  Radial: radius as a fraction of the box's half-diagonal, centre x, centre y
//          (fractions of the box's width and height);
//  Sweep:  start angle in degrees clockwise from up, centre x, centre y.
struct GradientKind {
  enum class Tag : std::uint8_t { Linear = 0, Radial = 1, Sweep = 2 };
  Tag tag = Tag::Linear;
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;

  static constexpr GradientKind linear(double angle_deg) { return {Tag::Linear, angle_deg, 0, 0}; }
  static constexpr GradientKind radial(double radius, double cx, double cy) {
    return {Tag::Radial, radius, cx, cy};
  }
  static constexpr GradientKind sweep(double start_deg, double cx, double cy) {
    return {Tag::Sweep, start_deg, cx, cy};
  }
  friend bool operator==(const GradientKind&, const GradientKind&) = default;
};

struct GradientStop {
  Color color;
  float offset = 0.0f;
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// The renderer's gradient paint for one box, in the box's own coordinates.
struct GradientPaint {
  enum class Kind : std::uint8_t { Linear, Radial, Sweep };
  Kind kind = Kind::Linear;
  zav::geom::Point start;  // linear: start point; radial and sweep: the centre
  zav::geom::Point end;    // linear: end point; radial and sweep: the centre
  float start_radius = 0.0f;
  float end_radius = 0.0f;
  float start_angle = 0.0f;  // sweep, radians, 0 along +x, growing clockwise
  float end_angle = 0.0f;
  struct Stop {
    float offset = 0.0f;
    Color color;  // sRGB, straight alpha
  };
  std::vector<Stop> stops;  // padded beyond the ends, interpolated in sRGB
  zav::geom::Affine paint_transform;
};

class Gradient {
 public:
  GradientKind kind;
  std::vector<GradientStop> stops;

  // Checks the stops and the kind's numbers; the first failure is the error text.
  static Result<Gradient> create(GradientKind kind, std::vector<GradientStop> stops);
  // `shape`'s kind and offsets with every stop coloured `color`.
  static Gradient solid(const Gradient& shape, Color color);

  GradientPaint resolve(double width, double height) const;

  friend bool operator==(const Gradient&, const Gradient&) = default;
};

}  // namespace engine_core::gradient

namespace engine_core::animation {

// Same kind and stop count: numbers, centre and stops blend; otherwise `from` until
// t reaches 1, then `to`.
template <>
struct Interpolate<gradient::Gradient> {
  static gradient::Gradient blend(const gradient::Gradient& from, const gradient::Gradient& to,
                                  double t);
};

}  // namespace engine_core::animation

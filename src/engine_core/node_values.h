#pragma once
// Small value types of the node record that are animated: corner radii and shadows.

#include <vector>

#include "engine_core/animation.h"
#include "engine_core/color.h"
#include "geom/affine.h"

namespace engine_core::node {

// Per-corner radii in logical pixels.
struct CornerRadii {
  double top_left = 0.0;
  double top_right = 0.0;
  double bottom_right = 0.0;
  double bottom_left = 0.0;

  static constexpr CornerRadii uniform(double r) { return CornerRadii{r, r, r, r}; }
  friend bool operator==(const CornerRadii&, const CornerRadii&) = default;
};

struct Shadow {
  Color color;
  double offset_x = 0.0;
  double offset_y = 0.0;
  double blur = 0.0;  // not negative
  double spread = 0.0;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

using Shadows = std::vector<Shadow>;

}  // namespace engine_core::node

namespace engine_core::animation {

template <>
struct Interpolate<node::CornerRadii> {
  static node::CornerRadii blend(const node::CornerRadii& a, const node::CornerRadii& b, double t) {
    auto f = [t](double x, double y) { return x + (y - x) * t; };
    return {f(a.top_left, b.top_left), f(a.top_right, b.top_right),
            f(a.bottom_right, b.bottom_right), f(a.bottom_left, b.bottom_left)};
  }
};

template <>
struct Interpolate<zav::geom::Affine> {
  static zav::geom::Affine blend(const zav::geom::Affine& m, const zav::geom::Affine& n, double t) {
    auto f = [t](double x, double y) { return x + (y - x) * t; };
    return {f(m.a, n.a), f(m.b, n.b), f(m.c, n.c), f(m.d, n.d), f(m.e, n.e), f(m.f, n.f)};
  }
};

// Pairwise by index over the longer list; a shadow present on one side only keeps its
// numbers and fades its colour from or to transparent. At t >= 1 the result is `to`.
template <>
struct Interpolate<node::Shadows> {
  static node::Shadows blend(const node::Shadows& a, const node::Shadows& b, double t);
};

}  // namespace engine_core::animation

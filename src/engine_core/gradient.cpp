/*
 * Checks gradient descriptions, turns their box-relative numbers into renderer paint for a box
 * size, and blends two gradients for animation. create() validates the stops and the kind's
 * numbers. resolve() maps angles and fractions onto concrete points, radii and a rotation. blend()
 * mixes gradients of the same kind and stop count pairwise and otherwise switches between them.
 */
#include "engine_core/gradient.h"

#include <cmath>

#include "geom/number.h"

namespace engine_core::gradient {

namespace {
constexpr double kDegToRad = M_PI / 180.0;
}

Result<Gradient> Gradient::create(GradientKind kind, std::vector<GradientStop> stops) {
  // Offsets must be within 0..1 and non-decreasing; equal neighbours are accepted. A NaN offset
  // fails the range test because every comparison with it is false.
  if (stops.size() < 2) return Result<Gradient>::err("a gradient needs at least two color stops");
  float prev = 0.0f;
  for (const auto& s : stops) {
    if (!(s.offset >= 0.0f && s.offset <= 1.0f)) {
      return Result<Gradient>::err("a gradient stop's offset must be between 0 and 1, got " +
                                   zav::geom::format_number_f32(s.offset));
    }
    if (s.offset < prev)
      return Result<Gradient>::err("a gradient's stop offsets must not decrease");
    prev = s.offset;
  }
  bool ok = false;
  switch (kind.tag) {
    case GradientKind::Tag::Linear:
      // Linear checks only its angle; b and c play no part in a linear resolve.
      ok = std::isfinite(kind.a);
      break;
    case GradientKind::Tag::Radial:
      ok = std::isfinite(kind.a) && kind.a > 0.0 && std::isfinite(kind.b) && std::isfinite(kind.c);
      break;
    case GradientKind::Tag::Sweep:
      ok = std::isfinite(kind.a) && std::isfinite(kind.b) && std::isfinite(kind.c);
      break;
  }
  if (!ok) {
    return Result<Gradient>::err(
        "a gradient's angle, center and radius must be finite numbers, the radius greater "
        "than 0");
  }
  return Result<Gradient>::ok(Gradient{kind, std::move(stops)});
}

Gradient Gradient::solid(const Gradient& shape, Color color) {
  Gradient g = shape;
  for (auto& s : g.stops) s.color = color;
  return g;
}

GradientPaint Gradient::resolve(double w, double h) const {
  using zav::geom::Affine;
  using zav::geom::Point;
  GradientPaint p;
  p.stops.reserve(stops.size());
  for (const auto& s : stops) p.stops.push_back({s.offset, s.color});
  switch (kind.tag) {
    case GradientKind::Tag::Linear: {
      const double th = kind.a * kDegToRad;
      const double sn = std::sin(th), cs = std::cos(th);
      // len is the box's extent along the gradient direction, so the line crosses the centre and
      // spans the box. For example, at 90° in a 200×100 box, len is 200, start is (0,50) and end
      // is (200,50). At 0° the line runs from (w/2,h) up to (w/2,0).
      const double len = std::abs(w * sn) + std::abs(h * cs);
      p.kind = GradientPaint::Kind::Linear;
      p.start = Point(w / 2 - sn * len / 2, h / 2 + cs * len / 2);
      p.end = Point(w / 2 + sn * len / 2, h / 2 - cs * len / 2);
      break;
    }
    case GradientKind::Tag::Radial: {
      p.kind = GradientPaint::Kind::Radial;
      p.start = p.end = Point(w * kind.b, h * kind.c);
      p.start_radius = 0.0f;
      // The radius is a fraction of the half-diagonal. For a 300×400 box the diagonal is 500, so
      // a=1 gives 250.
      p.end_radius = static_cast<float>(std::sqrt(w * w + h * h) * kind.a / 2.0);
      break;
    }
    case GradientKind::Tag::Sweep: {
      p.kind = GradientPaint::Kind::Sweep;
      const Point c(w * kind.b, h * kind.c);
      p.start = p.end = c;
      p.start_angle = 0.0f;
      p.end_angle = static_cast<float>(2.0 * M_PI);
      // The paint's zero angle is +x, so a start measured clockwise from up is rotated by a−90°.
      // a=90 needs no rotation.
      p.paint_transform = Affine::rotate_about((kind.a - 90.0) * kDegToRad, c);
      break;
    }
  }
  return p;
}

}  // namespace engine_core::gradient

namespace engine_core::animation {

gradient::Gradient Interpolate<gradient::Gradient>::blend(const gradient::Gradient& from,
                                                          const gradient::Gradient& to, double t) {
  using gradient::GradientKind;
  if (from.kind.tag != to.kind.tag || from.stops.size() != to.stops.size()) {
    // With a mismatch there is no blend: from is returned for every t below 1 and to from t=1 on.
    return t < 1.0 ? from : to;
  }
  auto f = [t](double a, double b) { return a + (b - a) * t; };
  gradient::Gradient g;
  g.kind.tag = from.kind.tag;
  g.kind.a = f(from.kind.a, to.kind.a);
  // Linear keeps from's b and c, which it does not use.
  if (from.kind.tag != GradientKind::Tag::Linear) {
    g.kind.b = f(from.kind.b, to.kind.b);
    g.kind.c = f(from.kind.c, to.kind.c);
  } else {
    g.kind.b = from.kind.b;
    g.kind.c = from.kind.c;
  }
  const float tf = static_cast<float>(t);
  g.stops.reserve(from.stops.size());
  for (std::size_t i = 0; i < from.stops.size(); ++i) {
    const auto& a = from.stops[i];
    const auto& b = to.stops[i];
    // Stops pair by index. Colours blend through Color's interpolation, and offsets blend in
    // float. The result is not rechecked by create.
    g.stops.push_back({interpolate(a.color, b.color, t), a.offset + (b.offset - a.offset) * tf});
  }
  return g;
}

}  // namespace engine_core::animation

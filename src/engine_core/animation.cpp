/*
 * Implements the time conversions, the evaluation of the four motion curves and colour blending. A
 * cubic Bézier is inverted by bisection on its x coordinate. Decay is an exponential normalised to
 * run from 0 to 1. A spring is the closed-form damped oscillator, whose settle time is found by
 * sampling it every 2 ms up to 20 s. ease then maps linear progress through that settle time, so a
 * spring animation's duration is its settle time.
 */
#include "engine_core/animation.h"

#include <algorithm>
#include <limits>

namespace engine_core::animation {

std::atomic<std::uint64_t> STARTED{0};

Duration duration_from_secs(double secs) {
  // The negated comparison sends NaN, as well as zero and negative values, to zero.
  if (!(secs > 0.0)) return Duration{0};
  const double ns = std::round(secs * 1e9);
  constexpr double kMax = static_cast<double>(std::numeric_limits<Duration::rep>::max());
  // The negated comparison also catches infinity. Values at or past the largest representable
  // count saturate instead of overflowing the cast.
  if (!(ns < kMax)) return Duration::max();
  return Duration{static_cast<Duration::rep>(ns)};
}

double duration_secs(Duration d) {
  // Whole seconds and the nanosecond remainder are converted separately, so large durations keep
  // their sub-second precision.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto ns = d - s;
  return static_cast<double>(s.count()) + static_cast<double>(ns.count()) * 1e-9;
}

namespace {

constexpr double kSpringSampleStep = 0.002;
constexpr double kSpringHorizon = 20.0;
constexpr double kSpringRest = 0.001;
constexpr double kSpringMinSettle = 0.05;
// Upper bounds that keep the spring formulas finite (no meaning beyond that).
constexpr double kMaxOmega = 1e6;
constexpr double kMaxZeta = 1e6;

// One coordinate of a cubic Bézier whose end points are fixed at 0 and 1.
double bezier_coord(double s, double p1, double p2) {
  const double u = 1.0 - s;
  return 3.0 * u * u * s * p1 + 3.0 * u * s * s * p2 + s * s * s;
}

// Normalised so that 0 maps to 0 and 1 maps to 1. For example, k = 1 and x = 0.5 give (1 − e^−0.5)
// / (1 − e^−1) ≈ 0.393 / 0.632 ≈ 0.622.
double decay_ease(double k, double x) {
  if (std::isnan(k) || std::abs(k) < 1e-12) return x;  // the limit as k -> 0 is linear
  if (std::isinf(k)) {
    if (k > 0) return x > 0.0 ? 1.0 : 0.0;
    return x < 1.0 ? 0.0 : 1.0;
  }
  if (k > 0) return -std::expm1(-k * x) / -std::expm1(-k);
  // Negative rate: (e^{m x} - 1) / (e^m - 1) with m = -k > 0, written so that large
  // m does not overflow.
  const double m = -k;
  return std::exp(m * (x - 1.0)) * (-std::expm1(-m * x)) / (-std::expm1(-m));
}

}  // namespace

double spring_displacement(double omega, double zeta, double velocity, double tau) {
  // Each branch starts at displacement 1 with initial slope −velocity. In the overdamped case, c
  // is chosen so that c·s1 + (1 − c)·s2 equals −velocity.
  if (std::abs(zeta - 1.0) < 1e-9) {
    return std::exp(-omega * tau) * ((omega - velocity) * tau + 1.0);
  }
  if (zeta < 1.0) {
    const double wd = omega * std::sqrt(1.0 - zeta * zeta);
    return std::exp(-zeta * omega * tau) *
           (std::cos(wd * tau) + ((zeta * omega - velocity) / wd) * std::sin(wd * tau));
  }
  const double r = std::sqrt(zeta * zeta - 1.0);
  const double s1 = -omega * (zeta - r);
  const double s2 = -omega * (zeta + r);
  const double c = (-velocity - s2) / (s1 - s2);
  return c * std::exp(s1 * tau) + (1.0 - c) * std::exp(s2 * tau);
}

MotionCurve MotionCurve::spring(double omega, double zeta, double velocity) {
  omega = std::isnan(omega) ? 0.001 : std::clamp(omega, 0.001, kMaxOmega);
  zeta = std::isnan(zeta) ? 0.01 : std::clamp(zeta, 0.01, kMaxZeta);
  if (!std::isfinite(velocity)) velocity = 0.0;
  double last = -1.0;
  // Sample on an integer counter so the grid is exactly 0, 0.002, 0.004, ...
  for (int i = 0;; ++i) {
    const double tau = i * kSpringSampleStep;
    if (!(tau < kSpringHorizon)) break;
    const double d = spring_displacement(omega, zeta, velocity, tau);
    // `last` records the final sample still more than 0.001 from rest. The settle time is one step
    // past it and at least 0.05 s; for example, a last exceedance at 0.500 s gives 0.502 s.
    if (std::abs(d) > kSpringRest) last = tau;
  }
  const double settle =
      last < 0.0 ? kSpringMinSettle : std::max(last + kSpringSampleStep, kSpringMinSettle);
  return MotionCurve(Kind::Spring, omega, zeta, velocity, settle);
}

MotionCurve MotionCurve::spring_for(Duration duration, double bounce) {
  if (std::isnan(bounce)) bounce = 0.0;
  bounce = std::clamp(bounce, -0.99, 0.99);
  const double secs = std::max(duration_secs(duration), 0.001);
  // For example, 0.5 s gives omega ≈ 12.57. A bounce of 0.3 gives zeta 0.7, which is underdamped,
  // while a negative bounce gives zeta above 1, which is overdamped.
  const double omega = 2.0 * M_PI / secs;
  return spring(omega, 1.0 - bounce, 0.0);
}

double MotionCurve::ease(double x) const {
  double r = x;
  switch (kind_) {
    case Kind::Linear:
      return x;
    case Kind::CubicBezier: {
      double lo = 0.0, hi = 1.0;
      // Forty halvings narrow the parameter to an interval of width 2^−40. The y coordinate is
      // then read at its midpoint.
      for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2.0;
        if (bezier_coord(mid, p_[0], p_[2]) < x) {
          lo = mid;
        } else {
          hi = mid;
        }
      }
      r = bezier_coord((lo + hi) / 2.0, p_[1], p_[3]);
      break;
    }
    case Kind::Decay:
      r = decay_ease(p_[0], x);
      break;
    case Kind::Spring:
      // The spring's progress is scaled by its settle time to turn it into seconds.
      r = 1.0 - spring_displacement(p_[0], p_[1], p_[2], x * p_[3]);
      break;
  }
  return std::isfinite(r) ? r : x;
}

double MotionCurve::slope(double x) const {
  const double hi = std::min(x + 1e-4, 1.0);
  const double lo = std::max(x - 1e-4, 0.0);
  if (!(hi > lo)) return 0.0;
  // At x = 0 the interval collapses to the forward difference over [0, 1e-4].
  return (ease(hi) - ease(lo)) / (hi - lo);
}

Color Interpolate<Color>::blend(const Color& c0, const Color& c1, double td) {
  const float t = static_cast<float>(td);
  const float alpha = c0.a + (c1.a - c0.a) * t;
  // Channels are weighted by alpha, interpolated, and divided by the blended alpha. For example,
  // opaque red to transparent at t = 0.5 gives alpha 0.5 and r = (1 − 0.5) / 0.5 = 1, so the red
  // fades out without darkening. The divisor of 1 used for zero alpha avoids dividing by zero.
  const float div = alpha == 0.0f ? 1.0f : alpha;
  // A curve that overshoots (a spring) would carry the channels past 0 and 1: keep them
  // within, as every reader of a colour expects.
  auto ch = [&](float a, float b) {
    return std::clamp((a * c0.a + (b * c1.a - a * c0.a) * t) / div, 0.0f, 1.0f);
  };
  return Color{ch(c0.r, c1.r), ch(c0.g, c1.g), ch(c0.b, c1.b), std::clamp(alpha, 0.0f, 1.0f)};
}

}  // namespace engine_core::animation

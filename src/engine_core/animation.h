#pragma once
// Animated values and the motion curves that move them.
//
// Every animatable value of a node is an `Animated<T>`: the current value that the
// rest of the system reads plus an optional running animation towards a target.
// Values are blended by the `Interpolate<T>` operation, specialised per value type
// (numbers, colours and corner radii here; shadows in node_values.h, gradients in
// gradient.h, paths in path.h, affine transforms in affine.h).

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine_core/color.h"

namespace engine_core::animation {

// Monotonic instants of the window clock, and durations, with nanosecond resolution.
using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// Seconds as a duration, rounded to the nanosecond; negative and NaN give zero,
// values beyond the representable range saturate.
Duration duration_from_secs(double secs);
double duration_secs(Duration d);

// Token chosen by whoever starts an animation with an `on_complete` callback.
using CompletionHandle = std::uint64_t;

// Process-wide count of animations started (only grows).
extern std::atomic<std::uint64_t> STARTED;

class MotionCurve {
 public:
  enum class Kind : std::uint8_t { Linear = 0, CubicBezier = 1, Decay = 2, Spring = 3 };

  constexpr MotionCurve() = default;

  static constexpr MotionCurve linear() { return MotionCurve{}; }
  static constexpr MotionCurve cubic_bezier(double x1, double y1, double x2, double y2) {
    return MotionCurve(Kind::CubicBezier, x1, y1, x2, y2);
  }
  static constexpr MotionCurve decay(double k) { return MotionCurve(Kind::Decay, k, 0, 0, 0); }
  // A spring with its settle time computed (omega >= 0.001, zeta >= 0.01).
  static MotionCurve spring(double omega, double zeta, double velocity);
  // A spring for a perceived duration (seconds) and a bounce in -0.99..0.99.
  static MotionCurve spring_for(Duration duration, double bounce);
  // A spring with every number given as is (no settle search).
  static constexpr MotionCurve spring_raw(double omega, double zeta, double velocity,
                                          double settle) {
    return MotionCurve(Kind::Spring, omega, zeta, velocity, settle);
  }

  Kind kind() const { return kind_; }
  bool is_spring() const { return kind_ == Kind::Spring; }
  // Payload numbers in order (x1, y1, x2, y2 / k / omega, zeta, velocity, settle).
  double param(int i) const { return p_[i]; }

  // Bézier accessors and spring accessors, for readability.
  double omega() const { return p_[0]; }
  double zeta() const { return p_[1]; }
  double velocity() const { return p_[2]; }
  double settle() const { return p_[3]; }

  // Eased progress for a linear progress x (x in 0..1). A non-finite result falls back to x.
  double ease(double x) const;
  // d(ease)/d(progress) over [max(x-1e-4, 0), min(x+1e-4, 1)].
  double slope(double x) const;

  friend bool operator==(const MotionCurve&, const MotionCurve&) = default;

 private:
  constexpr MotionCurve(Kind k, double a, double b, double c, double d)
      : kind_(k), p_{a, b, c, d} {}
  Kind kind_ = Kind::Linear;
  double p_[4] = {0, 0, 0, 0};
};

// Displacement of a damped spring at time tau (1 at tau = 0, towards 0).
double spring_displacement(double omega, double zeta, double velocity, double tau);

// ---- Interpolate ---------------------------------------------------------------

template <class T>
struct Interpolate;  // static T blend(const T& from, const T& to, double t)

template <class T>
T interpolate(const T& from, const T& to, double t) {
  return Interpolate<T>::blend(from, to, t);
}

template <>
struct Interpolate<double> {
  static double blend(double from, double to, double t) { return from + (to - from) * t; }
};

// Colours blend premultiplied, in f32.
template <>
struct Interpolate<Color> {
  static Color blend(const Color& from, const Color& to, double t);
};

// ---- Animated ------------------------------------------------------------------

template <class T>
struct ActiveAnimation {
  std::optional<CompletionHandle> completion;
  MotionCurve curve;
  Instant start;
  Duration duration{0};
  T from;
  T to;
};

template <class T>
class Animated {
 public:
  T value{};
  std::unique_ptr<ActiveAnimation<T>> animation;

  Animated() = default;
  Animated(T v) : value(std::move(v)) {}  // NOLINT: implicit from a plain value
  Animated(const Animated& o)
      : value(o.value),
        animation(o.animation ? std::make_unique<ActiveAnimation<T>>(*o.animation) : nullptr) {}
  Animated& operator=(const Animated& o) {
    if (this != &o) {
      value = o.value;
      animation = o.animation ? std::make_unique<ActiveAnimation<T>>(*o.animation) : nullptr;
    }
    return *this;
  }
  Animated(Animated&&) noexcept = default;
  Animated& operator=(Animated&&) noexcept = default;

  // Replaces the value outright, dropping any running animation.
  void set(T v) {
    value = std::move(v);
    animation.reset();
  }

  const T& get() const { return value; }
  // The animation's target while one runs, else the value.
  const T& target() const { return animation ? animation->to : value; }
  bool is_animating() const { return animation != nullptr; }

  // Starts or retargets the animation towards `to`. The value itself changes at the
  // next tick. For a spring the duration argument is replaced by its settle time.
  void start(T to, Duration duration, MotionCurve curve, Instant now,
             std::optional<CompletionHandle> completion = std::nullopt) {
    STARTED.fetch_add(1, std::memory_order_seq_cst);
    if (duration.count() < 0) duration = Duration{0};
    if (curve.is_spring()) {
      double velocity = 0.0;
      if constexpr (std::is_same_v<T, double>) {
        if (animation) {
          const double d = duration_secs(animation->duration);
          const Duration el =
              now > animation->start ? Duration(now - animation->start) : Duration{0};
          const double e = duration_secs(el);
          const double span = to - value;
          if (d > 0 && e < d && std::abs(span) > 1e-9) {
            velocity = (animation->to - animation->from) * animation->curve.slope(e / d) / d / span;
            if (!std::isfinite(velocity)) velocity = 0.0;
          }
        }
      }
      curve = MotionCurve::spring(curve.omega(), curve.zeta(), velocity);
      duration = duration_from_secs(curve.settle());
    }
    auto next = std::make_unique<ActiveAnimation<T>>(
        ActiveAnimation<T>{completion, curve, now, duration, value, std::move(to)});
    animation = std::move(next);
  }

  // Advances the value to `now`. True while the animation continues after this tick;
  // false when there is none or it ended in this tick (its handle is then appended).
  bool tick(Instant now, std::vector<CompletionHandle>& finished) {
    if (!animation) return false;
    const Duration elapsed =
        now > animation->start ? Duration(now - animation->start) : Duration{0};
    if (elapsed < animation->duration) {
      const double x = duration_secs(elapsed) / duration_secs(animation->duration);
      const double e = animation->curve.ease(x);
      value = interpolate(animation->from, animation->to, e);
      return true;
    }
    value = std::move(animation->to);
    if (animation->completion) finished.push_back(*animation->completion);
    animation.reset();
    return false;
  }

  // Drops the running animation; its completion handle is never reported.
  void stop() { animation.reset(); }
};

}  // namespace engine_core::animation

/*
 * Tests the animation module: easing curves (cubic Bézier, linear, decay and spring), the
 * `Animated<T>` start/tick/stop cycle, colour and shadow interpolation, and seconds-to-`Duration`
 * conversion. An `Animated` value changes only when `tick` is called with a time. `tick` returns
 * false once the animation has finished, and it adds the animation's completion handle to the
 * caller's vector on that finishing tick. Every timed test measures from the shared instant
 * `t0()`.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine_core/animation.h"
#include "engine_core/node_values.h"

using namespace engine_core;
using namespace engine_core::animation;
using namespace std::chrono_literals;

namespace {

// The instant is offset 1000 s from the clock's default so that times such as `t0() - 5s` are
// still later than it.
Instant t0() { return Instant{} + 1000s; }

TEST(MotionCurve, EaseEndpointsAndKnownValues) {
  // This Bézier is symmetric about its midpoint, so easing 0.5 must return 0.5.
  EXPECT_NEAR(MotionCurve::cubic_bezier(0.42, 0, 0.58, 1).ease(0.5), 0.5, 1e-9);
  for (double x : {0.0, 0.25, 0.7, 1.0}) EXPECT_DOUBLE_EQ(MotionCurve::linear().ease(x), x);
  // The rates range from tiny to huge and include negatives, so the endpoints must hold at 0 and 1
  // whatever the rate's sign or size.
  for (double k : {0.001, 1.0, 5.0, 80.0, 1000.0, -3.0, -1000.0}) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(MotionCurve::decay(k).ease(0.0), 0.0, 1e-12);
    EXPECT_NEAR(MotionCurve::decay(k).ease(1.0), 1.0, 1e-12);
    EXPECT_TRUE(std::isfinite(MotionCurve::decay(k).ease(0.5)));
  }
}

TEST(MotionCurve, DecayWithZeroOrNonFiniteRateIsFinite) {
  // Zero, negative zero, NaN and both infinities must all give finite results inside [0, 1].
  for (double k : {0.0, -0.0, double(NAN), double(INFINITY), -double(INFINITY)}) {
    for (double x : {0.0, 0.5, 1.0}) {
      const double v = MotionCurve::decay(k).ease(x);
      EXPECT_TRUE(std::isfinite(v)) << k << " " << x;
      EXPECT_GE(v, 0.0);
      EXPECT_LE(v, 1.0);
    }
  }
  // A rate of zero behaves like the linear curve, so 0.3 eases to 0.3.
  EXPECT_DOUBLE_EQ(MotionCurve::decay(0.0).ease(0.3), 0.3);
}

TEST(MotionCurve, SlopeUsesClampedInterval) {
  const auto c = MotionCurve::cubic_bezier(0.42, 0, 0.58, 1);
  // The slope is a one-sided difference with step 1e-4. At 0 the step goes forward and at 1 it
  // goes backward, so it never samples outside [0, 1].
  EXPECT_DOUBLE_EQ(c.slope(0.0), (c.ease(1e-4) - c.ease(0.0)) / 1e-4);
  EXPECT_DOUBLE_EQ(c.slope(1.0), (c.ease(1.0) - c.ease(1.0 - 1e-4)) / (1.0 - (1.0 - 1e-4)));
  EXPECT_NEAR(MotionCurve::linear().slope(0.5), 1.0, 1e-9);
}

TEST(MotionCurve, SpringForClampsBounceAndDuration) {
  // With 300 ms and bounce 0, omega is 2π/0.3 ≈ 20.94 and zeta is 1 − bounce = 1. Bounce 2 is
  // clamped to 0.99, giving zeta 0.01. Bounce −5 gives zeta 1.99.
  auto s = MotionCurve::spring_for(300ms, 0);
  EXPECT_DOUBLE_EQ(s.omega(), 2 * M_PI / 0.3);
  EXPECT_DOUBLE_EQ(s.zeta(), 1.0);
  EXPECT_DOUBLE_EQ(MotionCurve::spring_for(300ms, 2).zeta(), 1.0 - 0.99);
  EXPECT_DOUBLE_EQ(MotionCurve::spring_for(300ms, -5).zeta(), 1.99);
  // A zero duration is treated as 1 ms.
  EXPECT_DOUBLE_EQ(MotionCurve::spring_for(0ms, 0).omega(), 2 * M_PI / 0.001);
  // The settle time is the last sample still away from rest, plus one step.
  const double settle = s.settle();
  EXPECT_GE(settle, 0.05);
  // These two checks bracket the settle time: the displacement is within 0.001 at the settle time
  // but still above 0.001 two milliseconds earlier.
  EXPECT_LE(std::abs(spring_displacement(s.omega(), 1.0, 0.0, settle)), 0.001);
  EXPECT_GT(std::abs(spring_displacement(s.omega(), 1.0, 0.0, settle - 0.002)), 0.001);
}

TEST(MotionCurve, SpringClampsInputs) {
  // NaN inputs fall back to the minimum omega (0.001) and minimum zeta (0.01). Such a spring
  // hardly moves, so its settle time reaches the cap of about 20 s.
  auto s = MotionCurve::spring(NAN, NAN, NAN);
  EXPECT_DOUBLE_EQ(s.omega(), 0.001);
  EXPECT_DOUBLE_EQ(s.zeta(), 0.01);
  EXPECT_GT(s.settle(), 19.9);  // barely moves: never settles within the horizon
  EXPECT_LT(s.settle(), 20.01);
  // A very stiff spring settles at once, so its settle time is raised to the 0.05 s floor.
  auto fast = MotionCurve::spring(1e9, 1.0, 0.0);
  EXPECT_DOUBLE_EQ(fast.settle(), 0.05);
  for (double x : {0.0, 0.3, 1.0}) EXPECT_TRUE(std::isfinite(fast.ease(x)));
  // Under-damped springs overshoot; all three regimes end near 1.
  for (double zeta : {0.2, 1.0, 3.0}) {
    // Zeta 0.2 is under-damped, 1.0 is critically damped and 3.0 is over-damped. The 0.0011
    // tolerance matches the 0.001 rest threshold used for the settle time.
    auto c = MotionCurve::spring(20.0, zeta, 0.0);
    EXPECT_NEAR(c.ease(0.0), 0.0, 1e-12);
    EXPECT_NEAR(c.ease(1.0), 1.0, 0.0011) << zeta;
  }
  auto under = MotionCurve::spring(20.0, 0.2, 0.0);
  double peak = 0;
  for (int i = 0; i <= 100; ++i) peak = std::max(peak, under.ease(i / 100.0));
  EXPECT_GT(peak, 1.1);
}

TEST(MotionCurve, SpringFollowsTheDampedOscillator) {
  // The displacement solves x'' + 2 zeta omega x' + omega^2 x = 0 with x(0) = 1
  // and x'(0) = -velocity, in all three regimes and with a start velocity.
  const double omega = 10, h = 1e-4;
  for (double zeta : {0.3, 1.0, 2.5}) {
    for (double v : {0.0, 4.0}) {
      auto x = [&](double t) { return spring_displacement(omega, zeta, v, t); };
      SCOPED_TRACE(testing::Message() << "zeta " << zeta << " velocity " << v);
      EXPECT_NEAR(x(0), 1.0, 1e-12);
      EXPECT_NEAR((x(h) - x(-h)) / (2 * h), -v, 1e-4);
      for (double t : {0.01, 0.05, 0.12, 0.3, 0.7}) {
        const double d1 = (x(t + h) - x(t - h)) / (2 * h);
        const double d2 = (x(t + h) - 2 * x(t) + x(t - h)) / (h * h);
        EXPECT_NEAR(d2 + 2 * zeta * omega * d1 + omega * omega * x(t), 0.0, 1e-2) << t;
      }
    }
  }
  // From rest, an under-damped spring first peaks at pi / omega_d, overshooting
  // by exp(-pi zeta / sqrt(1 - zeta^2)).
  for (double zeta : {0.1, 0.2, 0.5, 0.8}) {
    const auto c = MotionCurve::spring(20.0, zeta, 0.0);
    double peak = 0, at = 0;
    // Sample positions are fractions of the curve, so multiplying by `settle()` turns each one
    // into seconds. For zeta 0.5, root ≈ 0.866, so the expected overshoot is exp(−1.814) ≈ 0.163
    // at about 0.181 s.
    for (int i = 0; i <= 40000; ++i) {
      const double e = c.ease(i / 40000.0);
      if (e > peak) peak = e, at = i / 40000.0 * c.settle();
    }
    const double root = std::sqrt(1 - zeta * zeta);
    EXPECT_NEAR(peak - 1, std::exp(-M_PI * zeta / root), 1e-4) << zeta;
    EXPECT_NEAR(at, M_PI / (20.0 * root), 1e-3) << zeta;
  }
}

TEST(Animated, ZeroDurationFinishesOnFirstTick) {
  Animated<double> a(1.0);
  // With a zero duration the value stays at 1.0 until the first tick. That tick finishes the
  // animation, returns false and reports handle 7 once. The later tick reports nothing more.
  a.start(5.0, 0ms, MotionCurve::linear(), t0(), 7);
  EXPECT_EQ(a.value, 1.0);  // unchanged until the tick
  EXPECT_EQ(a.target(), 5.0);
  std::vector<CompletionHandle> done;
  EXPECT_FALSE(a.tick(t0(), done));
  EXPECT_EQ(a.value, 5.0);
  EXPECT_EQ(done, std::vector<CompletionHandle>{7});
  EXPECT_FALSE(a.tick(t0() + 1s, done));
  EXPECT_EQ(done.size(), 1u);
}

TEST(Animated, TickBeforeStartMidwayAndEnd) {
  Animated<double> a(0.0);
  // `STARTED` counts calls to `start` across all animations, so the test compares it with its
  // earlier value.
  const auto before = STARTED.load();
  a.start(10.0, 1s, MotionCurve::linear(), t0(), 1);
  EXPECT_EQ(STARTED.load(), before + 1);
  std::vector<CompletionHandle> done;
  // A tick before the start time keeps the starting value and returns true, because the animation
  // is still running.
  EXPECT_TRUE(a.tick(t0() - 5s, done));
  EXPECT_EQ(a.value, 0.0);
  EXPECT_TRUE(a.tick(t0() + 250ms, done));
  // With the linear curve, 250 ms of 1 s gives 0 + 0.25 × 10 = 2.5.
  EXPECT_DOUBLE_EQ(a.value, 2.5);
  EXPECT_FALSE(a.tick(t0() + 1s, done));  // the finishing tick returns false
  EXPECT_EQ(a.value, 10.0);
  EXPECT_EQ(done, std::vector<CompletionHandle>{1});
}

TEST(Animated, ReplacedOrStoppedHandleIsNeverReported) {
  Animated<double> a(0.0);
  std::vector<CompletionHandle> done;
  a.start(1.0, 1s, MotionCurve::linear(), t0(), 1);
  a.tick(t0() + 500ms, done);
  // Restarting drops handle 1 without reporting it.
  a.start(2.0, 1s, MotionCurve::linear(), t0() + 500ms, 2);
  EXPECT_EQ(a.animation->from, 0.5);  // starts where the last tick left it
  a.tick(t0() + 2s, done);
  EXPECT_EQ(done, std::vector<CompletionHandle>{2});
  a.start(3.0, 1s, MotionCurve::linear(), t0() + 2s, 3);
  a.tick(t0() + 2500ms, done);
  // `stop` freezes the value halfway between 2 and 3 and discards handle 3.
  a.stop();
  EXPECT_DOUBLE_EQ(a.value, 2.5);
  EXPECT_FALSE(a.tick(t0() + 10s, done));
  EXPECT_EQ(done, std::vector<CompletionHandle>{2});
}

TEST(Animated, SpringIgnoresDurationAndLastsSettleTime) {
  Animated<double> a(0.0);
  const auto curve = MotionCurve::spring_for(300ms, 0);
  // For a spring, the duration is taken from the curve's settle time and the requested 5 s is
  // ignored.
  a.start(1.0, 5s, curve, t0());
  EXPECT_EQ(a.animation->duration, duration_from_secs(curve.settle()));
}

TEST(Animated, SpringRetargetCarriesVelocityForNumbersOnly) {
  const auto curve = MotionCurve::spring_for(400ms, 0);
  std::vector<CompletionHandle> done;
  Animated<double> a(0.0);
  a.start(100.0, 0ms, curve, t0());
  const auto mid = t0() + 100ms;
  a.tick(mid, done);
  const double v0 = a.value;
  // Retargeting in mid-flight carries the current positive speed into the new curve. The reference
  // animation below checks that the motion continues at about the same rate.
  a.start(200.0, 0ms, curve, mid);
  EXPECT_GT(a.animation->curve.velocity(), 0.0);
  // Continues smoothly: the value a millisecond later keeps moving at about the same rate.
  Animated<double> ref(0.0);
  ref.start(100.0, 0ms, curve, t0());
  ref.tick(mid + 1ms, done);
  a.tick(mid + 1ms, done);
  EXPECT_NEAR(a.value - v0, ref.value - v0, 0.05 * std::abs(ref.value - v0) + 1e-6);

  // Retarget to the current value: no velocity.
  Animated<double> b(0.0);
  b.start(100.0, 0ms, curve, t0());
  b.tick(mid, done);
  b.start(b.value, 0ms, curve, mid);
  EXPECT_EQ(b.animation->curve.velocity(), 0.0);

  // Retarget after the old end time but before it was ticked: no velocity.
  Animated<double> c(0.0);
  c.start(100.0, 0ms, MotionCurve::linear(), t0());
  c.start(100.0, 1s, MotionCurve::linear(), t0());
  // The 1 s linear animation ended at t0 + 1 s but was never ticked after that, so no velocity is
  // carried.
  c.start(50.0, 0ms, curve, t0() + 2s);
  EXPECT_EQ(c.animation->curve.velocity(), 0.0);

  // Other value types never carry velocity.
  Animated<Color> col(Color{1, 0, 0, 1});
  // Colours take the retarget path but always start with zero velocity.
  col.start(Color{0, 0, 1, 1}, 0ms, curve, t0());
  col.tick(mid, done);
  col.start(Color{0, 1, 0, 1}, 0ms, curve, mid);
  EXPECT_EQ(col.animation->curve.velocity(), 0.0);
}

TEST(Interpolate, ColourBlendsPremultiplied) {
  const Color red0{1, 0, 0, 0}, blue1{0, 0, 1, 1};
  // Blending is premultiplied, so the fully transparent red adds nothing. Alpha is 0.5 and blue is
  // 0.5 × 1 / 0.5 = 1.
  const Color mid = interpolate(red0, blue1, 0.5);
  EXPECT_FLOAT_EQ(mid.a, 0.5f);
  EXPECT_FLOAT_EQ(mid.r, 0.0f);
  EXPECT_FLOAT_EQ(mid.b, 1.0f);
  const Color clear = interpolate(Color{1, 1, 1, 0}, Color{1, 1, 1, 0}, 0.5);
  EXPECT_EQ(clear, (Color{0, 0, 0, 0}));  // alpha 0: divided by 1
}

TEST(Interpolate, ShadowsFadeInAndOut) {
  using node::Shadow;
  const node::Shadows one{Shadow{Color{0, 0, 0, 1}, 0, 0, 0, 0}};
  const node::Shadows three{Shadow{Color{0, 0, 0, 0.5f}, 10, 10, 4, 2},
                            Shadow{Color{1, 0, 0, 1}, 3, 4, 5, 6},
                            Shadow{Color{0, 1, 0, 0.8f}, -1, -2, 7, 8}};
  // When the lists differ in length, the extra shadows fade in their colour's alpha and keep their
  // own geometry. `m[0]` blends normally: alpha (1 + 0.5) / 2 = 0.75 and offset (0 + 10) / 2 = 5.
  // `m[2]` has alpha 0.8 × 0.5 = 0.4.
  const auto m = interpolate(one, three, 0.5);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_FLOAT_EQ(m[0].color.a, 0.75f);
  EXPECT_DOUBLE_EQ(m[0].offset_x, 5.0);
  EXPECT_EQ(m[1].color, (Color{1, 0, 0, 0.5f}));
  EXPECT_EQ(m[1].offset_x, 3.0);
  EXPECT_EQ(m[1].spread, 6.0);
  EXPECT_FLOAT_EQ(m[2].color.a, 0.4f);
  EXPECT_FLOAT_EQ(m[2].color.g, 1.0f);
  EXPECT_EQ(m[2].blur, 7.0);
  // Fading out keeps the numbers where they are.
  const auto out = interpolate(three, one, 0.5);
  EXPECT_EQ(out[2].offset_y, -2.0);
  EXPECT_FLOAT_EQ(out[2].color.a, 0.4f);
  // At the end the extra shadows are dropped entirely, so the result equals `one`.
  EXPECT_EQ(interpolate(three, one, 1.0), one);
}

TEST(Duration, FromSecondsSaturatesAndRejectsNaN) {
  EXPECT_EQ(duration_from_secs(NAN), Duration{0});
  EXPECT_EQ(duration_from_secs(-1), Duration{0});
  EXPECT_EQ(duration_from_secs(1e300), Duration::max());
  // A `Duration` counts nanoseconds, so 0.25 s is 250,000,000.
  EXPECT_EQ(duration_from_secs(0.25), Duration{250'000'000});
}

}  // namespace

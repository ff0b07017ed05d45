#pragma once
// Touch gesture recognition: tap, double tap, long press, pan and pinch, from the raw
// touch points of one window.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "engine_core/animation.h"
#include "engine_core/input.h"

namespace engine_core::gesture {

using animation::Duration;
using animation::Instant;
using input::TouchPhase;

enum class GestureKind : std::uint8_t { Tap = 0, LongPress = 1, Pan = 2, Pinch = 3 };
enum class GesturePhase : std::uint8_t { Began = 0, Changed = 1, Ended = 2, Cancelled = 3 };

struct Vec2 {
  double x = 0, y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Gesture {
  Vec2 position;
  Vec2 start;
  Vec2 delta;
  Vec2 translation;
  Vec2 velocity;  // pixels per second
  double scale = 1.0;
  double scale_delta = 1.0;
  GestureKind kind = GestureKind::Tap;
  std::uint8_t tap_count = 0;
  GesturePhase phase = GesturePhase::Ended;
};

struct GestureSettings {
  double pan_slop = 10.0;
  double double_tap_distance = 30.0;
  Duration long_press = std::chrono::milliseconds(500);
  Duration longest_tap = std::chrono::milliseconds(300);
  Duration double_tap_interval = std::chrono::milliseconds(300);
};

class GestureRecognizer {
 public:
  explicit GestureRecognizer(GestureSettings settings = {}) : settings_(settings) {}

  // Feeds one touch point; reports at most one gesture.
  std::vector<Gesture> touch(std::uint64_t id, TouchPhase phase, Instant now, double x, double y);
  // Fires a pending long press.
  std::vector<Gesture> poll(Instant now);
  // When a long press would fire, while one finger rests.
  std::optional<Instant> deadline() const;

 private:
  struct Idle {};
  struct Pressed {
    std::uint64_t id;
    Vec2 at;
    Instant time;
  };
  struct LongPressed {
    std::uint64_t id;
  };
  struct Panning {
    std::uint64_t id;
    Vec2 press;
    Vec2 last;
    std::deque<std::pair<Instant, Vec2>> samples;
  };
  struct Finger {
    std::uint64_t id;
    Vec2 at;
  };
  struct Pinching {
    Finger a, b;
    Vec2 start_centre;
    Vec2 prev_centre;
    double initial_distance = 0;
    double last_scale = 1;
    bool began = false;
  };
  struct Settling {
    std::vector<std::uint64_t> ids;
  };
  using State = std::variant<Idle, Pressed, LongPressed, Panning, Pinching, Settling>;

  static Pinching start_pinch(Finger a, Finger b);

  GestureSettings settings_;
  std::optional<std::pair<Instant, Vec2>> last_tap_;
  State state_ = Idle{};
};

}  // namespace engine_core::gesture

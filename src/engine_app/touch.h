// Touch screens and trackpad pinches: per-finger touch events, the primary finger acting as
// the mouse, and recognised gestures (tap, long press, pan, pinch).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engine_core/gesture.h"
#include "engine_core/input.h"
#include "engine_core/node_id.h"

namespace engine_app {
struct WindowCells;
namespace listeners {
struct DeliveryContext;
}

namespace touch {

struct TouchRouter {
  std::optional<uint64_t> primary;
  engine_core::gesture::GestureRecognizer recognizer{engine_core::gesture::GestureSettings{}};
  std::map<uint64_t, engine_core::NodeId> targets;  // none: nothing was hit
  engine_core::NodeId pan_target;
  engine_core::NodeId pinch_target;
  double pinch_scale = 1.0;
  // The primary touch's pointer events that text interaction has still to see; an empty
  // entry is a reset (a pan took the press over). Kept short: drained after every input.
  std::vector<std::optional<engine_core::input::InputEvent>> emulated;
  static constexpr size_t kEmulatedLimit = 64;
  void emulate(std::optional<engine_core::input::InputEvent> ev) {
    if (emulated.size() >= kEmulatedLimit) emulated.erase(emulated.begin());
    emulated.push_back(std::move(ev));
  }
};

// Routes an InputEvent::Touch or InputEvent::Pinch; other events are ignored.
void process(const listeners::DeliveryContext& ctx, const WindowCells& handles,
             engine_core::NodeId root, const engine_core::input::InputEvent& event);

// Delivers the time-driven gestures (a long press) that are due at `now`.
void poll(const listeners::DeliveryContext& ctx, const WindowCells& handles,
          engine_core::NodeId root, engine_core::animation::Instant now);

}  // namespace touch
}  // namespace engine_app

// One frame's per-node paint profile: per-kind totals and the ten slowest nodes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_core/node_id.h"

namespace engine_render {

using engine_core::NodeId;
using Duration = std::chrono::nanoseconds;

struct FrameProfile {
  struct Kind {
    std::string label;
    std::uint64_t reached = 0;
    std::uint64_t painted = 0;
    Duration total{0};
  };
  struct Slow {
    Duration time{0};
    NodeId id;
    std::string label;
    bool painted = false;
  };
  static constexpr std::size_t kSlowest = 10;

  std::vector<Kind> kinds;
  std::vector<Slow> slowest;
  std::uint64_t reached = 0;
  Duration total{0};

  // Throws engine_core::InvariantViolation when a sum of durations overflows.
  void add(NodeId id, std::string_view label, bool painted, Duration time);
};

}  // namespace engine_render

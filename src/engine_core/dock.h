#pragma once
// Docking zones: per side, the panels docked there and which one is shown.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine_core/animation.h"
#include "engine_core/node_id.h"

namespace engine_core::dock {

enum class DockSide : std::uint8_t { Left = 0, Right = 1, Top = 2, Bottom = 3, Center = 4 };

std::string_view side_name(DockSide s);  // "left", "right", "top", "bottom", "center"
std::optional<DockSide> side_from_name(std::string_view name);

struct DockZone {
  animation::Animated<double> size{0.0};
  std::vector<NodeId> panels;  // docking order
  std::size_t active = 0;
};

struct DockLayout {
  std::array<std::optional<DockZone>, 5> zones;

  void set_zone(DockSide side, DockZone zone) {
    zones[static_cast<std::size_t>(side)] = std::move(zone);
  }
  DockZone* zone(DockSide side) {
    auto& z = zones[static_cast<std::size_t>(side)];
    return z ? &*z : nullptr;
  }
  const DockZone* zone(DockSide side) const {
    const auto& z = zones[static_cast<std::size_t>(side)];
    return z ? &*z : nullptr;
  }
};

}  // namespace engine_core::dock

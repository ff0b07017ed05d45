/*
 * Converts placements to and from their lowercase names. The table is indexed by the enum's
 * numeric value, so its order must stay Below, Above, Start, End.
 */
#include "engine_core/overlay.h"

#include <array>

namespace engine_core::overlay {

namespace {
constexpr std::array<std::string_view, 4> kNames = {"below", "above", "start", "end"};
}

std::string_view placement_name(Placement p) { return kNames[static_cast<std::size_t>(p)]; }

std::optional<Placement> placement_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<Placement>(i);
  }
  return std::nullopt;
}

}  // namespace engine_core::overlay

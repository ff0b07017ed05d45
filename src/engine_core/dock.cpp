/*
 * Maps each DockSide to its lowercase name by indexing one table with the enum's value, and maps a
 * name back by linear search.
 */
#include "engine_core/dock.h"

namespace engine_core::dock {

namespace {
constexpr std::array<std::string_view, 5> kNames = {"left", "right", "top", "bottom", "center"};
}

std::string_view side_name(DockSide s) { return kNames[static_cast<std::size_t>(s)]; }

std::optional<DockSide> side_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<DockSide>(i);
  }
  return std::nullopt;
}

}  // namespace engine_core::dock

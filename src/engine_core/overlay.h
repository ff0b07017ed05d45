#pragma once
// Layer records: where a popup layer is placed against its anchor, and how it takes
// part in input.

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine_core/node_id.h"
#include "layout/style.h"

namespace engine_core::overlay {

enum class Placement : std::uint8_t { Below = 0, Above = 1, Start = 2, End = 3 };

std::string_view placement_name(Placement p);
std::optional<Placement> placement_from_name(std::string_view name);

struct OverlayMeta {
  NodeId anchor;                            // none: not anchored
  NodeId focus_to_restore;                  // filled by the caller when the layer opens
  std::optional<Placement> placement;       // asked
  std::optional<Placement> placement_used;  // chosen by the last layout
  bool modal = false;
  bool dismissible = true;
  // The layer's own insets from before the placement pass first moved it next to its
  // anchor; they come back when the layer closes or is shown again another way.
  std::optional<zav::layout::Rect<zav::layout::Dimension>> own_inset;
  friend bool operator==(const OverlayMeta&, const OverlayMeta&) = default;
};

}  // namespace engine_core::overlay

// A window's docking state: the zones registered per side, the panels docked in them,
// and the panel drag that input dispatch moves and drops.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_core/dock.h"
#include "engine_core/node_id.h"
#include "engine_core/tree/tree.h"

namespace engine_app::dock {

using engine_core::NodeId;
using engine_core::dock::DockLayout;
using engine_core::dock::DockSide;
using engine_core::dock::DockZone;
using engine_core::tree::Tree;

// Drag target bytes besides the side numbers 0-4.
inline constexpr std::uint8_t kNoZone = 255;  // dragging over no zone
inline constexpr std::uint8_t kNoDrag = 254;  // no drag running / nothing changed

struct DockDrag {
  NodeId panel;
  std::uint8_t target = kNoDrag;
};

struct DockState {
  DockLayout layout;
  // Registered (side, container) pairs in registration order; lookups take the first.
  std::vector<std::pair<DockSide, NodeId>> sides;
  DockDrag drag;
};

// "left", "right", ... → side; anything else throws the unknown-side ValueError.
DockSide parse_dock_side(std::string_view name);
// "Left", "Right", "Top", "Bottom", "Center".
std::string_view side_type_name(DockSide side);

// Registers the zone of `side`. Refused while another living container holds that side;
// when the earlier container was freed, its zone's living panels move to the new one.
void add_dock_zone(DockState& state, Tree& tree, DockSide side, NodeId container, double size);
// The first registered container of `side`; throws the missing-zone ValueError.
NodeId container_for(const DockState& state, DockSide side);
void forget_freed(DockState& state, Tree& tree);
void take_out_of_zone(DockLayout& layout, const std::vector<std::pair<DockSide, NodeId>>& sides,
                      Tree& tree, NodeId panel, DockSide side);
void move_panel(DockState& state, Tree& tree, NodeId panel, DockSide side);

void dock_panel(DockState& state, Tree& tree, DockSide side, NodeId panel);
void set_active_panel(DockState& state, Tree& tree, DockSide side, std::uint64_t index);
void start_drag(DockState& state, Tree& tree, NodeId panel);
void undock_panel(DockState& state, Tree& tree, NodeId panel);

// The side byte of the zone whose container holds the topmost node at window point (x, y),
// or kNoZone.
std::uint8_t zone_at(const DockState& state, const Tree& tree, NodeId root, double x, double y);
// 0-4 or kNoZone when the drag target changed; kNoDrag when no drag runs or nothing changed.
std::uint8_t drag_to(DockState& state, Tree& tree, NodeId root, double x, double y);
// (panel, side byte) when a drag ended (side kNoZone over no zone); side kNoDrag when no
// drag was running.
std::pair<NodeId, std::uint8_t> drop(DockState& state, Tree& tree, NodeId root, double x, double y);

}  // namespace engine_app::dock

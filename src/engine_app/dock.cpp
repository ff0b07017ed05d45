/*
 * Keeps a window's docking state in step with its tree. Each side maps to a container node in
 * `sides`, the layout holds each side's zone (a panel list and an active index), and
 * `apply_active_tab` makes the tree show the zone's active panel. The public operations first call
 * `forget_freed` to drop panels the tree no longer has, then look up the side's first registered
 * container; `move_panel` and `take_out_of_zone` make the actual membership changes. A panel drag
 * runs as a small state machine: `start_drag` sets the target to kNoZone, `drag_to` updates it by
 * hit testing, and `drop` ends the drag and moves the panel when it lands over a zone.
 */
#include "engine_app/dock.h"

#include <algorithm>
#include <optional>
#include <string>

#include "engine_app/errors.h"

namespace engine_app::dock {
namespace {

// Indexed by the side's numeric value through `index_of`, so this order must follow DockSide's
// numbering 0-4.
constexpr std::string_view kTypeNames[] = {"Left", "Right", "Top", "Bottom", "Center"};

std::size_t index_of(DockSide s) { return static_cast<std::size_t>(s); }

// Returns a pointer into `sides`, which stays valid only until that vector next changes; null when
// the side has no registered container.
const NodeId* first_container(const std::vector<std::pair<DockSide, NodeId>>& sides,
                              DockSide side) {
  for (const auto& [s, c] : sides)
    if (s == side) return &c;
  return nullptr;
}

// The side of the first zone (walking the pairs in order) that holds `panel`.
std::optional<DockSide> zone_holding(const DockState& state, NodeId panel) {
  for (const auto& [s, c] : state.sides) {
    const DockZone* z = state.layout.zone(s);
    if (z && std::find(z->panels.begin(), z->panels.end(), panel) != z->panels.end()) return s;
  }
  return std::nullopt;
}

// Returns the panel's index in `z`, or `z.panels.size()` when it is absent; each caller here
// reaches it only once the panel is known to be in the zone.
std::size_t position_in(const DockZone& z, NodeId panel) {
  return static_cast<std::size_t>(std::find(z.panels.begin(), z.panels.end(), panel) -
                                  z.panels.begin());
}

[[noreturn]] void missing_zone(DockSide side) {
  throw value_error("no dock zone registered for " + std::string(side_type_name(side)));
}

// The default DockDrag has target kNoDrag, which is the test every other function uses to decide
// whether a drag is running.
void end_drag(DockState& state) { state.drag = DockDrag{}; }

// Whether `node` is `ancestor` or lies under it: such a container cannot take the panel.
bool within(const Tree& tree, NodeId node, NodeId ancestor) {
  // Walks up the parent links and stops at a none id or at a node the tree no longer has.
  for (NodeId at = node; at;) {
    if (at == ancestor) return true;
    const auto* n = tree.get(at);
    if (!n) break;
    at = n->parent;
  }
  return false;
}

}  // namespace

DockSide parse_dock_side(std::string_view name) {
  if (auto s = engine_core::dock::side_from_name(name)) return *s;
  throw value_error("unknown dock side " + quote_name(name) +
                    " -- expected one of \"left\", \"right\", \"top\", \"bottom\", \"center\"");
}

std::string_view side_type_name(DockSide side) { return kTypeNames[index_of(side)]; }

void add_dock_zone(DockState& state, Tree& tree, DockSide side, NodeId container, double size) {
  DockZone zone;
  zone.size = engine_core::animation::Animated<double>(size);
  if (const NodeId* old = first_container(state.sides, side)) {
    // A second zone for a side would leave the first zone's panels in no zone.
    if (tree.get(*old))
      throw value_error("add_dock_zone: a dock zone is already registered for " +
                        std::string(side_type_name(side)));
    // The old container was freed: its zone's living panels move to the new one.
    if (const DockZone* z = state.layout.zone(side)) {
      // The shown panel is remembered by id, so the active index can be found again after freed
      // panels are skipped. For example, [A,B,C] with active 2 and B freed gives [A,C] with active
      // 1.
      NodeId shown = z->active < z->panels.size() ? z->panels[z->active] : NodeId::none();
      for (NodeId p : z->panels) {
        if (!tree.get(p)) continue;
        // The new container is this panel or lies under it, so listing the panel would make it
        // hold its own zone.
        if (within(tree, container, p)) {
          tree.detach_collectible(p);  // it can't hold its own zone
          continue;
        }
        if (p == shown) zone.active = zone.panels.size();
        zone.panels.push_back(p);
      }
      // When the shown panel was dropped, or the old zone had none, the first panel becomes
      // active; on an empty list the index is also 0.
      if (zone.active >= zone.panels.size()) zone.active = 0;
    }
    // Every pair for this side is removed, so after the emplace below the side has exactly one
    // container.
    std::erase_if(state.sides, [&](const auto& pair) { return pair.first == side; });
    // A drag whose panel was freed can no longer drop anything.
    if (state.drag.target != kNoDrag && !tree.get(state.drag.panel)) end_drag(state);
  }
  state.layout.set_zone(side, zone);
  state.sides.emplace_back(side, container);
  // Only a zone with carried-over panels has a tab to show; a fresh zone is empty.
  if (!zone.panels.empty()) tree.apply_active_tab(container, zone);
}

NodeId container_for(const DockState& state, DockSide side) {
  if (const NodeId* c = first_container(state.sides, side)) return *c;
  // `missing_zone` never returns, so no return statement follows it.
  missing_zone(side);
}

// Freed panels are collected first and removed afterwards, because `take_out_of_zone` edits the
// panel lists being walked. The duplicate check keeps a side that is visited twice from removing
// the same panel twice.
void forget_freed(DockState& state, Tree& tree) {
  std::vector<std::pair<DockSide, NodeId>> gone;
  for (const auto& [s, c] : state.sides) {
    const DockZone* z = state.layout.zone(s);
    if (!z) continue;
    for (NodeId p : z->panels)
      if (!tree.get(p) && std::find(gone.begin(), gone.end(), std::pair{s, p}) == gone.end())
        gone.emplace_back(s, p);
  }
  for (const auto& [s, p] : gone) take_out_of_zone(state.layout, state.sides, tree, p, s);
  if (state.drag.target != kNoDrag && !tree.get(state.drag.panel)) end_drag(state);
}

void take_out_of_zone(DockLayout& layout, const std::vector<std::pair<DockSide, NodeId>>& sides,
                      Tree& tree, NodeId panel, DockSide side) {
  const NodeId* container = first_container(sides, side);
  DockZone* z = layout.zone(side);
  if (!z) return;
  auto it = std::find(z->panels.begin(), z->panels.end(), panel);
  if (it == z->panels.end()) return;
  const std::size_t i = static_cast<std::size_t>(it - z->panels.begin());
  z->panels.erase(it);
  const std::size_t n = z->panels.size();
  // Removing a panel before the active one shifts the index down. Removing the active panel leaves
  // the index on the next panel, clamped to the last one. For example, [A,B,C] with active 1,
  // minus B, leaves C active at 1; removing C at active 2 gives 1; an empty list gives 0.
  if (i < z->active)
    --z->active;
  else if (z->active >= n)
    z->active = n == 0 ? 0 : n - 1;
  // Without a registered container only the layout changes, and the tree is left as it was.
  if (!container) return;
  const auto* node = tree.get(panel);
  // The panel is detached only while it is still a living child of a living container.
  if (tree.get(*container) && node && node->parent == *container) tree.detach(*container, panel);
  if (!z->panels.empty()) tree.apply_active_tab(*container, *z);
}

void move_panel(DockState& state, Tree& tree, NodeId panel, DockSide side) {
  // A zone whose container is the panel or lies inside it cannot show it: nothing moves.
  if (const NodeId* c = first_container(state.sides, side); c && within(tree, *c, panel)) return;
  // A panel already in the target zone returns here without changing the active tab; a panel in
  // any other zone leaves that zone first.
  if (auto from = zone_holding(state, panel)) {
    if (*from == side) return;
    take_out_of_zone(state.layout, state.sides, tree, panel, *from);
  }
  const NodeId* container = first_container(state.sides, side);
  DockZone* z = state.layout.zone(side);
  // With no container or zone on the target side, the panel, already taken out of its old zone,
  // ends up in none.
  if (!container || !z) return;
  if (std::find(z->panels.begin(), z->panels.end(), panel) == z->panels.end())
    z->panels.push_back(panel);
  // The moved panel always becomes the active tab.
  z->active = position_in(*z, panel);
  tree.apply_active_tab(*container, *z);
}

void dock_panel(DockState& state, Tree& tree, DockSide side, NodeId panel) {
  forget_freed(state, tree);
  const NodeId container = container_for(state, side);
  DockZone* zone = state.layout.zone(side);
  if (!zone) missing_zone(side);
  // A container that is the panel or lies under it is rejected before any panel moves.
  if (within(tree, container, panel)) throw EngineError::cycle_rejected();
  if (auto at = zone_holding(state, panel)) {
    if (*at != side) {
      move_panel(state, tree, panel, side);
    } else {
      zone->active = position_in(*zone, panel);
      tree.apply_active_tab(container, *zone);
    }
    return;
  }
  // A panel in no zone first leaves its current tree parent before it is docked.
  if (const auto* n = tree.get(panel); n && n->parent) tree.detach(n->parent, panel);
  move_panel(state, tree, panel, side);
}

void set_active_panel(DockState& state, Tree& tree, DockSide side, std::uint64_t index) {
  forget_freed(state, tree);
  const NodeId container = container_for(state, side);
  DockZone* zone = state.layout.zone(side);
  if (!zone) missing_zone(side);
  // The 64-bit index is compared before it is narrowed, so a huge index throws rather than
  // wrapping into range.
  if (index < zone->panels.size()) {
    zone->active = static_cast<std::size_t>(index);
    tree.apply_active_tab(container, *zone);
    return;
  }
  throw value_error("set_active_panel: index " + std::to_string(index) + " out of range for \"" +
                    std::string(engine_core::dock::side_name(side)) + "\"'s " +
                    std::to_string(zone->panels.size()) + " panel(s)");
}

void start_drag(DockState& state, Tree& tree, NodeId panel) {
  forget_freed(state, tree);
  if (!zone_holding(state, panel))
    throw value_error(
        "start_panel_drag: that node isn't a docked panel -- dock it with dock_panel first");
  // The target starts at kNoZone rather than kNoDrag, which marks the drag as running and lets
  // `drag_to` report the first zone entered.
  state.drag = DockDrag{panel, kNoZone};
}

void undock_panel(DockState& state, Tree& tree, NodeId panel) {
  forget_freed(state, tree);
  auto side = zone_holding(state, panel);
  if (!side) throw value_error("undock_panel: that node isn't a docked panel");
  // The drag on this panel ends first, so a later drop cannot dock it again.
  if (state.drag.target != kNoDrag && state.drag.panel == panel) end_drag(state);
  take_out_of_zone(state.layout, state.sides, tree, panel, *side);
  tree.detach_collectible(panel);
}

// Walks up from the hit node, and the first registered container on that path wins, so nested
// containers report the innermost zone.
std::uint8_t zone_at(const DockState& state, const Tree& tree, NodeId root, double x, double y) {
  NodeId at = tree.hit_test(root, x, y);
  while (at) {
    for (const auto& [s, c] : state.sides)
      if (c == at) return static_cast<std::uint8_t>(s);
    const auto* n = tree.get(at);
    if (!n) break;
    at = n->parent;
  }
  return kNoZone;
}

std::uint8_t drag_to(DockState& state, Tree& tree, NodeId root, double x, double y) {
  if (state.drag.target == kNoDrag) return kNoDrag;
  forget_freed(state, tree);
  // Checked again because `forget_freed` ends the drag when its panel was freed.
  if (state.drag.target == kNoDrag) return kNoDrag;
  const std::uint8_t side = zone_at(state, tree, root, x, y);
  // No change reads as kNoDrag. For example, staying over one zone returns kNoDrag each time, and
  // leaving all zones returns kNoZone just once.
  if (side == state.drag.target) return kNoDrag;
  state.drag.target = side;
  return side;
}

std::pair<NodeId, std::uint8_t> drop(DockState& state, Tree& tree, NodeId root, double x,
                                     double y) {
  if (state.drag.target == kNoDrag) return {NodeId::none(), kNoDrag};
  forget_freed(state, tree);
  if (state.drag.target == kNoDrag) return {NodeId::none(), kNoDrag};
  const NodeId panel = state.drag.panel;
  // The drag ends before hit testing, so a drop over no zone still reports the panel, with side
  // kNoZone and no move.
  end_drag(state);
  const std::uint8_t side = zone_at(state, tree, root, x, y);
  if (side != kNoZone) move_panel(state, tree, panel, static_cast<DockSide>(side));
  return {panel, side};
}

}  // namespace engine_app::dock

/*
 * Routes node events and hands them to the sink. route_of walks from the target up through parents
 * to the nearest layer. deliver uses that route to skip events no node on it listens for, and only
 * then fills the event data. Focus, hover and scroll helpers each build on deliver, pairing or
 * batching deliveries. Modifier keys and keyboard modality are thread_local, so each thread keeps
 * its own values. Every tree borrow here is held only while reading and ends before the sink is
 * called.
 */
#include "engine_app/listeners.h"

#include <algorithm>

namespace engine_app::listeners {

std::vector<NodeId> route_of(const Tree& t, EventType type, NodeId target) {
  std::vector<NodeId> path;
  if (!t.get(target)) return path;
  if (!event_bubbles(type)) {
    path.push_back(target);
    return path;
  }
  NodeId n = target;
  while (n) {
    const auto* rec = t.get(n);
    // A node that is missing ends the walk, so the route stops at the last node that was found.
    if (!rec) break;
    path.push_back(n);
    // The layer root is pushed before the walk stops, so it is on the route but its parent never
    // is.
    if (t.is_layer(n)) break;
    n = rec->parent;
  }
  return path;
}

bool deliver(const DeliveryContext& ctx, EventType type, NodeId target,
             std::optional<std::pair<double, double>> point, const Filler& filler) {
  NodeDelivery d{type, target, {}, point, {}};
  {
    // The borrow is scoped so that it ends before the sink runs.
    auto t = ctx.tree.borrow();
    d.route = route_of(*t, type, target);
  }
  // Nobody on the route listens: there is nothing to build or hand over.
  const auto heard = [&](NodeId n) { return ctx.sink.listens(n, type); };
  if (std::none_of(d.route.begin(), d.route.end(), heard)) return false;
  if (point) {
    d.data.window_x = point->first;
    d.data.window_y = point->second;
  }
  if (filler) filler(d.data);
  return ctx.sink.deliver(d);
}

bool deliver_window(const DeliveryContext& ctx, WindowEventType type, const Filler& filler) {
  EventData data;
  if (filler) filler(data);
  return ctx.sink.deliver_window(type, data);
}

void route_focus(const DeliveryContext& ctx, NodeId old_focus, NodeId new_focus,
                 std::optional<bool> focus_visible_arg) {
  // With no explicit value, whether the last input came from the keyboard decides.
  const bool focus_visible = focus_visible_arg.value_or(keyboard_modality());
  if (old_focus) {
    deliver(ctx, EventType::Unfocus, old_focus, std::nullopt,
            [&](EventData& e) { e.related = new_focus; });
  }
  if (new_focus) {
    deliver(ctx, EventType::Focus, new_focus, std::nullopt, [&](EventData& e) {
      e.related = old_focus;
      e.focus_visible = focus_visible;
    });
  }
}

engine_core::input::Modifiers& modifiers_state() {
  // Each thread keeps its own modifier state, starting with all keys off.
  thread_local engine_core::input::Modifiers current;
  return current;
}

engine_core::input::Modifiers modifiers() { return modifiers_state(); }

bool& keyboard_modality() {
  thread_local bool keyboard = true;
  return keyboard;
}

void stamp_modifiers(EventData& e) {
  const auto m = modifiers();
  e.shift = m.shift;
  e.ctrl = m.ctrl;
  e.alt = m.alt;
  e.meta = m.meta;
}

void route_hover(const DeliveryContext& ctx, NodeId old_hover, NodeId new_hover,
                 std::optional<std::pair<double, double>> point) {
  std::vector<NodeId> old_chain, new_chain;
  {
    auto t = ctx.tree.borrow();
    if (old_hover) old_chain = t->ancestors(old_hover);
    if (new_hover) new_chain = t->ancestors(new_hover);
  }
  // The ancestors both chains share (their common end) neither leave nor enter.
  while (!old_chain.empty() && !new_chain.empty() && old_chain.back() == new_chain.back()) {
    old_chain.pop_back();
    new_chain.pop_back();
  }
  auto fill = [](EventData& e) { stamp_modifiers(e); };
  for (NodeId n : old_chain) deliver(ctx, EventType::PointerLeave, n, point, fill);
  for (auto it = new_chain.rbegin(); it != new_chain.rend(); ++it)
    deliver(ctx, EventType::PointerEnter, *it, point, fill);
}

void fire_scroll_changes(const DeliveryContext& ctx) {
  std::vector<Tree::ScrollChange> changes;
  {
    auto t = ctx.tree.borrow_mut();
    // With no scroll views, nothing is taken and nothing is delivered.
    if (t->scroll_view_count() == 0) return;
    changes = t->take_scroll_changes();
  }
  for (const auto& c : changes) {
    deliver(ctx, EventType::Scroll, c.node, std::nullopt, [&](EventData& e) {
      e.before = c.old_offset;
      e.after = c.new_offset;
    });
  }
}

}  // namespace engine_app::listeners

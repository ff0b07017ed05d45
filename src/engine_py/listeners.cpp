/*
 * Routes engine events to Python listeners kept per node and per window. `deliver` builds the path
 * first: the target alone, or for a bubbling event its ancestors up to and including the nearest
 * layer. It checks whether any node on that path has a listener before it builds the Python Event,
 * then calls listeners in path order until one stops the event. The focus, hover, scroll,
 * accessibility and window-state helpers all go through `deliver` or `deliver_window`, passing a
 * filler that sets their own event fields. Tree and handler borrows end before any listener runs,
 * because listeners may change the tree or the handler map.
 */
#include "engine_py/listeners.h"

#include <vector>

#include "engine_py/dispatch.h"
#include "engine_py/node.h"

namespace nb = nanobind;

namespace engine_py::listeners {
namespace {

// Copies the handler out, so the borrow has ended before the listener is called.
std::optional<Handler> lookup(const HandlersCell& handlers, NodeId id, uint8_t key) {
  auto h = handlers.borrow();
  auto it = h->find({id, key});
  if (it == h->end()) return std::nullopt;
  return it->second;
}

}  // namespace

bool deliver(const DeliveryContext& ctx, EventType type, NodeId target,
             std::optional<std::pair<double, double>> point, const Filler& filler) {
  uint8_t key = static_cast<uint8_t>(type);
  std::vector<NodeId> path;
  {
    auto t = ctx.tree.borrow();
    // A target that is already freed gets nothing and reports the event as not cancelled.
    if (!t->get(target)) return false;
    if (!event_bubbles(type)) {
      path.push_back(target);
    } else {
      NodeId n = target;
      // The walk stops at a missing record, and a layer is the last node added. Example: a button
      // under a panel under layer L gives the path [button, panel, L].
      while (n) {
        const auto* rec = t->get(n);
        if (!rec) break;
        path.push_back(n);
        if (t->is_layer(n)) break;
        n = rec->parent;
      }
    }
  }
  // This cheap check avoids making a node handle and an Event when no node on the path listens.
  bool any = false;
  {
    auto h = ctx.handlers.borrow();
    for (NodeId n : path) {
      if (h->count({n, key})) {
        any = true;
        break;
      }
    }
  }
  if (!any) return false;

  nb::object event_obj;
  Event* event = nullptr;
  try {
    // If making the target handle or running the filler raises, the error is logged and the event
    // counts as not cancelled.
    nb::object target_obj = make_node(target, ctx.tree, ctx.handlers, ctx.completions);
    Event e = Event::blank(event_name(type), target_obj);
    if (point) {
      e.window_x = point->first;
      e.window_y = point->second;
    }
    if (filler) filler(e);
    event_obj = nb::cast(std::move(e));
    event = nb::inst_ptr<Event>(event_obj);
  } catch (nb::python_error& err) {
    dispatch::log_uncaught_exception(err);
    return false;
  }

  for (NodeId n : path) {
    // Looked up again at each node, because an earlier listener may have added or removed
    // handlers.
    auto handler = lookup(ctx.handlers, n, key);
    if (!handler) continue;
    std::optional<std::pair<double, double>> local;
    {
      auto t = ctx.tree.borrow();
      // When an earlier listener freed this node, delivery ends and reports the cancel state
      // reached so far.
      if (!t->get(n)) return event->cancelled;
      if (point) {
        // The point is converted again for each node, so `x`/`y` are relative to the current node
        // while `window_x`/`window_y` stay fixed.
        auto p = t->window_to_local(n, point->first, point->second);
        local = std::pair{p.x, p.y};
      }
    }
    try {
      // A listener with no parameter leaves `current`, `x` and `y` unchanged.
      if (!handler->takes_event) {
        handler->fn();
      } else {
        nb::object current = make_node(n, ctx.tree, ctx.handlers, ctx.completions);
        event->current = current;
        if (local) {
          event->x = local->first;
          event->y = local->second;
        }
        handler->fn(event_obj);
      }
    } catch (nb::python_error& err) {
      // One listener's exception is logged and delivery moves on to the next node; `stopped` is
      // still checked afterwards.
      dispatch::log_uncaught_exception(err);
    }
    if (event->stopped) break;
  }
  return event->cancelled;
}

// Each window event type has at most one listener.
bool deliver_window(const SharedCell<WindowListeners>& listeners, WindowEventType type,
                    const Filler& filler) {
  std::optional<Handler> handler;
  {
    auto l = listeners.borrow();
    auto it = l->find(static_cast<uint8_t>(type));
    if (it == l->end()) return false;
    handler = it->second;
  }
  nb::object obj;
  try {
    if (!handler->takes_event) {
      handler->fn();
      // A listener with no parameter gets no Event, so it cannot cancel.
      return false;
    }
    Event e = Event::blank(window_event_name(type));
    // Only a close request can be cancelled.
    e.cancellable = type == WindowEventType::CloseRequested;
    if (filler) filler(e);
    obj = nb::cast(std::move(e));
    handler->fn(obj);
  } catch (nb::python_error& err) {
    dispatch::log_uncaught_exception(err);
  }
  // A listener that cancelled and then raised has still cancelled.
  return obj.is_valid() && nb::inst_ptr<Event>(obj)->cancelled;
}

void route_focus(const DeliveryContext& ctx, NodeId old_focus, NodeId new_focus,
                 std::optional<bool> focus_visible_arg) {
  // An explicit argument wins; otherwise the thread's keyboard modality is used.
  const bool focus_visible = focus_visible_arg.value_or(keyboard_modality());
  // A handle to the other node, live or not; None when there is none or it cannot be made.
  auto node_or_none = [&](NodeId id) -> nb::object {
    if (!id) return nb::none();
    try {
      return make_node(id, ctx.tree, ctx.handlers, ctx.completions);
    } catch (nb::python_error& err) {
      dispatch::log_uncaught_exception(err);
      return nb::none();
    }
  };
  // `unfocus` goes out before `focus`, and each carries the other node as `related_target`.
  if (old_focus) {
    deliver(ctx, EventType::Unfocus, old_focus, std::nullopt,
            [&](Event& e) { e.related_target = node_or_none(new_focus); });
  }
  if (new_focus) {
    deliver(ctx, EventType::Focus, new_focus, std::nullopt, [&](Event& e) {
      e.related_target = node_or_none(old_focus);
      e.focus_visible = focus_visible;
    });
  }
}

engine_core::input::Modifiers& modifiers_state() {
  thread_local engine_core::input::Modifiers current;
  return current;
}

engine_core::input::Modifiers modifiers() { return modifiers_state(); }

bool& keyboard_modality() {
  // Thread-local, so each thread keeps its own modality.
  thread_local bool keyboard = true;
  return keyboard;
}

void stamp_modifiers(Event& e) {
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
  auto fill = [](Event& e) { stamp_modifiers(e); };
  for (NodeId n : old_chain) deliver(ctx, EventType::PointerLeave, n, point, fill);
  for (auto it = new_chain.rbegin(); it != new_chain.rend(); ++it)
    deliver(ctx, EventType::PointerEnter, *it, point, fill);
}

void fire_scroll_changes(const DeliveryContext& ctx) {
  std::vector<Tree::ScrollChange> changes;
  {
    auto t = ctx.tree.borrow_mut();
    // With no scroll views there is nothing to take. The pending changes are consumed under the
    // mutable borrow and delivered only after it ends.
    if (t->scroll_view_count() == 0) return;
    changes = t->take_scroll_changes();
  }
  for (const auto& c : changes) {
    deliver(ctx, EventType::Scroll, c.node, std::nullopt, [&](Event& e) {
      e.old_value = nb::float_(c.old_offset);
      e.new_value = nb::float_(c.new_offset);
    });
  }
}

void deliver_a11y_action(const DeliveryContext& ctx, NodeId node, const std::string& action,
                         nb::object value) {
  {
    // A disabled node acts on nothing.
    auto t = ctx.tree.borrow();
    // A missing node falls through, and `deliver` then ignores it.
    if (const auto* n = t->get(node); n && n->access->disabled) return;
  }
  deliver(ctx, EventType::A11yAction, node, std::nullopt, [&](Event& e) {
    e.action = action;
    // A null object becomes None.
    e.value = value.is_valid() ? value : nb::none();
  });
  if (action == "scroll_into_view") {
    auto t = ctx.tree.borrow_mut();
    // Listeners may have freed the node, so it is checked again before scrolling.
    if (t->get(node)) t->scroll_into_view(node);
  }
}

void update_window_state(const SharedCell<WindowListeners>& listeners, const Cell<bool>& cell,
                         bool value, WindowEventType type) {
  // The new value is stored before delivery, so a listener reading the cell sees it. `Maximized`
  // sets `maximized`; any other type sets `active`.
  if (cell.get() == value) return;
  cell.set(value);
  deliver_window(listeners, type, [&](Event& e) {
    if (type == WindowEventType::Maximized)
      e.maximized = value;
    else
      e.active = value;
  });
}

void update_titlebar_inset(const SharedCell<WindowListeners>& listeners,
                           const Cell<std::pair<double, double>>& cell, double height,
                           double width) {
  // The pair is compared exactly, so any change in either value fires the event.
  if (cell.get() == std::pair{height, width}) return;
  cell.set({height, width});
  deliver_window(listeners, WindowEventType::TitlebarInset, [&](Event& e) {
    e.titlebar_inset = std::pair{height, width};
  });
}

void register_listener(const HandlersCell& handlers, NodeId id, uint8_t key, nb::handle callable) {
  // Whether the callable takes the Event is decided before the borrow, since the check inspects a
  // Python object.
  bool takes = wants_event_payload(callable);
  Handler old;
  {
    auto h = handlers.borrow_mut();
    Handler& slot = (*h)[{id, key}];
    // Each (node, event) pair holds one listener. The replaced one is moved into `old`, so it is
    // released after the borrow ends.
    old = std::move(slot);
    slot = Handler{nb::borrow(callable), takes};
  }
}

}  // namespace engine_py::listeners

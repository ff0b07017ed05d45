/*
 * Runs node and window events on the Python callables kept in the handler map and the window
 * listeners. deliver works out the route and hands it to deliver_along, which builds one Event
 * object shared by every listener on the route, so cancelling or stopping by one listener is seen
 * by the next and by the caller. Tree and handler cells are borrowed only for short lookups and
 * released before any Python call. PySink adapts these functions to the runtime's Sink interface.
 */
#include "engine_py/events/listeners.h"

#include <vector>

#include "engine_py/events/dispatch.h"
#include "engine_py/node/node.h"
#include "engine_py/node/node_callbacks.h"

namespace nb = nanobind;

namespace engine_py::listeners {
namespace {

// The handler is copied out so that the map is no longer borrowed while the Python callable runs.
std::optional<Handler> lookup(const HandlersCell& handlers, NodeId id, uint8_t key) {
  auto h = handlers.borrow();
  auto it = h->find({id, key});
  if (it == h->end()) return std::nullopt;
  return it->second;
}

// A handle to the node, live or not; None when it cannot be made.
nb::object node_or_none(const DeliveryContext& ctx, NodeId id) {
  try {
    return make_node(id, ctx.tree, ctx.handlers, ctx.completions);
  } catch (nb::python_error& err) {
    dispatch::log_uncaught_exception(err);
    return nb::none();
  }
}

// A text as a str (undecodable bytes replaced) or an offset as a float; unset for none.
nb::object value_object(const engine_app::EventValue& v) {
  if (const auto* d = std::get_if<double>(&v)) return nb::float_(*d);
  const auto* s = std::get_if<std::string>(&v);
  if (!s) return nb::object();
  nb::object o =
      nb::steal(PyUnicode_DecodeUTF8(s->data(), static_cast<Py_ssize_t>(s->size()), "replace"));
  if (!o.is_valid()) dispatch::log_current_exception();
  return o;
}

}  // namespace

bool deliver(const DeliveryContext& ctx, EventType type, NodeId target,
             std::optional<std::pair<double, double>> point, const Filler& filler) {
  std::vector<NodeId> path;
  {
    auto t = ctx.tree.borrow();
    path = engine_app::listeners::route_of(*t, type, target);
  }
  // An empty route delivers nothing and counts as not cancelled.
  if (path.empty()) return false;
  return deliver_along(ctx, type, target, path, point, filler);
}

bool deliver_along(const DeliveryContext& ctx, EventType type, NodeId target,
                   const std::vector<NodeId>& path, std::optional<std::pair<double, double>> point,
                   const Filler& filler) {
  const uint8_t key = static_cast<uint8_t>(type);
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
  // Making the target handle or running the filler can raise; the error is logged and the event
  // dropped as not cancelled.
  try {
    nb::object target_obj = make_node(target, ctx.tree, ctx.handlers, ctx.completions);
    Event e = Event::blank(event_name(type), target_obj);
    if (point) {
      e.window_x = point->first;
      e.window_y = point->second;
    }
    if (filler) filler(e);
    event_obj = nb::cast(std::move(e));
    // event points into the Python instance, so what a listener sets on its Event (cancelled,
    // stopped) is read back here.
    event = nb::inst_ptr<Event>(event_obj);
  } catch (nb::python_error& err) {
    dispatch::log_uncaught_exception(err);
    return false;
  }

  for (NodeId n : path) {
    // The handler is looked up again at each node, so a listener added or removed by an earlier
    // listener on the route takes effect at once.
    auto handler = lookup(ctx.handlers, n, key);
    if (!handler) continue;
    std::optional<std::pair<double, double>> local;
    {
      auto t = ctx.tree.borrow();
      // If an earlier listener removed this node from the tree, delivery ends and the cancellation
      // so far is returned.
      if (!t->get(n)) return event->cancelled;
      if (point) {
        auto p = t->window_to_local(n, point->first, point->second);
        local = std::pair{p.x, p.y};
      }
    }
    try {
      // A listener taking no argument is called bare; current, x and y are not updated for it.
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
      // A raising listener does not end the route, but an exit or interrupt is rethrown by
      // log_uncaught_exception and leaves it.
      dispatch::log_uncaught_exception(err);
    }
    // stopped is checked after each listener, so stopping ends bubbling past the current node.
    if (event->stopped) break;
  }
  return event->cancelled;
}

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
      return false;
    }
    Event e = Event::blank(window_event_name(type));
    // Only CloseRequested starts cancellable; the filler may still set cancellable on others.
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
                 std::optional<bool> focus_visible) {
  PySink sink(ctx);
  engine_app::listeners::route_focus({ctx.tree, sink}, old_focus, new_focus, focus_visible);
}

void fire_scroll_changes(const DeliveryContext& ctx) {
  PySink sink(ctx);
  engine_app::listeners::fire_scroll_changes({ctx.tree, sink});
}

void deliver_a11y_action(const DeliveryContext& ctx, NodeId node, const std::string& action,
                         nb::object value) {
  {
    // A disabled node acts on nothing.
    auto t = ctx.tree.borrow();
    if (const auto* n = t->get(node); n && n->access->disabled) return;
  }
  deliver(ctx, EventType::A11yAction, node, std::nullopt, [&](Event& e) {
    e.action = action;
    e.value = value.is_valid() ? value : nb::none();
  });
  // The scroll runs after the listeners whether or not one cancelled, and only while the node
  // still exists.
  if (action == "scroll_into_view") {
    auto t = ctx.tree.borrow_mut();
    if (t->get(node)) t->scroll_into_view(node);
  }
}

void update_window_state(const SharedCell<WindowListeners>& listeners, const Cell<bool>& cell,
                         bool value, WindowEventType type) {
  // With an equal value nothing is stored or delivered, so repeated calls with the same flag
  // deliver once.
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
  // Compared as the (height, width) pair, so a change in either delivers.
  if (cell.get() == std::pair{height, width}) return;
  cell.set({height, width});
  deliver_window(listeners, WindowEventType::TitlebarInset, [&](Event& e) {
    e.titlebar_inset = std::pair{height, width};
  });
}

void register_listener(const HandlersCell& handlers, NodeId id, uint8_t key, nb::handle callable) {
  bool takes = wants_event_payload(callable);
  // The replaced handler is moved out and released only when the function ends, after the borrow,
  // so dropping its Python callable cannot run while the map is borrowed.
  Handler old;
  {
    auto h = handlers.borrow_mut();
    Handler& slot = (*h)[{id, key}];
    old = std::move(slot);
    slot = Handler{nb::borrow(callable), takes};
  }
}

bool PySink::listens(NodeId node, EventType type) const {
  return ctx_.handlers.borrow()->count({node, static_cast<uint8_t>(type)}) != 0;
}

bool PySink::deliver(const engine_app::NodeDelivery& d) {
  return deliver_along(ctx_, d.type, d.target, d.route, d.point,
                       [&](Event& e) { fill(e, d.data); });
}

bool PySink::deliver_window(WindowEventType type, const engine_app::EventData& data) {
  // A sink without window listeners delivers no window event and reports it as not cancelled.
  if (!window_) return false;
  return listeners::deliver_window(*window_, type, [&](Event& e) { fill(e, data); });
}

void PySink::lay_out(NodeId root, const engine_core::tree::AvailableSize& available) {
  node_callbacks::layout(ctx_.tree, root, available, ctx_.handlers, ctx_.completions);
}

void PySink::complete(const std::vector<uint64_t>& finished) {
  dispatch::run_completions(ctx_.completions, finished);
}

void PySink::unlocked(const std::function<void()>& work) {
  // The lock stays released for all of work, which must not touch Python objects.
  nb::gil_scoped_release released;
  work();
}

void PySink::fill(Event& e, const engine_app::EventData& data) const {
  // Assigning the EventData base can overwrite cancellable, so it is saved and the result is true
  // when either the event or the data set it.
  const bool cancellable = e.cancellable;
  static_cast<engine_app::EventData&>(e) = data;
  e.cancellable = cancellable || data.cancellable;
  e.old_value = value_object(data.before);
  e.new_value = value_object(data.after);
  if (data.related) e.related_target = node_or_none(ctx_, data.related);
  if (data.panel) e.panel = node_or_none(ctx_, *data.panel);
  if (data.frame_record) e.stats = record_dict(*data.frame_record);
}

}  // namespace engine_py::listeners

#include "engine_py/listeners.h"

#include <vector>

#include "engine_py/dispatch.h"
#include "engine_py/node.h"

namespace nb = nanobind;

namespace engine_py::listeners {
namespace {

std::optional<Handler> lookup(const HandlersCell& handlers, NodeId id, uint8_t key) {
    auto h = handlers.borrow();
    auto it = h->find({id, key});
    if (it == h->end()) return std::nullopt;
    return it->second;
}

}  // namespace

void deliver(const DeliveryContext& ctx, EventType type, NodeId target,
             std::optional<std::pair<double, double>> point, const Filler& filler) {
    uint8_t key = static_cast<uint8_t>(type);
    std::vector<NodeId> path;
    {
        auto t = ctx.tree.borrow();
        if (!t->get(target)) return;
        if (!event_bubbles(type)) {
            path.push_back(target);
        } else {
            NodeId n = target;
            while (n) {
                const auto* rec = t->get(n);
                if (!rec) break;
                path.push_back(n);
                if (t->is_layer(n)) break;
                n = rec->parent;
            }
        }
    }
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
    if (!any) return;

    nb::object event_obj;
    Event* event = nullptr;
    try {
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
        return;
    }

    for (NodeId n : path) {
        auto handler = lookup(ctx.handlers, n, key);
        if (!handler) continue;
        std::optional<std::pair<double, double>> local;
        {
            auto t = ctx.tree.borrow();
            if (!t->get(n)) return;
            if (point) {
                auto p = t->window_to_local(n, point->first, point->second);
                local = std::pair{p.x, p.y};
            }
        }
        try {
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
            dispatch::log_uncaught_exception(err);
        }
        if (event->stopped) return;
    }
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
    try {
        if (!handler->takes_event) {
            handler->fn();
            return false;
        }
        Event e = Event::blank(window_event_name(type));
        e.cancellable = type == WindowEventType::CloseRequested;
        if (filler) filler(e);
        nb::object obj = nb::cast(std::move(e));
        handler->fn(obj);
        return nb::inst_ptr<Event>(obj)->cancelled;
    } catch (nb::python_error& err) {
        dispatch::log_uncaught_exception(err);
        return false;
    }
}

void route_focus(const DeliveryContext& ctx, NodeId old_focus, NodeId new_focus,
                 bool focus_visible) {
    auto node_or_none = [&](NodeId id) -> nb::object {
        if (!id) return nb::none();
        {
            auto t = ctx.tree.borrow();
            if (!t->get(id)) return nb::none();
        }
        return make_node(id, ctx.tree, ctx.handlers, ctx.completions);
    };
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

void register_listener(const HandlersCell& handlers, NodeId id, uint8_t key, nb::handle callable) {
    bool takes = wants_event_payload(callable);
    Handler old;
    {
        auto h = handlers.borrow_mut();
        Handler& slot = (*h)[{id, key}];
        old = std::move(slot);
        slot = Handler{nb::borrow(callable), takes};
    }
}

}  // namespace engine_py::listeners

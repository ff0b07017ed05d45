/*
 * Turns OS input into node events. target_before chooses the receiving node: for pointer events,
 * the live capture node or else the input hit test; for wheel events, the hit test alone; for
 * text, the focused text input; for keys, the focused node or else the root. route_input delivers
 * the matching event with its position, button name, wheel deltas or key data, and clears pointer
 * capture on every pointer up. run_dispatch_outcome turns the dispatcher's outcomes into click,
 * hover, change and focus deliveries.
 */
#include "engine_app/routing.h"

#include <string>

namespace in = engine_core::input;

namespace engine_app::listeners {
namespace {

const char* button_name(in::PointerButton b) {
  static const char* const names[] = {"primary", "secondary", "middle", "back", "forward"};
  const auto i = static_cast<size_t>(b);
  // An index of 5 or more falls back to "primary".
  return i < 5 ? names[i] : "primary";
}

bool is_text_input(const Tree& t, NodeId id) {
  const auto* n = t.get(id);
  return n && n->kind.text_input() != nullptr;
}

}  // namespace

NodeId target_before(const Tree& tree, NodeId root, const in::InputEvent& ev) {
  auto pointer = [&](double x, double y) {
    // Capture takes precedence only while the captured node still exists.
    if (tree.capture && tree.get(tree.capture)) return tree.capture;
    return tree.hit_test_input(root, x, y);
  };
  if (auto* e = std::get_if<in::PointerMove>(&ev)) return pointer(e->x, e->y);
  if (auto* e = std::get_if<in::PointerDown>(&ev)) return pointer(e->x, e->y);
  if (auto* e = std::get_if<in::PointerUp>(&ev)) return pointer(e->x, e->y);
  // Wheel events ignore capture and always go to the node under the pointer.
  if (auto* e = std::get_if<in::Wheel>(&ev)) return tree.hit_test_input(root, e->x, e->y);
  if (std::holds_alternative<in::Text>(ev)) {
    // Text goes only to a focused text input; otherwise it has no target.
    if (tree.focused && is_text_input(tree, tree.focused)) return tree.focused;
    return NodeId::none();
  }
  if (std::holds_alternative<in::KeyInput>(ev)) {
    if (tree.focused && tree.get(tree.focused)) return tree.focused;
    // Keys go to the root when nothing is focused or the focused node is gone.
    return root;
  }
  return NodeId::none();
}

bool route_input(const DeliveryContext& ctx, NodeId target, const in::InputEvent& ev) {
  // Only key events report cancellation; the results of the other deliveries are dropped.
  bool cancelled = false;
  if (target) {
    bool live;
    {
      auto t = ctx.tree.borrow();
      // Liveness is checked under a scoped borrow that ends before delivery.
      live = t->get(target) != nullptr;
    }
    if (live) {
      auto fill = [](EventData& e) { stamp_modifiers(e); };
      if (auto* e = std::get_if<in::PointerMove>(&ev)) {
        deliver(ctx, EventType::PointerMove, target, std::pair{e->x, e->y}, fill);
      } else if (auto* e = std::get_if<in::PointerDown>(&ev)) {
        deliver(ctx, EventType::PointerDown, target, std::pair{e->x, e->y}, [&](EventData& v) {
          v.button = button_name(e->button);
          stamp_modifiers(v);
        });
      } else if (auto* e = std::get_if<in::PointerUp>(&ev)) {
        deliver(ctx, EventType::PointerUp, target, std::pair{e->x, e->y}, [&](EventData& v) {
          v.button = button_name(e->button);
          stamp_modifiers(v);
        });
      } else if (auto* e = std::get_if<in::Wheel>(&ev)) {
        // Line deltas are scaled by 20 and the sign is flipped. For example, dy = 1 in lines gives
        // delta_y = -20, and dy = -3 in pixels gives 3.
        const double k = e->pixels ? 1.0 : 20.0;
        deliver(ctx, EventType::Wheel, target, std::pair{e->x, e->y}, [&](EventData& v) {
          v.delta_x = -e->dx * k;
          v.delta_y = -e->dy * k;
          stamp_modifiers(v);
        });
      } else if (auto* e = std::get_if<in::KeyInput>(&ev)) {
        cancelled = deliver(ctx, e->pressed ? EventType::KeyDown : EventType::KeyUp, target,
                            std::nullopt, [&](EventData& v) {
                              v.key = e->key;
                              v.repeat = e->repeat;
                              // Only a key press can be cancelled.
                              v.cancellable = e->pressed;
                              stamp_modifiers(v);
                            });
      } else if (auto* e = std::get_if<in::Text>(&ev)) {
        deliver(ctx, EventType::Input, target, std::nullopt,
                [&](EventData& v) { v.text = e->text; });
      }
    }
  }
  // Capture is released on every pointer up, even when the target was none or gone.
  if (std::holds_alternative<in::PointerUp>(ev)) {
    ctx.tree.borrow_mut()->set_pointer_capture(NodeId::none());
  }
  return cancelled;
}

}  // namespace engine_app::listeners

namespace engine_app::dispatch {

namespace {

void deliver_click(const listeners::DeliveryContext& ctx, EventType type, NodeId node,
                   const in::InputEvent* cause) {
  // A position and a button are available only when the click came from a pointer up.
  const auto* up = cause ? std::get_if<in::PointerUp>(cause) : nullptr;
  std::optional<std::pair<double, double>> point;
  if (up) point = std::pair{up->x, up->y};
  listeners::deliver(ctx, type, node, point, [&](EventData& e) {
    if (up) {
      static const char* const names[] = {"primary", "secondary", "middle", "back", "forward"};
      const auto i = static_cast<size_t>(up->button);
      e.button = i < 5 ? names[i] : "primary";
    }
    listeners::stamp_modifiers(e);
  });
}

}  // namespace

void run_dispatch_outcome(const listeners::DeliveryContext& ctx, const in::DispatchOutcome& outcome,
                          const in::InputEvent* cause) {
  namespace o = in::outcome;
  if (auto* c = std::get_if<o::Click>(&outcome)) {
    deliver_click(ctx, EventType::Click, c->node, cause);
  } else if (auto* c = std::get_if<o::SecondaryClick>(&outcome)) {
    deliver_click(ctx, EventType::SecondaryClick, c->node, cause);
  } else if (auto* h = std::get_if<o::Hover>(&outcome)) {
    std::optional<std::pair<double, double>> point;
    // A hover carries a point only when a pointer move caused it.
    if (cause)
      if (auto* m = std::get_if<in::PointerMove>(cause)) point = std::pair{m->x, m->y};
    listeners::route_hover(ctx, h->old_node, h->new_node, point);
  } else if (auto* ch = std::get_if<o::Change>(&outcome)) {
    deliver_change(ctx, ch->node, ch->old_text);
  } else if (auto* f = std::get_if<o::Focus>(&outcome)) {
    listeners::route_focus(ctx, f->old_node, f->new_node);
  }
}

void deliver_change(const listeners::DeliveryContext& ctx, NodeId node, std::string old_text) {
  std::string now;
  {
    auto t = ctx.tree.borrow();
    const auto* n = t->get(node);
    // A node that is gone or is no longer a text input gets no change event.
    if (!n || !n->kind.text_input()) return;
    now = n->kind.text_input()->text;
  }
  // before holds the text as it was, and after holds the field's current text.
  listeners::deliver(ctx, EventType::Change, node, std::nullopt, [&](EventData& e) {
    e.before = std::move(old_text);
    e.after = std::move(now);
  });
}

}  // namespace engine_app::dispatch

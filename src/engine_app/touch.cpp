/*
 * Routes finger touches and trackpad pinches to nodes. Each finger's target is hit-tested once,
 * when it goes down, and kept in the router until that finger lifts. Every touch event goes to
 * that target. The primary finger is also replayed twice as mouse input: once through dispatch,
 * and once queued in the router's `emulated` list for text interaction. The gesture recognizer's
 * output becomes tap, long-press, pan and pinch events, and a pan that no listener takes becomes
 * wheel scrolling and a fling. Listeners run between steps and may re-enter, so the router is
 * borrowed only briefly around each step.
 */
#include "engine_app/touch.h"

#include "engine_app/clock.h"
#include "engine_app/window_cells.h"
#include "engine_app/dispatch.h"
#include "engine_app/listeners.h"

namespace in = engine_core::input;
namespace g = engine_core::gesture;

namespace engine_app::touch {
namespace {

// The node of the window's root tree under a point (open layers are not searched).
NodeId hit_local(const listeners::DeliveryContext& ctx, NodeId root, double x, double y) {
  auto t = ctx.tree.borrow();
  return t->hit_test(root, x, y);
}

// The node the touch `id` went down on; none when it hit nothing or is not down.
NodeId target_of(const TouchRouter& router, uint64_t id) {
  auto it = router.targets.find(id);
  return it == router.targets.end() ? NodeId::none() : it->second;
}

// True when the node or any of its ancestors listens for Pan. The walk stops with false at the
// root or at an id the tree no longer holds.
bool listens_for_pan(const listeners::DeliveryContext& ctx, NodeId node) {
  auto t = ctx.tree.borrow();
  while (node) {
    const auto* rec = t->get(node);
    if (!rec) return false;
    if (ctx.sink.listens(node, EventType::Pan)) return true;
    node = rec->parent;
  }
  return false;
}

// Cancelled and any other phase fall to the default and read as "cancelled".
const char* phase_name(g::GesturePhase p) {
  switch (p) {
    case g::GesturePhase::Began:
      return "began";
    case g::GesturePhase::Changed:
      return "changed";
    case g::GesturePhase::Ended:
      return "ended";
    default:
      return "cancelled";
  }
}

void fill_motion(EventData& e, const g::Gesture& gs) {
  e.phase = phase_name(gs.phase);
  e.delta_x = gs.delta.x;
  e.delta_y = gs.delta.y;
  e.total_x = gs.translation.x;
  e.total_y = gs.translation.y;
  e.velocity_x = gs.velocity.x;
  e.velocity_y = gs.velocity.y;
  e.scale = gs.scale;
  e.scale_delta = gs.scale_delta;
}

// Ends the press the primary touch made: the tree forgets it and its release reaches
// nobody as pointer_up.
void cancel_press(const listeners::DeliveryContext& ctx, const WindowCells& handles,
                  NodeId target) {
  // Marks the press as taken and queues an empty emulated entry, which tells text interaction to
  // reset. PointerCancel goes to the node the tree had pressed, or else to the touch's own target.
  NodeId pressed = ctx.tree.borrow_mut()->cancel_press();
  handles.press_taken.set(true);
  handles.touch_router.borrow_mut()->emulate(std::nullopt);
  NodeId to = pressed ? pressed : target;
  if (to) listeners::deliver(ctx, EventType::PointerCancel, to, std::nullopt);
}

void deliver_gestures(const listeners::DeliveryContext& ctx, const WindowCells& handles,
                      NodeId root, const std::vector<g::Gesture>& gestures, NodeId target) {
  // Borrowed for each step only: listeners run in between and may touch again.
  auto router = [&] { return handles.touch_router.borrow_mut(); };
  for (const auto& gs : gestures) {
    const std::pair point{gs.position.x, gs.position.y};
    switch (gs.kind) {
      case g::GestureKind::Tap:
        if (target)
          listeners::deliver(ctx, EventType::Tap, target, point,
                             [&](EventData& e) { e.count = gs.tap_count; });
        break;
      case g::GestureKind::LongPress:
        if (target) listeners::deliver(ctx, EventType::LongPress, target, point);
        break;
      case g::GestureKind::Pan: {
        if (gs.phase == g::GesturePhase::Began) {
          // A pan that begins steals the press, so lifting the finger afterwards clicks nothing.
          // The pan target is pinned here and reused for every later phase of the same pan.
          cancel_press(ctx, handles, target);
          router()->pan_target = target;
        }
        const NodeId pan = router()->pan_target;
        if (!pan) break;
        listeners::deliver(ctx, EventType::Pan, pan, point,
                           [&](EventData& e) { fill_motion(e, gs); });
        // When neither the pan target nor any of its ancestors listens for Pan, the pan scrolls
        // instead: Began and Changed arrive as wheel deltas, and Ended flings with the release
        // velocity. A cancelled pan does neither.
        if (listens_for_pan(ctx, pan)) break;
        if (gs.phase == g::GesturePhase::Began || gs.phase == g::GesturePhase::Changed) {
          dispatch::process_input(
              ctx, handles, root,
              in::Wheel{gs.position.x, gs.position.y, true, gs.delta.x, gs.delta.y});
        } else if (gs.phase == g::GesturePhase::Ended) {
          auto now = clock::now(ctx.tree);
          ctx.tree.borrow_mut()->fling_scroll(pan, gs.velocity.x, gs.velocity.y, now);
        }
        break;
      }
      case g::GestureKind::Pinch: {
        if (gs.phase == g::GesturePhase::Began) {
          // A pinch is pinned to the node under its centre, falling back to the primary finger's
          // target when nothing is hit there.
          NodeId hit = hit_local(ctx, root, gs.position.x, gs.position.y);
          router()->pinch_target = hit ? hit : target;
        }
        const NodeId pinned = router()->pinch_target;
        const NodeId to = pinned ? pinned : target;
        if (to)
          listeners::deliver(ctx, EventType::Pinch, to, point,
                             [&](EventData& e) { fill_motion(e, gs); });
        break;
      }
    }
  }
}

}  // namespace

void poll(const listeners::DeliveryContext& ctx, const WindowCells& handles, NodeId root,
          engine_core::animation::Instant now) {
  std::vector<g::Gesture> gestures;
  NodeId target;
  {
    auto router = handles.touch_router.borrow_mut();
    // Only time-driven gestures come out of this call. The router borrow ends at the closing
    // brace, before delivery, because listeners may borrow the router again.
    gestures = router->recognizer.poll(now);
    if (gestures.empty()) return;
    // With no primary finger the target stays none, so taps and long presses reach nobody.
    if (router->primary) target = target_of(*router, *router->primary);
  }
  deliver_gestures(ctx, handles, root, gestures, target);
}

void process(const listeners::DeliveryContext& ctx, const WindowCells& handles, NodeId root,
             const in::InputEvent& event) {
  const auto now = clock::now(ctx.tree);
  // Polling first delivers a long press that fell due before this input, ahead of the input
  // itself.
  poll(ctx, handles, root, now);
  // Borrowed for each step only: listeners and the pointer pipeline run in between.
  auto router = [&] { return handles.touch_router.borrow_mut(); };
  if (const auto* t = std::get_if<in::Touch>(&event)) {
    if (t->phase == in::TouchPhase::Started) {
      NodeId hit = hit_local(ctx, root, t->x, t->y);
      // Putting a finger on a node stops its running scroll animation, so a fling can be caught.
      if (hit) ctx.tree.borrow_mut()->stop_scroll_animation(hit);
      auto r = router();
      // A finger becomes primary only when no other finger is down. If the primary lifts while a
      // second finger stays down, there is no primary until every finger is up.
      if (r->targets.empty()) r->primary = t->id;
      r->targets[t->id] = hit;
    }
    const NodeId target = target_of(*router(), t->id);
    const std::pair point{t->x, t->y};
    if (target) {
      // Masking with 3 keeps the index within the four entries.
      static constexpr EventType kinds[] = {EventType::TouchStart, EventType::TouchMove,
                                            EventType::TouchEnd, EventType::TouchCancel};
      listeners::deliver(ctx, kinds[static_cast<size_t>(t->phase) & 3], target, point,
                         [&](EventData& e) { e.pointer_id = t->id; });
    }
    if (router()->primary == t->id) {
      switch (t->phase) {
        case in::TouchPhase::Started:
          // These queued copies are for text interaction. A cancel queues nothing here;
          // cancel_press below queues the reset entry instead.
          router()->emulate(in::PointerDown{in::PointerButton::Primary, t->x, t->y});
          break;
        case in::TouchPhase::Moved:
          router()->emulate(in::PointerMove{t->x, t->y});
          break;
        case in::TouchPhase::Ended:
          router()->emulate(in::PointerUp{in::PointerButton::Primary, t->x, t->y});
          break;
        case in::TouchPhase::Cancelled:
          break;
      }
      switch (t->phase) {
        case in::TouchPhase::Started:
          // The move comes before the down so that hover state sits at the finger when the press
          // lands. On Ended, the up is followed by a leave so nothing stays hovered.
          dispatch::process_input(ctx, handles, root, in::PointerMove{t->x, t->y});
          dispatch::process_input(ctx, handles, root,
                                  in::PointerDown{in::PointerButton::Primary, t->x, t->y});
          break;
        case in::TouchPhase::Moved:
          dispatch::process_input(ctx, handles, root, in::PointerMove{t->x, t->y});
          break;
        case in::TouchPhase::Ended:
          dispatch::process_input(ctx, handles, root,
                                  in::PointerUp{in::PointerButton::Primary, t->x, t->y});
          dispatch::process_input(ctx, handles, root, in::PointerLeave{});
          break;
        case in::TouchPhase::Cancelled:
          cancel_press(ctx, handles, target);
          // The finger is gone as after an end: nothing stays hovered.
          dispatch::process_input(ctx, handles, root, in::PointerLeave{});
          break;
      }
    }
    // The recognizer sees the touch only after the pointer pipeline has handled it. The gestures
    // it produces go to this finger's target.
    auto gestures = router()->recognizer.touch(t->id, t->phase, now, t->x, t->y);
    deliver_gestures(ctx, handles, root, gestures, target);
    // When the last finger lifts, the pinned pan and pinch targets are cleared so the next gesture
    // pins afresh.
    if (t->phase == in::TouchPhase::Ended || t->phase == in::TouchPhase::Cancelled) {
      auto r = router();
      r->targets.erase(t->id);
      if (r->primary == t->id) r->primary.reset();
      if (r->targets.empty()) {
        r->pan_target = NodeId::none();
        r->pinch_target = NodeId::none();
      }
    }
  } else if (const auto* p = std::get_if<in::Pinch>(&event)) {
    // A trackpad pinch reports a relative `scale_delta` per event, and `pinch_scale` accumulates
    // their product. For example, Started with 0.1 gives a scale of 1.1; a Moved with 0.1 gives a
    // step of 1.1 and a scale of 1.21. Ended and Cancelled keep a step of 1.0 and leave the scale
    // unchanged.
    double step = 1.0;
    g::GesturePhase phase = g::GesturePhase::Cancelled;
    switch (p->phase) {
      case in::TouchPhase::Started:
        step = router()->pinch_scale = 1.0 + p->scale_delta;
        router()->pinch_target = hit_local(ctx, root, p->x, p->y);
        phase = g::GesturePhase::Began;
        break;
      case in::TouchPhase::Moved:
        step = 1.0 + p->scale_delta;
        router()->pinch_scale *= step;
        phase = g::GesturePhase::Changed;
        break;
      case in::TouchPhase::Ended:
        phase = g::GesturePhase::Ended;
        break;
      case in::TouchPhase::Cancelled:
        break;
    }
    // The pinch is wrapped as a recognized gesture so that it reaches listeners through the same
    // path as a two-finger pinch.
    g::Gesture gs;
    gs.position = gs.start = {p->x, p->y};
    gs.scale = router()->pinch_scale;
    gs.scale_delta = step;
    gs.kind = g::GestureKind::Pinch;
    gs.phase = phase;
    const NodeId to = router()->pinch_target;
    deliver_gestures(ctx, handles, root, {gs}, to);
  }
}

}  // namespace engine_app::touch

// How the window runtime hands deliveries to the binding. The runtime decides what is
// delivered, to which nodes and in which order; the sink runs the listeners. The runtime
// calls the sink only with no borrow of the tree held, so a listener may change the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine_app/events.h"
#include "engine_core/node_id.h"
#include "engine_core/tree/tree.h"

namespace engine_app {

// One node event on its way: the nodes it reaches in order (the target first, then, when
// it bubbles, its ancestors up to the nearest layer root), its window point and payload.
struct NodeDelivery {
  EventType type;
  engine_core::NodeId target;
  std::vector<engine_core::NodeId> route;
  std::optional<std::pair<double, double>> point;
  EventData data;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Whether `node` has a listener for `type`. Runs no user code: the runtime asks with the
  // tree borrowed.
  virtual bool listens(engine_core::NodeId node, EventType type) const = 0;
  // Runs the listeners along the route (at least one node on it listens); returns whether
  // one cancelled the event.
  virtual bool deliver(const NodeDelivery& delivery) = 0;
  // Runs the window's listener for the event; returns whether it cancelled the event.
  virtual bool deliver_window(WindowEventType type, const EventData& data) = 0;

  // Lays the tree out from `root`, running the callbacks that measure virtual lists and
  // make their visible rows.
  virtual void lay_out(engine_core::NodeId root,
                       const engine_core::tree::AvailableSize& available) = 0;
  // Runs the completion callbacks of the animations that finished, in order.
  virtual void complete(const std::vector<uint64_t>& finished) = 0;
  // Runs `work`, which touches nothing the binding's other threads can reach: the binding
  // may let them run meanwhile.
  virtual void unlocked(const std::function<void()>& work) { work(); }
};

}  // namespace engine_app

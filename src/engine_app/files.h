// Files dragged over or dropped on a window: queued as they arrive, delivered in a flush.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_core/input.h"
#include "engine_core/node_id.h"

namespace engine_app {
struct WindowCells;
namespace listeners {
struct DeliveryContext;
}

namespace files {

// One queued step: consecutive hovers (or drops) merge into one step with every path.
struct FileStep {
  enum class Kind : uint8_t { Hover, Drop, Cancel };
  Kind kind = Kind::Hover;
  double x = 0, y = 0;
  std::vector<std::string> paths;
};

struct FileDrops {
  std::vector<FileStep> queue;
  engine_core::NodeId hovered;  // the node the last hover step reached
};

// Queues a FileHover, FileDrop or FileHoverCancel input.
void queue(const WindowCells& handles, const engine_core::input::InputEvent& ev);

// Delivers the queued steps: each as the window event, then as the node event to the node
// under its point (or the root).
void flush(const listeners::DeliveryContext& ctx, const WindowCells& handles,
           engine_core::NodeId root);

}  // namespace files
}  // namespace engine_app

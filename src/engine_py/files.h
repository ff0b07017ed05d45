// Files dragged over or dropped on a window: queued as they arrive, delivered in a flush.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine_core/input.h"
#include "engine_core/node_id.h"

namespace engine_py {
struct WindowHandles;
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

// A path's bytes as a Python str, decoded as `os.fsdecode` does (file-system encoding,
// `surrogateescape`), so that the str a listener gets opens the same file.
nanobind::object path_to_py(const std::string& path);
// The bytes of a path given as a str, encoded as `os.fsencode` does; none (with the Python
// error cleared) when it cannot be encoded or holds a NUL byte.
std::optional<std::string> path_from_py(nanobind::handle str);

// Queues a FileHover, FileDrop or FileHoverCancel input.
void queue(const WindowHandles& handles, const engine_core::input::InputEvent& ev);

// Delivers the queued steps: each as the window event, then as the node event to the node
// under its point (or the root).
void flush(const listeners::DeliveryContext& ctx, const WindowHandles& handles,
           engine_core::NodeId root);

}  // namespace files
}  // namespace engine_py

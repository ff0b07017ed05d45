/*
 * Queues file hover, drop and cancel inputs as they arrive, and flush later delivers each step,
 * first to the window listener and then to the node under its point. The queue and the last
 * hovered node live in the window's file_drops cell, which the two calls share.
 */
#include "engine_py/files.h"

#include "engine_py/handles.h"
#include "engine_py/listeners.h"

namespace in = engine_core::input;
namespace nb = nanobind;

namespace engine_py::files {

nb::object path_to_py(const std::string& path) {
  nb::object s = nb::steal(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  if (!s.is_valid()) throw nb::python_error();
  return s;
}

std::optional<std::string> path_from_py(nb::handle str) {
  nb::object bytes = nb::steal(PyUnicode_EncodeFSDefault(str.ptr()));
  if (!bytes.is_valid()) {
    PyErr_Clear();
    return std::nullopt;
  }
  std::string out(PyBytes_AS_STRING(bytes.ptr()),
                  static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

void queue(const WindowHandles& handles, const in::InputEvent& ev) {
  auto drops = handles.file_drops.borrow_mut();
  auto& q = drops->queue;
  auto add = [&](FileStep::Kind kind, double x, double y, const std::string& path) {
    // Consecutive steps of one kind merge: drops at (10, 20) and then (30, 40) give one Drop step
    // with both paths at (30, 40).
    if (!q.empty() && q.back().kind == kind) {
      q.back().paths.push_back(path);
      q.back().x = x;
      q.back().y = y;
      return;
    }
    q.push_back(FileStep{kind, x, y, {path}});
  };
  if (auto* e = std::get_if<in::FileHover>(&ev)) {
    add(FileStep::Kind::Hover, e->x, e->y, e->path);
  } else if (auto* e = std::get_if<in::FileDrop>(&ev)) {
    add(FileStep::Kind::Drop, e->x, e->y, e->path);
  } else if (std::holds_alternative<in::FileHoverCancel>(ev)) {
    q.push_back(FileStep{FileStep::Kind::Cancel, 0, 0, {}});
  }
}

void flush(const listeners::DeliveryContext& ctx, const WindowHandles& handles, NodeId root) {
  std::vector<FileStep> steps;
  // The queue is swapped out first, so the cell is not borrowed while listeners run and steps
  // queued meanwhile wait for the next flush.
  steps.swap(handles.file_drops.borrow_mut()->queue);
  for (const auto& step : steps) {
    if (step.kind == FileStep::Kind::Cancel) {
      // The hovered node is taken and reset before delivery, so the cancel reaches the node the
      // last hover reached, if there was one.
      NodeId hovered = std::exchange(handles.file_drops.borrow_mut()->hovered, NodeId::none());
      listeners::deliver_window(handles.window_listeners, WindowEventType::FileHoverCancel);
      if (hovered) listeners::deliver(ctx, EventType::FileHoverCancel, hovered, std::nullopt);
      continue;
    }
    const bool hover = step.kind == FileStep::Kind::Hover;
    NodeId hit;
    {
      auto t = ctx.tree.borrow();
      hit = t->hit_test_input(root, step.x, step.y);
    }
    // A point that hits nothing goes to the root.
    if (!hit) hit = root;
    // Only a hover remembers its node; a drop clears it, so a later cancel reaches no node.
    handles.file_drops.borrow_mut()->hovered = hover ? hit : NodeId::none();
    auto fill = [&](Event& e) {
      e.path = step.paths.empty() ? std::optional<std::string>() : step.paths.front();
      e.paths = step.paths;
    };
    listeners::deliver_window(handles.window_listeners,
                              hover ? WindowEventType::FileHover : WindowEventType::FileDrop,
                              [&](Event& e) {
                                e.window_x = step.x;
                                e.window_y = step.y;
                                fill(e);
                              });
    listeners::deliver(ctx, hover ? EventType::FileHover : EventType::FileDrop, hit,
                       std::pair{step.x, step.y}, fill);
  }
}

}  // namespace engine_py::files

/*
 * Buffers file drag inputs in the window's `file_drops` cell and delivers them later. `queue`
 * merges consecutive steps of one kind. `flush` swaps the queue out before delivering, so steps
 * that listeners queue meanwhile wait for the next flush. `hovered` remembers the node under the
 * last hover, so that a cancel can reach it.
 */
#include "engine_app/files.h"

#include "engine_app/window_cells.h"
#include "engine_app/listeners.h"

namespace in = engine_core::input;

namespace engine_app::files {

void queue(const WindowCells& handles, const in::InputEvent& ev) {
  auto& q = handles.file_drops.borrow_mut()->queue;
  auto add = [&](FileStep::Kind kind, double x, double y, const std::string& path) {
    // Two hovers in a row become one Hover step with paths [a, b] at the second point; a Cancel in
    // between starts new steps, and cancels never merge.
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

void flush(const listeners::DeliveryContext& ctx, const WindowCells& handles, NodeId root) {
  std::vector<FileStep> steps;
  steps.swap(handles.file_drops.borrow_mut()->queue);
  for (const auto& step : steps) {
    if (step.kind == FileStep::Kind::Cancel) {
      // `hovered` is cleared before the events go out, so listeners see it already reset.
      NodeId hovered = handles.file_drops.borrow_mut()->hovered;
      handles.file_drops.borrow_mut()->hovered = NodeId::none();
      listeners::deliver_window(ctx, WindowEventType::FileHoverCancel);
      if (hovered) listeners::deliver(ctx, EventType::FileHoverCancel, hovered, std::nullopt);
      continue;
    }
    const bool hover = step.kind == FileStep::Kind::Hover;
    NodeId hit;
    {
      auto t = ctx.tree.borrow();
      hit = t->hit_test_input(root, step.x, step.y);
    }
    // A point over no node is delivered to the root.
    if (!hit) hit = root;
    // A drop clears `hovered`, so a later cancel reaches no node.
    handles.file_drops.borrow_mut()->hovered = hover ? hit : NodeId::none();
    auto fill = [&](EventData& e) {
      // `path` carries the first path and `paths` carries all of them; a step with no paths leaves
      // `path` unset.
      e.path = step.paths.empty() ? std::optional<std::string>() : step.paths.front();
      e.paths = step.paths;
    };
    listeners::deliver_window(ctx, hover ? WindowEventType::FileHover : WindowEventType::FileDrop,
                              [&](EventData& e) {
                                e.window_x = step.x;
                                e.window_y = step.y;
                                fill(e);
                              });
    listeners::deliver(ctx, hover ? EventType::FileHover : EventType::FileDrop, hit,
                       std::pair{step.x, step.y}, fill);
  }
}

}  // namespace engine_app::files

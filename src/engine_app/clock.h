// A window's "now": real monotonic time, or the instant pinned by `Window.advance`.
// Keyed by the window's shared tree cell, so every holder of the tree sees one time.
#pragma once

#include <chrono>
#include <memory>

#include "engine_app/cells.h"

namespace engine_app::clock {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// The pinned instant of the tree whose cell has this id, else the real current instant.
Instant now(uint64_t tree_id);

// Pins the tree's clock at (its pinned instant, or now) + `d`; drops the entries of trees
// that are gone and the tree's previous entry. `d` must not be negative.
Instant advance(const std::weak_ptr<void>& tree, uint64_t tree_id, Duration d);

// Returns the tree's clock to real time.
void unpin(uint64_t tree_id);

// Entries on this thread (for tests).
size_t pinned_count();

template <class T>
Instant now(const SharedCell<T>& tree) {
  return now(tree.id());
}
template <class T>
Instant advance(const SharedCell<T>& tree, Duration d) {
  return advance(tree.weak(), tree.id(), d);
}
template <class T>
void unpin(const SharedCell<T>& tree) {
  unpin(tree.id());
}

}  // namespace engine_app::clock

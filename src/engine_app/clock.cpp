/*
 * Keeps, per thread, a list of pinned instants keyed by a tree's cell id. now returns the pinned
 * instant for a key, or the real steady-clock time when none is pinned. advance rebuilds the list,
 * dropping entries of expired trees and the key's old entry, then appends the new instant. unpin
 * removes the key's entry.
 */
#include "engine_app/clock.h"

#include <vector>

namespace engine_app::clock {
namespace {

struct Entry {
  // The weak reference tells whether the tree still exists.
  std::weak_ptr<void> tree;
  uint64_t key;
  Instant instant;
};

std::vector<Entry>& pinned() {
  thread_local std::vector<Entry> list;
  return list;
}

}  // namespace

Instant now(uint64_t key) {
  for (const auto& e : pinned())
    if (e.key == key) return e.instant;
  return std::chrono::steady_clock::now();
}

Instant advance(const std::weak_ptr<void>& tree, uint64_t key, Duration d) {
  Instant base = now(key);
  // A negative step is treated as zero, so a pinned clock never moves backward.
  if (d < Duration::zero()) d = Duration::zero();
  // Guards the addition: a base within d of the largest instant would overflow.
  if (base > Instant::max() - d) throw FatalError("clock: pinned instant out of range");
  Instant next = base + d;
  auto& list = pinned();
  std::vector<Entry> kept;
  kept.reserve(list.size() + 1);
  // Expired trees are pruned only here, during advance.
  for (auto& e : list)
    if (!e.tree.expired() && e.key != key) kept.push_back(std::move(e));
  kept.push_back({tree, key, next});
  list = std::move(kept);
  return next;
}

void unpin(uint64_t key) {
  auto& list = pinned();
  std::erase_if(list, [key](const Entry& e) { return e.key == key; });
}

size_t pinned_count() { return pinned().size(); }

}  // namespace engine_app::clock

/*
 * Builds one frame's paint profile through repeated add calls. Each call updates the frame totals,
 * the per-kind entry for its label and the bounded list of the slowest nodes.
 */
#include "engine_render/profile.h"

#include <algorithm>
#include <limits>

#include "engine_core/invariant.h"

namespace engine_render {

namespace {
Duration add_durations(Duration a, Duration b) {
  Duration::rep out{};
  // A checked add on the raw counts: an overflow raises the invariant failure instead of wrapping.
  if (__builtin_add_overflow(a.count(), b.count(), &out)) {
    engine_core::invariant_failed("overflow when adding durations");
  }
  return Duration{out};
}
}  // namespace

void FrameProfile::add(NodeId id, std::string_view label, bool painted, Duration time) {
  ++reached;
  total = add_durations(total, time);
  // Labels are matched by linear search, and kinds keep the order in which each label was first
  // seen.
  auto it =
      std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) { return k.label == label; });
  if (it == kinds.end()) {
    kinds.push_back(Kind{std::string(label)});
    it = kinds.end() - 1;
  }
  ++it->reached;
  if (painted) ++it->painted;
  it->total = add_durations(it->total, time);
  // Entries of equal time stay ahead of the newcomer (the list is sorted slowest first).
  const auto pos = std::partition_point(slowest.begin(), slowest.end(),
                                        [&](const Slow& s) { return s.time >= time; });
  const std::size_t index = std::size_t(pos - slowest.begin());
  // Index kSlowest or higher means the newcomer would land after the ten kept entries. For
  // example, a time equal to the tenth entry gets index 10, so it is dropped without copying its
  // label.
  if (index >= kSlowest) return;
  slowest.insert(pos, Slow{time, id, std::string(label), painted});
  // At most one entry is pushed past the bound, so trimming removes only the one that was tenth.
  if (slowest.size() > kSlowest) slowest.resize(kSlowest);
}

}  // namespace engine_render

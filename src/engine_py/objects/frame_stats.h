// Frame statistics as Python dictionaries, and the any-thread `StatsHandle`.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "engine_app/frame_stats.h"

namespace engine_py {

using engine_app::Duration;
using engine_app::FrameRecord;
using engine_app::FrameStats;
using engine_app::Instant;
using engine_app::open_trace_file;
using engine_app::SharedFrameStats;
using engine_app::to_ms;
using engine_app::Trace;
using engine_app::TraceWriter;

nanobind::dict stats_dict(const FrameStats::Snapshot& snapshot);
nanobind::dict record_dict(const FrameRecord& record);
// The profile dictionary of frame `frame`; `node` gives a node's handle, or None when the
// node no longer exists.
nanobind::dict profile_dict(uint64_t frame, const engine_render::FrameProfile& profile,
                            const std::function<nanobind::object(engine_core::NodeId)>& node);

// The per-node paint profile kept by the statistics, with its frame number.
using StoredProfile = std::optional<std::pair<uint64_t, engine_render::FrameProfile>>;

// Copies the figures (and the stored profile, when `profile` is given; then clears the
// history with `reset`) under the statistics' lock, which is taken with the interpreter
// lock released. Needs the interpreter lock.
FrameStats::Snapshot read_stats(SharedFrameStats& shared, bool reset,
                                StoredProfile* profile = nullptr);

struct StatsHandle {
  std::shared_ptr<SharedFrameStats> stats;
};

void bind_stats_handle(nanobind::module_& m);

}  // namespace engine_py

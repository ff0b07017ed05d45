// Frame statistics as Python dictionaries, and the any-thread `StatsHandle`.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "engine_py/frame_stats.h"

namespace engine_py {

nanobind::dict stats_dict(const FrameStats::Snapshot& snapshot);
nanobind::dict record_dict(const FrameRecord& record);

// Copies the figures (and clears the history with `reset`) under the statistics' lock,
// which is taken with the interpreter lock released. Needs the interpreter lock.
FrameStats::Snapshot read_stats(SharedFrameStats& shared, bool reset);

struct StatsHandle {
    std::shared_ptr<SharedFrameStats> stats;
};

void bind_stats_handle(nanobind::module_& m);

}  // namespace engine_py

// Frame statistics as Python dictionaries, and the any-thread `StatsHandle`.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "engine_py/frame_stats.h"

namespace engine_py {

nanobind::dict stats_dict(const FrameStats& stats);
nanobind::dict record_dict(const FrameRecord& record);

struct StatsHandle {
    std::shared_ptr<SharedFrameStats> stats;
};

void bind_stats_handle(nanobind::module_& m);

}  // namespace engine_py

// Frame statistics as Python dictionaries, and the any-thread `StatsHandle`.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>
#include <memory>

#include "engine_py/frame_stats.h"

namespace engine_py {

nanobind::dict stats_dict(const FrameStats& stats);
nanobind::dict record_dict(const FrameRecord& record);
// The profile dictionary of frame `frame`; `node` gives a node's handle, or None when the
// node no longer exists.
nanobind::dict profile_dict(uint64_t frame, const engine_render::FrameProfile& profile,
                            const std::function<nanobind::object(engine_core::NodeId)>& node);

struct StatsHandle {
    std::shared_ptr<SharedFrameStats> stats;
};

void bind_stats_handle(nanobind::module_& m);

}  // namespace engine_py

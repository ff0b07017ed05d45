/*
 * Turns frame statistics into nested Python dictionaries and binds `StatsHandle`, whose `read` any
 * thread can call. `read_stats` copies the figures out of the shared statistics under their mutex,
 * with the interpreter lock released. Only after that do `stats_dict` and `record_dict` build
 * Python objects from the copy. `profile_dict` is built separately because it needs a callback
 * that turns node ids into Python handles.
 */
#include "engine_py/objects/frame_stats.h"

namespace nb = nanobind;

namespace engine_py {
namespace {

// Mean, 95th percentile and maximum of one series, copied as the summary gives them with no unit
// conversion.
nb::dict spread_dict(const FrameStats::Spread& s) {
  nb::dict d;
  d["mean"] = s.mean;
  d["p95"] = s.p95;
  d["max"] = s.max;
  return d;
}

}  // namespace

// Stage durations go through `to_ms` to become milliseconds. gpu is optional and reads None when
// the record carries no GPU time.
nb::dict record_dict(const FrameRecord& r) {
  nb::dict d;
  d["frame"] = r.frame;
  d["tick_ms"] = to_ms(r.tick);
  d["layout_ms"] = to_ms(r.layout);
  d["prepare_ms"] = to_ms(r.prepare);
  d["acquire_ms"] = to_ms(r.acquire);
  d["draw_ms"] = to_ms(r.draw);
  d["present_ms"] = to_ms(r.present);
  d["total_ms"] = to_ms(r.total);
  d["cpu_ms"] = to_ms(r.cpu());
  d["gpu_ms"] = r.gpu ? nb::object(nb::float_(to_ms(*r.gpu))) : nb::none();
  d["redraw"] = r.redraw_name();
  d["damage_rects"] = r.damage_rects();
  d["damage_area"] = r.damage_area();
  d["shader_passes"] = r.shader_passes;
  d["nodes"] = r.nodes;
  d["width"] = r.width;
  d["height"] = r.height;
  return d;
}

nb::dict profile_dict(uint64_t frame, const engine_render::FrameProfile& profile,
                      const std::function<nb::object(engine_core::NodeId)>& node) {
  nb::dict d;
  d["frame"] = frame;
  d["reached"] = profile.reached;
  // The profile's totals are cast to Duration first, the type that `to_ms` takes.
  d["ms"] = to_ms(std::chrono::duration_cast<Duration>(profile.total));
  nb::dict by_kind;
  for (const auto& k : profile.kinds) {
    nb::dict e;
    e["reached"] = k.reached;
    e["drawn"] = k.painted;
    e["ms"] = to_ms(std::chrono::duration_cast<Duration>(k.total));
    // by_kind is keyed by label, so two kinds sharing a label would leave only the later one. The
    // `painted` count is exposed under the name "drawn".
    by_kind[nb::str(k.label.c_str(), k.label.size())] = e;
  }
  d["by_kind"] = by_kind;
  nb::list slowest;
  for (const auto& s : profile.slowest) {
    nb::dict e;
    e["node"] = node(s.id);
    e["kind"] = nb::str(s.label.c_str(), s.label.size());
    e["drawn"] = s.painted;
    e["ms"] = to_ms(std::chrono::duration_cast<Duration>(s.time));
    slowest.append(e);
  }
  d["slowest"] = slowest;
  return d;
}

nb::dict stats_dict(const FrameStats::Snapshot& snap) {
  const auto& s = snap.summary;
  nb::dict recent;
  recent["count"] = s.count;
  recent["fps"] = s.fps;
  recent["total_ms"] = spread_dict(s.total_ms);
  recent["cpu_ms"] = spread_dict(s.cpu_ms);
  recent["gpu_ms"] = s.gpu_ms ? nb::object(nb::float_(*s.gpu_ms)) : nb::none();
  nb::dict stage;
  stage["tick"] = s.tick;
  stage["layout"] = s.layout;
  stage["prepare"] = s.prepare;
  stage["acquire"] = s.acquire;
  stage["draw"] = s.draw;
  stage["present"] = s.present;
  recent["stage_ms"] = stage;
  nb::dict redraws;
  redraws["nothing"] = s.nothing;
  redraws["full"] = s.full;
  redraws["partial"] = s.partial;
  recent["redraws"] = redraws;

  nb::dict d;
  d["frames"] = snap.frames;
  d["skipped"] = snap.skipped;
  d["gpu_timing"] = snap.gpu_timing;
  // Always None from this function. `read` returns it as it stands, as its docstring says.
  d["profile"] = nb::none();
  d["last"] = snap.last ? nb::object(record_dict(*snap.last)) : nb::object(nb::none());
  d["recent"] = recent;
  return d;
}

// Copying into snap lets the Python conversion run afterwards, with the statistics' mutex no
// longer held.
FrameStats::Snapshot read_stats(SharedFrameStats& shared, bool reset, StoredProfile* profile) {
  FrameStats::Snapshot snap;
  {
    // Figures only under the lock: building Python objects can run the collector and its
    // finalisers, which may hand the interpreter to the loop thread, and that thread
    // takes this lock for every frame.
    nb::gil_scoped_release unlocked;
    std::lock_guard lock(shared.mutex);
    snap = shared.stats.snapshot();
    // The profile and the snapshot are copied before the reset, so a resetting read still returns
    // the history it clears.
    if (profile) *profile = shared.stats.profile();
    if (reset) shared.stats.reset();
  }
  return snap;
}

void bind_stats_handle(nb::module_& m) {
  nb::class_<StatsHandle>(m, "StatsHandle",
                          "A handle to a window's frame statistics, from "
                          "Window.stats_handle(). Any thread can call read(), which does not "
                          "wait for the loop: the statistics are shared, and each frame takes "
                          "one short lock to add itself.")
      .def(
          "read",
          [](StatsHandle& h, bool reset) { return stats_dict(read_stats(*h.stats, reset)); },
          nb::arg("reset") = false,
          "The window's frame statistics as a dictionary (its `profile` is always None); "
          "with reset=True the history is cleared after reading.");
}

}  // namespace engine_py

// A window's frame statistics and its trace writer. Shared across threads behind one
// mutex: the loop adds each drawn frame, `StatsHandle.read()` may read from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_render/profile.h"

namespace engine_app {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// Milliseconds of a duration as a float.
double to_ms(Duration d);

struct FrameRecord {
  enum class Redraw { Nothing, Full, Partial };
  Redraw redraw = Redraw::Nothing;
  uint64_t rects = 0;  // partial only
  double area = 0.0;   // partial only
  Instant start{};
  Duration tick{}, layout{}, prepare{}, acquire{}, draw{}, present{}, total{};
  std::optional<Duration> gpu;
  uint64_t frame = 0;
  uint64_t shader_passes = 0;
  uint64_t nodes = 0;
  uint32_t width = 0, height = 0;

  Duration cpu() const;
  const char* redraw_name() const;
  uint64_t damage_rects() const;
  double damage_area() const;
};

// A byte sink for a trace. Errors are reported as text.
class TraceWriter {
 public:
  virtual ~TraceWriter() = default;
  virtual std::optional<std::string> write(std::string_view bytes) = 0;
  virtual std::optional<std::string> flush() = 0;
};

// A file opened for a trace: created or truncated, mode 0666 before the umask, with an
// 8 KiB buffer. Returns the errno on failure.
std::unique_ptr<TraceWriter> open_trace_file(const std::string& path, int& error);

// The trace-event JSON writer.
class Trace {
 public:
  // Writes the opening bracket and the metadata records.
  static std::unique_ptr<Trace> begin(std::unique_ptr<TraceWriter> writer,
                                      std::optional<std::string>& error);
  // A trace dropped unfinished (its window went away) is closed all the same, so the file
  // stays valid JSON; write errors are ignored then.
  ~Trace();
  std::optional<std::string> frame(const FrameRecord& record);
  std::optional<std::string> gpu(const FrameRecord& record, Duration gpu_time);
  // Closes the array and flushes; the frame count, or an error.
  std::optional<std::string> finish(uint64_t& frames);
  uint64_t frames() const { return frames_; }
  Instant origin() const { return origin_; }

 private:
  std::optional<std::string> slice(std::string_view name, int tid, double ts_us, double dur_us,
                                   std::string_view args);
  std::unique_ptr<TraceWriter> writer_;
  Instant origin_{};
  uint64_t frames_ = 0;
};

class FrameStats {
 public:
  static constexpr size_t kHistory = 240;

  // Numbers the record, appends it and writes it to a running trace.
  FrameRecord drew(FrameRecord record);
  void set_gpu(uint64_t frame, Duration d);
  void skip() { ++skipped_; }
  void set_gpu_timing(bool on) { gpu_timing_ = on; }
  // Replaces the stored per-node paint profile, kept with its frame number.
  void set_profile(uint64_t frame, engine_render::FrameProfile profile) {
    profile_.emplace(frame, std::move(profile));
  }
  const std::optional<std::pair<uint64_t, engine_render::FrameProfile>>& profile() const {
    return profile_;
  }

  // false when a trace already runs (the writer is dropped unwritten).
  bool start_trace(std::unique_ptr<TraceWriter> writer, std::optional<std::string>& error);
  bool trace_running() const { return trace_ != nullptr; }
  void trace_failed(std::string error);
  // The stop of `Window.stop_trace`: frames written, or an error text to raise.
  std::optional<std::string> stop_trace(uint64_t& frames);
  void reset();

  uint64_t frames() const { return frames_; }
  uint64_t skipped() const { return skipped_; }
  bool gpu_timing() const { return gpu_timing_; }
  const std::deque<FrameRecord>& history() const { return history_; }

  struct Spread {
    double mean = 0, p95 = 0, max = 0;
  };
  struct Summary {
    size_t count = 0;
    double fps = 0;
    Spread total_ms, cpu_ms;
    std::optional<double> gpu_ms;
    double tick = 0, layout = 0, prepare = 0, acquire = 0, draw = 0, present = 0;
    uint64_t nothing = 0, full = 0, partial = 0;
  };
  Summary summary() const;
  static Spread spread(const std::vector<double>& values);

  // The figures a reader shows, copied out so that they can be turned into Python objects
  // after the lock is released.
  struct Snapshot {
    uint64_t frames = 0, skipped = 0;
    bool gpu_timing = false;
    Summary summary;
    std::optional<FrameRecord> last;
  };
  Snapshot snapshot() const;

 private:
  std::deque<FrameRecord> history_;
  std::optional<std::pair<uint64_t, engine_render::FrameProfile>> profile_;
  std::optional<std::string> trace_error_;
  std::unique_ptr<Trace> trace_;
  uint64_t frames_ = 0;
  uint64_t skipped_ = 0;
  bool gpu_timing_ = false;
};

// The statistics as shared by the window, its stats handles and the loop.
struct SharedFrameStats {
  std::mutex mutex;
  FrameStats stats;
};

}  // namespace engine_app

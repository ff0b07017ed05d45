// Watches a window's GPU device: device loss and uncaptured errors from the
// device's callbacks, submitted frames until the GPU reports them done, and
// frames that stay unfinished longer than the window's watchdog.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "gpu/gpu.h"

namespace engine_render {

namespace gpu_watch {
// Submitted frames of every window not yet completed.
extern std::atomic<std::uint64_t> IN_FLIGHT;
bool any_in_flight();

struct Lost {
  bool destroyed = false;
  std::string message;
};
struct Error {
  std::string message;
};
struct Stalled {
  double seconds = 0;
};

struct Shared {
  std::mutex mutex;
  std::vector<std::variant<Lost, Error, Stalled>> reports;
  std::atomic<std::uint64_t> completed{0};
  std::atomic<std::uint64_t> in_flight{0};
};
}  // namespace gpu_watch

using GpuReport = std::variant<gpu_watch::Lost, gpu_watch::Error, gpu_watch::Stalled>;
// "Lost { destroyed: true, message: \"...\" }" and the like.
std::string debug_text(const GpuReport& report);

class GpuWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxMessages = 64;

  static GpuWatch install(const zav::gpu::Device& device);

  // None, or anything but a positive finite number, clears the watchdog.
  void set_watchdog(std::optional<double> seconds);
  void submitted(const zav::gpu::Queue& queue);
  // A report from another device the window's frames use (the WebGPU device of
  // the shader passes): the next poll handles it like one from the callbacks.
  void report(GpuReport report);
  // Work the frame waited for on another device until it was done, in seconds.
  // When the longest such wait since the last poll reaches the watchdog, that
  // poll reports it as stalled (once; it has ended by then).
  void waited(double seconds);
  std::vector<GpuReport> poll(const zav::gpu::Device& device);
  // The same at a given instant (tests).
  std::vector<GpuReport> poll_at(const zav::gpu::Device& device, Clock::time_point now);

  std::optional<std::chrono::nanoseconds> watchdog() const { return watchdog_; }
  std::uint64_t frames() const { return frames_; }
  std::size_t pending() const { return pending_.size(); }
  bool lost() const { return lost_; }
  const std::shared_ptr<gpu_watch::Shared>& shared() const { return shared_; }
  // Submission instants can be set back for tests of the stall check.
  std::deque<std::pair<std::uint64_t, Clock::time_point>>& pending_frames() { return pending_; }

 private:
  std::shared_ptr<gpu_watch::Shared> shared_;
  std::optional<std::uint64_t> last_stalled_;
  std::deque<std::pair<std::uint64_t, Clock::time_point>> pending_;
  std::optional<std::chrono::nanoseconds> watchdog_;
  std::set<std::string> messages_;
  std::uint64_t frames_ = 0;
  bool lost_ = false;
  std::optional<double> waited_;
};

}  // namespace engine_render

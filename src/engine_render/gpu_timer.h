// GPU time of sampled frames, measured with timestamp queries and handed
// back a few frames later.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine_render/profile.h"
#include "gpu/gpu.h"

namespace engine_render {

namespace gpu_timer {
struct Slot {
  enum class State : std::uint8_t { Free, Recording, AwaitingReadBack };
  zav::gpu::Buffer read_back;
  std::shared_ptr<std::atomic<bool>> ready = std::make_shared<std::atomic<bool>>(false);
  // Set by a read-back mapping that failed: the slot is freed without a reading.
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t frame = 0;
  // GPU time the frame spent on another device (shader passes on the WebGPU device).
  Duration elsewhere{0};
  State state = State::Free;
};
}  // namespace gpu_timer

class GpuTimer {
 public:
  static constexpr std::size_t kSlots = 4;
  static constexpr std::uint64_t kEvery = 16;

  // None when the device lacks timestamp queries (in command encoders too).
  static std::optional<GpuTimer> create(const zav::gpu::Device& device,
                                        const zav::gpu::Queue& queue);

  void begin(zav::gpu::CommandEncoder& encoder, std::uint64_t frame);
  // Adds GPU time the frame being recorded spent on another device (nothing
  // when this frame is not timed).
  void add(Duration elsewhere);
  void end(zav::gpu::CommandEncoder& encoder);
  void submitted();
  std::vector<std::pair<std::uint64_t, Duration>> collect(const zav::gpu::Device& device);

  const std::array<gpu_timer::Slot, kSlots>& slots() const { return slots_; }
  std::optional<std::size_t> active() const { return active_; }

 private:
  zav::gpu::QuerySet queries_;
  zav::gpu::Buffer resolve_;
  std::array<gpu_timer::Slot, kSlots> slots_;
  std::optional<std::size_t> active_;
  float period_ = 1.0f;
};

}  // namespace engine_render

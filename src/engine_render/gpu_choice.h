// Which device runs user shader passes, chosen once per process.
//
// ZAV_GPU=auto (the default, also for an unknown value), webgpu or cpu:
// - cpu: every pass runs on the CPU device (lib/wgsl's executor).
// - webgpu: every pass the WebGPU device can run alike runs there; with no
//   adapter or no wgpu-native library, GPU set-up and snapshots fail with
//   require_webgpu()'s text.
// - auto: passes of at least kAutoMinPixels pixels run on the WebGPU device
//   when it opened; smaller ones stay on the CPU device, whose fixed cost per
//   pass is lower.
// Either way a module the WebGPU implementation would draw differently from
// the CPU device (see webgpu_portable.h) stays on the CPU device, and once
// the WebGPU device is lost every later pass runs on the CPU device. A run
// loop hears of the loss through take_loss() (the window's gpu_lost event);
// the next window GPU set-up opens a fresh device.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine_render/gpu_watch.h"

namespace zav::gpu::webgpu {
class Device;
}

namespace engine_render::gpu_choice {

enum class Mode : std::uint8_t { Auto, WebGpu, Cpu };

// Passes smaller than this stay on the CPU device under auto (measured: see bench/).
inline constexpr std::uint64_t kAutoMinPixels = 256 * 256;

Mode mode();
const char* mode_name(Mode m);

// The process's WebGPU device for shader passes, opened on first use (null
// under cpu, or when it could not be opened); logs the adapter when it opens.
std::shared_ptr<zav::gpu::webgpu::Device> shader_device();

// Under ZAV_GPU=webgpu, the reason no WebGPU device is available; nothing otherwise.
std::optional<std::string> require_webgpu();

// Whether a pass of this size goes to the WebGPU device (which must be open and not lost).
bool use_webgpu(std::uint32_t width, std::uint32_t height);

// Logs the adapter's line (at debug level) for a run or a snapshot about to start;
// opens the device first under webgpu (under auto it opens at the first pass that needs it).
void log_adapter(const char* when);

// The WebGPU device's loss, once per device (none while it works or was never opened).
std::optional<gpu_watch::Lost> take_loss();

// At a window's GPU set-up: a lost WebGPU device is dropped; the next pass
// that needs one (or require_webgpu) opens a new device.
void renew_if_lost();

// Destroys the open WebGPU device (a window's _lose_gpu); false when none is open.
bool destroy_device();

// For tests: the next pass drawn on the WebGPU device finds it lost just as it starts
// drawing (lost after the pass chose it). losing_now() says so, once, to that pass.
void lose_at_next_pass();
bool losing_now();

// The WebGPU device's uncaptured errors not taken before (none when it is not open). The
// device serves every window: the run loop that takes them reports them.
std::vector<std::string> take_errors();

// Makes the open WebGPU device meet an uncaptured error (a window's _gpu_error); false
// when none is open.
bool provoke_error();

// For tests: forget the chosen mode and the device, so the next call reads ZAV_GPU again.
void reset_for_tests();

}  // namespace engine_render::gpu_choice

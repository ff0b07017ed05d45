/*
 * Decides whether shader passes run on a WebGPU device or on the CPU, and owns the single
 * process-wide WebGPU device. The ZAV_GPU mode is read once, on first need, and kept in State. The
 * device opens lazily, at most once until a loss is renewed or tests reset. Under webgpu it opens
 * at set-up; under auto it opens only for a pass of at least kAutoMinPixels; under cpu it never
 * opens. Every State access holds its mutex, while the device helpers copy the shared_ptr under
 * the lock and call the device after releasing it.
 */
#include "engine_render/gpu_choice.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "engine_core/log.h"
#include "gpu/webgpu_device.h"

namespace engine_render::gpu_choice {

namespace wg = zav::gpu::webgpu;

namespace {
constexpr std::string_view kTarget = "engine_render::gpu";

// `opened` records that an open was attempted, even a failed one; `error` keeps the failure text
// for logs and require_webgpu.
struct State {
  std::mutex mutex;
  std::optional<Mode> mode;
  bool opened = false;
  std::shared_ptr<wg::Device> device;
  std::string error;
  bool loss_taken = false;  // the device's loss was handed to a run loop
};

State& state() {
  static State s;
  return s;
}

// An unset or empty variable means auto; any unrecognised value is logged and also treated as
// auto.
Mode read_mode() {
  const char* env = std::getenv("ZAV_GPU");
  const std::string_view v = env ? env : "";
  if (v.empty() || v == "auto") return Mode::Auto;
  if (v == "webgpu") return Mode::WebGpu;
  if (v == "cpu") return Mode::Cpu;
  engine_core::log::warn(kTarget, "ZAV_GPU is not auto, webgpu or cpu; using auto",
                         {{"value", std::string(v)}});
  return Mode::Auto;
}

// The mode is cached, so later changes to the environment take effect only after reset_for_tests.
Mode mode_locked(State& s) {
  if (!s.mode) s.mode = read_mode();
  return *s.mode;
}

// The caller must have resolved the mode already, since *s.mode is read directly.
void log_device_locked(const State& s, const char* when) {
  if (s.device) {
    engine_core::log::debug(
        kTarget, "adapter: " + s.device->adapter().text(),
        {{"at", when}, {"mode", mode_name(*s.mode)}, {"driver", s.device->adapter().driver}});
  } else if (s.opened || *s.mode == Mode::Cpu) {
    engine_core::log::debug(kTarget, "adapter: none, shader passes run on the CPU device",
                            {{"at", when}, {"mode", mode_name(*s.mode)}, {"error", s.error}});
  } else {
    engine_core::log::debug(kTarget,
                            "adapter: not opened yet, at the first shader pass large enough for it",
                            {{"at", when}, {"mode", mode_name(*s.mode)}});
  }
}

void open_locked(State& s, const char* when) {
  // `opened` is set before trying, so a failed open is not retried on every pass.
  if (s.opened) return;
  s.opened = true;
  if (mode_locked(s) == Mode::Cpu) return;
  auto opened = wg::Device::open();
  if (auto* e = std::get_if<std::string>(&opened)) {
    s.error = *e;
    engine_core::log::debug(kTarget, "no WebGPU device; shader passes run on the CPU device",
                            {{"error", *e}});
    return;
  }
  s.device = std::get<0>(opened);
  log_device_locked(s, when);
}
}  // namespace

Mode mode() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return mode_locked(s);
}

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::WebGpu:
      return "webgpu";
    case Mode::Cpu:
      return "cpu";
    default:
      return "auto";
  }
}

std::shared_ptr<wg::Device> shader_device() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  open_locked(s, "first shader pass");
  return s.device;
}

std::optional<std::string> require_webgpu() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Only webgpu mode turns a missing device into an error; auto and cpu return nullopt without
  // opening anything.
  if (mode_locked(s) != Mode::WebGpu) return std::nullopt;
  open_locked(s, "GPU set-up");
  if (s.device) return std::nullopt;
  return "ZAV_GPU=webgpu, but no WebGPU device is available: " + s.error;
}

bool use_webgpu(std::uint32_t width, std::uint32_t height) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const Mode m = mode_locked(s);
  if (m == Mode::Cpu) return false;
  // The 64-bit product keeps large sizes from overflowing: 70000 by 70000 fits.
  if (m == Mode::Auto && std::uint64_t(width) * height < kAutoMinPixels) return false;
  open_locked(s, "first shader pass");
  // A lost device answers false, so passes fall back to the CPU until renew_if_lost clears it.
  return s.device && !s.device->lost();
}

void log_adapter(const char* when) {
  engine_core::log::ensure_subscriber();
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Under auto the device opens only when a pass needs it: a run or a snapshot without
  // large shader passes pays nothing for it.
  if (mode_locked(s) == Mode::WebGpu && !s.opened) {
    open_locked(s, when);
  } else {
    log_device_locked(s, when);
  }
}

namespace {
std::atomic<bool> lose_at_next{false};
}  // namespace

void lose_at_next_pass() { lose_at_next.store(true, std::memory_order_relaxed); }

bool losing_now() {
  // The plain load lets the common false case skip a write, and exchange guarantees only one
  // caller sees true.
  return lose_at_next.load(std::memory_order_relaxed) &&
         lose_at_next.exchange(false, std::memory_order_relaxed);
}

std::optional<gpu_watch::Lost> take_loss() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // `loss_taken` makes each loss reach exactly one run loop.
  if (!s.device || s.loss_taken || !s.device->lost()) return std::nullopt;
  s.loss_taken = true;
  return gpu_watch::Lost{s.device->destroyed(), s.device->lost_message()};
}

void renew_if_lost() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.device || !s.device->lost()) return;
  // Clearing `opened` lets the next shader_device or use_webgpu try a fresh device.
  s.device.reset();
  s.opened = false;
  s.loss_taken = false;
}

namespace {
std::shared_ptr<wg::Device> open_device() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.device;
}
}  // namespace

bool destroy_device() {
  // The shared_ptr copy keeps the device alive through destroy() even if renew_if_lost drops it
  // meanwhile.
  const std::shared_ptr<wg::Device> device = open_device();
  if (!device || device->lost()) return false;
  device->destroy();
  return true;
}

std::vector<std::string> take_errors() {
  const std::shared_ptr<wg::Device> device = open_device();
  return device ? device->take_errors() : std::vector<std::string>{};
}

bool provoke_error() {
  const std::shared_ptr<wg::Device> device = open_device();
  if (!device || device->lost()) return false;
  device->provoke_error();
  return true;
}

void reset_for_tests() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.mode.reset();
  s.opened = false;
  s.device.reset();
  s.error.clear();
  s.loss_taken = false;
  // The pending forced loss is cleared along with the rest, so a test cannot leak it into the next
  // one.
  lose_at_next.store(false, std::memory_order_relaxed);
}

}  // namespace engine_render::gpu_choice

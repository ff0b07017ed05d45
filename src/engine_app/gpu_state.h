// A window's GPU objects while a run has it open (surface, device, renderer, timer and
// watch), the run's GPU wake thread, and the window events made from GPU watch reports.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine_platform/shell.h"
#include "engine_render/gpu_timer.h"
#include "engine_render/gpu_watch.h"
#include "engine_render/present.h"
#include "engine_render/window_renderer.h"
#include "engine_app/listeners.h"
#include "gpu/gpu.h"
#include "gpu/webgpu_device.h"

namespace engine_app {

inline constexpr const char* kLogTarget = "engine_py::app";

// How a window's frames reach the screen: through a surface of the WebGPU
// device on the window (under ZAV_GPU=webgpu, on an X11 window whose adapter
// offers one), or, without one, by copying the pixels into the window
// system's own surface.
struct Presenter {
  std::unique_ptr<zav::gpu::webgpu::WindowSurface> surface;
};

struct GpuState {
  std::unique_ptr<engine_render::WindowRenderer> renderer;
  std::optional<engine_render::GpuTimer> timer;
  engine_render::GpuWatch watch;
  zav::gpu::SurfaceConfiguration config;
  std::vector<zav::gpu::PresentMode> present_modes;
  zav::gpu::Instance instance;
  std::shared_ptr<engine_platform::OsWindow> window;
  // Released before the window: the WebGPU surface must not outlive it.
  std::shared_ptr<Presenter> presenter = std::make_shared<Presenter>();
  zav::gpu::Surface surface;
  zav::gpu::Device device;
  zav::gpu::Queue queue;
  engine_render::PresentChoice present;
  bool transparent_active = false;
  bool copy_target = false;

  // Sets everything up for the window at its physical size; a message on failure.
  // `instance` lets tests pick the adapter's offer.
  static std::variant<std::unique_ptr<GpuState>, std::string> create(
      std::shared_ptr<engine_platform::OsWindow> window, std::uint32_t width, std::uint32_t height,
      engine_render::PresentChoice choice, bool transparent,
      zav::gpu::Instance instance = zav::gpu::Instance{});

  void resize(std::uint32_t width, std::uint32_t height);
  void set_present(engine_render::PresentChoice choice);
  bool recreate_surface();
  std::uint32_t max_side() const { return device.limits().max_texture_dimension_2d; }

 private:
  zav::gpu::Surface make_surface() const;
  void choose_presentation(bool transparent, engine_render::PresentChoice choice);
};

// The run's GPU wake thread: while any window has GPU work in flight it wakes the loop at
// most every 100 ms, so a sleeping loop still polls the GPU watches. Dropping it stops and
// joins the thread.
class GpuWake {
 public:
  static std::unique_ptr<GpuWake> start(engine_platform::EventLoopWaker waker);
  ~GpuWake();
  GpuWake(const GpuWake&) = delete;
  GpuWake& operator=(const GpuWake&) = delete;
  bool running() const { return thread_.joinable(); }

 private:
  GpuWake() = default;
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

// Delivers `gpu_lost`, `gpu_error` and `gpu_stalled` for the reports, in order; returns the
// loss text when one of them was a loss.
std::optional<std::string> deliver_gpu_reports(
    const listeners::DeliveryContext& ctx, const std::vector<engine_render::GpuReport>& reports);

}  // namespace engine_app

/*
 * Builds and keeps a window's GPU state: surface, device, queue, renderer, timer and the path by
 * which frames reach the screen. create chooses between a WebGPU surface and read-back, makes the
 * surface whose sink and lender route every frame, requests a device, and configures the surface
 * clamped to max_side. resize, set_present and recreate_surface reconfigure from the stored
 * config. When the WebGPU surface fails, the sink drops it and presents by read-back from then on.
 * GpuWake runs a thread that wakes the event loop while GPU work is in flight, and
 * deliver_gpu_reports turns GPU watch reports into window events.
 */
#include "engine_app/gpu_state.h"

#include <chrono>

#include "engine_core/log.h"
#include "engine_render/gpu_choice.h"
#include "engine_render/shader_pass.h"

namespace gpu = zav::gpu;
namespace elog = engine_core::log;

namespace engine_app {

namespace {

// Joins the mode names as "[a, b]" for a warning, or "[]" when there are none.
std::string alpha_modes_text(const std::vector<gpu::CompositeAlphaMode>& modes) {
  std::string out = "[";
  for (size_t i = 0; i < modes.size(); ++i) {
    if (i) out += ", ";
    out += gpu::alpha_mode_name(modes[i]);
  }
  return out + "]";
}

}  // namespace

void GpuState::choose_presentation(bool transparent, engine_render::PresentChoice choice) {
  namespace gc = engine_render::gpu_choice;
  std::string why;
  std::optional<engine_platform::OsWindow::X11Window> x11;
  std::shared_ptr<zav::gpu::webgpu::Device> device;
  // Conditions are checked in order, and the first that fails gives the logged reason. A surface
  // is made only when every one holds and creation succeeds.
  if (gc::mode() != gc::Mode::WebGpu) {
    why = "ZAV_GPU is not webgpu";
  } else if (transparent) {
    why = "the window is transparent";
  } else if (!(x11 = window->x11_window())) {
    why = "not an X11 window";
  } else if (!(device = gc::shader_device())) {
    why = "no WebGPU device";
  } else {
    auto made = zav::gpu::webgpu::Device::x11_surface(device, x11->display, x11->window);
    // The variant holds the surface at index 0, otherwise error text.
    if (auto* s = std::get_if<0>(&made)) {
      presenter->surface = std::move(*s);
    } else {
      why = std::get<std::string>(made);
    }
  }
  if (presenter->surface) {
    // Low latency is on only for the LowLatency choice. set_present updates it later when the
    // choice changes.
    presenter->surface->set_low_latency(choice.value ==
                                        engine_render::PresentChoice::Value::LowLatency);
    elog::debug(kLogTarget, "presenting through a WebGPU surface",
                {{"format", presenter->surface->format()}, {"adapter", device->adapter().text()}});
  } else {
    elog::debug(kLogTarget, "presenting by read-back into the window's surface", {{"reason", why}});
  }
}

gpu::Surface GpuState::make_surface() const {
  // Weak pointers keep the sink and lender from holding the window or presenter alive. A frame
  // that arrives after the window is gone is dropped.
  std::weak_ptr<engine_platform::OsWindow> weak = window;
  std::weak_ptr<Presenter> through = presenter;
  gpu::SurfaceTarget target;
  target.sink = [weak, through](const gpu::PresentFrame& frame) {
    auto w = weak.lock();
    if (!w) return;
    if (auto p = through.lock(); p && p->surface) {
      std::vector<zav::gpu::webgpu::WindowSurface::Rect> shown;
      shown.reserve(frame.rects.size() + 1);
      for (const auto& r : frame.rects) shown.push_back({r.x, r.y, r.width, r.height});
      // The surface is uploaded from the frame: a moved region is uploaded whole.
      if (const auto& m = frame.moved; m && !frame.rects.empty())
        shown.push_back({m->x0, m->y0, m->x1 - m->x0, m->y1 - m->y0});
      const std::uint64_t before = p->surface->uploaded();
      auto failed = p->surface->present(frame.rgba.data(), frame.width, frame.height, shown);
      if (!failed) {
        if (elog::enabled(elog::Level::Trace, kLogTarget)) {
          elog::trace(kLogTarget, "presented through the WebGPU surface",
                      {{"uploaded", std::to_string(p->surface->uploaded() - before)}});
        }
        return;
      }
      elog::warn(kLogTarget,
                 "the window's WebGPU surface failed; presenting by read-back from now on",
                 {{"error", *failed}});
      // Resetting the surface sends this frame and every later one down the read-back path below,
      // and the lender starts lending again.
      p->surface.reset();
    }
    std::vector<engine_platform::OsWindow::PixelRect> rects;
    rects.reserve(frame.rects.size());
    for (const auto& r : frame.rects) rects.push_back({r.x, r.y, r.width, r.height});
    std::optional<engine_platform::OsWindow::PixelMove> moved;
    if (const auto& m = frame.moved)
      moved = engine_platform::OsWindow::PixelMove{m->x0, m->y0, m->x1, m->y1, m->dx, m->dy};
    // An in-place frame was drawn into the buffer the lender supplied, so only showing it is left.
    if (frame.in_place)
      w->show_lent(rects, moved);
    else
      w->present_pixels(frame.rgba.data(), frame.width, frame.height, rects, moved);
  };
  // Frames are drawn straight into the window system's buffer where it has one that
  // suits, so that showing them copies nothing; not while a WebGPU surface shows them.
  target.lender = [weak, through]() -> std::optional<gpu::LentPixels> {
    auto w = weak.lock();
    if (auto p = through.lock(); !w || (p && p->surface)) return std::nullopt;
    auto lent = w->lend_pixels();
    if (!lent) return std::nullopt;
    return gpu::LentPixels{lent->pixels, lent->width, lent->height, true, lent->key};
  };
  return instance.create_surface(std::move(target));
}

std::variant<std::unique_ptr<GpuState>, std::string> GpuState::create(
    std::shared_ptr<engine_platform::OsWindow> window, std::uint32_t width, std::uint32_t height,
    engine_render::PresentChoice choice, bool transparent, gpu::Instance instance) {
  engine_render::gpu_choice::renew_if_lost();
  if (auto e = engine_render::gpu_choice::require_webgpu()) return *e;
  engine_render::gpu_choice::log_adapter("run");
  auto st = std::make_unique<GpuState>();
  st->instance = std::move(instance);
  st->window = std::move(window);
  st->choose_presentation(transparent, choice);
  st->surface = st->make_surface();
  if (!st->surface) return std::string("couldn't create a GPU surface for the window: no surface");
  // The adapter must be compatible with this surface.
  auto adapter = st->instance.request_adapter({false, &st->surface});
  if (!adapter)
    return std::string("no GPU adapter available: no adapter is compatible with the surface");
  gpu::DeviceDescriptor dd;
  dd.label = "engine-py app device";
  // Only the timestamp features that the adapter offers are requested.
  dd.required_features = adapter->features() & (gpu::Feature::TimestampQuery |
                                                gpu::Feature::TimestampQueryInsideEncoders);
  std::string err;
  auto device = adapter->request_device(dd, &err);
  if (!device) return "couldn't create a GPU device: " + err;
  st->device = *device;
  st->queue = device->queue();
  st->watch = engine_render::GpuWatch::install(st->device);
  const std::uint32_t side = st->max_side();
  // Each side is clamped separately, e.g. 10000×600 with a max_side of 8192 becomes 8192×600.
  width = std::min(width, side);
  height = std::min(height, side);
  auto config = st->surface.get_default_config(*adapter, width, height);
  if (!config) return std::string("the window's surface isn't supported by this GPU adapter");
  const gpu::SurfaceCapabilities caps = st->surface.get_capabilities(*adapter);
  st->present_modes = caps.present_modes;
  config->present_mode = choice.mode(st->present_modes);
  // A linear format replaces the default when the surface offers one.
  if (auto f = engine_render::present::linear_surface_format(caps.formats)) config->format = *f;
  elog::debug(kLogTarget, "present mode",
              {{"mode", gpu::present_mode_name(config->present_mode)},
               {"choice", std::string(choice.name())}});
  // Without CopyDst, the renderer gets copy_target false and draws straight to the surface.
  st->copy_target = (caps.usages & gpu::TextureUsage::CopyDst) != 0;
  if (st->copy_target) {
    config->usage |= gpu::TextureUsage::CopyDst;
    // Frames are then drawn straight into a surface texture that holds the target's
    // pixels; the target copies them back when it needs them.
    if (caps.usages & gpu::TextureUsage::CopySrc) config->usage |= gpu::TextureUsage::CopySrc;
    elog::debug(kLogTarget, "rendering through a persistent target, copied to the surface");
  } else {
    elog::warn(kLogTarget,
               "this window's surface can't be copied into: rendering straight to it, every "
               "frame in full (no partial redraw)");
  }
  if (transparent) {
    // transparent_active is set only when a blending alpha mode exists; otherwise the window stays
    // opaque.
    if (auto mode = engine_render::present::transparent_alpha_mode(caps.alpha_modes)) {
      config->alpha_mode = *mode;
      st->transparent_active = true;
    } else {
      elog::warn(kLogTarget,
                 "this surface can't blend with what is behind the window: it stays opaque",
                 {{"modes", alpha_modes_text(caps.alpha_modes)}});
    }
  }
  st->surface.configure(st->device, *config);
  // The stored config is what resize, set_present and recreate_surface reconfigure from.
  st->config = *config;
  st->renderer = std::make_unique<engine_render::WindowRenderer>(st->device, config->format, width,
                                                                 height, st->copy_target);
  engine_render::shader_pass::install(*st->renderer, st->device, st->queue);
  st->timer = engine_render::GpuTimer::create(st->device, st->queue);
  st->present = choice;
  return st;
}

void GpuState::resize(std::uint32_t width, std::uint32_t height) {
  width = std::min(width, max_side());
  height = std::min(height, max_side());
  // Clamping happens first. A zero side, such as a minimised window, leaves the surface and
  // renderer at their old size.
  if (width == 0 || height == 0) return;
  config.width = width;
  config.height = height;
  surface.configure(device, config);
  renderer->resize(device, width, height);
}

void GpuState::set_present(engine_render::PresentChoice choice) {
  if (choice.value == present.value) return;
  present = choice;
  if (presenter->surface)
    presenter->surface->set_low_latency(choice.value ==
                                        engine_render::PresentChoice::Value::LowLatency);
  const gpu::PresentMode mode = choice.mode(present_modes);
  // Two choices that map to the same supported mode only change the low-latency flag, without a
  // reconfigure.
  if (mode == config.present_mode) return;
  config.present_mode = mode;
  surface.configure(device, config);
  elog::debug(kLogTarget, "present mode changed",
              {{"mode", gpu::present_mode_name(mode)}, {"choice", std::string(choice.name())}});
}

bool GpuState::recreate_surface() {
  gpu::Surface fresh = make_surface();
  // When no new surface can be made, the old one stays in place and false is returned.
  if (!fresh) {
    elog::warn(kLogTarget, "the window's surface was lost and couldn't be recreated",
               {{"err", "no surface"}});
    return false;
  }
  // The new surface is configured before it replaces the old one.
  fresh.configure(device, config);
  surface = std::move(fresh);
  renderer->reset();
  return true;
}

std::unique_ptr<GpuWake> GpuWake::start(engine_platform::EventLoopWaker waker) {
  std::unique_ptr<GpuWake> wake(new GpuWake());
  auto shared = wake->shared_;
  try {
    // Waits up to 100 ms or until stop is set. It wakes the loop only while any GPU work is in
    // flight, and it releases the mutex around the wake.
    wake->thread_ = std::thread([shared, waker = std::move(waker)] {
      std::unique_lock lock(shared->mutex);
      while (!shared->stop) {
        shared->cv.wait_for(lock, std::chrono::milliseconds(100));
        if (shared->stop) break;
        if (engine_render::gpu_watch::any_in_flight()) {
          lock.unlock();
          waker.wake();
          lock.lock();
        }
      }
    });
#ifdef __linux__
    // Named from here, so the name is in place before the run's first frame.
    pthread_setname_np(wake->thread_.native_handle(), "zav-gpu-wake");
#endif
  } catch (const std::system_error&) {
    // No wake thread: the loop still wakes for its other reasons.
  }
  // When the thread can't be started, the GpuWake is returned without one, and its destructor
  // finds nothing to join.
  return wake;
}

GpuWake::~GpuWake() {
  {
    std::lock_guard lock(shared_->mutex);
    // stop is set under the mutex, so the thread cannot miss it between checking stop and starting
    // its wait.
    shared_->stop = true;
  }
  shared_->cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> deliver_gpu_reports(
    const listeners::DeliveryContext& ctx, const std::vector<engine_render::GpuReport>& reports) {
  std::optional<std::string> lost;
  // Reports are delivered in order, and report kinds other than these three are ignored. The
  // returned text is that of the last loss.
  for (const auto& report : reports) {
    if (const auto* l = std::get_if<engine_render::gpu_watch::Lost>(&report)) {
      const char* reason = l->destroyed ? "destroyed" : "unknown";
      // An empty message becomes "the device was destroyed" or "the device was unknown" in the
      // returned text. The event still carries the original message.
      lost = l->message.empty() ? std::string("the device was ") + reason : l->message;
      std::string message = l->message;
      listeners::deliver_window(ctx, WindowEventType::GpuLost, [&](EventData& e) {
        e.reason = reason;
        e.message = message;
      });
    } else if (const auto* e = std::get_if<engine_render::gpu_watch::Error>(&report)) {
      std::string message = e->message;
      listeners::deliver_window(ctx, WindowEventType::GpuError,
                                [&](EventData& ev) { ev.message = message; });
    } else if (const auto* s = std::get_if<engine_render::gpu_watch::Stalled>(&report)) {
      double seconds = s->seconds;
      listeners::deliver_window(ctx, WindowEventType::GpuStalled,
                                [&](EventData& ev) { ev.seconds = seconds; });
    }
  }
  return lost;
}

}  // namespace engine_app

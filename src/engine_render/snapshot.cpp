#include "engine_render/snapshot.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "engine_render/gpu_choice.h"
#include "engine_render/heap.h"
#include "engine_render/shader_pass.h"
#include "engine_render/window_renderer.h"

namespace engine_render::snapshot {

namespace gpu = zav::gpu;

void unpremultiply(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      rgba[i + c] = std::uint8_t(std::min(255u, (rgba[i + c] * 255u + a / 2) / a));
    }
  }
}

namespace {
// Snapshots draw with caches kept for the process (text layouts, shape paths, the
// vector renderer's masks), so what one snapshot made serves the next; entries are
// checked against their inputs and bounded. A snapshot taken while another thread
// holds them draws with the fresh renderer's own.
struct SharedCaches {
  std::mutex mutex;
  LentCaches caches;
};
SharedCaches& shared_caches() {
  static SharedCaches* s = new SharedCaches();  // never destroyed: used until exit
  return *s;
}
}  // namespace

std::optional<std::string> size_error(const gpu::Device& device, std::uint32_t width,
                                      std::uint32_t height) {
  const std::uint32_t max_side =
      std::min<std::uint32_t>(device.limits().max_texture_dimension_2d, 65535);
  if (width == 0 || height == 0 || width > max_side || height > max_side) {
    return "a snapshot of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is outside what this GPU can render (1 to " + std::to_string(max_side) +
           " on each side)";
  }
  return std::nullopt;
}

std::optional<std::string> snapshot_into(const gpu::Device& device, const gpu::Queue& queue,
                                         const engine_core::tree::Tree& tree,
                                         engine_core::NodeId root, std::uint32_t width,
                                         std::uint32_t height, bool glyph_cache, double scale,
                                         double time, std::span<std::uint8_t> out) {
  if (auto e = size_error(device, width, height)) return e;
  if (out.size() < std::size_t(width) * height * 4)
    return std::string("the snapshot's pixels do not fit the memory given for them");
  {
    SharedCaches& shared = shared_caches();
    std::unique_lock<std::mutex> hold(shared.mutex, std::try_to_lock);
    // No persistent target: a snapshot is one full frame, drawn by the vector
    // renderer straight into `out` with straight alpha, its rows converted while
    // still in the cache rather than copied and converted again after.
    WindowRenderer renderer(device, gpu::TextureFormat::Rgba8Unorm, width, height, false);
    struct Lend {
      WindowRenderer& r;
      LentCaches* lent;
      const engine_core::tree::Tree& tree;
      ~Lend() {
        if (lent) r.swap_caches(*lent, tree);  // handed back, even on an exception
      }
    } lend{renderer, hold.owns_lock() ? &shared.caches : nullptr, tree};
    if (lend.lent) renderer.swap_caches(*lend.lent, tree);
    shader_pass::install(renderer, device, queue);
    renderer.set_scale(scale);
    renderer.set_clock(float(time));
    renderer.set_glyph_cache(glyph_cache);
    renderer.text().sync_registered_fonts();
    zav::scene::RenderTarget target;
    target.rgba = out.data();
    target.width = width;
    target.height = height;
    target.stride = std::size_t(width) * 4;
    target.straight_alpha = true;
    renderer.set_memory_target(target);
    // A one-off render: damage records for later frames would be thrown away with the
    // renderer, so none are computed (the damage is full either way).
    const Damage damage = renderer.prepare(tree, root, width, height, false, device, queue);
    gpu::CommandEncoder encoder = device.create_command_encoder("snapshot");
    renderer.draw(tree, root, width, height, damage, device, queue, encoder, {}, {});
    queue.submit({encoder.finish()});
  }
  const gpu::PollResult waited = device.poll(true);
  heap::settle(tree);
  if (waited.error) return "the GPU didn't finish the snapshot: " + *waited.error;
  return std::nullopt;
}

Result snapshot_with(const gpu::Device& device, const gpu::Queue& queue,
                     const engine_core::tree::Tree& tree, engine_core::NodeId root,
                     std::uint32_t width, std::uint32_t height, bool glyph_cache, double scale,
                     double time) {
  if (auto e = size_error(device, width, height)) return *e;
  Snapshot snap;
  snap.width = width;
  snap.height = height;
  snap.rgba.resize(std::size_t(width) * height * 4);
  if (auto e = snapshot_into(device, queue, tree, root, width, height, glyph_cache, scale, time,
                             snap.rgba))
    return *e;
  return snap;
}

namespace {
struct DeviceSlot {
  std::mutex mutex;
  std::optional<std::pair<gpu::Device, gpu::Queue>> made;
};
DeviceSlot& slot() {
  static DeviceSlot s;
  return s;
}
}  // namespace

std::variant<std::pair<gpu::Device, gpu::Queue>, std::string> snapshot_device_from(
    const gpu::Instance& instance) {
  std::optional<gpu::Adapter> adapter = instance.request_adapter({});
  if (!adapter) adapter = instance.request_adapter({true, nullptr});
  if (!adapter) return std::string("no GPU adapter available to render a snapshot");
  std::string err;
  gpu::DeviceDescriptor dd;
  dd.label = "engine-py snapshot device";
  std::optional<gpu::Device> device = adapter->request_device(dd, &err);
  if (!device) return "couldn't create a GPU device for the snapshot: " + err;
  return std::make_pair(*device, device->queue());
}

std::variant<std::pair<gpu::Device, gpu::Queue>, std::string> snapshot_device() {
  if (auto e = gpu_choice::require_webgpu()) return *e;
  static std::once_flag first;
  std::call_once(first, [] { gpu_choice::log_adapter("first snapshot"); });
  DeviceSlot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.made) return *s.made;
  auto got = snapshot_device_from(gpu::Instance{});
  if (auto* ok = std::get_if<0>(&got)) s.made = *ok;
  return got;
}

Result snapshot(const engine_core::tree::Tree& tree, engine_core::NodeId root, std::uint32_t width,
                std::uint32_t height, double scale, double time, bool glyph_cache) {
  auto dev = snapshot_device();
  if (auto* e = std::get_if<std::string>(&dev)) return *e;
  const auto& [device, queue] = std::get<0>(dev);
  return snapshot_with(device, queue, tree, root, width, height, glyph_cache, scale, time);
}

}  // namespace engine_render::snapshot

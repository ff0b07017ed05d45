#include "engine_render/snapshot.h"

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "engine_render/gpu_choice.h"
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

Result snapshot_with(const gpu::Device& device, const gpu::Queue& queue,
                     const engine_core::tree::Tree& tree, engine_core::NodeId root,
                     std::uint32_t width, std::uint32_t height, bool glyph_cache, double scale,
                     double time) {
  const std::uint32_t max_side =
      std::min<std::uint32_t>(device.limits().max_texture_dimension_2d, 65535);
  if (width == 0 || height == 0 || width > max_side || height > max_side) {
    return "a snapshot of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is outside what this GPU can render (1 to " + std::to_string(max_side) +
           " on each side)";
  }
  gpu::TextureDescriptor td;
  td.label = "snapshot target";
  td.size = {width, height, 1};
  td.format = gpu::TextureFormat::Rgba8Unorm;
  td.usage =
      gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst | gpu::TextureUsage::RenderAttachment;
  gpu::Texture target = device.create_texture(td);
  gpu::TextureView view = target.create_view();

  std::optional<Snapshot> out;
  std::string error;
  {
    SharedCaches& shared = shared_caches();
    std::unique_lock<std::mutex> hold(shared.mutex, std::try_to_lock);
    WindowRenderer renderer(device, gpu::TextureFormat::Rgba8Unorm, width, height, true);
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
    // A one-off render: damage records for later frames would be thrown away with the
    // renderer, so none are computed (the damage is full either way).
    const Damage damage = renderer.prepare(tree, root, width, height, false, device, queue);
    gpu::CommandEncoder encoder = device.create_command_encoder("snapshot");
    renderer.draw(tree, root, width, height, damage, device, queue, encoder, target, view);
    queue.submit({encoder.finish()});
  }

  const std::uint32_t row = (width * 4 + 255) / 256 * 256;
  gpu::BufferDescriptor bd;
  bd.label = "snapshot readback";
  bd.size = std::uint64_t(row) * height;
  bd.usage = gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst;
  gpu::Buffer buffer = device.create_buffer(bd);
  gpu::CommandEncoder copy = device.create_command_encoder("snapshot copy");
  copy.copy_texture_to_buffer({target, 0, {}}, {buffer, {0, row, height}}, {width, height, 1});
  queue.submit({copy.finish()});

  // The mapping's completion travels over a one-shot channel.
  auto channel = std::make_shared<std::promise<gpu::MapStatus>>();
  std::future<gpu::MapStatus> received = channel->get_future();
  buffer.map_async(gpu::MapMode::Read, 0, 0, [channel](gpu::MapStatus s) mutable {
    if (channel) {
      channel->set_value(s);
      channel.reset();
    }
  });
  const gpu::PollResult waited = device.poll(true);
  if (waited.error) {
    buffer.destroy();
    target.destroy();
    return "the GPU didn't finish the snapshot: " + *waited.error;
  }
  if (received.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    buffer.destroy();
    target.destroy();
    return std::string("the snapshot readback never completed");
  }
  const gpu::MapStatus status = received.get();
  if (status != gpu::MapStatus::Success) {
    buffer.destroy();
    target.destroy();
    return std::string("couldn't read the snapshot back from the GPU: ") +
           gpu::map_status_text(status);
  }
  std::span<std::uint8_t> mapped = buffer.get_mapped_range(0, 0);
  if (mapped.size() < std::size_t(row) * height) {
    buffer.destroy();
    target.destroy();
    return std::string(
        "couldn't map the snapshot: the mapped range is smaller than the read-back buffer");
  }
  Snapshot snap;
  snap.width = width;
  snap.height = height;
  snap.rgba.resize(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::copy_n(mapped.data() + std::size_t(row) * y, std::size_t(width) * 4,
                snap.rgba.data() + std::size_t(width) * 4 * y);
  }
  unpremultiply(snap.rgba);
  buffer.unmap();
  buffer.destroy();
  target.destroy();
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

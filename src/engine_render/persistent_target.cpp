#include "engine_render/persistent_target.h"

#include <algorithm>

namespace engine_render {

namespace gpu = zav::gpu;

PersistentTarget::PersistentTarget(const gpu::Device& device, gpu::TextureFormat format,
                                   std::uint32_t width, std::uint32_t height)
    : format_(format),
      width_(std::max<std::uint32_t>(width, 1)),
      height_(std::max<std::uint32_t>(height, 1)) {
  gpu::TextureDescriptor d;
  d.label = "zav persistent target";
  d.size = {width_, height_, 1};
  d.format = format;
  d.usage =
      gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst | gpu::TextureUsage::RenderAttachment;
  texture_ = device.create_texture(d);
  view_ = texture_.create_view();
}

void PersistentTarget::shift_region(const gpu::Device& device, gpu::CommandEncoder& encoder,
                                    std::uint32_t ux0, std::uint32_t uy0, std::uint32_t ux1,
                                    std::uint32_t uy1, std::int64_t dx, std::int64_t dy) {
  std::int64_t x0 = std::min<std::int64_t>(width_, ux0), x1 = std::min<std::int64_t>(width_, ux1);
  std::int64_t y0 = std::min<std::int64_t>(height_, uy0), y1 = std::min<std::int64_t>(height_, uy1);
  x0 = std::max(x0, x0 - dx);
  x1 = std::min(x1, x1 - dx);
  y0 = std::max(y0, y0 - dy);
  y1 = std::min(y1, y1 - dy);
  if (x0 >= x1 || y0 >= y1) return;
  if (!scratch_) {
    gpu::TextureDescriptor d;
    d.label = "zav persistent target scratch";
    d.size = {width_, height_, 1};
    d.format = format_;
    d.usage = gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst;
    scratch_ = device.create_texture(d);
  }
  const gpu::Extent3d size{std::uint32_t(x1 - x0), std::uint32_t(y1 - y0), 1};
  const gpu::Origin3d from{std::uint32_t(x0), std::uint32_t(y0), 0};
  encoder.copy_texture_to_texture({texture_, 0, from}, {scratch_, 0, from}, size);
  encoder.copy_texture_to_texture(
      {scratch_, 0, from}, {texture_, 0, {std::uint32_t(x0 + dx), std::uint32_t(y0 + dy), 0}},
      size);
}

}  // namespace engine_render

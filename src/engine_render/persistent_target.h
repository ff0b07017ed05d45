// The offscreen texture a window keeps between frames, so that a partial
// frame only redraws its damage, and the scroll blit inside it.
#pragma once

#include <cstdint>

#include "geom/point.h"
#include "gpu/gpu.h"

namespace engine_render {

class PersistentTarget {
 public:
  // Sides below 1 become 1.
  PersistentTarget(const zav::gpu::Device& device, zav::gpu::TextureFormat format,
                   std::uint32_t width, std::uint32_t height);

  // Moves the part of `source` that stays inside it by (dx, dy), in place.
  // Recorded into `encoder`.
  void shift_region(zav::gpu::CommandEncoder& encoder, std::uint32_t x0, std::uint32_t y0,
                    std::uint32_t x1, std::uint32_t y1, std::int64_t dx, std::int64_t dy);

  const zav::gpu::Texture& texture() const { return texture_; }
  const zav::gpu::TextureView& view() const { return view_; }
  zav::gpu::TextureFormat format() const { return format_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  zav::gpu::Texture texture_;
  zav::gpu::TextureView view_;
  zav::gpu::TextureFormat format_;
  std::uint32_t width_, height_;
};

// Moves the part of `source` (x0, y0)-(x1, y1) of a texture that stays inside it by
// (dx, dy), in place: the scroll blit. Recorded into `encoder`.
void shift_texture(zav::gpu::CommandEncoder& encoder, const zav::gpu::Texture& texture,
                   std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                   std::int64_t dx, std::int64_t dy);

}  // namespace engine_render

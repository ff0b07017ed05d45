/*
 * Keeps one texture per window between frames and moves pixels inside it for scrolling. The
 * constructor creates the texture and its view once, and shift_region forwards to shift_texture.
 * shift_texture clips the rectangle and the offset, then records a CPU copy into the encoder that
 * runs later on the texture's pixels.
 */
#include "engine_render/persistent_target.h"

#include <algorithm>
#include <cstring>

namespace engine_render {

namespace gpu = zav::gpu;

// Each side is at least 1, so a zero-sized window still gets a 1x1 texture. The copy usages allow
// blits, and the render usage lets frames draw into it.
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
  // The view is taken from the texture that was just created, so it always refers to texture_.
  texture_ = device.create_texture(d);
  view_ = texture_.create_view();
}

void PersistentTarget::shift_region(gpu::CommandEncoder& encoder, std::uint32_t ux0,
                                    std::uint32_t uy0, std::uint32_t ux1, std::uint32_t uy1,
                                    std::int64_t dx, std::int64_t dy) {
  shift_texture(encoder, texture_, ux0, uy0, ux1, uy1, dx, dy);
}

void shift_texture(gpu::CommandEncoder& encoder, const gpu::Texture& texture, std::uint32_t ux0,
                   std::uint32_t uy0, std::uint32_t ux1, std::uint32_t uy1, std::int64_t dx,
                   std::int64_t dy) {
  const std::int64_t W = texture.width(), H = texture.height();
  // The corners are clamped to the texture first, so a rectangle that runs past the edge only
  // covers the part that exists.
  std::int64_t x0 = std::min<std::int64_t>(W, ux0), x1 = std::min<std::int64_t>(W, ux1);
  std::int64_t y0 = std::min<std::int64_t>(H, uy0), y1 = std::min<std::int64_t>(H, uy1);
  // The source span shrinks so that its destination stays inside the clamped rectangle. With x0=0,
  // x1=100 and dx=10, columns 0..89 move to 10..99.
  x0 = std::max(x0, x0 - dx);
  x1 = std::min(x1, x1 - dx);
  y0 = std::max(y0, y0 - dy);
  y1 = std::min(y1, y1 - dy);
  // An empty rectangle, or a shift as large as the rectangle, records nothing.
  if (x0 >= x1 || y0 >= y1) return;
  // In place, row by row: rows moving down are taken from the bottom up, so
  // no row is overwritten before it is read; memmove handles the overlap
  // within a row.
  encoder.record_work(
      [texture, x0, x1, y0, y1, dx, dy] {
        auto px = texture.pixels();
        // Rows are read as width x 4 bytes, with no padding.
        const std::size_t stride = std::size_t(texture.width()) * 4;
        // With dy > 0 the deepest row written is y1-1+dy, and otherwise y1-1; the check covers
        // both cases before any byte moves.
        if (px.size() < stride * std::size_t(y1 + std::max<std::int64_t>(dy, 0))) return;
        const std::size_t bytes = std::size_t(x1 - x0) * 4;
        auto move_row = [&](std::int64_t y) {
          std::memmove(px.data() + std::size_t(y + dy) * stride + std::size_t(x0 + dx) * 4,
                       px.data() + std::size_t(y) * stride + std::size_t(x0) * 4, bytes);
        };
        if (dy > 0) {
          for (std::int64_t y = y1 - 1; y >= y0; --y) move_row(y);
        } else {
          for (std::int64_t y = y0; y < y1; ++y) move_row(y);
        }
      },
      {texture});
}

}  // namespace engine_render

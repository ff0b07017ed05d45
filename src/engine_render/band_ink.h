// What a window renderer knows of the band of pixels its vertical scroll blits
// move: per row, the columns whose pixels may differ from one pixel value (the
// view's backdrop, as a rule). A blit then reads only those columns of each row
// it moves and clears only those of each row it leaves, instead of the whole
// band; a long text's short lines cost what they cover.
//
// The knowledge holds for one texture and the rows of one band (its sides may
// move from frame to frame, as content comes and goes). It is brought up to date by
// the work this class records (the move, and a look at the rows each frame
// repaints); anything else that writes the texture must call forget().
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/gpu.h"
#include "scene/scene.h"

namespace engine_render {

class BandInk {
 public:
  // Records into `encoder` the move of the band (x0, y0)-(x1, y1) of `texture` by
  // `dy` rows, in place, as shift_texture does with no sideways offset. The band's
  // rows are looked at in full first when nothing is known of them.
  static void shift(const std::shared_ptr<BandInk>& ink, zav::gpu::CommandEncoder& encoder,
                    const zav::gpu::Texture& texture, std::uint32_t x0, std::uint32_t y0,
                    std::uint32_t x1, std::uint32_t y1, std::int64_t dy);
  // Records into `encoder` a look at the rows of the band that `regions` (drawn
  // into `texture` just before) repaint.
  static void repainted(const std::shared_ptr<BandInk>& ink, zav::gpu::CommandEncoder& encoder,
                        const zav::gpu::Texture& texture,
                        const std::vector<zav::scene::RegionRect>& regions);
  // Something else wrote the texture: nothing is known of its pixels.
  void forget() { valid_ = false; }
  // Something else wrote `written`: forgets what is known when that is the texture.
  void forget(const zav::gpu::Texture& written) {
    if (texture_.lock() == written.d_) valid_ = false;
  }
  bool known() const { return valid_; }

  // A row's columns [lo, hi) that may differ from the backdrop value; none when lo >= hi.
  struct Span {
    std::uint32_t lo = 0, hi = 0;
  };
  // For tests: the band and its rows' spans, from y0 down.
  const std::vector<Span>& rows() const { return rows_; }

 private:
  bool holds(const zav::gpu::Texture& t, std::uint32_t y0, std::uint32_t y1) const;
  void look_at_all(std::uint8_t* px, std::size_t stride);
  void move_sides(std::uint8_t* px, std::size_t stride, std::uint32_t x0, std::uint32_t x1);
  Span look_at(const std::uint8_t* row, std::uint32_t from, std::uint32_t to) const;
  void move(std::uint8_t* px, std::size_t stride, std::int64_t dy);

  std::weak_ptr<zav::gpu::TextureData> texture_;
  std::uint32_t x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
  std::uint32_t backdrop_ = 0;
  std::vector<Span> rows_;
  bool valid_ = false;
};

}  // namespace engine_render

#include "engine_render/band_ink.h"

#include <algorithm>
#include <cstring>

namespace engine_render {

namespace gpu = zav::gpu;

namespace {

// How many rows ahead of the copy, and how many cache lines of each row, are prefetched.
constexpr std::int64_t kAhead = 8;
constexpr std::uint32_t kAheadLines = 4;

std::uint32_t pixel_at(const std::uint8_t* row, std::uint32_t x) {
  std::uint32_t v;
  std::memcpy(&v, row + std::size_t(x) * 4, 4);
  return v;
}

void fill(std::uint8_t* row, std::uint32_t from, std::uint32_t to, std::uint32_t value) {
  for (std::uint32_t x = from; x < to; ++x) std::memcpy(row + std::size_t(x) * 4, &value, 4);
}

}  // namespace

bool BandInk::holds(const gpu::Texture& t, std::uint32_t y0, std::uint32_t y1) const {
  return valid_ && texture_.lock() == t.d_ && y0 == y0_ && y1 == y1_ &&
         rows_.size() == std::size_t(y1 - y0);
}

BandInk::Span BandInk::look_at(const std::uint8_t* row, std::uint32_t from,
                               std::uint32_t to) const {
  std::uint32_t lo = from;
  while (lo < to && pixel_at(row, lo) == backdrop_) ++lo;
  if (lo == to) return {};
  std::uint32_t hi = to;
  while (hi > lo && pixel_at(row, hi - 1) == backdrop_) --hi;
  return {lo, hi};
}

void BandInk::look_at_all(std::uint8_t* px, std::size_t stride) {
  // Any value would do; the band's top right pixel is the view's backdrop as a rule.
  backdrop_ = pixel_at(px + std::size_t(y0_) * stride, x1_ - 1);
  rows_.resize(std::size_t(y1_ - y0_));
  for (std::uint32_t y = y0_; y < y1_; ++y)
    rows_[y - y0_] = look_at(px + std::size_t(y) * stride, x0_, x1_);
  valid_ = true;
}

// The same rows with other columns (content came or went at the band's sides):
// each row keeps what it knew inside the new columns and looks only at those
// it did not hold.
void BandInk::move_sides(std::uint8_t* px, std::size_t stride, std::uint32_t x0, std::uint32_t x1) {
  auto hull = [](Span a, Span b) {
    if (a.lo >= a.hi) return b;
    if (b.lo >= b.hi) return a;
    return Span{std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
  };
  for (std::uint32_t y = y0_; y < y1_; ++y) {
    const std::uint8_t* row = px + std::size_t(y) * stride;
    Span& r = rows_[y - y0_];
    r = {std::max(r.lo, x0), std::min(r.hi, x1)};
    if (x0 < x0_) r = hull(r, look_at(row, x0, std::min(x1, x0_)));
    if (x1 > x1_) r = hull(r, look_at(row, std::max(x0, x1_), x1));
  }
  x0_ = x0;
  x1_ = x1;
}

// Each row that receives another row takes that row's span and clears what is
// left of its own; rows moving down are taken from the bottom up, so no row is
// overwritten before it is read. The rows nothing moves into keep their pixels
// (the frame repaints them) and are taken to differ anywhere until looked at.
void BandInk::move(std::uint8_t* px, std::size_t stride, std::int64_t dy) {
  const std::int64_t n = std::int64_t(rows_.size());
  std::vector<Span> after(rows_.size(), Span{x0_, x1_});
  const std::int64_t step = dy > 0 ? -1 : 1;
  auto one = [&](std::int64_t i) {
    const std::int64_t from = i - dy;
    if (from < 0 || from >= n) return;
    // The start of a span a few rows on is asked for early: each row's copy would
    // otherwise begin with a wait for memory the frame has not touched yet.
    if (const std::int64_t next = from + kAhead * step; next >= 0 && next < n) {
      const Span a = rows_[std::size_t(next)];
      const std::uint8_t* p = px + std::size_t(y0_ + next) * stride + std::size_t(a.lo) * 4;
      for (std::uint32_t line = 0; line < kAheadLines && a.lo + line * 16 < a.hi; ++line)
        __builtin_prefetch(p + line * 64);
    }
    const Span s = rows_[std::size_t(from)], d = rows_[std::size_t(i)];
    std::uint8_t* to = px + std::size_t(y0_ + i) * stride;
    if (s.lo < s.hi) {
      std::memmove(to + std::size_t(s.lo) * 4, px + std::size_t(y0_ + from) * stride + s.lo * 4,
                   std::size_t(s.hi - s.lo) * 4);
      fill(to, d.lo, std::min(d.hi, s.lo), backdrop_);
      fill(to, std::max(d.lo, s.hi), d.hi, backdrop_);
    } else {
      fill(to, d.lo, d.hi, backdrop_);
    }
    after[std::size_t(i)] = s;
  };
  if (dy > 0) {
    for (std::int64_t i = n - 1; i >= 0; --i) one(i);
  } else {
    for (std::int64_t i = 0; i < n; ++i) one(i);
  }
  rows_ = std::move(after);
}

void BandInk::shift(const std::shared_ptr<BandInk>& ink, gpu::CommandEncoder& encoder,
                    const gpu::Texture& texture, std::uint32_t x0, std::uint32_t y0,
                    std::uint32_t x1, std::uint32_t y1, std::int64_t dy) {
  x1 = std::min(x1, texture.width());
  y1 = std::min(y1, texture.height());
  if (x0 >= x1 || y0 >= y1 || dy == 0) return;
  encoder.record_work(
      [ink, texture, x0, y0, x1, y1, dy] {
        auto px = texture.pixels();
        const std::size_t stride = std::size_t(texture.width()) * 4;
        if (px.size() < stride * y1) {
          ink->forget();
          return;
        }
        if (!ink->holds(texture, y0, y1)) {
          ink->texture_ = texture.d_;
          ink->x0_ = x0, ink->y0_ = y0, ink->x1_ = x1, ink->y1_ = y1;
          ink->look_at_all(px.data(), stride);
        } else if (x0 != ink->x0_ || x1 != ink->x1_) {
          ink->move_sides(px.data(), stride, x0, x1);
        }
        ink->move(px.data(), stride, dy);
      },
      {texture});
}

void BandInk::repainted(const std::shared_ptr<BandInk>& ink, gpu::CommandEncoder& encoder,
                        const gpu::Texture& texture,
                        const std::vector<zav::scene::RegionRect>& regions) {
  encoder.record_work(
      [ink, texture, regions] {
        if (!ink->valid_ || ink->texture_.lock() != texture.d_) return;
        auto px = texture.pixels();
        const std::size_t stride = std::size_t(texture.width()) * 4;
        if (px.size() < stride * ink->y1_) {
          ink->forget();
          return;
        }
        for (const zav::scene::RegionRect& r : regions) {
          if (r.x1 <= ink->x0_ || r.x0 >= ink->x1_) continue;
          const std::uint32_t from = std::max<std::uint32_t>(r.y0, ink->y0_);
          const std::uint32_t to = std::min<std::uint32_t>(r.y1, ink->y1_);
          for (std::uint32_t y = from; y < to; ++y)
            ink->rows_[y - ink->y0_] =
                ink->look_at(px.data() + std::size_t(y) * stride, ink->x0_, ink->x1_);
        }
      },
      {texture});
}

}  // namespace engine_render

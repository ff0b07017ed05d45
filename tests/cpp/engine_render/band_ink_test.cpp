// The band a vertical scroll blit moves, copied row span by row span: after every
// move and every repaint the texture must equal the same band moved whole, row by row.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "damage_test_util.h"
#include "engine_render/band_ink.h"

namespace engine_render {
namespace {

using namespace testing;

constexpr std::uint32_t W = 48, H = 40, X0 = 4, X1 = 44, Y0 = 3, Y1 = 37;
constexpr std::uint32_t kBackdrop = 0xff342c28;

// A row of the band: the backdrop with one run of ink of random colours, or none.
void ink_row(std::uint8_t* row, std::mt19937& rng) {
  for (std::uint32_t x = X0; x < X1; ++x) std::memcpy(row + x * 4, &kBackdrop, 4);
  if (rng() % 4 == 0) return;
  const std::uint32_t a = X0 + rng() % (X1 - X0), b = a + rng() % (X1 - a + 1);
  for (std::uint32_t x = a; x < b; ++x) {
    const std::uint32_t v = rng() | 0xff000000u;
    std::memcpy(row + x * 4, &v, 4);
  }
}

// The reference: the rows of the band's columns [x0, x1) that stay inside it moved whole.
void move_whole(std::vector<std::uint8_t>& px, std::int64_t dy, std::uint32_t x0,
                std::uint32_t x1) {
  const std::size_t stride = W * 4;
  auto one = [&](std::int64_t y) {
    const std::int64_t from = y - dy;
    if (from < Y0 || from >= Y1) return;
    std::memmove(&px[std::size_t(y) * stride + x0 * 4], &px[std::size_t(from) * stride + x0 * 4],
                 (x1 - x0) * 4);
  };
  if (dy > 0)
    for (std::int64_t y = Y1 - 1; y >= std::int64_t(Y0); --y) one(y);
  else
    for (std::int64_t y = Y0; y < Y1; ++y) one(y);
}

TEST(BandInk, MovingRowSpansEqualsMovingTheWholeBand) {
  // Steps: a move by dy rows of the band's columns [x0, x1) (its sides move as content
  // comes and goes), or (dy 0) a repaint of rows [from, to) of the band's ink.
  struct Step {
    std::int64_t dy;
    std::uint32_t from = 0, to = 0;
    std::uint32_t x0 = X0, x1 = X1;
  };
  const Step steps[] = {{-3},
                        {-3},
                        {0, Y1 - 3, Y1},
                        {5},
                        {0, Y0, Y0 + 5},
                        {-1},
                        {-1},
                        {0, 10, 30},
                        {2},
                        {-7},
                        {0, Y0, Y1},
                        {33},
                        {-33},
                        {0, Y0, Y0 + 1},
                        {-1},
                        {-2, 0, 0, X0 + 5, X1 - 6},
                        {0, 8, 12},
                        {3, 0, 0, X0 + 2, X1},
                        {-4, 0, 0, X0 + 20, X1},
                        {1, 0, 0, X0, X1 - 20},
                        {-1}};
  // With the parameter the band's top right pixel, taken for the backdrop, is ink.
  for (bool odd_corner : {false, true}) {
    gpu::Device device = damage_test_device();
    gpu::Queue queue = device.queue();
    gpu::TextureDescriptor d;
    d.size = {W, H, 1};
    d.format = gpu::TextureFormat::Rgba8Unorm;
    d.usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc;
    const gpu::Texture tex = device.create_texture(d);
    std::mt19937 rng(odd_corner ? 7 : 3);
    auto px = tex.pixels();
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(rng());  // outside the band
    for (std::uint32_t y = Y0; y < Y1; ++y) ink_row(px.data() + y * W * 4, rng);
    if (odd_corner) std::memset(px.data() + (Y0 * W + X1 - 1) * 4, 0x7f, 4);
    std::vector<std::uint8_t> want(px.begin(), px.end());
    auto ink = std::make_shared<BandInk>();
    int n = 0;
    for (const Step& s : steps) {
      gpu::CommandEncoder enc = device.create_command_encoder();
      if (s.dy != 0) {
        BandInk::shift(ink, enc, tex, s.x0, Y0, s.x1, Y1, s.dy);
        move_whole(want, s.dy, s.x0, s.x1);
      } else {
        for (std::uint32_t y = s.from; y < s.to; ++y) ink_row(px.data() + y * W * 4, rng);
        std::copy(px.begin(), px.end(), want.begin());
        BandInk::repainted(ink, enc, tex,
                           {{std::uint16_t(X0 + 2), std::uint16_t(s.from), std::uint16_t(X0 + 3),
                             std::uint16_t(s.to)}});
      }
      queue.submit({enc.finish()});
      ++n;
      ASSERT_TRUE(std::equal(want.begin(), want.end(), px.begin()))
          << "step " << n << (odd_corner ? " with ink in the corner" : "");
      ASSERT_TRUE(ink->known()) << "step " << n;
    }
  }
}

}  // namespace
}  // namespace engine_render

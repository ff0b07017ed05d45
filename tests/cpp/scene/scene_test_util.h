// Helpers for scene pixel tests. Pixels are premultiplied RGBA8; channel
// comparisons take a tolerance in 8-bit levels.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "geom/shapes.h"
#include "scene/scene.h"

namespace scene_test {

using namespace zav::scene;
namespace geom = zav::geom;

// Owns a tightly packed RGBA8 buffer with rows top to bottom and a row stride of width * 4 bytes;
// fill sets every byte, so the default 0 is transparent black.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;

  Image(uint32_t w, uint32_t h, uint8_t fill = 0)
      : width(w), height(h), rgba(size_t(w) * h * 4, fill) {}
  // The target points into rgba without owning it, so the vector must not be resized while a
  // render writes through it.
  RenderTarget target() { return {rgba.data(), width, height, size_t(width) * 4}; }
  // There is no bounds check; the byte offset is (y * width + x) * 4, e.g. x 3, y 1 on a width of
  // 8 starts at byte 44.
  std::array<int, 4> at(int x, int y) const {
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// Premultiplied expectation from a straight colour in 0..1.
inline std::array<int, 4> premul(double r, double g, double b, double a = 1.0) {
  // Each colour is multiplied by alpha before scaling, then rounded half away from zero: (1, 0.5,
  // 0, 0.5) gives (128, 64, 0, 128).
  return {int(std::lround(r * a * 255)), int(std::lround(g * a * 255)),
          int(std::lround(b * a * 255)), int(std::lround(a * 255))};
}

// Fails on any channel off by more than tol, so tol 0 demands equality; the message prints both
// whole tuples.
inline ::testing::AssertionResult near(std::array<int, 4> got, std::array<int, 4> want, int tol) {
  for (int i = 0; i < 4; ++i)
    if (std::abs(got[i] - want[i]) > tol)
      return ::testing::AssertionFailure()
             << "got (" << got[0] << "," << got[1] << "," << got[2] << "," << got[3] << ") want ("
             << want[0] << "," << want[1] << "," << want[2] << "," << want[3] << ") tolerance "
             << tol;
  return ::testing::AssertionSuccess();
}

// Renders the whole scene with no region list; an error is a non-fatal failure, and the image is
// still returned.
inline Image render(const Scene& s, const ImageResolver& images = {}) {
  Image img(s.width(), s.height());
  Renderer r;
  auto err = r.render(s, img.target(), {}, images);
  EXPECT_FALSE(err) << *err;
  return img;
}

// A resolver over images kept in a map (premultiplied RGBA8).
struct ImageTable {
  std::map<uint64_t, Image> images;
  // The lambda captures this, so the table must outlive the resolver; std::map nodes do not move
  // on insertion, so views stay valid until their entry is erased.
  ImageResolver resolver() {
    return [this](uint64_t id) -> std::optional<ImageView> {
      auto it = images.find(id);
      if (it == images.end()) return std::nullopt;
      return ImageView{it->second.rgba.data(), it->second.width, it->second.height,
                       size_t(it->second.width) * 4, 1};
    };
  }
};

}  // namespace scene_test

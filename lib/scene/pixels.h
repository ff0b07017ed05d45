// Pixel helpers private to the rasteriser: the one conversion between our
// premultiplied RGBA8 and Cairo's ARGB32 (premultiplied, native-endian
// 0xAARRGGBB words), and the Gaussian blur.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zav::scene::detail {

// RGBA8 -> ARGB32. Colour channels above alpha are clamped to alpha so
// malformed premultiplied input cannot overflow compositing.
void rgba_to_cairo(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                   uint32_t width, uint32_t height);
// ARGB32 -> RGBA8.
void cairo_to_rgba(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                   uint32_t width, uint32_t height);

// How far a blur of this standard deviation reads and writes beyond a pixel: the fast
// blur (gaussian_blur) and the SVG filter blur (filter_blur).
int blur_margin(double std_dev);
int filter_blur_margin(double std_dev);

// Blurs an image of `channels` interleaved 8-bit channels in place; pixels
// outside the image count as zero. Exact kernel for small deviations, three
// box passes otherwise.
void gaussian_blur(uint8_t* data, int width, int height, size_t stride, int channels,
                   double std_dev);

// Blurs premultiplied ARGB32 pixels in place the way SVG filters do, in sRGB or in linear
// light (8-bit, premultiplied, back to sRGB afterwards): a recursive Gaussian below a
// deviation of 2 pixels, five box passes from there up.
void filter_blur(uint8_t* data, int width, int height, size_t stride, double std_dev,
                         bool linear_light);

}  // namespace zav::scene::detail

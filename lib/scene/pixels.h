// Pixel helpers private to the rasteriser: the one conversion between our
// premultiplied RGBA8 and Cairo's ARGB32 (premultiplied, native-endian
// 0xAARRGGBB words), and the Gaussian blur.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zav::scene::detail {

// RGBA8 -> ARGB32. Colour channels above alpha are clamped to alpha so
// malformed premultiplied input cannot overflow compositing.
void rgba_to_cairo(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                   uint32_t width, uint32_t height);
// ARGB32 -> RGBA8.
void cairo_to_rgba(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                   uint32_t width, uint32_t height);
// ARGB32 -> BGRA8 (on a little-endian machine the same bytes: a row copy, or
// nothing when src and dst are the same).
void cairo_to_bgra(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                   uint32_t width, uint32_t height);
// ARGB32 -> straight-alpha RGBA8: each colour channel c of a pixel whose alpha a is
// 1..254 becomes min(255, (c * 255 + a / 2) / a); alpha 0 and 255 keep theirs.
void cairo_to_straight_rgba(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                            uint32_t width, uint32_t height);

// The premultiplied ARGB32 word Cairo paints for a solid colour given as
// channels in 0..1 (clamped; a channel that is not finite counts as 0): each
// premultiplied channel taken to 16 bits, rounded, then its high byte.
uint32_t solid_pixel(float r, float g, float b, float a);

// The luminance (kr R + kg G + kb B, rounded) of an ARGB32 word's colour: image masks
// weigh with 0.2126, 0.7152, 0.0722; luminance layers with SVG's 0.2125, 0.7154, 0.0721.
inline uint8_t luminance(uint32_t argb, double kr = 0.2126, double kg = 0.7152,
                         double kb = 0.0722) {
  const double r = (argb >> 16) & 255, g = (argb >> 8) & 255, b = argb & 255;
  const double l = kr * r + kg * g + kb * b + 0.5;
  return uint8_t(l < 255 ? l : 255);
}

// Premultiplied ARGB32 pixels in place: each alpha becomes the luminance of the pixel's
// (premultiplied) colour (0.2125 R + 0.7154 G + 0.0721 B), and the colour black.
void luminance_to_alpha(uint8_t* data, int width, int height, size_t stride);

// Scales every 8-bit channel by an opacity in 0..1, each product rounded to the nearest
// level (halves to even) in single precision. Returns false, touching nothing, when the
// opacity changes no level.
bool scale_by_opacity(uint8_t* data, int width, int height, size_t stride, float opacity);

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
// deviation of 2 pixels, five box passes from there up. With a flood colour (straight
// 8-bit ARGB), the blurred alpha then floods it: the colour premultiplied at 8 bits in the
// blur's colour space, each level scaled by the pixel's alpha (rounded).
void filter_blur(uint8_t* data, int width, int height, size_t stride, double std_dev,
                 bool linear_light, std::optional<uint32_t> flood = std::nullopt);

}  // namespace zav::scene::detail

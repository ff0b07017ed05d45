#include "scene/pixels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace zav::scene::detail {

uint32_t solid_pixel(float r, float g, float b, float a) {
  auto unit = [](float v) { return std::isfinite(v) ? double(std::clamp(v, 0.0f, 1.0f)) : 0.0; };
  const double alpha = unit(a);
  // A double in 0..1 to 16 bits as Cairo rounds it; the word keeps the high byte.
  auto high = [](double v) { return uint32_t(uint16_t(v * 65535.0 + 0.5)) >> 8; };
  return high(alpha) << 24 | high(unit(r) * alpha) << 16 | high(unit(g) * alpha) << 8 |
         high(unit(b) * alpha);
}

void rgba_to_cairo(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                   uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint32_t* d = reinterpret_cast<uint32_t*>(dst + y * dst_stride);
    for (uint32_t x = 0; x < width; ++x, s += 4) {
      uint32_t a = s[3];
      uint32_t r = std::min<uint32_t>(s[0], a), g = std::min<uint32_t>(s[1], a),
               b = std::min<uint32_t>(s[2], a);
      d[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
}

namespace {
// ARGB32 words to R, G, B, A bytes, or B, G, R, A ones.
void cairo_to_bytes(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                    uint32_t width, uint32_t height, bool bgra) {
  const int red = bgra ? 2 : 0, blue = bgra ? 0 : 2;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + y * src_stride;
    uint8_t* d = dst + y * dst_stride;
    if constexpr (std::endian::native == std::endian::little) {
      if (bgra) {
        // The same bytes: a copy, or nothing in place.
        if (s != d) std::memcpy(d, s, size_t(width) * 4);
        continue;
      }
      // Whole words, red and blue swapped: the compiler turns this into vector shuffles.
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, s + size_t(x) * 4, 4);
        const uint32_t o = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(d + size_t(x) * 4, &o, 4);
      }
    } else {
      for (uint32_t x = 0; x < width; ++x) {
        uint32_t v;
        std::memcpy(&v, s + size_t(x) * 4, 4);
        d[4 * x + red] = uint8_t(v >> 16);
        d[4 * x + 1] = uint8_t(v >> 8);
        d[4 * x + blue] = uint8_t(v);
        d[4 * x + 3] = uint8_t(v >> 24);
      }
    }
  }
}
}  // namespace

void cairo_to_rgba(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                   uint32_t width, uint32_t height) {
  cairo_to_bytes(src, src_stride, dst, dst_stride, width, height, false);
}

void cairo_to_bgra(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                   uint32_t width, uint32_t height) {
  cairo_to_bytes(src, src_stride, dst, dst_stride, width, height, true);
}

void cairo_to_straight_rgba(const uint8_t* src, size_t src_stride, uint8_t* dst, size_t dst_stride,
                            uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* d = dst + y * dst_stride;
    // The row converted whole first (vector shuffles), then the few translucent
    // pixels mended while the row is still in the cache.
    cairo_to_rgba(src + y * src_stride, src_stride, d, dst_stride, width, 1);
    for (uint32_t x = 0; x < width; ++x, d += 4) {
      const unsigned a = d[3];
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(std::min(255u, (d[c] * 255u + a / 2) / a));
    }
  }
}

void luminance_to_alpha(uint8_t* data, int width, int height, size_t stride) {
  for (int y = 0; y < height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + stride * size_t(y));
    for (int x = 0; x < width; ++x)
      if (row[x] != 0)
        row[x] = uint32_t(luminance(row[x], 0.2125, 0.7154, 0.0721)) << 24;  // clear: only read
  }
}

bool scale_by_opacity(uint8_t* data, int width, int height, size_t stride, float opacity) {
  std::array<uint8_t, 256> lut;
  bool identity = true;
  const float o = std::clamp(opacity, 0.0f, 1.0f);
  for (int v = 0; v < 256; ++v) {
    const float scaled = float(v) * (1.0f / 255.0f) * o * 255.0f;
    lut[size_t(v)] = uint8_t(std::clamp(std::nearbyint(scaled), 0.0f, 255.0f));
    identity = identity && lut[size_t(v)] == v;
  }
  if (identity) return false;
  // Clear pixels stay clear and are only read: a fresh layer's untouched pages stay shared.
  auto scale = [&lut](uint32_t& p) {
    const uint32_t v = p;
    if (v != 0)
      p = uint32_t(lut[v >> 24]) << 24 | uint32_t(lut[(v >> 16) & 255]) << 16 |
          uint32_t(lut[(v >> 8) & 255]) << 8 | lut[v & 255];
  };
  constexpr int kRun = 16;  // clear runs of this many pixels are skipped at once
  for (int y = 0; y < height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + stride * size_t(y));
    int x = 0;
    for (; x + kRun <= width; x += kRun) {
      uint32_t any = 0;
      for (int i = 0; i < kRun; ++i) any |= row[x + i];
      if (any)
        for (int i = 0; i < kRun; ++i) scale(row[x + i]);
    }
    for (; x < width; ++x) scale(row[x]);
  }
  return true;
}

namespace {

constexpr double kExactBelow =
    2.0;  // deviations below this use a kernel (or a recursive filter), not boxes

// Radii of N box passes approximating a Gaussian of deviation sigma: odd widths wl and
// wl + 2 around the ideal width sqrt(12 sigma^2 / N + 1), as many of the smaller as bring
// the combined variance closest to sigma^2.
template <int N>
std::array<int, N> box_radii(double sigma) {
  const double n = N;
  double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
  int wl = int(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  int wu = wl + 2;
  const double w = wl;
  double m_ideal = (12.0 * sigma * sigma - n * w * w - 4.0 * n * w - 3.0 * n) / (-4.0 * w - 4.0);
  int m = int(std::lround(m_ideal));
  std::array<int, N> r{};
  for (int i = 0; i < N; ++i) r[i] = ((i < m ? wl : wu) - 1) / 2;
  return r;
}

std::vector<uint32_t> kernel(double sigma, int& radius) {
  radius = std::max(1, int(std::ceil(3.0 * sigma)));
  std::vector<double> w(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += w[i + radius] = std::exp(-(i * i) / (2 * sigma * sigma));
  std::vector<uint32_t> k(w.size());
  for (size_t i = 0; i < w.size(); ++i) k[i] = uint32_t(std::lround(w[i] / sum * 65536.0));
  return k;
}

// Horizontal pass over every row: box of radius r (kernel empty) or the kernel.
void pass_h(uint8_t* data, int width, int height, size_t stride, int ch, int r,
            const std::vector<uint32_t>& k) {
  std::vector<uint8_t> line(size_t(width) * ch);
  const uint32_t d = uint32_t(2 * r + 1);
  const double inv = 1.0 / d;  // sum / d never ends in exactly one half: d is odd
  for (int y = 0; y < height; ++y) {
    uint8_t* row = data + size_t(y) * stride;
    std::memcpy(line.data(), row, line.size());
    for (int c = 0; c < ch; ++c) {
      if (k.empty()) {
        uint32_t sum = 0;
        for (int j = 0; j <= std::min(r, width - 1); ++j) sum += line[size_t(j) * ch + c];
        for (int x = 0; x < width; ++x) {
          row[size_t(x) * ch + c] = uint8_t(sum * inv + 0.5);
          int add = x + r + 1, sub = x - r;
          if (add < width) sum += line[size_t(add) * ch + c];
          if (sub >= 0) sum -= line[size_t(sub) * ch + c];
        }
      } else {
        for (int x = 0; x < width; ++x) {
          uint32_t acc = 0;
          int j0 = std::max(0, x - r), j1 = std::min(width - 1, x + r);
          for (int j = j0; j <= j1; ++j) acc += k[size_t(j - x + r)] * line[size_t(j) * ch + c];
          row[size_t(x) * ch + c] = uint8_t(std::min<uint32_t>(255, (acc + 32768) >> 16));
        }
      }
    }
  }
}

void pass_v(uint8_t* data, int width, int height, size_t stride, int ch, int r,
            const std::vector<uint32_t>& k) {
  const size_t row_bytes = size_t(width) * ch;
  std::vector<uint8_t> copy(row_bytes * height);
  for (int y = 0; y < height; ++y) std::memcpy(&copy[row_bytes * y], data + stride * y, row_bytes);
  if (k.empty()) {
    const uint32_t d = uint32_t(2 * r + 1);
    const double inv = 1.0 / d;
    std::vector<uint32_t> sum(row_bytes, 0);
    for (int j = 0; j <= std::min(r, height - 1); ++j)
      for (size_t i = 0; i < row_bytes; ++i) sum[i] += copy[row_bytes * j + i];
    for (int y = 0; y < height; ++y) {
      uint8_t* out = data + stride * y;
      for (size_t i = 0; i < row_bytes; ++i) out[i] = uint8_t(sum[i] * inv + 0.5);
      int add = y + r + 1, sub = y - r;
      if (add < height)
        for (size_t i = 0; i < row_bytes; ++i) sum[i] += copy[row_bytes * add + i];
      if (sub >= 0)
        for (size_t i = 0; i < row_bytes; ++i) sum[i] -= copy[row_bytes * sub + i];
    }
  } else {
    std::vector<uint32_t> acc(row_bytes);
    for (int y = 0; y < height; ++y) {
      std::fill(acc.begin(), acc.end(), 0u);
      int j0 = std::max(0, y - r), j1 = std::min(height - 1, y + r);
      for (int j = j0; j <= j1; ++j) {
        uint32_t w = k[size_t(j - y + r)];
        const uint8_t* src = &copy[row_bytes * j];
        for (size_t i = 0; i < row_bytes; ++i) acc[i] += w * src[i];
      }
      uint8_t* out = data + stride * y;
      for (size_t i = 0; i < row_bytes; ++i)
        out[i] = uint8_t(std::min<uint32_t>(255, (acc[i] + 32768) >> 16));
    }
  }
}

}  // namespace

int blur_margin(double std_dev) {
  if (!(std_dev > 0)) return 0;
  return int(std::ceil(3.0 * std::min(std_dev, 1e5))) + 3;
}

int filter_blur_margin(double std_dev) {
  if (!(std_dev > 0)) return 0;
  std_dev = std::min(std_dev, 1e5);
  if (std_dev < kExactBelow) return blur_margin(std_dev);
  int reach = 0;  // the five box passes together reach this far
  for (int r : box_radii<5>(std_dev)) reach += r;
  return std::max(reach, blur_margin(std_dev));
}

void gaussian_blur(uint8_t* data, int width, int height, size_t stride, int channels,
                   double std_dev) {
  if (!(std_dev > 0.01) || width <= 0 || height <= 0) return;
  std_dev = std::min(std_dev, 1e5);
  if (std_dev < kExactBelow) {
    int r = 0;
    auto k = kernel(std_dev, r);
    pass_h(data, width, height, stride, channels, r, k);
    pass_v(data, width, height, stride, channels, r, k);
    return;
  }
  const std::vector<uint32_t> none;
  for (int r : box_radii<3>(std_dev)) {
    if (r <= 0) continue;
    pass_h(data, width, height, stride, channels, r, none);
  }
  for (int r : box_radii<3>(std_dev)) {
    if (r <= 0) continue;
    pass_v(data, width, height, stride, channels, r, none);
  }
}

namespace {

// The recursive (IIR) Gaussian of Alvarez and Mazorra: each of four steps runs a first-order
// causal and anti-causal filter along a line (the image's edge value continued outwards),
// then one scale restores the gain. Per channel, in doubles, rows then columns; results are
// truncated to 8 bits, after a millionth of a level is added so that a flat area, which
// comes out a rounding error below its level, keeps it. Used for small deviations, where
// box passes are too coarse.
void blur_recursive(uint8_t* data, int width, int height, size_t stride, double sigma) {
  constexpr int kSteps = 4;
  const double lambda = sigma * sigma / (2.0 * kSteps);
  const double nu = (1.0 + 2.0 * lambda - std::sqrt(1.0 + 4.0 * lambda)) / (2.0 * lambda);
  const double edge = 1.0 / (1.0 - nu);
  const double post = std::pow(nu / lambda, 2 * kSteps);
  const size_t w = size_t(width), h = size_t(height);
  std::vector<double> buf(w * h);
  // Alpha first, so each colour can be held to it (premultiplied) as it is written.
  const int alpha = std::endian::native == std::endian::little ? 3 : 0;
  for (int c : {alpha, (alpha + 1) % 4, (alpha + 2) % 4, (alpha + 3) % 4}) {
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* row = data + stride * y;
      for (size_t x = 0; x < w; ++x) buf[y * w + x] = row[x * 4 + c] / 255.0;
    }
    // Rows four at a time: each row's filter is a chain of dependent steps, so four of them
    // side by side keep the processor busy.
    for (size_t y0 = 0; y0 < h; y0 += 4) {
      const size_t n = std::min<size_t>(4, h - y0);
      double* l[4] = {};
      for (size_t i = 0; i < n; ++i) l[i] = &buf[(y0 + i) * w];
      auto rows = [&](auto&& fn) {
        for (size_t i = 0; i < n; ++i) fn(l[i]);
      };
      for (int step = 0; step < kSteps; ++step) {
        rows([&](double* line) { line[0] *= edge; });
        if (n == 4) {
          double p0 = l[0][0], p1 = l[1][0], p2 = l[2][0], p3 = l[3][0];  // carried in registers
          for (size_t x = 1; x < w; ++x) {
            l[0][x] = p0 = l[0][x] + nu * p0;
            l[1][x] = p1 = l[1][x] + nu * p1;
            l[2][x] = p2 = l[2][x] + nu * p2;
            l[3][x] = p3 = l[3][x] + nu * p3;
          }
        } else {
          rows([&](double* line) {
            for (size_t x = 1; x < w; ++x) line[x] += nu * line[x - 1];
          });
        }
        rows([&](double* line) { line[w - 1] *= edge; });
        if (n == 4) {
          double p0 = l[0][w - 1], p1 = l[1][w - 1], p2 = l[2][w - 1], p3 = l[3][w - 1];
          for (size_t x = w - 1; x > 0; --x) {
            l[0][x - 1] = p0 = l[0][x - 1] + nu * p0;
            l[1][x - 1] = p1 = l[1][x - 1] + nu * p1;
            l[2][x - 1] = p2 = l[2][x - 1] + nu * p2;
            l[3][x - 1] = p3 = l[3][x - 1] + nu * p3;
          }
        } else {
          rows([&](double* line) {
            for (size_t x = w - 1; x > 0; --x) line[x - 1] += nu * line[x];
          });
        }
      }
    }
    for (int step = 0; step < kSteps; ++step) {  // columns, a whole row at a time
      for (size_t x = 0; x < w; ++x) buf[x] *= edge;
      for (size_t y = 1; y < h; ++y)
        for (size_t x = 0; x < w; ++x) buf[y * w + x] += nu * buf[(y - 1) * w + x];
      for (size_t x = 0; x < w; ++x) buf[(h - 1) * w + x] *= edge;
      for (size_t y = h - 1; y > 0; --y)
        for (size_t x = 0; x < w; ++x) buf[(y - 1) * w + x] += nu * buf[y * w + x];
    }
    for (size_t y = 0; y < h; ++y) {
      uint8_t* row = data + stride * y;
      for (size_t x = 0; x < w; ++x) {
        const double top = c == alpha ? 255.0 : row[x * 4 + size_t(alpha)];
        row[x * 4 + c] =
            uint8_t(std::clamp(std::trunc(buf[y * w + x] * post * 255.0 + 1e-6), 0.0, top));
      }
    }
  }
}

struct LinearTables {
  uint8_t to_linear[256];
  uint8_t to_srgb[256];
  LinearTables() {
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      const double lin = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
      const double srgb = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
      to_linear[i] = uint8_t(std::lround(lin * 255));
      to_srgb[i] = uint8_t(std::lround(srgb * 255));
    }
  }
};

// Re-encodes the colour channels of premultiplied ARGB32 pixels through `table`.
void recode(uint8_t* data, int width, int height, size_t stride, const uint8_t* table) {
  for (int y = 0; y < height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
    for (int x = 0; x < width; ++x) {
      const uint32_t v = row[x], a = v >> 24;
      if (a == 0) continue;
      uint32_t out = a << 24;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t p = std::min<uint32_t>((v >> shift) & 0xFF, a);
        const uint32_t straight = (p * 255 + a / 2) / a;
        out |= ((table[straight] * a + 127) / 255) << shift;
      }
      row[x] = out;
    }
  }
}

}  // namespace

void filter_blur(uint8_t* data, int width, int height, size_t stride, double std_dev,
                 bool linear_light, std::optional<uint32_t> flood) {
  const bool blur = std_dev > 0.01;
  if ((!blur && !flood) || width <= 0 || height <= 0) return;
  static const LinearTables tables;
  std_dev = std::min(std_dev, 1e5);
  if (linear_light && !flood)
    recode(data, width, height, stride, tables.to_linear);  // a flood needs alpha only
  if (blur && std_dev < kExactBelow) {
    blur_recursive(data, width, height, stride, std_dev);
  } else if (blur) {
    // Five box passes, each down the columns then along the rows and rounded to 8 bits:
    // within a level or two of the true Gaussian, at a cost independent of the deviation.
    const std::vector<uint32_t> none;
    for (int r : box_radii<5>(std_dev)) {
      pass_v(data, width, height, stride, 4, r, none);
      pass_h(data, width, height, stride, 4, r, none);
    }
  }
  if (flood) {
    // The flood colour at full precision (in linear light for a linear-light blur),
    // premultiplied by its 8-bit alpha; each level is that times the blurred alpha, rounded.
    const uint32_t fa = *flood >> 24;
    double premul[3];
    for (int k = 0; k < 3; ++k) {
      double c = ((*flood >> (8 * k)) & 255) / 255.0;
      if (linear_light) c = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
      premul[k] = c * fa / 255.0;
    }
    auto level = [](double p, uint32_t a) { return uint32_t(std::nearbyint(p * a)); };
    for (int y = 0; y < height; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
      for (int x = 0; x < width; ++x) {
        if (row[x] == 0) continue;  // clear pixels stay clear (and untouched)
        const uint32_t a = row[x] >> 24;
        row[x] = (fa * a + 127) / 255 << 24 | level(premul[2], a) << 16 | level(premul[1], a) << 8 |
                 level(premul[0], a);
      }
    }
  }
  if (linear_light) recode(data, width, height, stride, tables.to_srgb);
}

}  // namespace zav::scene::detail

// Helpers for the renderer's scene tests: small trees laid out at fixed
// positions, snapshots, pixel probes with a tolerance, and PNG output of
// failing scenes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_core/tree/tree.h"
#include "engine_render/snapshot.h"

namespace engine_render::testing {

using engine_core::NodeId;
using engine_core::tree::Tree;
using zav::layout::AvailableSpace;
using zav::layout::Dimension;
using zav::layout::Style;

// Builds a style with only a fixed width and height; every other field keeps Style's defaults.
inline Style sized(float w, float h) {
  Style s;
  s.size = {Dimension::length(w), Dimension::length(h)};
  return s;
}

// Absolutely positioned from the parent's left and top edges, so children of a SceneTree land at
// known coordinates whatever their siblings are.
inline Style at(float x, float y, float w, float h) {
  Style s = sized(w, h);
  s.position = zav::layout::Position::Absolute;
  s.inset.left = Dimension::length(x);
  s.inset.top = Dimension::length(y);
  return s;
}

using Rgba = std::array<int, 4>;

// A root container of w x h logical pixels with absolutely placed children.
struct SceneTree {
  Tree tree;
  NodeId root;
  float w, h;
  SceneTree(float width, float height) : w(width), h(height) {
    // The root gets the scene's own size, so layout against definite w x h gives it exactly that
    // box.
    root = tree.insert(engine_core::node::ContainerKind{}, {}, sized(w, h));
  }
  NodeId add(engine_core::node::NodeKind kind, engine_core::node::PaintProperties paint,
             Style style, NodeId parent = NodeId::none()) {
    const NodeId id = tree.insert(std::move(kind), std::move(paint), std::move(style));
    // A null parent (NodeId::none()) attaches the node to the root.
    tree.add_child(parent ? parent : root, id);
    return id;
  }
  void lay_out() {
    tree.compute_layout(root, {AvailableSpace::definite(w), AvailableSpace::definite(h)});
  }
  // Lays out first so the image reflects the current styles; the image is w*scale by h*scale
  // pixels, truncated, e.g. 300 x 320 at 1.5 gives 450 x 480. On a snapshot error the test gets a
  // non-fatal failure and an empty Snapshot is returned.
  snapshot::Snapshot shot(double scale = 1.0) {
    lay_out();
    auto r = snapshot::snapshot(tree, root, std::uint32_t(w * scale), std::uint32_t(h * scale),
                                scale, 0.0);
    if (auto* e = std::get_if<std::string>(&r)) {
      ADD_FAILURE() << *e;
      return {};
    }
    return std::get<snapshot::Snapshot>(r);
  }
};

inline Rgba pixel(const snapshot::Snapshot& s, std::uint32_t x, std::uint32_t y) {
  // Coordinates outside the image give -1 in every channel.
  if (x >= s.width || y >= s.height) return {-1, -1, -1, -1};
  // Rows are packed with 4 bytes per pixel; the index is computed in size_t, e.g. (2, 1) in a
  // 300-wide image starts at (300 + 2) * 4 = 1208.
  const std::uint8_t* p = s.rgba.data() + (std::size_t(y) * s.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Every channel, alpha included, must be within the tolerance.
inline bool near(const Rgba& a, const Rgba& b, int tolerance) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  }
  return true;
}

// ---- PNG output (stored deflate blocks, no compression library needed) ----

inline std::uint32_t crc32(const std::uint8_t* d, std::size_t n, std::uint32_t c = 0) {
  // Reflected CRC-32 as PNG uses; inverting on entry and exit lets a running CRC continue by
  // passing the previous result as c.
  c = ~c;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= d[i];
    // 0u - (c & 1) is all ones when the low bit is set, so the polynomial is XORed in without a
    // branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void write_png(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba,
                      std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    // Each scanline starts with filter type 0, giving h * (w * 4 + 1) bytes in all.
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + std::size_t(y) * w * 4,
               rgba.begin() + std::size_t(y + 1) * w * 4);
  }
  // zlib stream header; the Adler-32 computed next is appended after the deflate blocks, as zlib
  // requires.
  std::vector<std::uint8_t> z{0x78, 0x01};
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block holds at most 65535 bytes; `off == 0` still emits one final block for empty
  // input. E.g. 200 x 200 gives 160200 bytes: blocks of 65535, 65535 and 29130, the last flagged
  // final.
  for (std::size_t off = 0; off < raw.size() || off == 0; off += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - off);
    const bool last = off + n >= raw.size();
    // BFINAL in bit 0 and stored type 00, followed by LEN and its complement NLEN, both
    // little-endian.
    z.push_back(last ? 1 : 0);
    z.push_back(std::uint8_t(n & 0xFF));
    z.push_back(std::uint8_t(n >> 8));
    z.push_back(std::uint8_t(~n & 0xFF));
    z.push_back(std::uint8_t((~n >> 8) & 0xFF));
    z.insert(z.end(), raw.begin() + off, raw.begin() + off + n);
    if (last) break;
  }
  const std::uint32_t adler = (b << 16) | a;
  // Adler-32 is written big-endian.
  for (int s = 24; s >= 0; s -= 8) z.push_back(std::uint8_t(adler >> s));
  std::ofstream out(path, std::ios::binary);
  auto be = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.put(char(v >> s));
  };
  // A chunk's length counts only its data, while its CRC covers the type and the data.
  auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    be(std::uint32_t(data.size()));
    std::vector<std::uint8_t> td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    out.write(reinterpret_cast<const char*>(td.data()), std::streamsize(td.size()));
    be(crc32(td.data(), td.size()));
  };
  out.write("\x89PNG\r\n\x1a\n", 8);
  std::vector<std::uint8_t> ihdr;
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(std::uint8_t(v >> s));
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods 0.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", {});
}

// Where failing scenes leave their images: $ZAV_TEST_OUTPUT, else ./render-failures.
inline std::filesystem::path failure_dir() {
  const char* env = std::getenv("ZAV_TEST_OUTPUT");
  // An empty variable counts as unset.
  std::filesystem::path p =
      env && *env ? std::filesystem::path(env) : std::filesystem::path("render-failures");
  std::filesystem::create_directories(p);
  return p;
}

// A point of a named scene and the colour expected there (straight RGBA8).
struct Probe {
  std::uint32_t x, y;
  Rgba expected;
  const char* what;
};

// Checks every probe within the tolerance; on failure writes
// <name>.actual.png and <name>.expected.png (the actual image with each
// failing probe's 3x3 neighbourhood painted in its expected colour).
inline void expect_probes(const std::string& name, const snapshot::Snapshot& s,
                          const std::vector<Probe>& probes, int tolerance) {
  // A copy of the actual image; only failing probes overwrite it, so the two images differ just
  // where probes failed.
  std::vector<std::uint8_t> expected = s.rgba;
  bool failed = false;
  for (const Probe& p : probes) {
    const Rgba got = pixel(s, p.x, p.y);
    if (near(got, p.expected, tolerance)) continue;
    failed = true;
    ADD_FAILURE() << name << ": " << p.what << " at (" << p.x << ", " << p.y << ") is (" << got[0]
                  << ", " << got[1] << ", " << got[2] << ", " << got[3] << "), expected ("
                  << p.expected[0] << ", " << p.expected[1] << ", " << p.expected[2] << ", "
                  << p.expected[3] << ") within " << tolerance;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        // Signed so a probe on the edge does not wrap at dx or dy of -1; neighbours off the image
        // are skipped.
        const long x = long(p.x) + dx, y = long(p.y) + dy;
        if (x < 0 || y < 0 || x >= long(s.width) || y >= long(s.height)) continue;
        for (int c = 0; c < 4; ++c)
          expected[(std::size_t(y) * s.width + std::size_t(x)) * 4 + c] =
              std::uint8_t(p.expected[c]);
      }
  }
  // An empty snapshot from a failed render writes no images.
  if (failed && s.width && s.height) {
    const auto dir = failure_dir();
    write_png(dir / (name + ".actual.png"), s.rgba, s.width, s.height);
    write_png(dir / (name + ".expected.png"), expected, s.width, s.height);
  }
}

}  // namespace engine_render::testing

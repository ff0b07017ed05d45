// Helpers shared by the text tests: font files from the system and a small
// TrueType collection writer.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zav::text::testing {

// Whole file as raw bytes; a file that cannot be opened gives an empty vector, just as an empty
// file does.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline constexpr const char* kDevanagariFont =
    "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";

// Packs plain sfnt files into one collection file ("ttcf", version 1.0),
// copying each font's tables after the header and table directories.
inline std::vector<std::uint8_t> make_collection(
    const std::vector<std::vector<std::uint8_t>>& fonts) {
  // Big-endian reads and writes, the byte order of sfnt fields.
  auto rd16 = [](const std::vector<std::uint8_t>& b, size_t o) {
    return unsigned(b[o] << 8 | b[o + 1]);
  };
  auto rd32 = [](const std::vector<std::uint8_t>& b, size_t o) {
    return std::uint32_t(b[o]) << 24 | std::uint32_t(b[o + 1]) << 16 |
           std::uint32_t(b[o + 2]) << 8 | b[o + 3];
  };
  auto wr32 = [](std::vector<std::uint8_t>& b, size_t o, std::uint32_t v) {
    b[o] = v >> 24;
    b[o + 1] = v >> 16;
    b[o + 2] = v >> 8;
    b[o + 3] = v;
  };
  // Header: tag, version and font count in 12 bytes, then one 4-byte directory offset per font;
  // two fonts give a 20-byte header.
  std::vector<std::uint8_t> out(12 + 4 * fonts.size(), 0);
  out[0] = 't';
  out[1] = 't';
  out[2] = 'c';
  out[3] = 'f';
  wr32(out, 4, 0x00010000);
  wr32(out, 8, static_cast<std::uint32_t>(fonts.size()));
  std::vector<size_t> dir_at;
  // First pass copies each font's 12-byte offset table and its 16-byte table records verbatim, so
  // their offsets still point into the source file until the second pass patches them.
  for (size_t f = 0; f < fonts.size(); ++f) {
    dir_at.push_back(out.size());
    wr32(out, 12 + 4 * f, static_cast<std::uint32_t>(out.size()));
    const unsigned n = rd16(fonts[f], 4);
    out.insert(out.end(), fonts[f].begin(), fonts[f].begin() + 12 + 16 * n);
  }
  // Second pass appends each table at a 4-byte boundary and rewrites only the offset field, byte 8
  // of its record; lengths and checksums stay as copied.
  for (size_t f = 0; f < fonts.size(); ++f) {
    const unsigned n = rd16(fonts[f], 4);
    for (unsigned t = 0; t < n; ++t) {
      const size_t rec = 12 + 16 * t;
      const std::uint32_t off = rd32(fonts[f], rec + 8), len = rd32(fonts[f], rec + 12);
      while (out.size() % 4) out.push_back(0);
      wr32(out, dir_at[f] + rec + 8, static_cast<std::uint32_t>(out.size()));
      out.insert(out.end(), fonts[f].begin() + off, fonts[f].begin() + off + len);
    }
  }
  while (out.size() % 4) out.push_back(0);
  return out;
}

}  // namespace zav::text::testing

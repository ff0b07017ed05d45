// Renders every shared SVG fixture through the document conversion, the SVG
// painter and the scene rasteriser, and compares with the reference PNG:
// straight alpha, a pixel differs when a channel is off by more than 16, and a
// fixture passes with at most 1% of its pixels differing. Prints the pass
// share and the failing fixtures grouped by feature folder.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine_core/svg.h"
#include "engine_render/svg_paint.h"
#include "render_test_util.h"
#include "scene/scene.h"

namespace {

namespace fs = std::filesystem;
namespace es = engine_core::svg;

// Decoded picture as straight RGBA8, row-major with 4 bytes per pixel, so rgba holds w*h*4 bytes.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t w = 0, h = 0;
};

// PNG stores chunk lengths and IHDR sizes big-endian; the caller must have four readable bytes at
// p.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Non-interlaced 8-bit grey, grey+alpha, RGB, RGBA and 1/2/4/8-bit palette
// PNGs (what the fixtures use), decoded to straight RGBA8.
bool read_png(const fs::path& file, Image& out) {
  // Reads the whole file, then walks the chunks collecting the header fields, the palette, the
  // palette alpha and the compressed data before decoding rows.
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> d((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  // The 8-byte signature is skipped, and the file must at least hold an IHDR chunk: 12 bytes of
  // length, tag and CRC plus a 13-byte body.
  if (d.size() < 8 + 25) return false;
  std::size_t pos = 8;
  std::uint32_t w = 0, h = 0;
  int depth = 0, type = 0;
  std::vector<std::uint8_t> idat, plte, trns;
  // Each chunk is a 4-byte length, 4-byte tag, body and 4-byte CRC, hence the 12 + len stride;
  // CRCs go unread and chunks other than these four are passed over.
  while (pos + 12 <= d.size()) {
    const std::uint32_t len = be32(&d[pos]);
    if (pos + 12 + len > d.size()) return false;
    const std::string tag(reinterpret_cast<const char*>(&d[pos + 4]), 4);
    const std::uint8_t* body = &d[pos + 8];
    if (tag == "IHDR") {
      w = be32(body);
      h = be32(body + 4);
      depth = body[8];
      type = body[9];
      // Byte 12 is the interlace method; only 0 (no interlacing) is decoded.
      if (body[12] != 0) return false;
    } else if (tag == "PLTE") {
      plte.assign(body, body + len);
    } else if (tag == "tRNS") {
      trns.assign(body, body + len);
    } else if (tag == "IDAT") {
      // Several IDAT chunks form one zlib stream, so their bodies are joined before inflating.
      idat.insert(idat.end(), body, body + len);
    }
    pos += 12 + len;
  }
  // Samples per pixel for each PNG colour type; a palette pixel is one index, and any other type
  // gives 0 and is rejected.
  const int channels = type == 0   ? 1
                       : type == 2 ? 3
                       : type == 3 ? 1
                       : type == 4 ? 2
                       : type == 6 ? 4
                                   : 0;
  // Only palette images may have depths below 8, and each side is capped at 4096.
  if (!channels || w == 0 || h == 0 || w > 4096 || h > 4096 || (type != 3 && depth != 8))
    return false;
  // Bytes per row rounded up to whole bytes, e.g. a 5-pixel palette row at depth 2 is 10 bits, so
  // 2 bytes.
  const std::size_t row = (std::size_t(w) * channels * depth + 7) / 8;
  // Every row is preceded by its filter-type byte.
  std::vector<std::uint8_t> raw((row + 1) * h);
  uLongf raw_len = raw.size();
  // The inflated size must match the expected size exactly, so short or overlong data fails.
  if (uncompress(raw.data(), &raw_len, idat.data(), idat.size()) != Z_OK || raw_len != raw.size())
    return false;
  // Byte distance to the left neighbour used by the filters: 4 for RGBA8, and at least 1 for
  // sub-byte palette rows.
  const std::size_t bpp = std::max<std::size_t>(1, std::size_t(channels) * depth / 8);
  // prev starts as zeros, so the first row's "above" bytes read as 0.
  std::vector<std::uint8_t> prev(row, 0), cur(row);
  out.w = w;
  out.h = h;
  out.rgba.assign(std::size_t(w) * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t filter = raw[y * (row + 1)];
    const std::uint8_t* src = &raw[y * (row + 1) + 1];
    for (std::size_t i = 0; i < row; ++i) {
      // a is the byte to the left, b the byte above, and c the byte above-left; positions before
      // the first pixel count as 0.
      const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      int pred = 0;
      switch (filter) {
        case 1:
          pred = a;
          break;
        case 2:
          pred = b;
          break;
        case 3:
          pred = (a + b) / 2;
          break;
        case 4: {
          // Paeth predictor: it picks whichever of a, b and c is nearest to a+b-c, preferring a
          // and then b on ties.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default:
          // Filter 0 and unknown filter values add nothing.
          break;
      }
      // The sum wraps modulo 256, as PNG filtering requires.
      cur[i] = std::uint8_t(src[i] + pred);
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &out.rgba[(std::size_t(y) * w + x) * 4];
      if (type == 3) {
        const int per = 8 / depth;
        // Pixels are packed high bits first: at depth 4, per is 2 and x=3 reads the low nibble of
        // byte 1.
        const int v = (cur[x / per] >> ((per - 1 - x % per) * depth)) & ((1 << depth) - 1);
        // An index past the palette leaves the colour at zero.
        if (std::size_t(v) * 3 + 2 < plte.size()) {
          px[0] = plte[v * 3];
          px[1] = plte[v * 3 + 1];
          px[2] = plte[v * 3 + 2];
        }
        // tRNS gives one alpha per palette entry; entries past its end are opaque.
        px[3] = std::size_t(v) < trns.size() ? trns[v] : 255;
      } else {
        const std::uint8_t* s = &cur[std::size_t(x) * channels];
        if (channels <= 2) {
          px[0] = px[1] = px[2] = s[0];
          px[3] = channels == 2 ? s[1] : 255;
        } else {
          px[0] = s[0];
          px[1] = s[1];
          px[2] = s[2];
          px[3] = channels == 4 ? s[3] : 255;
        }
      }
    }
    // The row just decoded becomes the "above" row for the next one.
    std::swap(prev, cur);
  }
  return true;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Fixtures that differ from their reference for a known reason; any other failing fixture
// is a regression.
const std::map<std::string, std::string>& known_differences() {
  // Keys are fixture paths relative to the fixtures root, without the extension.
  static const std::map<std::string, std::string> known = {
      // Different deviations along x and y are averaged into one.
      {"filters/feGaussianBlur/complex-transform", "one deviation for both axes"},
      {"filters/feGaussianBlur/stdDeviation-with-two-different-values",
       "one deviation for both axes"},
      {"filters/feGaussianBlur/stdDeviation=0-5", "one deviation for both axes"},
  };
  return known;
}

TEST(SvgFixtures, ConversionAndPaintingMatchReferences) {
  const char* env = std::getenv("ZAV_SHARED_DIR");
  // The environment variable, when set and non-empty, overrides the built-in shared folder.
  const fs::path root = fs::path(env && *env ? env : ZAV_SHARED_DIR) / "svg-fixtures";
  if (!fs::is_directory(root)) GTEST_SKIP() << "SVG fixtures folder not found at " << root;
  // When set, both images of each failing fixture are written into this folder.
  const char* out_dir = std::getenv("ZAV_SVG_FIXTURES_OUT");

  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().extension() == ".svg") files.push_back(e.path());
  // Sorting keeps the report order stable across file systems.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  const auto fonts = engine_render::make_svg_fonts({}, false);
  const auto images = std::make_shared<const es::NamedImages>();
  zav::scene::Renderer renderer;
  int passed = 0, strict = 0;
  std::map<std::string, std::vector<std::string>> failing;  // feature folder -> fixtures
  for (const auto& f : files) {
    fs::path png = f;
    png.replace_extension(".png");
    Image ref;
    ASSERT_TRUE(read_png(png, ref)) << png;
    // The reference's size sets the canvas size.
    const std::uint32_t w = ref.w, h = ref.h;

    // Left transparent if parsing fails, so a parse error is scored against an empty canvas.
    std::vector<std::uint8_t> mine(std::size_t(w) * h * 4, 0);
    const auto doc = es::SvgDocument::parse_full(read_file(f), fonts, images, std::nullopt);
    std::string note;
    if (doc) {
      const auto& d = *doc.value();
      // Rounded document size, at least 1 so the scale never divides by zero; a 200-unit-wide
      // document on a 100 px reference is drawn at 0.5.
      const double dw = std::max(1.0, std::round(d.width)),
                   dh = std::max(1.0, std::round(d.height));
      zav::scene::Scene scene(w, h);
      engine_render::paint_svg_group(d.root, zav::geom::Affine::scale(w / dw, h / dh), scene);
      // Every layer the painter opens must be closed again.
      EXPECT_EQ(scene.open_layers(), 0u) << f;
      const auto err = renderer.render(scene, {mine.data(), w, h, std::size_t(w) * 4});
      EXPECT_FALSE(err) << f << ": " << err.value_or("");
    } else {
      note = ", parse error: " + doc.error();
    }
    // Straight alpha, each colour channel c*255/a rounded to nearest.
    for (std::size_t i = 0; i < mine.size(); i += 4) {
      // Undoes premultiplication with rounding, e.g. c=64 and a=128 give (16320+64)/128 = 128.
      const unsigned a = mine[i + 3];
      for (int c = 0; c < 3; ++c)
        mine[i + c] = a ? std::uint8_t(std::min(255u, (mine[i + c] * 255u + a / 2) / a)) : 0;
    }
    int loose = 0, tight = 0;
    for (std::size_t i = 0; i < mine.size(); i += 4) {
      // Pixels transparent in both images are skipped whatever their colour bytes hold.
      if (mine[i + 3] == 0 && ref.rgba[i + 3] == 0) continue;
      int worst = 0;
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::abs(int(mine[i + c]) - int(ref.rgba[i + c])));
      // A pixel's error is its worst channel; it counts as loose above 16 and as tight above 1.
      loose += worst > 16;
      tight += worst > 1;
    }
    // Integer 1% allowance: a 100x100 fixture may have 100 differing pixels, and one under 100
    // pixels in area may have none.
    const bool ok = loose <= int(std::size_t(w) * h / 100);
    passed += ok;
    strict += tight == 0;
    if (!ok) {
      const fs::path rel = fs::relative(f, root);
      const std::string key = (rel.parent_path() / rel.stem()).string();
      const auto known = known_differences().find(key);
      // An unlisted failure fails the test, but the loop goes on so that every fixture is
      // reported.
      EXPECT_TRUE(known != known_differences().end())
          << key << " differs from its reference in " << loose << " pixels" << note;
      if (known != known_differences().end()) note += "; known: " + known->second;
      failing[rel.parent_path().string()].push_back(rel.stem().string() + " (" +
                                                    std::to_string(loose) + " px" + note + ")");
      if (out_dir) {
        std::string stem = rel.string();
        // Folder separators are flattened so that each output file name is unique within one
        // folder.
        std::replace(stem.begin(), stem.end(), '/', '_');
        engine_render::testing::write_png(fs::path(out_dir) / (stem + ".actual.png"), mine, w, h);
        engine_render::testing::write_png(fs::path(out_dir) / (stem + ".expected.png"), ref.rgba, w,
                                          h);
      }
    }
  }
  const double rate = 100.0 * passed / double(files.size());
  std::cout << "SVG fixtures: " << passed << "/" << files.size() << " pass (" << rate
            << "%) at tolerance 16 and 1% of pixels; strict (tolerance 1, no pixel): " << strict
            << "\n";
  for (const auto& [group, names] : failing) {
    std::cout << "  " << group << ": " << names.size() << " failing\n";
    for (const auto& n : names) std::cout << "    " << n << "\n";
  }
  // These properties go into gtest's XML report alongside the printed summary.
  RecordProperty("passed", passed);
  RecordProperty("total", int(files.size()));
  // Only the known differences fail; the printed share is the figure.
  EXPECT_GE(passed, int(files.size() - known_differences().size()));
}

}  // namespace

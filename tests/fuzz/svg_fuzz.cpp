// SVG documents, plain or gzip, through the parser and the resolver, with a font whose
// glyphs are boxes (and 'e' a bitmap glyph), so text layout runs too.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "svg/svg.h"

namespace {

zav::svg::Options box_font() {
  zav::svg::Options opt;
  auto pixels = std::make_shared<const std::vector<std::uint8_t>>(16, 255);
  opt.font = [pixels](std::string_view text, const zav::svg::FontSpec& f) {
    zav::svg::ShapedRun run;
    const double w = f.size / 2;
    auto box = std::make_shared<zav::geom::BezPath>();
    box->move_to({0, -0.7 * f.size}).line_to({w, -0.7 * f.size}).line_to({w, 0}).line_to({0, 0});
    box->close_path();
    for (std::size_t i = 0; i < text.size();) {
      const unsigned char b = static_cast<unsigned char>(text[i]);
      zav::svg::Glyph g;
      g.outline = box;
      g.x_advance = w;
      g.cluster = i;
      if (b == 'e') g.bitmap = zav::svg::GlyphBitmap{pixels, 2, 2, 0, -w, w, 0};
      run.glyphs.push_back(std::move(g));
      i += b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    }
    return std::optional<zav::svg::ShapedRun>(std::move(run));
  };
  return opt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zav::svg::Options options = box_font();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto result = zav::svg::parse(bytes, options);
  (void)result;
  return 0;
}

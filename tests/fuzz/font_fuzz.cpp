// Font files into the font collection, then a lookup and a glyph query on what loaded.
#include <cstddef>
#include <cstdint>
#include <span>

#include "text/fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zav::text::FontCollection fonts;
  auto blob = zav::text::FontBlob::copy_of(std::span<const std::uint8_t>(data, size));
  auto families = fonts.register_blob(blob);
  for (const auto& family : families) {
    auto face = fonts.match(family, 400, false);
    if (!face) continue;
    (void)face->glyph_outline(face->glyph_for(U'A'), 16.0f, 0.2f);
    (void)face->glyph_outline(face->glyph_for(U'g'), 16.0f);
  }
  return 0;
}

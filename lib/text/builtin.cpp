/*
 * Exposes the four font files linked into the program, each as the bytes between a start symbol
 * and its end symbol, and registers them with a font collection. builtin_fonts builds its table
 * once, on first call, and always returns the same four entries. register_builtin_fonts copies
 * each range into a new blob, so the collection never points into the linked bytes, and then adds
 * the monospace alias.
 */
#include <array>

#include "text/fonts.h"

// Symbols of the font files embedded by the generated assembler file.
extern "C" {
extern const std::uint8_t zav_text_font_roboto_regular[], zav_text_font_roboto_regular_end[];
extern const std::uint8_t zav_text_font_roboto_medium[], zav_text_font_roboto_medium_end[];
extern const std::uint8_t zav_text_font_noto_sans_arabic_regular[],
    zav_text_font_noto_sans_arabic_regular_end[];
extern const std::uint8_t zav_text_font_hack_regular[], zav_text_font_hack_regular_end[];
}

namespace zav::text {

namespace {
// The length is the byte distance from begin to end, so each end symbol must lie at or after its
// start symbol.
std::span<const std::uint8_t> span_of(const std::uint8_t* begin, const std::uint8_t* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}
}  // namespace

std::span<const BuiltinFont> builtin_fonts() {
  static const std::array<BuiltinFont, 4> fonts = {{
      {"Roboto-Regular", span_of(zav_text_font_roboto_regular, zav_text_font_roboto_regular_end)},
      {"Roboto-Medium", span_of(zav_text_font_roboto_medium, zav_text_font_roboto_medium_end)},
      {"NotoSansArabic-Regular",
       span_of(zav_text_font_noto_sans_arabic_regular, zav_text_font_noto_sans_arabic_regular_end)},
      {"Hack-Regular", span_of(zav_text_font_hack_regular, zav_text_font_hack_regular_end)},
  }};
  return fonts;
}

void add_builtin_aliases(FontCollection& collection) {
  collection.add_family_alias(std::string(kMonospaceAlias), std::string(kMonospaceFamily));
}

void register_builtin_fonts(FontCollection& collection) {
  // Each copy gets its own blob id. A blob none of whose faces load adds no family, but the alias
  // is added all the same.
  for (const BuiltinFont& f : builtin_fonts()) collection.register_blob(FontBlob::copy_of(f.data));
  add_builtin_aliases(collection);
}

}  // namespace zav::text

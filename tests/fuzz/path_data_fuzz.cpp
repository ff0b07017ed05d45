// SVG path data through the path parser, then the geometry that consumes parsed paths.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "geom/path.h"
#include "geom/stroke.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = zav::geom::parse_svg_path(text);
  (void)parsed.path.segments();
  if (parsed.path.is_finite() && parsed.path.size() < 2000) {
    zav::geom::StrokeStyle style;
    style.width = 2.0;
    style.dash_pattern = {3.0, 1.0};
    (void)zav::geom::stroke(parsed.path, style);
  }
  return 0;
}

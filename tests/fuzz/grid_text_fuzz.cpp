// Grid text (track lists, auto tracks, line placements) through its parsers. Whatever
// parses is printed in its canonical form, which must parse again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "layout/grid_text.h"

namespace grid = zav::layout::grid_text;

namespace {
template <class Parse, class Print>
void round_trip(std::string_view text, Parse parse, Print print) {
  auto first = parse(text);
  if (!first) return;
  const std::string printed = print(first.value());
  auto second = parse(printed);
  if (!second || print(second.value()) != printed) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text, grid::parse_template_list, grid::template_text);
  round_trip(text, grid::parse_auto_tracks, grid::auto_tracks_text);
  round_trip(text, grid::parse_placement, grid::placement_text_line);
  return 0;
}

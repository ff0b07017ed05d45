// Colour glyphs drawn from a font's paint graph (COLR version 1) as SVG pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "geom/path.h"
#include "svg/svg.h"
#include "text/fonts.h"

namespace engine_render {

// A glyph's outline in font units, y up (null or empty when it draws nothing).
using FontUnitOutline = std::function<std::shared_ptr<const zav::geom::BezPath>(std::uint32_t)>;

// The picture of a colour glyph with a paint graph, in font units with y up, in the first
// palette's colours; the text's own colour (palette entry 0xFFFF) is marked
// `current_color`. Null when the glyph has no paint graph. Sweep gradients are drawn as
// thin wedges of one colour each; the Porter-Duff composite modes are drawn through
// masks, and the blending modes (plus, screen, multiply ...) as the source over the
// backdrop. Variable paints take their default values.
std::shared_ptr<const zav::svg::Group> colr_picture(const zav::text::Face& face,
                                                    std::uint32_t glyph,
                                                    const FontUnitOutline& outline);

}  // namespace engine_render

// Painting converted SVG documents into the frame's vector scene, and the
// font database SVG text is shaped with.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine_core/svg.h"
#include "scene/scene.h"

namespace engine_render {

using SvgGroup = engine_core::svg::SvgGroup;

// Texture id of an SVG document's bitmap in the shared texture table.
inline std::uint64_t svg_texture_id(std::uint64_t bitmap_id) {
  return bitmap_id | (std::uint64_t{1} << 62);
}

// Most tiles one pattern fill may draw; more draws nothing for that fill.
inline constexpr std::uint64_t kMaxPatternTiles = 2500;
// A pattern tile is drawn at its size in the target, at most this many pixels a side.
inline constexpr int kMaxPatternTileSide = 2048;
// Most fills, strokes, images and pattern tiles one outermost
// `paint_svg_group` call draws; the rest of the document is left out.
inline constexpr std::uint64_t kMaxSvgDraws = 1'000'000;

// Paints `group` and everything under it; `transform` maps the group's parent
// space into the target. Each of these calls leaves the scene transform as it
// found it, the paint transform at identity, the fill rule non-zero, and pops
// every layer it pushed.
void paint_svg_group(const SvgGroup& group, const zav::geom::Affine& transform,
                     zav::scene::Scene& scene);

// One fill of a path with a paint. The shared forms hand the path to the
// scene without copying it.
void paint_svg_shape(const engine_core::svg::SvgFill& paint, const zav::geom::BezPath& path,
                     engine_core::svg::FillRule rule, const zav::geom::Affine& transform,
                     zav::scene::Scene& scene);
void paint_svg_shape(const engine_core::svg::SvgFill& paint,
                     const std::shared_ptr<const zav::geom::BezPath>& path,
                     engine_core::svg::FillRule rule, const zav::geom::Affine& transform,
                     zav::scene::Scene& scene);
// One stroke of a path (a pattern paint strokes through the stroke's outline).
void paint_svg_shape(const engine_core::svg::SvgStroke& stroke, const zav::geom::BezPath& path,
                     const zav::geom::Affine& transform, zav::scene::Scene& scene);
void paint_svg_shape(const engine_core::svg::SvgStroke& stroke,
                     const std::shared_ptr<const zav::geom::BezPath>& path,
                     const zav::geom::Affine& transform, zav::scene::Scene& scene);

// Keeps what the enclosing (isolated) layer has drawn only where the mask's
// content is opaque.
void paint_svg_mask(const engine_core::svg::SvgMask& mask, const zav::geom::Affine& transform,
                    zav::scene::Scene& scene);

// The font database of SVG text: the given font files in order (the built-in
// faces first, as the registry lists them), optionally the machine's fonts;
// serif and sans-serif name "Roboto", monospace "Hack Nerd Font Mono".
std::shared_ptr<const engine_core::svg::SvgFonts> make_svg_fonts(
    const std::vector<std::vector<std::uint8_t>>& blobs, bool system_fonts,
    std::uint64_t generation = 0);

// The database for the registry's current font set and generation.
std::shared_ptr<const engine_core::svg::SvgFonts> current_svg_fonts();

}  // namespace engine_render

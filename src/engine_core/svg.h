#pragma once
// SVG documents of svg nodes: the bytes of a document (plain or gzip) turned
// into a render-ready tree of groups, paths and images. The SVG library does
// the parsing and resolving; this module prepares its input (decompression,
// colour override, fonts, named images) and converts its output into the
// records the renderer paints.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine_core/color.h"
#include "engine_core/result.h"
#include "geom/affine.h"
#include "geom/path.h"
#include "svg/svg.h"

namespace engine_core::svg {

using Affine = zav::geom::Affine;
using BezPath = zav::geom::BezPath;

// Pixels a document refers to by name. Immutable and shared once made.
struct SvgBitmap {
  std::uint64_t id = 0;                                     // unique in the process
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;  // straight RGBA, 4 * width * height
  std::uint32_t width = 0, height = 0;

  // Takes the next id from `BITMAP_ID`.
  static std::shared_ptr<const SvgBitmap> make(std::vector<std::uint8_t> pixels,
                                               std::uint32_t width, std::uint32_t height);
};

using NamedImages = std::vector<std::pair<std::string, std::shared_ptr<const SvgBitmap>>>;

// Process-wide counters.
extern std::atomic<std::uint64_t> BITMAP_ID;
extern std::atomic<std::uint64_t> REVISION;

// The font database of SVG text: shapes a run into glyph outlines. Built on
// the renderer side (which owns the font set) and handed in; an empty hook
// draws no text.
struct SvgFonts {
  zav::svg::FontHook shape;
  std::uint64_t generation = 0;  // the font-set generation it was built from
};

// ---- The converted tree ----------------------------------------------------------

enum class FillRule : std::uint8_t { NonZero, EvenOdd };
enum class Extend : std::uint8_t { Pad, Repeat, Reflect };
enum class Cap : std::uint8_t { Butt, Square, Round };
enum class Join : std::uint8_t { Miter, Round, Bevel };
enum class MaskKind : std::uint8_t { Luminance, Alpha };

struct SvgStop {
  float offset = 0;
  Color color;
};

struct SvgLinear {
  zav::geom::Point start, end;
  std::vector<SvgStop> stops;
  Extend extend = Extend::Pad;
  Affine transform;
};

struct SvgRadial {
  zav::geom::Point start_center;  // the focal point
  float start_radius = 0;
  zav::geom::Point end_center;
  float end_radius = 0;
  std::vector<SvgStop> stops;
  Extend extend = Extend::Pad;
  Affine transform;
};

struct SvgPattern;
// Patterns, clips and masks are shared: a document may refer to one of them
// from many places, and each is converted once per colour mode.
using SvgFill = std::variant<Color, SvgLinear, SvgRadial, std::shared_ptr<const SvgPattern>>;

struct SvgStroke {
  SvgFill paint;
  double width = 1;
  Cap start_cap = Cap::Butt, end_cap = Cap::Butt;
  Join join = Join::Miter;
  double miter_limit = 4;
  std::vector<double> dashes;  // empty when not dashed
  double dash_offset = 0;
};

struct SvgPath {
  std::optional<SvgFill> fill;
  std::optional<SvgStroke> stroke;
  FillRule fill_rule = FillRule::NonZero;
  bool stroke_first = false;            // the stroke is painted under the fill
  bool anti_alias = true;               // false for crispEdges / optimizeSpeed
  std::shared_ptr<const BezPath> path;  // shared with the scenes it is drawn into
};

struct SvgGroup;

struct SvgClip {
  BezPath path;  // every shape of the clip path, in the clipped element's space
  bool even_odd = false;
  std::shared_ptr<const SvgClip> nested;  // the clip path's own clip
  // Set when one joined path with one fill rule would not give the clip's
  // region: several shapes (overlaps, opposite windings, mixed fill rules)
  // or shapes with clip paths of their own. The shapes, each filled opaque
  // with its own rule and clipped by its own clip; the painter keeps the
  // group's drawing only where they cover.
  std::unique_ptr<SvgGroup> shapes;
};

struct SvgMask;
struct SvgShadow;

struct SvgImage {
  std::shared_ptr<const SvgBitmap> bitmap;
  double width = 0, height = 0;  // the box it is drawn into, from (0, 0)
};

struct SvgNode;

struct SvgGroup {
  std::vector<SvgNode> children;
  std::shared_ptr<const SvgClip> clip;
  std::optional<float> blur;  // standard deviation of a Gaussian blur
  Affine transform;           // relative to the parent group
  float opacity = 1;
  std::unique_ptr<SvgShadow> shadow;
  std::shared_ptr<const SvgMask> mask;
  // With a blur or a shadow: the filter's region in the group's own space;
  // the filtered drawing does not reach outside it.
  std::optional<zav::geom::Rect> filter_region;
  // The blur and the shadow's blur work in linear light (SVG filter elements), not in
  // sRGB (filter functions).
  bool filter_linear_light = false;
};

struct SvgNode {
  std::variant<SvgGroup, std::unique_ptr<SvgPath>, SvgImage> v;
};

struct SvgPattern {
  SvgGroup content;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the tile, in pattern space
  Affine transform;
};

struct SvgMask {
  SvgGroup content;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  MaskKind kind = MaskKind::Luminance;
  std::shared_ptr<const SvgMask> nested;
};

struct SvgShadow {
  SvgGroup content;   // silhouette of the group's children (only its alpha counts)
  Color color;        // the flood colour, opaque
  float opacity = 1;  // the flood opacity: with the colour, what the blurred alpha floods
  std::optional<float> blur;
  double dx = 0, dy = 0;
};

struct SvgDocument {
  SvgGroup root;
  double width = 1, height = 1;
  std::uint64_t revision = 0;
  bool has_text = false;
  // The bitmaps of colour glyphs its text draws; uploaded like named images.
  std::vector<std::shared_ptr<const SvgBitmap>> glyph_bitmaps;

  static std::shared_ptr<const SvgDocument> empty();
  // Parses `data` (plain or gzip) and converts it. Errors are the decoder's
  // or the parser's message; a failure takes no revision.
  static Result<std::shared_ptr<const SvgDocument>> parse_full(
      std::string_view data, const std::shared_ptr<const SvgFonts>& fonts,
      const std::shared_ptr<const NamedImages>& images, std::optional<Color> colour);
};

// ---- Conversion pieces (exposed for tests) ---------------------------------------

// Inflates a gzip document (32 KiB buffer, at most 64 MiB of output, a
// document gzipped twice refused).
Result<std::string> inflate_capped(std::string_view data);

// The root colour value of an override: "rgba(r,g,b,a)".
std::string override_value(const Color& c);

// How colours are turned while converting: as they are, or into one solid colour
// (alpha masks and shadows).
struct ColorMode {
  enum class Kind : std::uint8_t { Normal, Solid };
  Kind kind = Kind::Normal;
  zav::svg::Color solid;
  std::uint8_t solid_alpha = 255;
  static ColorMode normal() { return {}; }
  static ColorMode solid_color(zav::svg::Color c, std::uint8_t a) { return {Kind::Solid, c, a}; }
};

Color color(const zav::svg::Color& c, float opacity, const ColorMode& mode);
std::vector<SvgStop> stops(const std::vector<zav::svg::Stop>& stops, float opacity,
                           const ColorMode& mode);
SvgFill paint(const zav::svg::Paint& paint, const ColorMode& mode, float opacity);
BezPath bez_path(const zav::geom::BezPath& path);
SvgGroup convert_group(const zav::svg::Group& group, const ColorMode& mode);
void convert_children(const zav::svg::Group& group, const ColorMode& mode, SvgGroup& out);
std::shared_ptr<const SvgClip> convert_clip(const zav::svg::ClipPath& clip);
std::shared_ptr<const SvgMask> convert_mask(const zav::svg::Mask& mask);

// The named images of the conversion running on this thread.
std::vector<std::shared_ptr<const SvgBitmap>>& parsing_images();

}  // namespace engine_core::svg

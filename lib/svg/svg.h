// SVG documents resolved into a simplified, render-ready tree.
//
// `parse` reads a UTF-8 SVG document (optionally gzip-compressed, inflated once
// with a hard cap), resolves styles, CSS, units, references (`use`, paint
// servers, clip paths, masks, markers, filters) and text (through a caller
// supplied shaping hook) and returns a tree of groups, paths, images and text
// outlines. Nothing outside the document is ever read: external hrefs go to the
// caller's image hook or resolve to nothing, DTDs and CSS imports are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "geom/path.h"
#include "svg/path_data.h"

namespace zav::svg {

// Documented resource caps. Exceeding the element or text cap is an error; the
// others drop the offending content.
inline constexpr std::size_t kMaxElements = 1'000'000;  // elements, after entity expansion
inline constexpr int kMaxDepth = 256;                   // element nesting in the source
inline constexpr std::size_t kMaxUseInstances =
    250'000;                                   // elements instantiated by reference (use,
                                               // markers, clip paths, masks, patterns)
inline constexpr int kMaxUseDepth = 32;        // nested `use` chains
inline constexpr int kMaxNestedDocuments = 4;  // SVG images inside SVG images
inline constexpr int kMaxConvertDepth = 1024;  // element nesting once references are followed
inline constexpr std::size_t kMaxSelectorSteps = 50'000'000;  // CSS matching work per document
inline constexpr std::size_t kMaxInflatedBytes = 64u * 1024u * 1024u;    // gzip output cap
inline constexpr std::size_t kMaxEntityExpansion = 16u * 1024u * 1024u;  // internal DTD entities
inline constexpr std::size_t kMaxTextCharacters =
    100'000;  // text converted to outlines, `use` copies included

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  bool operator==(const Rect&) const = default;
};

struct Group;

struct Stop {
  float offset = 0;
  Color color;
  float opacity = 1;
  bool current_color = false;  // a colour glyph's foreground: the text's own colour
};

enum class SpreadMethod { Pad, Reflect, Repeat };

// Gradient geometry is always in the user space of the painted element:
// objectBoundingBox units are folded into `transform`.
struct LinearGradient {
  std::string id;
  double x1 = 0, y1 = 0, x2 = 1, y2 = 0;
  Transform transform;
  SpreadMethod spread = SpreadMethod::Pad;
  std::vector<Stop> stops;
};

struct RadialGradient {
  std::string id;
  double cx = 0.5, cy = 0.5, r = 0.5;  // end circle
  double fx = 0.5, fy = 0.5, fr = 0;   // start (focal) circle
  Transform transform;
  SpreadMethod spread = SpreadMethod::Pad;
  std::vector<Stop> stops;
};

// One pattern tile is `rect` in pattern space; `transform` maps pattern space
// into the user space of the painted element. `root` is drawn in tile-local
// coordinates (origin at the tile's top-left corner).
struct Pattern {
  std::string id;
  Rect rect;
  Transform transform;
  std::shared_ptr<Group> root;
};

using Paint = std::variant<Color, std::shared_ptr<LinearGradient>, std::shared_ptr<RadialGradient>,
                           std::shared_ptr<Pattern>>;

enum class FillRule { NonZero, EvenOdd };
enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, MiterClip, Round, Bevel };
enum class PaintOrder { FillAndStroke, StrokeAndFill };

struct Fill {
  Paint paint = Color{};
  float opacity = 1;
  FillRule rule = FillRule::NonZero;
  bool current_color = false;  // a colour glyph's foreground: the text's own fill
};

struct Stroke {
  Paint paint = Color{};
  float opacity = 1;
  double width = 1;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  double miter_limit = 4;
  std::vector<double> dasharray;  // empty when solid; always an even count
  double dashoffset = 0;
};

struct Path {
  std::string id;
  bool visible = true;
  std::optional<Fill> fill;
  std::optional<Stroke> stroke;
  PaintOrder paint_order = PaintOrder::FillAndStroke;
  bool anti_alias = true;  // false for crispEdges / optimizeSpeed
  geom::BezPath data;
};

struct Document;

// Encoded raster data handed through untouched (data URLs or the image hook), or
// decoded pixels (format Rgba: the bitmap of a colour glyph).
struct RasterImage {
  enum class Format { Png, Jpeg, Gif, Webp, Unknown, Rgba };
  Format format = Format::Unknown;
  std::vector<std::uint8_t> bytes;
  // Format Rgba only: straight RGBA, 4 * width * height bytes, shared by every use.
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0, height = 0;
};

using ImageKind = std::variant<RasterImage, std::shared_ptr<const Document>>;

// Drawn into the box (0, 0)-(width, height) of its parent group.
struct Image {
  std::string id;
  bool visible = true;
  double width = 0, height = 0;
  ImageKind kind;
};

// Text already converted to outlines; `outline` holds one path per styled run.
struct Text {
  std::string id;
  std::shared_ptr<Group> outline;
  // The union of the glyph cells (each glyph's advance by the font's ascent and descent)
  // in the outline's space: the text's bounding box for objectBoundingBox units and
  // filter regions.
  std::optional<Rect> cells;
};

using Node = std::variant<std::shared_ptr<Group>, std::shared_ptr<Path>, std::shared_ptr<Image>,
                          std::shared_ptr<Text>>;

struct ClipPath {
  std::string id;
  Transform transform;                  // applied to every child
  std::shared_ptr<ClipPath> clip_path;  // the clip path's own clip path
  std::shared_ptr<Group> root;
};

enum class MaskType { Luminance, Alpha };

struct Mask {
  std::string id;
  Rect rect;  // in the user space of the masked element
  MaskType kind = MaskType::Luminance;
  std::shared_ptr<Mask> mask;  // the mask's own mask
  std::shared_ptr<Group> root;
};

struct GaussianBlur {
  double std_dev_x = 0, std_dev_y = 0;
};

struct DropShadow {
  double dx = 2, dy = 2;
  double std_dev_x = 2, std_dev_y = 2;
  Color color;
  float opacity = 1;
};

// A primitive this library does not model; kept so callers can see that the
// filter is not a lone blur or drop shadow.
struct UnsupportedPrimitive {
  std::string name;
};

using FilterPrimitive = std::variant<GaussianBlur, DropShadow, UnsupportedPrimitive>;

struct Filter {
  std::string id;
  Rect rect;  // filter region in the user space of the filtered element
  std::vector<FilterPrimitive> primitives;
  bool linear_rgb = true;  // primitives work in linear light (color-interpolation-filters)
};

struct Group {
  std::string id;
  Transform transform;  // relative to the parent group
  float opacity = 1;
  std::shared_ptr<ClipPath> clip_path;
  std::shared_ptr<Mask> mask;
  std::vector<std::shared_ptr<Filter>> filters;
  bool isolate = false;
  std::vector<Node> children;
};

struct Document {
  float width = 1, height = 1;  // size in user units (root width/height or viewBox)
  Group root;                   // includes the viewBox transform
  bool has_text = false;        // the source holds text elements
  // The root's `background-color`: fills the document's box (0, 0)-(width, height),
  // under everything else.
  std::optional<Color> background;
  float background_opacity = 1;
};

// ---- hooks -----------------------------------------------------------------

enum class FontStyle { Normal, Italic, Oblique };

struct FontSpec {
  std::vector<std::string> families;  // in preference order; generic names as written
  double size = 12;
  int weight = 400;
  FontStyle style = FontStyle::Normal;
  double oblique_angle = 14;  // degrees, clockwise: a variable font's slant axis is minus this
  double stretch = 100;       // font-stretch, percent: a variable font's width axis
  // font-variation-settings: (four-letter axis tag, value) in the order written; a later
  // setting of the same axis wins. Axes the font lacks are ignored.
  std::vector<std::pair<std::string, float>> variations;
  // OpenType features to set (four-letter tag, value; 0 turns one off), in order: a later
  // setting of the same feature wins.
  std::vector<std::pair<std::string, std::uint32_t>> features;
  // font-optical-sizing: a variable font's optical size axis follows the font size.
  bool optical_sizing = true;
  // Right-to-left paragraph direction. Glyphs always come back in visual (left-to-right)
  // order.
  bool rtl = false;
  // unicode-bidi: bidi-override: every character runs in the direction above, whatever
  // its own; otherwise the Unicode bidi algorithm orders the text.
  bool bidi_override = false;
  // Upright glyphs of vertical text: shape top to bottom. Each glyph's x_advance is then
  // its advance down the line, and its offsets put its outline's origin relative to the
  // pen on the line's centre (y pointing down).
  bool vertical = false;
  bool operator==(const FontSpec&) const = default;
};

// One layer of a colour glyph: an outline painted in a colour of the font's palette,
// or in the text's own fill when `color` is empty.
struct GlyphLayer {
  std::shared_ptr<const geom::BezPath> outline;
  std::optional<Color> color;
  float alpha = 1;
};

// The bitmap of a colour glyph (sbix, CBDT): straight RGBA pixels, shared by every glyph
// of its shape, drawn into the box (x0, y0)-(x1, y1) of the glyph's space.
struct GlyphBitmap {
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;  // 4 * width * height bytes
  std::uint32_t width = 0, height = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One shaped glyph: outline in user units with the origin at the pen position
// on the baseline, y pointing down. Glyphs of one shape share their outline
// (null when the glyph draws nothing).
struct Glyph {
  std::shared_ptr<const geom::BezPath> outline;
  double x_advance = 0;
  double x_offset = 0, y_offset = 0;
  std::size_t cluster = 0;  // byte offset into the shaped text
  std::vector<GlyphLayer>
      layers;  // a colour glyph's layers, bottom first, drawn instead of `outline`
  std::optional<GlyphBitmap> bitmap;  // drawn instead of `outline` and `layers`
  // A colour glyph drawn from an SVG document in the font: its picture in the glyph's space
  // (origin at the pen on the baseline, y down, user units), drawn instead of all the above.
  std::shared_ptr<const Group> picture;
};

// Vertical metrics of the font a run was shaped with, in user units; all
// distances positive, measured from the baseline.
struct FontMetrics {
  double ascent = 0;              // above the baseline
  double descent = 0;             // below the baseline
  double underline_position = 0;  // below the baseline
  double underline_thickness = 0;
  double strikeout_position = 0;  // above the baseline
  double strikeout_thickness = 0;
  double x_height = 0;  // height of the lowercase x; 0 when the font does not say
  // Where subscripts sit below and superscripts above the baseline; 0 when the font
  // does not say.
  double subscript_offset = 0;
  double superscript_offset = 0;
};

struct ShapedRun {
  std::vector<Glyph> glyphs;  // in visual order for left-to-right text
  // Estimated from the font size when not given.
  std::optional<FontMetrics> metrics;
};

// Shapes `text` (UTF-8) in the font; nothing when no font is available.
using FontHook =
    std::function<std::optional<ShapedRun>(std::string_view text, const FontSpec& font)>;

// Resolves an image href that is not a data URL (data URLs are decoded by the
// parser). Nothing means the image is not drawn.
using ImageHook = std::function<std::optional<ImageKind>(std::string_view href)>;

// Sees raster data decoded from a data URL; may replace it. Unset keeps the
// raster bytes as they are.
using DataImageHook = std::function<std::optional<ImageKind>(
    std::string_view mime, const std::vector<std::uint8_t>& bytes)>;

struct Options {
  double dpi = 96;
  std::string font_family = "Times New Roman";
  double font_size = 12;
  std::vector<std::string> languages = {"en"};  // for `systemLanguage` in `switch`
  // Whether `parse` inflates gzip input itself. A caller that has already
  // inflated the data turns this off, so a document gzipped twice is refused.
  bool accept_gzip = true;
  // A `color` value given to the outermost root element when the document
  // sets none there (attribute, style or CSS); it colours what the document
  // paints with currentColor. Nested documents are not affected.
  std::optional<std::string> root_color;
  FontHook font;
  ImageHook image;
  DataImageHook data_image;
};

// Result of `parse`: a document or the parser's message.
struct ParseResult {
  std::shared_ptr<Document> document;
  std::string error;
  explicit operator bool() const { return document != nullptr; }
};

// Parses bytes holding an SVG document. Gzip data (1F 8B) are inflated once;
// a document that is still gzip after inflating is refused.
// Errors: "provided data has not an UTF-8 encoding", "provided data has a
// malformed GZip content", "the maximum number of SVG elements has been
// reached", "the maximum number of SVG text characters ({}) has been reached",
// "SVG has an invalid size", "SVG data parsing failed cause {}"; the size and
// UTF-8 messages go on to say what is at fault.
ParseResult parse(std::string_view data, const Options& options = {});

// Inflates a gzip stream through a 32 KiB buffer, refusing more than
// `kMaxInflatedBytes` of output. On failure returns nothing and sets `error`
// to "SVGZ is not valid gzip: {}" or "SVGZ expands to more than 64 MiB; refused".
// A stream whose output is itself gzip is refused ("SVGZ is gzipped twice; refused").
std::optional<std::string> inflate_gzip(std::string_view data, std::string& error);

bool is_gzip(std::string_view data);

// Value parsers shared with callers and tests.
std::optional<Transform> parse_transform(std::string_view text);
struct ParsedColor {
  Color color;
  float alpha = 1;
  bool current_color = false;
};
std::optional<ParsedColor> parse_color(std::string_view text);

}  // namespace zav::svg

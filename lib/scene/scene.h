// A 2D vector scene (display list) and its CPU rasteriser.
//
// A Scene records drawing state and operations: transforms, paints (solid
// colours, linear/radial/sweep gradients, image brushes), fills and strokes
// of paths and rectangles, blurred rounded rectangles, glyph runs, and a
// stack of layers (clip, blend mode, opacity, mask, Gaussian blur). A
// Renderer rasterises a scene into premultiplied RGBA8 pixels, optionally
// only inside a few region rectangles.
//
// Coordinates are f64 pixels, y down. Colours are sRGB with straight alpha.
// Commands whose geometry is not finite are dropped when they are recorded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "geom/affine.h"
#include "geom/path.h"

namespace zav::scene {

// Geometry comes from the geometry library: points, rectangles, affine
// transforms (a, b, c, d, e, f) and Bézier paths.
using Point = geom::Point;
using Rect = geom::Rect;
using Affine = geom::Affine;
using Path = geom::BezPath;

struct Color {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;
  static Color rgba8(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
  }
};

enum class FillRule : uint8_t { NonZero, EvenOdd };
enum class Join : uint8_t { Miter, Round, Bevel };
enum class Cap : uint8_t { Butt, Round, Square };

struct StrokeStyle {
  double width = 1.0;
  Join join = Join::Miter;
  double miter_limit = 4.0;
  Cap start_cap = Cap::Butt;
  Cap end_cap = Cap::Butt;  // exact coverage uses one cap for both ends: start_cap
  std::vector<double> dashes;
  double dash_offset = 0.0;
};

enum class Extend : uint8_t { Pad, Repeat, Reflect };

struct ColorStop {
  float offset = 0;
  Color color;
};

struct LinearGradient {
  Point start, end;
};
// Two circles; the start circle may sit off the end circle's centre (a focal point).
struct RadialGradient {
  Point start_center;
  float start_radius = 0;
  Point end_center;
  float end_radius = 0;
};
// Angles in radians, 0 along +x, growing clockwise (y down).
struct SweepGradient {
  Point center;
  float start_angle = 0;
  float end_angle = 6.2831855f;
};

struct Gradient {
  std::variant<LinearGradient, RadialGradient, SweepGradient> kind;
  std::vector<ColorStop> stops;
  Extend extend = Extend::Pad;
};

// Texels of an image looked up by id when the scene is rendered, restricted
// to a sub-rectangle of whole texels (the whole image when none). Texel
// (i, j) covers paint space [i, i+1) x [j, j+1) relative to the sub-rectangle.
struct ImageBrush {
  uint64_t texture_id = 0;
  struct Source {
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  std::optional<Source> source;
};

class Scene;

// A tile drawn by a scene of its own, repeated over the plane: the tile scene's pixel
// (i, j) covers paint space [i, i+1) x [j, j+1), and the tile repeats every scene width
// and height. The renderer rasterises the tile once per draw; nested tiles go at most
// kMaxTileDepth deep (deeper ones draw nothing).
struct TileBrush {
  static constexpr int kMaxTileDepth = 8;
  std::shared_ptr<const Scene> tile;
};

using Paint = std::variant<Color, Gradient, ImageBrush, TileBrush>;

// The sixteen separable and non-separable mix modes.
enum class Mix : uint8_t {
  Normal,
  Multiply,
  Screen,
  Overlay,
  Darken,
  Lighten,
  ColorDodge,
  ColorBurn,
  HardLight,
  SoftLight,
  Difference,
  Exclusion,
  Hue,
  Saturation,
  Color,
  Luminosity
};
// Porter-Duff compositing operators.
enum class Compose : uint8_t {
  Clear,
  Copy,
  Dest,
  SrcOver,
  DestOver,
  SrcIn,
  DestIn,
  SrcOut,
  DestOut,
  SrcAtop,
  DestAtop,
  Xor,
  Plus
};

// A mix mode composites source-over; a compositing operator other than
// source-over is honoured with the Normal mix (the rasteriser has no
// combination of both, so a non-Normal mix wins).
struct BlendMode {
  Mix mix = Mix::Normal;
  Compose compose = Compose::SrcOver;
  bool operator==(const BlendMode&) const = default;
};

// A layer mask taken from an image: each pixel of the layer is scaled by
// the mask's alpha (or its luminance times alpha). The transform maps the
// image's texel space to the drawing space of the push.
struct LayerMask {
  enum class Mode : uint8_t { Alpha, Luminance };
  uint64_t texture_id = 0;
  Affine transform;
  Mode mode = Mode::Alpha;
};

struct Layer {
  std::optional<Path> clip;  // in the current transform; no clip: unbounded
  FillRule clip_rule = FillRule::NonZero;
  BlendMode blend;
  float opacity = 1.0f;
  std::optional<LayerMask> mask;
  float blur_std_dev = 0.0f;  // Gaussian blur of the layer's content, in drawing units
  // The content becomes an alpha mask before it composites: each pixel's alpha is the
  // luminance (0.2125 R + 0.7154 G + 0.0721 B) of its premultiplied colour (after any
  // blur), its colour black.
  bool luminance_to_alpha = false;
  // Set: once blurred, the content's alpha floods this colour, premultiplied at 8 bits in
  // the blur's colour space (each level then scaled by the alpha); the content's own
  // colours are dropped. The layer's opacity still applies on top.
  std::optional<Color> flood;
  // How the blur is computed: three box passes (fast, for effects), or as SVG filters do
  // (a recursive Gaussian below 2 px, five box passes above), in sRGB or in linear light.
  enum class BlurKind : uint8_t { Fast, Filter, FilterLinearLight };
  BlurKind blur_kind = BlurKind::Fast;
};

// One glyph: its outline in pixels (origin on the baseline, y down) and its
// position. A non-zero key lets the renderer cache the glyph's rasterisation.
struct Glyph {
  uint64_t key = 0;
  std::shared_ptr<const Path> outline;
  double x = 0, y = 0;
};

// The glyphs a scene records are kept in storage of the scene's own, released whole
// with the scene, so a frame's glyph runs leave no scattered gaps in the heap.
struct GlyphRun {
  std::pmr::vector<Glyph> glyphs;
  std::optional<Affine> glyph_transform;  // applied to each outline before its position
  bool use_cache = false;                 // draw through the renderer's glyph cache
  // Set by a caller that has checked every outline's points are finite (outlines
  // taken from a cache of checked ones): recording then skips that check.
  bool outlines_checked = false;
};

struct SetTransform {
  Affine t;
};
struct SetPaintTransform {
  Affine t;
};
struct SetPaint {
  Paint paint;
};
struct SetFillRule {
  FillRule rule;
};
struct SetAntialias {
  bool on;
};
struct SetSampledCoverage {
  bool on;
};
struct FillPath {
  std::shared_ptr<const Path> path;
};
struct FillRect {
  Rect rect;
};
struct StrokePath {
  std::shared_ptr<const Path> path;
  StrokeStyle style;
};
struct BlurredRoundedRect {
  Rect rect;
  double radius;
  double std_dev;
};
struct PushLayer {
  Layer layer;
  bool clip_only;
};
// A clip-only layer whose clip is the path around a rectangle (from its top-left corner
// along the top edge), in the fill rule: recorded without a path of its own.
struct PushClipRect {
  Rect rect;
  FillRule rule;
};
struct PopLayer {};
struct DrawGlyphs {
  GlyphRun run;
};

using Command = std::variant<SetTransform, SetPaintTransform, SetPaint, SetFillRule, FillPath,
                             FillRect, StrokePath, BlurredRoundedRect, PushLayer, PopLayer,
                             DrawGlyphs, SetAntialias, SetSampledCoverage, PushClipRect>;

// A scene starts with the identity transform and paint transform, an opaque
// black paint and the non-zero fill rule.
class Scene {
 public:
  static constexpr uint32_t kMaxSide = 65535;
  // Sides are clamped to 65535.
  Scene(uint32_t width, uint32_t height);
  // A scene that goes leaves its storage to the next one made (when not large). A copy keeps
  // its runs in storage of its own; a scene is not assigned to (its runs' storage would go
  // before them).
  ~Scene();
  Scene(const Scene&) = default;
  Scene(Scene&&) = default;
  Scene& operator=(const Scene&) = delete;
  Scene& operator=(Scene&&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // A non-finite transform makes the draws after it drop until a finite one is set.
  void set_transform(const Affine& t);
  void set_paint_transform(const Affine& t);
  void set_paint(Paint paint);
  void set_paint(Color c) { set_paint(Paint{c}); }
  void set_fill_rule(FillRule rule);
  // Fills and strokes are anti-aliased unless this is turned off (then a pixel is covered
  // when its centre is inside).
  void set_antialias(bool on);
  // While on, anti-aliased fills and strokes take a pixel's coverage as the share of a
  // 4 x 4 grid of samples inside the shape (see sampled_coverage.h) rather than the exact
  // area, and curves are flattened to within 1/10 px first: how SVG renderers commonly
  // draw. Glyph runs, blurred rectangles and clips keep exact coverage. Off by default.
  void set_sampled_coverage(bool on);

  void fill_path(const Path& path);
  void fill_path(std::shared_ptr<const Path> path);
  void fill_rect(const Rect& rect);
  void stroke_path(const Path& path, const StrokeStyle& style);
  void stroke_path(std::shared_ptr<const Path> path, const StrokeStyle& style);
  void stroke_rect(const Rect& rect, const StrokeStyle& style);
  // A rounded rectangle blurred by a Gaussian of this standard deviation,
  // in the current paint.
  void fill_blurred_rounded_rect(const Rect& rect, double radius, double std_dev);

  // Every push needs one pop. Non-finite clips clip everything away.
  void push_layer(const Layer& layer);
  void push_clip_layer(const Path& clip);  // uses the current fill rule
  // The same as a clip of rect_path(rect) (corners not reordered), kept as a rectangle.
  void push_clip_rect(const Rect& rect);
  void pop_layer();  // ignored when no layer is open

  // Returns a description when some glyphs of the run could not be drawn
  // (outline or position not finite); the others are drawn.
  std::optional<std::string> draw_glyphs(const GlyphRun& run);

  // A glyph run that draws nothing in this scene: text just beyond the edge of a
  // scrolled view, at the current transform, which the renderer may rasterise ahead
  // while it is idle so the frame that scrolls it in finds it made. Runs past a cap,
  // and those with a glyph whose position or outline is not finite, are left out.
  struct AheadRun {
    Affine transform;
    GlyphRun run;
  };
  static constexpr size_t kMaxAheadRuns = 256;
  void draw_glyphs_ahead(const GlyphRun& run);
  const std::vector<AheadRun>& ahead() const { return ahead_; }

  const std::pmr::vector<Command>& commands() const { return commands_; }
  // Room for this many commands before the list grows.
  void reserve(size_t commands) { commands_.reserve(commands); }
  size_t open_layers() const { return depth_; }
  size_t dropped() const { return dropped_; }  // commands dropped for non-finite input

 private:
  bool draws_ok() const { return transform_ok_; }
  void set_paint_transform_unchecked(const Affine& t);
  uint32_t width_, height_;
  // Storage of the recorded glyph runs; outlives commands_ (declared first). A copy of the
  // scene shares it, though its own runs are copied to ordinary storage.
  std::shared_ptr<std::pmr::memory_resource> glyph_store_;
  size_t glyph_bytes_ = 0;  // taken from it
  // A long list's blocks are mapped pages too: freeing one from the heap would make the
  // heap serve later blocks of up to that size itself, and keep them once freed.
  std::pmr::vector<Command> commands_;
  size_t depth_ = 0;
  size_t dropped_ = 0;
  bool transform_ok_ = true;
  Affine transform_;
  std::vector<AheadRun> ahead_;
  FillRule fill_rule_ = FillRule::NonZero;
};

// ---- rendering -------------------------------------------------------------------

// Premultiplied RGBA8 pixels, stride bytes per row, top row first. Width
// and height give the area rendered (from the top-left pixel); a side above
// 32767 pixels cannot be rasterised and makes render fail. A straight-alpha
// target receives its pixels un-premultiplied instead (each colour channel c
// of a pixel with alpha a in 1..254 becomes min(255, (c * 255 + a / 2) / a)),
// as a read-back wants them: only for targets drawn whole, as the pixels
// outside a render's regions are not drawn over. A BGRA target receives
// premultiplied B, G, R, A bytes instead (as a window's own buffer holds them);
// it cannot be straight-alpha too.
struct RenderTarget {
  uint8_t* rgba = nullptr;
  uint32_t width = 0, height = 0;
  size_t stride = 0;
  bool straight_alpha = false;
  bool bgra = false;
};

// An image to sample: premultiplied RGBA8. A non-zero revision lets the
// renderer keep its converted copy until the revision changes.
struct ImageView {
  const uint8_t* rgba = nullptr;
  uint32_t width = 0, height = 0;
  size_t stride = 0;
  uint64_t revision = 0;
};
using ImageResolver = std::function<std::optional<ImageView>(uint64_t texture_id)>;

struct RegionRect {
  uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Keeps converted images and cached glyph masks between renders; use one
// renderer from one thread at a time. Large renders are drawn in bands of
// rows on a few worker threads, with the same pixels as a single-threaded
// render.
class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Renders the scene into the target. With regions, only pixels inside them
  // are cleared and drawn; pixels outside keep their values. The result
  // inside a region equals a full render's. Returns an error text on failure.
  std::optional<std::string> render(const Scene& scene, const RenderTarget& target,
                                    std::span<const RegionRect> regions = {},
                                    const ImageResolver& images = {});

  size_t cached_glyphs() const;
  void clear_glyph_cache();
  // How many threads a render may use: 1 draws on the calling thread only,
  // 0 (the default) as many as the machine has, up to 8.
  void set_threads(unsigned threads);
  // Bytes of shadow and shape masks kept between renders (80 MiB unless set);
  // least recently used ones go first when a render ends above it.
  void set_mask_budget(size_t bytes);
  size_t cached_mask_bytes() const;
  // How many masks of runs out of sight (Scene::draw_glyphs_ahead), made by helper
  // threads between renders, a later render then drew.
  size_t masks_made_ahead_used() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zav::scene

#pragma once
// The node record of a window's retained tree, its paint properties and the
// per-kind state of every node kind.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine_core/access.h"
#include "engine_core/animation.h"
#include "engine_core/canvas.h"
#include "engine_core/color.h"
#include "engine_core/gradient.h"
#include "engine_core/node_id.h"
#include "engine_core/node_values.h"
#include "engine_core/path.h"
#include "geom/affine.h"
#include "layout/on_write.h"
#include "layout/style.h"

namespace engine_core::shader {
class Shader;
}
namespace engine_core::svg {
struct SvgDocument;
struct SvgBitmap;
}  // namespace engine_core::svg

namespace engine_core::node {

using animation::Animated;
using animation::CompletionHandle;
using animation::Instant;

// ---- Cursor and blend names ------------------------------------------------------

class Cursor {
 public:
  enum class Shape : std::uint8_t {
    Default,
    Pointer,
    Text,
    Grab,
    Grabbing,
    Move,
    NotAllowed,
    Wait,
    Progress,
    Crosshair,
    Help,
    ColResize,
    RowResize,
    EwResize,
    NsResize,
    NeswResize,
    NwseResize,
    Copy,
    Cell,
    ContextMenu,
    ZoomIn,
    ZoomOut,
    AllScroll,
    Custom
  };
  Cursor() = default;
  explicit Cursor(Shape s) : shape_(s) {}
  // `keep` holds the image's registration for as long as this cursor is stored anywhere.
  static Cursor custom(std::uint64_t image_id, std::shared_ptr<const void> keep = nullptr) {
    Cursor c(Shape::Custom, image_id);
    c.keep_ = std::move(keep);
    return c;
  }

  Shape shape() const { return shape_; }
  // The registered cursor image of a custom cursor (0 otherwise).
  std::uint64_t custom_id() const { return custom_id_; }
  const std::shared_ptr<const void>& keep() const { return keep_; }

  static std::string_view name(const Cursor& c);
  // Exact match of the first 23 names; "custom" is not accepted.
  static std::optional<Cursor> from_name(std::string_view name);
  friend bool operator==(const Cursor& a, const Cursor& b) {
    return a.shape_ == b.shape_ && a.custom_id_ == b.custom_id_;
  }

 private:
  Cursor(Shape s, std::uint64_t id) : shape_(s), custom_id_(id) {}
  Shape shape_ = Shape::Default;
  std::uint64_t custom_id_ = 0;
  std::shared_ptr<const void> keep_;
};

enum class Blend : std::uint8_t {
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
std::string_view blend_name(Blend b);
std::optional<Blend> blend_from_name(std::string_view name);

// ---- Paint ---------------------------------------------------------------------

// Shadows, shape, transform and blur: set on few nodes, so kept out of the common record.
struct PaintEffects {
  std::optional<Animated<CornerRadii>> corner_radii;  // replaces corner_radius when set
  Animated<Shadows> shadows;
  Animated<zav::geom::Affine> base_transform{zav::geom::Affine::identity()};
  Animated<double> translate_x{0.0};
  Animated<double> translate_y{0.0};
  Animated<double> scale{1.0};
  Animated<double> rotation_deg{0.0};
  Animated<double> blur{0.0};
  Animated<double> backdrop_blur{0.0};
};

struct PaintProperties {
  Animated<Color> fill{Color::transparent()};
  Animated<double> corner_radius{0.0};
  Animated<double> opacity{1.0};
  Animated<Color> stroke_color{Color::transparent()};
  Animated<double> stroke_width{0.0};
  std::unique_ptr<Animated<gradient::Gradient>> fill_gradient;
  std::unique_ptr<gradient::Gradient> stroke_gradient;
  // Read `effects->scale`, write `effects.mut().scale`.
  zav::layout::OnWrite<PaintEffects> effects;
  bool clip_children = false;
  Blend blend_mode = Blend::Normal;

  PaintProperties() = default;
  PaintProperties(const PaintProperties& o);
  PaintProperties& operator=(const PaintProperties& o);
  PaintProperties(PaintProperties&&) noexcept = default;
  PaintProperties& operator=(PaintProperties&&) noexcept = default;

  // Advances every animated value in the fixed order; true when any still runs.
  bool tick(Instant now, std::vector<CompletionHandle>& finished);
  // B · T(tx, ty) [· T(w/2, h/2) · R(θ) · S(s) · T(−w/2, −h/2)].
  zav::geom::Affine local_transform(double width, double height) const;
};

// ---- Kind states ---------------------------------------------------------------

enum class TextAlign : std::uint8_t { Start = 0, Center = 1, End = 2 };
enum class FontStyle : std::uint8_t { Normal = 0, Italic = 1 };
enum class TextWrap : std::uint8_t { None = 0, Word = 1 };
enum class TextOverflow : std::uint8_t { Clip = 0, Ellipsis = 1 };
enum class SpanItalic : std::uint8_t { Upright = 0, Italic = 1, Inherit = 2 };

struct TextSpan {
  std::size_t start = 0;  // byte offsets
  std::size_t end = 0;
  std::optional<Color> color;
  std::optional<float> weight;
  std::optional<float> size;
  std::optional<std::string> family;
  SpanItalic italic = SpanItalic::Inherit;
  bool underline = false;
  bool strikethrough = false;
  std::optional<std::string> link;
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// Selections and spans are set on few texts: kept behind pointers while unset.
struct TextOptions {
  std::optional<std::uint32_t> max_lines;
  zav::layout::SparseOptional<std::pair<std::size_t, std::size_t>> selection;
  zav::layout::SparseVector<TextSpan> spans;
  float letter_spacing = 0.0f;
  FontStyle font_style = FontStyle::Normal;
  TextWrap wrap = TextWrap::Word;
  TextOverflow overflow = TextOverflow::Clip;
  bool selectable = false;

  // Whether two option sets lay text out alike (selection and selectable aside).
  static bool same_layout(const TextOptions& a, const TextOptions& b);
};

struct TextState {
  std::string text;
  std::string font_family = "Roboto";
  float font_weight = 400.0f;
  float font_size = 16.0f;
  std::optional<float> line_height;
  TextAlign text_align = TextAlign::Start;
  TextOptions options;
  // Taken anew from edit_stamp_next() whenever the node is opened for writing
  // (see tree::Nodes): while it holds, nothing above has changed.
  std::uint64_t edit_stamp = 0;
};

struct SyntaxSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  Color color;
  friend bool operator==(const SyntaxSpan&, const SyntaxSpan&) = default;
};

struct TextFieldState {
  std::string text;
  std::string font_family;
  float font_weight = 400.0f;
  float font_size = 16.0f;
  std::string placeholder;
  std::vector<SyntaxSpan> syntax_spans;
  std::vector<std::pair<std::size_t, std::size_t>> folded;
  std::optional<std::string> preedit;
  std::size_t caret = 0;
  std::optional<std::size_t> anchor;
  std::optional<std::size_t> goal_column;
  double scroll_y = 0.0;
  double scroll_x = 0.0;
  Animated<Color> text_fill{Color::from_rgba8(28, 27, 31)};
  std::optional<Color> placeholder_color;
  std::optional<Color> caret_color;
  std::optional<Color> selection_color;
  bool multiline = false;
  bool show_whitespace = false;
  bool obscured = false;
  // As TextState::edit_stamp.
  std::uint64_t edit_stamp = 0;

  // Caret at the end of the text, no selection.
  static TextFieldState create(std::string text, std::string family, float weight, float size);
};

// Immutable pixel bytes with a process-unique id.
struct ImageBytes {
  std::uint64_t id = 0;
  std::vector<std::uint8_t> data;
  static std::shared_ptr<const ImageBytes> make(std::vector<std::uint8_t> data);
};

enum class ContentFit : std::uint8_t { Cover = 0, Contain = 1, Fill = 2 };
enum class PixelFormat : std::uint8_t { Rgba8 = 0 };
enum class AlphaType : std::uint8_t { Straight = 0, Premultiplied = 1 };

struct ImageState {
  std::shared_ptr<const ImageBytes> pixels;
  PixelFormat format = PixelFormat::Rgba8;
  AlphaType alpha_type = AlphaType::Straight;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  ContentFit fit = ContentFit::Fill;

  // One transparent pixel, fit "fill".
  static ImageState blank();
  // Replaces the pixels (4 · width · height bytes); resets format and alpha type.
  // False, changing nothing, when the byte count does not match.
  bool set_pixels(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
};

using path::PathState;

struct SvgState {
  std::shared_ptr<const std::vector<std::uint8_t>> source;
  std::shared_ptr<const svg::SvgDocument> document;
  std::shared_ptr<const std::vector<std::pair<std::string, std::shared_ptr<const svg::SvgBitmap>>>>
      images;
  std::optional<Color> color_override;
  bool source_is_text = true;

  static SvgState empty();
};

// ---- Terminal ------------------------------------------------------------------

struct CellColor {
  enum class Kind : std::uint8_t { Default = 0, Indexed = 1, Direct = 2 };
  Kind kind = Kind::Default;
  std::uint8_t index = 0;
  Color color;
  static constexpr CellColor default_color() { return {}; }
  static constexpr CellColor indexed(std::uint8_t i) { return {Kind::Indexed, i, {}}; }
  static constexpr CellColor direct(Color c) { return {Kind::Direct, 0, c}; }
  friend bool operator==(const CellColor&, const CellColor&) = default;
};

struct TerminalCell {
  char32_t ch = U' ';
  CellColor fg;
  CellColor bg;
  bool bold = false;
  bool faint = false;
  bool italic = false;
  bool underline = false;
  bool inverse = false;
  friend bool operator==(const TerminalCell&, const TerminalCell&) = default;
};

struct TerminalPalette {
  std::array<Color, 16> ansi;
  Color foreground;
  Color background;
  Color cursor;
  Color selection;

  static TerminalPalette standard();
  Color foreground_of(const CellColor& c) const;
  Color background_of(const CellColor& c) const;
};

struct TerminalCursor {
  std::uint16_t col = 0;
  std::uint16_t row = 0;
  bool visible = true;
};

struct TerminalState {
  // Grid bounds: a requested 0 becomes 1, and sizes above these are clamped, so a grid
  // never holds more than 1024 x 1024 cells.
  static constexpr std::uint16_t kMaxCols = 1024;
  static constexpr std::uint16_t kMaxRows = 1024;

  std::vector<TerminalCell> cells;  // rows x cols, row-major
  // The characters after a cell's first one (combining marks), by index into `cells`, in
  // index order.
  std::vector<std::pair<std::uint32_t, std::u32string>> marks;
  std::string font_family = "Hack Nerd Font Mono";
  TerminalPalette palette = TerminalPalette::standard();
  float font_size = 14.0f;
  std::uint16_t cols = 1;
  std::uint16_t rows = 1;
  TerminalCursor cursor;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> selection_start;  // (row, col)
  std::optional<std::pair<std::uint16_t, std::uint16_t>> selection_end;

  static TerminalState create(std::uint32_t cols, std::uint32_t rows, std::string family,
                              float size);
  // New blank grid keeping the overlapping top-left block; the cursor is clamped.
  void resize_grid(std::uint32_t cols, std::uint32_t rows);
  const TerminalCell& cell(std::uint16_t col, std::uint16_t row) const {
    return cells[static_cast<std::size_t>(row) * cols + col];
  }
  TerminalCell& cell(std::uint16_t col, std::uint16_t row) {
    return cells[static_cast<std::size_t>(row) * cols + col];
  }
  static std::uint16_t clamp_cols(std::uint32_t n);
  static std::uint16_t clamp_rows(std::uint32_t n);

  // The combining marks of the cell at (col, row); empty when it has none.
  std::u32string_view marks_of(std::uint16_t col, std::uint16_t row) const;
  // What the screen reads: the rows top to bottom joined by '\n', each without its trailing
  // blanks, every cell's character followed by its combining marks. `cursor`, when given,
  // gets the cursor's place in that text in characters (at its row's end when the cursor
  // stands past it).
  std::string text(std::size_t* cursor = nullptr) const;
};

// ---- Scrolling kinds -----------------------------------------------------------

struct ThumbDrag {
  double pointer = 0.0;  // pointer coordinate along the axis when grabbed
  double offset = 0.0;   // the scroll offset at that moment
  friend bool operator==(const ThumbDrag&, const ThumbDrag&) = default;
};

struct ScrollViewState {
  Animated<double> offset{0.0};
  std::optional<ThumbDrag> thumb_drag;
  double scrollbar_width = 4.0;
  std::optional<Color> scrollbar_fill;
  bool horizontal = false;
  double last_reported = 0.0;
};

struct VirtualListState {
  struct Fixed {
    double item_extent = 1.0;
  };
  struct SizeHints {};
  std::variant<Fixed, SizeHints> sizing = Fixed{};
  std::map<std::uint64_t, double> resolved_offsets;
  std::uint64_t item_count = 0;
  std::map<std::uint64_t, NodeId> items;
  Animated<double> offset{0.0};
  std::optional<ThumbDrag> thumb_drag;
  // Measuring through `size_hint` failed for the current count and callbacks; it is tried
  // again only once one of them changes (`remeasure`).
  bool measure_failed = false;

  // Drops the resolved offsets so the next layout measures again.
  void remeasure() {
    resolved_offsets.clear();
    measure_failed = false;
  }

  // item_count x item_extent, or the resolved offset at item_count (0 when missing).
  double total_extent() const;
};

// ---- NodeKind ------------------------------------------------------------------

enum class KindTag : std::uint8_t {
  Box = 0,
  Container,
  Text,
  VirtualList,
  Canvas,
  TextInput,
  Image,
  Path,
  Svg,
  Terminal,
  ScrollView
};
inline constexpr std::size_t kKindCount = 11;

std::string_view kind_name(KindTag k);
std::optional<KindTag> kind_from_name(std::string_view name);

struct BoxKind {};
struct ContainerKind {};

class NodeKind {
 public:
  // Every state is boxed, so that a plain box carries none of them.
  using Variant =
      std::variant<BoxKind, ContainerKind, std::unique_ptr<TextState>,
                   std::unique_ptr<VirtualListState>, std::unique_ptr<canvas::CanvasState>,
                   std::unique_ptr<TextFieldState>, std::unique_ptr<ImageState>,
                   std::unique_ptr<PathState>, std::unique_ptr<SvgState>,
                   std::unique_ptr<TerminalState>, std::unique_ptr<ScrollViewState>>;

  NodeKind() : v_(BoxKind{}) {}
  NodeKind(BoxKind k) : v_(k) {}        // NOLINT
  NodeKind(ContainerKind k) : v_(k) {}  // NOLINT
  NodeKind(TextState s)                 // NOLINT
      : v_(std::make_unique<TextState>(std::move(s))) {}
  NodeKind(VirtualListState s)  // NOLINT
      : v_(std::make_unique<VirtualListState>(std::move(s))) {}
  NodeKind(canvas::CanvasState s)  // NOLINT
      : v_(std::make_unique<canvas::CanvasState>(std::move(s))) {}
  NodeKind(TextFieldState s)  // NOLINT
      : v_(std::make_unique<TextFieldState>(std::move(s))) {}
  NodeKind(ImageState s)  // NOLINT
      : v_(std::make_unique<ImageState>(std::move(s))) {}
  NodeKind(PathState s)  // NOLINT
      : v_(std::make_unique<PathState>(std::move(s))) {}
  NodeKind(SvgState s)  // NOLINT
      : v_(std::make_unique<SvgState>(std::move(s))) {}
  NodeKind(TerminalState s)  // NOLINT
      : v_(std::make_unique<TerminalState>(std::move(s))) {}
  NodeKind(ScrollViewState s)  // NOLINT
      : v_(std::make_unique<ScrollViewState>(std::move(s))) {}

  KindTag tag() const { return static_cast<KindTag>(v_.index()); }
  std::string_view name() const { return kind_name(tag()); }

  TextState* text() { return boxed<TextState>(); }
  const TextState* text() const { return boxed<TextState>(); }
  VirtualListState* virtual_list() { return boxed<VirtualListState>(); }
  const VirtualListState* virtual_list() const { return boxed<VirtualListState>(); }
  canvas::CanvasState* canvas() { return boxed<canvas::CanvasState>(); }
  const canvas::CanvasState* canvas() const { return boxed<canvas::CanvasState>(); }
  TextFieldState* text_input() { return boxed<TextFieldState>(); }
  const TextFieldState* text_input() const { return boxed<TextFieldState>(); }
  ImageState* image() { return boxed<ImageState>(); }
  const ImageState* image() const { return boxed<ImageState>(); }
  PathState* path() { return boxed<PathState>(); }
  const PathState* path() const { return boxed<PathState>(); }
  SvgState* svg() { return boxed<SvgState>(); }
  const SvgState* svg() const { return boxed<SvgState>(); }
  TerminalState* terminal() { return boxed<TerminalState>(); }
  const TerminalState* terminal() const { return boxed<TerminalState>(); }
  ScrollViewState* scroll_view() { return boxed<ScrollViewState>(); }
  const ScrollViewState* scroll_view() const { return boxed<ScrollViewState>(); }

  // Advances the kind's animated values (path data and trims, text fill, offsets).
  bool tick(Instant now, std::vector<CompletionHandle>& finished);

  Variant& variant() { return v_; }
  const Variant& variant() const { return v_; }

 private:
  template <class T>
  T* boxed() const {
    auto* p = std::get_if<std::unique_ptr<T>>(const_cast<Variant*>(&v_));
    return p ? p->get() : nullptr;
  }
  Variant v_;
};

// ---- Node ----------------------------------------------------------------------

enum class WindowRegion : std::uint8_t { Unset = 0, Drag = 1, NoDrag = 2 };

// What few nodes set, kept out of the common record.
struct NodeExtras {
  std::optional<double> sticky;
  std::shared_ptr<shader::Shader> shader;
  friend bool operator==(const NodeExtras&, const NodeExtras&) = default;
};

struct Node {
  PaintProperties paint;
  // Rarely set: kept behind a pointer (read `access->role`, write `access.mut()`).
  zav::layout::OnWrite<access::AccessNodeData> access;
  // Rarely set: read `sticky()` and `shader()`, write `set_sticky` and `set_shader` (the
  // record is freed again once neither is set).
  zav::layout::OnWrite<NodeExtras> extras;
  NodeKind kind;
  // Rarely set: read `*cursor` (none: the parent's), write `cursor.set(...)`.
  zav::layout::OnWrite<std::optional<Cursor>> cursor;
  std::vector<NodeId> children;
  // (The layout style lives in the tree's layout engine: Tree::layout_style.)
  NodeId id;
  NodeId parent;  // none for a root or a detached node
  std::int32_t z_index = 0;
  bool visible = true;
  bool hit_testable = true;
  WindowRegion window_region = WindowRegion::Unset;

  Node() = default;
  Node(NodeKind k, PaintProperties p) : paint(std::move(p)), kind(std::move(k)) {}

  const std::optional<double>& sticky() const { return extras->sticky; }
  const std::shared_ptr<shader::Shader>& shader() const { return extras->shader; }
  void set_sticky(std::optional<double> v);
  void set_shader(std::shared_ptr<shader::Shader> s);
};

// A value never handed out before in this process (never 0).
std::uint64_t edit_stamp_next();
// Gives a text or text input node a new edit stamp; other kinds have none.
void stamp_edit(Node& node);

}  // namespace engine_core::node

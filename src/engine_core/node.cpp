/*
 * Backs the node header: two-way lookups between the cursor, blend and kind enums and their names,
 * deep copying and animation ticking of paint properties, and the helpers of the kind states.
 * PaintProperties::tick and NodeKind::tick advance animated values and gather finished completions
 * into the caller's vector. Process-wide atomic counters hand out image ids and edit stamps
 * starting at 1. The terminal part resolves cell colours through a palette, resizes the row-major
 * cell grid and reads it back as text, with combining marks looked up in the sorted marks list.
 */
#include "engine_core/node.h"

#include "engine_core/utf8.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <cmath>

namespace engine_core::node {

namespace {

// Indexed by the Cursor::Shape value, so the order must stay that of the enum; "custom" is last.
constexpr std::array<std::string_view, 24> kCursorNames = {
    "default",     "pointer",      "text",      "grab",        "grabbing",    "move",
    "not_allowed", "wait",         "progress",  "crosshair",   "help",        "col_resize",
    "row_resize",  "ew_resize",    "ns_resize", "nesw_resize", "nwse_resize", "copy",
    "cell",        "context_menu", "zoom_in",   "zoom_out",    "all_scroll",  "custom"};

// Indexed by the Blend value; the order must follow the enum.
constexpr std::array<std::string_view, 16> kBlendNames = {
    "normal",      "multiply",   "screen",     "overlay",    "darken",     "lighten",
    "color_dodge", "color_burn", "hard_light", "soft_light", "difference", "exclusion",
    "hue",         "saturation", "color",      "luminosity"};

// kind_name indexes this by KindTag, and NodeKind::tag() is the variant index, so this order,
// KindTag and the variant's alternatives must agree.
constexpr std::array<std::string_view, kKindCount> kKindNames = {
    "box",   "container", "text", "virtual_list", "canvas",     "text_input",
    "image", "path",      "svg",  "terminal",     "scroll_view"};

// Source of ImageBytes ids; make adds 1 to the fetched value, so the first id is 1 and 0 is never
// handed out.
std::atomic<std::uint64_t> g_image_id{0};

}  // namespace

std::string_view Cursor::name(const Cursor& c) {
  return kCursorNames[static_cast<std::size_t>(c.shape_)];
}

std::optional<Cursor> Cursor::from_name(std::string_view name) {
  // Stopping one short of the end skips "custom", whose shape needs an image id that only
  // Cursor::custom supplies.
  for (std::size_t i = 0; i + 1 < kCursorNames.size(); ++i) {
    if (kCursorNames[i] == name) return Cursor(static_cast<Shape>(i));
  }
  return std::nullopt;
}

std::string_view blend_name(Blend b) { return kBlendNames[static_cast<std::size_t>(b)]; }

std::optional<Blend> blend_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kBlendNames.size(); ++i) {
    if (kBlendNames[i] == name) return static_cast<Blend>(i);
  }
  return std::nullopt;
}

std::string_view kind_name(KindTag k) { return kKindNames[static_cast<std::size_t>(k)]; }

std::optional<KindTag> kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<KindTag>(i);
  }
  return std::nullopt;
}

// ---- PaintProperties -----------------------------------------------------------

PaintProperties::PaintProperties(const PaintProperties& o)
    : fill(o.fill),
      corner_radius(o.corner_radius),
      opacity(o.opacity),
      stroke_color(o.stroke_color),
      stroke_width(o.stroke_width),
      fill_gradient(o.fill_gradient
                        ? std::make_unique<Animated<gradient::Gradient>>(*o.fill_gradient)
                        : nullptr),
      stroke_gradient(o.stroke_gradient ? std::make_unique<gradient::Gradient>(*o.stroke_gradient)
                                        : nullptr),
      effects(o.effects),
      clip_children(o.clip_children),
      blend_mode(o.blend_mode) {}

PaintProperties& PaintProperties::operator=(const PaintProperties& o) {
  if (this != &o) {
    // Builds the whole deep copy first and then moves it in, so if copying a gradient throws,
    // *this is left as it was.
    PaintProperties tmp(o);
    *this = std::move(tmp);
  }
  return *this;
}

bool PaintProperties::tick(Instant now, std::vector<CompletionHandle>& finished) {
  bool running = false;
  // The effects record is opened with mut() only when already set, so nodes without effects skip
  // every effect value.
  PaintEffects* fx = effects.is_set() ? &effects.mut() : nullptr;
  // |= rather than || so each value is ticked even after an earlier one reports it is still
  // running.
  running |= fill.tick(now, finished);
  running |= corner_radius.tick(now, finished);
  running |= opacity.tick(now, finished);
  if (fx) running |= fx->base_transform.tick(now, finished);
  running |= stroke_color.tick(now, finished);
  running |= stroke_width.tick(now, finished);
  if (fx) {
    if (fx->corner_radii) running |= fx->corner_radii->tick(now, finished);
    running |= fx->shadows.tick(now, finished);
    running |= fx->translate_x.tick(now, finished);
    running |= fx->translate_y.tick(now, finished);
    running |= fx->scale.tick(now, finished);
    running |= fx->rotation_deg.tick(now, finished);
  }
  if (fill_gradient) running |= fill_gradient->tick(now, finished);
  if (fx) {
    running |= fx->blur.tick(now, finished);
    running |= fx->backdrop_blur.tick(now, finished);
  }
  // A curve that overshoots (a spring) must not carry these past what they can be.
  auto keep_within = [](Animated<double>& a, double lo, double hi) {
    // Clamps only while an animation is attached; a value set directly is left as given. Example:
    // a spring carrying opacity to 1.08 is held at 1.0.
    if (a.animation) a.value = std::clamp(a.value, lo, hi);
  };
  keep_within(opacity, 0.0, 1.0);
  if (fx) {
    keep_within(fx->blur, 0.0, std::numeric_limits<double>::infinity());
    keep_within(fx->backdrop_blur, 0.0, std::numeric_limits<double>::infinity());
  }
  return running;
}

zav::geom::Affine PaintProperties::local_transform(double w, double h) const {
  using zav::geom::Affine;
  const PaintEffects& fx = *effects;
  const double s = fx.scale.value;
  const double deg = fx.rotation_deg.value;
  const Affine bt =
      fx.base_transform.value * Affine::translate(fx.translate_x.value, fx.translate_y.value);
  // With no scale or rotation the centring steps are skipped and only base transform times
  // translation is returned.
  if (s == 1.0 && deg == 0.0) return bt;
  // Converts the degrees to radians for std::cos and std::sin.
  const double th = deg * 0.017453292519943295;
  const double c = std::cos(th), sn = std::sin(th);
  const Affine rot{c, sn, -sn, c, 0, 0};
  // Rotation and scale act about the box centre: for w = 100 and h = 50 the point (50, 25) stays
  // put.
  return bt * Affine::translate(w / 2, h / 2) * rot * Affine::scale(s) *
         Affine::translate(-w / 2, -h / 2);
}

// ---- Kind states ---------------------------------------------------------------

std::uint64_t edit_stamp_next() {
  static std::atomic<std::uint64_t> next{0};
  // Relaxed order is enough because only uniqueness is needed; adding 1 keeps 0 for a node never
  // stamped.
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

void stamp_edit(Node& node) {
  if (auto* t = node.kind.text()) {
    t->edit_stamp = edit_stamp_next();
  } else if (auto* f = node.kind.text_input()) {
    f->edit_stamp = edit_stamp_next();
  }
}

// Copies the current extras, changes one field and stores the whole record through set(), so the
// other field keeps its value.
void Node::set_sticky(std::optional<double> v) {
  NodeExtras e = *extras;
  e.sticky = v;
  extras.set(std::move(e));
}

void Node::set_shader(std::shared_ptr<shader::Shader> s) {
  NodeExtras e = *extras;
  e.shader = std::move(s);
  extras.set(std::move(e));
}

bool TextOptions::same_layout(const TextOptions& a, const TextOptions& b) {
  return a.font_style == b.font_style && a.letter_spacing == b.letter_spacing && a.wrap == b.wrap &&
         a.max_lines == b.max_lines && a.overflow == b.overflow && a.spans == b.spans;
}

TextFieldState TextFieldState::create(std::string text, std::string family, float weight,
                                      float size) {
  TextFieldState s;
  // The caret is taken from the size before `text` is moved away, which would leave it empty.
  s.caret = text.size();
  s.text = std::move(text);
  s.font_family = std::move(family);
  s.font_weight = weight;
  s.font_size = size;
  return s;
}

std::shared_ptr<const ImageBytes> ImageBytes::make(std::vector<std::uint8_t> data) {
  auto p = std::make_shared<ImageBytes>();
  p->id = g_image_id.fetch_add(1, std::memory_order_relaxed) + 1;
  p->data = std::move(data);
  return p;
}

ImageState ImageState::blank() {
  ImageState s;
  // Four zero bytes: one RGBA pixel with zero alpha.
  s.pixels = ImageBytes::make(std::vector<std::uint8_t>(4, 0));
  s.pixel_width = 1;
  s.pixel_height = 1;
  s.fit = ContentFit::Fill;
  return s;
}

bool ImageState::set_pixels(std::vector<std::uint8_t> rgba, std::uint32_t width,
                            std::uint32_t height) {
  // 4ull widens the product to 64 bits, so 40000 x 40000 gives 6.4e9 bytes instead of wrapping; on
  // mismatch nothing has been changed yet.
  const std::uint64_t need = 4ull * width * height;
  if (rgba.size() != need) return false;
  pixels = ImageBytes::make(std::move(rgba));
  pixel_width = width;
  pixel_height = height;
  format = PixelFormat::Rgba8;
  alpha_type = AlphaType::Straight;
  return true;
}

SvgState SvgState::empty() {
  SvgState s;
  // Source and image list are empty vectors rather than null; the parsed document stays null.
  s.source = std::make_shared<const std::vector<std::uint8_t>>();
  s.images = std::make_shared<
      const std::vector<std::pair<std::string, std::shared_ptr<const svg::SvgBitmap>>>>();
  s.source_is_text = true;
  return s;
}

double VirtualListState::total_extent() const {
  if (const auto* f = std::get_if<Fixed>(&sizing)) {
    // Example: 100 items of extent 24 give 2400.
    return static_cast<double>(item_count) * f->item_extent;
  }
  // The offset keyed by item_count is where an item after the last would start, which is the total
  // length.
  auto it = resolved_offsets.find(item_count);
  return it == resolved_offsets.end() ? 0.0 : it->second;
}

// ---- Terminal ------------------------------------------------------------------

TerminalPalette TerminalPalette::standard() {
  TerminalPalette p;
  constexpr int rgb[16][3] = {{28, 28, 33},    {222, 89, 89},   {140, 191, 102}, {217, 178, 89},
                              {102, 153, 230}, {191, 128, 217}, {102, 191, 204}, {204, 204, 209},
                              {102, 107, 117}, {242, 115, 115}, {166, 217, 128}, {242, 204, 115},
                              {140, 178, 242}, {217, 153, 242}, {140, 217, 230}, {242, 242, 247}};
  for (int i = 0; i < 16; ++i) p.ansi[i] = Color::from_rgba8(rgb[i][0], rgb[i][1], rgb[i][2]);
  p.foreground = Color::from_rgba8(28, 27, 31);
  p.background = Color::transparent();
  p.cursor = Color::from_rgba8(28, 27, 31, 128);
  p.selection = Color::from_rgba8(28, 27, 31, 77);
  return p;
}

namespace {
// Indices 0–15 come from the palette, 16–231 from a 6x6x6 cube (16 gives black, 231 gives
// 255,255,255), and 232–255 are greys from 8 to 238 in steps of 10.
Color indexed_color(const TerminalPalette& p, std::uint8_t i) {
  if (i < 16) return p.ansi[i];
  if (i < 232) {
    static constexpr int L[6] = {0, 95, 135, 175, 215, 255};
    const int k = i - 16;
    return Color::from_rgba8(L[k / 36], L[(k / 6) % 6], L[k % 6]);
  }
  const int g = 8 + 10 * (i - 232);
  return Color::from_rgba8(g, g, g);
}
}  // namespace

Color TerminalPalette::foreground_of(const CellColor& c) const {
  switch (c.kind) {
    case CellColor::Kind::Default:
      return foreground;
    case CellColor::Kind::Direct:
      return c.color;
    case CellColor::Kind::Indexed:
      return indexed_color(*this, c.index);
  }
  // Reached only for a kind value outside the three enumerators.
  return foreground;
}

Color TerminalPalette::background_of(const CellColor& c) const {
  switch (c.kind) {
    case CellColor::Kind::Default:
      return background;
    case CellColor::Kind::Direct:
      return c.color;
    case CellColor::Kind::Indexed:
      return indexed_color(*this, c.index);
  }
  return background;
}

std::uint16_t TerminalState::clamp_cols(std::uint32_t n) {
  // A request of 0 becomes 1 and 5000 becomes 1024, so the narrowing cast cannot lose bits.
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(n, 1, kMaxCols));
}
std::uint16_t TerminalState::clamp_rows(std::uint32_t n) {
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(n, 1, kMaxRows));
}

TerminalState TerminalState::create(std::uint32_t c, std::uint32_t r, std::string family,
                                    float size) {
  TerminalState s;
  s.cols = clamp_cols(c);
  s.rows = clamp_rows(r);
  s.cells.assign(static_cast<std::size_t>(s.cols) * s.rows, TerminalCell{});
  s.font_family = std::move(family);
  s.font_size = size;
  return s;
}

void TerminalState::resize_grid(std::uint32_t c, std::uint32_t r) {
  const std::uint16_t nc = clamp_cols(c), nr = clamp_rows(r);
  std::vector<TerminalCell> grid(static_cast<std::size_t>(nc) * nr, TerminalCell{});
  // Example: 80x24 resized to 40x30 copies the first 40 cells of each of the 24 old rows; rows
  // 24–29 stay blank. The source uses the old column stride, the target the new one.
  const std::uint16_t keep_r = std::min(rows, nr), keep_c = std::min(cols, nc);
  for (std::uint16_t y = 0; y < keep_r; ++y) {
    std::copy_n(cells.begin() + static_cast<std::ptrdiff_t>(y) * cols, keep_c,
                grid.begin() + static_cast<std::ptrdiff_t>(y) * nc);
  }
  cells = std::move(grid);
  marks.clear();  // the next copy of the screen brings them again
  cols = nc;
  rows = nr;
  // rows and cols are at least 1, so rows - 1 and cols - 1 cannot wrap.
  cursor.row = std::min<std::uint16_t>(cursor.row, static_cast<std::uint16_t>(rows - 1));
  cursor.col = std::min<std::uint16_t>(cursor.col, static_cast<std::uint16_t>(cols - 1));
  // A selection made on a larger grid keeps to the cells that are left.
  for (auto* end : {&selection_start, &selection_end}) {
    if (!*end) continue;
    (*end)->first = std::min<std::uint16_t>((*end)->first, static_cast<std::uint16_t>(rows - 1));
    (*end)->second = std::min<std::uint16_t>((*end)->second, static_cast<std::uint16_t>(cols - 1));
  }
}

std::u32string_view TerminalState::marks_of(std::uint16_t col, std::uint16_t row) const {
  const std::uint32_t index = static_cast<std::uint32_t>(row) * cols + col;
  // The binary search needs `marks` sorted by index; the index is row x cols + col, e.g. col 3,
  // row 2 with 80 columns gives 163.
  auto it = std::lower_bound(marks.begin(), marks.end(), index,
                             [](const auto& m, std::uint32_t i) { return m.first < i; });
  return it != marks.end() && it->first == index ? std::u32string_view(it->second)
                                                 : std::u32string_view();
}

namespace {
bool unicode_space(char32_t c) {
  // 0 counts as blank because text() writes a 0 cell as a space.
  return c == 0 || c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}
}  // namespace

std::string TerminalState::text(std::size_t* cursor_at) const {
  std::string out;
  std::size_t chars = 0;
  if (cursor_at) *cursor_at = 0;
  // A grid whose cells vector is short returns empty text instead of reading past its end.
  if (cells.size() < static_cast<std::size_t>(rows) * cols) return out;
  for (std::uint16_t r = 0; r < rows; ++r) {
    if (r) {
      out += '\n';
      ++chars;
    }
    std::uint16_t end = cols;
    while (end > 0 && unicode_space(cell(end - 1, r).ch) && marks_of(end - 1, r).empty()) --end;
    for (std::uint16_t c = 0; c < end; ++c) {
      if (cursor_at && r == cursor.row && c == cursor.col) *cursor_at = chars;
      const char32_t ch = cell(c, r).ch;
      utf8::append(out, ch == 0 ? U' ' : ch);
      const std::u32string_view m = marks_of(c, r);
      for (const char32_t mark : m) utf8::append(out, mark);
      // Counts code points, not bytes; each '\n' between rows counts as one.
      chars += 1 + m.size();
    }
    // Example: a row "ab" followed by blanks with the cursor at col 5 puts the cursor right after
    // "b".
    if (cursor_at && r == cursor.row && cursor.col >= end) *cursor_at = chars;
  }
  return out;
}

// ---- NodeKind ------------------------------------------------------------------

bool NodeKind::tick(Instant now, std::vector<CompletionHandle>& finished) {
  // Only path, text input, scroll view and virtual list kinds have animated values here; other
  // kinds return false.
  bool running = false;
  if (auto* p = path()) {
    running |= p->data.tick(now, finished);
    running |= p->trim_start.tick(now, finished);
    running |= p->trim_end.tick(now, finished);
  } else if (auto* t = text_input()) {
    running |= t->text_fill.tick(now, finished);
  } else if (auto* s = scroll_view()) {
    running |= s->offset.tick(now, finished);
  } else if (auto* v = virtual_list()) {
    running |= v->offset.tick(now, finished);
  }
  return running;
}

}  // namespace engine_core::node

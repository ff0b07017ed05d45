#include "engine_render/text_draw.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <tuple>
#include <utility>

#include "engine_core/log.h"
#include "engine_render/painter.h"
#include "geom/path_ops.h"
#include "text/utf8.h"

namespace engine_render::text_draw {

namespace zt = zav::text;
namespace zs = zav::scene;
using engine_core::node::TerminalState;
using engine_core::node::TextFieldState;
using engine_core::node::TextState;
using zav::geom::Affine;
using zav::geom::Rect;

namespace report_glyph_errors {
std::atomic<bool> WARNED{false};

bool report(const std::string& description) {
  bool expected = false;
  if (!WARNED.compare_exchange_strong(expected, true)) return false;
  engine_core::log::warn("engine_render::text",
                         "some glyphs couldn't be drawn (warned once): " + description);
  return true;
}
}  // namespace report_glyph_errors

namespace {

constexpr float kSelectionAlpha = 0.3f;
constexpr float kPlaceholderAlpha = 0.6f;
constexpr float kCaretWidth = 1.5f;
constexpr double kTerminalItalicShear = -0.36397023426620234;
constexpr std::size_t kMaxOutlines = 65536;

// Glyph outlines converted to scene paths, keyed by font file, face, glyph and size. A
// font file's id is process-unique and never reused, so an entry needs no reference to the
// face it came from, and every renderer that loads the same file shares its entries.
struct OutlineKey {
  std::uint64_t blob;
  std::uint32_t face_index;
  std::uint32_t glyph;
  std::uint32_t size_bits;
  auto operator<=>(const OutlineKey&) const = default;
};
}  // namespace
}  // namespace engine_render::text_draw

namespace engine_render::text {
namespace {
std::atomic<std::size_t> g_live_outlines{0};  // OutlineEntry objects in existence
}  // namespace

// A glyph outline as a scene path, immutable once made and shared by whoever draws it.
struct OutlineEntry {
  std::shared_ptr<const zav::scene::Path> path;
  std::uint64_t key;
  bool finite;             // every point of the outline is finite (checked once, when it was made)
  zav::geom::Rect bounds;  // tight bounds of the outline's curves
  mutable std::atomic<std::uint32_t> holders{0};  // the OutlineRefs to it
  std::uint32_t index = 0;                        // its place in the outline index
};

namespace {
// Every outline entry in existence by a 32-bit number, so that a let-go label keeps four
// bytes per glyph. A number is taken when an entry is made and given back when it goes,
// so it names one entry for as long as a reference to that entry is held.
class OutlineIndex {
 public:
  static OutlineIndex& get() {
    static OutlineIndex* index = new OutlineIndex;  // never destroyed: entries may outlive statics
    return *index;
  }
  std::uint32_t add(const OutlineEntry* e) {
    std::lock_guard lock(mutex_);
    std::uint32_t i;
    if (!free_.empty()) {
      i = free_.back();
      free_.pop_back();
    } else {
      if (next_ >= kChunks * kChunkSize) throw std::bad_alloc();
      i = next_++;
      if (i % kChunkSize == 0)
        chunks_[i / kChunkSize].store(new const OutlineEntry*[kChunkSize],
                                      std::memory_order_release);
    }
    chunks_[i / kChunkSize].load(std::memory_order_relaxed)[i % kChunkSize] = e;
    return i;
  }
  void remove(std::uint32_t i) {
    std::lock_guard lock(mutex_);
    free_.push_back(i);
  }
  // The entry of a number taken from a reference still held.
  const OutlineEntry* at(std::uint32_t i) const {
    return chunks_[i / kChunkSize].load(std::memory_order_acquire)[i % kChunkSize];
  }

 private:
  static constexpr std::size_t kChunkSize = 4096, kChunks = 16384;
  std::mutex mutex_;
  std::vector<std::uint32_t> free_;
  std::uint32_t next_ = 0;
  std::array<std::atomic<const OutlineEntry**>, kChunks> chunks_{};
};
}  // namespace

// A counted reference to an outline entry, the size of a pointer: a drawn label holds
// one for each of its glyphs.
class OutlineRef {
 public:
  OutlineRef() = default;
  explicit OutlineRef(const OutlineEntry* e) : e_(e) { hold(); }
  OutlineRef(const OutlineRef& o) : e_(o.e_) { hold(); }
  OutlineRef(OutlineRef&& o) noexcept : e_(std::exchange(o.e_, nullptr)) {}
  OutlineRef& operator=(OutlineRef o) noexcept {
    std::swap(e_, o.e_);
    return *this;
  }
  ~OutlineRef() {
    if (e_ && e_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      OutlineIndex::get().remove(e_->index);
      delete e_;
      g_live_outlines.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  const OutlineEntry* operator->() const { return e_; }
  // The entry's number, the reference going with it: a holder of the number gives it back
  // through adopt().
  std::uint32_t release() && { return std::exchange(e_, nullptr)->index; }
  static OutlineRef adopt(std::uint32_t index) {
    OutlineRef r;
    r.e_ = OutlineIndex::get().at(index);
    return r;
  }
  static const OutlineEntry& at(std::uint32_t index) { return *OutlineIndex::get().at(index); }

 private:
  void hold() const {
    if (e_) e_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  const OutlineEntry* e_ = nullptr;
};
}  // namespace engine_render::text

namespace engine_render::text_draw {
namespace {
using text::OutlineEntry;
using Outline = text::OutlineRef;
struct OutlineCache {
  std::mutex mutex;
  std::map<OutlineKey, Outline> map;
  std::uint64_t next_key = 1;
};
OutlineCache& outlines() {
  static OutlineCache cache;
  return cache;
}

zs::Path to_path(const zt::GlyphPath& g) {
  zs::Path p;
  std::size_t i = 0;
  auto pt = [&](std::size_t k) { return zav::geom::Point{g.points[k].x, g.points[k].y}; };
  for (zt::PathVerb v : g.verbs) {
    switch (v) {
      case zt::PathVerb::Move:
        p.move_to(pt(i));
        i += 1;
        break;
      case zt::PathVerb::Line:
        p.line_to(pt(i));
        i += 1;
        break;
      case zt::PathVerb::Quad:
        p.quad_to(pt(i), pt(i + 1));
        i += 2;
        break;
      case zt::PathVerb::Cubic:
        p.curve_to(pt(i), pt(i + 1), pt(i + 2));
        i += 3;
        break;
      case zt::PathVerb::Close:
        p.close_path();
        break;
    }
    if (i > g.points.size()) break;
  }
  return p;
}

// A reference to the entry: another thread may clear the map once the lock is released.
Outline outline_of(const std::shared_ptr<const zt::Face>& face, std::uint32_t glyph, float size) {
  OutlineCache& c = outlines();
  const OutlineKey key{face->blob().id, face->index(), glyph, std::bit_cast<std::uint32_t>(size)};
  {
    std::lock_guard lock(c.mutex);
    auto it = c.map.find(key);
    if (it != c.map.end()) return it->second;
  }
  // Outlines are extracted outside the lock; two threads may both make one.
  auto path = std::make_shared<const zs::Path>(to_path(face->glyph_outline(glyph, size)));
  const bool finite = path->is_finite();
  const Rect bounds = finite && !path->empty() ? zav::geom::bounding_box(*path) : Rect{};
  std::lock_guard lock(c.mutex);
  if (c.map.size() >= kMaxOutlines) c.map.clear();
  auto* entry = new OutlineEntry{std::move(path), c.next_key++, finite, bounds};
  try {
    entry->index = text::OutlineIndex::get().add(entry);
  } catch (...) {
    delete entry;
    throw;
  }
  text::g_live_outlines.fetch_add(1, std::memory_order_relaxed);
  return c.map.try_emplace(key, Outline(entry)).first->second;
}

bool is_clear(const zt::Brush& b) { return b == zt::Brush{}; }

void fill_rect(zs::Scene& scene, const zs::Color& c, const Rect& r) {
  scene.set_paint(c);
  scene.fill_rect(r);
}

bool whitespace_only(std::string_view s) {
  for (char ch : s) {
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') {
      // Non-breaking and other Unicode spaces still draw nothing; treat
      // anything outside ASCII space as visible.
      return false;
    }
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

std::size_t clamp_boundary(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() &&
         (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) {
    --offset;
  }
  return offset;
}

}  // namespace

Color with_alpha(Color c, float factor) {
  c.a *= factor;
  return c;
}
zs::Color to_scene(const Color& c) { return zs::Color{c.r, c.g, c.b, c.a}; }
zs::Color brush_color(const zt::Brush& b) { return zs::Color::rgba8(b.r, b.g, b.b, b.a); }

std::size_t cached_outlines() {
  OutlineCache& c = outlines();
  std::lock_guard lock(c.mutex);
  return c.map.size();
}

std::size_t live_outlines() { return text::g_live_outlines.load(std::memory_order_relaxed); }

void clear_cached_outlines() {
  OutlineCache& c = outlines();
  std::map<OutlineKey, Outline> gone;
  std::lock_guard lock(c.mutex);
  gone.swap(c.map);
}

namespace {
// The run's glyphs as a scene glyph run at (x, y); none when nothing would show.
std::optional<zs::GlyphRun> scene_run(const zt::GlyphRun& run, double x, double y,
                                      std::optional<Affine> glyph_transform, bool use_cache) {
  if (!run.face || run.glyphs.empty()) return std::nullopt;
  zs::GlyphRun out;
  out.glyph_transform = glyph_transform;
  out.use_cache = use_cache;
  // The cache checked each outline once; the scene then skips the check, unless one
  // failed it (the scene drops that glyph and reports it).
  out.outlines_checked = true;
  out.glyphs.reserve(run.glyphs.size());
  for (const zt::Glyph& g : run.glyphs) {
    const Outline o = outline_of(run.face, g.id, run.font_size);
    if (o->path->empty()) continue;
    out.outlines_checked = out.outlines_checked && o->finite;
    out.glyphs.push_back(
        zs::Glyph{use_cache ? o->key : 0, o->path, x + run.x + g.x, y + run.baseline + g.y});
  }
  if (out.glyphs.empty()) return std::nullopt;
  return out;
}

void draw_scene_run(zs::Scene& scene, const zs::GlyphRun& run) {
  if (auto err = scene.draw_glyphs(run)) report_glyph_errors::report(*err);
}
}  // namespace

void draw_glyph_run(zs::Scene& scene, const zt::GlyphRun& run, double x, double y,
                    std::optional<Affine> glyph_transform, bool use_cache) {
  if (auto out = scene_run(run, x, y, glyph_transform, use_cache)) draw_scene_run(scene, *out);
}

}  // namespace engine_render::text_draw

namespace engine_render::text {
namespace zs = zav::scene;
namespace zt = zav::text;
// A glyph of a drawn run: its outline and its place relative to the run's origin.
struct DrawnGlyph {
  OutlineRef outline;
  float x = 0, y = 0;
};
// One glyph run of a layout with what drawing it needs, in layout coordinates.
struct RunHead {
  std::uint32_t line = 0;
  std::uint32_t first = 0, count = 0;  // its glyphs in a label's block
  zt::Brush brush;
  float x = 0, baseline = 0, advance = 0;
  zt::Decoration underline, strikethrough;
  float skew = 0;       // the run's synthetic italic shear (0: none)
  bool checked = true;  // every outline's points are finite
  // What the glyphs' outlines and the decorations can cover vertically, from the
  // baseline, and horizontally, from the run's x (infinite when an outline could not be
  // measured, and across for a sheared run).
  double ink_y0 = 0, ink_y1 = 0, ink_x0 = 0, ink_x1 = 0;
  double ink_top() const { return double(baseline) + ink_y0; }
  double ink_bottom() const { return double(baseline) + ink_y1; }
  double ink_left() const { return double(x) + ink_x0; }
  double ink_right() const { return double(x) + ink_x1; }
};
struct DrawnRun : RunHead {
  std::vector<DrawnGlyph> glyphs;  // empty: nothing to show
};
// A layout's runs, made once per layout, with a line index: the runs of line i
// are runs[lines[i].first] up to runs[lines[i + 1].first] (a last entry closes the list).
struct DrawnLine {
  std::uint32_t first = 0;
  float top = 0, bottom = 0, offset = 0, advance = 0;
};
struct DrawnRuns {
  std::vector<DrawnRun> runs;
  std::vector<DrawnLine> lines;
  // How far any run's ink reaches above its line box's top and below its bottom.
  double over_above = 0, over_below = 0;
  float width = 0, height = 0;  // the layout's
};

// A run head as a label keeps it: its ink extent in floats, rounded outwards.
struct LabelRun {
  std::uint32_t line = 0, first = 0, count = 0;
  zt::Brush brush;
  float x = 0, baseline = 0, advance = 0;
  zt::Decoration underline, strikethrough;
  float skew = 0;
  float ink_y0 = 0, ink_y1 = 0, ink_x0 = 0, ink_x1 = 0;
  bool checked = true;

  static float down(double v) {
    const float f = float(v);
    return double(f) > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
  }
  static float up(double v) {
    const float f = float(v);
    return double(f) < v ? std::nextafter(f, std::numeric_limits<float>::infinity()) : f;
  }
  explicit LabelRun(const RunHead& h)
      : line(h.line),
        first(h.first),
        count(h.count),
        brush(h.brush),
        x(h.x),
        baseline(h.baseline),
        advance(h.advance),
        underline(h.underline),
        strikethrough(h.strikethrough),
        skew(h.skew),
        ink_y0(down(h.ink_y0)),
        ink_y1(up(h.ink_y1)),
        ink_x0(down(h.ink_x0)),
        ink_x1(up(h.ink_x1)),
        checked(h.checked) {}
  RunHead head() const {
    RunHead h;
    h.line = line;
    h.first = first;
    h.count = count;
    h.brush = brush;
    h.x = x;
    h.baseline = baseline;
    h.advance = advance;
    h.underline = underline;
    h.strikethrough = strikethrough;
    h.skew = skew;
    h.checked = checked;
    h.ink_y0 = ink_y0;
    h.ink_y1 = ink_y1;
    h.ink_x0 = ink_x0;
    h.ink_x1 = ink_x1;
    return h;
  }
};

// A label that let its layout go: a header, then in the same block its lines, its runs
// and its glyphs (outlines, then x, then y when any glyph has one).
//
// The x of a run's glyphs are kept as 16-bit steps from the glyph before (from 0 for the
// run's first) in units of 2^-x_scale pixels, where a step that small and that fine gives
// back every x exactly as the reader adds them up (see steps_fit); else as floats
// (x_scale 0).
struct PaintedLabel {
  std::uint64_t stamp = 0;   // the node's edit stamp its inputs were last seen at
  std::uint64_t inputs = 0;  // TextRenderer::inputs_key of them
  std::uint64_t build = 0;
  double over_above = 0, over_below = 0;
  float max_width = 0, width = 0, height = 0;
  std::uint32_t line_count = 0, run_count = 0;
  std::uint32_t glyph_count : 26 = 0;  // (a label holds at most kReleasableBytes of text)
  std::uint32_t has_y : 1 = 0;
  std::uint32_t x_scale : 5 = 0;

  static std::size_t align(std::size_t at, std::size_t a) { return (at + a - 1) / a * a; }
  std::size_t lines_at() const { return align(sizeof(PaintedLabel), alignof(DrawnLine)); }
  std::size_t heads_at() const {
    return align(lines_at() + line_count * sizeof(DrawnLine), alignof(LabelRun));
  }
  std::size_t outlines_at() const {
    return align(heads_at() + run_count * sizeof(LabelRun), alignof(std::uint32_t));
  }
  std::size_t xs_at() const { return outlines_at() + glyph_count * sizeof(std::uint32_t); }
  std::size_t ys_at() const {
    const std::size_t x_bytes = x_scale ? sizeof(std::int16_t) : sizeof(float);
    return align(xs_at() + glyph_count * x_bytes, alignof(float));
  }
  std::size_t bytes() const { return ys_at() + (has_y ? glyph_count * sizeof(float) : 0); }
  template <class T>
  T* at(std::size_t offset) const {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(const_cast<PaintedLabel*>(this)) + offset);
  }
  DrawnLine* lines() const { return at<DrawnLine>(lines_at()); }
  LabelRun* heads() const { return at<LabelRun>(heads_at()); }
  // The outlines' numbers, each holding a reference (OutlineRef::release).
  std::uint32_t* outlines() const { return at<std::uint32_t>(outlines_at()); }
  float* xs() const { return x_scale ? nullptr : at<float>(xs_at()); }
  std::int16_t* x_steps() const { return x_scale ? at<std::int16_t>(xs_at()) : nullptr; }
  float* ys() const { return has_y ? at<float>(ys_at()) : nullptr; }
  float step_unit() const { return std::ldexp(1.0f, -int(x_scale)); }
};

// A run's next glyph x from the one before and the step kept between them.
inline float next_x(float x, std::int16_t step, float unit) { return x + float(step) * unit; }

// Whether every run's glyph x comes back exactly from 16-bit steps of 2^-scale pixels.
bool steps_fit(const DrawnRuns& d, unsigned scale) {
  const float unit = std::ldexp(1.0f, -int(scale));
  for (const DrawnRun& run : d.runs) {
    float x = 0;
    for (const DrawnGlyph& g : run.glyphs) {
      const double step = std::ldexp(double(g.x) - double(x), int(scale));
      if (step != std::trunc(step) || std::abs(step) > 32767) return false;
      x = next_x(x, std::int16_t(step), unit);
      if (std::bit_cast<std::uint32_t>(x) != std::bit_cast<std::uint32_t>(g.x)) return false;
    }
  }
  return true;
}

// The finest step scale (up to 1/4096 px) whose steps give back every x; 0: none does.
unsigned step_scale(const DrawnRuns& d) {
  for (unsigned scale = 12; scale >= 1; --scale)
    if (steps_fit(d, scale)) return scale;
  return 0;
}

std::uint64_t label_build(const PaintedLabel& label) { return label.build; }

std::size_t CachedLayout::line_count() const { return layout.line_count(); }
float CachedLayout::width() const { return layout.width(); }
float CachedLayout::height() const { return layout.height(); }
float CachedLayout::line_bottom(std::size_t line) const { return layout.line(line).bottom(); }
std::pair<float, float> CachedLayout::line_span(std::size_t line) const {
  const zt::LineMetrics& m = layout.line(line);
  return {m.offset, m.advance};
}

std::size_t Painted::line_count() const {
  return label_ ? label_->line_count : entry_->line_count();
}
float Painted::width() const { return label_ ? label_->width : entry_->width(); }
float Painted::height() const { return label_ ? label_->height : entry_->height(); }
float Painted::line_bottom(std::size_t line) const {
  return label_ ? label_->lines()[line].bottom : entry_->line_bottom(line);
}
std::pair<double, double> Painted::line_extent(std::size_t lines) const {
  if (!label_) return entry_->line_extent(lines);
  double x0 = 0, x1 = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(lines, label_->line_count); ++i) {
    const DrawnLine& l = label_->lines()[i];
    x0 = std::min(x0, double(l.offset));
    x1 = std::max(x1, double(l.offset) + double(l.advance));
  }
  return {x0, x1};
}
}  // namespace engine_render::text

namespace engine_render::text_draw {
namespace {
std::optional<Affine> skew_of(float skew) {
  if (skew == 0.0f) return std::nullopt;
  return Affine::skew(-double(skew), 0.0);
}

text::DrawnRun drawn_run(const zt::GlyphRun& run) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  text::DrawnRun r;
  r.line = static_cast<std::uint32_t>(run.line);
  r.brush = run.brush;
  r.x = run.x;
  r.baseline = run.baseline;
  r.advance = run.advance;
  r.underline = run.underline;
  r.strikethrough = run.strikethrough;
  r.skew = run.synthetic_skew;
  r.ink_y0 = r.ink_x0 = kInf;
  r.ink_y1 = r.ink_x1 = -kInf;
  auto cover = [&](double x0, double y0, double x1, double y1) {
    r.ink_x0 = std::min(r.ink_x0, x0);
    r.ink_x1 = std::max(r.ink_x1, x1);
    r.ink_y0 = std::min(r.ink_y0, y0);
    r.ink_y1 = std::max(r.ink_y1, y1);
  };
  if (run.face) {
    r.glyphs.reserve(run.glyphs.size());
    for (const zt::Glyph& g : run.glyphs) {
      Outline o = outline_of(run.face, g.id, run.font_size);
      if (o->path->empty()) continue;
      r.checked = r.checked && o->finite;
      if (o->finite)
        cover(double(g.x) + o->bounds.x0, double(g.y) + o->bounds.y0, double(g.x) + o->bounds.x1,
              double(g.y) + o->bounds.y1);
      else
        cover(-kInf, -kInf, kInf, kInf);
      r.glyphs.push_back({std::move(o), g.x, g.y});
    }
  }
  for (const zt::Decoration* d : {&run.underline, &run.strikethrough}) {
    if (!d->enabled) continue;
    const double y0 = d->offset;
    cover(0, y0, r.advance, y0 + std::max<double>(d->thickness, 1.0));
  }
  // A shear moves ink sideways by its height.
  if (r.skew != 0.0f) r.ink_x0 = -kInf, r.ink_x1 = kInf;
  // NaN metrics: keep the run findable.
  if (!(r.ink_y0 <= r.ink_y1)) r.ink_y0 = r.ink_y1 = 0;
  if (!(r.ink_x0 <= r.ink_x1)) r.ink_x0 = -kInf, r.ink_x1 = kInf;
  return r;
}

// The line index of a layout's runs, and how far their ink reaches out of their lines.
void index_lines(text::DrawnRuns& d, const zt::Layout& layout) {
  const std::size_t n = layout.line_count();
  d.lines.assign(n + 1, {});
  d.over_above = d.over_below = 0;
  d.width = layout.width();
  d.height = layout.height();
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const zt::LineMetrics& m = layout.line(i);
    d.lines[i] = {static_cast<std::uint32_t>(at), m.top, m.bottom(), m.offset, m.advance};
    for (; at < d.runs.size() && d.runs[at].line == i; ++at) {
      d.over_above = std::max(d.over_above, double(m.top) - d.runs[at].ink_top());
      d.over_below = std::max(d.over_below, d.runs[at].ink_bottom() - double(m.bottom()));
    }
  }
  d.lines[n].first = static_cast<std::uint32_t>(at);
}

// The layout's runs, made once per layout (a layout let go has them already).
const text::DrawnRuns& drawn_runs(const text::CachedLayout& cached) {
  if (const text::DrawnRuns* d = cached.drawn.get()) return *d;
  auto made = std::make_shared<text::DrawnRuns>();
  const zt::Layout& layout = cached.layout;
  if (layout.line_count() > 0) {
    for (const zt::GlyphRun& run : layout.glyph_runs()) made->runs.push_back(drawn_run(run));
  }
  index_lines(*made, layout);
  cached.drawn = made;
  return *made;
}

// The runs of a layout's drawn runs, or of a label that let its layout go, as drawing
// reads them: the line index, each run's head and its glyphs.
struct FromRuns {
  const text::DrawnRuns& d;
  std::span<const text::DrawnLine> lines() const {
    return std::span(d.lines).first(d.lines.empty() ? 0 : d.lines.size() - 1);
  }
  // The first run of line i (i up to the line count: then the run count).
  std::uint32_t first_run(std::size_t i) const { return d.lines[i].first; }
  double over_above() const { return d.over_above; }
  double over_below() const { return d.over_below; }
  const text::RunHead& head(std::size_t k) const { return d.runs[k]; }
  std::size_t glyph_count(std::size_t k) const { return d.runs[k].glyphs.size(); }
  template <class F>
  void each_glyph(std::size_t k, F&& f) const {
    for (const text::DrawnGlyph& g : d.runs[k].glyphs) f(*g.outline.operator->(), g.x, g.y);
  }
};
struct FromLabel {
  const text::PaintedLabel& l;
  std::span<const text::DrawnLine> lines() const { return {l.lines(), l.line_count}; }
  std::uint32_t first_run(std::size_t i) const {
    return i < l.line_count ? l.lines()[i].first : l.run_count;
  }
  double over_above() const { return l.over_above; }
  double over_below() const { return l.over_below; }
  text::RunHead head(std::size_t k) const { return l.heads()[k].head(); }
  std::size_t glyph_count(std::size_t k) const { return l.heads()[k].count; }
  template <class F>
  void each_glyph(std::size_t k, F&& f) const {
    const text::LabelRun& h = l.heads()[k];
    const std::uint32_t* outlines = l.outlines();
    const float* ys = l.ys();
    if (const float* xs = l.xs()) {
      for (std::uint32_t i = h.first; i < h.first + h.count; ++i)
        f(text::OutlineRef::at(outlines[i]), xs[i], ys ? ys[i] : 0.0f);
      return;
    }
    const std::int16_t* steps = l.x_steps();
    const float unit = l.step_unit();
    float x = 0;
    for (std::uint32_t i = h.first; i < h.first + h.count; ++i) {
      x = text::next_x(x, steps[i], unit);
      f(text::OutlineRef::at(outlines[i]), x, ys ? ys[i] : 0.0f);
    }
  }
};

// Rectangles of layout coordinates; none: the whole layout.
using Bands = std::optional<std::vector<Rect>>;

// The runs (by index) of the first `lines` lines whose ink may reach one of the
// rectangles (all of them when there are none), in layout order.
template <class Src, class F>
void for_runs_in_band(const Src& d, std::size_t lines, const Bands& bands, F&& f) {
  const std::span<const text::DrawnLine> index = d.lines();
  lines = std::min(lines, index.size());
  if (!bands) {
    for (std::size_t k = 0; lines > 0 && k < d.first_run(lines); ++k) f(k);
    return;
  }
  auto reaches = [&](const text::RunHead& run) {
    for (const Rect& b : *bands)
      if (!(run.ink_bottom() < b.y0 || run.ink_top() > b.y1 || run.ink_right() < b.x0 ||
            run.ink_left() > b.x1))
        return true;
    return false;
  };
  // Line boxes stack downwards: each band meets a range of lines. The bands come in
  // any order and may share lines; a line is visited once.
  const auto begin = index.begin(), end = index.begin() + std::ptrdiff_t(lines);
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  ranges.reserve(bands->size());
  for (const Rect& b : *bands) {
    const double lo = b.y0 - d.over_below(), hi = b.y1 + d.over_above();
    const auto first = std::size_t(
        std::partition_point(begin, end, [&](const text::DrawnLine& l) { return l.bottom < lo; }) -
        begin);
    const auto last = std::size_t(
        std::partition_point(begin, end, [&](const text::DrawnLine& l) { return l.top <= hi; }) -
        begin);
    if (first < last) ranges.emplace_back(first, last);
  }
  std::sort(ranges.begin(), ranges.end());
  std::size_t next = 0;
  for (auto [first, last] : ranges) {
    for (std::size_t i = std::max(first, next); i < last; ++i) {
      for (std::uint32_t k = d.first_run(i); k < d.first_run(i + 1); ++k)
        if (reaches(d.head(k))) f(std::size_t(k));
    }
    next = std::max(next, last);
  }
}

// Run k's glyphs as a scene glyph run with its origin at (x, y) plus the run's own.
// An `ahead` run is recorded to be rasterised ahead, not drawn.
template <class Src>
void draw_run(zs::Scene& scene, const Src& src, std::size_t k, double x, double y, bool cache,
              bool ahead = false) {
  const std::size_t n = src.glyph_count(k);
  if (n == 0) return;
  const text::RunHead& run = src.head(k);
  // The scene copies the glyphs: one run's room serves every run, with no allocation each.
  thread_local zs::GlyphRun out;
  out.glyphs.clear();
  out.glyph_transform = skew_of(run.skew);
  out.use_cache = cache;
  // The cache checked each outline once; the scene then skips the check, unless one
  // failed it (the scene drops that glyph and reports it).
  out.outlines_checked = run.checked;
  out.glyphs.reserve(n);
  src.each_glyph(k, [&](const text::OutlineEntry& o, float gx, float gy) {
    out.glyphs.push_back(
        zs::Glyph{cache ? o.key : 0, o.path, x + run.x + gx, y + run.baseline + gy});
  });
  if (ahead)
    scene.draw_glyphs_ahead(out);
  else
    draw_scene_run(scene, out);
  out.glyphs.clear();  // (the outlines are not held past the draw)
}

// `rects` moved into the layout coordinates of a drawing at origin (x, y).
std::vector<Rect> to_layout(std::span<const Rect> rects, double x, double y) {
  std::vector<Rect> out;
  out.reserve(rects.size());
  for (const Rect& r : rects) out.push_back(Rect{r.x0 - x, r.y0 - y, r.x1 - x, r.y1 - y});
  return out;
}

// Records the runs of the first `lines` lines that lie in the params' ahead stretches
// (none with the glyph cache on: those runs are drawn glyph by glyph).
template <class Src>
void draw_ahead(zs::Scene& scene, const Src& src, std::size_t lines, const DrawParams& p,
                bool cache) {
  if (p.ahead.empty() || cache) return;
  for_runs_in_band(src, lines, Bands(to_layout(p.ahead, p.x, p.y)),
                   [&](std::size_t i) { draw_run(scene, src, i, p.x, p.y, false, true); });
}

// The band of layout coordinates a drawing at origin (x, y) must cover, from the
// params' visible rectangle.
std::optional<std::pair<double, double>> layout_band(const DrawParams& p, double y) {
  if (!p.visible) return std::nullopt;
  return std::pair{p.visible->y0 - y, p.visible->y1 - y};
}

// The rectangles of layout coordinates the runs of a drawing at origin (x, y) must cover:
// the visible pieces, or the visible rectangle.
Bands layout_bands(const DrawParams& p, double x, double y) {
  if (!p.visible) return std::nullopt;
  return to_layout(p.pieces.empty() ? std::span(&*p.visible, 1) : std::span(p.pieces), x, y);
}
}  // namespace

}  // namespace engine_render::text_draw

namespace engine_render::text {
std::shared_ptr<const DrawnRuns> carry_drawn_runs(std::shared_ptr<const DrawnRuns> drawn,
                                                  const zt::Layout& updated,
                                                  const zt::LineSplice& splice) {
  if (!drawn || splice.full) return nullptr;
  // Kept lines whose alignment moved them are made anew with the rest.
  const std::size_t n = updated.line_count(), old_n = drawn->lines.size() - 1;
  if (splice.first + splice.old_count > old_n || old_n - splice.old_count + splice.new_count != n)
    return nullptr;
  const std::ptrdiff_t shift = std::ptrdiff_t(splice.new_count) - std::ptrdiff_t(splice.old_count);
  for (std::size_t i = 0; i < old_n; ++i) {
    if (i >= splice.first && i < splice.first + splice.old_count) continue;
    const std::size_t now = i < splice.first ? i : std::size_t(std::ptrdiff_t(i) + shift);
    if (drawn->lines[i].offset != updated.line(now).offset) return nullptr;
  }
  std::shared_ptr<DrawnRuns> d = drawn.use_count() == 1
                                     ? std::const_pointer_cast<DrawnRuns>(std::move(drawn))
                                     : std::make_shared<DrawnRuns>(*drawn);
  const auto r0 = std::ptrdiff_t(d->lines[splice.first].first);
  const auto r1 = std::ptrdiff_t(d->lines[splice.first + splice.old_count].first);
  std::vector<DrawnRun> made;
  for (const zt::GlyphRun& run : updated.glyph_runs(splice.first, splice.first + splice.new_count))
    made.push_back(text_draw::drawn_run(run));
  const std::size_t made_runs = made.size();
  const std::size_t common = std::min(std::size_t(r1 - r0), made_runs);
  std::move(made.begin(), made.begin() + std::ptrdiff_t(common), d->runs.begin() + r0);
  if (made_runs > common)
    d->runs.insert(d->runs.begin() + r0 + std::ptrdiff_t(common),
                   std::make_move_iterator(made.begin() + std::ptrdiff_t(common)),
                   std::make_move_iterator(made.end()));
  else
    d->runs.erase(d->runs.begin() + r0 + std::ptrdiff_t(common), d->runs.begin() + r1);
  // The lines after moved only when the edit changed the line count or the height.
  const bool moved = shift != 0 || splice.dy != 0;
  for (std::size_t k = std::size_t(r0) + made_runs; moved && k < d->runs.size(); ++k) {
    DrawnRun& run = d->runs[k];
    run.line = static_cast<std::uint32_t>(std::ptrdiff_t(run.line) + shift);
    run.baseline = updated.line(run.line).baseline;
  }
  text_draw::index_lines(*d, updated);
  return d;
}

namespace {
// Labels up to this many bytes let their layout go once drawn: built again from the word
// cache, a one-line label's layout costs a few microseconds, a kilobyte's some tens, and it
// is built again at most once (then kept).
constexpr std::size_t kReleasableBytes = 1024;
}  // namespace

Painted TextRenderer::painted(NodeId id, const TextState& node, float width) {
  if (LayoutSlot* slot = slot_of(id);
      slot && slot->label() && label_holds(*slot->label(), node, width))
    return Painted(*slot->label());
  const CachedLayout& e = node_layout(id, node, width);
  text_draw::drawn_runs(e);
  // A label shown selected keeps its layout: the selection is drawn from it.
  if (e.kept || e.text.size() > kReleasableBytes || node.options.selection) return Painted(e);
  LayoutSlot& slot = *slot_of(id);
  let_go(slot, node, width);
  return Painted(*slot.label());
}

bool TextRenderer::label_holds(PaintedLabel& label, const TextState& node, float width) const {
  if (node.edit_stamp != 0 && label.stamp == node.edit_stamp &&
      std::bit_cast<std::uint32_t>(label.max_width) == std::bit_cast<std::uint32_t>(width))
    return true;
  if (label.inputs != inputs_key(node, width)) return false;
  label.stamp = node.edit_stamp;
  return true;
}

void TextRenderer::let_go(LayoutSlot& slot, const TextState& node, float width) {
  const CachedLayout& e = *slot.layout();
  const DrawnRuns& d = *e.drawn;
  PaintedLabel head;
  head.stamp = node.edit_stamp;
  head.inputs = inputs_key(node, width);
  head.build = e.build;
  head.max_width = width;
  head.width = d.width;
  head.height = d.height;
  head.line_count = static_cast<std::uint32_t>(d.lines.size() - 1);
  head.run_count = static_cast<std::uint32_t>(d.runs.size());
  for (const DrawnRun& run : d.runs) {
    head.glyph_count += static_cast<std::uint32_t>(run.glyphs.size());
    for (const DrawnGlyph& g : run.glyphs)
      if (g.y != 0.0f) head.has_y = 1;
  }
  head.over_above = d.over_above;
  head.over_below = d.over_below;
  head.x_scale = step_scale(d) & 31u;
  auto* label = new (labels_.allocate(head.bytes())) PaintedLabel(head);
  std::uninitialized_copy(d.lines.begin(), d.lines.end() - 1, label->lines());
  LabelRun* heads = label->heads();
  std::uint32_t* outlines = label->outlines();
  float *xs = label->xs(), *ys = label->ys();
  std::int16_t* steps = label->x_steps();
  std::uint32_t at = 0;
  for (std::size_t k = 0; k < d.runs.size(); ++k) {
    RunHead h = d.runs[k];
    h.first = at;
    h.count = static_cast<std::uint32_t>(d.runs[k].glyphs.size());
    new (heads + k) LabelRun(h);
    float x = 0;
    for (const DrawnGlyph& g : d.runs[k].glyphs) {
      outlines[at] = OutlineRef(g.outline).release();
      if (xs) xs[at] = g.x;
      if (steps) {
        steps[at] = std::int16_t(std::ldexp(double(g.x) - double(x), int(head.x_scale)));
        x = g.x;
      }
      if (ys) ys[at] = g.y;
      ++at;
    }
  }
  layouts_.erase(slot.id);
  slot.set(label);
  ++label_count_;
}

void TextRenderer::drop_label(LayoutSlot& slot) {
  PaintedLabel* label = slot.label();
  if (!label) return;
  slot.set(static_cast<PaintedLabel*>(nullptr));
  const std::uint32_t* outlines = label->outlines();
  for (std::uint32_t i = 0; i < label->glyph_count; ++i) OutlineRef::adopt(outlines[i]);
  const std::size_t bytes = label->bytes();
  label->~PaintedLabel();
  labels_.deallocate(label, bytes);
  --label_count_;
}
}  // namespace engine_render::text

namespace engine_render::text_draw {

std::pair<double, double> ink_overflow(const text::Painted& painted) {
  if (const text::PaintedLabel* l = painted.label()) return {l->over_above, l->over_below};
  const text::DrawnRuns& d = drawn_runs(*painted.entry());
  return {d.over_above, d.over_below};
}

void draw_painted(text::TextRenderer& text, zs::Scene& scene, const TextState& state,
                  const DrawParams& p, NodeId id, const engine_core::gradient::Gradient* gradient) {
  // A selection is drawn from the layout itself; plain text from its drawn runs only.
  const bool selecting = state.options.selection.has_value();
  const text::Painted cached = selecting ? text::Painted(text.node_layout(id, state, p.width))
                                         : text.painted(id, state, p.width);
  const std::size_t n = cached.line_count();
  std::size_t k = n;
  if (state.options.max_lines) k = std::min<std::size_t>(*state.options.max_lines, n);
  const bool ellipsis = state.options.overflow == engine_core::node::TextOverflow::Ellipsis;
  const bool no_wrap = state.options.wrap == engine_core::node::TextWrap::None;

  bool clipped = false;
  if (!ellipsis && (k < n || (no_wrap && cached.width() > p.width))) {
    const double bottom = k > 0 ? cached.line_bottom(k - 1) : 0.0;
    scene.push_clip_rect(Rect{p.x, p.y, p.x + p.width, p.y + bottom});
    clipped = true;
  }

  if (state.options.selection) {
    auto [a, b] = *state.options.selection;
    a = clamp_boundary(state.text, a);
    b = clamp_boundary(state.text, b);
    if (a != b) {
      scene.set_paint(to_scene(with_alpha(p.color, kSelectionAlpha)));
      for (const auto& [r, line] : cached.entry()->selection_rects(a, b, layout_band(p, p.y))) {
        scene.fill_rect(Rect{p.x + r.x0, p.y + r.y0, p.x + r.x1, p.y + r.y1});
      }
    }
  }

  // The node's paint: a gradient over the layout's box placed at the origin, or the colour.
  std::optional<zs::Paint> gradient_paint;
  Affine gradient_transform;
  if (gradient) {
    const auto gp = gradient->resolve(cached.width(), cached.height());
    gradient_paint = zs::Paint{scene_gradient(gp)};
    gradient_transform = Affine::translate(p.x, p.y) * gp.paint_transform;
  }
  auto set_node_paint = [&] {
    if (gradient_paint) {
      scene.set_paint(*gradient_paint);
      scene.set_paint_transform(gradient_transform);
    } else {
      scene.set_paint(to_scene(p.color));
      scene.set_paint_transform(Affine::identity());
    }
  };
  const bool spans = !state.options.spans.empty();
  const bool cache = text.glyph_cache();
  const Bands bands = layout_bands(p, p.x, p.y);
  auto draw_runs = [&](const auto& src) {
    for_runs_in_band(src, k, bands, [&](std::size_t i) {
      const text::RunHead& run = src.head(i);
      if (spans && !is_clear(run.brush)) {
        scene.set_paint(brush_color(run.brush));
        scene.set_paint_transform(Affine::identity());
      } else {
        set_node_paint();
      }
      draw_run(scene, src, i, p.x, p.y, cache);
      if (!spans) return;
      scene.set_paint_transform(Affine::identity());
      for (const zt::Decoration* d : {&run.underline, &run.strikethrough}) {
        if (!d->enabled) continue;
        const double y0 = p.y + run.baseline + d->offset;
        const double h = std::max<double>(d->thickness, 1.0);
        scene.set_paint(to_scene(p.color));
        scene.fill_rect(Rect{p.x + run.x, y0, p.x + run.x + run.advance, y0 + h});
      }
    });
    draw_ahead(scene, src, k, p, cache);
  };
  if (const text::PaintedLabel* label = cached.label())
    draw_runs(FromLabel{*label});
  else
    draw_runs(FromRuns{drawn_runs(*cached.entry())});
  scene.set_paint_transform(Affine::identity());
  if (clipped) scene.pop_layer();
}

void draw_field(text::TextRenderer& text, zs::Scene& scene, const TextFieldState& field,
                const DrawParams& p, bool focused, NodeId id) {
  const bool composing = field.preedit && !field.preedit->empty();
  std::size_t caret = 0, anchor = 0;
  std::size_t comp_start = 0, comp_end = 0;
  if (composing) {
    const std::size_t at = clamp_boundary(field.text, field.caret);
    comp_start = at;
    comp_end = at + field.preedit->size();
    caret = comp_end;
    anchor = field.anchor ? clamp_boundary(field.text, *field.anchor) : caret;
    if (field.anchor && anchor > at) anchor += field.preedit->size();
  } else {
    caret = text::display_offset(field, field.caret);
    anchor = field.anchor ? text::display_offset(field, *field.anchor) : caret;
  }
  Color colour = p.color;
  const bool placeholder = field.text.empty() && !composing && !field.placeholder.empty();
  if (placeholder) {
    colour =
        field.placeholder_color ? *field.placeholder_color : with_alpha(p.color, kPlaceholderAlpha);
    caret = anchor = 0;
  }
  const float width = field.multiline ? text::kUnlimited : p.width;
  // The shown text and its colours follow from the field alone: while its edit
  // stamp holds, the layout made from them last time still stands.
  const text::CachedLayout* cached =
      composing ? nullptr : text.stamped_layout(id, field.edit_stamp, width);
  if (!cached) {
    const std::string shown = text::shown_text(field);
    std::vector<text::ColorSpan> spans;
    if (composing) {
      // Colours after the composition move past the text it shows; one that starts where
      // the composition is starts after it.
      const std::size_t n = field.preedit->size();
      auto moved = [&](std::size_t o, bool start) {
        o = std::min(o, field.text.size());
        return o > comp_start || (start && o == comp_start) ? o + n : o;
      };
      for (const auto& s : field.syntax_spans)
        spans.push_back({moved(s.start, true), moved(s.end, false), s.color});
    } else if (!placeholder) {
      for (const auto& s : field.syntax_spans) {
        spans.push_back(
            {text::display_offset(field, s.start), text::display_offset(field, s.end), s.color});
      }
    }
    engine_core::node::TextOptions options;
    cached =
        &text.shaped_layout(id, shown, field.font_family, 0, field.font_weight, field.font_size,
                            width, std::nullopt, spans, options, composing ? 0 : field.edit_stamp);
  }
  const zt::Layout& layout = cached->layout;

  if (anchor != caret && !placeholder) {
    const Color sel =
        field.selection_color ? *field.selection_color : with_alpha(p.color, kSelectionAlpha);
    scene.set_paint(to_scene(sel));
    for (const auto& [r, line] : cached->selection_rects(anchor, caret, layout_band(p, p.y))) {
      scene.fill_rect(Rect{p.x + r.x0, p.y + r.y0, p.x + r.x1, p.y + r.y1});
    }
  }

  scene.set_paint_transform(Affine::identity());
  const FromRuns runs{drawn_runs(*cached)};
  for_runs_in_band(runs, layout.line_count(), layout_bands(p, p.x, p.y), [&](std::size_t i) {
    const zt::Brush& brush = runs.head(i).brush;
    scene.set_paint(is_clear(brush) ? to_scene(colour) : brush_color(brush));
    draw_run(scene, runs, i, p.x, p.y, false);
  });
  draw_ahead(scene, runs, layout.line_count(), p, false);

  if (composing) {
    scene.set_paint(to_scene(p.color));
    for (const auto& [r, line] :
         cached->selection_rects(comp_start, comp_end, layout_band(p, p.y))) {
      scene.fill_rect(Rect{p.x + r.x0, p.y + r.y1 - 1.0, p.x + r.x1, p.y + r.y1});
    }
  }

  if (focused) {
    const zt::Rect r = layout.caret_rect(zt::Cursor{cached->to_layout(caret)}, kCaretWidth);
    scene.set_paint(to_scene(field.caret_color ? *field.caret_color : p.color));
    scene.fill_rect(Rect{p.x + r.x0, p.y + r.y0, p.x + r.x1, p.y + r.y1});
  }
}

void draw_terminal(text::TextRenderer& text, zs::Scene& scene, const TerminalState& t,
                   const DrawParams& p, bool focused, NodeId id) {
  if (t.cells.size() < std::size_t(t.rows) * t.cols) return;  // a malformed grid draws nothing
  const auto [w, h] = text.monospace_cell_size(t.font_family, t.font_size);
  const auto& pal = t.palette;
  // Cell edges land on whole target pixels (when the node is drawn unrotated), so that
  // neighbouring rows and runs meet exactly: with a fractional cell size, anti-aliased edges
  // would let what is behind the terminal show through as seams.
  const zav::geom::Affine& m = p.device;
  const bool axis_aligned = m.b == 0 && m.c == 0 && m.a > 0 && m.d > 0 && std::isfinite(m.a) &&
                            std::isfinite(m.d) && std::isfinite(m.e) && std::isfinite(m.f);
  auto snap_x = [&](double x) {
    return axis_aligned ? (std::round(m.a * x + m.e) - m.e) / m.a : x;
  };
  auto snap_y = [&](double y) {
    return axis_aligned ? (std::round(m.d * y + m.f) - m.f) / m.d : y;
  };
  auto cell_rect = [&](std::uint16_t row, double c0, double c1) {
    return Rect{snap_x(p.x + c0 * w), snap_y(p.y + row * double(h)), snap_x(p.x + c1 * w),
                snap_y(p.y + (row + 1) * double(h))};
  };
  auto background = [&](const engine_core::node::TerminalCell& c) {
    return c.inverse ? pal.foreground_of(c.fg) : pal.background_of(c.bg);
  };
  auto glyph_colour = [&](const engine_core::node::TerminalCell& c) {
    Color g;
    if (c.inverse) {
      g = pal.background_of(c.bg);
      if (g == Color{}) g = Color{0, 0, 0, 1};
    } else {
      g = pal.foreground_of(c.fg);
    }
    if (c.faint) g.a *= 0.6f;
    return g;
  };
  std::optional<std::pair<std::uint16_t, std::uint16_t>> first, last;
  if (t.selection_start && t.selection_end && *t.selection_start != *t.selection_end) {
    first = std::min(*t.selection_start, *t.selection_end);
    last = std::max(*t.selection_start, *t.selection_end);
  }
  const bool cache = text.glyph_cache();
  auto& runs = text.terminal_runs();
  for (std::uint16_t row = 0; row < t.rows; ++row) {
    // Backgrounds in runs of equal colour.
    for (std::uint16_t c = 0; c < t.cols;) {
      const Color bg = background(t.cell(c, row));
      std::uint16_t e = c + 1;
      while (e < t.cols && background(t.cell(e, row)) == bg) ++e;
      if (!(bg == Color{})) fill_rect(scene, to_scene(bg), cell_rect(row, c, e));
      c = e;
    }
    if (first && row >= first->first && row <= last->first) {
      const std::uint16_t c0 = row == first->first ? first->second : 0;
      const std::uint16_t c1 = row == last->first ? std::min(last->second, t.cols) : t.cols;
      if (c0 < c1) fill_rect(scene, to_scene(pal.selection), cell_rect(row, c0, c1));
    }
    // Glyph runs of equal colour and attributes.
    for (std::uint16_t c = 0; c < t.cols;) {
      const auto& head = t.cell(c, row);
      const Color g = glyph_colour(head);
      std::uint16_t e = c + 1;
      while (e < t.cols) {
        const auto& nx = t.cell(e, row);
        if (!(glyph_colour(nx) == g) || nx.bold != head.bold || nx.italic != head.italic ||
            nx.underline != head.underline) {
          break;
        }
        ++e;
      }
      std::string s;
      for (std::uint16_t i = c; i < e; ++i) append_utf8(s, t.cell(i, row).ch);
      const std::uint16_t start = c;
      c = e;
      if (g == Color{} || whitespace_only(s)) continue;
      const float weight = head.bold ? 700.0f : 400.0f;
      const text::TerminalRunKey key{id, row, start};
      auto it = runs.find(key);
      if (it == runs.end() || it->second.text != s || it->second.family != t.font_family ||
          it->second.weight != weight || it->second.size != t.font_size) {
        text::CachedTerminalRun entry{
            s, t.font_family, weight, t.font_size,
            text.build_field_layout(s, t.font_family, weight, t.font_size, text::kUnlimited)};
        it = runs.insert_or_assign(key, std::move(entry)).first;
      }
      const double x = p.x + start * double(w), y = p.y + row * double(h);
      scene.set_paint(to_scene(g));
      scene.set_paint_transform(Affine::identity());
      std::optional<Affine> shear;
      if (head.italic) shear = Affine::skew(kTerminalItalicShear, 0.0);
      for (const zt::GlyphRun& run : it->second.layout.glyph_runs()) {
        draw_glyph_run(scene, run, x, y, shear, cache);
      }
      if (head.underline) {
        const double uy = y + 0.85 * h;
        fill_rect(scene, to_scene(g),
                  Rect{x, uy, x + (e - start) * double(w), uy + std::max(1.0, 0.06 * h)});
      }
    }
  }
  if (focused && t.cursor.visible && t.cursor.row < t.rows && t.cursor.col < t.cols) {
    fill_rect(scene, to_scene(pal.cursor),
              cell_rect(t.cursor.row, t.cursor.col, t.cursor.col + 1.0));
  }
}

}  // namespace engine_render::text_draw

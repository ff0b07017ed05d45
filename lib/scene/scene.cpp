#include "scene/scene.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <utility>

#include "geom/shapes.h"
#include "scene/pages.h"

namespace zav::scene {

// ---- recording --------------------------------------------------------------------

static bool finite(double v) { return std::isfinite(v); }
static bool finite(const Rect& r) { return r.is_finite(); }
static bool finite(const Point& p) { return finite(p.x) && finite(p.y); }
// A glyph with an outline, placed at a finite position, whose outline is finite (known so
// when the run's outlines were checked).
static bool drawable(const Glyph& g, bool outlines_checked) {
  return g.outline && finite(g.x) && finite(g.y) && (outlines_checked || g.outline->is_finite());
}

static bool paint_finite(const Paint& p) {
  if (const Color* c = std::get_if<Color>(&p))
    return finite(c->r) && finite(c->g) && finite(c->b) && finite(c->a);
  if (const Gradient* g = std::get_if<Gradient>(&p)) {
    for (const auto& s : g->stops)
      if (!finite(s.offset) || !paint_finite(Paint{s.color})) return false;
    if (auto* l = std::get_if<LinearGradient>(&g->kind)) return finite(l->start) && finite(l->end);
    if (auto* r = std::get_if<RadialGradient>(&g->kind))
      return finite(r->start_center) && finite(r->end_center) && finite(r->start_radius) &&
             finite(r->end_radius);
    if (auto* s = std::get_if<SweepGradient>(&g->kind))
      return finite(s->center) && finite(s->start_angle) && finite(s->end_angle);
  }
  return true;
}

namespace {
// See mapped_pages(). A scene's command list and glyph storage come from it: a frame's
// scene can take megabytes, given back to the system when the scene goes.
class PageResource final : public std::pmr::memory_resource {
  static constexpr size_t kMapped = size_t(256) << 10;
  void* do_allocate(size_t bytes, size_t align) override {
    if (bytes < kMapped) return ::operator new(bytes, std::align_val_t(align));
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  void do_deallocate(void* p, size_t bytes, size_t align) override {
    if (bytes < kMapped)
      ::operator delete(p, std::align_val_t(align));
    else
      munmap(p, bytes);
  }
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }
};

}  // namespace

std::pmr::memory_resource* mapped_pages() {
  static PageResource resource;
  return &resource;
}

namespace {
// What a finished scene leaves to the next one: its command list and its first block of
// glyph storage, each while no larger than kSpareBytes. Frames of a steady size then map
// no new pages (each new page costs a fault); a larger scene's storage goes back to the
// system with it.
constexpr size_t kSpareBytes = size_t(4) << 20;
constexpr size_t kGlyphBlockStep = size_t(64) << 10;

struct Block {
  void* p = nullptr;
  size_t size = 0;
};

struct Spare {
  std::mutex mutex;
  std::pmr::vector<Command> commands{mapped_pages()};
  Block glyphs;
  size_t glyph_bytes = 0;  // what the last scene's runs took
};
Spare& spare() {
  static Spare* s = new Spare;  // never destroyed: scenes may outlive static destruction
  return *s;
}

// A scene's glyph storage: the first block, taken from the spare (or made for about as
// much as the last scene's runs took), then mapped blocks as it fills.
class GlyphStore final : public std::pmr::memory_resource {
 public:
  GlyphStore() : first_(take_block()), arena_(first_.p, first_.size, mapped_pages()) {}
  ~GlyphStore() override {
    arena_.release();
    Spare& s = spare();
    std::lock_guard lock(s.mutex);
    if (s.glyphs.size >= first_.size) {
      mapped_pages()->deallocate(first_.p, first_.size);
    } else {
      if (s.glyphs.p) mapped_pages()->deallocate(s.glyphs.p, s.glyphs.size);
      s.glyphs = first_;
    }
  }

 private:
  static Block take_block() {
    Spare& s = spare();
    std::lock_guard lock(s.mutex);
    const size_t want =
        std::clamp((s.glyph_bytes + kGlyphBlockStep - 1) / kGlyphBlockStep * kGlyphBlockStep,
                   kGlyphBlockStep, kSpareBytes);
    Block b = std::exchange(s.glyphs, Block{});
    if (b.p && b.size >= want) return b;
    if (b.p) mapped_pages()->deallocate(b.p, b.size);
    return {mapped_pages()->allocate(want), want};
  }
  void* do_allocate(size_t bytes, size_t align) override { return arena_.allocate(bytes, align); }
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& o) const noexcept override {
    return this == &o;
  }
  Block first_;
  std::pmr::monotonic_buffer_resource arena_;
};
}  // namespace

Scene::Scene(uint32_t width, uint32_t height)
    : width_(std::min(width, kMaxSide)),
      height_(std::min(height, kMaxSide)),
      glyph_store_(std::make_shared<GlyphStore>()),
      commands_(mapped_pages()) {
  Spare& s = spare();
  std::lock_guard lock(s.mutex);
  commands_.swap(s.commands);
}

Scene::~Scene() {
  if (commands_.get_allocator().resource() != mapped_pages()) return;  // a copy's
  commands_.clear();
  Spare& s = spare();
  std::lock_guard lock(s.mutex);
  if (glyph_store_) s.glyph_bytes = glyph_bytes_;
  if (commands_.capacity() * sizeof(Command) <= kSpareBytes &&
      commands_.capacity() > s.commands.capacity())
    commands_.swap(s.commands);
}

void Scene::set_transform(const Affine& t) {
  transform_ok_ = t.is_finite();
  if (!transform_ok_) {
    ++dropped_;
    return;
  }
  transform_ = t;
  // A transform nothing was drawn with is replaced rather than kept.
  if (!commands_.empty()) {
    if (auto* last = std::get_if<SetTransform>(&commands_.back())) {
      last->t = t;
      return;
    }
  }
  commands_.push_back(SetTransform{t});
}

void Scene::set_paint_transform(const Affine& t) {
  // A non-finite paint transform leaves nothing sensible to sample: paint
  // with a transform that cannot be inverted, which draws nothing.
  if (!t.is_finite()) {
    ++dropped_;
    set_paint_transform_unchecked(Affine{0, 0, 0, 0, 0, 0});
    return;
  }
  set_paint_transform_unchecked(t);
}

void Scene::set_paint_transform_unchecked(const Affine& t) {
  if (!commands_.empty()) {
    if (auto* last = std::get_if<SetPaintTransform>(&commands_.back())) {
      last->t = t;
      return;
    }
  }
  commands_.push_back(SetPaintTransform{t});
}

void Scene::set_paint(Paint paint) {
  if (!paint_finite(paint)) {
    ++dropped_;
    paint = Color{0, 0, 0, 0};  // draws nothing rather than a stale paint
  }
  if (!commands_.empty()) {
    if (auto* last = std::get_if<SetPaint>(&commands_.back())) {
      last->paint = std::move(paint);
      return;
    }
  }
  commands_.push_back(SetPaint{std::move(paint)});
}

void Scene::set_fill_rule(FillRule rule) {
  fill_rule_ = rule;
  commands_.push_back(SetFillRule{rule});
}

void Scene::set_antialias(bool on) { commands_.push_back(SetAntialias{on}); }

void Scene::set_sampled_coverage(bool on) { commands_.push_back(SetSampledCoverage{on}); }

void Scene::fill_path(const Path& path) { fill_path(std::make_shared<const Path>(path)); }

void Scene::fill_path(std::shared_ptr<const Path> path) {
  if (!path || !draws_ok() || !path->is_finite()) {
    ++dropped_;
    return;
  }
  if (path->empty()) return;
  commands_.push_back(FillPath{std::move(path)});
}

void Scene::fill_rect(const Rect& rect) {
  if (!draws_ok() || !finite(rect)) {
    ++dropped_;
    return;
  }
  commands_.push_back(FillRect{rect});
}

void Scene::stroke_path(const Path& path, const StrokeStyle& style) {
  stroke_path(std::make_shared<const Path>(path), style);
}

void Scene::stroke_path(std::shared_ptr<const Path> path, const StrokeStyle& style) {
  if (!path || !draws_ok() || !path->is_finite() || !finite(style.width) ||
      !finite(style.miter_limit) || !finite(style.dash_offset)) {
    ++dropped_;
    return;
  }
  if (path->empty() || style.width <= 0) return;
  StrokeStyle s = style;
  // Dash patterns the rasteriser cannot take draw a solid line.
  bool dashes_ok = !s.dashes.empty();
  double sum = 0;
  for (double d : s.dashes) {
    if (!finite(d) || d < 0)
      dashes_ok = false;
    else
      sum += d;
  }
  if (!dashes_ok || !(sum > 0) || !finite(sum)) s.dashes.clear();
  s.miter_limit = std::max(1.0, s.miter_limit);
  commands_.push_back(StrokePath{std::move(path), std::move(s)});
}

void Scene::stroke_rect(const Rect& rect, const StrokeStyle& style) {
  if (!finite(rect)) {
    ++dropped_;
    return;
  }
  stroke_path(geom::rect_path(rect), style);
}

void Scene::fill_blurred_rounded_rect(const Rect& rect, double radius, double std_dev) {
  if (!draws_ok() || !finite(rect) || !finite(radius) || !finite(std_dev)) {
    ++dropped_;
    return;
  }
  commands_.push_back(
      BlurredRoundedRect{rect.abs(), std::max(radius, 0.0), std::max(std_dev, 0.0)});
}

void Scene::push_layer(const Layer& layer) {
  Layer l = layer;
  if (!draws_ok() || (l.clip && !l.clip->is_finite())) {
    ++dropped_;
    l.clip = Path{};  // an empty clip: nothing inside the layer shows
  }
  if (!std::isfinite(l.opacity)) {
    ++dropped_;
    l.opacity = 1.0f;
  }
  l.opacity = std::clamp(l.opacity, 0.0f, 1.0f);
  if (!(l.blur_std_dev > 0) || !std::isfinite(l.blur_std_dev)) l.blur_std_dev = 0;
  if (l.mask && !l.mask->transform.is_finite()) {
    ++dropped_;
    l.mask.reset();
  }
  commands_.push_back(PushLayer{std::move(l), false});
  ++depth_;
}

void Scene::push_clip_layer(const Path& clip) {
  Layer l;
  l.clip = clip;
  l.clip_rule = fill_rule_;
  if (!draws_ok() || !clip.is_finite()) {
    ++dropped_;
    l.clip = Path{};
  }
  commands_.push_back(PushLayer{std::move(l), true});
  ++depth_;
}

void Scene::push_clip_rect(const Rect& rect) {
  if (!draws_ok() || !finite(rect)) {
    ++dropped_;
    Layer l;
    l.clip = Path{};  // nothing inside the layer shows
    l.clip_rule = fill_rule_;
    commands_.push_back(PushLayer{std::move(l), true});
  } else {
    commands_.push_back(PushClipRect{rect, fill_rule_});
  }
  ++depth_;
}

void Scene::pop_layer() {
  if (depth_ == 0) return;
  --depth_;
  commands_.push_back(PopLayer{});
}

std::optional<std::string> Scene::draw_glyphs(const GlyphRun& run) {
  if (!draws_ok() || (run.glyph_transform && !run.glyph_transform->is_finite())) {
    ++dropped_;
    return std::string(draws_ok() ? "the glyph transform is not finite"
                                  : "the current transform is not finite");
  }
  GlyphRun r{std::pmr::vector<Glyph>(glyph_store_.get())};
  r.glyph_transform = run.glyph_transform;
  r.use_cache = run.use_cache;
  r.outlines_checked = run.outlines_checked;
  r.glyphs.reserve(run.glyphs.size());
  glyph_bytes_ += run.glyphs.size() * sizeof(Glyph);
  size_t bad = 0;
  for (const Glyph& g : run.glyphs) {
    if (drawable(g, run.outlines_checked))
      r.glyphs.push_back(g);
    else if (g.outline)  // (a glyph without an outline draws nothing and is no fault)
      ++bad;
  }
  dropped_ += bad;
  if (!r.glyphs.empty()) commands_.push_back(DrawGlyphs{std::move(r)});
  if (bad) return std::to_string(bad) + " glyph(s) with a position or outline that is not finite";
  return std::nullopt;
}

void Scene::draw_glyphs_ahead(const GlyphRun& run) {
  if (!draws_ok() || ahead_.size() >= kMaxAheadRuns ||
      (run.glyph_transform && !run.glyph_transform->is_finite()) ||
      !std::all_of(run.glyphs.begin(), run.glyphs.end(),
                   [&](const Glyph& g) { return drawable(g, run.outlines_checked); }))
    return;
  // A scrolled text records a few lines' runs at each edge: room for them at once.
  if (ahead_.empty()) ahead_.reserve(kMaxAheadRuns / 2);
  AheadRun& a = ahead_.emplace_back(
      AheadRun{transform_, GlyphRun{std::pmr::vector<Glyph>(glyph_store_.get())}});
  a.run.glyphs.assign(run.glyphs.begin(), run.glyphs.end());
  glyph_bytes_ += run.glyphs.size() * sizeof(Glyph);
  a.run.glyph_transform = run.glyph_transform;
  a.run.outlines_checked = true;
}

}  // namespace zav::scene

#include "scene/scene.h"

#include <algorithm>
#include <cmath>

namespace zav::scene {

// ---- geometry -------------------------------------------------------------------

Rect Rect::normalized() const {
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

Affine Affine::rotate(double radians) {
  double s = std::sin(radians), c = std::cos(radians);
  return {c, s, -s, c, 0, 0};
}

Affine Affine::operator*(const Affine& o) const {
  return {a * o.a + c * o.b, b * o.a + d * o.b, a * o.c + c * o.d,
          b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
}

std::optional<Affine> Affine::inverse() const {
  double det = determinant();
  if (!std::isfinite(det) || det == 0.0) return std::nullopt;
  double inv = 1.0 / det;
  Affine r{d * inv, -b * inv, -c * inv, a * inv, (c * f - d * e) * inv, (b * e - a * f) * inv};
  if (!r.is_finite()) return std::nullopt;
  return r;
}

bool Affine::is_finite() const {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) &&
         std::isfinite(e) && std::isfinite(f);
}

void Path::move_to(Point p) {
  verbs_.push_back(Verb::Move);
  points_.push_back(p);
}
void Path::line_to(Point p) {
  verbs_.push_back(Verb::Line);
  points_.push_back(p);
}
void Path::quad_to(Point c, Point p) {
  verbs_.push_back(Verb::Quad);
  points_.push_back(c);
  points_.push_back(p);
}
void Path::cubic_to(Point c1, Point c2, Point p) {
  verbs_.push_back(Verb::Cubic);
  points_.push_back(c1);
  points_.push_back(c2);
  points_.push_back(p);
}
void Path::close() { verbs_.push_back(Verb::Close); }
void Path::clear() {
  verbs_.clear();
  points_.clear();
}

void Path::add_rect(const Rect& r) {
  move_to(r.x0, r.y0);
  line_to(r.x1, r.y0);
  line_to(r.x1, r.y1);
  line_to(r.x0, r.y1);
  close();
}

void Path::add_rounded_rect(const Rect& rect, std::array<double, 4> radii) {
  Rect r = rect.normalized();
  double half = std::min(r.width(), r.height()) / 2;
  for (double& v : radii) v = std::clamp(std::isfinite(v) ? std::abs(v) : 0.0, 0.0, half);
  // Cubic approximation of a quarter circle.
  constexpr double k = 0.5522847498307936;
  auto [tl, tr, br, bl] = radii;
  move_to(r.x0 + tl, r.y0);
  line_to(r.x1 - tr, r.y0);
  if (tr > 0) cubic_to({r.x1 - tr + tr * k, r.y0}, {r.x1, r.y0 + tr - tr * k}, {r.x1, r.y0 + tr});
  line_to(r.x1, r.y1 - br);
  if (br > 0) cubic_to({r.x1, r.y1 - br + br * k}, {r.x1 - br + br * k, r.y1}, {r.x1 - br, r.y1});
  line_to(r.x0 + bl, r.y1);
  if (bl > 0) cubic_to({r.x0 + bl - bl * k, r.y1}, {r.x0, r.y1 - bl + bl * k}, {r.x0, r.y1 - bl});
  line_to(r.x0, r.y0 + tl);
  if (tl > 0) cubic_to({r.x0, r.y0 + tl - tl * k}, {r.x0 + tl - tl * k, r.y0}, {r.x0 + tl, r.y0});
  close();
}

void Path::add_circle(Point c, double radius) {
  constexpr double k = 0.5522847498307936;
  double r = std::abs(radius), o = r * k;
  move_to(c.x + r, c.y);
  cubic_to({c.x + r, c.y + o}, {c.x + o, c.y + r}, {c.x, c.y + r});
  cubic_to({c.x - o, c.y + r}, {c.x - r, c.y + o}, {c.x - r, c.y});
  cubic_to({c.x - r, c.y - o}, {c.x - o, c.y - r}, {c.x, c.y - r});
  cubic_to({c.x + o, c.y - r}, {c.x + r, c.y - o}, {c.x + r, c.y});
  close();
}

Path Path::rect(const Rect& r) {
  Path p;
  p.add_rect(r);
  return p;
}
Path Path::rounded_rect(const Rect& r, double radius) {
  Path p;
  p.add_rounded_rect(r, radius);
  return p;
}

bool Path::is_finite() const {
  for (const Point& p : points_)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  return true;
}

std::optional<Rect> Path::bounds() const {
  if (points_.empty()) return std::nullopt;
  Rect r{points_[0].x, points_[0].y, points_[0].x, points_[0].y};
  for (const Point& p : points_) {
    r.x0 = std::min(r.x0, p.x);
    r.y0 = std::min(r.y0, p.y);
    r.x1 = std::max(r.x1, p.x);
    r.y1 = std::max(r.y1, p.y);
  }
  return r;
}

// ---- recording --------------------------------------------------------------------

static bool finite(double v) { return std::isfinite(v); }
static bool finite(const Rect& r) { return finite(r.x0) && finite(r.y0) && finite(r.x1) && finite(r.y1); }
static bool finite(const Point& p) { return finite(p.x) && finite(p.y); }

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

Scene::Scene(uint32_t width, uint32_t height)
    : width_(std::min(width, kMaxSide)), height_(std::min(height, kMaxSide)) {}

void Scene::set_transform(const Affine& t) {
  transform_ok_ = t.is_finite();
  if (transform_ok_) commands_.push_back(SetTransform{t});
  else ++dropped_;
}

void Scene::set_paint_transform(const Affine& t) {
  // A non-finite paint transform leaves nothing sensible to sample: paint
  // with a transform that cannot be inverted, which draws nothing.
  if (!t.is_finite()) {
    ++dropped_;
    commands_.push_back(SetPaintTransform{Affine{0, 0, 0, 0, 0, 0}});
    return;
  }
  commands_.push_back(SetPaintTransform{t});
}

void Scene::set_paint(Paint paint) {
  if (!paint_finite(paint)) {
    ++dropped_;
    paint = Color{0, 0, 0, 0};  // draws nothing rather than a stale paint
  }
  commands_.push_back(SetPaint{std::move(paint)});
}

void Scene::set_fill_rule(FillRule rule) {
  fill_rule_ = rule;
  commands_.push_back(SetFillRule{rule});
}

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
    if (!finite(d) || d < 0) dashes_ok = false;
    else sum += d;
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
  stroke_path(Path::rect(rect), style);
}

void Scene::fill_blurred_rounded_rect(const Rect& rect, double radius, double std_dev) {
  if (!draws_ok() || !finite(rect) || !finite(radius) || !finite(std_dev)) {
    ++dropped_;
    return;
  }
  commands_.push_back(BlurredRoundedRect{rect.normalized(), std::max(radius, 0.0), std::max(std_dev, 0.0)});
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

void Scene::pop_layer() {
  if (depth_ == 0) return;
  --depth_;
  commands_.push_back(PopLayer{});
}

void Scene::draw_glyphs(const GlyphRun& run) {
  if (!draws_ok() || (run.glyph_transform && !run.glyph_transform->is_finite())) {
    ++dropped_;
    return;
  }
  GlyphRun r;
  r.glyph_transform = run.glyph_transform;
  r.use_cache = run.use_cache;
  r.glyphs.reserve(run.glyphs.size());
  for (const Glyph& g : run.glyphs) {
    if (!g.outline) continue;
    if (!finite(g.x) || !finite(g.y) || !g.outline->is_finite()) {
      ++dropped_;
      continue;
    }
    r.glyphs.push_back(g);
  }
  if (!r.glyphs.empty()) commands_.push_back(DrawGlyphs{std::move(r)});
}

}  // namespace zav::scene

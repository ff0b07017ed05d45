#include "engine_render/geometry_cache.h"

#include <algorithm>
#include <cmath>

#include "geom/shapes.h"

namespace engine_render {

using zav::geom::BezPath;
using zav::geom::Rect;

namespace {

double half_shorter(const Rect& r) { return std::min(r.width(), r.height()) / 2.0; }

double clamp_radius(double r, double limit) {
  if (!(r == r)) return 0.0;  // NaN
  return std::max(0.0, std::min(std::abs(r), limit));
}

// The outer and inner edges of a round-joined stroke of width `stroke` along the
// rounded rectangle `centre` with corner radii `c`.
BezPath ring(const Rect& centre, const std::array<double, 4>& c, double stroke) {
  const double h = stroke / 2;
  std::array<double, 4> outer{}, inner{};
  for (int i = 0; i < 4; ++i) {
    outer[i] = c[i] + h;
    inner[i] = std::max(c[i] - h, 0.0);
  }
  BezPath path = rounded_rect(Rect{centre.x0 - h, centre.y0 - h, centre.x1 + h, centre.y1 + h}, outer);
  // A stroke as wide as the rectangle leaves no hole.
  if (centre.width() > stroke && centre.height() > stroke)
    path.append(rounded_rect(Rect{centre.x0 + h, centre.y0 + h, centre.x1 - h, centre.y1 - h}, inner));
  return path;
}

BezPath build(const RectPathParams& p) {
  return std::visit(
      [](const auto& q) -> BezPath {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, RectPathParams::Fill>) {
          const Rect r = Rect{0, 0, q.width, q.height}.abs();
          const double c = clamp_radius(q.radius, half_shorter(r));
          return rounded_rect(r, {c, c, c, c});
        } else if constexpr (std::is_same_v<T, RectPathParams::FillPerCorner>) {
          const Rect r = Rect{0, 0, q.width, q.height}.abs();
          std::array<double, 4> c{};
          for (int i = 0; i < 4; ++i) c[i] = clamp_radius(q.radii[i], half_shorter(r));
          return rounded_rect(r, c);
        } else if constexpr (std::is_same_v<T, RectPathParams::Border>) {
          const Rect r = Rect{q.inset, q.inset, q.width - q.inset, q.height - q.inset}.abs();
          const double c = clamp_radius(q.radius, half_shorter(r));
          return rounded_rect(r, {c, c, c, c});
        } else if constexpr (std::is_same_v<T, RectPathParams::BorderPerCorner>) {
          const Rect r = Rect{q.inset, q.inset, q.width - q.inset, q.height - q.inset}.abs();
          std::array<double, 4> c{};
          for (int i = 0; i < 4; ++i) {
            const double v = q.radii[i] - q.inset;
            c[i] = clamp_radius(v > 0 ? v : 0.0, half_shorter(r));
          }
          return rounded_rect(r, c);
        } else if constexpr (std::is_same_v<T, RectPathParams::Ring>) {
          const double inset = q.stroke / 2;
          const Rect r = Rect{inset, inset, q.width - inset, q.height - inset}.abs();
          const double c = clamp_radius(q.radius, half_shorter(r));
          return ring(r, {c, c, c, c}, q.stroke);
        } else {
          const double inset = q.stroke / 2;
          const Rect r = Rect{inset, inset, q.width - inset, q.height - inset}.abs();
          std::array<double, 4> c{};
          for (int i = 0; i < 4; ++i) {
            const double v = q.radii[i] - inset;
            c[i] = clamp_radius(v > 0 ? v : 0.0, half_shorter(r));
          }
          return ring(r, c, q.stroke);
        }
      },
      p.v);
}

}  // namespace

BezPath rounded_rect(const Rect& r, const std::array<double, 4>& radii) {
  if (radii[0] <= 0 && radii[1] <= 0 && radii[2] <= 0 && radii[3] <= 0) {
    return zav::geom::rect_path(r);
  }
  return zav::geom::rounded_rect_path(
      r, zav::geom::RoundedRectRadii{radii[0], radii[1], radii[2], radii[3]});
}

PathPtr GeometryCache::lookup(std::unordered_map<NodeId, Entry>& map, NodeId id,
                              const RectPathParams& p) {
  auto it = map.find(id);
  if (it != map.end() && it->second.params == p) return it->second.path;
  ++builds_;
  auto path = std::make_shared<const BezPath>(build(p));
  map.insert_or_assign(id, Entry{p, path});
  return path;
}

PathPtr GeometryCache::rounded_rect_fill(NodeId id, double width, double height, double radius) {
  return lookup(fills_, id, {RectPathParams::Fill{width, height, radius}});
}

PathPtr GeometryCache::rounded_rect_fill_per_corner(NodeId id, double width, double height,
                                                    const std::array<double, 4>& radii) {
  return lookup(fills_, id, {RectPathParams::FillPerCorner{width, height, radii}});
}

PathPtr GeometryCache::rounded_rect_border(NodeId id, double width, double height, double radius,
                                           double inset) {
  return lookup(borders_, id, {RectPathParams::Border{width, height, radius, inset}});
}

PathPtr GeometryCache::rounded_rect_border_per_corner(NodeId id, double width, double height,
                                                      const std::array<double, 4>& radii,
                                                      double inset) {
  return lookup(borders_, id, {RectPathParams::BorderPerCorner{width, height, inset, radii}});
}

PathPtr GeometryCache::rounded_rect_ring(NodeId id, double width, double height, double radius, double stroke) {
  return lookup(borders_, id, {RectPathParams::Ring{width, height, radius, stroke}});
}

PathPtr GeometryCache::rounded_rect_ring_per_corner(NodeId id, double width, double height,
                                                    const std::array<double, 4>& radii, double stroke) {
  return lookup(borders_, id, {RectPathParams::RingPerCorner{width, height, stroke, radii}});
}

void GeometryCache::prune(const std::function<bool(NodeId)>& alive) {
  std::erase_if(fills_, [&](const auto& kv) { return !alive(kv.first); });
  std::erase_if(borders_, [&](const auto& kv) { return !alive(kv.first); });
}

}  // namespace engine_render

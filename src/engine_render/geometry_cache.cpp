/*
 * Builds rounded-rectangle fill, border and ring paths and caches them per node, with nodes of
 * equal shape sharing one path. Each public call wraps its arguments in a RectPathParams variant
 * and passes it to lookup on fills_ or borders_. lookup returns the node's held path when the
 * parameters match; otherwise shared_path finds the shape in shared_ or builds it. A Slots map
 * goes from a node's slot index through `index` to a position plus one in the dense `entries`,
 * reusing freed positions from `free`. prune clears dead nodes' entries, then drops shared shapes
 * that only the table still holds.
 */
#include "engine_render/geometry_cache.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "geom/shapes.h"

namespace engine_render {

using zav::geom::BezPath;
using zav::geom::Rect;

namespace {

// The largest radius that fits: 100 by 40 gives 20.
double half_shorter(const Rect& r) { return std::min(r.width(), r.height()) / 2.0; }

double clamp_radius(double r, double limit) {
  // A NaN radius becomes 0, and a negative one is taken by magnitude: -5 with limit 20 gives 5,
  // and 50 gives 20.
  if (!(r == r)) return 0.0;  // NaN
  return std::max(0.0, std::min(std::abs(r), limit));
}

// The outer and inner edges of a round-joined stroke of width `stroke` along the
// rounded rectangle `centre` with corner radii `c`.
BezPath ring(const Rect& centre, const std::array<double, 4>& c, double stroke) {
  // Outer corners grow by half the stroke and inner ones shrink, stopping at 0. Radius 10 with
  // stroke 4 gives outer 12 and inner 8; radius 1 gives a square inner corner.
  const double h = stroke / 2;
  std::array<double, 4> outer{}, inner{};
  for (int i = 0; i < 4; ++i) {
    outer[i] = c[i] + h;
    inner[i] = std::max(c[i] - h, 0.0);
  }
  BezPath path =
      rounded_rect(Rect{centre.x0 - h, centre.y0 - h, centre.x1 + h, centre.y1 + h}, outer);
  // A stroke as wide as the rectangle leaves no hole.
  if (centre.width() > stroke && centre.height() > stroke)
    path.append(
        rounded_rect(Rect{centre.x0 + h, centre.y0 + h, centre.x1 - h, centre.y1 - h}, inner));
  return path;
}

BezPath build(const RectPathParams& p) {
  return std::visit(
      [](const auto& q) -> BezPath {
        using T = std::decay_t<decltype(q)>;
        if constexpr (std::is_same_v<T, RectPathParams::Fill>) {
          // abs() orders the corners, so a negative width or height still yields non-negative
          // sides.
          const Rect r = Rect{0, 0, q.width, q.height}.abs();
          const double c = clamp_radius(q.radius, half_shorter(r));
          return rounded_rect(r, {c, c, c, c});
        } else if constexpr (std::is_same_v<T, RectPathParams::FillPerCorner>) {
          const Rect r = Rect{0, 0, q.width, q.height}.abs();
          std::array<double, 4> c{};
          for (int i = 0; i < 4; ++i) c[i] = clamp_radius(q.radii[i], half_shorter(r));
          return rounded_rect(r, c);
        } else if constexpr (std::is_same_v<T, RectPathParams::Border>) {
          // The border is inset on every side: 100 by 40 with inset 2 spans 2..98 by 2..38,
          // limiting radii to 18.
          const Rect r = Rect{q.inset, q.inset, q.width - q.inset, q.height - q.inset}.abs();
          const double c = clamp_radius(q.radius, half_shorter(r));
          return rounded_rect(r, {c, c, c, c});
        } else if constexpr (std::is_same_v<T, RectPathParams::BorderPerCorner>) {
          const Rect r = Rect{q.inset, q.inset, q.width - q.inset, q.height - q.inset}.abs();
          std::array<double, 4> c{};
          for (int i = 0; i < 4; ++i) {
            // Corner radii shrink by the inset so the inset curve follows the outer one: 10 with
            // inset 2 gives 8, and 1 gives 0.
            const double v = q.radii[i] - q.inset;
            c[i] = clamp_radius(v > 0 ? v : 0.0, half_shorter(r));
          }
          return rounded_rect(r, c);
        } else if constexpr (std::is_same_v<T, RectPathParams::Ring>) {
          // The ring's centre line sits half a stroke in, and its radius is clamped against that
          // rectangle before ring widens and narrows it.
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
  // With no positive radius, a plain rectangle path is used and no curves are built.
  if (radii[0] <= 0 && radii[1] <= 0 && radii[2] <= 0 && radii[3] <= 0) {
    return zav::geom::rect_path(r);
  }
  return zav::geom::rounded_rect_path(
      r, zav::geom::RoundedRectRadii{radii[0], radii[1], radii[2], radii[3]});
}

PathPtr GeometryCache::lookup(Slots& map, NodeId id, const RectPathParams& p) {
  // A slot index past the end of `index`, or a zero in it, means the node holds no entry here.
  std::uint32_t at = id.index < map.index.size() ? map.index[id.index] : 0;
  if (at != 0) {
    Slots::Held& e = map.entries[at - 1];
    // NaN entries carry null params, so they never match and are rebuilt on every call.
    if (e.id == id && e.entry.params && *e.entry.params == p) return e.entry.path;
    // A dead node that held this slot gives its entry up to the new one.
    if (e.id != id) e.id = id;
  }
  Entry shared = shared_path(p);
  // Reached with `at` set only when the slot already exists; otherwise a position is taken from
  // `free` or appended, and `index` is zero-filled up to this node.
  if (at == 0) {
    if (id.index >= map.index.size()) map.index.resize(std::size_t(id.index) + 1, 0);
    if (!map.free.empty()) {
      at = map.free.back() + 1;
      map.free.pop_back();
    } else {
      map.entries.emplace_back();
      at = std::uint32_t(map.entries.size());
    }
    map.index[id.index] = at;
    map.entries[at - 1].id = id;
    ++map.live;
  }
  // Overwriting releases the node's previous path, so a later sweep can drop that shape once
  // nothing else holds it.
  map.entries[at - 1].entry = shared;
  return shared.path;
}

std::size_t GeometryCache::ParamsHash::operator()(const RectPathParams& p) const noexcept {
  // Seeding with the alternative's index keeps, say, a Fill and a Border with the same numbers
  // from hashing alike.
  std::uint64_t h = 0x9E3779B97F4A7C15ull * (p.v.index() + 1);
  auto mix = [&h](double v) {
    // The +0.0 keeps hashing consistent with ==, under which -0 and 0 compare equal.
    h = (h ^ std::bit_cast<std::uint64_t>(v + 0.0)) * 0x100000001B3ull;  // +0.0: -0 hashes as 0
  };
  std::visit(
      [&](const auto& q) {
        using T = std::decay_t<decltype(q)>;
        mix(q.width);
        mix(q.height);
        // Each requires-check mixes a field only if this alternative has it.
        if constexpr (requires { q.radius; }) mix(q.radius);
        if constexpr (requires { q.radii; })
          for (double r : q.radii) mix(r);
        if constexpr (requires { q.inset; }) mix(q.inset);
        if constexpr (requires { q.stroke; }) mix(q.stroke);
        (void)sizeof(T);
      },
      p.v);
  // Folding the high bits down spreads them into the low bits the buckets use.
  return std::size_t(h ^ (h >> 29));
}

GeometryCache::Entry GeometryCache::shared_path(const RectPathParams& p) {
  // NaN parameters never equal themselves: such a path is built and kept by its node only.
  const bool sharable = p == p;
  if (sharable) {
    auto it = shared_.find(p);
    // The key pointer stays valid because unordered_map nodes do not move on rehash, and sweeps
    // erase only shapes no node holds.
    if (it != shared_.end()) return {&it->first, it->second};
  }
  ++builds_;
  auto path = std::make_shared<const BezPath>(build(p));
  if (!sharable) return {nullptr, path};
  // Shapes no node uses any more go once the table has grown well past the nodes'.
  if (shared_.size() >= 2 * (fills_.live + borders_.live) + 64)
    std::erase_if(shared_, [](const auto& kv) { return kv.second.use_count() == 1; });
  auto it = shared_.emplace(p, path).first;
  return {&it->first, path};
}

void GeometryCache::prune_slots(Slots& map, const std::function<bool(NodeId)>& alive) {
  for (std::size_t i = 0; i < map.entries.size(); ++i) {
    Slots::Held& e = map.entries[i];
    // Free positions (id none) and live nodes are skipped.
    if (e.id.is_none() || alive(e.id)) continue;
    map.index[e.id.index] = 0;
    e = Slots::Held{};
    // The position goes on `free` for lookup to reuse, and the node's slot reads 0 again.
    map.free.push_back(std::uint32_t(i));
    --map.live;
  }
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

PathPtr GeometryCache::rounded_rect_ring(NodeId id, double width, double height, double radius,
                                         double stroke) {
  // Borders and rings both live in borders_, so a node holds one of them at a time; asking for the
  // other replaces it.
  return lookup(borders_, id, {RectPathParams::Ring{width, height, radius, stroke}});
}

PathPtr GeometryCache::rounded_rect_ring_per_corner(NodeId id, double width, double height,
                                                    const std::array<double, 4>& radii,
                                                    double stroke) {
  return lookup(borders_, id, {RectPathParams::RingPerCorner{width, height, stroke, radii}});
}

void GeometryCache::prune(const std::function<bool(NodeId)>& alive) {
  prune_slots(fills_, alive);
  prune_slots(borders_, alive);
  // This runs after both maps are cleared, so any shape held only by the table goes.
  std::erase_if(shared_, [](const auto& kv) { return kv.second.use_count() == 1; });
}

}  // namespace engine_render

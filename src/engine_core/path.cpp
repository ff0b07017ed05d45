/*
 * Breaks Bézier paths into segment lists per subpath and builds on them: trimming by fractions of
 * the total arc length, resampling a subpath to a fixed count of evenly spaced points, and
 * aligning two point rings. `PathState::geometry` fits the path into a box through its view box
 * and then trims it. The PathData interpolation morphs compatible paths by blending their
 * resampled and aligned points.
 */
#include "engine_core/path.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace engine_core::path {

using zav::geom::Affine;
using zav::geom::PathEl;

Result<PathData> PathData::from_svg(std::string_view text) {
  auto parsed = BezPath::parse_svg(text);
  if (!parsed.ok()) return Result<PathData>::err(parsed.error->message);
  return Result<PathData>::ok(PathData{std::move(parsed.path)});
}

std::vector<Subpath> subpaths(const BezPath& path) {
  std::vector<Subpath> out;
  Point start, cur;
  bool open = false;  // whether `out.back()` is the subpath being built
  // `open` is false only before the first MoveTo, so drawing commands that come earlier get a
  // subpath of their own, starting at a default point.
  auto ensure = [&] {
    if (!open) {
      out.emplace_back();
      open = true;
    }
  };
  for (const PathEl& el : path) {
    switch (el.kind) {
      case PathEl::Kind::MoveTo:
        out.emplace_back();
        open = true;
        start = cur = el.p[0];
        break;
      case PathEl::Kind::LineTo:
        ensure();
        out.back().segments.push_back(PathSeg::line(cur, el.p[0]));
        cur = el.p[0];
        break;
      case PathEl::Kind::QuadTo:
        ensure();
        out.back().segments.push_back(PathSeg::quad(cur, el.p[0], el.p[1]));
        cur = el.p[1];
        break;
      case PathEl::Kind::CurveTo:
        ensure();
        out.back().segments.push_back(PathSeg::cubic(cur, el.p[0], el.p[1], el.p[2]));
        cur = el.p[2];
        break;
      case PathEl::Kind::ClosePath:
        ensure();
        // A closing line is added unless the pen is already at the start, so the segments of a
        // closed subpath form a full loop.
        if (!(cur == start)) out.back().segments.push_back(PathSeg::line(cur, start));
        out.back().closed = true;
        cur = start;
        break;
    }
  }
  // Subpaths with no segments, such as a lone MoveTo, are removed.
  std::erase_if(out, [](const Subpath& s) { return s.segments.empty(); });
  return out;
}

namespace {

void push_piece(BezPath& out, const PathSeg& seg, bool& have_prev, Point& prev_end) {
  // A new subpath starts at the first piece and wherever a piece does not begin where the previous
  // one ended, such as across a subpath boundary.
  if (!have_prev || seg.start().distance(prev_end) > kTrimJoinGap) {
    out.move_to(seg.start());
  }
  switch (seg.kind) {
    case PathSeg::Kind::Line:
      out.line_to(seg.p[1]);
      break;
    case PathSeg::Kind::Quad:
      out.quad_to(seg.p[1], seg.p[2]);
      break;
    case PathSeg::Kind::Cubic:
      out.curve_to(seg.p[1], seg.p[2], seg.p[3]);
      break;
  }
  have_prev = true;
  prev_end = seg.end();
}

double seg_length(const PathSeg& s) {
  const double l = s.arclen(kArcAccuracy);
  // Non-finite or non-positive lengths count as zero, so trim skips degenerate segments.
  return std::isfinite(l) && l > 0.0 ? l : 0.0;
}

}  // namespace

BezPath trim(const BezPath& path, double start, double end) {
  if (std::isnan(start)) start = 0.0;
  if (std::isnan(end)) end = 1.0;
  start = std::clamp(start, 0.0, 1.0);
  end = std::clamp(end, 0.0, 1.0);
  if (start <= 0.0 && end >= 1.0) return path;
  if (start >= end) return BezPath{};
  std::vector<PathSeg> segs;
  for (auto& sp : subpaths(path)) {
    for (auto& s : sp.segments) segs.push_back(s);
  }
  std::vector<double> lens(segs.size());
  double total = 0.0;
  for (std::size_t i = 0; i < segs.size(); ++i) total += (lens[i] = seg_length(segs[i]));
  // Example: a total length of 200 with fractions 0.25 and 0.5 gives s0 = 50 and s1 = 100.
  const double s0 = start * total, s1 = end * total;
  // Overlaps below this are rounding noise of the summed lengths, not a piece to draw
  // (so trimming to the end of one subpath does not leak a speck of the next).
  const double noise = 1e-9 * total;
  BezPath out;
  bool have_prev = false;
  Point prev_end;
  double l = 0.0;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const double len = lens[i];
    const double r = l + len;
    if (len > 0.0 && l < s1 && s0 < r && std::min(r, s1) - std::max(l, s0) > noise) {
      // Cut points are local distances turned into curve parameters. With s0 = 50 on a segment
      // spanning 40..80, t0 is the parameter 10 units along that segment.
      const double t0 = s0 > l ? segs[i].inv_arclen(s0 - l, kArcAccuracy) : 0.0;
      const double t1 = s1 < r ? segs[i].inv_arclen(s1 - l, kArcAccuracy) : 1.0;
      push_piece(out, segs[i].subsegment(t0, t1), have_prev, prev_end);
    }
    l = r;
  }
  return out;
}

std::vector<Point> resample(const Subpath& sp) {
  std::vector<Point> pts;
  pts.reserve(kResamplePoints);
  const auto& segs = sp.segments;
  if (segs.empty()) {
    pts.assign(kResamplePoints, Point{});
    return pts;
  }
  std::vector<double> lens(segs.size());
  double total = 0.0;
  for (std::size_t i = 0; i < segs.size(); ++i) total += (lens[i] = seg_length(segs[i]));
  // A closed subpath divides by 96, so the last point stops one step short of the start it would
  // repeat. An open one divides by 95, so its last point lands on the end.
  const double denom =
      sp.closed ? static_cast<double>(kResamplePoints) : static_cast<double>(kResamplePoints - 1);
  std::size_t idx = 0;
  double before = 0.0;  // length of the segments before `idx`
  for (std::size_t j = 0; j < kResamplePoints; ++j) {
    const double d = total * static_cast<double>(j) / denom;
    // d grows with j, so the segment index only moves forward. The last segment takes any d beyond
    // the summed lengths.
    while (idx + 1 < segs.size() && before + lens[idx] < d) {
      before += lens[idx];
      ++idx;
    }
    const double len = lens[idx];
    double t = 0.0;
    if (len > 0.0) t = segs[idx].inv_arclen(std::clamp(d - before, 0.0, len), kArcAccuracy);
    pts.push_back(segs[idx].eval(t));
  }
  return pts;
}

std::vector<Point> align(const std::vector<Point>& a, const std::vector<Point>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  // When either side has no points, `to` comes back unchanged.
  if (n == 0) return b;
  std::vector<Point> rev(b.rbegin(), b.rend());
  const std::vector<Point>* best_list = &b;
  std::size_t best_k = 0;
  double best = std::numeric_limits<double>::infinity();
  bool first = true;
  for (const std::vector<Point>* list : {&b, static_cast<const std::vector<Point>*>(&rev)}) {
    for (std::size_t k = 0; k < n; ++k) {
      double cost = 0.0;
      for (std::size_t i = 0; i < n; ++i) cost += (a[i] - (*list)[(i + k) % n]).hypot2();
      // Costs sum squared distances over all n pairs. The strict comparison keeps the earliest of
      // equal costs, so the unreversed, unshifted `to` wins ties.
      if (first || cost < best) {
        best = cost;
        best_list = list;
        best_k = k;
        first = false;
      }
    }
  }
  std::vector<Point> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = (*best_list)[(i + best_k) % n];
  return out;
}

std::pair<BezPath, BezPath> PathState::geometry(double w, double h) const {
  BezPath fitted = data.value.path;
  if (view_box) {
    const auto& vb = *view_box;
    const double vw = vb[2] - vb[0], vh = vb[3] - vb[1];
    if (vw > 0.0 && vh > 0.0) {
      // One uniform scale fits the whole view box, and the spare axis is centred. A 100x50 view
      // box in a 200x200 box gets s = 2 and a vertical offset of 50.
      const double s = std::min(w / vw, h / vh);
      const Affine m =
          Affine::translate((w - vw * s) / 2 - vb[0] * s, (h - vh * s) / 2 - vb[1] * s) *
          Affine::scale(s);
      fitted.apply_affine(m);
    }
  }
  BezPath trimmed = trim(fitted, trim_start.value, trim_end.value);
  return {std::move(fitted), std::move(trimmed)};
}

}  // namespace engine_core::path

namespace engine_core::animation {

path::PathData Interpolate<path::PathData>::blend(const path::PathData& from,
                                                  const path::PathData& to, double t) {
  if (t <= 0.0) return from;
  if (t >= 1.0) return to;
  const auto a = path::subpaths(from.path);
  const auto b = path::subpaths(to.path);
  // An empty path on either side, a different subpath count or a closed/open mismatch falls back
  // to the switch.
  bool compatible = !a.empty() && a.size() == b.size();
  for (std::size_t i = 0; compatible && i < a.size(); ++i) compatible = a[i].closed == b[i].closed;
  if (!compatible) return t < 0.5 ? from : to;
  path::PathData out;
  out.path.reserve(a.size() * (path::kResamplePoints + 1));
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto pa = path::resample(a[i]);
    auto pb = path::resample(b[i]);
    // Only closed rings are realigned, because rotating an open polyline would move its endpoints.
    if (a[i].closed) pb = path::align(pa, pb);
    for (std::size_t j = 0; j < pa.size(); ++j) {
      const auto p = pa[j] + (pb[j] - pa[j]) * t;
      if (j == 0) {
        out.path.move_to(p);
      } else {
        out.path.line_to(p);
      }
    }
    if (a[i].closed) out.path.close_path();
  }
  return out;
}

}  // namespace engine_core::animation

/*
 * Answers whole-path questions by walking a BezPath one element at a time or by indexing its
 * segments() list, and a PathParam's segment index always refers to that list. subpaths,
 * bounding_box, flatten and for_each_fill_segment track the subpath start and the current point as
 * they walk the elements. arc_length, param_at_length, point_at_length, slice_by_param and nearest
 * work segment by segment and leave the per-segment numerics to PathSeg. slice_by_length is built
 * on param_at_length and slice_by_param. signed_area and winding see the path through
 * for_each_fill_segment, so open subpaths count as closed, and contains is a thin rule applied to
 * winding.
 */
#include "geom/path_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/curve_util.h"

namespace zav::geom {
namespace {

// Calls `f` with every segment of the path as a filled region sees it: each
// subpath closed by a line back to its start when it ends elsewhere.
template <typename F>
void for_each_fill_segment(const BezPath& path, F&& f) {
  Point start, cur;
  // Without this flag, a lone MoveTo or a close right after a close would emit a zero-drawn
  // closing line, so only subpaths that drew something get one.
  bool open = false;  // segments drawn since the last move or close
  auto close = [&] {
    // Example: M(0,0) L(10,0) L(10,10) then a move or the path end emits the line (10,10)->(0,0);
    // if the last point already equals the start, nothing is added.
    if (open && !(cur == start)) f(PathSeg::line(cur, start));
    open = false;
  };
  for (const PathEl& el : path) {
    switch (el.kind) {
      case PathEl::Kind::MoveTo:
        close();
        start = cur = el.p[0];
        break;
      case PathEl::Kind::LineTo:
        f(PathSeg::line(cur, el.p[0]));
        cur = el.p[0];
        open = true;
        break;
      case PathEl::Kind::QuadTo:
        f(PathSeg::quad(cur, el.p[0], el.p[1]));
        cur = el.p[1];
        open = true;
        break;
      case PathEl::Kind::CurveTo:
        f(PathSeg::cubic(cur, el.p[0], el.p[1], el.p[2]));
        cur = el.p[2];
        open = true;
        break;
      case PathEl::Kind::ClosePath:
        close();
        // Later drawing without a MoveTo continues from the subpath start, matching how ClosePath
        // leaves the current point.
        cur = start;
        break;
    }
  }
  // Closes a trailing subpath that ended without a ClosePath.
  close();
}

constexpr int kMaxFlattenLines = 10000;

// Picks the line count from the size of the second differences of the control points. Example: a
// quadratic (0,0),(50,100),(100,0) has a second difference of (0,-200), of length 200; at
// tolerance 0.25, m = 200/1 = 200 and n = ceil(14.14) = 15 lines.
int flatten_count(const PathSeg& s, double tolerance) {
  double m;
  if (s.kind == PathSeg::Kind::Quad) {
    m = (s.p[0] - s.p[1] * 2 + s.p[2]).hypot() / (4 * tolerance);
  } else {
    double dd =
        std::max((s.p[0] - s.p[1] * 2 + s.p[2]).hypot(), (s.p[1] - s.p[2] * 2 + s.p[3]).hypot());
    m = 0.75 * dd / tolerance;
  }
  double n = std::ceil(std::sqrt(m));
  // A straight curve gives m = 0 and n = 0, and non-finite points give NaN; both still produce one
  // line to the end.
  if (!(n >= 1)) return 1;  // NaN or zero
  // Caps the count so huge or extreme curves cannot emit unbounded output.
  return static_cast<int>(std::min(n, static_cast<double>(kMaxFlattenLines)));
}

}  // namespace

std::vector<Subpath> subpaths(const BezPath& path) {
  std::vector<Subpath> out;
  Point start, cur;
  bool have = false;  // a subpath is open for appending
  // Opens a subpath lazily, so drawing after a close or before any MoveTo still has a subpath to
  // append to.
  auto add = [&](const PathSeg& s) {
    if (!have) {
      out.emplace_back();
      have = true;
    }
    out.back().segments.push_back(s);
  };
  for (const PathEl& el : path) {
    switch (el.kind) {
      case PathEl::Kind::MoveTo:
        // Every MoveTo starts a fresh subpath, even when the previous one is still empty; the
        // empty ones are removed at the end.
        out.emplace_back();
        have = true;
        start = cur = el.p[0];
        break;
      case PathEl::Kind::LineTo:
        add(PathSeg::line(cur, el.p[0]));
        cur = el.p[0];
        break;
      case PathEl::Kind::QuadTo:
        add(PathSeg::quad(cur, el.p[0], el.p[1]));
        cur = el.p[1];
        break;
      case PathEl::Kind::CurveTo:
        add(PathSeg::cubic(cur, el.p[0], el.p[1], el.p[2]));
        cur = el.p[2];
        break;
      case PathEl::Kind::ClosePath:
        // After a close, cur equals start, so a second close in a row adds no line.
        if (!(cur == start)) add(PathSeg::line(cur, start));
        // Only the open subpath is marked. A close right after a MoveTo marks an empty subpath,
        // which is then dropped.
        if (have && !out.empty()) out.back().closed = true;
        // Drawing after a close starts a new subpath at the same start.
        have = false;
        cur = start;
        break;
    }
  }
  // Removes subpaths with no segments, such as a bare MoveTo or MoveTo followed straight by
  // another MoveTo.
  std::erase_if(out, [](const Subpath& s) { return s.segments.empty(); });
  return out;
}

double arc_length(const BezPath& path, double accuracy) {
  std::vector<PathSeg> segs = path.segments();
  if (segs.empty()) return 0.0;
  // Splits the error budget evenly so the summed error stays within accuracy: 4 segments at 0.001
  // give each 0.00025.
  double acc = accuracy / static_cast<double>(segs.size());
  double total = 0.0;
  for (const PathSeg& s : segs) total += s.arclen(acc);
  return total;
}

std::optional<PathParam> param_at_length(const BezPath& path, double s, double accuracy) {
  std::vector<PathSeg> segs = path.segments();
  if (segs.empty() || std::isnan(s)) return std::nullopt;
  // Each segment length gets a share of accuracy/(n+1); the final inverse step runs at its own
  // accuracy*0.5.
  double acc = accuracy / static_cast<double>(segs.size() + 1);
  double before = 0.0;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    double len = segs[i].arclen(acc);
    if (!std::isfinite(len)) return std::nullopt;
    // Chooses the first segment whose end reaches s, and the last segment absorbs any overshoot,
    // where inv_arclen clamps to 1. Example: lengths 10 and 5 with s = 12 give segment 1 at local
    // length 2. A negative s lands in segment 0, where inv_arclen returns 0.
    if (s <= before + len || i + 1 == segs.size()) {
      double t = segs[i].inv_arclen(s - before, accuracy * 0.5);
      if (std::isnan(t)) return std::nullopt;
      return PathParam{i, t};
    }
    before += len;
  }
  return std::nullopt;
}

std::optional<Point> point_at_length(const BezPath& path, double s, double accuracy) {
  auto pp = param_at_length(path, s, accuracy);
  if (!pp) return std::nullopt;
  // The index is valid because segments() is rebuilt from the same path.
  return path.segments()[pp->segment].eval(pp->t);
}

BezPath slice_by_param(const BezPath& path, PathParam from, PathParam to) {
  BezPath out;
  std::vector<PathSeg> segs = path.segments();
  if (segs.empty()) return out;
  // A segment index past the end maps to the very end of the last segment. A NaN t becomes 0, and
  // t is clamped into 0..1.
  auto clampp = [&](PathParam p) {
    if (p.segment >= segs.size()) return PathParam{segs.size() - 1, 1.0};
    return PathParam{p.segment, std::isnan(p.t) ? 0.0 : std::clamp(p.t, 0.0, 1.0)};
  };
  from = clampp(from);
  to = clampp(to);
  // A range that is empty or runs backwards yields an empty path.
  if (to.segment < from.segment || (to.segment == from.segment && !(to.t > from.t))) return out;
  for (std::size_t k = from.segment; k <= to.segment; ++k) {
    // The first and last segments are cut at from.t and to.t, and the segments between them are
    // whole. Example: {1,0.5} to {3,0.25} takes 0.5..1 of segment 1, all of segment 2 and 0..0.25
    // of segment 3.
    double t0 = k == from.segment ? from.t : 0.0, t1 = k == to.segment ? to.t : 1.0;
    // Skips zero-length pieces, such as to.t == 0 on the last segment.
    if (!(t1 > t0)) continue;
    // Whole segments are copied as they are, which avoids the small rounding that subsegment would
    // introduce.
    out.push_segment(t0 == 0.0 && t1 == 1.0 ? segs[k] : segs[k].subsegment(t0, t1));
  }
  return out;
}

BezPath slice_by_length(const BezPath& path, double s0, double s1, double accuracy) {
  // Rejects NaN bounds and any range that is not increasing before doing any length work.
  if (std::isnan(s0) || std::isnan(s1) || !(s1 > s0)) return {};
  auto a = param_at_length(path, s0, accuracy);
  auto b = param_at_length(path, s1, accuracy);
  if (!a || !b) return {};
  return slice_by_param(path, *a, *b);
}

// Walks the elements rather than segments() so a MoveTo point counts even when nothing is drawn
// from it. ClosePath adds nothing, because the implicit closing line runs between points that are
// already included.
Rect bounding_box(const BezPath& path) {
  std::optional<Rect> r;
  Point start, cur;
  // The first rectangle seeds the result, so the origin is only included when the path reaches it.
  auto add_rect = [&](const Rect& b) { r = r ? r->union_with(b) : b; };
  for (const PathEl& el : path) {
    switch (el.kind) {
      case PathEl::Kind::MoveTo:
        start = cur = el.p[0];
        add_rect(Rect::from_points(cur, cur));
        break;
      case PathEl::Kind::LineTo:
        add_rect(PathSeg::line(cur, el.p[0]).bounding_box());
        cur = el.p[0];
        break;
      case PathEl::Kind::QuadTo:
        add_rect(PathSeg::quad(cur, el.p[0], el.p[1]).bounding_box());
        cur = el.p[1];
        break;
      case PathEl::Kind::CurveTo:
        add_rect(PathSeg::cubic(cur, el.p[0], el.p[1], el.p[2]).bounding_box());
        cur = el.p[2];
        break;
      case PathEl::Kind::ClosePath:
        cur = start;
        break;
    }
  }
  return r.value_or(Rect{});
}

std::optional<PathNearest> nearest(const BezPath& path, Point p, double accuracy) {
  std::vector<PathSeg> segs = path.segments();
  if (segs.empty()) return std::nullopt;
  std::optional<PathNearest> best;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    PathSeg::Nearest n = segs[i].nearest(p, accuracy);
    // Compares against the square of the stored distance, so the squared distance returned by
    // PathSeg::nearest needs no square root per candidate. The first segment is always taken.
    if (!best || n.distance_sq < best->distance * best->distance) {
      best = PathNearest{{i, n.t}, segs[i].eval(n.t), std::sqrt(n.distance_sq)};
    }
  }
  if (best && std::isnan(best->distance)) best->distance = std::numeric_limits<double>::quiet_NaN();
  return best;
}

void flatten(const BezPath& path, double tolerance,
             const std::function<void(const PathEl&)>& sink) {
  // A tolerance that is zero, negative, NaN or infinite falls back to 0.25.
  if (!(tolerance > 0) || !std::isfinite(tolerance)) tolerance = 0.25;
  Point start, cur;
  for (const PathEl& el : path) {
    switch (el.kind) {
      case PathEl::Kind::MoveTo:
        start = cur = el.p[0];
        sink(el);
        break;
      case PathEl::Kind::LineTo:
        cur = el.p[0];
        sink(el);
        break;
      case PathEl::Kind::QuadTo:
      case PathEl::Kind::CurveTo: {
        PathSeg s = el.kind == PathEl::Kind::QuadTo
                        ? PathSeg::quad(cur, el.p[0], el.p[1])
                        : PathSeg::cubic(cur, el.p[0], el.p[1], el.p[2]);
        int n = flatten_count(s, tolerance);
        // Emits n-1 interior points at equal parameter steps. For n = 3 these are t = 1/3 and 2/3.
        for (int i = 1; i < n; ++i) sink(PathEl::line_to(s.eval(static_cast<double>(i) / n)));
        cur = s.end();
        // The last line goes to the exact end point rather than eval(1), so the next element
        // starts where this curve really ends.
        sink(PathEl::line_to(cur));
        break;
      }
      case PathEl::Kind::ClosePath:
        cur = start;
        sink(el);
        break;
    }
  }
}

BezPath flatten(const BezPath& path, double tolerance) {
  BezPath out;
  // Each input element produces at least one output element, so path.size() is a lower bound on
  // the output size.
  out.reserve(path.size());
  flatten(path, tolerance, [&](const PathEl& el) { out.push(el); });
  return out;
}

double signed_area(const BezPath& path) {
  double a = 0.0;
  // Closing lines from for_each_fill_segment make the sum of origin-relative areas independent of
  // where the origin is.
  for_each_fill_segment(path, [&](const PathSeg& s) { a += s.signed_area(); });
  return a;
}

int winding(const BezPath& path, Point q) {
  // A non-finite query point is treated as outside.
  if (!q.is_finite()) return 0;
  int w = 0;
  // Counts crossings of the ray from q towards +x; a piece that moves down
  // (y growing) counts +1, up counts -1. Half-open in y so shared end
  // points count once.
  auto piece = [&](const PathSeg& s, double ta, double tb) {
    Point a = s.eval(ta), b = s.eval(tb);
    int dir;
    // A horizontal piece fails both tests and never counts. An end point exactly at q.y counts for
    // only one of the two pieces meeting there.
    if (a.y <= q.y && q.y < b.y)
      dir = 1;
    else if (b.y <= q.y && q.y < a.y)
      dir = -1;
    else
      return;
    double x;
    if (s.kind == PathSeg::Kind::Line) {
      // Safe from division by zero, because the tests above ensure b.y != a.y.
      x = a.x + (q.y - a.y) * (b.x - a.x) / (b.y - a.y);
    } else {
      // The curve lies within the hull of its control points, so when q.x lies right of every
      // control point, no crossing can lie right of q.
      if (q.x > std::max({s.p[0].x, s.p[1].x, s.p[2].x, s.p[s.point_count() - 1].x})) return;
      double lo = ta, hi = tb;
      bool up = b.y > a.y;
      // The piece is monotonic in y, so bisection applies; 60 halvings shrink the bracket by
      // 2^-60.
      for (int i = 0; i < 60; ++i) {
        double mid = (lo + hi) * 0.5;
        bool below = s.eval(mid).y < q.y;
        // When y grows along the piece (up) and mid is still above the ray (smaller y), the
        // crossing lies later, so lo moves up; the reverse holds for falling pieces.
        if (below == up)
          lo = mid;
        else
          hi = mid;
      }
      x = s.eval((lo + hi) * 0.5).x;
    }
    // Only crossings strictly to the right of q change the count.
    if (x > q.x) w += dir;
  };
  for_each_fill_segment(path, [&](const PathSeg& s) {
    // Skips segments with non-finite points, which would make the crossing tests meaningless.
    if (!s.is_finite()) return;
    if (s.kind == PathSeg::Kind::Line) {
      piece(s, 0.0, 1.0);
      return;
    }
    // Split at the y extrema so each piece is monotonic in y.
    double ts[4] = {0.0, 0.0, 0.0, 0.0};
    int n = 0;
    if (s.kind == PathSeg::Kind::Quad) {
      double den = s.p[0].y - 2 * s.p[1].y + s.p[2].y;
      if (den != 0) {
        // The y-derivative of a quadratic vanishes at this t. Example: y values 0,10,0 give den
        // -20 and t = 0.5.
        double t = (s.p[0].y - s.p[1].y) / den;
        if (t > 0 && t < 1) ts[n++] = t;
      }
    } else {
      double d0 = s.p[1].y - s.p[0].y, d1 = s.p[2].y - s.p[1].y, d2 = s.p[3].y - s.p[2].y;
      double r[2];
      // Solves the cubic's y-derivative divided by 3 as a quadratic in t; only roots strictly
      // inside 0..1 split the curve.
      int k = detail::solve_quadratic(d0 - 2 * d1 + d2, 2 * (d1 - d0), d0, r);
      for (int i = 0; i < k; ++i)
        if (r[i] > 0 && r[i] < 1) ts[n++] = r[i];
      // Sorting keeps the pieces in increasing t, so each one runs prev..ts[i].
      if (n == 2 && ts[0] > ts[1]) std::swap(ts[0], ts[1]);
    }
    double prev = 0.0;
    for (int i = 0; i < n; ++i) {
      piece(s, prev, ts[i]);
      prev = ts[i];
    }
    piece(s, prev, 1.0);
  });
  return w;
}

bool contains(const BezPath& path, Point p, FillRule rule) {
  int w = winding(path, p);
  // For EvenOdd, w % 2 is -1 for negative odd w, which is still nonzero, so both loop directions
  // count.
  return rule == FillRule::NonZero ? w != 0 : (w % 2) != 0;
}

}  // namespace zav::geom

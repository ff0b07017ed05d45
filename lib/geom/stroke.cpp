#include "geom/stroke.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geom/arc.h"
#include "geom/path_ops.h"
#include "geom/shapes.h"

namespace zav::geom {
namespace {

constexpr int kMaxLinesPerCurve = 10000;
// Lines one stroke flattens its curves into, at most: a path whose curves would need more
// (huge arcs, thousands of long curves) is flattened more coarsely instead of running out
// of memory.
constexpr double kMaxLinesPerStroke = 250000;
constexpr double kMaxDashes = 1e6;

struct Vertex {
  Point p;
  bool corner;  // a junction of two of the caller's segments: the join style applies
};

struct Poly {
  std::vector<Vertex> v;
  bool closed = false;
  Point dot_dir{1, 0};  // direction for the caps of a single-point piece
};

Point unit(Point d) {
  double len = d.hypot();
  return len > 0 ? d / len : Point{1, 0};
}
// The side normal: the vector turned a quarter so the outline's first side
// lies along it.
Point normal(Point d) { return {-d.y, d.x}; }

class Stroker {
 public:
  Stroker(const StrokeStyle& style, double tolerance) : style_(style) {
    hw_ = style.width * 0.5;
    tol_ = tolerance;
    // Split the tolerance between flattening and the angle left between
    // neighbouring offset lines (a gap of about hw·θ²/8).
    flat_tol_ = tol_ * 0.4;
    max_turn_ = std::min(std::numbers::pi / 4, std::sqrt(3.2 * tol_ / hw_));
  }

  // Turns one subpath into a polyline whose vertices remember where the
  // caller's segments meet.
  Poly polyline(const Subpath& sp) const {
    Poly poly;
    poly.closed = sp.closed;
    double scale = 0;
    for (const PathSeg& s : sp.segments)
      for (int i = 0; i < s.point_count(); ++i)
        scale = std::max({scale, std::abs(s.p[static_cast<size_t>(i)].x),
                          std::abs(s.p[static_cast<size_t>(i)].y)});
    double eps = scale * 1e-12;
    auto push = [&](Point p, bool corner) {
      if (!poly.v.empty() && (p - poly.v.back().p).hypot() <= eps) {
        poly.v.back().corner = poly.v.back().corner || corner;
        return;
      }
      poly.v.push_back({p, corner});
    };
    push(sp.segments.front().start(), true);
    for (const PathSeg& s : sp.segments) {
      if (poly.dot_dir == Point{1, 0}) {
        Point d = s.end() - s.start();
        if (d.hypot() > 0 && std::isfinite(d.hypot())) poly.dot_dir = unit(d);
      }
      int n = count(s);
      for (int i = 1; i < n; ++i) push(s.eval(static_cast<double>(i) / n), false);
      push(s.end(), true);
    }
    if (poly.closed && poly.v.size() > 1 && (poly.v.back().p - poly.v.front().p).hypot() <= eps) {
      poly.v.pop_back();
    }
    poly.v.front().corner = true;
    return poly;
  }

  void stroke_poly(const Poly& poly, BezPath& out) const {
    const auto& v = poly.v;
    if (v.size() == 1) {
      dot(v[0].p, poly.dot_dir, out);
      return;
    }
    if (poly.closed) {
      side(v, true, true, out);
      out.close_path();
      std::vector<Vertex> r(v.rbegin(), v.rend());
      side(r, true, false, out);
      out.close_path();
      return;
    }
    side(v, false, true, out);
    Point d_end = unit(v.back().p - v[v.size() - 2].p);
    cap(v.back().p, d_end, style_.end_cap, out);
    std::vector<Vertex> r(v.rbegin(), v.rend());
    side(r, false, false, out);
    Point d_start = unit(v.front().p - v[1].p);
    cap(v.front().p, d_start, style_.start_cap, out);
    out.close_path();
  }

  void dot(Point p, Point dir, BezPath& out) const {
    // Either cap of a zero-length piece decides how it looks; the end cap wins.
    Cap cap = style_.end_cap != Cap::Butt ? style_.end_cap : style_.start_cap;
    if (cap == Cap::Round) {
      out.append(circle_path(p, hw_));
    } else if (cap == Cap::Square) {
      Point n = normal(dir) * hw_, d = dir * hw_;
      out.move_to(p - d - n).line_to(p + d - n).line_to(p + d + n).line_to(p - d + n).close_path();
    }
  }

  double half_width() const { return hw_; }

  // Shares the line budget among the path's curves: each gets the same fraction of what its
  // own tolerance asks for when the whole path would need more than the budget.
  void budget_lines(const BezPath& path) {
    line_share_ = 1.0;
    double total = 0;
    for (const Subpath& sp : subpaths(path))
      for (const PathSeg& s : sp.segments)
        if (s.is_finite()) total += count(s);
    if (total > kMaxLinesPerStroke) line_share_ = kMaxLinesPerStroke / total;
  }

 private:
  int count(const PathSeg& s) const {
    if (s.kind == PathSeg::Kind::Line) return 1;
    double m;
    if (s.kind == PathSeg::Kind::Quad) {
      m = (s.p[0] - s.p[1] * 2 + s.p[2]).hypot() / (4 * flat_tol_);
    } else {
      double dd =
          std::max((s.p[0] - s.p[1] * 2 + s.p[2]).hypot(), (s.p[1] - s.p[2] * 2 + s.p[3]).hypot());
      m = 0.75 * dd / flat_tol_;
    }
    double n = std::ceil(std::sqrt(m));
    // The curve turns no more than its control polygon does.
    double turn = 0;
    Point prev{};
    bool have = false;
    for (int i = 1; i < s.point_count(); ++i) {
      Point leg = s.p[static_cast<size_t>(i)] - s.p[static_cast<size_t>(i - 1)];
      if (!(leg.hypot2() > 0)) continue;
      if (have) turn += std::abs(std::atan2(prev.cross(leg), prev.dot(leg)));
      prev = leg;
      have = true;
    }
    n = std::max(n, std::ceil(turn / max_turn_));
    if (!(n >= 1)) return 1;
    n = std::ceil(std::min(n, static_cast<double>(kMaxLinesPerCurve)) * line_share_);
    return static_cast<int>(std::max(n, 1.0));
  }

  // One side of the polyline, walking it forwards: offset lines along the
  // normal with joins between them. `forward` breaks the tie of a full
  // reversal so that exactly one side gets the outer join.
  void side(const std::vector<Vertex>& v, bool closed, bool forward, BezPath& out) const {
    size_t m = v.size();
    size_t nseg = closed ? m : m - 1;
    auto dir = [&](size_t i) { return unit(v[(i + 1) % m].p - v[i].p); };
    Point d0 = dir(0);
    Point first = v[0].p + normal(d0) * hw_;
    if (forward)
      out.move_to(first);
    else
      out.line_to(first);
    Point d_prev = d0;
    for (size_t i = 1; i < nseg; ++i) {
      Point d = dir(i);
      join(v[i].p, d_prev, d, v[i].corner, forward, out);
      d_prev = d;
    }
    if (closed) {
      join(v[0].p, d_prev, d0, v[0].corner, forward, out);
    } else {
      out.line_to(v[m - 1].p + normal(d_prev) * hw_);
    }
  }

  void join(Point p, Point d_prev, Point d_next, bool corner, bool forward, BezPath& out) const {
    Point n_prev = normal(d_prev), n_next = normal(d_next);
    Point a = p + n_prev * hw_, b = p + n_next * hw_;
    out.line_to(a);
    double cross = d_prev.cross(d_next), dot = d_prev.dot(d_next);
    double turn = std::atan2(std::abs(cross), dot);
    if (turn <= 1e-12) return;  // straight on: b is a
    double away = d_next.dot(n_prev);
    bool outer = away < 0 || (away == 0 && forward);
    if (!outer) {
      // Inner side: pass through the centre line. The outline is then the sum
      // of one rectangle per line and one wedge per outer join, all turning
      // the same way, so its non-zero fill is their union even where the
      // width exceeds the radius of curvature.
      out.line_to(p);
      out.line_to(b);
      return;
    }
    if (!corner && turn <= max_turn_ * 1.5) {
      out.line_to(b);
      return;
    }
    Join j = corner ? style_.join : Join::Round;
    if (j == Join::Miter) {
      Point sum = n_prev + n_next;
      double len2 = sum.hypot2();
      if (len2 > 0 && 2.0 / std::sqrt(len2) <= style_.miter_limit)
        out.line_to(p + sum * (2 * hw_ / len2));
      out.line_to(b);
    } else if (j == Join::Round) {
      double start = std::atan2(n_prev.y, n_prev.x);
      double sweep = std::atan2(n_prev.cross(n_next), n_prev.dot(n_next));
      // A full reversal: go round the tip, past the point along d_prev.
      if (std::abs(sweep) >= std::numbers::pi)
        sweep = n_prev.cross(d_prev) > 0 ? std::numbers::pi : -std::numbers::pi;
      Arc{p, {hw_, hw_}, start, sweep, 0}.append_cubics(out, flat_tol_, b);
    } else {
      out.line_to(b);
    }
  }

  // From the pen at end + n·hw round to end − n·hw, past the end along d.
  void cap(Point end, Point d, Cap c, BezPath& out) const {
    Point n = normal(d);
    Point a = end + n * hw_, b = end - n * hw_;
    switch (c) {
      case Cap::Butt:
        out.line_to(b);
        break;
      case Cap::Square:
        out.line_to(a + d * hw_).line_to(b + d * hw_).line_to(b);
        break;
      case Cap::Round: {
        double start = std::atan2(n.y, n.x);
        double sweep = n.cross(d) > 0 ? std::numbers::pi : -std::numbers::pi;
        Arc{end, {hw_, hw_}, start, sweep, 0}.append_cubics(out, flat_tol_, b);
        break;
      }
    }
  }

  const StrokeStyle& style_;
  double hw_ = 0.5, tol_ = 0.25, flat_tol_ = 0.1, max_turn_ = 0.5;
  double line_share_ = 1.0;  // see budget_lines
};

// Splits a polyline into its dashes.
void dash_poly(const Poly& poly, const std::vector<double>& pattern, double offset,
               std::vector<Poly>& out) {
  double period = 0;
  for (double x : pattern) period += x;
  size_t idx = 0;
  double phase = std::fmod(offset, period);
  if (phase < 0) phase += period;
  // Skip whole entries; stop at a zero-length dash so it still draws a dot.
  while (phase >= pattern[idx] && pattern[idx] > 0) {
    phase -= pattern[idx];
    idx = (idx + 1) % pattern.size();
    if (idx == 0 && phase >= period) break;
  }
  double remaining = pattern[idx] - phase;  // of the current dash or gap
  bool on = idx % 2 == 0;
  bool started_on = on;

  const auto& v = poly.v;
  size_t m = v.size();
  size_t nseg = poly.closed ? m : m - 1;
  size_t first_piece = out.size();
  Poly cur;
  if (on) cur.v.push_back(v[0]);
  bool ends_on = false;
  for (size_t i = 0; i < nseg; ++i) {
    Point a = v[i].p, b = v[(i + 1) % m].p;
    const Vertex& vb = v[(i + 1) % m];
    double len = a.distance(b);
    Point dir = unit(b - a);
    double pos = 0;
    while (len - pos > remaining) {
      pos += remaining;
      Point q = a.lerp(b, pos / len);
      if (on) {
        cur.v.push_back({q, false});
        cur.dot_dir = dir;
        out.push_back(std::move(cur));
        cur = Poly{};
      } else {
        cur.v.push_back({q, false});
        cur.dot_dir = dir;
      }
      on = !on;
      idx = (idx + 1) % pattern.size();
      remaining = pattern[idx];
    }
    remaining -= len - pos;
    if (on) cur.v.push_back(vb);
  }
  ends_on = on;
  if (on && !cur.v.empty()) out.push_back(std::move(cur));
  // A closed polyline whose dash runs over its start joins the last dash to the first.
  if (poly.closed && started_on && ends_on && out.size() > first_piece) {
    if (out.size() - first_piece == 1) {
      // One dash all round: the loop itself.
      Poly whole = poly;
      out.back() = std::move(whole);
      return;
    }
    Poly last = std::move(out.back());
    out.pop_back();
    Poly& head = out[first_piece];
    last.v.pop_back();  // the start vertex, repeated by the first dash
    last.v.insert(last.v.end(), head.v.begin(), head.v.end());
    head.v = std::move(last.v);
  }
  // Drop duplicate points so every piece is a clean polyline.
  for (size_t k = first_piece; k < out.size(); ++k) {
    auto& pv = out[k].v;
    std::vector<Vertex> clean;
    for (const Vertex& x : pv) {
      if (!clean.empty() && clean.back().p == x.p) {
        clean.back().corner = clean.back().corner || x.corner;
        continue;
      }
      clean.push_back(x);
    }
    pv = std::move(clean);
  }
}

}  // namespace

BezPath stroke(const BezPath& path, const StrokeStyle& style, double tolerance) {
  BezPath out;
  if (!(style.width > 0) || !std::isfinite(style.width)) return out;
  if (!(tolerance > 0) || !std::isfinite(tolerance)) tolerance = 0.25;
  Stroker st(style, tolerance);
  st.budget_lines(path);

  // Dashes apply only with a usable pattern.
  std::vector<double> pattern = style.dash_pattern;
  bool dashed = !pattern.empty();
  double period = 0;
  for (double x : pattern) {
    if (!(x >= 0) || !std::isfinite(x)) dashed = false;
    period += x;
  }
  if (!(period > 0) || !std::isfinite(period) || !std::isfinite(style.dash_offset)) dashed = false;
  if (dashed && pattern.size() % 2 == 1) {
    std::vector<double> twice = pattern;
    pattern.insert(pattern.end(), twice.begin(), twice.end());
  }
  if (dashed) {
    double len = arc_length(path, 1.0);
    if (!(len / period * static_cast<double>(pattern.size()) <= kMaxDashes)) dashed = false;
  }

  for (const Subpath& sp : subpaths(path)) {
    bool finite = true;
    for (const PathSeg& s : sp.segments) finite = finite && s.is_finite();
    if (!finite) continue;
    Poly poly = st.polyline(sp);
    if (!dashed || poly.v.size() < 2) {
      st.stroke_poly(poly, out);
      continue;
    }
    std::vector<Poly> pieces;
    dash_poly(poly, pattern, style.dash_offset, pieces);
    for (const Poly& piece : pieces)
      if (!piece.v.empty()) st.stroke_poly(piece, out);
  }
  return out;
}

}  // namespace zav::geom

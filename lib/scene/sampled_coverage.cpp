#include "scene/sampled_coverage.h"

#include <algorithm>
#include <cmath>

namespace zav::scene {

namespace {

constexpr int kGrid = 4;               // samples per pixel along each axis
constexpr int kMaxCurvePieces = 1024;  // a curve is cut into at most this many lines

bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// The fewest pieces (a power of two) that keep the chords of a curve whose
// second differences reach `dd` pixels within the flatness: a chord strays at
// most `k * dd / n^2` from the curve (k = 3/4 for cubics, 1/4 for quadratics).
// Takes (k * dd)^2.
int pieces_for(double k_dd_squared) {
  int n = 1;
  while (n < kMaxCurvePieces) {
    const double bound = kSampledFlatness * double(n) * double(n);
    if (!(k_dd_squared > bound * bound)) break;
    n *= 2;
  }
  return n;
}

double length_squared(double x, double y) { return x * x + y * y; }

}  // namespace

void flatten_for_coverage(const Path& path, const Affine& t, std::vector<CoverageLine>& out) {
  using K = geom::PathEl::Kind;
  const size_t base = out.size();
  size_t sub_begin = base;  // first line of the open subpath in `out`
  bool sub_ok = true;
  bool open = false;
  Point start{0, 0}, cur = t.apply(Point{0, 0});
  auto line = [&](Point a, Point b) {
    if (!finite(a) || !finite(b)) {
      sub_ok = false;
      return;
    }
    if (a.y != b.y) out.push_back({a.x, a.y, b.x, b.y});
  };
  // Ends the open subpath: closes it, or drops it when a point was not finite.
  auto finish = [&] {
    if (open) line(cur, start);
    if (!sub_ok) out.resize(sub_begin);
    sub_begin = out.size();
    sub_ok = true;
    open = false;
  };
  // A drawing element without a move first starts its subpath where the last one ended.
  auto begin = [&] {
    if (!open) {
      start = cur;
      open = true;
    }
  };
  for (const geom::PathEl& el : path) {
    switch (el.kind) {
      case K::MoveTo:
        finish();
        cur = start = t.apply(el.p[0]);
        if (!finite(cur)) sub_ok = false;
        break;
      case K::LineTo: {
        begin();
        const Point p = t.apply(el.p[0]);
        line(cur, p);
        cur = p;
        break;
      }
      case K::QuadTo: {
        begin();
        const Point p0 = cur, p1 = t.apply(el.p[0]), p2 = t.apply(el.p[1]);
        const double dd2 = length_squared(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
        const int n = std::isfinite(dd2) ? pieces_for(0.0625 * dd2) : 1;
        Point prev = p0;
        for (int i = 1; i <= n; ++i) {
          const double u = double(i) / n, v = 1 - u;
          const Point q = i == n ? p2
                                 : Point{v * v * p0.x + 2 * v * u * p1.x + u * u * p2.x,
                                         v * v * p0.y + 2 * v * u * p1.y + u * u * p2.y};
          line(prev, q);
          prev = q;
        }
        cur = p2;
        break;
      }
      case K::CurveTo: {
        begin();
        const Point p0 = cur, p1 = t.apply(el.p[0]), p2 = t.apply(el.p[1]), p3 = t.apply(el.p[2]);
        const double dd2 = std::max(length_squared(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                                    length_squared(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
        const int n = std::isfinite(dd2) ? pieces_for(0.5625 * dd2) : 1;
        Point prev = p0;
        for (int i = 1; i <= n; ++i) {
          const double u = double(i) / n, v = 1 - u;
          const double a = v * v * v, b = 3 * v * v * u, c = 3 * v * u * u, d = u * u * u;
          const Point q = i == n ? p3
                                 : Point{a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                                         a * p0.y + b * p1.y + c * p2.y + d * p3.y};
          line(prev, q);
          prev = q;
        }
        cur = p3;
        break;
      }
      case K::ClosePath:
        if (open) {
          line(cur, start);
          cur = start;
          open = false;
          if (!sub_ok) out.resize(sub_begin);
          sub_begin = out.size();
          sub_ok = true;
        }
        break;
    }
  }
  finish();
}

bool sample_coverage(std::span<const CoverageLine> lines, FillRule rule, int x0, int y0, int width,
                     int height, uint8_t* out, size_t stride) {
  if (width <= 0 || height <= 0 || !out) return false;
  for (int y = 0; y < height; ++y) std::fill_n(out + size_t(y) * stride, size_t(width), uint8_t(0));

  // Sample rows and columns are numbered on the device grid: sample k lies at k/4 + 1/8.
  const int64_t row0 = int64_t(y0) * kGrid, row1 = (int64_t(y0) + height) * kGrid;  // [row0, row1)
  const int64_t col0 = int64_t(x0) * kGrid, cols = int64_t(width) * kGrid;

  struct Edge {
    int64_t first, last;   // sample rows it crosses, inclusive
    double x0, y0, slope;  // x = x0 + (y - y0) * slope
    int dir;
  };
  // Scratch kept per thread between calls; large ones are let go afterwards.
  thread_local std::vector<Edge> edges;
  edges.clear();
  for (const CoverageLine& l : lines) {
    if (!std::isfinite(l.x0) || !std::isfinite(l.y0) || !std::isfinite(l.x1) ||
        !std::isfinite(l.y1))
      continue;
    if (l.y0 == l.y1) continue;
    const bool down = l.y1 > l.y0;
    const double ya = down ? l.y0 : l.y1, yb = down ? l.y1 : l.y0;
    // Rows whose sample (k + 0.5) / 4 lies in (ya, yb].
    const double fa = std::floor(ya * kGrid - 0.5) + 1, fb = std::floor(yb * kGrid - 0.5);
    const double first = std::max(fa, double(row0)), last = std::min(fb, double(row1 - 1));
    if (!(first <= last)) continue;
    edges.push_back(
        {int64_t(first), int64_t(last), l.x0, l.y0, (l.x1 - l.x0) / (l.y1 - l.y0), down ? 1 : -1});
  }
  if (edges.empty()) return false;
  std::sort(edges.begin(), edges.end(),
            [](const Edge& a, const Edge& b) { return a.first < b.first; });

  // Per pixel row: `cell` counts the samples of spans that cover a pixel in part; whole
  // pixels inside a span are counted by differences along the row in `full` (a span adds
  // four at its first whole pixel and takes them off after its last one).
  thread_local std::vector<int32_t> cell, full;
  cell.assign(size_t(width) + 1, 0);
  full.assign(size_t(width) + 1, 0);
  // Edges crossing the current sample row with their crossing, kept in order of x: the
  // order barely changes from one row to the next, so an insertion sort keeps it.
  struct Crossing {
    double x;
    const Edge* e;
  };
  thread_local std::vector<Crossing> active;
  active.clear();
  size_t next = 0;
  bool any = false;
  const bool even_odd = rule == FillRule::EvenOdd;
  const int64_t start_row = std::max(row0, edges.front().first);
  const int64_t first_py = start_row >= 0 ? start_row / kGrid : -((-start_row + kGrid - 1) / kGrid);
  for (int64_t py = first_py; py < int64_t(y0) + height; ++py) {
    int64_t lo = width, hi = -1;  // touched pixels
    for (int sub = 0; sub < kGrid; ++sub) {
      const int64_t k = py * kGrid + sub;
      while (next < edges.size() && edges[next].first <= k) active.push_back({0, &edges[next++]});
      active.erase(std::remove_if(active.begin(), active.end(),
                                  [k](const Crossing& c) { return c.e->last < k; }),
                   active.end());
      if (active.empty()) continue;
      const double ys = (double(k) + 0.5) / kGrid;
      for (Crossing& c : active) {
        const double x = c.e->x0 + (ys - c.e->y0) * c.e->slope;
        c.x = std::isnan(x) ? c.e->x0 : x;  // NaN only from overflowing extremes
      }
      // Many new or crossing edges at once (a fan of lines) would make that quadratic.
      size_t swaps = 0;
      const size_t budget = 4 * active.size() + 64;
      for (size_t i = 1; i < active.size() && swaps <= budget; ++i)
        for (size_t j = i; j > 0 && active[j].x < active[j - 1].x; --j, ++swaps)
          std::swap(active[j], active[j - 1]);
      if (swaps > budget)
        std::sort(active.begin(), active.end(),
                  [](const Crossing& a, const Crossing& b) { return a.x < b.x; });
      const auto& xs = active;
      int wind = 0;
      for (size_t i = 0; i + 1 < xs.size(); ++i) {
        wind += xs[i].e->dir;
        if (even_odd ? (wind & 1) == 0 : wind == 0) continue;
        // Columns whose sample (j + 0.5) / 4 lies in (xa, xb], relative to col0.
        const double ja = std::floor(xs[i].x * kGrid - 0.5) + 1 - double(col0);
        const double jb = std::floor(xs[i + 1].x * kGrid - 0.5) - double(col0);
        const double a = std::max(ja, 0.0), b = std::min(jb, double(cols - 1));
        if (!(a <= b)) continue;
        const int64_t ia = int64_t(a), ib = int64_t(b), pa = ia / kGrid, pb = ib / kGrid;
        if (pa == pb) {
          cell[size_t(pa)] += int32_t(ib - ia + 1);
        } else {
          cell[size_t(pa)] += int32_t(kGrid - ia % kGrid);
          cell[size_t(pb)] += int32_t(ib % kGrid + 1);
          if (pb > pa + 1) {
            full[size_t(pa + 1)] += kGrid;
            full[size_t(pb)] -= kGrid;
          }
        }
        lo = std::min(lo, pa);
        hi = std::max(hi, pb);
      }
    }
    if (hi >= lo) {
      uint8_t* row = out + size_t(py - y0) * stride;
      int32_t run = 0;
      for (int64_t p = lo; p <= hi; ++p) {
        run += full[size_t(p)];
        const int32_t n = run + cell[size_t(p)];
        full[size_t(p)] = cell[size_t(p)] = 0;
        if (n > 0) {
          row[p] = uint8_t(n >= kGrid * kGrid ? 255 : n * 16);
          any = true;
        }
      }
      full[size_t(hi) + 1] = 0;
    }
    if (next >= edges.size() && active.empty()) break;
  }
  constexpr size_t kKeep = size_t(1) << 16;
  if (edges.capacity() > kKeep) std::vector<Edge>().swap(edges);
  if (active.capacity() > kKeep) std::vector<Crossing>().swap(active);
  if (cell.capacity() > kKeep) {
    std::vector<int32_t>().swap(cell);
    std::vector<int32_t>().swap(full);
  }
  return any;
}

}  // namespace zav::scene

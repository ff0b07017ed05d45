/*
 * Implements BezPath's element-level work: appending segments and paths, turning elements back
 * into standalone segments, transforming points, checking finiteness and writing SVG path data.
 * segments walks the elements tracking the current point and subpath start so each segment gets an
 * explicit start. push_segment goes the other way, inserting a move only where the pen is not
 * already at the segment's start.
 */
#include "geom/path.h"

#include "geom/number.h"

namespace zav::geom {

BezPath& BezPath::push_segment(const PathSeg& seg) {
  std::optional<Point> cur;
  if (!els_.empty()) {
    // A close path leaves the pen at its subpath's start; treat it as no
    // current point so a new move is emitted.
    cur = els_.back().end_point();
  }
  // Equality is exact, so a start that differs from the pen only by rounding still opens a new
  // subpath.
  if (!cur || !(*cur == seg.start())) move_to(seg.start());
  switch (seg.kind) {
    case PathSeg::Kind::Line:
      line_to(seg.p[1]);
      break;
    case PathSeg::Kind::Quad:
      quad_to(seg.p[1], seg.p[2]);
      break;
    case PathSeg::Kind::Cubic:
      curve_to(seg.p[1], seg.p[2], seg.p[3]);
      break;
  }
  return *this;
}

BezPath& BezPath::append(const BezPath& other) {
  // Elements are copied verbatim with no move inserted, so if `other` does not start with a move
  // its first segment continues from this path's current point.
  els_.insert(els_.end(), other.els_.begin(), other.els_.end());
  return *this;
}

std::vector<PathSeg> BezPath::segments() const {
  std::vector<PathSeg> out;
  out.reserve(els_.size());
  Point start, cur;
  for (const PathEl& el : els_) {
    switch (el.kind) {
      case PathEl::Kind::MoveTo:
        start = cur = el.p[0];
        break;
      case PathEl::Kind::LineTo:
        out.push_back(PathSeg::line(cur, el.p[0]));
        cur = el.p[0];
        break;
      case PathEl::Kind::QuadTo:
        out.push_back(PathSeg::quad(cur, el.p[0], el.p[1]));
        cur = el.p[1];
        break;
      case PathEl::Kind::CurveTo:
        out.push_back(PathSeg::cubic(cur, el.p[0], el.p[1], el.p[2]));
        cur = el.p[2];
        break;
      case PathEl::Kind::ClosePath:
        // A close already at the start adds no zero-length segment; either way the pen returns to
        // the subpath start.
        if (!(cur == start)) out.push_back(PathSeg::line(cur, start));
        cur = start;
        break;
    }
  }
  return out;
}

void BezPath::apply_affine(const Affine& m) {
  // Only the points an element uses are mapped; the unused slots keep their values.
  for (PathEl& el : els_)
    for (int i = 0; i < el.point_count(); ++i)
      el.p[static_cast<size_t>(i)] = m * el.p[static_cast<size_t>(i)];
}

BezPath BezPath::transformed(const Affine& m) const {
  BezPath r = *this;
  r.apply_affine(m);
  return r;
}

bool BezPath::is_finite() const {
  for (const PathEl& el : els_)
    for (int i = 0; i < el.point_count(); ++i)
      if (!el.p[static_cast<size_t>(i)].is_finite()) return false;
  return true;
}

std::string BezPath::to_svg() const {
  std::string out;
  // Twenty-four bytes per element is only an initial capacity; the string still grows as needed.
  out.reserve(els_.size() * 24);
  auto pt = [&](Point p) {
    append_number(out, p.x);
    out.push_back(',');
    append_number(out, p.y);
  };
  for (const PathEl& el : els_) {
    if (!out.empty()) out.push_back(' ');
    switch (el.kind) {
      case PathEl::Kind::MoveTo:
        out.push_back('M');
        pt(el.p[0]);
        break;
      case PathEl::Kind::LineTo:
        out.push_back('L');
        pt(el.p[0]);
        break;
      case PathEl::Kind::QuadTo:
        out.push_back('Q');
        pt(el.p[0]);
        out.push_back(' ');
        pt(el.p[1]);
        break;
      case PathEl::Kind::CurveTo:
        out.push_back('C');
        pt(el.p[0]);
        out.push_back(' ');
        pt(el.p[1]);
        out.push_back(' ');
        pt(el.p[2]);
        break;
      case PathEl::Kind::ClosePath:
        out.push_back('Z');
        break;
    }
  }
  return out;
}

}  // namespace zav::geom

// Bézier paths: a list of move/line/quad/cubic/close elements, with SVG
// path-data reading and writing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geom/affine.h"
#include "geom/point.h"
#include "geom/segment.h"

namespace zav::geom {

struct PathEl {
  enum class Kind : std::uint8_t { MoveTo, LineTo, QuadTo, CurveTo, ClosePath };

  Kind kind = Kind::ClosePath;
  // Points used: MoveTo/LineTo p[0]; QuadTo p[0] control, p[1] end;
  // CurveTo p[0], p[1] controls, p[2] end; ClosePath none.
  std::array<Point, 3> p{};

  static constexpr PathEl move_to(Point a) { return {Kind::MoveTo, {a, {}, {}}}; }
  static constexpr PathEl line_to(Point a) { return {Kind::LineTo, {a, {}, {}}}; }
  static constexpr PathEl quad_to(Point c, Point a) { return {Kind::QuadTo, {c, a, {}}}; }
  static constexpr PathEl curve_to(Point c1, Point c2, Point a) {
    return {Kind::CurveTo, {c1, c2, a}};
  }
  static constexpr PathEl close_path() { return {Kind::ClosePath, {}}; }

  constexpr int point_count() const {
    switch (kind) {
      case Kind::MoveTo:
      case Kind::LineTo:
        return 1;
      case Kind::QuadTo:
        return 2;
      case Kind::CurveTo:
        return 3;
      case Kind::ClosePath:
        return 0;
    }
    return 0;
  }
  // The end point; nothing for a close path.
  std::optional<Point> end_point() const {
    int n = point_count();
    if (n == 0) return std::nullopt;
    return p[static_cast<size_t>(n - 1)];
  }
  constexpr bool operator==(const PathEl& o) const {
    if (kind != o.kind) return false;
    for (int i = 0; i < point_count(); ++i)
      if (!(p[static_cast<size_t>(i)] == o.p[static_cast<size_t>(i)])) return false;
    return true;
  }
};

// An error from reading SVG path data: the byte offset where reading stopped
// and the message, one of "Unable to parse a number", "Unexpected EOF",
// "Uninitialized path (missing moveto command)" or `Unknown command, "X"`.
struct SvgPathError {
  std::size_t offset = 0;
  std::string message;
};

class BezPath;

// The result of reading path data. On error, `path` holds every command read
// completely before the error (what an SVG renderer draws).
struct SvgPathParse;

class BezPath {
 public:
  BezPath() = default;
  explicit BezPath(std::vector<PathEl> els) : els_(std::move(els)) {}

  // Builders. No validation: a path may start without a move (its first
  // segment then starts at the origin).
  BezPath& move_to(Point p) {
    els_.push_back(PathEl::move_to(p));
    return *this;
  }
  BezPath& line_to(Point p) {
    els_.push_back(PathEl::line_to(p));
    return *this;
  }
  BezPath& quad_to(Point c, Point p) {
    els_.push_back(PathEl::quad_to(c, p));
    return *this;
  }
  BezPath& curve_to(Point c1, Point c2, Point p) {
    els_.push_back(PathEl::curve_to(c1, c2, p));
    return *this;
  }
  BezPath& close_path() {
    els_.push_back(PathEl::close_path());
    return *this;
  }
  BezPath& push(const PathEl& el) {
    els_.push_back(el);
    return *this;
  }
  // Appends a segment, starting with a move when the current point differs
  // from the segment's start (or there is none yet).
  BezPath& push_segment(const PathSeg& seg);
  // Appends every element of `other`.
  BezPath& append(const BezPath& other);
  void clear() { els_.clear(); }
  void reserve(std::size_t n) { els_.reserve(n); }

  const std::vector<PathEl>& elements() const { return els_; }
  std::vector<PathEl>& elements() { return els_; }
  std::size_t size() const { return els_.size(); }
  bool empty() const { return els_.empty(); }
  const PathEl& operator[](std::size_t i) const { return els_[i]; }
  auto begin() const { return els_.begin(); }
  auto end() const { return els_.end(); }

  // The segments in order. Start and current point begin at (0, 0); a close
  // path adds a line back to the subpath's start when the current point is
  // elsewhere.
  std::vector<PathSeg> segments() const;

  void apply_affine(const Affine& m);
  BezPath transformed(const Affine& m) const;
  bool is_finite() const;

  // SVG path data: elements joined by one space as "M{},{}", "L{},{}",
  // "Q{},{} {},{}", "C{},{} {},{} {},{}" or "Z", coordinates absolute, each
  // the shortest decimal that reads back to the same f64.
  std::string to_svg() const;
  // Reads SVG path data (all commands, absolute and relative). Arcs become
  // cubics within 0.1.
  static SvgPathParse parse_svg(std::string_view text);

  bool operator==(const BezPath& o) const { return els_ == o.els_; }

 private:
  std::vector<PathEl> els_;
};

struct SvgPathParse {
  BezPath path;
  std::optional<SvgPathError> error;
  // Indices of the elements that continue the command before them: the later
  // cubics of an arc. Marker placement treats each run as one segment.
  std::vector<std::size_t> continuations;
  bool ok() const { return !error.has_value(); }
};

// Free-function spelling of BezPath::parse_svg.
inline SvgPathParse parse_svg_path(std::string_view text) { return BezPath::parse_svg(text); }

}  // namespace zav::geom

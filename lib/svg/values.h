// Parsers for SVG attribute values (internal).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geom/path.h"
#include "svg/svg.h"

namespace zav::svg::detail {

enum class Unit { None, Px, In, Cm, Mm, Pt, Pc, Em, Ex, Percent };

struct Length {
  double number = 0;
  Unit unit = Unit::None;
};

inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
std::string_view trim(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

// Reads a number at the front of `s` (advancing it); false when none.
bool read_number(std::string_view& s, double& out);
// Skips white space and at most one comma.
void skip_separator(std::string_view& s);

// A whole string holding one number / one length; nothing on trailing junk.
std::optional<double> parse_number(std::string_view s);
std::optional<Length> parse_length(std::string_view s);
// A comma/space separated list; nothing when any item is invalid.
std::optional<std::vector<Length>> parse_length_list(std::string_view s);
std::optional<std::vector<double>> parse_number_list(std::string_view s);

// Path data, read by lib/geom's reader. Reading stops at the first error, keeping every
// command read before it (SVG draws a path up to its first error).
PathData parse_path_data(std::string_view s);
// The same path as lib/geom stores it.
geom::BezPath to_bez(const PathData& p);

// Appends an SVG elliptical arc from `from` as cubic curves.
void arc_to(PathData& path, Point from, double rx, double ry, double x_axis_rotation,
            bool large_arc, bool sweep, Point to);

struct ViewBox {
  double x = 0, y = 0, w = 0, h = 0;
};
std::optional<ViewBox> parse_view_box(std::string_view s);

struct AspectRatio {
  enum class Align {
    None,
    XMinYMin,
    XMidYMin,
    XMaxYMin,
    XMinYMid,
    XMidYMid,
    XMaxYMid,
    XMinYMax,
    XMidYMax,
    XMaxYMax
  };
  Align align = Align::XMidYMid;
  bool slice = false;
};
AspectRatio parse_aspect_ratio(std::string_view s);
// Maps the view box into a viewport of size (w, h) at the origin.
Transform view_box_transform(const ViewBox& vb, const AspectRatio& ar, double w, double h);

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Offset of the first byte that does not start a valid UTF-8 sequence; npos when valid.
std::size_t utf8_error_offset(std::string_view s);
// Decodes percent escapes of a non-base64 data URL.
std::string percent_decode(std::string_view s);

}  // namespace zav::svg::detail

/*
 * Parses SVG attribute values: numbers, lengths, lists, colours, transforms, viewBox and
 * preserveAspectRatio. It also converts the geom parser's path output to PathData, approximates
 * elliptical arcs with cubics, and converts back to geom::BezPath. read_number is the shared
 * tokenizer: each reader consumes from the front of a string_view and leaves the rest, and the
 * whole-value parsers then require nothing to be left. Base64, percent-decoding and UTF-8 checks
 * complete it.
 */
#include "svg/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zav::svg::detail {

namespace {
constexpr double kPi = 3.14159265358979323846;

// rgb packs red in bits 16–23, green in 8–15 and blue in 0–7, as parse_color unpacks it.
struct NamedColor {
  const char* name;
  std::uint32_t rgb;
};
// Searched linearly and case-insensitively; the gray and grey spellings are separate entries.
const NamedColor kNamedColors[] = {{"aliceblue", 0xf0f8ff},
                                   {"antiquewhite", 0xfaebd7},
                                   {"aqua", 0x00ffff},
                                   {"aquamarine", 0x7fffd4},
                                   {"azure", 0xf0ffff},
                                   {"beige", 0xf5f5dc},
                                   {"bisque", 0xffe4c4},
                                   {"black", 0x000000},
                                   {"blanchedalmond", 0xffebcd},
                                   {"blue", 0x0000ff},
                                   {"blueviolet", 0x8a2be2},
                                   {"brown", 0xa52a2a},
                                   {"burlywood", 0xdeb887},
                                   {"cadetblue", 0x5f9ea0},
                                   {"chartreuse", 0x7fff00},
                                   {"chocolate", 0xd2691e},
                                   {"coral", 0xff7f50},
                                   {"cornflowerblue", 0x6495ed},
                                   {"cornsilk", 0xfff8dc},
                                   {"crimson", 0xdc143c},
                                   {"cyan", 0x00ffff},
                                   {"darkblue", 0x00008b},
                                   {"darkcyan", 0x008b8b},
                                   {"darkgoldenrod", 0xb8860b},
                                   {"darkgray", 0xa9a9a9},
                                   {"darkgreen", 0x006400},
                                   {"darkgrey", 0xa9a9a9},
                                   {"darkkhaki", 0xbdb76b},
                                   {"darkmagenta", 0x8b008b},
                                   {"darkolivegreen", 0x556b2f},
                                   {"darkorange", 0xff8c00},
                                   {"darkorchid", 0x9932cc},
                                   {"darkred", 0x8b0000},
                                   {"darksalmon", 0xe9967a},
                                   {"darkseagreen", 0x8fbc8f},
                                   {"darkslateblue", 0x483d8b},
                                   {"darkslategray", 0x2f4f4f},
                                   {"darkslategrey", 0x2f4f4f},
                                   {"darkturquoise", 0x00ced1},
                                   {"darkviolet", 0x9400d3},
                                   {"deeppink", 0xff1493},
                                   {"deepskyblue", 0x00bfff},
                                   {"dimgray", 0x696969},
                                   {"dimgrey", 0x696969},
                                   {"dodgerblue", 0x1e90ff},
                                   {"firebrick", 0xb22222},
                                   {"floralwhite", 0xfffaf0},
                                   {"forestgreen", 0x228b22},
                                   {"fuchsia", 0xff00ff},
                                   {"gainsboro", 0xdcdcdc},
                                   {"ghostwhite", 0xf8f8ff},
                                   {"gold", 0xffd700},
                                   {"goldenrod", 0xdaa520},
                                   {"gray", 0x808080},
                                   {"green", 0x008000},
                                   {"greenyellow", 0xadff2f},
                                   {"grey", 0x808080},
                                   {"honeydew", 0xf0fff0},
                                   {"hotpink", 0xff69b4},
                                   {"indianred", 0xcd5c5c},
                                   {"indigo", 0x4b0082},
                                   {"ivory", 0xfffff0},
                                   {"khaki", 0xf0e68c},
                                   {"lavender", 0xe6e6fa},
                                   {"lavenderblush", 0xfff0f5},
                                   {"lawngreen", 0x7cfc00},
                                   {"lemonchiffon", 0xfffacd},
                                   {"lightblue", 0xadd8e6},
                                   {"lightcoral", 0xf08080},
                                   {"lightcyan", 0xe0ffff},
                                   {"lightgoldenrodyellow", 0xfafad2},
                                   {"lightgray", 0xd3d3d3},
                                   {"lightgreen", 0x90ee90},
                                   {"lightgrey", 0xd3d3d3},
                                   {"lightpink", 0xffb6c1},
                                   {"lightsalmon", 0xffa07a},
                                   {"lightseagreen", 0x20b2aa},
                                   {"lightskyblue", 0x87cefa},
                                   {"lightslategray", 0x778899},
                                   {"lightslategrey", 0x778899},
                                   {"lightsteelblue", 0xb0c4de},
                                   {"lightyellow", 0xffffe0},
                                   {"lime", 0x00ff00},
                                   {"limegreen", 0x32cd32},
                                   {"linen", 0xfaf0e6},
                                   {"magenta", 0xff00ff},
                                   {"maroon", 0x800000},
                                   {"mediumaquamarine", 0x66cdaa},
                                   {"mediumblue", 0x0000cd},
                                   {"mediumorchid", 0xba55d3},
                                   {"mediumpurple", 0x9370db},
                                   {"mediumseagreen", 0x3cb371},
                                   {"mediumslateblue", 0x7b68ee},
                                   {"mediumspringgreen", 0x00fa9a},
                                   {"mediumturquoise", 0x48d1cc},
                                   {"mediumvioletred", 0xc71585},
                                   {"midnightblue", 0x191970},
                                   {"mintcream", 0xf5fffa},
                                   {"mistyrose", 0xffe4e1},
                                   {"moccasin", 0xffe4b5},
                                   {"navajowhite", 0xffdead},
                                   {"navy", 0x000080},
                                   {"oldlace", 0xfdf5e6},
                                   {"olive", 0x808000},
                                   {"olivedrab", 0x6b8e23},
                                   {"orange", 0xffa500},
                                   {"orangered", 0xff4500},
                                   {"orchid", 0xda70d6},
                                   {"palegoldenrod", 0xeee8aa},
                                   {"palegreen", 0x98fb98},
                                   {"paleturquoise", 0xafeeee},
                                   {"palevioletred", 0xdb7093},
                                   {"papayawhip", 0xffefd5},
                                   {"peachpuff", 0xffdab9},
                                   {"peru", 0xcd853f},
                                   {"pink", 0xffc0cb},
                                   {"plum", 0xdda0dd},
                                   {"powderblue", 0xb0e0e6},
                                   {"purple", 0x800080},
                                   {"rebeccapurple", 0x663399},
                                   {"red", 0xff0000},
                                   {"rosybrown", 0xbc8f8f},
                                   {"royalblue", 0x4169e1},
                                   {"saddlebrown", 0x8b4513},
                                   {"salmon", 0xfa8072},
                                   {"sandybrown", 0xf4a460},
                                   {"seagreen", 0x2e8b57},
                                   {"seashell", 0xfff5ee},
                                   {"sienna", 0xa0522d},
                                   {"silver", 0xc0c0c0},
                                   {"skyblue", 0x87ceeb},
                                   {"slateblue", 0x6a5acd},
                                   {"slategray", 0x708090},
                                   {"slategrey", 0x708090},
                                   {"snow", 0xfffafa},
                                   {"springgreen", 0x00ff7f},
                                   {"steelblue", 0x4682b4},
                                   {"tan", 0xd2b48c},
                                   {"teal", 0x008080},
                                   {"thistle", 0xd8bfd8},
                                   {"tomato", 0xff6347},
                                   {"turquoise", 0x40e0d0},
                                   {"violet", 0xee82ee},
                                   {"wheat", 0xf5deb3},
                                   {"white", 0xffffff},
                                   {"whitesmoke", 0xf5f5f5},
                                   {"yellow", 0xffff00},
                                   {"yellowgreen", 0x9acd32}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Lowers ASCII only, independent of the C locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Returns -1 for a non-hex character, which callers use as the rejection signal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void skip_spaces(std::string_view& s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
}

// Non-finite input gives 0. Otherwise the value is rounded half away from zero and clamped, so
// 127.5 gives 128 and 300 gives 255.
std::uint8_t clamp_byte(double v) {
  if (!std::isfinite(v)) return 0;
  return std::uint8_t(std::clamp(std::round(v), 0.0, 255.0));
}

// h is in sextants (hue / 60), shifted by ±2 by the caller, so one wrap into [0, 6) suffices.
// Example hsl(0, 100%, 50%): t1 = 0 and t2 = 1. Red uses h = 2, which gives t2, so 255. Green uses
// h = 0, which gives 0. Blue uses h = -2, which wraps to 4 and gives t1, so 0.
double hue_to_rgb(double t1, double t2, double h) {
  if (h < 0) h += 6;
  if (h >= 6) h -= 6;
  if (h < 1) return (t2 - t1) * h + t1;
  if (h < 3) return t2;
  if (h < 4) return (t2 - t1) * (4 - h) + t1;
  return t1;
}
}  // namespace

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Case-insensitive for ASCII only; different lengths never match.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Accepts a sign, digits, an optional fraction and an optional exponent, with at least one
// mantissa digit, so '.' or '-' alone fail. On failure s is untouched; on success exactly the
// number is consumed.
bool read_number(std::string_view& s, double& out) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && is_digit(s[i])) ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  // An exponent is taken only when digits follow, so '1em' reads 1 and leaves 'em' for the unit,
  // while '2e3' reads 2000.
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < n && is_digit(s[j])) {
      while (j < n && is_digit(s[j])) ++j;
      i = j;
    }
  }
  const char* begin = s.data();
  // from_chars does not take a leading '+', so it is skipped here; i still counts it when the
  // prefix is removed.
  if (*begin == '+') ++begin;
  double v = 0;
  auto res = std::from_chars(begin, s.data() + i, v);
  // An out-of-range result becomes infinite and is then refused by the finiteness check, so such
  // input fails rather than saturating.
  if (res.ec == std::errc::result_out_of_range) {
    v = (*begin == '-') ? -HUGE_VAL : HUGE_VAL;
  } else if (res.ec != std::errc()) {
    return false;
  }
  if (!std::isfinite(v)) return false;
  out = v;
  s.remove_prefix(i);
  return true;
}

// Consumes whitespace with at most one comma. '1 , 2' and '1 2' separate alike, but '1,,2' leaves
// a comma that makes the next read fail.
void skip_separator(std::string_view& s) {
  skip_spaces(s);
  if (!s.empty() && s.front() == ',') {
    s.remove_prefix(1);
    skip_spaces(s);
  }
}

// Whole-string form: surrounding whitespace is allowed, and anything else after the number fails.
std::optional<double> parse_number(std::string_view s) {
  s = trim(s);
  double v;
  if (!read_number(s, v) || !s.empty()) return std::nullopt;
  return v;
}

namespace {
// Units match case-insensitively. A number followed by something that is no unit ('10foo') still
// succeeds here and leaves that text, which parse_length then rejects as leftover.
bool read_length(std::string_view& s, Length& out) {
  double v;
  if (!read_number(s, v)) return false;
  out.number = v;
  out.unit = Unit::None;
  static constexpr struct {
    std::string_view text;
    Unit unit;
  } units[] = {{"px", Unit::Px}, {"in", Unit::In}, {"cm", Unit::Cm},
               {"mm", Unit::Mm}, {"pt", Unit::Pt}, {"pc", Unit::Pc},
               {"em", Unit::Em}, {"ex", Unit::Ex}, {"%", Unit::Percent}};
  // A number ending at the end of text, at whitespace or at a comma is a unitless length.
  if (s.empty() || is_space(s.front()) || s.front() == ',') return true;
  for (auto& u : units) {
    std::size_t len = u.text.size();
    if (s.size() >= len && iequals(s.substr(0, len), u.text)) {
      // A unit must not run into further letters ("emx").
      if (s.size() > len && std::isalpha(static_cast<unsigned char>(s[len]))) return false;
      out.unit = u.unit;
      s.remove_prefix(len);
      break;
    }
  }
  return true;
}
}  // namespace

std::optional<Length> parse_length(std::string_view s) {
  s = trim(s);
  Length l;
  if (!read_length(s, l) || !s.empty()) return std::nullopt;
  return l;
}

// Lengths are separated by whitespace and at most one comma. An empty or all-space string gives an
// empty list, not nothing.
std::optional<std::vector<Length>> parse_length_list(std::string_view s) {
  std::vector<Length> out;
  s = trim(s);
  while (!s.empty()) {
    Length l;
    if (!read_length(s, l)) return std::nullopt;
    out.push_back(l);
    skip_separator(s);
  }
  return out;
}

// Same separators as parse_length_list but for plain numbers; one unreadable item fails the whole
// list.
std::optional<std::vector<double>> parse_number_list(std::string_view s) {
  std::vector<double> out;
  s = trim(s);
  while (!s.empty()) {
    double v;
    if (!read_number(s, v)) return std::nullopt;
    out.push_back(v);
    skip_separator(s);
  }
  return out;
}

// Appends the arc from `from` to `to` as cubics after converting endpoints to a centre. Equal
// endpoints add nothing, and a zero radius becomes a straight line.
void arc_to(PathData& path, Point from, double rx, double ry, double x_axis_rotation,
            bool large_arc, bool sweep, Point to) {
  if (from == to) return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    path.line_to(to);
    return;
  }
  double phi = x_axis_rotation * kPi / 180.0;
  double cp = std::cos(phi), sp = std::sin(phi);
  // (x1, y1) is half the chord, rotated into the ellipse's axes.
  double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
  double x1 = cp * dx + sp * dy, y1 = -sp * dx + cp * dy;
  // lambda > 1 means the radii cannot span the chord. Scaling both by sqrt(lambda) makes the
  // ellipse just fit, so num becomes 0 and the centre sits at the chord's midpoint.
  double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  if (lambda > 1) {
    double s = std::sqrt(lambda);
    rx *= s;
    ry *= s;
  }
  double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  // max(0, …) absorbs rounding that leaves num slightly negative after the scale-up.
  double coef = den == 0 ? 0 : std::sqrt(std::max(0.0, num / den));
  // The sign chooses which of the two possible centres gives the requested large-arc and sweep
  // combination.
  if (large_arc == sweep) coef = -coef;
  double cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
  double cx = cp * cx1 - sp * cy1 + (from.x + to.x) / 2;
  double cy = sp * cx1 + cp * cy1 + (from.y + to.y) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  double theta1 = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double dtheta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  // A false sweep needs dtheta ≤ 0 and a true sweep dtheta ≥ 0, so a full turn is added or removed
  // when atan2 gave the other sign.
  if (!sweep && dtheta > 0) dtheta -= 2 * kPi;
  if (sweep && dtheta < 0) dtheta += 2 * kPi;
  // Splits the arc into pieces of at most 90°; the 1e-9 keeps an exact half turn from rounding up
  // to three pieces. Example: dtheta = π gives 2 pieces of π/2 and k = 4/3·tan(π/8) ≈ 0.552.
  int segments = std::max(1, int(std::ceil(std::abs(dtheta) / (kPi / 2) - 1e-9)));
  double delta = dtheta / segments;
  // The control arms are the end tangents (deriv) scaled by k, the usual cubic fit for an elliptic
  // arc of angle delta.
  double k = 4.0 / 3.0 * std::tan(delta / 4);
  auto pt = [&](double t) {
    double ct = std::cos(t), st = std::sin(t);
    return Point{cx + rx * ct * cp - ry * st * sp, cy + rx * ct * sp + ry * st * cp};
  };
  auto deriv = [&](double t) {
    double ct = std::cos(t), st = std::sin(t);
    return Point{-rx * st * cp - ry * ct * sp, -rx * st * sp + ry * ct * cp};
  };
  double t = theta1;
  for (int i = 0; i < segments; ++i) {
    double t2 = t + delta;
    Point p1 = pt(t), p2 = pt(t2), d1 = deriv(t), d2 = deriv(t2);
    // The last piece ends exactly on `to`, so trig rounding cannot leave a gap before the next
    // command.
    Point end = (i == segments - 1) ? to : p2;
    // Each piece after the first is recorded by the verb index it is about to take, marking it as
    // continuing the same arc.
    if (i > 0) path.continuations.push_back(path.verbs.size());
    path.cubic_to({p1.x + k * d1.x, p1.y + k * d1.y}, {p2.x - k * d2.x, p2.y - k * d2.y}, end);
    t = t2;
  }
}

namespace {

Point point_of(geom::Point p) { return {p.x, p.y}; }

}  // namespace

// Rebuilds the geom parser's element list as PathData, collapsing repeated closes and inserting a
// move after a close when a drawing segment follows. Because these steps change the element count,
// each continuation index from the parser (an element index) is re-expressed as an output verb
// index.
PathData parse_path_data(std::string_view s) {
  using Kind = geom::PathEl::Kind;
  const geom::SvgPathParse parsed = geom::BezPath::parse_svg(s);
  PathData path;
  path.verbs.reserve(parsed.path.size());
  path.points.reserve(parsed.path.size());
  Point start{};
  // parsed.continuations is walked in step with i, so it must be ascending.
  auto continued = parsed.continuations.begin();
  for (std::size_t i = 0; i < parsed.path.size(); ++i) {
    const geom::PathEl& el = parsed.path[i];
    const bool after_close = !path.verbs.empty() && path.verbs.back() == Verb::Close;
    if (el.kind == Kind::ClosePath) {
      if (!after_close) path.close();
      continue;
    }
    // A segment after a close starts a new subpath at the closed one's start.
    if (after_close && el.kind != Kind::MoveTo) path.move_to(start);
    // Checked after any inserted move, so the recorded index is that of the segment itself.
    if (continued != parsed.continuations.end() && *continued == i) {
      path.continuations.push_back(path.verbs.size());
      ++continued;
    }
    switch (el.kind) {
      case Kind::MoveTo:
        // start follows the latest move; it is the point an inserted move after a close returns
        // to.
        path.move_to(start = point_of(el.p[0]));
        break;
      case Kind::LineTo:
        path.line_to(point_of(el.p[0]));
        break;
      case Kind::QuadTo:
        path.quad_to(point_of(el.p[0]), point_of(el.p[1]));
        break;
      case Kind::CurveTo:
        path.cubic_to(point_of(el.p[0]), point_of(el.p[1]), point_of(el.p[2]));
        break;
      case Kind::ClosePath:
        break;
    }
  }
  return path;
}

// Converts to geom::BezPath; i advances by each verb's point count, so points must match verbs.
// Continuations are not carried over.
geom::BezPath to_bez(const PathData& p) {
  geom::BezPath out;
  out.reserve(p.verbs.size());
  std::size_t i = 0;
  auto pt = [&](std::size_t k) { return geom::Point{p.points[k].x, p.points[k].y}; };
  for (Verb v : p.verbs) {
    switch (v) {
      case Verb::Move:
        out.move_to(pt(i));
        i += 1;
        break;
      case Verb::Line:
        out.line_to(pt(i));
        i += 1;
        break;
      case Verb::Quad:
        out.quad_to(pt(i), pt(i + 1));
        i += 2;
        break;
      case Verb::Cubic:
        out.curve_to(pt(i), pt(i + 1), pt(i + 2));
        i += 3;
        break;
      case Verb::Close:
        out.close_path();
        break;
    }
  }
  return out;
}

// Needs exactly four numbers; a zero or negative width or height yields nothing.
std::optional<ViewBox> parse_view_box(std::string_view s) {
  auto nums = parse_number_list(s);
  if (!nums || nums->size() != 4) return std::nullopt;
  ViewBox vb{(*nums)[0], (*nums)[1], (*nums)[2], (*nums)[3]};
  if (!(vb.w > 0) || !(vb.h > 0)) return std::nullopt;
  return vb;
}

// A leading 'defer' is skipped. Align names are case-sensitive, and an unknown one yields a
// default AspectRatio. Only a second word exactly 'slice' sets slice, so 'meet' or anything else
// leaves it unset.
AspectRatio parse_aspect_ratio(std::string_view s) {
  AspectRatio ar;
  s = trim(s);
  if (s.substr(0, 5) == "defer") s = trim(s.substr(5));
  static const struct {
    const char* name;
    AspectRatio::Align align;
  } aligns[] = {
      {"none", AspectRatio::Align::None},         {"xMinYMin", AspectRatio::Align::XMinYMin},
      {"xMidYMin", AspectRatio::Align::XMidYMin}, {"xMaxYMin", AspectRatio::Align::XMaxYMin},
      {"xMinYMid", AspectRatio::Align::XMinYMid}, {"xMidYMid", AspectRatio::Align::XMidYMid},
      {"xMaxYMid", AspectRatio::Align::XMaxYMid}, {"xMinYMax", AspectRatio::Align::XMinYMax},
      {"xMidYMax", AspectRatio::Align::XMidYMax}, {"xMaxYMax", AspectRatio::Align::XMaxYMax}};
  std::size_t sp = s.find_first_of(" \t\r\n");
  std::string_view first = s.substr(0, sp);
  std::string_view rest = sp == std::string_view::npos ? std::string_view{} : trim(s.substr(sp));
  bool found = false;
  for (auto& a : aligns)
    if (first == a.name) {
      ar.align = a.align;
      found = true;
    }
  if (!found) return AspectRatio{};
  if (rest == "slice") ar.slice = true;
  return ar;
}

// Applied right to left: move the viewBox origin to 0, scale, then align. Example: viewBox 0 0 100
// 50 into 200×200 with xMidYMid meet gives sx = 2, sy = 4 and s = 2, so the content is 200×100 and
// ty = 50.
Transform view_box_transform(const ViewBox& vb, const AspectRatio& ar, double w, double h) {
  double sx = w / vb.w, sy = h / vb.h;
  // none scales each axis separately and ignores alignment.
  if (ar.align == AspectRatio::Align::None) {
    return Transform::scale(sx, sy) * Transform::translate(-vb.x, -vb.y);
  }
  // meet takes the smaller scale so the whole viewBox stays visible; slice takes the larger so the
  // viewport is covered.
  double s = ar.slice ? std::max(sx, sy) : std::min(sx, sy);
  double vw = vb.w * s, vh = vb.h * s;
  int ax = 0, ay = 0;  // 0 min, 1 mid, 2 max
  switch (ar.align) {
    case AspectRatio::Align::XMinYMin:
      ax = 0, ay = 0;
      break;
    case AspectRatio::Align::XMidYMin:
      ax = 1, ay = 0;
      break;
    case AspectRatio::Align::XMaxYMin:
      ax = 2, ay = 0;
      break;
    case AspectRatio::Align::XMinYMid:
      ax = 0, ay = 1;
      break;
    case AspectRatio::Align::XMidYMid:
      ax = 1, ay = 1;
      break;
    case AspectRatio::Align::XMaxYMid:
      ax = 2, ay = 1;
      break;
    case AspectRatio::Align::XMinYMax:
      ax = 0, ay = 2;
      break;
    case AspectRatio::Align::XMidYMax:
      ax = 1, ay = 2;
      break;
    case AspectRatio::Align::XMaxYMax:
      ax = 2, ay = 2;
      break;
    default:
      break;
  }
  double tx = ax == 0 ? 0 : ax == 1 ? (w - vw) / 2 : (w - vw);
  double ty = ay == 0 ? 0 : ay == 1 ? (h - vh) / 2 : (h - vh);
  return Transform::translate(tx, ty) * Transform::scale(s, s) * Transform::translate(-vb.x, -vb.y);
}

// Accepts both the standard and the URL-safe alphabets, skips whitespace and stops at the first
// '='; any other character fails. Each symbol adds 6 bits, and a byte is emitted whenever 8 are
// pending. Four symbols give three bytes; three symbols give two bytes, and the 2 leftover bits
// are dropped.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view s) {
  std::vector<std::uint8_t> out;
  out.reserve(s.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    else if (c == '=')
      break;
    else if (is_space(c))
      continue;
    else
      return std::nullopt;
    // Bits shifted out of the top of acc are never needed: at most 12 are pending after this
    // shift.
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(std::uint8_t((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// Decodes %XX escapes in either hex case into raw bytes. A '%' without two hex digits after it is
// kept, and decoded bytes are not rescanned, so '%2541' yields '%41'.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // i + 2 < size makes sure both hex digits exist, so '%4' at the end stays literal.
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_value(s[i + 1]), l = hex_value(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out.push_back(char(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool is_valid_utf8(std::string_view s) { return utf8_error_offset(s) == std::string_view::npos; }

// Returns the byte offset of the first invalid sequence, or npos. Rejects stray continuation
// bytes, lead bytes 0xF8 and above, truncated sequences, overlong forms (C0 80 for U+0000),
// surrogates and values above U+10FFFF.
std::size_t utf8_error_offset(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0)
      len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0)
      len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0)
      len = 4, cp = c & 0x07;
    else
      return i;
    if (i + len > n) return i;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return i;
    i += len;
  }
  return std::string_view::npos;
}

}  // namespace zav::svg::detail

namespace zav::svg {

using namespace detail;

// Tries, in order, #hex, rgb/rgba/hsl/hsla, currentColor, transparent, then named colours; words
// and function names are case-insensitive. Any other text yields nothing.
std::optional<ParsedColor> parse_color(std::string_view text) {
  std::string_view s = trim(text);
  ParsedColor out;
  if (s.empty()) return std::nullopt;
  if (s[0] == '#') {
    std::string_view h = s.substr(1);
    for (char c : h)
      if (hex_value(c) < 0) return std::nullopt;
    auto hx = [&](std::size_t i) { return hex_value(h[i]); };
    // Short forms repeat each digit (nibble × 17), so 'f' gives 255 and '8' gives 136. Other
    // lengths, including a bare '#', fail.
    if (h.size() == 3 || h.size() == 4) {
      out.color = {std::uint8_t(hx(0) * 17), std::uint8_t(hx(1) * 17), std::uint8_t(hx(2) * 17)};
      if (h.size() == 4) out.alpha = float(hx(3) * 17) / 255.0f;
    } else if (h.size() == 6 || h.size() == 8) {
      out.color = {std::uint8_t(hx(0) * 16 + hx(1)), std::uint8_t(hx(2) * 16 + hx(3)),
                   std::uint8_t(hx(4) * 16 + hx(5))};
      if (h.size() == 8) out.alpha = float(hx(6) * 16 + hx(7)) / 255.0f;
    } else {
      return std::nullopt;
    }
    return out;
  }
  std::size_t paren = s.find('(');
  if (paren != std::string_view::npos) {
    std::string_view fn = trim(s.substr(0, paren));
    if (s.back() != ')') return std::nullopt;
    // The arguments lie between the first '(' and the final ')'.
    std::string_view args = s.substr(paren + 1, s.size() - paren - 2);
    // Split on commas, spaces and '/'.
    double v[4];
    bool pct[4] = {false, false, false, false};
    int count = 0;
    args = trim(args);
    while (!args.empty()) {
      // A fifth component fails rather than being ignored.
      if (count == 4) return std::nullopt;
      if (!read_number(args, v[count])) return std::nullopt;
      // '%' marks a percentage. 'deg' is accepted after any component and dropped, leaving the
      // number in degrees.
      if (!args.empty() && args.front() == '%') {
        pct[count] = true;
        args.remove_prefix(1);
      } else if (args.size() >= 3 && iequals(args.substr(0, 3), "deg")) {
        args.remove_prefix(3);
      }
      ++count;
      args = trim(args);
      // After whitespace, one ',' or '/' may separate components.
      if (!args.empty() && (args.front() == ',' || args.front() == '/'))
        args = trim(args.substr(1));
    }
    if (count != 3 && count != 4) return std::nullopt;
    // Alpha may be a number or a percentage, clamped to [0, 1]: 50% and 0.5 agree, and 2 becomes
    // 1. rgb and hsl forms take three or four components whatever their name.
    if (count == 4) {
      double a = pct[3] ? v[3] / 100.0 : v[3];
      out.alpha = float(std::clamp(a, 0.0, 1.0));
    }
    if (iequals(fn, "rgb") || iequals(fn, "rgba")) {
      // Red, green and blue are all numbers or all percentages.
      if (pct[0] != pct[1] || pct[1] != pct[2]) return std::nullopt;
      std::uint8_t c[3];
      // Example rgb(100%, 50%, 0%): 255, then 127.5 rounds to 128, then 0.
      for (int i = 0; i < 3; ++i) c[i] = clamp_byte(pct[i] ? v[i] * 255.0 / 100.0 : v[i]);
      out.color = {c[0], c[1], c[2]};
      return out;
    }
    if (iequals(fn, "hsl") || iequals(fn, "hsla")) {
      // A hue is an angle; saturation and lightness are percentages.
      if (pct[0] || !pct[1] || !pct[2]) return std::nullopt;
      // The hue wraps into [0, 360) and then becomes sextants: -120 gives 240, then 4.
      double h = std::fmod(v[0], 360.0);
      if (h < 0) h += 360;
      h /= 60.0;
      double sat = std::clamp(v[1] / 100.0, 0.0, 1.0), l = std::clamp(v[2] / 100.0, 0.0, 1.0);
      // t2 is the top of the channel range and t1 = 2l − t2 the bottom; each channel lies between
      // them.
      double t2 = l <= 0.5 ? l * (sat + 1) : l + sat - l * sat;
      double t1 = l * 2 - t2;
      out.color = {clamp_byte(hue_to_rgb(t1, t2, h + 2) * 255),
                   clamp_byte(hue_to_rgb(t1, t2, h) * 255),
                   clamp_byte(hue_to_rgb(t1, t2, h - 2) * 255)};
      return out;
    }
    return std::nullopt;
  }
  if (iequals(s, "currentColor")) {
    out.current_color = true;
    return out;
  }
  if (iequals(s, "transparent")) {
    // transparent is black at alpha 0.
    out.alpha = 0;
    return out;
  }
  for (const auto& nc : kNamedColors) {
    if (iequals(s, nc.name)) {
      out.color = {std::uint8_t(nc.rgb >> 16), std::uint8_t(nc.rgb >> 8), std::uint8_t(nc.rgb)};
      return out;
    }
  }
  return std::nullopt;
}

// Each function's matrix is multiplied on the right, so the last one listed acts first on points:
// 'translate(10) scale(2)' maps (1, 0) to (2, 0), then to (12, 0). An empty string gives the
// identity; one malformed function fails the whole list.
std::optional<Transform> parse_transform(std::string_view text) {
  std::string_view s = trim(text);
  Transform t;
  while (!s.empty()) {
    std::size_t paren = s.find('(');
    if (paren == std::string_view::npos) return std::nullopt;
    std::string_view name = trim(s.substr(0, paren));
    std::size_t close = s.find(')', paren);
    if (close == std::string_view::npos) return std::nullopt;
    // Numbers, with the px / deg units CSS transforms write.
    std::optional<std::vector<double>> args = std::vector<double>{};
    {
      // Arguments end at the first ')' after '('. A px or deg suffix right after a number is
      // dropped (case-sensitive), so 'rotate(45deg)' equals 'rotate(45)'.
      std::string_view a = trim(s.substr(paren + 1, close - paren - 1));
      while (!a.empty()) {
        double v;
        if (!read_number(a, v)) {
          args.reset();
          break;
        }
        if (a.substr(0, 2) == "px")
          a.remove_prefix(2);
        else if (a.substr(0, 3) == "deg")
          a.remove_prefix(3);
        args->push_back(v);
        skip_separator(a);
      }
    }
    if (!args) return std::nullopt;
    const auto& a = *args;
    Transform m;
    // Names are case-sensitive and argument counts must match exactly; 'scale()' or 'rotate(1, 2)'
    // fails.
    if (name == "matrix" && a.size() == 6) {
      m = {a[0], a[1], a[2], a[3], a[4], a[5]};
    } else if (name == "translate" && (a.size() == 1 || a.size() == 2)) {
      m = Transform::translate(a[0], a.size() == 2 ? a[1] : 0);
    } else if (name == "scale" && (a.size() == 1 || a.size() == 2)) {
      m = Transform::scale(a[0], a.size() == 2 ? a[1] : a[0]);
    } else if (name == "rotate" && (a.size() == 1 || a.size() == 3)) {
      m = Transform::rotate(a[0]);
      // Rotates about (cx, cy): move the centre to the origin, rotate, then move it back.
      if (a.size() == 3)
        m = Transform::translate(a[1], a[2]) * m * Transform::translate(-a[1], -a[2]);
    } else if (name == "skewX" && a.size() == 1) {
      m = Transform::skew_x(a[0]);
    } else if (name == "skewY" && a.size() == 1) {
      m = Transform::skew_y(a[0]);
    } else {
      return std::nullopt;
    }
    t = t * m;
    // Functions may be separated by whitespace and at most one comma.
    s = s.substr(close + 1);
    skip_separator(s);
  }
  return t;
}

}  // namespace zav::svg

// The common property vocabulary and the small value parsers every vocabulary shares.
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>

#include "engine_py/objects/gradient.h"
#include "engine_py/node/node_callbacks.h"
#include "engine_py/objects/cursor_image.h"
#include "engine_py/props/node_props.h"
#include "engine_py/objects/shader.h"

namespace nb = nanobind;

namespace engine_py::node_props {

namespace ea = engine_core::access;
using zav::access::Role;

namespace {

// Each phrase completes the message that invalid builds, so a bad colour reads "node property
// `fill` must be an (r, g, b, a) tuple of 0-255 ints".
constexpr const char* kColor = "an (r, g, b, a) tuple of 0-255 ints";
constexpr const char* kNonNegative = "a non-negative number";
constexpr const char* kFraction = "a number from 0.0 to 1.0";
constexpr const char* kRadius =
    "a non-negative number or a (top_left, top_right, bottom_right, bottom_left) tuple";
constexpr const char* kShadows =
    "a list of (color, offset_x, offset_y, blur, spread) tuples, blur non-negative";
// The five keys named here are the only ones parse_palette accepts; any other key, or a non-str
// key, throws with this phrase.
constexpr const char* kPalette =
    "a dict with any of: ansi (16 colors), foreground, background, cursor, selection";

// A name's position is the value stored for it: live_of returns 0 for "off", 1 for "polite" and 2
// for "assertive", and read_live maps those numbers back through its own list in the same order,
// so the two lists must stay aligned.
constexpr const char* kLiveNames[] = {"off", "polite", "assertive"};
// In this file the list only builds the error text after en::Cursor::from_name refuses a name;
// which names are accepted is decided by from_name.
constexpr const char* kCursorNames[] = {
    "default",     "pointer",      "text",      "grab",        "grabbing",    "move",
    "not_allowed", "wait",         "progress",  "crosshair",   "help",        "col_resize",
    "row_resize",  "ew_resize",    "ns_resize", "nesw_resize", "nwse_resize", "copy",
    "cell",        "context_menu", "zoom_in",   "zoom_out",    "all_scroll"};
// Like kCursorNames, this is only the error text; en::blend_from_name decides which names parse.
constexpr const char* kBlendNames[] = {"normal",     "multiply",   "screen",      "overlay",
                                       "darken",     "lighten",    "color_dodge", "color_burn",
                                       "hard_light", "soft_light", "difference",  "exclusion",
                                       "hue",        "saturation", "color",       "luminosity"};

// Joins the names after "one of: " with ", " between them, so kLiveNames gives "one of: off,
// polite, assertive"; any range of strings or string views works, including role_names().
template <class Range>
std::string one_of(const Range& names) {
  std::string out = "one of: ";
  bool first = true;
  for (const auto& n : names) {
    if (!first) out += ", ";
    first = false;
    out += n;
  }
  return out;
}

// Bools are refused first because to_number would turn True into 1.0; NaN and infinities are
// refused after conversion.
std::optional<double> finite_number(nb::handle v) {
  if (is_bool(v)) return std::nullopt;
  auto d = to_number(v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// A signed 32-bit int: anything that is no int is refused with "an int", an int outside
// the range with the range.
std::int32_t int32_of(nb::handle v, std::string_view name) {
  // to_int saturates out-of-range ints to the int64 limits, so 2**40 or 2**100 both land outside
  // these bounds and get the range message instead of wrapping.
  constexpr auto lo = std::numeric_limits<std::int32_t>::min(),
                 hi = std::numeric_limits<std::int32_t>::max();
  auto i = to_int(v);
  // to_int takes anything PyNumber_Index takes, so a float such as 3.0 is refused here as "an
  // int".
  if (!i) throw invalid(name, "an int");
  if (*i < lo || *i > hi) throw invalid(name, int_range(lo, hi));
  return static_cast<std::int32_t>(*i);
}

// None clears the colour; any other value must be a full colour tuple.
std::optional<Color> optional_color(nb::handle v, std::string_view name) {
  if (v.is_none()) return std::nullopt;
  return parse_color(v, name);
}

}  // namespace

// A reverse lookup: scans every known name and returns the first that role_from_name maps to the
// role, or nullopt when no name does, which read_role turns into None.
std::optional<std::string_view> role_name(zav::access::Role role) {
  for (std::string_view n : zav::access::role_names())
    if (zav::access::role_from_name(n) == role) return n;
  return std::nullopt;
}

// Example: invalid("opacity", "a number from 0.0 to 1.0") carries "node property `opacity` must be
// a number from 0.0 to 1.0".
EngineError invalid(std::string_view name, std::string_view what) {
  return value_error("node property `" + std::string(name) + "` must be " + std::string(what));
}

// Example: int_range(1, 4294967295) gives "an int from 1 to 4294967295", the text level_of uses
// for too large a level.
std::string int_range(std::int64_t lo, std::int64_t hi) {
  return "an int from " + std::to_string(lo) + " to " + std::to_string(hi);
}

// PyBool_Check and PyUnicode_Check also accept subclasses of bool and str.
bool is_bool(nb::handle v) { return PyBool_Check(v.ptr()); }
bool is_str(nb::handle v) { return PyUnicode_Check(v.ptr()); }

// An exact float is read directly; an exact int goes through PyLong_AsDouble, which fails for ints
// too large for a double; anything else goes through PyFloat_AsDouble and its __float__, which
// also means True converts to 1.0. Every failure is cleared and reported as nullopt, never left
// pending.
std::optional<double> to_number(nb::handle v) {
  if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
  // An int converts directly (what its __float__ does, without the call through the type).
  double d = PyLong_CheckExact(v.ptr()) ? PyLong_AsDouble(v.ptr()) : PyFloat_AsDouble(v.ptr());
  // -1.0 is only the C API's error signal when an exception is set, so a real -1.0 still passes.
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

// PyNumber_Index takes ints, bools and objects with __index__ but refuses floats. When the int
// doesn't fit in 64 bits the overflow flag is set without an exception, and the value saturates:
// 2**70 gives INT64_MAX with *saturated set to true, -(2**70) gives INT64_MIN.
std::optional<std::int64_t> to_int(nb::handle v, bool* saturated) {
  PyObject* idx = PyNumber_Index(v.ptr());
  if (!idx) {
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(idx, &overflow);
  // PyNumber_Index returned a new reference; it is released once the value has been read.
  Py_DECREF(idx);
  if (x == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  // saturated is written only on the success paths; a nullopt result leaves it as the caller set
  // it.
  if (saturated) *saturated = overflow != 0;
  if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
  if (overflow < 0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

// Only str is taken, bytes are refused. The UTF-8 copy keeps embedded NULs because the size is
// passed; a str that can't be encoded to UTF-8 (a lone surrogate) gives nullopt.
std::optional<std::string> to_string(nb::handle v) {
  if (!is_str(v)) return std::nullopt;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(v.ptr(), &n);
  if (!s) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(s, static_cast<size_t>(n));
}

// str is refused even though it is a sequence, so "abc" is never taken as three items; dicts fail
// PySequence_Check. Iteration errors partway through give nullopt rather than a partial list.
std::optional<std::vector<nb::object>> to_list(nb::handle v) {
  if (is_str(v) || !PySequence_Check(v.ptr())) return std::nullopt;
  PyObject* it = PyObject_GetIter(v.ptr());
  if (!it) {
    PyErr_Clear();
    return std::nullopt;
  }
  std::vector<nb::object> out;
  while (PyObject* item = PyIter_Next(it)) out.push_back(nb::steal(item));
  Py_DECREF(it);
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return out;
}

// bytes and bytearray are copied directly; any other non-str sequence must hold ints from 0 to
// 255, so [0, 255] gives two bytes while [256] or [1.5] gives nullopt.
std::optional<std::vector<std::uint8_t>> to_bytes(nb::handle v) {
  if (PyBytes_Check(v.ptr())) {
    const char* p = PyBytes_AS_STRING(v.ptr());
    return std::vector<std::uint8_t>(p, p + PyBytes_GET_SIZE(v.ptr()));
  }
  if (PyByteArray_Check(v.ptr())) {
    const char* p = PyByteArray_AS_STRING(v.ptr());
    return std::vector<std::uint8_t>(p, p + PyByteArray_GET_SIZE(v.ptr()));
  }
  auto items = to_list(v);
  if (!items) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    auto i = to_int(item);
    if (!i || *i < 0 || *i > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(*i));
  }
  return out;
}

// Only the True and False singletons pass, so 1 and 0 are refused; being singletons, True is
// recognised by pointer.
bool boolean(nb::handle v, std::string_view name) {
  if (!is_bool(v)) throw invalid(name, "a bool");
  return v.ptr() == Py_True;
}

// None gives nullopt, which the tristate fields store as unset.
std::optional<bool> optional_bool(nb::handle v, std::string_view name) {
  if (v.is_none()) return std::nullopt;
  return boolean(v, name);
}

// The range test is negated so that NaN, which fails every comparison, is refused too; ints pass,
// so 1 gives 1.0.
double fraction(nb::handle v, std::string_view name) {
  auto d = to_number(v);
  if (!d || !(*d >= 0.0 && *d <= 1.0)) throw invalid(name, kFraction);
  return *d;
}

// Infinity is refused by isfinite; -0.0 passes because it isn't less than 0.0.
double parse_non_negative(nb::handle v, std::string_view name) {
  auto d = to_number(v);
  if (!d || !std::isfinite(*d) || *d < 0.0) throw invalid(name, kNonNegative);
  return *d;
}

// Only a tuple of exactly four is taken, lists are refused. Each channel goes through to_int, so
// (255, 0, 0, 128.0) fails on the float. Returning nullopt instead of throwing lets paint_of
// choose its own message.
std::optional<Color> color_of(nb::handle v) {
  if (!PyTuple_Check(v.ptr()) || PyTuple_GET_SIZE(v.ptr()) != 4) return std::nullopt;
  int c[4];
  for (int i = 0; i < 4; ++i) {
    auto x = to_int(nb::handle(PyTuple_GET_ITEM(v.ptr(), i)));
    if (!x || *x < 0 || *x > 255) return std::nullopt;
    c[i] = static_cast<int>(*x);
  }
  return Color::from_rgba8(c[0], c[1], c[2], c[3]);
}

Color parse_color(nb::handle v, std::string_view name) {
  auto c = color_of(v);
  if (!c) throw invalid(name, kColor);
  return *c;
}

// A single number is tried first; to_number on a tuple fails and clears its error, so the tuple
// branch runs. The result is the Radius variant: a double for one radius, or CornerRadii in the
// order top_left, top_right, bottom_right, bottom_left.
Radius parse_radius(nb::handle v, std::string_view name) {
  if (auto d = to_number(v)) {
    if (!std::isfinite(*d) || *d < 0.0) throw invalid(name, kRadius);
    return *d;
  }
  // Only a tuple is accepted for four radii; a list falls through to this error.
  if (!PyTuple_Check(v.ptr()) || PyTuple_GET_SIZE(v.ptr()) != 4) throw invalid(name, kRadius);
  double r[4];
  for (int i = 0; i < 4; ++i) {
    auto d = to_number(nb::handle(PyTuple_GET_ITEM(v.ptr(), i)));
    if (!d || !std::isfinite(*d) || *d < 0.0) throw invalid(name, kRadius);
    r[i] = *d;
  }
  return en::CornerRadii{r[0], r[1], r[2], r[3]};
}

// Any non-str sequence of 5-tuples is taken, and an empty one gives no shadows. Items 1 to 4 are
// offset_x, offset_y, blur and spread: (c, 2, 4, 8, -1) gives a shadow with blur 8 and spread -1;
// offsets and spread may be negative.
en::Shadows parse_shadows(nb::handle v, std::string_view name) {
  auto items = to_list(v);
  if (!items) throw invalid(name, kShadows);
  en::Shadows out;
  for (const auto& item : *items) {
    if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 5)
      throw invalid(name, kShadows);
    double n[4];
    for (int i = 0; i < 4; ++i) {
      auto d = to_number(nb::handle(PyTuple_GET_ITEM(item.ptr(), i + 1)));
      // Shadows feed geometry: NaN and infinities are refused with the rest.
      if (!d || !std::isfinite(*d)) throw invalid(name, kShadows);
      n[i] = *d;
    }
    // n[2] is the blur, the fourth tuple item; only it must be non-negative.
    if (n[2] < 0.0) throw invalid(name, kShadows);
    // The colour is parsed after the numbers, so a bad colour is reported with the colour phrase,
    // not the shadows one.
    Color c = parse_color(nb::handle(PyTuple_GET_ITEM(item.ptr(), 0)), name);
    out.push_back(en::Shadow{c, n[0], n[1], n[2], n[3]});
  }
  return out;
}

// Each recognised key fills one optional of the override; keys left out stay unset, and to_palette
// leaves those colours as they were.
PaletteOverride parse_palette(nb::handle v, std::string_view name) {
  if (!PyDict_Check(v.ptr())) throw invalid(name, kPalette);
  PaletteOverride out;
  // Items are taken first: converting a colour may run code that edits the dict.
  nb::list items = nb::steal<nb::list>(PyDict_Items(v.ptr()));
  for (nb::handle pair : items) {
    // Every item PyDict_Items returns is a (key, value) pair, so indices 0 and 1 exist; the list
    // holds the references for the whole loop.
    nb::handle key = PyTuple_GET_ITEM(pair.ptr(), 0);
    nb::handle item = PyTuple_GET_ITEM(pair.ptr(), 1);
    auto k = to_string(key);
    if (!k) throw invalid(name, kPalette);
    if (*k == "ansi") {
      auto list = to_list(item);
      if (!list) throw invalid(name, kPalette);
      // ansi may be any non-str sequence but must hold exactly 16 colours; its own message names
      // that count.
      if (list->size() != 16) throw invalid(name, "a dict whose `ansi` has exactly 16 colors");
      std::array<Color, 16> ansi;
      for (size_t i = 0; i < 16; ++i) ansi[i] = parse_color((*list)[i], name);
      out.ansi = ansi;
    } else if (*k == "foreground") {
      out.foreground = parse_color(item, name);
    } else if (*k == "background") {
      out.background = parse_color(item, name);
    } else if (*k == "cursor") {
      out.cursor = parse_color(item, name);
    } else if (*k == "selection") {
      out.selection = parse_color(item, name);
    } else {
      throw invalid(name, kPalette);
    }
  }
  return out;
}

namespace {

using V = nb::handle;
using N = std::string_view;
using P = Payload;
using Node = en::Node;
using Access = ea::AccessNodeData;
namespace zl = zav::layout;

// ---- the common properties' values: one parser each

std::int32_t z_index_of(V v, N name) {
  // Bools are refused here because to_int, through PyNumber_Index, would take True as 1.
  if (is_bool(v)) throw invalid(name, "an int");
  return int32_of(v, name);
}

// None clears the sticky offset; bools are refused before to_number could read True as 1.0.
std::optional<double> sticky_of(V v, N name) {
  if (v.is_none()) return std::nullopt;
  constexpr const char* what = "a non-negative number of pixels, or None";
  if (is_bool(v)) throw invalid(name, what);
  auto d = to_number(v);
  if (!d || !std::isfinite(*d) || *d < 0.0) throw invalid(name, what);
  return *d;
}

// `translate_x`, `translate_y` and `rotation_deg`: any finite number.
double finite_of(V v, N name) {
  // Bools, NaN and infinities are all refused by finite_number, so only real finite numbers reach
  // the node.
  auto d = finite_number(v);
  if (!d) throw invalid(name, "a number");
  return *d;
}

// A non-str gets the short message; an unknown name gets the full list of blend names.
en::Blend blend_mode_of(V v, N name) {
  auto s = to_string(v);
  if (!s) throw invalid(name, "a blend mode name");
  auto b = en::blend_from_name(*s);
  if (!b) throw invalid(name, one_of(kBlendNames));
  return *b;
}

// The SVG parser returns either data or an error, and its error text is appended to the message.
engine_core::path::PathData data_of(V v, N name) {
  auto s = to_string(v);
  if (!s) throw invalid(name, "SVG path data (a str)");
  auto p = engine_core::path::PathData::from_svg(*s);
  if (!p) throw value_error("node property `data` isn't valid SVG path data: " + p.error());
  return std::move(p).value();
}

// The box is stored as corners (min_x, min_y, max_x, max_y), not as a size: (10, 5, 20, 30) is
// stored as {10, 5, 30, 35}, and read_view_box subtracts again to give (10, 5, 20, 30) back.
std::optional<std::array<double, 4>> view_box_of(V v, N name) {
  constexpr const char* what =
      "a (min_x, min_y, width, height) tuple with a positive size, or None";
  if (v.is_none()) return std::nullopt;
  if (!PyTuple_Check(v.ptr()) || PyTuple_GET_SIZE(v.ptr()) != 4) throw invalid(name, what);
  double n[4];
  for (int i = 0; i < 4; ++i) {
    auto d = to_number(nb::handle(PyTuple_GET_ITEM(v.ptr(), i)));
    if (!d || !std::isfinite(*d)) throw invalid(name, what);
    n[i] = *d;
  }
  // Width and height must be strictly positive; zero is refused.
  if (!(n[2] > 0.0) || !(n[3] > 0.0)) throw invalid(name, what);
  // Kept as its corners: a box whose far corner overflows, or whose size is lost
  // against its origin, would read back as something `set` refuses.
  const double x1 = n[0] + n[2], y1 = n[1] + n[3];
  // Example: min_x 1e17 with width 1 gives x1 equal to 1e17 in doubles, so x1 - min_x is 0 and the
  // box is refused, although the width itself was positive.
  if (!std::isfinite(x1) || !std::isfinite(y1) || !(x1 - n[0] > 0.0) || !(y1 - n[1] > 0.0))
    throw invalid(name, what);
  return std::array<double, 4>{n[0], n[1], n[0] + n[2], n[1] + n[3]};
}

std::string str_value(V v, N name) {
  auto s = to_string(v);
  if (!s) throw invalid(name, "a str");
  return std::move(*s);
}

// A non-str gets the short message; an unknown name lists every name role_names returns.
Role role_of(V v, N name) {
  auto s = to_string(v);
  if (!s) throw invalid(name, "a str");
  if (auto role = zav::access::role_from_name(*s)) return *role;
  throw invalid(name, one_of(zav::access::role_names()));
}

// None clears the label.
std::optional<std::string> label_of(V v, N name) {
  if (v.is_none()) return std::nullopt;
  auto s = to_string(v);
  if (!s) throw invalid(name, "a str or None");
  return std::move(*s);
}

// None gives an empty value, read back as None. Bools are refused before the number branch would
// read True as 1.0; a str is kept as text, anything to_number takes as a number.
ea::AccessValue access_value_of(V v, N name) {
  constexpr const char* what = "a str, a number, or None";
  if (v.is_none()) return ea::AccessValue();
  if (is_bool(v)) throw invalid(name, what);
  if (is_str(v)) {
    auto s = to_string(v);
    if (!s) throw invalid(name, what);
    return ea::AccessValue(std::move(*s));
  }
  auto d = to_number(v);
  if (!d) throw invalid(name, what);
  return ea::AccessValue(*d);
}

// `value_min`, `value_max` and `value_step`: a number or None.
std::optional<double> number_or_none(V v, N name) {
  if (v.is_none()) return std::nullopt;
  auto d = to_number(v);
  if (!d) throw invalid(name, "a number or None");
  return *d;
}

// Zero and negatives are refused. to_int saturates, so 2**70 arrives as INT64_MAX and gets the
// range message below.
std::optional<std::uint32_t> level_of(V v, N name) {
  if (v.is_none()) return std::nullopt;
  auto i = to_int(v);
  if (!i || *i < 1) throw invalid(name, "a positive int or None");
  // The accessibility model keeps levels in 32 bits.
  if (*i > std::numeric_limits<std::uint32_t>::max())
    throw invalid(name, int_range(1, std::numeric_limits<std::uint32_t>::max()) + ", or None");
  return static_cast<std::uint32_t>(*i);
}

// None stores ea::kLiveNone; a name stores its index in kLiveNames.
std::uint8_t live_of(V v, N name) {
  if (v.is_none()) return ea::kLiveNone;
  auto s = to_string(v);
  if (!s) throw invalid(name, "a str or None");
  for (std::uint8_t i = 0; i < 3; ++i)
    if (*s == kLiveNames[i]) return i;
  throw invalid(name, one_of(kLiveNames));
}

// A CursorImage is tried before any str, and becomes a custom cursor carrying the image's id and
// keep; a str must be a name en::Cursor::from_name knows.
std::optional<en::Cursor> cursor_of(V v, N name) {
  constexpr const char* what = "a str, a CursorImage, or None";
  if (v.is_none()) return std::nullopt;
  if (const auto* image = PyCursorImage::extract(v))
    return en::Cursor::custom(image->id, image->keep);
  auto s = to_string(v);
  if (!s) throw invalid(name, what);
  auto c = en::Cursor::from_name(*s);
  if (!c) throw invalid(name, one_of(kCursorNames));
  return *c;
}

// The str "none" and Python None differ: "none" stores NoDrag, None stores Unset, which reads back
// as None.
en::WindowRegion window_region_of(V v, N name) {
  constexpr const char* what = "\"drag\", \"none\", or None";
  if (v.is_none()) return en::WindowRegion::Unset;
  auto s = to_string(v);
  if (s && *s == "drag") return en::WindowRegion::Drag;
  if (s && *s == "none") return en::WindowRegion::NoDrag;
  throw invalid(name, what);
}

// A row's parser that reads its value with `Parse` and needs nothing of the node.
template <auto Parse>
P parsed(V v, N name, const NodeInfo&) {
  using R = decltype(Parse(v, name));
  // The variant is built holding exactly the parser's return type, so the row's apply can read it
  // with std::get of that type: parsed<boolean> stores a bool that to_visible reads with as<bool>.
  return P(std::in_place_type<R>, Parse(v, name));
}

// A gradient fill is painted only by these kinds.
constexpr Applies kGradientFill{
    "a box, path or text",
    kinds({en::KindTag::Box, en::KindTag::Container, en::KindTag::Text, en::KindTag::Path})};

// `fill` and `stroke_color`: a colour, or a Gradient (the kind is checked after the value).
template <bool Fill>
P paint_of(V v, N name, const NodeInfo& info) {
  // A Gradient is tried first. Only a fill is limited to the kinds in kGradientFill here; a stroke
  // gradient is accepted on any kind. A colour is stored as Color, and the apply tells the two
  // apart by the variant.
  if (auto g = PyGradient::extract(v)) {
    if (Fill && !kGradientFill.takes(info.kind)) throw wrong_kind(name, kGradientFill);
    return P(std::in_place_type<engine_core::gradient::Gradient>, std::move(*g));
  }
  auto c = color_of(v);
  if (!c) throw invalid(name, Fill ? "an (r, g, b, a) tuple of 0-255 ints, or a Gradient" : kColor);
  return *c;
}

// None is stored as monostate, which to_shader turns into a null shader; otherwise the shader's
// engine pointer is stored.
P shader_of(V v, N name, const NodeInfo&) {
  if (v.is_none()) return std::monostate();
  // The window and cycle checks need the node's tree: Node.set makes them.
  if (const PyShader* s = PyShader::extract(v)) return s->engine;
  throw invalid(name, "a zav.Shader or None");
}

template <std::uint8_t Key>
P callback_of(V v, N name, const NodeInfo&) {
  // Any callable passes; nb::borrow keeps a new reference alongside the callback key.
  if (!PyCallable_Check(v.ptr())) throw invalid(name, "a callable");
  return Callback{Key, nb::borrow(v)};
}

// ---- writing a value to the node: one apply each

template <class T>
const T& as(const P& p) {
  // std::get throws bad_variant_access when the stored type differs, so a row's parser and its
  // apply must agree on the type.
  return std::get<T>(p);
}

// Only declared, never defined: used inside decltype to name the type of the member a
// pointer-to-member points at, so to_node<&Node::z_index> reads the variant as exactly z_index's
// type.
template <class C, class M>
M member_type(M C::*);

// A field of the node's accessibility record that takes the value as it is.
template <auto Field>
void to_access(Applying& a, P& p) {
  a.access().*Field = as<decltype(member_type(Field))>(p);
}

// `checked`, `selected` and `expanded`: a bool or None.
template <ea::Tristate Access::*Field>
void to_access_tristate(Applying& a, P& p) {
  // from_optional turns None into the unset tristate and True or False into their states.
  a.access().*Field = ea::from_optional(as<std::optional<bool>>(p));
}

void to_focusable(Applying& a, P& p) {
  // Setting focusable always gives True or False; this row can't put the tristate back to unset.
  a.access().focusable = as<bool>(p) ? ea::Tristate::True : ea::Tristate::False;
}

// A field of the node record that takes the value as it is.
template <auto Field>
void to_node(Applying& a, P& p) {
  a.n.*Field = as<decltype(member_type(Field))>(p);
}

void to_clip_children(Applying& a, P& p) { a.n.paint.clip_children = as<bool>(p); }
void to_blend_mode(Applying& a, P& p) { a.n.paint.blend_mode = as<en::Blend>(p); }
void to_cursor(Applying& a, P& p) { a.n.cursor.set(as<std::optional<en::Cursor>>(p)); }

void to_sticky(Applying& a, P& p) { a.n.set_sticky(as<std::optional<double>>(p)); }

void to_shader(Applying& a, P& p) {
  // get_if finds no shader pointer when None was stored as monostate, so the node's shader is
  // cleared with nullptr.
  auto* s = std::get_if<std::shared_ptr<engine_core::shader::Shader>>(&p);
  a.n.set_shader(s ? *s : nullptr);
}

// An animatable number of the node's paint or of its effects: set, it stops animating.
template <en::Animated<double> en::PaintProperties::*Field>
void to_paint(Applying& a, P& p) {
  (a.n.paint.*Field).set(as<double>(p));
}
template <en::Animated<double> en::PaintEffects::*Field>
void to_effect(Applying& a, P& p) {
  (a.effects().*Field).set(as<double>(p));
}

// A gradient replaces the fill gradient and returns, leaving the solid colour as it was. A colour
// goes to a text_input's text_fill or else to paint.fill, and in both cases the fill gradient is
// then dropped so the colour is what paints.
void to_fill(Applying& a, P& p) {
  auto& paint = a.n.paint;
  if (auto* g = std::get_if<engine_core::gradient::Gradient>(&p)) {
    paint.fill_gradient =
        std::make_unique<en::Animated<engine_core::gradient::Gradient>>(std::move(*g));
    return;
  }
  if (auto* f = a.n.kind.text_input())
    f->text_fill.set(as<Color>(p));
  else
    paint.fill.set(as<Color>(p));
  paint.fill_gradient.reset();
}

// Unlike the fill, a stroke gradient is stored as a plain Gradient, not an animated one;
// stroke_color_target refuses gradient targets to match.
void to_stroke_color(Applying& a, P& p) {
  auto& paint = a.n.paint;
  if (auto* g = std::get_if<engine_core::gradient::Gradient>(&p)) {
    paint.stroke_gradient = std::make_unique<engine_core::gradient::Gradient>(std::move(*g));
    return;
  }
  paint.stroke_color.set(as<Color>(p));
  paint.stroke_gradient.reset();
}

// One radius sets corner_radius and drops any per-corner radii, so the single value shows; four
// radii replace the per-corner radii and leave corner_radius as it was, and read_corner_radius
// prefers the four while they exist.
void to_corner_radius(Applying& a, P& p) {
  auto& r = std::get<Radius>(p);
  if (const double* u = std::get_if<double>(&r)) {
    a.n.paint.corner_radius.set(*u);
    // The per-corner radii are reset only when the node already has effects.
    if (a.n.paint.effects.is_set()) a.effects().corner_radii.reset();
  } else {
    a.effects().corner_radii = en::Animated<en::CornerRadii>(std::get<en::CornerRadii>(r));
  }
}

void to_shadows(Applying& a, P& p) { a.effects().shadows.set(std::move(std::get<en::Shadows>(p))); }

// Displays of hidden nodes, so that showing a node again restores what it had (a grid
// stays a grid). Keyed by tree and node; entries of freed nodes and trees are pruned.
struct HiddenDisplays {
  // A hidden node's display is remembered per tree cell id, then per node id; alive watches the
  // tree so prune can drop the maps of trees that are gone.
  struct PerTree {
    std::weak_ptr<void> alive;
    std::unordered_map<NodeId, zl::Display> displays;
  };
  std::unordered_map<std::uint64_t, PerTree> trees;
  std::size_t since_prune = 0;

  // Each call refreshes the tree's weak handle and overwrites any earlier display for the node;
  // every 256th call across all trees runs prune.
  void remember(const TreeCell& cell, const Tree& tree, NodeId id, zl::Display d) {
    auto& per = trees[cell.id()];
    per.alive = cell.weak();
    per.displays[id] = d;
    if (++since_prune >= 256) prune(cell.id(), tree);
  }
  // The entry is erased when taken, so a second show without a new hide finds nothing and falls
  // back to Flex.
  std::optional<zl::Display> take(const TreeCell& cell, NodeId id) {
    auto it = trees.find(cell.id());
    if (it == trees.end()) return std::nullopt;
    auto d = it->second.displays.find(id);
    if (d == it->second.displays.end()) return std::nullopt;
    zl::Display out = d->second;
    it->second.displays.erase(d);
    return out;
  }
  // Trees that are gone are dropped whole; only the current tree's map is checked node by node
  // against tree.contains, so other live trees keep their entries until a prune runs with them
  // current.
  void prune(std::uint64_t current, const Tree& tree) {
    since_prune = 0;
    for (auto it = trees.begin(); it != trees.end();) {
      if (it->second.alive.expired()) {
        it = trees.erase(it);
        continue;
      }
      if (it->first == current)
        std::erase_if(it->second.displays, [&](const auto& e) { return !tree.contains(e.first); });
      ++it;
    }
  }
};
// thread_local gives each thread its own map; a display remembered on one thread isn't found on
// another.
thread_local HiddenDisplays hidden_displays;

// Hiding records the display unless it is Flex, the default restored anyway, or already None, then
// sets None. Showing acts only on a None display: a grid node hidden and shown becomes a grid
// again. Hiding twice keeps the first record, because the second finds None.
void to_visible(Applying& a, P& p) {
  const bool show = as<bool>(p);
  a.n.visible = show;
  zl::Style& s = a.style();
  if (!show) {
    if (s.display != zl::Display::None) {
      if (s.display != zl::Display::Flex)
        hidden_displays.remember(a.state.tree, a.t, a.state.id, s.display);
      s.display = zl::Display::None;
    }
  } else if (s.display == zl::Display::None) {
    s.display = hidden_displays.take(a.state.tree, a.state.id).value_or(zl::Display::Flex);
  }
}

// A field of one kind's record, set only on a node of that kind.
template <auto Field>
void to_path(Applying& a, P& p) {
  // On another kind the value is ignored; parse_common has already refused it by the row's kind
  // rule before any apply runs.
  if (auto* path = a.n.kind.path()) path->*Field = as<decltype(member_type(Field))>(p);
}
template <en::Animated<double> en::PathState::*Field>
void to_path_number(Applying& a, P& p) {
  if (auto* path = a.n.kind.path()) (path->*Field).set(as<double>(p));
}
void to_path_data(Applying& a, P& p) {
  if (auto* path = a.n.kind.path())
    path->data.set(std::move(std::get<engine_core::path::PathData>(p)));
}
template <auto Field>
void to_text_input(Applying& a, P& p) {
  if (auto* f = a.n.kind.text_input()) f->*Field = as<decltype(member_type(Field))>(p);
}
template <auto Field>
void to_scroll_view(Applying& a, P& p) {
  if (auto* s = a.n.kind.scroll_view()) s->*Field = as<decltype(member_type(Field))>(p);
}

// Only the colours present in the override change: {"cursor": c} replaces just the cursor colour.
void to_palette(Applying& a, P& p) {
  auto* term = a.n.kind.terminal();
  if (!term) return;
  const auto& o = as<PaletteOverride>(p);
  auto& pal = term->palette;
  if (o.ansi) pal.ansi = *o.ansi;
  if (o.foreground) pal.foreground = *o.foreground;
  if (o.background) pal.background = *o.background;
  if (o.cursor) pal.cursor = *o.cursor;
  if (o.selection) pal.selection = *o.selection;
}

// A new item callback of a virtual list measures and makes its items afresh.
void to_callback(Applying& a, P& p) {
  auto key = std::get<Callback>(p).key;
  if (key == node_callbacks::kSizeHint) {
    if (auto* l = a.n.kind.virtual_list()) {
      l->sizing = en::VirtualListState::SizeHints{};
      l->remeasure();
    }
  }
  if (key == node_callbacks::kMaterialize || key == node_callbacks::kSizeHint) {
    if (auto* l = a.n.kind.virtual_list()) l->measure_failed = false;
    a.release_items = true;
  }
}

// ---- reading back

nb::object str_of(std::string_view s) { return nb::str(s.data(), s.size()); }

nb::object float_or_none(const std::optional<double>& v) {
  return v ? nb::object(nb::float_(*v)) : nb::none();
}

// An unset tristate reads back as None.
nb::object bool_or_none(ea::Tristate t) {
  auto b = ea::to_optional(t);
  return b ? nb::object(nb::bool_(*b)) : nb::none();
}

nb::object color_or_none(const std::optional<Color>& c) { return c ? color_to_py(*c) : nb::none(); }

// With target set, the value an animation is heading to; otherwise the value now.
template <class T>
const T& pick(const en::Animated<T>& a, bool target) {
  return target ? a.target() : a.get();
}

// Adapts a reader of the node alone to the (state, node) form every row's reader has.
template <nb::object (*Read)(const Node&)>
nb::object on_node(const NodeState&, const Node& n) {
  return Read(n);
}

template <nb::object (*Read)(const Access&)>
nb::object on_access(const NodeState&, const Node& n) {
  return Read(*n.access);
}

// A role with no name reads back as None.
nb::object read_role(const Access& a) {
  auto r = node_props::role_name(a.role);
  return r ? nb::object(nb::str(r->data(), r->size())) : nb::none();
}

// Text reads back as str, a number as float, and the empty value stored for None as None.
nb::object read_value(const Access& a) {
  if (const auto* s = std::get_if<std::string>(&a.value)) return str_of(*s);
  if (const auto* d = std::get_if<double>(&a.value)) return nb::float_(*d);
  return nb::none();
}

// Values 0 to 2 read back as their names; any value of 3 or more reads as None.
nb::object read_live(const Access& a) {
  static const char* names[] = {"off", "polite", "assertive"};
  return a.live < 3 ? nb::object(nb::str(names[a.live])) : nb::none();
}

// An unset cursor reads as None; a custom one as a new CursorImage with the same id and keep, so
// it can be set again; a standard one by its name.
nb::object read_cursor(const Node& n) {
  const auto& cursor = *n.cursor;
  if (!cursor) return nb::none();
  if (cursor->shape() == en::Cursor::Shape::Custom)
    return nb::cast(PyCursorImage{cursor->custom_id(), cursor->keep()});
  return str_of(en::Cursor::name(*cursor));
}

// Unset, and any other value, read back as None.
nb::object read_window_region(const Node& n) {
  switch (n.window_region) {
    case en::WindowRegion::Drag:
      return nb::str("drag");
    case en::WindowRegion::NoDrag:
      return nb::str("none");
    default:
      return nb::none();
  }
}

nb::object read_shader(const NodeState& state, const Node& n) {
  return n.shader() ? PyShader::wrap(state, n.shader()) : nb::none();
}

// Stored corners are turned back into a size: {10, 5, 30, 35} reads as (10, 5, 20, 30). The path
// is dereferenced unchecked because read_common_row checks the kind first.
nb::object read_view_box(const Node& n) {
  const auto& view_box = n.kind.path()->view_box;
  if (!view_box) return nb::none();
  const auto& v = *view_box;
  return nb::make_tuple(v[0], v[1], v[2] - v[0], v[3] - v[1]);
}

// A property kept by one kind's record (the row's kind rule has been checked).
template <nb::object (*Read)(const en::TextFieldState&)>
nb::object on_text_input(const NodeState&, const Node& n) {
  return Read(*n.kind.text_input());
}

template <nb::object (*Read)(const en::ScrollViewState&)>
nb::object on_scroll_view(const NodeState&, const Node& n) {
  return Read(*n.kind.scroll_view());
}

template <std::uint8_t Key>
nb::object read_callback(const NodeState& state, const Node&) {
  return node_callbacks::callback(state.handlers, state.id, Key);
}

// The phrase completes wrong_kind as "applies only to a path node".
constexpr Applies kPath{"a path", kinds({en::KindTag::Path})};

// ---- animating: how each animatable property reads back, parses a target, starts and stops

// The animated numbers: on the node's paint, its effects or its path.
template <en::Animated<double> en::PaintProperties::*Field>
nb::object read_paint_number(const Node& n, bool target) {
  // pick chooses between the current and target value of the animated field.
  return nb::float_(pick(n.paint.*Field, target));
}
template <en::Animated<double> en::PaintProperties::*Field>
en::Animated<double>& paint_field(Node& n) {
  return n.paint.*Field;
}
template <en::Animated<double> en::PaintEffects::*Field>
nb::object read_effect_number(const Node& n, bool target) {
  return nb::float_(pick((*n.paint.effects).*Field, target));
}
template <en::Animated<double> en::PaintEffects::*Field>
en::Animated<double>& effect_field(Node& n) {
  return n.paint.effects.mut().*Field;
}
template <en::Animated<double> en::PathState::*Field>
nb::object read_path_number(const Node& n, bool target) {
  return nb::float_(pick(n.kind.path()->*Field, target));
}
template <en::Animated<double> en::PathState::*Field>
en::Animated<double>& path_field(Node& n) {
  return n.kind.path()->*Field;
}

// A number target that may be any finite float.
double any_finite(V v, N name) {
  // A value that isn't a number gets a type error naming the type received; NaN or infinity gets a
  // value error.
  auto d = to_number(v);
  if (!d) throw EngineError::property_type(name, "a float", type_name_of(v));
  if (!std::isfinite(*d)) throw invalid(name, "a finite number");
  return *d;
}
// The type is checked first, then the range, so "x" and 2.0 get different errors.
double fraction_target(V v, N name) {
  double d = any_finite(v, name);
  if (!(d >= 0.0 && d <= 1.0)) throw invalid(name, kFraction);
  return d;
}

// A path's target is refused on another kind before its value is read.
template <auto Parse>
AnimationTarget path_target(V v, N name, const AnimatingNode& node) {
  // The kind is refused before the value is parsed, so set-time and animate-time rules differ in
  // order.
  if (node.kind != en::KindTag::Path) throw wrong_kind(name, kPath);
  return Parse(v, name);
}

// An animated number's row names it by where it lives and how its target parses:
// `paint_number<&field, parser>`, `effect_number<&field, parser>` or `path_number<&field>`
// (a path's numbers take 0.0-1.0).
template <nb::object (*Read)(const Node&, bool), en::Animated<double>& (*Field)(Node&),
          AnimationTarget (*Parse)(V, N, const AnimatingNode&)>
constexpr Animatable kNumberAnimation{Read, Parse, nullptr, start_field<Field>, stop_field<Field>};

// Each distinct field and parser makes one kNumberAnimation instance, whose check is null and
// whose start and stop act on the one animated number; rows using the same arguments share a
// pointer to it.
template <en::Animated<double> en::PaintProperties::*Field, double (*Parse)(V, N)>
constexpr const Animatable* paint_number =
    &kNumberAnimation<read_paint_number<Field>, paint_field<Field>, target_of<Parse>>;
template <en::Animated<double> en::PaintEffects::*Field, double (*Parse)(V, N)>
constexpr const Animatable* effect_number =
    &kNumberAnimation<read_effect_number<Field>, effect_field<Field>, target_of<Parse>>;
// A path number's target must be from 0.0 to 1.0 and is only taken on a path node.
template <en::Animated<double> en::PathState::*Field>
constexpr const Animatable* path_number =
    &kNumberAnimation<read_path_number<Field>, path_field<Field>, path_target<fraction_target>>;

// `fill`: a colour (a text input's text colour), or a gradient of as many stops as the one
// it replaces.
nb::object read_fill(const Node& n, bool target) {
  // The same order as to_fill: a fill gradient wins, then a text_input's text colour, then the
  // paint fill.
  const auto& p = n.paint;
  if (p.fill_gradient) return PyGradient::wrap(pick(*p.fill_gradient, target));
  if (const auto* f = n.kind.text_input()) return color_to_py(pick(f->text_fill, target));
  return color_to_py(pick(p.fill, target));
}

EngineError fill_gradient_to_color() {
  return value_error("a gradient fill can't animate to a color; set `fill` to the color instead");
}

// A gradient target always parses here; a colour is refused while the node has a fill gradient.
// check_fill repeats these rules on the node itself.
AnimationTarget fill_target(V to, N name, const AnimatingNode& node) {
  if (auto g = PyGradient::extract(to)) return std::move(*g);
  if (node.fill_gradient) throw fill_gradient_to_color();
  return parse_color(to, name);
}

// A colour target is refused over a gradient fill; a gradient target is refused off the four
// gradient kinds, and over an existing gradient it needs the same kind tag and stop count, so two
// stops can't animate to three. With no gradient yet, start_fill creates one.
void check_fill(const Node& n, const AnimationTarget& target) {
  const auto& p = n.paint;
  const auto* g = std::get_if<engine_core::gradient::Gradient>(&target);
  if (!g) {
    if (p.fill_gradient) throw fill_gradient_to_color();
    return;
  }
  if (!kGradientFill.takes(n.kind.tag()))
    throw value_error("node property `fill` takes a Gradient only on a box, path or text node");
  if (!p.fill_gradient) return;
  const auto& cur = p.fill_gradient->get();
  if (cur.kind.tag != g->kind.tag || cur.stops.size() != g->stops.size())
    throw value_error(
        "a gradient fill can animate only to a gradient of the same kind with the same number "
        "of stops; set `fill` to the new one instead");
}

// With no fill gradient yet, one is created with Gradient::solid from the target and the current
// fill colour, and the animation starts from it; colours animate the same field to_fill sets.
void start_fill(Node& n, AnimationTarget& target, const AnimationStart& start) {
  auto& p = n.paint;
  if (auto* g = std::get_if<engine_core::gradient::Gradient>(&target)) {
    if (!p.fill_gradient)
      p.fill_gradient = std::make_unique<en::Animated<engine_core::gradient::Gradient>>(
          engine_core::gradient::Gradient::solid(*g, p.fill.get()));
    start(*p.fill_gradient, std::move(*g));
  } else if (auto* f = n.kind.text_input()) {
    start(f->text_fill, std::get<Color>(target));
  } else {
    start(p.fill, std::get<Color>(target));
  }
}

// Stops the fill gradient when there is one, and always the one colour field this kind paints
// with; dropped collects what stop_running reports.
void stop_fill(Node& n, std::vector<std::uint64_t>& dropped) {
  auto& p = n.paint;
  if (p.fill_gradient) stop_running(*p.fill_gradient, dropped);
  if (auto* f = n.kind.text_input())
    stop_running(f->text_fill, dropped);
  else
    stop_running(p.fill, dropped);
}

// The fields are reader, target parser, check, start and stop, in that order.
constexpr Animatable kFillAnimation{read_fill, fill_target, check_fill, start_fill, stop_fill};

// `stroke_color`: a colour, never a gradient.
nb::object read_stroke_color(const Node& n, bool target) {
  // A stroke gradient reads back as itself whether or not the target is asked for, since it is
  // never animated.
  const auto& p = n.paint;
  if (p.stroke_gradient) return PyGradient::wrap(*p.stroke_gradient);
  return color_to_py(pick(p.stroke_color, target));
}

EngineError stroke_gradient_to_color() {
  return value_error(
      "a gradient stroke can't animate to a color; set `stroke_color` to the color instead");
}

// Gradient targets are refused outright, and colours are refused while a stroke gradient is set.
AnimationTarget stroke_color_target(V to, N name, const AnimatingNode& node) {
  if (PyGradient::extract(to))
    throw value_error("a gradient stroke can't be animated; set `stroke_color` to it instead");
  if (node.stroke_gradient) throw stroke_gradient_to_color();
  return parse_color(to, name);
}

void check_stroke_color(const Node& n, const AnimationTarget&) {
  if (n.paint.stroke_gradient) throw stroke_gradient_to_color();
}

en::Animated<Color>& stroke_color_field(Node& n) { return n.paint.stroke_color; }

constexpr Animatable kStrokeColorAnimation{read_stroke_color, stroke_color_target,
                                           check_stroke_color, start_field<stroke_color_field>,
                                           stop_field<stroke_color_field>};

// `corner_radius`: one radius, or four, which the node keeps until set to one again.
nb::object read_corner_radius(const Node& n, bool target) {
  // Per-corner radii read back as a 4-tuple in the order parse_radius takes; otherwise the single
  // radius as a float.
  const auto& p = n.paint;
  if (p.effects->corner_radii) {
    const auto& r = pick(*p.effects->corner_radii, target);
    return nb::make_tuple(r.top_left, r.top_right, r.bottom_right, r.bottom_left);
  }
  return nb::float_(pick(p.corner_radius, target));
}

// A four-corner target with no per-corner radii first copies the single radius to all four, so 8
// animating to (0, 8, 8, 0) starts from (8, 8, 8, 8). A single target over existing per-corner
// radii animates all four to it, so the node keeps four and reads back a tuple.
void start_corner_radius(Node& n, AnimationTarget& target, const AnimationStart& start) {
  auto& p = n.paint;
  const Radius& to = std::get<Radius>(target);
  if (const auto* four = std::get_if<en::CornerRadii>(&to)) {
    if (!p.effects->corner_radii) {
      const double r = p.corner_radius.get();
      p.effects.mut().corner_radii.emplace(en::CornerRadii{r, r, r, r});
    }
    start(*p.effects.mut().corner_radii, *four);
    return;
  }
  const double r = std::get<double>(to);
  if (p.effects->corner_radii)
    start(*p.effects.mut().corner_radii, en::CornerRadii{r, r, r, r});
  else
    start(p.corner_radius, r);
}

// Both forms are stopped, since either may be running.
void stop_corner_radius(Node& n, std::vector<std::uint64_t>& dropped) {
  auto& p = n.paint;
  stop_running(p.corner_radius, dropped);
  if (p.effects->corner_radii) stop_running(*p.effects.mut().corner_radii, dropped);
}

constexpr Animatable kCornerRadiusAnimation{read_corner_radius, target_of<parse_radius>, nullptr,
                                            start_corner_radius, stop_corner_radius};

// `shadows`: a list, animated shadow by shadow.
nb::object read_shadows(const Node& n, bool target) {
  nb::list out;
  // Each shadow reads back as the tuple parse_shadows takes, so the list can be set again.
  for (const auto& s : pick(n.paint.effects->shadows, target))
    out.append(nb::make_tuple(color_to_py(s.color), s.offset_x, s.offset_y, s.blur, s.spread));
  return out;
}

en::Animated<en::Shadows>& shadows_field(Node& n) { return n.paint.effects.mut().shadows; }

// Skipped when the node has no effects.
void stop_shadows(Node& n, std::vector<std::uint64_t>& dropped) {
  if (n.paint.effects.is_set()) stop_running(shadows_field(n), dropped);
}

constexpr Animatable kShadowsAnimation{read_shadows, target_of<parse_shadows>, nullptr,
                                       start_field<shadows_field>, stop_shadows};

// A path's `data`.
nb::object read_path_data(const Node& n, bool target) {
  // The data reads back as SVG text made by to_svg.
  return str_of(pick(n.kind.path()->data, target).to_svg());
}

en::Animated<engine_core::path::PathData>& path_data_field(Node& n) { return n.kind.path()->data; }

// A data target is parsed with data_of, and only on a path node.
constexpr Animatable kPathDataAnimation{read_path_data, path_target<data_of>, nullptr,
                                        start_field<path_data_field>, stop_field<path_data_field>};

// The readers a row names inline.
#define ZAV_NODE(expr) on_node<[](const Node& n) -> nb::object { return expr; }>
// Each macro wraps an expression over n, a, f or s in a captureless lambda passed as a
// function-pointer template argument; all four are undefined after the tables.
#define ZAV_ACCESS(expr) on_access<[](const Access& a) -> nb::object { return expr; }>
#define ZAV_INPUT(expr) \
  on_text_input<[](const en::TextFieldState& f) -> nb::object { return expr; }>
#define ZAV_SCROLL(expr) \
  on_scroll_view<[](const en::ScrollViewState& s) -> nb::object { return expr; }>

// The headings of the properties every kind takes.
constexpr Applies kPaint{"paint"};
// A heading with no kinds: its properties apply to every kind, and help lists them under this
// phrase.
constexpr Applies kAccess{"accessibility and input"};

// The phrase completes wrong_kind as "applies only to a text_input node".
constexpr Applies kTextInput{"a text_input", kinds({en::KindTag::TextInput})};
constexpr Applies kScrollView{"a scroll_view", kinds({en::KindTag::ScrollView})};

// The help lists rows of equal help text under one heading together, so scale, stroke_width, blur
// and backdrop_blur share one entry.
constexpr const char* kBoolDoc = "bool";
constexpr const char* kNumberDoc = "number";
constexpr const char* kNonNegativeDoc = "number >= 0";
constexpr const char* kFractionDoc = "0.0-1.0";
constexpr const char* kColorOrNoneDoc = "color or None";
constexpr const char* kBoolOrNoneDoc = "bool or None";
constexpr const char* kNumberOrNoneDoc = "number or None";
// stroke_color uses this text too.
constexpr const char* kPaintDoc = "(r, g, b, a) tuple of 0-255 ints or Gradient";

using TI = en::TextFieldState;
using SV = en::ScrollViewState;
using EF = en::PaintEffects;
using PP = en::PaintProperties;

// Every common property: name, kinds, parser, reader, help, apply. An animatable property's
// reader is its animation, which says how it reads back and how it animates.
constexpr CommonRow kCommonProps[] = {
    {"visible", kPaint, parsed<boolean>, ZAV_NODE(nb::bool_(n.visible)), kBoolDoc, to_visible},
    {"z_index", kPaint, parsed<z_index_of>, ZAV_NODE(nb::int_(n.z_index)), "int",
     to_node<&Node::z_index>},
    {"clip_children", kPaint, parsed<boolean>, ZAV_NODE(nb::bool_(n.paint.clip_children)), kBoolDoc,
     to_clip_children},
    {"sticky", kPaint, parsed<sticky_of>, ZAV_NODE(float_or_none(n.sticky())), kNumberOrNoneDoc,
     to_sticky},
    {"translate_x", kPaint, parsed<finite_of>, effect_number<&EF::translate_x, any_finite>,
     kNumberDoc, to_effect<&EF::translate_x>},
    {"translate_y", kPaint, parsed<finite_of>, effect_number<&EF::translate_y, any_finite>,
     kNumberDoc, to_effect<&EF::translate_y>},
    {"scale", kPaint, parsed<parse_non_negative>, effect_number<&EF::scale, parse_non_negative>,
     kNonNegativeDoc, to_effect<&EF::scale>},
    {"rotation_deg", kPaint, parsed<finite_of>, effect_number<&EF::rotation_deg, any_finite>,
     "number, in degrees", to_effect<&EF::rotation_deg>},
    {"fill", kPaint, paint_of<true>, &kFillAnimation, kPaintDoc, to_fill},
    {"stroke_color", kPaint, paint_of<false>, &kStrokeColorAnimation, kPaintDoc, to_stroke_color},
    {"stroke_width", kPaint, parsed<parse_non_negative>,
     paint_number<&PP::stroke_width, parse_non_negative>, kNonNegativeDoc,
     to_paint<&PP::stroke_width>},
    {"opacity", kPaint, parsed<fraction>, paint_number<&PP::opacity, any_finite>, kFractionDoc,
     to_paint<&PP::opacity>},
    {"corner_radius", kPaint, parsed<parse_radius>, &kCornerRadiusAnimation, "number or 4-tuple",
     to_corner_radius},
    {"shadows", kPaint, parsed<parse_shadows>, &kShadowsAnimation,
     "list of (color, offset_x, offset_y, blur, spread)", to_shadows},
    {"blur", kPaint, parsed<parse_non_negative>, effect_number<&EF::blur, parse_non_negative>,
     kNonNegativeDoc, to_effect<&EF::blur>},
    {"backdrop_blur", kPaint, parsed<parse_non_negative>,
     effect_number<&EF::backdrop_blur, parse_non_negative>, kNonNegativeDoc,
     to_effect<&EF::backdrop_blur>},
    {"blend_mode", kPaint, parsed<blend_mode_of>,
     ZAV_NODE(str_of(en::blend_name(n.paint.blend_mode))),
     "\"normal\", \"multiply\", \"screen\", ...", to_blend_mode},
    {"data", kPath, parsed<data_of>, &kPathDataAnimation, "SVG path data", to_path_data},
    {"view_box", kPath, parsed<view_box_of>, on_node<read_view_box>,
     "(min_x, min_y, width, height) or None", to_path<&en::PathState::view_box>},
    {"trim_start", kPath, parsed<fraction>, path_number<&en::PathState::trim_start>, kFractionDoc,
     to_path_number<&en::PathState::trim_start>},
    {"trim_end", kPath, parsed<fraction>, path_number<&en::PathState::trim_end>, kFractionDoc,
     to_path_number<&en::PathState::trim_end>},
    {"placeholder", kTextInput, parsed<str_value>, ZAV_INPUT(str_of(f.placeholder)),
     "str, shown while the field is empty", to_text_input<&TI::placeholder>},
    {"placeholder_fill", kTextInput, parsed<optional_color>,
     ZAV_INPUT(color_or_none(f.placeholder_color)), kColorOrNoneDoc,
     to_text_input<&TI::placeholder_color>},
    {"caret_color", kTextInput, parsed<optional_color>, ZAV_INPUT(color_or_none(f.caret_color)),
     kColorOrNoneDoc, to_text_input<&TI::caret_color>},
    {"selection_fill", kTextInput, parsed<optional_color>,
     ZAV_INPUT(color_or_none(f.selection_color)), kColorOrNoneDoc,
     to_text_input<&TI::selection_color>},
    {"obscured", kTextInput, parsed<boolean>, ZAV_INPUT(nb::bool_(f.obscured)),
     "bool, shows each character as a bullet", to_text_input<&TI::obscured>},
    {"scrollbar_fill", kScrollView, parsed<optional_color>,
     ZAV_SCROLL(color_or_none(s.scrollbar_fill)), kColorOrNoneDoc,
     to_scroll_view<&SV::scrollbar_fill>},
    {"scrollbar_width", kScrollView, parsed<parse_non_negative>,
     ZAV_SCROLL(nb::float_(s.scrollbar_width)), kNonNegativeDoc,
     to_scroll_view<&SV::scrollbar_width>},
    {"palette",
     {"a terminal", kinds({en::KindTag::Terminal})},
     parsed<parse_palette>,
     ZAV_NODE(palette_to_py(n.kind.terminal()->palette)),
     "dict of ansi, foreground, background, cursor, selection",
     to_palette},
    {"role", kAccess, parsed<role_of>, on_access<read_role>,
     "\"button\", \"checkbox\", \"textbox\", \"dialog\", \"list\", \"listitem\", ...",
     to_access<&Access::role>},
    {"label", kAccess, parsed<label_of>, ZAV_ACCESS(a.label ? str_of(*a.label) : nb::none()),
     "str or None; a text_input without a label is named by its placeholder",
     to_access<&Access::label>},
    {"value", kAccess, parsed<access_value_of>, on_access<read_value>, "str, number or None",
     to_access<&Access::value>},
    {"value_min", kAccess, parsed<number_or_none>, ZAV_ACCESS(float_or_none(a.value_min)),
     kNumberOrNoneDoc, to_access<&Access::value_min>},
    {"value_max", kAccess, parsed<number_or_none>, ZAV_ACCESS(float_or_none(a.value_max)),
     kNumberOrNoneDoc, to_access<&Access::value_max>},
    {"value_step", kAccess, parsed<number_or_none>, ZAV_ACCESS(float_or_none(a.value_step)),
     kNumberOrNoneDoc, to_access<&Access::value_step>},
    {"checked", kAccess, parsed<optional_bool>, ZAV_ACCESS(bool_or_none(a.checked)), kBoolOrNoneDoc,
     to_access_tristate<&Access::checked>},
    {"selected", kAccess, parsed<optional_bool>, ZAV_ACCESS(bool_or_none(a.selected)),
     kBoolOrNoneDoc, to_access_tristate<&Access::selected>},
    {"expanded", kAccess, parsed<optional_bool>, ZAV_ACCESS(bool_or_none(a.expanded)),
     kBoolOrNoneDoc, to_access_tristate<&Access::expanded>},
    {"disabled", kAccess, parsed<boolean>, ZAV_ACCESS(nb::bool_(a.disabled)),
     "bool; a disabled node offers screen readers no actions", to_access<&Access::disabled>},
    {"level", kAccess, parsed<level_of>,
     ZAV_ACCESS(a.level ? nb::object(nb::int_(*a.level)) : nb::none()), "int >= 1 or None",
     to_access<&Access::level>},
    {"live", kAccess, parsed<live_of>, on_access<read_live>,
     "\"off\", \"polite\", \"assertive\" or None", to_access<&Access::live>},
    {"a11y_hidden", kAccess, parsed<boolean>, ZAV_ACCESS(nb::bool_(a.a11y_hidden)), kBoolDoc,
     to_access<&Access::a11y_hidden>},
    {"focusable", kAccess, parsed<boolean>, ZAV_ACCESS(nb::bool_(a.is_focusable())), kBoolDoc,
     to_focusable},
    {"tab_index", kAccess, parsed<int32_of>, ZAV_ACCESS(nb::int_(a.tab_index)), "int",
     to_access<&Access::tab_index>},
    {"cursor", kAccess, parsed<cursor_of>, on_node<read_cursor>,
     "\"default\", \"pointer\", \"text\", \"grab\", ... a CursorImage, or None", to_cursor},
    {"hit_testable", kAccess, parsed<boolean>, ZAV_NODE(nb::bool_(n.hit_testable)), kBoolDoc,
     to_node<&Node::hit_testable>},
    {"window_region", kAccess, parsed<window_region_of>, on_node<read_window_region>,
     "\"drag\", \"none\" or None", to_node<&Node::window_region>},
    {"shader", kPaint, shader_of, read_shader,
     "Shader or None; a \"fill\" shader paints under the fill, which hides it unless "
     "transparent",
     to_shader},
};

// The stored node callbacks, each taken by one kind.
constexpr CommonRow kCallbackProps[] = {
    {"draw",
     {"a canvas", kinds({en::KindTag::Canvas})},
     callback_of<node_callbacks::kDraw>,
     read_callback<node_callbacks::kDraw>,
     "callable taking a Painter; it runs in create(), in set(draw=...) and in redraw(), not "
     "on a resize: to draw to the laid-out size, set draw after create so that it can read the "
     "node's layout_width and layout_height, and call redraw() when the size changes",
     to_callback},
    {"materialize",
     {"a virtual_list", kinds({en::KindTag::VirtualList})},
     callback_of<node_callbacks::kMaterialize>,
     read_callback<node_callbacks::kMaterialize>,
     "callable index -> Node",
     to_callback},
    {"size_hint",
     {"a virtual_list", kinds({en::KindTag::VirtualList})},
     callback_of<node_callbacks::kSizeHint>,
     read_callback<node_callbacks::kSizeHint>,
     "callable index -> height, instead of item_extent",
     to_callback},
};

#undef ZAV_NODE
#undef ZAV_ACCESS
#undef ZAV_INPUT
#undef ZAV_SCROLL

}  // namespace

namespace {
// The names are gathered at compile time from the tables' rows, in table order.
constexpr auto kCommonNames = names_of(kCommonProps);
constexpr auto kCallbackNames = names_of(kCallbackProps);
}  // namespace
// The spans view namespace-scope arrays, so they stay valid for the whole program.
const std::span<const char* const> COMMON_PROPS{kCommonNames};
const std::span<const char* const> CALLBACK_PROPS{kCallbackNames};

// Common rows come before callback rows; the help keeps the order of rows for every-kind headings.
void common_help(std::vector<PropertyHelp>& out) {
  add_help(kCommonProps, out);
  add_help(kCallbackProps, out);
}

// Example: "node property `palette` applies only to a terminal node".
EngineError wrong_kind(std::string_view name, const Applies& rule) {
  return value_error("node property `" + std::string(name) + "` applies only to " + rule.phrase +
                     " node");
}

// The index is built on first use and covers only the common table; callback rows are looked up
// with row_named.
const CommonRow* common_row(std::string_view name) {
  static const RowIndex<CommonRow> rows(kCommonProps);
  return rows.find(name);
}

// The kind is checked after the value, so a bad value is reported first.
std::optional<Change> parse_common(std::string_view name, nb::handle v, const NodeInfo& info) {
  // An unknown name gives nullopt so the caller can try another vocabulary. Example:
  // trim_start=2.0 on a box is reported as a bad value, not a wrong kind.
  const CommonRow* row = common_row(name);
  if (!row) return std::nullopt;
  Change c{row->apply, row->parse(v, name, info)};
  if (!row->applies.takes(info.kind)) throw wrong_kind(name, row->applies);
  return c;
}

// The kind is checked before the value.
std::optional<Change> parse_callback(std::string_view name, nb::handle v, const NodeInfo& info) {
  const CommonRow* row = row_named(kCallbackProps, name);
  if (!row) return std::nullopt;
  // Example: draw= on a box is refused as the wrong kind even when the value isn't callable.
  if (!row->applies.takes(info.kind)) throw wrong_kind(name, row->applies);
  return Change{row->apply, row->parse(v, name, info)};
}

std::optional<nb::object> read_common_row(const NodeState& state, const en::Node& node,
                                          std::string_view name) {
  // A callback reads back as None on any kind.
  if (const CommonRow* row = row_named(kCallbackProps, name)) return row->read.value(state, node);
  const CommonRow* row = common_row(name);
  // Animatable rows have no plain reader and give nullopt here; they read back through
  // animatable_to_py.
  if (!row || !row->read.value) return std::nullopt;
  if (!row->applies.takes(node.kind.tag())) throw wrong_kind(name, row->applies);
  return row->read.value(state, node);
}

std::optional<AnimatableProperty> common_animatable(std::string_view name) {
  const CommonRow* row = common_row(name);
  // Only rows whose reader is an animation are animatable, and they carry their kind rule.
  if (!row || !row->read.animated) return std::nullopt;
  return AnimatableProperty{*row->read.animated, row->applies};
}

nb::object color_to_py(const Color& c) {
  // Each channel is scaled to 0-255 and rounded half up: 0.5 gives 128 and 1.0 gives 255.5,
  // clamped to 255; NaN and negatives give 0.
  auto ch = [](float x) -> long {
    float v = x * 255.0f + 0.5f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<long>(v);
  };
  return nb::make_tuple(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

nb::object palette_to_py(const en::TerminalPalette& p) {
  // All five keys are always present, so the dict can be passed back to set as it is.
  nb::list ansi;
  for (const Color& c : p.ansi) ansi.append(color_to_py(c));
  nb::dict d;
  d["ansi"] = ansi;
  d["foreground"] = color_to_py(p.foreground);
  d["background"] = color_to_py(p.background);
  d["cursor"] = color_to_py(p.cursor);
  d["selection"] = color_to_py(p.selection);
  return d;
}

}  // namespace engine_py::node_props

// The common property vocabulary and the small value parsers every vocabulary shares.
#include <cmath>
#include <limits>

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

constexpr const char* kColor = "an (r, g, b, a) tuple of 0-255 ints";
constexpr const char* kNonNegative = "a non-negative number";
constexpr const char* kFraction = "a number from 0.0 to 1.0";
constexpr const char* kRadius =
    "a non-negative number or a (top_left, top_right, bottom_right, bottom_left) tuple";
constexpr const char* kShadows =
    "a list of (color, offset_x, offset_y, blur, spread) tuples, blur non-negative";
constexpr const char* kPalette =
    "a dict with any of: ansi (16 colors), foreground, background, cursor, selection";

constexpr const char* kLiveNames[] = {"off", "polite", "assertive"};
constexpr const char* kCursorNames[] = {
    "default",     "pointer",      "text",      "grab",        "grabbing",    "move",
    "not_allowed", "wait",         "progress",  "crosshair",   "help",        "col_resize",
    "row_resize",  "ew_resize",    "ns_resize", "nesw_resize", "nwse_resize", "copy",
    "cell",        "context_menu", "zoom_in",   "zoom_out",    "all_scroll"};
constexpr const char* kBlendNames[] = {"normal",     "multiply",   "screen",      "overlay",
                                       "darken",     "lighten",    "color_dodge", "color_burn",
                                       "hard_light", "soft_light", "difference",  "exclusion",
                                       "hue",        "saturation", "color",       "luminosity"};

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

std::optional<double> finite_number(nb::handle v) {
  if (is_bool(v)) return std::nullopt;
  auto d = to_number(v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

// A signed 32-bit int: anything that is no int is refused with "an int", an int outside
// the range with the range.
std::int32_t int32_of(nb::handle v, std::string_view name) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min(),
                 hi = std::numeric_limits<std::int32_t>::max();
  auto i = to_int(v);
  if (!i) throw invalid(name, "an int");
  if (*i < lo || *i > hi) throw invalid(name, int_range(lo, hi));
  return static_cast<std::int32_t>(*i);
}

std::optional<Color> optional_color(nb::handle v, std::string_view name) {
  if (v.is_none()) return std::nullopt;
  return parse_color(v, name);
}

Change make(Change::Tag t, Change::Payload p) { return Change{t, std::move(p)}; }

}  // namespace

std::optional<std::string_view> role_name(zav::access::Role role) {
  for (std::string_view n : zav::access::role_names())
    if (zav::access::role_from_name(n) == role) return n;
  return std::nullopt;
}

EngineError invalid(std::string_view name, std::string_view what) {
  return value_error("node property `" + std::string(name) + "` must be " + std::string(what));
}

std::string int_range(std::int64_t lo, std::int64_t hi) {
  return "an int from " + std::to_string(lo) + " to " + std::to_string(hi);
}

bool is_bool(nb::handle v) { return PyBool_Check(v.ptr()); }
bool is_str(nb::handle v) { return PyUnicode_Check(v.ptr()); }

std::optional<double> to_number(nb::handle v) {
  if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
  // An int converts directly (what its __float__ does, without the call through the type).
  double d = PyLong_CheckExact(v.ptr()) ? PyLong_AsDouble(v.ptr()) : PyFloat_AsDouble(v.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return d;
}

std::optional<std::int64_t> to_int(nb::handle v, bool* saturated) {
  PyObject* idx = PyNumber_Index(v.ptr());
  if (!idx) {
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  long long x = PyLong_AsLongLongAndOverflow(idx, &overflow);
  Py_DECREF(idx);
  if (x == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (saturated) *saturated = overflow != 0;
  if (overflow > 0) return std::numeric_limits<std::int64_t>::max();
  if (overflow < 0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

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

bool boolean(nb::handle v, std::string_view name) {
  if (!is_bool(v)) throw invalid(name, "a bool");
  return v.ptr() == Py_True;
}

std::optional<bool> optional_bool(nb::handle v, std::string_view name) {
  if (v.is_none()) return std::nullopt;
  return boolean(v, name);
}

double fraction(nb::handle v, std::string_view name) {
  auto d = to_number(v);
  if (!d || !(*d >= 0.0 && *d <= 1.0)) throw invalid(name, kFraction);
  return *d;
}

double parse_non_negative(nb::handle v, std::string_view name) {
  auto d = to_number(v);
  if (!d || !std::isfinite(*d) || *d < 0.0) throw invalid(name, kNonNegative);
  return *d;
}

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

Radius parse_radius(nb::handle v, std::string_view name) {
  if (auto d = to_number(v)) {
    if (!std::isfinite(*d) || *d < 0.0) throw invalid(name, kRadius);
    return *d;
  }
  if (!PyTuple_Check(v.ptr()) || PyTuple_GET_SIZE(v.ptr()) != 4) throw invalid(name, kRadius);
  double r[4];
  for (int i = 0; i < 4; ++i) {
    auto d = to_number(nb::handle(PyTuple_GET_ITEM(v.ptr(), i)));
    if (!d || !std::isfinite(*d) || *d < 0.0) throw invalid(name, kRadius);
    r[i] = *d;
  }
  return en::CornerRadii{r[0], r[1], r[2], r[3]};
}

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
    if (n[2] < 0.0) throw invalid(name, kShadows);
    Color c = parse_color(nb::handle(PyTuple_GET_ITEM(item.ptr(), 0)), name);
    out.push_back(en::Shadow{c, n[0], n[1], n[2], n[3]});
  }
  return out;
}

PaletteOverride parse_palette(nb::handle v, std::string_view name) {
  if (!PyDict_Check(v.ptr())) throw invalid(name, kPalette);
  PaletteOverride out;
  // Items are taken first: converting a colour may run code that edits the dict.
  nb::list items = nb::steal<nb::list>(PyDict_Items(v.ptr()));
  for (nb::handle pair : items) {
    nb::handle key = PyTuple_GET_ITEM(pair.ptr(), 0);
    nb::handle item = PyTuple_GET_ITEM(pair.ptr(), 1);
    auto k = to_string(key);
    if (!k) throw invalid(name, kPalette);
    if (*k == "ansi") {
      auto list = to_list(item);
      if (!list) throw invalid(name, kPalette);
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

using T = Change::Tag;
using V = nb::handle;
using N = std::string_view;

// ---- the common properties: one parser each, then one row each

Change z_index_change(V v, N name) {
  if (is_bool(v)) throw invalid(name, "an int");
  return make(T::ZIndex, int32_of(v, name));
}

Change sticky_change(V v, N name) {
  if (v.is_none()) return make(T::Sticky, std::optional<double>());
  constexpr const char* what = "a non-negative number of pixels, or None";
  if (is_bool(v)) throw invalid(name, what);
  auto d = to_number(v);
  if (!d || !std::isfinite(*d) || *d < 0.0) throw invalid(name, what);
  return make(T::Sticky, std::optional<double>(*d));
}

// `translate_x`, `translate_y` and `rotation_deg`: any finite number.
template <T Tag>
Change finite_change(V v, N name) {
  auto d = finite_number(v);
  if (!d) throw invalid(name, "a number");
  return make(Tag, *d);
}

// `fill` and `stroke_color`: a colour, or a Gradient.
template <bool Fill>
Change paint_change(V v, N name) {
  if (auto g = PyGradient::extract(v))
    return make(Fill ? T::FillGradient : T::StrokeGradient, std::move(*g));
  auto c = color_of(v);
  if (!c) throw invalid(name, Fill ? "an (r, g, b, a) tuple of 0-255 ints, or a Gradient" : kColor);
  return make(Fill ? T::Fill : T::StrokeColor, *c);
}

Change blend_mode_change(V v, N name) {
  auto s = to_string(v);
  if (!s) throw invalid(name, "a blend mode name");
  auto b = en::blend_from_name(*s);
  if (!b) throw invalid(name, one_of(kBlendNames));
  return make(T::BlendMode, *b);
}

Change data_change(V v, N name) {
  auto s = to_string(v);
  if (!s) throw invalid(name, "SVG path data (a str)");
  auto p = engine_core::path::PathData::from_svg(*s);
  if (!p) throw value_error("node property `data` isn't valid SVG path data: " + p.error());
  return make(T::Data, std::move(p).value());
}

Change view_box_change(V v, N name) {
  constexpr const char* what =
      "a (min_x, min_y, width, height) tuple with a positive size, or None";
  if (v.is_none()) return make(T::ViewBox, std::optional<std::array<double, 4>>());
  if (!PyTuple_Check(v.ptr()) || PyTuple_GET_SIZE(v.ptr()) != 4) throw invalid(name, what);
  double n[4];
  for (int i = 0; i < 4; ++i) {
    auto d = to_number(nb::handle(PyTuple_GET_ITEM(v.ptr(), i)));
    if (!d || !std::isfinite(*d)) throw invalid(name, what);
    n[i] = *d;
  }
  if (!(n[2] > 0.0) || !(n[3] > 0.0)) throw invalid(name, what);
  // Kept as its corners: a box whose far corner overflows, or whose size is lost
  // against its origin, would read back as something `set` refuses.
  const double x1 = n[0] + n[2], y1 = n[1] + n[3];
  if (!std::isfinite(x1) || !std::isfinite(y1) || !(x1 - n[0] > 0.0) || !(y1 - n[1] > 0.0))
    throw invalid(name, what);
  return make(T::ViewBox, std::optional<std::array<double, 4>>(
                              std::array<double, 4>{n[0], n[1], n[0] + n[2], n[1] + n[3]}));
}

Change placeholder_change(V v, N name) {
  auto s = to_string(v);
  if (!s) throw invalid(name, "a str");
  return make(T::Placeholder, std::move(*s));
}

Change role_change(V v, N name) {
  auto s = to_string(v);
  if (!s) throw invalid(name, "a str");
  if (auto role = zav::access::role_from_name(*s)) return make(T::Role, *role);
  throw invalid(name, one_of(zav::access::role_names()));
}

Change label_change(V v, N name) {
  if (v.is_none()) return make(T::Label, std::optional<std::string>());
  auto s = to_string(v);
  if (!s) throw invalid(name, "a str or None");
  return make(T::Label, std::optional<std::string>(std::move(*s)));
}

Change value_change(V v, N name) {
  constexpr const char* what = "a str, a number, or None";
  if (v.is_none()) return make(T::Value, ea::AccessValue());
  if (is_bool(v)) throw invalid(name, what);
  if (is_str(v)) {
    auto s = to_string(v);
    if (!s) throw invalid(name, what);
    return make(T::Value, ea::AccessValue(std::move(*s)));
  }
  auto d = to_number(v);
  if (!d) throw invalid(name, what);
  return make(T::Value, ea::AccessValue(*d));
}

// `value_min`, `value_max` and `value_step`: a number or None.
template <T Tag>
Change value_bound_change(V v, N name) {
  if (v.is_none()) return make(Tag, std::optional<double>());
  auto d = to_number(v);
  if (!d) throw invalid(name, "a number or None");
  return make(Tag, std::optional<double>(*d));
}

Change level_change(V v, N name) {
  if (v.is_none()) return make(T::Level, std::optional<std::uint32_t>());
  auto i = to_int(v);
  if (!i || *i < 1) throw invalid(name, "a positive int or None");
  // The accessibility model keeps levels in 32 bits.
  if (*i > std::numeric_limits<std::uint32_t>::max())
    throw invalid(name, int_range(1, std::numeric_limits<std::uint32_t>::max()) + ", or None");
  return make(T::Level, std::optional<std::uint32_t>(static_cast<std::uint32_t>(*i)));
}

Change live_change(V v, N name) {
  if (v.is_none()) return make(T::Live, ea::kLiveNone);
  auto s = to_string(v);
  if (!s) throw invalid(name, "a str or None");
  for (std::uint8_t i = 0; i < 3; ++i)
    if (*s == kLiveNames[i]) return make(T::Live, i);
  throw invalid(name, one_of(kLiveNames));
}

Change cursor_change(V v, N name) {
  constexpr const char* what = "a str, a CursorImage, or None";
  if (v.is_none()) return make(T::Cursor, std::optional<en::Cursor>());
  if (const auto* image = PyCursorImage::extract(v))
    return make(T::Cursor, std::optional<en::Cursor>(en::Cursor::custom(image->id, image->keep)));
  auto s = to_string(v);
  if (!s) throw invalid(name, what);
  auto c = en::Cursor::from_name(*s);
  if (!c) throw invalid(name, one_of(kCursorNames));
  return make(T::Cursor, std::optional<en::Cursor>(*c));
}

Change window_region_change(V v, N name) {
  constexpr const char* what = "\"drag\", \"none\", or None";
  if (v.is_none()) return make(T::WindowRegion, en::WindowRegion::Unset);
  auto s = to_string(v);
  if (s && *s == "drag") return make(T::WindowRegion, en::WindowRegion::Drag);
  if (s && *s == "none") return make(T::WindowRegion, en::WindowRegion::NoDrag);
  throw invalid(name, what);
}

Change shader_change(V v, N name) {
  if (v.is_none()) return make(T::Shader, std::monostate());
  // The window and cycle checks need the node's tree: Node.set makes them.
  if (const PyShader* s = PyShader::extract(v)) return make(T::Shader, s->engine);
  throw invalid(name, "a zav.Shader or None");
}

// A property whose value one of the shared parsers reads as it stands.
template <T Tag, auto Parse>
Change parsed(V v, N name) {
  return make(Tag, Parse(v, name));
}

nb::object str_of(std::string_view s) { return nb::str(s.data(), s.size()); }

nb::object float_or_none(const std::optional<double>& v) {
  return v ? nb::object(nb::float_(*v)) : nb::none();
}

nb::object bool_or_none(ea::Tristate t) {
  auto b = ea::to_optional(t);
  return b ? nb::object(nb::bool_(*b)) : nb::none();
}

nb::object color_or_none(const std::optional<Color>& c) { return c ? color_to_py(*c) : nb::none(); }

using Node = en::Node;
using Access = ea::AccessNodeData;

// ---- readers of the common properties ----
template <nb::object (*Read)(const Node&)>
nb::object on_node(const NodeState&, const Node& n, N) {
  return Read(n);
}

template <nb::object (*Read)(const Access&)>
nb::object on_access(const NodeState&, const Node& n, N) {
  return Read(*n.access);
}

nb::object read_role(const Access& a) {
  auto r = node_props::role_name(a.role);
  return r ? nb::object(nb::str(r->data(), r->size())) : nb::none();
}

nb::object read_value(const Access& a) {
  if (const auto* s = std::get_if<std::string>(&a.value)) return str_of(*s);
  if (const auto* d = std::get_if<double>(&a.value)) return nb::float_(*d);
  return nb::none();
}

nb::object read_live(const Access& a) {
  static const char* names[] = {"off", "polite", "assertive"};
  return a.live < 3 ? nb::object(nb::str(names[a.live])) : nb::none();
}

nb::object read_cursor(const Node& n) {
  const auto& cursor = *n.cursor;
  if (!cursor) return nb::none();
  if (cursor->shape() == en::Cursor::Shape::Custom)
    return nb::cast(PyCursorImage{cursor->custom_id(), cursor->keep()});
  return str_of(en::Cursor::name(*cursor));
}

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

nb::object read_shader(const NodeState& state, const Node& n, N) {
  return n.shader ? PyShader::wrap(state, n.shader) : nb::none();
}

nb::object read_view_box(const Node& n) {
  const auto& view_box = n.kind.path()->view_box;
  if (!view_box) return nb::none();
  const auto& v = *view_box;
  return nb::make_tuple(v[0], v[1], v[2] - v[0], v[3] - v[1]);
}

// A property kept by one kind's record (the row's kind rule has been checked).
template <nb::object (*Read)(const en::TextFieldState&)>
nb::object on_text_input(const NodeState&, const Node& n, N) {
  return Read(*n.kind.text_input());
}

template <nb::object (*Read)(const en::ScrollViewState&)>
nb::object on_scroll_view(const NodeState&, const Node& n, N) {
  return Read(*n.kind.scroll_view());
}

template <std::uint8_t Key>
nb::object read_callback(const NodeState& state, const Node&, N) {
  return node_callbacks::callback(state.handlers, state.id, Key);
}

template <std::uint8_t Key>
Change callback_change(V v, N name) {
  if (!PyCallable_Check(v.ptr())) throw invalid(name, "a callable");
  return make(T::Callback, Callback{Key, nb::borrow(v)});
}

using CommonRead = nb::object (*)(const NodeState& state, const Node& n, N name);
using CommonProp = PropertyRow<Change (*)(V v, N name), CommonRead>;

// The readers a row names inline.
#define ZAV_NODE(expr) on_node<[](const Node& n) -> nb::object { return expr; }>
#define ZAV_ACCESS(expr) on_access<[](const Access& a) -> nb::object { return expr; }>
#define ZAV_INPUT(expr) \
  on_text_input<[](const en::TextFieldState& f) -> nb::object { return expr; }>
#define ZAV_SCROLL(expr) \
  on_scroll_view<[](const en::ScrollViewState& s) -> nb::object { return expr; }>

constexpr Applies kPath{"a path", kinds({en::KindTag::Path})};
constexpr Applies kTextInput{"a text_input", kinds({en::KindTag::TextInput})};
constexpr Applies kScrollView{"a scroll_view", kinds({en::KindTag::ScrollView})};

// Every common property (null reader: animatable, read by `animatable_to_py`).
constexpr CommonProp kCommonProps[] = {
    {"visible", {}, parsed<T::Visible, boolean>, ZAV_NODE(nb::bool_(n.visible))},
    {"z_index", {}, z_index_change, ZAV_NODE(nb::int_(n.z_index))},
    {"clip_children",
     {},
     parsed<T::ClipChildren, boolean>,
     ZAV_NODE(nb::bool_(n.paint.clip_children))},
    {"sticky", {}, sticky_change, ZAV_NODE(float_or_none(n.sticky))},
    {"translate_x", {}, finite_change<T::TranslateX>, nullptr},
    {"translate_y", {}, finite_change<T::TranslateY>, nullptr},
    {"scale", {}, parsed<T::Scale, parse_non_negative>, nullptr},
    {"rotation_deg", {}, finite_change<T::RotationDeg>, nullptr},
    {"fill", {}, paint_change<true>, nullptr},
    {"stroke_color", {}, paint_change<false>, nullptr},
    {"stroke_width", {}, parsed<T::StrokeWidth, parse_non_negative>, nullptr},
    {"opacity", {}, parsed<T::Opacity, fraction>, nullptr},
    {"corner_radius", {}, parsed<T::CornerRadius, parse_radius>, nullptr},
    {"shadows", {}, parsed<T::Shadows, parse_shadows>, nullptr},
    {"blur", {}, parsed<T::Blur, parse_non_negative>, nullptr},
    {"backdrop_blur", {}, parsed<T::BackdropBlur, parse_non_negative>, nullptr},
    {"blend_mode", {}, blend_mode_change, ZAV_NODE(str_of(en::blend_name(n.paint.blend_mode)))},
    {"data", kPath, data_change, nullptr},
    {"view_box", kPath, view_box_change, on_node<read_view_box>},
    {"trim_start", kPath, parsed<T::TrimStart, fraction>, nullptr},
    {"trim_end", kPath, parsed<T::TrimEnd, fraction>, nullptr},
    {"placeholder", kTextInput, placeholder_change, ZAV_INPUT(str_of(f.placeholder))},
    {"placeholder_fill", kTextInput, parsed<T::PlaceholderFill, optional_color>,
     ZAV_INPUT(color_or_none(f.placeholder_color))},
    {"caret_color", kTextInput, parsed<T::CaretColor, optional_color>,
     ZAV_INPUT(color_or_none(f.caret_color))},
    {"selection_fill", kTextInput, parsed<T::SelectionFill, optional_color>,
     ZAV_INPUT(color_or_none(f.selection_color))},
    {"obscured", kTextInput, parsed<T::Obscured, boolean>, ZAV_INPUT(nb::bool_(f.obscured))},
    {"scrollbar_fill", kScrollView, parsed<T::ScrollbarFill, optional_color>,
     ZAV_SCROLL(color_or_none(s.scrollbar_fill))},
    {"scrollbar_width", kScrollView, parsed<T::ScrollbarWidth, parse_non_negative>,
     ZAV_SCROLL(nb::float_(s.scrollbar_width))},
    {"palette",
     {"a terminal", kinds({en::KindTag::Terminal})},
     parsed<T::Palette, parse_palette>,
     ZAV_NODE(palette_to_py(n.kind.terminal()->palette))},
    {"role", {}, role_change, on_access<read_role>},
    {"label", {}, label_change, ZAV_ACCESS(a.label ? str_of(*a.label) : nb::none())},
    {"value", {}, value_change, on_access<read_value>},
    {"value_min", {}, value_bound_change<T::ValueMin>, ZAV_ACCESS(float_or_none(a.value_min))},
    {"value_max", {}, value_bound_change<T::ValueMax>, ZAV_ACCESS(float_or_none(a.value_max))},
    {"value_step", {}, value_bound_change<T::ValueStep>, ZAV_ACCESS(float_or_none(a.value_step))},
    {"checked", {}, parsed<T::Checked, optional_bool>, ZAV_ACCESS(bool_or_none(a.checked))},
    {"selected", {}, parsed<T::Selected, optional_bool>, ZAV_ACCESS(bool_or_none(a.selected))},
    {"expanded", {}, parsed<T::Expanded, optional_bool>, ZAV_ACCESS(bool_or_none(a.expanded))},
    {"disabled", {}, parsed<T::Disabled, boolean>, ZAV_ACCESS(nb::bool_(a.disabled))},
    {"level", {}, level_change, ZAV_ACCESS(a.level ? nb::object(nb::int_(*a.level)) : nb::none())},
    {"live", {}, live_change, on_access<read_live>},
    {"a11y_hidden", {}, parsed<T::A11yHidden, boolean>, ZAV_ACCESS(nb::bool_(a.a11y_hidden))},
    {"focusable", {}, parsed<T::Focusable, boolean>, ZAV_ACCESS(nb::bool_(a.is_focusable()))},
    {"tab_index", {}, parsed<T::TabIndex, int32_of>, ZAV_ACCESS(nb::int_(a.tab_index))},
    {"cursor", {}, cursor_change, on_node<read_cursor>},
    {"hit_testable", {}, parsed<T::HitTestable, boolean>, ZAV_NODE(nb::bool_(n.hit_testable))},
    {"window_region", {}, window_region_change, on_node<read_window_region>},
    {"shader", {}, shader_change, read_shader},
};

// The stored node callbacks, each taken by one kind.
constexpr CommonProp kCallbackProps[] = {
    {"draw",
     {"a canvas", kinds({en::KindTag::Canvas})},
     callback_change<node_callbacks::kDraw>,
     read_callback<node_callbacks::kDraw>},
    {"materialize",
     {"a virtual_list", kinds({en::KindTag::VirtualList})},
     callback_change<node_callbacks::kMaterialize>,
     read_callback<node_callbacks::kMaterialize>},
    {"size_hint",
     {"a virtual_list", kinds({en::KindTag::VirtualList})},
     callback_change<node_callbacks::kSizeHint>,
     read_callback<node_callbacks::kSizeHint>},
};

#undef ZAV_NODE
#undef ZAV_ACCESS
#undef ZAV_INPUT
#undef ZAV_SCROLL

}  // namespace

const std::array<const char*, 48> COMMON_PROPS = names_of(kCommonProps);

const std::array<const char*, 3> CALLBACK_PROPS = names_of(kCallbackProps);

EngineError wrong_kind(std::string_view name, const Applies& rule) {
  return value_error("node property `" + std::string(name) + "` applies only to " + rule.phrase +
                     " node");
}

EngineError only_on(std::string_view name, const char* kind) {
  return value_error("node property `" + std::string(name) + "` applies only to a " + kind +
                     " node");
}

// The kind is checked after the value, so a bad value is reported first.
std::optional<Change> parse_common(std::string_view name, nb::handle v, const NodeInfo& info) {
  const CommonProp* row = row_named(kCommonProps, name);
  if (!row) return std::nullopt;
  Change c = row->parse(v, name);
  if (!row->applies.takes(info.kind)) throw wrong_kind(name, row->applies);
  return c;
}

// The kind is checked before the value.
std::optional<Change> parse_callback(std::string_view name, nb::handle v, const NodeInfo& info) {
  const CommonProp* row = row_named(kCallbackProps, name);
  if (!row) return std::nullopt;
  if (!row->applies.takes(info.kind)) throw wrong_kind(name, row->applies);
  return row->parse(v, name);
}

std::optional<nb::object> read_common_row(const NodeState& state, const en::Node& node,
                                          std::string_view name) {
  // A callback reads back as None on any kind.
  if (const CommonProp* row = row_named(kCallbackProps, name)) return row->read(state, node, name);
  const CommonProp* row = row_named(kCommonProps, name);
  if (!row || !row->read) return std::nullopt;
  if (!row->applies.takes(node.kind.tag())) throw wrong_kind(name, row->applies);
  return row->read(state, node, name);
}

nb::object color_to_py(const Color& c) {
  auto ch = [](float x) -> long {
    float v = x * 255.0f + 0.5f;
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<long>(v);
  };
  return nb::make_tuple(ch(c.r), ch(c.g), ch(c.b), ch(c.a));
}

nb::object palette_to_py(const en::TerminalPalette& p) {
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

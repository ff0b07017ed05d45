/*
 * Converts Python values into layout style edits and reads style fields back as Python values. A
 * property name is matched once to its index in LAYOUT_PROPS, and that index picks both the name
 * used in messages and the parser. The parsers check the value at once, through the number,
 * percentage, "auto", keyword-table and grid helpers, and return an Edit closure that writes the
 * parsed value into a zl::Style when it is applied. read_layout goes the other way, turning Style
 * fields into floats, strings, tuples or None. The macro list, LAYOUT_PROPS, the Prop enum and
 * kPropNames must all keep the same order.
 */
#include "engine_py/node_layout.h"

#include <unordered_map>
#include <unordered_set>
#include <cmath>

#include "layout/grid_text.h"
#include "geom/number.h"

using namespace std::string_view_literals;

namespace nb = nanobind;
namespace zl = zav::layout;
namespace grid = zav::layout::grid_text;

namespace engine_py::node_layout {

// The four placement names with their numeric codes, 0 to 3 in table order.
const std::pair<const char*, std::uint8_t> PLACEMENTS[4] = {
    {"below", 0}, {"above", 1}, {"start", 2}, {"end", 3}};

}  // namespace engine_py::node_layout

// The layout properties, in the order of LAYOUT_PROPS and of Prop below.
// clang-format off
#define ZAV_LAYOUT_PROPS(X) \
    X(width) X(height) X(min_width) X(min_height) X(max_width) X(max_height) X(aspect_ratio) \
    X(position) X(x) X(y) X(flex_direction) X(flex_wrap) X(align_items) X(justify_content) \
    X(gap) X(padding) X(padding_top) X(padding_right) X(padding_bottom) X(padding_left) \
    X(flex_grow) X(flex_shrink) X(flex_basis) X(align_self) X(margin) X(margin_top) X(margin_right) \
    X(margin_bottom) X(margin_left) X(display) X(grid_template_columns) X(grid_template_rows) \
    X(grid_auto_columns) X(grid_auto_rows) X(grid_auto_flow) X(grid_column) X(grid_row) \
    X(row_gap) X(column_gap) X(justify_items) X(justify_self) X(align_content)
// clang-format on

namespace engine_py::node_props {
#define ZAV_PROP_NAME(p) #p,
// The size 42 is the count of names in ZAV_LAYOUT_PROPS. Adding a property means raising it, since
// too many initializers fail to compile.
constexpr std::array<const char*, 42> LAYOUT_PROPS = {ZAV_LAYOUT_PROPS(ZAV_PROP_NAME)};
#undef ZAV_PROP_NAME
}  // namespace engine_py::node_props

namespace engine_py::node_layout {
namespace {

// Descriptions of the accepted forms, passed to invalid() so that the error message tells the
// caller what the property takes.
constexpr const char* kDimension = "a number, \"auto\", or a percentage like \"50%\"";
constexpr const char* kLengthPercentage = "a non-negative number or a percentage like \"50%\"";
constexpr const char* kLengthPercentageAuto =
    "a number, a percentage like \"50%\", \"auto\", or None";
constexpr std::string_view kNonNegative = "a non-negative number";
constexpr std::string_view kAspect = "a positive number or None";
constexpr const char* kLine = "a line like 2, \"span 2\", \"1 / 3\", or \"auto\"";
constexpr const char* kTrackList =
    "a track list like \"200 1fr auto\", [200, \"1fr\", \"auto\"], or 96";

// Keyword tables map the Python spellings to enum values. keyword() searches them when parsing,
// and name_of() searches them in reverse when reading back.
const std::pair<const char*, zl::Position> kPosition[] = {{"relative", zl::Position::Relative},
                                                          {"absolute", zl::Position::Absolute}};
const std::pair<const char*, zl::FlexDirection> kDirection[] = {
    {"horizontal", zl::FlexDirection::Row}, {"vertical", zl::FlexDirection::Column}};
const std::pair<const char*, zl::FlexWrap> kWrap[] = {{"no_wrap", zl::FlexWrap::NoWrap},
                                                      {"wrap", zl::FlexWrap::Wrap}};
const std::pair<const char*, zl::Display> kDisplay[] = {{"flex", zl::Display::Flex},
                                                        {"grid", zl::Display::Grid}};
// "dense" is an alias of "row dense". Because name_of returns the first matching entry, a flow set
// as "dense" reads back as "row dense".
const std::pair<const char*, zl::GridAutoFlow> kFlow[] = {
    {"row", zl::GridAutoFlow::Row},
    {"column", zl::GridAutoFlow::Column},
    {"row dense", zl::GridAutoFlow::RowDense},
    {"column dense", zl::GridAutoFlow::ColumnDense},
    {"dense", zl::GridAutoFlow::RowDense}};
// Shared by align_items, justify_items, align_self and justify_self.
const std::pair<const char*, zl::AlignItems> kItems[] = {
    {"start", zl::AlignItems::Start},          {"end", zl::AlignItems::End},
    {"flex_start", zl::AlignItems::FlexStart}, {"flex_end", zl::AlignItems::FlexEnd},
    {"center", zl::AlignItems::Center},        {"baseline", zl::AlignItems::Baseline},
    {"stretch", zl::AlignItems::Stretch}};
// Shared by justify_content and align_content.
const std::pair<const char*, zl::AlignContent> kContent[] = {
    {"start", zl::AlignContent::Start},
    {"end", zl::AlignContent::End},
    {"flex_start", zl::AlignContent::FlexStart},
    {"flex_end", zl::AlignContent::FlexEnd},
    {"center", zl::AlignContent::Center},
    {"stretch", zl::AlignContent::Stretch},
    {"space_between", zl::AlignContent::SpaceBetween},
    {"space_around", zl::AlignContent::SpaceAround},
    {"space_evenly", zl::AlignContent::SpaceEvenly}};

std::optional<float> number_f32(nb::handle v) {
  // A Python bool is an int subclass, so it is rejected first; otherwise True would pass as 1.0.
  if (node_props::is_bool(v)) return std::nullopt;
  auto d = node_props::to_number(v);
  if (!d) return std::nullopt;
  // Narrowing to float can turn a large finite double into infinity, which callers reject with
  // isfinite where that matters.
  return static_cast<float>(*d);
}

std::optional<float> try_non_negative(nb::handle v) {
  auto f = number_f32(v);
  // Rejects NaN, infinities and negatives. A value of -0.0 passes, because -0.0f < 0.0f is false.
  if (!f || !std::isfinite(*f) || *f < 0.0f) return std::nullopt;
  return f;
}

float non_negative(nb::handle v, std::string_view name, std::string_view what) {
  auto f = try_non_negative(v);
  if (!f) throw invalid(name, what);
  return *f;
}

// Only a str ending in '%' counts. The sign is dropped and the rest is trimmed and read as a
// decimal, so "50%" gives 0.5 and " 12.5 %" gives 0.125. Negative or non-finite amounts give none.
std::optional<float> percent(nb::handle v) {
  auto s = node_props::to_string(v);
  if (!s || s->empty() || s->back() != '%') return std::nullopt;
  auto f = grid::read_decimal(grid::trim(std::string_view(*s).substr(0, s->size() - 1)));
  if (!f || !std::isfinite(*f) || *f < 0.0f) return std::nullopt;
  return *f / 100.0f;
}

bool is_auto(nb::handle v) {
  // Matches exactly "auto", case-sensitively. Any non-str object is never auto.
  auto s = node_props::is_str(v) ? node_props::to_string(v) : std::nullopt;
  return s && *s == "auto";
}

// Order of tries: a non-negative number, then "auto", then a percentage. None and negative numbers
// fall through to the error.
zl::Dimension dimension(nb::handle v, std::string_view name) {
  if (auto f = try_non_negative(v)) return zl::Dimension::length(*f);
  if (is_auto(v)) return zl::Dimension::auto_();
  if (auto p = percent(v)) return zl::Dimension::percent(*p);
  throw invalid(name, kDimension);
}

// Accepts the same inputs as dimension() except "auto".
zl::LengthPercentage length_percentage(nb::handle v, std::string_view name) {
  if (auto f = try_non_negative(v)) return zl::LengthPercentage::length(*f);
  if (auto p = percent(v)) return zl::LengthPercentage::percent(*p);
  throw invalid(name, kLengthPercentage);
}

zl::Dimension length_percentage_auto(nb::handle v, std::string_view name) {
  // None and "auto" both mean auto. Unlike dimension(), any finite number is accepted here, so a
  // margin of -10 becomes length(-10). Percentages are still non-negative.
  if (v.is_none() || is_auto(v)) return zl::Dimension::auto_();
  if (auto f = number_f32(v); f && std::isfinite(*f)) return zl::Dimension::length(*f);
  if (auto p = percent(v)) return zl::Dimension::percent(*p);
  throw invalid(name, kLengthPercentageAuto);
}

template <class Table>
auto keyword(nb::handle v, std::string_view name, const Table& table) {
  // Any object other than a str counts as a text that matches nothing.
  auto r = lookup(table, node_props::to_string(v).value_or(std::string()));
  // lookup's error text becomes the message, so an unknown word reports what the table accepts.
  if (!r) throw invalid(name, r.error());
  return r.value();
}

// Accepts a str as-is, a single number, or any iterable of str and non-negative number items
// joined by single spaces, so [200, "1fr", "auto"] yields "200", "1fr" and "auto" separated by
// spaces.
std::string track_list_text(nb::handle v, std::string_view name) {
  if (auto s = node_props::to_string(v)) return *s;
  if (node_props::is_str(v)) throw invalid(name, kTrackList);
  auto item_text = [&](nb::handle item) -> std::string {
    if (auto s = node_props::to_string(item)) return *s;
    if (node_props::is_str(item) || node_props::is_bool(item)) throw invalid(name, kTrackList);
    auto f = try_non_negative(item);
    if (!f) throw invalid(name, kTrackList);
    return grid::number_text(*f);
  };
  // Checked before to_number so that True is not taken as a one-track list.
  if (node_props::is_bool(v)) throw invalid(name, kTrackList);
  if (node_props::to_number(v)) return item_text(v);
  PyObject* it = PyObject_GetIter(v.ptr());
  if (!it) {
    PyErr_Clear();
    throw invalid(name, kTrackList);
  }
  // The whole iterable is drained before any item is checked. An empty iterable yields an empty
  // string, which the grid parser then judges.
  std::vector<nb::object> items;
  while (PyObject* item = PyIter_Next(it)) items.push_back(nb::steal(item));
  Py_DECREF(it);
  // PyIter_Next returns null both at the end and on failure; the pending error tells them apart
  // and is re-raised unchanged.
  if (PyErr_Occurred()) throw nb::python_error();  // the iteration's own error
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    out += item_text(item);
  }
  return out;
}

// An int is turned into its decimal text, and a str is taken as-is. Either way the text goes
// through the same placement parser, so 2 and "2" give the same placement.
zl::GridPlacement line_placement(nb::handle v, std::string_view name) {
  std::string text;
  if (node_props::is_bool(v)) throw invalid(name, kLine);
  if (PyLong_Check(v.ptr())) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    // Ints beyond 64 bits set overflow and are reported as an invalid line, and the pending Python
    // error is cleared.
    if (overflow || (x == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      throw invalid(name, kLine);
    }
    text = std::to_string(x);
  } else if (auto s = node_props::to_string(v)) {
    text = *s;
  } else {
    throw invalid(name, kLine);
  }
  auto p = grid::parse_placement(text);
  // The parser's own message is reported under the property name.
  if (!p) throw grid_error(name, p.error());
  return p.value();
}

using Edit = node_props::LayoutEdit;

// Passing the length keeps the whole text, including any embedded NUL bytes.
nb::object str_of(const std::string& t) { return nb::str(t.c_str(), t.size()); }

nb::object float_of(float v) { return nb::float_(static_cast<double>(v)); }

// Stored percentages are fractions, so they are scaled by 100 before the percent sign is appended;
// 0.5 reads back as a percentage text of 50.
nb::object percent_text(float fraction) {
  return str_of(zav::geom::format_number_f32(fraction * 100.0f) + "%");
}

// Any kind other than Length or Percent reads back as "auto".
nb::object dimension_to_py(const zl::Dimension& d) {
  switch (d.kind) {
    case zl::Dimension::Kind::Length:
      return float_of(d.value);
    case zl::Dimension::Kind::Percent:
      return percent_text(d.value);
    default:
      return nb::str("auto");
  }
}

// Every kind other than Length is rendered as a percentage.
nb::object length_percentage_to_py(const zl::LengthPercentage& d) {
  if (d.kind == zl::LengthPercentage::Kind::Length) return float_of(d.value);
  return percent_text(d.value);
}

// Four equal sides collapse to one value. Otherwise the sides are returned in the top, right,
// bottom, left order of the tuple.
template <class T, class F>
nb::object sides_to_py(const zl::Rect<T>& r, F conv) {
  if (r.left == r.right && r.left == r.top && r.left == r.bottom) return conv(r.left);
  return nb::make_tuple(conv(r.top), conv(r.right), conv(r.bottom), conv(r.left));
}

// None for an unset value. The first table entry equal to the value gives the name, and "?" is
// returned when no entry matches.
template <class Table, class V>
nb::object name_of(const Table& table, const std::optional<V>& v) {
  if (!v) return nb::none();
  for (const auto& [name, value] : table)
    if (value == *v) return nb::str(name);
  return nb::str("?");
}

}  // namespace

EngineError invalid(std::string_view name, std::string_view what) {
  return node_props::invalid(name, what);
}

// Builds the message as "node property `name`: " followed by the grid parser's text.
EngineError grid_error(std::string_view name, std::string_view text) {
  return value_error("node property `" + std::string(name) + "`: " + std::string(text));
}

namespace {

// The layout properties, so that a name is matched once and its parser picked by number.
#define ZAV_PROP_ENUM(p) p,
// Enumerators run 0 to 41 in list order, which is what lets prop_at cast an index straight into a
// Prop.
enum class Prop : std::uint8_t { ZAV_LAYOUT_PROPS(ZAV_PROP_ENUM) };
#undef ZAV_PROP_ENUM
// The same names with their lengths, for messages.
#define ZAV_PROP_VIEW(p) std::string_view(#p),
constexpr std::string_view kPropNames[] = {ZAV_LAYOUT_PROPS(ZAV_PROP_VIEW)};
#undef ZAV_PROP_VIEW
#undef ZAV_LAYOUT_PROPS

// The property at `index` in LAYOUT_PROPS (the enum lists them in that order).
Prop prop_at(std::size_t index) { return static_cast<Prop>(index); }

// The index in LAYOUT_PROPS of a layout property's name, or none.
std::optional<std::size_t> layout_index(std::string_view name) {
  // Built once, on first use. Its keys view the string literals of LAYOUT_PROPS, so they stay
  // valid for the life of the program.
  static const auto by_name = [] {
    std::unordered_map<std::string_view, std::size_t> m;
    for (std::size_t i = 0; i < node_props::LAYOUT_PROPS.size(); ++i)
      m.emplace(node_props::LAYOUT_PROPS[i], i);
    return m;
  }();
  auto it = by_name.find(name);
  if (it == by_name.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Returns none for a name outside the layout vocabulary, so the caller can try other property
// sets. A layout name with a bad value throws instead.
std::optional<Edit> parse_layout(std::string_view name, nb::handle v) {
  auto index = layout_index(name);
  if (!index) return std::nullopt;
  return parse_layout_index(*index, v);
}

// For callers that already know the name is a layout property; an unknown name is treated as an
// internal error, not a user error.
std::optional<Edit> parse_layout_name(std::string_view name, nb::handle v) {
  auto index = layout_index(name);
  if (!index) throw FatalError("parse_layout_name takes only names of LAYOUT_PROPS");
  return parse_layout_index(*index, v);
}

// The value is validated here, so bad input raises when the property is set; the Edit only writes
// the parsed result into a Style later. Each branch either returns an Edit or throws.
std::optional<Edit> parse_layout_index(std::size_t index, nb::handle v) {
  if (index >= std::size(kPropNames)) throw FatalError("parse_layout_index: no such property");
  const std::string_view name = kPropNames[index];  // its length known, for the messages
  const Prop p = prop_at(index);
  auto is = [&](Prop n) { return p == n; };
  if (is(Prop::width) || is(Prop::height)) {
    auto d = dimension(v, name);
    bool w = is(Prop::width);
    return Edit([=](zl::Style& s) { (w ? s.size.width : s.size.height) = d; });
  }
  if (is(Prop::min_width) || is(Prop::min_height)) {
    auto d = dimension(v, name);
    bool w = is(Prop::min_width);
    return Edit([=](zl::Style& s) { (w ? s.min_size.width : s.min_size.height) = d; });
  }
  if (is(Prop::max_width) || is(Prop::max_height)) {
    auto d = dimension(v, name);
    bool w = is(Prop::max_width);
    return Edit([=](zl::Style& s) { (w ? s.max_size.width : s.max_size.height) = d; });
  }
  if (is(Prop::aspect_ratio)) {
    // None clears the ratio. A number must be strictly positive: non_negative lets 0 through, and
    // the next check rejects it.
    if (v.is_none()) return Edit([](zl::Style& s) { s.aspect_ratio.reset(); });
    float r = non_negative(v, name, kAspect);
    if (!(r > 0.0f)) throw invalid(name, kAspect);
    return Edit([=](zl::Style& s) { s.aspect_ratio = r; });
  }
  if (is(Prop::position)) {
    auto p = keyword(v, name, kPosition);
    return Edit([=](zl::Style& s) { s.position = p; });
  }
  if (is(Prop::x) || is(Prop::y)) {
    auto d = length_percentage_auto(v, name);
    bool x = is(Prop::x);
    // x and y are stored as the left and top insets.
    return Edit([=](zl::Style& s) { (x ? s.inset.left : s.inset.top) = d; });
  }
  if (is(Prop::flex_direction)) {
    auto d = keyword(v, name, kDirection);
    return Edit([=](zl::Style& s) { s.flex_direction = d; });
  }
  if (is(Prop::flex_wrap)) {
    auto w = keyword(v, name, kWrap);
    return Edit([=](zl::Style& s) { s.flex_wrap = w; });
  }
  if (is(Prop::align_items) || is(Prop::justify_items)) {
    auto a = keyword(v, name, kItems);
    bool al = is(Prop::align_items);
    return Edit([=](zl::Style& s) { (al ? s.align_items : s.justify_items) = a; });
  }
  if (is(Prop::align_self) || is(Prop::justify_self)) {
    std::optional<zl::AlignItems> a;
    // None clears the self-alignment, leaving the item to follow its container.
    if (!v.is_none()) a = keyword(v, name, kItems);
    bool al = is(Prop::align_self);
    return Edit([=](zl::Style& s) { (al ? s.align_self : s.justify_self) = a; });
  }
  if (is(Prop::justify_content) || is(Prop::align_content)) {
    auto a = keyword(v, name, kContent);
    bool j = is(Prop::justify_content);
    return Edit([=](zl::Style& s) { (j ? s.justify_content : s.align_content) = a; });
  }
  if (is(Prop::gap)) {
    auto g = length_percentage(v, name);
    // Sets both axes. row_gap sets only the height, and column_gap only the width.
    return Edit([=](zl::Style& s) { s.gap.width = s.gap.height = g; });
  }
  if (is(Prop::row_gap)) {
    auto g = length_percentage(v, name);
    return Edit([=](zl::Style& s) { s.gap.height = g; });
  }
  if (is(Prop::column_gap)) {
    auto g = length_percentage(v, name);
    return Edit([=](zl::Style& s) { s.gap.width = g; });
  }
  if (is(Prop::padding)) {
    auto p = length_percentage(v, name);
    // The shorthand sets all four sides. The per-side properties below override one side each.
    return Edit([=](zl::Style& s) { s.padding = {p, p, p, p}; });
  }
  if (is(Prop::padding_top)) {
    auto p = length_percentage(v, name);
    return Edit([=](zl::Style& s) { s.padding.top = p; });
  }
  if (is(Prop::padding_right)) {
    auto p = length_percentage(v, name);
    return Edit([=](zl::Style& s) { s.padding.right = p; });
  }
  if (is(Prop::padding_bottom)) {
    auto p = length_percentage(v, name);
    return Edit([=](zl::Style& s) { s.padding.bottom = p; });
  }
  if (is(Prop::padding_left)) {
    auto p = length_percentage(v, name);
    return Edit([=](zl::Style& s) { s.padding.left = p; });
  }
  if (is(Prop::margin)) {
    // Margins use length_percentage_auto, so unlike padding they accept negatives, "auto" and
    // None.
    auto m = length_percentage_auto(v, name);
    return Edit([=](zl::Style& s) { s.margin = {m, m, m, m}; });
  }
  if (is(Prop::margin_top)) {
    auto m = length_percentage_auto(v, name);
    return Edit([=](zl::Style& s) { s.margin.top = m; });
  }
  if (is(Prop::margin_right)) {
    auto m = length_percentage_auto(v, name);
    return Edit([=](zl::Style& s) { s.margin.right = m; });
  }
  if (is(Prop::margin_bottom)) {
    auto m = length_percentage_auto(v, name);
    return Edit([=](zl::Style& s) { s.margin.bottom = m; });
  }
  if (is(Prop::margin_left)) {
    auto m = length_percentage_auto(v, name);
    return Edit([=](zl::Style& s) { s.margin.left = m; });
  }
  if (is(Prop::flex_grow) || is(Prop::flex_shrink)) {
    // The message names kNonNegative, so 0 is accepted here.
    float f = non_negative(v, name, kNonNegative);
    bool g = is(Prop::flex_grow);
    return Edit([=](zl::Style& s) { (g ? s.flex_grow : s.flex_shrink) = f; });
  }
  if (is(Prop::flex_basis)) {
    auto d = dimension(v, name);
    return Edit([=](zl::Style& s) { s.flex_basis = d; });
  }
  if (is(Prop::display)) {
    auto d = keyword(v, name, kDisplay);
    return Edit([=](zl::Style& s) { s.display = d; });
  }
  if (is(Prop::grid_template_columns) || is(Prop::grid_template_rows)) {
    auto parsed = grid::parse_template_list(track_list_text(v, name));
    if (!parsed) throw grid_error(name, parsed.error());
    bool cols = is(Prop::grid_template_columns);
    // The parsed track list is moved into the closure, and each application copies it into the
    // Style.
    return Edit([cols, list = std::move(parsed).value()](zl::Style& s) {
      (cols ? s.grid.mut().grid_template_columns : s.grid.mut().grid_template_rows) = list;
    });
  }
  if (is(Prop::grid_auto_columns) || is(Prop::grid_auto_rows)) {
    auto parsed = grid::parse_auto_tracks(track_list_text(v, name));
    if (!parsed) throw grid_error(name, parsed.error());
    bool cols = is(Prop::grid_auto_columns);
    return Edit([cols, list = std::move(parsed).value()](zl::Style& s) {
      (cols ? s.grid.mut().grid_auto_columns : s.grid.mut().grid_auto_rows) = list;
    });
  }
  if (is(Prop::grid_auto_flow)) {
    auto f = keyword(v, name, kFlow);
    return Edit([=](zl::Style& s) { s.grid_auto_flow = f; });
  }
  if (is(Prop::grid_column) || is(Prop::grid_row)) {
    auto p = line_placement(v, name);
    bool col = is(Prop::grid_column);
    return Edit(
        [=](zl::Style& s) { (col ? s.grid.mut().grid_column : s.grid.mut().grid_row) = p; });
  }
  // Reached only if a Prop has no branch above.
  throw FatalError("parse_layout_index: a layout property without a parser");
}

// Returns none for a name it does not know. Every value returned here is one the matching parser
// accepts.
std::optional<nb::object> read_layout(std::string_view name, const zl::Style& s) {
  auto is = [&](std::string_view n) { return name == n; };
  auto lpa = [](const zl::Dimension& d) { return dimension_to_py(d); };
  auto lp = [](const zl::LengthPercentage& d) { return length_percentage_to_py(d); };
  if (is("width"sv)) return dimension_to_py(s.size.width);
  if (is("height"sv)) return dimension_to_py(s.size.height);
  if (is("flex_basis"sv)) return dimension_to_py(s.flex_basis);
  if (is("min_width"sv)) return lpa(s.min_size.width);
  if (is("min_height"sv)) return lpa(s.min_size.height);
  if (is("max_width"sv)) return lpa(s.max_size.width);
  if (is("max_height"sv)) return lpa(s.max_size.height);
  if (is("x"sv)) return lpa(s.inset.left);
  if (is("y"sv)) return lpa(s.inset.top);
  if (is("margin_top"sv)) return lpa(s.margin.top);
  if (is("margin_right"sv)) return lpa(s.margin.right);
  if (is("margin_bottom"sv)) return lpa(s.margin.bottom);
  if (is("margin_left"sv)) return lpa(s.margin.left);
  if (is("margin"sv)) return sides_to_py(s.margin, lpa);
  if (is("padding_top"sv)) return lp(s.padding.top);
  if (is("padding_right"sv)) return lp(s.padding.right);
  if (is("padding_bottom"sv)) return lp(s.padding.bottom);
  if (is("padding_left"sv)) return lp(s.padding.left);
  if (is("padding"sv)) return sides_to_py(s.padding, lp);
  // Reading "gap" reports the column gap only, so after different row_gap and column_gap values it
  // does not reflect the row side.
  if (is("gap"sv) || is("column_gap"sv)) return lp(s.gap.width);
  if (is("row_gap"sv)) return lp(s.gap.height);
  // None when no aspect ratio is set, which matches setting it to None.
  if (is("aspect_ratio"sv)) return s.aspect_ratio ? float_of(*s.aspect_ratio) : nb::none();
  if (is("flex_grow"sv)) return float_of(s.flex_grow);
  if (is("flex_shrink"sv)) return float_of(s.flex_shrink);
  if (is("position"sv))
    return nb::str(s.position == zl::Position::Relative ? "relative" : "absolute");
  if (is("display"sv))
    return nb::str(s.display == zl::Display::Flex   ? "flex"
                   : s.display == zl::Display::Grid ? "grid"
                                                    : "?");
  if (is("flex_direction"sv))
    return nb::str(s.flex_direction == zl::FlexDirection::Row      ? "horizontal"
                   : s.flex_direction == zl::FlexDirection::Column ? "vertical"
                                                                   : "?");
  if (is("flex_wrap"sv))
    return nb::str(s.flex_wrap == zl::FlexWrap::NoWrap ? "no_wrap"
                   : s.flex_wrap == zl::FlexWrap::Wrap ? "wrap"
                                                       : "?");
  if (is("grid_auto_flow"sv))
    return name_of(kFlow, std::optional<zl::GridAutoFlow>(s.grid_auto_flow));
  if (is("align_items"sv)) return name_of(kItems, s.align_items);
  if (is("justify_items"sv)) return name_of(kItems, s.justify_items);
  if (is("align_self"sv)) return name_of(kItems, s.align_self);
  if (is("justify_self"sv)) return name_of(kItems, s.justify_self);
  if (is("align_content"sv)) return name_of(kContent, s.align_content);
  if (is("justify_content"sv)) return name_of(kContent, s.justify_content);
  if (is("grid_template_columns"sv))
    return str_of(grid::template_text(s.grid->grid_template_columns));
  if (is("grid_template_rows"sv)) return str_of(grid::template_text(s.grid->grid_template_rows));
  if (is("grid_auto_columns"sv)) return str_of(grid::auto_tracks_text(s.grid->grid_auto_columns));
  if (is("grid_auto_rows"sv)) return str_of(grid::auto_tracks_text(s.grid->grid_auto_rows));
  if (is("grid_column"sv)) return str_of(grid::placement_text_line(s.grid->grid_column));
  if (is("grid_row"sv)) return str_of(grid::placement_text_line(s.grid->grid_row));
  return std::nullopt;
}

}  // namespace engine_py::node_layout

/*
 * Turns Python values given for layout properties into edits of a layout style, and turns style
 * fields back into Python values. One table of rows pairs each property name with a parser and a
 * reader. The parser checks and converts the value at once and returns a closure that writes it
 * into a style; the reader converts one style field. parse_layout finds a row by name through an
 * index built on first use, and parse_layout_index runs that row's parser. read_layout finds the
 * row and runs its reader, and LAYOUT_PROPS lists the names in table order. Bad values throw an
 * error that names the property and the accepted form; grid track and line errors carry the grid
 * parser's own message.
 */
#include "engine_py/props/node_layout.h"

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

// Maps four placement names to the codes 0 to 3, in this order.
const std::pair<const char*, std::uint8_t> PLACEMENTS[4] = {
    {"below", 0}, {"above", 1}, {"start", 2}, {"end", 3}};

}  // namespace engine_py::node_layout

namespace engine_py::node_layout {
namespace {

// Texts of the accepted forms, placed in the errors that invalid() builds when a value is
// rejected.
constexpr const char* kDimension = "a number, \"auto\", or a percentage like \"50%\"";
constexpr const char* kLengthPercentage = "a non-negative number or a percentage like \"50%\"";
constexpr const char* kLengthPercentageAuto =
    "a number, a percentage like \"50%\", \"auto\", or None";
constexpr std::string_view kNonNegative = "a non-negative number";
constexpr std::string_view kAspect = "a positive number or None";
constexpr const char* kLine = "a line like 2, \"span 2\", \"1 / 3\", or \"auto\"";
constexpr const char* kTrackList =
    "a track list like \"200 1fr auto\", [200, \"1fr\", \"auto\"], or 96";

// Keyword tables from the accepted Python text to the layout enum. name_of reads a value back as
// the first name in its table that matches, so table order decides the name that is shown.
constexpr std::pair<const char*, zl::Position> kPosition[] = {{"relative", zl::Position::Relative},
                                                              {"absolute", zl::Position::Absolute}};
constexpr std::pair<const char*, zl::FlexDirection> kDirection[] = {
    {"horizontal", zl::FlexDirection::Row}, {"vertical", zl::FlexDirection::Column}};
constexpr std::pair<const char*, zl::FlexWrap> kWrap[] = {{"no_wrap", zl::FlexWrap::NoWrap},
                                                          {"wrap", zl::FlexWrap::Wrap}};
constexpr std::pair<const char*, zl::Display> kDisplay[] = {{"flex", zl::Display::Flex},
                                                            {"grid", zl::Display::Grid}};
// "dense" and "row dense" both map to RowDense; because "row dense" comes first, a style set with
// "dense" reads back as "row dense".
constexpr std::pair<const char*, zl::GridAutoFlow> kFlow[] = {
    {"row", zl::GridAutoFlow::Row},
    {"column", zl::GridAutoFlow::Column},
    {"row dense", zl::GridAutoFlow::RowDense},
    {"column dense", zl::GridAutoFlow::ColumnDense},
    {"dense", zl::GridAutoFlow::RowDense}};
// "start"/"end" and "flex_start"/"flex_end" are distinct values here, not aliases.
constexpr std::pair<const char*, zl::AlignItems> kItems[] = {
    {"start", zl::AlignItems::Start},          {"end", zl::AlignItems::End},
    {"flex_start", zl::AlignItems::FlexStart}, {"flex_end", zl::AlignItems::FlexEnd},
    {"center", zl::AlignItems::Center},        {"baseline", zl::AlignItems::Baseline},
    {"stretch", zl::AlignItems::Stretch}};
// The content table has no "baseline" but adds the three space_* values, as kContentDoc says.
constexpr std::pair<const char*, zl::AlignContent> kContent[] = {
    {"start", zl::AlignContent::Start},
    {"end", zl::AlignContent::End},
    {"flex_start", zl::AlignContent::FlexStart},
    {"flex_end", zl::AlignContent::FlexEnd},
    {"center", zl::AlignContent::Center},
    {"stretch", zl::AlignContent::Stretch},
    {"space_between", zl::AlignContent::SpaceBetween},
    {"space_around", zl::AlignContent::SpaceAround},
    {"space_evenly", zl::AlignContent::SpaceEvenly}};

// Python's bool is a subclass of int, so bools are turned away here explicitly. Narrowing the
// double to float can turn a huge number into infinity, which callers catch with isfinite.
std::optional<float> number_f32(nb::handle v) {
  if (node_props::is_bool(v)) return std::nullopt;
  auto d = node_props::to_number(v);
  if (!d) return std::nullopt;
  return static_cast<float>(*d);
}

// Rejects non-numbers, NaN, infinities and negatives; -0.0 passes, since -0.0 < 0 is false.
std::optional<float> try_non_negative(nb::handle v) {
  auto f = number_f32(v);
  if (!f || !std::isfinite(*f) || *f < 0.0f) return std::nullopt;
  return f;
}

// `what` becomes the accepted-form text of the thrown error.
float non_negative(nb::handle v, std::string_view name, std::string_view what) {
  auto f = try_non_negative(v);
  if (!f) throw invalid(name, what);
  return *f;
}

// Accepts only text ending in '%'. The part before it is trimmed and read as a decimal, then
// divided by 100: "50%" gives 0.5 and " 12.5 %" gives 0.125. Negative, NaN and infinite
// percentages are rejected.
std::optional<float> percent(nb::handle v) {
  auto s = node_props::to_string(v);
  if (!s || s->empty() || s->back() != '%') return std::nullopt;
  auto f = grid::read_decimal(grid::trim(std::string_view(*s).substr(0, s->size() - 1)));
  if (!f || !std::isfinite(*f) || *f < 0.0f) return std::nullopt;
  return *f / 100.0f;
}

// Only the exact, case-sensitive str "auto" matches; non-str objects are not converted.
bool is_auto(nb::handle v) {
  auto s = node_props::is_str(v) ? node_props::to_string(v) : std::nullopt;
  return s && *s == "auto";
}

// Tried in order: non-negative number, "auto", percentage. A negative number fails the first and
// last tests and ends in the error.
zl::Dimension dimension(nb::handle v, std::string_view name) {
  if (auto f = try_non_negative(v)) return zl::Dimension::length(*f);
  if (is_auto(v)) return zl::Dimension::auto_();
  if (auto p = percent(v)) return zl::Dimension::percent(*p);
  throw invalid(name, kDimension);
}

zl::LengthPercentage length_percentage(nb::handle v, std::string_view name) {
  if (auto f = try_non_negative(v)) return zl::LengthPercentage::length(*f);
  if (auto p = percent(v)) return zl::LengthPercentage::percent(*p);
  throw invalid(name, kLengthPercentage);
}

// Unlike dimension(), any finite number is accepted here, negative ones included, because offsets
// and margins may be negative. None counts as "auto".
zl::Dimension length_percentage_auto(nb::handle v, std::string_view name) {
  if (v.is_none() || is_auto(v)) return zl::Dimension::auto_();
  if (auto f = number_f32(v); f && std::isfinite(*f)) return zl::Dimension::length(*f);
  if (auto p = percent(v)) return zl::Dimension::percent(*p);
  throw invalid(name, kLengthPercentageAuto);
}

// `r.error()` is the lookup's own text, passed to invalid() as the accepted form.
template <class Table>
auto keyword(nb::handle v, std::string_view name, const Table& table) {
  // Any object other than a str counts as a text that matches nothing.
  auto r = lookup(table, node_props::to_string(v).value_or(std::string()));
  if (!r) throw invalid(name, r.error());
  return r.value();
}

// Builds the text form of a track list. A str passes through unchanged, a single number becomes
// its number_text, and any other iterable becomes its items joined by single spaces, so [200,
// "1fr", "auto"] becomes "200 1fr auto".
std::string track_list_text(nb::handle v, std::string_view name) {
  if (auto s = node_props::to_string(v)) return *s;
  // A str object that to_string still turned away is rejected here instead of being iterated
  // character by character.
  if (node_props::is_str(v)) throw invalid(name, kTrackList);
  auto item_text = [&](nb::handle item) -> std::string {
    if (auto s = node_props::to_string(item)) return *s;
    // Nested items must be strs or non-negative numbers; a bool item is rejected even though it is
    // numeric.
    if (node_props::is_str(item) || node_props::is_bool(item)) throw invalid(name, kTrackList);
    auto f = try_non_negative(item);
    if (!f) throw invalid(name, kTrackList);
    return grid::number_text(*f);
  };
  // Bools are checked before to_number, so True is not taken as a track size of 1.
  if (node_props::is_bool(v)) throw invalid(name, kTrackList);
  if (node_props::to_number(v)) return item_text(v);
  // Any non-iterable object lands here; the TypeError that PyObject_GetIter raised is cleared and
  // replaced by the property error.
  PyObject* it = PyObject_GetIter(v.ptr());
  if (!it) {
    PyErr_Clear();
    throw invalid(name, kTrackList);
  }
  // All items are gathered before any is converted, so a failing iterator raises its own exception
  // rather than a property error.
  std::vector<nb::object> items;
  while (PyObject* item = PyIter_Next(it)) items.push_back(nb::steal(item));
  Py_DECREF(it);
  if (PyErr_Occurred()) throw nb::python_error();  // the iteration's own error
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ' ';
    out += item_text(item);
  }
  return out;
}

// Ints are first written as decimal text, so 2 and "2" go through the same grid parser and give
// the same placement.
zl::GridPlacement line_placement(nb::handle v, std::string_view name) {
  std::string text;
  if (node_props::is_bool(v)) throw invalid(name, kLine);
  if (PyLong_Check(v.ptr())) {
    int overflow = 0;
    long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    // PyLong_AsLongLongAndOverflow flags ints outside long long through `overflow`; -1 together
    // with a pending error is its failure signal. Either way the Python error is cleared and the
    // property error thrown instead.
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
  if (!p) throw grid_error(name, p.error());
  return p.value();
}

using Edit = node_props::LayoutEdit;

// Passing the length keeps any embedded NUL characters in the Python str.
nb::object str_of(const std::string& t) { return nb::str(t.c_str(), t.size()); }

nb::object float_of(float v) { return nb::float_(static_cast<double>(v)); }

// A stored fraction reads back as the value times 100, formatted by format_number_f32, with a
// trailing '%', so 0.5 reads back in the form "50%" accepted above.
nb::object percent_text(float fraction) {
  return str_of(zav::geom::format_number_f32(fraction * 100.0f) + "%");
}

// The default branch covers auto and any other kind, reading back as "auto".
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

nb::object length_percentage_to_py(const zl::LengthPercentage& d) {
  if (d.kind == zl::LengthPercentage::Kind::Length) return float_of(d.value);
  return percent_text(d.value);
}

template <class T, class F>
nb::object sides_to_py(const zl::Rect<T>& r, F conv) {
  // Equal sides read back as one value, so padding=8 reads back as 8.0; otherwise a tuple in top,
  // right, bottom, left order.
  if (r.left == r.right && r.left == r.top && r.left == r.bottom) return conv(r.left);
  return nb::make_tuple(conv(r.top), conv(r.right), conv(r.bottom), conv(r.left));
}

// An empty optional reads back as None, and a value that no table name maps to reads back as "?".
template <class Table, class V>
nb::object name_of(const Table& table, const std::optional<V>& v) {
  if (!v) return nb::none();
  for (const auto& [name, value] : table)
    if (value == *v) return nb::str(name);
  // Reached only if an enum value in the style has no name in the table.
  return nb::str("?");
}

}  // namespace

// Layout properties share the node property error format through node_props::invalid.
EngineError invalid(std::string_view name, std::string_view what) {
  return node_props::invalid(name, what);
}

// Unlike invalid(), the message is the grid parser's text as it stands, with no list of accepted
// forms.
EngineError grid_error(std::string_view name, std::string_view text) {
  return value_error("node property `" + std::string(name) + "`: " + std::string(text));
}

namespace {

using V = nb::handle;
using N = std::string_view;

// Field accessors: each names one place in a style, for writing and for reading back.
#define ZAV_FIELD(id, expr) constexpr auto id = [](auto& s) -> auto& { return expr; };
// Each accessor is a generic lambda returning auto&, so the same accessor yields a mutable
// reference inside an edit and a const one inside a reader.
ZAV_FIELD(kWidth, s.size.width)
ZAV_FIELD(kHeight, s.size.height)
ZAV_FIELD(kMinWidth, s.min_size.width)
ZAV_FIELD(kMinHeight, s.min_size.height)
ZAV_FIELD(kMaxWidth, s.max_size.width)
ZAV_FIELD(kMaxHeight, s.max_size.height)
ZAV_FIELD(kLeft, s.inset.left)
ZAV_FIELD(kTop, s.inset.top)
ZAV_FIELD(kPositionField, s.position)
ZAV_FIELD(kDirectionField, s.flex_direction)
ZAV_FIELD(kWrapField, s.flex_wrap)
ZAV_FIELD(kAlignItems, s.align_items)
ZAV_FIELD(kJustifyItems, s.justify_items)
ZAV_FIELD(kAlignSelf, s.align_self)
ZAV_FIELD(kJustifySelf, s.justify_self)
ZAV_FIELD(kJustifyContent, s.justify_content)
ZAV_FIELD(kAlignContent, s.align_content)
ZAV_FIELD(kGapWidth, s.gap.width)
ZAV_FIELD(kGapHeight, s.gap.height)
ZAV_FIELD(kPadding, s.padding)
ZAV_FIELD(kPaddingTop, s.padding.top)
ZAV_FIELD(kPaddingRight, s.padding.right)
ZAV_FIELD(kPaddingBottom, s.padding.bottom)
ZAV_FIELD(kPaddingLeft, s.padding.left)
ZAV_FIELD(kMargin, s.margin)
ZAV_FIELD(kMarginTop, s.margin.top)
ZAV_FIELD(kMarginRight, s.margin.right)
ZAV_FIELD(kMarginBottom, s.margin.bottom)
ZAV_FIELD(kMarginLeft, s.margin.left)
ZAV_FIELD(kFlexGrow, s.flex_grow)
ZAV_FIELD(kFlexShrink, s.flex_shrink)
ZAV_FIELD(kFlexBasis, s.flex_basis)
ZAV_FIELD(kDisplayField, s.display)
ZAV_FIELD(kFlowField, s.grid_auto_flow)
#undef ZAV_FIELD

// Grid fields sit in the style's shared grid block: written through a copy of their own.
#define ZAV_GRID_FIELD(id, member)                                       \
  constexpr auto id = [](auto& s) -> auto& {                             \
    if constexpr (std::is_const_v<std::remove_reference_t<decltype(s)>>) \
      return s.grid->member;                                             \
    else                                                                 \
      return s.grid.mut().member;                                        \
  };
ZAV_GRID_FIELD(kTemplateColumns, grid_template_columns)
ZAV_GRID_FIELD(kTemplateRows, grid_template_rows)
ZAV_GRID_FIELD(kAutoColumns, grid_auto_columns)
ZAV_GRID_FIELD(kAutoRows, grid_auto_rows)
ZAV_GRID_FIELD(kGridColumn, grid_column)
ZAV_GRID_FIELD(kGridRow, grid_row)
#undef ZAV_GRID_FIELD

// ---- value parsers a row names ----
template <const auto& Table>
auto keyword_in(V v, N name) {
  // The table is a reference template parameter so that every instantiation is a plain function
  // whose pointer a row can store.
  return keyword(v, name, Table);
}

// None gives an empty optional, leaving the field unset (align_self, justify_self); any other
// value must be a keyword in the table.
template <const auto& Table>
auto optional_keyword_in(V v, N name) {
  using Value = decltype(keyword(v, name, Table));
  if (v.is_none()) return std::optional<Value>();
  return std::optional<Value>(keyword(v, name, Table));
}

float flex_factor(V v, N name) { return non_negative(v, name, kNonNegative); }

// None clears the ratio. Zero passes non_negative but fails the strict test, so only positive
// finite ratios are stored; a negative one also reports kAspect.
std::optional<float> aspect(V v, N name) {
  if (v.is_none()) return std::nullopt;
  float r = non_negative(v, name, kAspect);
  if (!(r > 0.0f)) throw invalid(name, kAspect);
  return r;
}

// The value is parsed once and copied to all four sides, so padding=8 sets top, right, bottom and
// left to 8.
template <class Rect, auto Part>
Rect all_sides(V v, N name) {
  auto x = Part(v, name);
  return {x, x, x, x};
}

// Template lists and auto track lists share the text conversion but use different grid parsers;
// the parsed vector is moved out of the result.
auto template_list(V v, N name) {
  auto parsed = grid::parse_template_list(track_list_text(v, name));
  if (!parsed) throw grid_error(name, parsed.error());
  return std::move(parsed).value();
}

auto auto_tracks(V v, N name) {
  auto parsed = grid::parse_auto_tracks(track_list_text(v, name));
  if (!parsed) throw grid_error(name, parsed.error());
  return std::move(parsed).value();
}

// ---- readers a row names ----
template <const auto& Table>
using ValueOf = std::decay_t<decltype(std::begin(Table)->second)>;

// ValueOf is the enum type of the table's second column.
template <const auto& Table>
nb::object name_in(const ValueOf<Table>& v) {
  return name_of(Table, std::optional(v));
}

template <const auto& Table>
nb::object optional_name_in(const std::optional<ValueOf<Table>>& v) {
  return name_of(Table, v);
}

// An unset optional float reads back as None.
nb::object optional_float(const std::optional<float>& v) { return v ? float_of(*v) : nb::none(); }

nb::object dimension_sides(const zl::Rect<zl::Dimension>& r) {
  return sides_to_py(r, dimension_to_py);
}

nb::object length_percentage_sides(const zl::Rect<zl::LengthPercentage>& r) {
  return sides_to_py(r, length_percentage_to_py);
}

// Grid fields always read back as text, so a list or number given on write comes back as a single
// track string.
nb::object template_text(const std::vector<zl::TemplateComponent>& list) {
  return str_of(grid::template_text(list));
}

nb::object auto_tracks_text(const std::vector<zl::TrackSize>& list) {
  return str_of(grid::auto_tracks_text(list));
}

nb::object placement_text(const zl::GridPlacement& line) {
  return str_of(grid::placement_text_line(line));
}

// ---- rows ----
using LayoutRow = node_props::PropertyRow<Edit (*)(V, N), nb::object (*)(const zl::Style&)>;

// A style edit that stores what `Parse` reads from the value in the field `Field` names.
template <auto Parse, auto Field>
Edit store(V v, N name) {
  // The value is parsed when the edit is built, so a bad value throws at parse time and never
  // while the edit is applied; the closure holds its own copy of the parsed value.
  return [x = Parse(v, name)](zl::Style& s) { Field(s) = x; };
}

// A field read back through `ToPy`.
template <auto ToPy, auto Field>
nb::object show(const zl::Style& s) {
  // On a const style, grid accessors read through `s.grid->` and never call mut().
  return ToPy(Field(s));
}

// Every kind takes the layout properties; help() lists them under this heading.
constexpr node_props::Applies kLayout{"layout"};

// The row of a property that is one field of the style.
template <auto Parse, auto ToPy, auto Field>
constexpr LayoutRow field(std::string_view name, const char* doc) {
  // The row's name is what each parser gets as `name` for its error messages.
  return {name, kLayout, store<Parse, Field>, show<ToPy, Field>, doc};
}

// `gap` sets both gaps and reads back the column gap.
Edit gap_edit(V v, N name) {
  // row_gap and column_gap below each set only one of the two gaps.
  return [g = length_percentage(v, name)](zl::Style& s) { s.gap.width = s.gap.height = g; };
}

using Dim = zl::Dimension;
using LP = zl::LengthPercentage;
// Aliases as constexpr function pointers so rows can pass them as template arguments.
constexpr auto kDim = dimension;
constexpr auto kDimPy = dimension_to_py;
constexpr auto kLP = length_percentage;
constexpr auto kLPPy = length_percentage_to_py;
constexpr auto kLPA = length_percentage_auto;

// The help of the layout values several properties share.
constexpr const char* kSizeDoc = "a number, \"auto\" or \"50%\"";
constexpr const char* kOffsetDoc = "number, \"50%\", \"auto\" or None";
constexpr const char* kLengthDoc = "number >= 0 or \"50%\"";
constexpr const char* kAlignDoc =
    "\"start\", \"end\", \"flex_start\", \"flex_end\", \"center\", \"baseline\", "
    "\"stretch\"";
constexpr const char* kContentDoc =
    "as align_items without baseline, plus \"space_between\", \"space_around\", "
    "\"space_evenly\"";
constexpr const char* kTracksDoc = "\"200 1fr auto\", [200, \"1fr\"] or 96";
constexpr const char* kLineDoc = "2, \"span 2\", \"1 / 3\" or \"auto\"";

// Every layout property, in the order of LAYOUT_PROPS.
constexpr LayoutRow kLayoutRows[] = {
    field<kDim, kDimPy, kWidth>("width", kSizeDoc),
    field<kDim, kDimPy, kHeight>("height", kSizeDoc),
    field<kDim, kDimPy, kMinWidth>("min_width", kSizeDoc),
    field<kDim, kDimPy, kMinHeight>("min_height", kSizeDoc),
    field<kDim, kDimPy, kMaxWidth>("max_width", kSizeDoc),
    field<kDim, kDimPy, kMaxHeight>("max_height", kSizeDoc),
    field<aspect, optional_float, [](auto& s) -> auto& { return s.aspect_ratio; }>(
        "aspect_ratio", "number or None"),
    field<keyword_in<kPosition>, name_in<kPosition>, kPositionField>("position",
                                                                     "\"relative\", \"absolute\""),
    field<kLPA, kDimPy, kLeft>("x", kOffsetDoc),
    field<kLPA, kDimPy, kTop>("y", kOffsetDoc),
    field<keyword_in<kDirection>, name_in<kDirection>, kDirectionField>(
        "flex_direction", "\"horizontal\", \"vertical\""),
    field<keyword_in<kWrap>, name_in<kWrap>, kWrapField>("flex_wrap", "\"no_wrap\", \"wrap\""),
    field<keyword_in<kItems>, optional_name_in<kItems>, kAlignItems>("align_items", kAlignDoc),
    field<keyword_in<kContent>, optional_name_in<kContent>, kJustifyContent>("justify_content",
                                                                             kContentDoc),
    {"gap", kLayout, gap_edit, show<kLPPy, kGapWidth>, kLengthDoc},
    field<all_sides<zl::Rect<LP>, kLP>, length_percentage_sides, kPadding>("padding", kLengthDoc),
    field<kLP, kLPPy, kPaddingTop>("padding_top", kLengthDoc),
    field<kLP, kLPPy, kPaddingRight>("padding_right", kLengthDoc),
    field<kLP, kLPPy, kPaddingBottom>("padding_bottom", kLengthDoc),
    field<kLP, kLPPy, kPaddingLeft>("padding_left", kLengthDoc),
    field<flex_factor, float_of, kFlexGrow>("flex_grow", "number >= 0"),
    field<flex_factor, float_of, kFlexShrink>("flex_shrink", "number >= 0"),
    field<kDim, kDimPy, kFlexBasis>("flex_basis", kSizeDoc),
    field<optional_keyword_in<kItems>, optional_name_in<kItems>, kAlignSelf>("align_self",
                                                                             kAlignDoc),
    field<all_sides<zl::Rect<Dim>, kLPA>, dimension_sides, kMargin>("margin", kOffsetDoc),
    field<kLPA, kDimPy, kMarginTop>("margin_top", kOffsetDoc),
    field<kLPA, kDimPy, kMarginRight>("margin_right", kOffsetDoc),
    field<kLPA, kDimPy, kMarginBottom>("margin_bottom", kOffsetDoc),
    field<kLPA, kDimPy, kMarginLeft>("margin_left", kOffsetDoc),
    field<keyword_in<kDisplay>, name_in<kDisplay>, kDisplayField>("display", "\"flex\", \"grid\""),
    field<template_list, template_text, kTemplateColumns>("grid_template_columns", kTracksDoc),
    field<template_list, template_text, kTemplateRows>("grid_template_rows", kTracksDoc),
    field<auto_tracks, auto_tracks_text, kAutoColumns>("grid_auto_columns", kTracksDoc),
    field<auto_tracks, auto_tracks_text, kAutoRows>("grid_auto_rows", kTracksDoc),
    field<keyword_in<kFlow>, name_in<kFlow>, kFlowField>(
        "grid_auto_flow", "\"row\", \"column\", \"row dense\", \"column dense\", \"dense\""),
    field<line_placement, placement_text, kGridColumn>("grid_column", kLineDoc),
    field<line_placement, placement_text, kGridRow>("grid_row", kLineDoc),
    field<kLP, kLPPy, kGapHeight>("row_gap", kLengthDoc),
    field<kLP, kLPPy, kGapWidth>("column_gap", kLengthDoc),
    field<keyword_in<kItems>, optional_name_in<kItems>, kJustifyItems>("justify_items", kAlignDoc),
    field<optional_keyword_in<kItems>, optional_name_in<kItems>, kJustifySelf>("justify_self",
                                                                               kAlignDoc),
    field<keyword_in<kContent>, optional_name_in<kContent>, kAlignContent>("align_content",
                                                                           kContentDoc),
};

// The index in LAYOUT_PROPS of a layout property's name, or none.
std::optional<std::size_t> layout_index(std::string_view name) {
  // Built once, on the first call; the keys view the row names, which are string literals and
  // outlive the map. If a name appeared twice, emplace would keep the first index.
  static const auto by_name = [] {
    std::unordered_map<std::string_view, std::size_t> m;
    for (std::size_t i = 0; i < std::size(kLayoutRows); ++i) m.emplace(kLayoutRows[i].name, i);
    return m;
  }();
  auto it = by_name.find(name);
  if (it == by_name.end()) return std::nullopt;
  return it->second;
}

}  // namespace

}  // namespace engine_py::node_layout

namespace engine_py::node_props {
namespace {
// The names are taken from kLayoutRows at compile time, so LAYOUT_PROPS[i] always names
// kLayoutRows[i] and the indices from layout_index fit both.
constexpr auto kLayoutNames = names_of(node_layout::kLayoutRows);
}  // namespace
const std::span<const char* const> LAYOUT_PROPS{kLayoutNames};
}  // namespace engine_py::node_props

namespace engine_py::node_layout {

// An unknown name gives none; a known name with a bad value throws instead.
std::optional<Edit> parse_layout(std::string_view name, nb::handle v) {
  auto index = layout_index(name);
  if (!index) return std::nullopt;
  return parse_layout_index(*index, v);
}

std::optional<Edit> parse_layout_index(std::size_t index, nb::handle v) {
  // An index past the table is a fatal error rather than none, unlike an unknown name in
  // parse_layout.
  if (index >= std::size(kLayoutRows)) throw FatalError("parse_layout_index: no such property");
  const LayoutRow& row = kLayoutRows[index];
  return row.parse(v, row.name);
}

// Adds one help entry per row, in table order, under the "layout" heading.
void help(std::vector<node_props::PropertyHelp>& out) { node_props::add_help(kLayoutRows, out); }

// Unknown names give none, as in parse_layout; known names always give a Python object from the
// row's reader.
std::optional<nb::object> read_layout(std::string_view name, const zl::Style& s) {
  const LayoutRow* row = node_props::row_named(kLayoutRows, name);
  if (!row) return std::nullopt;
  return row->read(s);
}

}  // namespace engine_py::node_layout

// The layout style of one box: everything the layout engine lays a box out from.
// A plain copyable record with equality; the defaults are the CSS initial values,
// except that a box is a flex container unless told otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "layout/on_write.h"

namespace zav::layout {

// A length (logical pixels), a percentage (stored as a fraction: 50% is 0.5) or auto.
struct Dimension {
  enum class Kind : std::uint8_t { Auto, Length, Percent };
  Kind kind = Kind::Auto;
  float value = 0.0f;

  static constexpr Dimension length(float v) { return {Kind::Length, v}; }
  static constexpr Dimension percent(float fraction) { return {Kind::Percent, fraction}; }
  static constexpr Dimension auto_() { return {Kind::Auto, 0.0f}; }
  constexpr bool is_auto() const { return kind == Kind::Auto; }
  friend constexpr bool operator==(const Dimension&, const Dimension&) = default;
};

// Margins and insets take the same three forms as sizes.
using LengthPercentageAuto = Dimension;

// A length or a percentage (padding, border, gaps): never auto.
struct LengthPercentage {
  enum class Kind : std::uint8_t { Length, Percent };
  Kind kind = Kind::Length;
  float value = 0.0f;

  static constexpr LengthPercentage length(float v) { return {Kind::Length, v}; }
  static constexpr LengthPercentage percent(float fraction) { return {Kind::Percent, fraction}; }
  friend constexpr bool operator==(const LengthPercentage&, const LengthPercentage&) = default;
};

template <class T>
struct Size {
  T width{};
  T height{};
  friend constexpr bool operator==(const Size&, const Size&) = default;
};

template <class T>
struct Rect {
  T left{};
  T right{};
  T top{};
  T bottom{};
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

template <class T>
struct Point {
  T x{};
  T y{};
  friend constexpr bool operator==(const Point&, const Point&) = default;
};

enum class Display : std::uint8_t { Flex, Grid, None };
enum class Position : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };  // wrap-reverse is never set

// align-items, align-self, justify-items, justify-self.
enum class AlignItems : std::uint8_t { Start, End, FlexStart, FlexEnd, Center, Baseline, Stretch };
using AlignSelf = AlignItems;
using JustifyItems = AlignItems;
using JustifySelf = AlignItems;

// align-content, justify-content.
enum class AlignContent : std::uint8_t {
  Start,
  End,
  FlexStart,
  FlexEnd,
  Center,
  Stretch,
  SpaceBetween,
  SpaceAround,
  SpaceEvenly,
};
using JustifyContent = AlignContent;

// ---- grid tracks ----

// The minimum of a track sizing function.
struct MinTrackSize {
  enum class Kind : std::uint8_t { Length, Percent, Auto, MinContent, MaxContent };
  Kind kind = Kind::Auto;
  float value = 0.0f;
  friend constexpr bool operator==(const MinTrackSize&, const MinTrackSize&) = default;
};

// The maximum of a track sizing function. FitContentLength / FitContentPercent carry the
// fit-content limit; Fraction carries the fr factor.
struct MaxTrackSize {
  enum class Kind : std::uint8_t {
    Length,
    Percent,
    Auto,
    MinContent,
    MaxContent,
    FitContentLength,
    FitContentPercent,
    Fraction,
  };
  Kind kind = Kind::Auto;
  float value = 0.0f;
  friend constexpr bool operator==(const MaxTrackSize&, const MaxTrackSize&) = default;
};

// One track sizing function: minmax(min, max). Single keywords map to pairs:
// 100 -> (100, 100), 1fr -> (auto, 1fr), auto -> (auto, auto), fit-content(L) -> (auto, fit-content
// L).
struct TrackSize {
  MinTrackSize min;
  MaxTrackSize max;

  static constexpr TrackSize length(float v) {
    return {{MinTrackSize::Kind::Length, v}, {MaxTrackSize::Kind::Length, v}};
  }
  static constexpr TrackSize percent(float f) {
    return {{MinTrackSize::Kind::Percent, f}, {MaxTrackSize::Kind::Percent, f}};
  }
  static constexpr TrackSize fr(float f) {
    return {{MinTrackSize::Kind::Auto, 0}, {MaxTrackSize::Kind::Fraction, f}};
  }
  static constexpr TrackSize auto_() { return {}; }
  static constexpr TrackSize min_content() {
    return {{MinTrackSize::Kind::MinContent, 0}, {MaxTrackSize::Kind::MinContent, 0}};
  }
  static constexpr TrackSize max_content() {
    return {{MinTrackSize::Kind::MaxContent, 0}, {MaxTrackSize::Kind::MaxContent, 0}};
  }
  static constexpr TrackSize fit_content_length(float v) {
    return {{MinTrackSize::Kind::Auto, 0}, {MaxTrackSize::Kind::FitContentLength, v}};
  }
  static constexpr TrackSize fit_content_percent(float f) {
    return {{MinTrackSize::Kind::Auto, 0}, {MaxTrackSize::Kind::FitContentPercent, f}};
  }
  static constexpr TrackSize minmax(MinTrackSize lo, MaxTrackSize hi) { return {lo, hi}; }
  friend constexpr bool operator==(const TrackSize&, const TrackSize&) = default;
};

// Names given to one grid line (for example "[col-end col]"). Usually empty.
using LineNames = std::vector<std::string>;

struct RepetitionCount {
  enum class Kind : std::uint8_t { Count, AutoFill, AutoFit };
  Kind kind = Kind::Count;
  std::uint16_t count = 1;  // used when kind == Count; at least 1
  friend constexpr bool operator==(const RepetitionCount&, const RepetitionCount&) = default;
};

// repeat(count, tracks). `line_names`, when not empty, has tracks.size() + 1 entries: the
// names of the line before each track and after the last one, inside one repetition.
struct Repetition {
  RepetitionCount count;
  std::vector<TrackSize> tracks;
  std::vector<LineNames> line_names;
  friend bool operator==(const Repetition&, const Repetition&) = default;
};

// One entry of grid-template-rows / grid-template-columns.
using TemplateComponent = std::variant<TrackSize, Repetition>;

// Line names of a template, outside repetitions: when not empty it has components.size() + 1
// entries, the names of the line before each component and after the last one.
using TemplateLineNames = std::vector<LineNames>;

// One grid line of a placement: auto, a signed line number (never 0; negative counts from the
// end), a span of n tracks, a named line (the index-th line of that name, negative counting
// from the end), or a span up to the n-th line of a name.
struct GridLine {
  enum class Kind : std::uint8_t { Auto, Line, Span, Named, NamedSpan };
  Kind kind = Kind::Auto;
  std::int32_t value = 0;  // line number, span count, or the index for named lines
  std::string name;        // for Named and NamedSpan

  static GridLine auto_() { return {}; }
  static GridLine line(std::int32_t n) { return {Kind::Line, n, {}}; }
  static GridLine span(std::int32_t n) { return {Kind::Span, n, {}}; }
  static GridLine named(std::string n, std::int32_t index = 1) {
    return {Kind::Named, index, std::move(n)};
  }
  static GridLine named_span(std::string n, std::int32_t count = 1) {
    return {Kind::NamedSpan, count, std::move(n)};
  }
  friend bool operator==(const GridLine&, const GridLine&) = default;
};

// grid-row / grid-column: a start and an end line.
struct GridPlacement {
  GridLine start;
  GridLine end;
  friend bool operator==(const GridPlacement&, const GridPlacement&) = default;
};

enum class GridAutoFlow : std::uint8_t { Row, Column, RowDense, ColumnDense };

// ---- the style ----

// The grid part of a style: templates, implicit tracks and an item's placement. Most boxes
// never set any of it, so a style keeps it behind a pointer (see OnWrite).
struct GridStyle {
  std::vector<TemplateComponent> grid_template_rows;
  std::vector<TemplateComponent> grid_template_columns;
  TemplateLineNames grid_template_row_names;
  TemplateLineNames grid_template_column_names;
  std::vector<TrackSize> grid_auto_rows;
  std::vector<TrackSize> grid_auto_columns;
  GridPlacement grid_row;
  GridPlacement grid_column;
  friend bool operator==(const GridStyle&, const GridStyle&) = default;
};

struct Style {
  Display display = Display::Flex;
  Position position = Position::Relative;
  Rect<Dimension> inset{Dimension::auto_(), Dimension::auto_(), Dimension::auto_(),
                        Dimension::auto_()};

  Size<Dimension> size{Dimension::auto_(), Dimension::auto_()};
  Size<Dimension> min_size{Dimension::auto_(), Dimension::auto_()};
  Size<Dimension> max_size{Dimension::auto_(), Dimension::auto_()};  // auto: no maximum
  std::optional<float> aspect_ratio;                                 // width / height

  Rect<LengthPercentageAuto> margin{Dimension::length(0), Dimension::length(0),
                                    Dimension::length(0), Dimension::length(0)};
  Rect<LengthPercentage> padding;
  Rect<LengthPercentage> border;

  // Alignment; nullopt means unset (the container's default for that axis, or auto for *_self).
  std::optional<AlignItems> align_items;
  std::optional<AlignSelf> align_self;
  std::optional<JustifyItems> justify_items;
  std::optional<JustifySelf> justify_self;
  std::optional<AlignContent> align_content;
  std::optional<JustifyContent> justify_content;

  // width = column gap, height = row gap.
  Size<LengthPercentage> gap;

  FlexDirection flex_direction = FlexDirection::Row;
  FlexWrap flex_wrap = FlexWrap::NoWrap;
  Dimension flex_basis = Dimension::auto_();
  float flex_grow = 0.0f;
  float flex_shrink = 1.0f;

  GridAutoFlow grid_auto_flow = GridAutoFlow::Row;
  // Templates, implicit tracks and placement: read as `style.grid->grid_row`, written
  // through `style.grid.mut()`.
  OnWrite<GridStyle> grid;

  friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace zav::layout

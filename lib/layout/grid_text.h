// The compact grid text syntax: track lists ("200 1fr auto", "repeat(3, 100 1fr)") and line
// placements ("1 / 3", "span 2"), their parsers and the canonical texts they are printed as.
// Everything here is pure: a text in, a value or an error text out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "layout/style.h"

namespace zav::layout::grid_text {

namespace zl = zav::layout;

// A parsed value, or the text of why the input was refused.
template <class T>
class Result {
 public:
  static Result ok(T v) { return Result(std::in_place_index<0>, std::move(v)); }
  static Result err(std::string e) { return Result(std::in_place_index<1>, std::move(e)); }

  explicit operator bool() const { return v_.index() == 0; }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, class U>
  Result(std::in_place_index_t<I> tag, U&& u) : v_(tag, std::forward<U>(u)) {}
  std::variant<T, std::string> v_;
};

// A text given by the caller, echoed in a message: double quotes with backslash escapes.
std::string quote_name(std::string_view name);

// The one decimal reader for every number written as text (percentages, track sizes): an
// optional sign, digits with an optional fraction and exponent, or the infinity and NaN
// forms; the whole text must match. Rounded once to the nearest f32.
std::optional<float> read_decimal(std::string_view text);
// Digits with an optional leading "+" (and "-" when signed), fitting the type.
std::optional<std::uint16_t> read_u16(std::string_view text);
std::optional<std::int16_t> read_i16(std::string_view text);

// Unicode whitespace trimming of UTF-8 text.
std::string_view trim(std::string_view text);

// Pieces between separators outside parentheses, trimmed, empty pieces dropped; a space
// separator splits at any Unicode whitespace.
std::vector<std::string_view> split_top_level(std::string_view text, char separator);
// The comma-separated arguments when `token` is `name(...)` (dashes in the head read as
// underscores); none otherwise.
std::optional<std::vector<std::string_view>> call(std::string_view token, std::string_view name);

struct Breadth {
  enum class Kind : std::uint8_t { Length, Percent, Fr, Auto, MinContent, MaxContent };
  Kind kind = Kind::Auto;
  float value = 0.0f;  // percent as a fraction
};

Result<Breadth> breadth(std::string_view token);
Result<zl::TrackSize> parse_track(std::string_view token);
Result<zl::TemplateComponent> parse_template(std::string_view token);
Result<std::vector<zl::TemplateComponent>> parse_template_list(std::string_view text);
Result<std::vector<zl::TrackSize>> parse_auto_tracks(std::string_view text);
Result<zl::GridLine> placement(std::string_view text);
Result<zl::GridPlacement> parse_placement(std::string_view text);

// Canonical texts.
std::string number_text(float v);
std::string track_text(const zl::TrackSize& track);
std::string template_text(const std::vector<zl::TemplateComponent>& components);
std::string auto_tracks_text(const std::vector<zl::TrackSize>& tracks);
std::string placement_text(const zl::GridLine& line);
std::string placement_text_line(const zl::GridPlacement& placement);

}  // namespace zav::layout::grid_text

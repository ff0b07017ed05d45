// The compact grid text syntax: track lists ("200 1fr auto", "repeat(3, 100 1fr)") and line
// placements ("1 / 3", "span 2"), their parsers and the canonical texts they are printed as.
// Everything here is pure: a text in, a value or an error text out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_core/result.h"
#include "layout/style.h"

namespace engine_py::grid {

namespace zl = zav::layout;
using engine_core::Result;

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

}  // namespace engine_py::grid

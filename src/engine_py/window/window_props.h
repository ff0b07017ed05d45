// The value parsers of Window.set and the minimum-size enforcement the loop shares.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine_app/open_window.h"
#include "engine_py/common/handles.h"

namespace engine_py::window_props {

// `present_mode` cell values.
enum class PresentChoice : std::uint8_t { Vsync = 0, LowLatency = 1 };

// Each returns the parsed value or throws a ValueError naming the property.
WindowIcon parse_icon(nanobind::handle value);
double parse_min_edge(std::string_view name, nanobind::handle value);
std::optional<double> parse_watchdog(std::string_view name, nanobind::handle value);
PresentChoice parse_present_mode(std::string_view name, nanobind::handle value);

using engine_app::open_window::grow_to_minimum;

}  // namespace engine_py::window_props

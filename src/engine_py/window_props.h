// The value parsers of Window.set and the minimum-size enforcement the loop shares.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine_py/handles.h"

namespace engine_py::window_events {

// `present_mode` cell values.
enum class PresentChoice : std::uint8_t { Vsync = 0, LowLatency = 1 };

// Each returns the parsed value or throws a ValueError naming the property.
WindowIcon parse_icon(nanobind::handle value);
double parse_min_edge(std::string_view name, nanobind::handle value);
std::optional<double> parse_watchdog(std::string_view name, nanobind::handle value);
PresentChoice parse_present_mode(std::string_view name, nanobind::handle value);

// Enlarges an open window that is smaller than its minimum size; nothing without an OS
// window, or while it is maximized or fullscreen.
void grow_to_minimum(const WindowHandles& handles);

}  // namespace engine_py::window_events

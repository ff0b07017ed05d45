// The layout property vocabulary: 42 names that edit a node's layout style, their value
// parsers and keyword tables, and reading the style back as Python values.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine_core/result.h"
#include "engine_py/props/node_props.h"
#include "layout/style.h"

namespace engine_py::node_layout {

// Exact, case-sensitive search of a table of (name, value) pairs; on no match the error
// text "one of: {}" lists the table's names in order.
template <class Table>
auto lookup(const Table& table, std::string_view text)
    -> engine_core::Result<std::decay_t<decltype(std::begin(table)->second)>> {
  using V = std::decay_t<decltype(std::begin(table)->second)>;
  std::string names;
  for (const auto& [name, value] : table) {
    if (text == name) return engine_core::Result<V>::ok(value);
    if (!names.empty()) names += ", ";
    names += name;
  }
  return engine_core::Result<V>::err("one of: " + names);
}

// The layer placements ("below" 0, "above" 1, "start" 2, "end" 3).
extern const std::pair<const char*, std::uint8_t> PLACEMENTS[4];

EngineError invalid(std::string_view name, std::string_view what);
EngineError grid_error(std::string_view name, std::string_view text);

// A style edit for a layout name; none when the name is not a layout property. Raises
// ValueError for a bad value (an exception of a track list's own iteration passes through).
std::optional<node_props::LayoutEdit> parse_layout(std::string_view name, nanobind::handle value);
// The same for the property at `index` in LAYOUT_PROPS.
std::optional<node_props::LayoutEdit> parse_layout_index(std::size_t index, nanobind::handle value);

// The help of the layout properties.
void help(std::vector<node_props::PropertyHelp>& out);

// The Python value of a layout property; none when the name is not a layout property.
std::optional<nanobind::object> read_layout(std::string_view name, const zav::layout::Style& s);

}  // namespace engine_py::node_layout

// The per-kind property vocabulary: text, text inputs, images, scroll views, virtual
// lists, svg nodes and terminals, and reading those properties back.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string_view>

#include "engine_core/svg.h"
#include "engine_py/props/node_props.h"

namespace engine_py::node_kind_props {

// The kind phrase ("a text or text_input") and whether the kind takes the property;
// none when the name is no per-kind name.
using node_props::Applies;
std::optional<Applies> applies(std::string_view name);

// The change for a per-kind name, after the kind check; none when the name is no per-kind
// name. `props` is the call's whole keyword dict (companions are read from it).
std::optional<node_props::KindChange> parse_kind_prop(std::string_view name, nanobind::handle value,
                                                      const node_props::NodeInfo& info,
                                                      nanobind::handle props);

// The Python value of a per-kind property; none when the name is no per-kind name (or is
// `scroll_offset`, an animatable value).
std::optional<nanobind::object> read_kind_prop(std::string_view name,
                                               const engine_core::node::Node& node);
// The animatable per-kind property named `name`, or none.
std::optional<node_props::AnimatableProperty> animatable(std::string_view name);

// The help of the per-kind properties.
void help(std::vector<node_props::PropertyHelp>& out);

// The SVG font database for the registry's current fonts, rebuilt once per font generation
// for the whole process.
std::shared_ptr<const engine_core::svg::SvgFonts> svg_fonts();

// Re-parses the SVG documents that hold text when the font generation moved since the
// one in `generation` (which is updated). Documents that fail to parse keep the old one.
void refresh_svg_text(const TreeCell& tree, const Cell<std::uint64_t>& generation);

// The check every RGBA8 input of a node goes through.
void validate_rgba_frame_len(std::string_view prefix, std::size_t len, std::uint32_t width,
                             std::uint32_t height);

}  // namespace engine_py::node_kind_props

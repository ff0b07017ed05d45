// Reading node properties back: animatable values and the common and read-only names.
#include "engine_py/props/node_kind_props.h"
#include "engine_py/props/node_props.h"

namespace nb = nanobind;

namespace engine_py::node_props {
namespace {
nb::object str_of(std::string_view s) { return nb::str(s.data(), s.size()); }
}  // namespace

// The animatable properties are rows of the common and per-kind tables whose reader says
// how they read back and animate.
std::optional<AnimatableProperty> animatable(std::string_view name) {
  if (auto p = common_animatable(name)) return p;
  return node_kind_props::animatable(name);
}

std::optional<nb::object> animatable_to_py(const en::Node& n, std::string_view name, bool target) {
  auto p = animatable(name);
  if (!p) return std::nullopt;
  if (!p->applies.takes(n.kind.tag())) throw wrong_kind(name, p->applies);
  return p->animate.read(n, target);
}

std::optional<nb::object> read_common(const NodeState& state, const Tree& tree, const en::Node& n,
                                      std::string_view name) {
  if (auto v = read_common_row(state, n, name)) return v;
  // The read-only names.
  if (name == "kind") return str_of(en::kind_name(n.kind.tag()));
  if (name == "focused") return nb::bool_(tree.focused == state.id);
  return std::nullopt;
}

}  // namespace engine_py::node_props

// Reading node properties back: animatable values and the common and read-only names.
#include "engine_py/objects/gradient.h"
#include "engine_py/node/node_callbacks.h"
#include "engine_py/objects/cursor_image.h"
#include "engine_py/props/node_props.h"
#include "engine_py/objects/shader.h"

namespace nb = nanobind;

namespace engine_py::node_props {
namespace {

nb::object str_of(std::string_view s) { return nb::str(s.data(), s.size()); }

template <class V>
const V& pick(const en::Animated<V>& a, bool target) {
  return target ? a.target() : a.get();
}

}  // namespace

std::optional<nb::object> animatable_to_py(const en::Node& n, std::string_view name, bool target) {
  const auto& p = n.paint;
  auto num = [&](const en::Animated<double>& a) { return nb::float_(pick(a, target)); };
  if (name == "fill") {
    if (p.fill_gradient) return PyGradient::wrap(pick(*p.fill_gradient, target));
    if (const auto* f = n.kind.text_input()) return color_to_py(pick(f->text_fill, target));
    return color_to_py(pick(p.fill, target));
  }
  if (name == "stroke_color") {
    if (p.stroke_gradient) return PyGradient::wrap(*p.stroke_gradient);
    return color_to_py(pick(p.stroke_color, target));
  }
  if (name == "stroke_width") return num(p.stroke_width);
  if (name == "opacity") return num(p.opacity);
  if (name == "blur") return num(p.effects->blur);
  if (name == "backdrop_blur") return num(p.effects->backdrop_blur);
  if (name == "translate_x") return num(p.effects->translate_x);
  if (name == "translate_y") return num(p.effects->translate_y);
  if (name == "scale") return num(p.effects->scale);
  if (name == "rotation_deg") return num(p.effects->rotation_deg);
  if (name == "corner_radius") {
    if (p.effects->corner_radii) {
      const auto& r = pick(*p.effects->corner_radii, target);
      return nb::make_tuple(r.top_left, r.top_right, r.bottom_right, r.bottom_left);
    }
    return num(p.corner_radius);
  }
  if (name == "shadows") {
    nb::list out;
    for (const auto& s : pick(p.effects->shadows, target))
      out.append(nb::make_tuple(color_to_py(s.color), s.offset_x, s.offset_y, s.blur, s.spread));
    return out;
  }
  if (name == "scroll_offset") {
    const auto* s = n.kind.scroll_view();
    if (!s) throw only_on(name, "scroll_view");
    return num(s->offset);
  }
  if (name == "data" || name == "trim_start" || name == "trim_end") {
    const auto* path = n.kind.path();
    if (!path) throw only_on(name, "path");
    if (name == "data") return str_of(pick(path->data, target).to_svg());
    return num(name == "trim_start" ? path->trim_start : path->trim_end);
  }
  return std::nullopt;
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

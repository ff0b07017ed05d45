// Reading node properties back: animatable values and the common and read-only names.
#include "engine_py/gradient_py.h"
#include "engine_py/node_callbacks.h"
#include "engine_py/cursor_image.h"
#include "engine_py/node_props.h"
#include "engine_py/shader.h"

namespace nb = nanobind;

namespace engine_py::node_props {
namespace {

// Passing the length keeps the whole view, which need not end in a NUL byte.
nb::object str_of(std::string_view s) { return nb::str(s.data(), s.size()); }

// With target set, it returns the value an animation is heading to; otherwise it returns the value
// shown now.
template <class V>
const V& pick(const en::Animated<V>& a, bool target) {
  return target ? a.target() : a.get();
}

// The error for a property that belongs to one node kind but is asked of another.
EngineError only(std::string_view name, const char* kind) {
  return value_error("node property `" + std::string(name) + "` applies only to a " + kind +
                     " node");
}

// Unset values read as None, and set values read as float, bool or color.
nb::object optional_float(const std::optional<double>& v) {
  return v ? nb::object(nb::float_(*v)) : nb::none();
}

nb::object optional_bool(engine_core::access::Tristate t) {
  auto b = engine_core::access::to_optional(t);
  return b ? nb::object(nb::bool_(*b)) : nb::none();
}

nb::object optional_color(const std::optional<Color>& c) {
  return c ? color_to_py(*c) : nb::none();
}

}  // namespace

// Returns none for names it does not know, so the caller can fall back to read_common. `target`
// chooses between the animation's end value and its current value for each animated field.
std::optional<nb::object> animatable_to_py(const en::Node& n, std::string_view name, bool target) {
  const auto& p = n.paint;
  auto num = [&](const en::Animated<double>& a) { return nb::float_(pick(a, target)); };
  // Precedence for fill: a gradient, then a text input's text fill, then the plain fill color.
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
  // Per-corner radii, when present, win over the single radius and are returned in the order
  // top-left, top-right, bottom-right, bottom-left.
  if (name == "corner_radius") {
    if (p.effects->corner_radii) {
      const auto& r = pick(*p.effects->corner_radii, target);
      return nb::make_tuple(r.top_left, r.top_right, r.bottom_right, r.bottom_left);
    }
    return num(p.corner_radius);
  }
  if (name == "shadows") {
    nb::list out;
    // Each shadow becomes a tuple of color, x offset, y offset, blur and spread.
    for (const auto& s : pick(p.effects->shadows, target))
      out.append(nb::make_tuple(color_to_py(s.color), s.offset_x, s.offset_y, s.blur, s.spread));
    return out;
  }
  if (name == "scroll_offset") {
    const auto* s = n.kind.scroll_view();
    if (!s) throw only(name, "scroll_view");
    return num(s->offset);
  }
  // These names exist only on path nodes; asking them of another kind raises rather than returning
  // None.
  if (name == "data" || name == "trim_start" || name == "trim_end") {
    const auto* path = n.kind.path();
    if (!path) throw only(name, "path");
    if (name == "data") return str_of(pick(path->data, target).to_svg());
    return num(name == "trim_start" ? path->trim_start : path->trim_end);
  }
  return std::nullopt;
}

// Returns none for names outside this set, and raises for a kind-specific name asked of a node of
// another kind.
std::optional<nb::object> read_common(const NodeState& state, const Tree& tree, const en::Node& n,
                                      std::string_view name) {
  const auto& a = *n.access;
  auto is = [&](std::string_view x) { return name == x; };
  if (is("kind")) return str_of(en::kind_name(n.kind.tag()));
  // True only when the tree's focused id is this node's id.
  if (is("focused")) return nb::bool_(tree.focused == state.id);
  if (is("visible")) return nb::bool_(n.visible);
  if (is("clip_children")) return nb::bool_(n.paint.clip_children);
  if (is("disabled")) return nb::bool_(a.disabled);
  if (is("a11y_hidden")) return nb::bool_(a.a11y_hidden);
  if (is("hit_testable")) return nb::bool_(n.hit_testable);
  if (is("z_index")) return nb::int_(n.z_index);
  if (is("tab_index")) return nb::int_(a.tab_index);
  if (is("sticky")) return optional_float(n.sticky);
  if (is("blend_mode")) return str_of(en::blend_name(n.paint.blend_mode));
  if (is("role")) {
    const char* r = node_props::role_name(a.role);
    return r ? nb::object(nb::str(r)) : nb::none();
  }
  if (is("label")) return a.label ? str_of(*a.label) : nb::none();
  if (is("value")) {
    if (const auto* s = std::get_if<std::string>(&a.value)) return str_of(*s);
    if (const auto* d = std::get_if<double>(&a.value)) return nb::float_(*d);
    return nb::none();
  }
  if (is("value_min")) return optional_float(a.value_min);
  if (is("value_max")) return optional_float(a.value_max);
  if (is("value_step")) return optional_float(a.value_step);
  if (is("checked")) return optional_bool(a.checked);
  if (is("selected")) return optional_bool(a.selected);
  if (is("expanded")) return optional_bool(a.expanded);
  if (is("level")) return a.level ? nb::object(nb::int_(*a.level)) : nb::none();
  if (is("live")) {
    static const char* names[] = {"off", "polite", "assertive"};
    // Codes 0 to 2 map to the three names; any other code reads as None.
    return a.live < 3 ? nb::object(nb::str(names[a.live])) : nb::none();
  }
  if (is("focusable")) return nb::bool_(a.is_focusable());
  if (is("cursor")) {
    const auto& cursor = *n.cursor;
    if (!cursor) return nb::none();
    // A custom cursor comes back as a cursor image object built from its id; every other shape
    // comes back as its name.
    if (cursor->shape() == en::Cursor::Shape::Custom)
      return nb::cast(PyCursorImage{cursor->custom_id(), cursor->keep()});
    return str_of(en::Cursor::name(*cursor));
  }
  if (is("window_region")) {
    switch (n.window_region) {
      case en::WindowRegion::Drag:
        return nb::str("drag");
      case en::WindowRegion::NoDrag:
        return nb::str("none");
      default:
        // Regions other than Drag and NoDrag read as None.
        return nb::none();
    }
  }
  if (is("shader")) return n.shader ? PyShader::wrap(state, n.shader) : nb::none();
  // Callables are kept in the handler map keyed by node id, not on the node, so they are looked up
  // there.
  if (is("draw")) return node_callbacks::callback(state.handlers, state.id, node_callbacks::kDraw);
  if (is("materialize"))
    return node_callbacks::callback(state.handlers, state.id, node_callbacks::kMaterialize);
  if (is("size_hint"))
    return node_callbacks::callback(state.handlers, state.id, node_callbacks::kSizeHint);
  if (is("view_box")) {
    const auto* path = n.kind.path();
    if (!path) throw only(name, "path");
    if (!path->view_box) return nb::none();
    const auto& v = *path->view_box;
    // The box is stored as two corners and returned as origin plus size, so corners (10, 10, 30,
    // 20) read as (10, 10, 20, 10).
    return nb::make_tuple(v[0], v[1], v[2] - v[0], v[3] - v[1]);
  }
  if (is("palette")) {
    const auto* term = n.kind.terminal();
    if (!term) throw only(name, "terminal");
    return palette_to_py(term->palette);
  }
  if (is("placeholder") || is("placeholder_fill") || is("caret_color") || is("selection_fill") ||
      is("obscured")) {
    const auto* f = n.kind.text_input();
    if (!f) throw only(name, "text_input");
    if (is("placeholder")) return str_of(f->placeholder);
    if (is("placeholder_fill")) return optional_color(f->placeholder_color);
    if (is("caret_color")) return optional_color(f->caret_color);
    if (is("selection_fill")) return optional_color(f->selection_color);
    // The last of the text_input names left to handle here is obscured.
    return nb::bool_(f->obscured);
  }
  if (is("scrollbar_fill") || is("scrollbar_width")) {
    const auto* s = n.kind.scroll_view();
    if (!s) throw only(name, "scroll_view");
    if (is("scrollbar_fill")) return optional_color(s->scrollbar_fill);
    // The last of the scroll_view names left to handle here is scrollbar_width.
    return nb::float_(s->scrollbar_width);
  }
  return std::nullopt;
}

}  // namespace engine_py::node_props

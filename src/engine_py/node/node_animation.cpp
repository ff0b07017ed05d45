// Node.animate, Node.get_target and Node.stop_animation.
#include <nanobind/stl/string.h>

#include <cmath>
#include <limits>
#include <unordered_set>
#include <variant>

#include "engine_core/animation.h"
#include "engine_app/clock.h"
#include "engine_py/common/args.h"
#include "engine_py/common/error.h"
#include "engine_py/objects/gradient.h"
#include "engine_py/node/node.h"
#include "engine_py/props/node_props.h"
#include "engine_py/common/reentry.h"

namespace nb = nanobind;
namespace en = engine_core::node;
namespace ea = engine_core::animation;
namespace eg = engine_core::gradient;

namespace engine_py {
namespace {

using ea::Animated;
using ea::MotionCurve;
using engine_core::Color;

EngineError removed() { return value_error("this node has been removed from its window"); }

EngineError not_animatable(std::string_view name) {
  return value_error("node property " + quote_name(name) + " isn't animatable");
}

EngineError only(std::string_view name, const char* kind) {
  return value_error("node property `" + std::string(name) + "` applies only to a " + kind +
                     " node");
}

// ---- easing ----

EngineError easing_error() {
  return value_error(
      "easing must be \"linear\", \"spring\", (\"spring\", bounce) with bounce from -1 to 1 "
      "(exclusive), or a cubic bezier (x1, y1, x2, y2) with x1 and x2 from 0.0 to 1.0");
}

MotionCurve spring_or_linear(ea::Duration d, double bounce) {
  if (d.count() == 0) return MotionCurve::linear();
  return MotionCurve::spring_for(d, bounce);
}

MotionCurve parse_easing(nb::handle easing, ea::Duration d) {
  if (easing.is_none()) return MotionCurve::linear();
  if (node_props::is_str(easing)) {
    auto s = node_props::to_string(easing);
    if (s && *s == "linear") return MotionCurve::linear();
    if (s && *s == "spring") return spring_or_linear(d, 0.2);
    throw easing_error();
  }
  if (!PyTuple_Check(easing.ptr())) throw easing_error();
  const Py_ssize_t n = PyTuple_GET_SIZE(easing.ptr());
  auto item = [&](Py_ssize_t i) { return nb::handle(PyTuple_GET_ITEM(easing.ptr(), i)); };
  if (n == 2) {
    auto first = node_props::to_string(item(0));
    auto bounce = node_props::to_number(item(1));
    if (!first || *first != "spring" || !bounce || !(*bounce > -1.0 && *bounce < 1.0))
      throw easing_error();
    return spring_or_linear(d, *bounce);
  }
  if (n == 4) {
    double p[4];
    for (int i = 0; i < 4; ++i) {
      auto v = node_props::to_number(item(i));
      // y1 and y2 may overshoot, but never to a non-finite value.
      if (!v || !std::isfinite(*v)) throw easing_error();
      p[i] = *v;
    }
    if (!(p[0] >= 0.0 && p[0] <= 1.0 && p[2] >= 0.0 && p[2] <= 1.0)) throw easing_error();
    return MotionCurve::cubic_bezier(p[0], p[1], p[2], p[3]);
  }
  throw easing_error();
}

// ---- targets ----

// A number for the targets that take any float; NaN and infinities are refused.
double extract_f64(nb::handle v, std::string_view name) {
  auto d = node_props::to_number(v);
  if (!d) throw EngineError::property_type(name, "a float", type_name_of(v));
  if (!std::isfinite(*d)) throw node_props::invalid(name, "a finite number");
  return *d;
}

struct FillGradient {
  eg::Gradient to;
};
struct FillColor {
  Color to;
};
struct StrokeColor {
  Color to;
};
struct Number {
  double to;
};
struct Radius {
  node_props::Radius to;
};
struct ShadowList {
  en::Shadows to;
};
struct ScrollOffset {
  double to;
};
struct Data {
  engine_core::path::PathData to;
};
struct Trim {
  double to;
};
using Target = std::variant<FillGradient, FillColor, StrokeColor, Number, Radius, ShadowList,
                            ScrollOffset, Data, Trim>;

const char* const kNumberNames[] = {"stroke_width", "scale",       "blur",        "backdrop_blur",
                                    "opacity",      "translate_x", "translate_y", "rotation_deg"};

bool is_number_name(std::string_view name) {
  for (const char* n : kNumberNames)
    if (name == n) return true;
  return false;
}

Animated<double>* number_field(en::Node& n, std::string_view name) {
  auto& p = n.paint;
  if (name == "stroke_width") return &p.stroke_width;
  if (name == "scale") return &p.effects.mut().scale;
  if (name == "blur") return &p.effects.mut().blur;
  if (name == "backdrop_blur") return &p.effects.mut().backdrop_blur;
  if (name == "opacity") return &p.opacity;
  if (name == "translate_x") return &p.effects.mut().translate_x;
  if (name == "translate_y") return &p.effects.mut().translate_y;
  if (name == "rotation_deg") return &p.effects.mut().rotation_deg;
  return nullptr;
}

// Parses the target without holding the tree (conversions may run Python code). The
// checks that depend on the node's current state are made again when it is applied.
struct Seen {
  en::KindTag kind = en::KindTag::Box;
  bool fill_gradient = false;
  bool stroke_gradient = false;
};

EngineError fill_gradient_to_color() {
  return value_error("a gradient fill can't animate to a color; set `fill` to the color instead");
}

EngineError stroke_gradient_to_color() {
  return value_error(
      "a gradient stroke can't animate to a color; set `stroke_color` to the color instead");
}

Target parse_target(std::string_view name, nb::handle to, const Seen& seen) {
  const en::KindTag kind = seen.kind;
  if (name == "fill") {
    if (auto g = PyGradient::extract(to)) return FillGradient{std::move(*g)};
    if (seen.fill_gradient) throw fill_gradient_to_color();
    return FillColor{node_props::parse_color(to, name)};
  }
  if (name == "stroke_color") {
    if (PyGradient::extract(to))
      throw value_error("a gradient stroke can't be animated; set `stroke_color` to it instead");
    if (seen.stroke_gradient) throw stroke_gradient_to_color();
    return StrokeColor{node_props::parse_color(to, name)};
  }
  if (name == "stroke_width" || name == "scale" || name == "blur" || name == "backdrop_blur")
    return Number{node_props::parse_non_negative(to, name)};
  if (is_number_name(name)) return Number{extract_f64(to, name)};
  if (name == "corner_radius") return Radius{node_props::parse_radius(to, name)};
  if (name == "shadows") return ShadowList{node_props::parse_shadows(to, name)};
  if (name == "scroll_offset") {
    double v = node_props::parse_non_negative(to, name);
    if (kind != en::KindTag::ScrollView) throw only(name, "scroll_view");
    return ScrollOffset{v};
  }
  if (name == "data") {
    if (kind != en::KindTag::Path) throw only(name, "path");
    auto text = node_props::to_string(to);
    if (!node_props::is_str(to) || !text)
      throw value_error("node property `data` must be SVG path data (a str)");
    auto parsed = engine_core::path::PathData::from_svg(*text);
    if (!parsed)
      throw value_error("node property `data` isn't valid SVG path data: " + parsed.error());
    return Data{std::move(parsed).value()};
  }
  if (name == "trim_start" || name == "trim_end") {
    if (kind != en::KindTag::Path) throw only(name, "path");
    double v = extract_f64(to, name);
    if (!(v >= 0.0 && v <= 1.0)) throw node_props::invalid(name, "a number from 0.0 to 1.0");
    return Trim{v};
  }
  throw not_animatable(name);
}

// ---- completion handles held by running animations ----

template <class T>
void held(const Animated<T>& a, std::vector<uint64_t>& out) {
  if (a.animation && a.animation->completion) out.push_back(*a.animation->completion);
}

// Every completion handle the node's running animations hold.
void held_by(const en::Node& n, std::vector<uint64_t>& out) {
  const auto& p = n.paint;
  if (p.effects->corner_radii) held(*p.effects->corner_radii, out);
  held(p.effects->shadows, out);
  held(p.fill, out);
  held(p.corner_radius, out);
  held(p.opacity, out);
  held(p.effects->base_transform, out);
  held(p.stroke_color, out);
  held(p.stroke_width, out);
  held(p.effects->translate_x, out);
  held(p.effects->translate_y, out);
  held(p.effects->scale, out);
  held(p.effects->rotation_deg, out);
  if (p.fill_gradient) held(*p.fill_gradient, out);
  held(p.effects->blur, out);
  held(p.effects->backdrop_blur, out);
  if (const auto* f = n.kind.text_input()) held(f->text_fill, out);
  if (const auto* s = n.kind.scroll_view()) held(s->offset, out);
  if (const auto* l = n.kind.virtual_list()) held(l->offset, out);
  if (const auto* path = n.kind.path()) {
    held(path->data, out);
    held(path->trim_start, out);
    held(path->trim_end, out);
  }
}

// Removes registry entries; the callables are released after the registry is.
void drop_entries(const CompletionsCell& completions, const std::vector<uint64_t>& handles) {
  if (handles.empty()) return;
  std::vector<nb::object> released;
  {
    auto c = completions.borrow_mut();
    for (uint64_t h : handles) {
      auto it = c->entries.find(h);
      if (it == c->entries.end()) continue;
      released.push_back(std::move(it->second));
      c->entries.erase(it);
    }
  }
}

// Entries whose animation was replaced by `set`, or whose node was freed, are never
// reported; once the registry has doubled since the last sweep, they are swept out.
// The swept callables go to `released`, which the caller drops once it holds nothing:
// dropping one may run Python code.
void sweep_if_due(const Tree& t, const CompletionsCell& completions,
                  std::vector<nb::object>& released) {
  {
    auto c = completions.borrow();
    if (c->entries.size() < c->prune_at) return;
  }
  std::vector<uint64_t> live;
  t.nodes().for_each([&](const en::Node& n) { held_by(n, live); });
  std::unordered_set<uint64_t> keep(live.begin(), live.end());
  {
    auto c = completions.borrow_mut();
    for (auto it = c->entries.begin(); it != c->entries.end();) {
      if (keep.count(it->first)) {
        ++it;
      } else {
        released.push_back(std::move(it->second));
        it = c->entries.erase(it);
      }
    }
    c->prune_at = std::max<size_t>(64, c->entries.size() * 2);
  }
}

// ---- stopping ----

template <class T>
void stop(Animated<T>& a, std::vector<uint64_t>& dropped) {
  held(a, dropped);
  a.stop();
}

// Drops the running animation of the named field; false when the name is not animatable.
bool stop_animatable(en::Node& n, std::string_view name, std::vector<uint64_t>& dropped) {
  auto& p = n.paint;
  if (name == "fill") {
    if (p.fill_gradient) stop(*p.fill_gradient, dropped);
    if (auto* f = n.kind.text_input())
      stop(f->text_fill, dropped);
    else
      stop(p.fill, dropped);
    return true;
  }
  if (name == "stroke_color") {
    stop(p.stroke_color, dropped);
    return true;
  }
  if (auto* f = number_field(n, name)) {
    stop(*f, dropped);
    return true;
  }
  if (name == "corner_radius") {
    stop(p.corner_radius, dropped);
    if (p.effects->corner_radii) stop(*p.effects.mut().corner_radii, dropped);
    return true;
  }
  if (name == "shadows") {
    if (p.effects.is_set()) stop(p.effects.mut().shadows, dropped);
    return true;
  }
  if (name == "scroll_offset") {
    auto* s = n.kind.scroll_view();
    if (!s) throw only(name, "scroll_view");
    stop(s->offset, dropped);
    return true;
  }
  if (name == "data" || name == "trim_start" || name == "trim_end") {
    auto* path = n.kind.path();
    if (!path) throw only(name, "path");
    if (name == "data")
      stop(path->data, dropped);
    else
      stop(name == "trim_start" ? path->trim_start : path->trim_end, dropped);
    return true;
  }
  return false;
}

// ---- starting ----

struct Start {
  ea::Duration duration;
  MotionCurve curve;
  ea::Instant now;
  std::optional<uint64_t> completion;
  std::vector<uint64_t>& replaced;

  template <class T>
  void operator()(Animated<T>& a, T to) const {
    held(a, replaced);
    a.start(std::move(to), duration, curve, now, completion);
  }
};

// Checks that depend on the node as it is now; run before anything is registered.
void check_against(const en::Node& n, std::string_view name, const Target& target) {
  const auto& p = n.paint;
  if (const auto* g = std::get_if<FillGradient>(&target)) {
    using K = en::KindTag;
    const K k = n.kind.tag();
    if (k != K::Box && k != K::Container && k != K::Text && k != K::Path)
      throw value_error("node property `fill` takes a Gradient only on a box, path or text node");
    if (p.fill_gradient) {
      const auto& cur = p.fill_gradient->get();
      if (cur.kind.tag != g->to.kind.tag || cur.stops.size() != g->to.stops.size())
        throw value_error(
            "a gradient fill can animate only to a gradient of the same kind with the "
            "same number of stops; set `fill` to the new one instead");
    }
  } else if (std::holds_alternative<FillColor>(target)) {
    if (p.fill_gradient) throw fill_gradient_to_color();
  } else if (std::holds_alternative<StrokeColor>(target)) {
    if (p.stroke_gradient) throw stroke_gradient_to_color();
  } else if (std::holds_alternative<ScrollOffset>(target)) {
    if (!n.kind.scroll_view()) throw only("scroll_offset", "scroll_view");
  } else if (std::holds_alternative<Data>(target) || std::holds_alternative<Trim>(target)) {
    if (!n.kind.path()) throw only(name, "path");
  }
}

void start_target(en::Node& n, std::string_view name, Target target, const Start& start,
                  std::optional<double> max_scroll) {
  auto& p = n.paint;
  std::visit(
      [&](auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, FillGradient>) {
          if (!p.fill_gradient)
            p.fill_gradient =
                std::make_unique<Animated<eg::Gradient>>(eg::Gradient::solid(t.to, p.fill.get()));
          start(*p.fill_gradient, std::move(t.to));
        } else if constexpr (std::is_same_v<T, FillColor>) {
          if (auto* f = n.kind.text_input())
            start(f->text_fill, t.to);
          else
            start(p.fill, t.to);
        } else if constexpr (std::is_same_v<T, StrokeColor>) {
          start(p.stroke_color, t.to);
        } else if constexpr (std::is_same_v<T, Number>) {
          start(*number_field(n, name), t.to);
        } else if constexpr (std::is_same_v<T, Radius>) {
          if (const auto* four = std::get_if<en::CornerRadii>(&t.to)) {
            if (!p.effects->corner_radii) {
              const double r = p.corner_radius.get();
              p.effects.mut().corner_radii.emplace(en::CornerRadii{r, r, r, r});
            }
            start(*p.effects.mut().corner_radii, *four);
          } else {
            const double r = std::get<double>(t.to);
            if (p.effects->corner_radii)
              start(*p.effects.mut().corner_radii, en::CornerRadii{r, r, r, r});
            else
              start(p.corner_radius, r);
          }
        } else if constexpr (std::is_same_v<T, ShadowList>) {
          start(p.effects.mut().shadows, std::move(t.to));
        } else if constexpr (std::is_same_v<T, ScrollOffset>) {
          double to = t.to;
          if (max_scroll && *max_scroll < to) to = *max_scroll;
          start(n.kind.scroll_view()->offset, to);
        } else if constexpr (std::is_same_v<T, Data>) {
          start(n.kind.path()->data, std::move(t.to));
        } else if constexpr (std::is_same_v<T, Trim>) {
          auto* path = n.kind.path();
          start(name == "trim_start" ? path->trim_start : path->trim_end, t.to);
        }
      },
      target);
}

ea::Duration duration_of(uint64_t ms) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 1000000;
  if (ms > kMax) return ea::Duration::max();
  return ea::Duration(static_cast<int64_t>(ms) * 1000000);
}

}  // namespace

namespace {

void node_animate(PyNode& self, nb::handle property_obj, nb::handle to, nb::handle duration_obj,
                  nb::handle easing, nb::handle on_complete) {
  ReentryGuard reentry("animate");
  std::string property = args::str(property_obj, "property");
  const uint64_t duration_ms = args::non_negative(duration_obj, "duration_ms");
  if (!on_complete.is_none() && !PyCallable_Check(on_complete.ptr()))
    args::bad("on_complete", "a callable or None", on_complete);
  NodeState& s = self.state.get();
  const ea::Instant now = clock::now(s.tree);
  const ea::Duration duration = duration_of(duration_ms);
  const MotionCurve curve = parse_easing(easing, duration);

  Seen seen;
  {
    auto t = s.tree.borrow();
    const en::Node* n = t->get(s.id);
    if (!n) throw removed();
    seen = {n->kind.tag(), n->paint.fill_gradient != nullptr, n->paint.stroke_gradient != nullptr};
  }
  // Conversions may run Python code, so the tree is not held while they run; what
  // they may have changed is checked again below.
  Target target = parse_target(property, to, seen);

  std::optional<double> max_scroll;
  if (std::holds_alternative<ScrollOffset>(target)) {
    node_props::layout_box(s);
    max_scroll = s.tree.borrow()->max_scroll(s.id);
  }

  std::vector<uint64_t> replaced;
  std::vector<nb::object> swept;
  {
    auto t = s.tree.borrow_mut();
    const en::Node* cur = t->get(s.id);
    if (!cur) throw removed();
    check_against(*cur, property, target);

    std::optional<uint64_t> completion;
    if (!on_complete.is_none()) {
      sweep_if_due(*t, s.completions, swept);
      auto c = s.completions.borrow_mut();
      completion = c->next++;
      c->entries.emplace(*completion, nb::borrow(on_complete));
    }
    en::Node* n = t->get_mut(s.id);
    start_target(*n, property, std::move(target), Start{duration, curve, now, completion, replaced},
                 max_scroll);
  }
  // A replaced animation never reports, so its on_complete goes now.
  drop_entries(s.completions, replaced);
}

nb::object node_get_target(PyNode& self, std::string name) {
  NodeState& s = self.state.get();
  auto t = s.tree.borrow();
  const en::Node* n = t->get(s.id);
  if (!n) throw removed();
  auto v = node_props::animatable_to_py(*n, name, true);
  if (!v) throw not_animatable(name);
  return *v;
}

void node_stop_animation(PyNode& self, std::string name) {
  NodeState& s = self.state.get();
  std::vector<uint64_t> dropped;
  {
    auto t = s.tree.borrow_mut();
    en::Node* n = t->get_mut(s.id);
    if (!n) throw removed();
    if (!stop_animatable(*n, name, dropped)) throw not_animatable(name);
  }
  drop_entries(s.completions, dropped);
}

}  // namespace

void bind_node_animation(nb::class_<PyNode>& cls) {
  cls.def("animate", node_animate, nb::arg("property").none(), nb::arg("to").none(),
          nb::arg("duration_ms").none() = 0, nb::arg("easing").none() = nb::none(),
          nb::arg("on_complete").none() = nb::none(),
          "Animates a property from its current value to `to` over `duration_ms`. `easing`:\n"
          "None or \"linear\", \"spring\", (\"spring\", bounce), or a cubic bezier (x1, y1, x2,\n"
          "y2). `on_complete` runs once when the animation finishes, never when it is replaced\n"
          "or stopped. The value starts moving at the next frame or Window.advance.");

  cls.def("get_target", node_get_target, nb::arg("name"),
          "Where the running animation of an animatable property heads, or its current value\n"
          "when none runs, in the form `get` returns.");

  cls.def("stop_animation", node_stop_animation, nb::arg("name"),
          "Stops the running animation of a property where it has got to; its on_complete\n"
          "never runs. Nothing running is not an error.");
}

}  // namespace engine_py

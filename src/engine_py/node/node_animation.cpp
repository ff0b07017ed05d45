// Node.animate, Node.get_target and Node.stop_animation.
#include <nanobind/stl/string.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "engine_core/animation.h"
#include "engine_app/clock.h"
#include "engine_py/common/args.h"
#include "engine_py/common/error.h"
#include "engine_py/node/node.h"
#include "engine_py/props/node_props.h"
#include "engine_py/common/reentry.h"

namespace nb = nanobind;
namespace en = engine_core::node;
namespace ea = engine_core::animation;

namespace engine_py {
namespace {

using ea::MotionCurve;
using node_props::held;

EngineError removed() { return value_error("this node has been removed from its window"); }

EngineError not_animatable(std::string_view name) {
  return value_error("node property " + quote_name(name) + " isn't animatable");
}

// Throws the property's wrong-kind error when `applies` does not take the node's kind tag; it is
// used both on a snapshot of the kind and again on the live node.
void check_kind(std::string_view name, const node_props::Applies& applies, en::KindTag kind) {
  if (!applies.takes(kind)) throw node_props::wrong_kind(name, applies);
}

// ---- easing ----

EngineError easing_error() {
  return value_error(
      "easing must be \"linear\", \"spring\", (\"spring\", bounce) with bounce from -1 to 1 "
      "(exclusive), or a cubic bezier (x1, y1, x2, y2) with x1 and x2 from 0.0 to 1.0");
}

// A zero duration gives a linear curve rather than a spring fitted to no time. For example,
// `animate(..., duration_ms=0, easing="spring")` ends up linear.
MotionCurve spring_or_linear(ea::Duration d, double bounce) {
  if (d.count() == 0) return MotionCurve::linear();
  return MotionCurve::spring_for(d, bounce);
}

// Parses None, "linear" or "spring" (bounce 0.2), a 2-tuple ("spring", bounce) or a 4-tuple
// bezier. Any other string, type or tuple length raises the same easing error.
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
    // The bounce test is written negated so that NaN fails it too. Bounce 0.99 is accepted, while
    // 1.0 and -1.0 are rejected because the range is open.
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
    // Only x1 and x2 are bounded, to [0, 1] inclusive. A bezier (0.0, -0.5, 1.0, 1.5) is accepted.
    if (!(p[0] >= 0.0 && p[0] <= 1.0 && p[2] >= 0.0 && p[2] <= 1.0)) throw easing_error();
    return MotionCurve::cubic_bezier(p[0], p[1], p[2], p[3]);
  }
  throw easing_error();
}

// ---- completion handles held by running animations ----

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
    // Below the threshold nothing is walked, so registering a completion usually costs one borrow.
    if (c->entries.size() < c->prune_at) return;
  }
  std::vector<uint64_t> live;
  // Every live node's held handles are gathered; any registry entry not among them belongs to a
  // replaced animation or a freed node.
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
    // The next sweep waits until the registry doubles, with a floor of 64. With 40 survivors it
    // waits for 64 entries; with 100 survivors it waits for 200.
    c->prune_at = std::max<size_t>(64, c->entries.size() * 2);
  }
}

// Converts milliseconds to ticks of a million per millisecond. Values above INT64_MAX / 1,000,000
// saturate to Duration::max instead of overflowing the signed multiply.
ea::Duration duration_of(uint64_t ms) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 1000000;
  if (ms > kMax) return ea::Duration::max();
  return ea::Duration(static_cast<int64_t>(ms) * 1000000);
}

}  // namespace

namespace {

void node_animate(PyNode& self, nb::handle property_obj, nb::handle to, nb::handle duration_obj,
                  nb::handle easing, nb::handle on_complete) {
  // Argument checks, the clock read and easing parsing all happen before the tree is borrowed.
  ReentryGuard reentry("animate");
  std::string property = args::str(property_obj, "property");
  const uint64_t duration_ms = args::non_negative(duration_obj, "duration_ms");
  if (!on_complete.is_none() && !PyCallable_Check(on_complete.ptr()))
    args::bad("on_complete", "a callable or None", on_complete);
  NodeState& s = self.state.get();
  const ea::Instant now = clock::now(s.tree);
  const ea::Duration duration = duration_of(duration_ms);
  const MotionCurve curve = parse_easing(easing, duration);

  const auto prop = node_props::animatable(property);
  node_props::AnimatingNode seen;
  {
    auto t = s.tree.borrow();
    const en::Node* n = t->get(s.id);
    if (!n) throw removed();
    // The snapshot of kind and gradient presence is taken under a short borrow. It lets `parse`
    // judge the value without the tree held, and a removed node is reported before an unknown
    // property name.
    seen = {n->kind.tag(), n->paint.fill_gradient != nullptr, n->paint.stroke_gradient != nullptr};
  }
  if (!prop) throw not_animatable(property);
  const node_props::Animatable& animate = prop->animate;
  // Conversions may run Python code, so the tree is not held while they run; what
  // they may have changed is checked again below. The kinds are checked after the value
  // (a path's target parser refuses another kind first).
  node_props::AnimationTarget target = animate.parse(to, property, seen);
  check_kind(property, prop->applies, seen.kind);

  // For scroll-clamped properties the layout box is brought up to date first, so the maximum
  // offset reflects current layout. This happens before the mutable borrow below.
  std::optional<double> max_scroll;
  if (animate.clamped_to_scroll) {
    node_props::layout_box(s);
    max_scroll = s.tree.borrow()->max_scroll(s.id);
  }

  std::vector<uint64_t> replaced;
  std::vector<nb::object> swept;
  {
    auto t = s.tree.borrow_mut();
    // The node is looked up again, because Python code run by `parse` may have removed it or
    // changed its kind.
    const en::Node* cur = t->get(s.id);
    if (!cur) throw removed();
    // Checks that depend on the node as it is now; made before anything is registered.
    check_kind(property, prop->applies, cur->kind.tag());
    // The property's extra check runs before a completion is registered, so a refusal leaves no
    // orphan registry entry.
    if (animate.check) animate.check(*cur, target);

    std::optional<uint64_t> completion;
    if (!on_complete.is_none()) {
      // A sweep happens only when a new entry is about to be added; its swept callables are held
      // in `swept` and released when the function returns.
      sweep_if_due(*t, s.completions, swept);
      auto c = s.completions.borrow_mut();
      // Handles come from an increasing counter, so a handle is not reused while the counter has
      // not wrapped.
      completion = c->next++;
      c->entries.emplace(*completion, nb::borrow(on_complete));
    }
    // `start` appends to `replaced` the handles of any animation it displaces on this property.
    animate.start(*t->get_mut(s.id), target,
                  {duration, curve, now, completion, replaced, max_scroll});
  }
  // A replaced animation never reports, so its on_complete goes now.
  drop_entries(s.completions, replaced);
}

nb::object node_get_target(PyNode& self, std::string name) {
  NodeState& s = self.state.get();
  auto t = s.tree.borrow();
  const en::Node* n = t->get(s.id);
  // A removed node is reported before an unknown property name, matching the order used in
  // `animate`.
  if (!n) throw removed();
  auto v = node_props::animatable_to_py(*n, name, true);
  if (!v) throw not_animatable(name);
  return *v;
}

void node_stop_animation(PyNode& self, std::string name) {
  NodeState& s = self.state.get();
  const auto prop = node_props::animatable(name);
  std::vector<uint64_t> dropped;
  {
    auto t = s.tree.borrow_mut();
    en::Node* n = t->get_mut(s.id);
    if (!n) throw removed();
    // Unlike `animate`, the removed-node check precedes the property lookup error here too, and
    // the kind check follows both.
    if (!prop) throw not_animatable(name);
    check_kind(name, prop->applies, n->kind.tag());
    // `stop` appends the handles of the animations it halts; their registry entries are dropped
    // only after the borrow ends.
    prop->animate.stop(*n, dropped);
  }
  drop_entries(s.completions, dropped);
}

}  // namespace

void bind_node_animation(nb::class_<PyNode>& cls) {
  // Every argument accepts None at the binding level, and the validators inside `node_animate`
  // decide what is allowed. The default duration of 0 makes a spring easing linear.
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

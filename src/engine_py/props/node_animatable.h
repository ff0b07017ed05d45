// How an animatable node property animates: the column its row carries in place of a plain
// reader. Node.animate, Node.get_target and Node.stop_animation find the row by name and go
// through this column; they name no property themselves.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine_core/animation.h"
#include "engine_core/gradient.h"
#include "engine_core/node.h"
#include "engine_core/path.h"

namespace engine_py::node_props {

namespace en = engine_core::node;

using Radius = std::variant<double, en::CornerRadii>;

// Where an animation heads, as the property's target parser reads it.
using AnimationTarget = std::variant<double, engine_core::Color, engine_core::gradient::Gradient,
                                     Radius, en::Shadows, engine_core::path::PathData>;

// What a target parser knows of the node: read before the value is converted, since a
// conversion may run Python code and no borrow of the tree is held while it does.
struct AnimatingNode {
  en::KindTag kind = en::KindTag::Box;
  bool fill_gradient = false;
  bool stroke_gradient = false;
};

// The completion handle a running animation holds, if any, added to `out`.
template <class T>
void held(const en::Animated<T>& a, std::vector<std::uint64_t>& out) {
  if (a.animation && a.animation->completion) out.push_back(*a.animation->completion);
}

// Stops an animation where it has got to; its completion handle goes to `dropped`.
template <class T>
void stop_running(en::Animated<T>& a, std::vector<std::uint64_t>& dropped) {
  held(a, dropped);
  a.stop();
}

// An animation being started: over what time, along what curve, from when, reporting to
// what completion handle; the handles of the animations it replaces go to `replaced`.
// `max_scroll` is how far the node scrolls, for a target clamped to it.
struct AnimationStart {
  engine_core::animation::Duration duration;
  engine_core::animation::MotionCurve curve;
  engine_core::animation::Instant now;
  std::optional<std::uint64_t> completion;
  std::vector<std::uint64_t>& replaced;
  std::optional<double> max_scroll;

  template <class T>
  void operator()(en::Animated<T>& a, T to) const {
    held(a, replaced);
    a.start(std::move(to), duration, curve, now, completion);
  }
};

// An animatable property: how it reads back, how a target parses, what the node as it is
// when the animation starts must allow (null: nothing), how the animation starts on the
// node's animated field and how it stops. The generic path checks the kinds of the row
// after the target parses and again under the borrow, so these assume the right kind.
struct Animatable {
  // The value as it stands or (`target`) where its running animation heads.
  nanobind::object (*read)(const en::Node& node, bool target);
  AnimationTarget (*parse)(nanobind::handle to, std::string_view name, const AnimatingNode& node);
  void (*check)(const en::Node& node, const AnimationTarget& target);
  void (*start)(en::Node& node, AnimationTarget& target, const AnimationStart& start);
  void (*stop)(en::Node& node, std::vector<std::uint64_t>& dropped);
  // The target is clamped to how far the node scrolls, which takes a layout first.
  bool clamped_to_scroll = false;
};

// A target read by `Parse` (value, name), which needs nothing of the node.
template <auto Parse>
AnimationTarget target_of(nanobind::handle to, std::string_view name, const AnimatingNode&) {
  return Parse(to, name);
}

template <class T>
T animated_type(en::Animated<T>&);

// Starting and stopping the animation of the field that `Field` finds on the node, whose
// target is the alternative of its type.
template <auto Field>
void start_field(en::Node& n, AnimationTarget& target, const AnimationStart& start) {
  auto& field = Field(n);
  using T = decltype(animated_type(field));
  start(field, std::move(std::get<T>(target)));
}
template <auto Field>
void stop_field(en::Node& n, std::vector<std::uint64_t>& dropped) {
  stop_running(Field(n), dropped);
}

}  // namespace engine_py::node_props

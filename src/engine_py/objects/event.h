// The Python `Event` object and the node and window event vocabularies.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_app/events.h"

namespace engine_py {

using engine_app::event_bubbles;
using engine_app::event_name;
using engine_app::EventType;
using engine_app::kEventTypeCount;
using engine_app::kEventTypeNames;
using engine_app::kWindowEventTypeCount;
using engine_app::kWindowEventTypeNames;
using engine_app::window_event_name;
using engine_app::WindowEventType;

// Handler keys past the node events: the stored node callbacks.
enum class HandlerKey : uint8_t { Draw = 30, Materialize = 31, SizeHint = 32 };

// Exact, case-sensitive lookups; ValueError naming the valid events otherwise.
EventType parse_event_type(std::string_view name);
WindowEventType parse_window_event_type(std::string_view name);

// One delivery's payload as Python sees it: the runtime's plain payload and the Python
// objects (nodes, values, the frame record). Unset slots read None.
struct Event : engine_app::EventData {
  std::string type;
  nanobind::object old_value, new_value;
  nanobind::object target, current;
  nanobind::object value;
  nanobind::object stats;
  nanobind::object related_target;
  nanobind::object panel;

  bool stopped = false;
  bool cancelled = false;

  // An event of this name for this target (None for window events).
  static Event blank(std::string name, nanobind::object target = nanobind::none());
};

void bind_event(nanobind::module_& m);

// Whether a listener gets the Event: it has a positional parameter without a default.
// Errors of the inspection propagate as Python exceptions.
bool wants_event_payload(nanobind::handle callable);

}  // namespace engine_py

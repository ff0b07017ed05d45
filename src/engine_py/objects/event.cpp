/*
 * Defines the Python `Event` handed to listeners, plus the name-to-enum lookups for node and
 * window event types. Event extends the runtime's plain EventData with Python object fields.
 * Custom traverse and clear slots visit and reset those fields, so the cyclic collector can break
 * cycles that run through nodes an event holds. Two macros bind most attributes read-only: plain
 * fields are returned as they are, and object fields read None when unset. The `stop` and `cancel`
 * methods only set the `stopped` and `cancelled` flags, and nothing in this file reads those
 * flags.
 */
#include "engine_py/objects/event.h"

#include "engine_py/events/file_paths.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "engine_py/common/error.h"

namespace nb = nanobind;

namespace engine_py {

namespace {

// Linear search for an exact match. The callers cast the returned index straight to the enum, so
// index i stands for enum value i; for example, the third name gives value 2. A miss raises
// ValueError listing every valid name.
template <size_t N>
size_t parse_name(const std::array<const char*, N>& names, std::string_view name,
                  const char* what) {
  for (size_t i = 0; i < N; ++i)
    if (name == names[i]) return i;
  throw value_error(std::string("unknown ") + what + " event " + quote_name(name) +
                    " -- valid events: " + joined(names));
}

// Garbage-collector traverse slot. It visits the type object, which a heap type must do, and then
// each object field. Before the instance is constructed its fields are not valid, so only the type
// is visited. `Py_VISIT` skips null, so unset fields need no check.
int event_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  Event* e = nb::inst_ptr<Event>(self);
  for (nb::object* o : {&e->old_value, &e->new_value, &e->target, &e->current, &e->value, &e->stats,
                        &e->related_target, &e->panel}) {
    Py_VISIT(o->ptr());
  }
  return 0;
}

// Clear slot: resets each object field to null so the collector can break a cycle through the
// event. The field list matches `event_traverse`'s.
int event_clear(PyObject* self) {
  Event* e = nb::inst_ptr<Event>(self);
  for (nb::object* o : {&e->old_value, &e->new_value, &e->target, &e->current, &e->value, &e->stats,
                        &e->related_target, &e->panel}) {
    o->reset();
  }
  return 0;
}

// Given to the class through `nb::type_slots`, which installs these two hooks on the Event type.
PyType_Slot event_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(event_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(event_clear)},
    {0, nullptr},
};

// An unset `nb::object` holds null, which Python code must see as None.
nb::object object_or_none(const nb::object& o) { return o.is_valid() ? o : nb::none(); }

}  // namespace

EventType parse_event_type(std::string_view name) {
  return static_cast<EventType>(parse_name(kEventTypeNames, name, "node"));
}
WindowEventType parse_window_event_type(std::string_view name) {
  return static_cast<WindowEventType>(parse_name(kWindowEventTypeNames, name, "window"));
}
// A None target is stored as an unset object, so target reads None through `object_or_none` either
// way. Every other field keeps its default.
Event Event::blank(std::string name, nb::object target) {
  Event e;
  e.type = std::move(name);
  e.target = target.is_none() ? nb::object() : std::move(target);
  return e;
}

// Walks the signature's parameters in order. `*args`, keyword-only and `**kwargs` parameters are
// skipped because they never take the event positionally. The first remaining parameter without a
// default means the event is passed. For example, `lambda e: ...` gives true, `lambda e=None: ...`
// false and `lambda *, e: ...` false.
bool wants_event_payload(nb::handle callable) {
  nb::module_ inspect = nb::module_::import_("inspect");
  nb::object sig = inspect.attr("signature")(callable);
  nb::object empty = inspect.attr("Parameter").attr("empty");
  nb::object params = sig.attr("parameters").attr("values")();
  for (nb::handle p : params) {
    std::string kind = nb::cast<std::string>(p.attr("kind").attr("name"));
    if (kind == "VAR_POSITIONAL" || kind == "KEYWORD_ONLY" || kind == "VAR_KEYWORD") continue;
    // `Parameter.empty` marks a parameter with no default, and `equal()` compares with Python's
    // `==`.
    if (p.attr("default").equal(empty)) return true;
  }
  return false;
}

// Read-only property that returns the EventData or Event field as it is. Object fields that may be
// unset use the next macro instead.
#define ZAV_EVENT_ATTR(name, doc) \
  cls.def_prop_ro(                \
      #name, [](const Event& e) { return e.name; }, doc)
#define ZAV_EVENT_OBJ(name, doc) \
  cls.def_prop_ro(               \
      #name, [](const Event& e) { return object_or_none(e.name); }, doc)

namespace {

// A missing path list reads None. A present but empty list reads as an empty Python list.
nb::object event_paths(const Event& e) {
  if (!e.paths) return nb::none();
  nb::list out;
  for (const auto& p : *e.paths) out.append(file_paths::path_to_py(p));
  return out;
}

// Only an event whose cancellable flag is set can be cancelled. Any other event raises ValueError
// and leaves cancelled false.
void event_cancel(Event& e) {
  if (!e.cancellable)
    throw value_error("`" + e.type +
                      "` can't be cancelled -- only `close_requested` and `key_down` can");
  e.cancelled = true;
}

}  // namespace

void bind_event(nb::module_& m) {
  nb::class_<Event> cls(m, "Event", nb::type_slots(event_slots),
                        "An input or window event handed to a listener. Attributes the "
                        "event has nothing to say about read None; no attribute is ever "
                        "filled with an invented value. Node.on and Window.on list the "
                        "attributes each event fills.");
  ZAV_EVENT_ATTR(button,
                 "pointer_down, pointer_up, and a click from a pointer: \"primary\", "
                 "\"secondary\", \"middle\", \"back\" or \"forward\".");
  ZAV_EVENT_OBJ(old_value, "change: the text before; scroll: the offset before.");
  ZAV_EVENT_OBJ(new_value, "change: the text now; scroll: the offset now.");
  ZAV_EVENT_ATTR(type, "The event's name, as given to on().");
  ZAV_EVENT_OBJ(target, "The node the event happened on; None for window events.");
  ZAV_EVENT_OBJ(current, "The node whose listener is running, as the event bubbles.");
  ZAV_EVENT_ATTR(x,
                 "The point in `current`'s coordinates (logical pixels), for events with a point.");
  ZAV_EVENT_ATTR(y,
                 "The point in `current`'s coordinates (logical pixels), for events with a point.");
  ZAV_EVENT_ATTR(window_x, "The point in window coordinates (logical pixels).");
  ZAV_EVENT_ATTR(window_y, "The point in window coordinates (logical pixels).");
  ZAV_EVENT_ATTR(
      delta_x, "wheel: the scroll step in pixels; pan, pinch: the movement since the last event.");
  ZAV_EVENT_ATTR(
      delta_y, "wheel: the scroll step in pixels; pan, pinch: the movement since the last event.");
  ZAV_EVENT_ATTR(key, "key_down, key_up: the key's name (\"enter\", \"arrow_left\", \"a\", ...).");
  ZAV_EVENT_ATTR(repeat, "key_down, key_up: whether the key event is an automatic repeat.");
  ZAV_EVENT_ATTR(shift, "Whether Shift was held (pointer, click, wheel and key events).");
  ZAV_EVENT_ATTR(ctrl, "Whether Control was held (pointer, click, wheel and key events).");
  ZAV_EVENT_ATTR(alt, "Whether Alt (Option) was held (pointer, click, wheel and key events).");
  ZAV_EVENT_ATTR(meta, "Whether Meta (Command) was held (pointer, click, wheel and key events).");
  ZAV_EVENT_ATTR(text, "input: the text inserted.");
  ZAV_EVENT_ATTR(action, "a11y_action: the accessibility action's name.");
  ZAV_EVENT_OBJ(value, "a11y_action: the action's datum (a float, a str, or None).");
  ZAV_EVENT_ATTR(width, "Window resize: the new width in logical pixels.");
  ZAV_EVENT_ATTR(height, "Window resize: the new height in logical pixels.");
  ZAV_EVENT_ATTR(dark, "Window color_scheme: whether the appearance is now dark.");
  ZAV_EVENT_ATTR(reduced_motion, "Window reduced_motion: whether the OS now asks for less motion.");
  ZAV_EVENT_ATTR(high_contrast, "Window high_contrast: whether the OS now asks for more contrast.");
  ZAV_EVENT_OBJ(stats, "Window frame: the drawn frame's record, as frame_stats()[\"last\"].");
  ZAV_EVENT_ATTR(maximized, "Window maximized: whether the window now is maximized.");
  ZAV_EVENT_ATTR(active, "Window active: whether the window now has keyboard focus.");
  // `titlebar_inset` is optional, so it needs its own getter: unset reads None, and set becomes a
  // two-tuple of height and width.
  cls.def_prop_ro(
      "titlebar_inset",
      [](const Event& e) -> nb::object {
        if (!e.titlebar_inset) return nb::none();
        return nb::make_tuple(e.titlebar_inset->first, e.titlebar_inset->second);
      },
      "Window titlebar_inset: the new (height, width).");
  ZAV_EVENT_ATTR(reason, "Window gpu_lost: \"unknown\" or \"destroyed\".");
  ZAV_EVENT_ATTR(message, "Window gpu_lost, gpu_error: the GPU's message.");
  ZAV_EVENT_ATTR(seconds, "Window gpu_stalled: the wait so far, in seconds.");
  ZAV_EVENT_ATTR(scale_factor, "Window scale_factor: the new scale factor.");
  ZAV_EVENT_OBJ(related_target,
                "focus: the node losing focus; unfocus: the node gaining it (or None).");
  ZAV_EVENT_ATTR(focus_visible, "focus: whether focus came by keyboard or assistive technology.");
  ZAV_EVENT_ATTR(side,
                 "Window dock_target, dock_drop: \"left\", \"right\", \"top\", \"bottom\", "
                 "\"center\" or None.");
  ZAV_EVENT_OBJ(panel, "Window dock_drop: the dragged panel.");
  ZAV_EVENT_ATTR(pointer_id, "touch_start, touch_move, touch_end, touch_cancel: which finger.");
  ZAV_EVENT_ATTR(phase, "pan, pinch: \"began\", \"changed\", \"ended\" or \"cancelled\".");
  ZAV_EVENT_ATTR(count, "tap: 1, or 2 for a double tap.");
  ZAV_EVENT_ATTR(scale, "pinch: the finger distance over the distance at the start.");
  ZAV_EVENT_ATTR(scale_delta, "pinch: `scale` over the previous event's `scale`.");
  ZAV_EVENT_ATTR(total_x, "pan, pinch: how far the gesture has moved in all.");
  ZAV_EVENT_ATTR(total_y, "pan, pinch: how far the gesture has moved in all.");
  ZAV_EVENT_ATTR(velocity_x,
                 "pan, pinch: the speed at which the finger lifted, in pixels a second.");
  ZAV_EVENT_ATTR(velocity_y,
                 "pan, pinch: the speed at which the finger lifted, in pixels a second.");
  // Paths read back as os.fsdecode gives them, so that any file name opens its file.
  cls.def_prop_ro(
      "path",
      [](const Event& e) -> nb::object {
        return e.path ? file_paths::path_to_py(*e.path) : nb::none();
      },
      "file_hover, file_drop: the first file's path.");
  // Each entry goes through the same `path_to_py` conversion as `path`, in the stored order.
  cls.def_prop_ro("paths", event_paths, "file_hover, file_drop: every file's path, in order.");
  ZAV_EVENT_ATTR(href, "link: the clicked span's link target.");
  // Setting the flag is all that stop does here. Calling it twice changes nothing.
  cls.def(
      "stop", [](Event& e) { e.stopped = true; },
      "Stops the event from reaching listeners further up the tree.");
  cls.def("cancel", event_cancel,
          "Cancels the event; only `close_requested` (the window stays open) and `key_down` can "
          "be cancelled. A cancelled key_down prevents the key's default: Enter or Space clicks "
          "nothing, Tab moves no focus, Escape dismisses no layer, and a focused text_input "
          "takes no character, tab or newline from it.");
}

}  // namespace engine_py

/*
 * Defines the name tables behind the node and window event enums, the lookups between names and
 * values, the bubbling rule, and the Python Event class. Names are parsed by exact match against
 * the tables, whose order must follow the enums because the index is the value. The class exposes
 * each payload field read-only. Empty optionals and unset object fields read None. Collector slots
 * visit and reset the eight object fields, so an event that holds its own node or window can still
 * be collected. The stop() and cancel() methods only set flags on the event.
 */
#include "engine_py/event.h"

#include "engine_py/files.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "engine_py/error.h"

namespace nb = nanobind;

namespace engine_py {

// Position i must be the name of EventType value i, because parse_name returns the index and
// event_name indexes by value.
const std::array<const char*, kEventTypeCount> kEventTypeNames = {
    "pointer_enter", "pointer_leave", "pointer_down", "pointer_move", "pointer_up", "click",
    "secondary_click", "wheel", "key_down", "key_up", "input", "focus", "unfocus", "change",
    "a11y_action", "dismiss", "scroll", "pointer_cancel", "touch_start", "touch_move",
    "touch_end", "touch_cancel", "tap", "long_press", "pan", "pinch", "file_hover",
    "file_hover_cancel", "file_drop", "link",
};

const std::array<const char*, kWindowEventTypeCount> kWindowEventTypeNames = {
    "resize", "color_scheme", "scale_factor", "close_requested", "closed", "maximized",
    "active", "titlebar_inset", "gpu_lost", "gpu_error", "gpu_stalled", "dock_target",
    "dock_drop", "file_hover", "file_hover_cancel", "file_drop", "reduced_motion",
    "high_contrast", "frame",
};

namespace {

// Builds the comma-separated list that the unknown-event message shows.
template <size_t N>
std::string joined(const std::array<const char*, N>& names) {
    std::string out;
    for (size_t i = 0; i < N; ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    return out;
}

// Linear, exact and case-sensitive match; for example "click" gives index 5, while "Click" raises
// ValueError naming every valid event.
template <size_t N>
size_t parse_name(const std::array<const char*, N>& names, std::string_view name,
                  const char* what) {
    for (size_t i = 0; i < N; ++i)
        if (name == names[i]) return i;
    throw value_error(std::string("unknown ") + what + " event " + quote_name(name) +
                      " -- valid events: " + joined(names));
}

// Visits each object field that holds a reference; a field that was never set is null, and
// Py_VISIT skips it.
int event_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    Event* e = nb::inst_ptr<Event>(self);
    for (nb::object* o : {&e->old_value, &e->new_value, &e->target, &e->current, &e->value,
                          &e->stats, &e->related_target, &e->panel}) {
        Py_VISIT(o->ptr());
    }
    return 0;
}

// Resetting every object field breaks cycles that run through the event, such as an event whose
// target's listener holds the event.
int event_clear(PyObject* self) {
    Event* e = nb::inst_ptr<Event>(self);
    for (nb::object* o : {&e->old_value, &e->new_value, &e->target, &e->current, &e->value,
                          &e->stats, &e->related_target, &e->panel}) {
        o->reset();
    }
    return 0;
}

PyType_Slot event_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(event_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(event_clear)},
    {0, nullptr},
};

// An object field that was never set is a null handle and reads as None in Python.
nb::object object_or_none(const nb::object& o) { return o.is_valid() ? o : nb::none(); }

}  // namespace

EventType parse_event_type(std::string_view name) {
    return static_cast<EventType>(parse_name(kEventTypeNames, name, "node"));
}
WindowEventType parse_window_event_type(std::string_view name) {
    return static_cast<WindowEventType>(parse_name(kWindowEventTypeNames, name, "window"));
}
const char* event_name(EventType t) { return kEventTypeNames[static_cast<size_t>(t)]; }
const char* window_event_name(WindowEventType t) {
    return kWindowEventTypeNames[static_cast<size_t>(t)];
}
// The bits mark PointerEnter (0), PointerLeave (1), Change (13), Dismiss (15) and Scroll (16).
// Click is 5, and bit 5 is clear, so Click bubbles; Change is 13, its bit is set, so it does not.
bool event_bubbles(EventType t) {
    constexpr uint32_t kNonBubbling = (1u << 0) | (1u << 1) | (1u << 13) | (1u << 15) | (1u << 16);
    return ((kNonBubbling >> static_cast<uint32_t>(t)) & 1u) == 0;
}

Event Event::blank(std::string name, nb::object target) {
    Event e;
    e.type = std::move(name);
    // A None target is stored as a null object, so that target reads None again through
    // object_or_none.
    e.target = target.is_none() ? nb::object() : std::move(target);
    return e;
}

// Asks inspect.signature for the parameters and skips *args, keyword-only and **kwargs parameters.
// The first parameter that remains and has no default decides. For example, `lambda e: ...` gives
// true, while `lambda e=None: ...` and `lambda *a: ...` give false. A bound method's self is not
// among the parameters.
bool wants_event_payload(nb::handle callable) {
    nb::module_ inspect = nb::module_::import_("inspect");
    nb::object sig = inspect.attr("signature")(callable);
    nb::object empty = inspect.attr("Parameter").attr("empty");
    nb::object params = sig.attr("parameters").attr("values")();
    for (nb::handle p : params) {
        std::string kind = nb::cast<std::string>(p.attr("kind").attr("name"));
        if (kind == "VAR_POSITIONAL" || kind == "KEYWORD_ONLY" || kind == "VAR_KEYWORD") continue;
        if (p.attr("default").equal(empty)) return true;
    }
    return false;
}

// Optional fields go through nanobind's optional caster, so an empty one reads None; object fields
// use object_or_none instead.
#define ZAV_EVENT_ATTR(name) \
    cls.def_prop_ro(#name, [](const Event& e) { return e.name; })
#define ZAV_EVENT_OBJ(name) \
    cls.def_prop_ro(#name, [](const Event& e) { return object_or_none(e.name); })

void bind_event(nb::module_& m) {
    nb::class_<Event> cls(m, "Event", nb::type_slots(event_slots),
                          "An input or window event handed to a listener. Attributes the "
                          "event has nothing to say about read None; no attribute is ever "
                          "filled with an invented value.");
    ZAV_EVENT_ATTR(button);
    ZAV_EVENT_OBJ(old_value);
    ZAV_EVENT_OBJ(new_value);
    ZAV_EVENT_ATTR(type);
    ZAV_EVENT_OBJ(target);
    ZAV_EVENT_OBJ(current);
    ZAV_EVENT_ATTR(x);
    ZAV_EVENT_ATTR(y);
    ZAV_EVENT_ATTR(window_x);
    ZAV_EVENT_ATTR(window_y);
    ZAV_EVENT_ATTR(delta_x);
    ZAV_EVENT_ATTR(delta_y);
    ZAV_EVENT_ATTR(key);
    ZAV_EVENT_ATTR(repeat);
    ZAV_EVENT_ATTR(shift);
    ZAV_EVENT_ATTR(ctrl);
    ZAV_EVENT_ATTR(alt);
    ZAV_EVENT_ATTR(meta);
    ZAV_EVENT_ATTR(text);
    ZAV_EVENT_ATTR(action);
    ZAV_EVENT_OBJ(value);
    ZAV_EVENT_ATTR(width);
    ZAV_EVENT_ATTR(height);
    ZAV_EVENT_ATTR(dark);
    ZAV_EVENT_ATTR(reduced_motion);
    ZAV_EVENT_ATTR(high_contrast);
    ZAV_EVENT_OBJ(stats);
    ZAV_EVENT_ATTR(maximized);
    ZAV_EVENT_ATTR(active);
    // The pair becomes a 2-tuple, and an empty optional reads None.
    cls.def_prop_ro("titlebar_inset", [](const Event& e) -> nb::object {
        if (!e.titlebar_inset) return nb::none();
        return nb::make_tuple(e.titlebar_inset->first, e.titlebar_inset->second);
    });
    ZAV_EVENT_ATTR(reason);
    ZAV_EVENT_ATTR(message);
    ZAV_EVENT_ATTR(seconds);
    ZAV_EVENT_ATTR(scale_factor);
    ZAV_EVENT_OBJ(related_target);
    ZAV_EVENT_ATTR(focus_visible);
    ZAV_EVENT_ATTR(side);
    ZAV_EVENT_OBJ(panel);
    ZAV_EVENT_ATTR(pointer_id);
    ZAV_EVENT_ATTR(phase);
    ZAV_EVENT_ATTR(count);
    ZAV_EVENT_ATTR(scale);
    ZAV_EVENT_ATTR(scale_delta);
    ZAV_EVENT_ATTR(total_x);
    ZAV_EVENT_ATTR(total_y);
    ZAV_EVENT_ATTR(velocity_x);
    ZAV_EVENT_ATTR(velocity_y);
    // Paths read back as os.fsdecode gives them, so that any file name opens its file.
    cls.def_prop_ro("path", [](const Event& e) -> nb::object {
        return e.path ? files::path_to_py(*e.path) : nb::none();
    });
    cls.def_prop_ro("paths", [](const Event& e) -> nb::object {
        if (!e.paths) return nb::none();
        nb::list out;
        for (const auto& p : *e.paths) out.append(files::path_to_py(p));
        return out;
    });
    ZAV_EVENT_ATTR(href);
    // Only sets the flag on this Event object.
    cls.def("stop", [](Event& e) { e.stopped = true; },
            "Stops the event from reaching listeners further up the tree.");
    cls.def(
        "cancel",
        [](Event& e) {
            // A type where cancellable was left false raises ValueError and leaves cancelled
            // unchanged.
            if (!e.cancellable)
                throw value_error("`" + e.type +
                                  "` can't be cancelled -- only `close_requested` and `key_down` can");
            e.cancelled = true;
        },
        "Cancels the event; only `close_requested` (the window stays open) and `key_down` (Enter "
        "or Space then clicks nothing) can be cancelled.");
}

}  // namespace engine_py

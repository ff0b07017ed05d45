// Window.simulate: synthetic input, node events and window events, delivered through the
// same paths as real input.
#include <nanobind/stl/string.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine_py/clock.h"
#include "engine_py/docs.h"
#include "engine_py/error.h"
#include "engine_py/files.h"
#include "engine_py/input_pipeline.h"
#include "engine_py/listeners.h"
#include "engine_py/node.h"
#include "engine_py/node_callbacks.h"
#include "engine_py/routing.h"
#include "engine_py/text_interaction.h"
#include "engine_py/window.h"
#include "engine_py/reentry.h"

namespace nb = nanobind;
namespace in = engine_core::input;
namespace zl = zav::layout;

namespace engine_py {
namespace {

// Every event simulate accepts; the branches below handle them, and the same list forms the error
// message.
constexpr std::array<const char*, 37> kSimulateEvents = {
    "pointer_down", "pointer_up", "pointer_move", "pointer_enter", "pointer_leave",
    "touch_start", "touch_move", "touch_end", "touch_cancel", "trackpad_pinch", "file_hover",
    "file_hover_cancel", "file_drop", "link", "click", "secondary_click", "wheel", "key_down",
    "key_up", "input", "focus", "unfocus", "a11y_action", "resize", "color_scheme",
    "reduced_motion", "high_contrast", "scale_factor", "close_requested", "closed", "change",
    "maximized", "active", "titlebar_inset", "gpu_lost", "gpu_error", "gpu_stalled"};

// Accepted a11y actions, checked after the fields are read.
constexpr std::array<const char*, 6> kA11yActions = {
    "increment", "decrement", "expand", "collapse", "scroll_into_view", "set_value"};

// Joins names with ", ", e.g. {"a", "b"} gives "a, b".
template <size_t N>
std::string joined(const std::array<const char*, N>& names) {
    std::string out;
    for (size_t i = 0; i < N; ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    return out;
}

// The keyword fields of one call, consumed one by one.
class Fields {
public:
    // Copies the kwargs into name/value pairs; none leaves it empty. Each getter removes the field
    // it reads and done() raises for anything left, so every branch reads all its fields, then
    // calls done(), then delivers.
    Fields(std::string event, nb::handle kwargs) : event_(std::move(event)) {
        if (!kwargs.is_valid() || kwargs.is_none()) return;
        for (auto [k, v] : nb::borrow<nb::dict>(kwargs))
            entries_.emplace_back(nb::cast<std::string>(k), nb::borrow(v));
    }

    const std::string& event() const { return event_; }
    std::string q() const { return quote_name(event_); }

    std::optional<nb::object> take(const char* name) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->first == name) {
                nb::object v = std::move(it->second);
                entries_.erase(it);
                return v;
            }
        }
        return std::nullopt;
    }

    std::optional<double> f64(const char* name) {
        auto v = take(name);
        if (!v) return std::nullopt;
        // Only float or int, never bool; other number-like objects are refused.
        if (PyBool_Check(v->ptr()) || !(PyFloat_Check(v->ptr()) || PyLong_Check(v->ptr())))
            throw kind_error(name, "a number");
        // An int too large for a double makes the conversion fail and is reported as not a number;
        // NaN and infinities pass through.
        double d = PyFloat_AsDouble(v->ptr());
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            throw kind_error(name, "a number");
        }
        return d;
    }

    std::optional<uint64_t> u64(const char* name) {
        auto v = take(name);
        if (!v) return std::nullopt;
        if (PyBool_Check(v->ptr()) || !PyLong_Check(v->ptr()))
            throw kind_error(name, "a non-negative int");
        // Negative ints and ints of 64 bits or more return the -1 sentinel with an error set, so
        // the sign is checked to word the message.
        unsigned long long n = PyLong_AsUnsignedLongLong(v->ptr());
        if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            // A negative int, or one beyond 64 bits: the latter is told its range.
            if (PyObject_RichCompareBool(v->ptr(), nb::int_(0).ptr(), Py_LT) == 1)
                throw kind_error(name, "a non-negative int");
            throw kind_error(name, "an int from 0 to 18446744073709551615");
        }
        return static_cast<uint64_t>(n);
    }

    std::optional<bool> boolean(const char* name) {
        auto v = take(name);
        if (!v) return std::nullopt;
        // Strict bool: 1 and 0 are refused.
        if (!PyBool_Check(v->ptr())) throw kind_error(name, "a bool");
        return v->ptr() == Py_True;
    }

    std::optional<std::string> string(const char* name) {
        auto v = take(name);
        if (!v) return std::nullopt;
        if (!PyUnicode_Check(v->ptr())) throw kind_error(name, "a str");
        Py_ssize_t len = 0;
        // A str with lone surrogates fails to encode and is reported as not a str.
        const char* s = PyUnicode_AsUTF8AndSize(v->ptr(), &len);
        if (!s) {
            PyErr_Clear();
            throw kind_error(name, "a str");
        }
        return std::string(s, static_cast<size_t>(len));
    }

    template <class T>
    T required(std::optional<T> v, const char* name) const {
        if (!v) throw value_error("simulate(" + q() + ") needs `" + name + "`");
        return std::move(*v);
    }

    // Reads all four modifier keys, each False when absent; reading them also keeps done() from
    // listing them.
    in::Modifiers modifiers() {
        in::Modifiers m;
        m.shift = boolean("shift").value_or(false);
        m.ctrl = boolean("ctrl").value_or(false);
        m.alt = boolean("alt").value_or(false);
        m.meta = boolean("meta").value_or(false);
        return m;
    }

    // Lists every unread field, in the order given.
    void done() const {
        if (entries_.empty()) return;
        std::string names;
        for (const auto& [k, v] : entries_) {
            if (!names.empty()) names += ", ";
            names += k;
        }
        throw value_error("simulate(" + q() + ") got unexpected field(s): " + names);
    }

    // Returned, not thrown, so callers write `throw f.kind_error(...)`.
    EngineError kind_error(const char* name, const char* kind) const {
        return value_error("simulate(" + q() + "): `" + name + "` must be " + kind);
    }

private:

    std::string event_;
    std::vector<std::pair<std::string, nb::object>> entries_;
};

// The tree, handlers and completions that listener delivery works on.
listeners::DeliveryContext context_of(const WindowHandles& h) {
    return {h.tree, h.handlers, h.completions};
}

in::PointerButton pointer_button(const std::optional<std::string>& name) {
    if (!name) return in::PointerButton::Primary;
    // A name's index here becomes the PointerButton value, so the list follows the enum's order;
    // no name gives Primary.
    static const char* const names[] = {"primary", "secondary", "middle", "back", "forward"};
    for (int i = 0; i < 5; ++i)
        if (*name == names[i]) return static_cast<in::PointerButton>(i);
    throw value_error("unknown button " + quote_name(*name) +
                      " -- valid buttons: primary, secondary, middle, back, forward");
}

// The point of a pointer-like event, in window logical pixels.
std::pair<double, double> pointer_point(const WindowHandles& h, NodeId node,
                                        std::optional<double> x, std::optional<double> y,
                                        const Fields& f) {
    auto fail = [&] {
        return value_error("simulate(" + f.q() +
                           ") needs `node`, `x` and `y` (window space), or all three (local to "
                           "node)");
    };
    // Without a node, x and y are window coordinates and both are needed.
    if (!node) {
        if (x && y) return {*x, *y};
        throw fail();
    }
    // With a node, x and y are local to it and must come together; one alone fails.
    if (x.has_value() != y.has_value()) throw fail();
    auto t = h.tree.borrow();
    // The handle may outlive its node; then the call fails as destroyed.
    if (!t->contains(node)) throw EngineError::node_destroyed();
    double lx, ly;
    if (x) {
        lx = *x;
        ly = *y;
    } else {
        // No point given: the node's centre, e.g. a 100x40 layout gives local (50, 20).
        const auto& l = t->layout(node);
        lx = l.size.width * 0.5;
        ly = l.size.height * 0.5;
    }
    // simulate refreshed layout before this, so the conversion uses current positions.
    auto p = t->local_to_window(node, lx, ly);
    return {p.x, p.y};
}

// Runs the inputs through the pipeline under the simulated modifier keys.
void with_modifiers(PyWindow& w, const WindowHandles& h, in::Modifiers m,
                    const std::vector<in::InputEvent>& events) {
    // The shared modifier state is swapped in for these events and restored afterwards, on the
    // error path too, so later input sees the keys as they were.
    auto& slot = listeners::modifiers_state();
    const auto saved = slot;
    slot = m;
    try {
        for (const auto& ev : events) {
            // Each event goes through the normal dispatch and then the text-interaction step, in
            // that order.
            dispatch::process_input(context_of(h), h, h.root, ev);
            w.state.get();
            text_interaction::process_simulated(h, ev);
        }
    } catch (...) {
        slot = saved;
        throw;
    }
    slot = saved;
}

void simulate(PyWindow& w, const std::string& event, nb::handle node_obj, nb::kwargs kwargs) {
    ReentryGuard reentry("simulate");
    auto g = w.flag.borrow();
    auto& h = w.state.get().handles;
    NodeId node;
    // node is optional; when given it must be a Node of this window's tree.
    if (node_obj.is_valid() && !node_obj.is_none()) {
        if (!nb::isinstance<PyNode>(node_obj))
            throw type_error("argument 'node': expected Node, got " + type_name_of(node_obj));
        NodeState* s = node_state_of(node_obj);
        if (!s->tree.same(h.tree)) throw EngineError::foreign_node();
        node = s->id;
    }
    {
        // Layout runs first so hit tests and node-local points use current sizes. Width and height
        // are physical pixels: 1600x1200 at scale 2 lays out in 800x600.
        const double scale = *h.scale;
        engine_core::tree::AvailableSize available{
            zl::AvailableSpace::definite(static_cast<float>(*h.width / scale)),
            zl::AvailableSpace::definite(static_cast<float>(*h.height / scale))};
        node_callbacks::layout(h.tree, h.root, available, h.handlers, h.completions);
    }
    Fields f(event, kwargs);
    bool known = false;
    // The name is checked after the fields are collected but before any is read.
    for (const char* n : kSimulateEvents) known |= event == n;
    if (!known)
        throw value_error("simulate can't deliver " + quote_name(event) +
                          " -- valid events: " + joined(kSimulateEvents));
    auto needs_node = [&] {
        if (!node) throw value_error("simulate(" + f.q() + ") needs `node`");
    };
    auto point = [&] {
        auto x = f.f64("x");
        auto y = f.f64("y");
        return std::pair{x, y};
    };
    auto ctx = context_of(h);
    const auto& e = event;

    // Fields are read and done() called before pointer_point, so a field error is reported before
    // a position error.
    if (e == "pointer_down" || e == "pointer_up") {
        auto m = f.modifiers();
        auto [x, y] = point();
        auto button = pointer_button(f.string("button"));
        f.done();
        auto p = pointer_point(h, node, x, y, f);
        if (e == "pointer_down")
            with_modifiers(w, h, m, {in::PointerDown{button, p.first, p.second}});
        else
            with_modifiers(w, h, m, {in::PointerUp{button, p.first, p.second}});
    } else if (e == "pointer_move" || e == "pointer_enter") {
        auto m = f.modifiers();
        auto [x, y] = point();
        f.done();
        auto p = pointer_point(h, node, x, y, f);
        with_modifiers(w, h, m, {in::PointerMove{p.first, p.second}});
    } else if (e == "click" || e == "secondary_click") {
        auto m = f.modifiers();
        auto [x, y] = point();
        f.done();
        auto p = pointer_point(h, node, x, y, f);
        // A down then an up with the same button at the same point.
        auto b = e == "click" ? in::PointerButton::Primary : in::PointerButton::Secondary;
        with_modifiers(w, h, m,
                       {in::PointerDown{b, p.first, p.second}, in::PointerUp{b, p.first, p.second}});
    } else if (e == "wheel") {
        auto m = f.modifiers();
        auto [x, y] = point();
        auto dx = f.f64("delta_x");
        auto dy = f.f64("delta_y");
        f.done();
        auto p = pointer_point(h, node, x, y, f);
        // Deltas are negated, so delta_y=3 is sent as -3; an absent one becomes -0.0.
        in::Wheel wheel{p.first, p.second, true, dx ? -*dx : -0.0, dy ? -*dy : -0.0};
        with_modifiers(w, h, m, {wheel});
    } else if (e == "pointer_leave") {
        // Takes no fields and no modifiers.
        f.done();
        dispatch::process_input(ctx, h, h.root, in::PointerLeave{});
    } else if (e.rfind("touch_", 0) == 0) {
        auto [x, y] = point();
        auto id = f.u64("id").value_or(0);
        f.done();
        auto p = pointer_point(h, node, x, y, f);
        // touch_cancel is the one name left for Cancelled.
        in::TouchPhase phase = e == "touch_start"  ? in::TouchPhase::Started
                               : e == "touch_move" ? in::TouchPhase::Moved
                               : e == "touch_end"  ? in::TouchPhase::Ended
                                                   : in::TouchPhase::Cancelled;
        const in::InputEvent touch = in::Touch{phase, id, p.first, p.second};
        // Touches skip with_modifiers but still run dispatch and then text interaction.
        dispatch::process_input(ctx, h, h.root, touch);
        text_interaction::process_simulated(h, touch);
    } else if (e == "trackpad_pinch") {
        auto [x, y] = point();
        // delta defaults to 0 and phase to "moved".
        auto delta = f.f64("delta").value_or(0.0);
        auto phase_name = f.string("phase").value_or("moved");
        in::TouchPhase phase;
        if (phase_name == "started") phase = in::TouchPhase::Started;
        else if (phase_name == "moved") phase = in::TouchPhase::Moved;
        else if (phase_name == "ended") phase = in::TouchPhase::Ended;
        else if (phase_name == "cancelled") phase = in::TouchPhase::Cancelled;
        else
            throw value_error(
                "`trackpad_pinch` `phase` must be \"started\", \"moved\", \"ended\" or "
                "\"cancelled\", got " + quote_name(phase_name));
        f.done();
        auto p = pointer_point(h, node, x, y, f);
        dispatch::process_input(ctx, h, h.root, in::Pinch{phase, delta, p.first, p.second});
    } else if (e == "file_hover" || e == "file_drop") {
        auto [x, y] = point();
        std::vector<std::string> paths;
        // Any sequence except str and bytes; each item goes through os.fspath and must give a str,
        // so bytes paths are refused.
        if (auto v = f.take("paths")) {
            const auto bad = value_error("simulate(" + f.q() +
                                         "): `paths` must be a list of str paths");
            if (PyUnicode_Check(v->ptr()) || PyBytes_Check(v->ptr())) throw bad;
            nb::object seq = nb::steal(PySequence_Fast(v->ptr(), ""));
            if (!seq.is_valid()) {
                PyErr_Clear();
                throw bad;
            }
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyObject* item = PySequence_Fast_GET_ITEM(seq.ptr(), i);
                nb::object s = nb::steal(PyOS_FSPath(item));
                if (!s.is_valid() || !PyUnicode_Check(s.ptr())) {
                    PyErr_Clear();
                    throw bad;
                }
                auto path = files::path_from_py(s);
                if (!path) throw bad;
                paths.push_back(std::move(*path));
            }
        }
        // `path` appends one more after any from `paths`; at least one path is needed overall.
        if (auto v = f.take("path")) {
            auto path = PyUnicode_Check(v->ptr()) ? files::path_from_py(*v) : std::nullopt;
            if (!path) throw f.kind_error("path", "a str path");
            paths.push_back(std::move(*path));
        }
        if (paths.empty())
            throw value_error("simulate(" + f.q() + ") needs `paths` or `path`");
        f.done();
        auto p = pointer_point(h, node, x, y, f);
        // One event per path, all at the same point, then a single flush.
        for (auto& path : paths) {
            if (e == "file_hover")
                dispatch::process_input(ctx, h, h.root, in::FileHover{p.first, p.second, path});
            else
                dispatch::process_input(ctx, h, h.root, in::FileDrop{p.first, p.second, path});
        }
        files::flush(ctx, h, h.root);
    } else if (e == "file_hover_cancel") {
        f.done();
        dispatch::process_input(ctx, h, h.root, in::FileHoverCancel{});
        files::flush(ctx, h, h.root);
    } else if (e == "link") {
        needs_node();
        auto href = f.required(f.string("href"), "href");
        f.done();
        listeners::deliver(ctx, EventType::Link, node, std::nullopt,
                           [&](Event& ev) { ev.href = href; });
    } else if (e == "key_down" || e == "key_up") {
        const bool press = e == "key_down";
        auto m = f.modifiers();
        auto key = f.required(f.string("key"), "key");
        auto repeat = f.boolean("repeat").value_or(false);
        f.done();
        std::vector<in::InputEvent> list;
        // KeyInput always comes first; at most one more event follows, chosen below.
        list.push_back(in::KeyInput{press, repeat, key});
        // A named key adds KeyDown or KeyUp carrying shift.
        if (auto named = in::key_from_name(key)) {
            if (press) list.push_back(in::KeyDown{*named, m.shift});
            else list.push_back(in::KeyUp{*named, m.shift});
        } else if (press && m.ctrl && key.size() == 1 &&
                   std::isalpha(static_cast<unsigned char>(key[0]))) {
            // Ctrl with one letter: x cuts, v pastes, shift+c is TerminalCopy, c copies, and any
            // other letter is a lower-case Shortcut, e.g. ctrl with "K" gives Shortcut 'k'.
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
            if (c == 'x') list.push_back(in::Cut{});
            else if (c == 'v') list.push_back(in::Paste{});
            else if (c == 'c' && m.shift) list.push_back(in::TerminalCopy{});
            else if (c == 'c') list.push_back(in::Copy{});
            else list.push_back(in::Shortcut{static_cast<char32_t>(c)});
        } else if (press && !m.ctrl && !m.alt && !m.meta) {
            // Exactly one Unicode scalar value.
            size_t scalars = 0;
            // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx): "é" has two bytes but
            // counts 1 and yields Text, "ab" counts 2 and yields none. Key releases never yield
            // Text.
            for (unsigned char c : key)
                if ((c & 0xC0) != 0x80) ++scalars;
            if (scalars == 1) list.push_back(in::Text{key});
        }
        with_modifiers(w, h, m, list);
    } else if (e == "input") {
        auto text = f.required(f.string("text"), "text");
        f.done();
        // Sent as given, without modifiers or the text-interaction step.
        dispatch::process_input(ctx, h, h.root, in::Text{text});
    } else if (e == "focus") {
        needs_node();
        f.done();
        std::optional<Tree::FocusChange> change;
        {
            // The borrow ends before routing, so focus listeners run without it held.
            auto t = h.tree.borrow_mut();
            change = t->set_focus_to(node);
        }
        if (change) listeners::route_focus(ctx, change->first, change->second);
    } else if (e == "unfocus") {
        needs_node();
        f.done();
        std::optional<Tree::FocusChange> change;
        {
            auto t = h.tree.borrow_mut();
            // Only changes focus when this node holds it.
            if (t->focused == node) change = t->clear_focus();
        }
        if (change) listeners::route_focus(ctx, change->first, NodeId::none());
    } else if (e == "a11y_action") {
        needs_node();
        auto action = f.required(f.string("action"), "action");
        // value is optional and defaults to None.
        nb::object value = f.take("value").value_or(nb::none());
        f.done();
        bool ok = false;
        for (const char* a : kA11yActions) ok |= action == a;
        if (!ok)
            throw value_error("unknown a11y action " + quote_name(action) +
                              " -- valid actions: " + joined(kA11yActions));
        listeners::deliver_a11y_action(ctx, node, action, value);
        listeners::fire_scroll_changes(ctx);
    } else if (e == "resize") {
        auto width = f.required(f.f64("width"), "width");
        auto height = f.required(f.f64("height"), "height");
        f.done();
        // NaN fails isfinite; zero is allowed.
        if (!(std::isfinite(width) && width >= 0 && std::isfinite(height) && height >= 0))
            throw value_error("`resize` needs a finite, non-negative width and height");
        const double scale = *h.scale;
        // Logical to physical, rounded: 800.4 at scale 2 gives round(1600.8) = 1601. Results at or
        // below 0 become 0, and values at or past the u32 maximum are clamped to it.
        auto px = [&](double v) -> uint32_t {
            double r = std::round(v * scale);
            if (!(r > 0)) return 0;
            if (r >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
            return static_cast<uint32_t>(r);
        };
        *h.width = px(width);
        *h.height = px(height);
        {
            auto t = h.tree.borrow_mut();
            // The tree gets the logical size first; window listeners see it after the borrow ends.
            t->dispatch(h.root,
                        in::Resize{static_cast<float>(width), static_cast<float>(height)});
        }
        listeners::deliver_window(h.window_listeners, WindowEventType::Resize, [&](Event& ev) {
            ev.width = width;
            ev.height = height;
        });
    } else if (e == "color_scheme") {
        auto dark = f.required(f.boolean("dark"), "dark");
        f.done();
        listeners::deliver_window(h.window_listeners, WindowEventType::ColorScheme,
                                  [&](Event& ev) { ev.dark = dark; });
    } else if (e == "reduced_motion" || e == "high_contrast") {
        auto value = f.required(f.boolean("value"), "value");
        f.done();
        const bool rm = e == "reduced_motion";
        listeners::deliver_window(
            h.window_listeners, rm ? WindowEventType::ReducedMotion : WindowEventType::HighContrast,
            [&](Event& ev) {
                if (rm) ev.reduced_motion = value;
                else ev.high_contrast = value;
            });
    } else if (e == "scale_factor") {
        auto s = f.required(f.f64("scale_factor"), "scale_factor");
        f.done();
        listeners::deliver_window(h.window_listeners, WindowEventType::ScaleFactor,
                                  [&](Event& ev) { ev.scale_factor = s; });
    } else if (e == "close_requested" || e == "closed") {
        f.done();
        listeners::deliver_window(h.window_listeners, e == "closed"
                                                          ? WindowEventType::Closed
                                                          : WindowEventType::CloseRequested);
    } else if (e == "change") {
        // Refused outright, whatever fields were given.
        throw value_error(
            "`change` fires when a text_input's text changes -- simulate `input` or `key_down` "
            "instead");
    } else if (e == "maximized" || e == "active") {
        const bool max = e == "maximized";
        auto v = f.required(f.boolean(max ? "maximized" : "active"), max ? "maximized" : "active");
        f.done();
        // The stored cell matching the event is passed with the new value.
        listeners::update_window_state(h.window_listeners, max ? *h.pending_maximize : *h.active,
                                       v,
                                       max ? WindowEventType::Maximized : WindowEventType::Active);
    } else if (e == "titlebar_inset") {
        // Both required; passed on as height then width.
        auto height = f.required(f.f64("height"), "height");
        auto width = f.required(f.f64("width"), "width");
        f.done();
        listeners::update_titlebar_inset(h.window_listeners, *h.titlebar_inset, height, width);
    } else if (e == "gpu_lost") {
        // reason defaults to "unknown"; message may stay absent.
        auto reason = f.string("reason").value_or("unknown");
        auto message = f.string("message");
        f.done();
        listeners::deliver_window(h.window_listeners, WindowEventType::GpuLost, [&](Event& ev) {
            ev.reason = reason;
            ev.message = message;
        });
    } else if (e == "gpu_error") {
        auto message = f.required(f.string("message"), "message");
        f.done();
        listeners::deliver_window(h.window_listeners, WindowEventType::GpuError,
                                  [&](Event& ev) { ev.message = message; });
    } else if (e == "gpu_stalled") {
        auto seconds = f.required(f.f64("seconds"), "seconds");
        f.done();
        listeners::deliver_window(h.window_listeners, WindowEventType::GpuStalled,
                                  [&](Event& ev) { ev.seconds = seconds; });
    }
}

}  // namespace

void bind_window_input(nb::class_<PyWindow>& cls) {
    // node defaults to None; every other keyword is collected into fields.
    cls.def("simulate", &simulate, nb::arg("event"), nb::arg("node") = nb::none(),
            nb::arg("fields"), docs::kSimulate);
}

}  // namespace engine_py

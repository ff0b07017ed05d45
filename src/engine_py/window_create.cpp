// Window.create: a detached node of one of the creatable kinds, its properties validated
// as a whole before anything is made and then applied.
#include <nanobind/stl/string.h>

#include "engine_core/node.h"
#include "engine_py/docs.h"
#include "engine_py/error.h"
#include "engine_py/fast_call.h"
#include "engine_py/node.h"
#include "engine_py/node_callbacks.h"
#include "engine_py/node_handles.h"
#include "engine_py/node_props.h"
#include "engine_py/shader.h"
#include "engine_py/terminal.h"
#include "engine_py/window.h"
#include "engine_py/reentry.h"

using namespace std::string_view_literals;

namespace nb = nanobind;
namespace en = engine_core::node;

namespace engine_py {
namespace {

// Listed in the error for an unknown kind; kinds() holds the same names.
constexpr const char* kCreatable =
    "box, text, text_input, image, path, svg, canvas, scroll_view, virtual_list, terminal";

// A terminal keeps at most this many scrollback lines (each up to 1024 cells wide).
constexpr std::int64_t kMaxScrollbackLines = 100000;

// A creatable kind and the keywords create refuses to go without.
struct KindSpec {
    const char* name;
    std::vector<const char*> required;
};

// Built once on first use; create finds a kind here by name, so a kind left out of this list
// cannot be created.
const std::vector<KindSpec>& kinds() {
    static const std::vector<KindSpec> k = {
        {"box", {}},
        {"text", {"text"}},
        {"text_input", {}},
        {"image", {"rgba", "pixel_width", "pixel_height"}},
        {"path", {"data"}},
        {"svg", {"svg"}},
        {"canvas", {"draw"}},
        {"scroll_view", {}},
        {"virtual_list", {"item_count", "materialize"}},
        {"terminal", {"shell", "cols", "rows"}},
    };
    return k;
}

// The starting state of each kind before its properties apply; cols and rows matter only for
// terminal. Any other name gives a box, though create rejects unknown names before calling this.
en::NodeKind initial_state(std::string_view kind, std::uint16_t cols, std::uint16_t rows) {
    if (kind == "box") return en::BoxKind{};
    if (kind == "text") return en::TextState{};
    if (kind == "text_input") {
        // A text_input starts empty with opaque black text.
        auto s = en::TextFieldState::create("", "Roboto", 400.0f, 16.0f);
        s.text_fill = engine_core::Color{0, 0, 0, 1};
        return s;
    }
    if (kind == "image") return en::ImageState::blank();
    if (kind == "path") return en::PathState{};
    if (kind == "svg") return en::SvgState::empty();
    if (kind == "canvas") return engine_core::canvas::CanvasState{};
    if (kind == "scroll_view") return en::ScrollViewState{};
    if (kind == "virtual_list") return en::VirtualListState{};
    if (kind == "terminal") return en::TerminalState::create(cols, rows, "Hack Nerd Font Mono", 14.0f);
    return en::BoxKind{};
}

// The initial grid size: a value that does not convert, and 0, count as 1 (the property
// parser reports a bad value).
std::uint16_t grid_side(const nb::dict& props, const char* key) {
    // cols=80 gives 80; cols=0, cols=70000 or cols="wide" give 1. The value stays in props, so the
    // general parser still sees it and judges it.
    auto v = node_props::to_int(props[key]);
    if (!v || *v < 1 || *v > 65535) return 1;
    return static_cast<std::uint16_t>(*v);
}

// A new node of `kind` in the window's tree, detached and collectible, with its handle.
// The tree must not be in use.
std::pair<nb::object, NodeId> insert_node(const WindowHandles& h, std::string_view kind,
                                          en::NodeKind state, zav::layout::Style style = {}) {
    NodeId id;
    {
        // The mutable borrow is scoped to end before make_node.
        auto t = h.tree.borrow_mut();
        id = t->insert(std::move(state), {}, std::move(style));
        // Text nodes get an opaque black fill; text_input and terminal nodes get the TextInput
        // role with a Focus action.
        if (kind == "text"sv) t->get_mut(id)->paint.fill = engine_core::Color{0, 0, 0, 1};
        if (kind == "text_input"sv || kind == "terminal"sv) {
            engine_core::access::AccessNodeData access;
            access.role = zav::access::Role::TextInput;
            access.with_action(zav::access::Action::Focus);
            t->get_mut(id)->access.set(std::move(access));
        }
        // The new node is left detached and marked collectible.
        t->detach_collectible(id);
    }
    return {make_node(id, h.tree, h.handlers, h.completions), id};
}

// `Window.create("box", **props)` when every keyword is a plain property and nothing
// would make the general path raise: the same steps, without the keyword dict and the
// general parser. Anything else goes to the general path.
PyTypeObject* g_window_type = nullptr;
// Interned once in bind_window_create, so a kind passed as an interned "box" matches by pointer.
PyObject* g_box = nullptr;  // "box", interned

// Vectorcall path for create. Returning null with no Python error set declines the call, which
// then takes the general path; after a caught exception, null is returned with the error set.
PyObject* fast_create(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (nargs != 2) return nullptr;
    PyObject* self = args[0];
    PyObject* kind = args[1];
    // Pointer match first, else an exact str equal to "box"; a str subclass declines.
    if (kind != g_box &&
        !(PyUnicode_CheckExact(kind) && PyUnicode_Compare(kind, g_box) == 0))
        return nullptr;
    if (!PyObject_TypeCheck(self, g_window_type) || !nb::inst_ready(self)) return nullptr;
    PyWindow* w = nb::inst_ptr<PyWindow>(self);
    // Declines where the general path would raise or wait: wrong thread, window exclusively
    // borrowed, nesting at the depth limit.
    if (w->state.owner() != current_thread_id() || w->flag.exclusively_borrowed()) return nullptr;
    if (ReentryGuard::depth() >= ReentryGuard::kMaxDepth) return nullptr;
    const std::size_t count = kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
    // The layout properties make the node's first style as they are parsed; the rest are
    // applied as usual once the node exists.
    node_props::PlainChanges changes;
    zav::layout::Style style;
    // parse_plain returns false for any keyword it cannot take, and the call goes the general way.
    if (count && !node_props::parse_plain(kwnames, args + 2, count, changes, &style))
        return nullptr;
    try {
        ReentryGuard reentry("create");
        auto g = w->flag.borrow();
        const WindowHandles& h = w->state.get().handles;
        // Checked once the guard and borrow are held; declining here leaves nothing created.
        if (h.tree.in_use()) return nullptr;
        auto [handle, id] = insert_node(h, "box", en::BoxKind{}, std::move(style));
        if (changes.size()) node_props::apply(*node_state_of(handle), changes.span());
        // release hands the new reference to the caller.
        return handle.release().ptr();
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return nullptr;
}

}  // namespace

void bind_window_create(nb::class_<PyWindow>& cls) {
    cls.def(
        "create",
        [](PyWindow& w, std::string kind, nb::kwargs kwargs) -> nb::object {
            ReentryGuard reentry("create");
            // A copy, so shell and scrollback_lines can be deleted below without touching the
            // caller's kwargs.
            nb::dict props = nb::steal<nb::dict>(PyDict_Copy(kwargs.ptr()));
            const KindSpec* spec = nullptr;
            for (const auto& k : kinds())
                if (kind == k.name) spec = &k;
            if (!spec)
                throw value_error("unknown node kind " + quote_name(kind) +
                                  " -- create builds: " + kCreatable);
            // Required keywords are checked before any value is parsed.
            for (const char* req : spec->required) {
                if (!props.contains(req))
                    throw value_error("create(" + quote_name(kind) + ") needs `" + req + "`");
            }
            // The two contains() calls agree when both or neither are present, so only exactly one
            // passes.
            if (kind == "virtual_list" &&
                props.contains("item_extent") == props.contains("size_hint"))
                throw value_error(
                    "create(\"virtual_list\") needs exactly one of `item_extent` or `size_hint`");

            const bool terminal = kind == "terminal";
            std::string shell;
            // 1000 lines unless scrollback_lines is given; 0 to kMaxScrollbackLines accepted.
            std::int64_t scrollback = 1000;
            std::uint16_t cols = 1, rows = 1;
            if (terminal) {
                auto s = node_props::to_string(props["shell"]);
                if (!s) throw value_error("create(\"terminal\"): `shell` must be a str");
                shell = *s;
                if (props.contains("scrollback_lines")) {
                    auto n = node_props::to_int(props["scrollback_lines"]);
                    if (!n || *n < 0)
                        throw value_error(
                            "create(\"terminal\"): `scrollback_lines` must be a non-negative int");
                    if (*n > kMaxScrollbackLines)
                        throw value_error("create(\"terminal\"): `scrollback_lines` must be at most " +
                                          std::to_string(kMaxScrollbackLines));
                    scrollback = *n;
                    // shell and scrollback_lines are consumed here and removed, so parse_all only
                    // sees node properties.
                    PyDict_DelItemString(props.ptr(), "scrollback_lines");
                }
                PyDict_DelItemString(props.ptr(), "shell");
                cols = grid_side(props, "cols");
                rows = grid_side(props, "rows");
            }

            // The borrow is taken only after the keyword checks above.
            auto g = w.flag.borrow();
            auto& h = w.state.get().handles;

            // A throwaway node of this kind gives parse_all the property info to check against;
            // its state is then moved into the real node.
            en::Node fresh(initial_state(kind, cols, rows), {}, zav::layout::Style{});
            auto changes = node_props::parse_all(props, node_props::info_of(fresh));
            // Refuses a shader whose input nodes are not in this window's tree.
            if (props.contains("shader")) {
                const PyShader* py = PyShader::extract(props["shader"]);
                if (py && !py->inputs_in(h.tree))
                    throw value_error(
                        "node property `shader`: the shader's input nodes belong to a different Window");
            }

            std::unique_ptr<terminal::TerminalSession> session;
            // The shell starts only after every property has parsed, and a failed start throws
            // before any node is inserted.
            if (terminal) {
                auto spawned = terminal::TerminalSession::spawn(shell, cols, rows,
                                                                static_cast<size_t>(scrollback));
                if (!spawned)
                    throw EngineError::terminal_spawn(
                        shell, spawned.failure ? spawned.failure->error : "unknown error");
                session = std::move(spawned.session);
            }

            auto [handle, id] = insert_node(h, kind, std::move(fresh.kind));
            NodeState* state = node_state_of(handle);
            if (session) {
                // While a run turns, output wakes the loop like every other session's.
                if (*h.waker) session->set_waker(*h.waker);
                h.terminals.borrow_mut()->insert(id, std::move(session));
                // Called after the new session is in the map.
                node_handles::register_sessions(h.tree, h.terminals);
            }
            // Properties are applied only after insertion, through the new handle's state.
            node_props::apply(*state, std::move(changes));
            if (kind == "scroll_view") {
                auto t = h.tree.borrow_mut();
                // Sets last_reported to the offset the properties just applied.
                if (en::Node* n = t->get_mut(id); n && n->kind.scroll_view())
                    n->kind.scroll_view()->last_reported = n->kind.scroll_view()->offset.value;
            }
            // A canvas is redrawn once, after its properties, `draw` included, are in place.
            if (kind == "canvas") node_callbacks::redraw(*state);
            return handle;
        },
        nb::arg("kind"), nb::arg("props"),
        docs::kCreate);
    // Both globals are read by fast_create and set before the fast path is installed.
    g_window_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    g_box = PyUnicode_InternFromString("box");  // kept for the process
    fast_call::install(cls, "create", fast_create);
}

}  // namespace engine_py

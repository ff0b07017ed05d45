// Window.create: a detached node of one of the creatable kinds, its properties validated
// as a whole before anything is made and then applied.
#include <nanobind/stl/string.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_core/node.h"
#include "engine_py/common/docs.h"
#include "engine_py/common/error.h"
#include "engine_py/common/fast_call.h"
#include "engine_py/node/node.h"
#include "engine_py/node/node_callbacks.h"
#include "engine_py/node/node_handles.h"
#include "engine_py/props/node_props.h"
#include "engine_py/objects/shader.h"
#include "engine_app/terminal.h"
#include "engine_py/window/window.h"
#include "engine_py/common/reentry.h"

namespace nb = nanobind;
namespace en = engine_core::node;

namespace engine_py {
namespace {

// A terminal keeps at most this many scrollback lines (each up to 1024 cells wide).
constexpr std::int64_t kMaxScrollbackLines = 100000;

// What a kind reads from its properties before its node is made.
struct Start {
  std::string shell;
  std::int64_t scrollback = 1000;
  std::uint16_t cols = 1, rows = 1;
};

// The initial grid size: a value that does not convert, and 0, count as 1 (the property
// parser reports a bad value).
std::uint16_t grid_side(const nb::dict& props, const char* key) {
  auto v = node_props::to_int(props[key]);
  if (!v || *v < 1 || *v > 65535) return 1;
  return static_cast<std::uint16_t>(*v);
}

void check_virtual_list(nb::dict& props, Start&) {
  if (props.contains("item_extent") == props.contains("size_hint"))
    throw value_error("create(\"virtual_list\") needs exactly one of `item_extent` or `size_hint`");
}

// The terminal's session settings, taken out of the properties; its grid size stays in
// them for the property parser.
void read_terminal(nb::dict& props, Start& start) {
  auto s = node_props::to_string(props["shell"]);
  if (!s) throw value_error("create(\"terminal\"): `shell` must be a str");
  start.shell = *s;
  if (props.contains("scrollback_lines")) {
    auto n = node_props::to_int(props["scrollback_lines"]);
    if (!n || *n < 0)
      throw value_error("create(\"terminal\"): `scrollback_lines` must be a non-negative int");
    if (*n > kMaxScrollbackLines)
      throw value_error("create(\"terminal\"): `scrollback_lines` must be at most " +
                        std::to_string(kMaxScrollbackLines));
    start.scrollback = *n;
    PyDict_DelItemString(props.ptr(), "scrollback_lines");
  }
  PyDict_DelItemString(props.ptr(), "shell");
  start.cols = grid_side(props, "cols");
  start.rows = grid_side(props, "rows");
}

std::unique_ptr<terminal::TerminalSession> spawn_terminal(const Start& start) {
  auto spawned = terminal::TerminalSession::spawn(start.shell, start.cols, start.rows,
                                                  static_cast<size_t>(start.scrollback));
  if (!spawned)
    throw EngineError::terminal_spawn(start.shell,
                                      spawned.failure ? spawned.failure->error : "unknown error");
  return std::move(spawned.session);
}

en::NodeKind text_input_state(const Start&) {
  auto s = en::TextFieldState::create("", "Roboto", 400.0f, 16.0f);
  s.text_fill = engine_core::Color{0, 0, 0, 1};
  return s;
}

en::NodeKind terminal_state(const Start& start) {
  return en::TerminalState::create(start.cols, start.rows, "Hack Nerd Font Mono", 14.0f);
}

template <class State>
en::NodeKind plain_state(const Start&) {
  return State{};
}

void black_text(en::Node& n) { n.paint.fill = engine_core::Color{0, 0, 0, 1}; }

// Text inputs and terminals are focusable text inputs to assistive technology.
void text_input_access(en::Node& n) {
  engine_core::access::AccessNodeData access;
  access.role = zav::access::Role::TextInput;
  access.with_action(zav::access::Action::Focus);
  n.access.set(std::move(access));
}

// A new scroll view has reported its offset as it starts.
void scroll_view_reported(const WindowHandles& h, NodeId id, NodeState&) {
  auto t = h.tree.borrow_mut();
  if (en::Node* n = t->get_mut(id); n && n->kind.scroll_view())
    n->kind.scroll_view()->last_reported = n->kind.scroll_view()->offset.value;
}

void canvas_first_draw(const WindowHandles&, NodeId, NodeState& state) {
  node_callbacks::redraw(state);
}

// One creatable kind: its name, the properties it needs, a check of its properties (which
// may take kind-only settings out of them), its initial state, its in-tree defaults, the
// session it runs, and what follows once its properties are applied.
struct KindSpec {
  const char* name;
  std::vector<const char*> required;
  en::NodeKind (*initial)(const Start&);
  void (*check)(nb::dict& props, Start& start) = nullptr;
  void (*setup)(en::Node& n) = nullptr;
  std::unique_ptr<terminal::TerminalSession> (*spawn)(const Start&) = nullptr;
  void (*finish)(const WindowHandles& h, NodeId id, NodeState& state) = nullptr;
};

const std::vector<KindSpec>& kinds() {
  static const std::vector<KindSpec> k = {
      {"box", {}, plain_state<en::BoxKind>},
      {"text", {"text"}, plain_state<en::TextState>, nullptr, black_text},
      {"text_input", {}, text_input_state, nullptr, text_input_access},
      {"image",
       {"rgba", "pixel_width", "pixel_height"},
       [](const Start&) -> en::NodeKind { return en::ImageState::blank(); }},
      {"path", {"data"}, plain_state<en::PathState>},
      {"svg", {"svg"}, [](const Start&) -> en::NodeKind { return en::SvgState::empty(); }},
      {"canvas",
       {"draw"},
       plain_state<engine_core::canvas::CanvasState>,
       nullptr,
       nullptr,
       nullptr,
       canvas_first_draw},
      {"scroll_view",
       {},
       plain_state<en::ScrollViewState>,
       nullptr,
       nullptr,
       nullptr,
       scroll_view_reported},
      {"virtual_list",
       {"item_count", "materialize"},
       plain_state<en::VirtualListState>,
       check_virtual_list},
      {"terminal",
       {"shell", "cols", "rows"},
       terminal_state,
       read_terminal,
       text_input_access,
       spawn_terminal},
  };
  return k;
}

const KindSpec& kind_spec(const std::string& kind) {
  std::string names;
  for (const auto& k : kinds()) {
    if (kind == k.name) return k;
    if (!names.empty()) names += ", ";
    names += k.name;
  }
  throw value_error("unknown node kind " + quote_name(kind) + " -- create builds: " + names);
}

// A new node in the window's tree, detached and collectible, with its handle. `setup`
// gives it its kind's in-tree defaults. The tree must not be in use.
std::pair<nb::object, NodeId> insert_node(const WindowHandles& h, void (*setup)(en::Node&),
                                          en::NodeKind state, zav::layout::Style style = {}) {
  NodeId id;
  {
    auto t = h.tree.borrow_mut();
    id = t->insert(std::move(state), {}, std::move(style));
    if (setup) setup(*t->get_mut(id));
    t->detach_collectible(id);
  }
  return {make_node(id, h.tree, h.handlers, h.completions), id};
}

// `Window.create("box", **props)` when every keyword is a plain property and nothing
// would make the general path raise: the same steps, without the keyword dict and the
// general parser. Anything else goes to the general path.
PyTypeObject* g_window_type = nullptr;
PyObject* g_box = nullptr;  // "box", interned

PyObject* fast_create(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nargs != 2) return nullptr;
  PyObject* self = args[0];
  PyObject* kind = args[1];
  if (kind != g_box && !(PyUnicode_CheckExact(kind) && PyUnicode_Compare(kind, g_box) == 0))
    return nullptr;
  if (!PyObject_TypeCheck(self, g_window_type) || !nb::inst_ready(self)) return nullptr;
  PyWindow* w = nb::inst_ptr<PyWindow>(self);
  if (w->state.owner() != current_thread_id() || w->flag.exclusively_borrowed()) return nullptr;
  if (ReentryGuard::depth() >= ReentryGuard::kMaxDepth) return nullptr;
  const std::size_t count = kwnames ? static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames)) : 0;
  // The layout properties make the node's first style as they are parsed; the rest are
  // applied as usual once the node exists.
  node_props::PlainChanges changes;
  zav::layout::Style style;
  if (count && !node_props::parse_plain(kwnames, args + 2, count, changes, &style)) return nullptr;
  try {
    ReentryGuard reentry("create");
    auto g = w->flag.borrow();
    const WindowHandles& h = w->state.get().handles;
    if (h.tree.in_use()) return nullptr;
    auto [handle, id] = insert_node(h, nullptr, en::BoxKind{}, std::move(style));
    if (changes.size()) node_props::apply(*node_state_of(handle), changes.span());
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

nb::object create(PyWindow& w, std::string kind, nb::kwargs kwargs) {
  ReentryGuard reentry("create");
  nb::dict props = nb::steal<nb::dict>(PyDict_Copy(kwargs.ptr()));
  const KindSpec& spec = kind_spec(kind);
  for (const char* req : spec.required) {
    if (!props.contains(req))
      throw value_error("create(" + quote_name(kind) + ") needs `" + req + "`");
  }
  Start start;
  if (spec.check) spec.check(props, start);

  auto g = w.flag.borrow();
  auto& h = w.state.get().handles;

  en::Node fresh(spec.initial(start), {});
  auto changes = node_props::parse_all(props, node_props::info_of(fresh));
  if (props.contains("shader")) {
    const PyShader* py = PyShader::extract(props["shader"]);
    if (py && !py->inputs_in(h.tree))
      throw value_error(
          "node property `shader`: the shader's input nodes belong to a different Window");
  }

  std::unique_ptr<terminal::TerminalSession> session;
  if (spec.spawn) session = spec.spawn(start);

  auto [handle, id] = insert_node(h, spec.setup, std::move(fresh.kind));
  NodeState* state = node_state_of(handle);
  if (session) {
    // While a run turns, output wakes the loop like every other session's.
    if (h.waker.get()) session->set_waker(h.waker.get());
    h.terminals.borrow_mut()->insert(id, std::move(session));
    node_handles::register_sessions(h.tree, h.terminals);
  }
  node_props::apply(*state, std::move(changes));
  if (spec.finish) spec.finish(h, id, *state);
  return handle;
}

}  // namespace

void bind_window_create(nb::class_<PyWindow>& cls) {
  static const std::string doc = docs::kCreate + node_props::properties_help();
  cls.def("create", &create, nb::arg("kind"), nb::arg("props"), doc.c_str());
  g_window_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  g_box = PyUnicode_InternFromString("box");  // kept for the process
  fast_call::install(cls, "create", fast_create);
}

}  // namespace engine_py

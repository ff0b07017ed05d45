// Node.set and Node.get over the node property vocabularies: the parse-then-apply
// pipeline.
#include "engine_py/props/node_props.h"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine_py/common/docs.h"
#include "engine_py/common/fast_call.h"
#include "engine_py/events/listeners.h"
#include "engine_py/node/node_callbacks.h"
#include "engine_py/node/node_handles.h"
#include "engine_py/props/node_kind_props.h"
#include "engine_py/props/node_layout.h"
#include "engine_py/objects/shader.h"
#include "engine_py/common/reentry.h"
#include "engine_core/svg.h"
#include "engine_render/text.h"

namespace nb = nanobind;
namespace zl = zav::layout;

namespace engine_py::node_props {
namespace {

using K = en::KindTag;

// The largest layout side a terminal is given from its grid, in logical pixels.
constexpr float kMaxTerminalSide = 1.0e6f;

std::string unknown_message(std::string_view name) {
  auto join = [](const auto& names) {
    std::string out;
    for (const char* n : names) {
      if (!out.empty()) out += ", ";
      out += n;
    }
    return out;
  };
  return "unknown node property " + quote_name(name) + " -- settable: " + join(LAYOUT_PROPS) +
         ", " + join(COMMON_PROPS) + ", " + join(KIND_PROPS) + ", " + join(CALLBACK_PROPS);
}

// ---- applying the changes that carry their own application

using P = Payload;

void apply_layout(Applying& a, P& p) {
  // An emptied edit was applied already (to a new node's first style).
  if (auto& edit = std::get<LayoutEdit>(p)) edit(a.style());
}

void apply_kind(Applying& a, P& p) {
  en::Node& n = a.n;
  auto& kc = std::get<KindChange>(p);
  std::optional<double> noted;
  if (const auto* svg = n.kind.svg(); svg && svg->document && svg->document->height != 0)
    noted = svg->document->width / svg->document->height;
  if (kc.edit) kc.edit(n);
  kc.edit = nullptr;
  a.resize_terminal |= kc.resize_terminal;
  a.release_items |= kc.release_items;
  if (n.kind.svg() && kc.svg_aspect) {
    // A ratio the application chose stays; one that came from the previous
    // document follows the new one.
    std::optional<float> current = a.t.layout_style(a.state.id).aspect_ratio;
    bool chosen = current && (!noted || std::abs(*current - *noted) >= 0.0001);
    if (!chosen) a.style().aspect_ratio = static_cast<float>(*kc.svg_aspect);
  }
}

// A terminal's layout box follows its grid.
void fit_terminal(Applying& a) {
  auto* term = a.n.kind.terminal();
  if (!term) return;
  auto [cw, ch] = cell_size(term->font_family, term->font_size);
  zl::Style& s = a.style();
  // A huge font must not give the layout an infinite box.
  auto side = [](float cell, std::uint16_t n) {
    float v = cell * static_cast<float>(n);
    return std::isfinite(v) ? std::min(v, kMaxTerminalSide) : kMaxTerminalSide;
  };
  s.size.width = zl::Dimension::length(side(cw, term->cols));
  s.size.height = zl::Dimension::length(side(ch, term->rows));
}

// A virtual list whose item callbacks changed lets go of its items: they are detached
// into `released`, and a focused one that left notes the focus it lost.
void release_list_items(Tree& t, NodeId id, std::optional<std::vector<NodeId>>& released,
                        NodeId& lost_focus) {
  en::Node* list_node = t.get_mut(id);
  if (!list_node || !list_node->kind.virtual_list()) return;
  auto items = std::move(list_node->kind.virtual_list()->items);
  list_node->kind.virtual_list()->items.clear();
  const NodeId focused = t.focused;
  for (const auto& [index, item] : items) {
    if (!t.contains(item)) continue;
    t.detach_collectible(item);
    if (!released) released.emplace();
    released->push_back(item);
  }
  if (focused && t.focused != focused) lost_focus = focused;
}

void install_callbacks(NodeState& state, std::vector<Callback>& callbacks) {
  std::vector<Handler> replaced;
  {
    auto h = state.handlers.borrow_mut();
    for (auto& cb : callbacks) {
      auto& slot = (*h)[{state.id, cb.key}];
      replaced.push_back(std::move(slot));
      slot = Handler{std::move(cb.fn), false};
    }
  }
  node_handles::note_callables(state.tree, state.id);
}

}  // namespace

NodeInfo info_of(const en::Node& n) {
  NodeInfo info;
  info.kind = n.kind.tag();
  if (const auto* t = n.kind.text()) info.text = t->text;
  if (const auto* f = n.kind.text_input()) info.text = f->text;
  if (const auto* term = n.kind.terminal()) {
    info.cols = term->cols;
    info.rows = term->rows;
  }
  if (const auto* s = n.kind.svg()) {
    info.svg_source = s->source;
    info.svg_source_is_text = s->source_is_text;
    info.svg_color = s->color_override;
    info.svg_images = s->images;
  }
  return info;
}

namespace {
enum class Route : std::uint8_t { Kind, Callback, Layout, Common };

// Known names and their parser, per thread (no lock on the setter's path). Only names a
// parser took are kept, so the table stays as small as the property list.
std::unordered_map<std::string, Route>& routes() {
  thread_local std::unordered_map<std::string, Route> table;
  return table;
}

// `known`: whether the name was in the table already.
Route route_of(const std::string& name, bool& known) {
  auto& table = routes();
  if (auto it = table.find(name); it != table.end()) {
    known = true;
    return it->second;
  }
  Route r = Route::Common;
  if (node_kind_props::applies(name)) {
    r = Route::Kind;
  } else if (std::find(CALLBACK_PROPS.begin(), CALLBACK_PROPS.end(), name) !=
             CALLBACK_PROPS.end()) {
    r = Route::Callback;
  } else if (std::any_of(LAYOUT_PROPS.begin(), LAYOUT_PROPS.end(),
                         [&](const char* n) { return name == n; })) {
    r = Route::Layout;
  }
  if (r != Route::Common) table.emplace(name, r);
  return r;
}

void remember_common(const std::string& name) { routes().try_emplace(name, Route::Common); }
}  // namespace

std::vector<Change> parse_all(nb::handle props, const NodeInfo& info) {
  std::vector<Change> out;
  if (!props.is_valid() || props.is_none()) return out;
  // The pairs are taken first (held, no Python code runs meanwhile): a conversion
  // hook may edit the dict while we parse.
  if (!PyDict_Check(props.ptr())) throw type_error("properties must be given as keywords");
  std::vector<std::pair<nb::object, nb::object>> items;
  items.reserve(static_cast<std::size_t>(PyDict_Size(props.ptr())));
  {
    Py_ssize_t pos = 0;
    PyObject *k = nullptr, *v = nullptr;
    while (PyDict_Next(props.ptr(), &pos, &k, &v)) items.emplace_back(nb::borrow(k), nb::borrow(v));
  }
  for (const auto& [key, value] : items) {
    if (!is_str(key)) throw type_error("keywords must be strings");
    auto name_opt = to_string(key);
    if (!name_opt) throw value_error(unknown_message("?"));
    const std::string& name = *name_opt;

    // Which parser takes the name is decided once per name and remembered, so a
    // call does not compare its names against every table in turn.
    bool known = false;
    const Route route = route_of(name, known);
    if (route == Route::Kind) {
      if (auto kc = node_kind_props::parse_kind_prop(name, value, info, props)) {
        out.push_back(Change{apply_kind, std::move(*kc)});
        continue;
      }
    } else if (route == Route::Callback) {
      if (auto c = parse_callback(name, value, info)) {
        out.push_back(std::move(*c));
        continue;
      }
    } else if (route == Route::Layout) {
      if (auto edit = node_layout::parse_layout(name, value)) {
        out.push_back(Change{apply_layout, std::move(*edit)});
        continue;
      }
    } else if (auto c = parse_common(name, value, info)) {
      out.push_back(std::move(*c));
      if (!known) remember_common(name);
      continue;
    }
    throw value_error(unknown_message(name));
  }
  std::stable_partition(out.begin(), out.end(), [](const Change& c) {
    const auto* kc = std::get_if<KindChange>(&c.payload);
    return !(kc && kc->late);
  });
  return out;
}

namespace {
// The names parse_plain takes: every layout property, and the numeric paint properties
// (their parsers read a number and nothing about the node).
constexpr const char* kPlainCommon[] = {
    "opacity",      "translate_x", "translate_y",   "rotation_deg",  "scale",
    "stroke_width", "blur",        "backdrop_blur", "corner_radius", "z_index"};
// LAYOUT_PROPS then kPlainCommon.
const std::vector<std::string_view>& plain_names_in_order() {
  static const auto names = [] {
    std::vector<std::string_view> out(LAYOUT_PROPS.begin(), LAYOUT_PROPS.end());
    out.insert(out.end(), std::begin(kPlainCommon), std::end(kPlainCommon));
    return out;
  }();
  return names;
}

// 1-based position in LAYOUT_PROPS then kPlainCommon; 0 for any other name.
std::uint16_t plain_id(std::string_view name) {
  const auto& names = plain_names_in_order();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<std::uint16_t>(i + 1);
  return 0;
}

fast_call::NameCache& plain_names() {
  static auto* cache = new fast_call::NameCache(plain_id);  // kept for the process
  return *cache;
}

// The rows of kPlainCommon, found once. They apply to every kind, so their parsers need
// nothing of the node.
const CommonRow& plain_row(std::uint16_t id) {
  static const auto rows = [] {
    std::array<const CommonRow*, std::size(kPlainCommon)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = common_row(kPlainCommon[i]);
      if (!out[i] || out[i]->applies.kinds) throw FatalError("a plain property of some kinds");
    }
    return out;
  }();
  return *rows[id - 1u - LAYOUT_PROPS.size()];
}
}  // namespace

bool parse_plain(PyObject* kwnames, PyObject* const* values, std::size_t count, PlainChanges& out,
                 zav::layout::Style* style) {
  if (count > kMaxPlainProps) return false;
  static const NodeInfo no_info;
  auto& names = plain_names();
  try {
    for (std::size_t i = 0; i < count; ++i) {
      PyObject* v = values[i];
      const std::uint16_t id = names.id(PyTuple_GET_ITEM(kwnames, static_cast<Py_ssize_t>(i)));
      if (!id || !fast_call::plain_value(v)) return false;
      if (id <= LAYOUT_PROPS.size()) {
        auto edit = node_layout::parse_layout_index(id - 1u, v);
        if (!edit) return false;
        if (style)
          (*edit)(*style);
        else
          out.push(Change{apply_layout, std::move(*edit)});
      } else {
        const CommonRow& row = plain_row(id);
        out.push(Change{row.apply, row.parse(v, row.name, no_info)});
      }
    }
  } catch (const std::exception&) {
    PyErr_Clear();
    return false;
  }
  if (PyErr_Occurred()) {
    PyErr_Clear();
    return false;
  }
  return true;
}

std::pair<float, float> cell_size(const std::string& family, float size) {
  thread_local std::unique_ptr<engine_render::text::TextRenderer> shaper;
  if (!shaper) shaper = std::make_unique<engine_render::text::TextRenderer>();
  shaper->sync_registered_fonts();
  return shaper->monospace_cell_size(family, size);
}

void apply(NodeState& state, std::span<Change> changes) {
  // Made only when needed: most calls set plain values and need neither list.
  std::optional<std::vector<Callback>> callbacks;
  for (auto& c : changes) {
    auto* cb = std::get_if<Callback>(&c.payload);
    if (!cb) continue;
    if (!callbacks) callbacks.emplace();
    callbacks->push_back(std::move(*cb));
  }
  std::optional<std::vector<NodeId>> released;
  NodeId lost_focus;
  {
    auto tree = state.tree.borrow_mut();
    Tree& t = *tree;
    en::Node* n = t.get_mut(state.id);
    if (!n) return;
    Applying a{state, t, *n};
    for (auto& c : changes) c.apply(a, c.payload);
    if (a.resize_terminal) fit_terminal(a);
    if (a.style_edited) t.layout_style_edited(state.id);
    if (a.release_items) release_list_items(t, state.id, released, lost_focus);
    t.adopt_text_selection(state.id);
  }
  if (callbacks) install_callbacks(state, *callbacks);
  if (lost_focus)
    listeners::route_focus({state.tree, state.handlers, state.completions}, lost_focus,
                           NodeId::none());
  if (released)
    for (NodeId item : *released) node_handles::collect(state.tree, state.handlers, item);
}

std::array<double, 4> layout_box(const NodeState& state) {
  NodeId root;
  engine_core::tree::AvailableSize available{zl::AvailableSpace::max_content(),
                                             zl::AvailableSpace::max_content()};
  {
    auto t = state.tree.borrow();
    root = t->root_of(state.id);
    if (t->contains(root)) {
      const auto& size = t->layout_style(root).size;
      if (size.width.kind == zl::Dimension::Kind::Length)
        available.width = zl::AvailableSpace::definite(size.width.value);
      if (size.height.kind == zl::Dimension::Kind::Length)
        available.height = zl::AvailableSpace::definite(size.height.value);
    }
  }
  node_callbacks::layout(state.tree, root, available, state.handlers, state.completions);
  auto t = state.tree.borrow();
  if (!t->contains(state.id)) throw value_error("this node has been removed from its window");
  auto pos = t->absolute_position(state.id);
  const auto& l = t->layout(state.id);
  return {pos.x, pos.y, static_cast<double>(l.size.width), static_cast<double>(l.size.height)};
}

}  // namespace engine_py::node_props

namespace engine_py {

namespace {
// A shader given to a node must read nodes of the node's own window and must not read,
// through its inputs, this node's own shader.
void check_shaders(const NodeState& s, nb::kwargs& props,
                   const std::vector<node_props::Change>& changes) {
  for (const auto& c : changes) {
    const auto* shader = std::get_if<std::shared_ptr<engine_core::shader::Shader>>(&c.payload);
    if (!shader || !*shader) continue;
    const PyShader* py = props.contains("shader") ? PyShader::extract(props["shader"]) : nullptr;
    if (py && !py->inputs_in(s.tree))
      throw value_error(
          "node property `shader`: the shader's input nodes belong to a different Window");
    auto t = s.tree.borrow();
    if (t->shader_cycle(s.id, **shader))
      throw value_error(
          "node property `shader`: the shader would read itself -- through its inputs it depends "
          "on "
          "this node's own shader");
  }
}
}  // namespace

// `Node.set(**props)` when every keyword is a plain property (see parse_plain) and
// nothing would make the general path raise or call back into Python: the node's thread,
// nesting below the cap, the tree free and holding the node, no scroll change waiting to
// be reported. Otherwise the general path takes the call.
PyTypeObject* g_node_type = nullptr;

PyObject* fast_set(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nargs != 1 || !kwnames) return nullptr;
  const auto count = static_cast<std::size_t>(PyTuple_GET_SIZE(kwnames));
  if (count == 0 || count > node_props::kMaxPlainProps) return nullptr;
  PyObject* self = args[0];
  if (!PyObject_TypeCheck(self, g_node_type) || !nb::inst_ready(self)) return nullptr;
  PyNode* py = nb::inst_ptr<PyNode>(self);
  NodeState* s = const_cast<NodeState*>(py->state.peek());
  if (!s || py->state.owner() != current_thread_id() || !s->tree.valid()) return nullptr;
  if (ReentryGuard::depth() >= ReentryGuard::kMaxDepth) return nullptr;

  node_props::PlainChanges changes;
  if (!node_props::parse_plain(kwnames, args + 1, count, changes)) return nullptr;
  if (s->tree.in_use()) return nullptr;
  {
    auto t = s->tree.borrow();
    if (!t->contains(s->id) || t->has_scroll_changes()) return nullptr;
  }
  try {
    node_props::apply(*s, changes.span());
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
  Py_RETURN_NONE;
}

namespace {

void node_set(PyNode& self, nb::kwargs props) {
  ReentryGuard reentry("set");
  NodeState& s = self.state.get();
  node_props::NodeInfo info;
  {
    auto t = s.tree.borrow();
    const auto* n = t->get(s.id);
    if (!n) throw EngineError::node_destroyed();
    info = node_props::info_of(*n);
  }
  auto changes = node_props::parse_all(props, info);
  check_shaders(s, props, changes);
  // A new `draw` callable runs before anything is applied: when it raises, the call
  // is refused as a whole and the node keeps its properties and its content.
  std::optional<node_callbacks::Drawing> drawing;
  for (const auto& c : changes)
    if (const auto* cb = std::get_if<node_props::Callback>(&c.payload);
        cb && cb->key == node_callbacks::kDraw)
      drawing = node_callbacks::draw_with(cb->fn);
  node_props::apply(s, std::move(changes));
  if (drawing && s.alive()) node_callbacks::store(s, std::move(*drawing));
  if (props.contains("scroll_offset") && s.alive()) node_props::layout_box(s);
  listeners::fire_scroll_changes({s.tree, s.handlers, s.completions});
}

nb::object node_get(PyNode& self, std::string name) {
  NodeState& s = self.state.get();
  bool needs_layout = false;
  {
    auto t = s.tree.borrow();
    const auto* n = t->get(s.id);
    if (!n) throw value_error("this node has been removed from its window");
    if (auto v = node_props::animatable_to_py(*n, name, false)) return *v;
    if (auto v = node_layout::read_layout(name, t->layout_style(s.id))) return *v;
    if (auto v = node_kind_props::read_kind_prop(name, *n)) return *v;
    if (auto v = node_props::read_common(s, *t, *n, name)) return *v;
    needs_layout = name == "layout_x" || name == "layout_y" || name == "layout_width" ||
                   name == "layout_height" || name == "layer_placement";
  }
  if (!needs_layout)
    throw value_error("unknown node property " + quote_name(name) +
                      " -- `get` reads any property `set` takes, plus kind, focused, "
                      "layer_placement, layout_x, layout_y, layout_width, and "
                      "layout_height");
  auto box = node_props::layout_box(s);
  if (name == "layout_x") return nb::float_(box[0]);
  if (name == "layout_y") return nb::float_(box[1]);
  if (name == "layout_width") return nb::float_(box[2]);
  if (name == "layout_height") return nb::float_(box[3]);
  auto t = s.tree.borrow();
  auto meta = t->overlay_meta(s.id);
  if (!meta || !meta->placement_used) return nb::none();
  auto pn = engine_core::overlay::placement_name(*meta->placement_used);
  return nb::str(pn.data(), pn.size());
}

}  // namespace

void bind_node_props(nb::class_<PyNode>& cls) {
  static const std::string set_doc = docs::kNodeSet + node_props::properties_help();
  cls.def("set", node_set, nb::arg("props"), set_doc.c_str());
  g_node_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  fast_call::install(cls, "set", fast_set);
  cls.def("get", node_get, nb::arg("name"), docs::kNodeGet);
}

}  // namespace engine_py

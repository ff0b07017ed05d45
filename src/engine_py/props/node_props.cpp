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

using T = Change::Tag;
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

// Displays of hidden nodes, so that showing a node again restores what it had (a grid
// stays a grid). Keyed by tree and node; entries of freed nodes and trees are pruned.
struct HiddenDisplays {
  struct PerTree {
    std::weak_ptr<void> alive;
    std::unordered_map<NodeId, zl::Display> displays;
  };
  std::unordered_map<std::uint64_t, PerTree> trees;
  std::size_t since_prune = 0;

  void remember(const TreeCell& cell, const Tree& tree, NodeId id, zl::Display d) {
    auto& per = trees[cell.id()];
    per.alive = cell.weak();
    per.displays[id] = d;
    if (++since_prune >= 256) prune(cell.id(), tree);
  }
  std::optional<zl::Display> take(const TreeCell& cell, NodeId id) {
    auto it = trees.find(cell.id());
    if (it == trees.end()) return std::nullopt;
    auto d = it->second.displays.find(id);
    if (d == it->second.displays.end()) return std::nullopt;
    zl::Display out = d->second;
    it->second.displays.erase(d);
    return out;
  }
  void prune(std::uint64_t current, const Tree& tree) {
    since_prune = 0;
    for (auto it = trees.begin(); it != trees.end();) {
      if (it->second.alive.expired()) {
        it = trees.erase(it);
        continue;
      }
      if (it->first == current)
        std::erase_if(it->second.displays, [&](const auto& e) { return !tree.contains(e.first); });
      ++it;
    }
  }
};
thread_local HiddenDisplays hidden_displays;

void apply_palette(en::TerminalPalette& p, const PaletteOverride& o) {
  if (o.ansi) p.ansi = *o.ansi;
  if (o.foreground) p.foreground = *o.foreground;
  if (o.background) p.background = *o.background;
  if (o.cursor) p.cursor = *o.cursor;
  if (o.selection) p.selection = *o.selection;
}

// ---- applying changes: one row per change tag

// One node's changes being applied, under the tree borrow.
struct Applying {
  NodeState& state;
  Tree& t;
  en::Node& n;
  bool style_edited = false;
  bool resize_terminal = false;
  bool release_items = false;

  // Layout edits change the node's style in place; the layout engine gets it once,
  // after the whole list.
  zl::Style& style() {
    style_edited = true;
    return t.layout_style_for_edit(state.id);
  }
  // Only an accessibility change makes the node's accessibility record.
  engine_core::access::AccessNodeData& access() { return n.access.mut(); }
  en::PaintEffects& effects() { return n.paint.effects.mut(); }
};

using P = Change::Payload;
using ApplyFn = void (*)(Applying&, P&);

template <class V>
const V& as(const P& p) {
  return std::get<V>(p);
}

void apply_shader(Applying& a, P& p) {
  auto* s = std::get_if<std::shared_ptr<engine_core::shader::Shader>>(&p);
  a.n.shader = s ? *s : nullptr;
}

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

void apply_callback(Applying& a, P& p) {
  auto key = std::get<Callback>(p).key;
  if (key == node_callbacks::kSizeHint) {
    if (auto* l = a.n.kind.virtual_list()) {
      l->sizing = en::VirtualListState::SizeHints{};
      l->remeasure();
    }
  }
  if (key == node_callbacks::kMaterialize || key == node_callbacks::kSizeHint) {
    if (auto* l = a.n.kind.virtual_list()) l->measure_failed = false;
    a.release_items = true;
  }
}

void apply_visible(Applying& a, P& p) {
  const bool show = as<bool>(p);
  a.n.visible = show;
  zl::Style& s = a.style();
  if (!show) {
    if (s.display != zl::Display::None) {
      if (s.display != zl::Display::Flex)
        hidden_displays.remember(a.state.tree, a.t, a.state.id, s.display);
      s.display = zl::Display::None;
    }
  } else if (s.display == zl::Display::None) {
    s.display = hidden_displays.take(a.state.tree, a.state.id).value_or(zl::Display::Flex);
  }
}

void apply_fill(Applying& a, P& p) {
  if (auto* f = a.n.kind.text_input())
    f->text_fill.set(as<Color>(p));
  else
    a.n.paint.fill.set(as<Color>(p));
  a.n.paint.fill_gradient.reset();
}

void apply_corner_radius(Applying& a, P& p) {
  auto& r = std::get<Radius>(p);
  if (const double* u = std::get_if<double>(&r)) {
    a.n.paint.corner_radius.set(*u);
    if (a.n.paint.effects.is_set()) a.effects().corner_radii.reset();
  } else {
    a.effects().corner_radii = en::Animated<en::CornerRadii>(std::get<en::CornerRadii>(r));
  }
}

// The fields of one node kind's state, set only on a node of that kind.
template <class F>
void on_path(Applying& a, F f) {
  if (auto* path = a.n.kind.path()) f(*path);
}
template <class F>
void on_text_input(Applying& a, F f) {
  if (auto* field = a.n.kind.text_input()) f(*field);
}
template <class F>
void on_scroll_view(Applying& a, F f) {
  if (auto* s = a.n.kind.scroll_view()) f(*s);
}

void apply_palette_change(Applying& a, P& p) {
  if (auto* term = a.n.kind.terminal()) apply_palette(term->palette, as<PaletteOverride>(p));
}

engine_core::access::Tristate tristate(const P& p) {
  return engine_core::access::from_optional(as<std::optional<bool>>(p));
}

// One change tag: the kinds of node that take it, beyond its property's own rule (a
// gradient fill), and how it is written to the node.
struct TagRow {
  T tag;
  Applies applies;
  ApplyFn apply;
};

using Opt = std::optional<double>;
using OptColor = std::optional<Color>;

constexpr TagRow kTagRows[] = {
    {T::Role, {}, [](Applying& a, P& p) { a.access().role = as<zav::access::Role>(p); }},
    {T::Label, {}, [](Applying& a, P& p) { a.access().label = as<std::optional<std::string>>(p); }},
    {T::Value,
     {},
     [](Applying& a, P& p) { a.access().value = as<engine_core::access::AccessValue>(p); }},
    {T::ValueMin, {}, [](Applying& a, P& p) { a.access().value_min = as<Opt>(p); }},
    {T::ValueMax, {}, [](Applying& a, P& p) { a.access().value_max = as<Opt>(p); }},
    {T::ValueStep, {}, [](Applying& a, P& p) { a.access().value_step = as<Opt>(p); }},
    {T::Checked, {}, [](Applying& a, P& p) { a.access().checked = tristate(p); }},
    {T::Selected, {}, [](Applying& a, P& p) { a.access().selected = tristate(p); }},
    {T::Expanded, {}, [](Applying& a, P& p) { a.access().expanded = tristate(p); }},
    {T::Disabled, {}, [](Applying& a, P& p) { a.access().disabled = as<bool>(p); }},
    {T::Level,
     {},
     [](Applying& a, P& p) { a.access().level = as<std::optional<std::uint32_t>>(p); }},
    {T::Live, {}, [](Applying& a, P& p) { a.access().live = as<std::uint8_t>(p); }},
    {T::A11yHidden, {}, [](Applying& a, P& p) { a.access().a11y_hidden = as<bool>(p); }},
    {T::Focusable,
     {},
     [](Applying& a, P& p) {
       a.access().focusable =
           as<bool>(p) ? engine_core::access::Tristate::True : engine_core::access::Tristate::False;
     }},
    {T::TabIndex, {}, [](Applying& a, P& p) { a.access().tab_index = as<std::int32_t>(p); }},
    {T::Cursor, {}, [](Applying& a, P& p) { a.n.cursor.set(as<std::optional<en::Cursor>>(p)); }},
    {T::WindowRegion, {}, [](Applying& a, P& p) { a.n.window_region = as<en::WindowRegion>(p); }},
    {T::HitTestable, {}, [](Applying& a, P& p) { a.n.hit_testable = as<bool>(p); }},
    {T::Shader, {}, apply_shader},
    {T::Layout, {}, apply_layout},
    {T::Kind, {}, apply_kind},
    {T::Callback, {}, apply_callback},
    {T::Visible, {}, apply_visible},
    {T::ZIndex, {}, [](Applying& a, P& p) { a.n.z_index = as<std::int32_t>(p); }},
    {T::ClipChildren, {}, [](Applying& a, P& p) { a.n.paint.clip_children = as<bool>(p); }},
    {T::Sticky, {}, [](Applying& a, P& p) { a.n.sticky = as<Opt>(p); }},
    {T::TranslateX, {}, [](Applying& a, P& p) { a.effects().translate_x.set(as<double>(p)); }},
    {T::TranslateY, {}, [](Applying& a, P& p) { a.effects().translate_y.set(as<double>(p)); }},
    {T::Scale, {}, [](Applying& a, P& p) { a.effects().scale.set(as<double>(p)); }},
    {T::RotationDeg, {}, [](Applying& a, P& p) { a.effects().rotation_deg.set(as<double>(p)); }},
    {T::Data,
     {},
     [](Applying& a, P& p) {
       on_path(a, [&](auto& path) {
         path.data.set(std::move(std::get<engine_core::path::PathData>(p)));
       });
     }},
    {T::ViewBox,
     {},
     [](Applying& a, P& p) {
       on_path(a, [&](auto& path) { path.view_box = as<std::optional<std::array<double, 4>>>(p); });
     }},
    {T::TrimStart,
     {},
     [](Applying& a, P& p) {
       on_path(a, [&](auto& path) { path.trim_start.set(as<double>(p)); });
     }},
    {T::TrimEnd,
     {},
     [](Applying& a, P& p) { on_path(a, [&](auto& path) { path.trim_end.set(as<double>(p)); }); }},
    {T::Fill, {}, apply_fill},
    {T::Blur, {}, [](Applying& a, P& p) { a.effects().blur.set(as<double>(p)); }},
    {T::BackdropBlur, {}, [](Applying& a, P& p) { a.effects().backdrop_blur.set(as<double>(p)); }},
    {T::BlendMode, {}, [](Applying& a, P& p) { a.n.paint.blend_mode = as<en::Blend>(p); }},
    {T::FillGradient,
     {"a box, path or text", kinds({K::Box, K::Container, K::Text, K::Path})},
     [](Applying& a, P& p) {
       a.n.paint.fill_gradient = std::make_unique<en::Animated<engine_core::gradient::Gradient>>(
           std::move(std::get<engine_core::gradient::Gradient>(p)));
     }},
    {T::StrokeColor,
     {},
     [](Applying& a, P& p) {
       a.n.paint.stroke_color.set(as<Color>(p));
       a.n.paint.stroke_gradient.reset();
     }},
    {T::StrokeGradient,
     {},
     [](Applying& a, P& p) {
       a.n.paint.stroke_gradient = std::make_unique<engine_core::gradient::Gradient>(
           std::move(std::get<engine_core::gradient::Gradient>(p)));
     }},
    {T::StrokeWidth, {}, [](Applying& a, P& p) { a.n.paint.stroke_width.set(as<double>(p)); }},
    {T::Opacity, {}, [](Applying& a, P& p) { a.n.paint.opacity.set(as<double>(p)); }},
    {T::CornerRadius, {}, apply_corner_radius},
    {T::Shadows,
     {},
     [](Applying& a, P& p) { a.effects().shadows.set(std::move(std::get<en::Shadows>(p))); }},
    {T::Placeholder,
     {},
     [](Applying& a, P& p) {
       on_text_input(a, [&](auto& f) { f.placeholder = as<std::string>(p); });
     }},
    {T::PlaceholderFill,
     {},
     [](Applying& a, P& p) {
       on_text_input(a, [&](auto& f) { f.placeholder_color = as<OptColor>(p); });
     }},
    {T::CaretColor,
     {},
     [](Applying& a, P& p) {
       on_text_input(a, [&](auto& f) { f.caret_color = as<OptColor>(p); });
     }},
    {T::SelectionFill,
     {},
     [](Applying& a, P& p) {
       on_text_input(a, [&](auto& f) { f.selection_color = as<OptColor>(p); });
     }},
    {T::Obscured,
     {},
     [](Applying& a, P& p) { on_text_input(a, [&](auto& f) { f.obscured = as<bool>(p); }); }},
    {T::ScrollbarFill,
     {},
     [](Applying& a, P& p) {
       on_scroll_view(a, [&](auto& s) { s.scrollbar_fill = as<OptColor>(p); });
     }},
    {T::ScrollbarWidth,
     {},
     [](Applying& a, P& p) {
       on_scroll_view(a, [&](auto& s) { s.scrollbar_width = as<double>(p); });
     }},
    {T::Palette, {}, apply_palette_change},
};

constexpr bool rows_in_tag_order() {
  for (std::size_t i = 0; i < std::size(kTagRows); ++i)
    if (static_cast<std::size_t>(kTagRows[i].tag) != i) return false;
  return static_cast<std::size_t>(T::Palette) + 1 == std::size(kTagRows);
}
static_assert(rows_in_tag_order(), "one row per change tag, in the tag's order");

const TagRow& row_of(T tag) { return kTagRows[static_cast<std::size_t>(tag)]; }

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

// The kinds a change tag applies to.
const Applies& tag_applies(T tag) { return row_of(tag).applies; }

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
    info.svg_has_source = s->source != nullptr;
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
        out.push_back(Change{T::Kind, std::move(*kc)});
        continue;
      }
    } else if (route == Route::Callback) {
      if (auto c = parse_callback(name, value, info)) {
        out.push_back(std::move(*c));
        continue;
      }
    } else if (route == Route::Layout) {
      if (auto edit = node_layout::parse_layout(name, value)) {
        out.push_back(Change{T::Layout, std::move(*edit)});
        continue;
      }
    } else if (auto c = parse_common(name, value, info)) {
      if (const Applies& rule = tag_applies(c->tag); !rule.takes(info.kind))
        throw wrong_kind(name, rule);
      out.push_back(std::move(*c));
      if (!known) remember_common(name);
      continue;
    }
    throw value_error(unknown_message(name));
  }
  std::stable_partition(out.begin(), out.end(), [](const Change& c) {
    const auto* kc = std::get_if<KindChange>(&c.payload);
    return !(c.tag == T::Kind && kc && kc->late);
  });
  return out;
}

namespace {
// The names parse_plain takes: every layout property, and the numeric paint properties
// (their parsers read a number and nothing about the node).
constexpr const char* kPlainCommon[] = {
    "opacity",      "translate_x", "translate_y",   "rotation_deg",  "scale",
    "stroke_width", "blur",        "backdrop_blur", "corner_radius", "z_index"};
constexpr std::size_t kPlainCount = LAYOUT_PROPS.size() + std::size(kPlainCommon);

std::string_view plain_name(std::uint16_t id) {
  static const auto names = [] {
    std::array<std::string_view, kPlainCount> out{};
    for (std::size_t i = 0; i < kPlainCount; ++i)
      out[i] = i < LAYOUT_PROPS.size() ? LAYOUT_PROPS[i] : kPlainCommon[i - LAYOUT_PROPS.size()];
    return out;
  }();
  return names[id - 1u];
}

// 1-based position in LAYOUT_PROPS then kPlainCommon; 0 for any other name.
std::uint16_t plain_id(std::string_view name) {
  for (std::size_t i = 0; i < kPlainCount; ++i)
    if (plain_name(static_cast<std::uint16_t>(i + 1)) == name)
      return static_cast<std::uint16_t>(i + 1);
  return 0;
}

fast_call::NameCache& plain_names() {
  static auto* cache = new fast_call::NameCache(plain_id);  // kept for the process
  return *cache;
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
      const std::string_view name = plain_name(id);
      if (id <= LAYOUT_PROPS.size()) {
        auto edit = node_layout::parse_layout_index(id - 1u, v);
        if (!edit) return false;
        if (style)
          (*edit)(*style);
        else
          out.push(Change{T::Layout, std::move(*edit)});
      } else if (name == "opacity") {
        out.push(Change{T::Opacity, fraction(v, name)});
      } else if (name == "scale" || name == "stroke_width" || name == "blur" ||
                 name == "backdrop_blur") {
        const T tag = name == "scale"          ? T::Scale
                      : name == "stroke_width" ? T::StrokeWidth
                      : name == "blur"         ? T::Blur
                                               : T::BackdropBlur;
        out.push(Change{tag, parse_non_negative(v, name)});
      } else {
        auto c = parse_common(name, v, no_info);
        if (!c) return false;
        out.push(std::move(*c));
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

namespace {

void adopt_text_selection(Tree& t, NodeId id) {
  const en::Node* n = t.get(id);
  if (!n) return;
  auto& sel = t.selection;
  const bool member = std::find(sel.selected.begin(), sel.selected.end(), id) != sel.selected.end();
  const auto* text = n->kind.text();
  if (text && text->options.selection) {
    auto [a, b] = *text->options.selection;
    for (NodeId other : sel.selected) {
      if (other == id) continue;
      if (const en::Node* o = t.get(other);
          o && o->kind.text() && o->kind.text()->options.selection)
        t.get_mut(other)->kind.text()->options.selection.reset();
    }
    sel.selected = {id};
    sel.anchor = std::pair{id, a};
    sel.focus = std::pair{id, b};
    t.changed = true;
  } else if (member) {
    t.clear_static_selection();
  }
}

}  // namespace

void apply(NodeState& state, std::span<Change> changes) {
  // Made only when needed: most calls set plain values and need neither list.
  std::optional<std::vector<Callback>> callbacks;
  for (auto& c : changes) {
    if (c.tag != T::Callback) continue;
    if (!callbacks) callbacks.emplace();
    callbacks->push_back(std::move(std::get<Callback>(c.payload)));
  }
  std::optional<std::vector<NodeId>> released;
  NodeId lost_focus;
  {
    auto tree = state.tree.borrow_mut();
    Tree& t = *tree;
    en::Node* n = t.get_mut(state.id);
    if (!n) return;
    Applying a{state, t, *n};
    for (auto& c : changes) row_of(c.tag).apply(a, c.payload);
    if (a.resize_terminal) fit_terminal(a);
    if (a.style_edited) t.layout_style_edited(state.id);
    if (a.release_items) release_list_items(t, state.id, released, lost_focus);
    adopt_text_selection(t, state.id);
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
    if (c.tag != node_props::Change::Tag::Shader || !shader || !*shader) continue;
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
    if (c.tag == node_props::Change::Tag::Callback &&
        std::get<node_props::Callback>(c.payload).key == node_callbacks::kDraw)
      drawing = node_callbacks::draw_with(std::get<node_props::Callback>(c.payload).fn);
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
  cls.def("set", node_set, nb::arg("props"), docs::kNodeSet);
  g_node_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
  fast_call::install(cls, "set", fast_set);
  cls.def("get", node_get, nb::arg("name"), docs::kNodeGet);
}

}  // namespace engine_py

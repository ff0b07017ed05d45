// Window.show_layer, hide_layer, measure_text and snapshot.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

#include "engine_core/node.h"
#include "engine_app/clock.h"
#include "engine_py/common/args.h"
#include "engine_py/common/error.h"
#include "engine_py/events/listeners.h"
#include "engine_py/node/node.h"
#include "engine_py/node/node_callbacks.h"
#include "engine_py/node/node_handles.h"
#include "engine_py/props/node_kind_props.h"
#include "engine_py/props/node_layout.h"
#include "engine_py/window/window.h"
#include "engine_py/common/reentry.h"
#include "engine_render/snapshot.h"
#include "engine_render/text.h"

namespace nb = nanobind;
namespace en = engine_core::node;
namespace zl = zav::layout;

namespace engine_py {
namespace {

using engine_core::overlay::OverlayMeta;
using engine_core::overlay::Placement;

WindowHandles& handles_of(PyWindow& w) { return w.state.get().handles; }

// Bundles the tree, handlers and completions that listener routing needs in order to deliver
// events.
listeners::DeliveryContext context_of(const WindowHandles& h) {
  return {h.tree, h.handlers, h.completions};
}

// The state behind a `Node` argument; TypeError naming the argument for anything else.
NodeState* node_arg(nb::handle obj, const char* name) {
  if (!nb::isinstance<PyNode>(obj))
    throw type_error(std::string("argument '") + name + "': expected Node, got " +
                     type_name_of(obj));
  return node_state_of(obj);
}

// A handle's node, checked to be this window's and alive.
NodeId node_of_window(nb::handle obj, const char* name, const WindowHandles& h) {
  // Checks in order: a Node, from this window's tree, still in that tree; so a node from another
  // window raises foreign_node even if it was destroyed.
  NodeState* s = node_arg(obj, name);
  if (!s->tree.same(h.tree)) throw EngineError::foreign_node();
  if (!h.tree.borrow()->contains(s->id)) throw EngineError::node_destroyed();
  return s->id;
}

// Routes a focus move: `unfocus` to the old node, then `focus` to the new one.
void fire_focus(const WindowHandles& h, NodeId old_focus, NodeId new_focus) {
  // An unchanged focus routes nothing, so no unfocus and focus pair is delivered to the same node.
  if (old_focus == new_focus) return;
  listeners::route_focus(context_of(h), old_focus, new_focus);
}

// A finite number for an argument that feeds text layout.
void require_finite(double v, const char* name) {
  if (!std::isfinite(v))
    throw value_error(std::string("measure_text: `") + name + "` must be a finite number");
}

// Looks the string up in a name table; an unknown name raises ValueError carrying the lookup's own
// text for the accepted names.
template <size_t N, class V>
V pick(const std::pair<const char*, V> (&table)[N], const std::string& value, const char* what) {
  auto r = node_layout::lookup(table, value);
  if (!r) throw value_error(std::string("measure_text: `") + what + "` must be " + r.error());
  return r.value();
}

const std::pair<const char*, en::FontStyle> kFontStyles[] = {{"normal", en::FontStyle::Normal},
                                                             {"italic", en::FontStyle::Italic}};
const std::pair<const char*, en::TextWrap> kWraps[] = {{"word", en::TextWrap::Word},
                                                       {"none", en::TextWrap::None}};
const std::pair<const char*, en::TextOverflow> kOverflows[] = {
    {"clip", en::TextOverflow::Clip}, {"ellipsis", en::TextOverflow::Ellipsis}};

// round(v), halves away from zero, at least 0, saturating at the largest u32.
uint32_t pixels(double v) {
  // std::round sends halves away from zero, so 2.5 gives 3; NaN fails r > 0 and gives 0 like any
  // negative; 5e9 saturates to 4294967295.
  double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

}  // namespace
namespace {

// Both nodes and the placement are validated before the tree is borrowed mutably, so a bad
// argument leaves the tree unchanged.
void window_show_layer(PyWindow& w, nb::handle node, nb::handle anchor, std::string placement,
                       bool modal, bool dismissible) {
  ReentryGuard reentry("show_layer");
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  NodeId layer = node_of_window(node, "node", h);
  NodeId anchor_id;
  // A None anchor leaves anchor_id default-constructed, and that value is what the layer's meta
  // records.
  if (!anchor.is_none()) anchor_id = node_of_window(anchor, "anchor", h);
  auto p = node_layout::lookup(node_layout::PLACEMENTS, placement);
  if (!p) throw value_error("show_layer: `placement` must be " + p.error());

  std::optional<Tree::FocusChange> moved;
  NodeId left_behind;
  {
    auto t = h.tree.borrow_mut();
    // Taken before show_layer changes the tree; when it yields a node, that node is collected
    // below, after the mutable borrow is released.
    left_behind = node_handles::detached_root_above(*t, layer);
    OverlayMeta meta;
    meta.anchor = anchor_id;
    // The focus at the time the layer opens is saved, and hide_layer returns focus to it.
    meta.focus_to_restore = t->focused;
    meta.placement = static_cast<Placement>(p.value());
    meta.modal = modal;
    meta.dismissible = dismissible;
    // A false result is reported as a rejected cycle; the throw leaves this block before any focus
    // move.
    if (!t->show_layer(h.root, layer, meta)) throw EngineError::cycle_rejected();
    // Focus moves into a modal layer as Tab would move it.
    if (modal) moved = t->move_focus(h.root, false);
  }
  // Collection and focus delivery run after the borrow block closes; both are given the tree
  // handle rather than the borrowed tree.
  if (left_behind) node_handles::collect(h.tree, h.handlers, left_behind, false);
  // moved is only set for modal layers; its first and second are the old and new focus.
  if (moved) fire_focus(h, moved->first, moved->second);
}

// Unlike show_layer, the node is not required to still be in the tree; only its window is checked.
void window_hide_layer(PyWindow& w, nb::handle node) {
  ReentryGuard reentry("hide_layer");
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  NodeState* s = node_arg(node, "node");
  if (!s->tree.same(h.tree)) throw EngineError::foreign_node();
  NodeId layer = s->id;
  NodeId focused, restore;
  bool inside = false;
  {
    auto t = h.tree.borrow_mut();
    focused = t->focused;
    // Focus counts as inside when it is live and the layer is it or one of its ancestors; this is
    // read before hide_layer detaches the layer.
    inside = focused && t->contains(focused) && t->is_ancestor_or_self(layer, focused);
    auto meta = t->hide_layer(layer);
    // A node that is not a shown layer raises here, before any focus change.
    if (!meta) throw value_error("hide_layer: this node isn't a shown layer");
    if (inside) {
      NodeId r = meta->focus_to_restore;
      // The saved focus is used only if it still exists and lies outside the layer, otherwise
      // focus is cleared; e.g. a menu opened while a button held focus returns focus to that
      // button.
      if (r && t->contains(r) && !t->is_ancestor_or_self(layer, r)) restore = r;
      // Hiding may already have let go of the focus inside the layer.
      if (restore)
        t->set_focus_to(restore);
      else
        t->clear_focus();
    }
  }
  // Focus events fire only when focus was inside; a cleared focus sends restore's default value as
  // the new focus.
  if (inside) fire_focus(h, focused, restore);
  // The hidden layer is passed to collection every time, in the default mode rather than the false
  // mode show_layer uses.
  node_handles::collect(h.tree, h.handlers, layer);
}

// The window argument is unused: every argument is converted, then the names are checked, then the
// numbers, so font_style="bold" together with font_size=-1 reports font_style.
nb::tuple window_measure_text(PyWindow&, nb::handle text_obj, nb::handle family_obj,
                              nb::handle size_obj, nb::handle weight_obj, nb::handle style_obj,
                              nb::handle spacing_obj, nb::handle line_height_obj,
                              nb::handle max_width_obj, nb::handle wrap_obj,
                              nb::handle max_lines_obj, nb::handle overflow_obj) {
  std::string text = args::str(text_obj, "text");
  std::string font_family = args::str(family_obj, "font_family");
  const double font_size = args::number(size_obj, "font_size");
  const double font_weight = args::number(weight_obj, "font_weight");
  std::string font_style = args::str(style_obj, "font_style");
  const double letter_spacing = args::number(spacing_obj, "letter_spacing");
  const std::optional<double> line_height = args::optional_number(line_height_obj, "line_height");
  const std::optional<double> max_width = args::optional_number(max_width_obj, "max_width");
  std::string wrap = args::str(wrap_obj, "wrap");
  std::optional<uint64_t> max_lines;
  // None leaves max_lines unset.
  if (!max_lines_obj.is_none()) max_lines = args::non_negative(max_lines_obj, "max_lines");
  std::string overflow = args::str(overflow_obj, "overflow");
  en::TextOptions options;
  options.font_style = pick(kFontStyles, font_style, "font_style");
  options.wrap = pick(kWraps, wrap, "wrap");
  options.overflow = pick(kOverflows, overflow, "overflow");
  if (!std::isfinite(font_size) || !(font_size > 0))
    throw value_error("measure_text: `font_size` must be a positive number");
  require_finite(font_weight, "font_weight");
  require_finite(letter_spacing, "letter_spacing");
  if (line_height) require_finite(*line_height, "line_height");
  // A value of 0 leaves options.max_lines at its default, which is how 0 means no limit; larger
  // counts clamp to the u32 maximum, so 5000000000 becomes 4294967295.
  if (max_lines && *max_lines > 0)
    options.max_lines =
        static_cast<uint32_t>(std::min<uint64_t>(*max_lines, std::numeric_limits<uint32_t>::max()));
  options.letter_spacing = static_cast<float>(letter_spacing);

  engine_render::text::TextStyle style;
  style.family = std::move(font_family);
  style.font_size = static_cast<float>(font_size);
  style.weight = static_cast<float>(font_weight);
  if (line_height) style.line_height = static_cast<float>(*line_height);
  // style holds a pointer to the local options, which must outlive the measure call below.
  style.options = &options;
  std::optional<float> limit;
  // Without max_width the limit stays empty.
  if (max_width) limit = static_cast<float>(*max_width);
  auto [width, height] = engine_render::text::thread_measurer().measure(text, style, limit);
  return nb::make_tuple(static_cast<double>(width), static_cast<double>(height));
}

// Lays the tree out at the requested logical size, renders it into a new bytes object and returns
// that object with the pixel size; the root's layout style is swapped for the call and put back by
// a destructor.
nb::tuple window_snapshot(PyWindow& w, std::optional<double> width, std::optional<double> height,
                          std::optional<double> scale, double time) {
  ReentryGuard reentry("snapshot");
  // Held shared, as a frame holds it: the layout callbacks it runs (`size_hint`,
  // `materialize`) may create nodes and use the window as they do in a frame.
  auto g = w.flag.borrow();
  auto& h = handles_of(w);
  const double scale0 = h.scale.get();
  // The window's stored width and height are physical; dividing by the scale gives the logical
  // defaults, e.g. 1600x1200 at scale 2 gives 800x600.
  const double width0 = h.width.get() / scale0;
  const double height0 = h.height.get() / scale0;
  const double lw = width.value_or(width0);
  const double lh = height.value_or(height0);
  const double sc = scale.value_or(scale0);
  // Rejects NaN, infinities, zero and negatives; all three sizes and the time are checked before
  // the tree is touched.
  auto check = [](double v, const char* name) {
    if (!std::isfinite(v) || !(v > 0))
      throw value_error(std::string("snapshot `") + name + "` must be a number greater than 0");
  };
  check(lw, "width");
  check(lh, "height");
  check(sc, "scale");
  if (!std::isfinite(time)) throw value_error("snapshot `time` must be a finite number");
  // SVG text drawn with fonts registered since the documents were read.
  node_kind_props::refresh_svg_text(h.tree, h.svg_font_generation);

  // The root takes the requested size for the snapshot and gets its own back after.
  constexpr double eps = std::numeric_limits<double>::epsilon();
  // Only a size that differs from the window's own by more than epsilon changes the root's style;
  // a snapshot at the default size leaves it alone.
  const bool resized = std::abs(lw - width0) > eps || std::abs(lh - height0) > eps;
  std::optional<zl::Style> saved;
  if (resized) {
    auto t = h.tree.borrow_mut();
    // If the root is gone, nothing is saved, and the exit path only sets the changed flag.
    if (t->contains(h.root)) {
      saved = t->layout_style(h.root);
      zl::Style style = *saved;
      style.size = {zl::Dimension::length(static_cast<float>(lw)),
                    zl::Dimension::length(static_cast<float>(lh))};
      t->set_layout_style(h.root, std::move(style));
    }
  }
  // Restore runs on every exit, including throws from layout or rendering; it puts the saved style
  // back and sets changed even when no style was swapped.
  struct Restore {
    const WindowHandles& h;
    std::optional<zl::Style>& saved;
    ~Restore() {
      // Nothing holds the tree here; a borrow failure must still not escape
      // a destructor.
      try {
        auto t = h.tree.borrow_mut();
        if (saved && t->contains(h.root)) t->set_layout_style(h.root, *saved);
        t->changed = true;
      } catch (...) {
      }
    }
  } restore{h, saved};

  engine_core::tree::AvailableSize available{zl::AvailableSpace::definite(static_cast<float>(lw)),
                                             zl::AvailableSpace::definite(static_cast<float>(lh))};
  node_callbacks::layout(h.tree, h.root, available, h.handlers, h.completions);

  // A device failure comes back as a string and is raised as RuntimeError.
  auto device = engine_render::snapshot::snapshot_device();
  if (auto* e = std::get_if<std::string>(&device)) throw runtime_error(*e);
  auto& [dev, queue] = std::get<0>(device);
  // The pixel size is the logical size times the scale, rounded: 800 at scale 1.5 gives 1200.
  const std::uint32_t pw = pixels(lw * sc), ph = pixels(lh * sc);
  if (auto e = engine_render::snapshot::size_error(dev, pw, ph)) throw runtime_error(*e);
  // The pixels are drawn straight into the bytes object returned.
  const std::size_t size = std::size_t(pw) * ph * 4;
  // A null data pointer makes Python allocate a bytes object of that size with uninitialised
  // contents, which snapshot_into then fills.
  nb::object bytes = nb::steal(PyBytes_FromStringAndSize(nullptr, Py_ssize_t(size)));
  if (!bytes.is_valid()) throw nb::python_error();
  const std::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.ptr())),
                                    size);
  // The tree is borrowed only for the render, inside a lambda, so the borrow ends before any error
  // is raised.
  std::optional<std::string> error = [&] {
    auto t = h.tree.borrow();
    return engine_render::snapshot::snapshot_into(dev, queue, *t, h.root, pw, ph,
                                                  h.glyph_cache.get(), sc, time, out);
  }();
  if (error) throw runtime_error(*error);
  // The width and height returned are pixel sizes, not logical ones.
  return nb::make_tuple(bytes, pw, ph);
}

}  // namespace

// The default values given here are what the C++ functions receive when Python omits an argument,
// e.g. placement "below".
void bind_window_content(nb::class_<PyWindow>& cls) {
  cls.def("show_layer", window_show_layer, nb::arg("node").none(),
          nb::arg("anchor").none() = nb::none(), nb::arg("placement") = "below",
          nb::arg("modal") = false, nb::arg("dismissible") = true,
          "Shows `node` as a layer over the window's content, on top of any open layer. With an\n"
          "anchor it is placed against the anchor on the `placement` side (below, above, start,\n"
          "end), flipped or shifted to fit; without one it sits at its own x/y. `modal` blocks\n"
          "input beneath it and moves focus into it; `dismissible` delivers `dismiss` to it on\n"
          "an outside press or Escape.");

  cls.def("hide_layer", window_hide_layer, nb::arg("node").none(),
          "Closes a layer opened with show_layer. The node is detached and can be shown again;\n"
          "focus inside it returns to the node that held focus when the layer opened.");

  // Every measure_text argument accepts None at the binding layer, so a None reaches the args
  // converters rather than being rejected by nanobind.
  cls.def("measure_text", window_measure_text, nb::arg("text").none(),
          nb::arg("font_family").none() = "Roboto", nb::arg("font_size").none() = 16.0,
          nb::arg("font_weight").none() = 400.0, nb::arg("font_style").none() = "normal",
          nb::arg("letter_spacing").none() = 0.0, nb::arg("line_height").none() = nb::none(),
          nb::arg("max_width").none() = nb::none(), nb::arg("wrap").none() = "word",
          nb::arg("max_lines").none() = nb::none(), nb::arg("overflow").none() = "clip",
          "The (width, height) in logical pixels of a text laid out exactly as a text node with\n"
          "these properties lays it out, wrapped within `max_width` when given. A max_lines of\n"
          "0 means no limit. For sizing a widget to its content.");

  cls.def("snapshot", window_snapshot, nb::arg("width") = nb::none(),
          nb::arg("height") = nb::none(), nb::arg("scale") = nb::none(), nb::arg("time") = 0.0,
          "Renders the window's tree offscreen: (rgba, width, height), straight-alpha RGBA8\n"
          "bytes, top row first. `width` and `height` are logical pixels (default the window's\n"
          "size), `scale` turns them into pixels (default the window's scale), `time` is the\n"
          "clock animated shaders see. Animations are drawn at their current values.");
}

}  // namespace engine_py

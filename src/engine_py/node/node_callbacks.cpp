#include "engine_py/node/node_callbacks.h"

#include <algorithm>
#include <cmath>

#include "engine_py/events/dispatch.h"
#include "engine_py/common/error.h"
#include "engine_py/events/listeners.h"
#include "engine_py/node/node_handles.h"
#include "engine_py/props/node_props.h"
#include "engine_py/objects/painter.h"

namespace nb = nanobind;
namespace en = engine_core::node;
namespace zl = zav::layout;

namespace engine_py::node_callbacks {
namespace {

// A list measured through `size_hint` keeps one offset per row; beyond this many rows the
// measurement is refused (logged) rather than filling memory.
constexpr std::uint64_t kMaxMeasuredRows = 1000000;
// At most this many rows are materialised for one list in one pass, however small the
// rows are against the viewport.
constexpr std::uint64_t kMaxVisibleRows = 10000;

void log_error(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  dispatch::log_current_exception();
}

double resolved(const en::VirtualListState& vl, std::uint64_t i) {
  auto it = vl.resolved_offsets.find(i);
  return it == vl.resolved_offsets.end() ? 0.0 : it->second;
}

// Start and end of row i along the list.
std::pair<double, double> span_of(const en::VirtualListState& vl, std::uint64_t i) {
  if (const auto* f = std::get_if<en::VirtualListState::Fixed>(&vl.sizing))
    return {static_cast<double>(i) * f->item_extent, static_cast<double>(i + 1) * f->item_extent};
  return {resolved(vl, i), resolved(vl, i + 1)};
}

// The rows [first, end) that meet the viewport [offset, offset + height).
std::pair<std::uint64_t, std::uint64_t> visible_rows(const en::VirtualListState& vl,
                                                     double height) {
  const std::uint64_t count = vl.item_count;
  if (count == 0) return {0, 0};
  const double top = vl.offset.value;
  const double bottom = top + std::max(0.0, height);
  // Smallest index in [0, count] for which `pred` holds (pred is monotone).
  auto search = [&](auto pred) {
    std::uint64_t lo = 0, hi = count;
    while (lo < hi) {
      std::uint64_t mid = lo + (hi - lo) / 2;
      if (pred(mid))
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  };
  const std::uint64_t first = search([&](std::uint64_t i) { return span_of(vl, i).second > top; });
  std::uint64_t end = search([&](std::uint64_t i) { return span_of(vl, i).first >= bottom; });
  end = std::max(end, first);
  end = std::min(end, first + kMaxVisibleRows);
  return {first, end};
}

// Notes a failed measurement, so that passes skip the list until its count or callbacks
// change; always false.
bool measure_failed(const TreeCell& tree, NodeId id) {
  auto t = tree.borrow_mut();
  if (en::Node* n = t->get_mut(id); n && n->kind.virtual_list())
    n->kind.virtual_list()->measure_failed = true;
  return false;
}

// Measures a size-hint list when its offsets are missing. False when the rest of the list's
// work must wait for the next pass.
bool measure(const TreeCell& tree, const HandlersCell& handlers, NodeId id, bool& changed) {
  std::uint64_t count = 0;
  {
    auto t = tree.borrow();
    const en::Node* n = t->get(id);
    const auto* vl = n ? n->kind.virtual_list() : nullptr;
    if (!vl) return false;
    if (!std::holds_alternative<en::VirtualListState::SizeHints>(vl->sizing)) return true;
    if (vl->resolved_offsets.count(vl->item_count)) return true;
    if (vl->measure_failed) return false;
    count = vl->item_count;
  }
  nb::object fn = callback(handlers, id, kSizeHint);
  if (fn.is_none()) return true;
  if (count > kMaxMeasuredRows) {
    log_error(PyExc_ValueError, "size_hint: a list measured by size_hint can have at most " +
                                    std::to_string(kMaxMeasuredRows) + " rows, this one has " +
                                    std::to_string(count));
    return measure_failed(tree, id);
  }
  std::vector<std::pair<std::uint64_t, double>> offsets;
  offsets.reserve(static_cast<size_t>(count) + 1);
  double offset = 0.0;
  for (std::uint64_t i = 0; i < count; ++i) {
    offsets.emplace_back(i, offset);
    nb::object r;
    try {
      r = fn(i);
    } catch (nb::python_error& e) {
      dispatch::log_uncaught_exception(e);
      return measure_failed(tree, id);
    }
    auto d = node_props::to_number(r);
    if (!d || !std::isfinite(*d) || *d < 0.0) {
      std::string shown = nb::str(r).c_str();
      log_error(PyExc_ValueError, "size_hint(" + std::to_string(i) +
                                      ") must return a non-negative number, got " + shown);
      return measure_failed(tree, id);
    }
    offset += *d;
  }
  offsets.emplace_back(count, offset);
  auto t = tree.borrow_mut();
  en::Node* n = t->get_mut(id);
  if (!n || !n->kind.virtual_list()) return false;
  auto& vl = *n->kind.virtual_list();
  for (const auto& [i, o] : offsets) vl.resolved_offsets[i] = o;
  changed = true;
  return true;
}

void materialize_rows(const listeners::DeliveryContext& ctx, NodeId id, bool& changed) {
  const TreeCell& tree = ctx.tree;
  const HandlersCell& handlers = ctx.handlers;
  std::uint64_t first = 0, end = 0;
  std::vector<NodeId> released;
  std::vector<std::uint64_t> present;
  NodeId lost_focus;
  {
    auto t = tree.borrow_mut();
    t->clamp_virtual_list_offset(id);
    const en::Node* n = t->get(id);
    if (!n || !n->kind.virtual_list()) return;
    std::tie(first, end) = visible_rows(*n->kind.virtual_list(), t->layout(id).size.height);
    std::vector<std::pair<std::uint64_t, NodeId>> outside;
    for (const auto& [index, item] : n->kind.virtual_list()->items) {
      if (index < first || index >= end)
        outside.emplace_back(index, item);
      else
        present.push_back(index);
    }
    if (!outside.empty()) {
      const NodeId focused = t->focused;
      auto& items = t->get_mut(id)->kind.virtual_list()->items;
      for (const auto& [index, item] : outside) {
        items.erase(index);
        if (!t->contains(item)) continue;
        t->detach_collectible(item);
        released.push_back(item);
      }
      if (focused && t->focused != focused) lost_focus = focused;
    }
  }
  if (!released.empty()) changed = true;
  // A released row takes the focus inside it along; its holder hears of it before the
  // row is collected.
  if (lost_focus) listeners::route_focus(ctx, lost_focus, NodeId::none());
  for (NodeId item : released) node_handles::collect(tree, handlers, item);

  nb::object fn = callback(handlers, id, kMaterialize);
  if (fn.is_none()) return;
  for (std::uint64_t i = first; i < end; ++i) {
    if (std::binary_search(present.begin(), present.end(), i)) continue;
    nb::object r;
    try {
      r = fn(i);
    } catch (nb::python_error& e) {
      dispatch::log_uncaught_exception(e);
      continue;
    }
    if (!nb::isinstance<PyNode>(r)) {
      log_error(PyExc_TypeError,
                "materialize(" + std::to_string(i) + ") must return a Node made by this window");
      continue;
    }
    NodeState* s = node_state_of(r);
    if (!s->tree.same(tree)) {
      log_error(PyExc_ValueError, "this Node belongs to a different Window's Tree");
      continue;
    }
    bool refused = false;
    NodeId left_behind;
    {
      auto t = tree.borrow_mut();
      const en::Node* list = t->get(id);
      const en::Node* row = t->get(s->id);
      if (!list || !list->kind.virtual_list() || !row) continue;
      // The window's root, an ancestor of the list or an open layer can't become a
      // row: the list may sit in a detached subtree the root is no ancestor of, and a
      // layer moved as a row would leave the layer list naming it.
      if (row->kind.tag() == en::KindTag::Container || t->is_ancestor_or_self(s->id, id) ||
          t->is_layer(s->id)) {
        refused = true;
      } else {
        auto [start, stop] = span_of(*list->kind.virtual_list(), i);
        left_behind = node_handles::detached_root_above(*t, s->id);
        if (!t->try_add_child(id, s->id)) continue;
        zl::Style style = t->layout_style(s->id);
        style.size.width = zl::Dimension::percent(1.0f);
        style.size.height = zl::Dimension::length(static_cast<float>(std::max(0.0, stop - start)));
        t->set_layout_style(s->id, std::move(style));
        t->get_mut(id)->kind.virtual_list()->items[i] = s->id;
      }
    }
    if (refused) {
      log_error(PyExc_ValueError,
                "materialize(" + std::to_string(i) +
                    ") must return a new row, not the window's root, an ancestor of the "
                    "list or an open layer");
      continue;
    }
    // The rest of a detached subtree the row was taken from may have no handle left.
    if (left_behind) node_handles::collect(tree, s->handlers, left_behind, false);
    changed = true;
  }
}

}  // namespace

nb::object callback(const HandlersCell& handlers, NodeId id, uint8_t key) {
  auto h = handlers.borrow();
  auto it = h->find({id, key});
  if (it == h->end()) return nb::none();
  return it->second.fn;
}

Drawing draw_with(nb::handle draw) {
  nb::object painter = nb::cast(PyPainter{});
  draw(painter);
  // A copy: a painter the callback kept and fills later changes nothing on the node.
  const PyPainter& p = nb::cast<const PyPainter&>(painter);
  return {p.commands, p.hit_shape};
}

void store(const NodeState& state, Drawing drawing) {
  state.tree.borrow_mut()->set_canvas_content(state.id, std::move(drawing.commands),
                                              std::move(drawing.hit_shape));
}

void redraw(const NodeState& state) {
  bool canvas = false;
  {
    auto t = state.tree.borrow();
    const auto* n = t->get(state.id);
    canvas = n && n->kind.canvas();
  }
  nb::object draw = canvas ? callback(state.handlers, state.id, kDraw) : nb::none();
  if (draw.is_none()) throw EngineError::not_a_canvas();
  // The callback's exception propagates and the canvas keeps what it showed.
  store(state, draw_with(draw));
}

void layout(const TreeCell& tree, NodeId root, engine_core::tree::AvailableSize available,
            const HandlersCell& handlers, const CompletionsCell& completions) {
  {
    auto t = tree.borrow_mut();
    if (!t->contains(root)) return;
    t->compute_layout(root, available);
  }
  std::vector<NodeId> lists;
  {
    auto h = handlers.borrow();
    const auto& with = h->nodes_with(HandlerKey::Materialize);
    lists.assign(with.begin(), with.end());
  }
  bool changed = false;
  const listeners::DeliveryContext ctx{tree, handlers, completions};
  for (NodeId id : lists) {
    if (measure(tree, handlers, id, changed)) materialize_rows(ctx, id, changed);
  }
  if (changed) {
    auto t = tree.borrow_mut();
    if (t->contains(root)) t->compute_layout(root, available);
  }
}

}  // namespace engine_py::node_callbacks

/*
 * Applies pointer and Shift+arrow input to selections before listeners see it. A primary press
 * places a static-text selection, a text field cursor or a terminal selection start, depending on
 * what the node under the pointer accepts. Pointer moves extend that selection while the drag
 * recorded in TextInteraction lasts. A release over the same link as the press, with no static
 * selection made, yields a Link event. process runs this for the input and for the pointer events
 * emulated from touch, holding the tree and interaction borrows only while changing them, and
 * delivers Link events after the borrows end.
 */
#include "engine_app/text_interaction.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine_app/clock.h"
#include "engine_app/window_cells.h"
#include "engine_app/listeners.h"
#include "engine_render/text.h"

namespace in = engine_core::input;
namespace rt = engine_render::text;

namespace engine_app::text_interaction {
namespace {

// A link to announce: its href, its node and the window point of the release.
struct LinkClick {
  std::string href;
  NodeId node;
  double x = 0, y = 0;
};

}  // namespace

// The node's content box in its own coordinates, inside border and padding. With width 100,
// borders of 1 and paddings of 4, x is 5 and width is 90. The width is never negative.
rt::Content text_box(const Tree& t, NodeId node) {
  const auto& l = t.layout(node);
  rt::Content c;
  c.x = l.border.left + l.padding.left;
  c.y = l.border.top + l.padding.top;
  c.width = std::max(
      0.0f, l.size.width - l.border.left - l.padding.left - l.border.right - l.padding.right);
  return c;
}

namespace {

// A node under the pointer with the point local to it.
struct Hit {
  NodeId node;
  double x = 0, y = 0;
};

// The node of the window's root tree under a window point, and the point local to it.
std::optional<Hit> hit_local(const Tree& t, NodeId root, double x, double y) {
  NodeId n = t.hit_test(root, x, y);
  if (!n) return std::nullopt;
  auto p = t.window_to_local(n, x, y);
  return Hit{n, p.x, p.y};
}

// The renderer's hit test is skipped when no span carries a link.
std::optional<std::string> link_under(const Tree& t, rt::TextRenderer& r, NodeId node, double x,
                                      double y) {
  const auto* n = t.get(node);
  const auto* text = n ? n->kind.text() : nullptr;
  if (!text) return std::nullopt;
  bool any = false;
  for (const auto& s : text->options.spans) any |= s.link.has_value();
  if (!any) return std::nullopt;
  auto offset = r.text_offset_under(node, *text, text_box(t, node), x, y);
  if (!offset) return std::nullopt;
  return t.text_link_at(node, *offset);
}

// Only text marked selectable gives an offset, so presses on other text fall through to fields and
// terminals.
std::optional<size_t> static_offset(const Tree& t, rt::TextRenderer& r, NodeId node, double x,
                                    double y) {
  const auto* n = t.get(node);
  const auto* text = n ? n->kind.text() : nullptr;
  if (!text || !text->options.selectable) return std::nullopt;
  return r.hit_test_text(node, *text, text_box(t, node), x, y).index;
}

// The box is shifted back by the field's scroll, so a point maps into the scrolled content. For
// example, scroll_x 30 moves a box x of 5 to -25.
std::optional<size_t> field_offset(const Tree& t, rt::TextRenderer& r, NodeId node, double x,
                                   double y) {
  const auto* n = t.get(node);
  const auto* field = n ? n->kind.text_input() : nullptr;
  if (!field) return std::nullopt;
  auto box = text_box(t, node);
  box.x -= field->scroll_x;
  box.y -= field->scroll_y;
  return r.hit_test_position(*field, box, x, y, node);
}

// The point is made relative to the content box before the renderer picks a cell.
std::optional<std::pair<uint16_t, uint16_t>> terminal_cell(const Tree& t, rt::TextRenderer& r,
                                                           NodeId node, double x, double y) {
  const auto* n = t.get(node);
  const auto* term = n ? n->kind.terminal() : nullptr;
  if (!term) return std::nullopt;
  const auto box = text_box(t, node);
  return r.terminal_hit_cell(*term, x - box.x, y - box.y);  // (row, column)
}

// Returns a link click only for a primary release.
std::optional<LinkClick> pointer_input(const in::InputEvent& ev, Tree& t, NodeId root,
                                       rt::TextRenderer& r, TextInteraction& s,
                                       engine_core::animation::Instant now) {
  if (auto* m = std::get_if<in::PointerMove>(&ev)) {
    // A static-text drag extends into any selectable node under the pointer, so a selection can
    // span nodes. A field drag extends only while the pointer stays over that field.
    if (s.text_drag) {
      if (auto hit = hit_local(t, root, m->x, m->y)) {
        const auto* drag = t.get(s.text_drag);
        if (drag && drag->kind.text()) {
          if (auto off = static_offset(t, r, hit->node, hit->x, hit->y))
            t.extend_text_selection(hit->node, *off);
        } else if (hit->node == s.text_drag) {
          if (auto off = field_offset(t, r, hit->node, hit->x, hit->y))
            t.extend_text_field_selection(hit->node, *off);
        }
      }
    }
    // A terminal selection extends only over its own node; moves elsewhere leave it as it is.
    if (s.terminal_drag) {
      if (auto hit = hit_local(t, root, m->x, m->y); hit && hit->node == s.terminal_drag)
        if (auto cell = terminal_cell(t, r, hit->node, hit->x, hit->y))
          t.extend_terminal_selection(hit->node, cell->first, cell->second);
    }
    return std::nullopt;
  }
  if (auto* d = std::get_if<in::PointerDown>(&ev)) {
    // Other buttons leave the drags, click count and pending link untouched.
    if (d->button != in::PointerButton::Primary) return std::nullopt;
    auto hit = hit_local(t, root, d->x, d->y);
    std::optional<size_t> soff;
    if (hit) soff = static_offset(t, r, hit->node, hit->x, hit->y);
    // A press anywhere but on selectable static text clears the static selection.
    if (!soff) t.clear_text_selection();
    // Counts repeated presses within 500 ms and 4 px of the previous one, cycling 1, 2, 3, 1.
    // Presses at 0, 200, 400 and 600 ms on one spot give counts 1, 2, 3 and 1. A negative gap,
    // where the clock went back, starts again at 1.
    int count = 1;
    if (s.last_press) {
      const auto gap = now - s.last_press->first;
      const double dx = d->x - s.last_press->second.first;
      const double dy = d->y - s.last_press->second.second;
      if (gap >= engine_core::animation::Duration::zero() &&
          gap <= std::chrono::milliseconds(500) && std::sqrt(dx * dx + dy * dy) <= 4.0)
        count = s.click_count % 3 + 1;
    }
    s.last_press = std::pair{now, std::pair{d->x, d->y}};
    s.click_count = count;
    // A press on no node drops any pending link and starts no drag.
    if (!hit) {
      s.pending_link.reset();
      return std::nullopt;
    }
    if (auto link = link_under(t, r, hit->node, hit->x, hit->y))
      s.pending_link = std::pair{hit->node, *link};
    else
      s.pending_link.reset();
    // A single click sets a caret and starts a drag. Double and triple clicks select the range
    // from text_range_at, with the flag true on the third. They fall back to a caret when that
    // range is empty, and they start no drag.
    if (soff) {
      if (count == 1) {
        t.set_text_selection(hit->node, *soff, *soff);
        s.text_drag = hit->node;
      } else {
        const auto* text = t.get(hit->node)->kind.text();
        auto range =
            r.text_range_at(hit->node, *text, text_box(t, hit->node), count == 3, hit->x, hit->y);
        if (!range.empty())
          t.set_text_selection(hit->node, range.start, range.end);
        else
          t.set_text_selection(hit->node, *soff, *soff);
      }
    } else if (auto foff = field_offset(t, r, hit->node, hit->x, hit->y)) {
      t.set_text_field_cursor(hit->node, *foff);
      s.text_drag = hit->node;
    } else if (auto cell = terminal_cell(t, r, hit->node, hit->x, hit->y)) {
      t.set_terminal_selection_start(hit->node, cell->first, cell->second);
      s.terminal_drag = hit->node;
    }
    return std::nullopt;
  }
  // Any primary release ends both drags, whatever was pressed.
  if (auto* u = std::get_if<in::PointerUp>(&ev)) {
    if (u->button != in::PointerButton::Primary) return std::nullopt;
    s.text_drag = NodeId::none();
    s.terminal_drag = NodeId::none();
    // The moved-from optional is still engaged, so it is reset explicitly.
    auto pending = std::move(s.pending_link);
    s.pending_link.reset();
    if (!pending) return std::nullopt;
    auto hit = hit_local(t, root, u->x, u->y);
    if (!hit || hit->node != pending->first) return std::nullopt;
    auto link = link_under(t, r, hit->node, hit->x, hit->y);
    // A link fires only if the release is over the same node and the same href as the press, and
    // no static selection exists, so dragging across a link to select its text does not open it.
    if (!link || *link != pending->second || t.static_selected_text()) return std::nullopt;
    return LinkClick{pending->second, pending->first, u->x, u->y};
  }
  return std::nullopt;
}

// Shift+Up/Down moves a static selection's focus by a line.
void extend_by_lines(Tree& t, rt::TextRenderer& r, bool down) {
  // Does nothing while a text input has focus.
  if (t.focused) {
    const auto* f = t.get(t.focused);
    if (f && f->kind.text_input()) return;
  }
  if (!t.selection.anchor || !t.selection.focus) return;
  const auto anchor = *t.selection.anchor;
  const auto focus = *t.selection.focus;
  const auto* n = t.get(focus.first);
  const auto* text = n ? n->kind.text() : nullptr;
  if (!text) return;
  // Lines are counted from the anchor's offset when the anchor is in the focus node; otherwise
  // they are counted from the focus offset.
  const size_t start = anchor.first == focus.first ? anchor.second : focus.second;
  const size_t offset = r.move_focus_lines(focus.first, *text, text_box(t, focus.first), start,
                                           focus.second, down ? 1 : -1);
  std::optional<Tree::TextPosition> new_focus;
  // When the renderer cannot move the focus within its node, at the first or last line, the focus
  // moves to the selection's edge in the next node up or down instead.
  if (offset == focus.second)
    new_focus = t.static_selection_vertical_edge(down);
  else
    new_focus = Tree::TextPosition{focus.first, offset};
  if (new_focus) t.select_across(anchor, *new_focus);
}

}  // namespace

// Uses the thread's measurer in place of a window renderer.
void process_simulated(const WindowCells& h, Sink& sink, const in::InputEvent& ev) {
  process(h, sink, rt::thread_measurer(), ev);
}

// Takes and empties the touch router's emulated events. An empty entry cancels both drags and the
// pending link. Emulated events are applied after the input itself and in queue order.
void process(const WindowCells& h, Sink& sink, rt::TextRenderer& r, const in::InputEvent& ev) {
  const auto now = clock::now(h.tree);
  std::vector<LinkClick> links;
  std::vector<std::optional<in::InputEvent>> emulated;
  emulated.swap(h.touch_router.borrow_mut()->emulated);
  {
    auto t = h.tree.borrow_mut();
    auto interaction = h.text_interaction.borrow_mut();
    auto& s = *interaction;
    if (auto l = pointer_input(ev, *t, h.root, r, s, now)) links.push_back(std::move(*l));
    for (auto& e : emulated) {
      if (!e) {
        s.text_drag = NodeId::none();
        s.terminal_drag = NodeId::none();
        s.pending_link.reset();
      } else if (auto l = pointer_input(*e, *t, h.root, r, s, now)) {
        links.push_back(std::move(*l));
      }
    }
    if (auto* k = std::get_if<in::KeyDown>(&ev);
        k && k->shift && (k->key == in::Key::ArrowUp || k->key == in::Key::ArrowDown))
      extend_by_lines(*t, r, k->key == in::Key::ArrowDown);
  }
  // Runs after the borrows above are released, because the sink's listeners may change the tree.
  // Links are delivered in the order they were collected.
  for (const auto* link = links.data(); link != links.data() + links.size(); ++link) {
    listeners::deliver({h.tree, sink}, EventType::Link, link->node, std::pair{link->x, link->y},
                       [&](EventData& e) { e.href = link->href; });
  }
}

}  // namespace engine_app::text_interaction

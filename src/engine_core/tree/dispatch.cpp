// Applying one input event to the tree's interaction state: hover, presses and
// clicks, thumb drags, keys, typed text, IME composition, wheel scrolling and resize.

#include <algorithm>
#include <cmath>

#include "engine_core/tree/interaction.h"
#include "engine_core/tree/tree.h"

namespace engine_core::tree {

namespace in = input;
namespace out = input::outcome;
using in::DispatchOutcome;
using in::Key;
using in::PointerButton;

// Sets the changed flag and replaces hovered with whatever the hit test finds at (x, y), even when
// that is no node, then returns the new hovered node.
NodeId Tree::update_hover(NodeId root, double x, double y) {
  changed = true;
  hovered = hit_test_input(root, x, y);
  return hovered;
}

namespace {

// Pointer and wheel handlers use this to drop NaN or infinite positions before hit testing or drag
// arithmetic.
bool finite2(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

}  // namespace

// Marks the tree changed for every event, then sends each variant alternative to its own handler;
// an alternative not listed here yields Nothing. Text and preedit handlers take no root because
// they act only on the focused node.
DispatchOutcome Tree::dispatch(NodeId root, in::InputEvent event) {
  changed = true;
  return std::visit(
      [&](auto& e) -> DispatchOutcome {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, in::PointerMove>) {
          return on_pointer_move(root, e);
        } else if constexpr (std::is_same_v<E, in::PointerDown>) {
          return on_pointer_down(root, e);
        } else if constexpr (std::is_same_v<E, in::PointerUp>) {
          return on_pointer_up(root, e);
        } else if constexpr (std::is_same_v<E, in::KeyDown>) {
          return on_key_down(root, e);
        } else if constexpr (std::is_same_v<E, in::Text>) {
          return on_text(e);
        } else if constexpr (std::is_same_v<E, in::Preedit>) {
          return on_preedit(e);
        } else if constexpr (std::is_same_v<E, in::Wheel>) {
          return on_wheel(root, e);
        } else if constexpr (std::is_same_v<E, in::Resize>) {
          return on_resize(root, e);
        } else if constexpr (std::is_same_v<E, in::PointerLeave>) {
          return on_pointer_leave();
        } else {
          return out::Nothing{};
        }
      },
      event);
}

// Hover is refreshed first; a non-finite position keeps the old hover and skips any thumb drag. A
// Hover outcome is returned only when the hovered node actually changed.
DispatchOutcome Tree::on_pointer_move(NodeId root, const in::PointerMove& e) {
  const NodeId old = hovered;
  const NodeId now = finite2(e.x, e.y) ? update_hover(root, e.x, e.y) : hovered;
  if (thumb_drag && finite2(e.x, e.y)) {
    const Node* n = nodes_.get(thumb_drag);
    if (const auto* sv = n ? n->kind.scroll_view() : nullptr; sv && sv->thumb_drag) {
      const auto ext = scroll_view_extents(thumb_drag);
      if (ext) {
        // The offset follows the pointer scaled by max / room: with max 200 and room 50, a
        // 10-pixel move from the grab point sets the offset to the grabbed offset plus 40, clamped
        // to [0, max].
        const auto g = scroll::thumb_geometry(ext->viewport, ext->content, sv->offset.value);
        const double max = std::max(ext->content - ext->viewport, 0.0);
        const double room = g.track - g.length;
        // A thumb that fills its whole track leaves no room to drag, and dividing by zero room
        // would be undefined.
        if (room > 0) {
          const double p = ext->horizontal ? e.x : e.y;
          const double v = std::clamp(
              sv->thumb_drag->offset + (p - sv->thumb_drag->pointer) * max / room, 0.0, max);
          // Written through index_mut because n is read-only; the ThumbDrag record is left
          // untouched, so every move is measured from the original grab point rather than from the
          // previous move.
          nodes_.index_mut(thumb_drag).kind.scroll_view()->offset.value = v;
        }
      }
    } else if (const auto* vl = n ? n->kind.virtual_list() : nullptr; vl && vl->thumb_drag) {
      // A virtual list scrolls only vertically, so its viewport is its laid-out height and only
      // e.y drives the drag.
      const double viewport = layout(thumb_drag).size.height;
      const auto g = scroll::thumb_geometry(*vl, viewport);
      const double span = vl->total_extent() - viewport;
      // A negative or non-finite span gives max 0, which pins the offset at 0 for the whole drag.
      const double max = std::isfinite(span) && span > 0 ? span : 0.0;
      const double room = g.track - g.length;
      if (room > 0) {
        const double v = std::clamp(
            vl->thumb_drag->offset + (e.y - vl->thumb_drag->pointer) * max / room, 0.0, max);
        nodes_.index_mut(thumb_drag).kind.virtual_list()->offset.value = v;
      }
    }
  }
  if (old != now) return out::Hover{old, now};
  return out::Nothing{};
}

// Every early exit clears the press record, so a later pointer-up cannot turn into a click.
DispatchOutcome Tree::on_pointer_down(NodeId root, const in::PointerDown& e) {
  if (!finite2(e.x, e.y)) {
    pressed_button = in::kNoButton;
    pressed = NodeId::none();
    return out::Nothing{};
  }
  // A press that press_outside reports as swallowed neither records a press nor moves focus.
  if (press_outside(e.x, e.y).swallowed) {
    pressed_button = in::kNoButton;
    pressed = NodeId::none();
    return out::Nothing{};
  }
  const NodeId hit = hit_test_input(root, e.x, e.y);
  if (!hit) {
    pressed_button = in::kNoButton;
    pressed = NodeId::none();
    return out::Nothing{};
  }
  if (e.button == PointerButton::Primary) {
    // Only the primary button grabs thumbs; walking from the hit node up through its parents lets
    // a press on a child still grab an enclosing scroller's thumb, and the nearest grabbing
    // ancestor wins.
    for (NodeId cur = hit; cur;) {
      const Node* n = nodes_.get(cur);
      if (!n) break;
      if (n->kind.scroll_view() && grabs_scroll_view_thumb(cur, e.x, e.y)) {
        auto* sv = nodes_.index_mut(cur).kind.scroll_view();
        // Records the pointer coordinate along the scroll axis and the offset at grab time, which
        // on_pointer_move measures against.
        sv->thumb_drag = node::ThumbDrag{sv->horizontal ? e.x : e.y, sv->offset.value};
        thumb_drag = cur;
        // A thumb grab records no press, so releasing it never produces a click.
        pressed_button = in::kNoButton;
        pressed = NodeId::none();
        return out::Nothing{};
      }
      if (n->kind.virtual_list() && grabs_virtual_list_thumb(cur, e.x, e.y)) {
        auto* vl = nodes_.index_mut(cur).kind.virtual_list();
        vl->thumb_drag = node::ThumbDrag{e.y, vl->offset.value};
        thumb_drag = cur;
        pressed_button = in::kNoButton;
        pressed = NodeId::none();
        return out::Nothing{};
      }
      cur = n->parent;
    }
  }
  // Every other button's press is recorded so pointer-up can match it, but only primary and
  // secondary presses go on to move focus.
  pressed_button = static_cast<std::uint8_t>(e.button);
  pressed = hit;
  if (e.button != PointerButton::Primary && e.button != PointerButton::Secondary) {
    return out::Nothing{};
  }
  NodeId target;
  const Node* hn = nodes_.get(hit);
  // Text inputs and terminals take focus themselves; any other hit gives focus to the nearest
  // node, itself or an ancestor, whose focusable flag is True.
  if (hn->kind.text_input() || hn->kind.terminal()) {
    target = hit;
  } else {
    for (NodeId cur = hit; cur;) {
      const Node* n = nodes_.get(cur);
      if (!n) break;
      if (n->access->focusable == engine_core::access::Tristate::True) {
        target = cur;
        break;
      }
      cur = n->parent;
    }
  }
  if (!target) return out::Nothing{};
  // Pressing the node that already has focus yields Nothing, because set_focus_to reports no
  // change.
  if (auto f = set_focus_to(target)) return out::Focus{f->first, f->second};
  return out::Nothing{};
}

DispatchOutcome Tree::on_pointer_up(NodeId root, const in::PointerUp& e) {
  const NodeId hit = finite2(e.x, e.y) ? hit_test_input(root, e.x, e.y) : NodeId::none();
  DispatchOutcome result = out::Nothing{};
  // A click needs the release on the same node that was pressed, with the same button; releasing
  // over any other node cancels. Buttons other than primary and secondary only clear the record.
  if (hit && pressed_button == static_cast<std::uint8_t>(e.button) && pressed == hit) {
    if (e.button == PointerButton::Primary) {
      result = out::Click{hit};
    } else if (e.button == PointerButton::Secondary) {
      result = out::SecondaryClick{hit};
    }
  }
  pressed_button = in::kNoButton;
  pressed = NodeId::none();
  // A primary release ends a thumb drag wherever the pointer is, even off the view.
  if (e.button == PointerButton::Primary) end_thumb_drag();
  return result;
}

DispatchOutcome Tree::on_key_down(NodeId root, const in::KeyDown& e) {
  const Node* fn = nodes_.get(focused);
  const bool field = fn && fn->kind.text_input();
  // Outside a text field, Shift with arrows, Home or End first tries to extend the static text
  // selection; the key is consumed only if the focus point or ranges actually changed, otherwise
  // it falls through.
  if (e.shift && !field &&
      (e.key == Key::ArrowLeft || e.key == Key::ArrowRight || e.key == Key::Home ||
       e.key == Key::End)) {
    const auto before = selection.focus;
    const auto ranges = selection.selected;
    if (extend_static_selection_by(e.key, false) &&
        (selection.focus != before || selection.selected != ranges)) {
      return out::Nothing{};
    }
  }
  if (field) {
    const NodeId f = focused;
    // A focused text input gets the key next; when it handles it, its caret is scrolled into view
    // and its outcome returned, and unhandled keys fall to the general keys below.
    if (auto r = dispatch_text_field_key(f, e.key, e.shift)) {
      scroll_text_field_caret_into_view(f);
      return *r;
    }
  }
  switch (e.key) {
    case Key::Enter:
    case Key::Space:
      // Enter and Space activate the focused node as if clicked.
      if (focused) return out::Click{focused};
      return out::Nothing{};
    case Key::Tab:
      if (auto f = move_focus(root, e.shift)) return out::Focus{f->first, f->second};
      return out::Nothing{};
    case Key::Escape:
      dismiss_on_escape();
      return out::Nothing{};
    default:
      return out::Nothing{};
  }
}

// Typed text replaces any selection. The caret is snapped to a character boundary before inserting
// so UTF-8 sequences are never split, then advanced by byte length: caret 3 in "abcdef" inserting
// "xy" gives "abcxydef" with caret 5. The old text is copied first so Change carries the previous
// value, and committing text ends any composition.
DispatchOutcome Tree::on_text(const in::Text& e) {
  Node* n = nodes_.get_mut(focused);
  if (!n) return out::Nothing{};
  auto* tf = n->kind.text_input();
  if (!tf) return out::Nothing{};
  std::string old = tf->text;
  delete_selection(*tf);
  tf->caret = text_editing::clamp_to_boundary(tf->text, tf->caret);
  tf->text.insert(tf->caret, e.text);
  tf->caret += e.text.size();
  tf->goal_column.reset();
  tf->preedit.reset();
  scroll_text_field_caret_into_view(focused);
  return out::Change{std::move(old), focused};
}

// An empty composition string clears the preedit; otherwise the text is moved into the field.
// Nodes other than text inputs ignore it, and the outcome is always Nothing.
DispatchOutcome Tree::on_preedit(in::Preedit& e) {
  const Node* fn = nodes_.get(focused);
  if (fn && fn->kind.text_input()) {
    auto* tf = nodes_.index_mut(focused).kind.text_input();
    if (e.text.empty()) {
      tf->preedit.reset();
    } else {
      tf->preedit = std::move(e.text);
    }
  }
  return out::Nothing{};
}

DispatchOutcome Tree::on_wheel(NodeId root, const in::Wheel& e) {
  if (!finite2(e.x, e.y)) return out::Nothing{};
  const NodeId hit = hit_test_input(root, e.x, e.y);
  for (NodeId cur = hit; cur;) {
    const Node* n = nodes_.get(cur);
    if (!n) break;
    double d = 0;
    if (n->kind.virtual_list()) {
      // Line deltas scale by 20 pixels and are negated: dy 3 in lines gives d = -60. Virtual lists
      // use only dy; scroll views use dx when horizontal.
      d = e.pixels ? -e.dy : -20.0 * e.dy;
    } else if (const auto* sv = n->kind.scroll_view()) {
      const double raw = sv->horizontal ? e.dx : e.dy;
      d = e.pixels ? -raw : -20.0 * raw;
    }
    // A NaN or infinite delta scrolls nothing.
    if (d != 0 && std::isfinite(d) && can_scroll(cur, d)) {
      if (n->kind.virtual_list()) {
        scroll_virtual_list_by(cur, d);
      } else {
        scroll_scroll_view_by(cur, d);
      }
      // Only the nearest node able to scroll in that direction takes the whole delta; enclosing
      // scrollers never share it.
      break;
    }
    cur = n->parent;
  }
  return out::Nothing{};
}

DispatchOutcome Tree::on_resize(NodeId root, const in::Resize& e) {
  if (nodes_.get(root)) {
    zav::layout::Style s = layout_style(root);
    // A NaN, infinite or negative size becomes 0, so a width of -5 fixes the root width at 0.
    const auto dim = [](float v) {
      return zav::layout::Dimension::length(std::isfinite(v) ? std::max(v, 0.0f) : 0.0f);
    };
    s.size.width = dim(e.width);
    s.size.height = dim(e.height);
    set_layout_style(root, std::move(s));
  }
  return out::Nothing{};
}

DispatchOutcome Tree::on_pointer_leave() {
  // Reports a Hover to no node only when something was hovered.
  if (hovered) {
    const NodeId old = hovered;
    hovered = NodeId::none();
    return out::Hover{old, NodeId::none()};
  }
  return out::Nothing{};
}

// Clears both the tree's drag node and that node's own ThumbDrag record; if the node is gone, only
// the tree's id is cleared.
void Tree::end_thumb_drag() {
  if (!thumb_drag) return;
  if (nodes_.contains_key(thumb_drag)) {
    Node& n = nodes_.index_mut(thumb_drag);
    if (auto* sv = n.kind.scroll_view()) sv->thumb_drag.reset();
    if (auto* vl = n.kind.virtual_list()) vl->thumb_drag.reset();
  }
  thumb_drag = NodeId::none();
}

}  // namespace engine_core::tree

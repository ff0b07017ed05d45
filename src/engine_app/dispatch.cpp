#include "engine_app/dispatch.h"

#include <algorithm>
#include <cmath>

#include "engine_platform/chrome.h"
#include "engine_platform/clipboard.h"
#include "engine_platform/os_events.h"
#include "engine_platform/shell.h"
#include "engine_app/clock.h"
#include "engine_app/dock.h"
#include "engine_app/files.h"
#include "engine_app/routing.h"
#include "engine_app/touch.h"

namespace in = engine_core::input;

namespace engine_app::dispatch {
namespace {

bool is_terminal(const Tree& t, NodeId id) {
  const auto* n = t.get(id);
  return n && n->kind.terminal() != nullptr;
}

// The bytes a focused terminal gets for an input, when any.
std::optional<std::string> terminal_bytes(const in::InputEvent& ev, zav::term::KeyModes modes) {
  if (auto bytes = terminal::input_bytes_for(ev, listeners::modifiers(), modes)) return bytes;
  char32_t letter = 0;
  if (std::holds_alternative<in::Copy>(ev))
    letter = U'c';
  else if (std::holds_alternative<in::Cut>(ev))
    letter = U'x';
  else if (auto* s = std::get_if<in::Shortcut>(&ev))
    letter = s->letter;
  if (letter == 0) return std::nullopt;
  char32_t c = (letter >= U'a' && letter <= U'z') ? (letter & ~char32_t{0x20}) : letter;
  return std::string(1, static_cast<char>(static_cast<uint8_t>(c - 0x40)));
}

// The events a key press may bring after its key event.
bool follows_a_press(const in::InputEvent& ev) {
  return std::holds_alternative<in::KeyDown>(ev) || std::holds_alternative<in::Text>(ev) ||
         std::holds_alternative<in::Shortcut>(ev) || std::holds_alternative<in::Copy>(ev) ||
         std::holds_alternative<in::Cut>(ev) || std::holds_alternative<in::Paste>(ev) ||
         std::holds_alternative<in::TerminalCopy>(ev);
}

// A focused terminal takes keys, text and pastes; true when the input stops there. A press
// whose bytes went with its key event (function keys, Alt+character, the application keypad)
// still reaches key listeners, and the event that follows it is dropped.
bool terminal_input(const listeners::DeliveryContext& ctx, const WindowCells& handles, NodeId term,
                    const in::InputEvent& ev) {
  const bool key_event = std::holds_alternative<in::KeyInput>(ev);
  if (!key_event && !follows_a_press(ev)) return false;
  auto sessions = handles.terminals.borrow_mut();
  auto* session = sessions->find(term);
  const auto modes = session ? session->screen().key_modes() : zav::term::KeyModes{};
  if (session) {
    if (auto sent = session->take_press_sent(); sent && terminal::follows_press(ev, *sent))
      return true;
  }
  if (auto* k = std::get_if<in::KeyInput>(&ev); session && k) {
    if (auto bytes = terminal::key_press_bytes(*k, listeners::modifiers(), modes)) {
      auto t = ctx.tree.borrow_mut();
      session->send_input(*t, term, *bytes);
      session->mark_press_sent(k->key);
    }
    return false;
  }
  if (std::holds_alternative<in::Paste>(ev)) {
    // A paste sends the clipboard's text, as typing it would (bracketed when the program
    // asked for it); an empty clipboard sends nothing.
    if (auto text = engine_platform::clipboard::read_text(); text && !text->empty() && session) {
      auto t = ctx.tree.borrow_mut();
      session->paste(*t, term, *text);
    }
    return true;
  }
  auto bytes = terminal_bytes(ev, modes);
  if (bytes && session) {
    auto t = ctx.tree.borrow_mut();
    session->send_input(*t, term, *bytes);
  }
  return bytes.has_value();
}

// Arrow, page, Home and End keys scroll the scroll view around the focused node, unless a
// node on the way listens to keys or is a text field that keeps the key.
void keyboard_scroll(const listeners::DeliveryContext& ctx, in::Key key) {
  const auto m = listeners::modifiers();
  if (m.ctrl || m.alt || m.meta) return;
  auto t = ctx.tree.borrow_mut();
  if ((key == in::Key::ArrowUp || key == in::Key::ArrowDown) && m.shift &&
      t->static_selected_text())
    return;
  const NodeId focused = t->focused;
  if (!focused || !t->get(focused)) return;
  const NodeId view = t->scroll_view_for_key(focused, key);
  if (!view) return;
  {
    const bool page = key == in::Key::PageUp || key == in::Key::PageDown;
    NodeId n = focused;
    while (n) {
      const auto* rec = t->get(n);
      if (!rec) break;
      if (ctx.sink.listens(n, EventType::KeyDown)) return;
      if (!page && rec->kind.text_input()) return;
      if (n == view) break;
      n = rec->parent;
    }
  }
  t->scroll_by_key(view, key);
}

void run_commands(const listeners::DeliveryContext& ctx, const WindowCells& handles, NodeId root,
                  const in::InputEvent& ev) {
  if (auto* k = std::get_if<in::KeyDown>(&ev)) {
    keyboard_scroll(ctx, k->key);
  } else if (std::holds_alternative<in::Copy>(ev)) {
    std::optional<std::string> text;
    {
      auto t = ctx.tree.borrow();
      if (t->focused) text = t->text_field_selected_text(t->focused);
      if (!text) text = t->static_selected_text();
    }
    if (text) engine_platform::clipboard::write_text(*text);
  } else if (std::holds_alternative<in::Cut>(ev)) {
    NodeId focused;
    std::optional<std::string> text;
    std::string old;
    {
      auto t = ctx.tree.borrow();
      focused = t->focused;
      if (!focused) return;
      text = t->text_field_selected_text(focused);
      if (const auto* n = t->get(focused); n && n->kind.text_input())
        old = n->kind.text_input()->text;
    }
    if (!text || !engine_platform::clipboard::write_text(*text)) return;
    ctx.tree.borrow_mut()->cut_text_field_selection(focused);
    deliver_change(ctx, focused, std::move(old));
  } else if (std::holds_alternative<in::Paste>(ev)) {
    if (auto text = engine_platform::clipboard::read_text())
      process_input(ctx, handles, root, in::Text{std::move(*text)});
  } else if (auto* s = std::get_if<in::Shortcut>(&ev)) {
    if (s->letter != U'a') return;
    auto t = ctx.tree.borrow_mut();
    if (t->focused && t->select_all_text_field(t->focused)) return;
    t->select_all_static_text();
  } else if (std::holds_alternative<in::TerminalCopy>(ev)) {
    std::optional<std::string> text;
    {
      auto t = ctx.tree.borrow();
      if (t->focused && is_terminal(*t, t->focused)) text = t->terminal_selected_text(t->focused);
    }
    if (text) engine_platform::clipboard::write_text(*text);
  } else if (auto* w = std::get_if<in::Wheel>(&ev)) {
    NodeId hit;
    {
      auto t = ctx.tree.borrow();
      hit = t->hit_test(root, w->x, w->y);
      if (!hit || !is_terminal(*t, hit)) return;
    }
    const double lines = std::round(w->pixels ? w->dy / 20.0 : w->dy);
    if (!std::isfinite(lines) || lines == 0) return;
    auto sessions = handles.terminals.borrow_mut();
    if (auto* session = sessions->find(hit)) {
      auto t = ctx.tree.borrow_mut();
      const double clamped = std::clamp(lines, -1e9, 1e9);
      session->scroll_by(*t, hit, static_cast<std::int64_t>(clamped));
    }
  }
}

// Whether a press at the target falls in a window-drag region: the nearest node with a
// `window_region` decides; an interactive node on the way ends the search with none.
bool in_drag_region(const listeners::DeliveryContext& ctx, NodeId target) {
  auto t = ctx.tree.borrow();
  NodeId n = target;
  while (n) {
    const auto* rec = t->get(n);
    if (!rec) return false;
    using engine_core::node::WindowRegion;
    if (rec->window_region != WindowRegion::Unset) return rec->window_region == WindowRegion::Drag;
    if (rec->access->is_focusable() || rec->kind.text_input() || rec->kind.terminal() ||
        ctx.sink.listens(n, EventType::Click) || n == t->capture)
      return false;
    n = rec->parent;
  }
  return false;
}

// Takes a press over for the window: the tree forgets it, its release reaches nobody as
// pointer_up, and the pressed node (or the target) hears pointer_cancel.
void end_press(const listeners::DeliveryContext& ctx, const WindowCells& handles, NodeId target,
               double x, double y) {
  NodeId pressed = ctx.tree.borrow_mut()->cancel_press();
  handles.press_taken.set(true);
  NodeId to = pressed ? pressed : target;
  if (to)
    listeners::deliver(ctx, EventType::PointerCancel, to, std::pair{x, y},
                       [](EventData& e) { listeners::stamp_modifiers(e); });
}

void window_drag(const listeners::DeliveryContext& ctx, const WindowCells& handles, NodeId target,
                 const in::PointerDown& down) {
  const bool secondary = down.button == in::PointerButton::Secondary;
  if (down.button != in::PointerButton::Primary && !(secondary && handles.system_menu.get()))
    return;
  if (handles.fullscreen.get() || !target) return;
  if (!in_drag_region(ctx, target)) return;
  auto os_window = handles.os_window.get();
  if (secondary) {
    if (os_window) os_window->show_window_menu(down.x, down.y);
    end_press(ctx, handles, target, down.x, down.y);
    return;
  }
  const auto now = clock::now(ctx.tree);
  bool double_press = false;
  {
    auto last = handles.last_drag_press.borrow_mut();
    if (*last) {
      const auto gap = std::max(now - (*last)->first, clock::Duration::zero());
      const double dx = down.x - (*last)->second.first, dy = down.y - (*last)->second.second;
      double_press =
          gap <= engine_platform::double_click_time() && std::sqrt(dx * dx + dy * dy) <= 4.0;
    }
    if (double_press)
      last->reset();
    else
      *last = std::pair{now, std::pair{down.x, down.y}};
  }
  using engine_platform::titlebar::DoubleClickAction;
  std::optional<DoubleClickAction> action;  // none: drag
  if (double_press) action = engine_platform::titlebar::title_bar_double_click();
  if (os_window) {
    if (!action)
      os_window->drag_window();
    else if (*action == DoubleClickAction::Zoom)
      os_window->set_maximized(!os_window->is_maximized());
    else if (*action == DoubleClickAction::Minimize)
      os_window->set_minimized(true);
  } else if (action == DoubleClickAction::Zoom) {
    handles.pending_maximize.set(!handles.pending_maximize.get());
  } else if (action == DoubleClickAction::Minimize) {
    handles.pending_minimize.set(true);
  }
  end_press(ctx, handles, target, down.x, down.y);
}

std::optional<std::string> side_of(uint8_t side) {
  if (side > 4) return std::nullopt;
  return std::string(engine_core::dock::side_name(static_cast<engine_core::dock::DockSide>(side)));
}

// A panel drag follows the pointer and ends at the primary release.
void dock_drag(const listeners::DeliveryContext& ctx, const WindowCells& handles, NodeId root,
               const in::InputEvent& ev) {
  if (auto* up = std::get_if<in::PointerUp>(&ev); up && up->button == in::PointerButton::Primary) {
    std::pair<NodeId, uint8_t> dropped;
    {
      auto d = handles.dock.borrow_mut();
      auto t = ctx.tree.borrow_mut();
      dropped = dock::drop(*d, *t, root, up->x, up->y);
    }
    if (dropped.second == dock::kNoDrag) return;
    listeners::deliver_window(ctx, WindowEventType::DockDrop, [&](EventData& e) {
      e.side = side_of(dropped.second);
      e.panel = dropped.first;
    });
  } else if (auto* move = std::get_if<in::PointerMove>(&ev)) {
    uint8_t side;
    {
      auto d = handles.dock.borrow_mut();
      auto t = ctx.tree.borrow_mut();
      side = dock::drag_to(*d, *t, root, move->x, move->y);
    }
    if (side == dock::kNoDrag) return;
    listeners::deliver_window(ctx, WindowEventType::DockTarget,
                              [&](EventData& e) { e.side = side_of(side); });
  }
}

// Tab with Ctrl moves focus even out of a multi-line text field, where Tab alone inserts a
// tab; Shift moves it back.
in::DispatchOutcome apply_to_tree(Tree& t, NodeId root, const in::InputEvent& ev) {
  if (auto* k = std::get_if<in::KeyDown>(&ev);
      k && k->key == in::Key::Tab && listeners::modifiers().ctrl) {
    if (auto f = t.move_focus(root, k->shift)) return in::outcome::Focus{f->first, f->second};
    return in::outcome::Nothing{};
  }
  return t.dispatch(root, ev);
}

}  // namespace

in::DispatchOutcome process_input(const listeners::DeliveryContext& ctx, const WindowCells& handles,
                                  NodeId root, in::InputEvent ev) {
  // 0. A key released or pressed anew ends what a cancelled key_down held back.
  if (std::holds_alternative<in::KeyInput>(ev)) handles.key_cancelled.set(false);
  // 1. Touch and pinch go to the touch router.
  if (std::holds_alternative<in::Touch>(ev) || std::holds_alternative<in::Pinch>(ev)) {
    touch::process(ctx, handles, root, ev);
    return in::outcome::Nothing{};
  }
  // 2. File drags wait for the flush.
  if (std::holds_alternative<in::FileHover>(ev) ||
      std::holds_alternative<in::FileHoverCancel>(ev) || std::holds_alternative<in::FileDrop>(ev)) {
    files::queue(handles, ev);
    return in::outcome::Nothing{};
  }
  // 3. A focused terminal takes keys and text.
  {
    NodeId term;
    {
      auto t = ctx.tree.borrow();
      if (t->focused && is_terminal(*t, t->focused)) term = t->focused;
    }
    if (term && terminal_input(ctx, handles, term, ev)) return in::outcome::Nothing{};
  }
  // 4. Input modality.
  if (std::holds_alternative<in::PointerDown>(ev)) {
    listeners::keyboard_modality() = false;
  } else if (auto* k = std::get_if<in::KeyInput>(&ev); k && k->pressed) {
    const auto m = listeners::modifiers();
    if (!m.ctrl && !m.alt && !m.meta) listeners::keyboard_modality() = true;
  }
  // 5. Shift turns a vertical wheel horizontal.
  in::InputEvent ev2 = ev;
  if (auto* w = std::get_if<in::Wheel>(&ev2);
      w && listeners::modifiers().shift && w->dx == 0.0 && w->dy != 0.0) {
    w->dx = w->dy;
    w->dy = 0.0;
  }
  // 6. A key whose key_down was cancelled does nothing more, and types nothing.
  if (handles.key_cancelled.get() &&
      (std::holds_alternative<in::KeyDown>(ev2) || std::holds_alternative<in::Text>(ev2))) {
    handles.key_activation.set(std::nullopt);
    return in::outcome::Nothing{};
  }
  // 7. Ctrl+Shift+Left/Right extends a static selection by a word.
  if (auto* k = std::get_if<in::KeyDown>(&ev);
      k && k->shift && listeners::modifiers().ctrl &&
      (k->key == in::Key::ArrowLeft || k->key == in::Key::ArrowRight)) {
    auto t = ctx.tree.borrow_mut();
    const auto* f = t->focused ? t->get(t->focused) : nullptr;
    if (!(f && f->kind.text_input()) && t->extend_static_selection_by(k->key, true))
      return in::outcome::Nothing{};
  }
  // 8. Aim, then let the tree apply it.
  NodeId target;
  in::DispatchOutcome outcome;
  std::vector<NodeId> dismissed;
  {
    auto t = ctx.tree.borrow_mut();
    target = listeners::target_before(*t, root, ev2);
    outcome = apply_to_tree(*t, root, ev2);
    dismissed = t->take_pending_dismissals();
  }
  // A press outside a dismissible layer only asks the layer to close: neither the press
  // nor its release reach the node under the pointer.
  const bool swallowed = std::holds_alternative<in::PointerDown>(ev2) && !dismissed.empty();
  // 9. Press bookkeeping and the raw node event.
  bool skip = swallowed;
  if (std::holds_alternative<in::PointerUp>(ev2)) {
    skip = handles.press_taken.get();
    handles.press_taken.set(false);
  } else if (std::holds_alternative<in::PointerDown>(ev2)) {
    handles.press_taken.set(swallowed);
  }
  if (auto* k = std::get_if<in::KeyInput>(&ev2); k && k->pressed) {
    // The click that Enter or Space makes goes to the node focused when the key went
    // down, and not at all when a key_down listener moved focus or cancelled the press.
    const NodeId before = ctx.tree.borrow()->focused;
    const bool cancelled = listeners::route_input(ctx, target, ev2);
    handles.key_activation.set(!cancelled && ctx.tree.borrow()->focused == before);
    handles.key_cancelled.set(cancelled);
  } else if (!skip) {
    listeners::route_input(ctx, target, ev2);
  } else {
    ctx.tree.borrow_mut()->set_pointer_capture(NodeId::none());
  }
  // 10. Window-drag regions.
  if (auto* down = std::get_if<in::PointerDown>(&ev2); down && !swallowed)
    window_drag(ctx, handles, target, *down);
  // 11. Layers dismissed by an outside press or Escape.
  for (NodeId layer : dismissed) listeners::deliver(ctx, EventType::Dismiss, layer, std::nullopt);
  // 12. Docking drags.
  dock_drag(ctx, handles, root, ev);
  // 13. What the tree concluded.
  bool activation_blocked = false;
  if (std::holds_alternative<in::KeyDown>(ev)) {
    activation_blocked = std::holds_alternative<in::outcome::Click>(outcome) &&
                         !handles.key_activation.get().value_or(true);
    handles.key_activation.set(std::nullopt);
  }
  if (!activation_blocked) run_dispatch_outcome(ctx, outcome, &ev);
  // 14. Keyboard scrolling and the clipboard commands.
  run_commands(ctx, handles, root, ev);
  // 15. Scroll-change events.
  listeners::fire_scroll_changes(ctx);
  return outcome;
}

}  // namespace engine_app::dispatch

/*
 * Carries an open window from OS input to cells and events. open stores the OS window in the
 * cells, adopts its physical size and scale, and creates its GpuState. on_input stores resize
 * sizes, converts each input to logical units and passes it to dispatch. It then updates the
 * cursor, runs text interaction (on the GPU text renderer, or the simulated path without one), and
 * delivers window-level events. After a resize, resize_sequence refreshes the maximized,
 * minimized, fullscreen and titlebar cells and then grows the window to its minimum.
 * window_request turns the cells' physical size back into a logical size for the OS.
 */
#include "engine_app/open_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine_app/dispatch.h"
#include "engine_app/listeners.h"
#include "engine_app/text_interaction.h"
#include "engine_platform/chrome.h"
#include "engine_platform/cursors.h"
#include "engine_render/text.h"

namespace gpu = zav::gpu;
namespace in = engine_core::input;
namespace ep = engine_platform;

namespace engine_app::open_window {

using frame::mark_changed;
using frame::refresh_scale;

namespace {

// The line boxes of the text nodes and text inputs the accessibility tree exposes,
// measured by the window's text renderer in each node's content box.
std::unordered_map<NodeId, engine_core::tree::access::SharedLines> text_access_lines(
    const Tree& tree, engine_render::text::TextRenderer& text) {
  std::unordered_map<NodeId, engine_core::tree::access::SharedLines> out;
  // Ids whose node is gone or is not a text node are skipped.
  for (NodeId id : tree.text_nodes_needing_access_lines()) {
    const auto* n = tree.get(id);
    const auto* t = n ? n->kind.text() : nullptr;
    if (!t) continue;
    out.emplace(id, text.access_lines(id, *t, text_interaction::text_box(tree, id)));
  }
  for (NodeId id : tree.text_fields_needing_access_lines()) {
    const auto* n = tree.get(id);
    const auto* f = n ? n->kind.text_input() : nullptr;
    if (!f) continue;
    // A field whose line cannot be measured gets no entry. A measured line is wrapped as a
    // one-element shared vector.
    if (auto line = text.field_access_line(*f, text_interaction::text_box(tree, id)))
      out[id] = std::make_shared<const std::vector<engine_core::tree::access::AccessLine>>(
          1, std::move(*line));
  }
  return out;
}

// Stores a maximized/active flag and delivers its window event only when it changed.
void update_flag(const listeners::DeliveryContext& ctx, const Cell<bool>& cell, bool value,
                 WindowEventType type) {
  // Comparing before setting means a repeated value delivers no event.
  if (cell.get() == value) return;
  cell.set(value);
  listeners::deliver_window(ctx, type, [&](EventData& e) {
    // Only the field that matches the event type is filled.
    if (type == WindowEventType::Active) e.active = value;
    if (type == WindowEventType::Maximized) e.maximized = value;
  });
}

// The cursor static text asks for under a window point: a hand over a link, the text
// cursor over selectable text; none over other nodes or where the node's own cursor decides.
std::optional<engine_core::node::Cursor> text_cursor_at(const Tree& tree,
                                                        engine_render::text::TextRenderer& text,
                                                        NodeId root, double x, double y) {
  using engine_core::node::Cursor;
  const NodeId hit = tree.hit_test(root, x, y);
  const auto* n = hit ? tree.get(hit) : nullptr;
  const auto* t = n ? n->kind.text() : nullptr;
  // A node that sets its own cursor is left to the ancestor walk in cursor_at.
  if (!t || *n->cursor) return std::nullopt;
  bool links = false;
  // The position is measured only when some span carries a link.
  for (const auto& span : t->options.spans) links |= span.link.has_value();
  if (links) {
    // The text offset is looked up in the hit node's local coordinates.
    const auto p = tree.window_to_local(hit, x, y);
    const auto offset =
        text.text_offset_under(hit, *t, text_interaction::text_box(tree, hit), p.x, p.y);
    // Off a link, the code falls through to the selectable check.
    if (offset && tree.text_link_at(hit, *offset)) return Cursor::from_name("pointer");
  }
  if (t->options.selectable) return Cursor::from_name("text");
  return std::nullopt;
}

// The cursor a pointer at (x, y) asks for: the capture node's, what the text under it asks
// for, or the hit node's; else the nearest ancestor's that sets one.
engine_core::node::Cursor cursor_at(const Tree& tree, engine_render::text::TextRenderer* text,
                                    NodeId root, double x, double y) {
  // A capture node that is still in the tree decides the cursor, bypassing text and the hit test.
  // A stale capture is ignored.
  NodeId start = tree.capture;
  if (!start || !tree.contains(start)) {
    if (text) {
      if (auto c = text_cursor_at(tree, *text, root, x, y)) return *c;
    }
    start = tree.hit_test(root, x, y);
  }
  // The walk goes up through parents until one sets a cursor, and falls back to the default Cursor
  // when none does.
  for (NodeId cur = start; cur;) {
    const auto* n = tree.get(cur);
    if (!n) break;
    if (const auto& c = *n->cursor) return *c;
    cur = n->parent;
  }
  return engine_core::node::Cursor();
}

void update_cursor(OpenWindow& rt, const WindowCells& h, double x, double y) {
  engine_core::node::Cursor want;
  {
    auto tree = h.tree.borrow();
    // Without a GPU renderer there is no text measuring, so text asks for no cursor.
    engine_render::text::TextRenderer* text =
        rt.gpu && rt.gpu->renderer ? &rt.gpu->renderer->text() : nullptr;
    want = cursor_at(*tree, text, h.root, x, y);
  }
  // Only a change of shape reaches the OS window.
  if (want == rt.cursor) return;
  rt.cursor = want;
  auto os = h.os_window.get();
  if (!os) return;
  using Shape = engine_core::node::Cursor::Shape;
  if (want.shape() == Shape::Custom) {
    // A custom id the cursor registry cannot supply falls back to the default arrow.
    if (auto made = ep::cursors::get(want.custom_id())) {
      os->set_cursor(ep::WindowCursor(std::move(made)));
    } else {
      os->set_cursor(ep::WindowCursor(ep::CursorIcon::Default));
    }
  } else {
    // Built-in shapes are converted by numeric value, which relies on Shape and CursorIcon
    // numbering their shared shapes alike.
    os->set_cursor(
        ep::WindowCursor(static_cast<ep::CursorIcon>(static_cast<std::uint8_t>(want.shape()))));
  }
}

void resize_sequence(const listeners::DeliveryContext& ctx, const WindowCells& h, double width,
                     double height) {
  // The resize event goes out before the flags that follow it are refreshed.
  listeners::deliver_window(ctx, WindowEventType::Resize, [&](EventData& x) {
    x.width = width;
    x.height = height;
  });
  if (auto os = h.os_window.get()) {
    update_flag(ctx, h.pending_maximize, os->is_maximized(), WindowEventType::Maximized);
    // When the OS cannot say whether the window is minimized, the cell keeps its value.
    if (auto m = os->is_minimized()) h.pending_minimize.set(*m);
    h.fullscreen.set(os->is_fullscreen());
    // While the cells ask for no decorations, every resize turns them off again on the OS window.
    if (!h.decorations.get()) ep::titlebar::set_decorations(os.get(), false);
    const auto inset = ep::titlebar::titlebar_inset(os.get());
    // The titlebar inset event is delivered only when the inset changed.
    if (inset != h.titlebar_inset.get()) {
      h.titlebar_inset.set(inset);
      listeners::deliver_window(ctx, WindowEventType::TitlebarInset,
                                [&](EventData& x) { x.titlebar_inset = inset; });
    }
  }
  grow_to_minimum(h);
}

}  // namespace

void on_input(OpenWindow& rt, const WindowCells& h, Sink& sink, const in::InputEvent& event) {
  const listeners::DeliveryContext ctx{h.tree, sink};
  // A changed scale marks the window for a new layout before the input is handled.
  if (refresh_scale(h)) mark_changed(h);
  if (const auto* r = std::get_if<in::Resize>(&event)) {
    // Keeps the window size within uint32 range. For example, -3 or NaN gives 0, 5e9 gives
    // 4294967295, and 1280.7 truncates to 1280.
    auto to_u32 = [](float v) -> std::uint32_t {
      if (!(v > 0)) return 0;
      if (v >= 4294967295.0f) return 4294967295u;
      return static_cast<std::uint32_t>(v);
    };
    // The cells keep physical pixels, taken before the event is converted to logical units.
    h.width.set(to_u32(r->width));
    h.height.set(to_u32(r->height));
  }
  auto logical = in::to_logical(event, h.scale.get());
  // Events that to_logical refuses go no further.
  if (!logical) return;
  const in::InputEvent& e = logical.value();
  if (const auto* m = std::get_if<in::ModifiersChanged>(&e)) {
    // A modifier change only updates the thread's state; nothing is dispatched for it.
    listeners::modifiers_state() = m->modifiers;
    return;
  }
  (void)dispatch::process_input(ctx, h, h.root, e);
  std::visit(
      [&](const auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        // Only pointer events carry a position, so only they re-evaluate the cursor.
        if constexpr (std::is_same_v<T, in::PointerMove> || std::is_same_v<T, in::PointerDown> ||
                      std::is_same_v<T, in::PointerUp>)
          update_cursor(rt, h, ev.x, ev.y);
      },
      e);
  if (rt.gpu && rt.gpu->renderer) {
    text_interaction::process(h, sink, rt.gpu->renderer->text(), e);
  } else {
    text_interaction::process_simulated(h, sink, e);
  }
  std::visit(
      [&](const auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, in::ReducedMotion>) {
          listeners::deliver_window(ctx, WindowEventType::ReducedMotion,
                                    [&](EventData& x) { x.reduced_motion = ev.on; });
        } else if constexpr (std::is_same_v<T, in::HighContrast>) {
          listeners::deliver_window(ctx, WindowEventType::HighContrast,
                                    [&](EventData& x) { x.high_contrast = ev.on; });
        } else if constexpr (std::is_same_v<T, in::ColorScheme>) {
          listeners::deliver_window(ctx, WindowEventType::ColorScheme,
                                    [&](EventData& x) { x.dark = ev.dark; });
        } else if constexpr (std::is_same_v<T, in::Active>) {
          // update_flag keeps a repeated activation state from delivering another event.
          update_flag(ctx, h.active, ev.active, WindowEventType::Active);
        } else if constexpr (std::is_same_v<T, in::ScaleFactor>) {
          listeners::deliver_window(ctx, WindowEventType::ScaleFactor,
                                    [&](EventData& x) { x.scale_factor = ev.scale; });
        } else if constexpr (std::is_same_v<T, in::Resize>) {
          // The logical width and height go to listeners; the physical size was stored above.
          resize_sequence(ctx, h, ev.width, ev.height);
        }
      },
      e);
}

std::optional<std::chrono::nanoseconds> frame_interval(const OpenWindow& w) {
  if (!w.gpu) return std::nullopt;
  const GpuState& g = *w.gpu;
  // Only the vsync modes are paced; every other mode returns no interval.
  switch (g.config.present_mode) {
    case gpu::PresentMode::AutoVsync:
    case gpu::PresentMode::Fifo:
    case gpu::PresentMode::FifoRelaxed:
      break;
    default:
      return std::nullopt;
  }
  double hz = g.window ? g.window->refresh_rate() : 0.0;
  // A rate that is missing, NaN or outside 1 to 1000 Hz becomes 60. For example, 144 Hz gives 1e9
  // / 144, which is 6944444 ns.
  if (!(hz >= 1.0 && hz <= 1000.0)) hz = 60.0;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / hz));
}

ep::WindowRequest window_request(const WindowCells& h, const std::string& title, std::size_t index,
                                 std::optional<std::uint32_t> max_frames) {
  ep::WindowRequest r;
  const auto [mw, mh] = h.min_size.get();
  // A minimum of (0, 0) means none is requested.
  if (mw != 0 || mh != 0) r.min_size = std::make_pair(mw, mh);
  r.decorations = h.decorations.get();
  r.maximized = h.pending_maximize.get();
  r.fullscreen = h.fullscreen.get();
  r.transparent = h.transparent.get();
  r.blur_behind = h.blur_behind.get();
  r.click_through = h.click_through.get();
  r.title = title;
  r.max_frames = max_frames;
  // The cells hold physical pixels; the OS window is asked for its logical size.
  const double scale = h.scale.get() > 0 ? h.scale.get() : 1.0;
  r.width = static_cast<std::uint32_t>(std::lround(h.width.get() / scale));
  r.height = static_cast<std::uint32_t>(std::lround(h.height.get() / scale));
  r.index = index;
  if (const auto& icon = h.icon.get()) r.icon = ep::Icon{icon->rgba, icon->width, icon->height};
  return r;
}

void grow_to_minimum(const WindowCells& h) {
  const auto [min_w, min_h] = h.min_size.get();
  auto os = h.os_window.get();
  if (!os) return;
  // A maximized or fullscreen window is sized by the OS and is left alone.
  if (os->is_maximized() || os->is_fullscreen()) return;
  const auto [pw, ph] = os->inner_size();
  double factor = os->scale_factor();
  // A scale that is not finite or not positive counts as 1.
  if (!std::isfinite(factor) || factor <= 0) factor = 1.0;
  const double lw = pw / factor, lh = ph / factor;
  // For example, a 400 by 300 minimum and a 800 by 200 physical window at scale 2 gives a logical
  // size of 400 by 100, so 400 by 300 is requested.
  if (min_w <= lw && min_h <= lh) return;
  // The new size is reported through the loop waker only when the OS accepted the request and a
  // waker exists.
  if (os->request_inner_size(std::max(lw, min_w), std::max(lh, min_h)) && h.loop_waker.get())
    h.loop_waker.get()->report_size(os->id());
}

std::variant<OpenWindow, std::string> open(const WindowCells& h,
                                           const std::shared_ptr<ep::OsWindow>& window) {
  h.os_window.set(window);
  // A minimise requested before opening is applied to the new OS window.
  if (h.pending_minimize.get()) window->set_minimized(true);
  const auto [pw, ph] = window->inner_size();
  // A zero inner size keeps the cells' earlier size.
  if (pw != 0 && ph != 0) {
    h.width.set(pw);
    h.height.set(ph);
  }
  const double factor = frame::os_scale(h);
  if (factor != h.scale.get()) h.scale.set(factor);
  auto made = GpuState::create(window, h.width.get(), h.height.get(), frame::present_choice(h),
                               h.transparent.get());
  // On GPU failure the message is returned, and the cells keep the OS window already stored.
  if (auto* msg = std::get_if<std::string>(&made)) return std::move(*msg);
  OpenWindow w;
  w.gpu = std::move(std::get<0>(made));
  h.transparent_active.set(w.gpu->transparent_active);
  // Partial redraw counts as active only when the renderer keeps a persistent target.
  h.partial_redraw_active.set(w.gpu->renderer->persistent_target() != nullptr);
  // The layout runs at the size the window really got.
  frame::mark_changed(h);
  w.opened = clock::now(h.tree);
  return w;
}

zav::access::TreeUpdate access_update(const WindowCells& h,
                                      engine_render::text::TextRenderer* text) {
  {
    auto tree = h.tree.borrow_mut();
    // The tree lets go of the last lines first: the renderer then updates its own in place.
    tree->set_text_access_lines({});
    // Without a renderer, the tree keeps no line boxes.
    if (text) tree->set_text_access_lines(text_access_lines(*tree, *text));
  }
  // The mutable borrow has ended, so a shared one can be taken for the build.
  auto tree = h.tree.borrow();
  return tree->build_access_update_scaled(h.root, h.scale.get());
}

}  // namespace engine_app::open_window

/*
 * Runs the single windowed event loop. run_with_backend makes a backend, opens a Channel on it,
 * lets the start hook post window requests, then turns MultiWindowApp::run until exit. Each turn
 * pumps OS events into a local list, takes the posted platform events, drains the accessibility
 * adapters, handles the OS events, and then delivers the redraws that are due. The Channel is the
 * only state that other threads touch: EventLoopWaker, WindowOpener and adapters post or nudge
 * through it, and it wakes the backend at most once per pump. The application's Hooks give input,
 * frames and closing their meaning.
 */
#include "engine_platform/shell.h"

#include <tuple>
#include <type_traits>

#include "engine_core/invariant.h"
#include "engine_core/log.h"
#include "engine_platform/atspi.h"

namespace engine_platform {

namespace in = engine_core::input;

// ---- channel and handles ----------------------------------------------------------

namespace detail {

// Folds wakes: after one wake, none is sent again until rearm. Without a backend (before attach or
// after close) nothing is sent.
void Channel::wake_locked() {
  if (wake_sent_ || !backend_) return;
  wake_sent_ = true;
  backend_->wake();
}

// Returns false once closed. The backend is woken even when a repeated Wake was folded, unless a
// wake is already on its way.
bool Channel::post(PlatformEvent event) {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  // Back-to-back wakes mean the same thing as one.
  const bool repeat_wake = std::holds_alternative<platform_event::Wake>(event) && !queue_.empty() &&
                           std::holds_alternative<platform_event::Wake>(queue_.back());
  // Posting Wake, Wake, OpenWindow queues Wake, OpenWindow; Wake, OpenWindow, Wake keeps all
  // three.
  if (!repeat_wake) queue_.push_back(std::move(event));
  wake_locked();
  return true;
}

// Used by accessibility adapters, whose own event queues the loop drains: it wakes the loop
// without queueing anything.
void Channel::nudge() {
  std::lock_guard lock(mutex_);
  if (open_) wake_locked();
}

void Channel::rearm() {
  std::lock_guard lock(mutex_);
  wake_sent_ = false;
}

std::vector<PlatformEvent> Channel::take() {
  std::lock_guard lock(mutex_);
  std::vector<PlatformEvent> out;
  // Swapping hands over the whole queue and leaves it empty while holding the lock only briefly.
  // Events posted while these are handled wait for the next turn.
  out.swap(queue_);
  return out;
}

bool Channel::empty() {
  std::lock_guard lock(mutex_);
  return queue_.empty();
}

// The channel starts closed, so posts made before attach are dropped.
void Channel::attach(Backend* backend) {
  std::lock_guard lock(mutex_);
  backend_ = backend;
  open_ = true;
}

// Undelivered events are discarded and the backend pointer is dropped. After this, post returns
// before wake_locked, so no later post reaches the backend.
void Channel::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  backend_ = nullptr;
  queue_.clear();
}

}  // namespace detail

// A default-made waker has no channel, so every call does nothing.
void EventLoopWaker::post(PlatformEvent event) const {
  if (channel_) channel_->post(std::move(event));
}
void EventLoopWaker::wake() const { post(platform_event::Wake{}); }
void EventLoopWaker::close_window(WindowId id) const { post(platform_event::CloseWindow{id}); }
void EventLoopWaker::report_size(WindowId id) const { post(platform_event::ReportSize{id}); }

void WindowOpener::open_window(WindowRequest request) const {
  if (channel_) channel_->post(platform_event::OpenWindow{std::move(request)});
}

// redraw_requested marks the pass as asked for by the program; frame reads it to work out
// os_requested.
void PerWindow::request_redraw() {
  redraw_requested = true;
  if (window) window->request_redraw();
}

// ---- the loop's event handler -----------------------------------------------------

namespace {

// Merges lambdas into one visitor for std::visit.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Owns the loop's map of open windows by WindowId. It also holds the Poll/Wait choice, whether the
// idle hook has released, and the exit flag. The backend and hooks it references belong to
// run_with_backend, which keeps them alive for the whole run.
class MultiWindowApp final : public LoopControl {
 public:
  MultiWindowApp(Backend& backend, std::shared_ptr<detail::Channel> channel, Hooks& hooks)
      : backend_(backend), channel_(std::move(channel)), hooks_(hooks) {}
  // However the loop ended, its windows leave the desktop's accessibility tree.
  ~MultiWindowApp() override {
    // Removes every remaining window from the accessibility bridge.
    for (const auto& [id, w] : windows_) unpublish(id);
  }

  void exit() override { exit_ = true; }

  void run() {
    while (!exit_) {
      std::vector<std::pair<WindowId, WindowEvent>> os_events;
      const auto sink = [&](WindowId id, WindowEvent ev) {
        os_events.emplace_back(id, std::move(ev));
      };
      // Scans pending redraws: a window with no due time, or one already due, makes `ready`;
      // otherwise `until` becomes the earliest future due time. With passes due at now+5ms and
      // now+12ms and none ready, the loop sleeps for 5ms.
      const auto now = std::chrono::steady_clock::now();
      bool ready = false;
      std::optional<std::chrono::steady_clock::time_point> until;
      for (const auto& [id, w] : windows_) {
        if (!w.window || !w.window->redraw_pending()) continue;
        if (w.due && *w.due > now) {
          until = until ? std::min(*until, *w.due) : *w.due;
        } else {
          ready = true;
        }
      }
      bool alive = true;
      // The timed pump is used only when nothing is ready and no platform event waits. Otherwise
      // the pump blocks only in Wait flow, with no pending redraw and an empty channel.
      if (!ready && until && channel_->empty()) {
        // Only paced redraws are pending: sleep until the first is due, or an event.
        alive = backend_.pump_for(std::chrono::ceil<std::chrono::milliseconds>(*until - now), sink);
      } else {
        const bool wait = flow_ == ControlFlow::Wait && !ready && !until && channel_->empty();
        alive = backend_.pump(wait, sink);
      }
      // The idle hook is taken back before anything else, even when the backend has died.
      new_batch();
      if (!alive) break;
      // Rearmed before take, so anything posted from here on wakes the backend again.
      channel_->rearm();

      // Platform events go first, then adapter events, then OS events, then redraws; each stage
      // stops as soon as exit_ is set.
      for (auto& ev : channel_->take()) {
        if (exit_) break;
        user_event(std::move(ev));
      }
      drain_adapters();
      for (auto& [id, ev] : os_events) {
        if (exit_) break;
        window_event(id, std::move(ev));
      }
      deliver_redraws();
      // Nothing open and nothing on its way: a loop without windows would turn for ever.
      if (windows_.empty() && channel_->empty()) exit_ = true;
      about_to_wait();
    }
    // The loop ends with the idle hook retaken, so the caller gets back what it had before run.
    if (idle_) {
      idle_ = false;
      if (hooks_.idle && hooks_.idle->retake) hooks_.idle->retake();
    }
  }

 private:
  // idle_ pairs each release with one retake, so a run of events retakes only once.
  void retake_if_idle() {
    if (!idle_) return;
    idle_ = false;
    if (hooks_.idle && hooks_.idle->retake) hooks_.idle->retake();
  }

  void new_batch() { retake_if_idle(); }

  void about_to_wait() {
    cursors::flush(backend_);
    // idle_ is set whenever IdleHooks is present, even when only retake is given.
    if (!idle_ && hooks_.idle) {
      idle_ = true;
      if (hooks_.idle->release) hooks_.idle->release();
    }
  }

  PerWindow* find(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
  }

  void input(WindowId id, InputEvent ev) {
    if (hooks_.on_input) hooks_.on_input(id, ev);
  }

  void redraw(WindowId id) {
    if (PerWindow* w = find(id)) w->request_redraw();
  }

  // Adapters are copied first because handling their events may open or close windows and change
  // windows_.
  void drain_adapters() {
    std::vector<std::pair<WindowId, std::shared_ptr<zav::access::WindowAdapter>>> adapters;
    for (auto& [id, w] : windows_) {
      if (w.adapter) adapters.emplace_back(id, w.adapter);
    }
    for (auto& [id, adapter] : adapters) {
      for (auto& ev : adapter->take_events()) {
        if (exit_) return;
        user_event(platform_event::Accessibility{id, std::move(ev)});
      }
    }
  }

  void deliver_redraws() {
    // The ids are copied and each window is looked up again, because a frame may close windows.
    std::vector<WindowId> ids;
    for (const auto& [id, w] : windows_) ids.push_back(id);
    for (WindowId id : ids) {
      if (exit_) return;
      PerWindow* w = find(id);
      // A paced window that is not yet due keeps its pending flag, and a later turn delivers it.
      if (w && w->due && *w->due > std::chrono::steady_clock::now()) continue;  // not yet
      if (w && w->window && w->window->take_redraw()) window_event(id, os::RedrawRequested{});
    }
  }

  // -- platform events --

  void user_event(PlatformEvent event) {
    cursors::flush(backend_);
    retake_if_idle();
    std::visit(
        Overloaded{
            [&](platform_event::Accessibility& e) { access_event(e.id, std::move(e.event)); },
            [&](platform_event::OpenWindow& e) { open_window(std::move(e.request)); },
            [&](platform_event::Wake&) {
              // Marks every window as asked for by the program, so its next frame gets
              // os_requested false.
              for (auto& [id, w] : windows_) w.request_redraw();
            },
            [&](platform_event::CloseWindow& e) { close_protocol(e.id); },
            [&](platform_event::ReportSize& e) {
              // Sends the current inner size as a Resize. It then asks the OS window directly,
              // without setting redraw_requested, so the next frame reports os_requested true.
              PerWindow* w = find(e.id);
              if (!w || !w->window) return;
              auto window = w->window;
              const auto [width, height] = window->inner_size();
              input(e.id, in::Resize{static_cast<float>(width), static_cast<float>(height)});
              window->request_redraw();
            },
        },
        event);
  }

  // InitialTreeRequested builds and publishes the tree; an action request goes to its hook, then
  // the window redraws; Deactivated is ignored.
  void access_event(WindowId id, AccessEvent event) {
    std::visit(Overloaded{
                   [&](zav::access::InitialTreeRequested&) { refresh_access(id); },
                   [&](zav::access::ActionRequest& request) {
                     if (hooks_.on_access_action) hooks_.on_access_action(id, std::move(request));
                     redraw(id);
                   },
                   [&](zav::access::Deactivated&) {},
               },
               event);
  }

  void open_window(WindowRequest request) {
    std::string error;
    std::shared_ptr<OsWindow> window = backend_.create_window(request, error);
    if (!window) {
      if (hooks_.on_window_failed) {
        // The hook gets this loop so it can end it.
        hooks_.on_window_failed(request.index, error, *this);
      } else {
        engine_core::log::error("engine_platform", "failed to create window", {{"err", error}});
      }
      return;
    }
    // The adapter exists before the window is first shown; its requests only wake the loop,
    // which collects them between batches.
    std::weak_ptr<detail::Channel> weak = channel_;
    // The adapter holds only a weak pointer to the channel; once the loop has ended, its wakes do
    // nothing.
    auto adapter = std::make_shared<zav::access::WindowAdapter>([weak] {
      if (auto ch = weak.lock()) ch->nudge();
    });
    window->set_ime_allowed(true);
    // An error from the OS here is ignored.
    if (request.click_through) (void)window->set_cursor_hittest(false);
    window->set_visible(true);
    window->request_redraw();

    // When the hook declines, the window is never recorded, so window_event drops every event for
    // its id.
    const bool keep =
        hooks_.on_window_opened ? hooks_.on_window_opened(request.index, window, *this) : true;
    if (!keep) return;

    PerWindow w;
    w.max_frames = request.max_frames;
    w.window = window;
    w.adapter = adapter;
    // An entry with the same id is replaced.
    windows_.insert_or_assign(window->id(), std::move(w));
    if (hooks_.on_adapter) hooks_.on_adapter(window->id(), adapter);
    // The bridge is looked up once, at the first kept window, and only for a backend that
    // publishes accessibility.
    if (!bridge_checked_) {
      bridge_checked_ = true;
      if (backend_.publishes_accessibility()) bridge_ = AccessBridge::get();
    }
    if (bridge_) bridge_->add_window(window->id(), adapter);
  }

  // Builds the window's accessibility update when a client is active, and hands the
  // adapter's tree to the desktop bridge.
  void refresh_access(WindowId id) {
    PerWindow* w = find(id);
    if (!w || !w->adapter || !hooks_.build_access_update) return;
    auto adapter = w->adapter;
    auto window = w->window;
    // Returns early when the adapter did not build an update. The builder hook may close windows,
    // so the window is looked up again before publishing.
    if (!adapter->update_if_active([&] { return hooks_.build_access_update(id); })) return;
    if (!bridge_ || !window || !find(id)) return;
    AccessWindowInfo info;
    info.title = window->title();
    if (auto at = window->screen_position()) std::tie(info.screen_x, info.screen_y) = *at;
    info.active = window->has_focus();
    bridge_->publish(id, adapter->tree(), std::move(info));
  }

  void unpublish(WindowId id) {
    if (bridge_) bridge_->remove_window(id);
  }

  // Closing has two phases: on_close(id, false) may refuse, then on_close(id, true) announces the
  // close. Without the hook the window closes at once. Closing the last window ends the loop.
  void close_protocol(WindowId id) {
    if (!find(id)) return;
    if (hooks_.on_close && !hooks_.on_close(id, false)) return;
    if (hooks_.on_close) hooks_.on_close(id, true);
    windows_.erase(id);
    unpublish(id);
    if (windows_.empty()) exit_ = true;
  }

  // -- OS window events --

  void window_event(WindowId id, WindowEvent event) {
    cursors::flush(backend_);
    retake_if_idle();
    // Events for ids that were closed or never kept are dropped.
    if (!find(id)) return;
    std::visit(
        Overloaded{
            [&](os::Resized& e) {
              input(id, in::Resize{static_cast<float>(e.width), static_cast<float>(e.height)});
              redraw(id);
            },
            [&](os::CloseRequested&) { close_protocol(id); },
            [&](os::FileDropped& e) {
              PerWindow* w = find(id);
              // Drops and hovers carry no position, so the last cursor position is used.
              input(id, in::FileDrop{w->cursor_x, w->cursor_y, std::move(e.path)});
              redraw(id);
            },
            [&](os::FileHovered& e) {
              PerWindow* w = find(id);
              input(id, in::FileHover{w->cursor_x, w->cursor_y, std::move(e.path)});
              redraw(id);
            },
            [&](os::FileHoverCancelled&) {
              input(id, in::FileHoverCancel{});
              redraw(id);
            },
            [&](os::Focused& e) {
              // Display settings are read again each time the window gains focus.
              if (e.focused) refresh_appearance(id);
              input(id, in::Active{e.focused});
              redraw(id);
            },
            [&](os::Keyboard& e) {
              key_event(id, e.event);
              redraw(id);
            },
            [&](os::ModifiersChanged& e) {
              // Stored for key_event, which reads modifiers from here rather than from the key
              // event. No redraw.
              find(id)->modifiers = e.state;
              input(id, in::ModifiersChanged{e.state});
            },
            [&](os::ImePreedit& e) {
              input(id, in::Preedit{std::move(e.text)});
              redraw(id);
            },
            [&](os::ImeCommit& e) {
              input(id, in::Text{std::move(e.text)});
              redraw(id);
            },
            [&](os::ImeEnabled&) { redraw(id); },
            [&](os::ImeDisabled&) { redraw(id); },
            [&](os::CursorMoved& e) {
              PerWindow* w = find(id);
              // Kept for the wheel, button, pinch and drop events that follow, which carry no
              // position.
              w->cursor_x = e.x;
              w->cursor_y = e.y;
              input(id, in::PointerMove{e.x, e.y});
              redraw(id);
            },
            [&](os::CursorLeft&) {
              input(id, in::PointerLeave{});
              redraw(id);
            },
            [&](os::WheelLines& e) {
              PerWindow* w = find(id);
              // `false` marks line steps; the pixel case below passes `true`.
              input(id, in::Wheel{w->cursor_x, w->cursor_y, false, static_cast<double>(e.dx),
                                  static_cast<double>(e.dy)});
              redraw(id);
            },
            [&](os::WheelPixels& e) {
              PerWindow* w = find(id);
              input(id, in::Wheel{w->cursor_x, w->cursor_y, true, e.dx, e.dy});
              redraw(id);
            },
            [&](os::MouseInput& e) {
              auto button = pointer_button(e.button);
              // Buttons that pointer_button cannot map are dropped without a redraw.
              if (!button) return;
              PerWindow* w = find(id);
              if (e.pressed) {
                input(id, in::PointerDown{*button, w->cursor_x, w->cursor_y});
              } else {
                input(id, in::PointerUp{*button, w->cursor_x, w->cursor_y});
              }
              redraw(id);
            },
            [&](os::Pinch& e) {
              PerWindow* w = find(id);
              input(id, in::Pinch{e.phase, e.delta, w->cursor_x, w->cursor_y});
              redraw(id);
            },
            [&](os::Touch& e) {
              input(id, in::Touch{e.phase, e.id, e.x, e.y});
              redraw(id);
            },
            [&](os::ScaleFactorChanged& e) {
              input(id, in::ScaleFactor{e.factor});
              redraw(id);
            },
            [&](os::ThemeChanged& e) {
              input(id, in::ColorScheme{e.theme == Theme::Dark});
              redraw(id);
            },
            [&](os::RedrawRequested&) { frame(id); },
            [&](os::Other&) {},
        },
        event);
  }

  // The first focus after opening only records the settings; later changes reach input.
  void refresh_appearance(WindowId id) {
    // The first reading is only stored, since previous is none; later changes reach input. For
    // example, first focus reading false stores it silently, and a later true sends
    // ReducedMotion{true}.
    if (auto now = backend_.reduced_motion()) {
      PerWindow* w = find(id);
      if (w && w->reduced_motion != now) {
        const auto previous = w->reduced_motion;
        w->reduced_motion = now;
        if (previous) input(id, in::ReducedMotion{*now});
      }
    }
    if (auto now = backend_.high_contrast()) {
      PerWindow* w = find(id);
      if (w && w->high_contrast != now) {
        const auto previous = w->high_contrast;
        w->high_contrast = now;
        if (previous) input(id, in::HighContrast{*now});
      }
    }
  }

  void key_event(WindowId id, const KeyEvent& key) {
    // Every key that key_name names goes out raw first, before any higher-level event.
    if (auto name = key_name(key))
      input(id, in::KeyInput{key.pressed, key.repeat, std::move(*name), key.keypad, key.alt_graph});
    PerWindow* w = find(id);
    if (!w) return;
    const Modifiers mods = w->modifiers;
    // Navigation keys give KeyDown/KeyUp with the Shift state and nothing further.
    if (auto nav = navigation_key(key.logical)) {
      if (key.pressed) {
        input(id, in::KeyDown{*nav, mods.shift});
      } else {
        input(id, in::KeyUp{*nav, mods.shift});
      }
      return;
    }
    // Releases of all other keys end here.
    if (!key.pressed) return;
    if (mods.ctrl) {
      // With Control held, a recognised clipboard shortcut replaces the typed text.
      if (auto shortcut = translate_clipboard_shortcut(key, mods.shift)) {
        input(id, std::move(*shortcut));
        return;
      }
    }
    if (key.text && !key.text->empty()) input(id, in::Text{*key.text});
  }

  void frame(WindowId id) {
    PerWindow* w = find(id);
    // os_requested is true when the program did not ask. The flag is cleared before the hook, so a
    // request made during the hook counts for the next pass.
    const bool os_requested = !w->redraw_requested;
    w->redraw_requested = false;
    const auto started = std::chrono::steady_clock::now();
    const bool keep = hooks_.on_frame ? hooks_.on_frame(id, os_requested) : false;

    // The hook may close this window, so it is looked up again.
    w = find(id);
    if (!w) return;
    // The next pass waits for the next refresh, in phase with this one's schedule unless
    // it ran a whole interval late.
    const auto interval = hooks_.frame_interval ? hooks_.frame_interval(id) : std::nullopt;
    if (interval && interval->count() > 0) {
      // Keeps passes in phase. With a 16ms interval and a due time T: starting at T+3ms gives next
      // due T+16ms; starting at T+20ms (a whole interval late) gives T+36ms. With no earlier due
      // time, counting starts from `started`.
      const auto base = w->due && started - *w->due < *interval ? *w->due : started;
      w->due = base + *interval;
    } else {
      w->due.reset();
    }
    // A window with max_frames keeps animating until its count is reached.
    w->animating = keep || w->max_frames.has_value();
    refresh_access(id);
    // Publishing may run hooks that close the window, so it is looked up again.
    w = find(id);
    if (!w) return;
    ++w->frames;
    // With max_frames 3, the third pass makes frames 3 and closes the window. on_close gets only
    // the closing call, with no chance to refuse.
    if (w->max_frames && w->frames >= *w->max_frames) {
      if (hooks_.on_close) hooks_.on_close(id, true);
      windows_.erase(id);
      unpublish(id);
      if (windows_.empty()) exit_ = true;
      return;
    }
    if (w->animating) w->request_redraw();
    bool any = false;
    // Poll while any window animates; otherwise Wait, so the pump may sleep.
    for (const auto& [other, pw] : windows_) any = any || pw.animating;
    flow_ = any ? ControlFlow::Poll : ControlFlow::Wait;
  }

  Backend& backend_;
  std::shared_ptr<detail::Channel> channel_;
  Hooks& hooks_;
  std::map<WindowId, PerWindow> windows_;
  // Starts as Poll, so the first turn does not block before any frame has run.
  ControlFlow flow_ = ControlFlow::Poll;
  bool idle_ = false;
  bool exit_ = false;
  AccessBridge* bridge_ = nullptr;
  bool bridge_checked_ = false;
};

}  // namespace

std::optional<std::string> run_with_backend(const BackendFactory& factory, Hooks hooks) {
  auto made = factory();
  // The factory's error goes back before any hook runs.
  if (auto* error = std::get_if<std::string>(&made)) return *error;
  std::unique_ptr<Backend> backend = std::move(std::get<std::unique_ptr<Backend>>(made));
  if (!backend) return std::string("the window system gave no event loop");

  auto channel = std::make_shared<detail::Channel>();
  channel->attach(backend.get());
  // Posts after the loop has ended (or after a hook threw) go nowhere.
  struct CloseOnExit {
    std::shared_ptr<detail::Channel> channel;
    ~CloseOnExit() { channel->close(); }
  } close_on_exit{channel};

  // The start hook runs before the loop turns; its posts wait in the channel for the first turn.
  if (hooks.on_start) {
    WindowOpener opener(channel);
    WakerFactory wakers(channel);
    hooks.on_start(opener, wakers);
  }
  // app is declared after close_on_exit, so it is destroyed first: windows leave the bridge before
  // the channel closes.
  MultiWindowApp app(*backend, channel, hooks);
  app.run();
  return std::nullopt;
}

}  // namespace engine_platform

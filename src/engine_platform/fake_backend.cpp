/*
 * Implements a scripted window system for tests on top of `FakeScript`. `FakeBackend` creates
 * `FakeWindow`s; each is a handle whose getters and setters read or edit its record in the
 * script's `windows_` map, under the script's single mutex. Tests post events and change settings
 * through the script. `pump` and `pump_for` wait on the condition variable for an event or a wake,
 * bring records in step with resize, scale and focus events, and then hand the events to the sink
 * with the lock released. Counters let tests check how the loop waited, polled, woke and made
 * cursors.
 */
#include "engine_platform/fake_backend.h"

#include <algorithm>
#include <cmath>

namespace engine_platform {

namespace {
// Rounds logical size times scale: 100.4 at scale 1.5 gives round(150.6) = 151. Zero, negative and
// NaN results give 0, and anything above the 32-bit range clamps to its maximum.
std::uint32_t to_physical(double logical, double scale) {
  const double v = std::round(logical * scale);
  if (!(v > 0)) return 0;
  if (v > 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

class FakeCursor final : public OsCursor {
 public:
  explicit FakeCursor(CursorSource source) : source(std::move(source)) {}
  CursorSource source;
};
}  // namespace

// Notifying after the lock is released wakes a `pump` blocked in `wait_for`, which then takes the
// lock at once.
void FakeScript::post(WindowId id, WindowEvent event) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(id, std::move(event));
  }
  cv_.notify_all();
}
// Only windows created later read this value; existing records keep their scale until a
// `ScaleFactorChanged` event is delivered.
void FakeScript::set_scale(double scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}
// One-shot: `create_window` clears it when it refuses.
void FakeScript::fail_next_window() {
  std::lock_guard lock(mutex_);
  fail_next_ = true;
}
void FakeScript::refuse_click_through(std::string reason) {
  std::lock_guard lock(mutex_);
  refuse_click_through_ = std::move(reason);
}
void FakeScript::set_reduced_motion(std::optional<bool> on) {
  std::lock_guard lock(mutex_);
  reduced_motion_ = on;
}
void FakeScript::set_high_contrast(std::optional<bool> on) {
  std::lock_guard lock(mutex_);
  high_contrast_ = on;
}
void FakeScript::set_wait_limit(std::chrono::milliseconds limit) {
  std::lock_guard lock(mutex_);
  wait_limit_ = limit;
}
std::vector<WindowId> FakeScript::window_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowId> ids;
  for (const auto& [id, w] : windows_) ids.push_back(id);
  return ids;
}
// A copy, so the test sees a snapshot that later edits do not change.
std::optional<FakeWindowRecord> FakeScript::window(WindowId id) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}
int FakeScript::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}
int FakeScript::polls() const {
  std::lock_guard lock(mutex_);
  return polls_;
}
int FakeScript::timed_waits() const {
  std::lock_guard lock(mutex_);
  return timed_waits_;
}
bool FakeScript::timed_out() const {
  std::lock_guard lock(mutex_);
  return timed_out_;
}
int FakeScript::wakes() const {
  std::lock_guard lock(mutex_);
  return wakes_;
}
int FakeScript::cursors_made() const {
  std::lock_guard lock(mutex_);
  return cursors_made_;
}

class FakeWindow final : public OsWindow {
 public:
  FakeWindow(WindowId id, std::shared_ptr<FakeScript> script)
      : OsWindow(id), script_(std::move(script)) {}
  // The record stays in `windows_`, marked destroyed and hidden, so a test can still inspect it
  // after the window is gone.
  ~FakeWindow() override {
    edit([](FakeWindowRecord& r) {
      r.destroyed = true;
      r.visible = false;
    });
  }

  double scale_factor() const override { return read().scale; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override {
    auto r = read();
    return {r.width, r.height};
  }
  // Non-finite sizes are refused; finite ones are converted at the window's current scale.
  bool request_inner_size(double width, double height) override {
    if (!std::isfinite(width) || !std::isfinite(height)) return false;
    edit([&](FakeWindowRecord& r) {
      r.width = to_physical(width, r.scale);
      r.height = to_physical(height, r.scale);
    });
    return true;
  }
  void set_title(const std::string& title) override {
    edit([&](auto& r) { r.title = title; });
  }
  void set_visible(bool visible) override {
    edit([&](auto& r) { r.visible = visible; });
  }
  void set_blur(bool blur) override {
    edit([&](auto& r) { r.blur = blur; });
  }
  // Takes the lock directly, because the refusal setting and the record must be read together; a
  // refusal leaves `hittest` unchanged.
  std::optional<std::string> set_cursor_hittest(bool hittest) override {
    std::lock_guard lock(script_->mutex_);
    if (script_->refuse_click_through_) return *script_->refuse_click_through_;
    script_->windows_[id()].hittest = hittest;
    return std::nullopt;
  }
  void set_fullscreen(bool on) override {
    edit([&](auto& r) { r.fullscreen = on; });
  }
  bool is_fullscreen() const override { return read().fullscreen; }
  void set_min_inner_size(std::optional<std::pair<double, double>> size) override {
    edit([&](auto& r) { r.min_size = size; });
  }
  // Only records whether an icon was given, and always reports success.
  bool set_icon(const Icon* icon) override {
    edit([&](auto& r) { r.has_icon = icon != nullptr; });
    return true;
  }
  void set_minimized(bool on) override {
    edit([&](auto& r) { r.minimized = on; });
  }
  std::optional<bool> is_minimized() const override { return read().minimized; }
  void set_maximized(bool on) override {
    edit([&](auto& r) { r.maximized = on; });
  }
  bool is_maximized() const override { return read().maximized; }
  bool has_focus() const override { return read().focused; }
  std::optional<Theme> theme() const override { return read().theme; }
  void set_decorations(bool on) override {
    edit([&](auto& r) { r.decorations = on; });
  }
  bool decorations() const override { return read().decorations; }
  void set_ime_allowed(bool allowed) override {
    edit([&](auto& r) { r.ime_allowed = allowed; });
  }
  void set_cursor(WindowCursor cursor) override {
    edit([&](auto& r) {
      r.cursor = std::move(cursor);
      // Counts every call, including one that sets the cursor already shown.
      ++r.cursor_sets;
    });
  }
  void drag_window() override {
    edit([](auto& r) { ++r.drags; });
  }
  void show_window_menu(double x, double y) override {
    edit([&](auto& r) { r.menus.emplace_back(x, y); });
  }

 private:
  // The callback runs with the script lock held, so it must not call back into the script.
  template <class F>
  void edit(F&& f) {
    std::lock_guard lock(script_->mutex_);
    f(script_->windows_[id()]);
  }
  // A copy taken under the lock, so each getter sees one consistent record.
  FakeWindowRecord read() const {
    std::lock_guard lock(script_->mutex_);
    return script_->windows_[id()];
  }
  std::shared_ptr<FakeScript> script_;
};

class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeScript> script) : script_(std::move(script)) {}

  std::shared_ptr<OsWindow> create_window(const WindowRequest& request,
                                          std::string& error) override {
    WindowId id;
    {
      std::lock_guard lock(script_->mutex_);
      // A refusal consumes no id.
      if (script_->fail_next_) {
        script_->fail_next_ = false;
        error = "the fake window system refused the window";
        return nullptr;
      }
      id = script_->next_id_++;
      FakeWindowRecord r;
      r.id = id;
      r.index = request.index;
      r.title = request.title;
      r.scale = script_->scale_;
      // Size from the requested logical size times the script's current scale.
      r.width = to_physical(request.width, r.scale);
      r.height = to_physical(request.height, r.scale);
      r.decorations = request.decorations;
      r.maximized = request.maximized;
      r.fullscreen = request.fullscreen;
      r.transparent = request.transparent;
      r.blur = request.blur_behind;
      r.min_size = request.min_size;
      r.has_icon = request.icon.has_value();
      script_->windows_[id] = std::move(r);
    }
    // The handle is built outside the lock; its methods take the lock themselves.
    return std::make_shared<FakeWindow>(id, script_);
  }

  // With `wait`, blocks up to `wait_limit_` for an event or a wake; on timeout it sets
  // `timed_out_` and returns false so the loop ends. Without it, delivers whatever is queued,
  // possibly nothing.
  bool pump(bool wait, const std::function<void(WindowId, WindowEvent)>& sink) override {
    std::unique_lock lock(script_->mutex_);
    if (wait) {
      ++script_->waits_;
      if (!script_->cv_.wait_for(lock, script_->wait_limit_, [&] { return pending(); })) {
        script_->timed_out_ = true;
        return false;
      }
    } else {
      ++script_->polls_;
    }
    return deliver(lock, sink);
  }

  bool pump_for(std::chrono::milliseconds timeout,
                const std::function<void(WindowId, WindowEvent)>& sink) override {
    std::unique_lock lock(script_->mutex_);
    ++script_->timed_waits_;
    // Waits at most the shorter of the two: a 16 ms timeout under the default 10 s limit waits 16
    // ms. Timing out here is not an error; whatever is queued is still delivered.
    script_->cv_.wait_for(lock, std::min(timeout, script_->wait_limit_), [&] { return pending(); });
    return deliver(lock, sink);
  }

  // Under the script's lock: whether an event or a wake is waiting.
  bool pending() const { return !script_->queue_.empty() || script_->woken_; }

  // Takes what is waiting under the lock, then hands it to the sink without it.
  bool deliver(std::unique_lock<std::mutex>& lock,
               const std::function<void(WindowId, WindowEvent)>& sink) {
    std::vector<std::pair<WindowId, WindowEvent>> events;
    // A wake is consumed once, and the swap leaves the queue empty for later posts.
    script_->woken_ = false;
    events.swap(script_->queue_);
    // The fake OS keeps its records in step with what it reports.
    for (auto& [id, ev] : events) {
      auto it = script_->windows_.find(id);
      // Events for unknown ids are still delivered; they only skip the record update.
      if (it == script_->windows_.end()) continue;
      if (auto* r = std::get_if<os::Resized>(&ev)) {
        it->second.width = r->width;
        it->second.height = r->height;
      } else if (auto* s = std::get_if<os::ScaleFactorChanged>(&ev)) {
        it->second.scale = s->factor;
      } else if (auto* f = std::get_if<os::Focused>(&ev)) {
        it->second.focused = f->focused;
      }
    }
    // Released before the sink runs, so the sink can post events or use windows without
    // deadlocking on the script mutex.
    lock.unlock();
    for (auto& [id, ev] : events) sink(id, std::move(ev));
    return true;
  }

  void wake() override {
    {
      std::lock_guard lock(script_->mutex_);
      // Makes `pending` true even with an empty queue, so a waiting pump returns.
      script_->woken_ = true;
      ++script_->wakes_;
    }
    script_->cv_.notify_all();
  }

  std::shared_ptr<const OsCursor> make_cursor(const CursorSource& source) override {
    std::lock_guard lock(script_->mutex_);
    ++script_->cursors_made_;
    return std::make_shared<FakeCursor>(source);
  }

  std::optional<bool> reduced_motion() override {
    std::lock_guard lock(script_->mutex_);
    return script_->reduced_motion_;
  }
  std::optional<bool> high_contrast() override {
    std::lock_guard lock(script_->mutex_);
    return script_->high_contrast_;
  }

 private:
  std::shared_ptr<FakeScript> script_;
};

// Each call of the factory returns `refuse` as the error when it is set; otherwise it makes a
// backend, and all backends share the script.
BackendFactory fake_backend_factory(std::shared_ptr<FakeScript> script,
                                    std::optional<std::string> refuse) {
  return [script = std::move(script),
          refuse = std::move(refuse)]() -> std::variant<std::unique_ptr<Backend>, std::string> {
    if (refuse) return *refuse;
    return std::unique_ptr<Backend>(std::make_unique<FakeBackend>(script));
  };
}

}  // namespace engine_platform

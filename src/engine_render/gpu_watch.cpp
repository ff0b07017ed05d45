/*
 * Watches one window's GPU device. The device's lost and uncaptured-error callbacks push reports
 * into a mutex-guarded list in a Shared block, and poll drains that list, logs the reports and
 * adds stall reports of its own. submitted numbers each frame, records when it went out and counts
 * it in flight, both for the window and across the process. The queue's work-done callback raises
 * the completed number and lowers both counts. poll then drops completed frames from the front of
 * the pending queue and compares the age of the oldest remaining frame with the watchdog. The
 * callbacks and poll share state only through Shared, which each callback keeps alive by its own
 * pointer.
 */
#include "engine_render/gpu_watch.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <limits>
#include <utility>

#include "engine_core/log.h"

namespace engine_render {

namespace gpu = zav::gpu;

namespace gpu_watch {
// Counts frames across every window's watch; each window also counts its own frames in
// Shared::in_flight.
std::atomic<std::uint64_t> IN_FLIGHT{0};
bool any_in_flight() { return IN_FLIGHT.load() != 0; }

namespace {
// Decrements while above zero; true when it did.
bool decrement(std::atomic<std::uint64_t>& v) {
  // A failed exchange reloads cur, so concurrent decrements can never take the counter below zero.
  std::uint64_t cur = v.load();
  while (cur > 0) {
    if (v.compare_exchange_weak(cur, cur - 1)) return true;
  }
  return false;
}
}  // namespace
}  // namespace gpu_watch

namespace {
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u{%x}", unsigned(c));
      out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(buf);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Gives the shortest round-trip text of the number. A whole value such as 2 gets ".0" added and
// reads 2.0; text that already has a point, an exponent, or the n of inf or nan is left alone.
std::string seconds_text(double s) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, s);
  std::string t(buf, res.ptr);
  if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
  return t;
}
}  // namespace

std::string debug_text(const GpuReport& report) {
  if (const auto* l = std::get_if<gpu_watch::Lost>(&report)) {
    return std::string("Lost { destroyed: ") + (l->destroyed ? "true" : "false") +
           ", message: " + quoted(l->message) + " }";
  }
  if (const auto* e = std::get_if<gpu_watch::Error>(&report))
    return "Error { message: " + quoted(e->message) + " }";
  return "Stalled { seconds: " + seconds_text(std::get<gpu_watch::Stalled>(report).seconds) + " }";
}

// Each callback captures the shared block by value and appends under the same mutex that poll
// takes, so reports still arrive after the returned watch is moved.
GpuWatch GpuWatch::install(const gpu::Device& device) {
  GpuWatch w;
  w.shared_ = std::make_shared<gpu_watch::Shared>();
  auto shared = w.shared_;
  device.set_device_lost_callback([shared](gpu::DeviceLostReason reason,
                                           const std::string& message) {
    std::lock_guard lock(shared->mutex);
    // destroyed is true only when the loss reason is Destroyed.
    shared->reports.push_back(gpu_watch::Lost{reason == gpu::DeviceLostReason::Destroyed, message});
  });
  device.set_uncaptured_error_callback([shared](const gpu::Error& e) {
    std::lock_guard lock(shared->mutex);
    shared->reports.push_back(gpu_watch::Error{e.message});
  });
  return w;
}

void GpuWatch::set_watchdog(std::optional<double> seconds) {
  // !(x > 0) also rejects NaN, so none, zero, negatives, infinities and NaN all clear the
  // watchdog.
  if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0)) {
    watchdog_.reset();
    return;
  }
  // For example, 0.25 s becomes 250000000 ns.
  const double ns = std::nearbyint(*seconds * 1e9);  // halves to even
  // Beyond what the duration holds: the longest representable watchdog.
  if (ns >= double(std::numeric_limits<std::chrono::nanoseconds::rep>::max())) {
    watchdog_ = std::chrono::nanoseconds::max();
  } else {
    watchdog_ = std::chrono::nanoseconds{static_cast<std::chrono::nanoseconds::rep>(ns)};
  }
}

void GpuWatch::submitted(const gpu::Queue& queue) {
  // Frames are numbered from 1 in submission order; the number pairs the pending entry with its
  // work-done callback.
  const std::uint64_t n = ++frames_;
  pending_.emplace_back(n, Clock::now());
  shared_->in_flight.fetch_add(1);
  gpu_watch::IN_FLIGHT.fetch_add(1);
  auto shared = shared_;
  // The callback only raises completed to n, never lowers it, so a callback that arrives late
  // cannot move the mark back.
  queue.on_submitted_work_done([shared, n] {
    std::uint64_t cur = shared->completed.load();
    while (cur < n && !shared->completed.compare_exchange_weak(cur, n)) {
    }
    // The process-wide count drops only when this window's count did, which keeps the two counts
    // in step.
    if (gpu_watch::decrement(shared->in_flight)) gpu_watch::decrement(gpu_watch::IN_FLIGHT);
  });
}

void GpuWatch::report(GpuReport report) {
  std::lock_guard lock(shared_->mutex);
  shared_->reports.push_back(std::move(report));
}

// Only the longest finite, non-negative wait between two polls is kept.
void GpuWatch::waited(double seconds) {
  if (std::isfinite(seconds) && seconds >= 0) waited_ = std::max(waited_.value_or(0.0), seconds);
}

namespace {
GpuReport stalled(double seconds) {
  engine_core::log::warn("engine_render::gpu_watch", "a submitted GPU frame has not completed",
                         {{"seconds", seconds_text(seconds)}});
  return gpu_watch::Stalled{seconds};
}
}  // namespace

std::vector<GpuReport> GpuWatch::poll(const gpu::Device& device) {
  return poll_at(device, Clock::time_point{});
}

std::vector<GpuReport> GpuWatch::poll_at(const gpu::Device& device, Clock::time_point at) {
  device.poll(false);
  // A zero time point means "now", which is how poll passes no instant.
  const Clock::time_point now = at == Clock::time_point{} ? Clock::now() : at;
  const std::uint64_t done = shared_->completed.load();
  while (!pending_.empty() && pending_.front().first <= done) pending_.pop_front();
  std::vector<GpuReport> out;
  {
    std::lock_guard lock(shared_->mutex);
    std::vector<GpuReport> taken;
    // Takes every report under the lock. Only Lost and Error are forwarded, so a Stalled report
    // handed to report() is neither logged nor returned.
    taken.swap(shared_->reports);
    for (GpuReport& r : taken) {
      if (std::holds_alternative<gpu_watch::Lost>(r)) {
        // Once lost, the watch stays lost, and no stall is reported after that.
        lost_ = true;
        engine_core::log::error("engine_render::gpu_watch", "the GPU device was lost",
                                {{"report", debug_text(r)}});
        out.push_back(std::move(r));
      } else if (const auto* e = std::get_if<gpu_watch::Error>(&r)) {
        // Each distinct message is forwarded once; after 64 distinct messages, further new errors
        // are dropped without a log.
        if (messages_.size() >= kMaxMessages || messages_.count(e->message)) continue;
        messages_.insert(e->message);
        engine_core::log::warn("engine_render::gpu_watch", "GPU error (reported once)",
                               {{"message", e->message}});
        out.push_back(std::move(r));
      }
    }
  }
  // Only the oldest unfinished frame is checked, and last_stalled_ reports each frame at most
  // once.
  if (watchdog_ && !lost_ && !pending_.empty()) {
    const auto [n, since] = pending_.front();
    const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(now - since);
    if (waited >= *watchdog_ && last_stalled_ != n) {
      last_stalled_ = n;
      out.push_back(
          stalled(double(waited.count() / 1000000000) + double(waited.count() % 1000000000) / 1e9));
    }
  }
  // The wait is taken and cleared in the same step, so each wait is looked at by exactly one poll.
  const std::optional<double> elsewhere = std::exchange(waited_, std::nullopt);
  // With a 1 s watchdog, a wait of 1.2 s is reported and a wait of 0.8 s is not.
  if (watchdog_ && !lost_ && elsewhere && *elsewhere * 1e9 >= double(watchdog_->count()))
    out.push_back(stalled(*elsewhere));
  return out;
}

}  // namespace engine_render

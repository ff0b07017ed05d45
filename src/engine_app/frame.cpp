#include "engine_app/frame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine_app/files.h"
#include "engine_app/touch.h"
#include "engine_core/log.h"
#include "engine_render/gpu_choice.h"
#include "engine_render/heap.h"

namespace gpu = zav::gpu;
namespace zl = zav::layout;

namespace engine_app::frame {

namespace elog = engine_core::log;
using SteadyClock = std::chrono::steady_clock;

double os_scale(const WindowCells& h) {
  double factor = 1.0;
  if (h.dpi_scaling.get() && h.os_window.get()) factor = h.os_window.get()->scale_factor();
  if (!std::isfinite(factor) || factor <= 0) factor = 1.0;
  return factor;
}

bool refresh_scale(const WindowCells& h) {
  const double factor = os_scale(h);
  if (factor == h.scale.get()) return false;
  h.scale.set(factor);
  return true;
}

void mark_changed(const WindowCells& h) { h.tree.borrow_mut()->changed = true; }

engine_render::PresentChoice present_choice(const WindowCells& h) {
  engine_render::PresentChoice c;
  c.value = h.present_mode.get() == 1 ? engine_render::PresentChoice::Value::LowLatency
                                      : engine_render::PresentChoice::Value::Vsync;
  return c;
}

namespace {

Duration since(SteadyClock::time_point a, SteadyClock::time_point b) {
  return b > a ? b - a : Duration::zero();
}

// Delivers the frame record; true when a frame listener changed the tree. The pass has
// already read and cleared the changed flag, so without another pass those changes would
// wait for something else to wake the window. Changes flagged earlier in the pass (rows a
// virtual list made during layout) are drawn already and stay flagged as they were.
bool announce_and_keep(const WindowCells& h, Sink& sink, const FrameRecord& record) {
  const bool earlier = std::exchange(h.tree.borrow_mut()->changed, false);
  listeners::deliver_window({h.tree, sink}, WindowEventType::Frame,
                            [&](EventData& e) { e.frame_record = record; });
  auto tree = h.tree.borrow_mut();
  const bool listened = tree->changed;
  tree->changed = listened || earlier;
  return listened;
}

std::string damage_text(const engine_render::Damage& d) {
  switch (d.kind) {
    case engine_render::Damage::Kind::None:
      return "None";
    case engine_render::Damage::Kind::Full:
      return "Full";
    case engine_render::Damage::Kind::Rects:
      break;
  }
  std::string out = "Rects([";
  for (size_t i = 0; i < d.rects.size(); ++i) {
    const auto& r = d.rects[i];
    if (i) out += ", ";
    // Appended piece by piece: GCC 12 warns wrongly about "(" + std::string.
    out += '(';
    for (double v : {r.x0, r.y0, r.x1}) out.append(std::to_string(v)).append(", ");
    out.append(std::to_string(r.y1)).append(")");
  }
  return out + "])";
}

// The rectangles a frame shows on screen: its damage, the region its scroll blit moved unless
// that is shown as a move (present_move), and whatever the damage overlay of the previous
// frame covered (so no stale outline stays). Empty means the whole surface.
std::vector<gpu::PresentRect> present_rects(const engine_render::Damage& d,
                                            const std::optional<engine_render::Rect>& blit,
                                            const std::optional<engine_render::Damage>& old_overlay,
                                            std::uint32_t w, std::uint32_t h) {
  std::vector<gpu::PresentRect> out;
  if (d.kind != engine_render::Damage::Kind::Rects) return out;
  if (old_overlay && old_overlay->kind == engine_render::Damage::Kind::Full) return out;
  auto add = [&](const engine_render::Rect& r) {
    const double x0 = std::clamp(std::floor(std::min(r.x0, r.x1)), 0.0, double(w));
    const double y0 = std::clamp(std::floor(std::min(r.y0, r.y1)), 0.0, double(h));
    const double x1 = std::clamp(std::ceil(std::max(r.x0, r.x1)), 0.0, double(w));
    const double y1 = std::clamp(std::ceil(std::max(r.y0, r.y1)), 0.0, double(h));
    if (!(x1 > x0 && y1 > y0)) return;
    out.push_back(
        {std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)});
  };
  for (const auto& r : d.rects) add(r);
  if (blit) add(*blit);
  if (old_overlay) {
    for (const auto& r : old_overlay->rects) add(r);
  }
  // Nothing left to show of a rectangle list: show a 1x1 corner rather than the whole frame.
  if (out.empty())
    out.push_back({0, 0, std::min<std::uint32_t>(w, 1), std::min<std::uint32_t>(h, 1)});
  return out;
}

// The scroll blit of a frame as the surface's move: the screen moves its pixels as the target
// did. None when the last frame showed a damage overlay: its outlines on screen are not in
// the target and must not move along.
std::optional<gpu::PresentMove> present_move(
    const engine_render::WindowRenderer& renderer,
    const std::optional<engine_render::Damage>& old_overlay) {
  const auto& m = renderer.last_move();
  if (!m || old_overlay) return std::nullopt;
  return gpu::PresentMove{m->x0, m->y0, m->x1, m->y1, m->dx, m->dy};
}

// How long a frame may feed terminal output to the emulators. A program that prints
// without pause then costs each frame this much; the rest of its output waits (and the
// program with it) for the next frames.
constexpr auto kTerminalFeedPerFrame = std::chrono::milliseconds(8);

// The emulators parse through the sink's `unlocked`: nothing the binding's other threads
// can reach is touched meanwhile, the screens and pseudo-terminals belong to the loop thread.
terminal::FeedBudget terminal_budget(Sink& sink) {
  terminal::FeedBudget budget;
  budget.deadline = SteadyClock::now() + kTerminalFeedPerFrame;
  budget.unlocked = [&sink](const std::function<void()>& feed) { sink.unlocked(feed); };
  return budget;
}

void skip(const WindowCells& h) {
  std::lock_guard lock(h.stats->mutex);
  h.stats->stats.skip();
}

// Loses the device when asked to, then delivers the GPU watch's reports; the loss's text
// when the device was lost.
std::optional<std::string> gpu_reports(GpuState& g, const WindowCells& h,
                                       const listeners::DeliveryContext& ctx) {
  namespace choice = engine_render::gpu_choice;
  if (h.lose_gpu.get()) {
    h.lose_gpu.set(false);
    // Where shader passes run on the WebGPU device, that is the device lost.
    if (!choice::destroy_device()) g.device.destroy();
  }
  if (h.provoke_gpu_error.get()) {
    h.provoke_gpu_error.set(false);
    if (!choice::provoke_error()) {
      // A texture without pixels, outside any error scope.
      gpu::TextureDescriptor refused;
      refused.label = "zav refused texture";
      refused.size = {0, 0, 1};
      g.device.create_texture(refused);
    }
  }
  for (std::string& e : choice::take_errors())
    g.watch.report(engine_render::gpu_watch::Error{std::move(e)});
  g.watch.set_watchdog(h.gpu_watchdog.get());
  std::vector<engine_render::GpuReport> reports = g.watch.poll(g.device);
  if (auto lost = choice::take_loss()) reports.insert(reports.begin(), std::move(*lost));
  return deliver_gpu_reports(ctx, reports);
}

// What moves with time: animations, gestures, dropped files, scroll and completion events
// and terminal output. Returns whether the window is still animating.
bool advance(WindowFrame& frame, const WindowCells& h, const listeners::DeliveryContext& ctx,
             clock::Instant t) {
  bool ticking = false;
  std::vector<uint64_t> finished;
  {
    auto tree = h.tree.borrow_mut();
    std::tie(ticking, finished) = tree->tick_all(t);
  }
  engine_render::WindowRenderer& renderer = *frame.gpu->renderer;
  touch::poll(ctx, h, h.root, t);
  if (!h.file_drops.borrow_mut()->queue.empty()) files::flush(ctx, h, h.root);
  bool animating = ticking || h.touch_router.borrow_mut()->recognizer.deadline().has_value();
  const auto since_open = t > frame.opened ? t - frame.opened : clock::Duration::zero();
  renderer.set_clock(std::chrono::duration<float>(since_open).count());
  if (renderer.frame_renderer().animated) {
    mark_changed(h);
    animating = true;
  }
  listeners::fire_scroll_changes(ctx);
  ctx.sink.complete(finished);
  {
    auto sessions = h.terminals.borrow_mut();
    if (!sessions->empty()) {
      auto tree = h.tree.borrow_mut();
      // Output left over for later frames keeps the window turning: the readers wake the
      // loop only when output arrives while none is pending.
      if (sessions->drain_all(*tree, terminal_budget(ctx.sink)).pending) animating = true;
    }
  }
  return animating;
}

// The record of a frame that drew `damage` on a pw x ph surface, timings left out.
FrameRecord record_of(const engine_render::Damage& damage, std::uint32_t pw, std::uint32_t ph) {
  FrameRecord rec;
  switch (damage.kind) {
    case engine_render::Damage::Kind::None:
      rec.redraw = FrameRecord::Redraw::Nothing;
      break;
    case engine_render::Damage::Kind::Full:
      rec.redraw = FrameRecord::Redraw::Full;
      break;
    case engine_render::Damage::Kind::Rects: {
      rec.redraw = FrameRecord::Redraw::Partial;
      rec.rects = damage.rects.size();
      double area = 0;
      for (const auto& r : damage.rects) area += (r.x1 - r.x0) * (r.y1 - r.y0);
      rec.area = area / std::max(double(pw) * double(ph), 1.0);
      break;
    }
  }
  return rec;
}

// Files the frame's record, GPU readings and node profile in the statistics; the stored
// record (with its frame number).
FrameRecord file_record(
    const WindowCells& h, GpuState& g, const FrameRecord& rec,
    const std::vector<std::pair<std::uint64_t, engine_render::Duration>>& readings) {
  FrameRecord stored;
  auto profile = g.renderer->take_profile();
  {
    std::lock_guard lock(h.stats->mutex);
    stored = h.stats->stats.drew(rec);
    if (g.timer) h.stats->stats.set_gpu_timing(true);
    for (auto& [frame, d] : readings)
      h.stats->stats.set_gpu(frame, std::chrono::duration_cast<Duration>(d));
    if (profile) h.stats->stats.set_profile(stored.frame, std::move(*profile));
  }
  return stored;
}

}  // namespace

Outcome pass(WindowFrame& frame, const WindowCells& h, Sink& sink, bool os_requested) {
  GpuState& g = *frame.gpu;
  engine_render::WindowRenderer& renderer = *g.renderer;
  const listeners::DeliveryContext ctx{h.tree, sink};

  if (auto lost = gpu_reports(g, h, ctx)) return {false, std::move(lost)};
  if (g.watch.lost()) return {};

  const auto S = SteadyClock::now();
  const clock::Instant t = clock::now(h.tree);
  const bool animating = advance(frame, h, ctx, t);
  if (refresh_scale(h)) mark_changed(h);
  renderer.set_scale(h.scale.get());
  g.set_present(present_choice(h));

  const std::uint32_t w = h.width.get(), hh = h.height.get(), M = g.max_side();
  const bool size_changed = std::min(w, M) != g.config.width || std::min(hh, M) != g.config.height;
  const bool fonts_changed = renderer.text().sync_registered_fonts();
  bool dirty = false;
  {
    auto tree = h.tree.borrow_mut();
    dirty = tree->changed;
    tree->changed = false;
  }
  const bool persistent = renderer.persistent_target() != nullptr;
  if (!(fonts_changed || size_changed || dirty || (os_requested && persistent))) {
    skip(h);
    return {animating};
  }

  const auto L0 = SteadyClock::now();
  const double scale = h.scale.get();
  engine_core::tree::AvailableSize available{
      zl::AvailableSpace::definite(static_cast<float>(double(w) / scale)),
      zl::AvailableSpace::definite(static_cast<float>(double(hh) / scale))};
  sink.lay_out(h.root, available);
  if (size_changed) g.resize(w, hh);
  const auto P0 = SteadyClock::now();
  const std::uint32_t pw = std::min({w, M, 65535u}), ph = std::min({hh, M, 65535u});
  if (pw == 0 || ph == 0) {
    // A window with no area (an OS size of 0, or resize(0, ...)) has nothing to draw.
    skip(h);
    return {animating};
  }
  if (fonts_changed) renderer.reset();
  renderer.set_profiling(h.profile_nodes.get());
  renderer.set_glyph_cache(h.glyph_cache.get());
  engine_render::Damage damage;
  {
    auto tree = h.tree.borrow();
    damage = renderer.prepare(*tree, h.root, pw, ph, h.partial_redraw.get(), g.device, g.queue);
  }
  const auto P1 = SteadyClock::now();
  if (elog::enabled(elog::Level::Trace, kLogTarget)) {
    elog::trace(
        kLogTarget, "frame damage",
        {{"damage", damage_text(damage)}, {"os_requested", os_requested ? "true" : "false"}});
  }

  if (!(animating || os_requested || damage.kind != engine_render::Damage::Kind::None)) {
    skip(h);
    return {animating};
  }

  const auto A0 = SteadyClock::now();
  gpu::SurfaceTexture acquired = g.surface.get_current_texture();
  if (acquired.status != gpu::SurfaceStatus::Success || !acquired.texture) {
    renderer.reset();
    mark_changed(h);
    bool restored = false;
    if (acquired.status == gpu::SurfaceStatus::Lost) {
      restored = g.recreate_surface();
    } else if (acquired.status == gpu::SurfaceStatus::Outdated) {
      g.surface.configure(g.device, g.config);
      restored = true;
    }
    return {animating || restored};
  }
  const auto D0 = SteadyClock::now();
  gpu::TextureView view = acquired.texture.create_view();
  gpu::CommandEncoder encoder = g.device.create_command_encoder();
  std::uint64_t n = 0;
  {
    std::lock_guard lock(h.stats->mutex);
    n = h.stats->stats.frames() + 1;
  }
  if (g.timer) g.timer->begin(encoder, n);
  {
    auto tree = h.tree.borrow();
    renderer.draw(*tree, h.root, pw, ph, damage, g.device, g.queue, encoder, acquired.texture,
                  view);
  }
  if (g.timer) {
    if (auto elsewhere = renderer.frame_renderer().webgpu_gpu) g.timer->add(*elsewhere);
    g.timer->end(encoder);
  }
  g.queue.submit({encoder.finish()});
  g.watch.submitted(g.queue);
  if (auto waited = renderer.frame_renderer().webgpu_wait) g.watch.waited(*waited);
  // Readings are filed after this frame's record exists: on a device that finishes work
  // at submission, the reading of this very frame is among them.
  std::vector<std::pair<std::uint64_t, engine_render::Duration>> readings;
  if (g.timer) {
    g.timer->submitted();
    readings = g.timer->collect(g.device);
  }
  std::optional<engine_render::Damage> overlay;
  if (h.show_damage.get()) {
    renderer.draw_damage_overlay(damage, pw, ph, g.device, g.queue, view);
    g.watch.submitted(g.queue);
    if (damage.kind != engine_render::Damage::Kind::None) overlay = damage;
  }
  const auto R0 = SteadyClock::now();
  const auto move = present_move(renderer, frame.overlay_shown);
  const auto rects =
      present_rects(damage, move ? std::optional<engine_render::Rect>{} : renderer.last_blit(),
                    frame.overlay_shown, pw, ph);
  g.surface.present(rects, rects.empty() ? std::nullopt : move);
  frame.overlay_shown = std::move(overlay);
  engine_render::heap::settle(*h.tree.borrow());  // (rarely does anything; counted as present)
  const auto R1 = SteadyClock::now();
  if (acquired.suboptimal) g.surface.configure(g.device, g.config);

  FrameRecord rec = record_of(damage, pw, ph);
  rec.start = S;
  rec.tick = since(S, L0);
  rec.layout = since(L0, P0);
  rec.prepare = since(P0, P1);
  rec.acquire = since(A0, D0);
  rec.draw = since(D0, R0);
  rec.present = since(R0, R1);
  rec.total = since(S, R1);
  rec.shader_passes = renderer.frame_renderer().passes;
  rec.nodes = h.tree.borrow()->nodes().size();
  rec.width = pw;
  rec.height = ph;
  const FrameRecord stored = file_record(h, g, rec, readings);
  return {announce_and_keep(h, sink, stored) || animating};
}

}  // namespace engine_app::frame

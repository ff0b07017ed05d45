// The frame pass of an open window on the CPU device, seen through a recording sink.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

#include "engine_app/frame.h"
#include "runtime_fixture.h"
#include "showing_window.h"

using namespace runtime_fixture;

namespace {

class FramePass : public Runtime {
 protected:
  FramePass() {
    auto made = GpuState::create(nullptr, 400, 300, engine_render::PresentChoice{}, false);
    if (auto* err = std::get_if<std::string>(&made))
      ADD_FAILURE() << *err;
    else
      frame.gpu = std::move(std::get<0>(made));
    frame.opened = clock::now(w.tree);
  }
  frame::Outcome pass(bool os_requested = false) {
    return frame::pass(frame, w, sink, os_requested);
  }
  FrameStats::Snapshot stats() {
    std::lock_guard lock(w.stats->mutex);
    return w.stats->stats.snapshot();
  }

  frame::WindowFrame frame;
};

}  // namespace

TEST_F(FramePass, DrawsWhatChangedAndCountsTheFramesItSkips) {
  box(w.root, at(10, 10, 50, 50));
  struct Step {
    const char* what;
    bool change;
    std::uint32_t width, height;
    bool drawn;
  };
  const Step steps[] = {
      {"a changed tree", true, 400, 300, true},
      {"nothing new", false, 400, 300, false},
      {"a new size", false, 200, 300, true},
      {"wider than textures can be", false, 9000, 300, true},
      {"one pixel wide", false, 1, 300, true},
      {"one pixel high", false, 1, 1, true},
      {"no width", true, 0, 300, false},
      {"no height", true, 400, 0, false},
      {"a changed tree again", true, 300, 300, true},
  };
  std::uint64_t drawn = 0, skipped = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change) frame::mark_changed(w);
    w.width.set(step.width);
    w.height.set(step.height);
    const int layouts = sink.layouts;
    const auto surface = std::pair{frame.gpu->config.width, frame.gpu->config.height};
    const auto out = pass();
    EXPECT_FALSE(out.gpu_lost);
    // A pass that draws nothing leaves the surface as it was, even at a size of no area.
    if (!step.drawn)
      EXPECT_EQ(std::pair(frame.gpu->config.width, frame.gpu->config.height), surface);
    (step.drawn ? drawn : skipped) += 1;
    const auto s = stats();
    EXPECT_EQ(s.frames, drawn);
    EXPECT_EQ(s.skipped, skipped);
    const auto records = sink.frames();
    ASSERT_EQ(records.size(), drawn);
    if (step.drawn) {
      EXPECT_EQ(sink.layouts, layouts + 1);
      EXPECT_EQ(records.back().frame, drawn);
      EXPECT_EQ(records.back().width, std::min(step.width, 8192u));
      EXPECT_EQ(frame.gpu->config.width, std::min(step.width, 8192u));
      EXPECT_EQ(records.back().height, step.height);
      EXPECT_EQ(frame.gpu->config.height, step.height);
      EXPECT_EQ(records.back().nodes, 2u);
      ASSERT_TRUE(s.last);
      EXPECT_EQ(s.last->frame, drawn);
    }
  }
  EXPECT_EQ(sink.frames().front().redraw, FrameRecord::Redraw::Full);
  for (const auto& e : sink.windows) EXPECT_NE(e.type, WindowEventType::GpuError);
}

TEST_F(FramePass, AFrameListenerThatChangesTheTreeAsksForAnotherFrame) {
  const NodeId tile = box(w.root, at(10, 10, 50, 50));
  int shade = 0;
  // A visible change: the tile's fill.
  auto repaint = [&] {
    shade = (shade + 40) % 250;
    w.tree.borrow_mut()->get_mut(tile)->paint.fill =
        engine_core::Color::from_rgba8(shade, 100, 100);
  };
  for (bool changes : {false, true}) {
    SCOPED_TRACE(changes ? "listener changes the tree" : "listener reads only");
    sink.on_window = [&](WindowEventType type) {
      if (changes && type == WindowEventType::Frame) repaint();
    };
    repaint();
    const auto before = stats().frames;
    EXPECT_EQ(pass().animating, changes);
    sink.on_window = nullptr;
    pass();
    EXPECT_EQ(stats().frames, before + (changes ? 2 : 1));
  }
}

// Each stage of a frame is timed where its work happens: a slow layout shows in the layout
// time, slow completion listeners in the tick. The stages never add up to more than the
// whole frame.
TEST_F(FramePass, EachStageIsTimedWhereItsWorkHappens) {
  using namespace std::chrono_literals;
  const NodeId tile = box(w.root, at(10, 10, 50, 50));
  struct Case {
    const char* what;
    std::function<void()> RecordingSink::*hook;
    Duration FrameRecord::*stage;
  };
  const Case cases[] = {
      {"a slow layout", &RecordingSink::on_lay_out, &FrameRecord::layout},
      {"slow completion listeners", &RecordingSink::on_complete, &FrameRecord::tick},
  };
  const Duration FrameRecord::*stages[] = {&FrameRecord::tick,    &FrameRecord::layout,
                                           &FrameRecord::prepare, &FrameRecord::acquire,
                                           &FrameRecord::draw,    &FrameRecord::present};
  std::uint8_t shade = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink.*c.hook = [] { std::this_thread::sleep_for(20ms); };
    shade += 60;  // something to draw
    w.tree.borrow_mut()->get_mut(tile)->paint.fill = engine_core::Color::from_rgba8(shade, 0, 0);
    const size_t before = sink.frames().size();
    pass();
    sink.*c.hook = nullptr;
    const auto records = sink.frames();
    ASSERT_EQ(records.size(), before + 1);
    const FrameRecord& r = records.back();
    EXPECT_GE(r.*c.stage, 20ms);
    Duration sum{};
    for (auto stage : stages) sum += r.*stage;
    EXPECT_LE(sum, r.total);
    // The stages that call into the device each take some time of their own.
    for (auto stage :
         {&FrameRecord::prepare, &FrameRecord::acquire, &FrameRecord::draw, &FrameRecord::present})
      EXPECT_GT(r.*stage, Duration::zero());
  }
}

TEST_F(FramePass, AnAnimationTicksOnThePinnedClockAndItsCompletionRunsOnce) {
  using namespace std::chrono_literals;
  const NodeId tile = box(w.root, at(10, 10, 50, 50));
  const auto start = clock::advance(w.tree, 0ms);  // pins the clock
  {
    auto t = w.tree.borrow_mut();
    t->get_mut(tile)->paint.fill = engine_core::Color::from_rgba8(0, 0, 200);
    t->get_mut(tile)->paint.opacity.start(0.0, 100ms, engine_core::animation::MotionCurve::linear(),
                                          start, 42);
  }
  struct Step {
    std::chrono::milliseconds advance;
    bool animating;
    double opacity;
    std::vector<uint64_t> completed;
  };
  const Step steps[] = {
      {40ms, true, 0.6, {}},
      {40ms, true, 0.2, {}},
      {40ms, false, 0.0, {42}},
      {40ms, false, 0.0, {42}},  // reported once
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.opacity);
    clock::advance(w.tree, step.advance);
    EXPECT_EQ(pass().animating, step.animating);
    EXPECT_NEAR(w.tree.borrow()->get(tile)->paint.opacity.get(), step.opacity, 1e-9);
    EXPECT_EQ(sink.completed, step.completed);
  }
  clock::unpin(w.tree);
}

TEST_F(FramePass, ADroppedFileWaitsForTheNextFrame) {
  const NodeId well = box(w.root, at(0, 0, 100, 100));
  lay_out();
  input(in::FileDrop{40, 40, "/tmp/x.txt"});
  EXPECT_TRUE(sink.windows.empty());
  pass();
  ASSERT_FALSE(sink.windows.empty());
  EXPECT_EQ(sink.windows.front().type, WindowEventType::FileDrop);
  EXPECT_EQ(sink.windows.front().data.path, std::optional<std::string>("/tmp/x.txt"));
  const auto drops = sink.of(EventType::FileDrop);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].target, well);
}

TEST_F(FramePass, ALostDeviceEndsThePassAndIsReported) {
  frame::mark_changed(w);
  w.lose_gpu.set(true);
  const auto out = pass();
  ASSERT_TRUE(out.gpu_lost);
  EXPECT_FALSE(out.animating);
  ASSERT_FALSE(sink.windows.empty());
  EXPECT_EQ(sink.windows.front().type, WindowEventType::GpuLost);
  EXPECT_EQ(sink.windows.front().data.reason, std::optional<std::string>("destroyed"));
  EXPECT_EQ(stats().frames, 0u);
  EXPECT_EQ(sink.layouts, 0);
}

namespace {

using Rects = std::vector<std::array<std::uint32_t, 4>>;

Rects rects_of(const ShowingWindow::Shown& s) {
  Rects out;
  for (const auto& r : s.rects) out.push_back({r.x, r.y, r.width, r.height});
  return out;
}

class FramesShown : public Runtime {
 protected:
  // A window showing the frames, lending its buffer or not.
  void open(bool lends, zav::gpu::InstanceDescriptor desc = {}) {
    window = std::make_shared<ShowingWindow>(1);
    if (lends) window->buffer.assign(400 * 300 * 4, 0);
    auto made = GpuState::create(window, 400, 300, engine_render::PresentChoice{}, false,
                                 zav::gpu::Instance(desc));
    if (auto* err = std::get_if<std::string>(&made)) {
      ADD_FAILURE() << *err;
      return;
    }
    frame.gpu = std::move(std::get<0>(made));
    frame.opened = clock::now(w.tree);
  }
  void recolour(NodeId n, std::uint8_t red) {
    w.tree.borrow_mut()->get_mut(n)->paint.fill = engine_core::Color::from_rgba8(red, 0, 0);
  }
  const ShowingWindow::Shown& pass_shown() {
    const size_t before = window->shown.size();
    frame::pass(frame, w, sink, false);
    EXPECT_EQ(window->shown.size(), before + 1);
    return window->shown.back();
  }

  std::shared_ptr<ShowingWindow> window;
  frame::WindowFrame frame;
};

}  // namespace

TEST_F(FramesShown, EachFrameShowsWhatItChangedClippedToTheWindow) {
  for (bool lends : {false, true}) {
    SCOPED_TRACE(lends ? "drawn into the window's buffer" : "copied to the window");
    sink.windows.clear();
    w.show_damage.set(false);
    open(lends);
    const NodeId inside = box(w.root, at(10, 20, 50, 40));
    const NodeId edge = box(w.root, at(380, 290, 50, 50));
    recolour(inside, 10);
    recolour(edge, 10);
    frame::mark_changed(w);
    EXPECT_EQ(rects_of(pass_shown()), Rects{});  // the first frame: all of it
    EXPECT_EQ(window->shown.back().lent, lends);
    // Each changed node's box, grown by 2 px; the one at the corner cut at the window's edge.
    recolour(inside, 20);
    EXPECT_EQ(rects_of(pass_shown()), (Rects{{8, 18, 54, 44}}));
    // The frame's record: one rectangle, its share of the window.
    EXPECT_EQ(sink.frames().back().redraw, FrameRecord::Redraw::Partial);
    EXPECT_EQ(sink.frames().back().rects, 1u);
    EXPECT_DOUBLE_EQ(sink.frames().back().area, 54.0 * 44.0 / (400 * 300));
    recolour(edge, 20);
    EXPECT_EQ(rects_of(pass_shown()), (Rects{{378, 288, 22, 12}}));
    EXPECT_DOUBLE_EQ(sink.frames().back().area, 22.0 * 12.0 / (400 * 300));
    EXPECT_FALSE(window->shown.back().moved);
    // With the damage shown, the next frame also shows where the last outline was.
    w.show_damage.set(true);
    recolour(inside, 30);
    EXPECT_EQ(rects_of(pass_shown()), (Rects{{8, 18, 54, 44}}));
    w.show_damage.set(false);
    recolour(edge, 30);
    EXPECT_EQ(rects_of(pass_shown()), (Rects{{378, 288, 22, 12}, {8, 18, 54, 44}}));
    recolour(edge, 40);
    EXPECT_EQ(rects_of(pass_shown()), (Rects{{378, 288, 22, 12}}));
    EXPECT_EQ(window->shown.back().lent, lends);
    auto t = w.tree.borrow_mut();
    t->detach(w.root, inside);
    t->detach(w.root, edge);
  }
}

// A scale the window system changed with no event to tell of it is drawn at the next pass;
// the passes after it rest again.
TEST_F(FramesShown, AScaleChangedWithoutAnEventIsDrawnAtTheNextPass) {
  open(false);
  w.os_window.set(window);
  w.dpi_scaling.set(true);
  box(w.root, at(10, 10, 50, 50));
  frame::mark_changed(w);
  // (the window's scale, drawn, the scale used)
  const std::tuple<double, bool, double> steps[] = {
      {1.0, true, 1.0},  {1.0, false, 1.0}, {2.0, true, 2.0},
      {2.0, false, 2.0}, {1.5, true, 1.5},  {1.5, false, 1.5},
  };
  for (const auto& [scale, drawn, used] : steps) {
    SCOPED_TRACE(scale);
    window->scale = scale;
    const size_t frames = sink.frames().size();
    frame::pass(frame, w, sink, false);
    EXPECT_EQ(sink.frames().size(), frames + (drawn ? 1 : 0));
    EXPECT_EQ(w.scale.get(), used);
  }
}

TEST_F(FramesShown, AScrolledViewIsShownAsAMoveUnlessTheDamageWasOutlined) {
  setenv("ZAV_SCROLL_BLIT_MIN_NODES", "0", 1);  // pixels move for this short list too
  open(false);
  unsetenv("ZAV_SCROLL_BLIT_MIN_NODES");
  engine_core::node::ScrollViewState sv;
  const NodeId view = add(w.root, std::move(sv), at(0, 0, 200, 300));
  recolour(view, 255);
  const NodeId column = box(view, at(0, 0, 200, 3000));
  for (int i = 0; i < 30; ++i) recolour(box(column, at(0, 100 * i, 100, 50)), 8 * i);
  frame::mark_changed(w);
  pass_shown();
  // Each scroll by 30 px shows the strip it exposes and the scrollbar thumb's old and new
  // places; the band of rows moves up. The frame after an outlined one cannot move the
  // screen's pixels (the outline is not in them): it shows the band and the old outline.
  using Move = engine_platform::OsWindow::PixelMove;
  const Move up{0, 0, 102, 300, 0, -30};
  struct Step {
    bool outlined;
    Rects rects;
    std::optional<Move> moved;
  };
  const Step steps[] = {
      {false, {{0, 270, 200, 30}, {192, 0, 8, 39}}, up},
      {true, {{0, 270, 200, 30}, {192, 0, 8, 42}}, up},
      {false,
       {{0, 270, 200, 30}, {192, 0, 8, 45}, {0, 0, 102, 300}, {0, 270, 200, 30}, {192, 0, 8, 42}},
       std::nullopt},
      {false, {{0, 270, 200, 30}, {192, 0, 8, 48}}, up},
  };
  auto as_tuple = [](const std::optional<Move>& m) {
    return m ? std::optional(std::tuple{m->x0, m->y0, m->x1, m->y1, m->dx, m->dy}) : std::nullopt;
  };
  int n = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(++n);
    w.show_damage.set(step.outlined);
    w.tree.borrow_mut()->scroll_scroll_view_by(view, 30);
    frame::mark_changed(w);
    const auto& s = pass_shown();
    EXPECT_EQ(rects_of(s), step.rects);
    EXPECT_EQ(as_tuple(s.moved), as_tuple(step.moved));
  }
}

TEST_F(FramePass, ALostOrOutdatedSurfaceIsMadeAgainAndTheNextFrameDrawsInFull) {
  const NodeId tile = box(w.root, at(10, 10, 50, 50));
  frame::mark_changed(w);
  pass();
  int shade = 0;
  for (auto status : {zav::gpu::SurfaceStatus::Outdated, zav::gpu::SurfaceStatus::Lost}) {
    SCOPED_TRACE(status == zav::gpu::SurfaceStatus::Lost ? "lost" : "outdated");
    const auto before = stats().frames;
    frame.gpu->surface.set_next_status(status);
    shade += 50;
    w.tree.borrow_mut()->get_mut(tile)->paint.fill = engine_core::Color::from_rgba8(shade, 0, 0);
    frame::mark_changed(w);
    EXPECT_TRUE(pass().animating);  // drawn again soon
    EXPECT_EQ(stats().frames, before);
    EXPECT_TRUE(pass().animating == false);
    EXPECT_EQ(stats().frames, before + 1);
    EXPECT_EQ(sink.frames().back().redraw, FrameRecord::Redraw::Full);
    EXPECT_TRUE(frame.gpu->surface.configuration());
  }
}

// The window system asks for a frame (the window was uncovered): with a persistent target
// the whole window is shown again though nothing changed; a surface drawn straight into
// keeps what it showed.
TEST_F(FramesShown, AFrameTheWindowSystemAsksForShowsTheWholeWindowAgain) {
  for (bool copied : {true, false}) {
    SCOPED_TRACE(copied ? "persistent target" : "drawn straight to the surface");
    sink.windows.clear();
    zav::gpu::InstanceDescriptor desc;
    if (!copied) {
      desc.surface_capabilities = zav::gpu::SurfaceCapabilities{};
      desc.surface_capabilities->usages = zav::gpu::TextureUsage::RenderAttachment;
    }
    open(false, desc);
    box(w.root, at(10, 10, 50, 50));
    frame::mark_changed(w);
    pass_shown();
    const size_t shown = window->shown.size();
    EXPECT_FALSE(frame::pass(frame, w, sink, true).animating);
    ASSERT_EQ(window->shown.size(), shown + (copied ? 1 : 0));
    const auto records = sink.frames();
    ASSERT_EQ(records.size(), copied ? 2u : 1u);
    if (copied) {
      EXPECT_EQ(rects_of(window->shown.back()), Rects{});
      EXPECT_EQ(records.back().redraw, FrameRecord::Redraw::Nothing);
    }
    frame::pass(frame, w, sink, false);  // not asked: nothing new to show
    EXPECT_EQ(window->shown.size(), shown + (copied ? 1 : 0));
  }
}

TEST_F(FramePass, ThePresentModeFollowsTheWindowsSettingFromTheNextFrame) {
  using P = zav::gpu::PresentMode;
  for (bool offered : {true, false}) {
    SCOPED_TRACE(offered ? "mailbox offered" : "fifo only");
    zav::gpu::InstanceDescriptor desc;
    desc.surface_capabilities = zav::gpu::SurfaceCapabilities{};
    if (offered) desc.surface_capabilities->present_modes = {P::Fifo, P::Mailbox};
    w.present_mode.set(0);
    auto made = GpuState::create(nullptr, 400, 300, frame::present_choice(w), false,
                                 zav::gpu::Instance(desc));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GpuState>>(made));
    frame.gpu = std::move(std::get<0>(made));
    EXPECT_EQ(frame.gpu->config.present_mode, P::AutoVsync);
    const std::pair<std::uint8_t, P> steps[] = {{1, offered ? P::Mailbox : P::AutoVsync},
                                                {1, offered ? P::Mailbox : P::AutoVsync},
                                                {0, P::AutoVsync},
                                                {1, offered ? P::Mailbox : P::AutoVsync}};
    for (const auto& [setting, mode] : steps) {
      w.present_mode.set(setting);
      pass();
      EXPECT_EQ(frame.gpu->config.present_mode, mode);
      EXPECT_EQ(frame.gpu->surface.configuration()->present_mode, mode);
    }
  }
}

TEST_F(FramePass, GpuReportsBecomeWindowEventsAndALossEndsTheFrame) {
  // An error is reported and the frame goes on.
  box(w.root, at(10, 10, 50, 50));
  frame::mark_changed(w);
  w.provoke_gpu_error.set(true);
  auto out = pass();
  EXPECT_FALSE(out.gpu_lost);
  EXPECT_FALSE(w.provoke_gpu_error.get());
  ASSERT_FALSE(sink.windows.empty());
  EXPECT_EQ(sink.windows.front().type, WindowEventType::GpuError);
  EXPECT_EQ(sink.windows.front().data.message,
            std::optional<std::string>(
                "create_texture \"zav refused texture\": size 0x0 is outside 1..8192 on a side"));
  EXPECT_EQ(stats().frames, 1u);
  // A loss with the driver's own words.
  sink.windows.clear();
  frame::mark_changed(w);
  frame.gpu->device.lose("the driver was reset");
  out = pass();
  EXPECT_EQ(out.gpu_lost, std::optional<std::string>("the driver was reset"));
  ASSERT_EQ(sink.window_types(), std::vector<WindowEventType>{WindowEventType::GpuLost});
  EXPECT_EQ(sink.windows[0].data.reason, std::optional<std::string>("unknown"));
  EXPECT_EQ(sink.windows[0].data.message, std::optional<std::string>("the driver was reset"));
  EXPECT_EQ(stats().frames, 1u);
}

// A present setting that leaves the surface's mode as it was (no low-latency mode offered)
// leaves its configuration alone: the next frame shows only what changed, not all of it
// again as after a new configuration.
TEST_F(FramesShown, APresentSettingThatKeepsTheModeKeepsTheSurfaceAsConfigured) {
  open(true);
  const NodeId tile = box(w.root, at(10, 20, 50, 40));
  recolour(tile, 100);
  frame::mark_changed(w);
  EXPECT_EQ(rects_of(pass_shown()), Rects{});
  w.present_mode.set(1);
  recolour(tile, 200);
  EXPECT_EQ(rects_of(pass_shown()), (Rects{{8, 18, 54, 44}}));
  EXPECT_EQ(frame.gpu->config.present_mode, zav::gpu::PresentMode::AutoVsync);
  EXPECT_EQ(sink.frames().back().redraw, FrameRecord::Redraw::Partial);
}

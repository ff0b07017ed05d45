// The frame pass of an open window on the CPU device, seen through a recording sink.
#include <cstdint>
#include <optional>

#include "engine_app/frame.h"
#include "runtime_fixture.h"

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
  // The records the frame events carried, in order.
  std::vector<FrameRecord> announced() const {
    std::vector<FrameRecord> out;
    for (const auto& d : sink.windows)
      if (d.type == WindowEventType::Frame) out.push_back(d.data.frame_record.value());
    return out;
  }

  frame::WindowFrame frame;
};

}  // namespace

TEST_F(FramePass, DrawsWhatChangedAndCountsTheFramesItSkips) {
  box(w.root, at(10, 10, 50, 50));
  struct Step {
    const char* what;
    bool change;
    std::uint32_t width;
    bool drawn;
  };
  const Step steps[] = {
      {"a changed tree", true, 400, true},       {"nothing new", false, 400, false},
      {"a new size", false, 200, true},          {"no area", true, 0, false},
      {"a changed tree again", true, 300, true},
  };
  std::uint64_t drawn = 0, skipped = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change) frame::mark_changed(w);
    w.width.set(step.width);
    const int layouts = sink.layouts;
    const auto out = pass();
    EXPECT_FALSE(out.gpu_lost);
    (step.drawn ? drawn : skipped) += 1;
    const auto s = stats();
    EXPECT_EQ(s.frames, drawn);
    EXPECT_EQ(s.skipped, skipped);
    const auto records = announced();
    ASSERT_EQ(records.size(), drawn);
    if (step.drawn) {
      EXPECT_EQ(sink.layouts, layouts + 1);
      EXPECT_EQ(records.back().frame, drawn);
      EXPECT_EQ(records.back().width, step.width);
      EXPECT_EQ(records.back().height, 300u);
      EXPECT_EQ(records.back().nodes, 2u);
      ASSERT_TRUE(s.last);
      EXPECT_EQ(s.last->frame, drawn);
    }
  }
  EXPECT_EQ(announced().front().redraw, FrameRecord::Redraw::Full);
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

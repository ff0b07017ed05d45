// An open window's OS input and its window request, seen through a recording sink.
#include <cmath>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "engine_app/open_window.h"
#include "engine_platform/cursors.h"
#include "engine_platform/fake_backend.h"
#include "runtime_fixture.h"
#include "showing_window.h"

using namespace runtime_fixture;
using engine_core::node::Cursor;

namespace {

// Fixture for OS input: it inherits the 400x300 window cells `w` and the recording `sink` from
// Runtime and adds the OpenWindow state that on_input reads and updates.
class OpenWindowInput : public Runtime {
 protected:
  // Hands one OS event to on_input along with the OpenWindow state, the cells and the sink. Tests
  // then read the outcome from `sink`, `w` or `open`.
  void os(in::InputEvent ev) { open_window::on_input(open, w, sink, ev); }
  // The modifiers state is reached through a function rather than through the fixture, so it
  // outlives each test. Resetting it stops shift pressed in one test from stamping events in the
  // next.
  ~OpenWindowInput() override { listeners::modifiers_state() = {}; }

  // Default-constructed, so it has no gpu until a test moves one in. Cursor tests read
  // `open.cursor` after each move.
  open_window::OpenWindow open;
};

}  // namespace

// Each OS setting must come out as exactly one window event of the matching type, carrying the
// flag the OS sent.
TEST_F(OpenWindowInput, SettingsFromTheOsBecomeWindowEvents) {
  struct Case {
    in::InputEvent event;
    WindowEventType type;
    // A pointer to member chooses which optional field of EventData a case checks, so one loop
    // covers reduced motion, contrast, dark scheme and active.
    std::optional<bool> EventData::*flag;
    std::optional<bool> expect;
  };
  const Case cases[] = {
      {in::ReducedMotion{true}, WindowEventType::ReducedMotion, &EventData::reduced_motion, true},
      {in::HighContrast{false}, WindowEventType::HighContrast, &EventData::high_contrast, false},
      {in::ColorScheme{true}, WindowEventType::ColorScheme, &EventData::dark, true},
      {in::Active{true}, WindowEventType::Active, &EventData::active, true},
      {in::Active{false}, WindowEventType::Active, &EventData::active, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(window_event_name(c.type));
    // Clearing first means window_types lists only this case's events.
    sink.windows.clear();
    os(c.event);
    // ASSERT ends the iteration before windows[0] is read when nothing was delivered.
    ASSERT_EQ(sink.window_types(), std::vector<WindowEventType>{c.type});
    EXPECT_EQ(sink.windows[0].data.*c.flag, c.expect);
  }
  // The active flag is reported only when it changes.
  sink.windows.clear();
  // The previous case already left active false, so sending false again must deliver nothing.
  os(in::Active{false});
  EXPECT_TRUE(sink.windows.empty());
  os(in::ScaleFactor{2.0});
  ASSERT_EQ(sink.window_types(), std::vector<WindowEventType>{WindowEventType::ScaleFactor});
  // Exact comparison is sound here because 2.0 is exactly representable.
  EXPECT_EQ(sink.windows[0].data.scale_factor, 2.0);
}

// With DPI scaling on, the window follows the OS's factor up and down (moved between
// screens) and is drawn again.
TEST_F(OpenWindowInput, TheScaleFollowsTheOsWindowBothWays) {
  namespace ep = engine_platform;
  // The script queues OS events for the fake backend. std::get throws if the factory returned its
  // other alternative instead of a backend.
  auto script = std::make_shared<ep::FakeScript>();
  auto made = ep::fake_backend_factory(script)();
  auto& backend = std::get<std::unique_ptr<ep::Backend>>(made);
  std::string error;
  // create_window writes into `error` on failure, and the assertion prints it.
  w.os_window.set(backend->create_window(ep::WindowRequest{}, error));
  ASSERT_TRUE(w.os_window.get()) << error;
  // DPI scaling must be on before the steps; the end of the test shows that with it off the factor
  // is ignored.
  w.dpi_scaling.set(true);
  // The id addresses each posted event to this window.
  const ep::WindowId id = w.os_window.get()->id();
  // A factor the OS cannot mean (zero, negative, not finite) counts as 1.
  const std::pair<double, double> steps[] = {{2.0, 2.0}, {1.0, 1.0}, {1.5, 1.5},  {1.25, 1.25},
                                             {0.0, 1.0}, {3.0, 3.0}, {-2.0, 1.0}, {NAN, 1.0}};
  for (const auto& [factor, used] : steps) {
    SCOPED_TRACE(factor);
    // The factor first reaches the fake OS window through the backend: post queues it and pump
    // delivers it. The callback drops whatever window events result.
    script->post(id, ep::os::ScaleFactorChanged{factor});
    backend->pump(false, [](ep::WindowId, ep::WindowEvent) {});
    // Clearing the flag means the check below proves that this step, not an earlier one, marked
    // the tree for drawing again.
    w.tree.borrow_mut()->changed = false;
    os(in::ScaleFactor{factor});
    // For example, step {0.0, 1.0} sends zero and expects the fallback 1. NAN also falls back to
    // 1, so the equality check still works.
    EXPECT_EQ(w.scale.get(), used);
    EXPECT_TRUE(w.tree.borrow()->changed);
  }
  // Scaling turned off: one device pixel a logical pixel again.
  w.dpi_scaling.set(false);
  // With scaling off, a factor of 2 leaves the cell at 1.
  os(in::ScaleFactor{2.0});
  EXPECT_EQ(w.scale.get(), 1.0);
}

TEST_F(OpenWindowInput, AResizeStoresThePhysicalSizeAndReportsIt) {
  // 321.7 is truncated to 321 rather than rounded. A zero height is stored as zero.
  os(in::Resize{321.7f, 0.0f});
  EXPECT_EQ(w.width.get(), 321u);
  EXPECT_EQ(w.height.get(), 0u);
  ASSERT_EQ(sink.window_types(), std::vector<WindowEventType>{WindowEventType::Resize});
  // The event carries the unrounded float width, while the cell keeps the truncated integer.
  EXPECT_FLOAT_EQ(static_cast<float>(*sink.windows[0].data.width), 321.7f);
  // Past what a pixel count holds: the largest; negative or unknown: none.
  const struct {
    float width, height;
    std::uint32_t stored_width, stored_height;
  } sizes[] = {
      {5e9f, INFINITY, 4294967295u, 4294967295u},
      {-3.0f, NAN, 0, 0},
      {4294967295.0f, 1.9f, 4294967295u, 1},
  };
  for (const auto& s : sizes) {
    os(in::Resize{s.width, s.height});
    EXPECT_EQ(w.width.get(), s.stored_width) << s.width;
    EXPECT_EQ(w.height.get(), s.stored_height) << s.height;
  }
}

TEST_F(OpenWindowInput, ModifiersFromTheOsStampLaterEventsAndTheCursorFollowsThePointer) {
  // This box covers the point (10,10) used below, and is the only node with a cursor.
  const NodeId link = box(w.root, at(0, 0, 100, 100));
  w.tree.borrow_mut()->get_mut(link)->cursor.mut() = Cursor::from_name("pointer");
  lay_out();
  // The checks below show the first flag is shift and the second is ctrl. A modifier change alone
  // delivers no node events.
  os(in::ModifiersChanged{{true, false, false, false}});
  EXPECT_TRUE(sink.nodes.empty());
  // The press inside the box is stamped with the stored modifiers, and the cursor becomes the
  // box's "pointer".
  os(in::PointerDown{in::PointerButton::Primary, 10, 10});
  const auto downs = sink.of(EventType::PointerDown);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].data.shift, std::optional<bool>(true));
  EXPECT_EQ(downs[0].data.ctrl, std::optional<bool>(false));
  EXPECT_EQ(open.cursor, *Cursor::from_name("pointer"));
  // Moving to (200,200) leaves the box. The root under that point has no cursor, so the default is
  // used.
  os(in::PointerMove{200, 200});
  EXPECT_EQ(open.cursor, Cursor());
}

TEST(WindowRequest, AsksForTheLogicalSizeAndTheCellsSettings) {
  WindowCells w;
  w.width = make_cell<uint32_t>(801);
  w.height = make_cell<uint32_t>(600);
  // At scale 2 the logical size is half the device size: 801/2 = 400.5 and 600/2 = 300.
  w.scale.set(2.0);
  w.min_size.set({100.0, 50.0});
  w.decorations.set(false);
  w.pending_maximize.set(true);
  // A 1x1 icon given four bytes.
  w.icon.set(WindowIcon{std::vector<uint8_t>(4, 255), 1, 1});
  // The checks below show the third argument becomes the request's index and the fourth its max
  // frames.
  const auto r = open_window::window_request(w, "Notes", 3, 7);
  EXPECT_EQ(r.title, "Notes");
  EXPECT_EQ(r.width, 401u);  // 400.5 rounds away from zero
  EXPECT_EQ(r.height, 300u);
  EXPECT_EQ(r.min_size, (std::pair{100.0, 50.0}));
  EXPECT_FALSE(r.decorations);
  EXPECT_TRUE(r.maximized);
  EXPECT_EQ(r.index, 3u);
  EXPECT_EQ(r.max_frames, std::optional<uint32_t>(7));
  ASSERT_TRUE(r.icon);
  EXPECT_EQ(r.icon->width, 1u);
  // A minimum on one side alone is asked for as it is; none on either side asks for none.
  using Min = std::optional<std::pair<double, double>>;
  // Each entry pairs the minimum set in the cells with the min_size expected in the request.
  const std::pair<std::pair<double, double>, Min> mins[] = {
      {{320.0, 0.0}, std::pair{320.0, 0.0}},
      {{0.0, 240.0}, std::pair{0.0, 240.0}},
      {{0.0, 0.0}, std::nullopt},
  };
  for (const auto& [set, asked] : mins) {
    SCOPED_TRACE(set.first);
    // Only min_size changes between requests; `w` keeps the other settings made above.
    w.min_size.set(set);
    EXPECT_EQ(open_window::window_request(w, "", 0, std::nullopt).min_size, asked);
  }
}

// Opening takes the window system's size, scale and pending minimise into the cells.
TEST_F(OpenWindowInput, OpeningTakesTheOsWindowsSizeAndScale) {
  struct Case {
    const char* what;
    std::uint32_t width, height;
    double scale;
    bool dpi_scaling, minimize;
    std::uint32_t want_width, want_height;
    double want_scale;
  };
  // In the first case scale stays 1 because DPI scaling is off, even though the OS reports 2. In
  // the third case one zero side is enough to keep the cells' 400x300.
  const Case cases[] = {
      {"its size", 640, 480, 2.0, false, false, 640, 480, 1.0},
      {"its scale", 640, 480, 2.0, true, true, 640, 480, 2.0},
      {"no size yet: the cells' own", 0, 480, 1.5, true, false, 400, 300, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fake OS window whose reported size and scale the case sets. Opening also writes minimized
    // back into it.
    auto window = std::make_shared<ShowingWindow>(1);
    window->width = c.width;
    window->height = c.height;
    window->scale = c.scale;
    // The cells are reset on each pass because open writes the size and scale into them.
    w.width.set(400);
    w.height.set(300);
    w.scale.set(1.0);
    w.dpi_scaling.set(c.dpi_scaling);
    w.pending_minimize.set(c.minimize);
    // open yields either an OpenWindow or something else; the assertion requires the former.
    auto made = open_window::open(w, window);
    ASSERT_TRUE(std::holds_alternative<open_window::OpenWindow>(made));
    EXPECT_EQ(w.width.get(), c.want_width);
    EXPECT_EQ(w.height.get(), c.want_height);
    EXPECT_EQ(w.scale.get(), c.want_scale);
    EXPECT_EQ(window->minimized, c.minimize);
    EXPECT_EQ(w.os_window.get(), window);
    // With these cells, open records transparency as off and partial redraw as on.
    EXPECT_EQ(w.transparent_active.get(), std::optional<bool>(false));
    EXPECT_EQ(w.partial_redraw_active.get(), std::optional<bool>(true));
    // The GPU surface is configured with the same final size that ended up in the cells.
    const auto& g = *std::get<open_window::OpenWindow>(made).gpu;
    EXPECT_EQ(g.config.width, c.want_width);
    EXPECT_EQ(g.config.height, c.want_height);
  }
}

// Frames are paced to the display's refresh rate (60 Hz when it tells none that makes sense)
// unless low latency was asked for and the surface offers it.
TEST(FrameInterval, FollowsTheDisplayUnlessLowLatency) {
  using P = zav::gpu::PresentMode;
  using V = engine_render::PresentChoice::Value;
  // One sixtieth of a second in nanoseconds, truncated: 16666666.67 becomes 16666666.
  constexpr std::int64_t k60 = 16666666;
  struct Case {
    V choice;
    std::vector<P> offered;
    double hz;
    std::optional<std::int64_t> interval;
  };
  // 144 Hz gives 1e9/144 = 6944444 ns, 1 Hz gives a whole second and 1000 Hz gives 1e6 ns. 0.5,
  // 1001, 0 and NaN fall outside the accepted rates and fall back to k60.
  const Case cases[] = {
      {V::Vsync, {P::Fifo}, 0, k60},
      {V::Vsync, {P::Fifo}, 144, 6944444},
      {V::Vsync, {P::Fifo}, 1, 1000000000},
      {V::Vsync, {P::Fifo}, 0.5, k60},
      {V::Vsync, {P::Fifo}, 1000, 1000000},
      {V::Vsync, {P::Fifo}, 1001, k60},
      {V::Vsync, {P::Fifo}, std::nan(""), k60},
      {V::Vsync, {P::Fifo, P::Mailbox}, 50, 20000000},
      {V::LowLatency, {P::Fifo, P::Mailbox}, 50, std::nullopt},
      {V::LowLatency, {P::Fifo}, 50, 20000000},  // not offered: paced after all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hz) + (c.choice == V::LowLatency ? " low latency" : ""));
    auto window = std::make_shared<ShowingWindow>(1);
    window->hz = c.hz;
    zav::gpu::InstanceDescriptor desc;
    // Setting the capabilities lets the case choose which present modes the surface offers.
    desc.surface_capabilities = zav::gpu::SurfaceCapabilities{};
    desc.surface_capabilities->present_modes = c.offered;
    engine_render::PresentChoice choice;
    choice.value = c.choice;
    auto made = GpuState::create(window, 400, 300, choice, false, zav::gpu::Instance(desc));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GpuState>>(made));
    open_window::OpenWindow open;
    open.gpu = std::move(std::get<0>(made));
    // An empty result means frames are not paced; otherwise it is a duration whose count is in
    // nanoseconds.
    const auto got = open_window::frame_interval(open);
    EXPECT_EQ(got ? std::optional(got->count()) : std::nullopt, c.interval);
  }
  // An OpenWindow without a gpu has no interval.
  EXPECT_EQ(open_window::frame_interval(open_window::OpenWindow{}), std::nullopt);
}

// The cursor under the pointer: the pressed (captured) node's, a hand over a link and the
// text cursor over selectable text, a node's own, else the nearest ancestor's. The OS
// window is told only when it changes.
TEST_F(OpenWindowInput, TheCursorIsTheOneTheNodeOrTextUnderThePointerAsksFor) {
  auto made = GpuState::create(nullptr, 400, 300, engine_render::PresentChoice{}, false);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<GpuState>>(made));
  open.gpu = std::move(std::get<0>(made));  // its text renderer measures the text
  auto window = std::make_shared<ShowingWindow>(1);
  // The fake window counts each time it is told a cursor in `cursor_sets` and keeps the last one.
  w.os_window.set(window);
  // `linked`: the bytes of the text the link spans from its start, none when 0.
  auto text_node = [&](bool selectable, std::size_t linked, std::optional<const char*> own) {
    node::TextState state;
    state.text = "see docs here";
    state.options.selectable = selectable;
    if (linked) {
      node::TextSpan link;
      link.start = 0;
      link.end = linked;
      link.link = "https://docs";
      state.options.spans = {link};
    }
    const NodeId id = add(w.root, std::move(state), at(0, 0, 200, 30));
    if (own) w.tree.borrow_mut()->get_mut(id)->cursor.mut() = Cursor::from_name(*own);
    return id;
  };
  // The panel is the only node with a cursor in the lower region. Its child `inner` has none of
  // its own, so it takes the panel's "grab".
  const NodeId panel = box(w.root, at(0, 100, 200, 100));
  w.tree.borrow_mut()->get_mut(panel)->cursor.mut() = Cursor::from_name("grab");
  const NodeId inner = box(panel, at(10, 10, 50, 50));
  struct Case {
    const char* what;
    bool selectable;
    std::size_t linked;
    std::optional<const char*> own;
    double x, y;
    std::optional<const char*> want;  // none: the default arrow
  };
  const Case cases[] = {
      {"a link", false, 13, std::nullopt, 10, 10, "pointer"},
      {"a link in selectable text", true, 13, std::nullopt, 10, 10, "pointer"},
      {"selectable text", true, 0, std::nullopt, 10, 10, "text"},
      {"plain text", false, 0, std::nullopt, 10, 10, std::nullopt},
      {"text with its own cursor", true, 13, "wait", 10, 10, "wait"},
      {"past the end of the link", false, 13, std::nullopt, 190, 10, std::nullopt},
      {"selectable words after a link", true, 3, std::nullopt, 70, 10, "text"},
      {"plain words after a link", false, 3, std::nullopt, 70, 10, std::nullopt},
      {"a node inside a panel", false, 0, std::nullopt, 20, 120, "grab"},
      {"nothing", false, 0, std::nullopt, 390, 290, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const NodeId t = text_node(c.selectable, c.linked, c.own);
    lay_out();
    // A snapshot taken before the move: the window should be told once more only if the wanted
    // cursor differs from the previous case's.
    const int sets = window->cursor_sets;
    const Cursor before = open.cursor;
    os(in::PointerMove{c.x, c.y});
    const Cursor want = c.want ? *Cursor::from_name(*c.want) : Cursor();
    EXPECT_EQ(open.cursor, want);
    EXPECT_EQ(window->cursor_sets, sets + (want == before ? 0 : 1));
    // The window always ends up showing the icon named by the wanted cursor, or "default" when
    // none is wanted.
    EXPECT_EQ(window->cursor, engine_platform::WindowCursor(*engine_platform::cursor_icon_from_name(
                                  c.want.value_or("default"))));
    os(in::PointerMove{c.x, c.y});
    EXPECT_EQ(window->cursor_sets, sets + (want == before ? 0 : 1));  // unchanged: not told
    // Detaching leaves the next case's text node as the only one in the top region.
    w.tree.borrow_mut()->detach(w.root, t);
  }
  // A press captures the node: its cursor stays while the pointer moves elsewhere.
  lay_out();
  // The pointer goes over `inner` first so the cursor is "grab" before capture.
  os(in::PointerMove{20, 120});
  // Capture keeps `inner`'s cursor while the pointer moves to empty space.
  w.tree.borrow_mut()->set_pointer_capture(inner);
  os(in::PointerMove{390, 290});
  EXPECT_EQ(open.cursor, *Cursor::from_name("grab"));
  // NodeId::none() releases the capture, so the next move falls back to the default.
  w.tree.borrow_mut()->set_pointer_capture(NodeId::none());
  os(in::PointerMove{390, 290});
  EXPECT_EQ(open.cursor, Cursor());
  // Drops the cells' reference to the fake window.
  w.os_window.set(nullptr);
}

// A node's own cursor image shows once the loop has made it into an OS cursor; until then
// the window shows the default arrow.
TEST_F(OpenWindowInput, ANodesCursorImageShowsOnceMade) {
  namespace ep = engine_platform;
  auto window = std::make_shared<ShowingWindow>(1);
  w.os_window.set(window);
  // register_image yields an ImageRef in the variant; here it is an 8x8 image of 8*8*4 bytes.
  auto image = std::get<ep::cursors::ImageRef>(
      ep::cursors::register_image(std::vector<std::uint8_t>(8 * 8 * 4, 255), 8, 8, 1, 1));
  const NodeId tile = box(w.root, at(0, 0, 100, 100));
  w.tree.borrow_mut()->get_mut(tile)->cursor.mut() = Cursor::custom(image->id, image);
  lay_out();
  os(in::PointerMove{10, 10});
  // The node's cursor is already the custom one for this id, yet the window is given the default
  // arrow because no OS cursor exists yet.
  EXPECT_EQ(open.cursor, Cursor::custom(image->id));
  EXPECT_EQ(window->cursor_sets, 1);
  EXPECT_EQ(window->cursor, ep::WindowCursor(ep::CursorIcon::Default));

  auto made = ep::fake_backend_factory(std::make_shared<ep::FakeScript>())();
  // Flushing on a backend turns the registered images into OS cursors, so get now finds one for
  // the id.
  ep::cursors::flush(*std::get<std::unique_ptr<ep::Backend>>(made));
  const auto os_cursor = ep::cursors::get(image->id);
  ASSERT_TRUE(os_cursor);
  // Moving away changes the node cursor back to default, which counts as a second set even though
  // the window already shows the arrow. Moving back makes the third, now with the OS cursor.
  os(in::PointerMove{200, 200});
  EXPECT_EQ(window->cursor, ep::WindowCursor(ep::CursorIcon::Default));
  os(in::PointerMove{10, 10});
  EXPECT_EQ(window->cursor_sets, 3);
  EXPECT_EQ(window->cursor, ep::WindowCursor(os_cursor));
  w.os_window.set(nullptr);
}

// After a resize the cells follow the OS window's state: maximized (reported when it
// changed), minimized and fullscreen.
TEST_F(OpenWindowInput, AResizeReadsTheOsWindowsState) {
  auto window = std::make_shared<ShowingWindow>(1);
  w.os_window.set(window);
  struct Step {
    bool maximized, minimized, fullscreen;
    std::vector<WindowEventType> events;
  };
  using T = WindowEventType;
  // The first step turns maximized on, so a Maximized event follows the Resize. The second keeps
  // it on, so only Resize is sent. The third turns it off, so Maximized is sent again, carrying
  // false.
  const Step steps[] = {
      {true, true, true, {T::Resize, T::Maximized}},
      {true, false, false, {T::Resize}},
      {false, false, true, {T::Resize, T::Maximized}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.maximized);
    window->maximized = s.maximized;
    window->minimized = s.minimized;
    window->fullscreen = s.fullscreen;
    sink.windows.clear();
    os(in::Resize{300, 200});
    EXPECT_EQ(sink.window_types(), s.events);
    if (s.events.size() > 1) {
      EXPECT_EQ(sink.windows[1].data.maximized, std::optional<bool>(s.maximized));
    }
    // The pending flags and fullscreen mirror whatever the OS window reported at the resize.
    EXPECT_EQ(w.pending_maximize.get(), s.maximized);
    EXPECT_EQ(w.pending_minimize.get(), s.minimized);
    EXPECT_EQ(w.fullscreen.get(), s.fullscreen);
  }
  w.os_window.set(nullptr);
}

// A window smaller than its minimum size asks the window system for at least that size,
// in logical pixels; a large enough, maximized or fullscreen window asks for nothing.
TEST(GrowToMinimum, AsksForTheMissingSizeOnly) {
  using Size = std::pair<double, double>;
  struct Case {
    const char* what;
    Size minimum;
    std::uint32_t width, height;
    double scale;
    bool maximized, fullscreen;
    std::optional<Size> asked;
  };
  // Each side asked for is the larger of the minimum and the current logical side. For example,
  // 400x200 device pixels at scale 2 are 200x100, and a minimum of 250x80 asks for 250x100. A
  // negative factor counts as 1, so 200x100 already meets 100x50.
  const Case cases[] = {
      {"large enough", {100, 50}, 200, 100, 1, false, false, std::nullopt},
      {"exactly the minimum", {200, 100}, 200, 100, 1, false, false, std::nullopt},
      {"too short", {100, 150}, 200, 100, 1, false, false, Size{200, 150}},
      {"too narrow", {250, 50}, 200, 100, 1, false, false, Size{250, 100}},
      {"both", {250, 150}, 200, 100, 1, false, false, Size{250, 150}},
      {"scaled: 400x200 device pixels are 200x100",
       {250, 80},
       400,
       200,
       2,
       false,
       false,
       Size{250, 100}},
      {"scaled and large enough", {200, 100}, 400, 200, 2, false, false, std::nullopt},
      {"a factor that means nothing counts as 1",
       {250, 80},
       200,
       100,
       std::nan(""),
       false,
       false,
       Size{250, 100}},
      {"a zero factor counts as 1", {250, 80}, 200, 100, 0, false, false, Size{250, 100}},
      {"a negative factor counts as 1", {100, 50}, 200, 100, -2, false, false, std::nullopt},
      {"maximized", {250, 150}, 200, 100, 1, true, false, std::nullopt},
      {"fullscreen", {250, 150}, 200, 100, 1, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WindowCells w;
    auto window = std::make_shared<ShowingWindow>(1);
    window->width = c.width;
    window->height = c.height;
    window->scale = c.scale;
    window->maximized = c.maximized;
    window->fullscreen = c.fullscreen;
    w.min_size.set(c.minimum);
    // Because no window is attached yet, size_requests records only the second call.
    open_window::grow_to_minimum(w);  // no OS window yet: nothing to ask
    w.os_window.set(window);
    open_window::grow_to_minimum(w);
    const auto want = c.asked ? std::vector<Size>{*c.asked} : std::vector<Size>{};
    // At most one request is made, and it is made only when a side falls short.
    EXPECT_EQ(window->size_requests, want);
  }
}

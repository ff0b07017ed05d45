// The input pipeline as the binding drives it, seen through a recording sink.
#include <chrono>

#include "engine_app/clock.h"
#include "engine_app/dock.h"
#include "engine_app/files.h"
#include "engine_app/terminal.h"
#include "engine_app/touch.h"
#include "runtime_fixture.h"
#include "showing_window.h"
#include "engine_platform/chrome.h"

using namespace runtime_fixture;
using namespace std::chrono_literals;
using Seq = std::vector<std::pair<EventType, NodeId>>;

TEST_F(Runtime, APressAndReleaseBubbleFromTheTargetThenClickIt) {
  // The press point (20,20) lies inside button (10..60, 10..40), which sits inside panel, so each
  // delivery routes button, panel, root.
  const NodeId panel = box(w.root, at(0, 0, 200, 100));
  const NodeId button = box(panel, at(10, 10, 50, 30));
  lay_out();
  input(in::PointerDown{in::PointerButton::Primary, 20, 20});
  input(in::PointerUp{in::PointerButton::Primary, 25, 22});
  const std::vector<NodeId> route{button, panel, w.root};
  for (EventType type : {EventType::PointerDown, EventType::PointerUp, EventType::Click}) {
    SCOPED_TRACE(event_name(type));
    const auto got = sink.of(type);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target, button);
    EXPECT_EQ(got[0].route, route);
    EXPECT_EQ(got[0].data.button, std::optional<std::string>("primary"));
    EXPECT_EQ(got[0].data.shift, std::optional<bool>(false));
  }
  // point holds the press position in window coordinates; PointerUp keeps its own position,
  // (25,22), in window_x.
  EXPECT_EQ(sink.of(EventType::PointerDown)[0].point, (std::pair{20.0, 20.0}));
  EXPECT_EQ(sink.of(EventType::PointerUp)[0].data.window_x, 25.0);
  // An event nobody on its route listens for never reaches the sink.
  sink.listener = [&](NodeId n, EventType t) { return t != EventType::PointerMove || n == w.root; };
  input(in::PointerMove{20, 20});
  EXPECT_EQ(sink.of(EventType::PointerMove).size(), 1u);
  // With no listener for moves anywhere, the second move is dropped and the count stays at 1.
  sink.listener = [](NodeId, EventType t) { return t != EventType::PointerMove; };
  input(in::PointerMove{21, 20});
  EXPECT_EQ(sink.of(EventType::PointerMove).size(), 1u);
  // The release ended the press: a second release clicks nothing.
  input(in::PointerUp{in::PointerButton::Primary, 25, 22});
  EXPECT_EQ(sink.of(EventType::Click).size(), 1u);
}

TEST_F(Runtime, HoverLeavesInnermostFirstAndEntersOutermostFirstWithoutBubbling) {
  const NodeId a = box(w.root, at(0, 0, 100, 50));
  const NodeId a1 = box(a, at(10, 10, 20, 20));
  const NodeId b = box(w.root, at(200, 0, 100, 50));
  lay_out();
  // The first move lands on a1 (10..30) inside a; the second lands on b (200..300).
  input(in::PointerMove{15, 15});
  input(in::PointerMove{250, 20});
  std::vector<std::pair<EventType, NodeId>> hover;
  for (const auto& d : sink.nodes) {
    if (d.type != EventType::PointerEnter && d.type != EventType::PointerLeave) continue;
    hover.emplace_back(d.type, d.target);
    // Hover events do not bubble: each route holds only its target.
    EXPECT_EQ(d.route, std::vector<NodeId>{d.target});
  }
  // Entering goes outermost first (root, a, a1) and leaving goes innermost first (a1, a). The root
  // is never left because the pointer stays inside it.
  const Seq want{{EventType::PointerEnter, w.root}, {EventType::PointerEnter, a},
                 {EventType::PointerEnter, a1},     {EventType::PointerLeave, a1},
                 {EventType::PointerLeave, a},      {EventType::PointerEnter, b}};
  EXPECT_EQ(hover, want);
}

TEST_F(Runtime, TabMovesFocusAndNamesTheOtherNode) {
  const NodeId first = focusable(w.root, at(0, 0, 50, 50));
  const NodeId second = focusable(w.root, at(60, 0, 50, 50));
  lay_out();
  // With nothing focused, the first Tab's key_down goes to the root and focuses first. The second
  // Tab's key_down goes to first, which is then unfocused before second is focused.
  press(in::Key::Tab, "tab");
  press(in::Key::Tab, "tab");
  const Seq want{{EventType::KeyDown, w.root},
                 {EventType::Focus, first},
                 {EventType::KeyDown, first},
                 {EventType::Unfocus, first},
                 {EventType::Focus, second}};
  EXPECT_EQ(sink.sequence(), want);
  const auto focus = sink.of(EventType::Focus);
  // related names the other node of the change: none on the first focus, the node losing focus on
  // focus, and the node gaining focus on unfocus.
  EXPECT_EQ(focus[0].data.related, NodeId::none());
  EXPECT_EQ(focus[0].data.focus_visible, std::optional<bool>(true));
  EXPECT_EQ(focus[1].data.related, first);
  EXPECT_EQ(sink.of(EventType::Unfocus)[0].data.related, second);
}

TEST_F(Runtime, EnterClicksTheFocusedNodeUnlessItsKeyDownWasCancelled) {
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "not cancelled");
    // The sink is reset on each pass; the node is added fresh each time and focused directly.
    sink.nodes.clear();
    sink.cancel.clear();
    const NodeId node = focusable(w.root, at(0, 0, 50, 50));
    lay_out();
    w.tree.borrow_mut()->focused = node;
    // Cancelling KeyDown is expected to suppress the click that Enter would otherwise give the
    // focused node.
    if (cancelled) sink.cancel.insert(EventType::KeyDown);
    press(in::Key::Enter, "enter");
    const auto keys = sink.of(EventType::KeyDown);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_TRUE(keys[0].data.cancellable);
    EXPECT_EQ(keys[0].data.key, std::optional<std::string>("enter"));
    EXPECT_EQ(sink.of(EventType::Click).size(), cancelled ? 0u : 1u);
  }
}

// A cancelled key_down holds back the text its key types, and only that: after the key
// is released, typed text (an input method's commit) reaches the field again.
TEST_F(Runtime, ACancelledKeyDownHoldsBackItsOwnTextOnly) {
  const NodeId field = add(w.root, engine_core::node::TextFieldState::create("", "Roboto", 400, 16),
                           at(0, 0, 200, 40));
  lay_out();
  w.tree.borrow_mut()->focused = field;
  auto text = [&] { return w.tree.borrow()->get(field)->kind.text_input()->text; };
  sink.cancel.insert(EventType::KeyDown);
  // The fields are read here as pressed, not repeated, and the key's name.
  input(in::KeyInput{true, false, "a"});
  // This text belongs to the cancelled key press, so the field stays empty.
  input(in::Text{"a"});
  EXPECT_EQ(text(), "");
  // Once the key is released, the next text ("x") is typed normally.
  input(in::KeyInput{false, false, "a"});
  input(in::Text{"x"});
  EXPECT_EQ(text(), "x");
  // Not cancelled: the key types.
  sink.cancel.clear();
  input(in::KeyInput{true, false, "b"});
  input(in::Text{"b"});
  EXPECT_EQ(text(), "xb");
}

TEST_F(Runtime, ArrowKeysScrollTheViewUnlessANodeOnTheWayListensForKeys) {
  for (bool listened : {false, true}) {
    SCOPED_TRACE(listened ? "listened" : "not listened");
    sink.nodes.clear();
    engine_core::node::ScrollViewState sv;
    const NodeId view = add(w.root, std::move(sv), at(0, 0, 100, 100));
    // Content 1000 px tall inside a 100 px view gives the view room to scroll.
    const NodeId item = focusable(view, at(0, 0, 100, 1000));
    lay_out();
    w.tree.borrow_mut()->focused = item;
    // KeyDown is heard only by item, and only on the listened pass; any other type counts as heard
    // everywhere.
    sink.listener = [&](NodeId n, EventType t) {
      return t != EventType::KeyDown || (listened && n == item);
    };
    press(in::Key::ArrowDown, "arrow_down");
    const auto scrolls = sink.of(EventType::Scroll);
    if (listened) {
      // A listener on the key's route keeps the arrow from scrolling.
      EXPECT_TRUE(scrolls.empty());
      continue;
    }
    ASSERT_EQ(scrolls.size(), 1u);
    EXPECT_EQ(scrolls[0].target, view);
    // An arrow press moves the view from 0 to 40, which is expected to be one line.
    EXPECT_EQ(scrolls[0].data.before, EventValue(0.0));
    ASSERT_TRUE(std::holds_alternative<double>(scrolls[0].data.after));
    EXPECT_EQ(scrolls[0].data.after, EventValue(40.0));  // one line
  }
}

TEST_F(Runtime, ATouchPanCancelsThePressAndReportsDeltasThatSumToItsTotal) {
  const NodeId pad = box(w.root, at(0, 0, 300, 200));
  lay_out();
  // The finger moves 50→150 in x (a total of 100) and 50→60 in y (a total of 10) across three
  // moves.
  const double xs[] = {50, 80, 120, 150};
  input(in::Touch{in::TouchPhase::Started, 7, xs[0], 50});
  for (double x : {xs[1], xs[2], xs[3]}) input(in::Touch{in::TouchPhase::Moved, 7, x, 60});
  input(in::Touch{in::TouchPhase::Ended, 7, xs[3], 60});

  EXPECT_EQ(sink.of(EventType::TouchStart).at(0).data.pointer_id, std::optional<uint64_t>(7));
  // Once the movement becomes a pan, the press is cancelled exactly once and no click follows.
  EXPECT_EQ(sink.of(EventType::PointerCancel).size(), 1u);
  EXPECT_TRUE(sink.of(EventType::Click).empty());
  const auto pans = sink.of(EventType::Pan);
  ASSERT_GE(pans.size(), 3u);
  EXPECT_EQ(pans.front().data.phase, std::optional<std::string>("began"));
  EXPECT_EQ(pans.back().data.phase, std::optional<std::string>("ended"));
  double dx = 0, dy = 0;
  // Every pan targets pad, and the per-event deltas must add up to the last event's totals.
  for (const auto& p : pans) {
    EXPECT_EQ(p.target, pad);
    dx += *p.data.delta_x;
    dy += *p.data.delta_y;
  }
  EXPECT_DOUBLE_EQ(dx, *pans.back().data.total_x);
  EXPECT_DOUBLE_EQ(dy, *pans.back().data.total_y);
  EXPECT_DOUBLE_EQ(*pans.back().data.total_x, xs[3] - xs[0]);
  EXPECT_DOUBLE_EQ(*pans.back().data.total_y, 10.0);
}

TEST_F(Runtime, ALongPressFiresOnceThePinnedClockPassesItsDelay) {
  const NodeId pad = box(w.root, at(0, 0, 300, 200));
  lay_out();
  input(in::Touch{in::TouchPhase::Started, 1, 40, 40});
  // Polled at the moment of touch-down, before the delay, so no long press yet.
  touch::poll(ctx(), w, w.root, clock::now(w.tree));
  EXPECT_TRUE(sink.of(EventType::LongPress).empty());
  // advance pins the clock 600 ms later, and now() returns the pinned time from then on.
  const auto pinned = clock::advance(w.tree, 600ms);
  EXPECT_EQ(clock::now(w.tree), pinned);
  touch::poll(ctx(), w, w.root, clock::now(w.tree));
  const auto presses = sink.of(EventType::LongPress);
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].target, pad);
  EXPECT_EQ(presses[0].point, (std::pair{40.0, 40.0}));
  // Unpins the clock so the test does not leave it pinned.
  clock::unpin(w.tree);
}

TEST_F(Runtime, FileDragsWaitForTheFlushThenReachTheWindowAndTheNodeUnderThem) {
  const NodeId well = box(w.root, at(0, 0, 100, 100));
  lay_out();
  input(in::FileHover{20, 30, "/tmp/a"});
  // Two hovers before a flush coalesce into one event at the latest point, with both paths listed.
  input(in::FileHover{22, 36, "/tmp/b"});  // one hover, at the latest point
  EXPECT_TRUE(sink.nodes.empty());
  EXPECT_TRUE(sink.windows.empty());
  // Nothing is delivered until flush; the hover then reaches the window and the node under it.
  files::flush(ctx(), w, w.root);
  input(in::FileHoverCancel{});
  input(in::FileDrop{50, 50, "/tmp/c"});
  files::flush(ctx(), w, w.root);

  const std::vector<WindowEventType> window_types{
      WindowEventType::FileHover, WindowEventType::FileHoverCancel, WindowEventType::FileDrop};
  ASSERT_EQ(sink.windows.size(), window_types.size());
  for (size_t i = 0; i < window_types.size(); ++i) EXPECT_EQ(sink.windows[i].type, window_types[i]);
  const std::vector<std::string> hovered{"/tmp/a", "/tmp/b"};
  EXPECT_EQ(sink.windows[0].data.paths, hovered);
  EXPECT_EQ(sink.windows[0].data.window_x, 22.0);
  EXPECT_EQ(sink.windows[0].data.window_y, 36.0);
  // The node's hover carries the latest position and, below, the first path.
  EXPECT_EQ(sink.nodes[0].data.window_y, 36.0);
  const Seq want{{EventType::FileHover, well},
                 {EventType::FileHoverCancel, well},
                 {EventType::FileDrop, well}};
  EXPECT_EQ(sink.sequence(), want);
  EXPECT_EQ(sink.nodes[0].data.path, std::optional<std::string>("/tmp/a"));
  // The drop at (50,50) also lands on well, carrying its one path.
  EXPECT_EQ(sink.nodes[2].data.paths, std::vector<std::string>{"/tmp/c"});
}

TEST_F(Runtime, APanelDragTargetsTheZoneUnderThePointerAndDropsThere) {
  const NodeId left = box(w.root, at(0, 0, 100, 300));
  const NodeId right = box(w.root, at(300, 0, 100, 300));
  const NodeId panel = box(w.root, at(0, 0, 50, 50));
  {
    // The block ends both mutable borrows before lay_out and input take the tree again.
    auto d = w.dock.borrow_mut();
    auto t = w.tree.borrow_mut();
    // Zone left spans x 0..100 and zone right spans 300..400; the panel starts docked left and is
    // being dragged.
    dock::add_dock_zone(*d, *t, engine_core::dock::DockSide::Left, left, 100);
    dock::add_dock_zone(*d, *t, engine_core::dock::DockSide::Right, right, 100);
    dock::dock_panel(*d, *t, engine_core::dock::DockSide::Left, panel);
    dock::start_drag(*d, *t, panel);
  }
  lay_out();
  input(in::PointerMove{350, 100});
  // The expected events show no target event for a move within the same zone, a nullopt side for a
  // move outside every zone, and nothing after the release.
  input(in::PointerMove{360, 110});  // the same zone: no new target
  input(in::PointerMove{200, 100});  // no zone
  input(in::PointerMove{350, 100});
  input(in::PointerUp{in::PointerButton::Primary, 350, 100});
  input(in::PointerMove{50, 100});  // the drag is over

  std::vector<std::pair<WindowEventType, std::optional<std::string>>> got;
  for (const auto& d : sink.windows) got.emplace_back(d.type, d.data.side);
  const std::vector<std::pair<WindowEventType, std::optional<std::string>>> want{
      {WindowEventType::DockTarget, "right"},
      {WindowEventType::DockTarget, std::nullopt},
      {WindowEventType::DockTarget, "right"},
      {WindowEventType::DockDrop, "right"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(sink.windows.back().data.panel, std::optional<NodeId>(panel));
  // The drop reparents the panel under the right zone's node.
  EXPECT_EQ(w.tree.borrow()->get(panel)->parent, right);
}

TEST_F(Runtime, AWheelOverATerminalScrollsItsHistoryByWholeLines) {
  // 40 lines and the cursor's empty line on 24 rows: 17 rows of history, "18" on top.
  auto made =
      terminal::TerminalSession::spawn(std::vector<std::string>{"seq", "1", "40"}, 10, 24, 100);
  ASSERT_TRUE(made) << (made.failure ? made.failure->message : "");
  const NodeId term =
      add(w.root, terminal::TerminalState::create(10, 24, "Hack Nerd Font Mono", 14.0f),
          at(0, 0, 200, 200));
  lay_out();
  w.terminals.borrow_mut()->insert(term, std::move(made.session));
  // Reads row 0 up to its first space, which here is the number on the terminal's top line.
  auto top = [&] {
    const auto& s = *w.tree.borrow()->get(term)->kind.terminal();
    std::string out;
    for (std::uint16_t c = 0; c < s.cols && s.cell(c, 0).ch != U' '; ++c)
      out.push_back(static_cast<char>(s.cell(c, 0).ch));
    return out;
  };
  // Output from the child arrives only through drain_all; the loop drains until "18" is on top or
  // 20 s have passed.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (top() != "18" && std::chrono::steady_clock::now() < deadline) {
    auto t = w.tree.borrow_mut();
    w.terminals.borrow_mut()->drain_all(*t);
  }
  ASSERT_EQ(top(), "18");
  struct Step {
    const char* what;
    double x;
    bool pixels;
    double dy;
    const char* top;
  };
  // Lines are worth 20 px here: 30 px is 1.5 lines and rounds to 2 (16→14), 29 px rounds to 1
  // (13), and 9 px to 0. Going forward by 1.5 lines moves 2 rows (13→15). A NaN step or a wheel
  // outside the terminal (x 300, which is past 200) changes nothing. Huge steps clamp to the
  // oldest row or to the live screen.
  const Step steps[] = {
      {"two lines back", 10, false, 2, "16"},
      {"30 px: a line and a half, rounded", 10, true, 30, "14"},
      {"29 px: rounded down", 10, true, 29, "13"},
      {"9 px: less than half a line", 10, true, 9, "13"},
      {"a line and a half forward", 10, false, -1.5, "15"},
      {"not a number", 10, false, std::nan(""), "15"},
      {"beside the terminal", 300, false, 5, "15"},
      {"far back: the oldest row", 10, false, 1e12, "1"},
      {"far forward: the live screen", 10, true, -1e12, "18"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    input(in::Wheel{step.x, 10, step.pixels, 0, step.dy});
    EXPECT_EQ(top(), step.top);
  }
}

// A key listener may take focus from a focused terminal (a find box opening on Ctrl+F):
// the Ctrl letter then reaches the program only when the terminal still has focus after
// its key event; the program reads raw and shows each byte in hexadecimal.
TEST_F(Runtime, ACtrlLetterReachesTheTerminalOnlyIfItKeepsFocusThroughTheKeyEvent) {
  auto made = terminal::TerminalSession::spawn(
      std::vector<std::string>{"python3", "-c",
                               "import os, tty\n"
                               "tty.setraw(0)\n"
                               "os.write(1, b'ready ')\n"
                               "while True:\n"
                               "    for b in os.read(0, 64):\n"
                               "        os.write(1, b'%02x ' % b)\n"},
      40, 4, 0);
  ASSERT_TRUE(made) << (made.failure ? made.failure->message : "");
  const NodeId term =
      add(w.root, terminal::TerminalState::create(40, 4, "Hack Nerd Font Mono", 14.0f),
          at(0, 0, 300, 100));
  const NodeId find = focusable(w.root, at(0, 150, 100, 20));
  lay_out();
  w.terminals.borrow_mut()->insert(term, std::move(made.session));
  // Row 0 with trailing spaces trimmed.
  auto row = [&] {
    const auto& s = *w.tree.borrow()->get(term)->kind.terminal();
    std::string out;
    for (std::uint16_t c = 0; c < s.cols; ++c) out.push_back(static_cast<char>(s.cell(c, 0).ch));
    return out.substr(0, out.find_last_not_of(' ') + 1);
  };
  auto wait_for = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (row().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      auto t = w.tree.borrow_mut();
      w.terminals.borrow_mut()->drain_all(*t);
    }
    return row();
  };
  ASSERT_EQ(wait_for("ready"), "ready");
  // Listening for KeyDown of "f" moves focus to the find box, as a find shortcut would.
  sink.on_node = [&](const NodeDelivery& d) {
    if (d.type == EventType::KeyDown && d.data.key == "f") w.tree.borrow_mut()->set_focus_to(find);
  };
  // Ctrl stays held for the three letters; it is reset afterwards so the state does not carry
  // over.
  listeners::modifiers_state().ctrl = true;
  for (char32_t letter : {U'b', U'f', U'e'}) {
    // Focus goes back to the terminal before every letter, because "f" takes it away.
    w.tree.borrow_mut()->set_focus_to(term);
    input(in::KeyInput{true, false, std::string(1, static_cast<char>(letter))});
    input(in::Shortcut{letter});
    input(in::KeyInput{false, false, std::string(1, static_cast<char>(letter))});
  }
  listeners::modifiers_state() = {};
  // Ctrl+B and Ctrl+E send 0x02 and 0x05; Ctrl+F sends nothing, because focus left the terminal
  // during its key event.
  EXPECT_EQ(wait_for("05"), "ready 02 05");
  EXPECT_EQ(w.tree.borrow()->focused, term);
}

TEST_F(Runtime, EachInputCarriesItsOwnDataToItsTarget) {
  const NodeId pad = box(w.root, at(0, 0, 200, 100));
  const NodeId field =
      add(w.root, node::TextFieldState::create("", "Roboto", 400, 16), at(0, 100, 200, 40));
  lay_out();
  using B = in::PointerButton;
  struct Case {
    const char* what;
    in::InputEvent event;
    EventType type;
    NodeId target;
    std::function<void(const EventData&)> check;
  };
  // Helpers that return checks on a delivery's button name or wheel deltas.
  auto button = [](const char* name) {
    return [name](const EventData& d) { EXPECT_EQ(d.button, std::optional<std::string>(name)); };
  };
  auto deltas = [](double x, double y) {
    return [x, y](const EventData& d) {
      EXPECT_EQ(d.delta_x, std::optional<double>(x));
      EXPECT_EQ(d.delta_y, std::optional<double>(y));
    };
  };
  const Case cases[] = {
      {"primary press", in::PointerDown{B::Primary, 5, 5}, EventType::PointerDown, pad,
       button("primary")},
      {"secondary release", in::PointerUp{B::Secondary, 5, 5}, EventType::PointerUp, pad,
       button("secondary")},
      {"middle press", in::PointerDown{B::Middle, 5, 5}, EventType::PointerDown, pad,
       button("middle")},
      {"back release", in::PointerUp{B::Back, 5, 5}, EventType::PointerUp, pad, button("back")},
      {"forward press", in::PointerDown{B::Forward, 5, 5}, EventType::PointerDown, pad,
       button("forward")},
      {"wheel by lines", in::Wheel{5, 5, false, 1, -2}, EventType::Wheel, pad, deltas(-20, 40)},
      {"wheel by pixels", in::Wheel{5, 5, true, -3, 4}, EventType::Wheel, pad, deltas(3, -4)},
      {"key press", in::KeyInput{true, true, "q"}, EventType::KeyDown, w.root,
       [](const EventData& d) {
         EXPECT_EQ(d.key, std::optional<std::string>("q"));
         EXPECT_EQ(d.repeat, std::optional<bool>(true));
         EXPECT_TRUE(d.cancellable);
       }},
      {"key release", in::KeyInput{false, false, "q"}, EventType::KeyUp, w.root,
       [](const EventData& d) {
         EXPECT_EQ(d.repeat, std::optional<bool>(false));
         EXPECT_FALSE(d.cancellable);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sink.nodes.clear();
    // Each case clears the sink first and expects exactly one event of its type.
    input(c.event);
    const auto got = sink.of(c.type);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target, c.target);
    c.check(got[0].data);
  }
  // Typed text goes to the focused text field only.
  for (bool focused : {false, true}) {
    SCOPED_TRACE(focused ? "field focused" : "nothing focused");
    sink.nodes.clear();
    // Without a focused field, typed text produces no input event at all.
    w.tree.borrow_mut()->focused = focused ? field : NodeId::none();
    input(in::Text{"hi"});
    const auto got = sink.of(EventType::Input);
    ASSERT_EQ(got.size(), focused ? 1u : 0u);
    if (focused) {
      EXPECT_EQ(got[0].target, field);
      EXPECT_EQ(got[0].data.text, std::optional<std::string>("hi"));
    }
  }
}

// A press on a window-drag region hands the window to the window system: the primary button
// moves it (a quick second press zooms it), the secondary one opens the window menu when
// asked for. Either way the node's press ends with pointer_cancel.
TEST_F(Runtime, APressOnADragRegionMovesTheWindowOrOpensItsMenu) {
  using B = in::PointerButton;
  const NodeId bar = box(w.root, at(0, 0, 400, 40));
  // Marking the bar as a drag region is what hands presses on it to the window system.
  w.tree.borrow_mut()->get_mut(bar)->window_region = engine_core::node::WindowRegion::Drag;
  lay_out();
  struct Case {
    const char* what;
    B button;
    bool system_menu, fullscreen;
    int drags;
    std::size_t menus;
    bool taken;
  };
  // Only a primary press (when not fullscreen) and a secondary press with the system menu enabled
  // are taken. Those end with pointer_cancel instead of pointer_up; the menu opens at the press
  // point.
  const Case cases[] = {
      {"primary", B::Primary, false, false, 1, 0, true},
      {"secondary with the system menu", B::Secondary, true, false, 0, 1, true},
      {"secondary without it", B::Secondary, false, false, 0, 0, false},
      {"middle", B::Middle, true, false, 0, 0, false},
      {"primary in fullscreen", B::Primary, false, true, 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto window = std::make_shared<ShowingWindow>(1);
    w.os_window.set(window);
    w.system_menu.set(c.system_menu);
    w.fullscreen.set(c.fullscreen);
    // Clearing the last drag press keeps an earlier case's press from counting as the first half
    // of a double press.
    w.last_drag_press.borrow_mut()->reset();
    sink.nodes.clear();
    input(in::PointerDown{c.button, 30, 20});
    input(in::PointerUp{c.button, 30, 20});
    EXPECT_EQ(window->drags, c.drags);
    EXPECT_EQ(window->menus.size(), c.menus);
    if (c.menus) {
      EXPECT_EQ(window->menus[0], (std::pair{30.0, 20.0}));
    }
    EXPECT_EQ(sink.of(EventType::PointerCancel).size(), c.taken ? 1u : 0u);
    EXPECT_EQ(sink.of(EventType::PointerUp).size(), c.taken ? 0u : 1u);
  }
  // A second primary press in place zooms the window instead of moving it; a third moves
  // it again.
  auto window = std::make_shared<ShowingWindow>(1);
  w.os_window.set(window);
  w.fullscreen.set(false);
  w.last_drag_press.borrow_mut()->reset();
  clock::advance(w.tree, 0ms);  // pins the clock
  // Whether a double press zooms depends on the platform's title-bar setting, so maximized is
  // expected only when that setting is Zoom.
  const bool zooms = engine_platform::titlebar::title_bar_double_click() ==
                     engine_platform::titlebar::DoubleClickAction::Zoom;
  // The second press never drags (it zooms or does nothing); the third starts over and drags
  // again.
  const int drags_after[] = {1, 1, 2};
  for (int press = 0; press < 3; ++press) {
    SCOPED_TRACE(press);
    input(in::PointerDown{B::Primary, 30, 20});
    input(in::PointerUp{B::Primary, 30, 20});
    EXPECT_EQ(window->drags, drags_after[press]);
    EXPECT_EQ(window->maximized, zooms && press >= 1);
  }
  clock::unpin(w.tree);
  // Detaches the recording window when the test ends.
  w.os_window.set(nullptr);
}

TEST_F(Runtime, EventsBubbleToTheRootExceptHoverChangeDismissAndScroll) {
  const NodeId panel = box(w.root, at(0, 0, 200, 100));
  const NodeId button = box(panel, at(10, 10, 50, 30));
  // Bubbling events route target, panel, root; the five listed names stay on the target alone.
  const std::vector<NodeId> bubbled{button, panel, w.root}, alone{button};
  const std::set<std::string> stay = {"pointer_enter", "pointer_leave", "change", "dismiss",
                                      "scroll"};
  std::set<std::string> names;
  // Walks every event type by index up to kEventTypeCount.
  for (std::size_t i = 0; i < kEventTypeCount; ++i) {
    const auto type = static_cast<EventType>(i);
    const std::string name = event_name(type);
    SCOPED_TRACE(name);
    names.insert(name);
    const auto route = listeners::route_of(*w.tree.borrow(), type, button);
    EXPECT_EQ(route, stay.count(name) ? alone : bubbled);
  }
  // A duplicate name would shrink the set below the type count.
  EXPECT_EQ(names.size(), kEventTypeCount);  // each its own name
  EXPECT_EQ(std::string(event_name(EventType::Link)), "link");
  EXPECT_EQ(std::string(event_name(EventType::PointerEnter)), "pointer_enter");
}

import pytest

import zav


def listen(node, log, *events):
    for ev in events:
        node.on(ev, lambda e: log.append((e.type, e.count, e.phase)))


def test_tap_double_tap_and_long_press_script(win):
    button = win.create("box", width=100, height=50)
    win.root.add_child(button)
    log = []
    listen(button, log, "touch_start", "touch_end", "pointer_move", "pointer_enter",
           "pointer_down", "pointer_up", "click", "pointer_leave", "tap", "long_press")
    fingers = []
    win.root.on("touch_start", lambda e: fingers.append(e.pointer_id))
    win.simulate("touch_start", node=button)
    win.simulate("touch_end", node=button)
    assert fingers == [0]  # the first finger unless told
    assert [t for t, _, _ in log] == ["touch_start", "pointer_move", "pointer_enter",
                                      "pointer_down", "touch_end", "pointer_up", "click",
                                      "pointer_leave", "tap"]
    assert log[-1][1] == 1
    log.clear()
    win.advance(100)
    win.simulate("touch_start", node=button)
    win.simulate("touch_end", node=button)
    assert log[-1] == ("tap", 2, None)
    log.clear()
    # A finger held still: the long press arrives on the advance that passes the delay.
    win.advance(1000)
    win.simulate("touch_start", node=button, id=7)
    win.advance(400)
    assert "long_press" not in [t for t, _, _ in log]
    win.advance(200)
    assert [t for t, _, _ in log][-1] == "long_press"
    win.simulate("touch_end", node=button, id=7)


def test_cancelled_primary_touch_leaves_nothing_hovered(win):
    button = win.create("box", width=100, height=50)
    win.root.add_child(button)
    log = []
    listen(button, log, "pointer_enter", "pointer_down", "pointer_cancel", "pointer_up",
           "click", "pointer_leave", "touch_cancel")
    win.simulate("touch_start", node=button)
    win.simulate("touch_cancel", node=button)
    assert [t for t, _, _ in log] == ["pointer_enter", "pointer_down", "touch_cancel",
                                      "pointer_cancel", "pointer_leave"]


# Whatever the fingers' ids, only the first one down drives the pointer.
@pytest.mark.parametrize("first, second", [(1, 2), (5, 2)])
def test_second_finger_moves_no_pointer(win, first, second):
    node = win.create("box", width=100, height=50)
    win.root.add_child(node)
    log = []
    node.on("touch_start", lambda e: log.append(("touch_start", e.pointer_id)))
    for ev in ("pointer_down", "pointer_move", "pointer_up"):
        node.on(ev, lambda e: log.append((e.type, None)))
    win.simulate("touch_start", node=node, id=first)
    win.simulate("touch_start", node=node, id=second)
    win.simulate("touch_move", node=node, id=second, x=5, y=5)
    assert log == [("touch_start", first), ("pointer_move", None), ("pointer_down", None),
                   ("touch_start", second)]
    win.simulate("touch_end", node=node, id=first)
    log.clear()
    win.simulate("touch_move", node=node, id=second, x=5, y=5)
    assert log == []
    win.simulate("touch_end", node=node, id=second)


@pytest.mark.parametrize("lift", ["touch_end", "touch_cancel"])
def test_once_every_finger_is_off_the_next_one_drives_the_pointer(win, lift):
    button = win.create("box", width=100, height=50)
    win.root.add_child(button)
    log = []
    for ev in ("pointer_down", "click"):
        button.on(ev, lambda e: log.append(e.type))
    win.simulate("touch_start", node=button, id=1)
    win.simulate(lift, node=button, id=1)
    win.advance(1000)
    log.clear()
    win.simulate("touch_start", node=button, id=2)
    win.simulate("touch_end", node=button, id=2)
    assert log == ["pointer_down", "click"]


@pytest.mark.parametrize("pan_listener", [False, True])
def test_pan_scrolls_a_view_unless_someone_listens(win, pan_listener):
    view = win.create("scroll_view", width=200, height=100)
    content = win.create("box", width=200, height=1000)
    view.add_child(content)
    win.root.add_child(view)
    log = []
    content.on("pointer_cancel", lambda e: log.append("pointer_cancel"))
    content.on("pointer_up", lambda e: log.append("pointer_up"))
    content.on("click", lambda e: log.append("click"))
    pans = []
    if pan_listener:
        def on_pan(e):
            log.append(("pan", e.phase))
            pans.append((e.delta_x, e.delta_y, e.total_y))
        view.on("pan", on_pan)
    win.advance(0)  # pins the clock: every touch below is timed by it alone
    # Away from the diagonal: the point with x and y taken for each other misses the view.
    win.simulate("touch_start", x=150, y=90, id=0)
    for y in (70, 50, 30):
        win.advance(16)
        win.simulate("touch_move", x=150, y=y, id=0)
    win.simulate("touch_end", x=150, y=30, id=0)
    assert log[0] == "pointer_cancel"
    assert "pointer_up" not in log and "click" not in log
    # The release the pan took is the only one skipped: a release after it with no press in
    # between (one that began outside the window) reaches the node again.
    win.simulate("pointer_up", x=50, y=30)
    assert log.count("pointer_up") == 1 and "click" not in log
    log.remove("pointer_up")
    if pan_listener:
        assert view.get("scroll_offset") == 0
        assert ("pan", "began") in log and log[-1] == ("pan", "ended")
        # Each event moves by the step since the one before; the total follows the finger.
        assert pans == [(0, -20, -20), (0, -20, -40), (0, -20, -60), (0, 0, -60)]
    else:
        assert view.get("scroll_offset") == pytest.approx(60)
    # Let go while moving, the view flings on well past the finger (20 px each 16 ms, slowing
    # down; on the pinned clock the distance is the same every run); a pan listener keeps it still.
    win.advance(2000)
    flung = view.get("scroll_offset")
    assert flung == 0 if pan_listener else flung == pytest.approx(487, abs=1)


def test_a_finger_put_down_stops_a_fling(win):
    view = win.create("scroll_view", width=200, height=100)
    view.add_child(win.create("box", width=200, height=1000))
    win.root.add_child(view)
    win.advance(0)
    win.simulate("touch_start", x=50, y=90, id=0)
    for y in (70, 50, 30):
        win.advance(16)
        win.simulate("touch_move", x=50, y=y, id=0)
    win.simulate("touch_end", x=50, y=30, id=0)
    win.advance(100)
    caught = view.get("scroll_offset")
    assert 70 < caught < 480
    # It sets off at the finger's speed and slows down: 100 ms after the release it has come
    # about 109 of its 427 px (a steady glide would have come 33).
    assert caught == pytest.approx(168.7, abs=1)
    win.simulate("touch_start", x=50, y=50, id=0)
    win.advance(2000)
    assert view.get("scroll_offset") == caught
    win.simulate("touch_end", x=50, y=50, id=0)
    win.advance(2000)
    assert view.get("scroll_offset") == caught


def test_trackpad_pinch_accumulates_scale(win):
    node = win.create("box", width=100, height=50)
    win.root.add_child(node)
    seen = []
    node.on("pinch", lambda e: seen.append((e.phase, e.scale, e.scale_delta)))
    for phase, fields in (("started", {"delta": 0.1}), (None, {"delta": 0.1}), ("moved", {}),
                          ("moved", {"delta": -0.5}), ("ended", {})):
        if phase:  # no phase: "moved"; no delta: 0
            fields["phase"] = phase
        win.simulate("trackpad_pinch", node=node, **fields)
    assert [p for p, _, _ in seen] == ["began", "changed", "changed", "changed", "ended"]
    assert seen[0][1:] == pytest.approx((1.1, 1.1))
    assert seen[1][1:] == pytest.approx((1.21, 1.1))
    assert seen[2][1:] == pytest.approx((1.21, 1.0))
    assert seen[3][1:] == pytest.approx((0.605, 0.5))
    assert seen[4][1:] == pytest.approx((0.605, 1.0))


@pytest.mark.parametrize("source", ["fingers", "trackpad"])
def test_a_pinch_stays_with_the_node_it_began_on(win, source):
    # It begins over `first`; its centre then moves over `second`, which hears nothing.
    first = win.create("box", width=300, height=100)
    second = win.create("box", width=300, height=100)
    win.root.add_child(first)
    win.root.add_child(second)
    seen = []
    for name, node in (("first", first), ("second", second)):
        node.on("pinch", lambda e, name=name: seen.append(
            (name, e.phase, round(e.scale, 4), round(e.scale_delta, 4))))
    fy, sy = first.get("layout_y") + 50, second.get("layout_y") + 50
    if source == "fingers":
        win.advance(0)
        win.simulate("touch_start", x=100, y=fy, id=1)
        win.simulate("touch_start", x=200, y=fy, id=2)
        win.advance(16)
        win.simulate("touch_move", x=250, y=fy, id=2)  # 100 px apart, then 150
        win.advance(16)
        win.simulate("touch_move", x=100, y=2 * sy - fy, id=2)  # straight down, centre on second
        win.simulate("touch_end", x=100, y=2 * sy - fy, id=2)
        win.simulate("touch_end", x=100, y=fy, id=1)
        far = round(2 * (sy - fy) / 100, 4)
        assert seen == [("first", "began", 1.5, 1.5),
                        ("first", "changed", far, round(far / 1.5, 4)),
                        ("first", "ended", far, 1.0)]
    else:
        for phase, delta, y in (("started", 0.5, fy), ("moved", -0.5, sy),
                                ("cancelled", 0.0, sy)):
            win.simulate("trackpad_pinch", x=150, y=y, phase=phase, delta=delta)
        assert seen == [("first", "began", 1.5, 1.5), ("first", "changed", 0.75, 0.5),
                        ("first", "cancelled", 0.75, 1.0)]


def test_a_finger_on_text_taps_links_and_selects_until_it_pans(win):
    node = win.create("text", text="see docs here", font_size=16, width=300, height=40,
                      spans=[(4, 8, {"link": "https://docs"})], selectable=True)
    win.root.add_child(node)
    hrefs = []
    win.root.on("link", lambda e: hrefs.append((e.href, e.x, e.y)))
    win.advance(0)
    win.simulate("touch_start", node=node, x=45, y=8)
    win.simulate("touch_end", node=node, x=45, y=8)
    assert hrefs == [("https://docs", 61.0, 24.0)] and node.get("selection") == (6, 6)
    # A finger drawn across the text selects as far as it went before the pan took over.
    win.advance(1000)
    steps = [("touch_start", 2, (0, 0)), ("touch_move", 60, (0, 8)), ("touch_move", 100, (0, 8)),
             ("touch_end", 100, (0, 8))]
    for kind, x, selection in steps:
        win.simulate(kind, node=node, x=x, y=8)
        win.advance(16)
        assert node.get("selection") == selection, (kind, x)
    assert len(hrefs) == 1


def test_a_finger_that_pans_off_a_link_and_back_opens_nothing(win):
    # The pan takes the press over: the link it went down on is forgotten, and the release
    # back on the link (on text that keeps no selection) does not open it.
    node = win.create("text", text="see docs here", font_size=16, width=300, height=40,
                      spans=[(4, 8, {"link": "https://docs"})])
    win.root.add_child(node)
    hrefs = []
    win.root.on("link", lambda e: hrefs.append(e.href))
    win.advance(0)
    win.simulate("touch_start", node=node, x=45, y=8)
    win.simulate("touch_end", node=node, x=45, y=8)
    assert hrefs == ["https://docs"]
    win.advance(1000)
    for kind, x in (("touch_start", 45), ("touch_move", 150), ("touch_move", 45),
                    ("touch_end", 45)):
        win.simulate(kind, node=node, x=x, y=8)
        win.advance(16)
    assert hrefs == ["https://docs"]


def test_touch_listener_may_touch_again(win):
    # The touch state is borrowed only between deliveries: a listener that simulates
    # another finger is served, not refused as a re-entrant use.
    node = win.create("box", width=100, height=50)
    win.root.add_child(node)
    log = []

    def on_start(e):
        log.append(("touch_start", e.pointer_id))
        if e.pointer_id == 1:
            win.simulate("touch_start", node=node, id=2)
            win.simulate("touch_end", node=node, id=2)

    node.on("touch_start", on_start)
    node.on("touch_end", lambda e: log.append(("touch_end", e.pointer_id)))
    node.on("pan", lambda e: log.append(("pan", e.phase)))
    win.simulate("touch_start", node=node, id=1)
    win.simulate("touch_move", node=node, id=1, x=60, y=20)
    win.simulate("touch_end", node=node, id=1)
    touches = [t for t in log if t[0] != "pan"]
    assert touches == [("touch_start", 1), ("touch_start", 2), ("touch_end", 2),
                       ("touch_end", 1)]

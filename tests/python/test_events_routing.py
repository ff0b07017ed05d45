import gc
import os

import pytest

import zav


def add(win, kind="box", parent=None, **props):
    if kind == "box":
        props.setdefault("width", 100)
        props.setdefault("height", 50)
    node = win.create(kind, **props)
    (parent or win.root).add_child(node)
    return node


def test_pointer_enter_and_leave_follow_the_hover_chains(win):
    outer = add(win, width=200, height=100)
    inner = add(win, parent=outer, width=50, height=40)
    log = []
    for node, name in ((win.root, "root"), (outer, "outer"), (inner, "inner")):
        for ev in ("pointer_enter", "pointer_leave"):
            node.on(ev, lambda e, name=name: log.append((e.type, name, e.current.get("width"),
                                                         e.window_x)))
    steps = [
        # Entering the window onto the inner node: enters outermost first, each once.
        ("pointer_enter", dict(node=inner), [("pointer_enter", "root"),
                                             ("pointer_enter", "outer"),
                                             ("pointer_enter", "inner")]),
        # From the child onto its parent: only the child leaves.
        ("pointer_move", dict(x=150, y=90), [("pointer_leave", "inner")]),
        ("pointer_move", dict(x=150, y=90), []),
    ]
    for event, kwargs, expected in steps:
        log.clear()
        win.simulate(event, **kwargs)
        assert [(t, n) for t, n, _, _ in log] == expected
    # Leaving the window: innermost first, with no point.
    log.clear()
    win.simulate("pointer_leave")
    assert [(t, n, x) for t, n, _, x in log] == [("pointer_leave", "outer", None),
                                                ("pointer_leave", "root", None)]


def test_focus_by_click_and_by_tab_reports_modality(win):
    first = add(win, focusable=True)
    second = add(win, focusable=True)
    log = []
    for node, name in ((first, "first"), (second, "second")):
        node.on("focus", lambda e, name=name: log.append(("focus", name, e.focus_visible,
                                                          e.related_target)))
        node.on("unfocus", lambda e, name=name: log.append(("unfocus", name, None,
                                                            e.related_target)))
    win.simulate("click", node=first)
    assert log == [("focus", "first", False, None)]
    log.clear()
    win.simulate("key_down", key="tab")
    assert log == [("unfocus", "first", None, second), ("focus", "second", True, first)]
    log.clear()
    win.simulate("unfocus", node=first)  # not focused: nothing
    win.simulate("unfocus", node=second)
    assert log == [("unfocus", "second", None, None)]
    # A key pressed with Ctrl, Alt or Meta keeps the modality it found: after a click,
    # focus moved by Ctrl+Tab is not shown; Shift alone counts as typing.
    win.simulate("click", node=first)
    log.clear()
    win.simulate("key_down", key="tab", ctrl=True)
    win.simulate("key_down", key="x", alt=True)
    win.simulate("key_down", key="tab", shift=True, ctrl=True)
    assert [x for x in log if x[0] == "focus"] == [("focus", "second", False, first),
                                                 ("focus", "first", False, second)]
    log.clear()
    win.simulate("key_down", key="tab", shift=True)
    assert log[-1] == ("focus", "second", True, first)


def keyword_only(*, flag):
    pass


# A listener gets the event when its first parameter that is neither variadic nor
# keyword-only has no default; otherwise it is called with no arguments.
@pytest.mark.parametrize("make, received, logged", [
    (lambda got: lambda: got.append("called"), ["called"], None),
    (lambda got: lambda e: got.append(e.type), ["focus"], None),
    (lambda got: lambda e=None: got.append(e), [None], None),
    (lambda got: lambda *a, **k: got.append((a, k)), [((), {})], None),
    (lambda got: lambda e, *a, k=1: got.append((e.type, a, k)), [("focus", (), 1)], None),
    # Called without the event, so the log names the keyword the listener lacks.
    (lambda got: keyword_only, [], "missing 1 required keyword-only argument: 'flag'"),
])
def test_a_listener_gets_the_event_by_its_signature(win, capfd, make, received, logged):
    box = add(win, focusable=True)
    got = []
    box.on("focus", make(got))
    box.focus()
    assert got == received
    err = capfd.readouterr().err
    if logged:
        assert logged in err
    else:
        assert "uncaught exception" not in err



def test_typing_into_a_text_input(win):
    field = add(win, "text_input", width=150, height=30)
    log = []
    field.on("key_down", lambda e: log.append(("key_down", e.key, e.ctrl)))
    field.on("input", lambda e: log.append(("input", e.text)))
    field.on("change", lambda e: log.append(("change", e.old_value, e.new_value)))
    win.simulate("click", node=field)
    win.simulate("key_down", key="h")
    win.simulate("input", text="é!")
    win.simulate("key_down", key="backspace")
    assert field.get("text") == "hé"
    assert log == [("key_down", "h", False), ("input", "h"), ("change", "", "h"),
                   ("input", "é!"), ("change", "h", "hé!"),
                   ("key_down", "backspace", False), ("change", "hé!", "hé")]
    log.clear()
    # Ctrl+A selects all; the next typed key replaces the selection. A release adds nothing.
    win.simulate("key_down", key="a", ctrl=True)
    win.simulate("key_up", key="a")
    win.simulate("key_down", key="Z", shift=True)
    assert field.get("text") == "Z"
    assert log == [("key_down", "a", True), ("key_down", "Z", False), ("input", "Z"),
                   ("change", "hé", "Z")]


def test_text_without_a_focused_field_reaches_nobody(win):
    seen = []
    box = add(win, focusable=True)
    for node, name in ((win.root, "root"), (box, "box")):
        node.on("input", lambda e, name=name: seen.append((name, "input", e.text)))
        node.on("key_down", lambda e, name=name: seen.append((name, e.key)))
    win.simulate("input", text="x")
    win.simulate("key_down", key="q")  # nothing focused: the root hears the key
    assert seen == [("root", "q")]
    seen.clear()
    # A focused node that is no text field hears keys, and text still reaches nobody.
    win.simulate("click", node=box)
    win.simulate("input", text="y")
    win.simulate("key_down", key="w")
    assert seen == [("box", "w"), ("root", "w")]


def test_wheel_scrolls_the_view_and_reports_scroll(win):
    view = add(win, "scroll_view", width=200, height=100)
    content = add(win, parent=view, width=200, height=1000)
    wheels, scrolls = [], []
    content.on("wheel", lambda e: wheels.append((e.delta_x, e.delta_y)))
    view.on("scroll", lambda e: scrolls.append((e.old_value, e.new_value, e.target == view)))
    win.simulate("wheel", node=view, delta_y=40)
    assert wheels == [(0.0, 40.0)]
    assert scrolls == [(0.0, 40.0, True)]
    assert view.get("scroll_offset") == 40.0
    # A change made by a property is reported once, at the latest on the next advance.
    scrolls.clear()
    view.set(scroll_offset=10)
    win.advance(0)
    win.advance(0)
    assert scrolls == [(40.0, 10.0, True)]


# (shift, delta_x, delta_y, offset before, offset after, what a wheel listener hears) on a
# view that scrolls sideways: shift turns a vertical wheel horizontal, either way and by any
# step, fractions too; a wheel that already goes sideways stays as it is.
@pytest.mark.parametrize("shift, dx, dy, before, after, heard", [
    (False, 0, 40, 0, 0, (0.0, 40.0)),
    (True, 0, 40, 0, 40, (40.0, 0.0)),
    (True, 0, -40, 100, 60, (-40.0, 0.0)),
    (True, 0, 0.1, 0, 0.1, (0.1, 0.0)),
    (True, 0, -0.1, 100, 99.9, (-0.1, 0.0)),
    (True, 20, 40, 0, 20, (20.0, 40.0)),
])
def test_shift_wheel_scrolls_sideways(win, shift, dx, dy, before, after, heard):
    view = add(win, "scroll_view", orientation="horizontal", width=100, height=100)
    content = add(win, parent=view, width=1000, height=100)
    wheels = []
    content.on("wheel", lambda e: wheels.append((e.delta_x, e.delta_y)))
    view.set(scroll_offset=before)
    win.simulate("wheel", node=view, delta_x=dx, delta_y=dy, shift=shift)
    assert wheels == [heard]
    assert view.get("scroll_offset") == after


# Every pointer event a node hears carries its point in window coordinates and in the
# coordinates of the node listening, with the button or scroll step it came with.
@pytest.mark.parametrize("kind, extra, heard", [
    ("pointer_move", {}, None),
    ("pointer_down", dict(button="middle"), "middle"),
    ("pointer_up", dict(button="secondary"), "secondary"),
    ("wheel", dict(delta_y=2), (0.0, 2.0)),
])
def test_pointer_events_carry_their_window_and_local_point(win, kind, extra, heard):
    outer = add(win, width=300, height=200)
    inner = add(win, parent=outer, width=200, height=150)
    seen = []
    for node in (inner, outer):
        node.on(kind, lambda e: seen.append((
            e.current == inner, e.window_x, e.window_y, e.x, e.y,
            (e.delta_x, e.delta_y) if kind == "wheel" else e.button)))
    x, y = inner.get("layout_x") + 30, inner.get("layout_y") + 70
    win.simulate(kind, x=x, y=y, **extra)
    ox, oy = x - outer.get("layout_x"), y - outer.get("layout_y")
    assert seen == [(True, x, y, 30, 70, heard), (False, x, y, ox, oy, heard)]


def test_file_drop_goes_to_the_window_then_the_node(win):
    target = add(win, width=100, height=100)
    log = []
    win.on("file_drop", lambda e: log.append(("window", e.path, e.paths, e.window_x)))
    target.on("file_drop", lambda e: log.append(("node", e.path, e.paths, e.x)))
    win.root.on("file_hover", lambda e: log.append(("hover", e.paths)))
    win.simulate("file_drop", x=20, y=20, paths=["/a", "/b"], path="/c")
    assert log == [("window", "/a", ["/a", "/b", "/c"], 20.0),
                   ("node", "/a", ["/a", "/b", "/c"], 4.0)]
    log.clear()
    win.simulate("file_hover", x=300, y=250, path="/d")  # nothing under it: the root
    assert log == [("hover", ["/d"])]
    cancels = []
    win.on("file_hover_cancel", lambda: cancels.append("window"))
    win.root.on("file_hover_cancel", lambda e: cancels.append(e.x))
    win.simulate("file_hover_cancel")
    assert cancels == ["window", None]
    win.simulate("file_hover_cancel")  # nothing is hovered any more: the window alone hears it
    assert cancels == ["window", None, "window"]


def test_dropped_paths_that_are_not_utf8_open_their_file(win, tmp_path):
    raw = os.fsencode(tmp_path) + b"/caf\xe9.txt"  # Latin-1 bytes: not UTF-8
    with open(raw, "wb") as f:
        f.write(b"kept")
    name = os.fsdecode(raw)
    got = []
    win.on("file_drop", lambda e: got.append(e.paths))
    win.simulate("file_drop", x=1, y=1, paths=[name], path=name)
    assert got == [[name, name]]
    with open(got[0][0], "rb") as f:
        assert f.read() == b"kept"
    for kw in (dict(path="a\0b"), dict(paths=["a\0b"])):
        with pytest.raises(ValueError, match="must be"):
            win.simulate("file_drop", x=1, y=1, **kw)


def test_link_and_a11y_action_bubble(win):
    outer = add(win, width=200, height=100)
    inner = add(win, parent=outer)
    seen = []
    outer.on("link", lambda e: seen.append((e.href, e.x, e.target == inner)))
    outer.on("a11y_action", lambda e: seen.append((e.action, e.value)))
    win.simulate("link", node=inner, href="https://example.org")
    win.simulate("a11y_action", node=inner, action="set_value", value=3)
    assert seen == [("https://example.org", None, True), ("set_value", 3)]
    # A disabled node acts on nothing.
    seen.clear()
    inner.set(disabled=True)
    win.simulate("a11y_action", node=inner, action="increment")
    assert seen == []


def two_zones(win):
    """A left and a right dock zone side by side, a panel docked on the left."""
    left = win.create("box", width=100, height=100)
    right = win.create("box", width=100, height=100)
    for c in (left, right):
        win.root.add_child(c)
    win.add_dock_zone("left", left, 100)
    win.add_dock_zone("right", right, 100)
    panel = win.create("box", width=50, height=50)
    win.dock_panel("left", panel)
    return left, right, panel


def test_panel_drag_reports_target_and_drop(win):
    left, right, panel = two_zones(win)
    seen = []
    win.on("dock_target", lambda e: seen.append(("target", e.side)))
    win.on("dock_drop", lambda e: seen.append(("drop", e.side, e.panel == panel)))
    win.simulate("pointer_move", x=10, y=10)  # no drag running: nothing
    win.start_panel_drag(panel)
    rx = right.get("layout_x") + 10
    win.simulate("pointer_move", x=rx, y=20)
    win.simulate("pointer_move", x=rx + 5, y=20)  # same zone: not reported again
    win.simulate("pointer_move", x=390, y=290)
    win.simulate("pointer_move", x=rx, y=20)
    for button in ("secondary", "middle", "back", "forward"):  # only the primary drops
        win.simulate("pointer_up", x=rx, y=20, button=button)
    assert panel.parent() == left
    win.simulate("pointer_up", x=rx, y=20)
    assert seen == [("target", "right"), ("target", None), ("target", "right"),
                    ("drop", "right", True)]
    assert panel.parent() == right


def zone_anew(win):
    """A top zone whose container is freed and then registered again."""
    old = add(win, width=50, height=20)
    win.add_dock_zone("top", old, 20)
    old.destroy()
    win.add_dock_zone("top", add(win, width=50, height=20), 20)


@pytest.mark.parametrize("during, moved, on_right", [
    # Released where it started, without any move: the drop still happens.
    (lambda win: None, False, True),
    # A zone registered anew for another side leaves the running drag alone.
    (zone_anew, True, True),
    # Released over no zone: the drop is reported with no side and the panel stays.
    (lambda win: None, False, False),
])
def test_a_running_panel_drag_drops_where_released(win, during, moved, on_right):
    left, right, panel = two_zones(win)
    seen = []
    win.on("dock_target", lambda e: seen.append(("target", e.side)))
    win.on("dock_drop", lambda e: seen.append(("drop", e.side, e.panel == panel)))
    win.start_panel_drag(panel)
    during(win)
    x, y = (right.get("layout_x") + 10, 20) if on_right else (390, 290)
    side = "right" if on_right else None
    if moved:
        win.simulate("pointer_move", x=x, y=y)
    win.simulate("pointer_up", x=x, y=y)
    assert seen == [("target", side)] * moved + [("drop", side, True)]
    assert panel.parent() == (right if on_right else left)


def test_a_panel_dropped_on_its_own_zone_stays_where_it_was(win):
    # The zone keeps its panels' order and the panel it shows.
    left, right, panel = two_zones(win)
    other = win.create("box", width=50, height=50)
    win.dock_panel("left", other)
    seen = []
    win.on("dock_drop", lambda e: seen.append((e.side, e.panel == panel)))
    win.start_panel_drag(panel)
    x, y = left.get("layout_x") + 10, left.get("layout_y") + 20
    win.simulate("pointer_move", x=x, y=y)
    win.simulate("pointer_up", x=x, y=y)
    assert seen == [("left", True)] and left.children() == [other]
    win.set_active_panel("left", 0)
    assert left.children() == [panel]


@pytest.mark.parametrize("over_a_zone", [False, True])
def test_destroying_the_dragged_panel_ends_its_drag(win, over_a_zone):
    # Before or after it went over a zone: no target or drop is reported for a panel that
    # no longer exists.
    left, right, panel = two_zones(win)
    seen = []
    win.on("dock_target", lambda e: seen.append(("target", e.side)))
    win.on("dock_drop", lambda e: seen.append(("drop", e.side)))
    win.start_panel_drag(panel)
    rx = right.get("layout_x") + 10
    if over_a_zone:
        win.simulate("pointer_move", x=rx, y=20)
    panel.destroy()
    win.simulate("pointer_move", x=390, y=290)
    win.simulate("pointer_move", x=rx, y=20)
    win.simulate("pointer_up", x=rx, y=20)
    assert seen == [("target", "right")] * over_a_zone
    assert left.children() == [] and right.children() == []


def test_undocking_the_dragged_panel_ends_its_drag(win):
    # Undocked while over a zone, the panel is not dropped there on release.
    left, right, panel = two_zones(win)
    seen = []
    win.on("dock_drop", lambda e: seen.append(e.side))
    win.start_panel_drag(panel)
    rx = right.get("layout_x") + 10
    win.simulate("pointer_move", x=rx, y=20)
    win.undock_panel(panel)
    win.simulate("pointer_up", x=rx, y=20)
    assert seen == [] and panel.parent() is None and right.children() == []


def test_undocking_another_panel_leaves_the_drag_running(win):
    left, right, panel = two_zones(win)
    other = win.create("box", width=50, height=50)
    win.dock_panel("left", other)
    seen = []
    win.on("dock_drop", lambda e: seen.append((e.side, e.panel == panel)))
    win.start_panel_drag(panel)
    rx = right.get("layout_x") + 10
    win.simulate("pointer_move", x=rx, y=20)
    win.undock_panel(other)
    win.simulate("pointer_up", x=rx, y=20)
    assert seen == [("right", True)] and right.children() == [panel]


def test_a_destroyed_dragged_panel_ends_its_drag_at_the_next_docking_call(win):
    left, right, panel = two_zones(win)
    other = win.create("box", width=50, height=50)
    seen = []
    win.on("dock_target", lambda e: seen.append(e.side))
    win.on("dock_drop", lambda e: seen.append("drop"))
    win.start_panel_drag(panel)
    panel.destroy()
    win.dock_panel("left", other)
    rx = right.get("layout_x") + 10
    win.simulate("pointer_move", x=rx, y=20)
    win.simulate("pointer_up", x=rx, y=20)
    assert seen == [] and right.children() == []


@pytest.mark.parametrize("region, child_props, expected", [
    # A press on a drag region is taken over: cancelled, no release, no click.
    ("drag", {}, ["pointer_down", "pointer_cancel"]),
    # A button (a click listener) inside the region keeps its press.
    ("drag", {"click": True}, ["pointer_down", "pointer_up", "click"]),
    # So does a node that takes the pointer as it goes down, and a focusable one.
    ("drag", {"capture": True}, ["pointer_down", "pointer_up"]),
    ("drag", {"focusable": True}, ["pointer_down", "pointer_up"]),
    # The nearest region value decides.
    ("none", {}, ["pointer_down", "pointer_up"]),
])
def test_window_drag_regions(win, region, child_props, expected):
    bar = add(win, width=300, height=40, window_region="drag")
    child = add(win, parent=bar, width=100, height=40)
    if region == "none":
        child.set(window_region="none")
    log = []
    for ev in ("pointer_down", "pointer_up", "pointer_cancel"):
        win.root.on(ev, lambda e: log.append(e.type))
    if child_props.get("click"):
        child.on("click", lambda e: log.append("click"))
    if child_props.get("capture"):
        child.on("pointer_down", lambda e: child.capture_pointer())
    if child_props.get("focusable"):
        child.set(focusable=True)
    win.simulate("pointer_down", node=child)
    win.simulate("pointer_up", node=child)
    assert log == expected


def test_double_press_on_a_drag_region_zooms_headless(win):
    bar = add(win, width=300, height=40, window_region="drag")
    maximized = []
    win.on("maximized", lambda e: maximized.append(e.maximized))
    for _ in range(2):
        win.simulate("pointer_down", node=bar)
        win.simulate("pointer_up", node=bar)
    # The headless toggle flips the stored flag; a third press starts over.
    win.simulate("maximized", maximized=False)
    assert maximized == [False]


@pytest.mark.parametrize("focus, listener_on, press, expected", [
    ("button", None, dict(key="arrow_down"), 40.0),
    ("button", None, dict(key="end"), None),                # to the end of the content
    ("button", None, dict(key="page_down"), 100.0),
    ("button", None, dict(key="arrow_down", shift=True), 40.0),
    ("button", None, dict(key="arrow_down", ctrl=True), 0.0),  # Ctrl, Alt or Meta: not a scroll
    ("button", None, dict(key="arrow_down", alt=True), 0.0),
    ("button", None, dict(key="page_down", meta=True), 0.0),
    ("button", "button", dict(key="arrow_down"), 0.0),      # a key_down listener keeps the key
    ("button", "view", dict(key="arrow_down"), 0.0),
    ("field", None, dict(key="arrow_down"), 0.0),           # a text field keeps the arrows and End
    ("field", None, dict(key="end"), 0.0),
    ("field", None, dict(key="page_down"), 100.0),          # but not the page keys
])
def test_arrow_keys_scroll_the_focused_nodes_view(win, focus, listener_on, press, expected):
    view = add(win, "scroll_view", width=200, height=100)
    column = add(win, parent=view, width=200, height=1000, flex_direction="vertical")
    button = add(win, parent=column, focusable=True, width=50, height=20)
    field = add(win, "text_input", parent=column, text="abc", width=100, height=30)
    nodes = {"button": button, "view": view, "field": field}
    if listener_on:
        nodes[listener_on].on("key_down", lambda e: None)
    win.simulate("focus", node=nodes[focus])
    win.simulate("key_down", **press)
    offset = view.get("scroll_offset")
    if expected is None:
        assert offset == 900.0
    else:
        assert offset == expected


@pytest.mark.parametrize("key, offset, selection", [
    # Shift with a vertical arrow moves the end of a selected static text, not the view.
    ("arrow_down", 0.0, (0, 17)),
    ("arrow_up", 0.0, (0, 0)),
    # Other keys scroll as without a selection.
    ("page_down", 100.0, (0, 5)),
])
def test_shift_arrows_extend_a_text_selection_instead_of_scrolling(win, key, offset, selection):
    view = add(win, "scroll_view", width=200, height=100)
    column = add(win, parent=view, width=200, height=1000, flex_direction="vertical")
    label = add(win, "text", parent=column, text="hello brave world", selectable=True)
    button = add(win, parent=column, focusable=True, width=50, height=20)
    win.simulate("focus", node=button)
    label.set(selection=(0, 5))
    win.simulate("key_down", key=key, shift=True)
    assert (view.get("scroll_offset"), label.get("selection")) == (offset, selection)


@pytest.mark.parametrize("presses, events", [
    (2, [False]),  # zoomed: the simulated restore is news
    (3, [False]),  # the third press starts over: still zoomed
    (4, []),       # a second double press zooms back
])
def test_double_presses_on_a_drag_region_count_in_pairs(win, presses, events):
    bar = add(win, width=300, height=40, window_region="drag")
    maximized = []
    win.on("maximized", lambda e: maximized.append(e.maximized))
    for _ in range(presses):
        win.simulate("pointer_down", node=bar)
        win.simulate("pointer_up", node=bar)
    win.simulate("maximized", maximized=False)
    assert maximized == events


@pytest.mark.parametrize("gap_ms, dx, events", [
    (500, 4, [False]),  # within the double-click time and 4 px: a double press
    (501, 0, []),       # too late: two single presses
    (0, 5, []),         # too far apart
])
def test_a_double_press_needs_the_double_click_time_and_four_pixels(win, gap_ms, dx, events):
    bar = add(win, width=300, height=40, window_region="drag")
    x, y = bar.get("layout_x") + 10, bar.get("layout_y") + 10
    maximized = []
    win.on("maximized", lambda e: maximized.append(e.maximized))
    win.advance(0)  # the clock stands still between presses
    for i in range(2):
        win.advance(gap_ms if i else 0)
        win.simulate("pointer_down", x=x + i * dx, y=y)
        win.simulate("pointer_up", x=x + i * dx, y=y)
    win.simulate("maximized", maximized=False)
    assert maximized == events


def test_a_horizontal_view_shows_a_node_cut_at_its_right_edge_and_scrolls_by_side_arrows(win):
    view = add(win, "scroll_view", orientation="horizontal", width=100, height=50)
    row = add(win, parent=view, width=1000, height=50)
    button = add(win, parent=row, focusable=True, position="absolute", x=80, width=40, height=20)
    button.scroll_into_view()
    assert view.get("scroll_offset") == 20.0  # its right edge comes into view
    win.simulate("focus", node=button)
    offsets = []
    for key in ("arrow_right", "arrow_left", "arrow_left", "arrow_down"):
        win.simulate("key_down", key=key)
        offsets.append(view.get("scroll_offset"))
    assert offsets == [60.0, 20.0, 0.0, 0.0]  # up and down arrows leave it alone


def test_cut_without_a_clipboard_leaves_the_field_alone(win):
    field = add(win, "text_input", width=150, height=30, text="hello")
    changes = []
    field.on("change", lambda e: changes.append(e.new_value))
    win.simulate("focus", node=field)
    win.simulate("key_down", key="a", ctrl=True)
    if win.write_clipboard("probe"):
        pytest.skip("an OS clipboard is reachable here")
    win.simulate("key_down", key="x", ctrl=True)
    assert field.get("text") == "hello" and changes == []


def test_focus_names_an_old_node_that_is_gone(win):
    a = add(win, focusable=True)
    b = add(win, focusable=True)
    related = []
    a.on("unfocus", lambda e: a.destroy())
    b.on("focus", lambda e: related.append(e.related_target))
    win.simulate("focus", node=a)
    win.simulate("focus", node=b)
    assert related[0] is not None
    with pytest.raises(ValueError):
        related[0].get("width")


@pytest.mark.parametrize(
    "on_key, clicks",
    [
        # The listener opens a modal whose OK button takes focus: Enter must not click it.
        ("open_modal", []),
        ("cancel", []),
        ("stop", ["opener"]),
        ("nothing", ["opener"]),
    ],
)
def test_enter_clicks_the_node_focused_when_the_key_went_down(win, on_key, clicks):
    opener = add(win, focusable=True)
    dialog = win.create("box")
    ok = add(win, parent=dialog, focusable=True)
    seen = []
    opener.on("click", lambda: seen.append("opener"))
    ok.on("click", lambda: seen.append("ok"))

    def key_down(e):
        if e.key != "enter":
            return
        if on_key == "open_modal":
            win.show_layer(dialog, modal=True)
        elif on_key == "cancel":
            e.cancel()
        elif on_key == "stop":
            e.stop()

    opener.on("key_down", key_down)
    opener.focus()
    win.simulate("key_down", key="enter")
    assert seen == clicks
    if on_key == "open_modal":
        assert ok.get("focused")
        # The next Enter is the dialog's own: it clicks OK.
        win.simulate("key_down", key="enter")
        assert seen == ["ok"]


def test_only_a_key_press_can_be_cancelled(win):
    node = add(win, focusable=True)
    errors = []

    def try_cancel(e):
        try:
            e.cancel()
        except ValueError as err:
            errors.append(str(err))

    node.on("key_up", try_cancel)
    node.on("click", try_cancel)
    node.focus()
    win.simulate("key_up", key="a")
    win.simulate("click", node=node)
    assert [m.split(" ")[0] for m in errors] == ["`key_up`", "`click`"]


def test_content_clipped_away_catches_no_presses(win):
    # A button just above a scroll view whose rows are scrolled up under it, a
    # clipping box whose child overflows to the right, and a plain box whose
    # child overflows the same way.
    win.root.set(flex_direction="vertical", padding=0, gap=0)
    button = add(win, width=200, height=40)
    view = add(win, "scroll_view", width=200, height=100)
    column = add(win, parent=view, width=200, height=500, flex_direction="vertical")
    rows = [add(win, parent=column, width=200, height=50) for _ in range(10)]
    clipper = add(win, width=100, height=40, clip_children=True)
    overflow = add(win, parent=clipper, width=300, height=40, flex_shrink=0)
    plain = add(win, width=100, height=40)
    spill = add(win, parent=plain, width=300, height=40, flex_shrink=0)
    win.advance(0)
    view.set(scroll_offset=120)  # row 2 now reaches up over the button
    win.advance(0)
    assert rows[2].get("layout_y") == 20
    clicks = []
    for node, name in ((button, "button"), (rows[2], "row 2"),
                       (overflow, "overflow"), (win.root, "root"), (spill, "spill")):
        node.on("click", lambda e, node=node, name=name: e.target == node and clicks.append(name))
    cases = [
        ((100, 30), "button"),  # row 2 is drawn here, outside the view
        ((100, 50), "row 2"),  # the visible part of a partly scrolled row
        ((50, 160), "overflow"),  # inside the clipping box
        ((150, 160), "root"),  # the overflowing child is clipped away here
        ((150, 200), "spill"),  # a parent that does not clip: hit where drawn
    ]
    for (x, y), expected in cases:
        clicks.clear()
        win.simulate("click", x=x, y=y)
        assert clicks == [expected], (x, y)


def test_ctrl_tab_leads_out_of_a_multiline_field(win):
    before = add(win, focusable=True)
    field = add(win, "text_input", width=150, height=60, multiline=True)
    after = add(win, focusable=True)
    field.focus()
    win.simulate("key_down", key="tab")
    assert field.get("text") == "\t" and field.get("focused")
    win.simulate("key_down", key="tab", ctrl=True)
    assert after.get("focused")
    field.focus()
    win.simulate("key_down", key="tab", ctrl=True, shift=True)
    assert before.get("focused") and field.get("text") == "\t"


@pytest.mark.parametrize("key", ["tab", "enter", "space", "x", "backspace"])
def test_a_cancelled_key_down_leaves_a_text_input_alone(win, key):
    field = add(win, "text_input", width=150, height=60, multiline=True, text="ab")
    log = []
    field.on("key_down", lambda e: e.cancel())
    field.on("input", lambda e: log.append(e.text))
    field.on("change", lambda e: log.append(e.new_value))
    field.focus()
    win.simulate("key_down", key=key)
    win.simulate("key_up", key=key)
    assert field.get("text") == "ab" and log == [] and field.get("focused")
    # The next key, not cancelled, types as usual.
    field.off("key_down")
    win.simulate("key_down", key="y")
    assert field.get("text") == "aby"


def test_enter_that_moves_focus_into_a_multiline_field_and_is_cancelled(win):
    name = add(win, "text_input", width=150, height=30)
    notes = add(win, "text_input", width=150, height=60, multiline=True)

    def next_field(e):
        if e.key == "enter":
            notes.focus()
            e.cancel()

    name.on("key_down", next_field)
    name.focus()
    win.simulate("key_down", key="enter")
    assert notes.get("focused") and notes.get("text") == ""
    win.simulate("key_down", key="enter")  # the field's own Enter still breaks the line
    assert notes.get("text") == "\n"


def test_a_cancelled_key_down_moves_no_focus_and_dismisses_nothing(win):
    first = add(win, focusable=True)
    add(win, focusable=True)
    menu = win.create("box", width=50, height=50)
    win.show_layer(menu, dismissible=True)
    dismissed = []
    menu.on("dismiss", lambda e: dismissed.append(True))
    first.on("key_down", lambda e: e.cancel())
    first.focus()
    for key in ("tab", "escape"):
        win.simulate("key_down", key=key)
    assert first.get("focused") and dismissed == []


def test_hover_reaches_overflowing_and_moved_children(win):
    # A child hanging outside its parent, under a grandparent that moves, hides and clips
    # between moves: each move enters and leaves exactly the chains under the point.
    outer = add(win, position="absolute", x=10, y=10, width=50, height=50)
    mid = add(win, parent=outer, position="absolute", x=-500, y=-500, width=10, height=10)
    tip = add(win, parent=mid, position="absolute", x=600, y=550, width=20, height=20)
    names = {outer: "outer", mid: "mid", tip: "tip"}
    log = []
    for node, name in names.items():
        node.on("pointer_enter", lambda name=name: log.append(("enter", name)))
        node.on("pointer_leave", lambda name=name: log.append(("leave", name)))

    def move(x, y):
        log.clear()
        win.simulate("pointer_move", x=x, y=y)
        return list(log)

    # tip sits at (110, 60) to (130, 80) in the window, far from its parent.
    assert move(120, 70) == [("enter", "outer"), ("enter", "mid"), ("enter", "tip")]
    assert move(125, 75) == []
    assert move(30, 30) == [("leave", "tip"), ("leave", "mid")]
    outer.set(translate_x=100.0)
    assert move(220, 70) == [("enter", "mid"), ("enter", "tip")]
    assert move(120, 70) == [("leave", "tip"), ("leave", "mid"), ("leave", "outer")]
    mid.set(visible=False)
    assert move(220, 70) == []
    mid.set(visible=True)
    assert move(221, 71) == [("enter", "outer"), ("enter", "mid"), ("enter", "tip")]
    outer.set(clip_children=True)
    assert move(222, 72) == [("leave", "tip"), ("leave", "mid"), ("leave", "outer")]
    outer.set(clip_children=False, translate_x=0.0)
    win.advance(0)
    assert move(121, 71) == [("enter", "outer"), ("enter", "mid"), ("enter", "tip")]


def test_events_show_the_collector_what_they_hold(win):
    # A listener may keep its events: the collector must see the nodes and values in them.
    a = win.create("box", width=50, height=50, focusable=True)
    b = win.create("text_input", width=100, height=30)
    win.root.add_child(a)
    win.root.add_child(b)
    seen = []
    for node in (a, b):
        for name in ("click", "focus", "unfocus", "change", "a11y_action"):
            node.on(name, seen.append)
    win.simulate("click", node=a)
    b.focus()
    win.simulate("key_down", key="x")
    win.simulate("a11y_action", node=a, action="set_value", value=3)
    assert [(e.type, gc.get_referents(e)) for e in seen] == [
        ("focus", [zav.Event, a, a]),
        ("click", [zav.Event, a, a]),
        ("unfocus", [zav.Event, a, a, b]),  # target, current, related target
        ("focus", [zav.Event, b, b, a]),
        ("change", [zav.Event, "", "x", b, b]),  # old and new value first
        ("a11y_action", [zav.Event, a, a, 3]),
    ]


def test_pointer_capture_redirects_presses_and_moves_until_released():
    w = zav.Window(200, 100)
    w.root.set(flex_direction="horizontal", gap=10, padding=0)
    a, b = w.create("box", width=50, height=50), w.create("box", width=50, height=50)
    w.root.add_child(a)
    w.root.add_child(b)  # at x 60..110
    log = []
    for name, node in (("a", a), ("b", b)):
        for event in ("pointer_move", "pointer_down", "pointer_up"):
            node.on(event, lambda e, name=name: log.append((e.type, name, e.x)))

    def steps(*calls):
        log.clear()
        for call in calls:
            call()
        return list(log)

    def move(x):
        return lambda: w.simulate("pointer_move", x=x, y=10)

    # Held by `a` over `b`; another node's release does nothing, a's own ends it.
    assert steps(a.capture_pointer, move(80), b.release_pointer, move(85), a.release_pointer,
                 move(90)) == [("pointer_move", "a", 80.0), ("pointer_move", "a", 85.0),
                               ("pointer_move", "b", 30.0)]
    # A capture ends once its pointer_up was delivered.
    assert steps(a.capture_pointer, lambda: w.simulate("pointer_down", x=20, y=10),
                 lambda: w.simulate("pointer_up", x=80, y=10), move(95)) == [
        ("pointer_down", "a", 20.0), ("pointer_up", "a", 80.0), ("pointer_move", "b", 35.0)]
    # A capture by a freed node ends it too, as removing the holder does (b moves to 0..50).
    gone = w.create("box")
    gone.destroy()
    assert steps(a.capture_pointer, gone.capture_pointer, move(96)) == [
        ("pointer_move", "b", 36.0)]
    assert steps(a.capture_pointer, a.remove, move(20)) == [("pointer_move", "b", 20.0)]

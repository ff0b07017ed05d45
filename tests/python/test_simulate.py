import pytest

import zav


def box(win, parent=None, **props):
    props.setdefault("width", 100)
    props.setdefault("height", 50)
    node = win.create("box", **props)
    (parent or win.root).add_child(node)
    return node


def record(log, node, name, *events):
    for ev in events:
        node.on(ev, lambda e, name=name: log.append((e.type, name)))


@pytest.mark.parametrize("args, kwargs, message", [
    (("changed",), {}, "simulate can't deliver \"changed\" -- valid events: pointer_down, "),
    (("change",), {}, "`change` fires when a text_input's text changes"),
    (("focus",), {}, "simulate(\"focus\") needs `node`"),
    (("click",), {"x": 10}, "simulate(\"click\") needs `node`, `x` and `y` (window space), "
                            "or all three (local to node)"),
    (("click",), {"x": "1", "y": 2}, "simulate(\"click\"): `x` must be a number"),
    (("click",), {"x": True, "y": 2}, "simulate(\"click\"): `x` must be a number"),
    (("pointer_down",), {"x": 1, "y": 2, "button": "left"},
     "unknown button \"left\" -- valid buttons: primary, secondary, middle, back, forward"),
    (("pointer_leave",), {"shift": True}, "simulate(\"pointer_leave\") got unexpected field(s): shift"),
    (("click",), {"x": 1, "y": 2, "bogus": 1, "other": 2},
     "simulate(\"click\") got unexpected field(s): bogus, other"),
    (("key_down",), {}, "simulate(\"key_down\") needs `key`"),
    (("key_down",), {"key": "a", "repeat": 1}, "simulate(\"key_down\"): `repeat` must be a bool"),
    (("touch_start",), {"x": 1, "y": 1, "id": -1}, "simulate(\"touch_start\"): `id` must be a non-negative int"),
    (("touch_start",), {"x": 1, "y": 1, "id": 2**64},
     "simulate(\"touch_start\"): `id` must be an int from 0 to 18446744073709551615"),
    (("trackpad_pinch",), {"x": 0, "y": 0, "phase": "begin"},
     "`trackpad_pinch` `phase` must be \"started\", \"moved\", \"ended\" or \"cancelled\", got \"begin\""),
    (("file_drop",), {"x": 1, "y": 1, "paths": "/a"}, "simulate(\"file_drop\"): `paths` must be a list of str paths"),
    (("file_drop",), {"x": 1, "y": 1}, "simulate(\"file_drop\") needs `paths` or `path`"),
    (("resize",), {"width": -1, "height": 10}, "`resize` needs a finite, non-negative width and height"),
    (("resize",), {"width": float("nan"), "height": 10}, "`resize` needs a finite"),
    (("gpu_error",), {}, "simulate(\"gpu_error\") needs `message`"),
])
def test_refusals(win, args, kwargs, message):
    with pytest.raises(ValueError) as err:
        win.simulate(*args, **kwargs)
    assert str(err.value).startswith(message)


# Fields are checked in one order for every event with a point: with both coordinates
# wrong, the error names `x`.
@pytest.mark.parametrize("event, extra", [
    ("pointer_down", {}), ("pointer_up", {}), ("pointer_move", {}), ("pointer_enter", {}),
    ("touch_start", {}), ("touch_move", {}), ("touch_end", {}), ("touch_cancel", {}),
    ("trackpad_pinch", {}), ("file_hover", {"path": "/a"}), ("file_drop", {"path": "/a"}),
    ("click", {}), ("secondary_click", {}), ("wheel", {}),
])
def test_x_is_checked_before_y(win, event, extra):
    with pytest.raises(ValueError) as err:
        win.simulate(event, x="1", y="2", **extra)
    assert str(err.value) == f"simulate(\"{event}\"): `x` must be a number"


# The modifiers come first wherever an event takes them: with a modifier and the point
# both wrong, the error names the modifier.
@pytest.mark.parametrize("event", [
    "pointer_down", "pointer_up", "pointer_move", "pointer_enter", "click", "secondary_click",
    "wheel",
])
def test_modifiers_are_checked_before_the_point(win, event):
    with pytest.raises(ValueError) as err:
        win.simulate(event, x="1", shift=1)
    assert str(err.value) == f"simulate(\"{event}\"): `shift` must be a bool"


def test_a11y_action_refusal_and_foreign_node(win):
    node = box(win)
    with pytest.raises(ValueError, match=r"unknown a11y action \"poke\" -- valid actions: increment, "
                                         r"decrement, expand, collapse, scroll_into_view, set_value"):
        win.simulate("a11y_action", node=node, action="poke")
    other = zav.Window(100, 100)
    with pytest.raises(ValueError, match="this Node belongs to a different Window's Tree"):
        win.simulate("click", node=other.root)


def test_click_bubbles_with_current_and_local_points(win):
    outer = box(win, width=200, height=100)
    inner = box(win, outer, width=50, height=40)
    seen = []
    for node in (inner, outer, win.root):
        node.on("click", lambda e: seen.append((e.target == inner, e.current, e.x, e.y,
                                                e.window_x, e.window_y, e.button)))
    win.simulate("click", node=inner)
    # The node's centre, inside the root's 16 px padding.
    assert seen == [(True, inner, 25.0, 20.0, 41.0, 36.0, "primary"),
                    (True, outer, 25.0, 20.0, 41.0, 36.0, "primary"),
                    (True, win.root, 41.0, 36.0, 41.0, 36.0, "primary")]
    seen.clear()
    win.simulate("click", node=inner, x=1, y=2)
    assert seen[0][2:6] == (1.0, 2.0, 17.0, 18.0)


def test_stop_ends_bubbling_and_listener_errors_are_logged(win):
    outer = box(win, width=200, height=100)
    inner = box(win, outer, width=50, height=40)
    log = []

    def fail(e):
        log.append("inner")
        raise RuntimeError("boom")

    inner.on("click", fail)
    outer.on("click", lambda e: (log.append("outer"), e.stop()))
    win.root.on("click", lambda e: log.append("root"))
    win.simulate("click", x=20, y=20)  # no exception reaches the caller
    assert log == ["inner", "outer"]


def test_event_order_of_a_click_and_modifiers(win):
    node = box(win)
    log = []
    record(log, node, "n", "pointer_down", "pointer_up", "click", "secondary_click")
    shifts = []
    win.root.on("pointer_down", lambda e: shifts.append((e.shift, e.ctrl, e.alt, e.meta)))
    win.simulate("click", node=node, shift=True)
    win.simulate("secondary_click", node=node)
    win.simulate("pointer_down", node=node, button="middle")
    win.simulate("pointer_up", node=node, button="middle")
    assert log == [("pointer_down", "n"), ("pointer_up", "n"), ("click", "n"),
                   ("pointer_down", "n"), ("pointer_up", "n"), ("secondary_click", "n"),
                   ("pointer_down", "n"), ("pointer_up", "n")]
    assert shifts == [(True, False, False, False), (False,) * 4, (False,) * 4]


@pytest.mark.parametrize("steps, heard", [
    ([("click", {})], [("pointer_down", "primary"), ("pointer_up", "primary"),
                       ("click", "primary")]),
    ([("secondary_click", {})], [("pointer_down", "secondary"), ("pointer_up", "secondary"),
                                 ("secondary_click", "secondary")]),
    ([("pointer_down", {"button": "middle"}), ("pointer_up", {"button": "back"}),
      ("pointer_up", {"button": "forward"})],
     [("pointer_down", "middle"), ("pointer_up", "back"), ("pointer_up", "forward")]),
])
def test_presses_and_clicks_name_their_button(win, steps, heard):
    node = box(win)
    seen = []
    for ev in ("pointer_down", "pointer_up", "click", "secondary_click"):
        node.on(ev, lambda e: seen.append((e.type, e.button)))
    for event, kwargs in steps:
        win.simulate(event, node=node, **kwargs)
    assert seen == heard


@pytest.mark.parametrize("flag", ["shift", "ctrl", "alt", "meta"])
def test_each_modifier_sets_exactly_its_flag(win, flag):
    node = box(win)
    seen = []

    def note(e):
        seen.append((e.type, e.shift, e.ctrl, e.alt, e.meta))

    for ev in ("pointer_down", "pointer_up", "click"):
        node.on(ev, note)
    win.root.on("key_down", note)
    win.simulate("click", node=node, **{flag: True})
    win.simulate("key_down", key="a", **{flag: True})
    flags = tuple(m == flag for m in ("shift", "ctrl", "alt", "meta"))
    assert seen == [(t,) + flags for t in ("pointer_down", "pointer_up", "click", "key_down")]


def test_window_events(win):
    seen = []
    for name in ("resize", "maximized", "active", "titlebar_inset", "gpu_lost", "gpu_stalled",
                 "color_scheme", "close_requested", "scale_factor", "gpu_error", "closed"):
        win.on(name, lambda e: seen.append((e.type, e.width, e.height, e.maximized, e.reason,
                                            e.message, e.seconds, e.dark, e.titlebar_inset,
                                            e.scale_factor)))
    win.simulate("maximized", maximized=True)
    win.simulate("maximized", maximized=True)
    win.simulate("titlebar_inset", height=28, width=70)
    win.simulate("titlebar_inset", height=28, width=70)
    win.simulate("gpu_lost")
    win.simulate("gpu_stalled", seconds=2.5)
    win.simulate("color_scheme", dark=True)
    win.simulate("close_requested")
    win.simulate("scale_factor", scale_factor=2)
    win.simulate("gpu_lost", reason="destroyed", message="gone")
    win.simulate("gpu_error", message="boom")
    win.simulate("closed")
    types = [s[0] for s in seen]
    assert types == ["maximized", "titlebar_inset", "gpu_lost", "gpu_stalled", "color_scheme",
                     "close_requested", "scale_factor", "gpu_lost", "gpu_error", "closed"]
    assert seen[0][3] is True
    assert seen[1][8] == (28.0, 70.0)
    assert seen[2][4:6] == ("unknown", None)
    assert seen[3][6] == 2.5 and seen[4][7] is True and seen[6][9] == 2.0
    assert [s[4:6] for s in seen[7:]] == [("destroyed", "gone"), (None, "boom"), (None, None)]
    with pytest.raises(ValueError) as e:
        win.simulate("change")
    assert str(e.value) == ("`change` fires when a text_input's text changes -- simulate `input` "
                            "or `key_down` instead")


def test_resize_stores_pixels_and_resizes_root(win):
    sizes = []
    win.on("resize", lambda e: sizes.append((e.width, e.height)))
    win.simulate("resize", width=300, height=100)
    assert sizes == [(300.0, 100.0)]
    assert (win.root.get("layout_width"), win.root.get("layout_height")) == (300.0, 100.0)

"""Docking panels into a window's zones, headless."""

import threading

import pytest

import zav

UNKNOWN_SIDE = (
    'unknown dock side {} -- expected one of "left", "right", "top", "bottom", "center"'
)
NOT_DOCKED_DRAG = "start_panel_drag: that node isn't a docked panel -- dock it with dock_panel first"
NOT_DOCKED_UNDOCK = "undock_panel: that node isn't a docked panel"
FOREIGN = "this Node belongs to a different Window's Tree"


def setup(*sides):
    w = zav.Window(400, 300)
    zones = {}
    for side in sides:
        c = w.create("box")
        w.root.add_child(c)
        w.add_dock_zone(side, c, 200)
        zones[side] = c
    return w, zones


def shown(container):
    return container.children()


def test_docking_shows_one_panel_at_a_time():
    w, z = setup("left", "right")
    a, b = w.create("box"), w.create("box")
    w.dock_panel("left", a)
    w.dock_panel("left", b)
    assert shown(z["left"]) == [b] and a.parent() is None and b.parent() == z["left"]
    a.set(width=10)  # detached, still alive
    w.set_active_panel("left", 0)
    assert shown(z["left"]) == [a] and b.parent() is None
    w.dock_panel("left", b)  # already docked here: becomes active
    assert shown(z["left"]) == [b]
    w.dock_panel("right", b)  # moves; the left zone shows its next panel
    assert shown(z["right"]) == [b] and shown(z["left"]) == [a]


@pytest.mark.parametrize("container_destroyed", [False, True])
def test_docking_a_parented_node_takes_it_from_its_parent(container_destroyed):
    # Also into a zone whose container was destroyed: the panel waits in the zone, in no
    # parent, and shows once a new container takes the zone over.
    w, z = setup("center")
    holder = w.create("box")
    w.root.add_child(holder)
    p = w.create("box")
    holder.add_child(p)
    if container_destroyed:
        z["center"].destroy()
    w.dock_panel("center", p)
    assert holder.children() == []
    if container_destroyed:
        assert p.parent() is None
        z["center"] = w.create("box")
        w.root.add_child(z["center"])
        w.add_dock_zone("center", z["center"], 100)
    assert shown(z["center"]) == [p]


@pytest.mark.parametrize(
    "active, undock, active_after",
    [
        ("c", "c", "b"),  # the active last panel goes: the one before it shows
        ("c", "a", "c"),  # an earlier panel goes: the active one keeps showing
        ("c", "b", "c"),
        ("b", "b", "c"),  # the active middle panel goes: the next one shows
        ("a", "a", "b"),
        ("b", "c", "b"),  # a later panel goes: the active one keeps showing
        ("b", "a", "b"),
    ],
)
def test_undocking_keeps_the_right_panel_active(active, undock, active_after):
    w, z = setup("left")
    panels = {n: w.create("box") for n in "abc"}
    for n in "abc":
        w.dock_panel("left", panels[n])
    w.set_active_panel("left", "abc".index(active))
    assert shown(z["left"]) == [panels[active]]
    w.undock_panel(panels[undock])
    assert shown(z["left"]) == [panels[active_after]]
    assert panels[undock].parent() is None
    with pytest.raises(ValueError) as e:
        w.undock_panel(panels[undock])
    assert str(e.value) == NOT_DOCKED_UNDOCK
    w.dock_panel("left", panels[undock])  # a held handle can dock it again
    assert shown(z["left"]) == [panels[undock]]


def test_set_active_panel_range_and_missing_zones():
    w, z = setup("left")
    a, b = w.create("box"), w.create("box")
    w.dock_panel("left", a)
    w.dock_panel("left", b)
    cases = [
        (lambda: w.set_active_panel("left", 2),
         "set_active_panel: index 2 out of range for \"left\"'s 2 panel(s)"),
        (lambda: w.set_active_panel("left", 2**70),
         "set_active_panel: index 18446744073709551615 out of range for \"left\"'s 2 panel(s)"),
        (lambda: w.set_active_panel("left", 2**63 - 1),
         "set_active_panel: index 9223372036854775807 out of range for \"left\"'s 2 panel(s)"),
        (lambda: w.add_dock_zone("top", z["left"], -1),
         "add_dock_zone: `size` must be a finite number >= 0"),
        (lambda: w.set_active_panel("top", 0), "no dock zone registered for Top"),
        (lambda: w.dock_panel("center", a), "no dock zone registered for Center"),
        (lambda: w.dock_panel("middle", a), UNKNOWN_SIDE.format('"middle"')),
        (lambda: w.add_dock_zone("Left", z["left"], 1), UNKNOWN_SIDE.format('"Left"')),
        (lambda: w.set_active_panel("", 0), UNKNOWN_SIDE.format('""')),
        (lambda: w.dock_panel("\ud800", a), UNKNOWN_SIDE.format('"\\\\ud800"')),
        (lambda: w.add_dock_zone("top", z["left"], float("nan")),
         "add_dock_zone: `size` must be a finite number >= 0"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == message
    assert shown(z["left"]) == [b]


def test_argument_types_are_checked_before_the_side():
    w, z = setup("left")
    n = w.create("box")
    cases = [
        (lambda: w.add_dock_zone(1, n, 5), "side"),
        (lambda: w.add_dock_zone("nope", "x", 5), "container"),
        (lambda: w.add_dock_zone("nope", n, "5"), "size"),
        (lambda: w.dock_panel("nope", None), "panel"),
        (lambda: w.set_active_panel("nope", -1), "index"),
        (lambda: w.set_active_panel("nope", 1.0), "index"),
        (lambda: w.start_panel_drag(3), "panel"),
        (lambda: w.undock_panel(None), "panel"),
    ]
    for call, param in cases:
        with pytest.raises(TypeError) as e:
            call()
        assert f"'{param}'" in str(e.value)
    for call, message in [
        (lambda: w.add_dock_zone("top", n, True), "argument 'size': expected float, got bool"),
        (lambda: w.add_dock_zone("top", n, 10**400), "argument 'size': expected float, got int"),
        (lambda: w.set_active_panel("left", True), "argument 'index': expected int, got bool"),
        (lambda: w.set_active_panel("left", -2**70),
         "argument 'index': expected a non-negative int"),
        (lambda: w.add_dock_zone("top", "x", 5), "argument 'container': expected Node, got str"),
        (lambda: w.undock_panel(None), "argument 'panel': expected Node, got NoneType"),
    ]:
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == message


def test_panel_drag_start_errors_and_foreign_nodes():
    w, z = setup("left")
    other = zav.Window()
    stranger = other.create("box")
    loose = w.create("box")
    with pytest.raises(ValueError) as e:
        w.start_panel_drag(loose)
    assert str(e.value) == NOT_DOCKED_DRAG
    for call in (lambda: w.start_panel_drag(stranger), lambda: w.undock_panel(stranger),
                 lambda: w.dock_panel("left", stranger),
                 lambda: w.add_dock_zone("right", stranger, 1)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == FOREIGN
    w.dock_panel("left", loose)
    w.start_panel_drag(loose)
    w.start_panel_drag(loose)  # replaces the running drag
    w.undock_panel(loose)  # ends the drag of that panel
    with pytest.raises(ValueError) as e:
        w.start_panel_drag(loose)
    assert str(e.value) == NOT_DOCKED_DRAG


def test_a_destroyed_panel_is_forgotten_at_the_next_docking_call():
    w, z = setup("left")
    a, b = w.create("box"), w.create("box")
    w.dock_panel("left", a)
    w.dock_panel("left", b)
    w.start_panel_drag(b)
    b.destroy()
    with pytest.raises(ValueError):
        w.set_active_panel("left", 1)  # only `a` is left
    assert shown(z["left"]) == [a]
    with pytest.raises(ValueError) as e:
        w.dock_panel("left", b)
    assert str(e.value) == "this Node was destroyed"


def test_docking_is_thread_checked():
    w, z = setup("left")
    a = w.create("box")
    errors = []

    def worker():
        for call in (lambda: w.dock_panel("left", a), lambda: w.set_active_panel("left", 0)):
            try:
                call()
            except BaseException as e:  # noqa: BLE001
                errors.append(e)

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    assert len(errors) == 2 and not any(isinstance(e, ValueError) for e in errors)
    assert shown(z["left"]) == []


def test_a_panel_cannot_hold_its_own_zone():
    w, z = setup("left")
    outer = w.create("box")
    w.root.add_child(outer)
    inner = w.create("box")
    outer.add_child(inner)
    w.add_dock_zone("right", inner, 50)
    for panel, side in ((outer, "right"), (inner, "right"), (w.root, "left"), (z["left"], "left")):
        with pytest.raises(ValueError) as e:
            w.dock_panel(side, panel)
        assert str(e.value) == "cannot add a node as a child of its own descendant"
    assert outer.parent() == w.root and inner.parent() == outer
    assert shown(z["left"]) == [] and shown(inner) == []


def test_a_second_zone_for_a_side_is_refused_while_the_first_container_lives():
    w, z = setup("left")
    a, b = w.create("box"), w.create("box")
    w.dock_panel("left", a)
    w.dock_panel("left", b)
    other = w.create("box")
    w.root.add_child(other)
    with pytest.raises(ValueError, match="^add_dock_zone: a dock zone is already registered for Left$"):
        w.add_dock_zone("left", other, 100)
    assert shown(z["left"]) == [b]
    # Once the first container is freed, a new zone takes over its living panels.
    z["left"].destroy()
    w.add_dock_zone("left", other, 100)
    assert shown(other) == [a]  # b went with its container; a is shown now
    c = w.create("box")
    w.dock_panel("left", c)
    assert shown(other) == [c]
    w.set_active_panel("left", 0)
    assert shown(other) == [a]


def test_a_new_zone_keeps_showing_the_panel_the_freed_one_showed():
    # The shown panel was moved out before its container went: it stays the one shown.
    w, z = setup("left")
    a, b, c = (w.create("box") for _ in range(3))
    for p in (a, b, c):
        w.dock_panel("left", p)
    w.set_active_panel("left", 1)
    w.root.add_child(b)
    z["left"].destroy()
    other = w.create("box")
    w.root.add_child(other)
    w.add_dock_zone("left", other, 100)
    assert shown(other) == [b]
    w.set_active_panel("left", 2)
    assert shown(other) == [c]

import gc
import math
import time
import weakref

import pytest

import zav
from conftest import pixel

EASING_MSG = (
    'easing must be "linear", "spring", ("spring", bounce) with bounce from -1 to 1 '
    "(exclusive), or a cubic bezier (x1, y1, x2, y2) with x1 and x2 from 0.0 to 1.0"
)


pytestmark = pytest.mark.window(200, 100)


@pytest.fixture
def box(win):
    b = win.create("box", width=50, height=50)
    win.root.add_child(b)
    return b


def test_opacity_moves_at_ticks_and_completes_once(win, box):
    done = []
    # The clock is pinned first: an animation starts at the clock's instant of the call, and
    # real time passing before the first advance would move it further.
    win.advance(0)
    box.animate("opacity", 0.0, 300, on_complete=lambda: done.append(1))
    # Nothing moves until the first tick.
    assert box.get("opacity") == 1.0
    assert box.get_target("opacity") == 0.0
    win.advance(0)
    win.advance(150)
    assert box.get("opacity") == pytest.approx(0.5, abs=1e-3)
    assert done == []
    win.advance(150)
    assert box.get("opacity") == 0.0
    assert done == [1]
    win.advance(500)
    assert done == [1]
    assert box.get_target("opacity") == 0.0


def test_zero_duration_jumps_at_next_tick(win, box):
    done = []
    box.animate("opacity", 0.5, on_complete=lambda: done.append(1))
    assert box.get("opacity") == 1.0
    win.advance(0)
    assert box.get("opacity") == 0.5 and done == [1]


def test_retarget_runs_only_the_second_callback_and_leaves_nothing(win, box):
    calls = []

    class Callback:
        def __init__(self, name):
            self.name = name

        def __call__(self):
            calls.append(self.name)

    first = Callback("first")
    ref = weakref.ref(first)
    box.animate("fill", (255, 0, 0, 255), 200, on_complete=first)
    del first
    win.advance(100)
    box.animate("fill", (0, 0, 255, 255), 200, on_complete=Callback("second"))
    # The replaced animation's callable is released at once.
    gc.collect()
    assert ref() is None
    win.advance(1000)
    assert calls == ["second"]
    assert box.get("fill") == (0, 0, 255, 255)


def test_stop_keeps_the_reached_value_and_drops_the_callback(win, box):
    calls = []

    def cb():
        calls.append(1)

    ref = weakref.ref(cb)
    win.advance(0)
    box.animate("translate_x", 100, 100, on_complete=cb)
    del cb
    win.advance(50)
    box.stop_animation("translate_x")
    gc.collect()
    assert ref() is None
    win.advance(500)
    assert calls == []
    assert box.get("translate_x") == pytest.approx(50, abs=0.1)
    assert box.get_target("translate_x") == box.get("translate_x")
    # Nothing running is not an error.
    assert box.stop_animation("opacity") is None


def test_callbacks_of_destroyed_nodes_do_not_pile_up(win):
    refs = []
    for _ in range(300):
        node = win.create("box")
        win.root.add_child(node)

        def cb():
            pass

        refs.append(weakref.ref(cb))
        node.animate("opacity", 0.0, 10_000, on_complete=cb)
        del cb
        node.destroy()
    gc.collect()
    # The registry sweeps entries that no animation holds once it has grown.
    alive = sum(1 for r in refs if r() is not None)
    assert alive < 150


@pytest.mark.parametrize("easing", [
    None, "linear", "spring", ("spring", 0.5), ("spring", -0.9), (0.2, 5.0, 0.8, -3.0),
    (0, 0, 1, 1),
])
def test_accepted_easings(win, box, easing):
    done = []
    box.animate("translate_y", 10, 100, easing=easing, on_complete=lambda: done.append(1))
    win.advance(10_000)
    assert box.get("translate_y") == 10 and done == [1]


def test_spring_with_zero_duration_is_linear(win, box):
    box.animate("translate_y", 10, 0, easing="spring")
    win.advance(0)
    assert box.get("translate_y") == 10


@pytest.mark.parametrize("easing", [
    "ease", ("spring", 1.0), ("spring", -1.0), ("spring", "x"), ("bounce", 0.2),
    (1.5, 0, 0.5, 1), (0.5, 0, -0.1, 1), (0, 0, 1), (0, math.nan, 1, 1), [0, 0, 1, 1], 3,
])
def test_refused_easings(box, easing):
    with pytest.raises(ValueError) as e:
        box.animate("opacity", 0.0, 100, easing=easing)
    assert str(e.value) == EASING_MSG


def test_easing_is_checked_before_the_name(box):
    with pytest.raises(ValueError, match="easing must be"):
        box.animate("width", 10, easing="bogus")


@pytest.mark.parametrize("name, to, message", [
    ("width", 10, 'node property "width" isn\'t animatable'),
    ("opacity", "x", "property 'opacity' expects a float, got str"),
    ("opacity", math.nan, "node property `opacity` must be a finite number"),
    ("rotation_deg", math.inf, "node property `rotation_deg` must be a finite number"),
    ("blur", -1, "node property `blur` must be a non-negative number"),
    ("scale", math.inf, "node property `scale` must be a non-negative number"),
    ("fill", [255, 0, 0, 255], "node property `fill` must be"),
    ("stroke_color", zav.Gradient.linear([(0.0, (0, 0, 0, 255)), (1.0, (9, 9, 9, 255))]),
     "a gradient stroke can't be animated; set `stroke_color` to it instead"),
    ("scroll_offset", 5, "node property `scroll_offset` applies only to a scroll_view node"),
    ("data", "M0 0", "node property `data` applies only to a path node"),
    ("trim_end", 0.5, "node property `trim_end` applies only to a path node"),
])
def test_refused_targets_change_nothing(win, box, name, to, message):
    def cb():
        pass

    ref = weakref.ref(cb)
    with pytest.raises((ValueError, TypeError)) as e:
        box.animate(name, to, 100, on_complete=cb)
    assert str(e.value).startswith(message)
    del cb
    gc.collect()
    # A failing animate keeps no reference to its callback.
    assert ref() is None
    win.advance(1000)
    assert box.get("opacity") == 1.0


def test_opacity_accepts_any_float(win, box):
    box.animate("opacity", 2.0)
    win.advance(0)
    assert box.get("opacity") == 2.0


def test_overshooting_springs_read_back_values_in_range(win, box):
    box.set(fill=(0, 0, 255, 255), opacity=0.0, blur=4.0)
    easing = ("spring", 0.9)
    box.animate("fill", (255, 0, 0, 128), 1000, easing)
    box.animate("opacity", 1.0, 1000, easing)
    box.animate("blur", 0.0, 1000, easing)
    box.animate("translate_x", 100.0, 1000, easing)  # unclamped: shows the overshoot
    seen = {"fill": [], "opacity": [], "blur": [], "translate_x": []}
    for _ in range(100):
        win.advance(10)
        for name in seen:
            seen[name].append(box.get(name))
    assert max(seen["translate_x"]) > 150 and min(seen["translate_x"][50:]) < 50
    assert all(0 <= c <= 255 for f in seen["fill"] for c in f)
    assert min(f[3] for f in seen["fill"]) >= 1  # never fully transparent on the way
    assert 0.0 <= min(seen["opacity"]) and max(seen["opacity"]) == 1.0
    assert min(seen["blur"]) == 0.0
    win.advance(60_000)
    assert box.get("fill") == (255, 0, 0, 128)


def test_gradient_fill(win, box):
    lin = zav.Gradient.linear([(0.0, (255, 0, 0, 255)), (1.0, (0, 0, 255, 255))])
    box.set(fill=(0, 255, 0, 255))
    box.animate("fill", lin, 100)
    # It starts from a one-colour gradient in the fill colour.
    assert isinstance(box.get("fill"), zav.Gradient)
    assert isinstance(box.get_target("fill"), zav.Gradient)
    rad = zav.Gradient.radial([(0.0, (255, 0, 0, 255)), (1.0, (0, 0, 255, 255))])
    with pytest.raises(ValueError, match="same kind with the same number of stops"):
        box.animate("fill", rad, 100)
    for target in [(1, 2, 3, 4), "not a colour"]:
        with pytest.raises(ValueError, match="a gradient fill can't animate to a color"):
            box.animate("fill", target, 100)
    box.set(stroke_color=lin)
    with pytest.raises(ValueError, match="a gradient stroke can't animate to a color"):
        box.animate("stroke_color", (1, 2, 3, 4), 100)
    scroll = win.create("scroll_view")
    with pytest.raises(ValueError, match="takes a Gradient only on a box, path or text node"):
        scroll.animate("fill", lin)


def test_text_input_fill_animates_its_text_colour(win):
    field = win.create("text_input")
    field.animate("fill", (255, 0, 0, 255), 100)
    win.advance(100)
    assert field.get("fill") == (255, 0, 0, 255)


def test_corner_radius_forms(win, box):
    box.animate("corner_radius", (1, 2, 3, 4), 100)
    assert box.get_target("corner_radius") == (1.0, 2.0, 3.0, 4.0)
    win.advance(100)
    assert box.get("corner_radius") == (1.0, 2.0, 3.0, 4.0)
    # One radius animates the per-corner radii once they exist.
    box.animate("corner_radius", 5, 100)
    assert box.get_target("corner_radius") == (5.0, 5.0, 5.0, 5.0)


def test_path_and_shadows(win):
    path = win.create("path", data="M0 0 L10 10")
    win.root.add_child(path)
    path.animate("trim_end", 0.5, 100)
    path.animate("data", "M0 0 L20 20", 100)
    with pytest.raises(ValueError, match="must be a number from 0.0 to 1.0"):
        path.animate("trim_start", 1.5)
    with pytest.raises(ValueError, match="isn't valid SVG path data"):
        path.animate("data", "Q")
    with pytest.raises(ValueError, match=r"must be SVG path data \(a str\)"):
        path.animate("data", 5)
    win.advance(100)
    assert path.get("trim_end") == 0.5
    assert "20" in path.get("data")
    path.animate("shadows", [((0, 0, 0, 255), 1, 2, 3, 0)], 100)
    win.advance(100)
    assert len(path.get("shadows")) == 1


def test_scroll_offset_is_clamped_to_the_content(win):
    view = win.create("scroll_view", width=100, height=50)
    view.add_child(win.create("box", width=100, height=80))
    win.root.add_child(view)
    view.animate("scroll_offset", 10_000, 100)
    assert view.get_target("scroll_offset") == 30.0
    win.advance(100)
    assert view.get("scroll_offset") == 30.0


# Every animatable property: (kind, what it is made with, name, target).
ANIMATED = [
    ("box", {}, "opacity", 0.0),
    ("box", {}, "translate_x", 100.0),
    ("box", {}, "translate_y", -100.0),
    ("box", {}, "scale", 3.0),
    ("box", {}, "rotation_deg", 90.0),
    ("box", {}, "blur", 10.0),
    ("box", {}, "backdrop_blur", 10.0),
    ("box", {}, "stroke_width", 10.0),
    ("box", {}, "corner_radius", 10.0),
    ("box", {"corner_radius": (0, 0, 0, 0)}, "corner_radius", (10.0, 20.0, 30.0, 40.0)),
    ("box", {"fill": (0, 0, 0, 255)}, "fill", (200, 100, 0, 255)),
    # A gradient fill starts from the gradient it has.
    ("box", {"fill": zav.Gradient.linear([(0.0, (255, 0, 0, 255)), (1.0, (0, 0, 255, 255))])},
     "fill", zav.Gradient.linear([(0.0, (0, 255, 0, 255)), (1.0, (0, 255, 0, 255))])),
    ("box", {"stroke_color": (0, 0, 0, 255)}, "stroke_color", (200, 100, 0, 255)),
    ("box", {"shadows": [((0, 0, 0, 255), 0, 0, 0, 0)]}, "shadows",
     [((0, 0, 0, 255), 10.0, 20.0, 30.0, 0.0)]),
    ("text_input", {"fill": (0, 0, 0, 255)}, "fill", (200, 100, 0, 255)),
    ("path", {"data": "M0 0 L10 10"}, "data", "M0 0 L30 30"),
    ("path", {"data": "M0 0 L10 10"}, "trim_start", 1.0),
    ("path", {"data": "M0 0 L10 10"}, "trim_end", 0.0),
    # Short of how far the view scrolls (30), so the target stands as given.
    ("scroll_view", {"height": 50}, "scroll_offset", 20.0),
]


def animated_node(win, kind, made_with):
    node = win.create(kind, width=100, **made_with)
    if kind == "scroll_view":
        node.add_child(win.create("box", width=100, height=80))
    win.root.add_child(node)
    return node


@pytest.mark.parametrize("kind, made_with, name, to", ANIMATED)
def test_each_animatable_property_moves_and_stops_where_it_got(win, kind, made_with, name, to):
    node = animated_node(win, kind, made_with)
    before = node.get(name)
    node.animate(name, to, 100)
    target = node.get_target(name)
    if not isinstance(to, str):
        assert target == to
    assert node.get(name) == before
    win.advance(50)
    mid = node.get(name)
    assert mid not in (before, target)
    # Stopped, it stays where it got to, and nothing else runs for it.
    node.stop_animation(name)
    assert node.get(name) == mid and node.get_target(name) == mid
    win.advance(100)
    assert node.get(name) == mid
    node.animate(name, to, 100)
    win.advance(100)
    assert node.get(name) == target and node.get_target(name) == target


@pytest.mark.parametrize("name, to, message", [
    # A path's targets name the kind first; others report a bad value first.
    ("trim_end", 5, "node property `trim_end` applies only to a path node"),
    ("data", 5, "node property `data` applies only to a path node"),
    ("scroll_offset", -1, "node property `scroll_offset` must be a non-negative number"),
])
def test_which_error_a_target_for_another_kind_reports(box, name, to, message):
    with pytest.raises(ValueError) as e:
        box.animate(name, to, 100)
    assert str(e.value) == message


@pytest.mark.parametrize("name, phrase", [("scroll_offset", "a scroll_view"),
                                          ("trim_start", "a path")])
def test_get_target_and_stop_refuse_another_kind(box, name, phrase):
    for call in (box.get_target, box.stop_animation):
        with pytest.raises(ValueError) as e:
            call(name)
        assert str(e.value) == f"node property `{name}` applies only to {phrase} node"


def test_name_errors_of_get_target_and_stop(win, box):
    for call in (box.get_target, box.stop_animation):
        with pytest.raises(ValueError, match='node property "text" isn\'t animatable'):
            call("text")
        with pytest.raises(ValueError, match="applies only to a path node"):
            call("data")


def test_removed_node(win, box):
    box.destroy()
    for call in (lambda: box.animate("opacity", 0.0), lambda: box.get_target("opacity"),
                 lambda: box.stop_animation("opacity")):
        with pytest.raises(ValueError, match="this node has been removed from its window"):
            call()


def test_duration_must_be_a_non_negative_int(box):
    with pytest.raises(TypeError):
        box.animate("opacity", 0.0, -1)
    with pytest.raises(TypeError):
        box.animate("opacity", 0.0, 1.5)


@pytest.mark.parametrize("ms", [10**13, 2**62])
def test_durations_of_centuries_do_not_finish_at_once(win, box, ms):
    done = []
    box.animate("opacity", 0.0, ms, on_complete=lambda: done.append(1))
    win.advance(0)
    win.advance(1000)
    assert box.get("opacity") == pytest.approx(1.0, abs=1e-6) and done == []


def test_detached_nodes_keep_animating(win):
    node = win.create("box")
    done = []
    node.animate("opacity", 0.0, 100, on_complete=lambda: done.append(1))
    win.advance(100)
    assert node.get("opacity") == 0.0 and done == [1]


@pytest.mark.parametrize("ms, text", [(-1, "-1"), (math.nan, "NaN"), (math.inf, "inf"),
                                      (-0.5, "-0.5"), (-1e20, "-100000000000000000000")])
def test_advance_errors(win, ms, text):
    with pytest.raises(ValueError) as e:
        win.advance(ms)
    assert str(e.value) == f"advance(ms): ms must be a non-negative number, got {text}"


def test_advance_beyond_the_clock_is_refused(win):
    with pytest.raises(ValueError, match="advance"):
        win.advance(1e300)
    win.advance(-0.0)


def test_on_complete_exception_is_logged_not_raised(win, box):
    def bad():
        raise RuntimeError("boom")

    box.animate("opacity", 0.0, on_complete=bad)
    win.advance(0)
    assert box.get("opacity") == 0.0


@pytest.mark.parametrize("kind, made_with, name, to", ANIMATED)
def test_a_running_animation_keeps_its_callback_through_a_sweep(win, kind, made_with, name, to):
    node = animated_node(win, kind, made_with)
    done = []
    node.animate(name, to, 1000, on_complete=lambda: done.append(name))
    for _ in range(100):  # callbacks of destroyed nodes grow the registry until it is swept
        other = win.create("box")
        other.animate("opacity", 0.0, 1000, on_complete=lambda: None)
        other.destroy()
    win.advance(1000)
    assert done == [name]


# (easing, ms into a 1000 ms run, eased fraction): a curve whose y controls equal its x
# controls gives back the time fraction to the last millisecond; known points of others. The
# clock is pinned before the run starts, so no real time slips into the fraction.
@pytest.mark.parametrize("easing, ms, want", [
    ((0, 0, 1, 1), 500, 0.5),
    ((0, 0, 1, 1), 999, 0.999),
    ((0.3, 0.3, 0.95, 0.95), 995, 0.995),
    ((0.25, 0.1, 0.25, 1.0), 500, 0.802403387584857),
    ((0.42, 0, 0.58, 1), 250, 0.1291619310473198),
])
def test_cubic_bezier_easing_values(win, box, easing, ms, want):
    win.advance(0)
    box.animate("translate_y", 1000, 1000, easing=easing)
    win.advance(ms)
    assert box.get("translate_y") == pytest.approx(1000 * want, abs=1e-6)


@pytest.mark.parametrize("leaves", [3, 9000])  # fewer and more nodes than the tree logs one by one
def test_a_fresh_tree_animates_paints_and_hits_from_its_first_frame(leaves):
    # An animation running in another window when this one is built must not hide
    # this tree's own animations, nor the other way round.
    other = zav.Window(50, 50)
    spinner = other.create("box", width=10, height=10)
    other.root.add_child(spinner)
    started = time.monotonic()
    spinner.animate("opacity", 0.0, 200)
    other.advance(0)
    spinner_late = time.monotonic() - started

    w = zav.Window(200, 100)
    w.root.set(padding=0)
    grid = w.create("box", display="grid", grid_template_columns="repeat(100, 1fr)", width=200)
    nodes = [w.create("box", height=1) for _ in range(leaves)]
    for n in nodes:
        grid.add_child(n)
    w.root.add_child(grid)
    fading, reddening, clicked = nodes[leaves // 2], nodes[-1], []
    started = time.monotonic()
    fading.animate("opacity", 0.0, 200)
    reddening.animate("fill", (255, 0, 0, 255), 200)
    reddening.on("click", lambda e: clicked.append(e.target == reddening))

    w.advance(0)
    fading_late = time.monotonic() - started
    other.advance(100)
    w.advance(100)
    # Both started before their window's first frame pinned its clock, on the running
    # wall clock: the midpoint is ahead by at most the moments between the start and that
    # frame (one second over 200 ms of fading takes 5 off the opacity).
    for node, late in ((fading, fading_late), (spinner, spinner_late)):
        assert 0.5 - 5 * late - 1e-6 <= node.get("opacity") <= 0.5 + 1e-6
    w.advance(100)
    assert fading.get("opacity") == 0.0 and reddening.get("fill") == (255, 0, 0, 255)
    x, y = (round(reddening.get(k)) for k in ("layout_x", "layout_y"))
    assert pixel(w, x, y)[:3] == (255, 0, 0)
    w.simulate("click", node=reddening)
    assert clicked == [True]

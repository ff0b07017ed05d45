import math

import pytest

import zav
from conftest import pixel

COLOR_MSG = "a painter color must be an (r, g, b, a) tuple of 0-255 ints, or a Gradient"
RED = (255, 0, 0, 255)
GREEN = (0, 255, 0, 255)


def commands(p):
    return p._contents()[0]


def hit(p):
    return p._contents()[1]


def close(a, b, tol):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def test_commands_append_in_order():
    p = zav.Painter()
    p.fill_rect(0, 0, 10, 10, RED)
    p.fill_circle(cx=5, cy=6, radius=-2, color=(0, 0, 255, 128))
    p.stroke_path([(0, 0), (1, 1), (1, 2, 3, 4), (1, 2, 3, 4, 5, 6)], (0, 0, 0, 255), 2)
    cmds = commands(p)
    assert cmds[0] == ("fill_rect", 0.0, 0.0, 10.0, 10.0, (1.0, 0.0, 0.0, 1.0))
    # Negative sizes are stored as given.
    name, cx, cy, r, color = cmds[1]
    assert (name, cx, cy, r) == ("fill_circle", 5.0, 6.0, -2.0)
    assert color[3] == pytest.approx(128 / 255, abs=1e-6)
    # A move, a line, a quadratic and a cubic.
    assert cmds[2][:3] == ("stroke_path", 4, 2.0)
    assert hit(p) is None


@pytest.mark.parametrize("color", [
    [255, 0, 0, 255], (255, 0, 0), (255, 0, 0, 255, 0), (255.0, 0, 0, 255), (256, 0, 0, 255),
    (-1, 0, 0, 255), "red", None,
])
def test_bad_colour_appends_nothing(color):
    p = zav.Painter()
    with pytest.raises(ValueError, match=COLOR_MSG.replace("(", r"\(").replace(")", r"\)")):
        p.fill_rect(0, 0, 10, 10, color)
    assert commands(p) == []


def test_gradient_colour_is_copied_with_transparent_colour():
    g = zav.Gradient.linear([(0.0, RED), (1.0, GREEN)], angle=90)
    p = zav.Painter()
    p.fill_rect(0, 0, 10, 10, g)
    assert isinstance(commands(p)[0][5], zav.Gradient)


@pytest.mark.parametrize("points, message", [
    ([(0, 0)], "stroke_path/set_hit_test_path needs at least 2 points"),
    ([], "stroke_path/set_hit_test_path needs at least 2 points"),
    ([(0, 0, 1, 1), (2, 2)],
     "stroke_path/set_hit_test_path: the first point must be a plain (x, y) pair, got 4 numbers"),
    ([(0, 0), (1, 2, 3)],
     "stroke_path/set_hit_test_path: each point must be 2 numbers (line), 4 (quadratic), "
     "or 6 (cubic), got 3 numbers"),
])
def test_point_list_rules(points, message):
    for call in (lambda p: p.stroke_path(points, RED, 1),
                 lambda p: p.set_hit_test_path(points, 1)):
        p = zav.Painter()
        with pytest.raises(ValueError) as e:
            call(p)
        assert str(e.value) == message
        assert p._contents() == ([], None)


@pytest.mark.parametrize("points", ["0,0 10,10", [(0, 0), "ab"], [(0, 0), (1, "x")], 5,
                                    [(0, 0), 3], {(0, 0), (1, 1)}, [(0, 0), {1, 2}]])
def test_points_of_wrong_type(points):
    p = zav.Painter()
    with pytest.raises(TypeError, match="points"):
        p.stroke_path(points, RED, 1)


def test_check_order():
    p = zav.Painter()
    # Bad width and bad colour: the width is reported.
    with pytest.raises(TypeError, match="width"):
        p.stroke_path([(0, 0), (1, 1)], "bad", "wide")
    # Bad points and bad colour: the points are reported.
    with pytest.raises(ValueError, match="at least 2 points"):
        p.stroke_path([(0, 0)], "bad", 1)
    with pytest.raises(TypeError, match="'y'"):
        p.fill_rect(0, "y", 1, 1, "bad")
    # Missing and unknown arguments come from the binding layer.
    with pytest.raises(TypeError):
        p.fill_rect(0, 0, 1, 1)
    with pytest.raises(TypeError):
        p.fill_circle(0, 0, 1, RED, bogus=1)
    assert commands(p) == []


def test_numbers_that_convert_are_accepted():
    class Num:
        def __float__(self):
            return 3.5

    p = zav.Painter()
    p.fill_rect(True, Num(), 2, 2, RED)
    assert commands(p)[0][1:3] == (1.0, 3.5)


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf])
def test_non_finite_geometry_is_refused(bad):
    p = zav.Painter()
    with pytest.raises(ValueError, match="finite"):
        p.fill_rect(0, bad, 1, 1, RED)
    with pytest.raises(ValueError, match="finite"):
        p.fill_circle(0, 0, bad, RED)
    with pytest.raises(ValueError, match="finite"):
        p.stroke_path([(0, 0), (bad, 1)], RED, 1)
    with pytest.raises(ValueError, match="finite"):
        p.set_hit_test_circle(bad, 0, 1)
    with pytest.raises(ValueError, match="finite"):
        p.set_hit_test_path([(0, 0), (1, 1)], bad)
    assert p._contents() == ([], None)


def test_hit_shape_is_replaced():
    p = zav.Painter()
    p.set_hit_test_circle(50, 50, 10)
    assert hit(p) == ("circle", 50.0, 50.0, 10.0)
    p.set_hit_test_path([(0, 0), (100, 0)], 2)
    assert hit(p) == ("path", 2, 2.0)
    assert commands(p) == []


# ---- canvases ----

def canvas_window(draw, **props):
    win = zav.Window(100, 80)
    c = win.create("canvas", draw=draw, width=40, height=40, **props)
    win.root.add_child(c)
    return win, c


def test_canvas_draws_at_its_content_box():
    # The root's padding is 16; the canvas's own padding moves its content box by 4 more.
    win, _ = canvas_window(lambda p: p.fill_rect(0, 0, 10, 10, RED), padding=4)
    shot = win.snapshot()
    # Pixels 1 px inside the rectangle's edges are exactly red; 1 px outside, untouched.
    assert pixel(shot, 21, 21) == RED
    assert pixel(shot, 29, 29) == RED
    assert pixel(shot, 19, 25)[3] == 0
    assert pixel(shot, 31, 25)[3] == 0


def test_redraw_replaces_content_and_kept_painter_changes_nothing():
    kept = []
    colour = [RED]

    def draw(p):
        kept.append(p)
        p.fill_rect(0, 0, 40, 40, colour[0])

    win, c = canvas_window(draw)
    assert close(pixel(win.snapshot(), 30, 30), RED, 0)
    colour[0] = GREEN
    c.set(draw=draw)  # setting `draw` redraws now
    assert len(kept) == 2
    kept[0].fill_rect(0, 0, 40, 40, RED)
    kept[1].fill_rect(0, 0, 40, 40, RED)
    assert close(pixel(win.snapshot(), 30, 30), GREEN, 0)


def test_draw_exception_propagates_from_create_and_set():
    win = zav.Window(100, 80)

    def bad(p):
        p.fill_rect(0, 0, 5, 5, RED)
        raise KeyError("boom")

    with pytest.raises(KeyError, match="boom"):
        win.create("canvas", draw=bad)
    assert win.root.children() == []

    good_calls = []
    c = win.create("canvas", draw=lambda p: good_calls.append(p) or p.fill_rect(0, 0, 40, 40, RED),
                   width=40, height=40)
    win.root.add_child(c)
    props = dict(opacity=0.5, width=10, fill=GREEN, translate_x=5.0)
    before = {k: c.get(k) for k in props}
    for k in props:
        with pytest.raises(KeyError, match="boom"):
            c.set(draw=bad, **{k: props[k]})
    # A refused call changes nothing: the properties, the content, the stored callback.
    assert {k: c.get(k) for k in props} == before
    assert close(pixel(win.snapshot(), 30, 30), RED, 0)
    calls = len(good_calls)
    c.redraw()
    assert len(good_calls) == calls + 1



def test_redraw_applies_only_to_a_canvas():
    win = zav.Window(100, 80)
    for node in (win.create("box"), win.create("text", text="hi")):
        with pytest.raises(ValueError, match=r"^redraw\(\) applies only to a canvas node$"):
            node.redraw()

def test_bad_property_raises_before_draw_runs():
    win = zav.Window(100, 80)
    calls = []
    with pytest.raises(ValueError):
        win.create("canvas", draw=calls.append, bogus=1)
    assert calls == []
    assert win.root.children() == []


def test_gradient_fills_over_the_shape():
    g = zav.Gradient.linear([(0.0, RED), (1.0, GREEN)], angle=90)
    win, _ = canvas_window(lambda p: p.fill_rect(0, 0, 40, 20, g))
    shot = win.snapshot()
    left, right = pixel(shot, 17, 26), pixel(shot, 54, 26)
    # The gradient runs across the rectangle: one end mostly red, the other mostly green.
    assert left[3] == 255 and right[3] == 255
    ends = sorted([left, right])
    assert ends[0][1] > 200 and ends[0][0] < 55 and ends[1][0] > 200 and ends[1][1] < 55


@pytest.mark.parametrize("shape, box", [
    (lambda p, g: p.fill_rect(8, 4, 24, 10, g), (8, 4, 32, 14)),  # away from the origin
    (lambda p, g: p.fill_circle(20, 28, 8, g), (12, 20, 28, 36)),
])
def test_a_gradient_spans_the_box_of_the_shape_it_fills(shape, box):
    # Red at the left edge of the shape's box to green at its right, whatever the shape and
    # wherever it is in the canvas (at (16, 16)); probed along the box's middle row.
    g = zav.Gradient.linear([(0.0, RED), (1.0, GREEN)], angle=90)
    win, _ = canvas_window(lambda p: shape(p, g))
    shot = win.snapshot()
    x0, y0, x1, y1 = box
    y = 16 + (y0 + y1) // 2
    for k in (2, (x1 - x0) // 2, x1 - x0 - 3):
        t = (k + 0.5) / (x1 - x0)
        want = (round(255 * (1 - t)), round(255 * t), 0, 255)
        assert close(pixel(shot, 16 + x0 + k, y), want, 6), (k, pixel(shot, 16 + x0 + k, y), want)


def test_a_painter_refuses_commands_past_its_cap():
    p = zav.Painter()
    for _ in range(1_000_000):
        p.fill_rect(0, 0, 1, 1, RED)
    for extra in (lambda: p.fill_rect(0, 0, 1, 1, RED), lambda: p.fill_circle(0, 0, 1, RED),
                  lambda: p.stroke_path([(0, 0), (1, 1)], RED, 1)):
        with pytest.raises(ValueError, match="^a Painter holds at most 1000000 draw commands$"):
            extra()
    assert len(commands(p)) == 1_000_000


def test_a_path_is_stroked_and_hit_from_its_first_point():
    # An L from (10, 6) along to (36, 6), then down to (36, 34), 4 px wide and hit within
    # 2 px of it, in a canvas at (16, 16): the ink and the hit shape begin at the first
    # point, not before it.
    points = [(10, 6), (36, 6), (36, 34)]

    def draw(p):
        p.stroke_path(points, RED, 4)
        p.set_hit_test_path(points, 2)

    win, c = canvas_window(draw)
    shot = win.snapshot()
    for x, y in [(16 + 12, 16 + 6), (16 + 30, 16 + 6), (16 + 36, 16 + 20)]:
        assert close(pixel(shot, x, y), RED, 2), (x, y)
    for x, y in [(16 + 6, 16 + 6), (16 + 20, 16 + 20), (16 + 30, 16 + 12)]:
        assert pixel(shot, x, y)[3] == 0, (x, y)
    clicks = []
    c.on("click", lambda e: clicks.append((e.x, e.y)))
    for x, y in [(16 + 12, 16 + 6), (16 + 6, 16 + 6), (16 + 36, 16 + 30), (16 + 20, 16 + 20)]:
        win.simulate("click", x=x, y=y)
    assert clicks == [(12.0, 6.0), (36.0, 30.0)]  # in the canvas's own space


@pytest.mark.parametrize("points", [
    [(4, 20), (20, 20, 36, 20)],  # a quadratic
    [(4, 20), (12, 20, 28, 20, 36, 20)],  # a cubic
    [(4, 20), (12, 20), (36, 20)],  # two lines
])
def test_curves_run_through_the_points_given(points):
    # Each segment is straight along y = 20 from x = 4 to 36 (in a canvas at (16, 16)): ink
    # along it to its end, none off it.
    win, _ = canvas_window(lambda p: p.stroke_path(points, RED, 4))
    shot = win.snapshot()
    for x in (6, 20, 34):
        assert close(pixel(shot, 16 + x, 16 + 20), RED, 2), x
    for x, y in [(36, 30), (36, 10), (20, 30), (20, 10), (39, 20)]:
        assert pixel(shot, 16 + x, 16 + y)[3] == 0, (x, y)

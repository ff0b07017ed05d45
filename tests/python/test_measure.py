import math
import threading

import pytest

import zav

LONG = "Hello world, this is a longer text that wraps"


pytestmark = pytest.mark.window()


def test_size_follows_the_style(win):
    w, h = win.measure_text("Hello")
    assert w > 0 and h > 0
    assert isinstance(w, float) and isinstance(h, float)
    w2, h2 = win.measure_text("Hello", font_size=32)
    assert w2 == pytest.approx(2 * w, rel=0.02) and h2 == pytest.approx(2 * h, rel=0.02)
    assert win.measure_text("Hello", letter_spacing=2)[0] == pytest.approx(w + 10, abs=0.5)
    # line_height is a multiple of the font size, also below the glyphs' own height.
    for lh in (2.0, 1.0, 0.5, 0.25):
        assert win.measure_text("Hello", line_height=lh)[1] == pytest.approx(16 * lh)
        assert win.measure_text("Hello\nworld", line_height=lh)[1] == pytest.approx(32 * lh)
    assert win.measure_text("")[0] == 0.0


def test_wrapping_and_line_limits(win):
    one_line = win.measure_text(LONG, wrap="none")
    wrapped = win.measure_text(LONG, max_width=100)
    assert wrapped[0] <= 100 < one_line[0]
    lines = round(wrapped[1] / one_line[1])
    assert lines >= 3
    assert win.measure_text(LONG, max_width=100, max_lines=2)[1] == pytest.approx(2 * one_line[1])
    # A max_lines of 0 is no limit, as None is.
    assert win.measure_text(LONG, max_width=100, max_lines=0) == wrapped
    assert win.measure_text(LONG, max_width=100, max_lines=None) == wrapped
    # No wrapping keeps one line whatever the width; an ellipsis fits the line in it.
    assert win.measure_text(LONG, max_width=100, wrap="none")[1] == one_line[1]
    assert win.measure_text(LONG, max_width=100, wrap="none", overflow="ellipsis")[0] <= 100


# Each argument on its own, with the built-in fonts: Roboto unless told, Hack monospace.
@pytest.mark.parametrize("props,size", [
    ({}, (300.9296875, 18.75)),
    ({"font_family": "Hack"}, (433.4765625, 18.625)),
    ({"font_size": 24}, (451.39453125, 28.125)),
    ({"font_weight": 700}, (304.109375, 18.75)),
    ({"letter_spacing": 1.5}, (368.4296875, 18.75)),
    ({"line_height": 1.5}, (300.9296875, 24.0)),
    ({"max_width": 100}, (83.40625, 75.0)),
    ({"max_width": 100, "wrap": "none"}, (300.9296875, 18.75)),
    ({"max_width": 100, "max_lines": 2}, (83.40625, 37.5)),
    ({"max_width": 100, "wrap": "none", "overflow": "ellipsis"}, (94.109375, 18.75)),
    ({"max_width": 100, "max_lines": 1, "overflow": "ellipsis"}, (94.109375, 18.75)),
])
def test_exact_sizes(win, props, size):
    assert win.measure_text(LONG, **props) == size


@pytest.mark.parametrize("arg, value, names", [
    ("font_style", "oblique", "normal, italic"),
    ("wrap", "char", "word, none"),
    ("overflow", "fade", "clip, ellipsis"),
])
def test_choice_errors(win, arg, value, names):
    with pytest.raises(ValueError) as e:
        win.measure_text("x", **{arg: value})
    assert str(e.value) == f"measure_text: `{arg}` must be one of: {names}"


def test_choices_are_checked_before_the_size(win):
    with pytest.raises(ValueError, match="`wrap`"):
        win.measure_text("x", font_size=0, wrap="char")


@pytest.mark.parametrize("size", [0, -1, math.nan, math.inf])
def test_font_size_must_be_positive(win, size):
    with pytest.raises(ValueError) as e:
        win.measure_text("x", font_size=size)
    assert str(e.value) == "measure_text: `font_size` must be a positive number"


@pytest.mark.parametrize("arg", ["font_weight", "letter_spacing", "line_height"])
def test_non_finite_numbers_are_refused(win, arg):
    with pytest.raises(ValueError, match=f"`{arg}` must be a finite number"):
        win.measure_text("x", **{arg: math.nan})


@pytest.mark.parametrize("arg,kind", [("font_size", "float"), ("font_weight", "float"),
                                      ("letter_spacing", "float"), ("line_height", "float or None"),
                                      ("max_width", "float or None")])
def test_bools_are_not_numbers(win, arg, kind):
    with pytest.raises(TypeError) as e:
        win.measure_text("x", **{arg: True})
    assert str(e.value) == f"argument '{arg}': expected {kind}, got bool"


def test_argument_types(win):
    with pytest.raises(TypeError):
        win.measure_text(5)
    with pytest.raises(TypeError):
        win.measure_text("x", max_lines=-1)


def test_any_thread_measures(win):
    expected = win.measure_text("Hello")
    box = {}
    t = threading.Thread(target=lambda: box.update(r=win.measure_text("Hello")))
    t.start()
    t.join()
    assert box["r"] == expected


def test_a_text_node_sized_by_measure_text_holds_its_text():
    # Text nodes have no size of their own: measure_text gives the box that holds the text
    # exactly as the node lays it out, so ink reaches the box's last line and never past it.
    w = zav.Window(300, 200)
    w.root.set(padding=0, fill=(255, 255, 255, 255))
    width, height = w.measure_text(LONG, font_size=20, max_lines=2, max_width=150)
    node = w.create("text", text=LONG, font_size=20, max_lines=2, width=150,
                    height=math.ceil(height), fill=(0, 0, 0, 255))
    w.root.add_child(node)
    assert node.get("layout_height") == math.ceil(height)
    rgba, W, H = w.snapshot()

    def row_has_ink(y):
        return any(rgba[(y * W + x) * 4] < 128 for x in range(W))

    rows = [y for y in range(H) if row_has_ink(y)]
    assert rows and rows[-1] < math.ceil(height)          # nothing below the measured box
    assert rows[-1] > math.ceil(height) / 2               # and the second line is drawn

import math
import re

import numpy as np
import pytest

import zav
from conftest import pixel

RED = (255, 0, 0, 255)


def red_box_window():
    win = zav.Window(120, 80)
    win.root.add_child(win.create("box", width=30, height=20, fill=RED))
    return win


def test_window_size_and_format():
    win = zav.Window(480, 200)
    rgba, w, h = win.snapshot()
    assert (w, h) == (480, 200)
    assert isinstance(rgba, bytes) and len(rgba) == 384_000


def test_red_box_at_the_padding_offset():
    shot = red_box_window().snapshot()
    # The root's padding puts the box at (16, 16)-(46, 36). Exact colours: edges are on
    # whole pixels, so there is no blending to allow for.
    for x, y, inside in [(16, 16, True), (45, 35, True), (30, 25, True), (15, 16, False),
                         (16, 15, False), (46, 20, False), (20, 36, False)]:
        assert (pixel(shot, x, y) == RED) == inside, (x, y)
        if not inside:
            assert pixel(shot, x, y)[3] == 0, (x, y)


def test_scale_two_doubles_the_pixels():
    win = red_box_window()
    shot = win.snapshot(scale=2)
    assert shot[1:] == (240, 160)
    for x, y, inside in [(32, 32, True), (91, 71, True), (31, 40, False), (92, 40, False),
                         (40, 72, False)]:
        assert (pixel(shot, x, y) == RED) == inside, (x, y)


def test_size_arguments_and_root_restored():
    win = red_box_window()
    rgba, w, h = win.snapshot(width=100, height=50, scale=2)
    assert (w, h, len(rgba)) == (200, 100, 200 * 100 * 4)
    # The root lays out at the window's own size again afterwards.
    assert win.root.get("layout_width") == 120 and win.root.get("layout_height") == 80
    # Rounding halves away from zero.
    assert win.snapshot(width=10.25, height=10, scale=2)[1] == 21


def test_the_tree_lays_out_at_the_size_asked_for():
    # A box the root puts in its far corner is drawn in the corner of the asked size.
    win = zav.Window(120, 80)
    win.root.set(padding=0, flex_direction="vertical", justify_content="end", align_items="end")
    win.root.add_child(win.create("box", width=10, height=10, fill=RED))
    shot = win.snapshot(width=60, height=40)
    for x, y, inside in [(50, 30, True), (59, 39, True), (49, 35, False), (55, 29, False)]:
        assert (pixel(shot, x, y) == RED) == inside, (x, y)


def test_a_root_of_its_own_size_keeps_it_at_the_window_size():
    # The window's size is the default: asking for it by number draws the same, and the
    # root keeps the size it was given instead of taking the whole window.
    win = zav.Window(120, 80)
    win.root.set(width=50, height=30, padding=0, fill=RED)
    shots = [win.snapshot(), win.snapshot(width=120, height=80)]
    assert shots[0] == shots[1]
    for x, y, inside in [(0, 0, True), (49, 29, True), (50, 10, False), (10, 30, False),
                         (100, 60, False)]:
        assert (pixel(shots[0], x, y) == RED) == inside, (x, y)
    assert win.root.get("layout_width") == 50 and win.root.get("layout_height") == 30


@pytest.mark.parametrize("kwargs, name", [
    ({"scale": 0}, "scale"), ({"width": -1}, "width"), ({"height": math.nan}, "height"),
    ({"width": math.inf}, "width"), ({"width": 0, "scale": 0}, "width"),
])
def test_argument_errors(kwargs, name):
    win = zav.Window(40, 40)
    with pytest.raises(ValueError) as e:
        win.snapshot(**kwargs)
    assert str(e.value) == f"snapshot `{name}` must be a number greater than 0"


def test_time_must_be_finite():
    win = zav.Window(40, 40)
    with pytest.raises(ValueError, match="snapshot `time` must be a finite number"):
        win.snapshot(time=math.nan)
    assert win.snapshot(time=2.5)[1:] == (40, 40)


@pytest.mark.parametrize("kwargs, size", [
    ({"width": 0.2}, "0 x 40"),
    ({"height": 0.4, "scale": 1}, "40 x 0"),
    # Far past any GPU's limit, and far past what memory holds for the pixels: refused by
    # size before any memory is taken for them.
    ({"width": 1e6, "height": 1e6}, "1000000 x 1000000"),
    ({"width": 1e12}, "4294967295 x 40"),
])
def test_pixel_sizes_outside_the_gpu_raise_runtime_error(kwargs, size):
    win = zav.Window(40, 40)
    with pytest.raises(RuntimeError) as e:
        win.snapshot(**kwargs)
    assert re.fullmatch(f"a snapshot of {size} pixels is outside what this GPU can render "
                        r"\(1 to \d+ on each side\)", str(e.value)), str(e.value)
    # The failed call put the root back.
    assert win.root.get("layout_width") == 40 and win.root.get("layout_height") == 40


def test_animations_drawn_at_their_current_values():
    win = red_box_window()
    box = win.root.children()[0]
    box.animate("opacity", 0.0, 1000)
    assert pixel(win.snapshot(), 30, 25) == RED
    win.advance(1000)
    assert pixel(win.snapshot(), 30, 25)[3] == 0


def test_first_snapshot_shows_the_rows_a_virtual_list_creates(capfd):
    win = zav.Window(60, 60)
    rows = win.create("virtual_list", item_count=1000, item_extent=10, width=20, height=20,
                      materialize=lambda i: win.create("box", fill=RED if i == 0 else (0, 0, 255, 255)))
    win.root.add_child(rows)
    shot = win.snapshot()
    assert len(rows.children()) == 2
    assert pixel(shot, 20, 20) == RED and pixel(shot, 20, 30) == (0, 0, 255, 255)
    assert "borrowed" not in capfd.readouterr().err


def test_every_virtual_list_of_a_window_gets_its_rows():
    win = zav.Window(100, 60)
    win.root.set(flex_direction="horizontal")
    lists = [win.create("virtual_list", item_count=100, item_extent=10, width=20, height=20,
                        materialize=lambda i, c=c: win.create("box", fill=c))
             for c in (RED, (0, 0, 255, 255))]
    for rows in lists:
        win.root.add_child(rows)
    shot = win.snapshot()
    assert [len(rows.children()) for rows in lists] == [2, 2]
    # Side by side from the root's padding, its gap between: (16, 16) and (52, 16).
    assert pixel(shot, 20, 30) == RED and pixel(shot, 56, 30) == (0, 0, 255, 255)



def test_a_virtual_list_clips_its_rows():
    # Each row holds a child placed past the list's right edge.
    win = zav.Window(80, 60)

    def row(i):
        r = win.create("box", fill=RED)
        r.add_child(win.create("box", position="absolute", x=25, width=10, height=10,
                               fill=(0, 0, 255, 255)))
        return r

    rows = win.create("virtual_list", item_count=3, item_extent=10, width=20, height=20,
                      materialize=row)
    win.root.add_child(rows)
    shot = win.snapshot()
    assert [pixel(shot, x, 20) for x in (20, 45)] == [RED, (0, 0, 0, 0)]


def test_snapshots_of_windows_with_the_same_node_ids_keep_apart():
    # Snapshots share the caches of earlier ones (text layouts, shape paths, masks).
    # Two windows built alike hold the same node ids with other contents: each must
    # render its own, whichever was drawn before, and again after a change.
    def window(text, radius, colour):
        win = zav.Window(160, 60)
        box = win.create("box", width=120, height=36, corner_radius=radius, fill=colour,
                         stroke_color=(20, 20, 20, 255), stroke_width=1.5,
                         shadows=[((0, 0, 0, 80), 0, 2, 4, 0)])
        box.add_child(win.create("text", text=text, font_size=13, fill=(0, 0, 0, 255)))
        win.root.add_child(box)
        return win, box

    a, box_a = window("alpha alpha", 4, (250, 200, 120, 255))
    b, _ = window("beta", 14, zav.Gradient.linear([(0.0, (40, 90, 250, 255)), (1.0, (240, 90, 40, 255))], 90))
    a1, b1, a2, b2 = a.snapshot(), b.snapshot(), a.snapshot(), b.snapshot()
    assert a1 == a2 and b1 == b2
    assert a1 != b1
    box_a.set(corner_radius=14)
    box_a.children()[0].set(text="beta")
    a3 = a.snapshot()
    assert a3 != a1
    # Now alike but for the fill: they differ only inside the box.
    rgba_a, w, h = a3
    rgba_b = b.snapshot()[0]
    differ = {(i // 4) % w for i in range(0, len(rgba_a), 4) if rgba_a[i:i + 4] != rgba_b[i:i + 4]}
    assert differ and min(differ) >= 16 and max(differ) < 16 + 120


# A parent lying wholly outside the window with a child that overflows into it:
# (parent props, child props, pixel inside the child, whether it is drawn).
@pytest.mark.parametrize("parent, child, at, drawn", [
    ({"x": -200, "y": 10}, {"x": 250, "y": 0}, (55, 15), True),
    ({"x": 20, "y": 300}, {"x": 0, "y": 0, "translate_y": -220}, (30, 95), True),
    ({"x": 20, "y": 300}, {"x": 0, "y": 0, "margin_top": -220}, (30, 95), True),
    ({"x": -200, "y": 10, "clip_children": True}, {"x": 250, "y": 0}, (55, 15), False),
    ({"x": 20, "y": 300, "clip_children": True}, {"x": 0, "y": 0, "translate_y": -220}, (30, 95),
     False),
    # Drawing kinds other than the scrolling ones let their children overflow too.
    ({"x": -200, "y": 10, "kind": "path", "data": "M0 0 L9 9"}, {"x": 250, "y": 0}, (55, 15),
     True),
    ({"x": -200, "y": 10, "kind": "text_input"}, {"x": 250, "y": 0}, (55, 15), True),
], ids=["left", "below-translate", "below-margin", "left-clipped", "below-clipped", "left-path",
        "left-text-input"])
def test_children_overflowing_an_offscreen_parent(parent, child, at, drawn):
    win = zav.Window(200, 120)
    parent = dict(parent)
    p = win.create(parent.pop("kind", "box"), position="absolute", width=100, height=30, **parent)
    c = win.create("box", position="absolute", width=20, height=20, fill=RED, **child)
    p.add_child(c)
    win.root.add_child(p)
    shot = win.snapshot()
    # Whole-pixel edges: within 1 level of the exact colour, or fully transparent.
    got = pixel(shot, *at)
    if drawn:
        assert all(abs(a - b) <= 1 for a, b in zip(got, RED)), got
    else:
        assert got[3] == 0, got


@pytest.mark.parametrize("wrap", ["word", "none"])
@pytest.mark.parametrize("glyph_cache", [False, True])
def test_a_long_unbroken_label_shows_what_its_start_shows(wrap, glyph_cache):
    # 100,000 characters without a break point in a 200-pixel box: the few that show
    # are drawn as a label of only the first 200 characters draws them.
    def shot(text):
        win = zav.Window(260, 60)
        win.set(glyph_cache=glyph_cache)
        win.root.add_child(win.create("text", text=text, width=200, wrap=wrap, font_size=15.5,
                                      fill=(0, 0, 0, 255)))
        return win.snapshot()

    long, short = shot("abcd" * 25_000), shot("abcd" * 50)
    assert long == short
    assert any(long[0][3::4])


def test_every_pixel_is_drawn_and_translucent_ones_come_back_straight():
    # Each snapshot's bytes are fresh memory, often what the last one's freed:
    # nothing an earlier, fully painted snapshot left there may show through.
    busy = zav.Window(300, 200)
    busy.root.set(fill=(9, 99, 199, 255))
    clear = zav.Window(300, 200)
    clear.root.add_child(clear.create("box", width=40, height=30, fill=(200, 100, 50, 128)))
    for _ in range(3):
        busy.snapshot(scale=2)  # large enough to be drawn in bands on several threads
        rgba, w, h = clear.snapshot(scale=2)
        px = np.frombuffer(rgba, np.uint8).reshape(h, w, 4).astype(int)
        box = px[32:92, 32:112]  # the padding's 16 logical pixels, doubled
        # Premultiplied at 128/255 and back: (100, 50, 25) -> (199, 100, 50).
        assert (np.abs(box - (200, 100, 50, 128)) <= 1).all()
        outside = px.copy()
        outside[32:92, 32:112] = 0
        assert not outside.any()


@pytest.mark.parametrize("scale", [1.0, 1e-37])
def test_a_text_at_the_largest_font_size_leaves_the_rest_of_the_window_alone(scale):
    # Its glyphs' outlines do not fit in floats (scaled down or not): they are left out, and
    # the box beside it and the background show as without it.
    win = zav.Window(160, 100)
    win.root.set(fill=(255, 255, 255, 255), padding=0, flex_direction="horizontal")
    win.root.add_child(win.create("box", width=30, height=20, fill=RED))
    win.root.add_child(win.create("text", text="ÅWg", font_size=3.4e38, scale=scale,
                                  width=100, height=100))
    rgba, w, h = win.snapshot()
    px = np.frombuffer(rgba, dtype=np.uint8).reshape(h, w, 4)
    assert (px[:20, :30] == RED).all()
    px = px.copy()
    px[:20, :30] = 255
    assert (px == 255).all()


@pytest.mark.parametrize("size", [(200, 100), (60, 40)])
def test_a_resized_window_lays_out_and_draws_at_its_new_size(size):
    win = zav.Window(120, 80)
    win.root.set(fill=RED)
    win.resize(*size)
    shot = win.snapshot()
    assert shot[1:] == size
    w, h = size
    for x, y in [(0, 0), (w - 1, h - 1), (w - 1, 0)]:
        assert pixel(shot, x, y) == RED, (x, y)
    assert (win.root.get("layout_width"), win.root.get("layout_height")) == size

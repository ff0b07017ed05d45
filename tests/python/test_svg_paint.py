"""SVG documents as drawn: masks that refer back to themselves and masks inside masks, patterns
under transforms."""
import math
import re

import pytest

import zav

SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">{}</svg>'
GREEN, CLEAR = (0, 128, 0, 255), (0, 0, 0, 0)
TOL = 8  # per channel; every probe sits well inside a filled or empty area


def draw(body):
    win = zav.Window(width=40, height=40)
    win.root.set(padding=0)
    win.root.add_child(win.create("svg", svg=SVG.format(body), width=40, height=40))
    rgba, w, _ = win.snapshot()
    return lambda x, y: tuple(rgba[(y * w + x) * 4:(y * w + x) * 4 + 4])


USER = 'maskUnits="userSpaceOnUse" x="0" y="0" width="40" height="40"'
LOOP = (f'<mask id="m1" {USER}><rect width="40" height="20" fill="white" mask="url(#m2)"/></mask>'
        f'<mask id="m2" {USER}><rect width="20" height="40" fill="white" mask="url(#m1)"/></mask>')


@pytest.mark.parametrize("body,probes", [
    # A mask whose content is masked by the mask itself: the inner link is dropped.
    (f'<mask id="m" {USER}><rect width="20" height="40" fill="white" mask="url(#m)"/></mask>'
     '<rect width="40" height="40" fill="green" mask="url(#m)"/>',
     {(10, 30): GREEN, (30, 10): CLEAR}),
    # Two masks masking each other's content: the link back to the first mask in document
    # order is cut once, so m2 shows its whole content whichever mask is used first.
    (LOOP + '<rect width="40" height="40" fill="green" mask="url(#m2)"/>',
     {(10, 10): GREEN, (10, 30): GREEN, (30, 10): CLEAR}),
    (LOOP + '<rect width="40" height="40" fill="green" mask="url(#m1)"/>',
     {(10, 10): GREEN, (30, 10): CLEAR, (10, 30): CLEAR}),
    # A mask on a child of the mask content, in the content's bounding-box units.
    ('<mask id="outer" maskContentUnits="objectBoundingBox">'
     '<rect x="0.25" y="0.25" width="0.5" height="0.5" fill="white" mask="url(#inner)"/></mask>'
     '<mask id="inner"><rect width="1" height="0.5" fill="white"/></mask>'
     '<rect width="40" height="40" fill="green" mask="url(#outer)"/>',
     {(15, 15): GREEN, (25, 15): GREEN, (15, 25): CLEAR, (5, 5): CLEAR}),
])
def test_masks_that_refer_to_masks(body, probes):
    px = draw(body)
    for (x, y), want in probes.items():
        got = px(x, y)
        assert all(abs(g - w) <= TOL for g, w in zip(got, want)), (x, y, got, want)


TILE = ('<rect width="10" height="10" fill="gray"/>'
        '<rect x="10" y="10" width="10" height="10" fill="green"/>')


@pytest.mark.parametrize("shape_transform,pattern_transform", [
    ("skewX(-30)", "rotate(30)"),
    ("rotate(20)", "skewY(15) scale(1.3)"),
    ("scale(1.2 0.8)", "skewX(25)"),
    ("translate(10 5)", "rotate(-40) translate(3 0)"),
])
def test_pattern_under_shape_and_pattern_transforms(shape_transform, pattern_transform):
    # A 20-unit checker tile (gray cell at 0..10, green at 10..20) used by a shape that has
    # a transform of its own: the tile's space is the shape's user space carried through
    # patternTransform. Every pixel whose centre lies 3 units or more (4.5 px) from a cell
    # edge and from the shape's edge shows its cell's colour within 8 levels; rounding the
    # tile to whole pixels shifts a tile by under half a pixel, and the shape stays within
    # four tiles of the pattern's origin.
    import numpy as np
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300" viewBox="0 0 200 200">'
           f'<pattern id="p" patternUnits="userSpaceOnUse" width="20" height="20" '
           f'patternTransform="{pattern_transform}">{TILE}</pattern>'
           f'<rect x="10" y="10" width="60" height="60" fill="url(#p)" '
           f'transform="{shape_transform}"/></svg>')
    win = zav.Window(width=300, height=300)
    win.root.set(padding=0)
    win.root.add_child(win.create("svg", svg=svg, width=300, height=300))
    rgba, w, h = win.snapshot(scale=1.0)
    img = np.frombuffer(rgba, np.uint8).reshape(h, w, 4).astype(int)

    def matrix(text):
        m = np.eye(3)
        for name, args in re.findall(r"(\w+)\(([^)]*)\)", text):
            a = [float(v) for v in args.replace(",", " ").split()]
            r = math.radians(a[0])
            step = {
                "translate": [[1, 0, a[0]], [0, 1, a[1] if len(a) > 1 else 0], [0, 0, 1]],
                "scale": [[a[0], 0, 0], [0, a[-1], 0], [0, 0, 1]],
                "rotate": [[math.cos(r), -math.sin(r), 0], [math.sin(r), math.cos(r), 0], [0, 0, 1]],
                "skewX": [[1, math.tan(r), 0], [0, 1, 0], [0, 0, 1]],
                "skewY": [[1, 0, 0], [math.tan(r), 1, 0], [0, 0, 1]],
            }[name]
            m = m @ np.array(step)
        return m

    view = np.diag([1.5, 1.5, 1.0])
    ys, xs = np.mgrid[0:h, 0:w]
    centres = np.stack([xs.ravel() + 0.5, ys.ravel() + 0.5, np.ones(w * h)])
    user = np.linalg.inv(view @ matrix(shape_transform)) @ centres
    tile = np.linalg.inv(matrix(pattern_transform)) @ user
    inside = (user[0] >= 13) & (user[0] <= 67) & (user[1] >= 13) & (user[1] <= 67)
    cell = np.mod(tile[:2], 20)
    clear_of_edges = np.all(np.abs(np.mod(cell + 5, 10) - 5) >= 3, axis=0)
    probe = inside & clear_of_edges
    gray = (cell[0] < 10) & (cell[1] < 10)
    green = (cell[0] >= 10) & (cell[1] >= 10)
    want = np.zeros((w * h, 4), int)
    want[gray] = (128, 128, 128, 255)
    want[green] = (0, 128, 0, 255)
    got = img.reshape(-1, 4)
    assert probe.sum() > 500
    worst = np.abs(got[probe] - want[probe]).max(axis=1)
    assert (worst <= 8).all(), (worst > 8).sum()

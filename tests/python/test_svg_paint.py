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


REFLECT = ('<linearGradient id="g" x1="0" x2="20" gradientUnits="userSpaceOnUse" '
           'spreadMethod="{}"><stop offset="0" stop-color="red"/>'
           '<stop offset="1" stop-color="blue"/></linearGradient>'
           '<rect width="40" height="40" fill="url(#g)"/>')
VEE = '<polyline points="5,35 20,5 35,35" fill="none" stroke="green" stroke-width="8"{}/>'
HALF = '<defs><rect id="r" width="20" height="40"/></defs>'
TOP = '<clipPath id="top"><rect width="40" height="20"/></clipPath>'
CLIPPED = '<rect width="40" height="40" fill="green" clip-path="url(#c)"/>'


@pytest.mark.parametrize("body,probes", [
    # A reflected gradient runs back from blue to red past its end; a repeated one starts over.
    (REFLECT.format("reflect"), {(2, 20): (223, 0, 32, 255), (18, 20): (19, 0, 236, 255),
                                 (22, 20): (32, 0, 223, 255), (38, 20): (236, 0, 19, 255)}),
    (REFLECT.format("repeat"), {(22, 20): (223, 0, 32, 255), (38, 20): (19, 0, 236, 255)}),
    # Caps: a square cap reaches half the width past each end, a butt cap stops at it.
    ('<line x1="10" y1="20" x2="30" y2="20" stroke="green" stroke-width="8" '
     'stroke-linecap="square"/>', {(7, 20): GREEN, (32, 20): GREEN, (3, 20): CLEAR,
                                   (36, 20): CLEAR}),
    ('<line x1="10" y1="20" x2="30" y2="20" stroke="green" stroke-width="8"/>',
     {(12, 20): GREEN, (7, 20): CLEAR, (32, 20): CLEAR}),
    # Joins: a bevel cuts the corner a miter draws to its point.
    (VEE.format(' stroke-linejoin="bevel"'), {(20, 1): CLEAR, (20, 4): GREEN}),
    (VEE.format(""), {(20, 1): GREEN, (20, 4): GREEN}),
    # A clip path made of a `use` placed in it, and of one clipped again by a clip of its own.
    (HALF + '<clipPath id="c"><use href="#r" x="20"/></clipPath>' + CLIPPED,
     {(30, 20): GREEN, (10, 20): CLEAR}),
    (HALF + TOP + '<clipPath id="c"><use href="#r" x="20" clip-path="url(#top)"/></clipPath>'
     + CLIPPED, {(30, 10): GREEN, (30, 30): CLEAR, (10, 10): CLEAR}),
    (TOP + '<clipPath id="c"><rect x="20" width="20" height="40" clip-path="url(#top)"/>'
     '</clipPath>' + CLIPPED, {(30, 10): GREEN, (30, 30): CLEAR, (10, 10): CLEAR}),
])
def test_spreads_caps_joins_and_clip_paths(body, probes):
    px = draw(body)
    for (x, y), want in probes.items():
        got = px(x, y)
        assert all(abs(g - w) <= TOL for g, w in zip(got, want)), (x, y, got, want)


RED, BLUE = (255, 0, 0, 255), (0, 0, 255, 255)


@pytest.mark.parametrize("clip", [
    # One path: the clip is a layer of its own.
    '<clipPath id="c"><rect x="20" width="20" height="40"/></clipPath>',
    # Two shapes, and a shape clipped again: the clip keeps the group's drawing where the
    # shapes cover it, in a layer of the group's own.
    '<clipPath id="c"><rect x="20" width="20" height="20"/><rect x="20" y="20" width="20" '
    'height="20"/></clipPath>',
    TOP + '<clipPath id="c"><rect x="20" width="20" height="40" clip-path="url(#top)"/>'
    '</clipPath>',
])
def test_a_clip_cuts_only_what_it_clips(clip):
    # Under the clipped rectangle: the document's own red half and the window's blue. The
    # clip hides the green outside it; what lies under it stays, whatever the clip is made of.
    win = zav.Window(width=40, height=40)
    win.root.set(padding=0, fill=BLUE)
    body = clip + '<rect width="20" height="40" fill="red"/>' + CLIPPED
    win.root.add_child(win.create("svg", svg=SVG.format(body), width=40, height=40))
    rgba, w, _ = win.snapshot()
    px = lambda x, y: tuple(rgba[(y * w + x) * 4:(y * w + x) * 4 + 4])  # noqa: E731
    two = "url(#top)" not in clip
    for (x, y), want in {(10, 10): RED, (10, 30): RED, (30, 10): GREEN,
                         (30, 30): GREEN if two else BLUE}.items():
        got = px(x, y)
        assert all(abs(g - v) <= TOL for g, v in zip(got, want)), (clip, x, y, got, want)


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
    svg = ('<svg xmlns="http://www.w3.org/2000/svg" width="300" height="300" viewBox="0 0 200 200">'
           f'<pattern id="p" patternUnits="userSpaceOnUse" width="20" height="20" '
           f'patternTransform="{pattern_transform}">{TILE}</pattern>'
           f'<rect x="10" y="10" width="60" height="60" fill="url(#p)" '
           f'transform="{shape_transform}"/></svg>')
    win = zav.Window(width=300, height=300)
    win.root.set(padding=0)
    win.root.add_child(win.create("svg", svg=svg, width=300, height=300))
    rgba, w, h = win.snapshot(scale=1.0)

    # Affine maps as (a, b, c, d, e, f): x' = a x + c y + e, y' = b x + d y + f.
    def mul(m, n):
        a, b, c, d, e, f = m
        return (a * n[0] + c * n[1], b * n[0] + d * n[1], a * n[2] + c * n[3],
                b * n[2] + d * n[3], a * n[4] + c * n[5] + e, b * n[4] + d * n[5] + f)

    def inverse(m):
        a, b, c, d, e, f = m
        k = a * d - b * c
        return (d / k, -b / k, -c / k, a / k, (c * f - d * e) / k, (b * e - a * f) / k)

    def matrix(text):
        m = (1, 0, 0, 1, 0, 0)
        for name, args in re.findall(r"(\w+)\(([^)]*)\)", text):
            v = [float(x) for x in args.replace(",", " ").split()]
            r = math.radians(v[0])
            m = mul(m, {
                "translate": (1, 0, 0, 1, v[0], v[1] if len(v) > 1 else 0),
                "scale": (v[0], 0, 0, v[-1], 0, 0),
                "rotate": (math.cos(r), math.sin(r), -math.sin(r), math.cos(r), 0, 0),
                "skewX": (1, 0, math.tan(r), 1, 0, 0),
                "skewY": (1, math.tan(r), 0, 1, 0, 0),
            }[name])
        return m

    to_user = inverse(mul((1.5, 0, 0, 1.5, 0, 0), matrix(shape_transform)))
    to_tile = inverse(matrix(pattern_transform))
    colours = {(0, 0): (128, 128, 128, 255), (1, 1): (0, 128, 0, 255)}
    probes = bad = 0
    for y in range(h):
        for x in range(w):
            ux, uy = mul(to_user, (1, 0, 0, 1, x + 0.5, y + 0.5))[4:]
            if not (13 <= ux <= 67 and 13 <= uy <= 67):
                continue
            tx, ty = mul(to_tile, (1, 0, 0, 1, ux, uy))[4:]
            cx, cy = tx % 20, ty % 20
            if min(abs((cx + 5) % 10 - 5), abs((cy + 5) % 10 - 5)) < 3:
                continue
            want = colours.get((int(cx >= 10), int(cy >= 10)), CLEAR)
            got = rgba[(y * w + x) * 4:(y * w + x) * 4 + 4]
            probes += 1
            bad += any(abs(g - v) > 8 for g, v in zip(got, want))
    assert probes > 500
    assert bad == 0, bad


@pytest.mark.parametrize("deviation", [0.5, 1.5])
def test_a_small_blur_keeps_a_fill_that_covers_its_whole_filter_region(deviation):
    # The region ends where the fill does: the blur continues the edge, so nothing fades at
    # the border or anywhere inside.
    body = (f'<filter id="f" filterUnits="userSpaceOnUse" x="0" y="0" width="40" height="40">'
            f'<feGaussianBlur stdDeviation="{deviation}"/></filter>'
            '<rect width="40" height="40" fill="green" filter="url(#f)"/>')
    px = draw(body)
    for x, y in [(0, 0), (0, 20), (20, 0), (39, 39), (1, 1), (20, 20)]:
        assert all(abs(a - b) <= TOL for a, b in zip(px(x, y), GREEN)), (x, y, px(x, y))

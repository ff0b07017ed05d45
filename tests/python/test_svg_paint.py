"""SVG documents as drawn: masks that refer back to themselves and masks inside masks."""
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

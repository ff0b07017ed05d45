"""The browser-measured layout cases of the shared fixtures folder, run through the public API.

Each case's root `div` becomes an absolutely placed box at (0, 0) in a large window, every
`div` a box with the case's CSS mapped to node properties; the laid-out boxes are compared
with what the browser measured.
"""
import os
import pathlib
import re
import xml.etree.ElementTree as ET

import pytest

import zav

SHARED = pathlib.Path(os.environ.get("ZAV_SHARED_DIR") or
                      pathlib.Path(__file__).resolve().parents[2] / ".." / "shared")
FIXTURES = SHARED / "layout-fixtures"
CASES = sorted(FIXTURES.glob("*/*.xml")) if FIXTURES.is_dir() else []
# Our own cases in the same format (sizes a browser gives), run by the C++ tests as well.
OWN_CASES = sorted((pathlib.Path(__file__).resolve().parents[1] / "cpp/layout/cases").glob("*.xml"))
WINDOW = 4000

LENGTHS = {
    "width": "width", "height": "height", "min-width": "min_width", "min-height": "min_height",
    "max-width": "max_width", "max-height": "max_height", "flex-basis": "flex_basis",
    "left": "x", "top": "y", "margin-top": "margin_top", "margin-right": "margin_right",
    "margin-bottom": "margin_bottom", "margin-left": "margin_left", "padding-top": "padding_top",
    "padding-right": "padding_right", "padding-bottom": "padding_bottom",
    "padding-left": "padding_left", "row-gap": "row_gap", "column-gap": "column_gap",
}
KEYWORDS = {
    "position": "position", "flex-wrap": "flex_wrap", "align-items": "align_items",
    "justify-items": "justify_items", "align-self": "align_self", "justify-self": "justify_self",
    "align-content": "align_content", "justify-content": "justify_content",
    "grid-auto-flow": "grid_auto_flow",
}
TRACKS = {
    "grid-template-rows": "grid_template_rows", "grid-template-columns": "grid_template_columns",
    "grid-auto-rows": "grid_auto_rows", "grid-auto-columns": "grid_auto_columns",
}


def length(v):
    if v == "auto" or v.endswith("%"):
        return v
    return float(v.removesuffix("px"))


def props_of(div):
    props, rows, cols = {}, {}, {}
    for k, v in div.attrib.items():
        v = v.strip()
        if k in LENGTHS:
            props[LENGTHS[k]] = length(v)
        elif k in KEYWORDS:
            props[KEYWORDS[k]] = {"nowrap": "no_wrap"}.get(v, v.replace("-", "_"))
        elif k in TRACKS:
            # Line names only matter to placements by name, which the cases never use.
            props[TRACKS[k]] = re.sub(r"\[[^\]]*\]", " ", v).replace("px", "")
        elif k in ("flex-grow", "flex-shrink"):
            props[k.replace("-", "_")] = float(v)
        elif k == "aspect-ratio":
            a, _, b = v.partition("/")
            props["aspect_ratio"] = float(a) / float(b) if b else float(a)
        elif k == "flex-direction":
            if v.endswith("-reverse"):
                pytest.skip("reversed flex directions are laid out by the layout library only; "
                            "the Python API has no such direction")
            props["flex_direction"] = "vertical" if v == "column" else "horizontal"
        elif k == "display":
            if v == "none":
                props["visible"] = False
            else:
                props["display"] = v
        elif k.startswith(("grid-row-", "grid-column-")):
            (rows if k.startswith("grid-row") else cols)[k.rsplit("-", 1)[1]] = v
        elif k != "direction":
            raise AssertionError(f"unmapped attribute {k}")
    for name, p in (("grid_row", rows), ("grid_column", cols)):
        if p:
            props[name] = f"{p.get('start', 'auto')} / {p.get('end', 'auto')}"
    return props


@pytest.mark.skipif(not CASES, reason=f"layout fixtures not found at {FIXTURES}")
@pytest.mark.parametrize("case", CASES, ids=lambda p: p.stem.removesuffix("__border_box_ltr"))
def test_browser_measured_case(case):
    run_case(case)


@pytest.mark.parametrize("case", OWN_CASES, ids=lambda p: p.stem)
def test_own_case(case):
    run_case(case)


def run_case(case):
    test = ET.parse(case).getroot()
    rounded = test.get("use-rounding", "true") == "true"
    vp = test.find("viewport").get("width", "max-content")
    win = zav.Window(int(float(vp.removesuffix("px"))) if vp.endswith("px") else WINDOW, WINDOW)
    win.root.set(padding=0)
    nodes = {}

    def make(div):
        node = win.create("box", **props_of(div))
        nodes[node] = [make(c) for c in div.findall("div")]
        for k in nodes[node]:
            node.add_child(k)
        return node

    root = make(test.find("input/div"))
    # The browser's viewport is indefinite: a percentage size of the root behaves as auto
    # there, while here it would resolve against the window.
    for name in ("width", "height", "min_width", "min_height", "max_width", "max_height"):
        if str(root.get(name)).endswith("%"):
            root.set(**{name: "auto"})
    root.set(position="absolute", x=0, y=0)
    win.root.add_child(root)

    errors = []

    def compare(node, exp, parent_xy, path):
        box = [node.get(k) for k in ("layout_x", "layout_y", "layout_width", "layout_height")]
        got = [box[0] - parent_xy[0], box[1] - parent_xy[1], box[2], box[3]]
        for key, g in zip(("x", "y", "width", "height"), got):
            want = float(exp.get(key))
            if (g != want) if rounded else abs(g - want) >= 1:
                errors.append(f"{path} {key}: got {g}, want {want}")
        for i, (kid, e) in enumerate(zip(nodes[node], exp.findall("node"))):
            compare(kid, e, box[:2], f"{path}/{i}")

    exp_root = test.find("expectations/node")
    compare(root, exp_root, [win.root.get("layout_x"), win.root.get("layout_y")], "root")
    assert not errors, "\n".join(errors[:8])

"""Node.set/get over the common property vocabulary and the pipeline's rules."""
import math

import pytest

import zav

MUST = "node property `{}` must be {}"
ONLY = "node property `{}` applies only to a {} node"
COLOR = "an (r, g, b, a) tuple of 0-255 ints"
RADIUS = "a non-negative number or a (top_left, top_right, bottom_right, bottom_left) tuple"
SHADOWS = "a list of (color, offset_x, offset_y, blur, spread) tuples, blur non-negative"
PALETTE = "a dict with any of: ansi (16 colors), foreground, background, cursor, selection"
ROLES = ("button, checkbox, radio, switch, slider, progressbar, link, textbox, tab, tablist, "
         "tabpanel, menu, menuitem, dialog, alert, list, listitem, tree, treeitem, heading, img, "
         "group, none")
CURSORS = ("default, pointer, text, grab, grabbing, move, not_allowed, wait, progress, "
           "crosshair, help, col_resize, row_resize, ew_resize, ns_resize, nesw_resize, "
           "nwse_resize, copy, cell, context_menu, zoom_in, zoom_out, all_scroll")
BLENDS = ("normal, multiply, screen, overlay, darken, lighten, color_dodge, color_burn, "
          "hard_light, soft_light, difference, exclusion, hue, saturation, color, luminosity")


pytestmark = pytest.mark.window()


@pytest.fixture
def box(win):
    return win.create("box")


class Floaty:
    def __float__(self):
        return 0.25


@pytest.mark.parametrize("name,value,expected", [
    ("visible", False, False),
    ("z_index", -3, -3),
    ("clip_children", True, True),
    ("sticky", 12, 12.0),
    ("sticky", None, None),
    ("translate_x", -4.5, -4.5),
    ("translate_y", 7, 7.0),
    ("scale", 2, 2.0),
    ("rotation_deg", 45, 45.0),
    ("fill", (255, 0, 0, 255), (255, 0, 0, 255)),
    ("stroke_color", (1, 2, 3, 4), (1, 2, 3, 4)),
    ("stroke_width", -0.0, -0.0),
    ("opacity", True, 1.0),
    ("opacity", Floaty(), 0.25),
    ("corner_radius", 6, 6.0),
    ("corner_radius", (1, 2, 3, 4), (1.0, 2.0, 3.0, 4.0)),
    ("shadows", [((0, 0, 0, 128), 1, -2, 3, -4)], [((0, 0, 0, 128), 1.0, -2.0, 3.0, -4.0)]),
    ("shadows", [], []),
    ("shadows", [((1, 2, 3, 4), 1, 2, 3, 4), ((5, 6, 7, 8), -1, -2, 0, 0)],
     [((1, 2, 3, 4), 1.0, 2.0, 3.0, 4.0), ((5, 6, 7, 8), -1.0, -2.0, 0.0, 0.0)]),
    ("opacity", 0, 0.0),
    ("scale", 0, 0.0),
    ("sticky", 0, 0.0),
    ("corner_radius", 0, 0.0),
    ("blur", 3, 3.0),
    ("backdrop_blur", 0, 0.0),
    ("blend_mode", "soft_light", "soft_light"),
    ("role", "button", "button"),
    ("role", "none", "none"),
    ("label", "Save", "Save"),
    ("label", None, None),
    ("value", "5", "5"),
    ("value", 5, 5.0),
    ("value", None, None),
    ("value_min", 1, 1.0),
    ("value_max", None, None),
    ("checked", True, True),
    ("selected", None, None),
    ("expanded", False, False),
    ("disabled", True, True),
    ("level", 2, 2),
    ("level", 1, 1),
    ("live", "polite", "polite"),
    ("live", "off", "off"),
    ("live", "assertive", "assertive"),
    ("live", None, None),
    ("a11y_hidden", True, True),
    ("focusable", True, True),
    ("tab_index", True, 1),
    ("tab_index", -7, -7),
    ("cursor", "pointer", "pointer"),
    ("cursor", None, None),
    ("hit_testable", False, False),
    ("window_region", "drag", "drag"),
    ("window_region", "none", "none"),
    ("window_region", None, None),
    ("shader", None, None),
])
def test_accepted_values_read_back(box, name, value, expected):
    box.set(**{name: value})
    got = box.get(name)
    assert got == expected
    assert type(got) is type(expected)


@pytest.mark.parametrize("name,value,what", [
    ("visible", 1, "a bool"),
    ("z_index", True, "an int"),
    ("z_index", 1.5, "an int"),
    ("sticky", -1, "a non-negative number of pixels, or None"),
    ("sticky", True, "a non-negative number of pixels, or None"),
    ("translate_x", True, "a number"),
    ("translate_x", float("inf"), "a number"),
    ("rotation_deg", float("nan"), "a number"),
    ("translate_y", "3", "a number"),
    ("scale", -1, "a non-negative number"),
    ("stroke_width", -1, "a non-negative number"),
    ("stroke_width", float("nan"), "a non-negative number"),
    ("opacity", 1.5, "a number from 0.0 to 1.0"),
    ("opacity", float("nan"), "a number from 0.0 to 1.0"),
    ("opacity", -0.01, "a number from 0.0 to 1.0"),
    ("blur", -1, "a non-negative number"),
    ("backdrop_blur", -0.5, "a non-negative number"),
    ("corner_radius", (0, 0, 0, -1), RADIUS),
    ("shadows", [[(1, 2, 3, 4), 1, 2, 3, 4]], SHADOWS),
    ("shadows", [((1, 2, 3, 4), 1, 2, 3)], SHADOWS),
    ("level", 1.0, "a positive int or None"),
    ("level", -1, "a positive int or None"),
    ("fill", None, COLOR + ", or a Gradient"),
    ("fill", [255, 0, 0, 255], COLOR + ", or a Gradient"),
    ("fill", (255, 0, 0, 256), COLOR + ", or a Gradient"),
    ("fill", (255.0, 0, 0, 255), COLOR + ", or a Gradient"),
    ("stroke_color", (1, 2, 3), COLOR),
    ("corner_radius", (4, 4, 4), RADIUS),
    ("corner_radius", -1, RADIUS),
    ("corner_radius", (1, 2, float("inf"), 4), RADIUS),
    ("shadows", "x", SHADOWS),
    ("shadows", [((0, 0, 0, 255), 0, 0, -1, 0)], SHADOWS),
    ("shadows", [((0, 0, 0, 255), float("nan"), 0, 1, 0)], SHADOWS),
    ("shadows", [((0, 0, 0), 0, 0, 1, 0)], COLOR),
    ("blur", float("inf"), "a non-negative number"),
    ("blend_mode", 3, "a blend mode name"),
    ("blend_mode", "Normal", "one of: " + BLENDS),
    ("role", "Button", "one of: " + ROLES),
    ("role", None, "a str"),
    ("label", 3, "a str or None"),
    ("value", False, "a str, a number, or None"),
    ("value_step", "x", "a number or None"),
    ("checked", 1, "a bool"),
    ("level", 0, "a positive int or None"),
    ("live", "rude", "one of: off, polite, assertive"),
    ("live", 1, "a str or None"),
    ("cursor", "hand", "one of: " + CURSORS),
    ("cursor", "custom", "one of: " + CURSORS),
    ("cursor", 3, "a str, a CursorImage, or None"),
    ("window_region", "Drag", '"drag", "none", or None'),
    ("shader", 5, "a zav.Shader or None"),
])
def test_refused_values(box, name, value, what):
    with pytest.raises(ValueError) as e:
        box.set(**{name: value})
    assert str(e.value) == MUST.format(name, what)


INT32 = "an int from -2147483648 to 2147483647"
U32 = "an int from 1 to 4294967295"


# An int outside a property's range is told the range, however far outside it lies; what
# is no int at all keeps the plain message.
@pytest.mark.parametrize("kind,name,value,what", [
    ("box", "z_index", 2**31, INT32),
    ("box", "z_index", -2**31 - 1, INT32),
    ("box", "z_index", 2**100, INT32),
    ("box", "tab_index", 2**31, INT32),
    ("box", "tab_index", -2**63 - 1, INT32),
    ("box", "level", 2**40, U32 + ", or None"),
    ("box", "level", 2**64, U32 + ", or None"),
    ("text", "max_lines", 2**32, U32 + ", or None"),
    ("text", "max_lines", 2**70, U32 + ", or None"),
    ("virtual_list", "item_count", 2**64, "a non-negative int up to 1000000000"),
    ("terminal", "cols", 2**64, "an int from 1 to 1000"),
])
def test_out_of_range_ints_are_told_the_range(win, kind, name, value, what):
    props = {"text": {"text": "x"},
             "virtual_list": {"item_count": 0, "item_extent": 10, "materialize": print},
             "terminal": {"shell": "/bin/true", "cols": 10, "rows": 4}}.get(kind, {})
    node = win.create(kind, **props)
    before = node.get(name)
    with pytest.raises(ValueError) as e:
        node.set(**{name: value})
    assert str(e.value) == MUST.format(name, what)
    assert node.get(name) == before
    # The largest value in range is taken.
    if what == INT32:
        node.set(**{name: 2**31 - 1})
        assert node.get(name) == 2**31 - 1


@pytest.mark.parametrize("name,value,kind,phrase", [
    ("data", "M0 0 L1 1", "box", "path"),
    ("view_box", None, "box", "path"),
    ("trim_start", 0.5, "text_input", "path"),
    ("placeholder", "x", "box", "text_input"),
    ("obscured", True, "path", "text_input"),
    ("scrollbar_width", 3, "box", "scroll_view"),
    ("palette", {}, "box", "terminal"),
    ("draw", print, "box", "canvas"),
    ("materialize", print, "box", "virtual_list"),
])
def test_kind_rule(win, name, value, kind, phrase):
    props = {"data": "M0 0"} if kind == "path" else {}
    node = win.create(kind, **props)
    with pytest.raises(ValueError) as e:
        node.set(**{name: value})
    assert str(e.value) == ONLY.format(name, phrase)


def test_bad_value_on_wrong_kind_reports_the_value(box):
    with pytest.raises(ValueError) as e:
        box.set(trim_start=2.0)
    assert str(e.value) == MUST.format("trim_start", "a number from 0.0 to 1.0")


def test_gradient_fill_kinds_and_text_input_colour(win):
    g = zav.Gradient.linear([(0, 0, 0, 255), (255, 255, 255, 255)])
    field = win.create("text_input")
    with pytest.raises(ValueError) as e:
        field.set(fill=g)
    assert str(e.value) == ONLY.format("fill", "box, path or text")
    field.set(fill=(10, 20, 30, 255))
    assert field.get("fill") == (10, 20, 30, 255)
    box = win.create("box")
    box.set(fill=g)
    assert box.get("fill") == g
    box.set(fill=(1, 2, 3, 4))  # a colour removes the gradient
    assert box.get("fill") == (1, 2, 3, 4)
    box.set(stroke_color=g)
    assert box.get("stroke_color") == g


def test_callback_value_must_be_callable(win):
    canvas = win.create("canvas", draw=lambda p: None)
    with pytest.raises(ValueError) as e:
        canvas.set(draw=5)
    assert str(e.value) == MUST.format("draw", "a callable")


def test_callbacks_read_back_on_any_kind(win, box):
    assert box.get("draw") is None
    f = lambda p: None  # noqa: E731
    canvas = win.create("canvas", draw=f)
    assert canvas.get("draw") is f
    g = lambda p: None  # noqa: E731
    canvas.set(draw=g)
    assert canvas.get("draw") is g


def test_atomic_set_changes_nothing(box):
    box.set(width=50, opacity=0.5)
    with pytest.raises(ValueError):
        box.set(width=100, opacity=2.0)
    assert box.get("width") == 50.0
    assert box.get("opacity") == 0.5
    with pytest.raises(ValueError):
        box.set(fill=(1, 2, 3, 4), role="nope", padding=3)
    assert box.get("fill") == (0, 0, 0, 0)
    assert box.get("padding") == 0.0


def test_unknown_property_lists_every_settable_name(box):
    with pytest.raises(ValueError) as e:
        box.set(colour=(1, 2, 3, 4))
    msg = str(e.value)
    assert msg.startswith('unknown node property "colour" -- settable: width, height, min_width')
    assert msg.endswith("svg_images, draw, materialize, size_hint")
    names = msg.split(" -- settable: ")[1].split(", ")
    assert len(names) == 122 + 3
    assert names[42] == "visible" and names[90] == "text"


def test_unknown_get_name(box):
    with pytest.raises(ValueError) as e:
        box.get('col"our')
    assert str(e.value) == (
        'unknown node property "col\\"our" -- `get` reads any property `set` takes, plus kind, '
        "focused, layer_placement, layout_x, layout_y, layout_width, and layout_height")


def test_get_only_names_on_wrong_kind(box):
    for name, kind in [("palette", "terminal"), ("view_box", "path"), ("obscured", "text_input"),
                       ("placeholder_fill", "text_input"), ("scrollbar_fill", "scroll_view"),
                       ("data", "path"), ("scroll_offset", "scroll_view")]:
        with pytest.raises(ValueError) as e:
            box.get(name)
        assert str(e.value) == ONLY.format(name, kind)


def test_colour_round_trip_every_channel_value(box):
    for v in range(256):
        box.set(fill=(v, 255 - v, v, 255))
        assert box.get("fill") == (v, 255 - v, v, 255)


def test_read_only_names_and_defaults(win, box):
    assert win.root.get("kind") == "container"
    assert box.get("kind") == "box"
    assert box.get("focused") is False
    box.focus()
    assert box.get("focused") is True
    assert box.get("focusable") is False
    assert box.get("role") is None
    assert box.get("blend_mode") == "normal"
    assert box.get("layer_placement") is None
    assert win.create("text_input").get("focusable") is True


# What a fresh node reads back, for every property that is not about layout: the common
# ones on each kind, with what a kind changes of them, then the kind's own.
COMMON_DEFAULTS = {
    "visible": True, "z_index": 0, "clip_children": False, "sticky": None,
    "translate_x": 0.0, "translate_y": 0.0, "scale": 1.0, "rotation_deg": 0.0,
    "fill": (0, 0, 0, 0), "stroke_color": (0, 0, 0, 0), "stroke_width": 0.0, "opacity": 1.0,
    "corner_radius": 0.0, "shadows": [], "blur": 0.0, "backdrop_blur": 0.0,
    "blend_mode": "normal", "role": None, "label": None, "value": None, "value_min": None,
    "value_max": None, "value_step": None, "checked": None, "selected": None,
    "expanded": None, "disabled": False, "level": None, "live": None, "a11y_hidden": False,
    "focusable": False, "tab_index": 0, "cursor": None, "hit_testable": True,
    "window_region": None, "shader": None, "draw": None, "materialize": None,
    "size_hint": None,
}
SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2"/>'
KIND_DEFAULTS = [
    ("box", {}, {}),
    ("text", {"text": "hi"}, {
        "fill": (0, 0, 0, 255), "selection": None, "selectable": False, "spans": []}),
    ("text_input", {}, {
        "fill": (0, 0, 0, 255), "role": "textbox", "focusable": True, "text": "",
        "placeholder": "", "placeholder_fill": None, "caret_color": None,
        "selection_fill": None, "obscured": False, "multiline": False, "selection": (0, 0),
        "show_whitespace": False, "syntax_spans": [], "folded_ranges": [],
        "font_family": "Roboto", "font_weight": 400.0, "font_size": 16.0}),
    ("image", {"rgba": bytes(8), "pixel_width": 2, "pixel_height": 1}, {
        "rgba": bytes(8), "pixel_width": 2, "pixel_height": 1, "fit": "fill"}),
    ("path", {"data": "M0 0 L1 1"}, {
        "data": "M0,0 L1,1", "view_box": None, "trim_start": 0.0, "trim_end": 1.0}),
    ("svg", {"svg": SVG}, {
        "svg": SVG, "svg_size": (4.0, 2.0), "svg_color": None, "svg_images": {}}),
    ("scroll_view", {}, {
        "scrollbar_fill": None, "scrollbar_width": 4.0, "orientation": "vertical",
        "scroll_offset": 0.0}),
]


@pytest.mark.parametrize("kind,props,own", KIND_DEFAULTS, ids=[k[0] for k in KIND_DEFAULTS])
def test_fresh_nodes_read_their_defaults(win, kind, props, own):
    node = win.create(kind, **props)
    expected = {**COMMON_DEFAULTS, **own}
    assert {name: node.get(name) for name in expected} == expected


# Every name a keyword property lists in its error is taken and reads back as itself (a
# lone "dense" is the row flow's).
@pytest.mark.parametrize("kind,name", [
    ("box", "align_content"), ("box", "align_items"), ("box", "align_self"),
    ("box", "justify_content"), ("box", "justify_items"), ("box", "justify_self"),
    ("box", "blend_mode"), ("box", "cursor"), ("box", "display"), ("box", "flex_direction"),
    ("box", "flex_wrap"), ("box", "grid_auto_flow"), ("box", "live"), ("box", "position"),
    ("box", "role"), ("image", "fit"), ("scroll_view", "orientation"), ("text", "font_style"),
    ("text", "overflow"), ("text", "text_align"), ("text", "wrap"),
])
def test_every_listed_keyword_reads_back(win, kind, name):
    node = win.create(kind, **{k: props for k, props, _ in KIND_DEFAULTS}[kind])
    with pytest.raises(ValueError) as e:
        node.set(**{name: "zzz"})
    listed = str(e.value).split("one of: ", 1)[1].split(", ")
    assert len(listed) >= 2
    for value in listed:
        node.set(**{name: value})
        assert node.get(name) == {"dense": "row dense"}.get(value, value)


def test_common_defaults_can_be_set_back(box):
    # (a role, once given, is changed to another role such as "none", not back to None)
    settable = {k: v for k, v in COMMON_DEFAULTS.items()
                if k not in ("role", "shader", "draw", "materialize", "size_hint")}
    box.set(visible=False, z_index=3, clip_children=True, sticky=1.5,
            translate_x=1, translate_y=2, scale=2, rotation_deg=5, fill=(1, 2, 3, 4),
            stroke_color=(5, 6, 7, 8), stroke_width=1, opacity=0.5, corner_radius=3,
            shadows=[((0, 0, 0, 255), 1, 1, 2, 0)], blur=1, backdrop_blur=2,
            blend_mode="multiply", role="slider", label="l", value=3, value_min=0,
            value_max=9, value_step=1, checked=True, selected=False, expanded=True,
            disabled=True, level=2, live="polite", a11y_hidden=True, focusable=True,
            tab_index=4, cursor="pointer", hit_testable=False, window_region="drag")
    assert all(box.get(k) != v for k, v in settable.items()), \
        [k for k, v in settable.items() if box.get(k) == v]
    box.set(**settable)
    assert {name: box.get(name) for name in settable} == settable


def test_path_properties(win):
    path = win.create("path", data="M0 0 L10 10")
    path.set(view_box=(5, 5, 10, 20), trim_start=0.25, trim_end=0.75)
    assert path.get("view_box") == (5.0, 5.0, 10.0, 20.0)
    assert path.get("trim_start") == 0.25
    assert path.get("data").startswith("M")
    # Refused: other shapes, a part that is no finite number, an empty or negative box, and
    # boxes whose far corner overflows or whose size is lost against the origin (both would
    # read back as something `set` refuses).
    nan, inf = float("nan"), float("inf")
    for box in [(0, 0, 10), (0, 0, 10, 10, 1), [0, 0, 10, 10], (0, 0, "10", 10),
                (nan, 0, 1, 1), (0, inf, 1, 1), (0, 0, inf, 1), (0, 0, 1, nan), (0, 0, -1, 5),
                (0, 0, 10, 0), (1e308,) * 4, (0, 1e308, 1, 1e308), (1e20, 0, 1, 1)]:
        with pytest.raises(ValueError) as e:
            path.set(view_box=box)
        assert str(e.value) == MUST.format(
            "view_box", "a (min_x, min_y, width, height) tuple with a positive size, or None")
        assert path.get("view_box") == (5.0, 5.0, 10.0, 20.0)
    for box in [(-2.5, 40, 0.5, 10), (40, -2.5, 10, 0.5), (0, 0, 1e-300, 1e300)]:
        path.set(view_box=box)
        assert path.get("view_box") == box
    path.set(view_box=None)
    assert path.get("view_box") is None
    with pytest.raises(ValueError) as e:
        path.set(data="M0 0 Q")
    assert str(e.value).startswith("node property `data` isn't valid SVG path data: ")
    with pytest.raises(ValueError) as e:
        path.set(data=3)
    assert str(e.value) == MUST.format("data", "SVG path data (a str)")


def test_text_input_and_scroll_view_paint(win):
    field = win.create("text_input")
    field.set(placeholder="Name", placeholder_fill=(1, 2, 3, 4), caret_color=(10, 11, 12, 13),
              selection_fill=(5, 6, 7, 8), obscured=True)
    assert field.get("placeholder") == "Name"
    assert field.get("placeholder_fill") == (1, 2, 3, 4)
    assert field.get("caret_color") == (10, 11, 12, 13)
    assert field.get("selection_fill") == (5, 6, 7, 8)
    assert field.get("obscured") is True
    field.set(placeholder_fill=None, caret_color=None, selection_fill=None, obscured=False)
    assert [field.get(n) for n in ("placeholder_fill", "caret_color", "selection_fill",
                                   "obscured")] == [None, None, None, False]
    view = win.create("scroll_view", scrollbar_fill=(9, 9, 9, 9), scrollbar_width=6)
    assert view.get("scrollbar_fill") == (9, 9, 9, 9)
    assert view.get("scrollbar_width") == 6.0
    view.set(scrollbar_fill=None, scrollbar_width=0)
    assert (view.get("scrollbar_fill"), view.get("scrollbar_width")) == (None, 0.0)
    assert win.create("scroll_view").get("scrollbar_width") == 4.0


def test_palette(win):
    term = win.create("terminal", shell="/bin/true", cols=10, rows=2)
    before = term.get("palette")
    assert list(before) == ["ansi", "foreground", "background", "cursor", "selection"]
    # The standard sixteen colours, then text, background, cursor and selection
    assert before == {
        "ansi": [(28, 28, 33, 255), (222, 89, 89, 255), (140, 191, 102, 255),
                 (217, 178, 89, 255), (102, 153, 230, 255), (191, 128, 217, 255),
                 (102, 191, 204, 255), (204, 204, 209, 255), (102, 107, 117, 255),
                 (242, 115, 115, 255), (166, 217, 128, 255), (242, 204, 115, 255),
                 (140, 178, 242, 255), (217, 153, 242, 255), (140, 217, 230, 255),
                 (242, 242, 247, 255)],
        "foreground": (28, 27, 31, 255), "background": (0, 0, 0, 0),
        "cursor": (28, 27, 31, 128), "selection": (28, 27, 31, 77)}
    term.set(palette={"foreground": (1, 2, 3, 255)})
    after = term.get("palette")
    assert after["foreground"] == (1, 2, 3, 255)
    assert after["ansi"] == before["ansi"]
    term.set(palette={"ansi": [(i, i, i, 255) for i in range(16)]})
    assert term.get("palette")["ansi"][5] == (5, 5, 5, 255)
    # Each colour is set by its own key and leaves the others as they were.
    colours = {"foreground": (1, 2, 3, 255), "background": (4, 5, 6, 255),
               "cursor": (7, 8, 9, 255), "selection": (10, 11, 12, 128)}
    for key, colour in colours.items():
        term.set(palette={key: colour})
    assert {key: term.get("palette")[key] for key in colours} == colours
    for value, what in [({"ansi": [(0, 0, 0, 255)] * 15}, "a dict whose `ansi` has exactly 16 colors"),
                        ({"bold": (0, 0, 0, 255)}, PALETTE),
                        ({"ansi": 5}, PALETTE),
                        ([], PALETTE),
                        ({1: (0, 0, 0, 255)}, PALETTE),
                        ({"cursor": (0, 0, 0)}, COLOR)]:
        with pytest.raises(ValueError) as e:
            term.set(palette=value)
        assert str(e.value) == MUST.format("palette", what)


def test_conversion_hooks_may_raise_or_touch_the_tree(box):
    class Bad:
        def __float__(self):
            raise RuntimeError("boom")

    with pytest.raises(ValueError) as e:
        box.set(opacity=Bad())
    assert str(e.value) == MUST.format("opacity", "a number from 0.0 to 1.0")

    class Sneaky:
        def __float__(self):
            box.set(width=7)  # re-entrant use of the same tree is fine: nothing is borrowed
            return 0.5

    box.set(opacity=Sneaky())
    assert box.get("opacity") == 0.5
    assert box.get("width") == 7.0

    class Destroyer:
        def __float__(self):
            box.destroy()
            return 0.5

    box.set(opacity=Destroyer())  # the node went away during parsing: nothing is applied
    with pytest.raises(ValueError, match="this node has been removed from its window"):
        box.get("opacity")
    with pytest.raises(ValueError, match="this Node was destroyed"):
        box.set(opacity=0.1)


def test_set_with_no_keywords_is_fine(box):
    box.set()
    assert box.get("opacity") == 1.0

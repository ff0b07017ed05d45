"""Layout properties, their read-back forms and the grid text syntax."""
import pytest

import zav

MUST = "node property `{}` must be {}"
DIMENSION = 'a number, "auto", or a percentage like "50%"'
LP = 'a non-negative number or a percentage like "50%"'
LPA = 'a number, a percentage like "50%", "auto", or None'
TRACKS = 'a track list like "200 1fr auto", [200, "1fr", "auto"], or 96'
LINE = 'a line like 2, "span 2", "1 / 3", or "auto"'
ITEMS = "one of: start, end, flex_start, flex_end, center, baseline, stretch"
CONTENT = ("one of: start, end, flex_start, flex_end, center, stretch, space_between, "
           "space_around, space_evenly")


pytestmark = pytest.mark.window()


@pytest.fixture
def box(win):
    return win.create("box")


def test_defaults_of_a_fresh_node(box):
    expected = {
        "width": "auto", "height": "auto", "min_width": "auto", "max_height": "auto",
        "x": "auto", "y": "auto", "flex_basis": "auto", "margin": 0.0, "padding": 0.0,
        "gap": 0.0, "row_gap": 0.0, "column_gap": 0.0, "flex_grow": 0.0, "flex_shrink": 1.0,
        "aspect_ratio": None, "position": "relative", "display": "flex",
        "flex_direction": "horizontal", "flex_wrap": "no_wrap", "grid_auto_flow": "row",
        "align_items": None, "justify_items": None, "align_self": None, "justify_self": None,
        "align_content": None, "justify_content": None, "grid_template_columns": "",
        "grid_template_rows": "", "grid_auto_columns": "", "grid_auto_rows": "",
        "grid_row": "auto", "grid_column": "auto",
    }
    for name, value in expected.items():
        assert box.get(name) == value, name

SIDES = ("top", "right", "bottom", "left")
PADDING_SIDES = dict(padding_top=1, padding_right=2, padding_bottom=3, padding_left="4%")
MARGIN_SIDES = dict(margin_top=1, margin_right="auto", margin_bottom=3, margin_left="4%")


@pytest.mark.parametrize("props,name,expected", [
    ({"width": 0}, "width", 0.0),
    ({"width": -0.0}, "width", 0.0),
    ({"width": 33.3}, "width", 33.29999923706055),
    ({"width": "33.3%"}, "width", "33.3%"),
    ({"width": "50%"}, "width", "50%"),
    ({"width": " 50%"}, "width", "50%"),
    ({"width": "50 %"}, "width", "50%"),
    ({"width": "1e2%"}, "width", "100%"),
    ({"width": "12.5%"}, "width", "12.5%"),
    ({"height": "auto"}, "height", "auto"),
    ({"min_height": 4}, "min_height", 4.0),
    ({"max_width": "auto"}, "max_width", "auto"),
    ({"margin": -10}, "margin", -10.0),
    ({"margin": "auto"}, "margin", "auto"),
    ({"margin": "10%"}, "margin", "10%"),
    ({"margin": None}, "margin", "auto"),
    ({"x": -20}, "x", -20.0),
    ({"x": None}, "x", "auto"),
    ({"y": "5%"}, "y", "5%"),
    ({"padding": 10}, "padding", 10.0),
    ({"padding": 10, "padding_top": 5}, "padding", (5.0, 10.0, 10.0, 10.0)),
    ({"padding_left": "10%"}, "padding", (0.0, 0.0, 0.0, "10%")),
    *[(PADDING_SIDES, f"padding_{side}", v) for side, v in zip(SIDES, (1.0, 2.0, 3.0, "4%"))],
    *[(MARGIN_SIDES, f"margin_{side}", v) for side, v in zip(SIDES, (1.0, "auto", 3.0, "4%"))],
    ({"margin_right": 3}, "margin", (0.0, 3.0, 0.0, 0.0)),
    # One side apart from the others: each side on its own reads back as four.
    ({"padding_right": 1}, "padding", (0.0, 1.0, 0.0, 0.0)),
    ({"padding_bottom": 7}, "padding", (0.0, 0.0, 7.0, 0.0)),
    ({"margin_top": "5%"}, "margin", ("5%", 0.0, 0.0, 0.0)),
    ({"margin_bottom": 2, "margin_left": "auto"}, "margin", (0.0, 0.0, 2.0, "auto")),
    ({"row_gap": 4, "column_gap": 8}, "gap", 8.0),
    ({"row_gap": 4, "column_gap": 8}, "row_gap", 4.0),
    ({"gap": "5%"}, "row_gap", "5%"),
    ({"flex_grow": 2}, "flex_grow", 2.0),
    ({"flex_basis": "25%"}, "flex_basis", "25%"),
    ({"aspect_ratio": 1.5}, "aspect_ratio", 1.5),
    ({"aspect_ratio": 2, }, "aspect_ratio", 2.0),
    ({"position": "absolute"}, "position", "absolute"),
    ({"flex_direction": "vertical"}, "flex_direction", "vertical"),
    ({"flex_wrap": "wrap"}, "flex_wrap", "wrap"),
    ({"display": "grid"}, "display", "grid"),
    ({"grid_auto_flow": "dense"}, "grid_auto_flow", "row dense"),
    ({"grid_auto_flow": "column dense"}, "grid_auto_flow", "column dense"),
    ({"align_items": "baseline"}, "align_items", "baseline"),
    ({"justify_self": "center"}, "justify_self", "center"),
    ({"align_self": "end", }, "align_self", "end"),
    ({"align_content": "space_evenly"}, "align_content", "space_evenly"),
    ({"justify_content": "flex_end"}, "justify_content", "flex_end"),
])
def test_values_read_back(box, props, name, expected):
    box.set(**props)
    got = box.get(name)
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("name,value,what", [
    ("width", None, DIMENSION),
    ("width", True, DIMENSION),
    ("width", "10px", DIMENSION),
    ("width", "Auto", DIMENSION),
    ("width", "50% ", DIMENSION),
    ("width", "%", DIMENSION),
    ("width", "-10%", DIMENSION),
    ("width", "inf%", DIMENSION),
    ("width", -1, DIMENSION),
    ("width", 1e39, DIMENSION),
    ("max_height", float("nan"), DIMENSION),
    ("margin", "-10%", LPA),
    ("margin", (1, 2, 3, 4), LPA),
    ("x", float("inf"), LPA),
    ("x", True, LPA),
    ("padding", -1, LP),
    ("padding", (1, 2, 3, 4), LP),
    ("gap", "auto", LP),
    ("flex_grow", True, "a non-negative number"),
    ("flex_shrink", -1, "a non-negative number"),
    ("aspect_ratio", 0, "a positive number or None"),
    ("aspect_ratio", -1, "a positive number or None"),
    ("position", "fixed", "one of: relative, absolute"),
    ("flex_direction", "row", "one of: horizontal, vertical"),
    ("flex_wrap", "nowrap", "one of: no_wrap, wrap"),
    ("display", "none", "one of: flex, grid"),
    ("display", 1, "one of: flex, grid"),
    ("grid_auto_flow", "Row", "one of: row, column, row dense, column dense, dense"),
    ("align_items", "flex-start", ITEMS),
    ("align_items", None, ITEMS),
    ("justify_content", None, CONTENT),
    ("align_content", "baseline", CONTENT),
    ("grid_template_columns", -1, TRACKS),
    ("grid_template_columns", True, TRACKS),
    ("grid_template_columns", [1, True], TRACKS),
    ("grid_template_columns", object(), TRACKS),
    ("grid_row", 2.0, LINE),
    ("grid_row", True, LINE),
    ("grid_row", 2**70, LINE),
])
def test_refused_values(box, name, value, what):
    with pytest.raises(ValueError) as e:
        box.set(**{name: value})
    assert str(e.value) == MUST.format(name, what)


def test_aspect_and_alignment_can_be_cleared(box):
    box.set(aspect_ratio=2, align_self="end")
    box.set(aspect_ratio=None, align_self=None)
    assert box.get("aspect_ratio") is None and box.get("align_self") is None


def test_later_key_wins(box):
    box.set(padding_top=5, padding=1)
    assert box.get("padding") == 1.0
    box.set(display="grid", visible=True)  # already shown: a grid stays a grid
    assert box.get("display") == "grid"
    box.set(visible=False, display="flex")
    assert box.get("visible") is False and box.get("display") == "flex"


def test_visible_restores_the_display(box):
    box.set(display="grid")
    box.set(visible=False)
    assert box.get("display") == "?"
    box.set(visible=True)
    assert box.get("display") == "grid"
    box.set(display="flex", visible=False)
    box.set(visible=True)
    assert box.get("display") == "flex"


def test_layout_box_is_fresh(box):
    win = zav.Window()
    a = win.create("box", width=120, height=30)
    assert a.get("layout_width") == 120.0
    win.root.add_child(a)
    assert a.get("layout_x") == 16.0 and a.get("layout_y") == 16.0
    a.set(width="50%")
    assert a.get("layout_width") > 0


@pytest.mark.parametrize("kind,props,laid_out", [
    ("box", {}, 10.0),
    ("canvas", {"draw": lambda p: None}, 10.0),
    ("scroll_view", {}, 10.0),
    ("virtual_list", {"item_count": 0, "item_extent": 10, "materialize": lambda i: None}, 10.0),
    ("text", {"text": "a"}, 11.0),
])
def test_only_text_lays_out_at_whole_pixel_widths(win, kind, props, laid_out):
    # A height the layout engine clamps makes it keep the style as set apart; the width
    # is still laid out as given (10.2 drawn on the pixel grid), text's rounded up.
    node = win.create(kind, **props)
    win.root.add_child(node)
    node.set(width=10.2, height=5e7, position="absolute", x=0, y=0)
    win.advance(0)
    assert node.get("layout_width") == laid_out and node.get("width") == 10.199999809265137


@pytest.mark.parametrize("kind,props,name,expected,laid_out", [
    # The layout engine clamps huge numbers and lays text out at whole-pixel widths; the
    # node still reads back what was set.
    ("box", {"width": 5e7, "height": 10, "position": "absolute"}, "width", 5e7, 1e7),
    ("box", {"width": "300000%", "height": 10}, "width", "300000%", None),
    ("box", {"aspect_ratio": 1e7, "height": 1e-3}, "aspect_ratio", 1e7, None),
    ("text", {"text": "a", "width": 10.5}, "width", 10.5, 11.0),
    ("text", {"text": "a", "width": 12}, "width", 12.0, 12.0),
])
def test_values_the_layout_adjusts_read_back_as_set(kind, props, name, expected, laid_out):
    win = zav.Window()
    node = win.create(kind, **props)
    win.root.add_child(node)
    win.advance(0)
    assert node.get(name) == expected
    if laid_out is not None:
        assert node.get("layout_" + name) == laid_out
    # Set again to a plain value: the layout and the read-back agree again.
    node.set(**{name: 20})
    assert node.get(name) == 20.0
    if laid_out is not None:
        assert node.get("layout_" + name) == 20.0


def test_changes_inside_a_fixed_size_panel_reach_the_screen_and_leave_the_rest():
    win = zav.Window(width=300, height=200)
    row = win.create("box", padding=2)
    panel = win.create("box", position="absolute", x=10.5, y=3, width=80, height=60,
                       flex_direction="vertical", padding=4)
    inner = win.create("box", width=20, height=10)
    panel.add_child(inner)
    beside = win.create("box", width=30, height=25)
    row.add_child(panel)
    row.add_child(beside)
    win.root.add_child(row)
    below = win.create("box", width=40, height=10)
    win.root.add_child(below)
    win.advance(0)
    before = [(n.get("layout_x"), n.get("layout_y"), n.get("layout_width"), n.get("layout_height"))
              for n in (row, panel, beside, below)]
    inner.set(width=150, height=22.5)  # past the panel's edges
    win.advance(0)
    assert (inner.get("layout_width"), inner.get("layout_height")) == (150.0, 23.0)
    assert [(n.get("layout_x"), n.get("layout_y"), n.get("layout_width"), n.get("layout_height"))
            for n in (row, panel, beside, below)] == before
    panel.set(position="relative")  # in the flow, its size moves what follows
    win.advance(0)
    assert beside.get("layout_x") > before[2][0]


# One leaf's change after a first layout, and the side of the box holding the leaves (200:
# they grow, 50: they shrink).
LEAF_CHANGES = [
    ({"flex_grow": 3}, 200), ({"flex_shrink": 0}, 50), ({"flex_basis": 50}, 200),
    ({"align_self": "center"}, 200), ({"margin_left": "auto", "margin_top": "auto"}, 200),
    ({"margin_top": "10%"}, 200), ({"x": 7}, 200), ({"aspect_ratio": 2, "width": "auto"}, 50),
    ({"min_width": 90, "min_height": 40}, 200), ({"height": "auto"}, 200),
    ({"visible": False}, 200), ({"position": "absolute"}, 200),
]


@pytest.mark.parametrize("direction", ["horizontal", "vertical"])
@pytest.mark.parametrize("change,side", LEAF_CHANGES)
def test_a_leaf_changed_after_a_layout_lands_where_a_fresh_one_does(direction, change, side):
    def build(changed):
        win = zav.Window(width=400, height=300)
        box = win.create("box", flex_direction=direction, width=side, height=side, padding=3)
        leaves = [win.create("box", width=10 + i, height=8 + i, flex_grow=i % 2, margin_left=i % 3)
                  for i in range(6)]
        for leaf in leaves:
            box.add_child(leaf)
        win.root.add_child(box)
        if changed:
            leaves[2].set(**changed)
        win.advance(0)
        return win, leaves

    def frames(leaves):
        return [tuple(n.get("layout_" + k) for k in ("x", "y", "width", "height")) for n in leaves]

    win, leaves = build(None)
    before = frames(leaves)
    leaves[2].set(**change)
    win.advance(0)
    fresh, fresh_leaves = build(change)
    assert frames(leaves) == frames(fresh_leaves)
    assert frames(leaves) != before  # (the change shows)


def test_layout_applies_to_the_tree():
    win = zav.Window()
    row = win.create("box", display="grid", grid_template_columns="100 1fr", width=300,
                     height=50, padding=0)
    a, b = win.create("box"), win.create("box")
    row.add_child(a)
    row.add_child(b)
    win.root.add_child(row)
    assert b.get("layout_x") - a.get("layout_x") == pytest.approx(100.0)
    assert b.get("layout_width") == pytest.approx(200.0)


@pytest.mark.parametrize("props,expected", [
    ({"grid_column": "2"}, (50, 50)),
    ({"grid_column": "2 / span 2"}, (50, 100)),
    ({"grid_column": "span 2 / 4"}, (50, 100)),
    ({"grid_column": "3 / 1"}, (0, 100)),
    ({"grid_column": "-2"}, (150, 50)),
    ({"grid_column": "1 / -1"}, (0, 200)),
    # Alignment in a 100-wide area of a 40-wide item with a 10 margin on its left.
    ({"grid_column": "1 / 3", "width": 40, "margin_left": 10, "justify_self": "center"}, (35, 40)),
    ({"grid_column": "1 / 3", "width": 40, "margin_left": 10, "justify_self": "end"}, (60, 40)),
    ({"grid_column": "1 / 3", "width": 40, "margin_left": 10, "justify_self": "start"}, (10, 40)),
])
def test_grid_items_land_on_their_lines(props, expected):
    win = zav.Window()
    grid = win.create("box", display="grid", grid_template_columns="50 50 50 50",
                      grid_template_rows="20", width=200, height=20, padding=0)
    item = win.create("box", **props)
    grid.add_child(item)
    win.root.add_child(grid)
    x = item.get("layout_x") - grid.get("layout_x")
    assert (x, item.get("layout_width")) == pytest.approx(expected)


@pytest.mark.parametrize("columns,first", [
    ("auto auto", {"width": 40}),  # too little room: each track keeps its item's size
    ("minmax(auto, 10) 1fr", {"min_width": 30}),  # an auto minimum takes the item's minimum
])
def test_grid_tracks_hold_their_items_minimum(columns, first):
    win = zav.Window()
    grid = win.create("box", display="grid", grid_template_columns=columns, width=50, height=20,
                      padding=0)
    a, b = win.create("box", **first), win.create("box", width=40)
    grid.add_child(a)
    grid.add_child(b)
    win.root.add_child(grid)
    size = first.get("width", first.get("min_width"))
    assert a.get("layout_width") == pytest.approx(size)
    assert b.get("layout_x") - grid.get("layout_x") == pytest.approx(size)


# ---- grid text syntax ----

@pytest.mark.parametrize("value,expected", [
    ("200 1fr auto", "200 1fr auto"),
    ([200, "1fr", "auto"], "200 1fr auto"),
    (("200", 1.5), "200 1.5"),
    (iter([10, "20%"]), "10 20%"),
    ("200  1fr   auto ", "200 1fr auto"),
    ("200\u00a01fr", "200 1fr"),
    (96, "96"),
    (96.5, "96.5"),
    ([], ""),
    ("", ""),
    ("repeat(auto-fill, minmax(100, 1fr))", "repeat(auto_fill, minmax(100, 1fr))"),
    ("repeat(3, 100 1fr)", "repeat(3, 100 1fr)"),
    ("repeat(3, 100, 1fr)", "repeat(3, 100 1fr)"),
    ("repeat(+2, auto)", "repeat(2, auto)"),
    ("repeat(auto_fit, 50)", "repeat(auto_fit, 50)"),
    ("min-content max_content", "min_content max_content"),
    ("minmax(100, 1fr) fit_content(50%) fit-content(120)",
     "minmax(100, 1fr) fit_content(50%) fit_content(120)"),
    ("minmax(10, 10)", "10"),
    ("minmax(auto, 20%)", "minmax(auto, 20%)"),
    ("minmax(min-content, 2fr)", "minmax(min_content, 2fr)"),
    ("33.3% 50%", "33.3% 50%"),
    ("0.5fr 1e3", "0.5fr 1000"),
    ("+5", "5"),
])
def test_template_round_trips(box, value, expected):
    box.set(grid_template_columns=value)
    assert box.get("grid_template_columns") == expected
    box.set(grid_template_rows=expected)
    assert box.get("grid_template_rows") == expected


@pytest.mark.parametrize("value,text", [
    ("100px", '"100px" isn\'t a track size'),
    ("1fr -5", '"-5" isn\'t a track size'),
    ("fr", '"fr" isn\'t a track size'),
    ("minmax(1fr, 100)", "a minimum can't be in `fr`"),
    ("minmax(100)", '"minmax(100)": minmax takes two sizes'),
    ("minmax(1, 2, 3)", '"minmax(1, 2, 3)": minmax takes two sizes'),
    ("minmax(1, x)", '"x" isn\'t a track size'),
    ("fit_content(1fr)", '"fit_content(1fr)": fit_content takes pixels or a percentage'),
    ("fit_content(1, 2)", '"fit_content(1, 2)": fit_content takes one size'),
    ("fit_content(auto)", '"fit_content(auto)": fit_content takes pixels or a percentage'),
    ("repeat(3)", '"repeat(3)": repeat needs at least one track'),
    ("repeat()", '"repeat()": repeat needs a count and tracks'),
    ("repeat(0, 1fr)", '"repeat(0, 1fr)": a repeat count must be at least 1'),
    ("repeat(70000, 1fr)", '"repeat(70000, 1fr)": a repeat count must be at least 1'),
    ("repeat(-1, 1fr)", '"repeat(-1, 1fr)": a repeat count must be at least 1'),
    ("repeat(2, repeat(2, 1fr))", '"repeat(2, 1fr)" isn\'t a track size'),
    ('a"b', '"a\\"b" isn\'t a track size'),
])
def test_template_errors(box, value, text):
    with pytest.raises(ValueError) as e:
        box.set(grid_template_columns=value)
    assert str(e.value) == "node property `grid_template_columns`: " + text
    assert box.get("grid_template_columns") == ""


def test_auto_tracks(box):
    box.set(grid_auto_rows="100 min-content", grid_auto_columns=[50])
    assert box.get("grid_auto_rows") == "100 min_content"
    assert box.get("grid_auto_columns") == "50"
    with pytest.raises(ValueError) as e:
        box.set(grid_auto_rows="repeat(2, 100)")
    assert str(e.value) == ("node property `grid_auto_rows`: \"repeat(2, 100)\" isn't a "
                            "track size")


def test_iteration_errors_pass_through(box):
    def broken():
        yield 10
        raise KeyError("inside")

    with pytest.raises(KeyError):
        box.set(grid_template_columns=broken())


@pytest.mark.parametrize("value,expected", [
    (2, "2"),
    ("2", "2"),
    (" 2 / auto ", "2"),
    ("auto / 3", "auto / 3"),
    ("span 2 / span 3", "span 2 / span 3"),
    ("span2", "span 2"),
    ("span 2 / 5", "span 2 / 5"),
    (-1, "-1"),
    ("+3 / -2", "3 / -2"),
    ("auto", "auto"),
])
def test_placements(box, value, expected):
    box.set(grid_row=value, grid_column=value)
    assert box.get("grid_row") == expected
    assert box.get("grid_column") == expected


@pytest.mark.parametrize("value,text", [
    (0, '"0" isn\'t a line (a non-zero number), a span, or auto'),
    (40000, '"40000" isn\'t a line (a non-zero number), a span, or auto'),
    ("", '"" isn\'t a line (a non-zero number), a span, or auto'),
    ("Auto", '"Auto" isn\'t a line (a non-zero number), a span, or auto'),
    ("SPAN 2", '"SPAN 2" isn\'t a line (a non-zero number), a span, or auto'),
    ("span 0", '"span 0": a span must be at least 1'),
    ("span -1", '"span -1": a span must be at least 1'),
    ("span 1.5", '"span 1.5": a span must be at least 1'),
    ("span x", '"span x": a span must be at least 1'),
    ("1 / 2 / 3", '"1 / 2 / 3": at most one `/`'),
    ("1 / x", '"x" isn\'t a line (a non-zero number), a span, or auto'),
])
def test_placement_errors(box, value, text):
    with pytest.raises(ValueError) as e:
        box.set(grid_row=value)
    assert str(e.value) == "node property `grid_row`: " + text

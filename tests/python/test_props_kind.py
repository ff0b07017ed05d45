"""Per-kind properties: text, text inputs, images, scroll views, virtual lists, terminals."""
import pytest

import zav

MUST = "node property `{}` must be {}"
ONLY = "node property `{}` applies only to {} node"
SPANS = ("a list of (start, end, style) tuples, each style a dict with any of color, weight, "
         "italic, underline, strikethrough, font_size, font_family, link")


pytestmark = pytest.mark.window()


@pytest.fixture
def text(win):
    return win.create("text", text="hello")


@pytest.mark.parametrize("name,value,expected", [
    ("text", "héllo", "héllo"),
    ("font_family", "Hack", "Hack"),
    ("font_weight", 1000, 1000.0),
    ("font_weight", 1, 1.0),
    ("font_size", 12, 12.0),
    ("line_height", 20, 20.0),
    ("line_height", None, None),
    ("text_align", "center", "center"),
    ("font_style", "italic", "italic"),
    ("letter_spacing", -1.5, -1.5),
    ("wrap", "none", "none"),
    ("max_lines", 3, 3),
    ("max_lines", None, None),
    ("overflow", "ellipsis", "ellipsis"),
    ("selectable", True, True),
    ("spans", [], []),
])
def test_text_values(text, name, value, expected):
    text.set(**{name: value})
    got = text.get(name)
    assert got == expected and type(got) is type(expected)


TEXT_DEFAULTS = {
    "font_family": "Roboto", "font_weight": 400.0, "font_size": 16.0, "line_height": None,
    "text_align": "start", "font_style": "normal", "letter_spacing": 0.0, "wrap": "word",
    "max_lines": None, "overflow": "clip", "selectable": False, "spans": [],
}


def test_text_defaults_read_back_and_can_be_set_again(text):
    def read():
        return {name: text.get(name) for name in TEXT_DEFAULTS}

    assert read() == TEXT_DEFAULTS
    text.set(font_family="Hack", font_weight=700, font_size=12, line_height=20,
             text_align="center", font_style="italic", letter_spacing=1, wrap="none",
             max_lines=2, overflow="ellipsis", selectable=True, spans=[(0, 1, {"italic": True})])
    assert all(text.get(name) != value for name, value in TEXT_DEFAULTS.items())
    text.set(**TEXT_DEFAULTS)
    assert read() == TEXT_DEFAULTS


@pytest.mark.parametrize("name,value,what", [
    ("text", 3, "a str"),
    ("font_family", "", "a non-empty str"),
    ("font_family", None, "a str"),
    ("font_weight", True, "a number from 1 to 1000"),
    ("font_weight", 1001, "a number from 1 to 1000"),
    ("font_weight", 0.5, "a number from 1 to 1000"),
    ("font_size", 0, "a positive number"),
    ("font_size", float("inf"), "a positive number"),
    ("font_size", 1e-50, "a positive number"),
    ("line_height", -1, "a positive number"),
    ("text_align", "left", "one of: start, center, end"),
    ("font_style", "oblique", "one of: normal, italic"),
    ("wrap", 1, "one of: word, none"),
    ("overflow", "hidden", "one of: clip, ellipsis"),
    ("letter_spacing", True, "a number"),
    ("letter_spacing", float("nan"), "a number"),
    ("max_lines", 0, "a positive int or None"),
    ("max_lines", True, "a positive int or None"),
    ("max_lines", 2.0, "a positive int or None"),
    ("selectable", 1, "a bool"),
    ("spans", "abc", SPANS),
    ("spans", [(3, 0, {})], SPANS),
    ("spans", [(0, 3)], SPANS),
    ("spans", [(-1, 3, {})], SPANS),
    ("spans", [(0, 3, {"bold": True})],
     'spans styled with color, weight, italic, underline, strikethrough, font_size, '
     'font_family or link, not "bold"'),
    ("spans", [(0, 3, {"weight": 0})], "a weight from 1 to 1000"),
    ("spans", [(0, 3, {"weight": 1001})], "a weight from 1 to 1000"),
    ("spans", [(0, 3, {"weight": True})], "a weight from 1 to 1000"),
    ("spans", [(0, 3, {"font_size": 0})], "a font size above 0"),
    ("spans", [(0, 3, {"font_family": 1})], "a font family name (a str)"),
    ("spans", [(0, 3, {"link": 1})], "a link target (a str)"),
    ("spans", [(0, 3, {"color": (1, 2, 3)})], "an (r, g, b, a) tuple of 0-255 ints"),
    ("spans", [(0, 3, {"italic": 1})], "a bool"),
])
def test_text_refusals(text, name, value, what):
    with pytest.raises(ValueError) as e:
        text.set(**{name: value})
    assert str(e.value) == MUST.format(name, what)


def test_spans_read_back_with_set_keys_only(text):
    text.set(spans=[(0, 3, {"weight": 700, "underline": True}),
                    (1, 2, {"underline": False, "italic": False}),
                    (0, 5, {"color": (1, 2, 3, 4), "font_size": 9, "font_family": "Hack",
                            "link": "https://x", "strikethrough": True, "italic": True}),
                    (2, 4, {"italic": True, "underline": True, "weight": 300,
                            "strikethrough": False, "font_size": 11})])
    assert text.get("spans") == [
        (0, 3, {"weight": 700.0, "underline": True}),
        (1, 2, {"italic": False}),
        (0, 5, {"color": (1, 2, 3, 4), "italic": True, "strikethrough": True, "font_size": 9.0,
                "font_family": "Hack", "link": "https://x"}),
        (2, 4, {"weight": 300.0, "italic": True, "underline": True, "font_size": 11.0}),
    ]
    assert list(text.get("spans")[2][2]) == ["color", "italic", "strikethrough", "font_size",
                                             "font_family", "link"]


@pytest.mark.parametrize("name,kind,phrase", [
    ("rgba", "box", "an image"),
    ("font_size", "box", "a text, text_input, or terminal"),
    ("selection", "box", "a text, text_input or terminal"),
    ("text", "image", "a text or text_input"),
    ("wrap", "text_input", "a text"),
    ("multiline", "text", "a text_input"),
    ("orientation", "box", "a scroll_view"),
    ("item_count", "box", "a virtual_list"),
    ("cols", "text", "a terminal"),
    ("svg_size", "box", "an svg"),
])
def test_kind_is_checked_before_the_value(win, name, kind, phrase):
    props = {"rgba": bytes(4), "pixel_width": 1, "pixel_height": 1} if kind == "image" else {}
    if kind == "text":
        props = {"text": ""}
    node = win.create(kind, **props)
    with pytest.raises(ValueError) as e:
        node.set(**{name: object()})
    assert str(e.value) == ONLY.format(name, phrase)
    # Reading it back is refused the same way.
    with pytest.raises(ValueError) as e:
        node.get(name)
    assert str(e.value) == ONLY.format(name, phrase)


def test_text_selection_and_key_order(text):
    text.set(selection=(0, 3), text="abcdef")  # applied after the new text
    assert text.get("text") == "abcdef" and text.get("selection") == (0, 3)
    with pytest.raises(ValueError) as e:
        text.set(text="héllo", selection=(0, 2))
    assert str(e.value) == MUST.format(
        "selection", "byte offsets with start <= end <= 6 on character boundaries")
    assert text.get("text") == "abcdef"  # nothing applied
    text.set(selection=(0, 3), text="héllo")
    assert text.get("selection") == (0, 3)
    text.set(selection=None)
    assert text.get("selection") is None
    with pytest.raises(ValueError) as e:
        text.set(selection=[0, 1])
    assert str(e.value) == MUST.format("selection", "a (start, end) tuple of byte offsets, or None")
    with pytest.raises(ValueError) as e:
        text.set(selection=(0, 1), text=5)
    assert str(e.value) == MUST.format("text", "a str")


def test_one_text_holds_the_selection(win):
    first, second = (win.create("text", text="abcdef", selectable=True) for _ in range(2))
    for node in (first, second):
        win.root.add_child(node)
    first.set(selection=(0, 3))
    second.set(selection=(1, 2))  # takes the selection over
    assert (first.get("selection"), second.get("selection")) == (None, (1, 2))


def test_selection_dropped_when_text_shrinks(text):
    text.set(selection=(1, 4))
    text.set(text="ab")
    assert text.get("selection") is None
    text.set(selection=(0, 1))
    text.set(selectable=False)
    assert text.get("selection") is None


# A new text keeps the selection while both of its ends still fall on character
# boundaries within it; otherwise the selection is dropped.
@pytest.mark.parametrize("before, new_text, after", [
    ((0, 5), "hello world", (0, 5)),
    ((2, 5), "abcde", (2, 5)),  # ending at the new end
    ((0, 5), "abcd", None),     # past the new end
    ((1, 3), "éa", None),       # starting inside a character
    ((0, 1), "éa", None),       # ending inside one
    ((0, 2), "éa", (0, 2)),
])
def test_a_new_text_keeps_a_selection_that_still_fits(text, before, new_text, after):
    text.set(selection=before)
    text.set(text=new_text)
    assert text.get("selection") == after



def test_text_input_properties(win):
    field = win.create("text_input", text="hello world")
    assert field.get("selection") == (11, 11)  # caret at the end
    field.set(selection=(1, 3))
    assert field.get("selection") == (1, 3)
    field.set(selection=(4, 4))
    assert field.get("selection") == (4, 4)
    with pytest.raises(ValueError) as e:
        field.set(selection=None)
    assert str(e.value) == MUST.format("selection", "a (start, end) tuple of byte offsets")
    field.set(multiline=True, show_whitespace=True,
              syntax_spans=[(0, 5, (255, 0, 0, 255))], folded_ranges=[(2, 4)])
    assert field.get("multiline") is True and field.get("show_whitespace") is True
    assert field.get("syntax_spans") == [(0, 5, (255, 0, 0, 255))]
    assert field.get("folded_ranges") == [(2, 4)]
    for name, value, what in [
        ("syntax_spans", [(5, 0, (0, 0, 0, 255))], "a list of (start, end, color) tuples"),
        ("syntax_spans", "x", "a list of (start, end, color) tuples"),
        ("syntax_spans", [(0, 1, (0, 0, 0))], "an (r, g, b, a) tuple of 0-255 ints"),
        ("syntax_spans", None, "a list of (start, end, color) tuples"),
        ("syntax_spans", [(0, 1)], "a list of (start, end, color) tuples"),
        ("syntax_spans", [(-1, 1, (0, 0, 0, 255))], "a list of (start, end, color) tuples"),
        ("folded_ranges", [(3, 1)], "a list of (start, end) tuples"),
        ("folded_ranges", [(1, 2, 3)], "a list of (start, end) tuples"),
        ("folded_ranges", [[1, 2]], "a list of (start, end) tuples"),
        ("folded_ranges", [(1.0, 2)], "a list of (start, end) tuples"),
        ("folded_ranges", [(-1, 2)], "a list of (start, end) tuples"),
        ("folded_ranges", "x", "a list of (start, end) tuples"),
        ("folded_ranges", 5, "a list of (start, end) tuples"),
        ("folded_ranges", None, "a list of (start, end) tuples"),
    ]:
        with pytest.raises(ValueError) as e:
            field.set(**{name: value})
        assert str(e.value) == MUST.format(name, what)
    assert field.get("syntax_spans") == [(0, 5, (255, 0, 0, 255))]
    assert field.get("folded_ranges") == [(2, 4)]
    # Any sequence of tuples; an empty one clears.
    field.set(syntax_spans=((0, 2, (1, 2, 3, 4)), (3, 3, (0, 0, 0, 0))),
              folded_ranges=((1, 2), (5, 9)))
    assert field.get("syntax_spans") == [(0, 2, (1, 2, 3, 4)), (3, 3, (0, 0, 0, 0))]
    assert field.get("folded_ranges") == [(1, 2), (5, 9)]
    field.set(syntax_spans=[], folded_ranges=[])
    assert field.get("syntax_spans") == [] and field.get("folded_ranges") == []
    field.set(text="ab")
    assert field.get("selection") == (2, 2)


def test_image_pixels_are_set_together(win):
    img = win.create("image", rgba=bytes(16), pixel_width=2, pixel_height=2)
    pixels = bytes(range(16))
    img.set(rgba=pixels, pixel_width=1, pixel_height=4, fit="contain")
    assert img.get("rgba") == pixels
    assert (img.get("pixel_width"), img.get("pixel_height")) == (1, 4)
    assert img.get("fit") == "contain"
    img.set(rgba=list(range(4)), pixel_width=1, pixel_height=1)
    assert img.get("rgba") == bytes(range(4))
    cases = [
        (dict(pixel_width=10, pixel_height=10), "pixel_width",
         "given with `rgba` -- the three are set together"),
        (dict(rgba=b"abcd", pixel_width=2), "rgba", "given with `pixel_width` and `pixel_height`"),
        (dict(rgba=bytes(4), pixel_width=0, pixel_height=1), "pixel_width", "a positive int"),
        (dict(rgba=bytes(4), pixel_width=1, pixel_height=True), "pixel_height", "a positive int"),
        (dict(rgba="abcd", pixel_width=1, pixel_height=1), "rgba", "bytes of RGBA8 pixels"),
        (dict(rgba=[256, 0, 0, 0], pixel_width=1, pixel_height=1), "rgba", "bytes of RGBA8 pixels"),
        (dict(fit="stretch"), "fit", "one of: cover, contain, fill"),
    ]
    for props, name, what in cases:
        with pytest.raises(ValueError) as e:
            img.set(**props)
        assert str(e.value) == MUST.format(name, what)
    with pytest.raises(ValueError) as e:
        img.set(rgba=bytes(15), pixel_width=2, pixel_height=2)
    assert str(e.value) == ("node property `rgba`: rgba has 15 bytes, but a 2x2 RGBA8 frame "
                            "needs 16")
    with pytest.raises(ValueError) as e:
        img.set(rgba=bytes(4), pixel_width=8193, pixel_height=1)
    assert str(e.value) == ("node property `rgba`: a 8193x1 image is larger than the 8192x8192 a "
                            "GPU texture can be")
    assert img.get("rgba") == bytes(range(4))


def test_scroll_view(win):
    view = win.create("scroll_view", scroll_offset=50, orientation="horizontal")
    assert view.get("orientation") == "horizontal"
    assert view.get("scroll_offset") == 50.0
    for value in (-1, True, float("nan")):
        with pytest.raises(ValueError) as e:
            view.set(scroll_offset=value)
        assert str(e.value) == MUST.format("scroll_offset", "a non-negative number")
    with pytest.raises(ValueError) as e:
        view.set(orientation="diagonal")
    assert str(e.value) == MUST.format("orientation", "one of: horizontal, vertical")


def test_virtual_list(win):
    rows = win.create("virtual_list", item_count=3, item_extent=20,
                      materialize=lambda i: win.create("box"))
    assert rows.get("item_count") == 3 and rows.get("item_extent") == 20.0
    rows.set(item_count=0)
    assert rows.get("item_count") == 0
    rows.set(size_hint=lambda i: 10.0)
    assert rows.get("item_extent") is None
    rows.set(item_extent=5)
    assert rows.get("item_extent") == 5.0
    for name, value, what in [("item_count", -1, "a non-negative int"),
                              ("item_count", True, "a non-negative int"),
                              ("item_count", 1.0, "a non-negative int"),
                              ("item_count", 10**10, "a non-negative int up to 1000000000"),
                              ("item_extent", 0, "a positive number")]:
        with pytest.raises(ValueError) as e:
            rows.set(**{name: value})
        assert str(e.value) == MUST.format(name, what)


def test_terminal_grid(win):
    term = win.create("terminal", shell="/bin/true", cols=80, rows=24)
    assert (term.get("cols"), term.get("rows")) == (80, 24)
    assert term.get("font_size") == 14.0
    term.set(selection=(0, 0, 23, 79))
    assert term.get("selection") == (0, 0, 23, 79)
    for sel in [(0, 0, 24, 0), (0, 80, 0, 0), (0, 0, 0), [0, 0, 0, 0], (0, 0, 0, 65536)]:
        with pytest.raises(ValueError) as e:
            term.set(selection=sel)
        assert str(e.value) == MUST.format(
            "selection", "None or a (start_row, start_col, end_row, end_col) tuple inside the grid")
    term.set(selection=None)
    assert term.get("selection") is None
    for v in (0, 1001, True):
        with pytest.raises(ValueError) as e:
            term.set(cols=v)
        assert str(e.value) == MUST.format("cols", "an int from 1 to 1000")
    term.set(cols=1000, rows=1)  # both ends of the range are allowed
    assert (term.get("cols"), term.get("rows")) == (1000, 1)
    term.set(cols=80, rows=24)
    width = term.get("width")
    term.set(cols=40)
    assert term.get("cols") == 40 and term.get("rows") == 24
    assert term.get("width") == pytest.approx(width / 2)  # layout follows the grid
    text = term.get("text")
    assert isinstance(text, str) and text.count("\n") == 23
    with pytest.raises(ValueError) as e:
        term.set(text="x")
    assert str(e.value) == ONLY.format("text", "a text or text_input")


def test_terminal_selection_follows_the_grid_of_the_same_call(win):
    term = win.create("terminal", shell="/bin/true", cols=40, rows=5)
    term.set(cols=100, selection=(0, 0, 0, 95))  # checked against the new grid
    assert term.get("selection") == (0, 0, 0, 95)
    term.set(selection=(1, 2, 3, 4), rows=4)
    assert (term.get("rows"), term.get("selection")) == (4, (1, 2, 3, 4))
    for kw in [dict(cols=50, selection=(0, 0, 0, 50)), dict(rows=3, selection=(3, 0, 0, 0)),
               dict(cols=0, selection=(0, 0, 0, 0))]:
        with pytest.raises(ValueError):
            term.set(**kw)
        assert (term.get("cols"), term.get("rows"), term.get("selection")) == (100, 4, (1, 2, 3, 4))
    term.set(selection=(0, 0, 3, 99))
    term.set(cols=10, rows=2)  # a smaller grid keeps the selection inside it
    assert term.get("selection") == (0, 0, 1, 9)
    term.set(selection=term.get("selection"))  # what reads back is accepted


def test_dragging_over_a_terminal_selects_cells_and_draws_each_step(win):
    def terminal(w):
        term = w.create("terminal", shell="/bin/true", cols=20, rows=4)
        w.root.add_child(term)
        return term

    term = terminal(win)
    cw, ch = term.get("width") / 20, term.get("height") / 4
    at = lambda row, col: dict(node=term, x=cw * col + 1, y=ch * row + 1)
    win.simulate("pointer_down", **at(1, 2))
    assert term.get("selection") == (1, 2, 1, 2)
    pressed = win.snapshot()
    win.simulate("pointer_move", **at(2, 7))
    win.simulate("pointer_up", **at(2, 7))
    assert term.get("selection") == (1, 2, 2, 7)
    # What the drag drew is what the same selection set as a property draws.
    other = zav.Window()
    same = terminal(other)
    other.simulate("click", node=same, x=cw * 2 + 1, y=ch + 1)
    same.set(selection=(1, 2, 2, 7))
    dragged = win.snapshot()
    assert dragged != pressed and dragged == other.snapshot()
    # A new press starts over: the old selection is no longer drawn.
    win.simulate("pointer_down", **at(0, 0))
    assert term.get("selection") == (0, 0, 0, 0) and win.snapshot() == pressed


def svg_doc(w, h):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}">'
            f'<rect width="{w}" height="{h}" fill="red"/></svg>')


def test_svg_documents(win):
    node = win.create("svg", svg=svg_doc(40, 20))
    assert node.get("svg_size") == (40.0, 20.0)
    assert node.get("aspect_ratio") == 2.0
    assert node.get("svg") == svg_doc(40, 20)
    node.set(svg=svg_doc(30, 30).encode())
    assert node.get("svg") == svg_doc(30, 30).encode()
    assert node.get("aspect_ratio") == 1.0  # the ratio came from the document: it follows
    node.set(aspect_ratio=3)
    node.set(svg=svg_doc(10, 20))
    assert node.get("aspect_ratio") == 3.0  # the application's ratio stays
    node.set(svg_color=(0, 0, 255, 255), svg=svg_doc(8, 8))
    assert node.get("svg_color") == (0, 0, 255, 255) and node.get("svg_size") == (8.0, 8.0)
    node.set(svg_color=None)
    assert node.get("svg_color") is None and node.get("svg") == svg_doc(8, 8)
    pixels = bytes(range(16))
    node.set(svg_images={"a.png": (pixels, 2, 2), "b.png": (list(range(4)), 1, 1)})
    assert node.get("svg_images") == {"a.png": (pixels, 2, 2), "b.png": (bytes(range(4)), 1, 1)}


@pytest.mark.parametrize("props,message", [
    ({"svg": 42}, MUST.format("svg", "an SVG document as a str or bytes")),
    ({"svg_size": (10, 10)}, "node property `svg_size` is read-only"),
    ({"svg_images": {1: (b"", 0, 0)}}, MUST.format("svg_images", "keyed by str hrefs")),
    ({"svg_images": {"a": b""}}, MUST.format("svg_images", "a dict of href -> (rgba bytes, width, height)")),
    ({"svg_images": []}, MUST.format("svg_images", "a dict of href -> (rgba bytes, width, height)")),
    ({"svg_images": {"a.png": (bytes(15), 2, 2)}},
     'node property `svg_images` entry "a.png": rgba has 15 bytes, but a 2x2 RGBA8 frame needs 16'),
    ({"svg_color": (1, 2, 3), "svg": svg_doc(5, 5)}, MUST.format("svg_color", "an (r, g, b, a) tuple of 0-255 ints")),
    ({"svg": 5, "svg_color": (1, 2, 3, 4)}, MUST.format("svg", "an SVG document as a str or bytes")),
])
def test_svg_refusals(win, props, message):
    node = win.create("svg", svg=svg_doc(40, 20))
    with pytest.raises(ValueError) as e:
        node.set(**props)
    assert str(e.value) == message
    assert node.get("svg_size") == (40.0, 20.0) and node.get("svg_color") is None


def test_each_svg_shows_its_own_images_whatever_the_svg_before_it():
    # Three SVG nodes side by side: one without images between two with their own.
    w = zav.Window(200, 60)
    w.root.set(padding=0, gap=0, flex_direction="horizontal")
    colours = [(0, 200, 0, 255), None, (0, 0, 200, 255)]
    for colour in colours:
        doc = ('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40">'
               + ('<image href="a.png" width="40" height="40"/>' if colour else "") + "</svg>")
        node = w.create("svg", svg=doc, width=40, height=40)
        if colour:
            node.set(svg_images={"a.png": (bytes(colour) * 4, 2, 2)})
        w.root.add_child(node)
    shot = w.snapshot()
    for i, colour in enumerate(colours):
        rgba, width, _ = shot
        at = (20 * width + 40 * i + 20) * 4
        assert tuple(rgba[at:at + 4]) == (colour or (0, 0, 0, 0)), i


def test_svg_parse_errors_name_svg(win):
    node = win.create("svg", svg=svg_doc(4, 4))
    for props in ({"svg": "<not svg"}, {"svg": b"\x1f\x8b garbage"}):
        with pytest.raises(ValueError) as e:
            node.set(**props)
        assert str(e.value).startswith("node property `svg` isn't a valid SVG: ")
    box = win.create("box")
    with pytest.raises(ValueError) as e:
        box.set(svg_size=(10, 10))
    assert str(e.value) == ONLY.format("svg_size", "an svg")


@pytest.mark.parametrize("doc,says", [
    (svg_doc(0, 10), "SVG has an invalid size: the root's width is not positive (`0`); give the root <svg> a "
                     "positive width and height, or a viewBox of positive size"),
    (svg_doc(10, -3), "the root's height is not positive (`-3`)"),
    ('<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">'.encode("utf-16"),
     "provided data has not an UTF-8 encoding: byte 0xFF at offset 0 is not UTF-8; "
     "re-encode the document as UTF-8"),
    ('<svg xmlns="http://www.w3.org/2000/svg"><desc>caf\u00e9</desc></svg>'.encode("latin-1"),
     "byte 0xE9 at offset 49 is not UTF-8"),
    (f'<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"><text>{"ab " * 33334}</text></svg>',
     "the maximum number of SVG text characters (100000) has been reached"),
])
def test_svg_refusals_say_what_to_fix(win, doc, says):
    node = win.create("svg", svg=svg_doc(4, 4))
    with pytest.raises(ValueError) as e:
        node.set(svg=doc)
    assert str(e.value).startswith("node property `svg` isn't a valid SVG: ")
    assert says in str(e.value)
    assert node.get("svg_size") == (4.0, 4.0)


def test_virtual_list_materialises_visible_rows(win):
    made = []

    def materialize(i):
        made.append(i)
        return win.create("box", label=str(i))

    rows = win.create("virtual_list", item_count=100, item_extent=20, materialize=materialize,
                      height=100, width=50)
    win.root.add_child(rows)
    top = rows.get("layout_y")
    assert made == [0, 1, 2, 3, 4]
    kids = rows.children()
    assert [k.get("layout_y") - top for k in kids] == [0.0, 20.0, 40.0, 60.0, 80.0]
    assert {k.get("layout_height") for k in kids} == {20.0}
    rows.get("layout_y")
    assert made == [0, 1, 2, 3, 4]  # nothing new is visible
    kept = kids[1]
    del kids
    rows.set(materialize=materialize)  # releases every row
    assert rows.children() == []
    assert kept.get("label") == "1" and kept.parent() is None  # a held row survives detached
    rows.set(item_count=0)
    rows.get("layout_y")
    assert rows.children() == []


@pytest.mark.parametrize("sizing", [dict(item_extent=20), dict(size_hint=lambda i: 20)])
def test_a_scrolled_list_that_shrinks_shows_its_last_rows(win, sizing):
    rows = win.create("virtual_list", item_count=100, height=100, width=50,
                      materialize=lambda i: win.create("box", label=str(i)), **sizing)
    win.root.add_child(rows)
    win.advance(0)
    win.simulate("wheel", node=rows, delta_y=500)
    win.advance(0)
    assert sorted(int(k.get("label")) for k in rows.children()) == [25, 26, 27, 28, 29]
    for count, shown in [(7, [2, 3, 4, 5, 6]), (4, [0, 1, 2, 3])]:
        rows.set(item_count=count)
        win.advance(0)
        kids = rows.children()
        assert sorted(int(k.get("label")) for k in kids) == shown
        top = rows.get("layout_y")  # the rows fill the view from its top
        assert sorted(k.get("layout_y") - top for k in kids) == [20.0 * i for i in range(len(shown))]


def test_virtual_list_callback_failures_are_logged(win, capfd):
    calls = []

    def hint(i):
        calls.append(i)
        return -1 if i == 3 else 10

    rows = win.create("virtual_list", item_count=5, size_hint=hint, height=30,
                      materialize=lambda i: None if i == 1 else win.create("box"))
    win.root.add_child(rows)
    rows.get("layout_y")
    assert calls == [0, 1, 2, 3]
    assert rows.children() == []  # no sizes, no rows
    err = capfd.readouterr().err
    assert "size_hint(3) must return a non-negative number, got -1" in err
    for _ in range(3):
        rows.get("layout_y")
    assert calls == [0, 1, 2, 3]  # a failed measurement is not repeated every pass
    assert "size_hint" not in capfd.readouterr().err
    rows.set(item_count=4)  # a new count measures again from row 0
    rows.get("layout_y")
    assert calls == [0, 1, 2, 3] * 2
    rows.set(item_count=5, size_hint=lambda i: 10.0)
    rows.get("layout_y")
    assert len(rows.children()) == 2  # rows 0 and 2; row 1 gave no Node
    assert "materialize(1) must return a Node made by this window" in capfd.readouterr().err


def test_materialize_cannot_adopt_the_root_an_ancestor_or_an_open_layer(win, capfd):
    holder = win.create("box", width=50, height=100)  # a detached subtree
    layer = win.create("box")
    win.show_layer(layer)
    picks = {0: win.root, 1: holder, 2: layer}
    rows = win.create("virtual_list", item_count=4, item_extent=20, height=100, width=50,
                      materialize=lambda i: picks[i] if i in picks else win.create("box"))
    holder.add_child(rows)
    holder.get("layout_y")
    rows.get("layout_y")
    err = capfd.readouterr().err
    for i in range(3):
        assert (f"materialize({i}) must return a new row, not the window's root, an ancestor "
                "of the list or an open layer") in err
    assert len(rows.children()) == 1  # only row 3
    assert win.root.parent() is None and holder.parent() is None
    win.hide_layer(layer)
    win.advance(16)
    assert win.snapshot() is not None

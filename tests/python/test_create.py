"""Window.create for every kind, with its properties applied atomically."""
import gc

import pytest

import zav

CREATABLE = ("box, text, text_input, image, path, svg, canvas, scroll_view, virtual_list, "
             "terminal")


pytestmark = pytest.mark.window()


@pytest.mark.parametrize("kind,props", [
    ("box", {}),
    ("text", {"text": "hi"}),
    ("text_input", {}),
    ("image", {"rgba": bytes(4), "pixel_width": 1, "pixel_height": 1}),
    ("path", {"data": "M0 0 L5 5"}),
    ("canvas", {"draw": lambda p: None}),
    ("scroll_view", {}),
    ("virtual_list", {"item_count": 2, "materialize": lambda i: None, "item_extent": 10}),
    ("virtual_list", {"item_count": 2, "materialize": lambda i: None, "size_hint": lambda i: 1}),
    ("terminal", {"shell": "/bin/true", "cols": 20, "rows": 5}),
])
def test_every_kind(win, kind, props):
    node = win.create(kind, width=40, **props)
    assert node.get("kind") == kind
    assert node.get("width") == (40.0 if kind != "terminal" else node.get("width"))
    assert node.parent() is None


@pytest.mark.parametrize("kind,props,message", [
    ("button", {}, 'unknown node kind "button" -- create builds: ' + CREATABLE),
    ("container", {}, 'unknown node kind "container" -- create builds: ' + CREATABLE),
    ("text", {}, 'create("text") needs `text`'),
    ("image", {"rgba": b""}, 'create("image") needs `pixel_width`'),
    ("path", {}, 'create("path") needs `data`'),
    ("svg", {}, 'create("svg") needs `svg`'),
    ("canvas", {}, 'create("canvas") needs `draw`'),
    ("virtual_list", {"materialize": print}, 'create("virtual_list") needs `item_count`'),
    ("virtual_list", {"item_count": 3, "materialize": print},
     'create("virtual_list") needs exactly one of `item_extent` or `size_hint`'),
    ("virtual_list", {"item_count": 3, "materialize": print, "item_extent": 1, "size_hint": print},
     'create("virtual_list") needs exactly one of `item_extent` or `size_hint`'),
    ("terminal", {"cols": 2, "rows": 2}, 'create("terminal") needs `shell`'),
    ("terminal", {"shell": "/bin/true", "rows": 2}, 'create("terminal") needs `cols`'),
    ("terminal", {"shell": 5, "cols": 2, "rows": 2}, 'create("terminal"): `shell` must be a str'),
    ("terminal", {"shell": "/bin/true", "cols": 2, "rows": 2, "scrollback_lines": -1},
     'create("terminal"): `scrollback_lines` must be a non-negative int'),
    ("terminal", {"shell": "/bin/true", "cols": 2, "rows": 2, "scrollback_lines": "many"},
     'create("terminal"): `scrollback_lines` must be a non-negative int'),
    ("terminal", {"shell": "/bin/true", "cols": 2, "rows": 2, "scrollback_lines": 10**9},
     'create("terminal"): `scrollback_lines` must be at most 100000'),
    ("terminal", {"shell": "/bin/true", "cols": 2, "rows": 2, "scrollback_lines": 2**64},
     'create("terminal"): `scrollback_lines` must be at most 100000'),
    ("image", {"rgba": b"", "pixel_width": 2**32, "pixel_height": 1},
     "node property `pixel_width` must be an int from 1 to 4294967295"),
    ("terminal", {"shell": "/bin/true", "cols": 0, "rows": 2},
     "node property `cols` must be an int from 1 to 1000"),
    ("box", {"text": "x"}, "node property `text` applies only to a text or text_input node"),
    ("canvas", {"draw": print, "bogus": 1}, None),
    ("virtual_list", {"item_count": -1, "materialize": print, "item_extent": 1},
     "node property `item_count` must be a non-negative int"),
])
def test_errors(win, kind, props, message):
    before = len(win.root.children())
    with pytest.raises(ValueError) as e:
        win.create(kind, **props)
    if message is not None:
        assert str(e.value) == message
    else:
        assert str(e.value).startswith('unknown node property "bogus"')
    assert len(win.root.children()) == before


def test_terminal_spawn_failure(win):
    with pytest.raises(OSError) as e:
        win.create("terminal", shell="/nonexistent/shell", cols=10, rows=2)
    assert str(e.value).startswith("failed to start terminal shell '/nonexistent/shell': ")


def test_create_leaves_the_callers_dict_alone(win):
    props = {"shell": "/bin/true", "cols": 4, "rows": 2, "scrollback_lines": 5}
    win.create("terminal", **props)
    assert props == {"shell": "/bin/true", "cols": 4, "rows": 2, "scrollback_lines": 5}


def test_terminal_is_sized_to_its_grid(win):
    # Hack at 14 px: cells of 8.4287109375 x 16.296875
    term = win.create("terminal", shell="/bin/true", cols=10, rows=4)
    assert (term.get("width"), term.get("height")) == (84.287109375, 65.1875)
    term.set(rows=8)
    assert (term.get("width"), term.get("height")) == (84.287109375, 130.375)
    term.set(font_size=28)  # the cells grow with the font, the grid stays
    assert (term.get("width"), term.get("height")) == (168.57421875, 260.75)
    term.set(cols=20)
    assert (term.get("width"), term.get("height")) == (337.1484375, 260.75)
    assert term.get("role") == "textbox" and term.get("focusable") is True
    # The scrollback bounds themselves are accepted.
    for lines in (0, 100000):
        win.create("terminal", shell="/bin/true", cols=2, rows=2, scrollback_lines=lines)


def test_selection_after_text_and_defaults(win):
    t = win.create("text", selection=(0, 2), text="abc")
    assert t.get("selection") == (0, 2)
    field = win.create("text_input")
    assert field.get("fill") == (0, 0, 0, 255)
    assert field.get("role") == "textbox"
    assert field.get("font_family") == "Roboto" and field.get("font_size") == 16.0


def test_created_node_is_collected_unless_attached(win):
    kept = win.create("box", label="kept")
    win.root.add_child(kept)
    del kept
    gc.collect()
    (child,) = win.root.children()
    assert child.get("label") == "kept"


def test_virtual_list_callbacks_are_stored(win):
    mat = lambda i: None  # noqa: E731
    hint = lambda i: 1.0  # noqa: E731
    rows = win.create("virtual_list", item_count=5, materialize=mat, size_hint=hint)
    assert rows.get("materialize") is mat and rows.get("size_hint") is hint
    assert rows.get("item_extent") is None


def test_scroll_offset_given_to_create(win):
    view = win.create("scroll_view", scroll_offset=50)
    assert view.get("scroll_offset") == 50.0


def test_shader_inputs_must_belong_to_the_window(win):
    copy = "fn shade(p: Pixel) -> vec4<f32> {\n    return input_src(p.uv);\n}\n"
    solid = "fn shade(p: Pixel) -> vec4<f32> {\n    return vec4<f32>(0.0, 0.0, 1.0, 1.0);\n}\n"
    foreign = zav.Window().create("box", shader=zav.Shader(solid))
    before = len(win.root.children())
    with pytest.raises(ValueError) as e:
        win.create("box", shader=zav.Shader(copy, inputs={"src": foreign}))
    assert str(e.value) == ("node property `shader`: the shader's input nodes belong to a "
                            "different Window")
    assert len(win.root.children()) == before
    own = win.create("box", shader=zav.Shader(solid))
    node = win.create("box", shader=zav.Shader(copy, inputs={"src": own}))
    assert node.get("shader").inputs == {"src": own}


def test_scroll_view_content_fills_the_view_across_when_asked():
    # The content keeps its own size (an auto-fill grid alone gets one column); as help
    # says, width="100%" makes it as wide as the view.
    win = zav.Window(1040, 400)
    view = win.create("scroll_view", width=1000, height=300)
    win.root.add_child(view)
    grid = win.create("box", display="grid", grid_template_columns="repeat(auto-fill, 100)",
                      width="100%")
    for _ in range(25):
        grid.add_child(win.create("box", height=20))
    view.add_child(grid)
    win.advance(0)
    assert grid.get("layout_width") == 1000
    assert len({c.get("layout_x") for c in grid.children()}) == 10


def test_canvas_draws_to_its_laid_out_size_as_help_says():
    win = zav.Window(200, 100)
    sizes = []
    canvas = win.create("canvas", width="50%", height=40, draw=lambda p: None)
    win.root.add_child(canvas)

    def draw(p):
        w, h = canvas.get("layout_width"), canvas.get("layout_height")
        sizes.append((w, h))
        p.fill_rect(0, 0, w, h, (255, 0, 0, 255))

    canvas.set(draw=draw)
    win.on("resize", lambda e: canvas.redraw())
    win.simulate("resize", width=300, height=100)
    assert sizes == [(84.0, 40.0), (134.0, 40.0)]

"""What reaches the screen: real windows on an Xvfb server, the X window grabbed after a
frame and compared pixel for pixel with Window.snapshot() of the same tree.

Each case runs in a child process of its own (one event loop per process); the module
shares one Xvfb server.
"""

import os
import shutil
import subprocess
import time

import pytest

from conftest import xvfb_server
from test_run import run_child

def _grab_ready():
    try:
        from PIL import features

        return features.check("xcb")
    except ImportError:
        return False


pytestmark = [
    pytest.mark.skipif(shutil.which("Xvfb") is None, reason="Xvfb is not installed"),
    pytest.mark.skipif(not _grab_ready(), reason="Pillow cannot grab X screens (no XCB support)"),
]


@pytest.fixture(scope="module")
def display():
    yield from xvfb_server("1280x1024x24")


@pytest.fixture(scope="module")
def display16():
    yield from xvfb_server("1280x1024x16")


# The child's tools: X windows through libX11 (ctypes), the grab through Pillow, and a
# step machine that applies one change per frame and compares the frame after it.
HARNESS = r'''
import ctypes, ctypes.util, os
import numpy as np
from PIL import ImageGrab

X = ctypes.CDLL(ctypes.util.find_library("X11"))
X.XOpenDisplay.restype = ctypes.c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = ctypes.c_ulong
X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
X.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
X.XFree.argtypes = [ctypes.c_void_p]
X.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
X.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


class Attrs(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("cls", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Attrs)]
DPY = X.XOpenDisplay(None)
X.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
DEPTH = X.XDefaultDepth(DPY, 0)
# A 16-bit screen keeps 5 or 6 bits a channel: the comparison allows for their rounding.
TOLERANCE = 8 if DEPTH == 16 else 1


def viewable():
    """(id, x, y, width, height) of the viewable top-level windows."""
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    X.XQueryTree(DPY, X.XDefaultRootWindow(DPY), ctypes.byref(root), ctypes.byref(parent),
                 ctypes.byref(kids), ctypes.byref(n))
    out = []
    for i in range(n.value):
        a = Attrs()
        X.XGetWindowAttributes(DPY, kids[i], ctypes.byref(a))
        if a.map_state == 2:
            out.append((kids[i], a.x, a.y, a.width, a.height))
    if kids:
        X.XFree(kids)
    return out


def os_window(width, height):
    found = [v for v in viewable() if v[3:] == (width, height)]
    assert len(found) == 1, (viewable(), width, height)
    return found[0]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


X.XGetImage.restype = ctypes.POINTER(XImage)
X.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]


def grab_x(x, y, w, h):
    """The screen's pixels as RGB through XGetImage, for the 16-bit depth Pillow cannot grab:
    each channel widened to 8 bits, rounded."""
    im = X.XGetImage(DPY, X.XDefaultRootWindow(DPY), x, y, w, h, 0xFFFFFFFF, 2).contents
    raw = np.ctypeslib.as_array(im.data, shape=(h * im.bytes_per_line,)).copy()
    words = raw.reshape(h, im.bytes_per_line)[:, :w * 2].view("<u2").astype(np.int32)
    out = np.zeros((h, w, 3), dtype=np.int16)
    for i, mask in enumerate((im.red_mask, im.green_mask, im.blue_mask)):
        shift = (mask & -mask).bit_length() - 1
        bits = (mask >> shift).bit_length()
        v = (words >> shift) & ((1 << bits) - 1)
        out[:, :, i] = (v * 255 + ((1 << bits) - 1) // 2) // ((1 << bits) - 1)
    return out


def screen(width, height):
    _, x, y, w, h = os_window(width, height)
    if DEPTH == 16:
        return grab_x(x, y, w, h)
    img = ImageGrab.grab(bbox=(x, y, x + w, y + h), xdisplay=os.environ["DISPLAY"])
    return np.asarray(img.convert("RGB"), dtype=np.int16)


def differs(win):
    """The bounding box (x0, y0, x1, y1) where the screen differs from the snapshot by more
    than TOLERANCE in a channel, or None."""
    rgba, w, h = win.snapshot()
    shot = np.frombuffer(rgba, dtype=np.uint8).reshape(h, w, 4)[:, :, :3].astype(np.int16)
    bad = np.abs(screen(w, h) - shot).max(axis=2) > TOLERANCE
    if not bad.any():
        return None
    ys, xs = np.nonzero(bad)
    return (int(xs.min()), int(ys.min()), int(xs.max()) + 1, int(ys.max()) + 1)


def run_steps(app, win, steps, settle=1):
    """Runs `steps` (callables, each one change) one per frame after `settle` frames; after
    each change, prints the frame's redraw kind and the area where screen and snapshot
    differ. A step may return a (width, height) the next compared frame must have."""
    loop = app.thread_handle()
    state = {"frames": 0, "i": -1, "want": None}

    def step():
        state["i"] += 1
        if state["i"] >= len(steps):
            win.close()
            return
        state["want"] = steps[state["i"]]()

    def on_frame(e):
        state["frames"] += 1
        if state["i"] < 0:
            if state["frames"] == settle:
                loop.call_soon(step)
            return
        want = state["want"]
        if want and (e.stats["width"], e.stats["height"]) != want:
            return
        print(e.stats["redraw"], differs(win))
        loop.call_soon(step)

    win.on("frame", on_frame)
    app.run()
'''


def screen_case(display, body):
    out, err = run_child(HARNESS + body, display=display, timeout=60)
    assert "no display available" not in err
    return out


SCROLL = r'''
app = zav.App()
w = zav.Window(width=1000, height=960)
app.add_window(w)
w.root.set(fill=(250, 250, 250, 255))
sv = w.create("scroll_view", width=600, height=900, fill=(255, 255, 255, 255))
w.root.add_child(sv)
rows = w.create("box", flex_direction="vertical", width=600)
sv.add_child(rows)
for r in range(80):
    row = w.create("box", flex_direction="horizontal", height=28, flex_shrink=0,
                   fill=(230, 240, 255, 255) if r % 2 else (255, 255, 255, 255))
    for c in range(6):
        row.add_child(w.create("text", text="r%d c%d" % (r, c), width=90))
    rows.add_child(row)
'''


# A code text (a colour per token) longer than its view: each scroll shows lines never drawn.
CODE = r'''
import re
app = zav.App()
w = zav.Window(width=640, height=400)
app.add_window(w)
w.root.set(padding=0, fill=(40, 44, 52, 255))
kw = ["let", "fn", "return", "while"]
text = "\n".join("%s%s name_%d = call_%d(%d, \"text %d\");" % ("    " * (i % 3), kw[i % 4], i * 7 % 100,
                  i % 13, i * 37 % 1000, i) for i in range(300))
colors = [(198, 120, 221, 255), (220, 220, 220, 255), (97, 175, 239, 255), (152, 195, 121, 255)]
spans = [(m.start(), m.end(), {"color": colors[k % 4]}) for k, m in enumerate(re.finditer(r"\S+", text))]
lh = w.measure_text("x", font_family="Hack", font_size=13)[1]
tw, th = w.measure_text(text, font_family="Hack", font_size=13, wrap="none")
sv = w.create("scroll_view", width=640, height=400)
sv.add_child(w.create("text", text=text, font_family="Hack", font_size=13, wrap="none", spans=spans,
                      fill=(220, 220, 220, 255), width=int(tw) + 1, height=int(th) + 1))
w.root.add_child(sv)
'''


# The same lines in a multi-line text_input coloured by syntax_spans.
CODE_EDITOR = CODE.replace(
    """sv.add_child(w.create("text", text=text, font_family="Hack", font_size=13, wrap="none", spans=spans,
                      fill=(220, 220, 220, 255), width=int(tw) + 1, height=int(th) + 1))""",
    """sv.add_child(w.create("text_input", text=text, multiline=True, padding=0, font_family="Hack",
                      font_size=13, width=int(tw) + 1, height=int(th) + 1,
                      syntax_spans=[(a, b, c["color"]) for a, b, c in spans]))""")

# Scrolls down and back up by lines (each showing lines whose masks may have been made
# ahead), by fractions of a line, then a resize and a scroll after it.
CODE_STEPS = r'''
def grow():
    X.XResizeWindow(DPY, os_window(640, 400)[0], 660, 430)
    X.XSync(DPY, 0)
    return (660, 430)
run_steps(app, w, [lambda v=v: sv.set(scroll_offset=v * lh) for v in (1, 2, 3, 6, 5, 4, 4.5, 3.25, 7.75)]
                  + [grow, lambda: sv.set(scroll_offset=9 * lh), lambda: sv.set(scroll_offset=8 * lh)])
'''


# Each step may turn the damage overlay on or off as it scrolls.
SCROLL_WITH_OVERLAY = SCROLL + r'''
def scroll(v, on):
    def f():
        w.set(show_damage=on)
        sv.set(scroll_offset=v)
    return f
'''


# A 300 x 200 window resized to the (width, height) given.
RESIZE = r'''
app = zav.App()
w = zav.Window(width=300, height=200)
app.add_window(w)
w.root.set(fill=(240, 240, 200, 255))
w.root.add_child(w.create("box", width="50%%", height=50, fill=(0, 120, 0, 255)))
size = (%d, %d)
def grow():
    X.XResizeWindow(DPY, os_window(300, 200)[0], *size)
    X.XSync(DPY, 0)
    return size
run_steps(app, w, [grow])
'''


CASES = [
    ("scroll with blit", SCROLL + "run_steps(app, w, [lambda: sv.set(scroll_offset=30)])",
         None, ["partial None"]),
    ("scroll without blit", SCROLL + "run_steps(app, w, [lambda: sv.set(scroll_offset=30)])",
         {"ZAV_SCROLL_BLIT_OFF": "1"}, ["full None"]),
        ("three scrolls in a row",
         SCROLL + "run_steps(app, w, [lambda v=v: sv.set(scroll_offset=v) for v in (30, 60, 90)])",
         None, ["partial None"] * 3),
        (
            # The screen moves its pixels with each scroll; the overlay's outlines must not
            # move along, nor stay once it is off.
            "scrolls with show_damage on, then off",
            SCROLL_WITH_OVERLAY
            + "run_steps(app, w, [scroll(30, True), scroll(60, True), scroll(90, False),"
            + " scroll(120, False)])",
            None,
            # While it is on, the last frame's damage (the uncovered strip at the bottom, the
            # thumb at the top) shows tinted; once off, nothing differs.
            ["partial (16, 16, 616, 916)"] * 2 + ["partial None"] * 2,
        ),
        ("a code text scrolled by a line, again, then by ten",
         CODE + "run_steps(app, w, [lambda v=v: sv.set(scroll_offset=v * lh) for v in (1, 2, 12)])",
         None, ["partial None"] * 3),
        ("a code text scrolled down and up by lines and fractions, then resized",
         CODE + CODE_STEPS, None, ["partial None"] * 9 + ["full None"] + ["partial None"] * 2),
        ("a code editor scrolled down and up by lines and fractions, then resized",
         CODE_EDITOR + CODE_STEPS, None, ["partial None"] * 9 + ["full None"] + ["partial None"] * 2),
        (
            "show_damage on, then off",
            r'''
app = zav.App()
w = zav.Window(width=300, height=200)
app.add_window(w)
boxes = [w.create("box", width=40, height=40, fill=(0, 0, 255, 255)) for _ in range(4)]
for b in boxes:
    w.root.add_child(b)
w.set(show_damage=True)
def paint(i, on):
    def f():
        w.set(show_damage=on)
        boxes[i].set(fill=(255, 0, 0, 255))
    return f
run_steps(app, w, [paint(0, True), paint(1, True), paint(2, True), paint(3, False)])
''',
            None,
            # While it is on, the screen differs from the snapshot only by the overlay of
            # the last frame's damage; once off, by nothing.
            ["partial (14, 14, 58, 58)", "partial (70, 14, 114, 58)", "partial (126, 14, 170, 58)",
             "partial None"],
        ),
        (
            # Only the box is drawn again: its shadow and its neighbour's stay as they were.
            "a shadowed card's fill and border colour",
            r'''
app = zav.App()
w = zav.Window(width=300, height=200)
app.add_window(w)
w.root.set(fill=(255, 255, 255, 255), flex_direction="horizontal", gap=6, padding=20)
cards = [w.create("box", width=60, height=40, corner_radius=6, stroke_width=1, stroke_color=(30, 30, 40, 255),
                  fill=zav.Gradient.linear([(0.0, (80, 120, 240, 255)), (1.0, (240, 90, 140, 255))], 90),
                  shadows=[((0, 0, 0, 80), 0, 3, 6, 0)]) for _ in range(2)]
for c in cards:
    c.add_child(w.create("text", text="card", font_size=11, fill=(0, 0, 0, 255)))
    w.root.add_child(c)
run_steps(app, w, [lambda: cards[0].set(fill=(20, 200, 60, 255)),
                   lambda: cards[1].set(stroke_color=(200, 0, 0, 255))])
''',
            None,
            ["partial None", "partial None"],
        ),
        (
            "a child moved inside an effect",
            r'''
app = zav.App()
w = zav.Window(width=300, height=200)
app.add_window(w)
e = w.create("box", flex_direction="horizontal", gap=10, shader=zav.Shader.filter(grayscale=1.0))
x = w.create("box", width=80, height=80, fill=(255, 255, 0, 255))
y = w.create("box", width=80, height=80, fill=(0, 255, 255, 255))
z = w.create("box", width=30, height=30, fill=(255, 0, 0, 255))
e.add_child(x); e.add_child(y); x.add_child(z); w.root.add_child(e)
def move():
    z.remove()
    y.add_child(z)
run_steps(app, w, [move])
''',
            None,
            ["partial None"],
        ),
        (
            "a layer shown and hidden",
            r'''
app = zav.App()
w = zav.Window(width=300, height=200)
app.add_window(w)
anchor = w.create("box", width=60, height=20, fill=(0, 0, 0, 255))
w.root.add_child(anchor)
menu = w.create("box", width=120, height=60, fill=(200, 30, 30, 255))
run_steps(app, w, [lambda: w.show_layer(menu, anchor=anchor, placement="below"),
                   lambda: w.hide_layer(menu)])
''',
            None,
            ["partial None", "partial None"],
        ),
        (
            "a text edit",
            r'''
app = zav.App()
w = zav.Window(width=300, height=200)
app.add_window(w)
t = w.create("text", text="hello")
w.root.add_child(t)
run_steps(app, w, [lambda: t.set(text="hello, world"), lambda: t.set(text="bye")])
''',
            None,
            ["partial None", "partial None"],
        ),
        (
            # The label is clipped to its box, so only its letters say the spacing changed.
            "a clipped label's letter spacing and size",
            r'''
app = zav.App()
w = zav.Window(width=300, height=200)
app.add_window(w)
t = w.create("text", text="a label much longer than its box", width=90, wrap="none")
w.root.add_child(t)
run_steps(app, w, [lambda: t.set(letter_spacing=1.5), lambda: t.set(font_size=18)])
''',
            None,
            ["partial None", "partial None"],
        ),
        ("a window resize", RESIZE % (360, 240), None, ["full None"]),
        # Taller only: the rows below the old height are drawn too.
        ("a window grown only in height", RESIZE % (300, 260), None, ["full None"]),
        (
            # A view at the window's left edge: the pixels its scrolls move reach the screen
            # down to the first column, also while the overlay keeps the screen from moving
            # them itself.
            "a view at the left edge scrolled with show_damage on, then off",
            SCROLL_WITH_OVERLAY
            + "w.root.set(padding=0)\n"
            + "run_steps(app, w, [scroll(30, False), scroll(60, True), scroll(90, False),"
            + " scroll(120, False)])",
            None,
            ["partial None", "partial (0, 0, 600, 900)", "partial None", "partial None"],
        ),
        (
            # The frames are drawn where the window shows them: a resize gives the window a
            # new buffer, which the scrolls after it must fill and move as the old one.
            "scrolls before and after a window resize",
            SCROLL + r'''
def grow():
    X.XResizeWindow(DPY, os_window(1000, 960)[0], 1040, 980)
    X.XSync(DPY, 0)
    return (1040, 980)
run_steps(app, w, [lambda: sv.set(scroll_offset=30), grow, lambda: sv.set(scroll_offset=60),
                   lambda: sv.set(scroll_offset=90)])
''',
            None,
            ["partial None", "full None", "partial None", "partial None"],
        ),
    ]


@pytest.mark.parametrize("name, body, env, expect", CASES, ids=[c[0] for c in CASES])
def test_the_screen_shows_the_snapshot(display, monkeypatch, name, body, env, expect):
    for k, v in (env or {}).items():
        monkeypatch.setenv(k, v)
    assert screen_case(display, body) == expect


@pytest.mark.parametrize("name, body, env, expect", CASES, ids=[c[0] for c in CASES])
def test_a_16_bit_screen_shows_the_snapshot(display16, monkeypatch, name, body, env, expect):
    # The window's buffer cannot take the frames as drawn: each frame is converted into it,
    # and a scroll moves the pixels the screen already holds (the damage overlay's outlines
    # among them, which must not move along).
    for k, v in (env or {}).items():
        monkeypatch.setenv(k, v)
    assert screen_case(display16, body) == expect


@pytest.mark.parametrize("name, body, env, expect", CASES, ids=[c[0] for c in CASES])
def test_the_screen_shows_the_snapshot_through_a_webgpu_surface(display, monkeypatch, webgpu_adapter,
                                                                name, body, env, expect):
    # The same frames presented through a surface of the WebGPU device on the X window, which
    # takes only the damaged rectangles of each frame.
    for k, v in dict(env or {}, ZAV_GPU="webgpu").items():
        monkeypatch.setenv(k, v)
    out, err = run_child(HARNESS + body, display=display, log="warn,engine_py::app=debug", timeout=60)
    assert out == expect
    assert "presenting through a WebGPU surface" in err, err[-3000:]
    assert "presenting by read-back" not in err, err[-3000:]


def test_a_webgpu_surface_switched_to_low_latency_still_shows_the_snapshot(display, monkeypatch,
                                                                            webgpu_adapter):
    monkeypatch.setenv("ZAV_GPU", "webgpu")
    out, err = run_child(HARNESS + r'''
app = zav.App()
w = zav.Window(width=240, height=160)
app.add_window(w)
w.root.set(fill=(250, 250, 250, 255))
box = w.create("box", width=60, height=40, fill=(0, 0, 255, 255))
w.root.add_child(box)
def switch(mode, **change):
    w.set(present_mode=mode)
    box.set(**change)
run_steps(app, w, [
    lambda: switch("low_latency", fill=(255, 0, 0, 255)),
    lambda: box.set(width=90),
    lambda: switch("vsync", fill=(0, 160, 0, 255)),
])
''', display=display, log="warn,engine_py::app=trace", timeout=60)
    assert [line.split(" ", 1)[1] for line in out] == ["None"] * 3, out
    assert "presenting through a WebGPU surface" in err, err
    # Bytes each frame uploaded to the device: the whole frame at first and after each switch
    # (the surface is configured again), only the damaged rectangles otherwise.
    uploaded = [int(line.split("uploaded=")[1].split()[0]) for line in err.splitlines()
                if "presented through the WebGPU surface" in line]
    assert max(uploaded) == 240 * 160 * 4, uploaded
    assert any(0 < n < 240 * 160 for n in uploaded), uploaded  # under a quarter of the frame


def test_the_screen_shows_the_snapshot_with_shader_passes_on_the_webgpu_device(
        display, monkeypatch, webgpu_adapter):
    # Shader nodes drawn on the WebGPU device, read back into the frame: the screen matches
    # the snapshot within 1 level per channel (differs()), after a uniform change, a box
    # repainted next to the shaders, an effect over changed content and a changed image
    # input (the run keeps unchanged inputs on the device between frames).
    monkeypatch.setenv("ZAV_GPU", "webgpu")
    out, err = run_child(
        HARNESS + r'''
app = zav.App()
w = zav.Window(width=420, height=220)
app.add_window(w)
w.root.set(fill=(235, 235, 225, 255), flex_direction="horizontal", gap=6, padding=6)
rings = zav.Shader("""fn shade(p: Pixel) -> vec4<f32> {
    let r = length(p.uv - vec2<f32>(0.5));
    return vec4<f32>(p.uv.x * u.level, 0.5 + 0.5 * sin(r * 30.0), p.uv.y, 0.6 + 0.4 * p.uv.x);
}""", uniforms={"level": 1.0})
fill = w.create("box", width=150, height=150, shader=rings)
content = w.create("box", width=100, height=100, fill=(40, 160, 90, 255), corner_radius=12)
content.set(shader=zav.Shader("""fn shade(p: Pixel) -> vec4<f32> {
    let c = content(p.uv);
    return vec4<f32>(c.b, c.r, c.g, c.a);
}""", mode="effect"))
plain = w.create("box", width=40, height=40, fill=(0, 0, 255, 255))
def checker(k):
    return bytes(c for y in range(8) for x in range(8)
                 for c in ((x * 32 + k) % 256, (y * 32) % 256, 255 if (x + y + k) % 2 else 0, 255))
image = w.create("image", rgba=checker(0), pixel_width=8, pixel_height=8, width=8, height=8)
sampler = w.create("box", width=80, height=80, shader=zav.Shader("""fn shade(p: Pixel) -> vec4<f32> {
    return input_src(p.uv);
}""", inputs={"src": image}))
for n in (fill, content, plain, image, sampler):
    w.root.add_child(n)
run_steps(app, w, [
    lambda: rings.set(uniforms={"level": 0.3}),
    lambda: plain.set(fill=(255, 0, 0, 255)),
    lambda: content.set(fill=(200, 60, 30, 255)),
    lambda: image.set(rgba=checker(1), pixel_width=8, pixel_height=8),
])
''',
        display=display, log="warn,engine_render::gpu=debug,engine_py::app=debug", timeout=60,
    )
    assert [line.split(" ", 1)[1] for line in out] == ["None"] * 4, out
    assert "adapter: " in err and "on the CPU device" not in err, err
    assert "presenting through a WebGPU surface" in err, err


def test_a_closed_window_leaves_the_screen_while_another_stays(display):
    out = screen_case(
        display,
        r'''
app = zav.App()
w1, w2 = zav.Window(width=210, height=110), zav.Window(width=230, height=130)
app.add_window(w1)
app.add_window(w2)
loop = app.thread_handle()
seen = []
w1.on("closed", lambda: seen.append("closed"))

def check():
    deadline = time.monotonic() + 2
    while [v for v in viewable() if v[3:] == (210, 110)] and time.monotonic() < deadline:
        time.sleep(0.02)
    print(seen, [v[3:] for v in viewable()])
    w2.close()

def on_frame(e):
    if len(seen) == 0 and w1.frame_stats()["frames"] and w2.frame_stats()["frames"]:
        print([v[3:] for v in sorted(viewable(), key=lambda v: v[3])])
        seen.append("asked")
        w1.close()
        loop.call_soon(check)

w2.on("frame", on_frame)
w1.on("frame", on_frame)
app.run()
''',
    )
    assert out == ["[(210, 110), (230, 130)]", "['asked', 'closed'] [(230, 130)]"]


def test_changes_made_in_a_frame_listener_reach_the_screen_one_after_another(display):
    # Each frame's listener moves the box; the frame after it must come without any other
    # cause and show the move. A timer ends the run if the frames stop coming.
    out = screen_case(
        display,
        r'''
import threading
app = zav.App()
w = zav.Window(width=200, height=120)
app.add_window(w)
w.root.set(fill=(255, 255, 255, 255))
box = w.create("box", width=40, height=40, fill=(255, 0, 0, 255))
w.root.add_child(box)
moves = []

def on_frame(e):
    if moves:
        print(box.get("translate_x"), differs(w))
    if len(moves) == 25:
        w.close()
        return
    moves.append(1)
    box.set(translate_x=5.0 * len(moves))

w.on("frame", on_frame)
loop = app.thread_handle()
watchdog = threading.Timer(20, lambda: loop.call_soon(w.close))
watchdog.daemon = True
watchdog.start()
app.run()
''',
    )
    assert out == ["%s None" % (5.0 * i) for i in range(1, 26)]


# The cursor the X server shows (XFixes), and the pointer moved by warping it.
CURSORS = r'''
XF = ctypes.CDLL(ctypes.util.find_library("Xfixes"))


class CursorShown(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


XF.XFixesGetCursorImage.restype = ctypes.POINTER(CursorShown)
XF.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
X.XWarpPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                           ctypes.c_int, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.c_int]
X.XCreateFontCursor.restype = ctypes.c_ulong
X.XCreateFontCursor.argtypes = [ctypes.c_void_p, ctypes.c_uint]
X.XCreateSimpleWindow.restype = ctypes.c_ulong
X.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                  ctypes.c_ulong]
X.XMapWindow.argtypes = X.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
X.XDefineCursor.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
ROOT = X.XDefaultRootWindow(DPY)


def pointer_to(x, y):
    X.XWarpPointer(DPY, 0, ROOT, 0, 0, 0, 0, x, y)
    X.XSync(DPY, 0)


def shown():
    """The cursor the X server shows: size, hotspot and ARGB pixels."""
    X.XSync(DPY, 0)
    p = XF.XFixesGetCursorImage(DPY)
    c = p.contents
    out = (c.width, c.height, c.xhot, c.yhot,
           tuple(c.pixels[i] & 0xFFFFFFFF for i in range(c.width * c.height)))
    X.XFree(p)
    return out


def font_cursor(shape):
    """The images the X server shows for a cursor of the cursor font (an animated one shows
    several), over a window of its own."""
    win = X.XCreateSimpleWindow(DPY, ROOT, 0, 0, 16, 16, 0, 0, 0)
    X.XDefineCursor(DPY, win, X.XCreateFontCursor(DPY, shape))
    X.XMapWindow(DPY, win)
    pointer_to(8, 8)
    seen = set()
    for _ in range(25):
        seen.add(shown())
        time.sleep(0.02)
    X.XDestroyWindow(DPY, win)
    X.XSync(DPY, 0)
    return {s for s in seen if s[0] > 1}  # not the placeholder shown before the first frame


def check_cursors(app, win, rows):
    """Moves the pointer onto each (node or None for the window's corner, images it may show,
    label) in turn and prints the label of each row where the X server shows none of them
    within a second."""
    loop = app.thread_handle()
    state = {"i": -1, "tries": 0}

    def later(f):
        t = threading.Timer(0.02, lambda: loop.call_soon(f))
        t.daemon = True
        t.start()

    def poll():
        node, want, label = rows[state["i"]]
        state["tries"] += 1
        if shown() in want:
            next_row()
        elif state["tries"] > 50:
            print(label)
            next_row()
        else:
            later(poll)

    def next_row():
        state["i"] += 1
        state["tries"] = 0
        if state["i"] == len(rows):
            win.close()
            return
        node = rows[state["i"]][0]
        _, x, y, width, height = os_window(win.get("width"), win.get("height"))
        at = (node.get("layout_x"), node.get("layout_y")) if node else (width - 4, height - 4)
        pointer_to(x + int(at[0]) + 3, y + int(at[1]) + 3)
        later(poll)

    started = []

    def on_frame(e):
        if not started:
            started.append(1)
            loop.call_soon(next_row)

    win.on("frame", on_frame)
    app.run()
    print("done")


# Shapes of the cursor font (X11/cursorfont.h).
FONT = {"left_ptr": 68, "hand2": 60, "xterm": 152, "watch": 150, "tcross": 130, "fleur": 52,
        "pirate": 88, "sb_h_double_arrow": 108, "sb_v_double_arrow": 116,
        "top_left_corner": 134, "top_right_corner": 136}
'''


def test_the_x_server_shows_the_cursor_of_the_node_under_the_pointer(display):
    # Each standard cursor shows the cursor font's shape a desktop draws for it (names with
    # no shape of their own share the nearest one); a custom image shows its own pixels and
    # hotspot; the window's bare background shows the arrow again.
    out = screen_case(display, CURSORS + r'''
SHAPES = {"default": "left_ptr", "pointer": "hand2", "text": "xterm", "grab": "hand2",
          "grabbing": "hand2", "move": "fleur", "not_allowed": "pirate", "wait": "watch",
          "progress": "watch", "crosshair": "tcross", "help": "left_ptr",
          "col_resize": "sb_h_double_arrow", "row_resize": "sb_v_double_arrow",
          "ew_resize": "sb_h_double_arrow", "ns_resize": "sb_v_double_arrow",
          "nesw_resize": "top_right_corner", "nwse_resize": "top_left_corner",
          "copy": "left_ptr", "cell": "tcross", "context_menu": "left_ptr", "zoom_in": "tcross",
          "zoom_out": "tcross", "all_scroll": "fleur"}
ref = {f: font_cursor(FONT[f]) for f in set(SHAPES.values())}
app = zav.App()
w = zav.Window(width=600, height=100)
app.add_window(w)
w.root.set(flex_direction="horizontal", flex_wrap="wrap")
rows = []
for name, font in SHAPES.items():
    node = w.create("box", width=20, height=20, cursor=name)
    w.root.add_child(node)
    rows.append((node, ref[font], name))
# Alternate with the arrow so each row changes the cursor.
rows = [r for row in rows for r in (row, (None, ref["left_ptr"], "outside after " + row[2]))]
img = bytes([200, 10, 30, 255] * 15)
node = w.create("box", width=20, height=20, cursor=zav.CursorImage(img, 5, 3, (4, 1)))
w.root.add_child(node)
rows.append((node, {(5, 3, 4, 1, (0xFFC80A1E,) * 15)}, "image"))
check_cursors(app, w, rows)
''')
    assert out == ["done"]


def test_text_asks_for_the_hand_over_its_links_and_the_i_beam_where_it_is_selectable(display):
    # The pointer rests on each text's first character: a link there shows the hand; plain
    # characters of a text with a link further on show the i-beam when the text is selectable
    # and the arrow when it is not; a text's own cursor wins over both.
    out = screen_case(display, CURSORS + r'''
ref = {f: font_cursor(FONT[f]) for f in ("left_ptr", "hand2", "xterm", "watch")}
app = zav.App()
w = zav.Window(width=200, height=150)
app.add_window(w)
w.root.set(flex_direction="vertical", gap=6)
link = [(4, 8, {"link": "https://docs"})]


def text(content, **props):
    node = w.create("text", text=content, font_size=14, width=120, height=20, **props)
    w.root.add_child(node)
    return node


rows = [
    (text("docs", spans=[(0, 4, {"link": "https://docs"})]), ref["hand2"], "on a link"),
    (text("see docs", spans=link), ref["left_ptr"], "before a link, not selectable"),
    (text("see docs", spans=link, selectable=True), ref["xterm"], "before a link, selectable"),
    (text("see docs", spans=link, selectable=True, cursor="wait"), ref["watch"], "own cursor"),
    (text("plain", selectable=True), ref["xterm"], "plain and selectable"),
]
check_cursors(app, w, rows)
''')
    assert out == ["done"]


def test_a_cursor_image_made_in_a_listener_shows_on_the_next_move(display):
    # The pointer crosses one node on its way to the next, two moves the loop takes in one
    # go; the first move's listener makes a new image for the second node, and the second
    # move already shows it.
    out = screen_case(display, CURSORS + r'''
app = zav.App()
w = zav.Window(width=300, height=100)
app.add_window(w)
w.root.set(flex_direction="horizontal")
a = w.create("box", width=100, height=100)
b = w.create("box", width=100, height=100)
w.root.add_child(a)
w.root.add_child(b)
warp = pointer_to


def pointer_to(x, y):
    _, wx, wy, _, _ = os_window(300, 100)
    warp(wx + 50, wy + 50)
    warp(x, y)


def on_move(e):
    if b.get("cursor") is None:
        b.set(cursor=zav.CursorImage(bytes([10, 200, 30, 255] * 4), 2, 2, (1, 0)))


a.on("pointer_move", on_move)
check_cursors(app, w, [(b, {(2, 2, 1, 0, (0xFF0AC81E,) * 4)}, "image")])
''')
    assert out == ["done"]

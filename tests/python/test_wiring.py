"""Pieces joined across the Python layer: OS input through a real run reaches listeners like
Window.simulate does, custom cursor images as a node property, scroll events from Node.set."""

import pytest

import zav

from test_run import run_child


def rgba(w, h):
    return bytes(w * h * 4)


def add(win, kind="box", **props):
    props.setdefault("width", 100)
    props.setdefault("height", 50)
    node = win.create(kind, **props)
    win.root.add_child(node)
    return node


def test_cursor_accepts_names_images_and_none_and_reads_them_back(win):
    node = add(win)
    image = zav.CursorImage(rgba(2, 2), 2, 2, (1, 1))
    node.set(cursor=image)
    back = node.get("cursor")
    assert isinstance(back, zav.CursorImage) and back is not image
    assert back == image and back.size == (2, 2) and back.hotspot == (1, 1)
    node.set(cursor="pointer")
    assert node.get("cursor") == "pointer"
    node.set(cursor=None)
    assert node.get("cursor") is None


@pytest.mark.parametrize("value", [3, b"pointer", "custom", "hand"])
def test_cursor_refuses_other_values_and_keeps_the_old_one(win, value):
    node = add(win)
    image = zav.CursorImage(rgba(1, 1), 1, 1)
    node.set(cursor=image)
    with pytest.raises((TypeError, ValueError), match="cursor"):
        node.set(cursor=value)
    assert node.get("cursor") == image


def test_create_applies_a_cursor_image(win):
    image = zav.CursorImage(rgba(1, 1), 1, 1)
    assert win.create("box", cursor=image).get("cursor") == image


def test_set_reports_a_scroll_change_at_once(win):
    view = add(win, "scroll_view", width=200, height=100)
    content = win.create("box", width=200, height=1000)
    view.add_child(content)
    scrolls = []
    view.on("scroll", lambda e: scrolls.append((e.old_value, e.new_value)))
    view.set(scroll_offset=30)
    assert scrolls == [(0.0, 30.0)]
    view.set()  # nothing moved since: nothing to report
    view.set(scroll_offset=30)
    assert scrolls == [(0.0, 30.0)]
    view.set(scroll_offset=5000)  # clamped by the layout that set runs
    assert scrolls == [(0.0, 30.0), (30.0, 900.0)]


# The child pushes OS events into SDL's queue from a frame listener, so they come back
# through the platform shell and the run's input hook as real input would.
PUSH_EVENTS = """
import ctypes, struct
sdl = ctypes.CDLL("libSDL2-2.0.so.0")
sdl.SDL_GetWindowFromID.restype = ctypes.c_void_p
sdl.SDL_strdup.restype = ctypes.c_void_p
sdl.SDL_strdup.argtypes = [ctypes.c_char_p]

def window_id():
    return next(i for i in range(1, 64) if sdl.SDL_GetWindowFromID(i))

def push(fmt, *fields):
    buf = ctypes.create_string_buffer(56)
    struct.pack_into(fmt, buf, 0, *fields)
    assert sdl.SDL_PushEvent(buf) == 1

def motion(wid, x, y):
    push("=IIIIIiiii", 0x400, 0, wid, 0, 0, x, y, 0, 0)

def button(wid, down, x, y):
    push("=IIIIBBBBii", 0x401 if down else 0x402, 0, wid, 0, 1, int(down), 1, 0, x, y)

def key(wid, down, scancode, sym, mod):
    push("=IIIBBBBiiHxxI", 0x300 if down else 0x301, 0, wid, int(down), 0, 0, 0, scancode, sym, mod, 0)

def shift(wid, down):  # the left Shift key, with the modifier state that follows it
    key(wid, down, 225, 0x400000E1, 1 if down else 0)

def drop(wid, path):
    push("=IIQI", 0x1000, 0, sdl.SDL_strdup(path.encode()), wid)
"""


def test_os_input_in_a_run_reaches_listeners_text_links_and_file_drops():
    out, err = run_child(
        PUSH_EVENTS
        + """
app = zav.App()
w = zav.Window(width=200, height=140)
app.add_window(w)
box = w.create("box", width=100, height=50)
w.root.add_child(box)
seen = []
for name in ("pointer_enter", "pointer_up", "click"):
    box.on(name, lambda e, name=name: seen.append(name))
box.on("pointer_down", lambda e: seen.append(("pointer_down", e.shift)))
box.on("file_drop", lambda e: seen.append(("drop", e.path, e.x, e.y)))
w.on("file_drop", lambda e: seen.append(("window_drop", e.paths)))
link = w.create("text", text="see docs here", font_size=16, width=150, height=30,
                spans=[(4, 8, {"link": "https://docs"})])
w.root.add_child(link)
w.root.on("link", lambda e: seen.append(("link", e.href)))
pushed = []
def first_frame(e):
    if pushed:
        return
    pushed.append(1)
    wid = window_id()
    motion(wid, 30, 20)
    shift(wid, True)
    button(wid, True, 30, 20)
    shift(wid, False)
    button(wid, False, 30, 20)
    drop(wid, "/tmp/a.txt")
    x, y = int(link.get("layout_x")) + 45, int(link.get("layout_y")) + 8  # on "docs"
    motion(wid, x, y)
    button(wid, True, x, y)
    button(wid, False, x, y)
w.on("frame", first_frame)
app.run(max_frames=30)
print(seen)
"""
    )
    assert out[-1] == str(
        ["pointer_enter", ("pointer_down", True), "pointer_up", "click", ("link", "https://docs"),
         # drops wait for the next frame pass; the node's point is local to the box
         ("window_drop", ["/tmp/a.txt"]), ("drop", "/tmp/a.txt", 14.0, 4.0)]
    ), err


def test_a_resting_finger_in_a_run_becomes_a_long_press_without_further_input():
    # No max_frames: only the touch recognizer's pending deadline keeps the frames coming.
    out, err = run_child(
        PUSH_EVENTS
        + """
import ctypes, struct
def finger_down(wid, x, y):
    push("=IIqqfffffI", 0x700, 0, 1, 7, x, y, 0, 0, 1, wid)

app = zav.App()
w = zav.Window(width=200, height=140)
app.add_window(w)
box = w.create("box", width=100, height=50)
w.root.add_child(box)
seen = []
def done(e):
    seen.append("long_press")
    w.close()
box.on("long_press", done)
pushed = []
def first_frame(e):
    if not pushed:
        pushed.append(1)
        finger_down(window_id(), 30 / 200, 20 / 140)
w.on("frame", first_frame)
start = time.monotonic()
app.run()
print(seen, time.monotonic() - start < 20)
"""
    )
    assert out[-1] == "['long_press'] True", err

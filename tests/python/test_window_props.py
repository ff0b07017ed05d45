"""Window.get / Window.set over the window property vocabulary."""

import math
import os
import subprocess
import sys
import textwrap
import threading

import pytest

import zav

READABLE = (
    "width, height, title, scale_factor, dark, reduced_motion, high_contrast, partial_redraw, "
    "partial_redraw_active, show_damage, profile_nodes, glyph_cache, decorations, maximized, "
    "minimized, active, fullscreen, min_width, min_height, platform, resize_border, "
    "system_menu, titlebar_inset, native_controls, gpu_watchdog, present_mode, dpi_scaling, "
    "transparent, transparent_active, blur_behind, click_through"
)
SETTABLE = (
    "title, partial_redraw, show_damage, profile_nodes, glyph_cache, decorations, fullscreen, "
    "min_width, min_height, icon, resize_border, system_menu, gpu_watchdog, present_mode, "
    "dpi_scaling, transparent, blur_behind, click_through"
)
BOOLS = [
    "partial_redraw", "show_damage", "profile_nodes", "glyph_cache", "decorations",
    "fullscreen", "transparent", "blur_behind", "click_through", "dpi_scaling", "system_menu",
]
READ_ONLY = [
    "width", "height", "active", "platform", "maximized", "minimized", "scale_factor",
    "titlebar_inset", "native_controls", "transparent_active",
]
ICON_SHAPE = (
    "window property `icon` must be (rgba, width, height): RGBA8 bytes and two positive "
    "ints, or None"
)


class Unreadable(list):
    """A list whose items can't be read."""

    def __getitem__(self, i):
        raise IndexError(i)


def snapshot(w):
    return {name: w.get(name) for name in READABLE.split(", ")}


def test_defaults_before_the_window_opens():
    w = zav.Window(640, 360, title="hello")
    assert snapshot(w) == {
        "width": 640.0, "height": 360.0, "title": "hello", "scale_factor": 1.0,
        "dark": None, "reduced_motion": w.get("reduced_motion"),
        "high_contrast": w.get("high_contrast"), "partial_redraw": True,
        "partial_redraw_active": None, "show_damage": False, "profile_nodes": False,
        "glyph_cache": False, "decorations": True, "maximized": False, "minimized": False,
        "active": False, "fullscreen": False, "min_width": 0.0, "min_height": 0.0,
        "platform": "linux", "resize_border": 0.0, "system_menu": False,
        "titlebar_inset": (0.0, 0.0), "native_controls": False, "gpu_watchdog": None,
        "present_mode": "vsync", "dpi_scaling": False, "transparent": False,
        "transparent_active": None, "blur_behind": False, "click_through": False,
    }
    assert w.get("reduced_motion") in (None, True, False)
    assert w.get("high_contrast") in (None, True, False)
    assert zav.Window(decorations=False).get("decorations") is False


@pytest.mark.parametrize("name", BOOLS)
def test_boolean_properties_take_only_bools(name):
    w = zav.Window()
    for value in (True, False):
        w.set(**{name: value})
        assert w.get(name) is value
    for bad in (1, 0, None, "yes"):
        with pytest.raises(ValueError) as e:
            w.set(**{name: bad})
        assert str(e.value) == f"window property `{name}` must be a bool"
    assert w.get(name) is False


@pytest.mark.parametrize(
    "name, value, read_back",
    [
        ("title", "t\u00e9st", "t\u00e9st"),
        ("title", "", ""),
        ("min_width", 12, 12.0),
        ("min_width", -0.0, 0.0),
        ("min_height", 3.5, 3.5),
        ("resize_border", 4, 4.0),
        ("gpu_watchdog", 0.25, 0.25),
        ("gpu_watchdog", 2, 2.0),
        ("present_mode", "low_latency", "low_latency"),
        ("present_mode", "vsync", "vsync"),
        ("resize_border", 0, 0.0),
        ("gpu_watchdog", 1e-9, 1e-9),
        ("gpu_watchdog", None, None),
    ],
)
def test_accepted_values_read_back(name, value, read_back):
    w = zav.Window()
    w.set(gpu_watchdog=5, present_mode="low_latency", resize_border=7)  # away from the defaults
    w.set(**{name: value})
    got = w.get(name)
    assert got == read_back and type(got) is type(read_back)
    if name == "min_width":
        assert math.copysign(1.0, got) == 1.0


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("title", 3, "window property `title` must be a str"),
        ("title", None, "window property `title` must be a str"),
        ("title", "\ud800", "window property `title` must be a str of valid Unicode (no lone surrogates)"),
        ("min_width", -1, "window property `min_width` must be a number >= 0"),
        ("min_width", True, "window property `min_width` must be a number >= 0"),
        ("min_height", float("nan"), "window property `min_height` must be a number >= 0"),
        ("min_height", float("inf"), "window property `min_height` must be a number >= 0"),
        ("min_height", "3", "window property `min_height` must be a number >= 0"),
        ("resize_border", -0.5, "window property `resize_border` must be a number >= 0"),
        ("gpu_watchdog", 0, "window property `gpu_watchdog` must be a number of seconds > 0, or None"),
        ("gpu_watchdog", -1.0, "window property `gpu_watchdog` must be a number of seconds > 0, or None"),
        ("gpu_watchdog", False, "window property `gpu_watchdog` must be a number of seconds > 0, or None"),
        ("gpu_watchdog", float("inf"), "window property `gpu_watchdog` must be a number of seconds > 0, or None"),
        ("gpu_watchdog", 2.0**64, "window property `gpu_watchdog` must be a number of seconds > 0, or None"),
        ("present_mode", "VSYNC", 'window property `present_mode` must be "vsync" or "low_latency"'),
        ("present_mode", 0, 'window property `present_mode` must be "vsync" or "low_latency"'),
        ("icon", (b"\0" * 15, 2, 2), "window property `icon`: 2x2 needs 16 bytes of RGBA8, got 15"),
        ("icon", (b"", 0, 1), ICON_SHAPE),
        ("icon", (b"\0" * 4, 1, True), ICON_SHAPE),
        ("icon", (b"\0" * 4, 1), ICON_SHAPE),
        ("icon", ("abcd", 1, 1), ICON_SHAPE),
        ("icon", (b"\0" * 4, -1, 1), ICON_SHAPE),
        ("icon", (b"\0" * 4, 2**32, 1), ICON_SHAPE),
        ("icon", b"\0\0\0\0", ICON_SHAPE),
        ("icon", Unreadable([b"\0" * 4, 1, 1]), ICON_SHAPE),
        ("icon", (b"\0" * 4, 65536, 65536), "window property `icon`: 65536x65536 needs 17179869184 bytes of RGBA8, got 4"),
    ],
)
def test_refused_values_leave_the_window_unchanged(name, value, message):
    w = zav.Window(title="kept")
    before = snapshot(w)
    with pytest.raises(ValueError) as e:
        w.set(**{name: value})
    assert str(e.value) == message
    assert snapshot(w) == before


def test_minimize_maximize_and_restore_before_the_window_opens():
    # Asked before opening, they are what the window opens with, and read back as such.
    w = zav.Window()
    states = []
    for call in (w.minimize, w.maximize, w.restore, w.maximize, w.minimize, w.restore):
        call()
        states.append((w.get("minimized"), w.get("maximized")))
    assert states == [(True, False), (True, True), (False, False), (False, True),
                      (True, True), (False, False)]


def test_unknown_and_read_only_names():
    w = zav.Window()
    with pytest.raises(ValueError) as e:
        w.get("Width")
    assert str(e.value) == f'unknown window property "Width" -- valid: {READABLE}'
    with pytest.raises(ValueError) as e:
        w.get('a"b')
    assert str(e.value).startswith('unknown window property "a\\"b" -- valid: ')
    for call in (lambda: w.get("\ud800"), lambda: w.set(**{"\ud800": 1})):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value).startswith('unknown window property "\\\\ud800" -- ')
    for name in ("dark", "reduced_motion", "high_contrast", "partial_redraw_active", "nope"):
        with pytest.raises(ValueError) as e:
            w.set(**{name: True})
        assert str(e.value) == f'unknown window property "{name}" -- settable: {SETTABLE}'
    for name in READ_ONLY:
        with pytest.raises(ValueError) as e:
            w.set(**{name: 1})
        assert str(e.value) == f"window property `{name}` is read-only -- settable: {SETTABLE}"
    with pytest.raises(ValueError):
        w.get("icon")


def test_a_failing_value_anywhere_in_the_call_changes_nothing():
    w = zav.Window(title="kept")
    before = snapshot(w)
    calls = [
        dict(title="a", width=10),
        dict(title="a", show_damage=True, min_width=5, gpu_watchdog=0),
        dict(decorations=False, fullscreen=True, present_mode="fast"),
        dict(icon=(b"\0" * 4, 1, 1), transparent=1),
    ]
    for kw in calls:
        with pytest.raises(ValueError):
            w.set(**kw)
        assert snapshot(w) == before
    assert w.set() is None
    assert snapshot(w) == before


def test_multi_value_set_and_derived_reads():
    w = zav.Window()
    w.set(title="x", min_width=100, min_height=50, gpu_watchdog=1.5, icon=(b"\1" * 16, 2, 2))
    assert (w.get("title"), w.get("min_width"), w.get("min_height")) == ("x", 100.0, 50.0)
    w.set(min_height=7)  # the other half is kept
    assert (w.get("min_width"), w.get("min_height")) == (100.0, 7.0)
    w.set(gpu_watchdog=None, icon=None)
    assert w.get("gpu_watchdog") is None
    w.set(decorations=False)
    assert w.get("native_controls") is True
    w.set(fullscreen=True)
    assert w.get("native_controls") is False
    w.set(dpi_scaling=True)  # no OS window: the factor stays 1.0
    assert (w.get("width"), w.get("scale_factor")) == (480.0, 1.0)


def test_set_accepts_a_bytearray_icon_and_get_is_thread_checked():
    w = zav.Window()
    w.set(icon=(bytearray(4), 1, 1))
    box = {}

    def worker():
        for call in (lambda: w.get("title"), lambda: w.set(title="z")):
            try:
                call()
            except BaseException as e:  # noqa: BLE001
                box.setdefault("errors", []).append(type(e))
        try:
            w.get("nope")
        except ValueError:
            box["unknown"] = True

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    assert len(box["errors"]) == 2 and box["unknown"]
    assert w.get("title") == "zav v2"


def test_open_window_refuses_transparent_and_click_through_changing_nothing():
    code = textwrap.dedent(
        """
        import zav
        app = zav.App()
        w = zav.Window(title="before")
        app.add_window(w)
        out = []
        def on_frame():
            if out:
                return
            for kw in (dict(transparent=True), dict(click_through=True)):
                try:
                    w.set(title="t", **kw)
                except ValueError as e:
                    out.append(str(e).split(":")[0])
            out.append(w.get("title"))
            out.append(w.get("click_through"))
            out.append(w.get("transparent"))
            out.append(w.get("fullscreen"))  # read from the open window
            for on in (True, False):
                w.set(fullscreen=on)
                out.append(w.get("fullscreen"))
            out.append(w.get("minimized"))
            out.append(w.get("partial_redraw_active") is not None)
            w.set(min_width=50, min_height=40, decorations=False, icon=(bytes(16), 2, 2))
            out.append((w.get("min_width"), w.get("native_controls")))
            w.close()
        w.on("frame", on_frame)
        app.run()
        out.append(w.get("scale_factor"))
        out.append(w.get("dark"))
        for line in out:
            print(line)
        """
    )
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env["SDL_VIDEODRIVER"] = "offscreen"
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.dirname(zav.__file__))] + sys.path)
    proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=60)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert proc.stdout.splitlines() == [
        "window property `transparent` can only be set before the window opens (App.run())",
        "window property `click_through` isn't supported here",
        "before",
        "False",
        "False",
        "False",
        "True",
        "False",
        "False",
        "True",
        "(50.0, True)",
        "1.0",
        "None",
    ]

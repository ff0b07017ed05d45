"""SystemExit and KeyboardInterrupt raised in callbacks end the call that ran them; other
exceptions stay logged. Also the small argument checks around the loop handle."""

import gc
import os
import subprocess
import sys
import textwrap
import weakref

import pytest

import zav


def make_window():
    w = zav.Window(200, 100)
    node = w.create("box", width=50, height=50, focusable=True)
    w.root.add_child(node)
    return w, node


def by_click(w, node, exc):
    node.on("click", lambda: (_ for _ in ()).throw(exc))
    w.simulate("click", node=node)


def by_focus_listener(w, node, exc):
    node.on("focus", lambda e: (_ for _ in ()).throw(exc))
    node.focus()


def by_window_listener(w, node, exc):
    w.on("resize", lambda e: (_ for _ in ()).throw(exc))
    w.simulate("resize", width=300, height=200)


def by_on_complete(w, node, exc):
    node.animate("opacity", 0.0, 10, on_complete=lambda: (_ for _ in ()).throw(exc))
    w.advance(50)


@pytest.mark.parametrize("exc", [SystemExit(3), KeyboardInterrupt()], ids=["exit", "interrupt"])
@pytest.mark.parametrize(
    "path", [by_click, by_focus_listener, by_window_listener, by_on_complete],
    ids=lambda f: f.__name__,
)
def test_exit_and_interrupt_propagate_from_callbacks(path, exc):
    w, node = make_window()
    with pytest.raises(type(exc)) as info:
        path(w, node, exc)
    assert info.value is exc
    # The window is still usable afterwards.
    clicks = []
    node.on("click", lambda: clicks.append(1))
    w.simulate("click", node=node)
    assert clicks == [1]


def test_the_rest_of_a_delivery_is_skipped_after_an_exit():
    w, node = make_window()
    outer = w.create("box")
    w.root.add_child(outer)
    outer.add_child(node)
    seen = []
    node.on("click", lambda: (_ for _ in ()).throw(SystemExit(0)))
    outer.on("click", lambda: seen.append("outer"))
    with pytest.raises(SystemExit):
        w.simulate("click", node=node)
    assert seen == []


def test_ordinary_exceptions_are_still_logged_and_delivery_goes_on():
    code = """
        import zav
        w = zav.Window(200, 100)
        outer = w.create("box")
        node = w.create("box", width=50, height=50)
        w.root.add_child(outer)
        outer.add_child(node)
        node.on("click", lambda: 1 / 0)
        outer.on("click", lambda: print("outer"))
        w.simulate("click", node=node)
        print("returned")
    """
    env = dict(os.environ, NO_COLOR="1")
    env.pop("ZAV_LOG", None)
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=env,
                         capture_output=True, text=True, timeout=60)
    assert out.stdout.split() == ["outer", "returned"]
    assert "ZeroDivisionError" in out.stderr


def test_call_soon_and_advance_messages():
    handle = zav.App().thread_handle()
    with pytest.raises(TypeError, match=r"^call_soon\(\) needs a callable, got NoneType$"):
        handle.call_soon(None)
    w = zav.Window()
    w.advance(1)
    with pytest.raises(ValueError, match="cannot go that far") as info:
        w.advance(1e300)
    assert "non-negative" not in str(info.value)


def test_accessibility_setting_events_carry_no_value():
    # Each event carries its own setting and not the other one.
    w = zav.Window()
    seen = []
    w.on("reduced_motion", lambda e: seen.append((e.reduced_motion, e.high_contrast, e.value)))
    w.on("high_contrast", lambda e: seen.append((e.reduced_motion, e.high_contrast, e.value)))
    w.simulate("reduced_motion", value=True)
    w.simulate("high_contrast", value=False)
    assert seen == [(True, None, None), (None, False, None)]


def test_the_same_window_cannot_be_added_twice():
    app = zav.App()
    w = zav.Window()
    app.add_window(w)
    with pytest.raises(ValueError, match="already added"):
        app.add_window(w)
    app.add_window(zav.Window())


def test_a_queued_callable_that_holds_its_handle_is_collected():
    app = zav.App()
    handle = app.thread_handle()

    class Job:
        def __init__(self, handle):
            self.handle = handle

        def __call__(self):
            pass

    job = Job(handle)
    handle.call_soon(job)
    alive = weakref.ref(job)
    del handle, job, app
    gc.collect()
    assert alive() is None


def test_no_leak_warnings_at_exit_with_a_queued_callable():
    code = """
        import zav
        app = zav.App()
        h = app.thread_handle()
        h.call_soon(lambda: h)
    """
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                         capture_output=True, text=True, timeout=60)
    assert out.returncode == 0
    assert "leaked" not in out.stderr

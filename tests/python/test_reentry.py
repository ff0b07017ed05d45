"""Callbacks that call back into the engine without end get a RuntimeError, never a crash.

Each case runs in a fresh interpreter with a huge recursion limit, so only the engine's own
cap stands between the callback and the end of the native stack.
"""

import subprocess
import sys
import textwrap

import pytest

HEADER = """
import sys, zav
sys.setrecursionlimit(100000)
w = zav.Window(100, 100)
b = w.create("box", width=10, height=10, focusable=True)
c = w.create("box", width=10, height=10, focusable=True)
w.root.add_child(b)
w.root.add_child(c)
"""

CASES = {
    "listener simulates": """
        w.root.on("click", lambda e: w.simulate("click", x=5, y=5))
        w.simulate("click", x=5, y=5)
    """,
    "completion advances": """
        def again():
            b.animate("opacity", 0.3, 1, on_complete=again)
            w.advance(5)
        b.animate("opacity", 0.5, 1, on_complete=again)
        w.advance(5)
    """,
    "focus listeners ping-pong": """
        b.on("focus", lambda e: c.focus())
        c.on("focus", lambda e: b.focus())
        b.focus()
    """,
    "draw redraws": """
        canvas = []
        def draw(p):
            if canvas:
                canvas[0].redraw()
        canvas.append(w.create("canvas", width=50, height=50, draw=draw))
        try:
            canvas[0].redraw()
        except RuntimeError as e:
            print(e)
    """,
    "number conversion sets": """
        class F:
            def __float__(self):
                b.set(opacity=F())
                return 0.5
        try:
            b.set(opacity=F())
        except (RuntimeError, ValueError) as e:
            print(e)
    """,
    "number conversion creates": """
        class F:
            def __float__(self):
                w.create("box", width=F())
                return 5.0
        try:
            w.create("box", width=F())
        except (RuntimeError, ValueError) as e:
            print(e)
    """,
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_reentry_is_capped_with_a_runtime_error(case):
    proc = subprocess.run(
        [sys.executable, "-c", HEADER + textwrap.dedent(CASES[case]) + "\nprint('survived')\n"],
        env={"ZAV_LOG": "error", "PATH": "/usr/bin:/bin"},
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.splitlines()[-1] == "survived"
    if "conversion" not in case:
        # A conversion that fails is reported as a bad value of the outer call instead.
        assert "engine calls nest too deeply (32 levels)" in proc.stdout + proc.stderr


def test_nesting_below_the_cap_still_works():
    import zav

    w = zav.Window(100, 100)
    depth = []

    def listener(e):
        depth.append(1)
        if len(depth) < 10:
            w.simulate("click", x=5, y=5)

    w.root.on("click", listener)
    w.simulate("click", x=5, y=5)
    assert len(depth) == 10

"""Fixtures and helpers shared by the Python tests: a window, a pixel reader and an Xvfb
server of the test's own."""

import os
import select
import shutil
import subprocess
import sys
import time

import pytest

import zav

# The `win` fixture's window; a module that wants another one says so with
# `pytestmark = pytest.mark.window(...)`, whose arguments go to zav.Window.
WINDOW_ARGS = (400, 300)


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "window(*args, **kwargs): the arguments of the `win` fixture's zav.Window"
    )


@pytest.fixture
def win(request):
    marker = request.node.get_closest_marker("window")
    if marker is None:
        return zav.Window(*WINDOW_ARGS)
    return zav.Window(*marker.args, **marker.kwargs)


def pixel(shot, x, y):
    """The (r, g, b, a) at (x, y) of a snapshot `(rgba, width, height)`, or of a window's
    snapshot when given the window."""
    if hasattr(shot, "snapshot"):
        shot = shot.snapshot()
    rgba, w, _ = shot
    i = (y * w + x) * 4
    return tuple(rgba[i:i + 4])


def _read_display_number(fd, timeout):
    """The display number Xvfb writes to `fd` once it accepts connections; "" when it exits
    or `timeout` seconds pass first."""
    text = b""
    deadline = time.monotonic() + timeout
    while not text.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return ""
        chunk = os.read(fd, 64)
        if not chunk:
            return ""
        text += chunk
    return text.decode().strip()


def xvfb_server(screen="640x480x24"):
    """Starts an Xvfb server and yields its display name; skips the test when there is no
    Xvfb or it does not come up. The server picks a free display number itself, so parallel
    runs never collide. For use inside a fixture (`yield from`)."""
    if shutil.which("Xvfb") is None:
        pytest.skip("Xvfb is not installed")
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        pass_fds=(write_end,),
    )
    os.close(write_end)
    try:
        number = _read_display_number(read_end, 10)
        if not number:
            pytest.skip("Xvfb did not start")
        yield ":" + number
    finally:
        os.close(read_end)
        server.terminate()
        server.wait(10)


@pytest.fixture
def x_display():
    """A display of an Xvfb server of the test's own, with no window manager."""
    yield from xvfb_server()


@pytest.fixture(scope="session")
def webgpu_adapter():
    """Skips a test where ZAV_GPU=webgpu has no adapter (no GPU and no lavapipe)."""
    done = subprocess.run([sys.executable, "-c", "import zav; zav.Window(8, 8).snapshot()"],
                          env=dict(os.environ, ZAV_GPU="webgpu"), capture_output=True, text=True, timeout=60)
    if "no WebGPU device is available" in done.stderr:
        pytest.skip("no WebGPU adapter on this machine")
    assert done.returncode == 0, done.stderr[-2000:]

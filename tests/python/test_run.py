"""App.run(): each run happens in a child process of its own (one event loop per process).

The children use SDL's offscreen video driver, chosen explicitly, unless a test is about the
display itself (no display at all, or an Xvfb server the test starts).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import zav

HEADER = "import sys, threading, time\nimport zav\n"


def child_env(display="offscreen", log="warn"):
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"):
        env.pop(name, None)
    if display == "offscreen":
        env["SDL_VIDEODRIVER"] = "offscreen"
    elif display is not None:
        env["DISPLAY"] = display
    env["ZAV_LOG"] = log
    env["NO_COLOR"] = "1"
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.dirname(zav.__file__))] + sys.path
    )
    return env


def sigint_default():
    # A test runner started in the background inherits SIGINT ignored, and Python then
    # installs no KeyboardInterrupt handler in the children: give them the usual one.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def run_child(code, display="offscreen", log="warn", timeout=30):
    """Runs `code` in a fresh interpreter; returns (stdout lines, stderr text)."""
    proc = subprocess.run(
        [sys.executable, "-c", HEADER + textwrap.dedent(code)],
        env=child_env(display, log),
        preexec_fn=sigint_default,
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return proc.stdout.splitlines(), proc.stderr


def terminal_child(tmp_path, program, cols, rows, code):
    """A child's `code`, run after it made a window `w` of 400 x 200 in an App `app`, holding
    a terminal node `term` of `cols` x `rows` that runs a shell script of the lines in
    `program`."""
    script = tmp_path / "program.sh"
    script.write_text("#!/bin/sh\n" + "".join(line + "\n" for line in program), encoding="utf-8")
    script.chmod(0o755)
    return textwrap.dedent(
        f"""
        app = zav.App()
        w = zav.Window(width=400, height=200)
        app.add_window(w)
        term = w.create("terminal", shell={str(script)!r}, cols={cols}, rows={rows})
        w.root.add_child(term)
        """
    ) + textwrap.dedent(code)


def test_run_without_windows_raises_and_installs_the_log_subscriber():
    out, err = run_child(
        """
        try:
            zav.App().run()
        except RuntimeError as e:
            print(e)
        """,
        log="info",
    )
    assert out == [
        "App.run() called with no windows -- call add_window() at least once first"
    ]
    assert "starting a real app run session" not in err


def test_no_display_warns_and_returns_and_a_second_run_says_why_it_returns():
    out, err = run_child(
        """
        app = zav.App()
        w = zav.Window()
        w.advance(500)
        app.add_window(w)
        print(app.run(max_frames=1))
        print(app.run(max_frames=1))
        """,
        display=None,
    )
    assert out == ["None", "None"]
    assert err.count("no display available, returning without running") == 1
    assert "no X11 or Wayland display (DISPLAY and WAYLAND_DISPLAY are unset)" in err  # why
    assert "App.run() already ran in this process" in err.splitlines()[-1]


# ZAV_LOG as help(zav) and the README describe it, seen through the warning App.run() logs
# without a display (target engine_py::app).
@pytest.mark.parametrize("zav_log, shown", [
    ("", False),
    ("error", False),
    ("warn", True),
    ("WARN", True),
    ("off,engine_py::app=warn", True),
    ("engine_py=warn", True),
    ("warn,engine_py::app=error", False),
    ("engine_py::app::loop=warn", False),
    ("engine_py::ap=warn", False),
    ("loud,engine_py::app=loud,=warn,warn=", False),
])
def test_zav_log_directives_choose_what_is_shown(zav_log, shown):
    _, err = run_child(
        """
        app = zav.App()
        app.add_window(zav.Window())
        app.run(max_frames=1)
        """,
        display=None,
        log=zav_log,
    )
    assert ("no display available" in err) == shown, err


@pytest.mark.parametrize(
    "arg, error",
    [
        ("3", TypeError),
        (2.0, TypeError),
        (-1, OverflowError),
        (2**32, OverflowError),
    ],
)
def test_max_frames_must_be_an_unsigned_32_bit_integer(arg, error):
    app = zav.App()
    app.add_window(zav.Window())
    with pytest.raises(error) as info:
        app.run(max_frames=arg)
    assert "max_frames" in str(info.value)


def test_add_window_refuses_other_objects():
    with pytest.raises(TypeError, match="window"):
        zav.App().add_window(object())


def test_max_frames_draws_once_then_skips_then_closes_each_window():
    out, _ = run_child(
        """
        app = zav.App()
        wins = [zav.Window(width=120, height=80), zav.Window(width=60, height=40)]
        seen = []
        for i, w in enumerate(wins):
            app.add_window(w)
            w.on("closed", lambda i=i: seen.append(("closed", i)))
            w.on("close_requested", lambda i=i: seen.append(("close_requested", i)))
            w.on("frame", lambda e, i=i: seen.append(("frame", i, e.stats["width"])))
        print(app.run(max_frames=3))
        print(sorted(seen))
        for w in wins:
            s = w.frame_stats()
            print(s["frames"], s["skipped"])
        """
    )
    assert out[0] == "None"
    assert out[1] == str(
        sorted([("closed", 0), ("closed", 1), ("frame", 0, 120), ("frame", 1, 60)])
    )
    assert out[2:] == ["1 2", "1 2"]


def test_max_frames_zero_makes_one_pass():
    out, _ = run_child(
        """
        app = zav.App()
        w = zav.Window()
        app.add_window(w)
        app.run(max_frames=0)
        s = w.frame_stats()
        print(s["frames"] + s["skipped"])
        """
    )
    assert out == ["1"]


def test_call_soon_from_a_worker_runs_on_the_loop_and_a_raising_listener_is_logged():
    # No max_frames: the run only ends because the queued callable closes the window.
    out, err = run_child(
        """
        app = zav.App()
        w = zav.Window()
        app.add_window(w)
        handle = app.thread_handle()
        started = threading.Event()
        main = threading.get_ident()
        seen = []

        def on_frame():
            started.set()
            raise ValueError("listener failure")

        w.on("frame", on_frame)
        w.on("closed", lambda: seen.append("closed"))

        def from_loop():
            seen.append(threading.get_ident() == main)
            w.close()

        def worker():
            started.wait(10)
            handle.call_soon(from_loop)

        threading.Thread(target=worker, daemon=True).start()
        print(app.run())
        print(seen)
        """
    )
    assert out == ["None", "[True, 'closed']"]
    assert "listener failure" in err


def test_close_requested_can_be_cancelled_and_add_window_fails_during_a_run():
    out, _ = run_child(
        """
        app = zav.App()
        w = zav.Window()
        app.add_window(w)
        seen = []
        state = {"asks": 0}

        def on_close_requested(e):
            state["asks"] += 1
            seen.append("close_requested")
            if state["asks"] == 1:
                e.cancel()
                w.close()

        def on_frame():
            if state["asks"] == 0:
                try:
                    app.add_window(zav.Window())
                except RuntimeError:
                    seen.append("add refused")
                w.close()

        w.on("close_requested", on_close_requested)
        w.on("closed", lambda: seen.append("closed"))
        w.on("frame", on_frame)
        app.run()
        print(seen)
        """
    )
    assert out == [str(["add refused", "close_requested", "close_requested", "closed"])]


def test_gpu_loss_ends_the_run_with_the_message_and_closes_every_window():
    out, _ = run_child(
        """
        app = zav.App()
        lost, other = zav.Window(), zav.Window()
        seen = []
        for name, w in (("lost", lost), ("other", other)):
            app.add_window(w)
            w.on("closed", lambda name=name: seen.append(("closed", name)))
            w.on("close_requested", lambda name=name: seen.append(("close_requested", name)))
        lost.on("gpu_lost", lambda e: seen.append(("gpu_lost", e.reason, e.message)))
        lost._lose_gpu()
        try:
            app.run()
        except RuntimeError as e:
            print(e)
        print(sorted(seen))
        """
    )
    assert out[0] == "the GPU was lost: the device was destroyed; the run has ended"
    assert out[1] == str(
        sorted(
            [
                ("closed", "lost"),
                ("closed", "other"),
                ("gpu_lost", "destroyed", "the device was destroyed"),
            ]
        )
    )


def test_run_on_an_x_server(x_display):
    out, err = run_child(
        """
        app = zav.App()
        w = zav.Window(width=160, height=90)
        sizes = []
        w.on("frame", lambda e: sizes.append((e.stats["width"], e.stats["height"])))
        app.add_window(w)
        print(app.run(max_frames=3))
        print(sizes[0], w.frame_stats()["frames"] >= 1)
        """,
        display=x_display,
    )
    assert "no display available" not in err
    assert out == ["None", "(160, 90) True"]


def test_a_window_the_display_cannot_make_ends_the_run_saying_why(x_display):
    # An X visual that does not exist: SDL cannot make the window, and says nothing itself.
    out, _ = run_child(
        """
        import os
        os.environ["SDL_VIDEO_X11_WINDOW_VISUALID"] = "0x7fffffff"
        app = zav.App()
        w = zav.Window(width=100, height=80)
        w.on("frame", lambda e: print("frame"))
        app.add_window(w)
        try:
            app.run(max_frames=2)
        except RuntimeError as e:
            print(e)
        """,
        display=x_display,
    )
    assert out == ["failed to create window: SDL could not create the window"]


def test_a_window_that_gets_no_gpu_device_ends_the_run_saying_why(monkeypatch):
    monkeypatch.setenv("ZAV_GPU", "webgpu")
    monkeypatch.setenv("ZAV_WGPU_LIBRARY", "/nonexistent/libwgpu_native.so")
    out, _ = run_child(
        """
        app = zav.App()
        w = zav.Window(width=100, height=80)
        w.on("frame", lambda e: print("frame"))
        app.add_window(w)
        try:
            app.run(max_frames=2)
        except RuntimeError as e:
            print(e)
        """
    )
    assert len(out) == 1, out
    assert out[0].startswith("ZAV_GPU=webgpu, but no WebGPU device is available: "), out
    assert "/nonexistent/libwgpu_native.so" in out[0]


@pytest.mark.parametrize("on_x", [True, False], ids=["x server", "offscreen driver"])
def test_the_clipboard_is_the_x_servers_and_the_offscreen_driver_has_none(on_x, request):
    # Offscreen, writing is refused and nothing is read back (not a clipboard of the
    # process's own that no other program sees).
    out, _ = run_child(
        """
        w = zav.Window()
        print(w.write_clipboard("zav \u00fc"), repr(w.read_clipboard()))
        """,
        display=request.getfixturevalue("x_display") if on_x else "offscreen",
    )
    assert out == (["True 'zav \u00fc'"] if on_x else ["False None"])


@pytest.mark.skipif(shutil.which("xprop") is None or shutil.which("xwininfo") is None,
                    reason="x11-utils is not installed")
def test_the_minimum_size_and_the_icon_reach_the_window_manager(x_display):
    # The icon goes out as _NET_WM_ICON: width, height, then one ARGB cardinal a pixel. Each
    # step sets a minimum size (None: left as it is) and an icon, then reads both back. An
    # icon side up to 4096 pixels is taken; a longer one is refused and the last icon stays.
    out, _ = run_child(
        """
        import subprocess
        app = zav.App()
        w = zav.Window(width=400, height=300, title="zav-min-size")
        wide = bytes(range(256)) * 64
        steps = [((300, 200), (bytes(range(24)), 2, 3)),
                 # Cleared again: the window may shrink to a single pixel. Another icon,
                 # wider than tall.
                 ((0, 0), (bytes(range(100, 124)), 3, 2)),
                 (None, (wide, 4096, 1)), (None, (wide, 1, 4096)),
                 (None, (wide + bytes(4), 4097, 1)), (None, (wide + bytes(4), 1, 4097))]
        hints = []

        def step():
            size, icon = steps[len(hints)]
            if size:
                w.set(min_width=size[0], min_height=size[1])
            w.set(icon=icon)
            threading.Timer(0.3, lambda: handle.call_soon(read_hints)).start()

        def read_hints():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                  text=True).stdout
            wid = [l.split()[0] for l in tree.splitlines() if '"zav-min-size"' in l][0]
            normal = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"],
                                    capture_output=True, text=True).stdout
            icon = subprocess.run(["xprop", "-id", wid, "-f", "_NET_WM_ICON", "32c",
                                   " = $0+", "_NET_WM_ICON"], capture_output=True, text=True).stdout
            hints.append(([l.strip() for l in normal.splitlines() if "minimum" in l],
                          icon.split("=", 1)[1].strip()))
            if len(hints) == len(steps):
                w.close()
            else:
                step()

        # Read once the window is shown and has drawn.
        handle = app.thread_handle()
        started = []

        def on_frame():
            if not started:
                started.append(True)
                step()

        w.on("frame", on_frame)
        app.add_window(w)
        app.run()
        for size, icon in hints:
            print(size)
            print(icon)
        """,
        display=x_display,
    )

    def icon(data, width, height):
        rgba = [data[4 * i:4 * i + 4] for i in range(width * height)]
        return ", ".join(str(n) for n in [width, height] + [a << 24 | r << 16 | g << 8 | b
                                                            for r, g, b, a in rgba])

    wide = bytes(range(256)) * 64
    at_least = str(["program specified minimum size: 1 by 1"])
    assert out == [str(["program specified minimum size: 300 by 200"]), icon(bytes(range(24)), 2, 3),
                   at_least, icon(bytes(range(100, 124)), 3, 2),
                   at_least, icon(wide, 4096, 1), at_least, icon(wide, 1, 4096),
                   at_least, icon(wide, 1, 4096), at_least, icon(wide, 1, 4096)]


@pytest.mark.skipif(shutil.which("xprop") is None or shutil.which("xwininfo") is None,
                    reason="x11-utils is not installed")
@pytest.mark.parametrize("framebuffer", [None, "1"])
def test_a_minimum_size_set_before_the_window_opens_holds_through_its_frames(
        framebuffer, x_display, monkeypatch):
    # Set before the window exists, the minimum goes out with it and stays through the
    # surfaces its first frame and the resize a larger minimum brings make: SDL's own
    # framebuffer, or the texture one it uses where there is a GPU driver (which makes the
    # X window afresh).
    if framebuffer:
        monkeypatch.setenv("SDL_FRAMEBUFFER_ACCELERATION", framebuffer)
    out, _ = run_child(
        """
        import subprocess
        app = zav.App()
        w = zav.Window(width=400, height=300, title="zav-early-min")
        w.set(min_width=320, min_height=240)
        handle = app.thread_handle()
        hints = []

        def read_hints():
            tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True,
                                  text=True).stdout
            wid = [l.split()[0] for l in tree.splitlines() if '"zav-early-min"' in l][0]
            normal = subprocess.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"],
                                    capture_output=True, text=True).stdout
            hints.append([l.strip() for l in normal.splitlines() if "minimum" in l])
            if len(hints) == 1:
                w.set(min_width=450, min_height=330)
                threading.Timer(0.5, lambda: handle.call_soon(read_hints)).start()
            else:
                w.close()

        def on_frame():
            if not hints and not started:
                started.append(True)
                threading.Timer(0.5, lambda: handle.call_soon(read_hints)).start()

        started = []
        w.on("frame", on_frame)
        app.add_window(w)
        app.run()
        print(hints, w.get("width"), w.get("height"))
        """,
        display=x_display,
    )
    assert out == [str([["program specified minimum size: 320 by 240"],
                        ["program specified minimum size: 450 by 330"]]) + " 450.0 330.0"]


def test_maximize_and_restore_reach_the_x_window(x_display):
    # Asked before the run, a window opens maximized; afterwards each call changes the state
    # the window reports (with no window manager the size stays as it is).
    out, _ = run_child(
        """
        app = zav.App()
        w = zav.Window(width=200, height=100)
        opened = zav.Window(width=200, height=100)
        opened.maximize()
        calls = [w.maximize, w.maximize, w.restore, w.restore]
        seen = []
        handle = app.thread_handle()

        def step():
            seen.append(w.get("maximized"))
            if len(seen) > len(calls):
                print(opened.get("maximized"), seen)
                w.close()
                opened.close()
                return
            calls[len(seen) - 1]()
            threading.Timer(0.1, lambda: handle.call_soon(step)).start()

        w.on("frame", lambda: seen or step())
        app.add_window(w)
        app.add_window(opened)
        app.run()
        """,
        display=x_display,
    )
    assert out == ["True [False, True, True, False, False]"]


def test_a_run_gives_the_program_its_own_signal_wakeup_fd_back():
    out, _ = run_child(
        """
        import os, signal
        r, wfd = os.pipe()
        os.set_blocking(wfd, False)
        signal.set_wakeup_fd(wfd)
        app = zav.App()
        w = zav.Window(width=100, height=60)
        app.add_window(w)
        w.on("frame", lambda: w.close())
        app.run()
        print(signal.set_wakeup_fd(-1) == wfd)
        """
    )
    assert out == ["True"]


def test_terminal_output_reaches_its_cells_while_the_loop_sleeps(tmp_path):
    # The program writes only after the first frame, and no max_frames keeps the loop
    # polling: the output must wake the loop and be drained into the node.
    # It ends its line with a letter beyond ASCII, which the text keeps; the line before
    # ends in Unicode white space, which the text drops, keeping the space between words.
    spaces = "\u00a0\u1680\u2000\u200a\u202f\u205f\u3000"
    code = terminal_child(
        tmp_path, ["sleep 0.5", f"printf 'x\u1680y{spaces}\\r\\n'", "echo zav-ready \u00e9",
                   "sleep 5"], 30, 4,
        """
        texts = []

        def on_frame():
            texts.append(term.get("text"))
            if "zav-ready" in texts[-1]:
                w.close()

        w.on("frame", on_frame)
        app.run()
        print(len(texts) >= 2, "zav-ready" in texts[0], ascii(texts[-1].splitlines()[:2]))
        """,
    )
    out, _ = run_child(code)
    assert out == ["True False " + ascii(["x\u1680y", "zav-ready \u00e9"])]


def test_a_terminal_created_while_the_loop_runs_wakes_it_with_its_output(tmp_path):
    # Made by the first frame's listener, after the loop started: its output, written
    # while the loop sleeps, must wake it as the output of one made before the run does.
    script = tmp_path / "program.sh"
    script.write_text("#!/bin/sh\nsleep 0.5\necho zav-ready\nsleep 5\n", encoding="utf-8")
    script.chmod(0o755)
    out, _ = run_child(
        f"""
        app = zav.App()
        w = zav.Window(width=400, height=200)
        app.add_window(w)
        made = []

        def on_frame():
            if not made:
                made.append(w.create("terminal", shell={str(script)!r}, cols=30, rows=4))
                w.root.add_child(made[0])
            elif "zav-ready" in made[0].get("text"):
                w.close()

        w.on("frame", on_frame)
        app.run()
        print(made[0].get("text").splitlines()[:1])
        """,
        timeout=20,
    )
    assert out == [str(["zav-ready"])]


def test_terminal_output_written_while_the_loop_is_busy_is_never_lost(tmp_path):
    # Megabytes more than the terminal keeps pending, written while the first frame's
    # listener holds the loop: the program must wait, and every byte must arrive in order.
    program = f"exec {sys.executable} -c \"import sys, time; " + (
        "sys.stdout.write('x' * (80 * 40000 + 37) + 'END'); sys.stdout.flush(); time.sleep(30)\"")
    code = terminal_child(
        tmp_path, [program], 80, 6,
        """
        frames = []

        def on_frame():
            frames.append(1)
            if len(frames) == 1:
                time.sleep(1.5)
            if "END" in term.get("text"):
                w.close()

        w.on("frame", on_frame)
        app.run()
        print(term.get("text").splitlines())
        """,
    )
    out, _ = run_child(code, timeout=60)
    assert out == [str(["x" * 80] * 5 + ["x" * 37 + "END"])]


def test_a_flooding_terminal_leaves_frames_threads_and_call_soon_running():
    # `yes` prints without pause beside an animation: frames keep coming, the terminal keeps
    # taking output, another Python thread keeps its turns and call_soon calls run.
    out, _ = run_child(
        """
        app = zav.App()
        handle = app.thread_handle()
        w = zav.Window(width=400, height=200)
        app.add_window(w)
        term = w.create("terminal", shell="yes", cols=40, rows=4)
        box = w.create("box", width=20, height=20)
        w.root.add_child(term)
        w.root.add_child(box)
        box.animate("translate_x", 300.0, 500)
        texts, calls, turns = [], [], [0]
        stop = threading.Event()

        def sleeper():
            while not stop.is_set():
                time.sleep(0.001)
                turns[0] += 1

        def poster():
            while not stop.is_set() and len(calls) < 5:
                handle.call_soon(lambda: calls.append(1))
                time.sleep(0.02)

        def on_frame():
            texts.append(term.get("text"))
            if len(texts) >= 30 and len(calls) >= 5 and turns[0] >= 20:
                w.close()

        w.on("frame", on_frame)
        threading.Thread(target=sleeper, daemon=True).start()
        threading.Thread(target=poster, daemon=True).start()
        # Ends a run that stalls, so that the figures below tell what went wrong.
        guard = threading.Timer(20, lambda: handle.call_soon(w.close))
        guard.start()
        app.run()
        guard.cancel()
        stop.set()
        # the poster can queue one more call while its last one waits for the loop
        print(len(texts) >= 30, len(calls) >= 5, turns[0] >= 20, "y" in texts[-1])
        """,
        timeout=60,
    )
    assert out == ["True True True True"]


def test_broken_utf8_and_a_restored_cursor_from_a_program_leave_the_app_running(tmp_path):
    # A lead byte cut short by NUL before its continuation byte, then an erase; then a cursor
    # saved on the full grid and restored after the grid shrank, then erase above.
    program = [
        "printf 'a\\302\\000\\200\\033[Jb\\r\\n\\033[4;30H\\0337'",
        "sleep 0.5",
        "printf '\\0338\\033#5\\033[1Jz'",
        "sleep 5",
    ]
    code = terminal_child(
        tmp_path, program, 40, 6,
        """
        texts = []

        def on_frame():
            texts.append(term.get("text"))
            if "a" in texts[-1] and term.get("rows") == 6:
                term.set(rows=2, cols=20)
            if "z" in texts[-1]:
                w.close()

        w.on("frame", on_frame)
        app.run()
        print(repr(next(t for t in texts if "a" in t)), repr(texts[-1]))
        """,
    )
    out, _ = run_child(code)
    # The cut character and the lone continuation byte show as U+FFFD; the cursor saved at
    # row 4, column 30 comes back at the corner of the 2 x 20 grid.
    assert out == [repr("a\ufffd\ufffdb\n\n\n\n\n") + " " + repr("\n" + " " * 19 + "z")]


def test_terminal_screen_reads_colon_colours_saved_charsets_and_combining_marks(tmp_path):
    # Backgrounds in both colon forms of a direct colour; line drawing saved with ESC 7 and
    # with CSI s, restored after ASCII was selected; e followed by a combining acute accent.
    script = tmp_path / "screen.sh"
    script.write_text(
        "#!/bin/sh\n"
        "printf '\\033[48:2::255:100:0m  \\033[48:2:0:10:20:30m  \\033[m\\r\\n'\n"
        "printf '\\033(0\\0337\\033(B\\0338qq\\033(0\\033[s\\033(B\\033[uqq\\033(B\\r\\n'\n"
        "printf 'e\\314\\201!\\r\\n'\n"
        "sleep 5\n")
    script.chmod(0o755)
    out, _ = run_child(
        f"""
        app = zav.App()
        w = zav.Window(width=300, height=120)
        app.add_window(w)
        term = w.create("terminal", shell={str(script)!r}, cols=20, rows=4)
        w.root.add_child(term)
        seen = []

        def on_frame():
            if "!" in term.get("text"):
                rgba, width, height = w.snapshot()
                pixels = {{rgba[i:i + 3] for i in range(0, len(rgba), 4)}}
                seen.append(term.get("text").splitlines()[1:3])
                seen.append([bytes(c) in pixels for c in ((255, 100, 0), (10, 20, 30),
                                                          (255, 255, 100), (0, 255, 100))])
                w.close()

        w.on("frame", on_frame)
        app.run()
        print(ascii(seen))
        """
    )
    assert out == [ascii([["\u2500" * 4, "e\u0301!"], [True, True, False, False]])]


def test_run_from_a_listener_returns_at_once_and_the_outer_run_goes_on():
    out, err = run_child(
        """
        app = zav.App()
        w = zav.Window()
        app.add_window(w)
        seen = []
        w.on("frame", lambda: seen.append(app.run(max_frames=1)))
        w.on("closed", lambda: seen.append("closed"))
        print(app.run(max_frames=2))
        print(seen, w.frame_stats()["frames"] + w.frame_stats()["skipped"])
        """
    )
    assert out == ["None", "[None, 'closed'] 2"]
    assert ("App.run() called while a run is turning in this process, returning without "
            "running err=an event loop is already running in this process") in err


def test_a_window_made_on_another_thread_is_refused_with_the_fatal_error():
    out, _ = run_child(
        """
        box = []
        t = threading.Thread(target=lambda: box.append(zav.Window()))
        t.start(); t.join()
        app = zav.App()
        app.add_window(box[0])
        try:
            app.run(max_frames=1)
        except BaseException as e:
            print(isinstance(e, Exception), str(e).split(" belongs")[0])
        """
    )
    assert out == ["False engine_py::window::WindowState"]


def test_an_animation_keeps_the_window_redrawing_until_its_completion_runs():
    # No max_frames: only the animation's own passes can reach its on_complete.
    out, _ = run_child(
        """
        app = zav.App()
        w = zav.Window()
        box = w.create("box", width=40, height=40, fill=(0, 0, 255, 255))
        w.root.add_child(box)
        app.add_window(w)
        start = time.monotonic()
        done = []

        def finish():
            done.append(time.monotonic() - start)
            w.close()

        box.animate("opacity", 0.0, 200, on_complete=finish)
        app.run()
        s = w.frame_stats()
        print(len(done), done[0] >= 0.19, s["frames"] > 2)
        """
    )
    assert out == ["1 True True"]


def test_the_gpu_wake_thread_lives_only_during_the_run():
    out, _ = run_child(
        """
        import glob

        def names():
            found = []
            for path in glob.glob("/proc/self/task/*/comm"):
                try:
                    found.append(open(path).read().strip())
                except OSError:
                    pass
            return found

        app = zav.App()
        w = zav.Window()
        app.add_window(w)
        during = []
        w.on("frame", lambda: during.append(names().count("zav-gpu-wake")))
        print(names().count("zav-gpu-wake"))
        app.run(max_frames=1)
        print(during, names().count("zav-gpu-wake"))
        """
    )
    assert out == ["0", "[1] 0"]


def test_the_gpu_wake_thread_sleeps_while_the_window_rests():
    # It looks for GPU work in flight a few times a second, and sleeps in between: over
    # half a second of rest it uses a small part of the CPU time a busy thread would.
    out, _ = run_child(
        """
        import glob, os

        def wake_ticks():
            for task in glob.glob("/proc/self/task/*"):
                try:
                    if open(task + "/comm").read().strip() == "zav-gpu-wake":
                        fields = open(task + "/stat").read().rsplit(")", 1)[1].split()
                        return int(fields[11]) + int(fields[12])  # user + system time
                except OSError:
                    pass
            return None

        app = zav.App()
        w = zav.Window()
        app.add_window(w)
        handle = app.thread_handle()
        seen = []

        def measure():
            start = wake_ticks()
            time.sleep(0.5)
            seen.append(wake_ticks() - start)
            handle.call_soon(w.close)

        def first_frame():
            if not seen:
                seen.append("resting")
                threading.Thread(target=measure, daemon=True).start()

        w.on("frame", first_frame)
        app.run()
        hz = os.sysconf("SC_CLK_TCK")
        print(seen[0], seen[1] < hz * 0.1)
        """
    )
    assert out == ["resting True"]


# Resized after its first frame: a window with no area skips its passes; one pixel in each
# direction is an area, drawn once for the new size, then resting.
@pytest.mark.parametrize("size, drawn", [
    ((0, 0), "1 2"),
    ((120, 0), "1 2"),
    ((0, 120), "1 2"),
    ((1, 1), "2 1"),
])
def test_a_window_resized_to_nothing_during_the_run_skips_its_passes(size, drawn):
    out, _ = run_child(
        f"""
        app = zav.App()
        w = zav.Window()
        app.add_window(w)
        w.on("frame", lambda: w.resize{size})
        app.run(max_frames=3)
        s = w.frame_stats()
        print(s["frames"], s["skipped"])
        """
    )
    assert out == [drawn]


def test_a_real_run_reports_gpu_time_and_the_node_profile():
    out, _ = run_child(
        """
        app = zav.App()
        w = zav.Window(width=200, height=120)
        w.set(profile_nodes=True)
        app.add_window(w)
        box = w.create("box", width=40, height=40, fill=(255, 0, 0, 255))
        w.root.add_child(box)
        box.animate("translate_x", 100, 2000)
        w.on("frame", lambda e: w.close() if e.stats["frame"] >= 40 else None)
        app.run()
        s = w.frame_stats()
        p = s["profile"]
        print(s["gpu_timing"], s["recent"]["gpu_ms"] is not None)
        print(p["frame"] >= 40, p["reached"] >= 2, sorted(p["by_kind"]))
        print(any(e["node"] == box for e in p["slowest"]), p["slowest"][0]["kind"])
        """
    )
    assert out[0] == "True True"
    assert out[1].startswith("True True [") and "'box'" in out[1]
    assert out[2].startswith("True ")


def test_frame_statistics_sum_up_the_frames_the_listeners_saw():
    out, _ = run_child(
        """
        import json
        app = zav.App()
        w = zav.Window(width=120, height=80)
        app.add_window(w)
        box = w.create("box", width=20, height=20, fill=(255, 0, 0, 255))
        w.root.add_child(box)
        box.animate("translate_x", 100, 5000)
        seen = []

        def frame(e):
            seen.append(e.stats)
            if len(seen) == 24:
                w.close()

        w.on("frame", frame)
        app.run()
        stats = w.frame_stats()
        print(json.dumps([seen, stats, w.stats_handle().read(), w.frame_stats(reset=True)]))
        print(json.dumps(w.frame_stats()))
        """
    )
    seen, stats, handle_read, before_reset = json.loads(out[0])
    stages = ("tick", "layout", "prepare", "acquire", "draw", "present")
    keys = {s + "_ms" for s in stages} | {
        "frame", "total_ms", "cpu_ms", "gpu_ms", "redraw", "damage_rects", "damage_area",
        "shader_passes", "nodes", "width", "height",
    }
    assert [r["frame"] for r in seen] == list(range(1, 25))
    assert [r["redraw"] for r in seen] == ["full"] + ["partial"] * 23
    assert seen[0]["damage_area"] == 1.0
    for r in seen:
        assert set(r) == keys
        assert (r["width"], r["height"], r["nodes"], r["shader_passes"]) == (120, 80, 2, 0)
        assert r["damage_rects"] == 1 and 0 < r["damage_area"] <= 1
        cpu = r["total_ms"] - r["acquire_ms"] - r["present_ms"]
        assert r["cpu_ms"] == pytest.approx(cpu, abs=1e-6)
        assert 0 < sum(r[s + "_ms"] for s in stages) <= r["total_ms"] + 1e-9
    # The window's statistics and a handle's read agree, and sum up those frames.
    assert stats == handle_read == before_reset
    assert (stats["frames"], stats["skipped"], stats["profile"]) == (24, 0, None)
    # GPU times arrive after the frame's listeners ran
    assert stats["last"] == dict(seen[-1], gpu_ms=stats["last"]["gpu_ms"])
    recent = stats["recent"]
    assert recent["count"] == 24 and recent["fps"] > 0
    assert recent["redraws"] == {"nothing": 0, "full": 1, "partial": 23}
    for s in stages:
        assert recent["stage_ms"][s] == pytest.approx(sum(r[s + "_ms"] for r in seen) / 24)
    for k in ("total_ms", "cpu_ms"):
        values = sorted(r[k] for r in seen)
        assert recent[k]["mean"] == pytest.approx(sum(values) / 24)
        # 95 % of 24 frames: the 23rd, not the slowest
        assert (recent[k]["p95"], recent[k]["max"]) == (values[22], values[23])
    # A reset read returns the figures, then forgets the frames.
    after = json.loads(out[1])
    assert (after["frames"], after["last"], after["recent"]["count"]) == (0, None, 0)
    assert after["recent"]["redraws"] == {"nothing": 0, "full": 0, "partial": 0}
    assert after["recent"]["total_ms"] == {"mean": 0.0, "p95": 0.0, "max": 0.0}


def test_an_animation_is_paced_to_the_refresh_rate():
    # The offscreen display tells no refresh rate: 60 Hz. A 500 ms animation then draws
    # about 30 frames, not thousands.
    out, _ = run_child(
        """
        app = zav.App()
        w = zav.Window(width=200, height=120)
        app.add_window(w)
        box = w.create("box", width=40, height=40, fill=(255, 0, 0, 255))
        w.root.add_child(box)
        box.animate("translate_x", 100, 500, on_complete=w.close)
        app.run()
        print(w.frame_stats()["frames"])
        """
    )
    assert 10 <= int(out[0]) <= 45, out


def test_changes_made_in_frame_listeners_are_each_drawn_then_the_loop_rests():
    # Nothing animates: each frame is drawn only because the frame before it changed the
    # tree from its `frame` listener. After the 20th change the listener stops changing
    # anything and the loop must go idle; a timer closes the window later.
    out, _ = run_child(
        """
        app = zav.App()
        w = zav.Window(width=200, height=120)
        app.add_window(w)
        box = w.create("box", width=40, height=40, fill=(255, 0, 0, 255))
        w.root.add_child(box)
        drawn = []

        def on_frame(e):
            drawn.append(box.get("translate_x"))
            if len(drawn) <= 20:
                box.set(translate_x=3.0 * len(drawn))

        w.on("frame", on_frame)
        loop = app.thread_handle()
        threading.Timer(1.5, lambda: loop.call_soon(w.close)).start()
        app.run()
        print(drawn[:21] == [3.0 * i for i in range(21)], drawn[21:], w.frame_stats()["frames"])
        """
    )
    assert out == ["True [] 21"], out


def test_a_close_cancelled_before_a_listener_raises_stays_cancelled():
    out, err = run_child(
        """
        app = zav.App()
        w = zav.Window()
        app.add_window(w)
        seen = []

        def on_close_requested(e):
            seen.append("close_requested")
            if len(seen) == 1:
                e.cancel()
                w.close()
                raise ValueError("after cancel")

        w.on("close_requested", on_close_requested)
        w.on("closed", lambda: seen.append("closed"))
        w.on("frame", lambda: w.close() if not seen else None)
        app.run()
        print(seen)
        """
    )
    assert out == [str(["close_requested", "close_requested", "closed"])]
    assert "after cancel" in err


def test_exit_from_a_listener_ends_the_run_and_resets_the_window_state():
    out, err = run_child(
        """
        app = zav.App()
        w = zav.Window()
        app.add_window(w)
        w.on("frame", lambda: (w.simulate("active", active=True), sys.exit(3)))
        later = []
        app.thread_handle().call_soon(lambda: later.append(1))
        try:
            app.run()
        except SystemExit as e:
            print("exit", e.code)
        print(w.get("active"))
        seen = []
        w.on("active", lambda e: seen.append(e.active))
        w.simulate("active", active=True)
        print(seen, later)
        """
    )
    assert out == ["exit 3", "False", "[True] [1]"]
    assert "uncaught exception" not in err


@pytest.mark.parametrize("where", ["idle", "callback"])
def test_ctrl_c_ends_the_run_with_keyboard_interrupt(where):
    interrupt_a_run(where, "offscreen")


def test_ctrl_c_wakes_an_idle_loop_on_an_x_server(x_display):
    interrupt_a_run("idle", x_display)


def interrupt_a_run(where, display):
    code = HEADER + textwrap.dedent(
        """
        import os, signal
        app = zav.App()
        w = zav.Window()
        app.add_window(w)
        handle = app.thread_handle()
        WHERE = %r

        def busy():
            os.kill(os.getpid(), signal.SIGINT)
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline:
                pass
            print("the callback was not interrupted", flush=True)

        ready = []

        def first_frame():
            if ready:
                return
            ready.append(1)
            print("ready", flush=True)
            if WHERE == "callback":
                handle.call_soon(busy)

        w.on("frame", first_frame)
        try:
            app.run()
            print("returned")
        except KeyboardInterrupt:
            print("interrupted")
        """
        % where
    )
    proc = subprocess.Popen(
        [sys.executable, "-c", code],
        env=child_env(display),
        preexec_fn=sigint_default,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    # A child that never gets ready fails the test instead of hanging it.
    timer = threading.Timer(20, proc.kill)
    timer.start()
    try:
        assert proc.stdout.readline().strip() == "ready"
        if where == "idle":
            time.sleep(0.3)  # let the loop go to sleep
            proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=20)
    finally:
        timer.cancel()
        proc.kill()
    assert out.split() == ["interrupted"], err
    assert proc.returncode == 0, err


def test_stats_read_from_a_worker_during_collection_does_not_hang():
    # Each collection runs finalisers that let other threads in; the loop thread must never
    # be left waiting for statistics that a reader holds while it builds its dictionaries.
    out, _ = run_child(
        """
        import gc
        gc.set_threshold(5)
        app = zav.App()
        w = zav.Window()
        box = w.create("box", width=40, height=40, fill=(0, 0, 255, 255))
        w.root.add_child(box)
        box.animate("opacity", 0.0, 60_000)
        app.add_window(w)
        stats = w.stats_handle()
        handle = app.thread_handle()

        class Cycle:
            def __init__(self):
                self.me = self

            def __del__(self):
                time.sleep(0.001)

        def worker():
            end = time.monotonic() + 1.0
            reads = 0
            while time.monotonic() < end:
                Cycle()
                stats.read()
                reads += 1
            gc.set_threshold(700)
            print("reads", reads > 0, flush=True)
            handle.call_soon(w.close)

        # The reader starts once the loop turns.
        started = []
        w.on("frame", lambda: started or started.append(
            threading.Thread(target=worker, daemon=True).start()))
        app.run()
        print("done")
        """,
        timeout=30,
    )
    assert out == ["reads True", "done"]


def test_a_trace_dropped_with_its_window_after_a_run_is_valid_json(tmp_path):
    path = tmp_path / "trace.json"
    out, _ = run_child(
        f"""
        import gc, json
        app = zav.App()
        w = zav.Window()
        app.add_window(w)
        w.start_trace({str(path)!r})
        app.run(max_frames=2)
        del app, w
        gc.collect()
        frames = [r for r in json.load(open({str(path)!r})) if r["name"].startswith("frame")]
        print(len(frames))
        """
    )
    assert out == ["1"]


def test_terminal_typing_returns_to_the_live_screen_and_programs_see_xterm():
    # Started from an environment with TERM=dumb, as IDEs and CI run programs; the user
    # scrolls back into history and types: the view returns to the live screen. Frames come
    # from the shell's output, so each frame runs every step that can run.
    out, _ = run_child(
        """
        import os
        os.environ["TERM"] = "dumb"
        app = zav.App()
        w = zav.Window(width=600, height=300)
        app.add_window(w)
        term = w.create("terminal", shell="/bin/sh", cols=60, rows=8)
        w.root.add_child(term)
        steps = [
            ("type", "seq 1 100"), ("wait", "100"),
            # Three lines back, one forward, one back: the last line shown after each.
            ("wheel", (-60, "98")), ("wheel", (20, "99")), ("wheel", (-20, "98")),
            ("type", "echo T=$TERM C=$COLORTERM"), ("wait", "T=xterm-256color C=truecolor"),
        ]
        log = []
        handle = app.thread_handle()
        threading.Timer(20, lambda: handle.call_soon(w.close)).start()

        def lines():
            return [line.rstrip() for line in term.get("text").splitlines()]

        def on_frame():
            while steps:
                kind, arg = steps[0]
                if kind == "wait" and arg not in lines():
                    return
                steps.pop(0)
                if kind == "type":
                    term.focus()
                    w.simulate("input", text=arg)
                    w.simulate("key_down", key="enter")
                elif kind == "wheel":
                    w.simulate("wheel", node=term, delta_y=arg[0])
                    log.append(lines()[-1] == arg[1])
            w.close()

        w.on("frame", on_frame)
        app.run()
        print(log, steps, lines()[-2])
        os._exit(0)
        """,
        timeout=60,
    )
    assert out == ["[True, True, True] [] T=xterm-256color C=truecolor"]


def raw_key_program(tmp_path, greeting, on_read=""):
    """A program that reads its terminal raw, writes `greeting`, and keeps every byte it
    reads in a file; `on_read` (lines of Python, indented under the loop) acts on each read
    `data`. Returns the program's path and the file's."""
    received = tmp_path / "received"
    program = tmp_path / "keys.py"
    program.write_text(
        f"#!{sys.executable}\n"
        "import os, tty\n"
        "tty.setraw(0)\n"
        f"os.write(1, {greeting!r})\n"
        f"with open({str(received)!r}, 'wb', buffering=0) as out:\n"
        "    while True:\n"
        "        data = os.read(0, 1024)\n"
        "        out.write(data)\n" + on_read
    )
    program.chmod(0o755)
    return program, received


def test_terminal_keys_reach_the_program_as_xterm_sends_them(tmp_path):
    # The program reads its terminal raw and keeps every byte; Ctrl+T asks it to turn on
    # application cursor keys and the application keypad, as ncurses programs do.
    program, received = raw_key_program(
        tmp_path, b"ready", "        if b'\\x14' in data:\n"
        "            os.write(1, b'\\x1b[?1h\\x1b=app')\n")
    normal = [
        ("arrow_up", {}, b"\x1b[A"),
        ("arrow_right", {"ctrl": True}, b"\x1b[1;5C"),
        ("home", {"alt": True}, b"\x1b[1;3H"),
        ("end", {"shift": True}, b"\x1b[1;2F"),
        ("page_up", {}, b"\x1b[5~"),
        ("page_down", {"ctrl": True}, b"\x1b[6;5~"),
        ("f1", {}, b"\x1bOP"),
        ("f5", {"shift": True}, b"\x1b[15;2~"),
        ("f12", {}, b"\x1b[24~"),
        ("x", {"alt": True}, b"\x1bx"),
        ("tab", {"shift": True}, b"\x1b[Z"),
        ("tab", {}, b"\t"),
        ("space", {"ctrl": True}, b"\x00"),
        ("backspace", {}, b"\x7f"),
        ("delete", {}, b"\x1b[3~"),
        ("enter", {}, b"\r"),
        ("c", {"ctrl": True}, b"\x03"),
        ("b", {"ctrl": True}, b"\x02"),
        ("x", {"ctrl": True}, b"\x18"),  # the cut shortcut, sent on as Ctrl+X
        ("\u00e9", {}, "\u00e9".encode()),
        ("a", {"ctrl": True}, b"\x01"),  # the select-all shortcut, sent on as Ctrl+A
        ("z", {"ctrl": True}, b"\x1a"),
        ("t", {"ctrl": True}, b"\x14"),
    ]
    application = [
        ("arrow_up", {}, b"\x1bOA"),
        ("arrow_left", {}, b"\x1bOD"),
        ("home", {}, b"\x1bOH"),
        ("end", {}, b"\x1bOF"),
        ("arrow_down", {"ctrl": True}, b"\x1b[1;5B"),
        ("f2", {}, b"\x1bOQ"),
    ]
    expected = b"".join(row[2] for row in normal + application)
    out, _ = run_child(
        f"""
        app = zav.App()
        w = zav.Window(width=400, height=200)
        app.add_window(w)
        term = w.create("terminal", shell={str(program)!r}, cols=30, rows=4)
        w.root.add_child(term)
        phases = [("ready", {[row[:2] for row in normal]!r}),
                  ("app", {[row[:2] for row in application]!r})]
        handle = app.thread_handle()
        threading.Timer(20, lambda: handle.call_soon(w.close)).start()

        def on_frame():
            if phases and phases[0][0] in term.get("text"):
                term.focus()
                for key, mods in phases.pop(0)[1]:
                    w.simulate("key_down", key=key, **mods)
                    w.simulate("key_up", key=key, **mods)
            if not phases:
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:
                    if len(open({str(received)!r}, "rb").read()) >= {len(expected)}:
                        break
                    time.sleep(0.05)
                w.close()

        w.on("frame", on_frame)
        app.run()
        print(open({str(received)!r}, "rb").read().hex(" "))
        """,
        timeout=60,
    )
    assert out == [expected.hex(" ")]


# Child code for a driver thread: on_loop(fn) runs fn on the loop thread through the app's
# thread handle `handle` and returns its result (or raises its exception); wait_for(fn) asks
# until fn gives a true value.
LOOP_DRIVER = """
def on_loop(fn):
    box = {}
    def run():
        try:
            box["value"] = fn()
        except BaseException as e:  # noqa: BLE001
            box["value"] = e
    handle.call_soon(run)
    while "value" not in box:
        time.sleep(0.01)
    if isinstance(box["value"], BaseException):
        raise box["value"]
    return box["value"]

def wait_for(fn):
    for _ in range(500):
        value = on_loop(fn)
        if value:
            return value
        time.sleep(0.01)
    raise AssertionError("timed out")
"""


def test_assistive_client_actions_reach_the_nodes():
    # Requests go through the open window's accessibility adapter, as from the platform's
    # accessibility bus; the loop performs each on its next turn. A worker thread drives the
    # steps on the loop thread and waits for each to take effect.
    out, _ = run_child(
        LOOP_DRIVER + textwrap.dedent(
            """
        app = zav.App()
        w = zav.Window(width=400, height=200)
        app.add_window(w)
        button = w.create("box", width=80, height=30, role="button", label="OK", focusable=True)
        para = w.create("text", text="see docs now", selectable=True,
                        spans=[(4, 8, {"link": "https://docs"})])
        badge = w.create("box", width=10, height=10, label="badge")
        para.add_child(badge)  # a text with runs and a child of its own
        slider = w.create("box", width=80, height=30, role="slider", label="vol", value=3)
        off = w.create("box", width=80, height=30, role="button", label="off", disabled=True,
                       focusable=True)
        for node in (button, para, slider, off):
            w.root.add_child(node)
        log = []
        slider.on("a11y_action", lambda e: log.append((e.action, e.value)))
        off.on("click", lambda e: log.append("clicked a disabled node"))
        button.on("click", lambda e: log.append("click"))
        button.on("focus", lambda e: log.append(("focus", e.focus_visible)))
        button.on("unfocus", lambda e: log.append("unfocus"))
        para.on("link", lambda e: log.append(("link", e.href)))
        handle = app.thread_handle()

        def labelled(nodes, label):
            return next(i for i, n in nodes.items() if n["label"] == label)

        def drive():
            try:
                on_loop(lambda: w._a11y_request("initial_tree"))
                root, focus, nodes, error = wait_for(lambda: w._a11y_tree() if w._a11y_tree()[2] else None)
                badge_id = labelled(nodes, "badge")
                para_id = next(i for i, n in nodes.items() if badge_id in n["children"])
                kids = nodes[para_id]["children"]
                roles = [nodes[k]["role"] for k in kids]
                print(error, roles[0], "link" in roles, kids[-1] == badge_id)
                x0, y0, x1, y1 = nodes[labelled(nodes, "OK")]["bounds"]
                print(x1 - x0, y1 - y0)  # the button's own size
                link = next(i for i, n in nodes.items() if n["role"] == "link")
                run = kids[0]
                # A disabled node and a link's non-click actions do nothing; value actions
                # reach the node with their data; blurring a node without focus changes nothing.
                for action, target, data in [
                    ("click", button, None), ("focus", button, None), ("blur", button, None),
                    ("click", off, None), ("focus", off, None), ("focus", link, None),
                    ("click", link, None), ("increment", slider, None),
                    ("set_value", slider, "7"), ("set_value", slider, 2.5),
                    ("decrement", slider, 1), ("focus", button, None), ("blur", slider, None),
                    ("set_text_selection", para, ((run, 1), (run, 3))),
                ]:
                    on_loop(lambda: w._a11y_request(action, target, data))
                wait_for(lambda: para.get("selection"))
                print(log, on_loop(lambda: (para.get("selection"), button.get("focused"))))
            except BaseException as e:  # noqa: BLE001
                print("error:", repr(e))
            finally:
                handle.call_soon(w.close)

        threading.Thread(target=drive, daemon=True).start()
        app.run()
        """
        ),
        timeout=60,
    )
    assert out == [
        "None text_run True True",
        "80.0 30.0",
        "['click', ('focus', True), 'unfocus', ('link', 'https://docs'), ('increment', None), "
        "('set_value', '7'), ('set_value', 2.5), ('decrement', 1.0), ('focus', True)] "
        "((1, 3), True)",
    ]


def test_text_runs_after_edits_equal_those_of_a_window_that_never_saw_the_text():
    # A screen reader reads a long selectable text while it is edited frame after frame: the
    # runs it gets (one per laid-out line) equal those of a second window showing the final
    # text from the start.
    out, _ = run_child(
        LOOP_DRIVER + textwrap.dedent(
            """
        app = zav.App()
        base = "\\n".join(f"paragraph {i} with words enough to wrap in a narrow box"
                           for i in range(40))
        mid = base.index("paragraph 20")
        edits = [(mid + 2, 0, "x"), (mid + 12, 0, "\\n"), (base.index("paragraph 5"), 0, "new words "),
                 (mid - 1, 1, "")]
        final = base
        for at, erase, insert in edits:
            final = final[:at] + insert + final[at + erase:]
        windows, texts = [], []
        for content in (base, final):
            w = zav.Window(width=240, height=300)
            app.add_window(w)
            t = w.create("text", text=content, selectable=True, width=220)
            w.root.add_child(t)
            windows.append(w)
            texts.append(t)
        handle = app.thread_handle()

        def runs(w):
            _, _, nodes, error = w._a11y_tree()
            owner = next((n for n in nodes.values() if any(
                nodes[k]["role"] == "text_run" for k in n["children"] if k in nodes)), None)
            if owner is None or error:
                return None
            return [(nodes[k]["value"], nodes[k]["bounds"]) for k in owner["children"]]

        def drive():
            try:
                for w in windows:
                    on_loop(lambda: w._a11y_request("initial_tree"))
                wait_for(lambda: runs(windows[0]))
                text = base
                for at, erase, insert in edits:
                    text = text[:at] + insert + text[at + erase:]
                    on_loop(lambda: texts[0].set(text=text))
                    wait_for(lambda: "".join(v for v, _ in runs(windows[0]) or []) == text)
                got = on_loop(lambda: runs(windows[0]))
                want = wait_for(lambda: runs(windows[1]))
                print(len(got) > 40, got == want)
            except BaseException as e:  # noqa: BLE001
                print("error:", repr(e))
            finally:
                handle.call_soon(lambda: [w.close() for w in windows])

        threading.Thread(target=drive, daemon=True).start()
        app.run()
        """
        ),
        timeout=60,
    )
    assert out == ["True True"]


def test_the_first_fatal_error_is_the_one_raised_and_later_ones_are_counted():
    out, _ = run_child(
        """
        app = zav.App()
        first, second = zav.Window(), zav.Window()
        for w in (first, second):
            app.add_window(w)
            w._lose_gpu()
        try:
            app.run()
        except RuntimeError as e:
            print(e)
        """,
        log="off",
    )
    assert out == [
        "the GPU was lost: the device was destroyed; the run has ended "
        "(1 later error not shown)"
    ]


def frame_damage(setup, on_first_frame):
    """Runs a 100x80 window `w` for four frames in a child, with the run loop's trace log:
    `setup` builds its tree, `on_first_frame` runs in the listener of the first frame.
    Returns the damage the trace names for each frame drawn."""
    code = (
        "app = zav.App()\nw = zav.Window(width=100, height=80)\n"
        + textwrap.dedent(setup)
        + "frames = []\n\ndef on_frame(e):\n    frames.append(e)\n    if len(frames) == 1:\n"
        + textwrap.indent(textwrap.dedent(on_first_frame).strip() + "\n", " " * 8)
        + "\nw.on('frame', on_frame)\napp.add_window(w)\napp.run(max_frames=4)\n"
    )
    _, err = run_child(code, log="engine_py::app=trace")
    return [line.split("frame damage ", 1)[1] for line in err.splitlines() if "frame damage" in line]


def test_the_trace_log_names_each_frames_damage():
    # The first frame draws everything; a frame listener then recolours two boxes, and the
    # next frame redraws only their rectangles (each grown by 2 px for antialiasing).
    damage = frame_damage(
        """
        boxes = [w.create("box", position="absolute", x=x, y=y, width=20, height=20,
                          fill=(255, 0, 0, 255)) for x, y in ((10, 10), (60, 50))]
        for b in boxes:
            w.root.add_child(b)
        """,
        """
        for b in boxes:
            b.set(fill=(0, 255, 0, 255))
        """,
    )
    assert damage == [
        "damage=Full os_requested=false",
        "damage=Rects([(8.000000, 8.000000, 32.000000, 32.000000), "
        "(58.000000, 48.000000, 82.000000, 72.000000)]) os_requested=false",
    ]


def test_a_canvas_redrawn_by_a_frame_listener_is_drawn_again():
    # redraw() alone, with no property change, brings the next frame; only the canvas's
    # rectangle (grown by 2 px for antialiasing) is drawn again.
    damage = frame_damage(
        """
        colour = [(255, 0, 0, 255)]
        c = w.create("canvas", position="absolute", x=10, y=10, width=20, height=20,
                     draw=lambda p: p.fill_rect(0, 0, 20, 20, colour[0]))
        w.root.add_child(c)
        """,
        """
        colour[0] = (0, 255, 0, 255)
        c.redraw()
        """,
    )
    assert damage == [
        "damage=Full os_requested=false",
        "damage=Rects([(8.000000, 8.000000, 32.000000, 32.000000)]) os_requested=false",
    ]


def test_copy_cut_and_paste_go_through_the_x_servers_clipboard(x_display):
    # Copy takes the focused field's selection, else the selected static text; cut also
    # removes it from the field; paste types the clipboard's text at the caret.
    out, _ = run_child(
        """
        w = zav.Window(width=300, height=100)
        w.root.set(flex_direction="vertical")
        words = w.create("text", text="static words", selectable=True, width=200, height=20)
        field = w.create("text_input", text="hello world", width=200, height=30)
        for n in (words, field):
            w.root.add_child(n)
        key = lambda k: w.simulate("key_down", key=k, ctrl=True)
        steps = []
        w.write_clipboard("before")
        words.set(selection=(7, 12))
        key("c")
        steps.append(w.read_clipboard())
        w.simulate("focus", node=field)
        field.set(selection=(0, 5))
        key("c")
        steps.append(w.read_clipboard())
        field.set(selection=(6, 11))
        key("x")
        steps.append((w.read_clipboard(), field.get("text")))
        changes = []
        field.on("change", lambda e: changes.append(e.new_value))
        field.set(selection=(2, 2))
        key("x")  # nothing selected: nothing cut, the clipboard kept
        steps.append((w.read_clipboard(), field.get("text"), list(changes)))
        field.set(selection=(0, 0))
        key("v")
        steps.append(field.get("text"))
        print(steps)
        """,
        display=x_display,
    )
    assert out == [str(["words", "hello", ("world", "hello "), ("world", "hello ", []),
                        "worldhello "])]


def test_a_focused_terminal_copies_its_selection_and_sends_the_program_nothing_for_it(
        x_display, tmp_path):
    # Ctrl+Shift+C copies the terminal's selection; the program gets no byte for it, while
    # Ctrl+C alone reaches it as ^C.
    program, received = raw_key_program(tmp_path, b"hello terminal")
    out, _ = run_child(
        f"""
        import os
        app = zav.App()
        w = zav.Window(width=400, height=200)
        app.add_window(w)
        term = w.create("terminal", shell={str(program)!r}, cols=30, rows=4)
        w.root.add_child(term)
        handle = app.thread_handle()
        threading.Timer(20, lambda: handle.call_soon(w.close)).start()
        copied = []

        def got():
            return open({str(received)!r}, "rb").read() if os.path.exists({str(received)!r}) else b""

        def on_frame():
            if copied or "terminal" not in term.get("text"):
                return
            w.write_clipboard("before")
            term.focus()
            term.set(selection=(0, 6, 0, 14))
            w.simulate("key_down", key="c", ctrl=True, shift=True)
            copied.append(w.read_clipboard())
            w.simulate("key_down", key="c", ctrl=True)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and not got():
                time.sleep(0.05)
            time.sleep(0.2)
            w.close()

        w.on("frame", on_frame)
        app.run()
        print(copied, got().hex(" "))
        """,
        display=x_display,
        timeout=60,
    )
    assert out == ["['terminal'] 03"]


def test_keys_typed_on_the_x_server_carry_their_modifiers(x_display):
    # Real key presses: the modifiers come from the window's own keyboard state, which
    # Ctrl+Shift+arrows need to move a static selection by words.
    if shutil.which("xdotool") is None:
        pytest.skip("xdotool is not installed")
    out, _ = run_child(
        """
        import subprocess
        app = zav.App()
        w = zav.Window(width=320, height=60)
        label = w.create("text", text="hello brave world", selectable=True, font_size=16,
                         width=300, height=40)
        w.root.add_child(label)
        label.set(selection=(8, 9))
        steps = ["ctrl+shift+Left", "ctrl+shift+Left", "ctrl+shift+Right", "shift+End",
                 "ctrl+shift+Home", "ctrl+Right", "shift+Right"]
        log = []
        released = threading.Event()
        handle = app.thread_handle()

        def key_up(e):
            if e.key not in ("control", "shift"):
                log.append(label.get("selection"))
                released.set()

        def type_keys():
            # The test's own X server has no window manager: its one top-level window is ours.
            subprocess.run(["xdotool", "search", "--sync", "--maxdepth", "1", "--class", ".",
                            "windowfocus", "--sync"], check=True, timeout=10)
            for keys in steps:
                released.clear()
                subprocess.run(["xdotool", "key", keys], check=True, timeout=10)
                released.wait(5)
            handle.call_soon(w.close)

        typing = threading.Thread(target=type_keys, daemon=True)
        give_up = threading.Timer(20, lambda: handle.call_soon(w.close))
        give_up.daemon = True
        give_up.start()
        w.root.on("key_down", lambda e: log.append((e.key, e.shift, e.ctrl)))
        w.root.on("key_up", key_up)
        w.on("frame", lambda: typing.ident or typing.start())
        app.add_window(w)
        app.run()
        for entry in log:
            print(entry)
        """,
        display=x_display,
    )
    ctrl_shift = [("control", False, True), ("shift", True, True)]
    expected = [
        *ctrl_shift, ("arrow_left", True, True), (8, 6),  # by words
        *ctrl_shift, ("arrow_left", True, True), (8, 0),
        *ctrl_shift, ("arrow_right", True, True), (8, 6),
        ("shift", True, False), ("end", True, False), (8, 17),
        *ctrl_shift, ("home", True, True), (8, 0),
        ("control", False, True), ("arrow_right", False, True), (8, 0),  # no shift: kept
        ("shift", True, False), ("arrow_right", True, False), (8, 1),  # by characters
    ]
    assert out == [str(entry) for entry in expected]


@pytest.mark.parametrize("minimum, size", [
    ((100, 150), (200, 150)),  # only too short: grows taller
    ((250, 50), (250, 100)),  # only too narrow: grows wider
    ((250, 150), (250, 150)),
    ((100, 50), (200, 100)),  # already large enough: left alone
])
def test_a_minimum_size_set_during_the_run_grows_the_window_to_it(minimum, size):
    out, _ = run_child(
        f"""
        app = zav.App()
        w = zav.Window(width=200, height=100)
        frames = []

        def on_frame(e):
            frames.append(e)
            if len(frames) == 1:
                w.set(min_width={minimum[0]}, min_height={minimum[1]})

        w.on("frame", on_frame)
        app.add_window(w)
        app.run(max_frames=4)
        print(w.get("width"), w.get("height"))
        """
    )
    assert out == ["%.1f %.1f" % size]


def test_a_window_off_x11_shows_frames_by_read_back_on_the_webgpu_device(monkeypatch,
                                                                          webgpu_adapter):
    # No X window to make a WebGPU surface on: the frames go by read-back into the window's
    # own surface, and the log says why.
    monkeypatch.setenv("ZAV_GPU", "webgpu")
    out, err = run_child(
        """
        app = zav.App()
        w = zav.Window(width=120, height=80)
        app.add_window(w)
        w.root.set(fill=(0, 0, 255, 255))
        frames = []
        def frame(e):
            frames.append(e.stats["frame"])
            w.close()
        w.on("frame", frame)
        app.run()
        print(frames)
        """,
        log="warn,engine_py::app=debug",
    )
    assert out == ["[1]"]
    shown = [line for line in err.splitlines() if "presenting by read-back" in line]
    assert len(shown) == 1 and "not an X11 window" in shown[0], err[-3000:]
    assert "presenting through a WebGPU surface" not in err

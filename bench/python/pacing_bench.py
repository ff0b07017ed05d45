"""Frame pacing and CPU use of real App.run() loops.

Each scenario runs in a child process of its own (one event loop per process) on the X display
in $DISPLAY, or on an Xvfb this script starts when there is none (SDL's offscreen driver when
Xvfb is missing too). After a settle time the child measures, over a fixed span, the frames it
drew and the CPU time of the whole process (all threads), and prints them. Each scenario runs
`--rounds` times; the medians are printed.

    python bench/python/pacing_bench.py [--rounds 3] [--span 5]

Scenarios:
  idle            a 1000-card window left alone
  card            one card's translate_x animating alone in a window
  card in 1000    one of 1000 cards animating (a 40-column grid at 1280x800)
  shader 512      a 512x512 animated user shader
  300 ms anim     the frames one 300 ms animation draws, from its start to its end
"""
import contextlib
import os
import shutil
import statistics
import subprocess
import sys
import time

CHILD = r"""
import sys, time, threading
import zav

scenario, settle, span = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
app = zav.App()
loop = app.thread_handle()


def cards(w, n):
    w.root.set(padding=0, flex_direction="horizontal", flex_wrap="wrap", gap=4)
    out = []
    for i in range(n):
        c = w.create("box", width=28, height=16, corner_radius=4, fill=(40 + i % 200, 90, 200, 255),
                     stroke_color=(0, 0, 0, 255), stroke_width=1)
        w.root.add_child(c)
        out.append(c)
    return out


if scenario == "idle":
    w = zav.Window(width=1280, height=800)
    cards(w, 1000)
elif scenario == "card":
    w = zav.Window(width=640, height=400)
    cards(w, 1)[0].animate("translate_x", 500.0, 600000)
elif scenario == "card in 1000":
    w = zav.Window(width=1280, height=800)
    cards(w, 1000)[0].animate("translate_x", 600.0, 600000)
elif scenario == "shader 512":
    WGSL = '''fn shade(p: Pixel) -> vec4<f32> {
    let t = frame.time;
    let a = sin(p.uv.x * 12.0 + t) * cos(p.uv.y * 9.0 - t * 1.3);
    let b = cos(length(p.uv - vec2<f32>(0.5)) * 20.0 - t * 2.0);
    let c = mix(vec3<f32>(0.1, 0.3, 0.8), vec3<f32>(0.9, 0.5, 0.2), 0.5 + 0.5 * a * b);
    return vec4<f32>(c, 1.0);
}
'''
    w = zav.Window(width=512, height=512)
    w.root.set(padding=0)
    w.root.add_child(w.create("box", width=512, height=512, shader=zav.Shader(WGSL, animated=True)))
elif scenario == "300 ms anim":
    w = zav.Window(width=640, height=400)
    card = cards(w, 1)[0]
    start = {}

    def go():
        start["frames"], start["cpu"], start["t"] = w.frame_stats()["frames"], time.process_time(), time.monotonic()
        card.animate("translate_x", 300.0, 300, on_complete=done)

    def done():
        s = w.frame_stats()["frames"]
        print(s - start["frames"], time.process_time() - start["cpu"], time.monotonic() - start["t"])
        w.close()

    threading.Timer(settle, lambda: loop.call_soon(go)).start()
else:
    raise SystemExit("unknown scenario " + scenario)

if scenario != "300 ms anim":
    marks = []

    def mark():
        marks.append((w.frame_stats()["frames"], time.process_time(), time.monotonic()))
        if len(marks) == 2:
            (f0, c0, t0), (f1, c1, t1) = marks
            print(f1 - f0, c1 - c0, t1 - t0)
            w.close()

    threading.Timer(settle, lambda: loop.call_soon(mark)).start()
    threading.Timer(settle + span, lambda: loop.call_soon(mark)).start()
app.add_window(w)
app.run()
"""

SCENARIOS = ["idle", "card", "card in 1000", "shader 512", "300 ms anim"]


def arg(argv, name, default):
    return argv[argv.index(name) + 1] if name in argv else default


def start_display():
    """The display to use, and the Xvfb process started for it (or None)."""
    if os.environ.get("DISPLAY"):
        return os.environ["DISPLAY"], None
    if not shutil.which("Xvfb"):
        return None, None
    name = ":%d" % (400 + os.getpid() % 3000)
    server = subprocess.Popen(["Xvfb", name, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    lock = "/tmp/.X%s-lock" % name[1:]
    deadline = time.monotonic() + 10
    while not os.path.exists(lock) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.2)
    return name, server


@contextlib.contextmanager
def display_for_children():
    """Yields the display children draw on (None: SDL's offscreen driver), printed once;
    stops the Xvfb started for it at the end."""
    display, server = start_display()
    try:
        print("display:", display or "offscreen (no X server)")
        yield display
    finally:
        stop_display(server)


def stop_display(server):
    """Ends the Xvfb server start_display() started, if any."""
    if server:
        server.terminate()
        server.wait(10)


def child_env(display):
    env = dict(os.environ)
    env.pop("SDL_VIDEODRIVER", None)
    if display:
        env["DISPLAY"] = display
    else:
        env["SDL_VIDEODRIVER"] = "offscreen"
    return env


def run(display, scenario, settle, span):
    env = child_env(display)
    out = subprocess.run([sys.executable, "-c", CHILD, scenario, str(settle), str(span)], env=env,
                         capture_output=True, text=True, timeout=settle + span + 60)
    if out.returncode != 0:
        raise RuntimeError(out.stderr)
    frames, cpu, wall = (float(v) for v in out.stdout.split())
    return frames, cpu, wall


def main(argv):
    rounds = int(arg(argv, "--rounds", "3"))
    span = float(arg(argv, "--span", "5"))
    with display_for_children() as display:
        print(f"{'scenario':<14} {'frames':>8} {'fps':>7} {'cores':>7}   (median of {rounds})")
        for name in SCENARIOS:
            got = [run(display, name, 1.0, span) for _ in range(rounds)]
            frames = statistics.median(g[0] for g in got)
            fps = statistics.median(g[0] / g[2] for g in got)
            cores = statistics.median(g[1] / g[2] for g in got)
            print(f"{name:<14} {frames:>8.0f} {fps:>7.1f} {cores:>7.3f}", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])

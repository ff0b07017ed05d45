"""How soon a change made in a window's `frame` listener reaches the screen.

Nothing animates: a listener moves a box on every frame, so each frame is drawn only because
the one before it changed the tree. For each change the child notes when it was made and
when the next frame had been presented (its `frame` listener runs right after the present),
and prints the delays. It also prints the gaps between the first 16 frames, which show
whether frames follow one another at the refresh rate.

Runs in a child process (one event loop per process) on $DISPLAY, on an Xvfb this script
starts, or on SDL's offscreen driver when there is no X server.

    python bench/python/frame_listener_bench.py [--changes 120] [--rounds 3]
"""
import statistics
import subprocess
import sys

from pacing_bench import arg, child_env, start_display, stop_display

CHILD = r"""
import sys, threading, time
import zav

changes = int(sys.argv[1])
app = zav.App()
w = zav.Window(width=640, height=400)
app.add_window(w)
box = w.create("box", width=60, height=40, fill=(200, 40, 40, 255))
w.root.add_child(box)
made, seen = [], []

def on_frame(e):
    now = time.monotonic()
    seen.append(now)
    if len(made) == changes:
        w.close()
        return
    made.append(now)
    box.set(translate_x=float(len(made) % 400))

w.on("frame", on_frame)
loop = app.thread_handle()
watchdog = threading.Timer(changes * 0.5 + 10, lambda: loop.call_soon(w.close))
watchdog.daemon = True
watchdog.start()
app.run()
delays = [(b - a) * 1000 for a, b in zip(made, seen[1:])]
gaps = [(b - a) * 1000 for a, b in zip(seen[:16], seen[1:16])]
print(len(made), len(delays), " ".join("%.2f" % d for d in delays))
print(" ".join("%.2f" % g for g in gaps))
"""


def run(display, changes):
    out = subprocess.run([sys.executable, "-c", CHILD, str(changes)], env=child_env(display), capture_output=True,
                         text=True, timeout=changes * 0.5 + 60)
    if out.returncode != 0:
        raise RuntimeError(out.stderr)
    head, gaps = out.stdout.splitlines()[:2]
    made, drawn, *delays = head.split()
    return int(made), int(drawn), [float(d) for d in delays], [float(g) for g in gaps.split()]


def main(argv):
    changes = int(arg(argv, "--changes", "120"))
    rounds = int(arg(argv, "--rounds", "3"))
    display, server = start_display()
    try:
        print("display:", display or "offscreen (no X server)")
        print(f"{'round':<6} {'changes':>8} {'drawn':>6} {'mean ms':>8} {'p99 ms':>8} {'max ms':>8}"
              f"   gaps of the first 16 frames (ms)")
        for r in range(rounds):
            made, drawn, delays, gaps = run(display, changes)
            ordered = sorted(delays) or [float("nan")]
            p99 = ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]
            mean = statistics.mean(delays) if delays else float("nan")
            print(f"{r + 1:<6} {made:>8} {drawn:>6} {mean:>8.1f} {p99:>8.1f} {ordered[-1]:>8.1f}   "
                  + " ".join("%.0f" % g for g in gaps), flush=True)
    finally:
        stop_display(server)


if __name__ == "__main__":
    main(sys.argv[1:])

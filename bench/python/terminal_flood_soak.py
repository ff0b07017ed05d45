"""Soak of a terminal that prints as fast as it can, beside an animation, in a real
App.run() loop.

Each scenario runs in a child process of its own (one event loop per process) on the X display
in $DISPLAY, or on an Xvfb this script starts (SDL's offscreen driver when there is no Xvfb).

    python bench/python/terminal_flood_soak.py [--span 20] [--checkpoints 4]

Scenarios:
  flood   `yes` in an 80x24 terminal beside a box whose 500 ms animation restarts when it
          ends. Prints, per checkpoint and for the whole span: frames per second, the MB/s the
          terminal took from `yes`, the turns of a Python thread that sleeps 1 ms (against the
          turns it gets with no run turning), the delay of `call_soon` calls posted every 10 ms
          from another thread (median, 99th percentile, most, and how many never ran), the
          resident memory and the open descriptors; then how long `App.run` took to return
          once the window was asked to close.
  exact   a program writes 80,000,037 'x' then 'END' into an 80-column terminal beside the
          same animation; prints whether the last row reads 'x' * 37 + 'END', and how long it
          took.

Goals: flood >= 30 fps while the terminal takes output; the sleeping thread keeps >= 75 % of
its turns; call_soon p99 <= 0.1 s; App.run returns <= 1 s after the close; exact row.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pacing_bench import arg, child_env, display_for_children  # noqa: E402

CHILD = r"""
import os, statistics, sys, threading, time
import zav

scenario, span, checkpoints = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def fd_count():
    return len(os.listdir("/proc/self/fd"))


def child_written(name):
    # Bytes written so far by this process's child named `name` (0 when not found).
    me = str(os.getpid())
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
            if tail.split()[1] != me or not head.endswith("(" + name):
                continue
            with open(f"/proc/{pid}/io") as f:
                return int(next(l for l in f if l.startswith("wchar:")).split()[1])
        except (OSError, StopIteration):
            pass
    return 0


class Sleeper:
    # A thread that sleeps 1 ms in a loop and counts its turns.
    def __init__(self):
        self.turns = 0
        self.stop = False
        self.thread = threading.Thread(target=self.spin, daemon=True)
        self.thread.start()

    def spin(self):
        while not self.stop:
            time.sleep(0.001)
            self.turns += 1

    def end(self):
        self.stop = True
        self.thread.join()


def alone_turns_per_s(seconds=2.0):
    s = Sleeper()
    time.sleep(seconds)
    s.end()
    return s.turns / seconds


app = zav.App()
loop = app.thread_handle()
w = zav.Window(width=800, height=520)
w.root.set(padding=0, flex_direction="vertical")
box = w.create("box", width=40, height=40, fill=(40, 90, 200, 255))
w.root.add_child(box)
side = [0]


def swing():
    side[0] ^= 1
    box.animate("translate_x", 300.0 * side[0], 500, on_complete=swing)


if scenario == "flood":
    baseline = alone_turns_per_s()
    term = w.create("terminal", shell="yes", cols=80, rows=24)
    w.root.add_child(term)
    delays, posted = [], [0]
    done = threading.Event()

    def poster():
        while not done.is_set():
            t0 = time.monotonic()
            posted[0] += 1
            loop.call_soon(lambda t0=t0: delays.append(time.monotonic() - t0))
            time.sleep(0.01)

    rows = []

    def mark(i):
        rows.append((i, time.monotonic(), w.frame_stats()["frames"], sleeper.turns,
                     child_written("yes"), len(delays)))
        if len(rows) > 1:
            (_, t0, f0, s0, b0, d0), (_, t1, f1, s1, b1, d1) = rows[-2], rows[-1]
            dt = t1 - t0
            part = sorted(delays[d0:d1]) or [float("nan")]
            print(f"  {i:>2}/{checkpoints}  fps {(f1 - f0) / dt:6.1f}  MB/s {(b1 - b0) / dt / 1e6:6.1f}"
                  f"  turns {(s1 - s0) / dt / baseline * 100:5.1f} %"
                  f"  call_soon p99 {part[int(0.99 * (len(part) - 1))] * 1000:7.1f} ms"
                  f"  rss {rss_mb():6.1f} MB  fds {fd_count()}", flush=True)
        if i == checkpoints:
            stages = w.frame_stats()["recent"]["stage_ms"]
            print("  recent frames, mean ms per stage:",
                  ", ".join(f"{k} {v:.1f}" for k, v in stages.items()), flush=True)

    asked = []

    def ask_close():
        asked.append(time.monotonic())
        loop.call_soon(w.close)

    def driver():
        time.sleep(1.0)  # settle
        loop.call_soon(lambda: mark(0))
        for i in range(1, checkpoints + 1):
            time.sleep(span / checkpoints)
            loop.call_soon(lambda i=i: mark(i))
        time.sleep(0.2)
        done.set()
        ask_close()

    sleeper = Sleeper()
    threading.Thread(target=poster, daemon=True).start()
    threading.Thread(target=driver, daemon=True).start()
    swing()
    app.add_window(w)
    app.run()
    returned = time.monotonic()
    sleeper.end()
    (_, t0, f0, s0, b0, _), (_, t1, f1, s1, b1, _) = rows[0], rows[-1]
    dt = t1 - t0
    ran = sorted(delays)
    print(f"  span {dt:.1f} s: fps {(f1 - f0) / dt:.1f}, terminal took {(b1 - b0) / dt / 1e6:.1f} MB/s,"
          f" sleeping thread {(s1 - s0) / dt:.0f} turns/s of {baseline:.0f} alone"
          f" ({(s1 - s0) / dt / baseline * 100:.1f} %)")
    print(f"  call_soon delay: median {statistics.median(ran) * 1000:.1f} ms,"
          f" p99 {ran[int(0.99 * (len(ran) - 1))] * 1000:.1f} ms, max {ran[-1] * 1000:.1f} ms,"
          f" {posted[0] - len(ran)} of {posted[0]} never ran")
    print(f"  App.run returned {returned - asked[0]:.3f} s after the close was asked")
elif scenario == "exact":
    program = "import sys; sys.stdout.write('x' * 80000037 + 'END'); sys.stdout.flush(); import time; time.sleep(60)"
    script = "/tmp/zav_exact_%d.sh" % os.getpid()
    with open(script, "w") as f:
        f.write("#!/bin/sh\nexec %s -c %r\n" % (sys.executable, program))
    os.chmod(script, 0o755)
    term = w.create("terminal", shell=script, cols=80, rows=24)
    w.root.add_child(term)
    started = time.monotonic()
    result = []

    def check():
        text = term.get("text")
        if "END" in text or time.monotonic() - started > span * 5:
            last = [l for l in text.splitlines() if l.strip()]
            result.append((last[-1] if last else "", time.monotonic() - started))
            w.close()

    w.on("frame", check)
    swing()
    app.add_window(w)
    app.run()
    os.unlink(script)
    row, took = result[0]
    print(f"  last row exact: {row == 'x' * 37 + 'END'} ({row[-12:]!r}), {took:.1f} s")
"""


def run(display, scenario, span, checkpoints):
    subprocess.run([sys.executable, "-c", CHILD, scenario, str(span), str(checkpoints)],
                   env=child_env(display), timeout=span * 10 + 120, check=False)


def main(argv):
    span = float(arg(argv, "--span", "20"))
    checkpoints = int(arg(argv, "--checkpoints", "4"))
    with display_for_children() as display:
        for name in ("flood", "exact"):
            print(name, flush=True)
            run(display, name, span, checkpoints)


if __name__ == "__main__":
    main(sys.argv[1:])

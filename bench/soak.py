"""Long-running soak: repeats what a long-lived application does and prints the
process's resident memory (RSS) and open file descriptors as it goes, so a curve that
keeps rising shows a leak.

    python bench/soak.py                 # every scenario, each in its own process
    python bench/soak.py snapshots       # one scenario
    python bench/soak.py --scale 0.1     # a tenth of the iterations (quick look)

Each scenario prints one line per checkpoint: the iteration, RSS in MB and the number of
open fds (and, for terminals, live child processes and threads)."""

import gc
import os
import subprocess
import sys
import time

SCALE = 1.0


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def fd_count():
    return len(os.listdir("/proc/self/fd"))


def thread_count():
    return len(os.listdir("/proc/self/task"))


def child_count():
    me = str(os.getpid())
    n = 0
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[1] == me:
                        n += 1
            except OSError:
                pass
    return n


def report(name, i, extra=""):
    gc.collect()
    print(f"{name:12s} {i:>9d}  rss {rss_mb():8.1f} MB  fds {fd_count():4d}{extra}", flush=True)


def steps(total, points=5):
    total = max(1, int(total * SCALE))
    marks = {max(1, total * k // points) for k in range(1, points + 1)}
    return total, marks


def snapshots(zav):
    total, marks = steps(10_000)
    w = zav.Window(300, 200)
    w.root.add_child(w.create("text", text="row", width=100, height=20))
    w.snapshot()
    report("snapshots", 0)
    for i in range(1, total + 1):
        w.snapshot()
        if i in marks:
            report("snapshots", i)


def windows(zav):
    total, marks = steps(2_000)
    report("windows", 0)
    for i in range(1, total + 1):
        w = zav.Window(200, 100)
        box = w.create("box", width=50, height=50)
        box.on("click", lambda e, w=w: w)
        w.root.add_child(box)
        w.advance(16)
        del w, box
        if i in marks:
            report("windows", i)


def nodes(zav):
    total, marks = steps(1_000_000)
    batch = 10_000
    w = zav.Window(200, 100)
    report("nodes", 0)
    done = 0
    while done < total:
        parent = w.create("box")
        for _ in range(min(batch, total - done)):
            parent.add_child(w.create("box"))
        w.root.add_child(parent)
        w.advance(1)
        parent.remove()
        del parent
        before = done
        done += batch
        if any(before < m <= done for m in marks):
            report("nodes", done)


def terminals(zav):
    total, marks = steps(300)
    w = zav.Window(200, 100)
    extra = lambda: f"  children {child_count():3d}  threads {thread_count():3d}"
    report("terminals", 0, extra())
    for i in range(1, total + 1):
        t = w.create("terminal", shell="/bin/cat", cols=20, rows=5)
        t.destroy()
        del t
        if i in marks:
            time.sleep(0.05)
            report("terminals", i, extra())


def cursors(zav):
    total, marks = steps(30_000)
    w = zav.Window(200, 100)
    box = w.create("box")
    w.root.add_child(box)
    pixels = bytearray(64 * 64 * 4)
    report("cursors", 0)
    for i in range(1, total + 1):
        pixels[:8] = i.to_bytes(8, "little")  # a new image each time
        c = zav.CursorImage(pixels, 64, 64)
        if i % 2:
            box.set(cursor=c)
        del c
        if i in marks:
            report("cursors", i)


def rows(zav):
    total, marks = steps(1_000)
    w = zav.Window(200, 200)
    seen = []

    def materialize(i):
        row = w.create("box", label=str(i))
        row.on("click", lambda e: seen.append(row))
        return row

    vl = w.create("virtual_list", item_count=1_000_000, item_extent=20, materialize=materialize,
                  width=100, height=200)
    w.root.add_child(vl)
    w.advance(1)
    report("rows", 0)
    for i in range(1, total + 1):
        # a wheel step forward, then back at the far end, so rows keep being made
        w.simulate("wheel", x=50, y=100, delta_y=200.0 if (i // 400) % 2 == 0 else -200.0)
        w.advance(1)
        if i in marks:
            gc.collect()
            live = sum(1 for o in gc.get_objects() if type(o) is zav.Node)
            report("rows", i, f"  node handles {live:6d}  first row {vl.children()[0].get('label')}")


def subtrees(zav):
    total, marks = steps(10_000)
    w = zav.Window(200, 100)

    def build(i):
        # Three handles into one detached subtree, each held only by listeners stored for
        # the subtree's own nodes; nothing refers to them once this returns.
        top = w.create("box", label=str(i))
        mid = w.create("box")
        leaf = w.create("text", text="x")
        top.add_child(mid)
        mid.add_child(leaf)
        top.on("click", lambda e: (top, mid))
        mid.on("click", lambda e: (mid, leaf))
        leaf.on("pointer_down", lambda e: leaf)

    def handles():
        return sum(1 for o in gc.get_objects() if type(o) is zav.Node)

    report("subtrees", 0, f"  node handles {handles():6d}")
    for i in range(1, total + 1):
        build(i)
        if i in marks:
            gc.collect()
            report("subtrees", i, f"  node handles {handles():6d}")


def animations(zav):
    total, marks = steps(100_000)
    w = zav.Window(200, 100)
    box = w.create("box", width=10, height=10)
    w.root.add_child(box)
    report("animations", 0)
    for i in range(1, total + 1):
        box.animate("opacity", (i % 100) / 100, 5, on_complete=lambda: None)
        if i % 10 == 0:
            w.advance(10)
        if i in marks:
            report("animations", i)


SCENARIOS = {f.__name__: f for f in (snapshots, windows, nodes, terminals, cursors, rows,
                                     subtrees, animations)}


def main(argv):
    global SCALE
    if "--scale" in argv:
        k = argv.index("--scale")
        SCALE = float(argv[k + 1])
        del argv[k:k + 2]
    names = argv or list(SCENARIOS)
    if len(names) == 1:
        import zav
        SCENARIOS[names[0]](zav)
        return
    for name in names:
        subprocess.run([sys.executable, __file__, "--scale", str(SCALE), name], check=False)


if __name__ == "__main__":
    main(sys.argv[1:])

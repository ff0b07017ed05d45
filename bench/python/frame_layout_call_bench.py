"""Python-level figures for frames, layout, property calls and text measuring, zav only.

Run with the interpreter that has zav installed:

    python bench/python/frame_layout_call_bench.py            # everything but the run loop
    python bench/python/frame_layout_call_bench.py --loop     # also frames in a running App (own process)

Each figure is the median of several timed repetitions after a warm-up, in milliseconds.
The scene: 1,000 cards in a 40-column grid at 1280x800, each a rounded bordered box with a
blurred drop shadow, a two-stop gradient and a one-line label.
"""
import os
import random
import subprocess
import sys
import time

W, H = 1280, 800


def median_ms(fn, reps=7, warmup=1):
    for _ in range(warmup):
        fn()
    ts = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        ts.append((time.perf_counter() - t) * 1000)
    ts.sort()
    return ts[len(ts) // 2]


def report(name, ms):
    print(f"{name:<58} {ms:10.3f} ms", flush=True)


def cards(n=1000, seed=7):
    rnd = random.Random(seed)
    cols, cw, ch = 40, W / 40, 32.0
    for i in range(n):
        c1 = tuple(rnd.randrange(40, 255) for _ in range(3))
        c2 = tuple(rnd.randrange(40, 255) for _ in range(3))
        yield i, (i % cols) * cw + 2, (i // cols) * ch + 2, cw - 4, ch - 4, c1, c2


def tiled_cards(width, height):
    """The 1280x800 block of cards repeated to fill width x height."""
    block = list(cards())
    for dy in range(0, height, H):
        for dx in range(0, width, W):
            for i, x, y, cw, ch, a, b in block:
                yield i, x + dx, y + dy, cw, ch, a, b


def card_window(zav, shadows=True, dots=0, width=W, height=H):
    w = zav.Window(width=width, height=height)
    w.root.set(fill=(255, 255, 255, 255))
    boxes = []
    for i, x, y, cw, ch, a, b in tiled_cards(width, height):
        box = w.create("box", position="absolute", x=x, y=y, width=cw, height=ch, corner_radius=6.0,
                       stroke_color=(30, 30, 40, 255), stroke_width=1.0,
                       fill=zav.Gradient.linear([(0.0, (*a, 255)), (1.0, (*b, 255))], 90),
                       shadows=[((0, 0, 0, 51), 0, 2.0, 4.0, 0)] if shadows else [])
        box.add_child(w.create("text", text=f"item {i}", font_size=11.0, fill=(0, 0, 0, 255), wrap="none",
                               position="absolute", x=4, y=ch - 20, width=60, height=14))
        for k in range(dots):
            box.add_child(w.create("box", position="absolute", x=4 + 6 * k, y=3, width=4, height=4,
                                   corner_radius=2, fill=(255, 255, 255, 200)))
        w.root.add_child(box)
        boxes.append(box)
    w.advance(0)
    return w, boxes


def frames(zav):
    for shadows in (True, False):
        w, _ = card_window(zav, shadows)
        for scale in (1.0, 2.0):
            report(f"full frame (snapshot), scale {scale:g}, {'with' if shadows else 'no'} shadows",
                   median_ms(lambda: w.snapshot(scale=scale), reps=9, warmup=2))


def setters(zav):
    w = zav.Window(width=400, height=300)
    box = w.create("box", width=100, height=50, fill=(200, 0, 0, 255))
    w.root.add_child(box)
    vals = [0.25, 0.75] * 50_000
    widths = [100.0, 120.0] * 50_000

    def opacity():
        s = box.set
        for v in vals:
            s(opacity=v)

    def width():
        s = box.set
        for v in widths:
            s(width=v)

    report("100,000 node.set(opacity=...)", median_ms(opacity, reps=5))
    report("100,000 node.set(width=...)", median_ms(width, reps=5))

    # The other hot calls of tree building, each 10,000 times into one window (the nodes
    # made are dropped after the clock stops).
    def creates(**props):
        c = w.create
        t = time.perf_counter()
        made = [c("box", **props) for _ in range(10_000)]
        ms = (time.perf_counter() - t) * 1000
        del made
        return ms

    def add_children():
        kids = [w.create("box") for _ in range(10_000)]
        parent = w.create("box")
        add = parent.add_child
        t = time.perf_counter()
        for k in kids:
            add(k)
        return (time.perf_counter() - t) * 1000

    report("10,000 window.create(\"box\")", sorted(creates() for _ in range(5))[2])
    report("10,000 window.create(\"box\", width=, height=, flex_grow=)",
           sorted(creates(width=10, height=8, flex_grow=1) for _ in range(5))[2])
    report("10,000 node.add_child(...)", sorted(add_children() for _ in range(5))[2])


def build_flex(w, n):
    """Rows of 100 fixed-size, growing leaves under one vertical box; returns the leaves."""
    root = w.create("box", flex_direction="vertical", width=W)
    leaves = []
    for _ in range(n // 100):
        r = w.create("box", flex_direction="horizontal", padding=2, column_gap=1, flex_wrap="no_wrap")
        for _ in range(100):
            leaf = w.create("box", width=10, height=8, flex_grow=1)
            r.add_child(leaf)
            leaves.append(leaf)
        root.add_child(r)
    w.root.add_child(root)
    return leaves


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def flex_memory_child(n):
    """Resident memory a fresh process gains per node (leaves and rows) building the tree."""
    import zav
    w = zav.Window(width=W, height=H)
    before = resident_bytes()
    leaves = build_flex(w, n)
    per_node = (resident_bytes() - before) / (n + n // 100 + 1)
    print(f"{f'flex tree {n:,} leaves: resident bytes per node':<58} {per_node:10.0f} B", flush=True)
    del leaves


def layout(zav):
    for n in (10_000, 100_000):
        w = zav.Window(width=W, height=H)
        t = time.perf_counter()
        leaves = build_flex(w, n)
        report(f"flex tree {n:,} leaves: build from Python", (time.perf_counter() - t) * 1000)
        leaf = leaves[len(leaves) // 2]
        t = time.perf_counter()
        w.advance(0)
        leaf.get("layout_x")
        report(f"flex tree {n:,} leaves: layout computed", (time.perf_counter() - t) * 1000)

    w = zav.Window(width=W, height=H)
    t = time.perf_counter()
    root = w.create("box", flex_direction="vertical", width=W, display="grid",
                    grid_template_columns="repeat(100, 1fr)", gap=1, padding=2)
    leaves = [w.create("box", height=6) for _ in range(10_000)]
    for leaf in leaves:  # 10,000 children of one node
        root.add_child(leaf)
    w.root.add_child(root)
    report("grid 100x100: build from Python", (time.perf_counter() - t) * 1000)
    t = time.perf_counter()
    w.advance(0)
    leaves[5000].get("layout_x")
    report("grid 100x100: full layout", (time.perf_counter() - t) * 1000)
    ts = []
    for i in range(5):
        leaves[5000].set(width=11 + i)
        t = time.perf_counter()
        w.advance(0)
        leaves[5000].get("layout_x")
        ts.append((time.perf_counter() - t) * 1000)
    report("grid 100x100: relayout after one leaf changes", sorted(ts)[2])


def text(zav):
    rnd = random.Random(3)
    words = ["alpha", "beta", "gamma", "delta", "window", "layout", "render", "frame", "shadow", "item",
             "paint", "text", "node", "tree", "pixel", "glyph", "zoom", "scroll"]
    labels = [f"{rnd.choice(words)} {i} {rnd.choice(words)}" for i in range(1000)]
    para = " ".join(rnd.choice(words) for _ in range(3000))[:10_000]
    paras = [f"{k} " + para[:-len(str(k)) - 1] for k in range(100)]
    w = zav.Window(width=100, height=100)
    m = w.measure_text
    report("measure 1,000 labels", median_ms(lambda: [m(s, font_size=11.0) for s in labels], reps=5))
    it = iter(range(10**9))
    report("10,000-character paragraph wrapped at 600 px",
           median_ms(lambda: m(paras[next(it) % 100], font_size=11.0, max_width=600.0), reps=5))


def run_changing_one(zav, w, boxes, frames):
    """Runs `frames` frames of App.run on `w`, changing the fill of one of `boxes` in each;
    returns the frame records."""
    recs = []

    def on_frame(e):
        recs.append(e.stats)
        i = len(recs)
        boxes[(i * 37) % len(boxes)].set(fill=(i % 256, 90, 200, 255))

    w.on("frame", on_frame)
    app = zav.App()
    app.add_window(w)
    app.run(max_frames=frames)
    return recs


def loop_child(partial):
    """One App.run() per process: frames of the 5,001-node card tree, one card changed per frame."""
    import statistics
    if not os.environ.get("DISPLAY"):
        os.environ.setdefault("SDL_VIDEODRIVER", "offscreen")
    import zav
    w, boxes = card_window(zav, True, dots=3)
    w.set(partial_redraw=partial)
    recs = run_changing_one(zav, w, boxes, 40)[3:]
    kind = "one card changed" if partial else "full frame"
    for key in ("draw_ms", "total_ms"):
        report(f"run loop, 5,001 nodes, {kind}: {key}", statistics.median(r[key] for r in recs))


def main(argv):
    if "--loop-child" in argv:
        loop_child(argv[argv.index("--loop-child") + 1] == "partial")
        return
    if "--flex-memory-child" in argv:
        flex_memory_child(int(argv[argv.index("--flex-memory-child") + 1]))
        return
    import zav
    frames(zav)
    setters(zav)
    layout(zav)
    subprocess.run([sys.executable, __file__, "--flex-memory-child", "100000"], check=True)
    text(zav)
    if "--loop" in argv:
        for mode in ("full", "partial"):
            subprocess.run([sys.executable, __file__, "--loop-child", mode], check=True)


if __name__ == "__main__":
    main(sys.argv[1:])

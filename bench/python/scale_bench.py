"""How costs grow with the tree: one line per size, so that growth shows at a glance.

    python bench/python/scale_bench.py pointer        # a pointer move onto another box
    python bench/python/scale_bench.py flex_one       # relayout after one leaf changes
    python bench/python/scale_bench.py flex_width     # full flex relayout (container width), per leaf
    python bench/python/scale_bench.py grid           # first grid layout, per item
    python bench/python/scale_bench.py frame_one      # a frame after one box's fill changes
    python bench/python/scale_bench.py memory_box     # bytes per box node after the first frame
    python bench/python/scale_bench.py memory_text    # bytes per 20-character text node
    python bench/python/scale_bench.py all [--sizes 1000,10000,100000]

Every size runs in a process of its own (a fresh heap for the memory figures). Times are
medians over many repetitions after a warm-up.
"""
import gc
import os
import random
import statistics
import subprocess
import sys
import time

from frame_layout_call_bench import build_flex, run_changing_one

W, H = 1280, 800
DEFAULT_SIZES = {
    "pointer": [1000, 10000, 100000],
    "flex_one": [1000, 10000, 100000],
    "flex_width": [1000, 10000, 100000],
    "grid": [1000, 10000, 100000, 1000000],
    "frame_one": [1000, 100000, 1000000],
    "memory_box": [1000, 10000, 100000],
    "memory_text": [1000, 20000],
}


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def median_over(fn, budget_s=2.0, lo=15, hi=2000, warmup=3):
    for _ in range(warmup):
        fn()
    ts, end = [], time.perf_counter() + budget_s
    while len(ts) < hi and (len(ts) < lo or time.perf_counter() < end):
        ts.append(timed(fn))
    return statistics.median(ts)


def pointer(zav, n):
    """Boxes 4x4 at a 5 px pitch in rows of 256, each with enter and leave listeners; a
    move goes onto another visible box."""
    cols = 256
    w = zav.Window(width=W, height=H)
    w.root.set(padding=0)
    col = w.create("box", position="absolute", x=0, y=0, width=W, flex_direction="vertical")
    hits = [0]

    def enter():
        hits[0] += 1
    rows = (n + cols - 1) // cols
    for r in range(rows):
        row = w.create("box", flex_direction="horizontal", height=5)
        for _ in range(min(cols, n - r * cols)):
            b = w.create("box", width=4, height=4, margin_right=1)
            b.on("pointer_enter", enter)
            b.on("pointer_leave", lambda: None)
            row.add_child(b)
        col.add_child(row)
    w.root.add_child(col)
    w.advance(0)
    rnd = random.Random(3)
    vis = min(rows, H // 5)
    pts = [(rnd.randrange(min(cols, n)) * 5 + 2.0, rnd.randrange(vis) * 5 + 2.0) for _ in range(4096)]
    i = [0]

    def move():
        x, y = pts[i[0] % len(pts)]
        i[0] += 1
        w.simulate("pointer_move", x=x, y=y)
    t = median_over(move)
    assert hits[0] >= i[0] * 0.9
    return t * 1e6, "us per move"


def flex_tree(zav, n):
    w = zav.Window(width=W, height=H)
    w.root.set(padding=0)
    leaves = build_flex(w, n)
    w.advance(0)
    return w, leaves[0].parent().parent(), leaves


def flex_one(zav, n):
    """Rows of 100 growing leaves; one leaf in the middle changes its width."""
    w, _, leaves = flex_tree(zav, n)
    leaf = leaves[len(leaves) // 2]
    k = [0]

    def change():
        k[0] += 1
        leaf.set(width=11 + k[0] % 20)
        w.advance(0)
        leaf.get("layout_x")
    return median_over(change, lo=21) * 1e3, "ms per relayout"


def flex_width(zav, n):
    """The same rows; the column's width changes, so every leaf is laid out again."""
    w, root, leaves = flex_tree(zav, n)
    k = [0]

    def change():
        k[0] += 1
        root.set(width=W - 1 - k[0] % 40)
        w.advance(0)
        leaves[-1].get("layout_x")
    return median_over(change, lo=11, budget_s=3.0) * 1e9 / n, "ns per leaf"


def grid(zav, n):
    """repeat(100, 1fr) columns; the first layout of a freshly built tree."""
    ts = []
    for _ in range(5 if n <= 10000 else 3 if n <= 100000 else 1):
        w = zav.Window(width=W, height=H)
        w.root.set(padding=0)
        root = w.create("box", width=W, display="grid", grid_template_columns="repeat(100, 1fr)", gap=1,
                        padding=2)
        leaf = None
        for i in range(n):
            item = w.create("box", height=6)
            root.add_child(item)
            if i == n // 2:
                leaf = item
        del item
        w.root.add_child(root)
        ts.append(timed(lambda: (w.advance(0), leaf.get("layout_x"))))
        del w, root, leaf
        gc.collect()
    return statistics.median(ts) * 1e9 / n, "ns per item"


def frame_one(zav, n):
    """Boxes 4x4 in rows of 256, rows 200 px apart (so beyond the first thousand boxes the
    tree lies below the window), and a small scroll view on top; each frame of App.run
    changes the fill of one visible box. The figure is the median frame time of the partial
    frames."""
    os.environ.pop("DISPLAY", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    os.environ["SDL_VIDEODRIVER"] = "offscreen"
    cols, frames = 256, 60
    w = zav.Window(width=W, height=H)
    w.root.set(padding=0, fill=(255, 255, 255, 255))
    col = w.create("box", position="absolute", x=0, y=0, width=W, flex_direction="vertical")
    first = []
    for r in range((n + cols - 1) // cols):
        row = w.create("box", flex_direction="horizontal", height=200, align_items="start")
        for c in range(min(cols, n - r * cols)):
            b = w.create("box", width=4, height=4, margin_right=1, fill=((r * 7 + c) % 256, 80, 160, 255),
                         stroke_color=(0, 0, 0, 255), stroke_width=1, corner_radius=1)
            row.add_child(b)
            if len(first) < 1000:
                first.append(b)
        col.add_child(row)
    w.root.add_child(col)
    view = w.create("scroll_view", position="absolute", x=1200, y=0, width=60, height=40)
    view.add_child(w.create("box", width=60, height=200))
    w.root.add_child(view)
    w.set(partial_redraw=True)
    recs = run_changing_one(zav, w, first, frames)
    part = [r["total_ms"] for r in recs[5:] if r["redraw"] == "partial"]
    assert len(part) >= frames // 2, [r["redraw"] for r in recs]
    return statistics.median(part), "ms per frame"


def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory(zav, n, kind):
    w = zav.Window(width=W, height=H)
    warm = [w.create("text", text="label 0123456789abcd", font_size=11, wrap="none"),
            w.create("box", position="absolute", x=0, y=20, width=4, height=4, fill=(0, 80, 160, 255),
                     stroke_color=(0, 0, 0, 255), stroke_width=1, corner_radius=1)]
    for node in warm:
        w.root.add_child(node)
    w.advance(0)
    w.snapshot()
    for node in warm:
        node.remove()
    del warm, node
    w.advance(0)
    gc.collect()
    before = rss()
    for i in range(n):
        x, y = (i % 250) * 5.0, (i // 250) * 5.0
        if kind == "box":
            node = w.create("box", position="absolute", x=x, y=y, width=4, height=4, fill=(i % 256, 80, 160, 255),
                            stroke_color=(0, 0, 0, 255), stroke_width=1, corner_radius=1)
        else:
            node = w.create("text", text=f"label 0123456789{i:05d}"[:20], position="absolute", x=x, y=y,
                            font_size=11, fill=(0, 0, 0, 255), wrap="none")
        w.root.add_child(node)
    del node
    gc.collect()
    w.advance(0)
    w.snapshot()
    gc.collect()
    return (rss() - before) / n, "bytes per node"


KINDS = {
    "pointer": pointer,
    "flex_one": flex_one,
    "flex_width": flex_width,
    "grid": grid,
    "frame_one": frame_one,
    "memory_box": lambda zav, n: memory(zav, n, "box"),
    "memory_text": lambda zav, n: memory(zav, n, "text"),
}


def one(kind, n):
    import zav
    value, unit = KINDS[kind](zav, n)
    print(f"{kind:12} {n:>9,} {value:12.4g} {unit}", flush=True)


def main():
    args = sys.argv[1:]
    if args and args[0] == "--one":
        one(args[1], int(args[2]))
        return
    kind = args[0] if args else "all"
    sizes = None
    if "--sizes" in args:
        sizes = [int(s) for s in args[args.index("--sizes") + 1].split(",")]
    for k in (KINDS if kind == "all" else [kind]):
        for n in sizes or DEFAULT_SIZES[k]:
            subprocess.run([sys.executable, __file__, "--one", k, str(n)], check=True)


if __name__ == "__main__":
    main()

"""Timings of tree edits and frees that must stay linear in what they touch:

- a chain built top-down (`parent.add_child(c); parent = c`) at several depths;
- dropping the handles of an attached chain;
- dropping 500 detached nodes while 50,000 listeners sit on other nodes;
- a frame of a 1,000,000-row list whose `size_hint` fails at the last row (after the
  first failure, later frames must not measure again);
- dropping, one by one, the handles of the 100,000 children of a detached box, and 50,000
  children held only by their own listeners, collected (the subtree stays under the size
  past which the collector leaves a subtree alone);
- a full collection while 200,000 handles are held (the collector's view of the handles is
  brought up to date first), and building and dropping 10,000 detached subtrees whose
  three handles are held only by their own listeners.

    python bench/tree_lifetimes.py
"""

import os
import time
import weakref

import zav


def timed(fn):
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def chain(depth):
    w = zav.Window()
    handles = []

    def build():
        parent = w.root
        for _ in range(depth):
            c = w.create("box")
            parent.add_child(c)
            handles.append(c)
            parent = c

    built = timed(build)
    dropped = timed(handles.clear)
    print(f"chain depth {depth:>7d}: build top-down {built:7.3f} s, drop handles {dropped:7.3f} s")


def prune():
    w = zav.Window()
    for _ in range(50_000):
        b = w.create("box")
        w.root.add_child(b)
        b.on("click", lambda e: None)
    loose = [w.create("box") for _ in range(500)]
    print(f"drop 500 detached nodes beside 50,000 listeners: {timed(loose.clear):.4f} s")


def failing_hints():
    w = zav.Window(200, 200)
    n = 1_000_000
    rows = w.create("virtual_list", item_count=n, width=100, height=200,
                    size_hint=lambda i: -1 if i == n - 1 else 20.0,
                    materialize=lambda i: w.create("box"))
    w.root.add_child(rows)
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(2)
    os.dup2(devnull, 2)  # the one logged failure
    try:
        first = timed(lambda: w.advance(16))
        later = min(timed(lambda: w.advance(16)) for _ in range(5))
    finally:
        os.dup2(saved, 2)
    print(f"1,000,000 rows, size_hint failing at the last: first frame {first:.3f} s, "
          f"later frames {later:.4f} s")


def wide_detached():
    import gc
    w = zav.Window()

    class Marker:
        pass

    marker = Marker()
    freed = weakref.ref(marker)

    def build(listeners):
        n = 50_000 if listeners else 100_000
        top = w.create("box")
        kids = []
        for _ in range(n):
            c = w.create("box")
            top.add_child(c)
            if listeners:
                c.on("click", lambda e, c=c, m=marker: c)
            else:
                kids.append(c)
        return top, kids

    top, kids = build(False)
    del top
    dropped = timed(kids.clear)
    top, _ = build(True)
    del top, marker
    collected = timed(gc.collect)
    assert freed() is None
    print(f"detached box with 100,000 children: dropping their handles {dropped:.3f} s; "
          f"with 50,000 held only by their own listeners: collected {collected:.3f} s")


def held_handles():
    import gc
    w = zav.Window()
    detached = [w.create("box") for _ in range(100_000)]
    attached = [w.create("box") for _ in range(100_000)]
    for b in attached:
        w.root.add_child(b)
    full = min(timed(gc.collect) for _ in range(3))

    def build():
        top, mid, leaf = w.create("box"), w.create("box"), w.create("box")
        top.add_child(mid)
        mid.add_child(leaf)
        top.on("click", lambda e: (top, mid))
        mid.on("click", lambda e: (mid, leaf))
        leaf.on("click", lambda e: leaf)

    def cycles():
        for _ in range(10_000):
            build()
        gc.collect()

    print(f"full collection with 200,000 handles held: {full:.3f} s; 10,000 self-held "
          f"subtrees built and collected: {timed(cycles):.3f} s")
    del detached, attached


if __name__ == "__main__":
    for depth in (10_000, 20_000, 200_000):
        chain(depth)
    prune()
    failing_hints()
    wide_detached()
    held_handles()

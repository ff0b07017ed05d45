"""Snapshot time of a label holding one long unbroken run of text, by length.

A pasted hash, URL or base64 blob has no break point: the label lays it out as one line far
wider than its 200-pixel box, of which about 25 characters show. Drawing should cost what
shows, and laying out should grow linearly with the length.

    python bench/python/long_text_bench.py [--reps 5]

For each length and wrap mode it prints the first snapshot (layout and drawing) and the
median of later ones (drawing only), in milliseconds, and the same text with spaces for
comparison.
"""
import argparse
import statistics
import time

import zav

SIZES = (12_500, 25_000, 50_000, 100_000)


def timed(fn):
    t = time.perf_counter()
    fn()
    return (time.perf_counter() - t) * 1000


def label_window(text, wrap):
    win = zav.Window(width=300, height=100)
    win.root.add_child(win.create("text", text=text, width=200, wrap=wrap))
    return win


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--reps", type=int, default=5)
    args = ap.parse_args()
    print(f"{'text':<10} {'wrap':<5} {'chars':>8} {'first ms':>10} {'again ms':>10}")
    for kind, unit in (("unbroken", "abcd"), ("spaced", "abc ")):
        for wrap in ("word", "none"):
            for n in SIZES:
                win = label_window(unit * (n // 4), wrap)
                first = timed(win.snapshot)
                again = statistics.median(timed(win.snapshot) for _ in range(args.reps))
                print(f"{kind:<10} {wrap:<5} {n:>8} {first:>10.1f} {again:>10.1f}", flush=True)


if __name__ == "__main__":
    main()

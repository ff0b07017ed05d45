"""Cost of one edit in a long code text, by document length.

The code text of text_scroll_bench.py (a colour span per token) in a 1280x800 scroll_view,
as a multi-line text_input with syntax_spans ("editor", a key typed in the middle of the
document, then Enter, then Backspace, the spans after the caret moved by the highlighter
in the same frame) and as a text node ("text", its text and spans set
with one character inserted in the middle, the spans moved as a highlighter would move
them). An edit should cost what it changed: about the same at 10,000 lines as at 100.

    python bench/python/text_edit_bench.py [--edits 12] [--lines 100 1000 10000]

Prints the median milliseconds from the edit to its window snapshot (the event or the
property set, then the drawing), and a snapshot without an edit for comparison.
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from text_scroll_bench import view  # noqa: E402

import zav  # noqa: E402


def timed(fn):
    t = time.perf_counter()
    fn()
    return (time.perf_counter() - t) * 1000


def setup(variant, n):
    w, sv, node, text, spans, lh = view(zav, variant, n)
    mid = text.index("\n", len(text) // 2) - 5
    sv.set(scroll_offset=lh * (text.count("\n", 0, mid) - 20))
    w.snapshot()
    return w, node, text, spans, mid


def edit_ms(variant, n, edits):
    w, node, text, spans, mid = setup(variant, n)
    times = []
    if variant == "editor":
        w.simulate("focus", node=node)
        node.set(selection=(mid, mid))
        w.snapshot()
        keys = [("input", {"text": "x"}), ("key_down", {"key": "enter"}), ("key_down", {"key": "backspace"})]
        def key(kind, args):
            nonlocal spans
            before = len(node.get("text"))
            w.simulate(kind, **args)
            moved = len(node.get("text")) - before
            spans = [(a + moved * (a >= mid), b + moved * (b > mid), c) for a, b, c in spans]
            node.set(syntax_spans=spans)
            w.snapshot()

        for i in range(edits):
            times.append(timed(lambda: key(*keys[i % 3])))
    else:
        for i in range(edits):
            text = text[:mid] + "x" + text[mid:]
            spans = [(a + (a >= mid), b + (b > mid), c) for a, b, c in spans]
            wrapped = [(a, b, {"color": c}) for a, b, c in spans]
            times.append(timed(lambda: (node.set(text=text, spans=wrapped), w.snapshot())))
    still = statistics.median(timed(w.snapshot) for _ in range(5))
    return statistics.median(times), still


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--edits", type=int, default=12)
    ap.add_argument("--lines", type=int, nargs="+", default=[100, 1_000, 10_000])
    args = ap.parse_args()
    print(f"{'variant':<8} {'lines':>7} {'edit ms':>10} {'no edit ms':>11}")
    for variant in ("editor", "text"):
        for n in args.lines:
            e, s = edit_ms(variant, n, args.edits)
            print(f"{variant:<8} {n:>7} {e:>10.2f} {s:>11.2f}", flush=True)


if __name__ == "__main__":
    main()

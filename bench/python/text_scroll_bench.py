"""Frame time of a long code text scrolled by one line per frame, by document length.

A monospace code text (a colour span per token, as a highlighter gives) of N lines fills a
1280x800 scroll_view, in two forms: a text node ("text") and a multi-line text_input with
syntax_spans ("editor"). Each frame of App.run (offscreen video, partial redraw) moves the
scroll offset by one line, cycling over the first 40 lines so every length shows the same
lines. A frame should cost what is seen: the same at 10,000 lines as at 100.

    python bench/python/text_scroll_bench.py [--frames 40] [--lines 100 1000 10000]

Prints the median total_ms of the frame records after 5 warm-up frames, per variant and
length, and of its two largest parts: draw_ms (the scroll blit and the exposed strip drawn)
and present_ms (the window's pixels moved and the strip shown).
"""
import argparse
import os
import random
import statistics
import subprocess
import sys

FAMILY, SIZE, CYCLE = "Hack", 13, 40
KW = ["let", "fn", "return", "if", "else", "for", "while", "match", "struct", "impl"]
COL = {"kw": (198, 120, 221, 255), "id": (220, 220, 220, 255), "num": (209, 154, 102, 255),
       "str": (152, 195, 121, 255), "punct": (171, 178, 191, 255), "com": (92, 99, 112, 255),
       "fn": (97, 175, 239, 255)}


def code(n_lines, seed=11):
    """A code-like text and its (start, end, rgba) token spans."""
    rnd = random.Random(seed)
    parts, spans, pos = [], [], 0
    for i in range(n_lines):
        toks = [("    " * rnd.randrange(0, 4), None), (rnd.choice(KW), "kw"), (" ", None),
                (f"name_{rnd.randrange(1000)}", "id"), (" = ", "punct"), (f"call_{rnd.randrange(100)}", "fn"),
                ("(", "punct"), (str(rnd.randrange(100000)), "num"), (", ", "punct"),
                ('"text %d"' % rnd.randrange(100), "str"), (");", "punct")]
        if rnd.random() < 0.3:
            toks.append((" // note %d on line %d" % (rnd.randrange(1000), i), "com"))
        line = ""
        for t, k in toks:
            if k:
                spans.append((pos + len(line), pos + len(line) + len(t), COL[k]))
            line += t
        parts.append(line)
        pos += len(line) + 1
    return "\n".join(parts), spans


def view(zav, variant, n):
    """A 1280x800 window whose scroll_view holds the code text of n lines as a text node or
    a multi-line text_input: (window, scroll view, node, text, spans, line height)."""
    text, spans = code(n)
    w = zav.Window(width=1280, height=800)
    w.root.set(padding=0, fill=(40, 44, 52, 255))
    lh = w.measure_text("x", font_family=FAMILY, font_size=SIZE)[1]
    tw, th = w.measure_text(text, font_family=FAMILY, font_size=SIZE, wrap="none")
    sv = w.create("scroll_view", width=1280, height=800)
    size = dict(width=int(tw) + 1, height=int(th) + 1, font_family=FAMILY, font_size=SIZE)
    if variant == "text":
        node = w.create("text", text=text, wrap="none", fill=(220, 220, 220, 255),
                        spans=[(a, b, {"color": c}) for a, b, c in spans], **size)
    else:
        node = w.create("text_input", text=text, multiline=True, padding=0,
                        syntax_spans=spans, **size)
    sv.add_child(node)
    w.root.add_child(sv)
    return w, sv, node, text, spans, lh


def frame_ms(zav, variant, n, frames):
    w, sv, node, text, spans, lh = view(zav, variant, n)
    w.set(partial_redraw=True)
    recs = []

    def on_frame(e):
        recs.append(e.stats)
        sv.set(scroll_offset=lh * (len(recs) % CYCLE))

    w.on("frame", on_frame)
    app = zav.App()
    app.add_window(w)
    app.run(max_frames=frames)
    counted = [r for r in recs[5:] if r["redraw"] != "nothing"]
    assert counted, [r["redraw"] for r in recs]
    return [statistics.median(r[k] for r in counted) for k in ("total_ms", "draw_ms", "present_ms")]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--frames", type=int, default=40)
    ap.add_argument("--lines", type=int, nargs="+", default=[100, 1_000, 10_000])
    ap.add_argument("--one", nargs=2, metavar=("VARIANT", "LINES"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.one:
        # One event loop per process: each figure is taken in a child process.
        for var in ("DISPLAY", "WAYLAND_DISPLAY"):
            os.environ.pop(var, None)
        os.environ["SDL_VIDEODRIVER"] = "offscreen"
        import zav

        print(*frame_ms(zav, args.one[0], int(args.one[1]), args.frames))
        return
    print(f"{'variant':<8} {'lines':>7} {'frame ms':>10} {'draw ms':>9} {'present ms':>11}")
    for variant in ("text", "editor"):
        for n in args.lines:
            out = subprocess.run([sys.executable, __file__, "--one", variant, str(n), "--frames", str(args.frames)],
                                 capture_output=True, text=True, check=True).stdout
            total, draw, present = (float(v) for v in out.split()[-3:])
            print(f"{variant:<8} {n:>7} {total:>10.2f} {draw:>9.2f} {present:>11.2f}", flush=True)


if __name__ == "__main__":
    main()

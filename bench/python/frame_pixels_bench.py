"""Full-frame snapshot time per pixel as the frame grows, on a card scene.

The scene: cards in a 40-column grid, each a rounded bordered box with a blurred drop shadow,
a two-stop linear gradient and a one-line label; 1,000 cards fill 1280x800, and larger windows
repeat that block. A frame is `Window.snapshot(scale=...)`: lay out, build the scene, raster,
return straight-alpha bytes. Cost should follow the pixels: the time per pixel at 2560x1600
scale 2 should stay near the one at 1280x800 scale 2 (at scale 1 the per-node work, the same
at either scale, still weighs).

    python bench/python/frame_pixels_bench.py [--reps 9] [--no-shadows]

Prints one line per size: window, scale, pixels, median ms, ns per pixel.
"""
import argparse
import random
import statistics
import time

import zav

BLOCK_W, BLOCK_H, COLS = 1280, 800, 40
SIZES = ((1280, 800, 1.0), (1280, 800, 2.0), (2560, 1600, 1.0), (2560, 1600, 2.0))


def cards(width, height, seed=7):
    rnd = random.Random(seed)
    cw, ch = BLOCK_W / COLS, 32.0
    block = []
    for i in range(1000):
        c1 = tuple(rnd.randrange(40, 255) for _ in range(3))
        c2 = tuple(rnd.randrange(40, 255) for _ in range(3))
        block.append(((i % COLS) * cw + 2, (i // COLS) * ch + 2, c1, c2, f"item {i}"))
    for dy in range(0, height, BLOCK_H):
        for dx in range(0, width, BLOCK_W):
            for x, y, c1, c2, label in block:
                yield x + dx, y + dy, cw - 4, ch - 4, c1, c2, label


def card_window(width, height, shadows):
    win = zav.Window(width=width, height=height)
    win.root.set(fill=(255, 255, 255, 255))
    for x, y, w, h, c1, c2, label in cards(width, height):
        box = win.create("box", position="absolute", x=x, y=y, width=w, height=h,
                         corner_radius=6.0, stroke_color=(30, 30, 40, 255), stroke_width=1.0,
                         fill=zav.Gradient.linear([(0.0, (*c1, 255)), (1.0, (*c2, 255))], 90),
                         shadows=[((0, 0, 0, 51), 0, 2.0, 4.0, 0)] if shadows else [])
        box.add_child(win.create("text", text=label, font_size=11.0, fill=(0, 0, 0, 255),
                                 wrap="none", position="absolute", x=4, y=h - 20, width=60,
                                 height=14))
        win.root.add_child(box)
    win.advance(0)
    return win


def median_ms(fn, reps, warmup=2):
    for _ in range(warmup):
        fn()
    ts = []
    for _ in range(reps):
        t = time.perf_counter()
        fn()
        ts.append((time.perf_counter() - t) * 1000)
    return statistics.median(ts)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("--no-shadows", action="store_true")
    args = ap.parse_args()
    print(f"{'window':>10} {'scale':>5} {'pixels':>10} {'ms':>8} {'ns/pixel':>9}")
    for width, height, scale in SIZES:
        win = card_window(width, height, not args.no_shadows)
        ms = median_ms(lambda: win.snapshot(scale=scale), args.reps)
        pixels = round(width * scale) * round(height * scale)
        print(f"{width}x{height:<5} {scale:>5g} {pixels:>10} {ms:>8.1f} {ms * 1e6 / pixels:>9.2f}",
              flush=True)


if __name__ == "__main__":
    main()

"""Full-frame snapshot time per pixel as the frame grows, on the card scene.

The scene is frame_layout_call_bench's: 1,000 cards fill 1280x800 (each a rounded bordered box
with a blurred drop shadow, a two-stop linear gradient and a one-line label), and larger
windows repeat that block. A frame is `Window.snapshot(scale=...)`: lay out, build the scene,
raster, return straight-alpha bytes. Cost should follow the pixels: the time per pixel at
2560x1600 scale 2 should stay near the one at 1280x800 scale 2 (at scale 1 the per-card work,
the same at either scale, weighs more).

    python bench/python/frame_pixels_bench.py [--reps 9] [--no-shadows]

Prints one line per size: window, scale, pixels, median ms, ns per pixel.
"""
import argparse

import zav
from frame_layout_call_bench import card_window, median_ms

SIZES = ((1280, 800, 1.0), (1280, 800, 2.0), (2560, 1600, 1.0), (2560, 1600, 2.0))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("--no-shadows", action="store_true")
    args = ap.parse_args()
    print(f"{'window':>10} {'scale':>5} {'pixels':>10} {'ms':>8} {'ns/pixel':>9}")
    for width, height, scale in SIZES:
        win, _ = card_window(zav, not args.no_shadows, width=width, height=height)
        ms = median_ms(lambda: win.snapshot(scale=scale), reps=args.reps, warmup=2)
        pixels = round(width * scale) * round(height * scale)
        print(f"{width}x{height:<5} {scale:>5g} {pixels:>10} {ms:>8.1f} {ms * 1e6 / pixels:>9.2f}",
              flush=True)


if __name__ == "__main__":
    main()

"""Pass rate of a folder of reference-rendered SVG documents, drawn through the Python API.

The folder holds `<category>/<feature>/<name>.svg` with `<name>.png` beside each (the shared
fixtures' layout). Each document is set on an svg node the size of its reference and
snapshotted; the two images are compared as 8-bit straight RGBA. A pixel differs when a
channel is off by more than the tolerance (16; pixels transparent in both are equal), and a
document passes with at most 1 % of its pixels differing. The strict count (tolerance 1, no
pixel) is printed too. A document the node refuses counts as an empty image.

Fonts: every .ttf/.otf/.ttc/.otc under `--fonts` (by default a `fonts` folder in or beside
the corpus) is registered first, the way a corpus with its own fonts is run.

    python bench/svg/fixture_pass_rate.py [ROOT] [--text] [--fonts DIR] [--show-failures]

`--text` keeps only documents with text content (text, tspan, textPath or tref) and prints
the applicable count even when it is zero. Prints one line per feature folder, then the
total; exits 0.
"""
import argparse
import os
import pathlib
import re
import sys
from collections import defaultdict

import numpy as np
from PIL import Image

import zav

DEFAULT_ROOT = pathlib.Path(os.environ.get("ZAV_SHARED_DIR") or
                            pathlib.Path(__file__).resolve().parents[3] / "shared") / "svg-fixtures"
TEXT = re.compile(rb"<(?:[\w.-]+:)?(?:text|tspan|textPath|tref)[\s/>]")
FONT_SUFFIXES = {".ttf", ".otf", ".ttc", ".otc"}


def register_fonts(folder):
    names = []
    for f in sorted(folder.rglob("*")):
        if f.suffix.lower() in FONT_SUFFIXES:
            try:
                names += zav.register_font(f.read_bytes())
            except ValueError as e:
                print(f"font not registered: {f.name}: {e}", file=sys.stderr)
    return names


def render(svg, w, h):
    win = zav.Window(width=w, height=h)
    win.root.set(padding=0)
    try:
        node = win.create("svg", svg=svg, width=w, height=h)
    except ValueError as e:
        return np.zeros((h, w, 4), np.int16), str(e)
    win.root.add_child(node)
    rgba, sw, sh = win.snapshot(scale=1.0)
    img = np.frombuffer(rgba, np.uint8).reshape(sh, sw, 4).astype(np.int16)
    return img[:h, :w], None


def compare(mine, ref, tolerance):
    both_clear = (mine[..., 3] == 0) & (ref[..., 3] == 0)
    worst = np.abs(mine - ref).max(axis=2)
    return int(((worst > tolerance) & ~both_clear).sum())


def run(root, text_only, show_failures):
    by_feature = defaultdict(lambda: [0, 0])  # feature -> [passed, total]
    strict = 0
    failures = []
    for svg_file in sorted(root.rglob("*.svg")):
        data = svg_file.read_bytes()
        if text_only and not TEXT.search(data):
            continue
        png = svg_file.with_suffix(".png")
        if not png.exists():
            continue
        ref = np.asarray(Image.open(png).convert("RGBA"), np.int16)
        h, w = ref.shape[:2]
        mine, error = render(data, w, h)
        loose = compare(mine, ref, 16)
        ok = loose <= w * h // 100
        strict += compare(mine, ref, 1) == 0
        rel = svg_file.relative_to(root)
        feature = str(rel.parent)
        by_feature[feature][0] += ok
        by_feature[feature][1] += 1
        if not ok:
            failures.append(f"{rel}: {loose} px" + (f" ({error})" if error else ""))
    total = sum(t for _, t in by_feature.values())
    passed = sum(p for p, _ in by_feature.values())
    for feature, (p, t) in sorted(by_feature.items()):
        print(f"{feature:50} {p:4}/{t:<4} {100 * p / t:6.1f} %")
    kind = "text documents" if text_only else "documents"
    if total:
        print(f"total: {passed}/{total} {kind} pass ({100 * passed / total:.1f} %) at tolerance 16 "
              f"and 1 % of pixels; strict (tolerance 1, no pixel): {strict}")
    else:
        print(f"total: no applicable {kind} under {root}")
    if show_failures:
        for f in failures:
            print("  differs:", f)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("root", nargs="?", type=pathlib.Path, default=DEFAULT_ROOT)
    ap.add_argument("--text", action="store_true", help="only documents with text content")
    ap.add_argument("--fonts", type=pathlib.Path, help="folder of fonts to register first")
    ap.add_argument("--show-failures", action="store_true")
    args = ap.parse_args()
    if not args.root.is_dir():
        sys.exit(f"no corpus at {args.root}")
    fonts = args.fonts
    if fonts is None:
        fonts = next((d for d in (args.root / "fonts", args.root.parent / "fonts") if d.is_dir()),
                     None)
    if fonts is not None:
        print(f"registered fonts: {', '.join(sorted(set(register_fonts(fonts)))) or 'none'}")
    run(args.root, args.text, args.show_failures)


if __name__ == "__main__":
    main()

"""A terminal over an animated shader background.

The terminal node runs a program on a pseudo-terminal and draws its screen; its palette
has a see-through background, so the box behind it, filled by an animated shader, shows
through. With `--show` and a display it runs your shell ($SHELL, else /bin/sh) in a
window; headless it starts a program that exits at once (so the run is the same every
time) and renders the window at a few shader times to PNGs (`terminal.png` and
`terminal-N.png`, or based on the path given as the first argument).
"""
from __future__ import annotations

import os
import sys

import zav
from gallery import write_png

COLS, ROWS = 72, 20

# Slow moving bands of colour; `frame.time` is the clock in seconds, `p.uv` the pixel's
# position in the box from (0, 0) to (1, 1).
BACKGROUND = """
fn shade(p: Pixel) -> vec4<f32> {
    let t = frame.time * 0.4;
    let a = sin(p.uv.x * 6.0 + t) * 0.5 + 0.5;
    let b = sin(p.uv.y * 5.0 - t * 1.3 + a * 2.0) * 0.5 + 0.5;
    return vec4<f32>(0.05 + 0.15 * a, 0.04 + 0.10 * b, 0.12 + 0.20 * (1.0 - a * b), 1.0);
}
"""


def build(w: zav.Window, shell: str) -> zav.Node:
    w.root.set(padding=0)
    backdrop = w.create("box", flex_grow=1, padding=16,
                        shader=zav.Shader(BACKGROUND, animated=True))
    term = w.create("terminal", shell=shell, cols=COLS, rows=ROWS, font_size=13,
                    palette={"background": (0, 0, 0, 0), "foreground": (230, 232, 240, 255),
                             "cursor": (120, 220, 255, 255)},
                    corner_radius=8, focusable=True)
    backdrop.add_child(term)
    w.root.add_child(backdrop)
    return term


def main(argv: list[str]) -> int:
    args = [a for a in argv if not a.startswith("--")]
    out = args[0] if args else "terminal.png"
    show = "--show" in argv and bool(os.environ.get("DISPLAY"))
    shell = os.environ.get("SHELL", "/bin/sh") if show else "/bin/true"
    w = zav.Window(640, 340, title="zav terminal")
    term = build(w, shell)
    term.focus()
    stem, ext = os.path.splitext(out)
    for i, time in enumerate((0.0, 2.0, 4.0)):
        path = out if i == 0 else f"{stem}-{i}{ext}"
        rgba, width, height = w.snapshot(time=time)
        write_png(path, rgba, width, height)
        print(f"wrote {path} ({width}x{height})")
    if show:
        app = zav.App()
        app.add_window(w)
        app.run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""A gallery of what zav draws: styled boxes, gradients, shadows, text, a text field, a
path, a canvas chart, a grid of swatches and a scroll view.

Rendered headless to a PNG (`gallery.png` by default, or the path given as the first
argument); with `--show` and a display, the window also opens.
"""
import math
import os
import struct
import sys
import zlib

import zav

INK = (28, 27, 31, 255)
MUTED = (96, 96, 110, 255)
CARD = (255, 255, 255, 255)
BACKGROUND = (238, 240, 246, 255)
SHADOW = [((20, 24, 40, 40), 0, 6, 18, 0)]


def write_png(path, rgba, width, height):
    """Writes straight-alpha RGBA8 pixels as a PNG, with the standard library only."""
    rows = b"".join(b"\x00" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def label(w, text, size=13, weight=400, fill=INK, max_width=None):
    """A text node sized to its text: text nodes have no size of their own."""
    width, height = w.measure_text(text, font_size=size, font_weight=weight,
                                   max_width=max_width)
    return w.create("text", text=text, font_size=size, font_weight=weight, fill=fill,
                    width=math.ceil(width), height=math.ceil(height))


def card(w, title, width=250, height=170):
    box = w.create("box", width=width, height=height, fill=CARD, corner_radius=14,
                   shadows=SHADOW, padding=14, flex_direction="vertical", row_gap=10)
    box.add_child(label(w, title, size=15, weight=500))
    return box


def chart(painter):
    values = [3, 5, 4, 7, 6, 9, 8]
    for i, v in enumerate(values):
        painter.fill_rect(8 + i * 30, 100 - v * 10, 20, v * 10, (90, 120 + i * 15, 230, 255))
    painter.fill_circle(200, 20, 8, (240, 90, 90, 255))


def build(w):
    root = w.root
    root.set(fill=BACKGROUND, flex_direction="vertical")

    header = w.create("box", height=64, fill=zav.Gradient.linear(
        [(0.0, (72, 52, 212, 255)), (1.0, (0, 168, 255, 255))], 90),
        corner_radius=16, padding=18, align_items="center", shadows=SHADOW)
    header.add_child(label(w, "zav gallery", size=26, weight=500, fill=(255, 255, 255, 255)))
    root.add_child(header)

    row = w.create("box", flex_direction="horizontal", column_gap=16, flex_wrap="wrap", row_gap=16)
    root.add_child(row)

    shapes = card(w, "Shapes and gradients")
    swatch_row = w.create("box", flex_direction="horizontal", column_gap=10)
    swatch_row.add_child(w.create("box", width=60, height=60, corner_radius=30,
                                  fill=zav.Gradient.radial([(0.0, (255, 214, 102, 255)),
                                                            (1.0, (255, 120, 60, 255))])))
    swatch_row.add_child(w.create("box", width=60, height=60, corner_radius=8,
                                  fill=zav.Gradient.sweep([(0.0, (255, 0, 128, 255)),
                                                           (0.5, (0, 200, 255, 255)),
                                                           (1.0, (255, 0, 128, 255))])))
    swatch_row.add_child(w.create("path", width=70, height=60, view_box=(0, 0, 24, 24),
                                  data="M12 2 L15 9 L22 9 L16.5 13.5 L18.5 21 L12 16.5 "
                                       "L5.5 21 L7.5 13.5 L2 9 L9 9 Z",
                                  fill=(255, 184, 0, 255)))
    shapes.add_child(swatch_row)
    shapes.add_child(label(w, "Radial, sweep and a star path.", fill=MUTED))
    row.add_child(shapes)

    text = card(w, "Text")
    text.add_child(label(w, "Shaped with HarfBuzz, broken into lines by ICU, and drawn "
                            "with Cairo.", max_width=222))
    text.add_child(label(w, "مرحبا بالعالم", size=16, fill=(0, 110, 90, 255)))
    field = w.create("box", width=200, height=34, fill=(245, 246, 250, 255), corner_radius=6,
                     padding=8, stroke_color=(200, 204, 220, 255), stroke_width=1)
    field.add_child(w.create("text_input", text="Type here", width=184, height=18))
    text.add_child(field)
    row.add_child(text)

    drawing = card(w, "Canvas")
    drawing.add_child(w.create("canvas", width=220, height=110, draw=chart))
    row.add_child(drawing)

    grid = card(w, "Grid layout")
    swatches = w.create("box", display="grid", grid_template_columns="repeat(6, 1fr)",
                        row_gap=6, column_gap=6, width=222)
    for i in range(18):
        hue = i / 18.0
        r, g, b = (int(127 + 127 * math.cos(2 * math.pi * (hue + k / 3))) for k in range(3))
        swatches.add_child(w.create("box", height=26, corner_radius=5, fill=(r, g, b, 255)))
    grid.add_child(swatches)
    row.add_child(grid)

    listing = card(w, "Scroll view")
    view = w.create("scroll_view", width=222, height=100, fill=(245, 246, 250, 255),
                    corner_radius=8)
    content = w.create("box", width=222, flex_direction="vertical", row_gap=4, padding=8)
    for i in range(12):
        content.add_child(label(w, f"Row {i + 1}"))
    view.add_child(content)  # a scroll view scrolls its one content child
    listing.add_child(view)
    row.add_child(listing)
    # An offset is clamped to what the laid-out content allows, so set it once the view is
    # in the window.
    view.set(scroll_offset=34)

    effects = card(w, "Opacity and blur")
    layered = w.create("box", flex_direction="horizontal", column_gap=12)
    layered.add_child(w.create("box", width=60, height=60, corner_radius=12,
                               fill=(0, 150, 136, 255), opacity=0.5))
    layered.add_child(w.create("box", width=60, height=60, corner_radius=12,
                               fill=(233, 30, 99, 255), blur=4))
    layered.add_child(w.create("box", width=60, height=60, corner_radius=12,
                               fill=(63, 81, 181, 255), rotation_deg=15))
    effects.add_child(layered)
    row.add_child(effects)


def main(argv):
    out = "gallery.png"
    args = [a for a in argv if not a.startswith("--")]
    if args:
        out = args[0]
    w = zav.Window(840, 500, title="zav gallery")
    build(w)
    rgba, width, height = w.snapshot()
    write_png(out, rgba, width, height)
    print(f"wrote {out} ({width}x{height})")
    if "--show" in argv and os.environ.get("DISPLAY"):
        app = zav.App()
        app.add_window(w)
        app.run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

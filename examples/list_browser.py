"""A list browser: a virtual list of 100,000 rows, a filter field above it and keyboard
selection (arrow up and down, Home and End, while the filter field has focus).

Only the rows in view exist as nodes: the list asks `materialize` for each row that
scrolls into view and drops the rows that leave it. Filtering sets a new `item_count`,
which makes the list ask again for the rows it shows. The wheel and the scrollbar scroll
the list; a virtual list has no call that scrolls it from code, so the list does not
follow a selection moved out of view.

Headless it types a filter, moves the selection with simulated keys and renders the
window to a PNG (`list_browser.png`, or the path given as the first argument); with
`--show` and a display the window also opens.
"""
from __future__ import annotations

import math
import os
import sys

import zav
from gallery import write_png

ROWS = 100_000
ROW_HEIGHT = 28
INK = (28, 27, 31, 255)
MUTED = (110, 110, 124, 255)
SELECTED = (72, 52, 212, 255)
WHITE = (255, 255, 255, 255)
WORDS = ("amber", "birch", "cedar", "delta", "ember", "fjord", "grove", "harbor", "iris",
         "juniper", "kestrel", "lumen", "meadow", "nectar", "orchid", "pebble")


def row_title(i: int) -> str:
    return f"{WORDS[i % len(WORDS)]} {WORDS[(i // len(WORDS)) % len(WORDS)]} #{i:05d}"


class Browser:
    def __init__(self, w: zav.Window) -> None:
        self.w = w
        self.titles = [row_title(i) for i in range(ROWS)]
        self.matches: list[int] = list(range(ROWS))
        self.selected = 0
        w.root.set(fill=(238, 240, 246, 255), flex_direction="vertical", row_gap=10)

        bar = w.create("box", height=36, padding=9, fill=WHITE, corner_radius=8,
                       stroke_color=(200, 204, 220, 255), stroke_width=1)
        self.filter = w.create("text_input", text="", placeholder="Filter 100,000 rows",
                               flex_grow=1, height=18, label="Filter")
        self.filter.on("change", self.on_filter)
        self.filter.on("key_down", self.on_key)
        bar.add_child(self.filter)
        w.root.add_child(bar)

        self.status = w.create("text", text="", font_size=12, fill=MUTED, height=16)
        w.root.add_child(self.status)

        self.list = w.create("virtual_list", item_count=ROWS, item_extent=ROW_HEIGHT,
                             materialize=self.materialize, flex_grow=1, fill=WHITE,
                             corner_radius=8, clip_children=True, role="list")
        w.root.add_child(self.list)
        self.update_status()

    def materialize(self, index: int) -> zav.Node:
        """Builds the node of the row at `index` of the filtered list."""
        item = self.matches[index]
        selected = index == self.selected
        row = self.w.create("box", padding_left=12, align_items="center",
                            fill=SELECTED if selected else WHITE, role="listitem",
                            selected=selected)
        row.add_child(self.w.create("text", text=self.titles[item], font_size=14,
                                    fill=WHITE if selected else INK, height=18,
                                    width=300))
        return row

    def refresh(self) -> None:
        # A new item_count releases every materialised row; the next layout asks for the
        # rows in view again, with the current selection.
        self.list.set(item_count=len(self.matches))
        self.update_status()

    def update_status(self) -> None:
        if self.matches:
            title = self.titles[self.matches[self.selected]]
            text = f"{len(self.matches):,} rows; selected: {title}"
        else:
            text = "no rows match"
        width, _ = self.w.measure_text(text, font_size=12)
        self.status.set(text=text, width=math.ceil(width))

    def on_filter(self, event: zav.Event) -> None:
        needle = str(event.new_value).strip().lower()
        self.matches = [i for i, t in enumerate(self.titles) if needle in t]
        self.selected = 0
        self.refresh()

    def on_key(self, event: zav.Event) -> None:
        last = len(self.matches) - 1
        moves = {"arrow_down": self.selected + 1, "arrow_up": self.selected - 1,
                 "home": 0, "end": last}
        if event.key in moves and last >= 0:
            self.selected = max(0, min(last, moves[event.key]))
            self.refresh()


def main(argv: list[str]) -> int:
    args = [a for a in argv if not a.startswith("--")]
    out = args[0] if args else "list_browser.png"
    w = zav.Window(420, 360, title="zav list browser")
    browser = Browser(w)
    show = "--show" in argv and bool(os.environ.get("DISPLAY"))
    browser.filter.focus()
    if not show:
        w.simulate("input", text="cedar")
        for key in ("arrow_down", "arrow_down", "arrow_down", "arrow_up"):
            w.simulate("key_down", key=key)
        w.advance(0)  # lays out, which materialises the rows in view
    rgba, width, height = w.snapshot()
    write_png(out, rgba, width, height)
    print(f"wrote {out} ({width}x{height})")
    if show:
        app = zav.App()
        app.add_window(w)
        app.run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

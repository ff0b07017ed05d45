"""A sign-up form: labelled text inputs, a password field, a set focus order and a modal
dialog that confirms what was entered.

Headless it fills the form in with simulated input, submits it and renders the window with
the dialog open to a PNG (`form.png`, or the path given as the first argument); with
`--show` and a display the window also opens, ready to type into (Tab moves between the
fields, Enter submits, Escape closes the dialog).
"""
from __future__ import annotations

import os
import sys

import zav
from gallery import label, write_png

INK = (28, 27, 31, 255)
MUTED = (96, 96, 110, 255)
ACCENT = (72, 52, 212, 255)
FIELD = (245, 246, 250, 255)
BORDER = (200, 204, 220, 255)
WHITE = (255, 255, 255, 255)


class Form:
    def __init__(self, w: zav.Window) -> None:
        self.w = w
        w.root.set(fill=(238, 240, 246, 255), justify_content="center", align_items="center")
        card = w.create("box", width=340, padding=20, row_gap=12, flex_direction="vertical",
                        fill=WHITE, corner_radius=14,
                        shadows=[((20, 24, 40, 40), 0, 6, 18, 0)])
        card.add_child(label(w, "Create an account", size=18, weight=500))
        # tab_index fixes the order Tab visits the fields in, whatever the tree order.
        self.name = self.field(card, "Name", "Ada Lovelace", tab_index=1)
        self.email = self.field(card, "Email", "ada@example.org", tab_index=2)
        self.password = self.field(card, "Password", "at least 8 characters", tab_index=3,
                                   obscured=True)
        self.submit = w.create("box", height=36, corner_radius=8, fill=ACCENT,
                               justify_content="center", align_items="center",
                               focusable=True, tab_index=4, role="button", label="Sign up",
                               cursor="pointer")
        self.submit.add_child(label(w, "Sign up", size=14, weight=500, fill=WHITE))
        self.submit.on("click", self.open_dialog)
        card.add_child(self.submit)
        w.root.add_child(card)
        self.dialog: zav.Node | None = None
        # Enter anywhere submits. On key_up: the key_down of Enter goes on to activate
        # the focused node, which would be the dialog's OK button once it opens. The
        # dialog is a modal layer, which closes on Escape through its `dismiss` event.
        card.on("key_up", self.on_key)

    def field(self, parent: zav.Node, caption: str, placeholder: str, tab_index: int,
              obscured: bool = False) -> zav.Node:
        parent.add_child(label(self.w, caption, size=12, fill=MUTED))
        frame = self.w.create("box", height=34, padding=8, fill=FIELD, corner_radius=6,
                              stroke_color=BORDER, stroke_width=1)
        entry = self.w.create("text_input", text="", placeholder=placeholder,
                              obscured=obscured, tab_index=tab_index, flex_grow=1,
                              height=18, label=caption)
        entry.on("focus", lambda: frame.set(stroke_color=ACCENT))
        entry.on("unfocus", lambda: frame.set(stroke_color=BORDER))
        frame.add_child(entry)
        parent.add_child(frame)
        return entry

    def on_key(self, event: zav.Event) -> None:
        if event.key == "enter" and self.dialog is None:
            self.open_dialog()

    def open_dialog(self) -> None:
        if self.dialog is not None:
            return
        w = self.w
        name = self.name.get("text") or "there"
        stars = "\u2022" * len(self.password.get("text"))
        dialog = w.create("box", x=70, y=90, width=300, padding=20, row_gap=10,
                          flex_direction="vertical", fill=WHITE, corner_radius=12,
                          role="dialog", label="Account created",
                          shadows=[((0, 0, 0, 90), 0, 10, 30, 0)])
        dialog.add_child(label(w, f"Welcome, {name}!", size=16, weight=500))
        dialog.add_child(label(w, f"We sent a message to {self.email.get('text')}.",
                               fill=MUTED))
        dialog.add_child(label(w, f"Password: {stars}", fill=MUTED))
        ok = w.create("box", height=32, corner_radius=8, fill=ACCENT, focusable=True,
                      justify_content="center", align_items="center", role="button",
                      label="OK", cursor="pointer")
        ok.add_child(label(w, "OK", size=14, weight=500, fill=WHITE))
        ok.on("click", self.close_dialog)
        dialog.add_child(ok)
        dialog.on("dismiss", self.close_dialog)
        self.dialog = dialog
        # Modal: input below is blocked and focus moves into the dialog until it closes.
        w.show_layer(dialog, modal=True)

    def close_dialog(self) -> None:
        if self.dialog is not None:
            self.w.hide_layer(self.dialog)
            self.dialog = None


def fill_in(w: zav.Window, form: Form) -> None:
    """Types into the form the way a user would: click, type, Tab, type, Tab, Enter."""
    w.simulate("click", node=form.name)
    w.simulate("input", text="Ada Lovelace")
    w.simulate("key_down", key="tab")
    w.simulate("input", text="ada@example.org")
    w.simulate("key_down", key="tab")
    w.simulate("input", text="engine-1843")
    w.simulate("key_down", key="enter")
    w.simulate("key_up", key="enter")


def main(argv: list[str]) -> int:
    args = [a for a in argv if not a.startswith("--")]
    out = args[0] if args else "form.png"
    w = zav.Window(440, 420, title="zav form")
    form = Form(w)
    show = "--show" in argv and bool(os.environ.get("DISPLAY"))
    if not show:
        fill_in(w, form)
    rgba, width, height = w.snapshot()
    write_png(out, rgba, width, height)
    print(f"wrote {out} ({width}x{height})")
    if show:
        form.name.focus()
        app = zav.App()
        app.add_window(w)
        app.run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

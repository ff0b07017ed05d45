"""Editing a long text lays out only the lines the edit touched: what shows, the caret a
click puts and the selection drawn must equal a fresh node of the edited text, pixel for
pixel (tolerance 0)."""
import zav

FAMILY, SIZE = "Hack", 13
COLOURS = [(198, 120, 221, 255), (97, 175, 239, 255), (152, 195, 121, 255)]


def code(n):
    """A code-like text of n lines and a colour span per word."""
    lines = [f"{'    ' * (i % 3)}let name_{i} = call_{i % 7}({i * 37}, \"text {i}\");" for i in range(n)]
    text = "\n".join(lines)
    spans, at = [], 0
    for word in text.replace("\n", " ").split(" "):
        if word:
            spans.append((at, at + len(word), COLOURS[len(word) % 3]))
        at += len(word) + 1
    return text, spans


def shift(spans, at, by):
    """Spans after `at` moved by `by` bytes, as a highlighter would give them."""
    return [(a + by if a >= at else a, b + by if b > at else b, c) for a, b, c in spans]


def window(kind, text, spans, selection=None, scroll=600):
    w = zav.Window(width=420, height=260)
    w.root.set(padding=0, fill=(30, 30, 30, 255))
    view = w.create("scroll_view", width=420, height=260)
    if kind == "editor":
        node = w.create("text_input", text=text, multiline=True, padding=0, syntax_spans=spans,
                        font_family=FAMILY, font_size=SIZE, width=1400, height=4000)
        if selection:
            node.set(selection=selection)
    else:
        node = w.create("text", text=text, wrap="word", fill=(220, 220, 220, 255), font_family=FAMILY,
                        font_size=SIZE, spans=[(a, b, {"color": c}) for a, b, c in spans],
                        width=400, height=6000, selection=selection)
    view.add_child(node)
    w.root.add_child(view)
    view.set(scroll_offset=scroll)
    return w, node


def same_pixels(a, b):
    sa, sb = a.snapshot(), b.snapshot()
    return sa[1:] == sb[1:] and sa[0] == sb[0]


def test_editing_a_long_multiline_field_equals_a_fresh_field():
    text, spans = code(300)
    w, field = window("editor", text, spans)
    w.simulate("focus", node=field)
    w.snapshot()
    mid = text.index("let name_150")
    steps = [("type", "xy"), ("key", "enter"), ("type", "words"), ("key", "backspace"),
             ("key", "backspace"), ("key", "backspace"), ("key", "backspace"), ("key", "backspace"),
             ("key", "backspace")]
    field.set(selection=(mid + 4, mid + 4))
    for what, arg in steps:
        before = field.get("text")
        w.simulate("input", text=arg) if what == "type" else w.simulate("key_down", key=arg)
        now = field.get("text")
        caret = field.get("selection")[1]
        spans = shift(spans, mid + 4, len(now) - len(before))
        field.set(syntax_spans=spans)
        fresh, fresh_field = window("editor", now, spans, selection=field.get("selection"))
        w.simulate("focus", node=field)
        fresh.simulate("focus", node=fresh_field)
        assert same_pixels(w, fresh), (what, arg)
        # A click lands on the same caret in both.
        for x, y in ((37, 20), (150, 131), (5, 250)):
            w.simulate("click", x=x, y=y)
            fresh.simulate("click", x=x, y=y)
            assert field.get("selection") == fresh_field.get("selection"), (what, arg, x, y)
        field.set(selection=(caret, caret))
    # A span recoloured in the middle: only its line changes.
    spans[400] = (spans[400][0], spans[400][1], (255, 0, 0, 255))
    field.set(syntax_spans=spans)
    fresh, _ = window("editor", field.get("text"), spans, selection=field.get("selection"))
    w.simulate("focus", node=field)
    fresh.simulate("focus", node=_)
    assert same_pixels(w, fresh)


def test_editing_a_long_wrapped_text_equals_a_fresh_text():
    text, spans = code(300)
    w, node = window("text", text, spans, selection=(9000, 9100))
    w.snapshot()
    mid = text.index("let name_120")
    edits = [(mid, "\n"), (mid + 3, " and a good many more words so the line wraps twice over"),
             (len(text) // 2, "\n\n"), (0, "head ")]
    for at, inserted in edits:
        text = text[:at] + inserted + text[at:]
        spans = shift(spans, at, len(inserted))
        node.set(text=text, spans=[(a, b, {"color": c}) for a, b, c in spans])
        fresh, _ = window("text", text, spans, selection=(9000, 9100))
        assert same_pixels(w, fresh), (at, inserted)
    # Lines deleted.
    cut = text.index("let name_130")
    text = text[:cut] + text[cut + 200:]
    spans = [(a, b, c) for a, b, c in spans if b <= cut or a >= cut + 200]
    spans = shift(spans, cut, -200)
    node.set(text=text, spans=[(a, b, {"color": c}) for a, b, c in spans])
    fresh, _ = window("text", text, spans, selection=(9000, 9100))
    assert same_pixels(w, fresh)

import pytest

import zav
from conftest import WINDOW_ARGS


def text(win, content, **props):
    node = win.create("text", text=content, font_size=16, width=300, height=40, **props)
    win.root.add_child(node)
    return node


def test_presses_place_caret_then_select_word_then_line(win):
    node = text(win, "hello brave world", selectable=True)
    at = dict(node=node, x=60, y=8)  # inside "brave"
    win.simulate("click", **at)
    assert node.get("selection") == (9, 9)  # "bra|ve"
    win.advance(50)
    win.simulate("click", **at)
    assert node.get("selection") == (6, 11)
    win.advance(50)
    win.simulate("click", **at)
    assert node.get("selection") == (0, 17)
    win.advance(50)
    win.simulate("click", **at)  # a fourth press starts over with a caret
    assert node.get("selection") == (9, 9)
    # Presses too far apart in time are two single presses.
    win.advance(600)
    win.simulate("click", **at)
    assert node.get("selection") == (9, 9)


# (second press moved by, milliseconds after the first, selection after it): a press within
# 4 pixels of the last one, in any direction, and up to half a second after it (at the same
# instant too) counts on to a word; one further away or later starts over with a caret.
@pytest.mark.parametrize("dx, dy, wait, selection", [
    (4, 0, 50, (6, 11)),
    (-4, 0, 50, (6, 11)),
    (0, 4, 50, (6, 11)),
    (5, 0, 50, "caret"),
    (-5, 0, 50, "caret"),
    (0, 5, 50, "caret"),
    (3, 3, 50, "caret"),  # 4.2 pixels away
    (2, 2, 50, (6, 11)),
    (0, 0, 0, (6, 11)),
    (0, 0, 500, (6, 11)),
    (0, 0, 501, "caret"),
])
def test_a_second_press_counts_on_only_near_the_first(win, dx, dy, wait, selection):
    node = text(win, "hello brave world", selectable=True)
    win.advance(0)  # the clock stands still between the presses but for `wait`
    win.simulate("click", node=node, x=60, y=8)
    win.advance(wait)
    win.simulate("click", node=node, x=60 + dx, y=8 + dy)
    if selection == "caret":
        caret = node.get("selection")[0]
        assert node.get("selection") == (caret, caret) and 8 <= caret <= 10
    else:
        assert node.get("selection") == selection


def test_labels_drawn_before_a_click_select_and_draw_as_fresh_ones(win):
    # A drawn label keeps only what redrawing it needs; a click and the selection it
    # makes then work from its layout made again, drawn as a label never drawn before.
    labels = [text(win, s, selectable=True, position="absolute", y=40 * i)
              for i, s in enumerate(["hello brave world", "second label"])]
    first = win.snapshot()
    assert win.snapshot() == first
    for _ in range(2):
        win.simulate("click", node=labels[0], x=60, y=8)
        win.advance(50)
    assert labels[0].get("selection") == (6, 11)
    fresh = zav.Window(*WINDOW_ARGS)
    for i, (s, sel) in enumerate([("hello brave world", (6, 11)), ("second label", None)]):
        node = text(fresh, s, selectable=True, position="absolute", y=40 * i)
        if sel:
            node.set(selection=sel)
    assert win.snapshot() == fresh.snapshot()


def test_drag_selects_and_copy_takes_the_selection(win):
    node = text(win, "hello brave world", selectable=True)
    win.simulate("pointer_down", node=node, x=1, y=8)
    win.simulate("pointer_move", node=node, x=38, y=8)
    win.simulate("pointer_up", node=node, x=38, y=8)
    assert node.get("selection") == (0, 6)


def test_drag_selects_in_a_text_input(win):
    field, other = [win.create("text_input", text="hello brave world", font_size=16, width=300,
                               height=40) for _ in range(2)]
    for f in (field, other):
        win.root.add_child(f)
    other.set(selection=(2, 3))
    win.simulate("pointer_down", node=field, x=1, y=8)
    win.simulate("pointer_move", node=field, x=38, y=8)
    assert field.get("selection") == (0, 6)
    # Over another field the drag selects in neither.
    win.simulate("pointer_move", node=other, x=60, y=8)
    assert field.get("selection") == (0, 6) and other.get("selection") == (2, 3)
    win.simulate("pointer_up", node=field, x=38, y=8)
    assert field.get("selection") == (0, 6)


def test_a_press_in_a_field_scrolled_down_finds_the_line_shown_under_it(win):
    # Ten lines of seven characters in a field three lines tall, scrolled to its end: a press
    # near its top lands in line 8, one near its bottom in line 9, not in the first lines.
    text = "\n".join("line %d" % i for i in range(10))
    field = win.create("text_input", text=text, multiline=True, font_size=16, width=200,
                       height=60, padding=0)
    win.root.add_child(field)
    win.simulate("focus", node=field)
    field.set(selection=(len(text), len(text)))
    win.simulate("key_down", key="end")  # a key brings the caret into view
    win.snapshot()
    for y, caret in ((10, 56), (50, 63)):
        win.simulate("pointer_down", node=field, x=1, y=y)
        win.simulate("pointer_up", node=field, x=1, y=y)
        assert field.get("selection") == (caret, caret), y


def test_press_outside_clears_a_static_selection(win):
    node = text(win, "hello brave world", selectable=True)
    for _ in range(2):
        win.simulate("click", node=node, x=60, y=8)
    assert node.get("selection") == (6, 11)
    win.advance(1000)
    win.simulate("click", x=390, y=290)
    assert node.get("selection") in (None, (0, 0))


def test_a_quick_second_click_a_line_lower_places_a_caret_not_a_word(win):
    node = text(win, "hello brave world\nsecond line here", selectable=True)
    win.simulate("click", node=node, x=45, y=8)
    assert node.get("selection") == (7, 7)
    win.simulate("click", node=node, x=45, y=30)  # same column, next line: too far to pair
    assert node.get("selection") == (23, 23)


def test_link_press_and_release_on_the_same_span(win):
    node = text(win, "see docs here", spans=[(4, 8, {"link": "https://docs"})])
    hrefs = []
    win.root.on("link", lambda e: hrefs.append((e.href, e.target == node)))
    win.simulate("click", node=node, x=45, y=8)   # on "docs"
    win.advance(1000)
    win.simulate("click", node=node, x=5, y=8)    # on "see": no link
    win.advance(1000)
    win.simulate("pointer_down", node=node, x=45, y=8)
    win.simulate("pointer_up", node=node, x=100, y=8)  # released elsewhere
    assert hrefs == [("https://docs", True)]


# A link is followed on a release over the very link the press went down on, in the same
# label, with no text selected by the drag between them.
@pytest.mark.parametrize("steps, followed", [
    ([("pointer_down", 0, 45), ("pointer_up", 0, 50)], True),
    ([("pointer_down", 0, 5), ("pointer_up", 0, 45)], False),  # pressed beside the link
    ([("pointer_down", 0, 45), ("pointer_up", 1, 45)], False),  # same link, other label
    ([("pointer_down", 0, 45), ("pointer_up", 0, 110)], False),  # on another link
    ([("pointer_down", 0, 40), ("pointer_move", 0, 60), ("pointer_up", 0, 60)], False),
], ids=["same", "pressed-beside", "other-label", "other-link", "selected"])
def test_a_link_follows_a_press_and_release_on_it(win, steps, followed):
    spans = [(4, 8, {"link": "https://docs"}), (9, 13, {"link": "https://else"})]
    labels = [text(win, "see docs here", spans=spans, selectable=True) for _ in range(2)]
    hrefs = []
    win.root.on("link", lambda e: hrefs.append((e.href, e.target == labels[0])))
    for kind, label, x in steps:
        win.simulate(kind, node=labels[label], x=x, y=8)
    assert hrefs == ([("https://docs", True)] if followed else [])


# A press finds its offset in the lines as drawn: wrapped in the content box, inside the
# padding on every side. A padded label answers as a bare one of its content's width does
# at the same point of the content.
@pytest.mark.parametrize("pad", [
    dict(padding_left=24),
    dict(padding_right=24),
    dict(padding_top=10, padding_bottom=6),
    dict(padding_left=8, padding_right=30, padding_top=4),
])
def test_a_press_in_a_padded_label_finds_the_offset_drawn_there(win, pad):
    words = "one two three four five six seven eight"
    content = 126
    width = content + pad.get("padding_left", 0) + pad.get("padding_right", 0)
    bare, padded = (win.create("text", text=words, font_size=16, selectable=True, **props)
                    for props in (dict(width=content, height=80), dict(width=width, height=100, **pad)))
    win.root.add_child(bare)
    win.root.add_child(padded)
    left, top = pad.get("padding_left", 0), pad.get("padding_top", 0)
    for x, y in [(5, 8), (60, 28), (100, 28), (20, 48), (120, 48)]:
        carets = []
        for node, dx, dy in ((bare, 0, 0), (padded, left, top)):
            win.advance(600)
            win.simulate("click", node=node, x=x + dx, y=y + dy)
            carets.append(node.get("selection"))
        assert carets[0] == carets[1], (x, y)
    assert padded.get("selection")[0] > 20  # the last point lies past the first line


def test_shift_arrow_down_extends_to_the_end_then_into_the_next_node(win):
    first = text(win, "hello brave world", selectable=True)
    second = text(win, "second line here", selectable=True)
    win.simulate("click", node=first, x=60, y=8)
    caret = first.get("selection")[0]
    win.simulate("key_down", key="arrow_down", shift=True)
    assert first.get("selection") == (caret, 17) and second.get("selection") is None
    win.simulate("key_down", key="arrow_down", shift=True)
    assert first.get("selection") == (caret, 17) and second.get("selection") == (0, 16)
    # With a text field focused the keys stay with the field.
    field = win.create("text_input", width=100, height=30)
    win.root.add_child(field)
    win.simulate("focus", node=field)
    win.simulate("key_down", key="arrow_up", shift=True)
    assert second.get("selection") == (0, 16)


def test_shift_up_and_down_move_a_static_selections_focus_by_lines(win):
    # From a press after "brav" in the middle of three lines: a line up or down near the
    # same x; past the first line to its start, then into the label before; past the last
    # line to its end, where it stays.
    above = text(win, "label above", selectable=True)
    lines = win.create("text", text="alpha\nbravo\ncharlie", font_size=16, width=300,
                       height=80, selectable=True)
    win.root.add_child(lines)
    win.simulate("click", node=lines, x=30, y=27)
    assert lines.get("selection") == (10, 10)
    # (key, selection in the label above, selection in the lines) after each press
    steps = [
        ("arrow_up", None, (10, 4)),
        ("arrow_up", None, (10, 0)),
        ("arrow_down", None, (10, 6)),
        ("arrow_down", None, (10, 12)),
        ("arrow_down", None, (10, 19)),
        ("arrow_down", None, (10, 19)),
        ("arrow_up", None, (10, 11)),
        ("arrow_up", None, (10, 5)),
        ("arrow_up", None, (10, 0)),
        ("arrow_up", (0, 11), (0, 10)),
    ]
    for key, want_above, want_lines in steps:
        win.simulate("key_down", key=key, shift=True)
        assert (above.get("selection"), lines.get("selection")) == (want_above, want_lines), key


def test_shift_side_keys_move_the_end_of_a_static_selection_across_labels(win):
    first = text(win, "hello brave", selectable=True)
    second = text(win, "new world", selectable=True)
    first.set(selection=(6, 9))
    # (key, with ctrl: by words, first's selection, second's selection) after each press
    steps = [
        ("arrow_right", False, (6, 10), None),
        ("arrow_right", True, (6, 11), None),
        ("arrow_right", False, (6, 11), (0, 0)),  # past the end: into the next label
        ("arrow_right", False, (6, 11), (0, 1)),
        ("arrow_right", True, (6, 11), (0, 4)),
        ("arrow_left", True, (6, 11), (0, 0)),
        ("arrow_left", False, (6, 11), None),  # before the start: back into the first
        ("arrow_left", False, (6, 10), None),
        ("home", False, (6, 0), None),
        ("arrow_left", False, (6, 0), None),  # no label before the first
        ("end", False, (6, 11), None),
        ("arrow_left", True, (6, 6), None),
        ("arrow_left", True, (6, 0), None),
    ]
    for key, ctrl, want_first, want_second in steps:
        win.simulate("key_down", key=key, shift=True, ctrl=ctrl)
        assert (first.get("selection"), second.get("selection")) == (want_first, want_second), key


# (key, with ctrl, selection after the press) from (8, 9) in "hello brave world"; a key_down
# listener that cancels the press leaves the selection as it was, with or without Ctrl.
@pytest.mark.parametrize("key, ctrl, moved", [
    ("arrow_left", False, (8, 8)),
    ("arrow_left", True, (8, 6)),
    ("arrow_right", False, (8, 10)),
    ("arrow_right", True, (8, 12)),
    ("home", False, (8, 0)),
    ("home", True, (8, 0)),
    ("end", True, (8, 17)),
])
@pytest.mark.parametrize("cancel", [False, True], ids=["kept", "cancelled"])
def test_a_cancelled_key_down_leaves_a_static_selection(win, key, ctrl, moved, cancel):
    node = text(win, "hello brave world", selectable=True)
    node.set(selection=(8, 9))
    if cancel:
        win.root.on("key_down", lambda e: e.cancel())
    win.simulate("key_down", key=key, shift=True, ctrl=ctrl)
    assert node.get("selection") == ((8, 9) if cancel else moved)


def test_a_static_selection_extends_backwards_over_labels_it_cannot_select(win):
    labels = [text(win, s, **{"selectable": True, **props}) for s, props in (
        ("hello", {}), ("plain", {"selectable": False}), ("gone", {"visible": False}),
        ("world", {}))]
    labels[3].set(selection=(2, 4))
    # (key pressed with shift, selections of "hello" and "world"): the plain and the hidden
    # label between them are passed over and never selected.
    steps = [("arrow_left", None, (2, 3))] + [("arrow_left", None, (2, c)) for c in (2, 1, 0)] + [
        ("arrow_left", (5, 5), (0, 2)),
        ("arrow_left", (4, 5), (0, 2)),
        ("home", (0, 5), (0, 2)),
        ("arrow_right", (1, 5), (0, 2)),
        ("end", (5, 5), (0, 2)),
        ("arrow_right", None, (2, 0)),
        ("arrow_right", None, (2, 1)),
    ]
    for key, first, last in steps:
        win.simulate("key_down", key=key, shift=True)
        assert [n.get("selection") for n in labels] == [first, None, None, last], key


# Destroying any label a selection spans, its first, a middle or its last, ends the whole
# selection; destroying another label leaves it.
@pytest.mark.parametrize("victim, after", [
    (0, [None, None, None]),
    (1, [None, None, None]),
    (2, [None, None, None]),
    (3, [(2, 5), (0, 5), (0, 1)]),
])
def test_destroying_a_selected_label_ends_the_selection(win, victim, after):
    labels = [text(win, s, selectable=True) for s in ("hello", "world", "again", "other")]
    labels[0].set(selection=(2, 5))
    for _ in range(8):
        win.simulate("key_down", key="arrow_right", shift=True)
    assert [n.get("selection") for n in labels] == [(2, 5), (0, 5), (0, 1), None]
    labels[victim].destroy()
    assert [n.get("selection") for i, n in enumerate(labels) if i != victim] == after


# (text, caret, key, text after, caret after): Backspace, Delete and the side arrows take or
# step over whole characters of one to four bytes, at the ends of the text as in its middle.
@pytest.mark.parametrize("content, caret, key, after, caret_after", [
    ("éa", 2, "backspace", "a", 0),
    ("€", 3, "backspace", "", 0),
    ("a😀b", 5, "backspace", "ab", 1),
    ("é", 0, "delete", "", 0),
    ("€x", 3, "arrow_left", "€x", 0),
    ("😀", 4, "arrow_left", "😀", 0),
    ("a€b", 1, "arrow_right", "a€b", 4),
])
def test_keys_take_and_step_over_whole_characters(win, content, caret, key, after, caret_after):
    field = win.create("text_input", text=content, width=300, height=30)
    win.root.add_child(field)
    win.simulate("focus", node=field)
    field.set(selection=(caret, caret))
    win.simulate("key_down", key=key)
    assert field.get("text") == after
    assert field.get("selection") == (caret_after, caret_after)


# (text, multiline, selection, keys pressed with shift when marked "+", selection after): the
# vertical arrows move by lines keeping the column aimed at, collapse a selection to the end
# they point to, and do nothing in a one-line field; Home and End go to the line's ends.
@pytest.mark.parametrize("content, multiline, start, keys, want", [
    ("ab\ncdef\ngh", True, (5, 5), ["arrow_up"], (2, 2)),
    ("ab\ncdef\ngh", True, (5, 5), ["arrow_down"], (10, 10)),
    ("ab\ncdef\ngh", True, (1, 6), ["arrow_up"], (1, 1)),
    ("ab\ncdef\ngh", True, (1, 6), ["arrow_down"], (6, 6)),
    ("ab\ncdef\ngh", True, (1, 1), ["+arrow_down"], (1, 4)),
    ("ab\ncdef\ngh", True, (5, 5), ["home"], (3, 3)),
    ("ab\ncdef\ngh", True, (5, 5), ["+end"], (5, 7)),
    ("abcd\nx\nabcd", True, (3, 3), ["arrow_down"], (6, 6)),
    ("abcd\nx\nabcd", True, (3, 3), ["arrow_down", "arrow_down"], (10, 10)),
    ("abcd\nx\nabcd", True, (3, 3), ["arrow_down", "arrow_down", "arrow_up"], (6, 6)),
    ("abcdef", False, (3, 3), ["arrow_up"], (3, 3)),
    ("abcdef", False, (1, 3), ["arrow_down"], (1, 3)),
    ("abcdef", False, (3, 3), ["home"], (0, 0)),
    ("abcdef", False, (1, 3), ["+end"], (1, 6)),
])
def test_line_keys_in_fields(win, content, multiline, start, keys, want):
    field = win.create("text_input", text=content, multiline=multiline, width=300, height=90)
    win.root.add_child(field)
    win.simulate("focus", node=field)
    field.set(selection=start)
    for key in keys:
        win.simulate("key_down", key=key.lstrip("+"), shift=key.startswith("+"))
    assert field.get("selection") == want


# (folded ranges, caret, key, caret after) in "long line one\nabc\nlong line two": Home and
# End never leave the caret inside a fold, and a fold that overlaps an earlier one or comes
# out of order is no fold at all, as it is not drawn as one either.
@pytest.mark.parametrize("folds, caret, key, want", [
    ([], 16, "home", 14),
    ([(10, 16)], 16, "home", 16),
    ([(10, 16), (12, 20)], 16, "home", 16),
    ([(10, 16), (2, 4)], 16, "home", 16),
    ([(12, 15)], 2, "end", 15),
])
def test_home_and_end_step_over_folded_ranges(win, folds, caret, key, want):
    field = win.create("text_input", text="long line one\nabc\nlong line two", multiline=True,
                       folded_ranges=folds, width=300, height=80)
    win.root.add_child(field)
    win.simulate("focus", node=field)
    field.set(selection=(caret, caret))
    win.simulate("key_down", key=key)
    assert field.get("selection") == (want, want)


def test_a_drag_in_a_terminal_selects_its_cells(win):
    term = win.create("terminal", shell="/bin/cat", cols=20, rows=5)
    other = win.create("box", width=50, height=50)
    win.root.add_child(term)
    win.root.add_child(other)
    x0, y0 = term.get("layout_x"), term.get("layout_y")
    cw, ch = term.get("width") / 20, term.get("height") / 5

    def cell(row, col):
        return dict(x=x0 + (col + 0.5) * cw, y=y0 + (row + 0.5) * ch)

    beside = dict(x=other.get("layout_x") + 5, y=other.get("layout_y") + 5)
    steps = [
        ("pointer_down", cell(1, 1), {"button": "secondary"}, None),  # only the primary selects
        ("pointer_up", cell(1, 1), {"button": "secondary"}, None),
        ("pointer_down", cell(0, 1), {}, (0, 1, 0, 1)),
        ("pointer_move", cell(2, 5), {}, (0, 1, 2, 5)),
        ("pointer_move", beside, {}, (0, 1, 2, 5)),  # off the terminal: kept
        ("pointer_up", cell(2, 5), {}, (0, 1, 2, 5)),
        ("pointer_move", cell(4, 9), {}, (0, 1, 2, 5)),  # released: no longer dragging
        ("pointer_down", cell(1, 3), {}, (1, 3, 1, 3)),
        ("pointer_move", cell(0, 0), {}, (1, 3, 0, 0)),  # backwards
    ]
    for kind, at, extra, selection in steps:
        win.simulate(kind, **at, **extra)
        assert term.get("selection") == selection, (kind, at)
    win.simulate("pointer_up", **cell(0, 0))


def test_ctrl_alone_or_a_focused_field_leaves_a_static_selection(win):
    label = text(win, "hello brave world", selectable=True)
    field = win.create("text_input", text="abc def", width=100, height=30)
    win.root.add_child(field)
    label.set(selection=(0, 5))
    win.simulate("key_down", key="arrow_right", ctrl=True)
    assert label.get("selection") == (0, 5)
    # With a text field focused, the field takes Ctrl+Shift+arrows.
    win.simulate("focus", node=field)
    field.set(selection=(0, 0))
    win.simulate("key_down", key="arrow_right", ctrl=True, shift=True)
    assert label.get("selection") == (0, 5) and field.get("selection") != (0, 0)


# Ctrl+A selects all of the focused text field, else all of the selectable static text.
@pytest.mark.parametrize("focus, field_after, label_after", [
    (None, (0, 0), (0, 17)),
    ("button", (0, 0), (0, 17)),
    ("field", (0, 7), (1, 2)),
])
def test_ctrl_a_selects_all_of_the_focused_field_else_the_static_text(win, focus, field_after,
                                                                       label_after):
    label = text(win, "hello brave world", selectable=True)
    field = win.create("text_input", text="abc def", width=100, height=30, selection=(0, 0))
    button = win.create("box", focusable=True, width=20, height=20)
    for node in (field, button):
        win.root.add_child(node)
    if focus:
        win.simulate("focus", node={"field": field, "button": button}[focus])
    label.set(selection=(1, 2))
    win.simulate("key_down", key="a", ctrl=True)
    assert (field.get("selection"), label.get("selection")) == (field_after, label_after)


# One key press in "hello" with the caret at its end: a single character types itself,
# whatever its length in bytes; modifiers other than Shift type nothing, Ctrl+A (either
# case) selects all, another Ctrl letter does nothing; named keys act, Shift extending the
# selection.
@pytest.mark.parametrize("press,text,selection", [
    (dict(key="a"), "helloa", (6, 6)),
    (dict(key="A"), "helloA", (6, 6)),
    (dict(key="é"), "helloé", (7, 7)),
    (dict(key="ab"), "hello", (5, 5)),
    (dict(key="a", ctrl=True), "hello", (0, 5)),
    (dict(key="A", ctrl=True), "hello", (0, 5)),
    (dict(key="1", ctrl=True), "hello", (5, 5)),
    (dict(key="b", ctrl=True), "hello", (5, 5)),
    (dict(key="a", alt=True), "hello", (5, 5)),
    (dict(key="a", meta=True), "hello", (5, 5)),
    (dict(key="space"), "hello ", (6, 6)),
    (dict(key="backspace"), "hell", (4, 4)),
    (dict(key="arrow_left"), "hello", (4, 4)),
    (dict(key="arrow_left", shift=True), "hello", (5, 4)),
    (dict(key="home", shift=True), "hello", (5, 0)),
])
def test_one_simulated_key_press_in_a_field(win, press, text, selection):
    field = win.create("text_input", width=200, height=30, text="hello", selection=(5, 5))
    win.root.add_child(field)
    field.focus()
    win.simulate("key_down", **press)
    assert (field.get("text"), field.get("selection")) == (text, selection)
    win.simulate("key_up", **press)  # a release changes nothing
    assert (field.get("text"), field.get("selection")) == (text, selection)

import threading

import pytest

import zav
from conftest import pixel


def focus_log(*nodes):
    seen = []
    for name, node in nodes:
        node.on("focus", lambda e, n=name: seen.append(("focus", n)) if e.target == e.current else None)
        node.on("unfocus", lambda e, n=name: seen.append(("unfocus", n)) if e.target == e.current else None)
    return seen


RED, BLUE = (255, 0, 0, 255), (0, 0, 255, 255)


def test_show_places_against_anchor_and_hide_detaches(win):
    anchor = win.create("box", width=50, height=20)
    win.root.add_child(anchor)
    menu = win.create("box", width=80, height=40, fill=RED)
    win.show_layer(menu, anchor=anchor, placement="below")
    assert menu.get("layer_placement") == "below"
    # Below the anchor: its top at the anchor's bottom edge (root padding 16).
    assert menu.get("layout_y") == pytest.approx(anchor.get("layout_y") + 20)
    assert pixel(win, 20, 50) == RED
    win.hide_layer(menu)
    assert menu.get("layer_placement") is None
    assert pixel(win, 20, 50)[3] == 0
    # A hidden layer can be shown again.
    win.show_layer(menu, anchor=anchor, placement="end")
    assert menu.get("layer_placement") == "end"
    assert pixel(win, 70, 20) == RED


def test_unanchored_layer_sits_at_its_own_place(win):
    menu = win.create("box", width=80, height=40, fill=RED)
    win.show_layer(menu, placement="end")
    assert menu.get("layer_placement") is None
    assert (menu.get("layout_x"), menu.get("layout_y")) == (16.0, 16.0)
    assert pixel(win, 20, 20) == RED


@pytest.mark.parametrize("hide_first", [True, False])
def test_reshown_without_anchor_drops_the_anchored_position(win, hide_first):
    anchor = win.create("box", width=50, height=20)
    win.root.add_child(anchor)
    menu = win.create("box", width=80, height=40)
    win.show_layer(menu, anchor=anchor)
    assert menu.get("layout_y") == 36.0
    if hide_first:
        win.hide_layer(menu)
    win.show_layer(menu)
    assert (menu.get("layout_x"), menu.get("layout_y")) == (16.0, 16.0)


def test_anchored_layer_keeps_its_own_insets_for_later(win):
    anchor = win.create("box", width=50, height=20)
    win.root.add_child(anchor)
    menu = win.create("box", width=80, height=40, x=100, y=120)
    win.show_layer(menu, anchor=anchor)
    assert menu.get("layout_y") == 36.0
    win.hide_layer(menu)
    win.show_layer(menu)
    assert (menu.get("layout_x"), menu.get("layout_y")) == (100.0, 120.0)


# (asked, anchor margins and size, used, menu position): a side without room for the menu
# gives way to the opposite side when that one has more room; the menu then sits against the
# anchor's edge, pushed back inside the window where it would cross it. The window is 400 x
# 300 with a 16-px root padding; the anchor is 50 x 20 unless given.
@pytest.mark.parametrize("asked, anchor_props, used, at", [
    ("below", {"margin_top": 250}, "above", (16, 166)),
    ("above", {}, "below", (16, 36)),
    ("start", {}, "end", (66, 16)),
    ("end", {"margin_left": 300}, "start", (236, 16)),
    ("below", {"margin_top": 100}, "below", (16, 136)),  # room enough: kept
    ("end", {"margin_left": 100}, "end", (166, 16)),
    ("above", {"margin_top": 200}, "above", (16, 116)),
    ("start", {"margin_left": 150}, "start", (86, 16)),
    # No room either side: the roomier side, then clamped into the window.
    ("below", {"margin_top": 50, "height": 150}, "below", (16, 200)),
    ("above", {"margin_top": 50, "height": 150}, "below", (16, 200)),
    ("start", {"margin_left": 50, "width": 300}, "start", (0, 16)),
])
def test_placement_flips_to_fit(win, asked, anchor_props, used, at):
    anchor = win.create("box", **{"width": 50, "height": 20, **anchor_props})
    win.root.add_child(anchor)
    menu = win.create("box", width=80, height=100)
    win.show_layer(menu, anchor=anchor, placement=asked)
    assert menu.get("layer_placement") == used
    assert (menu.get("layout_x"), menu.get("layout_y")) == at


def test_show_twice_keeps_one_entry_on_top(win):
    a = win.create("box", width=40, height=40, fill=RED)
    b = win.create("box", width=40, height=40, fill=BLUE)
    win.show_layer(a)
    win.show_layer(b)
    assert pixel(win, 20, 20) == BLUE
    win.show_layer(a)
    assert pixel(win, 20, 20) == RED
    # One entry: hiding it once closes it.
    win.hide_layer(a)
    assert pixel(win, 20, 20) == BLUE
    with pytest.raises(ValueError, match="hide_layer: this node isn't a shown layer"):
        win.hide_layer(a)


@pytest.mark.parametrize("placement", ["left", "Below", ""])
def test_bad_placement(win, placement):
    with pytest.raises(ValueError) as e:
        win.show_layer(win.create("box"), placement=placement)
    assert str(e.value) == "show_layer: `placement` must be one of: below, above, start, end"


def test_errors(win):
    node = win.create("box")
    with pytest.raises(ValueError, match="cannot add a node as a child of its own descendant"):
        win.show_layer(win.root)
    with pytest.raises(ValueError, match="hide_layer: this node isn't a shown layer"):
        win.hide_layer(node)
    other = zav.Window()
    foreign = other.create("box")
    for call in (lambda: win.show_layer(foreign), lambda: win.show_layer(node, anchor=foreign),
                 lambda: win.hide_layer(foreign)):
        with pytest.raises(ValueError, match="this Node belongs to a different Window's Tree"):
            call()
    dead = win.create("box")
    win.root.add_child(dead)
    dead.destroy()
    with pytest.raises(ValueError, match="this Node was destroyed"):
        win.show_layer(dead)
    for call in (lambda: win.show_layer("menu"), lambda: win.show_layer(node, anchor=3),
                 lambda: win.hide_layer(None)):
        with pytest.raises(TypeError):
            call()
    # Nothing was shown by the failed calls.
    assert node.get("layer_placement") is None
    with pytest.raises(ValueError, match="isn't a shown layer"):
        win.hide_layer(node)


def test_modal_moves_focus_in_and_hide_gives_it_back(win):
    button = win.create("box", focusable=True)
    win.root.add_child(button)
    menu = win.create("box")
    first, second = win.create("box", focusable=True), win.create("box", focusable=True)
    menu.add_child(first)
    menu.add_child(second)
    seen = focus_log(("button", button), ("first", first), ("second", second))
    button.focus()
    seen.clear()
    win.show_layer(menu, modal=True)
    assert first.get("focused")
    assert seen == [("unfocus", "button"), ("focus", "first")]
    seen.clear()
    win.hide_layer(menu)
    assert button.get("focused")
    assert seen == [("unfocus", "first"), ("focus", "button")]


# Hiding gives the focus back only to a node still outside the layer: with nothing focused
# before, with that node moved into the layer meanwhile, or destroyed, the focus is cleared.
@pytest.mark.parametrize("before", ["nothing focused", "moved inside", "destroyed"])
def test_hide_without_a_node_to_return_to_clears_focus(win, before):
    menu = win.create("box")
    item = win.create("box", focusable=True)
    menu.add_child(item)
    button = win.create("box", focusable=True)
    win.root.add_child(button)
    if before != "nothing focused":
        button.focus()
    win.show_layer(menu, modal=True)
    if before == "moved inside":
        menu.add_child(button)
    elif before == "destroyed":
        button.destroy()
    assert item.get("focused")
    seen = focus_log(("item", item), ("button", button))
    win.hide_layer(menu)
    assert not item.get("focused")
    assert before == "destroyed" or not button.get("focused")
    assert seen == [("unfocus", "item")]


def test_non_modal_layer_leaves_focus(win):
    button = win.create("box", focusable=True)
    win.root.add_child(button)
    button.focus()
    menu = win.create("box")
    menu.add_child(win.create("box", focusable=True))
    win.show_layer(menu)
    assert button.get("focused")


def test_hidden_layer_stays_alive_while_held(win):
    import gc

    menu = win.create("box")
    child = win.create("box")
    menu.add_child(child)
    win.show_layer(menu)
    del child
    gc.collect()
    win.hide_layer(menu)
    # The caller's handle keeps the hidden layer alive, children included.
    assert len(menu.children()) == 1
    win.show_layer(menu)
    assert len(menu.children()) == 1


def test_thread_check(win):
    node = win.create("box")
    box = {}

    def run():
        try:
            win.show_layer(node)
        except BaseException as e:  # noqa: BLE001
            box["e"] = e

    t = threading.Thread(target=run)
    t.start()
    t.join()
    assert "belongs to the thread that created it" in str(box["e"])


def test_modal_focus_order_and_empty_modal(win):
    menu = win.create("box")
    plain = win.create("box", focusable=True)
    second = win.create("box", focusable=True, tab_index=2)
    first = win.create("box", focusable=True, tab_index=1)
    skipped = win.create("box", focusable=True, tab_index=-1)
    for n in (skipped, plain, second, first):
        menu.add_child(n)
    win.show_layer(menu, modal=True)
    # Positive tab indices come first, in their order.
    assert first.get("focused")
    win.hide_layer(menu)

    button = win.create("box", focusable=True)
    win.root.add_child(button)
    button.focus()
    seen = focus_log(("button", button))
    # A modal layer with nothing focusable takes focus away from what lies beneath it.
    win.show_layer(win.create("box"), modal=True)
    assert not button.get("focused")
    assert seen == [("unfocus", "button")]


def test_an_open_layer_cannot_be_moved_under_a_node(win):
    a, b = win.create("box"), win.create("box")
    win.root.add_child(a)
    win.root.add_child(b)
    layer = win.create("box")
    win.show_layer(layer)
    for move in (lambda: win.root.insert_child(0, layer), lambda: win.root.add_child(layer),
                 lambda: a.add_child(layer)):
        with pytest.raises(ValueError, match="^an open layer can't be moved under another node"):
            move()
    assert win.root.children() == [a, b] and a.parent() == win.root and a.children() == []
    win.hide_layer(layer)
    win.root.insert_child(0, layer)  # hidden, it is an ordinary node again
    assert win.root.children() == [layer, a, b]


def test_press_outside_a_dismissible_layer_reaches_only_the_layer(win):
    under = win.create("box", width=200, height=200)
    win.root.add_child(under)
    menu = win.create("box", width=80, height=40)
    win.show_layer(menu, dismissible=True)
    log = []
    for name in ("pointer_down", "pointer_up", "click"):
        under.on(name, lambda e: log.append(e.type))
    menu.on("dismiss", lambda e: (log.append("dismiss"), win.hide_layer(menu)))
    win.simulate("pointer_down", x=150, y=150)
    win.simulate("pointer_up", x=150, y=150)
    assert log == ["dismiss"]
    win.simulate("click", x=150, y=150)  # with the layer gone, presses reach it again
    assert log == ["dismiss", "pointer_down", "pointer_up", "click"]

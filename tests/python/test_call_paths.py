"""`Node.set`, `Window.create` and `Node.add_child` take a direct path for plain keyword
calls; every call must behave exactly as the general path does.

A keyword given as a str subclass never takes the direct path, so each case below is run
both ways and the outcomes compared.
"""
import gc
import math
import pydoc
import sys
import threading
import weakref

import pytest

import zav


class Key(str):
    """A keyword name the direct path does not take."""


def outcome(fn):
    try:
        return ("ok", fn())
    except Exception as e:  # noqa: BLE001
        return (type(e).__name__, str(e))


def state(node, names):
    return {n: node.get(n) for n in names} | {
        n: node.get(n) for n in ("layout_x", "layout_y", "layout_width", "layout_height")}


PLAIN_CASES = [
    {"opacity": 0.5}, {"opacity": 1}, {"opacity": 0}, {"opacity": 2}, {"opacity": -0.1},
    {"opacity": math.nan}, {"opacity": True},
    {"width": 10}, {"width": 10.5}, {"width": "50%"}, {"width": "auto"}, {"width": None},
    {"width": -1}, {"width": 1e39}, {"width": "wide"}, {"width": math.inf},
    {"height": 7, "min_width": 3, "max_width": 40.0},
    {"flex_grow": 1}, {"flex_grow": -1}, {"flex_shrink": 0.5},
    {"padding": 2}, {"padding": "10%"}, {"padding": (1, 2, 3, 4)}, {"margin": -3},
    {"column_gap": 1, "flex_wrap": "no_wrap", "flex_direction": "horizontal"},
    {"flex_direction": "diagonal"}, {"position": "absolute", "x": 5, "y": None},
    {"x": "auto"}, {"display": "grid", "grid_template_columns": "repeat(3, 1fr)"},
    {"grid_template_columns": "bad(("}, {"grid_column": "span 2"}, {"align_items": "center"},
    {"aspect_ratio": 0}, {"aspect_ratio": 1.5},
    {"z_index": 3}, {"z_index": 2**40}, {"corner_radius": 4}, {"corner_radius": -1},
    {"scale": 2}, {"scale": -2}, {"translate_x": math.inf}, {"translate_y": 3},
    {"rotation_deg": 45}, {"stroke_width": 1.5}, {"blur": 0}, {"backdrop_blur": -1},
    {"opacity": 0.25, "width": -1},  # all or nothing: the good key is not applied either
    {"opacity": 0.5, "fill": (1, 2, 3, 255)},  # a non-plain key sends the call the general way
]


@pytest.mark.parametrize("props", PLAIN_CASES, ids=repr)
def test_set_and_create_behave_the_same_on_both_paths(props):
    names = [k for k in props]
    results = []
    for wrap in (str, Key):
        w = zav.Window(width=200, height=100)
        box = w.create("box", width=30, height=20)
        w.root.add_child(box)
        kw = {wrap(k): v for k, v in props.items()}
        set_result = outcome(lambda: box.set(**kw))
        after_set = outcome(lambda: state(box, names))
        made = outcome(lambda: w.create("box", **kw))
        if made[0] == "ok":
            w.root.add_child(made[1])
            made = ("ok", state(made[1], names))
        results.append((set_result, after_set, made))
    assert results[0] == results[1]


def test_hot_methods_keep_their_names_docs_and_signatures():
    w = zav.Window()
    box = w.create("box")
    for owner, instance, name in [(zav.Node, box, "set"), (zav.Window, w, "create"),
                                  (zav.Node, box, "add_child")]:
        method = getattr(owner, name)
        assert method.__name__ == name
        assert (method.__qualname__, method.__module__) == (f"{owner.__name__}.{name}", "zav._core")
        assert method.__doc__ and name in method.__nb_signature__[0][0]
        assert repr(method).startswith("<nanobind.nb_method object at ")
        bound = repr(getattr(instance, name))
        assert bound.startswith(f"<bound method {owner.__name__}.{name} of ")
        # what nanobind's own method says of a missing attribute
        missing = "^'nanobind.nb_method' object has no attribute 'nope'$"
        with pytest.raises(AttributeError, match=missing):
            method.nope  # noqa: B018
    assert zav.Node.set.__doc__ == box.set.__doc__
    shown = pydoc.render_doc(zav.Node, renderer=pydoc.plaintext)
    assert "Sets properties of this node" in shown
    zav.Node.set(box, opacity=0.5)  # called through the class
    assert box.get("opacity") == 0.5
    made = zav.Window.create(w, "box", width=4)
    zav.Node.add_child(box, made)
    assert made.parent() == box


@pytest.mark.parametrize("call", [
    lambda w, b: b.set(0.5),
    lambda w, b: zav.Node.set(5, opacity=1),
    lambda w, b: zav.Node.set(),
    lambda w, b: w.create(),
    lambda w, b: zav.Window.create(b, "box"),
    lambda w, b: b.add_child(),
    lambda w, b: b.add_child(5),
    lambda w, b: b.add_child(b, b),
    lambda w, b: b.add_child(child=5),
], ids=["set positional", "set on a non-node", "set without self", "create without kind",
        "create on a node", "add_child without child", "add_child of a non-node",
        "add_child with two", "add_child keyword non-node"])
def test_bad_calls_raise_type_errors(call):
    w = zav.Window()
    with pytest.raises(TypeError):
        call(w, w.create("box"))


def test_create_kind_by_keyword_and_other_kinds_still_work():
    w = zav.Window()
    assert w.create(kind="box", width=3).get("width") == 3.0
    assert w.create("text", text="hi", width=5).get("text") == "hi"
    with pytest.raises(ValueError, match="unknown node kind"):
        w.create("boxx", width=3)


def test_many_distinct_keyword_objects_are_not_all_kept():
    w = zav.Window()
    box = w.create("box")
    keys = ["".join(["opa", "city"]) for _ in range(2000)]  # equal, distinct objects
    base = sys.getrefcount(keys[0])
    for i, k in enumerate(keys):
        box.set(**{k: (i % 10) / 10})
    assert box.get("opacity") == 0.9
    held = sum(1 for i in range(len(keys)) if sys.getrefcount(keys[i]) > base)
    assert held <= 256


def test_plain_calls_from_another_thread_are_refused():
    w = zav.Window()
    box = w.create("box")
    other = w.create("box")
    errors = []

    def target():
        for call in (lambda: box.set(opacity=0.5), lambda: w.create("box", width=2),
                     lambda: box.add_child(other)):
            try:
                call()
            except BaseException as e:  # noqa: BLE001
                errors.append(e)

    t = threading.Thread(target=target)
    t.start()
    t.join()
    assert [type(e).__name__ for e in errors] == ["FatalError"] * 3
    assert all("belongs to the thread that created it" in str(e) for e in errors)
    assert box.get("opacity") == 1.0 and other.parent() is None


def test_a_plain_set_at_the_nesting_cap_raises():
    w = zav.Window()
    box = w.create("box")
    refused = []

    class Deeper:
        def __float__(self):
            try:
                box.set(opacity=0.5)
            except RuntimeError as e:
                refused.append(str(e))
                return 0.5
            box.set(opacity=Deeper())
            return 0.5

    box.set(opacity=Deeper())
    assert len(refused) == 1 and "engine calls nest too deeply (32 levels)" in refused[0]


# The quick paths of the most frequent calls keep the nesting cap of every other call, here
# reached through listeners that deliver another click.
@pytest.mark.parametrize("call", [
    lambda w, box: box.set(opacity=0.5),
    lambda w, box: w.create("box"),
    lambda w, box: w.create("box", width=5, opacity=0.5),
], ids=["set", "create", "create with properties"])
def test_a_quick_call_from_a_listener_at_the_nesting_cap_raises(call):
    w = zav.Window(100, 100)
    box = w.create("box")
    refused, depth = [], []

    def listener(e):
        depth.append(1)
        try:
            call(w, box)
        except RuntimeError as err:
            refused.append(str(err))
            return
        w.simulate("click", x=5, y=5)

    w.root.on("click", listener)
    w.simulate("click", x=5, y=5)
    assert len(depth) == 32
    assert len(refused) == 1 and "engine calls nest too deeply (32 levels)" in refused[0]


def test_a_plain_set_reports_a_waiting_scroll_change():
    w = zav.Window(width=200, height=100)
    view = w.create("scroll_view", width=200, height=100)
    w.root.add_child(view)
    content = w.create("box", width=200, height=1000)
    view.add_child(content)
    view.set(scroll_offset=800)
    scrolls = []
    view.on("scroll", lambda e: scrolls.append((e.old_value, e.new_value)))
    content.set(height=300)
    w.root.get("layout_x")  # lays out: the offset is clamped to 200, not yet reported
    assert scrolls == []
    content.set(opacity=0.5)
    assert scrolls == [(800.0, 200.0)]


def test_add_child_that_drops_focus_still_reports_it():
    w = zav.Window()
    holder = w.create("box")
    field = w.create("box", focusable=True)
    w.root.add_child(field)
    field.focus()
    events = []
    field.on("unfocus", lambda e: events.append("unfocus"))
    holder.add_child(field)  # into a detached subtree: focus is lost
    assert events == ["unfocus"]


def test_a_handle_outliving_its_node_leaves_the_reused_slot_alone():
    w = zav.Window()
    parent = w.create("box")
    parent.add_child(w.create("box"))
    old = [parent.children()[0] for _ in range(3)]  # three handles to one node
    old[0].destroy()
    new = w.create("box")
    # The freed slot was taken again (the hashes differ only in the version bits).
    assert (hash(new) ^ hash(old[0])) & 0xFFFFFFFF == 0

    def listener():
        pass

    ref = weakref.ref(listener)
    new.on("click", listener)
    del listener
    del old[:2]
    gc.collect()
    with pytest.raises(ValueError, match="destroyed"):
        old[0].set(opacity=0.5)
    del old
    gc.collect()
    assert ref() is not None  # releasing the old node's handles did not free the new one
    new.set(opacity=0.5)
    assert new.get("opacity") == 0.5
    del new
    gc.collect()
    assert ref() is None

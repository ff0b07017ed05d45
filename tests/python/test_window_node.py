import gc
import json
import os
import subprocess
import sys
import textwrap
import threading
import weakref

import pytest

import zav

WRONG_THREAD = (
    "{} belongs to the thread that created it -- reach it from another thread through "
    "App.thread_handle().call_soon(...)"
)


def in_thread(fn):
    box = {}

    def target():
        try:
            fn()
        except BaseException as e:  # noqa: BLE001
            box["error"] = e

    t = threading.Thread(target=target)
    t.start()
    t.join()
    return box.get("error")


def test_module_names_in_order():
    names = [n for n in vars(zav._core) if not n.startswith("_")]
    expected = ["App", "Window", "Node", "Painter", "Gradient", "CursorImage", "Event",
                "LoopHandle", "StatsHandle", "Shader", "ShaderError", "register_font",
                "set_system_fonts", "system_fonts"]
    # Every name present appears in the documented order.
    assert names == [n for n in expected if n in names]


@pytest.mark.parametrize("size", [(0, 200), (480, 0), (-1, 200), (480, -2**70)])
def test_window_needs_a_positive_size(size):
    message = f"^a window needs a positive width and height, got {size[0]}x{size[1]}$"
    with pytest.raises(ValueError, match=message):
        zav.Window(*size)
    w = zav.Window(100, 50)
    with pytest.raises(ValueError, match=message):
        w.resize(*size)
    assert (w.get("width"), w.get("height")) == (100.0, 50.0)


def test_window_size_must_fit_the_os_pixel_sizes():
    message = "a window can be at most 2147483647 wide and high, got {}x{}"
    for size in [(2**31, 1), (1, 2**64)]:
        with pytest.raises(ValueError) as e:
            zav.Window(*size)
        assert str(e.value) == message.format(*size)
    w = zav.Window(100, 50)
    w.resize(2**31 - 1, 1)
    assert w.get("width") == 2**31 - 1
    with pytest.raises(ValueError) as e:
        w.resize(2**31, 1)
    assert str(e.value) == message.format(2**31, 1)


def test_argument_type_errors_name_the_argument(tmp_path):
    w = zav.Window()
    box = w.create("box")
    cases = [
        (lambda: zav.Window(width=1.5), "argument 'width': expected int, got float"),
        (lambda: zav.Window(title=b"t"), "argument 'title': expected str, got bytes"),
        (lambda: zav.Window(decorations=1), "argument 'decorations': expected bool, got int"),
        (lambda: w.resize(10, "20"), "argument 'height': expected int, got str"),
        (lambda: w.measure_text(5), "argument 'text': expected str, got int"),
        (lambda: w.measure_text("x", font_size="16"), "argument 'font_size': expected float, got str"),
        (lambda: w.measure_text("x", max_width=True), "argument 'max_width': expected float or None, got bool"),
        (lambda: w.measure_text("x", max_lines=-1), "argument 'max_lines': expected a non-negative int, got -1"),
        (lambda: w.measure_text("x", wrap=None), "argument 'wrap': expected str, got NoneType"),
        (lambda: w.start_trace(tmp_path), "argument 'path': expected str, got PosixPath"),
        (lambda: box.animate(1, 0.5), "argument 'property': expected str, got int"),
        (lambda: box.animate("opacity", 0.5, -1), "argument 'duration_ms': expected a non-negative int, got -1"),
        (lambda: box.animate("opacity", 0.5, 1.5), "argument 'duration_ms': expected a non-negative int, got float"),
        (lambda: box.animate("opacity", 0.5, on_complete=5),
         "argument 'on_complete': expected a callable or None, got int"),
    ]
    for call, message in cases:
        with pytest.raises(TypeError) as e:
            call()
        assert str(e.value) == message
    assert box.get_target("opacity") == 1.0  # no animation was started


def test_start_trace_refuses_an_embedded_nul(tmp_path):
    w = zav.Window()
    path = tmp_path / "a\0b"
    with pytest.raises(ValueError, match="^embedded null byte$"):
        w.start_trace(str(path))
    assert list(tmp_path.iterdir()) == []
    w.start_trace(str(tmp_path / "t.json"))  # nothing was left running
    assert w.stop_trace() == 0


def test_window_and_node_refuse_other_threads():
    w = zav.Window()
    root = w.root
    for obj, call, path in [(w, lambda: w.root, "engine_py::window::WindowState"),
                            (root, lambda: root.children(), "engine_py::node::NodeState")]:
        err = in_thread(call)
        assert isinstance(err, BaseException) and not isinstance(err, Exception)
        assert str(err) == WRONG_THREAD.format(path)
    assert root.children() == []


def test_handle_identity_and_hash():
    a, b = zav.Window(), zav.Window()
    r1, r2 = a.root, a.root
    assert r1 == r2 and hash(r1) == hash(r2) and r1 is not r2
    assert a.root != b.root
    assert (r1 == 5) is False and (r1 != 5) is True
    assert (r1 == None) is False and (r1 != None) is True  # noqa: E711
    with pytest.raises(TypeError):
        r1 < r2  # noqa: B015


def test_tree_edits_and_their_errors():
    w = zav.Window()
    root = w.root
    a, b, c, d = (w.create("box") for _ in range(4))
    for n in (a, b, c):
        root.add_child(n)
    with pytest.raises(IndexError, match=r"^index 3 is out of range: this node would have 3 "
                       r"children, so the index must be 0 to 2$"):
        root.insert_child(3, a)
    root.insert_child(2, a)
    assert root.children() == [b, c, a]
    root.insert_child(3, d)
    assert root.children() == [b, c, a, d]
    with pytest.raises(ValueError, match="^cannot add a node as a child of its own descendant$"):
        a.add_child(a)
    with pytest.raises(ValueError, match="^this Node belongs to a different Window's Tree$"):
        zav.Window().root.add_child(a)
    d.destroy()
    with pytest.raises(ValueError, match="^this Node was destroyed$"):
        d.destroy()
    with pytest.raises(ValueError, match=r"^redraw\(\) applies only to a canvas node$"):
        a.redraw()
    assert root.children() == [b, c, a]


def test_window_root_cannot_be_removed_destroyed_or_moved():
    w = zav.Window()
    box = w.create("box")
    for action in (w.root.remove, w.root.destroy, lambda: box.add_child(w.root)):
        with pytest.raises(ValueError, match="root node"):
            action()
    assert w.root.parent() is None
    w.root.add_child(box)
    assert box.parent() == w.root


def test_detached_subtree_lives_while_a_handle_points_into_it():
    w = zav.Window()
    parent = w.create("box")
    child = w.create("box")
    parent.add_child(child)

    def listener():
        pass

    ref = weakref.ref(listener)
    child.on("click", listener)
    del listener
    del parent  # the child's handle keeps the whole detached subtree
    gc.collect()
    assert ref() is not None
    assert child.parent() is not None
    del child  # the last handle into it: the subtree and its listener go
    gc.collect()
    assert ref() is None


def test_attached_nodes_survive_losing_their_handles():
    w = zav.Window()
    box = w.create("box")
    w.root.add_child(box)
    del box
    gc.collect()
    (kept,) = w.root.children()
    kept.remove()  # removed but still held: alive
    w.root.add_child(kept)
    assert len(w.root.children()) == 1


def test_listener_on_a_destroyed_node_is_not_kept():
    w = zav.Window()
    box = w.create("box")
    box.destroy()

    def listener():
        pass

    ref = weakref.ref(listener)
    box.on("click", listener)
    del listener
    gc.collect()
    assert ref() is None


# What the collector sees through a handle: the window's shared anchor, and for a node in a
# detached subtree with listeners, the subtree's owner, which then holds those listeners in
# the anchor's place. A listener on an attached node stays with the anchor.
@pytest.mark.parametrize("attached", [False, True])
def test_handles_show_the_collector_what_holds_their_listeners(attached):
    w = zav.Window()
    parent, child = w.create("box"), w.create("box")
    parent.add_child(child)
    if attached:
        w.root.add_child(parent)

    def listener():
        pass

    child.on("click", listener)
    gc.collect()  # brings the handles' links up to date
    refs = gc.get_referents(child)
    anchor = refs[1]
    assert refs[0] is type(child) and type(anchor).__name__ == "_WindowShared"
    assert gc.get_referents(w.root) == [type(child), anchor]
    if attached:
        assert refs == [type(child), anchor]
        assert gc.get_referents(parent) == refs
        assert listener in gc.get_referents(anchor)
    else:
        owner = refs[2]
        assert gc.get_referents(parent) == refs
        assert gc.get_referents(owner) == [type(owner), listener]
        assert listener not in gc.get_referents(anchor)


@pytest.mark.parametrize("hold", ["window listener", "node listener", "on_complete"])
def test_window_held_by_its_own_callback_is_collected(hold):
    def build():
        # The closures keep their cells, and the window in them, after build returns.
        w = zav.Window()
        box = w.create("box")
        w.root.add_child(box)
        if hold == "window listener":
            w.on("resize", lambda: w)
        elif hold == "node listener":
            w.root.on("click", lambda: w)
        else:
            box.animate("opacity", 0.0, 60_000, on_complete=lambda: w)
        return weakref.ref(w)

    ref = build()
    gc.collect()
    assert ref() is None


def resident_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_windows_made_and_dropped_leave_no_memory_behind():
    # A window's tree goes with the window, whatever handles its nodes had: 3,000 windows
    # kept ~1.4 KB each when the handle bookkeeping of a tree outlived its last handle.
    def churn(n):
        for _ in range(n):
            w = zav.Window(200, 100)
            box = w.create("box", width=50, height=50)
            w.root.add_child(box)
            del w, box
        gc.collect()

    churn(300)  # the allocator's pools warm up
    before = resident_mb()
    churn(3000)
    assert resident_mb() - before < 1.5  # MB; a leak of the tree would be over 4


def test_event_names_are_checked():
    w = zav.Window()
    with pytest.raises(ValueError) as e:
        w.root.on("Click", lambda: None)
    assert str(e.value).startswith('unknown node event "Click" -- valid events: pointer_enter, ')
    assert str(e.value).endswith(", file_drop, link")
    with pytest.raises(ValueError, match=r'^unknown window event "click" -- valid events: '
                       r"resize, color_scheme, .*, high_contrast, frame$"):
        w.on("click", lambda: None)
    with pytest.raises(TypeError):
        w.root.on("click", 5)
    w.off("frame")
    w.root.off("pointer_down")


def test_focus_events_and_remove_of_a_focused_ancestor():
    w = zav.Window()
    outer, inner = w.create("box"), w.create("box")
    w.root.add_child(outer)
    outer.add_child(inner)
    seen = []
    inner.on("focus", lambda e: seen.append(("focus", e.target == inner, e.related_target)))
    inner.on("unfocus", lambda e: seen.append(("unfocus", e.current == inner, e.x)))
    inner.focus()
    outer.remove()
    assert seen == [("focus", True, None), ("unfocus", True, None)]


@pytest.mark.parametrize("move", ["add_child", "insert_child"])
def test_moving_the_focused_node_out_of_the_window_reports_unfocus(move):
    w = zav.Window()
    holder, item = w.create("box"), w.create("box")
    w.root.add_child(holder)
    holder.add_child(item)
    detached = w.create("box")
    seen = []
    item.on("unfocus", lambda e: seen.append(("unfocus", e.target == item, item.get("focused"))))
    item.focus()
    w.root.add_child(holder)  # moved within the window: focus stays
    assert seen == [] and item.get("focused")
    if move == "add_child":
        detached.add_child(holder)
    else:
        detached.insert_child(0, holder)
    assert seen == [("unfocus", True, False)]


@pytest.mark.parametrize("release", ["scroll", "reset"])
def test_a_focused_row_the_list_releases_reports_unfocus(release):
    w = zav.Window(200, 200)
    seen = []

    def materialize(i):
        row = w.create("box", label=str(i), focusable=True)
        row.on("unfocus", lambda e: seen.append(
            (e.target.get("label"), e.related_target, e.target.get("focused"))))
        return row

    rows = w.create("virtual_list", item_count=1000, item_extent=20, width=100, height=100,
                    materialize=materialize)
    w.root.add_child(rows)
    w.advance(0)
    rows.children()[0].focus()
    if release == "scroll":
        w.simulate("wheel", node=rows, delta_y=10)  # row 0 stays partly in view
        w.advance(0)
        assert seen == []
        w.simulate("wheel", node=rows, delta_y=500)
        w.advance(0)
    else:
        rows.set(item_count=500)
    assert seen == [("0", None, False)]


def nested_scroll_views(w):
    """An outer view 100 px high holding a 60 px header and an inner view 100 px high of
    ten 50 px focusable rows."""
    outer = w.create("scroll_view", width=200, height=100)
    body = w.create("box", flex_direction="vertical")
    inner = w.create("scroll_view", width=200, height=100)
    col = w.create("box", flex_direction="vertical")
    rows = [w.create("box", height=50, flex_shrink=0, focusable=True) for _ in range(10)]
    for r in rows:
        col.add_child(r)
    inner.add_child(col)
    body.add_child(w.create("box", height=60, flex_shrink=0))
    body.add_child(inner)
    outer.add_child(body)
    w.root.add_child(outer)
    seen = []
    for name, view in (("outer", outer), ("inner", inner)):
        view.on("scroll", lambda e, name=name: seen.append((name, e.old_value, e.new_value)))
    return outer, inner, rows, seen


@pytest.mark.parametrize("method", ["focus", "scroll_into_view"])
def test_focus_and_scroll_into_view_scroll_every_enclosing_view(method):
    w = zav.Window(400, 300)
    outer, inner, rows, seen = nested_scroll_views(w)
    getattr(rows[8], method)()  # no layout has run yet: the call lays the tree out first
    assert (inner.get("scroll_offset"), outer.get("scroll_offset")) == (350.0, 60.0)
    assert sorted(seen) == [("inner", 0.0, 350.0), ("outer", 0.0, 60.0)]
    assert rows[8].get("focused") is (method == "focus")
    getattr(rows[1], method)()
    assert inner.get("scroll_offset") == 50.0
    assert seen[2:] == [("inner", 350.0, 50.0)]
    rows[1].destroy()
    with pytest.raises(ValueError, match="^this Node was destroyed$"):
        getattr(rows[1], method)()


def test_frame_stats_and_traces_before_a_run(tmp_path):
    w = zav.Window()
    stats = w.frame_stats()
    assert stats["frames"] == 0 and stats["profile"] is None and stats["last"] is None
    assert stats["recent"]["count"] == 0 and stats["recent"]["gpu_ms"] is None
    handle = w.stats_handle()
    assert in_thread(lambda: handle.read()) is None

    path = tmp_path / "trace.json"
    w.start_trace(str(path))
    with pytest.raises(ValueError, match=r"^a trace is already running -- stop_trace\(\) first$"):
        w.start_trace(str(path))
    assert w.stop_trace() == 0
    assert w.stop_trace() == 0
    assert path.read_text().startswith('[\n{"name":"process_name"')
    assert path.read_text().endswith("\n]\n")
    with pytest.raises(FileNotFoundError):
        w.start_trace(str(tmp_path / "missing" / "t.json"))


def test_second_start_trace_does_not_truncate_the_running_file(tmp_path):
    w = zav.Window()
    path = tmp_path / "trace.json"
    w.start_trace(str(path))
    other = zav.Window()
    other.start_trace(str(tmp_path / "other.json"))
    with pytest.raises(ValueError):
        w.start_trace(str(path))
    w.stop_trace()
    assert path.read_text().endswith("\n]\n")


def run_python(code, **env):
    full_env = dict(os.environ)
    full_env.pop("ZAV_LOG", None)
    full_env.pop("NO_COLOR", None)
    full_env.update(env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=full_env,
                          capture_output=True, text=True, timeout=60)


CALLBACK_FAILS = """
    import zav
    w = zav.Window()
    box = w.create("box")
    w.root.add_child(box)
    def bad(e):
        raise ValueError("boom")
    box.on("focus", bad)
    box.focus()
    print("carried on")
"""


def test_callback_exception_is_logged_once_with_its_traceback():
    out = run_python(CALLBACK_FAILS, NO_COLOR="1")
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "carried on"
    lines = [l for l in out.stderr.splitlines() if "uncaught exception" in l]
    assert len(lines) == 1
    assert "ERROR" in lines[0] and "engine_py::dispatch" in lines[0]
    assert "err=Traceback (most recent call last):" in out.stderr
    assert out.stderr.rstrip().endswith("ValueError: boom")
    assert "\x1b[" not in out.stderr


def test_log_filter_and_colour():
    coloured = run_python(CALLBACK_FAILS)
    assert "\x1b[" in coloured.stderr
    silenced = run_python(CALLBACK_FAILS, ZAV_LOG="off", NO_COLOR="1")
    assert silenced.stderr == ""


def test_collection_waits_while_the_tree_is_in_use():
    w = zav.Window()
    box = w.create("box")

    def listener():
        pass

    ref = weakref.ref(listener)
    box.on("click", listener)
    del listener
    handles = [box]
    del box

    def drop_last_handle():
        handles.clear()  # the last handle goes while the tree is borrowed
        gc.collect()

    w._with_tree_borrowed(drop_last_handle)
    gc.collect()
    assert ref() is not None  # deferred, not freed under the borrow
    w.root  # making a handle is a reclaim point
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("borrowed", [False, True])
def test_links_made_while_the_tree_is_borrowed_wait_for_the_next_collection(borrowed):
    # A young collection while the tree is in use cannot link a new handle to the owner of
    # its subtree: it leaves it for the next one, which then collects the subtree.
    w = zav.Window()
    gc.collect()
    gc.disable()  # only the collections below run
    try:
        top, child = w.create("box"), w.create("box")
        top.add_child(child)
        held = [top]
        ref = self_referencing(w, top, held)
        del child
        gc.collect(0)  # the subtree gets its owner
        held.append(top.children()[0])  # a handle on a node that had none
        if borrowed:
            w._with_tree_borrowed(lambda: gc.collect(0))
        else:
            gc.collect(0)
        del top, held
        gc.collect(1)
        assert ref() is None
    finally:
        gc.enable()


def test_a_thread_that_ends_with_a_deferred_collection_frees_nothing_without_the_lock():
    # The collection deferred under the borrow is never run on that thread; the window and
    # the listener go when the thread lets go of them, not when the thread's own
    # bookkeeping is torn down after it has left the interpreter.
    out = run_python(
        """
        import gc, threading, zav

        class Marker:
            def __del__(self):
                print("freed on", threading.current_thread().name, flush=True)

        def work():
            w = zav.Window()
            box = w.create("box")
            m = Marker()
            box.on("click", lambda e, m=m: m)
            handles = [box]
            del box, m
            w._with_tree_borrowed(handles.clear)
            del w
            gc.collect()

        for i in range(3):
            t = threading.Thread(target=work, name=f"worker{i}")
            t.start()
            t.join()
        print("done", flush=True)
        """,
        NO_COLOR="1",
    )
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [f"freed on worker{i}" for i in range(3)] + ["done"]


def _children_and_fds():
    me = str(os.getpid())
    kids = 0
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    kids += f.read().rsplit(")", 1)[1].split()[1] == me
            except OSError:
                pass
    return kids, len(os.listdir("/proc/self/fd")), threading.active_count(), \
        len(os.listdir("/proc/self/task"))


@pytest.mark.parametrize("end", ["destroy", "collect"])
def test_a_freed_terminal_ends_its_program_at_once(end):
    w = zav.Window()
    # A first program forks once before counting: libraries with fork handlers (numpy's
    # BLAS pool, for one) stop their own threads at a fork, which is not ours to count.
    w.create("terminal", shell="/bin/cat", cols=20, rows=5).destroy()
    gc.collect()
    before = _children_and_fds()
    for _ in range(5):
        term = w.create("terminal", shell="/bin/cat", cols=20, rows=5)
        if end == "destroy":
            term.destroy()
        else:
            holder = w.create("box")
            holder.add_child(term)
            del holder
        del term
        gc.collect()
    # Program reaped, pty and wake-up descriptors closed, reader thread joined.
    assert _children_and_fds() == before


class Marker:
    pass


def self_referencing(w, node, target=None):
    """Gives `node` a click listener that refers to `target` (the node itself by default);
    returns a weak reference that dies with the listener."""
    marker = Marker()
    target = node if target is None else target
    node.on("click", lambda e, m=marker: (m, target))
    return weakref.ref(marker)


def test_a_detached_subtree_whose_listeners_refer_to_it_is_collected():
    w = zav.Window()
    top = w.create("box")
    child = w.create("box")
    top.add_child(child)
    refs = [self_referencing(w, top), self_referencing(w, child, target=top)]
    del child
    gc.collect()
    assert all(r() is not None for r in refs)
    del top  # only the listeners refer to the subtree now
    gc.collect()
    assert all(r() is None for r in refs)


def test_the_first_self_referencing_subtree_of_a_fresh_program_is_collected():
    # The collector looks through node handles only while some handle has a target: the
    # count behind that must be right from the first link a program makes (a process of
    # its own, as the tests before this one have made many).
    code = textwrap.dedent("""
        import gc, weakref, zav
        class Marker: pass
        def subtree(w):
            top = w.create("box")
            marker = Marker()
            top.on("click", lambda e, m=marker, t=top: (m, t))
            return weakref.ref(marker)
        w = zav.Window()
        ref = subtree(w)
        gc.collect()
        print("collected" if ref() is None else "kept")
    """)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         timeout=120)
    assert run.stdout.strip() == "collected", run.stderr


def test_a_second_handle_keeps_a_self_referencing_subtree_and_its_listener_intact():
    w = zav.Window()
    top = w.create("box", width=40, height=40)
    child = w.create("box", width=20, height=20)
    top.add_child(child)
    ref = self_referencing(w, child)
    clicks = []
    top.on("click", lambda e: clicks.append(e.target == e.current))
    del child
    gc.collect()
    assert ref() is not None  # `top` is held from outside: nothing may be collected
    w.root.add_child(top)
    w.simulate("click", x=20, y=20)  # the child's listener still runs, its closure whole
    assert clicks == [False]
    top.remove()
    del top
    gc.collect()
    assert ref() is None


def test_attached_nodes_keep_their_self_referencing_listeners():
    w = zav.Window()
    box = w.create("box", width=40, height=40)
    w.root.add_child(box)
    ref = self_referencing(w, box)
    del box
    gc.collect()
    assert ref() is not None
    (box,) = w.root.children()
    box.remove()
    del box
    gc.collect()
    assert ref() is None


@pytest.mark.parametrize("handles_per_row", [1, 2])
def test_released_rows_with_listeners_on_themselves_are_collected(handles_per_row):
    w = zav.Window(200, 200)
    refs = []

    def materialize(i):
        row = w.create("box", height=20)
        if handles_per_row == 1:
            refs.append(self_referencing(w, row))
            return row
        label = w.create("text", text=str(i))
        row.add_child(label)
        refs.append(self_referencing(w, row, (row, label)))
        refs.append(self_referencing(w, label, (label, row)))
        return row

    rows = w.create("virtual_list", item_count=10_000, item_extent=20, width=100, height=200,
                    materialize=materialize)
    w.root.add_child(rows)
    for _ in range(20):
        w.simulate("wheel", x=50, y=100, delta_y=200.0)
        w.advance(1)
    gc.collect()
    alive = sum(r() is not None for r in refs)
    assert len(refs) > 100 * handles_per_row
    assert alive == handles_per_row * len(rows.children())


def callback_referring(node, prop, *refers):
    """Stores a `draw` or list callback on `node` that holds `refers`; returns a weak
    reference that dies with the callback."""
    marker = Marker()
    node.set(**{prop: lambda *args, m=marker: (m, refers) and None})
    return weakref.ref(marker)


# Builders of detached subtrees whose handles are each held only by callables stored for
# the subtree's own nodes; each returns the weak references of those callables.
def two_handles(w):
    top, child = w.create("box"), w.create("box")
    top.add_child(child)
    return [self_referencing(w, top, (top, child)), self_referencing(w, child)]


def three_nested_handles(w):
    top, mid = w.create("box"), w.create("box")
    leaf = w.create("canvas", width=10, height=10, draw=lambda painter: None)
    top.add_child(mid)
    mid.add_child(leaf)
    return [self_referencing(w, top), self_referencing(w, mid, (top, mid)),
            self_referencing(w, leaf, (mid, leaf)), callback_referring(leaf, "draw", mid, leaf)]


def list_callback_handles(w):
    top = w.create("box")
    rows = w.create("virtual_list", item_count=0, item_extent=10, materialize=lambda i: None)
    top.add_child(rows)
    return [self_referencing(w, top, rows), callback_referring(rows, "materialize", top, rows),
            callback_referring(rows, "size_hint", rows)]


def merged_after_a_collection(w):
    top, child, grandchild = w.create("box"), w.create("box"), w.create("box")
    child.add_child(grandchild)
    refs = [self_referencing(w, top), self_referencing(w, child, grandchild),
            self_referencing(w, grandchild)]
    gc.collect()  # the two subtrees are seen apart first
    top.add_child(child)
    return refs


def callables_given_after_a_collection(w):
    top, child = w.create("box"), w.create("box")
    top.add_child(child)
    gc.collect()  # seen without callables first
    return [self_referencing(w, top, child), self_referencing(w, child, (top, child))]


def split_by_remove(w):
    top, mid, leaf = w.create("box"), w.create("box"), w.create("box")
    top.add_child(mid)
    mid.add_child(leaf)
    refs = [self_referencing(w, top, mid), self_referencing(w, mid, (top, leaf)),
            self_referencing(w, leaf)]
    gc.collect()
    mid.remove()
    return refs


@pytest.mark.parametrize("build", [two_handles, three_nested_handles, list_callback_handles,
                                   merged_after_a_collection, callables_given_after_a_collection,
                                   split_by_remove])
def test_a_subtree_held_only_by_its_own_callables_is_collected(build):
    w = zav.Window()
    refs = build(w)
    gc.collect()
    assert [r() for r in refs] == [None] * len(refs)
    assert w.root.children() == []
    w.advance(16)


def test_a_young_collection_after_a_merge_keeps_the_callables_of_a_held_subtree():
    # Subtrees merged since the last full collection keep their handles' old links until the
    # next one: a younger collection in between must not let the owner of the new root claim
    # the callables of nodes whose handles still reach the other owner.
    w = zav.Window()
    clicks = []
    gc.collect()
    gc.disable()  # only the collections below run
    try:
        top = w.create("box", width=40, height=40)
        child = w.create("box", width=20, height=20)
        refs = [self_referencing(w, top), self_referencing(w, child)]
        child.on("pointer_down", lambda e: clicks.append(e.current == child))
        gc.collect(0)  # seen apart: each subtree has its own owner
        top.add_child(child)
        del top
        gc.collect(1)  # a young collection: the links are not brought up to date
        assert [r() is not None for r in refs] == [True, True]
        w.root.add_child(child.parent())
        w.simulate("click", node=child)
        assert clicks == [True]
        child.parent().remove()
        del child
        gc.collect()
        assert [r() for r in refs] == [None, None]
    finally:
        gc.enable()


def test_a_handle_held_from_outside_keeps_its_subtree_and_callables_whole():
    w = zav.Window()
    clicks = []

    def build():
        top = w.create("box", width=40, height=40)
        mid = w.create("box", width=30, height=30)
        leaf = w.create("box", width=20, height=20)
        top.add_child(mid)
        mid.add_child(leaf)
        marker = Marker()
        top.on("click", lambda e, m=marker: clicks.append(("top", e.current == top)))
        mid.on("click", lambda e: clicks.append(("mid", e.current == mid, mid.parent() == top)))
        return mid, [weakref.ref(marker), self_referencing(w, leaf, (top, mid, leaf))]

    held, refs = build()
    for _ in range(2):
        gc.collect()
        assert all(r() is not None for r in refs)
    top = held.parent()
    w.root.add_child(top)
    w.simulate("click", node=held.children()[0])
    assert clicks == [("mid", True, True), ("top", True)]
    top.remove()
    del top, held
    gc.collect()
    assert all(r() is None for r in refs)


@pytest.mark.parametrize("reverse", [False, True])
@pytest.mark.parametrize("change", [None, "attach", "move", "destroy", "new handle"])
def test_a_wide_detached_subtree_goes_with_its_last_handle(change, reverse):
    # Handles into a subtree too large to walk on every release are let go of one by one
    # while some of the nodes found handled earlier leave the subtree or lose their handle.
    w = zav.Window()
    top = w.create("box")
    kids = [w.create("box") for _ in range(200)]
    for k in kids:
        top.add_child(k)
    marker = Marker()
    top.on("click", lambda e, m=marker: m)
    ref = weakref.ref(marker)
    held = kids[::20]
    del kids, top, marker, k
    held.pop(3)  # the first release walks the subtree
    late = None
    if change == "attach":
        w.root.add_child(held[0])
    elif change == "move":
        w.create("box").add_child(held[0])  # into another detached subtree
    elif change == "destroy":
        held[0].destroy()
    elif change == "new handle":
        late = held[1].parent().children()[101]
    outside = held.pop(0) if change in ("attach", "move", "destroy") else None
    if reverse:
        held.reverse()
    while held:
        gc.collect()
        assert ref() is not None
        assert held[-1].parent() is not None
        held.pop()
    del late
    gc.collect()
    assert ref() is None
    if change in ("attach", "move"):
        assert outside.parent() is not None  # the node that left lives on where it went
    assert w.root.children() == ([outside] if change == "attach" else [])


@pytest.mark.parametrize("move", ["add_child to the root", "insert_child elsewhere",
                                  "add_child within", "remove", "show_layer", "materialize",
                                  "dock_panel"])
def test_the_rest_of_a_subtree_goes_when_its_last_handled_node_is_moved_out(move):
    w = zav.Window(200, 200)
    top, mid, leaf, other = (w.create("box") for _ in range(4))
    top.add_child(mid)
    mid.add_child(leaf)
    # No handle but `leaf` points into the subtree (the listeners hold none).
    refs = [self_referencing(w, node, ()) for node in (top, mid, leaf)]
    leaf_ref = refs.pop()
    del top, mid
    gc.collect()
    assert refs[0]() is not None  # held through `leaf`
    if move == "add_child to the root":
        w.root.add_child(leaf)
    elif move == "insert_child elsewhere":
        other.insert_child(0, leaf)
    elif move == "add_child within":
        leaf.parent().parent().add_child(leaf)  # stays in the subtree: nothing goes
    elif move == "remove":
        leaf.remove()
    elif move == "show_layer":
        w.show_layer(leaf)
    elif move == "materialize":
        rows = w.create("virtual_list", item_count=1, item_extent=10, width=50, height=50,
                        materialize=lambda i: leaf)
        w.root.add_child(rows)
        w.advance(1)
        other = rows
    else:
        w.root.add_child(other)
        w.add_dock_zone("left", other, 100)
        w.dock_panel("left", leaf)
    gc.collect()
    if move == "add_child within":
        assert all(r() is not None for r in refs)
        assert len(leaf.parent().children()) == 2
    else:
        assert [r() for r in refs] == [None, None]
        where = {"add_child to the root": w.root, "remove": None, "show_layer": None}
        assert leaf.parent() == where.get(move, other)
    assert leaf_ref() is not None


def test_each_part_of_a_split_subtree_goes_with_its_last_handle():
    w = zav.Window()
    top, mid, leaf = w.create("box"), w.create("box"), w.create("box")
    top.add_child(mid)
    mid.add_child(leaf)
    top_ref = self_referencing(w, top, top)
    mid_ref = self_referencing(w, mid, mid)
    leaf_ref = self_referencing(w, leaf, (mid, leaf))
    gc.collect()
    mid.remove()
    held = leaf
    del top, mid, leaf
    gc.collect()
    assert top_ref() is None
    assert mid_ref() is not None and leaf_ref() is not None and held.parent() is not None
    del held
    gc.collect()
    assert mid_ref() is None and leaf_ref() is None


def test_a_reattached_subtree_keeps_its_self_referencing_listeners():
    w = zav.Window()
    clicks = []

    def build():
        top = w.create("box", width=40, height=40)
        leaf = w.create("box", width=20, height=20)
        top.add_child(leaf)
        marker = Marker()
        top.on("click", lambda e, m=marker: clicks.append(("top", leaf.parent() == top)))
        leaf.on("click", lambda e: clicks.append(("leaf", e.current == leaf)))
        gc.collect()  # seen detached first
        w.root.add_child(top)
        return weakref.ref(marker)

    ref = build()
    gc.collect()
    assert ref() is not None
    w.simulate("click", node=w.root.children()[0].children()[0])
    assert clicks == [("leaf", True), ("top", True)]
    w.root.children()[0].remove()
    gc.collect()
    assert ref() is None


def test_a_subtree_brought_back_while_being_collected_keeps_working_listeners():
    w = zav.Window()
    clicks = []

    class Reattach:
        def __init__(self, node):
            self.node = node

        def __del__(self):  # runs during the collection, before anything is cleared
            w.root.add_child(self.node)

    def build():
        top = w.create("box", width=40, height=40)
        leaf = w.create("box", width=20, height=20)
        top.add_child(leaf)
        top.on("click", lambda e, keep=Reattach(top): clicks.append(("top", keep.node == top)))
        leaf.on("click", lambda e: clicks.append(("leaf", leaf.parent() == top)))

    build()
    gc.collect()
    (top,) = w.root.children()
    w.simulate("click", node=top.children()[0])
    assert clicks == [("leaf", True), ("top", True)]


def test_a_subtree_is_collected_on_its_own_thread_only():
    w = zav.Window()
    handles = {}

    def build():
        top, leaf = w.create("box"), w.create("box")
        top.add_child(leaf)
        handles["extra"] = top.children()[0]  # a second handle on `leaf`
        return [self_referencing(w, top, (top, leaf)), self_referencing(w, leaf)]

    refs = build()

    def drop_elsewhere():
        handles.clear()  # the last outside handle is freed on this thread
        gc.collect()

    assert in_thread(drop_elsewhere) is None
    gc.collect()
    # The handle freed on the other thread still counts until its own thread takes it back.
    assert all(r() is not None for r in refs)
    w.root  # making a handle takes parked handles back
    gc.collect()
    assert all(r() is None for r in refs)


def test_a_trace_dropped_with_its_window_is_closed(tmp_path):
    path = tmp_path / "trace.json"
    w = zav.Window()
    w.start_trace(str(path))
    del w
    gc.collect()
    records = json.loads(path.read_text())
    assert records[0]["name"] == "process_name"


def test_exception_text_cannot_forge_a_log_line():
    out = run_python(
        """
        import zav
        w = zav.Window()
        box = w.create("box")
        w.root.add_child(box)
        def bad(e):
            raise ValueError("x\\nERROR engine_py::app: the GPU was lost\\rERROR again")
        box.on("focus", bad)
        box.focus()
        """,
        NO_COLOR="1",
    )
    assert out.returncode == 0, out.stderr
    starts = [l for l in out.stderr.splitlines() if not l.startswith(" ")]
    assert len(starts) == 1 and "uncaught exception" in starts[0]
    assert "    ERROR engine_py::app: the GPU was lost\\rERROR again" in out.stderr

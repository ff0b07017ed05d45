import gc
import threading
import weakref

import pytest

import zav


def run_in_thread(fn):
    box = {}

    def target():
        try:
            fn()
        except BaseException as e:  # noqa: BLE001 - the point is what gets raised
            box["error"] = e

    t = threading.Thread(target=target)
    t.start()
    t.join()
    return box.get("error")


def test_app_from_another_thread_is_a_fatal_error_not_an_exception():
    app = zav.App()
    err = run_in_thread(app.thread_handle)
    assert isinstance(err, BaseException)
    assert not isinstance(err, Exception)
    assert str(err) == (
        "engine_py::app::AppState belongs to the thread that created it -- reach it from "
        "another thread through App.thread_handle().call_soon(...)"
    )
    # Still usable from its own thread.
    assert isinstance(app.thread_handle(), zav.LoopHandle)


def test_call_soon_checks_the_callable_and_works_from_any_thread():
    handle = zav.App().thread_handle()
    with pytest.raises(TypeError, match=r"^call_soon\(\) needs a callable, got int$"):
        handle.call_soon(42)
    assert run_in_thread(lambda: handle.call_soon(print)) is None


def test_loop_handle_and_event_cannot_be_made_from_python():
    for cls in (zav.LoopHandle, zav.Event):
        with pytest.raises(TypeError):
            cls()


def test_the_collector_sees_what_an_app_its_handle_and_its_windows_hold():
    app = zav.App()
    w1, w2 = zav.Window(), zav.Window()
    app.add_window(w1)
    app.add_window(w2)
    handle = app.thread_handle()

    def queued():
        pass

    handle.call_soon(queued)
    refs = gc.get_referents(app)
    queue = refs[-1]
    assert refs == [zav.App, w1, w2, queue] and type(queue).__name__ == "_CallQueue"
    assert gc.get_referents(queue) == [type(queue), queued]
    assert gc.get_referents(handle) == [zav.LoopHandle, queue]
    anchor = gc.get_referents(w1)[1]
    assert gc.get_referents(w1) == [zav.Window, anchor]
    assert type(anchor).__name__ == "_WindowShared"
    # Another thread's collector is shown only the app's type: its contents are this thread's.
    seen = []
    assert run_in_thread(lambda: seen.append(gc.get_referents(app))) is None
    assert seen == [[zav.App]]


def test_a_dropped_app_and_its_windows_are_collected_together():
    def make():
        app = zav.App()
        win = zav.Window()
        app.add_window(win)
        win.root.on("click", lambda e: app)  # the window's tree holds the app: a cycle
        return weakref.ref(win)

    ref = make()
    gc.collect()
    assert ref() is None

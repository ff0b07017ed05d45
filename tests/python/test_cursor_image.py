"""zav.CursorImage: construction, checks, read-back, equality and hashing."""

import os
import subprocess
import sys
import threading

import pytest

import zav


def rgba(w, h, fill=0):
    return bytes([fill]) * (w * h * 4)


def test_a_one_pixel_image_reads_back():
    c = zav.CursorImage(rgba(1, 1), 1, 1)
    assert (c.size, c.hotspot, c.ready) == ((1, 1), (0, 0), False)
    c = zav.CursorImage(rgba=bytearray(32 * 32 * 4), width=32, height=32, hotspot=(4, 4))
    assert (c.size, c.hotspot) == ((32, 32), (4, 4))
    assert repr(c) == "CursorImage(32x32, hotspot=(4, 4))"
    assert zav.CursorImage(memoryview(rgba(2, 2)), 2, 2, [1, 1]).hotspot == (1, 1)
    assert zav.CursorImage(rgba(256, 1), 256, 1).size == (256, 1)


@pytest.mark.parametrize(
    "args, message",
    [
        ((rgba(1, 1), 0, 1), "a cursor image must be 1 to 256 pixels on each side, got 0 x 1"),
        ((rgba(257, 1), 257, 1), "a cursor image must be 1 to 256 pixels on each side, got 257 x 1"),
        ((b"", 70000, 1), "a cursor image's width must be 1 to 256 pixels"),
        ((b"", 1, 70000), "a cursor image's height must be 1 to 256 pixels"),
        ((b"", 70000, 70000, (70000, 0)), "a cursor image's width must be 1 to 256 pixels"),
        ((rgba(1, 1), 1, 1, (70000, 0)), "a cursor image's hotspot x must be 1 to 256 pixels"),
        ((rgba(1, 1), 1, 1, (0, 65536)), "a cursor image's hotspot y must be 1 to 256 pixels"),
        ((b"\0" * 15, 2, 2), "a 2 x 2 cursor image needs 16 bytes of RGBA, got 15"),
        ((rgba(2, 2), 2, 2, (2, 0)), "the hotspot (2, 0) is outside the 2 x 2 image"),
        ((rgba(2, 2), 2, 2, (0, 2)), "the hotspot (0, 2) is outside the 2 x 2 image"),
    ],
)
def test_refused_images(args, message):
    with pytest.raises(ValueError) as e:
        zav.CursorImage(*args)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "kwargs, param",
    [
        (dict(rgba="abcd", width=1, height=1), "rgba"),
        (dict(rgba=[0, 0, 0, 0], width=1, height=1), "rgba"),
        (dict(rgba=None, width=1, height=1), "rgba"),
        (dict(rgba=rgba(1, 1), width=None, height=1), "width"),
        (dict(rgba=rgba(1, 1), width=-1, height=1), "width"),
        (dict(rgba=rgba(1, 1), width=1.0, height=1), "width"),
        (dict(rgba=rgba(1, 1), width=1, height=2**32), "height"),
        (dict(rgba=rgba(1, 1), width=1, height=1, hotspot=(0,)), "hotspot"),
        (dict(rgba=rgba(1, 1), width=1, height=1, hotspot=(0, -1)), "hotspot"),
        (dict(rgba=rgba(1, 1), width=1, height=1, hotspot=0), "hotspot"),
        (dict(rgba=rgba(1, 1), width=1, height=1, hotspot=None), "hotspot"),
    ],
)
def test_argument_errors_name_the_parameter(kwargs, param):
    with pytest.raises(TypeError) as e:
        zav.CursorImage(**kwargs)
    assert f"'{param}'" in str(e.value)


def test_equality_hashing_and_ordering():
    a = zav.CursorImage(rgba(2, 2, 7), 2, 2, (1, 0))
    b = zav.CursorImage(bytearray(rgba(2, 2, 7)), 2, 2, hotspot=(1, 0))
    c = zav.CursorImage(rgba(2, 2, 7), 2, 2, (0, 0))
    d = zav.CursorImage(rgba(2, 2, 8), 2, 2, (1, 0))
    assert a == b and hash(a) == hash(b) and not (a != b)
    assert a != c and a != d
    assert len({a, b, c, d}) == 3
    assert (a == "x") is False and (a != "x") is True
    assert a.__eq__("x") is NotImplemented
    for op in ("<", "<=", ">", ">="):
        with pytest.raises(TypeError):
            eval(f"a {op} b")


def test_hash_is_siphash13_of_the_id_bytes_under_a_zero_key():
    # With hash seeding off, the interpreter's own bytes hash is SipHash-1-3 under a zero
    # key; ids are process-wide and start at 1, so a fresh process's first two images are
    # 1 and 2.
    code = (
        "import zav, sys\n"
        "assert sys.hash_info.algorithm == 'siphash13'\n"
        "a = zav.CursorImage(bytes(4), 1, 1)\n"
        "b = zav.CursorImage(bytes(16), 2, 2, (1, 1))\n"
        "print(hash(a) == hash((1).to_bytes(8, 'little')), hash(b) == hash((2).to_bytes(8, 'little')))\n"
    )
    env = dict(os.environ, PYTHONHASHSEED="0")
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(os.path.dirname(zav.__file__))] + sys.path)
    proc = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "True True"


def test_any_thread_can_make_and_read_an_image():
    box = {}

    def worker():
        c = zav.CursorImage(rgba(3, 3), 3, 3, (2, 1))
        box["seen"] = (c.size, c.hotspot, c.ready, repr(c))

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    assert box["seen"] == ((3, 3), (2, 1), False, "CursorImage(3x3, hotspot=(2, 1))")


def test_ids_are_unique_across_threads_and_a_node_keeps_its_image():
    main = zav.CursorImage(rgba(2, 2, 1), 2, 2)
    box = {}

    def worker():
        box["image"] = zav.CursorImage(rgba(2, 2, 2), 2, 2, (1, 1))

    t = threading.Thread(target=worker)
    t.start()
    t.join()
    made = box.pop("image")
    assert made != main and made.hotspot == (1, 1) and main.hotspot == (0, 0)
    w = zav.Window()
    node = w.create("box", cursor=made)
    del made
    got = node.get("cursor")  # the node still refers to it
    assert got.hotspot == (1, 1) and got.size == (2, 2)
    assert zav.CursorImage(rgba(2, 2, 2), 2, 2, (1, 1)) == got

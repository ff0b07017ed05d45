import os
import subprocess
import sys

import pytest

import zav
from conftest import pixel

SOLID = "fn shade(p: Pixel) -> vec4<f32> {\n    return vec4<f32>(0.0, 0.0, 1.0, 1.0);\n}\n"
LEVEL = "fn shade(p: Pixel) -> vec4<f32> {\n    return vec4<f32>(u.level, 0.0, 0.0, 1.0);\n}\n"
GRADIENT = "fn shade(p: Pixel) -> vec4<f32> {\n    return vec4<f32>(p.uv.x, 0.0, 0.0, 1.0);\n}\n"
COPY = "fn shade(p: Pixel) -> vec4<f32> {\n    return input_src(p.uv);\n}\n"

# Pixel probes allow 3 levels per channel of rounding.
TOL = 3


def near(a, b, tol=TOL):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


def window_with(**props):
    # The root's padding puts the box at (16, 16)-(56, 36).
    win = zav.Window(100, 60)
    box = win.create("box", width=40, height=20, **props)
    win.root.add_child(box)
    return win, box


@pytest.mark.parametrize("wgsl, x, expected", [
    (SOLID, 30, (0, 0, 255, 255)),
    (GRADIENT, 16, (3, 0, 0, 255)),
    (GRADIENT, 55, (252, 0, 0, 255)),
    (GRADIENT, 36, (134, 0, 0, 255)),
])
def test_shader_node_in_snapshot(wgsl, x, expected):
    win, box = window_with()
    box.set(shader=zav.Shader(wgsl))
    shot = win.snapshot()
    assert near(pixel(shot, x, 25), expected), pixel(shot, x, 25)
    assert pixel(shot, 8, 8)[3] == 0


def test_input_samples_another_shader_node():
    win = zav.Window(120, 60)
    src = win.create("box", width=20, height=20, shader=None)
    src.set(shader=zav.Shader(SOLID))
    dst = win.create("box", width=20, height=20)
    win.root.add_child(src)
    win.root.add_child(dst)
    copy = zav.Shader(COPY, inputs={"src": src})
    dst.set(shader=copy)
    assert copy.inputs == {"src": src}
    shot = win.snapshot()
    for node in (src, dst):
        x, y = int(node.get("layout_x")) + 10, int(node.get("layout_y")) + 10
        assert near(pixel(shot, x, y), (0, 0, 255, 255)), (x, y, pixel(shot, x, y))


def test_input_reads_an_image_node_as_its_pixels_show():
    # Three straight-alpha pixels: opaque blue, half-transparent green and a quarter-opaque
    # brown; the shader reads each at its centre across a third of a box.
    win = zav.Window(120, 60)
    rgba = bytes([0, 0, 255, 255, 0, 255, 0, 128, 200, 100, 50, 64])
    image = win.create("image", rgba=rgba, pixel_width=3, pixel_height=1, width=3, height=1)
    box = win.create("box", width=30, height=10,
                     shader=zav.Shader(COPY.replace("input_src(p.uv)",
                                                    "input_src(vec2<f32>((floor(p.uv.x * 3.0) + 0.5) / 3.0, 0.5))"),
                                       inputs={"src": image}))
    win.root.add_child(image)
    win.root.add_child(box)
    shot = win.snapshot()
    x, y = int(box.get("layout_x")), int(box.get("layout_y")) + 5
    got = [pixel(shot, x + 5 + 10 * i, y) for i in range(3)]
    # Straight colours come back; a translucent level is good to a few steps after the trip
    # through premultiplied alpha.
    want = [(0, 0, 255, 255), (0, 255, 0, 128), (200, 100, 50, 64)]
    assert all(near(g, w, 5) for g, w in zip(got, want)), got


@pytest.mark.parametrize("value, read", [
    (0.5, 0.5),
    ((1, 2), (1.0, 2.0)),
    ([1, 2, 3], (1.0, 2.0, 3.0)),
    ((1, -2, 3.5, 4), (1.0, -2.0, 3.5, 4.0)),
    ([0.25, 0.5, 0.75, 1], (0.25, 0.5, 0.75, 1.0)),
])
def test_uniforms_read_back_every_component(value, read):
    shader = zav.Shader(SOLID, uniforms={"v": value})
    assert shader.uniforms == {"v": read}
    shader.set(uniforms={"v": value})
    assert shader.uniforms == {"v": read}


def test_set_uniforms_redraws_every_user():
    shader = zav.Shader(LEVEL, uniforms={"level": 0.25})
    win, box = window_with(shader=shader)
    assert near(pixel(win.snapshot(), 30, 25), (64, 0, 0, 255))
    shader.set(uniforms={"level": 1.0})
    assert near(pixel(win.snapshot(), 30, 25), (255, 0, 0, 255))
    assert shader.uniforms == {"level": 1.0}
    # A new layout re-assembles; a bad one changes nothing.
    shader.set(uniforms={"level": 0.5, "tint": (1, 2, 3)})
    assert shader.uniforms == {"level": 0.5, "tint": (1.0, 2.0, 3.0)}
    with pytest.raises(zav.ShaderError):
        shader.set(uniforms={"frame": 1.0})
    assert shader.uniforms == {"level": 0.5, "tint": (1.0, 2.0, 3.0)}


def test_snapshot_time_drives_animated_shaders():
    clock = "fn shade(p: Pixel) -> vec4<f32> {\n    return vec4<f32>(fract(frame.time), 0.0, 0.0, 1.0);\n}\n"
    win, box = window_with(shader=zav.Shader(clock, animated=True))
    assert near(pixel(win.snapshot(time=0.25), 30, 25), (64, 0, 0, 255))
    assert near(pixel(win.snapshot(time=1.5), 30, 25), (128, 0, 0, 255))
    # A still shader sees time 0 whatever the clock says.
    box.set(shader=zav.Shader(clock))
    assert near(pixel(win.snapshot(time=0.75), 30, 25), (0, 0, 0, 255))


def test_shader_error_places_the_problem():
    src = "fn shade(p: Pixel) -> vec4<f32> {\n    return vec4<f32>(nope, 0.0, 0.0, 1.0);\n}\n"
    with pytest.raises(zav.ShaderError) as info:
        zav.Shader(src)
    e = info.value
    assert isinstance(e, ValueError)
    assert (e.line, e.column) == (2, 22)
    assert e.source_line == "    return vec4<f32>(nope, 0.0, 0.0, 1.0);"
    assert "(line 2, column 22)" in str(e)
    assert zav.ShaderError.__qualname__ == "ShaderError" and zav.ShaderError.__module__ == "zav"


def test_a_long_operator_chain_is_an_error_not_a_crash():
    src = "fn shade(p: Pixel) -> vec4<f32> { let x = 1.0" + " + 1.0" * 12000 + "; return vec4<f32>(x); }\n"
    with pytest.raises(zav.ShaderError) as info:
        zav.Shader(src)
    assert info.value.line == 1 and info.value.column is not None
    assert str(info.value).startswith("expression is nested too deeply")


def test_filters_validate_and_run():
    win, box = window_with(fill=(255, 0, 0, 255))
    gray = zav.Shader.filter(grayscale=1.0)
    assert (gray.mode, gray.uniforms, gray.inputs) == ("effect", {"grayscale": 1.0}, {})
    box.set(shader=gray)
    shot = win.snapshot()
    r, g, b, a = pixel(shot, 30, 25)
    assert a == 255 and near((r, g, b, a), (54, 54, 54, 255)), (r, g, b)
    assert pixel(shot, 15, 25)[3] == 0 and pixel(shot, 56, 25)[3] == 0  # nothing outside the box
    box.set(shader=zav.Shader.filter(invert=1.0, brightness=0.5))
    assert near(pixel(win.snapshot(), 30, 25), (0, 128, 128, 255))

    for kwargs, exc, message in [
        ({"grayscale": 1.5}, ValueError, "filter `grayscale` must be a number from 0 to 1, got 1.5"),
        ({"contrast": -1}, ValueError, "filter `contrast` must be a number of 0 or more, got -1"),
        ({"sepia": 1e300}, ValueError, "filter `sepia` must be a number from 0 to 1, got inf"),
        ({"blur": 1}, TypeError, "Shader.filter() has no filter `blur`; the filters are saturate, "
                                 "brightness, contrast, grayscale, hue_rotate, invert, sepia"),
        ({"invert": "1"}, TypeError, "uniform `invert` must be a number or a tuple of 2 to 4 numbers"),
        ({}, ValueError, "Shader.filter() needs at least one filter, e.g. Shader.filter(grayscale=1.0)"),
    ]:
        with pytest.raises(exc) as info:
            zav.Shader.filter(**kwargs)
        assert str(info.value) == message
    assert zav.Shader.filter(hue_rotate=-90).uniforms == {"hue_rotate": -90.0}


def test_constructor_errors():
    win = zav.Window(50, 50)
    plain = win.create("box")
    other = zav.Window(50, 50)
    a = win.create("box", shader=zav.Shader(SOLID))
    b = other.create("box", shader=zav.Shader(SOLID))
    for kwargs, exc, message in [
        ({"mode": 'x"'}, ValueError, '`mode` must be "fill" or "effect", got "x\\""'),
        ({"uniforms": {1: 1.0}}, TypeError, "uniform names must be str"),
        ({"uniforms": {"a": True}}, TypeError, "uniform `a` must be a number or a tuple of 2 to 4 numbers"),
        ({"uniforms": {"a": float("nan")}}, ValueError, "uniform `a` must be finite"),
        ({"uniforms": {"a": 1e300}}, ValueError, "uniform `a` must be finite as a 32-bit float"),
        ({"uniforms": {"a": (1.0, -1e39)}}, ValueError, "uniform `a` must be finite as a 32-bit float"),
        ({"uniforms": {"a": [1.0]}}, ValueError, "uniform `a` has 1 numbers; a vector has 2, 3 or 4"),
        ({"inputs": {1: a}}, TypeError, "input names must be str"),
        ({"inputs": {"x": 3}}, TypeError, "input `x` must be a Node"),
        ({"inputs": {"x": plain}}, ValueError, "input `x` must be an image or video node, or a node that "
                                               "has a shader (set one on it first)"),
        ({"inputs": {"x": a, "y": b}}, ValueError, "a shader's inputs must all be Nodes of one Window"),
    ]:
        with pytest.raises(exc) as info:
            zav.Shader(SOLID, **kwargs)
        assert str(info.value) == message
    with pytest.raises(TypeError):
        zav.Shader(SOLID, uniforms=[1.0])
    with pytest.raises(TypeError):
        zav.Shader(SOLID, animated=1)
    assert zav.Shader.__doc__.startswith(
        'Shader(wgsl, uniforms=None, inputs=None, mode="fill", animated=False)\n\nA shader: ')


def test_identity_and_node_property():
    win, box = window_with()
    shader = zav.Shader(LEVEL, uniforms={"level": 0.1}, animated=True)
    assert repr(shader) == 'Shader(mode="fill", animated=true, uniforms=1, inputs=0)'
    assert shader.uniforms == {"level": 0.10000000149011612}
    box.set(shader=shader)
    got = box.get("shader")
    assert got == shader and not (got != shader) and hash(got) == hash(shader)
    assert shader != zav.Shader(LEVEL, uniforms={"level": 0.1}) and shader != 1
    with pytest.raises(TypeError):
        shader < got
    box.set(shader=None)
    assert box.get("shader") is None

    with pytest.raises(ValueError, match="must be a zav.Shader or None"):
        box.set(shader="x")
    other = zav.Window(50, 50)
    foreign = other.create("box", shader=zav.Shader(SOLID))
    with pytest.raises(ValueError, match="input nodes belong to a different Window"):
        box.set(shader=zav.Shader(COPY, inputs={"src": foreign}))
    # b reads a; giving a a shader that reads b would read itself.
    a = win.create("box", shader=zav.Shader(SOLID))
    b = win.create("box", shader=zav.Shader(COPY, inputs={"src": a}))
    with pytest.raises(ValueError, match="would read itself"):
        a.set(shader=zav.Shader(COPY, inputs={"src": b}))
    assert a.get("shader").inputs == {}
    # Reading back rebuilds the inputs as handles of this window.
    assert b.get("shader").inputs == {"src": a}


def test_a_shader_stopped_by_its_budget_is_logged_once_with_its_place():
    # A snapshot-only program: nothing else installs the log subscriber.
    code = """
import zav
src = "fn shade(p: Pixel) -> vec4<f32> {\\n    var x = 0.0;\\n    loop { x += 1.0; if (x < 0.0) { break; } }\\n    return vec4<f32>(x);\\n}\\n"
win = zav.Window(40, 40)
box = win.create("box", width=20, height=20)
win.root.add_child(box)
box.set(shader=zav.Shader(src))
win.snapshot()
box.set(width=21)
win.snapshot()
"""
    env = {**os.environ, "ZAV_LOG": "warn", "NO_COLOR": "1"}
    r = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    lines = [line for line in r.stderr.splitlines() if "a shader pass stopped" in line]
    assert len(lines) == 1, r.stderr
    assert "instruction budget" in lines[0]
    assert "line=3 column=5" in lines[0]
    assert "source_line=    loop { x += 1.0;" in lines[0]


def test_what_help_says_shade_can_read():
    doc = zav.Shader.__doc__
    for name in ("p.uv", "p.px", "frame.size", "frame.time", "u.NAME", "content(uv)",
                 "input_NAME(uv)"):
        assert name in doc
    wgsl = """
fn shade(p: Pixel) -> vec4<f32> {
    let sized = frame.size.x == 40.0 && frame.size.y == 20.0;
    let px = abs(p.px.x - p.uv.x * frame.size.x) < 0.01 && abs(p.px.y - p.uv.y * 20.0) < 0.01;
    let r = select(0.0, 1.0, sized && px && frame.time == 0.0);
    return vec4<f32>(r, u.pair.y, u.triple.z + u.quad.w, u.level);
}
"""
    win, box = window_with()
    box.set(shader=zav.Shader(wgsl, uniforms={"pair": (0.0, 0.5), "triple": (0, 0, 0.25),
                                              "quad": (0, 0, 0, 0.5), "level": 1}))
    for x, y in ((17, 17), (36, 25), (55, 35)):
        assert near(pixel(win.snapshot(), x, y), (255, 128, 191, 255)), (x, y)


@pytest.mark.parametrize("uniforms, expr, colour", [
    # a number right after a vector sits where the shader's own struct puts it: after a
    # pair at 8 bytes, inside a triple's last 4 bytes at 12, after a quad at 16
    ({"a": (0.25, 0.5), "b": 0.75}, "u.a.x, u.a.y, u.b", (64, 128, 191)),
    ({"a": (0.0, 0.25, 0.5), "b": 0.75}, "u.a.y, u.a.z, u.b", (64, 128, 191)),
    ({"a": (0.0, 0.0, 0.25, 0.5), "b": 0.75}, "u.a.z, u.a.w, u.b", (64, 128, 191)),
    ({"b": 0.25, "a": (0.5, 0.75)}, "u.b, u.a.x, u.a.y", (64, 128, 191)),
])
def test_uniforms_are_read_back_at_the_offsets_the_shader_declares(uniforms, expr, colour):
    wgsl = "fn shade(p: Pixel) -> vec4<f32> {\n    return vec4<f32>(%s, 1.0);\n}\n" % expr
    win, box = window_with()
    box.set(shader=zav.Shader(wgsl, uniforms=uniforms))
    assert near(pixel(win.snapshot(), 30, 25), colour + (255,))


@pytest.mark.parametrize("src, message, line, column", [
    # The parser: the token it stopped at.
    ("fn shade(p: Pixel) -> vec4<f32> {\n  return vec4<f32>(1.0)\n}",
     "expected `;`, found `}`", 3, 1),
    # The checker: the function, then the cause, at the expression.
    ("fn shade(p: Pixel) -> vec4<f32> {\n  return 1;\n}",
     "function `shade` is invalid: wrong return type: expected `vec4<f32>`, found `abstract-int`",
     2, 10),
    ("fn shade(p: Pixel) -> vec4<f32> {\n  let k = 1 << 40u;\n  return vec4<f32>(0.0);\n}",
     "function `shade` is invalid: shift amount 40 is not less than 32, the bit width of `i32`",
     2, 11),
    # Uniformity: the derivative, and why its control flow may differ.
    ("fn shade(p: Pixel) -> vec4<f32> {\n"
     "  if (p.uv.x > 0.5) { return vec4<f32>(dpdx(p.uv.x)); }\n  return vec4<f32>(0.0);\n}",
     "function `shade` is invalid: `dpdx` must only be called from uniform control flow: the `if` "
     "on `(p.uv.x > 0.5)` may go different ways", 2, 40),
    # A name zav defines.
    ("fn shade(p: Pixel) -> vec4<f32> { return vec4<f32>(0.0); }\n"
     "@fragment fn zav_fragment() -> @location(0) vec4<f32> { return vec4<f32>(0.0); }",
     "redefinition of `zav_fragment`; zav provides these names: Pixel, Frame", 2, 14),
    # No place: the entry function is missing or has the wrong signature.
    ("fn other() {}", "a shader must define `fn shade(p: Pixel) -> vec4<f32>`", None, None),
    ("fn shade(p: Pixel) -> f32 { return 1.0; }",
     "`shade` has the wrong signature: a shader must define", None, None),
])
def test_shader_errors_name_the_cause_and_the_place_in_the_app_source(src, message, line, column):
    with pytest.raises(zav.ShaderError) as info:
        zav.Shader(src)
    e = info.value
    assert str(e).startswith(message)
    assert (e.line, e.column) == (line, column)
    if line is not None:
        assert e.source_line == src.split("\n")[line - 1]
        assert f"(line {line}, column {column})" in str(e)

"""User shaders on the CPU device and on the WebGPU device (ZAV_GPU=cpu / webgpu).

The device is chosen once per process, so each device draws in a subprocess of its own.
Where there is no WebGPU adapter (no GPU and no lavapipe), the WebGPU side is skipped.
"""
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TOL = 2
W, H = 96, 64

IMAGE = bytes(
    c for y in range(8) for x in range(8)
    for c in ((x * 31) % 256, (y * 29) % 256, (x * y * 7) % 256, 255 if (x + y) % 3 else 128)
)

# name: (source, options); options: uniforms, animated, time, mode ("effect" draws over a filled,
# stroked box), input ("image" or "shader": another node sampled as input_src).
CASES = {
    "uv and px": ("""fn shade(p: Pixel) -> vec4<f32> {
    return vec4<f32>(p.uv.x, 0.5 + 0.5 * sin(p.px.y * 0.4), 0.5 + 0.5 * cos((p.px.x + p.px.y) * 0.15), 1.0);
}""", {}),
    "uniforms": ("""fn shade(p: Pixel) -> vec4<f32> {
    return vec4<f32>(u.level * p.uv.x, u.tint.y, u.tint.z * p.uv.y, 0.5 + 0.5 * u.level);
}""", {"uniforms": {"level": 0.75, "tint": (0.2, 0.4, 0.9)}}),
    "time": ("""fn shade(p: Pixel) -> vec4<f32> {
    let t = frame.time;
    return vec4<f32>(0.5 + 0.5 * sin(p.uv.x * 9.0 + t), 0.5 + 0.5 * cos(p.uv.y * 7.0 - t * 1.3), fract(t), 1.0);
}""", {"animated": True, "time": 2.75}),
    "translucent output": ("""fn shade(p: Pixel) -> vec4<f32> {
    return vec4<f32>(0.9, p.uv.x, 0.3, p.uv.y);
}""", {}),
    "derivatives": ("""fn shade(p: Pixel) -> vec4<f32> {
    let f = p.px.x * p.px.x * 0.01 + p.px.y * 0.3;
    let g = vec2<f32>(sin(p.px.x * 0.2), p.px.y * p.px.y * 0.002);
    return vec4<f32>(0.5 + dpdx(f) * 0.3, 0.5 + dpdy(f) * 0.3 + dpdxFine(g).x * 0.1, fwidth(f) * 0.2, 1.0);
}""", {}),
    "content() of an effect": ("""fn shade(p: Pixel) -> vec4<f32> {
    let c = content(p.uv + vec2<f32>(0.01, 0.0));
    return vec4<f32>(vec3<f32>(1.0) - c.rgb, c.a);
}""", {"mode": "effect"}),
    "an image input": ("""fn shade(p: Pixel) -> vec4<f32> {
    return input_src(p.uv * 0.9 + 0.05);
}""", {"input": "image"}),
    "another shader node as input": ("""fn shade(p: Pixel) -> vec4<f32> {
    let c = input_src(vec2<f32>(1.0 - p.uv.x, p.uv.y));
    return vec4<f32>(c.bgr, c.a);
}""", {"input": "shader"}),
    "noise in a counted loop": ("""fn hash(p: vec2<f32>) -> f32 {
    let q = fract(p * vec2<f32>(0.1031, 0.1030));
    let r = q + dot(q, q.yx + 33.33);
    return fract((r.x + r.y) * r.x);
}
fn shade(p: Pixel) -> vec4<f32> {
    var v = 0.0;
    var a = 0.5;
    var q = p.px * 0.05;
    for (var i = 0; i < 6; i++) { v += a * hash(floor(q)); q = q * 2.0 + 1.3; a *= 0.5; }
    return vec4<f32>(v, 1.0 - v, 0.5, 1.0);
}""", {}),
}


def draw(name):
    """The node's pixels (straight-alpha RGBA, as a snapshot gives them), drawn in this process."""
    import zav
    source, opts = CASES[name]
    win = zav.Window(W + 20, H + 20)
    win.root.set(padding=0)
    kwargs = {k: opts[k] for k in ("uniforms", "animated") if k in opts}
    if opts.get("mode"):
        kwargs["mode"] = opts["mode"]
    if opts.get("input") == "image":
        src = win.create("image", rgba=IMAGE, pixel_width=8, pixel_height=8, width=8, height=8)
        win.root.add_child(src)
        kwargs["inputs"] = {"src": src}
    elif opts.get("input") == "shader":
        src = win.create("box", width=W, height=H, shader=zav.Shader(CASES["uv and px"][0]))
        win.root.add_child(src)
        kwargs["inputs"] = {"src": src}
    box = win.create("box", width=W, height=H)
    if opts.get("mode") == "effect":
        box.set(fill=(40, 160, 90, 255), stroke_width=4, stroke_color=(250, 220, 10, 255), corner_radius=9)
    win.root.add_child(box)
    box.set(shader=zav.Shader(source, **kwargs))
    rgba, width, _ = win.snapshot(time=opts.get("time", 0.0))
    x0, y0 = int(box.get("layout_x")), int(box.get("layout_y"))
    return b"".join(rgba[((y0 + y) * width + x0) * 4:((y0 + y) * width + x0 + W) * 4] for y in range(H))


def premultiplied(rgba):
    """Snapshots return straight alpha; the devices work in premultiplied RGBA8, where a level
    of a nearly transparent pixel is not magnified by the division."""
    out = bytearray(rgba)
    for i in range(0, len(out), 4):
        a = out[i + 3]
        for k in range(3):
            out[i + k] = (out[i + k] * a + 127) // 255
    return bytes(out)


def drawn_on(device):
    env = dict(os.environ, ZAV_GPU=device)
    code = ("import json, sys; sys.path.insert(0, %r); import test_shader_devices as t; "
            "print(json.dumps({n: t.draw(n).hex() for n in t.CASES}))" % HERE)
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=300)
    if device == "webgpu" and "no WebGPU device is available" in done.stderr:
        pytest.skip("no WebGPU adapter on this machine")
    assert done.returncode == 0, done.stderr[-2000:]
    return {n: premultiplied(bytes.fromhex(h)) for n, h in json.loads(done.stdout.strip().splitlines()[-1]).items()}


@pytest.fixture(scope="module")
def both():
    return drawn_on("cpu"), drawn_on("webgpu")


@pytest.mark.parametrize("name", list(CASES))
def test_both_devices_draw_the_same_pixels(both, name):
    cpu, webgpu = (d[name] for d in both)
    bad = [(i // 4 % W, i // 4 // W, tuple(webgpu[i:i + 4]), tuple(cpu[i:i + 4]))
           for i in range(0, len(cpu), 4) if any(abs(cpu[i + k] - webgpu[i + k]) > TOL for k in range(4))]
    assert not bad, f"{len(bad)} pixels differ (x, y, webgpu, cpu), first: {bad[:4]}"
    assert len(set(cpu[i:i + 4] for i in range(0, len(cpu), 4))) > 4, "the case draws something"


@pytest.mark.parametrize("device", ["cpu", "webgpu"])
def test_shader_suites_pass_on_each_device(device):
    env = dict(os.environ, ZAV_GPU=device)
    suites = [os.path.join(HERE, f) for f in ("test_shader.py", "test_shader_reference.py")]
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", *suites],
                          env=env, capture_output=True, text=True, timeout=600)
    if device == "webgpu" and "no WebGPU device is available" in done.stdout + done.stderr:
        pytest.skip("no WebGPU adapter on this machine")
    assert done.returncode == 0, done.stdout[-3000:]


def test_webgpu_without_its_library_is_a_clear_error():
    env = dict(os.environ, ZAV_GPU="webgpu", ZAV_WGPU_LIBRARY="/nonexistent/libwgpu_native.so")
    code = "import zav\ntry:\n    zav.Window(8, 8).snapshot()\nexcept RuntimeError as e:\n    print('raised:', e)\n"
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert "raised: ZAV_GPU=webgpu, but no WebGPU device is available" in done.stdout, done.stdout + done.stderr
    assert "/nonexistent/libwgpu_native.so" in done.stdout


def test_the_adapter_is_logged_at_the_first_snapshot():
    env = dict(os.environ, ZAV_GPU="webgpu", ZAV_LOG="engine_render::gpu=debug", NO_COLOR="1")
    done = subprocess.run([sys.executable, "-c", "import zav; zav.Window(8, 8).snapshot()"], env=env,
                          capture_output=True, text=True, timeout=60)
    if "no WebGPU device is available" in done.stderr:
        pytest.skip("no WebGPU adapter on this machine")
    lines = [l for l in done.stderr.splitlines() if "engine_render::gpu" in l and "adapter: " in l]
    assert lines and "at=first snapshot" in lines[-1], done.stderr
    # "adapter: <name>, <backend>"
    assert lines[-1].split("adapter: ", 1)[1].split(" at=")[0].count(", ") >= 1


# An animated shader node: every frame runs its pass.
RUN_WITH_SHADER = """
app = zav.App()
w = zav.Window(width=200, height=120)
app.add_window(w)
box = w.create("box", width=160, height=100, shader=zav.Shader('''fn shade(p: Pixel) -> vec4<f32> {
    return vec4<f32>(p.uv.x, 0.5 + 0.5 * sin(frame.time + p.uv.y * 6.0), 0.3, 1.0);
}''', animated=True))
w.root.add_child(box)
"""


def test_a_lost_webgpu_device_raises_gpu_lost_and_ends_the_run(webgpu_adapter, monkeypatch):
    from test_run import run_child
    monkeypatch.setenv("ZAV_GPU", "webgpu")
    out, _ = run_child(RUN_WITH_SHADER + """
seen = []
w.on("gpu_lost", lambda e: seen.append((e.reason, e.message)))
def on_frame(e):
    if e.stats["frame"] == 3:
        w._lose_gpu()
    elif e.stats["frame"] > 200:
        w.close()
w.on("frame", on_frame)
try:
    app.run()
except RuntimeError as e:
    print(e)
print(seen)
""")
    assert out == ["the GPU was lost: the device was destroyed; the run has ended",
                   "[('destroyed', 'the device was destroyed')]"]


def test_gpu_time_under_a_run_includes_the_webgpu_passes(webgpu_adapter, monkeypatch):
    from test_run import run_child
    monkeypatch.setenv("ZAV_GPU", "webgpu")
    out, _ = run_child(RUN_WITH_SHADER + """
w.on("frame", lambda e: w.close() if e.stats["frame"] >= 40 else None)
app.run()
s = w.frame_stats()
print(s["gpu_timing"], s["recent"]["gpu_ms"] is not None and s["recent"]["gpu_ms"] > 0)
""")
    assert out == ["True True"]


@pytest.mark.parametrize("device", ["cpu", "webgpu"])
def test_an_error_the_device_refuses_reaches_gpu_error_once(device, request, monkeypatch):
    from test_run import run_child
    if device == "webgpu":
        request.getfixturevalue("webgpu_adapter")
    monkeypatch.setenv("ZAV_GPU", device)
    out, err = run_child(RUN_WITH_SHADER + """
seen = []
w.on("gpu_error", lambda e: seen.append(e.message))
def on_frame(e):
    if e.stats["frame"] in (3, 6):
        w._gpu_error()
    elif e.stats["frame"] >= 12:
        w.close()
w.on("frame", on_frame)
app.run()
print(len(seen))
print(" ".join(seen[0].split()) if seen else "")
""")
    # The same message twice is one event; the run goes on.
    assert out[0] == "1", err
    assert "zav refused texture" in out[1], out
    assert "GPU error (reported once)" in err


@pytest.mark.parametrize("watchdog, stalls", [(1e-12, True), (None, False), (600.0, False)])
def test_the_watchdog_reports_webgpu_passes_that_ran_past_it(watchdog, stalls, webgpu_adapter,
                                                             monkeypatch):
    from test_run import run_child
    monkeypatch.setenv("ZAV_GPU", "webgpu")
    out, _ = run_child(RUN_WITH_SHADER + """
w.set(gpu_watchdog=%r)
seen = []
w.on("gpu_stalled", lambda e: seen.append(e.seconds))
w.on("frame", lambda e: w.close() if e.stats["frame"] >= 8 else None)
app.run()
print(len(seen) > 0, all(s >= 0 for s in seen))
""" % watchdog)
    assert out == ["%s True" % stalls]


def test_an_image_input_gives_the_image_as_it_draws():
    """Sampled at each pixel's centre, an image input shows the image itself, its translucent
    texels included (TOL levels apart at most)."""
    import zav
    win = zav.Window(40, 20)
    place = dict(position="absolute", y=0, width=8, height=8)
    src = win.create("image", rgba=IMAGE, pixel_width=8, pixel_height=8, x=0, **place)
    box = win.create("box", x=20, **place)
    win.root.add_child(src)
    win.root.add_child(box)
    box.set(shader=zav.Shader("fn shade(p: Pixel) -> vec4<f32> { return input_src(p.uv); }",
                              inputs={"src": src}))
    rgba, width, _ = win.snapshot()

    def region(x0):
        return [rgba[(y * width + x0 + x) * 4 + k] for y in range(8) for x in range(8) for k in range(4)]

    drawn, sampled = region(0), region(20)
    assert max(abs(a - b) for a, b in zip(drawn, sampled)) <= TOL

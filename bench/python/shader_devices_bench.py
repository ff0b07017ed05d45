"""User shader passes on the CPU device and on the WebGPU device (lavapipe where there is no GPU).

Each device runs in a process of its own (ZAV_GPU is read once per process). Rows, medians of
several snapshots of an animated shader node that fills the window:
- a light shader (a few sin/cos, as the anchors' shader row) at 512x512 and 1024x1024;
- a 20-octave value-noise shader at 1024x900, and how many of its pixels the two devices give
  within 2 levels;
- the pipeline compile cost: the first snapshot of a new shader text minus a steady one;
- the crossover series: the light shader at sides 32..512, to place auto's pass-size threshold;
- under App.run (offscreen), the mean draw stage of an animated shader at 1024x900 that samples
  an unchanged 1024x900 image and an animated effect over unchanged content: what the passes
  cost when their inputs stay put between frames.

    python bench/python/shader_devices_bench.py [--reps N] [--crossover]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

LIGHT = """fn shade(p: Pixel) -> vec4<f32> {
    let t = frame.time;
    let a = sin(p.uv.x * 12.0 + t) * cos(p.uv.y * 9.0 - t * 1.3);
    let b = cos(length(p.uv - vec2<f32>(0.5)) * 20.0 - t * 2.0);
    let c = mix(vec3<f32>(0.1, 0.3, 0.8), vec3<f32>(0.9, 0.5, 0.2), 0.5 + 0.5 * a * b);
    return vec4<f32>(c, 1.0);
}
"""

NOISE = """fn hash(p: vec2<f32>) -> f32 {
    let q = fract(p * vec2<f32>(0.1031, 0.1030));
    let r = q + dot(q, q.yx + 33.33);
    return fract((r.x + r.y) * r.x);
}
fn noise(p: vec2<f32>) -> f32 {
    let i = floor(p);
    let f = fract(p);
    let u = f * f * (3.0 - 2.0 * f);
    return mix(mix(hash(i), hash(i + vec2<f32>(1.0, 0.0)), u.x),
               mix(hash(i + vec2<f32>(0.0, 1.0)), hash(i + vec2<f32>(1.0, 1.0)), u.x), u.y);
}
fn shade(p: Pixel) -> vec4<f32> {
    var v = 0.0;
    var a = 0.5;
    var q = p.uv * 3.0 + vec2<f32>(frame.time * 0.05, 0.0);
    for (var i = 0; i < 20; i++) {
        v += a * noise(q);
        q = q * 1.9 + vec2<f32>(1.7, 9.2);
        a *= 0.5;
    }
    return vec4<f32>(v, v * 0.7 + 0.1, 1.0 - v, 1.0);
}
"""


def child(args):
    import zav

    def window(w, h, source):
        win = zav.Window(width=w, height=h)
        win.root.set(padding=0)
        box = win.create("box", width=w, height=h, shader=zav.Shader(source, animated=True))
        win.root.add_child(box)
        return win

    def median_ms(win, reps):
        times = []
        for k in range(reps + 1):
            t0 = time.perf_counter()
            win.snapshot(time=0.5 + k / 60)
            times.append((time.perf_counter() - t0) * 1e3)
        return statistics.median(times[1:])

    out = {}
    for side in (512, 1024):
        out[f"light {side}x{side}"] = median_ms(window(side, side, LIGHT), args.reps)
    noise = window(1024, 900, NOISE)
    out["noise 1024x900 (20 octaves)"] = median_ms(noise, max(3, args.reps // 2))
    rgba, _, _ = noise.snapshot(time=1.0)
    with open(args.dump, "wb") as f:
        f.write(rgba)
    # Compile cost: a shader text never seen before, at a small size, first minus steady.
    compile_ms = []
    for k in range(3):
        win = window(256, 256, LIGHT + f"\n// variant {k} {os.getpid()}\n")
        t0 = time.perf_counter()
        win.snapshot(time=0.0)
        first = (time.perf_counter() - t0) * 1e3
        compile_ms.append(first - median_ms(win, 5))
    out["pipeline compile (first snapshot minus steady)"] = statistics.median(compile_ms)
    if args.crossover:
        for side in (32, 64, 96, 128, 192, 256, 384, 512):
            out[f"crossover light {side}x{side}"] = median_ms(window(side, side, LIGHT), args.reps)
    print(json.dumps(out))


SAMPLER = """fn shade(p: Pixel) -> vec4<f32> {
    let c = input_src(p.uv + vec2<f32>(0.01 * sin(frame.time + p.uv.y * 9.0), 0.0));
    return vec4<f32>(c.rgb * (0.75 + 0.25 * sin(frame.time)), 1.0);
}
"""

RIPPLE = """fn shade(p: Pixel) -> vec4<f32> {
    return content(p.uv + vec2<f32>(0.0, 0.01 * sin(frame.time * 3.0 + p.uv.x * 20.0)));
}
"""


def run_child():
    """Mean draw stage (ms) of frames under App.run whose shader inputs do not change."""
    import zav

    app = zav.App()
    win = zav.Window(width=1024, height=1000)
    app.add_window(win)
    win.root.set(padding=0)
    w, h = 1024, 900
    rgba = bytes((x * 7 + y) % 256 for y in range(h) for x in range(w) for _ in range(4))
    image = win.create("image", rgba=rgba, pixel_width=w, pixel_height=h, width=w, height=h, position="absolute", x=0, y=0)
    win.root.add_child(image)
    sampler = win.create("box", width=w, height=h, position="absolute", x=0, y=0,
                         shader=zav.Shader(SAMPLER, animated=True, inputs={"src": image}))
    win.root.add_child(sampler)
    panel = win.create("box", width=w, height=100, position="absolute", x=0, y=900,
                       fill=(30, 90, 160, 255), corner_radius=20)
    panel.set(shader=zav.Shader(RIPPLE, animated=True, mode="effect"))
    win.root.add_child(panel)
    win.on("frame", lambda e: win.close() if e.stats["frame"] >= 120 else None)
    app.run()
    print(json.dumps({"run: animated passes over unchanged inputs (draw ms)":
                      win.frame_stats()["recent"]["stage_ms"]["draw"]}))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=9)
    ap.add_argument("--crossover", action="store_true")
    ap.add_argument("--child", action="store_true")
    ap.add_argument("--dump")
    ap.add_argument("--run-child", action="store_true")
    args = ap.parse_args()
    if args.child:
        return child(args)
    if args.run_child:
        return run_child()
    results, dumps = {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        for device in ("cpu", "webgpu"):
            dumps[device] = os.path.join(tmp, device + ".rgba")
            cmd = [sys.executable, __file__, "--child", "--reps", str(args.reps), "--dump", dumps[device]]
            if args.crossover:
                cmd.append("--crossover")
            env = dict(os.environ, ZAV_GPU=device)
            done = subprocess.run(cmd, env=env, capture_output=True, text=True, check=True)
            results[device] = json.loads(done.stdout.strip().splitlines()[-1])
            done = subprocess.run([sys.executable, __file__, "--run-child"],
                                  env=dict(env, SDL_VIDEODRIVER="offscreen"), capture_output=True, text=True,
                                  check=True)
            results[device].update(json.loads(done.stdout.strip().splitlines()[-1]))
        a, b = (open(dumps[d], "rb").read() for d in ("cpu", "webgpu"))
    print(f"{'row':52} {'cpu ms':>9} {'webgpu ms':>10} {'ratio':>7}")
    for key in results["cpu"]:
        c, g = results["cpu"][key], results["webgpu"][key]
        ratio = g / c if c > 0 else float("nan")
        print(f"{key:52} {c:9.2f} {g:10.2f} {ratio:7.3f}")
    within = sum(1 for i in range(0, len(a), 4) if all(abs(a[i + k] - b[i + k]) <= 2 for k in range(4)))
    print(f"noise pixels within 2 levels: {100.0 * within / (len(a) // 4):.3f} %")


if __name__ == "__main__":
    main()

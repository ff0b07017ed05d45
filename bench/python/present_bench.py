"""What presenting a frame costs: the copy into the window system's surface (ZAV_GPU=cpu or
auto) against a surface of the WebGPU device (ZAV_GPU=webgpu, on X11 where the adapter offers
one). Needs an X display (DISPLAY); each device runs in a process of its own.

Rows, per window size: the mean and 95th percentile of the present stage of the frame
statistics, for frames redrawn in full (a box that fills the window changes colour every
frame) and for frames with one small damaged rectangle (a 40x40 box changes colour).

    DISPLAY=:1 python bench/python/present_bench.py [--frames N]
"""
import argparse
import json
import os
import subprocess
import sys

CHILD = r"""
import json, sys, zav
W, H, FRAMES, SMALL = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "small"
app = zav.App()
w = zav.Window(width=W, height=H)
app.add_window(w)
w.root.set(fill=(240, 240, 240, 255))
box = w.create("box", width=40 if SMALL else W, height=40 if SMALL else H, fill=(0, 0, 0, 255))
w.root.add_child(box)
k = [0]
def on_frame(e):
    k[0] += 1
    box.set(fill=(k[0] % 256, 40, 90, 255))
    if e.stats["frame"] >= FRAMES:
        w.close()
w.on("frame", on_frame)
app.run()
recent = w.frame_stats()["recent"]
print(json.dumps({"present": recent["stage_ms"]["present"], "total": recent["total_ms"]}))
"""


def measure(device, width, height, frames, small):
    env = dict(os.environ, ZAV_GPU=device, ZAV_LOG="engine_py::app=debug", NO_COLOR="1")
    done = subprocess.run([sys.executable, "-c", CHILD, str(width), str(height), str(frames),
                           "small" if small else "full"], env=env, capture_output=True, text=True,
                          timeout=300)
    if done.returncode != 0:
        sys.exit(done.stderr[-2000:])
    through = "webgpu surface" if "presenting through a WebGPU surface" in done.stderr else "copy"
    return through, json.loads(done.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=120)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("present_bench needs an X display (DISPLAY)")
    for width, height in ((400, 300), (1000, 800), (1600, 1000)):
        for small in (False, True):
            for device in ("cpu", "webgpu"):
                through, r = measure(device, width, height, args.frames, small)
                print(f"{width}x{height} {'small damage' if small else 'full frame':12} "
                      f"ZAV_GPU={device:6} ({through:14}): present mean {r['present']:6.2f} ms, "
                      f"frame total mean {r['total']['mean']:6.2f} ms p95 {r['total']['p95']:6.2f} ms")


if __name__ == "__main__":
    main()

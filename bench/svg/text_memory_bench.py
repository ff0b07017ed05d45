"""Time and peak memory of an svg node holding one long <text>.

Each size runs in a child process of its own: it builds a document with one
<text> of N characters (words of letters and spaces), sets it as an svg node's
document (the SVG reader turns the text into outlines), then takes a 400x100
snapshot. Prints, per size, the parse and snapshot times and the child's peak
resident memory (VmHWM) above what it held before the document was made,
after the parse and after the snapshot.

    python bench/svg/text_memory_bench.py [--sizes 100000 500000]
"""
import argparse
import subprocess
import sys

CHILD = r"""
import sys, time
import zav

def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024

n = int(sys.argv[1])
win = zav.Window(width=400, height=100)
win.snapshot()
base = hwm()
words = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor " * (n // 70 + 1))[:n]
doc = ("<svg xmlns='http://www.w3.org/2000/svg' width='400' height='100'>"
       f"<text x='0' y='50' font-size='12'>{words}</text></svg>")
t0 = time.perf_counter()
try:
    node = win.create("svg", svg=doc, width=400, height=100)
except ValueError as e:
    print(f"chars={n} refused: {e}")
    sys.exit(0)
t1 = time.perf_counter()
parse_peak = hwm() - base
win.root.add_child(node)
win.snapshot()
t2 = time.perf_counter()
print(f"chars={n} parse_s={t1 - t0:.2f} snapshot_s={t2 - t1:.2f} "
      f"parse_peak_mb={parse_peak:.0f} peak_mb={hwm() - base:.0f}")
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", type=int, nargs="+", default=[100_000, 500_000])
    args = ap.parse_args()
    for n in args.sizes:
        out = subprocess.run([sys.executable, "-c", CHILD, str(n)], capture_output=True, text=True)
        print(out.stdout.strip() or f"chars={n} failed: {out.stderr.strip()[-400:]}")


if __name__ == "__main__":
    main()

"""Time to parse an SVG document with many internal DTD entities.

40,000 entity declarations and 200,000 references (a fifth of them to names
that are not declared), under the 16 MiB expansion cap, set as an svg node's
document through the Python API. Prints the parse time in seconds (median of
--rounds runs).

    python bench/svg/entities_bench.py [--entities 40000] [--refs 200000] [--rounds 3]
"""
import argparse
import statistics
import time

import zav


def document(entities, refs):
    subset = "".join(f"<!ENTITY e{i} 'v{i % 10}'>" for i in range(entities))
    # Every fifth reference names an entity nobody declared.
    words = [f"&e{(i * 7919) % entities};" if i % 5 else f"&missing{i};" for i in range(refs)]
    text = " ".join(words)
    body = f"<desc>{text}</desc><rect width='&e1;0' height='10' fill='green'/>"
    return (f"<!DOCTYPE svg [{subset}]>"
            f"<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>{body}</svg>")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--entities", type=int, default=40_000)
    ap.add_argument("--refs", type=int, default=200_000)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    doc = document(args.entities, args.refs)
    win = zav.Window()
    times = []
    for _ in range(args.rounds):
        t0 = time.perf_counter()
        win.create("svg", svg=doc)
        times.append(time.perf_counter() - t0)
    print(f"entities={args.entities} refs={args.refs} bytes={len(doc)} "
          f"parse_s={statistics.median(times):.3f}")


if __name__ == "__main__":
    main()

"""Random use of the Python API for minutes: a soak and fuzz run a developer starts by hand.

Creates nodes of every kind with random property values, sets random values (numbers at the
edges, odd strings, wrong shapes, objects whose conversions raise or re-enter), moves,
removes and destroys nodes, delivers random simulated input while listeners edit the tree,
advances the clock and takes snapshots. Expected errors (any `Exception`) are counted by
type; a crash ends the process, and the seed printed at the start replays the run.
Every few seconds it prints the operation count, resident memory and open descriptors,
which must level off.

    python3 bench/python/fuzz_api.py [--seconds 120] [--seed N]
"""

import argparse
import collections
import gc
import os
import random
import re
import sys
import time

import zav


def listed(fn):
    try:
        fn()
    except Exception as e:  # the message lists every valid name
        return [s.strip() for s in re.split(r"[-–]{2}\s*[^:]*:", str(e), maxsplit=1)[1].split(",")]
    raise AssertionError("expected an error listing names")


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fd_count():
    return len(os.listdir("/proc/self/fd"))


class Raises:
    def __float__(self):
        raise ArithmeticError("conversion refused")

    __index__ = __int__ = __float__

    def __iter__(self):
        raise ArithmeticError("iteration refused")


class Fuzzer:
    def __init__(self, rng):
        self.rng = rng
        probe = zav.Window(10, 10)
        self.kinds = [k for k in listed(lambda: probe.create("?")) if k != "terminal"]
        self.props = listed(lambda: probe.create("box", **{"?": 1}))
        self.sim_events = listed(lambda: probe.simulate("?"))
        self.node_events = listed(lambda: probe.root.on("?", lambda e: None))
        self.errors = collections.Counter()
        self.ops = 0
        self.new_window()

    def new_window(self):
        self.w = zav.Window(self.rng.choice([1, 64, 300]), self.rng.choice([1, 48, 200]))
        self.nodes = [self.w.root]

    # ---- values ----
    def number(self):
        r = self.rng
        return r.choice([0, 1, -1, 0.5, -0.0, 2, 7.25, 100, 1e6, 2**31, -(2**31) - 1, 2**63, 10**30,
                         1e308, -1e308, 5e-324, float("nan"), float("inf"), float("-inf"),
                         r.uniform(-1000, 1000), r.randint(-5, 5000)])

    def text(self):
        r = self.rng
        return r.choice(["", "auto", "50%", "-3%", "1fr", "0.2fr 0.3fr 0.5fr", "repeat(3, 10 1fr)",
                         "span 2", "1 / -1", "minmax(20, 40)", "#fff", "#f008", "red", "row",
                         "column", "wrap", "center", "grid", "flex", "none", "absolute", "x\x00y",
                         "\ud800", "é漢字😀", "M0 0 L10 10 Z", "<svg xmlns='http://www.w3.org/2000/svg'/>",
                         "a" * r.choice([1, 100, 5000]), "linear", "spring"])

    def value(self, depth=0):
        r = self.rng
        pick = r.randrange(12 if depth < 2 else 7)
        if pick < 3:
            return self.number()
        if pick < 5:
            return self.text()
        if pick == 5:
            return r.choice([None, True, False, b"bytes", Raises(), object()])
        if pick == 6:
            return r.choice(self.nodes) if self.nodes else None
        if pick < 10:
            return tuple(self.value(depth + 1) for _ in range(r.randrange(6)))
        if pick == 10:
            return [self.value(depth + 1) for _ in range(r.randrange(4))]
        return {self.text(): self.value(depth + 1)}

    def props_dict(self):
        return {self.rng.choice(self.props): self.value() for _ in range(self.rng.randrange(1, 4))}

    # ---- operations ----
    def node(self):
        alive = [n for n in self.nodes]
        return self.rng.choice(alive)

    def op_create(self):
        n = self.w.create(self.rng.choice(self.kinds), **self.props_dict())
        self.nodes.append(n)
        self.node().add_child(n)

    def op_set(self):
        self.node().set(**self.props_dict())

    def op_move(self):
        a, b = self.node(), self.node()
        if self.rng.random() < 0.5:
            a.add_child(b)
        else:
            a.insert_child(self.rng.randrange(-2, 5), b)

    def op_remove(self):
        n = self.node()
        if self.rng.random() < 0.5:
            n.remove()
        else:
            n.destroy()
            if n in self.nodes and n != self.w.root:
                self.nodes.remove(n)

    def op_listen(self):
        n = self.node()
        action = self.rng.choice([self.op_create, self.op_set, self.op_remove, self.op_simulate,
                                  self.op_snapshot, lambda: None])
        n.on(self.rng.choice(self.node_events), lambda e: action())

    def op_simulate(self):
        r = self.rng
        fields = {}
        for name in r.sample(["x", "y", "button", "key", "text", "dx", "dy", "id", "path", "paths",
                              "shift", "alt", "ctrl", "meta", "width", "height", "dark", "value",
                              "scale_factor", "active", "maximized", "seconds", "message"],
                             r.randrange(5)):
            fields[name] = self.value(1)
        if r.random() < 0.7:
            fields["x"] = r.uniform(-5, 310)
            fields["y"] = r.uniform(-5, 210)
        node = self.node() if r.random() < 0.3 else None
        self.w.simulate(r.choice(self.sim_events), node, **fields)

    def op_animate(self):
        self.node().animate(self.rng.choice(self.props), self.value(1), self.rng.choice([0, 1, 50, 10**6]),
                            easing=self.rng.choice([None, "linear", "spring", ("spring", 0.5), (0.1, 0.2, 0.3, 0.4)]),
                            on_complete=self.rng.choice([None, lambda: self.op_set()]))

    def op_advance(self):
        self.w.advance(self.rng.choice([0, 1, 16, 1000]))

    def op_snapshot(self):
        self.w.snapshot()

    def step(self):
        ops = [self.op_create] * 4 + [self.op_set] * 6 + [self.op_move, self.op_remove, self.op_listen,
               self.op_animate] + [self.op_simulate] * 4 + [self.op_advance, self.op_snapshot]
        try:
            self.rng.choice(ops)()
        except Exception as e:
            self.errors[type(e).__name__] += 1
        self.ops += 1
        if len(self.nodes) > 400 or self.rng.random() < 0.001:
            self.new_window()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=120)
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(2**32)
    print(f"seed {seed}", flush=True)
    sys.setrecursionlimit(100000)
    f = Fuzzer(random.Random(seed))
    end = time.monotonic() + args.seconds
    next_report = time.monotonic()
    while time.monotonic() < end:
        f.step()
        if time.monotonic() >= next_report:
            gc.collect()
            print(f"ops {f.ops:>8}  rss {rss_kb() / 1024:7.1f} MB  fds {fd_count():4}  "
                  f"errors {dict(f.errors.most_common(4))}", flush=True)
            next_report = time.monotonic() + 5
    print(f"done: {f.ops} operations, seed {seed}, errors by type {dict(f.errors)}")


if __name__ == "__main__":
    main()

"""Mutation testing for zav's C++ sources (run it through scripts/mutate.sh).

Makes mutants of the given files (or of the lines changed since a commit) with the rules of
universalmutator, samples N of them with a seed, and for each one: writes it over the source,
builds only what links the file (build/main), refreshes the installed _core module when the
Python tests are to run, runs the tests that can reach the file (the C++ tests of the file's
own component first, then the Python tests, then the other C++ tests that link it), stopping
at the first failure. A mutant whose tests fail or time out is killed; one that does not build
is skipped and another is drawn. The source is restored after every mutant and on any exit,
and the build is brought back to the original source at the end.
"""
import argparse
import contextlib
import glob
import io
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "main")
STATE = os.path.join(ROOT, "build", "mutate")
BACKUPS = os.path.join(STATE, "backup")
RULES = ["universal.rules", "cpp.rules", "c_like.rules"]
# Lines that only log, assert or declare: a mutant there tells nothing about the tests.
SKIP_LINE = re.compile(r"^\s*(#|//|static_assert|using |namespace |template\s*<)|"
                       r"\b(log_|LOG_|spdlog::|fmt::format|assert\()")
PY_MODULE = "_core"


def sh(cmd, timeout=None, **kw):
    try:
        p = subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=timeout, start_new_session=True, **kw)
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout or ""
        return None, out if isinstance(out, str) else out.decode(errors="replace")


# ---------------------------------------------------------------- what to mutate

def merge_base(rev):
    """Where the current branch left `rev`: changes made on `rev` since then are not ours."""
    code, out = sh(["git", "merge-base", rev, "HEAD"])
    if code != 0:
        sys.exit("mutate: no common ancestor with %s" % rev)
    return out.strip()


def changed_lines(rev, path):
    """Line numbers of `path` added or changed since `rev`."""
    _, out = sh(["git", "diff", "-U0", rev, "--", path])
    lines = set()
    for m in re.finditer(r"^@@ -\S+ \+(\d+)(?:,(\d+))? @@", out, re.M):
        start, count = int(m.group(1)), int(m.group(2) or 1)
        lines.update(range(start, start + count))
    return lines


def changed_files(rev):
    _, out = sh(["git", "diff", "--name-only", rev, "--", "lib", "src"])
    return [f for f in out.split() if f.endswith((".cpp", ".h")) and os.path.exists(
        os.path.join(ROOT, f))]


def mutants_of(path, lines=None):
    with open(os.path.join(ROOT, path)) as f:
        source = f.readlines()
    # The rule engine reads `{-` as the start of a block comment of another language and
    # would skip the rest of the file after `{-d.y, d.x}`: hide it with a space.
    hidden = [l.replace("{-", "{ -") for l in source]
    from universalmutator import mutator  # installed by mutate.sh
    with contextlib.redirect_stdout(io.StringIO()):
        found = mutator.mutants_regexp(hidden, ruleFiles=RULES, ignorePatterns=[],
                                       ignoreStringOnly=True)
    out, code = [], mask(source)
    for line, text, _rule, _ in found:
        if hidden[line - 1] != source[line - 1]:
            text = text.replace("{ -", "{-")
            if text == source[line - 1]:
                continue
        if lines is not None and line not in lines:
            continue
        if SKIP_LINE.search(source[line - 1]) or adds_dead_jump(source, line, text, code):
            continue
        out.append({"file": path, "line": line, "orig": source[line - 1], "text": text})
    return out


def adds_dead_jump(source, line, text, code=None):
    """A `break;` or `continue;` added on its own line after `line` (1-based) where it cannot
    run or changes nothing: after a statement that already leaves (however many lines it
    spans), before the first label of a switch, or as the last thing a loop body (for
    `continue`) or a switch (for `break`) does."""
    orig = source[line - 1]
    added = text[len(orig):].strip() if text.startswith(orig) else ""
    if added not in ("break;", "continue;"):
        return False
    if re.search(r"^\s*switch\b.*{\s*$", orig):
        return True
    code = code or mask(source)
    at = sum(len(l) for l in source[:line])  # where the added line goes
    loops = "for while do"
    return (after_jump(code, at) or not inside(code, at, loops if added == "continue;" else
                                               loops + " switch") or
            ends_body(code, at, loops if added == "continue;" else "switch"))


def mask(source):
    """The source as one string with comments, literals and preprocessor lines blanked
    (newlines and offsets kept), so braces and keywords in them do not count."""
    text = "".join(source)
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|'
                         r"(?<![0-9A-Fa-f])'(?:\\.|[^'\\\n])*'|^[ \t]*#[^\n]*", re.S | re.M)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


CLOSERS = {")": "(", "]": "[", "}": "{"}
OPENERS = {v: k for k, v in CLOSERS.items()}


def match(code, i, step):
    """Index of the bracket matching the one at `i`, looking forward (step 1) or back (-1);
    past the end when there is none."""
    depth, opening = 0, OPENERS if step > 0 else CLOSERS
    while 0 <= i < len(code):
        if code[i] in opening:
            depth += 1
        elif code[i] in CLOSERS or code[i] in OPENERS:
            depth -= 1
            if depth == 0:
                return i
        i += step
    return i


def match_back(code, i):
    return match(code, i, -1)


def match_forward(code, i):
    return match(code, i, 1)


def skip_space(code, i):
    while i < len(code) and code[i].isspace():
        i += 1
    return i


def after_jump(code, at):
    """Whether the statement ending just before `at` leaves: return, throw, break, continue
    or goto, perhaps behind case labels, and not the body of an unbraced if, loop or else."""
    i = len(code[:at].rstrip()) - 1
    if i < 0 or code[i] != ";":
        return False
    last = ";"
    j = i - 1
    while j >= 0:
        c = code[j]
        if c in ")]" or (c == "}" and not (last.isalnum() or last == "_")):
            j = match_back(code, j)
            if j < 0:
                return False
        elif c in ";{}":
            break
        if not c.isspace():
            last = c
        j -= 1
    statement = code[j + 1:i]
    return re.match(r"\s*(?:(?:case\s[^;]*?|default)\s*(?<!:):(?!:)\s*)*"
                    r"(?:return|co_return|throw|break|continue|goto)\b", statement) is not None


def block_kind(code, brace):
    """The statement a block opening at `brace` belongs to: for, while, do, switch, if, else,
    a plain block (also after a case label), or None for anything else (a function, a
    lambda, a class, an initialiser)."""
    i = brace - 1
    while i >= 0 and code[i].isspace():
        i -= 1
    if i < 0 or code[i] in ";{}" or (code[i] == ":" and code[i - 1:i + 1] != "::"):
        return "block"
    if code[i] == ")":
        i = match_back(code, i) - 1
    word = re.search(r"(\w+)\s*$", code[:i + 1])
    if word is None:
        return None
    if word.group(1) == "constexpr":
        word = re.search(r"(\w+)\s*constexpr\s*$", code[:i + 1])
    kind = word.group(1) if word else None
    return kind if kind in ("for", "while", "do", "switch", "if", "else") else None


def inside(code, at, kinds):
    """Whether `at` lies in a block of one of `kinds` within its function (a jump outside
    one does not build: no need to try)."""
    i = at - 1
    while i >= 0:
        if code[i] in CLOSERS:
            i = match_back(code, i)
        elif code[i] in "([":
            return True  # in an expression: let the compiler judge
        elif code[i] == "{":
            kind = block_kind(code, i)
            if kind in kinds.split():
                return True
            if kind is None:
                return False
        i -= 1
    return False


def skip_else(code, i):
    """Past the else branches that follow an if block ending before `i`; None if one has no
    braces (too hard to follow here)."""
    while True:
        j = skip_space(code, i)
        if not re.match(r"else\b", code[j:j + 5]):
            return i
        j = skip_space(code, j + 4)
        if re.match(r"if\b", code[j:j + 3]):
            j = skip_space(code, j + 2)
            if code.startswith("constexpr", j):
                j = skip_space(code, j + 9)
            if code[j:j + 1] != "(":
                return None
            j = skip_space(code, match_forward(code, j) + 1)
        if code[j:j + 1] != "{":
            return None
        i = match_forward(code, j) + 1


def ends_body(code, at, kinds):
    """Whether nothing runs between `at` and the end of an enclosing block of one of
    `kinds` (leaving only ifs, elses and plain blocks on the way out)."""
    i = at
    while True:
        i = skip_space(code, i)
        if code[i:i + 1] != "}":
            return False
        kind = block_kind(code, match_back(code, i))
        if kind in kinds.split():
            return True
        if kind not in ("if", "else", "block"):
            return False
        i = skip_else(code, i + 1)
        if i is None:
            return False


# ---------------------------------------------------------------- build and tests

def ninja(*args):
    _, out = sh(["ninja", "-C", BUILD, *args])
    return out


def objects_of(path):
    """Object files compiled from `path` (a source) or including it (a header)."""
    if path.endswith(".cpp"):
        return re.findall(r"^    (\S+\.o)$", ninja("-t", "query", os.path.join(ROOT, path)), re.M)
    objs, current = [], None
    rel = os.path.relpath(os.path.join(ROOT, path), BUILD)
    for line in ninja("-t", "deps").splitlines():
        if line and not line.startswith(" "):
            current = line.split(":")[0]
        elif line.strip() in (rel, os.path.join(ROOT, path)):
            objs.append(current)
    return objs


def build_outputs(path):
    """What links `path`: the test binaries and the Python module to rebuild for a mutant."""
    seen, todo, outs = set(), objects_of(path), set()
    while todo:
        out = ninja("-t", "query", *todo)
        todo = []
        for block in re.split(r"^(?=\S)", out, flags=re.M):
            if "  outputs:" not in block:
                continue
            for o in block.split("  outputs:")[1].split():
                if o in seen:
                    continue
                seen.add(o)
                todo.append(o)
                if o.startswith(("tests/cpp/", "src/")) and is_program(o):
                    outs.add(o)
    return sorted(outs)


def is_program(o):
    full = os.path.join(BUILD, o)
    return os.path.isfile(full) and os.access(full, os.X_OK) and (
        o.endswith("_tests") or os.path.basename(o).startswith(PY_MODULE + "."))


def build(outputs):
    code, out = sh(["cmake", "--build", BUILD, "--target", *outputs])
    return code == 0, out


def installed_module_dir(py):
    _, out = sh([py, "-c", "import zav, os; print(os.path.dirname(zav.__file__))"])
    return out.strip().splitlines()[-1]


def refresh_module(outputs, dest):
    for o in outputs:
        if os.path.basename(o).startswith(PY_MODULE + "."):
            tmp = os.path.join(dest, os.path.basename(o) + ".tmp")
            shutil.copyfile(os.path.join(BUILD, o), tmp)
            os.replace(tmp, os.path.join(dest, os.path.basename(o)))


def component_of(path):
    parts = path.split("/")
    return parts[1] if parts[0] in ("lib", "src") else parts[0]


def test_plan(path, outputs, args):
    """Test steps as (name, command) in lanes: the C++ tests of the file's own component
    first (they are quick and kill most mutants), then the Python tests beside the other
    C++ tests that link the file, the two lanes at once, so a survivor costs the longer of
    them rather than both."""
    dirs = sorted({os.path.dirname(o) for o in outputs if o.startswith("tests/cpp/")})
    own = [d for d in dirs if d.split("/")[2] == component_of(path)]
    others = [d for d in dirs if d not in own]

    def ctest(d, jobs):
        return (d, ["ctest", "--test-dir", os.path.join(BUILD, d), "-j%d" % jobs,
                    "--stop-on-failure", "--timeout", str(args.timeout), "-Q"])
    python = []
    if any(os.path.basename(o).startswith(PY_MODULE + ".") for o in outputs) and not args.no_python:
        python = [("pytest", [args.python, "-m", "pytest", "-x", "-q", "--timeout",
                              str(args.timeout), "-p", "no:cacheprovider", *args.pytest_args])]
    # pytest runs on one core: the other C++ tests get the rest of the three
    then = [lane for lane in (python, [ctest(d, 2 if python else 3) for d in others]) if lane]
    return [[[ctest(d, 3) for d in own]]] + [then] if own else [then]


def baseline_plan(plans):
    """Every distinct test step of the files' plans, once: files of one component share
    their steps, and running them again for each file only repeats the same results."""
    steps = {}
    for plan in plans:
        for phase in plan:
            for lane in phase:
                for step in lane:
                    steps.setdefault(step[0], step)
    python = [s for name, s in steps.items() if name == "pytest"]
    cpp = [s for name, s in steps.items() if name != "pytest"]
    return [[lane for lane in (python, cpp) if lane]]


def runs_python(plan):
    return any(step[0] == "pytest" for phase in plan for lane in phase for step in lane)


def run_lanes(lanes, deadline, verbose):
    """Runs the lanes at once, each one's steps in turn; at the first failure or timeout the
    others are stopped. Returns the name of the failing step (with " (timeout)"), or None."""
    running = {}  # lane index -> (step, process)
    queues = [list(lane) for lane in lanes]
    failed = None
    try:
        while failed is None and (running or any(queues)):
            for i, q in enumerate(queues):
                if i not in running and q:
                    step, log = q.pop(0), tempfile.TemporaryFile("w+")
                    running[i] = (step, log, subprocess.Popen(
                        step[1], cwd=ROOT, stdout=log, stderr=subprocess.STDOUT,
                        start_new_session=True))
            time.sleep(0.2)
            for i, (step, log, proc) in list(running.items()):
                if time.time() > deadline:
                    failed = step[0] + " (timeout)"
                elif proc.poll() is not None:
                    del running[i]
                    if proc.returncode != 0:
                        failed = step[0]
                        if verbose:
                            log.seek(0)
                            print(log.read()[-2000:])
                    log.close()
    finally:
        for _, log, proc in running.values():
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            log.close()
    return failed


def run_tests(plan, total_timeout, verbose=False):
    if not any(plan):
        return "untested", None
    deadline = time.time() + total_timeout
    for phase in plan:
        failed = run_lanes(phase, deadline, verbose)
        if failed:
            return "killed", failed
    return "survived", None


# ---------------------------------------------------------------- one mutant

def backup_path(path):
    return os.path.join(BACKUPS, path.replace("/", "__"))


def restore_all():
    for b in glob.glob(os.path.join(BACKUPS, "*")):
        shutil.copyfile(b, os.path.join(ROOT, os.path.basename(b).replace("__", "/")))
        os.remove(b)


def try_mutant(m, outputs, plan, args, module_dir):
    src = os.path.join(ROOT, m["file"])
    shutil.copyfile(src, backup_path(m["file"]))
    try:
        with open(backup_path(m["file"])) as f:
            lines = f.readlines()
        lines[m["line"] - 1] = m["text"]
        with open(src, "w") as f:
            f.writelines(lines)
        ok, log = build(outputs)
        if not ok:
            return "invalid", None
        if runs_python(plan):
            refresh_module(outputs, module_dir)
        return run_tests(plan, args.timeout * 20, args.verbose)
    finally:
        restore_all()


def mutant_key(m):
    """What identifies a mutant across runs: its file and its line before and after, by
    content, so a line moved by an edit elsewhere in the file is still recognised."""
    return (m["file"], " ".join(m["orig"].split()), " ".join(m["text"].split()))


def already_run(paths):
    seen = set()
    for path in paths:
        with open(path) as f:
            seen.update(mutant_key(m) for m in json.load(f))
    return seen


def describe(m):
    def one_line(t):
        return " ".join(t.split())
    return "%s:%d: %s  ==>  %s" % (m["file"], m["line"], one_line(m["orig"]), one_line(m["text"]))


def save(path, results):
    """Writes the results so far, so a run stopped early still leaves what it found."""
    if path:
        with open(path + ".tmp", "w") as f:
            json.dump(results, f, indent=1)
        os.replace(path + ".tmp", path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                 epilog="Arguments after -- go to pytest (default: tests/python).")
    ap.add_argument("files", nargs="*", help="sources under lib/ or src/ to mutate")
    ap.add_argument("--since", metavar="REV", help="mutate only lines changed since REV")
    ap.add_argument("-n", type=int, default=20, help="mutants to sample (default 20)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=int, default=60, help="seconds per test (default 60)")
    ap.add_argument("--pick", help="run only the mutants with these numbers (as printed, e.g. 3,17)")
    ap.add_argument("--no-python", action="store_true", help="C++ tests only")
    ap.add_argument("--no-baseline", action="store_true",
                    help="skip running the tests on the unmutated build first")
    ap.add_argument("-v", "--verbose", action="store_true", help="show why each mutant died")
    ap.add_argument("--json", help="write every result to this file")
    ap.add_argument("--exclude", action="append", default=[], metavar="JSON",
                    help="leave out the mutants listed in this --json file of an earlier run, "
                    "so a fresh probe plants new faults (repeatable)")
    argv = sys.argv[1:]
    extra = argv[argv.index("--") + 1:] if "--" in argv else []
    args = ap.parse_args(argv[:len(argv) - len(extra) - (1 if "--" in argv else 0)])
    args.python = os.environ.get("PYTHON", sys.executable)
    args.pytest_args = extra or ["tests/python"]  # after --: what pytest runs

    files = [os.path.relpath(os.path.abspath(f), ROOT) for f in args.files]
    if args.since:
        args.since = merge_base(args.since)
        files = files or changed_files(args.since)
    if not files:
        ap.error("nothing to mutate: give files or --since REV")
    pool = []
    for f in files:
        pool += mutants_of(f, changed_lines(args.since, f) if args.since else None)
    rng = random.Random(args.seed)
    rng.shuffle(pool)
    seen = already_run(args.exclude)
    pool = [m for m in pool if mutant_key(m) not in seen]
    picks = {int(x) for x in args.pick.split(",")} if args.pick else None

    os.makedirs(BACKUPS, exist_ok=True)
    restore_all()  # a run killed hard leaves its backup behind
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    module_dir = installed_module_dir(args.python)
    outputs = {f: build_outputs(f) for f in files}
    ok, log = build(sorted({o for v in outputs.values() for o in v}))
    if not ok:
        sys.exit("mutate: the unmutated build fails:\n" + log[-3000:])
    plans = {f: test_plan(f, outputs[f], args) for f in files}
    if not args.no_baseline:
        refresh_module(sorted({o for v in outputs.values() for o in v}), module_dir)
        status, by = run_tests(baseline_plan(plans.values()), args.timeout * 20, True)
        if status == "killed":
            sys.exit("mutate: the tests fail without a mutant (%s); fix that first" % by)

    print("mutate: %d mutants of %s; sampling %d (seed %d)" % (
        len(pool), ", ".join(files), args.n, args.seed), flush=True)
    results, invalid = [], 0
    started = time.time()
    try:
        for index, m in enumerate(pool):
            if picks is not None and index not in picks:
                continue
            if picks is None and len(results) >= args.n:
                break
            t0 = time.time()
            status, by = try_mutant(m, outputs[m["file"]], plans[m["file"]], args, module_dir)
            if status == "invalid":
                invalid += 1
                continue
            m.update(number=index, status=status, by=by)
            results.append(m)
            save(args.json, results)
            print("[%d] %-8s %4.0fs %s%s" % (index, status, time.time() - t0, describe(m),
                                          "" if by is None else "  [" + by + "]"), flush=True)
    finally:
        restore_all()
        everything = sorted({o for v in outputs.values() for o in v})
        build(everything)
        refresh_module(everything, module_dir)

    untested = [r for r in results if r["status"] == "untested"]
    ran = [r for r in results if r["status"] != "untested"]
    survivors = [r for r in ran if r["status"] == "survived"]
    if untested:
        print("\n%d mutants had no tests to run (%s)" % (
            len(untested), ", ".join(sorted({r["file"] for r in untested}))))
    print("\nsurvivors:" if survivors else "\nno survivors")
    for r in survivors:
        print("  [%d] %s" % (r["number"], describe(r)))
    print("killed %d/%d sampled (%d did not build; %.0f s)" % (
        len(ran) - len(survivors), len(ran), invalid, time.time() - started))
    save(args.json, results)


if __name__ == "__main__":
    main()

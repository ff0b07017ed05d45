"""The shipped type stubs match the module, and the examples type-check against them."""
import ast
import importlib.util
import os
import pathlib
import re
import subprocess
import sys

import pytest

import zav
from zav import _core

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE = pathlib.Path(zav.__file__).parent
ALLOWLIST = pathlib.Path(__file__).parent / "data" / "stubtest_allowlist.txt"

needs_mypy = pytest.mark.skipif(importlib.util.find_spec("mypy") is None,
                                reason="mypy is not installed")


def test_stubs_and_marker_are_installed():
    for name in ("_core.pyi", "_typing.pyi", "py.typed"):
        assert (PACKAGE / name).is_file(), name


@needs_mypy
def test_stubtest_finds_no_drift(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--ignore-disjoint-bases",
         "--allowlist", str(ALLOWLIST), "zav._core"],
        capture_output=True, text=True, cwd=tmp_path,
        env={**os.environ, "MYPY_CACHE_DIR": str(tmp_path / "cache")})
    assert result.returncode == 0, result.stdout + result.stderr


def _params(args: ast.arguments):
    """(name, has_default) of each parameter, * and ** marked on the name."""
    positional = args.posonlyargs + args.args
    defaults = [False] * (len(positional) - len(args.defaults)) + [True] * len(args.defaults)
    out = [(a.arg, d) for a, d in zip(positional, defaults)]
    if args.vararg:
        out.append(("*" + args.vararg.arg, False))
    out += [(a.arg, d is not None) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    if args.kwarg:
        out.append(("**", False))
    return out


def _stub_functions():
    """(owner, name) -> list of parameter lists, one per overload, read from the stub."""
    tree = ast.parse((PACKAGE / "_core.pyi").read_text())
    found = {}

    def visit(body, owner):
        for node in body:
            if isinstance(node, ast.ClassDef):
                visit(node.body, node.name)
            elif isinstance(node, ast.FunctionDef):
                found.setdefault((owner, node.name), []).append(_params(node.args))
    visit(tree.body, None)
    return found


def _runtime_functions():
    """The same, read from nanobind's signatures of the compiled module."""
    found = {}

    def add(owner, name, fn):
        for sig, _, _ in getattr(fn, "__nb_signature__", ()):
            # nanobind writes a default it keeps as an object as a backslash and an index.
            node = ast.parse(re.sub(r"\\\d+", "...", sig.strip()) + ": ...").body[0]
            assert isinstance(node, ast.FunctionDef)
            found.setdefault((owner, name), []).append(_params(node.args))

    for name, value in vars(_core).items():
        if name.startswith("__"):
            continue
        if isinstance(value, type):
            for attr, member in vars(value).items():
                if attr.startswith("_") and attr != "__init__":
                    continue
                add(name, attr, member.__func__ if isinstance(member, staticmethod) else member)
        else:
            add(None, name, value)
    return found


def test_stub_signatures_match_the_module():
    """Every method's parameter names, kinds and defaults agree with the stub, so a
    parameter added, renamed or given a default in C++ fails here until the stub follows.
    The stub may type `**props` by a TypedDict or name keyword-only parameters where the
    module takes `**kwargs`, and may split one function into overloads."""
    stub = _stub_functions()
    problems = []
    for key, runtime_sigs in _runtime_functions().items():
        if key[1].startswith("_") and key[1] != "__init__":
            continue
        if key not in stub:
            problems.append(f"{key}: missing from the stub")
            continue
        runtime = runtime_sigs[0]
        for stub_sig in stub[key]:
            if runtime and runtime[-1][0] == "**":
                # The stub spells the accepted keywords out: compare what precedes them.
                fixed = [p for p in runtime[:-1]]
                if stub_sig[:len(fixed)] != fixed:
                    problems.append(f"{key}: stub {stub_sig} vs module {runtime}")
            elif stub_sig != runtime:
                problems.append(f"{key}: stub {stub_sig} vs module {runtime}")
    assert not problems, "\n".join(problems)


@needs_mypy
def test_examples_type_check_against_the_stubs():
    examples = sorted(str(p) for p in (ROOT / "examples").glob("*.py"))
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--python-executable", sys.executable,
         "--no-incremental", "--cache-dir", os.devnull, "--check-untyped-defs",
         "--follow-imports", "silent", *examples],
        capture_output=True, text=True, cwd=ROOT / "examples")
    assert result.returncode == 0, result.stdout + result.stderr


def test_stub_docstrings_match_the_module():
    """Editors read docstrings from the stub: they must be the module's own."""
    spec = importlib.util.spec_from_file_location("stub_docs", ROOT / "scripts" / "stub_docs.py")
    stub_docs = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(stub_docs)
    source = stub_docs.STUB.read_text()
    assert stub_docs.rewrite(source, _core) == source, \
        "stale docstrings in the stub: run python scripts/stub_docs.py"


def _typing_names():
    """Literal alias -> its strings, TypedDict -> its keys (inherited ones included)."""
    tree = ast.parse((PACKAGE / "_typing.pyi").read_text())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and isinstance(node.value, ast.Subscript):
            strings = [c.value for c in ast.walk(node.value)
                       if isinstance(c, ast.Constant) and isinstance(c.value, str)]
            found[node.targets[0].id] = strings
        elif isinstance(node, ast.ClassDef):
            keys = [s.target.id for s in node.body if isinstance(s, ast.AnnAssign)]
            for base in node.bases:
                if isinstance(base, ast.Name) and base.id in found:
                    keys = found[base.id] + keys
            found[node.name] = keys
    return found


def _listed(call, after=":"):
    with pytest.raises(ValueError) as err:
        call()
    return [n.strip() for n in str(err.value).rsplit(after, 1)[1].split(",")]


@pytest.mark.parametrize("alias, names", [
    ("NodeKind", lambda w: _listed(lambda: w.create("nope"))),
    ("NodeEventName", lambda w: _listed(lambda: w.root.on("nope", print))),
    ("WindowEventName", lambda w: _listed(lambda: w.on("nope", print))),
    ("SimulatedEventName", lambda w: _listed(lambda: w.simulate("nope"))),
    ("CursorName", lambda w: _listed(lambda: w.root.set(cursor="nope"))),
    ("RoleName", lambda w: _listed(lambda: w.root.set(role="nope"))),
    ("BlendMode", lambda w: _listed(lambda: w.root.set(blend_mode="nope"))),
    # svg_size is listed but read-only, so the stubs leave it out of set's keywords.
    ("NodeProps", lambda w: [n for n in _listed(lambda: w.root.set(nope=1)) if n != "svg_size"]),
])
def test_stub_vocabularies_match_the_module(alias, names):
    """The names the stubs offer an editor are exactly those the module accepts."""
    expected = names(zav.Window(50, 50))
    assert sorted(set(_typing_names()[alias])) == sorted(expected)


def test_window_set_keywords_match_the_module():
    (window_set,) = _stub_functions()[("Window", "set")]
    keywords = sorted(name for name, _ in window_set if name != "self")
    assert keywords == sorted(_listed(lambda: zav.Window(50, 50).set(nope=1)))


MISTAKES = """
import zav
from zav._typing import CommonProps

w = zav.Window(100, 100)
loose: dict[str, object] = {"width": 10}
typed: CommonProps = {"width": 10, "flex_direction": "vertical"}
kind: str = "box"
w.create("box", width=10, fill=(1, 2, 3, 255))
w.create("box", **typed)
w.create("text", text="a", width=2)
w.create("box", **loose)  # error 12
w.create("box", widht=10)  # error 13
w.create("box", width=[1])  # error 14
w.create("box", text="a")  # error 15
w.create(kind, width=10)  # error 16
p = zav.Painter()
p.stroke_path([(0, 0), (10, 10), (5, 5, 20, 0), [1, 2, 3, 4, 5, 6]], (0, 0, 0, 255), 2)
p.set_hit_test_path([(0.5, 0), (10, 10)], 2.0)
p.stroke_path([0, 0, 10, 10], (0, 0, 0, 255), 2)  # error 20
p.set_hit_test_path("0,0 10,10", 2)  # error 21
zav.Shader("fn shade(p: Pixel) -> vec4<f32> { return vec4<f32>(u.a); }", uniforms={"a": (1, 2, 3, 4)})
zav.Shader("", uniforms={"a": "red"})  # error 23
"""


@needs_mypy
def test_stubs_reject_mistakes_in_a_line_each(tmp_path):
    """A create() call no kind takes errs in one short line, not a listing of every kind's
    keywords; painter paths are lists of point tuples, as the module takes them."""
    source = tmp_path / "mistakes.py"
    source.write_text(MISTAKES)
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--python-executable", sys.executable,
         "--no-incremental", "--cache-dir", os.devnull, str(source)],
        capture_output=True, text=True, cwd=tmp_path)
    lines = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert sorted({int(line.split(":")[1]) for line in lines}) == [12, 13, 14, 15, 16, 20, 21, 23], \
        result.stdout
    assert len(result.stdout) < 2000, result.stdout
    assert all("NoKindTakesTheseProperties" in line for line in lines[:5])


def test_painter_paths_run_as_the_stub_types_them():
    p = zav.Painter()
    p.stroke_path([(0, 0), (10, 10), (5, 5, 20, 0), [1, 2, 3, 4, 5, 6]], (0, 0, 0, 255), 2)
    p.set_hit_test_path([(0.5, 0), (10, 10)], 2.0)
    with pytest.raises(TypeError, match="points"):
        p.stroke_path([0, 0, 10, 10], (0, 0, 0, 255), 2)

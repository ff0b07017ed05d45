"""The mutation tool's filter for added jumps: a `break;` or `continue;` that can never run or
changes nothing makes a mutant no test can kill, and one that does change the program must
stay in the pool."""
import importlib.util
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def mutate():
    spec = importlib.util.spec_from_file_location("mutate", ROOT / "scripts" / "mutate.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# (source with the line the jump goes after marked by `@`, the jump, dead?)
CASES = [
    # after a statement that leaves
    ("for (;;) {\n  return x;@\n  y();\n}\n", "continue;", True),
    ("for (;;) {\n  return f(a,\n           b);@\n  y();\n}\n", "continue;", True),
    ("for (;;) {\n  return Point{a,\n               b};@\n  y();\n}\n", "continue;", True),
    ("for (;;) {\n  throw Error(\"}\"\n              \"x\");@\n  y();\n}\n", "continue;", True),
    ("switch (k) {\n  case Kind::A: return 1;@\n  case Kind::B: return 2;\n}\n", "break;", True),
    ("for (;;) {\n  if (c) {\n    y();\n  }\n  break;@\n  z();\n}\n", "continue;", True),
    # ... unless that statement is the body of an unbraced if or else
    ("for (;;) {\n  if (c)\n    return x;@\n  y();\n}\n", "continue;", False),
    ("for (;;) {\n  if (c) return x;@\n  y();\n}\n", "continue;", False),
    ("for (;;) {\n  if (c) {\n  } else\n    return x;@\n  y();\n}\n", "continue;", False),
    ("for (;;) {\n  if (c) { y(); }\n  x = 1;@\n  y();\n}\n", "continue;", False),
    # the last statement of a loop body, also inside ifs and elses on the way out
    ("for (int i = 0; i < n; ++i) {\n  sum += i;@\n}\n", "continue;", True),
    ("while (more()) {\n  if (c) {\n    a();@\n  } else if (d) {\n    b();\n  } else {\n"
     "    e();\n  }\n}\n", "continue;", True),
    ("do {\n  a();@\n} while (more());\n", "continue;", True),
    ("for (auto& x : xs) {\n  if constexpr (kFast) {\n    a();@\n  }\n}\n", "continue;", True),
    # ... but not where more runs after it, or the block is not the loop's
    ("for (auto& x : xs) {\n  if (c) {\n    a();@\n  }\n  b();\n}\n", "continue;", False),
    ("for (auto& x : xs) {\n  if (c) {\n    a();@\n  } else\n    b();\n  c();\n}\n",
     "continue;", False),
    ("for (auto& x : xs) {\n  switch (k) {\n    default: a();@\n  }\n}\n", "continue;", False),
    ("for (auto& x : xs) {\n  a();@\n}\n", "break;", False),
    ("for (auto& x : xs) {\n  // }\n  a();@\n  b();\n}\n", "continue;", False),
    # the end of a switch for break
    ("switch (k) {\n  case 1: {\n    a();@\n  }\n}\n", "break;", True),
    ("switch (k) {@\n  case 1: a();\n}\n", "break;", True),
    ("switch (k) {\n  case 1: a();@\n  case 2: b();\n}\n", "break;", False),
    # outside any loop (or switch, for break) the jump does not build: no need to try it
    ("void f() {\n  a();@\n  b();\n}\n", "continue;", True),
    ("void f() {\n  for (;;) {\n    g([] {\n      a();@\n      b();\n    });\n  }\n}\n",
     "continue;", True),
    ("void f() {\n  switch (k) {\n    case 1: a();@\n    case 2: b();\n  }\n}\n", "continue;",
     True),
    ("void f() {\n  for (;;) {\n    switch (k) {\n      case 1: a();@\n      case 2: b();\n"
     "    }\n  }\n}\n", "continue;", False),
    ("x = a;@\n", "other", False),
]


@pytest.mark.parametrize("marked, jump, dead", CASES)
def test_added_jump_that_changes_nothing_is_dropped(mutate, marked, jump, dead):
    source = marked.replace("@", "").splitlines(keepends=True)
    line = marked[:marked.index("@")].count("\n") + 1
    orig = source[line - 1]
    text = orig + " " * (len(orig) - len(orig.lstrip())) + jump + "\n"
    assert mutate.adds_dead_jump(source, line, text) is dead


def test_excluded_mutants_are_recognised_by_content_wherever_their_line_moved(mutate, tmp_path):
    earlier = [{"file": "lib/a.cpp", "line": 10, "orig": "  x = a + b;\n", "text": "  x = a - b;\n"}]
    (tmp_path / "run.json").write_text(__import__("json").dumps(earlier))
    seen = mutate.already_run([str(tmp_path / "run.json")])
    moved = {"file": "lib/a.cpp", "line": 14, "orig": "    x = a +  b;\n", "text": "x = a - b;"}
    other_file = dict(moved, file="lib/b.cpp")
    other_fault = dict(moved, text="x = a * b;")
    assert [mutate.mutant_key(m) in seen for m in (moved, other_file, other_fault)] == [
        True, False, False]

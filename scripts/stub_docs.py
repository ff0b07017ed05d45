"""Copies the docstrings of the built module `zav._core` into its hand-written type stub,
so that editors, which read the stub and never the compiled module, show them too.

    python scripts/stub_docs.py          # rewrites python/zav/_core.pyi in place
    python scripts/stub_docs.py --check  # exits 1 when the stub's docstrings are stale

The stub's types, layout and comments are kept; only docstrings are added or replaced.
Run it after changing a docstring in the bindings, with the changed module installed.
"""
import ast
import pathlib
import sys
import textwrap

STUB = pathlib.Path(__file__).resolve().parents[1] / "python" / "zav" / "_core.pyi"


def runtime_doc(core, owner, name):
    """The docstring of a class, method, static method, property or function of the
    module, without nanobind's signature line; None when it has none."""
    if owner is None and isinstance(getattr(core, name, None), type):
        return getattr(core, name).__doc__
    holder = vars(getattr(core, owner)) if owner else vars(core)
    value = holder.get(name)
    if value is None:
        return None
    if isinstance(value, property):
        return value.__doc__
    if isinstance(value, staticmethod):
        value = value.__func__
    for _, doc, _ in getattr(value, "__nb_signature__", ()):
        if doc:
            return doc
    return None


def stub_docstring(doc, indent):
    """The docstring as stub source: a triple-quoted literal at `indent`."""
    doc = textwrap.dedent(doc).strip().replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    pad = " " * indent
    if "\n" not in doc and len(doc) + indent + 6 <= 92:
        return [f'{pad}"""{doc}"""']
    lines = []
    for paragraph in doc.split("\n"):
        if not paragraph.strip():
            lines.append("")
            continue
        lead = len(paragraph) - len(paragraph.lstrip())
        lines += textwrap.wrap(paragraph, width=92 - indent, initial_indent=" " * lead,
                               subsequent_indent=" " * (lead + 2 if lead else 0),
                               break_on_hyphens=False, break_long_words=False) or [""]
    return [f'{pad}"""'] + [(pad + ln).rstrip() for ln in lines] + [f'{pad}"""']


def rewrite(source, core):
    """The stub's text with every docstring taken from the module."""
    lines = source.split("\n")
    edits = []  # (first line index, last line index, replacement lines), 0-based inclusive
    seen_overload = set()

    def visit(body, owner):
        for node in body:
            if isinstance(node, ast.ClassDef):
                handle(node, None, node.name)
                visit(node.body, node.name)
            elif isinstance(node, ast.FunctionDef):
                short = False
                if any(isinstance(d, ast.Name) and d.id == "overload"
                       for d in node.decorator_list):
                    # Editors show the docstring of the overload a call matches: the first
                    # carries the whole text, the others its first paragraph and a pointer.
                    short = (owner, node.name) in seen_overload
                    seen_overload.add((owner, node.name))
                handle(node, owner, node.name, short)

    def handle(node, owner, name, short=False):
        doc = runtime_doc(core, owner, name)
        if not doc:
            return
        if short:
            where = f"{owner}.{name}" if owner else name
            doc = (doc.strip().split("\n\n")[0]
                   + f"\n\nhelp(zav.{where}) gives the whole text.")
        indent = node.col_offset + 4
        text = stub_docstring(doc, indent)
        first = node.body[0]
        if (isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant)
                and isinstance(first.value.value, str)):
            # Replace the docstring there.
            edits.append((first.lineno - 1, first.end_lineno - 1, text))
        elif (isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant)
              and first.value.value is Ellipsis):
            # `def f(...) -> T: ...`: the `...` goes, the docstring is the body.
            last = first.end_lineno - 1
            head = lines[last]
            assert head.rstrip().endswith(": ..."), head
            edits.append((last, last, [head.rstrip()[:-4]] + text))
        else:
            edits.append((first.lineno - 1, first.lineno - 2, text))  # insert before

    visit(ast.parse(source).body, None)
    for start, end, new in sorted(edits, key=lambda e: e[0], reverse=True):
        lines[start:end + 1] = new
    return "\n".join(lines)


def main(argv):
    from zav import _core
    source = STUB.read_text()
    updated = rewrite(source, _core)
    if "--check" in argv:
        if updated != source:
            print(f"{STUB} has stale docstrings: run python scripts/stub_docs.py")
            return 1
        return 0
    STUB.write_text(updated)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

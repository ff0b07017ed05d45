"""help() documents the whole API: every public method says what it does, and the methods
that take names list every name the module accepts (read from the module's own errors, so
a name added to the engine but not to the docs fails here)."""
import re

import pytest

import zav


def valid_names(call, after=":"):
    """The comma-separated names an unknown-name error lists after `after`."""
    with pytest.raises(ValueError) as err:
        call()
    names = str(err.value).rsplit(after, 1)[1]
    return [n.strip() for n in re.split(r",| and ", names) if n.strip()]


def doc_words(fn):
    return set(re.findall(r"[a-z0-9_]+", fn.__doc__))


pytestmark = pytest.mark.window(100, 100)


def test_every_public_method_has_a_docstring():
    missing = []
    for cls_name in zav.__all__:
        cls = getattr(zav, cls_name)
        if not isinstance(cls, type) or issubclass(cls, BaseException):
            continue
        for name, member in vars(cls).items():
            if name.startswith("_"):
                continue
            doc = getattr(member, "__doc__", None) or ""
            if isinstance(member, property):
                # Without a docstring a property shows only its getter's signature.
                documented = doc.strip() and not doc.startswith("(self)")
            else:
                # nanobind puts the signature first; a docstring adds text after it.
                documented = "\n" in doc and doc.split("\n", 1)[1].strip()
            if not documented:
                missing.append(f"{cls_name}.{name}")
    assert not missing, missing


def public_docs():
    """(name, text) of the module's, each public class's, each public member's and each
    module function's docstring, without the signature nanobind puts first."""
    yield "zav", zav.__doc__
    for cls_name in zav.__all__:
        obj = getattr(zav, cls_name)
        members = vars(obj).items() if isinstance(obj, type) else ()
        for name, member in [("", obj), *members]:
            if name.startswith("_"):
                continue
            doc = getattr(member, "__doc__", None) or ""
            if callable(member) and not isinstance(member, type):
                doc = doc.split("\n", 1)[1] if "\n" in doc else ""
            yield f"{cls_name}.{name}".rstrip("."), doc


def test_docstrings_are_whole():
    # A docstring ends its last sentence (or an example in brackets, or an indented list of
    # entries) and pairs its brackets, backquotes and double quotes: a help text cut short
    # or glued wrongly from its pieces shows here.
    cut = []
    for name, doc in public_docs():
        text = doc.strip()
        last = text.rsplit("\n", 1)[-1]
        ends = text.endswith((".", ")")) or last.startswith("  ")
        paired = (text.count("(") == text.count(")") and text.count("[") == text.count("]")
                  and text.count("`") % 2 == 0 and text.count('"') % 2 == 0)
        if not (text and ends and paired):
            cut.append(name)
    assert not cut, cut


@pytest.mark.parametrize("method, names", [
    ("create", lambda w: valid_names(lambda: w.create("nope"))),
    ("create", lambda w: valid_names(lambda: w.root.set(nope=1))),
    ("set", lambda w: valid_names(lambda: w.root.set(nope=1))),
    ("node_on", lambda w: valid_names(lambda: w.root.on("nope", print))),
    ("window_on", lambda w: valid_names(lambda: w.on("nope", print))),
    ("window_get", lambda w: valid_names(lambda: w.get("nope"))),
    ("window_set", lambda w: valid_names(lambda: w.set(nope=1))),
    ("node_get", lambda w: valid_names(lambda: w.root.get("nope"), after=" plus ")),
])
def test_vocabularies_are_documented(win, method, names):
    fn = {"create": zav.Window.create, "set": zav.Node.set, "node_on": zav.Node.on,
          "window_on": zav.Window.on, "window_get": zav.Window.get, "window_set": zav.Window.set,
          "node_get": zav.Node.get}[method]
    expected = names(win)
    assert len(expected) > 5
    words = doc_words(fn)
    assert [n for n in expected if n not in words] == []


def test_node_on_documents_the_named_keys():
    words = doc_words(zav.Node.on)
    for key in ("tab", "enter", "space", "escape", "backspace", "delete", "arrow_left",
                "arrow_right", "arrow_up", "arrow_down", "home", "end", "page_up",
                "page_down"):
        assert key in words


def test_get_documents_a_terminals_screen_text():
    # help() and the stub say what get("text") returns for a terminal.
    doc = " ".join(zav.Node.get.__doc__.split())
    assert "A terminal's text is what its screen shows" in doc
    assert "combining marks" in doc
    assert "text is read-only, the screen's text" in " ".join(zav.Node.set.__doc__.split())


def test_help_of_the_package_documents_the_log_filter():
    doc = zav.__doc__
    for word in ("ZAV_LOG", "NO_COLOR", "target=level", "::", "off", "error", "warn", "info",
                 "debug", "trace"):
        assert word in doc, word
    # App.run's warnings are invisible by default: its help says how to see them.
    assert "ZAV_LOG" in zav.App.run.__doc__


def help_sections(doc):
    """(heading, whether it names kinds, [property names]) of each line of the properties
    part of help(); the lines after "Per kind:" are headed by kinds."""
    sections, per_kind = [], False
    for line in doc.split("Common properties (every kind):", 1)[1].strip().splitlines():
        if line.strip() == "Per kind:":
            per_kind = True
            continue
        heading, entries = line.strip().split(": ", 1)
        # "name, name (what they take); name (...)." -- a help may hold ";" and brackets.
        names, depth, outside = [], 0, ""
        for ch in entries:
            if depth == 0 and ch == ".":
                break  # the end of the list; a note may follow
            if depth == 0:
                outside += ch
            depth += (ch == "(") - (ch == ")")
            assert depth >= 0, line  # brackets pair up
        for entry in outside.split("(")[:-1]:
            names += [n.strip(" ;") for n in entry.split(",") if n.strip(" ;")]
        sections.append((heading, per_kind, names))
    return sections


def test_help_lists_each_property_under_the_kinds_it_applies_to(win):
    sections = help_sections(zav.Node.set.__doc__)
    doc = zav.Node.set.__doc__
    assert zav.Window.create.__doc__.endswith(doc[doc.index("Common properties"):])
    kinds = set(valid_names(lambda: win.create("nope")))
    listed = [name for _, _, names in sections for name in names]
    settable = valid_names(lambda: win.root.set(nope=1))
    assert sorted(listed) == sorted(settable)  # each once
    box = win.create("box")
    for heading, per_kind, names in sections:
        if per_kind:
            assert set(heading.split(", ")) <= kinds, heading
            assert "box" not in heading
        for name in names:
            if not per_kind:
                box.get(name)  # every kind reads it
            elif name not in ("draw", "materialize", "size_hint"):  # callbacks read None
                with pytest.raises(ValueError, match="applies only to"):
                    box.get(name)


# Arguments that make a node of each kind (a terminal is left out: it starts a program).
MAKE = {"text": dict(text="x"), "canvas": dict(draw=lambda p: None),
        "virtual_list": dict(item_count=0, item_extent=10, materialize=lambda i: None),
        "image": dict(rgba=bytes(4), pixel_width=1, pixel_height=1), "path": dict(data="M0 0"),
        "svg": dict(svg='<svg xmlns="http://www.w3.org/2000/svg"/>')}


def property_help(doc, name):
    """What help() says a property takes: the bracket after its name."""
    m = re.search(r"(?:^|[:;] )(?:[a-z_]+, )*" + name + r"(?:, [a-z_]+)* \(", doc)
    start = end = m.end()
    depth = 1
    while depth:
        depth += (doc[end] == "(") - (doc[end] == ")")
        end += 1
    return doc[start:end - 1]


def test_help_of_a_property_that_takes_names_lists_them(win):
    # Every name a property refuses a value with is in its help, quoted, unless the help
    # says it shortens the list; and every name the help quotes is one it takes.
    doc = " ".join(zav.Node.set.__doc__.split())
    checked = []
    for heading, per_kind, names in help_sections(zav.Node.set.__doc__):
        kind = heading.split(", ")[0] if per_kind else "box"
        if kind == "terminal":
            continue
        node = win.create(kind, **MAKE.get(kind, {}))
        for name in names:
            try:
                node.set(**{name: "\x01"})
            except ValueError as e:
                if "one of: " not in str(e):
                    continue
                takes = str(e).split("one of: ", 1)[1].split(", ")
            else:
                continue
            said = property_help(doc, name).split(";")[0]  # a note may follow
            quoted = re.findall(r'"([^"]*)"', said)
            assert set(quoted) <= set(takes), name
            if "..." not in said and not said.startswith("as "):
                assert quoted[:len(takes)] == takes, name
            checked.append(name)
    assert {"position", "display", "fit", "text_align", "orientation"} <= set(checked)

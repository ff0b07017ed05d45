"""The accessibility tree on the desktop's AT-SPI bus, read and driven by a client.

Each run gets a D-Bus session of its own (dbus-run-session, which starts the AT-SPI bus
launcher on demand) and an Xvfb server; atspi_client.py plays the screen reader.
"""

import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import xvfb_server
from test_run import child_env

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

try:
    import jeepney  # noqa: F401

    HAVE_JEEPNEY = True
except ImportError:
    HAVE_JEEPNEY = False

needs_bus = [
    pytest.mark.skipif(shutil.which("dbus-run-session") is None, reason="dbus-run-session is not installed"),
    pytest.mark.skipif(not os.path.exists(LAUNCHER), reason="the AT-SPI bus launcher is not installed"),
    pytest.mark.skipif(shutil.which("Xvfb") is None, reason="Xvfb is not installed"),
    pytest.mark.skipif(not HAVE_JEEPNEY, reason="jeepney is not installed"),
]


def with_bus(test):
    for mark in needs_bus:
        test = mark(test)
    return test


# AT-SPI's role numbers: screen readers go by them (GetRole, the cache) more than by names.
ROLE_NUMBERS = {"application": 75, "frame": 23, "push button": 43, "entry": 79, "slider": 51,
                "list": 31, "list item": 32, "label": 29, "terminal": 60}


def check_roles(node):
    assert ROLE_NUMBERS[node["role"]] == node["role_number"], node["role"]
    for child in node["children"]:
        check_roles(child)


# The end of each program: it says it is ready, then runs its window `w`.
RUN = """
print("ready", flush=True)
app = zav.App()
app.add_window(w)
app.run()
"""

PROGRAM = """
import zav

w = zav.Window(320, 260)
w.root.set(flex_direction="vertical", padding=10, gap=6)
button = w.create("box", width=100, height=30, role="button", label="Press me")
field = w.create("text_input", width=200, height=30, text="hello")
slider = w.create("box", width=150, height=20, role="slider", label="Volume",
                  value=30.0, value_min=0.0, value_max=100.0, value_step=5.0)
fruit = w.create("box", width=150, height=40, role="list", label="Fruit",
                 flex_direction="vertical", expanded=False)
for name in ("apple", "pear"):
    fruit.add_child(w.create("box", width=150, height=20, role="listitem", label=name,
                             selected=name == "pear"))
caption = w.create("text", text="Hi there", font_size=20, selectable=True,
                   width=200, height=30)
for n in (button, field, slider, fruit, caption):
    w.root.add_child(n)

def on_click(e):
    fruit.set(expanded=True)
    print("clicked", flush=True)

button.on("click", on_click)

def on_action(e):
    print(e.action, e.value, flush=True)
    if e.action == "set_value" and e.target == field:
        field.set(text=e.value)
    elif e.action == "set_value":
        slider.set(value=float(e.value))

field.on("a11y_action", on_action)
slider.on("a11y_action", on_action)
""" + RUN


@pytest.fixture
def display():
    yield from xvfb_server()


def run_session(tmp_path, display, program, *scenario):
    """Runs the client against `program` in a fresh D-Bus session; returns what it saw."""
    script = tmp_path / "program.py"
    script.write_text(textwrap.dedent(program))
    env = child_env(display)
    for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
        env.pop(name, None)
    client = os.path.join(os.path.dirname(__file__), "atspi_client.py")
    proc = subprocess.run(
        ["dbus-run-session", "--", sys.executable, client, str(script), *scenario],
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    # Each call is answered once and no object is released twice: GLib says so otherwise.
    assert "CRITICAL" not in proc.stderr and "WARNING **" not in proc.stderr, proc.stderr[-2000:]
    return json.loads(proc.stdout.splitlines()[-1])


@with_bus
def test_a_client_reads_and_drives_a_window(tmp_path, display):
    seen = run_session(tmp_path, display, PROGRAM)
    app = seen["tree"]
    assert app["role"] == "application"
    # Every object names its parent: the application the registry's desktop, the others the
    # object above them.
    assert app["parent"] == [seen["registry_bus"], "/org/a11y/atspi/accessible/root"]

    def check_parents(node):
        for child in node["children"]:
            assert child["parent"] == [seen["app_bus"], node["path"]], child["role"]
            check_parents(child)
    check_parents(app)
    check_roles(app)
    [frame] = app["children"]
    assert frame["role"] == "frame"
    assert frame["window"] == [0, 0, 320, 260]
    ox, oy = frame["screen"][0], frame["screen"][1]

    def brief(node):
        return (node["role"], node["name"], node["window"])

    kids = frame["children"]
    assert [brief(n) for n in kids[:4]] == [
        ("push button", "Press me", [10, 10, 100, 30]),
        ("entry", "", [10, 46, 200, 30]),
        ("slider", "Volume", [10, 82, 150, 20]),
        ("list", "Fruit", [10, 108, 150, 40]),
    ]
    assert [brief(n) for n in kids[3]["children"]] == [
        ("list item", "apple", [10, 108, 150, 20]),
        ("list item", "pear", [10, 128, 150, 20]),
    ]
    # Contains and the object under a point go by the object's box, every edge of it.
    assert seen["expanded_event"] == 1  # the click opened the list
    assert seen["button_contains"] == [True, True, False, False, False, False]
    assert seen["frame_at_point"] == [kids[0]["path"], "/org/a11y/atspi/null"]
    label = kids[4]
    assert (label["role"], label["name"]) == ("label", "Hi there")
    # Screen extents are the window extents moved by the window's place on the screen;
    # text runs are not objects of their own.
    for node in kids + kids[3]["children"]:
        x, y, w, h = node["window"]
        assert node["screen"] == [x + ox, y + oy, w, h]
    assert label["children"] == []
    assert set(kids[1]["interfaces"]) >= {"Text", "EditableText", "Component"}
    assert "Value" in kids[2]["interfaces"] and "Selection" in kids[3]["interfaces"]

    # Button: its action runs the click listener.
    assert "click" in seen["button_actions"]
    assert seen["button_n_actions"] == len(seen["button_actions"])
    assert seen["do_action"] is True and seen["clicked"] is True

    # Text input: read, focus, select, set.
    assert (seen["entry_text"], seen["entry_count"]) == ("hello", 5)
    assert seen["entry_chars"] == [ord("h"), ord("o"), 0, 0]  # code points; 0 past either end
    assert seen["add_selection"] == [False, True]
    fx, fy, fw, fh = kids[1]["window"]
    e0, e1 = seen["entry_char0"], seen["entry_char1"]
    assert fx <= e0[0] < e1[0] < fx + fw and e0[0] + e0[2] == pytest.approx(e1[0], abs=1)
    assert e0[2] > 0 and (e0[1], e0[3]) == (fy, fh)
    # Offsets outside the text have no box; a range is clipped to the text.
    assert seen["entry_outside"] == [[0, 0, 0, 0]] * 2
    assert seen["entry_range"] == [e0[0], e0[1], e1[0] + e1[2] - e0[0], e0[3]]
    assert seen["focus_event"] and seen["focused_state"] and seen["entry_focused"]
    assert seen["caret_event"] == 4
    assert (seen["selection"], seen["caret"]) == ([1, 4], 4)
    assert seen["set_value_seen"]
    assert seen["text_inserted"] == [0, 5, "world"]
    assert seen["entry_text_after"] == "world"
    assert seen["entry_unfocused"]  # focus moved on: the entry says it lost it

    # Static text: characters with their own boxes, left to right inside the label.
    assert seen["label_text"] == "Hi there"
    lx, ly, lw, lh = label["window"]
    c0, c1 = seen["label_char0"], seen["label_char1"]
    assert c0[2] > 0 and c0[3] > 0
    assert lx <= c0[0] < c1[0] < lx + lw and ly <= c0[1] < ly + lh
    # The piece around an offset: a character, a word with the spaces after it, the sentence;
    # an unknown granularity or boundary, or an offset before the text, gives nothing.
    assert seen["label_at"] == [["h", 4, 5], ["Hi ", 0, 3], ["there", 3, 8], ["Hi there", 0, 8],
                                ["", 0, 0], ["", 0, 0], ["h", 4, 5], ["there", 3, 8], ["", 0, 0]]

    # Slider and list.
    assert seen["value"] == [0.0, 100.0, 5.0, 30.0]
    assert seen["slider_set_seen"]
    assert seen["value_event"] == 55.0 and seen["value_after"] == 55.0
    assert (seen["n_selected"], seen["selected_name"], seen["first_selected"]) == (1, "pear", False)
    # A list item's position on the screen, in the window and in its list; its size.
    assert seen["pear_position"] == [[10 + ox, 128 + oy], [10, 128], [0, 20]]
    assert seen["pear_size"] == [150, 20]


LABELS = """
import zav

w = zav.Window(320, 200)
w.root.set(flex_direction="vertical", padding=10, gap=6)
off = w.create("box", width=100, height=30, role="button", label="Off", disabled=True)
search = w.create("text_input", width=200, height=30, placeholder="Search")
note = w.create("text", text="Saved", width=200, height=20)
on = w.create("box", width=100, height=30, role="button", label="On")
# Drawn over the lower edge of the note's gap and the top of "On".
badge = w.create("box", position="absolute", x=60, y=100, width=40, height=20, role="button",
                 label="Badge")
# Two sentences, then a second paragraph.
story = w.create("text", text="Go on. Then stop\\nNext", width=200, height=40)
for n in (off, search, note, on, badge, story):
    w.root.add_child(n)
off.on("click", lambda e: print("off clicked", flush=True))


def on_click(e):
    note.set(text="Saved and saved")
    print("on clicked", flush=True)


on.on("click", on_click)
""" + RUN


@with_bus
def test_a_client_reads_plain_text_placeholders_and_disabled_nodes(tmp_path, display):
    seen = run_session(tmp_path, display, LABELS, "labels")
    check_roles(seen["tree"])
    [frame] = seen["tree"]["children"]
    off, search, note, on, badge, story = frame["children"]
    assert (on["window"], badge["window"]) == ([10, 108, 100, 30], [60, 100, 40, 20])
    # The object under a point is the one drawn on top where siblings overlap, else the one
    # that holds the point.
    assert seen["at_point"] == [badge["path"], on["path"], badge["path"], note["path"],
                                "/org/a11y/atspi/null"]
    # A disabled button lists no actions, and neither acting nor focusing reaches it.
    assert (off["role"], off["name"], "Action" in off["interfaces"]) == ("push button", "Off", False)
    assert "off_actions" not in seen
    assert not seen["off_focused"] and not seen["off_clicked"]
    # A field with only a placeholder is named by it.
    assert (search["role"], search["name"]) == ("entry", "Search")
    # Plain text reads as a label with its text, and says when the text changes.
    assert (note["role"], note["name"], seen["note_text"]) == ("label", "Saved", "Saved")
    assert "Text" in note["interfaces"]
    assert seen["on_clicked"]
    # The new text ends as the old one did: what changed is still only what was inserted.
    assert seen["note_inserted"] == [5, 10, " and saved"]
    assert seen["note_renamed"] == "Saved and saved"
    assert seen["note_text_after"] == "Saved and saved"
    # Around the "h" of "Then": at each boundary (character, word start and end, sentence
    # start and end, line start and end), then each granularity (character, word, sentence,
    # line, paragraph). A plain label's lines are its paragraphs.
    then, sentence, paragraph = ["Then ", 7, 12], ["Then stop\n", 7, 17], ["Go on. Then stop\n", 0, 17]
    assert seen["story_at"] == [["h", 8, 9], then, then, sentence, sentence, paragraph, paragraph,
                                ["h", 8, 9], then, sentence, paragraph, paragraph]


TERMINAL_PROGRAM = """
import zav

w = zav.Window(320, 200)
term = w.create("terminal", shell=SHELL, cols=30, rows=4)
w.root.add_child(term)
app = zav.App()
handle = app.thread_handle()

def type_line():
    w.simulate("input", text="abc")
    w.simulate("key_down", key="enter")
    print("typed", flush=True)

term.on("focus", lambda: handle.call_soon(type_line))
print("ready", flush=True)
app.add_window(w)
app.run()
"""


@with_bus
def test_a_client_reads_a_terminal_and_hears_it_change(tmp_path, display):
    shell = tmp_path / "screen.sh"
    shell.write_text("#!/bin/sh\nprintf 'hello screen\\n'\nread line\nprintf 'second %s\\n' \"$line\"\nsleep 60\n")
    shell.chmod(0o755)
    program = TERMINAL_PROGRAM.replace("SHELL", repr(str(shell)))
    seen = run_session(tmp_path, display, program, "terminal")
    check_roles(seen["tree"])
    [frame] = seen["tree"]["children"]
    [term] = frame["children"]
    assert (term["role"], term["name"]) == ("terminal", "Terminal")
    assert "Text" in term["interfaces"] and "EditableText" not in term["interfaces"]
    assert seen["terminal_text"] == "hello screen\n\n\n"
    assert seen["typed_seen"]
    assert seen["terminal_text_after"] == "hello screen\nabc\nsecond abc\n"
    assert "second abc" in seen["terminal_inserted"]
    # The caret stands where the cursor is: the start of the last row.
    assert seen["terminal_caret"] == len("hello screen\nabc\nsecond abc\n")


# A session bus that cannot start the accessibility bus: it knows no services.
BARE_SESSION_BUS = """<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>"""


@pytest.mark.parametrize(
    "env, reason",
    [
        ({}, "no session bus"),
        ({"AT_SPI_BUS_ADDRESS": "unix:path=/nonexistent/zav-a11y"}, "cannot connect to the accessibility bus"),
        (None, "The name org.a11y.Bus was not provided"),
    ],
)
def test_without_a_bus_windows_run_as_before_and_it_is_logged_once(env, reason, tmp_path):
    code = """
    app = zav.App()
    for _ in range(2):
        w = zav.Window(80, 60)
        w.root.add_child(w.create("box", width=20, height=20, role="button", label="b"))
        app.add_window(w)
        print(app.run(max_frames=2))
    """
    child = child_env("offscreen", log="info")
    for name in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"):
        child.pop(name, None)
    command = [sys.executable, "-c", "import zav\n" + textwrap.dedent(code)]
    if env is None:
        if shutil.which("dbus-run-session") is None:
            pytest.skip("dbus-run-session is not installed")
        (tmp_path / "bus.conf").write_text(BARE_SESSION_BUS)
        command = ["dbus-run-session", "--config-file", str(tmp_path / "bus.conf"), "--"] + command
    else:
        child.update(env)
    proc = subprocess.run(command, env=child, capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.splitlines() == ["None", "None"]
    assert proc.stderr.count("accessibility tree not published") == 1
    assert reason in proc.stderr
    assert "CRITICAL" not in proc.stderr


WINDOWS_PROGRAM = """
import zav

app = zav.App()
handle = app.thread_handle()
first, second = zav.Window(200, 100), zav.Window(220, 120)
second.root.set(role="dialog", label="Second")
close = second.create("box", width=60, height=20, role="button", label="Close")
second.root.add_child(close)
close.on("click", lambda: handle.call_soon(second.close))
print("ready", flush=True)
app.add_window(first)
app.add_window(second)
app.run()
"""


@with_bus
def test_a_closed_window_leaves_the_application_and_says_so(tmp_path, display):
    seen = run_session(tmp_path, display, WINDOWS_PROGRAM, "windows")
    assert len(seen["frames"]) == 2
    # A window's root reads as a frame unless it was given a role of its own.
    assert seen["frame_roles"] == [["frame", 23], ["dialog", 16]]
    assert seen["removed"] == [1, seen["frames"][1]]  # its index among the windows, itself
    assert seen["frames_after"] == seen["frames"][:1]


ROLES_PROGRAM = """
import zav

w = zav.Window(400, 200)
w.root.set(flex_direction="horizontal", flex_wrap="wrap", gap=4)
STATES = {"checkbox": dict(checked=True), "radio": dict(checked=False),
          "treeitem": dict(selected=True, expanded=False), "listitem": dict(selected=False),
          "menu": dict(expanded=True), "link": dict(focusable=True), "button": dict(disabled=True), "tabpanel": dict(width=0)}
for role in ROLES:
    w.root.add_child(w.create("box", **{"width": 30, "height": 20, "role": role, "label": role,
                                         **STATES.get(role, {})}))
""" + RUN

# AT-SPI state numbers.
ENABLED, FOCUSABLE, SENSITIVE, SHOWING, VISIBLE = 8, 11, 24, 25, 30
CHECKED, COLLAPSED, EDITABLE, EXPANDABLE, EXPANDED = 4, 5, 7, 9, 10
SELECTABLE, SELECTED, SINGLE_LINE, SELECTABLE_TEXT, CHECKABLE = 22, 23, 26, 38, 41
PLAIN = [ENABLED, SENSITIVE, SHOWING, VISIBLE]

# (role given, AT-SPI role name, role number, states beyond the plain ones, states taken away)
ROLES = [
    ("button", "push button", 43, [], [ENABLED, SENSITIVE]),
    ("checkbox", "check box", 7, [CHECKABLE, CHECKED], []),
    ("radio", "radio button", 44, [CHECKABLE], []),
    ("switch", "toggle button", 62, [], []),
    ("slider", "slider", 51, [], []),
    ("progressbar", "progress bar", 42, [], []),
    ("link", "link", 88, [FOCUSABLE], []),
    ("textbox", "entry", 79, [EDITABLE, FOCUSABLE, SINGLE_LINE, SELECTABLE_TEXT], []),
    ("tab", "page tab", 37, [], []),
    ("tablist", "page tab list", 38, [], []),
    ("tabpanel", "panel", 39, [], [SHOWING]),
    ("menu", "menu", 33, [EXPANDABLE, EXPANDED], []),
    ("menuitem", "menu item", 35, [], []),
    ("dialog", "dialog", 16, [], []),
    ("alert", "alert", 2, [], []),
    ("list", "list", 31, [], []),
    ("listitem", "list item", 32, [SELECTABLE], []),
    ("tree", "tree", 65, [], []),
    ("treeitem", "tree item", 91, [COLLAPSED, EXPANDABLE, SELECTABLE, SELECTED], []),
    ("heading", "heading", 83, [], []),
    ("img", "image", 27, [], []),
    ("group", "grouping", 99, [], []),
    ("none", "panel", 39, [], []),
]


@with_bus
def test_each_role_reaches_a_client_with_its_name_number_and_states(tmp_path, display):
    program = ROLES_PROGRAM.replace("ROLES", repr([r[0] for r in ROLES]))
    seen = run_session(tmp_path, display, program, "roles")
    assert seen["objects"] == [
        [role, name, name, number, sorted(set(PLAIN + more) - set(less))]
        for role, name, number, more, less in ROLES
    ]
    # The window is the active frame.
    assert seen["frame_states"] == [1, ENABLED, SENSITIVE, SHOWING, VISIBLE]


CHANGES_PROGRAM = """
import zav

w = zav.Window(320, 320)
w.root.set(flex_direction="vertical", gap=4)
go = w.create("box", width=60, height=20, role="button", label="Go")
group = w.create("box", width=200, height=24, role="group", label="Group",
                 flex_direction="horizontal")
a, b, c = (w.create("box", width=40, height=20, role="button", label=n) for n in "ABC")
group.add_child(a)
group.add_child(b)
check = w.create("box", width=60, height=20, role="checkbox", label="Check", checked=False)
menu = w.create("box", width=60, height=20, role="menu", label="Menu", expanded=False)
gone = w.create("box", width=60, height=20, role="button", label="Gone")
back = w.create("box", width=60, height=20, role="button", label="Back", a11y_hidden=True)
shrink = w.create("box", width=60, height=20, role="button", label="Shrink")
pick = w.create("box", width=60, height=20, role="listitem", label="Pick", selected=False)
note = w.create("text", text="abcdef", width=200, height=20)
level = w.create("box", width=100, height=20, role="slider", label="Level",
                 value=1.0, value_min=0.0, value_max=10.0)
# Text replaced in the middle, at the end, grown at the front and inside, where the kept
# prefix and suffix would overlap.
edits = [("hello", "help"), ("aaa", "aa"), ("ab", "xab"), ("abc", "abxc")]
notes = [w.create("text", text=t, width=200, height=16) for t, _ in edits]
for n in (go, group, check, menu, gone, note, level, *notes, back, shrink, pick):
    w.root.add_child(n)


def on_click(e):
    a.remove()
    group.add_child(c)
    check.set(checked=True, disabled=True)
    menu.set(expanded=True, label="Menu open")
    gone.set(a11y_hidden=True)
    back.set(a11y_hidden=False)
    shrink.set(width=0)
    pick.set(selected=True)
    note.set(text="abXYef")
    level.set(value=2.0)
    for n, (_, t) in zip(notes, edits):
        n.set(text=t)
    print("clicked", flush=True)


go.on("click", on_click)
""" + RUN


@with_bus
def test_a_client_hears_each_change_to_the_tree_once(tmp_path, display):
    seen = run_session(tmp_path, display, CHANGES_PROGRAM, "changes")
    assert seen["clicked"]
    frame = seen["tree"]["children"][0]["name"]
    # The window may become active while the changes are heard (a slow start), once at most.
    activation = [frame, "StateChanged", "active", 1, 0, 0]
    assert seen["events"].count(activation) <= 1
    seen["events"] = [e for e in seen["events"] if e != activation]
    # (object, event, detail, first, second, data or 0): children by index among the shown ones,
    # a hidden object only leaving its parent and one shown again only joining it, text
    # changes as the piece deleted and inserted.
    assert seen["events"] == sorted([
        [frame, "ChildrenChanged", "remove", 4, 0, "Gone"],
        [frame, "ChildrenChanged", "add", 10, 0, "Back"],
        ["Shrink", "StateChanged", "showing", 0, 0, 0],  # no longer takes up room
        ["Pick", "StateChanged", "selected", 1, 0, 0],
        ["Check", "StateChanged", "checked", 1, 0, 0],
        ["Check", "StateChanged", "enabled", 0, 0, 0],
        ["Check", "StateChanged", "sensitive", 0, 0, 0],
        ["Group", "ChildrenChanged", "add", 1, 0, "C"],
        ["Group", "ChildrenChanged", "remove", 0, 0, "A"],
        ["Level", "PropertyChange", "accessible-value", 0, 0, 2.0],
        ["Menu open", "PropertyChange", "accessible-name", 0, 0, "Menu open"],
        ["Menu open", "StateChanged", "collapsed", 0, 0, 0],
        ["Menu open", "StateChanged", "expanded", 1, 0, 0],
        # A text's name is its text.
        *([t, "PropertyChange", "accessible-name", 0, 0, t] for t in ("abXYef", "help", "aa", "xab", "abxc")),
        ["abXYef", "TextChanged", "delete", 2, 2, "cd"],
        ["abXYef", "TextChanged", "insert", 2, 2, "XY"],
        ["help", "TextChanged", "delete", 3, 2, "lo"],
        ["help", "TextChanged", "insert", 3, 1, "p"],
        ["aa", "TextChanged", "delete", 2, 1, "a"],
        ["xab", "TextChanged", "insert", 0, 1, "x"],
        ["abxc", "TextChanged", "insert", 2, 1, "x"],
    ])
    assert seen["gone_states"] == [ENABLED, SENSITIVE]
    # The window says it became active when it did, at most once, and never again for the
    # changes inside it.
    assert seen["window_events"] in ([], ["Activate"])


QUERIES_PROGRAM = """
import zav

w = zav.Window(320, 200)
w.root.set(flex_direction="vertical", padding=10, gap=6)
heading = w.create("box", width=100, height=20, role="heading", label="Title", level=2)
button = w.create("box", width=100, height=20, role="button", label="Press")
field = w.create("text_input", width=200, height=30, text="hello")
fruit = w.create("box", width=150, height=40, role="tree", label="Fruit", padding_left=5,
                 flex_direction="vertical")
apple, pear = (w.create("box", width=100, height=20, role="treeitem", label=n,
                        selected=n == "pear") for n in ("apple", "pear"))
for n in (apple, pear):
    fruit.add_child(n)
for n in (heading, button, field, fruit):
    w.root.add_child(n)
button.on("click", lambda e: print("pressed", flush=True))
apple.on("click", lambda e: print("apple clicked", flush=True))
pear.on("click", lambda e: print("pear clicked", flush=True))


def on_action(e):
    print(e.action, e.value, flush=True)


field.on("a11y_action", on_action)
""" + RUN


@with_bus
def test_a_client_asks_about_a_still_tree_and_edits_through_it(tmp_path, display):
    seen = run_session(tmp_path, display, QUERIES_PROGRAM, "queries")
    app = seen["tree"]
    [frame] = app["children"]
    heading, button, entry, fruit = frame["children"]
    apple, pear = fruit["children"]
    null = "/org/a11y/atspi/null"
    # Children by index, and each object's index among its parent's children.
    assert seen["child_at"] == [null, heading["path"], fruit["path"], null]
    assert seen["index_in_parent"] == [-1, 0, 2, 0]
    assert seen["child_count"] == [1, 4, 2, 0]
    assert seen["attributes"] == [{"toolkit": "zav"}, {"level": "2"}, {}]
    assert seen["application"] == "/org/a11y/atspi/accessible/root"
    assert (seen["locale"], seen["strings"], seen["app_strings"]) == ("", ["", "", ""], ["0", "2.1"])
    # The frame is a window's layer (7), the others widgets (3); all opaque, no MDI order.
    assert seen["component"] == [[7, 0, 1.0], [3, 0, 1.0]]
    # An item's box in the window and relative to its tree (which is 5 px padded), and
    # points relative to the tree inside it or not, every edge.
    assert seen["apple_extents"] == [[15, 98, 100, 20], [5, 0, 100, 20]]
    assert seen["contains_in_parent"] == seen["contains_in_window"] == [True, False, True, False,
                                                                        False]
    # Action names by index; out of range gives an empty name and acts on nothing.
    assert seen["action_names"] == [["click", "", ""]] * 2 + [["", "", ""]]
    assert seen["bad_action"] == [False, False]
    # The offset of the character under a point; none outside the text.
    assert seen["offset_at_point"] == [1, 1, -1, -1]
    assert (seen["n_selections"], seen["remove_selection"]) == (0, False)
    assert (seen["caret_set"], seen["caret_event"]) == (True, 2)
    assert seen["range_selected"] == [True, False, False]
    assert seen["selected"]
    assert seen["selection_after"] == [1, [1, 3], [0, 0]]
    assert seen["removed"] is True
    # Edits send the whole new text: inserted text cut to the length given (or whole when
    # the length is negative), a negative offset meaning the end; a reversed range
    # deletes nothing.
    assert seen["edits"] == [[True, "heXYllo"], [True, "hello!"], [True, "hlo"], [True, "hello"]]
    assert seen["is_selected"] == [False, False, True, False]
    assert seen["selected_child"] == [pear["path"], null, null]
    # Choosing an item, the first or another, clicks it; an index past the items is refused.
    assert seen["select_child"] == [False, False]
    assert not seen["select_child_clicks"]
    assert seen["select_apple"] is True and seen["select_apple_clicks"]
    assert seen["select_pear"] is True and seen["select_pear_clicks"]
    assert seen["unknown_objects"] == ["Accessible.GetRole"] * 7
    assert seen["cache"] == []
    # Introspecting an object shows the interfaces it answers on.
    for introspected, listed in seen["introspected"]:
        assert introspected == listed
    assert [i for i, _ in seen["introspected"]] == [
        ["Accessible", "Application"], ["Accessible", "Component"], ["Accessible", "Component"],
        ["Accessible", "Action", "Component"],
        ["Accessible", "Action", "Component", "EditableText", "Text"],
        ["Accessible", "Component", "Selection"], ["Accessible", "Action", "Component"]]
    assert seen["still_answers"] == 0


EXTRAS_PROGRAM = """
import zav

w = zav.Window(320, 200)
w.root.set(flex_direction="vertical", padding=10, gap=6)
query = w.create("text_input", width=200, height=30, label="Query", placeholder="Search")
docs = w.create("text", text="see docs here", width=250, height=20,
                spans=[(4, 8, {"link": "https://docs.example/a"})])
mood = w.create("box", width=100, height=20, role="slider", label="Mood", value="calm",
                value_min=0.0, value_max=2.0)
go = w.create("box", width=60, height=20, role="button", label="Go")
for n in (query, docs, mood, go):
    w.root.add_child(n)
docs.on("link", lambda e: print("link", e.href, flush=True))


def on_click(e):
    query.set(placeholder="Find")
    print("clicked", flush=True)


go.on("click", on_click)
""" + RUN


@with_bus
def test_a_client_reads_descriptions_links_and_value_text(tmp_path, display):
    seen = run_session(tmp_path, display, EXTRAS_PROGRAM, "extras")
    [frame] = seen["tree"]["children"]
    query, docs, mood, go = frame["children"]
    # A labelled field is described by its placeholder, and says when that changes.
    assert (query["name"], seen["query_description"]) == ("Query", "Search")
    assert seen["description_event"] == "Find" and seen["description_after"] == "Find"
    # A link inside text is an object of its own: its text as its name, its address as an
    # attribute, a click that follows it.
    [link] = docs["children"]
    assert (link["role"], link["role_number"], link["name"]) == ("link", 88, "docs")
    assert seen["link"] == [{"href": "https://docs.example/a"}, [["click", "", ""]], True,
                            "https://docs.example/a"]
    x, y, w, h = docs["window"]
    lx, ly, lw, lh = link["window"]
    assert x < lx and lx + lw < x + w and lw > 0 and lh > 0
    # Its second character's box and its whole text's box, as the window, the screen and
    # the text holding it see them; the point just inside the box is that character's.
    sx, sy = link["screen"][0] - lx, link["screen"][1] - ly
    for screen, window, parent in (seen["link_boxes"], seen["link_ranges"]):
        assert window[2] > 0 and window[3] > 0
        assert lx <= window[0] and window[0] + window[2] <= lx + lw
        assert screen == [window[0] + sx, window[1] + sy] + window[2:]
        assert parent == [window[0] - x, window[1] - y] + window[2:]
    assert seen["link_ranges"][1][0] < seen["link_boxes"][1][0]
    assert seen["link_offsets"] == [1, 1, 1]
    # A value given as text: the Value interface reads it, with no number.
    assert seen["mood"] == ["calm", 0.0, 0.0, 2.0]

"""An assistive-technology client for test_atspi.py, run inside its own D-Bus session.

Starts the zav program given on the command line, finds it on the accessibility bus the
way a screen reader does (registry desktop -> applications), walks its tree, drives it
and prints what it saw as JSON. The program prints "ready" once its window exists and a
line for each listener call the test waits for.
"""

import collections
import json
import queue
import subprocess
import sys
import threading
import time
from xml.etree import ElementTree

from jeepney import DBusAddress, MatchRule, Properties, message_bus, new_method_call
from jeepney.io.blocking import open_dbus_connection
from jeepney.low_level import HeaderFields

ATSPI = "org.a11y.atspi."
DESKTOP = ("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")


class Program:
    def __init__(self, path):
        self.proc = subprocess.Popen([sys.executable, path], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def expect_prefix(self, prefix, timeout=10):
        """The rest of the next line that starts with `prefix`, or None."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return line[len(prefix):]
        return None

    def expect(self, text, timeout=10):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                if self.lines.get(timeout=0.1) == text:
                    return True
            except queue.Empty:
                pass
        return False


class Client:
    def __init__(self):
        session = open_dbus_connection(bus="SESSION")
        bus_iface = DBusAddress("/org/a11y/bus", bus_name="org.a11y.Bus", interface="org.a11y.Bus")
        address = session.send_and_get_reply(new_method_call(bus_iface, "GetAddress")).body[0]
        self.bus = open_dbus_connection(bus=address)
        self.events = []

    def call(self, ref, iface, method, sig=None, body=()):
        addr = DBusAddress(ref[1], bus_name=ref[0], interface=ATSPI + iface)
        reply = self.bus.send_and_get_reply(new_method_call(addr, method, sig, body), timeout=10)
        if reply.header.message_type.name == "error":
            raise RuntimeError("%s.%s: %s" % (iface, method, reply.body))
        return reply.body

    def get(self, ref, iface, name):
        addr = DBusAddress(ref[1], bus_name=ref[0], interface=ATSPI + iface)
        reply = self.bus.send_and_get_reply(Properties(addr).get(name), timeout=10)
        if reply.header.message_type.name == "error":
            raise RuntimeError("%s.%s: %s" % (iface, name, reply.body))
        return reply.body[0][1]

    def set(self, ref, iface, name, sig, value):
        addr = DBusAddress(ref[1], bus_name=ref[0], interface=ATSPI + iface)
        reply = self.bus.send_and_get_reply(Properties(addr).set(name, sig, value), timeout=10)
        return reply.header.message_type.name != "error"

    def find_app(self, toolkit, timeout=15):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for child in self.call(DESKTOP, "Accessible", "GetChildren")[0]:
                try:
                    if self.get(child, "Application", "ToolkitName") == toolkit:
                        return child
                except RuntimeError:
                    pass
            time.sleep(0.1)
        raise RuntimeError("no %s application on the accessibility bus" % toolkit)

    def listen(self, sender):
        """Collects the program's object and focus events from now on."""
        self.queue = collections.deque()
        for iface in ("Event.Object", "Event.Focus", "Event.Window"):
            rule = MatchRule(type="signal", sender=sender, interface=ATSPI + iface)
            self.bus.send_and_get_reply(message_bus.AddMatch(rule))
            self.bus.filter(rule, queue=self.queue)

    def wait_event(self, member, path, detail=None, timeout=10, first=None):
        """The first event so far or within `timeout` with this member, object and detail
        (and first number, when given)."""
        def match(e):
            return (e["member"] == member and e["path"] == path and (detail is None or e["detail"] == detail)
                    and (first is None or e["d1"] == first))
        end = time.monotonic() + timeout
        while True:
            for e in self.events:
                if match(e):
                    return e
            left = end - time.monotonic()
            if left <= 0:
                return None
            try:
                msg = self.bus.recv_until_filtered(self.queue, timeout=left)
            except TimeoutError:
                return None
            h = msg.header.fields
            detail_s, d1, d2, any_data = msg.body[:4]
            value = any_data[1]
            if isinstance(value, tuple) and len(value) == 2:
                value = value[1]  # an object reference: its path
            self.events.append({
                "member": h[HeaderFields.member], "path": h[HeaderFields.path], "detail": detail_s,
                "d1": d1, "d2": d2, "any": value if isinstance(value, (str, int, float)) else None,
            })

    def walk(self, ref):
        node = {
            "path": ref[1],
            "role": self.call(ref, "Accessible", "GetRoleName")[0],
            "role_number": self.call(ref, "Accessible", "GetRole")[0],
            "name": self.get(ref, "Accessible", "Name"),
            "interfaces": [i[len(ATSPI):] for i in self.call(ref, "Accessible", "GetInterfaces")[0]],
            "parent": list(self.get(ref, "Accessible", "Parent")),
        }
        if "Component" in node["interfaces"]:
            node["window"] = list(self.call(ref, "Component", "GetExtents", "u", (1,))[0])
            node["screen"] = list(self.call(ref, "Component", "GetExtents", "u", (0,))[0])
        node["children"] = [self.walk(c) for c in self.call(ref, "Accessible", "GetChildren")[0]]
        return node


def find(tree, role, name=None):
    if tree["role"] == role and (name is None or tree["name"] == name):
        return tree
    for c in tree["children"]:
        hit = find(c, role, name)
        if hit:
            return hit
    return None


def connect(program, out):
    """Waits for the program, finds it on the bus as a screen reader does, listens to its
    events and walks its tree into out["tree"]."""
    assert program.expect("ready"), "the program did not start"
    client = Client()
    app = client.find_app("zav")
    client.listen(app[0])
    out["tree"] = tree = client.walk(app)
    out["app_bus"] = app[0]
    owner = message_bus.GetNameOwner(DESKTOP[0])
    out["registry_bus"] = client.bus.send_and_get_reply(owner, timeout=10).body[0]
    return client, app, tree


def scenario(body):
    """A scenario: starts the program, connects to it as connect() does, runs
    body(program, out, client, app, tree), stops the program and prints `out` as JSON."""
    def run():
        program = Program(sys.argv[1])
        out = {}
        try:
            body(program, out, *connect(program, out))
        finally:
            program.proc.terminate()
            program.proc.wait(10)
        print(json.dumps(out))
    return run


@scenario
def main(program, out, client, app, tree):
    ref = lambda node: (app[0], node["path"])  # noqa: E731

    button = ref(find(tree, "push button", "Press me"))
    names = [a[0] for a in client.call(button, "Action", "GetActions")[0]]
    out["button_actions"] = names
    out["button_n_actions"] = client.get(button, "Action", "NActions")
    out["do_action"] = client.call(button, "Action", "DoAction", "i", (names.index("click"),))[0]
    out["clicked"] = program.expect("clicked")
    opened = client.wait_event("StateChanged", find(tree, "list", "Fruit")["path"], "expanded")
    out["expanded_event"] = opened and opened["d1"]
    # Window coordinates just inside and just outside each edge of the button.
    out["button_contains"] = [
        client.call(button, "Component", "Contains", "iiu", (x, y, 1))[0]
        for x, y in ((15, 15), (109, 39), (15, 9), (15, 40), (9, 15), (110, 15))
    ]
    frame = ref(tree["children"][0])
    out["frame_at_point"] = [
        client.call(frame, "Component", "GetAccessibleAtPoint", "iiu", (x, y, 1))[0][1]
        for x, y in ((15, 15), (15, 9))
    ]

    entry = ref(find(tree, "entry"))
    out["entry_text"] = client.call(entry, "Text", "GetText", "ii", (0, -1))[0]
    out["entry_count"] = client.get(entry, "Text", "CharacterCount")
    out["entry_chars"] = [client.call(entry, "Text", "GetCharacterAtOffset", "i", (k,))[0]
                          for k in (0, 4, 5, -1)]
    out["entry_char0"] = list(client.call(entry, "Text", "GetCharacterExtents", "iu", (0, 1)))
    out["entry_char1"] = list(client.call(entry, "Text", "GetCharacterExtents", "iu", (1, 1)))
    out["entry_outside"] = [list(client.call(entry, "Text", "GetCharacterExtents", "iu", (k, 1)))
                            for k in (-1, 5)]
    out["entry_range"] = list(client.call(entry, "Text", "GetRangeExtents", "iiu", (-3, 2, 1)))
    client.call(entry, "Component", "GrabFocus")
    out["focus_event"] = client.wait_event("Focus", entry[1]) is not None
    out["focused_state"] = client.wait_event("StateChanged", entry[1], "focused") is not None
    state = client.call(entry, "Accessible", "GetState")[0]
    out["entry_focused"] = bool(state[0] & (1 << 12))
    client.call(entry, "Text", "SetSelection", "iii", (0, 1, 4))
    moved = client.wait_event("TextCaretMoved", entry[1])
    out["caret_event"] = moved and moved["d1"]
    out["selection"] = list(client.call(entry, "Text", "GetSelection", "i", (0,)))
    # A second selection is refused; one in text without a selection is made.
    out["add_selection"] = [client.call(entry, "Text", "AddSelection", "ii", (0, 2))[0],
                            client.call(ref(find(tree, "label")), "Text", "AddSelection", "ii",
                                        (0, 2))[0]]
    out["caret"] = client.get(entry, "Text", "CaretOffset")
    client.call(entry, "EditableText", "SetTextContents", "s", ("world",))
    out["set_value_seen"] = program.expect("set_value world")
    inserted = client.wait_event("TextChanged", entry[1], "insert")
    out["text_inserted"] = inserted and [inserted["d1"], inserted["d2"], inserted["any"]]
    out["entry_text_after"] = client.call(entry, "Text", "GetText", "ii", (0, -1))[0]
    client.call(button, "Component", "GrabFocus")
    out["entry_unfocused"] = client.wait_event("StateChanged", entry[1], "focused", first=0) is not None

    label = ref(find(tree, "label"))
    out["label_text"] = client.call(label, "Text", "GetText", "ii", (0, -1))[0]
    out["label_char0"] = list(client.call(label, "Text", "GetCharacterExtents", "iu", (0, 1)))
    out["label_char1"] = list(client.call(label, "Text", "GetCharacterExtents", "iu", (1, 1)))
    # (method, offset, granularity or boundary): the piece of text around the offset.
    out["label_at"] = [list(client.call(label, "Text", m, "iu", (k, u))) for m, k, u in (
        ("GetStringAtOffset", 4, 0), ("GetStringAtOffset", 1, 1), ("GetStringAtOffset", 4, 1),
        ("GetStringAtOffset", 4, 2), ("GetStringAtOffset", 4, 5), ("GetStringAtOffset", -1, 1),
        ("GetTextAtOffset", 4, 0), ("GetTextAtOffset", 4, 1), ("GetTextAtOffset", 4, 7))]

    slider = ref(find(tree, "slider"))
    out["value"] = [client.get(slider, "Value", p)
                    for p in ("MinimumValue", "MaximumValue", "MinimumIncrement", "CurrentValue")]
    client.set(slider, "Value", "CurrentValue", "d", 55.0)
    out["slider_set_seen"] = program.expect("set_value 55.0")
    changed = client.wait_event("PropertyChange", slider[1], "accessible-value")
    out["value_event"] = changed and changed["any"]
    out["value_after"] = client.get(slider, "Value", "CurrentValue")

    lst = ref(find(tree, "list"))
    pear = ref(find(tree, "list item", "pear"))
    out["pear_position"] = [list(client.call(pear, "Component", "GetPosition", "u", (c,)))
                            for c in (0, 1, 2)]
    out["pear_size"] = list(client.call(pear, "Component", "GetSize"))
    out["n_selected"] = client.get(lst, "Selection", "NSelectedChildren")
    picked = client.call(lst, "Selection", "GetSelectedChild", "i", (0,))[0]
    out["selected_name"] = client.get(picked, "Accessible", "Name")
    out["first_selected"] = client.call(lst, "Selection", "IsChildSelected", "i", (0,))[0]


@scenario
def labels(program, out, client, app, tree):
    """Plain text, a disabled button and a field named by its placeholder."""
    ref = lambda node: (app[0], node["path"])  # noqa: E731

    frame = ref(tree["children"][0])
    out["at_point"] = [
        client.call(frame, "Component", "GetAccessibleAtPoint", "iiu", (x, y, 1))[0][1]
        for x, y in ((70, 115), (20, 115), (70, 104), (20, 90), (300, 190))
    ]
    off_node = find(tree, "push button", "Off")
    off = ref(off_node)
    if "Action" in off_node["interfaces"]:
        out["off_actions"] = client.call(off, "Action", "GetActions")[0]
        out["off_do_action"] = client.call(off, "Action", "DoAction", "i", (0,))[0]
    client.call(off, "Component", "GrabFocus")
    out["off_focused"] = client.wait_event("Focus", off[1], timeout=1) is not None

    note = ref(find(tree, "label", "Saved"))
    out["note_text"] = client.call(note, "Text", "GetText", "ii", (0, -1))[0]
    on = ref(find(tree, "push button", "On"))
    client.call(on, "Action", "DoAction", "i", (0,))
    out["on_clicked"] = program.expect("on clicked")
    inserted = client.wait_event("TextChanged", note[1], "insert")
    out["note_inserted"] = inserted and [inserted["d1"], inserted["d2"], inserted["any"]]
    renamed = client.wait_event("PropertyChange", note[1], "accessible-name")
    out["note_renamed"] = renamed and renamed["any"]
    out["note_text_after"] = client.call(note, "Text", "GetText", "ii", (0, -1))[0]
    out["off_clicked"] = program.expect("off clicked", timeout=1)
    # The piece around one offset (the "h" of "Then") at each boundary and granularity.
    story = ref(find(tree, "label", "Go on. Then stop\nNext"))
    out["story_at"] = [client.call(story, "Text", m, "iu", (8, k)) for m, n in
                       (("GetTextAtOffset", 7), ("GetStringAtOffset", 5)) for k in range(n)]


@scenario
def terminal(program, out, client, app, tree):
    """A terminal: its name, its screen through Text, and text events as the screen changes
    (focusing it makes the program type a line into it)."""
    term = (app[0], find(tree, "terminal")["path"])

    def screen():
        return client.call(term, "Text", "GetText", "ii", (0, -1))[0]

    def wait_for(text):
        end = time.monotonic() + 10
        while text not in screen() and time.monotonic() < end:
            time.sleep(0.05)
        return screen()

    out["terminal_text"] = wait_for("hello screen")
    client.call(term, "Component", "GrabFocus")
    out["typed_seen"] = program.expect("typed")
    out["terminal_text_after"] = wait_for("second abc")
    inserted = ""
    end = time.monotonic() + 10
    while "second abc" not in inserted and time.monotonic() < end:
        client.wait_event("TextChanged", term[1], "no such detail", timeout=0.2)  # collects events
        inserted = "".join(e["any"] or "" for e in client.events
                           if e["member"] == "TextChanged" and e["path"] == term[1] and e["detail"] == "insert")
    out["terminal_inserted"] = inserted
    out["terminal_caret"] = client.get(term, "Text", "CaretOffset")


@scenario
def windows(program, out, client, app, tree):
    """Two windows; the second closes when its button is pressed, and the application
    says its child went."""
    end = time.monotonic() + 10
    while len(tree["children"]) < 2 and time.monotonic() < end:
        time.sleep(0.05)
        tree = client.walk(app)
    out["frames"] = [child["path"] for child in tree["children"]]
    out["frame_roles"] = [[child["role"], child["role_number"]] for child in tree["children"]]
    client.call((app[0], find(tree, "push button", "Close")["path"]), "Action", "DoAction", "i",
                (0,))
    removed = client.wait_event("ChildrenChanged", app[1], "remove")
    out["removed"] = removed and [removed["d1"], removed["any"]]
    out["frames_after"] = [c[1] for c in client.call(app, "Accessible", "GetChildren")[0]]


def states(client, ref):
    """The state numbers an object reports, from GetState's two 32-bit words."""
    words = client.call(ref, "Accessible", "GetState")[0]
    return [i for i in range(64) if words[i // 32] >> (i % 32) & 1]


@scenario
def changes(program, out, client, app, tree):
    """Every object, state, name, value and text event one click brings, with the objects
    named rather than given by path."""
    go = (app[0], find(tree, "push button", "Go")["path"])
    before = len(client.events)
    client.call(go, "Action", "DoAction", "i", (0,))
    out["clicked"] = program.expect("clicked")
    end = time.monotonic() + 1.5
    while time.monotonic() < end:
        client.wait_event("none", "none", timeout=0.1)  # collects events
    names = {}

    def index(node):
        names[node["path"]] = node["name"]
        for c in node["children"]:
            index(c)
    index(tree)
    index(client.walk(app))
    # A hidden object no longer shows, for a client that still holds it.
    out["gone_states"] = states(client, (app[0], find(tree, "push button", "Gone")["path"]))
    out["window_events"] = [e["member"] for e in client.events if e["member"] in ("Activate", "Deactivate")]
    kept = ("ChildrenChanged", "PropertyChange", "StateChanged", "TextChanged")
    out["events"] = sorted(
        [names.get(e["path"], e["path"]), e["member"], e["detail"], e["d1"], e["d2"],
         names.get(e["any"], e["any"])]
        for e in client.events[before:] if e["member"] in kept)


@scenario
def queries(program, out, client, app, tree):
    """The answers to the questions a screen reader asks of a still tree, and the requests
    its editing and selection calls send."""
    ref = lambda node: (app[0], node["path"])  # noqa: E731
    frame_node = tree["children"][0]
    frame, heading = ref(frame_node), ref(find(tree, "heading"))
    button, entry = ref(find(tree, "push button")), ref(find(tree, "entry"))
    fruit, apple = ref(find(tree, "tree")), ref(find(tree, "tree item", "apple"))
    acc = lambda r, m, *a: client.call(r, "Accessible", m, *a)[0]  # noqa: E731
    out["child_at"] = [acc(frame, "GetChildAtIndex", "i", (k,))[1] for k in (-1, 0, 3, 4)]
    out["index_in_parent"] = [acc(r, "GetIndexInParent") for r in (app, frame, entry, apple)]
    out["attributes"] = [acc(r, "GetAttributes") for r in (app, heading, button)]
    out["application"] = acc(entry, "GetApplication")[1]
    out["locale"] = client.call(app, "Application", "GetLocale", "u", (0,))[0]
    out["child_count"] = [client.get(r, "Accessible", "ChildCount") for r in (app, frame, fruit, apple)]
    out["strings"] = [client.get(entry, "Accessible", p) for p in ("Description", "Locale", "AccessibleId")]
    out["app_strings"] = [client.get(app, "Application", p) for p in ("Version", "AtspiVersion")]
    out["component"] = [[client.call(r, "Component", m)[0] for m in ("GetLayer", "GetMDIZOrder", "GetAlpha")]
                        for r in (frame, button)]
    out["apple_extents"] = [list(client.call(apple, "Component", "GetExtents", "u", (c,))[0])
                            for c in (1, 2)]
    # Points given relative to the item's parent.
    out["contains_in_parent"] = [client.call(apple, "Component", "Contains", "iiu", (x, y, 2))[0]
                                 for x, y in ((5, 0), (4, 0), (104, 19), (105, 19), (5, 20))]
    # The same in window coordinates, where the tree's offset counts.
    out["contains_in_window"] = [client.call(apple, "Component", "Contains", "iiu", (x, y, 1))[0]
                                 for x, y in ((15, 98), (14, 98), (114, 117), (115, 117), (15, 118))]
    out["action_names"] = [[client.call(button, "Action", m, "i", (k,))[0] for k in (0, 1, -1)]
                           for m in ("GetName", "GetLocalizedName", "GetDescription")]
    out["bad_action"] = [client.call(button, "Action", "DoAction", "i", (k,))[0] for k in (-1, 9)]
    text = lambda m, sig=None, *a: client.call(entry, "Text", m, sig, a)  # noqa: E731
    box = text("GetCharacterExtents", "iu", 1, 1)
    out["offset_at_point"] = [text("GetOffsetAtPoint", "iiu", x, y, 1)[0]
                              for x, y in ((box[0], box[1]), (box[0] + box[2] - 1, box[1] + box[3] - 1),
                                           (box[0] - 50, box[1]), (box[0], box[1] + 200))]
    out["n_selections"] = text("GetNSelections")[0]
    out["remove_selection"] = text("RemoveSelection", "i", 0)[0]
    out["caret_set"] = text("SetCaretOffset", "i", 2)[0]
    moved = client.wait_event("TextCaretMoved", entry[1])
    out["caret_event"] = moved and moved["d1"]
    # Only selection 0 can be set: another number is refused and changes nothing.
    out["range_selected"] = [text("SetSelection", "iii", 0, 1, 3)[0]] + [
        text("SetSelection", "iii", k, 0, 2)[0] for k in (1, -1)]
    out["selected"] = client.wait_event("TextSelectionChanged", entry[1]) is not None
    end = time.monotonic() + 10
    while text("GetNSelections")[0] != 1 and time.monotonic() < end:
        time.sleep(0.05)
    out["selection_after"] = [text("GetNSelections")[0], list(text("GetSelection", "i", 0)),
                              list(text("GetSelection", "i", 1))]
    out["removed"] = text("RemoveSelection", "i", 0)[0]
    edit = lambda m, sig, *a: client.call(entry, "EditableText", m, sig, a)[0]  # noqa: E731
    out["edits"] = []
    for call in (("InsertText", "isi", 2, "XYZ", 2), ("InsertText", "isi", -1, "!", -1),
                 ("DeleteText", "ii", 1, 3), ("DeleteText", "ii", 3, 1)):
        out["edits"].append([edit(*call), program.expect_prefix("set_value ")])
    sel = lambda m, k: client.call(fruit, "Selection", m, "i", (k,))[0]  # noqa: E731
    out["is_selected"] = [sel("IsChildSelected", k) for k in (-1, 0, 1, 2)]
    out["selected_child"] = [sel("GetSelectedChild", k)[1] for k in (0, 1, -1)]
    out["select_child"] = [sel("SelectChild", k) for k in (2, -1)]
    out["select_child_clicks"] = program.expect("apple clicked", timeout=1)
    out["select_apple"] = sel("SelectChild", 0)
    out["select_apple_clicks"] = program.expect("apple clicked")
    out["select_pear"] = sel("SelectChild", 1)
    out["select_pear_clicks"] = program.expect("pear clicked")

    # Objects that do not exist (another window, another node, paths of no object) answer
    # with an error, and the application goes on answering.
    def error_of(path):
        try:
            client.call((app[0], path), "Accessible", "GetRole")
        except RuntimeError as e:
            return str(e).split(":")[0]
        return "answered"
    base, frame_name = frame_node["path"].rsplit("/", 1)
    # Also a window's and an object's own names with something after them.
    out["unknown_objects"] = [error_of(base + "/" + p) for p in
                              ("w999999", frame_name + "_fffff", "wx", "w", "x1", frame_name + "z",
                               heading[1].rsplit("/", 1)[1] + "z")]
    out["still_answers"] = acc(frame, "GetIndexInParent")

    # Introspection names the AT-SPI interfaces GetInterfaces does, object by object.
    def introspected(r):
        addr = DBusAddress(r[1], bus_name=r[0], interface="org.freedesktop.DBus.Introspectable")
        xml = client.bus.send_and_get_reply(new_method_call(addr, "Introspect"), timeout=10).body[0]
        names = [i.get("name") for i in ElementTree.fromstring(xml).findall("interface")]
        return sorted(n[len(ATSPI):] for n in names if n.startswith(ATSPI))
    # The cache a client asks for first is empty: it reads each object as it goes.
    out["cache"] = client.call((app[0], "/org/a11y/atspi/cache"), "Cache", "GetItems")[0]
    out["introspected"] = [
        [introspected(r), sorted(i[len(ATSPI):] for i in acc(r, "GetInterfaces"))]
        for r in (app, frame, heading, button, entry, fruit, apple)]


@scenario
def roles(program, out, client, app, tree):
    """One object of each role: its role name (plain and localized), number and states."""
    frame = tree["children"][0]
    out["frame_states"] = states(client, (app[0], frame["path"]))
    out["objects"] = [
        [n["name"], n["role"], client.call((app[0], n["path"]), "Accessible", "GetLocalizedRoleName")[0],
         n["role_number"], states(client, (app[0], n["path"]))]
        for n in frame["children"]
    ]


@scenario
def extras(program, out, client, app, tree):
    """A field's description, a link inside text, a value given as text."""
    ref = lambda node: (app[0], node["path"])  # noqa: E731
    query = ref(find(tree, "entry", "Query"))
    out["query_description"] = client.get(query, "Accessible", "Description")
    link = ref(find(tree, "link"))
    out["link"] = [client.call(link, "Accessible", "GetAttributes")[0],
                   client.call(link, "Action", "GetActions")[0],
                   client.call(link, "Action", "DoAction", "i", (0,))[0],
                   program.expect_prefix("link ")]
    # A character's box, a range's box and the character under a point, in screen (0),
    # window (1) and parent (2) coordinates.
    boxes = [list(client.call(link, "Text", "GetCharacterExtents", "iu", (1, c))) for c in (0, 1, 2)]
    out["link_boxes"] = boxes
    out["link_ranges"] = [list(client.call(link, "Text", "GetRangeExtents", "iiu", (0, 4, c)))
                          for c in (0, 1, 2)]
    out["link_offsets"] = [client.call(link, "Text", "GetOffsetAtPoint", "iiu", (b[0] + 1, b[1] + 1, c))[0]
                           for c, b in zip((0, 1, 2), boxes)]
    mood = ref(find(tree, "slider", "Mood"))
    out["mood"] = [client.get(mood, "Value", p)
                   for p in ("Text", "CurrentValue", "MinimumValue", "MaximumValue")]
    client.call(ref(find(tree, "push button", "Go")), "Action", "DoAction", "i", (0,))
    program.expect("clicked")
    changed = client.wait_event("PropertyChange", query[1], "accessible-description")
    out["description_event"] = changed and changed["any"]
    out["description_after"] = client.get(query, "Accessible", "Description")


if __name__ == "__main__":
    {"labels": labels, "terminal": terminal, "windows": windows, "roles": roles, "changes": changes, "queries": queries, "extras": extras}.get(sys.argv[2] if len(sys.argv) > 2 else "", main)()

// The AT-SPI side of the accessibility bridge: the objects, their interfaces, the
// change events and the bus thread.
#include "engine_platform/atspi.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "engine_core/log.h"

namespace engine_platform {

namespace za = zav::access;
using za::NodeId;
using za::Role;

namespace {

// Every exported object lives under this base. A window's root node is "<base>/w<window>", any
// other node is "<base>/w<window>_<hex node id>", and "<base>/root" is the application object.
// path_of builds these paths and resolve parses them back.
constexpr const char* kBase = "/org/a11y/atspi/accessible";
// The application object's path. It is sent to the registry in start's Embed call, it is the
// Parent of every window root, and it is what GetApplication answers for every object.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// The path a reference uses when it names no object. desktop_path also holds it until the registry
// answers Embed.
constexpr const char* kNullPath = "/org/a11y/atspi/null";

// The introspection data for every interface served here. start parses it once into Impl::info.
// on_introspect then picks each object's subset from it, and the cache object takes its interface
// from it. The handlers read params with fixed formats, such as "(i)" or "(iiu)", so the
// signatures here must match those formats.
constexpr const char* kInterfacesXml = R"XML(
<node>
  <interface name="org.a11y.atspi.Accessible">
    <property name="Name" type="s" access="read"/>
    <property name="Description" type="s" access="read"/>
    <property name="Parent" type="(so)" access="read"/>
    <property name="ChildCount" type="i" access="read"/>
    <property name="Locale" type="s" access="read"/>
    <property name="AccessibleId" type="s" access="read"/>
    <method name="GetChildAtIndex"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
    <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
    <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
    <method name="GetRelationSet"><arg direction="out" type="a(ua(so))"/></method>
    <method name="GetRole"><arg direction="out" type="u"/></method>
    <method name="GetRoleName"><arg direction="out" type="s"/></method>
    <method name="GetLocalizedRoleName"><arg direction="out" type="s"/></method>
    <method name="GetState"><arg direction="out" type="au"/></method>
    <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
    <method name="GetApplication"><arg direction="out" type="(so)"/></method>
    <method name="GetInterfaces"><arg direction="out" type="as"/></method>
  </interface>
  <interface name="org.a11y.atspi.Application">
    <property name="ToolkitName" type="s" access="read"/>
    <property name="Version" type="s" access="read"/>
    <property name="AtspiVersion" type="s" access="read"/>
    <property name="Id" type="i" access="readwrite"/>
    <method name="GetLocale"><arg direction="in" type="u"/><arg direction="out" type="s"/></method>
  </interface>
  <interface name="org.a11y.atspi.Component">
    <method name="Contains"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
    <method name="GetAccessibleAtPoint"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="(so)"/></method>
    <method name="GetExtents"><arg direction="in" type="u"/><arg direction="out" type="(iiii)"/></method>
    <method name="GetPosition"><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetSize"><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetLayer"><arg direction="out" type="u"/></method>
    <method name="GetMDIZOrder"><arg direction="out" type="n"/></method>
    <method name="GrabFocus"><arg direction="out" type="b"/></method>
    <method name="GetAlpha"><arg direction="out" type="d"/></method>
  </interface>
  <interface name="org.a11y.atspi.Action">
    <property name="NActions" type="i" access="read"/>
    <method name="GetDescription"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
    <method name="GetName"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
    <method name="GetLocalizedName"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
    <method name="GetKeyBinding"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
    <method name="GetActions"><arg direction="out" type="a(sss)"/></method>
    <method name="DoAction"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  </interface>
  <interface name="org.a11y.atspi.Text">
    <property name="CharacterCount" type="i" access="read"/>
    <property name="CaretOffset" type="i" access="read"/>
    <method name="GetText"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
    <method name="SetCaretOffset"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
    <method name="GetCharacterAtOffset"><arg direction="in" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetCharacterExtents"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetRangeExtents"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetOffsetAtPoint"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/></method>
    <method name="GetNSelections"><arg direction="out" type="i"/></method>
    <method name="GetSelection"><arg direction="in" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="AddSelection"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
    <method name="RemoveSelection"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
    <method name="SetSelection"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
    <method name="GetTextAtOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
    <method name="GetStringAtOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  </interface>
  <interface name="org.a11y.atspi.EditableText">
    <method name="SetTextContents"><arg direction="in" type="s"/><arg direction="out" type="b"/></method>
    <method name="InsertText"><arg direction="in" type="i"/><arg direction="in" type="s"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
    <method name="DeleteText"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  </interface>
  <interface name="org.a11y.atspi.Value">
    <property name="MinimumValue" type="d" access="read"/>
    <property name="MaximumValue" type="d" access="read"/>
    <property name="MinimumIncrement" type="d" access="read"/>
    <property name="CurrentValue" type="d" access="readwrite"/>
    <property name="Text" type="s" access="read"/>
  </interface>
  <interface name="org.a11y.atspi.Cache">
    <method name="GetItems"><arg direction="out" type="a((so)(so)(so)iiassusau)"/></method>
  </interface>
  <interface name="org.a11y.atspi.Selection">
    <property name="NSelectedChildren" type="i" access="read"/>
    <method name="GetSelectedChild"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
    <method name="SelectChild"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
    <method name="DeselectSelectedChild"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
    <method name="IsChildSelected"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
    <method name="SelectAll"><arg direction="out" type="b"/></method>
    <method name="ClearSelection"><arg direction="out" type="b"/></method>
    <method name="DeselectChild"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  </interface>
</node>
)XML";

// These names are compared with the interface string of each incoming call and are listed by
// interfaces_of. They must match the names in kInterfacesXml exactly, or
// g_dbus_node_info_lookup_interface finds nothing for them.
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kApplication = "org.a11y.atspi.Application";
constexpr const char* kComponent = "org.a11y.atspi.Component";
constexpr const char* kAction = "org.a11y.atspi.Action";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kEditableText = "org.a11y.atspi.EditableText";
constexpr const char* kValue = "org.a11y.atspi.Value";
constexpr const char* kSelection = "org.a11y.atspi.Selection";

// AT-SPI role numbers.
enum AtspiRole : std::uint32_t {
  // Only the roles this bridge can produce are listed. atspi_role_name reads any other number as
  // "panel".
  kRoleAlert = 2,
  kRoleCheckBox = 7,
  kRoleDialog = 16,
  kRoleFrame = 23,
  kRoleImage = 27,
  kRoleLabel = 29,
  kRoleList = 31,
  kRoleListItem = 32,
  kRoleMenu = 33,
  kRoleMenuItem = 35,
  kRolePageTab = 37,
  kRolePageTabList = 38,
  kRolePanel = 39,
  kRoleProgressBar = 42,
  kRolePushButton = 43,
  kRoleRadioButton = 44,
  kRoleScrollPane = 49,
  kRoleSlider = 51,
  kRoleSpinButton = 52,
  kRoleTerminal = 60,
  kRoleToggleButton = 62,
  kRoleTree = 65,
  kRoleApplication = 75,
  kRoleEntry = 79,
  kRoleHeading = 83,
  kRoleLink = 88,
  kRoleTreeItem = 91,
  kRoleGrouping = 99,
  kRoleStatic = 116,
};

// AT-SPI state numbers.
enum AtspiState : std::uint32_t {
  // Each state is a bit position in the two-word set that states_of builds. State s sets bit s %
  // 32 of word s / 32, so kStateSelectableText (38) is bit 6 of word 1.
  kStateActive = 1,
  kStateChecked = 4,
  kStateCollapsed = 5,
  kStateEditable = 7,
  kStateEnabled = 8,
  kStateExpandable = 9,
  kStateExpanded = 10,
  kStateFocusable = 11,
  kStateFocused = 12,
  kStateSelectable = 22,
  kStateSelected = 23,
  kStateSensitive = 24,
  kStateShowing = 25,
  kStateSingleLine = 26,
  kStateVisible = 30,
  kStateSelectableText = 38,
  kStateCheckable = 41,
};

// Pairs a state bit with the detail string that a StateChanged event carries for it.
struct StateName {
  AtspiState state;
  const char* name;
};
// diff compares only these states between snapshots. Changes to any other bit, such as editable,
// focusable or single-line, are never announced.
constexpr StateName kEventStates[] = {
    {kStateChecked, "checked"},   {kStateEnabled, "enabled"},     {kStateSensitive, "sensitive"},
    {kStateExpanded, "expanded"}, {kStateCollapsed, "collapsed"}, {kStateSelected, "selected"},
    {kStateShowing, "showing"},   {kStateVisible, "visible"},     {kStateActive, "active"},
};

// Maps an engine role onto an AT-SPI role number. TabPanel, GenericContainer and Unknown fall
// through to panel, which role_of may still turn into label or frame.
std::uint32_t atspi_role(Role role) {
  switch (role) {
    case Role::Button:
      return kRolePushButton;
    case Role::CheckBox:
      return kRoleCheckBox;
    case Role::RadioButton:
      return kRoleRadioButton;
    case Role::Switch:
      return kRoleToggleButton;
    case Role::Slider:
      return kRoleSlider;
    case Role::SpinButton:
      return kRoleSpinButton;
    case Role::ProgressIndicator:
      return kRoleProgressBar;
    case Role::Link:
      return kRoleLink;
    case Role::TextInput:
      return kRoleEntry;
    case Role::Tab:
      return kRolePageTab;
    case Role::TabList:
      return kRolePageTabList;
    case Role::Menu:
      return kRoleMenu;
    case Role::MenuItem:
      return kRoleMenuItem;
    case Role::Dialog:
      return kRoleDialog;
    case Role::Alert:
      return kRoleAlert;
    case Role::List:
      return kRoleList;
    case Role::ListItem:
      return kRoleListItem;
    case Role::Tree:
      return kRoleTree;
    case Role::TreeItem:
      return kRoleTreeItem;
    case Role::Heading:
      return kRoleHeading;
    case Role::Image:
      return kRoleImage;
    case Role::Group:
      return kRoleGrouping;
    case Role::Window:
      return kRoleFrame;
    case Role::Label:
      return kRoleLabel;
    case Role::TextRun:
      return kRoleStatic;
    case Role::ScrollView:
      return kRoleScrollPane;
    case Role::Terminal:
      return kRoleTerminal;
    case Role::TabPanel:
    case Role::GenericContainer:
    case Role::Unknown:
      break;
  }
  return kRolePanel;
}

// Gives the role name for GetRoleName from the number role_of produced. Any number not listed,
// kRolePanel included, falls to the default "panel".
const char* atspi_role_name(std::uint32_t role) {
  switch (role) {
    case kRoleAlert:
      return "alert";
    case kRoleCheckBox:
      return "check box";
    case kRoleDialog:
      return "dialog";
    case kRoleFrame:
      return "frame";
    case kRoleImage:
      return "image";
    case kRoleLabel:
      return "label";
    case kRoleList:
      return "list";
    case kRoleListItem:
      return "list item";
    case kRoleMenu:
      return "menu";
    case kRoleMenuItem:
      return "menu item";
    case kRolePageTab:
      return "page tab";
    case kRolePageTabList:
      return "page tab list";
    case kRoleProgressBar:
      return "progress bar";
    case kRolePushButton:
      return "push button";
    case kRoleRadioButton:
      return "radio button";
    case kRoleScrollPane:
      return "scroll pane";
    case kRoleSlider:
      return "slider";
    case kRoleSpinButton:
      return "spin button";
    case kRoleTerminal:
      return "terminal";
    case kRoleToggleButton:
      return "toggle button";
    case kRoleTree:
      return "tree";
    case kRoleApplication:
      return "application";
    case kRoleEntry:
      return "entry";
    case kRoleHeading:
      return "heading";
    case kRoleLink:
      return "link";
    case kRoleTreeItem:
      return "tree item";
    case kRoleGrouping:
      return "grouping";
    case kRoleStatic:
      return "static";
    default:
      return "panel";
  }
}

// Actions a client can start with no data.
bool plain_action(za::Action a) {
  // Each of these five actions needs a payload: a value, a selection, replacement text or a scroll
  // target. The Action interface's DoAction carries only an index, so it cannot start them, and
  // they are left out of NActions, GetActions and DoAction.
  switch (a) {
    case za::Action::SetValue:
    case za::Action::SetTextSelection:
    case za::Action::ReplaceSelectedText:
    case za::Action::ScrollToPoint:
    case za::Action::SetScrollOffset:
      return false;
    default:
      return true;
  }
}

// Only these roles get the Selection interface. Its methods read the selected flags of the
// container's exposed children.
bool selection_container(Role r) {
  return r == Role::List || r == Role::Tree || r == Role::TabList || r == Role::Menu;
}

// A record shown as an object: not hidden, not a text run.
bool exposed(const za::Node& n) { return !n.hidden && n.role != Role::TextRun; }

// An immutable copy of one window's tree and window info. It is shared by pointer between the
// publishing side and the bus thread, so a handler can walk it without holding Impl::mutex.
struct Snapshot {
  za::TreeState tree;
  AccessWindowInfo info;
};

// One window's entry, kept under Impl::mutex. current and emitted are compared by pointer in
// flush, so a window only gets events again once a new snapshot object has been published.
struct WindowEntry {
  std::weak_ptr<za::WindowAdapter> adapter;
  std::shared_ptr<const Snapshot> current;  // last published
  std::shared_ptr<const Snapshot> emitted;  // last one events were sent for (bus thread)
  // Set the first time snapshot() asks the adapter for an initial tree. Later lookups then only
  // wait and do not ask again.
  bool requested = false;
};

// One object a path names.
struct Target {
  // When app is set, the target is the application object and window, id, snap and node stay
  // empty. Every handler checks app before it touches node.
  bool app = false;
  WindowId window = 0;
  NodeId id = 0;
  std::shared_ptr<const Snapshot> snap;
  // Points into snap's tree, so it is valid only while snap, or in diff the aliased snapshot,
  // lives.
  const za::Node* node = nullptr;
};

// Writes an id in lower-case hex with no prefix, so 255 becomes "ff". resolve reads it back with
// base 16.
std::string hex(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

namespace {

// Sends a method's return value; true, so that a handler can `return reply(value)`.
struct Reply {
  // The invocation is answered once through this call. The caller's method handler then returns
  // true, so method() sends no UnknownMethod error for it.
  GDBusMethodInvocation* inv;
  bool operator()(GVariant* v) const {
    g_dbus_method_invocation_return_value(inv, v);
    return true;
  }
};

}  // namespace

// The bus-side state. The D-Bus callbacks, flush and the event code run on the bus thread, whose
// default context is `context`. add_window, remove_window and publish touch only the fields under
// mutex.
struct AccessBridge::Impl {
  GMainContext* context = nullptr;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::string unique_name;
  std::string desktop_name;
  // Replaced by the desktop's object path when the registry answers Embed in start. It is the
  // application object's Parent.
  std::string desktop_path = kNullPath;
  std::string app_name;
  // Clients may set this through Application.Id; it is read back through the same property.
  std::int32_t app_id = 0;

  // Guards windows and flush_scheduled. published is notified whenever a snapshot is stored or a
  // window is removed, which wakes snapshot().
  std::mutex mutex;
  std::condition_variable published;
  std::map<WindowId, WindowEntry> windows;
  // True while a flush_idle call is queued. However many publishes arrive before it runs, the bus
  // thread gets one flush.
  bool flush_scheduled = false;

  // ---- paths ----

  std::string path_of(WindowId w, const Snapshot& s, NodeId id) const {
    // The root node takes the short form, so it matches the name on_enumerate lists. For window 3
    // and node 255 the other form gives ".../w3_ff".
    if (id == s.tree.root()) return std::string(kBase) + "/w" + std::to_string(w);
    return std::string(kBase) + "/w" + std::to_string(w) + "_" + hex(id);
  }
  // Every reference names this connection's unique bus name, so clients call back to this process.
  GVariant* ref(const std::string& path) const {
    return g_variant_new("(so)", unique_name.c_str(), path.c_str());
  }
  GVariant* null_ref() const { return g_variant_new("(so)", unique_name.c_str(), kNullPath); }
  GVariant* ref_of(WindowId w, const Snapshot& s, NodeId id) const {
    return ref(path_of(w, s, id));
  }

  // The snapshot of a window, asking for its tree on first use; waits briefly for the
  // loop thread to publish it.
  std::shared_ptr<const Snapshot> snapshot(WindowId w) {
    // Runs on the bus thread, from resolve.
    std::unique_lock lock(mutex);
    auto it = windows.find(w);
    if (it == windows.end()) return nullptr;
    // This is the first lookup for the window, and no snapshot has been published yet.
    if (!it->second.current && !it->second.requested) {
      it->second.requested = true;
      if (auto a = it->second.adapter.lock()) {
        // The lock is released while the adapter runs, because publish takes the same mutex.
        lock.unlock();
        a->request_initial_tree();
        lock.lock();
      }
    }
    // Waits at most two seconds. The predicate holds as soon as a snapshot exists or the window
    // has been removed. On a timeout, current is still null and resolve treats the object as gone.
    published.wait_for(lock, std::chrono::seconds(2), [&] {
      auto found = windows.find(w);
      return found == windows.end() || found->second.current != nullptr;
    });
    // Looks the window up again because remove_window may have erased the entry while the lock was
    // released.
    it = windows.find(w);
    return it == windows.end() ? nullptr : it->second.current;
  }

  // Turns an object path into a Target. ".../root" gives the application, ".../w3" gives the root
  // node of window 3, and ".../w3_ff" gives node 255 of window 3. A malformed path, an unknown
  // window, an empty tree or an id missing from the snapshot gives nullopt.
  std::optional<Target> resolve(const char* path) {
    const std::string_view p(path ? path : "");
    const std::string_view base(kBase);
    // Requires the base, a slash and at least one character after it.
    if (p.size() <= base.size() + 1 || p.substr(0, base.size()) != base || p[base.size()] != '/')
      return std::nullopt;
    const std::string_view node = p.substr(base.size() + 1);
    Target t;
    if (node == "root") {
      t.app = true;
      return t;
    }
    if (node.empty() || node[0] != 'w') return std::nullopt;
    const std::string rest(node.substr(1));
    const auto sep = rest.find('_');
    char* end = nullptr;
    const std::string wpart = rest.substr(0, sep);
    if (wpart.empty()) return std::nullopt;
    // The window id is decimal. The *end check turns down trailing characters, so "w3x" fails.
    t.window = std::strtoull(wpart.c_str(), &end, 10);
    if (*end) return std::nullopt;
    // This may block for up to two seconds while the window's first snapshot is awaited.
    t.snap = snapshot(t.window);
    if (!t.snap || t.snap->tree.empty()) return std::nullopt;
    if (sep == std::string::npos) {
      t.id = t.snap->tree.root();
    } else {
      const std::string ipart = rest.substr(sep + 1);
      if (ipart.empty()) return std::nullopt;
      // The node id is hex, matching hex() in path_of.
      t.id = std::strtoull(ipart.c_str(), &end, 16);
      if (*end) return std::nullopt;
    }
    // The id is looked up in the current snapshot. A path handed out earlier keeps working as long
    // as its node still exists.
    t.node = t.snap->tree.node(t.id);
    if (!t.node) return std::nullopt;
    return t;
  }

  // ---- tree reading ----

  static std::vector<NodeId> children(const Snapshot& s, const za::Node& n) {
    // Hidden nodes and text runs are dropped here. GetChildren, GetChildAtIndex, ChildCount, index
    // in parent, hit testing and child events therefore all count the same exposed children. Ids
    // with no node are skipped as well.
    std::vector<NodeId> out;
    for (NodeId c : n.children) {
      const za::Node* cn = s.tree.node(c);
      if (cn && exposed(*cn)) out.push_back(c);
    }
    return out;
  }

  // windows is a std::map, so the ids come out in ascending order. That order is each window
  // root's index under the application object.
  std::vector<WindowId> window_ids() {
    std::lock_guard lock(mutex);
    std::vector<WindowId> out;
    for (const auto& [id, e] : windows) out.push_back(id);
    return out;
  }

  // A record whose characters come from text runs of its own (a text node).
  static bool holds_runs(const Snapshot& s, const za::Node& n) {
    // Only direct children are checked, and the runs themselves may be hidden.
    for (NodeId c : n.children) {
      const za::Node* cn = s.tree.node(c);
      if (cn && cn->role == Role::TextRun) return true;
    }
    return false;
  }

  // Works only with a snapshot that contains t.id. The label check runs before the root check, so
  // an Unknown root that holds text runs reads as label. A Window root gives frame, and a
  // GenericContainer root goes from panel to frame.
  static std::uint32_t role_of(const Target& t) {
    if (t.app) return kRoleApplication;
    const Role role = t.node->role;
    // Text with no role of its own reads as a label.
    if ((role == Role::Unknown || role == Role::GenericContainer) && holds_runs(*t.snap, *t.node))
      return kRoleLabel;
    const std::uint32_t r = atspi_role(role);
    if (t.id == t.snap->tree.root() && (r == kRolePanel || r == kRoleFrame)) return kRoleFrame;
    return r;
  }

  // The order is: the application's name, then an explicit label, then the window title for a
  // root, then the node's own characters for links, labels and nodes with a string value. Anything
  // else gets an empty name.
  static std::string name_of(const Target& t, const std::string& app_name) {
    if (t.app) return app_name;
    if (t.node->label) return *t.node->label;
    if (t.id == t.snap->tree.root()) return t.snap->info.title;
    // Static text reads as its characters.
    if (t.node->role == Role::Link || role_of(t) == kRoleLabel ||
        (t.node->value && t.node->role != Role::TextInput && !has_value(*t.node))) {
      if (auto text = access_text(t.snap->tree, t.id))
        return access_text_slice(text->text, 0, text->text.size());
    }
    return {};
  }

  // The node gets the Value interface if it has any one of the three numbers.
  static bool has_value(const za::Node& n) {
    return n.numeric_value || n.min_numeric_value || n.max_numeric_value;
  }
  // A disabled text input is neither editable nor offered EditableText.
  static bool editable(const za::Node& n) { return n.role == Role::TextInput && !n.disabled; }

  // Both on_introspect and GetInterfaces use this, so the interfaces a client discovers and the
  // list it reads agree. Nodes always get Accessible and Component, and the rest are added from
  // what the node holds.
  static std::vector<std::string> interfaces_of(const Target& t) {
    if (t.app) return {kAccessible, kApplication};
    std::vector<std::string> out{kAccessible, kComponent};
    bool any_action = false;
    // A node whose only actions need a payload gets no Action interface.
    for (za::Action a : t.node->actions.to_vector()) any_action = any_action || plain_action(a);
    if (any_action) out.push_back(kAction);
    if (access_text(t.snap->tree, t.id)) out.push_back(kText);
    if (editable(*t.node)) out.push_back(kEditableText);
    if (has_value(*t.node)) out.push_back(kValue);
    if (selection_container(t.node->role)) out.push_back(kSelection);
    return out;
  }

  // The order of to_vector defines the action indices that NActions, GetActions, GetName and
  // DoAction share.
  static std::vector<za::Action> plain_actions(const za::Node& n) {
    std::vector<za::Action> out;
    for (za::Action a : n.actions.to_vector())
      if (plain_action(a)) out.push_back(a);
    return out;
  }

  static std::array<std::uint32_t, 2> states_of(const Target& t) {
    std::array<std::uint32_t, 2> bits{0, 0};
    // For kStateSelectableText (38), this sets bits[1] |= 1u << 6.
    auto set = [&](std::uint32_t s) { bits[s / 32] |= 1u << (s % 32); };
    // The application object reports an empty state set.
    if (t.app) return bits;
    const za::Node& n = *t.node;
    if (!n.disabled) {
      set(kStateEnabled);
      set(kStateSensitive);
    }
    if (!n.hidden) {
      set(kStateVisible);
      // A node with no bounds counts as showing. A node with bounds counts only with positive
      // width and height, so x0 == x1 leaves it visible but not showing.
      if (!n.bounds || (n.bounds->x1 > n.bounds->x0 && n.bounds->y1 > n.bounds->y0))
        set(kStateShowing);
    }
    // Only the window root can be active, and it follows info.active.
    if (t.id == t.snap->tree.root() && t.snap->info.active) set(kStateActive);
    if (n.actions.contains(za::Action::Focus) || n.role == Role::TextInput) set(kStateFocusable);
    // The root is never reported focused, even when the tree's focus is on it. diff skips the root
    // the same way.
    if (t.snap->tree.focus() == t.id && t.id != t.snap->tree.root()) set(kStateFocused);
    if (n.toggled) {
      set(kStateCheckable);
      if (*n.toggled) set(kStateChecked);
    }
    if (n.selected) {
      set(kStateSelectable);
      if (*n.selected) set(kStateSelected);
    }
    if (n.expanded) {
      set(kStateExpandable);
      set(*n.expanded ? kStateExpanded : kStateCollapsed);
    }
    // Every editable field is reported as single-line.
    if (editable(n)) {
      set(kStateEditable);
      set(kStateSingleLine);
    }
    if (n.actions.contains(za::Action::SetTextSelection) || n.role == Role::TextInput)
      set(kStateSelectableText);
    return bits;
  }

  // Bounds in the coordinates asked for: 0 screen, 1 window, 2 parent.
  static za::Rect extents(const Snapshot& s, NodeId id, std::uint32_t coords) {
    // A missing node or missing bounds gives a zero rectangle, which is still shifted. With bounds
    // (10,20,50,40) and the screen origin at (100,200), coords 0 gives (110,220,150,240). With a
    // parent at (5,5), coords 2 gives (5,15,45,35). Any other value, 1 included, leaves window
    // coordinates.
    const za::Node* n = s.tree.node(id);
    za::Rect r = n && n->bounds ? *n->bounds : za::Rect{};
    double dx = 0, dy = 0;
    if (coords == 0) {
      dx = s.info.screen_x;
      dy = s.info.screen_y;
    } else if (coords == 2) {
      // The root, a parent with no node, and a parent with no bounds all leave the box unshifted.
      if (auto p = s.tree.parent(id)) {
        const za::Node* pn = s.tree.node(*p);
        if (pn && pn->bounds) {
          dx = -pn->bounds->x0;
          dy = -pn->bounds->y0;
        }
      }
    }
    return za::Rect{r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy};
  }
  // A box in window pixels moved into the coordinates asked for, as seen from `id`.
  static za::Rect shift(const Snapshot& s, NodeId id, za::Rect r, std::uint32_t coords) {
    // The offset comes from the node's own box in both spaces, so r moves by the same translation.
    // With screen_x 100 and coords 0, both r.x0 and r.x1 gain 100.
    const za::Rect to = extents(s, id, coords), from = extents(s, id, 1);
    const double dx = to.x0 - from.x0, dy = to.y0 - from.y0;
    return za::Rect{r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy};
  }
  static GVariant* iiii(const za::Rect& r) {
    // Values are clamped to ±1e9 before rounding so lround stays within gint32. Width and height
    // are differences of the rounded corners: x0 1.4 and x1 3.6 give x 1 and width 4 - 1 = 3.
    auto i = [](double v) { return static_cast<gint32>(std::lround(std::clamp(v, -1e9, 1e9))); };
    return g_variant_new("(iiii)", i(r.x0), i(r.y0), i(r.x1) - i(r.x0), i(r.y1) - i(r.y0));
  }

  // The point (x, y) in window pixels.
  static std::pair<double, double> to_window(const Snapshot& s, NodeId id, gint32 x, gint32 y,
                                             std::uint32_t coords) {
    // This is the inverse of extents. For coords 2, extents(1).x0 minus extents(2).x0 equals the
    // parent's x0, so the parent's origin is added back.
    if (coords == 0) return {double(x) - s.info.screen_x, double(y) - s.info.screen_y};
    if (coords == 2) {
      const za::Rect p = extents(s, id, 1);
      const za::Rect here = extents(s, id, 2);
      return {double(x) + p.x0 - here.x0, double(y) + p.y0 - here.y0};
    }
    return {double(x), double(y)};
  }
  // The box is half-open, so a point on x1 or y1 is outside it. A node without bounds contains
  // nothing.
  static bool inside(const za::Node& n, double x, double y) {
    return n.bounds && x >= n.bounds->x0 && x < n.bounds->x1 && y >= n.bounds->y0 &&
           y < n.bounds->y1;
  }

  // The adapter is looked up under the lock but called outside it. If the window is gone or its
  // adapter has expired, the request is dropped without notice.
  void request(const Target& t, za::Action action, za::ActionData data = {}) {
    std::shared_ptr<za::WindowAdapter> adapter;
    {
      std::lock_guard lock(mutex);
      auto it = windows.find(t.window);
      if (it != windows.end()) adapter = it->second.adapter.lock();
    }
    if (adapter) adapter->request_action(za::ActionRequest{action, t.id, std::move(data)});
  }

  // ---- dispatch ----

  void method(const char* path, const char* iface, const char* name, GVariant* params,
              GDBusMethodInvocation* inv);
  // These run on the bus thread for the objects under kBase, through kVTable.
  GVariant* property(const char* path, const char* iface, const char* name, GError** error);
  // The methods of one interface; false when it has no such method.
  bool accessible_method(const std::optional<Target>& t, std::string_view m, GVariant* params,
                         GDBusMethodInvocation* inv);
  bool application_method(const std::optional<Target>& t, std::string_view m, GVariant* params,
                          GDBusMethodInvocation* inv);
  bool component_method(const std::optional<Target>& t, std::string_view m, GVariant* params,
                        GDBusMethodInvocation* inv);
  bool action_method(const std::optional<Target>& t, std::string_view m, GVariant* params,
                     GDBusMethodInvocation* inv);
  bool text_method(const std::optional<Target>& t, std::string_view i, std::string_view m,
                   GVariant* params, GDBusMethodInvocation* inv);
  bool edit_text_method(const std::optional<Target>& t, const AccessText& text, std::string_view m,
                        GVariant* params, GDBusMethodInvocation* inv);
  bool selection_method(const std::optional<Target>& t, std::string_view m, GVariant* params,
                        GDBusMethodInvocation* inv);
  bool set_property(const char* path, const char* iface, const char* name, GVariant* value,
                    GError** error);

  // ---- events ----

  void emit(const std::string& path, const char* iface, const char* member, const char* detail,
            gint32 d1, gint32 d2, GVariant* any) {
    // An AT-SPI event carries (detail, two ints, a variant, a property dictionary); here the
    // dictionary is always empty. A null `any` becomes int32 0 because the variant slot must hold
    // something. The signal goes out with no destination.
    if (!any) any = g_variant_new_int32(0);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), iface, member,
                                  g_variant_new("(siiva{sv})", detail, d1, d2, any, &props),
                                  nullptr);
  }
  void emit_object(const std::string& path, const char* member, const char* detail, gint32 d1,
                   gint32 d2, GVariant* any) {
    emit(path, "org.a11y.atspi.Event.Object", member, detail, d1, d2, any);
  }

  // flush and the event code run only on the bus thread. flush is queued by publish, and
  // window_children_changed by post_window_children_changed.
  void flush();
  void diff(WindowId w, const Snapshot* before, const Snapshot& after);
  void window_children_changed(WindowId w, bool added);
};

namespace {

AccessBridge::Impl* impl_of(gpointer p) { return static_cast<AccessBridge::Impl*>(p); }

// These trampolines turn GDBus's C callbacks into Impl calls. The user data is the Impl that start
// registered.
void on_method(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface,
               const gchar* name, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  impl_of(data)->method(path, iface, name, params, inv);
}
GVariant* on_get(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface,
                 const gchar* name, GError** error, gpointer data) {
  return impl_of(data)->property(path, iface, name, error);
}
gboolean on_set(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface,
                const gchar* name, GVariant* value, GError** error, gpointer data) {
  return impl_of(data)->set_property(path, iface, name, value, error);
}
// One vtable serves every interface of every object, and each Impl entry point dispatches again on
// path and interface.
const GDBusInterfaceVTable kVTable = {on_method, on_get, on_set, {nullptr}};

// Lists only "root" and each window root. Deeper nodes are not enumerated; calls still reach them
// because start registers the subtree with DISPATCH_TO_UNENUMERATED_NODES. The array is
// null-terminated and handed to the caller.
gchar** on_enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* self = impl_of(data);
  GPtrArray* out = g_ptr_array_new();
  g_ptr_array_add(out, g_strdup("root"));
  for (WindowId w : self->window_ids())
    g_ptr_array_add(out, g_strdup(("w" + std::to_string(w)).c_str()));
  g_ptr_array_add(out, nullptr);
  return reinterpret_cast<gchar**>(g_ptr_array_free(out, FALSE));
}

// `node` names the object below the subtree's base (none for the base itself, which is no
// object). The path GLib passes along is the base when answering Introspect but the
// object's own path when checking a method call, so the object's path is made from the
// base.
GDBusInterfaceInfo** on_introspect(GDBusConnection*, const gchar*, const gchar*, const gchar* node,
                                   gpointer data) {
  auto* self = impl_of(data);
  // The base itself has no interfaces. resolve may block here while the window's first snapshot is
  // awaited.
  if (!node) return nullptr;
  auto target = self->resolve((std::string(kBase) + "/" + node).c_str());
  if (!target) return nullptr;
  const auto names = AccessBridge::Impl::interfaces_of(*target);
  GPtrArray* out = g_ptr_array_new();
  for (const auto& n : names) {
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(self->info, n.c_str());
    // Each entry carries its own reference, because the returned array goes to GDBus along with
    // those references.
    if (info) g_ptr_array_add(out, g_dbus_interface_info_ref(info));
  }
  g_ptr_array_add(out, nullptr);
  return reinterpret_cast<GDBusInterfaceInfo**>(g_ptr_array_free(out, FALSE));
}

// Every object and interface gets kVTable, with the Impl passed through as its user data.
const GDBusInterfaceVTable* on_dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar*, gpointer* out_data, gpointer data) {
  *out_data = data;
  return &kVTable;
}

const GDBusSubtreeVTable kSubtree = {on_enumerate, on_introspect, on_dispatch, {nullptr}};

}  // namespace

// The path is resolved first, and an unknown path answers UnknownObject. The application object
// reaches only Accessible and Application, and nodes reach the other interfaces. A handler that
// returns false, or an interface not matched here, gets UnknownMethod.
void AccessBridge::Impl::method(const char* path, const char* iface, const char* name,
                                GVariant* params, GDBusMethodInvocation* inv) {
  auto t = resolve(path);
  if (!t) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownObject",
                                               "the object is gone");
    return;
  }
  const std::string_view i(iface), m(name);
  bool done = false;
  if (i == kAccessible) {
    done = accessible_method(t, m, params, inv);
  } else if (i == kApplication && t->app) {
    done = application_method(t, m, params, inv);
  } else if (i == kComponent && !t->app) {
    done = component_method(t, m, params, inv);
  } else if (i == kAction && !t->app) {
    done = action_method(t, m, params, inv);
  } else if ((i == kText || i == kEditableText) && !t->app) {
    done = text_method(t, i, m, params, inv);
  } else if (i == kSelection && !t->app) {
    done = selection_method(t, m, params, inv);
  }
  if (done) return;
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                             "no such method on this object");
}

bool AccessBridge::Impl::accessible_method(const std::optional<Target>& t, std::string_view m,
                                           GVariant* params, GDBusMethodInvocation* inv) {
  const Reply reply{inv};
  // Child paths are built before the method is known, because several branches use them. For the
  // application object they are the window roots, in window_ids order.
  std::vector<std::string> kids;
  if (t->app) {
    for (WindowId w : window_ids()) kids.push_back(std::string(kBase) + "/w" + std::to_string(w));
  } else {
    for (NodeId c : children(*t->snap, *t->node)) kids.push_back(path_of(t->window, *t->snap, c));
  }
  if (m == "GetChildren") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(so)"));
    for (const auto& k : kids) g_variant_builder_add_value(&b, ref(k));
    return reply(g_variant_new("(a(so))", &b));
  }
  if (m == "GetChildAtIndex") {
    gint32 index = 0;
    g_variant_get(params, "(i)", &index);
    // An index out of range gives the null reference. The single (so) is wrapped in a tuple to
    // form the reply body.
    GVariant* r = index >= 0 && std::size_t(index) < kids.size() ? ref(kids[index]) : null_ref();
    return reply(g_variant_new_tuple(&r, 1));
  }
  if (m == "GetIndexInParent") {
    // The answer stays -1 for the application object and for a node that is missing from its
    // parent's exposed children. A window root answers its window's position in window_ids: with
    // windows {2,5,9}, window 5 answers 1.
    gint32 index = -1;
    if (!t->app) {
      if (t->id == t->snap->tree.root()) {
        const auto ids = window_ids();
        index = gint32(std::find(ids.begin(), ids.end(), t->window) - ids.begin());
      } else if (auto p = t->snap->tree.parent(t->id)) {
        const auto sib = children(*t->snap, *t->snap->tree.node(*p));
        auto it = std::find(sib.begin(), sib.end(), t->id);
        if (it != sib.end()) index = gint32(it - sib.begin());
      }
    }
    return reply(g_variant_new("(i)", index));
  }
  // The relation set is always empty.
  if (m == "GetRelationSet") return reply(g_variant_new_parsed("(@a(ua(so)) [],)"));
  if (m == "GetRole") return reply(g_variant_new("(u)", role_of(*t)));
  if (m == "GetRoleName" || m == "GetLocalizedRoleName")
    return reply(g_variant_new("(s)", atspi_role_name(role_of(*t))));
  // Sent as the two 32-bit words states_of fills, word 0 first.
  if (m == "GetState") {
    const auto bits = states_of(*t);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("au"));
    g_variant_builder_add(&b, "u", bits[0]);
    g_variant_builder_add(&b, "u", bits[1]);
    return reply(g_variant_new("(au)", &b));
  }
  // Only the application object gets toolkit. Nodes add level and href only when the node has
  // them.
  if (m == "GetAttributes") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
    if (t->app) g_variant_builder_add(&b, "{ss}", "toolkit", "zav");
    if (!t->app && t->node->level) {
      g_variant_builder_add(&b, "{ss}", "level", std::to_string(*t->node->level).c_str());
    }
    if (!t->app && t->node->url) g_variant_builder_add(&b, "{ss}", "href", t->node->url->c_str());
    return reply(g_variant_new("(a{ss})", &b));
  }
  if (m == "GetApplication") {
    // Every object, nodes included, reports the application object at kRootPath.
    GVariant* r = ref(kRootPath);
    return reply(g_variant_new_tuple(&r, 1));
  }
  if (m == "GetInterfaces") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& n : interfaces_of(*t)) g_variant_builder_add(&b, "s", n.c_str());
    return reply(g_variant_new("(as)", &b));
  }
  return false;
}

bool AccessBridge::Impl::application_method(const std::optional<Target>& t, std::string_view m,
                                            GVariant* params, GDBusMethodInvocation* inv) {
  const Reply reply{inv};
  // The locale is always empty, whatever category is asked for.
  if (m == "GetLocale") return reply(g_variant_new("(s)", ""));
  return false;
}

bool AccessBridge::Impl::component_method(const std::optional<Target>& t, std::string_view m,
                                          GVariant* params, GDBusMethodInvocation* inv) {
  const Reply reply{inv};
  // method() sends Component only for nodes, so t->snap and t->node are set here.
  const Snapshot& s = *t->snap;
  if (m == "GetExtents") {
    guint32 coords = 0;
    g_variant_get(params, "(u)", &coords);
    GVariant* r = iiii(extents(s, t->id, coords));
    return reply(g_variant_new_tuple(&r, 1));
  }
  if (m == "GetPosition") {
    guint32 coords = 0;
    g_variant_get(params, "(u)", &coords);
    const za::Rect r = extents(s, t->id, coords);
    return reply(g_variant_new("(ii)", gint32(std::lround(r.x0)), gint32(std::lround(r.y0))));
  }
  if (m == "GetSize") {
    // Size does not depend on the origin, so window coordinates are used and no coords argument is
    // read.
    const za::Rect r = extents(s, t->id, 1);
    return reply(
        g_variant_new("(ii)", gint32(std::lround(r.x1 - r.x0)), gint32(std::lround(r.y1 - r.y0))));
  }
  if (m == "Contains" || m == "GetAccessibleAtPoint") {
    gint32 x = 0, y = 0;
    guint32 coords = 0;
    g_variant_get(params, "(iiu)", &x, &y, &coords);
    const auto [wx, wy] = to_window(s, t->id, x, y, coords);
    // Contains tests only this node's own bounds, after moving the point into window pixels.
    if (m == "Contains") return reply(g_variant_new("(b)", inside(*t->node, wx, wy)));
    // The deepest object under the point, last child first (drawn on top).
    std::optional<NodeId> hit;
    // If a point lies in child A and in A's child B, the loop moves to A, then to B, and stops
    // when no exposed child of B holds the point. If no child of the target holds the point, the
    // reply is the null reference, even when the target itself contains it.
    NodeId at = t->id;
    for (bool descended = true; descended;) {
      descended = false;
      const auto kids = children(s, *s.tree.node(at));
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        if (inside(*s.tree.node(*it), wx, wy)) {
          hit = at = *it;
          descended = true;
          break;
        }
      }
    }
    GVariant* r = hit ? ref_of(t->window, s, *hit) : null_ref();
    return reply(g_variant_new_tuple(&r, 1));
  }
  if (m == "GetLayer") return reply(g_variant_new("(u)", t->id == s.tree.root() ? 7u : 3u));
  if (m == "GetMDIZOrder") return reply(g_variant_new("(n)", gint16(0)));
  if (m == "GetAlpha") return reply(g_variant_new("(d)", 1.0));
  // The reply is true as soon as the focus request is posted; it does not wait for the adapter.
  if (m == "GrabFocus") {
    request(*t, za::Action::Focus);
    return reply(g_variant_new("(b)", TRUE));
  }
  return false;
}

bool AccessBridge::Impl::action_method(const std::optional<Target>& t, std::string_view m,
                                       GVariant* params, GDBusMethodInvocation* inv) {
  const Reply reply{inv};
  // Indices refer to this list, so hidden payload actions never shift them.
  const auto actions = plain_actions(*t->node);
  if (m == "GetActions") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(sss)"));
    for (za::Action a : actions)
      g_variant_builder_add(&b, "(sss)", std::string(za::action_name(a)).c_str(), "", "");
    return reply(g_variant_new("(a(sss))", &b));
  }
  // Every method except GetActions takes one int, so the index is read once for all of them.
  gint32 index = 0;
  g_variant_get(params, "(i)", &index);
  const bool valid = index >= 0 && std::size_t(index) < actions.size();
  if (m == "DoAction") {
    if (valid) request(*t, actions[index]);
    return reply(g_variant_new("(b)", valid));
  }
  std::string text;
  // GetDescription and GetKeyBinding fall through to the empty string, and so does any index out
  // of range.
  if (valid && (m == "GetName" || m == "GetLocalizedName")) text = za::action_name(actions[index]);
  return reply(g_variant_new("(s)", text.c_str()));
}

bool AccessBridge::Impl::text_method(const std::optional<Target>& t, std::string_view i,
                                     std::string_view m, GVariant* params,
                                     GDBusMethodInvocation* inv) {
  const Reply reply{inv};
  // A node that shows no text gets NotSupported, and true stops method() from adding
  // UnknownMethod.
  auto text = access_text(t->snap->tree, t->id);
  if (!text) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.NotSupported",
                                               "the object shows no text");
    return true;
  }
  const gint32 count = gint32(text->text.size());
  // A negative offset means the end of the text, and offsets past the end are clamped. With 5
  // characters, -1 gives 5, 7 gives 5 and 3 gives 3.
  auto clamp = [&](gint32 v) {
    return std::size_t(std::clamp<gint32>(v < 0 ? count : v, 0, count));
  };
  // Selects [a, b) with the caret at b.
  auto select = [&](std::size_t a, std::size_t b) {
    // A text input takes offsets on its own node. Other text maps each offset to a position in its
    // runs, and the call fails when an offset has no position.
    if (t->node->role == Role::TextInput) {
      request(*t, za::Action::SetTextSelection, za::TextSelection{{t->id, a}, {t->id, b}});
      return true;
    }
    auto pa = access_text_position(*text, a), pb = access_text_position(*text, b);
    if (!pa || !pb) return false;
    request(*t, za::Action::SetTextSelection, za::TextSelection{*pa, *pb});
    return true;
  };
  if (m == "GetText") {
    gint32 a = 0, b = 0;
    g_variant_get(params, "(ii)", &a, &b);
    // If the end comes before the start, the slice is empty.
    const std::size_t start = clamp(a), end = clamp(b);
    return reply(
        g_variant_new("(s)", access_text_slice(text->text, start, std::max(start, end)).c_str()));
  }
  if (m == "GetCharacterAtOffset") {
    gint32 a = 0;
    g_variant_get(params, "(i)", &a);
    // text is a u32string, so each element is one code point. Offsets out of range answer 0.
    const gint32 c = a >= 0 && a < count ? gint32(text->text[a]) : 0;
    return reply(g_variant_new("(i)", c));
  }
  if (m == "GetCharacterExtents" || m == "GetRangeExtents") {
    gint32 a = 0, b = 0;
    guint32 coords = 0;
    if (m == "GetCharacterExtents") {
      g_variant_get(params, "(iu)", &a, &coords);
      b = a + 1;
    } else {
      g_variant_get(params, "(iiu)", &a, &b, &coords);
    }
    std::optional<za::Rect> box;
    // Takes the union of the boxes of the characters in [a, b), clipped to the text. Characters
    // with no box are skipped, and if none has a box the answer is all zeros.
    // GetCharacterExtents(3) is the range [3, 4).
    for (gint32 k = std::max(a, 0); k < std::min(b, count); ++k) {
      if (!text->extents[k]) continue;
      const za::Rect& e = *text->extents[k];
      box = box ? za::Rect{std::min(box->x0, e.x0), std::min(box->y0, e.y0),
                           std::max(box->x1, e.x1), std::max(box->y1, e.y1)}
                : e;
    }
    if (!box) return reply(g_variant_new("(iiii)", 0, 0, 0, 0));
    // Character boxes are in window pixels, so shift moves the union into the coordinates the
    // client asked for.
    return reply(iiii(shift(*t->snap, t->id, *box, coords)));
  }
  if (m == "GetOffsetAtPoint") {
    gint32 x = 0, y = 0;
    guint32 coords = 0;
    g_variant_get(params, "(iiu)", &x, &y, &coords);
    const auto [wx, wy] = to_window(*t->snap, t->id, x, y, coords);
    gint32 found = -1;
    // Answers the first character whose box holds the point, or -1 when none does.
    for (gint32 k = 0; k < count && found < 0; ++k) {
      const auto& e = text->extents[k];
      if (e && wx >= e->x0 && wx < e->x1 && wy >= e->y0 && wy < e->y1) found = k;
    }
    return reply(g_variant_new("(i)", found));
  }
  // Only a non-empty selection counts. A caret alone is a selection whose two ends are equal.
  const bool has_selection = text->selection && text->selection->first != text->selection->second;
  if (m == "GetNSelections") return reply(g_variant_new("(i)", has_selection ? 1 : 0));
  if (m == "GetSelection") {
    gint32 n = 0;
    g_variant_get(params, "(i)", &n);
    // Only selection 0 can exist. Any other index, or no selection at all, answers (0, 0).
    if (n != 0 || !has_selection) return reply(g_variant_new("(ii)", 0, 0));
    const auto [a, f] = *text->selection;
    return reply(g_variant_new("(ii)", gint32(std::min(a, f)), gint32(std::max(a, f))));
  }
  if (m == "AddSelection") {
    gint32 a = 0, b = 0;
    g_variant_get(params, "(ii)", &a, &b);
    // AddSelection succeeds only when there is no selection yet, so there is never more than one.
    return reply(g_variant_new("(b)", !has_selection && select(clamp(a), clamp(b))));
  }
  if (m == "SetSelection") {
    gint32 n = 0, a = 0, b = 0;
    g_variant_get(params, "(iii)", &n, &a, &b);
    return reply(g_variant_new("(b)", n == 0 && select(clamp(a), clamp(b))));
  }
  if (m == "RemoveSelection") {
    gint32 n = 0;
    g_variant_get(params, "(i)", &n);
    if (n != 0 || !has_selection) return reply(g_variant_new("(b)", FALSE));
    // Removing the selection collapses it to a caret at its second end, which is where the caret
    // is read from.
    const std::size_t caret = text->selection->second;
    return reply(g_variant_new("(b)", select(caret, caret)));
  }
  if (m == "SetCaretOffset") {
    gint32 a = 0;
    g_variant_get(params, "(i)", &a);
    // Moving the caret is sent as an empty selection at the clamped offset.
    return reply(g_variant_new("(b)", select(clamp(a), clamp(a))));
  }
  if (m == "GetStringAtOffset" || m == "GetTextAtOffset") {
    gint32 a = 0;
    guint32 unit = 0;
    g_variant_get(params, "(iu)", &a, &unit);
    // Text boundaries (char, word start/end, sentence start/end, line start/end)
    // read as the granularity they stand for.
    static constexpr AccessTextUnit kBoundaryUnits[] = {
        AccessTextUnit::Character, AccessTextUnit::Word,     AccessTextUnit::Word,
        AccessTextUnit::Sentence,  AccessTextUnit::Sentence, AccessTextUnit::Line,
        AccessTextUnit::Line};
    // GetStringAtOffset indexes granularities directly, while GetTextAtOffset maps its boundary
    // types through kBoundaryUnits first.
    static constexpr AccessTextUnit kGranularities[] = {
        AccessTextUnit::Character, AccessTextUnit::Word, AccessTextUnit::Sentence,
        AccessTextUnit::Line, AccessTextUnit::Paragraph};
    std::pair<std::size_t, std::size_t> range{0, 0};
    // A unit beyond either table leaves the range at {0, 0}, so the reply is an empty string at 0.
    if (m == "GetTextAtOffset" && unit < std::size(kBoundaryUnits)) {
      range = access_text_unit(*text, std::size_t(std::max(a, 0)), kBoundaryUnits[unit]);
    } else if (m == "GetStringAtOffset" && unit < std::size(kGranularities)) {
      range = access_text_unit(*text, std::size_t(std::max(a, 0)), kGranularities[unit]);
    }
    // A negative offset answers empty even though the unit was looked up at offset 0.
    if (a < 0) range = {0, 0};
    return reply(g_variant_new("(sii)",
                               access_text_slice(text->text, range.first, range.second).c_str(),
                               gint32(range.first), gint32(range.second)));
  }
  // Editing: the new contents go to the field as a set-value request.
  if (i == kEditableText && editable(*t->node)) return edit_text_method(t, *text, m, params, inv);
  return false;
}

// EditableText's methods on a field whose text is `text`.
bool AccessBridge::Impl::edit_text_method(const std::optional<Target>& t, const AccessText& text,
                                          std::string_view m, GVariant* params,
                                          GDBusMethodInvocation* inv) {
  const Reply reply{inv};
  // Uses the same clamping as text_method: a negative offset means the end.
  const gint32 count = gint32(text.text.size());
  auto clamp = [&](gint32 v) {
    return std::size_t(std::clamp<gint32>(v < 0 ? count : v, 0, count));
  };
  // Edits are made on a copy, and the whole new contents are sent as one SetValue. The field shows
  // the change only after the adapter applies it and publishes again.
  std::u32string next = text.text;
  if (m == "SetTextContents") {
    const gchar* s = nullptr;
    g_variant_get(params, "(&s)", &s);
    // A null string is sent as an empty value, which clears the field.
    request(*t, za::Action::SetValue, std::string(s ? s : ""));
    return reply(g_variant_new("(b)", TRUE));
  }
  if (m == "InsertText") {
    gint32 at = 0, len = 0;
    const gchar* s = nullptr;
    g_variant_get(params, "(i&si)", &at, &s, &len);
    std::u32string add;
    append_code_points(s ? s : "", add);
    // A negative length keeps the whole string; otherwise it is cut to that many code points, so
    // "hello" with length 2 inserts "he".
    if (len >= 0 && std::size_t(len) < add.size()) add.resize(len);
    // The text goes in at the clamped offset, so -1 appends it.
    next.insert(clamp(at), add);
  } else if (m == "DeleteText") {
    gint32 a = 0, b = 0;
    g_variant_get(params, "(ii)", &a, &b);
    // If b comes before a, end equals start and nothing is deleted.
    const std::size_t start = clamp(a), end = std::max(start, clamp(b));
    next.erase(start, end - start);
  }
  // The reply is true once the request is posted, whether or not the adapter accepts the value.
  request(*t, za::Action::SetValue, access_text_slice(next, 0, next.size()));
  return reply(g_variant_new("(b)", TRUE));
}

bool AccessBridge::Impl::selection_method(const std::optional<Target>& t, std::string_view m,
                                          GVariant* params, GDBusMethodInvocation* inv) {
  const Reply reply{inv};
  const Snapshot& s = *t->snap;
  // Indices in this interface refer to exposed children only; GetSelectedChild counts only the
  // selected ones.
  const auto kids = children(s, *t->node);
  std::vector<NodeId> selected;
  for (NodeId c : kids)
    if (s.tree.node(c)->selected.value_or(false)) selected.push_back(c);
  gint32 n = 0;
  // SelectAll and ClearSelection take no argument, so the index is read only when the params are a
  // single int.
  if (g_variant_is_of_type(params, G_VARIANT_TYPE("(i)"))) g_variant_get(params, "(i)", &n);
  if (m == "GetSelectedChild") {
    GVariant* r =
        n >= 0 && std::size_t(n) < selected.size() ? ref_of(t->window, s, selected[n]) : null_ref();
    return reply(g_variant_new_tuple(&r, 1));
  }
  if (m == "IsChildSelected")
    return reply(g_variant_new("(b)", n >= 0 && std::size_t(n) < kids.size() &&
                                          s.tree.node(kids[n])->selected.value_or(false)));
  if (m == "SelectChild") {
    // Choosing an item is clicking it.
    const bool ok = n >= 0 && std::size_t(n) < kids.size() &&
                    s.tree.node(kids[n])->actions.contains(za::Action::Click);
    // The click is sent to the child itself, so the request carries the child's id rather than the
    // container's.
    if (ok)
      request(Target{false, t->window, kids[n], t->snap, s.tree.node(kids[n])}, za::Action::Click);
    return reply(g_variant_new("(b)", ok));
  }
  // DeselectSelectedChild, DeselectChild, SelectAll and ClearSelection all answer false and do
  // nothing.
  return reply(g_variant_new("(b)", FALSE));
}

GVariant* AccessBridge::Impl::property(const char* path, const char* iface, const char* name,
                                       GError** error) {
  // Property reads resolve the path each time, so they may wait for a window's first snapshot just
  // as method calls do.
  auto t = resolve(path);
  if (!t) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the object is gone");
    return nullptr;
  }
  const std::string_view i(iface), p(name);
  if (i == kAccessible) {
    if (p == "Name") return g_variant_new_string(name_of(*t, app_name).c_str());
    if (p == "Description")
      return g_variant_new_string(!t->app && t->node->description ? t->node->description->c_str()
                                                                  : "");
    if (p == "Locale" || p == "AccessibleId") return g_variant_new_string("");
    if (p == "Parent") {
      // The application's parent is the desktop reference the registry returned from Embed.
      if (t->app) return g_variant_new("(so)", desktop_name.c_str(), desktop_path.c_str());
      // A window root's parent is the application object; other nodes point at their tree parent,
      // or at the null reference when they have none.
      if (t->id == t->snap->tree.root()) return ref(kRootPath);
      const auto parent = t->snap->tree.parent(t->id);
      return parent ? ref_of(t->window, *t->snap, *parent) : null_ref();
    }
    if (p == "ChildCount") {
      // Equals the number of windows, which is the count the window roots' indices run through.
      if (t->app) return g_variant_new_int32(gint32(window_ids().size()));
      return g_variant_new_int32(gint32(children(*t->snap, *t->node).size()));
    }
  } else if (i == kApplication) {
    if (p == "ToolkitName") return g_variant_new_string("zav");
    if (p == "Version") return g_variant_new_string("0");
    if (p == "AtspiVersion") return g_variant_new_string("2.1");
    if (p == "Id") return g_variant_new_int32(app_id);
  } else if (i == kAction && !t->app) {
    if (p == "NActions") return g_variant_new_int32(gint32(plain_actions(*t->node).size()));
  } else if (i == kText && !t->app) {
    auto text = access_text(t->snap->tree, t->id);
    if (p == "CharacterCount") return g_variant_new_int32(text ? gint32(text->text.size()) : 0);
    if (p == "CaretOffset")
      return g_variant_new_int32(text && text->selection ? gint32(text->selection->second) : -1);
  } else if (i == kValue && !t->app) {
    const za::Node& n = *t->node;
    // Each missing Value field reads as 0.
    if (p == "MinimumValue") return g_variant_new_double(n.min_numeric_value.value_or(0.0));
    if (p == "MaximumValue") return g_variant_new_double(n.max_numeric_value.value_or(0.0));
    if (p == "MinimumIncrement") return g_variant_new_double(n.numeric_value_step.value_or(0.0));
    if (p == "CurrentValue") return g_variant_new_double(n.numeric_value.value_or(0.0));
    if (p == "Text") return g_variant_new_string(n.value ? n.value->c_str() : "");
  } else if (i == kSelection && !t->app) {
    if (p == "NSelectedChildren") {
      gint32 count = 0;
      // Each selected flag adds 1 to the count.
      for (NodeId c : children(*t->snap, *t->node))
        count += t->snap->tree.node(c)->selected.value_or(false);
      return g_variant_new_int32(count);
    }
  }
  // Also reached for the node interfaces asked of the application object, and for the
  // application's properties asked of a node.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
  return nullptr;
}

// Only Application.Id on the application object and Value.CurrentValue on a node are writable.
// Everything else, an unresolved path included, gets PropertyReadOnly.
bool AccessBridge::Impl::set_property(const char* path, const char* iface, const char* name,
                                      GVariant* value, GError** error) {
  auto t = resolve(path);
  const std::string_view i(iface), p(name);
  if (t && t->app && i == kApplication && p == "Id") {
    // Stored as given, and returned by the Id property.
    app_id = g_variant_get_int32(value);
    return true;
  }
  if (t && !t->app && i == kValue && p == "CurrentValue") {
    const double v = g_variant_get_double(value);
    if (!std::isfinite(v)) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "the value is not finite");
      return false;
    }
    // The value is only requested. CurrentValue keeps reading the old number until the adapter
    // publishes a new snapshot.
    request(*t, za::Action::SetValue, v);
    return true;
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "the property cannot be set");
  return false;
}

// ---- change events ------------------------------------------------------------------

void AccessBridge::Impl::window_children_changed(WindowId w, bool added) {
  // Called from add_window and remove_window after the map has already changed. An added window
  // finds its own index, and a removed one falls to ids.size(): with windows {2,5} left after
  // removing 9, the index is 2.
  const auto ids = window_ids();
  auto it = std::find(ids.begin(), ids.end(), w);
  const gint32 index = it == ids.end() ? gint32(ids.size()) : gint32(it - ids.begin());
  emit_object(kRootPath, "ChildrenChanged", added ? "add" : "remove", index, 0,
              ref(std::string(kBase) + "/w" + std::to_string(w)));
}

// Compares two snapshots of one window and sends events for each node present and exposed in both.
// Nodes only in after are skipped, and nodes that vanished are announced only through their
// parent's remove event.
void AccessBridge::Impl::diff(WindowId w, const Snapshot* before, const Snapshot& after) {
  const za::TreeState& now = after.tree;
  // An empty tree sends nothing, though flush has already recorded it as emitted.
  if (now.empty()) return;
  auto target = [&](const Snapshot& s, NodeId id) {
    return Target{false, w, id, nullptr, s.tree.node(id)};
  };
  // A target that reads the snapshot through a non-owning alias.
  auto reading = [&](const Snapshot& s, NodeId id) {
    Target t = target(s, id);
    // The aliasing constructor with an empty owner points at s without owning it. The caller keeps
    // both snapshots alive for the whole call, so no reference count is needed.
    t.snap = std::shared_ptr<const Snapshot>(std::shared_ptr<const Snapshot>{}, &s);
    return t;
  };
  auto states = [&](const Snapshot& s, NodeId id) { return states_of(reading(s, id)); };
  // Walks the new tree's nodes. Each event's path is made from the new snapshot.
  for (const auto& [id, node] : now.nodes()) {
    if (!exposed(node)) continue;
    const std::string path = path_of(w, after, id);
    const za::Node* old = before ? before->tree.node(id) : nullptr;
    if (!old || !exposed(*old)) continue;  // new objects are announced by their parent
    // Children.
    const auto was = children(*before, *old), is = children(after, node);
    // Removals use old positions and additions use new ones, so a reorder of the same members
    // sends nothing. From {a,b,c} to {a,c,d}, this sends remove b at 1 and add d at 2.
    if (was != is) {
      for (std::size_t k = 0; k < was.size(); ++k)
        if (std::find(is.begin(), is.end(), was[k]) == is.end())
          emit_object(path, "ChildrenChanged", "remove", gint32(k), 0, ref_of(w, *before, was[k]));
      for (std::size_t k = 0; k < is.size(); ++k)
        if (std::find(was.begin(), was.end(), is[k]) == was.end())
          emit_object(path, "ChildrenChanged", "add", gint32(k), 0, ref_of(w, after, is[k]));
    }
    // Name, description, value.
    // A label's name is its text, so text changes rename it too.
    if (const std::string name = name_of(reading(after, id), app_name);
        name != name_of(reading(*before, id), app_name))
      emit_object(path, "PropertyChange", "accessible-name", 0, 0,
                  g_variant_new_string(name.c_str()));
    if (old->description != node.description)
      emit_object(path, "PropertyChange", "accessible-description", 0, 0,
                  g_variant_new_string(node.description ? node.description->c_str() : ""));
    // Only the numeric value is announced; a change in the string value is not.
    if (old->numeric_value != node.numeric_value)
      emit_object(path, "PropertyChange", "accessible-value", 0, 0,
                  g_variant_new_double(node.numeric_value.value_or(0.0)));
    // States other than focus (focus has its own events below).
    const auto sb = states(*before, id), sa = states(after, id);
    // The bit test uses the same word and bit layout as states_of.
    for (const auto& [state, state_name] : kEventStates) {
      const bool b = sb[state / 32] & (1u << (state % 32)),
                 a = sa[state / 32] & (1u << (state % 32));
      if (a != b) emit_object(path, "StateChanged", state_name, a ? 1 : 0, 0, nullptr);
    }
    // Text and caret.
    const auto told = access_text(before->tree, id);
    const auto tnew = access_text(now, id);
    if (told && tnew) {
      const auto& x = told->text;
      const auto& y = tnew->text;
      if (x != y) {
        // The common prefix and suffix are trimmed, and the middle goes out as a delete followed
        // by an insert. "cat" to "cart" gives prefix 2 and suffix 1: nothing is deleted and "r" is
        // inserted at 2.
        std::size_t pre = 0;
        while (pre < x.size() && pre < y.size() && x[pre] == y[pre]) ++pre;
        std::size_t suf = 0;
        // Both limits subtract the prefix so the suffix cannot overlap it. "aa" to "aaa" gives
        // prefix 2 and suffix 0, so one "a" is inserted at 2.
        while (suf < x.size() - pre && suf < y.size() - pre &&
               x[x.size() - 1 - suf] == y[y.size() - 1 - suf])
          ++suf;
        if (x.size() - pre - suf > 0)
          emit_object(path, "TextChanged", "delete", gint32(pre), gint32(x.size() - pre - suf),
                      g_variant_new_string(access_text_slice(x, pre, x.size() - suf).c_str()));
        if (y.size() - pre - suf > 0)
          emit_object(path, "TextChanged", "insert", gint32(pre), gint32(y.size() - pre - suf),
                      g_variant_new_string(access_text_slice(y, pre, y.size() - suf).c_str()));
      }
      const auto caret_was =
          told->selection ? std::optional(told->selection->second) : std::nullopt;
      const auto caret_is = tnew->selection ? std::optional(tnew->selection->second) : std::nullopt;
      // Sent only when there is a caret now and it differs, which includes a caret that appears
      // for the first time.
      if (caret_is && caret_was != caret_is)
        emit_object(path, "TextCaretMoved", "", gint32(*caret_is), 0, nullptr);
      // Sent only when the selection changes between empty and non-empty; a non-empty selection
      // that moves sends nothing.
      if (told->selection != tnew->selection &&
          (told->selection && told->selection->first != told->selection->second) !=
              (tnew->selection && tnew->selection->first != tnew->selection->second))
        emit_object(path, "TextSelectionChanged", "", 0, 0, nullptr);
    }
  }
  // The window gaining or losing the keyboard: screen readers follow the active window.
  const bool was_active = before && before->info.active;
  // A missing before snapshot counts as inactive, so a window first published active announces
  // Activate.
  if (was_active != after.info.active) {
    emit(path_of(w, after, now.root()), "org.a11y.atspi.Event.Window",
         after.info.active ? "Activate" : "Deactivate", "", 0, 0,
         g_variant_new_string(after.info.title.c_str()));
  }
  // Focus.
  const NodeId focus_was = before ? before->tree.focus() : now.root();
  const NodeId focus_is = now.focus();
  if (focus_was != focus_is) {
    // The focus-loss event uses the old snapshot's path, and only when that node existed there and
    // was not the root.
    if (before && before->tree.node(focus_was) && focus_was != before->tree.root())
      emit_object(path_of(w, *before, focus_was), "StateChanged", "focused", 0, 0, nullptr);
    if (now.node(focus_is) && focus_is != now.root()) {
      const std::string path = path_of(w, after, focus_is);
      emit_object(path, "StateChanged", "focused", 1, 0, nullptr);
      emit(path, "org.a11y.atspi.Event.Focus", "Focus", "", 0, 0, nullptr);
    }
  }
}

// Pairs are collected under the lock and diffed outside it. emitted is advanced right away, so the
// next flush compares against this current. flush_scheduled is cleared first, so a publish during
// the diffs queues another flush.
void AccessBridge::Impl::flush() {
  std::vector<
      std::tuple<WindowId, std::shared_ptr<const Snapshot>, std::shared_ptr<const Snapshot>>>
      work;
  {
    std::lock_guard lock(mutex);
    flush_scheduled = false;
    for (auto& [id, e] : windows) {
      if (e.current && e.current != e.emitted) {
        work.emplace_back(id, e.emitted, e.current);
        e.emitted = e.current;
      }
    }
  }
  for (auto& [id, before, after] : work) diff(id, before.get(), *after);
}

// ---- start-up and the loop-thread side ----------------------------------------------

namespace {

// The accessibility bus's address, from the environment or the session bus.
std::optional<std::string> a11y_bus_address(std::string& why) {
  // An address set in the environment wins, and then the session bus is asked.
  if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a && *a) return std::string(a);
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session) {
    why = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return std::nullopt;
  }
  GError* err = nullptr;
  // This private connection to the session bus is used only to ask org.a11y.Bus for the address,
  // with a three-second timeout, and it is closed afterwards.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  GDBusConnection* conn =
      address ? g_dbus_connection_new_for_address_sync(
                    address,
                    GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, &err)
              : nullptr;
  g_free(address);
  std::optional<std::string> out;
  if (conn) {
    GVariant* r = g_dbus_connection_call_sync(conn, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                              "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                              G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &err);
    if (r) {
      const gchar* s = nullptr;
      g_variant_get(r, "(&s)", &s);
      if (s && *s) out = std::string(s);
      g_variant_unref(r);
    }
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
  }
  // why takes the error message when there is one, and otherwise says the session bus gave no
  // address.
  if (!out) why = err ? err->message : "the session bus gave no accessibility bus";
  if (err) g_error_free(err);
  return out;
}

// Connects, exports the objects and registers with the desktop. Runs on the bus thread
// with the bridge's context as its default.
bool start(AccessBridge::Impl& self, std::string& why) {
  // Any failure leaves a reason in why and self.bus null.
  auto address = a11y_bus_address(why);
  if (!address) return false;
  GError* err = nullptr;
  self.bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  // Uses up err and closes a connection already opened. Every failure after the connect attempt
  // goes through it.
  auto fail = [&](const char* what) {
    why = std::string(what) + (err ? std::string(": ") + err->message : std::string());
    if (err) g_error_free(err);
    if (self.bus) {
      g_dbus_connection_close_sync(self.bus, nullptr, nullptr);
      g_object_unref(self.bus);
      self.bus = nullptr;
    }
    return false;
  };
  if (!self.bus) return fail("cannot connect to the accessibility bus");
  // With this set to FALSE, the accessibility bus closing does not end the process.
  g_dbus_connection_set_exit_on_close(self.bus, FALSE);
  // The unique name is kept because every reference the handlers build carries it.
  self.unique_name = g_dbus_connection_get_unique_name(self.bus);
  self.info = g_dbus_node_info_new_for_xml(kInterfacesXml, &err);
  if (!self.info) return fail("bad interface description");
  // The Impl is the subtree's user data, so it must outlive the registration.
  if (!g_dbus_connection_register_subtree(self.bus, kBase, &kSubtree,
                                          G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES,
                                          &self, nullptr, &err))
    return fail("cannot export the accessible objects");
  // Clients ask for a cache of the whole tree first; an empty one has them read
  // each object as they go.
  static const GDBusInterfaceVTable cache_vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         GDBusMethodInvocation* inv, gpointer) {
        g_dbus_method_invocation_return_value(
            inv, g_variant_new_parsed("(@a((so)(so)(so)iiassusau) [],)"));
      },
      nullptr,
      nullptr,
      {nullptr}};
  if (!g_dbus_connection_register_object(
          self.bus, "/org/a11y/atspi/cache",
          g_dbus_node_info_lookup_interface(self.info, "org.a11y.atspi.Cache"), &cache_vtable,
          nullptr, nullptr, &err))
    return fail("cannot export the accessible objects");
  // Embeds the application object with the registry under a five-second timeout. The reply names
  // the desktop, which becomes the application's Parent.
  GVariant* r = g_dbus_connection_call_sync(
      self.bus, "org.a11y.atspi.Registry", kRootPath, "org.a11y.atspi.Socket", "Embed",
      g_variant_new("((so))", self.unique_name.c_str(), kRootPath), G_VARIANT_TYPE("((so))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!r) return fail("the accessibility registry refused the application");
  const gchar *name = nullptr, *path = nullptr;
  g_variant_get(r, "((&s&o))", &name, &path);
  self.desktop_name = name ? name : "";
  self.desktop_path = path ? path : kNullPath;
  g_variant_unref(r);
  return true;
}

}  // namespace

AccessBridge* AccessBridge::get() {
  // Built once on first call. If start fails, null is stored and returned on every later call too.
  static AccessBridge* bridge = []() -> AccessBridge* {
    auto* impl = new Impl;
    impl->context = g_main_context_new();
    if (const char* prg = g_get_prgname()) impl->app_name = prg;
    // Falls back to the name the process was invoked with when GLib has no program name.
    if (impl->app_name.empty()) impl->app_name = program_invocation_short_name;
    std::mutex m;
    std::condition_variable cv;
    std::optional<bool> ok;
    std::string why;
    // The thread lives as long as the process.
    std::thread([&, impl] {
      // Made the thread default before start, so the connection and exports created there deliver
      // their callbacks on this context.
      g_main_context_push_thread_default(impl->context);
      std::string reason;
      const bool started = start(*impl, reason);
      {
        // Notified under the lock: the waiting side owns these and returns at once.
        std::lock_guard lock(m);
        ok = started;
        why = reason;
        cv.notify_all();
      }
      // After a failure the thread ends, and the context is never run.
      if (!started) return;
      GMainLoop* loop = g_main_loop_new(impl->context, FALSE);
      g_main_loop_run(loop);
    }).detach();
    std::unique_lock lock(m);
    // Blocks the first caller until the thread reports whether start succeeded.
    cv.wait(lock, [&] { return ok.has_value(); });
    if (!*ok) {
      engine_core::log::info("engine_platform", "accessibility tree not published",
                             {{"reason", why}});
      return nullptr;
    }
    return new AccessBridge(impl);
  }();
  return bridge;
}

namespace {
// Runs flush on the bus thread once for each queued call.
gboolean flush_idle(gpointer data) {
  impl_of(data)->flush();
  return G_SOURCE_REMOVE;
}

// Tells clients, on the bus thread, that a window came or went.
void post_window_children_changed(AccessBridge::Impl* impl, WindowId id, bool added) {
  // The arguments are allocated on the heap and freed by the destroy callback once the function
  // has run, whether that is at once or later on the bus thread.
  struct Args {
    AccessBridge::Impl* impl;
    WindowId id;
    bool added;
  };
  g_main_context_invoke_full(
      impl->context, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* a = static_cast<Args*>(p);
        a->impl->window_children_changed(a->id, a->added);
        return G_SOURCE_REMOVE;
      },
      new Args{impl, id, added}, [](gpointer p) { delete static_cast<Args*>(p); });
}
}  // namespace

void AccessBridge::add_window(WindowId id, const std::shared_ptr<za::WindowAdapter>& adapter) {
  {
    std::lock_guard lock(impl_->mutex);
    // A window id used again replaces its old entry, so its snapshots are dropped and diff starts
    // again from no before snapshot.
    auto& e = impl_->windows[id];
    e = WindowEntry{};
    e.adapter = adapter;
  }
  post_window_children_changed(impl_, id, true);
}

void AccessBridge::remove_window(WindowId id) {
  {
    std::lock_guard lock(impl_->mutex);
    // An unknown id sends no event.
    if (!impl_->windows.erase(id)) return;
  }
  // Wakes any snapshot() waiting on this window, so it returns null.
  impl_->published.notify_all();
  post_window_children_changed(impl_, id, false);
}

// Stores a new snapshot only when something a client sees differs, then queues at most one flush
// on the bus thread.
void AccessBridge::publish(WindowId id, const za::TreeState& tree, AccessWindowInfo info) {
  std::shared_ptr<const Snapshot> last;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->windows.find(id);
    if (it == impl_->windows.end()) return;
    // last is an immutable snapshot held by a shared pointer, so the comparison below runs without
    // the lock.
    last = it->second.current;
  }
  // Most frames change nothing a client sees: no copy, no wake-up.
  if (last && last->info == info && last->tree.root() == tree.root() &&
      last->tree.focus() == tree.focus() && last->tree.nodes() == tree.nodes())
    return;
  auto snap = std::make_shared<Snapshot>(Snapshot{tree, std::move(info)});
  bool schedule = false;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->windows.find(id);
    // The window may have been removed between the two locked sections.
    if (it == impl_->windows.end()) return;
    it->second.current = std::move(snap);
    // A flush already queued will pick up this snapshot too, so only the first publish queues one.
    schedule = !impl_->flush_scheduled;
    impl_->flush_scheduled = true;
  }
  impl_->published.notify_all();
  // g_main_context_invoke hands flush_idle to the bus thread's context, where flush and the events
  // run.
  if (schedule) g_main_context_invoke(impl_->context, flush_idle, impl_);
}

}  // namespace engine_platform

// Window.simulate: synthetic input, node events and window events, delivered through the
// same paths as real input.
#include <nanobind/stl/string.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine_app/clock.h"
#include "engine_py/common/docs.h"
#include "engine_py/common/error.h"
#include "engine_py/events/file_paths.h"
#include "engine_py/events/runtime.h"
#include "engine_py/events/listeners.h"
#include "engine_py/node/node.h"
#include "engine_py/node/node_callbacks.h"
#include "engine_py/window/window.h"
#include "engine_py/common/reentry.h"

namespace nb = nanobind;
namespace in = engine_core::input;
namespace zl = zav::layout;

namespace engine_py {
namespace {

// This fixed list of action names is used to check a11y_action and to list the valid names in its
// error.
constexpr std::array<const char*, 6> kA11yActions = {"increment", "decrement",        "expand",
                                                     "collapse",  "scroll_into_view", "set_value"};

// The keyword fields of one call, consumed one by one.
class Fields {
 public:
  // Missing or None kwargs leave no entries; the entries keep the dict's order, which is the order
  // done() uses when listing leftovers.
  Fields(std::string event, nb::handle kwargs) : event_(std::move(event)) {
    if (!kwargs.is_valid() || kwargs.is_none()) return;
    for (auto [k, v] : nb::borrow<nb::dict>(kwargs))
      entries_.emplace_back(nb::cast<std::string>(k), nb::borrow(v));
  }

  const std::string& event() const { return event_; }
  std::string q() const { return quote_name(event_); }

  // Taking a field removes it, so each field is read at most once and whatever is never read stays
  // behind for done() to report.
  std::optional<nb::object> take(const char* name) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first == name) {
        nb::object v = std::move(it->second);
        entries_.erase(it);
        return v;
      }
    }
    return std::nullopt;
  }

  std::optional<double> f64(const char* name) {
    auto v = take(name);
    if (!v) return std::nullopt;
    // Uses the same number rule as float_arg: bool is refused, ints are widened, and an int too
    // large for a double is reported as not a number.
    if (PyBool_Check(v->ptr()) || !(PyFloat_Check(v->ptr()) || PyLong_Check(v->ptr())))
      throw kind_error(name, "a number");
    double d = PyFloat_AsDouble(v->ptr());
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      throw kind_error(name, "a number");
    }
    return d;
  }

  std::optional<uint64_t> u64(const char* name) {
    auto v = take(name);
    if (!v) return std::nullopt;
    if (PyBool_Check(v->ptr()) || !PyLong_Check(v->ptr()))
      throw kind_error(name, "a non-negative int");
    unsigned long long n = PyLong_AsUnsignedLongLong(v->ptr());
    // 2**64-1 also returns all ones, so only the pending error marks a failure; a comparison with
    // 0 then tells a negative value apart from an oversized one.
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      // A negative int, or one beyond 64 bits: the latter is told its range.
      if (PyObject_RichCompareBool(v->ptr(), nb::int_(0).ptr(), Py_LT) == 1)
        throw kind_error(name, "a non-negative int");
      throw kind_error(name, "an int from 0 to 18446744073709551615");
    }
    return static_cast<uint64_t>(n);
  }

  std::optional<bool> boolean(const char* name) {
    auto v = take(name);
    if (!v) return std::nullopt;
    // Only True or False are accepted, so 1 or 0 are refused.
    if (!PyBool_Check(v->ptr())) throw kind_error(name, "a bool");
    return v->ptr() == Py_True;
  }

  std::optional<std::string> string(const char* name) {
    auto v = take(name);
    if (!v) return std::nullopt;
    if (!PyUnicode_Check(v->ptr())) throw kind_error(name, "a str");
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(v->ptr(), &len);
    // Conversion fails for strings that have no UTF-8 form, such as ones with lone surrogates;
    // that error is cleared and reported as not a str.
    if (!s) {
      PyErr_Clear();
      throw kind_error(name, "a str");
    }
    return std::string(s, static_cast<size_t>(len));
  }

  // Takes four separate flags rather than one field; each missing flag is false, so this always
  // yields a value.
  in::Modifiers modifiers() {
    in::Modifiers m;
    m.shift = boolean("shift").value_or(false);
    m.ctrl = boolean("ctrl").value_or(false);
    m.alt = boolean("alt").value_or(false);
    m.meta = boolean("meta").value_or(false);
    return m;
  }

  void done() const {
    if (entries_.empty()) return;
    std::string names;
    for (const auto& [k, v] : entries_) {
      if (!names.empty()) names += ", ";
      names += k;
    }
    // Example: simulate("click", foo=1) raises "simulate('click') got unexpected field(s): foo",
    // assuming quote_name adds the quotes.
    throw value_error("simulate(" + q() + ") got unexpected field(s): " + names);
  }

  // The error is returned rather than thrown, so callers write `throw kind_error(...)`.
  EngineError kind_error(const char* name, const char* kind) const {
    return value_error("simulate(" + q() + "): `" + name + "` must be " + kind);
  }

 private:
  std::string event_;
  std::vector<std::pair<std::string, nb::object>> entries_;
};

listeners::DeliveryContext context_of(const WindowHandles& h) {
  return {h.tree, h.handlers, h.completions};
}

in::PointerButton pointer_button(const std::optional<std::string>& name) {
  // A missing button defaults to primary.
  if (!name) return in::PointerButton::Primary;
  static const char* const names[] = {"primary", "secondary", "middle", "back", "forward"};
  for (int i = 0; i < 5; ++i)
    if (*name == names[i]) return static_cast<in::PointerButton>(i);
  throw value_error("unknown button " + quote_name(*name) +
                    " -- valid buttons: primary, secondary, middle, back, forward");
}

// The point of a pointer-like event, in window logical pixels.
std::pair<double, double> pointer_point(const WindowHandles& h, NodeId node,
                                        std::optional<double> x, std::optional<double> y,
                                        const Fields& f) {
  auto fail = [&] {
    return value_error("simulate(" + f.q() +
                       ") needs `node`, `x` and `y` (window space), or all three (local to "
                       "node)");
  };
  // Without a node, x and y are window coordinates and both are required.
  if (!node) {
    if (x && y) return {*x, *y};
    throw fail();
  }
  // With a node, x and y must be given together or not at all; when both are omitted the node's
  // centre is used, e.g. a 100x40 node gives the local point (50, 20) before conversion to window
  // space.
  if (x.has_value() != y.has_value()) throw fail();
  auto t = h.tree.borrow();
  // target_node checks only tree membership, so liveness is checked here.
  if (!t->contains(node)) throw EngineError::node_destroyed();
  double lx, ly;
  if (x) {
    lx = *x;
    ly = *y;
  } else {
    const auto& l = t->layout(node);
    lx = l.size.width * 0.5;
    ly = l.size.height * 0.5;
  }
  auto p = t->local_to_window(node, lx, ly);
  return {p.x, p.y};
}

// Runs the inputs through the pipeline under the simulated modifier keys.
void with_modifiers(PyWindow& w, const WindowHandles& h, in::Modifiers m,
                    const std::vector<in::InputEvent>& events) {
  // The modifier state is shared, so it is saved and restored on both normal exit and exception;
  // listeners see the simulated keys only for the length of this call.
  auto& slot = listeners::modifiers_state();
  const auto saved = slot;
  slot = m;
  try {
    for (const auto& ev : events) {
      dispatch::process_input(context_of(h), h, h.root, ev);
      w.state.get();
      text_interaction::process_simulated(h, ev);
    }
  } catch (...) {
    slot = saved;
    throw;
  }
  slot = saved;
}

// One simulated event's fields, read and checked in the order its kind lists them.
enum class FieldKind { Number, Count, Flag, Text, Any, Modifiers, Button, Phase, Paths, Path };

struct Field {
  const char* name;
  FieldKind kind;
  bool required = false;
};

using Value =
    std::variant<std::monostate, double, uint64_t, bool, std::string, nb::object, in::Modifiers,
                 in::PointerButton, in::TouchPhase, std::vector<std::string>>;

// Holds the values read for one event in table order; fields that were not given are stored as
// monostate.
class Args {
 public:
  void add(const char* name, Value v) { values_.emplace_back(name, std::move(v)); }

  template <class T>
  std::optional<T> get(const char* name) const {
    // Returns nullopt both for a missing name and for a stored monostate, because the requested
    // type does not match.
    for (const auto& [n, v] : values_)
      if (std::strcmp(n, name) == 0 && std::holds_alternative<T>(v)) return std::get<T>(v);
    return std::nullopt;
  }

  // A required field, present once the fields have been read.
  template <class T>
  T need(const char* name) const {
    // Precondition: the value is present. This holds for required fields, and for Modifiers,
    // Button and Phase fields, which always yield a value.
    return *get<T>(name);
  }

 private:
  std::vector<std::pair<const char*, Value>> values_;
};

// What a builder delivers into: the window, its handles and the event's target node.
struct Sim {
  PyWindow& w;
  const WindowHandles& h;
  NodeId node;
  const Fields& f;
  // Built once per call from the handles and shared by every builder that delivers directly.
  listeners::DeliveryContext ctx;
};

in::TouchPhase pinch_phase(const std::string& name) {
  if (name == "started") return in::TouchPhase::Started;
  if (name == "moved") return in::TouchPhase::Moved;
  if (name == "ended") return in::TouchPhase::Ended;
  if (name == "cancelled") return in::TouchPhase::Cancelled;
  throw value_error(
      "`trackpad_pinch` `phase` must be \"started\", \"moved\", \"ended\" or "
      "\"cancelled\", got " +
      quote_name(name));
}

std::vector<std::string> path_list(const Fields& f, const nb::object& v) {
  const auto bad = value_error("simulate(" + f.q() + "): `paths` must be a list of str paths");
  // str and bytes are sequences too, so without this check "abc" would be split into three
  // one-letter paths.
  if (PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr())) throw bad;
  // PySequence_Fast accepts any iterable and yields a list or tuple, so a generator of paths is
  // also accepted.
  nb::object seq = nb::steal(PySequence_Fast(v.ptr(), ""));
  if (!seq.is_valid()) {
    PyErr_Clear();
    throw bad;
  }
  std::vector<std::string> paths;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq.ptr(), i);
    // PyOS_FSPath accepts str, bytes and os.PathLike objects; a result that is bytes is rejected
    // by the str check that follows.
    nb::object s = nb::steal(PyOS_FSPath(item));
    if (!s.is_valid() || !PyUnicode_Check(s.ptr())) {
      PyErr_Clear();
      throw bad;
    }
    auto path = file_paths::path_from_py(s);
    if (!path) throw bad;
    paths.push_back(std::move(*path));
  }
  return paths;
}

template <class T>
Value or_none(std::optional<T> v) {
  if (!v) return std::monostate{};
  return std::move(*v);
}

// Turns one table entry into a Value; absent optional fields become monostate, except Modifiers,
// Button and Phase, which always fill in defaults (no keys pressed, primary, "moved").
Value read_field(Fields& f, const Field& d) {
  switch (d.kind) {
    case FieldKind::Number:
      return or_none(f.f64(d.name));
    case FieldKind::Count:
      return or_none(f.u64(d.name));
    case FieldKind::Flag:
      return or_none(f.boolean(d.name));
    case FieldKind::Text:
      return or_none(f.string(d.name));
    case FieldKind::Any:
      return or_none(f.take(d.name));
    case FieldKind::Modifiers:
      return f.modifiers();
    case FieldKind::Button:
      return pointer_button(f.string(d.name));
    case FieldKind::Phase:
      return pinch_phase(f.string(d.name).value_or("moved"));
    case FieldKind::Paths: {
      auto v = f.take(d.name);
      if (!v) return std::monostate{};
      return path_list(f, *v);
    }
    case FieldKind::Path: {
      auto v = f.take(d.name);
      if (!v) return std::monostate{};
      auto path = PyUnicode_Check(v->ptr()) ? file_paths::path_from_py(*v) : std::nullopt;
      if (!path) throw f.kind_error(d.name, "a str path");
      return std::move(*path);
    }
  }
  // Reached only if d.kind holds a value outside the enum.
  return std::monostate{};
}

// ---- builders: one per kind of event, each given its fields already read and checked

void run_inputs(Sim& s, const Args& a, std::vector<in::InputEvent> events) {
  with_modifiers(s.w, s.h, a.need<in::Modifiers>("modifiers"), events);
}

std::pair<double, double> point_of(const Sim& s, const Args& a) {
  return pointer_point(s.h, s.node, a.get<double>("x"), a.get<double>("y"), s.f);
}

template <bool Down>
void build_button(Sim& s, const Args& a) {
  auto p = point_of(s, a);
  auto button = a.need<in::PointerButton>("button");
  if (Down)
    run_inputs(s, a, {in::PointerDown{button, p.first, p.second}});
  else
    run_inputs(s, a, {in::PointerUp{button, p.first, p.second}});
}

void build_move(Sim& s, const Args& a) {
  auto p = point_of(s, a);
  run_inputs(s, a, {in::PointerMove{p.first, p.second}});
}

template <in::PointerButton B>
void build_click(Sim& s, const Args& a) {
  auto p = point_of(s, a);
  // Press and release happen at the same point and share one modifier state in one with_modifiers
  // pass.
  run_inputs(s, a, {in::PointerDown{B, p.first, p.second}, in::PointerUp{B, p.first, p.second}});
}

void build_wheel(Sim& s, const Args& a) {
  auto p = point_of(s, a);
  auto dx = a.get<double>("delta_x");
  auto dy = a.get<double>("delta_y");
  // Both deltas are negated before dispatch, and a missing one becomes -0.0; e.g. delta_y=3 is
  // sent as -3.
  run_inputs(s, a, {in::Wheel{p.first, p.second, true, dx ? -*dx : -0.0, dy ? -*dy : -0.0}});
}

void build_leave(Sim& s, const Args&) {
  // This path bypasses with_modifiers and text_interaction, so no modifier state is applied.
  dispatch::process_input(s.ctx, s.h, s.h.root, in::PointerLeave{});
}

template <in::TouchPhase Phase>
void build_touch(Sim& s, const Args& a) {
  auto p = point_of(s, a);
  // A missing touch id defaults to 0, so touches given without an id share one id.
  auto id = a.get<uint64_t>("id").value_or(0);
  const in::InputEvent touch = in::Touch{Phase, id, p.first, p.second};
  dispatch::process_input(s.ctx, s.h, s.h.root, touch);
  // Touches go to text_interaction as well, but without setting any modifier state.
  text_interaction::process_simulated(s.h, touch);
}

void build_pinch(Sim& s, const Args& a) {
  auto p = point_of(s, a);
  auto delta = a.get<double>("delta").value_or(0.0);
  auto phase = a.need<in::TouchPhase>("phase");
  dispatch::process_input(s.ctx, s.h, s.h.root, in::Pinch{phase, delta, p.first, p.second});
}

void check_paths(const Fields& f, const Args& a) {
  auto paths = a.get<std::vector<std::string>>("paths");
  // An empty paths list counts as missing; this runs before done(), so the missing-field error is
  // raised ahead of any unknown-field error.
  if ((!paths || paths->empty()) && !a.get<std::string>("path"))
    throw value_error("simulate(" + f.q() + ") needs `paths` or `path`");
}

template <bool Drop>
void build_files(Sim& s, const Args& a) {
  auto paths = a.get<std::vector<std::string>>("paths").value_or(std::vector<std::string>{});
  // A single path is appended after the paths list; one event is sent per path, then the file
  // state is flushed once.
  if (auto path = a.get<std::string>("path")) paths.push_back(std::move(*path));
  auto p = point_of(s, a);
  for (auto& path : paths) {
    if (Drop)
      dispatch::process_input(s.ctx, s.h, s.h.root, in::FileDrop{p.first, p.second, path});
    else
      dispatch::process_input(s.ctx, s.h, s.h.root, in::FileHover{p.first, p.second, path});
  }
  files::flush(s.ctx, s.h, s.h.root);
}

void build_file_cancel(Sim& s, const Args&) {
  dispatch::process_input(s.ctx, s.h, s.h.root, in::FileHoverCancel{});
  files::flush(s.ctx, s.h, s.h.root);
}

void build_link(Sim& s, const Args& a) {
  auto href = a.need<std::string>("href");
  listeners::deliver(s.ctx, EventType::Link, s.node, std::nullopt,
                     [&](Event& ev) { ev.href = href; });
}

// The inputs one simulated key press or release makes: the key itself, then its named
// key, its clipboard command or shortcut, or the text it types.
std::vector<in::InputEvent> key_inputs(bool press, bool repeat, const std::string& key,
                                       const in::Modifiers& m) {
  // Example: ctrl+"V" gives KeyInput then Paste; ctrl+shift+"c" gives TerminalCopy; ctrl+"q" gives
  // Shortcut('q'); "é" with no modifiers gives KeyInput then Text.
  std::vector<in::InputEvent> list;
  list.push_back(in::KeyInput{press, repeat, key});
  // Named keys take precedence, so a name key_from_name recognises never produces text or
  // shortcuts, and it produces its KeyDown or KeyUp on release too.
  if (auto named = in::key_from_name(key)) {
    if (press)
      list.push_back(in::KeyDown{*named, m.shift});
    else
      list.push_back(in::KeyUp{*named, m.shift});
  } else if (press && m.ctrl && key.size() == 1 &&
             std::isalpha(static_cast<unsigned char>(key[0]))) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    if (c == 'x')
      list.push_back(in::Cut{});
    else if (c == 'v')
      list.push_back(in::Paste{});
    else if (c == 'c' && m.shift)
      list.push_back(in::TerminalCopy{});
    else if (c == 'c')
      list.push_back(in::Copy{});
    else
      list.push_back(in::Shortcut{static_cast<char32_t>(c)});
  } else if (press && !m.ctrl && !m.alt && !m.meta) {
    // Exactly one Unicode scalar value.
    size_t scalars = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (two bytes)
    // counts as 1 and "ab" counts as 2.
    for (unsigned char c : key)
      if ((c & 0xC0) != 0x80) ++scalars;
    if (scalars == 1) list.push_back(in::Text{key});
  }
  return list;
}

template <bool Press>
void build_key(Sim& s, const Args& a) {
  auto m = a.need<in::Modifiers>("modifiers");
  auto repeat = a.get<bool>("repeat").value_or(false);
  // The same modifiers both choose the derived inputs and stay in place while those inputs are
  // dispatched.
  with_modifiers(s.w, s.h, m, key_inputs(Press, repeat, a.need<std::string>("key"), m));
}

void build_input(Sim& s, const Args& a) {
  dispatch::process_input(s.ctx, s.h, s.h.root, in::Text{a.need<std::string>("text")});
}

void build_focus(Sim& s, const Args&) {
  std::optional<Tree::FocusChange> change;
  {
    // The tree borrow ends with this block, so focus listeners run in route_focus while the tree
    // is no longer borrowed.
    auto t = s.h.tree.borrow_mut();
    change = t->set_focus_to(s.node);
  }
  if (change) listeners::route_focus(s.ctx, change->first, change->second);
}

void build_unfocus(Sim& s, const Args&) {
  std::optional<Tree::FocusChange> change;
  {
    auto t = s.h.tree.borrow_mut();
    // Focus is cleared only when this node holds it; otherwise nothing is delivered.
    if (t->focused == s.node) change = t->clear_focus();
  }
  if (change) listeners::route_focus(s.ctx, change->first, NodeId::none());
}

void build_a11y_action(Sim& s, const Args& a) {
  auto action = a.need<std::string>("action");
  nb::object value = a.get<nb::object>("value").value_or(nb::none());
  bool ok = false;
  // Every name is compared with no early exit; ok is true if any name matched.
  for (const char* name : kA11yActions) ok |= action == name;
  if (!ok)
    throw value_error("unknown a11y action " + quote_name(action) +
                      " -- valid actions: " + joined(kA11yActions));
  listeners::deliver_a11y_action(s.ctx, s.node, action, value);
  listeners::fire_scroll_changes(s.ctx);
}

void build_resize(Sim& s, const Args& a) {
  auto width = a.need<double>("width");
  auto height = a.need<double>("height");
  // Written as a negated conjunction so that NaN, which fails every comparison, is rejected too.
  if (!(std::isfinite(width) && width >= 0 && std::isfinite(height) && height >= 0))
    throw value_error("`resize` needs a finite, non-negative width and height");
  const auto& h = s.h;
  const double scale = h.scale.get();
  // Converts logical size to physical pixels; e.g. width 100.4 at scale 2 gives round(200.8) =
  // 201; results that are not positive, NaN included, become 0, and anything at or past 2^32-1 is
  // clamped to the uint32 maximum.
  auto px = [&](double v) -> uint32_t {
    double r = std::round(v * scale);
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(r);
  };
  h.width.set(px(width));
  h.height.set(px(height));
  {
    auto t = h.tree.borrow_mut();
    // The tree gets the logical size; the block releases the borrow before window listeners run.
    t->dispatch(h.root, in::Resize{static_cast<float>(width), static_cast<float>(height)});
  }
  listeners::deliver_window(h.window_listeners, WindowEventType::Resize, [&](Event& ev) {
    ev.width = width;
    ev.height = height;
  });
}

void build_color_scheme(Sim& s, const Args& a) {
  auto dark = a.need<bool>("dark");
  listeners::deliver_window(s.h.window_listeners, WindowEventType::ColorScheme,
                            [&](Event& ev) { ev.dark = dark; });
}

template <bool ReducedMotion>
void build_preference(Sim& s, const Args& a) {
  auto value = a.need<bool>("value");
  listeners::deliver_window(
      s.h.window_listeners,
      ReducedMotion ? WindowEventType::ReducedMotion : WindowEventType::HighContrast,
      [&](Event& ev) {
        if (ReducedMotion)
          ev.reduced_motion = value;
        else
          ev.high_contrast = value;
      });
}

void build_scale_factor(Sim& s, const Args& a) {
  auto scale = a.need<double>("scale_factor");
  listeners::deliver_window(s.h.window_listeners, WindowEventType::ScaleFactor,
                            [&](Event& ev) { ev.scale_factor = scale; });
}

template <WindowEventType Type>
void build_plain_window_event(Sim& s, const Args&) {
  listeners::deliver_window(s.h.window_listeners, Type);
}

void refuse_change(const Fields&, const Args&) {
  throw value_error(
      "`change` fires when a text_input's text changes -- simulate `input` or `key_down` "
      "instead");
}

template <bool Maximized>
void build_window_state(Sim& s, const Args& a) {
  auto v = a.need<bool>(Maximized ? "maximized" : "active");
  // The stored flag and the event type are picked from the template parameter together with the
  // field name.
  listeners::update_window_state(s.h.window_listeners,
                                 Maximized ? s.h.pending_maximize : s.h.active, v,
                                 Maximized ? WindowEventType::Maximized : WindowEventType::Active);
}

void build_titlebar_inset(Sim& s, const Args& a) {
  listeners::update_titlebar_inset(s.h.window_listeners, s.h.titlebar_inset,
                                   a.need<double>("height"), a.need<double>("width"));
}

void build_gpu_lost(Sim& s, const Args& a) {
  // A missing reason is delivered as "unknown", while a missing message stays empty.
  auto reason = a.get<std::string>("reason").value_or("unknown");
  auto message = a.get<std::string>("message");
  listeners::deliver_window(s.h.window_listeners, WindowEventType::GpuLost, [&](Event& ev) {
    ev.reason = reason;
    ev.message = message;
  });
}

void build_gpu_error(Sim& s, const Args& a) {
  auto message = a.need<std::string>("message");
  listeners::deliver_window(s.h.window_listeners, WindowEventType::GpuError,
                            [&](Event& ev) { ev.message = message; });
}

void build_gpu_stalled(Sim& s, const Args& a) {
  auto seconds = a.need<double>("seconds");
  listeners::deliver_window(s.h.window_listeners, WindowEventType::GpuStalled,
                            [&](Event& ev) { ev.seconds = seconds; });
}

// One kind of simulated event: its name, whether it needs a target node, its fields in the
// order they are read, a check of the fields taken together (before unknown fields are
// reported) and the builder that delivers it.
struct EventKind {
  const char* name;
  bool needs_node;
  std::vector<Field> fields;
  void (*check)(const Fields&, const Args&);
  void (*build)(Sim&, const Args&);
};

Field opt(const char* name, FieldKind kind) { return {name, kind, false}; }
Field req(const char* name, FieldKind kind) { return {name, kind, true}; }

// The table is built once, on the first call; its order is both the lookup order and the order of
// names in the unknown-event error.
const std::vector<EventKind>& event_kinds() {
  using K = FieldKind;
  const Field mods = opt("modifiers", K::Modifiers);
  const Field x = opt("x", K::Number), y = opt("y", K::Number);
  const Field button = opt("button", K::Button), id = opt("id", K::Count);
  const Field paths = opt("paths", K::Paths), path = opt("path", K::Path);
  using P = in::TouchPhase;
  using W = WindowEventType;
  static const std::vector<EventKind> kinds = {
      {"pointer_down", false, {mods, x, y, button}, nullptr, build_button<true>},
      {"pointer_up", false, {mods, x, y, button}, nullptr, build_button<false>},
      {"pointer_move", false, {mods, x, y}, nullptr, build_move},
      {"pointer_enter", false, {mods, x, y}, nullptr, build_move},
      {"pointer_leave", false, {}, nullptr, build_leave},
      {"touch_start", false, {x, y, id}, nullptr, build_touch<P::Started>},
      {"touch_move", false, {x, y, id}, nullptr, build_touch<P::Moved>},
      {"touch_end", false, {x, y, id}, nullptr, build_touch<P::Ended>},
      {"touch_cancel", false, {x, y, id}, nullptr, build_touch<P::Cancelled>},
      {"trackpad_pinch",
       false,
       {x, y, opt("delta", K::Number), opt("phase", K::Phase)},
       nullptr,
       build_pinch},
      {"file_hover", false, {x, y, paths, path}, check_paths, build_files<false>},
      {"file_hover_cancel", false, {}, nullptr, build_file_cancel},
      {"file_drop", false, {x, y, paths, path}, check_paths, build_files<true>},
      {"link", true, {req("href", K::Text)}, nullptr, build_link},
      {"click", false, {mods, x, y}, nullptr, build_click<in::PointerButton::Primary>},
      {"secondary_click", false, {mods, x, y}, nullptr, build_click<in::PointerButton::Secondary>},
      {"wheel",
       false,
       {mods, x, y, opt("delta_x", K::Number), opt("delta_y", K::Number)},
       nullptr,
       build_wheel},
      {"key_down",
       false,
       {mods, req("key", K::Text), opt("repeat", K::Flag)},
       nullptr,
       build_key<true>},
      {"key_up",
       false,
       {mods, req("key", K::Text), opt("repeat", K::Flag)},
       nullptr,
       build_key<false>},
      {"input", false, {req("text", K::Text)}, nullptr, build_input},
      {"focus", true, {}, nullptr, build_focus},
      {"unfocus", true, {}, nullptr, build_unfocus},
      {"a11y_action",
       true,
       {req("action", K::Text), opt("value", K::Any)},
       nullptr,
       build_a11y_action},
      {"resize", false, {req("width", K::Number), req("height", K::Number)}, nullptr, build_resize},
      {"color_scheme", false, {req("dark", K::Flag)}, nullptr, build_color_scheme},
      {"reduced_motion", false, {req("value", K::Flag)}, nullptr, build_preference<true>},
      {"high_contrast", false, {req("value", K::Flag)}, nullptr, build_preference<false>},
      {"scale_factor", false, {req("scale_factor", K::Number)}, nullptr, build_scale_factor},
      {"close_requested", false, {}, nullptr, build_plain_window_event<W::CloseRequested>},
      {"closed", false, {}, nullptr, build_plain_window_event<W::Closed>},
      {"change", false, {}, refuse_change, nullptr},
      {"maximized", false, {req("maximized", K::Flag)}, nullptr, build_window_state<true>},
      {"active", false, {req("active", K::Flag)}, nullptr, build_window_state<false>},
      {"titlebar_inset",
       false,
       {req("height", K::Number), req("width", K::Number)},
       nullptr,
       build_titlebar_inset},
      {"gpu_lost",
       false,
       {opt("reason", K::Text), opt("message", K::Text)},
       nullptr,
       build_gpu_lost},
      {"gpu_error", false, {req("message", K::Text)}, nullptr, build_gpu_error},
      {"gpu_stalled", false, {req("seconds", K::Number)}, nullptr, build_gpu_stalled},
  };
  return kinds;
}

const EventKind& event_kind(const std::string& event) {
  std::string names;
  for (const auto& k : event_kinds()) {
    // Names are collected only until a match is found; the full list is needed only when the event
    // is unknown.
    if (event == k.name) return k;
    if (!names.empty()) names += ", ";
    names += k.name;
  }
  throw value_error("simulate can't deliver " + quote_name(event) + " -- valid events: " + names);
}

NodeId target_node(const WindowHandles& h, nb::handle node_obj) {
  // A missing or None node yields an empty NodeId, which the kinds that need a node reject later.
  if (!node_obj.is_valid() || node_obj.is_none()) return NodeId{};
  if (!nb::isinstance<PyNode>(node_obj))
    throw type_error("argument 'node': expected Node, got " + type_name_of(node_obj));
  NodeState* s = node_state_of(node_obj);
  if (!s->tree.same(h.tree)) throw EngineError::foreign_node();
  return s->id;
}

void simulate(PyWindow& w, const std::string& event, nb::handle node_obj, nb::kwargs kwargs) {
  ReentryGuard reentry("simulate");
  auto g = w.flag.borrow();
  auto& h = w.state.get().handles;
  NodeId node = target_node(h, node_obj);
  {
    const double scale = h.scale.get();
    engine_core::tree::AvailableSize available{
        zl::AvailableSpace::definite(static_cast<float>(h.width.get() / scale)),
        zl::AvailableSpace::definite(static_cast<float>(h.height.get() / scale))};
    node_callbacks::layout(h.tree, h.root, available, h.handlers, h.completions);
  }
  Fields f(event, kwargs);
  // An unknown event is reported before any field check, but only after the node argument has been
  // checked.
  const EventKind& kind = event_kind(event);
  if (kind.needs_node && !node) throw value_error("simulate(" + f.q() + ") needs `node`");
  Args args;
  // Fields are read in table order, so the first bad field in that order is the one reported.
  for (const Field& d : kind.fields) {
    Value v = read_field(f, d);
    if (d.required && std::holds_alternative<std::monostate>(v))
      throw value_error("simulate(" + f.q() + ") needs `" + d.name + "`");
    args.add(d.name, std::move(v));
  }
  // The kind's own check runs before done(); "change" has only a check, and refuse_change always
  // throws, so its null builder is never called.
  if (kind.check) kind.check(f, args);
  f.done();
  Sim sim{w, h, node, f, context_of(h)};
  kind.build(sim, args);
}

}  // namespace

void bind_window_input(nb::class_<PyWindow>& cls) {
  // Every extra keyword argument is gathered into kwargs and read by Fields.
  cls.def("simulate", &simulate, nb::arg("event"), nb::arg("node") = nb::none(), nb::arg("fields"),
          docs::kSimulate);
}

}  // namespace engine_py

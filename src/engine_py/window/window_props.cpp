// Window.set and Window.get over the window property vocabulary.
#include "engine_py/common/args.h"
#include "engine_py/window/window_props.h"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine_platform/chrome.h"
#include "engine_platform/shell.h"
#include "engine_py/common/docs.h"
#include "engine_py/common/error.h"
#include "engine_py/window/window.h"
#include "engine_py/common/reentry.h"

namespace nb = nanobind;
namespace ep = engine_platform;

namespace engine_py {
namespace window_props {
namespace {

// The names Window.get accepts, as one ", "-separated string that also goes into error messages.
// readable() splits this same string to check a name.
constexpr const char* kReadable =
    "width, height, title, scale_factor, dark, reduced_motion, high_contrast, partial_redraw, "
    "partial_redraw_active, show_damage, profile_nodes, glyph_cache, decorations, maximized, "
    "minimized, active, fullscreen, min_width, min_height, platform, resize_border, "
    "system_menu, titlebar_inset, native_controls, gpu_watchdog, present_mode, dpi_scaling, "
    "transparent, transparent_active, blur_behind, click_through";
// The names Window.set accepts, shown in its error messages; parse_one, not this string, decides
// what a set call takes.
constexpr const char* kSettable =
    "title, partial_redraw, show_damage, profile_nodes, glyph_cache, decorations, fullscreen, "
    "min_width, min_height, icon, resize_border, system_menu, gpu_watchdog, present_mode, "
    "dpi_scaling, transparent, blur_behind, click_through";
// Names that get reads but set refuses. parse_one checks them only after every settable name, so
// the error says read-only instead of unknown.
constexpr std::string_view kReadOnly[] = {
    "width",     "height",       "active",         "platform",        "maximized",
    "minimized", "scale_factor", "titlebar_inset", "native_controls", "transparent_active"};

using args::utf8_of;

// Wraps a name for error messages, e.g. "title" becomes "window property `title`".
std::string prop(std::string_view name) { return "window property `" + std::string(name) + "`"; }

// A Python float for a finite or non-finite number; none when `v` does not convert or is
// a bool.
std::optional<double> number_of(nb::handle v) {
  // Bool is refused because it is an int subclass and would read as 1.0 or 0.0; str and bytes are
  // refused up front, and anything else PyFloat_AsDouble can convert passes.
  if (PyBool_Check(v.ptr()) || PyUnicode_Check(v.ptr()) || PyBytes_Check(v.ptr()))
    return std::nullopt;
  double d = PyFloat_AsDouble(v.ptr());
  // -1.0 is also a valid result, so only a set Python error marks failure; it is cleared because
  // each caller raises its own message.
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  // NaN and infinities come back unchanged; each caller checks finiteness itself.
  return d;
}

// A positive u32 from an int (not a bool); none otherwise.
std::optional<uint32_t> positive_u32(nb::handle v) {
  // A real int is required rather than anything convertible, so 16.0 is refused.
  if (PyBool_Check(v.ptr()) || !PyLong_Check(v.ptr())) return std::nullopt;
  int overflow = 0;
  // The overflow flag reports ints beyond long long without raising, so those reach the range
  // check below.
  long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
  if (x == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Accepts 1 to 4294967295 only: 0, negatives and anything past the u32 range give none.
  if (overflow != 0 || x <= 0 || x > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<uint32_t>(x);
}

}  // namespace

// Validates the (rgba, width, height) value and copies its pixels into a WindowIcon that no longer
// refers to the Python object. Every refusal raises the same message except a size mismatch, which
// names the byte counts.
WindowIcon parse_icon(nb::handle value) {
  auto bad = [] {
    return value_error(
        "window property `icon` must be (rgba, width, height): RGBA8 bytes and two "
        "positive ints, or None");
  };
  // Only a tuple or list of exactly three items; other sequences are refused.
  if (!(PyTuple_Check(value.ptr()) || PyList_Check(value.ptr())) ||
      PySequence_Size(value.ptr()) != 3)
    throw bad();
  nb::object parts[3];
  for (int i = 0; i < 3; ++i) {
    // PySequence_GetItem returns a new reference, so steal takes ownership; a failed get leaves a
    // Python error that is cleared before the ValueError.
    parts[i] = nb::steal(PySequence_GetItem(value.ptr(), i));
    if (!parts[i].is_valid()) {
      PyErr_Clear();
      throw bad();
    }
  }
  PyObject* data = parts[0].ptr();
  // str is refused by name; any other object must expose the buffer protocol, e.g. bytes,
  // bytearray or memoryview.
  if (PyUnicode_Check(data) || !PyObject_CheckBuffer(data)) throw bad();
  auto w = positive_u32(parts[1]);
  auto h = positive_u32(parts[2]);
  if (!w || !h) throw bad();
  Py_buffer view;
  // PyBUF_CONTIG_RO asks for one contiguous read-only block, so view.buf and view.len describe
  // every byte copied below.
  if (PyObject_GetBuffer(data, &view, PyBUF_CONTIG_RO) != 0) {
    PyErr_Clear();
    throw bad();
  }
  // Four bytes per pixel, counted in 64 bits: 16x16 needs 16*16*4 = 1024 bytes, and a 1000-byte
  // buffer is refused naming both numbers.
  const uint64_t need = uint64_t{*w} * uint64_t{*h} * 4u;
  const uint64_t got = static_cast<uint64_t>(view.len);
  if (need != got) {
    // Throwing skips the release after the copy, so this path releases the buffer itself.
    PyBuffer_Release(&view);
    throw value_error("window property `icon`: " + std::to_string(*w) + "x" + std::to_string(*h) +
                      " needs " + std::to_string(need) + " bytes of RGBA8, got " +
                      std::to_string(got));
  }
  WindowIcon icon;
  const auto* p = static_cast<const uint8_t*>(view.buf);
  // Copies the bytes, so the icon keeps its pixels after the buffer is released.
  icon.rgba.assign(p, p + view.len);
  icon.width = *w;
  icon.height = *h;
  PyBuffer_Release(&view);
  return icon;
}

// Shared by min_width, min_height and resize_border: any finite number >= 0; bools and strings are
// refused.
double parse_min_edge(std::string_view name, nb::handle value) {
  auto d = number_of(value);
  // NaN fails isfinite, so it cannot slip past the < 0 test.
  if (!d || !std::isfinite(*d) || *d < 0) throw value_error(prop(name) + " must be a number >= 0");
  return *d == 0 ? 0.0 : *d;  // -0.0 reads back as 0.0
}

// None gives an empty value, which set stores and get reads back as None; anything else must be a
// finite positive number of seconds.
std::optional<double> parse_watchdog(std::string_view name, nb::handle value) {
  if (value.is_none()) return std::nullopt;
  auto d = number_of(value);
  // 2^64 seconds and more fit no watchdog duration: refused like any other bad value.
  if (!d || !std::isfinite(*d) || !(*d > 0) || *d >= 18446744073709551616.0)
    throw value_error(prop(name) + " must be a number of seconds > 0, or None");
  return *d;
}

// Only the exact strings "vsync" and "low_latency"; other types, other strings and a str that
// fails UTF-8 encoding all raise the same error.
PresentChoice parse_present_mode(std::string_view name, nb::handle value) {
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
    // A str with lone surrogates fails UTF-8 conversion; its error is cleared and the call falls
    // through to the ValueError.
    if (!s) PyErr_Clear();
    std::string_view v = s ? std::string_view(s, static_cast<size_t>(n)) : std::string_view();
    if (s && v == "vsync") return PresentChoice::Vsync;
    if (s && v == "low_latency") return PresentChoice::LowLatency;
  }
  throw value_error(prop(name) + " must be \"vsync\" or \"low_latency\"");
}

}  // namespace window_props

namespace {

using window_props::PresentChoice;

// The parsed values of one Window.set call.
struct Pending {
  // Each member stays empty unless its name was passed to this set call; apply only touches
  // members that hold a value.
  std::optional<std::string> title;
  std::optional<bool> partial_redraw, show_damage, profile_nodes, glyph_cache, decorations,
      fullscreen, transparent, blur_behind, click_through, dpi_scaling, system_menu;
  std::optional<double> min_width, min_height, resize_border;
  // Outer optional: whether gpu_watchdog was passed; inner: the seconds, empty when None was
  // passed.
  std::optional<std::optional<double>> gpu_watchdog;
  std::optional<PresentChoice> present_mode;
  // Outer optional: whether icon was passed; inner: the new icon, empty when None was passed.
  std::optional<std::optional<WindowIcon>> icon;
};

// Routes each boolean property to its Pending member; any other name gets nullptr, so parse_one
// tries its remaining branches.
std::optional<bool>* bool_slot(Pending& p, std::string_view name) {
  if (name == "partial_redraw") return &p.partial_redraw;
  if (name == "show_damage") return &p.show_damage;
  if (name == "profile_nodes") return &p.profile_nodes;
  if (name == "glyph_cache") return &p.glyph_cache;
  if (name == "decorations") return &p.decorations;
  if (name == "fullscreen") return &p.fullscreen;
  if (name == "transparent") return &p.transparent;
  if (name == "blur_behind") return &p.blur_behind;
  if (name == "click_through") return &p.click_through;
  if (name == "dpi_scaling") return &p.dpi_scaling;
  if (name == "system_menu") return &p.system_menu;
  return nullptr;
}

// Parses one keyword into `p` or throws. set runs it over every keyword before apply, so one bad
// value leaves the window unchanged.
void parse_one(Pending& p, const std::string& name, nb::handle v) {
  namespace wp = window_props;
  if (name == "title") {
    if (!PyUnicode_Check(v.ptr())) throw value_error("window property `title` must be a str");
    bool exact = false;
    // utf8_of reports through `exact` whether the text converted without loss; a lone surrogate
    // makes it false and the call fails.
    p.title = window_props::utf8_of(v, &exact);
    if (!exact)
      throw value_error(
          "window property `title` must be a str of valid Unicode (no lone surrogates)");
  } else if (auto* slot = bool_slot(p, name)) {
    // Only True or False; 1 and 0 are refused though bool is an int subclass.
    if (!PyBool_Check(v.ptr())) throw value_error("window property `" + name + "` must be a bool");
    *slot = v.ptr() == Py_True;
  } else if (name == "min_width") {
    p.min_width = wp::parse_min_edge(name, v);
  } else if (name == "min_height") {
    p.min_height = wp::parse_min_edge(name, v);
  } else if (name == "resize_border") {
    p.resize_border = wp::parse_min_edge(name, v);
  } else if (name == "gpu_watchdog") {
    p.gpu_watchdog = wp::parse_watchdog(name, v);
  } else if (name == "present_mode") {
    p.present_mode = wp::parse_present_mode(name, v);
  } else if (name == "icon") {
    // None stores an empty inner icon, which apply passes on as a null icon; anything else must
    // parse as an icon.
    if (v.is_none())
      p.icon = std::optional<WindowIcon>();
    else
      p.icon = std::optional<WindowIcon>(wp::parse_icon(v));
  } else if (std::find(std::begin(window_props::kReadOnly), std::end(window_props::kReadOnly),
                       name) != std::end(window_props::kReadOnly)) {
    // A known read-only name: the message says so and lists what is settable.
    throw value_error("window property `" + name +
                      "` is read-only -- settable: " + window_props::kSettable);
  } else {
    // quote_name formats the name as given; kSettable lists what would be accepted.
    throw value_error("unknown window property " + quote_name(name) +
                      " -- settable: " + window_props::kSettable);
  }
}

// Stores each parsed value in the handles and, when the OS window exists, also sends it to the OS
// window. Before the window opens, values are only stored, and get reads them back from there.
void apply(WindowState& st, Pending& p) {
  WindowHandles& h = st.handles;
  // Taken once, so every step below sees the same OS window, or none before the window opens.
  const std::shared_ptr<ep::OsWindow> os = h.os_window.get();
  // The refusals come first, so that a refused call changes nothing. Pointer pass-through
  // can only be refused by trying it, and it is the one OS change made before the others.
  if (p.transparent && os)
    throw value_error(
        "window property `transparent` can only be set before the window opens "
        "(App.run())");
  if (p.click_through && os) {
    // The OS call takes hit-testing, the inverse of click-through: click_through=True turns
    // hit-testing off.
    if (auto err = os->set_cursor_hittest(!*p.click_through))
      throw value_error("window property `click_through` isn't supported here: " + *err);
  }
  if (p.title) {
    if (os) os->set_title(*p.title);
    // The title is kept in the state even without an OS window; get reads it from there.
    st.title = std::move(*p.title);
  }
  if (p.partial_redraw) h.partial_redraw.set(*p.partial_redraw);
  if (p.show_damage) h.show_damage.set(*p.show_damage);
  if (p.profile_nodes) h.profile_nodes.set(*p.profile_nodes);
  if (p.glyph_cache) {
    h.glyph_cache.set(*p.glyph_cache);
    // Marks the tree changed after switching the glyph cache, as the dpi_scaling step does below.
    h.tree.borrow_mut()->changed = true;
  }
  if (p.decorations) {
    if (os) ep::titlebar::set_decorations(os.get(), *p.decorations);
    h.decorations.set(*p.decorations);
  }
  if (p.gpu_watchdog) h.gpu_watchdog.set(*p.gpu_watchdog);
  if (p.present_mode) h.present_mode.set(static_cast<uint8_t>(*p.present_mode));
  if (p.transparent) h.transparent.set(*p.transparent);
  if (p.blur_behind) {
    if (os) os->set_blur(*p.blur_behind);
    h.blur_behind.set(*p.blur_behind);
  }
  if (p.click_through) h.click_through.set(*p.click_through);
  if (p.dpi_scaling) {
    h.dpi_scaling.set(*p.dpi_scaling);
    // On uses the OS scale factor, off or no OS window uses 1.0: True on a 1.5 display sets scale
    // 1.5, False sets 1.0. A NaN, infinite or non-positive factor also becomes 1.0.
    double factor = (*p.dpi_scaling && os) ? os->scale_factor() : 1.0;
    if (!std::isfinite(factor) || !(factor > 0)) factor = 1.0;
    // scale is only written when the value differs.
    if (factor != h.scale.get()) h.scale.set(factor);
    h.tree.borrow_mut()->changed = true;
  }
  if (p.resize_border) h.resize_border.set(*p.resize_border);
  if (p.system_menu) h.system_menu.set(*p.system_menu);
  if (p.fullscreen) {
    if (os) os->set_fullscreen(*p.fullscreen);
    h.fullscreen.set(*p.fullscreen);
  }
  if (p.min_width || p.min_height) {
    // A call may give one edge only; the other keeps its stored value, e.g. min_width=300 over a
    // stored (0, 200) gives (300, 200).
    auto [mw, mh] = h.min_size.get();
    if (p.min_width) mw = *p.min_width;
    if (p.min_height) mh = *p.min_height;
    h.min_size.set({mw, mh});
    if (os) {
      // Both edges at 0 remove the OS minimum instead of setting 0x0.
      if (mw == 0 && mh == 0)
        os->set_min_inner_size(std::nullopt);
      else
        os->set_min_inner_size(std::make_pair(mw, mh));
      // Runs only with an OS window, after the new minimum has been handed to it.
      window_props::grow_to_minimum(h);
    }
  }
  if (p.icon) {
    if (os) {
      if (*p.icon) {
        // The ep::Icon is built from the parsed icon before that icon is moved into the handles.
        ep::Icon icon{(*p.icon)->rgba, (*p.icon)->width, (*p.icon)->height};
        os->set_icon(&icon);
      } else {
        os->set_icon(nullptr);
      }
    }
    // Stores an empty value when None was passed.
    h.icon.set(std::move(*p.icon));
  }
}

// An unknown tri-state reading becomes None, a known one a Python bool.
nb::object opt_bool(std::optional<bool> v) {
  if (!v) return nb::none();
  return nb::bool_(*v);
}

// Reads one property for get, preferring live OS state where an OS window exists and the values
// kept in the handles otherwise.
nb::object read(const WindowState& st, std::string_view name) {
  const WindowHandles& h = st.handles;
  const std::shared_ptr<ep::OsWindow> os = h.os_window.get();
  auto is = [&](std::string_view n) { return name == n; };
  // width and height are kept in physical pixels; dividing by scale gives logical ones, e.g. 1600
  // / 2.0 reads 800.0.
  if (is("width")) return nb::float_(h.width.get() / h.scale.get());
  if (is("height")) return nb::float_(h.height.get() / h.scale.get());
  if (is("title")) return nb::str(st.title.data(), st.title.size());
  // Reports the OS factor even with dpi_scaling off, while width and height divide by the stored
  // scale.
  if (is("scale_factor")) return nb::float_(os ? os->scale_factor() : 1.0);
  if (is("dark")) return opt_bool(ep::appearance::current_dark(os.get()));
  if (is("reduced_motion")) return opt_bool(ep::appearance::current_reduced_motion());
  if (is("high_contrast")) return opt_bool(ep::appearance::current_high_contrast());
  if (is("partial_redraw")) return nb::bool_(h.partial_redraw.get());
  if (is("partial_redraw_active")) {
    // None until a value has been recorded; then true only if it was active and partial_redraw is
    // still on.
    if (!h.partial_redraw_active.get()) return nb::none();
    return nb::bool_(*h.partial_redraw_active.get() && h.partial_redraw.get());
  }
  if (is("show_damage")) return nb::bool_(h.show_damage.get());
  if (is("profile_nodes")) return nb::bool_(h.profile_nodes.get());
  if (is("glyph_cache")) return nb::bool_(h.glyph_cache.get());
  if (is("decorations")) return nb::bool_(h.decorations.get());
  // Before the window opens, the maximize state waiting to be applied.
  if (is("maximized")) return nb::bool_(os ? os->is_maximized() : h.pending_maximize.get());
  if (is("minimized")) {
    // The OS may not know; then the pending value is used, as before the window opens.
    std::optional<bool> m = os ? os->is_minimized() : std::nullopt;
    return nb::bool_(m.value_or(h.pending_minimize.get()));
  }
  if (is("active")) return nb::bool_(os ? os->has_focus() : h.active.get());
  if (is("fullscreen")) return nb::bool_(os ? os->is_fullscreen() : h.fullscreen.get());
  if (is("min_width")) return nb::float_(h.min_size.get().first);
  if (is("min_height")) return nb::float_(h.min_size.get().second);
  if (is("platform")) return nb::str("linux");
  if (is("resize_border")) return nb::float_(h.resize_border.get());
  if (is("system_menu")) return nb::bool_(h.system_menu.get());
  if (is("titlebar_inset")) {
    // Live insets from the OS window, else the last recorded ones; returned as a two-tuple.
    auto [a, b] = os ? ep::titlebar::titlebar_inset(os.get()) : h.titlebar_inset.get();
    return nb::make_tuple(a, b);
  }
  // Derived, not stored: true only with decorations off and not fullscreen.
  if (is("native_controls")) return nb::bool_(!h.decorations.get() && !h.fullscreen.get());
  if (is("gpu_watchdog")) {
    if (!h.gpu_watchdog.get()) return nb::none();
    return nb::float_(*h.gpu_watchdog.get());
  }
  // Any stored value other than LowLatency reads as "vsync".
  if (is("present_mode"))
    return nb::str(h.present_mode.get() == static_cast<uint8_t>(PresentChoice::LowLatency)
                       ? "low_latency"
                       : "vsync");
  if (is("dpi_scaling")) return nb::bool_(h.dpi_scaling.get());
  if (is("transparent")) return nb::bool_(h.transparent.get());
  if (is("transparent_active")) return opt_bool(h.transparent_active.get());
  if (is("blur_behind")) return nb::bool_(h.blur_behind.get());
  if (is("click_through")) return nb::bool_(h.click_through.get());
  // Every name in kReadable has a branch above and get checks readable first, so get does not
  // reach this.
  return nb::object();
}

// Splits kReadable on ", " and compares each piece whole: "title" matches the third piece, while
// "tit" or "width, height" match none.
bool readable(std::string_view name) {
  std::string_view all = window_props::kReadable;
  while (!all.empty()) {
    const size_t comma = all.find(", ");
    if (all.substr(0, comma) == name) return true;
    // The last name has no comma after it, so the loop ends once it is compared.
    if (comma == std::string_view::npos) break;
    all.remove_prefix(comma + 2);
  }
  return false;
}

}  // namespace

void bind_window_props(nb::class_<PyWindow>& cls) {
  cls.def(
      "get",
      [](PyWindow& w, nb::handle name_obj) -> nb::object {
        // Not a str gives TypeError; a str naming no property gives ValueError.
        if (!PyUnicode_Check(name_obj.ptr()))
          throw type_error("argument 'name': expected str, got " + type_name_of(name_obj));
        bool exact = false;
        const std::string name = window_props::utf8_of(name_obj, &exact);
        // A name with lone surrogates does not convert exactly and is reported as unknown.
        if (!exact || !readable(name))
          throw value_error("unknown window property " + quote_name(name) +
                            " -- valid: " + window_props::kReadable);
        // Holds w.flag's borrow while reading, as set does while applying.
        auto g = w.flag.borrow();
        return read(w.state.get(), name);
      },
      nb::arg("name").none(), docs::kWindowGet);
  cls.def(
      "set",
      [](PyWindow& w, nb::kwargs props) {
        // Every keyword is parsed before the borrow and before apply, so a failed parse applies
        // nothing.
        ReentryGuard reentry("set");
        Pending pending;
        for (auto [key, value] : props) parse_one(pending, window_props::utf8_of(key), value);
        // set() with no keywords does nothing and takes no borrow.
        if (props.size() == 0) return;
        auto g = w.flag.borrow();
        apply(w.state.get(), pending);
      },
      docs::kWindowSet);
}

}  // namespace engine_py

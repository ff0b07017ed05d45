/*
 * Binds `Gradient`, an immutable Python wrapper around the core gradient value. Python gets no
 * constructor here; gradients come only from the linear, radial and sweep static factories. Each
 * factory turns its center and stops into C++ values, lets `Gradient::create` check them and wraps
 * the result. The stored kind's field a means angle, radius or start depending on the tag, while b
 * and c hold the center, and the properties read these back. The hash is built from the tag, a, b,
 * c and every stop's offset and color.
 */
#include "engine_py/objects/gradient.h"

#include <nanobind/stl/string.h>

#include "engine_py/common/error.h"
#include "engine_py/props/node_props.h"
#include "geom/number.h"

namespace nb = nanobind;
namespace eg = engine_core::gradient;

namespace engine_py {
namespace {

using Tag = eg::GradientKind::Tag;

constexpr const char* kDoc =
    "A gradient to give a box as its `fill`: `node.set(fill=Gradient.linear(...))`.\n\n"
    "Built with `Gradient.linear`, `Gradient.radial` or `Gradient.sweep`. Positions are\n"
    "relative to the box, so a gradient follows its box as layout resizes it.\n"
    "Immutable: to change one, set or animate `fill` to another.";

// None means the middle of the box, (0.5, 0.5). Only a tuple of exactly two numbers is accepted,
// so a list such as [0.3, 0.7] raises TypeError naming its type.
std::pair<double, double> center_of(nb::handle center, const char* ctor) {
  if (center.is_none()) return {0.5, 0.5};
  if (PyTuple_Check(center.ptr()) && PyTuple_GET_SIZE(center.ptr()) == 2) {
    auto x = node_props::to_number(PyTuple_GET_ITEM(center.ptr(), 0));
    auto y = node_props::to_number(PyTuple_GET_ITEM(center.ptr(), 1));
    if (x && y) return {*x, *y};
  }
  throw type_error(std::string("Gradient.") + ctor +
                   "(): `center` must be a tuple of two numbers, or None, got " +
                   type_name_of(center));
}

// Stops come in two forms: (offset, color) pairs, or bare colors that are spaced evenly. The
// iterable is first drained into a list so it can be scanned twice.
nb::object build(eg::GradientKind kind, nb::handle stops) {
  PyObject* it = PyObject_GetIter(stops.ptr());
  if (!it) {
    PyErr_Clear();
    throw value_error("gradient `stops` must be a sequence");
  }
  std::vector<nb::object> items;
  while (PyObject* item = PyIter_Next(it)) items.push_back(nb::steal(item));
  Py_DECREF(it);
  if (PyErr_Occurred()) throw nb::python_error();

  std::vector<eg::GradientStop> out;
  // The pair form is assumed until an item fails it. An empty input goes straight to the
  // bare-color path, which yields no stops and leaves the verdict to create.
  bool pairs = !items.empty();
  for (const auto& item : items) {
    if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) {
      pairs = false;
      break;
    }
    auto offset = node_props::to_number(PyTuple_GET_ITEM(item.ptr(), 0));
    auto color = node_props::color_of(PyTuple_GET_ITEM(item.ptr(), 1));
    // Any item that is not a (number, color) pair drops the whole list to the bare-color reading.
    // So a single bad pair ends in the bare-color error message.
    if (!offset || !color) {
      pairs = false;
      break;
    }
    out.push_back({*color, static_cast<float>(*offset)});
  }
  if (!pairs) {
    out.clear();
    const size_t n = items.size();
    for (size_t i = 0; i < n; ++i) {
      auto color = node_props::color_of(items[i]);
      if (!color)
        throw value_error("gradient `stops` must be (r, g, b, a) colors, or (offset, color) pairs");
      // Bare colors are spread evenly from 0 to 1: three colors get offsets 0, 0.5 and 1, and a
      // single color gets 0.
      float offset = n < 2 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
      out.push_back({*color, offset});
    }
  }
  // create returns either a gradient or an error string, and the string is raised as ValueError.
  auto g = eg::Gradient::create(kind, std::move(out));
  if (!g) throw value_error(g.error());
  return PyGradient::wrap(g.value());
}

// The center coordinates use the Decimal style, while angle, radius and start use the default
// style.
std::string shortest(double v) { return zav::geom::format_number(v); }
std::string decimal(double v) {
  return zav::geom::format_number(v, zav::geom::NumberStyle::Decimal);
}

std::string repr_of(const eg::Gradient& g) {
  std::string kind;
  const auto& k = g.kind;
  std::string center = "(" + decimal(k.b) + ", " + decimal(k.c) + ")";
  switch (k.tag) {
    case Tag::Linear:
      kind = "linear, angle=" + shortest(k.a);
      break;
    case Tag::Radial:
      kind = "radial, center=" + center + ", radius=" + shortest(k.a);
      break;
    case Tag::Sweep:
      kind = "sweep, center=" + center + ", start=" + shortest(k.a);
      break;
  }
  return "Gradient(" + kind + ", " + std::to_string(g.stops.size()) + " stops)";
}

}  // namespace

// Returns a copy of the gradient, or nullopt when obj is not a Gradient, which lets `__eq__` and
// `__ne__` answer NotImplemented.
std::optional<eg::Gradient> PyGradient::extract(nb::handle obj) {
  if (!nb::isinstance<PyGradient>(obj)) return std::nullopt;
  return nb::cast<PyGradient&>(obj).gradient;
}

// Moves a new PyGradient holding a copy of g into a fresh Python object.
nb::object PyGradient::wrap(const eg::Gradient& g) {
  return nb::cast(PyGradient{g}, nb::rv_policy::move);
}

namespace {

// Any tag other than Linear or Radial reads "sweep".
const char* gradient_kind(const PyGradient& g) {
  switch (g.gradient.kind.tag) {
    case Tag::Linear:
      return "linear";
    case Tag::Radial:
      return "radial";
    default:
      return "sweep";
  }
}

nb::list gradient_stops(const PyGradient& g) {
  nb::list out;
  for (const auto& s : g.gradient.stops)
    out.append(nb::make_tuple(static_cast<double>(s.offset), node_props::color_to_py(s.color)));
  return out;
}

// Builds a tuple of floats, with tag, a, b and c first and then offset, r, g, b and a for each
// stop, and takes Python's tuple hash of it. For example, a linear gradient with two stops hashes
// a tuple of 4 + 2×5 = 14 floats.
Py_hash_t gradient_hash(const PyGradient& g) {
  const auto& k = g.gradient.kind;
  nb::list items;
  for (double x : {static_cast<double>(k.tag), k.a, k.b, k.c}) items.append(nb::float_(x));
  for (const auto& s : g.gradient.stops)
    for (float x : {s.offset, s.color.r, s.color.g, s.color.b, s.color.a})
      items.append(nb::float_(static_cast<double>(x)));
  return nb::hash(nb::tuple(items));
}

}  // namespace

void bind_gradient(nb::module_& m) {
  nb::class_<PyGradient> cls(m, "Gradient", kDoc);
  cls.def_static(
      "linear",
      [](nb::handle stops, double angle) { return build(eg::GradientKind::linear(angle), stops); },
      nb::arg("stops"), nb::arg("angle") = 180.0,
      "A linear gradient through the box's centre at `angle` degrees (0 up, 90 right, "
      "180 down). `stops`: a list of (offset 0-1, (r, g, b, a)). Raises ValueError "
      "for bad stops.");
  cls.def_static(
      "radial",
      [](nb::handle stops, nb::handle center, double radius) {
        auto [cx, cy] = center_of(center, "radial");
        return build(eg::GradientKind::radial(radius, cx, cy), stops);
      },
      nb::arg("stops"), nb::arg("center").none() = nb::none(), nb::arg("radius") = 1.0,
      "A radial gradient from `center` ((x, y) fractions of the box, default the "
      "middle) out to `radius`, a fraction of the half-diagonal. Raises ValueError "
      "for bad stops or center.");
  cls.def_static(
      "sweep",
      [](nb::handle stops, nb::handle center, double start) {
        auto [cx, cy] = center_of(center, "sweep");
        return build(eg::GradientKind::sweep(start, cx, cy), stops);
      },
      nb::arg("stops"), nb::arg("center").none() = nb::none(), nb::arg("start") = 0.0,
      "A sweep (conic) gradient around `center`, starting `start` degrees clockwise "
      "from up. Raises ValueError for bad stops or center.");

  cls.def_prop_ro("kind", gradient_kind, "\"linear\", \"radial\" or \"sweep\".");
  // Field a is the angle, radius or start depending on the tag. Each of these properties reads
  // None for the other kinds.
  cls.def_prop_ro(
      "angle",
      [](const PyGradient& g) -> nb::object {
        if (g.gradient.kind.tag != Tag::Linear) return nb::none();
        return nb::float_(g.gradient.kind.a);
      },
      "The angle in degrees of a linear gradient, else None.");
  cls.def_prop_ro(
      "radius",
      [](const PyGradient& g) -> nb::object {
        if (g.gradient.kind.tag != Tag::Radial) return nb::none();
        return nb::float_(g.gradient.kind.a);
      },
      "The radius of a radial gradient, else None.");
  cls.def_prop_ro(
      "start",
      [](const PyGradient& g) -> nb::object {
        if (g.gradient.kind.tag != Tag::Sweep) return nb::none();
        return nb::float_(g.gradient.kind.a);
      },
      "The start angle in degrees of a sweep gradient, else None.");
  cls.def_prop_ro(
      "center",
      [](const PyGradient& g) -> nb::object {
        // A linear gradient has no center; b and c are read only for radial and sweep.
        if (g.gradient.kind.tag == Tag::Linear) return nb::none();
        return nb::make_tuple(g.gradient.kind.b, g.gradient.kind.c);
      },
      "The centre (x, y) of a radial or sweep gradient, else None.");
  cls.def_prop_ro("stops", gradient_stops, "A new list of (offset, (r, g, b, a)) tuples.");
  cls.def("__repr__", [](const PyGradient& g) { return repr_of(g.gradient); });
  cls.def("__eq__", [](const PyGradient& a, nb::handle b) -> nb::object {
    auto other = PyGradient::extract(b);
    if (!other) return nb::borrow(Py_NotImplemented);
    return nb::bool_(a.gradient == *other);
  });
  cls.def("__ne__", [](const PyGradient& a, nb::handle b) -> nb::object {
    auto other = PyGradient::extract(b);
    if (!other) return nb::borrow(Py_NotImplemented);
    return nb::bool_(!(a.gradient == *other));
  });
  // Each ordering operator returns NotImplemented from both sides, so ordering two gradients
  // raises TypeError.
  for (const char* op : {"__lt__", "__le__", "__gt__", "__ge__"})
    cls.def(op, [](nb::handle, nb::handle) { return nb::borrow(Py_NotImplemented); });
  // A gradient never changes: it hashes by the same numbers `==` compares, so equal
  // gradients are one key in a dict or a set.
  cls.def("__hash__", gradient_hash);
}

}  // namespace engine_py

/*
 * Turns the arguments of the Python `Painter` methods into engine draw commands and hit shapes.
 * Each method converts its own arguments first: numbers go through `number`, point lists through
 * `point_list` and `painter::build_path`, and colours through `painter::paint_of`. Only then does
 * it append one command through `append` or replace `hit_shape`. An argument that fails a check
 * raises before the painter changes, so a failed call leaves the painter's earlier commands as
 * they were. `_contents` reads back the same `commands` vector and `hit_shape` as plain tuples.
 */
#include "engine_py/objects/painter.h"

#include <cmath>
#include <string>

#include "engine_py/common/error.h"
#include "engine_py/objects/gradient.h"
#include "engine_py/props/node_props.h"

namespace nb = nanobind;
namespace ec = engine_core::canvas;
using zav::geom::Point;

namespace engine_py {
namespace painter {

// The gradient check runs first, so a `Gradient` is never passed to the colour parser. Any other
// value is left to `node_props::color_of`.
ec::ShapePaint paint_of(nb::handle value) {
  if (auto g = PyGradient::extract(value)) return ec::ShapePaint::of_gradient(std::move(*g));
  // A bool counts as 0 or 1 here, as in every colour the node properties take.
  if (auto c = node_props::color_of(value)) return ec::ShapePaint::solid(*c);
  throw value_error("a painter color must be an (r, g, b, a) tuple of 0-255 ints, or a Gradient");
}

// Every point after the first is chosen by its length alone. For [(0, 0), (50, 20), (60, 40, 100,
// 0)] the path is move_to(0, 0), then line_to(50, 20), then quad_to with control (60, 40) ending
// at (100, 0). The path is never closed.
zav::geom::BezPath build_path(const std::vector<std::vector<double>>& points) {
  if (points.size() < 2) throw value_error("stroke_path/set_hit_test_path needs at least 2 points");
  // The first point only places the pen, so a 4- or 6-number curve is refused here even though it
  // is accepted in later positions.
  if (points[0].size() != 2)
    throw value_error(
        "stroke_path/set_hit_test_path: the first point must be a plain (x, y) pair, got " +
        std::to_string(points[0].size()) + " numbers");
  zav::geom::BezPath path;
  path.move_to(Point(points[0][0], points[0][1]));
  for (size_t i = 1; i < points.size(); ++i) {
    const auto& p = points[i];
    switch (p.size()) {
      case 2:
        path.line_to(Point(p[0], p[1]));
        break;
      case 4:
        path.quad_to(Point(p[0], p[1]), Point(p[2], p[3]));
        break;
      case 6:
        path.curve_to(Point(p[0], p[1]), Point(p[2], p[3]), Point(p[4], p[5]));
        break;
      default:
        throw value_error(
            "stroke_path/set_hit_test_path: each point must be 2 numbers (line), 4 "
            "(quadratic), or 6 (cubic), got " +
            std::to_string(p.size()) + " numbers");
    }
  }
  return path;
}

}  // namespace painter

namespace {

// This is only called for values that `std::isfinite` has already refused, so anything that is not
// NaN is an infinity, and its sign picks between "inf" and "-inf".
std::string number_text(double v) {
  if (std::isnan(v)) return "nan";
  return v > 0 ? "inf" : "-inf";
}

// A number argument: anything the interpreter converts to a float. Non-finite geometry
// is refused here so that it never reaches the scene.
double number(nb::handle v, const char* name) {
  // `PyFloat_AsDouble` accepts a float, an int, a bool, or an object that converts through
  // `__float__` or `__index__`. A genuine -1.0 is told apart from a failure only by checking
  // `PyErr_Occurred`.
  double d = PyFloat_AsDouble(v.ptr());
  if (d == -1.0 && PyErr_Occurred()) {
    // The pending interpreter error is cleared so that only the `type_error` thrown below reaches
    // the caller.
    PyErr_Clear();
    throw type_error(std::string("argument '") + name + "': must be a real number, not " +
                     type_name_of(v));
  }
  if (!std::isfinite(d))
    throw value_error(std::string("painter argument `") + name + "` must be a finite number, got " +
                      number_text(d));
  return d;
}

[[noreturn]] void points_type_error(const std::string& what) {
  throw type_error("argument 'points': " + what);
}

// The items of a sequence that is not a str, for `points` and each point in it.
std::vector<nb::object> sequence_items(nb::handle v) {
  // A str is itself a sequence, so without this check "00" would be split into one-character items
  // and fail later with a less helpful message.
  if (PyUnicode_Check(v.ptr())) points_type_error("Can't extract `str` to `Vec`");
  if (!PySequence_Check(v.ptr()))
    points_type_error("'" + type_name_of(v) + "' object cannot be converted to 'Sequence'");
  Py_ssize_t n = PySequence_Size(v.ptr());
  // A type can pass `PySequence_Check` and still fail to report a length. That failure is turned
  // into the same `TypeError` as for a non-sequence.
  if (n < 0) {
    PyErr_Clear();
    points_type_error("'" + type_name_of(v) + "' object cannot be converted to 'Sequence'");
  }
  std::vector<nb::object> out;
  out.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // `PySequence_GetItem` returns a new reference, which `nb::steal` takes over so that each item
    // is released together with `out`.
    PyObject* item = PySequence_GetItem(v.ptr(), i);
    if (!item) throw nb::python_error();
    out.push_back(nb::steal(item));
  }
  return out;
}

// Builds the two levels (the list of points, then each point's coordinates) without checking
// counts or finiteness. An empty `points` gives an empty result, and `build_path` later refuses it
// with the "at least 2 points" error.
std::vector<std::vector<double>> point_list(nb::handle points) {
  std::vector<std::vector<double>> out;
  for (const auto& p : sequence_items(points)) {
    std::vector<double> coords;
    for (const auto& c : sequence_items(p)) {
      double d = PyFloat_AsDouble(c.ptr());
      if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        points_type_error("must be real number, not " + type_name_of(c));
      }
      coords.push_back(d);
    }
    out.push_back(std::move(coords));
  }
  return out;
}

// Checked after the point-list rules, so a bad count is reported first.
void require_finite(const std::vector<std::vector<double>>& points) {
  for (const auto& p : points)
    for (double d : p)
      if (!std::isfinite(d))
        throw value_error("painter argument `points` must hold finite numbers, got " +
                          number_text(d));
}

nb::object paint_to_py(const ec::ShapePaint& p) {
  // A gradient paint comes back as a new Python `Gradient`; any other paint comes back as its (r,
  // g, b, a) colour tuple.
  if (p.gradient) return PyGradient::wrap(*p.gradient);
  return nb::make_tuple(p.color.r, p.color.g, p.color.b, p.color.a);
}

// A plain view of what the painter holds, for tests and debugging.
nb::tuple contents(const PyPainter& p) {
  nb::list cmds;
  for (const auto& c : p.commands) {
    if (const auto* r = std::get_if<ec::FillRect>(&c))
      cmds.append(
          nb::make_tuple("fill_rect", r->x, r->y, r->width, r->height, paint_to_py(r->paint)));
    else if (const auto* f = std::get_if<ec::FillCircle>(&c))
      cmds.append(nb::make_tuple("fill_circle", f->cx, f->cy, f->radius, paint_to_py(f->paint)));
    else if (const auto* s = std::get_if<ec::StrokePath>(&c))
      cmds.append(nb::make_tuple("stroke_path", s->path.elements().size(), s->width,
                                 paint_to_py(s->paint)));
  }
  // It stays None when the painter has neither a circle nor a path hit shape.
  nb::object hit = nb::none();
  if (const auto* c = std::get_if<ec::HitCircle>(&p.hit_shape))
    hit = nb::make_tuple("circle", c->cx, c->cy, c->radius);
  else if (const auto* h = std::get_if<ec::HitPath>(&p.hit_shape))
    hit = nb::make_tuple("path", h->path.elements().size(), h->tolerance);
  return nb::make_tuple(cmds, hit);
}

// Appends a command; refuses past kMaxPainterCommands, so one draw callback can't fill
// memory (every command is copied into the canvas and drawn on every frame).
void append(PyPainter& p, ec::DrawCommand command) {
  // The check runs before the push, so the vector never grows beyond kMaxPainterCommands. The hit
  // shape is not a command and does not count toward this limit.
  if (p.commands.size() >= kMaxPainterCommands)
    throw value_error("a Painter holds at most " + std::to_string(kMaxPainterCommands) +
                      " draw commands");
  p.commands.push_back(std::move(command));
}

}  // namespace

namespace {

void painter_fill_rect(PyPainter& p, nb::handle x, nb::handle y, nb::handle width,
                       nb::handle height, nb::handle color) {
  // The fields are converted in argument order, so with several bad arguments the first one named
  // (x before y, and so on) is the one reported.
  ec::FillRect r;
  r.x = number(x, "x");
  r.y = number(y, "y");
  r.width = number(width, "width");
  r.height = number(height, "height");
  r.paint = painter::paint_of(color);
  append(p, std::move(r));
}

void painter_stroke_path(PyPainter& p, nb::handle points, nb::handle color, nb::handle width) {
  // The order sets which error is reported first: the types of the points, then `width`, then the
  // point counts in `build_path`, then non-finite coordinates, and the colour last.
  auto pts = point_list(points);
  ec::StrokePath s;
  s.width = number(width, "width");
  s.path = painter::build_path(pts);
  require_finite(pts);
  s.paint = painter::paint_of(color);
  append(p, std::move(s));
}

}  // namespace

void bind_painter(nb::module_& m) {
  nb::class_<PyPainter> cls(
      m, "Painter",
      "Painter()\n\n"
      "What a canvas's `draw` callback draws with: filled rectangles and circles, stroked\n"
      "paths, and an optional hit-test shape. Coordinates are in the canvas's content box,\n"
      "in logical pixels. A redraw starts from a new, empty painter. A painter holds at\n"
      "most 1,000,000 draw commands; one more raises ValueError.");
  cls.def(nb::init<>());
  // `.none()` lets None through to the handlers, so a None argument raises the handler's own error
  // message rather than a generic binding error.
  cls.def("fill_rect", painter_fill_rect, nb::arg("x").none(), nb::arg("y").none(),
          nb::arg("width").none(), nb::arg("height").none(), nb::arg("color").none(),
          "Appends a filled rectangle from (x, y) with that width and height.");
  cls.def(
      "fill_circle",
      [](PyPainter& p, nb::handle cx, nb::handle cy, nb::handle radius, nb::handle color) {
        ec::FillCircle c;
        c.cx = number(cx, "cx");
        c.cy = number(cy, "cy");
        c.radius = number(radius, "radius");
        c.paint = painter::paint_of(color);
        append(p, std::move(c));
      },
      nb::arg("cx").none(), nb::arg("cy").none(), nb::arg("radius").none(), nb::arg("color").none(),
      "Appends a filled circle.");
  cls.def("stroke_path", painter_stroke_path, nb::arg("points").none(), nb::arg("color").none(),
          nb::arg("width").none(),
          "Appends a stroked path (round joins and caps). `points`: a list of at least 2 points,\n"
          "each a tuple of numbers: the first (x, y) starts the path, then (x, y) draws a line,\n"
          "(x1, y1, x, y) a quadratic curve and (x1, y1, x2, y2, x, y) a cubic curve, as in\n"
          "[(0, 0), (50, 20), (60, 40, 100, 0)]. The path stays open.");
  cls.def(
      "set_hit_test_circle",
      [](PyPainter& p, nb::handle cx, nb::handle cy, nb::handle radius) {
        // The three numbers are checked before any assignment, so a bad argument keeps the earlier
        // hit shape.
        ec::HitCircle c{number(cx, "cx"), number(cy, "cy"), number(radius, "radius")};
        p.hit_shape = c;
      },
      nb::arg("cx").none(), nb::arg("cy").none(), nb::arg("radius").none(),
      "The canvas is hit within this circle only, replacing any earlier shape.");
  cls.def(
      "set_hit_test_path",
      [](PyPainter& p, nb::handle points, nb::handle tolerance) {
        auto pts = point_list(points);
        // `tolerance` is read before `build_path`, so a bad tolerance is reported ahead of a bad
        // point count.
        double tol = number(tolerance, "tolerance");
        ec::HitPath h{painter::build_path(pts), tol};
        require_finite(pts);
        p.hit_shape = std::move(h);
      },
      nb::arg("points").none(), nb::arg("tolerance").none(),
      "The canvas is hit within `tolerance` pixels of this path only, replacing any\n"
      "earlier shape. `points` as for stroke_path.");
  cls.def("_contents", &contents,
          "(commands, hit shape) as plain tuples: a debugging view of what was drawn.");
}

}  // namespace engine_py

/*
 * Backs the Python `Shader` type with a shared engine shader and the Python node objects it reads
 * as inputs. The constructor and `Shader.filter` build the engine shader through
 * `es::Shader::create`. `created` turns the engine's error result into a Python `ShaderError`
 * through `shader::raise`. `shader::uniforms_from` and `shader::number` convert a dict of numbers
 * and 2 to 4-number tuples into 32-bit float uniforms, both at construction and in `set`. Python
 * objects that wrap the same engine shader share its uniforms, so `set` reaches all of them.
 * Equality and hashing follow the identity of the engine shader.
 */
#include "engine_py/objects/shader.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <optional>

#include "engine_py/common/error.h"
#include "engine_py/node/node.h"
#include "geom/number.h"

namespace nb = nanobind;
namespace es = engine_core::shader;

namespace engine_py {
namespace {

constexpr const char* kDoc =
    "Shader(wgsl, uniforms=None, inputs=None, mode=\"fill\", animated=False)\n\n"
    "A shader: WGSL with one function, `fn shade(p: Pixel) -> vec4<f32>`,\n"
    "checked when it is made.\n\n"
    "What `shade` can read:\n"
    "    p.uv: vec2<f32>, where the pixel lies in the node, from (0, 0) at the top-left\n"
    "        corner to (1, 1) at the bottom-right\n"
    "    p.px: vec2<f32>, the same in device pixels (p.uv * frame.size)\n"
    "    frame.size: vec2<f32>, the node's size in device pixels (its logical size times\n"
    "        the scale factor)\n"
    "    frame.time: f32, the shader clock in seconds; 0.0 unless animated=True, which\n"
    "        redraws the node every frame\n"
    "    u.NAME: the uniform NAME of `uniforms`: a number reads as f32, a tuple of 2, 3\n"
    "        or 4 numbers as vec2<f32>, vec3<f32> or vec4<f32>\n"
    "    content(uv) -> vec4<f32>: mode=\"effect\" only, the node's own drawing at uv\n"
    "    input_NAME(uv) -> vec4<f32>: the drawing of the node NAME of `inputs` at uv\n"
    "Colours are straight (not premultiplied) RGBA in 0-1: `shade` returns one, and\n"
    "content and the inputs give transparent black where nothing was drawn. The names\n"
    "Pixel, Frame, Uniforms, frame, u, content and zav_... are taken.\n"
    "mode=\"fill\" paints the node's bottom layer, under its fill (an opaque fill hides\n"
    "it), content and border; mode=\"effect\" replaces the node's drawing.\n\n"
    "Example:\n"
    "    Shader(\"fn shade(p: Pixel) -> vec4<f32> { return vec4<f32>(p.uv, u.blue, 1.0); }\",\n"
    "           uniforms={\"blue\": 0.5})";

constexpr const char* kErrorDoc =
    "A shader's source or names are wrong. `line`, `column` and `source_line` (each `None` when "
    "the problem has no position) place it in the WGSL you gave.";

// One row of `Shader.filter`: the keyword name, which is also the uniform name read as `u.<name>`
// in `line`, an optional upper bound, and whether the value is an angle.
struct Filter {
  const char* name;
  // An upper bound exists only for the filters whose value is used as a mix weight between 0 and
  // 1.
  std::optional<float> upper;
  // A degrees value may be negative; every other value must be 0 or more.
  bool degrees;
  const char* line;
};

const Filter kFilters[] = {
    {"saturate", std::nullopt, false,
     "rgb = mix(vec3<f32>(dot(rgb, vec3<f32>(0.213, 0.715, 0.072))), rgb, u.saturate);"},
    {"brightness", std::nullopt, false, "rgb = rgb * u.brightness;"},
    {"contrast", std::nullopt, false,
     "rgb = (rgb - vec3<f32>(0.5)) * u.contrast + vec3<f32>(0.5);"},
    {"grayscale", 1.0f, false,
     "rgb = mix(rgb, vec3<f32>(dot(rgb, vec3<f32>(0.2126, 0.7152, 0.0722))), u.grayscale);"},
    {"hue_rotate", std::nullopt, true,
     "{ let a = radians(u.hue_rotate); let c = cos(a); let s = sin(a); rgb = vec3<f32>( dot(rgb, "
     "vec3<f32>(0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + "
     "s * "
     "0.928)), dot(rgb, vec3<f32>(0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, "
     "0.072 - c * "
     "0.072 - s * 0.283)), dot(rgb, vec3<f32>(0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s "
     "* 0.715, "
     "0.072 + c * 0.928 + s * 0.072))); }"},
    {"invert", 1.0f, false, "rgb = mix(rgb, vec3<f32>(1.0) - rgb, u.invert);"},
    {"sepia", 1.0f, false,
     "rgb = mix(rgb, vec3<f32>(dot(rgb, vec3<f32>(0.393, 0.769, 0.189)), dot(rgb, vec3<f32>(0.349, "
     "0.686, "
     "0.168)), dot(rgb, vec3<f32>(0.272, 0.534, 0.131))), u.sepia);"},
};

std::string str_of(nb::handle key) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(key.ptr(), &n);
  // `PyUnicode_AsUTF8AndSize` fails with a Python error already set, for example for a non-str
  // key. That error is passed on as it is.
  if (!s) throw nb::python_error();
  // The stored length keeps any embedded NUL characters in the name.
  return std::string(s, static_cast<size_t>(n));
}

nb::object make(std::vector<std::pair<std::string, nb::object>> inputs,
                std::shared_ptr<es::Shader> engine) {
  // The move policy moves the `PyShader` into the new Python object instead of copying it.
  return nb::cast(PyShader{std::move(inputs), std::move(engine)}, nb::rv_policy::move);
}

std::shared_ptr<es::Shader> created(es::Shader::Created c) {
  // `shader::raise` always throws, so the `std::get` below only runs on the success branch.
  if (auto* e = std::get_if<es::ShaderError>(&c)) shader::raise(*e);
  return std::get<std::shared_ptr<es::Shader>>(std::move(c));
}

nb::object uniform_to_py(const es::UniformValue& v) {
  // A scalar uniform comes back as a float; a vector uniform comes back as a tuple of exactly
  // `components()` floats.
  if (v.kind == es::UniformKind::F32) return nb::float_(static_cast<double>(v.v[0]));
  nb::list items;
  for (std::uint32_t i = 0; i < v.components(); ++i)
    items.append(nb::float_(static_cast<double>(v.v[i])));
  return nb::tuple(items);
}

nb::object filter(nb::kwargs filters) {
  std::string names;
  // This list of valid names is built from `kFilters`, so it stays in step with the table.
  for (const Filter& f : kFilters) names += (names.empty() ? "" : ", ") + std::string(f.name);
  es::Uniforms uniforms;
  std::string body = "    let c = content(p.uv);\n    var rgb = c.rgb;\n";
  // The filters are applied in keyword order. For example, filter(invert=1, grayscale=1) inverts
  // first and then turns the result gray, because each matching `line` is appended in turn.
  for (auto [key, value] : filters) {
    const std::string name = str_of(key);
    const Filter* row = nullptr;
    // No match leaves `row` null. That is reported as a `TypeError`, as for any unknown keyword
    // argument.
    for (const Filter& f : kFilters)
      if (name == f.name) row = &f;
    if (!row)
      throw type_error("Shader.filter() has no filter `" + name + "`; the filters are " + names);
    // This reuses the uniform conversion, so a bool or a non-number raises its "uniform"
    // `TypeError`, and a non-finite value is refused there before the range check runs.
    const float v = shader::number(value, name);
    // For example, grayscale=1.5 is above its upper bound of 1 and is refused, contrast=-1 is
    // refused for being below 0, and hue_rotate=-90 is allowed.
    const bool refused =
        !std::isfinite(v) || (!row->degrees && v < 0) || (row->upper && v > *row->upper);
    if (refused) {
      std::string expected = row->degrees ? "a number of degrees"
                             : row->upper
                                 ? "a number from 0 to " + zav::geom::format_number_f32(*row->upper)
                                 : "a number of 0 or more";
      throw value_error("filter `" + name + "` must be " + expected + ", got " +
                        zav::geom::format_number_f32(v));
    }
    uniforms.emplace_back(name, es::UniformValue::f32(v));
    // The colour is clamped to 0-1 after every step, so each filter works on an in-range colour
    // left by the one before.
    body += "    " + std::string(row->line) +
            "\n    rgb = clamp(rgb, vec3<f32>(0.0), vec3<f32>(1.0));\n";
  }
  if (uniforms.empty())
    throw value_error(
        "Shader.filter() needs at least one filter, e.g. Shader.filter(grayscale=1.0)");
  std::string source =
      "fn shade(p: Pixel) -> vec4<f32> {\n" + body + "    return vec4<f32>(rgb, c.a);\n}\n";
  // A filter shader has no inputs, is an effect and is not animated.
  return make({}, created(es::Shader::create(std::move(source), std::move(uniforms), {},
                                             es::ShaderMode::Effect, false)));
}

void init(PyShader* self, std::string wgsl, std::optional<nb::dict> uniforms,
          std::optional<nb::dict> inputs, const std::string& mode, bool animated) {
  es::ShaderMode m;
  if (mode == "effect") {
    m = es::ShaderMode::Effect;
  } else if (mode == "fill") {
    m = es::ShaderMode::Fill;
  } else {
    throw value_error("`mode` must be \"fill\" or \"effect\", got " + quote_name(mode));
  }
  es::Uniforms u;
  // An absent dict means no uniforms. When a dict is given, its entries are converted in the
  // dict's order.
  if (uniforms) u = shader::uniforms_from(*uniforms);
  es::Inputs engine_inputs;
  std::vector<std::pair<std::string, nb::object>> objects;
  std::optional<TreeCell> tree;
  bool mixed = false;
  if (inputs) {
    for (auto [key, value] : *inputs) {
      if (!PyUnicode_Check(key.ptr())) throw type_error("input names must be str");
      const std::string name = str_of(key);
      if (!nb::isinstance<PyNode>(value)) throw type_error("input `" + name + "` must be a Node");
      NodeState* st = node_state_of(value);
      // Each input must be a node that is still alive.
      if (!st->alive()) throw EngineError::node_destroyed();
      {
        // The borrow of the node tree lasts only for this block, so it is released before the next
        // checks.
        auto t = st->tree.borrow();
        const auto* n = t->get(st->id);
        if (!n || !(n->kind.image() || n->shader()))
          throw value_error(
              "input `" + name +
              "` must be an image or video node, or a node that has a shader (set one on "
              "it first)");
      }
      // The first input sets the reference tree, and each later input is compared with it.
      if (!tree) {
        tree = st->tree;
      } else if (!tree->same(st->tree)) {
        mixed = true;
      }
      engine_inputs.emplace_back(name, st->id);
      objects.emplace_back(name, nb::borrow(value));
    }
  }
  // A mixed-window error is raised only after every input has passed its own checks, so per-input
  // errors are reported first.
  if (mixed) throw value_error("a shader's inputs must all be Nodes of one Window");
  auto engine = created(
      es::Shader::create(std::move(wgsl), std::move(u), std::move(engine_inputs), m, animated));
  // `objects` keeps the Python node handles for the `inputs` property; the engine keeps only the
  // names and node ids.
  new (self) PyShader{std::move(objects), std::move(engine)};
}

}  // namespace

bool PyShader::inputs_in(const TreeCell& tree) const {
  // With no inputs this returns true.
  for (const auto& [name, obj] : inputs) {
    if (!node_state_of(obj)->tree.same(tree)) return false;
  }
  return true;
}

nb::object PyShader::wrap(const NodeState& state, std::shared_ptr<es::Shader> engine) {
  std::vector<std::pair<std::string, nb::object>> objects;
  // The Python handles are rebuilt from the engine's node ids. An id that fails to resolve, or
  // that resolves to None, is left out, so the `inputs` of the result can list fewer nodes than
  // the engine shader reads.
  for (const auto& [name, id] : engine->inputs) {
    try {
      nb::object h = handle_to(state, id);
      if (h.is_valid() && !h.is_none()) objects.emplace_back(name, std::move(h));
    } catch (const nb::python_error&) {
      PyErr_Clear();
    } catch (const std::exception&) {
    }
  }
  return make(std::move(objects), std::move(engine));
}

const PyShader* PyShader::extract(nb::handle obj) {
  if (!nb::isinstance<PyShader>(obj)) return nullptr;
  // The object is borrowed and not copied, so the pointer is valid only while `obj` is alive.
  return &nb::cast<const PyShader&>(obj);
}

namespace shader {

float number(nb::handle value, std::string_view name) {
  PyObject* o = value.ptr();
  // A bool is refused even though it is an int subclass; only float and int instances pass this
  // check.
  if (PyBool_Check(o) || !(PyFloat_Check(o) || PyLong_Check(o)))
    throw type_error("uniform `" + std::string(name) +
                     "` must be a number or a tuple of 2 to 4 numbers");
  const double d = PyFloat_AsDouble(o);
  // A float or int can still fail to convert, for example an int too large for a double, and that
  // error is raised as it is.
  if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
  if (!std::isfinite(d)) throw value_error("uniform `" + std::string(name) + "` must be finite");
  return static_cast<float>(d);
}

es::Uniforms uniforms_from(nb::handle dict) {
  es::Uniforms out;
  // Each key must be a str. The values are checked in the dict's order, and the first bad entry
  // raises.
  for (auto [key, value] : nb::borrow<nb::dict>(dict)) {
    if (!PyUnicode_Check(key.ptr())) throw type_error("uniform names must be str");
    const std::string name = str_of(key);
    // Only a tuple or a list is read as a vector. Any other sequence goes to the scalar branch and
    // raises a `TypeError` there.
    if (PyTuple_Check(value.ptr()) || PyList_Check(value.ptr())) {
      std::vector<float> xs;
      const Py_ssize_t n = PySequence_Size(value.ptr());
      if (n < 0) throw nb::python_error();
      for (Py_ssize_t i = 0; i < n; ++i) {
        nb::object item = nb::steal(PySequence_GetItem(value.ptr(), i));
        if (!item.is_valid()) throw nb::python_error();
        xs.push_back(number(item, name));
      }
      switch (xs.size()) {
        case 2:
          out.emplace_back(name, es::UniformValue::vec2(xs[0], xs[1]));
          break;
        case 3:
          out.emplace_back(name, es::UniformValue::vec3(xs[0], xs[1], xs[2]));
          break;
        case 4:
          out.emplace_back(name, es::UniformValue::vec4(xs[0], xs[1], xs[2], xs[3]));
          break;
        default:
          // A sequence of 0, 1, or 5 or more numbers is refused, after each of its items has
          // passed `number`.
          throw value_error("uniform `" + name + "` has " + std::to_string(xs.size()) +
                            " numbers; a vector has 2, 3 or 4");
      }
    } else {
      out.emplace_back(name, es::UniformValue::f32(number(value, name)));
    }
    // Stored as 32-bit floats: a value beyond their range would read back infinite.
    for (float x : out.back().second.v)
      if (!std::isfinite(x))
        throw value_error("uniform `" + name + "` must be finite as a 32-bit float");
  }
  return out;
}

PyObject* error_type() {
  // The exception type is created once, on first use, and then kept for the life of the process.
  // `bind_shader` calls this, so `zav.ShaderError` is the same type that `raise` uses.
  static PyObject* type = nullptr;
  if (!type) {
    type = PyErr_NewExceptionWithDoc("zav.ShaderError", kErrorDoc, PyExc_ValueError, nullptr);
    if (!type) throw nb::python_error();
  }
  return type;
}

void raise(const es::ShaderError& error) {
  PyObject* type = error_type();
  nb::object message = nb::str(error.display().c_str(), error.display().size());
  // The instance is built first so that its position attributes can be set before it is raised.
  nb::object exc = nb::steal(PyObject_CallOneArg(type, message.ptr()));
  if (!exc.is_valid()) throw nb::python_error();
  auto set = [&](const char* attr, nb::object v) {
    // A failure to set an attribute is cleared, so the main error is still raised.
    if (PyObject_SetAttrString(exc.ptr(), attr, v.ptr()) < 0) PyErr_Clear();
  };
  set("line", error.line ? nb::object(nb::int_(*error.line)) : nb::none());
  set("column", error.column ? nb::object(nb::int_(*error.column)) : nb::none());
  set("source_line",
      error.source_line ? nb::object(nb::str(error.source_line->c_str(), error.source_line->size()))
                        : nb::none());
  // The exception is left pending in the interpreter, where the `nb::python_error` below picks it
  // up and carries it to Python.
  PyErr_SetObject(type, exc.ptr());
  throw nb::python_error();
}

}  // namespace shader

void bind_shader(nb::module_& m) {
  nb::class_<PyShader> cls(m, "Shader", kDoc);
  cls.def("__init__", &init, nb::arg("wgsl"), nb::arg("uniforms").none() = nb::none(),
          nb::arg("inputs").none() = nb::none(), nb::arg("mode") = "fill",
          nb::arg("animated") = false);
  cls.def(
      "set",
      [](PyShader& s, nb::dict uniforms) {
        es::Uniforms u = shader::uniforms_from(uniforms);
        // The engine validates the new uniforms and returns an error when it refuses them, and
        // that error is raised as a `ShaderError`.
        if (auto e = s.engine->set_uniforms(std::move(u))) shader::raise(*e);
      },
      nb::kw_only(), nb::arg("uniforms"),
      "Replaces the uniforms for every node that uses this shader, from its next frame.");
  cls.def_static(
      "filter", &filter,
      "A ready-made effect shader from CSS-like filters, applied in keyword order: saturate, "
      "brightness, contrast, grayscale, hue_rotate, invert, sepia.");
  cls.def_prop_ro(
      "wgsl", [](const PyShader& s) { return s.engine->source; }, "The WGSL source.");
  cls.def_prop_ro(
      "mode",
      [](const PyShader& s) {
        return s.engine->mode == es::ShaderMode::Effect ? "effect" : "fill";
      },
      "\"fill\" (paints the node) or \"effect\" (reworks what the node drew).");
  cls.def_prop_ro(
      "animated", [](const PyShader& s) { return s.engine->animated; },
      "Whether the shader is redrawn every frame with the clock in frame.time.");
  cls.def_prop_ro(
      "uniforms",
      [](const PyShader& s) {
        nb::dict d;
        for (const auto& [name, v] : s.engine->uniforms())
          d[nb::str(name.c_str(), name.size())] = uniform_to_py(v);
        return d;
      },
      "A copy of the uniform values, by name.");
  cls.def_prop_ro(
      "inputs",
      [](const PyShader& s) {
        nb::dict d;
        for (const auto& [name, obj] : s.inputs) d[nb::str(name.c_str(), name.size())] = obj;
        return d;
      },
      "The nodes the shader reads as textures, by name.");
  cls.def("__repr__", [](const PyShader& s) {
    return std::string("Shader(mode=\"") +
           (s.engine->mode == es::ShaderMode::Effect ? "effect" : "fill") +
           "\", animated=" + (s.engine->animated ? "true" : "false") +
           ", uniforms=" + std::to_string(s.engine->uniforms().size()) +
           ", inputs=" + std::to_string(s.inputs.size()) + ")";
  });
  cls.def("__eq__", [](const PyShader& s, nb::handle other) {
    const PyShader* o = PyShader::extract(other);
    // Two Python `Shader`s are equal only if they wrap the same engine shader, so two identical
    // `Shader.filter(...)` calls give unequal shaders.
    return o && o->engine == s.engine;
  });
  cls.def("__ne__", [](const PyShader& s, nb::handle other) {
    const PyShader* o = PyShader::extract(other);
    return !(o && o->engine == s.engine);
  });
  // Returning NotImplemented from each ordering operator makes Python raise `TypeError` for <, <=,
  // > and >=.
  auto not_implemented = [](nb::handle, nb::handle) { return nb::borrow(Py_NotImplemented); };
  cls.def("__lt__", not_implemented);
  cls.def("__le__", not_implemented);
  cls.def("__gt__", not_implemented);
  cls.def("__ge__", not_implemented);
  // Keyed by the engine shader's process-unique id, never by an address that could be reused.
  cls.def("__hash__", [](const PyShader& s) {
    Py_hash_t h = static_cast<Py_hash_t>(s.engine->id);
    // Python reserves a hash of -1 for signalling an error, so an id of -1 is changed to -2.
    return h == -1 ? Py_hash_t(-2) : h;
  });
  m.attr("ShaderError") = nb::borrow(shader::error_type());
}

}  // namespace engine_py

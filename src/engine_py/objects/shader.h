// The Python `Shader` (a thin handle to a shared engine shader) and the
// `ShaderError` exception.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine_core/shader.h"
#include "engine_py/common/handles.h"

namespace engine_py {

struct NodeState;

struct PyShader {
  // (name, Node) in input order; the Node handles are bound to their window's thread.
  std::vector<std::pair<std::string, nanobind::object>> inputs;
  std::shared_ptr<engine_core::shader::Shader> engine;

  // Whether every input Node belongs to `tree` (each handle is thread-checked first).
  bool inputs_in(const TreeCell& tree) const;
  // A new Python Shader around `engine`, its inputs rebuilt as handles of `state`'s window.
  static nanobind::object wrap(const NodeState& state,
                               std::shared_ptr<engine_core::shader::Shader> engine);
  // The engine shader of a Python Shader (or subclass); null for anything else.
  static const PyShader* extract(nanobind::handle obj);
};

namespace shader {
engine_core::shader::Uniforms uniforms_from(nanobind::handle dict);
float number(nanobind::handle value, std::string_view name);
// The Python ShaderError for an engine error, ready to raise (set as the current error
// and thrown as nanobind::python_error).
[[noreturn]] void raise(const engine_core::shader::ShaderError& error);
// The exception type, made on first use.
PyObject* error_type();
}  // namespace shader

void bind_shader(nanobind::module_& m);

}  // namespace engine_py

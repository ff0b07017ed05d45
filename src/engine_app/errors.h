// The errors the window runtime reports to its callers; the binding turns each kind into
// one Python exception type.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace engine_app {

// An error for the caller of a runtime or binding call; each kind becomes one Python
// exception type.
struct EngineError : std::runtime_error {
  enum class Kind { Type, Value, Index, OS, Runtime, Overflow };
  EngineError(Kind k, std::string message) : std::runtime_error(std::move(message)), kind(k) {}
  Kind kind;

  static EngineError property_type(std::string_view name, std::string_view expected,
                                   std::string_view given);
  static EngineError not_a_canvas();
  static EngineError cycle_rejected();
  static EngineError foreign_node();
  static EngineError node_destroyed();
  static EngineError terminal_spawn(std::string_view shell, std::string_view error);
};

inline EngineError value_error(std::string m) { return {EngineError::Kind::Value, std::move(m)}; }
inline EngineError type_error(std::string m) { return {EngineError::Kind::Type, std::move(m)}; }
inline EngineError index_error(std::string m) { return {EngineError::Kind::Index, std::move(m)}; }
inline EngineError os_error(std::string m) { return {EngineError::Kind::OS, std::move(m)}; }
inline EngineError runtime_error(std::string m) {
  return {EngineError::Kind::Runtime, std::move(m)};
}

// A name given by the caller, echoed in a message: double quotes with backslash escapes.
std::string quote_name(std::string_view name);

}  // namespace engine_app

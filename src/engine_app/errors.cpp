/*
 * Builds the fixed-message EngineError values the runtime throws, each through a kind helper of
 * errors.h so the binding maps it to one Python exception type. Property type mismatches become
 * Type errors, a failed terminal spawn becomes an OS error, and the rest become Value errors.
 */
#include "engine_app/errors.h"

namespace engine_app {

EngineError EngineError::property_type(std::string_view name, std::string_view expected,
                                       std::string_view given) {
  return type_error("property '" + std::string(name) + "' expects " + std::string(expected) +
                    ", got " + std::string(given));
}
EngineError EngineError::not_a_canvas() {
  return value_error("redraw() applies only to a canvas node");
}
EngineError EngineError::cycle_rejected() {
  return value_error("cannot add a node as a child of its own descendant");
}
EngineError EngineError::foreign_node() {
  return value_error("this Node belongs to a different Window's Tree");
}
EngineError EngineError::node_destroyed() { return value_error("this Node was destroyed"); }
EngineError EngineError::terminal_spawn(std::string_view shell, std::string_view error) {
  return os_error("failed to start terminal shell '" + std::string(shell) +
                  "': " + std::string(error));
}

}  // namespace engine_app

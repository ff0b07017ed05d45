#pragma once
// Broken internal invariants (a stale id where only live ones can arrive, the layout
// engine refusing an edit for valid ids). They are thrown, not aborted on, so that the
// Python layer can raise its fatal error instead of ending the interpreter.

#include <stdexcept>
#include <string>

namespace engine_core {

class InvariantViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] inline void invariant_failed(const std::string& message) {
  throw InvariantViolation(message);
}

}  // namespace engine_core

#pragma once
// What the accessibility tree publishes for one node.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "access/access.h"

namespace engine_core::access {

// Optional bool stored as a byte: 0 false, 1 true, 2 unset.
enum class Tristate : std::uint8_t { False = 0, True = 1, Unset = 2 };

constexpr std::optional<bool> to_optional(Tristate t) {
  if (t == Tristate::Unset) return std::nullopt;
  return t == Tristate::True;
}
constexpr Tristate from_optional(std::optional<bool> b) {
  return b ? (*b ? Tristate::True : Tristate::False) : Tristate::Unset;
}

// Live-region politeness bytes.
inline constexpr std::uint8_t kLiveOff = 0;
inline constexpr std::uint8_t kLivePolite = 1;
inline constexpr std::uint8_t kLiveAssertive = 2;
inline constexpr std::uint8_t kLiveNone = 255;

// None, text or a number.
using AccessValue = std::variant<std::monostate, std::string, double>;

struct AccessNodeData {
  zav::access::Role role = zav::access::Role::Unknown;
  std::optional<std::string> label;
  std::optional<std::string> description;
  AccessValue value;
  std::optional<double> value_min;
  std::optional<double> value_max;
  std::optional<double> value_step;
  std::optional<std::uint32_t> level;
  std::vector<zav::access::Action> actions;
  std::int32_t tab_index = 0;
  bool disabled = false;
  bool a11y_hidden = false;
  Tristate checked = Tristate::Unset;
  Tristate selected = Tristate::Unset;
  Tristate expanded = Tristate::Unset;
  Tristate focusable = Tristate::Unset;
  std::uint8_t live = kLiveNone;

  AccessNodeData& with_action(zav::access::Action a) {
    actions.push_back(a);
    return *this;
  }
  // Unset focusability means "focusable exactly when some action is offered".
  bool is_focusable() const {
    if (focusable == Tristate::Unset) return !actions.empty();
    return focusable == Tristate::True;
  }
  friend bool operator==(const AccessNodeData&, const AccessNodeData&) = default;
};

}  // namespace engine_core::access

/*
 * Names keys through a table indexed by the Key enum's value and converts events from physical to
 * logical pixels. to_logical checks the scale and returns the event unchanged at exactly 1.
 * Otherwise it visits the variant and divides each event's coordinates by the scale.
 */
#include "engine_core/input.h"

#include <array>
#include <cmath>

#include "geom/number.h"

namespace engine_core::input {

namespace {
// The order must match Key: key_name indexes by the enum value, and key_from_name casts the index
// back.
constexpr std::array<std::string_view, 14> kKeyNames = {
    "tab",         "enter",    "space",      "escape", "backspace", "delete",  "arrow_left",
    "arrow_right", "arrow_up", "arrow_down", "home",   "end",       "page_up", "page_down"};

// Overloaded merges the lambdas into one visitor for std::visit; the deduction guide lets it be
// built straight from them.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

std::string_view key_name(Key k) { return kKeyNames[static_cast<std::size_t>(k)]; }

std::optional<Key> key_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKeyNames.size(); ++i) {
    if (kKeyNames[i] == name) return static_cast<Key>(i);
  }
  return std::nullopt;
}

Result<InputEvent> to_logical(InputEvent event, double scale) {
  // Zero, negative, infinite and NaN scales are refused, with the value shown in the message.
  if (!std::isfinite(scale) || !(scale > 0.0)) {
    return Result<InputEvent>::err("a scale factor must be a finite number greater than 0, got " +
                                   zav::geom::format_number(scale));
  }
  if (scale == 1.0) return Result<InputEvent>::ok(std::move(event));
  std::visit(Overloaded{
                 [&](FileHover& e) {
                   e.x /= scale;
                   e.y /= scale;
                 },
                 [&](FileDrop& e) {
                   e.x /= scale;
                   e.y /= scale;
                 },
                 [&](Touch& e) {
                   e.x /= scale;
                   e.y /= scale;
                 },
                 [&](Pinch& e) {
                   e.x /= scale;
                   e.y /= scale;
                 },
                 [&](PointerMove& e) {
                   e.x /= scale;
                   e.y /= scale;
                 },
                 [&](PointerDown& e) {
                   e.x /= scale;
                   e.y /= scale;
                 },
                 [&](PointerUp& e) {
                   e.x /= scale;
                   e.y /= scale;
                 },
                 [&](Wheel& e) {
                   e.x /= scale;
                   e.y /= scale;
                   // Only pixel deltas are scaled, so at scale 2 a pixel dy of 30 becomes 15.
                   // Other deltas are left as given.
                   if (e.pixels) {
                     e.dx /= scale;
                     e.dy /= scale;
                   }
                 },
                 [&](Resize& e) {
                   // The division is done in double, then narrowed back to float. For example,
                   // 1920 at scale 1.5 becomes 1280.
                   e.width = static_cast<float>(e.width / scale);
                   e.height = static_cast<float>(e.height / scale);
                 },
                 [](auto&) {},
             },
             event);
  return Result<InputEvent>::ok(std::move(event));
}

}  // namespace engine_core::input

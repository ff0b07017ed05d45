/*
 * Names each node and window event and says which node events bubble. Both name arrays are indexed
 * by casting the enum value, so their entries must stay in the same order as the enums in
 * events.h.
 */
#include "engine_app/events.h"

namespace engine_app {

const std::array<const char*, kEventTypeCount> kEventTypeNames = {
    "pointer_enter",
    "pointer_leave",
    "pointer_down",
    "pointer_move",
    "pointer_up",
    "click",
    "secondary_click",
    "wheel",
    "key_down",
    "key_up",
    "input",
    "focus",
    "unfocus",
    "change",
    "a11y_action",
    "dismiss",
    "scroll",
    "pointer_cancel",
    "touch_start",
    "touch_move",
    "touch_end",
    "touch_cancel",
    "tap",
    "long_press",
    "pan",
    "pinch",
    "file_hover",
    "file_hover_cancel",
    "file_drop",
    "link",
};

const std::array<const char*, kWindowEventTypeCount> kWindowEventTypeNames = {
    "resize",      "color_scheme",   "scale_factor",   "close_requested", "closed",
    "maximized",   "active",         "titlebar_inset", "gpu_lost",        "gpu_error",
    "gpu_stalled", "dock_target",    "dock_drop",      "file_hover",      "file_hover_cancel",
    "file_drop",   "reduced_motion", "high_contrast",  "frame",
};

const char* event_name(EventType t) { return kEventTypeNames[static_cast<size_t>(t)]; }
const char* window_event_name(WindowEventType t) {
  return kWindowEventTypeNames[static_cast<size_t>(t)];
}
bool event_bubbles(EventType t) {
  // Bits 0, 1, 13, 15 and 16 are PointerEnter, PointerLeave, Change, Dismiss and Scroll. For
  // example, Click (5) shifts a 0 into the low bit and bubbles, while Change (13) shifts a 1 and
  // does not.
  constexpr uint32_t kNonBubbling = (1u << 0) | (1u << 1) | (1u << 13) | (1u << 15) | (1u << 16);
  return ((kNonBubbling >> static_cast<uint32_t>(t)) & 1u) == 0;
}

}  // namespace engine_app

// The Python `Event` object and the node and window event vocabularies.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine_py {

// The 30 node events; the index is also the listener's handler key.
enum class EventType : uint8_t {
  PointerEnter,
  PointerLeave,
  PointerDown,
  PointerMove,
  PointerUp,
  Click,
  SecondaryClick,
  Wheel,
  KeyDown,
  KeyUp,
  Input,
  Focus,
  Unfocus,
  Change,
  A11yAction,
  Dismiss,
  Scroll,
  PointerCancel,
  TouchStart,
  TouchMove,
  TouchEnd,
  TouchCancel,
  Tap,
  LongPress,
  Pan,
  Pinch,
  FileHover,
  FileHoverCancel,
  FileDrop,
  Link,
};
inline constexpr size_t kEventTypeCount = 30;
extern const std::array<const char*, kEventTypeCount> kEventTypeNames;

// The 19 window events.
enum class WindowEventType : uint8_t {
  Resize,
  ColorScheme,
  ScaleFactor,
  CloseRequested,
  Closed,
  Maximized,
  Active,
  TitlebarInset,
  GpuLost,
  GpuError,
  GpuStalled,
  DockTarget,
  DockDrop,
  FileHover,
  FileHoverCancel,
  FileDrop,
  ReducedMotion,
  HighContrast,
  Frame,
};
inline constexpr size_t kWindowEventTypeCount = 19;
extern const std::array<const char*, kWindowEventTypeCount> kWindowEventTypeNames;

// Handler keys past the node events: the stored node callbacks.
enum class HandlerKey : uint8_t { Draw = 30, Materialize = 31, SizeHint = 32 };

// Exact, case-sensitive lookups; ValueError naming the valid events otherwise.
EventType parse_event_type(std::string_view name);
WindowEventType parse_window_event_type(std::string_view name);
const char* event_name(EventType t);
const char* window_event_name(WindowEventType t);
// Whether delivery walks up from the target (all but five node events).
bool event_bubbles(EventType t);

// One delivery's payload. Unset slots read None.
struct Event {
  std::optional<std::string> button;
  nanobind::object old_value, new_value;
  std::string type;
  nanobind::object target, current;
  std::optional<double> x, y, window_x, window_y, delta_x, delta_y;
  std::optional<std::string> key;
  std::optional<bool> repeat, shift, ctrl, alt, meta;
  std::optional<std::string> text, action;
  nanobind::object value;
  std::optional<double> width, height;
  std::optional<bool> dark, reduced_motion, high_contrast;
  nanobind::object stats;
  std::optional<bool> maximized, active;
  std::optional<std::pair<double, double>> titlebar_inset;
  std::optional<std::string> reason, message;
  std::optional<double> seconds, scale_factor;
  nanobind::object related_target;
  std::optional<bool> focus_visible;
  std::optional<std::string> side;
  nanobind::object panel;
  std::optional<uint64_t> pointer_id;
  std::optional<std::string> phase;
  std::optional<uint32_t> count;
  std::optional<double> scale, scale_delta, total_x, total_y, velocity_x, velocity_y;
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> href;

  bool stopped = false;
  bool cancelled = false;
  bool cancellable = false;

  // An event of this name for this target (None for window events).
  static Event blank(std::string name, nanobind::object target = nanobind::none());
};

void bind_event(nanobind::module_& m);

// Whether a listener gets the Event: it has a positional parameter without a default.
// Errors of the inspection propagate as Python exceptions.
bool wants_event_payload(nanobind::handle callable);

}  // namespace engine_py

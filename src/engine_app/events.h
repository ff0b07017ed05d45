// The node and window event vocabularies and the plain payload of one delivery, as the
// runtime hands it to the binding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine_app/frame_stats.h"
#include "engine_core/node_id.h"

namespace engine_app {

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

const char* event_name(EventType t);
const char* window_event_name(WindowEventType t);
// Whether delivery walks up from the target (all but five node events).
bool event_bubbles(EventType t);

// A value an event carries as it was before and is now: the text of a `change`, the offset
// of a `scroll`.
using EventValue = std::variant<std::monostate, std::string, double>;

// One delivery's payload without the Python objects; unset slots read None. The nodes it
// names (`related`, `panel`) and its values (`before`, `after`) become Python objects in the
// binding.
struct EventData {
  std::optional<std::string> button;
  std::optional<double> x, y, window_x, window_y, delta_x, delta_y;
  std::optional<std::string> key;
  std::optional<bool> repeat, shift, ctrl, alt, meta;
  std::optional<std::string> text, action;
  std::optional<double> width, height;
  std::optional<bool> dark, reduced_motion, high_contrast;
  std::optional<bool> maximized, active;
  std::optional<std::pair<double, double>> titlebar_inset;
  std::optional<std::string> reason, message;
  std::optional<double> seconds, scale_factor;
  std::optional<bool> focus_visible;
  std::optional<std::string> side;
  std::optional<uint64_t> pointer_id;
  std::optional<std::string> phase;
  std::optional<uint32_t> count;
  std::optional<double> scale, scale_delta, total_x, total_y, velocity_x, velocity_y;
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::string> href;
  EventValue before, after;
  engine_core::NodeId related;               // focus, unfocus: the other node (none: None)
  std::optional<engine_core::NodeId> panel;  // dock_drop: the dragged panel
  std::optional<FrameRecord> frame_record;   // frame: the drawn frame's record

  bool cancellable = false;
};

}  // namespace engine_app

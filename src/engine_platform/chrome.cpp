/*
 * Answers the title-bar and appearance questions for this platform: no content inset, zoom on
 * double click, decorations changed only when they differ, dark mode read from the window's theme.
 */
#include "engine_platform/chrome.h"

#include "engine_platform/shell.h"

namespace engine_platform::titlebar {

std::pair<double, double> titlebar_inset(const OsWindow*) { return {0.0, 0.0}; }

void set_decorations(OsWindow* window, bool on) {
  // With no window, or a frame already in the asked state, nothing is called.
  if (!window || window->decorations() == on) return;
  window->set_decorations(on);
}

DoubleClickAction title_bar_double_click() { return DoubleClickAction::Zoom; }

}  // namespace engine_platform::titlebar

namespace engine_platform::appearance {

std::optional<bool> current_dark(const OsWindow* window) {
  if (!window) return std::nullopt;
  auto theme = window->theme();
  // No theme from the window means unknown, not light.
  if (!theme) return std::nullopt;
  return *theme == Theme::Dark;
}

// X11 publishes neither setting in a form SDL reads.
std::optional<bool> current_high_contrast() { return std::nullopt; }
std::optional<bool> current_reduced_motion() { return std::nullopt; }

}  // namespace engine_platform::appearance

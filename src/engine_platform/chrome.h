#pragma once
// The title bar and the appearance settings of OS windows. Where the window system cannot
// tell or do something, the answer is the neutral one: an inset of (0, 0), an unknown
// setting, the zoom action.

#include <optional>
#include <utility>

namespace engine_platform {
class OsWindow;
}

namespace engine_platform::titlebar {

enum class DoubleClickAction { Zoom, Minimize, Nothing };

// (height of the title-bar strip over the content, width of the window buttons from the
// leading edge), in logical points. Windows here never draw content under a title bar.
std::pair<double, double> titlebar_inset(const OsWindow* window);

// On: the standard frame with its title bar. Off: the content takes the whole window and
// the tree draws its own title area (a borderless window). Nothing without a window.
void set_decorations(OsWindow* window, bool on);

// What a double click on a title area does: zoom (toggle maximized).
DoubleClickAction title_bar_double_click();

}  // namespace engine_platform::titlebar

namespace engine_platform::appearance {

// The window's theme: true for dark; none without a window or when the OS does not tell.
std::optional<bool> current_dark(const OsWindow* window);
// The OS settings to increase contrast and to reduce motion; none when it does not tell.
std::optional<bool> current_high_contrast();
std::optional<bool> current_reduced_motion();

}  // namespace engine_platform::appearance

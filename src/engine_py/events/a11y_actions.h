// What a window does with an action request from assistive technology.
#pragma once

#include "access/access.h"

namespace engine_py {
struct WindowHandles;

namespace a11y_actions {

// Performs one request on a window: click, focus, blur and text selection by the engine;
// collapse, expand, decrement, increment, scroll into view and set value as the
// `a11y_action` node event. Stale targets and other actions are ignored. Never raises.
void perform(const WindowHandles& handles, const zav::access::ActionRequest& request);

}  // namespace a11y_actions
}  // namespace engine_py

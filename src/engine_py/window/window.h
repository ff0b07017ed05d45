// The Python `Window`: owner of one window's shared handles.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "engine_py/common/handles.h"

namespace engine_py {

struct WindowState {
  static constexpr const char* kTypePath = "engine_py::window::WindowState";
  std::string title;
  WindowHandles handles;
};

struct PyWindow {
  PyWindow(std::string title, WindowHandles h)
      : state(std::make_unique<WindowState>(WindowState{std::move(title), std::move(h)})) {}
  ThreadBound<WindowState> state;
  BorrowFlag flag;
  nanobind::object anchor;  // the window's shared anchor, for the collector
};

// Lays the window's tree out at its logical size (physical size over the scale).
void layout_window(const WindowHandles& h);

void bind_window(nanobind::module_& m);

// Defined with node creation.
void bind_window_create(nanobind::class_<PyWindow>& cls);
// `set`/`get` over the window property vocabulary.
void bind_window_props(nanobind::class_<PyWindow>& cls);
// `show_layer`, `hide_layer`, `measure_text`, `snapshot`.
void bind_window_content(nanobind::class_<PyWindow>& cls);
// Test hooks acting as an assistive client on an open window.
void bind_window_a11y(nanobind::class_<PyWindow>& cls);
// `Window.add_dock_zone`, `dock_panel`, `set_active_panel`, `start_panel_drag`, `undock_panel`.
void bind_window_docking(nanobind::class_<PyWindow>& cls);

}  // namespace engine_py

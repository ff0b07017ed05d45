// The longer docstrings of the Python API: the property, event and key vocabularies that
// several methods share. Short ones stay beside their bindings.
#pragma once

namespace engine_py::docs {

#define ZAV_DOC_COLOR "(r, g, b, a) tuple of 0-255 ints"

// Shared by Window.create and Node.set.
#define ZAV_DOC_NODE_PROPERTIES                                                               \
  "Common properties (every kind):\n"                                                         \
  "  layout: width, height, min_width, min_height, max_width, max_height (a number, "         \
  "\"auto\" or \"50%\"); aspect_ratio (number or None); position (\"relative\", "             \
  "\"absolute\"); x, y (number, \"50%\", \"auto\" or None); flex_direction "                  \
  "(\"horizontal\", \"vertical\"); flex_wrap (\"no_wrap\", \"wrap\"); flex_grow, "            \
  "flex_shrink (number >= 0); flex_basis; align_items, align_self, justify_items, "           \
  "justify_self (\"start\", \"end\", \"flex_start\", \"flex_end\", \"center\", "              \
  "\"baseline\", \"stretch\"); justify_content, align_content (as align_items without "       \
  "baseline, plus \"space_between\", \"space_around\", \"space_evenly\"); gap, row_gap, "     \
  "column_gap, padding, padding_top, padding_right, padding_bottom, padding_left (number "    \
  ">= 0 or \"50%\"); margin, margin_top, margin_right, margin_bottom, margin_left (number, "  \
  "\"50%\", \"auto\" or None); display (\"flex\", "                                           \
  "\"grid\"); grid_template_columns, grid_template_rows, grid_auto_columns, "                 \
  "grid_auto_rows (\"200 1fr auto\", [200, \"1fr\"] or 96); grid_auto_flow (\"row\", "        \
  "\"column\", \"row dense\", \"column dense\", \"dense\"); grid_column, grid_row (2, "       \
  "\"span 2\", \"1 / 3\" or \"auto\").\n"                                                     \
  "  paint: fill (" ZAV_DOC_COLOR                                                             \
  " or Gradient); stroke_color, stroke_width; opacity "                                       \
  "(0.0-1.0); corner_radius (number or 4-tuple); shadows (list of (color, offset_x, "         \
  "offset_y, blur, spread)); blur, backdrop_blur; blend_mode (\"normal\", \"multiply\", "     \
  "\"screen\", ...); visible, clip_children (bool); z_index (int); sticky (number or "        \
  "None); translate_x, translate_y, scale, rotation_deg (number); shader (Shader or "         \
  "None; a \"fill\" shader paints under the fill, which hides it unless transparent).\n"      \
  "  path: data (SVG path data), view_box ((min_x, min_y, width, height) or None), "          \
  "trim_start, trim_end (0.0-1.0).\n"                                                         \
  "  text_input: placeholder (str), placeholder_fill, caret_color, selection_fill (color "    \
  "or None), obscured (bool). scroll views and lists: scrollbar_fill, scrollbar_width. "      \
  "terminal: palette (dict of ansi, foreground, background, cursor, selection).\n"            \
  "  accessibility and input: role (\"button\", \"checkbox\", \"textbox\", \"dialog\", "      \
  "\"list\", \"listitem\", ...), label (str or None), value (str, number or None), "          \
  "value_min, value_max, value_step, checked, selected, expanded (bool or None), "            \
  "disabled, a11y_hidden, focusable, hit_testable (bool), level (int >= 1 or None), "         \
  "live (\"off\", \"polite\", \"assertive\" or None), tab_index (int), cursor (\"default\", " \
  "\"pointer\", \"text\", \"grab\", ... a CursorImage, or None), window_region (\"drag\", "   \
  "\"none\" or None). A disabled node offers screen readers no actions; a text_input "        \
  "without a label is named by its placeholder.\n"                                            \
  "Per kind:\n"                                                                               \
  "  text: text (str), font_family (str), font_weight (1-1000), font_size (> 0), "            \
  "line_height (number or None), text_align (\"start\", \"center\", \"end\"), font_style "    \
  "(\"normal\", \"italic\"), letter_spacing, wrap (\"word\", \"none\"), max_lines (int >= 1 " \
  "or None), overflow (\"clip\", \"ellipsis\"), spans (list of (start, end, style dict "      \
  "with color, weight, italic, underline, strikethrough, font_size, font_family, link)), "    \
  "selectable (bool), selection ((start, end) byte offsets or None).\n"                       \
  "  text_input: text (its value), font_family, font_weight, font_size, multiline, "          \
  "show_whitespace (bool), selection ((start, end)), syntax_spans (list of (start, end, "     \
  "color)), folded_ranges (list of (start, end)). In a multiline field Enter inserts a "      \
  "newline and Tab a tab; Ctrl+Tab and Ctrl+Shift+Tab move focus on and back.\n"              \
  "  image: rgba (RGBA8 bytes) with pixel_width and pixel_height, all three together; "       \
  "fit (\"cover\", \"contain\", \"fill\").\n"                                                 \
  "  path: data. svg: svg (SVG document), svg_color (color or None), svg_images (dict of "    \
  "href to (rgba, width, height)); svg_size is read-only.\n"                                  \
  "  canvas: draw (callable taking a Painter). draw runs in create(), in set(draw=...) "      \
  "and in redraw(), not on a resize: to draw to the laid-out size, set draw after "           \
  "create so that it can read the node's layout_width and layout_height, and call "           \
  "redraw() when the size changes.\n"                                                         \
  "  scroll_view: orientation (\"horizontal\", \"vertical\"), scroll_offset (number >= 0). "  \
  "The content keeps its own size: give it width=\"100%\" (height for a horizontal "          \
  "view) to fill the view across.\n"                                                          \
  "  virtual_list: item_count (int >= 0), item_extent (> 0) or size_hint (callable "          \
  "index -> height), materialize (callable index -> Node).\n"                                 \
  "  terminal: cols, rows (1-1000), font_size, selection ((start_row, start_col, "            \
  "end_row, end_col) or None); text is read-only, the screen's text (see Node.get)."

inline constexpr const char* kCreate =
    "Makes a detached node of `kind` with the given properties; add it to the tree with "
    "add_child. All values are checked before the node is made.\n\n"
    "Kinds and what create needs: \"box\"; \"text\" (text); \"text_input\"; \"image\" "
    "(rgba, pixel_width, pixel_height); \"path\" (data); \"svg\" (svg); \"canvas\" (draw); "
    "\"scroll_view\" (its first child scrolls); \"virtual_list\" (item_count, materialize, "
    "and item_extent or size_hint); \"terminal\" (shell: the program to run, cols, rows; "
    "optional scrollback_lines, default 1000).\n\n"
    "Raises ValueError naming every valid kind or property for an unknown one, or the "
    "expected form for a bad value; OSError when a terminal's program cannot "
    "start.\n\n" ZAV_DOC_NODE_PROPERTIES;

inline constexpr const char* kNodeSet =
    "Sets properties of this node; every value is checked before any changes, so a "
    "ValueError leaves the node as it was (it names the valid properties for an unknown "
    "one, or the expected form, or the kinds a property applies to).\n\n" ZAV_DOC_NODE_PROPERTIES;

inline constexpr const char* kNodeGet =
    "Reads one property back, in the form set takes (numbers as floats, colors as 4-tuples); "
    "animated properties read their current value. Also read-only: kind, focused, "
    "layout_x, layout_y, layout_width, layout_height (the laid-out box in window "
    "coordinates, logical pixels) and layer_placement (where an open layer went, or "
    "None); reading these lays the tree out. A terminal's text is what its screen shows: "
    "one line per row joined by \"\\n\", each without its trailing blanks, combining marks "
    "kept with their characters; it follows the program's output while App.run() turns "
    "frames. Raises ValueError for an unknown name or one that does not apply to this "
    "kind.";

inline constexpr const char* kNodeOn =
    "Registers `handler` for a node event, replacing an earlier one for the same event. A "
    "handler with a positional parameter gets the Event; one without is called with no "
    "arguments. Events bubble from the target up to the root (or layer), except "
    "pointer_enter, pointer_leave, change, dismiss and scroll. Raises ValueError for an "
    "unknown event name.\n\n"
    "Events and the Event attributes they fill (besides type, target, current):\n"
    "  pointer_enter, pointer_leave, pointer_move: the point (x, y in `current`'s "
    "coordinates; window_x, window_y), modifiers (shift, ctrl, alt, meta)\n"
    "  pointer_down, pointer_up: point, button (\"primary\", \"secondary\", \"middle\", "
    "\"back\", \"forward\"), modifiers\n"
    "  click, secondary_click: modifiers; point and button when a pointer caused it\n"
    "  wheel: point, delta_x, delta_y, modifiers\n"
    "  key_down, key_up: key, repeat, modifiers. Named keys: tab, enter, space, escape, "
    "backspace, delete, arrow_left, arrow_right, arrow_up, arrow_down, home, end, "
    "page_up, page_down; other keys in snake case (\"a\", \"f11\")\n"
    "  input: text\n"
    "  focus: related_target, focus_visible; unfocus: related_target\n"
    "  change: old_value, new_value (the text); scroll: old_value, new_value (offsets)\n"
    "  a11y_action: action, value\n"
    "  dismiss: nothing (sent to a dismissible layer on Escape or a press outside it)\n"
    "  pointer_cancel: point and modifiers when a window drag took over the press\n"
    "  touch_start, touch_move, touch_end, touch_cancel: point, pointer_id\n"
    "  tap: point, count; long_press: point\n"
    "  pan, pinch: point, phase, delta_x, delta_y, total_x, total_y, velocity_x, "
    "velocity_y, scale, scale_delta\n"
    "  file_hover, file_drop: point, path, paths; file_hover_cancel: nothing\n"
    "  link: href; point when a pointer release raised it";

inline constexpr const char* kWindowOn =
    "Registers `handler` for a window event, replacing an earlier one for the same event. "
    "A handler with a positional parameter gets the Event; one without is called with no "
    "arguments. Raises ValueError for an unknown event name.\n\n"
    "Events and the Event attributes they fill:\n"
    "  resize: width, height; color_scheme: dark; scale_factor: scale_factor\n"
    "  close_requested: nothing; event.cancel() keeps the window open\n"
    "  closed: nothing; maximized: maximized; active: active\n"
    "  titlebar_inset: titlebar_inset ((height, width))\n"
    "  gpu_lost: reason, message; gpu_error: message; gpu_stalled: seconds\n"
    "  dock_target: side (or None); dock_drop: side, panel\n"
    "  file_hover, file_drop: window_x, window_y, path, paths; file_hover_cancel: nothing\n"
    "  reduced_motion: reduced_motion; high_contrast: high_contrast\n"
    "  frame: stats (the drawn frame's record, as frame_stats()[\"last\"])";

inline constexpr const char* kWindowGet =
    "The value of one window property. Readable: width, height (logical pixels), title, "
    "scale_factor, dark, reduced_motion, high_contrast (None when unknown), "
    "partial_redraw, partial_redraw_active, show_damage, profile_nodes, glyph_cache, "
    "decorations, maximized, minimized, active, fullscreen, min_width, min_height, "
    "platform, resize_border, system_menu, titlebar_inset, native_controls, gpu_watchdog, "
    "present_mode, dpi_scaling, transparent, transparent_active, blur_behind, "
    "click_through. Raises ValueError for an unknown name.";

inline constexpr const char* kWindowSet =
    "set(**props)\n\n"
    "Sets window properties; every value is checked before any is changed, and a "
    "ValueError names the valid properties for an unknown one or the expected form. "
    "Settable: title (str); partial_redraw, show_damage, profile_nodes, glyph_cache, "
    "decorations, fullscreen, system_menu, dpi_scaling, transparent, blur_behind, "
    "click_through (bool); min_width, min_height, resize_border (number >= 0); icon "
    "((rgba, width, height) or None); gpu_watchdog (seconds > 0, or None); present_mode "
    "(\"vsync\", \"low_latency\").";

inline constexpr const char* kFrameStats =
    "The window's frame statistics: {frames, skipped (passes that drew nothing), "
    "gpu_timing, profile, last: None or the newest frame's record {frame, tick_ms, "
    "layout_ms, prepare_ms, acquire_ms, draw_ms, present_ms, total_ms, cpu_ms, gpu_ms, "
    "redraw (\"nothing\", \"full\", \"partial\"), damage_rects, damage_area, shader_passes, "
    "nodes, width, height}, recent: over the kept history (up to 240 frames) {count, fps, "
    "total_ms and cpu_ms ({mean, p95, max}), gpu_ms, stage_ms {tick, layout, prepare, "
    "acquire, draw, present}, redraws {nothing, full, partial}}}. With reset=True the "
    "history and counters are cleared after reading.";

inline constexpr const char* kStartTrace =
    "Starts writing every drawn frame to a trace file at `path` (a str), as trace-event "
    "JSON that trace viewers open, until stop_trace(). Raises ValueError when a trace is "
    "already running and OSError when the file cannot be written.";

inline constexpr const char* kStopTrace =
    "Stops the running trace and closes its file; returns the number of frames written. "
    "Raises OSError when writing had failed (the file is then incomplete).";

inline constexpr const char* kResize =
    "Sets the size the window's tree is laid out and drawn at, in logical pixels; an open "
    "window uses it from its next frame. The OS window keeps its size and no `resize` "
    "event fires. Raises TypeError for a non-int and ValueError for a size that is not "
    "positive or too large.";

inline constexpr const char* kSimulate =
    "Delivers one synthetic input, node event or window event by name through the same "
    "paths as real input, so applications can test themselves headless; every listener "
    "it calls has run when it returns. Raises ValueError for an unknown event, a missing "
    "or extra field, or a field of the wrong type.\n\n"
    "A point is `x`, `y` in window coordinates, or `node` (its centre) with optional `x`, "
    "`y` local to it. Modifiers are the bool fields shift, ctrl, alt, meta. Fields:\n"
    "  pointer_down, pointer_up: modifiers, point, button (\"primary\" by default)\n"
    "  pointer_move, pointer_enter, click, secondary_click: modifiers, point; "
    "pointer_leave: none\n"
    "  wheel: modifiers, point, delta_x, delta_y\n"
    "  key_down, key_up: modifiers, key (str), repeat (bool); input: text (str)\n"
    "  touch_start, touch_move, touch_end, touch_cancel: point, id (int)\n"
    "  trackpad_pinch: point, delta, phase (\"started\", \"moved\", \"ended\", "
    "\"cancelled\")\n"
    "  file_hover, file_drop: point, paths and/or path; file_hover_cancel: none\n"
    "  focus, unfocus: node; link: node, href; a11y_action: node, action "
    "(\"increment\", \"decrement\", \"expand\", \"collapse\", \"scroll_into_view\", "
    "\"set_value\"), value\n"
    "  resize: width, height; color_scheme: dark; reduced_motion, high_contrast: value; "
    "scale_factor: scale_factor; maximized: maximized; active: active; titlebar_inset: "
    "height, width\n"
    "  close_requested, closed: none; gpu_lost: reason, message; gpu_error: message; "
    "gpu_stalled: seconds";

#undef ZAV_DOC_COLOR
#undef ZAV_DOC_NODE_PROPERTIES

}  // namespace engine_py::docs

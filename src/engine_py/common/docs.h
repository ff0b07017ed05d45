// The longer docstrings of the Python API: the property, event and key vocabularies that
// several methods share. Short ones stay beside their bindings.
#pragma once

namespace engine_py::docs {

// Window.create and Node.set add the properties' help, which their rows give.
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
    "start.\n\n";

// Like kCreate, this ends with a blank line, so the property help appended to it starts as its own
// paragraph. Its promise that nothing changes on a ValueError holds only while the binding checks
// every value before applying any.
inline constexpr const char* kNodeSet =
    "Sets properties of this node; every value is checked before any changes, so a "
    "ValueError leaves the node as it was (it names the valid properties for an unknown "
    "one, or the expected form, or the kinds a property applies to).\n\n";

// A single paragraph with no trailing newline, used as it stands. It lists the read-only names
// that get accepts beyond the settable properties, so a new read-only name belongs here too. It
// also notes that reading the layout_ names forces a layout.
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

// Each line of the event table is two spaces, one or more event names, a colon, then the Event
// attributes filled; names sharing a line share those attributes. The five non-bubbling events in
// the first paragraph must match dispatch, so a new event belongs in the table and, if it does not
// bubble, in that list as well.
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

// Uses the same table layout as kNodeOn but drops the bubbling note and the target and current
// remark, since these are window events. Values such as titlebar_inset are given in the shape a
// handler reads, here a (height, width) pair.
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

// A flat comma list rather than a table, which must stay in step with the names get accepts. Each
// parenthesised note qualifies the names just before it: units after width and height, and None
// when unknown after high_contrast.
inline constexpr const char* kWindowGet =
    "The value of one window property. Readable: width, height (logical pixels), title, "
    "scale_factor, dark, reduced_motion, high_contrast (None when unknown), "
    "partial_redraw, partial_redraw_active, show_damage, profile_nodes, glyph_cache, "
    "decorations, maximized, minimized, active, fullscreen, min_width, min_height, "
    "platform, resize_border, system_menu, titlebar_inset, native_controls, gpu_watchdog, "
    "present_mode, dpi_scaling, transparent, transparent_active, blur_behind, "
    "click_through. Raises ValueError for an unknown name.";

// The only text here that opens with its own call form, set(**props), followed by a blank line.
// Settable names are grouped by the type of value they take, so a new property goes into the group
// matching its type.
inline constexpr const char* kWindowSet =
    "set(**props)\n\n"
    "Sets window properties; every value is checked before any is changed, and a "
    "ValueError names the valid properties for an unknown one or the expected form. "
    "Settable: title (str); partial_redraw, show_damage, profile_nodes, glyph_cache, "
    "decorations, fullscreen, system_menu, dpi_scaling, transparent, blur_behind, "
    "click_through (bool); min_width, min_height, resize_border (number >= 0); icon "
    "((rgba, width, height) or None); gpu_watchdog (seconds > 0, or None); present_mode "
    "(\"vsync\", \"low_latency\").";

// Spells out the nested dict that frame_stats returns, in brace notation: the top-level keys, then
// the last-frame record, then the recent summary over at most 240 kept frames. kWindowOn's frame
// event points at this same last record.
inline constexpr const char* kFrameStats =
    "The window's frame statistics: {frames, skipped (passes that drew nothing), "
    "gpu_timing, profile, last: None or the newest frame's record {frame, tick_ms, "
    "layout_ms, prepare_ms, acquire_ms, draw_ms, present_ms, total_ms, cpu_ms, gpu_ms, "
    "redraw (\"nothing\", \"full\", \"partial\"), damage_rects, damage_area, shader_passes, "
    "nodes, width, height}, recent: over the kept history (up to 240 frames) {count, fps, "
    "total_ms and cpu_ms ({mean, p95, max}), gpu_ms, stage_ms {tick, layout, prepare, "
    "acquire, draw, present}, redraws {nothing, full, partial}}}. With reset=True the "
    "history and counters are cleared after reading.";

// kStartTrace and kStopTrace describe one pair of calls: a trace runs from start to stop, and a
// second start while one is running raises ValueError.
inline constexpr const char* kStartTrace =
    "Starts writing every drawn frame to a trace file at `path` (a str), as trace-event "
    "JSON that trace viewers open, until stop_trace(). Raises ValueError when a trace is "
    "already running and OSError when the file cannot be written.";

// The count it promises covers frames written since the matching start_trace. A write failure is
// reported only here, as an OSError at stop time.
inline constexpr const char* kStopTrace =
    "Stops the running trace and closes its file; returns the number of frames written. "
    "Raises OSError when writing had failed (the file is then incomplete).";

// Keeps the layout size separate from the OS window size. No resize event fires, so resize
// handlers never see this change.
inline constexpr const char* kResize =
    "Sets the size the window's tree is laid out and drawn at, in logical pixels; an open "
    "window uses it from its next frame. The OS window keeps its size and no `resize` "
    "event fires. Raises TypeError for a non-int and ValueError for a size that is not "
    "positive or too large.";

// Grouped like the kNodeOn and kWindowOn tables, but it names the fields simulate takes rather
// than the Event attributes. Touch takes id where the Event gives pointer_id, and trackpad_pinch
// takes delta and phase where handlers see pan and pinch.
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

}  // namespace engine_py::docs

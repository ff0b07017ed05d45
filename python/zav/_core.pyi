"""Type information for the compiled module `zav._core` (re-exported by `zav`).

Every class and method the module defines is declared here with its arguments, defaults
and return type. Names that are strings at run time (node kinds, events, keys, cursors,
easing curves, property keywords) are spelled out as `Literal` types, and the property
keywords of `Window.create` and `Node.set` as `TypedDict`s, in `zav._typing`, so that an
editor can complete them. `help()` on any class or method shows the same facts in prose.
"""

from collections.abc import Callable, Sequence
from typing import Any, Literal, overload

from typing_extensions import Unpack

from zav._typing import (
    AnimatableProperty,
    NodeEventName,
    WindowEventName,
    SimulatedEventName,
    KeyName,
    ButtonName,
    Easing,
    DockSide,
    Placement,
    Color,
    Bytes,
    PathPoints,
    UniformValue,
    NoKindTakesTheseProperties,
    CommonProps,
    TextProps,
    TextInputProps,
    ImageProps,
    PathProps,
    SvgProps,
    CanvasProps,
    ScrollViewProps,
    VirtualListProps,
    TerminalProps,
    NodeProps,
    FrameRecord,
    FrameStats,
)

# ---------------------------------------------------------------------------------------
# Classes


class ShaderError(ValueError):
    """
    A shader's source or names are wrong. `line`, `column` and `source_line` (each `None`
    when the problem has no position) place it in the WGSL you gave.
    """

    line: int | None
    column: int | None
    source_line: str | None


class App:
    """
    App()

    Opens the windows added to it and runs the event loop: input, animations and frames.
    """

    def __init__(self) -> None: ...
    def add_window(self, window: Window) -> None:
        """
        Registers `window` to be opened by the next run(). Raises ValueError when the window
        was already added, and RuntimeError while this App is running.
        """
    def run(self, max_frames: int | None = None) -> None:
        """
        Opens every registered window and runs the event loop until each has closed, or has
        made `max_frames` passes when given (0 acts as 1). Returns None. Raises RuntimeError
        when no window was added, an OS window could not be made or the GPU failed; without
        a display it logs a warning and returns at once. Ctrl+C, or a SystemExit or
        KeyboardInterrupt raised in any callback, ends the run and is raised from run()
        after the windows are torn down. Only one event loop can be made per process: a
        later run() logs a warning saying so and returns at once. Warnings are written only
        when the ZAV_LOG environment variable asks for them (ZAV_LOG=warn; help(zav)
        describes it).
        """
    def thread_handle(self) -> LoopHandle:
        """
        A LoopHandle whose call_soon() any thread may use to run a callable on this App's
        loop; every handle shares the App's one queue.
        """


class Window:
    """
    Window(width=480, height=200, title="zav v2", decorations=True)

    A window and its tree of nodes. It belongs to the thread that made it; its stored
    callbacks take part in garbage collection.
    """

    def __init__(
        self, width: int = 480, height: int = 200, title: str = "zav v2",
        decorations: bool = True,
    ) -> None: ...
    @property
    def root(self) -> Node:
        """
        The window's root node: a box the size of the window, which the tree hangs from.
        """
    def on(self, event: WindowEventName, handler: Callable[..., object]) -> None:
        """
        Registers `handler` for a window event, replacing an earlier one for the same event.
        A handler with a positional parameter gets the Event; one without is called with no
        arguments. Raises ValueError for an unknown event name.

        Events and the Event attributes they fill:
            resize: width, height; color_scheme: dark; scale_factor: scale_factor
            close_requested: nothing; event.cancel() keeps the window open
            closed: nothing; maximized: maximized; active: active
            titlebar_inset: titlebar_inset ((height, width))
            gpu_lost: reason, message; gpu_error: message; gpu_stalled: seconds
            dock_target: side (or None); dock_drop: side, panel
            file_hover, file_drop: window_x, window_y, path, paths; file_hover_cancel:
            nothing
            reduced_motion: reduced_motion; high_contrast: high_contrast
            frame: stats (the drawn frame's record, as frame_stats()["last"])
        """
    def off(self, event: WindowEventName) -> None:
        """
        Removes the window's listener for `event`; none registered is not an error. Raises
        ValueError for an unknown event name.
        """
    def close(self) -> None:
        """
        Asks the open window to close, as its close button does (`close_requested`, then
        `closed`); does nothing for a window that is not open.
        """
    def minimize(self) -> None:
        """Minimizes the window, or makes it open minimized."""
    def maximize(self) -> None:
        """Maximizes the window, or makes it open maximized."""
    def restore(self) -> None:
        """Undoes minimize() and maximize()."""
    def resize(self, width: int, height: int) -> None:
        """
        Sets the size the window's tree is laid out and drawn at, in logical pixels; an open
        window uses it from its next frame. The OS window keeps its size and no `resize`
        event fires. Raises TypeError for a non-int and ValueError for a size that is not
        positive or too large.
        """
    def read_clipboard(self) -> str | None:
        """The text on the system clipboard, or None when there is none or no display."""
    def write_clipboard(self, text: str) -> bool:
        """Puts `text` on the system clipboard; returns whether that worked."""
    def frame_stats(self, reset: bool = False) -> FrameStats:
        """
        The window's frame statistics: {frames, skipped (passes that drew nothing),
        gpu_timing, profile, last: None or the newest frame's record {frame, tick_ms,
        layout_ms, prepare_ms, acquire_ms, draw_ms, present_ms, total_ms, cpu_ms, gpu_ms,
        redraw ("nothing", "full", "partial"), damage_rects, damage_area, shader_passes,
        nodes, width, height}, recent: over the kept history (up to 240 frames) {count, fps,
        total_ms and cpu_ms ({mean, p95, max}), gpu_ms, stage_ms {tick, layout, prepare,
        acquire, draw, present}, redraws {nothing, full, partial}}}. With reset=True the
        history and counters are cleared after reading.
        """
    def stats_handle(self) -> StatsHandle:
        """
        A StatsHandle through which any thread can read this window's frame statistics.
        """
    def start_trace(self, path: str) -> None:
        """
        Starts writing every drawn frame to a trace file at `path` (a str), as trace-event
        JSON that trace viewers open, until stop_trace(). Raises ValueError when a trace is
        already running and OSError when the file cannot be written.
        """
    def stop_trace(self) -> int:
        """
        Stops the running trace and closes its file; returns the number of frames written.
        Raises OSError when writing had failed (the file is then incomplete).
        """
    def advance(self, ms: float) -> None:
        """
        Moves the window's clock forward by `ms` milliseconds by hand (the first call pins
        it), runs the animations and their on_complete callbacks, and lays the tree out. For
        deterministic tests without a display; App.run() returns the clock to real time.
        """
    @overload
    def create(self, kind: Literal["box"], **props: Unpack[CommonProps]) -> Node:
        """
        Makes a detached node of `kind` with the given properties; add it to the tree with
        add_child. All values are checked before the node is made.

        Kinds and what create needs: "box"; "text" (text); "text_input"; "image" (rgba,
        pixel_width, pixel_height); "path" (data); "svg" (svg); "canvas" (draw);
        "scroll_view" (its first child scrolls); "virtual_list" (item_count, materialize,
        and item_extent or size_hint); "terminal" (shell: the program to run, cols, rows;
        optional scrollback_lines, default 1000).

        Raises ValueError naming every valid kind or property for an unknown one, or the
        expected form for a bad value; OSError when a terminal's program cannot start.

        Common properties (every kind):
            layout: width, height, min_width, min_height, max_width, max_height, flex_basis
            (a number, "auto" or "50%"); aspect_ratio (number or None); position
            ("relative", "absolute"); x, y, margin, margin_top, margin_right, margin_bottom,
            margin_left (number, "50%", "auto" or None); flex_direction ("horizontal",
            "vertical"); flex_wrap ("no_wrap", "wrap"); align_items, align_self,
            justify_items, justify_self ("start", "end", "flex_start", "flex_end", "center",
            "baseline", "stretch"); justify_content, align_content (as align_items without
            baseline, plus "space_between", "space_around", "space_evenly"); gap, padding,
            padding_top, padding_right, padding_bottom, padding_left, row_gap, column_gap
            (number >= 0 or "50%"); flex_grow, flex_shrink (number >= 0); display ("flex",
            "grid"); grid_template_columns, grid_template_rows, grid_auto_columns,
            grid_auto_rows ("200 1fr auto", [200, "1fr"] or 96); grid_auto_flow ("row",
            "column", "row dense", "column dense", "dense"); grid_column, grid_row (2, "span
            2", "1 / 3" or "auto").
            paint: visible, clip_children (bool); z_index (int); sticky (number or None);
            translate_x, translate_y (number); scale, stroke_width, blur, backdrop_blur
            (number >= 0); rotation_deg (number, in degrees); fill, stroke_color ((r, g, b,
            a) tuple of 0-255 ints or Gradient); opacity (0.0-1.0); corner_radius (number or
            4-tuple); shadows (list of (color, offset_x, offset_y, blur, spread));
            blend_mode ("normal", "multiply", "screen", ...); shader (Shader or None; a
            "fill" shader paints under the fill, which hides it unless transparent).
            accessibility and input: role ("button", "checkbox", "textbox", "dialog",
            "list", "listitem", ...); label (str or None; a text_input without a label is
            named by its placeholder); value (str, number or None); value_min, value_max,
            value_step (number or None); checked, selected, expanded (bool or None);
            disabled (bool; a disabled node offers screen readers no actions); level (int >=
            1 or None); live ("off", "polite", "assertive" or None); a11y_hidden, focusable,
            hit_testable (bool); tab_index (int); cursor ("default", "pointer", "text",
            "grab", ... a CursorImage, or None); window_region ("drag", "none" or None).
        Per kind:
            text: line_height (number or None); text_align ("start", "center", "end");
            font_style ("normal", "italic"); letter_spacing (number); wrap ("word", "none");
            max_lines (int >= 1 or None); overflow ("clip", "ellipsis"); spans (list of
            (start, end, style dict with color, weight, italic, underline, strikethrough,
            font_size, font_family, link)); selectable (bool).
            text, text_input: text (str: the text shown, a text_input's value); font_family
            (str); font_weight (1-1000).
            text, text_input, terminal: font_size (number > 0); selection ((start, end) byte
            offsets, a terminal's (start_row, start_col, end_row, end_col), or None).
            virtual_list: materialize (callable index -> Node); size_hint (callable index ->
            height, instead of item_extent); item_count (int >= 0); item_extent (number > 0,
            or size_hint instead).
            canvas: draw (callable taking a Painter; it runs in create(), in set(draw=...)
            and in redraw(), not on a resize: to draw to the laid-out size, set draw after
            create so that it can read the node's layout_width and layout_height, and call
            redraw() when the size changes).
            text_input: placeholder (str, shown while the field is empty); placeholder_fill,
            caret_color, selection_fill (color or None); obscured (bool, shows each
            character as a bullet); multiline (bool; in a multiline field Enter inserts a
            newline and Tab a tab, Ctrl+Tab and Ctrl+Shift+Tab move focus on and back);
            show_whitespace (bool); syntax_spans (list of (start, end, color));
            folded_ranges (list of (start, end)).
            image: rgba (RGBA8 bytes, given with pixel_width and pixel_height, all three
            together); pixel_width, pixel_height (int, with rgba); fit ("cover", "contain",
            "fill").
            path: data (SVG path data); view_box ((min_x, min_y, width, height) or None);
            trim_start, trim_end (0.0-1.0).
            svg: svg (SVG document, str or bytes); svg_size (read-only: the document's
            (width, height)); svg_color (color or None); svg_images (dict of href to (rgba,
            width, height)).
            terminal: palette (dict of ansi, foreground, background, cursor, selection);
            cols, rows (1-1000). Its text is read-only, the screen's text (see Node.get).
            scroll_view: scrollbar_fill (color or None); scrollbar_width, scroll_offset
            (number >= 0); orientation ("horizontal", "vertical"; the content keeps its own
            size: give it width="100%" (height for a horizontal view) to fill the view
            across).
        """
    @overload
    def create(self, kind: Literal["text"], **props: Unpack[TextProps]) -> Node:
        """
        Makes a detached node of `kind` with the given properties; add it to the tree with
        add_child. All values are checked before the node is made.

        help(zav.Window.create) gives the whole text.
        """
    @overload
    def create(self, kind: Literal["text_input"], **props: Unpack[TextInputProps]) -> Node:
        """
        Makes a detached node of `kind` with the given properties; add it to the tree with
        add_child. All values are checked before the node is made.

        help(zav.Window.create) gives the whole text.
        """
    @overload
    def create(self, kind: Literal["image"], **props: Unpack[ImageProps]) -> Node:
        """
        Makes a detached node of `kind` with the given properties; add it to the tree with
        add_child. All values are checked before the node is made.

        help(zav.Window.create) gives the whole text.
        """
    @overload
    def create(self, kind: Literal["path"], **props: Unpack[PathProps]) -> Node:
        """
        Makes a detached node of `kind` with the given properties; add it to the tree with
        add_child. All values are checked before the node is made.

        help(zav.Window.create) gives the whole text.
        """
    @overload
    def create(self, kind: Literal["svg"], **props: Unpack[SvgProps]) -> Node:
        """
        Makes a detached node of `kind` with the given properties; add it to the tree with
        add_child. All values are checked before the node is made.

        help(zav.Window.create) gives the whole text.
        """
    @overload
    def create(self, kind: Literal["canvas"], **props: Unpack[CanvasProps]) -> Node:
        """
        Makes a detached node of `kind` with the given properties; add it to the tree with
        add_child. All values are checked before the node is made.

        help(zav.Window.create) gives the whole text.
        """
    @overload
    def create(self, kind: Literal["scroll_view"], **props: Unpack[ScrollViewProps]) -> Node:
        """
        Makes a detached node of `kind` with the given properties; add it to the tree with
        add_child. All values are checked before the node is made.

        help(zav.Window.create) gives the whole text.
        """
    @overload
    def create(
        self, kind: Literal["virtual_list"], **props: Unpack[VirtualListProps]
    ) -> Node:
        """
        Makes a detached node of `kind` with the given properties; add it to the tree with
        add_child. All values are checked before the node is made.

        help(zav.Window.create) gives the whole text.
        """
    @overload
    def create(
        self, kind: Literal["terminal"], **props: Unpack[TerminalProps]
    ) -> Node:
        """
        Makes a detached node of `kind` with the given properties; add it to the tree with
        add_child. All values are checked before the node is made.

        help(zav.Window.create) gives the whole text.
        """
    # Takes no call (a str is no sequence of this marker) but matches any in shape, so a
    # call no kind takes gets one short error naming the marker instead of a listing of
    # every kind's keywords.
    @overload
    def create(self, kind: Sequence[NoKindTakesTheseProperties], **props: Any) -> Node:
        """
        Makes a detached node of `kind` with the given properties; add it to the tree with
        add_child. All values are checked before the node is made.

        help(zav.Window.create) gives the whole text.
        """
    def get(self, name: str) -> Any:
        """
        The value of one window property. Readable: width, height (logical pixels), title,
        scale_factor, dark, reduced_motion, high_contrast (None when unknown),
        partial_redraw, partial_redraw_active, show_damage, profile_nodes, glyph_cache,
        decorations, maximized, minimized, active, fullscreen, min_width, min_height,
        platform, resize_border, system_menu, titlebar_inset, native_controls, gpu_watchdog,
        present_mode, dpi_scaling, transparent, transparent_active, blur_behind,
        click_through. Raises ValueError for an unknown name.
        """
    def set(
        self, *, title: str = ..., partial_redraw: bool = ..., show_damage: bool = ...,
        profile_nodes: bool = ..., glyph_cache: bool = ..., decorations: bool = ...,
        fullscreen: bool = ..., min_width: float = ..., min_height: float = ...,
        icon: tuple[bytes | bytearray | memoryview, int, int] | None = ...,
        resize_border: float = ...,
        system_menu: bool = ..., gpu_watchdog: float | None = ...,
        present_mode: Literal["vsync", "low_latency"] = ..., dpi_scaling: bool = ...,
        transparent: bool = ..., blur_behind: bool = ..., click_through: bool = ...,
    ) -> None:
        """
        set(**props)

        Sets window properties; every value is checked before any is changed, and a
        ValueError names the valid properties for an unknown one or the expected form.
        Settable: title (str); partial_redraw, show_damage, profile_nodes, glyph_cache,
        decorations, fullscreen, system_menu, dpi_scaling, transparent, blur_behind,
        click_through (bool); min_width, min_height, resize_border (number >= 0); icon
        ((rgba, width, height) or None); gpu_watchdog (seconds > 0, or None); present_mode
        ("vsync", "low_latency").
        """
    def show_layer(
        self, node: Node, anchor: Node | None = None, placement: Placement = "below",
        modal: bool = False, dismissible: bool = True,
    ) -> None:
        """
        Shows `node` as a layer over the window's content, on top of any open layer. With an
        anchor it is placed against the anchor on the `placement` side (below, above, start,
        end), flipped or shifted to fit; without one it sits at its own x/y. `modal` blocks
        input beneath it and moves focus into it; `dismissible` delivers `dismiss` to it on
        an outside press or Escape.
        """
    def hide_layer(self, node: Node) -> None:
        """
        Closes a layer opened with show_layer. The node is detached and can be shown again;
        focus inside it returns to the node that held focus when the layer opened.
        """
    def measure_text(
        self, text: str, font_family: str = "Roboto", font_size: float = 16.0,
        font_weight: float = 400.0, font_style: Literal["normal", "italic"] = "normal",
        letter_spacing: float = 0.0, line_height: float | None = None,
        max_width: float | None = None, wrap: Literal["word", "none"] = "word",
        max_lines: int | None = None, overflow: Literal["clip", "ellipsis"] = "clip",
    ) -> tuple[float, float]:
        """
        The (width, height) in logical pixels of a text laid out exactly as a text node with
        these properties lays it out, wrapped within `max_width` when given. A max_lines of
        0 means no limit. For sizing a widget to its content.
        """
    def snapshot(
        self, width: float | None = None, height: float | None = None,
        scale: float | None = None, time: float = 0.0,
    ) -> tuple[bytes, int, int]:
        """
        Renders the window's tree offscreen: (rgba, width, height), straight-alpha RGBA8
        bytes, top row first. `width` and `height` are logical pixels (default the window's
        size), `scale` turns them into pixels (default the window's scale), `time` is the
        clock animated shaders see. Animations are drawn at their current values.
        """
    def simulate(
        self, event: SimulatedEventName, node: Node | None = None, **fields: Any
    ) -> None:
        """
        Delivers one synthetic input, node event or window event by name through the same
        paths as real input, so applications can test themselves headless; every listener it
        calls has run when it returns. Raises ValueError for an unknown event, a missing or
        extra field, or a field of the wrong type.

        A point is `x`, `y` in window coordinates, or `node` (its centre) with optional `x`,
        `y` local to it. Modifiers are the bool fields shift, ctrl, alt, meta. Fields:
            pointer_down, pointer_up: modifiers, point, button ("primary" by default)
            pointer_move, pointer_enter, click, secondary_click: modifiers, point;
            pointer_leave: none
            wheel: modifiers, point, delta_x, delta_y
            key_down, key_up: modifiers, key (str), repeat (bool); input: text (str)
            touch_start, touch_move, touch_end, touch_cancel: point, id (int)
            trackpad_pinch: point, delta, phase ("started", "moved", "ended", "cancelled")
            file_hover, file_drop: point, paths and/or path; file_hover_cancel: none
            focus, unfocus: node; link: node, href; a11y_action: node, action ("increment",
            "decrement", "expand", "collapse", "scroll_into_view", "set_value"), value
            resize: width, height; color_scheme: dark; reduced_motion, high_contrast: value;
            scale_factor: scale_factor; maximized: maximized; active: active;
            titlebar_inset: height, width
            close_requested, closed: none; gpu_lost: reason, message; gpu_error: message;
            gpu_stalled: seconds
        """
    def add_dock_zone(self, side: DockSide, container: Node, size: float) -> None:
        """
        Registers `container` as the dock zone of `side` ("left", "right", "top", "bottom"
        or "center").
        """
    def dock_panel(self, side: DockSide, panel: Node) -> None:
        """Docks `panel` into the zone of `side` and makes it the zone's shown panel."""
    def set_active_panel(self, side: DockSide, index: int) -> None:
        """Shows the zone's panel at `index`."""
    def start_panel_drag(self, panel: Node) -> None:
        """
        Starts dragging a docked panel; releasing the primary button over a zone docks it
        there.
        """
    def undock_panel(self, panel: Node) -> None:
        """
        Takes a panel out of its zone and out of the tree; it is freed once no Node refers
        to it.
        """


class Node:
    """
    A handle to one node of a window's tree. It checks the calling thread on every use, so
    that the collector may free it on any thread; handles are made only by the engine and
    are counted, so that a detached subtree is freed when no handle points into it.
    """

    def __eq__(self, other: object) -> bool: ...
    def __ne__(self, other: object) -> bool: ...
    def __lt__(self, other: object) -> Any: ...
    def __le__(self, other: object) -> Any: ...
    def __gt__(self, other: object) -> Any: ...
    def __ge__(self, other: object) -> Any: ...
    def __hash__(self) -> int: ...
    def add_child(self, child: Node) -> None:
        """
        Appends `child` as this node's last child, moving it from wherever it was. Raises
        ValueError when either node was destroyed, belongs to another window, or `child` is
        this node or one of its ancestors.
        """
    def insert_child(self, index: int, child: Node) -> None:
        """
        Inserts `child` so that children()[index] is `child`, moving it from wherever it
        was. Raises IndexError for an index past the end, and ValueError as add_child does.
        """
    def children(self) -> list[Node]:
        """
        A list of new handles to this node's children, in order (a window root's open layers
        are not included). Raises ValueError when the node was destroyed.
        """
    def parent(self) -> Node | None:
        """
        The parent node, or None for a detached node, the window's root or an open layer.
        Raises ValueError when the node was destroyed.
        """
    def remove(self) -> None:
        """
        Detaches this node and its subtree from the tree; they stay alive while a handle
        points into them and can be added again. Focus inside it is released. Raises
        ValueError for the window's root or a destroyed node.
        """
    def destroy(self) -> None:
        """
        Frees this node and its subtree now, with their listeners; every handle to them then
        raises. Raises ValueError for the window's root or a destroyed node.
        """
    def redraw(self) -> None:
        """
        Calls a canvas's `draw` callback again with a new Painter. Raises ValueError for a
        node that is not a canvas with `draw`; an exception of the callback is raised.
        """
    def focus(self) -> None:
        """
        Gives this node keyboard focus (focusable or not) and scrolls it into view;
        `unfocus` and `focus` are delivered. Raises ValueError when the node was destroyed.
        """
    def scroll_into_view(self) -> None:
        """
        Scrolls each enclosing scroll view just enough to show this node. Raises ValueError
        when the node was destroyed.
        """
    def capture_pointer(self) -> None:
        """
        Sends later pointer events to this node, wherever the pointer is, until the next
        pointer_up has been delivered or release_pointer() is called.
        """
    def release_pointer(self) -> None:
        """Ends a pointer capture held by this node; otherwise does nothing."""
    def on(self, event: NodeEventName, handler: Callable[..., object]) -> None:
        """
        Registers `handler` for a node event, replacing an earlier one for the same event. A
        handler with a positional parameter gets the Event; one without is called with no
        arguments. Events bubble from the target up to the root (or layer), except
        pointer_enter, pointer_leave, change, dismiss and scroll. Raises ValueError for an
        unknown event name.

        Events and the Event attributes they fill (besides type, target, current):
            pointer_enter, pointer_leave, pointer_move: the point (x, y in `current`'s
            coordinates; window_x, window_y), modifiers (shift, ctrl, alt, meta)
            pointer_down, pointer_up: point, button ("primary", "secondary", "middle",
            "back", "forward"), modifiers
            click, secondary_click: modifiers; point and button when a pointer caused it
            wheel: point, delta_x, delta_y, modifiers
            key_down, key_up: key, repeat, modifiers. Named keys: tab, enter, space, escape,
            backspace, delete, arrow_left, arrow_right, arrow_up, arrow_down, home, end,
            page_up, page_down; other keys in snake case ("a", "f11")
            input: text
            focus: related_target, focus_visible; unfocus: related_target
            change: old_value, new_value (the text); scroll: old_value, new_value (offsets)
            a11y_action: action, value
            dismiss: nothing (sent to a dismissible layer on Escape or a press outside it)
            pointer_cancel: point and modifiers when a window drag took over the press
            touch_start, touch_move, touch_end, touch_cancel: point, pointer_id
            tap: point, count; long_press: point
            pan, pinch: point, phase, delta_x, delta_y, total_x, total_y, velocity_x,
            velocity_y, scale, scale_delta
            file_hover, file_drop: point, path, paths; file_hover_cancel: nothing
            link: href; point when a pointer release raised it
        """
    def off(self, event: NodeEventName) -> None:
        """
        Removes this node's listener for `event`; none registered is not an error. Raises
        ValueError for an unknown event name.
        """
    def set(self, **props: Unpack[NodeProps]) -> None:
        """
        Sets properties of this node; every value is checked before any changes, so a
        ValueError leaves the node as it was (it names the valid properties for an unknown
        one, or the expected form, or the kinds a property applies to).

        Common properties (every kind):
            layout: width, height, min_width, min_height, max_width, max_height, flex_basis
            (a number, "auto" or "50%"); aspect_ratio (number or None); position
            ("relative", "absolute"); x, y, margin, margin_top, margin_right, margin_bottom,
            margin_left (number, "50%", "auto" or None); flex_direction ("horizontal",
            "vertical"); flex_wrap ("no_wrap", "wrap"); align_items, align_self,
            justify_items, justify_self ("start", "end", "flex_start", "flex_end", "center",
            "baseline", "stretch"); justify_content, align_content (as align_items without
            baseline, plus "space_between", "space_around", "space_evenly"); gap, padding,
            padding_top, padding_right, padding_bottom, padding_left, row_gap, column_gap
            (number >= 0 or "50%"); flex_grow, flex_shrink (number >= 0); display ("flex",
            "grid"); grid_template_columns, grid_template_rows, grid_auto_columns,
            grid_auto_rows ("200 1fr auto", [200, "1fr"] or 96); grid_auto_flow ("row",
            "column", "row dense", "column dense", "dense"); grid_column, grid_row (2, "span
            2", "1 / 3" or "auto").
            paint: visible, clip_children (bool); z_index (int); sticky (number or None);
            translate_x, translate_y (number); scale, stroke_width, blur, backdrop_blur
            (number >= 0); rotation_deg (number, in degrees); fill, stroke_color ((r, g, b,
            a) tuple of 0-255 ints or Gradient); opacity (0.0-1.0); corner_radius (number or
            4-tuple); shadows (list of (color, offset_x, offset_y, blur, spread));
            blend_mode ("normal", "multiply", "screen", ...); shader (Shader or None; a
            "fill" shader paints under the fill, which hides it unless transparent).
            accessibility and input: role ("button", "checkbox", "textbox", "dialog",
            "list", "listitem", ...); label (str or None; a text_input without a label is
            named by its placeholder); value (str, number or None); value_min, value_max,
            value_step (number or None); checked, selected, expanded (bool or None);
            disabled (bool; a disabled node offers screen readers no actions); level (int >=
            1 or None); live ("off", "polite", "assertive" or None); a11y_hidden, focusable,
            hit_testable (bool); tab_index (int); cursor ("default", "pointer", "text",
            "grab", ... a CursorImage, or None); window_region ("drag", "none" or None).
        Per kind:
            text: line_height (number or None); text_align ("start", "center", "end");
            font_style ("normal", "italic"); letter_spacing (number); wrap ("word", "none");
            max_lines (int >= 1 or None); overflow ("clip", "ellipsis"); spans (list of
            (start, end, style dict with color, weight, italic, underline, strikethrough,
            font_size, font_family, link)); selectable (bool).
            text, text_input: text (str: the text shown, a text_input's value); font_family
            (str); font_weight (1-1000).
            text, text_input, terminal: font_size (number > 0); selection ((start, end) byte
            offsets, a terminal's (start_row, start_col, end_row, end_col), or None).
            virtual_list: materialize (callable index -> Node); size_hint (callable index ->
            height, instead of item_extent); item_count (int >= 0); item_extent (number > 0,
            or size_hint instead).
            canvas: draw (callable taking a Painter; it runs in create(), in set(draw=...)
            and in redraw(), not on a resize: to draw to the laid-out size, set draw after
            create so that it can read the node's layout_width and layout_height, and call
            redraw() when the size changes).
            text_input: placeholder (str, shown while the field is empty); placeholder_fill,
            caret_color, selection_fill (color or None); obscured (bool, shows each
            character as a bullet); multiline (bool; in a multiline field Enter inserts a
            newline and Tab a tab, Ctrl+Tab and Ctrl+Shift+Tab move focus on and back);
            show_whitespace (bool); syntax_spans (list of (start, end, color));
            folded_ranges (list of (start, end)).
            image: rgba (RGBA8 bytes, given with pixel_width and pixel_height, all three
            together); pixel_width, pixel_height (int, with rgba); fit ("cover", "contain",
            "fill").
            path: data (SVG path data); view_box ((min_x, min_y, width, height) or None);
            trim_start, trim_end (0.0-1.0).
            svg: svg (SVG document, str or bytes); svg_size (read-only: the document's
            (width, height)); svg_color (color or None); svg_images (dict of href to (rgba,
            width, height)).
            terminal: palette (dict of ansi, foreground, background, cursor, selection);
            cols, rows (1-1000). Its text is read-only, the screen's text (see Node.get).
            scroll_view: scrollbar_fill (color or None); scrollbar_width, scroll_offset
            (number >= 0); orientation ("horizontal", "vertical"; the content keeps its own
            size: give it width="100%" (height for a horizontal view) to fill the view
            across).
        """
    def get(self, name: str) -> Any:
        """
        Reads one property back, in the form set takes (numbers as floats, colors as
        4-tuples); animated properties read their current value. Also read-only: kind,
        focused, layout_x, layout_y, layout_width, layout_height (the laid-out box in window
        coordinates, logical pixels) and layer_placement (where an open layer went, or
        None); reading these lays the tree out. A terminal's text is what its screen shows:
        one line per row joined by "\\n", each without its trailing blanks, combining marks
        kept with their characters; it follows the program's output while App.run() turns
        frames. Raises ValueError for an unknown name or one that does not apply to this
        kind.
        """
    def animate(
        self, property: AnimatableProperty, to: Any, duration_ms: float = 0,
        easing: Easing | None = None, on_complete: Callable[[], object] | None = None,
    ) -> None:
        """
        Animates a property from its current value to `to` over `duration_ms`. `easing`:
        None or "linear", "spring", ("spring", bounce), or a cubic bezier (x1, y1, x2,
        y2). `on_complete` runs once when the animation finishes, never when it is replaced
        or stopped. The value starts moving at the next frame or Window.advance.
        """
    def get_target(self, name: AnimatableProperty) -> Any:
        """
        Where the running animation of an animatable property heads, or its current value
        when none runs, in the form `get` returns.
        """
    def stop_animation(self, name: AnimatableProperty) -> None:
        """
        Stops the running animation of a property where it has got to; its on_complete
        never runs. Nothing running is not an error.
        """


class Painter:
    """
    Painter()

    What a canvas's `draw` callback draws with: filled rectangles and circles, stroked
    paths, and an optional hit-test shape. Coordinates are in the canvas's content box,
    in logical pixels. A redraw starts from a new, empty painter. A painter holds at
    most 1,000,000 draw commands; one more raises ValueError.
    """

    def __init__(self) -> None: ...
    def fill_rect(
        self, x: float, y: float, width: float, height: float, color: Color | Gradient
    ) -> None:
        """Appends a filled rectangle from (x, y) with that width and height."""
    def fill_circle(
        self, cx: float, cy: float, radius: float, color: Color | Gradient
    ) -> None:
        """Appends a filled circle."""
    def stroke_path(self, points: PathPoints, color: Color | Gradient, width: float) -> None:
        """
        Appends a stroked path (round joins and caps). `points`: a list of at least 2
        points,
        each a tuple of numbers: the first (x, y) starts the path, then (x, y) draws a line,
        (x1, y1, x, y) a quadratic curve and (x1, y1, x2, y2, x, y) a cubic curve, as in
        [(0, 0), (50, 20), (60, 40, 100, 0)]. The path stays open.
        """
    def set_hit_test_circle(self, cx: float, cy: float, radius: float) -> None:
        """The canvas is hit within this circle only, replacing any earlier shape."""
    def set_hit_test_path(self, points: PathPoints, tolerance: float) -> None:
        """
        The canvas is hit within `tolerance` pixels of this path only, replacing any
        earlier shape. `points` as for stroke_path.
        """


_Stops = Sequence[tuple[float, Color]]


class Gradient:
    """
    A gradient to give a box as its `fill`: `node.set(fill=Gradient.linear(...))`.

    Built with `Gradient.linear`, `Gradient.radial` or `Gradient.sweep`. Positions are
    relative to the box, so a gradient follows its box as layout resizes it.
    Immutable: to change one, set or animate `fill` to another.
    """

    @staticmethod
    def linear(stops: _Stops, angle: float = 180.0) -> Gradient:
        """
        A linear gradient through the box's centre at `angle` degrees (0 up, 90 right, 180
        down). `stops`: a list of (offset 0-1, (r, g, b, a)). Raises ValueError for bad
        stops.
        """
    @staticmethod
    def radial(
        stops: _Stops, center: tuple[float, float] | None = None, radius: float = 1.0
    ) -> Gradient:
        """
        A radial gradient from `center` ((x, y) fractions of the box, default the middle)
        out to `radius`, a fraction of the half-diagonal. Raises ValueError for bad stops or
        center.
        """
    @staticmethod
    def sweep(
        stops: _Stops, center: tuple[float, float] | None = None, start: float = 0.0
    ) -> Gradient:
        """
        A sweep (conic) gradient around `center`, starting `start` degrees clockwise from
        up. Raises ValueError for bad stops or center.
        """
    @property
    def kind(self) -> Literal["linear", "radial", "sweep"]:
        """"linear", "radial" or "sweep"."""
    @property
    def angle(self) -> float | None:
        """The angle in degrees of a linear gradient, else None."""
    @property
    def radius(self) -> float | None:
        """The radius of a radial gradient, else None."""
    @property
    def start(self) -> float | None:
        """The start angle in degrees of a sweep gradient, else None."""
    @property
    def center(self) -> tuple[float, float] | None:
        """The centre (x, y) of a radial or sweep gradient, else None."""
    @property
    def stops(self) -> list[tuple[float, Color]]:
        """A new list of (offset, (r, g, b, a)) tuples."""
    def __eq__(self, arg: object, /) -> bool: ...
    def __ne__(self, arg: object, /) -> bool: ...
    def __lt__(self, arg: object, /) -> Any: ...
    def __le__(self, arg: object, /) -> Any: ...
    def __gt__(self, arg: object, /) -> Any: ...
    def __ge__(self, arg: object, /) -> Any: ...
    def __hash__(self) -> int: ...


class CursorImage:
    """
    CursorImage(rgba, width, height, hotspot=(0, 0))

    A custom mouse cursor made from pixels:
            node.set(cursor=CursorImage(rgba, 32, 32, hotspot=(4, 4)))

    `rgba` is straight-alpha RGBA8, `width * height * 4` bytes; each side is 1 to 256
    pixels. `hotspot` is the pixel that is the pointer's position. The same image made
    twice is one cursor. The image is in device pixels and is not scaled for a
    high-density display. The OS cursor is made when App.run() first runs the loop, which
    `ready` reports; the default shape shows until then.
    """

    def __init__(
        self, rgba: bytes | bytearray | memoryview, width: int, height: int,
        hotspot: tuple[int, int] = (0, 0),
    ) -> None: ...
    @property
    def size(self) -> tuple[int, int]:
        """(width, height) in pixels."""
    @property
    def hotspot(self) -> tuple[int, int]:
        """The (x, y) pixel that is the pointer's position."""
    @property
    def ready(self) -> bool:
        """Whether the OS cursor has been made (when App.run() first runs the loop)."""
    def __eq__(self, arg: object, /) -> bool: ...
    def __ne__(self, arg: object, /) -> bool: ...
    def __lt__(self, arg: object, /) -> Any: ...
    def __le__(self, arg: object, /) -> Any: ...
    def __gt__(self, arg: object, /) -> Any: ...
    def __ge__(self, arg: object, /) -> Any: ...
    def __hash__(self) -> int: ...


class Event:
    """
    An input or window event handed to a listener. Attributes the event has nothing to say
    about read None; no attribute is ever filled with an invented value. Node.on and
    Window.on list the attributes each event fills.
    """

    @property
    def button(self) -> ButtonName | None:
        """
        pointer_down, pointer_up, and a click from a pointer: "primary", "secondary",
        "middle", "back" or "forward".
        """
    @property
    def old_value(self) -> Any:
        """change: the text before; scroll: the offset before."""
    @property
    def new_value(self) -> Any:
        """change: the text now; scroll: the offset now."""
    @property
    def type(self) -> str:
        """The event's name, as given to on()."""
    @property
    def target(self) -> Node | None:
        """The node the event happened on; None for window events."""
    @property
    def current(self) -> Node | None:
        """The node whose listener is running, as the event bubbles."""
    @property
    def x(self) -> float | None:
        """
        The point in `current`'s coordinates (logical pixels), for events with a point.
        """
    @property
    def y(self) -> float | None:
        """
        The point in `current`'s coordinates (logical pixels), for events with a point.
        """
    @property
    def window_x(self) -> float | None:
        """The point in window coordinates (logical pixels)."""
    @property
    def window_y(self) -> float | None:
        """The point in window coordinates (logical pixels)."""
    @property
    def delta_x(self) -> float | None:
        """
        wheel: the scroll step in pixels; pan, pinch: the movement since the last event.
        """
    @property
    def delta_y(self) -> float | None:
        """
        wheel: the scroll step in pixels; pan, pinch: the movement since the last event.
        """
    @property
    def key(self) -> KeyName | str | None:
        """key_down, key_up: the key's name ("enter", "arrow_left", "a", ...)."""
    @property
    def repeat(self) -> bool | None:
        """key_down, key_up: whether the key event is an automatic repeat."""
    @property
    def shift(self) -> bool | None:
        """Whether Shift was held (pointer, click, wheel and key events)."""
    @property
    def ctrl(self) -> bool | None:
        """Whether Control was held (pointer, click, wheel and key events)."""
    @property
    def alt(self) -> bool | None:
        """Whether Alt (Option) was held (pointer, click, wheel and key events)."""
    @property
    def meta(self) -> bool | None:
        """Whether Meta (Command) was held (pointer, click, wheel and key events)."""
    @property
    def text(self) -> str | None:
        """input: the text inserted."""
    @property
    def action(self) -> str | None:
        """a11y_action: the accessibility action's name."""
    @property
    def value(self) -> Any:
        """a11y_action: the action's datum (a float, a str, or None)."""
    @property
    def width(self) -> float | None:
        """Window resize: the new width in logical pixels."""
    @property
    def height(self) -> float | None:
        """Window resize: the new height in logical pixels."""
    @property
    def dark(self) -> bool | None:
        """Window color_scheme: whether the appearance is now dark."""
    @property
    def reduced_motion(self) -> bool | None:
        """Window reduced_motion: whether the OS now asks for less motion."""
    @property
    def high_contrast(self) -> bool | None:
        """Window high_contrast: whether the OS now asks for more contrast."""
    @property
    def stats(self) -> FrameRecord | None:
        """Window frame: the drawn frame's record, as frame_stats()["last"]."""
    @property
    def maximized(self) -> bool | None:
        """Window maximized: whether the window now is maximized."""
    @property
    def active(self) -> bool | None:
        """Window active: whether the window now has keyboard focus."""
    @property
    def titlebar_inset(self) -> tuple[float, float] | None:
        """Window titlebar_inset: the new (height, width)."""
    @property
    def reason(self) -> str | None:
        """Window gpu_lost: "unknown" or "destroyed"."""
    @property
    def message(self) -> str | None:
        """Window gpu_lost, gpu_error: the GPU's message."""
    @property
    def seconds(self) -> float | None:
        """Window gpu_stalled: the wait so far, in seconds."""
    @property
    def scale_factor(self) -> float | None:
        """Window scale_factor: the new scale factor."""
    @property
    def related_target(self) -> Node | None:
        """focus: the node losing focus; unfocus: the node gaining it (or None)."""
    @property
    def focus_visible(self) -> bool | None:
        """focus: whether focus came by keyboard or assistive technology."""
    @property
    def side(self) -> DockSide | None:
        """
        Window dock_target, dock_drop: "left", "right", "top", "bottom", "center" or None.
        """
    @property
    def panel(self) -> Node | None:
        """Window dock_drop: the dragged panel."""
    @property
    def pointer_id(self) -> int | None:
        """touch_start, touch_move, touch_end, touch_cancel: which finger."""
    @property
    def phase(self) -> Literal["began", "changed", "ended", "cancelled"] | None:
        """pan, pinch: "began", "changed", "ended" or "cancelled"."""
    @property
    def count(self) -> int | None:
        """tap: 1, or 2 for a double tap."""
    @property
    def scale(self) -> float | None:
        """pinch: the finger distance over the distance at the start."""
    @property
    def scale_delta(self) -> float | None:
        """pinch: `scale` over the previous event's `scale`."""
    @property
    def total_x(self) -> float | None:
        """pan, pinch: how far the gesture has moved in all."""
    @property
    def total_y(self) -> float | None:
        """pan, pinch: how far the gesture has moved in all."""
    @property
    def velocity_x(self) -> float | None:
        """pan, pinch: the speed at which the finger lifted, in pixels a second."""
    @property
    def velocity_y(self) -> float | None:
        """pan, pinch: the speed at which the finger lifted, in pixels a second."""
    @property
    def path(self) -> str | None:
        """file_hover, file_drop: the first file's path."""
    @property
    def paths(self) -> list[str] | None:
        """file_hover, file_drop: every file's path, in order."""
    @property
    def href(self) -> str | None:
        """link: the clicked span's link target."""
    def stop(self) -> None:
        """Stops the event from reaching listeners further up the tree."""
    def cancel(self) -> None:
        """
        Cancels the event; only `close_requested` (the window stays open) and `key_down` can
        be cancelled. A cancelled key_down prevents the key's default: Enter or Space clicks
        nothing, Tab moves no focus, Escape dismisses no layer, and a focused text_input
        takes no character, tab or newline from it.
        """


class LoopHandle:
    """
    A thread-safe handle to a running App's event loop, from App.thread_handle(); the one
    zav object a background thread may use.
    """

    def call_soon(self, callback: Callable[[], object]) -> None:
        """
        Queues `callback`, called with no arguments, to run on the App's event-loop thread
        and wakes the loop, even an idle one. Safe from any thread, before, during or after
        App.run(); a callback queued outside a run waits for the next run's first frame.
        Raises TypeError when `callback` isn't callable.
        """


class StatsHandle:
    """
    A handle to a window's frame statistics, from Window.stats_handle(). Any thread can call
    read(), which does not wait for the loop: the statistics are shared, and each frame
    takes one short lock to add itself.
    """

    def read(self, reset: bool = False) -> FrameStats:
        """
        The window's frame statistics as a dictionary (its `profile` is always None); with
        reset=True the history is cleared after reading.
        """


class Shader:
    """
    Shader(wgsl, uniforms=None, inputs=None, mode="fill", animated=False)

    A shader: WGSL with one function, `fn shade(p: Pixel) -> vec4<f32>`,
    checked when it is made.

    What `shade` can read:
            p.uv: vec2<f32>, where the pixel lies in the node, from (0, 0) at the top-left
                    corner to (1, 1) at the bottom-right
            p.px: vec2<f32>, the same in device pixels (p.uv * frame.size)
            frame.size: vec2<f32>, the node's size in device pixels (its logical size times
                    the scale factor)
            frame.time: f32, the shader clock in seconds; 0.0 unless animated=True, which
                    redraws the node every frame
            u.NAME: the uniform NAME of `uniforms`: a number reads as f32, a tuple of 2, 3
                    or 4 numbers as vec2<f32>, vec3<f32> or vec4<f32>
            content(uv) -> vec4<f32>: mode="effect" only, the node's own drawing at uv
            input_NAME(uv) -> vec4<f32>: the drawing of the node NAME of `inputs` at uv
    Colours are straight (not premultiplied) RGBA in 0-1: `shade` returns one, and
    content and the inputs give transparent black where nothing was drawn. The names
    Pixel, Frame, Uniforms, frame, u, content and zav_... are taken.
    mode="fill" paints the node's bottom layer, under its fill (an opaque fill hides
    it), content and border; mode="effect" replaces the node's drawing.

    Example:
            Shader("fn shade(p: Pixel) -> vec4<f32> { return vec4<f32>(p.uv, u.blue, 1.0);
          }",
                          uniforms={"blue": 0.5})
    """

    def __init__(
        self, wgsl: str, uniforms: dict[str, UniformValue] | None = None,
        inputs: dict[str, Node] | None = None, mode: Literal["fill", "effect"] = "fill",
        animated: bool = False,
    ) -> None: ...
    def set(self, *, uniforms: dict[str, UniformValue]) -> None:
        """
        Replaces the uniforms for every node that uses this shader, from its next frame.
        """
    @staticmethod
    def filter(
        *, saturate: float = ..., brightness: float = ..., contrast: float = ...,
        grayscale: float = ..., hue_rotate: float = ..., invert: float = ..., sepia: float = ...,
    ) -> Shader:
        """
        A ready-made effect shader from CSS-like filters, applied in keyword order:
        saturate, brightness, contrast, grayscale, hue_rotate, invert, sepia.
        """
    @property
    def wgsl(self) -> str:
        """The WGSL source."""
    @property
    def mode(self) -> str:
        """"fill" (paints the node) or "effect" (reworks what the node drew)."""
    @property
    def animated(self) -> bool:
        """Whether the shader is redrawn every frame with the clock in frame.time."""
    @property
    def uniforms(self) -> dict[str, UniformValue]:
        """A copy of the uniform values, by name."""
    @property
    def inputs(self) -> dict[str, Node]:
        """The nodes the shader reads as textures, by name."""
    def __eq__(self, arg: object, /) -> bool: ...
    def __ne__(self, arg: object, /) -> bool: ...
    def __lt__(self, arg: object, /) -> Any: ...
    def __le__(self, arg: object, /) -> Any: ...
    def __gt__(self, arg: object, /) -> Any: ...
    def __ge__(self, arg: object, /) -> Any: ...
    def __hash__(self) -> int: ...


def register_font(data: bytes) -> list[str]:
    """
    Registers the raw bytes of a TrueType/OpenType font or collection for every window of
    the process; returns the family names it contains.
    """
def set_system_fonts(enabled: bool) -> None:
    """
    Lets text use the fonts installed on the machine for glyphs and families the built-in
    and registered fonts lack. Off by default, so text looks the same on every machine.
    """
def system_fonts() -> bool:
    """Whether text may use the fonts installed on the machine."""

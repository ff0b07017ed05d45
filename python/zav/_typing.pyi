"""Type-only names for annotating code that uses zav: node kinds, event, key and cursor
names, value forms, the property keywords of `Window.create`/`Node.set` and the frame
statistics dictionaries. This module exists for type checkers only: import from it under
`if typing.TYPE_CHECKING:` (or in annotations with `from __future__ import annotations`).
"""

from collections.abc import Callable, Sequence
from typing import Any, Literal, TypedDict

from typing_extensions import Required

from zav._core import CursorImage, Gradient, Node, Painter, Shader

# ---------------------------------------------------------------------------------------
# Vocabularies

NodeKind = Literal[
    "box", "text", "text_input", "image", "path", "svg", "canvas", "scroll_view",
    "virtual_list", "terminal",
]
NodeEventName = Literal[
    "pointer_enter", "pointer_leave", "pointer_down", "pointer_move", "pointer_up", "click",
    "secondary_click", "wheel", "key_down", "key_up", "input", "focus", "unfocus", "change",
    "a11y_action", "dismiss", "scroll", "pointer_cancel", "touch_start", "touch_move",
    "touch_end", "touch_cancel", "tap", "long_press", "pan", "pinch", "file_hover",
    "file_hover_cancel", "file_drop", "link",
]
WindowEventName = Literal[
    "resize", "color_scheme", "scale_factor", "close_requested", "closed", "maximized",
    "active", "titlebar_inset", "gpu_lost", "gpu_error", "gpu_stalled", "dock_target",
    "dock_drop", "file_hover", "file_hover_cancel", "file_drop", "reduced_motion",
    "high_contrast", "frame",
]
SimulatedEventName = Literal[
    "pointer_down", "pointer_up", "pointer_move", "pointer_enter", "pointer_leave",
    "touch_start", "touch_move", "touch_end", "touch_cancel", "trackpad_pinch", "file_hover",
    "file_hover_cancel", "file_drop", "link", "click", "secondary_click", "wheel", "key_down",
    "key_up", "input", "focus", "unfocus", "a11y_action", "resize", "color_scheme",
    "reduced_motion", "high_contrast", "scale_factor", "close_requested", "closed", "change",
    "maximized", "active", "titlebar_inset", "gpu_lost", "gpu_error", "gpu_stalled",
]
# The named keys. `Event.key` also carries any other key, in snake case ("a", "f11").
KeyName = Literal[
    "tab", "enter", "space", "escape", "backspace", "delete", "arrow_left", "arrow_right",
    "arrow_up", "arrow_down", "home", "end", "page_up", "page_down",
]
ButtonName = Literal["primary", "secondary", "middle", "back", "forward"]
CursorName = Literal[
    "default", "pointer", "text", "grab", "grabbing", "move", "not_allowed", "wait",
    "progress", "crosshair", "help", "col_resize", "row_resize", "ew_resize", "ns_resize",
    "nesw_resize", "nwse_resize", "copy", "cell", "context_menu", "zoom_in", "zoom_out",
    "all_scroll",
]
# The properties Node.animate moves.
AnimatableProperty = Literal[
    "fill", "stroke_color", "stroke_width", "opacity", "blur", "backdrop_blur",
    "corner_radius", "shadows", "translate_x", "translate_y", "scale", "rotation_deg",
    "scroll_offset", "data", "trim_start", "trim_end",
]
# An easing curve: a name, ("spring", bounce) with bounce in (-1, 1), or a cubic bezier.
EasingName = Literal["linear", "spring"]
Easing = EasingName | tuple[Literal["spring"], float] | tuple[float, float, float, float]
RoleName = Literal[
    "button", "checkbox", "radio", "switch", "slider", "progressbar", "link", "textbox", "tab",
    "tablist", "tabpanel", "menu", "menuitem", "dialog", "alert", "list", "listitem", "tree",
    "treeitem", "heading", "img", "group", "none",
]
BlendMode = Literal[
    "normal", "multiply", "screen", "overlay", "darken", "lighten", "color_dodge",
    "color_burn", "hard_light", "soft_light", "difference", "exclusion", "hue", "saturation",
    "color", "luminosity",
]
LiveName = Literal["off", "polite", "assertive"]
ItemAlign = Literal["start", "end", "flex_start", "flex_end", "center", "baseline", "stretch"]
ContentAlign = Literal[
    "start", "end", "flex_start", "flex_end", "center", "stretch", "space_between",
    "space_around", "space_evenly",
]
DockSide = Literal["left", "right", "top", "bottom", "center"]
Placement = Literal["below", "above", "start", "end"]

# Value forms.
Color = tuple[int, int, int, int]
"""(r, g, b, a), each 0-255."""
Dimension = float | str
"""A number of logical pixels, "auto", or a percentage such as "50%"."""
Shadow = tuple[Color, float, float, float, float]
"""(color, offset_x, offset_y, blur, spread)."""
Span = tuple[int, int, "SpanStyle"]
Bytes = bytes | bytearray | memoryview | Sequence[int]
UniformValue = (
    float | tuple[float, float] | tuple[float, float, float] | tuple[float, float, float, float]
)
"""A shader uniform: a number is read as `u.NAME` of type f32 in WGSL, a tuple of 2, 3 or 4
numbers as vec2<f32>, vec3<f32> or vec4<f32>."""
PathPoint = Sequence[float]
"""One point of a Painter path: (x, y) for a line, (x1, y1, x, y) for a quadratic curve or
(x1, y1, x2, y2, x, y) for a cubic curve; the path's first point is a plain (x, y)."""
PathPoints = Sequence[PathPoint]
"""At least 2 points, such as [(0, 0), (50, 20), (60, 40, 100, 0)]; the path stays open."""


class NoKindTakesTheseProperties:
    """
    Never made. A type checker names it when no kind of `Window.create` takes a call,
    in one short error instead of a listing of every kind's keywords: an unknown or
    misspelt property, a property of another kind, a value of the wrong type, a kind held
    in a plain str, or properties splatted from a plain dict. Pass the kind as a literal
    ("box", "text" ...) and check each property against that kind's TypedDict here
    (CommonProps for a box, TextProps, CanvasProps ...); splat only such a TypedDict.
    At run time create() raises ValueError naming the property at fault.
    """


class SpanStyle(TypedDict, total=False):
    """The style of one span of a text node's `spans`."""

    color: Color
    weight: float
    italic: bool
    underline: bool
    strikethrough: bool
    font_size: float
    font_family: str
    link: str


class TerminalPalette(TypedDict, total=False):
    """A terminal's `palette`: any of these keys."""

    ansi: Sequence[Color]
    foreground: Color
    background: Color
    cursor: Color
    selection: Color


# ---------------------------------------------------------------------------------------
# Node properties, as keywords of Window.create and Node.set


class LayoutProps(TypedDict, total=False):
    """Flexbox and grid layout properties, on every kind of node."""

    width: Dimension
    height: Dimension
    min_width: Dimension
    min_height: Dimension
    max_width: Dimension
    max_height: Dimension
    aspect_ratio: float | None
    position: Literal["relative", "absolute"]
    x: Dimension | None
    y: Dimension | None
    flex_direction: Literal["horizontal", "vertical"]
    flex_wrap: Literal["no_wrap", "wrap"]
    align_items: ItemAlign
    justify_content: ContentAlign
    gap: float | str
    padding: float | str
    padding_top: float | str
    padding_right: float | str
    padding_bottom: float | str
    padding_left: float | str
    flex_grow: float
    flex_shrink: float
    flex_basis: Dimension
    align_self: ItemAlign | None
    margin: Dimension | None
    margin_top: Dimension | None
    margin_right: Dimension | None
    margin_bottom: Dimension | None
    margin_left: Dimension | None
    display: Literal["flex", "grid"]
    grid_template_columns: str | Sequence[float | str] | float
    grid_template_rows: str | Sequence[float | str] | float
    grid_auto_columns: str | Sequence[float | str] | float
    grid_auto_rows: str | Sequence[float | str] | float
    grid_auto_flow: Literal["row", "column", "row dense", "column dense", "dense"]
    grid_column: int | str
    grid_row: int | str
    row_gap: float | str
    column_gap: float | str
    justify_items: ItemAlign
    justify_self: ItemAlign | None
    align_content: ContentAlign


class CommonProps(LayoutProps, total=False):
    """Properties every kind of node takes (some only draw on the kinds named)."""

    visible: bool
    z_index: int
    clip_children: bool
    sticky: float | None
    translate_x: float
    translate_y: float
    scale: float
    rotation_deg: float
    fill: Color | Gradient
    stroke_color: Color | Gradient
    stroke_width: float
    opacity: float
    corner_radius: float | tuple[float, float, float, float]
    shadows: Sequence[Shadow]
    blur: float
    backdrop_blur: float
    blend_mode: BlendMode
    data: str
    view_box: tuple[float, float, float, float] | None
    trim_start: float
    trim_end: float
    placeholder: str
    placeholder_fill: Color | None
    caret_color: Color | None
    selection_fill: Color | None
    obscured: bool
    scrollbar_fill: Color | None
    scrollbar_width: float
    palette: TerminalPalette
    role: RoleName
    label: str | None
    value: str | float | None
    value_min: float | None
    value_max: float | None
    value_step: float | None
    checked: bool | None
    selected: bool | None
    expanded: bool | None
    disabled: bool
    level: int | None
    live: LiveName | None
    a11y_hidden: bool
    focusable: bool
    tab_index: int
    cursor: CursorName | CursorImage | None
    hit_testable: bool
    window_region: Literal["drag", "none"] | None
    shader: Shader | None


class _FontProps(TypedDict, total=False):
    font_family: str
    font_weight: float


class TextProps(CommonProps, _FontProps, total=False):
    """The keywords of `Window.create("text", ...)`; `text` is needed."""

    text: Required[str]
    font_size: float
    line_height: float | None
    text_align: Literal["start", "center", "end"]
    font_style: Literal["normal", "italic"]
    letter_spacing: float
    wrap: Literal["word", "none"]
    max_lines: int | None
    overflow: Literal["clip", "ellipsis"]
    spans: Sequence[Span]
    selectable: bool
    selection: tuple[int, int] | None


class TextInputProps(CommonProps, _FontProps, total=False):
    """The keywords of `Window.create("text_input", ...)`; `text` is its value."""

    text: str
    font_size: float
    multiline: bool
    selection: tuple[int, int]
    show_whitespace: bool
    syntax_spans: Sequence[tuple[int, int, Color]]
    folded_ranges: Sequence[tuple[int, int]]


class ImageProps(CommonProps, total=False):
    """The keywords of `Window.create("image", ...)`; `rgba`, `pixel_width` and
    `pixel_height` are needed."""

    rgba: Required[Bytes]
    pixel_width: Required[int]
    pixel_height: Required[int]
    fit: Literal["cover", "contain", "fill"]


class PathProps(CommonProps, total=False):
    """The keywords of `Window.create("path", ...)`; `data` is needed."""


class SvgProps(CommonProps, total=False):
    """The keywords of `Window.create("svg", ...)`; `svg` is needed."""

    svg: Required[str | bytes]
    svg_color: Color | None
    svg_images: dict[str, tuple[bytes | bytearray | memoryview, int, int]]


class CanvasProps(CommonProps, total=False):
    """The keywords of `Window.create("canvas", ...)`; `draw` is needed."""

    draw: Required[Callable[[Painter], object]]


class ScrollViewProps(CommonProps, total=False):
    """The keywords of `Window.create("scroll_view", ...)`."""

    orientation: Literal["horizontal", "vertical"]
    scroll_offset: float


class VirtualListProps(CommonProps, total=False):
    """The keywords of `Window.create("virtual_list", ...)`; `item_count`, `materialize`
    and one of `item_extent` or `size_hint` are needed."""

    item_count: Required[int]
    item_extent: float
    materialize: Required[Callable[[int], Node]]
    size_hint: Callable[[int], float]


class TerminalProps(CommonProps, total=False):
    """The keywords of `Window.create("terminal", ...)`; `shell` (the program to run),
    `cols` and `rows` are needed."""

    shell: Required[str]
    cols: Required[int]
    rows: Required[int]
    scrollback_lines: int
    font_size: float
    selection: tuple[int, int, int, int] | None


class NodeProps(CommonProps, total=False):
    """Every node property; `Node.set` checks at run time that each fits the node's kind."""

    # text, text_input
    text: str
    font_family: str
    font_weight: float
    # text, text_input, terminal
    font_size: float
    selection: tuple[int, int] | tuple[int, int, int, int] | None
    # text
    line_height: float | None
    text_align: Literal["start", "center", "end"]
    font_style: Literal["normal", "italic"]
    letter_spacing: float
    wrap: Literal["word", "none"]
    max_lines: int | None
    overflow: Literal["clip", "ellipsis"]
    spans: Sequence[Span]
    selectable: bool
    # text_input
    multiline: bool
    show_whitespace: bool
    syntax_spans: Sequence[tuple[int, int, Color]]
    folded_ranges: Sequence[tuple[int, int]]
    # image
    rgba: Bytes
    pixel_width: int
    pixel_height: int
    fit: Literal["cover", "contain", "fill"]
    # scroll_view
    orientation: Literal["horizontal", "vertical"]
    scroll_offset: float
    # virtual_list
    item_count: int
    item_extent: float
    materialize: Callable[[int], Node]
    size_hint: Callable[[int], float]
    # svg
    svg: str | bytes
    svg_color: Color | None
    svg_images: dict[str, tuple[bytes | bytearray | memoryview, int, int]]
    # canvas
    draw: Callable[[Painter], object]
    # terminal
    cols: int
    rows: int


# ---------------------------------------------------------------------------------------
# Dictionaries returned by frame statistics


class FrameRecord(TypedDict):
    """One drawn frame, as `last` of Window.frame_stats() and `Event.stats` of `frame`."""

    frame: int
    tick_ms: float
    layout_ms: float
    prepare_ms: float
    acquire_ms: float
    draw_ms: float
    present_ms: float
    total_ms: float
    cpu_ms: float
    gpu_ms: float | None
    redraw: Literal["nothing", "full", "partial"]
    damage_rects: int
    damage_area: float
    shader_passes: int
    nodes: int
    width: int
    height: int


class Spread(TypedDict):
    mean: float
    p95: float
    max: float


class StageTimes(TypedDict):
    tick: float
    layout: float
    prepare: float
    acquire: float
    draw: float
    present: float


class RedrawCounts(TypedDict):
    nothing: int
    full: int
    partial: int


class RecentStats(TypedDict):
    count: int
    fps: float
    total_ms: Spread
    cpu_ms: Spread
    gpu_ms: float | None
    stage_ms: StageTimes
    redraws: RedrawCounts


class FrameStats(TypedDict):
    """What Window.frame_stats() and StatsHandle.read() return."""

    frames: int
    skipped: int
    gpu_timing: bool
    profile: Any
    last: FrameRecord | None
    recent: RecentStats

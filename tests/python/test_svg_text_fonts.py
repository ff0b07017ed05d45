"""SVG text drawn with fonts made for the test: text decorations sit where the font's post and
OS/2 tables put them, and upright glyphs of vertical text follow the font's vertical metrics.
Each test registers its fonts in a child process (see test_color_fonts)."""
import pytest

pytest.importorskip("fontTools")
from fontTools.pens.ttGlyphPen import TTGlyphPen  # noqa: E402

from test_color_fonts import builder, draw_with_fonts, saved  # noqa: E402

SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">{}</svg>'


def bar_font(family, vertical=False):
    """'a' and U+4E2D are boxes from x = 100 to 200 units, 700 tall on the baseline, advance 1000;
    ascent 800, descent 200; underline top 200 below the baseline, 100 thick; strikeout top 400
    above it, 50 thick. With `vertical`: a vertical advance of 1000 and the vertical origin 180
    above the box (top side bearing 180)."""
    order = [".notdef", "a", "zhong"]
    fb = builder(True, order, {"a": "a", "\u4e2d": "zhong"})
    outlines = {}
    for g in order:
        pen = TTGlyphPen(None)
        if g != ".notdef":
            pen.moveTo((100, 0))
            pen.lineTo((100, 700))
            pen.lineTo((200, 700))
            pen.lineTo((200, 0))
            pen.closePath()
        outlines[g] = pen.glyph()
    fb.setupGlyf(outlines)
    fb.setupHorizontalMetrics({g: (1000, 100) for g in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200,
                yStrikeoutPosition=400, yStrikeoutSize=50)
    fb.setupPost(underlinePosition=-200, underlineThickness=100)
    if vertical:
        fb.setupVerticalMetrics({g: (1000, 180) for g in order})
        fb.setupVerticalHeader(ascent=500, descent=-500)
    return saved(fb)


def column(px, x, rows):
    return [px(x, y)[3] for y in rows]


def test_decorations_take_the_fonts_positions_and_thicknesses():
    # At 50 px the baseline is y = 100: the underline covers rows 110..115, the strikeout
    # 80..82.5, the overline (top on the ascent) 60..65. The glyph boxes stand at x 15..20 and
    # 65..70; x = 40 sees only the lines. A tspan of twice the size keeps the text's lines:
    # they run on at the same rows past its glyph (x 120..130), to the document's edge.
    doc = SVG.format('<text x="10" y="100" font-family="Bars" font-size="50" '
                     'text-decoration="underline line-through overline">aa'
                     '<tspan font-size="100">a</tspan></text>')
    (px,) = draw_with_fonts([bar_font("Bars")], [doc])
    for x in (40, 140):
        assert column(px, x, [58, 60, 64, 66, 79, 80, 81, 84, 108, 110, 114, 116]) == \
            [0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0], x
    assert px(40, 82)[3] not in (0, 255)  # the strikeout's half-covered last row


def test_upright_vertical_glyphs_follow_the_fonts_vertical_metrics():
    # At 50 px, U+4E2D hangs from its vertical origin: 9 px (180 units) down to the box's top,
    # the box centred across the line by half its horizontal advance: x 80..85 for the line
    # x = 100 (box 100..200 units of a 1000-unit advance, origin 500 units left of the line).
    # The second glyph is one vertical advance (50 px) lower.
    doc = SVG.format('<text x="100" y="20" font-family="Bars" font-size="50" '
                     'writing-mode="tb">\u4e2d\u4e2d</text>')
    (px,) = draw_with_fonts([bar_font("Bars", vertical=True)], [doc])
    assert [px(82, y)[3] for y in (27, 31, 62, 66, 77, 81, 112, 116)] == \
        [0, 255, 255, 0, 0, 255, 255, 0]
    assert [px(x, 45)[3] for x in (78, 82, 87)] == [0, 255, 0]

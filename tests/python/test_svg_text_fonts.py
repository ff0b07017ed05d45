"""SVG text drawn with fonts made for the test: text decorations sit where the font's post and
OS/2 tables put them, upright glyphs of vertical text follow the font's vertical metrics, the
text's properties choose the font's features and optical size, and bidi orders the runs.
Each test registers its fonts in a child process (see test_color_fonts)."""
import pytest

pytest.importorskip("fontTools")
from fontTools.pens.ttGlyphPen import TTGlyphPen  # noqa: E402

from test_color_fonts import builder, draw_with_fonts, saved  # noqa: E402

SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">{}</svg>'


def boxes_font(family, cmap, boxes, os2=None, post=None, extra=None):
    """A TrueType font whose glyphs are boxes {glyph: (x0, x1)} in units of 1000 per em, 700
    units tall on the baseline, each with an advance of 1000; `cmap` maps characters to glyphs.
    Ascent 800, descent 200; `os2` and `post` add to those tables; `extra(fb)` adds more."""
    order = [".notdef"] + list(boxes)
    fb = builder(True, order, cmap)
    outlines = {".notdef": TTGlyphPen(None).glyph()}
    for g, (x0, x1) in boxes.items():
        pen = TTGlyphPen(None)
        pen.moveTo((x0, 0))
        pen.lineTo((x0, 700))
        pen.lineTo((x1, 700))
        pen.lineTo((x1, 0))
        pen.closePath()
        outlines[g] = pen.glyph()
    fb.setupGlyf(outlines)
    fb.setupHorizontalMetrics({g: (1000, boxes.get(g, (0, 0))[0]) for g in order})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, sTypoDescender=-200, usWinAscent=800, usWinDescent=200,
                **(os2 or {}))
    fb.setupPost(**(post or {}))
    if extra:
        extra(fb)
    return saved(fb)


def vertical_metrics(fb):
    """A vertical advance of 1000 and the vertical origin 180 above each box (top side bearing)."""
    fb.setupVerticalMetrics({g: (1000, 180) for g in fb.font.getGlyphOrder()})
    fb.setupVerticalHeader(ascent=500, descent=-500)


def bar_font(family, vertical=False):
    """'a' and U+4E2D are boxes from x = 100 to 200 units; underline top 200 below the baseline,
    100 thick; strikeout top 400 above it, 50 thick; with `vertical`, vertical metrics."""
    return boxes_font(family, {"a": "a", "\u4e2d": "zhong"}, {"a": (100, 200), "zhong": (100, 200)},
                      os2={"yStrikeoutPosition": 400, "yStrikeoutSize": 50},
                      post={"underlinePosition": -200, "underlineThickness": 100},
                      extra=vertical_metrics if vertical else None)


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


def test_vertical_decorations_run_down_the_line_over_upright_and_turned_glyphs():
    # At 50 px on the line x = 100: the em box's centre is 15 px (ascent 40, descent 10) from
    # the line, so turned glyphs have their baseline at x = 85 and the underline (10 px below
    # the baseline, 5 thick) covers x 70..75; the line-through (its top 20 px above, 2.5
    # thick) covers 102.5..105. An upright glyph's pieces take the same bands: 'a' runs from y 20 to 70,
    # U+4E2D from 70 to 120.
    doc = SVG.format('<text x="100" y="20" font-family="Bars" font-size="50" writing-mode="tb" '
                     'text-decoration="underline line-through">a\u4e2d</text>')
    (px,) = draw_with_fonts([bar_font("Bars", vertical=True)], [doc])
    for y in (45, 95, 118):
        assert [px(x, y)[3] for x in (68, 71, 74, 76, 101, 104, 106)] == \
            [0, 255, 255, 0, 0, 255, 0], y
    assert [px(72, y)[3] for y in (18, 122)] == [0, 0]


def test_upright_vertical_text_keeps_its_order_in_right_to_left_text():
    # U+4E2D (narrow, from "Bars") then U+6587 (wide: x 80..120, from the next listed family)
    # run top to bottom whatever the direction (right to left, the end of the text is anchored
    # where the start is left to right).
    wide = boxes_font("Wide", {"\u6587": "wen"}, {"wen": (100, 900)}, extra=vertical_metrics)
    docs = [SVG.format('<text x="100" y="20" font-family="Bars, Wide" font-size="50" '
                       f'writing-mode="tb" {attrs}>\u4e2d\u6587</text>')
            for attrs in ("", 'direction="rtl" text-anchor="end"')]
    for px in draw_with_fonts([bar_font("Bars", vertical=True), wide], docs):
        assert [px(x, y)[3] for x, y in ((82, 45), (100, 45), (100, 95))] == [255, 0, 255]


def feature_font(family):
    """'a' is a box from x = 100 to 200 units and 'b' one from 100 to 900; small caps ('smcp')
    turn 'a' into 'b', and 'kern' pulls a following 'a' 500 units closer."""
    from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
    return boxes_font(family, {"a": "a", "b": "b"}, {"a": (100, 200), "b": (100, 900)},
                      extra=lambda fb: addOpenTypeFeaturesFromString(
                          fb.font, "feature smcp { sub a by b; } smcp;\n"
                                   "feature kern { pos a a -500; } kern;"))


def test_font_kerning_variant_and_feature_settings_choose_the_fonts_features():
    # At 100 px from x = 10: kerned, the second 'a' starts at 60 (box 70..80); unkerned at 110
    # (box 120..130). Small caps draw 'b' (box 20..100) for the first 'a'.
    docs = [SVG.format(f'<text x="10" y="150" font-family="Feat" font-size="100" {attrs}>aa</text>')
            for attrs in ("", 'font-kerning="none"', 'style="font-feature-settings: \'kern\' 0"',
                          'font-variant="small-caps"', 'style="font-feature-settings: \'smcp\'"')]
    kerned, unkerned, unkerned2, small, small2 = draw_with_fonts([feature_font("Feat")], docs)
    probes = [(25, 115), (50, 115), (75, 115), (125, 115)]
    assert [kerned(x, y)[3] for x, y in probes] == [255, 0, 255, 0]
    for px in (unkerned, unkerned2):
        assert [px(x, y)[3] for x, y in probes] == [255, 0, 0, 255]
    for px in (small, small2):
        assert [px(x, y)[3] for x, y in probes] == [255, 255, 255, 255]


def opsz_font(family):
    """A variable font with an optical size axis (8 to 108, default 8): 'A' is a box from
    x = 100 to 500 units at opsz 8, its right edge at 900 at opsz 108."""
    from fontTools.ttLib.tables.TupleVariation import TupleVariation

    def axis(fb):
        fb.setupFvar(axes=[("opsz", 8, 8, 108, "Optical size")], instances=[])
        deltas = [(0, 0), (0, 0), (400, 0), (400, 0), (0, 0), (0, 0), (0, 0), (0, 0)]
        fb.setupGvar({"A": [TupleVariation({"opsz": (0, 1.0, 1.0)}, deltas)]})
    return boxes_font(family, {"A": "A"}, {"A": (100, 500)}, extra=axis)


def test_optical_size_axis_follows_the_font_size():
    # At 100 px from x = 10 the box starts at 20. Optical sizing sets opsz to the font size
    # (100: the right edge at 500 + 400 * 92/100 units, x = 96.8); turned off, or with opsz
    # set explicitly, the box keeps its edge at x = 60 (opsz 8).
    docs = [SVG.format(f'<text x="10" y="150" font-family="Opsz" font-size="100" {attrs}>A</text>')
            for attrs in ("", 'font-optical-sizing="none"',
                          'style="font-variation-settings: \'opsz\' 8"')]
    auto, off, explicit = draw_with_fonts([opsz_font("Opsz")], docs)
    assert [auto(x, 115)[3] for x in (50, 90, 100)] == [255, 255, 0]
    for px in (off, explicit):
        assert [px(x, 115)[3] for x in (50, 65, 90)] == [255, 0, 0]


def axes_font(family):
    """A variable font: 'A' is a box from x = 100 to 500 units at the default location. The
    width axis (25 to 200, default 100) moves its right edge by -300 units at 25 and +400 at
    200; the weight axis (100 to 900, default 100) by +400 at 900; the slant axis (-20 to 0,
    default 0) by +400 at -20."""
    from fontTools.ttLib.tables.TupleVariation import TupleVariation

    def edge(dx):
        return [(0, 0), (0, 0), (dx, 0), (dx, 0), (0, 0), (0, 0), (0, 0), (0, 0)]

    def axes(fb):
        fb.setupFvar(axes=[("wdth", 25, 100, 200, "Width"), ("wght", 100, 100, 900, "Weight"),
                           ("slnt", -20, 0, 0, "Slant")], instances=[])
        fb.setupGvar({"A": [TupleVariation({"wdth": (-1.0, -1.0, 0)}, edge(-300)),
                            TupleVariation({"wdth": (0, 1.0, 1.0)}, edge(400)),
                            TupleVariation({"wght": (0, 1.0, 1.0)}, edge(400)),
                            TupleVariation({"slnt": (-1.0, -1.0, 0)}, edge(400))]})
    return boxes_font(family, {"A": "A"}, {"A": (100, 500)}, extra=axes)


def test_width_and_weight_axes_follow_font_stretch_and_font_weight():
    # At 100 px from x = 10 the box starts at x = 20 and, at the default location, ends at 60.
    # Weights set the weight axis even where the font's default is not 400: 400 is 3/8 of the
    # way from 100 to 900 (+150 units). Explicit settings win over the properties.
    cases = [  # attributes, right edge in px
        ("", 60 + 15),
        ('font-stretch="150%"', 60 + 20 + 15),
        ('font-stretch="expanded"', 60 + 10 + 15),           # 125 %
        ('font-stretch="condensed"', 60 - 10 + 15),          # 75 %: a third of the way to 25
        ('font-stretch="ultra-condensed"', 60 - 20 + 15),    # 50 %
        ('style="font-stretch: 200%"', 60 + 40 + 15),
        ('font-weight="900"', 60 + 40),
        ('font-weight="bold"', 60 + 30),                     # 700: 6/8 of the way
        ('font-weight="900" style="font-variation-settings: \'wght\' 100"', 60),
        ('style="font-variation-settings: \'wdth\' 50, \'wght\' 100"', 60 - 20),
        # Oblique sets the slant axis to minus its angle (14° unless given), as does italic
        # in a font without an italic axis.
        ('font-style="oblique"', 75 + 28),
        ('font-style="italic"', 75 + 28),
        ('font-style="oblique 10deg"', 75 + 20),
        ('style="font-style: oblique 5deg"', 75 + 10),
        ('font-style="oblique 10"', 75),                     # no unit: not a style
    ]
    docs = [SVG.format(f'<text x="10" y="150" font-family="Axes" font-size="100" {a}>A</text>')
            for a, _ in cases]
    for (attrs, edge), px in zip(cases, draw_with_fonts([axes_font("Axes")], docs)):
        assert [px(x, 115)[3] for x in (25, edge - 1, edge + 1)] == [255, 255, 0], attrs


def test_bidi_orders_runs_by_direction_and_override():
    # Boxes at 50 px, 50 px advances: 'a' and U+05D1 (bet) narrow (5 px from 5 px into their
    # cell), 'b' and U+05D0 (alef) wide (from 5 to 45 and 5 to 25), '!' like alef. Probes on
    # row 90.
    font = boxes_font("Dir", {"a": "a", "b": "b", "!": "excl", "\u05d0": "alef", "\u05d1": "bet",
                              "\U0001e902": "alef"},
                      {"a": (100, 200), "b": (100, 900), "excl": (100, 500), "alef": (100, 500),
                       "bet": (100, 200)})
    docs = [SVG.format(f'<text y="100" font-family="Dir" font-size="50" {attrs}</text>') for attrs in (
        # Latin in a right-to-left paragraph stays left to right, ending at x = 190: a b.
        'x="190" direction="rtl">ab',
        # Overridden, it runs right to left: b a.
        'x="190" direction="rtl" unicode-bidi="bidi-override">ab',
        # Hebrew in a left-to-right paragraph runs right to left: bet, then alef, from x = 10;
        'x="10">\u05d0\u05d1',
        # after Latin, its run comes after the Latin one.
        'x="10">a\u05d0\u05d1',
        # direction alone on a tspan leaves its characters in the text's order: a b !;
        'x="10">a<tspan direction="rtl">b!</tspan>',
        # with an embedding of its own, the '!' goes to the embedding's start: a ! b.
        'x="10">a<tspan direction="rtl" unicode-bidi="embed">b!</tspan>',
        # A right-to-left letter beyond the first plane (Adlam bhe, drawn as alef) is ordered
        # as Hebrew is: bet, then it, from x = 10.
        'x="10">\U0001e902\u05d1')]
    rtl, forced, hebrew, mixed, plain, embedded, adlam = draw_with_fonts([font], docs)
    assert [plain(x, 90)[3] for x in (80, 95, 125, 150)] == [255, 255, 255, 0]
    assert [embedded(x, 90)[3] for x in (80, 95, 125, 150)] == [255, 0, 255, 255]
    assert [rtl(x, 90)[3] for x in (97, 120, 160)] == [255, 0, 255]
    assert [forced(x, 90)[3] for x in (97, 120, 160)] == [255, 255, 0]
    assert [hebrew(x, 90)[3] for x in (18, 30, 75)] == [255, 0, 255]
    assert [adlam(x, 90)[3] for x in (18, 30, 75)] == [255, 0, 255]
    assert [mixed(x, 90)[3] for x in (18, 68, 80, 125)] == [255, 255, 0, 255]


def svg_glyph_font(family, compressed=False, quote='"'):
    """'A' and 'B' are boxes from x = 100 to 500 units; one SVG document in the font draws them:
    'A' (glyph 1) as a red box over the left half, 'B' (glyph 2) as a blue one over the right.
    With `compressed` the font keeps the document gzipped; `quote` encloses the ids."""
    from fontTools.ttLib import newTable
    from fontTools.ttLib.tables.S_V_G_ import SVGDocument
    doc = ('<svg xmlns="http://www.w3.org/2000/svg">'
           f'<g id={quote}glyph1{quote}><rect x="100" y="-700" width="200" height="700" fill="#ff0000"/></g>'
           f'<rect id={quote}glyph2{quote} x="300" y="-700" width="200" height="700" fill="#0000ff"/></svg>')

    def add_svg(fb):
        table = newTable("SVG ")
        table.docList = [SVGDocument(doc, 1, 2, compressed)]
        fb.font["SVG "] = table
    return boxes_font(family, {"A": "A", "B": "B"}, {"A": (100, 500), "B": (100, 500)}, extra=add_svg)


def test_svg_colour_glyphs_draw_their_own_element_of_the_fonts_document():
    # At 100 px from x = 10: 'A' is red over x 20..40, 'B' blue over 40..60, whatever the fill;
    # neither draws its outline (x 20..60) nor the other glyph's element. Hidden text hides them.
    # The ids may be in double or single quotes.
    for quote in "\"'":
        docs = [SVG.format(f'<text x="10" y="150" font-family="SvgGlyph" font-size="100" fill="green" '
                           f'{attrs}>{t}</text>') for t, attrs in (("A", ""), ("B", ""), ("AB", 'visibility="hidden"'))]
        a, b, hidden = draw_with_fonts([svg_glyph_font("SvgGlyph", quote=quote)], docs)
        clear, red, blue = (0, 0, 0, 0), (255, 0, 0, 255), (0, 0, 255, 255)
        assert [a(x, 115) for x in (15, 30, 50, 70)] == [clear, red, clear, clear], quote
        assert [b(x, 115) for x in (15, 30, 50, 70)] == [clear, clear, blue, clear], quote
        assert [hidden(x, 115) for x in (30, 50, 130, 150)] == [clear] * 4, quote


def test_gzipped_svg_glyph_documents_draw_as_plain_ones():
    # The same document as in the test above, kept gzipped in the font.
    docs = [SVG.format(f'<text x="10" y="150" font-family="Gzipped" font-size="100">{t}</text>')
            for t in "AB"]
    a, b = draw_with_fonts([svg_glyph_font("Gzipped", compressed=True)], docs)
    clear, red, blue = (0, 0, 0, 0), (255, 0, 0, 255), (0, 0, 255, 255)
    assert [a(x, 115) for x in (15, 30, 50, 70)] == [clear, red, clear, clear]
    assert [b(x, 115) for x in (15, 30, 50, 70)] == [clear, clear, blue, clear]


def paint_graph_font(family):
    """Colour glyphs drawn from paint graphs, in the palette red, blue. Glyph 'wide' is a box
    from x = 100 to 500 units, 'right' one from 300 to 500, both 700 units tall."""
    from fontTools.ttLib.tables import otTables as ot
    F = ot.PaintFormat

    def solid(i, alpha=1.0):
        return {"Format": F.PaintSolid, "PaletteIndex": i, "Alpha": alpha}

    def glyph(g, paint):
        return {"Format": F.PaintGlyph, "Glyph": g, "Paint": paint}

    def line(stops, extend=0):
        return {"Extend": extend, "ColorStop": [{"StopOffset": o, "PaletteIndex": i, "Alpha": 1.0}
                                                for o, i in stops]}
    centre = {"x0": 300, "y0": 350, "x1": 300, "y1": 350}
    graphs = {
        "A": glyph("wide", solid(0)),
        "B": glyph("wide", {"Format": F.PaintLinearGradient, "ColorLine": line([(0, 0), (1, 1)]),
                            "x0": 100, "y0": 0, "x1": 500, "y1": 0, "x2": 100, "y2": 100}),
        # The same in the variable format, no variation applied: its stops are wider.
        "b": glyph("wide", {"Format": F.PaintVarLinearGradient, "VarIndexBase": 0xFFFFFFFF,
                            "ColorLine": {"Extend": 0, "ColorStop": [
                                {"StopOffset": o, "PaletteIndex": i, "Alpha": 1.0, "VarIndexBase": 0xFFFFFFFF}
                                for o, i in ((0, 0), (0.5, 0), (1, 1))]},
                            "x0": 100, "y0": 0, "x1": 500, "y1": 0, "x2": 100, "y2": 100}),
        # Stops over half the line, repeated: red to blue from 100 to 300 units, again to 500.
        "C": glyph("wide", {"Format": F.PaintLinearGradient,
                            "ColorLine": line([(0, 0), (0.5, 1)], extend=1),
                            "x0": 100, "y0": 0, "x1": 500, "y1": 0, "x2": 100, "y2": 100}),
        "D": glyph("wide", {"Format": F.PaintRadialGradient, "ColorLine": line([(0, 0), (1, 1)]),
                            "r0": 0, "r1": 200, **centre}),
        # D's gradient with its stops over half the line: the end circle at half the radius.
        "d": glyph("wide", {"Format": F.PaintRadialGradient, "ColorLine": line([(0, 0), (0.5, 1)]),
                            "r0": 0, "r1": 400, **centre}),
        # From the text's own colour (0xFFFF) round to blue.
        "e": glyph("wide", {"Format": F.PaintSweepGradient, "ColorLine": line([(0, 0xFFFF), (1, 1)]),
                            "centerX": 300, "centerY": 350, "startAngle": 0, "endAngle": 360}),
        # A ring: the start circle 100 units round the centre, the end one 200.
        "g": glyph("wide", {"Format": F.PaintRadialGradient, "ColorLine": line([(0, 0), (1, 1)]),
                            "r0": 100, "r1": 200, **centre}),
        "E": glyph("wide", {"Format": F.PaintSweepGradient, "ColorLine": line([(0, 0), (1, 1)]),
                            "centerX": 300, "centerY": 350, "startAngle": 0, "endAngle": 360}),
        # The text's own colour (0xFFFF) at half alpha over red.
        "F": {"Format": F.PaintColrLayers,
              "Layers": [glyph("wide", solid(0)), glyph("right", solid(0xFFFF, 0.5))]},
        "G": {"Format": F.PaintTranslate, "dx": -200, "dy": 0, "Paint": glyph("right", solid(1))},
        "O": {"Format": F.PaintTranslate, "dx": -200, "dy": 300, "Paint": glyph("right", solid(1))},
        "P": solid(0),  # no glyph and no clip box: the whole plane
        "H": {"Format": F.PaintRotateAroundCenter, "angle": 90, "centerX": 300, "centerY": 350,
              "Paint": glyph("right", solid(1))},
        "I": {"Format": F.PaintColrGlyph, "Glyph": "A"},
        "J": {"Format": F.PaintComposite, "CompositeMode": ot.CompositeMode.DEST_OVER,
              "SourcePaint": glyph("wide", solid(0)), "BackdropPaint": glyph("right", solid(1))},
        "K": glyph("wide", solid(0)),  # clipped to x 100..300
        # The rotation of 'H' as a matrix.
        "Q": {"Format": F.PaintTransform, "Paint": glyph("right", solid(1)),
              "Transform": {"xx": 0, "yx": 1, "xy": -1, "yy": 0, "dx": 650, "dy": 50}},
        # y rises with x by half: a matrix with only its second entry off the identity.
        "q": {"Format": F.PaintTransform, "Paint": glyph("right", solid(1)),
              "Transform": {"xx": 1, "yx": 0.5, "xy": 0, "yy": 1, "dx": 0, "dy": 0}},
        "R": {"Format": F.PaintScale, "scaleX": 0.5, "scaleY": 1.0, "Paint": glyph("wide", solid(1))},
        "S": {"Format": F.PaintScaleAroundCenter, "scaleX": 0.5, "scaleY": 0.5, "centerX": 100,
              "centerY": 350, "Paint": glyph("wide", solid(1))},
        "T": {"Format": F.PaintScaleUniform, "scale": 0.5, "Paint": glyph("wide", solid(1))},
        "U": {"Format": F.PaintScaleUniformAroundCenter, "scale": 0.5, "centerX": 100,
              "centerY": 350, "Paint": glyph("wide", solid(1))},
        "V": {"Format": F.PaintSkew, "xSkewAngle": 45, "ySkewAngle": 0,
              "Paint": glyph("right", solid(1))},
        "W": {"Format": F.PaintSkewAroundCenter, "xSkewAngle": 45, "ySkewAngle": 0,
              "centerX": 300, "centerY": 350, "Paint": glyph("right", solid(1))},
        "X": {"Format": F.PaintSkew, "xSkewAngle": 0, "ySkewAngle": 45,
              "Paint": glyph("right", solid(1))},
        "Y": glyph("curve", solid(0)),
        # Colour lines parallel to p0 -> p2 = (200, 400): the gradient runs from p0 to p1
        # projected onto their normal, (100, 0) to (420, -160).
        "Z": glyph("wide", {"Format": F.PaintLinearGradient, "ColorLine": line([(0, 0), (1, 1)]),
                            "x0": 100, "y0": 0, "x1": 500, "y1": 0, "x2": 300, "y2": 400}),
    }
    for c, mode, src, dst in (("L", "SRC_IN", "wide", "right"), ("M", "DEST_OUT", "right", "wide"),
                              ("N", "XOR", "wide", "right")):
        graphs[c] = {"Format": F.PaintComposite, "CompositeMode": getattr(ot.CompositeMode, mode),
                     "SourcePaint": glyph(src, solid(0)), "BackdropPaint": glyph(dst, solid(1))}

    def colr(fb):
        fb.setupCPAL([[(1, 0, 0, 1), (0, 0, 1, 1)]])
        fb.setupCOLR(graphs, version=1, clipBoxes={"K": (100, 0, 300, 700)})
        # 'curve' rises from (100, 0) to (500, 700) along a quadratic pulled towards (100, 700),
        # and closes along the right and bottom edges.
        pen = TTGlyphPen(None)
        pen.moveTo((100, 0))
        pen.qCurveTo((100, 700), (500, 700))
        pen.lineTo((500, 0))
        pen.closePath()
        fb.font["glyf"]["curve"] = pen.glyph()
    cmap = {c: c for c in graphs}
    cmap.update(wide="wide", right="right", curve="curve")
    boxes = {c: (0, 0) for c in graphs}
    boxes.update(wide=(100, 500), right=(300, 500), curve=(100, 500))
    return boxes_font(family, {c: g for c, g in cmap.items() if len(c) == 1}, boxes, extra=colr)


def test_paint_graph_colour_glyphs_draw_their_paints():
    # At 100 px from x = 10 a unit is 0.1 px: 'wide' covers x 20..60, rows 80..150; probes on
    # row 115 (units y = 345) at pixel centres. Expected colours come from the paint: a
    # gradient's t at the probe mixes red (255, 0, 0) into blue (0, 0, 255).
    chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZgbqde"
    docs = [SVG.format(f'<text x="10" y="150" font-family="Paint" font-size="100" fill="#00ff00">'
                       f'{c}</text>') for c in chars]
    docs.append(SVG.format('<text x="10" y="150" font-family="Paint" font-size="100" '
                           'fill="#0000ff" fill-opacity="0.5">F</text>'))
    drawn = dict(zip(chars + "f", draw_with_fonts([paint_graph_font("Paint")], docs)))

    def mix(t):
        return (round(255 * (1 - t)), 0, round(255 * t), 255)
    clear, red, blue = (0, 0, 0, 0), (255, 0, 0, 255), (0, 0, 255, 255)
    cases = [  # glyph, pixel, expected, tolerance per channel
        ("A", (15, 115), clear, 0), ("A", (40, 115), red, 0), ("A", (65, 115), clear, 0),
        ("B", (39, 115), mix(0.4875), 3),                    # t = (39.5 - 20) / 40
        ("b", (25, 115), red, 3), ("b", (50, 115), mix(0.525), 3),  # red to t = 0.5, then to blue
        ("C", (30, 115), mix(0.525), 3),                     # t = 10.5 / 20
        ("C", (50, 115), mix(0.525), 3),                     # the next period
        ("D", (40, 115), mix(0.0354), 3),                    # 7.07 units from the centre
        ("D", (22, 115), mix(0.8757), 3),                    # 175.07 units
        ("d", (40, 115), mix(0.0354), 3), ("d", (22, 115), mix(0.8757), 3),
        ("g", (45, 115), red, 3),                            # 55.2 units: inside the start circle
        ("g", (55, 115), mix(0.5508), 3),                    # 155.08 units
        ("E", (22, 115), mix(0.5045), 3),                    # 181.6° from the centre
        ("E", (45, 115), mix(0.9856), 3),                    # 354.8°
        ("F", (25, 115), red, 0), ("F", (50, 115), (127, 128, 0, 255), 2),
        ("f", (50, 115), (191, 0, 64, 255), 3),              # blue at a quarter over red
        ("G", (30, 115), blue, 0), ("G", (50, 115), clear, 0),
        # 300 units up as well: x 100..300, y 300..1000 (rows 50..120).
        ("O", (30, 55), blue, 0), ("O", (30, 115), blue, 0), ("O", (30, 125), clear, 0), ("O", (50, 55), clear, 0),
        # A paint with nothing around it reaches past every corner of the document.
        ("P", (1, 1), red, 0), ("P", (198, 1), red, 0), ("P", (1, 198), red, 0), ("P", (198, 198), red, 0),
        # Rotated 90° counter-clockwise (font y up) about (300, 350), as an angle (H) and as a
        # matrix (Q): x -50..650, y 350..550 units (x 5..75, rows 95..115).
        *[(c, p, want, 0) for c in "HQ" for p, want in (
            ((40, 105), blue), ((40, 97), blue), ((40, 113), blue), ((7, 105), blue), ((73, 105), blue),
            ((40, 93), clear), ((40, 117), clear), ((40, 90), clear), ((40, 120), clear), ((3, 105), clear),
            ((77, 105), clear))],
        ("I", (40, 115), red, 0),
        ("J", (25, 115), red, 0), ("J", (50, 115), blue, 0),  # the backdrop over the source
        ("K", (35, 115), red, 0), ("K", (45, 115), clear, 0), ("K", (38, 90), red, 0),
        # Porter-Duff: red 'wide' in blue 'right'; blue 'wide' out of red 'right'; red 'wide'
        # xor blue 'right'.
        ("L", (25, 115), clear, 0), ("L", (50, 115), red, 0),
        ("M", (25, 115), blue, 0), ("M", (50, 115), clear, 0),
        ("N", (25, 115), red, 0), ("N", (50, 115), clear, 0),
        # 'right' raised by half its x: at x = 305 units y spans 152.5..852.5 (rows 65..135), at
        # x = 485 units 242.5..942.5 (rows 56..126).
        ("q", (40, 70), blue, 0), ("q", (40, 130), blue, 0), ("q", (40, 60), clear, 0),
        ("q", (40, 140), clear, 0), ("q", (58, 60), blue, 0), ("q", (58, 130), clear, 0),
        # Scaled about the origin: x 50..250 units (15..35 px), the full height.
        ("R", (17, 115), blue, 0), ("R", (40, 115), clear, 0), ("R", (17, 85), blue, 0),
        # Halved about (100, 350): x 100..300, y 175..525 units (x 20..40, rows 97.5..132.5).
        ("S", (25, 115), blue, 0), ("S", (15, 115), clear, 0), ("S", (45, 115), clear, 0),
        ("S", (25, 100), blue, 0), ("S", (25, 95), clear, 0), ("S", (25, 135), clear, 0),
        # Halved about the origin: x 50..250, y 0..350 (x 15..35, rows 115..150).
        ("T", (20, 130), blue, 0), ("T", (40, 130), clear, 0), ("T", (20, 110), clear, 0),
        ("U", (25, 115), blue, 0), ("U", (45, 115), clear, 0), ("U", (25, 100), blue, 0),
        ("U", (25, 95), clear, 0), ("U", (25, 135), clear, 0),
        # x leans left by y: x - y; at y = 345 units 'right' spans x -45..155 (5.5..25.5 px).
        ("V", (15, 115), blue, 0), ("V", (35, 115), clear, 0),
        ("V", (45, 148), blue, 0), ("V", (30, 148), clear, 0),
        # About (300, 350): x - (y - 350); at y = 345: 305..505, at y = 600: 50..250.
        ("W", (50, 115), blue, 0), ("W", (38, 115), clear, 0),
        ("W", (25, 90), blue, 0), ("W", (45, 90), clear, 0),
        # y rises with x: at x = 400 units (50 px) y spans 400..1100 (rows 40..110).
        ("X", (50, 60), blue, 0), ("X", (50, 120), clear, 0), ("X", (35, 60), clear, 0),
        # 615 units up the curve stands at x = 270 (26.9 px): right of it inside, left outside.
        ("Y", (40, 88), red, 0), ("Y", (25, 88), clear, 0), ("Y", (55, 140), red, 0),
        ("Y", (15, 115), clear, 0),
        # t = ((x - 100) * 320 - y * 160) / 128000 in units at the pixel's centre.
        ("Z", (55, 140), mix(0.76875), 3), ("Z", (30, 145), mix(0.20625), 3),
        ("Z", (40, 115), mix(0.08125), 3),
    ]
    for c, (x, y), want, tol in cases:
        got = drawn[c](x, y)
        assert all(abs(g - w) <= tol for g, w in zip(got, want)), (c, x, y, got, want)
    # A quarter of the way round (88.5°) the sweep is mostly the text's green: between green
    # and a quarter blue.
    r, g, b, a = drawn["e"](40, 95)
    assert r <= 10 and g >= 180 and b <= 70 and a == 255, (r, g, b, a)


def test_sweep_gradients_follow_their_colour_lines_extend_modes_and_shared_offsets():
    # Sweeps round (300, 350) units, pixel (40, 115) at 100 px from x = 10, over 'wide' (x 20..60,
    # rows 80..150); angles run counter-clockwise from +x with y up. A sweep is drawn in 1°
    # wedges of the colour at the wedge's middle: the probe (40, 95) lies in the wedge at
    # 88.5°, (30, 125) at 227.5°, (40, 135) at 271.5°, (21, 113) at 175.5°, (21, 116) at 184.5°.
    from fontTools.ttLib.tables import otTables as ot
    F = ot.PaintFormat
    red, blue, green = 0, 1, 2

    def sweep(stops, start, end, extend=0):
        return {"Format": F.PaintGlyph, "Glyph": "wide",
                "Paint": {"Format": F.PaintSweepGradient, "centerX": 300, "centerY": 350,
                          "startAngle": start, "endAngle": end,
                          "ColorLine": {"Extend": extend, "ColorStop": [
                              {"StopOffset": o, "PaletteIndex": i, "Alpha": a}
                              for o, i, *alpha in stops for a in [alpha[0] if alpha else 1.0]]}}}
    halves = [(0, red), (0.5, blue), (1, green)]
    graphs = {
        # No angle between start and end: before it the colour line's start, from it on its
        # end; stops sharing the first (or last) offset give the first (last) of them.
        "A": sweep([(0, red), (0, blue), (1, blue), (1, green)], 180, 180),
        # Over a half turn, red to blue to green, then repeated or reflected.
        "B": sweep(halves, 0, 180, extend=1),
        "C": sweep(halves, 0, 180, extend=2),
        # A full turn with a hard step at 0.5 from blue to green.
        "D": sweep([(0, red), (0.5, blue), (0.5, green), (1, red)], 0, 360),
        # From 90° to 270°, padded: red before the start, green past the end.
        "E": sweep(halves, 90, 270),
        # Stops over 0.2..0.8 only, repeated or reflected from there.
        "F": sweep([(0.2, red), (0.8, blue)], 0, 180, extend=1),
        "G": sweep([(0.2, red), (0.8, blue)], 0, 180, extend=2),
        # Translucent colours: each pixel takes the alpha of its angle's colour, as the
        # opaque ones take their colour (the wedges overlap, and must not stack).
        "H": sweep([(0, red, 0.5), (1, blue, 0.5)], 0, 360),
        "I": sweep([(0, red, 0.0), (1, red, 1.0)], 0, 360),
    }

    def colr(fb):
        fb.setupCPAL([[(1, 0, 0, 1), (0, 0, 1, 1), (0, 1, 0, 1)]])
        fb.setupCOLR(graphs, version=1)
    boxes = {c: (0, 0) for c in graphs}
    boxes["wide"] = (100, 500)
    font = boxes_font("Sweeps", {c: c for c in graphs}, boxes, extra=colr)
    docs = [SVG.format(f'<text x="10" y="150" font-family="Sweeps" font-size="100">{c}</text>')
            for c in graphs]
    drawn = dict(zip(graphs, draw_with_fonts([font], docs)))
    cases = [  # glyph, pixel, RGBA (each channel within 3)
        ("A", (40, 95), (255, 0, 0, 255)), ("A", (21, 113), (255, 0, 0, 255)),
        ("A", (40, 135), (0, 255, 0, 255)), ("A", (21, 116), (0, 255, 0, 255)),
        ("B", (40, 95), (4, 0, 251, 255)),      # t = 0.4917: red to blue at 0.983
        ("B", (30, 125), (120, 0, 135, 255)),   # t = 1.2639 repeats as 0.2639
        ("B", (40, 135), (0, 4, 251, 255)),     # t = 1.5083 repeats as 0.5083: blue to green
        ("C", (40, 95), (4, 0, 251, 255)),
        ("C", (30, 125), (0, 120, 135, 255)),   # t = 1.2639 reflects to 0.7361
        ("C", (40, 135), (4, 0, 251, 255)),     # t = 1.5083 reflects to 0.4917
        ("D", (40, 95), (130, 0, 125, 255)),    # t = 0.2458
        ("D", (21, 113), (6, 0, 249, 255)),     # t = 0.4875: nearly blue
        ("D", (21, 116), (6, 249, 0, 255)),     # t = 0.5125: past the step, green to red
        ("D", (40, 135), (130, 125, 0, 255)),   # t = 0.7542
        ("E", (52, 104), (255, 0, 0, 255)),     # 40.5°
        ("E", (40, 95), (255, 0, 0, 255)),      # 88.5°
        ("E", (30, 125), (0, 135, 120, 255)),   # t = 0.7639
        ("E", (40, 135), (0, 255, 0, 255)),     # 271.5°
        ("F", (40, 95), (131, 0, 124, 255)),    # t = 0.4917: 0.486 of the way
        ("F", (30, 125), (58, 0, 197, 255)),    # t = 1.2639 repeats as 0.6639: 0.773
        ("F", (40, 135), (209, 0, 46, 255)),    # t = 1.5083 repeats as 0.3083: 0.181
        ("G", (40, 95), (131, 0, 124, 255)),
        ("G", (30, 125), (197, 0, 58, 255)),    # t = 1.2639 reflects to 0.3361: 0.227
        ("G", (40, 135), (209, 0, 46, 255)),    # t = 1.5083 reflects to 0.3083
        ("H", (40, 95), (192, 0, 63, 128)),     # t = 0.2458, half covered
        ("H", (40, 135), (63, 0, 192, 128)),    # t = 0.7542
        ("I", (40, 95), (255, 0, 0, 63)),       # alpha 0.2458
        ("I", (30, 125), (255, 0, 0, 161)),     # alpha 0.6319
        ("I", (40, 135), (255, 0, 0, 192)),     # alpha 0.7542
    ]
    for c, (x, y), want in cases:
        got = drawn[c](x, y)
        assert all(abs(g - w) <= 3 for g, w in zip(got, want)), (c, x, y, got, want)


def test_paint_rotate_turns_about_the_font_origin():
    # 'right' (x 300..500, y 0..700 units) turned about the glyph's origin: a quarter turn
    # clockwise puts it at x 0..700, y -500..-300 (x 10..80 px, rows 180..200 at 100 px from
    # x = 10); a quarter turn counter-clockwise then 800 units right puts it at x 100..800,
    # y 300..500 (x 20..90, rows 100..120).
    from fontTools.ttLib.tables import otTables as ot
    F = ot.PaintFormat
    right = {"Format": F.PaintGlyph, "Glyph": "right",
             "Paint": {"Format": F.PaintSolid, "PaletteIndex": 0, "Alpha": 1.0}}
    graphs = {"A": {"Format": F.PaintRotate, "angle": -90, "Paint": right},
              "B": {"Format": F.PaintTranslate, "dx": 800, "dy": 0,
                    "Paint": {"Format": F.PaintRotate, "angle": 90, "Paint": right}}}

    def colr(fb):
        fb.setupCPAL([[(0, 0, 1, 1)]])
        fb.setupCOLR(graphs, version=1)
    font = boxes_font("Turned", {c: c for c in graphs}, {"A": (0, 0), "B": (0, 0), "right": (300, 500)},
                      extra=colr)
    docs = [SVG.format(f'<text x="10" y="150" font-family="Turned" font-size="100">{c}</text>')
            for c in graphs]
    a, b = draw_with_fonts([font], docs)
    assert [a(x, y)[3] for x, y in ((40, 190), (12, 185), (77, 195), (40, 175), (85, 190), (40, 115))] == \
        [255, 255, 255, 0, 0, 0]
    assert [b(x, y)[3] for x, y in ((50, 110), (22, 102), (87, 117), (50, 125), (50, 95), (15, 110))] == \
        [255, 255, 255, 0, 0, 0]


def test_cubic_outlines_of_cff_fonts_fill_inside_their_curves():
    # A CFF glyph rises from (100, 0) along a cubic through (187.5, 500) at its middle to
    # (500, 700), runs down the right edge to (500, 350), bulges right along a cubic through
    # (575, 175) back to the edge at (500, 0), and runs back along the baseline. At 100 px
    # from x = 10 a unit is 0.1 px, the baseline on row 150.
    from fontTools.pens.t2CharStringPen import T2CharStringPen
    from test_color_fonts import builder, finish
    order = [".notdef", "a"]
    fb = builder(False, order, {"a": "a"})
    strings = {}
    for g in order:
        pen = T2CharStringPen(600, None)
        if g == "a":
            pen.moveTo((100, 0))
            pen.curveTo((100, 400), (200, 700), (500, 700))
            pen.lineTo((500, 350))
            pen.curveTo((600, 250), (600, 100), (500, 0))
            pen.closePath()
        strings[g] = pen.getCharString()
    fb.setupCFF("Cubic-Regular", {"FullName": "Cubic"}, strings, {})
    finish(fb, "Cubic", {})
    doc = SVG.format('<text x="10" y="150" font-family="Cubic" font-size="100">a</text>')
    (px,) = draw_with_fonts([saved(fb)], [doc])
    inside = [(40, 120), (55, 140), (55, 82), (25, 145), (35, 100), (63, 132), (60, 146)]
    outside = [(22, 90), (26, 100), (15, 140), (65, 100), (40, 155), (70, 132)]
    assert [px(x, y)[3] for x, y in inside] == [255] * len(inside)
    assert [px(x, y)[3] for x, y in outside] == [0] * len(outside)
    # A text node draws the same glyph with its baseline 80 px (the ascent) below its top.
    import pickle
    import subprocess
    import sys
    child = (
        "import pickle, sys, zav\n"
        "zav.register_font(sys.stdin.buffer.read())\n"
        "win = zav.Window(width=200, height=200)\n"
        "win.root.set(padding=0)\n"
        "win.root.add_child(win.create('text', text='a', font_family='Cubic', font_size=100,\n"
        "                              width=200, height=200))\n"
        "sys.stdout.buffer.write(pickle.dumps(win.snapshot(scale=1.0)))\n")
    out = subprocess.run([sys.executable, "-c", child], input=saved(fb), capture_output=True, check=True)
    rgba, w, _ = pickle.loads(out.stdout)
    node = [rgba[((y - 70) * w + x - 10) * 4 + 3] for x, y in inside + outside]
    assert node == [255] * len(inside) + [0] * len(outside)


def test_paint_composites_follow_each_porter_duff_mode():
    # The source is 'wide' in red (x 20..60 px at 100 px from x = 10), the backdrop 'right'
    # in blue (x 40..60): x = 25 sees the source alone, x = 50 both.
    from fontTools.ttLib.tables import otTables as ot
    F = ot.PaintFormat

    def glyph(g, i):
        return {"Format": F.PaintGlyph, "Glyph": g,
                "Paint": {"Format": F.PaintSolid, "PaletteIndex": i, "Alpha": 1.0}}
    clear, red, blue = (0, 0, 0, 0), (255, 0, 0, 255), (0, 0, 255, 255)
    modes = {  # mode: (source alone, both)
        "CLEAR": (clear, clear), "SRC": (red, red), "DEST": (clear, blue),
        "SRC_OVER": (red, red), "DEST_OVER": (red, blue), "SRC_IN": (clear, red),
        "DEST_IN": (clear, blue), "SRC_OUT": (red, clear), "DEST_OUT": (clear, clear),
        "SRC_ATOP": (clear, red), "DEST_ATOP": (red, blue), "XOR": (red, clear),
    }
    chars = "ABCDEFGHIJKL"
    graphs = {c: {"Format": F.PaintComposite, "CompositeMode": getattr(ot.CompositeMode, m),
                  "SourcePaint": glyph("wide", 0), "BackdropPaint": glyph("right", 1)}
              for c, m in zip(chars, modes)}

    def colr(fb):
        fb.setupCPAL([[(1, 0, 0, 1), (0, 0, 1, 1)]])
        fb.setupCOLR(graphs, version=1)
    boxes = {c: (0, 0) for c in chars}
    boxes.update(wide=(100, 500), right=(300, 500))
    font = boxes_font("Modes", {c: c for c in chars}, boxes, extra=colr)
    docs = [SVG.format(f'<text x="10" y="150" font-family="Modes" font-size="100">{c}</text>')
            for c in chars]
    got = {m: (px(25, 115), px(50, 115)) for m, px in zip(modes, draw_with_fonts([font], docs))}
    assert got == modes


def test_broken_paint_graphs_draw_nothing_and_never_crash():
    # Paint graphs that refer to themselves, nest past any sensible depth, or point outside
    # their table (the table's second half overwritten with zeros or noise) draw what they
    # can: the document still converts, and a cycle draws nothing.
    import random
    import struct as st
    from fontTools.ttLib.tables import otTables as ot
    F = ot.PaintFormat
    solid = {"Format": F.PaintSolid, "PaletteIndex": 0, "Alpha": 1.0}
    deep = {"Format": F.PaintGlyph, "Glyph": "wide", "Paint": solid}
    for _ in range(100):
        deep = {"Format": F.PaintTranslate, "dx": 0, "dy": 0, "Paint": deep}

    def colr(fb):
        fb.setupCPAL([[(1, 0, 0, 1)]])
        fb.setupCOLR({"A": {"Format": F.PaintColrGlyph, "Glyph": "B"},
                      "B": {"Format": F.PaintColrGlyph, "Glyph": "A"},
                      "C": deep, "D": {"Format": F.PaintGlyph, "Glyph": "wide", "Paint": solid}},
                     version=1)
    font = boxes_font("Broken", {c: c for c in "ABCD"},
                      {"A": (0, 0), "B": (0, 0), "C": (0, 0), "D": (0, 0), "wide": (100, 500)},
                      extra=colr)

    def spoiled(data, fill):
        n = st.unpack(">H", data[4:6])[0]
        for i in range(n):
            tag, _, offset, length = st.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
            if tag == b"COLR":
                half = offset + length // 2
                return data[:half] + fill(offset + length - half) + data[offset + length:]
        raise AssertionError("no COLR table")
    rng = random.Random(7)
    fonts = [font, spoiled(font, bytes), spoiled(font, lambda n: bytes(rng.randrange(256) for _ in range(n)))]
    # At 40 px each glyph is 40 px wide from x = 10; 'wide' covers 4..20 px of its cell.
    doc = SVG.format('<text x="10" y="150" font-family="Broken" font-size="40">ABCD</text>')
    for f in fonts:
        (px,) = draw_with_fonts([f], [doc])
        assert [px(x, 140)[3] for x in (18, 58)] == [0, 0]  # the cycle draws nothing
    (px,) = draw_with_fonts([font], [doc])
    # Past the depth limit 'C' draws nothing; 'D' is red.
    assert [px(98, 140), px(142, 140)] == [(0, 0, 0, 0), (255, 0, 0, 255)]


def test_text_length_over_chunks_tref_to_a_group_and_shifts_across_vertical_lines():
    # 'a' is a box 5..10 px into its 50 px advance, 35 px tall on the baseline.
    # textLength 200 over "aaa" laid out as one line (150 long) widens both gaps by 25 px: the
    # second chunk starts at x = 100 and its second 'a' at 175 (box 180..185, not 155..160).
    # A tref to a group shows the group's own text. In vertical text, turned glyphs have their
    # baseline at x = 85 on the line x = 100 and their boxes reach right to 120; a 10 px
    # baseline shift raises them to the right.
    docs = [SVG.format('<text x="10 100" y="100" font-family="Bars" font-size="50" '
                       'textLength="200">aaa</text><g id="g">a</g>'
                       '<text x="10" y="190" font-family="Bars" font-size="50"><tref href="#g"/>'
                       '</text>'),
            SVG.format('<text x="100" y="20" font-family="Bars" font-size="50" writing-mode="tb">'
                       '<tspan baseline-shift="10">a</tspan></text>')]
    chunks, vertical = draw_with_fonts([bar_font("Bars")], docs)
    assert [chunks(x, 80)[3] for x in (17, 107, 157, 182)] == [255, 255, 0, 255]
    assert [chunks(x, 170)[3] for x in (13, 17, 22)] == [0, 255, 0]
    assert [vertical(x, 27)[3] for x in (90, 100, 125, 132)] == [0, 255, 255, 0]


def test_dx_moves_characters_in_the_order_written_and_moves_the_anchor():
    # Hebrew from x = 10 runs right to left: bet's cell first (box 5 px into it, 5 wide), then
    # alef's (box 5 to 25 px in). A dx moves its character and those after it in the order
    # written, and the chunk's extent then starts at x = 10 (unless the first character's dx
    # moves that point): dx 20 on bet (written second) moves only bet, into alef's cell, so
    # alef's cell starts 30 px after bet's (box 45..65); on alef it moves both, alef's cell to
    # 80. Likewise an 'a' anchored at its end on x = 190 with dx -40 ends at 150 (box 105..110).
    font = boxes_font("Dir", {"a": "a", "\u05d0": "alef", "\u05d1": "bet"},
                      {"a": (100, 200), "alef": (100, 500), "bet": (100, 200)})
    docs = [SVG.format(f'<text y="100" font-family="Dir" font-size="50" {attrs}</text>') for attrs in (
        'x="10" dx="0 20">\u05d0\u05d1', 'x="10" dx="20">\u05d0\u05d1',
        'x="190" dx="-40" text-anchor="end">a')]
    on_bet, on_alef, anchored = draw_with_fonts([font], docs)
    assert [on_bet(x, 90)[3] for x in (17, 37, 50, 95)] == [255, 0, 255, 0]
    assert [on_alef(x, 90)[3] for x in (17, 37, 70, 95)] == [0, 255, 0, 255]
    assert [anchored(x, 90)[3] for x in (107, 147)] == [255, 0]


ROBOTO = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf"


def ink_box(svg, w=400, h=200):
    """The columns and rows an SVG document covers with alpha above one half."""
    import numpy as np
    import zav
    win = zav.Window(width=w, height=h)
    win.root.set(padding=0)
    win.root.add_child(win.create("svg", svg=svg, width=w, height=h))
    rgba, sw, sh = win.snapshot(scale=1.0)
    a = np.frombuffer(rgba, np.uint8).reshape(sh, sw, 4)[:h, :w, 3] > 128
    cols, rows = np.where(a.any(axis=0))[0], np.where(a.any(axis=1))[0]
    return cols.min(), cols.max() + 1, rows.min(), rows.max() + 1


def test_glyphs_of_the_builtin_face_sit_where_its_own_metrics_put_them():
    # The letter 'l' of the built-in Roboto at 100 px on the position (100, 150): its ink box
    # follows from the font's advances, outline bounds and vertical metrics as read by
    # fontTools; every layout rule below moves it by a sum of those.
    if not __import__("os").path.exists(ROBOTO):
        pytest.skip("Roboto not installed")
    from fontTools.ttLib import TTFont
    font = TTFont(ROBOTO)
    k = 100 / font["head"].unitsPerEm
    cmap, hmtx, glyf = font.getBestCmap(), font["hmtx"], font["glyf"]
    adv = hmtx[cmap[ord("l")]][0] * k
    space = hmtx[cmap[ord(" ")]][0] * k
    ell = glyf[cmap[ord("l")]]
    x0, x1, top, bottom = ell.xMin * k, ell.xMax * k, -ell.yMax * k, -ell.yMin * k
    central = (font["hhea"].ascent + font["hhea"].descent) / 2 * k
    superscript = font["OS/2"].ySuperscriptYOffset * k
    cases = [  # attributes, text, (left, right, top, bottom) of the ink
        ('', 'l', (100 + x0, 100 + x1, 150 + top, 150 + bottom)),
        ('text-anchor="middle"', 'l', (100 - adv / 2 + x0, 100 - adv / 2 + x1, None, None)),
        ('text-anchor="end"', 'l', (100 - adv + x0, 100 - adv + x1, None, None)),
        ('letter-spacing="20"', 'll', (None, 100 + adv + 20 + x1, None, None)),
        ('word-spacing="30"', 'l l', (None, 100 + adv + space + 30 + x1, None, None)),
        ('textLength="100"', 'll', (None, 200 - adv + x1, None, None)),
        ('dx="7 0" text-anchor="end"', 'll', (None, 107 - adv + x1, None, None)),
        ('dominant-baseline="central"', 'l', (None, None, 150 + central + top, None)),
        ('', '<tspan baseline-shift="super">l</tspan>', (None, None, 150 - superscript + top, None)),
    ]
    for attrs, text, want in cases:
        got = ink_box('<svg xmlns="http://www.w3.org/2000/svg" width="400" height="200">'
                      f'<text x="100" y="150" font-size="100" {attrs}>{text}</text></svg>')
        for g, w in zip(got, want):
            if w is not None:
                assert abs(g - w) <= 1, (attrs, text, got, want)


def test_stroked_text_outlines_each_glyph_all_round():
    # 'a' covers x 20..60, rows 80..150 at 100 px from x = 10. A 4 px stroke runs round the
    # outline with mitred corners, the baseline edge where the outline closes included.
    doc = SVG.format('<text x="10" y="150" font-family="Stroked" font-size="100" fill="none" '
                     'stroke="#0000ff" stroke-width="4">a</text>')
    (px,) = draw_with_fonts([boxes_font("Stroked", {"a": "a"}, {"a": (100, 500)})], [doc])
    blue, clear = (0, 0, 255, 255), (0, 0, 0, 0)
    cases = [((40, 79), blue), ((40, 115), clear), ((19, 115), blue), ((60, 115), blue),
             ((40, 150), blue), ((40, 153), clear), ((18, 151), blue), ((61, 151), blue),
             ((18, 78), blue), ((61, 78), blue)]
    assert [px(x, y) for (x, y), _ in cases] == [want for _, want in cases]

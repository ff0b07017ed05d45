"""Fonts beyond plain outlines: colour fonts register like any other (an OpenType font
with CFF outlines and an sbix table, a CBDT colour-emoji subset), SVG text sets the
axes of a variable font and falls back through its font-family list. Each test registers
its fonts in a child process, so the process-wide font registry of the other tests stays as
it was."""
import io
import os
import struct
import subprocess
import sys
import zlib

import pytest

fontTools = pytest.importorskip("fontTools")
from fontTools.fontBuilder import FontBuilder  # noqa: E402
from fontTools.pens.t2CharStringPen import T2CharStringPen  # noqa: E402
from fontTools.pens.ttGlyphPen import TTGlyphPen  # noqa: E402
from fontTools.ttLib.tables.TupleVariation import TupleVariation  # noqa: E402
from fontTools.ttLib.tables import _s_b_i_x, sbixGlyph, sbixStrike  # noqa: E402

EMOJI = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"


def png(w, h, rgba):
    raw = b"".join(b"\0" + bytes(rgba) * w for _ in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def box(pen, x0, x1):
    """A 700-unit-tall box from x0 to x1 standing on the baseline."""
    pen.moveTo((x0, 0))
    pen.lineTo((x0, 700))
    pen.lineTo((x1, 700))
    pen.lineTo((x1, 0))
    pen.closePath()


def builder(glyf, order, cmap):
    fb = FontBuilder(1000, isTTF=glyf)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({ord(c): g for c, g in cmap.items()})
    return fb


def finish(fb, family, lsb, advance=600):
    """Metrics (left side bearings 100 unless `lsb` says), names and the tables every test font needs."""
    fb.setupHorizontalMetrics({g: (advance, lsb.get(g, 100)) for g in fb.font.getGlyphOrder()})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
    fb.setupPost()


def saved(fb):
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()


def cff_sbix_font():
    """'A' is a 400 x 700 unit box from x = 100 (CFF), with a 2 x 2 red PNG in an sbix strike."""
    order = [".notdef", "A"]
    fb = builder(False, order, {"A": "A"})
    strings = {}
    for g in order:
        pen = T2CharStringPen(600, None)
        if g == "A":
            box(pen, 100, 500)
        strings[g] = pen.getCharString()
    fb.setupCFF("SbixTest-Regular", {"FullName": "Sbix Test"}, strings, {})
    finish(fb, "Sbix Test", {})
    sbix = _s_b_i_x.table__s_b_i_x()
    strike = sbixStrike.Strike(ppem=20, resolution=72)
    for g in order:
        strike.glyphs[g] = sbixGlyph.Glyph(glyphName=g, graphicType="png ", imageData=png(2, 2, (255, 0, 0, 255)))
    sbix.strikes[20] = strike
    fb.font["sbix"] = sbix
    return saved(fb)


def emoji_subset():
    from fontTools import subset
    font = subset.load_font(EMOJI, subset.Options())
    sub = subset.Subsetter(subset.Options())
    sub.populate(unicodes=[0x1F600])
    sub.subset(font)
    assert "CBDT" in font and "glyf" not in font and "CFF " not in font
    return saved(font)


def box_font_builder():
    """A font builder whose 'A' is a box from x = 100 to 500 units (outlines set up)."""
    order = [".notdef", "A"]
    fb = builder(True, order, {"A": "A"})
    glyphs = {}
    for g in order:
        pen = TTGlyphPen(None)
        if g == "A":
            box(pen, 100, 500)
        glyphs[g] = pen.glyph()
    fb.setupGlyf(glyphs)
    return fb


def variable_font():
    """'A' is a box from x = 100 to 500 units at wght 400; at wght 900 its right edge is at 800."""
    fb = box_font_builder()
    finish(fb, "Var Test", {}, advance=900)
    fb.setupFvar(axes=[("wght", 100, 400, 900, "Weight")], instances=[])
    # Four outline points, then the four phantom points.
    deltas = [(0, 0), (0, 0), (300, 0), (300, 0), (0, 0), (0, 0), (0, 0), (0, 0)]
    fb.setupGvar({"A": [TupleVariation({"wght": (0, 1.0, 1.0)}, deltas)]})
    return saved(fb)


def colr_font():
    """'A' is a red box (x 100..500) under a half-transparent blue one (x 300..500); 'B' is the
    same red box under a box (x 300..500) in the text's own colour."""
    order = [".notdef", "A", "B", "red", "top"]
    fb = builder(True, order, {"A": "A", "B": "B"})
    boxes = {"red": (100, 500), "top": (300, 500)}
    glyphs = {}
    for g in order:
        pen = TTGlyphPen(None)
        if g in boxes:
            box(pen, *boxes[g])
        glyphs[g] = pen.glyph()
    fb.setupGlyf(glyphs)
    finish(fb, "Colr Test", {g: x0 for g, (x0, _) in boxes.items()})  # left side bearing = the box's left
    fb.setupCPAL([[(1, 0, 0, 1), (0, 0, 1, 0.5)]])
    fb.setupCOLR({"A": [("red", 0), ("top", 1)], "B": [("red", 0), ("top", 0xFFFF)]})
    return saved(fb)


CHILD = r"""
import sys, zav
data = sys.stdin.buffer.read()
print(zav.register_font(data))
family, text = sys.argv[1], sys.argv[2]
win = zav.Window(width=200, height=200)
win.root.set(padding=0)
for style in sys.argv[3:] or [""]:
    doc = ('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">'
           f'<text x="10" y="150" font-size="100" font-family="{family}" {style}>{text}</text></svg>')
    node = win.create("svg", svg=doc, width=200, height=200)
    win.root.add_child(node)
    rgba, w, _ = win.snapshot()
    print([rgba[(115 * w + x) * 4 + 3] for x in (40, 70, 80)], list(rgba[(115 * w + 30) * 4:][:4]),
          list(rgba[(115 * w + 50) * 4:][:4]))
    node.remove()
"""


def register_and_draw(data, family, text, *styles):
    out = subprocess.run([sys.executable, "-c", CHILD, family, text, *styles], input=data, capture_output=True,
                         check=True)
    return out.stdout.decode().splitlines()


def test_cff_font_with_sbix_registers_and_draws_its_bitmaps():
    names, _ = register_and_draw(cff_sbix_font(), "Sbix Test", "A")
    assert names == "['Sbix Test']"
    # Each 'A' shows its 2 x 2 red PNG instead of the CFF box: at 100 px the 20-ppem strike
    # is 10 px square, its bottom left corner on the glyph's origin (x = 10, then 70 after
    # the 600-unit advance; baseline y = 150). The box (x 20..60, y 80..150) is not drawn.
    doc = ('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200"><text x="10" y="150" '
           'font-size="100" font-family="Sbix Test" fill="blue">AA</text></svg>')
    (px,) = draw_with_fonts([cff_sbix_font()], [doc])
    red, clear = (255, 0, 0, 255), (0, 0, 0, 0)
    # Each probe is 2 px or more inside or outside a square: exact.
    assert [px(x, y) for x, y in [(12, 148), (17, 142), (75, 145)]] == [red] * 3
    assert [px(x, y) for x, y in [(40, 115), (25, 145), (15, 137), (65, 145)]] == [clear] * 4


@pytest.mark.skipif(not os.path.exists(EMOJI), reason="fonts-noto-color-emoji is not installed")
def test_cbdt_emoji_subset_registers_and_draws_its_bitmap():
    names, _ = register_and_draw(emoji_subset(), "Noto Color Emoji", "\U0001F600")
    assert names == "['Noto Color Emoji']"
    # The grinning face is a colour bitmap: yellow across its face, whatever the text's fill,
    # standing on the baseline (y = 150) with a little below it, as the font places it.
    doc = ('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200"><text x="10" y="150" '
           'font-size="100" font-family="Noto Color Emoji" fill="blue">\U0001F600</text></svg>')
    (px,) = draw_with_fonts([emoji_subset()], [doc])
    for x, y in [(30, 100), (110, 90), (70, 75)]:
        r, g, b, a = px(x, y)
        assert a == 255 and r > 200 and g > 150 and b < 100, (x, y, px(x, y))
    ink = [(x, y) for y in range(0, 200, 2) for x in range(0, 200, 2) if px(x, y)[3] > 128]
    xs, ys = [x for x, _ in ink], [y for _, y in ink]
    assert 10 <= min(xs) <= 25 and 110 <= max(xs) <= 135, (min(xs), max(xs))
    assert 50 <= min(ys) <= 70 and 150 < max(ys) <= 175, (min(ys), max(ys))


def test_variable_font_axes_follow_variation_settings_and_weight():
    # The box's right edge: 60 px at wght 400, 75 at 650, 90 at 900 (x = 10 + edge / 10).
    names, *lines = register_and_draw(
        variable_font(), "Var Test", "A", "",
        "font-variation-settings=\"'wght' 900\"",
        "style=\"font-variation-settings: 'wght' 650, 'xxxx' 3\"",
        "font-weight=\"900\"",
        "font-weight=\"900\" font-variation-settings=\"'wght' 400\"",
        "font-variation-settings=\"'wght' bold\"")
    assert names == "['Var Test']"
    alphas = [line.split("]")[0] + "]" for line in lines]
    assert alphas == ["[255, 0, 0]", "[255, 255, 255]", "[255, 255, 0]", "[255, 255, 255]", "[255, 0, 0]",
                      "[255, 0, 0]"]


def axes_font():
    """'A' is a box from x = 100 to 500 units. At opsz 72 its right edge is 300 units further
    right, at slnt -20 its left edge 200 further right, at ital 1 its right edge 100 back."""
    fb = box_font_builder()
    finish(fb, "Axes Test", {}, advance=900)
    fb.setupFvar(axes=[("opsz", 6, 12, 72, "Optical size"), ("slnt", -20, 0, 0, "Slant"),
                       ("ital", 0, 0, 1, "Italic")], instances=[])
    still = [(0, 0)] * 4  # the phantom points

    def edges(left, right):
        return [(left, 0), (left, 0), (right, 0), (right, 0)] + still
    fb.setupGvar({"A": [TupleVariation({"opsz": (0, 1.0, 1.0)}, edges(0, 300)),
                        TupleVariation({"slnt": (-1.0, -1.0, 0)}, edges(200, 0)),
                        TupleVariation({"ital": (0, 1.0, 1.0)}, edges(0, -100))]})
    return saved(fb)


def test_each_axis_of_a_variable_font_takes_its_own_value():
    # At 100 px from x = 10 the box spans x 20..60 px at the axes' defaults. The font size
    # sets opsz (100, within 72: right edge at 90), an oblique angle sets slnt (20°: left
    # edge at 40), italic sets ital alone (right edge at 80).
    names, *lines = register_and_draw(
        axes_font(), "Axes Test", "A", "", 'font-style="oblique 20deg"', 'font-style="italic"',
        'font-optical-sizing="none"')
    assert names == "['Axes Test']"
    # Alpha at x = 40, 70, 80, then the pixel at x = 30.
    got = [(line.split("]")[0] + "]", line.split("]")[1].split(",")[-1].strip()) for line in lines]
    assert got == [("[255, 255, 255]", "255"),   # opsz only
                   ("[255, 255, 255]", "0"),     # opsz and slnt
                   ("[255, 255, 0]", "255"),     # opsz and ital, no slant
                   ("[255, 0, 0]", "255")], lines  # none


def test_colour_glyph_layers_paint_in_palette_colours():
    names, plain, green = register_and_draw(colr_font(), "Colr Test", "A", "", 'fill="green"')
    assert names == "['Colr Test']"
    # Left of x = 40 only the red layer; right of it blue at half opacity over red.
    for line in (plain, green):
        assert line == "[255, 0, 0] [255, 0, 0, 255] [127, 0, 128, 255]" or \
            line == "[255, 0, 0] [255, 0, 0, 255] [128, 0, 127, 255]", line
    names, plain, green = register_and_draw(colr_font(), "Colr Test", "B", "", 'fill="green"')
    # The second layer of B takes the text's fill: black by default, then green.
    assert plain == "[255, 0, 0] [255, 0, 0, 255] [0, 0, 0, 255]"
    assert green == "[255, 0, 0] [255, 0, 0, 255] [0, 128, 0, 255]"


def box_font(family, glyphs):
    """A TrueType font whose characters are boxes: {char: (x0, x1)} in units of 1000 per em,
    700 units tall, each with an advance of 1000."""
    order = [".notdef"] + [f"g{ord(c)}" for c in glyphs]
    fb = builder(True, order, {c: f"g{ord(c)}" for c in glyphs})
    outlines = {}
    for g in order:
        pen = TTGlyphPen(None)
        if g != ".notdef":
            box(pen, *glyphs[chr(int(g[1:]))])
        outlines[g] = pen.glyph()
    fb.setupGlyf(outlines)
    finish(fb, family, {f"g{ord(c)}": x0 for c, (x0, _) in glyphs.items()}, advance=1000)
    return saved(fb)


DRAW_DOCS = r"""
import pickle, sys, zav
fonts, docs = pickle.load(sys.stdin.buffer)
for f in fonts:
    zav.register_font(f)
win = zav.Window(width=200, height=200)
win.root.set(padding=0)
shots = []
for doc in docs:
    node = win.create("svg", svg=doc, width=200, height=200)
    win.root.add_child(node)
    shots.append(win.snapshot(scale=1.0))
    node.remove()
sys.stdout.buffer.write(pickle.dumps(shots))
"""


def draw_with_fonts(fonts, docs):
    """Registers `fonts` in a child process and snapshots each 200 x 200 SVG document there;
    returns a pixel reader (x, y) -> RGBA per document."""
    import pickle
    out = subprocess.run([sys.executable, "-c", DRAW_DOCS], input=pickle.dumps((fonts, docs)),
                         capture_output=True, check=True)
    readers = []
    for rgba, w, _ in pickle.loads(out.stdout):
        readers.append(lambda x, y, rgba=rgba, w=w: tuple(rgba[(y * w + x) * 4:(y * w + x) * 4 + 4]))
    return readers


def test_font_family_lists_fall_back_in_the_order_written():
    # At 100 px from x = 10, 'a' comes from "Only A"; 'b' (from x = 110) from the first later
    # listed family that has it: "Wide B" fills x 120..200, "Thin B" only 120..130. A missing
    # family is passed over; without a listed family, 'b' is the default face's letter.
    fonts = [box_font("Only A", {"a": (100, 500)}), box_font("Thin B", {"b": (100, 200)}),
             box_font("Wide B", {"b": (100, 900)})]
    families = ["'Only A', 'Wide B'", "'Only A', 'Thin B', 'Wide B'", "'Only A', Nothing, 'Wide B'",
                "'Only A'"]
    docs = ['<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">'
            f'<text x="10" y="150" font-size="100" font-family="{f}">ab</text></svg>' for f in families]
    wide, thin, skipped, default = draw_with_fonts(fonts, docs)
    # Alpha inside a's box, inside b's left part, inside the wide b only; every probe lies 5 px
    # or more from any box edge, so coverage there is exact.
    probes = [(30, 115), (125, 115), (180, 115)]
    assert [wide(x, y)[3] for x, y in probes] == [255, 255, 255]
    assert [thin(x, y)[3] for x, y in probes] == [255, 255, 0]
    assert [skipped(x, y)[3] for x, y in probes] == [255, 255, 255]
    assert default(180, 115)[3] == 0


def restyled(data, weight=None, underline=None):
    """`data` with its OS/2 weight class and/or its post table's underline (position,
    thickness) changed."""
    from fontTools.ttLib import TTFont
    font = TTFont(io.BytesIO(data))
    if weight is not None:
        font["OS/2"].usWeightClass = weight
    if underline is not None:
        font["post"].underlinePosition, font["post"].underlineThickness = underline
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


def test_weights_missing_from_a_family_match_the_way_css_does():
    # Only 300 (a narrow box, x 20..30 at 100 px) and 600 (a wide one, x 20..100): 400 and
    # 450 look down before above 500, 550 looks up first, 200 has nothing below so goes up,
    # 700 has nothing above so goes down.
    fonts = [restyled(box_font("Two Weights", {"a": (100, 200)}), weight=300),
             restyled(box_font("Two Weights", {"a": (100, 900)}), weight=600)]
    requested = {400: 300, 450: 300, 550: 600, 200: 300, 700: 600}
    docs = ['<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">'
            f'<text x="10" y="150" font-size="100" font-family="Two Weights" font-weight="{w}">a</text>'
            '</svg>' for w in requested]
    shots = draw_with_fonts(fonts, docs)
    # x = 60 lies inside the wide box only, 40 px from either of its edges.
    picked = {w: 600 if shot(60, 115)[3] == 255 else 300 for w, shot in zip(requested, shots)}
    assert picked == requested


def test_underline_is_as_thick_as_the_font_says():
    # 100 units of 1000 at 100 px: a 10-px line, 20 px below the baseline at y = 150.
    font = restyled(box_font("Thick Line", {"a": (100, 200)}), underline=(-200, 100))
    doc = ('<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">'
           '<text x="10" y="150" font-size="100" font-family="Thick Line" '
           'text-decoration="underline">a</text></svg>')
    shot, = draw_with_fonts([font], [doc])
    # Column x = 60 passes right of the glyph's box, so only the line covers it; rows at the
    # line's two anti-aliased edges may count either way.
    rows = [y for y in range(150, 200) if shot(60, y)[3] > 127]
    assert rows and abs(len(rows) - 10) <= 1, rows
    assert rows == list(range(rows[0], rows[-1] + 1)) and 160 <= rows[0] <= 175, rows

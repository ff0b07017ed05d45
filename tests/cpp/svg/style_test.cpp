// CSS, presentation attributes, inheritance, units and colour values.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <tuple>
#include <vector>

#include "svg/dom.h"
#include "svg/values.h"
#include "test_util.h"

using namespace svgtest;

namespace {

// Each selector's specificity packs three counts into one int: ids weigh 65536, classes, attribute
// tests and pseudo-classes weigh 256, and type names weigh 1, so "#x.a.b rect" gives 65536 + 2 ×
// 256 + 1. The universal selector adds nothing, and forms the parser does not accept (":hover",
// the "~" combinator) yield -1.
TEST(SvgCss, Specificity) {
  using zav::svg::detail::selector_specificity;
  struct Case {
    const char* sel;
    // Expected packed specificity, or -1 where the selector must be rejected.
    int spec;
  } cases[] = {
      {"*", 0},
      {"rect", 1},
      {".a", 256},
      {"#x", 65536},
      {"[fill]", 256},
      {"g > rect.a", 256 + 2},
      {"svg g rect:first-child", 256 + 3},
      {"#x.a.b rect", 65536 + 512 + 1},
      {"rect:hover", -1},
      {"a ~ b", -1},
  };
  // The selector text is streamed after the check so a failure names the case that broke.
  for (auto& c : cases) EXPECT_EQ(selector_specificity(c.sel), c.spec) << c.sel;
}

// Builds a sheet plus one group holding the rect under test ('r') and a sibling rect, then reports
// the fill that rect 'r' ends up with. The sibling lets ":first-child" and sibling selectors tell
// the two rects apart, and the outer class gives descendant selectors something to match.
Color color_of(const std::string& style, const std::string& rect_attrs) {
  auto d = must_parse(wrap("<style>" + style +
                           "</style><g class='outer'><rect id='r' width='10' height='10' " +
                           rect_attrs + "/><rect id='second' width='1' height='1'/></g>"));
  // If parsing yields nothing, a value-initialised Color comes back, which the cascade cases never
  // expect, so the case fails rather than crashing.
  if (!d) return {};
  auto f = find_path(*d, "r");
  // A rect that is missing or has no fill returns {1, 2, 3}, a colour no case expects, so that
  // outcome also shows up as a mismatch.
  if (!f.path || !f.path->fill) return {1, 2, 3};
  return fill_color(*f.path);
}

TEST(SvgCss, CascadeOrder) {
  // Green is {0, 128, 0}, the value of the CSS keyword, not full-intensity green; every passing
  // case resolves to that value.
  const Color red{255, 0, 0}, green{0, 128, 0}, blue{0, 0, 255};
  struct Case {
    std::string style, attrs;
    Color want;
  } cases[] = {
      {"", "fill='green'", green},
      {"rect { fill: green }", "fill='red'", green},                    // CSS beats attributes
      {"#r { fill: green } .c { fill: red }", "class='c'", green},      // id beats class
      {".c { fill: green } rect { fill: red }", "class='c'", green},    // class beats type
      {"rect { fill: red } rect { fill: green }", "", green},           // later wins
      {"rect { fill: green !important } #r { fill: red }", "", green},  // important wins
      {".c { fill: red }", "class='c' style='fill:green'", green},      // style attribute beats CSS
      {"rect { fill: green !important }", "style='fill:red'", green},   // ... but not important CSS
      {"g > rect { fill: green }", "", green},
      {"svg > rect { fill: red }", "fill='blue'", blue},  // not a child of svg
      {".outer rect { fill: green }", "", green},
      {".grün { fill: green } .gr { fill: red }", "class='grün'", green},  // non-ASCII names
      {"rect:first-child { fill: green }", "", green},
      {"[width='10'] { fill: green }", "", green},
      {"* { fill: green }", "", green},
      {"circle, #r { fill: green }", "", green},  // each selector of a list applies
      {"#r ,circle { fill: green } circle,\n.none { fill: red }", "", green},
      {"@import url(x.css); @media print { rect { fill: red } } rect { fill: green }", "", green},
      {"/* comment */ rect { fill: green; stroke: none }", "", green},
      // HTML comment marks around a sheet are skipped, the rules after them still apply
      {"<!-- rect { fill: red } --> rect { fill: green }", "", green},
      // ... and inside character data, where the sheet itself holds the marks
      {"<![CDATA[<!-- rect { fill: red } --> rect { fill: green }]]>", "", green},
      {"rect { fill: red", "fill='green'", red},  // unterminated block still applies
      // an unterminated comment runs to the end of the sheet
      {"rect { fill: green } /* rect { fill: red }", "", green},
  };
  // Most cases pit a green rule against a red one of lower precedence, so only the intended winner
  // can give green. The "svg > rect" case instead keeps the blue attribute because its selector
  // matches nothing.
  for (auto& c : cases) {
    Color got = color_of(c.style, c.attrs);
    // The components are cast to int so that byte-sized values print as numbers rather than
    // characters.
    EXPECT_EQ(got, c.want) << c.style << " | " << c.attrs << " -> " << int(got.r) << ","
                           << int(got.g) << "," << int(got.b);
  }
}

// Which elements a selector picks: types, ids, classes, :first-child (among elements only),
// descendant, child and next-sibling combinators; unsupported forms pick nothing.
TEST(SvgCss, StructuralSelectorsPickTheirElements) {
  // Each case puts one selector in a sheet and lists the ids it turns green. Every element first
  // gets blue, from the group's inherited fill or its own attribute, so green can only come from
  // the selector.
  const struct {
    const char* sel;
    const char* picked;  // ids, in document order
  } cases[] = {
      {"rect:first-child", "a c"},
      {"circle:first-child", ""},
      {"rect.y:first-child", "a"},
      {"g > rect", "a b c"},
      {"#g > rect", "a b"},
      {".outer rect", "a b c"},
      {"g g rect", "c"},
      {"svg > rect", "e"},
      {"rect + rect", "b"},
      {"g + circle", "d"},
      {"rect + circle", ""},
      {".x.y", "a"},
      {".y", "a b"},
      {"#inner *", "c"},
      {"rect ~ rect", ""},
      {"rect:hover", ""},
      {"g>rect", "a b c"},
      {"#g>rect:first-child", "a"},
      {":first-child", "a c"},
      {"rect#a", "a"},
      {"RECT", ""},
      {"rect#a, #e", "a e"},
      // A selector ending in a combinator, or with two in a row, is invalid.
      {"rect >", ""},
      {"rect +", ""},
      {"g > > rect", ""},
      {"> rect", ""},
  };
  for (const auto& c : cases) {
    // Whitespace text sits between 'a' and 'b' and before 'c'. This shows that ":first-child" and
    // "+" skip text nodes: 'a' and 'c' are first children and 'b' follows 'a'. Rect 'e' lies
    // directly under the root, outside the group.
    auto d = must_parse(wrap(std::string("<style>") + c.sel +
                             " { fill: green }</style>"
                             "<g class='outer' id='g' fill='blue'><rect id='a' class='x y' "
                             "width='1' height='1'/> <rect id='b' class='y' width='1' height='1'/>"
                             "<g id='inner'> <rect id='c' width='1' height='1'/></g>"
                             "<circle id='d' r='1'/></g><rect id='e' fill='blue' width='1' "
                             "height='1'/>"));
    ASSERT_TRUE(d);
    std::string picked;
    // Ids are visited in document order so the space-joined result can be compared with the
    // expected string directly.
    for (const char* id : {"a", "b", "c", "d", "e"}) {
      auto f = find_path(*d, id);
      // A missing fill here would mean the blue fallback was lost, not that the selector failed,
      // so the test stops.
      ASSERT_TRUE(f.path && f.path->fill) << id;
      // Only the exact keyword green counts as picked; inherited or attribute blue does not.
      if (fill_color(*f.path) == Color{0, 128, 0})
        picked += (picked.empty() ? "" : " ") + std::string(id);
    }
    EXPECT_EQ(picked, c.picked) << c.sel;
  }
}

// Attribute selectors: presence, whole value, one of its words, a language prefix, its start,
// its end, anywhere in it.
TEST(SvgCss, AttributeSelectors) {
  const struct {
    const char* sel;
    // The selector is appended to "rect", making a compound such as "rect[data-k|='en']" that must
    // match the rect under test.
    const char* value;  // of data-k; nullptr: no such attribute
    bool matches;
  } cases[] = {
      {"[data-k]", "x", true},           {"[data-k]", nullptr, false},
      {"[data-k='ab']", "ab", true},     {"[data-k='ab']", "abc", false},
      {"[data-k~='b']", "a b c", true},  {"[data-k~='b']", "abc", false},
      {"[data-k~='b']", "a bc", false},  {"[data-k|='en']", "en", true},
      {"[data-k|='en']", "en-US", true}, {"[data-k|='en']", "english", false},
      {"[data-k|='en']", "en+x", false}, {"[data-k|='en']", "en_US", false},
      {"[data-k|='en']", "de", false},   {"[data-k|='en']", "fr-en", false},
      {"[data-k^='ab']", "abc", true},   {"[data-k^='ab']", "cab", false},
      {"[data-k^='']", "abc", false},    {"[data-k$='bc']", "abc", true},
      {"[data-k$='bc']", "bca", false},  {"[data-k$='']", "abc", false},
      {"[data-k*='b']", "abc", true},    {"[data-k*='b']", "ac", false},
      {"[data-k*='']", "abc", false},
  };
  // The fill attribute is always blue, so green proves the attribute selector matched and blue
  // proves it did not.
  const Color green{0, 128, 0}, blue{0, 0, 255};
  for (const auto& c : cases) {
    // With no value, the data-k attribute is left out entirely, which tests the presence check
    // against absence rather than against an empty value.
    const std::string attrs =
        std::string("fill='blue'") + (c.value ? std::string(" data-k='") + c.value + "'" : "");
    // An empty operand never matches for ^=, $= or *=. The |= form matches only the exact word or
    // that word followed by '-', so "en-US" matches while "en_US", "en+x" and "english" do not.
    EXPECT_EQ(color_of(std::string("rect") + c.sel + " { fill: green }", attrs),
              c.matches ? green : blue)
        << c.sel << " on " << (c.value ? c.value : "(none)");
  }
}

// A style element holds CSS unless its type names another language.
TEST(SvgCss, StyleSheetTypes) {
  const Color green{0, 128, 0}, blue{0, 0, 255};
  // An empty first entry means no type attribute at all. An empty type value still counts as CSS,
  // and "text/cssx" shows that the whole value must match, not a prefix.
  const std::pair<const char*, Color> cases[] = {
      {"", green},
      {"type=''", green},
      {"type='text/css'", green},
      {"type='text/plain'", blue},
      {"type='text/cssx'", blue},
  };
  // The rect's own fill is blue, so blue means the sheet was not read as CSS.
  for (const auto& [type, want] : cases) {
    auto d = must_parse(wrap(std::string("<style ") + type +
                             ">rect { fill: green }</style>"
                             "<rect id='r' width='10' height='10' fill='blue'/>"));
    ASSERT_TRUE(d) << type;
    auto f = find_path(*d, "r");
    ASSERT_TRUE(f.path && f.path->fill) << type;
    EXPECT_EQ(fill_color(*f.path), want) << type;
  }
}

TEST(SvgStyle, InheritanceAndInvalidValues) {
  // The outer group supplies fill, stroke, stroke width and opacity. The inner group sets only
  // color, which 'd' picks up through currentColor. Rect 'e' lies outside both groups to test
  // clamping and visibility on their own.
  auto d = must_parse(
      wrap("<g fill='green' stroke='blue' stroke-width='3' opacity='0.5'>"
           "<rect id='a' width='1' height='1'/>"
           "<rect id='b' width='1' height='1' fill='bogus'/>"
           "<rect id='c' width='1' height='1' fill='inherit' stroke='none'/>"
           "<g color='red'><rect id='d' width='1' height='1' fill='currentColor'/></g>"
           "</g>"
           "<rect id='e' width='1' height='1' fill-opacity='150%' visibility='hidden'/>"));
  ASSERT_TRUE(d);
  auto a = find_path(*d, "a").path, b = find_path(*d, "b").path, c = find_path(*d, "c").path;
  auto dd = find_path(*d, "d").path, e = find_path(*d, "e").path;
  ASSERT_TRUE(a && b && c && dd && e);
  EXPECT_EQ(fill_color(*a), (Color{0, 128, 0}));
  ASSERT_TRUE(a->stroke);
  EXPECT_EQ(a->stroke->width, 3);
  // Rect 'b' falls back to the inherited green, not to an initial value, so an unreadable fill
  // acts as if the attribute were absent.
  EXPECT_EQ(fill_color(*b), (Color{0, 128, 0}));  // an invalid value is ignored
  EXPECT_EQ(fill_color(*c), (Color{0, 128, 0}));
  // "fill='inherit'" gives the group's green, while "stroke='none'" removes the inherited blue
  // stroke entirely.
  EXPECT_FALSE(c->stroke);
  // currentColor resolves against the nearest color property, red on the inner group, not against
  // the fill.
  EXPECT_EQ(fill_color(*dd), (Color{255, 0, 0}));
  // A fill-opacity of 150% clamps to 1.
  EXPECT_EQ(e->fill->opacity, 1.0f);
  // A hidden rect still yields a path, since 'e' was dereferenced above, but it is flagged as not
  // visible.
  EXPECT_FALSE(e->visible);
  // opacity is not inherited: it sits on the group.
  auto groups = 0;
  // Groups are counted rather than located: exactly one group, the outer one, may carry opacity
  // 0.5. The inner group must not have copied it.
  walk(d->root, {}, [&](const Node& n, const Transform&) {
    // The bool comparison adds 0 or 1 per group.
    if (auto* g = std::get_if<std::shared_ptr<Group>>(&n)) groups += (*g)->opacity == 0.5f;
  });
  EXPECT_EQ(groups, 1);
}

TEST(SvgStyle, Units) {
  struct Case {
    std::string width;
    double px;
  } cases[] = {
      {"10", 10},   {"10px", 10},   {"1in", 96}, {"2.54cm", 96}, {"25.4mm", 96},
      {"72pt", 96}, {"6pc", 96},    {"2em", 40}, {"2ex", 20},    {"50%", 100},
      {"1e1", 10},  {".5e2px", 50}, {"1E1", 10}, {"1e+1", 10},   {"5e-1", 0.5},
  };
  for (auto& c : cases) {
    // The font size of 20 sets em to 20 and ex to 10, so "2em" is 40 and "2ex" is 20. Absolute
    // units use 96 per inch: 2.54cm, 25.4mm, 72pt and 6pc each come to 96. "50%" giving 100 means
    // the percentage base for width here is 200.
    auto d = must_parse(wrap("<rect id='r' width='" + c.width + "' height='10' font-size='20'/>"));
    ASSERT_TRUE(d);
    auto f = find_path(*d, "r");
    ASSERT_TRUE(f.path) << c.width;
    // The measured width of the drawn bounds stands in for the parsed length.
    EXPECT_NEAR(doc_bounds(f).width(), c.px, 1e-9) << c.width;
  }
  // Invalid lengths fall back to the default (0: the rect is not drawn).
  for (std::string bad :
       {"10qq", "px", "1 0", "--1", "1f1", "1x1", "1e", "1e 1", "1e,1", "1e+", "1e-px"}) {
    // Each bad string has a unit without a number, inner spaces or commas, doubled signs, or an
    // exponent with no digits. Each must leave width at 0, so no path is produced.
    auto d = must_parse(wrap("<rect id='r' width='" + bad + "' height='10'/>"));
    EXPECT_FALSE(find_path(*d, "r").path) << bad;
  }
}

TEST(SvgValues, Colors) {
  struct Case {
    const char* text;
    Color c;
    // Alpha is in [0, 1]; 8- and 4-digit hex give it as a byte over 255.
    float alpha;
  } cases[] = {
      {"red", {255, 0, 0}, 1},
      {"ReBeCcaPurple", {102, 51, 153}, 1},
      {"#0f0", {0, 255, 0}, 1},
      {"#00ff0080", {0, 255, 0}, 128 / 255.0f},
      {"#f008", {255, 0, 0}, 136 / 255.0f},
      {"#1A2b", {17, 170, 34}, 187 / 255.0f},
      {"rgb(10, 20, 30)", {10, 20, 30}, 1},
      {"rgb(100%, 50%, 0%)", {255, 128, 0}, 1},
      {"rgba(10,20,30,0.25)", {10, 20, 30}, 0.25f},
      {"rgba(10, 20, 30, 40%)", {10, 20, 30}, 0.4f},
      {"hsla(0, 100%, 50%, 40%)", {255, 0, 0}, 0.4f},
      {"rgba(10, 20, 30, 150%)", {10, 20, 30}, 1},
      {"rgba(10, 20, 30, -1)", {10, 20, 30}, 0},
      {"rgb(300, -5, 0)", {255, 0, 0}, 1},
      {"hsl(120, 100%, 25%)", {0, 128, 0}, 1},
      {"hsla(240, 100%, 50%, 0.5)", {0, 0, 255}, 0.5f},
      // every sixth of the hue circle, hues past a turn either way, saturation and
      // lightness clamped
      {"hsl(0, 100%, 50%)", {255, 0, 0}, 1},
      {"hsl(30, 100%, 50%)", {255, 128, 0}, 1},
      {"hsl(60, 100%, 50%)", {255, 255, 0}, 1},
      {"hsl(90, 100%, 50%)", {128, 255, 0}, 1},
      {"hsl(180, 100%, 50%)", {0, 255, 255}, 1},
      {"hsl(210, 100%, 50%)", {0, 128, 255}, 1},
      {"hsl(270, 100%, 50%)", {128, 0, 255}, 1},
      {"hsl(330, 100%, 50%)", {255, 0, 128}, 1},
      {"hsl(-60, 100%, 50%)", {255, 0, 255}, 1},
      {"hsl(420, 100%, 50%)", {255, 255, 0}, 1},
      {"hsl(0, 0%, 40%)", {102, 102, 102}, 1},
      {"hsl(0, 100%, 75%)", {255, 128, 128}, 1},
      {"hsl(45, 60%, 30%)", {122, 99, 31}, 1},
      {"hsl(200, 30%, 80%)", {189, 209, 219}, 1},
      {"hsl(120, 150%, -10%)", {0, 0, 0}, 1},
      {"hsl(0, 50%, 120%)", {255, 255, 255}, 1},
      {"transparent", {0, 0, 0}, 0},
  };
  // Short hex doubles each digit: "#f008" is ff 00 00 88, giving alpha 136/255. Percent channels
  // round, so 50% of 255 (127.5) becomes 128. Out-of-range alpha and channels clamp to their
  // limits rather than failing. In hsl(0, 100%, 75%) the chroma is (1 − |2·0.75 − 1|) · 1 = 0.5
  // and the base is 0.5, so red is 255 and green and blue are 127.5, rounded to 128.
  for (auto& c : cases) {
    auto p = parse_color(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->color, c.c) << c.text;
    EXPECT_NEAR(p->alpha, c.alpha, 1e-6) << c.text;
  }
  // currentColor parses successfully but sets a flag, since its value is only known from the
  // element's color property.
  EXPECT_TRUE(parse_color("currentColor")->current_color);
  // Rejected forms include short or five-digit hex, missing arguments, an unclosed parenthesis,
  // and rgb mixing percentages with plain numbers. Also rejected are a hue given as a percentage
  // and a saturation without its percent sign.
  for (const char* bad :
       {"", "#12", "#12345", "rgb(1,2)", "nosuchcolor", "rgb(1,2,3", "#ggg", "rgba(10%, 20, 30, 1)",
        "rgb(10, 20%, 30)", "hsl(50%, 100%, 50%)", "hsla(120, 100, 50%, 0.5)"})
    EXPECT_FALSE(parse_color(bad)) << bad;
}

// Every colour keyword of CSS, with its value: 148 names, grey and gray spelt both ways.
TEST(SvgValues, EveryColourKeywordHasItsValue) {
  // Alternating name and six-digit hex value, read back as pairs below.
  std::istringstream table(
      "aliceblue f0f8ff antiquewhite faebd7 aqua 00ffff aquamarine 7fffd4 azure f0ffff "
      "beige f5f5dc bisque ffe4c4 black 000000 blanchedalmond ffebcd blue 0000ff "
      "blueviolet 8a2be2 brown a52a2a burlywood deb887 cadetblue 5f9ea0 chartreuse 7fff00 "
      "chocolate d2691e coral ff7f50 cornflowerblue 6495ed cornsilk fff8dc crimson dc143c "
      "cyan 00ffff darkblue 00008b darkcyan 008b8b darkgoldenrod b8860b darkgray a9a9a9 "
      "darkgreen 006400 darkgrey a9a9a9 darkkhaki bdb76b darkmagenta 8b008b "
      "darkolivegreen 556b2f darkorange ff8c00 darkorchid 9932cc darkred 8b0000 "
      "darksalmon e9967a darkseagreen 8fbc8f darkslateblue 483d8b darkslategray 2f4f4f "
      "darkslategrey 2f4f4f darkturquoise 00ced1 darkviolet 9400d3 deeppink ff1493 "
      "deepskyblue 00bfff dimgray 696969 dimgrey 696969 dodgerblue 1e90ff firebrick b22222 "
      "floralwhite fffaf0 forestgreen 228b22 fuchsia ff00ff gainsboro dcdcdc ghostwhite f8f8ff "
      "gold ffd700 goldenrod daa520 gray 808080 green 008000 greenyellow adff2f grey 808080 "
      "honeydew f0fff0 hotpink ff69b4 indianred cd5c5c indigo 4b0082 ivory fffff0 khaki f0e68c "
      "lavender e6e6fa lavenderblush fff0f5 lawngreen 7cfc00 lemonchiffon fffacd "
      "lightblue add8e6 lightcoral f08080 lightcyan e0ffff lightgoldenrodyellow fafad2 "
      "lightgray d3d3d3 lightgreen 90ee90 lightgrey d3d3d3 lightpink ffb6c1 lightsalmon ffa07a "
      "lightseagreen 20b2aa lightskyblue 87cefa lightslategray 778899 lightslategrey 778899 "
      "lightsteelblue b0c4de lightyellow ffffe0 lime 00ff00 limegreen 32cd32 linen faf0e6 "
      "magenta ff00ff maroon 800000 mediumaquamarine 66cdaa mediumblue 0000cd "
      "mediumorchid ba55d3 mediumpurple 9370db mediumseagreen 3cb371 mediumslateblue 7b68ee "
      "mediumspringgreen 00fa9a mediumturquoise 48d1cc mediumvioletred c71585 "
      "midnightblue 191970 mintcream f5fffa mistyrose ffe4e1 moccasin ffe4b5 navajowhite ffdead "
      "navy 000080 oldlace fdf5e6 olive 808000 olivedrab 6b8e23 orange ffa500 orangered ff4500 "
      "orchid da70d6 palegoldenrod eee8aa palegreen 98fb98 paleturquoise afeeee "
      "palevioletred db7093 papayawhip ffefd5 peachpuff ffdab9 peru cd853f pink ffc0cb "
      "plum dda0dd powderblue b0e0e6 purple 800080 rebeccapurple 663399 red ff0000 "
      "rosybrown bc8f8f royalblue 4169e1 saddlebrown 8b4513 salmon fa8072 sandybrown f4a460 "
      "seagreen 2e8b57 seashell fff5ee sienna a0522d silver c0c0c0 skyblue 87ceeb "
      "slateblue 6a5acd slategray 708090 slategrey 708090 snow fffafa springgreen 00ff7f "
      "steelblue 4682b4 tan d2b48c teal 008080 thistle d8bfd8 tomato ff6347 turquoise 40e0d0 "
      "violet ee82ee wheat f5deb3 white ffffff whitesmoke f5f5f5 yellow ffff00 "
      "yellowgreen 9acd32");
  int count = 0;
  std::string name;
  // std::hex stays set on the stream but does not affect string extraction, so names still read
  // whole. The loop ends when the next extraction fails at the end of the table.
  for (unsigned rgb; table >> name >> std::hex >> rgb; ++count) {
    auto p = parse_color(name);
    ASSERT_TRUE(p) << name;
    // The 24-bit value splits into bytes: f0f8ff gives {240, 248, 255}.
    EXPECT_EQ(p->color, (Color{std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)}))
        << name;
  }
  // The count guards against a truncated table passing silently.
  EXPECT_EQ(count, 148);
}

TEST(SvgValues, NumbersMayBeSurroundedBySpaces) {
  using zav::svg::detail::parse_number;
  // Leading and trailing white space, including a tab, is allowed around the number.
  EXPECT_EQ(parse_number(" 2.5\t"), 2.5);
  EXPECT_EQ(parse_number("-3e1"), -30.0);
  // Only white space may surround the number: empty or blank input, trailing words and a second
  // decimal point all fail.
  for (const char* bad : {"", " ", "2.5 x", "2..5"}) EXPECT_FALSE(parse_number(bad)) << bad;
}

TEST(SvgValues, Transforms) {
  struct Case {
    const char* text;
    // Matrix fields a to f map a point as x' = a·x + c·y + e and y' = b·x + d·y + f.
    Transform t;
  } cases[] = {
      {"translate(10)", {1, 0, 0, 1, 10, 0}},
      {"translate(10, 20) scale(2)", {2, 0, 0, 2, 10, 20}},
      {"scale(2 3)", {2, 0, 0, 3, 0, 0}},
      {"matrix(1 2 3 4 5 6)", {1, 2, 3, 4, 5, 6}},
      {"rotate(90 10 10)", {0, 1, -1, 0, 20, 0}},
      {"rotate(90)", {0, 1, -1, 0, 0, 0}},
      {"skewX(45)", {1, 0, 1, 1, 0, 0}},
      {"skewY(45)", {1, 1, 0, 1, 0, 0}},
      {" translate(1,1)  ,  translate(2,2) ", {1, 0, 0, 1, 3, 3}},
  };
  for (auto& c : cases) {
    auto t = parse_transform(c.text);
    ASSERT_TRUE(t) << c.text;
    // Comparisons use a tolerance because the trigonometry in rotate and skew does not give exact
    // zeros or ones. For rotate(90 10 10), turning about (10, 10) gives e = 10 + 10 = 20 and f =
    // 10 − 10 = 0. For "translate(10, 20) scale(2)", functions apply right to left to points, so
    // the scale doubles the axes and the translation stays at (10, 20).
    for (auto [got, want] : {std::pair{t->a, c.t.a},
                             {t->b, c.t.b},
                             {t->c, c.t.c},
                             {t->d, c.t.d},
                             {t->e, c.t.e},
                             {t->f, c.t.f}})
      EXPECT_NEAR(got, want, 1e-9) << c.text;
  }
  // Each function takes only its own counts of numbers.
  for (const char* bad :
       {"translate(", "foo(1)", "matrix()", "matrix(1 2 3 4 5)", "matrix(1 2 3 4 5 6 7)",
        "translate()", "translate(1 2 3)", "scale()", "scale(1,2,3)", "rotate()", "rotate(1 2)",
        "rotate(1 2 3 4)", "skewX()", "skewX(1 2)", "skewY()", "skewY(1 2)"})
    EXPECT_FALSE(parse_transform(bad)) << bad;
}

TEST(SvgStyle, OverflowingNumbersDrawNothing) {
  // Rect 'a' overflows when 1e308 inches are converted at 96 per inch. Rect 'b' overflows when two
  // scales of 1e200 multiply to 1e400. Rect 'c' cannot be held in a double at all. Rect 'd'
  // inherits the overflow from its gradient's x2.
  auto d = must_parse(wrap(
      "<rect id='a' width='1e308in' height='5'/>"
      "<rect id='b' width='5' height='5' transform='scale(1e200) scale(1e200)'/>"
      "<rect id='c' width='1e999' height='5'/>"
      "<linearGradient id='g' x2='1e308in' gradientUnits='userSpaceOnUse'>"
      "<stop offset='0'/><stop offset='1'/></linearGradient>"
      "<rect id='d' width='5' height='5' fill='url(#g)'/>"
      "<rect id='ok' width='5' height='5' style='transform: rotate(90deg) translate(1px, 2px)'/>"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(find_path(*d, "a").path);
  EXPECT_FALSE(find_path(*d, "b").path);
  EXPECT_FALSE(find_path(*d, "c").path);
  // A non-finite gradient endpoint drops the shape that uses it, not just the paint.
  EXPECT_FALSE(find_path(*d, "d").path);
  auto ok = find_path(*d, "ok");
  ASSERT_TRUE(ok.path);
  // rotate(90deg) turns translate(1px, 2px) into a shift of (−2, 1), so e is −2. This shows that
  // deg and px were read in the style property.
  EXPECT_NEAR(ok.transform.e, -2, 1e-9);  // CSS units in a transform are read
}

TEST(SvgStyle, DegenerateTransformHidesAndBadTransformIsIgnored) {
  auto d =
      must_parse(wrap("<rect id='a' width='5' height='5' transform='scale(0)'/>"
                      "<rect id='b' width='5' height='5' transform='translate(oops)'/>"));
  // scale(0) collapses the rect to nothing, so no path is kept.
  EXPECT_FALSE(find_path(*d, "a").path);
  auto b = find_path(*d, "b");
  ASSERT_TRUE(b.path);
  // The unreadable transform is dropped whole, leaving the identity, so the rect stays at its
  // origin.
  EXPECT_EQ(doc_bounds(b).x0, 0);
}

// A font size: a keyword, a step from the parent's, relative to the parent's (em, ex, %),
// an absolute length; `inherit`, a negative or an unreadable size keep the parent's.
TEST(SvgStyle, FontSizeKeywordsStepsAndUnits) {
  const struct {
    const char* size;
    double px;
  } cases[] = {
      {"xx-small", 9},  {"x-small", 10}, {"small", 13},
      {"medium", 16},   {"large", 18},   {"x-large", 24},
      {"xx-large", 32}, {"larger", 24},  {"smaller", 20 / 1.2},
      {"2em", 40},      {"2ex", 20},     {"50%", 10},
      {"1in", 96},      {"2.54cm", 96},  {"25.4mm", 96},
      {"72pt", 96},     {"6pc", 96},     {"15", 15},
      {" 15px ", 15},   {"inherit", 20}, {"-5", 20},
      {"-0.5", 20},     {"big", 20},     {"", 20},
  };
  for (const auto& c : cases) {
    // The rect's width is "1em", so its drawn width equals its own resolved font size. The
    // parent's size of 20 is the base for steps and relative units: "larger" gives 20 × 1.2 = 24,
    // "50%" gives 10, and "2ex" gives 20 with ex at half an em.
    auto d = must_parse(wrap(std::string("<g font-size='20'><rect id='r' width='1em' height='1' "
                                         "font-size='") +
                             c.size + "'/></g>"));
    ASSERT_TRUE(d);
    auto f = find_path(*d, "r");
    ASSERT_TRUE(f.path) << c.size;
    // A negative size, an unknown word or an empty value all leave the parent's 20.
    EXPECT_NEAR(doc_bounds(f).width(), c.px, 1e-9) << c.size;
  }
}

// Base64 of data URLs: both alphabets, white space skipped, the first '=' ends the data,
// any other character makes it invalid.
TEST(SvgValues, Base64) {
  using zav::svg::detail::decode_base64;
  const struct {
    const char* in;
    // nullopt means the input must be rejected.
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {" T W\tF u\n", "Man"},
      {"+/+/", "\xfb\xff\xbf"},
      {"-_-_", "\xfb\xff\xbf"},
      {"AZaz09", "\x01\x96\xb3\xd3"},
      {"TQ==TWFu", "M"},
      {"TW!u", std::nullopt},
      {"TW.u", std::nullopt},
      {"TW:u", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_base64(c.in);
    // Presence is asserted before the bytes so that a wrongly rejected or wrongly accepted input
    // stops here.
    ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
    if (got) {
      // The decoded container is compared as a byte string. "AZaz09" shows a partial group: 6
      // characters carry 36 bits, so 4 whole bytes come out and the last 4 bits are dropped.
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.out) << c.in;
    }
  }
}

// Declarations split at semicolons outside quotes and parentheses; a value ending in
// `!important` is marked; comments, and items without a name, a colon or a value, drop out.
TEST(SvgCss, DeclarationLists) {
  using zav::svg::detail::Declaration;
  using zav::svg::detail::parse_declarations;
  const struct {
    const char* text;
    // Each expected entry is name, value and the important flag, in source order.
    std::vector<std::tuple<std::string, std::string, bool>> want;
  } cases[] = {
      {"", {}},
      {"fill: red", {{"fill", "red", false}}},
      {" fill : red ; stroke:blue;", {{"fill", "red", false}, {"stroke", "blue", false}}},
      {"font-family: 'a;b'; fill: red", {{"font-family", "'a;b'", false}, {"fill", "red", false}}},
      {"font-family: \"x';y\"; fill: red",
       {{"font-family", "\"x';y\"", false}, {"fill", "red", false}}},
      {"fill: url(data:a;b); stroke: red",
       {{"fill", "url(data:a;b)", false}, {"stroke", "red", false}}},
      {"fill: f((a);b); stroke: red", {{"fill", "f((a);b)", false}, {"stroke", "red", false}}},
      {"fill: red !important; stroke: blue ! important",
       {{"fill", "red", true}, {"stroke", "blue", true}}},
      {"fill: red!importantx", {{"fill", "red!importantx", false}}},
      {"fill/* a; b */: red", {{"fill", "red", false}}},
      {"fill; : red; stroke:; ;; opacity: .5", {{"opacity", ".5", false}}},
      {"a: b: c", {{"a", "b: c", false}}},
  };
  for (const auto& c : cases) {
    std::vector<std::tuple<std::string, std::string, bool>> got;
    // Declarations are flattened to tuples so the whole list compares in one assertion.
    for (const Declaration& d : parse_declarations(c.text))
      got.emplace_back(d.name, d.value, d.important);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// transform-origin: one value (x, or a keyword of either axis, the other centred), two
// values (x y, or keywords in either order), a third (z) that changes nothing in the plane;
// keywords and percentages take the viewport; anything unreadable leaves the origin at 0 0.
TEST(SvgStyle, TransformOriginKeywordsLengthsAndPercentages) {
  // Expected origin in user units; the root below is 200 by 100, so "right" is 200, "bottom" is
  // 100 and "center" is (100, 50).
  const struct {
    const char* origin;
    double ox, oy;
  } cases[] = {
      {"", 0, 0},
      {"10 20", 10, 20},
      {"10", 10, 50},
      {"left", 0, 50},
      {"right", 200, 50},
      {"top", 100, 0},
      {"bottom", 100, 100},
      {"center", 100, 50},
      {"center top", 100, 0},
      {"left center", 0, 50},
      {"center center", 100, 50},
      {"top left", 0, 0},
      {"bottom right", 200, 100},
      {"right 25%", 200, 25},
      {"50% 50%", 100, 50},
      {" 1in   2px ", 96, 2},
      {"10 20 30", 10, 20},
      {"10 20 3px", 10, 20},
      {"bogus", 0, 0},
      {"10 bogus", 0, 0},
      {"10 20 bogus", 0, 0},
      {"10 20 5%", 0, 0},  // z cannot be a percentage
  };
  for (const auto& c : cases) {
    // The root is written out rather than wrapped, so the viewport that keywords and percentages
    // resolve against is known here.
    auto d =
        must_parse(std::string("<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
                               "<rect id='r' width='10' height='10' transform='scale(2)' "
                               "transform-origin='") +
                   c.origin + "'/></svg>");
    ASSERT_TRUE(d);
    auto f = find_path(*d, "r");
    ASSERT_TRUE(f.path) << c.origin;
    // For "right 25%", the origin is (200, 25), so the bounds run from (−200, −25) to (−180, −5).
    const auto b = doc_bounds(f);
    // scale(2) about (ox, oy) takes (0, 0)-(10, 10) to (-ox, -oy)-(20 - ox, 20 - oy)
    EXPECT_NEAR(b.x0, -c.ox, 1e-9) << c.origin;
    EXPECT_NEAR(b.y0, -c.oy, 1e-9) << c.origin;
    EXPECT_NEAR(b.x1, 20 - c.ox, 1e-9) << c.origin;
    EXPECT_NEAR(b.y1, 20 - c.oy, 1e-9) << c.origin;
  }
  // Without a transform the origin changes nothing; a gradient's own transform takes it too.
  auto d = must_parse(
      wrap("<rect id='r' width='10' height='10' transform-origin='50 50'/>"
           "<linearGradient id='g' gradientUnits='userSpaceOnUse' gradientTransform='scale(2)' "
           "transform-origin='10 20'><stop/><stop offset='1'/></linearGradient>"
           "<rect id='s' width='10' height='10' fill='url(#g)'/>"));
  // Second document: the rect has an origin but no transform, and the gradient's origin applies to
  // its own gradientTransform.
  ASSERT_TRUE(d);
  const auto b = doc_bounds(find_path(*d, "r"));
  EXPECT_EQ(b.x0, 0);
  EXPECT_EQ(b.y0, 0);
  // The fill paint of 's' is taken as a linear gradient to read its transform.
  auto g = std::get<std::shared_ptr<LinearGradient>>(find_path(*d, "s").path->fill->paint);
  // scale(2) about (10, 20) is translate(10, 20) scale(2) translate(−10, −20), so e = 10 − 20 =
  // −10 and f = 20 − 40 = −20.
  EXPECT_EQ(g->transform, (Transform{2, 0, 0, 2, -10, -20}));
}

// The first byte that does not start a valid UTF-8 sequence: stray continuation bytes,
// lead bytes of no sequence, sequences cut short or broken, overlong forms, surrogates and
// code points past U+10FFFF; every code point at the edges of each length is valid.
TEST(SvgValues, Utf8ErrorOffsets) {
  using zav::svg::detail::utf8_error_offset;
  // npos means the whole input is valid UTF-8.
  constexpr auto ok = std::string_view::npos;
  // The offset points at the lead byte of the bad sequence, not at the byte where decoding gave
  // up. So "\xE2\x82x" reports 0 and "\xC3\xA9\xF0\x9F\x98" reports 2, where the cut-short
  // four-byte sequence starts.
  const struct {
    const char* bytes;
    std::size_t offset;
  } cases[] = {
      {"", ok},
      {"abc", ok},
      {"\x7F\xC2\x80\xDF\xBF", ok},                          // U+7F, U+80, U+7FF
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80", ok},          // U+800, U+D7FF, U+E000
      {"\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", ok},  // U+FFFF, U+10000, U+10FFFF
      {"ab\x80", 2},
      {"\xC0\xAF", 0},
      {"\xC1\xBF", 0},
      {"a\xE0\x9F\xBF", 1},
      {"\xF0\x8F\xBF\xBF", 0},
      {"\xF4\x90\x80\x80", 0},
      {"\xED\xA0\x80", 0},
      {"\xED\xBF\xBF", 0},
      {"x\xC3", 1},
      {"\xE2\x82", 0},
      {"\xE2\x82x", 0},
      {"\xC3\xA9\xF0\x9F\x98", 2},
      {"\xF8\x88\x80\x80\x80", 0},
      {"\xC3\xA9\xFF", 2},
  };
  // No case holds a zero byte, so passing each as a C string keeps every byte.
  for (const auto& c : cases) EXPECT_EQ(utf8_error_offset(c.bytes), c.offset) << c.bytes;
}

}  // namespace

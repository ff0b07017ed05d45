// CSS, presentation attributes, inheritance, units and colour values.
#include <gtest/gtest.h>

#include <sstream>

#include "svg/dom.h"
#include "svg/values.h"
#include "test_util.h"

using namespace svgtest;

namespace {

TEST(SvgCss, Specificity) {
  using zav::svg::detail::selector_specificity;
  struct Case {
    const char* sel;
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
  for (auto& c : cases) EXPECT_EQ(selector_specificity(c.sel), c.spec) << c.sel;
}

Color color_of(const std::string& style, const std::string& rect_attrs) {
  auto d = must_parse(wrap("<style>" + style +
                           "</style><g class='outer'><rect id='r' width='10' height='10' " +
                           rect_attrs + "/><rect id='second' width='1' height='1'/></g>"));
  if (!d) return {};
  auto f = find_path(*d, "r");
  if (!f.path || !f.path->fill) return {1, 2, 3};
  return fill_color(*f.path);
}

TEST(SvgCss, CascadeOrder) {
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
      {"rect:first-child { fill: green }", "", green},
      {"[width='10'] { fill: green }", "", green},
      {"* { fill: green }", "", green},
      {"@import url(x.css); @media print { rect { fill: red } } rect { fill: green }", "", green},
      {"/* comment */ rect { fill: green; stroke: none }", "", green},
      {"rect { fill: red", "fill='green'", red},  // unterminated block still applies
  };
  for (auto& c : cases) {
    Color got = color_of(c.style, c.attrs);
    EXPECT_EQ(got, c.want) << c.style << " | " << c.attrs << " -> " << int(got.r) << ","
                           << int(got.g) << "," << int(got.b);
  }
}

TEST(SvgStyle, InheritanceAndInvalidValues) {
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
  EXPECT_EQ(fill_color(*b), (Color{0, 128, 0}));  // an invalid value is ignored
  EXPECT_EQ(fill_color(*c), (Color{0, 128, 0}));
  EXPECT_FALSE(c->stroke);
  EXPECT_EQ(fill_color(*dd), (Color{255, 0, 0}));
  EXPECT_EQ(e->fill->opacity, 1.0f);
  EXPECT_FALSE(e->visible);
  // opacity is not inherited: it sits on the group.
  auto groups = 0;
  walk(d->root, {}, [&](const Node& n, const Transform&) {
    if (auto* g = std::get_if<std::shared_ptr<Group>>(&n)) groups += (*g)->opacity == 0.5f;
  });
  EXPECT_EQ(groups, 1);
}

TEST(SvgStyle, Units) {
  struct Case {
    std::string width;
    double px;
  } cases[] = {
      {"10", 10},  {"10px", 10}, {"1in", 96}, {"2.54cm", 96}, {"25.4mm", 96}, {"72pt", 96},
      {"6pc", 96}, {"2em", 40},  {"2ex", 20}, {"50%", 100},   {"1e1", 10},    {".5e2px", 50},
  };
  for (auto& c : cases) {
    auto d = must_parse(wrap("<rect id='r' width='" + c.width + "' height='10' font-size='20'/>"));
    ASSERT_TRUE(d);
    auto f = find_path(*d, "r");
    ASSERT_TRUE(f.path) << c.width;
    EXPECT_NEAR(doc_bounds(f).width(), c.px, 1e-9) << c.width;
  }
  // Invalid lengths fall back to the default (0: the rect is not drawn).
  for (std::string bad : {"10qq", "px", "1 0", "--1"}) {
    auto d = must_parse(wrap("<rect id='r' width='" + bad + "' height='10'/>"));
    EXPECT_FALSE(find_path(*d, "r").path) << bad;
  }
}

TEST(SvgValues, Colors) {
  struct Case {
    const char* text;
    Color c;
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
      {"rgb(300, -5, 0)", {255, 0, 0}, 1},
      {"hsl(120, 100%, 25%)", {0, 128, 0}, 1},
      {"hsla(240, 100%, 50%, 0.5)", {0, 0, 255}, 0.5f},
      {"transparent", {0, 0, 0}, 0},
  };
  for (auto& c : cases) {
    auto p = parse_color(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->color, c.c) << c.text;
    EXPECT_NEAR(p->alpha, c.alpha, 1e-6) << c.text;
  }
  EXPECT_TRUE(parse_color("currentColor")->current_color);
  for (const char* bad :
       {"", "#12", "#12345", "rgb(1,2)", "nosuchcolor", "rgb(1,2,3", "#ggg", "rgba(10%, 20, 30, 1)",
        "rgb(10, 20%, 30)", "hsl(50%, 100%, 50%)", "hsla(120, 100, 50%, 0.5)"})
    EXPECT_FALSE(parse_color(bad)) << bad;
}

// Every colour keyword of CSS is known: 148 names, grey and gray spelt both ways.
TEST(SvgValues, EveryColourKeywordIsKnown) {
  std::istringstream names(
      "aliceblue antiquewhite aqua aquamarine azure beige bisque black blanchedalmond blue "
      "blueviolet brown burlywood cadetblue chartreuse chocolate coral cornflowerblue cornsilk "
      "crimson cyan darkblue darkcyan darkgoldenrod darkgray darkgreen darkgrey darkkhaki "
      "darkmagenta darkolivegreen darkorange darkorchid darkred darksalmon darkseagreen "
      "darkslateblue darkslategray darkslategrey darkturquoise darkviolet deeppink deepskyblue "
      "dimgray dimgrey dodgerblue firebrick floralwhite forestgreen fuchsia gainsboro "
      "ghostwhite gold goldenrod gray green greenyellow grey honeydew hotpink indianred indigo "
      "ivory khaki lavender lavenderblush lawngreen lemonchiffon lightblue lightcoral lightcyan "
      "lightgoldenrodyellow lightgray lightgreen lightgrey lightpink lightsalmon lightseagreen "
      "lightskyblue lightslategray lightslategrey lightsteelblue lightyellow lime limegreen "
      "linen magenta maroon mediumaquamarine mediumblue mediumorchid mediumpurple "
      "mediumseagreen mediumslateblue mediumspringgreen mediumturquoise mediumvioletred "
      "midnightblue mintcream mistyrose moccasin navajowhite navy oldlace olive olivedrab "
      "orange orangered orchid palegoldenrod palegreen paleturquoise palevioletred papayawhip "
      "peachpuff peru pink plum powderblue purple rebeccapurple red rosybrown royalblue "
      "saddlebrown salmon sandybrown seagreen seashell sienna silver skyblue slateblue "
      "slategray slategrey snow springgreen steelblue tan teal thistle tomato turquoise violet "
      "wheat white whitesmoke yellow yellowgreen");
  int count = 0;
  for (std::string name; names >> name; ++count) EXPECT_TRUE(parse_color(name)) << name;
  EXPECT_EQ(count, 148);
}

TEST(SvgValues, NumbersMayBeSurroundedBySpaces) {
  using zav::svg::detail::parse_number;
  EXPECT_EQ(parse_number(" 2.5\t"), 2.5);
  EXPECT_EQ(parse_number("-3e1"), -30.0);
  for (const char* bad : {"", " ", "2.5 x", "2..5"}) EXPECT_FALSE(parse_number(bad)) << bad;
}

TEST(SvgValues, Transforms) {
  struct Case {
    const char* text;
    Transform t;
  } cases[] = {
      {"translate(10)", {1, 0, 0, 1, 10, 0}},
      {"translate(10, 20) scale(2)", {2, 0, 0, 2, 10, 20}},
      {"scale(2 3)", {2, 0, 0, 3, 0, 0}},
      {"matrix(1 2 3 4 5 6)", {1, 2, 3, 4, 5, 6}},
      {"rotate(90 10 10)", {0, 1, -1, 0, 20, 0}},
      {" translate(1,1)  ,  translate(2,2) ", {1, 0, 0, 1, 3, 3}},
  };
  for (auto& c : cases) {
    auto t = parse_transform(c.text);
    ASSERT_TRUE(t) << c.text;
    for (auto [got, want] : {std::pair{t->a, c.t.a},
                             {t->b, c.t.b},
                             {t->c, c.t.c},
                             {t->d, c.t.d},
                             {t->e, c.t.e},
                             {t->f, c.t.f}})
      EXPECT_NEAR(got, want, 1e-9) << c.text;
  }
  for (const char* bad : {"translate(", "rotate(1 2)", "skewX()", "foo(1)", "scale(1,2,3)"})
    EXPECT_FALSE(parse_transform(bad)) << bad;
}

TEST(SvgStyle, OverflowingNumbersDrawNothing) {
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
  EXPECT_FALSE(find_path(*d, "d").path);
  auto ok = find_path(*d, "ok");
  ASSERT_TRUE(ok.path);
  EXPECT_NEAR(ok.transform.e, -2, 1e-9);  // CSS units in a transform are read
}

TEST(SvgStyle, DegenerateTransformHidesAndBadTransformIsIgnored) {
  auto d =
      must_parse(wrap("<rect id='a' width='5' height='5' transform='scale(0)'/>"
                      "<rect id='b' width='5' height='5' transform='translate(oops)'/>"));
  EXPECT_FALSE(find_path(*d, "a").path);
  auto b = find_path(*d, "b");
  ASSERT_TRUE(b.path);
  EXPECT_EQ(doc_bounds(b).x0, 0);
}

}  // namespace

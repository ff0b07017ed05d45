// use, symbol, nested svg, switch and reference recursion.
#include <gtest/gtest.h>

#include "test_util.h"

using namespace svgtest;

namespace {

TEST(SvgStructure, UsePlacesAndInheritsFromTheUseElement) {
  auto d = must_parse(
      wrap("<defs><rect id='r' width='10' height='10'/></defs>"
           "<use id='u' href='#r' x='5' y='7' fill='green' transform='translate(100 0)'/>"));
  ASSERT_TRUE(d);
  auto f = find_path(*d, "r");
  ASSERT_TRUE(f.path);
  auto b = doc_bounds(f);
  EXPECT_EQ(b.x0, 105);
  EXPECT_EQ(b.y0, 7);
  EXPECT_EQ(fill_color(*f.path), (Color{0, 128, 0}));
  EXPECT_EQ(count_paths(*d), 1);  // nothing drawn from defs
}

TEST(SvgStructure, SymbolViewportAndClip) {
  auto d = must_parse(
      wrap("<symbol id='s' viewBox='0 0 10 10'><rect id='r' width='10' height='10'/></symbol>"
           "<use href='#s' x='20' y='30' width='50' height='100'/>"));
  ASSERT_TRUE(d);
  auto f = find_path(*d, "r");
  ASSERT_TRUE(f.path);
  auto b = doc_bounds(f);
  // Meet: scale 5, centred vertically in the 100-high viewport.
  EXPECT_NEAR(b.x0, 20, 1e-9);
  EXPECT_NEAR(b.x1, 70, 1e-9);
  EXPECT_NEAR(b.y0, 55, 1e-9);
  EXPECT_NEAR(b.y1, 105, 1e-9);
  bool clipped = false;
  walk(d->root, {}, [&](const Node& n, const Transform&) {
    if (auto* g = std::get_if<std::shared_ptr<Group>>(&n)) clipped |= (*g)->clip_path != nullptr;
  });
  EXPECT_TRUE(clipped);
}

TEST(SvgStructure, NestedSvgViewBoxAndPercentages) {
  auto d =
      must_parse(wrap("<svg x='10' y='10' width='100' height='50' viewBox='0 0 20 10'>"
                      "<rect id='r' width='50%' height='100%'/></svg>"));
  ASSERT_TRUE(d);
  auto f = find_path(*d, "r");
  ASSERT_TRUE(f.path);
  auto b = doc_bounds(f);
  EXPECT_NEAR(b.x0, 10, 1e-9);
  EXPECT_NEAR(b.x1, 60, 1e-9);  // 10 user units × 5
  EXPECT_NEAR(b.y1, 60, 1e-9);
}

TEST(SvgStructure, RootViewBoxAndAspectRatio) {
  struct Case {
    std::string par;
    double x0, y0, x1, y1;
    std::string view_box = "0 0 10 10";
  } cases[] = {
      {"", 50, 0, 150, 100},
      {"xMinYMin", 0, 0, 100, 100},
      {"xMaxYMax meet", 100, 0, 200, 100},
      {"none", 0, 0, 200, 100},
      {"xMidYMid slice", 0, -50, 200, 150},
      {"defer xMinYMin", 0, 0, 100, 100},
      {" xMinYMin  slice ", 0, 0, 200, 200},
      {"xMinYMin bogus", 0, 0, 100, 100},  // anything but slice meets
      {"bogus", 50, 0, 150, 100},          // an unknown alignment is the default
      {"", 0, 50, 100, 150, "5 -5 10 10"},
      {"none", -100, 0, 100, 100, "5 0 10 10"},
      {"", 50, 0, 150, 100, "0,0,10,10"},
      // an invalid view box is none
      {"", 0, 0, 10, 10, "0 0 -10 10"},
      {"", 0, 0, 10, 10, "0 0 10 0"},
      {"", 0, 0, 10, 10, "0 0 10"},
  };
  for (auto& c : cases) {
    auto d = must_parse(
        "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100' viewBox='" + c.view_box +
        "' preserveAspectRatio='" + c.par + "'><rect id='r' width='10' height='10'/></svg>");
    ASSERT_TRUE(d);
    auto b = doc_bounds(find_path(*d, "r"));
    EXPECT_NEAR(b.x0, c.x0, 1e-9) << c.par << " | " << c.view_box;
    EXPECT_NEAR(b.y0, c.y0, 1e-9) << c.par << " | " << c.view_box;
    EXPECT_NEAR(b.x1, c.x1, 1e-9) << c.par << " | " << c.view_box;
    EXPECT_NEAR(b.y1, c.y1, 1e-9) << c.par << " | " << c.view_box;
  }
  // Every alignment: "meet" leaves 100 spare pixels across, placed by the x part; "slice"
  // lets 100 pixels hang out vertically, placed by the y part.
  const char* parts[] = {"Min", "Mid", "Max"};
  for (int ax = 0; ax < 3; ++ax) {
    for (int ay = 0; ay < 3; ++ay) {
      const std::string align = std::string("x") + parts[ax] + "Y" + parts[ay];
      for (bool slice : {false, true}) {
        auto d = must_parse(
            "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100' viewBox='0 0 10 10' "
            "preserveAspectRatio='" +
            align + (slice ? " slice" : "") + "'><rect id='r' width='10' height='10'/></svg>");
        ASSERT_TRUE(d);
        auto b = doc_bounds(find_path(*d, "r"));
        const double x0 = slice ? 0 : 50.0 * ax, y0 = slice ? -50.0 * ay : 0;
        const double size = slice ? 200 : 100;
        EXPECT_NEAR(b.x0, x0, 1e-9) << align << slice;
        EXPECT_NEAR(b.y0, y0, 1e-9) << align << slice;
        EXPECT_NEAR(b.x1, x0 + size, 1e-9) << align << slice;
        EXPECT_NEAR(b.y1, y0 + size, 1e-9) << align << slice;
      }
    }
  }
}

TEST(SvgStructure, RecursiveReferencesAreDropped) {
  const char* docs[] = {
      "<use id='u' href='#u'/><rect id='ok' width='1' height='1'/>",
      "<g id='g1'><use href='#u2'/></g><use id='u2' href='#g1'/><rect id='ok' width='1' "
      "height='1'/>",
      "<g id='g1'><use href='#g1'/><rect id='ok' width='1' height='1'/></g>",
      "<clipPath id='c'><rect width='5' height='5' clip-path='url(#c)'/></clipPath>"
      "<rect id='ok' width='1' height='1' clip-path='url(#c)'/>",
      "<mask id='m' mask='url(#m)'><rect width='5' height='5' fill='white'/></mask>"
      "<rect id='ok' width='1' height='1' mask='url(#m)'/>",
      "<pattern id='p' width='5' height='5' patternUnits='userSpaceOnUse'>"
      "<rect width='5' height='5' fill='url(#p)'/></pattern><rect id='ok' width='1' height='1' "
      "fill='url(#p)'/>",
      "<marker id='m'><path d='M0 0 L1 1' stroke='black' marker-start='url(#m)'/></marker>"
      "<path id='ok' d='M0 0 L10 10' stroke='black' marker-start='url(#m)'/>",
      "<linearGradient id='a' href='#b'/><linearGradient id='b' href='#a'/>"
      "<rect id='ok' width='1' height='1' stroke='red' fill='url(#a)'/>",
  };
  for (const char* body : docs) {
    auto d = must_parse(wrap(body));
    ASSERT_TRUE(d) << body;
    EXPECT_TRUE(find_path(*d, "ok").path) << body;
  }
  // A marker showing the very path it marks: the copy inside the marker is drawn, and the
  // cycle is cut where that copy would place the same marker again. Two markers that show
  // the path: the outer path, in each marker a copy, and in each copy the other marker
  // holding one more copy.
  auto d = must_parse(
      wrap("<defs><marker id='m1' markerWidth='6' markerHeight='6'><use href='#p'/></marker>"
           "<marker id='m2' markerWidth='6' markerHeight='6'><use href='#p'/></marker>"
           "<path id='p' d='M1 1 5 3 1 5' stroke='blue' marker-start='url(#m1)' "
           "marker-end='url(#m2)'/></defs>"
           "<path id='outer' d='M10 10 L90 90' stroke='green' marker-start='url(#m1)' "
           "marker-end='url(#m2)'/>"));
  ASSERT_TRUE(d);
  EXPECT_EQ(count_paths(*d), 5);
}

TEST(SvgStructure, PatternLoopsAreCutOnceInDocumentOrder) {
  // How many patterns deep a path's paint reaches (fill or stroke).
  std::function<int(const Paint&)> depth = [&](const Paint& paint) {
    auto* pat = std::get_if<std::shared_ptr<Pattern>>(&paint);
    if (!pat || !*pat || !(*pat)->root) return 0;
    int inner = 0;
    walk(*(*pat)->root, {}, [&](const Node& n, const Transform&) {
      if (auto* p = std::get_if<std::shared_ptr<Path>>(&n)) {
        if ((*p)->fill) inner = std::max(inner, depth((*p)->fill->paint));
        if ((*p)->stroke) inner = std::max(inner, depth((*p)->stroke->paint));
      }
    });
    return 1 + inner;
  };
  // Two patterns that paint with each other through a child: the link back to the first
  // pattern (inside the second) is cut for the whole document, so the first shows the
  // second once and the second shows no pattern, whichever is used.
  for (std::string prop : {"fill", "stroke"}) {
    auto d =
        must_parse(wrap("<pattern id='p1' patternUnits='userSpaceOnUse' width='4' height='4'>"
                        "<rect width='4' height='4' " +
                        prop +
                        "='url(#p2)'/></pattern>"
                        "<pattern id='p2' patternUnits='userSpaceOnUse' width='4' height='4'>"
                        "<rect width='4' height='4' " +
                        prop +
                        "='url(#p1)'/></pattern>"
                        "<rect id='a' width='10' height='10' " +
                        prop +
                        "='url(#p1)'/>"
                        "<rect id='b' width='10' height='10' " +
                        prop +
                        "='url(#p2)'/>"
                        "<rect id='c' width='10' height='10' " +
                        prop + "='url(#p1)'/>"));
    ASSERT_TRUE(d);
    for (auto [id, want] : {std::pair{"a", 2}, {"b", 1}, {"c", 2}}) {
      auto f = find_path(*d, id);
      ASSERT_TRUE(f.path) << prop << " " << id;
      const auto& paint = prop == "fill" ? f.path->fill->paint : f.path->stroke->paint;
      EXPECT_EQ(depth(paint), want) << prop << " " << id;
    }
  }
  // A pattern reached again through a `use` in its content: the copy inside the pattern
  // paints with nothing, while the pattern's other content stays.
  auto d =
      must_parse(wrap("<pattern id='p' patternUnits='userSpaceOnUse' width='4' height='4'>"
                      "<rect id='blue' width='2' height='2' fill='blue'/><use href='#r'/></pattern>"
                      "<rect id='r' width='10' height='10' fill='url(#p)'/>"));
  ASSERT_TRUE(d);
  auto f = find_path(*d, "r");
  ASSERT_TRUE(f.path && f.path->fill);
  EXPECT_EQ(depth(f.path->fill->paint), 1);
  auto pat = std::get<std::shared_ptr<Pattern>>(f.path->fill->paint);
  ASSERT_TRUE(pat->root);
  bool blue = false;
  walk(*pat->root, {}, [&](const Node& n, const Transform&) {
    if (auto* p = std::get_if<std::shared_ptr<Path>>(&n)) blue = blue || (*p)->id == "blue";
  });
  EXPECT_TRUE(blue);
  // A link to a pattern inside that pattern paints nothing, not its fallback colour; the
  // element's other paint stays.
  for (std::string prop : {"fill", "stroke"}) {
    const std::string other = prop == "fill" ? "stroke" : "fill";
    auto d =
        must_parse(wrap("<pattern id='p' patternUnits='userSpaceOnUse' width='4' height='4'>"
                        "<rect id='self' width='4' height='4' " +
                        prop + "='url(#p) red' " + other +
                        "='blue'/></pattern>"
                        "<rect id='r' width='10' height='10' fill='url(#p)'/>"));
    ASSERT_TRUE(d);
    auto f = find_path(*d, "r");
    ASSERT_TRUE(f.path && f.path->fill) << prop;
    auto* pat = std::get_if<std::shared_ptr<Pattern>>(&f.path->fill->paint);
    ASSERT_TRUE(pat && *pat && (*pat)->root) << prop;
    int seen = 0;
    walk(*(*pat)->root, {}, [&](const Node& n, const Transform&) {
      auto* p = std::get_if<std::shared_ptr<Path>>(&n);
      if (!p || (*p)->id != "self") return;
      ++seen;
      const bool has_fill = bool((*p)->fill), has_stroke = bool((*p)->stroke);
      EXPECT_EQ(has_fill, prop != "fill") << prop;
      EXPECT_EQ(has_stroke, prop != "stroke") << prop;
    });
    EXPECT_EQ(seen, 1) << prop;
  }
}

TEST(SvgStructure, SwitchTakesTheFirstMatchingChild) {
  auto d = must_parse(
      wrap("<switch>"
           "<rect id='a' width='1' height='1' systemLanguage='fr'/>"
           "<rect id='b' width='1' height='1' requiredExtensions='http://example.org/x'/>"
           "<rect id='c' width='1' height='1' systemLanguage='de, en-US'/>"
           "<rect id='d' width='1' height='1'/></switch>"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(find_path(*d, "a").path);
  EXPECT_FALSE(find_path(*d, "b").path);
  EXPECT_TRUE(find_path(*d, "c").path);
  EXPECT_FALSE(find_path(*d, "d").path);
}

// A switch passes over children that draw nothing of their own (paint servers, clip
// paths, masks, filters, stops, text pieces outside text) and takes the first child that
// draws; each kind of drawing element can be that child.
TEST(SvgStructure, SwitchSkipsChildrenThatDoNotDraw) {
  const char* skipped[] = {
      "<linearGradient id='x'/>",
      "<radialGradient id='x'/>",
      "<pattern id='x' width='1' height='1'><rect width='1' height='1'/></pattern>",
      "<clipPath id='x'><rect width='1' height='1'/></clipPath>",
      "<mask id='x'><rect width='1' height='1'/></mask>",
      "<filter id='x'><feGaussianBlur stdDeviation='1'/></filter>",
      "<stop offset='0'/>",
      "<tspan>a</tspan>",
      "<textPath>a</textPath>",
      "<symbol id='x'><rect width='1' height='1'/></symbol>",
      "<defs><rect width='1' height='1'/></defs>",
  };
  for (const char* first : skipped) {
    auto d = must_parse(
        wrap(std::string("<switch>") + first + "<rect id='r' width='1' height='1'/></switch>"));
    ASSERT_TRUE(d) << first;
    EXPECT_TRUE(find_path(*d, "r").path) << first;
  }
  const char* taken[] = {
      "<rect width='1' height='1'/>",
      "<circle r='1'/>",
      "<ellipse rx='1' ry='1'/>",
      "<line x2='1'/>",
      "<polyline points='0 0 1 1'/>",
      "<polygon points='0 0 1 1 0 1'/>",
      "<path d='M0 0 H1'/>",
      "<g/>",
      "<svg/>",
      "<switch/>",
      "<a/>",
      "<text/>",
      "<image/>",
      "<use/>",
  };
  for (const char* first : taken) {
    auto d = must_parse(
        wrap(std::string("<switch>") + first + "<rect id='r' width='1' height='1'/></switch>"));
    ASSERT_TRUE(d) << first;
    EXPECT_FALSE(find_path(*d, "r").path) << first;
  }
}

// Only a fragment of this document (`#id`, blanks around it allowed) names an element; any
// other href reaches nothing here.
TEST(SvgStructure, OnlyLocalFragmentHrefsReachElements) {
  const struct {
    const char* href;
    bool drawn;
  } cases[] = {
      {"#r", true},        {" #r ", true}, {"r", false},        {"!r", false},
      {"\"r", false},      {"#", false},   {"url(#r)", false},  {"other.svg#r", false},
      {"#missing", false}, {"# r", false}, {"data:,#r", false}, {"", false},
  };
  for (const auto& c : cases) {
    auto d = must_parse(wrap(std::string("<defs><rect id='r' width='5' height='5'/></defs>"
                                         "<use href='") +
                             c.href + "'/>"));
    ASSERT_TRUE(d) << c.href;
    EXPECT_EQ(count_paths(*d), c.drawn ? 1 : 0) << c.href;
  }
}

TEST(SvgStructure, DisplayNoneAndForeignElements) {
  auto d =
      must_parse(wrap("<g display='none'><rect id='a' width='1' height='1'/></g>"
                      "<unknown><rect id='b' width='1' height='1'/></unknown>"
                      "<x:g xmlns:x='http://example.org'><rect id='c' width='1' height='1'/></x:g>"
                      "<a><rect id='d' width='1' height='1'/></a>"
                      "<use href='#b'/>"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(find_path(*d, "a").path);
  EXPECT_FALSE(find_path(*d, "c").path);
  EXPECT_TRUE(find_path(*d, "d").path);
  EXPECT_EQ(count_paths(*d), 2);  // d, and b through use
}

TEST(SvgShapes, BasicShapesAndInvalidGeometry) {
  struct Case {
    std::string el;
    bool drawn;
    double x0, y0, x1, y1;
  } cases[] = {
      {"<rect id='s' x='1' y='2' width='3' height='4'/>", true, 1, 2, 4, 6},
      {"<rect id='s' width='10' height='10' rx='20'/>", true, 0, 0, 10, 10},
      {"<rect id='s' width='0' height='10'/>", false, 0, 0, 0, 0},
      {"<circle id='s' cx='5' cy='5' r='5'/>", true, 0, 0, 10, 10},
      {"<circle id='s' r='-1'/>", false, 0, 0, 0, 0},
      {"<ellipse id='s' cx='10' cy='10' rx='10' ry='5'/>", true, 0, 5, 20, 15},
      {"<ellipse id='s' cx='10' cy='10' ry='5'/>", true, 5, 5, 15, 15},  // rx auto
      {"<line id='s' x1='1' y1='1' x2='5' y2='1' stroke='black'/>", true, 1, 1, 5, 1},
      {"<polyline id='s' points='0,0 10,0 10,10 5'/>", true, 0, 0, 10, 10},
      {"<polygon id='s' points='0 0'/>", false, 0, 0, 0, 0},
      {"<path id='s' d='M 0 0 L 10 5 L oops 20 20'/>", true, 0, 0, 10, 5},  // kept up to the error
      {"<path id='s' d='L 10 10'/>", false, 0, 0, 0, 0},
      {"<path id='s' d='M 10 10 M 20 20' stroke='black'/>", false, 0, 0, 0, 0},
      {"<polyline id='s' points='0 0 10' stroke='black'/>", false, 0, 0, 0, 0},
      {"<polyline id='s' points='0 0 10 5' stroke='black'/>", true, 0, 0, 10, 5},
      {"<polyline id='s' points='0 0 10 5 x 20 20'/>", true, 0, 0, 10, 5},  // kept up to the error
      {"<path id='s' d='M0,0 h10 v10 h-10 z m 20 20 l 1 1'/>", true, 0, 0, 21, 21},
      {"<path id='s' d='M0 0 A 5 5 0 0 1 10 0'/>", true, 0, -5, 10, 0},
  };
  for (auto& c : cases) {
    auto d = must_parse(wrap(c.el));
    ASSERT_TRUE(d);
    auto f = find_path(*d, "s");
    EXPECT_EQ(bool(f.path), c.drawn) << c.el;
    if (!f.path || !c.drawn) continue;
    auto b = doc_bounds(f);
    EXPECT_NEAR(b.x0, c.x0, 1e-6) << c.el;
    EXPECT_NEAR(b.y0, c.y0, 1e-6) << c.el;
    EXPECT_NEAR(b.x1, c.x1, 1e-6) << c.el;
    EXPECT_NEAR(b.y1, c.y1, 1e-6) << c.el;
  }
}
TEST(SvgShapes, ClosedShapesEndWithAClose) {
  // Rectangles, circles, ellipses and polygons are closed (their stroke joins where it
  // starts); lines and polylines stay open.
  const std::pair<const char*, bool> cases[] = {
      {"<rect id='s' width='10' height='10'/>", true},
      {"<rect id='s' width='10' height='10' rx='2'/>", true},
      {"<circle id='s' r='5'/>", true},
      {"<ellipse id='s' rx='5' ry='3'/>", true},
      {"<polygon id='s' points='0 0 10 0 10 10'/>", true},
      {"<polyline id='s' points='0 0 10 0 10 10'/>", false},
      {"<line id='s' x2='10' y2='10'/>", false},
  };
  for (const auto& [el, closed] : cases) {
    auto d = must_parse(wrap(std::string("<g stroke='black'>") + el + "</g>"));
    ASSERT_TRUE(d);
    auto f = find_path(*d, "s");
    ASSERT_TRUE(f.path) << el;
    int closes = 0;
    for (const auto& e : f.path->data) closes += e.kind == zav::geom::PathEl::Kind::ClosePath;
    EXPECT_EQ(closes, closed ? 1 : 0) << el;
    ASSERT_FALSE(f.path->data.empty()) << el;
    EXPECT_EQ(f.path->data.elements().back().kind == zav::geom::PathEl::Kind::ClosePath, closed)
        << el;
  }
}

TEST(SvgShapes, CurvedEdgesLieOnTheirEllipses) {
  // Every point of the curves of a circle, an ellipse or a rounded corner lies on its
  // ellipse, within 0.1 % of the radius; `centres` lists the corners' centres.
  struct Case {
    std::string el;
    double rx, ry;
    std::vector<std::pair<double, double>> centres;
  } cases[] = {
      {"<circle id='s' cx='50' cy='40' r='20'/>", 20, 20, {{50, 40}}},
      {"<ellipse id='s' cx='50' cy='40' rx='30' ry='10'/>", 30, 10, {{50, 40}}},
      {"<rect id='s' x='10' y='20' width='100' height='50' rx='10' ry='5'/>",
       10,
       5,
       {{20, 25}, {100, 25}, {100, 65}, {20, 65}}},
  };
  for (auto& c : cases) {
    auto d = must_parse(wrap(c.el));
    ASSERT_TRUE(d);
    auto f = find_path(*d, "s");
    ASSERT_TRUE(f.path) << c.el;
    zav::geom::Point from{};
    int curves = 0;
    for (const auto& el : f.path->data) {
      using K = zav::geom::PathEl::Kind;
      if (el.kind == K::MoveTo || el.kind == K::LineTo) from = el.p[0];
      if (el.kind != K::CurveTo) continue;
      ++curves;
      for (int k = 0; k <= 16; ++k) {
        const double t = k / 16.0, u = 1 - t;
        const auto q = from * (u * u * u) + el.p[0] * (3 * u * u * t) + el.p[1] * (3 * u * t * t) +
                       el.p[2] * (t * t * t);
        double off = 1e9;  // from the nearest corner's ellipse
        for (auto [cx, cy] : c.centres)
          off = std::min(off, std::abs(std::hypot((q.x - cx) / c.rx, (q.y - cy) / c.ry) - 1));
        EXPECT_LT(off, 1e-3) << c.el << " at " << q.x << "," << q.y;
      }
      from = el.p[2];
    }
    EXPECT_EQ(curves, 4) << c.el;
  }
}

// A group met again through a use while it is being instantiated is a cycle and is cut, also
// when a pattern lies between; only a marker in between lets it show again (the marker's own
// content may show the element). Counted: the rect inside the group, in the document and in
// the content of the pattern it is filled with.
TEST(SvgStructure, UseCycleThroughAPatternIsCut) {
  const std::string defs =
      "<defs><pattern id='P' width='10' height='10' patternUnits='userSpaceOnUse'>"
      "<use href='#a'/></pattern><g id='a'><rect id='r' width='5' height='5' fill='url(#P)'/>"
      "</g><marker id='m' overflow='visible' markerUnits='userSpaceOnUse'><use href='#a'/>"
      "</marker></defs>";
  const struct {
    const char* body;
    int in_document, in_pattern;
  } cases[] = {
      {"<use href='#a'/>", 1, 0},
      {"<path d='M 10 10 L 20 20' stroke='black' marker-start='url(#m)'/>", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto d = must_parse(wrap(defs + c.body));
    ASSERT_TRUE(d);
    int in_document = 0, in_pattern = 0;
    walk(d->root, {}, [&](const Node& n, const Transform&) {
      auto* p = std::get_if<std::shared_ptr<Path>>(&n);
      if (!p || (*p)->id != "r") return;
      ++in_document;
      ASSERT_TRUE((*p)->fill);
      auto* pat = std::get_if<std::shared_ptr<Pattern>>(&(*p)->fill->paint);
      if (!pat || !(*pat)->root) return;
      walk(*(*pat)->root, {}, [&](const Node& m, const Transform&) {
        auto* q = std::get_if<std::shared_ptr<Path>>(&m);
        in_pattern += q && (*q)->id == "r";
      });
    });
    EXPECT_EQ(in_document, c.in_document);
    EXPECT_EQ(in_pattern, c.in_pattern);
  }
}

// A rect's corner radii: a missing, `auto`, invalid or negative one takes the other's; each
// is at most half its side; percentages are of the viewport's width or height. The outline
// runs clockwise from the end of the top-left corner.
TEST(SvgShapes, RectCornerRadii) {
  const struct {
    const char* attrs;
    double rx, ry;  // 0: square corners
  } cases[] = {
      {"", 0, 0},
      {"rx='2'", 2, 2},
      {"ry='3'", 3, 3},
      {"rx='2' ry='3'", 2, 3},
      {"rx='-1' ry='3'", 3, 3},
      {"rx='2' ry='-1'", 2, 2},
      {"rx='auto' ry='3'", 3, 3},
      {"rx='x' ry='3'", 3, 3},
      {"rx='x'", 0, 0},
      {"rx='20'", 5, 4},
      {"rx='1' ry='20'", 1, 4},
      {"rx='1%'", 2, 2},
      {"rx='1' ry='1%'", 1, 2},
      {"rx='0' ry='3'", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrs);
    auto d = must_parse(
        wrap(std::string("<rect id='s' x='1' y='2' width='10' height='8' ") + c.attrs + "/>"));
    ASSERT_TRUE(d);
    auto f = find_path(*d, "s");
    ASSERT_TRUE(f.path);
    std::vector<zav::geom::Point> ends;
    for (const auto& el : f.path->data.elements())
      if (el.point_count() > 0) ends.push_back(el.p[el.point_count() - 1]);
    std::vector<zav::geom::Point> want;
    if (c.rx == 0)
      want = {{1, 2}, {11, 2}, {11, 10}, {1, 10}};
    else
      want = {{1 + c.rx, 2},  {11 - c.rx, 2}, {11, 2 + c.ry}, {11, 10 - c.ry}, {11 - c.rx, 10},
              {1 + c.rx, 10}, {1, 10 - c.ry}, {1, 2 + c.ry},  {1 + c.rx, 2}};
    ASSERT_EQ(ends.size(), want.size());
    for (std::size_t i = 0; i < ends.size(); ++i) {
      EXPECT_NEAR(ends[i].x, want[i].x, 1e-9) << i;
      EXPECT_NEAR(ends[i].y, want[i].y, 1e-9) << i;
    }
  }
}

// systemLanguage: any entry of the list that equals one of the user's languages, or extends
// it or is extended by it at a '-', matches; an empty list matches nothing.
TEST(SvgStructure, SystemLanguageMatchesTagsAndTheirPrefixes) {
  const struct {
    std::vector<std::string> languages;
    const char* value;
    bool matches;
  } cases[] = {
      {{"en"}, "en", true},          {{"en"}, "en-US", true},
      {{"en"}, "e", false},          {{"en"}, "english", false},
      {{"en"}, "fr", false},         {{"en"}, "fr, en", true},
      {{"en"}, " fr ,en-GB ", true}, {{"en"}, "", false},
      {{"en-GB"}, "en", true},       {{"en-GB"}, "en-US", false},
      {{"en-GB"}, "en-GB", true},    {{"en-GB"}, "en-GB-x", true},
      {{"en-GB"}, "enGB", false},    {{"de", "fr"}, "fr", true},
      {{"de", "fr"}, "it", false},   {{}, "en", false},
  };
  for (const auto& c : cases) {
    Options opt;
    opt.languages = c.languages;
    auto d = must_parse(wrap(std::string("<switch><rect id='a' width='1' height='1' "
                                         "systemLanguage='") +
                                 c.value + "'/><rect id='b' width='1' height='1'/></switch>",
                             ""),
                        opt);
    ASSERT_TRUE(d);
    EXPECT_EQ(bool(find_path(*d, "a").path), c.matches) << c.value;
    EXPECT_EQ(bool(find_path(*d, "b").path), !c.matches) << c.value;
  }
}

}  // namespace

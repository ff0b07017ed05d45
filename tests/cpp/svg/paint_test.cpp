// Paint servers, strokes, clip paths, masks, filters and markers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <set>

#include "test_util.h"

using namespace svgtest;

namespace {

TEST(SvgPaint, LinearGradientUnitsAndHrefInheritance) {
  auto d = must_parse(wrap(
      "<linearGradient id='base' x1='0' x2='1' spreadMethod='reflect' gradientTransform='scale(2)'>"
      "<stop offset='0' stop-color='red'/><stop offset='50%' stop-color='blue' stop-opacity='0.5'/>"
      "<stop offset='0.2' stop-color='lime'/></linearGradient>"
      "<linearGradient id='g' href='#base' x2='0.5'/>"
      "<rect id='r' x='10' y='20' width='100' height='50' fill='url(#g)'/>"
      "<linearGradient id='u' gradientUnits='userSpaceOnUse' x1='5' x2='50%'>"
      "<stop offset='0'/><stop offset='1'/></linearGradient>"
      "<rect id='s' width='10' height='10' fill='url(#u)'/>"));
  ASSERT_TRUE(d);
  auto r = find_path(*d, "r").path;
  ASSERT_TRUE(r && r->fill);
  auto g = std::get<std::shared_ptr<LinearGradient>>(r->fill->paint);
  EXPECT_EQ(g->x2, 0.5);
  EXPECT_EQ(g->spread, SpreadMethod::Reflect);
  ASSERT_EQ(g->stops.size(), 3u);
  EXPECT_EQ(g->stops[1].opacity, 0.5f);
  EXPECT_EQ(g->stops[2].offset, 0.5f);  // offsets never decrease
  // Bounding-box units folded into the transform, before the gradient's own.
  EXPECT_EQ(g->transform, (Transform{200, 0, 0, 100, 10, 20}));

  auto s = find_path(*d, "s").path;
  auto u = std::get<std::shared_ptr<LinearGradient>>(s->fill->paint);
  EXPECT_EQ(u->x1, 5);
  EXPECT_EQ(u->x2, 100);  // 50% of the 200-wide viewport
  EXPECT_TRUE(u->transform.is_identity());
}

TEST(SvgPaint, RadialGradientFocalPointAndDegenerateCases) {
  auto d = must_parse(wrap(
      "<radialGradient id='g' cx='0.5' cy='0.5' r='0.4' fx='0.3' fy='0.2' fr='0.1'>"
      "<stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/></radialGradient>"
      "<radialGradient id='zero' r='0'><stop offset='0' stop-color='red'/>"
      "<stop offset='1' stop-color='green' stop-opacity='0.5'/></radialGradient>"
      "<radialGradient id='wide' r='0.3' fr='0.5'><stop offset='0' stop-color='red'/><stop "
      "offset='1' stop-color='blue'/></radialGradient>"
      "<radialGradient id='neg' r='0.3' fr='-1'><stop offset='0' stop-color='red'/><stop "
      "offset='1' stop-color='blue'/></radialGradient>"
      "<linearGradient id='one'><stop offset='0.3' stop-color='blue' "
      "stop-opacity='0.25'/></linearGradient>"
      "<linearGradient id='none'/>"
      "<rect id='a' width='10' height='10' fill='url(#g)'/>"
      "<rect id='b' width='10' height='10' fill='url(#zero)'/>"
      "<rect id='c' width='10' height='10' fill='url(#one)' fill-opacity='0.5'/>"
      "<rect id='d' width='10' height='10' fill='url(#none)' stroke='black'/>"
      "<rect id='e' width='10' height='10' fill='url(#none) green'/>"
      "<rect id='f' width='10' height='10' fill='url(#missing) currentColor' color='red'/>"
      "<line id='h' x2='10' stroke='url(#g) green'/>"
      "<rect id='w' width='10' height='10' fill='url(#wide)'/><rect id='n' width='10' height='10' "
      "fill='url(#neg)'/>"));
  ASSERT_TRUE(d);
  auto rg = std::get<std::shared_ptr<RadialGradient>>(find_path(*d, "a").path->fill->paint);
  EXPECT_EQ(rg->fx, 0.3);
  EXPECT_EQ(rg->fy, 0.2);
  EXPECT_EQ(rg->fr, 0.1);
  EXPECT_EQ(rg->r, 0.4);
  // A focal radius above r stays (the gradient runs inwards); a negative one is 0.
  EXPECT_EQ(std::get<std::shared_ptr<RadialGradient>>(find_path(*d, "w").path->fill->paint)->fr,
            0.5);
  EXPECT_EQ(std::get<std::shared_ptr<RadialGradient>>(find_path(*d, "n").path->fill->paint)->fr,
            0.0);
  auto b = find_path(*d, "b").path;
  EXPECT_EQ(fill_color(*b), (Color{0, 128, 0}));
  EXPECT_EQ(b->fill->opacity, 0.5f);
  auto c = find_path(*d, "c").path;
  EXPECT_EQ(fill_color(*c), (Color{0, 0, 255}));
  EXPECT_FLOAT_EQ(c->fill->opacity, 0.125f);
  EXPECT_FALSE(find_path(*d, "d").path->fill);
  EXPECT_EQ(fill_color(*find_path(*d, "e").path), (Color{0, 128, 0}));
  EXPECT_EQ(fill_color(*find_path(*d, "f").path), (Color{255, 0, 0}));
  // A bounding-box gradient on a line with no height uses the fallback.
  EXPECT_EQ(std::get<Color>(find_path(*d, "h").path->stroke->paint), (Color{0, 128, 0}));
}

// In user space a gradient's absent coordinates are fractions of the viewport: x of its
// width, y of its height, radii of its normalised diagonal (here 200 × 100: 158.11...).
TEST(SvgPaint, UserSpaceGradientDefaultsAndPercentagesTakeTheViewport) {
  const double diag = std::sqrt((200.0 * 200 + 100 * 100) / 2);
  const std::string stops = "<stop offset='0' stop-color='red'/><stop offset='1'/>";
  auto d = must_parse(
      "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100'>"
      "<linearGradient id='l' gradientUnits='userSpaceOnUse'>" +
      stops +
      "</linearGradient>"
      "<linearGradient id='lp' gradientUnits='userSpaceOnUse' x1='10%' y1='10%' x2='50%' "
      "y2='50%'>" +
      stops +
      "</linearGradient>"
      "<radialGradient id='r' gradientUnits='userSpaceOnUse'>" +
      stops +
      "</radialGradient>"
      "<radialGradient id='rp' gradientUnits='userSpaceOnUse' r='10%' fr='5%' fx='25%' "
      "fy='25%'>" +
      stops +
      "</radialGradient>"
      "<rect id='a' width='10' height='10' fill='url(#l)'/>"
      "<rect id='b' width='10' height='10' fill='url(#lp)'/>"
      "<rect id='c' width='10' height='10' fill='url(#r)'/>"
      "<rect id='e' width='10' height='10' fill='url(#rp)'/></svg>");
  ASSERT_TRUE(d);
  auto lin = [&](const char* id) {
    return std::get<std::shared_ptr<LinearGradient>>(find_path(*d, id).path->fill->paint);
  };
  auto rad = [&](const char* id) {
    return std::get<std::shared_ptr<RadialGradient>>(find_path(*d, id).path->fill->paint);
  };
  auto l = lin("a");
  EXPECT_EQ(std::vector<double>({l->x1, l->y1, l->x2, l->y2}), std::vector<double>({0, 0, 200, 0}));
  l = lin("b");
  EXPECT_EQ(std::vector<double>({l->x1, l->y1, l->x2, l->y2}),
            std::vector<double>({20, 10, 100, 50}));
  auto r = rad("c");
  EXPECT_DOUBLE_EQ(r->cx, 100);
  EXPECT_DOUBLE_EQ(r->cy, 50);
  EXPECT_DOUBLE_EQ(r->r, diag / 2);
  EXPECT_DOUBLE_EQ(r->fx, 100);
  EXPECT_DOUBLE_EQ(r->fy, 50);
  EXPECT_DOUBLE_EQ(r->fr, 0);
  r = rad("e");
  EXPECT_DOUBLE_EQ(r->r, diag / 10);
  EXPECT_DOUBLE_EQ(r->fr, diag / 20);
  EXPECT_DOUBLE_EQ(r->fx, 50);
  EXPECT_DOUBLE_EQ(r->fy, 25);
}

// A pattern without element children takes its content from the first pattern its href
// reaches that has some; white space does not count as content, also where a tref keeps
// every element's character data.
TEST(SvgPaint, PatternContentComesFromTheFirstPatternWithElements) {
  for (std::string extra : {"", "<text><tref href='#t'/></text><desc id='t'>x</desc>"}) {
    auto d =
        must_parse(wrap("<pattern id='p' href='#q' width='10' height='10' "
                        "patternUnits='userSpaceOnUse'> </pattern>"
                        "<pattern id='q'> <rect id='content' width='5' height='5'/> </pattern>"
                        "<rect id='r' width='10' height='10' fill='url(#p)'/>" +
                        extra));
    ASSERT_TRUE(d) << extra;
    auto pat = std::get<std::shared_ptr<Pattern>>(find_path(*d, "r").path->fill->paint);
    ASSERT_TRUE(pat->root) << extra;
    bool content = false;
    walk(*pat->root, {}, [&](const Node& n, const Transform&) {
      if (auto* p = std::get_if<std::shared_ptr<Path>>(&n)) content |= (*p)->id == "content";
    });
    EXPECT_TRUE(content) << extra;
  }
}

TEST(SvgPaint, PatternTileAndContentUnits) {
  auto d = must_parse(
      wrap("<pattern id='p' x='0.1' y='0' width='0.5' height='0.25' "
           "patternContentUnits='objectBoundingBox' "
           "patternTransform='rotate(45)'><rect id='cell' width='0.5' height='0.5' "
           "fill='green'/></pattern>"
           "<rect id='r' x='10' y='10' width='100' height='40' fill='url(#p)' fill-opacity='0.5'/>"
           "<pattern id='empty' width='0' height='10'/><rect id='s' width='1' height='1' "
           "fill='url(#empty)'/>"));
  ASSERT_TRUE(d);
  auto r = find_path(*d, "r").path;
  auto p = std::get<std::shared_ptr<Pattern>>(r->fill->paint);
  EXPECT_EQ(p->rect, (Rect{20, 10, 70, 20}));
  EXPECT_EQ(p->transform, Transform::rotate(45));
  EXPECT_EQ(r->fill->opacity, 0.5f);
  ASSERT_EQ(p->root->children.size(), 1u);
  auto content = std::get<std::shared_ptr<Group>>(p->root->children[0]);
  EXPECT_EQ(content->transform, Transform::scale(100, 40));
  EXPECT_FALSE(find_path(*d, "s").path);
}

TEST(SvgPaint, StrokeProperties) {
  auto d = must_parse(wrap(
      "<path id='a' d='M0 0 L10 0' stroke='red' stroke-width='4' stroke-linecap='round' "
      "stroke-linejoin='miter-clip' "
      "stroke-miterlimit='7' stroke-dasharray='1 2 3' stroke-dashoffset='2' paint-order='stroke'/>"
      "<path id='b' d='M0 0 L10 0' stroke='red' stroke-dasharray='1 -2' stroke-miterlimit='0.5'/>"
      "<path id='c' d='M0 0 L10 0' stroke='red' stroke-width='0'/>"
      "<path id='d' d='M0 0 L10 0' stroke='red' stroke-dasharray='0 0' paint-order='markers fill'/>"
      "<path id='e' d='M0 0 L10 0' stroke='red' stroke-dasharray='1 1' stroke-dashoffset='1' "
      "pathLength='5'/>"));
  ASSERT_TRUE(d);
  auto a = find_path(*d, "a").path;
  ASSERT_TRUE(a->stroke);
  EXPECT_EQ(a->stroke->width, 4);
  EXPECT_EQ(a->stroke->cap, LineCap::Round);
  EXPECT_EQ(a->stroke->join, LineJoin::MiterClip);
  EXPECT_EQ(a->stroke->miter_limit, 7);
  EXPECT_EQ(a->stroke->dasharray, (std::vector<double>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(a->stroke->dashoffset, 2);
  EXPECT_EQ(a->paint_order, PaintOrder::StrokeAndFill);
  auto b = find_path(*d, "b").path;
  EXPECT_TRUE(b->stroke->dasharray.empty());
  EXPECT_EQ(b->stroke->miter_limit, 4);
  EXPECT_FALSE(find_path(*d, "c").path->stroke);
  auto dd = find_path(*d, "d").path;
  EXPECT_TRUE(dd->stroke->dasharray.empty());
  EXPECT_EQ(dd->paint_order, PaintOrder::FillAndStroke);
  auto e = find_path(*d, "e").path;
  EXPECT_NEAR(e->stroke->dasharray.at(0), 2, 1e-6);  // scaled by the real length over pathLength
  EXPECT_NEAR(e->stroke->dashoffset, 2, 1e-6);
}

// stroke-dasharray in user units: a list of an odd length repeats once to give an even
// one; percentages take the viewport's diagonal (200 here), em the font size. A negative,
// invalid or all-zero list draws solid.
TEST(SvgPaint, DashArrayLists) {
  const struct {
    const char* value;
    std::vector<double> dashes;
  } cases[] = {
      {"5", {5, 5}},
      {"1,2", {1, 2}},
      {"1 2 3 4", {1, 2, 3, 4}},
      {"1 2 3 4 5", {1, 2, 3, 4, 5, 1, 2, 3, 4, 5}},
      {"10%", {20, 20}},
      {"1em, 2", {10, 2}},
      {"0 1", {0, 1}},
      {"none", {}},
      {"0", {}},
      {"0 0 0", {}},
      {"-1", {}},
      {"1 -1 1", {}},
      {"1 x", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto d = must_parse(wrap(std::string("<g stroke-dasharray='") + c.value +
                             "' font-size='10'><path id='p' d='M0 0 H10' stroke='red'/></g>"));
    ASSERT_TRUE(d) << c.value;
    auto p = find_path(*d, "p").path;
    ASSERT_TRUE(p && p->stroke) << c.value;
    ASSERT_EQ(p->stroke->dasharray.size(), c.dashes.size()) << c.value;
    for (std::size_t i = 0; i < c.dashes.size(); ++i)
      EXPECT_NEAR(p->stroke->dasharray[i], c.dashes[i], 1e-9) << c.value << " dash " << i;
  }
}

TEST(SvgPaint, CapAndJoinKeywords) {
  // Each keyword, set on a group the path inherits from; an unknown keyword leaves the
  // defaults (butt caps, mitred joins). The path's own value wins, unless it is rejected or
  // says inherit: then the group's holds.
  const struct {
    const char* attrs;
    LineCap cap;
    LineJoin join;
    const char* own = "";
  } cases[] = {
      {"stroke-linecap='butt' stroke-linejoin='miter'", LineCap::Butt, LineJoin::Miter},
      {"stroke-linecap='round' stroke-linejoin='round'", LineCap::Round, LineJoin::Round},
      {"stroke-linecap='square' stroke-linejoin='bevel'", LineCap::Square, LineJoin::Bevel},
      {"stroke-linejoin='miter-clip'", LineCap::Butt, LineJoin::MiterClip},
      {"stroke-linecap='round' stroke-linejoin='arcs'", LineCap::Round, LineJoin::Miter},
      {"stroke-linecap='rounded' stroke-linejoin='sharp'", LineCap::Butt, LineJoin::Miter},
      {"stroke-linecap='round' stroke-linejoin='round'", LineCap::Round, LineJoin::Round,
       "stroke-linecap='arrow' stroke-linejoin='bevelled'"},
      {"stroke-linecap='square' stroke-linejoin='bevel'", LineCap::Square, LineJoin::Bevel,
       "stroke-linecap='inherit' stroke-linejoin='inherit'"},
      {"stroke-linecap='square' stroke-linejoin='round'", LineCap::Butt, LineJoin::Miter,
       "stroke-linecap='butt' stroke-linejoin='miter'"},
  };
  for (const auto& c : cases) {
    auto d = must_parse(wrap(std::string("<g ") + c.attrs + "><path id='p' d='M0 0 L10 0' " +
                             c.own + " stroke='red'/></g>"));
    ASSERT_TRUE(d) << c.attrs;
    auto p = find_path(*d, "p").path;
    ASSERT_TRUE(p && p->stroke) << c.attrs;
    EXPECT_EQ(p->stroke->cap, c.cap) << c.attrs << " | " << c.own;
    EXPECT_EQ(p->stroke->join, c.join) << c.attrs << " | " << c.own;
  }
}

// fill-rule on paths and clip-rule on the shapes of a clip path: each keyword, set on the
// element itself or inherited; a rejected value or inherit leaves the parent's.
TEST(SvgPaint, FillAndClipRuleKeywords) {
  const struct {
    const char* outer;
    const char* own;
    FillRule rule;
  } cases[] = {
      {"", "", FillRule::NonZero},
      {"evenodd", "", FillRule::EvenOdd},
      {"nonzero", "evenodd", FillRule::EvenOdd},
      {"evenodd", "nonzero", FillRule::NonZero},
      {"evenodd", "inherit", FillRule::EvenOdd},
      {"evenodd", "even-odd", FillRule::EvenOdd},
      {"nonzero", "odd", FillRule::NonZero},
      {"", "evenodd", FillRule::EvenOdd},
  };
  auto attr = [](const char* name, const char* v) {
    return *v ? std::string(" ") + name + "='" + v + "'" : std::string();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.outer) + " | " + c.own);
    auto d = must_parse(
        wrap("<g" + attr("fill-rule", c.outer) + "><path id='p' d='M0 0 H10 V10Z'" +
             attr("fill-rule", c.own) + "/></g>" + "<clipPath id='c'" + attr("clip-rule", c.outer) +
             "><path d='M0 0 H10 V10Z'" + attr("clip-rule", c.own) +
             "/></clipPath><rect id='r' width='5' height='5' clip-path='url(#c)'/>"));
    ASSERT_TRUE(d);
    auto p = find_path(*d, "p").path;
    ASSERT_TRUE(p && p->fill);
    EXPECT_EQ(p->fill->rule, c.rule);
    std::shared_ptr<ClipPath> clip;
    walk(d->root, {}, [&](const Node& n, const Transform&) {
      if (auto* g = std::get_if<std::shared_ptr<Group>>(&n))
        if ((*g)->clip_path) clip = (*g)->clip_path;
    });
    ASSERT_TRUE(clip && clip->root);
    ASSERT_EQ(clip->root->children.size(), 1u);
    auto* cp = std::get_if<std::shared_ptr<Path>>(&clip->root->children[0]);
    ASSERT_TRUE(cp && (*cp)->fill);
    EXPECT_EQ((*cp)->fill->rule, c.rule);
  }
}

TEST(SvgMasking, ClipPathUnitsRulesAndNesting) {
  auto d = must_parse(
      wrap("<clipPath id='inner'><rect width='5' height='5'/></clipPath>"
           "<clipPath id='c' clipPathUnits='objectBoundingBox' clip-path='url(#inner)' "
           "transform='scale(2)'>"
           "<rect width='0.5' height='0.5' clip-rule='evenodd' fill='red' stroke='blue'/>"
           "<g><rect width='1' height='1'/></g>"
           "<rect width='1' height='1' display='none'/><use href='#shape' display='none'/>"
           "<use href='#group'/> <!-- --> <title>t</title>"
           "<use href='#shape'/></clipPath>"
           "<circle id='shape' r='1'/><g id='group'><rect width='1' height='1'/></g>"
           "<g id='target' clip-path='url(#c)'><rect x='10' y='10' width='100' height='50'/></g>"
           "<g id='missing' clip-path='url(#nope)'><rect id='mr' width='1' height='1'/></g>"));
  ASSERT_TRUE(d);
  auto g = find_group(*d, "target");
  ASSERT_TRUE(g && g->clip_path);
  EXPECT_EQ(g->clip_path->transform, (Transform{200, 0, 0, 100, 20, 20}));
  // Neither the g child nor a use of a group is valid in a clip path; nothing undisplayed counts.
  ASSERT_EQ(g->clip_path->root->children.size(), 2u);
  auto p = std::get<std::shared_ptr<Path>>(g->clip_path->root->children[0]);
  EXPECT_EQ(p->fill->rule, FillRule::EvenOdd);
  EXPECT_FALSE(p->stroke);
  ASSERT_TRUE(g->clip_path->clip_path);
  // A link to a missing clip path is not applied.
  EXPECT_TRUE(find_path(*d, "mr").path);
  EXPECT_FALSE(find_group(*d, "missing"));  // no clip left: the group is folded away
}

// The bounding box of a group reaches every child, whichever child sets each edge: an
// objectBoundingBox clip path maps the unit square onto it.
TEST(SvgMasking, GroupBoundingBoxCoversEveryChild) {
  const struct {
    const char* children;
    Transform want;
  } cases[] = {
      {"<rect x='10' y='10' width='10' height='10'/><rect x='0' y='15' width='5' height='30'/>",
       {20, 0, 0, 35, 0, 10}},
      {"<rect x='0' y='15' width='5' height='30'/><rect x='10' y='10' width='10' height='10'/>",
       {20, 0, 0, 35, 0, 10}},
      {"<rect x='10' y='10' width='10' height='10'/><rect x='15' y='0' width='30' height='5'/>",
       {35, 0, 0, 20, 10, 0}},
      {"<rect x='15' y='0' width='30' height='5'/><rect x='10' y='10' width='10' height='10'/>",
       {35, 0, 0, 20, 10, 0}},
      {"<g transform='translate(5 5)'><rect width='10' height='10'/></g>"
       "<circle cx='40' cy='40' r='5'/>",
       {40, 0, 0, 40, 5, 5}},
  };
  for (const auto& c : cases) {
    auto d = must_parse(
        wrap(std::string("<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='1' "
                         "height='1'/></clipPath><g id='g' clip-path='url(#c)'>") +
             c.children + "</g>"));
    ASSERT_TRUE(d) << c.children;
    auto g = find_group(*d, "g");
    ASSERT_TRUE(g && g->clip_path) << c.children;
    EXPECT_EQ(g->clip_path->transform, c.want) << c.children;
  }
}

TEST(SvgMasking, SharedReferencesAreConvertedOnce) {
  // Enough references that converting each one again would pass the
  // instancing cap and drop content.
  std::string body = "<clipPath id='u'>";
  for (int i = 0; i < 100; ++i) body += "<rect width='5' height='5'/>";
  body +=
      "</clipPath><clipPath id='b' clipPathUnits='objectBoundingBox'><rect width='1' "
      "height='1'/></clipPath>";
  int n = int(kMaxUseInstances / 100) + 10;
  for (int i = 0; i < n; ++i) body += "<rect width='1' height='1' clip-path='url(#u)'/>";
  body += "<g id='b1' clip-path='url(#b)'><rect width='1' height='1'/></g>";
  body += "<g id='b2' clip-path='url(#b)'><rect width='2' height='2'/></g>";
  auto d = must_parse(wrap(body));
  ASSERT_TRUE(d);
  std::set<const ClipPath*> user_clips;
  int clipped = 0;
  walk(d->root, {}, [&](const Node& nd, const Transform&) {
    if (auto* g = std::get_if<std::shared_ptr<Group>>(&nd))
      if ((*g)->clip_path && (*g)->id.empty()) {
        ++clipped;
        user_clips.insert((*g)->clip_path.get());
        EXPECT_EQ((*g)->clip_path->root->children.size(), 100u);
      }
  });
  EXPECT_EQ(clipped, n);
  EXPECT_EQ(user_clips.size(), 1u);
  // Bounding-box clips depend on the element: one each.
  EXPECT_NE(find_group(*d, "b1")->clip_path, find_group(*d, "b2")->clip_path);
}

TEST(SvgMasking, MaskRectTypeAndNesting) {
  auto d = must_parse(
      wrap("<mask id='m2' mask-type='alpha'><rect width='1' height='1'/></mask>"
           "<mask id='m' mask='url(#m2)'><rect width='100' height='100' fill='white'/></mask>"
           "<mask id='u' maskUnits='userSpaceOnUse' x='1' y='2' width='3' height='4' "
           "maskContentUnits='objectBoundingBox'>"
           "<rect width='1' height='1'/></mask>"
           "<mask id='zero' width='0'/>"
           "<g id='a' mask='url(#m)'><rect x='10' y='10' width='100' height='50'/></g>"
           "<g id='b' mask='url(#u)'><rect x='10' y='10' width='100' height='50'/></g>"
           "<rect id='c' width='10' height='10' mask='url(#zero)'/>"));
  ASSERT_TRUE(d);
  auto a = find_group(*d, "a");
  ASSERT_TRUE(a && a->mask);
  EXPECT_EQ(a->mask->rect, (Rect{0, 5, 120, 65}));
  EXPECT_EQ(a->mask->kind, MaskType::Luminance);
  ASSERT_TRUE(a->mask->mask);
  EXPECT_EQ(a->mask->mask->kind, MaskType::Alpha);
  auto b = find_group(*d, "b");
  ASSERT_TRUE(b && b->mask);
  EXPECT_EQ(b->mask->rect, (Rect{1, 2, 4, 6}));
  auto content = std::get<std::shared_ptr<Group>>(b->mask->root->children[0]);
  EXPECT_EQ(content->transform, (Transform{100, 0, 0, 50, 10, 10}));
  EXPECT_FALSE(find_path(*d, "c").path);  // a mask with no area hides the element
}

TEST(SvgMasking, Filters) {
  auto d = must_parse(wrap(
      "<filter id='blur'><feGaussianBlur stdDeviation='4 2'/></filter>"
      "<filter id='shadow'><feDropShadow dx='3' dy='4' stdDeviation='2' flood-color='red' "
      "flood-opacity='0.5'/></filter>"
      "<filter id='two'><feGaussianBlur stdDeviation='1'/><feOffset dx='1'/></filter>"
      "<g id='a' filter='url(#blur)'><rect width='10' height='10'/></g>"
      "<g id='b' filter='url(#shadow)'><rect width='10' height='10'/></g>"
      "<g id='c' filter='url(#two)'><rect width='10' height='10'/></g>"
      "<g id='d' filter='blur(2px) drop-shadow(green 1 2 3)'><rect width='10' height='10'/></g>"
      "<g id='e' filter='blur(-1)'><rect width='10' height='10'/></g>"
      "<rect id='f' width='10' height='10' filter='url(#missing)'/>"));
  ASSERT_TRUE(d);
  auto a = find_group(*d, "a");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->filters.size(), 1u);
  auto blur = std::get<GaussianBlur>(a->filters[0]->primitives.at(0));
  EXPECT_EQ(blur.std_dev_x, 4);
  EXPECT_EQ(blur.std_dev_y, 2);
  EXPECT_EQ(a->filters[0]->rect, (Rect{-1, -1, 11, 11}));
  auto shadow = std::get<DropShadow>(find_group(*d, "b")->filters[0]->primitives.at(0));
  EXPECT_EQ(shadow.dx, 3);
  EXPECT_EQ(shadow.dy, 4);
  EXPECT_EQ(shadow.color, (Color{255, 0, 0}));
  EXPECT_EQ(shadow.opacity, 0.5f);
  auto c = find_group(*d, "c");
  ASSERT_EQ(c->filters.at(0)->primitives.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<UnsupportedPrimitive>(c->filters[0]->primitives[1]));
  auto dd = find_group(*d, "d");
  ASSERT_EQ(dd->filters.size(), 2u);
  // Each filter function draws in the box grown by a tenth of its size on every side.
  for (const auto& f : dd->filters) EXPECT_EQ(f->rect, (Rect{-1, -1, 11, 11}));
  auto fs = std::get<DropShadow>(dd->filters[1]->primitives.at(0));
  EXPECT_EQ(fs.color, (Color{0, 128, 0}));
  EXPECT_EQ(fs.std_dev_x, 3);
  // An invalid filter function list is ignored; a missing filter hides the element.
  auto e = find_group(*d, "e");
  EXPECT_TRUE(!e || e->filters.empty());
  EXPECT_FALSE(find_path(*d, "f").path);
}

TEST(SvgMarkers, ExpandedAtVerticesWithOrientation) {
  // The three properties set one by one, by the `marker` shorthand in a style attribute,
  // and by the shorthand in a style sheet.
  const std::pair<const char*, const char*> ways[] = {
      {"", "marker-start='url(#m)' marker-mid='url(#m)' marker-end='url(#m)'"},
      {"", "style='marker: url(#m)'"},
      {"<style>#p { marker: url(#m) }</style>", ""},
  };
  for (auto [sheet, attrs] : ways) {
    SCOPED_TRACE(std::string(sheet) + attrs);
    auto d = must_parse(
        wrap(std::string(sheet) +
             "<marker id='m' markerWidth='4' markerHeight='4' refX='2' refY='2' orient='auto'>"
             "<rect id='mk' width='4' height='4'/></marker>"
             "<path id='p' d='M 10 10 L 50 10 L 50 50' stroke='black' stroke-width='2' " +
             attrs + "/>"));
    ASSERT_TRUE(d);
    std::vector<zav::geom::Rect> boxes;
    walk(d->root, d->root.transform, [&](const Node& n, const Transform& t) {
      if (auto* p = std::get_if<std::shared_ptr<Path>>(&n))
        if ((*p)->id == "mk") boxes.push_back(doc_bounds({*p, t}));
    });
    ASSERT_EQ(boxes.size(), 3u);
    // Scaled by the stroke width (8 × 8), centred on each vertex; the middle one
    // is rotated by 45 degrees.
    EXPECT_NEAR(boxes[0].x0, 6, 1e-9);
    EXPECT_NEAR(boxes[0].x1, 14, 1e-9);
    EXPECT_NEAR(boxes[1].width(), 8 * std::sqrt(2.0), 1e-9);
    EXPECT_NEAR((boxes[2].y0 + boxes[2].y1) / 2, 50, 1e-9);
  }
}

// Where markers land on each kind of segment, and which way they turn with orient='auto':
// a curve leaves towards its first control point that differs from the start and arrives
// from the last one that differs from the end; an inner vertex takes the bisector of the
// two directions; a closed subpath's first and last vertices join its closing and first
// segments; an arc is one segment however many curves it takes.
TEST(SvgMarkers, PlacedAndTurnedOnEverySegmentKind) {
  struct Mark {
    double x, y, angle;
  };
  const struct {
    const char* d;
    std::vector<Mark> marks;
  } cases[] = {
      {"M 10 10 Q 10 30 30 30 L 30 50", {{10, 10, 90}, {30, 30, 45}, {30, 50, 90}}},
      {"M 10 10 Q 10 10 30 30", {{10, 10, 45}, {30, 30, 45}}},
      {"M 10 10 T 30 30 T 50 10", {{10, 10, 45}, {30, 30, 45}, {50, 10, -90}}},
      {"M 10 10 C 10 10 30 10 30 30", {{10, 10, 0}, {30, 30, 90}}},
      {"M 10 10 C 10 30 30 30 30 30", {{10, 10, 90}, {30, 30, 0}}},
      {"M 10 10 C 10 10 30 30 30 30", {{10, 10, 45}, {30, 30, 45}}},
      {"M 10 10 L 30 10 L 30 30 Z",
       {{10, 10, -67.5}, {30, 10, 45}, {30, 30, 157.5}, {10, 10, -67.5}}},
      // The same square the other way round: the start bisects a turn across the left-pointing
      // direction.
      {"M 10 10 L 10 30 L 30 30 Z",
       {{10, 10, 157.5}, {10, 30, 45}, {30, 30, -67.5}, {10, 10, 157.5}}},
      {"M 10 10 L 30 10 M 50 50 L 50 70", {{10, 10, 0}, {30, 10, 0}, {50, 50, 90}, {50, 70, 90}}},
      {"M 10 10 A 10 10 0 0 1 30 10 L 30 30", {{10, 10, -90}, {30, 10, 90}, {30, 30, 90}}},
      // A close of no length (the last line already came back to the start): the last
      // line's end turns along that line, and the close's vertex, as in any closed subpath,
      // between the last line and the first.
      {"M 10 10 L 30 10 L 30 30 L 10 10 Z",
       {{10, 10, -67.5}, {30, 10, 45}, {30, 30, 157.5}, {10, 10, -135}, {10, 10, -67.5}}},
      // A path of no length, or a lone move, has no direction: its markers stand unturned.
      {"M 10 10 L 10 10", {{10, 10, 0}, {10, 10, 0}}},
      {"M 10 10 L 10 30 M 50 50", {{10, 10, 90}, {10, 30, 90}, {50, 50, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    auto d = must_parse(wrap(std::string("<marker id='m' markerUnits='userSpaceOnUse' "
                                         "overflow='visible' orient='auto'>"
                                         "<rect id='mk' width='4' height='1'/></marker>"
                                         "<path d='") +
                             c.d + "' fill='none' stroke='black' style='marker: url(#m)'/>"));
    ASSERT_TRUE(d);
    std::vector<Mark> got;
    walk(d->root, d->root.transform, [&](const Node& n, const Transform& t) {
      if (auto* p = std::get_if<std::shared_ptr<Path>>(&n); p && (*p)->id == "mk")
        got.push_back({t.e, t.f, std::atan2(t.b, t.a) * 180 / 3.14159265358979323846});
    });
    ASSERT_EQ(got.size(), c.marks.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x, c.marks[i].x, 1e-6) << i;
      EXPECT_NEAR(got[i].y, c.marks[i].y, 1e-6) << i;
      EXPECT_NEAR(got[i].angle, c.marks[i].angle, 1e-6) << i;
    }
  }
}

// A marker's orient: an angle in degrees (bare or with a unit), gradians, radians or turns;
// auto follows the path, auto-start-reverse turns the start marker round; anything else
// leaves the marker unturned.
TEST(SvgMarkers, OrientTakesEveryAngleUnit) {
  const struct {
    const char* orient;
    double degrees;
  } cases[] = {
      {"30", 30},
      {"30deg", 30},
      {" 30 deg ", 30},
      {"100grad", 90},
      {"1.5rad", 85.943669},
      {"0.25turn", 90},
      {"-0.125turn", -45},
      {"auto", 45},
      {"auto-start-reverse", -135},
      {"30px", 0},
      {"30rads", 0},
      {"30%", 0},
      {"30 turns", 0},
      {"abc", 0},
  };
  for (const auto& c : cases) {
    auto d = must_parse(wrap(std::string("<marker id='m' markerUnits='userSpaceOnUse' "
                                         "overflow='visible' orient='") +
                             c.orient +
                             "'><rect id='mk' width='4' height='1'/></marker>"
                             "<path d='M 20 20 L 40 40' stroke='black' marker-start='url(#m)'/>"));
    ASSERT_TRUE(d);
    auto f = find_path(*d, "mk");
    ASSERT_TRUE(f.path) << c.orient;
    const Transform& t = f.transform;
    EXPECT_NEAR(std::atan2(t.b, t.a) * 180 / 3.14159265358979323846, c.degrees, 1e-6) << c.orient;
  }
}

TEST(SvgMarkers, OverflowClipsByDefaultAndInheritsFromTheParent) {
  // With a `parent`, the marker sits in it inside defs, so only the marker's viewport can clip.
  auto clipped = [](const std::string& marker_attrs, const std::string& root_attrs,
                    const std::string& parent = "") {
    std::string marker = "<marker id='m' markerWidth='4' markerHeight='4' " + marker_attrs +
                         "><rect width='9' height='9'/></marker>";
    if (!parent.empty()) marker = "<defs><" + parent + ">" + marker + "</" + parent + "></defs>";
    auto d = must_parse(wrap(
        marker + "<path d='M 10 10 L 50 10' stroke='black' marker-start='url(#m)'/>", root_attrs));
    int clips = 0;
    walk(d->root, d->root.transform, [&](const Node& n, const Transform&) {
      if (auto* g = std::get_if<std::shared_ptr<Group>>(&n)) clips += (*g)->clip_path != nullptr;
    });
    return clips > 0;
  };
  EXPECT_TRUE(clipped("", ""));
  EXPECT_FALSE(clipped("overflow='visible'", ""));
  // `inherit` takes the parent's computed value: the root's initial value is visible.
  EXPECT_FALSE(clipped("overflow='inherit'", ""));
  EXPECT_TRUE(clipped("overflow='inherit'", "overflow='hidden'"));
  EXPECT_FALSE(clipped("overflow='inherit'", "overflow='visible'"));
  // A parent without a value: viewports (inner svg, symbol, pattern, marker) compute hidden,
  // every other element visible.
  const struct {
    const char* parent;
    bool clips;
  } parents[] = {
      {"g", false},      {"linearGradient", false}, {"radialGradient", false},
      {"filter", false}, {"mask", false},           {"clipPath", false},
      {"svg", true},     {"symbol", true},          {"pattern", true},
      {"marker", true},
  };
  for (const auto& p : parents)
    EXPECT_EQ(clipped("overflow='inherit'", "", p.parent), p.clips) << p.parent;
}

// A marker's viewport: markerWidth and markerHeight (3 by default; none when either is not
// positive), scaled by the stroke width unless in user space, placed so the reference point
// (through the viewBox) sits on the vertex; the content is mapped by the viewBox.
TEST(SvgMarkers, ViewportSizeUnitsReferencePointAndViewBox) {
  const struct {
    const char* attrs;
    zav::geom::Rect clip, content;  // document space; clip x1 0: no marker
  } cases[] = {
      {"", {10, 20, 16, 26}, {10, 20, 210, 220}},
      {"markerWidth='5' markerHeight='4'", {10, 20, 20, 28}, {10, 20, 210, 220}},
      {"refX='1' refY='2'", {8, 16, 14, 22}, {8, 16, 208, 216}},
      {"markerUnits='userSpaceOnUse' markerWidth='5' markerHeight='4'",
       {10, 20, 15, 24},
       {10, 20, 110, 120}},
      {"markerUnits='strokeWidth' markerWidth='5' markerHeight='4'",
       {10, 20, 20, 28},
       {10, 20, 210, 220}},
      {"viewBox='0 0 10 10' markerWidth='5' markerHeight='4' refX='5' refY='5'",
       {5, 16, 15, 24},
       {6, 16, 86, 96}},
      {"viewBox='0 0 10 10' preserveAspectRatio='none' markerWidth='5' markerHeight='4'",
       {10, 20, 20, 28},
       {10, 20, 110, 100}},
      {"markerWidth='0'", {}, {}},
      {"markerHeight='-1'", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrs);
    auto d = must_parse(wrap(std::string("<marker id='m' ") + c.attrs +
                             "><rect id='mk' width='100' height='100'/></marker>"
                             "<path d='M 10 20 L 50 20' stroke='black' stroke-width='2' "
                             "marker-start='url(#m)'/>"));
    ASSERT_TRUE(d);
    auto mk = find_path(*d, "mk");
    std::vector<zav::geom::Rect> clips;
    walk(d->root, d->root.transform, [&](const Node& n, const Transform& t) {
      auto* g = std::get_if<std::shared_ptr<Group>>(&n);
      if (!g || !(*g)->clip_path) return;
      const Transform ct = t * (*g)->transform * (*g)->clip_path->transform;
      walk(*(*g)->clip_path->root, ct, [&](const Node& cn, const Transform& u) {
        if (auto* p = std::get_if<std::shared_ptr<Path>>(&cn)) clips.push_back(doc_bounds({*p, u}));
      });
    });
    if (c.clip.x1 == 0) {
      EXPECT_FALSE(mk.path);
      EXPECT_TRUE(clips.empty());
      continue;
    }
    ASSERT_TRUE(mk.path);
    ASSERT_EQ(clips.size(), 1u);
    const zav::geom::Rect got[] = {clips[0], doc_bounds(mk)};
    const zav::geom::Rect want[] = {c.clip, c.content};
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(got[i].x0, want[i].x0, 1e-9) << i;
      EXPECT_NEAR(got[i].y0, want[i].y0, 1e-9) << i;
      EXPECT_NEAR(got[i].x1, want[i].x1, 1e-9) << i;
      EXPECT_NEAR(got[i].y1, want[i].y1, 1e-9) << i;
    }
  }
}

// What a fill value paints, and at what opacity: colours with their alpha, currentColor,
// references with and without a fallback, invalid values ignored in favour of the parent's;
// fill-opacity as a number or a percentage, clamped, inherited past invalid values.
TEST(SvgPaint, FillValuesFallbacksAndOpacity) {
  enum Kind { None, Solid, Linear };
  const Color blue{0, 0, 255}, red{255, 0, 0}, lime{0, 255, 0}, black{};
  const float half = 128 / 255.0f;
  const struct {
    const char* attrs;
    Kind kind;
    Color color;
    float opacity;
  } cases[] = {
      {"", Solid, blue, 0.4f},
      {"fill='inherit'", Solid, blue, 0.4f},
      {"fill='bogus'", Solid, blue, 0.4f},
      {"fill='none'", None, {}, 0},
      {"fill='rgba(255, 0, 0, 0.5)'", Solid, red, 0.2f},
      {"fill='currentColor'", Solid, lime, 0.4f * half},
      {"fill='url(#missing)'", None, {}, 0},
      {"fill='url(#missing) red'", Solid, red, 0.4f},
      {"fill='url(#missing) none'", None, {}, 0},
      {"fill='url(#missing) currentColor'", Solid, lime, 0.4f * half},
      {"fill='url(#missing) bogus'", None, {}, 0},
      {"fill='url(#other)'", None, {}, 0},
      {"fill='url(#other) red'", Solid, red, 0.4f},
      {"fill='url(#lg)'", Linear, {}, 0.4f},
      {"fill='url( \"#lg\" ) red'", Linear, {}, 0.4f},
      {"fill='url(#one)'", Solid, red, 0.2f},
      {"fill-opacity='25%'", Solid, blue, 0.25f},
      {"fill-opacity='0.75'", Solid, blue, 0.75f},
      {"fill-opacity='-1'", Solid, blue, 0},
      {"fill-opacity='2'", Solid, blue, 1},
      {"fill-opacity='bogus'", Solid, blue, 0.4f},
      {"fill-opacity='0.5px'", Solid, blue, 0.4f},
      {"fill-opacity='inherit'", Solid, blue, 0.4f},
      {"style='fill-opacity: 10%'", Solid, blue, 0.1f},
      {"fill='black' fill-opacity='0.5'", Solid, black, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attrs);
    auto d = must_parse(
        wrap(std::string("<linearGradient id='lg'><stop stop-color='red'/><stop offset='1'/>"
                         "</linearGradient><linearGradient id='one'><stop stop-color='red' "
                         "stop-opacity='0.5'/></linearGradient><rect id='other' width='1' "
                         "height='1'/><g fill='blue' fill-opacity='0.4' color='#00ff0080'>"
                         "<rect id='r' width='10' height='10' ") +
             c.attrs + "/></g>"));
    ASSERT_TRUE(d);
    auto p = find_path(*d, "r").path;
    if (c.kind == None) {
      EXPECT_TRUE(!p || !p->fill);
      continue;
    }
    ASSERT_TRUE(p && p->fill);
    EXPECT_NEAR(p->fill->opacity, c.opacity, 1e-6);
    if (c.kind == Linear) {
      EXPECT_TRUE(std::holds_alternative<std::shared_ptr<LinearGradient>>(p->fill->paint));
    } else {
      ASSERT_TRUE(std::holds_alternative<Color>(p->fill->paint));
      EXPECT_EQ(fill_color(*p), c.color);
    }
  }
}

// paint-order: the order of fill, stroke and markers (what is left out follows in the usual
// order; an unknown or repeated keyword makes the value invalid). Markers between the two
// paints split the path; when only one paint is drawn, markers stay on the side of it the
// order gives.
TEST(SvgPaint, PaintOrderPlacesFillStrokeAndMarkers) {
  const struct {
    const char* order;
    const char* attrs;
    const char* drawn;  // paths in drawing order: f fill, s stroke, fs / sf both, m a marker
  } cases[] = {
      {"", "", "fs m"},
      {"normal", "", "fs m"},
      {"stroke", "", "sf m"},
      {"markers", "", "m fs"},
      {"markers stroke", "", "m sf"},
      {"fill markers", "", "f m s"},
      {"stroke markers", "", "s m f"},
      {" stroke  markers\tfill ", "", "s m f"},
      {"fill stroke markers", "", "fs m"},
      {"fill fill", "", "fs m"},
      {"stroke bogus", "", "fs m"},
      {"fill markers", "stroke='none'", "f m"},
      {"fill markers", "fill='none'", "m s"},
      {"stroke markers", "fill='none'", "s m"},
      {"stroke markers", "stroke='none'", "m f"},
      {"markers", "fill='none' stroke='none'", "m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.order) + " | " + c.attrs);
    auto d = must_parse(
        wrap(std::string("<marker id='m' overflow='visible'><rect id='mk' width='1' height='1'/>"
                         "</marker><path id='p' d='M 10 10 L 50 10' fill='red' stroke='blue' "
                         "marker-end='url(#m)' ") +
             (*c.order ? std::string("paint-order='") + c.order + "' " : std::string()) + c.attrs +
             "/>"));
    ASSERT_TRUE(d);
    std::string drawn;
    walk(d->root, d->root.transform, [&](const Node& n, const Transform&) {
      auto* p = std::get_if<std::shared_ptr<Path>>(&n);
      if (!p) return;
      const Path& path = **p;
      if (!drawn.empty()) drawn += ' ';
      if (path.id == "mk")
        drawn += 'm';
      else if (path.fill && path.stroke)
        drawn += path.paint_order == PaintOrder::FillAndStroke ? "fs" : "sf";
      else
        drawn += path.fill ? "f" : "s";
    });
    EXPECT_EQ(drawn, c.drawn);
  }
}

// shape-rendering: crispEdges and optimizeSpeed turn anti-aliasing off, on the element or
// inherited; every other value keeps it.
TEST(SvgPaint, ShapeRenderingTurnsAntiAliasingOff) {
  const struct {
    const char* outer;
    const char* own;
    bool anti_alias;
  } cases[] = {
      {"", "", true},
      {"", "shape-rendering='auto'", true},
      {"", "shape-rendering='geometricPrecision'", true},
      {"", "shape-rendering='crispEdges'", false},
      {"", "shape-rendering=' optimizeSpeed '", false},
      {"", "style='shape-rendering: crispEdges'", false},
      {"shape-rendering='crispEdges'", "", false},
      {"shape-rendering='crispEdges'", "shape-rendering='auto'", true},
      {"shape-rendering='optimizeSpeed'", "shape-rendering='inherit'", false},
      {"", "shape-rendering='bogus'", true},
  };
  for (const auto& c : cases) {
    auto d = must_parse(wrap(std::string("<g ") + c.outer + "><rect id='r' width='5' height='5' " +
                             c.own + "/></g>"));
    ASSERT_TRUE(d);
    auto p = find_path(*d, "r").path;
    ASSERT_TRUE(p) << c.outer << " | " << c.own;
    EXPECT_EQ(p->anti_alias, c.anti_alias) << c.outer << " | " << c.own;
  }
}

// Gradient stops: offsets as numbers or percentages, clamped to 0..1 and never below the
// previous stop's (an invalid offset is 0); stop-color with its alpha, currentColor,
// `inherit` from the gradient (it is not inherited otherwise); stop-opacity as a number or
// a percentage, an invalid one 1.
TEST(SvgPaint, GradientStopOffsetsColoursAndOpacity) {
  const struct {
    std::vector<std::string> stops;
    std::vector<Stop> want;
  } cases[] = {
      {{"offset='-1'", "offset='0.25'", "offset='50%'", "offset='0.5px'", "offset='0.4'",
        "offset=' 2 '"},
       {{0, {}, 1}, {0.25f, {}, 1}, {0.5f, {}, 1}, {0.5f, {}, 1}, {0.5f, {}, 1}, {1, {}, 1}}},
      {{"stop-color='red' stop-opacity='0.5'", "stop-color='rgba(0,0,255,0.5)' stop-opacity='50%'",
        "style='stop-color: lime; stop-opacity: 2'", "stop-color='bogus' stop-opacity='bogus'"},
       {{0, {255, 0, 0}, 0.5f}, {0, {0, 0, 255}, 0.25f}, {0, {0, 255, 0}, 1}, {0, {}, 1}}},
      {{"stop-color='currentColor' color='#00ff0080'", "stop-color='inherit'", ""},
       {{0, {0, 255, 0}, 128 / 255.0f}, {0, {255, 255, 0}, 1}, {0, {}, 1}}},
  };
  for (const auto& c : cases) {
    std::string stops;
    for (const auto& s : c.stops) stops += "<stop " + s + "/>";
    auto d = must_parse(wrap("<linearGradient id='g' stop-color='yellow'>" + stops +
                             "</linearGradient><rect id='r' width='10' height='10' "
                             "fill='url(#g)'/>"));
    ASSERT_TRUE(d);
    auto p = find_path(*d, "r").path;
    ASSERT_TRUE(p && p->fill);
    const auto& got = std::get<std::shared_ptr<LinearGradient>>(p->fill->paint)->stops;
    ASSERT_EQ(got.size(), c.want.size()) << c.stops[0];
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_FLOAT_EQ(got[i].offset, c.want[i].offset) << c.stops[i];
      EXPECT_EQ(got[i].color, c.want[i].color) << c.stops[i];
      EXPECT_NEAR(got[i].opacity, c.want[i].opacity, 1e-6) << c.stops[i];
    }
  }
  // A gradient without stops of its own, whatever else it holds, takes those it links to.
  auto d = must_parse(
      wrap("<linearGradient id='base'><stop stop-color='red'/><stop offset='1' "
           "stop-color='blue'/></linearGradient><linearGradient id='g' href='#base'><desc>d</desc>"
           "<rect width='1' height='1'/><foo/></linearGradient><rect id='r' width='10' "
           "height='10' fill='url(#g)'/>"));
  ASSERT_TRUE(d);
  auto p = find_path(*d, "r").path;
  ASSERT_TRUE(p && p->fill);
  const auto& linked = std::get<std::shared_ptr<LinearGradient>>(p->fill->paint)->stops;
  ASSERT_EQ(linked.size(), 2u);
  EXPECT_EQ(linked[0].color, (Color{255, 0, 0}));
  EXPECT_EQ(linked[1].color, (Color{0, 0, 255}));
  EXPECT_EQ(linked[1].offset, 1);
}

// orient='auto' at the start of a path: the first subpath's first direction, bisected with
// its closing segment's when that subpath is closed, whatever the later subpaths are.
TEST(SvgMarkers, StartOfAClosedFirstSubpathBisectsItsClosingSegment) {
  const struct {
    const char* d;
    double degrees;
  } cases[] = {
      {"M 10 10 L 50 10 L 50 50", 0},
      {"M 10 10 L 50 10 L 50 50 Z", -67.5},
      {"M 10 10 L 50 10 L 50 50 Z M 100 100 L 150 100", -67.5},
      {"M 10 10 L 50 10 L 50 50 M 100 100 L 150 100 L 150 150 Z", 0},
  };
  for (const auto& c : cases) {
    auto d = must_parse(wrap(std::string("<marker id='m' markerUnits='userSpaceOnUse' "
                                         "overflow='visible' orient='auto'><rect id='mk' "
                                         "width='4' height='1'/></marker><path d='") +
                             c.d + "' stroke='black' marker-start='url(#m)'/>"));
    ASSERT_TRUE(d);
    auto f = find_path(*d, "mk");
    ASSERT_TRUE(f.path) << c.d;
    EXPECT_NEAR(std::atan2(f.transform.b, f.transform.a) * 180 / 3.14159265358979323846, c.degrees,
                1e-9)
        << c.d;
  }
}

// Filter regions and primitives, written out as text: the region, then per primitive its
// kind and numbers; "hidden" when the element is not drawn, "" when no filter applies.
std::string filters_of(const std::string& defs, const std::string& filter) {
  auto d = must_parse(wrap(defs + "<g id='g' filter='" + filter +
                           "' color='#00ff0080'><rect id='r' x='10' y='20' width='100' "
                           "height='50'/></g>"));
  if (!d) return "parse error";
  if (!find_path(*d, "r").path) return "hidden";
  auto g = find_group(*d, "g");
  std::ostringstream out;
  for (const auto& f : g ? g->filters : std::vector<std::shared_ptr<Filter>>{}) {
    out << (out.tellp() > 0 ? " | " : "") << f->rect.x0 << " " << f->rect.y0 << " " << f->rect.x1
        << " " << f->rect.y1 << (f->linear_rgb ? " linear" : " srgb");
    for (const auto& p : f->primitives) {
      if (auto* b = std::get_if<GaussianBlur>(&p))
        out << ", blur " << b->std_dev_x << " " << b->std_dev_y;
      if (auto* s = std::get_if<DropShadow>(&p))
        out << ", shadow " << s->dx << " " << s->dy << " " << s->std_dev_x << " " << s->std_dev_y
            << " " << int(s->color.r) << "," << int(s->color.g) << "," << int(s->color.b) << " "
            << std::round(s->opacity * 1000) / 1000;
      if (auto* u = std::get_if<UnsupportedPrimitive>(&p)) out << ", other " << u->name;
    }
  }
  return out.str();
}

// Filter elements: the region in bounding-box or user units (by default the box grown by a
// tenth on every side), blur and drop shadow primitives with their defaults, scaled by the
// box in bounding-box primitive units, their flood colour (currentColor of the primitive,
// not of the filtered element) and opacity, and the colour space.
TEST(SvgMasking, FilterRegionsAndPrimitives) {
  const struct {
    const char* filter;  // attributes, then primitives
    const char* prims;
    const char* want;
  } cases[] = {
      {"", "<feGaussianBlur stdDeviation='3'/>", "0 15 120 75 linear, blur 3 3"},
      {"", "<feGaussianBlur stdDeviation='3 1' color-interpolation-filters='sRGB'/>",
       "0 15 120 75 srgb, blur 3 1"},
      {"", "<feGaussianBlur stdDeviation='-1'/>", "0 15 120 75 linear, blur 0 0"},
      {"", "<feGaussianBlur stdDeviation='1 2 3'/>", "0 15 120 75 linear, blur 0 0"},
      {"", "<feGaussianBlur stdDeviation='0 2'/>", "0 15 120 75 linear, blur 0 2"},
      {"", "<feGaussianBlur stdDeviation='2 -1'/>", "0 15 120 75 linear, blur 0 0"},
      {"primitiveUnits='objectBoundingBox'", "<feGaussianBlur stdDeviation='0.1'/>",
       "0 15 120 75 linear, blur 10 5"},
      {"filterUnits='userSpaceOnUse' x='1' y='2' width='30' height='40'", "", "1 2 31 42 linear"},
      {"x='0' y='0' width='1' height='1'", "", "10 20 110 70 linear"},
      {"x='10%' width='50%'", "", "20 15 70 75 linear"},
      {"width='0'", "", "hidden"},
      {"", "<feDropShadow/>", "0 15 120 75 linear, shadow 2 2 2 2 0,0,0 1"},
      {"",
       "<feDropShadow dx='-3' dy='4' stdDeviation='1 2' flood-color='currentColor' "
       "flood-opacity='50%' color='#00ff0080'/>",
       "0 15 120 75 linear, shadow -3 4 1 2 0,255,0 0.251"},
      {"", "<feDropShadow stdDeviation='0'/>", "0 15 120 75 linear, shadow 2 2 0 0 0,0,0 1"},
      {"", "<feDropShadow dx='x' flood-color='bogus' flood-opacity='2'/>",
       "0 15 120 75 linear, shadow 2 2 2 2 0,0,0 1"},
      {"", "<feDropShadow flood-color='rgba(0,0,255,0.5)' flood-opacity='0.5'/>",
       "0 15 120 75 linear, shadow 2 2 2 2 0,0,255 0.25"},
      {"primitiveUnits='objectBoundingBox'", "<feDropShadow/>",
       "0 15 120 75 linear, shadow 200 100 200 100 0,0,0 1"},
      {"primitiveUnits='objectBoundingBox'", "<feDropShadow dx='0.1' stdDeviation='0.02'/>",
       "0 15 120 75 linear, shadow 10 100 2 1 0,0,0 1"},
      {"", "<feOffset/><feGaussianBlur/>", "0 15 120 75 linear, other feOffset, blur 0 0"},
      // Only fe elements are primitives: descriptions and unknown elements are passed over.
      {"", "<title>t</title><desc>d</desc><metadata/><foo/><fe/><feGaussianBlur stdDeviation='1'/>",
       "0 15 120 75 linear, blur 1 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(filters_of(std::string("<filter id='f' ") + c.filter + ">" + c.prims + "</filter>",
                         "url(#f)"),
              c.want)
        << c.filter << " | " << c.prims;
}

// Filter functions: blur() with a length (none is 0), drop-shadow() with two or three
// lengths and a colour in any place (currentColor by default); anything else in the list
// makes it invalid and ignored; a missing filter hides the element.
TEST(SvgMasking, FilterFunctions) {
  const std::pair<const char*, const char*> cases[] = {
      {"none", ""},
      {"blur()", "0 15 120 75 srgb, blur 0 0"},
      {"blur(2px)", "0 15 120 75 srgb, blur 2 2"},
      {"blur(1in)", "0 15 120 75 srgb, blur 96 96"},
      {"blur(0.5)", "0 15 120 75 srgb, blur 0.5 0.5"},
      {"blur(0)", "0 15 120 75 srgb, blur 0 0"},
      {"blur(1) blur(2)", "0 15 120 75 srgb, blur 1 1 | 0 15 120 75 srgb, blur 2 2"},
      {"drop-shadow(1 2)", "0 15 120 75 srgb, shadow 1 2 0 0 0,255,0 0.502"},
      {"drop-shadow(red 1 2 3)", "0 15 120 75 srgb, shadow 1 2 3 3 255,0,0 1"},
      {"drop-shadow(-1 -2 0.5)", "0 15 120 75 srgb, shadow -1 -2 0.5 0.5 0,255,0 0.502"},
      {"drop-shadow(rgb(255, 0, 0) 1 2)", "0 15 120 75 srgb, shadow 1 2 0 0 255,0,0 1"},
      {"drop-shadow(1px 2 3 rgba(0, 0, 255, 0.5))", "0 15 120 75 srgb, shadow 1 2 3 3 0,0,255 0.5"},
      {"grayscale(1)", "0 15 120 75 srgb, other grayscale"},
      {"blur(-1)", ""},
      {"blur(10%)", ""},
      {"blur(1", ""},
      {"drop-shadow(1)", ""},
      {"drop-shadow(1 2 3 4)", ""},
      {"drop-shadow(1 2 -3)", ""},
      {"drop-shadow(1 2 5%)", ""},
      {"drop-shadow(1 2 bogus)", ""},
      {"url(#missing)", "hidden"},
      {"url(#r)", "hidden"},
  };
  for (const auto& [filter, want] : cases) EXPECT_EQ(filters_of("", filter), want) << filter;
}

// A group with a filter or a mask, or isolation='isolate', is drawn as an isolated layer.
TEST(SvgMasking, FiltersMasksAndIsolationIsolateTheGroup) {
  const std::pair<const char*, bool> cases[] = {
      {"filter='blur(1)'", true},
      {"mask='url(#m)'", true},
      {"isolation='isolate'", true},
      {"opacity='0.5'", false},
      {"opacity='0.5' isolation='auto'", false},
  };
  for (const auto& [attrs, isolated] : cases) {
    auto d = must_parse(wrap(std::string("<mask id='m'><rect width='100' height='100' "
                                         "fill='white'/></mask><g id='g' ") +
                             attrs + "><rect width='10' height='10'/></g>"));
    ASSERT_TRUE(d);
    auto g = find_group(*d, "g");
    ASSERT_TRUE(g) << attrs;
    EXPECT_EQ(g->isolate, isolated) << attrs;
  }
}

// A mask or filter that needs the bounding box, for its region or its content, hides an
// element whose box has no width; one wholly in user space still applies.
TEST(SvgMasking, BoundingBoxUnitsOnAnEmptyBoxHideTheElement) {
  const struct {
    const char* defs;
    const char* use;
    bool drawn;
  } cases[] = {
      {"<mask id='x'><rect width='1' height='1' fill='white'/></mask>", "mask", false},
      {"<mask id='x' maskUnits='userSpaceOnUse' maskContentUnits='objectBoundingBox'>"
       "<rect width='1' height='1' fill='white'/></mask>",
       "mask", false},
      {"<mask id='x' maskUnits='userSpaceOnUse'><rect width='100' height='100' fill='white'/>"
       "</mask>",
       "mask", true},
      {"<filter id='x'><feGaussianBlur stdDeviation='1'/></filter>", "filter", false},
      {"<filter id='x' filterUnits='userSpaceOnUse' primitiveUnits='objectBoundingBox'>"
       "<feGaussianBlur stdDeviation='1'/></filter>",
       "filter", false},
      {"<filter id='x' filterUnits='userSpaceOnUse'><feGaussianBlur stdDeviation='1'/></filter>",
       "filter", true},
      {"<clipPath id='x' clipPathUnits='objectBoundingBox'><rect width='1' height='1'/>"
       "</clipPath>",
       "clip-path", false},
      {"<clipPath id='x'><rect width='100' height='100'/></clipPath>", "clip-path", true},
      // A mask's own mask, or a clip path's own clip path, in box units hides the element too.
      {"<mask id='in'><rect width='1' height='1' fill='white'/></mask><mask id='x' "
       "maskUnits='userSpaceOnUse' mask='url(#in)'><rect width='100' height='100' "
       "fill='white'/></mask>",
       "mask", false},
      {"<clipPath id='in' clipPathUnits='objectBoundingBox'><rect width='1' height='1'/>"
       "</clipPath><clipPath id='x' clip-path='url(#in)'><rect width='100' height='100'/>"
       "</clipPath>",
       "clip-path", false},
      {"<clipPath id='in'><rect width='100' height='100'/></clipPath><clipPath id='x' "
       "clip-path='url(#in)'><rect width='100' height='100'/></clipPath>",
       "clip-path", true},
  };
  for (const auto& c : cases) {
    auto d = must_parse(wrap(std::string(c.defs) + "<line id='l' x1='10' x2='10' y2='50' " +
                             "stroke='black' " + c.use + "='url(#x)'/>"));
    ASSERT_TRUE(d);
    EXPECT_EQ(bool(find_path(*d, "l").path), c.drawn) << c.defs;
  }
}

}  // namespace

// Conversion of SVG documents for svg nodes: errors, gzip input, the colour
// override, named images, masks, filters and revisions.
#include "engine_core/svg.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "geom/path_ops.h"

namespace {

using namespace engine_core::svg;
using engine_core::Color;
using engine_core::Result;

std::string gzip(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Wraps `parse_full` with a null second argument. When no image map is given it builds a fresh
// empty `NamedImages`, so `parse_full` always receives a non-null map. The colour override
// defaults to none.
Result<std::shared_ptr<const SvgDocument>> parse_doc(std::string_view data,
                                                     std::shared_ptr<const NamedImages> images = {},
                                                     std::optional<Color> colour = std::nullopt) {
  return SvgDocument::parse_full(data, nullptr,
                                 images ? images : std::make_shared<const NamedImages>(), colour);
}

// Records a failure unless the group has exactly one child. `std::get` throws `bad_variant_access`
// if that child is not an `SvgGroup`, which also fails the test.
const SvgGroup& only_group(const SvgGroup& g) {
  EXPECT_EQ(g.children.size(), 1u);
  return std::get<SvgGroup>(g.children.at(0).v);
}

// The first path found in document order.
const SvgPath* first_path(const SvgGroup& g) {
  // Depth first: a path nested in an earlier group is found before a path that is a later sibling.
  // Only `SvgGroup` children are entered, so paths held in mask, clip or pattern content are not
  // searched from here.
  for (const auto& c : g.children) {
    if (const auto* p = std::get_if<std::unique_ptr<SvgPath>>(&c.v)) return p->get();
    if (const auto* sub = std::get_if<SvgGroup>(&c.v))
      if (const SvgPath* p = first_path(*sub)) return p;
  }
  return nullptr;
}

// Appends paths in the same depth-first document order as `first_path`. Mask and pattern content
// is reached only by passing that content group in directly, as the mask test does.
void all_paths(const SvgGroup& g, std::vector<const SvgPath*>& out) {
  for (const auto& c : g.children) {
    if (const auto* p = std::get_if<std::unique_ptr<SvgPath>>(&c.v)) out.push_back(p->get());
    if (const auto* sub = std::get_if<SvgGroup>(&c.v)) all_paths(*sub, out);
  }
}

// Pre-order search, so the starting group itself can match. The predicate is a plain function
// pointer, so callers must pass captureless lambdas.
const SvgGroup* find_group(const SvgGroup& g, bool (*pred)(const SvgGroup&)) {
  if (pred(g)) return &g;
  for (const auto& c : g.children)
    if (const auto* sub = std::get_if<SvgGroup>(&c.v))
      if (const SvgGroup* f = find_group(*sub, pred)) return f;
  return nullptr;
}

// The first path's fill must hold a plain `Color`; `std::get` throws if it is a gradient or
// pattern. When there is no path or no fill, a default `Color` is returned after the failure is
// recorded, so a loop over cases keeps going.
Color fill_colour(const SvgGroup& root) {
  const SvgPath* p = first_path(root);
  EXPECT_TRUE(p && p->fill);
  return p && p->fill ? std::get<Color>(*p->fill) : Color{};
}

// Each malformed input must come back as an error result whose message starts with the expected
// prefix, without advancing the global `REVISION` counter.
TEST(SvgDocument, ParserErrorsAreTheResultAndTakeNoRevision) {
  struct Case {
    std::string data;
    std::string error_prefix;
  };
  // The four inputs are: invalid UTF-8 bytes, an unclosed `rect` element, a zero width, and text
  // that is not XML. The parse-failure prefix ends in a space, so only the detail after it may
  // vary.
  const std::vector<Case> cases = {
      {std::string("<svg xmlns='http://www.w3.org/2000/svg'>\xff\xfe</svg>"),
       "provided data has not an UTF-8 encoding"},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect></svg>",
       "SVG data parsing failed cause "},
      {"<svg xmlns='http://www.w3.org/2000/svg' width='0' height='10'/>",
       "SVG has an invalid size"},
      {"not xml at all", "SVG data parsing failed cause "},
  };
  for (const auto& c : cases) {
    // `REVISION` is read through `load()` before and after the parse, so any revision taken by a
    // failing parse would show as a difference.
    const auto before = REVISION.load();
    const auto r = parse_doc(c.data);
    ASSERT_FALSE(r) << c.data;
    // `rfind(prefix, 0)` only tries position 0, so comparing the result with 0 is a starts-with
    // test.
    EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << r.error();
    EXPECT_EQ(REVISION.load(), before) << "a failed parse takes no revision";
  }
}

// Two identical parses take consecutive revisions. Here b is exactly a + 1 because nothing else
// takes a revision between the two calls in this test.
TEST(SvgDocument, RevisionsSizeAndEmptyDocument) {
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='30' height='20'/>";
  const auto a = parse_doc(svg);
  const auto b = parse_doc(svg);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b.value()->revision, a.value()->revision + 1);
  EXPECT_EQ(a.value()->width, 30);
  EXPECT_EQ(a.value()->height, 20);
  EXPECT_FALSE(a.value()->has_text);

  // `empty()` gives a 1x1 document with no children, and it draws from the same revision counter
  // as parsed documents.
  const auto e = SvgDocument::empty();
  EXPECT_EQ(e->width, 1);
  EXPECT_EQ(e->height, 1);
  EXPECT_TRUE(e->root.children.empty());
  EXPECT_GT(e->revision, b.value()->revision);
  // Revisions never repeat, whichever kind of document takes the next one.
  const auto c = parse_doc(svg);
  const auto e2 = SvgDocument::empty();
  ASSERT_TRUE(c);
  EXPECT_GT(c.value()->revision, e->revision);
  EXPECT_GT(e2->revision, c.value()->revision);
}

// A gzipped document is detected and inflated before parsing. The resulting tree still holds the
// rectangle as a path.
TEST(SvgGzip, InflatesOnceWithTheCap) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='5' "
      "height='5'/></svg>";
  auto ok = parse_doc(gzip(svg));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_NE(first_path(ok.value()->root), nullptr);

  // The input starts with the gzip magic bytes, so it takes the inflate branch. The length is
  // given explicitly so the string keeps the non-ASCII bytes as written.
  const auto garbage = parse_doc(std::string("\x1f\x8b garbage after the magic bytes", 33));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().rfind("SVGZ is not valid gzip: ", 0), 0u) << garbage.error();
  // The message must carry the inflater's own detail after the fixed prefix, not just the prefix.
  EXPECT_GT(garbage.error().size(), std::string("SVGZ is not valid gzip: ").size());

  // A document gzipped twice is refused rather than inflated again.
  const auto twice = parse_doc(gzip(gzip(svg)));
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("refused"), std::string::npos) << twice.error();

  // Truncated stream.
  const std::string z = gzip(svg);
  // Half of a valid stream cannot be inflated. Only the failure is checked, not its message.
  EXPECT_FALSE(parse_doc(z.substr(0, z.size() / 2)));
}

// `inflate_capped` is tested directly. 64 * 1024 * 1024 = 67,108,864 bytes inflate exactly, so the
// cap is inclusive; one extra byte gives the fixed refusal message.
TEST(SvgGzip, SixtyFourMiBIsTheLimit) {
  const std::size_t cap = 64u * 1024u * 1024u;
  // A run of spaces compresses to a small input while still expanding to the full cap.
  const std::string exact(cap, ' ');
  const auto a = inflate_capped(gzip(exact));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a.value().size(), cap);

  const auto b = inflate_capped(gzip(exact + " "));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "SVGZ expands to more than 64 MiB; refused");
}

TEST(SvgColourOverride, AppliesToTheRootWithoutOneOfItsOwn) {
  // `override_value` writes the channels scaled to 0..255 and the alpha as a decimal. For example,
  // `from_rgba8` with alpha 51 gives 51/255 = 0.2, printed as "0.2".
  EXPECT_EQ(override_value(Color{1, 0, 0, 1}), "rgba(255,0,0,1)");
  EXPECT_EQ(override_value(Color{0, 0, 1, 0}), "rgba(0,0,255,0)");
  EXPECT_EQ(override_value(Color::from_rgba8(10, 20, 30, 51)), "rgba(10,20,30,0.2)");

  // Red is passed as the override in every case. The expected fill shows whether the override or
  // the document's own colour reached `currentColor`.
  const Color red{1, 0, 0, 1};
  struct Case {
    const char* name;
    std::string doc;
    Color expected;  // the fill of the currentColor rectangle
  };
  const std::string rect = "<rect width='4' height='4' fill='currentColor'/></svg>";
  const std::string open = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'";
  // Cases: a root with no attributes at all; a root `color` attribute or style `color` that beats
  // the override (lime is 0,1,0); a comment or a doctype with an internal entity placed before the
  // root, neither of which is taken for the root; and a group colour that beats the root override.
  const std::vector<Case> cases = {
      {"no attributes before", "<svg>" + rect, red},
      {"plain root", open + ">" + rect, red},
      {"root colour kept", open + " color='blue'>" + rect, Color{0, 0, 1, 1}},
      {"root colour from style kept", open + " style='color:lime'>" + rect, Color{0, 1, 0, 1}},
      {"comment before the root", "<!-- <svg color='x' --> " + open + ">" + rect, red},
      {"doctype before the root",
       "<?xml version='1.0'?><!DOCTYPE svg [ <!ENTITY e 'x'> ]>" + open + ">" + rect, red},
      {"inner colour wins",
       open + "><g color='blue'>" + rect.substr(0, rect.size() - 6) + "</g></svg>",
       Color{0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    const auto r = parse_doc(c.doc, nullptr, red);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(fill_colour(r.value()->root), c.expected) << c.name;
  }
  // Without an override currentColor is black.
  const auto plain = parse_doc(open + ">" + rect);
  ASSERT_TRUE(plain);
  EXPECT_EQ(fill_colour(plain.value()->root), (Color{0, 0, 0, 1}));
}

TEST(SvgColours, ModesOfTheConversion) {
  // `zav::svg::Color` holds 8-bit channels, while `engine_core` `Color` holds floats in [0, 1].
  // `color()` converts from the first to the second.
  const zav::svg::Color white{255, 255, 255}, grey{128, 128, 128};
  // Opacity 0.5 becomes alpha 128/255 rather than 0.5. 0.5 * 255 = 127.5 lands on 128, so the
  // opacity passes through 8-bit quantisation.
  EXPECT_EQ(color(grey, 0.5f, ColorMode::normal()),
            (Color{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 128 / 255.0f}));
  // An opacity above 1 is clamped to full alpha, and a NaN opacity gives alpha 0.
  EXPECT_EQ(color(grey, 7.0f, ColorMode::normal()).a, 1.0f);
  EXPECT_EQ(color(grey, NAN, ColorMode::normal()).a, 0.0f);
  // Solid mode replaces the RGB with blue and combines its alpha of 128 with the opacity: 128 *
  // 0.5 = 64, giving 64/255. The white input colour plays no part.
  const auto solid = ColorMode::solid_color({0, 0, 255}, 128);
  EXPECT_EQ(color(white, 0.5f, solid), (Color{0, 0, 1, 64 / 255.0f}));
}

// A luminance mask keeps its content's colours and gradients. An alpha mask's content is reduced
// to black with the content's opacity as alpha.
TEST(SvgMasks, LuminanceAndAlphaContent) {
  const std::string doc = R"(<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>
      <linearGradient id='g'><stop offset='0' stop-color='white' stop-opacity='0'/><stop offset='1' stop-color='black'/></linearGradient>
      <mask id='lum'><rect width='10' height='10' fill='lime'/><rect width='10' height='10' fill='url(#g)'/></mask>
      <mask id='alpha' mask-type='alpha'><rect width='10' height='10' fill='lime' fill-opacity='0.5'/></mask>
      <rect width='10' height='10' mask='url(#lum)'/>
      <rect width='10' height='10' mask='url(#alpha)'/></svg>)";
  const auto r = parse_doc(doc);
  ASSERT_TRUE(r) << r.error();
  std::vector<const SvgMask*> masks;
  // Each masked rectangle is converted into a top-level group carrying the mask, so collecting
  // masks from root groups finds both, in document order.
  for (const auto& c : r.value()->root.children)
    if (const auto* g = std::get_if<SvgGroup>(&c.v))
      if (g->mask) masks.push_back(g->mask.get());
  ASSERT_EQ(masks.size(), 2u);

  // Luminance content keeps its colours (the painter takes the luminance of what is drawn).
  ASSERT_EQ(masks[0]->kind, MaskKind::Luminance);
  std::vector<const SvgPath*> lum;
  all_paths(masks[0]->content, lum);
  ASSERT_EQ(lum.size(), 2u);
  EXPECT_EQ(std::get<Color>(*lum[0]->fill), (Color{0, 1, 0, 1}));
  // The gradient fill stays a linear gradient with unchanged stop colours. White at stop-opacity 0
  // is (1,1,1,0).
  const auto& grad = std::get<SvgLinear>(*lum[1]->fill);
  ASSERT_EQ(grad.stops.size(), 2u);
  EXPECT_EQ(grad.stops[0].color, (Color{1, 1, 1, 0}));
  EXPECT_EQ(grad.stops[1].color, (Color{0, 0, 0, 1}));

  ASSERT_EQ(masks[1]->kind, MaskKind::Alpha);
  // Lime at fill-opacity 0.5 becomes black with alpha 128/255: the colour is dropped, and the
  // opacity is quantised as in the colour test.
  EXPECT_EQ(fill_colour(masks[1]->content), (Color{0, 0, 0, 128 / 255.0f}));
}

TEST(SvgFilters, BlurAndShadowConversion) {
  const std::string doc = R"(<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>
      <filter id='blur'><feGaussianBlur stdDeviation='4 2'/></filter>
      <filter id='zero'><feGaussianBlur stdDeviation='0'/></filter>
      <filter id='two'><feGaussianBlur stdDeviation='3'/><feGaussianBlur stdDeviation='3'/></filter>
      <filter id='shadow'><feDropShadow dx='3' dy='-2' stdDeviation='2 4' flood-color='#336699' flood-opacity='0.5'/></filter>
      <rect id='a' width='10' height='10' fill='red' filter='url(#blur)'/>
      <rect id='b' width='10' height='10' fill='red' filter='url(#zero)'/>
      <rect id='c' width='10' height='10' fill='red' filter='url(#two)'/>
      <rect id='d' width='10' height='10' fill='red' filter='url(#shadow)'/></svg>)";
  const auto r = parse_doc(doc);
  ASSERT_TRUE(r) << r.error();
  const auto& kids = r.value()->root.children;
  // Each filtered rectangle becomes a group, so the four rectangles give four group children.
  ASSERT_EQ(kids.size(), 4u);
  const auto& a = std::get<SvgGroup>(kids[0].v);
  ASSERT_TRUE(a.blur);
  // stdDeviation '4 2' gives a radius of (4 + 2) / 2 = 3, and a blurred group also gets a filter
  // region.
  EXPECT_FLOAT_EQ(*a.blur, 3.0f);
  EXPECT_TRUE(a.filter_region);
  EXPECT_FALSE(std::get<SvgGroup>(kids[1].v).blur);
  const auto& c = std::get<SvgGroup>(kids[2].v);
  // A filter with two blur primitives is not converted at all: the group has no blur, no shadow
  // and no filter region.
  EXPECT_FALSE(c.blur);
  EXPECT_FALSE(c.shadow);
  EXPECT_FALSE(c.filter_region);

  // `dx` and `dy` are kept as given. The shadow blur is the mean of 2 and 4, which is 3.
  // flood-opacity 0.5 becomes 128/255, and the filtered rectangle itself stays red.
  const auto& d = std::get<SvgGroup>(kids[3].v);
  ASSERT_TRUE(d.shadow);
  EXPECT_EQ(d.shadow->dx, 3);
  EXPECT_EQ(d.shadow->dy, -2);
  ASSERT_TRUE(d.shadow->blur);
  EXPECT_FLOAT_EQ(*d.shadow->blur, 3.0f);
  // The silhouette is opaque; the flood opacity applies after the blur. Every
  // channel of the flood colour is its own (none of them zero or full).
  const Color flood{0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1};
  EXPECT_EQ(fill_colour(d.shadow->content), flood);
  EXPECT_FLOAT_EQ(d.shadow->opacity, 128 / 255.0f);
  EXPECT_EQ(d.shadow->color, flood);
  EXPECT_EQ(fill_colour(d), (Color{1, 0, 0, 1}));
}

// A blur's radius is the mean of its two deviations, however small; a mean of zero is no
// blur at all. A drop shadow's blur follows the same rule.
TEST(SvgFilters, BlurRadiusIsTheMeanDeviation) {
  // Each row pairs a deviation with the expected radius. '1 0' still averages to 0.5 despite the
  // zero, and only an all-zero deviation gives no blur.
  const std::pair<const char*, std::optional<float>> rows[] = {
      {"4 2", 3.0f}, {"0.5", 0.5f}, {"0.2 0.4", 0.3f}, {"1 0", 0.5f}, {"0", std::nullopt},
  };
  for (const auto& [dev, want] : rows) {
    // Each row runs through both primitives. An `feDropShadow` without `dx` or `dy` still produces
    // a shadow, and its blur follows the same mean rule.
    for (const char* prim : {"feGaussianBlur", "feDropShadow"}) {
      const std::string doc =
          std::string("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>") +
          "<filter id='f'><" + prim + " stdDeviation='" + dev + "'/></filter>" +
          "<rect width='10' height='10' filter='url(#f)'/></svg>";
      const auto r = parse_doc(doc);
      ASSERT_TRUE(r) << r.error();
      const auto& kids = r.value()->root.children;
      ASSERT_EQ(kids.size(), 1u);
      const auto& g = std::get<SvgGroup>(kids[0].v);
      const bool shadow = std::string(prim) == "feDropShadow";
      ASSERT_EQ(bool(g.shadow), shadow) << prim << " " << dev;
      // The radius is read from the shadow for `feDropShadow` and from the group itself for
      // `feGaussianBlur`.
      const std::optional<float> got = shadow ? g.shadow->blur : g.blur;
      ASSERT_EQ(got.has_value(), want.has_value()) << prim << " " << dev;
      if (want) EXPECT_FLOAT_EQ(*got, *want) << prim << " " << dev;
    }
  }
}

TEST(SvgFilters, ColourSpaceOfTheBlurAndRefusedFunctions) {
  // Filter elements blur in linear light unless color-interpolation-filters says sRGB
  // (inherited); filter functions blur in sRGB; drop-shadow() takes no percentages.
  const std::string doc = R"(<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>
      <filter id='lin'><feGaussianBlur stdDeviation='2'/></filter>
      <filter id='srgb' color-interpolation-filters='sRGB'><feGaussianBlur stdDeviation='2'/></filter>
      <rect width='10' height='10' filter='url(#lin)'/>
      <rect width='10' height='10' filter='url(#srgb)'/>
      <rect width='10' height='10' filter='blur(2)'/>
      <rect width='10' height='10' filter='drop-shadow(10% 5 2)'/></svg>)";
  const auto r = parse_doc(doc);
  ASSERT_TRUE(r) << r.error();
  const auto& kids = r.value()->root.children;
  ASSERT_EQ(kids.size(), 4u);
  // The two filter elements and the `blur(2)` function all produce a blur. Only the first, with no
  // `color-interpolation-filters`, is marked linear light.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::get<SvgGroup>(kids[i].v).blur) << i;
  EXPECT_TRUE(std::get<SvgGroup>(kids[0].v).filter_linear_light);
  EXPECT_FALSE(std::get<SvgGroup>(kids[1].v).filter_linear_light);
  EXPECT_FALSE(std::get<SvgGroup>(kids[2].v).filter_linear_light);
  // The refused function leaves the rectangle unfiltered: a plain path.
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SvgPath>>(kids[3].v));
}

// Cases: no paint opacity; fill-opacity 0.5; fill-opacity 1.5, clamped to 1; and a stroke-only
// pattern paint at 0.25.
TEST(SvgPatterns, ThePaintsOpacityFadesTheTileContent) {
  // A pattern paint's own opacity (fill-opacity, stroke-opacity) fades the whole tile, on top
  // of the content's own opacity, and is clamped to [0, 1] like every opacity.
  struct Case {
    const char* paint;
    float content;
  } cases[] = {
      {"fill='url(#p)'", 1.0f},
      {"fill='url(#p)' fill-opacity='0.5'", 0.5f},
      {"fill='url(#p)' fill-opacity='1.5'", 1.0f},
      {"fill='none' stroke='url(#p)' stroke-opacity='0.25'", 0.25f},
  };
  for (const Case& c : cases) {
    const std::string doc =
        std::string(R"(<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>
        <pattern id='p' width='4' height='4' patternUnits='userSpaceOnUse'>
          <rect width='2' height='2' fill='red'/></pattern>
        <rect width='10' height='10' )") +
        c.paint + "/></svg>";
    const auto r = parse_doc(doc);
    ASSERT_TRUE(r) << r.error();
    const SvgPath* p = first_path(r.value()->root);
    ASSERT_TRUE(p) << c.paint;
    // With fill='none' the path has no fill, so the stroke's paint is inspected instead.
    const SvgFill* paint = p->fill ? &*p->fill : p->stroke ? &p->stroke->paint : nullptr;
    ASSERT_TRUE(paint) << c.paint;
    const auto* pat = std::get_if<std::shared_ptr<const SvgPattern>>(paint);
    ASSERT_TRUE(pat && *pat) << c.paint;
    // The paint opacity lands on the pattern content group's `opacity`. The tile's rectangle keeps
    // its opaque red fill, so the fade is not folded into the colour.
    EXPECT_FLOAT_EQ((*pat)->content.opacity, c.content) << c.paint;
    EXPECT_EQ(fill_colour((*pat)->content), (Color{1, 0, 0, 1})) << c.paint;
  }
}

// shape-rendering turns a shape's anti-aliasing off for crispEdges and optimizeSpeed only,
// inherited from its group.
TEST(SvgDocument, ShapeRenderingSetsAntiAliasing) {
  // Each row pairs a `shape-rendering` attribute with the expected anti-aliasing. An empty
  // attribute is the default case.
  const std::pair<const char*, bool> rows[] = {
      {"", true},
      {"shape-rendering='auto'", true},
      {"shape-rendering='geometricPrecision'", true},
      {"shape-rendering='crispEdges'", false},
      {"shape-rendering='optimizeSpeed'", false},
  };
  for (const auto& [attr, smooth] : rows) {
    const std::string doc =
        std::string(R"(<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>
        <rect width='4' height='4' fill='red' )") +
        attr + "/><g " + attr + "><rect x='5' width='4' height='4' fill='red'/></g></svg>";
    const auto r = parse_doc(doc);
    ASSERT_TRUE(r) << r.error();
    std::vector<const SvgPath*> paths;
    all_paths(r.value()->root, paths);
    ASSERT_EQ(paths.size(), 2u) << attr;
    EXPECT_EQ(paths[0]->anti_alias, smooth) << attr;
    EXPECT_EQ(paths[1]->anti_alias, smooth) << attr;
  }
}

// The viewBox starts at -100,-100, yet the background box spans 0,0 to 200,100: it takes the
// document's size at the origin, not the viewBox position. The colour #0000ff80 gives alpha
// 128/255.
TEST(SvgDocument, RootBackgroundFillsTheDocumentBoxUnderTheContent) {
  const auto r = parse_doc(R"(<svg xmlns='http://www.w3.org/2000/svg' viewBox='-100 -100 200 100'
        style='background-color: #0000ff80'><rect x='-50' y='-50' width='10' height='10' fill='red'/></svg>)");
  ASSERT_TRUE(r) << r.error();
  const auto& root = r.value()->root;
  ASSERT_EQ(root.children.size(), 2u);
  // The background is the first child, drawn under the converted content, which follows as a group
  // in second place.
  const auto& bg = *std::get<std::unique_ptr<SvgPath>>(root.children[0].v);
  EXPECT_EQ(std::get<Color>(*bg.fill), (Color{0, 0, 1, 128 / 255.0f}));
  const auto box = zav::geom::bounding_box(*bg.path);
  EXPECT_EQ(box.x0, 0);
  EXPECT_EQ(box.y0, 0);
  EXPECT_EQ(box.x1, 200);
  EXPECT_EQ(box.y1, 100);
  EXPECT_EQ(fill_colour(std::get<SvgGroup>(root.children[1].v)), (Color{1, 0, 0, 1}));
  // Without one the root is the converted root group itself.
  const auto plain =
      parse_doc("<svg xmlns='http://www.w3.org/2000/svg'><rect width='1' height='1'/></svg>");
  ASSERT_TRUE(plain);
  // With no background the root holds the content directly, so its first child is the rectangle
  // path.
  EXPECT_TRUE(
      std::holds_alternative<std::unique_ptr<SvgPath>>(plain.value()->root.children.at(0).v));
}

TEST(SvgImages, NamedImagesByIndexOnly) {
  // 2 * 3 * 4 bytes make a 2x3 bitmap with four bytes per pixel. Each `make` call takes the next
  // id, so the second bitmap's id is one more than the first.
  auto bmp = SvgBitmap::make(std::vector<std::uint8_t>(2 * 3 * 4, 255), 2, 3);
  auto other = SvgBitmap::make(std::vector<std::uint8_t>(4, 255), 1, 1);
  EXPECT_EQ(other->id, bmp->id + 1);
  auto images =
      std::make_shared<const NamedImages>(NamedImages{{"other.png", other}, {"icon.png", bmp}});
  // The marker bytes of index 0, hand-made by the document as a data URL: not a named image.
  const std::string forged =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAAAAAAAHphdmltZwAAAAA=";
  const std::string doc =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'"
      " width='50' height='50'>"
      "<mask id='m'><image href='icon.png' width='5' height='5'/></mask>"
      "<image href='icon.png' x='1' width='20' height='30'/>"
      "<image xlink:href='missing.png' width='20' height='30'/>"
      "<image href='" +
      forged +
      "' width='20' height='30'/>"
      "<rect width='4' height='4' mask='url(#m)'/></svg>";
  const auto r = parse_doc(doc, images);
  ASSERT_TRUE(r) << r.error();
  std::vector<const SvgImage*> found;
  // An explicit stack that, unlike `all_paths`, also enters mask content, so the image inside the
  // mask is collected too.
  std::vector<const SvgGroup*> stack{&r.value()->root};
  while (!stack.empty()) {
    const SvgGroup* g = stack.back();
    stack.pop_back();
    if (g->mask) stack.push_back(&g->mask->content);
    for (const auto& c : g->children) {
      if (const auto* sub = std::get_if<SvgGroup>(&c.v)) stack.push_back(sub);
      if (const auto* img = std::get_if<SvgImage>(&c.v)) found.push_back(img);
    }
  }
  // The named image in the document and in the luminance mask (whose content keeps its
  // colours); not the missing one, not the forged one.
  ASSERT_EQ(found.size(), 2u);
  // Sorts by width, largest first: the document image (20 wide) comes before the mask image (about
  // 3.33 wide).
  std::sort(found.begin(), found.end(),
            [](const SvgImage* a, const SvgImage* b) { return a->width > b->width; });
  EXPECT_EQ(found[0]->bitmap, bmp);
  EXPECT_EQ(found[0]->width, 20);
  EXPECT_EQ(found[0]->height, 30);
  EXPECT_EQ(found[1]->bitmap, bmp);
  EXPECT_EQ(found[1]->height, 5);  // a 2x3 image fitted into 5x5
  // The 2x3 bitmap in a 5x5 box is limited by its height: the scale is 5/3, so the width is 2 *
  // 5/3 ≈ 3.33.
  EXPECT_DOUBLE_EQ(found[1]->width, 5.0 * 2 / 3);
  // Once the parse returns, the collection reported by `parsing_images()` holds nothing.
  EXPECT_TRUE(parsing_images().empty());
}

TEST(SvgImages, NestedDocumentBecomesAClippedGroup) {
  const std::string inner =
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='5'>"
      "<rect width='10' height='5' fill='red'/></svg>";
  std::string uri = "data:image/svg+xml,";
  // Any '#' in the inner document is percent-encoded as %23 for the data URL. The inner text here
  // has none, so the URI carries it unchanged.
  for (char ch : inner) uri += ch == '#' ? std::string("%23") : std::string(1, ch);
  const std::string doc =
      "<svg xmlns='http://www.w3.org/2000/svg' width='50' height='50'>"
      "<image href=\"" +
      uri + "\" width='40' height='20'/></svg>";
  const auto r = parse_doc(doc);
  ASSERT_TRUE(r) << r.error();
  // The image becomes a group clipped to its viewport; the predicate finds the first group that
  // has a clip.
  const SvgGroup* outer =
      find_group(r.value()->root, [](const SvgGroup& g) { return g.clip != nullptr; });
  ASSERT_NE(outer, nullptr);
  // The clip covers the image box of 40x20. Its single child group maps the 10x5 inner document
  // onto it: 40/10 = 4 and 20/5 = 4.
  EXPECT_EQ(zav::geom::bounding_box(outer->clip->path), (zav::geom::Rect{0, 0, 40, 20}));
  const SvgGroup& in = only_group(*outer);
  EXPECT_DOUBLE_EQ(in.transform.a, 4.0);
  EXPECT_DOUBLE_EQ(in.transform.d, 4.0);
}

// Clip 'one' is a single even-odd rectangle, so it stays one path marked even-odd. Clip 'two'
// mixes rules, so it keeps its two shapes instead. Clip 'outer' has its own clip-path, which
// becomes a nested clip.
TEST(SvgClips, JoinedPathAndShapesWhenJoiningChangesTheRegion) {
  const std::string doc = R"(<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>
      <clipPath id='one'><rect width='10' height='10' clip-rule='evenodd'/></clipPath>
      <clipPath id='two'><rect width='10' height='10' clip-rule='evenodd'/><rect x='5' width='10' height='10'/></clipPath>
      <clipPath id='outer' clip-path='url(#one)'><circle r='5'/></clipPath>
      <rect width='50' height='50' clip-path='url(#one)'/>
      <rect width='50' height='50' clip-path='url(#two)'/>
      <rect width='50' height='50' clip-path='url(#outer)'/></svg>)";
  const auto r = parse_doc(doc);
  ASSERT_TRUE(r) << r.error();
  const auto& kids = r.value()->root.children;
  ASSERT_EQ(kids.size(), 3u);
  // Each clipped rectangle becomes a group holding the clip. `*` on `clip` assumes it is present;
  // when it is not, this line dereferences an empty pointer and the test does not fail cleanly.
  const auto& one = *std::get<SvgGroup>(kids[0].v).clip;
  EXPECT_TRUE(one.even_odd);
  EXPECT_FALSE(one.shapes);
  const auto& two = *std::get<SvgGroup>(kids[1].v).clip;
  EXPECT_FALSE(two.even_odd);
  ASSERT_TRUE(two.shapes);
  EXPECT_EQ(two.shapes->children.size(), 2u);
  const auto& outer = *std::get<SvgGroup>(kids[2].v).clip;
  ASSERT_TRUE(outer.nested);
  EXPECT_TRUE(outer.nested->even_odd);
}

}  // namespace

namespace {

// 1001 fills of a 1000-shape pattern would be over a million converted nodes. The parse stops with
// the fixed element-limit message and does not advance `REVISION`.
TEST(SvgCaps, ConvertedTreeIsBoundedBySharedContent) {
  // One pattern of 1000 shapes filling 1001 shapes: small for the parser,
  // which shares the shapes, but over a million nodes once each fill holds
  // its own converted content.
  std::string doc =
      "<svg xmlns='http://www.w3.org/2000/svg' width='100' height='100'>"
      "<pattern id='p' width='10' height='10' patternUnits='userSpaceOnUse'>";
  for (int i = 0; i < 1000; ++i) doc += "<rect width='1' height='1'/>";
  doc += "</pattern>";
  // The smaller document copies the text before any fill rectangles are added. It then takes only
  // ten fills of the same pattern, about 10,000 converted shapes, and must parse.
  std::string small = doc;
  for (int i = 0; i < 1001; ++i) doc += "<rect width='5' height='5' fill='url(#p)'/>";
  for (int i = 0; i < 10; ++i) small += "<rect width='5' height='5' fill='url(#p)'/>";
  const auto before = REVISION.load();
  const auto r = parse_doc(doc + "</svg>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the maximum number of SVG elements has been reached");
  EXPECT_EQ(REVISION.load(), before);
  EXPECT_TRUE(parse_doc(small + "</svg>"));
}

}  // namespace

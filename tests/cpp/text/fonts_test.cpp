#include "text/fonts.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "test_fonts.h"

// Fontconfig keeps its default configuration for the life of the process;
// the leak checker of sanitizer builds should not count it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

namespace zav::text {
namespace {

TEST(BuiltinFonts, AreEmbeddedInOrderAndParse) {
  auto fonts = builtin_fonts();
  ASSERT_EQ(fonts.size(), 4u);
  const char* expected_family[] = {"Roboto", "Roboto", "Noto Sans Arabic", "Hack"};
  const float expected_weight[] = {400, 500, 400, 400};
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_GT(fonts[i].data.size(), 100000u) << fonts[i].name;
    auto face = Face::load(FontBlob::copy_of(fonts[i].data), 0);
    ASSERT_TRUE(face) << fonts[i].name;
    EXPECT_EQ(face->family(), expected_family[i]);
    EXPECT_EQ(face->weight(), expected_weight[i]);
    EXPECT_FALSE(face->italic());
    EXPECT_EQ(face->fixed_pitch(), i == 3);
    // The x-height sits between the baseline and the ascender.
    EXPECT_GT(face->metrics().x_height, 0.3f * face->metrics().units_per_em) << fonts[i].name;
    EXPECT_LT(face->metrics().x_height, face->metrics().ascender) << fonts[i].name;
  }
}

TEST(FontCollection, GroupsFamiliesAndAnswersToTheMonospaceAlias) {
  FontCollection c;
  register_builtin_fonts(c);
  EXPECT_EQ(c.family_names(), (std::vector<std::string>{"Roboto", "Noto Sans Arabic", "Hack"}));
  EXPECT_EQ(c.face_count(), 4u);
  auto mono = c.match("Hack Nerd Font Mono", 400, false);
  ASSERT_TRUE(mono);
  EXPECT_EQ(mono->family(), "Hack");
  EXPECT_EQ(c.match("hack", 400, false), mono);  // family names match without regard to ASCII case
  EXPECT_FALSE(c.match("No Such Family", 400, false));
  // An alias never hides a family of that very name.
  c.add_family_alias("Roboto", "Hack");
  EXPECT_EQ(c.match("Roboto", 400, false)->family(), "Roboto");
  EXPECT_FALSE(c.match("", 400, false));
}

TEST(FontCollection, MatchesWeightsTheWayCssDoes) {
  FontCollection c;
  register_builtin_fonts(c);
  struct Case {
    float requested, picked;
  } cases[] = {{400, 400},
               {450, 500},
               {500, 500},
               {300, 400},
               {100, 400},
               {600, 500},
               {900, 500},
               {420, 500},
               {std::numeric_limits<float>::quiet_NaN(), 400},
               {-5, 400},
               {std::numeric_limits<float>::infinity(), 400}};
  // The same whatever order the faces came in: here Medium before Regular.
  FontCollection reversed;
  for (int i : {1, 0}) {
    const auto data = builtin_fonts()[i].data;
    reversed.register_blob(FontBlob::make({data.begin(), data.end()}));
  }
  for (FontCollection* collection : {&c, &reversed}) {
    for (const Case& k : cases) {
      auto f = collection->match("Roboto", k.requested, false);
      ASSERT_TRUE(f);
      EXPECT_EQ(f->weight(), k.picked) << "requested " << k.requested;
    }
  }
  // No italic face exists: the upright one is used.
  auto it = c.match("Roboto", 400, true);
  ASSERT_TRUE(it);
  EXPECT_FALSE(it->italic());
}

TEST(FontCollection, MatchesWeightsAcrossAFamilyWithGaps) {
  // Installed weights of one family (Thin is 250, Light 300), registered in a few subsets, so each
  // search direction of the weight rules is the one that finds the face.
  const std::string dir = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-";
  if (testing::read_file(dir + "Thin.ttf").empty()) GTEST_SKIP() << "Roboto not installed";
  auto collection = [&](std::vector<std::string> styles) {
    auto c = std::make_unique<FontCollection>();
    for (const auto& s : styles) c->register_blob(FontBlob::make(testing::read_file(dir + s)));
    return c;
  };
  const auto gaps = collection({"Black.ttf", "Thin.ttf", "Bold.ttf", "Light.ttf"});
  const auto heavy = collection({"Black.ttf", "Bold.ttf"});
  const auto light = collection({"Thin.ttf", "Light.ttf"});
  const auto all = collection({"Thin.ttf", "Light.ttf", "Regular.ttf", "Medium.ttf", "Bold.ttf",
                               "Black.ttf", "Italic.ttf", "BoldItalic.ttf"});
  const auto slanted = collection({"ThinItalic.ttf", "BlackItalic.ttf"});
  const struct {
    const FontCollection* c;
    float requested;
    bool italic;
    float weight;
    bool got_italic;
  } cases[] = {
      // 400 to 500: up to 500, then down, then up.
      {gaps.get(), 400, false, 300, false},
      {gaps.get(), 500, false, 300, false},
      {heavy.get(), 450, false, 700, false},
      {all.get(), 450, false, 500, false},
      {all.get(), 400, false, 400, false},
      // Below 400: down first, then up.
      {gaps.get(), 280, false, 250, false},
      {gaps.get(), 200, false, 250, false},
      {gaps.get(), 300, false, 300, false},
      {heavy.get(), 300, false, 700, false},
      {all.get(), 350, false, 300, false},
      // Above 500: up first, then down.
      {gaps.get(), 600, false, 700, false},
      {gaps.get(), 800, false, 900, false},
      {gaps.get(), 950, false, 900, false},
      {light.get(), 600, false, 300, false},
      {all.get(), 700, false, 700, false},
      // Italic faces when asked for and there; else the others, by the same rules.
      {all.get(), 400, true, 400, true},
      {all.get(), 600, true, 700, true},
      {all.get(), 300, true, 400, true},
      {all.get(), 300, false, 300, false},
      {slanted.get(), 400, false, 250, true},
      {slanted.get(), 600, false, 900, true},
  };
  for (const auto& k : cases) {
    auto f = const_cast<FontCollection*>(k.c)->match("Roboto", k.requested, k.italic);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->weight(), k.weight) << k.requested << (k.italic ? " italic" : "");
    EXPECT_EQ(f->italic(), k.got_italic) << k.requested << (k.italic ? " italic" : "");
  }
}

TEST(FontCollection, RejectsDataWithoutFaces) {
  FontCollection c;
  const auto roboto = builtin_fonts()[0].data;
  std::vector<std::vector<std::uint8_t>> bad = {
      {},
      {'h', 'e', 'l', 'l', 'o'},
      std::vector<std::uint8_t>(4096, 0xAB),
      std::vector<std::uint8_t>(roboto.begin(), roboto.begin() + 600),  // truncated font
      {'t', 't', 'c', 'f', 0, 1, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},  // collection claiming 4G faces
  };
  // A font without names: its naming table's tag altered, so it has no family to go by.
  std::vector<std::uint8_t> nameless(roboto.begin(), roboto.end());
  const std::size_t tables = std::size_t(nameless[4]) << 8 | nameless[5];
  for (std::size_t rec = 12; rec < 12 + 16 * tables; rec += 16)
    if (std::equal(nameless.begin() + rec, nameless.begin() + rec + 4, "name"))
      nameless[rec + 3] = 'x';
  bad.push_back(nameless);
  for (const auto& data : bad) {
    EXPECT_TRUE(c.register_blob(FontBlob::make(data)).empty()) << data.size();
  }
  EXPECT_EQ(c.face_count(), 0u);
  EXPECT_FALSE(c.any_face(400, false));
}

TEST(FontCollection, ReadsEveryFaceOfACollectionFile) {
  const auto r = builtin_fonts()[0].data;
  const auto h = builtin_fonts()[3].data;
  auto ttc = testing::make_collection({{r.begin(), r.end()}, {h.begin(), h.end()}});
  FontCollection c;
  EXPECT_EQ(c.register_blob(FontBlob::make(ttc)), (std::vector<std::string>{"Roboto", "Hack"}));
  EXPECT_EQ(c.face_count(), 2u);
}

TEST(FontCollection, FallbackFollowsRegistrationOrder) {
  FontCollection c;
  register_builtin_fonts(c);
  auto arabic = c.fallback_for(U'\u0628', 400, false);
  ASSERT_TRUE(arabic);
  EXPECT_EQ(arabic->family(), "Noto Sans Arabic");
  EXPECT_EQ(c.fallback_for(U'a', 400, false)->family(), "Roboto");
  EXPECT_FALSE(c.fallback_for(U'\u6F22', 400, false));  // no built-in face has CJK
}

TEST(FontCollection, InstalledFontsOnlyWhenSwitchedOn) {
  const std::string family = "Noto Sans Devanagari";
  if (testing::read_file(testing::kDevanagariFont).empty())
    GTEST_SKIP() << "Devanagari face not installed";
  FontCollection off;
  register_builtin_fonts(off);
  EXPECT_FALSE(off.match(family, 400, false));
  EXPECT_FALSE(off.fallback_for(U'\u0928', 400, false));
  FontCollection on(CollectionOptions{.system_fonts = true});
  register_builtin_fonts(on);
  auto f = on.match(family, 400, false);
  ASSERT_TRUE(f) << "fontconfig does not list " << family;
  EXPECT_EQ(f->family(), family);
  EXPECT_TRUE(f->has_char(U'\u0928'));
  auto fb = on.fallback_for(U'\u0928', 400, false);
  ASSERT_TRUE(fb);
  EXPECT_TRUE(fb->has_char(U'\u0928'));
  // Installed families never join the registered ones.
  EXPECT_EQ(on.family_names(), (std::vector<std::string>{"Roboto", "Noto Sans Arabic", "Hack"}));
}

TEST(FontCollection, InstalledCollectionFilesOpenTheFaceFontconfigNames) {
  // An installed collection whose second face alone has Arabic: fontconfig names that face
  // by its index in the file, for a family and for a character alike.
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(::testing::TempDir()) / "zav_installed_collection";
  fs::create_directories(dir);
  const auto r = builtin_fonts()[0].data;
  const auto a = builtin_fonts()[2].data;
  const auto ttc = testing::make_collection({{r.begin(), r.end()}, {a.begin(), a.end()}});
  std::ofstream(dir / "pair.ttc", std::ios::binary)
      .write(reinterpret_cast<const char*>(ttc.data()), static_cast<std::streamsize>(ttc.size()));
  const std::string conf = "<fontconfig><dir>" + dir.string() + "</dir><cachedir>" +
                           (dir / "cache").string() + "</cachedir></fontconfig>";
  FcConfig* previous = FcConfigReference(nullptr);
  FcConfig* only = FcConfigCreate();
  ASSERT_TRUE(
      FcConfigParseAndLoadFromMemory(only, reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue));
  ASSERT_TRUE(FcConfigBuildFonts(only));
  ASSERT_TRUE(FcConfigSetCurrent(only));
  FcConfigDestroy(only);  // the current configuration keeps its own reference
  {
    FontCollection on(CollectionOptions{.system_fonts = true});
    auto fb = on.fallback_for(U'\u0628', 400, false);
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->family(), "Noto Sans Arabic");
    auto arabic = on.match("Noto Sans Arabic", 400, false);
    ASSERT_TRUE(arabic);
    EXPECT_EQ(arabic->family(), "Noto Sans Arabic");
    EXPECT_EQ(on.match("Roboto", 400, false)->family(), "Roboto");
  }
  FcConfigSetCurrent(previous);
  FcConfigDestroy(previous);
  fs::remove_all(dir);
}

// Where a font gives no usable size or place for its lines (zero, or a size below zero), the face
// falls back to a share of the em, or to the underline for the strikeout's size; an underline
// may sit above the baseline or below it, only zero is missing.
TEST(Face, DecorationMetricsTheFontLeavesOutFallBack) {
  const auto roboto = builtin_fonts()[0].data;
  const std::vector<std::uint8_t> original(roboto.begin(), roboto.end());
  auto with = [&](const char* tag, std::size_t field, std::int16_t value) {
    std::vector<std::uint8_t> font = original;
    const std::size_t tables = std::size_t(font[4]) << 8 | font[5];
    for (std::size_t rec = 12; rec < 12 + 16 * tables; rec += 16) {
      if (!std::equal(font.begin() + rec, font.begin() + rec + 4, tag)) continue;
      const std::size_t at = (std::size_t(font[rec + 8]) << 24 | std::size_t(font[rec + 9]) << 16 |
                              std::size_t(font[rec + 10]) << 8 | font[rec + 11]) +
                             field;
      font[at] = std::uint8_t(std::uint16_t(value) >> 8);
      font[at + 1] = std::uint8_t(value);
    }
    return Face::load(FontBlob::make(std::move(font)), 0)->metrics();
  };
  const FaceMetrics m = Face::load(FontBlob::make(original), 0)->metrics();
  using Get = float (*)(const FaceMetrics&);
  const struct {
    const char* what;
    const char* tag;
    std::size_t field;
    std::int16_t value;
    Get get;
    float want;
  } cases[] = {
      {"underline size 0", "post", 10, 0, [](const FaceMetrics& f) { return f.underline_size; },
       m.units_per_em / 20},
      {"underline size -5", "post", 10, -5, [](const FaceMetrics& f) { return f.underline_size; },
       m.units_per_em / 20},
      {"underline offset 0", "post", 8, 0, [](const FaceMetrics& f) { return f.underline_offset; },
       -m.units_per_em / 10},
      {"underline offset 7", "post", 8, 7, [](const FaceMetrics& f) { return f.underline_offset; },
       7},
      {"strikeout size 0", "OS/2", 26, 0, [](const FaceMetrics& f) { return f.strikeout_size; },
       m.underline_size},
      {"strikeout size -5", "OS/2", 26, -5, [](const FaceMetrics& f) { return f.strikeout_size; },
       m.underline_size},
      {"strikeout offset 0", "OS/2", 28, 0, [](const FaceMetrics& f) { return f.strikeout_offset; },
       m.ascender * 0.35f},
      {"strikeout offset -5", "OS/2", 28, -5,
       [](const FaceMetrics& f) { return f.strikeout_offset; }, m.ascender * 0.35f},
      {"x-height 0", "OS/2", 86, 0, [](const FaceMetrics& f) { return f.x_height; }, 0},
      {"x-height -5", "OS/2", 86, -5, [](const FaceMetrics& f) { return f.x_height; }, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NE(c.get(m), c.want) << c.what;
    EXPECT_FLOAT_EQ(c.get(with(c.tag, c.field, c.value)), c.want) << c.what;
  }
}

TEST(Face, GlyphOutlinesScaleAndSkew) {
  FontCollection c;
  register_builtin_fonts(c);
  auto face = c.match("Roboto", 400, false);
  const std::uint32_t h = face->glyph_for(U'H');
  ASSERT_NE(h, 0u);
  const GlyphPath p = face->glyph_outline(h, 100);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.verbs.front(), PathVerb::Move);
  EXPECT_EQ(p.verbs.back(), PathVerb::Close);
  float min_y = 0, max_y = -1000, max_x = 0;
  for (auto& pt : p.points) {
    min_y = std::min(min_y, pt.y);
    max_y = std::max(max_y, pt.y);
    max_x = std::max(max_x, pt.x);
  }
  // Cap height of Roboto is about 0.71 em; y points down.
  EXPECT_NEAR(min_y, -71, 2);
  EXPECT_NEAR(max_y, 0, 0.5);
  const GlyphPath skewed = face->glyph_outline(h, 100, 0.25f);
  float skew_max_x = 0;
  for (auto& pt : skewed.points) skew_max_x = std::max(skew_max_x, pt.x);
  EXPECT_NEAR(skew_max_x - max_x, 0.25f * 71, 2);
  EXPECT_TRUE(face->glyph_outline(face->glyph_for(U' '), 100).empty());
  for (float bad : {0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()})
    EXPECT_TRUE(face->glyph_outline(h, bad).empty());
  EXPECT_TRUE(face->glyph_outline(0xFFFFFF, 16).empty());
}

TEST(FontBlob, IdsAreUnique) {
  auto a = FontBlob::make({1, 2, 3});
  auto b = FontBlob::make({1, 2, 3});
  EXPECT_NE(a.id, b.id);
}

}  // namespace
}  // namespace zav::text

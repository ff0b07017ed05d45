#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "layout/grid_text.h"

namespace zav::layout::grid_text {
namespace {

struct Case {
  const char* text;
  const char* expected;  // the canonical text, or the error text
};

TEST(GridText, TrackListsPrintInTheirCanonicalForm) {
  const Case cases[] = {
      {"200 1fr auto", "200 1fr auto"},
      {"  50%\t1.5fr  ", "50% 1.5fr"},
      {"repeat(auto-fill, minmax(100, 1fr))", "repeat(auto_fill, minmax(100, 1fr))"},
      {"repeat(3, 100 1fr)", "repeat(3, 100 1fr)"},
      {"repeat(3, 100, 1fr)", "repeat(3, 100 1fr)"},
      {"repeat(+2, auto)", "repeat(2, auto)"},
      {"minmax(100, 1fr) fit_content(50%) fit-content(120)",
       "minmax(100, 1fr) fit_content(50%) fit_content(120)"},
      {"minmax(10, 10)", "10"},
      {"minmax(auto, 20%)", "minmax(auto, 20%)"},
      {"minmax(min-content, 2fr) max-content", "minmax(min_content, 2fr) max_content"},
      {"1e2 0.0 +3", "100 0 3"},
      {"10\u00A020\u300030", "10 20 30"},  // any Unicode space separates
      {"", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_template_list(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    const std::string printed = template_text(parsed.value());
    EXPECT_EQ(printed, c.expected) << c.text;
    auto again = parse_template_list(printed);
    ASSERT_TRUE(again) << printed;
    EXPECT_EQ(template_text(again.value()), printed);
  }
}

TEST(GridText, TrackListErrorsNameTheRefusedText) {
  const Case cases[] = {
      {"minmax(1fr, 100)", "a minimum can't be in `fr`"},
      {"minmax(100)", "\"minmax(100)\": minmax takes two sizes"},
      {"minmax(1, x)", "\"x\" isn't a track size"},
      {"fit_content(1fr)", "\"fit_content(1fr)\": fit_content takes pixels or a percentage"},
      {"fit_content(1, 2)", "\"fit_content(1, 2)\": fit_content takes one size"},
      {"repeat(3)", "\"repeat(3)\": repeat needs at least one track"},
      {"repeat()", "\"repeat()\": repeat needs a count and tracks"},
      {"repeat(0, 1fr)", "\"repeat(0, 1fr)\": a repeat count must be at least 1"},
      {"repeat(70000, 1fr)", "\"repeat(70000, 1fr)\": a repeat count must be at least 1"},
      {"repeat(2, repeat(2, 1fr))", "\"repeat(2, 1fr)\" isn't a track size"},
      {"-5", "\"-5\" isn't a track size"},
      {"inf", "\"inf\" isn't a track size"},
      {"nan%", "\"nan%\" isn't a track size"},
      {"1e", "\"1e\" isn't a track size"},
      {"\"\x01", "\"\\\"\\u{1}\" isn't a track size"},
      // Characters whose last two bytes would read as U+0085 or U+00A0 are no separators.
      {"10 x\u2085\u20A0 20", "\"x\u2085\u20A0\" isn't a track size"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_template_list(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.expected) << c.text;
  }
}

TEST(GridText, AutoTracksTakeNoRepeat) {
  auto ok = parse_auto_tracks("100 min-content fit-content(10%)");
  ASSERT_TRUE(ok);
  EXPECT_EQ(auto_tracks_text(ok.value()), "100 min_content fit_content(10%)");
  auto bad = parse_auto_tracks("repeat(2, 100)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "\"repeat(2, 100)\" isn't a track size");
}

TEST(GridText, Placements) {
  const Case good[] = {
      {"auto", "auto"},
      {"2", "2"},
      {" -1 ", "-1"},
      {"+3", "3"},
      {"span 2", "span 2"},
      {"1 / 3", "1 / 3"},
      {"span 2 / -1", "span 2 / -1"},
      {"2 / auto", "2"},
  };
  for (const auto& c : good) {
    auto parsed = parse_placement(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(placement_text_line(parsed.value()), c.expected) << c.text;
  }
  const Case bad[] = {
      {"0", "\"0\" isn't a line (a non-zero number), a span, or auto"},
      {"40000", "\"40000\" isn't a line (a non-zero number), a span, or auto"},
      {"span 0", "\"span 0\": a span must be at least 1"},
      {"span -1", "\"span -1\": a span must be at least 1"},
      {"1 / 2 / 3", "\"1 / 2 / 3\": at most one `/`"},
      {"", "\"\" isn't a line (a non-zero number), a span, or auto"},
  };
  for (const auto& c : bad) {
    auto parsed = parse_placement(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.expected) << c.text;
  }
}

TEST(GridText, DecimalsAndWhitespace) {
  EXPECT_EQ(read_decimal("12.5"), 12.5f);
  EXPECT_EQ(read_decimal("-.5e1"), -5.0f);
  EXPECT_EQ(read_decimal("1e40"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(read_decimal("-Infinity"), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(*read_decimal("NaN")));
  for (const char* bad : {"", ".", "1.2.3", "e5", "1e+", "0x10", " 1"})
    EXPECT_EQ(read_decimal(bad), std::nullopt) << bad;
  EXPECT_EQ(read_u16("65535"), 65535);
  EXPECT_EQ(read_u16("65536"), std::nullopt);
  EXPECT_EQ(read_u16("-1"), std::nullopt);
  EXPECT_EQ(read_i16("-32768"), -32768);
  EXPECT_EQ(trim("\u2003 a b\u00A0\n"), "a b");
  EXPECT_EQ(trim(" \u2085a\u20A0 "), "\u2085a\u20A0");
  EXPECT_EQ(number_text(0.1f), "0.1");
  EXPECT_EQ(number_text(-0.0f), "0");
  EXPECT_EQ(quote_name("a\"b\\\x01\u00E9"), "\"a\\\"b\\\\\\u{1}\u00E9\"");
}

}  // namespace
}  // namespace zav::layout::grid_text

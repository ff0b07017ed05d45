/*
 * Tests number-to-text formatting for doubles and floats. The default style prints the shortest
 * digits that read back exactly. The Decimal style also appends ".0" to integral values. Neither
 * style ever uses exponent notation, not even for 1e21 or 1e-7. Infinities print as "inf" and
 * "-inf", and NaN prints as "NaN". A randomized test checks that the printed text parses back to
 * the same value for both widths.
 */
#include "geom/number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <cstring>
#include <string>

using zav::geom::format_number;
using zav::geom::format_number_f32;
using zav::geom::NumberStyle;

TEST(FormatNumber, Table) {
  struct Case {
    double v;
    const char* shortest;
    const char* decimal;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, "0", "0.0"},
      {-0.0, "-0", "-0.0"},
      {1.0, "1", "1.0"},
      {-1.0, "-1", "-1.0"},
      {180.0, "180", "180.0"},
      {0.25, "0.25", "0.25"},
      {1.5, "1.5", "1.5"},
      {0.1, "0.1", "0.1"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {1e21, "1000000000000000000000", "1000000000000000000000.0"},
      {1e-7, "0.0000001", "0.0000001"},
      {-1.25e-10, "-0.000000000125", "-0.000000000125"},
      {123456.789, "123456.789", "123456.789"},
      {5e-324, nullptr, nullptr},
      {inf, "inf", "inf"},
      {-inf, "-inf", "-inf"},
      {std::nan(""), "NaN", "NaN"},
  };
  for (const Case& c : cases) {
    std::string s = format_number(c.v);
    // Entries with null text, such as the smallest subnormal 5e-324, only face the no-exponent
    // check below.
    if (c.shortest) {
      EXPECT_EQ(s, c.shortest) << c.v;
      EXPECT_EQ(format_number(c.v, NumberStyle::Decimal), c.decimal) << c.v;
    }
    EXPECT_EQ(s.find_first_of("eE"), std::string::npos) << s;
  }
}

TEST(FormatNumber, F32UsesFewestDigitsForFloat) {
  EXPECT_EQ(format_number_f32(0.1f), "0.1");
  // Widening 0.1f to double shows the binary error that the float formatter hides.
  EXPECT_EQ(format_number(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(format_number_f32(1.5f), "1.5");
  EXPECT_EQ(format_number_f32(1.0f, NumberStyle::Decimal), "1.0");
  // The largest float prints as its shortest digits padded with zeros instead of an exponent.
  EXPECT_EQ(format_number_f32(3.4028235e38f), "340282350000000000000000000000000000000");
  EXPECT_EQ(format_number_f32(-std::numeric_limits<float>::infinity()), "-inf");
}

// Every printed value reads back exactly, across magnitudes.
TEST(FormatNumber, RoundTrips) {
  // A fixed seed keeps the run repeatable.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double v;
    // Random bit patterns cover every exponent, including subnormals; NaN and infinities are
    // skipped next.
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string s = format_number(v);
    double back = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), back);
    ASSERT_EQ(res.ec, std::errc()) << s;
    ASSERT_EQ(back, v) << s;
    // Narrowing can overflow to infinity, and those values are skipped.
    float f = static_cast<float>(v);
    if (std::isfinite(f)) {
      std::string sf = format_number_f32(f);
      float backf = 0;
      std::from_chars(sf.data(), sf.data() + sf.size(), backf);
      ASSERT_EQ(backf, f) << sf;
    }
  }
}

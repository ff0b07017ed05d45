/*
 * Checks how grid styles are read from text and printed back. Track lists, single tracks,
 * automatic track lists and line placements are parsed and compared to a canonical printed form,
 * to a directly built value, or to an exact error message that quotes the refused text. The
 * helpers underneath are tested at the edges of their grammars: the decimal and 16-bit readers,
 * Unicode-aware trimming and splitting, and name quoting. Each table is walked in a loop, and the
 * input text is streamed into the failure message so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "layout/grid_text.h"

namespace zav::layout::grid_text {
namespace {

// One table row holds an input and the single string it must yield. Success tables and error
// tables share this row type, so every loop compares exactly one string.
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
  // A round trip: parse, print, parse the printed text and print again. The canonical form must be
  // a fixed point, e.g. "  50%\t1.5fr  " prints "50% 1.5fr", and reparsing that prints "50% 1.5fr"
  // again.
  for (const auto& c : cases) {
    auto parsed = parse_template_list(c.text);
    // ASSERT returns from the whole test on failure, so value() below is never reached for a
    // refused parse, and later rows are skipped.
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    const std::string printed = template_text(parsed.value());
    EXPECT_EQ(printed, c.expected) << c.text;
    // Reparsing the printed form proves that every spelling the printer emits, such as auto_fill
    // and fit_content with underscores, is also accepted as input.
    auto again = parse_template_list(printed);
    ASSERT_TRUE(again) << printed;
    EXPECT_EQ(template_text(again.value()), printed);
  }
}

// A track written as text is the value its constructor builds, so styles made either way
// compare equal.
TEST(GridText, TrackTextsReadAsTheTracksTheirConstructorsBuild) {
  using MK = zl::MinTrackSize::Kind;
  using XK = zl::MaxTrackSize::Kind;
  // Text and constructor must agree exactly. Percent texts become fractions ("25%" is
  // percent(0.25f)), and "minmax(auto, auto)" collapses to the plain auto track.
  const std::pair<const char*, zl::TrackSize> cases[] = {
      {"auto", zl::TrackSize::auto_()},
      {"min-content", zl::TrackSize::min_content()},
      {"max-content", zl::TrackSize::max_content()},
      {"2fr", zl::TrackSize::fr(2)},
      {"30", zl::TrackSize::length(30)},
      {"25%", zl::TrackSize::percent(0.25f)},
      {"fit-content(40)", zl::TrackSize::fit_content_length(40)},
      {"fit-content(50%)", zl::TrackSize::fit_content_percent(0.5f)},
      {"minmax(min-content, max-content)",
       zl::TrackSize::minmax({MK::MinContent, 0}, {XK::MaxContent, 0})},
      {"minmax(max-content, min-content)",
       zl::TrackSize::minmax({MK::MaxContent, 0}, {XK::MinContent, 0})},
      {"minmax(auto, auto)", zl::TrackSize::auto_()},
  };
  // parse_track reads one track, not a list. The comparison relies on TrackSize equality, so any
  // difference in kind or stored number fails the row.
  for (const auto& [text, want] : cases) {
    auto parsed = parse_track(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), want) << text;
  }
}

TEST(GridText, TrackListErrorsNameTheRefusedText) {
  // The nested-repeat row shows the inner repeat being refused as an ordinary track: its own text
  // is quoted, not the outer one. A count too large for 16 bits ("70000") gets the same message as
  // a count of zero.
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
  // Every row must be refused, and the message must match character for character, including the
  // quoting done by quote_name.
  for (const auto& c : cases) {
    auto parsed = parse_template_list(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.expected) << c.text;
  }
}

// Automatic track lists give repeat no special meaning. It fails with the generic "isn't a track
// size" message instead of a repeat-specific one.
TEST(GridText, AutoTracksTakeNoRepeat) {
  auto ok = parse_auto_tracks("100 min-content fit-content(10%)");
  ASSERT_TRUE(ok);
  EXPECT_EQ(auto_tracks_text(ok.value()), "100 min_content fit_content(10%)");
  auto bad = parse_auto_tracks("repeat(2, 100)");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "\"repeat(2, 100)\" isn't a track size");
}

// A placement is a start line with an optional `/` and end. The printer drops an end of auto, so
// "2 / auto" prints as "2", and a leading `+` is dropped from numbers.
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
  // Line numbers must be non-zero and fit read_i16, so both "0" and "40000" get the line error,
  // while span counts below 1 get their own message.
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

// read_decimal turns overflow into infinity and accepts "Infinity" and "NaN" words. It rejects any
// leading space. number_text prints negative zero as "0".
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

// The number readers take exactly their grammar: each character class at its edges (the
// characters just outside '0'..'9', the exponent's sign and digits) and the f32 range.
TEST(GridText, NumberReadersTakeExactlyTheirGrammar) {
  // Infinity is used below both as an overflow result ("-1e60") and as a spelled value ("INF",
  // "+infinity").
  const float inf = std::numeric_limits<float>::infinity();
  // Underflow reads as zero ("1e-60"), and "3.40282347e38" must land exactly on the largest float.
  // A sign may appear once and only at the front.
  const std::pair<const char*, std::optional<float>> decimals[] = {
      {"0", 0.0f},
      {"9", 9.0f},
      {"+7", 7.0f},
      {"+.5", 0.5f},
      {"5.", 5.0f},
      {"1E2", 100.0f},
      {"1e+2", 100.0f},
      {"25e-2", 0.25f},
      {"1e-60", 0.0f},
      {"-1e60", -inf},
      {"INF", inf},
      {"+infinity", inf},
      {"-inf", -inf},
      {"3.40282347e38", std::numeric_limits<float>::max()},
      {"/", std::nullopt},
      {":", std::nullopt},
      {"1/", std::nullopt},
      {"1:", std::nullopt},
      {"1./", std::nullopt},
      {"1.:", std::nullopt},
      {"1e/", std::nullopt},
      {"1e:", std::nullopt},
      {"1e+/", std::nullopt},
      {"1e-:", std::nullopt},
      {"1e5:", std::nullopt},
      {"1f", std::nullopt},
      {"--1", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"1 ", std::nullopt},
      {"infinit", std::nullopt},
      {"nanx", std::nullopt},
      {"1e2.5", std::nullopt},
  };
  // NaN never compares equal and -0 equals 0 under ==, so those two results are checked separately
  // below, with isnan and signbit.
  for (const auto& [text, want] : decimals) EXPECT_EQ(read_decimal(text), want) << text;
  EXPECT_TRUE(std::signbit(*read_decimal("-0")));
  EXPECT_TRUE(std::isnan(*read_decimal("-nan")));

  // Leading zeros are allowed ("0065535"), but a minus sign is not, even on zero. Overlong digit
  // strings must be refused rather than wrapped.
  const std::pair<const char*, std::optional<int>> u16[] = {
      {"0", 0},
      {"+9", 9},
      {"65535", 65535},
      {"0065535", 65535},
      {"65536", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-0", std::nullopt},
      {"1/", std::nullopt},
      {"1:", std::nullopt},
      {"/1", std::nullopt},
      {"1000001", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, want] : u16) {
    auto got = read_u16(text);
    // The reader's result is converted to optional<int> so both sides of EXPECT_EQ have one type,
    // and an empty result stays nullopt.
    EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, want) << text;
  }
  // Unlike read_u16, read_i16 accepts "-0" as 0. The range is exactly -32768..32767, and a sign
  // only leads.
  const std::pair<const char*, std::optional<int>> i16[] = {
      {"-32768", -32768},
      {"32767", 32767},
      {"+32767", 32767},
      {"-0", 0},
      {"-9", -9},
      {"32768", std::nullopt},
      {"-32769", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1-", std::nullopt},
  };
  for (const auto& [text, want] : i16) {
    auto got = read_i16(text);
    EXPECT_EQ(got ? std::optional<int>(*got) : std::nullopt, want) << text;
  }
}

// Trimming knows Unicode's whitespace and nothing next to it, at either end, in one-, two- and
// three-byte forms, including a lone lead byte at the end of the text.
TEST(GridText, TrimTakesEveryUnicodeSpaceAndNothingElse) {
  const char* spaces[] = {" ",      "\t",     "\n",     "\v",     "\f",     "\r",
                          "\u0085", "\u00A0", "\u1680", "\u2000", "\u2005", "\u200A",
                          "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  for (const char* sp : spaces) {
    // The space is doubled at the front, and placed inside and at the end. Only the ends must go:
    // the inner one between a and b stays, whatever its byte length.
    std::string text = std::string(sp) + sp + "a" + sp + "b" + sp;
    EXPECT_EQ(trim(text), std::string("a") + sp + "b") << text;
  }
  // Neighbours of the space code points, in each encoded length, plus a lone lead byte and a
  // cut-off three-byte sequence. None may be trimmed.
  const char* others[] = {"\x08",   "\x0E",   "\x1F",   "\u0084", "\u0086",  "\u009F", "\u00A1",
                          "\u167F", "\u1FFF", "\u200B", "\u2027", "\u202A",  "\u2030", "\u205E",
                          "\u2060", "\u2FFF", "\u3001", "\xC2",   "\xE3\x80"};
  for (const char* o : others) {
    std::string text = std::string(o) + "a" + o;
    EXPECT_EQ(trim(text), text) << text;
  }
  // Text made only of spaces trims to nothing, as empty text does.
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim(""), "");
  // Pieces split at any Unicode space outside parentheses; a comma splits only commas.
  auto pieces = split_top_level("a\u3000b(c d)\u00A0 e", ' ');
  // A run of separators, here two different Unicode spaces, yields no empty piece, and the space
  // inside the parentheses does not split.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], "a");
  EXPECT_EQ(pieces[1], "b(c d)");
  EXPECT_EQ(pieces[2], "e");
  // Pieces are trimmed and empty ones dropped. The text between the two commas gives no piece,
  // leaving x, (y, z)) and w, and the unmatched closing parenthesis stays in its piece.
  pieces = split_top_level(" x ,(y, z)),, w", ',');
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[1], "(y, z))");
  EXPECT_EQ(pieces[2], "w");
}

// A quoted name escapes quotes, backslashes and control characters (C0, DEL and C1, whole
// characters of two bytes), keeps every other character of one to four bytes, and takes
// stray bytes one at a time.
TEST(GridText, QuotedNamesEscapeControlsAndKeepTheRest) {
  const std::pair<std::string, const char*> cases[] = {
      {"plain", "\"plain\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\x1F\x20\x7E\x7F", "\"\\u{1f} ~\\u{7f}\""},
      {"\u0080\u009F\u00A0", "\"\\u{80}\\u{9f}\u00A0\""},
      {"\u00E9\u4E2D\U0001F600", "\"\u00E9\u4E2D\U0001F600\""},
      {"\xC2", "\"\xC2\""},
      {"\xE4\xB8", "\"\xE4\xB8\""},
      {"\xF0\xA0\xA0", "\"\xF0\xA0\xA0\""},
      // Invalid sequences go byte by byte, and what follows them is kept: a lead byte without
      // its continuation bytes, overlong forms (of a newline here), a surrogate.
      {"\xC2"
       "A",
       "\"\xC2"
       "A\""},
      {"\xE4\xB8"
       "AB",
       "\"\xE4\xB8"
       "AB\""},
      {"\xF0\xA0"
       "ABC",
       "\"\xF0\xA0"
       "ABC\""},
      {"\xC0\x8A"
       "x",
       "\"\xC0\\u{8a}x\""},
      {"\xE0\x80\x8A"
       "x",
       "\"\xE0\\u{80}\\u{8a}x\""},
      {"\xF0\x80\x80\x8A"
       "x",
       "\"\xF0\\u{80}\\u{80}\\u{8a}x\""},
      {"\xED\xA0\x80", "\"\xED\xA0\\u{80}\""},
      {"\xED\xA0\x81", "\"\xED\xA0\\u{81}\""},  // every surrogate, not the first alone
      {"\xED\xBF\x80", "\"\xED\xBF\\u{80}\""},
      {"\xED\x9F\xBF", "\"\xED\x9F\xBF\""},  // U+D7FF, below them: kept
  };
  // Each name is quoted whole, so a wrong escape or a byte swallowed by a broken sequence shows as
  // a mismatch in the quoted result.
  for (const auto& [name, want] : cases) EXPECT_EQ(quote_name(name), want) << name;
}

}  // namespace
}  // namespace zav::layout::grid_text

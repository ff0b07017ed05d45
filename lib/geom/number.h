// Printing numbers as text: the shortest decimal that reads back to the same
// value, in plain positional notation (never an exponent).
#pragma once

#include <string>

namespace zav::geom {

enum class NumberStyle {
  // Whole numbers print without a fraction: 180.0 -> "180", 0.25 -> "0.25".
  Shortest,
  // Always show a decimal point: 1.0 -> "1.0", 0.5 -> "0.5".
  Decimal,
};

// Infinities print as "inf" and "-inf", NaN as "NaN", negative zero keeps its
// sign ("-0", or "-0.0" in Decimal style).
std::string format_number(double value, NumberStyle style = NumberStyle::Shortest);

// The same for a 32-bit float: the digits are the fewest that read back to the
// same f32 (0.1f prints as "0.1", not as its widened f64 value).
std::string format_number_f32(float value, NumberStyle style = NumberStyle::Shortest);

// Appending forms, for printers that build long texts.
void append_number(std::string& out, double value, NumberStyle style = NumberStyle::Shortest);
void append_number_f32(std::string& out, float value, NumberStyle style = NumberStyle::Shortest);

}  // namespace zav::geom

/*
 * Prints floating-point values as the shortest text that reads back to the same value, without
 * exponents. Special values and zero are handled directly. Every other value goes through to_chars
 * in scientific form, whose overload for the argument type picks the shortest round-trip digits
 * for that width. append_plain then moves the decimal point by the exponent.
 */
#include "geom/number.h"

#include <charconv>
#include <cmath>

namespace zav::geom {
namespace {

// Turns the shortest scientific form ("d.ddde±x") into plain positional text.
void append_plain(std::string& out, const char* first, const char* last, NumberStyle style) {
  bool negative = false;
  if (first < last && *first == '-') {
    negative = true;
    ++first;
  }
  char digits[32];
  int n = 0;
  int exponent = 0;
  const char* p = first;
  for (; p < last && *p != 'e'; ++p) {
    // Digits are collected without the decimal point; more than 32 would be dropped, beyond what a
    // shortest double or float form produces.
    if (*p != '.' && n < 32) digits[n++] = *p;
  }
  if (p < last && *p == 'e') {
    ++p;
    bool neg_exp = p < last && *p == '-';
    if (p < last && (*p == '-' || *p == '+')) ++p;
    for (; p < last; ++p) exponent = exponent * 10 + (*p - '0');
    if (neg_exp) exponent = -exponent;
  }
  while (n > 1 && digits[n - 1] == '0') --n;
  if (negative) out.push_back('-');
  // The digits d1 d2 ... mean d1.d2... × 10^exponent: the point sits after
  // `int_len` digits.
  int int_len = exponent + 1;
  if (int_len <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-int_len), '0');
    out.append(digits, static_cast<size_t>(n));
  } else if (int_len >= n) {
    out.append(digits, static_cast<size_t>(n));
    out.append(static_cast<size_t>(int_len - n), '0');
    if (style == NumberStyle::Decimal) out += ".0";
  } else {
    out.append(digits, static_cast<size_t>(int_len));
    out.push_back('.');
    out.append(digits + int_len, static_cast<size_t>(n - int_len));
  }
}

template <typename T>
void append_impl(std::string& out, T value, NumberStyle style) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Zero is printed directly so negative zero keeps its sign in both styles.
  if (value == 0) {
    out += std::signbit(value) ? "-0" : "0";
    if (style == NumberStyle::Decimal) out += ".0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  append_plain(out, buf, res.ptr, style);
}

}  // namespace

std::string format_number(double value, NumberStyle style) {
  std::string s;
  append_impl(s, value, style);
  return s;
}

std::string format_number_f32(float value, NumberStyle style) {
  std::string s;
  append_impl(s, value, style);
  return s;
}

void append_number(std::string& out, double value, NumberStyle style) {
  append_impl(out, value, style);
}

void append_number_f32(std::string& out, float value, NumberStyle style) {
  append_impl(out, value, style);
}

}  // namespace zav::geom

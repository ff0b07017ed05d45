#include "geom/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zav::geom {
namespace {

// Turns the shortest scientific form ("d.ddde±x") into plain positional text.
void append_plain(std::string& out, const char* first, const char* last, NumberStyle style) {
  bool negative = false;
  if (first < last && *first == '-') {
    negative = true;
    ++first;
  }
  std::string digits;
  int exponent = 0;
  const char* p = first;
  for (; p < last && *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  if (p < last && *p == 'e') {
    exponent = std::atoi(std::string(p + 1, last).c_str());
  }
  // Value = 0.d1d2d3... * 10^(exponent + 1); point sits after `int_len` digits.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (negative) out.push_back('-');
  int int_len = exponent + 1;
  int n = static_cast<int>(digits.size());
  if (int_len <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-int_len), '0');
    out += digits;
  } else if (int_len >= n) {
    out += digits;
    out.append(static_cast<size_t>(int_len - n), '0');
    if (style == NumberStyle::Decimal) out += ".0";
  } else {
    out.append(digits, 0, static_cast<size_t>(int_len));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(int_len), std::string::npos);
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

void append_number(std::string& out, double value, NumberStyle style) { append_impl(out, value, style); }

void append_number_f32(std::string& out, float value, NumberStyle style) { append_impl(out, value, style); }

}  // namespace zav::geom

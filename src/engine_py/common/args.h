// Method arguments read by hand, so that a wrong one is reported by name: TypeError
// "argument '{name}': expected {what}, got {type}".
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>

namespace engine_py::args {

[[noreturn]] void bad(const char* name, const char* expected, nanobind::handle obj);

// A str as UTF-8; one that cannot be encoded (a lone surrogate) raises UnicodeEncodeError.
std::string str(nanobind::handle obj, const char* name);

// A str as a file-system path: encoded as `open()` encodes it, with embedded NUL refused
// (ValueError "embedded null byte").
std::string path(nanobind::handle obj, const char* name);

// An int or a float (not a bool), as a 64-bit float.
double number(nanobind::handle obj, const char* name);
std::optional<double> optional_number(nanobind::handle obj, const char* name);

// An int (not a bool). `overflow` is set to -1 or 1 when it does not fit 64 bits, and the
// result is then the nearest 64-bit value.
std::int64_t integer(nanobind::handle obj, const char* name, int* overflow = nullptr);

// A non-negative int, saturated at the largest 64-bit unsigned value.
std::uint64_t non_negative(nanobind::handle obj, const char* name);

bool boolean(nanobind::handle obj, const char* name);

// The UTF-8 text of a str; a str that cannot be encoded (a lone surrogate) comes back with
// its bad characters escaped and `exact` false.
std::string utf8_of(nanobind::handle s, bool* exact = nullptr);

}  // namespace engine_py::args

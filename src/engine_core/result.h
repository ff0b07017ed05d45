/*
 * Holds either a T at variant index 0 or an error string at index 1, built only through `ok` or
 * `err`. The accessors use std::get, which throws std::bad_variant_access when the other
 * alternative is held.
 */
#pragma once
// A value or an error text: how engine operations report failures.

#include <string>
#include <utility>
#include <variant>

namespace engine_core {

template <class T>
class Result {
 public:
  static Result ok(T v) { return Result(std::in_place_index<0>, std::move(v)); }
  static Result err(std::string e) { return Result(std::in_place_index<1>, std::move(e)); }

  bool is_ok() const { return v_.index() == 0; }
  explicit operator bool() const { return is_ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, class U>
  Result(std::in_place_index_t<I> tag, U&& u) : v_(tag, std::forward<U>(u)) {}
  std::variant<T, std::string> v_;
};

}  // namespace engine_core

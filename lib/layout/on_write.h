// A member kept behind a pointer made on first write, for rarely set parts of big records.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zav::layout {

// A value with the semantics of a plain member (copied, compared by content) stored behind
// a pointer that is allocated on the first write: until then reads see a default `T`.
template <class T>
class OnWrite {
 public:
  OnWrite() = default;
  OnWrite(const OnWrite& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  OnWrite& operator=(const OnWrite& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  OnWrite(OnWrite&&) noexcept = default;
  OnWrite& operator=(OnWrite&&) noexcept = default;

  const T& operator*() const { return p_ ? *p_ : defaults(); }
  const T* operator->() const { return &**this; }
  // Stores `v`; a default value frees the storage instead.
  void set(T v) {
    if (v == defaults()) {
      p_.reset();
      return;
    }
    mut() = std::move(v);
  }
  // Whether the value was ever written (else reads see the defaults).
  bool is_set() const { return p_ != nullptr; }
  // Writable access; allocates the value on first use.
  T& mut() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }

  friend bool operator==(const OnWrite& a, const OnWrite& b) { return a.p_ == b.p_ || *a == *b; }

 private:
  static const T& defaults() {
    static const T d{};
    return d;
  }
  std::unique_ptr<T> p_;
};

// An optional value that costs one pointer while empty, with the reading side of
// std::optional (the value is kept behind a pointer while set).
template <class T>
class SparseOptional {
 public:
  SparseOptional() = default;
  SparseOptional(std::nullopt_t) {}                               // NOLINT
  SparseOptional(T v) : p_(std::make_unique<T>(std::move(v))) {}  // NOLINT
  SparseOptional(const std::optional<T>& v)
      : p_(v ? std::make_unique<T>(*v) : nullptr) {}  // NOLINT
  SparseOptional(const SparseOptional& o) : p_(o.p_ ? std::make_unique<T>(*o.p_) : nullptr) {}
  SparseOptional& operator=(const SparseOptional& o) {
    if (this != &o) p_ = o.p_ ? std::make_unique<T>(*o.p_) : nullptr;
    return *this;
  }
  SparseOptional(SparseOptional&&) noexcept = default;
  SparseOptional& operator=(SparseOptional&&) noexcept = default;

  bool has_value() const { return p_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  T& operator*() { return *p_; }
  T* operator->() { return p_.get(); }
  void reset() { p_.reset(); }
  operator std::optional<T>() const { return p_ ? std::optional<T>(*p_) : std::nullopt; }  // NOLINT

  friend bool operator==(const SparseOptional& a, const SparseOptional& b) {
    return a.has_value() == b.has_value() && (!a.p_ || *a.p_ == *b.p_);
  }

 private:
  std::unique_ptr<T> p_;
};

// A vector that costs one pointer while empty, with the reading side of std::vector and
// the few writes its users make (its elements are kept behind a pointer once any is set).
template <class T>
class SparseVector {
 public:
  SparseVector() = default;
  SparseVector(std::vector<T> v) { v_.set(std::move(v)); }                       // NOLINT
  SparseVector(std::initializer_list<T> l) : SparseVector(std::vector<T>(l)) {}  // NOLINT

  operator const std::vector<T>&() const { return *v_; }  // NOLINT
  const std::vector<T>& get() const { return *v_; }
  bool empty() const { return v_->empty(); }
  std::size_t size() const { return v_->size(); }
  auto begin() const { return v_->begin(); }
  auto end() const { return v_->end(); }
  auto rbegin() const { return v_->rbegin(); }
  auto rend() const { return v_->rend(); }
  const T& operator[](std::size_t i) const { return (*v_)[i]; }
  const T& back() const { return v_->back(); }
  T& operator[](std::size_t i) { return v_.mut()[i]; }
  T& back() { return v_.mut().back(); }
  void push_back(T v) { v_.mut().push_back(std::move(v)); }
  // Empty again: the storage is freed.
  void clear() { v_.set({}); }

  friend bool operator==(const SparseVector&, const SparseVector&) = default;

 private:
  OnWrite<std::vector<T>> v_;
};

}  // namespace zav::layout

// A member kept behind a pointer made on first write, for rarely set parts of big records.
#pragma once

#include <memory>
#include <utility>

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

}  // namespace zav::layout

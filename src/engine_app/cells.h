// The binding layer's mechanics, in one place: single-thread shared cells with borrow
// checks, thread identities, values bound to their creating thread (parked in an orphan
// list when dropped elsewhere), and the error types the module turns into Python
// exceptions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace engine_app {

// A broken invariant or a misuse that must not be caught by `except Exception`: raised
// in Python as the module's fatal-error exception, which derives from BaseException.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A shared cell used while it is borrowed incompatibly: RuntimeError in Python.
struct BorrowError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The calling thread's identity: unique within the process and never reused.
uint64_t current_thread_id();

// A process-unique identity for a new shared cell.
uint64_t next_cell_id();

// Tracks shared and exclusive borrows of one value on one thread.
class BorrowFlag {
 public:
  bool in_use() const { return state_ != 0; }
  bool exclusively_borrowed() const { return state_ < 0; }

  class Shared {
   public:
    explicit Shared(BorrowFlag* f) : f_(f) {}
    Shared(Shared&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    Shared(const Shared&) = delete;
    ~Shared() {
      if (f_) --f_->state_;
    }

   private:
    BorrowFlag* f_;
  };
  class Exclusive {
   public:
    explicit Exclusive(BorrowFlag* f) : f_(f) {}
    Exclusive(Exclusive&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    Exclusive(const Exclusive&) = delete;
    ~Exclusive() {
      if (f_) f_->state_ = 0;
    }

   private:
    BorrowFlag* f_;
  };

  Shared borrow() {
    if (state_ < 0) throw BorrowError("Already mutably borrowed");
    ++state_;
    return Shared(this);
  }
  Exclusive borrow_mut() {
    if (state_ != 0) throw BorrowError("Already borrowed");
    state_ = -1;
    return Exclusive(this);
  }
  std::optional<Exclusive> try_borrow_mut() {
    if (state_ != 0) return std::nullopt;
    state_ = -1;
    return Exclusive(this);
  }

 private:
  int state_ = 0;  // > 0: shared borrows; -1: one exclusive borrow
};

// A reference-counted single-thread cell: every holder sees the same value; borrows are
// checked so that a re-entrant use that would alias a mutable access fails cleanly.
template <class T>
class SharedCell {
  struct Box {
    template <class... A>
    explicit Box(A&&... a) : value(std::forward<A>(a)...), id(next_cell_id()) {}
    T value;
    BorrowFlag flag;
    uint64_t id;
  };

 public:
  template <class... A>
  static SharedCell make(A&&... a) {
    SharedCell c;
    c.box_ = std::make_shared<Box>(std::forward<A>(a)...);
    return c;
  }
  SharedCell() = default;

  class Ref {
   public:
    const T& operator*() const { return box_->value; }
    const T* operator->() const { return &box_->value; }

   private:
    friend class SharedCell;
    Ref(Box* b) : box_(b), guard_(b->flag.borrow()) {}
    Box* box_;
    BorrowFlag::Shared guard_;
  };
  class RefMut {
   public:
    T& operator*() const { return box_->value; }
    T* operator->() const { return &box_->value; }

   private:
    friend class SharedCell;
    RefMut(Box* b, BorrowFlag::Exclusive g) : box_(b), guard_(std::move(g)) {}
    Box* box_;
    BorrowFlag::Exclusive guard_;
  };

  Ref borrow() const { return Ref(box_.get()); }
  RefMut borrow_mut() const { return RefMut(box_.get(), box_->flag.borrow_mut()); }
  std::optional<RefMut> try_borrow_mut() const {
    auto g = box_->flag.try_borrow_mut();
    if (!g) return std::nullopt;
    return RefMut(box_.get(), std::move(*g));
  }
  // A copy of the value, read under a shared borrow.
  T get() const { return *borrow(); }
  // Replaces the value under an exclusive borrow; the old value is dropped after the
  // borrow has ended, so that its destructor may use the cell.
  void set(T v) const {
    {
      auto m = borrow_mut();
      std::swap(*m, v);
    }
  }
  bool in_use() const { return box_->flag.in_use(); }
  bool valid() const { return static_cast<bool>(box_); }

  // The cell's identity: the same for every holder, unique in the process and never
  // reused, so nothing is keyed by an address that a later cell could take over.
  uint64_t id() const { return box_->id; }
  std::weak_ptr<void> weak() const { return box_; }
  // The cell behind `weak()` while it lives; an invalid cell once it is gone.
  static SharedCell upgrade(const std::weak_ptr<void>& w) {
    SharedCell c;
    c.box_ = std::static_pointer_cast<Box>(w.lock());
    return c;
  }
  long holders() const { return box_.use_count(); }
  bool same(const SharedCell& o) const { return box_ == o.box_; }

 private:
  std::shared_ptr<Box> box_;
};

namespace thread_bound {

struct Orphan {
  virtual ~Orphan() = default;
};

// Parks a value dropped on a foreign thread until its owner's next reclaim point.
void park(uint64_t owner, std::unique_ptr<Orphan> orphan);

// Frees, on the calling thread, every parked value this thread owns.
void reclaim();

// Number of parked values (all threads); for tests.
size_t parked_count();
bool pending();

}  // namespace thread_bound

std::string wrong_thread_message(const char* type_path);

// A value tagged with its creating thread. `T::kTypePath` names it in the wrong-thread
// message.
template <class T>
class ThreadBound {
  struct Parked : thread_bound::Orphan {
    explicit Parked(std::unique_ptr<T> v) : value(std::move(v)) {}
    std::unique_ptr<T> value;
  };

 public:
  explicit ThreadBound(std::unique_ptr<T> value)
      : value_(std::move(value)), owner_(current_thread_id()) {}
  ThreadBound(const ThreadBound&) = delete;
  ThreadBound& operator=(const ThreadBound&) = delete;
  ~ThreadBound() {
    if (!value_) return;
    if (current_thread_id() == owner_) {
      value_.reset();
    } else {
      thread_bound::park(owner_, std::make_unique<Parked>(std::move(value_)));
    }
  }

  void check() const {
    if (current_thread_id() != owner_) throw FatalError(wrong_thread_message(T::kTypePath));
  }
  // The value, after the thread check.
  T& get() {
    check();
    return *value_;
  }
  const T& get() const {
    check();
    return *value_;
  }
  uint64_t owner() const { return owner_; }
  // The value without the thread check, for the collector's read-only visits.
  const T* peek() const { return value_.get(); }

 private:
  std::unique_ptr<T> value_;
  uint64_t owner_;
};

// The same, for a small movable value kept inside its holder (no allocation of its own):
// dropped on a foreign thread, it is moved into a parked box. A moved-from `T` must be
// inert when destroyed.
template <class T>
class InlineThreadBound {
  struct Parked : thread_bound::Orphan {
    explicit Parked(T&& v) : value(std::move(v)) {}
    T value;
  };

 public:
  template <class... A>
  explicit InlineThreadBound(std::in_place_t, A&&... a)
      : value_(std::forward<A>(a)...), owner_(current_thread_id()) {}
  InlineThreadBound(const InlineThreadBound&) = delete;
  InlineThreadBound& operator=(const InlineThreadBound&) = delete;
  ~InlineThreadBound() {
    if (current_thread_id() != owner_)
      thread_bound::park(owner_, std::make_unique<Parked>(std::move(value_)));
  }

  void check() const {
    if (current_thread_id() != owner_) throw FatalError(wrong_thread_message(T::kTypePath));
  }
  T& get() {
    check();
    return value_;
  }
  const T& get() const {
    check();
    return value_;
  }
  uint64_t owner() const { return owner_; }
  const T* peek() const { return &value_; }

 private:
  T value_;
  uint64_t owner_;
};

}  // namespace engine_app

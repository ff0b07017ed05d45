#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "engine_app/cells.h"

using namespace engine_app;

namespace {

// A value that reads its own cell when it is dropped, as a callable stored in a cell may.
struct ReadsCellOnDrop {
  const SharedCell<std::shared_ptr<ReadsCellOnDrop>>* cell = nullptr;
  bool* read = nullptr;
  ~ReadsCellOnDrop() {
    if (cell) {
      cell->get();
      *read = true;
    }
  }
};

// While a borrow of `cell` is held, using the same cell again (as code reached from a
// callback would) fails with BorrowError and leaves the value as it was.
template <class T>
void expect_reentry_caught(SharedCell<T> cell, T other) {
  const T before = cell.get();
  {
    auto held = cell.borrow_mut();
    EXPECT_THROW(cell.get(), BorrowError);
    EXPECT_THROW(cell.set(other), BorrowError);
    EXPECT_THROW(cell.borrow(), BorrowError);
  }
  {
    auto held = cell.borrow();
    EXPECT_EQ(cell.get(), before);  // shared borrows go together
    EXPECT_THROW(cell.set(other), BorrowError);
  }
  EXPECT_EQ(cell.get(), before);
  EXPECT_FALSE(cell.in_use());
  cell.set(other);
  EXPECT_EQ(cell.get(), other);
}

}  // namespace

TEST(SharedCell, ReentrantGetAndSetAreCaught) {
  expect_reentry_caught(SharedCell<bool>::make(false), true);
  expect_reentry_caught(SharedCell<double>::make(1.0), 2.0);
  expect_reentry_caught(SharedCell<std::optional<bool>>::make(), std::optional<bool>(true));
  expect_reentry_caught(SharedCell<std::pair<double, double>>::make(1.0, 2.0),
                        std::pair<double, double>(3.0, 4.0));
  expect_reentry_caught(SharedCell<std::shared_ptr<int>>::make(), std::make_shared<int>(1));
}

TEST(SharedCell, GetAndSetBorrowOnlyForTheirStatement) {
  auto cell = SharedCell<int>::make(3);
  cell.set(cell.get() + 4);
  EXPECT_EQ(cell.get(), 7);
  EXPECT_FALSE(cell.in_use());
}

TEST(SharedCell, SetDropsTheOldValueAfterItsBorrow) {
  auto cell = SharedCell<std::shared_ptr<ReadsCellOnDrop>>::make();
  bool read = false;
  auto value = std::make_shared<ReadsCellOnDrop>();
  value->cell = &cell;
  value->read = &read;
  cell.set(std::move(value));
  EXPECT_FALSE(read);
  cell.set(nullptr);  // the old value reads the cell as it goes
  EXPECT_TRUE(read);
  EXPECT_EQ(cell.get(), nullptr);
}

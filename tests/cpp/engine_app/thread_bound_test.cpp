/*
 * These tests check thread-bound ownership of values. A value is freed at once when dropped on the
 * thread that made it. Any use from another thread throws FatalError naming the type's kTypePath.
 * A value dropped on a foreign thread is parked until the owning thread calls
 * thread_bound::reclaim, and reclaim frees only that caller's own values. The tests also check
 * SharedCell borrow rules and clock pins per cell, which advance from the previous pin and are
 * pruned once a cell is gone. Each probe counts its destruction into a test-local int, so frees
 * show up as counts.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "engine_app/cells.h"
#include "engine_app/clock.h"

using namespace engine_app;

namespace {

struct Probe {
  // This string is the text that opens the FatalError message checked in
  // WrongThreadIsFatalWithTheTypePath.
  static constexpr const char* kTypePath = "engine_py::node::NodeState";
  explicit Probe(int* d) : drops(d) {}
  ~Probe() { ++*drops; }
  int* drops;
};

// Counts its drops; a moved-from probe counts nothing.
struct MovableProbe {
  static constexpr const char* kTypePath = "engine_py::node::NodeState";
  explicit MovableProbe(int* d) : drops(d) {}
  // Nulling the source's pointer lets a value be moved into a parked box without its empty shell
  // adding a drop.
  MovableProbe(MovableProbe&& o) noexcept : drops(std::exchange(o.drops, nullptr)) {}
  ~MovableProbe() {
    if (drops) ++*drops;
  }
  int* drops;
};

}  // namespace

TEST(InlineThreadBound, FreedAtOnceOnItsThreadAndParkedElsewhere) {
  int drops = 0;
  { InlineThreadBound<MovableProbe> here(std::in_place, &drops); }
  EXPECT_EQ(drops, 1);

  auto away = std::make_unique<InlineThreadBound<MovableProbe>>(std::in_place, &drops);
  EXPECT_EQ(away->peek()->drops, &drops);
  std::string message;
  // The count is taken first, so the later check sees only the box parked by this test.
  const size_t parked = thread_bound::parked_count();
  std::thread([&] {
    try {
      away->get();
    } catch (const FatalError& e) {
      message = e.what();
    }
    // drops stays at 1 here, and the parked count rises by one.
    away.reset();  // moved into a parked box, not freed here
  }).join();
  EXPECT_NE(message.find("belongs to the thread that created it"), std::string::npos);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(thread_bound::parked_count(), parked + 1);
  // Reclaiming on the creating thread frees the parked value, so drops goes from 1 to 2.
  thread_bound::reclaim();
  EXPECT_EQ(drops, 2);
}

TEST(ThreadBound, WrongThreadIsFatalWithTheTypePath) {
  int drops = 0;
  ThreadBound<Probe> bound(std::make_unique<Probe>(&drops));
  EXPECT_NO_THROW(bound.check());
  std::string message;
  std::thread([&] {
    try {
      bound.check();
    } catch (const FatalError& e) {
      message = e.what();
    }
  }).join();
  EXPECT_EQ(message,
            "engine_py::node::NodeState belongs to the thread that created it -- reach it "
            "from another thread through App.thread_handle().call_soon(...)");
}

TEST(ThreadBound, DroppedElsewhereIsParkedUntilItsOwnerReclaims) {
  int mine = 0, theirs = 0;
  auto a = std::make_unique<ThreadBound<Probe>>(std::make_unique<Probe>(&mine));
  std::unique_ptr<ThreadBound<Probe>> b;
  std::thread other_owner;
  std::mutex m;
  std::condition_variable cv;
  // All three flags are guarded by m. made releases the main thread once b exists. reclaim_now
  // holds other_owner back until the main thread has made its checks.
  bool made = false, dropped = false, reclaim_now = false;
  // A second owner thread makes `b`, then waits until told to reclaim.
  other_owner = std::thread([&] {
    {
      std::lock_guard lock(m);
      b = std::make_unique<ThreadBound<Probe>>(std::make_unique<Probe>(&theirs));
      made = true;
    }
    cv.notify_all();
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return reclaim_now; });
    lock.unlock();
    // This reclaim runs on b's creating thread, so it frees b and moves theirs from 0 to 1.
    thread_bound::reclaim();
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return made; });
  }
  // Both are dropped on a third thread: neither is freed there.
  std::thread([&] {
    // Neither reset frees anything here, so both counts stay 0 and two boxes are parked.
    a.reset();
    b.reset();
    dropped = true;
  }).join();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(mine, 0);
  EXPECT_EQ(theirs, 0);
  EXPECT_EQ(thread_bound::parked_count(), 2u);

  thread_bound::reclaim();  // frees only this thread's orphan
  EXPECT_EQ(mine, 1);
  EXPECT_EQ(theirs, 0);
  // pending stays true while b's box waits for other_owner to reclaim it.
  EXPECT_TRUE(thread_bound::pending());

  {
    std::lock_guard lock(m);
    reclaim_now = true;
  }
  cv.notify_all();
  other_owner.join();
  EXPECT_EQ(theirs, 1);
  EXPECT_FALSE(thread_bound::pending());
}

TEST(SharedCell, BorrowRules) {
  auto cell = SharedCell<int>::make(5);
  {
    auto r1 = cell.borrow();
    auto r2 = cell.borrow();
    EXPECT_EQ(*r1 + *r2, 10);
    // With two shared borrows live, borrow_mut throws, while try_borrow_mut reports the conflict
    // as an empty optional.
    EXPECT_THROW(cell.borrow_mut(), BorrowError);
    EXPECT_FALSE(cell.try_borrow_mut().has_value());
  }
  {
    auto w = cell.borrow_mut();
    *w = 7;
    EXPECT_THROW(cell.borrow(), BorrowError);
    EXPECT_TRUE(cell.in_use());
  }
  EXPECT_FALSE(cell.in_use());
  EXPECT_EQ(*cell.borrow(), 7);
}

TEST(Clock, PinsAdvanceFromThePreviousPinAndPruneDeadTrees) {
  using namespace std::chrono_literals;
  auto a = SharedCell<int>::make(0);
  auto real1 = clock::now(a);
  auto real2 = clock::now(a);
  EXPECT_LE(real1, real2);

  // The first advance pins a's time, and now(a) then returns that pin unchanged until it is moved
  // again.
  auto pin1 = clock::advance(a, 10ms);
  EXPECT_EQ(clock::now(a), pin1);
  EXPECT_EQ(clock::now(a), pin1);
  auto pin2 = clock::advance(a, 5ms);
  // A difference of exactly 5ms shows that advance adds to the previous pin rather than to real
  // time.
  EXPECT_EQ(pin2 - pin1, std::chrono::steady_clock::duration(5ms));
  EXPECT_EQ(clock::pinned_count(), 1u);

  {
    auto b = SharedCell<int>::make(1);
    // Pinning b adds a second entry, and b's destruction at the end of this scope leaves that
    // entry stale.
    clock::advance(b, 0ms);
    EXPECT_EQ(clock::pinned_count(), 2u);
  }
  clock::advance(a, 1ms);  // prunes the dropped tree's entry
  EXPECT_EQ(clock::pinned_count(), 1u);

  clock::unpin(a);
  EXPECT_EQ(clock::pinned_count(), 0u);
  // After unpin, now(a) reads real time again, so it is at least real2.
  EXPECT_GE(clock::now(a), real2);
}

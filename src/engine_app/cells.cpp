/*
 * Gives each thread a process-unique id on first use, hands out cell ids from a separate counter,
 * and keeps a process-wide, mutex-guarded list of values dropped away from their owning thread.
 * park appends to the list and then raises a flag. reclaim runs on the owner thread, splits the
 * list under the lock and destroys its own entries only after releasing it. The flag lets reclaim
 * return without locking when nothing is parked.
 */
#include <mutex>
#include <vector>

#include "engine_app/cells.h"

namespace engine_app {

uint64_t current_thread_id() {
  static std::atomic<uint64_t> next{1};
  // Assigned once per thread on its first call; the counter starts at 1, so no thread gets id 0.
  thread_local uint64_t id = next.fetch_add(1);
  return id;
}

uint64_t next_cell_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

std::string wrong_thread_message(const char* type_path) {
  return std::string(type_path) +
         " belongs to the thread that created it -- reach it from another thread through "
         "App.thread_handle().call_soon(...)";
}

namespace thread_bound {
namespace {

struct Parked {
  uint64_t owner;
  std::unique_ptr<Orphan> orphan;
};

std::mutex& orphans_mutex() {
  static std::mutex m;
  return m;
}
std::vector<Parked>& orphans() {
  static auto* list = new std::vector<Parked>;  // kept for the life of the process
  return *list;
}
std::atomic<bool> g_pending{false};

}  // namespace

void park(uint64_t owner, std::unique_ptr<Orphan> orphan) {
  {
    std::lock_guard lock(orphans_mutex());
    orphans().push_back({owner, std::move(orphan)});
  }
  // Set after the entry is in the list, so a reclaim that sees the flag also finds the entry.
  g_pending.store(true, std::memory_order_seq_cst);
}

void reclaim() {
  // Fast path: no lock is taken while nothing is parked.
  if (!g_pending.load(std::memory_order_acquire)) return;
  uint64_t me = current_thread_id();
  std::vector<Parked> mine;
  {
    std::lock_guard lock(orphans_mutex());
    // Moving out and then clearing leaves the list in a known empty state before it is refilled.
    std::vector<Parked> all = std::move(orphans());
    orphans().clear();
    for (auto& p : all) {
      if (p.owner == me)
        mine.push_back(std::move(p));
      else
        orphans().push_back(std::move(p));
    }
    // Stays true while entries owned by other threads remain.
    g_pending.store(!orphans().empty(), std::memory_order_seq_cst);
  }
  // Dropped outside the lock: a dropped value may release further bound values.
  for (auto& p : mine) p.orphan.reset();
}

size_t parked_count() {
  std::lock_guard lock(orphans_mutex());
  return orphans().size();
}

bool pending() { return g_pending.load(std::memory_order_acquire); }

}  // namespace thread_bound
}  // namespace engine_app

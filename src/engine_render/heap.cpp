#include "engine_render/heap.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace engine_render::heap {

void settle(const engine_core::tree::Tree& tree) {
#if defined(__GLIBC__)
  static std::once_flag fixed;
  std::call_once(fixed, [] {
    mallopt(M_MMAP_THRESHOLD, int(kMappedBlock));
    mallopt(M_TRIM_THRESHOLD, int(kKeptTop));
  });
  // Returns every free page of every arena (not only those at the main heap's top).
  if (tree.churned_by(kSettleChurn)) malloc_trim(0);
#else
  (void)tree;
#endif
}

}  // namespace engine_render::heap

#include "engine_render/heap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace engine_render::heap {

void settle(const engine_core::tree::Tree& tree) {
#if defined(__GLIBC__)
  // Returns every free page of every arena (not only those at the main heap's top).
  if (tree.churned_by(kSettleChurn)) malloc_trim(0);
#else
  (void)tree;
#endif
}

}  // namespace engine_render::heap

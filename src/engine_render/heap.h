// How the heap gives memory back to the system around frames.
#pragma once

#include <cstdint>

#include "engine_core/tree/tree.h"

namespace engine_render::heap {

// How many nodes stored or freed make the next frame give the heap back (see settle).
inline constexpr std::uint64_t kSettleChurn = 4096;

// Called once a frame of `tree` is done. The allocator's own policy (its thresholds for
// mapped blocks and for shrinking the heap) belongs to the host process and is left alone.
//
// After a frame that followed the building or freeing of many nodes, hands the heap's free
// pages back to the system: the first layout and drawing of a big tree take scratch that,
// freed between longer-lived blocks, would otherwise stay resident. Frames of a tree that
// changed less do nothing more.
void settle(const engine_core::tree::Tree& tree);

}  // namespace engine_render::heap

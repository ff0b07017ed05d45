// How the heap gives memory back to the system around frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_core/tree/tree.h"

namespace engine_render::heap {

// How many nodes stored or freed make the next frame give the heap back (see settle).
inline constexpr std::uint64_t kSettleChurn = 4096;
// Blocks from this size up are mapped on their own, and go back to the system when freed.
inline constexpr std::size_t kMappedBlock = std::size_t(1) << 20;
// Free memory the heap keeps at its top for the next frames before it shrinks.
inline constexpr std::size_t kKeptTop = std::size_t(4) << 20;

// Called once a frame of `tree` is done.
//
// The first call fixes the C library's thresholds for mapped blocks and for shrinking the
// heap. Left alone, the library raises both to the size of the biggest mapped block freed
// so far (up to 32 MiB): after one snapshot's pixels are dropped, every later block below
// that size (the next snapshot's pixels, a big tree's layout scratch) comes from the heap
// and stays resident once freed.
//
// After a frame that followed the building or freeing of many nodes, hands the heap's free
// pages back to the system: the first layout and drawing of a big tree take scratch that,
// freed between longer-lived blocks, would otherwise stay resident. Frames of a tree that
// changed less do nothing more.
void settle(const engine_core::tree::Tree& tree);

}  // namespace engine_render::heap

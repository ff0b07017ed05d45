// Memory for a frame's large temporaries (private to the scene library).
#pragma once

#include <memory_resource>

namespace zav::scene {

// Blocks of 256 KiB and more are mapped pages, unmapped when freed; smaller ones come from
// the heap. Freeing a large block the heap had mapped itself would make the heap serve
// later blocks up to that size from its own pages, and keep those pages once freed.
std::pmr::memory_resource* mapped_pages();

}  // namespace zav::scene

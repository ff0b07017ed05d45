// Private state behind the gpu handles.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "gpu/gpu.h"

namespace zav::gpu {

// Storage for texels from the general allocator (which keeps reusing large
// blocks between snapshots); the whole huge pages inside a large store are
// offered to the kernel for transparent huge pages: a damaged rectangle spans
// one row per pixel row, each in another 4 KB page of a wide texture, so a
// frame that touches a few rows of a few textures otherwise pays a page-table
// walk for every row.
template <class T>
struct TexelAllocator {
  using value_type = T;
  static constexpr std::size_t kHugePage = std::size_t(2) << 20;

  TexelAllocator() = default;
  template <class U>
  TexelAllocator(const TexelAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    T* p = std::allocator<T>().allocate(n);
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + n * sizeof(T)) & ~(kHugePage - 1);
    if (end > first)
      madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);  // advice only
    return p;
  }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <class U>
  bool operator==(const TexelAllocator<U>&) const noexcept {
    return true;
  }
};

struct ErrorScope {
  ErrorFilter filter;
  std::optional<Error> error;
};

struct DeviceState {
  std::string label;
  Features features = 0;
  Limits limits;

  std::mutex mu;  // guards the fields below
  std::vector<ErrorScope> scopes;
  ErrorCallback uncaptured;
  LostCallback lost_callback;
  bool lost = false;
  std::vector<std::function<void()>> due;  // fired by the next poll
  ShaderCompiler compiler;

  std::mutex exec;  // serialises the execution of queue work

  // Reports an error to the innermost matching scope or the uncaptured callback.
  void report(ErrorType type, std::string message);
  void defer(std::function<void()> fn);
  bool is_lost();
  void lose(DeviceLostReason reason, const std::string& message);
};

struct TextureData {
  TextureDescriptor desc;
  bool valid = false;
  bool destroyed = false;
  std::vector<uint8_t, TexelAllocator<uint8_t>> rgba;
  // Memory a window lent for the texture's pixels (then used instead of rgba), and
  // whether its pixels lie as B, G, R, A rather than R, G, B, A.
  uint8_t* lent = nullptr;
  size_t lent_size = 0;
  const void* lent_key = nullptr;
  bool bgra_memory = false;
};

enum class MapState : uint8_t { Unmapped, Pending, Mapped };

struct BufferData {
  BufferDescriptor desc;
  std::weak_ptr<DeviceState> device;
  bool valid = false;
  std::vector<uint8_t> bytes;

  std::mutex mu;  // guards the map state and destroyed
  bool destroyed = false;
  MapState state = MapState::Unmapped;
  MapMode mode = MapMode::Read;
  uint64_t map_offset = 0, map_size = 0;
  uint64_t generation = 0;  // bumped by every unmap, so stale requests abort
};

struct QuerySetData {
  QuerySetDescriptor desc;
  bool valid = false;
  std::vector<uint64_t> values;
};

struct CommandList {
  std::vector<std::function<void()>> commands;
  std::vector<Buffer> buffers;    // checked at submit: not mapped, not destroyed
  std::vector<Texture> textures;  // checked at submit: not destroyed
  bool valid = true;
  bool submitted = false;
};

struct CommandEncoder::State {
  std::shared_ptr<DeviceState> device;
  std::string label;
  std::shared_ptr<CommandList> list = std::make_shared<CommandList>();
  std::optional<std::string> error;
  bool finished = false;
  bool pass_open = false;

  // Records the first validation failure; the encoder becomes invalid.
  void fail(std::string message);
};

struct SurfaceState {
  std::mutex mu;
  PresentSink sink;
  SurfaceCapabilities caps;
  std::optional<SurfaceConfiguration> config;
  Device device;
  Texture current;
  // The textures handed out in turn, kept from frame to frame with their pixels (as a
  // swap chain's images are): a texture holds what was last drawn into it.
  std::vector<Texture> chain;
  size_t next = 0;
  SurfaceLender lender;
  std::weak_ptr<TextureData> shown;  // the texture last presented
  SurfaceStatus next_status = SurfaceStatus::Success;
};

uint64_t monotonic_ns();
std::string check_linear_layout(const TexelCopyBufferLayout& layout, Extent3d size,
                                uint64_t available, bool need_256);
std::string check_texture_region(const TexelCopyTexture& t, Extent3d size);
void copy_rows(const Texture& tex, Origin3d origin, Extent3d size, uint8_t* linear, uint64_t bpr,
               bool to_texture);

}  // namespace zav::gpu

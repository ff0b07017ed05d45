/*
 * Samples one frame in every kEvery with a pair of GPU timestamps and returns its duration a few
 * frames later, once the GPU has written the timestamps back. For each frame the calls go begin,
 * add, end, submitted. begin claims a free slot and writes the start timestamp, and end writes the
 * stop timestamp and copies both into that slot's own mappable buffer. submitted starts an
 * asynchronous map, and collect polls the device and turns finished maps into (frame, duration)
 * pairs. Each slot moves from Free to Recording to AwaitingReadBack and back to Free, so up to
 * kSlots sampled frames can wait for read-back at once.
 */
#include "engine_render/gpu_timer.h"

#include <cstring>

namespace engine_render {

namespace gpu = zav::gpu;
using gpu_timer::Slot;

// The timestamps are written on the command encoder itself, so both features are needed; a device
// without either gets no timer.
std::optional<GpuTimer> GpuTimer::create(const gpu::Device& device, const gpu::Queue& queue) {
  const gpu::Features need =
      gpu::Feature::TimestampQuery | gpu::Feature::TimestampQueryInsideEncoders;
  if ((device.features() & need) != need) return std::nullopt;
  GpuTimer t;
  // Two queries per slot: index 2*i holds the start of slot i and 2*i+1 its end.
  t.queries_ = device.create_query_set({"zav frame timestamps", 2 * kSlots});
  // One shared resolve buffer with a 256-byte stride per slot, since WebGPU resolve offsets must
  // be multiples of 256. The four slots use offsets 0, 256, 512 and 768, each with 16 bytes, all
  // inside 1024 bytes.
  t.resolve_ =
      device.create_buffer({"zav frame timestamps (resolved)", 1024,
                            gpu::BufferUsage::QueryResolve | gpu::BufferUsage::CopySrc, false});
  // Each slot maps its own 16-byte buffer, so a slot waiting on its map does not stop another slot
  // from recording.
  for (Slot& s : t.slots_) {
    s.read_back =
        device.create_buffer({"zav frame timestamps (read back)", 16,
                              gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst, false});
  }
  // Nanoseconds per timestamp tick; collect multiplies the tick difference by it.
  t.period_ = queue.get_timestamp_period();
  return t;
}

void GpuTimer::begin(gpu::CommandEncoder& encoder, std::uint64_t frame) {
  // Cleared first so that add, end and submitted do nothing for an untimed frame, including a
  // sampled frame that found no free slot.
  active_.reset();
  if (frame % kEvery != 0) return;
  // The first free slot takes the frame; when every slot is busy, the frame goes untimed.
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slots_[i].state != Slot::State::Free) continue;
    encoder.write_timestamp(queries_, std::uint32_t(2 * i));
    slots_[i].state = Slot::State::Recording;
    slots_[i].frame = frame;
    slots_[i].elsewhere = Duration{0};
    active_ = i;
    return;
  }
}

void GpuTimer::add(Duration elsewhere) {
  if (active_) slots_[*active_].elsewhere += elsewhere;
}

void GpuTimer::end(gpu::CommandEncoder& encoder) {
  if (!active_) return;
  const std::size_t i = *active_;
  encoder.write_timestamp(queries_, std::uint32_t(2 * i + 1));
  // Resolves slot i's two queries into its stride, then copies the 16 bytes (two 64-bit ticks)
  // into the slot's own buffer, because the resolve buffer is not created mappable.
  encoder.resolve_query_set(queries_, std::uint32_t(2 * i), 2, resolve_, 256 * i);
  encoder.copy_buffer_to_buffer(resolve_, 256 * i, slots_[i].read_back, 0, 16);
}

void GpuTimer::submitted() {
  if (!active_) return;
  Slot& s = slots_[*active_];
  // Cleared so that a second submitted call for the same frame does not map again.
  active_.reset();
  // Both flags are reset before the map starts, because its callback may set one of them as soon
  // as the device is polled.
  s.ready->store(false);
  s.failed->store(false);
  // The callback holds its own pointers to the flags, so it can still store into them after the
  // timer has been moved.
  auto ready = s.ready;
  auto failed = s.failed;
  s.read_back.map_async(gpu::MapMode::Read, 0, 16, [ready, failed](gpu::MapStatus status) {
    if (status == gpu::MapStatus::Success) {
      ready->store(true);
    } else {
      failed->store(true);
    }
  });
  s.state = Slot::State::AwaitingReadBack;
}

std::vector<std::pair<std::uint64_t, Duration>> GpuTimer::collect(const gpu::Device& device) {
  std::vector<std::pair<std::uint64_t, Duration>> out;
  bool waiting = false;
  // With no slot awaiting read-back, the device is not polled at all.
  for (const Slot& s : slots_) waiting = waiting || s.state == Slot::State::AwaitingReadBack;
  if (!waiting) return out;
  // Polling is what lets pending map callbacks run and set ready or failed.
  device.poll(false);
  for (Slot& s : slots_) {
    if (s.state != Slot::State::AwaitingReadBack) continue;
    if (s.failed->load()) {
      // Nothing was mapped: no reading, and the slot serves later frames again.
      s.failed->store(false);
      s.state = Slot::State::Free;
      continue;
    }
    // Not mapped yet: the slot keeps waiting for a later collect.
    if (!s.ready->load()) continue;
    std::span<std::uint8_t> bytes = s.read_back.get_mapped_range(0, 16);
    if (bytes.size() >= 16) {
      std::uint64_t begin = 0, end = 0;
      // Each tick is little-endian: k runs from byte 7 down to byte 0, so bytes[0] = 1 with the
      // other bytes zero gives 1.
      for (int k = 7; k >= 0; --k) {
        begin = (begin << 8) | bytes[k];
        end = (end << 8) | bytes[8 + k];
      }
      // An end tick below the start counts as zero, instead of wrapping to a huge unsigned
      // difference.
      const std::uint64_t ticks = end >= begin ? end - begin : 0;
      // For example, 1000 ticks at a period of 1.0 give 1000 ns, and the time from add is added on
      // top.
      const float ns = period_ * float(ticks);
      out.emplace_back(s.frame, Duration{static_cast<Duration::rep>(ns)} + s.elsewhere);
    }
    // Unmapped whether or not a reading came out, so the buffer can be copied into again when the
    // slot is reused.
    s.read_back.unmap();
    s.ready->store(false);
    s.state = Slot::State::Free;
  }
  return out;
}

}  // namespace engine_render

// The renderer's seeded 64-bit hash of records (damage fingerprints, text layout inputs).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace engine_render::damage {

// A fast, seeded, non-cryptographic 64-bit hash fed with fixed-width writes.
// Floats enter by their bit patterns; strings by their bytes and a terminator.
class Hasher {
 public:
  explicit Hasher(std::uint64_t seed = 0x243F6A8885A308D3ull) : h_(seed) {}
  void u64(std::uint64_t v) {
    h_ ^= v + 0x9E3779B97F4A7C15ull + (h_ << 6) + (h_ >> 2);
    h_ *= 0xBF58476D1CE4E5B9ull;
    h_ ^= h_ >> 31;
  }
  void u8(std::uint8_t v) { u64(0x100u | v); }
  void u32(std::uint32_t v) { u64(0x1'0000'0000ull | v); }
  void i32(std::int32_t v) { u32(std::uint32_t(v)); }
  void f64(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    u64(b);
  }
  void f32(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    u32(b);
  }
  void flag(bool v) { u8(v ? 1 : 0); }
  // Bytes followed by a terminator, so consecutive strings cannot run together.
  void str(std::string_view s) {
    u64(s.size());
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t v;
      std::memcpy(&v, s.data() + i, 8);
      u64(v);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, s.data() + i, s.size() - i);
    u64(tail);
    u8(0xFF);
  }
  std::uint64_t finish() const {
    std::uint64_t x = h_;
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
  }

 private:
  std::uint64_t h_;
};

}  // namespace engine_render::damage

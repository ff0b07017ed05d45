#pragma once
// The key of a node in its tree's generational slot map.
//
// Slot 0 is a sentinel, so a live id never has index 0. A slot's version is odd
// while it holds a node and even while it is free; version 0 means "no node", so
// an optional id costs no extra space (`NodeId::none()`).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace engine_core::node {

struct NodeId {
  std::uint32_t index = 0;
  std::uint32_t version = 0;

  static constexpr NodeId none() { return NodeId{}; }
  constexpr bool is_none() const { return version == 0; }
  constexpr bool is_some() const { return version != 0; }
  explicit constexpr operator bool() const { return version != 0; }

  // Accessibility id: version * 2^32 + index.
  constexpr std::uint64_t as_u64() const {
    return (static_cast<std::uint64_t>(version) << 32) | index;
  }
  static constexpr NodeId from_u64(std::uint64_t v) {
    return NodeId{static_cast<std::uint32_t>(v & 0xffffffffu), static_cast<std::uint32_t>(v >> 32)};
  }

  // Ordered by index, then version.
  friend constexpr auto operator<=>(const NodeId&, const NodeId&) = default;
  friend constexpr bool operator==(const NodeId&, const NodeId&) = default;
};

}  // namespace engine_core::node

namespace engine_core {
using node::NodeId;
}

template <>
struct std::hash<engine_core::node::NodeId> {
  std::size_t operator()(const engine_core::node::NodeId& id) const noexcept {
    std::uint64_t x = id.as_u64();
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
};

#include <string>

namespace engine_core::node {
// Debug form: "NodeId(" index "v" version ")".
inline std::string debug_string(NodeId id) {
  return "NodeId(" + std::to_string(id.index) + "v" + std::to_string(id.version) + ")";
}
}  // namespace engine_core::node

// Offscreen snapshots of a tree: rendered through a fresh window renderer
// and returned as straight-alpha RGBA8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine_core/tree/tree.h"
#include "gpu/gpu.h"

namespace engine_render::snapshot {

struct Snapshot {
  std::vector<std::uint8_t> rgba;  // width * height * 4, straight alpha, top row first
  std::uint32_t width = 0, height = 0;
};

using Result = std::variant<Snapshot, std::string>;

// The message for a snapshot size the device cannot render, or none.
std::optional<std::string> size_error(const zav::gpu::Device& device, std::uint32_t width,
                                      std::uint32_t height);

// Renders the tree into `out` (at least width * height * 4 bytes) as snapshot_with
// returns it: straight-alpha RGBA8, top row first. Returns an error text on failure.
std::optional<std::string> snapshot_into(const zav::gpu::Device& device,
                                         const zav::gpu::Queue& queue,
                                         const engine_core::tree::Tree& tree,
                                         engine_core::NodeId root, std::uint32_t width,
                                         std::uint32_t height, bool glyph_cache, double scale,
                                         double time, std::span<std::uint8_t> out);

Result snapshot_with(const zav::gpu::Device& device, const zav::gpu::Queue& queue,
                     const engine_core::tree::Tree& tree, engine_core::NodeId root,
                     std::uint32_t width, std::uint32_t height, bool glyph_cache, double scale,
                     double time);

// Premultiplied to straight alpha in place (alpha 0 and 255 pixels unchanged).
void unpremultiply(std::vector<std::uint8_t>& rgba);

// The process's snapshot device, made by the first call that succeeds; a
// failed attempt is not remembered. Returns the device or an error text.
std::variant<std::pair<zav::gpu::Device, zav::gpu::Queue>, std::string> snapshot_device();
// The same with an explicit instance (tests).
std::variant<std::pair<zav::gpu::Device, zav::gpu::Queue>, std::string> snapshot_device_from(
    const zav::gpu::Instance& instance);

// snapshot_with on the process's snapshot device.
Result snapshot(const engine_core::tree::Tree& tree, engine_core::NodeId root, std::uint32_t width,
                std::uint32_t height, double scale, double time, bool glyph_cache = false);

}  // namespace engine_render::snapshot

// Presentation choices of a window surface: a format without an sRGB
// encoding step, the alpha mode of a transparent window, the present mode.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "gpu/gpu.h"

namespace engine_render {

namespace present {
// bgra8unorm, else rgba8unorm, else the first non-sRGB format; none when all are sRGB.
std::optional<zav::gpu::TextureFormat> linear_surface_format(
    std::span<const zav::gpu::TextureFormat> offered);
// Pre-multiplied, else inherit, else none (the window stays opaque).
std::optional<zav::gpu::CompositeAlphaMode> transparent_alpha_mode(
    std::span<const zav::gpu::CompositeAlphaMode> offered);
}  // namespace present

struct PresentChoice {
  enum class Value : std::uint8_t { Vsync = 0, LowLatency = 1 };
  Value value = Value::Vsync;

  static std::optional<PresentChoice> parse(std::string_view name);
  std::string_view name() const { return value == Value::Vsync ? "vsync" : "low_latency"; }
  // Vsync: automatic vertical sync; LowLatency: mailbox when offered, else vertical sync.
  zav::gpu::PresentMode mode(std::span<const zav::gpu::PresentMode> offered) const;
};

}  // namespace engine_render

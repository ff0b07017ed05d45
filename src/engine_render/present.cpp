/*
 * Picks surface settings from the lists a surface offers: a non-sRGB format, a transparent alpha
 * mode and a present mode. Each picker walks a fixed preference order and falls back as the header
 * describes. PresentChoice maps a config name to a value, and that value to a mode.
 */
#include "engine_render/present.h"

#include <algorithm>

namespace engine_render {

namespace gpu = zav::gpu;

namespace present {
std::optional<gpu::TextureFormat> linear_surface_format(
    std::span<const gpu::TextureFormat> offered) {
  // The order of this list is the preference: Bgra8Unorm wins whenever both are offered.
  for (gpu::TextureFormat want : {gpu::TextureFormat::Bgra8Unorm, gpu::TextureFormat::Rgba8Unorm}) {
    if (std::find(offered.begin(), offered.end(), want) != offered.end()) return want;
  }
  // The first non-sRGB format is taken in the order the surface lists them.
  for (gpu::TextureFormat f : offered) {
    if (!gpu::is_srgb(f)) return f;
  }
  return std::nullopt;
}

std::optional<gpu::CompositeAlphaMode> transparent_alpha_mode(
    std::span<const gpu::CompositeAlphaMode> offered) {
  for (gpu::CompositeAlphaMode want :
       {gpu::CompositeAlphaMode::PreMultiplied, gpu::CompositeAlphaMode::Inherit}) {
    if (std::find(offered.begin(), offered.end(), want) != offered.end()) return want;
  }
  return std::nullopt;
}
}  // namespace present

std::optional<PresentChoice> PresentChoice::parse(std::string_view name) {
  // The names must match exactly, including case; any other text gives nullopt.
  if (name == "vsync") return PresentChoice{Value::Vsync};
  if (name == "low_latency") return PresentChoice{Value::LowLatency};
  return std::nullopt;
}

gpu::PresentMode PresentChoice::mode(std::span<const gpu::PresentMode> offered) const {
  // Vsync never asks for mailbox, and AutoVsync is returned without checking whether it is
  // offered.
  if (value == Value::LowLatency &&
      std::find(offered.begin(), offered.end(), gpu::PresentMode::Mailbox) != offered.end()) {
    return gpu::PresentMode::Mailbox;
  }
  return gpu::PresentMode::AutoVsync;
}

}  // namespace engine_render

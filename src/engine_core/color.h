#pragma once
// Straight-alpha sRGB colour: four f32 in 0..1.

namespace engine_core {

struct Color {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;

  static constexpr float kByteScale = 1.0f / 255.0f;

  // From 0-255 components, each multiplied by the f32 constant 1/255.
  static constexpr Color from_rgba8(int r, int g, int b, int a = 255) {
    return Color{static_cast<float>(r) * kByteScale, static_cast<float>(g) * kByteScale,
                 static_cast<float>(b) * kByteScale, static_cast<float>(a) * kByteScale};
  }
  static constexpr Color transparent() { return Color{}; }

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

}  // namespace engine_core

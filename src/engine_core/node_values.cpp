/*
 * Blends two shadow lists for animation. Shadows at the same position blend every field linearly,
 * and a shadow present in only one list keeps its offsets, blur and spread while its colour is
 * interpolated from or to transparent.
 */
#include "engine_core/node_values.h"

#include <algorithm>

namespace engine_core::animation {

node::Shadows Interpolate<node::Shadows>::blend(const node::Shadows& a, const node::Shadows& b,
                                                double t) {
  // Returning `b` as is at the end drops shadows that only `a` has, instead of leaving them in the
  // list as faded entries.
  if (t >= 1.0) return b;
  const std::size_t n = std::max(a.size(), b.size());
  node::Shadows out;
  out.reserve(n);
  auto f = [t](double x, double y) { return x + (y - x) * t; };
  for (std::size_t i = 0; i < n; ++i) {
    if (i < a.size() && i < b.size()) {
      const auto& s0 = a[i];
      const auto& s1 = b[i];
      out.push_back(node::Shadow{interpolate(s0.color, s1.color, t), f(s0.offset_x, s1.offset_x),
                                 f(s0.offset_y, s1.offset_y), f(s0.blur, s1.blur),
                                 f(s0.spread, s1.spread)});
    } else if (i < a.size()) {
      node::Shadow s = a[i];
      s.color = interpolate(s.color, Color::transparent(), t);
      out.push_back(s);
    } else {
      node::Shadow s = b[i];
      s.color = interpolate(Color::transparent(), s.color, t);
      out.push_back(s);
    }
  }
  return out;
}

}  // namespace engine_core::animation

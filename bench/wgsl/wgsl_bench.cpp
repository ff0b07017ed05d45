// Shading a 512x512 pass with a typical UI shader (a few dozen operations:
// rounded-rectangle distance, gradient, ring animation, smoothstep edges).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "wgsl/wgsl.h"

namespace {

using namespace zav::wgsl;

// The vertex stage draws one triangle whose corners (-1,-1), (3,-1) and (-1,3) cover the whole
// clip square. `uv` maps x from -1..1 to 0..1 and flips y, so uv.y is 0 at the top.
const char* kSource = R"(
struct Frame { size: vec2<f32>, time: f32, pad: f32, }
struct Uniforms { color: vec4<f32>, radius: f32, }
@group(0) @binding(0) var<uniform> frame: Frame;
@group(0) @binding(1) var<uniform> u: Uniforms;
struct VertexOutput {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
}
@vertex
fn zav_vertex(@builtin(vertex_index) index: u32) -> VertexOutput {
    var corners = array<vec2<f32>, 3>(
        vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
    let p = corners[index];
    var out: VertexOutput;
    out.position = vec4<f32>(p, 0.0, 1.0);
    out.uv = vec2<f32>(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
    return out;
}
fn rounded_box(p: vec2<f32>, half: vec2<f32>, r: f32) -> f32 {
    let q = abs(p) - half + vec2<f32>(r);
    return length(max(q, vec2<f32>(0.0))) + min(max(q.x, q.y), 0.0) - r;
}
fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {
    let centre = frame.size * 0.5;
    let d = rounded_box(px - centre, centre - vec2<f32>(8.0), u.radius);
    let edge = 1.0 - smoothstep(-1.0, 1.0, d);
    let g = mix(u.color.rgb, vec3<f32>(1.0, 0.8, 0.2), uv.y);
    let ring = 0.5 + 0.5 * sin(length(px - centre) * 0.1 - frame.time * 4.0);
    let rgb = g * (0.75 + 0.25 * ring);
    return vec4<f32>(rgb, edge * u.color.a);
}
@fragment
fn zav_fragment(in: VertexOutput) -> @location(0) vec4<f32> {
    let c = shade(in.uv, in.uv * frame.size);
    return vec4<f32>(c.rgb * c.a, c.a);
}
)";

void run_pass(benchmark::State& state) {
  // Compiled once, outside the timed loop; a compile error skips the benchmark with its message.
  auto compiled = compile(kSource);
  if (!std::holds_alternative<std::shared_ptr<const Program>>(compiled)) {
    state.SkipWithError(std::get<Error>(compiled).text().c_str());
    return;
  }
  const Program& prog = *std::get<std::shared_ptr<const Program>>(compiled);
  const uint32_t W = 512, H = 512;
  // Laid out as `Frame`: size 512×512, time 0.5, and padding.
  float frame[4] = {W, H, 0.5f, 0};
  // Laid out as `Uniforms`: an RGBA colour, then radius 24, padded to 32 bytes because the vec4
  // member gives the struct 16-byte alignment.
  float uni[8] = {0.2f, 0.4f, 0.9f, 1.0f, 24.0f, 0, 0, 0};
  std::vector<Binding> b(2);
  b[0].buffer = {reinterpret_cast<const uint8_t*>(frame), sizeof(frame)};
  b[1].binding = 1;
  b[1].buffer = {reinterpret_cast<const uint8_t*>(uni), sizeof(uni)};
  // Four floats per pixel, 512 × 512 × 4 = 1,048,576 floats. `out_stride` counts floats per row.
  std::vector<float> out(size_t{W} * H * 4);
  PassDesc d;
  d.target_width = W;
  d.target_height = H;
  d.width = W;
  d.height = H;
  d.out = out.data();
  d.out_stride = W * 4;
  // Registered with arguments 1 and 0, passed to the pass unchanged.
  d.threads = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    auto r = run_fragment(prog, "zav_vertex", "zav_fragment", b, d);
    // A failed pass reports the error, but the loop still runs to the end.
    if (!r.ok) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  // Counts one item per pixel shaded.
  state.SetItemsProcessed(state.iterations() * W * H);
}
// `UseRealTime` measures wall-clock time rather than the main thread's CPU time, which matters
// when work runs on other threads.
BENCHMARK(run_pass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void compile_shader(benchmark::State& state) {
  // Measures compilation alone, with no pass run.
  for (auto _ : state) benchmark::DoNotOptimize(compile(kSource));
}
BENCHMARK(compile_shader)->Unit(benchmark::kMicrosecond);

}  // namespace

// Shader passes on the WebGPU device: which modules may go there, and a lost
// device handing its passes back to the CPU device.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_core/shader.h"
#include "engine_render/gpu_choice.h"
#include "engine_render/shader_pass.h"
#include "engine_render/window_renderer.h"
#include "engine_render/webgpu_portable.h"
#include "gpu/webgpu_device.h"
#include "../gpu/webgpu_test_util.h"
#include "render_test_util.h"

namespace engine_render {
namespace {

using namespace testing;

namespace gpu = zav::gpu;
namespace node = engine_core::node;
namespace sh = engine_core::shader;

// Wraps decls and body in a fragment entry named zav_fragment; k comes from the pixel position, so
// it is known only at run time, and the fixed return leaves only the body to judge.
std::string module(const std::string& decls, const std::string& body) {
  return decls +
         "\n@fragment fn zav_fragment(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> "
         "{\n" +
         "  let k = i32(pos.x);\n" + body + "\n  return vec4<f32>(1.0);\n}\n";
}

TEST(WebGpuPortable, KeepsModulesTheWebGpuDeviceWouldDrawDifferentlyOnTheCpu) {
  struct Case {
    const char* name;
    std::string decls, body;
    bool on_cpu_adapter, on_gpu_adapter;
  };
  // With the CPU adapter a loop passes only when its iteration count is known and is at most 65535
  // in all: 0 < 131070 in steps of 2 runs 65535 times and passes, <= 131070 runs 65536 and fails;
  // nested 300 by 300 is 90000, and 100 calls of a 1000-step loop are 100000. A run-time bound, a
  // counter written in the body and while also fail there; with the GPU adapter only the last two
  // rows that fail both columns fail.
  const std::vector<Case> cases = {
      {"straight code", "", "  var a = 1.0; a += f32(k);", true, true},
      {"counted loops, nested", "const N = 40;",
       "  var s = 0.0;\n  for (var i = 0; i < N; i++) { for (var j = 10; j >= 0; j -= 2) { s += "
       "1.0; } }",
       true, true},
      // Steps of two: 65535 iterations (the limit) up, 32768 and 32767 down.
      {"a loop up to the limit in steps of two", "",
       "  var s = 0;\n  for (var i = 0; i < 131070; i += 2) { s += 1; }", true, true},
      {"a loop down to zero in steps of two", "",
       "  var s = 0;\n  for (var i = 65534; i >= 0; i -= 2) { s += 1; }", true, true},
      {"a loop down past zero in steps of two", "",
       "  var s = 0;\n  for (var i = 65534; i > 0; i -= 2) { s += 1; }", true, true},
      {"one step of two past the limit", "",
       "  var s = 0;\n  for (var i = 0; i <= 131070; i += 2) { s += 1; }", false, true},
      // Each other comparison at the limit and one iteration past it.
      {"up to and including the limit", "",
       "  var s = 0;\n  for (var i = 0; i <= 131068; i += 2) { s += 1; }", true, true},
      {"down past zero, the limit", "",
       "  var s = 0;\n  for (var i = 131070; i > 0; i -= 2) { s += 1; }", true, true},
      {"down past zero, one past the limit", "",
       "  var s = 0;\n  for (var i = 131072; i > 0; i -= 2) { s += 1; }", false, true},
      {"down to zero, the limit", "",
       "  var s = 0;\n  for (var i = 131068; i >= 0; i -= 2) { s += 1; }", true, true},
      {"down to zero, one past the limit", "",
       "  var s = 0;\n  for (var i = 131070; i >= 0; i -= 2) { s += 1; }", false, true},
      {"loop indexes an array it writes", "",
       "  var g: array<f32, 4>;\n  for (var i = 0; i < 4; i++) { g[i] = 1.0; }", true, true},
      {"too many iterations in all", "",
       "  var s = 0;\n  for (var i = 0; i < 300; i++) { for (var j = 0; j < 300; j++) { s += 1; } "
       "}",
       false, true},
      {"a counted loop calling a looping function",
       "fn f() -> i32 { var s = 0; for (var i = 0; i < 1000; i++) { s += i; } return s; }",
       "  var s = 0;\n  for (var i = 0; i < 100; i++) { s += f(); }", false, true},
      {"a bound known only at run time", "",
       "  var s = 0;\n  for (var i = 0; i < k; i++) { s += 1; }", false, true},
      {"the counter written in the body", "",
       "  var s = 0;\n  for (var i = 0; i < 4; i++) { i = i - 1; s += 1; }", false, true},
      {"while", "", "  var w = 0;\n  while (w < 4) { w++; }", false, true},
      {"address of an array element", "fn h(x: ptr<function, f32>) { *x = 0.5; }",
       "  var a = array<f32, 2>(1.0, 2.0);\n  h(&a[1]);", false, false},
      {"address of a whole variable", "fn h(x: ptr<function, f32>) { *x = 0.5; }",
       "  var a = 1.0;\n  h(&a);", true, true},
      {"var without initialiser in a loop", "",
       "  for (var i = 0; i < 3; i++) { var t: f32; t += 1.0; }", false, false},
      {"var without initialiser outside loops", "", "  var t: f32;\n  t += 1.0;", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = module(c.decls, c.body);
    // The third argument is paired with the adapter columns: true with the CPU adapter, false with
    // the GPU one.
    EXPECT_EQ(webgpu_portable::check(text, "zav_fragment", true).portable, c.on_cpu_adapter);
    EXPECT_EQ(webgpu_portable::check(text, "zav_fragment", false).portable, c.on_gpu_adapter);
  }
}

// Sets ZAV_GPU for one test and forgets the process's choice around it.
struct GpuMode {
  // Resetting after setenv makes the next gpu_choice query read the new mode rather than a choice
  // made earlier in the process.
  explicit GpuMode(const char* mode) {
    ::setenv("ZAV_GPU", mode, 1);
    gpu_choice::reset_for_tests();
  }
  // The variable is removed, not restored, so after a nested GpuMode ends the outer mode must be
  // set again.
  ~GpuMode() {
    ::unsetenv("ZAV_GPU");
    gpu_choice::reset_for_tests();
  }
};

// A 64 by 32 box filled with uv in red and green and the given blue; std::get<0> takes the created
// shader and throws if creation gave the other alternative.
snapshot::Snapshot gradient_shot(float blue) {
  SceneTree t(64, 32);
  const NodeId n = t.add(node::BoxKind{}, {}, at(0, 0, 64, 32));
  auto made =
      sh::Shader::create("fn shade(p: Pixel) -> vec4<f32> {\n  return vec4<f32>(p.uv.x, p.uv.y, " +
                             std::to_string(blue) + ", 1.0);\n}\n",
                         {}, {}, sh::ShaderMode::Fill, false);
  t.tree.get_mut(n)->set_shader(std::get<0>(made));
  return t.shot();
}

TEST(WebGpuPass, ALostDeviceHandsLaterPassesToTheCpuDevice) {
  GpuMode mode("webgpu");
  auto device = gpu_choice::shader_device();
  if (!device) GTEST_SKIP() << "no WebGPU adapter on this machine";
  pin_vulkan_driver();
  std::vector<snapshot::Snapshot> shots;
  {
    GpuMode cpu("cpu");
    // Reference drawn on the CPU device.
    shots.push_back(gradient_shot(0.25f));
  }
  // The inner GpuMode's destructor unset ZAV_GPU, so webgpu is set again and the device asked for
  // anew.
  GpuMode again("webgpu");
  device = gpu_choice::shader_device();
  ASSERT_TRUE(device);
  shots.push_back(gradient_shot(0.25f));
  EXPECT_EQ(device->pipelines(), 1u) << "the pass ran on the WebGPU device";
  EXPECT_FALSE(gpu_choice::take_loss()) << "a working device reports no loss";
  // destroy_device succeeds once; afterwards use_webgpu refuses, and the loss is reported as
  // destroyed with its message.
  EXPECT_TRUE(gpu_choice::destroy_device());
  EXPECT_FALSE(gpu_choice::destroy_device()) << "already lost";
  EXPECT_FALSE(gpu_choice::use_webgpu(64, 32));
  const auto loss = gpu_choice::take_loss();
  ASSERT_TRUE(loss);
  EXPECT_TRUE(loss->destroyed);
  EXPECT_EQ(loss->message, "the device was destroyed");
  EXPECT_FALSE(gpu_choice::take_loss()) << "a loss is handed over once";
  // Drawn after the loss, so on the CPU device.
  shots.push_back(gradient_shot(0.25f));
  EXPECT_EQ(device->pipelines(), 1u) << "nothing more was compiled on the lost device";
  // Shots 1 and 2, from the WebGPU device and after its loss, each match the CPU reference within
  // 2 on a grid of every 7th column and 5th row.
  for (std::size_t i = 1; i < shots.size(); ++i) {
    for (std::uint32_t y = 0; y < 32; y += 5) {
      for (std::uint32_t x = 0; x < 64; x += 7) {
        EXPECT_PRED3(near, pixel(shots[i], x, y), pixel(shots[0], x, y), 2)
            << i << ": " << x << "," << y;
      }
    }
  }
  // The next window set-up starts over on a fresh device.
  gpu_choice::renew_if_lost();
  EXPECT_FALSE(gpu_choice::require_webgpu());
  const auto fresh = gpu_choice::shader_device();
  ASSERT_TRUE(fresh);
  // The renewed device is a new object, use_webgpu accepts a 64 by 32 pass again, and one pipeline
  // is compiled on it.
  EXPECT_NE(fresh, device);
  EXPECT_TRUE(gpu_choice::use_webgpu(64, 32));
  gradient_shot(0.25f);
  EXPECT_EQ(fresh->pipelines(), 1u) << "the pass ran on the fresh device";
}

// A chain of shader nodes (a gradient, sampled by a node that swaps its channels, sampled
// again by two more nodes) drawn on one device.
snapshot::Snapshot chain_shot() {
  SceneTree t(128, 96);
  // Creates a fill shader from body with the named inputs and sets it on n; an input such as src
  // names the node sampled through input_src.
  auto shader = [&](NodeId n, const std::string& body, sh::Inputs inputs) {
    auto made = sh::Shader::create("fn shade(p: Pixel) -> vec4<f32> {\n  " + body + "\n}\n", {},
                                   std::move(inputs), sh::ShaderMode::Fill, false);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<sh::Shader>>(made));
    t.tree.get_mut(n)->set_shader(std::get<std::shared_ptr<sh::Shader>>(made));
  };
  const NodeId a = t.add(node::BoxKind{}, {}, at(0, 0, 64, 48));
  const NodeId b = t.add(node::BoxKind{}, {}, at(64, 0, 64, 48));
  const NodeId c = t.add(node::BoxKind{}, {}, at(0, 48, 64, 48));
  const NodeId d = t.add(node::BoxKind{}, {}, at(64, 48, 64, 48));
  shader(a, "return vec4<f32>(p.uv.x, p.uv.y, 0.3, 1.0);", {});
  // b reads a's output and rotates its channels; c and d both read b, so b's output feeds two
  // passes.
  shader(b, "let c = input_src(p.uv); return vec4<f32>(c.b, c.r, c.g, 1.0);", {{"src", a}});
  shader(c, "return input_src(vec2<f32>(1.0) - p.uv);", {{"src", b}});
  shader(d, "return input_src(p.uv) * 0.5;", {{"src", b}});
  return t.shot();
}

TEST(WebGpuPass, PassOutputsStayOnTheDeviceForThePassesThatSampleThem) {
  snapshot::Snapshot cpu_shot;
  {
    GpuMode cpu("cpu");
    cpu_shot = chain_shot();
  }
  GpuMode mode("webgpu");
  auto device = gpu_choice::shader_device();
  if (!device) GTEST_SKIP() << "no WebGPU adapter on this machine";
  pin_vulkan_driver();
  // Taken before the chain, so only uploads made by these passes would show below.
  const std::uint64_t before = device->uploads();
  const snapshot::Snapshot shot = chain_shot();
  // One pipeline per shader node: a, b, c and d.
  EXPECT_EQ(device->pipelines(), 4u) << "every pass ran on the WebGPU device";
  EXPECT_EQ(device->uploads(), before) << "each input was sampled where its pass drew it";
  // Both shots must have the same size before pixels are compared on every third column and row.
  ASSERT_EQ(shot.width, cpu_shot.width);
  for (std::uint32_t y = 0; y < 96; y += 3) {
    for (std::uint32_t x = 0; x < 128; x += 3) {
      EXPECT_PRED3(near, pixel(shot, x, y), pixel(cpu_shot, x, y), 2) << x << "," << y;
    }
  }
}

// A window's shader passes keep going when the device is lost in the middle of a pass: that
// pass is drawn on the CPU device, the loss is handed over once, and once the next window
// set-up opens a fresh device the same shader draws there again.
TEST(WebGpuPass, ADeviceLostInThePassGoesOnOnTheCpuAndComesBackToAFreshDevice) {
  GpuMode mode("webgpu");
  auto device = gpu_choice::shader_device();
  if (!device) GTEST_SKIP() << "no WebGPU adapter on this machine";
  pin_vulkan_driver();
  // passes.run is given this CPU device and queue; the device's pipeline counts below show when
  // the WebGPU device took the pass instead.
  gpu::Instance instance({gpu::Feature::All, false});
  const gpu::Device cpu = *instance.request_adapter()->request_device({});
  const gpu::Queue queue = cpu.queue();
  TextureTable table;
  ImageTextureCache images;
  text::TextRenderer text;
  GeometryCache geometry;
  shader_pass::ShaderPasses passes{gpu::TextureFormat::Rgba8Unorm};
  SceneTree t(64, 32);
  const NodeId n = t.add(node::BoxKind{}, {}, at(0, 0, 64, 32));
  auto made = sh::Shader::create(
      "fn shade(p: Pixel) -> vec4<f32> {\n  return vec4<f32>(u.level, 0.5, 0.25, 1.0);\n}\n",
      {{"level", sh::UniformValue::f32(0.0)}}, {}, sh::ShaderMode::Fill, false);
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<sh::Shader>>(made));
  const auto shader = std::get<std::shared_ptr<sh::Shader>>(made);
  t.tree.get_mut(n)->set_shader(shader);
  // Each pass at a new level; the red channel of its output's middle pixel.
  auto pass_at = [&](float level) {
    EXPECT_FALSE(shader->set_uniforms({{"level", sh::UniformValue::f32(level)}}));
    t.lay_out();
    // A new context per pass over the same texture table, from which the output is read
    // afterwards.
    shader_pass::SceneContext ctx{&table, std::make_shared<zav::scene::Renderer>(), &text,
                                  &geometry};
    EXPECT_EQ(passes.run(t.tree, t.root, 64, 32, cpu, queue, 0, 1.0, ctx).count(n), 1u);
    const gpu::Texture out = table.views.at(shader_texture_id(n)).texture;
    // Byte of red at x 32, y 16 in RGBA8 rows 64 pixels wide: (16*64+32)*4 = 4224.
    return int(out.pixels()[(16 * 64 + 32) * 4]);
  };
  // Level 0.25 is 63.75 as a byte, about 64; 0.5, 0.75 and 1.0 give 128, 191 and 255 within 1.
  EXPECT_NEAR(pass_at(0.25f), 64, 1);
  EXPECT_EQ(device->pipelines(), 1u) << "the pass ran on the WebGPU device";

  // The device is lost partway through the next pass, whose output must still come out right.
  gpu_choice::lose_at_next_pass();
  EXPECT_NEAR(pass_at(0.5f), 128, 1) << "drawn on the CPU device";
  const auto loss = gpu_choice::take_loss();
  ASSERT_TRUE(loss);
  EXPECT_TRUE(loss->destroyed);
  // With the loss taken but nothing renewed, later passes stay on the CPU device.
  EXPECT_NEAR(pass_at(0.75f), 191, 1);

  // Renewing after a loss opens a fresh device, and the same shader compiles one pipeline there.
  gpu_choice::renew_if_lost();
  EXPECT_FALSE(gpu_choice::require_webgpu());
  const auto fresh = gpu_choice::shader_device();
  ASSERT_TRUE(fresh);
  ASSERT_NE(fresh, device);
  EXPECT_NEAR(pass_at(1.0f), 255, 1);
  EXPECT_EQ(fresh->pipelines(), 1u) << "the same shader drew on the fresh device";
}

TEST(WebGpuPass, WebGpuWithoutALibraryFailsSnapshotsWithAClearText) {
  ::setenv("ZAV_WGPU_LIBRARY", "/nonexistent/libwgpu_native.so", 1);
  GpuMode mode("webgpu");
  SceneTree t(8, 8);
  // The library path points nowhere, so snapshot returns an error string naming the mode.
  auto r = snapshot::snapshot(t.tree, t.root, 8, 8, 1.0, 0.0);
  ::unsetenv("ZAV_WGPU_LIBRARY");
  // ZAV_WGPU_LIBRARY is unset above, before any ASSERT could return early and leave it set.
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_NE(std::get<std::string>(r).find("ZAV_GPU=webgpu"), std::string::npos)
      << std::get<std::string>(r);
}

TEST(WebGpuPass, AutoKeepsSmallPassesOnTheCpuDevice) {
  GpuMode mode("auto");
  // In auto mode a 64 by 64 pass stays on the CPU device.
  EXPECT_FALSE(gpu_choice::use_webgpu(64, 64));
  GpuMode cpu("cpu");
  // Forced cpu mode refuses WebGPU even at 4096 by 4096 and opens no shader device.
  EXPECT_FALSE(gpu_choice::use_webgpu(4096, 4096));
  EXPECT_EQ(gpu_choice::shader_device(), nullptr);
}

}  // namespace
}  // namespace engine_render

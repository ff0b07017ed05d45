// The WebGPU device over wgpu-native (lavapipe where there is no GPU).
#include "gpu/webgpu_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <dlfcn.h>

#include "webgpu_test_util.h"

#ifdef ZAV_TEST_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "../xvfb_test_util.h"
#endif

namespace wg = zav::gpu::webgpu;

namespace {

std::shared_ptr<wg::Device> open_or_skip() {
  auto d = wg::Device::open();
  if (std::holds_alternative<std::string>(d)) return nullptr;
  pin_vulkan_driver();
  return std::get<0>(d);
}

#define OPEN_OR_SKIP(name)    \
  auto name = open_or_skip(); \
  if (!name) GTEST_SKIP() << "no WebGPU adapter on this machine"

// Colour from a uniform, red from the pixel's x, green from an input texture.
constexpr const char* kShader = R"(
struct Params { tint: vec4<f32> }
@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var tex: texture_2d<f32>;
@group(0) @binding(2) var samp: sampler;
struct Out { @builtin(position) position: vec4<f32>, @location(0) uv: vec2<f32> }
@vertex fn zav_vertex(@builtin(vertex_index) i: u32) -> Out {
  var c = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  var o: Out;
  o.position = vec4<f32>(c[i], 0.0, 1.0);
  o.uv = vec2<f32>(c[i].x * 0.5 + 0.5, 0.5 - c[i].y * 0.5);
  return o;
}
@fragment fn zav_fragment(in: Out) -> @location(0) vec4<f32> {
  let t = textureSampleLevel(tex, samp, in.uv, 0.0);
  return vec4<f32>(floor(in.position.x) / 255.0, t.g, params.tint.b, 1.0);
}
)";

struct Fixture {
  std::vector<uint8_t> uniforms = std::vector<uint8_t>(16, 0);
  std::vector<uint8_t> texel{0, 200, 0, 255};  // a 1x1 texture
  wg::PassRequest request(uint32_t w, uint32_t h, std::vector<uint8_t>& out,
                          const char* code = kShader) {
    const float tint[4] = {0, 0, 0.5f, 1};
    std::memcpy(uniforms.data(), tint, 16);
    out.assign(std::size_t(w) * h * 4, 7);
    wg::PassRequest r;
    r.code = code;
    r.width = w;
    r.height = h;
    r.out = out.data();
    r.out_stride = std::size_t(w) * 4;
    r.bindings = {{0, wg::PassBinding::Kind::Uniform, uniforms},
                  {1, wg::PassBinding::Kind::Texture, {}, texel.data(), 1, 1},
                  {2, wg::PassBinding::Kind::Sampler}};
    return r;
  }
};

}  // namespace

TEST(WebGpuDevice, RendersAPassAndReadsItBack) {
  OPEN_OR_SKIP(device);
  const wg::AdapterDescription& adapter = device->adapter();
  EXPECT_FALSE(adapter.name.empty());
  EXPECT_EQ(adapter.text(), adapter.name + ", " + adapter.backend);
  if (adapter.name.find("llvmpipe") != std::string::npos) {
    // Mesa's lavapipe: Vulkan on the CPU, with timestamp queries.
    EXPECT_EQ(adapter.backend, "Vulkan");
    EXPECT_EQ(adapter.driver.rfind("Mesa ", 0), 0u) << adapter.driver;
    EXPECT_TRUE(adapter.cpu);
    EXPECT_TRUE(adapter.timestamps);
  }
  Fixture f;
  std::vector<uint8_t> out;
  // An odd width: rows are padded to 256 bytes on the device and packed again here.
  auto r = f.request(67, 3, out);
  EXPECT_EQ(device->uploads(), 0u);
  const wg::Device::Held held = device->held();
  const wg::PassResult first = device->render(r);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_TRUE(first.compiled);
  for (uint32_t y = 0; y < 3; ++y) {
    for (uint32_t x = 0; x < 67; ++x) {
      const uint8_t* p = &out[(y * 67 + x) * 4];
      EXPECT_NEAR(p[0], x, 1) << x << "," << y;
      EXPECT_NEAR(p[1], 200, 1);
      EXPECT_NEAR(p[2], 128, 1);
      EXPECT_EQ(p[3], 255);
    }
  }
  if (device->adapter().timestamps) {
    ASSERT_TRUE(first.gpu_ms.has_value());
    // The two stamps are read back: a pass takes some time between them.
    EXPECT_GT(*first.gpu_ms, 0.0);
    EXPECT_LT(*first.gpu_ms, 1000.0) << "milliseconds: a pass this small takes far less";
  }
  // Seconds from submission until the pixels were back: some, never more than a few.
  EXPECT_GT(first.wait_seconds, 0.0);
  EXPECT_LT(first.wait_seconds, 60.0);
  // The pipeline is cached: a second pass at another size compiles nothing.
  auto again = f.request(5, 9, out);
  const wg::PassResult second = device->render(again);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_FALSE(second.compiled);
  EXPECT_EQ(device->pipelines(), 1u);
  EXPECT_NEAR(out[(8 * 5 + 4) * 4], 4, 1);
  // Its texture has no slot: each pass uploads it, and the device counts them all.
  EXPECT_EQ(first.uploads, 1u);
  EXPECT_EQ(second.uploads, 1u);
  EXPECT_EQ(device->uploads(), 2u);
  EXPECT_EQ(device->held().command_buffers, held.command_buffers) << "each pass gives its back";
}

// A pipeline is cached by its module text, what each binding holds and its entry points; a
// refused one is not cached. Each request runs on the same device in turn.
TEST(WebGpuDevice, PipelinesAreCachedByCodeBindingKindsAndEntries) {
  OPEN_OR_SKIP(device);
  std::string two_entries = kShader;
  two_entries += R"(
@fragment fn zav_blue() -> @location(0) vec4<f32> { return vec4<f32>(0.0, 0.0, 1.0, 1.0); }
)";
  const char* usual = kShader;
  const char* other = two_entries.c_str();
  struct Case {
    const char* what;
    const char* code;
    bool swapped;  // bindings 0 and 1 swap kinds: a texture, then a uniform buffer
    const char* fragment;
    bool ok, compiled;
    std::size_t pipelines;  // cached afterwards
    uint8_t blue;           // of the pixel drawn
  } cases[] = {
      {"first use compiles", usual, false, "zav_fragment", true, true, 1, 128},
      {"the same request does not", usual, false, "zav_fragment", true, false, 1, 128},
      {"other binding kinds compile (and are refused)", usual, true, "zav_fragment", false, true, 1,
       7},
      {"a refused pipeline is not kept", usual, true, "zav_fragment", false, true, 1, 7},
      {"other code compiles", other, false, "zav_fragment", true, true, 2, 128},
      {"another fragment entry compiles", other, false, "zav_blue", true, true, 3, 255},
      {"and is kept apart", other, false, "zav_blue", true, false, 3, 255},
  };
  Fixture f;
  std::vector<uint8_t> out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = f.request(1, 1, out, c.code);
    if (c.swapped) std::swap(r.bindings[0].kind, r.bindings[1].kind);
    r.fragment_entry = c.fragment;
    const wg::PassResult done = device->render(r);
    EXPECT_EQ(done.ok, c.ok) << done.error;
    EXPECT_EQ(done.error.empty(), c.ok);
    EXPECT_EQ(done.compiled, c.compiled);
    EXPECT_EQ(device->pipelines(), c.pipelines);
    EXPECT_EQ(out[2], c.blue);
  }
  // Refusals at compile time are the caller's to report: none went uncaptured.
  EXPECT_TRUE(device->take_errors().empty());
  device->clear_pipelines();
  EXPECT_EQ(device->pipelines(), 0u);
}

TEST(WebGpuDevice, APassWithoutPixelsIsRefusedAndCompilesNothing) {
  OPEN_OR_SKIP(device);
  Fixture f;
  std::vector<uint8_t> out, room(64, 7);
  struct Case {
    const char* name;
    uint32_t w, h;
    bool no_out;
  } cases[] = {{"no width", 0, 3, false}, {"no height", 3, 0, false}, {"nowhere", 3, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = f.request(c.w, c.h, out);
    r.out = c.no_out ? nullptr : room.data();
    const wg::PassResult result = device->render(r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "the pass has no pixels");
    EXPECT_FALSE(result.compiled);
  }
  EXPECT_EQ(device->pipelines(), 0u);
  EXPECT_TRUE(device->take_errors().empty());
}

TEST(WebGpuDevice, AShortUniformBlockReadsZerosPastItsBytes) {
  OPEN_OR_SKIP(device);
  constexpr const char* kWords = R"(
@group(0) @binding(0) var<uniform> words: vec4<u32>;
@vertex fn zav_vertex(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  var c = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return vec4<f32>(c[i], 0.0, 1.0);
}
@fragment fn zav_fragment() -> @location(0) vec4<f32> {
  let rest = words.y == 0u && words.z == 0u && words.w == 0u;
  return vec4<f32>(f32(words.x) / 255.0, select(0.0, 1.0, rest), 0.0, 1.0);
}
)";
  const std::vector<uint8_t> word{100, 0, 0, 0};  // one of the block's four words
  std::vector<uint8_t> out(2 * 2 * 4, 7);
  wg::PassRequest r;
  r.code = kWords;
  r.width = r.height = 2;
  r.out = out.data();
  r.out_stride = 8;
  r.bindings = {{0, wg::PassBinding::Kind::Uniform, word}};
  const wg::PassResult result = device->render(r);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_NEAR(out[0], 100, 1);
  EXPECT_EQ(out[1], 255);  // the words past the bytes given are zero
  // A block of any length rounds up to whole 16-byte rows: 33 bytes make three.
  std::string rows = kWords;
  rows.replace(rows.find("words: vec4<u32>"), 16, "all: array<vec4<u32>, 3>");
  rows.replace(rows.find("  let rest"), 0, "  let words = all[2];\n");
  std::vector<uint8_t> three(33, 1);
  three[32] = 60;
  r.code = rows.c_str();
  r.bindings = {{0, wg::PassBinding::Kind::Uniform, three}};
  const wg::PassResult rounded = device->render(r);
  ASSERT_TRUE(rounded.ok) << rounded.error;
  EXPECT_NEAR(out[0], 60, 1);
  EXPECT_EQ(out[1], 255);
}

TEST(WebGpuDevice, PixelsAShaderDiscardsAreTransparent) {
  OPEN_OR_SKIP(device);
  // The left two columns are discarded: they keep the pass's clear, transparent black.
  std::string code = kShader;
  const std::string body = "let t = textureSampleLevel";
  code.replace(code.find(body), 0, "if (in.position.x < 2.0) { discard; }\n  ");
  Fixture f;
  std::vector<uint8_t> out;
  auto r = f.request(4, 2, out, code.c_str());
  const wg::PassResult result = device->render(r);
  ASSERT_TRUE(result.ok) << result.error;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint8_t* p = &out[i * 4];
    const std::vector<uint8_t> got(p, p + 4);
    if (i % 4 < 2) {
      EXPECT_EQ(got, (std::vector<uint8_t>{0, 0, 0, 0})) << i;
    } else {
      EXPECT_EQ(got[3], 255) << i;
    }
  }
}

TEST(WebGpuDevice, TexturesWithASlotStayOnTheDeviceUntilTheirVersionChanges) {
  OPEN_OR_SKIP(device);
  Fixture f;
  std::vector<uint8_t> out;
  std::vector<uint8_t> wide(2 * 4, 0);
  struct Step {
    const char* what;
    uint64_t slot, version;
    uint8_t green;  // the texture's pixels this pass hands over
    bool two_wide, two_tall;
    uint32_t uploads;
    uint8_t drawn;  // the green the pass draws, on both rows
  };
  const std::vector<Step> steps = {
      {"the first pass's slot, never used again", 6, 1, 210, false, false, 1, 210},
      {"first use uploads", 7, 1, 200, false, false, 1, 200},
      {"same version: the resident pixels are used", 7, 1, 50, false, false, 0, 200},
      {"a new version uploads", 7, 2, 50, false, false, 1, 50},
      {"another slot has its own texture", 8, 2, 90, false, false, 1, 90},
      {"the first slot kept its pixels", 7, 2, 0, false, false, 0, 50},
      {"a new size uploads", 7, 2, 120, true, false, 1, 120},
      {"a taller texture uploads", 7, 2, 140, false, true, 1, 140},
      {"a shorter one too, not kept in the taller texture", 7, 2, 160, false, false, 1, 160},
      {"only taller", 7, 2, 170, false, true, 1, 170},
      {"wider and shorter", 7, 2, 180, true, false, 1, 180},
      {"only narrower", 7, 2, 190, false, false, 1, 190},
      {"a slot's first use uploads at version 0 too", 9, 0, 77, false, false, 1, 77},
      {"and not again at it", 9, 0, 11, false, false, 0, 77},
      {"no slot uploads every time", 0, 2, 30, false, false, 1, 30},
      {"no slot, again", 0, 2, 30, false, false, 1, 30},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    auto r = f.request(4, 2, out);
    f.texel[1] = s.green;
    wide[1] = wide[5] = s.green;
    r.bindings[1].slot = s.slot;
    r.bindings[1].version = s.version;
    if (s.two_wide) {
      r.bindings[1].rgba = wide.data();
      r.bindings[1].width = 2;
    }
    if (s.two_tall) {  // the same two texels, as one column
      r.bindings[1].rgba = wide.data();
      r.bindings[1].height = 2;
    }
    const wg::PassResult done = device->render(r);
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.uploads, s.uploads);
    EXPECT_NEAR(out[1], s.drawn, 1);
    EXPECT_NEAR(out[4 * 4 + 1], s.drawn, 1) << "the second row";
  }
  EXPECT_EQ(device->resident(), 4u);
  // Bounded: the least recently used slots go first.
  for (uint64_t slot = 100; slot < 100 + wg::Device::kMaxResident + 5; ++slot) {
    auto r = f.request(2, 2, out);
    r.bindings[1].slot = slot;
    r.bindings[1].version = 1;
    ASSERT_TRUE(device->render(r).ok);
  }
  EXPECT_EQ(device->resident(), wg::Device::kMaxResident);
  for (const uint64_t slot : {6, 7}) {
    auto r = f.request(2, 2, out);
    r.bindings[1].slot = slot;
    r.bindings[1].version = slot == 6 ? 1 : 2;
    EXPECT_EQ(device->render(r).uploads, 1u) << "slot " << slot << " was among the oldest";
  }
}

// Two bindings of one pass naming the same slot: at the same version they share its texture;
// at another, the second gets a texture of its own and the slot keeps the first's pixels.
TEST(WebGpuDevice, ASlotNamedTwiceInAPassKeepsTheFirstPixels) {
  OPEN_OR_SKIP(device);
  constexpr const char* kTwo = R"(
@group(0) @binding(0) var a: texture_2d<f32>;
@group(0) @binding(1) var b: texture_2d<f32>;
@vertex fn zav_vertex(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  var c = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return vec4<f32>(c[i], 0.0, 1.0);
}
@fragment fn zav_fragment() -> @location(0) vec4<f32> {
  return vec4<f32>(textureLoad(a, vec2<i32>(0, 0), 0).g, textureLoad(b, vec2<i32>(0, 0), 0).g,
                   0.0, 1.0);
}
)";
  const struct {
    const char* what;
    uint64_t version_a, version_b;
    uint8_t green_a, green_b;
    uint32_t uploads;
    uint8_t drawn_a, drawn_b;
  } steps[] = {
      {"one version: one upload, both see it", 1, 1, 40, 90, 1, 40, 40},
      {"another version for the second binding", 1, 2, 40, 90, 1, 40, 90},
      {"the slot kept the first binding's pixels", 1, 1, 0, 0, 0, 40, 40},
      {"a new version for the first", 3, 1, 70, 40, 2, 70, 40},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const std::vector<uint8_t> ta{0, s.green_a, 0, 255}, tb{0, s.green_b, 0, 255};
    std::vector<uint8_t> out(4, 7);
    wg::PassRequest r;
    r.code = kTwo;
    r.width = r.height = 1;
    r.out = out.data();
    r.out_stride = 4;
    r.bindings = {{0, wg::PassBinding::Kind::Texture, {}, ta.data(), 1, 1, 40, s.version_a},
                  {1, wg::PassBinding::Kind::Texture, {}, tb.data(), 1, 1, 40, s.version_b}};
    const wg::PassResult done = device->render(r);
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.uploads, s.uploads);
    EXPECT_NEAR(out[0], s.drawn_a, 1);
    EXPECT_NEAR(out[1], s.drawn_b, 1);
  }
}

TEST(WebGpuDevice, APassOutputStaysOnTheDeviceForLaterPassesAtItsVersion) {
  OPEN_OR_SKIP(device);
  Fixture f;
  std::vector<uint8_t> out;
  struct Step {
    const char* what;
    uint64_t target_slot, target_version;  // where the pass draws
    uint64_t input_slot, input_version;    // what its texture binding names
    uint8_t green;                         // the pixels the binding hands over
    uint32_t uploads;
    uint8_t drawn;  // the green the pass draws
  };
  const std::vector<Step> steps = {
      {"drawn into slot 300 at version 5", 300, 5, 0, 0, 200, 1, 200},
      {"sampled there without an upload", 0, 0, 300, 5, 10, 0, 200},
      {"another version is uploaded", 0, 0, 300, 6, 10, 1, 10},
      {"drawn again at version 7", 300, 7, 0, 0, 60, 1, 60},
      {"...and sampled at it", 0, 0, 300, 7, 99, 0, 60},
      {"its own slot as input gets a texture of its own", 300, 8, 300, 8, 30, 1, 30},
      {"that pass's output is what the slot holds", 0, 0, 300, 8, 99, 0, 30},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // A 1-pixel pass: what it draws at x = 0 is (0, green, 128, 255), and the next pass
    // samples that one pixel.
    auto r = f.request(1, 1, out);
    f.texel[1] = s.green;
    r.target_slot = s.target_slot;
    r.target_version = s.target_version;
    r.bindings[1].slot = s.input_slot;
    r.bindings[1].version = s.input_version;
    const wg::PassResult done = device->render(r);
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.uploads, s.uploads);
    EXPECT_NEAR(out[1], s.drawn, 1);
  }
}

TEST(WebGpuDevice, ReleasedSlotsAreForgotten) {
  OPEN_OR_SKIP(device);
  Fixture f;
  std::vector<uint8_t> out;
  const std::size_t before = device->resident();
  auto r = f.request(3, 3, out);
  r.target_slot = 900;
  r.target_version = 1;
  ASSERT_TRUE(device->render(r).ok);
  EXPECT_EQ(device->resident(), before + 1);
  // A texture that stays: releasing others must leave it resident.
  auto kept = f.request(3, 3, out);
  kept.bindings[1].slot = 901;
  kept.bindings[1].version = 1;
  ASSERT_TRUE(device->render(kept).ok);
  const uint64_t released[] = {900, 12345};  // an unknown slot is ignored
  device->release_slots(released);
  EXPECT_EQ(device->resident(), before + 1);
  const wg::PassResult still = device->render(kept);
  ASSERT_TRUE(still.ok) << still.error;
  EXPECT_EQ(still.uploads, 0u) << "slot 901 stayed on the device";
  // Binding the released slot at its old version finds nothing there: the pixels go up.
  auto again = f.request(3, 3, out);
  again.bindings[1].slot = 900;
  again.bindings[1].version = 1;
  f.texel[1] = 77;
  const wg::PassResult done = device->render(again);
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_EQ(done.uploads, 1u);
  EXPECT_NEAR(out[1], 77, 1);
}

// A texture binding without pixels reads as transparent black, with a slot or without one.
TEST(WebGpuDevice, ATextureWithoutPixelsReadsAsTransparentBlack) {
  OPEN_OR_SKIP(device);
  Fixture f;
  std::vector<uint8_t> out;
  const struct {
    const char* what;
    uint32_t width, height;
    uint64_t slot;
  } cases[] = {
      {"no size", 0, 0, 0},           {"no width", 0, 3, 0},           {"no height", 2, 0, 0},
      {"no size, a slot", 0, 0, 611}, {"no width, a slot", 0, 2, 612},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = f.request(3, 2, out);
    r.bindings[1].rgba = nullptr;
    r.bindings[1].width = c.width;
    r.bindings[1].height = c.height;
    r.bindings[1].slot = c.slot;
    r.bindings[1].version = 1;
    const wg::PassResult done = device->render(r);
    ASSERT_TRUE(done.ok) << done.error;
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i * 4 + 1], 0) << "pixel " << i;
    EXPECT_NEAR(out[4 * 4], 1, 1) << "the pass drew";
  }
}

// Released slots' textures are kept aside for reuse, a few at most: the device holds no
// more textures however many slots come and go.
TEST(WebGpuDevice, ReleasedSlotsKeepAtMostAFewSpareTextures) {
  OPEN_OR_SKIP(device);
  Fixture f;
  std::vector<uint8_t> out;
  ASSERT_TRUE(device->render(f.request(2, 2, out)).ok);  // the pass's own target and buffers
  const wg::Device::Held before = device->held();
  std::vector<uint64_t> slots;
  std::vector<uint8_t> texels(4 * 16, 9);
  for (uint32_t k = 1; k <= wg::Device::kMaxSpare + 3; ++k) {  // each of its own size
    auto r = f.request(2, 2, out);
    r.bindings[1].slot = 700 + k;
    r.bindings[1].version = 1;
    r.bindings[1].rgba = texels.data();
    r.bindings[1].width = k;
    ASSERT_TRUE(device->render(r).ok);
    slots.push_back(700 + k);
  }
  EXPECT_EQ(device->held().textures, before.textures + slots.size());
  device->release_slots(slots);
  EXPECT_EQ(device->resident(), 0u);
  const wg::Device::Held after = device->held();
  EXPECT_EQ(after.textures, before.textures + wg::Device::kMaxSpare);
  EXPECT_EQ(after.texture_views, before.texture_views + wg::Device::kMaxSpare);
}

// A released slot's texture serves a later slot of exactly its size, which uploads its own
// pixels into it whatever version it names; a slot of any other size gets a texture of its own.
TEST(WebGpuDevice, ASpareTextureServesOnlyASlotOfItsSize) {
  OPEN_OR_SKIP(device);
  Fixture f;
  std::vector<uint8_t> out;
  ASSERT_TRUE(device->render(f.request(2, 2, out)).ok);  // the pass's own target and buffers
  const wg::Device::Held before = device->held();
  const struct {
    const char* what;
    uint64_t slot;
    uint32_t width, height;
    uint8_t green;         // every texel of the slot's texture
    bool release;          // the slot after its pass
    std::size_t textures;  // the device's textures beyond those before
  } steps[] = {
      {"3x2, released: kept aside", 801, 3, 2, 40, true, 1},
      {"wider: a texture of its own", 802, 4, 2, 60, true, 2},
      {"taller", 803, 3, 3, 80, false, 3},
      {"narrower", 804, 2, 2, 90, false, 4},
      {"shorter", 805, 3, 1, 100, false, 5},
      {"3x2 again: the spare, with the new pixels", 806, 3, 2, 120, false, 5},
      {"4x2 again", 807, 4, 2, 140, false, 5},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const std::vector<uint8_t> texels = [&] {
      std::vector<uint8_t> t(std::size_t(s.width) * s.height * 4, 0);
      for (std::size_t i = 1; i < t.size(); i += 4) t[i] = s.green;
      return t;
    }();
    auto r = f.request(2, 2, out);
    r.bindings[1].slot = s.slot;
    r.bindings[1].version = 1;  // the version the released slot had
    r.bindings[1].rgba = texels.data();
    r.bindings[1].width = s.width;
    r.bindings[1].height = s.height;
    const wg::PassResult done = device->render(r);
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_EQ(done.uploads, 1u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(out[i * 4 + 1], s.green, 1) << "pixel " << i;
    if (s.release) device->release_slots(std::span<const uint64_t>(&s.slot, 1));
    EXPECT_EQ(device->held().textures, before.textures + s.textures);
  }
  const uint64_t all[] = {803, 804, 805, 806, 807};
  device->release_slots(all);
}

// A slot resized again and again, or slots released and made again and again, give their
// textures' bytes back: far more than the byte bound passes through them, and another slot's
// texture is still resident.
TEST(WebGpuDevice, SlotsResizedOrReleasedKeepOtherSlotsResident) {
  OPEN_OR_SKIP(device);
  Fixture f;
  std::vector<uint8_t> out;
  const uint32_t w = 4096, rows = 1024;  // 16 MiB a texture
  static_assert(std::size_t(4096) * 1024 * 4 * 20 > wg::Device::kMaxResidentBytes);
  const std::vector<uint8_t> big(std::size_t(w) * (rows + 20) * 4, 60);
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "a new slot each time, released after its pass" : "one slot resized");
    auto other = f.request(2, 2, out);
    other.bindings[1].slot = 950;
    other.bindings[1].version = 1;
    ASSERT_TRUE(device->render(other).ok);
    for (uint32_t i = 0; i < 20; ++i) {
      auto r = f.request(2, 2, out);
      const uint64_t slot = release ? 960 + i : 951;
      r.bindings[1].slot = slot;
      r.bindings[1].version = 1;
      r.bindings[1].rgba = big.data();
      r.bindings[1].width = w;
      r.bindings[1].height = release ? rows : rows + i;
      ASSERT_TRUE(device->render(r).ok);
      if (release) device->release_slots(std::span<const uint64_t>(&slot, 1));
    }
    EXPECT_EQ(device->render(other).uploads, 0u) << "slot 950 stayed on the device";
    const uint64_t gone[] = {950, 951};
    device->release_slots(gone);
  }
}

// Slots kept in use are bounded by their bytes as well as their number: textures of 16 MiB
// each, the byte bound holds 16, and each one evicted gives back exactly its own bytes.
TEST(WebGpuDevice, ResidentTexturesAreBoundedByTheirBytes) {
  OPEN_OR_SKIP(device);
  Fixture f;
  std::vector<uint8_t> out;
  const uint32_t w = 4096, h = 1024;
  constexpr std::size_t kFit = wg::Device::kMaxResidentBytes / (std::size_t(4096) * 1024 * 4);
  static_assert(kFit == 16);
  const std::vector<uint8_t> big(std::size_t(w) * h * 4, 60);
  for (uint64_t i = 0; i < kFit + 4; ++i) {
    auto r = f.request(2, 2, out);
    r.bindings[1].slot = 1200 + i;
    r.bindings[1].version = 1;
    r.bindings[1].rgba = big.data();
    r.bindings[1].width = w;
    r.bindings[1].height = h;
    ASSERT_TRUE(device->render(r).ok);
    EXPECT_EQ(device->resident(), std::min<std::size_t>(i + 1, kFit)) << "after slot " << i;
  }
}

// Opening a window surface needs a device, a display and a window.
TEST(WebGpuDevice, AWindowSurfaceNeedsAnX11Window) {
  OPEN_OR_SKIP(device);
  int display = 0;  // never read: the request is refused first
  const struct {
    std::shared_ptr<wg::Device> device;
    void* display;
    uint64_t window;
  } cases[] = {{device, nullptr, 1}, {device, &display, 0}, {nullptr, &display, 1}};
  for (const auto& c : cases) {
    auto s = wg::Device::x11_surface(c.device, c.display, c.window);
    ASSERT_TRUE(std::holds_alternative<std::string>(s));
    EXPECT_EQ(std::get<std::string>(s), "no X11 window");
  }
}

#ifdef ZAV_TEST_HAVE_X11
namespace {
// A w x h window on `display`, mapped and known to the server.
Window map_window(Display* display, unsigned w, unsigned h) {
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, w, h, 0, 0, 0);
  XMapWindow(display, window);
  XSync(display, False);
  return window;
}

// The window's pixel at (x, y) as 0xRRGGBB, once it is `want` (presentation may land a
// little after the call), else as it is after a second.
unsigned long window_pixel(Display* display, Window window, int x, int y, unsigned long want) {
  unsigned long got = 0;
  for (int tries = 0; tries < 100; ++tries) {
    XSync(display, False);
    if (XImage* img = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
      got = XGetPixel(img, 0, 0) & 0xffffff;
      XDestroyImage(img);
    }
    if (got == want) break;
    usleep(10000);
  }
  return got;
}
}  // namespace
#endif

#ifdef ZAV_TEST_HAVE_X11
// A window surface on an X window of a server of the test's own: what each frame
// uploads and presents, and what the device holds meanwhile. The sizes the window
// surface is configured at need not be the window's own.
TEST(WebGpuDevice, AWindowSurfaceUploadsWhatChangedAndHoldsOneTextureAtAnySize) {
  OPEN_OR_SKIP(device);
  XvfbServer server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_NE(display, nullptr);
  const Window window = map_window(display, 64, 48);
  const wg::Device::Held before = device->held();
  auto made = wg::Device::x11_surface(device, display, window);
  ASSERT_EQ(made.index(), 0u) << std::get<std::string>(made);
  auto surface = std::move(std::get<0>(made));
  EXPECT_EQ(device->held().surfaces, before.surfaces + 1);
  // BGRA where it is offered (as by Mesa's X11 presentation), else RGBA.
  const bool mesa = device->adapter().name.find("llvmpipe") != std::string::npos;
  EXPECT_TRUE(surface->format() == "bgra8unorm" || surface->format() == "rgba8unorm");
  if (mesa) EXPECT_EQ(surface->format(), "bgra8unorm");
  using R = wg::WindowSurface::Rect;
  struct Step {
    const char* what;
    uint32_t width, height;
    std::vector<R> rects;
    const char* error;  // the start of the error, or nullptr
    uint64_t uploaded;  // bytes
    bool presented;
    std::size_t held;  // the surface's textures, views and bind groups (each)
  };
  const std::vector<Step> steps = {
      {"the first frame uploads whole", 64, 48, {{2, 3, 10, 5}}, nullptr, 64 * 48 * 4, true, 1},
      {"then only its rectangles", 64, 48, {{2, 3, 10, 5}, {0, 0, 1, 1}}, nullptr, 204, true, 1},
      {"clipped to the frame", 64, 48, {{60, 40, 10, 10}}, nullptr, 4 * 8 * 4, true, 1},
      {"outside it or empty: nothing",
       64,
       48,
       {{64, 0, 5, 5}, {0, 48, 5, 5}, {70, 0, 5, 5}, {0, 60, 5, 5}, {3, 3, 0, 5}, {3, 3, 5, 0}},
       nullptr,
       0,
       true,
       1},
      {"no rectangles: the whole frame", 64, 48, {}, nullptr, 64 * 48 * 4, true, 1},
      {"a new size uploads whole", 65, 48, {{0, 0, 1, 1}}, nullptr, 65 * 48 * 4, true, 1},
      {"and another", 64, 49, {{0, 0, 1, 1}}, nullptr, 64 * 49 * 4, true, 1},
      {"an empty frame shows nothing", 0, 48, {}, nullptr, 0, false, 1},
      {"nor does one without rows", 64, 0, {}, nullptr, 0, false, 1},
      {"too wide for the device",
       65536,
       1,
       {},
       "the window's WebGPU surface can't be 65536 x 1 px: the device's textures are at most ",
       0,
       false,
       0},
      {"too tall",
       1,
       65536,
       {},
       "the window's WebGPU surface can't be 1 x 65536 px: the device's textures are at most ",
       0,
       false,
       0},
      {"after a refusal the frame goes up whole",
       64,
       49,
       {{0, 0, 1, 1}},
       nullptr,
       64 * 49 * 4,
       true,
       1},
  };
  std::vector<uint8_t> pixels;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    pixels.assign(std::size_t(s.width) * s.height * 4, 90);
    const uint64_t uploaded = surface->uploaded(), presented = surface->presented();
    const auto error = surface->present(pixels.data(), s.width, s.height, s.rects);
    if (s.error) {
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->rfind(s.error, 0), 0u) << *error;
      // ... and the device's side, in pixels.
      const std::string rest = error->substr(std::min(error->size(), std::strlen(s.error)));
      const int side = std::atoi(rest.c_str());
      EXPECT_GE(side, 8192) << *error;
      EXPECT_EQ(rest, std::to_string(side) + " px a side");
    } else {
      EXPECT_EQ(error, std::nullopt);
    }
    EXPECT_EQ(surface->uploaded() - uploaded, s.uploaded);
    EXPECT_EQ(surface->presented() - presented, s.presented ? 1u : 0u);
    const wg::Device::Held now = device->held();
    EXPECT_EQ(now.textures, before.textures + s.held);
    EXPECT_EQ(now.texture_views, before.texture_views + s.held);
    EXPECT_EQ(now.bind_groups, before.bind_groups + s.held);
  }
  // What the window shows is the frame, pixel for pixel, red, green and blue in place:
  // an opaque orange frame with one blue pixel at (5, 7).
  pixels.assign(std::size_t(64) * 48 * 4, 0);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = 200;
    pixels[i + 1] = 100;
    pixels[i + 2] = 50;
    pixels[i + 3] = 255;
  }
  uint8_t* blue = &pixels[(std::size_t(7) * 64 + 5) * 4];
  blue[0] = 0;
  blue[1] = 0;
  blue[2] = 255;
  ASSERT_EQ(surface->present(pixels.data(), 64, 48, {}), std::nullopt);
  EXPECT_EQ(window_pixel(display, window, 5, 7, 0x0000ff), 0x0000ffu);
  for (auto [x, y] : {std::pair{0, 0}, {63, 47}, {6, 7}, {5, 8}, {40, 20}})
    EXPECT_EQ(window_pixel(display, window, x, y, 0xc86432), 0xc86432u) << x << "," << y;
  // Low latency is mailbox presentation where the surface offers it (Mesa's X11 presentation
  // does): the surface is configured again, so the next frame goes up whole.
  // Asking twice, or where mailbox is not offered, changes nothing.
  const std::vector<R> one_pixel = {{0, 0, 1, 1}};
  pixels.assign(std::size_t(64) * 49 * 4, 90);
  const struct {
    bool on, changed;
  } turns[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const auto& t : turns) {
    SCOPED_TRACE(t.on ? "low latency on" : "low latency off");
    const bool changed = surface->set_low_latency(t.on);
    if (mesa) EXPECT_EQ(changed, t.changed);
    const uint64_t uploaded = surface->uploaded();
    ASSERT_EQ(surface->present(pixels.data(), 64, 49, one_pixel), std::nullopt);
    EXPECT_EQ(surface->uploaded() - uploaded, changed ? 64u * 49 * 4 : 4u);
  }
  // Resized again and again, it still holds one texture.
  for (uint32_t i = 0; i < 20; ++i) {
    pixels.assign(std::size_t(64 + i) * 48 * 4, 90);
    ASSERT_EQ(surface->present(pixels.data(), 64 + i, 48, {}), std::nullopt);
  }
  EXPECT_EQ(device->held().textures, before.textures + 1);
  surface.reset();
  const wg::Device::Held after = device->held();
  EXPECT_EQ(after.textures, before.textures);
  EXPECT_EQ(after.texture_views, before.texture_views);
  EXPECT_EQ(after.bind_groups, before.bind_groups);
  EXPECT_EQ(after.buffers, before.buffers);
  EXPECT_EQ(after.command_buffers, before.command_buffers);
  EXPECT_EQ(after.surfaces, before.surfaces);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}
#endif

TEST(WebGpuDevice, UncapturedErrorsAreTakenOnce) {
  OPEN_OR_SKIP(device);
  EXPECT_TRUE(device->take_errors().empty());
  device->provoke_error();
  device->provoke_error();
  const auto taken = device->take_errors();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_NE(taken[0].find("zav refused texture"), std::string::npos) << taken[0];
  EXPECT_TRUE(device->take_errors().empty());
  EXPECT_EQ(device->uncaptured_errors().size(), 2u) << "the recent ones stay readable";
  for (std::size_t i = 0; i < wg::Device::kMaxUntaken + 3; ++i) device->provoke_error();
  EXPECT_EQ(device->take_errors().size(), wg::Device::kMaxUntaken);
  EXPECT_EQ(device->uncaptured_errors().size(), 16u) << "the most recent 16";
}

TEST(WebGpuDevice, RefusedModulesAndBadBindingsFailWithText) {
  OPEN_OR_SKIP(device);
  Fixture f;
  std::vector<uint8_t> out;
  auto bad = f.request(4, 4, out, "this is not WGSL");
  const wg::PassResult refused = device->render(bad);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.error.empty());
  // A binding the module declares is missing from the layout.
  auto missing = f.request(4, 4, out);
  missing.bindings.pop_back();
  const wg::PassResult unbound = device->render(missing);
  EXPECT_FALSE(unbound.ok);
  EXPECT_NE(unbound.error.find("zav shader pass"), std::string::npos)
      << "the error names the pipeline it refused: " << unbound.error;
  EXPECT_TRUE(device->uncaptured_errors().empty());
  // Bindings the device refuses while the pass is recorded (a uniform block shorter than the
  // shader's, a texture wider than the device's): the pass fails and nothing is submitted.
  // The errors count as uncaptured, as the pipeline was made.
  std::string wide = kShader;
  wide.replace(wide.find("tint: vec4<f32>"), 15, "tint: vec4<f32>, more: vec4<f32>");
  const std::vector<uint8_t> row(std::size_t(9000) * 4, 1);
  const struct {
    const char* what;
    const char* code;
    bool wide_texture;
    const char* error;  // a part of it
  } refusals[] = {
      {"a short uniform block", wide.c_str(), false,
       "bound with size 16 where the shader expects 32"},
      {"a texture too wide", kShader, true, "In wgpuDeviceCreateTexture"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.what);
    auto refused = f.request(4, 4, out, c.code);
    refused.bindings[1].slot = 555;  // resident only if the pass went through
    refused.bindings[1].version = 1;
    if (c.wide_texture) {
      refused.bindings[1].rgba = row.data();
      refused.bindings[1].width = 9000;
    }
    const std::size_t resident = device->resident();
    const wg::PassResult done = device->render(refused);
    EXPECT_FALSE(done.ok);
    EXPECT_NE(done.error.find(c.error), std::string::npos) << done.error;
    EXPECT_EQ(device->take_errors(), std::vector<std::string>{done.error});
    EXPECT_EQ(out, std::vector<uint8_t>(4 * 4 * 4, 7)) << "no pixels came back";
    EXPECT_EQ(device->resident(), resident) << "what the pass put on the device is dropped";
  }
  // The device still works afterwards.
  auto good = f.request(4, 4, out);
  good.bindings[1].slot = 555;
  good.bindings[1].version = 1;
  const std::size_t resident = device->resident();
  const wg::PassResult after = device->render(good);
  EXPECT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.uploads, 1u) << "slot 555 holds nothing";
  EXPECT_EQ(device->resident(), resident + 1);
}

TEST(WebGpuDevice, ADestroyedDeviceIsLostAndRefusesPasses) {
  OPEN_OR_SKIP(device);
  device->destroy();
  EXPECT_TRUE(device->lost());
  EXPECT_TRUE(device->destroyed());
  EXPECT_EQ(device->lost_message(), "the device was destroyed");
  Fixture f;
  std::vector<uint8_t> out;
  auto r = f.request(4, 4, out);
  const wg::PassResult result = device->render(r);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "the GPU device was lost: the device was destroyed");
}

// The library is the one ZAV_WGPU_LIBRARY names, else the one set, else the one found at
// build time; one that can't be opened or lacks an entry point is an error, not a crash.
TEST(WebGpuDevice, AMissingLibraryIsAnErrorNotACrash) {
  ::unsetenv("ZAV_WGPU_LIBRARY");
  const std::string built = wg::library_path();
  EXPECT_NE(built.find("libwgpu_native"), std::string::npos) << built;
  wg::set_library_path("/set/libwgpu_native.so");
  EXPECT_EQ(wg::library_path(), "/set/libwgpu_native.so");
  ::setenv("ZAV_WGPU_LIBRARY", "/env/libwgpu_native.so", 1);
  EXPECT_EQ(wg::library_path(), "/env/libwgpu_native.so");
  ::setenv("ZAV_WGPU_LIBRARY", "", 1);
  EXPECT_EQ(wg::library_path(), "/set/libwgpu_native.so") << "an empty variable names nothing";
  const struct {
    const char* path;
    std::string error_start;
  } cases[] = {
      {"/nonexistent/libwgpu_native.so",
       "couldn't load wgpu-native from /nonexistent/libwgpu_native.so: "},
      {"libm.so.6", "libm.so.6 lacks wgpuCreateInstance (a wgpu-native of another version?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ::setenv("ZAV_WGPU_LIBRARY", c.path, 1);
    auto d = wg::Device::open();
    ASSERT_TRUE(std::holds_alternative<std::string>(d));
    EXPECT_EQ(std::get<std::string>(d).rfind(c.error_start, 0), 0u) << std::get<std::string>(d);
  }
  ::unsetenv("ZAV_WGPU_LIBRARY");
  wg::set_library_path({});
  EXPECT_EQ(wg::library_path(), built);
}

#ifdef ZAV_WGPU_NO_INSTANCE
TEST(WebGpuDevice, ALibraryThatCannotMakeAnInstanceIsAnErrorNotACrash) {
  ::setenv("ZAV_WGPU_LIBRARY", ZAV_WGPU_NO_INSTANCE, 1);
  auto d = wg::Device::open();
  ::unsetenv("ZAV_WGPU_LIBRARY");
  ASSERT_TRUE(std::holds_alternative<std::string>(d));
  EXPECT_EQ(std::get<std::string>(d), "couldn't create a WebGPU instance");
}
#endif

#ifdef ZAV_WGPU_FAULTY
// A device over a wgpu-native that misbehaves on request (see faulty_wgpu.cpp): the fault is
// chosen with `set` before anything is done on the device.
namespace {
struct FaultyDevice {
  std::shared_ptr<wg::Device> device;
  std::string error;  // why it did not open
  void (*set)(const char*) = nullptr;
  void (*lose)(const char*) = nullptr;
  int (*polls)() = nullptr;                    // device polls since the fault was set
  std::size_t (*live)(const char*) = nullptr;  // objects of a kind the library made, not given back
};

// Opens a device with `fault` set while it opens.
FaultyDevice open_faulty(const char* fault = "") {
  FaultyDevice f;
  // Kept open for the process, as the device's own loading of it is.
  void* lib = dlopen(ZAV_WGPU_FAULTY, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    f.error = dlerror();
    return f;
  }
  f.set = reinterpret_cast<void (*)(const char*)>(dlsym(lib, "faulty_wgpu_set"));
  f.lose = reinterpret_cast<void (*)(const char*)>(dlsym(lib, "faulty_wgpu_lose"));
  f.polls = reinterpret_cast<int (*)()>(dlsym(lib, "faulty_wgpu_polls"));
  f.live = reinterpret_cast<std::size_t (*)(const char*)>(dlsym(lib, "faulty_wgpu_live"));
  if (!f.set || !f.lose || !f.polls || !f.live) {
    f.error = "the faulty library lacks its controls";
    return f;
  }
  f.set(fault);
  ::setenv("ZAV_WGPU_LIBRARY", ZAV_WGPU_FAULTY, 1);
  auto d = wg::Device::open();
  ::unsetenv("ZAV_WGPU_LIBRARY");
  f.set("");
  if (auto* e = std::get_if<std::string>(&d)) {
    f.error = *e;
    return f;
  }
  pin_vulkan_driver();
  f.device = std::get<0>(d);
  return f;
}
}  // namespace

// The kinds of object the faulty library tells apart, to see that each made is given back.
constexpr const char* kMade[] = {
    "instance",        "adapter",           "adapter info",    "device",          "queue",
    "sampler",         "query set",         "buffer",          "texture",         "texture view",
    "shader module",   "bind group layout", "pipeline layout", "render pipeline", "bind group",
    "command encoder", "render pass",       "command buffer",  "surface"};

#define OPEN_FAULTY_OR_SKIP(name)    \
  FaultyDevice name = open_faulty(); \
  if (!name.device) GTEST_SKIP() << "no WebGPU adapter on this machine"

// However the device goes, it reports why once, keeps the first reason, and refuses passes
// with it: lost by the driver with or without a message, or destroyed by a library that
// calls back as it destroys.
TEST(WebGpuDevice, ALostDeviceKeepsItsFirstReasonAndRefusesPasses) {
  const struct {
    const char* what;
    const char* fault;
    std::vector<const char*> losses;  // messages the driver loses the device with, in turn
    bool destroy;
    bool destroyed;
    const char* message;
  } cases[] = {
      {"lost with a message", "", {"driver reset"}, false, false, "driver reset"},
      {"lost without one", "", {""}, false, false, "the device was lost"},
      {"lost twice", "", {"first", "second"}, false, false, "first"},
      {"destroyed, calling back", "lost-at-destroy", {}, true, true, "the device was destroyed"},
      {"destroyed after a loss", "", {"driver reset"}, true, false, "driver reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OPEN_FAULTY_OR_SKIP(f);
    f.set(c.fault);
    Fixture fixture;
    std::vector<uint8_t> out;
    auto r = fixture.request(4, 4, out);
    ASSERT_TRUE(f.device->render(r).ok) << "sound until lost";
    EXPECT_FALSE(f.device->lost());
    for (const char* m : c.losses) f.lose(m);
    if (c.destroy) f.device->destroy();
    EXPECT_TRUE(f.device->lost());
    EXPECT_EQ(f.device->destroyed(), c.destroyed);
    EXPECT_EQ(f.device->lost_message(), c.message);
    const wg::PassResult result = f.device->render(r);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, std::string("the GPU device was lost: ") + c.message);
    f.set("");
  }
}

// A device gives back every object the library made for it once it goes: after passes
// with slots, spare textures, a resized target and refused passes, without timestamps, and
// when it failed to open at the device step.
TEST(WebGpuDevice, ADeviceGivesBackAllItMadeWhenItGoes) {
  OPEN_FAULTY_OR_SKIP(probe);
  const auto live = probe.live;
  probe.device.reset();
  for (const char* fault : {"", "no-timestamps", "no-device"}) {
    SCOPED_TRACE(fault);
    std::map<std::string, std::size_t> before;
    for (const char* k : kMade) before[k] = live(k);
    {
      FaultyDevice f = open_faulty(fault);
      if (f.device) {
        EXPECT_EQ(live("device"), before["device"] + 1);
        EXPECT_EQ(live("instance"), before["instance"] + 1);
        Fixture fixture;
        std::vector<uint8_t> out;
        std::vector<uint8_t> texels(4 * 6, 9);
        for (uint32_t k = 1; k <= wg::Device::kMaxSpare + 2; ++k) {
          auto r = fixture.request(2 + k, 2, out);
          r.bindings[1].slot = 900 + k;
          r.bindings[1].version = 1;
          r.bindings[1].rgba = texels.data();
          r.bindings[1].width = k;
          ASSERT_TRUE(f.device->render(r).ok);
          if (k % 2) {
            const uint64_t slot = 900 + k;
            f.device->release_slots(std::span<const uint64_t>(&slot, 1));
          }
        }
        // Refused: a module, a layout without one of its bindings, a recording.
        auto bad = fixture.request(2, 2, out, "fn broken(");
        EXPECT_FALSE(f.device->render(bad).ok);
        auto missing = fixture.request(2, 2, out);
        missing.bindings.pop_back();
        EXPECT_FALSE(f.device->render(missing).ok);
        std::string wide = kShader;
        wide.replace(wide.find("tint: vec4<f32>"), 15, "tint: vec4<f32>, more: vec4<f32>");
        EXPECT_FALSE(f.device->render(fixture.request(2, 2, out, wide.c_str())).ok);
        EXPECT_GT(live("texture"), before["texture"]);
      } else {
        EXPECT_EQ(f.error.rfind("couldn't create a WebGPU device", 0), 0u) << f.error;
      }
    }
    for (const char* k : kMade) EXPECT_EQ(live(k), before[k]) << k;
  }
}

// Timestamps read back out of order leave the pass's GPU time unknown; the pass is sound.
TEST(WebGpuDevice, TimestampsOutOfOrderGiveNoGpuTime) {
  OPEN_FAULTY_OR_SKIP(f);
  if (!f.device->adapter().timestamps) GTEST_SKIP() << "no timestamp queries";
  Fixture fixture;
  std::vector<uint8_t> out;
  auto r = fixture.request(3, 2, out);
  f.set("stamps-backwards");
  const wg::PassResult backwards = f.device->render(r);
  f.set("");
  ASSERT_TRUE(backwards.ok) << backwards.error;
  EXPECT_FALSE(backwards.gpu_ms.has_value()) << *backwards.gpu_ms;
  EXPECT_NEAR(out[0 * 4 + 1], 200, 1) << "its pixels are read back all the same";
  const wg::PassResult in_order = f.device->render(r);
  ASSERT_TRUE(in_order.ok);
  EXPECT_TRUE(in_order.gpu_ms.has_value());
}
// An error scope that can't be read fails the pass that needed it, with that reason, whether
// the answer comes at once or only once events are processed; the device goes on.
TEST(WebGpuDevice, AnUnreadableErrorScopeFailsThePass) {
  for (const char* fault : {"scope-unreadable", "scope-unreadable-late"}) {
    SCOPED_TRACE(fault);
    OPEN_FAULTY_OR_SKIP(f);
    Fixture fixture;
    std::vector<uint8_t> out;
    auto r = fixture.request(3, 2, out);
    f.set(fault);
    const wg::PassResult failed = f.device->render(r);
    f.set("");
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find("the error scope could not be read"), std::string::npos)
        << failed.error;
    const wg::PassResult again = f.device->render(r);
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_FALSE(f.device->lost());
  }
}
// What opening a device makes of an adapter or device the library won't give, an adapter
// that can't describe itself, one without timestamp queries, or requests answered only once
// events are processed.
TEST(WebGpuDevice, OpeningSaysWhichStepFailedAndCopesWithPlainAdapters) {
  OPEN_FAULTY_OR_SKIP(plain);
  const std::string text = plain.device->adapter().text();
  plain.device.reset();
  const struct {
    const char* fault;
    std::string error;  // or the device opens
    const char* name;   // the adapter's, when it opens
    const char* backend;
    bool timestamps;
  } cases[] = {
      {"no-adapter", "no WebGPU adapter available: none here", nullptr, nullptr, false},
      {"no-device", "couldn't create a WebGPU device on " + text + ": refused by the driver",
       nullptr, nullptr, false},
      {"info-fails", "", "unknown adapter", "", true},
      {"no-timestamps", "", nullptr, nullptr, false},
      {"late", "", nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    FaultyDevice f = open_faulty(c.fault);
    if (!c.error.empty()) {
      EXPECT_EQ(f.error, c.error);
      EXPECT_EQ(f.device, nullptr);
      continue;
    }
    ASSERT_NE(f.device, nullptr) << f.error;
    const wg::AdapterDescription& a = f.device->adapter();
    if (c.name) {
      EXPECT_EQ(a.name, c.name);
      EXPECT_EQ(a.backend, c.backend);
      EXPECT_EQ(a.driver, "");
      EXPECT_FALSE(a.cpu) << "nothing tells it runs on the CPU";
    } else {
      EXPECT_EQ(a.text(), text);
    }
    if (!c.timestamps) EXPECT_FALSE(a.timestamps);
    // Either way passes draw; without timestamps their GPU time is unknown.
    Fixture fixture;
    std::vector<uint8_t> out;
    auto r = fixture.request(3, 2, out);
    const wg::PassResult done = f.device->render(r);
    ASSERT_TRUE(done.ok) << done.error;
    EXPECT_NEAR(out[(1 * 3 + 2) * 4 + 0], 2, 1);
    EXPECT_NEAR(out[1], 200, 1);
    if (!a.timestamps) EXPECT_FALSE(done.gpu_ms.has_value());
  }
}
// A read-back that fails says why and fails the pass, but for the timestamps', which only
// leaves the GPU time unknown; a device lost meanwhile is named as the reason, and a wait
// for an answer ends as soon as the device is lost.
TEST(WebGpuDevice, AFailedReadBackSaysWhy) {
  const struct {
    const char* fault;
    const char* error;  // or the pass succeeds
    bool lost;
  } cases[] = {
      {"map-fails", "the read-back failed: mapping refused", false},
      {"map-fails-lost", "the GPU device was lost: driver reset", true},
      {"map-never", "the read-back never finished", false},
      {"map-never-lost", "the GPU device was lost: driver reset", true},
      {"unmapped", "the read-back buffer could not be mapped", false},
      {"stamps-unmapped", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    OPEN_FAULTY_OR_SKIP(f);
    Fixture fixture;
    std::vector<uint8_t> out;
    auto r = fixture.request(3, 2, out);
    f.set(c.fault);
    const wg::PassResult done = f.device->render(r);
    const int polls = f.polls();
    f.set("");
    EXPECT_EQ(done.ok, c.error == nullptr);
    EXPECT_EQ(done.error, c.error ? c.error : "");
    EXPECT_FALSE(done.gpu_ms.has_value());
    EXPECT_EQ(f.device->lost(), c.lost);
    if (!c.error) EXPECT_NEAR(out[(1 * 3 + 2) * 4 + 1], 200, 1);
    if (c.lost) {
      EXPECT_LE(polls, 1) << "no waiting on a lost device";
      continue;
    }
    const wg::PassResult again = f.device->render(r);
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.gpu_ms.has_value(), f.device->adapter().timestamps);
  }
}
#endif

#if defined(ZAV_WGPU_FAULTY) && defined(ZAV_TEST_HAVE_X11)
// A window whose surface offers no format at all is refused with the adapter's name; the
// device stays sound for passes and for other windows.
TEST(WebGpuDevice, ASurfaceWithNoFormatsIsRefusedByTheAdapter) {
  OPEN_FAULTY_OR_SKIP(f);
  XvfbServer server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_NE(display, nullptr);
  const Window window = map_window(display, 16, 16);
  const std::size_t surfaces = f.live("surface");
  f.set("no-formats");
  auto refused = wg::Device::x11_surface(f.device, display, window);
  f.set("");
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused),
            "the adapter " + f.device->adapter().text() + " can't present to this window");
  EXPECT_EQ(f.live("surface"), surfaces) << "the refused surface is given back";
  EXPECT_FALSE(f.device->lost());
  {
    auto made = wg::Device::x11_surface(f.device, display, window);
    EXPECT_EQ(made.index(), 0u) << std::get<std::string>(made);
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}
// A window surface through a library that gives no texture for a frame, an outdated one, or
// error scopes that can't be read: the frame's pixels are kept, the surface is configured
// again where it must be, and a frame that fails says at which step.
// A window surface is as large as the device's 2D textures may be, and no larger.
TEST(WebGpuDevice, AWindowSurfaceStopsAtTheDevicesTextureSide) {
  FaultyDevice f = open_faulty("narrow-limits");
  if (!f.device) GTEST_SKIP() << "no WebGPU adapter on this machine";
  XvfbServer server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_NE(display, nullptr);
  const Window window = map_window(display, 48, 8);
  {
    auto made = wg::Device::x11_surface(f.device, display, window);
    ASSERT_EQ(made.index(), 0u) << std::get<std::string>(made);
    auto& surface = std::get<0>(made);
    const std::vector<uint8_t> pixels(std::size_t(41) * 8 * 4, 90);
    EXPECT_EQ(surface->present(pixels.data(), 40, 8, {}).value_or(""), "");
    EXPECT_EQ(surface->present(pixels.data(), 41, 8, {}).value_or(""),
              "the window's WebGPU surface can't be 41 x 8 px: the device's textures are at most "
              "40 px a side");
  }
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}

TEST(WebGpuDevice, AWindowSurfaceSaysWhichStepOfAFrameFailed) {
  OPEN_FAULTY_OR_SKIP(f);
  XvfbServer server;
  if (server.name().empty()) GTEST_SKIP() << "no Xvfb";
  Display* display = XOpenDisplay(server.name().c_str());
  ASSERT_NE(display, nullptr);
  const Window window = map_window(display, 32, 24);
  std::map<std::string, std::size_t> before;
  for (const char* k : kMade) before[k] = f.live(k);
  auto made = wg::Device::x11_surface(f.device, display, window);
  ASSERT_EQ(made.index(), 0u) << std::get<std::string>(made);
  auto surface = std::move(std::get<0>(made));
  using R = wg::WindowSurface::Rect;
  const std::string unread = "the error scope could not be read";
  const struct {
    const char* what;
    const char* fault;
    uint32_t width;
    std::vector<R> rects;
    std::string error;
    uint64_t uploaded;
    bool presented;
  } steps[] = {
      {"a sound first frame", "", 32, {}, "", 32 * 24 * 4, true},
      {"no texture this time: kept, not shown",
       "surface-timeout",
       32,
       {{0, 0, 1, 1}},
       "",
       4,
       false},
      {"then shown", "", 32, {{0, 0, 1, 1}}, "", 4, true},
      {"a texture with a failed status: given back, not shown",
       "surface-timeout-texture",
       32,
       {{0, 0, 1, 1}},
       "",
       4,
       false},
      {"shown again", "", 32, {{0, 0, 1, 1}}, "", 4, true},
      {"an outdated texture: configured again",
       "surface-outdated-once",
       32,
       {{0, 0, 1, 1}},
       "",
       4,
       true},
      {"the blit's errors unread",
       "scope-unreadable",
       32,
       {{0, 0, 2, 1}},
       "couldn't present through the window's WebGPU surface: " + unread,
       8,
       false},
      {"a new size not configured",
       "scope-unreadable",
       33,
       {{0, 0, 1, 1}},
       "couldn't configure the window's WebGPU surface: " + unread,
       0,
       false},
      {"configured at the next frame, uploaded whole",
       "",
       33,
       {{0, 0, 1, 1}},
       "",
       33 * 24 * 4,
       true},
  };
  std::vector<uint8_t> pixels;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    pixels.assign(std::size_t(s.width) * 24 * 4, 90);
    const uint64_t uploaded = surface->uploaded(), presented = surface->presented();
    f.set(s.fault);
    const auto error = surface->present(pixels.data(), s.width, 24, s.rects);
    f.set("");
    EXPECT_EQ(error.value_or(""), s.error);
    EXPECT_EQ(surface->uploaded() - uploaded, s.uploaded);
    EXPECT_EQ(surface->presented() - presented, s.presented ? 1u : 0u);
  }
  EXPECT_FALSE(f.device->lost());
  EXPECT_EQ(f.live("surface"), before["surface"] + 1);
  surface.reset();
  // A surface that goes gives back all it made, whatever its frames met.
  for (const char* k : kMade) EXPECT_EQ(f.live(k), before[k]) << k;
  XDestroyWindow(display, window);
  XCloseDisplay(display);
}
#endif

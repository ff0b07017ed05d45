// User shader passes: nodes painted by WGSL through snapshots (fill, effect,
// inputs), redraw decisions, eviction, cycles, nesting depth and a looping shader.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine_core/log.h"
#include "engine_render/shader_pass.h"
#include "engine_render/snapshot.h"
#include "engine_render/window_renderer.h"
#include "render_test_util.h"

namespace engine_render {
namespace {

using namespace testing;
using engine_core::Color;
namespace gpu = zav::gpu;
namespace node = engine_core::node;
namespace sh = engine_core::shader;

// Wraps the given statements in a `shade(p: Pixel) -> vec4<f32>` function, so bodies supply only
// indented statements and must end in a return; on a compile error the test is marked failed but
// keeps running, and the caller gets nullptr.
std::shared_ptr<sh::Shader> make_shader(const std::string& body, sh::Uniforms uniforms = {},
                                        sh::Inputs inputs = {},
                                        sh::ShaderMode mode = sh::ShaderMode::Fill,
                                        bool animated = false) {
  auto made = sh::Shader::create("fn shade(p: Pixel) -> vec4<f32> {\n" + body + "\n}\n",
                                 std::move(uniforms), std::move(inputs), mode, animated);
  // The result is a variant: a ShaderError is reported through ADD_FAILURE, and otherwise
  // alternative 0 holds the shader pointer.
  if (auto* e = std::get_if<sh::ShaderError>(&made)) {
    ADD_FAILURE() << e->display();
    return nullptr;
  }
  return std::get<0>(made);
}

// Assumes id is in the tree, since the pointer from get_mut is used without a check.
void set_shader(SceneTree& t, NodeId id, std::shared_ptr<sh::Shader> s) {
  t.tree.get_mut(id)->set_shader(std::move(s));
}

// Only the fill is set; every other paint property keeps its default.
node::PaintProperties filled(Color c) {
  node::PaintProperties p;
  p.fill = c;
  return p;
}

// Pixel probes allow 3 levels per channel of rounding.
constexpr int kTol = 3;

TEST(ShaderPassTest, SnapshotsPaintShaderNodes) {
  struct Case {
    const char* name;
    std::string body;
    sh::ShaderMode mode;
    std::uint32_t x, y;  // probe inside the 40 x 20 node placed at (10, 10)
    Rgba expected;
  };
  const std::vector<Case> cases = {
      {"solid",
       "    return vec4<f32>(0.0, 0.0, 1.0, 1.0);",
       sh::ShaderMode::Fill,
       20,
       15,
       {0, 0, 255, 255}},
      {"gradient left",
       "    return vec4<f32>(p.uv.x, 0.0, 0.0, 1.0);",
       sh::ShaderMode::Fill,
       10,
       15,
       {3, 0, 0, 255}},
      {"gradient right",
       "    return vec4<f32>(p.uv.x, 0.0, 0.0, 1.0);",
       sh::ShaderMode::Fill,
       49,
       15,
       {252, 0, 0, 255}},
      {"gradient middle",
       "    return vec4<f32>(p.uv.x, 0.0, 0.0, 1.0);",
       sh::ShaderMode::Fill,
       30,
       15,
       {134, 0, 0, 255}},
      {"half alpha",
       "    return vec4<f32>(0.0, 1.0, 0.0, 0.5);",
       sh::ShaderMode::Fill,
       20,
       15,
       {0, 255, 0, 128}},
      // The node's own green fill, inverted by the effect.
      {"effect invert",
       "    let c = content(p.uv);\n    return vec4<f32>(vec3<f32>(1.0) - c.rgb, c.a);",
       sh::ShaderMode::Effect,
       20,
       15,
       {255, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree per case, so no case inherits another's node or shader.
    SceneTree t(60, 40);
    // Fill shaders paint under the node's own drawing, so only the effect case has a fill.
    node::PaintProperties paint;
    if (c.mode == sh::ShaderMode::Effect) paint = filled(Color::from_rgba8(0, 255, 0));
    const NodeId n = t.add(node::BoxKind{}, paint, at(10, 10, 40, 20));
    set_shader(t, n, make_shader(c.body, {}, {}, c.mode));
    const snapshot::Snapshot s = t.shot();
    EXPECT_PRED3(near, pixel(s, c.x, c.y), c.expected, kTol);
    // Zero tolerance: the background around a shader node must stay exactly transparent.
    EXPECT_PRED3(near, pixel(s, 5, 5), (Rgba{0, 0, 0, 0}), 0) << "outside the node";
  }
}

// The source is (1, 0.5, 0) → (255, 128, 0). The mirrored reader keeps only its green, giving (0,
// 128, 0). The image reader picks u = 0.25 (the red pixel) when uv.x ≤ 0.5 and u = 0.75 (the green
// one) otherwise.
TEST(ShaderPassTest, InputSamplesAnotherShaderNodeAndImage) {
  SceneTree t(60, 40);
  const NodeId src = t.add(node::BoxKind{}, {}, at(0, 0, 20, 20));
  set_shader(t, src, make_shader("    return vec4<f32>(1.0, 0.5, 0.0, 1.0);"));
  const NodeId dst = t.add(node::BoxKind{}, {}, at(30, 0, 20, 20));
  // Mirrors the source horizontally and keeps its green only.
  set_shader(t, dst,
             make_shader("    let c = input_src(vec2<f32>(1.0 - p.uv.x, p.uv.y));\n"
                         "    return vec4<f32>(0.0, c.g, 0.0, c.a);",
                         {}, {{"src", src}}));
  // An image of a red and a green pixel, read at each pixel's centre.
  node::ImageState img;
  // Eight RGBA8 bytes make a 2 × 1 image; the assertion requires set_pixels to accept them.
  ASSERT_TRUE(img.set_pixels({255, 0, 0, 255, 0, 255, 0, 255}, 2, 1));
  const NodeId image = t.add(std::move(img), {}, at(0, 25, 2, 1));
  const NodeId reader = t.add(node::BoxKind{}, {}, at(30, 25, 10, 10));
  set_shader(t, reader,
             make_shader("    return input_img(vec2<f32>(select(0.25, 0.75, p.uv.x > 0.5), 0.5));",
                         {}, {{"img", image}}));
  const snapshot::Snapshot s = t.shot();
  EXPECT_PRED3(near, pixel(s, 10, 10), (Rgba{255, 128, 0, 255}), kTol);
  EXPECT_PRED3(near, pixel(s, 40, 10), (Rgba{0, 128, 0, 255}), kTol);
  // Column 32 is reader-local x = 2, so uv.x = 0.25 picks red; column 38 is local x = 8, so uv.x =
  // 0.85 picks green.
  EXPECT_PRED3(near, pixel(s, 32, 30), (Rgba{255, 0, 0, 255}), kTol);
  EXPECT_PRED3(near, pixel(s, 38, 30), (Rgba{0, 255, 0, 255}), kTol);
}

TEST(ShaderPassTest, EffectContentIncludesNestedShaders) {
  SceneTree t(60, 40);
  const NodeId outer = t.add(node::BoxKind{}, {}, at(10, 10, 40, 20));
  const NodeId inner = t.add(node::BoxKind{}, {}, at(0, 0, 20, 20), outer);
  set_shader(t, inner, make_shader("    return vec4<f32>(0.0, 0.0, 1.0, 1.0);"));
  set_shader(
      t, outer,
      make_shader("    let c = content(p.uv);\n    return vec4<f32>(vec3<f32>(1.0) - c.rgb, c.a);",
                  {}, {}, sh::ShaderMode::Effect));
  const snapshot::Snapshot s = t.shot();
  // The inner node is laid out inside the outer one, so absolute (15, 15) lies on the inner blue,
  // which the outer effect inverts to yellow.
  EXPECT_PRED3(near, pixel(s, 15, 15), (Rgba{255, 255, 0, 255}), kTol)
      << "the nested blue, inverted";
  // Outer-local x = 30 is past the inner node's 20 px and the outer node has no fill, so the
  // content there has alpha 0 and the probe expects all-zero bytes.
  EXPECT_PRED3(near, pixel(s, 40, 15), (Rgba{0, 0, 0, 0}), kTol) << "no content there";
}

// Holds the GPU and cache state, plus one ShaderPasses that lives across run calls, so redraw,
// pipeline and target bookkeeping carries from one run to the next.
struct Passes {
  gpu::Device device = [] {
    gpu::Instance instance({gpu::Feature::All, false});
    return *instance.request_adapter()->request_device({});
  }();
  // Members initialise in declaration order, so device exists before its queue is taken.
  gpu::Queue queue = device.queue();
  TextureTable table;
  ImageTextureCache images;
  text::TextRenderer text;
  GeometryCache geometry;
  shader_pass::ShaderPasses passes{gpu::TextureFormat::Rgba8Unorm};

  // Returns the textures that are ready, keyed by node; the target size is the tree's size times
  // scale, truncated, for example 60 × 1.5 = 90.
  ReadyTextures run(SceneTree& t, double scale = 1.0, float time = 0) {
    // Layout runs first so each shader node has its current size before passes are sized.
    t.lay_out();
    // Image textures are synced into the table before the passes, so image inputs can find them.
    images.sync(t.tree, device, queue, table);
    shader_pass::SceneContext ctx{&table, std::make_shared<zav::scene::Renderer>(), &text,
                                  &geometry};
    return passes.run(t.tree, t.root, std::uint32_t(t.w * scale), std::uint32_t(t.h * scale),
                      device, queue, time, scale, ctx);
  }
};

TEST(ShaderPassTest, RedrawsOnlyWhenSomethingChanged) {
  Passes p;
  SceneTree t(50, 50);
  auto shared = make_shader("    return vec4<f32>(u.level, 0.0, 0.0, 1.0);",
                            {{"level", sh::UniformValue::f32(0.5)}});
  const NodeId a = t.add(node::BoxKind{}, {}, at(0, 0, 10, 10));
  const NodeId b = t.add(node::BoxKind{}, {}, at(20, 0, 10, 10));
  set_shader(t, a, shared);
  set_shader(t, b, shared);
  // The first run draws both nodes; passes() is read after each run as the count drawn in that
  // run.
  EXPECT_EQ(p.run(t).size(), 2u);
  EXPECT_EQ(p.passes.passes(), 2u);
  EXPECT_EQ(p.passes.pipelines(), 1u) << "one program shared by both nodes";
  // A later time with the same tree and a non-animated shader draws nothing.
  p.run(t, 1.0, 3.0f);
  EXPECT_EQ(p.passes.passes(), 0u)
      << "nothing changed; the clock alone does not redraw a still shader";
  // The assertion requires set_uniforms to return a false value here. Changing a value redraws
  // both readers of the shared shader but keeps its one pipeline.
  ASSERT_FALSE(shared->set_uniforms({{"level", sh::UniformValue::f32(0.25)}}));
  p.run(t);
  EXPECT_EQ(p.passes.passes(), 2u);
  EXPECT_EQ(p.passes.pipelines(), 1u);
  // Adding the "more" uniform changes the layout, which yields a second pipeline.
  ASSERT_FALSE(shared->set_uniforms(
      {{"level", sh::UniformValue::f32(0.25)}, {"more", sh::UniformValue::vec2(1, 2)}}));
  p.run(t);
  EXPECT_EQ(p.passes.passes(), 2u);
  EXPECT_EQ(p.passes.pipelines(), 2u) << "a new uniform layout is a new text";

  auto animated = make_shader("    return vec4<f32>(fract(frame.time), 0.0, 0.0, 1.0);", {}, {},
                              sh::ShaderMode::Fill, true);
  set_shader(t, a, animated);
  // Only node a is animated, so the second run, at a new time, draws just that one pass; b is
  // unchanged.
  p.run(t, 1.0, 1.0f);
  p.run(t, 1.0, 2.0f);
  EXPECT_EQ(p.passes.passes(), 1u);
  EXPECT_TRUE(p.passes.animated());

  // Losing the shader releases the target and its texture id.
  t.tree.get_mut(b)->set_shader(nullptr);
  p.run(t);
  EXPECT_FALSE(p.passes.has_target(b));
  EXPECT_EQ(p.table.views.count(shader_texture_id(b)), 0u);
  t.tree.get_mut(a)->set_shader(nullptr);
  // With no shader node left the ready set is empty, yet the stale target of a is still cleared.
  EXPECT_TRUE(p.run(t).empty());
  EXPECT_EQ(p.passes.targets(), 0u) << "stale targets go even when no shader is left";
}

// An effect node whose size changes while its content does not: the content is painted
// again at the new size, not the old texture stretched over it.
TEST(ShaderPassTest, EffectContentFollowsTheNodesSize) {
  // A green 20 × 10 node with a red 10 × 10 child at its origin; each probe lies past the child
  // along the grown axis, where only the node's own green fill should show.
  struct Case {
    const char* what;
    float w, h;
    std::uint32_t x, y;  // a pixel of the node's own fill, past its red child
  };
  const Case cases[] = {
      {"wider", 40, 10, 15, 5},
      {"taller", 20, 30, 5, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Passes p;
    SceneTree t(60, 40);
    const NodeId n = t.add(node::BoxKind{}, filled(Color::from_rgba8(0, 255, 0)), at(0, 0, 20, 10));
    t.add(node::BoxKind{}, filled(Color::from_rgba8(255, 0, 0)), at(0, 0, 10, 10), n);
    set_shader(t, n, make_shader("    return content(p.uv);", {}, {}, sh::ShaderMode::Effect));
    ASSERT_EQ(p.run(t).count(n), 1u);
    t.tree.set_layout_style(n, at(0, 0, c.w, c.h));
    ReadyTextures ready = p.run(t);
    ASSERT_EQ(ready.count(n), 1u);
    // The ready texture takes the new layout size rather than the first size.
    ASSERT_EQ(ready[n].width, std::uint32_t(c.w));
    ASSERT_EQ(ready[n].height, std::uint32_t(c.h));
    const gpu::Texture out = p.table.views.at(shader_texture_id(n)).texture;
    // The readback is tightly packed RGBA8 in row-major order; for "wider", (5 × 40 + 15) × 4 =
    // byte 860.
    const std::uint8_t* px = out.pixels().data() + (std::size_t(c.y) * ready[n].width + c.x) * 4;
    EXPECT_PRED3(near, (Rgba{px[0], px[1], px[2], px[3]}), (Rgba{0, 255, 0, 255}), kTol);
    // Pixel (5, 5) lies inside the red child in both cases.
    const std::uint8_t* red = out.pixels().data() + (std::size_t(5) * ready[n].width + 5) * 4;
    EXPECT_PRED3(near, (Rgba{red[0], red[1], red[2], red[3]}), (Rgba{255, 0, 0, 255}), kTol);
  }
}

TEST(ShaderPassTest, NewImagePixelsRedrawTheirReaders) {
  Passes p;
  SceneTree t(20, 20);
  node::ImageState img;
  ASSERT_TRUE(img.set_pixels({255, 0, 0, 255}, 1, 1));
  const NodeId image = t.add(std::move(img), {}, at(0, 0, 1, 1));
  const NodeId reader = t.add(node::BoxKind{}, {}, at(5, 5, 4, 4));
  set_shader(t, reader, make_shader("    return input_img(p.uv);", {}, {{"img", image}}));
  EXPECT_EQ(p.run(t).count(reader), 1u);
  EXPECT_EQ(p.passes.passes(), 1u);
  // A run with no change to the tree or the image draws nothing.
  p.run(t);
  EXPECT_EQ(p.passes.passes(), 0u);
  // Replacing the image's pixels, even at the same size, must redraw the shader that reads it.
  ASSERT_TRUE(t.tree.get_mut(image)->kind.image()->set_pixels({0, 0, 255, 255}, 1, 1));
  p.run(t);
  EXPECT_EQ(p.passes.passes(), 1u);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Searching again from at + 1 counts overlapping matches too.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ShaderPassTest, WarningsOnceUntilAcceptableAgain) {
  // The filter sets this module's target to warn, and NO_COLOR keeps the captured text free of
  // colour codes so the substring counts match.
  setenv("ZAV_LOG", "engine_render::shader_pass=warn", 1);
  setenv("NO_COLOR", "1", 1);
  // The environment filter only takes effect if this call installs the subscriber, so the test
  // skips when one already exists.
  if (!engine_core::log::ensure_subscriber())
    GTEST_SKIP() << "a log subscriber was installed earlier in this process";
  Passes p;
  SceneTree t(9000, 20);
  // 8193 px is one more than the largest accepted width in PassSizes; the tree is 9000 wide to
  // hold it.
  const NodeId big = t.add(node::BoxKind{}, {}, at(0, 0, 8193, 4));
  set_shader(t, big, make_shader("    return vec4<f32>(1.0);"));
  // plain has no shader, so reader's input never has a texture.
  const NodeId plain = t.add(node::BoxKind{}, {}, at(0, 10, 4, 4));
  const NodeId reader = t.add(node::BoxKind{}, {}, at(10, 10, 4, 4));
  set_shader(t, reader, make_shader("    return input_x(p.uv);", {}, {{"x", plain}}));

  ::testing::internal::CaptureStderr();
  p.run(t);
  p.run(t);
  // Shrinking to 100 px makes big acceptable again, so the next run has it ready; growing to 8200
  // afterwards must warn a second time.
  t.tree.set_layout_style(big, at(0, 0, 100, 4));
  EXPECT_EQ(p.run(t).count(big), 1u);
  t.tree.set_layout_style(big, at(0, 0, 8200, 4));
  p.run(t);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Two warnings for four runs: one for the first oversized spell, despite two runs, and one after
  // it became acceptable again.
  EXPECT_EQ(count(log, "a shader node is larger than the GPU's textures can be"), 2u) << log;
  // The input is missing in every run yet is warned about once, and the warning names the input.
  EXPECT_EQ(count(log, "a shader's input has no texture"), 1u) << log;
  EXPECT_NE(log.find("input=x"), std::string::npos) << log;
}

TEST(ShaderPassTest, PassSizes) {
  struct Case {
    float w, h;
    double scale;
    bool ready;
    std::uint32_t pw, ph;
  };
  // A half pixel rounds up: 1 × 1.5 → 2 and 3 × 1.5 → 4.5 → 5, and 10.5 → 11. A zero width is
  // never ready, and 8192 is accepted while 8193 is refused.
  for (const Case& c : std::vector<Case>{{1.0f, 3.0f, 1.5, true, 2, 5},
                                         {0.0f, 10.0f, 2.0, false, 0, 0},
                                         {10.5f, 3.0f, 1.0, true, 11, 3},
                                         {8193.0f, 1.0f, 1.0, false, 0, 0},
                                         {8192.0f, 1.0f, 1.0, true, 8192, 1}}) {
    // Cases are labelled by width alone.
    SCOPED_TRACE(c.w);
    Passes p;
    SceneTree t(9000, 20);
    const NodeId n = t.add(node::BoxKind{}, {}, at(0, 0, c.w, c.h));
    set_shader(t, n, make_shader("    return vec4<f32>(1.0);"));
    ReadyTextures ready = p.run(t, c.scale);
    ASSERT_EQ(ready.count(n), c.ready ? 1u : 0u);
    if (c.ready) {
      EXPECT_EQ(ready[n].width, c.pw);
      EXPECT_EQ(ready[n].height, c.ph);
    }
  }
}

TEST(ShaderPassTest, ChainsCyclesAndDepth) {
  // A chain of shader nodes, each sampling the next; the last is a solid shader.
  auto chain = [](SceneTree& t, int length) {
    std::vector<NodeId> ids;
    for (int i = 0; i < length; ++i)
      ids.push_back(t.add(node::BoxKind{}, {}, at(float(i), 0, 1, 1)));
    set_shader(t, ids.back(), make_shader("    return vec4<f32>(1.0);"));
    for (int i = length - 2; i >= 0; --i)
      set_shader(
          t, ids[std::size_t(i)],
          make_shader("    return input_next(p.uv);", {}, {{"next", ids[std::size_t(i) + 1]}}));
    return ids;
  };
  {
    Passes p;
    SceneTree t(40, 4);
    auto ids = chain(t, 16);
    // Sixteen nodes nest within the limit, and all of them are ready.
    EXPECT_EQ(p.run(t).size(), 16u);
  }
  {
    // 17 deep, reached from the first node: every node above the refused one fails,
    // but the deeper nodes are still ready when the walk reaches them on their own.
    Passes p;
    SceneTree t(40, 4);
    auto ids = chain(t, 17);
    // Walking from ids[0], ids[16] is met at depth 17 and refused, so ids[0] through ids[15] fail.
    // ids[16] alone is then ready, which is why exactly one entry is expected.
    ReadyTextures ready = p.run(t);
    EXPECT_EQ(ready.count(ids.front()), 0u);
    EXPECT_EQ(ready.count(ids[15]), 0u) << "its input was refused at depth 17";
    EXPECT_EQ(ready.count(ids.back()), 1u);
    EXPECT_EQ(ready.size(), 1u);
  }
  {
    // A cycle made behind the property checks paints without shaders and ends.
    Passes p;
    SceneTree t(10, 10);
    const NodeId a = t.add(node::BoxKind{}, {}, at(0, 0, 2, 2));
    const NodeId b = t.add(node::BoxKind{}, {}, at(2, 0, 2, 2));
    set_shader(t, a, make_shader("    return input_x(p.uv);", {}, {{"x", b}}));
    set_shader(t, b, make_shader("    return input_x(p.uv);", {}, {{"x", a}}));
    // Neither node of the cycle is ready, and run must return.
    EXPECT_TRUE(p.run(t).empty());
  }
}

TEST(ShaderPassTest, LoopingShaderStopsAndIsNotRetriedEveryFrame) {
  Passes p;
  SceneTree t(64, 64);
  const NodeId n = t.add(node::BoxKind{}, {}, at(0, 0, 64, 64));
  // The loop has no exit, so the pass can only end by being stopped; the shader is marked
  // animated, so a new time would normally redraw it.
  set_shader(t, n,
             make_shader("    var x = 0.0;\n    loop { x = x + 1.0; }\n    return vec4<f32>(x);",
                         {}, {}, sh::ShaderMode::Fill, true));
  // The stopped pass counts as one attempt but leaves no ready texture.
  EXPECT_TRUE(p.run(t, 1.0, 1.0f).empty());
  EXPECT_EQ(p.passes.passes(), 1u);
  EXPECT_TRUE(p.run(t, 1.0, 2.0f).empty());
  EXPECT_EQ(p.passes.passes(), 0u) << "a stopped pass is not retried for the clock alone";
}

}  // namespace
}  // namespace engine_render

/*
 * Tests for the shader module: checks on names, how user WGSL is assembled into a full module,
 * uniform packing, how compile errors are mapped back to the user's text, and the thread safety of
 * uniform updates. `make` and `refuse` wrap `Shader::create`, which returns either a shared shader
 * or a `ShaderError`, so each test can assert on one outcome. The `ShaderRun` tests then compile
 * the assembled text and run it on the CPU executor from the wgsl library, with bindings 0 to 3
 * matching what assembly declares. Everything is compiled only when `ZAV_HAVE_WGSL` is defined.
 */
#include "engine_core/shader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#ifdef ZAV_HAVE_WGSL
#include "wgsl/wgsl.h"

namespace {

using namespace engine_core::shader;
using engine_core::NodeId;

const char* kShade =
    "fn shade(p: Pixel) -> vec4<f32> {\n    return vec4<f32>(p.uv, 0.0, 1.0);\n}\n";

// Records a non-fatal failure and returns nullptr when creation fails, so the caller's
// `ASSERT_TRUE(s)` stops the test rather than dereferencing null.
std::shared_ptr<Shader> make(std::string src, Uniforms u = {}, Inputs in = {},
                             ShaderMode mode = ShaderMode::Fill) {
  auto r = Shader::create(std::move(src), std::move(u), std::move(in), mode, false);
  if (auto* e = std::get_if<ShaderError>(&r)) {
    ADD_FAILURE() << e->display();
    return nullptr;
  }
  return std::get<std::shared_ptr<Shader>>(r);
}

// The reverse of `make`: if the source is wrongly accepted it fails the test and returns a
// default-constructed error.
ShaderError refuse(std::string src, Uniforms u = {}, Inputs in = {},
                   ShaderMode mode = ShaderMode::Fill) {
  auto r = Shader::create(std::move(src), std::move(u), std::move(in), mode, false);
  if (auto* e = std::get_if<ShaderError>(&r)) return *e;
  ADD_FAILURE() << "the shader was accepted";
  return {};
}

// Pins the table's layout: keywords run from index 0 to 25, reserved words from 26 to 171, and the
// 11 prelude names from 172 to 182, which are the same 11 listed in the redefinition messages
// below.
TEST(ShaderNames, ReservedTableHasKeywordsReservedWordsAndPreludeNames) {
  const auto& n = reserved_names();
  // An ASSERT, so a table of a different size stops the test before any index is read.
  ASSERT_EQ(n.size(), 183u);
  EXPECT_EQ(n[0], "alias");
  EXPECT_EQ(n[25], "while");
  EXPECT_EQ(n[26], "NULL");
  EXPECT_EQ(n[171], "yield");
  EXPECT_EQ(n[172], "Pixel");
  EXPECT_EQ(n[182], "zav_fragment");
}

// `check_name` returns an empty optional for an accepted name, or an error whose message embeds
// the kind label ("uniform" or "input") and the name.
TEST(ShaderNames, CheckNameReasons) {
  const std::string ident =
      "isn't a WGSL identifier (letters, digits and underscores, not starting with a digit)";
  const std::string reserved = "is reserved by WGSL (`_` alone, or a name starting with `__`)";
  const std::string keyword = "is a WGSL keyword or reserved word";
  struct Case {
    const char* name;
    std::string reason;  // empty: accepted
  };
  // Prelude names such as `Pixel`, `frame` and `content` pass here, so this check rejects only
  // WGSL keywords, reserved words and badly formed identifiers, not the prelude part of the table.
  const Case cases[] = {
      {"speed", ""},      {"_speed", ""},         {"speed_", ""},    {"a1", ""},
      {"frame", ""},      {"content", ""},        {"Pixel", ""},     {"_", reserved},
      {"__x", reserved},  {"__", reserved},       {"1a", ident},     {"a-b", ident},
      {"", ident},        {"caf\xc3\xa9", ident}, {"fn", keyword},   {"NULL", keyword},
      {"null", keyword},  {"Self", keyword},      {"self", keyword}, {"while", keyword},
      {"yield", keyword},
  };
  for (const auto& c : cases) {
    // The first argument only labels the message; the last check below shows "input" giving the
    // same reason.
    auto e = check_name("uniform", c.name);
    if (c.reason.empty()) {
      EXPECT_FALSE(e) << c.name;
    } else {
      ASSERT_TRUE(e) << c.name;
      EXPECT_EQ(e->message, "uniform name `" + std::string(c.name) + "` " + c.reason);
      // Name errors are not tied to the source, so they carry no line, column or source line.
      EXPECT_FALSE(e->line || e->column || e->source_line);
    }
  }
  EXPECT_EQ(check_name("input", "1x")->message, "input name `1x` " + ident);
}

// `assemble(source, effect, uniform kinds, input names)` returns the full module text and the
// count of prelude lines placed before the user's code.
TEST(ShaderAssembly, PreludeLinesBindingsAndUniformStruct) {
  auto plain = std::get<Assembled>(assemble(kShade, false, {}, {}));
  // Error positions are later shifted by this count to map back to the user's lines.
  EXPECT_EQ(plain.prelude_lines, 35u);
  // With no uniforms, a single placeholder field keeps the struct from being empty.
  EXPECT_NE(plain.text.find("struct Uniforms {\n    unused: vec4<f32>,\n}\n"), std::string::npos);
  EXPECT_EQ(plain.text.substr(plain.text.size() - std::strlen(kShade)), kShade);
  EXPECT_EQ(plain.text.find("content_texture"), std::string::npos);

  // `true` selects effect mode, which adds the content texture and sampler. The two inputs each
  // get a texture and sampler pair.
  auto effect = std::get<Assembled>(assemble(
      kShade, true, {{"a", UniformKind::F32}, {"b", UniformKind::Vec3}}, {"img", "other"}));
  const std::string& t = effect.text;
  EXPECT_NE(t.find("    a: f32,\n    b: vec3<f32>,\n"), std::string::npos);
  // Bindings 0 and 1 come before this. Content takes 2 and 3, and inputs follow in order, two
  // slots each: `img` gets 4 and 5, `other` gets 6 and 7.
  EXPECT_NE(t.find("@group(0) @binding(2) var content_texture: texture_2d<f32>;"),
            std::string::npos);
  EXPECT_NE(t.find("@group(0) @binding(3) var content_sampler: sampler;"), std::string::npos);
  EXPECT_NE(t.find("@group(0) @binding(4) var input_img_texture: texture_2d<f32>;"),
            std::string::npos);
  EXPECT_NE(t.find("@group(0) @binding(7) var input_other_sampler: sampler;"), std::string::npos);
  EXPECT_NE(
      t.find("    let c = textureSampleLevel(input_img_texture, input_img_sampler, uv, 0.0);"),
      std::string::npos);
  // The expected count is built from the plain prelude plus the lines each added piece
  // contributes, so adding one more input should raise it by 7.
  EXPECT_EQ(effect.prelude_lines, 35u + 1 + 7 + 2 * 7);

  // Without effect mode there is no content pair, yet inputs still start at binding 4.
  auto fill = std::get<Assembled>(assemble(kShade, false, {}, {"img"}));
  EXPECT_NE(fill.text.find("@group(0) @binding(4) var input_img_texture"), std::string::npos);
}

// Uniforms are packed by WGSL struct rules: each member sits at its type's alignment, and the
// struct size is rounded up to its largest member alignment.
TEST(ShaderAssembly, UniformBytesAndFrameBlock) {
  auto none = make(kShade);
  ASSERT_TRUE(none);
  // With no uniforms the buffer holds the placeholder vec4: 16 zero bytes.
  EXPECT_EQ(none->uniform_bytes(), std::vector<uint8_t>(16, 0));

  // Layout: the f32 at 0, the vec3 aligned to 16 (bytes 16 to 28), and the vec2 aligned to 8, so
  // it lands at 32. That ends at 40, which rounds up to 16-alignment for 48 bytes.
  auto s = make(kShade, {{"a", UniformValue::f32(1.0f)},
                         {"b", UniformValue::vec3(2, 3, 4)},
                         {"c", UniformValue::vec2(5, 6)}});
  ASSERT_TRUE(s);
  auto bytes = s->uniform_bytes();
  ASSERT_EQ(bytes.size(), 48u);
  auto at = [&](size_t off) {
    float f;
    std::memcpy(&f, bytes.data() + off, 4);
    return f;
  };
  EXPECT_EQ(at(0), 1.0f);
  EXPECT_EQ(at(4), 0.0f);  // padding
  // The vec3 starts at 16, so its z component is at 24.
  EXPECT_EQ(at(16), 2.0f);
  EXPECT_EQ(at(24), 4.0f);
  // The vec2 begins at 32, not at 28, because vec2 needs 8-byte alignment.
  EXPECT_EQ(at(32), 5.0f);
  EXPECT_EQ(at(36), 6.0f);

  auto v4 = make(kShade, {{"a", UniformValue::f32(1.0f)}, {"b", UniformValue::vec4(1, 2, 3, 4)}});
  // f32 at 0, then the vec4 aligned to 16: 16 + 16 = 32 bytes.
  EXPECT_EQ(v4->uniform_bytes().size(), 32u);

  // The frame block is four floats. The first three arguments fill the first three slots and the
  // fourth stays zero.
  auto fb = frame_block(640.0f, 480.0f, 1.5f);
  float v[4];
  std::memcpy(v, fb.data(), 16);
  EXPECT_EQ(v[0], 640.0f);
  EXPECT_EQ(v[1], 480.0f);
  EXPECT_EQ(v[2], 1.5f);
  EXPECT_EQ(v[3], 0.0f);
}

// Each case runs `Shader::create` in fill mode. Its message must match exactly, and line, column
// and source line are compared as optionals, where empty means no position.
TEST(ShaderErrors, MessagesAndPositions) {
  const std::string must = "a shader must define `fn shade(p: Pixel) -> vec4<f32>`";
  const std::string names =
      "; zav provides these names: Pixel, Frame, Uniforms, VertexOutput, frame, u, content, "
      "content_texture, "
      "content_sampler, zav_vertex, zav_fragment";
  // Two distinct node ids, so the duplicate-name cases fail on the name alone, whether the nodes
  // are the same or different.
  NodeId n1{1, 1}, n2{2, 1};
  struct Case {
    const char* what;
    std::string src;
    Uniforms u;
    Inputs in;
    std::string message;  // exact, or a prefix when ending with "..."
    std::optional<uint32_t> line, column;
    std::optional<std::string> source_line;
  };
  // Positions are 1-based in the user's text. For example, `Pxel` follows the 12 characters "fn
  // shade(p: ", giving column 13, and in the syntax error the `;` follows four spaces plus "let b
  // = a +", giving column 16.
  const Case cases[] = {
      {"bad uniform name",
       kShade,
       {{"fn", UniformValue::f32(0)}},
       {},
       "uniform name `fn` is a WGSL keyword or reserved word",
       {},
       {},
       {}},
      {"input used twice",
       kShade,
       {},
       {{"img", n1}, {"img", n1}},
       "input name `img` is used twice",
       {},
       {},
       {}},
      {"input used twice after another",
       kShade,
       {},
       {{"a", n1}, {"img", n1}, {"img", n2}},
       "input name `img` is used twice",
       {},
       {},
       {}},
      {"no shade", "fn other() {}\n", {}, {}, must, {}, {}, {}},
      {"empty source", "", {}, {}, must, {}, {}, {}},
      {"wrong argument",
       "fn shade(p: vec2<f32>) -> vec4<f32> { return vec4<f32>(1.0); }",
       {},
       {},
       "`shade` has the wrong signature: " + must,
       {},
       {},
       {}},
      {"misspelt argument type",
       "fn shade(p: Pxel) -> vec4<f32> { return vec4<f32>(1.0); }",
       {},
       {},
       "unknown type `Pxel`",
       1,
       13,
       "fn shade(p: Pxel) -> vec4<f32> { return vec4<f32>(1.0); }"},
      {"wrong result",
       "fn shade(p: Pixel) -> vec3<f32> { return vec3<f32>(1.0); }",
       {},
       {},
       "`shade` has the wrong signature: " + must,
       {},
       {},
       {}},
      {"entry point",
       std::string(kShade) +
           "@fragment fn main() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }",
       {},
       {},
       "a shader defines `fn shade(p: Pixel) -> vec4<f32>`, not entry points; remove `main`",
       {},
       {},
       {}},
      {"function named Pixel",
       std::string(kShade) + "fn Pixel() {}\n",
       {},
       {},
       "redefinition of `Pixel`" + names,
       4,
       4,
       "fn Pixel() {}"},
      {"function named frame",
       std::string(kShade) + "fn frame() {}\n",
       {},
       {},
       "redefinition of `frame`" + names,
       4,
       4,
       "fn frame() {}"},
      {"uniform named frame is fine",
       kShade,
       {{"frame", UniformValue::f32(0)}, {"content", UniformValue::f32(0)}},
       {},
       "",
       {},
       {},
       {}},
      {"input names clash inside the prelude",
       kShade,
       {},
       {{"a", n1}, {"a_texture", n2}},
       "redefinition of `input_a_texture`" + names +
           " (in zav's generated code: a uniform or input name probably clashes with a name zav "
           "provides)",
       {},
       {},
       {}},
      {"syntax error",
       "fn shade(p: Pixel) -> vec4<f32> {\n    let a = 1.0;\n    let b = a +;\n    return "
       "vec4<f32>(a);\n}",
       {},
       {},
       "expected an expression, found `;`",
       3,
       16,
       "    let b = a +;"},
      {"type error",
       "fn shade(p: Pixel) -> vec4<f32> {\r\n    return p.uv;\r\n}\r\n",
       {},
       {},
       "function `shade` is invalid: wrong return type: expected `vec4<f32>`, found `vec2<f32>`",
       2,
       12,
       "    return p.uv;"},
      {"error after the final line feed",
       "fn shade(p: Pixel) -> vec4<f32> {\n    return vec4<f32>(1.0);\n",
       {},
       {},
       "expected `}`, found end of input",
       3,
       1,
       {}},
      {"unused uniform of every kind",
       "fn shade(p: Pixel) -> vec4<f32> { return vec4<f32>(u.a, u.b.x, u.c.y, u.d.w); }",
       {{"a", UniformValue::f32(0)},
        {"b", UniformValue::vec2(0, 0)},
        {"c", UniformValue::vec3(0, 0, 0)},
        {"d", UniformValue::vec4(0, 0, 0, 0)}},
       {},
       "",
       {},
       {},
       {}},
  };
  // An empty expected message means creation must succeed. The failure output then shows the
  // unexpected error.
  for (const auto& c : cases) {
    auto r = Shader::create(c.src, c.u, c.in, ShaderMode::Fill, false);
    if (c.message.empty()) {
      EXPECT_TRUE(std::holds_alternative<std::shared_ptr<Shader>>(r))
          << c.what << ": " << std::get<ShaderError>(r).display();
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ShaderError>(r)) << c.what;
    const ShaderError& e = std::get<ShaderError>(r);
    EXPECT_EQ(e.message, c.message) << c.what;
    EXPECT_EQ(e.line, c.line) << c.what;
    EXPECT_EQ(e.column, c.column) << c.what;
    EXPECT_EQ(e.source_line, c.source_line) << c.what;
  }
}

// `display` appends "(line L, column C)", then the source line indented by four spaces, then a
// caret at 4 + (C − 1) spaces. Column 5 here gives 8 spaces.
TEST(ShaderErrors, SyntaxErrorDisplayShowsTheLineAndACaret) {
  ShaderError e = refuse("fn shade(p: Pixel) -> vec4<f32> {\n  let a = 1.0;\nlet }\n");
  ASSERT_EQ(e.line, 3u);
  ASSERT_EQ(e.column, 5u);
  EXPECT_EQ(e.display(), e.message + " (line 3, column 5)\n    let }\n        ^");
}

// `positioned(message, location, source, prelude lines)` turns a location in the assembled text
// into one in the user's source, or rewrites the message when the location falls inside the
// prelude.
TEST(ShaderErrors, PositionedCoversEveryPlacement) {
  const std::string src = "line one\r\nline two\n";
  // In the application's source; a CR before the LF is dropped.
  auto a = positioned("m", SourceLocation{12, 3, 500, 1}, src, 10);
  EXPECT_EQ(a.line, 2u);
  EXPECT_EQ(a.column, 3u);
  EXPECT_EQ(a.source_line, "line two");
  auto first = positioned("m", SourceLocation{11, 1, 400, 1}, src, 10);
  EXPECT_EQ(first.source_line, "line one");
  // After the final line feed: no source line.
  auto past = positioned("m", SourceLocation{13, 1, 600, 0}, src, 10);
  EXPECT_EQ(past.line, 3u);
  EXPECT_FALSE(past.source_line);
  EXPECT_EQ(past.display(), "m (line 3, column 1)");
  // Zero offset and length: no location at all.
  auto nowhere = positioned("m", SourceLocation{12, 3, 0, 0}, src, 10);
  EXPECT_FALSE(nowhere.line);
  EXPECT_EQ(nowhere.message, "m");
  // In the prelude.
  const std::string must = "a shader must define `fn shade(p: Pixel) -> vec4<f32>`";
  EXPECT_EQ(positioned("x", SourceLocation{5, 1, 50, 1}, "no function", 10).message, must);
  EXPECT_EQ(positioned("redefinition of `u`", SourceLocation{5, 1, 50, 1}, "fn shade", 10).message,
            "redefinition of `u` (in zav's generated code: a uniform or input name probably "
            "clashes with a name zav "
            "provides)");
  // When `shade` is present, other prelude errors become a signature error that keeps the original
  // text in parentheses and drops the position.
  auto sig = positioned("too many arguments", SourceLocation{5, 1, 50, 1}, "fn shade", 10);
  EXPECT_EQ(sig.message, "`shade` has the wrong signature: " + must + " (too many arguments)");
  EXPECT_FALSE(sig.line || sig.column || sig.source_line);
}

// `versions()` is a pair: the first counts every successful `set_uniforms`, the second counts
// re-assemblies. `assembled()` hands out a shared pointer to the text.
TEST(ShaderUniforms, SetUniformsVersionsAndAtomicity) {
  auto s = make(kShade, {{"a", UniformValue::f32(1)}, {"b", UniformValue::vec2(1, 2)}});
  ASSERT_TRUE(s);
  auto text0 = s->assembled();
  // Both counters start at zero on a new shader.
  EXPECT_EQ(s->versions(), std::make_pair(uint64_t{0}, uint64_t{0}));

  // Same layout: values only.
  ASSERT_FALSE(s->set_uniforms({{"a", UniformValue::f32(5)}, {"b", UniformValue::vec2(3, 4)}}));
  // Same names, kinds and order: only the values counter moves.
  EXPECT_EQ(s->versions(), std::make_pair(uint64_t{1}, uint64_t{0}));
  // Compares pointers, so the text object itself is kept, not rebuilt, when only values change.
  EXPECT_EQ(s->assembled(), text0);
  EXPECT_EQ(s->uniforms()[0].second, UniformValue::f32(5));

  // Swapped order, changed kind, added uniform: re-assembled.
  const Uniforms layouts[] = {
      {{"b", UniformValue::vec2(3, 4)}, {"a", UniformValue::f32(5)}},
      {{"b", UniformValue::f32(3)}, {"a", UniformValue::f32(5)}},
      {{"b", UniformValue::f32(3)},
       {"a", UniformValue::f32(5)},
       {"c", UniformValue::vec4(1, 2, 3, 4)}},
  };
  // Each layout change bumps both counters: (1,0) becomes (2,1), then (3,2), then (4,3).
  uint64_t n = 1;
  for (const auto& l : layouts) {
    auto before = s->assembled();
    ASSERT_FALSE(s->set_uniforms(l));
    ++n;
    EXPECT_EQ(s->versions(), std::make_pair(n, n - 1));
    EXPECT_NE(*s->assembled(), *before);
  }
  EXPECT_NE(s->assembled()->find("    c: vec4<f32>,"), std::string::npos);

  // A failing call changes nothing.
  auto before = s->assembled();
  // The first entry is valid but the second is not. The whole list is rejected, and the counters,
  // text and the three stored uniforms stay as they were.
  auto e = s->set_uniforms({{"ok", UniformValue::f32(1)}, {"bad name", UniformValue::f32(1)}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message,
            "uniform name `bad name` isn't a WGSL identifier (letters, digits and underscores, not "
            "starting with a digit)");
  EXPECT_EQ(s->versions(), std::make_pair(n, n - 1));
  EXPECT_EQ(s->assembled(), before);
  EXPECT_EQ(s->uniforms().size(), 3u);
}

// Three writers each make 200 calls, alternating between two layouts, while one reader checks that
// each value it reads fits one of those layouts.
TEST(ShaderUniforms, ConcurrentChangesAndReadsStayConsistent) {
  auto s = make(kShade, {{"a", UniformValue::f32(0)}});
  ASSERT_TRUE(s);
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  // The offset `t` makes different writers pick different layouts on the same iteration, so layout
  // changes overlap.
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Uniforms u = (i + t) % 2
                         ? Uniforms{{"a", UniformValue::f32(float(i))}}
                         : Uniforms{{"a", UniformValue::vec2(1, 2)}, {"b", UniformValue::f32(3)}};
        if (s->set_uniforms(u)) bad = true;
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 600; ++i) {
      // Each read is consistent on its own (the three are taken under separate locks).
      auto text = s->assembled();
      auto bytes = s->uniform_bytes();
      auto u = s->uniforms();
      // One f32 packs to 4 bytes. A vec2 then an f32 take 12 bytes, rounded up to the vec2's
      // 8-byte alignment for 16.
      if (bytes.size() != 4u && bytes.size() != 16u) bad = true;
      if (u.size() == 2 && (u[0].first != "a" || u[1].first != "b")) bad = true;
      if (text->find("struct Uniforms {") == std::string::npos) bad = true;
      (void)s->versions();
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
  // All 3 × 200 calls succeed, so the values counter ends at exactly 600.
  EXPECT_EQ(s->versions().first, 600u);
  // At rest the text matches the uniforms.
  bool two = s->assembled()->find("    b: f32,") != std::string::npos;
  // Once the writers are done, the assembled text and the stored uniforms must describe the same
  // layout.
  EXPECT_EQ(two, s->uniforms().size() == 2);
}

// Each created shader gets a distinct, nonzero `id`.
TEST(ShaderUniforms, IdentitiesAreUniqueCounters) {
  auto a = make(kShade);
  auto b = make(kShade);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(a->id, 0u);
}

// The assembled module runs on the CPU executor: uniforms (a vec3 then an f32
// packed at offset 12), frame size and
// premultiplication by `zav_fragment`, and effect content unpremultiplied by `content`.
TEST(ShaderRun, AssembledShadersExecute) {
  // Effect mode, so `content` and its texture and sampler at bindings 2 and 3 are part of the
  // module.
  auto s = make(
      "fn shade(p: Pixel) -> vec4<f32> {\n"
      "    let c = content(p.uv);\n"
      "    return vec4<f32>(c.r + u.v.z, u.k, p.px.x / frame.size.x, 0.5);\n}\n",
      {{"v", UniformValue::vec3(0.1f, 0.2f, 0.3f)}, {"k", UniformValue::f32(0.25f)}}, {},
      ShaderMode::Effect);
  ASSERT_TRUE(s);
  auto compiled = zav::wgsl::compile(*s->assembled());
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const zav::wgsl::Program>>(compiled));
  const auto& prog = *std::get<std::shared_ptr<const zav::wgsl::Program>>(compiled);

  // A 4 by 2 target. `frame.size.x` is 4, which scales `p.px.x` below.
  auto frame = frame_block(4, 2, 0);
  auto ub = s->uniform_bytes();
  // A single texel, sampled at any uv: red 100 over alpha 200 gives straight red 0.5 once
  // `content` unpremultiplies it.
  const uint8_t content[4] = {100, 0, 0, 200};  // premultiplied: straight red = 0.5
  std::vector<zav::wgsl::Binding> b(4);
  b[0].binding = 0;
  b[0].buffer = frame;
  b[1].binding = 1;
  b[1].buffer = ub;
  b[2].binding = 2;
  b[2].kind = zav::wgsl::Binding::Kind::Texture;
  b[2].texture = {content, 1, 1, 0};
  b[3].binding = 3;
  b[3].kind = zav::wgsl::Binding::Kind::Sampler;
  // Four floats for each of the 4 × 2 pixels. `out_stride` is 16, the floats in one row.
  std::vector<float> out(4 * 2 * 4, 0.0f);
  zav::wgsl::PassDesc d;
  d.target_width = 4;
  d.target_height = 2;
  d.width = 4;
  d.height = 2;
  d.out = out.data();
  d.out_stride = 16;
  auto r = zav::wgsl::run_fragment(prog, "zav_vertex", "zav_fragment", b, d);
  ASSERT_TRUE(r.ok) << r.error;
  // Row 1 times width 4, plus column 2, then times 4 channels.
  const float* px = &out[(1 * 4 + 2) * 4];  // pixel (2, 1)
  EXPECT_NEAR(px[0], 0.8f * 0.5f, 1e-5);    // straight red 0.5 + 0.3, premultiplied by alpha 0.5
  EXPECT_NEAR(px[1], 0.25f * 0.5f, 1e-5);
  // The pixel center is at x = 2.5, so 2.5 / 4 = 0.625, which is then premultiplied by alpha 0.5.
  EXPECT_NEAR(px[2], (2.5f / 4) * 0.5f, 1e-5);
  EXPECT_NEAR(px[3], 0.5f, 1e-6);
}

// The ready-made filters the Python layer generates must validate and run.
TEST(ShaderRun, FilterShadersValidateAndRun) {
  // Each filter line reads and writes `rgb` and reads a uniform of its own name. All of them go in
  // one shader, each followed by a clamp.
  const std::pair<const char*, const char*> filters[] = {
      {"saturate",
       "rgb = mix(vec3<f32>(dot(rgb, vec3<f32>(0.213, 0.715, 0.072))), rgb, u.saturate);"},
      {"brightness", "rgb = rgb * u.brightness;"},
      {"contrast", "rgb = (rgb - vec3<f32>(0.5)) * u.contrast + vec3<f32>(0.5);"},
      {"grayscale",
       "rgb = mix(rgb, vec3<f32>(dot(rgb, vec3<f32>(0.2126, 0.7152, 0.0722))), u.grayscale);"},
      {"hue_rotate",
       "{ let a = radians(u.hue_rotate); let c = cos(a); let s = sin(a); rgb = vec3<f32>( dot(rgb, "
       "vec3<f32>(0.213 "
       "+ c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928)), "
       "dot(rgb, "
       "vec3<f32>(0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 "
       "- s * 0.283)), "
       "dot(rgb, vec3<f32>(0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c "
       "* 0.928 + s * "
       "0.072))); }"},
      {"invert", "rgb = mix(rgb, vec3<f32>(1.0) - rgb, u.invert);"},
      {"sepia",
       "rgb = mix(rgb, vec3<f32>(dot(rgb, vec3<f32>(0.393, 0.769, 0.189)), dot(rgb, "
       "vec3<f32>(0.349, 0.686, "
       "0.168)), dot(rgb, vec3<f32>(0.272, 0.534, 0.131))), u.sepia);"},
  };
  // Each filter line is appended in order, so each one works on the result of the one before.
  std::string body = "    let c = content(p.uv);\n    var rgb = c.rgb;\n";
  Uniforms u;
  // Every value is neutral except `invert` at 1, so the expected result is 1 minus the content
  // color.
  for (const auto& [name, line] : filters) {
    body +=
        std::string("    ") + line + "\n    rgb = clamp(rgb, vec3<f32>(0.0), vec3<f32>(1.0));\n";
    // Neutral values except invert, which is checked below.
    float v = std::string(name) == "invert"                                      ? 1.0f
              : std::string(name) == "hue_rotate"                                ? 0.0f
              : std::string(name) == "grayscale" || std::string(name) == "sepia" ? 0.0f
                                                                                 : 1.0f;
    u.push_back({name, UniformValue::f32(v)});
  }
  std::string src =
      "fn shade(p: Pixel) -> vec4<f32> {\n" + body + "    return vec4<f32>(rgb, c.a);\n}\n";
  auto s = make(src, u, {}, ShaderMode::Effect);
  ASSERT_TRUE(s);
  auto compiled = zav::wgsl::compile(*s->assembled());
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const zav::wgsl::Program>>(compiled));
  auto frame = frame_block(2, 2, 0);
  auto ub = s->uniform_bytes();
  // Opaque content, so unpremultiplying and premultiplying leave the colors unchanged.
  const uint8_t content[4] = {51, 102, 153, 255};  // opaque (0.2, 0.4, 0.6)
  std::vector<zav::wgsl::Binding> b(4);
  b[0].buffer = frame;
  b[1].binding = 1;
  b[1].buffer = ub;
  b[2].binding = 2;
  b[2].kind = zav::wgsl::Binding::Kind::Texture;
  b[2].texture = {content, 1, 1, 0};
  b[3].binding = 3;
  b[3].kind = zav::wgsl::Binding::Kind::Sampler;
  std::vector<float> out(2 * 2 * 4);
  zav::wgsl::PassDesc d;
  d.target_width = d.width = 2;
  d.target_height = d.height = 2;
  d.out = out.data();
  // Two pixels of four floats each per row.
  d.out_stride = 8;
  auto r = zav::wgsl::run_fragment(*std::get<std::shared_ptr<const zav::wgsl::Program>>(compiled),
                                   "zav_vertex", "zav_fragment", b, d);
  ASSERT_TRUE(r.ok) << r.error;
  // Inverting (0.2, 0.4, 0.6) gives (0.8, 0.6, 0.4), with alpha kept at 1.
  EXPECT_NEAR(out[0], 0.8f, 1e-4);
  EXPECT_NEAR(out[1], 0.6f, 1e-4);
  EXPECT_NEAR(out[2], 0.4f, 1e-4);
  EXPECT_NEAR(out[3], 1.0f, 1e-6);
}

}  // namespace

#endif  // ZAV_HAVE_WGSL

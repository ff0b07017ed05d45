#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "wgsl/wgsl.h"

namespace {

using namespace zav::wgsl;

// A full-screen triangle; the fragment entry calls the test's
// `fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32>`.
const char* kHarness = R"(
struct VOut {
    @builtin(position) pos: vec4<f32>,
    @location(0) uv: vec2<f32>,
}
@vertex
fn vs(@builtin(vertex_index) i: u32) -> VOut {
    var c = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
    let p = c[i];
    var o: VOut;
    o.pos = vec4<f32>(p, 0.0, 1.0);
    o.uv = vec2<f32>(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);
    return o;
}
@fragment
fn fs(in: VOut) -> @location(0) vec4<f32> {
    return shade(in.uv, in.pos.xy);
}
)";

std::shared_ptr<const Program> build(const std::string& user) {
  auto r = compile(std::string(kHarness) + user);
  if (auto* e = std::get_if<Error>(&r)) {
    ADD_FAILURE() << "compile failed: " << e->text() << "\n" << user;
    return nullptr;
  }
  return std::get<std::shared_ptr<const Program>>(r);
}

struct Image {
  uint32_t w = 0, h = 0;
  std::vector<float> px;
  PassResult result;
  const float* at(uint32_t x, uint32_t y) const { return &px[(y * w + x) * 4]; }
};

Image run(const Program& p, uint32_t w, uint32_t h, std::vector<Binding> b = {},
          uint64_t budget = 1'000'000, uint32_t threads = 0) {
  Image img;
  img.w = w;
  img.h = h;
  img.px.assign(size_t{w} * h * 4, -7.0f);
  PassDesc d;
  d.target_width = w;
  d.target_height = h;
  d.width = w;
  d.height = h;
  d.out = img.px.data();
  d.out_stride = size_t{w} * 4;
  d.budget = budget;
  d.threads = threads;
  img.result = run_fragment(p, "vs", "fs", b, d);
  return img;
}

std::string err_text(const std::string& src, Location* loc = nullptr) {
  auto r = compile(src);
  auto* e = std::get_if<Error>(&r);
  if (!e) return "<no error>";
  if (loc && !e->spans.empty()) *loc = locate(src, e->spans[0]);
  return e->text();
}

// A module and the error it gets (line 0: none), placed at line and column.
struct ErrorCase {
  const char* src;
  const char* contains;
  uint32_t line, column;
};

void expect_errors(std::span<const ErrorCase> cases) {
  for (const auto& c : cases) {
    Location loc;
    std::string t = err_text(c.src, &loc);
    if (c.line == 0) {
      EXPECT_EQ(t, "<no error>") << c.src;
      continue;
    }
    EXPECT_NE(t.find(c.contains), std::string::npos) << c.src << "\n  got: " << t;
    EXPECT_EQ(loc.line, c.line) << c.src << "\n  got: " << t;
    EXPECT_EQ(loc.column, c.column) << c.src << "\n  got: " << t;
  }
}

TEST(WgslErrors, ParseAndValidationMessagesAndSpans) {
  const ErrorCase cases[] = {
      {"fn f() -> f32 {\n  return 1.0\n}", "expected `;`", 3, 1},
      {"fn f() {\n  let x = 1 +;\n}", "expected an expression", 2, 14},
      {"struct A { x: f32 }\nfn A() {}", "redefinition of `A`", 2, 4},
      {"fn f() { let a = 1; let a = 2; }", "redefinition of `a`", 1, 25},
      {"fn f() -> f32 {\n    return vec2<f32>(1.0);\n}", "expected `f32`, found `vec2<f32>`", 2,
       12},
      {"fn f() -> f32 {\n  return y;\n}", "no definition in scope for identifier: `y`", 2, 10},
      {"fn f() -> f32 { return 1.0 + vec2<f32>(1.0).xz.x; }", "invalid swizzle", 1, 30},
      {"fn f() -> f32 { let a = array<f32, 2>(1.0, 2.0); return a[2]; }", "out of bounds", 1, 59},
      {"fn f() -> i32 { return 1 / 0; }", "division by zero", 1, 24},
      {"fn f() { break; }", "`break` outside", 1, 10},
      {"fn f() -> f32 { return g(); }\nfn g() -> f32 { return f(); }", "recursion", 2, 24},
      {"fn f() -> u32 { return -1; }", "cannot be represented as `u32`", 1, 24},
      {"fn f() { let x = 1.0 && true; }", "cannot apply `&&`", 1, 18},
      {"fn f() -> f32 { return unknown_fn(1.0); }", "unknown function `unknown_fn`", 1, 24},
      {"fn f() { workgroupBarrier(); }", "only allowed in compute shaders", 1, 10},
      {"fn f() -> u32 { return subgroupAdd(1u); }", "needs an extension", 1, 24},
      {"fn f() -> f32 { return sin(1); }", "", 0, 0},  // abstract int converts to f32
      {"fn f() -> f32 { return dot(1.0, 2.0); }", "`dot` needs vectors", 1, 24},
      {"fn f() { let a = 1 < 2 < 3; }", "cannot be chained", 1, 24},
      {"fn f() { let a = 1 & 2 | 3; }", "needs parentheses", 1, 24},
      {"fn f() { let x = 0x; }", "invalid hexadecimal", 1, 18},
      {"fn f() { /* open", "unterminated block comment", 1, 10},
      {"fn f() { /* open /* nested */", "unterminated block comment", 1, 10},
      {"/* a /* nested */ comment */ fn f() -> f32 { return /**/ 1.0; }", "", 0, 0},
      {"@group(0) @binding(0) var<uniform> u: bool;", "uniform address space", 1, 39},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(0) var s: sampler;",
       "used twice", 2, 27},
      {"fn f(p: ptr<uniform, f32>) {}", "must be in the `function` or `private` address space", 1,
       9},
      {"fn f(p: ptr<storage, f32>) {}", "`storage` address space are not supported", 1, 9},
      {"@group(0) @binding(0) var<uniform> u: f32;\nfn f() { let p = &u; *p = 1.0; }",
       "`uniform` address space", 2, 22},
      {"fn f() { var v = vec2<f32>(); let p = &v.x; }", "address of a vector component", 1, 39},
      {"fn f() { let x = 2.0; let p = &x; }", "`&` needs a variable", 1, 31},
      {"fn f() { var x = 2.0; var p = &x; }", "cannot hold `ptr<function, f32>`", 1, 27},
      // Aliasing: two pointers to one variable, or a pointer to a private variable the
      // callee also uses, where one of them is written.
      {"fn sw(a: ptr<function, f32>, b: ptr<function, f32>) { let t = *a; *a = *b; *b = t; }\n"
       "fn f() { var x = array<f32, 2>(); sw(&x[0], &x[1]); }",
       "point into the same variable", 2, 35},
      {"fn add(a: ptr<function, f32>, b: ptr<function, f32>) -> f32 { return *a + *b; }\n"
       "fn f() { var x = 1.0; let y = add(&x, &x); }",
       "", 0, 0},
      {"var<private> g: f32;\nfn h(p: ptr<private, f32>) { *p = g + 1.0; }\nfn f() { h(&g); }",
       "private variable that `h` also uses", 3, 10},
      // ... also where the callee uses the private variable only through a call of its own.
      {"var<private> g: f32;\nfn w() { g = 1.0; }\nfn h(p: ptr<private, f32>) { w(); let r = *p; "
       "}\n"
       "fn f() { h(&g); }",
       "private variable that `h` also uses", 4, 10},
      {"fn w(p: ptr<function, f32>) { *p = 1.0; }\n"
       "fn mid(a: ptr<function, f32>, b: ptr<function, f32>) { w(a); let r = *b; }\n"
       "fn f() { var x = 0.0; mid(&x, &x); }",
       "point into the same variable", 3, 23},
      // Constant expressions: evaluated at shader creation, so overflow is an error.
      {"fn f(x: f32) {\n  const c = x;\n}", "constant expression", 2, 13},
      {"struct P { uv: vec2<f32> }\nfn f(p: P) { const c = p.uv.x; }", "constant expression", 2,
       24},
      {"fn f() { let a = 1u << 32u; }", "not less than 32", 1, 18},
      {"fn f(x: u32) { let a = x >> vec2<u32>(1u, 40u).y; }", "not less than 32", 1, 24},
      {"fn f() { let a = 3000000000; }", "cannot be represented as `i32`", 1, 18},
      {"fn f() { let a = 2147483647i + 1i; }", "does not fit `i32`", 1, 18},
      {"fn f() { let a = 0u - 1u; }", "does not fit `u32`", 1, 18},
      {"fn f() { let a = 1i << 31u; }", "constant shift overflows", 1, 18},
      {"fn f() { let a = 3u << 31u; }", "constant shift overflows `u32`", 1, 18},
      {"fn f() { let a = -(-2147483647i - 1i); }", "does not fit `i32`", 1, 18},
      {"fn f() { let a = u32(-1i) + 1u; }", "does not fit `u32`", 1, 18},
      {"fn f() { let a = 1u << 31u; let b = -2147483647i - 1i; let c = 0x7fffffffi; let d = 5u << "
       "0u; }",
       "", 0, 0},
      // Abstract vectors and built-ins of abstract numbers take their type from their use.
      {"fn f() -> vec4<f32> { let a: vec2<u32> = vec2(1, 2); let b = min(1, 2) * 0.5; return "
       "vec4(0) + b; }",
       "", 0, 0},
      {"fn f() { let v: vec2<u32> = vec2(1.5, 2.0); }",
       "cannot convert `vec2<abstract-float>` to `u32`", 1, 29},
      {"fn f() { let v = vec2(1, 2) * vec3(1, 2, 3); }", "cannot apply `*`", 1, 18},
      {"fn g(x: f32) -> f32 { return x; }\nfn f() -> f32 { return g(vec2(1, 2)); }",
       "expected `f32`, found `vec2<abstract-int>`", 2, 26},
      {"fn f() -> array<f32, 2> { let a: array<f32, 2> = array(1.0, 2.0); return array(a[1], 3); }",
       "", 0, 0},
      // Precedence: shift and bitwise operands are unary expressions.
      {"fn f() { let a = 1 + 2 << 3; }", "need parentheses", 1, 24},
      {"fn f() { let a = 1 + 2 & 3; }", "need parentheses", 1, 24},
      {"fn f() { let a = 1 & 2 + 3; }", "expected `;`", 1, 24},
      {"fn f() { let a = (1 + 2) << 3u; let b = (1 + 2) & 3; let c = 1 << 2u + 3; }",
       "expected `;`", 1, 70},
      // Literals and identifiers.
      {"fn f() { let x = 0x1p; }", "exponent digits", 1, 18},
      {"fn f() { let x = 0x1p-1 + 0x.8p1 + 0x1.8 + 0X1P+2f + 0x1fp0; }", "", 0, 0},
      {"fn f() { let \xc3\xa9 = 0.5; let \xce\xb1\xce\xb2 = \xc3\xa9; }", "", 0, 0},
      {"fn f() { let \xe2\x88\x91 = 1; }", "unexpected character", 1, 14},
      {"fn f() {\xe2\x80\xa8let a\xc2\x85= 1; }", "", 0, 0},  // Unicode blanks
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "fn f() -> vec4<f32> { return textureSample(t, s, vec2<f32>(0.5), vec2<i32>(9, 0)); }",
       "between -8 and 7", 3, 66},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "fn f(o: vec2<i32>) -> vec4<f32> { return textureSampleLevel(t, s, vec2<f32>(0.5), 0.0, o); "
       "}",
       "offset must be a constant expression", 3, 88},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "fn f() -> vec4<f32> { return textureSampleLevel(t, s, vec2<f32>(0.5), 1u); }",
       "level: expected `f32`, found `u32`", 3, 71},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "fn f() -> vec4<f32> { return textureGather(4, t, s, vec2<f32>(0.5)); }",
       "must be 0, 1, 2 or 3", 3, 44},
      {"fn f() { let x = 3.0; x = 2.0; }", "cannot assign", 1, 23},
      {"fn f() { var x: i32; switch x { case 1: {} } }", "default clause", 1, 22},
      {"fn f(a: bool) -> f32 {\n  if (a) { return 1.0; }\n}", "can reach its end without returning",
       1, 4},
      {"fn f(a: bool) -> f32 { loop { if (a) { break; } return 1.0; } }", "can reach its end", 1,
       4},
      {"fn f(a: i32) -> f32 { switch a { case 1: { return 1.0; } default: { if (a > 2) { break; } "
       "return 2.0; } } }",
       "can reach its end", 1, 4},
      {"fn f(a: bool) -> f32 { if (a) { return 1.0; } else { return 2.0; } }", "", 0, 0},
      {"fn f(a: i32) -> f32 { loop { if (a > 1) { continue; } return 1.0; } }", "", 0, 0},
      {"fn f(a: i32) -> f32 { switch a { case 1: { return 1.0; } default: { return 2.0; } } }", "",
       0, 0},
      {"override k: f32;", "needs a default value", 1, 10},
      {"fn f(p: Pxel) {}", "unknown type `Pxel`", 1, 9},
      {"@group(0) @binding(0) var<uniform> u = 1.0;", "a uniform variable needs a type", 1, 36},
      {"var<private> a: array;", "an array needs an element type", 1, 17},
      {"var<private> a: array<f32>;", "runtime-sized arrays are not supported", 1, 17},
      {"var<private> a: array<sampler, 2>;", "`sampler` cannot be an array element", 1, 23},
      {"fn f() { var a: array<texture_2d<f32>, 2>; }",
       "`texture_2d<f32>` cannot be an array element", 1, 23},
      {"fn f() -> array<vec2<flaot>, 2> {}", "unknown type `flaot`", 1, 22},
      {"fn g() {}\nstruct S { a: g, }", "`g` is not a type", 2, 15},
      {"struct A { a: B, }\nstruct B { b: A, }", "contains itself", 1, 8},
  };
  expect_errors(cases);
}

// Every word WGSL sets aside is refused as a name, wherever a name goes.
TEST(WgslErrors, EveryReservedWordIsRefusedAsAName) {
  const std::string words =
      "NULL Self abstract active alignas alignof as asm asm_fragment async attribute auto "
      "await become cast catch class co_await co_return co_yield coherent column_major "
      "common compile compile_fragment concept const_cast consteval constexpr constinit "
      "crate debugger decltype delete demote demote_to_helper do dynamic_cast enum "
      "explicit export extends extern external fallthrough filter final finally friend "
      "from fxgroup get goto groupshared highp impl implements import inline instanceof "
      "interface layout lowp macro macro_rules match mediump meta mod module move mut "
      "mutable namespace new nil noexcept noinline nointerpolation non_coherent "
      "noncoherent noperspective null nullptr of operator package packoffset partition "
      "pass patch pixelfragment precise precision premerge priv protected pub public "
      "readonly ref regardless register reinterpret_cast require resource restrict self "
      "set shared sizeof smooth snorm static static_assert static_cast std subroutine "
      "super target template this thread_local throw trait try type typedef typeid "
      "typename typeof union unless unorm unsafe unsized use using varying virtual "
      "volatile wgsl where with writeonly yield ";
  std::istringstream in(words);
  for (std::string w; in >> w;) {
    for (const std::string& src :
         {"fn f() { let " + w + " = 1; }", "struct S { " + w + ": f32, }"}) {
      const std::string t = err_text(src.c_str());
      EXPECT_NE(t.find("`" + w + "` is a reserved word"), std::string::npos) << src << ": " << t;
    }
  }
}

// Valid modules that once were refused, and invalid ones that once were accepted.
TEST(WgslErrors, LanguageRulesRefuseWhatWgslRefuses) {
  const ErrorCase cases[] = {
      // Reserved words are never names.
      {"fn f() { let class = 1; }", "`class` is a reserved word", 1, 14},
      {"struct S { self: f32 }", "`self` is a reserved word", 1, 12},
      {"fn mod(x: f32) -> f32 { return x; }", "`mod` is a reserved word", 1, 4},
      {"fn f(type: i32) {}", "`type` is a reserved word", 1, 6},
      {"fn f() { let classes = 1; let Class = 2; let _self = 3; }", "", 0, 0},
      // Unary minus takes scalars and vectors only.
      {"fn f() { let m = mat2x2<f32>(); let n = -m; }", "cannot negate `mat2x2<f32>`", 1, 41},
      {"fn f() { let m = mat2x2<f32>() * -1.0; let v = -vec2<f32>(1.0); }", "", 0, 0},
      // Constant bit ranges must fit the 32 bits.
      {"fn f(x: u32) { let a = extractBits(x, 30u, 3u); }", "offset + count is 33, more than 32", 1,
       24},
      {"fn f(x: vec2<i32>) { let a = insertBits(x, x, 16, 17); }", "offset + count is 33", 1, 30},
      {"fn f(x: u32, o: u32) { let a = extractBits(x, 0u, 32u) + extractBits(x, o, 32u); }", "", 0,
       0},
      // Constant assertions: constant bool expressions built with any operator.
      {"const K = 3;\nconst_assert K > 2 && (K < 4 || false) && !(K == 0);", "", 0, 0},
      {"const_assert all(vec2(3, 1) > vec2(0)) && any(vec3(false, true, false)) && 1 == (3 & 1);",
       "", 0, 0},
      {"fn f() { const t = true; const_assert t & !false; }", "", 0, 0},
      {"const_assert 1 > 2 || !true;", "const assertion failed", 1, 14},
      {"const_assert 1;", "needs a `bool` expression, found `abstract-int`", 1, 14},
      {"fn f() { let t = true; const_assert t && true; }", "needs a constant expression", 1, 37},
      // Module scope does not depend on declaration order.
      {"fn f(a: array<f32, N>) -> array<f32, N> { return a; }\nalias A = array<i32, N>;\n"
       "struct S { m: array<u32, N>, }\nconst N = M + 1;\nconst M = 1u;\nconst_assert N == 2u;",
       "", 0, 0},
      {"const A = B + 1;\nconst B = A;", "the declaration of `A` is cyclic", 2, 11},
      {"struct S { m: array<f32, N>, }\nconst N = N;", "the declaration of `N` is cyclic", 2, 11},
      // `>>` after an expression closes two template lists.
      {"fn f(p: ptr<function, array<f32, 4>>) -> f32 { return (*p)[0]; }\n"
       "fn g() -> array<vec2<f32>, 2>{ return array<vec2<f32>, 2>(); }",
       "", 0, 0},
      {"fn f(p: array<array<f32, 2>, 4>>) {}", "expected `)`", 1, 32},
      // Entry-point inputs and outputs: locations 0 to 31 and the known builtins.
      {"@fragment fn f(@location(31) a: f32, @location(2) b: vec2<f32>) -> @location(30) vec4<f32> "
       "{ return vec4(a, b, 1.0); }",
       "", 0, 0},
      {"@fragment fn f(@location(32) a: f32) -> @location(0) vec4<f32> { return vec4(a); }",
       "invalid location", 1, 16},
      {"@fragment fn f(@builtin(positon) p: vec4<f32>) -> @location(0) vec4<f32> { return p; }",
       "unknown builtin `positon`", 1, 16},
  };
  expect_errors(cases);
}

// Derivatives and implicit-derivative sampling need uniform control flow. The entry point's
// inputs, private variables and derivative results may differ between invocations.
TEST(WgslErrors, UniformityAnalysisRefusesDerivativesInNonUniformControlFlow) {
  const std::string entry =
      "@group(0) @binding(0) var t: texture_2d<f32>;\n"
      "@group(0) @binding(1) var s: sampler;\n"
      "struct U { k: f32, }\n@group(0) @binding(2) var<uniform> u: U;\n"
      "var<private> g: f32;\n"
      "@fragment fn main(@location(0) v: vec2<f32>) -> @location(0) vec4<f32> { return "
      "vec4<f32>(f(v)); }\n";
  struct Case {
    const char* body;  // fn f(v: vec2<f32>) -> f32 { ... }, on line 7
    const char* contains;
    const char* at;  // where the error points, in the body
  };
  const Case cases[] = {
      // Refused: the branch, the loop bound or the earlier return depends on a non-uniform value.
      {"var r = 0.0; if (g > 0.5) { r = dpdx(v.x); } return r;",
       "`dpdx` must only be called from uniform control flow: the `if` on `(g > 0.5)`", "dpdx"},
      {"var r = 0.0; for (var i = 0; i < i32(g); i++) { r += fwidth(v.x); } return r;",
       "the loop condition `i < i32(g)`", "fwidth"},
      {"if (v.x > 0.5) { return 1.0; } return dpdy(v.y);", "the `if` on `(v.x > 0.5)`", "dpdy"},
      {"var r = 0.0; if (v.y > 0.5) { r = textureSample(t, s, v).x; } return r;",
       "`textureSample` must only", "textureSample"},
      {"var r = 0.0; switch i32(v.x) { case 0: { r = dpdx(v.y); } default: {} } return r;",
       "the `switch` on `i32(v.x)`", "dpdx"},
      {"var i = 0.0; loop { i += dpdx(v.x); continuing { break if i > v.y; } } return i;",
       "the `break if` on `i > v.y`", "dpdx"},
      {"let b = v.x > 0.5 && dpdx(v.y) > 0.0; return f32(b);", "the right side of `&&`", "dpdx"},
      {"var r = 0.0; if (dpdx(v.x) > 0.0) { r = dpdy(v.y); } return r;",
       "it depends on the result of `dpdx`", "dpdy"},
      {"var r = 0.0; if (v.x > 0.5) { r = h(v.y); } return r;",
       "`h` must only be called from uniform control flow, as it calls `fwidth`", "h(v.y)"},
      {"var c = 0.0; put(&c, v.x); var r = 0.0; if (c > 0.5) { r = dpdx(v.y); } return r;",
       "the `if` on `(c > 0.5)`", "dpdx"},
      {"var a = array<f32, 2>(v.x, v.y); a[0] = 1.0; if (a[0] > 0.0) { return dpdx(v.x); } return "
       "0.0;",
       "the `if` on `(a[0] > 0.0)`", "dpdx"},
      // A long condition is named by its first 37 characters.
      {"var r = 0.0; if (v.x * 2.0 + v.y * 3.0 > g * 4.0 + 0.125 + u.k) { r = dpdx(v.x); } "
       "return r;",
       "the `if` on `(v.x * 2.0 + v.y * 3.0 > g * 4.0 + 0....` may", "dpdx"},
      // What follows a switch with a non-uniform return, and a value carried round the loop
      // by a `continue`.
      {"switch i32(v.x) { case 0: { return 0.0; } default: {} } return dpdx(v.y);",
       "the `switch` on `i32(v.x)`", "dpdx"},
      {"var x = 0.0; var r = 0.0; for (var j = 0; j < 2; j++) { if (x == 0.0) { r += dpdx(v.x); } "
       "if (j == 0) { x = v.y; continue; } x = 0.0; } return r;",
       "the `if` on `(x == 0.0)`", "dpdx"},
      // A `return` inside a loop inside a non-uniform branch: what follows is non-uniform.
      {"var i = 0; if (v.x > 0.5) { while (i < 2) { if (i == 1) { return 0.0; } i++; } } return "
       "dpdx(v.y);",
       "the `if` on `(v.x > 0.5)`", "dpdx"},
      {"if (v.y > 0.5) { for (var i = 0; i < 2; i++) { if (i == 1) { return 0.0; } } } return "
       "dpdy(v.x);",
       "the `if` on `(v.y > 0.5)`", "dpdy"},
      // Accepted: uniform branches and bounds, derivatives of non-uniform values, a value
      // overwritten as a whole, a branch that does not reach the derivative.
      {"var r = 0.0; if (u.k > 0.5) { r = dpdx(v.x); } for (var i = 0; i < 4; i++) { r += "
       "fwidth(v.y); } return r;",
       "", ""},
      {"var side = 0.0; if (v.x > 0.5) { side = 1.0; } return dpdx(side) + textureSample(t, s, "
       "v).x;",
       "", ""},
      {"var k = v.x; k = 0.5; var r = 0.0; if (k > 0.25) { r = dpdx(v.y); } var c = v.y; put(&c, "
       "2.0); if (c > 1.0) { r += h(v.x); } return r;",
       "", ""},
      {"var r = 0.0; for (var i = 0; i < 3; i++) { if (v.x > 0.5) { continue; } r += v.y; } if "
       "(v.y > 0.5) { discard; } return r + dpdx(v.x);",
       "", ""},
      // Every clause of a non-uniform switch ends in the statement after it, a `break` too:
      // control flow is uniform again there.
      {"var r = 0.0; switch i32(v.x) { case 0: { r = 1.0; break; } default: {} } return r + "
       "dpdx(v.y);",
       "", ""},
      // An inner loop's `continue` goes back to that loop only: `x` is uniform again when the
      // outer loop comes round.
      {"var x = 0.0; var r = 0.0; for (var j = 0; j < 2; j++) { if (x == 0.0) { r += dpdx(v.x); } "
       "for (var i = 0; i < 2; i++) { x = v.y; continue; } x = 0.0; } return r;",
       "", ""},
  };
  const std::string helpers =
      "fn h(x: f32) -> f32 { return fwidth(x); }\n"
      "fn put(q: ptr<function, f32>, x: f32) { *q = x; }\n";
  const std::string head = "fn f(v: vec2<f32>) -> f32 { ";
  for (const auto& c : cases) {
    std::string body = c.body;
    std::string src = entry + head + body + " }\n" + helpers;
    Location loc;
    std::string t = err_text(src, &loc);
    if (c.contains[0] == 0) {
      EXPECT_EQ(t, "<no error>") << c.body;
      continue;
    }
    EXPECT_NE(t.find(c.contains), std::string::npos) << c.body << "\n  got: " << t;
    if (c.at[0] == 0) continue;
    EXPECT_EQ(loc.line, 7u) << c.body << "\n  got: " << t;
    EXPECT_EQ(loc.column, head.size() + body.find(c.at) + 1) << c.body << "\n  got: " << t;
  }
  // Every derivative built-in is refused there.
  for (const char* name : {"dpdx", "dpdxCoarse", "dpdxFine", "dpdy", "dpdyCoarse", "dpdyFine",
                           "fwidth", "fwidthCoarse", "fwidthFine"}) {
    std::string src = entry + head + "var r = 0.0; if (v.x > 0.5) { r = " + name +
                      "(v.y); } return r; }\n" + helpers;
    EXPECT_NE(err_text(src).find("`" + std::string(name) + "` must only be called"),
              std::string::npos)
        << name;
  }
  // The derivative_uniformity diagnostic turns the refusal off, for the module or a function.
  for (const char* off : {"diagnostic(off, derivative_uniformity);\n", ""}) {
    std::string attr = off[0] ? "" : "@diagnostic(warning, derivative_uniformity) ";
    std::string src = std::string(off) + "var<private> g: f32;\n" + attr +
                      "fn f(x: f32) -> f32 { if (g > 0.5) { return dpdx(x); } return 0.0; }";
    EXPECT_EQ(err_text(src), "<no error>") << src;
  }
}

TEST(WgslErrors, StatementDiagnosticsScopeTheDerivativeUniformityRule) {
  // A function whose derivatives sit under a branch on a private variable; `@diagnostic` on
  // statements turns the refusal off (or back on) for those statements only.
  struct Case {
    const char* fn;        // the function, with the private `g` and the parameter `x`
    const char* contains;  // "" when valid
  };
  const Case cases[] = {
      {"fn f(x: f32) -> f32 { @diagnostic(off, derivative_uniformity) if (g > 0.5) { return "
       "dpdx(x); } return 0.0; }",
       ""},
      {"fn f(x: f32) -> f32 { if (g > 0.5) @diagnostic(warning, derivative_uniformity) { return "
       "dpdx(x); } return 0.0; }",
       ""},
      {"fn f(x: f32) -> f32 { var r = 0.0; @diagnostic(info, derivative_uniformity) { if (g > 0.5) "
       "{ r = fwidth(x); } } return r; }",
       ""},
      {"fn f(x: f32) -> f32 @diagnostic(off, derivative_uniformity) { if (g > 0.5) { return "
       "dpdx(x); } return 0.0; }",
       ""},
      {"fn f(x: f32) -> f32 { var r = 0.0; while (g > 0.5) @diagnostic(off, derivative_uniformity) "
       "{ r = dpdx(x); break; } return r; }",
       ""},
      {"fn f(x: f32) -> f32 { var r = 0.0; loop @diagnostic(off, derivative_uniformity) { if (g > "
       "0.5) { r = dpdx(x); } break; } return r; }",
       ""},
      {"fn f(x: f32) -> f32 { var r = 0.0; for (var i = 0; f32(i) < g; i++) "
       "@diagnostic(off, derivative_uniformity) { r += dpdx(x); } return r; }",
       ""},
      {"fn f(x: f32) -> f32 { switch i32(g) @diagnostic(off, derivative_uniformity) { default { "
       "return dpdx(x); } } }",
       ""},
      // On the loop statements themselves, before their keyword.
      {"fn f(x: f32) -> f32 { var r = 0.0; @diagnostic(off, derivative_uniformity) for (var i = 0; "
       "f32(i) < g; i++) { r += dpdx(x); } return r; }",
       ""},
      {"fn f(x: f32) -> f32 { var r = 0.0; @diagnostic(off, derivative_uniformity) while (g > 0.5) "
       "{ r = dpdx(x); break; } return r; }",
       ""},
      {"fn f(x: f32) -> f32 { var r = 0.0; @diagnostic(off, derivative_uniformity) loop { if (g > "
       "0.5) { r = dpdx(x); } break; } return r; }",
       ""},
      {"fn f(x: f32) -> f32 { @diagnostic(off, derivative_uniformity) switch i32(g) { default { "
       "return dpdx(x); } } }",
       ""},
      // Only the statement it is on: the derivative after it is still refused.
      {"fn f(x: f32) -> f32 { @diagnostic(off, derivative_uniformity) { } if (g > 0.5) { return "
       "dpdx(x); } return 0.0; }",
       "`dpdx` must only be called from uniform control flow"},
      // An inner statement turns it back on inside a function that turned it off.
      {"@diagnostic(off, derivative_uniformity) fn f(x: f32) -> f32 { if (g > 0.5) "
       "@diagnostic(error, derivative_uniformity) { return dpdx(x); } return 0.0; }",
       "`dpdx` must only be called from uniform control flow"},
      // Other rules change nothing here.
      {"fn f(x: f32) -> f32 { @diagnostic(off, subgroup_uniformity) if (g > 0.5) { return "
       "dpdx(x); } return 0.0; }",
       "`dpdx` must only be called from uniform control flow"},
      // Refused forms.
      {"fn f(x: f32) -> f32 { @diagnostic(off, derivative_uniformity) let a = dpdx(x); return a; }",
       "attributes apply only to a block, `if`, `switch`, `loop`, `for` or `while`"},
      {"fn f(x: f32) -> f32 { @align(4) { } return x; }",
       "attribute `@align` is not allowed on a statement"},
      {"fn f(x: f32) -> f32 { @diagnostic(loud, derivative_uniformity) { } return x; }",
       "a diagnostic's severity is `error`, `warning`, `info` or `off`, not `loud`"},
      {"fn f(x: f32) -> f32 { @diagnostic(off, derivative_uniformity) @diagnostic(error, "
       "derivative_uniformity) { } return x; }",
       "two `@diagnostic` attributes for `derivative_uniformity` on one statement"},
  };
  for (const auto& c : cases) {
    const std::string src = std::string("var<private> g: f32;\n") + c.fn;
    const std::string t = err_text(src);
    if (c.contains[0] == 0) {
      EXPECT_EQ(t, "<no error>") << c.fn;
    } else {
      EXPECT_NE(t.find(c.contains), std::string::npos) << c.fn << "\n  got: " << t;
    }
  }
}

TEST(WgslErrors, ValidationErrorsNameTheFunctionAndTheCause) {
  auto r = compile("fn shade() -> f32 { return true; }");
  auto* e = std::get_if<Error>(&r);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->message, "function `shade` is invalid");
  ASSERT_EQ(e->causes.size(), 1u);
  EXPECT_EQ(e->text(),
            "function `shade` is invalid: wrong return type: expected `f32`, found `bool`");
}

TEST(WgslErrors, DeepNestingIsAnErrorNotACrash) {
  for (std::string open : {"(", "!", "{", "-(", "loop {"}) {
    std::string s = "fn f() -> f32 { return ";
    if (open.back() == '{') s = "fn f() { ";
    for (int i = 0; i < 100000; ++i) s += open;
    auto r = compile(s);
    auto* e = std::get_if<Error>(&r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message, "nesting is too deep") << open;
  }
}

// Operator chains and postfix chains build trees without brackets; every walk of
// them must survive any depth the parser accepts.
TEST(WgslErrors, LongOperatorChainsAreRefusedOrRunWithoutOverflow) {
  struct Case {
    std::string piece;
    bool refused;
  };
  const Case cases[] = {{" + 1.0", true}, {" * 1.0", true}, {" || true", true},
                        {" & 1u", true},  {"", true},       {" + 1.0", false}};
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    int n = c.refused ? 12000 : 500;
    std::string first = c.piece == " || true" ? "true" : c.piece == " & 1u" ? "1u" : "1.0";
    std::string body = "let x = " + first;
    if (c.piece.empty()) {
      // a postfix chain: v.xy.xy.xy...
      body = "let v = vec2<f32>(1.0); let x = v";
      for (int i = 0; i < 12000; ++i) body += ".xy";
      body += ".x";
      n = 0;
    }
    for (int i = 0; i < n; ++i) body += c.piece;
    std::string src = "fn f() { " + body + "; }";
    auto r = compile(src);
    auto* e = std::get_if<Error>(&r);
    if (c.refused) {
      ASSERT_NE(e, nullptr) << k;
      EXPECT_EQ(e->message, "expression is nested too deeply") << k;
      ASSERT_FALSE(e->spans.empty());
    } else {
      EXPECT_EQ(e, nullptr) << k << ": " << e->text();
      // Deep but accepted: checked, compiled and run.
      auto p = build("fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> { " + body +
                     "; return vec4<f32>(x); }");
      ASSERT_TRUE(p);
      Image img = run(*p, 8, 2);
      ASSERT_TRUE(img.result.ok) << img.result.error;
      EXPECT_FLOAT_EQ(img.at(0, 0)[0], 501.0f);
    }
  }
}

TEST(WgslErrors, LongChainsOfCallsStructsAndTypesAreRefused) {
  std::string calls, structs, arrays = "fn f() {\n";
  for (int i = 0; i < 5000; ++i) {
    calls +=
        "fn f" + std::to_string(i) + "() -> f32 { return f" + std::to_string(i + 1) + "(); }\n";
    structs += "struct S" + std::to_string(i) + " { a: S" + std::to_string(i + 1) + ", }\n";
    arrays += "  let a" + std::to_string(i) + " = array<f32, " + std::to_string(i + 1) + ">();\n";
  }
  calls += "fn f5000() -> f32 { return 1.0; }\n";
  structs += "struct S5000 { a: f32, }\n";
  arrays += "}\n";
  EXPECT_NE(err_text(calls).find("function calls nest more than 64 deep"), std::string::npos);
  EXPECT_NE(err_text(structs).find("structs nest more than 32 deep"), std::string::npos);
  EXPECT_NE(err_text(arrays).find("too much memory"), std::string::npos);
}

TEST(WgslModule, EntryPointsAndSignaturesCanBeInspected) {
  auto r = parse(std::string(kHarness) +
                 "fn shade(uv: vec2<f32>, px: vec2f) -> vec4<f32> { return vec4<f32>(1.0); }");
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<Module>>(r));
  auto m = std::get<std::shared_ptr<Module>>(r);
  ASSERT_EQ(m->entry_points().size(), 2u);
  EXPECT_EQ(m->entry_points()[0].function, "vs");
  EXPECT_EQ(m->entry_points()[0].stage, Stage::Vertex);
  EXPECT_EQ(m->entry_points()[1].stage, Stage::Fragment);
  const FunctionDesc& f = m->functions().back();
  EXPECT_EQ(f.name, "shade");
  ASSERT_EQ(f.arguments.size(), 2u);
  EXPECT_EQ(f.arguments[1].kind, TypeDesc::Kind::Vector);
  EXPECT_EQ(f.arguments[1].size, 2u);
  ASSERT_TRUE(f.result);
  EXPECT_EQ(f.result->kind, TypeDesc::Kind::Vector);
  EXPECT_EQ(f.result->size, 4u);
  EXPECT_EQ(f.result->scalar, ScalarKind::F32);
}

// Each case shades an 8x4 target and checks pixel (3, 1).
TEST(WgslExec, ShadersComputeTheExpectedColours) {
  struct Case {
    const char* name;
    const char* src;
    float r, g, b, a;
  };
  const Case cases[] = {
      {"coordinates",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> { return vec4<f32>(px, uv); }", 3.5f,
       1.5f, 3.5f / 8, 1.5f / 4},
      {"arithmetic and builtins",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let a = clamp(px.x * 2.0 - 1.0, 0.0, 5.0);\n"
       "  let b = mix(vec2<f32>(0.0, 10.0), vec2<f32>(10.0, 20.0), 0.25);\n"
       "  return vec4<f32>(a, b.y, length(vec3<f32>(2.0, 3.0, 6.0)), smoothstep(0.0, 1.0, "
       "0.5));\n}",
       5.0f, 12.5f, 7.0f, 0.5f},
      {"integers",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let x = i32(px.x);\n"
       "  let d = -7 / 2; let m = -7 % 3; let z = 5 / (x - 3); let s = 1u << 4u;\n"
       "  return vec4<f32>(f32(d), f32(m), f32(z), f32(s) + f32(x & 2));\n}",
       -3.0f, -1.0f, 5.0f, 18.0f},
      {"bit casts and unsigned wrapping",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let bits = bitcast<u32>(1.0);\n"
       "  let back = bitcast<vec2<f32>>(vec2<u32>(bits, 0x40000000u));\n"
       "  let wrap = u32(px.x) * 0u - 1u;  // at run time u32 wraps\n"
       "  return vec4<f32>(f32(bits >> 23u), back.x, back.y, f32(wrap == 4294967295u));\n}",
       127.0f, 1.0f, 2.0f, 1.0f},
      {"comparisons at equality",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let z = i32(px.x) - 3;\n"
       "  return vec4<f32>(f32(z <= 0) + 2.0 * f32(px.x <= 3.5), f32(z >= 0) + 2.0 * f32(px.x >= "
       "3.5),\n"
       "                   f32(z < 0) + f32(z > 0) + f32(px.x < 3.5) + f32(px.x > 3.5), f32(z != "
       "0));\n}",
       3.0f, 3.0f, 0.0f, 0.0f},
      {"constant comparisons, true and false",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  return vec4<f32>(f32(2 > 1) + 2.0 * f32(1i > 2i), f32(1.5 >= 1.5) + 2.0 * f32(1.0f >= "
       "2.0f),\n"
       "                   f32(1u < 2u) + 2.0 * f32(2 < 1), f32(1 <= 1) + 2.0 * f32(2u <= 1u) +\n"
       "                   4.0 * f32(1 == 1) + 8.0 * f32(1.0 == 2.0) + 16.0 * f32(1 != 2) +\n"
       "                   32.0 * f32(1i != 1i));\n}",
       1.0f, 1.0f, 1.0f, 21.0f},
      {"loops, break and continue",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  var sum = 0.0;\n"
       "  for (var i = 0; i < 10; i++) {\n"
       "    if (i == 2) { continue; }\n"
       "    if (f32(i) > px.x) { break; }\n"
       "    sum += f32(i);\n"
       "  }\n"
       "  var n = 0; var k = 0;\n"
       "  loop { k += 1; if (k > 3) { break; } continuing { n += 2; break if n >= 100; } }\n"
       "  var w = 0u; while (w < 5u) { w = w + 1u; }\n"
       "  return vec4<f32>(sum, f32(n), f32(w), f32(k));\n}",
       4.0f, 6.0f, 5.0f, 4.0f},
      {"switch and early return",
       "fn pick(v: i32) -> f32 {\n"
       "  switch v { case 0, 1: { return 10.0; } case 3: { if (v > 2) { return 30.0; } } default: "
       "{ } }\n"
       "  return -1.0;\n}\n"
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  return vec4<f32>(pick(i32(px.x)), pick(i32(px.y)), pick(7), pick(0));\n}",
       30.0f, 10.0f, -1.0f, 10.0f},
      {"arrays, structs and dynamic indexing",
       "struct S { a: f32, v: array<vec2<f32>, 3>, }\n"
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  var s = S(1.0, array<vec2<f32>, 3>(vec2<f32>(1.0, 2.0), vec2<f32>(3.0, 4.0), "
       "vec2<f32>(5.0, 6.0)));\n"
       "  let i = u32(px.y);\n"
       "  s.v[i].y = 40.0;\n"
       "  s.v[i + 1u].x += s.a;\n"
       "  let far = 7u;\n"
       "  var big = s.v[i + 99u] + s.v[far];\n"
       "  return vec4<f32>(s.v[1].y, s.v[2].x, big.x, s.v[i - 1u].y);\n}",
       40.0f, 6.0f, 12.0f, 2.0f},
      {"matrices",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let m = mat2x2<f32>(vec2<f32>(1.0, 2.0), vec2<f32>(3.0, 4.0));\n"
       "  let v = m * vec2<f32>(1.0, 1.0);\n"
       "  let w = vec2<f32>(1.0, 1.0) * m;\n"
       "  let t = transpose(m) * m;\n"
       "  return vec4<f32>(v.y, w.y, t[1][1], determinant(m));\n}",
       6.0f, 7.0f, 25.0f, -2.0f},
      {"short circuits skip the right side's calls",
       "var<private> calls: i32;\n"
       "fn count(v: bool) -> bool { calls += 1; return v; }\n"
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let a = false && count(true);\n"
       "  let b = true || count(true);\n"
       "  let c = px.x > 3.0 && count(true);\n"
       "  let d = px.x > 3.0 || count(false);\n"
       "  return vec4<f32>(f32(calls), f32(a || b), f32(c), f32(d));\n}",
       1.0f, 1.0f, 1.0f, 1.0f},
      {"private variables, constants and helpers",
       "const SCALE = 2;\nconst OFFSET: vec2<f32> = vec2<f32>(0.5, 0.25);\nvar<private> counter: "
       "i32;\n"
       "fn bump(n: i32) -> i32 { counter += n; return counter; }\n"
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  _ = bump(SCALE); let c = bump(1);\n"
       "  let sel = select(1.0, 2.0, px.x > 3.0);\n"
       "  return vec4<f32>(f32(c), OFFSET.x + OFFSET.y, sel, f32(SCALE * SCALE));\n}",
       3.0f, 0.75f, 2.0f, 4.0f},
      {"constant vectors are never written through",
       "fn bump(v: vec2<f32>) -> vec2<f32> { var w = v; w.x += 1.0; return w; }\n"
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  var a = vec2<f32>(1.0, 2.0); a.x = 9.0;\n"
       "  var s = vec2<f32>(3.0); s.y = 0.0;\n"
       "  let b = bump(vec2<f32>(1.0, 2.0));\n"
       "  let c = vec2<f32>(1.0, 2.0) + vec2<f32>(3.0);\n"
       "  return vec4<f32>(a.x, b.x, c.x + s.y, c.y);\n}",
       9.0f, 2.0f, 4.0f, 5.0f},
      {"pointers: parameters, let-bound, into arrays and private variables",
       "var<private> g: f32 = 1.0;\n"
       "fn halve(x: ptr<function, f32>) { *x = *x * 0.5; }\n"
       "fn bump(p: ptr<private, f32>, by: f32) { *p += by; }\n"
       "fn twice(x: ptr<function, f32>) { halve(x); halve(x); }\n"
       "fn early(x: ptr<function, f32>, stop: bool) { if (stop) { return; } *x = 100.0; }\n"
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  var v = px.x; halve(&v);\n"
       "  var a = array<f32, 3>(1.0, 2.0, 8.0); let i = i32(px.y) + 1; twice(&a[i]);\n"
       "  let q = &v; *q = *q + 1.0;\n"
       "  var s = vec2<f32>(5.0, 6.0); let sp = &s; sp.y = 7.0; (*sp).x += 1.0;\n"
       "  bump(&g, px.x);\n"
       "  var e = 3.0; early(&e, px.x > 2.0);\n"
       "  return vec4<f32>(v, a[2], g + s.x + s.y + e, 0.0);\n}",
       2.75f, 2.0f, 17.5f + 3.0f, 0.0f},
      {"integer bit built-ins",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let x = u32(px.x) * 0x10u + 0xf000u;  // 0xf030 at run time\n"
       "  let s = -i32(px.x) * 16;              // -48\n"
       "  let a = countLeadingZeros(x) + countTrailingZeros(x) * 100u + countOneBits(x) * 10000u;\n"
       "  let b = firstLeadingBit(x) + firstTrailingBit(x) * 100u + u32(firstLeadingBit(s)) * "
       "10000u;\n"
       "  let c = extractBits(s, 4u, 4u) + extractBits(i32(x), 12u, 4u) * 100;\n"
       "  let d = insertBits(x, 0x5u, 4u, 8u) + (reverseBits(x) >> 16u) * 0x10000u;\n"
       "  return vec4<f32>(f32(a), f32(b), f32(c), f32(d));\n}",
       16.0f + 400.0f + 60000.0f, 15.0f + 400.0f + 50000.0f, -3.0f - 100.0f,
       static_cast<float>(0xf050u + 0x0c0fu * 0x10000u)},
      {"decomposition, ldexp and f16 rounding",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let f = frexp(px.x * 4.0);  // 14 = 0.875 * 2^4\n"
       "  let m = modf(vec2<f32>(-px.x, px.y));\n"
       "  return vec4<f32>(f.fract + f32(f.exp) * 10.0, m.whole.x + m.fract.y * 10.0, ldexp(px.x, "
       "-1 - i32(px.y)),\n"
       "                   quantizeToF16(px.x + 0.0001));\n}",
       40.875f, 2.0f, 0.875f, 3.5f},
      {"packing",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let v = vec4<f32>(px.x / 3.5, -1.0, 0.5, -2.0);\n"
       "  let a = pack4x8unorm(v);   // ff 00 80 00 (lowest byte first)\n"
       "  let b = unpack4x8snorm(pack4x8snorm(v));\n"
       "  let h = unpack2x16float(pack2x16float(vec2<f32>(px.y, 65504.0 * 4.0)));\n"
       "  let i = unpack4xI8(pack4xI8Clamp(vec4<i32>(i32(px.x) * 100, -300, 5, -6)));\n"
       "  return vec4<f32>(f32(a), b.x + b.y * 10.0 + b.z * 100.0, h.x + f32(isinf_h(h.y)) * "
       "10.0,\n"
       "                   f32(i.x + i.y + i.z + i.w) + f32(dot4I8Packed(pack4xI8(vec4<i32>(-1, 2, "
       "3, 4)), 0x01010101u)));\n}"
       "\nfn isinf_h(x: f32) -> bool { return x > 3.0e38; }",
       static_cast<float>(0x008000ffu), 1.0f - 10.0f + 6400.0f / 127.0f, 11.5f,
       127.0f - 128.0f + 5.0f - 6.0f + 8.0f},
      {"pointer to an array, template lists closed by `>>`",
       "fn second(p: ptr<function, array<f32, 4>>) -> f32 { return (*p)[1] + f32(8u >> 2u); }\n"
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  var a = array<f32, 4>(0.0, px.x, 0.0, 0.0);\n"
       "  let b = array<vec2<f32>, 2>(vec2<f32>(1.0), vec2<f32>(px.y));\n"
       "  return vec4<f32>(second(&a), b[1].x, 0.0, 1.0);\n}",
       5.5f, 1.5f, 0.0f, 1.0f},
      {"constants used before their declaration",
       "fn pick(a: array<f32, N>) -> array<f32, N> { return a; }\n"
       "alias Row = array<f32, N>;\n"
       "struct Holder { row: array<f32, N>, }\n"
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  var h: Holder;\n  h.row[2] = px.x;\n  let r: Row = pick(h.row);\n"
       "  const_assert N == 3u && all(vec2(N, M) > vec2(1u));\n"
       "  return vec4<f32>(r[2], f32(N), f32(extractBits(u32(px.x) + 0xf0u, 4u, 28u)), 1.0);\n}\n"
       "const N = M + 1u;\nconst M = 2u;",
       3.5f, 3.0f, 15.0f, 1.0f},
      {"derivatives on a gradient",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let g = px.x * 3.0 + px.y * 0.5;\n"
       "  return vec4<f32>(dpdx(g), dpdy(g), fwidth(g), dpdx(uv.x) * 8.0);\n}",
       3.0f, 0.5f, 3.5f, 1.0f},
      {"derivatives of a variable written under control flow",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  var v = 0.0;\n"
       "  if (px.x > 3.0) { v = px.x * px.x; } else { v = px.x; }\n"
       "  return vec4<f32>(dpdx(v), 0.0, 0.0, 1.0);\n}",
       // quad columns 2..3: v = 2.5 at x = 2.5, 12.25 at x = 3.5
       9.75f, 0.0f, 0.0f, 1.0f},
      {"a scalar on either side of a vector",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let k = px.x - 1.5;\n"
       "  return vec4<f32>(k * vec2<f32>(1.0, 3.0), vec2<f32>(5.0, 6.0) - k);\n}",
       2.0f, 6.0f, 3.0f, 4.0f},
      {"predeclared type aliases",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let m = mat2x3f(vec3f(1.0, 2.0, 3.0), vec3f(4.0, 5.0, 6.0));\n"
       "  let v = m * vec2f(px.x - 2.5, 1.0);\n"
       "  let i = vec2i(i32(px.y), -2);\n"
       "  return vec4f(v.xy, f32(i.x + i.y), f32(vec4u(7u).w));\n}",
       5.0f, 7.0f, -1.0f, 7.0f},
      {"hyperbolic functions",
       "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
       "  let one = px.x - 2.5;\n"
       "  return vec4<f32>(asinh(one), acosh(one + 1.0), atanh(one * 0.5), tanh(one));\n}",
       0.8813736f, 1.3169579f, 0.5493061f, 0.7615942f},
  };
  for (const auto& c : cases) {
    auto p = build(c.src);
    if (!p) continue;
    Image img = run(*p, 8, 4);
    ASSERT_TRUE(img.result.ok) << c.name << ": " << img.result.error;
    const float* v = img.at(3, 1);
    const float want[4] = {c.r, c.g, c.b, c.a};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[k], want[k], 1e-4) << c.name << " component " << k;
  }
}

TEST(WgslExec, AnyTriangleCoversThePixelsInsideItAndInterpolatesAcrossThem) {
  // A triangle with no two corners in a row or column passes each corner's position on: every
  // pixel whose centre lies inside gets the position of that centre, the others stay as they were.
  // The target takes the output at location 0.
  auto r = compile(R"(
struct V { @builtin(position) pos: vec4<f32>, @location(0) p: vec2<f32>, }
@vertex fn vs(@builtin(vertex_index) i: u32) -> V {
  var c = array<vec2<f32>, 3>(vec2<f32>(-0.9, -0.8), vec2<f32>(0.7, -0.4), vec2<f32>(0.1, 0.9));
  var o: V;
  o.pos = vec4<f32>(c[i], 0.0, 1.0);
  o.p = c[i];
  return o;
}
struct O { @location(0) c: vec4<f32>, @location(1) other: vec4<f32>, }
@fragment fn fs(in: V) -> O { return O(vec4<f32>(in.p, 1.0, 1.0), vec4<f32>(5.0)); }
)");
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Program>>(r));
  const Image img = run(*std::get<std::shared_ptr<const Program>>(r), 20, 20);
  ASSERT_TRUE(img.result.ok) << img.result.error;
  const double cx[3] = {-0.9, 0.7, 0.1}, cy[3] = {-0.8, -0.4, 0.9};
  int inside = 0;
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      const double px = (x + 0.5) / 10 - 1, py = 1 - (y + 0.5) / 10;
      double least = 1;
      for (int k = 0; k < 3; ++k) {
        const int a = (k + 1) % 3, b = (k + 2) % 3;
        least = std::min(
            least, ((cx[b] - cx[a]) * (py - cy[a]) - (cy[b] - cy[a]) * (px - cx[a])) /
                       ((cx[b] - cx[a]) * (cy[k] - cy[a]) - (cy[b] - cy[a]) * (cx[k] - cx[a])));
      }
      const float* got = img.at(x, y);
      if (least > 1e-6) {
        ++inside;
        EXPECT_NEAR(got[0], px, 1e-4) << x << "," << y;
        EXPECT_NEAR(got[1], py, 1e-4) << x << "," << y;
      } else if (least < -1e-6) {
        EXPECT_EQ(got[0], -7.0f) << x << "," << y;
      }
    }
  EXPECT_GT(inside, 80);
}

TEST(WgslExec, SwitchWithManyClausesPicksPerPixel) {
  std::string src =
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n  var r = -1.0;\n  switch i32(px.x) "
      "{\n";
  for (int i = 0; i < 20; ++i)
    src += "    case " + std::to_string(i) + ": { r = " + std::to_string(i * 10) + ".0; }\n";
  src += "    default: { r = 999.0; }\n  }\n  return vec4<f32>(r);\n}\n";
  auto p = build(src);
  ASSERT_TRUE(p);
  Image img = run(*p, 24, 2);
  ASSERT_TRUE(img.result.ok);
  for (uint32_t x = 0; x < 24; ++x)
    EXPECT_FLOAT_EQ(img.at(x, 1)[0], x < 20 ? x * 10.0f : 999.0f) << x;
}

TEST(WgslExec, EveryPixelOfAnOddRectangleIsShadedOnce) {
  auto p = build(
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> { return vec4<f32>(px, 0.0, 1.0); }");
  ASSERT_TRUE(p);
  for (uint32_t threads : {1u, 4u}) {
    const uint32_t W = 67, H = 131;
    std::vector<float> out(size_t{W} * H * 4, -1.0f);
    PassDesc d;
    d.target_width = 100;
    d.target_height = 200;
    d.x = 5;
    d.y = 9;
    d.width = W;
    d.height = H;
    d.out = out.data();
    d.out_stride = W * 4;
    d.threads = threads;
    ASSERT_TRUE(run_fragment(*p, "vs", "fs", {}, d).ok);
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        const float* v = &out[(y * W + x) * 4];
        ASSERT_FLOAT_EQ(v[0], 5 + x + 0.5f);
        ASSERT_FLOAT_EQ(v[1], 9 + y + 0.5f);
      }
  }
}

TEST(WgslExec, Rgba8OutputClampsRoundsAndSkipsDiscardedPixels) {
  auto p = build(
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  if (px.x == 1.5 && px.y == 0.5) { discard; }\n"
      "  return vec4<f32>(-0.5, 0.5, 2.0, sqrt(-1.0 - px.x));\n}");
  ASSERT_TRUE(p);
  std::vector<uint8_t> out(4 * 2 * 4, 7);
  PassDesc d;
  d.target_width = d.width = 4;
  d.target_height = d.height = 2;
  d.out_rgba8 = out.data();
  d.out_rgba8_stride = 16;
  ASSERT_TRUE(run_fragment(*p, "vs", "fs", {}, d).ok);
  for (size_t i = 0; i < out.size(); i += 4) {
    if (i == 4) {  // pixel (1, 0) discarded: untouched
      EXPECT_EQ(out[i], 7);
      continue;
    }
    EXPECT_EQ(out[i], 0);
    EXPECT_EQ(out[i + 1], 128);
    EXPECT_EQ(out[i + 2], 255);
    EXPECT_EQ(out[i + 3], 0);  // NaN
  }
  // Rounding to the nearest step: 0.998 is 254.49 steps.
  auto q = build(
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  return vec4<f32>(0.998, 0.003, 0.5 / 255.0, 1.0);\n}");
  ASSERT_TRUE(q);
  ASSERT_TRUE(run_fragment(*q, "vs", "fs", {}, d).ok);
  EXPECT_EQ(out[0], 254);
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[3], 255);
}

TEST(WgslExec, UniformsFollowTheBufferLayout) {
  auto p = build(
      "struct U { a: f32, b: vec3<f32>, c: vec2<f32>, }\n"
      "@group(0) @binding(1) var<uniform> u: U;\n"
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> { return vec4<f32>(u.a, u.b.z, u.c.y, "
      "0.0); }");
  ASSERT_TRUE(p);
  std::vector<float> buf(12, 0.0f);
  buf[0] = 1.5f;  // a at 0
  buf[6] = 2.5f;  // b at 16, z at 24
  buf[9] = 3.5f;  // c at 32, y at 36
  Binding b;
  b.group = 0;
  b.binding = 1;
  b.kind = Binding::Kind::Buffer;
  b.buffer = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), buf.size() * 4);
  Image img = run(*p, 4, 2, {b});
  ASSERT_TRUE(img.result.ok) << img.result.error;
  EXPECT_FLOAT_EQ(img.at(1, 1)[0], 1.5f);
  EXPECT_FLOAT_EQ(img.at(1, 1)[1], 2.5f);
  EXPECT_FLOAT_EQ(img.at(1, 1)[2], 3.5f);

  b.buffer = b.buffer.subspan(0, 16);
  Image small = run(*p, 4, 2, {b});
  EXPECT_FALSE(small.result.ok);
  EXPECT_EQ(small.result.error, "the uniform buffer at group 0 binding 1 is smaller than 48 bytes");
  Image none = run(*p, 4, 2, {});
  EXPECT_FALSE(none.result.ok);
  EXPECT_EQ(none.result.error, "no uniform buffer bound at group 0 binding 1");
}

// A 2x1 texture at binding 2: red then blue (premultiplied, opaque).
Binding red_blue_texture() {
  static const uint8_t texels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  Binding b;
  b.binding = 2;
  b.kind = Binding::Kind::Texture;
  b.texture = TextureRef{texels, 2, 1, 0};
  return b;
}

Binding sampler_at(uint32_t binding) {
  Binding b;
  b.binding = binding;
  b.kind = Binding::Kind::Sampler;
  return b;
}

TEST(WgslExec, TexturesSampleLoadAndReportTheirSize) {
  auto p = build(
      "@group(0) @binding(2) var t: texture_2d<f32>;\n"
      "@group(0) @binding(3) var s: sampler;\n"
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  let d = textureDimensions(t);\n"
      "  let sampled = textureSample(t, s, uv);  // in uniform control flow\n"
      "  if (px.y < 1.0) { return sampled; }\n"
      "  if (px.y < 2.0) { return textureSampleLevel(t, s, uv, 0.0); }\n"
      "  if (px.y < 3.0) { return textureLoad(t, vec2<i32>(i32(px.x) - 1, 0), 0); }\n"
      "  return vec4<f32>(f32(d.x), f32(d.y), 0.0, 0.0);\n}");
  ASSERT_TRUE(p);
  Binding tb = red_blue_texture(), sb = sampler_at(3);
  // Target 4x4: columns 0..3 have u = 0.125, 0.375, 0.625, 0.875.
  Image nearest = run(*p, 4, 4, {tb, sb});
  ASSERT_TRUE(nearest.result.ok) << nearest.result.error;
  EXPECT_FLOAT_EQ(nearest.at(1, 0)[0], 1.0f);
  EXPECT_FLOAT_EQ(nearest.at(2, 0)[2], 1.0f);
  EXPECT_FLOAT_EQ(nearest.at(0, 2)[3], 0.0f);  // textureLoad out of bounds: zero
  EXPECT_FLOAT_EQ(nearest.at(2, 2)[2], 1.0f);
  EXPECT_FLOAT_EQ(nearest.at(0, 3)[0], 2.0f);
  EXPECT_FLOAT_EQ(nearest.at(0, 3)[1], 1.0f);

  sb.sampler.mag_filter = FilterMode::Linear;
  Image linear = run(*p, 4, 4, {tb, sb});
  // u = 0.375 -> texel 0.75 -> 0.25 between the two centres.
  EXPECT_NEAR(linear.at(1, 1)[0], 0.75f, 1e-5);
  EXPECT_NEAR(linear.at(1, 1)[2], 0.25f, 1e-5);
  EXPECT_NEAR(linear.at(0, 1)[0], 1.0f, 1e-5);  // clamped at the edge

  sb.sampler.address_u = AddressMode::Repeat;
  Image repeat = run(*p, 4, 4, {tb, sb});
  EXPECT_NEAR(repeat.at(0, 1)[0], 0.75f, 1e-5);  // u = 0.125 wraps towards the blue texel
}

TEST(WgslExec, TexturesSampleByBothCoordinatesAndGatherTheirQuad) {
  // red blue / green white
  static const uint8_t texels[16] = {255, 0,   0, 255, 0,   0,   255, 255,
                                     0,   255, 0, 255, 255, 255, 255, 255};
  Binding tb = red_blue_texture();
  tb.texture = TextureRef{texels, 2, 2, 0};
  Binding sb = sampler_at(3);
  auto p = build(
      "@group(0) @binding(2) var t: texture_2d<f32>;\n"
      "@group(0) @binding(3) var s: sampler;\n"
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  let gathered = textureGather(0, t, s, vec2<f32>(0.5, 0.5));\n"
      "  if (px.x >= 4.0) { return gathered; }\n"
      "  return textureSampleLevel(t, s, fract(px * 0.5), 0.0);\n}");
  ASSERT_TRUE(p);
  // Left half: pixel (x, y) samples texel (x % 2, y % 2), so each quad's pixels see them all.
  Image img = run(*p, 8, 4, {tb, sb});
  ASSERT_TRUE(img.result.ok) << img.result.error;
  const float want[4][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {1, 1, 1}};
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const float* w = want[(y % 2) * 2 + x % 2];
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(img.at(x, y)[k], w[k]) << x << "," << y;
    }
  }
  // The red of the four texels round the centre: (0,1), (1,1), (1,0), (0,0).
  const float gathered[4] = {0, 1, 0, 1};
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(img.at(5, 2)[k], gathered[k]) << k;
}

// Column x of a one-row target samples the red, blue texture through `call`.
TEST(WgslExec, SamplersWrapAndClampAtTheEdges) {
  struct Case {
    const char* call;
    AddressMode address;
    FilterMode filter;
    const char* expected;  // r or b per column
  };
  const Case cases[] = {
      // Texel x - 2: texels -2..5 mirror to blue red | red blue | blue red | red blue.
      {"textureSampleLevel(t, s, vec2<f32>((px.x - 2.0) / 2.0, 0.5), 0.0)",
       AddressMode::MirrorRepeat, FilterMode::Nearest, "brrbbrrb"},
      // u = x, clamped to the centres of the edge texels: never blended with the texel across
      // the edge, though the sampler repeats and filters.
      {"textureSampleBaseClampToEdge(t, s, vec2<f32>(px.x - 0.5, 0.5))", AddressMode::Repeat,
       FilterMode::Linear, "rbb"},
  };
  for (const auto& c : cases) {
    auto p = build(std::string("@group(0) @binding(2) var t: texture_2d<f32>;\n"
                               "@group(0) @binding(3) var s: sampler;\n"
                               "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
                               "  return ") +
                   c.call + ";\n}");
    ASSERT_TRUE(p) << c.call;
    Binding tb = red_blue_texture(), sb = sampler_at(3);
    sb.sampler.address_u = c.address;
    sb.sampler.mag_filter = sb.sampler.min_filter = c.filter;
    const uint32_t w = static_cast<uint32_t>(std::strlen(c.expected));
    Image img = run(*p, w, 1, {tb, sb});
    ASSERT_TRUE(img.result.ok) << img.result.error;
    for (uint32_t x = 0; x < w; ++x) {
      EXPECT_NEAR(img.at(x, 0)[0], c.expected[x] == 'r' ? 1.0f : 0.0f, 1e-5) << c.call << " " << x;
      EXPECT_NEAR(img.at(x, 0)[2], c.expected[x] == 'b' ? 1.0f : 0.0f, 1e-5) << c.call << " " << x;
    }
  }
}

TEST(WgslExec, TheInstructionBudgetStopsEndlessLoops) {
  const char* endless[] = {
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> { loop { } return vec4<f32>(1.0); }",
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  var i = 0; while (px.x > 2.0) { i++; } return vec4<f32>(f32(i));\n}",
      "fn spin(x: f32) -> f32 { var y = x; for (;;) { y += 1.0; if (y < 0.0) { break; } } return "
      "y; }\n"
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> { return vec4<f32>(spin(px.x)); }",
  };
  for (const char* src : endless) {
    auto p = build(src);
    ASSERT_TRUE(p);
    Image img = run(*p, 64, 64, {}, 100000);
    EXPECT_FALSE(img.result.ok) << src;
    EXPECT_TRUE(img.result.out_of_budget);
    EXPECT_NE(img.result.error.find("instruction budget"), std::string::npos);
    // The stop names the loop that was running.
    ASSERT_TRUE(img.result.stopped_at.has_value()) << src;
    std::string full = std::string(kHarness) + src;
    std::string at = full.substr(img.result.stopped_at->offset, img.result.stopped_at->length);
    EXPECT_TRUE(at == "loop" || at == "while" || at == "for") << at;
  }
  // The whole pass has a budget too: many groups that each stay under theirs.
  {
    auto slow = build(
        "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
        "  var s = 0.0; for (var i = 0; i < 200; i++) { s += 1.0; } return vec4<f32>(s);\n}");
    ASSERT_TRUE(slow);
    std::vector<float> out(64 * 64 * 4);
    PassDesc d;
    d.target_width = d.width = 64;
    d.target_height = d.height = 64;
    d.out = out.data();
    d.out_stride = 64 * 4;
    d.pass_budget = 50000;
    auto r = run_fragment(*slow, "vs", "fs", {}, d);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.out_of_budget);
    d.pass_budget = 0;
    EXPECT_TRUE(run_fragment(*slow, "vs", "fs", {}, d).ok);
  }
  // A long but finite loop passes with the default budget.
  auto p = build(
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  var s = 0.0; for (var i = 0; i < 1000; i++) { s += 1.0; } return vec4<f32>(s);\n}");
  ASSERT_TRUE(p);
  Image img = run(*p, 16, 16);
  ASSERT_TRUE(img.result.ok) << img.result.error;
  EXPECT_FLOAT_EQ(img.at(5, 5)[0], 1000.0f);
}

TEST(WgslExec, NumericEdgeCasesDoNotTrap) {
  auto p = build(
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  let zero = i32(px.x) - 3;\n"
      "  let big = -2147483647 - 1;\n"
      "  let nan = sqrt(-1.0 - px.x);\n"
      "  return vec4<f32>(f32(big / (zero - 1)), f32(10 % zero), f32(i32(nan)), f32(u32(-1.0e20 * "
      "px.x)));\n}");
  ASSERT_TRUE(p);
  Image img = run(*p, 8, 2);
  ASSERT_TRUE(img.result.ok);
  const float* v = img.at(3, 0);
  EXPECT_FLOAT_EQ(v[0], -2147483648.0f);  // INT_MIN / -1 gives INT_MIN
  EXPECT_FLOAT_EQ(v[1], 0.0f);            // remainder by zero
  EXPECT_FLOAT_EQ(v[2], 0.0f);            // NaN converts to 0
  EXPECT_FLOAT_EQ(v[3], 0.0f);            // negative saturates to 0
}

}  // namespace

namespace {

// Hostile input: every truncation and a few thousand byte mutations of a
// valid module either compile or give an error with a span inside the text;
// those that compile also run.
TEST(WgslRobustness, MutatedSourcesNeverCrash) {
  const std::string base =
      std::string(kHarness) +
      "struct S { a: f32, v: array<vec2<f32>, 3>, }\n"
      "fn helper(x: f32) -> f32 { var s = S(x, array<vec2<f32>, 3>()); s.v[u32(x) % 3u].y = x;"
      " return s.v[1].y + dpdx(x); }\n"
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  var acc = 0.0;\n"
      "  for (var i = 0; i < 4; i++) { if (i == 2) { continue; } acc += helper(f32(i) * uv.x); }\n"
      "  switch i32(px.x) { case 1: { acc = -acc; } default: {} }\n"
      "  return vec4<f32>(acc, uv, 1.0 / acc);\n}\n";
  // Pointers, abstract vectors, constant folding and the bit, packing and texture built-ins.
  const std::string newer =
      std::string(kHarness) +
      "@group(0) @binding(2) var t: texture_2d<f32>;\n@group(0) @binding(3) var s: sampler;\n"
      "fn tap(tx: texture_2d<f32>, sm: sampler, p: vec2<f32>) -> vec4<f32> {"
      " return textureSampleLevel(tx, sm, p, 0.0, vec2<i32>(1, -2)); }\n"
      "fn halve(x: ptr<function, vec2<f32>>, k: i32) { (*x)[k % 2] *= 0.5; x.y += 0x1p-2; }\n"
      "const K = vec3(1, 2, 3) * 2 - min(4, 5);\n"
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  var v = vec2(uv.x, 1.0); halve(&v, i32(px.x)); let q = &v;\n"
      "  let b = extractBits(u32(px.x) << 3u, 2u, 5u) ^ insertBits(7u, u32(px.y), 1u, 3u);\n"
      "  let f = frexp(v.x + 1.5); let m = modf(vec2<f32>(px.y, -px.x));\n"
      "  let w = unpack4x8snorm(pack4x8unorm(vec4(uv, 0.5, 1))) + vec4<f32>(K.xyz, 1.0);\n"
      "  let c = countLeadingZeros(b) + reverseBits(b) + u32(firstLeadingBit(-i32(b)));\n"
      "  return vec4<f32>(q.x + f.fract + f32(f.exp), m.whole.y, f32(c & 255u), w.z) + tap(t, s, "
      "uv);\n}\n";
  auto check = [&](const std::string& src) {
    auto r = compile(src);
    if (auto* e = std::get_if<Error>(&r)) {
      ASSERT_FALSE(e->message.empty());
      for (const Span& s : e->spans) ASSERT_LE(s.offset + s.length, src.size() + 1) << src;
      return;
    }
    const auto& p = *std::get<std::shared_ptr<const Program>>(r);
    if (has_entry_point(p, "vs", Stage::Vertex) && has_entry_point(p, "fs", Stage::Fragment))
      run(p, 9, 3, {}, 200000, 1);
  };
  ASSERT_TRUE(build(newer.substr(std::string(kHarness).size())));
  for (const std::string& b : {base, newer})
    for (size_t n = 0; n <= b.size(); n += 7) check(b.substr(0, n));
  uint64_t seed = 12345;
  auto rnd = [&](uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % m;
  };
  const char alphabet[] = "(){}[]<>;:,.=+-*/%&|^!~@_ aZ09xfiu\n\"'\\\x80\xff";
  for (int i = 0; i < 6000; ++i) {
    std::string s = i % 2 ? newer : base;
    int edits = 1 + static_cast<int>(rnd(3));
    for (int k = 0; k < edits; ++k) {
      size_t at = rnd(s.size());
      switch (rnd(3)) {
        case 0:
          s[at] = alphabet[rnd(sizeof(alphabet) - 1)];
          break;
        case 1:
          s.erase(at, 1 + rnd(8));
          break;
        default:
          s.insert(at, s.substr(rnd(s.size()), rnd(12)));
          break;
      }
    }
    check(s);
  }
}

}  // namespace

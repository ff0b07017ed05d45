/*
 * Exercises the WGSL front end and its software renderer through their public calls: compile and
 * parse return either an Error or a Program or Module, and run_fragment draws a rectangle of a
 * target with one vertex and one fragment entry point. Error tests feed short modules to err_text
 * and compare a substring of the message and the 1-based line and column of its first span.
 * Execution tests append a `shade` function to kHarness through build, draw with run into an Image
 * filled with -7 beforehand, and check chosen pixels, so an untouched component reads -7. A final
 * test truncates and mutates two valid modules and requires only that each either compiles and
 * runs or reports an error with spans inside the text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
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

// Compiles the harness followed by the test's source, so `fs` can call the `shade` that source
// defines. A compile error becomes a non-fatal failure showing the message and the source, and
// nullptr comes back: callers either ASSERT_TRUE the result or, as the colour table does, skip the
// case and go on.
std::shared_ptr<const Program> build(const std::string& user) {
  // The harness comes first, so error spans and the stopped_at offsets of a run count from the
  // start of the harness; the budget test rebuilds the same combined string to read them back.
  auto r = compile(std::string(kHarness) + user);
  if (auto* e = std::get_if<Error>(&r)) {
    ADD_FAILURE() << "compile failed: " << e->text() << "\n" << user;
    return nullptr;
  }
  // Reached only when the variant does not hold an Error, so this get cannot throw.
  return std::get<std::shared_ptr<const Program>>(r);
}

// One drawn target: w by h pixels of four floats each, row after row, with the outcome of the pass
// kept beside them.
struct Image {
  uint32_t w = 0, h = 0;
  std::vector<float> px;
  PassResult result;
  // Points at the first of the pixel's four floats, at index (y * w + x) * 4; in an 8-wide image
  // pixel (3, 1) starts at float 44.
  const float* at(uint32_t x, uint32_t y) const { return &px[(y * w + x) * 4]; }
};

// Draws the whole w by h target with the harness entry points and the given bindings into the
// returned Image. budget goes to PassDesc::budget unchanged; threads 0 is passed on as it is,
// leaving its meaning to run_fragment.
Image run(const Program& p, uint32_t w, uint32_t h, std::vector<Binding> b = {},
          uint64_t budget = 1'000'000, uint32_t threads = 0) {
  Image img;
  img.w = w;
  img.h = h;
  // Every component starts at -7 so tests can recognise a pixel the pass never wrote by that
  // value; size_t{w} makes the product 64-bit before it is multiplied.
  img.px.assign(size_t{w} * h * 4, -7.0f);
  PassDesc d;
  d.target_width = w;
  d.target_height = h;
  // The rectangle asked for equals the target; d.x and d.y are not set here, so the rectangle
  // starts wherever a fresh PassDesc puts it.
  d.width = w;
  d.height = h;
  d.out = img.px.data();
  // The stride counts floats, four per pixel, so rows follow each other without padding.
  d.out_stride = size_t{w} * 4;
  d.budget = budget;
  d.threads = threads;
  // The entry names are fixed, so a module compiled without the harness must name its stages `vs`
  // and `fs` to be drawn by this helper.
  img.result = run_fragment(p, "vs", "fs", b, d);
  return img;
}

// Compiles src and returns the full error text, causes included, or the string "<no error>" when
// compilation succeeds; expectations compare against that string rather than an empty one.
std::string err_text(const std::string& src, Location* loc = nullptr) {
  auto r = compile(src);
  auto* e = std::get_if<Error>(&r);
  if (!e) return "<no error>";
  // loc is filled only when asked for and when the error carries a span; locate turns the first
  // span into a line and column, otherwise loc keeps its default.
  if (loc && !e->spans.empty()) *loc = locate(src, e->spans[0]);
  return e->text();
}

// A module and the error it gets (line 0: none), placed at line and column.
struct ErrorCase {
  // Kept as C strings, so a case built from a std::string must outlive the expect_errors call; the
  // loops further down build a one-element array inside the iteration that owns the strings.
  const char* src;
  // Searched for as a substring, so a prefix of a long message is enough, and an empty string
  // matches any text.
  const char* contains;
  uint32_t line, column;
};

// Checks every case with non-fatal expectations, so one run lists all failing cases, each with its
// source and the text actually produced.
void expect_errors(std::span<const ErrorCase> cases) {
  for (const auto& c : cases) {
    Location loc;
    std::string t = err_text(c.src, &loc);
    // A valid case only has to compile; its contains, line and column are not looked at.
    if (c.line == 0) {
      EXPECT_EQ(t, "<no error>") << c.src;
      continue;
    }
    // The message and the place are checked separately, so a span that moves is reported even when
    // the message still matches.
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
      // ... nor after a loop has ended.
      {"fn f() { while (false) {} break; }", "`break` outside", 1, 27},
      {"fn f() { for (var i = 0; i < 1; i++) {} break; }", "`break` outside", 1, 41},
      {"fn f() { loop { break; } break; }", "`break` outside", 1, 26},
      {"fn f() { for (;false;) {} continue; }", "`continue` outside", 1, 27},
      {"fn f() -> f32 { return g(); }\nfn g() -> f32 { return f(); }", "recursion", 2, 24},
      {"fn f() -> u32 { return -1; }", "cannot be represented as `u32`", 1, 24},
      {"fn f() { let x = 1.0 && true; }", "cannot apply `&&`", 1, 18},
      {"fn f() -> f32 { return unknown_fn(1.0); }", "unknown function `unknown_fn`", 1, 24},
      {"fn f() -> f32 { return Abs(-1.0); }", "unknown function `Abs`", 1, 24},  // names are exact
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
      // ... and where the callee writes through both pointers it was passed.
      {"fn w2(p: ptr<function, f32>, q: ptr<function, f32>) { *p = 1.0; *q = 2.0; }\n"
       "fn mid(a: ptr<function, f32>, b: ptr<function, f32>, c: ptr<function, f32>) { w2(c, b); "
       "let r = *a; }\n"
       "fn f() { var x = 0.0; var y = 0.0; mid(&x, &y, &x); }",
       "arguments 1 and 3 of `mid` point into the same variable", 3, 36},
      // ... and where one pointer the caller was passed goes twice to a callee that writes.
      {"fn w2(p: ptr<function, f32>, q: ptr<function, f32>) { *p = 1.0; *q = 2.0; }\n"
       "fn mid(a: ptr<function, f32>) { w2(a, a); }\n"
       "fn f() { var x = 0.0; mid(&x); }",
       "arguments 1 and 2 of `w2` point into the same variable", 2, 33},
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
      // Operands of two concrete scalar types never meet, whichever comes first.
      {"fn f() { let v = vec2<i32>(1) + vec2<f32>(1.0); }",
       "cannot apply `+` to `vec2<i32>` and `vec2<f32>`", 1, 18},
      {"fn f() { let v = vec2<f32>(1.0) + vec2<i32>(1); }",
       "cannot apply `+` to `vec2<f32>` and `vec2<i32>`", 1, 18},
      {"fn f() { let v = 1i == 1u; }", "cannot apply `==` to `i32` and `u32`", 1, 18},
      {"fn f() { let v = 1u == 1i; }", "cannot apply `==` to `u32` and `i32`", 1, 18},
      {"fn f() { let v = 1.0f < 1i; }", "cannot apply `<` to `f32` and `i32`", 1, 18},
      {"fn f() { let v = 1i < 1.0f; }", "cannot apply `<` to `i32` and `f32`", 1, 18},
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
      {"fn f() { let x = 0xp1; }", "invalid hexadecimal literal", 1, 18},
      {"fn f() { let x = 0x.p1; }", "invalid hexadecimal literal", 1, 18},
      {"fn f() { let x = 1.5i; }", "a float literal cannot have an integer suffix", 1, 18},
      {"fn f() { let x = 0x1p1u; }", "a float literal cannot have an integer suffix", 1, 18},
      {"fn f() { let x = 1h; }", "f16 is not supported", 1, 18},
      {"fn f() { let x = 4294967296u; }", "cannot be represented as `u32`", 1, 18},
      {"fn f() { let x = 2147483648i; }", "cannot be represented as `i32`", 1, 18},
      {"fn f() { let x = 1e39f; }", "cannot be represented as `f32`", 1, 18},
      {"fn f() { let x = 12ab; }", "invalid numeric literal", 1, 18},
      {"fn f() { let x = 1e; }", "invalid numeric literal", 1, 18},
      {"fn f() { let x = 007; }", "leading zeros", 1, 18},
      {"fn f() { let x = 0x11111111111111111; }", "integer literal is too large", 1, 18},
      {"fn f() { let x = 281474976710656; }", "integer literal is too large", 1, 18},
      {"fn f() { let x = 1 $ 2; }", "unexpected character `$`", 1, 20},
      {"fn f() { let m = mat2x2<f32>() * vec2<i32>(1, 2); }",
       "cannot apply `*` to `mat2x2<f32>` and `vec2<i32>`", 1, 18},
      {"fn f() { let m = mat2x2<f32>() + mat3x3<f32>(); }", "cannot apply `+`", 1, 18},
      {"fn f() { let m = mat2x2<f32>() / 2.0; }", "cannot apply `/`", 1, 18},
      {"fn f() { let m = mat2x2<f32>() * true; }", "cannot apply `*`", 1, 18},
      // Declarations and statements the grammar refuses.
      {"enable f16;", "extension `f16` is not supported", 1, 8},
      {"requires readonly_and_readwrite_storage_textures, packed_4x8_integer_dot_product;\n"
       "diagnostic(off, derivative_uniformity);\nfn f() {}",
       "", 0, 0},
      {"struct S {}", "a struct must have at least one member", 1, 8},
      {"struct S { a: f32, a: i32 }", "redefinition of struct member `a`", 1, 20},
      {"fn f(a: f32, a: f32) {}", "redefinition of parameter `a`", 1, 14},
      {"const c: f32;", "a `const` declaration needs an initializer", 1, 7},
      {"var<private> v;", "a declaration needs a type or an initializer", 1, 14},
      {"fn f() { let x; }", "`let` declaration needs an initializer", 1, 14},
      {"fn f() { var x; }", "a declaration needs a type or an initializer", 1, 14},
      {"fn f() { var<private> x: f32; }", "must be in the `function` address space", 1, 10},
      {"fn f() { var<function> x: f32; x = 1.0; }", "", 0, 0},
      {"@vertex struct S { a: f32 }", "attributes are not allowed here", 1, 1},
      {"fn f() { loop { break if true; } }", "`break if` must be the last statement", 1, 23},
      {"fn f() { let x: loop = 1; }", "expected a type, found keyword", 1, 17},
      {"fn f() { let x = 1 + loop; }", "expected an expression, found keyword", 1, 22},
      {"fn f() { let if = 1; }", "expected a variable name, found keyword", 1, 14},
      {"fn f() { var a = 1; a = --a; }", "unexpected `--`", 1, 25},
      {"fn f() { let a = true && false || true; }", "mixing `&&` and `||` needs parentheses", 1,
       32},
      {"fn f() { let a = 1 ^ 2 & 3; }", "mixing `^` and `&` needs parentheses", 1, 24},
      {"fn f() { let a = 1 == 2 & true; }", "the operands of `&` need parentheses", 1, 25},
      {"fn f() { let a = 1 + 2 >> 1u; }", "the operands of `>>` need parentheses", 1, 24},
      {"fn f() -> f32 { @diagnostic(off) { } return 1.0; }",
       "`@diagnostic` takes a severity and a rule name", 1, 17},
      {"fn f() { let x = \"a\"; }", "unexpected character `\"`", 1, 18},
      {"fn f() { let a\xff = 1; }", "invalid UTF-8", 1, 15},
      {"fn f() { let \xc3\xa9 = 0.5; let \xce\xb1\xce\xb2 = \xc3\xa9; }", "", 0, 0},
      {"fn f() { let \xe2\x88\x91 = 1; }", "unexpected character", 1, 14},
      {"fn f() {\xe2\x80\xa8let a\xc2\x85= 1; }", "", 0, 0},  // Unicode blanks
      {"fn\vf()\f{\r\n\tlet a\v=\f1; }", "", 0, 0},           // every ASCII blank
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
  // The array converts to the span parameter with its length, so a row can be added without any
  // count to update.
  expect_errors(cases);
}

// Each refusal of the checker, with its message and where it points.
TEST(WgslErrors, EveryCheckerRefusalNamesItsCauseAndPlace) {
  // Several expected messages stop mid-word: since expect_errors looks for a substring, the prefix
  // pins the message down. Array sizes show the edge of a limit: a function variable of 16384
  // `f32` elements compiles while 16385 is too large. A `const` of type abstract-float used as an
  // index is refused like a float literal, at the index itself.
  const ErrorCase cases[] = {
      {"fn f() { let a = !1.0; }", "cannot apply this operator to `abstract-float`", 1, 18},
      {"fn f() { let a = 1.0; let b = *a; }", "`*` needs a pointer, found `f32`", 1, 31},
      {"fn f() { var a = 1.0; a++; }", "`++` and `--` need an integer variable, found `f", 1, 23},
      {"@group(0, 1) @binding(0) var t: texture_2d<f32>;",
       "`@group` and `@binding` take one argument", 1, 30},
      {"@fragment fn f(@location() a: f32) -> @location(0) vec4<f32> { return vec4(a); }",
       "`@location` needs one argument", 1, 16},
      {"fn f() { let a = array(); }", "`array()` needs elements or a type", 1, 18},
      {"fn f() { let a = bitcast<f32, u32>(1u); }", "expected `>`, found `u32`", 1, 31},
      {"fn f() { loop { continuing { break; } } }",
       "`break` is not allowed in a `continuing` block; ", 1, 30},
      {"fn f() { continue; }", "`continue` outside of a loop", 1, 10},
      {"fn f() { loop { continuing { continue; } } }",
       "`continue` is not allowed in a `continuing` bloc", 1, 30},
      {"fn f() -> vec3<f32> { return cross(vec2<f32>(), vec2<f32>()); }",
       "`cross` needs `vec3<f32>` arguments", 1, 30},
      {"fn f() -> f32 { return determinant(mat2x3<f32>()); }",
       "`determinant` needs a square matrix", 1, 24},
      {"@vertex fn f() -> @builtin(position) vec4<f32> { discard; }",
       "`discard` is only allowed in fragment shaders", 1, 50},
      {"fn f() -> vec2<f32> { return mix(vec2<f32>(), vec2<f32>(), vec3<f32>()); }",
       "`mix` factor must be `f32` or `vec2<f32>`", 1, 60},
      {"fn f() -> f32 { return normalize(1.0); }", "`normalize` needs a vector", 1, 24},
      {"fn f() -> f32 { return reflect(1.0, 2.0); }", "`reflect` needs vectors", 1, 24},
      {"fn f() -> f32 { return refract(1.0, 2.0, 0.5); }", "`refract` needs vectors", 1, 24},
      {"fn f() -> f32 { loop { continuing { return 1.0; } } }",
       "`return` is not allowed in a `continuing` block", 1, 37},
      {"fn f() -> f32 { return select(1.0, 2.0, 1); }",
       "`select` condition must be `bool` or a matching ", 1, 41},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\nfn f() -> vec2<u32> { return "
       "textureDimensions(t, 1.0); }",
       "`textureDimensions` level must be an integer", 2, 51},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\nfn f() -> vec2<u32> { return "
       "textureDimensions(); }",
       "`textureDimensions` takes a texture and an optio", 2, 30},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\nfn f() -> vec4<f32> { return textureLoad(t, "
       "vec2<f32>(), 0); }",
       "`textureLoad` coordinates must be `vec2<i32>` or", 2, 45},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\nfn f() -> vec4<f32> { return textureLoad(t, "
       "vec2<i32>(), 0.0); }",
       "`textureLoad` level must be an integer", 2, 58},
      {"fn f() { let a = ~1.0; }", "cannot apply this operator to `abstract-float`", 1, 18},
      {"@fragment fn f(@location(0) a: bool) -> @location(0) vec4<f32> { return vec4(0.0); }",
       "a `@location` value must be a numeric scalar or ", 1, 29},
      {"fn f(x: i32) { switch x { case x: {} default: {} } }",
       "a case selector must be a constant integer", 1, 32},
      {"fn f() { if (1) {} }", "a condition must be `bool`, found `abstract-int`", 1, 13},
      {"fn f() -> texture_2d<f32> {}", "a function cannot return `texture_2d<f32>`", 1, 11},
      {"fn g() {}\nfn f() { let a = g(); }", "a function without a result has no value", 2, 18},
      {"fn f() { var a = 1.0; const p = &a; }", "a pointer cannot be a constant", 1, 33},
      {"fn f(p: ptr<function, texture_2d<f32>>) {}", "a pointer cannot point to `texture_2d<f32>`",
       1, 23},
      {"fn f() { var a = 1.0; let b = &a + 1.0; }", "a pointer is used through `*`", 1, 31},
      {"fn f(x: i32) { switch x { default: {} case 1, default: {} } }",
       "a switch may have only one default clause", 1, 39},
      {"fn f(x: f32) { switch x { default: {} } }",
       "a switch selector must be `i32` or `u32`, found ", 1, 23},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\nfn "
       "f() -> vec4<f32> { return textureSample(t, s, vec2<f32>(), vec2<i32>(8, 0)); }",
       "a texture offset component must be between -8 an", 3, 63},
      {"var a: f32;", "a module-scope variable needs the `private` or `", 1, 5},
      {"@group(0) var t: texture_2d<f32>;", "a resource variable needs `@group` and `@binding", 1,
       15},
      {"@group(0) @binding(0) var<private> t: texture_2d<f32>;",
       "a texture or sampler cannot have an address spac", 1, 36},
      {"@group(0) @binding(0) var<uniform> u: f32 = 1.0;",
       "a uniform variable cannot have an initializer", 1, 45},
      {"fn f() { let a = textureSample; }", "no definition in scope for identifier: `textureS", 1,
       18},
      {"@vertex fn f() -> vec4<f32> { return vec4<f32>(); }",
       "the result of an entry point needs a `@builtin` ", 1, 19},
      {"@vertex fn f() {}", "a vertex entry point must return a position", 1, 12},
      {"alias A = B;", "unknown type `B`", 1, 11},
      {"fn f() { let a = array<f32, 0>(); }", "an array's element count must be a positive inte", 1,
       29},
      {"fn f() { let a = vec2<f32>(); let b = a[1.0]; }", "an index must be an integer", 1, 41},
      {"fn f() { let a = vec2<f32>(); let b = a[true]; }", "an index must be an integer", 1, 41},
      {"fn f() { let a = 1.0; let b = a[0]; }", "cannot index a value of type `f32`", 1, 31},
      {"fn f() { var a = vec2<f32>(); let p = &a.x; }",
       "cannot take the address of a vector component", 1, 39},
      {"fn f() { let a = 2147483647 * 2147483647 * 4; }", "constant integer overflow", 1, 18},
      {"fn f() { let a = 1 / 0; }", "integer division by zero", 1, 18},
      {"fn f() { let a = 1 << 70; }", "shift amount out of range", 1, 18},
      {"@group(0) @binding(0) var<storage> b: f32;", "storage buffers are not supported", 1, 36},
      {"var<workgroup> w: f32;", "workgroup variables are not supported", 1, 16},
      {"fn f() { let a = atomicLoad(1); }", "atomics are not supported", 1, 18},
      {"fn f() { let a = vec2<f32>().xq; }", "invalid swizzle `xq` for `vec2<f32>`", 1, 18},
      {"fn f() { let m = mat2x2<i32>(); }", "matrices must have `f32` elements", 1, 18},
      {"@group(0) @binding(0) var t: texture_2d<u32>;",
       "only `texture_2d<f32>` textures are supported", 1, 30},
      {"fn f() -> f32 { return f(); }", "recursion is not allowed (`f` calls itself)", 1, 24},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\nfn f() { let a = t; }",
       "textures and samplers cannot be stored", 2, 18},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\nfn f() { var a = t; }",
       "this value cannot be stored in a variable", 2, 18},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\nfn f() { let a = t + 1; }",
       "textures and samplers cannot be used in expressi", 2, 18},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\nfn f() -> f32 { return abs(t); }",
       "textures and samplers can only be passed to text", 2, 24},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\nfn "
       "f() -> vec4<f32> { return textureGather(4, t, s, vec2<f32>()); }",
       "the component of `textureGather` must be 0, 1, 2", 3, 44},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\nfn "
       "f(c: i32) -> vec4<f32> { return textureGather(c, t, s, vec2<f32>()); }",
       "the component of `textureGather` must be a const", 3, 50},
      {"fn f() { var a: array<f32, 100000000>; }", "array is too large", 1, 17},
      {"fn f() { var a: array<f32, 16385>; }", "array is too large", 1, 17},
      {"fn f() { var a: array<f32, 16384>; }", "", 0, 0},
      {"fn f() { const a = 1.5; let b = array<f32, 2>()[a]; }", "an index must be an integer", 1,
       49},
      {"@group(0) @binding(1000000) var t: texture_2d<f32>;", "invalid binding number", 1, 33},
      {"struct S { a: f32 }\nfn f() { let a = S(1.0).b; }", "struct `S` has no member `b`", 2, 18},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\nfn f() { let a = t.x; }",
       "`texture_2d<f32>` has no member `x`", 2, 18},
      {"@group(0) @binding(0) var s: sampler;\nfn f() { let a = s.x; }",
       "`sampler` has no member `x`", 2, 18},

      // Types, counts and entry-point inputs.
      {"var<private> a: i32<f32>;", "expected `;`, found `<`", 1, 20},
      {"var<private> a: vec2<bool, f32>;", "expected `>`, found `f32`", 1, 28},
      {"var<private> a: vec2<vec2<f32>>;", "`vec2<f32>` is not a valid element type for a vector",
       1, 22},
      {"var<private> a: mat2x2h;", "f16 is not supported", 1, 17},
      {"var<private> a: vec2h;", "f16 is not supported", 1, 17},
      {"var<private> a: f16;", "f16 is not supported", 1, 17},
      {"struct S { t: sampler, }", "struct member `t` cannot have type `sampler`", 1, 12},
      {"fn f(p: ptr<workgroup, f32>) {}",
       "pointers into the `workgroup` address space are not supporte", 1, 9},
      {"fn f(p: ptr<function, f32, read>) {}",
       "a `function` pointer has the access mode `read_write`", 1, 9},
      {"fn f(p: ptr<uniform, f32, read_write>) {}",
       "a `uniform` pointer has the access mode `read`", 1, 9},
      {"alias A = A;", "alias `A` refers to itself", 1, 11},
      {"fn f() { var a: array<f32, 2.5>; }", "expected a constant integer expression", 1, 28},
      {"fn f() { var a: array<f32, -1>; }", "an array's element count must be a positive integer",
       1, 28},
      {"fn f(x: u32) { var a: array<f32, x>; }", "expected a constant integer expression", 1, 34},
      {"var<private> a: array<f32, 2.0>;", "expected a constant integer expression", 1, 28},
      {"@group(0) @binding(1.0) var t: texture_2d<f32>;", "expected a constant integer expression",
       1, 20},
      {"var<private> a: array<f32, 2u>; var<private> b: array<f32, 3i>; const N = 2; var<private> "
       "c: array<f32, N * 2>;",
       "", 0, 0},
      {"@fragment fn f(@location(0.0) a: f32) -> @location(0) vec4<f32> { return vec4(a); }",
       "expected a constant integer expression", 1, 26},
      {"@fragment fn f(@builtin(position) p: vec2<f32>) -> @location(0) vec4<f32> { return vec4(p, "
       "0.0, 1.0); }",
       "builtin `position` must have type `vec4<f32>`, found `vec2<f", 1, 35},
      {"@fragment fn f(@builtin(front_facing) p: u32) -> @location(0) vec4<f32> { return "
       "vec4(1.0); }",
       "builtin `front_facing` must have type `bool`, found `u32`", 1, 39},
      {"@fragment fn f(a: f32) -> @location(0) vec4<f32> { return vec4(a); }",
       "parameter `a` of an entry point needs a `@builtin` or `@loca", 1, 16},
      {"struct I { a: f32, }\n@fragment fn f(i: I) -> @location(0) vec4<f32> { return vec4(i.a); }",
       "struct member `a` of an entry point needs a `@builtin` or `@", 2, 16},

      // Calls with the wrong arguments.
      {"fn f() { let a = extractBits(1.5, 0u, 2u); }", "`extractBits` needs integers", 1, 18},
      {"fn f() { let a = insertBits(1.5, 2.5, 0u, 2u); }", "`insertBits` needs integers", 1, 18},
      {"fn f() { let a = countOneBits(1.5); }", "`countOneBits` needs integers", 1, 18},
      {"fn f() { let a = extractBits(1u, 1.5, 2u); }", "cannot convert `abstract-float` to `u32`",
       1, 34},
      {"fn g(x: f32) -> f32 { return x; }\nfn f() -> f32 { return g(1.0, 2.0); }",
       "function `g` takes 1 arguments, got 2", 2, 24},
      {"fn g(x: f32) -> f32 { return x; }\nfn f() -> f32 { return g(); }",
       "function `g` takes 1 arguments, got 0", 2, 24},
      {"fn g(x: i32) -> f32 { return 1.0; }\nfn f() -> f32 { return g(1.5); }",
       "cannot convert `abstract-float` to `i32`", 2, 26},
      {"@fragment fn f() -> @location(0) vec4<f32> { return vec4<f32>(); }\nfn g() { let a = "
       "f(); }",
       "entry point `f` cannot be called", 2, 18},
      {"fn f() -> f32 { return clamp(1.0, 2.0); }", "`clamp` takes 3 arguments, got 2", 1, 24},
      {"fn f() -> f32 { return sqrt(1.0, 2.0); }", "`sqrt` takes 1 arguments, got 2", 1, 24},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "fn f() -> vec4<f32> { return textureSampleLevel(t, s, vec2<f32>()); }",
       "`textureSampleLevel` takes 4 or 5 arguments, got 3", 3, 30},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "fn f() -> vec4<f32> { return textureSampleBaseClampToEdge(t, s, vec2<f32>(), "
       "vec2<i32>()); }",
       "`textureSampleBaseClampToEdge` takes 3 arguments, got 4", 3, 30},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "fn f() -> vec4<f32> { return textureSample(s, t, vec2<f32>()); }",
       "`textureSample` needs a texture as argument 1", 3, 30},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n"
       "fn f() -> vec4<f32> { return textureSample(t, t, vec2<f32>()); }",
       "`textureSample` needs a sampler as argument 2", 3, 30},
      {"fn f() { let a = 1.0 / 0.0; }", "constant expression is not finite", 1, 18},
      {"fn f() { let a = 1.0 % 0.0; }", "constant expression is not finite", 1, 18},
      {"fn f() { let a = 1e300 * 1e300; }", "cannot be represented as `f32`", 1, 18},
  };
  // After the table, every vector and matrix spelling is tried in three places a type name can
  // appear.
  expect_errors(cases);
  // Every vector and matrix name, shorthand or with its template, in functions, at module scope
  // and as a constructor.
  std::vector<std::string> shapes = {"vec2f", "vec3i", "vec4u", "vec3<bool>"};
  // For each size n from 2 to 4: three templated vectors, and for each row count from 2 to 4 the
  // `f` shorthand and the `<f32>` form of a matrix; with the four fixed names that gives 4 + 3 *
  // (3 + 3 * 2) = 31 spellings.
  for (char n = '2'; n <= '4'; ++n) {
    for (const char* e : {"<f32>", "<i32>", "<u32>"}) shapes.push_back(std::string("vec") + n + e);
    for (char r = '2'; r <= '4'; ++r)
      for (const char* e : {"f", "<f32>"}) shapes.push_back(std::string("mat") + n + 'x' + r + e);
  }
  // scope is copied per iteration and every replacement works on a further copy, so the
  // placeholder stays at one index for every name.
  for (std::string scope :
       {"fn f() { var a: T; }", "var<private> a: T;", "fn f() { let a = T(); }"}) {
    // The placeholder's index, 16 in the first two scopes, is the error column minus one: an
    // unknown name there is reported at column 17.
    const size_t at = scope.find('T');
    for (const std::string& name : shapes)
      EXPECT_EQ(err_text(std::string(scope).replace(at, 1, name)), "<no error>") << name;
    // In the constructor form an unknown name is parsed as a call, so the unknown-type message
    // expected below would not appear.
    if (scope.find("T()") != std::string::npos) continue;  // a call: refused as a function
    // Near misses of valid shapes: a size outside 2 to 4, a wrong element letter, a doubled
    // suffix, a wrong separator, a wrong prefix.
    for (const char* name : {"mat1x2f", "mat2x5f", "mat5x2f", "mat2x2q", "mat2x2ff", "mat2y2f",
                             "max2x2f", "vec5f", "vec2q"}) {
      const std::string src = std::string(scope).replace(at, 1, name),
                        want = std::string("unknown type `") + name + "`";
      // One-element array whose pointers refer to src and want, which live for the rest of this
      // iteration.
      const ErrorCase c[] = {{src.c_str(), want.c_str(), 1, static_cast<uint32_t>(at + 1)}};
      expect_errors(c);
    }
  }
  // Every other kind of texture is named as unsupported, its template arguments parsed.
  for (std::string kind :
       {"texture_1d<f32>", "texture_2d_array<f32>", "texture_3d<f32>", "texture_cube<f32>",
        "texture_cube_array<f32>", "texture_multisampled_2d<f32>",
        "texture_storage_1d<rgba8unorm, write>", "texture_storage_2d<rgba8unorm, write>",
        "texture_storage_2d_array<r32float, read>", "texture_storage_3d<rgba8unorm, write>",
        "texture_depth_2d", "texture_depth_2d_array", "texture_depth_cube",
        "texture_depth_cube_array", "texture_depth_multisampled_2d", "texture_external",
        "sampler_comparison"}) {
    // The message names the kind without its template arguments; when there is no `<`, find gives
    // npos and substr keeps the whole name, as for texture_depth_2d.
    const std::string src = "@group(0) @binding(0) var t: " + kind + ";",
                      want = "type `" + kind.substr(0, kind.find('<')) + "` is not supported";
    // The declaration prefix is 29 characters long, so the type always starts at column 30.
    const ErrorCase c[] = {{src.c_str(), want.c_str(), 1, 30}};
    expect_errors(c);
  }
}

// Every word WGSL sets aside is refused as a name, wherever a name goes.
TEST(WgslErrors, EveryReservedWordIsRefusedAsAName) {
  // Space-separated, ending in a space; each word is tried as a `let` name and as a struct member
  // name.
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
  // Extraction skips whitespace, so the trailing space yields no empty word.
  std::istringstream in(words);
  for (std::string w; in >> w;) {
    for (const std::string& src :
         {"fn f() { let " + w + " = 1; }", "struct S { " + w + ": f32, }"}) {
      const std::string t = err_text(src.c_str());
      // Only the message is checked here; positions of reserved-word errors are checked in the
      // next test's table.
      EXPECT_NE(t.find("`" + w + "` is a reserved word"), std::string::npos) << src << ": " << t;
    }
  }
}

// Valid modules that once were refused, and invalid ones that once were accepted.
TEST(WgslErrors, LanguageRulesRefuseWhatWgslRefuses) {
  // Reserved words are refused at the name itself, `mod` as a function name at column 4 and `type`
  // as a parameter at column 6, while names that only contain one or differ in case compile. Bit
  // ranges are checked only when offset and count are both constant: 30 + 3 = 33 bits is refused,
  // 0 + 32 is accepted, and a `let` offset is not checked. Module-scope declarations may be used
  // before they appear; only a cycle such as `A = B + 1`, `B = A` is refused, at the second
  // declaration.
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
      // A function's name is no type, in a function's own declarations either.
      {"struct S { x: f32 }\nfn g() {}\nfn f() { var a: g; }", "`g` is not a type", 3, 17},
      {"struct S { x: f32 }\nfn g() {}\nfn f() { let a = array<g, 1>(); }", "`g` is not a type", 3,
       24},
      // ... only when both are constant: a `let` is not, whatever it was made from.
      {"fn f(x: u32) { let o = 30u; let c = 3u; let a = extractBits(x, o, c) + insertBits(x, x, "
       "o, 3u); }",
       "", 0, 0},
      // Constant assertions: constant bool expressions built with any operator.
      {"const K = 3;\nconst_assert K > 2 && (K < 4 || false) && !(K == 0);", "", 0, 0},
      {"const_assert all(vec2(3, 1) > vec2(0)) && any(vec3(false, true, false)) && 1 == (3 & 1);",
       "", 0, 0},
      {"fn f() { const t = true; const_assert t & !false; }", "", 0, 0},
      // ... and of concrete scalars, each operator folded as it computes at run time.
      {"const_assert 1.5f + 2.0f == 3.5f && 1.5f - 2.0f == -0.5f && 1.5f * 2.0f == 3.0f && 1.5f "
       "/ 2.0f == 0.75f;\nconst_assert -1.5f == -1.5 && 7.5f % 2.0f == 1.5f && -7.5f % 2.0f == "
       "-1.5f && 7.5f % -2.0f == 1.5f;\nconst_assert 1.5f < 2.0f && 2.0f <= 2.0f && 2.5f > 2.0f "
       "&& 2.0f >= 2.0f && 1.0f != 2.0f && !(1.0f == 2.0f);",
       "", 0, 0},
      {"const_assert 7i / 2i == 3i && 7u % 4u == 3u && (6u & 3u) == 2u && 1i - 3i == -2i && 3u * "
       "5u == 15u && (6i | 3i) == 7i && (6u ^ 3u) == 5u && 2u + 3u == 5u;\nconst_assert 1u << 3u "
       "== 8u && -16i >> 2u == -4i;",
       "", 0, 0},
      {"const_assert smoothstep(0, 2, 0.5) == 0.15625 && length(-2.5) == 2.5 && distance(1, 3.5) "
       "== 2.5 && ldexp(1.5, 3) == 12.0;\nconst_assert all(cross(vec3(1, 0, 0), vec3(0, 1, 0)) == "
       "vec3(0, 0, 1)) && all(smoothstep(vec2(0), vec2(2), vec2(0.5, 3)) == vec2(0.15625, 1));",
       "", 0, 0},
      {"fn f() { let a = smoothstep(0, 2, vec2(0.5, 1)); }",
       "`smoothstep` arguments must have the same type", 1, 29},
      {"fn f() { let a = ldexp(vec2(1.5), 2); }", "exponent: expected `vec2<i32>`", 1, 35},
      {"fn f() { let a = ldexp(1.5, 2.0); }", "cannot convert `abstract-float` to `i32`", 1, 29},
      {"fn f() { let a = distance(vec2(1), 3.5); }", "`distance` arguments must have the same type",
       1, 36},
      {"const_assert 1.5f + 2.0f == 3.0f;", "const assertion failed", 1, 14},
      {"const_assert 1.0f % 0.0f == 0.0;", "constant expression is not finite in `f32`", 1, 14},
      {"const_assert 1.0f / 0.0f > 0.0;", "constant expression is not finite in `f32`", 1, 14},
      {"const_assert 3e38f * 10.0f > 0.0;", "constant expression is not finite in `f32`", 1, 14},
      {"const_assert 1 > 2 || !true;", "const assertion failed", 1, 14},
      {"const_assert 1;", "needs a `bool` expression, found `abstract-int`", 1, 14},
      {"fn f() { let t = true; const_assert t && true; }", "needs a constant expression", 1, 37},
      // A constant index lies inside what it indexes, on either side.
      {"fn f() -> f32 { let a = array<f32, 2>(1.0, 2.0); return a[-1]; }",
       "index -1 is out of bounds for `array<f32, 2>`", 1, 59},
      {"fn f() { let a = vec2(1, 2)[-1]; }", "index -1 is out of bounds for `vec2<abstract-int>`",
       1, 29},
      {"fn f(m: mat2x2<f32>) { let a = m[-1i]; }", "index -1 is out of bounds for `mat2x2<f32>`", 1,
       34},
      {"fn f(v: vec3<f32>) { let a = v[3u]; }", "index 3 is out of bounds for `vec3<f32>`", 1, 32},
      {"fn f() -> f32 { let a = array<f32, 2>(1.0, 2.0); return a[vec2<i32>(0, 2)[1]]; }",
       "index 2 is out of bounds for `array<f32, 2>`", 1, 59},
      {"fn f(v: vec3<f32>) -> f32 { const k = -2; return v[k + 4] + v[0] + vec3(1, 2, 3)[k + 2]; }",
       "", 0, 0},
      // A constant component of a vector and a constant choice are constants; abstract ones
      // stay abstract, so they convert to any type that holds their value.
      {"const_assert vec2<i32>(1, 2)[1] == 2 && vec2<u32>(3u, 4u)[0] == 3u && vec3<f32>(1.5, 2, "
       "3)[0] == 1.5;\nconst_assert select(1, 2, true) == 2 && select(1.5, 2, false) == 1.5;\n"
       "const_assert vec2(3000000000, 1)[0] == 3000000000;",
       "", 0, 0},
      {"fn f() { let x: u32 = vec2(1, 2)[1]; let y: u32 = select(1, 2, true); let z: vec2<u32> = "
       "select(vec2(1), vec2(2, 3), false); let w: f32 = vec3(1, 2, 3)[2]; }",
       "", 0, 0},
      {"fn f(b: bool) { let x: u32 = select(1, 2, b); }", "expected `u32`, found `i32`", 1, 30},
      {"fn f() { let a = vec2(1, 2)[2]; }", "index 2 is out of bounds for `vec2<abstract-int>`", 1,
       29},
      {"fn f() { let a = vec2(1, 2)[1.0]; }", "an index must be an integer", 1, 29},
      {"fn f() { let a = select(1, vec2(2), true); }", "`select` arguments must have the same type",
       1, 25},
      // Module scope does not depend on declaration order.
      {"fn f(a: array<f32, N>) -> array<f32, N> { return a; }\nalias A = array<i32, N>;\n"
       "struct S { m: array<u32, N>, }\nconst N = M + 1;\nconst M = 1u;\nconst_assert N == 2u;",
       "", 0, 0},
      {"const A = B + 1;\nconst B = A;", "the declaration of `A` is cyclic", 2, 11},
      {"struct S { m: array<f32, N>, }\nconst N = N;", "the declaration of `N` is cyclic", 2, 11},
      // `>>` after an expression closes two template lists; `>=` closes one before an `=`.
      {"fn f(p: ptr<function, array<f32, 4>>) -> f32 { return (*p)[0]; }\n"
       "fn g() -> array<vec2<f32>, 2>{ return array<vec2<f32>, 2>(); }",
       "", 0, 0},
      {"fn f(p: array<array<f32, 2>, 4>>) {}", "expected `)`", 1, 32},
      {"var<private> a: vec2<f32>= vec2(1.0);\n"
       "fn f() { var b: array<vec2<f32>, 2>= array<vec2<f32>, 2>(); }",
       "", 0, 0},
      // Entry-point inputs and outputs: locations 0 to 31 and the known builtins.
      {"@fragment fn f(@location(31) a: f32, @location(2) b: vec2<f32>) -> @location(30) vec4<f32> "
       "{ return vec4(a, b, 1.0); }",
       "", 0, 0},
      {"@fragment fn f(@location(32) a: f32) -> @location(0) vec4<f32> { return vec4(a); }",
       "invalid location", 1, 16},
      {"@fragment fn f(@builtin(positon) p: vec4<f32>) -> @location(0) vec4<f32> { return p; }",
       "unknown builtin `positon`", 1, 16},
      // Arrays of abstract elements convert element by element; a `let` holds a concrete one.
      {"const A = array(1, 2);\nfn g(a: array<f32, 2>) {}\nfn f() { var a: array<f32, 2> = "
       "array(1, 2.5); let b: array<u32, 2> = A; g(array(3, 4)); let c: f32 = A[1]; }",
       "", 0, 0},
      {"fn f() { let a = array(1, 2); let x: f32 = a[1]; }", "expected `f32`, found `i32`", 1, 44},
      {"fn f() { let a: array<u32, 2> = array(1, -2); }", "cannot be represented as `u32`", 1, 33},
      {"fn f() { let a: array<f32, 3> = array(1, 2); }", "expected `array<f32, 3>`, found", 1, 33},
      {"fn f() { let a = array(1, 2)[2]; }", "index 2 is out of bounds for `array<i32, 2>`", 1, 30},
      // A `@must_use` result is used; only a function with a result takes the attribute.
      {"@must_use fn g() -> i32 { return 1; }\nfn f() { g(); let a = g(); _ = g(); }",
       "the result of `g` must be used", 2, 10},
      {"@must_use fn g() -> i32 { return 1; }\nfn f() { let a = g(); _ = g(); }", "", 0, 0},
      {"@must_use fn g() {}", "`@must_use` needs a function that returns a value", 1, 1},
      // `@align` is a power of two and `@size` positive, each with one constant argument.
      {"struct S { @align(3) a: f32 }", "`@align` must be a positive power of two", 1, 19},
      {"struct S { @align(0) a: f32 }", "`@align` must be a positive power of two", 1, 19},
      {"struct S { a: f32, @align(-4) b: f32 }", "`@align` must be a positive power of two", 1, 27},
      {"struct S { @size(0) a: f32 }", "`@size` must be positive", 1, 18},
      {"struct S { @size() a: f32 }", "`@size` needs one argument", 1, 12},
      {"struct S { @align(4.0) a: f32 }", "expected a constant integer expression", 1, 19},
      {"const K = 8;\nstruct S { @align(1) a: f32, @align(K * 2) b: f32, @size(K + 1) c: f32 }", "",
       0, 0},
      // `@interpolate` needs `@location`, a known interpolation, and `flat` for an integer.
      {"struct S { @interpolate(flat) a: f32 }", "`@interpolate` applies only to a value with `@l",
       1, 12},
      {"fn f(@interpolate(linear) a: f32) {}", "`@interpolate` applies only to a value with", 1, 6},
      {"@fragment fn f(@builtin(position) @interpolate(flat) p: vec4<f32>) -> @location(0) "
       "vec4<f32> { return p; }",
       "`@interpolate` applies only to a value with `@location`", 1, 35},
      {"@vertex fn f() -> @builtin(position) @interpolate(flat) vec4<f32> { return vec4(0.0); }",
       "`@interpolate` applies only to a value with `@location`", 1, 38},
      {"@fragment fn f(@location(0) @interpolate(bogus) a: f32) -> @location(0) vec4<f32> { "
       "return vec4(a); }",
       "`@interpolate` takes `perspective`, `linear` or `flat`", 1, 29},
      {"@fragment fn f(@location(0) @interpolate(flat, middle) a: f32) -> @location(0) vec4<f32> "
       "{ return vec4(a); }",
       "`@interpolate` takes `perspective`, `linear` or `flat`", 1, 29},
      {"@fragment fn f(@location(0) @interpolate() a: f32) -> @location(0) vec4<f32> "
       "{ return vec4(a); }",
       "`@interpolate` takes `perspective`, `linear` or `flat`", 1, 29},
      {"struct V { @builtin(position) p: vec4<f32>, @location(1) @interpolate(linear) n: u32 }\n"
       "@vertex fn f() -> V { return V(); }",
       "an integer `@location` value must be `@interpolate(flat)`", 1, 58},
      {"struct V { @builtin(position) p: vec4<f32>, @location(1) @interpolate(flat, first) n: "
       "u32,\n"
       "  @location(2) @interpolate(linear, centroid) a: f32, @location(3) @interpolate("
       "perspective, sample) b: f32, @location(4) c: vec2<i32> }\n"
       "@vertex fn f() -> V { return V(); }",
       "", 0, 0},
      // One entry point's inputs, and its outputs, each hold a location once.
      {"struct V { @builtin(position) p: vec4<f32>, @location(1) a: f32, @location(1) b: f32 }\n"
       "@vertex fn f() -> V { return V(); }",
       "`@location(1)` is used twice", 1, 66},
      {"struct I { @location(0) a: f32 }\n"
       "@fragment fn f(i: I, @location(0) b: f32) -> @location(0) vec4<f32> { return vec4(b); }",
       "`@location(0)` is used twice", 2, 22},
      {"struct I { @location(0) a: f32 }\n"
       "@fragment fn f(i: I, @location(1) b: f32) -> @location(0) vec4<f32> { return vec4(b); }",
       "", 0, 0},
  };
  // Each row's message is searched for within the full text, causes included.
  expect_errors(cases);
}

// `&` reaches a whole variable, an array element, a matrix column or a struct member, but
// never one component of a vector, however the component is picked.
TEST(WgslErrors, AddressesAreNeverTakenOfOneVectorComponent) {
  // The column is that of `&`: in `fn f() { var a = vec2<f32>(); let p = &a[0]; }` it is character
  // 39. A component is refused whether picked by swizzle or by constant or run-time index, through
  // a matrix column, an array element, a struct member or a dereferenced pointer; the last row
  // takes whole columns, elements and members and compiles.
  const ErrorCase cases[] = {
      {"fn f() { var a = vec2<f32>(); let p = &a[0]; }", "address of a vector component", 1, 39},
      {"fn f(i: i32) { var a = vec2<f32>(); let p = &a[i]; }", "address of a vector component", 1,
       45},
      {"fn f() { var m = mat2x2<f32>(); let p = &m[1][0]; }", "address of a vector component", 1,
       41},
      {"fn f(i: u32) { var m = mat2x2<f32>(); let p = &m[i][0]; }", "address of a vector component",
       1, 47},
      {"fn f() { var a = array<vec2<f32>, 2>(); let p = &a[1].y; }",
       "address of a vector component", 1, 49},
      {"fn f() { var a = array<vec2<f32>, 2>(); let p = &a[1][1]; }",
       "address of a vector component", 1, 49},
      {"struct S { v: vec3<f32> }\nfn f() { var s: S; let p = &s.v; let q = &(*p)[2]; }",
       "address of a vector component", 2, 42},
      {"fn f() { var a = vec2<f32>(); let p = &a; let q = &(*p).x; }",
       "address of a vector component", 1, 51},
      {"fn f(i: i32) { var m = mat2x2<f32>(); let p = &m[1]; *p = vec2(1.0); let q = &m[i]; }\n"
       "fn g(i: i32) { var a = array<vec2<f32>, 2>(); let p = &a[1]; let q = &a[i]; *q = *p; }\n"
       "struct S { v: vec3<f32> }\nfn h() { var s: S; let p = &s.v; *p = vec3(1.0); }",
       "", 0, 0},
  };
  expect_errors(cases);
}

// An abstract vector takes the type its use needs only where that type is a numeric vector of
// its own size, wherever the value goes.
TEST(WgslErrors, AbstractVectorsConvertOnlyToNumericVectorsOfTheirSize) {
  // The column is that of the value being converted: for `let a: vec3<f32> = vec2(1.0, 2.0);` it
  // is 29, where `vec2` begins. A size or kind mismatch is reported naming both types, while a
  // value of the right shape that cannot be represented, such as -1 as `u32`, gets the
  // representability message instead.
  const ErrorCase cases[] = {
      {"fn f() { let a: vec3<f32> = vec2(1.0, 2.0); }",
       "expected `vec3<f32>`, found `vec2<abstract-float>`", 1, 29},
      {"fn g(v: vec3<f32>) {}\nfn f() { g(vec2(1, 2)); }",
       "argument type mismatch: expected `vec3<f32>`, found `vec2<abstract-int>`", 2, 12},
      {"fn f() -> vec3<u32> { return vec4(1, 2, 3, 4); }",
       "wrong return type: expected `vec3<u32>`, found `vec4<abstract-int>`", 1, 30},
      {"var<private> p: vec2<f32> = vec3(1.0);",
       "expected `vec2<f32>`, found `vec3<abstract-float>`", 1, 29},
      {"fn f() { var a: vec2<i32>; a = vec3(1); }",
       "expected `vec2<i32>`, found `vec3<abstract-int>`", 1, 32},
      {"struct S { a: vec2<f32> }\nfn f() { let s = S(vec3(1.0)); }",
       "expected `vec2<f32>`, found `vec3<abstract-float>`", 2, 20},
      {"fn f() { let a = array<vec2<f32>, 1>(vec4(1)); }",
       "expected `vec2<f32>`, found `vec4<abstract-int>`", 1, 38},
      {"const c: vec2<f32> = vec3(1);", "expected `vec2<f32>`, found `vec3<abstract-int>`", 1, 22},
      {"fn f() { let a: vec2<f32> = 1.0; }", "expected `vec2<f32>`, found `abstract-float`", 1, 29},
      {"fn f() { let a: f32 = vec2(1.0); }", "expected `f32`, found `vec2<abstract-float>`", 1, 23},
      {"fn f() { let a: array<f32, 2> = vec2(1.0, 2.0); }",
       "expected `array<f32, 2>`, found `vec2<abstract-float>`", 1, 33},
      {"fn f() { let m: mat2x2<f32> = vec2(1.0, 2.0); }",
       "expected `mat2x2<f32>`, found `vec2<abstract-float>`", 1, 31},
      {"fn f() { let a: mat2x2<f32> = vec4(1.0); }",
       "expected `mat2x2<f32>`, found `vec4<abstract-float>`", 1, 31},
      {"fn f() { let a: vec2<u32> = vec2(-1, 2); }", "cannot be represented as `u32`", 1, 29},
      {"fn f() { let a: vec2<i32> = vec2(1.5, 2); }", "cannot convert `vec2<abstract-float>`", 1,
       29},
      // Numbers become bools only through a conversion written out.
      {"fn f() { let a: vec2<bool> = vec2(1, 0); }",
       "expected `vec2<bool>`, found `vec2<abstract-int>`", 1, 30},
      {"fn g(b: vec2<bool>) {}\nfn f() { g(vec2(1)); }",
       "expected `vec2<bool>`, found `vec2<abstract-int>`", 2, 12},
      {"fn f() -> vec3<bool> { return vec3(0); }",
       "expected `vec3<bool>`, found `vec3<abstract-int>`", 1, 31},
      {"fn f() { var a: vec2<bool>; a = vec2(1, 1); }",
       "expected `vec2<bool>`, found `vec2<abstract-int>`", 1, 33},
      {"fn f() { let a: bool = 1; }", "cannot convert `abstract-int` to `bool`", 1, 24},
      {"fn f() { let a: vec2<f32> = vec2(1, 2); let b: vec3<u32> = vec3(1); let c: vec4<i32> = "
       "vec4(-1); let d = vec2<bool>(vec2(5, 0)); let e = vec2<bool>(vec2(0.5, 0.0)); let g: "
       "vec2<bool> = vec2(true); }",
       "", 0, 0},
  };
  expect_errors(cases);
}

// Operators, constructors, built-ins, statements and declarations refuse what they cannot
// take, each with its cause and place.
TEST(WgslErrors, OperandsOfTheWrongKindAreRefusedWithTheirCause) {
  // Products with a matrix follow the sizes: a vector of n components times a matrix needs n equal
  // to its rows, a matrix times a vector needs n equal to its columns, and a matrix times a matrix
  // needs the left one's columns to equal the right one's rows. So vec3 * mat2x2 and mat2x3 *
  // mat2x3 are refused, while mat2x3 * mat2x2 gives mat2x3 in the type table below. `bool` is
  // refused in the uniform address space however it is nested, as a vector, struct member or array
  // element.
  const ErrorCase cases[] = {
      // Products with a matrix need the inner sizes to agree, on either side.
      {"fn f(v: vec3<f32>, m: mat2x2<f32>) { let a = v * m; }",
       "cannot apply `*` to `vec3<f32>` and `mat2x2<f32>`", 1, 46},
      {"fn f(v: vec2<f32>, m: mat2x3<f32>) { let a = v * m; }",
       "cannot apply `*` to `vec2<f32>` and `mat2x3<f32>`", 1, 46},
      {"fn f(v: vec3<f32>, m: mat2x2<f32>) { let a = m * v; }",
       "cannot apply `*` to `mat2x2<f32>` and `vec3<f32>`", 1, 46},
      {"fn f(v: vec3<f32>, m: mat2x3<f32>) { let a = m * v; }",
       "cannot apply `*` to `mat2x3<f32>` and `vec3<f32>`", 1, 46},
      {"fn f(m: mat2x3<f32>) { let a = m * m; }",
       "cannot apply `*` to `mat2x3<f32>` and `mat2x3<f32>`", 1, 32},
      {"fn f(m: mat2x3<f32>, n: mat2x2<f32>) { let a = n * m; }",
       "cannot apply `*` to `mat2x2<f32>` and `mat2x3<f32>`", 1, 48},
      {"@group(0) @binding(0) var<uniform> u: vec2<bool>;",
       "type `vec2<bool>` cannot be used in the uniform address spac", 1, 39},
      {"struct S { a: f32, b: vec3<bool> }\n@group(0) @binding(0) var<uniform> u: S;",
       "type `vec3<bool>` cannot be used in the uniform address spac", 2, 39},
      {"@group(0) @binding(0) var<uniform> u: array<bool, 4>;",
       "type `bool` cannot be used in the uniform address space", 1, 39},
      {"@group(0) @binding(0) var<uniform> u: f32;\nconst c = u;",
       "a `const` is initialised with a constant expression", 2, 11},
      {"var<private> p: f32;\nconst c = p + 1.0;",
       "a `const` is initialised with a constant expression", 2, 11},
      {"@group(0) @binding(0) var<uniform> u: i32;\nfn f() { u++; }",
       "cannot increment this expression (not a writable variable)", 2, 10},
      {"fn f() { 1++; }", "cannot increment this expression (not a writable variable)", 1, 10},
      {"fn f() { let a = 1; a++; }", "cannot increment this expression (not a writable variable)",
       1, 21},
      {"fn f() { return 1.0; }", "function `f` has no result but returns a value", 1, 17},
      {"fn f() -> f32 { return; }", "function `f` must return a value of type `f32`", 1, 17},
      {"fn f() -> f32 { let a = b; return 1.0; }\nvar<private> b: f32 = 1.0;", "", 0, 0},
      {"struct S { a: f32 }\nfn f() { let a = S; }", "`S` is not a value", 2, 18},
      {"alias A = f32;\nfn f() { let a = A; }", "`A` is not a value", 2, 18},
      {"fn g() {}\nfn f() { let a = g; }", "`g` is not a value", 2, 18},
      {"fn f() { let a = -vec2(true, false); }", "cannot negate `vec2<bool>`", 1, 18},
      {"fn f() { let a = ~vec2(1.5, 2.0); }",
       "cannot apply this operator to `vec2<abstract-float>`", 1, 18},
      {"fn f() { let a = ~1.5f; }", "`~` needs an integer operand, found `f32`", 1, 18},
      {"fn f() { let a = ~true; }", "`~` needs an integer operand, found `bool`", 1, 18},
      {"fn f() { let a = -true; }", "cannot negate `bool`", 1, 18},
      {"fn f() { let a = !1; }", "cannot apply this operator to `abstract-int`", 1, 18},
      {"fn f() { let a = 1 && 2; }", "cannot apply `&&` to abstract numbers", 1, 18},
      {"fn f() { let a = 1.5 << 2; }", "cannot apply `<<` to `abstract-float`", 1, 18},
      {"fn f() { let a = 1.5 & 2.5; }", "cannot apply `&` to `abstract-float`", 1, 18},
      {"fn f() { let a = 1.5 ^ 2; }", "cannot apply `^` to `abstract-float`", 1, 18},
      {"fn f() { let a = 1.5 | 2; }", "cannot apply `|` to `abstract-float`", 1, 18},
      {"fn f() { let a = 1.5 >> 2; }", "cannot apply `>>` to `abstract-float`", 1, 18},
      {"fn f() { let a = true + false; }", "cannot apply `+` to `bool` and `bool`", 1, 18},
      {"fn f() { let a = true < false; }", "cannot apply `<` to `bool` and `bool`", 1, 18},
      {"fn f(x: f32) { let a = 1 - true; }", "cannot apply `-` to `abstract-int` and `bool`", 1,
       24},
      {"fn f(x: bool) { let a = x + 1; }", "cannot apply `+` to `bool` and `abstract-int`", 1, 25},
      {"fn f(x: f32) { let a = x << 1u; }", "cannot apply `<<` to `f32` and `u32`", 1, 24},
      {"fn f(x: f32) { let a = x ^ 1.0; }", "cannot apply `^` to `f32` and `f32`", 1, 24},
      {"fn f(x: i32) { let a = x || true; }", "cannot apply `||` to `i32` and `bool`", 1, 24},
      {"fn f(x: i32) { let a = x != 1u; }", "cannot apply `!=` to `i32` and `u32`", 1, 24},
      {"fn f(x: i32) { let a = x <= 1.5; }", "cannot apply `<=` to `i32` and `abstract-float`", 1,
       24},
      {"fn f(x: u32) { let a = x > -1; }", "value cannot be represented as `u32`", 1, 24},
      {"fn f(x: f32) { let a = x >= true; }", "cannot apply `>=` to `f32` and `bool`", 1, 24},
      {"fn f(x: f32) { let a = x % true; }", "cannot apply `%` to `f32` and `bool`", 1, 24},
      {"fn f(x: f32, i: f32) { let a = array<f32, 2>(); let b = a[i]; }",
       "an index must be `i32` or `u32`, found `f32`", 1, 59},
      {"fn f(x: bool) { let a = array<f32, 2>(); let b = a[x]; }",
       "an index must be `i32` or `u32`, found `bool`", 1, 52},
      {"fn f() { let a = bitcast<u32>(1.0, 2.0); }", "`bitcast` takes one type and one value", 1,
       18},
      {"fn f() { let a = bitcast<u32>(); }", "`bitcast` takes one type and one value", 1, 18},
      {"fn f() { let a = bitcast<vec2<f32>>(1u); }", "cannot bitcast `u32` to `vec2<f32>`", 1, 18},
      {"fn f() { let a = bitcast<vec2<u32>>(vec3<f32>()); }",
       "cannot bitcast `vec3<f32>` to `vec2<u32>`", 1, 18},
      {"fn f() { let a = bitcast<bool>(1u); }", "cannot bitcast `u32` to `bool`", 1, 18},
      {"fn f() { let a = bitcast<vec2<u32>>(vec2(true)); }",
       "cannot bitcast `vec2<bool>` to `vec2<u32>`", 1, 18},
      {"fn f() { let a = vec2(1, array<f32, 1>()); }",
       "cannot convert `abstract-int` to `array<f32, 1>`", 1, 23},
      {"fn f(x: f32) { let a = vec3(1, 2, 3, x); }", "`vec3<f32>` needs 3 components, got 4", 1,
       24},
      {"fn f() { let a = array<f32, 2>(1.0); }", "`array<f32, 2>` needs 2 values, got 1", 1, 18},
      {"struct S { a: f32, b: f32 }\nfn f() { let a = S(1.0); }", "`S` needs 2 values, got 1", 2,
       18},
      {"fn f() { let a = f32(vec2(1.0)); }", "cannot convert `vec2<abstract-float>` to `f32`", 1,
       22},
      {"fn f() { let a = f32(1.0, 2.0); }", "`f32` takes one value", 1, 18},
      {"fn f() { let a = mat2x2<f32>(1.0, 2.0, 3.0); }",
       "`mat2x2<f32>` needs 2 columns or 4 numbers", 1, 18},
      {"fn f(v: vec2<f32>) { let a = mat2x2<f32>(v); }",
       "`mat2x2<f32>` needs 2 columns or 4 numbers", 1, 30},
      {"fn f() { let a = sampler(); }", "unknown function `sampler`", 1, 18},
      {"fn f() { let a = all(1.0); }", "`all` needs a bool vector", 1, 18},
      {"fn f() { let a = any(vec2(1, 2)); }", "`any` needs a bool vector", 1, 18},
      {"fn f() { let a = all(true); }", "", 0, 0},
      {"@group(0) @binding(0) var t: texture_2d<f32>;\nfn f() { textureStore(t, vec2(0), "
       "vec4(1.0)); }",
       "`textureStore` needs a depth, array, multisampled or storage", 2, 10},
      {"fn f() { let a = textureNumLayers(); }",
       "`textureNumLayers` needs a depth, array, multisampled or sto", 1, 18},
      {"fn f() { storageBarrier(); }", "`storageBarrier` is only allowed in compute shaders", 1,
       10},
      {"fn f() -> vec2<f32> { let a = modf(vec2(1.5, 2.5)); let b = modf(1.5); return a.fract + "
       "vec2(b.whole); }",
       "", 0, 0},
  };
  expect_errors(cases);
}

// The type of an expression over parameters of each kind, as a return of the wrong type names it.
std::string type_of(const std::string& expr) {
  // Builds a function with parameters of every kind that returns struct Z, which no expression in
  // the table has, so each expression fails with "expected `Z`, found `T`" and T is its type. When
  // that pattern is missing the whole error text, or "<no error>", comes back instead, so a case
  // refused for another reason shows its real message.
  const std::string t = err_text(
      "struct Z { z: f32 }\nfn f(x: f32, i: i32, u: u32, b: bool, v2: vec2<f32>, v3: vec3<f32>, "
      "iv: vec2<i32>, uv: vec2<u32>, m2: mat2x2<f32>, m23: mat2x3<f32>) -> Z { return " +
      expr + "; }");
  const std::string found = "expected `Z`, found `";
  const size_t at = t.find(found);
  // Takes everything after the pattern except the last character, the closing backtick, so only
  // the type's name is returned.
  return at == std::string::npos ? t
                                 : t.substr(at + found.size(), t.size() - at - found.size() - 1);
}

// Every operator and built-in gives the type WGSL gives it: abstract operands stay abstract
// through constant expressions and meet concrete ones as that type.
TEST(WgslModule, ExpressionsHaveTheTypesOfTheirOperandsAndBuiltIns) {
  // Pairs of an expression over type_of's parameters and the type it must have. `1 + 2` stays
  // abstract-int, `1u + 2` takes `u32` from its concrete operand, and `m23 * v2` is vec3<f32>
  // since a 2-column, 3-row matrix times a 2-vector gives a 3-vector.
  const std::pair<const char*, const char*> cases[] = {
      // Arithmetic: abstract with abstract stays abstract, a concrete operand decides the type.
      {"1 + 2", "abstract-int"},
      {"1 - 2.5", "abstract-float"},
      {"7 / 2", "abstract-int"},
      {"7 % 2", "abstract-int"},
      {"1u + 2", "u32"},
      {"2 * x", "f32"},
      {"i * 2", "i32"},
      {"1.5 * vec2(1, 2)", "vec2<abstract-float>"},
      {"vec2(1, 2) * 2", "vec2<abstract-int>"},
      {"vec2(1, 2) + vec2(3u)", "vec2<u32>"},
      {"iv + 1", "vec2<i32>"},
      {"uv * 2u", "vec2<u32>"},
      {"v2 / 2", "vec2<f32>"},
      {"v2 % v2", "vec2<f32>"},
      // Matrices by vectors, scalars and matrices.
      {"v2 * m2", "vec2<f32>"},
      {"m2 * v2", "vec2<f32>"},
      {"m23 * v2", "vec3<f32>"},
      {"v3 * m23", "vec2<f32>"},
      {"m23 * m2", "mat2x3<f32>"},
      {"2 * m2", "mat2x2<f32>"},
      {"m2 * 2.5", "mat2x2<f32>"},
      {"m23 - m23", "mat2x3<f32>"},
      // Comparisons and logic.
      {"1 < 2", "bool"},
      {"i != 2", "bool"},
      {"vec2(1, 2) == vec2(1.5)", "vec2<bool>"},
      {"iv < vec2(1)", "vec2<bool>"},
      {"v3 > vec3(0.5)", "vec3<bool>"},
      {"b && true", "bool"},
      {"vec2(true, b) & vec2(b)", "vec2<bool>"},
      {"!vec2(b)", "vec2<bool>"},
      // Unary operators, shifts and bits.
      {"-1", "abstract-int"},
      {"-2.5", "abstract-float"},
      {"-iv", "vec2<i32>"},
      {"~7", "abstract-int"},
      {"~uv", "vec2<u32>"},
      {"1 << 2", "abstract-int"},
      {"1u << 2", "u32"},
      {"i << 3u", "i32"},
      {"iv >> uv", "vec2<i32>"},
      {"3 & 5", "abstract-int"},
      {"u ^ 5", "u32"},
      {"iv | vec2(1)", "vec2<i32>"},
      // Numeric built-ins: abstract arguments fold to abstract results.
      {"abs(-3)", "abstract-int"},
      {"abs(-3.5)", "abstract-float"},
      {"abs(uv)", "vec2<u32>"},
      {"sign(-2)", "abstract-int"},
      {"sign(v2)", "vec2<f32>"},
      {"min(1, 2)", "abstract-int"},
      {"min(1, 2.5)", "abstract-float"},
      {"max(u, 3)", "u32"},
      {"max(vec2(1), vec2(2))", "vec2<abstract-int>"},
      {"max(iv, vec2(1))", "vec2<i32>"},
      {"clamp(1, 2, 3)", "abstract-int"},
      {"clamp(1, 2.0, 3)", "abstract-float"},
      {"clamp(v3, vec3(0), vec3(1))", "vec3<f32>"},
      {"floor(1)", "abstract-float"},
      {"ceil(v2)", "vec2<f32>"},
      {"sqrt(4)", "abstract-float"},
      {"pow(2, 3)", "abstract-float"},
      {"exp2(vec2(1, 2))", "vec2<abstract-float>"},
      {"step(1, 2)", "abstract-float"},
      {"mix(1, 2, 0.5)", "abstract-float"},
      {"mix(v2, v2, 0.5)", "vec2<f32>"},
      {"fma(1, 2, 3)", "abstract-float"},
      {"atan2(v2, v2)", "vec2<f32>"},
      {"saturate(2)", "abstract-float"},
      // Geometry.
      {"dot(vec2(1, 2), vec2(3, 4))", "abstract-int"},
      {"dot(vec2(1, 2), vec2(3, 4.5))", "abstract-float"},
      {"dot(iv, iv)", "i32"},
      {"length(vec2(3, 4))", "abstract-float"},
      {"length(v3)", "f32"},
      {"distance(vec2(1), vec2(2))", "abstract-float"},
      {"distance(v2, vec2(1))", "f32"},
      {"normalize(vec2(3, 4))", "vec2<abstract-float>"},
      {"cross(v3, v3)", "vec3<f32>"},
      {"cross(vec3(1, 0, 0), vec3(0, 1, 0))", "vec3<abstract-float>"},
      {"length(-2.5)", "abstract-float"},
      {"distance(1, 3.5)", "abstract-float"},
      {"smoothstep(0, 1, 0.5)", "abstract-float"},
      {"smoothstep(vec2(0), vec2(2), vec2(0.5, 1))", "vec2<abstract-float>"},
      {"smoothstep(0.0, 1.0, x)", "f32"},
      {"ldexp(1.5, 2)", "abstract-float"},
      {"ldexp(vec2(1.5), vec2(2))", "vec2<abstract-float>"},
      {"ldexp(x, 2)", "f32"},
      {"reflect(v2, v2)", "vec2<f32>"},
      {"refract(v3, v3, 0.5)", "vec3<f32>"},
      {"faceForward(v2, v2, v2)", "vec2<f32>"},
      {"transpose(m23)", "mat3x2<f32>"},
      {"determinant(m2)", "f32"},
      // Bits, derivatives and packing take concrete types.
      {"countOneBits(7)", "i32"},
      {"countLeadingZeros(iv)", "vec2<i32>"},
      {"firstTrailingBit(uv)", "vec2<u32>"},
      {"extractBits(uv, 1u, 2u)", "vec2<u32>"},
      {"insertBits(u, u, 1u, 2u)", "u32"},
      {"fwidth(v2)", "vec2<f32>"},
      {"dpdyFine(v3)", "vec3<f32>"},
      {"pack2x16float(v2)", "u32"},
      {"unpack4x8snorm(u)", "vec4<f32>"},
      {"unpack2x16unorm(u)", "vec2<f32>"},
      {"all(vec2(true, b))", "bool"},
      {"any(b)", "bool"},
      // A choice between constants of one shape keeps their abstract type; a run-time one does not.
      {"select(1, 2, true)", "abstract-int"},
      {"select(1, 2.5, false)", "abstract-float"},
      {"select(vec2(1), vec2(2, 3), vec2(true, false))", "vec2<abstract-int>"},
      {"select(1, 2, b)", "i32"},
      {"select(1u, 2, true)", "u32"},
      {"select(x, 2, true)", "f32"},
      // Construction and conversion.
      {"vec2(1, 2.5)", "vec2<abstract-float>"},
      {"vec3(1)", "vec3<abstract-int>"},
      {"vec4(v2, 1, 2)", "vec4<f32>"},
      {"vec3(iv, 1)", "vec3<i32>"},
      {"vec2(uv)", "vec2<u32>"},
      {"vec2<u32>(iv)", "vec2<u32>"},
      {"vec3<bool>(true)", "vec3<bool>"},
      {"mat2x2<f32>(v2, v2)", "mat2x2<f32>"},
      {"i32(1.5)", "i32"},
      {"u32(x)", "u32"},
      {"bool(1)", "bool"},
      {"bitcast<u32>(1.0)", "u32"},
      {"bitcast<vec2<f32>>(iv)", "vec2<f32>"},
      // Components: a constant index or a swizzle keeps an abstract vector's type.
      {"vec2(1, 2)[1]", "abstract-int"},
      {"vec2(1, 2.5)[0]", "abstract-float"},
      {"vec2(1, 2).yx", "vec2<abstract-int>"},
      {"vec2(1, 2).y", "abstract-int"},
      {"vec2(1, 2)[i]", "i32"},
      // ... and so does a constant index into an array of abstract elements.
      {"array(vec2(1, 2), vec2(3, 4))[1].x", "abstract-int"},
      {"array(1, 2.5)[0]", "abstract-float"},
      {"array(vec2(1, 2), vec2(3, 4))[i]", "vec2<i32>"},
      {"array(1, 2)[u]", "i32"},
      {"array(1u, 2)[1]", "u32"},
      {"iv[u]", "i32"},
      {"m2[1]", "vec2<f32>"},
      {"m2[1][0]", "f32"},
      {"m2[i].y", "f32"},
      {"v3.zx", "vec2<f32>"},
      {"v3.rgb", "vec3<f32>"},
  };
  // EXPECT rather than ASSERT, so one run reports every expression whose type differs.
  for (const auto& [expr, want] : cases) EXPECT_EQ(type_of(expr), want) << expr;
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
    // The expected column is the first occurrence of this text in the body, so it must not appear
    // earlier than the refused call; an empty text skips the position check.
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
      // What the body leaves at its end comes round to the top, beside what a `continue` carries.
      {"var x = 0.0; var r = 0.0; for (var j = 0; j < 2; j++) { if (x == 0.0) { r += dpdx(v.x); } "
       "if (j == 1) { continue; } x = v.y; } return r;",
       "the `if` on `(x == 0.0)`", "dpdx"},
      {"var x = 0.0; var r = 0.0; for (var j = 0; j < 2; j++) { if (x == 0.0) { r += dpdx(v.x); } "
       "if (j == 1) { x = v.y; continue; } } return r;",
       "the `if` on `(x == 0.0)`", "dpdx"},
      // A call's result is as uniform as the control flow it is called in.
      {"var r = 0.0; if (either(v.x) > 0.5) { r = dpdx(v.y); } return r;",
       "the `if` on `(either(v.x) > 0.5)`", "dpdx"},
      // A long condition is named by its first 37 characters.
      {"var r = 0.0; if (v.x * 2.0 + v.y * 3.0 > g * 4.0 + 0.125 + u.k) { r = dpdx(v.x); } "
       "return r;",
       "the `if` on `(v.x * 2.0 + v.y * 3.0 > g * 4.0 + 0....` may", "dpdx"},
      // Tabs and carriage returns in the condition are named as spaces.
      {"var r = 0.0; if (v.x >\t0.5 &&\rv.y > 0.5) { r = dpdx(v.x); } return r;",
       "the `if` on `(v.x > 0.5 && v.y > 0.5)` may", "dpdx"},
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
      // A loop that runs its body once, left by `break` or `return`: a non-uniform return in
      // it leaves what follows the loop non-uniform.
      {"loop { if (v.x > 0.5) { return 0.0; } break; } return dpdx(v.y);",
       "the `if` on `(v.x > 0.5)`", "dpdx"},
      {"for (;;) { if (v.y > 0.5) { return 1.0; } break; } return dpdy(v.x);",
       "the `if` on `(v.y > 0.5)`", "dpdy"},
      {"var r = 0.0; loop { if (g > 0.5) { break; } return 1.0; } return fwidth(v.x);",
       "the `if` on `(g > 0.5)`", "fwidth"},
      // A variable written just before a `break` carries that value out of the loop or switch.
      {"var x = 0.0; for (var i = 0; i < 2; i++) { if (i == 1) { x = v.y; break; } x = 0.0; } "
       "var r = 0.0; if (x > 0.5) { r = dpdx(v.x); } return r;",
       "the `if` on `(x > 0.5)`", "dpdx"},
      {"var x = 0.0; loop { x = v.x; break; } var r = 0.0; if (x > 0.5) { r = dpdy(v.y); } return "
       "r;",
       "the `if` on `(x > 0.5)`", "dpdy"},
      {"var x = 0.0; switch i32(u.k) { case 0: { x = v.y; break; } default: {} } var r = 0.0; if "
       "(x > 0.5) { r = dpdx(v.x); } return r;",
       "the `if` on `(x > 0.5)`", "dpdx"},
      // What a callee asks of its arguments and gives back: a parameter it branches on before
      // a derivative, a result from a private variable, a derivative or its argument, what it
      // writes through a pointer and what the value it points to must be.
      {"return cond_d(v.x, v.y);",
       "function `cond_d` is invalid: `dpdx` must only be called from uniform control flow: the "
       "`if` on `(c > 0.5)` may go different ways for different invocations (it depends on the "
       "parameter `c`, which is not uniform where `cond_d` is called)",
       ""},
      {"var r = 0.0; if (nonu() > 0.5) { r = dpdx(v.x); } return r;",
       "(it depends on the result of `nonu`)", "dpdx"},
      {"var r = 0.0; if (deriv(v.x) > 0.5) { r = dpdy(v.x); } return r;",
       "(it depends on the result of `deriv`)", "dpdy"},
      {"var r = 0.0; if (same(v.x) > 0.5) { r = dpdx(v.x); } return r;",
       "(it depends on the parameter `v`, which is not uniform where `f` is called)", "dpdx"},
      {"var c = 0.0; set_nonu(&c); var r = 0.0; if (c > 0.5) { r = dpdx(v.x); } return r;",
       "(it depends on what `set_nonu` writes through its pointer)", "dpdx"},
      {"var c = v.x; keep(&c); var r = 0.0; if (c > 0.5) { r = dpdx(v.x); } return r;",
       "the `if` on `(c > 0.5)`", "dpdx"},
      {"var c = v.x; var r = 0.0; if (read_p(&c) > 0.5) { r = dpdx(v.y); } return r;",
       "the `if` on `(read_p(&c) > 0.5)`", "dpdx"},
      {"var c = v.x; return use_ptr(&c);",
       "the value argument 1 of `use_ptr` points to must be uniform: the parameter `v`", "&c"},
      {"var r = 0.0; while (v.x > 0.5) { r = textureSampleBias(t, s, v, 1.0).x; break; } return "
       "r;",
       "`textureSampleBias` must only be called from uniform control flow: the loop condition "
       "`(v.x > 0.5)` may end the loop at different times",
       "textureSampleBias"},
      {"let b = v.x > 0.5 || dpdx(v.y) > 0.0; return f32(b);",
       "the right side of `||` runs only where `v.x > 0.5` is false", "dpdx"},
      {"var a = array<f32, 2>(); a[i32(v.x)] = 1.0; var r = 0.0; if (a[0] > 0.0) { r = "
       "dpdx(v.x); } return r;",
       "the `if` on `(a[0] > 0.0)`", "dpdx"},
      {"return cond_d(u.k, v.y);", "", ""},
      // A helper's attributes make it no entry point: its parameters are as uniform as what
      // it is called with.
      {"return cond_m(u.k, v.y) + cond_i(u.k, v.y);", "", ""},
      // A branch that never ends: what follows its endless loop is never reached.
      {"if (v.x > 0.5) { loop { } return 0.0; } return dpdx(v.x);", "", ""},
      {"var r = 0.0; if (same(u.k) > 0.5) { r = dpdx(v.x); } var c = u.k; keep(&c); if (c > 0.5) "
       "{ r += use_ptr(&c); } return r;",
       "", ""},
      {"var r = 0.0; if (u.k > 0.5) { discard; } if (v.x > 0.5) { r = textureSampleLevel(t, s, v, "
       "0.0).x + textureLoad(t, vec2(0), 0).x; } return r + textureSample(t, s, v).x;",
       "", ""},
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
      {"loop { if (u.k > 0.5) { return 0.0; } break; } loop { break; } return dpdx(v.y);", "", ""},
      // What an inner loop carried out by its `break` is overwritten before the outer one ends.
      {"var x = 0.0; loop { loop { x = v.y; break; } x = 0.0; break; } var r = 0.0; if (x > 0.5) { "
       "r = dpdx(v.x); } return r;",
       "", ""},
      // Every clause of a non-uniform switch ends in the statement after it, a `break` too:
      // control flow is uniform again there.
      {"var r = 0.0; switch i32(v.x) { case 0: { r = 1.0; break; } default: {} } return r + "
       "dpdx(v.y);",
       "", ""},
      // A `break` leaves the loop or switch: what it carries never comes round to the loop's top.
      {"var x = 0.0; var r = 0.0; loop { if (x == 0.0) { r += dpdx(v.x); } x = v.y; break; } "
       "return r;",
       "", ""},
      {"var x = 0.0; var r = 0.0; for (var j = 0; j < 2; j++) { if (x == 0.0) { r += dpdx(v.x); } "
       "switch j { case 0: { x = v.y; break; } default: {} } x = 0.0; } return r;",
       "", ""},
      // An inner loop's `continue` goes back to that loop only: `x` is uniform again when the
      // outer loop comes round.
      {"var x = 0.0; var r = 0.0; for (var j = 0; j < 2; j++) { if (x == 0.0) { r += dpdx(v.x); } "
       "for (var i = 0; i < 2; i++) { x = v.y; continue; } x = 0.0; } return r;",
       "", ""},
  };
  // Helpers follow f, so f also relies on calling functions declared later. cond_d, cond_m and
  // cond_i branch on their first parameter before a derivative; nonu returns the private g; deriv
  // returns a derivative; same returns its argument scaled; set_nonu, keep and read_p write or
  // read through a pointer; use_ptr branches on the value its pointer reaches; either returns a
  // call's result from both branches.
  const std::string helpers =
      "fn h(x: f32) -> f32 { return fwidth(x); }\n"
      "fn put(q: ptr<function, f32>, x: f32) { *q = x; }\n"
      "fn cond_d(c: f32, x: f32) -> f32 { if (c > 0.5) { return dpdx(x); } return 0.0; }\n"
      "@must_use fn cond_m(c: f32, x: f32) -> f32 { if (c > 0.5) { return dpdx(x); } return "
      "0.0; }\n"
      "@diagnostic(error, derivative_uniformity) fn cond_i(c: f32, x: f32) -> f32 { if (c > 0.5) "
      "{ return dpdx(x); } return 0.0; }\n"
      "fn nonu() -> f32 { return g; }\n"
      "fn same(x: f32) -> f32 { return x * 2.0; }\n"
      "fn set_nonu(p: ptr<function, f32>) { *p = g; }\n"
      "fn keep(p: ptr<function, f32>) { *p = *p * 2.0; }\n"
      "fn use_ptr(p: ptr<function, f32>) -> f32 { if (*p > 0.5) { return dpdx(1.0); } return "
      "0.0; }\n"
      "fn deriv(x: f32) -> f32 { return dpdx(x); }\n"
      "fn read_p(p: ptr<function, f32>) -> f32 { return *p; }\n"
      "fn one() -> f32 { return 1.0; }\n"
      "fn either(c: f32) -> f32 { if (c > 0.5) { return one(); } return one(); }\n";
  const std::string head = "fn f(v: vec2<f32>) -> f32 { ";
  for (const auto& c : cases) {
    std::string body = c.body;
    std::string src = entry + head + body + " }\n" + helpers;
    Location loc;
    // loc is only meaningful when the error has a span; for an accepted case it is not read.
    std::string t = err_text(src, &loc);
    // An empty contains means the module must compile.
    if (c.contains[0] == 0) {
      EXPECT_EQ(t, "<no error>") << c.body;
      continue;
    }
    EXPECT_NE(t.find(c.contains), std::string::npos) << c.body << "\n  got: " << t;
    // Cases without at are checked for the message only.
    if (c.at[0] == 0) continue;
    EXPECT_EQ(loc.line, 7u) << c.body << "\n  got: " << t;
    // For the body `if (v.x > 0.5) { return 1.0; } return dpdy(v.y);`, dpdy is at offset 38, so
    // the expected column is 28 + 38 + 1 = 67.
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
  // A function's own severity wins over the module's: `error` turns the refusal back on.
  EXPECT_NE(err_text("diagnostic(off, derivative_uniformity);\nvar<private> g: f32;\n"
                     "@diagnostic(error, derivative_uniformity) fn f(x: f32) -> f32 { if (g > "
                     "0.5) { return dpdx(x); } return 0.0; }")
                .find("`dpdx` must only be called from uniform control flow"),
            std::string::npos);
}

TEST(WgslErrors, StatementDiagnosticsScopeTheDerivativeUniformityRule) {
  // A function whose derivatives sit under a branch on a private variable; `@diagnostic` on
  // statements turns the refusal off (or back on) for those statements only.
  struct Case {
    const char* fn;        // the function, with the private `g` and the parameter `x`
    const char* contains;  // "" when valid
  };
  // Every refusal here could only come from the derivative under the branch on g. The first rows
  // put `off`, `warning` or `info` on a block, an `if` body, a function body, a loop body, a `for`
  // or `while` body or a switch body, and all compile; later rows show the rule returning after
  // the statement, or being turned back on inside it.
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
      // On a `continuing` block: that block only, the rule holds again after the loop.
      {"fn f(x: f32) -> f32 { var r = 0.0; loop { if (g > 0.5) { break; } continuing "
       "@diagnostic(off, derivative_uniformity) { r += dpdx(x); } } return r; }",
       ""},
      {"fn f(x: f32) -> f32 { var r = 0.0; loop { if (g > 0.5) { break; } continuing { r += "
       "dpdx(x); } } return r; }",
       "`dpdx` must only be called from uniform control flow"},
      {"fn f(x: f32) -> f32 { var r = 0.0; loop { if (g > 0.5) { break; } continuing "
       "@diagnostic(off, derivative_uniformity) { r += x; } } if (g > 0.5) { r += dpdx(x); } "
       "return r; }",
       "`dpdx` must only be called from uniform control flow"},
      // Only the statement it is on: the derivative after it is still refused.
      {"fn f(x: f32) -> f32 { @diagnostic(off, derivative_uniformity) { } if (g > 0.5) { return "
       "dpdx(x); } return 0.0; }",
       "`dpdx` must only be called from uniform control flow"},
      // An inner statement turns it back on inside a function that turned it off.
      {"@diagnostic(off, derivative_uniformity) fn f(x: f32) -> f32 { if (g > 0.5) "
       "@diagnostic(error, derivative_uniformity) { return dpdx(x); } return 0.0; }",
       "`dpdx` must only be called from uniform control flow"},
      // Other rules change nothing here, on a statement or on the function.
      {"fn f(x: f32) -> f32 { @diagnostic(off, subgroup_uniformity) if (g > 0.5) { return "
       "dpdx(x); } return 0.0; }",
       "`dpdx` must only be called from uniform control flow"},
      {"@diagnostic(off, subgroup_uniformity) fn f(x: f32) -> f32 { if (g > 0.5) { return "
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
    // g is declared on its own first line; positions are not checked in this test.
    const std::string src = std::string("var<private> g: f32;\n") + c.fn;
    const std::string t = err_text(src);
    if (c.contains[0] == 0) {
      EXPECT_EQ(t, "<no error>") << c.fn;
    } else {
      // Substring check, so a refusal may carry more text, such as why the control flow is
      // non-uniform.
      EXPECT_NE(t.find(c.contains), std::string::npos) << c.fn << "\n  got: " << t;
    }
  }
}

// Checks the structure behind text(): message names the invalid function, causes holds the single
// reason, and text() joins them with a colon and a space.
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
  // Each opener repeated 100000 times and never closed: the source ends before any matching
  // bracket, so the depth limit must be reported rather than an end-of-input error.
  for (std::string open : {"(", "!", "{", "-(", "loop {"}) {
    std::string s = "fn f() -> f32 { return ";
    // Openers ending in `{` are statements, so they go into a function body without a `return`;
    // the others continue a `return` expression.
    if (open.back() == '{') s = "fn f() { ";
    for (int i = 0; i < 100000; ++i) s += open;
    auto r = compile(s);
    auto* e = std::get_if<Error>(&r);
    ASSERT_NE(e, nullptr);
    // The message alone is compared, so causes may be attached.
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
  // Five chains of 12000 pieces must be refused with the expression-depth message, the empty piece
  // standing for the postfix chain built below. The last case repeats `+ 1.0` only 500 times and
  // must compile and run.
  const Case cases[] = {{" + 1.0", true}, {" * 1.0", true}, {" || true", true},
                        {" & 1u", true},  {"", true},       {" + 1.0", false}};
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    int n = c.refused ? 12000 : 500;
    // The first operand has the operator's operand type: `true` for `||`, `1u` for `& 1u`, `1.0`
    // otherwise.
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
      // The streamed message is evaluated only when the expectation fails, that is when e is not
      // null, so e->text() is not reached with a null e.
      EXPECT_EQ(e, nullptr) << k << ": " << e->text();
      // Deep but accepted: checked, compiled and run.
      auto p = build("fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> { " + body +
                     "; return vec4<f32>(x); }");
      ASSERT_TRUE(p);
      Image img = run(*p, 8, 2);
      ASSERT_TRUE(img.result.ok) << img.result.error;
      // x is 1.0 plus 500 additions of 1.0, so 501.
      EXPECT_FLOAT_EQ(img.at(0, 0)[0], 501.0f);
    }
  }
}

// Three 5000-long chains: functions each calling the next, structs each holding the next, and 5000
// array lets of 1 to 5000 floats, 12,502,500 floats in all, refused for memory rather than by a
// depth limit.
TEST(WgslErrors, LongChainsOfCallsStructsAndTypesAreRefused) {
  std::string calls, structs, arrays = "fn f() {\n";
  for (int i = 0; i < 5000; ++i) {
    calls +=
        "fn f" + std::to_string(i) + "() -> f32 { return f" + std::to_string(i + 1) + "(); }\n";
    structs += "struct S" + std::to_string(i) + " { a: S" + std::to_string(i + 1) + ", }\n";
    arrays += "  let a" + std::to_string(i) + " = array<f32, " + std::to_string(i + 1) + ">();\n";
  }
  // The chains end in a function and a struct that depend on nothing, so only their length can be
  // refused.
  calls += "fn f5000() -> f32 { return 1.0; }\n";
  structs += "struct S5000 { a: f32, }\n";
  arrays += "}\n";
  EXPECT_NE(err_text(calls).find("function calls nest more than 64 deep"), std::string::npos);
  EXPECT_NE(err_text(structs).find("structs nest more than 32 deep"), std::string::npos);
  EXPECT_NE(err_text(arrays).find("too much memory"), std::string::npos);
  // The limits themselves: 64 functions in a chain of calls, structs 32 deep.
  auto chain = [](int n, bool types) {
    std::string src;
    for (int i = 0; i < n; ++i) {
      const std::string me = std::to_string(i), next = std::to_string(i + 1);
      const bool last = i == n - 1;
      src += types ? "struct S" + me + " { a: " + (last ? "f32" : "S" + next) + ", }\n"
                   : "fn f" + me + "() -> f32 { return " + (last ? "1.0" : "f" + next + "()") +
                         "; }\n";
    }
    return err_text(src);
  };
  EXPECT_EQ(chain(64, false), "<no error>");
  // One past the limit: the message names f0, the head of the chain, with the limit as its cause;
  // structs behave the same at 33.
  EXPECT_EQ(chain(65, false), "function `f0` is invalid: function calls nest more than 64 deep");
  EXPECT_EQ(chain(32, true), "<no error>");
  EXPECT_EQ(chain(33, true), "struct `S0` is invalid: structs nest more than 32 deep");
}

TEST(WgslModule, EntryPointsAndSignaturesCanBeInspected) {
  // parse, unlike compile, returns the Module, which lists entry points and function signatures.
  auto r = parse(std::string(kHarness) +
                 "fn shade(uv: vec2<f32>, px: vec2f) -> vec4<f32> { return vec4<f32>(1.0); }");
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<Module>>(r));
  auto m = std::get<std::shared_ptr<Module>>(r);
  // Two entry points, in declaration order: the harness's `vs`, then `fs`.
  ASSERT_EQ(m->entry_points().size(), 2u);
  EXPECT_EQ(m->entry_points()[0].function, "vs");
  EXPECT_EQ(m->entry_points()[0].stage, Stage::Vertex);
  EXPECT_EQ(m->entry_points()[1].stage, Stage::Fragment);
  // shade is declared after the harness functions, so it is the last signature.
  const FunctionDesc& f = m->functions().back();
  EXPECT_EQ(f.name, "shade");
  ASSERT_EQ(f.arguments.size(), 2u);
  // `vec2f` is described as a two-component vector, like the templated form.
  EXPECT_EQ(f.arguments[1].kind, TypeDesc::Kind::Vector);
  EXPECT_EQ(f.arguments[1].size, 2u);
  ASSERT_TRUE(f.result);
  EXPECT_EQ(f.result->kind, TypeDesc::Kind::Vector);
  EXPECT_EQ(f.result->size, 4u);
  EXPECT_EQ(f.result->scalar, ScalarKind::F32);
}

// Each parameter and result describes its type, through any chain of aliases.
TEST(WgslModule, SignaturesDescribeEveryKindOfTypeThroughAliases) {
  using K = TypeDesc::Kind;
  using S = ScalarKind;
  // Expected description of a type; size is the component count of a vector or the column count of
  // a matrix, rows the matrix's row count.
  struct Case {
    const char* type;
    K kind;
    S scalar;
    uint32_t size, rows;
  };
  // Scalars and most other kinds report size and rows 0; for arrays, textures, samplers, structs
  // and Other only kind and sizes are checked, not the scalar. vec2h parses and is described as
  // Other with size 2, though compile refuses f16 types, as the error tables show.
  const Case cases[] = {
      {"f32", K::Scalar, S::F32, 0, 0},
      {"i32", K::Scalar, S::I32, 0, 0},
      {"u32", K::Scalar, S::U32, 0, 0},
      {"bool", K::Scalar, S::Bool, 0, 0},
      {"vec2<f32>", K::Vector, S::F32, 2, 0},
      {"vec3i", K::Vector, S::I32, 3, 0},
      {"vec4u", K::Vector, S::U32, 4, 0},
      {"vec4f", K::Vector, S::F32, 4, 0},
      {"vec2<bool>", K::Vector, S::Bool, 2, 0},
      {"mat3x2f", K::Matrix, S::F32, 3, 2},
      {"mat2x4<f32>", K::Matrix, S::F32, 2, 4},
      {"array<f32, 2>", K::Array, S::F32, 0, 0},
      {"texture_2d<f32>", K::Texture, S::F32, 0, 0},
      {"sampler", K::Sampler, S::F32, 0, 0},
      {"St", K::Struct, S::F32, 0, 0},
      {"A3", K::Vector, S::F32, 3, 0},
      {"B3", K::Vector, S::F32, 3, 0},   // an alias of an alias
      {"CSt", K::Struct, S::F32, 0, 0},  // an alias of a struct
      {"DM", K::Matrix, S::F32, 4, 4},   // an alias of an alias of a matrix
      // Kinds a signature does not break down further.
      {"ptr<function, f32>", K::Other, S::F32, 0, 0},
      {"atomic<u32>", K::Other, S::F32, 0, 0},
      {"vec2h", K::Other, S::F32, 2, 0},
  };
  for (const Case& c : cases) {
    // The struct and alias chain come first, then a function g taking and returning the type, so
    // the one signature shows it twice.
    const std::string src = std::string(
                                "struct St { x: f32 }\nalias A3 = vec3<f32>;\nalias B3 = A3;\n"
                                "alias CSt = St;\nalias M = mat4x4f;\nalias DM = M;\nfn g(a: ") +
                            c.type + ") -> " + c.type + " { return a; }";
    auto r = parse(src);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<Module>>(r)) << src;
    const auto& fns = std::get<std::shared_ptr<Module>>(r)->functions();
    ASSERT_EQ(fns.size(), 1u) << src;
    ASSERT_EQ(fns[0].arguments.size(), 1u) << src;
    ASSERT_TRUE(fns[0].result) << src;
    // The parameter and the result must be described alike.
    for (const TypeDesc& d : {fns[0].arguments[0], *fns[0].result}) {
      EXPECT_EQ(d.kind, c.kind) << c.type;
      if (c.kind == K::Scalar || c.kind == K::Vector || c.kind == K::Matrix)
        EXPECT_EQ(d.scalar, c.scalar) << c.type;
      EXPECT_EQ(d.size, c.size) << c.type;
      EXPECT_EQ(d.rows, c.rows) << c.type;
      // A struct reports its own name even when reached through the alias CSt.
      if (c.kind == K::Struct) EXPECT_EQ(d.name, "St") << c.type;
    }
  }
}

// Each case shades an 8x4 target and checks pixel (3, 1).
TEST(WgslExec, ShadersComputeTheExpectedColours) {
  struct Case {
    const char* name;
    const char* src;
    float r, g, b, a;
  };
  // Worked values at pixel (3, 1), where px is (3.5, 1.5): in `integers`, -7 / 2 truncates to -3,
  // -7 % 3 is -1, 5 / (3 - 3) is a run-time division by zero that gives 5, and 16 + (3 & 2) = 18.
  // In `switch and early return`, pick(3) returns 30 from case 3, pick(1) returns 10, and pick(7)
  // leaves through default to -1. In `matrices`, m * (1, 1) sums the columns to (4, 6) and column
  // 1 dotted with itself is 9 + 16 = 25.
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
    // A case whose source fails to compile has already been reported by build and is skipped, so
    // the rest still run.
    if (!p) continue;
    // An 8x4 target, so px at pixel (3, 1) is (3.5, 1.5) and uv is (3.5 / 8, 1.5 / 4), as the
    // coordinates case expects.
    Image img = run(*p, 8, 4);
    ASSERT_TRUE(img.result.ok) << c.name << ": " << img.result.error;
    // In `loops, break and continue` the sum is 0 + 1 + 3 = 4, skipping 2 and breaking at 4 > 3.5;
    // the continuing block runs three times, so n = 6 and k = 4. In the pointers case the third
    // component is g = 1 + 3.5, s = (6, 7) and e = 3, as `early` returns before writing: 4.5 + 13
    // + 3 = 20.5.
    const float* v = img.at(3, 1);
    // In `integer bit built-ins` x is 0xf030, with 16 leading and 4 trailing zeros and 6 bits set;
    // s = -48 has its highest zero bit at 5, and its bits 4 to 7 sign-extend to -3.
    const float want[4] = {c.r, c.g, c.b, c.a};
    // Absolute tolerance, enough for the transcendental results written as rounded decimals.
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
  // A 20x20 target, each pixel 0.1 wide in clip space; the clip positions have w = 1, and `p`
  // carries the same position, so an inside pixel's output is its own centre.
  const Image img = run(*std::get<std::shared_ptr<const Program>>(r), 20, 20);
  ASSERT_TRUE(img.result.ok) << img.result.error;
  // The corners again; the triangle covers 0.5 * |1.6 * 1.7 - 1.0 * 0.4| = 1.16 square units,
  // about 116 pixels of 0.01 each, well above the 80 required below.
  const double cx[3] = {-0.9, 0.7, 0.1}, cy[3] = {-0.8, -0.4, 0.9};
  int inside = 0;
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      // Pixel centre in clip space with y pointing up: row 0 is at the top, so py for y = 0 is
      // 0.95.
      const double px = (x + 0.5) / 10 - 1, py = 1 - (y + 0.5) / 10;
      // least ends as the centre's smallest barycentric weight: for each corner k, the signed area
      // of the opposite edge with the point over that of the edge with k. It is positive only
      // strictly inside.
      double least = 1;
      for (int k = 0; k < 3; ++k) {
        const int a = (k + 1) % 3, b = (k + 2) % 3;
        least = std::min(
            least, ((cx[b] - cx[a]) * (py - cy[a]) - (cy[b] - cy[a]) * (px - cx[a])) /
                       ((cx[b] - cx[a]) * (cy[k] - cy[a]) - (cy[b] - cy[a]) * (cx[k] - cx[a])));
      }
      const float* got = img.at(x, y);
      // Centres within 1e-6 of an edge are checked neither way, so which side claims an edge pixel
      // is left open.
      if (least > 1e-6) {
        ++inside;
        EXPECT_NEAR(got[0], px, 1e-4) << x << "," << y;
        EXPECT_NEAR(got[1], py, 1e-4) << x << "," << y;
      } else if (least < -1e-6) {
        // Outside, the location-0 output was never written and the sentinel remains; location 1's
        // constant 5 goes to no buffer.
        EXPECT_EQ(got[0], -7.0f) << x << "," << y;
      }
    }
  EXPECT_GT(inside, 80);
}

// Vertex outputs reach the fragment stage perspective-correct (w is 1, 2 and 4 at the
// corners), flat ones from the first vertex; the fragment position carries the interpolated
// depth and 1 / w, and the winding decides `front_facing`.
TEST(WgslExec, VaryingsInterpolateWithPerspectiveAndFlatOnesComeFromTheFirstVertex) {
  auto r = compile(R"(
struct V { @builtin(position) pos: vec4<f32>, @location(0) v: f32,
           @location(1) @interpolate(flat) f: f32, @location(2) k: i32, }
fn corner(i: u32) -> V { return corner_w(i, array<f32, 3>(1.0, 2.0, 4.0)); }
fn corner_w(i: u32, w: array<f32, 3>) -> V {
  var c = array<vec2<f32>, 3>(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  var o: V;
  o.pos = vec4<f32>(c[i] * w[i], 0.25 * f32(i) * w[i], w[i]);
  o.v = 10.0 * f32(i) + 1.0;
  o.f = f32(i) + 5.0;
  o.k = i32(i) * 7 - 3;
  return o;
}
@vertex fn vs(@builtin(vertex_index) i: u32) -> V { return corner(i); }
@vertex fn vs_back(@builtin(vertex_index) i: u32) -> V { return corner(array(0u, 2u, 1u)[i]); }
@vertex fn vs_even(@builtin(vertex_index) i: u32) -> V {
  return corner_w(i, array<f32, 3>(1.0, 2.0, 2.0));
}
@vertex fn vs_deep(@builtin(vertex_index) i: u32) -> V {
  var o = corner(i);
  o.pos.z += 0.125 * o.pos.w;
  return o;
}
@vertex fn vs_one(@builtin(vertex_index) i: u32, @builtin(instance_index) n: u32) -> V {
  var o = corner(i);
  o.v += 100.0 * f32(n);
  return o;
}
@fragment fn fs_a(in: V, @builtin(front_facing) ff: bool) -> @location(0) vec4<f32> {
  return vec4<f32>(in.v, in.f, f32(in.k), select(0.0, 1.0, ff));
}
@fragment fn fs_b(in: V) -> @location(0) vec4<f32> { return in.pos; }
@fragment fn fs_c(@location(5) x: f32) -> @location(0) vec4<f32> { return vec4<f32>(x); }
@fragment fn fs_d(@location(2) x: f32) -> @location(0) vec4<f32> { return vec4<f32>(x); }
)");
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Program>>(r));
  const Program& p = *std::get<std::shared_ptr<const Program>>(r);
  const uint32_t W = 4, H = 4;
  // Like run, but with chosen entry points and no budget set; every pass draws the whole 4x4
  // target.
  auto shade = [&](const char* vs, const char* fs) {
    Image img;
    img.w = W;
    img.h = H;
    img.px.assign(W * H * 4, -7.0f);
    PassDesc d;
    d.target_width = d.width = W;
    d.target_height = d.height = H;
    d.out = img.px.data();
    d.out_stride = W * 4;
    img.result = run_fragment(p, vs, fs, {}, d);
    return img;
  };
  // vs with fs_a gives interpolated values, vs with fs_b the fragment position, and vs_back, which
  // swaps corners 1 and 2, the opposite winding.
  Image a = shade("vs", "fs_a"), b = shade("vs", "fs_b"), back = shade("vs_back", "fs_a");
  Image one = shade("vs_one", "fs_a");    // one instance: each vertex's instance_index is 0
  Image even = shade("vs_even", "fs_a");  // two corners of the same depth
  Image deep = shade("vs_deep", "fs_b");  // every corner 0.125 deeper
  ASSERT_TRUE(a.result.ok) << a.result.error;
  ASSERT_TRUE(b.result.ok) << b.result.error;
  ASSERT_TRUE(back.result.ok) << back.result.error;
  // The corners on the target: (0, 4), (8, 4), (0, -4).
  const double x0 = 0, y0 = 4, x1 = 8, y1 = 4, x2 = 0, y2 = -4;
  // Twice the signed screen area: 8 * -8 - 0 = -64; with it b1 comes out as cx / 8 and b2 as (4 -
  // cy) / 8.
  const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      const double cx = x + 0.5, cy = y + 0.5;
      const double b1 = ((cx - x0) * (y2 - y0) - (x2 - x0) * (cy - y0)) / area;
      const double b2 = ((x1 - x0) * (cy - y0) - (cx - x0) * (y1 - y0)) / area;
      const double b0 = 1 - b1 - b2;
      // Perspective-correct: each corner's value over its w, blended by screen weights, then
      // divided by the blended 1 / w. Values 1, 11 and 21 with w 1, 2 and 4; at pixel (0, 0), b1 =
      // 1/16, b2 = 7/16 and b0 = 1/2, so v = (201/64) / (41/64), about 4.902.
      const double v = (b0 * 1 + b1 * 11 / 2 + b2 * 21 / 4) / (b0 + b1 / 2 + b2 / 4);
      // vs_even uses w 1, 2 and 2, so only the weights change.
      const double v_even = (b0 * 1 + b1 * 11 / 2 + b2 * 21 / 2) / (b0 + b1 / 2 + b2 / 2);
      // fs_a gives v interpolated; the flat f and the integer k without `@interpolate` both from
      // corner 0, 5 and -3; and front_facing true for this winding.
      const float want_a[4] = {static_cast<float>(v), 5, -3, 1};
      // fs_b returns the position: the pixel centre, the depth z / w, which is 0.25 * i at corner
      // i and so blends linearly in screen space, and 1 / w blended the same way.
      const float want_b[4] = {static_cast<float>(cx), static_cast<float>(cy),
                               static_cast<float>(b1 * 0.25 + b2 * 0.5),
                               static_cast<float>(b0 + b1 / 2 + b2 / 4)};
      for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(a.at(x, y)[k], want_a[k], 1e-4) << x << "," << y << " " << k;
        EXPECT_NEAR(b.at(x, y)[k], want_b[k], 1e-4) << x << "," << y << " " << k;
      }
      // instance_index is 0 for the single instance, so adding 100 times it changes nothing.
      EXPECT_EQ(one.at(x, y)[0], a.at(x, y)[0]) << x << "," << y;
      EXPECT_NEAR(even.at(x, y)[0], v_even, 1e-4) << x << "," << y;
      // vs_deep adds 0.125 * w to z, raising z / w by exactly 0.125 everywhere.
      EXPECT_NEAR(deep.at(x, y)[2], want_b[2] + 0.125, 1e-4) << x << "," << y;
      EXPECT_EQ(back.at(x, y)[3], 0.0f) << x << "," << y;  // the other winding: back facing
      // Swapping corners 1 and 2 keeps corner 0 first, so the flat value is still 5.
      EXPECT_EQ(back.at(x, y)[1], 5.0f) << x << "," << y;
    }
  // Inputs the vertex stage does not provide, and entry points that are not there.
  EXPECT_EQ(shade("vs", "fs_c").result.error,
            "fragment input at location 5 has no matching vertex output");
  // Location 2 exists in the vertex output, but as `k: i32`; an f32 input there gets the same
  // message as a missing location.
  EXPECT_EQ(shade("vs", "fs_d").result.error,
            "fragment input at location 2 has no matching vertex output");
  // Entry names are looked up per stage: a fragment function named as the vertex stage is reported
  // missing, and the reverse.
  EXPECT_EQ(shade("fs_a", "fs_a").result.error, "no vertex entry point `fs_a`");
  EXPECT_EQ(shade("vs", "vs").result.error, "no fragment entry point `vs`");
}

// What a pass does with rectangles outside its target, a missing output, and vertex stages
// that give no triangle to fill.
TEST(WgslExec, PassesClampTheirRectangleAndRefuseWhatTheyCannotDraw) {
  auto r = compile(R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  return vec4<f32>(array(vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0))[i], 0.0, 1.0);
}
@vertex fn flat(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  return vec4<f32>(f32(i), f32(i), 0.0, 1.0);
}
@vertex fn behind(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  return vec4<f32>(0.0, f32(i), 0.0, f32(i) - 1.0);
}
@vertex fn spin(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  var k = i; loop { k += 1u; if (k == 0u) { break; } } return vec4<f32>(1.0);
}
@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> { return vec4<f32>(p.x); }
)");
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Program>>(r));
  const Program& p = *std::get<std::shared_ptr<const Program>>(r);
  struct Case {
    const char* vs;
    // target_w is the target's width; x and width describe the rectangle asked for, which the pass
    // clamps to the target.
    uint32_t target_w, x, width;
    const char* error;     // "" when the pass succeeds
    const char* expected;  // per column of a 6-wide output row: '.' untouched, else x + 0.5
  };
  // One-row rectangles whose output row is 6 pixels. With target width 4, x = 2 and width 10, only
  // target columns 2 and 3 exist, written to out[0] and out[1] as 2.5 and 3.5; x = 4 or 9 lies
  // past the target and a width-0 target draws nothing, all without error. `flat` puts its corners
  // on one line, covering no pixel; `behind` gives w of -1, 0 and 1; `spin` counts until u32 wraps
  // round, far beyond the budget of 10000.
  const Case cases[] = {
      {"vs", 4, 2, 10, "", "##...."},  // columns 2 and 3 of the target, at out[0] and out[1]
      {"vs", 4, 4, 2, "", "......"},
      {"vs", 4, 9, 2, "", "......"},
      {"vs", 0, 0, 6, "", "......"},
      {"vs", 6, 0, 6, "", "######"},
      {"flat", 6, 0, 6, "", "......"},
      {"behind", 6, 0, 6, "cannot rasterise", "......"},
      {"spin", 6, 0, 6, "instruction budget", "......"},
  };
  for (const Case& c : cases) {
    std::vector<float> out(6 * 4, -7.0f);
    PassDesc d;
    d.target_width = c.target_w;
    d.target_height = 2;
    d.x = c.x;
    d.width = c.width;
    d.height = 1;
    d.out = out.data();
    d.out_stride = 6 * 4;
    d.budget = 10000;
    PassResult res = run_fragment(p, c.vs, "fs", {}, d);
    // ok must be false exactly when an error is expected; the next check passes trivially for an
    // expected "", since an empty string is found at position 0.
    EXPECT_EQ(res.ok, c.error[0] == 0) << c.vs << " " << res.error;
    EXPECT_NE(res.error.find(c.error), std::string::npos) << c.vs << " " << res.error;
    EXPECT_EQ(res.out_of_budget, std::string(c.vs) == "spin");
    for (uint32_t i = 0; i < 6; ++i)
      EXPECT_FLOAT_EQ(out[i * 4], c.expected[i] == '.' ? -7.0f : c.x + i + 0.5f)
          << c.vs << " x " << c.x << " column " << i;
  }
  // A fresh PassDesc with neither output buffer set is refused with its own message.
  PassDesc d;
  d.target_width = d.width = d.target_height = d.height = 2;
  EXPECT_EQ(run_fragment(p, "vs", "fs", {}, d).error, "no output buffer");
}

// Derivatives over each 2x2 quad of f = x * x + 3 * x * y at pixel centres: fine ones per row
// or column of the quad, coarse ones from its top row or left column.
TEST(WgslExec, DerivativesDifferAcrossEachQuadExactly) {
  // Three families of derivative built-ins; each shader returns the plain, fine and coarse forms
  // of one family, then the plain form applied to a vector.
  const char* groups[3][3] = {{"dpdx", "dpdxFine", "dpdxCoarse"},
                              {"dpdy", "dpdyFine", "dpdyCoarse"},
                              {"fwidth", "fwidthFine", "fwidthCoarse"}};
  for (int g = 0; g < 3; ++g) {
    std::string src =
        "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
        "  let f = px.x * px.x + 3.0 * px.x * px.y;\n  return vec4<f32>(";
    for (int k = 0; k < 3; ++k) src += std::string(groups[g][k]) + "(f), ";
    // The fourth component is taken from -2 * f, so it is -2 times the fine value for dpdx and
    // dpdy, and +2 times it for fwidth, which adds absolute values.
    src += std::string(groups[g][0]) + "(vec2<f32>(f, -2.0 * f)).y);\n}";
    auto p = build(src);
    ASSERT_TRUE(p);
    // A 4x4 target is exactly four 2x2 quads.
    Image img = run(*p, 4, 4);
    ASSERT_TRUE(img.result.ok) << img.result.error;
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        // Centre of the quad's top-left pixel: clearing bit 0 of x and y gives the quad's first
        // column and row.
        const float x0 = static_cast<float>(x & ~1u) + 0.5f,
                    y0 = static_cast<float>(y & ~1u) + 0.5f;
        const float cx = x + 0.5f, cy = y + 0.5f;
        // Across a quad's columns f = x^2 + 3xy changes by (x0 + 1)^2 - x0^2 + 3y = 2 * x0 + 1 +
        // 3y, using the pixel's own row when fine and the top row y0 when coarse; at pixel (3, 2),
        // x0 = y0 = cy = 2.5, so both are 13.5.
        const float dx = 2 * x0 + 1 + 3 * cy, dx_coarse = 2 * x0 + 1 + 3 * y0;
        // Across rows f changes by 3x(y0 + 1) - 3x * y0 = 3x, taken at the pixel's own column when
        // fine and at the left column x0 when coarse.
        const float dy = 3 * cx, dy_coarse = 3 * x0;
        const float want[3][2] = {
            {dx, dx_coarse},
            {dy, dy_coarse},
            {std::fabs(dx) + std::fabs(dy), std::fabs(dx_coarse) + std::fabs(dy_coarse)}};
        const float* v = img.at(x, y);
        EXPECT_FLOAT_EQ(v[0], want[g][0]) << groups[g][0] << " " << x << "," << y;
        // The plain and fine forms must both give the fine value, the coarse form the coarse one.
        EXPECT_FLOAT_EQ(v[1], want[g][0]) << groups[g][1] << " " << x << "," << y;
        EXPECT_FLOAT_EQ(v[2], want[g][1]) << groups[g][2] << " " << x << "," << y;
        EXPECT_FLOAT_EQ(v[3], g == 2 ? 2 * want[g][0] : -2 * want[g][0]) << x << "," << y;
      }
  }
}

// The output at location 0 fills the pixel: fewer components than four leave the rest at
// (0, 0, 0, 1), integers convert, and a shader without that output writes nothing.
TEST(WgslExec, FragmentOutputsOfEveryShapeFillThePixel) {
  struct Case {
    const char* fs;
    float want[4];
  };
  // A struct output is matched by location, not member order, so b at location 0 fills the pixel;
  // outputs only at location 1, or none at all, leave the -7 sentinel.
  const Case cases[] = {
      {"@fragment fn fs() -> @location(0) f32 { return 2.5; }", {2.5f, 0, 0, 1}},
      {"@fragment fn fs() -> @location(0) vec2<f32> { return vec2(2.5, -1.0); }", {2.5f, -1, 0, 1}},
      {"@fragment fn fs() -> @location(0) vec3<f32> { return vec3(2.5, -1.0, 3.0); }",
       {2.5f, -1, 3, 1}},
      {"@fragment fn fs() -> @location(0) vec4<i32> { return vec4(-3, 4, 0, 7); }", {-3, 4, 0, 7}},
      {"@fragment fn fs() -> @location(0) u32 { return 9u; }", {9, 0, 0, 1}},
      {"struct O { @location(1) a: vec4<f32>, @location(0) b: vec4<f32>, }\n"
       "@fragment fn fs() -> O { return O(vec4(1.0), vec4(2.0)); }",
       {2, 2, 2, 2}},
      {"@fragment fn fs() -> @location(1) vec4<f32> { return vec4(2.0); }", {-7, -7, -7, -7}},
      {"@fragment fn fs() { }", {-7, -7, -7, -7}},
      // Built-in inputs of a one-sample target: sample 0, its bit in the mask, the front face.
      {"@fragment fn fs(@builtin(sample_index) si: u32, @builtin(sample_mask) sm: u32,\n"
       "  @builtin(front_facing) ff: bool) -> @location(0) vec4<f32> {\n"
       "  return vec4(f32(si), f32(sm), f32(ff), 1.0); }",
       {0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    // Every case gets the same full-screen vertex stage, so all four pixels of the 2x2 target are
    // covered.
    auto r =
        compile(std::string("@vertex fn vs(@builtin(vertex_index) i: u32) -> "
                            "@builtin(position) vec4<f32> {\n  return vec4<f32>(array(vec2(-1.0, "
                            "-1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0))[i], 0.0, 1.0);\n}\n") +
                c.fs);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const Program>>(r)) << c.fs;
    Image img = run(*std::get<std::shared_ptr<const Program>>(r), 2, 2);
    ASSERT_TRUE(img.result.ok) << img.result.error;
    // Exact comparisons: every expected value is exactly representable.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(img.at(1, 0)[k], c.want[k]) << c.fs << " " << k;
  }
}

TEST(WgslExec, SwitchWithManyClausesPicksPerPixel) {
  std::string src =
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n  var r = -1.0;\n  switch i32(px.x) "
      "{\n";
  // Twenty cases, 0 to 19, each setting r to ten times its value.
  for (int i = 0; i < 20; ++i)
    src += "    case " + std::to_string(i) + ": { r = " + std::to_string(i * 10) + ".0; }\n";
  src += "    default: { r = 999.0; }\n  }\n  return vec4<f32>(r);\n}\n";
  auto p = build(src);
  ASSERT_TRUE(p);
  // 24 columns, so px.x runs from 0.5 to 23.5 and i32 truncates it to the column; columns 20 to 23
  // take the default.
  Image img = run(*p, 24, 2);
  ASSERT_TRUE(img.result.ok);
  for (uint32_t x = 0; x < 24; ++x)
    EXPECT_FLOAT_EQ(img.at(x, 1)[0], x < 20 ? x * 10.0f : 999.0f) << x;
}

TEST(WgslExec, EveryPixelOfAnOddRectangleIsShadedOnce) {
  // The shader writes the pixel centre in target coordinates, so each output pixel shows where in
  // the target it was drawn.
  auto p = build(
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> { return vec4<f32>(px, 0.0, 1.0); }");
  ASSERT_TRUE(p);
  // Once on one thread and once on four, so however the rectangle is split, every pixel must land
  // in its place.
  for (uint32_t threads : {1u, 4u}) {
    const uint32_t W = 67, H = 131;
    // 67 by 131 is odd both ways, so the rectangle cannot be split into whole 2x2 quads; -1 marks
    // a pixel never written.
    std::vector<float> out(size_t{W} * H * 4, -1.0f);
    PassDesc d;
    d.target_width = 100;
    d.target_height = 200;
    // The rectangle starts at (5, 9) of a 100x200 target while out holds the rectangle alone, W
    // pixels per row, so output (x, y) must be target centre (5 + x + 0.5, 9 + y + 0.5).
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
  // Colours in bytes: -0.5 clamps to 0, 0.5 * 255 = 127.5 rounds to 128, 2.0 clamps to 255, and
  // sqrt of a negative number is NaN, stored as 0.
  auto p = build(
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  if (px.x == 1.5 && px.y == 0.5) { discard; }\n"
      "  return vec4<f32>(-0.5, 0.5, 2.0, sqrt(-1.0 - px.x));\n}");
  ASSERT_TRUE(p);
  // 4x2 pixels of 4 bytes each, preset to 7 so a pixel left unwritten is visible.
  std::vector<uint8_t> out(4 * 2 * 4, 7);
  PassDesc d;
  d.target_width = d.width = 4;
  d.target_height = d.height = 2;
  d.out_rgba8 = out.data();
  // One row's length in bytes: 4 pixels of 4 bytes.
  d.out_rgba8_stride = 16;
  ASSERT_TRUE(run_fragment(*p, "vs", "fs", {}, d).ok);
  for (size_t i = 0; i < out.size(); i += 4) {
    // Byte 4 begins pixel (1, 0), whose centre (1.5, 0.5) is the only one that discards.
    if (i == 4) {  // pixel (1, 0) discarded: untouched
      EXPECT_EQ(out[i], 7);
      continue;
    }
    EXPECT_EQ(out[i], 0);
    EXPECT_EQ(out[i + 1], 128);
    EXPECT_EQ(out[i + 2], 255);
    EXPECT_EQ(out[i + 3], 0);  // NaN
  }
  // What follows a `discard` runs for no pixel: neither those that discarded nor the others.
  auto after = build(
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  var r = 0.25;\n"
      "  if (px.x > 1.0) { discard; r = 1.0; }\n"
      "  r += 0.5;\n"
      "  return vec4<f32>(r, 0.0, 0.0, 1.0);\n}");
  ASSERT_TRUE(after);
  std::fill(out.begin(), out.end(), 7);
  ASSERT_TRUE(run_fragment(*after, "vs", "fs", {}, d).ok);
  for (size_t i = 0; i < out.size(); i += 4)
    EXPECT_EQ(out[i], i % 16 == 0 ? 191 : 7) << "pixel " << i / 4;
  // Rounding to the nearest step: 0.998 is 254.49 steps.
  auto q = build(
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  return vec4<f32>(0.998, 0.003, 0.5 / 255.0, 1.0);\n}");
  ASSERT_TRUE(q);
  // Same d and out, and no pixel discards, so every byte is written again.
  ASSERT_TRUE(run_fragment(*q, "vs", "fs", {}, d).ok);
  EXPECT_EQ(out[0], 254);
  // 0.003 * 255 = 0.765 rounds up to 1; the third channel, exactly half a step, is not checked.
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[3], 255);
}

TEST(WgslExec, UniformsFollowTheBufferLayout) {
  // U is 48 bytes: a at 0, the vec3 b aligned to 16, c at 32 because b ends at 28, and the 40
  // bytes used rounded up to the struct's 16-byte alignment.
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
  // Twelve floats viewed as 48 bytes, exactly the struct's size.
  b.buffer = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), buf.size() * 4);
  Image img = run(*p, 4, 2, {b});
  ASSERT_TRUE(img.result.ok) << img.result.error;
  EXPECT_FLOAT_EQ(img.at(1, 1)[0], 1.5f);
  EXPECT_FLOAT_EQ(img.at(1, 1)[1], 2.5f);
  EXPECT_FLOAT_EQ(img.at(1, 1)[2], 3.5f);

  // 16 bytes cover a, but the whole struct size is required, not just the bytes read.
  b.buffer = b.buffer.subspan(0, 16);
  Image small = run(*p, 4, 2, {b});
  EXPECT_FALSE(small.result.ok);
  EXPECT_EQ(small.result.error, "the uniform buffer at group 0 binding 1 is smaller than 48 bytes");
  // No binding at all gets a different message from a short buffer.
  Image none = run(*p, 4, 2, {});
  EXPECT_FALSE(none.result.ok);
  EXPECT_EQ(none.result.error, "no uniform buffer bound at group 0 binding 1");
}

// Each member kind at its offset in the buffer: word w of the buffer holds w (as f32), and
// column x of the target reads member x.
TEST(WgslExec, UniformStructMembersSitAtTheirAlignedOffsets) {
  // Thirteen members, one per output column, each read at a component whose byte offset over 4 is
  // the value expected there.
  auto p = build(
      "struct Inner { x: f32, y: vec2<f32>, }\n"
      "struct U { a: f32, b: vec2<f32>, c: vec3<f32>, d: f32, e: mat2x2<f32>, f: mat3x3<f32>,\n"
      "  g: array<f32, 2>, h: Inner, i: vec4<f32>, j: u32, k: i32, l: array<vec2<f32>, 2>, }\n"
      "@group(1) @binding(3) var<uniform> u: U;\n"
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  var r = array<f32, 13>(u.a, u.b.y, u.c.z, u.d, u.e[1][0], u.f[2][1], u.g[1], u.h.x,\n"
      "    u.h.y.y, u.i.w, f32(u.j), f32(u.k), u.l[1].y);\n"
      "  return vec4<f32>(r[i32(px.x)]);\n}");
  ASSERT_TRUE(p);
  // 52 words, the 208 bytes of U.
  std::vector<float> words(52);
  for (size_t w = 0; w < words.size(); ++w) words[w] = static_cast<float>(w);
  const uint32_t j = 4000000;
  const int32_t k = -7;
  // j and k are integers, so their bits are copied into the float words rather than converted.
  std::memcpy(&words[40], &j, 4);  // u.j at byte 160
  std::memcpy(&words[41], &k, 4);  // u.k at byte 164
  Binding b;
  b.group = 1;
  b.binding = 3;
  b.buffer = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(words.data()), 208);
  Image img = run(*p, 13, 1, {b});
  ASSERT_TRUE(img.result.ok) << img.result.error;
  // b at 8, so b.y is word 3; c at 16, z at 24; d at 28; e at 32, column 1 at 40; f at 48 with
  // 16-byte columns, f[2][1] at 84; g's elements are 16 bytes apart here, g[1] at 112; h aligned
  // to 16 at 128, h.y.y at 140; i at 144, w at 156; l at 176 with 16-byte elements, l[1].y at 196;
  // the struct ends at 208.
  const float want[13] = {0, 3, 6, 7, 10, 21, 28, 32, 35, 39, 4000000, -7, 49};
  for (uint32_t x = 0; x < 13; ++x) EXPECT_FLOAT_EQ(img.at(x, 0)[0], want[x]) << "member " << x;
  // The struct's size rounds up to its 16-byte alignment: one byte less is refused.
  b.buffer = b.buffer.subspan(0, 207);
  EXPECT_EQ(run(*p, 13, 1, {b}).result.error,
            "the uniform buffer at group 1 binding 3 is smaller than 208 bytes");

  // `@align` and `@size` move members on and grow the struct; never below what a type needs.
  p = build(
      "struct P { a: f32, @align(16) b: f32, @size(20) c: f32, d: vec2<f32>,\n"
      "  @align(32) @size(4) e: f32, @align(2) @size(1) f: f32, }\n"
      "@group(1) @binding(3) var<uniform> u: P;\n"
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  var r = array<f32, 6>(u.a, u.b, u.c, u.d.y, u.e, u.f);\n"
      "  return vec4<f32>(r[i32(px.x)]);\n}");
  ASSERT_TRUE(p);
  b.buffer = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(words.data()), 96);
  img = run(*p, 6, 1, {b});
  ASSERT_TRUE(img.result.ok) << img.result.error;
  // a at 0; b moved to 16; c at 20 and grown to 40; d at 40, d.y at 44; e moved to 64; f at 68.
  // The 32-byte alignment of e makes the struct's size a multiple of 32, so 96.
  const float packed[6] = {0, 4, 5, 11, 16, 17};
  for (uint32_t x = 0; x < 6; ++x) EXPECT_FLOAT_EQ(img.at(x, 0)[0], packed[x]) << "member " << x;
  b.buffer = b.buffer.subspan(0, 95);
  EXPECT_EQ(run(*p, 6, 1, {b}).result.error,
            "the uniform buffer at group 1 binding 3 is smaller than 96 bytes");
}

// A 2x1 texture at binding 2: red then blue (premultiplied, opaque).
Binding red_blue_texture() {
  // Static, so the pointer held by the returned binding stays valid after the call.
  static const uint8_t texels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  Binding b;
  b.binding = 2;
  b.kind = Binding::Kind::Texture;
  // Two texels wide and one high; the group is not set, and the shaders declaring @group(0) find
  // it.
  b.texture = TextureRef{texels, 2, 1, 0};
  return b;
}

// A sampler binding with default settings; the tests change filters and address modes on the copy
// they get.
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
  // Texel centres lie at u 0.25 and 0.75; u 0.125 is left of the first and clamps to pure red.
  Image linear = run(*p, 4, 4, {tb, sb});
  // u = 0.375 -> texel 0.75 -> 0.25 between the two centres.
  EXPECT_NEAR(linear.at(1, 1)[0], 0.75f, 1e-5);
  EXPECT_NEAR(linear.at(1, 1)[2], 0.25f, 1e-5);
  EXPECT_NEAR(linear.at(0, 1)[0], 1.0f, 1e-5);  // clamped at the edge

  sb.sampler.address_u = AddressMode::Repeat;
  // u 0.125 is texel coordinate 0.25, three quarters of the way from the centre of wrapped texel
  // -1, which is blue, to that of texel 0, giving red 0.75.
  Image repeat = run(*p, 4, 4, {tb, sb});
  EXPECT_NEAR(repeat.at(0, 1)[0], 0.75f, 1e-5);  // u = 0.125 wraps towards the blue texel
}

// A texture without pixels (none given, or no width or height) reads as transparent black
// through every texture built-in, the rest of the shader running as usual.
TEST(WgslExec, TexturesWithoutPixelsReadAsTransparentBlack) {
  auto p = build(
      "@group(0) @binding(2) var t: texture_2d<f32>;\n"
      "@group(0) @binding(3) var s: sampler;\n"
      "@group(0) @binding(4) var full: texture_2d<f32>;\n"
      "fn read(x: f32, tx: texture_2d<f32>, uv: vec2<f32>) -> vec4<f32> {\n"
      "  let sampled = textureSample(tx, s, uv);\n"
      "  if (x < 1.0) { return sampled; }\n"
      "  if (x < 2.0) { return textureSampleLevel(tx, s, uv, 0.0); }\n"
      "  if (x < 3.0) { return textureLoad(tx, vec2<i32>(0, 0), 0); }\n"
      "  return textureGather(0, tx, s, uv);\n}\n"
      "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
      "  // the same calls read a texture with pixels first\n"
      "  let before = read(px.x, full, uv);\n"
      "  return read(px.x, t, uv) + vec4(0.0, 0.0, 0.0, 0.5) + 0.0 * before;\n}");
  ASSERT_TRUE(p);
  static const uint8_t texels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
  // Three ways to have no pixels: a null pointer with a size, zero width and zero height; columns
  // 0 to 3 read them by sampling, sampling at a level, loading and gathering.
  for (TextureRef none :
       {TextureRef{nullptr, 2, 1, 0}, TextureRef{texels, 0, 1, 0}, TextureRef{texels, 2, 0, 0}}) {
    Binding tb = red_blue_texture(), sb = sampler_at(3), full = red_blue_texture();
    tb.texture = none;
    full.binding = 4;
    // full, the same texture at binding 4, is read first; multiplying that result by 0 keeps the
    // calls in the program without adding to the output, which must be (0, 0, 0, 0.5) everywhere.
    Image img = run(*p, 4, 2, {tb, sb, full});
    ASSERT_TRUE(img.result.ok) << img.result.error;
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t x = 0; x < 4; ++x)
        for (int c = 0; c < 4; ++c)
          EXPECT_FLOAT_EQ(img.at(x, y)[c], c == 3 ? 0.5f : 0.0f)
              << "texture " << none.width << "x" << none.height << " at " << x << "," << y;
  }
}

TEST(WgslExec, TexturesSampleByBothCoordinatesAndGatherTheirQuad) {
  // red blue / green white
  static const uint8_t texels[16] = {255, 0,   0, 255, 0,   0,   255, 255,
                                     0,   255, 0, 255, 255, 255, 255, 255};
  Binding tb = red_blue_texture();
  tb.texture = TextureRef{texels, 2, 2, 0};
  Binding sb = sampler_at(3);
  // textureSampleLevel is accepted after the non-uniform branch on px.x, which textureSample would
  // not be.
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
  // Pixel (5, 2) lies in the right half, which returns the gather.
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
    // Both filters are set, so magnifying or minifying gives the same result.
    sb.sampler.mag_filter = sb.sampler.min_filter = c.filter;
    // One pixel per expected letter, so each case's target width follows its string.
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
  // Three endless loops: one with no exit, one whose condition holds in columns above 2, and one
  // inside a called function; each must stop with an error naming the loop.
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
    // A 64x64 target with a budget of 100000.
    Image img = run(*p, 64, 64, {}, 100000);
    EXPECT_FALSE(img.result.ok) << src;
    EXPECT_TRUE(img.result.out_of_budget);
    EXPECT_NE(img.result.error.find("instruction budget"), std::string::npos);
    // The stop names the loop that was running.
    ASSERT_TRUE(img.result.stopped_at.has_value()) << src;
    std::string full = std::string(kHarness) + src;
    // stopped_at counts from the start of the combined source, harness first, so the keyword is
    // cut out of that same string.
    std::string at = full.substr(img.result.stopped_at->offset, img.result.stopped_at->length);
    EXPECT_TRUE(at == "loop" || at == "while" || at == "for") << at;
  }
  // The whole pass has a budget too: many groups that each stay under theirs.
  {
    // 4096 pixels of 200 iterations each against a pass budget of 50000; setting it back to 0 lets
    // the same pass finish, so 0 removes the pass limit.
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
  // 1000 iterations per pixel stays within run's default budget of 1,000,000.
  Image img = run(*p, 16, 16);
  ASSERT_TRUE(img.result.ok) << img.result.error;
  EXPECT_FLOAT_EQ(img.at(5, 5)[0], 1000.0f);
}

TEST(WgslExec, NumericEdgeCasesDoNotTrap) {
  // At pixel (3, 0) px.x is 3.5, so zero is 0 only at run time: the same divisions written as
  // constants are refused at compile time, as the error tables show.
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

// Statements, each case a body of `fn g(k: i32) -> f32` run with k = 3.
TEST(WgslExec, StatementsWriteAndBranchExactlyAsWritten) {
  struct Case {
    const char* body;
    float want;
  };
  // Worked rows with k = 3: a = 10, then 13, 12, 24, 6 and 6 % 3 = 0; b = 12 & 10 = 8, | 1 = 9, ^
  // 3 = 10, << 2 = 40, >> 1 = 20. Run-time indices clamp: a[k - 5] reads a[0] and a[k + 7] reads
  // a[2], giving 1 * 10 + 3 = 13.
  const Case cases[] = {
      {"var a = 7 + k; a += 3; a -= 1; a *= 2; a /= 4; a %= 3; return f32(a);", 0.0f},
      {"var a = 4 + k; a += 3; a -= 1; a *= 2; a /= 4; a %= 3; return f32(a);", 1.0f},
      {"var b = 9u + u32(k); b &= 10u; b |= 1u; b ^= 3u; b <<= 2u; b >>= 1u; return f32(b);",
       20.0f},
      {"var x = f32(k) - 1.5; x += 1.0; x *= 4.0; x -= 2.0; x /= 2.0; x %= 2.5; return x;", 1.5f},
      {"var v = vec2(1.0, f32(k) - 1.0); v *= 3.0; v.y += 1.0; v.x -= v.y; return v.x * 10.0 + "
       "v.y;",
       -40.0f + 7.0f},
      {"var v = vec3(1.0, 2.0, f32(k)); v = v.zyx; v[k - 2] = 9.0; return v.x * 100.0 + v.y * "
       "10.0 + v.z;",
       300.0f + 90.0f + 1.0f},
      {"var a = array<i32, 3>(1, 2, k); a[1]++; a[2]--; a[0] += a[k - 1]; return f32(a[0] * 100 "
       "+ a[1] * 10 + a[2]);",
       300.0f + 30.0f + 2.0f},
      {"var i = k; i++; i++; i--; var u = u32(k); u--; u++; u++; return f32(i * 10) + f32(u);",
       40.0f + 4.0f},
      {"var m = mat2x2<f32>(); m[1] = vec2(5.0, 6.0); m[0][1] = f32(k); m[k - 3].x = 2.0; return "
       "m[0][0] * 1000.0 + m[0][1] * 100.0 + m[1][0] * 10.0 + m[1][1];",
       2000.0f + 300.0f + 50.0f + 6.0f},
      {"var s = Pair(vec2(1.0, 2.0), k); s.v.y += 0.5; s.n *= 2; var t = s; t.n = 0; return s.v.y "
       "* 10.0 + f32(s.n) + f32(t.n);",
       25.0f + 6.0f},
      {"var a = array<vec2<f32>, 2>(); a[k - 2].y = 4.0; a[0] = a[1] + vec2(1.0); return a[0].x "
       "* 10.0 + a[0].y;",
       15.0f},
      {"var r = 0.0; _ = bump(&r); _ = k; let q = bump(&r); return r * 10.0 + q;", 22.0f},
      {"let c = 2; var x: f32; var y: i32 = c; return x + f32(y + k);", 5.0f},
      // Every form of loop and branch.
      {"var s = 0; for (var i = 0; i < k; i++) { s += i; } return f32(s);", 3.0f},
      {"var s = 0; var i = 0; for (; i < k;) { i += 1; s += 2; } return f32(s * 10 + i);", 63.0f},
      {"var s = 0; for (var i = k; ; i--) { if (i == 0) { break; } s += i; } return f32(s);", 6.0f},
      {"var s = 0; for (var i = 0; i < 10; i += 2) { if (i == 4) { continue; } s += i; } return "
       "f32(s);",
       16.0f},
      {"var n = 0; while (n < k * 2) { n += 1; if (n == 2) { continue; } } return f32(n);", 6.0f},
      {"if (k > 5) { return 1.0; } else if (k > 2) { return 2.0; } else { return 3.0; }", 2.0f},
      {"if (k < 0) { return 1.0; } else if (k > 5) { return 2.0; } return 4.0;", 4.0f},
      {"if k == 3 { return 7.0; } return 8.0;", 7.0f},
      {"switch k { case 1, 2: { return 1.0; } case 3, default: { return 2.0; } }", 2.0f},
      {"switch k { case 1: { return 1.0; } case 2, 3,: { return 3.0; } default: { return 0.0; } }",
       3.0f},
      {"switch (u32(k)) { case 3u { return 5.0; } default { return 0.0; } }", 5.0f},
      {"var r = 0.0; switch k - 3 { case 0: { r = 1.0; break; } default: { r = 2.0; } } return "
       "r;",
       1.0f},
      {"var r = 0; loop { r += 1; if (r >= k) { break; } continuing { r += 10; } } return f32(r);",
       12.0f},
      {"var r = 0; loop { r += 1; continuing { break if r >= k; } } return f32(r);", 3.0f},
      {"var c = 0; for (var i = 0; i < k; i++) { for (var j = 0; j < k; j++) { if (j == i) { "
       "break; } c += 1; } } return f32(c);",
       3.0f},
      {"{ let k = 10; } let k2 = k; { let k = 10; return f32(k + k2); }", 13.0f},
      {"const_assert 1 < 2; _ = k; ; return 1.0;", 1.0f},
      // Module-scope overrides, constants, aliases and private variables.
      {"return scale * f32(k);", 4.5f},
      {"let v: F2 = F2(C); return v.y * 10.0 + f32(C.x);", 21.0f},
      {"counter += k; counter++; return f32(counter);", 9.0f},
      // Indices computed at run time clamp into range, signed ones from below too.
      {"var a = array(1.0, 2.0, 3.0); return a[k - 5] * 10.0 + a[k + 7];", 13.0f},
      {"let v = vec3(1.0, 2.0, 3.0); return v[u32(k) + 4u] + v[k - 9] * 10.0;", 13.0f},
      {"let m = mat2x2<f32>(1.0, 2.0, 3.0, 4.0); return m[k][1] + m[-k][0] * 10.0;", 14.0f},
      {"var g = array(array(1.0, 2.0), array(3.0, 4.0)); return g[k - 2][k - 3] * 10.0 + "
       "g[k][k];",
       34.0f},
      {"var a = array(vec2(1.0, 2.0), vec2(3.0, 4.0)); a[k - 3].y = 5.0; return a[k - 2].yx.x * "
       "10.0 + a[0].y;",
       45.0f},
  };
  for (const Case& c : cases) {
    // Every body shares the module declarations later rows use: Pair, the override scale of 1.5, C
    // = vec2(1, 2), the alias F2, counter starting at 5 and bump, which adds 1 through its pointer
    // and returns the new value.
    auto p = build(std::string("struct Pair { v: vec2<f32>, n: i32, }\n"
                               "override scale: f32 = 1.5;\nconst C = vec2(1, 2);\n"
                               "alias F2 = vec2<f32>;\nvar<private> counter = 5;\n"
                               "fn bump(p: ptr<function, f32>) -> f32 { *p += 1.0; return *p; }\n"
                               "fn g(k: i32) -> f32 { ") +
                   c.body +
                   " }\n"
                   "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> { return "
                   "vec4<f32>(g(i32(px.x) + 2)); }");
    ASSERT_TRUE(p) << c.body;
    // At pixel (1, 1) px.x is 1.5, so g runs with k = i32(1.5) + 2 = 3.
    Image img = run(*p, 2, 2);
    ASSERT_TRUE(img.result.ok) << img.result.error;
    EXPECT_FLOAT_EQ(img.at(1, 1)[0], c.want) << c.body;
  }
}

// Operators, conversions and built-in functions, each case once at run time and once folded
// from constants. In a case, a letter before parentheses marks a literal: at run time it goes
// through a function returning its type (so nothing folds); folded, it is the bare literal:
// F(x) and I(x) abstract, H(x) `f32`, J(x) `i32`, U(x) `u32`, B(x) `bool`.
TEST(WgslExec, ExpressionsGiveTheSameExactValuesAtRunTimeAndFolded) {
  struct Case {
    const char* expr;  // a scalar
    double want;
    bool constant = false;  // folded from abstract literals, a constant expression
  };
  const bool kConst = true;
  const double pi = 3.14159265358979323846;
  // Each expression is drawn twice in one shader, spelled for run time and folded, and both
  // outputs must match want. The CMP rows weight the six comparisons 1, 2, 4, 8, 16 and 32: 1.5
  // against 2.5 gives 1 + 2 + 32 = 35, equal values 2 + 8 + 16 = 26, and a larger first value 4 +
  // 8 + 32 = 44.
  const Case cases[] = {
      // Arithmetic of each type.
      {"F(1.5) + F(4.25)", 5.75, kConst},
      {"F(1.5) - F(4.0)", -2.5, kConst},
      {"F(1.5) * F(-4.0)", -6.0, kConst},
      {"F(7.5) / F(2.0)", 3.75, kConst},
      {"F(7.5) % F(2.0)", 1.5, kConst},
      {"F(-7.5) % F(2.0)", -1.5, kConst},
      {"H(1.5) + H(4.25)", 5.75},
      {"H(1.5) - H(4.0)", -2.5},
      {"H(1.5) * H(-4.0)", -6.0},
      {"H(7.5) / H(2.0)", 3.75},
      {"H(-7.5) % H(2.0)", -1.5},
      {"I(6) + I(-9)", -3.0, kConst},
      {"I(6) - I(9)", -3.0, kConst},
      {"I(6) * I(-9)", -54.0, kConst},
      {"I(-7) / I(2)", -3.0, kConst},
      {"I(-7) % I(3)", -1.0, kConst},
      {"I(7) % I(-3)", 1.0, kConst},
      {"J(6) + J(-9)", -3.0},
      {"J(6) - J(9)", -3.0},
      {"J(6) * J(-9)", -54.0},
      {"J(-7) / J(2)", -3.0},
      {"J(-7) % J(3)", -1.0},
      {"U(6) + U(9)", 15.0},
      {"U(9) - U(6)", 3.0},
      {"U(6) * U(9)", 54.0},
      {"U(7) / U(2)", 3.0},
      {"U(7) % U(4)", 3.0},
      // Bits and shifts.
      {"I(6) & I(3)", 2.0, kConst},
      {"I(6) | I(3)", 7.0, kConst},
      {"I(6) ^ I(3)", 5.0, kConst},
      {"J(-6) & J(3)", 2.0},
      {"J(6) | J(-8)", -2.0},
      {"J(6) ^ J(3)", 5.0},
      {"U(6) & U(3)", 2.0},
      {"U(6) | U(9)", 15.0},
      {"U(6) ^ U(3)", 5.0},
      {"I(3) << 4", 48.0, kConst},
      {"I(-64) >> 3", -8.0, kConst},
      {"J(3) << U(4)", 48.0},
      {"J(-64) >> U(3)", -8.0},
      {"U(3) << U(4)", 48.0},
      {"U(0x80000000) >> U(4)", 134217728.0},
      {"~I(5)", -6.0, kConst},
      {"~J(5)", -6.0},
      {"~U(5) & U(0xff)", 250.0},
      {"(~vec2(I(1), I(2))).y", -3.0, kConst},
      {"(~vec2(U(1), U(2))).y & U(0xff)", 253.0},
      // Negation.
      {"-F(2.5)", -2.5, kConst},
      {"-H(2.5)", -2.5},
      {"-J(-5)", 5.0},
      {"-I(5) / 2", -2.0, kConst},
      {"(-vec2(F(1.0), F(-2.0))).y", 2.0, kConst},
      {"(-vec2(J(1), J(-2))).x", -1.0},
      // Comparisons: a < b adds 1, <= 2, > 4, >= 8, == 16, != 32.
      {"CMP(F(1.5), F(2.5))", 35.0},
      {"CMP(F(2.5), F(2.5))", 26.0},
      {"CMP(F(3.5), F(2.5))", 44.0},
      {"CMP(H(1.5), H(2.5))", 35.0},
      {"CMP(H(2.5), H(2.5))", 26.0},
      {"CMP(H(3.5), H(2.5))", 44.0},
      {"CMP(I(-1), I(2))", 35.0},
      {"CMP(I(2), I(2))", 26.0},
      {"CMP(I(3), I(2))", 44.0},
      {"CMP(J(-1), J(2))", 35.0},
      {"CMP(J(2), J(2))", 26.0},
      {"CMP(J(3), J(-2))", 44.0},
      {"CMP(U(1), U(2))", 35.0},
      {"CMP(U(2), U(2))", 26.0},
      {"CMP(U(0xffffffff), U(2))", 44.0},
      // Booleans.
      {"B(true) && B(false)", 0.0},
      {"B(true) && B(true)", 1.0},
      {"B(false) || B(false)", 0.0},
      {"B(false) || B(true)", 1.0},
      {"B(true) & B(false)", 0.0},
      {"B(false) | B(true)", 1.0},
      {"!B(false)", 1.0},
      {"!B(true)", 0.0},
      {"B(true) == B(false)", 0.0},
      {"B(true) != B(false)", 1.0},
      // Vectors and matrices, component by component and as products.
      {"(vec2(F(1.0), F(2.0)) * vec2(F(3.0), F(4.0))).y", 8.0, kConst},
      {"(vec2(H(1.0), H(2.0)) - vec2(H(3.0), H(5.0))).y", -3.0},
      {"(vec2(H(1.0), H(2.0)) / H(4.0)).y", 0.5},
      {"(J(10) - vec2(J(3), J(4))).y", 6.0},
      {"(vec2(J(7), J(-7)) / vec2(J(2), J(2))).y", -3.0},
      {"(vec2(U(7), U(9)) % vec2(U(4), U(5))).y", 4.0},
      {"(vec2(I(7), I(9)) % vec2(I(4), I(5))).y", 4.0, kConst},
      {"(vec2(U(6), U(5)) & vec2(U(3), U(4))).y", 4.0},
      {"f32(all(vec2(J(1), J(2)) == vec2(J(1), J(2))))", 1.0},
      {"f32(any(vec2(H(1.0), H(2.0)) != vec2(H(1.0), H(2.0))))", 0.0},
      {"(mat2x2(F(1.0), F(2.0), F(3.0), F(4.0)) * vec2(F(1.0), F(1.0))).y", 6.0},
      {"(vec2(F(1.0), F(1.0)) * mat2x2(F(1.0), F(2.0), F(3.0), F(4.0))).y", 7.0},
      {"(mat2x2(F(1.0), F(2.0), F(3.0), F(4.0)) * F(2.0))[1][0]", 6.0},
      {"(F(2.0) * mat2x2(F(1.0), F(2.0), F(3.0), F(4.0)))[0][1]", 4.0},
      {"(mat2x2(F(1.0), F(2.0), F(3.0), F(4.0)) + mat2x2(F(5.0), F(6.0), F(7.0), F(8.0)))[1][1]",
       12.0},
      {"(mat2x2(F(1.0), F(2.0), F(3.0), F(4.0)) - mat2x2(F(5.0), F(6.0), F(7.0), F(9.0)))[1][1]",
       -5.0},
      {"(mat2x2(F(1.0), F(2.0), F(3.0), F(4.0)) * mat2x2(F(5.0), F(6.0), F(7.0), F(8.0)))[1][0]",
       31.0},
      {"(mat3x2(F(1.0), F(2.0), F(3.0), F(4.0), F(5.0), F(6.0)) * vec3(F(1.0), F(0.0), "
       "F(2.0))).y",
       14.0},
      // Conversions.
      {"f32(i32(F(-2.7)))", -2.0},
      {"f32(u32(H(3.9)))", 3.0},
      {"f32(i32(U(4294967295)))", -1.0},
      {"f32(u32(J(-1)) >> 28u)", 15.0},
      {"f32(i32(B(true))) + f32(u32(B(false)))", 1.0},
      {"f32(bool(H(0.5))) + 2.0 * f32(bool(J(0))) + 4.0 * f32(bool(U(7)))", 5.0},
      {"bitcast<f32>(U(0x40490fdb))", 3.14159274},
      {"f32(bitcast<i32>(H(-0.0)))", -2147483648.0},
      {"f32(bitcast<u32>(J(-1)) >> 28u)", 15.0},
      {"f32(vec2<i32>(vec2(F(1.5), F(-2.5))).y)", -2.0},
      // A matrix from columns or numbers, abstract ones among concrete ones.
      {"mat2x2<f32>(vec2(1, 2), vec2(H(3.0), H(4.5)))[1][1] + mat2x2<f32>(vec2(1, 2), vec2(H(3.0), "
       "H(4.5)))[0][1] * 10.0",
       24.5},
      {"mat3x2<f32>(vec2(H(1.0), H(2.0)), vec2(3.5), vec2(5, 6))[1][0]", 3.5},
      {"mat2x2<f32>(1, H(2.0), 3, 4)[0][1] * 10.0 + mat2x2<f32>(1, H(2.0), 3, 4)[1][0]", 23.0},
      // an abstract integer vector converts straight to `u32`, not through `i32`
      {"f32(vec2<u32>(vec2(3000000000, 1)).x)", 3e9},
      // Precedence and associativity.
      {"I(10) - I(4) - I(3)", 3.0, kConst},
      {"I(16) / I(4) / I(2)", 2.0, kConst},
      {"I(2) + I(3) * I(4)", 14.0, kConst},
      {"I(7) - I(2) * I(3) % I(4)", 5.0, kConst},
      {"-I(2) * I(3) + I(1)", -5.0, kConst},
      {"I(5) & I(6) & I(12)", 4.0, kConst},
      {"f32((I(1) < I(2) && I(3) > I(4)) || I(5) == I(5))", 1.0},
      {"f32(I(1) > I(2) || (I(3) < I(4) && I(5) != I(5)))", 0.0},
      {"f32(I(1) + I(1) == I(2) && I(2) << U(1) == I(4))", 1.0},
      // Constructors, swizzles and indices.
      {"vec4(vec2(F(1.0), F(2.0)), F(3.0), F(4.0)).w", 4.0, kConst},
      {"vec4(F(1.0), vec3(F(2.0), F(3.0), F(4.0))).y", 2.0, kConst},
      {"vec3(F(1.0), vec2(F(2.0), F(3.0))).z", 3.0, kConst},
      {"vec4(vec2(I(1), I(2)), I(3), I(4)).y", 2.0, kConst},
      {"vec3(I(1), vec2(I(2), I(3))).z", 3.0, kConst},
      {"vec4(vec2(H(1.0), H(2.0)), vec2(H(3.0), H(4.0))).z", 3.0},
      {"vec2f(H(1.5)).y", 1.5},
      {"f32(vec3i(J(1), J(2), J(3)).z)", 3.0},
      {"f32(vec4u(U(7)).w)", 7.0},
      {"f32(vec2<bool>(B(true), B(false)).x) + 2.0 * f32(vec2(B(false)).y)", 1.0},
      {"f32(vec3<i32>().y) + f32(i32()) + f32()", 0.0},
      {"vec3().z + vec2().x + H(1.5)", 1.5},  // untyped and empty: f32 zeros
      {"vec4(F(1.0), F(2.0), F(3.0), F(4.0)).wzyx.y", 3.0, kConst},
      {"vec4(F(1.0), F(2.0), F(3.0), F(4.0)).rgba.b", 3.0, kConst},
      {"vec4(F(1.0), F(2.0), F(3.0), F(4.0)).xy.yx.x", 2.0, kConst},
      {"vec4(F(1.0), F(2.0), F(3.0), F(4.0)).zw.y", 4.0, kConst},
      {"vec3(H(1.0), H(2.0), H(3.0)).bgr.z * 10.0 + vec3(H(1.0), H(2.0), H(3.0)).xxz.z", 13.0},
      {"mat2x2f(H(1.0), H(2.0), H(3.0), H(4.0))[1].x", 3.0},
      {"mat2x2f(vec2(H(1.0), H(2.0)), vec2(H(3.0), H(4.0)))[1][1]", 4.0},
      {"mat2x3<f32>(vec3(F(1.0), F(2.0), F(3.0)), vec3(F(4.0), F(5.0), F(6.0)))[1].z", 6.0},
      {"mat2x2<f32>()[1][0]", 0.0},
      {"array(F(1.0), F(2.0), F(3.0))[2]", 3.0},
      {"array<f32, 3>(H(1.0), H(2.0), H(3.0))[1]", 2.0},
      {"array(F(1.0), F(2.0), F(3.0))[I(1)]", 2.0},
      {"vec3(F(1.0), F(2.0), F(3.0))[U(2)]", 3.0},
      {"f32(array(I(4), I(5))[J(1)])", 5.0},
      {"array<vec2<f32>, 2>(vec2(F(1.0), F(2.0)), vec2(F(3.0), F(4.0)))[1].y", 4.0},
      // Literals.
      {"0x1p-1 + 0x.8p1 * 10.0 + 0x1.8 * 100.0", 0.5 + 10 + 150, kConst},
      {"0X1P+2f + 0x1fp0 * 10.0", 4 + 310},
      {"f32(0xA + 0Xffu)", 265.0},
      {"f32(0x7fffffffi) + f32(4294967295u)", 2147483647.0 + 4294967295.0},
      {"1e3 + 1.5e-1 + 2E+2 + .5 + 5.", 1000 + 0.15 + 200 + 0.5 + 5, kConst},
      {"1f + 0f + 00.5 + 1e-2f", 1.51},
      {"f32(12i + 0i) + f32(0u)", 12.0},
      // Built-in functions.
      {"sqrt(F(2.25))", 1.5, kConst},
      {"inverseSqrt(F(4.0))", 0.5, kConst},
      {"sin(F(0.5))", std::sin(0.5), kConst},
      {"cos(F(0.5))", std::cos(0.5), kConst},
      {"tan(F(0.5))", std::tan(0.5), kConst},
      {"asin(F(0.5))", pi / 6, kConst},
      {"acos(F(0.5))", pi / 3, kConst},
      {"atan(F(2.0))", std::atan(2.0), kConst},
      {"sinh(F(1.0))", std::sinh(1.0), kConst},
      {"cosh(F(1.0))", std::cosh(1.0), kConst},
      {"tanh(F(0.5))", std::tanh(0.5), kConst},
      {"asinh(F(1.0))", std::asinh(1.0), kConst},
      {"acosh(F(2.0))", std::acosh(2.0), kConst},
      {"atanh(F(0.5))", std::atanh(0.5), kConst},
      {"exp(F(1.5))", std::exp(1.5), kConst},
      {"exp2(F(3.0))", 8.0, kConst},
      {"log(F(10.0))", std::log(10.0), kConst},
      {"log2(F(8.0))", 3.0, kConst},
      {"floor(F(-1.5))", -2.0, kConst},
      {"ceil(F(-1.5))", -1.0, kConst},
      {"ceil(F(1.25))", 2.0, kConst},
      {"trunc(F(-1.75))", -1.0, kConst},
      {"round(F(2.5))", 2.0, kConst},  // ties go to even
      {"round(F(-1.5))", -2.0, kConst},
      {"round(F(1.75))", 2.0, kConst},
      {"fract(F(-1.25))", 0.75, kConst},
      {"saturate(F(1.5))", 1.0, kConst},
      {"saturate(F(-0.5))", 0.0, kConst},
      {"saturate(F(0.25))", 0.25, kConst},
      {"radians(F(180.0))", pi, kConst},
      {"degrees(F(2.0))", 2 * 180 / pi, kConst},
      {"abs(F(-2.5))", 2.5, kConst},
      {"abs(I(-3)) / 2", 1.0, kConst},  // integers stay integers
      {"sign(F(-2.5))", -1.0, kConst},
      {"sign(F(0.0))", 0.0, kConst},
      {"sign(F(0.25))", 1.0, kConst},
      {"sign(I(-5)) * 3 / 2", -1.0, kConst},
      {"sign(I(7))", 1.0, kConst},
      {"min(F(2.5), F(-1.0))", -1.0, kConst},
      {"min(F(-1.0), F(2.5))", -1.0, kConst},
      {"max(F(2.5), F(-1.0))", 2.5, kConst},
      {"max(F(-1.0), F(2.5))", 2.5, kConst},
      {"min(I(7), I(3)) / 2", 1.0, kConst},
      {"max(I(-7), I(-3))", -3.0, kConst},
      {"min(U(7), U(3))", 3.0},
      {"max(U(7), U(3))", 7.0},
      {"clamp(F(5.0), F(1.0), F(3.0))", 3.0, kConst},
      {"clamp(F(-1.0), F(1.0), F(3.0))", 1.0, kConst},
      {"clamp(F(2.5), F(1.0), F(3.0))", 2.5, kConst},
      {"clamp(I(9), I(-2), I(4))", 4.0, kConst},
      {"clamp(I(-9), I(-2), I(4))", -2.0, kConst},
      {"clamp(U(1), U(2), U(4))", 2.0},
      {"pow(F(2.0), F(10.0))", 1024.0, kConst},
      {"atan2(F(1.0), F(-1.0))", 3 * pi / 4, kConst},
      {"step(F(2.0), F(2.0))", 1.0, kConst},  // the edge itself is a step up
      {"step(F(2.0), F(1.5))", 0.0, kConst},
      {"fma(F(2.0), F(3.0), F(4.0))", 10.0, kConst},
      {"mix(F(2.0), F(10.0), F(0.25))", 4.0, kConst},
      {"smoothstep(F(1.0), F(3.0), F(1.5))", 0.15625},
      {"smoothstep(F(1.0), F(3.0), F(4.0))", 1.0},
      {"mix(vec2(F(2.0), F(0.0)), vec2(F(10.0), F(4.0)), F(0.75)).y", 3.0, kConst},
      {"mix(vec2(F(2.0), F(0.0)), vec2(F(10.0), F(4.0)), vec2(F(0.5), F(0.25))).x", 6.0, kConst},
      {"dot(vec3(F(1.0), F(2.0), F(3.0)), vec3(F(4.0), F(-5.0), F(6.0)))", 12.0, kConst},
      {"dot(vec2(I(3), I(-2)), vec2(I(5), I(4))) / 2", 3.0, kConst},
      {"dot(vec2(U(3), U(2)), vec2(U(5), U(4)))", 23.0},
      {"length(vec2(F(3.0), F(-4.0)))", 5.0, kConst},
      {"length(F(-2.5))", 2.5},
      {"distance(vec2(F(1.0), F(1.0)), vec2(F(4.0), F(5.0)))", 5.0, kConst},
      {"normalize(vec2(F(3.0), F(-4.0))).y", -0.8, kConst},
      {"min(vec2(F(1.0), F(5.0)), vec2(F(3.0), F(2.0))).y", 2.0, kConst},
      {"max(vec2(I(1), I(5)), vec2(I(3), I(2))).x", 3.0, kConst},
      // Folded component by component, integers stay integers: the division truncates.
      {"max(vec2(I(1), I(5)), vec2(I(3), I(2))).x / I(2)", 1.0, kConst},
      {"abs(vec2(I(-7), I(2))).x / I(2)", 3.0, kConst},
      {"clamp(vec2(I(-9), I(9)), vec2(I(0)), vec2(I(5))).y / I(2)", 2.0, kConst},
      {"abs(vec3(F(1.0), F(-5.5), F(2.0))).y", 5.5, kConst},
      {"clamp(vec2(F(0.0), F(9.0)), vec2(F(1.0)), vec2(F(4.0))).y", 4.0, kConst},
      {"floor(vec2(F(1.5), F(-2.5))).y", -3.0, kConst},
      {"cross(vec3(F(1.0), F(2.0), F(3.0)), vec3(F(4.0), F(5.0), F(7.0))).x", 2 * 7 - 3 * 5},
      {"cross(vec3(F(1.0), F(2.0), F(3.0)), vec3(F(4.0), F(5.0), F(7.0))).y", 3 * 4 - 1 * 7},
      {"cross(vec3(F(1.0), F(2.0), F(3.0)), vec3(F(4.0), F(5.0), F(7.0))).z", 1 * 5 - 2 * 4},
      {"reflect(vec2(F(1.0), F(-1.0)), vec2(F(0.0), F(1.0))).y", 1.0},
      {"reflect(vec2(F(1.0), F(-1.0)), vec2(F(0.0), F(1.0))).x", 1.0},
      // eta 0.5, incidence 60 degrees: k = 1 - 0.25 * 0.75
      {"refract(vec2(F(0.8660254), F(-0.5)), vec2(F(0.0), F(1.0)), F(0.5)).y",
       -std::sqrt(1 - 0.25 * 0.75)},
      {"refract(vec2(F(0.8660254), F(-0.5)), vec2(F(0.0), F(1.0)), F(0.5)).x", 0.4330127},
      {"refract(vec2(F(0.8660254), F(-0.5)), vec2(F(0.0), F(1.0)), F(4.0)).x", 0.0},  // total
      {"faceForward(vec2(F(1.0), F(2.0)), vec2(F(1.0), F(0.0)), vec2(F(-1.0), F(0.0))).y", 2.0},
      {"faceForward(vec2(F(1.0), F(2.0)), vec2(F(1.0), F(0.0)), vec2(F(1.0), F(0.0))).y", -2.0},
      {"faceForward(vec2(F(1.0), F(2.0)), vec2(F(1.0), F(0.0)), vec2(F(0.0), F(1.0))).x", -1.0},
      {"select(F(1.0), F(2.0), F(3.0) > F(2.0))", 2.0},
      {"select(F(1.0), F(2.0), F(1.0) > F(2.0))", 1.0},
      {"select(vec2(I(1), I(2)), vec2(I(3), I(4)), vec2(true, false)).y", 2.0},
      {"select(vec2(I(1), I(2)), vec2(I(3), I(4)), true).y", 4.0},
      {"f32(all(vec2(F(1.0), F(2.0)) > vec2(F(0.0), F(1.5))))", 1.0},
      {"f32(all(vec2(F(1.0), F(2.0)) > vec2(F(0.0), F(2.5))))", 0.0},
      {"f32(any(vec2(F(1.0), F(2.0)) > vec2(F(3.0), F(2.5))))", 0.0},
      {"f32(any(vec2(F(1.0), F(2.0)) > vec2(F(3.0), F(1.5))))", 1.0},
      {"determinant(mat2x2(F(1.0), F(2.0), F(3.0), F(4.0)))", -2.0},
      {"determinant(mat3x3(F(2.0), F(0.0), F(1.0), F(1.0), F(3.0), F(0.0), F(0.0), F(1.0), "
       "F(4.0)))",
       2 * 12 - 0 + 1 * 1},
      {"transpose(mat2x3(F(1.0), F(2.0), F(3.0), F(4.0), F(5.0), F(6.0)))[2][1]", 6.0},
      {"transpose(mat2x3(F(1.0), F(2.0), F(3.0), F(4.0), F(5.0), F(6.0)))[1][0]", 2.0},
      {"ldexp(F(0.75), I(3))", 6.0},
      {"frexp(F(-12.0)).fract", -0.75},
      {"f32(frexp(F(-12.0)).exp)", 4.0},
      {"modf(F(-2.25)).fract", -0.25},
      {"modf(F(-2.25)).whole", -2.0},
      {"quantizeToF16(F(1.0001))", 1.0},
      {"f32(countOneBits(U(0xf0f0)))", 8.0},
      {"f32(countLeadingZeros(U(0x100)))", 23.0},
      {"f32(countTrailingZeros(U(0x100)))", 8.0},
      {"f32(firstLeadingBit(I(-8)))", 2.0},
      {"f32(firstLeadingBit(U(0x90)))", 7.0},
      {"f32(firstTrailingBit(U(0x90)))", 4.0},
      {"f32(reverseBits(U(1)) >> 28u)", 8.0},
      {"f32(extractBits(I(-16), 2u, 4u))", -4.0},
      {"f32(extractBits(U(0xf0), 2u, 4u))", 12.0},
      {"f32(insertBits(U(0xff), U(0x2), 4u, 2u))", 0xef},
      {"f32(pack4x8unorm(vec4(F(1.0), F(0.0), F(0.5), F(0.0))))", 0x8000ff},
      {"f32(pack4x8snorm(vec4(F(-1.0), F(0.0), F(0.0), F(0.5))))", 0x40000081u},
      {"f32(pack2x16unorm(vec2(F(0.0), F(1.0))))", 0xffff0000u},
      {"f32(pack2x16snorm(vec2(F(-1.0), F(0.0))))", 0x8001},
      {"f32(pack2x16float(vec2(F(1.0), F(-2.0))))", 0xc0003c00u},
      {"f32(pack4xI8(vec4(I(-1), I(2), I(0), I(0))))", 0x2ff},
      {"f32(pack4xU8(vec4(U(1), U(2), U(0), U(0))))", 0x201},
      {"f32(pack4xI8Clamp(vec4(I(-300), I(300), I(0), I(0))))", 0x7f80},
      {"f32(pack4xU8Clamp(vec4(U(300), U(2), U(0), U(0))))", 0x2ff},
      {"unpack4x8unorm(U(0x0000ff00)).y", 1.0},
      {"unpack4x8snorm(U(0x00000081)).x", -1.0},
      {"unpack2x16unorm(U(0xffff0000)).y", 1.0},
      {"unpack2x16snorm(U(0x00008001)).x", -1.0},
      {"unpack2x16float(U(0xc0003c00)).y", -2.0},
      {"f32(unpack4xI8(U(0x000000fe)).x)", -2.0},
      {"f32(unpack4xU8(U(0x0000fe00)).y)", 254.0},
      {"f32(dot4I8Packed(U(0x000002ff), U(0x00000303)))", 3.0},
      {"f32(dot4U8Packed(U(0x000002ff), U(0x00000303)))", 771.0},
  };
  // Mark letter: the function that hides the value at run time, the literal's suffix folded.
  static const std::map<char, std::pair<const char*, const char*>> marks = {
      {'F', {"rf", ""}},  {'H', {"rf", "f"}}, {'I', {"ri", ""}},
      {'J', {"ri", "i"}}, {'U', {"ru", "u"}}, {'B', {"rb", ""}}};
  // A mark letter right before `(` becomes its identity function at run time, so `H(1.5)` is
  // `rf(1.5)`; folded, the letter is dropped and its suffix written before the closing `)`, so
  // `H(1.5)` is `(1.5f)`. The parentheses stay in both spellings, so precedence does not change.
  auto spell = [](const char* expr, bool folded) {
    std::string out;
    const char* suffix = nullptr;
    for (const char* c = expr; *c; ++c) {
      // Each mark wraps a single literal, so the first `)` after it closes it and takes the
      // suffix.
      if (suffix && *c == ')') out += suffix, suffix = nullptr;
      auto m = marks.find(*c);
      if (m == marks.end() || c[1] != '(' ||
          (c != expr && std::isalnum(static_cast<unsigned char>(c[-1])))) {
        out += *c;
        continue;
      }
      if (folded)
        suffix = m->second.second;
      else
        out += m->second.first;
    }
    // CMP(a, b): the six comparisons of a and b, as bits.
    for (size_t at; (at = out.find("CMP(")) != std::string::npos;) {
      // close skips the `)` ending b's own mark and takes the next one, which ends CMP, so b may
      // hold exactly one parenthesised literal.
      size_t comma = out.find(", ", at), close = out.find(')', out.find(')', comma) + 1);
      std::string a = out.substr(at + 4, comma - at - 4),
                  b = out.substr(comma + 2, close - comma - 2);
      std::string sum;
      const char* ops[] = {"<", "<=", ">", ">=", "==", "!="};
      for (int k = 0; k < 6; ++k)
        sum += std::string(k ? " + " : "") + std::to_string(1 << k) + ".0 * f32(" + a + " " +
               ops[k] + " " + b + ")";
      // CMP is replaced by the weighted sum in parentheses, such as 1.0 * f32(a < b) + 2.0 * f32(a
      // <= b) and so on.
      out.replace(at, close + 1 - at, "(" + sum + ")");
    }
    return out;
  };
  for (const Case& c : cases) {
    // rf, ri, ru and rb return their argument, so a value passed through them is no constant and
    // cannot fold.
    auto p = build(
        "fn rf(x: f32) -> f32 { return x; }\nfn ri(x: i32) -> i32 { return x; }\n"
        "fn ru(x: u32) -> u32 { return x; }\nfn rb(x: bool) -> bool { return x; }\n"
        "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n  return vec4<f32>(f32(" +
        spell(c.expr, false) + "), f32(" + spell(c.expr, true) + "), 0.0, 1.0);\n}");
    ASSERT_TRUE(p) << c.expr;
    Image img = run(*p, 2, 2);
    ASSERT_TRUE(img.result.ok) << img.result.error;
    // Relative tolerance of 2e-6, never below 2e-6 absolute, about 17 steps of f32 near 1.
    const double tol = 2e-6 * std::max(1.0, std::fabs(c.want));
    EXPECT_NEAR(img.at(1, 1)[0], c.want, tol) << "run time: " << c.expr;
    EXPECT_NEAR(img.at(1, 1)[1], c.want, tol) << "folded: " << c.expr;
    // Constant rows are folded once more at abstract precision, where the value must lie within
    // 1e-12 relative of want.
    if (!c.constant) continue;
    // Abstract all through: exact enough for a constant assertion on the value itself.
    std::ostringstream assertion;
    // 17 significant digits print a double so that it reads back as the same value.
    assertion.precision(17);
    // For F(1.5) + F(4.25) this writes const K = (1.5) + (4.25); and asserts abs(K - (5.75)) <=
    // 1e-12.
    assertion << "const K = " << spell(c.expr, true) << ";\nconst_assert abs(K - (" << c.want
              << ")) <= " << 1e-12 * std::max(1.0, std::fabs(c.want)) << ";";
    EXPECT_EQ(err_text(assertion.str()), "<no error>") << assertion.str();
  }
}

// Every texture built-in and sampler setting on a 4x2 texture, stored with a padded stride,
// whose texel (x, y) has red 10 + 60x, green 20 + 100y, blue 40xy and alpha 255 (in 255ths).
TEST(WgslExec, TextureAccessWrapsFiltersAndOffsetsExactly) {
  static const uint8_t texels[2 * 20] = {
      10, 20,  0, 255, 70, 20,  0,  255, 130, 20,  0,  255, 190, 20,  0,   255, 9, 9, 9, 9,
      10, 120, 0, 255, 70, 120, 40, 255, 130, 120, 80, 255, 190, 120, 120, 255, 9, 9, 9, 9};
  using A = AddressMode;
  using F = FilterMode;
  struct Case {
    const char* expr;  // a scalar, times 255
    // Clamp-to-edge and nearest are a case's defaults, though every row states all four.
    A u = A::ClampToEdge, v = A::ClampToEdge;
    F mag = F::Nearest, min = F::Nearest;
    // The value times 255, so sizes like 4 * 10 + 2 = 42 are divided by 255 in the shader to come
    // back as 42.
    double want;
  };
  // Texel x spans u in [x / 4, (x + 1) / 4); texel y spans v in [y / 2, (y + 1) / 2).
  auto red = [](const char* uv) {
    return std::string("textureSampleLevel(t, s, ") + uv + ", 0.0).r";
  };
  // With 4 texels per row, repeat sends u -0.125 to 0.875, texel 3 (190), and 1.375 to 0.375,
  // texel 1 (70); mirror sends 1.1 to 0.9 and 1.3 to 0.7, texels 3 and 2, 2.3 to 0.3, texel 1, and
  // -1.2 to 0.8, texel 3.
  const std::string r_clamp_lo = red("vec2(-0.3, 0.25)"), r_clamp_hi = red("vec2(1.7, 0.25)"),
                    r_neg = red("vec2(-0.125, 0.25)"), r_far_neg = red("vec2(-1.125, 0.25)"),
                    r_over = red("vec2(1.375, 0.25)"), r_m1 = red("vec2(-0.2, 0.25)"),
                    r_m4 = red("vec2(1.1, 0.25)"), r_m5 = red("vec2(1.3, 0.25)"),
                    r_m9 = red("vec2(2.3, 0.25)"), r_mneg5 = red("vec2(-1.2, 0.25)"),
                    r_lin = red("vec2(0.3, 0.75)"), r_edge = red("vec2(0.0, 0.25)");
  // Linear: u 0.3 is texel coordinate 1.2, 0.7 of the way between centres 0 and 1, so red 10 + 60
  // * 0.7; u 0 is halfway between texel -1 and texel 0, giving 10 clamped, (190 + 10) / 2 = 100
  // repeated and 10 mirrored. Offsets move in texels before wrapping: (0.1, 0.25) is texel (0, 0),
  // and offset (2, 1) reaches red 130, green 120. Gather at (0.5, 0.5) takes texels (1, 1), (2,
  // 1), (2, 0), (1, 0), reds 70, 130, 130, 70 weighted 1, 10, 100, 1000.
  const Case cases[] = {
      // Nearest, each address mode on u, below and above the texture.
      {r_clamp_lo.c_str(), A::ClampToEdge, A::ClampToEdge, F::Nearest, F::Nearest, 10},
      {r_clamp_hi.c_str(), A::ClampToEdge, A::ClampToEdge, F::Nearest, F::Nearest, 190},
      {r_neg.c_str(), A::Repeat, A::ClampToEdge, F::Nearest, F::Nearest, 190},
      {r_far_neg.c_str(), A::Repeat, A::ClampToEdge, F::Nearest, F::Nearest, 190},
      {r_over.c_str(), A::Repeat, A::ClampToEdge, F::Nearest, F::Nearest, 70},
      {r_m1.c_str(), A::MirrorRepeat, A::ClampToEdge, F::Nearest, F::Nearest, 10},
      {r_m4.c_str(), A::MirrorRepeat, A::ClampToEdge, F::Nearest, F::Nearest, 190},
      {r_m5.c_str(), A::MirrorRepeat, A::ClampToEdge, F::Nearest, F::Nearest, 130},
      {r_m9.c_str(), A::MirrorRepeat, A::ClampToEdge, F::Nearest, F::Nearest, 70},
      {r_mneg5.c_str(), A::MirrorRepeat, A::ClampToEdge, F::Nearest, F::Nearest, 190},
      // ... and on v, which u's mode does not touch.
      {"textureSampleLevel(t, s, vec2(0.1, -0.25), 0.0).g", A::Repeat, A::ClampToEdge, F::Nearest,
       F::Nearest, 20},
      {"textureSampleLevel(t, s, vec2(0.1, -0.25), 0.0).g", A::ClampToEdge, A::Repeat, F::Nearest,
       F::Nearest, 120},
      {"textureSampleLevel(t, s, vec2(0.1, 1.25), 0.0).g", A::ClampToEdge, A::MirrorRepeat,
       F::Nearest, F::Nearest, 120},
      {"textureSampleLevel(t, s, vec2(0.1, 1.75), 0.0).g", A::ClampToEdge, A::MirrorRepeat,
       F::Nearest, F::Nearest, 20},
      // Linear: texel centres at (x + 0.5) / 4, blended by distance, in both directions.
      {r_lin.c_str(), A::ClampToEdge, A::ClampToEdge, F::Linear, F::Linear, 10 + 60 * 0.7},
      {"textureSampleLevel(t, s, vec2(0.3, 0.5), 0.0).g", A::ClampToEdge, A::ClampToEdge, F::Linear,
       F::Linear, 70},
      {"textureSampleLevel(t, s, vec2(0.5, 0.375), 0.0).b", A::ClampToEdge, A::ClampToEdge,
       F::Linear, F::Linear, (40 + 80) / 2.0 * 0.25},
      {r_edge.c_str(), A::ClampToEdge, A::ClampToEdge, F::Linear, F::Linear, 10},
      {r_edge.c_str(), A::Repeat, A::ClampToEdge, F::Linear, F::Linear, 100},
      {r_edge.c_str(), A::MirrorRepeat, A::ClampToEdge, F::Linear, F::Linear, 10},
      // Magnifying uses the mag filter; an explicit level above 0 minifies.
      {r_lin.c_str(), A::ClampToEdge, A::ClampToEdge, F::Linear, F::Nearest, 10 + 60 * 0.7},
      {r_lin.c_str(), A::ClampToEdge, A::ClampToEdge, F::Nearest, F::Linear, 70},
      {"textureSampleLevel(t, s, vec2(0.3, 0.75), 1.0).r", A::ClampToEdge, A::ClampToEdge,
       F::Nearest, F::Linear, 10 + 60 * 0.7},
      {"textureSampleLevel(t, s, vec2(0.3, 0.75), 1.0).r", A::ClampToEdge, A::ClampToEdge,
       F::Linear, F::Nearest, 70},
      {"textureSampleBias(t, s, vec2(0.3, 0.75), 2.0).r", A::ClampToEdge, A::ClampToEdge, F::Linear,
       F::Nearest, 10 + 60 * 0.7},
      {"textureSampleGrad(t, s, vec2(0.3, 0.75), vec2(1.0), vec2(1.0)).r", A::ClampToEdge,
       A::ClampToEdge, F::Nearest, F::Linear, 70},
      // Constant texel offsets, added before wrapping.
      {"textureSampleLevel(t, s, vec2(0.1, 0.25), 0.0, vec2(2, 1)).r", A::ClampToEdge,
       A::ClampToEdge, F::Nearest, F::Nearest, 130},
      {"textureSampleLevel(t, s, vec2(0.1, 0.25), 0.0, vec2(2, 1)).g", A::ClampToEdge,
       A::ClampToEdge, F::Nearest, F::Nearest, 120},
      {"textureSampleLevel(t, s, vec2(0.1, 0.75), 0.0, vec2(-3, -1)).r", A::Repeat, A::Repeat,
       F::Nearest, F::Nearest, 70},
      {"textureSampleLevel(t, s, vec2(0.1, 0.75), 0.0, vec2(-3, -1)).g", A::Repeat, A::Repeat,
       F::Nearest, F::Nearest, 20},
      {"textureSample(t, s, vec2(0.1, 0.25), vec2(7, -8)).r", A::Repeat, A::Repeat, F::Nearest,
       F::Nearest, 190},
      {"textureSampleLevel(t, s, vec2(0.3, 0.25), 0.0, vec2(1, 0)).r", A::ClampToEdge,
       A::ClampToEdge, F::Linear, F::Linear, 70 + 60 * 0.7},
      // Clamped to the edge texels' centres on both axes, whatever the sampler says.
      {"textureSampleBaseClampToEdge(t, s, vec2(0.3, -1.0)).g", A::Repeat, A::Repeat, F::Linear,
       F::Linear, 20},
      {"textureSampleBaseClampToEdge(t, s, vec2(0.3, 2.0)).g", A::Repeat, A::Repeat, F::Linear,
       F::Linear, 120},
      {"textureSampleBaseClampToEdge(t, s, vec2(1.0, 0.25)).r", A::Repeat, A::Repeat, F::Linear,
       F::Linear, 190},
      {"textureSampleBaseClampToEdge(t, s, vec2(0.3, 0.25)).r", A::Repeat, A::Repeat, F::Linear,
       F::Linear, 10 + 60 * 0.7},
      // Gather: one component of the four texels round the point, wrapped and offset.
      {"dot(textureGather(0, t, s, vec2(0.5, 0.5)), vec4(1.0, 10.0, 100.0, 1000.0))", A::Repeat,
       A::Repeat, F::Nearest, F::Nearest, 70 + 1300 + 13000 + 70000},
      {"dot(textureGather(2, t, s, vec2(0.5, 0.5)), vec4(1.0, 10.0, 100.0, 1000.0))", A::Repeat,
       A::Repeat, F::Nearest, F::Nearest, 40 + 800},
      {"dot(textureGather(1, t, s, vec2(0.0, 0.0)), vec4(1.0, 10.0, 100.0, 1000.0))", A::Repeat,
       A::Repeat, F::Nearest, F::Nearest, 20 + 200 + 12000 + 120000},
      {"dot(textureGather(1, t, s, vec2(0.0, 0.0)), vec4(1.0, 10.0, 100.0, 1000.0))",
       A::ClampToEdge, A::ClampToEdge, F::Nearest, F::Nearest, 20 + 200 + 2000 + 20000},
      {"dot(textureGather(0, t, s, vec2(0.5, 0.5), vec2(1, 0)), vec4(1.0, 10.0, 100.0, 1000.0))",
       A::ClampToEdge, A::ClampToEdge, F::Nearest, F::Nearest, 130 + 1900 + 19000 + 130000},
      {"dot(textureGather(3, t, s, vec2(0.5, 0.5)), vec4(1.0))", A::Repeat, A::Repeat, F::Nearest,
       F::Nearest, 4 * 255},
      // Loads: integer texels, zero outside the texture or past level 0.
      {"textureLoad(t, vec2<i32>(2, 1), 0).b", A::Repeat, A::Repeat, F::Nearest, F::Nearest, 80},
      {"textureLoad(t, vec2(1, 1), 0).b", A::Repeat, A::Repeat, F::Nearest, F::Nearest, 40},
      {"textureLoad(t, vec2<u32>(3u, 0u), 0u).r", A::Repeat, A::Repeat, F::Nearest, F::Nearest,
       190},
      {"textureLoad(t, vec2<i32>(4, 0), 0).a", A::Repeat, A::Repeat, F::Nearest, F::Nearest, 0},
      {"textureLoad(t, vec2<i32>(0, 2), 0).a", A::Repeat, A::Repeat, F::Nearest, F::Nearest, 0},
      {"textureLoad(t, vec2<i32>(-1, 0), 0).a", A::Repeat, A::Repeat, F::Nearest, F::Nearest, 0},
      {"textureLoad(t, vec2<i32>(0, -1), 0).a", A::Repeat, A::Repeat, F::Nearest, F::Nearest, 0},
      {"textureLoad(t, vec2<u32>(0u, 4294967295u), 0).a", A::Repeat, A::Repeat, F::Nearest,
       F::Nearest, 0},
      {"textureLoad(t, vec2<i32>(0, 0), 1).a", A::Repeat, A::Repeat, F::Nearest, F::Nearest, 0},
      {"textureLoad(t, vec2<i32>(3, 1), 0).a", A::Repeat, A::Repeat, F::Nearest, F::Nearest, 255},
      // Sizes: level 0, smaller levels halve down to 1, and one level in all.
      {"f32(textureDimensions(t).x * 10u + textureDimensions(t).y) / 255.0", A::Repeat, A::Repeat,
       F::Nearest, F::Nearest, 42},
      {"f32(textureDimensions(t, 1).x * 10u + textureDimensions(t, 1u).y) / 255.0", A::Repeat,
       A::Repeat, F::Nearest, F::Nearest, 21},
      {"f32(textureDimensions(t, 2).x * 10u + textureDimensions(t, 2).y) / 255.0", A::Repeat,
       A::Repeat, F::Nearest, F::Nearest, 11},
      {"f32(textureDimensions(t, 40).x * 10u + textureDimensions(t, 0).y) / 255.0", A::Repeat,
       A::Repeat, F::Nearest, F::Nearest, 12},
      {"f32(textureNumLevels(t)) / 255.0", A::Repeat, A::Repeat, F::Nearest, F::Nearest, 1},
      // Through a function's texture and sampler parameters.
      {"via(t, s, vec2(0.3, 0.25)).r", A::ClampToEdge, A::ClampToEdge, F::Nearest, F::Nearest, 70},
      {"via(t, s, vec2(0.3, 0.75)).r", A::ClampToEdge, A::ClampToEdge, F::Linear, F::Linear,
       10 + 60 * 0.7},
      {"size_and_texel(t) / 255.0", A::Repeat, A::Repeat, F::Nearest, F::Nearest, 42 + 120},
  };
  // One shader per row drawing a 2x2 target with the row's sampler settings; via and
  // size_and_texel reach the texture through function parameters.
  for (const Case& c : cases) {
    auto p = build(std::string("@group(0) @binding(2) var t: texture_2d<f32>;\n"
                               "@group(0) @binding(3) var s: sampler;\n"
                               "fn via(tx: texture_2d<f32>, sm: sampler, at: vec2<f32>) -> "
                               "vec4<f32> { return textureSampleLevel(tx, sm, at, 0.0); }\n"
                               "fn size_and_texel(tx: texture_2d<f32>) -> f32 {\n"
                               "  let d = textureDimensions(tx);\n"
                               "  return f32(d.x * 10u + d.y) + textureLoad(tx, d - 1u, 0).g * "
                               "255.0;\n}\n"
                               "fn shade(uv: vec2<f32>, px: vec2<f32>) -> vec4<f32> {\n"
                               "  return vec4<f32>(") +
                   c.expr + ");\n}");
    ASSERT_TRUE(p) << c.expr;
    Binding tb = red_blue_texture(), sb = sampler_at(3);
    // 4x2 texels with rows 20 bytes apart: 16 bytes of texels and 4 of padding per row.
    tb.texture = TextureRef{texels, 4, 2, 20};
    // In the order shown: u and v address modes, then mag and min filters.
    sb.sampler = SamplerState{c.u, c.v, c.mag, c.min};
    Image img = run(*p, 2, 2, {tb, sb});
    ASSERT_TRUE(img.result.ok) << img.result.error;
    // Compared in 255ths, within 0.1% of the value and at least 0.001.
    EXPECT_NEAR(img.at(1, 1)[0] * 255.0, c.want, 1e-3 * std::max(1.0, c.want)) << c.expr;
  }
}

}  // namespace

namespace {

// Hostile input: every truncation and a few thousand byte mutations of a
// valid module either compile or give an error with a span inside the text;
// those that compile also run.
TEST(WgslRobustness, MutatedSourcesNeverCrash) {
  // A struct holding an array, a derivative in a helper, a loop with `continue` and a switch:
  // enough to reach most of the parser and checker.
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
  // A compile error must carry a message and spans ending at most one past the text; a compiled
  // module runs only when `vs` is still a vertex and `fs` a fragment entry, on a 9x3 target with a
  // budget of 200000 and one thread, its result ignored.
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
  // newer without its harness prefix, since build adds one: the unmutated source must compile, so
  // mutations also reach checking and running.
  ASSERT_TRUE(build(newer.substr(std::string(kHarness).size())));
  for (const std::string& b : {base, newer})
    for (size_t n = 0; n <= b.size(); n += 7) check(b.substr(0, n));
  uint64_t seed = 12345;
  // A 64-bit linear congruential step with a fixed seed, so every run makes the same mutations;
  // the high bits are used because the low bits of such a generator repeat quickly.
  auto rnd = [&](uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % m;
  };
  // Characters a replacement may write: punctuation, a few letters and digits, quotes, a backslash
  // and two non-ASCII bytes.
  const char alphabet[] = "(){}[]<>;:,.=+-*/%&|^!~@_ aZ09xfiu\n\"'\\\x80\xff";
  for (int i = 0; i < 6000; ++i) {
    // Even iterations mutate base, odd ones newer.
    std::string s = i % 2 ? newer : base;
    // One to three edits per mutant.
    int edits = 1 + static_cast<int>(rnd(3));
    for (int k = 0; k < edits; ++k) {
      size_t at = rnd(s.size());
      switch (rnd(3)) {
        case 0:
          // sizeof counts the terminating zero, which is left out of the choice.
          s[at] = alphabet[rnd(sizeof(alphabet) - 1)];
          break;
        case 1:
          // Removes 1 to 8 bytes; erase stops at the end of the string.
          s.erase(at, 1 + rnd(8));
          break;
        default:
          // Inserts a copy of up to 11 bytes taken from elsewhere in the same string; substr stops
          // at its end.
          s.insert(at, s.substr(rnd(s.size()), rnd(12)));
          break;
      }
    }
    check(s);
  }
}

}  // namespace

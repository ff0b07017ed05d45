"""User shaders drawn by zav and by a real WebGPU implementation, pixel by pixel.

The reference is the `wgpu` package on Mesa's CPU Vulkan driver (lavapipe). It
runs the module zav assembles (rebuilt here from the prelude's fixed text) over
a target the size of the node; zav draws the same source through a shader node
and a snapshot. WGSL lets 8-bit rounding go either way and transcendental
functions carry error bounds, so channels may differ by 2 levels.

Every value the shaders compute depends on the pixel, so constant folding
cannot stand in for the run-time operations they are here to exercise.
"""
import struct

import pytest
import wgpu

import zav


W, H = 32, 16
TOL = 2

# The image behind the `img` input: 8x4 opaque texels.
IMG_W, IMG_H = 8, 4
IMG = bytes(
    c
    for y in range(IMG_H)
    for x in range(IMG_W)
    for c in ((x * 37 + y * 11) % 256, (x * 5 + y * 70) % 256, (255 - x * 29) % 256, 255)
)


def prelude(inputs):
    lines = [
        "// ---- zav's generated prelude: the app's source follows ----",
        "struct Pixel {", "    uv: vec2<f32>,", "    px: vec2<f32>,", "}",
        "struct Frame {", "    size: vec2<f32>,", "    time: f32,", "    pad: f32,", "}",
        "struct Uniforms {", "    unused: vec4<f32>,", "}",
        "@group(0) @binding(0) var<uniform> frame: Frame;",
        "@group(0) @binding(1) var<uniform> u: Uniforms;",
    ]
    for i, name in enumerate(inputs):
        lines += [
            f"@group(0) @binding({4 + 2 * i}) var input_{name}_texture: texture_2d<f32>;",
            f"@group(0) @binding({5 + 2 * i}) var input_{name}_sampler: sampler;",
            f"fn input_{name}(uv: vec2<f32>) -> vec4<f32> {{",
            f"    let c = textureSampleLevel(input_{name}_texture, input_{name}_sampler, uv, 0.0);",
            "    if (c.a <= 0.0) { return vec4<f32>(0.0); }",
            "    return vec4<f32>(c.rgb / c.a, c.a);",
            "}",
        ]
    lines += [
        "struct VertexOutput {", "    @builtin(position) position: vec4<f32>,", "    @location(0) uv: vec2<f32>,", "}",
        "@vertex",
        "fn zav_vertex(@builtin(vertex_index) index: u32) -> VertexOutput {",
        "    var corners = array<vec2<f32>, 3>(",
        "        vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));",
        "    let p = corners[index];",
        "    var out: VertexOutput;",
        "    out.position = vec4<f32>(p, 0.0, 1.0);",
        "    out.uv = vec2<f32>(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5);",
        "    return out;",
        "}",
        "@fragment",
        "fn zav_fragment(in: VertexOutput) -> @location(0) vec4<f32> {",
        "    let c = shade(Pixel(in.uv, in.uv * frame.size));",
        "    return vec4<f32>(c.rgb * c.a, c.a);",
        "}",
        "// ---- the app's source ----",
    ]
    return "".join(line + "\n" for line in lines)


# Integer results go through a hash into a colour, so that a result one off
# changes the pixel by far more than the tolerance.
MIXU = """
fn mixu(x: u32) -> f32 {
    let h = (x ^ (x >> 16u)) * 0x45d9f3bu;
    return f32((h ^ (h >> 16u)) & 255u) / 255.0;
}"""

# Each shader returns opaque colours; `k` and friends come from the pixel position.
CORPUS = {
    "arithmetic": """
fn shade(p: Pixel) -> vec4<f32> {
    let x = p.px.x; let y = p.px.y;
    return vec4<f32>(fract(x * 0.37 + y * 0.11), fract(sqrt(x + y) * 0.5), fract(x / (y + 1.0)), 1.0);
}""",
    "trigonometry": """
fn shade(p: Pixel) -> vec4<f32> {
    let t = p.px.x * 0.19 - 3.0 + p.px.y * 0.05;
    let s = p.uv * 1.8 - 0.9;
    return vec4<f32>(0.5 + 0.5 * sin(t), 0.5 + 0.5 * cos(t * 1.3), 0.5 + 0.1 * tan(s.x),
                     0.5 + 0.15 * (asin(s.x) + acos(s.y) - 1.5 + atan(t) * 0.5)) * vec4<f32>(1.0, 1.0, 1.0, 0.0)
           + vec4<f32>(0.0, 0.0, 0.15 * atan2(s.y, s.x + 0.01) + 0.1 * step(0.0, s.y), 1.0);
}""",
    "exponentials and hyperbolics": """
fn shade(p: Pixel) -> vec4<f32> {
    let t = p.uv.x * 2.0 - 1.0 + p.uv.y * 0.3;
    let e = exp(t) * 0.2 + exp2(t) * 0.1;
    let l = log(p.px.x + 1.0) * 0.1 + log2(p.px.y + 1.0) * 0.05 + pow(p.uv.x, 2.2) * 0.3;
    let h = 0.5 + 0.1 * (sinh(t) + tanh(t * 2.0) + asinh(t)) + 0.05 * (cosh(t) - 1.0);
    let a = 0.4 + 0.1 * acosh(1.0 + p.uv.y * 3.0) + 0.2 * atanh(t * 0.9) * 0.3 + 0.1 * inverseSqrt(p.px.x + 1.0);
    return vec4<f32>(fract(e + a), l, h, 1.0);
}""",
    "rounding and ranges": """
fn shade(p: Pixel) -> vec4<f32> {
    let v = p.px.x * 0.5 - 0.25 - 4.0;  // whole and half steps: round() ties go to even
    let r = round(v) * 0.05 + 0.5;
    let f = floor(v) * 0.03 + ceil(v * 0.7) * 0.02 + trunc(-v) * 0.01 + 0.5;
    let g = fract(v * 1.7) * 0.5 + abs(v) * 0.02 + sign(v) * 0.1 + saturate(v) * 0.1 + 0.1;
    let c = clamp(v, -2.0, 3.0) * 0.05 + min(v, 1.0) * 0.01 + max(v, -1.0) * 0.02 + 0.3;
    let s = smoothstep(0.0, 1.0, p.uv.y) * 0.4 + step(0.5, p.uv.x) * 0.2 + mix(0.1, 0.3, p.uv.x);
    let m = fma(v, 0.1, 0.3) + degrees(p.uv.x) * 0.001 + radians(p.px.y) * 0.1;
    return vec4<f32>(r + f - 0.5, g, c + s * 0.3, 1.0) * vec4<f32>(1.0, 1.0, 1.0, 0.0) + vec4<f32>(0.0, 0.0, 0.0, 1.0) + vec4<f32>(fract(m)) * vec4<f32>(0.0, 0.2, 0.0, 0.0);
}""",
    "geometry": """
fn shade(p: Pixel) -> vec4<f32> {
    let a = vec3<f32>(p.uv, 0.5);
    let b = vec3<f32>(0.3, p.uv.y - 0.5, p.uv.x);
    let n = normalize(a - b + vec3<f32>(0.01));
    let r = reflect(n, normalize(vec3<f32>(0.2, 1.0, 0.3)));
    let t = refract(normalize(vec3<f32>(p.uv - 0.5, -1.0)), vec3<f32>(0.0, 0.0, 1.0), 0.7);
    let f = faceForward(n, b, a);
    return vec4<f32>(0.5 + 0.5 * cross(a, b).x + 0.1 * dot(a, b), length(a) * 0.4 + distance(a, b) * 0.2,
                     0.5 + 0.15 * (r.x + t.y + f.z) + 0.1 * f32(all(a > b)) - 0.1 * f32(any(a.xy > vec2<f32>(0.6))), 1.0);
}""",
    "matrices": """
fn shade(p: Pixel) -> vec4<f32> {
    let c = cos(p.uv.x); let s = sin(p.uv.x);
    let m = mat3x3<f32>(vec3<f32>(c, s, 0.0), vec3<f32>(-s, c, 0.0), vec3<f32>(0.1, 0.2, 1.0));
    let v = m * vec3<f32>(p.uv, 1.0);
    let w = vec3<f32>(p.uv.y, 0.5, 0.25) * transpose(m);
    let k = i32(p.px.x) % 3;
    let col = m[k];
    let d = determinant(m * mat3x3<f32>(2.0, 0.0, 0.0, 0.0, p.uv.y + 0.5, 0.0, 0.0, 0.0, 1.0));
    let m2 = mat2x2<f32>(p.uv.x, 1.0, 0.5, p.uv.y) * 2.0 + mat2x2<f32>(1.0, 0.0, 0.0, 1.0);
    return vec4<f32>(fract(v.x + col.y), fract(w.z + d * 0.1), fract((m2 * vec2<f32>(0.3, 0.2)).y), 1.0);
}""",
    "i32 at run time": MIXU + """
fn shade(p: Pixel) -> vec4<f32> {
    let k = i32(p.px.x) - 16;                 // -16 .. 15
    let j = i32(p.px.y) - 8;                  // -8 .. 7
    let q = k * 7 / 3 + (k * 7) % 3 * 10;     // truncating division, remainder keeps the sign
    let z = (k + 100) / j + (k + 100) % j;    // j == 0: x / 0 is x, x % 0 is 0
    let lo = -2147483647 - 1 + (k - k);
    let edge = lo / (j * 0 - 1) == lo && lo % (j * 0 - 1) == 0 && abs(lo) == lo;
    let wrap = (2147483647 + k + 16) >> 24u;  // wraps past i32::MAX
    let sh = (k << u32(j + 8)) >> 3u;         // arithmetic shift right
    let mm = clamp(k * j, -40, 40) + min(k, j) - max(k, j) + sign(k) * 3;
    return vec4<f32>(mixu(u32(q)), mixu(u32(z) ^ (u32(wrap) * 3u)),
                     mixu(u32(sh) ^ (u32(mm) * 7u) ^ select(0u, 0x1000u, edge)), 1.0);
}""",
    "u32 at run time": MIXU + """
fn shade(p: Pixel) -> vec4<f32> {
    let k = u32(p.px.x);
    let j = u32(p.px.y);
    let big = k * 0x9E3779B9u + j * 0x85EBCA6Bu;  // wraps
    let d = big / (j + 1u) + big % (k + 3u) + (k * 5u) / j + (k * 5u) % j;  // j == 0 at the top row
    let sh = (big >> (k & 31u)) ^ (big << (j + 3u)) ^ (0u - k);
    let m = min(k, j) * 3u + max(k, 9u) + clamp(k, 4u, 20u) + (~k & 7u) + (k | j) + (k & 6u);
    return vec4<f32>(mixu(d), mixu(sh), mixu(m), 1.0);
}""",
    "conversions": MIXU + """
fn shade(p: Pixel) -> vec4<f32> {
    let f = (p.px.x - 16.0) * 2.6e8;                 // past the i32 and u32 ranges at the edges
    let a = u32(i32(f)) ^ (u32(f) * 3u);             // float to integer saturates
    let b = u32(i32(p.px.y) - 8) + u32(bool(i32(p.px.x) & 1)) * 7u;  // i32 to u32 keeps the bits
    let c = i32(f32(0xffffff00u + u32(p.px.x)) * 0.0) + i32(-p.px.x * 0.75) + i32(vec2<f32>(p.px).y);
    let d = f32(i32(p.px.x) * -1000003) + f32(u32(p.px.y) * 0x10000001u);
    return vec4<f32>(mixu(a), mixu(b ^ u32(c)), fract(d * 0.0000001), 1.0);
}""",
    "bit built-ins": MIXU + """
fn shade(p: Pixel) -> vec4<f32> {
    let k = u32(p.px.x) + u32(p.px.y) * 32u;
    let x = (k * 0x01000193u) ^ (k << 9u);
    let s = i32(x) >> u32(p.px.y);
    let a = countLeadingZeros(x) + countTrailingZeros(x) + countOneBits(x) + countOneBits(vec2<u32>(k, 3u)).y;
    let b = u32(firstLeadingBit(s) + 1) + firstLeadingBit(x) + firstTrailingBit(x) + u32(firstTrailingBit(s)) + u32(countLeadingZeros(s));
    let c = extractBits(x, k & 31u, 7u) ^ u32(extractBits(s, 3u, k & 15u)) ^ insertBits(x, k, u32(p.px.y), 5u);
    let r = reverseBits(x) ^ u32(reverseBits(s));
    return vec4<f32>(mixu(a), mixu(b), mixu(c ^ (r * 5u)), 1.0);
}""",
    "packing": MIXU + """
fn shade(p: Pixel) -> vec4<f32> {
    let v = vec4<f32>(p.uv * 2.4 - 1.2, p.uv.x - p.uv.y, p.uv.y * 0.7);
    let a = pack4x8snorm(v) ^ pack4x8unorm(v.wzyx) ^ pack2x16snorm(v.xy) ^ pack2x16unorm(v.zw);
    let h = pack2x16float(v.xy * 1000.0 + vec2<f32>(0.3, 0.7));
    let b = unpack4x8snorm(a) + unpack4x8unorm(a).yzwx;
    let c = unpack2x16snorm(h) + unpack2x16unorm(a) + unpack2x16float(h) * 0.0001;
    let q = quantizeToF16(v.x * 3.1 + 0.001);
    return vec4<f32>(mixu(a ^ (h * 3u)), fract(b.x + b.y + b.z + b.w),
                     fract(c.x + c.y + q), 1.0);
}""",
    "packed 4x8 integers": MIXU + """
fn shade(p: Pixel) -> vec4<f32> {
    let k = i32(p.px.x) * 9 - 140;
    let v = vec4<i32>(k, -k * 2, k + 300, i32(p.px.y) - 5);
    let a = pack4xI8(v) ^ pack4xU8(vec4<u32>(v)) ^ pack4xI8Clamp(v) ^ pack4xU8Clamp(vec4<u32>(v));
    let b = unpack4xI8(a);
    let c = unpack4xU8(a);
    let d = dot4I8Packed(a, 0x01fe7f80u) + i32(dot4U8Packed(a, 0x01fe7f80u));
    return vec4<f32>(mixu(u32(b.x + b.y * 3 + b.z * 11 + b.w * 101)), mixu(c.w + c.y * 3u + c.x * 11u + c.z * 101u),
                     mixu(u32(d)), 1.0);
}""",
    "float decomposition and bit casts": MIXU + """
fn shade(p: Pixel) -> vec4<f32> {
    let v = (p.px.x - 16.0) * 3.7 + p.px.y * 0.13;
    let f = frexp(v);
    let g = frexp(vec2<f32>(v, p.uv.y + 0.001));
    let m = modf(v);
    let n = modf(vec3<f32>(v, -v, p.uv.x * 5.0));
    let l = ldexp(p.uv.x, i32(p.px.y) - 6) + ldexp(vec2<f32>(0.75), vec2<i32>(-3, 2)).x;
    let bits = bitcast<u32>(v) ^ bitcast<vec2<u32>>(vec2<i32>(i32(p.px.y), -3)).y;
    let back = bitcast<f32>(bitcast<u32>(p.uv.x) + 1u) - p.uv.x;
    return vec4<f32>(fract(f.fract + f32(f.exp) * 0.07 + g.fract.y + f32(g.exp.y) * 0.03),
                     fract(m.fract * 0.5 + m.whole * 0.01 + n.fract.y * 0.3 + n.whole.z * 0.1),
                     fract(l + mixu(bits) + back * 1000000.0), 1.0);
}""",
    "control flow": MIXU + """
var<private> calls: i32 = 0;
fn count(b: bool) -> bool { calls += 1; return b; }
fn shade(p: Pixel) -> vec4<f32> {
    let k = i32(p.px.x);
    let j = i32(p.px.y);
    // Short-circuit: the right side runs only where the left does not decide.
    let sc = (count(k > 10) && count(j > 5)) || count(k + j == 7);
    var acc = 0;
    switch k % 6 {
        case 0, 2: { acc = 10; }
        case 3: { acc = 20; if (j > 4) { break; } acc = 25; }
        case -1, default: { acc = 30; }
    }
    var i = 0;
    loop {
        if (i >= j) { break; }
        if (i % 3 == 1) { continue; }
        acc += i;
        continuing { i += 1; break if i > 12; }
    }
    for (var n = 0; n < k; n++) { if (n == 9) { continue; } if (n > 20) { break; } acc += 2; }
    var w = 0; while (w * w < k) { w++; }
    return vec4<f32>(mixu(u32(acc)), mixu(u32(calls * 40 + select(0, 1, sc) * 7)), mixu(u32(w)), 1.0);
}""",
    "pointers": """
var<private> total: f32 = 0.25;
struct Pair { a: vec2<f32>, b: f32 }
fn halve(x: ptr<function, f32>) { *x = *x * 0.5; }
fn add_to(t: ptr<private, f32>, by: f32) { *t += by; }
fn swap(a: ptr<function, f32>, b: ptr<function, f32>) { let t = *a; *a = *b; *b = t; }
fn touch(q: ptr<function, Pair>, k: i32) { (*q).a.y = f32(k) * 0.1; q.b += 0.3; let r = q; (*r).b *= 2.0; }
fn stop_early(x: ptr<function, f32>, stop: bool) { if (stop) { return; } *x = 0.9; }
fn shade(p: Pixel) -> vec4<f32> {
    var v = p.uv.x;
    halve(&v);
    let q = &v;
    *q = *q + 0.1;
    var arr = array<f32, 4>(0.1, 0.2, 0.3, 0.4);
    let i = i32(p.px.x) % 4;
    arr[i] = arr[i] * 0.5;
    var s = Pair(vec2<f32>(0.0), p.uv.y);
    touch(&s, i);
    var a = 0.2; var b = p.uv.y;
    swap(&a, &b);
    add_to(&total, p.uv.x * 0.5);
    var e = 0.1; stop_early(&e, i > 1);
    var w = Pair(vec2<f32>(0.3, 0.6), 0.2);
    let copy = w;                     // a value: later writes to w do not change it
    let wa = &w.a;
    wa[u32(i) % 2u] = p.uv.y;         // through a pointer to a member, indexed at run time
    w.b += 0.1;
    e += copy.a.x * 0.5 + w.a.x * 0.25 + w.b * 0.1;
    return vec4<f32>(v + arr[i] * 0.5, s.a.y + s.b * 0.3 + e * 0.2, fract(a + b * 2.0 + total), 1.0);
}""",
    "pointers under divergent control flow": """
var<private> hits: f32 = 0.0;
fn bump(x: ptr<function, f32>) { *x += 0.125; hits += 0.0625; }
fn maybe(x: ptr<function, f32>, k: i32) -> bool { if (k % 2 == 0) { return false; } bump(x); return true; }
fn shade(p: Pixel) -> vec4f {
    var v = 0.1;
    let k = i32(p.px.x);
    if (p.px.x > 10.0) { bump(&v); }
    for (var i = 0; i < i32(p.px.y) % 4; i++) { if (i == 1) { continue; } bump(&v); if (k % 5 == 0) { break; } }
    var a0 = 0.0; var a1 = 0.1; var a2 = 0.2;
    switch k % 3 { case 0: { bump(&a0); } case 1: { _ = maybe(&a1, k); } default: { bump(&a2); bump(&a2); } }
    let ok = (k > 20) && maybe(&v, k);
    return vec4f(fract(v), fract(a0 + a1 * 2.0 + a2 * 3.0), fract(hits + f32(ok) * 0.3), 1.0);
}""",
    "arrays and structs indexed at run time": """
struct Light { dir: vec3<f32>, color: vec3<f32> }
const LIGHTS = array<Light, 3>(
    Light(vec3<f32>(0.0, 0.0, 1.0), vec3<f32>(1.0, 0.2, 0.1)),
    Light(vec3<f32>(0.6, 0.0, 0.8), vec3<f32>(0.1, 0.9, 0.2)),
    Light(vec3<f32>(0.0, 0.6, 0.8), vec3<f32>(0.2, 0.3, 1.0)));
fn shade(p: Pixel) -> vec4<f32> {
    var grid: array<array<f32, 4>, 3>;
    for (var r = 0; r < 3; r++) { for (var c = 0; c < 4; c++) { grid[r][c] = f32(r * 4 + c) / 12.0; } }
    let r = u32(p.px.y) % 3u;
    let c = i32(p.px.x) % 4;
    var colors = array<vec3<f32>, 3>();
    for (var k = 0; k < 3; k++) { colors[k] = LIGHTS[k].color * max(dot(LIGHTS[k].dir, vec3<f32>(p.uv - 0.5, 1.0)), 0.0); }
    let l = LIGHTS[r];
    var m = mat2x2<f32>(1.0, 2.0, 3.0, 4.0);
    m[c % 2][r % 2u] = p.uv.x;
    return vec4<f32>(grid[r][c], colors[r].y * 0.5 + l.color.z * 0.3, fract(m[1].y + m[0][1] + colors[c % 3].x), 1.0);
}""",
    "derivatives": """
fn shade(p: Pixel) -> vec4<f32> {
    let f = p.px.x * p.px.x * 0.01 + sin(p.px.y * 0.7);
    let g = vec2<f32>(p.uv.x * p.uv.y * 50.0, p.px.y * p.px.y * 0.02);
    return vec4<f32>(0.5 + dpdx(f) * 0.5, 0.5 + dpdy(f) * 0.3 + dpdxFine(g).x * 0.1 - dpdyFine(g).y * 0.2,
                     fwidth(f) * 0.3 + fwidthFine(g).y * 0.1, 1.0);
}""",
    "coarse derivatives": """
fn shade(p: Pixel) -> vec4<f32> {
    let f = p.px.x * 0.05 + p.px.y * 0.03;
    return vec4<f32>(dpdxCoarse(f) * 10.0, dpdyCoarse(f) * 10.0, fwidthCoarse(f) * 5.0, 1.0);
}""",
    "textures": """
fn tap(t: texture_2d<f32>, s: sampler, uv: vec2<f32>, o: vec2<f32>) -> vec4<f32> {
    return textureSampleLevel(t, s, uv + o / vec2<f32>(textureDimensions(t)), 0.0);
}
fn blur(t: texture_2d<f32>, s: sampler, uv: vec2<f32>) -> vec4<f32> {
    return (tap(t, s, uv, vec2(0.5, 0.0)) + tap(t, s, uv, vec2(-0.5, 1.0))) * 0.5;
}
fn shade(p: Pixel) -> vec4<f32> {
    let uv = p.uv * 1.3 - 0.15;
    let a = textureSample(input_img_texture, input_img_sampler, uv);
    let b = textureSampleLevel(input_img_texture, input_img_sampler, uv, 0.0, vec2<i32>(1, -1));
    let c = textureSampleBias(input_img_texture, input_img_sampler, p.uv, 0.5);
    let d = textureSampleGrad(input_img_texture, input_img_sampler, uv.yx, vec2<f32>(0.01), vec2<f32>(0.02), vec2<i32>(-2, 3));
    let e = textureSampleBaseClampToEdge(input_img_texture, input_img_sampler, uv);
    let g = textureGather(1, input_img_texture, input_img_sampler, p.uv) + textureGather(2, input_img_texture, input_img_sampler, uv, vec2<i32>(0, 1));
    let dims = textureDimensions(input_img_texture);
    let t = textureLoad(input_img_texture, vec2<u32>(u32(p.px.x) % dims.x, u32(p.px.y) / 4u), 0);
    let n = f32(textureNumLevels(input_img_texture) + textureDimensions(input_img_texture, 0).y);
    return vec4<f32>(fract(a.r + b.g + c.b), fract(d.r + e.g + g.x * 0.5 + g.w * 0.25), fract(t.b + t.r + n * 0.1 + input_img(uv).g + blur(input_img_texture, input_img_sampler, p.uv).r), 1.0);
}""",
    "value noise": """
fn hash(p: vec2<u32>) -> f32 {
    var h = (p.x * 0x27d4eb2du) ^ (p.y * 0x165667b1u);
    h = (h ^ (h >> 15u)) * 0x2c1b3c6du;
    h = h ^ (h >> 12u);
    return f32(h & 0xffffu) / 65535.0;
}
fn noise(x: vec2<f32>) -> f32 {
    let i = vec2<u32>(floor(x) + 64.0);
    let f = fract(x);
    let w = f * f * (3.0 - 2.0 * f);
    let a = hash(i); let b = hash(i + vec2<u32>(1u, 0u));
    let c = hash(i + vec2<u32>(0u, 1u)); let d = hash(i + vec2<u32>(1u, 1u));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}
fn shade(p: Pixel) -> vec4<f32> {
    var v = 0.0; var amp = 0.5; var q = p.px * 0.13;
    for (var o = 0; o < 4; o++) { v += amp * noise(q); q = q * 2.03 + vec2<f32>(1.7, 9.2); amp *= 0.5; }
    return vec4<f32>(v, v * v, 1.0 - v, 1.0);
}""",
    "ray marching": """
fn sdf(p: vec3<f32>) -> f32 {
    return min(length(p - vec3<f32>(0.0, 0.0, 3.0)) - 1.0, p.y + 1.0);
}
fn shade(p: Pixel) -> vec4<f32> {
    let rd = normalize(vec3<f32>((p.uv - 0.5) * vec2<f32>(2.0, 1.0), 1.0));
    var t = 0.0;
    var hit = false;
    for (var i = 0; i < 48; i++) {
        let d = sdf(rd * t);
        if (d < 0.001) { hit = true; break; }
        t += d;
        if (t > 20.0) { break; }
    }
    if (!hit) { return vec4<f32>(0.1, 0.2, 0.4, 1.0); }
    let pos = rd * t;
    let e = vec2<f32>(0.01, 0.0);
    let n = normalize(vec3<f32>(sdf(pos + e.xyy) - sdf(pos - e.xyy), sdf(pos + e.yxy) - sdf(pos - e.yxy),
                                sdf(pos + e.yyx) - sdf(pos - e.yyx)));
    let l = max(dot(n, normalize(vec3<f32>(0.5, 0.8, -0.3))), 0.0);
    return vec4<f32>(vec3<f32>(0.2 + 0.7 * l) * vec3<f32>(1.0, 0.8, 0.6), 1.0);
}""",
    "abstract numbers": """
const V = vec2(1, 2);
const H = sqrt(2.0) * 0.5;
const K = min(7, 3) * 2 - max(-1, -4) / 2;   // abstract ints: 6 - 0
fn shade(p: Pixel) -> vec4<f32> {
    var c: vec3<f32> = vec3(0);
    c += vec3(1, 2, 3) * 0.1;
    let v = vec2(1, 2) * 1.5 + p.uv;
    let w: vec2<f32> = vec2(V) + V * 0.25 - vec2(0.5);
    let q = &frame;                          // a pointer into the uniform address space
    let s = clamp(p.uv.x * 3.0, 0.0, 1) + f32(K) * 0.05 + H * p.uv.y + (*q).size.x / 256.0 + q.size.y / 512.0;
    return vec4<f32>(fract(c + vec3<f32>(v, w.x) * 0.3), 1.0) * vec4<f32>(1.0, 1.0, 0.0, 1.0)
           + vec4<f32>(0.0, 0.0, fract(s + w.y * 0.1), 0.0);
}""",
    "shorthands and abstract forms": """
alias float4 = vec4<f32>;
const LUT = array<f32, 3>(0.1, 0.2, 0.3);
const L = length(vec2(3.0, 4.0)) * 0.1;
var<private> PRIV: array<f32, 2> = array<f32, 2>(0.25, 0.75);
fn shade(p: Pixel) -> vec4<f32> {
    var r = 0.0;
    switch (u32(p.px.x) % 3u) { case 0u: { r = 0.2; } case 1u, 2u { r = 0.4; } default { r = 0.6; } }
    let m = mat2x2(vec2(1.0, 0.0), vec2(0.5, 1.0)) * vec2f(p.uv);
    let d = dot(vec2(1, 2), vec2(3, 4)) * 0.01 + atan2(1, 1) * 0.1 + modf(1.5).fract * 0.2;
    let idx = i32(p.px.y) % 3;
    let c = clamp(vec2(1.5, -1.0), vec2(0.0), vec2(1.0)) * LUT[idx] + vec2(PRIV[u32(p.px.x) % 2u]);
    let b = select(vec2(1, 2) == vec2(1, 3), vec2<bool>(true), p.uv.x > 0.75 && p.uv.y < 0.5);
    var x = u32(p.px.x) + 5u; x <<= 2u; x >>= 1u; x |= 1u; x &= 0xffu; x ^= 3u; x %= 7u;
    return float4(fract(r + m.x + d), fract(c.x + c.y + L + f32(b.x) * 0.1 + f32(b.y) * 0.2),
                  fract(m.y + f32(x) * 0.1), 1.0);
}""",
    "colour helpers with abstract constants": """
const A = vec3(0.5); const B = vec3(0.5); const D = vec3(0.0, 0.33, 0.67);
fn palette(t: f32) -> vec3f { return A + B * cos(6.28318 * (vec3(1.0, 1.0, 1.0) * t + D)); }
fn hsv2rgb(c: vec3f) -> vec3f {
    let k = vec4(1.0, 2.0 / 3.0, 1.0 / 3.0, 3.0);
    let p = abs(fract(c.xxx + k.xyz) * 6.0 - k.www);
    return c.z * mix(k.xxx, clamp(p - k.xxx, vec3(0.0), vec3(1.0)), c.y);
}
fn shade(p: Pixel) -> vec4f {
    return vec4f(mix(palette(p.uv.x + p.uv.y * 0.3), hsv2rgb(vec3f(p.uv.x, 0.8, 0.9)), p.uv.y), 1.0);
}""",
    "language corners": MIXU + """
const SCALE: f32 = 0x1p-3;          // hexadecimal float: 0.125
const_assert SCALE * 8.0 == 1.0;
alias V2 = vec2<f32>;
override bias: f32 = 0.05;
fn shade(p: Pixel) -> vec4<f32> {
    let é = p.uv.x * 0.5;             // identifiers are Unicode
    const big = 4000000000u;
    let v: V2 = V2(é, p.uv.y) + SCALE;
    let r = mixu(big / (u32(p.px.x) + 1u));
    return vec4<f32>(v.x + bias, v.y * 0.5, r, 1.0);
}""",
    "module scope in any order, `>>` closing two template lists, constant assertions": """
fn second(q: ptr<function, array<f32, N>>) -> f32 { return (*q)[1]; }
alias Row = array<f32, N>;
struct Holder { row: array<f32, N>, k: vec2<u32>, }
const_assert N == 4u && all(vec2(N, M) > vec2(1u)) && !(M == 0u) && 1u == (M & 1u);
fn shade(p: Pixel) -> vec4<f32> {
    var row: array<f32, N> = Row(p.uv.x, p.uv.y, 0.25, 0.5);
    var h = Holder(row, vec2<u32>(u32(p.px.x), u32(p.px.y) >> 1u));
    let pairs = array<vec2<f32>, 2>(vec2<f32>(p.uv.x), vec2<f32>(p.uv.y));
    let bits = extractBits(h.k.x * 2654435761u, 4u, 28u) ^ insertBits(h.k.y, 5u, 30u, 2u);
    const_assert 3u == (M | 2u) || false;
    return vec4<f32>(second(&row) + h.row[3], fract(pairs[0].y * 3.0), f32(bits & 255u) / 255.0, 1.0);
}
const N = M + 1u;
const M = 3u;""",
    "derivatives in uniform control flow": """
var<private> seed: f32;
fn edge(x: f32) -> f32 { return fwidth(x); }
fn shade(p: Pixel) -> vec4<f32> {
    var acc = 0.0;
    for (var i = 0; i < 3; i++) { acc += dpdx(p.px.x * f32(i + 1)); }  // a uniform loop bound
    if (frame.time > 100.0) { acc += dpdy(p.uv.y); }                   // a branch on a uniform
    var k = p.uv.x;
    k = 0.5;                                // overwritten as a whole: uniform again
    if (k > 0.25) { acc += edge(p.uv.y * 16.0); }
    var side = 0.0;
    if (p.uv.x > 0.5) { side = 1.0; }       // a non-uniform branch without derivatives
    seed = side;
    return vec4<f32>(fract(acc * 0.1), seed, clamp(abs(dpdx(side)), 0.0, 1.0), 1.0);
}""",
}

# Shaders the reference is known to draw wrongly, with the right colour (r, g, b)
# each must produce everywhere instead.
KNOWN_RIGHT = {
    # The reference's SPIR-V writer panics ("Expression is not cached") on a pointer to
    # an array element or to a struct member passed to a function.
    "pointers to parts of variables": ("""
struct Pair { a: vec2<f32>, b: f32 }
fn halve(x: ptr<function, f32>) { *x = *x * 0.5; }
fn touch(q: ptr<function, Pair>) { halve(&(*q).b); q.a.y = 0.6; }
fn shade(p: Pixel) -> vec4<f32> {
    var arr = array<f32, 4>(0.2, 0.4, 0.6, 0.8);
    let i = i32(p.px.x) % 4;
    halve(&arr[i]);
    var s = Pair(vec2<f32>(0.0), 0.8);
    touch(&s);
    return vec4<f32>(arr[i] / (0.2 * f32(i + 1)), s.b, s.a.y, 1.0);
}""", (128, 102, 153)),
    # lavapipe does not reset a `var` declared without an initialiser in a loop
    # body: WGSL gives it its zero value on every iteration, so s = 1 + 1 + 1.
    "a var without initialiser is zeroed each iteration": ("""
fn shade(p: Pixel) -> vec4<f32> {
    var s = 0.0;
    for (var i = 0; i < i32(p.px.x) * 0 + 3; i++) { var t: f32; t += 1.0; s += t; }
    return vec4<f32>(s / 6.0, 0.0, 0.0, 1.0);
}""", (128, 0, 0)),
    # lavapipe stops loops after 65,535 iterations; WGSL runs them all.
    "a loop runs past 65,535 iterations": ("""
fn shade(p: Pixel) -> vec4<f32> {
    var n = 0u;
    let end = 70000u + u32(p.px.x) * 0u;
    for (var i = 0u; i < end; i++) { n += 1u; }
    return vec4<f32>(f32(n >> 16u) / 255.0, f32((n >> 8u) & 255u) / 255.0, f32(n & 255u) / 255.0, 1.0);
}""", (1, 17, 112)),
}


@pytest.fixture(scope="module")
def device():
    adapter = wgpu.gpu.request_adapter_sync(power_preference="low-power")
    if adapter is None:
        pytest.skip("no Vulkan adapter found (Mesa's lavapipe comes with mesa-vulkan-drivers)")
    return adapter.request_device_sync()


def reference(device, source, inputs):
    module = device.create_shader_module(code=prelude(inputs) + source)
    stages = wgpu.ShaderStage.VERTEX | wgpu.ShaderStage.FRAGMENT
    layout_entries = [{"binding": b, "visibility": stages, "buffer": {"type": "uniform"}} for b in (0, 1)]
    if inputs:
        layout_entries += [
            {"binding": 4, "visibility": stages, "texture": {"sample_type": "float", "view_dimension": "2d"}},
            {"binding": 5, "visibility": stages, "sampler": {"type": "filtering"}},
        ]
    bind_layout = device.create_bind_group_layout(entries=layout_entries)
    pipeline = device.create_render_pipeline(
        layout=device.create_pipeline_layout(bind_group_layouts=[bind_layout]),
        vertex={"module": module, "entry_point": "zav_vertex"},
        fragment={"module": module, "entry_point": "zav_fragment",
                  "targets": [{"format": wgpu.TextureFormat.rgba8unorm}]},
        primitive={"topology": wgpu.PrimitiveTopology.triangle_list},
    )
    target = device.create_texture(size=(W, H, 1), format=wgpu.TextureFormat.rgba8unorm,
                                   usage=wgpu.TextureUsage.RENDER_ATTACHMENT | wgpu.TextureUsage.COPY_SRC)
    usage = wgpu.BufferUsage.UNIFORM | wgpu.BufferUsage.COPY_DST
    frame = device.create_buffer_with_data(data=struct.pack("<4f", W, H, 0.0, 0.0), usage=usage)
    uniforms = device.create_buffer_with_data(data=bytes(16), usage=usage)
    entries = [{"binding": 0, "resource": {"buffer": frame}}, {"binding": 1, "resource": {"buffer": uniforms}}]
    if inputs:
        tex = device.create_texture(size=(IMG_W, IMG_H, 1), format=wgpu.TextureFormat.rgba8unorm,
                                    usage=wgpu.TextureUsage.TEXTURE_BINDING | wgpu.TextureUsage.COPY_DST)
        device.queue.write_texture({"texture": tex}, IMG, {"bytes_per_row": IMG_W * 4}, (IMG_W, IMG_H, 1))
        sampler = device.create_sampler(mag_filter="linear", min_filter="linear", mipmap_filter="nearest")
        entries += [{"binding": 4, "resource": tex.create_view()}, {"binding": 5, "resource": sampler}]
    group = device.create_bind_group(layout=bind_layout, entries=entries)
    encoder = device.create_command_encoder()
    rp = encoder.begin_render_pass(color_attachments=[{
        "view": target.create_view(), "load_op": "clear", "store_op": "store", "clear_value": (0, 0, 0, 0)}])
    rp.set_pipeline(pipeline)
    rp.set_bind_group(0, group)
    rp.draw(3)
    rp.end()
    device.queue.submit([encoder.finish()])
    return bytes(device.queue.read_texture({"texture": target}, {"bytes_per_row": W * 4}, (W, H, 1)))


def drawn_by_zav(source, inputs):
    win = zav.Window(W + 64, H + 48)
    kwargs = {}
    if inputs:
        img = win.create("image", rgba=IMG, pixel_width=IMG_W, pixel_height=IMG_H, width=IMG_W, height=IMG_H)
        win.root.add_child(img)
        kwargs["inputs"] = {"img": img}
    box = win.create("box", width=W, height=H)
    win.root.add_child(box)
    box.set(shader=zav.Shader(source, **kwargs))
    rgba, width, _ = win.snapshot()
    x0, y0 = int(box.get("layout_x")), int(box.get("layout_y"))
    return b"".join(rgba[((y0 + y) * width + x0) * 4:((y0 + y) * width + x0 + W) * 4] for y in range(H))


def differences(got, want):
    bad = []
    for i in range(0, len(want), 4):
        if any(abs(got[i + k] - want[i + k]) > TOL for k in range(4)):
            bad.append(((i // 4) % W, (i // 4) // W, tuple(got[i:i + 4]), tuple(want[i:i + 4])))
    return bad


@pytest.mark.parametrize("name", list(CORPUS))
def test_zav_draws_what_the_reference_draws(device, name):
    source = CORPUS[name]
    inputs = ["img"] if "input_img" in source else []
    want = reference(device, source, inputs)
    got = drawn_by_zav(source, inputs)
    bad = differences(got, want)
    assert not bad, f"{len(bad)} pixels differ (x, y, zav, reference), first: {bad[:4]}"


@pytest.mark.parametrize("name", list(KNOWN_RIGHT))
def test_where_the_reference_is_wrong_zav_gives_the_right_answer(name):
    source, (r, g, b) = KNOWN_RIGHT[name]
    bad = differences(drawn_by_zav(source, []), bytes([r, g, b, 255]) * (W * H))
    assert not bad, f"{len(bad)} pixels differ (x, y, zav, expected), first: {bad[:4]}"


# The reference also compiles these, though WGSL's grammar gives `^`, `&`, `|` and
# the shifts unary operands only: the right answer is a refusal.
@pytest.mark.parametrize("expr", ["k * 3u ^ 5u", "k + 1u << 2u", "k < 3u & true", "1u & k + 2u"])
def test_precedence_errors_are_refused(expr):
    source = f"fn shade(p: Pixel) -> vec4<f32> {{\n    let k = u32(p.px.x);\n    let x = {expr};\n    return vec4<f32>(1.0);\n}}\n"
    with pytest.raises(zav.ShaderError) as info:
        zav.Shader(source)
    assert info.value.line == 3


# WGSL refuses these (the reference accepts some of them): the message says why, at the
# line of the fault.
REFUSED = {
    "reserved word as a name": ("let class = p.uv.x;", "`class` is a reserved word", 2),
    "negated matrix": ("let m = -mat2x2<f32>(p.uv, p.uv);", "cannot negate `mat2x2<f32>`", 2),
    "constant bit range past 32": ("let b = extractBits(u32(p.px.x), 20u, 13u);",
                                   "offset + count is 33, more than 32", 2),
    "constant assertion on a let": ("let t = p.uv.x > 2.0;\n    const_assert !t;", "needs a constant expression", 3),
    "failed constant assertion": ("const_assert all(vec2(1, 2) > vec2(1));", "const assertion failed", 2),
    # Derivatives need uniform control flow: every invocation of a quad on the same path.
    "derivative under a branch on a pixel": ("var r = 0.0;\n    if (p.uv.x > 0.5) { r = dpdx(p.uv.y); }",
                                             "`dpdx` must only be called from uniform control flow: "
                                             "the `if` on `(p.uv.x > 0.5)`", 3),
    "derivative in a loop bound by a private variable": (
        "var r = 0.0;\n    for (var i = 0; i < i32(level); i++) { r += fwidth(p.uv.x); }",
        "the loop condition `i < i32(level)`", 3),
    "derivative after a non-uniform return": ("if (p.px.x < 3.0) { return vec4<f32>(0.0); }\n    let d = dpdx(p.uv.x);",
                                              "the `if` on `(p.px.x < 3.0)`", 3),
}


@pytest.mark.parametrize("name", list(REFUSED))
def test_what_wgsl_refuses_is_refused(name):
    body, message, line = REFUSED[name]
    source = f"fn shade(p: Pixel) -> vec4<f32> {{\n    {body}\n    return vec4<f32>(1.0);\n}}\nvar<private> level: f32;\n"
    with pytest.raises(zav.ShaderError) as info:
        zav.Shader(source)
    assert message in str(info.value)
    assert info.value.line == line

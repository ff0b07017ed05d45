// Operation kernels: each runs one operation over every lane of a group.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "wgsl/program.h"

namespace zav::wgsl::ops {

// Each row is kLanes consecutive Words, one per lane, so row r starts at c.f + r * kLanes; the
// size_t cast keeps that product from being computed in 32 bits.
inline Word* R(Ctx& c, uint32_t row) { return c.f + static_cast<size_t>(row) * kLanes; }

inline void copy(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* a = R(c, in.a);
  // A single row goes through a stack buffer, so a source and destination that are the same or
  // overlap never reach memcpy; longer spans use memmove, which handles overlap in either
  // direction.
  if (in.n == 1) {
    Word t[kLanes];
    std::memcpy(t, a, sizeof(t));
    std::memcpy(d, t, sizeof(t));
    return;
  }
  std::memmove(d, a, sizeof(Word) * kLanes * in.n);
}
inline void copy_masked(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* a = R(c, in.a);
  uint32_t m = c.mask;
  // With every lane active, the whole span moves at once; otherwise only lanes whose mask bit is
  // set are written, and inactive lanes keep their old dst values.
  if (m == kAllLanes) {
    std::memmove(d, a, sizeof(Word) * kLanes * in.n);
    return;
  }
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l)
      if (m >> l & 1) d[k * kLanes + l] = a[k * kLanes + l];
}
inline void zero(Ctx& c, const Instr& in) {
  // Clears all n rows in every lane and ignores the lane mask.
  std::memset(R(c, in.dst), 0, sizeof(Word) * kLanes * in.n);
}
inline void splat(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* a = R(c, in.a);
  // Copies the single row a into each of the n destination rows.
  for (uint32_t k = 0; k < in.n; ++k) std::memcpy(d + k * kLanes, a, sizeof(Word) * kLanes);
}
// dst row k = a row ((imm >> 4k) & 15)
inline void gather(Ctx& c, const Instr& in) {
  // tmp holds four rows, so n can be at most 4. Reading every selected source row before writing
  // lets dst overlap a. Example: imm 0x012 with n 3 gives dst rows from a rows 2, 1 and 0.
  Word tmp[4 * kLanes];
  const Word* a = R(c, in.a);
  for (uint32_t k = 0; k < in.n; ++k)
    std::memcpy(tmp + k * kLanes, a + ((in.imm >> (4 * k)) & 15) * kLanes, sizeof(Word) * kLanes);
  std::memcpy(R(c, in.dst), tmp, sizeof(Word) * kLanes * in.n);
}

// Each generated kernel treats the n rows of dst, a and b as one flat run of n * kLanes words. It
// reads A[i] and B[i] before writing d[i], so dst may be the same rows as a or b. The field
// argument picks which view of each Word both operands are read through.
#define ZW_BIN(name, field, expr)                         \
  inline void name(Ctx& c, const Instr& in) {             \
    Word* d = R(c, in.dst);                               \
    const Word* A = R(c, in.a);                           \
    const Word* B = R(c, in.b);                           \
    for (uint32_t i = 0, e = in.n * kLanes; i < e; ++i) { \
      auto x = A[i].field;                                \
      auto y = B[i].field;                                \
      (void)y;                                            \
      expr;                                               \
    }                                                     \
  }

// In the kernels below, frem keeps the sign of a: -7 rem 3 is -7 - 3 * trunc(-2.33) = -1. A zero
// divisor, or INT_MIN over -1, never traps: division returns the dividend and remainder returns 0.
// Shift counts keep only their low five bits, so 33 shifts by 1. Comparisons store 1 or 0 in the u
// view. With a NaN operand, fmin_ and fmax_ return a because the comparison is false. fstep gives
// 1.0 when b >= a.
ZW_BIN(fadd, f, d[i].f = x + y)
ZW_BIN(fsub, f, d[i].f = x - y)
ZW_BIN(fmul, f, d[i].f = x * y)
ZW_BIN(fdiv, f, d[i].f = x / y)
ZW_BIN(frem, f, d[i].f = x - y * std::trunc(x / y))
ZW_BIN(iadd, u, d[i].u = x + y)
ZW_BIN(isub, u, d[i].u = x - y)
ZW_BIN(imul, u, d[i].u = x * y)
ZW_BIN(idiv, i, d[i].i = (y == 0 || (x == INT_MIN && y == -1)) ? x : x / y)
ZW_BIN(irem, i, d[i].i = (y == 0 || (x == INT_MIN && y == -1)) ? 0 : x % y)
ZW_BIN(udiv, u, d[i].u = y == 0 ? x : x / y)
ZW_BIN(urem, u, d[i].u = y == 0 ? 0 : x % y)
ZW_BIN(band, u, d[i].u = x & y)
ZW_BIN(bor, u, d[i].u = x | y)
ZW_BIN(bxor, u, d[i].u = x ^ y)
ZW_BIN(shl, u, d[i].u = x << (y & 31))
ZW_BIN(ishr, i, d[i].i = x >> (B[i].u & 31))
ZW_BIN(ushr, u, d[i].u = x >> (y & 31))
ZW_BIN(feq, f, d[i].u = x == y)
ZW_BIN(fne, f, d[i].u = x != y)
ZW_BIN(flt, f, d[i].u = x < y)
ZW_BIN(fle, f, d[i].u = x <= y)
ZW_BIN(fgt, f, d[i].u = x > y)
ZW_BIN(fge, f, d[i].u = x >= y)
ZW_BIN(ieq, u, d[i].u = x == y)
ZW_BIN(ine, u, d[i].u = x != y)
ZW_BIN(ilt, i, d[i].u = x < y)
ZW_BIN(ile, i, d[i].u = x <= y)
ZW_BIN(igt, i, d[i].u = x > y)
ZW_BIN(ige, i, d[i].u = x >= y)
ZW_BIN(ult, u, d[i].u = x < y)
ZW_BIN(ule, u, d[i].u = x <= y)
ZW_BIN(ugt, u, d[i].u = x > y)
ZW_BIN(uge, u, d[i].u = x >= y)
ZW_BIN(fmin_, f, d[i].f = y < x ? y : x)
ZW_BIN(fmax_, f, d[i].f = x < y ? y : x)
ZW_BIN(imin, i, d[i].i = std::min(x, y))
ZW_BIN(imax, i, d[i].i = std::max(x, y))
ZW_BIN(umin, u, d[i].u = std::min(x, y))
ZW_BIN(umax, u, d[i].u = std::max(x, y))
ZW_BIN(fpow, f, d[i].f = std::pow(x, y))
ZW_BIN(fatan2, f, d[i].f = std::atan2(x, y))
ZW_BIN(fstep, f, d[i].f = y >= x ? 1.0f : 0.0f)
#undef ZW_BIN

#define ZW_UN(name, field, expr)                          \
  inline void name(Ctx& c, const Instr& in) {             \
    Word* d = R(c, in.dst);                               \
    const Word* A = R(c, in.a);                           \
    for (uint32_t i = 0, e = in.n * kLanes; i < e; ++i) { \
      auto x = A[i].field;                                \
      expr;                                               \
    }                                                     \
  }

ZW_UN(fneg, f, d[i].f = -x)
ZW_UN(ineg, u, d[i].u = 0u - x)
ZW_UN(bnot, u, d[i].u = ~x)
ZW_UN(lnot, u, d[i].u = x ^ 1u)
ZW_UN(iabs, i, d[i].u = x < 0 ? 0u - static_cast<uint32_t>(x) : static_cast<uint32_t>(x))
ZW_UN(isign, i, d[i].i = (x > 0) - (x < 0))
ZW_UN(f2i, f,
      d[i].i = std::isnan(x)         ? 0
               : x <= -2147483648.0f ? INT_MIN
               : x >= 2147483520.0f  ? 2147483520
                                     : static_cast<int32_t>(x))
ZW_UN(f2u, f,
      d[i].u = std::isnan(x) || x <= 0.0f ? 0u
               : x >= 4294967040.0f       ? 4294967040u
                                          : static_cast<uint32_t>(x))
ZW_UN(i2f, i, d[i].f = static_cast<float>(x))
ZW_UN(u2f, u, d[i].f = static_cast<float>(x))
ZW_UN(b2f, u, d[i].f = x ? 1.0f : 0.0f)
ZW_UN(f2b, f, d[i].u = x != 0.0f)
ZW_UN(i2b, u, d[i].u = x != 0u)
ZW_UN(fabs_, f, d[i].f = std::fabs(x))
ZW_UN(fsign, f, d[i].f = x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f)
ZW_UN(fsqrt, f, d[i].f = std::sqrt(x))
ZW_UN(finvsqrt, f, d[i].f = 1.0f / std::sqrt(x))
ZW_UN(fsin, f, d[i].f = std::sin(x))
ZW_UN(fcos, f, d[i].f = std::cos(x))
ZW_UN(ftan, f, d[i].f = std::tan(x))
ZW_UN(fasin, f, d[i].f = std::asin(x))
ZW_UN(facos, f, d[i].f = std::acos(x))
ZW_UN(fatan, f, d[i].f = std::atan(x))
ZW_UN(fsinh, f, d[i].f = std::sinh(x))
ZW_UN(fcosh, f, d[i].f = std::cosh(x))
ZW_UN(ftanh, f, d[i].f = std::tanh(x))
ZW_UN(fasinh, f, d[i].f = std::asinh(x))
ZW_UN(facosh, f, d[i].f = std::acosh(x))
ZW_UN(fatanh, f, d[i].f = std::atanh(x))
ZW_UN(fexp, f, d[i].f = std::exp(x))
ZW_UN(fexp2, f, d[i].f = std::exp2(x))
ZW_UN(flog, f, d[i].f = std::log(x))
ZW_UN(flog2, f, d[i].f = std::log2(x))
ZW_UN(ffloor, f, d[i].f = std::floor(x))
ZW_UN(fceil, f, d[i].f = std::ceil(x))
ZW_UN(ftrunc, f, d[i].f = std::trunc(x))
ZW_UN(fround, f, d[i].f = std::nearbyint(x))
ZW_UN(ffract, f, d[i].f = x - std::floor(x))
ZW_UN(fsaturate, f, d[i].f = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x)
ZW_UN(fradians, f, d[i].f = x * 0.017453292519943295f)
ZW_UN(fdegrees, f, d[i].f = x * 57.29577951308232f)
ZW_UN(countones, u, d[i].u = static_cast<uint32_t>(__builtin_popcount(x)))

#define ZW_TER(name, field, expr)                         \
  inline void name(Ctx& c, const Instr& in) {             \
    Word* d = R(c, in.dst);                               \
    const Word* A = R(c, in.a);                           \
    const Word* B = R(c, in.b);                           \
    const Word* C = R(c, in.c);                           \
    for (uint32_t i = 0, e = in.n * kLanes; i < e; ++i) { \
      auto x = A[i].field;                                \
      auto y = B[i].field;                                \
      auto z = C[i].field;                                \
      expr;                                               \
    }                                                     \
  }
ZW_TER(fclamp, f, {
  float t = x < y ? y : x;
  d[i].f = z < t ? z : t;
})
ZW_TER(iclamp, i, d[i].i = std::min(std::max(x, y), z))
ZW_TER(uclamp, u, d[i].u = std::min(std::max(x, y), z))
ZW_TER(fmix, f, d[i].f = x * (1.0f - z) + y * z)
ZW_TER(ffma, f, d[i].f = x * y + z)
ZW_TER(select, u, d[i].u = z ? y : x)
inline void fsmoothstep(Ctx& c, const Instr& in) {
  // Here a is the low edge, b the high edge and c the value; dst may alias any of them because
  // each index is read before it is written.
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  const Word* C = R(c, in.c);
  for (uint32_t i = 0, e = in.n * kLanes; i < e; ++i) {
    // Example: a 0, b 2, c 1 gives t 0.5 and a result of 0.25 * (3 - 1) = 0.5. With equal edges
    // and c above them, t is +inf and clamps to 1. With c equal to the edges, t is NaN; both
    // comparisons are then false, so the NaN passes through.
    float t = (C[i].f - A[i].f) / (B[i].f - A[i].f);
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    d[i].f = t * t * (3.0f - 2.0f * t);
  }
}
#undef ZW_TER

// Reductions over n components.
inline void fdot(Ctx& c, const Instr& in) {
  // Each reduction accumulates per lane across the n component rows and writes a single result
  // row. All reads finish before d is written.
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  float acc[kLanes] = {};
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l) acc[l] += A[k * kLanes + l].f * B[k * kLanes + l].f;
  for (uint32_t l = 0; l < kLanes; ++l) d[l].f = acc[l];
}
inline void idot(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  // Sums are kept in uint32_t, so products and sums wrap modulo 2^32. The low 32 bits are the same
  // for signed operands, so one kernel serves both signednesses.
  uint32_t acc[kLanes] = {};
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l) acc[l] += A[k * kLanes + l].u * B[k * kLanes + l].u;
  for (uint32_t l = 0; l < kLanes; ++l) d[l].u = acc[l];
}
inline void flength(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  float acc[kLanes] = {};
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l) acc[l] += A[k * kLanes + l].f * A[k * kLanes + l].f;
  // This is the square root of the per-lane sum of squares, so a zero vector gives 0.
  for (uint32_t l = 0; l < kLanes; ++l) d[l].f = std::sqrt(acc[l]);
}
inline void fdistance(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  float acc[kLanes] = {};
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l) {
      // Only the per-lane difference is squared; the inputs are not changed.
      float t = A[k * kLanes + l].f - B[k * kLanes + l].f;
      acc[l] += t * t;
    }
  for (uint32_t l = 0; l < kLanes; ++l) d[l].f = std::sqrt(acc[l]);
}
inline void fnormalize(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  float acc[kLanes] = {};
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l) acc[l] += A[k * kLanes + l].f * A[k * kLanes + l].f;
  // A zero-length vector makes the factor infinite, and 0 * inf turns every component into NaN.
  for (uint32_t l = 0; l < kLanes; ++l) acc[l] = 1.0f / std::sqrt(acc[l]);
  // Each component is read and written at the same index, so dst may be the rows of a.
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l) d[k * kLanes + l].f = A[k * kLanes + l].f * acc[l];
}
// Always works on exactly three rows, whatever n is. Results are built in t first, so dst may
// alias a or b.
inline void fcross(Ctx& c, const Instr& in) {
  Word t[3 * kLanes];
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  for (uint32_t l = 0; l < kLanes; ++l) {
    // Components x, y and z are rows 0, 1 and 2 of each operand.
    float ax = A[l].f, ay = A[kLanes + l].f, az = A[2 * kLanes + l].f;
    float bx = B[l].f, by = B[kLanes + l].f, bz = B[2 * kLanes + l].f;
    t[l].f = ay * bz - az * by;
    t[kLanes + l].f = az * bx - ax * bz;
    t[2 * kLanes + l].f = ax * by - ay * bx;
  }
  std::memcpy(R(c, in.dst), t, sizeof(t));
}
// reflect(e1, e2) = e1 - 2 * dot(e2, e1) * e2
inline void freflect(Ctx& c, const Instr& in) {
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  Word* d = R(c, in.dst);
  float dt[kLanes] = {};
  // Example: A (1, -1) and B (0, 1) give dot -1 and a result of (1, -1 + 2) = (1, 1).
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l) dt[l] += A[k * kLanes + l].f * B[k * kLanes + l].f;
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l)
      d[k * kLanes + l].f = A[k * kLanes + l].f - 2.0f * dt[l] * B[k * kLanes + l].f;
}
// refract(e1, e2, eta): c = eta row
inline void frefract(Ctx& c, const Instr& in) {
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  const Word* E = R(c, in.c);
  Word* d = R(c, in.dst);
  float dt[kLanes] = {};
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l) dt[l] += A[k * kLanes + l].f * B[k * kLanes + l].f;
  for (uint32_t l = 0; l < kLanes; ++l) {
    float eta = E[l].f;
    // A negative kk makes the whole lane a zero vector. Example: with eta 1, kk is dot², so the
    // result is A - (dot + |dot|) * B.
    float kk = 1.0f - eta * eta * (1.0f - dt[l] * dt[l]);
    for (uint32_t k = 0; k < in.n; ++k) {
      d[k * kLanes + l].f =
          kk < 0 ? 0.0f
                 : eta * A[k * kLanes + l].f - (eta * dt[l] + std::sqrt(kk)) * B[k * kLanes + l].f;
    }
  }
}
inline void all(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  for (uint32_t l = 0; l < kLanes; ++l) {
    // A value counts as true when its u view is nonzero. With n 0, `all` yields 1 and `any` yields
    // 0.
    uint32_t v = 1;
    for (uint32_t k = 0; k < in.n; ++k) v &= A[k * kLanes + l].u != 0;
    d[l].u = v;
  }
}
inline void any(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  for (uint32_t l = 0; l < kLanes; ++l) {
    uint32_t v = 0;
    for (uint32_t k = 0; k < in.n; ++k) v |= A[k * kLanes + l].u != 0;
    d[l].u = v;
  }
}

// Matrix product: a is K columns of M rows, b is N columns of K rows (column
// major); imm = M | K << 8 | N << 16.
inline void matmul(Ctx& c, const Instr& in) {
  // Each dimension takes one byte of imm. Example: imm 0x020304 gives M 4, K 3 and N 2. t holds 16
  // rows, so M * N must not exceed 16. Building in t lets dst alias a or b.
  uint32_t M = in.imm & 255, K = (in.imm >> 8) & 255, N = (in.imm >> 16) & 255;
  Word t[16 * kLanes];
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  for (uint32_t col = 0; col < N; ++col)
    for (uint32_t row = 0; row < M; ++row) {
      float acc[kLanes] = {};
      for (uint32_t k = 0; k < K; ++k) {
        // Columns are stored one after another, so element (row, k) of a is row k * M + row, and
        // element (k, col) of b is row col * K + k.
        const Word* a = A + (k * M + row) * kLanes;
        const Word* b = B + (col * K + k) * kLanes;
        for (uint32_t l = 0; l < kLanes; ++l) acc[l] += a[l].f * b[l].f;
      }
      // The result is column major too, with M rows per column.
      for (uint32_t l = 0; l < kLanes; ++l) t[(col * M + row) * kLanes + l].f = acc[l];
    }
  std::memcpy(R(c, in.dst), t, sizeof(Word) * kLanes * M * N);
}
// imm = columns, imm2 = rows of the source.
inline void transpose(Ctx& c, const Instr& in) {
  Word t[16 * kLanes];
  const Word* A = R(c, in.a);
  // Source element (col, row) is at col * Rr + row. The result has Rr columns of C rows, so that
  // element moves to row * C + col. Example: with C 2 and Rr 3, source row 2, which is (0, 2),
  // becomes dst row 4.
  uint32_t C = in.imm, Rr = in.imm2;
  for (uint32_t col = 0; col < C; ++col)
    for (uint32_t row = 0; row < Rr; ++row)
      std::memcpy(t + (row * C + col) * kLanes, A + (col * Rr + row) * kLanes,
                  sizeof(Word) * kLanes);
  std::memcpy(R(c, in.dst), t, sizeof(Word) * kLanes * C * Rr);
}
inline void determinant(Ctx& c, const Instr& in) {
  const Word* A = R(c, in.a);
  Word* d = R(c, in.dst);
  // Sizes 2 and 3 have explicit formulas, and every other imm takes the 4x4 branch. Lanes are
  // computed in double and rounded to float once.
  uint32_t n = in.imm;
  for (uint32_t l = 0; l < kLanes; ++l) {
    // Reads lane l of column col, row row, widened to double.
    auto m = [&](uint32_t col, uint32_t row) {
      return static_cast<double>(A[(col * n + row) * kLanes + l].f);
    };
    double r = 0;
    if (n == 2) {
      r = m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1);
    } else if (n == 3) {
      r = m(0, 0) * (m(1, 1) * m(2, 2) - m(2, 1) * m(1, 2)) -
          m(1, 0) * (m(0, 1) * m(2, 2) - m(2, 1) * m(0, 2)) +
          m(2, 0) * (m(0, 1) * m(1, 2) - m(1, 1) * m(0, 2));
    } else {
      // Laplace expansion along the first column.
      for (uint32_t i = 0; i < 4; ++i) {
        // rows gets the three row indices other than i, in ascending order; for example, i 1 gives
        // {0, 2, 3}.
        uint32_t rows[3], k = 0;
        for (uint32_t r2 = 0; r2 < 4; ++r2)
          if (r2 != i) rows[k++] = r2;
        // The 3x3 minor over columns 1 to 3 and those rows, expanded along column 1.
        double minor =
            m(1, rows[0]) * (m(2, rows[1]) * m(3, rows[2]) - m(3, rows[1]) * m(2, rows[2])) -
            m(2, rows[0]) * (m(1, rows[1]) * m(3, rows[2]) - m(3, rows[1]) * m(1, rows[2])) +
            m(3, rows[0]) * (m(1, rows[1]) * m(2, rows[2]) - m(2, rows[1]) * m(1, rows[2]));
        // The cofactor signs alternate +, -, +, - as i goes from 0 to 3.
        r += ((i & 1) ? -1.0 : 1.0) * m(0, i) * minor;
      }
    }
    d[l].f = static_cast<float>(r);
  }
}

// Derivatives from the 2x2 quads: lanes 4q..4q+3 are (0,0), (1,0), (0,1), (1,1).
// imm: 0 fine, 1 coarse.
inline void dpdx(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  for (uint32_t k = 0; k < in.n; ++k) {
    const Word* a = A + k * kLanes;
    Word* o = d + k * kLanes;
    // Lanes are taken four at a time, so kLanes must be a multiple of 4. Example: quad values 1,
    // 4, 2, 8 give top 3 and bottom 6 (fine), or 3 for all four lanes (coarse).
    for (uint32_t q = 0; q < kLanes; q += 4) {
      float top = a[q + 1].f - a[q].f;
      // A nonzero imm reuses the upper pair's difference for the lower pair.
      float bottom = in.imm ? top : a[q + 3].f - a[q + 2].f;
      o[q].f = o[q + 1].f = top;
      o[q + 2].f = o[q + 3].f = bottom;
    }
  }
}
inline void dpdy(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  for (uint32_t k = 0; k < in.n; ++k) {
    const Word* a = A + k * kLanes;
    Word* o = d + k * kLanes;
    for (uint32_t q = 0; q < kLanes; q += 4) {
      // With quad values 1, 4, 2, 8, left is 1 and right is 4. Coarse mode uses the left column
      // for both columns.
      float left = a[q + 2].f - a[q].f;
      float right = in.imm ? left : a[q + 3].f - a[q + 1].f;
      o[q].f = o[q + 2].f = left;
      o[q + 1].f = o[q + 3].f = right;
    }
  }
}
inline void fwidth(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  for (uint32_t k = 0; k < in.n; ++k) {
    const Word* a = A + k * kLanes;
    Word* o = d + k * kLanes;
    for (uint32_t q = 0; q < kLanes; q += 4) {
      // Each lane adds the absolute x difference of its own row to the absolute y difference of
      // its own column. Example: quad 1, 4, 2, 8 in fine mode gives 4, 7, 7, 10; in coarse mode it
      // gives 4 in every lane.
      float x0 = a[q + 1].f - a[q].f, x1 = in.imm ? x0 : a[q + 3].f - a[q + 2].f;
      float y0 = a[q + 2].f - a[q].f, y1 = in.imm ? y0 : a[q + 3].f - a[q + 1].f;
      o[q].f = std::fabs(x0) + std::fabs(y0);
      o[q + 1].f = std::fabs(x0) + std::fabs(y1);
      o[q + 2].f = std::fabs(x1) + std::fabs(y0);
      o[q + 3].f = std::fabs(x1) + std::fabs(y1);
    }
  }
}

// ---- bit manipulation, packing and float decomposition

inline uint32_t clz32(uint32_t x) { return x ? static_cast<uint32_t>(__builtin_clz(x)) : 32u; }
// Both helpers return 32 for zero instead of calling builtins whose result is undefined there.
inline uint32_t ctz32(uint32_t x) { return x ? static_cast<uint32_t>(__builtin_ctz(x)) : 32u; }
inline uint32_t reverse32(uint32_t x) {
  // Swaps adjacent bits, then bit pairs, nibbles and bytes, and finally the two halves, so bit i
  // ends at bit 31 - i.
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0f0f0f0fu) | ((x & 0x0f0f0f0fu) << 4);
  x = ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8);
  return (x >> 16) | (x << 16);
}

// IEEE binary16 conversions, rounding to nearest even; too large becomes infinity.
inline uint16_t f32_to_f16(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  // Moves the sign from bit 31 to bit 15.
  uint32_t sign = (x >> 16) & 0x8000u;
  uint32_t e = (x >> 23) & 0xffu, m = x & 0x7fffffu;
  // Infinity and NaN keep exponent 0x1f. Setting mantissa bit 9 for any NaN keeps it a NaN after
  // the low float mantissa bits are dropped.
  if (e == 0xff) return static_cast<uint16_t>(sign | 0x7c00u | (m ? 0x200u : 0u));
  // Rebiases the exponent from 127 to 15; for example, 1.0f has e 127 and gives he 15.
  int32_t he = static_cast<int32_t>(e) - 127 + 15;
  if (he >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
  // Results below the normal half range: the implicit bit is restored and the value is shifted
  // right by 14 - he. Example: 2^-15 has he 0, and 0x800000 >> 14 gives 0x200, which is 512 *
  // 2^-24.
  if (he <= 0) {
    // Inputs this small become a signed zero.
    if (he < -10) return static_cast<uint16_t>(sign);
    m |= 0x800000u;
    uint32_t shift = static_cast<uint32_t>(14 - he);
    uint32_t half = m >> shift, rest = m & ((1u << shift) - 1u), mid = 1u << (shift - 1);
    // Rounds to nearest even against the halfway bit mid. A carry up to 0x400 produces the
    // smallest normal encoding, which is the correct value.
    if (rest > mid || (rest == mid && (half & 1u))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  // For normal results, the exponent goes in bits 10 to 14 above the top ten mantissa bits, and
  // rest holds the 13 dropped bits, whose halfway point is 0x1000.
  uint32_t half = (static_cast<uint32_t>(he) << 10) | (m >> 13), rest = m & 0x1fffu;
  // When he is 30 and the mantissa is all ones, the carry produces exactly 0x7c00, which is
  // infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
    ++half;  // may carry into the exponent: still right
  return static_cast<uint16_t>(sign | half);
}
inline float f16_to_f32(uint16_t h) {
  uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16, e = (h >> 10) & 0x1fu, m = h & 0x3ffu,
           x;
  // Zero and subnormal halves equal m * 2^-24. The sign is applied afterwards, so 0x8000 gives
  // -0.0.
  if (e == 0) {
    float v = std::ldexp(static_cast<float>(m), -24);
    return sign ? -v : v;
  }
  // Exponent 31 maps to the float infinity/NaN exponent, with the mantissa moved up 13 bits. Other
  // exponents are rebiased from 15 to 127.
  if (e == 31)
    x = sign | 0x7f800000u | (m << 13);
  else
    x = sign | ((e - 15 + 127) << 23) | (m << 13);
  float f;
  std::memcpy(&f, &x, 4);
  return f;
}

// first_leading_u gives the index of the highest set bit, so 0x10 gives 4, or 0xffffffff for zero.
// first_leading_i complements negatives to find the highest bit differing from the sign: -8 gives
// 2. Neither 0 nor -1 has such a bit. fquantize16 round-trips through binary16, so values beyond
// the half range become infinity.
ZW_UN(clz, u, d[i].u = clz32(x))
ZW_UN(ctz, u, d[i].u = ctz32(x))
ZW_UN(first_leading_u, u, d[i].u = x ? 31u - clz32(x) : 0xffffffffu)
ZW_UN(first_leading_i, i,
      d[i].u = (x == 0 || x == -1) ? 0xffffffffu
                                   : 31u - clz32(static_cast<uint32_t>(x < 0 ? ~x : x)))
ZW_UN(first_trailing, u, d[i].u = x ? ctz32(x) : 0xffffffffu)
ZW_UN(reverse_bits, u, d[i].u = reverse32(x))
ZW_UN(fquantize16, f, d[i].f = f16_to_f32(f32_to_f16(x)))
#undef ZW_UN

// extractBits: a value rows, b offset row, c count row (scalars); imm 1 for i32.
inline void extract_bits(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  const Word* O = R(c, in.b);
  const Word* N = R(c, in.c);
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l) {
      // Offset and count come from row 0 of b and c and apply to every component. The offset is
      // capped at 32 and the count at 32 - offset. Example: o 4, n 8 and x 0xABCD give 0xBC, or
      // 0xFFFFFFBC when imm is 1, because bit 7 is set.
      uint32_t o = std::min(O[l].u, 32u), n = std::min(N[l].u, 32u - o);
      uint32_t x = A[k * kLanes + l].u, r = 0;
      if (n) {
        // The n == 32 case avoids evaluating 1u << 32; a zero count leaves r at 0.
        r = n == 32 ? x : (x >> o) & ((1u << n) - 1u);
        if (in.imm && n < 32 && (r >> (n - 1) & 1u)) r |= ~((1u << n) - 1u);
      }
      d[k * kLanes + l].u = r;
    }
}
// insertBits: a value rows, b new-bit rows, c offset row, imm count row.
inline void insert_bits(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  const Word* O = R(c, in.c);
  // imm is a row number here, not a literal count.
  const Word* N = R(c, in.imm);
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l) {
      uint32_t o = std::min(O[l].u, 32u), n = std::min(N[l].u, 32u - o);
      // A zero count gives mask 0, so the result equals a. A count of 32 forces offset 0 and a
      // full mask. Example: a 0xFFFF, b 3, o 4 and n 4 give mask 0xF0 and a result of 0xFF3F.
      uint32_t mask = n == 32 ? 0xffffffffu : n == 0 ? 0u : ((1u << n) - 1u) << o;
      // An offset of 32 skips the undefined shift by 32; its mask is already 0.
      uint32_t nb = o == 32 ? 0u : B[k * kLanes + l].u << o;
      d[k * kLanes + l].u = (A[k * kLanes + l].u & ~mask) | (nb & mask);
    }
}
// ldexp: a f32 rows, b i32 rows.
inline void fldexp(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  for (uint32_t i = 0, e = in.n * kLanes; i < e; ++i)
    d[i].f = std::ldexp(A[i].f, std::clamp(B[i].i, -512, 512));
}
// frexp (imm 0: fract rows then i32 exp rows) and modf (imm 1: fract rows then whole rows).
inline void fdecompose(Ctx& c, const Instr& in) {
  // tmp holds eight rows, so n is at most 4. dst receives 2n rows: n fraction rows first, then n
  // rows of exponents or whole parts.
  Word tmp[8 * kLanes];
  const Word* A = R(c, in.a);
  uint32_t e = in.n * kLanes;
  for (uint32_t i = 0; i < e; ++i) {
    float x = A[i].f;
    if (in.imm == 0) {
      int ex = 0;
      // Example: 8 gives 0.5 with exponent 4. Infinity and NaN pass through with exponent 0.
      tmp[i].f = std::isfinite(x) ? std::frexp(x, &ex) : x;
      tmp[e + i].i = ex;
    } else {
      float whole = std::trunc(x);
      // Example: -2.5 gives fraction -0.5 and whole part -2. Infinity gives a zero with its sign
      // and a whole part of ±inf.
      tmp[i].f = std::isinf(x) ? std::copysign(0.0f, x) : x - whole;
      tmp[e + i].f = whole;
    }
  }
  std::memcpy(R(c, in.dst), tmp, sizeof(Word) * 2 * e);
}

// Packing: imm selects the format; a holds the component rows (4 or 2), dst one u32 row.
enum PackKind : uint32_t {
  // The values are the imm codes. The three 2x16 kinds must stay consecutive, because pack and
  // unpack choose two 16-bit fields by testing the range k2x16snorm..k2x16float.
  k4x8snorm,
  k4x8unorm,
  k2x16snorm,
  k2x16unorm,
  k2x16float,
  k4xI8,
  k4xU8,
  k4xI8Clamp,
  k4xU8Clamp
};
inline void pack(Ctx& c, const Instr& in) {
  const Word* A = R(c, in.a);
  Word out[kLanes];
  for (uint32_t l = 0; l < kLanes; ++l) {
    // x == x is false only for NaN.
    auto f = [&](uint32_t k) {  // NaN packs as 0
      float x = A[k * kLanes + l].f;
      return x == x ? x : 0.0f;
    };
    auto w = [&](uint32_t k) { return A[k * kLanes + l]; };
    uint32_t r = 0;
    // Each 2x16 kind packs two 16-bit fields and each other kind packs four bytes. Component k
    // lands k fields up from bit 0.
    for (uint32_t k = 0; k < (in.imm >= k2x16snorm && in.imm <= k2x16float ? 2u : 4u); ++k) {
      uint32_t bits = 0;
      switch (in.imm) {
        case k4x8snorm:
          // Rounds half up with floor(0.5 + v), then goes through int32 so negatives keep two's
          // complement before masking. Example: -1 gives -127, stored as 0x81, and 0.5 gives 0x40.
          bits = static_cast<uint32_t>(static_cast<int32_t>(
                     std::floor(0.5f + 127.0f * std::clamp(f(k), -1.0f, 1.0f)))) &
                 0xffu;
          break;
        case k4x8unorm:
          // Example: 0.5 gives floor(128), stored as 0x80.
          bits = static_cast<uint32_t>(std::floor(0.5f + 255.0f * std::clamp(f(k), 0.0f, 1.0f)));
          break;
        case k2x16snorm:
          bits = static_cast<uint32_t>(static_cast<int32_t>(
                     std::floor(0.5f + 32767.0f * std::clamp(f(k), -1.0f, 1.0f)))) &
                 0xffffu;
          break;
        case k2x16unorm:
          bits = static_cast<uint32_t>(std::floor(0.5f + 65535.0f * std::clamp(f(k), 0.0f, 1.0f)));
          break;
        case k2x16float:
          bits = f32_to_f16(f(k));
          break;
        case k4xI8:
        case k4xU8:
          // Keeps the low byte with no clamping, so 300 (0x12C) packs as 0x2C.
          bits = w(k).u & 0xffu;
          break;
        case k4xI8Clamp:
          // Example: -200 clamps to -128, stored as 0x80.
          bits = static_cast<uint32_t>(std::clamp(w(k).i, -128, 127)) & 0xffu;
          break;
        case k4xU8Clamp:
          bits = std::min(w(k).u, 255u);
          break;
        // An unknown imm leaves every field 0.
        default:
          break;
      }
      r |= bits << (k * (in.imm >= k2x16snorm && in.imm <= k2x16float ? 16u : 8u));
    }
    out[l].u = r;
  }
  // out is written to dst only after every lane is read, so dst may be the rows of a.
  std::memcpy(R(c, in.dst), out, sizeof(out));
}
// Unpacking: a one u32 row; dst 4 or 2 rows.
inline void unpack(Ctx& c, const Instr& in) {
  const Word* A = R(c, in.a);
  Word out[4 * kLanes];
  bool wide = in.imm >= k2x16snorm && in.imm <= k2x16float;
  for (uint32_t l = 0; l < kLanes; ++l) {
    uint32_t x = A[l].u;
    for (uint32_t k = 0; k < (wide ? 2u : 4u); ++k) {
      uint32_t bits = wide ? (x >> (16 * k)) & 0xffffu : (x >> (8 * k)) & 0xffu;
      Word& o = out[k * kLanes + l];
      switch (in.imm) {
        case k4x8snorm:
          // Dividing the sign-extended byte by 127 maps 0x80 below -1, and max pulls it back, so
          // both 0x80 and 0x81 give -1.0.
          o.f = std::max(static_cast<float>(static_cast<int8_t>(bits)) / 127.0f, -1.0f);
          break;
        case k4x8unorm:
          o.f = static_cast<float>(bits) / 255.0f;
          break;
        case k2x16snorm:
          o.f = std::max(static_cast<float>(static_cast<int16_t>(bits)) / 32767.0f, -1.0f);
          break;
        case k2x16unorm:
          o.f = static_cast<float>(bits) / 65535.0f;
          break;
        case k2x16float:
          o.f = f16_to_f32(static_cast<uint16_t>(bits));
          break;
        case k4xI8:
          // Only k4xI8 sign-extends. Every other code, including both clamp kinds, falls to
          // default and keeps the field zero-extended.
          o.i = static_cast<int8_t>(bits);
          break;
        default:
          o.u = bits;
          break;
      }
    }
  }
  std::memcpy(R(c, in.dst), out, sizeof(Word) * kLanes * (wide ? 2 : 4));
}
// dot4I8Packed (imm 1) and dot4U8Packed (imm 0).
inline void dot4_packed(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  for (uint32_t l = 0; l < kLanes; ++l) {
    uint32_t r = 0;
    for (uint32_t k = 0; k < 4; ++k) {
      // In signed mode both bytes are sign-extended before multiplying; sums wrap in uint32_t.
      // Example: bytes 0xFF and 0x02 give -2 when signed and 510 when unsigned.
      uint32_t x = (A[l].u >> (8 * k)) & 0xffu, y = (B[l].u >> (8 * k)) & 0xffu;
      if (in.imm)
        r += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(x)) *
                                   static_cast<int8_t>(y));
      else
        r += x * y;
    }
    d[l].u = r;
  }
}

// Short circuits: mask_push saves the lane mask in row dst and keeps the lanes
// whose row a is true (imm 0, `&&`) or false (imm 1, `||`); mask_pop restores it.
inline void mask_push(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* a = R(c, in.a);
  uint32_t keep = 0;
  // A lane is kept when its truth differs from imm's, so imm 0 keeps true lanes and imm 1 keeps
  // false lanes. The mask can only shrink.
  for (uint32_t l = 0; l < kLanes; ++l) keep |= ((a[l].u != 0) != (in.imm != 0) ? 1u : 0u) << l;
  // Only lane 0 of dst holds the saved mask. It is stored before narrowing, so nested pushes need
  // distinct rows, and each pop must name its push's row.
  d[0].u = c.mask;
  c.mask &= keep;
}
// Restores the whole mask from lane 0 of the row that mask_push saved it in.
inline void mask_pop(Ctx& c, const Instr& in) { c.mask = R(c, in.dst)[0].u; }

// Dynamic indexing: b holds, per lane, a row offset from base row a (load) or dst (store).
inline void load_dyn(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* off = R(c, in.b);
  for (uint32_t k = 0; k < in.n; ++k)
    for (uint32_t l = 0; l < kLanes; ++l)
      d[k * kLanes + l] = c.f[(static_cast<size_t>(in.a) + off[l].u + k) * kLanes + l];
}
inline void store_dyn(Ctx& c, const Instr& in) {
  const Word* s = R(c, in.a);
  const Word* off = R(c, in.b);
  for (uint32_t l = 0; l < kLanes; ++l) {
    // Only active lanes store, so masked-off lanes keep their old values.
    if (!(c.mask >> l & 1)) continue;
    for (uint32_t k = 0; k < in.n; ++k)
      c.f[(static_cast<size_t>(in.dst) + off[l].u + k) * kLanes + l] = s[k * kLanes + l];
  }
}
// dst = clamp(index, 0, imm - 1) * imm2 (+ b when c != 0); index row a, signed unless n == 1.
inline void index(Ctx& c, const Instr& in) {
  Word* d = R(c, in.dst);
  const Word* A = R(c, in.a);
  const Word* B = R(c, in.b);
  for (uint32_t l = 0; l < kLanes; ++l) {
    // n 1 reads the index as unsigned and any other n as signed. Widening to int64 lets one clamp
    // cover both ranges: signed -3 gives 0, and unsigned 0xFFFFFFFF gives imm - 1.
    int64_t v = in.n == 1 ? static_cast<int64_t>(A[l].u) : static_cast<int64_t>(A[l].i);
    v = std::clamp<int64_t>(v, 0, static_cast<int64_t>(in.imm) - 1);
    uint32_t r = static_cast<uint32_t>(v) * in.imm2;
    // c acts as a flag here, not a row. Example: imm 4, imm2 3 and index 7 give 3 * 3 = 9, plus b
    // when c is nonzero.
    d[l].u = in.c ? r + B[l].u : r;
  }
}

}  // namespace zav::wgsl::ops

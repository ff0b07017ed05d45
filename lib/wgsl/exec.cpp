// The executor: statement tree interpretation, texture access and the pass
// over a rectangle of pixels spread over a thread pool.

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "wgsl/ops.h"
#include "wgsl/program.h"

namespace zav::wgsl {

namespace {

// Builds a lane bitmask from one row: bit l is set when lane l's word is nonzero. For example, if
// only lanes 0 and 2 hold nonzero values, the result is 0b101.
uint32_t lanes_of(const Ctx& ctx, uint32_t row) {
  const Word* w = ctx.f + static_cast<size_t>(row) * kLanes;
  uint32_t m = 0;
  for (uint32_t l = 0; l < kLanes; ++l) m |= (w[l].u != 0 ? 1u : 0u) << l;
  return m;
}

// The abort is sticky. Once the step count passes the budget, every later call returns true
// without comparing again.
bool over_budget(Ctx& ctx) {
  if (ctx.aborted) return true;
  if (ctx.steps > ctx.budget) {
    ctx.aborted = true;
    return true;
  }
  return false;
}

}  // namespace

// Steps are charged for the whole instruction list before any instruction runs. Each instruction's
// handler receives the context and the instruction itself, so it can read its operands.
void run_code(Ctx& ctx, const std::vector<Instr>& code) {
  ctx.steps += code.size();
  for (const Instr& in : code) in.fn(ctx, in);
}

// Runs one statement for the lanes in mask and returns the lanes that fall through to the next
// statement. Lanes that leave by break, continue, return or discard are recorded in ctx.brk,
// ctx.cont, ctx.ret or ctx.discarded and dropped from the returned mask. ctx.mask is set before
// any code runs, so the instruction handlers see the active lanes.
uint32_t exec_node(Ctx& ctx, const SNode& n, uint32_t mask) {
  // After an abort, every statement reports no surviving lanes, which unwinds all enclosing blocks
  // and loops.
  if (ctx.aborted) return 0;
  switch (n.kind) {
    case NK::Code:
      ctx.mask = mask;
      run_code(ctx, n.code);
      return mask;
    case NK::Block:
      // Once no lane remains, the later children are not run.
      for (const SNode& k : n.kids) {
        mask = exec_node(ctx, k, mask);
        if (!mask) return 0;
      }
      return mask;
    // The condition code runs first and leaves its result in row n.cond. For example, with mask
    // 0b1111 and condition 0b0101, t is 0b0101 and f is 0b1010. Without an else child, the false
    // lanes fall through unchanged. The result is the union of the lanes surviving both branches.
    case NK::If: {
      ctx.mask = mask;
      run_code(ctx, n.code);
      uint32_t c = lanes_of(ctx, n.cond);
      uint32_t t = mask & c, f = mask & ~c, out = 0;
      if (t) out |= exec_node(ctx, n.kids[0], t);
      if (f) out |= n.kids.size() > 1 ? exec_node(ctx, n.kids[1], f) : f;
      return out;
    }
    case NK::Loop: {
      // Loops can nest and share these fields, so the outer values are saved and restored. brk is
      // cleared to collect only the lanes that leave this loop; m holds the lanes still iterating.
      uint32_t saved_brk = ctx.brk, saved_cont = ctx.cont;
      ctx.brk = 0;
      uint32_t m = mask;
      while (m) {
        // Each iteration costs one step even when the body is empty, so an endless loop with no
        // instructions still reaches the budget.
        ++ctx.steps;
        if (over_budget(ctx)) {
          // Only the first loop to hit the budget records its span.
          if (!ctx.stopped_at) ctx.stopped_at = n.span;
          break;
        }
        if (n.has_cond) {
          ctx.mask = m;
          run_code(ctx, n.code);
          uint32_t c = lanes_of(ctx, n.cond);
          // Lanes whose loop condition is false leave the loop the same way a break would.
          ctx.brk |= m & ~c;
          m &= c;
          if (!m) break;
        }
        // cont is cleared each iteration. Lanes that continued rejoin m after the body. The
        // optional second child then runs on all lanes still iterating, including those that
        // continued.
        ctx.cont = 0;
        m = exec_node(ctx, n.kids[0], m) | ctx.cont;
        if (m && n.kids.size() > 1) m = exec_node(ctx, n.kids[1], m);
      }
      // The loop passes on only the lanes that broke out or failed the condition. Returned and
      // discarded lanes stay out, and an abort passes on none.
      uint32_t out = ctx.aborted ? 0 : ctx.brk;
      ctx.brk = saved_brk;
      ctx.cont = saved_cont;
      return out;
    }
    // Breaking lanes are removed from the mask, so the statements that follow in the block skip
    // them.
    case NK::Break:
      ctx.brk |= mask;
      return 0;
    // Only active lanes whose condition is true break; the others continue with the next
    // statement.
    case NK::BreakIf: {
      ctx.mask = mask;
      run_code(ctx, n.code);
      uint32_t c = lanes_of(ctx, n.cond) & mask;
      ctx.brk |= c;
      return mask & ~c;
    }
    case NK::Continue:
      ctx.cont |= mask;
      return 0;
    // The code computes the return value while ctx.mask is set; the lanes are then marked as
    // returned.
    case NK::Return:
      ctx.mask = mask;
      run_code(ctx, n.code);
      ctx.ret |= mask;
      return 0;
    case NK::Discard:
      ctx.discarded |= mask;
      return 0;
    // Each lane takes the first clause whose selector list contains its value; taken stops it from
    // matching a later clause. For example, if lane 0 holds 3, clause 0 lists {3} and clause 1
    // lists {5, 3}, lane 0 runs only clause 0. brk is saved because a break inside a clause ends
    // the switch, not an enclosing loop. cont is not saved, so a continue reaches the enclosing
    // loop.
    case NK::Switch: {
      ctx.mask = mask;
      run_code(ctx, n.code);
      const Word* sel = ctx.f + static_cast<size_t>(n.cond) * kLanes;
      uint32_t saved_brk = ctx.brk;
      ctx.brk = 0;
      uint32_t taken = 0, out = 0;
      // Up to 16 clause masks fit in a stack array; larger switches use the heap vector.
      uint32_t small[16] = {};
      std::vector<uint32_t> big;
      uint32_t* lanes = small;
      if (n.kids.size() > 16) {
        big.assign(n.kids.size(), 0);
        lanes = big.data();
      }
      for (size_t c = 0; c < n.selectors.size(); ++c) {
        for (int32_t v : n.selectors[c])
          for (uint32_t l = 0; l < kLanes; ++l)
            if ((mask >> l & 1) && !(taken >> l & 1) && sel[l].i == v) {
              lanes[c] |= 1u << l;
              taken |= 1u << l;
            }
      }
      // The default clause receives every active lane that no selector matched.
      if (n.default_clause >= 0) lanes[static_cast<size_t>(n.default_clause)] |= mask & ~taken;
      for (size_t c = 0; c < n.kids.size(); ++c)
        if (lanes[c]) out |= exec_node(ctx, n.kids[c], lanes[c]);
      // Lanes that broke out of a clause resume after the switch, together with the lanes that ran
      // off the end of their clause.
      out |= ctx.brk;
      ctx.brk = saved_brk;
      return out;
    }
  }
  // Reached only by a kind the switch does not list; all lanes fall through unchanged.
  return mask;
}

// Runs function imm's body on the caller's active lanes. The caller's ret, brk, cont and mask are
// saved and restored, so the callee's control flow does not leak out. ret starts empty so the
// callee's returns are tracked on their own. The body's result mask is ignored: every lane active
// at the call resumes after it. Discards made inside the callee stay recorded.
void op_call(Ctx& ctx, const Instr& in) {
  const Function& f = ctx.prog->fns[in.imm];
  uint32_t mask = ctx.mask, ret = ctx.ret, brk = ctx.brk, cont = ctx.cont;
  ctx.ret = 0;
  exec_node(ctx, f.body, mask);
  ctx.ret = ret;
  ctx.brk = brk;
  ctx.cont = cont;
  ctx.mask = mask;
}

// ---- textures

namespace {

// Maps a texel index into 0..n-1; callers guarantee n > 0. Repeat with n = 4 sends -1 to 3.
// MirrorRepeat with n = 4 uses period 8: 5 maps to 8 - 1 - 5 = 2, and -1 becomes 7, which maps to
// 0.
int wrap(int i, int n, AddressMode m) {
  switch (m) {
    case AddressMode::ClampToEdge:
      return std::clamp(i, 0, n - 1);
    case AddressMode::Repeat: {
      int r = i % n;
      return r < 0 ? r + n : r;
    }
    case AddressMode::MirrorRepeat: {
      int period = 2 * n;
      int r = i % period;
      if (r < 0) r += period;
      return r < n ? r : period - 1 - r;
    }
  }
  return 0;
}

// Texel coordinate from a normalised one, kept in a range where int conversion is safe.
float texel(float u, uint32_t n) {
  // x == x is false only for NaN, which becomes 0. The clamp keeps later int conversions in range.
  // For example, u = 0.5 with n = 256 gives 128.
  float x = u * static_cast<float>(n);
  if (!(x == x)) return 0.0f;
  return std::clamp(x, -1.0e7f, 1.0e7f);
}

void fetch(const TextureRef& t, int x, int y, float out[4]) {
  // A stride of 0 means tightly packed rows of width * 4 bytes. Each RGBA8 byte is scaled to the
  // range 0..1. There is no bounds check here, so callers pass coordinates that are already
  // wrapped or checked.
  uint32_t stride = t.stride ? t.stride : t.width * 4;
  const uint8_t* p = t.pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
  for (int k = 0; k < 4; ++k) out[k] = p[k] * (1.0f / 255.0f);
}

// ox, oy: a texel offset added before wrapping.
void sample(const TextureRef& t, const SamplerState& s, float u, float v, bool minify, int ox,
            int oy, float out[4]) {
  // The minify flag chooses only between the min and mag filters; every sample reads the single
  // image that t describes.
  int w = static_cast<int>(t.width), h = static_cast<int>(t.height);
  FilterMode f = minify ? s.min_filter : s.mag_filter;
  float x = texel(u, t.width), y = texel(v, t.height);
  if (f == FilterMode::Nearest) {
    fetch(t, wrap(static_cast<int>(std::floor(x)) + ox, w, s.address_u),
          wrap(static_cast<int>(std::floor(y)) + oy, h, s.address_v), out);
    return;
  }
  // Shifting by half a texel puts texel centres at whole numbers. For example, x = 1.75 becomes
  // 1.25, giving fx = 1 and ax = 0.25, so texels 1 and 2 are blended with weights 0.75 and 0.25.
  x -= 0.5f;
  y -= 0.5f;
  float fx = std::floor(x), fy = std::floor(y);
  float ax = x - fx, ay = y - fy;
  // The offset is added before wrapping, so it follows the sampler's address modes.
  int x0 = static_cast<int>(fx) + ox, y0 = static_cast<int>(fy) + oy;
  int xa = wrap(x0, w, s.address_u), xb = wrap(x0 + 1, w, s.address_u);
  int ya = wrap(y0, h, s.address_v), yb = wrap(y0 + 1, h, s.address_v);
  float c00[4], c10[4], c01[4], c11[4];
  fetch(t, xa, ya, c00);
  fetch(t, xb, ya, c10);
  fetch(t, xa, yb, c01);
  fetch(t, xb, yb, c11);
  // The blend is first along x on the top and bottom rows, then along y between them.
  for (int k = 0; k < 4; ++k) {
    float top = c00[k] + (c10[k] - c00[k]) * ax;
    float bottom = c01[k] + (c11[k] - c01[k]) * ax;
    out[k] = top + (bottom - top) * ay;
  }
}

bool usable(const TextureRef* t) { return t && t->pixels && t->width > 0 && t->height > 0; }

}  // namespace

// A texture or sampler operand: a handle index, or (kHandleInRow set) the row that
// holds one, for a function's texture and sampler parameters.
uint32_t handle_of(const Ctx& ctx, uint32_t operand) {
  // Without the flag, the operand itself is the handle. With the flag, only lane 0 of the named
  // row is read, so the handle is the same across the group. A value out of range falls back to
  // handle 0.
  if (!(operand & kHandleInRow)) return operand;
  uint32_t h = ctx.f[static_cast<size_t>(operand & ~kHandleInRow) * kLanes].u;
  return h < ctx.textures.size() ? h : 0;
}

// Texture instruction flags (field c).
constexpr uint32_t kTexLevel = 1, kTexClampBase = 2;
// Each 4-bit field is stored with a bias of 8, giving offsets from -8 to 7. For example, a stored
// 5 means -3.
int tex_offset(uint32_t flags, int shift) { return static_cast<int>((flags >> shift) & 15u) - 8; }

// dst: 4 rows; a: uv rows; b: level row (flag kTexLevel); c: flags, with the texel offset
// (each plus 8) in bits 8-11 and 12-15; imm: texture handle; imm2: sampler handle.
void op_tex_sample(Ctx& ctx, const Instr& in) {
  const TextureRef* t = ctx.textures[handle_of(ctx, in.imm)];
  const SamplerState* s = ctx.samplers[handle_of(ctx, in.imm2)];
  Word* d = ops::R(ctx, in.dst);
  const Word* uv = ops::R(ctx, in.a);
  const Word* lv = ops::R(ctx, in.b);
  // A missing or unusable texture, or a missing sampler, yields zero in all four rows for every
  // lane.
  if (!usable(t) || !s) {
    std::memset(d, 0, sizeof(Word) * kLanes * 4);
    return;
  }
  int ox = tex_offset(in.c, 8), oy = tex_offset(in.c, 12);
  for (uint32_t l = 0; l < kLanes; ++l) {
    float out[4];
    bool minify = (in.c & kTexLevel) && lv[l].f > 0.0f;
    float u = uv[l].f, v = uv[kLanes + l].f;
    // The coordinates are inset by half a texel. For a width of 4, u is kept within 0.125..0.875,
    // which gives texel x 0.5..3.5. A linear sample therefore never blends past the first or last
    // texel centre.
    if (in.c & kTexClampBase) {
      float hu = 0.5f / static_cast<float>(t->width), hv = 0.5f / static_cast<float>(t->height);
      u = std::clamp(u, hu, 1.0f - hu);
      v = std::clamp(v, hv, 1.0f - hv);
    }
    sample(*t, *s, u, v, minify, ox, oy, out);
    for (int k = 0; k < 4; ++k) d[k * kLanes + l].f = out[k];
  }
}

// textureGather: dst 4 rows, one component (bits 16-17 of c) of the four texels a
// bilinear sample at uv would blend, in the order (u0, v1), (u1, v1), (u1, v0), (u0, v0).
void op_tex_gather(Ctx& ctx, const Instr& in) {
  const TextureRef* t = ctx.textures[handle_of(ctx, in.imm)];
  const SamplerState* s = ctx.samplers[handle_of(ctx, in.imm2)];
  Word* d = ops::R(ctx, in.dst);
  const Word* uv = ops::R(ctx, in.a);
  // Results are built in tmp and copied at the end, so dst may overlap the coordinate rows without
  // a lane reading a value that was already overwritten. An unusable texture or missing sampler
  // leaves zeros.
  Word tmp[4 * kLanes] = {};
  if (usable(t) && s) {
    int w = static_cast<int>(t->width), h = static_cast<int>(t->height);
    int ox = tex_offset(in.c, 8), oy = tex_offset(in.c, 12),
        comp = static_cast<int>((in.c >> 16) & 3u);
    for (uint32_t l = 0; l < kLanes; ++l) {
      // The sampler's filter modes are not consulted: gather always uses the bilinear footprint,
      // with the same half-texel shift and offset as sample.
      float x = texel(uv[l].f, t->width) - 0.5f, y = texel(uv[kLanes + l].f, t->height) - 0.5f;
      int x0 = static_cast<int>(std::floor(x)) + ox, y0 = static_cast<int>(std::floor(y)) + oy;
      int xa = wrap(x0, w, s->address_u), xb = wrap(x0 + 1, w, s->address_u);
      int ya = wrap(y0, h, s->address_v), yb = wrap(y0 + 1, h, s->address_v);
      const int at[4][2] = {{xa, yb}, {xb, yb}, {xb, ya}, {xa, ya}};
      for (int k = 0; k < 4; ++k) {
        float px[4];
        fetch(*t, at[k][0], at[k][1], px);
        tmp[k * kLanes + l].f = px[comp];
      }
    }
  }
  std::memcpy(d, tmp, sizeof(tmp));
}

// dst: 4 rows; a: coordinate rows; b: level row; c: coordinates unsigned.
void op_tex_load(Ctx& ctx, const Instr& in) {
  const TextureRef* t = ctx.textures[handle_of(ctx, in.imm)];
  Word* d = ops::R(ctx, in.dst);
  const Word* co = ops::R(ctx, in.a);
  const Word* lv = ops::R(ctx, in.b);
  Word tmp[4 * kLanes] = {};
  if (usable(t)) {
    for (uint32_t l = 0; l < kLanes; ++l) {
      // c chooses whether the coordinates are read as unsigned or signed. Widening to 64 bits
      // keeps a large u32 from turning negative and lets a negative i32 fail the bounds test.
      int64_t x = in.c ? static_cast<int64_t>(co[l].u) : co[l].i;
      int64_t y = in.c ? static_cast<int64_t>(co[kLanes + l].u) : co[kLanes + l].i;
      // Lanes asking for any level but 0, or lying outside the image, keep the zeros in tmp.
      if (lv[l].u != 0 || x < 0 || y < 0 || x >= t->width || y >= t->height) continue;
      float out[4];
      fetch(*t, static_cast<int>(x), static_cast<int>(y), out);
      for (int k = 0; k < 4; ++k) tmp[k * kLanes + l].f = out[k];
    }
  }
  std::memcpy(d, tmp, sizeof(tmp));
}

// dst: 2 rows (u32); b: level row when c != 0.
void op_tex_dims(Ctx& ctx, const Instr& in) {
  const TextureRef* t = ctx.textures[handle_of(ctx, in.imm)];
  Word* d = ops::R(ctx, in.dst);
  const Word* lv = ops::R(ctx, in.b);
  for (uint32_t l = 0; l < kLanes; ++l) {
    // The level is capped at 31 so the shift of a 32-bit width stays defined. For example, width
    // 100 at level 3 gives 12, and at level 10 the result 0 is raised to 1. A null texture reports
    // 0 by 0. Unlike the other ops, this one does not require pixel data.
    uint32_t level = in.c ? std::min<uint32_t>(lv[l].u, 31) : 0;
    uint32_t w = t ? t->width : 0, h = t ? t->height : 0;
    d[l].u = level ? std::max<uint32_t>(w >> level, 1) : w;
    d[kLanes + l].u = level ? std::max<uint32_t>(h >> level, 1) : h;
  }
}

// ---- thread pool

namespace {

// A process-wide pool that creates workers on demand and never shrinks. It is created with new and
// never deleted, so no destructor has to join sleeping workers.
class Pool {
 public:
  static Pool& get() {
    static Pool* p = new Pool();  // lives for the process; workers sleep when idle
    return *p;
  }

  // Runs job on the calling thread and on up to `extra` workers; returns when all are done.
  void run(uint32_t extra, const std::function<void()>& job) {
    // There is only one job_ slot, so concurrent callers are serialised here.
    std::lock_guard<std::mutex> one(run_mu_);
    {
      std::lock_guard<std::mutex> lk(mu_);
      while (threads_.size() < extra) threads_.emplace_back([this] { worker(); });
      job_ = &job;
      want_ = extra;
      // Raising gen_ lets each worker take at most one share of this run; want_ caps how many
      // workers join.
      ++gen_;
    }
    cv_.notify_all();
    job();
    std::unique_lock<std::mutex> lk(mu_);
    // Clearing want_ stops workers that wake late from starting a job that is already finishing.
    // The job must therefore cope with running on fewer threads than requested. Waiting on active_
    // keeps job_ valid for the workers that did start.
    want_ = 0;
    done_.wait(lk, [&] { return active_ == 0; });
    job_ = nullptr;
  }

 private:
  void worker() {
    // seen records the last generation this worker ran, so a spurious wake cannot rerun the same
    // job.
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return gen_ != seen && want_ > 0; });
      seen = gen_;
      --want_;
      ++active_;
      // The pointer is copied under the lock; run does not clear job_ until active_ drops back to
      // 0.
      const std::function<void()>* job = job_;
      lk.unlock();
      (*job)();
      lk.lock();
      if (--active_ == 0) done_.notify_all();
    }
  }

  std::mutex run_mu_;
  std::mutex mu_;
  std::condition_variable cv_, done_;
  std::vector<std::thread> threads_;
  const std::function<void()>* job_ = nullptr;
  uint64_t gen_ = 0;
  uint32_t want_ = 0, active_ = 0;
};

// Pixel offsets of each lane within its group.
constexpr uint32_t kLaneX[kLanes] = {0, 1, 0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7, 6, 7};
constexpr uint32_t kLaneY[kLanes] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};

// Returns the first function whose name and stage both match.
const Function* find_fn(const Program& p, std::string_view name, Stage stage) {
  for (const auto& f : p.fns)
    if (f.name == name && f.stage == static_cast<int>(stage)) return &f;
  return nullptr;
}

// ctx.f points into words, so a Frame must stay where init_frame set it up.
struct Frame {
  std::vector<Word> words;
  Ctx ctx;
};

// Sets up a frame: constants, uniforms, module constants.
void init_frame(Frame& fr, const Program& p,
                const std::vector<std::span<const uint8_t>>& uniform_bytes,
                const std::vector<const TextureRef*>& tex,
                const std::vector<const SamplerState*>& smp, uint64_t budget) {
  // Row r, lane l lives at r * kLanes + l.
  fr.words.assign(static_cast<size_t>(p.rows) * kLanes, Word{});
  Ctx& c = fr.ctx;
  c.f = fr.words.data();
  c.prog = &p;
  c.textures = tex;
  c.samplers = smp;
  c.budget = budget;
  // Constants and uniform words are copied into every lane, so each lane sees the same value.
  for (auto [row, w] : p.constants)
    for (uint32_t l = 0; l < kLanes; ++l) c.f[static_cast<size_t>(row) * kLanes + l] = w;
  for (size_t i = 0; i < p.uniforms.size(); ++i) {
    for (auto [off, row] : p.uniforms[i].words) {
      Word w;
      // The bytes are copied with memcpy, so the offset need not be aligned. run_fragment checks
      // each buffer against its min_size before frames are built.
      std::memcpy(&w, uniform_bytes[i].data() + off, 4);
      for (uint32_t l = 0; l < kLanes; ++l) c.f[static_cast<size_t>(row) * kLanes + l] = w;
    }
  }
  c.mask = kAllLanes;
  // The per-thread initialisation code runs once per frame, with all lanes active.
  run_code(c, p.thread_init);
}

void begin_group(Ctx& c) {
  // The step count resets for each group, so pass.budget limits a single group rather than the
  // whole pass.
  c.steps = 0;
  c.brk = c.cont = c.ret = c.discarded = 0;
  c.mask = kAllLanes;
  run_code(c, c.prog->group_init);
}

}  // namespace

PassResult run_fragment(const Program& p, std::string_view vertex_entry,
                        std::string_view fragment_entry, std::span<const Binding> bindings,
                        const PassDesc& pass) {
  PassResult res;
  auto failed = [&](std::string m) {
    res.ok = false;
    res.error = std::move(m);
    return res;
  };
  const Function* vs = find_fn(p, vertex_entry, Stage::Vertex);
  const Function* fs = find_fn(p, fragment_entry, Stage::Fragment);
  if (!vs) return failed("no vertex entry point `" + std::string(vertex_entry) + "`");
  if (!fs) return failed("no fragment entry point `" + std::string(fragment_entry) + "`");
  // An empty target, or a rectangle that misses the target, returns res without drawing and
  // without an error.
  if (pass.target_width == 0 || pass.target_height == 0) return res;
  // The sums are taken in 64 bits, so a large x plus width cannot wrap before the rectangle is
  // clipped to the target.
  uint32_t x0 = std::min(pass.x, pass.target_width), y0 = std::min(pass.y, pass.target_height);
  uint32_t x1 =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{pass.x} + pass.width, pass.target_width));
  uint32_t y1 =
      static_cast<uint32_t>(std::min<uint64_t>(uint64_t{pass.y} + pass.height, pass.target_height));
  if (x0 >= x1 || y0 >= y1) return res;
  if (!pass.out && !pass.out_rgba8) return failed("no output buffer");

  // Resources.
  auto find = [&](uint32_t g, uint32_t b, Binding::Kind k) -> const Binding* {
    for (const auto& x : bindings)
      if (x.group == g && x.binding == b && x.kind == k) return &x;
    return nullptr;
  };
  auto where = [](uint32_t g, uint32_t b) {
    return "group " + std::to_string(g) + " binding " + std::to_string(b);
  };
  // Each handle slot receives either a texture or a sampler; the other vector's entry stays null.
  std::vector<const TextureRef*> tex(p.handles.size(), nullptr);
  std::vector<const SamplerState*> smp(p.handles.size(), nullptr);
  for (size_t i = 0; i < p.handles.size(); ++i) {
    const Handle& h = p.handles[i];
    const Binding* b =
        find(h.group, h.binding, h.is_sampler ? Binding::Kind::Sampler : Binding::Kind::Texture);
    if (!b)
      return failed(std::string("no ") + (h.is_sampler ? "sampler" : "texture") + " bound at " +
                    where(h.group, h.binding));
    if (h.is_sampler)
      smp[i] = &b->sampler;
    else
      tex[i] = &b->texture;
  }
  std::vector<std::span<const uint8_t>> ubytes;
  for (const auto& u : p.uniforms) {
    const Binding* b = find(u.group, u.binding, Binding::Kind::Buffer);
    if (!b) return failed("no uniform buffer bound at " + where(u.group, u.binding));
    if (b->buffer.size() < u.min_size)
      return failed("the uniform buffer at " + where(u.group, u.binding) + " is smaller than " +
                    std::to_string(u.min_size) + " bytes");
    ubytes.push_back(b->buffer);
  }

  // Vertex stage: the three vertices of one triangle, in lanes 0..2.
  Frame vf;
  init_frame(vf, p, ubytes, tex, smp, pass.budget);
  begin_group(vf.ctx);
  // VertexIndex inputs receive the lane number and other inputs receive 0. As a result, lanes 0..2
  // compute vertices 0, 1 and 2.
  for (const auto& io : vs->inputs) {
    Word* w = vf.ctx.f + static_cast<size_t>(io.row) * kLanes;
    for (uint32_t l = 0; l < kLanes; ++l)
      w[l].u = io.kind == Function::Io::Kind::VertexIndex ? l : 0;
  }
  vf.ctx.mask = 0b111;
  exec_node(vf.ctx, vs->body, 0b111);
  if (vf.ctx.aborted) {
    res.out_of_budget = true;
    res.stopped_at = vf.ctx.stopped_at;
    return failed("the shader ran past its instruction budget (does a loop never end?)");
  }
  auto vword = [&](uint32_t row, uint32_t lane) {
    return vf.ctx.f[static_cast<size_t>(row) * kLanes + lane];
  };
  const Function::Io* pos = nullptr;
  for (const auto& o : vs->outputs)
    if (o.kind == Function::Io::Kind::Position) pos = &o;
  double sx[3], sy[3], sz[3], iw[3];
  for (uint32_t v = 0; v < 3; ++v) {
    double cx = vword(pos->row, v).f, cy = vword(pos->row + 1, v).f, cz = vword(pos->row + 2, v).f,
           cw = vword(pos->row + 3, v).f;
    // No clipping is done: a w of 0 or less, or a non-finite x, y or w, fails the pass.
    if (!(cw > 0) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(cw))
      return failed(
          "the vertex stage produced a position this executor cannot rasterise (w must be "
          "positive)");
    // NDC is mapped to pixels with y flipped. For example, with a width of 800, x/w = 0.5 gives
    // 600, and y/w = 1 gives row 0. sz keeps the depth and iw keeps 1/w for perspective
    // correction.
    sx[v] = (cx / cw * 0.5 + 0.5) * pass.target_width;
    sy[v] = (0.5 - cy / cw * 0.5) * pass.target_height;
    sz[v] = cz / cw;
    iw[v] = 1.0 / cw;
  }
  // This is twice the signed screen-space area. A degenerate or non-finite triangle draws nothing
  // and still succeeds.
  double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
  if (area == 0 || !std::isfinite(area)) return res;

  // Fragment inputs matched to vertex outputs by location.
  struct Varying {
    uint32_t row, rows;
    bool flat;
    std::vector<float> values;  // [vertex][component]
    std::vector<Word> flat_words;
  };
  std::vector<Varying> varyings;
  std::vector<const Function::Io*> pos_inputs, facing_inputs, mask_inputs;
  for (const auto& in : fs->inputs) {
    using K = Function::Io::Kind;
    if (in.kind == K::Position) {
      pos_inputs.push_back(&in);
    } else if (in.kind == K::FrontFacing) {
      facing_inputs.push_back(&in);
    } else if (in.kind == K::SampleMask) {
      mask_inputs.push_back(&in);  // one sample per pixel, covered: bit 0
    } else if (in.kind == K::Location) {
      const Function::Io* src = nullptr;
      for (const auto& o : vs->outputs)
        if (o.kind == K::Location && o.location == in.location) src = &o;
      if (!src || src->rows != in.rows || src->is_int != in.is_int)
        return failed("fragment input at location " + std::to_string(in.location) +
                      " has no matching vertex output");
      // Integer inputs are always flat and take vertex 0's raw words. values is stored
      // vertex-major, at values[v * rows + k].
      Varying vy{in.row, in.rows, in.flat || in.is_int, {}, {}};
      for (uint32_t v = 0; v < 3; ++v)
        for (uint32_t k = 0; k < in.rows; ++k) vy.values.push_back(vword(src->row + k, v).f);
      for (uint32_t k = 0; k < in.rows; ++k) vy.flat_words.push_back(vword(src->row + k, 0));
      varyings.push_back(std::move(vy));
    }
  }
  const Function::Io* out_io = nullptr;
  for (const auto& o : fs->outputs)
    if (o.kind == Function::Io::Kind::Location && o.location == 0) out_io = &o;

  // Fragment stage over stripes of kGroupH rows.
  uint32_t stripes = (y1 - y0 + kGroupH - 1) / kGroupH;
  std::atomic<uint32_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex stop_mutex;
  std::optional<Span> stopped_at;
  std::atomic<uint64_t> total{0};
  // Screen y points down, so the sign of area is reversed relative to NDC.
  bool front = area < 0;  // clockwise on screen (y down) is counter-clockwise in NDC
  // Barycentric weights of vertices 0 and 1 as planes a * x + b * y + c over the target.
  auto plane = [&](int i, int j) {
    auto f = [&](double cx, double cy) {
      return ((sx[i] - cx) * (sy[j] - cy) - (sx[j] - cx) * (sy[i] - cy)) / area;
    };
    double c0 = f(0, 0);
    return std::array<double, 3>{f(1, 0) - c0, f(0, 1) - c0, c0};
  };
  const auto e0 = plane(1, 2), e1 = plane(2, 0);
  // When all 1/w values are equal, for example all w = 1, screen weights already equal perspective
  // weights.
  const bool affine = iw[0] == iw[1] && iw[1] == iw[2];
  const float fz[3] = {static_cast<float>(sz[0]), static_cast<float>(sz[1]),
                       static_cast<float>(sz[2])};
  const float fw[3] = {static_cast<float>(iw[0]), static_cast<float>(iw[1]),
                       static_cast<float>(iw[2])};
  auto job = [&]() {
    // Each thread owns its Frame and pulls stripe indices from next until they run out or another
    // thread sets stop.
    Frame fr;
    init_frame(fr, p, ubytes, tex, smp, pass.budget);
    Ctx& c = fr.ctx;
    for (;;) {
      uint32_t s = next.fetch_add(1);
      if (s >= stripes || stop.load(std::memory_order_relaxed)) return;
      uint32_t gy = y0 + s * kGroupH;
      for (uint32_t gx = x0; gx < x1; gx += kGroupW) {
        // Which lanes are inside the rectangle and the triangle, and their barycentrics.
        float b[3][kLanes];
        uint32_t live = 0;
        for (uint32_t l = 0; l < kLanes; ++l) {
          uint32_t px = gx + kLaneX[l], py = gy + kLaneY[l];
          double cx = px + 0.5, cy = py + 0.5;
          double w0 = e0[0] * cx + e0[1] * cy + e0[2];
          double w1 = e1[0] * cx + e1[1] * cy + e1[2];
          double w2 = 1.0 - w0 - w1;
          b[0][l] = static_cast<float>(w0);
          b[1][l] = static_cast<float>(w1);
          b[2][l] = static_cast<float>(w2);
          // Weights are taken at pixel centres. A weight of exactly zero counts as inside.
          if (px < x1 && py < y1 && w0 >= 0 && w1 >= 0 && w2 >= 0) live |= 1u << l;
        }
        // A group with no covered lane is skipped entirely. Otherwise the body runs on all lanes,
        // and only live lanes are stored.
        if (!live) continue;
        begin_group(c);
        float q[3][kLanes];
        if (affine) {
          std::memcpy(q, b, sizeof(q));
        } else {
          for (uint32_t l = 0; l < kLanes; ++l) {
            // Perspective-correct weights are b_i / w_i, normalised. For example, b = (0.5, 0.5,
            // 0) with w0 = 1 and w1 = 3 gives 0.5 and 0.1667, which become q = (0.75, 0.25, 0).
            double p0 = b[0][l] * iw[0], p1 = b[1][l] * iw[1], p2 = b[2][l] * iw[2];
            double sum = p0 + p1 + p2;
            q[0][l] = static_cast<float>(p0 / sum);
            q[1][l] = static_cast<float>(p1 / sum);
            q[2][l] = static_cast<float>(p2 / sum);
          }
        }
        for (const auto& vy : varyings) {
          for (uint32_t k = 0; k < vy.rows; ++k) {
            Word* w = c.f + (static_cast<size_t>(vy.row) + k) * kLanes;
            if (vy.flat) {
              for (uint32_t l = 0; l < kLanes; ++l) w[l] = vy.flat_words[k];
              continue;
            }
            float v0 = vy.values[k], v1 = vy.values[vy.rows + k], v2 = vy.values[2 * vy.rows + k];
            for (uint32_t l = 0; l < kLanes; ++l)
              w[l].f = q[0][l] * v0 + q[1][l] * v1 + q[2][l] * v2;
          }
        }
        for (const auto* io : pos_inputs) {
          Word* w = c.f + static_cast<size_t>(io->row) * kLanes;
          for (uint32_t l = 0; l < kLanes; ++l) {
            w[l].f = static_cast<float>(gx + kLaneX[l]) + 0.5f;
            w[kLanes + l].f = static_cast<float>(gy + kLaneY[l]) + 0.5f;
            // Depth and 1/w use the screen-space weights b, not q.
            w[2 * kLanes + l].f = b[0][l] * fz[0] + b[1][l] * fz[1] + b[2][l] * fz[2];
            w[3 * kLanes + l].f = b[0][l] * fw[0] + b[1][l] * fw[1] + b[2][l] * fw[2];
          }
        }
        for (const auto* io : facing_inputs) {
          Word* w = c.f + static_cast<size_t>(io->row) * kLanes;
          for (uint32_t l = 0; l < kLanes; ++l) w[l].u = front ? 1 : 0;
        }
        for (const auto* io : mask_inputs) {
          Word* w = c.f + static_cast<size_t>(io->row) * kLanes;
          for (uint32_t l = 0; l < kLanes; ++l) w[l].u = 1;
        }
        exec_node(c, fs->body, kAllLanes);
        // The fetch_add result is the total before this group, so adding c.steps compares the new
        // total. Other threads see stop only when they take their next stripe.
        if (c.aborted ||
            (pass.pass_budget && total.fetch_add(c.steps) + c.steps > pass.pass_budget)) {
          if (c.stopped_at) {
            std::lock_guard<std::mutex> lock(stop_mutex);
            if (!stopped_at) stopped_at = c.stopped_at;
          }
          stop = true;
          return;
        }
        if (!out_io) continue;
        // Discarded lanes and lanes outside the triangle or rectangle are not written.
        uint32_t keep = live & ~c.discarded;
        for (uint32_t l = 0; l < kLanes; ++l) {
          if (!(keep >> l & 1)) continue;
          uint32_t px = gx + kLaneX[l], py = gy + kLaneY[l];
          // Missing components default to (0, 0, 0, 1), and integer outputs are converted to
          // float.
          float v[4] = {0, 0, 0, 1};
          for (uint32_t k = 0; k < std::min<uint32_t>(out_io->rows, 4); ++k) {
            Word w = c.f[(static_cast<size_t>(out_io->row) + k) * kLanes + l];
            v[k] = out_io->is_int ? static_cast<float>(w.i) : w.f;
          }
          if (pass.out) {
            // Output buffers are addressed from pass.x and pass.y, and out_stride counts floats.
            // out takes precedence when both buffers are given.
            float* o = pass.out + static_cast<size_t>(py - pass.y) * pass.out_stride +
                       static_cast<size_t>(px - pass.x) * 4;
            std::memcpy(o, v, sizeof(v));
          } else {
            uint8_t* o = pass.out_rgba8 + static_cast<size_t>(py - pass.y) * pass.out_rgba8_stride +
                         static_cast<size_t>(px - pass.x) * 4;
            for (int k = 0; k < 4; ++k) {
              float x = v[k] > 0.0f ? (v[k] < 1.0f ? v[k] : 1.0f) : 0.0f;  // NaN gives 0
              // Adding 0.5 rounds to nearest: for example, 0.5 * 255 + 0.5 = 128.
              o[k] = static_cast<uint8_t>(x * 255.0f + 0.5f);
            }
          }
        }
      }
    }
  };
  // hardware_concurrency may report 0, so at least one thread is assumed.
  uint32_t hw = pass.threads ? pass.threads : std::max(1u, std::thread::hardware_concurrency());
  // Small passes are not worth waking workers for.
  uint64_t pixels = uint64_t{x1 - x0} * (y1 - y0);
  // More helpers than stripes - 1 would have no stripe to take.
  uint32_t extra = pixels < 4096 ? 0 : std::min<uint32_t>(hw - 1, stripes - 1);
  extra = std::min<uint32_t>(extra, 63);
  if (extra == 0) {
    job();
  } else {
    std::function<void()> fn = job;
    try {
      Pool::get().run(extra, fn);
    } catch (const std::system_error&) {
      job();  // no threads to be had: finish on this one
    }
  }
  // Pixels written before the stop remain in the output buffer; the result carries the first span
  // recorded by any thread.
  if (stop) {
    failed("the shader ran past its instruction budget (does a loop never end?)");
    res.out_of_budget = true;
    res.stopped_at = stopped_at;
  }
  return res;
}

}  // namespace zav::wgsl

// The compiled form of a module (private to the library).
//
// Values live in a frame of rows; each row holds one 32-bit word for each of
// the kLanes invocations of a group, so an operation loops over contiguous
// lanes. Lane l of a group is pixel (2 * (l / 4) + (l & 1), (l >> 1) & 1)
// relative to the group's corner: four 2x2 quads side by side, 8x2 pixels.
//
// Expressions compile to flat lists of operations (function pointer plus
// row operands); statements form a small tree that carries the lane masks of
// structured control flow (if, loops, switch, break, continue, return).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wgsl/wgsl.h"

namespace zav::wgsl {

constexpr uint32_t kLanes = 16;
constexpr uint32_t kAllLanes = (1u << kLanes) - 1;
constexpr uint32_t kGroupW = 8;
constexpr uint32_t kGroupH = 2;

union Word {
  float f;
  int32_t i;
  uint32_t u;
};

struct Program;
struct Ctx;
struct Instr;
using OpFn = void (*)(Ctx&, const Instr&);

struct Instr {
  OpFn fn = nullptr;
  uint32_t dst = 0, a = 0, b = 0, c = 0;
  uint32_t n = 0;    // rows (components) processed
  uint32_t imm = 0;  // op-specific
  uint32_t imm2 = 0;
};

enum class NK : uint8_t {
  Block,
  Code,
  If,
  Loop,
  Break,
  BreakIf,
  Continue,
  Return,
  Discard,
  Switch
};

struct SNode {
  NK kind = NK::Code;
  std::vector<Instr> code;  // runs first, with the statement's lanes
  uint32_t cond = 0;        // if / loop / break-if condition row; switch selector row
  bool has_cond = false;
  std::vector<SNode> kids;  // block: statements; if: then, else; loop: body, continuing
  // switch: one entry per clause (selectors) matching kids; default clause index
  std::vector<std::vector<int32_t>> selectors;
  int default_clause = -1;
  Span span;  // loops: the statement's keyword
};

struct Function {
  std::string name;
  int stage = -1;  // -1: not an entry point; else Stage
  std::vector<uint32_t> param_rows;
  std::vector<uint32_t> param_sizes;
  uint32_t ret_row = 0, ret_rows = 0;
  SNode body;
  // Entry-point interface: one item per builtin / location in parameters or result.
  struct Io {
    enum class Kind : uint8_t {
      Position,
      FrontFacing,
      VertexIndex,
      InstanceIndex,
      SampleIndex,
      SampleMask,
      Location,
      FragDepth,
      Other
    };
    Kind kind = Kind::Other;
    uint32_t location = 0;
    uint32_t row = 0, rows = 0;
    bool is_int = false;  // integer locations are flat
    bool flat = false;
  };
  std::vector<Io> inputs, outputs;
};

struct Handle {
  uint32_t group = 0, binding = 0;
  bool is_sampler = false;
};

struct UniformLoad {
  uint32_t group = 0, binding = 0;
  // (byte offset in the buffer, frame row) for every scalar word of the variable.
  std::vector<std::pair<uint32_t, uint32_t>> words;
  uint32_t min_size = 0;
};

struct Program {
  uint32_t rows = 0;                                 // frame rows
  std::vector<std::pair<uint32_t, Word>> constants;  // rows filled once per frame
  std::vector<Instr> thread_init;                    // module constants
  std::vector<Instr> group_init;                     // private variables
  std::vector<Function> fns;
  std::vector<Handle> handles;
  std::vector<UniformLoad> uniforms;
};

// Texture and sampler operands with this bit hold a row (of handle indices) instead of a handle.
constexpr uint32_t kHandleInRow = 0x80000000u;

struct TextureSlot {
  const TextureRef* tex = nullptr;
  const SamplerState* sampler = nullptr;
};

struct Ctx {
  Word* f = nullptr;  // frame
  uint32_t mask = 0;
  uint32_t brk = 0, cont = 0, ret = 0, discarded = 0;
  uint64_t steps = 0, budget = 0;
  bool aborted = false;
  std::optional<Span> stopped_at;  // the loop running when the budget ran out
  const Program* prog = nullptr;
  std::vector<const TextureRef*> textures;    // by handle index
  std::vector<const SamplerState*> samplers;  // by handle index
};

uint32_t exec_node(Ctx& ctx, const SNode& n, uint32_t mask);
void run_code(Ctx& ctx, const std::vector<Instr>& code);

// Texture operations (defined with the executor).
void op_tex_sample(Ctx& ctx, const Instr& in);
void op_tex_gather(Ctx& ctx, const Instr& in);
void op_tex_load(Ctx& ctx, const Instr& in);
void op_tex_dims(Ctx& ctx, const Instr& in);
void op_call(Ctx& ctx, const Instr& in);

}  // namespace zav::wgsl

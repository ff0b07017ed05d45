// WGSL front end and CPU shader executor.
//
// parse() turns source text into a Module: syntax, module-scope names
// (redefinitions) and the types of declarations. validate() type-checks every
// function and lowers it to a compact program of register operations that
// run over a group of pixels at once (2x2 quads side by side, so derivatives
// work). run_fragment() shades a rectangle of a render target with a
// program's fragment entry point, rows spread over a thread pool, with an
// instruction budget so a looping shader stops instead of hanging the caller.
//
// Errors carry byte spans into the source; locate() turns a span into a
// 1-based line and byte column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zav::wgsl {

struct Span {
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct Location {
  uint32_t line = 0;    // 1-based: one plus the line feeds before the span's start
  uint32_t column = 0;  // 1-based byte column within that line
  uint32_t offset = 0;
  uint32_t length = 0;
};
Location locate(std::string_view source, Span span);

struct Error {
  std::string message;
  std::vector<std::string> causes;  // outermost first (validation errors)
  std::vector<Span> spans;          // the first one places the error
  // The message followed by ": cause" for each cause.
  std::string text() const;
};

// ---- inspecting a parsed module --------------------------------------------

enum class Stage : uint8_t { Vertex, Fragment, Compute };
enum class ScalarKind : uint8_t { Bool, I32, U32, F32 };

struct TypeDesc {
  enum class Kind : uint8_t { Scalar, Vector, Matrix, Array, Struct, Texture, Sampler, Other };
  Kind kind = Kind::Other;
  ScalarKind scalar = ScalarKind::F32;  // scalars, vectors and matrices
  uint32_t size = 0;                    // vector size; matrix columns; array length
  uint32_t rows = 0;                    // matrix rows
  uint32_t width = 4;                   // scalar width in bytes
  std::string name;                     // struct name; WGSL spelling for the others
};

struct FunctionDesc {
  std::string name;
  std::vector<TypeDesc> arguments;
  std::optional<TypeDesc> result;
};

struct EntryPointDesc {
  Stage stage = Stage::Fragment;
  std::string function;
};

class Program;

class Module {
 public:
  ~Module();
  const std::vector<EntryPointDesc>& entry_points() const;
  const std::vector<FunctionDesc>& functions() const;
  const std::string& source() const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Parses source; a failure is one Error whose first span is the offending token.
std::variant<std::shared_ptr<Module>, Error> parse(std::string source);

// Type-checks every declaration and function of the module and compiles it.
std::variant<std::shared_ptr<const Program>, Error> validate(const std::shared_ptr<Module>& module);

// Shorthand: parse then validate.
std::variant<std::shared_ptr<const Program>, Error> compile(std::string source);

// ---- running a fragment pass ------------------------------------------------

enum class AddressMode : uint8_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : uint8_t { Nearest, Linear };

struct SamplerState {
  AddressMode address_u = AddressMode::ClampToEdge;
  AddressMode address_v = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
};

// Premultiplied RGBA8, top row first; stride in bytes (0: width * 4).
struct TextureRef {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;
};

struct Binding {
  enum class Kind : uint8_t { Buffer, Texture, Sampler };
  uint32_t group = 0;
  uint32_t binding = 0;
  Kind kind = Kind::Buffer;
  std::span<const uint8_t> buffer;  // uniform buffer bytes (little-endian)
  TextureRef texture;
  SamplerState sampler;
};

struct PassDesc {
  uint32_t target_width = 0;  // the render target the triangle is rasterised over
  uint32_t target_height = 0;
  uint32_t x = 0, y = 0, width = 0, height = 0;  // the rectangle to shade (clamped to the target)
  // RGBA f32 output, out_stride floats per row; pixel (x + i, y + j) goes to
  // out[j * out_stride + i * 4]. Pixels the triangle does not cover, and
  // pixels whose invocation discarded, are left untouched.
  float* out = nullptr;
  size_t out_stride = 0;
  // Or RGBA8 output (each channel clamped to 0..1, times 255, rounded), out_rgba8_stride
  // bytes per row; used when out is null.
  uint8_t* out_rgba8 = nullptr;
  size_t out_rgba8_stride = 0;
  // Operations one group of pixels may execute (vertex stage included) before
  // the pass stops with a failure; an operation costs roughly 10-20 ns.
  uint64_t budget = 1'000'000;
  // Operations the whole pass may execute (all groups together; 0: no limit).
  uint64_t pass_budget = 250'000'000;
  uint32_t threads = 0;  // 0: as many as the machine has
};

struct PassResult {
  bool ok = true;
  std::string error;
  bool out_of_budget = false;  // stopped by the instruction budget
  // Where a pass that ran past its budget stopped: the loop that was running, when there was one.
  std::optional<Span> stopped_at;
};

PassResult run_fragment(const Program& program, std::string_view vertex_entry,
                        std::string_view fragment_entry, std::span<const Binding> bindings,
                        const PassDesc& pass);

// Whether the program has a function with this name and stage.
bool has_entry_point(const Program& program, std::string_view name, Stage stage);

}  // namespace zav::wgsl

#pragma once
// User shaders: the application's `fn shade(p: Pixel) -> vec4<f32>` wrapped in
// a generated prelude with fixed bindings and the entry points `zav_vertex`
// and `zav_fragment`, validated as a whole, with every error placed on a line
// and column of the application's own source.
//
// A Shader is shared (std::shared_ptr) by every node and Python object that
// uses it and is safe to use from any thread: the uniforms and the assembled
// text change together under a mutex; the version counters are atomics.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine_core/node_id.h"

namespace engine_core::shader {

enum class UniformKind : std::uint8_t { F32 = 0, Vec2 = 1, Vec3 = 2, Vec4 = 3 };

// WGSL type, alignment and size of a uniform kind.
std::string_view wgsl_type(UniformKind k);
std::uint32_t alignment(UniformKind k);
std::uint32_t size(UniformKind k);

// One uniform's value: 1 to 4 f32 components; the kind is the tag.
struct UniformValue {
  UniformKind kind = UniformKind::F32;
  std::array<float, 4> v{};

  static UniformValue f32(float x) { return {UniformKind::F32, {x, 0, 0, 0}}; }
  static UniformValue vec2(float x, float y) { return {UniformKind::Vec2, {x, y, 0, 0}}; }
  static UniformValue vec3(float x, float y, float z) { return {UniformKind::Vec3, {x, y, z, 0}}; }
  static UniformValue vec4(float x, float y, float z, float w) {
    return {UniformKind::Vec4, {x, y, z, w}};
  }
  std::uint32_t components() const { return static_cast<std::uint32_t>(kind) + 1; }
  friend bool operator==(const UniformValue& a, const UniformValue& b) {
    if (a.kind != b.kind) return false;
    for (std::uint32_t i = 0; i < a.components(); ++i)
      if (a.v[i] != b.v[i]) return false;
    return true;
  }
};

using Uniforms = std::vector<std::pair<std::string, UniformValue>>;
using Inputs = std::vector<std::pair<std::string, NodeId>>;

enum class ShaderMode : std::uint8_t { Fill = 0, Effect = 1 };

struct ShaderError {
  std::string message;
  std::optional<std::string> source_line;
  std::optional<std::uint32_t> line;    // 1-based, in the application's source
  std::optional<std::uint32_t> column;  // 1-based byte column

  // The message, " (line L, column C)" when placed, then the source line and a caret.
  std::string display() const;
};

struct State {
  Uniforms uniforms;
  std::shared_ptr<const std::string> assembled;
};

// The 172 WGSL keywords and reserved words, then the eleven names the prelude declares.
const std::vector<std::string_view>& reserved_names();
constexpr std::size_t kWgslReservedCount = 172;

// kind is "uniform" or "input".
std::optional<ShaderError> check_name(std::string_view kind, std::string_view name);

struct Assembled {
  std::string text;
  std::uint32_t prelude_lines = 0;
};
std::variant<Assembled, ShaderError> assemble(
    std::string_view source, bool effect,
    const std::vector<std::pair<std::string, UniformKind>>& uniforms,
    const std::vector<std::string>& input_names);

// A span of the assembled text: 1-based line and byte column, byte offset and length.
struct SourceLocation {
  std::uint32_t line_number = 0;
  std::uint32_t line_position = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};
ShaderError positioned(std::string message, std::optional<SourceLocation> location,
                       std::string_view source, std::uint32_t prelude_lines);

// width, height, time and 0 as four little-endian f32: the `Frame` uniform block.
std::array<std::uint8_t, 16> frame_block(float width, float height, float time);

class Shader {
 public:
  using Created = std::variant<std::shared_ptr<Shader>, ShaderError>;

  // Checks the names, assembles and validates; a failure creates nothing.
  static Created create(std::string source, Uniforms uniforms, Inputs inputs, ShaderMode mode,
                        bool animated);

  // Replaces the whole uniform list, all or nothing.
  std::optional<ShaderError> set_uniforms(Uniforms uniforms);
  Uniforms uniforms() const;
  std::vector<std::uint8_t> uniform_bytes() const;
  std::shared_ptr<const std::string> assembled() const;
  // (uniform_version, assembly_version)
  std::pair<std::uint64_t, std::uint64_t> versions() const;

  const std::string source;
  const Inputs inputs;
  const ShaderMode mode;
  const bool animated;
  // Process-unique identity (never an address).
  const std::uint64_t id;

 private:
  struct Key {};  // only create() makes shaders, so every one has passed validation

 public:
  Shader(Key, std::string source, Inputs inputs, ShaderMode mode, bool animated, State state);
  Shader(const Shader&) = delete;
  Shader& operator=(const Shader&) = delete;

 private:
  mutable std::mutex mu_;
  State state_;
  std::atomic<std::uint64_t> uniform_version_{0};
  std::atomic<std::uint64_t> assembly_version_{0};
};

}  // namespace engine_core::shader

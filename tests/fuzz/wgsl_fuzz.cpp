// WGSL sources: the front end on raw text, and user shaders through assembly with the
// prelude; a program that validates runs over a small target with a small budget.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine_core/shader.h"
#include "wgsl/wgsl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the road; the rest is the source.
  const std::uint8_t mode = data[0];
  std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode % 2 == 0) {
    auto compiled = zav::wgsl::compile(source);
    (void)compiled;
    return 0;
  }
  auto assembled = engine_core::shader::assemble(source, (mode & 2) != 0, {}, {});
  auto* a = std::get_if<engine_core::shader::Assembled>(&assembled);
  if (!a) return 0;
  auto compiled = zav::wgsl::compile(a->text);
  auto* program = std::get_if<std::shared_ptr<const zav::wgsl::Program>>(&compiled);
  if (!program || (mode & 2) != 0) return 0;  // effects need their content texture
  std::vector<std::uint8_t> frame(16, 0);
  const auto block = engine_core::shader::frame_block(4, 4, 0.5f);
  frame.assign(block.begin(), block.end());
  zav::wgsl::Binding binding;
  binding.kind = zav::wgsl::Binding::Kind::Buffer;
  binding.buffer = frame;
  std::vector<float> out(4 * 4 * 4, 0.0f);
  zav::wgsl::PassDesc pass;
  pass.target_width = pass.width = 4;
  pass.target_height = pass.height = 4;
  pass.out = out.data();
  pass.out_stride = 16;
  pass.budget = 20'000;
  pass.pass_budget = 200'000;
  pass.threads = 1;
  auto ran = zav::wgsl::run_fragment(**program, "zav_vertex", "zav_fragment", {&binding, 1}, pass);
  (void)ran;
  return 0;
}

// Whether a WebGPU implementation draws a WGSL module as the CPU device does.
//
// zav's own front end accepts some modules that wgpu-native (or lavapipe
// under it) draws differently, or cannot take at all:
// - the address of part of a variable (`&a[i]`, `&s.m`, `&(*p).m`): the
//   SPIR-V writer stops the process on some of these when passed to functions;
// - a `var` declared without an initialiser inside a loop: it is not given its
//   zero value again on each iteration;
// - on lavapipe, whose loops stop after 65,535 iterations in all: loops whose
//   iterations cannot be bounded below that.
// Such modules keep running on the CPU device. The check reads the parse tree
// and is conservative: a loop it cannot count counts as too long.
#pragma once

#include <cstdint>
#include <string>

namespace engine_render::webgpu_portable {

// The total of loop iterations an invocation may run on lavapipe.
inline constexpr std::uint64_t kCpuAdapterLoopLimit = 65535;

struct Verdict {
  bool portable = false;
  std::string reason;  // why not, for the debug log
};

// `cpu_adapter`: the adapter is a software one with the loop limit above.
Verdict check(const std::string& wgsl, const std::string& entry, bool cpu_adapter);

}  // namespace engine_render::webgpu_portable

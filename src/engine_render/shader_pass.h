// User shader passes: every node with a shader is rendered into a texture of
// its own before the frame's scene is built. Each distinct assembled WGSL
// text is compiled once; each shader node keeps one target that is redrawn
// only when something it depends on changed; an effect shader's own subtree
// is rendered into a content texture first; inputs (image nodes or other
// shader nodes) are resolved recursively, at most 16 levels deep.
//
// Everything here runs on the thread that owns the window renderer. Problems
// never raise: the node paints without its shader and a warning is logged
// under `engine_render::shader_pass`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine_core/shader.h"
#include "engine_core/tree/tree.h"
#include "engine_render/geometry_cache.h"
#include "engine_render/image_cache.h"
#include "engine_render/painter.h"
#include "engine_render/profile.h"
#include "engine_render/text.h"
#include "gpu/gpu.h"
#include "scene/scene.h"

namespace zav::gpu::webgpu {
class Device;
}

namespace zav::wgsl {
class Program;
struct Binding;
}  // namespace zav::wgsl

namespace engine_render {

class WindowRenderer;

namespace shader_pass {

inline constexpr std::uint32_t kMaxSide = 8192;
inline constexpr std::size_t kMaxDepth = 16;

// A shader node's pass ready for painting.
struct Ready {
  std::uint32_t width = 0, height = 0;
  std::uint64_t serial = 0;
  zav::gpu::TextureView view;
  zav::gpu::Texture texture;
  bool effect = false;
};

// What a target was last drawn from.
struct Drawn {
  std::vector<std::uint64_t> inputs;
  std::uint64_t shader = 0;  // the shader's unique id
  std::uint64_t uniform_version = 0, assembly_version = 0;
  float time = 0;
  std::uint64_t fingerprint = 0;
  std::uint32_t width = 0, height = 0;
};

struct Content {
  zav::gpu::Texture texture;
  zav::gpu::TextureView view;
};

struct Target {
  zav::gpu::Texture texture;
  zav::gpu::TextureView view;
  std::optional<Content> content;  // effect mode only
  std::uint32_t width = 0, height = 0, uniform_length = 0;
  std::optional<std::uint64_t> content_fingerprint;
  std::uint64_t serial = 0;          // a revision (next_revision()) of the drawn pixels
  std::uint64_t content_serial = 0;  // the same for the effect content's pixels
  std::optional<Drawn> drawn;
  bool failed = false;  // the last draw stopped (the executor's budget or an error)
};

// The renderer pieces an effect's content is painted with.
struct SceneContext {
  TextureTable* textures = nullptr;
  std::shared_ptr<zav::scene::Renderer> renderer;
  text::TextRenderer* text = nullptr;
  GeometryCache* geometry = nullptr;
};

struct Frame;

class ShaderPasses {
 public:
  explicit ShaderPasses(zav::gpu::TextureFormat format);
  ~ShaderPasses();

  // Renders what this frame needs; returns the textures ready for the painter.
  ReadyTextures run(const engine_core::tree::Tree& tree, NodeId root, std::uint32_t width,
                    std::uint32_t height, const zav::gpu::Device& device,
                    const zav::gpu::Queue& queue, float time, double scale,
                    const SceneContext& scene);

  // Passes drawn by the last run, and whether it reached an animated shader.
  std::uint64_t passes() const { return passes_; }
  bool animated() const { return animated_; }
  // GPU time of the last run's passes on the WebGPU device, where they were timed.
  std::optional<Duration> webgpu_gpu() const { return webgpu_gpu_; }
  // The longest wait of the last run for a pass on the WebGPU device, in seconds
  // (from submission until its pixels were back); none when no pass ran there.
  std::optional<double> webgpu_wait() const { return webgpu_wait_; }
  std::size_t targets() const { return targets_.size(); }
  std::size_t pipelines() const { return pipelines_.size(); }
  bool has_target(NodeId id) const { return targets_.count(id) != 0; }

 private:
  std::optional<Ready> ensure(Frame& frame, NodeId node);
  void prepare_target(Frame& frame, NodeId node, std::uint32_t width, std::uint32_t height,
                      std::uint32_t uniform_length, bool effect);
  bool reusable(NodeId node, std::uint32_t width, std::uint32_t height,
                std::uint32_t uniform_length) const;
  bool render_content(Frame& frame, NodeId node, std::uint32_t width, std::uint32_t height,
                      std::uint32_t uniform_length, std::uint64_t fingerprint);
  std::optional<Ready> run_pass(Frame& frame, NodeId node,
                                const engine_core::shader::Shader& shader, std::uint32_t width,
                                std::uint32_t height,
                                const std::vector<zav::gpu::TextureView>& inputs,
                                const std::vector<std::uint64_t>& input_ids,
                                std::uint64_t fingerprint);
  bool warn_once(NodeId node);
  // Releases a node's textures on the WebGPU device (its target went).
  void forget_device_slots(NodeId node);
  struct Compiled;
  // Where a texture binding stays on the WebGPU device: a texture of `node`
  // (one of its pass's bindings, its output or its image) at a version of its
  // pixels; version 0: not kept.
  struct TextureSlot {
    NodeId node;
    std::uint32_t binding = 0;
    std::uint64_t version = 0;
  };
  bool run_on_webgpu(const std::string& text, Compiled& compiled,
                     const std::vector<zav::wgsl::Binding>& bindings,
                     const std::vector<TextureSlot>& slots, NodeId node, std::uint64_t serial,
                     std::uint32_t width, std::uint32_t height, std::uint8_t* out);

  zav::gpu::TextureFormat format_;
  std::unordered_map<NodeId, Target> targets_;
  // Compiled programs by assembled text; a null program records a refused text.
  struct Compiled {
    std::shared_ptr<const zav::wgsl::Program> program;
    std::optional<bool>
        on_webgpu;  // whether the WebGPU device may draw it (checked on first use there)
  };
  std::unordered_map<std::string, Compiled> pipelines_;
  std::set<NodeId> warned_;
  std::uint64_t passes_ = 0;
  bool animated_ = false;
  std::optional<Duration> webgpu_gpu_;
  std::optional<double> webgpu_wait_;
  // Names this instance's textures kept on the WebGPU device.
  const std::uint64_t owner_;
  // The slots it named there, released with it.
  std::weak_ptr<zav::gpu::webgpu::Device> webgpu_;
  std::set<std::uint64_t> device_slots_;
};

// Gives a window renderer shader passes that draw through `device`; the
// renderer's frame counters (passes, animated) follow each run.
void install(WindowRenderer& renderer, const zav::gpu::Device& device,
             const zav::gpu::Queue& queue);

}  // namespace shader_pass
}  // namespace engine_render

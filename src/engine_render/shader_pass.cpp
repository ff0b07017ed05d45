/*
 * Runs the GPU shaders attached to nodes, once per frame, into per-node textures that the scene
 * then samples. run prunes the state kept for nodes that lost their shader, walks the frame for
 * shader nodes and ensures each one. ensure resolves a node's inputs first, recursing into other
 * shader nodes with a per-run memo and a stack that stops cycles. For effect shaders it first
 * renders the node's subtree into a content texture. run_pass compiles the WGSL text (cached by
 * text) and redraws only when the Drawn record differs. It tries the WebGPU device first and falls
 * back to the CPU interpreter, keeping textures resident in device slots keyed by owner, node and
 * binding.
 */
#include "engine_render/shader_pass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

#include "engine_core/log.h"
#include "engine_render/damage.h"
#include "engine_render/gpu_choice.h"
#include "engine_render/webgpu_portable.h"
#include "gpu/webgpu_device.h"
#include "engine_render/walk.h"
#include "engine_render/window_renderer.h"

#ifdef ZAV_HAVE_WGSL
#include "wgsl/wgsl.h"
#endif

namespace engine_render::shader_pass {

namespace gpu = zav::gpu;
namespace zs = zav::scene;
using engine_core::shader::Shader;
using engine_core::shader::ShaderMode;

namespace {
constexpr std::string_view kTarget = "engine_render::shader_pass";
// Compiled texts kept before the cache is trimmed (refused texts are always kept,
// so each is warned about once).
constexpr std::size_t kMaxPrograms = 512;

// Whether this is the first budget stop of the shader in this process: windows
// (and the renderers of snapshots) come and go, the warning is said once.
bool first_budget_stop(std::uint64_t shader_id) {
  // These statics are shared by every ShaderPasses in the process, and the mutex guards concurrent
  // calls. insert(...).second is true only for an id not yet in the set.
  static std::mutex mutex;
  static std::set<std::uint64_t> warned;
  std::lock_guard<std::mutex> lock(mutex);
  return warned.insert(shader_id).second;
}

// Pass size along one axis: ceil(scale x layout size), 0 for anything not positive.
double pass_side(double scale, double size) {
  // With scale 2 and size 10.3, ceil(20.6) gives 21. NaN, zero or negative results become 0, and
  // ensure then skips the node without a warning.
  const double v = std::ceil(scale * size);
  return std::isnan(v) || v <= 0 ? 0.0 : v;
}

gpu::Texture make_texture(const gpu::Device& device, const char* label, std::uint32_t w,
                          std::uint32_t h, gpu::TextureFormat format) {
  gpu::TextureDescriptor d;
  d.label = label;
  d.size = {w, h, 1};
  d.format = format;
  // Node textures are sampled and drawn into; they carry no copy usage.
  d.usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment;
  return device.create_texture(d);
}

// The device slot of one texture of one node in one ShaderPasses: a binding of its
// pass (the effect content), its pass output, or its image's pixels.
constexpr std::uint32_t kOutputSlot = 0xFFFFFFFF, kImageSlot = 0xFFFFFFFE;
// Bound on device_slots_; at this size the set is cleared before the next slot is recorded.
constexpr std::size_t kMaxDeviceSlots = 4096;
std::uint64_t resident_slot(std::uint64_t owner, NodeId node, std::uint32_t binding) {
  // Owner, node and binding are mixed into one 64-bit key, so the same node under two ShaderPasses
  // generally gets different slots. A result of 0 is replaced by 1, so the key is never 0.
  std::uint64_t h = owner * 0x9E3779B97F4A7C15ull;
  h ^= node.as_u64() + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
  h ^= std::uint64_t(binding) + 0x8CB92BA72F3D8DD7ull + (h << 6) + (h >> 2);
  return h ? h : 1;
}
}  // namespace

// The state of one run.
struct Frame {
  // Per-run state of ensure: the references last only for the duration of one run call.
  const engine_core::tree::Tree& tree;
  const gpu::Device& device;
  const gpu::Queue& queue;
  SceneContext scene;
  double scale = 1.0;
  float clock = 0;
  // Nodes whose ensure is still in progress; a node found here again means an input cycle.
  std::vector<NodeId> stack;
  // Results of this run by node, failures (nullopt) included, so each node is resolved at most
  // once per run.
  std::unordered_map<NodeId, std::optional<Ready>> memo;
};

namespace {
// Starts at 1, and each ShaderPasses takes the next value atomically, so owners differ even when
// passes are built on different threads.
std::atomic<std::uint64_t> g_owner{1};
}  // namespace

ShaderPasses::ShaderPasses(gpu::TextureFormat format)
    : format_(format), owner_(g_owner.fetch_add(1)) {}
// Only the output slot and the effect-content slot (binding 2) of the node are released. Nothing
// happens when the WebGPU device has already gone.
void ShaderPasses::forget_device_slots(NodeId node) {
  auto device = webgpu_.lock();
  if (!device) return;
  const std::uint64_t slots[] = {resident_slot(owner_, node, kOutputSlot),
                                 resident_slot(owner_, node, 2)};
  device->release_slots(slots);
  for (std::uint64_t s : slots) device_slots_.erase(s);
}

// Releases every slot this object recorded, but only while the device still exists.
ShaderPasses::~ShaderPasses() {
  if (auto device = webgpu_.lock()) {
    const std::vector<std::uint64_t> slots(device_slots_.begin(), device_slots_.end());
    device->release_slots(slots);
  }
}

// True the first time per node. The entry is erased when the node's inputs resolve or the node
// loses its shader, so a later failure warns again.
bool ShaderPasses::warn_once(NodeId node) { return warned_.insert(node).second; }

ReadyTextures ShaderPasses::run(const engine_core::tree::Tree& tree, NodeId root,
                                std::uint32_t width, std::uint32_t height,
                                const gpu::Device& device, const gpu::Queue& queue, float time,
                                double scale, const SceneContext& scene) {
  // These per-run results are read by install's callback after run returns.
  passes_ = 0;
  animated_ = false;
  webgpu_gpu_.reset();
  webgpu_wait_.reset();
  auto gone = [&](NodeId id) {
    const auto* n = tree.get(id);
    return !n || !n->shader();
  };
  // Targets of nodes that are gone lose their texture-table entry and device slots before they are
  // erased.
  for (auto it = targets_.begin(); it != targets_.end();) {
    if (gone(it->first)) {
      if (scene.textures) scene.textures->erase(shader_texture_id(it->first));
      forget_device_slots(it->first);
      it = targets_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = warned_.begin(); it != warned_.end();)
    it = gone(*it) ? warned_.erase(it) : std::next(it);

  ReadyTextures ready;
  // Returns only after pruning, so state of removed shaders is dropped even when none remain.
  if (!tree.has_shaders()) return ready;

  Collect collect;
  const Rect viewport{0, 0, double(width), double(height)};
  // The walk uses the same scale and viewport as painting. Every node in collect.nodes is ensured
  // in order.
  walk::walk_frame(tree, root, Affine::scale(scale), viewport, scale, collect);

  Frame frame{tree, device, queue, scene, scale, time, {}, {}};
  for (NodeId id : collect.nodes) {
    // Nodes whose pass fails are left out of `ready`, so they paint without their shader.
    if (auto r = ensure(frame, id)) ready[id] = ReadyTexture{r->width, r->height, r->effect};
  }
  return ready;
}

std::optional<Ready> ShaderPasses::ensure(Frame& frame, NodeId node) {
  // A node used as input by several shaders is resolved once per run, and a failed one stays
  // failed for the rest of the run.
  if (auto it = frame.memo.find(node); it != frame.memo.end()) return it->second;
  // Cycle: if A samples B and B samples A, ensure(A) reaches ensure(B), which finds A on the stack
  // and gets nullopt. B then fails for lack of input, and so does A.
  if (std::find(frame.stack.begin(), frame.stack.end(), node) != frame.stack.end())
    return std::nullopt;
  // kMaxDepth bounds the recursion through input chains.
  if (frame.stack.size() >= kMaxDepth) return std::nullopt;
  frame.stack.push_back(node);

  // An immediately run lambda, so every early return below still reaches the stack pop and the
  // memo write.
  auto result = [&]() -> std::optional<Ready> {
    const auto* n = frame.tree.get(node);
    if (!n || !n->shader()) return std::nullopt;
    // Hold the shader for the whole pass: the node may lose it meanwhile only on this thread.
    const std::shared_ptr<Shader> shader = n->shader();
    if (shader->animated) animated_ = true;

    const auto& l = frame.tree.layout(node);
    const double w = pass_side(frame.scale, l.size.width),
                 h = pass_side(frame.scale, l.size.height);
    if (w == 0 || h == 0) return std::nullopt;
    // Warned once per node; the node paints without its shader until its size fits.
    if (w > kMaxSide || h > kMaxSide) {
      if (warn_once(node)) {
        auto side = [](double v) {
          // Only finite sides are cast; an infinite size prints as inf.
          return std::isfinite(v) ? std::to_string(std::uint64_t(v)) : "inf";
        };
        engine_core::log::warn(
            kTarget,
            "a shader node is larger than the GPU's textures can be; painted without its shader",
            {{"width", side(w)}, {"height", side(h)}, {"max", std::to_string(kMaxSide)}});
      }
      return std::nullopt;
    }
    const auto pw = std::uint32_t(w), ph = std::uint32_t(h);

    std::vector<gpu::TextureView> views;
    std::vector<std::uint64_t> ids;
    // The input order is kept in views and ids, which run_pass pairs with shader->inputs by index.
    // The id is the input's version: an image's texture revision, or the serial of a shader node's
    // last pass.
    for (const auto& [name, input] : shader->inputs) {
      std::optional<gpu::TextureView> view;
      std::uint64_t id = 0;
      if (const auto* in = frame.tree.get(input)) {
        if (in->kind.image()) {
          if (frame.scene.textures) {
            const std::uint64_t tid = image_texture_id(input);
            auto v = frame.scene.textures->views.find(tid);
            auto r = frame.scene.textures->revisions.find(tid);
            // An image counts as ready only when its view is valid and a revision is known.
            if (v != frame.scene.textures->views.end() && v->second.valid() &&
                r != frame.scene.textures->revisions.end()) {
              view = v->second;
              id = r->second;
            }
          }
        } else if (auto ready = ensure(frame, input)) {
          view = ready->view;
          id = ready->serial;
        }
      }
      // One missing input fails the whole node.
      if (!view) {
        if (warn_once(node)) {
          engine_core::log::warn(
              kTarget,
              "a shader's input has no texture (not an image, or a shader that can't be drawn); "
              "painted without the shader",
              {{"input", name}});
        }
        return std::nullopt;
      }
      views.push_back(*view);
      ids.push_back(id);
    }
    warned_.erase(node);
    // The uniform length is part of the target's identity; when it changes, prepare_target builds
    // new textures.
    const auto uniform_length = std::uint32_t(shader->uniform_bytes().size());

    std::uint64_t fingerprint = 0;
    if (shader->mode == ShaderMode::Effect) {
      // The content fingerprint is taken with the frame clock, so the content is re-rendered only
      // when it changes or the target can't be reused.
      fingerprint = damage::effect_content_fingerprint(frame.tree, node, frame.clock);
      auto t = targets_.find(node);
      if (!reusable(node, pw, ph, uniform_length) || t == targets_.end() ||
          t->second.content_fingerprint != fingerprint) {
        if (!render_content(frame, node, pw, ph, uniform_length, fingerprint)) return std::nullopt;
      }
    } else {
      // Non-effect targets carry no content texture. A target left over from effect mode is
      // rebuilt, because prepare_target also compares whether content is present.
      prepare_target(frame, node, pw, ph, uniform_length, false);
    }
    return run_pass(frame, node, *shader, pw, ph, views, ids, fingerprint);
  }();

  // Popped before the memo write, so later ensure calls see a result instead of a cycle.
  frame.stack.pop_back();
  frame.memo[node] = result;
  return result;
}

bool ShaderPasses::reusable(NodeId node, std::uint32_t width, std::uint32_t height,
                            std::uint32_t uniform_length) const {
  auto it = targets_.find(node);
  if (it == targets_.end()) return false;
  const Target& t = it->second;
  // Requiring content makes only effect targets reusable here.
  return t.width == width && t.height == height && t.uniform_length == uniform_length &&
         t.content.has_value();
}

void ShaderPasses::prepare_target(Frame& frame, NodeId node, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t uniform_length, bool effect) {
  if (auto it = targets_.find(node); it != targets_.end()) {
    const Target& t = it->second;
    // The existing target is kept only when size, uniform length and effect mode all match.
    // Otherwise new textures replace it and the texture table points at the new view.
    if (t.width == width && t.height == height && t.uniform_length == uniform_length &&
        t.content.has_value() == effect) {
      return;
    }
  }
  Target t;
  // The output is always Rgba8Unorm, while the content texture uses the renderer's format_, since
  // the scene renderer draws into it.
  t.texture = make_texture(frame.device, "zav shader node texture", width, height,
                           gpu::TextureFormat::Rgba8Unorm);
  t.view = t.texture.create_view();
  if (effect) {
    Content c;
    c.texture = make_texture(frame.device, "zav effect content texture", width, height, format_);
    c.view = c.texture.create_view();
    t.content = std::move(c);
  }
  t.width = width;
  t.height = height;
  t.uniform_length = uniform_length;
  // Registered under the shader texture id so the scene can sample the node's output.
  if (frame.scene.textures) frame.scene.textures->put(shader_texture_id(node), t.view);
  targets_[node] = std::move(t);
}

bool ShaderPasses::render_content(Frame& frame, NodeId node, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t uniform_length,
                                  std::uint64_t fingerprint) {
  // Nested shaders inside the effect are made ready first.
  Collect nested;
  // The effect's own node is skipped, so only shaders nested inside it are collected and ensured.
  // Their results then sit in the memo before the content is drawn.
  nested.skipped = node;
  walk::walk_root(frame.tree, node, Affine::scale(frame.scale), nested);
  for (NodeId id : nested.nodes) ensure(frame, id);

  prepare_target(frame, node, width, height, uniform_length, true);
  Target& t = targets_.at(node);
  if (!t.content || !t.content->texture.valid()) return false;
  // A fresh serial for each re-render; it is the version of the content binding on the device, so
  // new content is uploaded again.
  t.content_serial = next_revision();

  ReadyTextures ready;
  // Every shader resolved so far in this run is offered to the scene, not only those inside this
  // subtree.
  for (const auto& [id, r] : frame.memo) {
    if (r) ready[id] = ReadyTexture{r->width, r->height, r->effect};
  }
  std::optional<std::string> error;
  if (!frame.scene.renderer || !frame.scene.text || !frame.scene.geometry) {
    error = "no scene renderer";
  } else {
    SceneRequest req;
    req.root = node;
    req.width = std::uint16_t(width);
    req.height = std::uint16_t(height);
    req.scale = frame.scale;
    req.ready = &ready;
    req.effect_root = node;
    const Scene scene = build_scene(frame.tree, req, *frame.scene.text, *frame.scene.geometry);
    auto px = t.content->texture.pixels();
    // Cleared to zero first, so whatever the content leaves undrawn stays transparent.
    std::fill(px.begin(), px.end(), std::uint8_t{0});
    TextureTable* table = frame.scene.textures;
    // Image lookups go through the texture table at render time. A texture with no known revision
    // reports 0.
    zs::ImageResolver images = [table](std::uint64_t id) -> std::optional<zs::ImageView> {
      if (!table) return std::nullopt;
      auto it = table->views.find(id);
      if (it == table->views.end() || !it->second.valid()) return std::nullopt;
      const gpu::Texture& tex = it->second.texture;
      auto rev = table->revisions.find(id);
      return zs::ImageView{tex.pixels().data(), tex.width(), tex.height(),
                           std::size_t(tex.width()) * 4,
                           rev == table->revisions.end() ? 0 : rev->second};
    };
    error = frame.scene.renderer->render(scene, {px.data(), width, height, std::size_t(width) * 4},
                                         {}, images);
  }
  if (error) {
    if (warn_once(node)) {
      engine_core::log::warn(
          kTarget, "an effect's content could not be rendered; painted without its shader",
          {{"error", *error}});
    }
    return false;
  }
  // The fingerprint is stored only on success, so a failed render is tried again next run.
  t.content_fingerprint = fingerprint;
  return true;
}

#ifdef ZAV_HAVE_WGSL
namespace {
namespace wg = zav::gpu::webgpu;

wg::PassBinding to_webgpu(const zav::wgsl::Binding& b) {
  wg::PassBinding out;
  out.binding = b.binding;
  switch (b.kind) {
    case zav::wgsl::Binding::Kind::Buffer:
      out.kind = wg::PassBinding::Kind::Uniform;
      out.bytes = b.buffer;
      break;
    case zav::wgsl::Binding::Kind::Texture:
      out.kind = wg::PassBinding::Kind::Texture;
      out.rgba = b.texture.pixels;
      out.width = b.texture.width;
      out.height = b.texture.height;
      break;
    case zav::wgsl::Binding::Kind::Sampler:
      out.kind = wg::PassBinding::Kind::Sampler;
      // A sampler carries only its binding number and kind into the WebGPU request.
      break;
  }
  return out;
}

// A pass that ran out of its budget, said with the line of the user's source it stopped
// on. Also in programs that only take snapshots (which install no log subscriber
// otherwise): else a blank node has no explanation.
void warn_budget_stop(const Shader& shader, std::string_view assembled,
                      const zav::wgsl::PassResult& done) {
  engine_core::log::ensure_subscriber();
  std::optional<engine_core::shader::ShaderError> where;
  if (done.stopped_at) {
    // The user's source is taken as the tail of the assembled text. For example, 1200 assembled
    // bytes with a 900-byte source leave a 300-byte prelude, and the newlines in it shift the
    // reported line back into the user's source.
    const std::size_t prelude_bytes =
        assembled.size() - std::min(assembled.size(), shader.source.size());
    const auto prelude_lines = std::uint32_t(
        std::count(assembled.begin(), assembled.begin() + std::ptrdiff_t(prelude_bytes), '\n'));
    const zav::wgsl::Location at = zav::wgsl::locate(assembled, *done.stopped_at);
    where = engine_core::shader::positioned(
        done.error, engine_core::shader::SourceLocation{at.line, at.column, at.offset, at.length},
        shader.source, prelude_lines);
  }
  // Unknown line or column is logged as ?.
  auto number = [](const std::optional<std::uint32_t>& v) {
    return v ? std::to_string(*v) : std::string("?");
  };
  engine_core::log::warn(kTarget, "a shader pass stopped; painted without its shader",
                         {{"error", done.error},
                          {"line", number(where ? where->line : std::nullopt)},
                          {"column", number(where ? where->column : std::nullopt)},
                          {"source_line", where ? where->source_line.value_or("") : ""}});
}

// Said once per process: later passes run on the CPU device.
void warn_lost(const wg::Device& device) {
  static std::once_flag once;
  std::call_once(once, [&] {
    engine_core::log::warn(kTarget,
                           "the WebGPU device was lost; shader passes continue on the CPU device",
                           {{"message", device.lost_message()}});
  });
}
}  // namespace

// Draws the pass on the WebGPU device when the process chose it for a pass of
// this size and the module runs alike there; false leaves it to the CPU device.
// A texture binding with a slot and a version (a revision of its pixels, not 0)
// stays on the device in that slot, uploaded again only when its version
// changes. The pass draws into its node's output slot at `serial`, so a pass
// that samples this node's output later finds it there without an upload.
bool ShaderPasses::run_on_webgpu(const std::string& text, Compiled& compiled,
                                 const std::vector<zav::wgsl::Binding>& bindings,
                                 const std::vector<TextureSlot>& slots, NodeId node,
                                 std::uint64_t serial, std::uint32_t width, std::uint32_t height,
                                 std::uint8_t* out) {
  // on_webgpu has three states: false is a known refusal, nullopt is not yet checked, and true is
  // checked and portable. nullopt == false is false, so unchecked texts go on.
  if (compiled.on_webgpu == false || !gpu_choice::use_webgpu(width, height)) return false;
  const std::shared_ptr<wg::Device> device = gpu_choice::shader_device();
  if (!device) return false;
  // The portability verdict is taken once per compiled text and cached in compiled.on_webgpu.
  if (!compiled.on_webgpu) {
    const webgpu_portable::Verdict v =
        webgpu_portable::check(text, "zav_fragment", device->adapter().cpu);
    compiled.on_webgpu = v.portable;
    if (!v.portable) {
      engine_core::log::debug(
          kTarget, "a shader runs on the CPU device: the WebGPU device would draw it differently",
          {{"reason", v.reason}});
      return false;
    }
  }
  wg::PassRequest request;
  request.code = text;
  request.width = width;
  request.height = height;
  request.out = out;
  request.out_stride = std::size_t(width) * 4;
  request.target_slot = resident_slot(owner_, node, kOutputSlot);
  request.target_version = serial;
  // Kept so that forget_device_slots and the destructor can release slots while the device lives.
  webgpu_ = device;
  device_slots_.insert(request.target_slot);
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    wg::PassBinding b = to_webgpu(bindings[i]);
    // Only textures with a nonzero version get a resident slot; the others are sent with the
    // request each time.
    if (b.kind == wg::PassBinding::Kind::Texture && slots[i].version) {
      b.version = slots[i].version;
      b.slot = resident_slot(owner_, slots[i].node, slots[i].binding);
      // Image slots outlive their nodes here; past a bound the device's own limit keeps them.
      if (device_slots_.size() >= kMaxDeviceSlots) device_slots_.clear();
      device_slots_.insert(b.slot);
    }
    request.bindings.push_back(b);
  }
  if (gpu_choice::losing_now()) device->destroy();
  const wg::PassResult r = device->render(request);
  // The longest wait of the run is kept, recorded on success or whenever a positive wait was
  // reported.
  if (r.ok || r.wait_seconds > 0)
    webgpu_wait_ = std::max(webgpu_wait_.value_or(0.0), r.wait_seconds);
  if (r.ok) {
    if (r.gpu_ms) {
      // Milliseconds become nanoseconds and are summed over the run's passes.
      const auto ns = Duration{static_cast<Duration::rep>(*r.gpu_ms * 1e6)};
      webgpu_gpu_ = webgpu_gpu_.value_or(Duration{0}) + ns;
    }
    return true;
  }
  // A lost device leaves on_webgpu as it was, so gpu_choice decides later passes. A refusal marks
  // this text as CPU-only for as long as its cache entry lives.
  if (device->lost()) {
    warn_lost(*device);
  } else {
    compiled.on_webgpu = false;
    engine_core::log::warn(kTarget, "the WebGPU device refused a shader; it runs on the CPU device",
                           {{"error", r.error}});
  }
  return false;
}
#endif

std::optional<Ready> ShaderPasses::run_pass(Frame& frame, NodeId node, const Shader& shader,
                                            std::uint32_t width, std::uint32_t height,
                                            const std::vector<gpu::TextureView>& inputs,
                                            const std::vector<std::uint64_t>& input_ids,
                                            std::uint64_t fingerprint) {
#ifdef ZAV_HAVE_WGSL
  const std::shared_ptr<const std::string> text = shader.assembled();
  const std::vector<std::uint8_t> uniforms = shader.uniform_bytes();
  // Without assembled text there is nothing to run.
  if (!text) return std::nullopt;

  // Keyed by the full assembled text, so shaders with identical text share one program.
  auto entry = pipelines_.find(*text);
  if (entry == pipelines_.end()) {
    // The trim drops every compiled entry at once, not only the oldest.
    if (pipelines_.size() >= kMaxPrograms) {
      for (auto it = pipelines_.begin(); it != pipelines_.end();) {
        it = it->second.program ? pipelines_.erase(it) : std::next(it);
      }
    }
    std::shared_ptr<const zav::wgsl::Program> program;
    std::string error;
    auto compiled = zav::wgsl::compile(*text);
    if (auto* e = std::get_if<zav::wgsl::Error>(&compiled)) {
      error = e->text();
    } else {
      program = std::get<0>(compiled);
      // Both entry points are required by name, because run_fragment calls them.
      if (!zav::wgsl::has_entry_point(*program, "zav_vertex", zav::wgsl::Stage::Vertex) ||
          !zav::wgsl::has_entry_point(*program, "zav_fragment", zav::wgsl::Stage::Fragment)) {
        error = "the module lacks the entry points zav_vertex and zav_fragment";
        program.reset();
      }
    }
    if (!program) {
      engine_core::log::warn(kTarget, "a shader was refused by the GPU; its nodes paint without it",
                             {{"error", error}});
    }
    // Refused texts are stored with a null program, so they are neither compiled nor warned about
    // again.
    entry = pipelines_.emplace(*text, Compiled{std::move(program), std::nullopt}).first;
  }
  if (!entry->second.program) return std::nullopt;
  auto tit = targets_.find(node);
  // ensure has already called prepare_target, so a missing target means nothing to draw into.
  if (tit == targets_.end()) return std::nullopt;
  Target& t = tit->second;
  const bool effect = shader.mode == ShaderMode::Effect;

  // Non-animated shaders always see time 0, so clock changes alone never redraw them.
  const float time = shader.animated ? frame.clock : 0.0f;
  const auto [uv, av] = shader.versions();
  const Drawn now{input_ids, shader.id, uv, av, time, fingerprint, width, height};
  // The first draw of a target always runs. After that, any difference in uniforms, assembly,
  // content, shader, size or input versions triggers a redraw.
  bool draw = !t.drawn;
  if (!draw) {
    const Drawn& d = *t.drawn;
    draw = d.uniform_version != uv || d.assembly_version != av || d.fingerprint != fingerprint ||
           d.shader != shader.id || d.width != width || d.height != height || d.inputs != input_ids;
    // A pass that stopped is not retried for the clock alone: a shader that
    // loops would otherwise stall every frame.
    if (!draw && d.time != time) draw = !t.failed;
  }

  if (draw) {
    if (effect && !t.content) return std::nullopt;
    // A 16-byte block with the target size and time, bound at 0.
    const std::array<std::uint8_t, 16> block =
        engine_core::shader::frame_block(float(width), float(height), time);
    // Inputs are read before the target is cleared: a shader may not sample
    // its own texture, but nothing stops an input from sharing one.
    std::vector<zav::wgsl::Binding> bindings;
    std::vector<TextureSlot> slots;  // per binding: where the texture stays on the device
    // Each binding gets an entry in slots too, so slots[i] belongs to bindings[i] in
    // run_on_webgpu. Buffers get an empty slot.
    auto buffer = [&](std::uint32_t b, std::span<const std::uint8_t> bytes) {
      zav::wgsl::Binding x;
      x.binding = b;
      x.kind = zav::wgsl::Binding::Kind::Buffer;
      x.buffer = bytes;
      bindings.push_back(x);
      slots.emplace_back();
    };
    // A texture takes two bindings: the texture at b and a linear sampler at b+1.
    auto texture = [&](std::uint32_t b, const gpu::Texture& tex, TextureSlot slot) {
      zav::wgsl::Binding x;
      x.binding = b;
      x.kind = zav::wgsl::Binding::Kind::Texture;
      x.texture = {tex.pixels().data(), tex.width(), tex.height(), 0};
      bindings.push_back(x);
      slots.push_back(slot);
      zav::wgsl::Binding s;
      s.binding = b + 1;
      s.kind = zav::wgsl::Binding::Kind::Sampler;
      s.sampler.mag_filter = s.sampler.min_filter = zav::wgsl::FilterMode::Linear;
      bindings.push_back(s);
      slots.emplace_back();
    };
    buffer(0, block);
    buffer(1, uniforms);
    // The effect content sits at 2 and 3. Input i takes 4+2i and 5+2i, so the second input uses 6
    // and 7.
    if (effect) texture(2, t.content->texture, {node, 2, t.content_serial});
    // An image's pixels are kept once for every pass that samples them; another
    // shader node's are its output, where its pass on the device left them.
    for (std::size_t i = 0; i < inputs.size() && i < shader.inputs.size(); ++i) {
      const NodeId source = shader.inputs[i].second;
      const auto* n = frame.tree.get(source);
      // Every pass sampling one image shares its kImageSlot slot. A shader-node input points at
      // that node's output slot, where its own WebGPU pass left the pixels at version
      // input_ids[i].
      const std::uint32_t kept = n && n->kind.image() ? kImageSlot : kOutputSlot;
      texture(std::uint32_t(4 + 2 * i), inputs[i].texture, {source, kept, input_ids[i]});
    }
    // This serial becomes the output's version, read by later passes through Ready.
    const std::uint64_t serial = next_revision();

    auto px = t.texture.pixels();
    // Cleared before drawing, so parts the fragment doesn't write are transparent.
    std::fill(px.begin(), px.end(), std::uint8_t{0});
    zav::wgsl::PassDesc pass;
    pass.target_width = pass.width = width;
    pass.target_height = pass.height = height;
    pass.out_rgba8 = px.data();
    pass.out_rgba8_stride = std::size_t(width) * 4;
    zav::wgsl::PassResult done;
    if (px.empty()) {
      done = zav::wgsl::PassResult{false, "the node texture has no pixels"};
    } else if (!run_on_webgpu(*text, entry->second, bindings, slots, node, serial, width, height,
                              px.data())) {
      done = zav::wgsl::run_fragment(*entry->second.program, "zav_vertex", "zav_fragment", bindings,
                                     pass);
    }
    // The draw is recorded even on failure, so an unchanged failing pass isn't retried every
    // frame.
    t.serial = serial;
    t.drawn = now;
    ++passes_;
    if (frame.scene.textures) frame.scene.textures->touch(shader_texture_id(node));
    if (!done.ok) {
      // A failed pass leaves a transparent texture rather than partial output.
      std::fill(px.begin(), px.end(), std::uint8_t{0});
      if (done.out_of_budget) {
        // Said once per shader.
        if (first_budget_stop(shader.id)) warn_budget_stop(shader, *text, done);
      } else if (!t.failed) {
        engine_core::log::warn(kTarget, "a shader pass stopped; painted without its shader",
                               {{"error", done.error}});
      }
      t.failed = true;
    } else {
      t.failed = false;
    }
  }
  if (t.failed) return std::nullopt;
  // The returned serial and view are those of this target's latest draw, whether it was redrawn
  // now or earlier.
  return Ready{t.width, t.height, t.serial, t.view, t.texture, effect};
#else
  (void)frame, (void)node, (void)shader, (void)width, (void)height, (void)inputs, (void)input_ids,
      (void)fingerprint;
  return std::nullopt;
#endif
}

void install(WindowRenderer& renderer, const gpu::Device& device, const gpu::Queue& queue) {
  // One ShaderPasses per window, in the format of the window's frame renderer, kept alive by the
  // callback.
  auto passes = std::make_shared<ShaderPasses>(renderer.frame_renderer().format());
  WindowRenderer* r = &renderer;
  // The callback holds the renderer by raw pointer and is stored in that same renderer.
  renderer.set_shader_passes([passes, r, device, queue](const engine_core::tree::Tree& tree,
                                                        NodeId root, std::uint32_t width,
                                                        std::uint32_t height, float clock,
                                                        double scale) {
    // Built on every call from the renderer's current texture table, shared renderer, text and
    // geometry.
    SceneContext scene{&r->frame_renderer().textures(), r->frame_renderer().shared_renderer(),
                       &r->text(), &r->geometry()};
    ReadyTextures ready =
        passes->run(tree, root, width, height, device, queue, clock, scale, scene);
    // The pass count is clamped to UINT32_MAX before narrowing.
    r->frame_renderer().passes =
        std::uint32_t(std::min<std::uint64_t>(passes->passes(), UINT32_MAX));
    r->frame_renderer().animated = passes->animated();
    r->frame_renderer().webgpu_gpu = passes->webgpu_gpu();
    r->frame_renderer().webgpu_wait = passes->webgpu_wait();
    return ready;
  });
}

}  // namespace engine_render::shader_pass

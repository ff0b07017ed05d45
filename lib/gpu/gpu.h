// A small GPU device that runs on the CPU.
//
// The operations follow the WebGPU model closely enough that renderer code
// written against them reads like ordinary WebGPU code: instance, adapter,
// device and queue; textures, views, buffers, samplers, query sets; command
// encoders with copies, timestamp writes, query resolution and render passes
// that clear and draw one full-screen triangle through a pipeline; buffer
// mapping with callbacks fired on poll; queue work-done callbacks; error
// scopes, uncaptured-error and device-lost callbacks; and a presentable
// surface whose present hands the pixels to a sink.
//
// Every texture is stored as premultiplied RGBA8, row-major, tightly packed,
// whatever its format tag. Copies between buffers and textures of a BGRA
// format swap the red and blue bytes so buffer bytes follow the format. The
// sRGB formats are tags only: no encoding or decoding happens on this device.
//
// Commands are validated when they are recorded (errors go to the innermost
// matching error scope, else to the uncaptured-error callback) and executed
// when their command buffer is submitted. Callbacks of map_async and
// on_submitted_work_done fire from poll(), on the thread that polls.
//
// Threading: handles may be shared between threads. Device callbacks take no
// device lock while they run. Texture pixels and buffer bytes are plain
// memory: read or write them (pixels(), mapped ranges) on the thread that
// records and submits work, not during a submit from another thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zav::gpu {

// ---- enums and flags ------------------------------------------------------

enum class TextureFormat : uint8_t { Rgba8Unorm, Rgba8UnormSrgb, Bgra8Unorm, Bgra8UnormSrgb };

bool is_srgb(TextureFormat f);
bool is_bgra(TextureFormat f);
TextureFormat without_srgb(TextureFormat f);
// WebGPU's names: "rgba8unorm", "rgba8unorm-srgb", "bgra8unorm", "bgra8unorm-srgb".
const char* format_name(TextureFormat f);

using TextureUsages = uint32_t;
namespace TextureUsage {
inline constexpr TextureUsages CopySrc = 1u << 0;
inline constexpr TextureUsages CopyDst = 1u << 1;
inline constexpr TextureUsages TextureBinding = 1u << 2;
inline constexpr TextureUsages StorageBinding = 1u << 3;
inline constexpr TextureUsages RenderAttachment = 1u << 4;
}  // namespace TextureUsage

using BufferUsages = uint32_t;
namespace BufferUsage {
inline constexpr BufferUsages MapRead = 1u << 0;
inline constexpr BufferUsages MapWrite = 1u << 1;
inline constexpr BufferUsages CopySrc = 1u << 2;
inline constexpr BufferUsages CopyDst = 1u << 3;
inline constexpr BufferUsages Index = 1u << 4;
inline constexpr BufferUsages Vertex = 1u << 5;
inline constexpr BufferUsages Uniform = 1u << 6;
inline constexpr BufferUsages Storage = 1u << 7;
inline constexpr BufferUsages Indirect = 1u << 8;
inline constexpr BufferUsages QueryResolve = 1u << 9;
}  // namespace BufferUsage

using Features = uint32_t;
namespace Feature {
inline constexpr Features TimestampQuery = 1u << 0;
inline constexpr Features TimestampQueryInsideEncoders = 1u << 1;
inline constexpr Features All = TimestampQuery | TimestampQueryInsideEncoders;
}  // namespace Feature

struct Limits {
  uint32_t max_texture_dimension_2d = 8192;
  uint64_t max_buffer_size = uint64_t{256} << 20;
};

enum class ErrorType : uint8_t { Validation, OutOfMemory, Internal };
enum class ErrorFilter : uint8_t { Validation, OutOfMemory, Internal };

struct Error {
  ErrorType type = ErrorType::Validation;
  std::string message;
};

enum class DeviceLostReason : uint8_t { Unknown, Destroyed };

enum class MapMode : uint8_t { Read, Write };
enum class MapStatus : uint8_t { Success, ValidationError, Aborted, DeviceLost, Unmapped };
const char* map_status_text(MapStatus s);

enum class LoadOp : uint8_t { Clear, Load };
enum class StoreOp : uint8_t { Store, Discard };

enum class AddressMode : uint8_t { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode : uint8_t { Nearest, Linear };

enum class PresentMode : uint8_t { AutoVsync, AutoNoVsync, Fifo, FifoRelaxed, Immediate, Mailbox };
const char* present_mode_name(PresentMode m);
enum class CompositeAlphaMode : uint8_t { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };
const char* alpha_mode_name(CompositeAlphaMode m);

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
};

struct Origin3d {
  uint32_t x = 0, y = 0, z = 0;
};
struct Extent3d {
  uint32_t width = 1, height = 1, depth_or_array_layers = 1;
};

// ---- objects ----------------------------------------------------------------

struct DeviceState;
struct TextureData;
struct BufferData;
struct QuerySetData;

struct TextureDescriptor {
  std::string label;
  Extent3d size;
  uint32_t mip_level_count = 1;
  uint32_t sample_count = 1;
  TextureFormat format = TextureFormat::Rgba8Unorm;
  TextureUsages usage = 0;
};

// A texture handle. Copies share the same texture.
class Texture {
 public:
  Texture() = default;
  bool valid() const;  // false for textures refused at creation or destroyed
  uint32_t width() const;
  uint32_t height() const;
  TextureFormat format() const;
  TextureUsages usage() const;
  const std::string& label() const;
  // Premultiplied RGBA8, width*4 bytes per row, top row first; empty when invalid.
  // A texture over memory a window lent (see LentPixels) may hold BGRA8 instead.
  std::span<uint8_t> pixels() const;
  // Whether the pixels lie as B, G, R, A rather than R, G, B, A.
  bool bgra_memory() const;
  class TextureView create_view(std::string label = {}) const;
  void destroy() const;
  bool operator==(const Texture& o) const { return d_ == o.d_; }
  explicit operator bool() const { return d_ != nullptr; }

  std::shared_ptr<TextureData> d_;
};

// A view of a whole texture (one mip level, one layer).
class TextureView {
 public:
  TextureView() = default;
  Texture texture;
  std::string label;
  bool valid() const { return texture.valid(); }
  explicit operator bool() const { return bool(texture); }
};

struct BufferDescriptor {
  std::string label;
  uint64_t size = 0;
  BufferUsages usage = 0;
  bool mapped_at_creation = false;
};

using MapCallback = std::function<void(MapStatus)>;

class Buffer {
 public:
  Buffer() = default;
  bool valid() const;
  uint64_t size() const;
  BufferUsages usage() const;
  const std::string& label() const;
  // Asks for [offset, offset+size) to be mapped; size 0 means "to the end".
  // The callback fires from a later Device::poll (or at once with an error
  // status when the request is invalid or the device is lost).
  void map_async(MapMode mode, uint64_t offset, uint64_t size, MapCallback callback) const;
  // The mapped bytes, or an empty span (with a validation error) when the
  // range is not mapped.
  std::span<uint8_t> get_mapped_range(uint64_t offset = 0, uint64_t size = 0) const;
  void unmap() const;
  bool is_mapped() const;
  void destroy() const;
  // The buffer's bytes for code that runs a pipeline (uniforms); no checks.
  std::span<const uint8_t> contents() const;
  explicit operator bool() const { return d_ != nullptr; }
  bool operator==(const Buffer& o) const { return d_ == o.d_; }

  std::shared_ptr<BufferData> d_;
};

struct SamplerDescriptor {
  std::string label;
  AddressMode address_mode_u = AddressMode::ClampToEdge;
  AddressMode address_mode_v = AddressMode::ClampToEdge;
  AddressMode address_mode_w = AddressMode::ClampToEdge;
  FilterMode mag_filter = FilterMode::Nearest;
  FilterMode min_filter = FilterMode::Nearest;
  FilterMode mipmap_filter = FilterMode::Nearest;
  float lod_min_clamp = 0.0f;
  float lod_max_clamp = 32.0f;
  bool compare = false;
  uint16_t max_anisotropy = 1;
};

class Sampler {
 public:
  Sampler() = default;
  std::shared_ptr<const SamplerDescriptor> desc;
  explicit operator bool() const { return desc != nullptr; }
};

struct QuerySetDescriptor {
  std::string label;
  uint32_t count = 0;  // timestamp queries only
};

class QuerySet {
 public:
  QuerySet() = default;
  bool valid() const;
  uint32_t count() const;
  explicit operator bool() const { return d_ != nullptr; }
  std::shared_ptr<QuerySetData> d_;
};

struct ShaderModuleDescriptor {
  std::string label;
  std::string code;
};

class ShaderModule {
 public:
  std::shared_ptr<const ShaderModuleDescriptor> desc;
  explicit operator bool() const { return desc != nullptr; }
};

enum class BindingType : uint8_t { UniformBuffer, Texture, Sampler };

struct BindGroupLayoutEntry {
  uint32_t binding = 0;
  BindingType type = BindingType::UniformBuffer;
  uint64_t min_binding_size = 0;  // uniform buffers
};

struct BindGroupLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

class BindGroupLayout {
 public:
  std::shared_ptr<const BindGroupLayoutDescriptor> desc;
  explicit operator bool() const { return desc != nullptr; }
};

struct PipelineLayoutDescriptor {
  std::string label;
  std::vector<BindGroupLayout> bind_group_layouts;
};

class PipelineLayout {
 public:
  std::shared_ptr<const PipelineLayoutDescriptor> desc;
  explicit operator bool() const { return desc != nullptr; }
};

struct BindGroupEntry {
  uint32_t binding = 0;
  Buffer buffer;  // uniform buffers
  uint64_t offset = 0;
  uint64_t size = 0;  // 0: to the end of the buffer
  TextureView view;   // textures
  Sampler sampler;    // samplers
};

struct BindGroupDescriptor {
  std::string label;
  BindGroupLayout layout;
  std::vector<BindGroupEntry> entries;
};

class BindGroup {
 public:
  std::shared_ptr<const BindGroupDescriptor> desc;
  bool ok = false;
  explicit operator bool() const { return desc != nullptr; }
};

// What a pipeline's program sees while it shades one draw.
struct DrawContext {
  uint32_t width = 0, height = 0;  // the colour attachment's size
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::span<uint8_t> pixels;           // RGBA8 rows, width*4 bytes each
  std::vector<BindGroup> bind_groups;  // by group index (unset groups are empty)

  // Resources of the bound groups; empty/null when absent.
  std::span<const uint8_t> buffer(uint32_t group, uint32_t binding) const;
  const TextureView* texture(uint32_t group, uint32_t binding) const;
  const SamplerDescriptor* sampler(uint32_t group, uint32_t binding) const;
};

// A pipeline's fragment stage on the CPU: fills ctx.pixels for the whole
// target (the full-screen triangle covers every pixel). Programs must not
// call into the device.
using FragmentProgram = std::function<void(DrawContext& ctx)>;

// Shades one pixel whose centre is (x, y) in target pixels and returns the
// colour to store (0..1 per channel; stored as written, no blending).
using PixelShader = std::function<std::array<float, 4>(const DrawContext& ctx, float x, float y)>;
FragmentProgram per_pixel(PixelShader shade);

// Turns a shader module's code into a fragment program; an error text refuses
// the pipeline with a validation error.
struct CompiledProgram {
  FragmentProgram program;
  std::string error;
};
using ShaderCompiler =
    std::function<CompiledProgram(const std::string& code, const std::string& vertex_entry,
                                  const std::string& fragment_entry, const PipelineLayout& layout)>;

struct RenderPipelineDescriptor {
  std::string label;
  PipelineLayout layout;
  ShaderModule module;  // compiled with the device's shader compiler when no program is given
  std::string vertex_entry;
  std::string fragment_entry;
  FragmentProgram program;
  TextureFormat target_format = TextureFormat::Rgba8Unorm;
};

class RenderPipeline {
 public:
  std::shared_ptr<const RenderPipelineDescriptor> desc;
  bool ok = false;
  explicit operator bool() const { return desc != nullptr; }
};

// ---- command recording --------------------------------------------------------

struct TexelCopyTexture {
  Texture texture;
  uint32_t mip_level = 0;
  Origin3d origin;
};

struct TexelCopyBufferLayout {
  uint64_t offset = 0;
  std::optional<uint32_t> bytes_per_row;
  std::optional<uint32_t> rows_per_image;
};

struct TexelCopyBuffer {
  Buffer buffer;
  TexelCopyBufferLayout layout;
};

struct RenderPassColorAttachment {
  TextureView view;
  LoadOp load = LoadOp::Clear;
  StoreOp store = StoreOp::Store;
  Color clear_value;  // stored as given (premultiplied), each channel clamped to 0..1
};

struct RenderPassTimestampWrites {
  QuerySet query_set;
  std::optional<uint32_t> beginning;
  std::optional<uint32_t> end;
};

struct RenderPassDescriptor {
  std::string label;
  RenderPassColorAttachment color;
  std::optional<RenderPassTimestampWrites> timestamp_writes;
};

struct CommandList;

class CommandBuffer {
 public:
  std::shared_ptr<CommandList> list;
};

class CommandEncoder;

class RenderPassEncoder {
 public:
  void set_pipeline(const RenderPipeline& pipeline);
  void set_bind_group(uint32_t index, const BindGroup& group);
  // Only the full-screen triangle is drawn: 3 or more vertices cover the target.
  void draw(uint32_t vertex_count, uint32_t instance_count = 1, uint32_t first_vertex = 0,
            uint32_t first_instance = 0);
  void end();

  struct State;
  std::shared_ptr<State> s_;
};

class CommandEncoder {
 public:
  CommandEncoder() = default;
  const std::string& label() const;
  void copy_buffer_to_buffer(const Buffer& src, uint64_t src_offset, const Buffer& dst,
                             uint64_t dst_offset, uint64_t size);
  // bytes_per_row must be a multiple of 256 (it may be left out for one row).
  void copy_texture_to_buffer(const TexelCopyTexture& src, const TexelCopyBuffer& dst,
                              Extent3d size);
  void copy_buffer_to_texture(const TexelCopyBuffer& src, const TexelCopyTexture& dst,
                              Extent3d size);
  void copy_texture_to_texture(const TexelCopyTexture& src, const TexelCopyTexture& dst,
                               Extent3d size);
  // Needs Feature::TimestampQueryInsideEncoders.
  void write_timestamp(const QuerySet& set, uint32_t index);
  // Writes queries [first, first+count) as little-endian u64 at a 256-aligned offset.
  void resolve_query_set(const QuerySet& set, uint32_t first, uint32_t count, const Buffer& dst,
                         uint64_t dst_offset);
  RenderPassEncoder begin_render_pass(const RenderPassDescriptor& desc);
  // Records CPU work (for example rasterising a scene into a texture's
  // pixels) that runs in order with the other commands when the buffer is
  // submitted. The textures it touches are checked like any command's; the
  // work must not call into the device.
  void record_work(std::function<void()> work, std::vector<Texture> textures = {});
  CommandBuffer finish();

  struct State;
  std::shared_ptr<State> s_;
};

// ---- device and queue -----------------------------------------------------------

struct PollResult {
  bool queue_empty = true;
  std::optional<std::string> error;  // set when the device is lost
};

class Queue {
 public:
  Queue() = default;
  // Writes bytes at once (ordered before later submissions).
  void write_buffer(const Buffer& buffer, uint64_t offset, std::span<const uint8_t> data) const;
  void write_texture(const TexelCopyTexture& dst, std::span<const uint8_t> data,
                     const TexelCopyBufferLayout& layout, Extent3d size) const;
  // Runs the command buffers in order; returns the submission's index.
  uint64_t submit(std::vector<CommandBuffer> buffers) const;
  // Fires from a later poll once everything submitted so far is done.
  void on_submitted_work_done(std::function<void()> callback) const;
  // Nanoseconds per timestamp tick.
  float get_timestamp_period() const { return 1.0f; }

  std::shared_ptr<DeviceState> d_;
};

using LostCallback = std::function<void(DeviceLostReason, const std::string& message)>;
using ErrorCallback = std::function<void(const Error&)>;

class Device {
 public:
  Device() = default;
  const std::string& label() const;
  Features features() const;
  const Limits& limits() const;
  Queue queue() const;

  Texture create_texture(const TextureDescriptor& desc) const;
  Buffer create_buffer(const BufferDescriptor& desc) const;
  Sampler create_sampler(const SamplerDescriptor& desc = {}) const;
  QuerySet create_query_set(const QuerySetDescriptor& desc) const;
  ShaderModule create_shader_module(const ShaderModuleDescriptor& desc) const;
  BindGroupLayout create_bind_group_layout(const BindGroupLayoutDescriptor& desc) const;
  PipelineLayout create_pipeline_layout(const PipelineLayoutDescriptor& desc) const;
  BindGroup create_bind_group(const BindGroupDescriptor& desc) const;
  RenderPipeline create_render_pipeline(const RenderPipelineDescriptor& desc) const;
  CommandEncoder create_command_encoder(std::string label = {}) const;

  void set_shader_compiler(ShaderCompiler compiler) const;
  void set_uncaptured_error_callback(ErrorCallback callback) const;
  // Fires once, on the thread that loses or destroys the device.
  void set_device_lost_callback(LostCallback callback) const;
  void push_error_scope(ErrorFilter filter) const;
  // The first error caught by the innermost scope; an error itself when no scope is open.
  std::optional<Error> pop_error_scope() const;

  // Runs the map and work-done callbacks that are due. Everything submitted
  // is already done when submit returns, so wait changes nothing here.
  PollResult poll(bool wait = false) const;

  void destroy() const;                         // lost with reason Destroyed
  void lose(const std::string& message) const;  // lost with reason Unknown (for tests)
  bool is_lost() const;

  explicit operator bool() const { return d_ != nullptr; }
  std::shared_ptr<DeviceState> d_;
};

// ---- instance, adapter, surface ---------------------------------------------------

struct SurfaceCapabilities {
  std::vector<TextureFormat> formats{TextureFormat::Bgra8Unorm, TextureFormat::Bgra8UnormSrgb,
                                     TextureFormat::Rgba8Unorm, TextureFormat::Rgba8UnormSrgb};
  std::vector<PresentMode> present_modes{PresentMode::Fifo};
  std::vector<CompositeAlphaMode> alpha_modes{CompositeAlphaMode::Opaque};
  TextureUsages usages =
      TextureUsage::RenderAttachment | TextureUsage::CopyDst | TextureUsage::CopySrc;
};

struct PresentRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// A region of the frame whose pixels are the last presented frame's moved by (dx, dy):
// the part of (x0, y0)-(x1, y1) that stays inside it after the move (a scroll).
struct PresentMove {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int64_t dx = 0, dy = 0;
};

// What a surface hands to its sink on present. The rects are clipped to the
// frame; an empty list means the whole frame. With a move, the region moved is
// shown too: a sink still showing the last frame may move its pixels, any other
// shows the whole region (x0, y0)-(x1, y1) like the rects.
struct PresentFrame {
  std::span<const uint8_t> rgba;  // premultiplied RGBA8, width*4 bytes per row
  uint32_t width = 0, height = 0;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Opaque;
  std::span<const PresentRect> rects;
  std::optional<PresentMove> moved;  // only with rects
  // The pixels are the memory the sink lent (LentPixels): already where they are shown,
  // with any move done, in the byte order it asked for.
  bool in_place = false;
};
using PresentSink = std::function<void(const PresentFrame&)>;

struct SurfaceConfiguration {
  TextureUsages usage = TextureUsage::RenderAttachment;
  TextureFormat format = TextureFormat::Bgra8Unorm;
  uint32_t width = 0, height = 0;
  PresentMode present_mode = PresentMode::Fifo;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
};

enum class SurfaceStatus : uint8_t { Success, Outdated, Lost, Timeout };

struct SurfaceTexture {
  Texture texture;
  SurfaceStatus status = SurfaceStatus::Success;
  bool suboptimal = false;
};

struct SurfaceState;
class Adapter;

class Surface {
 public:
  Surface() = default;
  SurfaceCapabilities get_capabilities(const Adapter& adapter) const;
  std::optional<SurfaceConfiguration> get_default_config(const Adapter& adapter, uint32_t width,
                                                         uint32_t height) const;
  // Invalid configurations raise a validation error on the device.
  void configure(const Device& device, const SurfaceConfiguration& config) const;
  std::optional<SurfaceConfiguration> configuration() const;
  // Outdated when not configured. A configured surface hands out two textures in
  // turn; each keeps the pixels it last held (zero when new, after a configure).
  SurfaceTexture get_current_texture() const;
  // Hands the acquired texture to the sink and releases it; `moved` is passed on with
  // a list of rects (see PresentFrame).
  void present(std::span<const PresentRect> rects = {},
               std::optional<PresentMove> moved = std::nullopt) const;
  // Marks the surface lost or outdated so the next acquire reports it (for tests).
  void set_next_status(SurfaceStatus status) const;

  explicit operator bool() const { return d_ != nullptr; }
  std::shared_ptr<SurfaceState> d_;
};

struct DeviceDescriptor {
  std::string label;
  Features required_features = 0;
  Limits required_limits;
};

struct AdapterInfo {
  std::string name = "zav cpu";
  bool fallback = true;
};

class Adapter {
 public:
  Features features() const { return features_; }
  Limits limits() const { return Limits{}; }
  AdapterInfo info() const { return {}; }
  // Fails with a text when a feature or limit is beyond the adapter's.
  std::optional<Device> request_device(const DeviceDescriptor& desc,
                                       std::string* error = nullptr) const;

  Features features_ = Feature::All;
};

struct InstanceDescriptor {
  Features adapter_features = Feature::All;  // what the adapter offers
  bool no_adapter = false;                   // no adapter at all (for tests)
  // What every surface of this instance offers, in place of its target's (for tests).
  std::optional<SurfaceCapabilities> surface_capabilities;
};

struct RequestAdapterOptions {
  bool force_fallback_adapter = false;
  const Surface* compatible_surface = nullptr;
};

// Memory a window lends its surface for the textures' pixels: its own buffer of the
// screen, width*4 bytes a row, so that a frame drawn there is shown without a copy.
// `key` names the buffer: the same key is the same memory, still holding what was
// drawn into it.
struct LentPixels {
  uint8_t* pixels = nullptr;
  uint32_t width = 0, height = 0;
  bool bgra = false;  // pixels lie as B, G, R, A
  const void* key = nullptr;
};
// Asked at each acquire; none (or another size than configured): the texture has
// memory of its own.
using SurfaceLender = std::function<std::optional<LentPixels>()>;

struct SurfaceTarget {
  PresentSink sink;
  SurfaceCapabilities capabilities;
  SurfaceLender lender;
};

class Instance {
 public:
  explicit Instance(InstanceDescriptor desc = {}) : desc_(desc) {}
  std::optional<Adapter> request_adapter(const RequestAdapterOptions& options = {}) const;
  Surface create_surface(SurfaceTarget target) const;

 private:
  InstanceDescriptor desc_;
};

}  // namespace zav::gpu

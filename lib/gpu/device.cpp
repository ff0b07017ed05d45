/*
 * Implements a GPU device that runs entirely in CPU memory. Textures and buffers are byte vectors,
 * and queue writes, texture copies and submitted command lists run at once on the calling thread
 * while holding the device's exec mutex. Each create call that validates still returns an object
 * when validation fails; the object stays invalid, and the message goes through
 * DeviceState::report to the innermost matching error scope or else to the uncaptured-error
 * callback. Map results and work-done callbacks are queued with DeviceState::defer and run only
 * inside Device::poll. Buffer mapping moves through Unmapped, Pending and Mapped, and a generation
 * counter lets unmap or destroy cancel a pending map.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "gpu/gpu_internal.h"

namespace zav::gpu {

// Nanoseconds on the steady clock, so values only go up and are useful for intervals, not
// wall-clock time.
uint64_t monotonic_ns() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// ---- names ----------------------------------------------------------------------

bool is_srgb(TextureFormat f) {
  return f == TextureFormat::Rgba8UnormSrgb || f == TextureFormat::Bgra8UnormSrgb;
}
bool is_bgra(TextureFormat f) {
  return f == TextureFormat::Bgra8Unorm || f == TextureFormat::Bgra8UnormSrgb;
}
// Maps each sRGB format to its linear twin with the same byte order; non-sRGB formats come back
// unchanged.
TextureFormat without_srgb(TextureFormat f) {
  switch (f) {
    case TextureFormat::Rgba8UnormSrgb:
      return TextureFormat::Rgba8Unorm;
    case TextureFormat::Bgra8UnormSrgb:
      return TextureFormat::Bgra8Unorm;
    default:
      return f;
  }
}
const char* format_name(TextureFormat f) {
  switch (f) {
    case TextureFormat::Rgba8Unorm:
      return "rgba8unorm";
    case TextureFormat::Rgba8UnormSrgb:
      return "rgba8unorm-srgb";
    case TextureFormat::Bgra8Unorm:
      return "bgra8unorm";
    case TextureFormat::Bgra8UnormSrgb:
      return "bgra8unorm-srgb";
  }
  return "?";
}
const char* map_status_text(MapStatus s) {
  switch (s) {
    case MapStatus::Success:
      return "success";
    case MapStatus::ValidationError:
      return "the map request was invalid";
    case MapStatus::Aborted:
      return "the buffer was unmapped before the mapping completed";
    case MapStatus::DeviceLost:
      return "the device is lost";
    case MapStatus::Unmapped:
      return "the buffer is not mapped";
  }
  return "?";
}
const char* present_mode_name(PresentMode m) {
  switch (m) {
    case PresentMode::AutoVsync:
      return "AutoVsync";
    case PresentMode::AutoNoVsync:
      return "AutoNoVsync";
    case PresentMode::Fifo:
      return "Fifo";
    case PresentMode::FifoRelaxed:
      return "FifoRelaxed";
    case PresentMode::Immediate:
      return "Immediate";
    case PresentMode::Mailbox:
      return "Mailbox";
  }
  return "?";
}
const char* alpha_mode_name(CompositeAlphaMode m) {
  switch (m) {
    case CompositeAlphaMode::Auto:
      return "Auto";
    case CompositeAlphaMode::Opaque:
      return "Opaque";
    case CompositeAlphaMode::PreMultiplied:
      return "PreMultiplied";
    case CompositeAlphaMode::PostMultiplied:
      return "PostMultiplied";
    case CompositeAlphaMode::Inherit:
      return "Inherit";
  }
  return "?";
}

// Wraps labels in double quotes so an empty label still shows up as "" in error messages.
static std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// ---- device state ---------------------------------------------------------------

void DeviceState::report(ErrorType type, std::string message) {
  // The callback is copied under the lock and called after it is released, so the callback may
  // call back into the device without deadlocking.
  ErrorCallback cb;
  {
    std::lock_guard lock(mu);
    if (lost) return;  // a lost device reports nothing more
    // Walks the scopes from the most recently pushed one, so the innermost scope whose filter
    // matches captures the error and outer scopes never see it.
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
      // The filter and error type are compared by their underlying values, so the two enums must
      // keep matching numbers.
      if (static_cast<uint8_t>(it->filter) == static_cast<uint8_t>(type)) {
        // A scope keeps only its first error; later errors for that scope are dropped, not
        // forwarded to the callback.
        if (!it->error) it->error = Error{type, std::move(message)};
        return;
      }
    }
    cb = uncaptured;
  }
  if (cb) cb(Error{type, std::move(message)});
}

// Queued functions run on the next Device::poll, never inside the call that queued them.
void DeviceState::defer(std::function<void()> fn) {
  std::lock_guard lock(mu);
  due.push_back(std::move(fn));
}

bool DeviceState::is_lost() {
  std::lock_guard lock(mu);
  return lost;
}

// Marks the device lost exactly once; later calls return early, so the lost callback fires at most
// once.
void DeviceState::lose(DeviceLostReason reason, const std::string& message) {
  LostCallback cb;
  {
    std::lock_guard lock(mu);
    if (lost) return;
    lost = true;
    // The callback is moved out and cleared under the lock, then invoked outside it, so the
    // callback can safely query or use the device.
    cb = std::move(lost_callback);
    lost_callback = nullptr;
  }
  if (cb) cb(reason, message);
}

// ---- textures -----------------------------------------------------------------

bool Texture::valid() const { return d_ && d_->valid && !d_->destroyed; }
uint32_t Texture::width() const { return d_ ? d_->desc.size.width : 0; }
uint32_t Texture::height() const { return d_ ? d_->desc.size.height : 0; }
TextureFormat Texture::format() const { return d_ ? d_->desc.format : TextureFormat::Rgba8Unorm; }
TextureUsages Texture::usage() const { return d_ ? d_->desc.usage : 0; }
const std::string& Texture::label() const {
  static const std::string empty;
  return d_ ? d_->desc.label : empty;
}
// Lent memory, when set, takes precedence over the texture's own vector; a destroyed or invalid
// texture yields an empty span.
std::span<uint8_t> Texture::pixels() const {
  if (!valid()) return {};
  if (d_->lent) return {d_->lent, d_->lent_size};
  return {d_->rgba.data(), d_->rgba.size()};
}
bool Texture::bgra_memory() const { return d_ && d_->bgra_memory; }
TextureView Texture::create_view(std::string label) const {
  TextureView v;
  v.texture = *this;
  v.label = std::move(label);
  return v;
}
// Clears lent memory too and frees the pixel storage, so pixels() on a destroyed texture returns
// nothing and valid() turns false.
void Texture::destroy() const {
  if (!d_) return;
  d_->destroyed = true;
  d_->lent = nullptr;
  d_->lent_size = 0;
  d_->rgba.clear();
  d_->rgba.shrink_to_fit();
}

// ---- buffers --------------------------------------------------------------------

bool Buffer::valid() const {
  // The valid flag is set once at creation, so only the destroyed flag needs the buffer mutex.
  if (!d_ || !d_->valid) return false;
  std::lock_guard lock(d_->mu);
  return !d_->destroyed;
}
uint64_t Buffer::size() const { return d_ ? d_->desc.size : 0; }
BufferUsages Buffer::usage() const { return d_ ? d_->desc.usage : 0; }
const std::string& Buffer::label() const {
  static const std::string empty;
  return d_ ? d_->desc.label : empty;
}
std::span<const uint8_t> Buffer::contents() const {
  if (!d_) return {};
  return {d_->bytes.data(), d_->bytes.size()};
}

// Validates the request and moves the buffer to Pending at once; the outcome is delivered through
// a deferred task during a later poll.
void Buffer::map_async(MapMode mode, uint64_t offset, uint64_t size, MapCallback callback) const {
  if (!d_) return;
  auto dev = d_->device.lock();
  // Captures by reference but is only called before map_async returns. With a live device the
  // callback is deferred to poll; without one it runs synchronously, because there is nothing left
  // to poll.
  auto fire_later = [&](MapStatus status) {
    if (dev) {
      dev->defer([callback, status] {
        if (callback) callback(status);
      });
    } else if (callback) {
      callback(status);
    }
  };
  if (!dev || dev->is_lost()) {
    fire_later(MapStatus::DeviceLost);
    return;
  }
  std::string problem;
  uint64_t generation = 0;
  {
    std::lock_guard lock(d_->mu);
    // A size of zero means "to the end of the buffer". Example: a 64-byte buffer mapped at offset
    // 8 with size 0 gets size 56, which then passes the multiple-of-4 check.
    if (size == 0 && offset <= d_->desc.size) size = d_->desc.size - offset;
    if (!d_->valid || d_->destroyed) {
      problem = "the buffer is invalid or destroyed";
    } else if (d_->state != MapState::Unmapped) {
      problem = "the buffer is already mapped or has a mapping pending";
    } else if (mode == MapMode::Read && !(d_->desc.usage & BufferUsage::MapRead)) {
      problem = "the buffer was not made with the MAP_READ usage";
    } else if (mode == MapMode::Write && !(d_->desc.usage & BufferUsage::MapWrite)) {
      problem = "the buffer was not made with the MAP_WRITE usage";
    } else if (offset % 8 != 0 || size % 4 != 0) {
      problem = "the map offset must be a multiple of 8 and the size a multiple of 4";
    } else if (offset > d_->desc.size || size > d_->desc.size - offset) {
      problem = "the map range is outside the buffer";
    } else {
      d_->state = MapState::Pending;
      d_->mode = mode;
      d_->map_offset = offset;
      d_->map_size = size;
      // Records the generation at request time; unmap and destroy bump it, which lets the deferred
      // task tell that the map was cancelled.
      generation = d_->generation;
    }
  }
  if (!problem.empty()) {
    dev->report(ErrorType::Validation,
                "map_async on buffer " + quoted(d_->desc.label) + ": " + problem);
    fire_later(MapStatus::ValidationError);
    return;
  }
  auto data = d_;
  std::weak_ptr<DeviceState> weak = dev;
  // The task holds the buffer data strongly but the device only weakly, so a pending map does not
  // keep a dropped device alive.
  dev->defer([data, generation, callback, weak] {
    MapStatus status = MapStatus::Success;
    auto d = weak.lock();
    {
      std::lock_guard lock(data->mu);
      // A bumped generation or a state other than Pending means unmap or destroy ran in between,
      // so the map reports Aborted and leaves the state alone.
      if (data->generation != generation || data->state != MapState::Pending) {
        status = MapStatus::Aborted;
      } else if (!d || d->is_lost()) {
        data->state = MapState::Unmapped;
        status = MapStatus::DeviceLost;
      } else {
        data->state = MapState::Mapped;
      }
    }
    if (callback) callback(status);
  });
}

// Offsets are absolute within the buffer, not relative to the mapped window. Example: a map of
// offset 8 and size 16 ends at 24; get_mapped_range(16, 0) returns bytes 16 to 24, and offset 4
// fails.
std::span<uint8_t> Buffer::get_mapped_range(uint64_t offset, uint64_t size) const {
  if (!d_) return {};
  std::string problem;
  {
    std::lock_guard lock(d_->mu);
    if (d_->state != MapState::Mapped) {
      problem = "the buffer is not mapped";
    } else {
      uint64_t end_of_map = d_->map_offset + d_->map_size;
      if (size == 0 && offset <= end_of_map) size = end_of_map - offset;
      if (offset < d_->map_offset || offset > end_of_map || size > end_of_map - offset) {
        problem = "the range is outside the mapped range";
      } else {
        // Returns straight into the buffer's byte vector while the mutex is held only for the
        // check; the span stays usable until unmap or destroy.
        return {d_->bytes.data() + offset, size_t(size)};
      }
    }
  }
  // Errors are reported only if the device still exists; either way the caller gets an empty span.
  if (auto dev = d_->device.lock())
    dev->report(ErrorType::Validation,
                "get_mapped_range on buffer " + quoted(d_->desc.label) + ": " + problem);
  return {};
}

// Also cancels a pending map, because the deferred task sees a changed generation and reports
// Aborted.
void Buffer::unmap() const {
  if (!d_) return;
  std::lock_guard lock(d_->mu);
  d_->state = MapState::Unmapped;
  d_->generation++;
}

bool Buffer::is_mapped() const {
  if (!d_) return false;
  std::lock_guard lock(d_->mu);
  return d_->state == MapState::Mapped;
}

// Bumping the generation aborts any pending map, and freeing the bytes makes contents() return an
// empty span.
void Buffer::destroy() const {
  if (!d_) return;
  std::lock_guard lock(d_->mu);
  d_->destroyed = true;
  d_->state = MapState::Unmapped;
  d_->generation++;
  d_->bytes.clear();
  d_->bytes.shrink_to_fit();
}

bool QuerySet::valid() const { return d_ && d_->valid; }
uint32_t QuerySet::count() const { return d_ ? d_->desc.count : 0; }

// ---- draw context ------------------------------------------------------------------

static const BindGroupEntry* find_entry(const std::vector<BindGroup>& groups, uint32_t group,
                                        uint32_t binding) {
  // An out-of-range group or an unset group yields null. Within a group the first entry with the
  // binding wins.
  if (group >= groups.size() || !groups[group].desc) return nullptr;
  for (const auto& e : groups[group].desc->entries)
    if (e.binding == binding) return &e;
  return nullptr;
}

// A size of zero means the rest of the buffer, and any size is clamped to what the buffer holds.
// Example: 64 bytes, offset 16 and size 0 give 48 bytes; size 100 is also cut to 48.
std::span<const uint8_t> DrawContext::buffer(uint32_t group, uint32_t binding) const {
  const BindGroupEntry* e = find_entry(bind_groups, group, binding);
  if (!e || !e->buffer) return {};
  auto all = e->buffer.contents();
  // An offset past the end gives an empty span instead of an out-of-range subspan.
  if (e->offset > all.size()) return {};
  uint64_t size = e->size ? e->size : all.size() - e->offset;
  size = std::min<uint64_t>(size, all.size() - e->offset);
  return all.subspan(size_t(e->offset), size_t(size));
}
const TextureView* DrawContext::texture(uint32_t group, uint32_t binding) const {
  const BindGroupEntry* e = find_entry(bind_groups, group, binding);
  return e && e->view ? &e->view : nullptr;
}
const SamplerDescriptor* DrawContext::sampler(uint32_t group, uint32_t binding) const {
  const BindGroupEntry* e = find_entry(bind_groups, group, binding);
  return e && e->sampler ? e->sampler.desc.get() : nullptr;
}

// Clamps to [0, 1] and rounds to nearest, so 0.5 becomes lround(127.5) = 128. NaN fails the v > 0
// test and becomes 0.
static uint8_t unit_to_byte(double v) {
  if (!(v > 0.0)) return 0;  // NaN and negatives
  if (v >= 1.0) return 255;
  return uint8_t(std::lround(v * 255.0));
}

// Turns a per-pixel function into a fragment program that fills ctx.pixels row by row, four bytes
// per pixel in the order of the four returned channels.
FragmentProgram per_pixel(PixelShader shade) {
  return [shade = std::move(shade)](DrawContext& ctx) {
    for (uint32_t y = 0; y < ctx.height; ++y) {
      // Rows are packed at width * 4 bytes with no padding, so ctx.pixels must hold at least width
      // * height * 4 bytes.
      uint8_t* row = ctx.pixels.data() + size_t(y) * ctx.width * 4;
      for (uint32_t x = 0; x < ctx.width; ++x) {
        // The shader is sampled at pixel centres, so pixel (0, 0) is shaded at (0.5, 0.5).
        auto c = shade(ctx, float(x) + 0.5f, float(y) + 0.5f);
        for (int i = 0; i < 4; ++i) row[x * 4 + i] = unit_to_byte(c[i]);
      }
    }
  };
}

// ---- device ---------------------------------------------------------------------

const std::string& Device::label() const { return d_->label; }
Features Device::features() const { return d_->features; }
const Limits& Device::limits() const { return d_->limits; }
Queue Device::queue() const {
  Queue q;
  q.d_ = d_;
  return q;
}

// On failure the texture still carries its descriptor but stays invalid, so later uses fail their
// own validity checks.
Texture Device::create_texture(const TextureDescriptor& desc) const {
  Texture t;
  t.d_ = std::make_shared<TextureData>();
  t.d_->desc = desc;
  const uint32_t max = d_->limits.max_texture_dimension_2d;
  std::string problem;
  if (desc.size.width == 0 || desc.size.height == 0 || desc.size.width > max ||
      desc.size.height > max) {
    problem = "size " + std::to_string(desc.size.width) + "x" + std::to_string(desc.size.height) +
              " is outside 1.." + std::to_string(max) + " on a side";
  } else if (desc.size.depth_or_array_layers != 1) {
    problem = "only single-layer 2D textures are supported";
  } else if (desc.mip_level_count != 1 || desc.sample_count != 1) {
    problem = "only one mip level and one sample are supported";
  } else if (desc.usage == 0) {
    problem = "the usage is empty";
  }
  if (!problem.empty()) {
    d_->report(ErrorType::Validation, "create_texture " + quoted(desc.label) + ": " + problem);
    return t;
  }
  try {
    // Storage is zero-filled RGBA at four bytes per texel; an allocation failure becomes an
    // OutOfMemory error instead of an exception.
    t.d_->rgba.assign(size_t(desc.size.width) * desc.size.height * 4, 0);
  } catch (const std::bad_alloc&) {
    d_->report(ErrorType::OutOfMemory, "create_texture " + quoted(desc.label) + ": out of memory");
    return t;
  }
  t.d_->valid = true;
  return t;
}

Buffer Device::create_buffer(const BufferDescriptor& desc) const {
  Buffer b;
  b.d_ = std::make_shared<BufferData>();
  b.d_->desc = desc;
  // The buffer keeps only a weak link to the device, which map_async and get_mapped_range lock
  // before using.
  b.d_->device = d_;
  std::string problem;
  const BufferUsages u = desc.usage;
  if (desc.size > d_->limits.max_buffer_size) {
    problem = "size " + std::to_string(desc.size) + " is above the limit " +
              std::to_string(d_->limits.max_buffer_size);
  } else if (u == 0) {
    problem = "the usage is empty";
  } else if ((u & BufferUsage::MapRead) && (u & ~(BufferUsage::MapRead | BufferUsage::CopyDst))) {
    problem = "MAP_READ may only be combined with COPY_DST";
  } else if ((u & BufferUsage::MapWrite) && (u & ~(BufferUsage::MapWrite | BufferUsage::CopySrc))) {
    problem = "MAP_WRITE may only be combined with COPY_SRC";
  } else if (desc.mapped_at_creation && desc.size % 4 != 0) {
    problem = "a buffer mapped at creation needs a size that is a multiple of 4";
  }
  if (!problem.empty()) {
    d_->report(ErrorType::Validation, "create_buffer " + quoted(desc.label) + ": " + problem);
    return b;
  }
  try {
    b.d_->bytes.assign(size_t(desc.size), 0);
  } catch (const std::bad_alloc&) {
    d_->report(ErrorType::OutOfMemory, "create_buffer " + quoted(desc.label) + ": out of memory");
    return b;
  }
  b.d_->valid = true;
  // Mapping at creation gives a write mapping of the whole buffer, even without the MAP_WRITE
  // usage, and needs no poll.
  if (desc.mapped_at_creation) {
    b.d_->state = MapState::Mapped;
    b.d_->mode = MapMode::Write;
    b.d_->map_offset = 0;
    b.d_->map_size = desc.size;
  }
  return b;
}

Sampler Device::create_sampler(const SamplerDescriptor& desc) const {
  Sampler s;
  s.desc = std::make_shared<const SamplerDescriptor>(desc);
  // Negated comparisons make a NaN clamp fail as well: NaN >= 0 is false.
  if (!(desc.lod_min_clamp >= 0.0f) || !(desc.lod_max_clamp >= desc.lod_min_clamp) ||
      desc.max_anisotropy < 1)
    d_->report(ErrorType::Validation, "create_sampler " + quoted(desc.label) +
                                          ": invalid level-of-detail clamp or anisotropy");
  return s;
}

QuerySet Device::create_query_set(const QuerySetDescriptor& desc) const {
  QuerySet q;
  q.d_ = std::make_shared<QuerySetData>();
  q.d_->desc = desc;
  // The TimestampQuery feature is checked before the count, so a device without it reports only
  // the feature error.
  if (!(d_->features & Feature::TimestampQuery)) {
    d_->report(ErrorType::Validation,
               "create_query_set " + quoted(desc.label) + ": timestamp queries are not enabled");
    return q;
  }
  if (desc.count == 0 || desc.count > 4096) {
    d_->report(ErrorType::Validation,
               "create_query_set " + quoted(desc.label) + ": count must be 1..4096");
    return q;
  }
  q.d_->values.assign(desc.count, 0);
  q.d_->valid = true;
  return q;
}

ShaderModule Device::create_shader_module(const ShaderModuleDescriptor& desc) const {
  ShaderModule m;
  m.desc = std::make_shared<const ShaderModuleDescriptor>(desc);
  return m;
}

BindGroupLayout Device::create_bind_group_layout(const BindGroupLayoutDescriptor& desc) const {
  BindGroupLayout l;
  l.desc = std::make_shared<const BindGroupLayoutDescriptor>(desc);
  // Compares every pair, so a binding listed three times reports three errors; the layout is
  // returned either way.
  for (size_t i = 0; i < desc.entries.size(); ++i)
    for (size_t j = i + 1; j < desc.entries.size(); ++j)
      if (desc.entries[i].binding == desc.entries[j].binding)
        d_->report(ErrorType::Validation,
                   "create_bind_group_layout " + quoted(desc.label) + ": binding " +
                       std::to_string(desc.entries[i].binding) + " appears twice");
  return l;
}

PipelineLayout Device::create_pipeline_layout(const PipelineLayoutDescriptor& desc) const {
  PipelineLayout l;
  l.desc = std::make_shared<const PipelineLayoutDescriptor>(desc);
  return l;
}

BindGroup Device::create_bind_group(const BindGroupDescriptor& desc) const {
  BindGroup g;
  g.desc = std::make_shared<const BindGroupDescriptor>(desc);
  // Each failure returns a copy of the group while ok is still false.
  auto fail = [&](const std::string& problem) {
    d_->report(ErrorType::Validation, "create_bind_group " + quoted(desc.label) + ": " + problem);
    return g;
  };
  if (!desc.layout) return fail("no layout");
  const auto& want = desc.layout.desc->entries;
  // Equal counts plus a lookup for every layout binding ensure that each layout binding has an
  // entry. If an entry's binding is listed twice, the last one is used.
  if (want.size() != desc.entries.size())
    return fail("the entries do not match the layout's " + std::to_string(want.size()) +
                " bindings");
  for (const auto& w : want) {
    const BindGroupEntry* e = nullptr;
    for (const auto& c : desc.entries)
      if (c.binding == w.binding) e = &c;
    std::string b = "binding " + std::to_string(w.binding);
    if (!e) return fail(b + " is missing");
    switch (w.type) {
      case BindingType::UniformBuffer: {
        if (!e->buffer.valid()) return fail(b + " needs a valid buffer");
        if (!(e->buffer.usage() & BufferUsage::Uniform))
          return fail(b + ": the buffer lacks the UNIFORM usage");
        // A size of zero means the rest of the buffer; std::min keeps the subtraction from
        // wrapping when the offset is too large, and the next check rejects that case. Example: a
        // 256-byte buffer at offset 64 gives 192, which fails a min_binding_size of 256.
        uint64_t size =
            e->size ? e->size : e->buffer.size() - std::min(e->offset, e->buffer.size());
        if (e->offset > e->buffer.size() || size > e->buffer.size() - e->offset)
          return fail(b + ": the range is outside the buffer");
        if (size < w.min_binding_size) return fail(b + ": the buffer range is too small");
        break;
      }
      case BindingType::Texture:
        if (!e->view.valid()) return fail(b + " needs a valid texture view");
        if (!(e->view.texture.usage() & TextureUsage::TextureBinding))
          return fail(b + ": the texture lacks the TEXTURE_BINDING usage");
        break;
      case BindingType::Sampler:
        if (!e->sampler) return fail(b + " needs a sampler");
        break;
    }
  }
  g.ok = true;
  return g;
}

RenderPipeline Device::create_render_pipeline(const RenderPipelineDescriptor& desc) const {
  auto d = std::make_shared<RenderPipelineDescriptor>(desc);
  RenderPipeline p;
  // A ready-made program skips compilation entirely; otherwise the module is compiled with the
  // device's current compiler.
  if (!d->program) {
    ShaderCompiler compiler;
    {
      std::lock_guard lock(d_->mu);
      // The compiler is copied under the device mutex and run outside it, so a concurrent
      // set_shader_compiler cannot change it mid-call.
      compiler = d_->compiler;
    }
    std::string problem;
    if (!d->module) {
      problem = "no shader module and no program";
    } else if (!compiler) {
      problem = "this device has no shader compiler";
    } else {
      CompiledProgram c =
          compiler(d->module.desc->code, d->vertex_entry, d->fragment_entry, d->layout);
      if (!c.error.empty() || !c.program)
        problem = c.error.empty() ? "the shader compiler gave no program" : c.error;
      else
        d->program = std::move(c.program);
    }
    if (!problem.empty()) {
      // On failure the pipeline keeps its descriptor but ok stays false.
      p.desc = d;
      d_->report(ErrorType::Validation,
                 "create_render_pipeline " + quoted(desc.label) + ": " + problem);
      return p;
    }
  }
  p.desc = d;
  p.ok = true;
  return p;
}

CommandEncoder Device::create_command_encoder(std::string label) const {
  CommandEncoder e;
  e.s_ = std::make_shared<CommandEncoder::State>();
  e.s_->device = d_;
  e.s_->label = std::move(label);
  return e;
}

void Device::set_shader_compiler(ShaderCompiler compiler) const {
  std::lock_guard lock(d_->mu);
  d_->compiler = std::move(compiler);
}
void Device::set_uncaptured_error_callback(ErrorCallback callback) const {
  std::lock_guard lock(d_->mu);
  d_->uncaptured = std::move(callback);
}
void Device::set_device_lost_callback(LostCallback callback) const {
  std::lock_guard lock(d_->mu);
  d_->lost_callback = std::move(callback);
}
void Device::push_error_scope(ErrorFilter filter) const {
  std::lock_guard lock(d_->mu);
  d_->scopes.push_back({filter, std::nullopt});
}
// Popping with no open scope returns a Validation error instead of nullopt. A scope that caught
// nothing returns nullopt.
std::optional<Error> Device::pop_error_scope() const {
  std::lock_guard lock(d_->mu);
  if (d_->scopes.empty())
    return Error{ErrorType::Validation, "pop_error_scope: no error scope is open"};
  auto e = std::move(d_->scopes.back().error);
  d_->scopes.pop_back();
  return e;
}

// The wait flag is ignored, because all work already ran at submit time; only the deferred
// callbacks are left to run.
PollResult Device::poll(bool /*wait*/) const {
  std::vector<std::function<void()>> due;
  bool lost;
  {
    std::lock_guard lock(d_->mu);
    // The queue is swapped out under the lock and run outside it, so callbacks may queue more
    // work; that work waits for the next poll.
    due.swap(d_->due);
    lost = d_->lost;
  }
  // Deferred callbacks still run on a lost device, which is how pending maps get their DeviceLost
  // status.
  for (auto& fn : due) fn();
  PollResult r;
  if (lost) r.error = "the device is lost";
  return r;
}

void Device::destroy() const { d_->lose(DeviceLostReason::Destroyed, "the device was destroyed"); }
void Device::lose(const std::string& message) const {
  d_->lose(DeviceLostReason::Unknown, message);
}
bool Device::is_lost() const { return d_->is_lost(); }

// ---- queue ------------------------------------------------------------------------

void Queue::write_buffer(const Buffer& buffer, uint64_t offset,
                         std::span<const uint8_t> data) const {
  // The checks run in this order, so only the first problem found is reported.
  std::string problem;
  if (!buffer.valid()) {
    problem = "the buffer is invalid or destroyed";
  } else if (!(buffer.usage() & BufferUsage::CopyDst)) {
    problem = "the buffer lacks the COPY_DST usage";
  } else if (offset % 4 != 0 || data.size() % 4 != 0) {
    problem = "offset and size must be multiples of 4";
  } else if (offset > buffer.size() || data.size() > buffer.size() - offset) {
    problem = "the write is outside the buffer";
  } else if (buffer.is_mapped()) {
    problem = "the buffer is mapped";
  }
  if (!problem.empty()) {
    d_->report(ErrorType::Validation, "write_buffer " + quoted(buffer.label()) + ": " + problem);
    return;
  }
  // A lost device skips the copy silently, matching report, which is already silent once lost.
  if (d_->is_lost()) return;
  // The exec mutex serialises this copy with writes, texture copies and submitted commands from
  // other threads.
  std::lock_guard lock(d_->exec);
  // An empty span may carry a null pointer, so memcpy is skipped for it.
  if (!data.empty()) std::memcpy(buffer.d_->bytes.data() + offset, data.data(), data.size());
}

// Shared by write_texture and buffer/texture copies: checks a linear layout
// against a byte count and returns the problem, if any.
std::string check_linear_layout(const TexelCopyBufferLayout& layout, Extent3d size,
                                uint64_t available, bool need_256) {
  // Texels are four bytes, so one tightly packed row is width * 4 bytes.
  const uint64_t row_bytes = uint64_t(size.width) * 4;
  if (size.depth_or_array_layers != 1) return "only one layer can be copied";
  if (size.height > 1 && !layout.bytes_per_row)
    return "bytes_per_row is needed for more than one row";
  // bytes_per_row may be omitted only for a single row, and it then defaults to the packed row
  // size. The multiple-of-256 rule applies only when the caller gives a value.
  uint64_t bpr = layout.bytes_per_row ? *layout.bytes_per_row : row_bytes;
  if (layout.bytes_per_row && need_256 && bpr % 256 != 0)
    return "bytes_per_row (" + std::to_string(bpr) + ") must be a multiple of 256";
  if (bpr < row_bytes)
    return "bytes_per_row (" + std::to_string(bpr) + ") is less than a row's " +
           std::to_string(row_bytes) + " bytes";
  if (layout.offset % 4 != 0) return "the buffer offset must be a multiple of 4";
  // Empty copies pass once the layout fields are valid, without checking the offset against the
  // available bytes.
  if (size.width == 0 || size.height == 0) return {};
  // The last row needs only its packed bytes, not a full stride. Example: width 10, height 3 and
  // bytes_per_row 256 need 256 * 2 + 40 = 552 bytes.
  const uint64_t span = bpr * (size.height - 1) + row_bytes;  // at most 2^45: no overflow
  if (layout.offset > available || span > available - layout.offset)
    return "the copy needs " + std::to_string(span) + " bytes from offset " +
           std::to_string(layout.offset) + " but only " + std::to_string(available) + " are there";
  uint64_t needed = layout.offset + span;
  if (needed > available)
    return "the copy needs " + std::to_string(needed) + " bytes but only " +
           std::to_string(available) + " are there";
  return {};
}

std::string check_texture_region(const TexelCopyTexture& t, Extent3d size) {
  if (!t.texture.valid()) return "the texture is invalid or destroyed";
  if (t.mip_level != 0) return "mip level " + std::to_string(t.mip_level) + " does not exist";
  if (t.origin.z != 0 || size.depth_or_array_layers != 1) return "only layer 0 exists";
  // The sums are widened to 64 bits so a large origin plus size cannot wrap past the texture's
  // size.
  if (uint64_t(t.origin.x) + size.width > t.texture.width() ||
      uint64_t(t.origin.y) + size.height > t.texture.height())
    return "the region is outside the " + std::to_string(t.texture.width()) + "x" +
           std::to_string(t.texture.height()) + " texture";
  return {};
}

// Moves rows between a texture and linear bytes, swapping red and blue for BGRA formats.
void copy_rows(const Texture& tex, Origin3d origin, Extent3d size, uint8_t* linear, uint64_t bpr,
               bool to_texture) {
  // A swap is needed only when the format's byte order differs from how the texture's memory is
  // laid out. The swap is applied to the destination after the copy, so it works in both
  // directions.
  const bool swap = is_bgra(tex.format()) != tex.bgra_memory();
  uint8_t* pix = tex.pixels().data();
  const size_t stride = size_t(tex.width()) * 4;
  for (uint32_t y = 0; y < size.height; ++y) {
    uint8_t* t = pix + (size_t(origin.y) + y) * stride + size_t(origin.x) * 4;
    uint8_t* l = linear + bpr * y;
    uint8_t* dst = to_texture ? t : l;
    const uint8_t* src = to_texture ? l : t;
    std::memcpy(dst, src, size_t(size.width) * 4);
    if (swap)
      for (uint32_t x = 0; x < size.width; ++x) std::swap(dst[x * 4], dst[x * 4 + 2]);
  }
}

// The texture region is checked first, then the COPY_DST usage, then the data layout, and the
// first problem is reported.
void Queue::write_texture(const TexelCopyTexture& dst, std::span<const uint8_t> data,
                          const TexelCopyBufferLayout& layout, Extent3d size) const {
  std::string problem = check_texture_region(dst, size);
  if (problem.empty() && !(dst.texture.usage() & TextureUsage::CopyDst))
    problem = "the texture lacks the COPY_DST usage";
  if (problem.empty()) problem = check_linear_layout(layout, size, data.size(), false);
  if (!problem.empty()) {
    d_->report(ErrorType::Validation,
               "write_texture " + quoted(dst.texture.label()) + ": " + problem);
    return;
  }
  if (d_->is_lost() || size.width == 0 || size.height == 0) return;
  std::lock_guard lock(d_->exec);
  uint64_t bpr = layout.bytes_per_row ? *layout.bytes_per_row : uint64_t(size.width) * 4;
  // The const_cast only satisfies copy_rows' signature; with to_texture set, the linear data is
  // only read.
  copy_rows(dst.texture, dst.origin, size, const_cast<uint8_t*>(data.data()) + layout.offset, bpr,
            true);
}

uint64_t Queue::submit(std::vector<CommandBuffer> buffers) const {
  // One counter is shared by all queues, and the returned index advances even when every command
  // buffer is rejected.
  static std::atomic<uint64_t> counter{0};
  uint64_t index = ++counter;
  for (auto& cb : buffers) {
    if (!cb.list) continue;
    std::string problem;
    if (!cb.list->valid)
      problem = "an invalid command buffer was submitted";
    else if (cb.list->submitted)
      problem = "a command buffer was submitted twice";
    for (const auto& b : cb.list->buffers) {
      if (!problem.empty()) break;
      if (!b.valid())
        problem = "buffer " + quoted(b.label()) + " is destroyed";
      else if (std::lock_guard lock(b.d_->mu); b.d_->state != MapState::Unmapped)
        problem = "buffer " + quoted(b.label()) + " is used while mapped";
    }
    for (const auto& t : cb.list->textures) {
      if (!problem.empty()) break;
      if (!t.valid()) problem = "texture " + quoted(t.label()) + " is destroyed";
    }
    // Marked as submitted even when rejected, so sending the same buffer again reports a double
    // submission.
    cb.list->submitted = true;
    if (!problem.empty()) {
      d_->report(ErrorType::Validation, "submit: " + problem);
      continue;
    }
    if (d_->is_lost()) continue;
    std::lock_guard lock(d_->exec);
    // Commands run synchronously in recorded order under the exec mutex, so the work is done when
    // submit returns.
    for (auto& cmd : cb.list->commands) cmd();
  }
  return index;
}

void Queue::on_submitted_work_done(std::function<void()> callback) const {
  // Because work already finished, the callback is simply deferred to the next poll.
  if (callback) d_->defer(std::move(callback));
}

// ---- instance and adapter -------------------------------------------------------------

std::optional<Adapter> Instance::request_adapter(const RequestAdapterOptions&) const {
  // The request options are ignored; only the instance descriptor decides whether an adapter
  // exists and which features it offers.
  if (desc_.no_adapter) return std::nullopt;
  Adapter a;
  a.features_ = desc_.adapter_features;
  return a;
}

std::optional<Device> Adapter::request_device(const DeviceDescriptor& desc,
                                              std::string* error) const {
  auto fail = [&](std::string m) -> std::optional<Device> {
    if (error) *error = std::move(m);
    return std::nullopt;
  };
  // Any required feature bit that the adapter lacks leaves this mask non-zero.
  if (desc.required_features & ~features_)
    return fail("a required feature is not offered by the adapter");
  // Default-constructed limits stand for the adapter's limits, and the device gets these limits,
  // not the requested ones.
  Limits mine;
  if (desc.required_limits.max_texture_dimension_2d > mine.max_texture_dimension_2d)
    return fail("the limit max_texture_dimension_2d of " +
                std::to_string(desc.required_limits.max_texture_dimension_2d) +
                " is above the adapter's " + std::to_string(mine.max_texture_dimension_2d));
  if (desc.required_limits.max_buffer_size > mine.max_buffer_size)
    return fail("the limit max_buffer_size is above the adapter's");
  Device d;
  d.d_ = std::make_shared<DeviceState>();
  d.d_->label = desc.label;
  // The device enables exactly the requested features, not everything the adapter offers.
  d.d_->features = desc.required_features;
  d.d_->limits = mine;
  return d;
}

}  // namespace zav::gpu

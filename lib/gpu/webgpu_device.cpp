/*
 * Loads wgpu-native at run time and uses it for two things: single-triangle shader passes drawn
 * into an RGBA8 target and read back to the caller's memory, and CPU frames presented into an X11
 * window. The library path comes from an environment variable, then set_library_path, then a build
 * default. Device::Impl holds the instance, adapter, device and queue. It caches pipelines by
 * shader text and layout and keeps per-slot textures between passes, all behind one mutex that
 * window surfaces share. Errors gathered through error scopes and device callbacks go into a
 * Recorded that outlives the handles. Without the WebGPU headers, every call fails or returns
 * empty.
 */
#include "gpu/webgpu_device.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#ifdef ZAV_HAVE_WEBGPU_HEADERS
#include <dlfcn.h>

#include "webgpu.h"
#include "wgpu.h"
#endif

namespace zav::gpu::webgpu {

namespace {
// A function-local static, so it exists on first use whatever the order of static initialization.
std::mutex& path_mutex() {
  static std::mutex m;
  return m;
}
// Read and written only under path_mutex.
std::string& chosen_path() {
  static std::string p;
  return p;
}
}  // namespace

// Takes effect at the next library_path call. The environment variable still wins over it, and a
// library already loaded stays loaded.
void set_library_path(std::string path) {
  std::lock_guard lock(path_mutex());
  chosen_path() = std::move(path);
}

// A non-empty environment variable wins, then a path given to set_library_path, then the
// build-time default. Otherwise the result is an empty string, which load_api treats as no library
// known.
std::string library_path() {
  if (const char* env = std::getenv("ZAV_WGPU_LIBRARY"); env && *env) return env;
  {
    std::lock_guard lock(path_mutex());
    if (!chosen_path().empty()) return chosen_path();
  }
#ifdef ZAV_WGPU_LIBRARY_DEFAULT
  return ZAV_WGPU_LIBRARY_DEFAULT;
#else
  return {};
#endif
}

#ifndef ZAV_HAVE_WEBGPU_HEADERS

// Without the headers, open always returns an error, and every method answers with an empty or
// failing value.
struct Device::Impl {
  AdapterDescription adapter;
};

std::variant<std::shared_ptr<Device>, std::string> Device::open() {
  return std::string("zav was built without the WebGPU headers (the wgpu package was not found)");
}
Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Device::~Device() = default;
const AdapterDescription& Device::adapter() const { return impl_->adapter; }
PassResult Device::render(const PassRequest&) { return {false, "no WebGPU device"}; }
std::size_t Device::pipelines() const { return 0; }
std::size_t Device::resident() const { return 0; }
Device::Held Device::held() const { return {}; }
uint64_t Device::uploads() const { return 0; }
void Device::release_slots(std::span<const uint64_t>) {}
void Device::clear_pipelines() {}
// Without the headers, a device reports itself as lost but not destroyed.
bool Device::lost() const { return true; }
bool Device::destroyed() const { return false; }
std::string Device::lost_message() const { return "no WebGPU device"; }
std::vector<std::string> Device::uncaptured_errors() const { return {}; }
std::vector<std::string> Device::take_errors() { return {}; }
void Device::provoke_error() {}
void Device::destroy() {}

struct WindowSurface::Impl {
  std::string format;
};
std::variant<std::unique_ptr<WindowSurface>, std::string> Device::x11_surface(
    std::shared_ptr<Device>, void*, uint64_t) {
  return std::string("zav was built without the WebGPU headers");
}
WindowSurface::WindowSurface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowSurface::~WindowSurface() = default;
const std::string& WindowSurface::format() const { return impl_->format; }
std::optional<std::string> WindowSurface::present(const uint8_t*, uint32_t, uint32_t,
                                                  std::span<const Rect>) {
  return std::string("no WebGPU device");
}
bool WindowSurface::set_low_latency(bool) { return false; }
uint64_t WindowSurface::uploaded() const { return 0; }
uint64_t WindowSurface::presented() const { return 0; }

#else

namespace {

// Every entry point used, looked up by name in the opened library.
// clang-format off
#define ZAV_WGPU_PROCS(X)                                                                              \
  X(wgpuCreateInstance) X(wgpuInstanceRequestAdapter) X(wgpuInstanceProcessEvents)                     \
  X(wgpuInstanceRelease) X(wgpuAdapterGetInfo) X(wgpuAdapterInfoFreeMembers) X(wgpuAdapterHasFeature)  \
  X(wgpuAdapterRequestDevice) X(wgpuAdapterRelease) X(wgpuDeviceGetQueue) X(wgpuDeviceRelease)         \
  X(wgpuDeviceDestroy) X(wgpuDevicePoll) X(wgpuDevicePushErrorScope) X(wgpuDevicePopErrorScope)        \
  X(wgpuDeviceCreateShaderModule) X(wgpuShaderModuleRelease) X(wgpuDeviceCreateBindGroupLayout)       \
  X(wgpuBindGroupLayoutRelease) X(wgpuDeviceCreatePipelineLayout) X(wgpuPipelineLayoutRelease)        \
  X(wgpuDeviceCreateRenderPipeline) X(wgpuRenderPipelineRelease) X(wgpuDeviceCreateBindGroup)         \
  X(wgpuBindGroupRelease) X(wgpuDeviceCreateBuffer) X(wgpuBufferRelease) X(wgpuBufferMapAsync)         \
  X(wgpuBufferGetConstMappedRange) X(wgpuBufferUnmap) X(wgpuDeviceCreateTexture) X(wgpuTextureRelease) \
  X(wgpuTextureCreateView) X(wgpuTextureViewRelease) X(wgpuDeviceCreateSampler) X(wgpuSamplerRelease)  \
  X(wgpuDeviceCreateQuerySet) X(wgpuQuerySetRelease) X(wgpuQueueWriteBuffer) X(wgpuQueueWriteTexture)  \
  X(wgpuQueueSubmit) X(wgpuQueueRelease) X(wgpuDeviceCreateCommandEncoder) X(wgpuCommandEncoderRelease) \
  X(wgpuCommandEncoderBeginRenderPass) X(wgpuCommandEncoderCopyTextureToBuffer)                        \
  X(wgpuCommandEncoderResolveQuerySet) X(wgpuCommandEncoderCopyBufferToBuffer) X(wgpuCommandEncoderFinish) X(wgpuCommandBufferRelease)         \
  X(wgpuRenderPassEncoderSetPipeline) X(wgpuRenderPassEncoderSetBindGroup) X(wgpuRenderPassEncoderDraw) \
  X(wgpuRenderPassEncoderEnd) X(wgpuRenderPassEncoderRelease) X(wgpuInstanceCreateSurface)           \
  X(wgpuSurfaceGetCapabilities) X(wgpuSurfaceCapabilitiesFreeMembers) X(wgpuSurfaceConfigure)         \
  X(wgpuSurfaceGetCurrentTexture) X(wgpuSurfacePresent) X(wgpuSurfaceRelease)                     \
  X(wgpuDeviceGetLimits) X(wgpuGenerateReport)
// clang-format on

struct Api {
  // The dlopen handle. The macro below adds one function pointer per entry point, typed after its
  // declaration in the headers and starting as null.
  void* lib = nullptr;
#define ZAV_WGPU_FIELD(name) decltype(&::name) name = nullptr;
  ZAV_WGPU_PROCS(ZAV_WGPU_FIELD)
#undef ZAV_WGPU_FIELD
};

// The library stays open for the life of the process: callbacks into it may
// still be pending when a device goes away.
std::variant<const Api*, std::string> load_api() {
  static std::mutex mutex;
  // Keyed by path, so two paths give two tables. A table stays loaded once cached: dlclose runs
  // only when a symbol is missing.
  static std::map<std::string, Api> loaded;
  const std::string path = library_path();
  if (path.empty())
    return std::string("no wgpu-native library is known (install the wgpu package)");
  std::lock_guard lock(mutex);
  // A later call with the same path returns the same table without opening the library again.
  if (auto it = loaded.find(path); it != loaded.end()) return &it->second;
  Api api;
  // RTLD_NOW resolves every symbol at load time; RTLD_LOCAL keeps them out of the global namespace
  // for libraries loaded later.
  api.lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!api.lib) {
    const char* e = dlerror();
    // dlerror gives the reason the open failed, or null, which becomes "unknown error".
    return "couldn't load wgpu-native from " + path + ": " + (e ? e : "unknown error");
  }
  std::string missing;
// Every symbol is looked up even after one is missing, but only the first missing name goes into
// the message.
#define ZAV_WGPU_LOAD(name)                                              \
  api.name = reinterpret_cast<decltype(&::name)>(dlsym(api.lib, #name)); \
  if (!api.name && missing.empty()) missing = #name;
  ZAV_WGPU_PROCS(ZAV_WGPU_LOAD)
#undef ZAV_WGPU_LOAD
  if (!missing.empty()) {
    // A library lacking any entry point is closed and not cached, so a later call tries to open it
    // again.
    dlclose(api.lib);
    return path + " lacks " + missing + " (a wgpu-native of another version?)";
  }
  // std::map nodes don't move, so the returned pointer stays valid as more paths are added.
  return &loaded.emplace(path, api).first->second;
}

// The view points into s without copying, so s must outlive the call that uses the view.
WGPUStringView sv(std::string_view s) { return WGPUStringView{s.data(), s.size()}; }

// A null pointer gives an empty string. WGPU_STRLEN marks a null-terminated string; any other
// length is taken as the exact byte count.
std::string str(WGPUStringView s) {
  if (!s.data) return {};
  if (s.length == WGPU_STRLEN) return std::string(s.data);
  return std::string(s.data, s.length);
}

// Gives a display name for the backend; values not listed give "unknown".
const char* backend_name(WGPUBackendType b) {
  switch (b) {
    case WGPUBackendType_Vulkan:
      return "Vulkan";
    case WGPUBackendType_Metal:
      return "Metal";
    case WGPUBackendType_D3D12:
      return "D3D12";
    case WGPUBackendType_D3D11:
      return "D3D11";
    case WGPUBackendType_OpenGL:
      return "OpenGL";
    case WGPUBackendType_OpenGLES:
      return "OpenGLES";
    case WGPUBackendType_WebGPU:
      return "WebGPU";
    case WGPUBackendType_Null:
      return "Null";
    default:
      return "unknown";
  }
}

// Rows copied from a texture into a buffer are padded to this many bytes, because WebGPU requires
// it for a copy's bytesPerRow.
constexpr uint32_t kRowAlign = 256;
// Cap on cached pipelines. compile clears the whole cache when it reaches this many, rather than
// evicting one.
constexpr std::size_t kMaxPipelines = 256;
// Four bytes per pixel, rounded up to 256: width 100 gives 400 and then 512, while width 64 gives
// exactly 256.
uint32_t padded_row(uint32_t width) { return (width * 4 + kRowAlign - 1) / kRowAlign * kRowAlign; }

// A pipeline drawing triangles into one colour target of `format`, without blending.
WGPURenderPipeline triangle_pipeline(const Api& api, WGPUDevice device, std::string_view label,
                                     WGPUShaderModule module, WGPUPipelineLayout layout,
                                     std::string_view vertex, std::string_view fragment,
                                     WGPUTextureFormat format) {
  // The default colour target state with only the format set, so the target is written without
  // blending. No vertex buffers are given, so the shader builds positions from the vertex index.
  WGPUColorTargetState target = WGPU_COLOR_TARGET_STATE_INIT;
  target.format = format;
  WGPUFragmentState fs = WGPU_FRAGMENT_STATE_INIT;
  fs.module = module;
  fs.entryPoint = sv(fragment);
  fs.targetCount = 1;
  fs.targets = &target;
  WGPURenderPipelineDescriptor rd = WGPU_RENDER_PIPELINE_DESCRIPTOR_INIT;
  rd.label = sv(label);
  rd.layout = layout;
  // One module provides both entry points.
  rd.vertex.module = module;
  rd.vertex.entryPoint = sv(vertex);
  rd.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  rd.fragment = &fs;
  return api.wgpuDeviceCreateRenderPipeline(device, &rd);
}

// A render pass over one colour attachment, cleared first and stored.
WGPURenderPassEncoder begin_cleared_pass(const Api& api, WGPUCommandEncoder encoder,
                                         WGPUTextureView view, WGPUColor clear,
                                         const WGPUPassTimestampWrites* stamps = nullptr) {
  // Clear and then Store: earlier content is discarded, and the pass result is kept for the copy
  // or present that follows.
  WGPURenderPassColorAttachment color = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
  color.view = view;
  color.loadOp = WGPULoadOp_Clear;
  color.storeOp = WGPUStoreOp_Store;
  color.clearValue = clear;
  WGPURenderPassDescriptor rp = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
  rp.colorAttachmentCount = 1;
  rp.colorAttachments = &color;
  rp.timestampWrites = stamps;
  return api.wgpuCommandEncoderBeginRenderPass(encoder, &rp);
}

// Calls release on a handle when the scope ends.
template <class H, class F>
struct Owned {
  H h = nullptr;
  F release = nullptr;
  Owned() = default;
  Owned(H handle, F f) : h(handle), release(f) {}
  // Moving leaves the source empty, so only one Owned releases a handle. Declaring a move
  // constructor removes the implicit copy, so vectors of Owned move their elements.
  Owned(Owned&& o) noexcept : h(o.h), release(o.release) { o.h = nullptr; }
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      h = o.h;
      release = o.release;
      o.h = nullptr;
    }
    return *this;
  }
  ~Owned() { reset(); }
  // Releases only a non-null handle that has a release function, then clears it, so a second reset
  // does nothing.
  void reset() {
    if (h && release) release(h);
    h = nullptr;
  }
  H get() const { return h; }
};

}  // namespace

// What the callbacks record; it outlives the device handle.
struct Recorded {
  mutable std::mutex mutex;
  bool lost = false;
  bool destroyed = false;  // lost because it was destroyed
  std::string lost_message;
  // errors keeps the last 16 messages for uncaptured_errors. untaken keeps up to
  // Device::kMaxUntaken messages until take_errors empties it. Both drop the oldest first.
  std::deque<std::string> errors;
  std::deque<std::string> untaken;

  // Adds the message to both queues under the mutex. It runs from the uncaptured-error callback
  // and from failed passes and presents.
  void error(std::string message) {
    std::lock_guard lock(mutex);
    errors.push_back(message);
    if (errors.size() > 16) errors.pop_front();
    untaken.push_back(std::move(message));
    if (untaken.size() > Device::kMaxUntaken) untaken.pop_front();
  }
};

struct Pipeline {
  WGPURenderPipeline pipeline = nullptr;
  // The layout is kept with the pipeline because each pass builds its bind group against it.
  WGPUBindGroupLayout layout = nullptr;
};

// A texture kept on the device for a binding slot, with the version of its pixels.
struct Resident {
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
  uint32_t width = 0, height = 0;
  // version is the caller's version of the pixels last uploaded, and a mismatch makes the next use
  // upload again. used holds the pass_count of the last use, which trim_resident compares as an
  // age.
  uint64_t version = 0;
  uint64_t used = 0;  // the pass that used it last
};

struct Device::Impl {
  const Api* api = nullptr;
  WGPUInstance instance = nullptr;
  WGPUAdapter adapter_handle = nullptr;
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  AdapterDescription adapter;
  uint32_t max_side = 8192;  // the widest or tallest texture the device makes (WebGPU's default)
  std::shared_ptr<Recorded> recorded = std::make_shared<Recorded>();
  // WindowSurface calls take this mutex too, so presenting never interleaves with a pass.
  std::mutex mutex;  // one pass at a time
  std::map<std::string, Pipeline> pipelines;
  WGPUSampler sampler = nullptr;
  // The last target, its read-back buffer and the timestamp objects, kept while passes keep their
  // size.
  uint32_t target_w = 0, target_h = 0;
  WGPUTexture target = nullptr;
  WGPUTextureView target_view = nullptr;
  WGPUBuffer readback = nullptr;
  // These exist only when the adapter has timestamp queries: a two-entry query set, a 16-byte
  // resolve buffer and a mappable copy of it.
  WGPUQuerySet queries = nullptr;
  WGPUBuffer query_resolve = nullptr, query_read = nullptr;
  // Maps slot numbers to textures. resident_bytes sums width*height*4 over these entries only, not
  // over spare.
  std::map<uint64_t, Resident> resident;
  std::size_t resident_bytes = 0;
  std::deque<Resident> spare;  // textures of released slots, newest last
  // Incremented at the start of each accepted pass; textures stamped with the current count belong
  // to the pass in progress.
  uint64_t pass_count = 0;
  uint64_t uploads = 0;

  // Cached objects are released before the device, adapter and instance, so each child goes before
  // its parent.
  ~Impl() {
    clear_pipelines();
    release_target();
    while (!resident.empty()) drop_resident(resident.begin());
    for (const Resident& r : spare) release(r);
    if (!api) return;
    if (query_resolve) api->wgpuBufferRelease(query_resolve);
    if (query_read) api->wgpuBufferRelease(query_read);
    if (queries) api->wgpuQuerySetRelease(queries);
    if (sampler) api->wgpuSamplerRelease(sampler);
    if (queue) api->wgpuQueueRelease(queue);
    if (device) api->wgpuDeviceRelease(device);
    if (adapter_handle) api->wgpuAdapterRelease(adapter_handle);
    if (instance) api->wgpuInstanceRelease(instance);
  }

  // Releases each pipeline and its bind group layout, then empties the cache.
  void clear_pipelines() {
    for (auto& [_, p] : pipelines) {
      if (p.pipeline) api->wgpuRenderPipelineRelease(p.pipeline);
      if (p.layout) api->wgpuBindGroupLayoutRelease(p.layout);
    }
    pipelines.clear();
  }

  // Setting the size back to 0x0 makes the next ensure_target build a new target whatever size is
  // asked for.
  void release_target() {
    if (!api) return;
    if (target_view) api->wgpuTextureViewRelease(target_view);
    if (target) api->wgpuTextureRelease(target);
    if (readback) api->wgpuBufferRelease(readback);
    target_view = nullptr;
    target = nullptr;
    readback = nullptr;
    target_w = target_h = 0;
  }

  // The texture of a slot at this size, made (or made again at a new size) when needed;
  // `fresh` says whether it was. It counts as used by this pass.
  Resident& slot_texture(uint64_t slot, uint32_t w, uint32_t h, bool& fresh) {
    auto it = resident.find(slot);
    if (it != resident.end() && (it->second.width != w || it->second.height != h)) {
      drop_resident(it);
      it = resident.end();
    }
    fresh = it == resident.end();
    auto same_size = std::find_if(spare.rbegin(), spare.rend(),
                                  [&](const Resident& r) { return r.width == w && r.height == h; });
    if (fresh && same_size != spare.rend()) {
      Resident reused = *same_size;
      // std::next(rit).base() is the forward iterator to the element the reverse iterator points
      // at, which is what erase takes.
      spare.erase(std::next(same_size).base());
      reused.version = 0;
      resident_bytes += std::size_t(w) * h * 4;
      it = resident.emplace(slot, reused).first;
    } else if (fresh) {
      Resident made;
      WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
      td.label = sv("zav resident texture");
      td.size = {w, h, 1};
      td.format = WGPUTextureFormat_RGBA8Unorm;
      // RenderAttachment and CopySrc let the same texture serve as a pass target as well as a
      // bound input.
      td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst |
                 WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
      made.texture = api->wgpuDeviceCreateTexture(device, &td);
      made.view = api->wgpuTextureCreateView(made.texture, nullptr);
      made.width = w;
      made.height = h;
      resident_bytes += std::size_t(w) * h * 4;
      it = resident.emplace(slot, made).first;
    }
    it->second.used = pass_count;
    return it->second;
  }

  // Subtracts the same w*h*4 that slot_texture added, releases the view and texture, and erases
  // the entry. Nothing goes to spare.
  void drop_resident(std::map<uint64_t, Resident>::iterator it) {
    resident_bytes -= std::size_t(it->second.width) * it->second.height * 4;
    release(it->second);
    resident.erase(it);
  }

  void release(const Resident& r) {
    if (r.view) api->wgpuTextureViewRelease(r.view);
    if (r.texture) api->wgpuTextureRelease(r.texture);
  }

  // Drops the least recently used resident textures over the bounds, except this pass's.
  void trim_resident() {
    while (resident.size() > kMaxResident || resident_bytes > kMaxResidentBytes) {
      auto oldest = resident.end();
      for (auto it = resident.begin(); it != resident.end(); ++it) {
        if (it->second.used != pass_count &&
            (oldest == resident.end() || it->second.used < oldest->second.used)) {
          oldest = it;
        }
      }
      if (oldest == resident.end()) return;
      drop_resident(oldest);
    }
  }

  // Takes the record's mutex, not the device mutex, so it can be called while a pass holds the
  // latter.
  bool is_lost() const {
    std::lock_guard lock(recorded->mutex);
    return recorded->lost;
  }

  // Runs a call inside a validation and out-of-memory error scope; returns the error text, if any.
  template <class F>
  std::optional<std::string> scoped(F&& f) {
    api->wgpuDevicePushErrorScope(device, WGPUErrorFilter_OutOfMemory);
    api->wgpuDevicePushErrorScope(device, WGPUErrorFilter_Validation);
    f();
    std::optional<std::string> error;
    auto pop = [&] {
      struct Slot {
        bool done = false;
        std::optional<std::string> error;
      } slot;
      WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
      info.mode = WGPUCallbackMode_AllowSpontaneous;
      info.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
                         void* u1, void*) {
        auto* s = static_cast<Slot*>(u1);
        s->done = true;
        if (status != WGPUPopErrorScopeStatus_Success) {
          s->error = "the error scope could not be read";
        } else if (type != WGPUErrorType_NoError) {
          s->error = str(message);
        }
      };
      info.userdata1 = &slot;
      api->wgpuDevicePopErrorScope(device, info);
      // AllowSpontaneous lets the callback fire during the pop call itself; the loop pumps events
      // only until done is set.
      for (int i = 0; !slot.done && i < 1000; ++i) api->wgpuInstanceProcessEvents(instance);
      if (slot.error && !error) error = slot.error;
    };
    pop();
    pop();
    return error;
  }

  std::variant<Pipeline, std::string> compile(const PassRequest& r, const std::string& key);
  std::optional<std::string> ensure_target(uint32_t w, uint32_t h);
  std::optional<std::string> read_back(WGPUBuffer buffer, uint64_t size,
                                       const std::function<void(const uint8_t*)>& use);
};

namespace {

// What an adapter or device request hands back.
template <class Handle>
struct Requested {
  bool done = false;
  Handle handle = nullptr;
  std::string message;
};

// One callback for both adapter and device requests, picked by status type and success value. On
// success it keeps the handle, otherwise the message; either way, done ends the waiting loop.
template <class Status, Status kSuccess, class Handle>
void on_requested(Status status, Handle handle, WGPUStringView message, void* u1, void*) {
  auto* r = static_cast<Requested<Handle>*>(u1);
  r->done = true;
  if (status == kSuccess) {
    r->handle = handle;
  } else {
    r->message = str(message);
  }
}

// Uses default options and pumps events up to 1000 times. A null handle afterwards, whether
// refused or never answered, becomes an error carrying the library's message if there is one.
std::variant<WGPUAdapter, std::string> request_adapter(const Api& api, WGPUInstance instance) {
  Requested<WGPUAdapter> slot;
  WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
  WGPURequestAdapterCallbackInfo info = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.callback =
      on_requested<WGPURequestAdapterStatus, WGPURequestAdapterStatus_Success, WGPUAdapter>;
  info.userdata1 = &slot;
  api.wgpuInstanceRequestAdapter(instance, &options, info);
  for (int i = 0; !slot.done && i < 1000; ++i) api.wgpuInstanceProcessEvents(instance);
  if (!slot.handle) {
    return "no WebGPU adapter available" +
           (slot.message.empty() ? std::string() : ": " + slot.message);
  }
  return slot.handle;
}

// The fields stay empty when the info call fails, and the name then falls back to "unknown
// adapter". A name containing llvmpipe is marked as a CPU adapter whatever the adapter type says.
AdapterDescription describe(const Api& api, WGPUAdapter adapter) {
  AdapterDescription d;
  WGPUAdapterInfo info = WGPU_ADAPTER_INFO_INIT;
  if (api.wgpuAdapterGetInfo(adapter, &info) == WGPUStatus_Success) {
    d.name = str(info.device);
    d.driver = str(info.description);
    d.backend = backend_name(info.backendType);
    d.cpu = info.adapterType == WGPUAdapterType_CPU;
    api.wgpuAdapterInfoFreeMembers(info);
  }
  if (d.name.empty()) d.name = "unknown adapter";
  if (d.name.find("llvmpipe") != std::string::npos) d.cpu = true;
  // Decides later whether open requests the feature and builds the query objects.
  d.timestamps = api.wgpuAdapterHasFeature(adapter, WGPUFeatureName_TimestampQuery);
  return d;
}

}  // namespace

// Runs in order: load the library, then instance, adapter, device, queue, limits, sampler and
// timestamp objects. An early return lets the Impl destructor release what was made so far.
// Timestamp queries are requested only when the adapter has them, and the query objects exist only
// then.
std::variant<std::shared_ptr<Device>, std::string> Device::open() {
  auto loaded = load_api();
  if (auto* e = std::get_if<std::string>(&loaded)) return *e;
  auto impl = std::make_unique<Impl>();
  impl->api = std::get<0>(loaded);
  const Api& api = *impl->api;
  // A null descriptor asks for an instance with default settings.
  impl->instance = api.wgpuCreateInstance(nullptr);
  if (!impl->instance) return std::string("couldn't create a WebGPU instance");
  auto adapter = request_adapter(api, impl->instance);
  if (auto* e = std::get_if<std::string>(&adapter)) return *e;
  impl->adapter_handle = std::get<0>(adapter);
  impl->adapter = describe(api, impl->adapter_handle);

  Requested<WGPUDevice> slot;
  const WGPUFeatureName timestamp = WGPUFeatureName_TimestampQuery;
  WGPUDeviceDescriptor dd = WGPU_DEVICE_DESCRIPTOR_INIT;
  dd.label = sv("zav shader device");
  if (impl->adapter.timestamps) {
    dd.requiredFeatureCount = 1;
    dd.requiredFeatures = &timestamp;
  }
  // The callbacks write to the record, which the device owns and outlives the
  // handle's release (the last moment wgpu-native may call them).
  dd.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
  // Only the first loss is recorded. If destroy already recorded one, a later callback changes
  // nothing. An empty message gets a generic text.
  dd.deviceLostCallbackInfo.callback = [](WGPUDevice const*, WGPUDeviceLostReason reason,
                                          WGPUStringView message, void* u1, void*) {
    auto* rec = static_cast<Recorded*>(u1);
    std::lock_guard lock(rec->mutex);
    if (rec->lost) return;
    rec->lost = true;
    rec->destroyed = reason == WGPUDeviceLostReason_Destroyed;
    rec->lost_message = rec->destroyed ? "the device was destroyed" : str(message);
    if (rec->lost_message.empty()) rec->lost_message = "the device was lost";
  };
  // The callbacks get the record as a raw pointer; the shared_ptr in impl keeps it alive at least
  // as long as the device handle.
  dd.deviceLostCallbackInfo.userdata1 = impl->recorded.get();
  dd.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType,
                                               WGPUStringView message, void* u1, void*) {
    static_cast<Recorded*>(u1)->error(str(message));
  };
  dd.uncapturedErrorCallbackInfo.userdata1 = impl->recorded.get();
  WGPURequestDeviceCallbackInfo info = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.callback =
      on_requested<WGPURequestDeviceStatus, WGPURequestDeviceStatus_Success, WGPUDevice>;
  info.userdata1 = &slot;
  api.wgpuAdapterRequestDevice(impl->adapter_handle, &dd, info);
  for (int i = 0; !slot.done && i < 1000; ++i) api.wgpuInstanceProcessEvents(impl->instance);
  if (!slot.handle) {
    return "couldn't create a WebGPU device on " + impl->adapter.text() + ": " + slot.message;
  }
  impl->device = slot.handle;
  impl->queue = api.wgpuDeviceGetQueue(impl->device);
  WGPULimits limits = WGPU_LIMITS_INIT;
  // If the limits can't be read, max_side keeps its default.
  if (api.wgpuDeviceGetLimits(impl->device, &limits) == WGPUStatus_Success)
    impl->max_side = limits.maxTextureDimension2D;

  WGPUSamplerDescriptor sd = WGPU_SAMPLER_DESCRIPTOR_INIT;
  // Linear filtering for magnification and minification. This one sampler serves every Sampler
  // binding of every pass.
  sd.magFilter = WGPUFilterMode_Linear;
  sd.minFilter = WGPUFilterMode_Linear;
  sd.mipmapFilter = WGPUMipmapFilterMode_Nearest;
  impl->sampler = api.wgpuDeviceCreateSampler(impl->device, &sd);
  if (impl->adapter.timestamps) {
    WGPUQuerySetDescriptor qd = WGPU_QUERY_SET_DESCRIPTOR_INIT;
    qd.type = WGPUQueryType_Timestamp;
    // Two timestamps, for the start and end of the pass, at 8 bytes each; hence the 16-byte
    // buffers.
    qd.count = 2;
    impl->queries = api.wgpuDeviceCreateQuerySet(impl->device, &qd);
    WGPUBufferDescriptor bd = WGPU_BUFFER_DESCRIPTOR_INIT;
    bd.size = 16;
    bd.usage = WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc;
    impl->query_resolve = api.wgpuDeviceCreateBuffer(impl->device, &bd);
    bd.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    impl->query_read = api.wgpuDeviceCreateBuffer(impl->device, &bd);
  }
  return std::shared_ptr<Device>(new Device(std::move(impl)));
}

Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Device::~Device() = default;

const AdapterDescription& Device::adapter() const { return impl_->adapter; }

// These counters take the device mutex, so they wait for a running pass to finish.
std::size_t Device::pipelines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pipelines.size();
}

void Device::clear_pipelines() {
  std::lock_guard lock(impl_->mutex);
  impl_->clear_pipelines();
}

std::size_t Device::resident() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->resident.size();
}

uint64_t Device::uploads() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->uploads;
}

// Counts from wgpu's global report of objects the user still holds, in this order: textures,
// views, bind groups, buffers, command buffers and surfaces.
Device::Held Device::held() const {
  std::lock_guard lock(impl_->mutex);
  WGPUGlobalReport r{};
  impl_->api->wgpuGenerateReport(impl_->instance, &r);
  return {r.hub.textures.numKeptFromUser,       r.hub.textureViews.numKeptFromUser,
          r.hub.bindGroups.numKeptFromUser,     r.hub.buffers.numKeptFromUser,
          r.hub.commandBuffers.numKeptFromUser, r.surfaces.numKeptFromUser};
}

// Moves a slot's texture to spare instead of releasing it, so slot_texture can reuse one of the
// same size. Unknown slots are skipped. Past kMaxSpare, the oldest spare is released. Moved
// textures no longer count in resident_bytes.
void Device::release_slots(std::span<const uint64_t> slots) {
  std::lock_guard lock(impl_->mutex);
  Impl& d = *impl_;
  for (uint64_t slot : slots) {
    auto it = d.resident.find(slot);
    if (it == d.resident.end()) continue;
    d.resident_bytes -= std::size_t(it->second.width) * it->second.height * 4;
    d.spare.push_back(it->second);
    d.resident.erase(it);
    if (d.spare.size() > kMaxSpare) {
      d.release(d.spare.front());
      d.spare.pop_front();
    }
  }
}

bool Device::lost() const { return impl_->is_lost(); }

bool Device::destroyed() const {
  std::lock_guard lock(impl_->recorded->mutex);
  return impl_->recorded->destroyed;
}

std::string Device::lost_message() const {
  std::lock_guard lock(impl_->recorded->mutex);
  return impl_->recorded->lost_message;
}

std::vector<std::string> Device::uncaptured_errors() const {
  std::lock_guard lock(impl_->recorded->mutex);
  return {impl_->recorded->errors.begin(), impl_->recorded->errors.end()};
}

// Returns and clears the messages not yet taken. The last-16 list read by uncaptured_errors is
// left as it is.
std::vector<std::string> Device::take_errors() {
  std::lock_guard lock(impl_->recorded->mutex);
  std::vector<std::string> out(impl_->recorded->untaken.begin(), impl_->recorded->untaken.end());
  impl_->recorded->untaken.clear();
  return out;
}

// Creates a 0x0 texture outside any error scope, so the uncaptured-error callback records the
// failure, then pumps events once. Does nothing on a lost device.
void Device::provoke_error() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->is_lost()) return;
  // A texture without pixels is a validation error.
  WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
  td.label = sv("zav refused texture");
  td.size = {0, 0, 1};
  td.format = WGPUTextureFormat_RGBA8Unorm;
  td.usage = WGPUTextureUsage_TextureBinding;
  WGPUTexture t = impl_->api->wgpuDeviceCreateTexture(impl_->device, &td);
  if (t) impl_->api->wgpuTextureRelease(t);
  impl_->api->wgpuInstanceProcessEvents(impl_->instance);
}

// Destroys the device only if it isn't already lost, then polls and pumps events so pending
// callbacks run. Finally it marks the record lost and destroyed unless a callback already did. A
// second call only polls again.
void Device::destroy() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->is_lost()) impl_->api->wgpuDeviceDestroy(impl_->device);
  // Non-blocking polls let wgpu finish pending work and run callbacks before the loss is recorded.
  for (int i = 0; i < 4; ++i) impl_->api->wgpuDevicePoll(impl_->device, false, nullptr);
  impl_->api->wgpuInstanceProcessEvents(impl_->instance);
  // wgpu-native fires the lost callback only when the handle is released: record the loss now.
  std::lock_guard record(impl_->recorded->mutex);
  if (!impl_->recorded->lost) {
    impl_->recorded->lost = true;
    impl_->recorded->destroyed = true;
    impl_->recorded->lost_message = "the device was destroyed";
  }
}

namespace {
// The layout key: which binding holds what.
std::string layout_key(const PassRequest& r) {
  std::string k;
  for (const auto& b : r.bindings) k += std::to_string(b.binding) + "uts"[int(b.kind)] + ",";
  return k;
}
}  // namespace

// Returns the cached pipeline for the key if there is one. Otherwise it creates the module, bind
// group layout, pipeline layout and pipeline inside one error scope. The module and pipeline
// layout are released either way. On an error or a null pipeline, the partial objects are released
// and the cache stays as it was.
std::variant<Pipeline, std::string> Device::Impl::compile(const PassRequest& r,
                                                          const std::string& key) {
  if (auto it = pipelines.find(key); it != pipelines.end()) return it->second;
  Pipeline p;
  WGPUShaderModule module = nullptr;
  WGPUPipelineLayout pl = nullptr;
  auto error = scoped([&] {
    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = sv(r.code);
    WGPUShaderModuleDescriptor md = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    md.nextInChain = &wgsl.chain;
    module = api->wgpuDeviceCreateShaderModule(device, &md);

    std::vector<WGPUBindGroupLayoutEntry> entries;
    for (const auto& b : r.bindings) {
      WGPUBindGroupLayoutEntry e = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
      e.binding = b.binding;
      // Each binding is visible to both stages, so one layout works whichever stage reads it.
      e.visibility = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
      switch (b.kind) {
        case PassBinding::Kind::Uniform:
          e.buffer.type = WGPUBufferBindingType_Uniform;
          break;
        case PassBinding::Kind::Texture:
          e.texture.sampleType = WGPUTextureSampleType_Float;
          e.texture.viewDimension = WGPUTextureViewDimension_2D;
          break;
        case PassBinding::Kind::Sampler:
          e.sampler.type = WGPUSamplerBindingType_Filtering;
          break;
      }
      entries.push_back(e);
    }
    WGPUBindGroupLayoutDescriptor bld = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
    bld.entryCount = entries.size();
    bld.entries = entries.data();
    p.layout = api->wgpuDeviceCreateBindGroupLayout(device, &bld);
    WGPUPipelineLayoutDescriptor pld = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
    pld.bindGroupLayoutCount = 1;
    pld.bindGroupLayouts = &p.layout;
    pl = api->wgpuDeviceCreatePipelineLayout(device, &pld);

    p.pipeline = triangle_pipeline(*api, device, "zav shader pass", module, pl, r.vertex_entry,
                                   r.fragment_entry, WGPUTextureFormat_RGBA8Unorm);
  });
  if (pl) api->wgpuPipelineLayoutRelease(pl);
  if (module) api->wgpuShaderModuleRelease(module);
  if (error || !p.pipeline) {
    if (p.pipeline) api->wgpuRenderPipelineRelease(p.pipeline);
    if (p.layout) api->wgpuBindGroupLayoutRelease(p.layout);
    return error.value_or("the render pipeline was refused");
  }
  // Bounded like the CPU device's program cache: a program that makes new texts keeps
  // recompiling instead of holding every pipeline it ever used.
  if (pipelines.size() >= kMaxPipelines) clear_pipelines();
  return pipelines.emplace(key, p).first->second;
}

// Keeps the target and its read-back buffer while the size matches. The buffer holds padded rows:
// 100x50 needs 512*50 = 25,600 bytes. On an error both are released and the size stays 0x0, so the
// next pass tries again.
std::optional<std::string> Device::Impl::ensure_target(uint32_t w, uint32_t h) {
  if (target && target_w == w && target_h == h) return std::nullopt;
  release_target();
  auto error = scoped([&] {
    WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
    td.label = sv("zav shader pass target");
    td.size = {w, h, 1};
    td.format = WGPUTextureFormat_RGBA8Unorm;
    td.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    target = api->wgpuDeviceCreateTexture(device, &td);
    target_view = api->wgpuTextureCreateView(target, nullptr);
    WGPUBufferDescriptor bd = WGPU_BUFFER_DESCRIPTOR_INIT;
    bd.label = sv("zav shader pass read-back");
    bd.size = uint64_t(padded_row(w)) * h;
    bd.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    readback = api->wgpuDeviceCreateBuffer(device, &bd);
  });
  if (error) {
    release_target();
    return error;
  }
  target_w = w;
  target_h = h;
  return std::nullopt;
}

// Maps the buffer, then alternates a blocking device poll with event pumping, up to 100000 times,
// leaving early if the device is lost. use sees the bytes only after a successful map with a
// non-null range. After a successful map, the buffer is unmapped even when the range couldn't be
// had.
std::optional<std::string> Device::Impl::read_back(WGPUBuffer buffer, uint64_t size,
                                                   const std::function<void(const uint8_t*)>& use) {
  struct Slot {
    bool done = false;
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    std::string message;
  } slot;
  WGPUBufferMapCallbackInfo info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
  info.mode = WGPUCallbackMode_AllowSpontaneous;
  info.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* u1, void*) {
    auto* s = static_cast<Slot*>(u1);
    s->done = true;
    s->status = status;
    s->message = str(message);
  };
  info.userdata1 = &slot;
  api->wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, info);
  for (int i = 0; !slot.done && i < 100000; ++i) {
    api->wgpuDevicePoll(device, true, nullptr);
    if (!slot.done) api->wgpuInstanceProcessEvents(instance);
    if (!slot.done && is_lost()) break;
  }
  if (!slot.done) return std::string("the read-back never finished");
  if (slot.status != WGPUMapAsyncStatus_Success) {
    return "the read-back failed" + (slot.message.empty() ? std::string() : ": " + slot.message);
  }
  const auto* bytes =
      static_cast<const uint8_t*>(api->wgpuBufferGetConstMappedRange(buffer, 0, size));
  if (bytes) use(bytes);
  api->wgpuBufferUnmap(buffer);
  if (!bytes) return std::string("the read-back buffer could not be mapped");
  return std::nullopt;
}

// Under the device mutex, refuses a lost device or an empty output and counts the pass. It
// compiles or reuses a pipeline and makes sure of the shared target. It then records the bindings,
// the draw, the copy to the read-back buffer and the timestamp resolve, submits, maps, and copies
// the rows to out. result.compiled tells whether the pipeline was new. Objects made only for this
// pass are released when it returns.
PassResult Device::render(const PassRequest& r) {
  std::lock_guard lock(impl_->mutex);
  Impl& d = *impl_;
  const Api& api = *d.api;
  PassResult result;
  // lost_message takes only the record's mutex, so calling it under the device mutex is fine.
  if (d.is_lost()) return {false, "the GPU device was lost: " + lost_message()};
  // A zero size or a null out is refused before the pass count grows.
  if (r.width == 0 || r.height == 0 || !r.out) return {false, "the pass has no pixels"};
  ++d.pass_count;

  // The key is the shader text, a newline, the layout key and both entry names, so the same code
  // with another layout or entry point gets its own pipeline.
  std::string key(r.code);
  key += '\n' + layout_key(r) + std::string(r.vertex_entry) + "," + std::string(r.fragment_entry);
  result.compiled = d.pipelines.find(key) == d.pipelines.end();
  auto compiled = d.compile(r, key);
  if (auto* e = std::get_if<std::string>(&compiled)) return {false, *e, result.compiled};
  const Pipeline pipeline = std::get<Pipeline>(compiled);
  // The shared target is ensured even when a target slot replaces it, because its read-back buffer
  // receives every pass's copy.
  if (auto e = d.ensure_target(r.width, r.height)) return {false, *e, result.compiled};

  // The pass's own resources, released when it returns.
  using BufferH = Owned<WGPUBuffer, decltype(api.wgpuBufferRelease)>;
  using TextureH = Owned<WGPUTexture, decltype(api.wgpuTextureRelease)>;
  using ViewH = Owned<WGPUTextureView, decltype(api.wgpuTextureViewRelease)>;
  std::vector<BufferH> buffers;
  std::vector<TextureH> textures;
  std::vector<ViewH> views;
  buffers.reserve(r.bindings.size());
  textures.reserve(r.bindings.size());
  views.reserve(r.bindings.size());
  std::vector<WGPUBindGroupEntry> entries;
  WGPUBindGroup group = nullptr;
  WGPUCommandBuffer commands = nullptr;
  // These default to the shared target. A target_slot swaps in that slot's resident texture, which
  // later passes can then bind as an input.
  WGPUTexture target = d.target;
  WGPUTextureView target_view = d.target_view;
  auto error = d.scoped([&] {
    if (r.target_slot) {
      bool fresh = false;
      // The target slot's version is set before drawing, so a later binding of the same slot and
      // version skips the upload.
      Resident& kept = d.slot_texture(r.target_slot, r.width, r.height, fresh);
      kept.version = r.target_version;
      target = kept.texture;
      target_view = kept.view;
    }
    for (const auto& b : r.bindings) {
      WGPUBindGroupEntry e = WGPU_BIND_GROUP_ENTRY_INIT;
      e.binding = b.binding;
      switch (b.kind) {
        case PassBinding::Kind::Uniform: {
          // Uniform blocks are at least 16 bytes and a multiple of 16.
          const uint64_t size = std::max<uint64_t>(16, (b.bytes.size() + 15) / 16 * 16);
          WGPUBufferDescriptor bd = WGPU_BUFFER_DESCRIPTOR_INIT;
          bd.size = size;
          bd.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
          buffers.emplace_back(api.wgpuDeviceCreateBuffer(d.device, &bd), api.wgpuBufferRelease);
          std::vector<uint8_t> bytes(size, 0);
          if (!b.bytes.empty()) std::memcpy(bytes.data(), b.bytes.data(), b.bytes.size());
          // The whole padded copy is written, so the buffer is defined past the caller's bytes
          // too.
          api.wgpuQueueWriteBuffer(d.queue, buffers.back().get(), 0, bytes.data(), size);
          e.buffer = buffers.back().get();
          e.size = size;
          break;
        }
        case PassBinding::Kind::Texture: {
          // A zero side becomes 1 so the texture can be made. upload then writes no pixels but
          // still counts the upload.
          const uint32_t w = std::max<uint32_t>(1, b.width), h = std::max<uint32_t>(1, b.height);
          auto make = [&] {
            WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
            td.size = {w, h, 1};
            td.format = WGPUTextureFormat_RGBA8Unorm;
            td.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
            return api.wgpuDeviceCreateTexture(d.device, &td);
          };
          auto upload = [&](WGPUTexture texture) {
            ++result.uploads;
            ++d.uploads;
            if (!b.rgba || !b.width || !b.height) return;
            WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
            dst.texture = texture;
            WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
            // Rows are tightly packed at width*4 bytes, because a queue write has no 256-byte row
            // alignment rule.
            layout.bytesPerRow = b.width * 4;
            layout.rowsPerImage = b.height;
            const WGPUExtent3D extent{b.width, b.height, 1};
            api.wgpuQueueWriteTexture(d.queue, &dst, b.rgba, std::size_t(b.width) * 4 * b.height,
                                      &layout, &extent);
          };
          // Slot 0 means no slot.
          auto it = b.slot ? d.resident.find(b.slot) : d.resident.end();
          // A slot named twice in one pass with other pixels keeps the first (it is already bound).
          const bool shared = it != d.resident.end() && it->second.used == d.pass_count &&
                              it->second.version != b.version;
          // Slot 0, a shared slot, and the pass's own target slot each get a temporary texture. It
          // is uploaded every time and released with the pass.
          if (b.slot && !shared && b.slot != r.target_slot) {
            bool fresh = false;
            Resident& kept = d.slot_texture(b.slot, w, h, fresh);
            // Uploads only for a new texture or a changed version; an unchanged slot binds its
            // existing pixels.
            if (fresh || kept.version != b.version) {
              upload(kept.texture);
              kept.version = b.version;
            }
            e.textureView = kept.view;
            break;
          }
          textures.emplace_back(make(), api.wgpuTextureRelease);
          upload(textures.back().get());
          views.emplace_back(api.wgpuTextureCreateView(textures.back().get(), nullptr),
                             api.wgpuTextureViewRelease);
          e.textureView = views.back().get();
          break;
        }
        case PassBinding::Kind::Sampler:
          e.sampler = d.sampler;
          break;
      }
      entries.push_back(e);
    }
    WGPUBindGroupDescriptor gd = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    gd.layout = pipeline.layout;
    gd.entryCount = entries.size();
    gd.entries = entries.data();
    group = api.wgpuDeviceCreateBindGroup(d.device, &gd);

    WGPUCommandEncoder encoder = api.wgpuDeviceCreateCommandEncoder(d.device, nullptr);
    WGPUPassTimestampWrites stamps = WGPU_PASS_TIMESTAMP_WRITES_INIT;
    stamps.querySet = d.queries;
    stamps.beginningOfPassWriteIndex = 0;
    stamps.endOfPassWriteIndex = 1;
    WGPURenderPassEncoder pass =
        begin_cleared_pass(api, encoder, target_view, {0, 0, 0, 0}, d.queries ? &stamps : nullptr);
    api.wgpuRenderPassEncoderSetPipeline(pass, pipeline.pipeline);
    api.wgpuRenderPassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    // Three vertices and no buffers: the shader builds the triangle from its vertex index.
    api.wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    api.wgpuRenderPassEncoderEnd(pass);
    api.wgpuRenderPassEncoderRelease(pass);

    WGPUTexelCopyTextureInfo src = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    // The copy reads from whichever target the pass drew into.
    src.texture = target;
    WGPUTexelCopyBufferInfo dst = WGPU_TEXEL_COPY_BUFFER_INFO_INIT;
    dst.buffer = d.readback;
    // The copy uses padded rows; the read-back strips the padding later.
    dst.layout.bytesPerRow = padded_row(r.width);
    dst.layout.rowsPerImage = r.height;
    const WGPUExtent3D extent{r.width, r.height, 1};
    api.wgpuCommandEncoderCopyTextureToBuffer(encoder, &src, &dst, &extent);
    if (d.queries) {
      // Resolves both timestamps into the resolve buffer and copies them to the mappable one, in
      // the same command buffer as the draw.
      api.wgpuCommandEncoderResolveQuerySet(encoder, d.queries, 0, 2, d.query_resolve, 0);
      api.wgpuCommandEncoderCopyBufferToBuffer(encoder, d.query_resolve, 0, d.query_read, 0, 16);
    }
    commands = api.wgpuCommandEncoderFinish(encoder, nullptr);
    api.wgpuCommandEncoderRelease(encoder);
  });
  // wgpu-native aborts the process when a command buffer it refused is submitted (as one
  // whose uniform block is shorter than the shader's): only a clean recording goes.
  if (!error) error = d.scoped([&] { api.wgpuQueueSubmit(d.queue, 1, &commands); });
  // The command buffer and bind group are released after submission. The temporary buffers,
  // textures and views go when their Owned vectors leave scope.
  if (commands) api.wgpuCommandBufferRelease(commands);
  if (group) api.wgpuBindGroupRelease(group);
  const auto submitted = std::chrono::steady_clock::now();
  if (error) {
    // The error also goes to the record, where take_errors sees it. Every resident texture stamped
    // with this pass is dropped, the target slot included.
    d.recorded->error(*error);
    // What this pass put on the device is not trusted later.
    for (auto it = d.resident.begin(); it != d.resident.end();) {
      auto next = std::next(it);
      if (it->second.used == d.pass_count) d.drop_resident(it);
      it = next;
    }
    return {false, *error, result.compiled};
  }
  // Trimming happens only after a clean submit, and it spares this pass's textures.
  d.trim_resident();

  const uint32_t row = padded_row(r.width);
  auto read = d.read_back(d.readback, uint64_t(row) * r.height, [&](const uint8_t* bytes) {
    // Copies width*4 bytes per row from the padded rows into out at out_stride; width 100 reads
    // 400 of every 512 bytes.
    for (uint32_t y = 0; y < r.height; ++y) {
      std::memcpy(r.out + std::size_t(y) * r.out_stride, bytes + std::size_t(y) * row,
                  std::size_t(r.width) * 4);
    }
  });
  // The wait covers the map and the copy after submission, not the recording.
  result.wait_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - submitted).count();
  // A failed read on a lost device reports the loss rather than the map error.
  if (read)
    return {false, d.is_lost() ? "the GPU device was lost: " + lost_message() : *read,
            result.compiled};
  if (d.queries) {
    // Timestamps are in nanoseconds; a failed read leaves the GPU time unknown.
    d.read_back(d.query_read, 16, [&](const uint8_t* bytes) {
      uint64_t t[2];
      std::memcpy(t, bytes, sizeof t);
      // GPU time is end minus start, converted to milliseconds. A reversed pair leaves gpu_ms
      // unset.
      if (t[1] >= t[0]) result.gpu_ms = double(t[1] - t[0]) / 1e6;
    });
  }
  result.ok = true;
  return result;
}

// ---- window surfaces

struct WindowSurface::Impl {
  std::shared_ptr<Device> owner;  // keeps the device while the surface lives
  // Points into the owner's Impl; its mutex guards the surface's state for every call on the
  // surface.
  Device::Impl* d = nullptr;
  WGPUSurface surface = nullptr;
  // x11_surface replaces this with the chosen surface format.
  WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm;
  std::string format_name;
  // Stays Auto unless the surface offers Opaque.
  WGPUCompositeAlphaMode alpha = WGPUCompositeAlphaMode_Auto;
  WGPUPresentMode present_mode = WGPUPresentMode_Fifo;
  bool mailbox = false;            // offered
  uint32_t width = 0, height = 0;  // as configured
  WGPUTexture kept = nullptr;      // the window's pixels, RGBA8
  WGPUTextureView kept_view = nullptr;
  // Draws the kept texture into the surface's texture, pixel for pixel.
  WGPURenderPipeline blit = nullptr;
  WGPUBindGroupLayout blit_layout = nullptr;
  WGPUBindGroup blit_group = nullptr;
  // Reused across uploads, so each rectangle's rows are packed tightly without a new allocation
  // every frame.
  std::vector<uint8_t> staging;
  // uploaded counts the bytes written to the kept texture; presented counts the frames handed to
  // the surface.
  uint64_t uploaded = 0, presented = 0;

  // Takes the device mutex so releasing can't interleave with a pass. A surface that never got d
  // holds nothing to release here.
  ~Impl() {
    if (!d) return;
    std::lock_guard lock(d->mutex);
    release_kept();
    if (blit) d->api->wgpuRenderPipelineRelease(blit);
    if (blit_layout) d->api->wgpuBindGroupLayoutRelease(blit_layout);
    if (surface) d->api->wgpuSurfaceRelease(surface);
  }

  // The bind group goes before the view and texture it refers to. Nulled handles make repeated
  // calls do nothing.
  void release_kept() {
    if (blit_group) d->api->wgpuBindGroupRelease(blit_group);
    if (kept_view) d->api->wgpuTextureViewRelease(kept_view);
    if (kept) d->api->wgpuTextureRelease(kept);
    blit_group = nullptr;
    kept_view = nullptr;
    kept = nullptr;
  }

  // The vertex shader draws one oversized triangle that covers the viewport. The fragment shader
  // loads the kept texel at the fragment's pixel, so kept and the surface must share a size for a
  // one-to-one copy. The pipeline targets the surface's format.
  std::optional<std::string> make_blit() {
    static constexpr std::string_view kBlit = R"(
@group(0) @binding(0) var kept: texture_2d<f32>;
@vertex fn zav_vertex(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  var c = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  return vec4<f32>(c[i], 0.0, 1.0);
}
@fragment fn zav_fragment(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
  return textureLoad(kept, vec2<i32>(p.xy), 0);
}
)";
    const Api& api = *d->api;
    return d->scoped([&] {
      WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
      wgsl.code = sv(kBlit);
      WGPUShaderModuleDescriptor md = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
      md.nextInChain = &wgsl.chain;
      WGPUShaderModule module = api.wgpuDeviceCreateShaderModule(d->device, &md);
      WGPUBindGroupLayoutEntry e = WGPU_BIND_GROUP_LAYOUT_ENTRY_INIT;
      e.binding = 0;
      e.visibility = WGPUShaderStage_Fragment;
      e.texture.sampleType = WGPUTextureSampleType_Float;
      e.texture.viewDimension = WGPUTextureViewDimension_2D;
      WGPUBindGroupLayoutDescriptor bld = WGPU_BIND_GROUP_LAYOUT_DESCRIPTOR_INIT;
      bld.entryCount = 1;
      bld.entries = &e;
      blit_layout = api.wgpuDeviceCreateBindGroupLayout(d->device, &bld);
      WGPUPipelineLayoutDescriptor pld = WGPU_PIPELINE_LAYOUT_DESCRIPTOR_INIT;
      pld.bindGroupLayoutCount = 1;
      pld.bindGroupLayouts = &blit_layout;
      WGPUPipelineLayout pl = api.wgpuDeviceCreatePipelineLayout(d->device, &pld);
      blit = triangle_pipeline(api, d->device, "zav present", module, pl, "zav_vertex",
                               "zav_fragment", format);
      api.wgpuPipelineLayoutRelease(pl);
      api.wgpuShaderModuleRelease(module);
    });
  }

  // Built from the current format, present mode and alpha mode, so a present_mode changed by
  // set_low_latency takes effect at the next configure.
  WGPUSurfaceConfiguration configuration(uint32_t w, uint32_t h) const {
    WGPUSurfaceConfiguration c = WGPU_SURFACE_CONFIGURATION_INIT;
    c.device = d->device;
    c.format = format;
    c.usage = WGPUTextureUsage_RenderAttachment;
    c.width = w;
    c.height = h;
    c.presentMode = present_mode;
    c.alphaMode = alpha;
    return c;
  }

  // Configures the surface at this size and makes the kept texture anew.
  std::optional<std::string> configure(uint32_t w, uint32_t h) {
    const Api& api = *d->api;
    release_kept();
    width = height = 0;
    // wgpu-native aborts the process on a surface larger than the device's textures.
    if (w > d->max_side || h > d->max_side) {
      return "the window's WebGPU surface can't be " + std::to_string(w) + " x " +
             std::to_string(h) + " px: the device's textures are at most " +
             std::to_string(d->max_side) + " px a side";
    }
    auto error = d->scoped([&] {
      const WGPUSurfaceConfiguration c = configuration(w, h);
      // Configuring inside the scope turns a refused configuration into an error string rather
      // than an uncaptured error.
      api.wgpuSurfaceConfigure(surface, &c);
      WGPUTextureDescriptor td = WGPU_TEXTURE_DESCRIPTOR_INIT;
      td.label = sv("zav persistent target");
      td.size = {w, h, 1};
      td.format = WGPUTextureFormat_RGBA8Unorm;
      td.usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding;
      // The kept texture is RGBA8 whatever the surface format, since frames arrive as RGBA; the
      // blit writes it into the surface's format.
      kept = api.wgpuDeviceCreateTexture(d->device, &td);
      kept_view = api.wgpuTextureCreateView(kept, nullptr);
      WGPUBindGroupEntry be = WGPU_BIND_GROUP_ENTRY_INIT;
      be.binding = 0;
      be.textureView = kept_view;
      WGPUBindGroupDescriptor gd = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
      gd.layout = blit_layout;
      gd.entryCount = 1;
      gd.entries = &be;
      blit_group = api.wgpuDeviceCreateBindGroup(d->device, &gd);
    });
    if (error) {
      release_kept();  // what was made is unusable; the next frame configures again
      return "couldn't configure the window's WebGPU surface: " + *error;
    }
    width = w;
    height = h;
    return std::nullopt;
  }

  // Writes one rectangle of the frame into the kept texture.
  void upload(const uint8_t* rgba, uint32_t stride_px, Rect r) {
    if (r.x >= width || r.y >= height) return;
    r.width = std::min(r.width, width - r.x);
    r.height = std::min(r.height, height - r.y);
    if (r.width == 0 || r.height == 0) return;
    const std::size_t row = std::size_t(r.width) * 4;
    staging.resize(row * r.height);
    for (uint32_t y = 0; y < r.height; ++y) {
      std::memcpy(staging.data() + std::size_t(y) * row,
                  rgba + (std::size_t(r.y + y) * stride_px + r.x) * 4, row);
    }
    WGPUTexelCopyTextureInfo dst = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    dst.texture = kept;
    dst.origin = {r.x, r.y, 0};
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = uint32_t(row);
    layout.rowsPerImage = r.height;
    const WGPUExtent3D extent{r.width, r.height, 1};
    d->api->wgpuQueueWriteTexture(d->queue, &dst, staging.data(), staging.size(), &layout, &extent);
    uploaded += staging.size();
  }

  // The surface's current texture, configuring the surface again when it is outdated or lost.
  WGPUSurfaceTexture acquire() {
    WGPUSurfaceTexture st = WGPU_SURFACE_TEXTURE_INIT;
    d->api->wgpuSurfaceGetCurrentTexture(surface, &st);
    if (st.status == WGPUSurfaceGetCurrentTextureStatus_Outdated ||
        st.status == WGPUSurfaceGetCurrentTextureStatus_Lost) {
      // The stale texture is released before configuring again.
      if (st.texture) d->api->wgpuTextureRelease(st.texture);
      st = WGPU_SURFACE_TEXTURE_INIT;
      // Retries once at the same size; whatever status the second attempt gives is returned.
      const WGPUSurfaceConfiguration c = configuration(width, height);
      d->api->wgpuSurfaceConfigure(surface, &c);
      d->api->wgpuSurfaceGetCurrentTexture(surface, &st);
    }
    return st;
  }
};

WindowSurface::WindowSurface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowSurface::~WindowSurface() = default;
const std::string& WindowSurface::format() const { return impl_->format_name; }

// Asks for Mailbox only when requested and offered, otherwise Fifo. Returns true when the mode
// changed; zeroing the size makes the next present configure again with the new mode.
bool WindowSurface::set_low_latency(bool on) {
  std::lock_guard lock(impl_->d->mutex);
  const WGPUPresentMode mode =
      on && impl_->mailbox ? WGPUPresentMode_Mailbox : WGPUPresentMode_Fifo;
  if (mode == impl_->present_mode) return false;
  impl_->present_mode = mode;
  impl_->width = impl_->height = 0;  // configured again at the next frame
  return true;
}

uint64_t WindowSurface::uploaded() const {
  std::lock_guard lock(impl_->d->mutex);
  return impl_->uploaded;
}

uint64_t WindowSurface::presented() const {
  std::lock_guard lock(impl_->d->mutex);
  return impl_->presented;
}

// Creates the surface and reads its capabilities. It prefers BGRA8 then RGBA8, notes whether
// Mailbox is offered, picks Opaque alpha when offered and otherwise keeps Auto, then builds the
// blit pipeline. Configuring a size waits for the first present.
std::variant<std::unique_ptr<WindowSurface>, std::string> Device::x11_surface(
    std::shared_ptr<Device> device, void* display, uint64_t window) {
  if (!device || !display || !window) return std::string("no X11 window");
  Device::Impl& d = *device->impl_;
  const Api& api = *d.api;
  // Made before the lock is taken: a surface refused below is released under it.
  auto s = std::make_unique<WindowSurface::Impl>();
  std::lock_guard lock(d.mutex);
  if (d.is_lost()) return std::string("the GPU device was lost");
  WGPUSurfaceSourceXlibWindow source = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
  source.display = display;
  source.window = window;
  WGPUSurfaceDescriptor sd = WGPU_SURFACE_DESCRIPTOR_INIT;
  sd.nextInChain = &source.chain;
  sd.label = sv("zav window surface");
  s->surface = api.wgpuInstanceCreateSurface(d.instance, &sd);
  if (!s->surface) return std::string("the WebGPU instance made no surface for the X11 window");
  s->d = &d;  // from here the surface is released with the record
  WGPUSurfaceCapabilities caps = WGPU_SURFACE_CAPABILITIES_INIT;
  const bool got =
      api.wgpuSurfaceGetCapabilities(s->surface, d.adapter_handle, &caps) == WGPUStatus_Success;
  if (!got || caps.formatCount == 0) {
    if (got) api.wgpuSurfaceCapabilitiesFreeMembers(caps);  // its other lists were filled in
    return "the adapter " + d.adapter.text() + " can't present to this window";
  }
  const auto offered = [&](WGPUTextureFormat f) {
    return std::find(caps.formats, caps.formats + caps.formatCount, f) !=
           caps.formats + caps.formatCount;
  };
  std::optional<std::string> refused;
  if (offered(WGPUTextureFormat_BGRA8Unorm)) {
    s->format = WGPUTextureFormat_BGRA8Unorm;
    s->format_name = "bgra8unorm";
  } else if (offered(WGPUTextureFormat_RGBA8Unorm)) {
    s->format = WGPUTextureFormat_RGBA8Unorm;
    s->format_name = "rgba8unorm";
  } else {
    refused = "the window's surface offers no 8-bit format without sRGB encoding";
  }
  // Mailbox is only noted here; it is used once set_low_latency(true) asks for it.
  for (std::size_t i = 0; i < caps.presentModeCount; ++i)
    s->mailbox = s->mailbox || caps.presentModes[i] == WGPUPresentMode_Mailbox;
  for (std::size_t i = 0; i < caps.alphaModeCount; ++i) {
    if (caps.alphaModes[i] == WGPUCompositeAlphaMode_Opaque) s->alpha = caps.alphaModes[i];
  }
  // Freed before any return below, so the capability lists are released on refusal too.
  api.wgpuSurfaceCapabilitiesFreeMembers(caps);
  if (refused) return *refused;
  if (auto e = s->make_blit()) return "the present pipeline was refused: " + *e;
  // The device is held only from here. An earlier return destroys s after the lock, and its
  // destructor releases the surface under the device mutex.
  s->owner = std::move(device);
  return std::unique_ptr<WindowSurface>(new WindowSurface(std::move(s)));
}

// Returns nullopt both when the frame is shown and when it can't be: no pixels, or no surface
// texture. An error text means the device was lost, the surface couldn't be configured, or
// recording failed. A size change or an empty rect list uploads the whole frame.
std::optional<std::string> WindowSurface::present(const uint8_t* rgba, uint32_t width,
                                                  uint32_t height, std::span<const Rect> rects) {
  Impl& s = *impl_;
  Device::Impl& d = *s.d;
  const Api& api = *d.api;
  std::lock_guard lock(d.mutex);
  if (d.is_lost()) return std::string("the GPU device was lost");
  if (!rgba || width == 0 || height == 0) return std::nullopt;
  bool whole = rects.empty();
  // This runs on the first frame, after a failed configure, on a new size, or after
  // set_low_latency zeroed the size.
  if (!s.kept || s.width != width || s.height != height) {
    if (auto e = s.configure(width, height)) return e;
    whole = true;
  }
  if (whole) {
    s.upload(rgba, width, {0, 0, width, height});
  } else {
    for (const Rect& r : rects) s.upload(rgba, width, r);
  }
  WGPUSurfaceTexture st = s.acquire();
  const bool ok = st.status == WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal ||
                  st.status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal;
  if (!ok || !st.texture) {
    // The pixels are kept: a later frame shows them.
    if (st.texture) api.wgpuTextureRelease(st.texture);
    return std::nullopt;
  }
  WGPUCommandBuffer commands = nullptr;
  auto error = d.scoped([&] {
    WGPUCommandEncoder encoder = api.wgpuDeviceCreateCommandEncoder(d.device, nullptr);
    WGPUTextureView view = api.wgpuTextureCreateView(st.texture, nullptr);
    // Cleared to opaque black; the triangle then covers every pixel.
    WGPURenderPassEncoder pass = begin_cleared_pass(api, encoder, view, {0, 0, 0, 1});
    api.wgpuRenderPassEncoderSetPipeline(pass, s.blit);
    api.wgpuRenderPassEncoderSetBindGroup(pass, 0, s.blit_group, 0, nullptr);
    api.wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
    api.wgpuRenderPassEncoderEnd(pass);
    api.wgpuRenderPassEncoderRelease(pass);
    api.wgpuTextureViewRelease(view);
    commands = api.wgpuCommandEncoderFinish(encoder, nullptr);
    api.wgpuCommandEncoderRelease(encoder);
    // Submission is inside the scope, so a refused one is caught before anything is presented.
    api.wgpuQueueSubmit(d.queue, 1, &commands);
  });
  if (commands) api.wgpuCommandBufferRelease(commands);
  if (!error) {
    // The frame is presented only when recording and submission raised no error.
    api.wgpuSurfacePresent(s.surface);
    ++s.presented;
  }
  // The surface texture is released whether or not it was presented. The non-blocking poll lets
  // wgpu process completed work.
  api.wgpuTextureRelease(st.texture);
  api.wgpuDevicePoll(d.device, false, nullptr);
  if (error) {
    d.recorded->error(*error);
    return "couldn't present through the window's WebGPU surface: " + *error;
  }
  return std::nullopt;
}

#endif

}  // namespace zav::gpu::webgpu

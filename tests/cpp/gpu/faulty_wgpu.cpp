// A wgpu-native that misbehaves on request, for the paths a user meets only with another
// driver or library version: no adapter or device to be had, an adapter that can't describe
// itself or has no timestamps, requests answered only once events are processed, a device
// lost while in use, while a read-back waits, or calling back as it is destroyed, a window surface
// with no formats or no texture to give, error scopes that can't be read, read-backs that fail,
// timestamps read back out of order. Entry points not defined here come from the real library this
// one links. The test picks the fault with faulty_wgpu_set, loses the device with faulty_wgpu_lose
// and counts the device polls since the fault was set with faulty_wgpu_polls (all found with
// dlsym).
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "webgpu.h"
#include "wgpu.h"

namespace {

std::mutex mutex;
// "", "no-adapter", "no-device", "info-fails", "no-timestamps", "late", "lost-at-destroy",
// "no-formats", "surface-timeout", "surface-timeout-texture", "surface-outdated-once",
// "scope-unreadable", "scope-unreadable-late", "map-fails", "map-fails-lost", "map-never",
// "map-never-lost", "unmapped", "stamps-unmapped", "stamps-backwards" or "narrow-limits"
std::string fault;
int polls = 0;
// Answers held back until the next wgpuInstanceProcessEvents ("late" faults).
std::vector<std::function<void()>> held;
// What the library made and was not given back yet, by kind.
std::map<std::string, std::set<const void*>> live;
WGPUDeviceLostCallbackInfo lost_info = WGPU_DEVICE_LOST_CALLBACK_INFO_INIT;
WGPUDevice last_device = nullptr;
std::map<const void*, size_t> hidden_formats;  // the real count of each emptied list
uint64_t swapped[2];

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool fault_is(const char* which) {
  std::lock_guard lock(mutex);
  return fault == which;
}

void made(const char* kind, const void* handle) {
  std::lock_guard lock(mutex);
  if (handle) live[kind].insert(handle);
}

void given_back(const char* kind, const void* handle) {
  std::lock_guard lock(mutex);
  live[kind].erase(handle);
}

template <class F, class... A>
auto make(const char* kind, const char* name, A... args) {
  auto handle = real<F>(name)(args...);
  made(kind, handle);
  return handle;
}

void hold(std::function<void()> answer) {
  std::lock_guard lock(mutex);
  held.push_back(std::move(answer));
}

void fire_lost(WGPUDeviceLostReason reason, const char* message) {
  WGPUDeviceLostCallbackInfo info;
  WGPUDevice device;
  {
    std::lock_guard lock(mutex);
    info = lost_info;
    device = last_device;
  }
  if (info.callback) {
    info.callback(&device, reason, WGPUStringView{message, message ? std::strlen(message) : 0},
                  info.userdata1, info.userdata2);
  }
}

void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* u1,
               void* u2);
WGPURequestDeviceCallback requested_callback = nullptr;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void faulty_wgpu_set(const char* which) {
  std::lock_guard lock(mutex);
  fault = which ? which : "";
  polls = 0;
}

__attribute__((visibility("default"))) int faulty_wgpu_polls() {
  std::lock_guard lock(mutex);
  return polls;
}

__attribute__((visibility("default"))) size_t faulty_wgpu_live(const char* kind) {
  std::lock_guard lock(mutex);
  auto it = live.find(kind);
  return it == live.end() ? 0 : it->second.size();
}

// Objects made and given back, counted by kind (textures only those the device makes).
#define FAULTY_MADE(Handle, name, kind, params, ...)          \
  __attribute__((visibility("default"))) Handle name params { \
    return make<decltype(&name)>(kind, #name, __VA_ARGS__);   \
  }
#define FAULTY_GIVEN_BACK(Handle, name, kind)                  \
  __attribute__((visibility("default"))) void name(Handle h) { \
    given_back(kind, h);                                       \
    real<decltype(&name)>(#name)(h);                           \
  }
FAULTY_MADE(WGPUInstance, wgpuCreateInstance, "instance", (const WGPUInstanceDescriptor* d), d)
FAULTY_GIVEN_BACK(WGPUInstance, wgpuInstanceRelease, "instance")
FAULTY_GIVEN_BACK(WGPUAdapter, wgpuAdapterRelease, "adapter")
FAULTY_GIVEN_BACK(WGPUDevice, wgpuDeviceRelease, "device")
FAULTY_MADE(WGPUQueue, wgpuDeviceGetQueue, "queue", (WGPUDevice d), d)
FAULTY_GIVEN_BACK(WGPUQueue, wgpuQueueRelease, "queue")
FAULTY_MADE(WGPUSampler, wgpuDeviceCreateSampler, "sampler",
            (WGPUDevice d, const WGPUSamplerDescriptor* x), d, x)
FAULTY_GIVEN_BACK(WGPUSampler, wgpuSamplerRelease, "sampler")
FAULTY_MADE(WGPUQuerySet, wgpuDeviceCreateQuerySet, "query set",
            (WGPUDevice d, const WGPUQuerySetDescriptor* x), d, x)
FAULTY_GIVEN_BACK(WGPUQuerySet, wgpuQuerySetRelease, "query set")
FAULTY_MADE(WGPUBuffer, wgpuDeviceCreateBuffer, "buffer",
            (WGPUDevice d, const WGPUBufferDescriptor* x), d, x)
FAULTY_GIVEN_BACK(WGPUBuffer, wgpuBufferRelease, "buffer")
FAULTY_MADE(WGPUTexture, wgpuDeviceCreateTexture, "texture",
            (WGPUDevice d, const WGPUTextureDescriptor* x), d, x)
FAULTY_GIVEN_BACK(WGPUTexture, wgpuTextureRelease, "texture")
FAULTY_MADE(WGPUTextureView, wgpuTextureCreateView, "texture view",
            (WGPUTexture t, const WGPUTextureViewDescriptor* x), t, x)
FAULTY_GIVEN_BACK(WGPUTextureView, wgpuTextureViewRelease, "texture view")
FAULTY_MADE(WGPUShaderModule, wgpuDeviceCreateShaderModule, "shader module",
            (WGPUDevice d, const WGPUShaderModuleDescriptor* x), d, x)
FAULTY_GIVEN_BACK(WGPUShaderModule, wgpuShaderModuleRelease, "shader module")
FAULTY_MADE(WGPUBindGroupLayout, wgpuDeviceCreateBindGroupLayout, "bind group layout",
            (WGPUDevice d, const WGPUBindGroupLayoutDescriptor* x), d, x)
FAULTY_GIVEN_BACK(WGPUBindGroupLayout, wgpuBindGroupLayoutRelease, "bind group layout")
FAULTY_MADE(WGPUPipelineLayout, wgpuDeviceCreatePipelineLayout, "pipeline layout",
            (WGPUDevice d, const WGPUPipelineLayoutDescriptor* x), d, x)
FAULTY_GIVEN_BACK(WGPUPipelineLayout, wgpuPipelineLayoutRelease, "pipeline layout")
FAULTY_MADE(WGPURenderPipeline, wgpuDeviceCreateRenderPipeline, "render pipeline",
            (WGPUDevice d, const WGPURenderPipelineDescriptor* x), d, x)
FAULTY_GIVEN_BACK(WGPURenderPipeline, wgpuRenderPipelineRelease, "render pipeline")
FAULTY_MADE(WGPUBindGroup, wgpuDeviceCreateBindGroup, "bind group",
            (WGPUDevice d, const WGPUBindGroupDescriptor* x), d, x)
FAULTY_GIVEN_BACK(WGPUBindGroup, wgpuBindGroupRelease, "bind group")
FAULTY_MADE(WGPUCommandEncoder, wgpuDeviceCreateCommandEncoder, "command encoder",
            (WGPUDevice d, const WGPUCommandEncoderDescriptor* x), d, x)
FAULTY_GIVEN_BACK(WGPUCommandEncoder, wgpuCommandEncoderRelease, "command encoder")
FAULTY_MADE(WGPURenderPassEncoder, wgpuCommandEncoderBeginRenderPass, "render pass",
            (WGPUCommandEncoder e, const WGPURenderPassDescriptor* x), e, x)
FAULTY_GIVEN_BACK(WGPURenderPassEncoder, wgpuRenderPassEncoderRelease, "render pass")
FAULTY_MADE(WGPUCommandBuffer, wgpuCommandEncoderFinish, "command buffer",
            (WGPUCommandEncoder e, const WGPUCommandBufferDescriptor* x), e, x)
FAULTY_GIVEN_BACK(WGPUCommandBuffer, wgpuCommandBufferRelease, "command buffer")
FAULTY_MADE(WGPUSurface, wgpuInstanceCreateSurface, "surface",
            (WGPUInstance i, const WGPUSurfaceDescriptor* x), i, x)
FAULTY_GIVEN_BACK(WGPUSurface, wgpuSurfaceRelease, "surface")
#undef FAULTY_MADE
#undef FAULTY_GIVEN_BACK

// The adapter's description, given back member by member.
__attribute__((visibility("default"))) void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo info) {
  given_back("adapter info", info.device.data);
  real<decltype(&wgpuAdapterInfoFreeMembers)>("wgpuAdapterInfoFreeMembers")(info);
}

__attribute__((visibility("default"))) void wgpuInstanceProcessEvents(WGPUInstance instance) {
  real<decltype(&wgpuInstanceProcessEvents)>("wgpuInstanceProcessEvents")(instance);
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex);
    due.swap(held);
  }
  for (auto& answer : due) answer();
}

// Counted; with "map-never-lost" the first one finds the device lost.
__attribute__((visibility("default"))) WGPUBool wgpuDevicePoll(WGPUDevice device, WGPUBool wait,
                                                               const WGPUSubmissionIndex* index) {
  bool lose;
  {
    std::lock_guard lock(mutex);
    lose = ++polls == 1 && fault == "map-never-lost";
  }
  if (lose) fire_lost(WGPUDeviceLostReason_Unknown, "driver reset");
  return real<decltype(&wgpuDevicePoll)>("wgpuDevicePoll")(device, wait, index);
}

// Loses the device the last request made, as a driver reset would.
__attribute__((visibility("default"))) void faulty_wgpu_lose(const char* message) {
  fire_lost(WGPUDeviceLostReason_Unknown, message);
}

__attribute__((visibility("default"))) WGPUFuture wgpuInstanceRequestAdapter(
    WGPUInstance instance, const WGPURequestAdapterOptions* options,
    WGPURequestAdapterCallbackInfo callback_info) {
  if (fault_is("no-adapter")) {
    const char* message = "none here";
    callback_info.callback(WGPURequestAdapterStatus_Unavailable, nullptr,
                           WGPUStringView{message, std::strlen(message)}, callback_info.userdata1,
                           callback_info.userdata2);
    return WGPUFuture{0};
  }
  struct Original {
    WGPURequestAdapterCallbackInfo info;
    bool late;
  };
  callback_info.userdata1 = new Original{callback_info, fault_is("late")};
  callback_info.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter,
                              WGPUStringView message, void* u1, void*) {
    if (status == WGPURequestAdapterStatus_Success) made("adapter", adapter);
    auto* o = static_cast<Original*>(u1);
    auto answer = [=, text = std::string(message.data ? message.data : "",
                                         message.data ? message.length : 0)] {
      o->info.callback(status, adapter, WGPUStringView{text.data(), text.size()}, o->info.userdata1,
                       o->info.userdata2);
      delete o;
    };
    if (o->late) {
      hold(answer);
    } else {
      answer();
    }
  };
  return real<decltype(&wgpuInstanceRequestAdapter)>("wgpuInstanceRequestAdapter")(
      instance, options, callback_info);
}

__attribute__((visibility("default"))) WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter,
                                                                     WGPUAdapterInfo* info) {
  if (fault_is("info-fails")) return WGPUStatus_Error;
  const WGPUStatus status =
      real<decltype(&wgpuAdapterGetInfo)>("wgpuAdapterGetInfo")(adapter, info);
  if (status == WGPUStatus_Success) made("adapter info", info->device.data);
  return status;
}

__attribute__((visibility("default"))) WGPUBool wgpuAdapterHasFeature(WGPUAdapter adapter,
                                                                      WGPUFeatureName feature) {
  if (feature == WGPUFeatureName_TimestampQuery && fault_is("no-timestamps")) return false;
  return real<decltype(&wgpuAdapterHasFeature)>("wgpuAdapterHasFeature")(adapter, feature);
}

__attribute__((visibility("default"))) WGPUFuture wgpuAdapterRequestDevice(
    WGPUAdapter adapter, const WGPUDeviceDescriptor* descriptor,
    WGPURequestDeviceCallbackInfo callback_info) {
  if (fault_is("no-device")) {
    const char* message = "refused by the driver";
    callback_info.callback(WGPURequestDeviceStatus_Error, nullptr,
                           WGPUStringView{message, std::strlen(message)}, callback_info.userdata1,
                           callback_info.userdata2);
    return WGPUFuture{0};
  }
  {
    std::lock_guard lock(mutex);
    lost_info = descriptor ? descriptor->deviceLostCallbackInfo : WGPUDeviceLostCallbackInfo{};
    requested_callback = callback_info.callback;
  }
  callback_info.callback = on_device;
  return real<decltype(&wgpuAdapterRequestDevice)>("wgpuAdapterRequestDevice")(adapter, descriptor,
                                                                               callback_info);
}

__attribute__((visibility("default"))) void wgpuDeviceDestroy(WGPUDevice device) {
  bool fire;
  {
    std::lock_guard lock(mutex);
    fire = fault == "lost-at-destroy";
  }
  // As the standard has it: the callback fires as the device is destroyed, with no message.
  if (fire) fire_lost(WGPUDeviceLostReason_Destroyed, nullptr);
  real<decltype(&wgpuDeviceDestroy)>("wgpuDeviceDestroy")(device);
}

// With "narrow-limits", 2D textures no wider or taller than 40 px (1D ones as the driver says).
__attribute__((visibility("default"))) WGPUStatus wgpuDeviceGetLimits(WGPUDevice device,
                                                                      WGPULimits* limits) {
  const WGPUStatus status =
      real<decltype(&wgpuDeviceGetLimits)>("wgpuDeviceGetLimits")(device, limits);
  if (status == WGPUStatus_Success && fault_is("narrow-limits")) limits->maxTextureDimension2D = 40;
  return status;
}

__attribute__((visibility("default"))) WGPUStatus wgpuSurfaceGetCapabilities(
    WGPUSurface surface, WGPUAdapter adapter, WGPUSurfaceCapabilities* caps) {
  const WGPUStatus status = real<decltype(&wgpuSurfaceGetCapabilities)>(
      "wgpuSurfaceGetCapabilities")(surface, adapter, caps);
  std::lock_guard lock(mutex);
  if (status == WGPUStatus_Success && fault == "no-formats") {
    hidden_formats[caps->formats] = caps->formatCount;
    caps->formatCount = 0;
  }
  return status;
}

__attribute__((visibility("default"))) void wgpuSurfaceCapabilitiesFreeMembers(
    WGPUSurfaceCapabilities caps) {
  {
    std::lock_guard lock(mutex);
    if (auto it = hidden_formats.find(caps.formats); it != hidden_formats.end()) {
      caps.formatCount = it->second;
      hidden_formats.erase(it);
    }
  }
  real<decltype(&wgpuSurfaceCapabilitiesFreeMembers)>("wgpuSurfaceCapabilitiesFreeMembers")(caps);
}

// No texture this time (a timeout), a texture handed out with a timeout all the same, or
// one outdated once, as after the window changed.
__attribute__((visibility("default"))) void wgpuSurfaceGetCurrentTexture(
    WGPUSurface surface, WGPUSurfaceTexture* texture) {
  real<decltype(&wgpuSurfaceGetCurrentTexture)>("wgpuSurfaceGetCurrentTexture")(surface, texture);
  WGPUSurfaceGetCurrentTextureStatus status;
  {
    std::lock_guard lock(mutex);
    if (fault == "surface-timeout") {
      status = WGPUSurfaceGetCurrentTextureStatus_Timeout;
    } else if (fault == "surface-timeout-texture") {
      texture->status = WGPUSurfaceGetCurrentTextureStatus_Timeout;
      return;
    } else if (fault == "surface-outdated-once") {
      status = WGPUSurfaceGetCurrentTextureStatus_Outdated;
      fault.clear();
    } else {
      return;
    }
  }
  if (texture->texture) real<decltype(&wgpuTextureRelease)>("wgpuTextureRelease")(texture->texture);
  texture->texture = nullptr;
  texture->status = status;
}

// Error scopes popped but unreadable (as when none was pushed), whatever they caught; with
// "scope-unreadable-late" the answer comes only once events are processed.
__attribute__((visibility("default"))) WGPUFuture wgpuDevicePopErrorScope(
    WGPUDevice device, WGPUPopErrorScopeCallbackInfo callback_info) {
  bool unreadable, late;
  {
    std::lock_guard lock(mutex);
    late = fault == "scope-unreadable-late";
    unreadable = late || fault == "scope-unreadable";
  }
  if (unreadable) {
    struct Original {
      WGPUPopErrorScopeCallbackInfo info;
      bool late;
    };
    callback_info.userdata1 = new Original{callback_info, late};
    callback_info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType, WGPUStringView, void* u1,
                                void*) {
      auto answer = [o = static_cast<Original*>(u1)] {
        const char* message = "no error scope";
        o->info.callback(WGPUPopErrorScopeStatus_Error, WGPUErrorType_NoError,
                         WGPUStringView{message, std::strlen(message)}, o->info.userdata1,
                         o->info.userdata2);
        delete o;
      };
      if (static_cast<Original*>(u1)->late) {
        hold(answer);
      } else {
        answer();
      }
    };
  }
  return real<decltype(&wgpuDevicePopErrorScope)>("wgpuDevicePopErrorScope")(device, callback_info);
}

// A read-back refused, or refused because the device was lost meanwhile; or one that never
// answers, the device lost or not.
__attribute__((visibility("default"))) WGPUFuture wgpuBufferMapAsync(
    WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size,
    WGPUBufferMapCallbackInfo callback_info) {
  if (fault_is("map-never") || fault_is("map-never-lost")) return WGPUFuture{0};
  const bool lost = fault_is("map-fails-lost");
  if (lost || fault_is("map-fails")) {
    if (lost) fire_lost(WGPUDeviceLostReason_Unknown, "driver reset");
    const char* message = "mapping refused";
    callback_info.callback(WGPUMapAsyncStatus_Error, WGPUStringView{message, std::strlen(message)},
                           callback_info.userdata1, callback_info.userdata2);
    return WGPUFuture{0};
  }
  return real<decltype(&wgpuBufferMapAsync)>("wgpuBufferMapAsync")(buffer, mode, offset, size,
                                                                   callback_info);
}

// The 16 bytes of a pass's two timestamps, read back with the later one first; or a mapped
// range not given ("unmapped": any, "stamps-unmapped": the timestamps').
__attribute__((visibility("default"))) const void* wgpuBufferGetConstMappedRange(WGPUBuffer buffer,
                                                                                 size_t offset,
                                                                                 size_t size) {
  const void* bytes = real<decltype(&wgpuBufferGetConstMappedRange)>(
      "wgpuBufferGetConstMappedRange")(buffer, offset, size);
  std::lock_guard lock(mutex);
  if (fault == "unmapped" || (fault == "stamps-unmapped" && size == sizeof swapped)) return nullptr;
  if (!bytes || size != sizeof swapped || fault != "stamps-backwards") return bytes;
  uint64_t t[2];
  std::memcpy(t, bytes, sizeof t);
  swapped[0] = t[1] > t[0] ? t[1] : t[0];
  swapped[1] = t[1] > t[0] ? t[0] : t[1];
  if (swapped[0] == swapped[1]) ++swapped[0];
  return swapped;
}

}  // extern "C"

namespace {
// The device request's answer, held back with "late".
void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* u1,
               void* u2) {
  WGPURequestDeviceCallback callback;
  bool late;
  {
    std::lock_guard lock(mutex);
    if (status == WGPURequestDeviceStatus_Success) {
      last_device = device;
      live["device"].insert(device);
    }
    callback = requested_callback;
    late = fault == "late";
  }
  if (!late) {
    callback(status, device, message, u1, u2);
    return;
  }
  hold(
      [=, text = std::string(message.data ? message.data : "", message.data ? message.length : 0)] {
        callback(status, device, WGPUStringView{text.data(), text.size()}, u1, u2);
      });
}
}  // namespace

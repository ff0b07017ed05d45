// A real WebGPU device over wgpu-native's C API.
//
// The library (libwgpu_native) is opened at run time, from the installed
// Python package `wgpu` (its `resources` folder) unless ZAV_WGPU_LIBRARY names
// another file; nothing links against it, so a process without it still runs
// on the CPU device. The instance asks for the default adapter (on a machine
// without a GPU that is Mesa's lavapipe, Vulkan on the CPU), then a device and
// its queue, recording the device-lost and uncaptured-error callbacks.
//
// What it runs: full-screen passes. A pass is a WGSL module whose vertex entry
// draws one full-screen triangle, a set of bindings in group 0 (uniform
// buffers, RGBA8 textures uploaded from memory, linear clamp-to-edge samplers)
// and an RGBA8 render target of a given size; its pixels are copied to a
// buffer, mapped and handed back as RGBA8 rows. Render pipelines are compiled
// once per module text and binding layout and cached; where the adapter has
// timestamp queries, each pass also reports its GPU time.
//
// Threading: one device serves every thread; passes run one at a time.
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

namespace zav::gpu::webgpu {

struct PassBinding {
  enum class Kind : uint8_t { Uniform, Texture, Sampler };
  uint32_t binding = 0;
  Kind kind = Kind::Uniform;
  std::span<const uint8_t> bytes;  // uniform: the buffer's contents
  const uint8_t* rgba = nullptr;   // texture: RGBA8 rows, width*4 bytes each
  uint32_t width = 0, height = 0;
  // texture: with a slot (not 0), the texture stays on the device after the
  // pass and a later pass with the same slot, size and version uploads
  // nothing. A version must name the pixels it was given with, process-wide.
  uint64_t slot = 0, version = 0;
};

struct PassRequest {
  std::string_view code;
  std::string_view vertex_entry = "zav_vertex";
  std::string_view fragment_entry = "zav_fragment";
  std::vector<PassBinding> bindings;
  uint32_t width = 0, height = 0;
  uint8_t* out = nullptr;  // receives the target's RGBA8 rows
  std::size_t out_stride = 0;
  // With a slot (not 0), the pass draws into that slot's texture, which stays
  // on the device with this version: a later pass binding the slot at the same
  // version samples it without an upload. A binding of the target's own slot
  // is uploaded into a texture of its own.
  uint64_t target_slot = 0, target_version = 0;
};

struct PassResult {
  bool ok = false;
  std::string error;
  bool compiled = false;         // this pass compiled its pipeline
  uint32_t uploads = 0;          // textures uploaded (not found resident)
  std::optional<double> gpu_ms;  // from timestamp queries, where the adapter has them
  double wait_seconds = 0;       // from submission until the pixels were back
};

struct AdapterDescription {
  std::string name;         // e.g. "llvmpipe (LLVM 15.0.6, 256 bits)"
  std::string backend;      // e.g. "Vulkan"
  std::string driver;       // the driver's own description
  bool cpu = false;         // a software adapter (its shaders run on the CPU)
  bool timestamps = false;  // timestamp queries available
  // "name, backend", as log lines name it.
  std::string text() const { return name + ", " + backend; }
};

class WindowSurface;

class Device {
 public:
  // Opens the library, the adapter and the device; an error text says which step failed.
  static std::variant<std::shared_ptr<Device>, std::string> open();
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const AdapterDescription& adapter() const;

  // Renders one pass (compiling its pipeline on first use). Fails with a text
  // for a refused module, bad bindings or a lost device.
  PassResult render(const PassRequest& request);
  std::size_t pipelines() const;
  void clear_pipelines();
  // Textures kept on the device for their slots (at most kMaxResident, and
  // kMaxResidentBytes in all; the least recently used go first).
  static constexpr std::size_t kMaxResident = 64;
  static constexpr std::size_t kMaxResidentBytes = std::size_t(256) << 20;
  std::size_t resident() const;
  // Textures uploaded so far, by every pass.
  uint64_t uploads() const;
  // The objects of the device that it and its window surfaces hold, as the WebGPU
  // library counts them: what a leak would make grow.
  struct Held {
    std::size_t textures = 0, texture_views = 0, bind_groups = 0, buffers = 0;
    std::size_t command_buffers = 0, surfaces = 0;
  };
  Held held() const;
  // Forgets these slots (their owner is gone). Their textures are kept aside,
  // a few at most, for the next slots of the same size.
  void release_slots(std::span<const uint64_t> slots);
  static constexpr std::size_t kMaxSpare = 4;

  // Recorded callbacks: whether the device is lost, and why; uncaptured errors
  // so far (the most recent 16). Errors a pass meets after its pipeline was
  // made (binding, recording, submitting) count as uncaptured too: nothing
  // else tells the caller's error reports of them.
  bool lost() const;
  bool destroyed() const;  // lost because it was destroyed
  std::string lost_message() const;
  std::vector<std::string> uncaptured_errors() const;
  // The uncaptured errors not taken before, oldest first (at most kMaxUntaken;
  // older ones are dropped).
  static constexpr std::size_t kMaxUntaken = 64;
  std::vector<std::string> take_errors();
  // Makes a call the device refuses outside any error scope, so the
  // uncaptured-error callback fires (for tests).
  void provoke_error();
  // Destroys the device on purpose; the loss is recorded at once (wgpu-native
  // calls the lost callback only when the handle is released).
  void destroy();

  // A surface of the device on an X11 window (an Xlib display and window), or
  // why there is none: the adapter can't present to it, or it offers no 8-bit
  // format without sRGB encoding.
  static std::variant<std::unique_ptr<WindowSurface>, std::string> x11_surface(
      std::shared_ptr<Device> device, void* display, uint64_t window);

  struct Impl;

 private:
  explicit Device(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A window's surface on the device. The window's pixels stay on the device in
// an RGBA8 texture ("zav persistent target"); each frame uploads only the
// rectangles that changed into it, draws it pixel for pixel into the
// surface's texture (whose format may swap red and blue) and presents that
// (opaque; first in first out unless set to low latency).
class WindowSurface {
 public:
  struct Rect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
  };
  ~WindowSurface();
  WindowSurface(const WindowSurface&) = delete;
  WindowSurface& operator=(const WindowSurface&) = delete;

  // The surface's texture format, by its WebGPU name ("bgra8unorm" or "rgba8unorm").
  const std::string& format() const;
  // Shows a frame of premultiplied RGBA8 rows (width*4 bytes each). Only the
  // rectangles (clipped to the frame; all of it when empty) are uploaded,
  // except after a size change or a failure, which upload the whole frame.
  // Fails with a text when the device is lost or the surface can't be
  // configured (as at a size larger than the device's textures).
  std::optional<std::string> present(const uint8_t* rgba, uint32_t width, uint32_t height,
                                     std::span<const Rect> rects);
  // Mailbox presentation where the surface offers it (else first in first
  // out), from the next frame on; false when that changes nothing.
  bool set_low_latency(bool on);
  // Bytes uploaded so far, and frames presented.
  uint64_t uploaded() const;
  uint64_t presented() const;

  struct Impl;

 private:
  friend class Device;
  explicit WindowSurface(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The library file ZAV_WGPU_LIBRARY names, else the one set here, else the
// path found when zav was built.
void set_library_path(std::string path);
std::string library_path();

}  // namespace zav::gpu::webgpu

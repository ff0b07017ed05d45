// For tests that load wgpu-native and its Vulkan driver: the driver keeps a few
// small allocations until the process ends and unloads itself first, so the leak
// checker would report them from an unknown module, as if they were ours. Tests
// pin the driver once it is loaded (so its frames keep their module name) and
// the leak checker is told to pass over that driver's allocations.
#pragma once

#include <dlfcn.h>

inline void pin_vulkan_driver() {
  for (const char* name : {"libvulkan_lvp.so", "libwgpu_native-release.so"}) {
    dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
extern "C" inline const char* __lsan_default_suppressions() {
  return "leak:libvulkan_lvp.so\nleak:libwgpu_native-release.so\nleak:libLLVM\n";
}
#endif
#endif

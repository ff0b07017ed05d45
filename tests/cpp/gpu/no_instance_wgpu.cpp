// A wgpu-native whose instance cannot be made, as with a broken driver install: this library
// defines only wgpuCreateInstance and leaves every other entry point to the real library it
// links, which dlsym finds through it.
#include "webgpu.h"

extern "C" __attribute__((visibility("default"))) WGPUInstance wgpuCreateInstance(
    const WGPUInstanceDescriptor*) {
  return nullptr;
}

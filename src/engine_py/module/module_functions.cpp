// The module functions fronting the process-wide font registry.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <variant>

#include "engine_py/common/error.h"
#include "engine_render/fonts.h"
#include "gpu/webgpu_device.h"

namespace nb = nanobind;
namespace fonts = engine_render::fonts;

namespace engine_py {

// Adds the font registry functions and the WebGPU library path setter to the module.
void bind_module_functions(nb::module_& m) {
  m.def(
      "register_font",
      [](nb::bytes data) {
        const auto* p = static_cast<const uint8_t*>(data.data());
        // The bytes are copied into an owned vector, so the registry can take them while the GIL
        // is released and other Python threads run during registration.
        std::vector<uint8_t> copy(p, p + data.size());
        fonts::RegisterResult r;
        {
          nb::gil_scoped_release unlocked;
          r = fonts::register_font(std::move(copy));
        }
        // A font with no faces becomes ValueError. Any other result is the list of family names.
        if (auto* err = std::get_if<fonts::NoFontFacesFound>(&r)) throw value_error(err->message());
        return std::get<std::vector<std::string>>(r);
      },
      nb::arg("data"),
      "Registers the raw bytes of a TrueType/OpenType font or collection for every window of "
      "the process; returns the family names it contains.");
  // Setting this applies process-wide, to text in every window.
  m.def(
      "set_system_fonts", [](bool enabled) { fonts::set_system_fonts(enabled); },
      nb::arg("enabled"),
      "Lets text use the fonts installed on the machine for glyphs and families the built-in "
      "and registered fonts lack. Off by default, so text looks the same on every machine.");
  m.def(
      "system_fonts", [] { return fonts::system_fonts(); },
      "Whether text may use the fonts installed on the machine.");
  // The package tells the WebGPU device where the installed wgpu package keeps its library.
  m.def(
      "_set_wgpu_library",
      [](std::string path) { zav::gpu::webgpu::set_library_path(std::move(path)); },
      nb::arg("path"));
}

}  // namespace engine_py

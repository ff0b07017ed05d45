// The process-wide font registry: fonts handed over as bytes, the switch that
// lets text use the machine's installed fonts, and the generation counter
// every consumer (text renderers, the SVG font database) catches up with.
// Also the four faces built into the module.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "text/fonts.h"

namespace engine_render::fonts {

// A shared, immutable byte buffer plus its process-unique blob id.
using Blob = zav::text::FontBlob;

template <typename T>
struct Guarded {
  std::mutex mutex;
  T value;
};

// Every distinct font file registered in this process, in registration order.
extern Guarded<std::vector<Blob>> REGISTERED;
// The family names of all registered fonts, each once, in first-registration
// order: the fallback families.
extern Guarded<std::vector<std::string>> FAMILIES;
// +1 for every registration that adds a file and every change of the switch.
extern std::atomic<std::uint64_t> GENERATION;
// Whether text may use the fonts installed on the machine.
extern std::atomic<bool> SYSTEM_FONTS;
// Lock order: REGISTERED before FAMILIES.

// The error of a registration whose data holds no usable face.
struct NoFontFacesFound {
  std::uint64_t length = 0;
  std::string message() const;
};

using RegisterResult = std::variant<std::vector<std::string>, NoFontFacesFound>;

// Registers a font file (TrueType, OpenType or a collection). Returns the
// family names it contains, or NoFontFacesFound. Identical bytes registered
// again return the same names and change nothing.
RegisterResult register_font(std::vector<std::uint8_t> data);

struct RegisteredSince {
  std::uint64_t generation = 0;  // read together with the list
  std::size_t total = 0;         // number of registered files
  std::vector<Blob> blobs;       // the files at positions `count` and after
};
RegisteredSince registered_since(std::size_t count);

std::vector<std::string> fallback_families();
// Fresh copies of the built-in faces (table order), then of every registered
// file (registration order), with the generation read together with the list.
std::pair<std::uint64_t, std::vector<std::vector<std::uint8_t>>> all_fonts();
std::uint64_t generation();
bool system_fonts();
// Exchanges the switch; a change raises the generation by one.
void set_system_fonts(bool enabled);

// The faces built into the module, in their fixed order.
struct BuiltinFace {
  std::string_view family;
  std::string_view face;
  int weight;
  std::span<const std::uint8_t> data;
};
std::span<const BuiltinFace> builtin_faces();
// Fresh copies of the built-in faces, each with a new blob id.
std::vector<Blob> builtin_blobs();
inline constexpr std::string_view DEFAULT_FAMILY = "Roboto";
inline constexpr std::string_view MONOSPACE_FAMILY = "Hack Nerd Font Mono";

// A private collection with installed fonts on or off, holding the built-in
// blobs and then the registered blobs, in order.
std::unique_ptr<zav::text::FontCollection> make_collection(const std::vector<Blob>& builtins,
                                                           const std::vector<Blob>& registered,
                                                           bool system_fonts);

// What one consumer has taken in from the registry, and the catch-up step.
class FontSync {
 public:
  enum class Action { None, Add, Rebuild };
  struct Update {
    Action action = Action::None;
    bool system_fonts = false;  // the switch value the font set now follows
    std::vector<Blob> blobs;    // Add: the new files; Rebuild: every registered file
  };

  // Starts in step with the registry: takes every registered file.
  static std::pair<FontSync, std::vector<Blob>> start();

  // Catches up. None when the generation has not moved. Rebuild when the
  // switch differs from the one the consumer's set was built with (the
  // consumer rebuilds from the built-ins plus `blobs`), else Add (the consumer
  // adds `blobs` to its set). In both other cases it drops what it computed
  // with the old set.
  Update catch_up();

  std::uint64_t generation_seen() const { return generation_seen_; }
  std::size_t count_taken() const { return count_taken_; }
  bool system_flag() const { return system_flag_; }

 private:
  std::uint64_t generation_seen_ = 0;
  std::size_t count_taken_ = 0;
  bool system_flag_ = false;
};

namespace detail {
// Test hook: called by FontSync::catch_up between reading the switch and
// reading the registered list.
extern void (*catch_up_hook)();
}  // namespace detail

}  // namespace engine_render::fonts

#pragma once
// Pointer cursors: the standard shapes a window can show, and the process's registry of
// custom cursor images, made into OS cursors by the running loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine_platform {

class Backend;

// The standard cursor shapes, named after the CSS cursors (with underscores for hyphens).
enum class CursorIcon : std::uint8_t {
  Default,
  Pointer,
  Text,
  Grab,
  Grabbing,
  Move,
  NotAllowed,
  Wait,
  Progress,
  Crosshair,
  Help,
  ColResize,
  RowResize,
  EwResize,
  NsResize,
  NeswResize,
  NwseResize,
  Copy,
  Cell,
  ContextMenu,
  ZoomIn,
  ZoomOut,
  AllScroll
};
inline constexpr std::size_t kCursorIconCount = 23;

// "default", "pointer", ..., "all_scroll".
std::string_view cursor_icon_name(CursorIcon icon);
std::optional<CursorIcon> cursor_icon_from_name(std::string_view name);

// A custom cursor image as registered: straight-alpha RGBA rows, size and hotspot.
struct CursorSource {
  std::vector<std::uint8_t> rgba;
  std::uint16_t width = 0, height = 0;
  std::uint16_t hotspot_x = 0, hotspot_y = 0;
};

// An OS cursor made by a backend from a `CursorSource`.
class OsCursor {
 public:
  virtual ~OsCursor() = default;
};

// What a window shows: a standard shape or a made custom cursor.
using WindowCursor = std::variant<CursorIcon, std::shared_ptr<const OsCursor>>;

namespace cursors {

inline constexpr std::uint32_t kMaxSide = 256;

struct Info {
  std::uint16_t width = 0, height = 0;
  std::uint16_t hotspot_x = 0, hotspot_y = 0;
  friend bool operator==(const Info&, const Info&) = default;
};

// A registered image. Its entry (pixels, info, the OS cursor once made) lives while a
// reference to it does; ids are unique in the process and never reused, so an image made
// on any thread means the same on the loop thread.
struct ImageEntry;
using ImageRef = std::shared_ptr<const ImageEntry>;
struct ImageEntry {
  std::uint64_t id = 0;
  ~ImageEntry();
};

// The entry of a valid image (the same entry for an image equal in bytes, size and
// hotspot to one still registered), or the error text.
std::variant<ImageRef, std::string> register_image(std::vector<std::uint8_t> rgba,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t hotspot_x,
                                                   std::uint32_t hotspot_y);

// Makes every pending registration into an OS cursor through `backend`, and lets go of the
// OS cursors of images no longer referenced. Called on the loop thread.
void flush(Backend& backend);

// The OS cursor made for `id`, or null when unknown or not made yet.
std::shared_ptr<const OsCursor> get(std::uint64_t id);
std::optional<Info> info(std::uint64_t id);
bool is_ready(std::uint64_t id);
// Number of live registrations.
std::size_t registered_count();

}  // namespace cursors
}  // namespace engine_platform

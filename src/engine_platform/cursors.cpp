/*
 * Maps the standard cursor shapes to and from their names, and keeps a process-wide registry of
 * custom cursor images behind one mutex. `register_image` checks an image, reuses the live entry
 * of an identical image, and otherwise queues a new id as pending. `flush`, on the loop thread,
 * turns pending ids into OS cursors through the backend. When the last `ImageRef` drops, the
 * entry's destructor removes its id from every map and moves any made cursor to `retired`, which
 * the next `flush` lets go of.
 */
#include "engine_platform/cursors.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "engine_platform/shell.h"

namespace engine_platform {

namespace {
// The order must match the `CursorIcon` enumerators, because both lookups convert between the
// enum's value and an index here; for example `NotAllowed` is 6 and so is "not_allowed".
constexpr std::array<std::string_view, kCursorIconCount> kIconNames = {
    "default",     "pointer",      "text",      "grab",        "grabbing",    "move",
    "not_allowed", "wait",         "progress",  "crosshair",   "help",        "col_resize",
    "row_resize",  "ew_resize",    "ns_resize", "nesw_resize", "nwse_resize", "copy",
    "cell",        "context_menu", "zoom_in",   "zoom_out",    "all_scroll"};
}  // namespace

std::string_view cursor_icon_name(CursorIcon icon) {
  return kIconNames[static_cast<std::size_t>(icon)];
}

// A linear, exact and case-sensitive match, so "Default" or "not-allowed" gives none.
std::optional<CursorIcon> cursor_icon_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kIconNames.size(); ++i) {
    if (kIconNames[i] == name) return static_cast<CursorIcon>(i);
  }
  return std::nullopt;
}

namespace cursors {
namespace {

// Orders by size and hotspot first and then by the pixel bytes, so images differing only in pixels
// stay distinct entries; `rgba` is set by `register_image` before a key is stored.
struct Key {
  std::shared_ptr<const std::vector<std::uint8_t>> rgba;
  std::uint16_t width, height, hotspot_x, hotspot_y;
  bool operator<(const Key& o) const {
    return std::tie(width, height, hotspot_x, hotspot_y, *rgba) <
           std::tie(o.width, o.height, o.hotspot_x, o.hotspot_y, *o.rgba);
  }
};

// A weak pointer, so the registry never keeps an image alive; the id lets a dying entry check that
// the `by_image` slot is still its own.
struct Live {
  std::uint64_t id;
  std::weak_ptr<const ImageEntry> entry;
};

// `keys` holds every live registration by id, `by_image` finds the live entry of an identical
// image, `pending` lists ids awaiting `flush`, and `made` holds the OS cursors built so far.
struct Registry {
  std::mutex mutex;
  std::vector<std::uint64_t> pending;
  std::map<Key, Live> by_image;
  std::map<std::uint64_t, Key> keys;
  std::map<std::uint64_t, std::shared_ptr<const OsCursor>> made;
  // OS cursors of released images, let go of on the loop thread at the next flush.
  std::vector<std::shared_ptr<const OsCursor>> retired;
  // Starts at 1 and only grows, so an id is never reused.
  std::uint64_t next_id = 1;
};

// Never destroyed: entries may be released by other threads' exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

Info info_of(const Key& k) { return Info{k.width, k.height, k.hotspot_x, k.hotspot_y}; }

}  // namespace

// Runs on whatever thread drops the last reference, taking the registry lock.
ImageEntry::~ImageEntry() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto k = r.keys.find(id);
  if (k == r.keys.end()) return;
  // The weak pointer expires before this destructor takes the lock, so `register_image` may
  // meanwhile have put a new id under the same key; the id check keeps that newer mapping.
  if (auto b = r.by_image.find(k->second); b != r.by_image.end() && b->second.id == id)
    r.by_image.erase(b);
  r.keys.erase(k);
  if (auto m = r.made.find(id); m != r.made.end()) {
    // The OS cursor is handed to `retired`, not destroyed here, so that `flush` lets go of it on
    // the loop thread.
    r.retired.push_back(std::move(m->second));
    r.made.erase(m);
  }
  std::erase(r.pending, id);
}

std::variant<ImageRef, std::string> register_image(std::vector<std::uint8_t> rgba,
                                                   std::uint32_t width, std::uint32_t height,
                                                   std::uint32_t hotspot_x,
                                                   std::uint32_t hotspot_y) {
  // Checked before the casts to 16 bits below; `kMaxSide` (256) fits in them.
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
    return "a cursor image must be 1 to " + std::to_string(kMaxSide) +
           " pixels on each side, got " + std::to_string(width) + " x " + std::to_string(height);
  }
  // Four bytes per pixel: a 2 x 3 image needs 24 bytes. At most 256 * 256 * 4 = 262144, so the
  // product cannot overflow.
  const std::size_t needed = std::size_t{width} * height * 4;
  if (rgba.size() != needed) {
    return "a " + std::to_string(width) + " x " + std::to_string(height) + " cursor image needs " +
           std::to_string(needed) + " bytes of RGBA, got " + std::to_string(rgba.size());
  }
  // The hotspot is zero-based: a 16-pixel-wide image accepts x from 0 to 15.
  if (hotspot_x >= width || hotspot_y >= height) {
    return "the hotspot (" + std::to_string(hotspot_x) + ", " + std::to_string(hotspot_y) +
           ") is outside the " + std::to_string(width) + " x " + std::to_string(height) + " image";
  }
  Key key{std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba)),
          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
          static_cast<std::uint16_t>(hotspot_x), static_cast<std::uint16_t>(hotspot_y)};
  // Declared before the lock: a reference dropped here runs the entry's destructor, which
  // takes the lock itself.
  ImageRef found;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.by_image.find(key); it != r.by_image.end()) {
    // A failed lock means the old entry is dying; a new id is then made, and `insert_or_assign`
    // replaces the stale slot.
    found = it->second.entry.lock();
    if (found) return found;
  }
  const std::uint64_t id = r.next_id++;
  auto entry = std::make_shared<ImageEntry>();
  entry->id = id;
  r.keys[id] = key;
  r.by_image.insert_or_assign(std::move(key), Live{id, entry});
  // Until the next `flush`, `get` returns null and `is_ready` false for this id.
  r.pending.push_back(id);
  return ImageRef(std::move(entry));
}

void flush(Backend& backend) {
  Registry& r = registry();
  std::vector<std::pair<std::uint64_t, CursorSource>> todo;
  std::vector<std::shared_ptr<const OsCursor>> retired;
  {
    std::lock_guard lock(r.mutex);
    // The retired cursors are swapped out under the lock and cleared after it is released, so
    // their destructors run without the registry mutex held.
    retired.swap(r.retired);
    for (std::uint64_t id : r.pending) {
      auto k = r.keys.find(id);
      // An id whose image was released after registering is skipped.
      if (k == r.keys.end()) continue;
      const Key& key = k->second;
      todo.emplace_back(
          id, CursorSource{*key.rgba, key.width, key.height, key.hotspot_x, key.hotspot_y});
    }
    r.pending.clear();
  }
  retired.clear();
  // `make_cursor` runs unlocked, so backend work blocks neither registrations nor releases; a null
  // result leaves the id neither made nor pending, so it is not tried again.
  for (auto& [id, source] : todo) {
    auto cursor = backend.make_cursor(source);
    if (!cursor) continue;
    std::lock_guard lock(r.mutex);
    // The image may have been released while its cursor was being made; that cursor is then
    // retired for the next flush.
    if (r.keys.count(id))
      r.made[id] = std::move(cursor);
    else
      r.retired.push_back(std::move(cursor));  // released while it was being made
  }
}

std::shared_ptr<const OsCursor> get(std::uint64_t id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.made.find(id);
  return it == r.made.end() ? nullptr : it->second;
}

std::optional<Info> info(std::uint64_t id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.keys.find(id);
  if (it == r.keys.end()) return std::nullopt;
  return info_of(it->second);
}

bool is_ready(std::uint64_t id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.made.count(id) != 0;
}

// Counts live entries, including those whose OS cursor is not made yet.
std::size_t registered_count() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.keys.size();
}

}  // namespace cursors
}  // namespace engine_platform

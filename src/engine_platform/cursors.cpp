#include "engine_platform/cursors.h"

#include <array>
#include <map>
#include <tuple>
#include <utility>

#include "engine_platform/shell.h"

namespace engine_platform {

namespace {
constexpr std::array<std::string_view, kCursorIconCount> kIconNames = {
    "default",   "pointer",    "text",       "grab",        "grabbing",    "move",
    "not_allowed", "wait",     "progress",   "crosshair",   "help",        "col_resize",
    "row_resize", "ew_resize", "ns_resize",  "nesw_resize", "nwse_resize", "copy",
    "cell",      "context_menu", "zoom_in",  "zoom_out",    "all_scroll"};
}  // namespace

std::string_view cursor_icon_name(CursorIcon icon) {
    return kIconNames[static_cast<std::size_t>(icon)];
}

std::optional<CursorIcon> cursor_icon_from_name(std::string_view name) {
    for (std::size_t i = 0; i < kIconNames.size(); ++i) {
        if (kIconNames[i] == name) return static_cast<CursorIcon>(i);
    }
    return std::nullopt;
}

namespace cursors {
namespace {

struct Key {
    std::vector<std::uint8_t> rgba;
    std::uint16_t width, height, hotspot_x, hotspot_y;
    bool operator<(const Key& o) const {
        return std::tie(width, height, hotspot_x, hotspot_y, rgba) <
               std::tie(o.width, o.height, o.hotspot_x, o.hotspot_y, o.rgba);
    }
};

struct Registry {
    std::vector<std::pair<std::uint64_t, CursorSource>> pending;
    std::map<Key, std::uint64_t> by_image;
    std::map<std::uint64_t, std::shared_ptr<const OsCursor>> made;
    std::map<std::uint64_t, Info> infos;
    std::uint64_t next_id = 1;
};

Registry& registry() {
    thread_local Registry r;
    return r;
}

}  // namespace

std::variant<std::uint64_t, std::string> register_image(std::vector<std::uint8_t> rgba,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t hotspot_x,
                                                        std::uint32_t hotspot_y) {
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
        return "a cursor image must be 1 to " + std::to_string(kMaxSide) +
               " pixels on each side, got " + std::to_string(width) + " x " +
               std::to_string(height);
    }
    const std::size_t needed = std::size_t{width} * height * 4;
    if (rgba.size() != needed) {
        return "a " + std::to_string(width) + " x " + std::to_string(height) +
               " cursor image needs " + std::to_string(needed) + " bytes of RGBA, got " +
               std::to_string(rgba.size());
    }
    if (hotspot_x >= width || hotspot_y >= height) {
        return "the hotspot (" + std::to_string(hotspot_x) + ", " + std::to_string(hotspot_y) +
               ") is outside the " + std::to_string(width) + " x " + std::to_string(height) +
               " image";
    }
    Registry& r = registry();
    Key key{std::move(rgba), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
            static_cast<std::uint16_t>(hotspot_x), static_cast<std::uint16_t>(hotspot_y)};
    if (auto it = r.by_image.find(key); it != r.by_image.end()) return it->second;

    const std::uint64_t id = r.next_id++;
    CursorSource source{key.rgba, key.width, key.height, key.hotspot_x, key.hotspot_y};
    r.infos[id] = Info{key.width, key.height, key.hotspot_x, key.hotspot_y};
    r.by_image.emplace(std::move(key), id);
    r.pending.emplace_back(id, std::move(source));
    return id;
}

void flush(Backend& backend) {
    Registry& r = registry();
    if (r.pending.empty()) return;
    auto pending = std::move(r.pending);
    r.pending.clear();
    for (auto& [id, source] : pending) {
        auto cursor = backend.make_cursor(source);
        if (cursor) r.made[id] = std::move(cursor);
    }
}

std::shared_ptr<const OsCursor> get(std::uint64_t id) {
    Registry& r = registry();
    auto it = r.made.find(id);
    return it == r.made.end() ? nullptr : it->second;
}

std::optional<Info> info(std::uint64_t id) {
    Registry& r = registry();
    auto it = r.infos.find(id);
    if (it == r.infos.end()) return std::nullopt;
    return it->second;
}

bool is_ready(std::uint64_t id) { return registry().made.count(id) != 0; }

}  // namespace cursors
}  // namespace engine_platform

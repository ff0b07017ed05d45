/*
 * Keeps GPU textures in step with a tree's image nodes and SVG bitmaps and registers their views
 * in a TextureTable. sync uploads an image node's pixels when its pixel buffer id changes, reusing
 * the texture while the size stays the same. It then syncs SVG bitmaps by bitmap id and drops the
 * textures of nodes that are gone. Every upload touches the table, which gives the id a new
 * revision from one process-wide counter, so a revision identifies one content of one texture.
 * Pixels are premultiplied before upload: always for SVG bitmaps, and for image nodes only when
 * their alpha is straight.
 */
#include "engine_render/image_cache.h"

#include <atomic>
#include <string>
#include <vector>

#include "engine_core/log.h"
#include "engine_render/painter.h"
#include "engine_render/svg_paint.h"

namespace engine_render {

namespace {
// Starts at 1, so 0 is never handed out as a revision.
std::atomic<std::uint64_t> g_revision{1};

void premultiply(std::vector<std::uint8_t>& px) {
  // Scales the colour channels of each RGBA pixel by its alpha, with rounding: at alpha 128, a
  // channel of 255 becomes (255*128+127)/255 = 128. Opaque pixels are skipped, and trailing bytes
  // short of a whole pixel are ignored.
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
    const unsigned a = px[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) px[i + c] = std::uint8_t((px[i + c] * a + 127) / 255);
  }
}
}  // namespace

// A view already stored under the id is replaced, and either way the id gets a fresh revision.
void TextureTable::put(std::uint64_t id, zav::gpu::TextureView view) {
  views.insert_or_assign(id, std::move(view));
  touch(id);
}
// fetch_add returns the previous value, so revisions run 1, 2, 3 and so on across every table.
std::uint64_t next_revision() { return g_revision.fetch_add(1); }
void TextureTable::touch(std::uint64_t id) { revisions[id] = next_revision(); }
void TextureTable::erase(std::uint64_t id) {
  views.erase(id);
  revisions.erase(id);
}

void ImageTextureCache::sync(const engine_core::tree::Tree& tree, const zav::gpu::Device& device,
                             const zav::gpu::Queue& queue, TextureTable& table) {
  // With no image nodes and no cached textures, the image pass is skipped, but SVG bitmaps are
  // still synced.
  if (tree.image_nodes().empty() && textures_.empty()) {
    sync_svg_bitmaps(tree, device, queue, table);
    return;
  }
  // Collects every image node present, including those without pixels or too large, so the cleanup
  // below keeps their cached textures.
  std::set<NodeId> live;
  for (NodeId id : tree.image_nodes()) {
    const auto* node = tree.get(id);
    if (!node || !node->kind.image()) continue;
    live.insert(id);
    const auto& img = *node->kind.image();
    if (!img.pixels) continue;
    auto it = textures_.find(id);
    // Same pixel buffer as the last upload: nothing to do.
    if (it != textures_.end() && it->second.pixels_id == img.pixels->id) continue;
    const std::uint32_t w = img.pixel_width, h = img.pixel_height;
    if (w > kMaxSide || h > kMaxSide) {
      // Warns once per pixel buffer id, not once per frame.
      if (warned_.insert(img.pixels->id).second) {
        engine_core::log::warn("engine_render::image_cache",
                               "an image is larger than the GPU's textures can be; not drawn",
                               {{"width", std::to_string(w)},
                                {"height", std::to_string(h)},
                                {"max", std::to_string(kMaxSide)}});
      }
      continue;
    }
    const std::size_t bytes = std::size_t(w) * h * 4;
    // A zero side, or a buffer shorter than width*height*4 bytes (a 10x10 image needs 400), is
    // skipped without a warning; bytes past that length are ignored.
    if (w == 0 || h == 0 || img.pixels->data.size() < bytes) continue;
    std::vector<std::uint8_t> premul(img.pixels->data.begin(), img.pixels->data.begin() + bytes);
    if (img.alpha_type == engine_core::node::AlphaType::Straight) premultiply(premul);
    Entry* entry = it != textures_.end() ? &it->second : nullptr;
    // A new texture is made only for a new node or a changed size; otherwise the existing texture
    // is overwritten and its view stays in the table.
    if (!entry || entry->texture.width() != w || entry->texture.height() != h) {
      zav::gpu::TextureDescriptor d;
      d.label = "engine-render Image node texture";
      d.size = {w, h, 1};
      d.format = zav::gpu::TextureFormat::Rgba8Unorm;
      d.usage = zav::gpu::TextureUsage::TextureBinding | zav::gpu::TextureUsage::CopyDst;
      zav::gpu::Texture t = device.create_texture(d);
      if (!t.valid()) continue;
      // pixels_id starts at 0 here and is set after the write below.
      entry = &(textures_[id] = Entry{t, 0});
      table.put(image_texture_id(id), t.create_view());
    }
    // Rows are tightly packed, w*4 bytes each.
    queue.write_texture({entry->texture, 0, {}}, premul, {0, w * 4, h}, {w, h, 1});
    entry->pixels_id = img.pixels->id;
    // Touching after every upload gives a reused texture a new revision as well.
    table.touch(image_texture_id(id));
  }
  sync_svg_bitmaps(tree, device, queue, table);
  // Drops textures whose node is no longer among the tree's image nodes, together with their table
  // entries.
  for (auto it = textures_.begin(); it != textures_.end();) {
    if (!live.count(it->first)) {
      table.erase(image_texture_id(it->first));
      it = textures_.erase(it);
    } else {
      ++it;
    }
  }
}

void ImageTextureCache::sync_svg_bitmaps(const engine_core::tree::Tree& tree,
                                         const zav::gpu::Device& device,
                                         const zav::gpu::Queue& queue, TextureTable& table) {
  // With no SVG nodes and nothing cached, there is nothing to add or drop.
  if (tree.svg_nodes().empty() && svg_textures_.empty()) return;
  std::set<std::uint64_t> live;
  for (const auto& bitmap : tree.svg_bitmaps()) {
    if (!bitmap) continue;
    live.insert(bitmap->id);
    // A bitmap id already cached is never uploaded again.
    if (svg_textures_.count(bitmap->id)) continue;
    const std::uint32_t w = bitmap->width, h = bitmap->height;
    const std::size_t bytes = std::size_t(w) * h * 4;
    if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide || !bitmap->pixels ||
        bitmap->pixels->size() < bytes) {
      continue;
    }
    std::vector<std::uint8_t> premul(bitmap->pixels->begin(), bitmap->pixels->begin() + bytes);
    premultiply(premul);
    zav::gpu::TextureDescriptor d;
    d.label = "engine-render SVG image texture";
    d.size = {w, h, 1};
    d.usage = zav::gpu::TextureUsage::TextureBinding | zav::gpu::TextureUsage::CopyDst;
    zav::gpu::Texture t = device.create_texture(d);
    if (!t.valid()) continue;
    queue.write_texture({t, 0, {}}, premul, {0, w * 4, h}, {w, h, 1});
    table.put(svg_texture_id(bitmap->id), t.create_view());
    svg_textures_.emplace(bitmap->id, t);
  }
  // Drops textures of bitmaps the tree no longer lists, with their table entries.
  for (auto it = svg_textures_.begin(); it != svg_textures_.end();) {
    if (!live.count(it->first)) {
      table.erase(svg_texture_id(it->first));
      it = svg_textures_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace engine_render

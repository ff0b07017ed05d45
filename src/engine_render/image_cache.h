// GPU textures of image nodes and SVG bitmaps, kept in step with the tree and registered in
// the frame renderer's texture table under each node's texture id.
#pragma once

#include <cstdint>
#include <set>
#include <unordered_map>

#include "engine_core/tree/tree.h"
#include "gpu/gpu.h"

namespace engine_render {

using engine_core::NodeId;

// A window renderer's table from texture id to texture view, with a revision
// per id that changes whenever the texture's pixels are rewritten.
struct TextureTable {
  std::unordered_map<std::uint64_t, zav::gpu::TextureView> views;
  std::unordered_map<std::uint64_t, std::uint64_t> revisions;
  void put(std::uint64_t id, zav::gpu::TextureView view);
  void touch(std::uint64_t id);  // the pixels of `id` changed
  void erase(std::uint64_t id);
};

// A fresh revision from the process-wide sequence the texture tables draw from:
// a revision names one content of one texture in the whole process.
std::uint64_t next_revision();

class ImageTextureCache {
 public:
  static constexpr std::uint32_t kMaxSide = 8192;

  // Uploads new or changed image pixels, drops textures of nodes gone.
  void sync(const engine_core::tree::Tree& tree, const zav::gpu::Device& device,
            const zav::gpu::Queue& queue, TextureTable& table);

  std::size_t size() const { return textures_.size(); }
  std::size_t svg_bitmaps() const { return svg_textures_.size(); }

 private:
  void sync_svg_bitmaps(const engine_core::tree::Tree& tree, const zav::gpu::Device& device,
                        const zav::gpu::Queue& queue, TextureTable& table);
  struct Entry {
    zav::gpu::Texture texture;
    std::uint64_t pixels_id = 0;
  };
  std::unordered_map<NodeId, Entry> textures_;
  std::set<std::uint64_t> warned_;
  std::unordered_map<std::uint64_t, zav::gpu::Texture> svg_textures_;  // by bitmap id
};

}  // namespace engine_render

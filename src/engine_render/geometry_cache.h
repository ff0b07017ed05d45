// Per-node cache of rounded-rectangle fill and border paths, rebuilt only
// when a node's size, radii or inset change.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine_core/node_id.h"
#include "geom/path.h"

namespace engine_render {

using engine_core::NodeId;
using PathPtr = std::shared_ptr<const zav::geom::BezPath>;

struct RectPathParams {
  struct Fill {
    double width, height, radius;
    bool operator==(const Fill&) const = default;
  };
  struct FillPerCorner {
    double width, height;
    std::array<double, 4> radii;  // top-left, top-right, bottom-right, bottom-left
    bool operator==(const FillPerCorner&) const = default;
  };
  struct Border {
    double width, height, radius, inset;
    bool operator==(const Border&) const = default;
  };
  struct BorderPerCorner {
    double width, height, inset;
    std::array<double, 4> radii;
    bool operator==(const BorderPerCorner&) const = default;
  };
  // The area a stroke of the border path covers (Border / BorderPerCorner at
  // inset = stroke / 2, stroked with round joins), as the outer and inner
  // rounded rectangles of one even-odd ring.
  struct Ring {
    double width, height, radius, stroke;
    bool operator==(const Ring&) const = default;
  };
  struct RingPerCorner {
    double width, height, stroke;
    std::array<double, 4> radii;
    bool operator==(const RingPerCorner&) const = default;
  };
  std::variant<Fill, FillPerCorner, Border, BorderPerCorner, Ring, RingPerCorner> v;
  // Field by field, so a NaN never matches.
  bool operator==(const RectPathParams&) const = default;
};

class GeometryCache {
 public:
  struct Entry {
    // The shared table's key of the path (its entry stays while a node holds the path);
    // none for a path only this node holds.
    const RectPathParams* params = nullptr;
    PathPtr path;
  };

  PathPtr rounded_rect_fill(NodeId id, double width, double height, double radius);
  PathPtr rounded_rect_fill_per_corner(NodeId id, double width, double height,
                                       const std::array<double, 4>& radii);
  PathPtr rounded_rect_border(NodeId id, double width, double height, double radius, double inset);
  PathPtr rounded_rect_border_per_corner(NodeId id, double width, double height,
                                         const std::array<double, 4>& radii, double inset);
  // The ring a border of this stroke width covers, to fill with the even-odd rule;
  // `radius` / `radii` as for the border path (the centre line's).
  PathPtr rounded_rect_ring(NodeId id, double width, double height, double radius, double stroke);
  PathPtr rounded_rect_ring_per_corner(NodeId id, double width, double height,
                                       const std::array<double, 4>& radii, double stroke);

  // Drops the entries of nodes for which `alive` says false.
  void prune(const std::function<bool(NodeId)>& alive);

  std::size_t fill_entries() const { return fills_.live; }
  std::size_t border_entries() const { return borders_.live; }
  std::uint64_t builds() const { return builds_; }
  // Distinct shapes held for sharing (some may be unused until the next sweep).
  std::size_t shared_paths() const { return shared_.size(); }

 private:
  // Entries by the node's slot index (the slot space is as large as the tree's
  // node store): a look-up is two indexed reads, not a hash-chain walk. The
  // index holds 4 bytes a slot; entries lie densely, freed ones reused.
  struct Slots {
    struct Held {
      NodeId id;  // none: free
      Entry entry;
    };
    std::vector<std::uint32_t> index;  // slot -> entry position + 1, 0 for none
    std::vector<Held> entries;
    std::vector<std::uint32_t> free;
    std::size_t live = 0;
  };
  PathPtr lookup(Slots& map, NodeId id, const RectPathParams& p);
  static void prune_slots(Slots& map, const std::function<bool(NodeId)>& alive);
  // Nodes of one shape share one path object, so the rasteriser's per-path
  // caches (bounds, coverage masks) meet a few paths instead of one per node.
  Entry shared_path(const RectPathParams& p);
  struct ParamsHash {
    std::size_t operator()(const RectPathParams& p) const noexcept;
  };
  Slots fills_;
  Slots borders_;
  std::unordered_map<RectPathParams, PathPtr, ParamsHash> shared_;
  std::uint64_t builds_ = 0;
};

// The paths themselves (uncached).
zav::geom::BezPath rounded_rect(const zav::geom::Rect& r, const std::array<double, 4>& radii);

}  // namespace engine_render

// The damage tracker: full and incremental passes over the records, the
// changes between two frames, the verify shadow and the environment switches.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <tuple>

#include "engine_core/invariant.h"
#include "engine_render/damage.h"

namespace engine_render::damage {

using engine_core::node::KindTag;
using engine_core::node::Node;

// Accepts only decimal digits after at most one leading plus sign; a null or empty value, a bare
// "+", a sign other than plus or any other character yields `fallback`. For example, "+250" gives
// 250 and "25a" gives the fallback.
std::size_t parse_min_nodes(const char* value, std::size_t fallback) {
  if (!value) return fallback;
  std::string_view s(value);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return fallback;
  std::size_t out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fallback;
    const std::size_t d = std::size_t(c - '0');
    // out * 10 + d fits only while out <= (max - d) / 10, so the check runs before the multiply; a
    // value one digit too long returns the fallback instead of wrapping.
    if (out > (std::numeric_limits<std::size_t>::max() - d) / 10) return fallback;
    out = out * 10 + d;
  }
  return out;
}

// For the three switches only whether the variable is set matters, not its value. An unset minimum
// passes null to parse_min_nodes and so keeps 200.
Settings Settings::from_env() {
  Settings s;
  s.incremental = std::getenv("ZAV_DAMAGE_FULL") == nullptr;
  s.blit = std::getenv("ZAV_SCROLL_BLIT_OFF") == nullptr;
  s.verify = std::getenv("ZAV_DAMAGE_VERIFY") != nullptr;
  s.blit_minimum = parse_min_nodes(std::getenv("ZAV_SCROLL_BLIT_MIN_NODES"));
  return s;
}

// In verify mode a second tracker is built that always walks in full and never blits, so its
// damage is the reference. Its own verify is off, so it gets no shadow of its own.
DamageTracker::DamageTracker(Settings settings) : settings_(settings) {
  if (settings_.verify) {
    Settings shadow;
    shadow.incremental = false;
    shadow.blit = false;
    shadow.verify = false;
    shadow.blit_minimum = 200;
    shadow_ = std::make_unique<DamageTracker>(shadow);
  }
}

// Dropping the viewport makes the next damage() walk in full and return the whole window, whatever
// layout count, focus or root was stored. The shadow is reset with it so that both start from the
// same state.
void DamageTracker::reset() {
  records_.clear();
  spare_.clear();
  index_.clear();
  viewport_.reset();
  if (shadow_) shadow_->reset();
}

namespace {

// Text for verify failure messages.
std::string rect_text(const Rect& r) {
  std::ostringstream s;
  s << "Rect { x0: " << r.x0 << ", y0: " << r.y0 << ", x1: " << r.x1 << ", y1: " << r.y1 << " }";
  return s.str();
}

std::string id_text(NodeId id) {
  std::ostringstream s;
  s << "NodeId(" << id.as_u64() << ")";
  return s.str();
}

// One incremental pass (see DamageTracker::incremental).
struct Pass {
  const engine_core::tree::Tree& tree;
  text::TextRenderer& text;
  const RecordIndex& old;
  double scale;
  float clock;
  // The nodes the log named that still exist, plus the old and new focus when focus moved.
  std::unordered_set<NodeId> touched;
  // Every touched node and all of its ancestors; a node off this set whose context is unchanged
  // keeps its old subtree unvisited.
  std::unordered_set<NodeId> on_path;
  // For each ancestor on the path, its children that lie on the path, each listed once.
  std::unordered_map<NodeId, std::vector<NodeId>> touched_children;
  // New records are collected here and written only after the whole pass succeeds, so a bail
  // leaves records_ and the index as they were.
  std::vector<std::pair<NodeId, Record>> fresh;
  std::vector<NodeId> removed;
  std::vector<Change> changes;

  struct Answer {
    // `bail` abandons the incremental pass for a full walk. An absent `extent` means the node now
    // has no record, so its parent drops it from its children.
    bool bail = false;
    std::optional<Rect> extent;
  };
  static Answer bail_out() { return {true, std::nullopt}; }

  const Record* old_of(NodeId id) const { return old.find(id); }

  // False when a child was re-parented.
  bool remove_subtree(NodeId id) {
    // Depth-first over the old records, emitting a removal change for each recorded node. A
    // recorded child whose tree node now names another parent has moved, and the pass gives up
    // rather than decide its fate here. Children are pushed in reverse so they pop in paint order.
    std::vector<NodeId> stack{id};
    while (!stack.empty()) {
      const NodeId at = stack.back();
      stack.pop_back();
      const Record* rec = old_of(at);
      if (!rec) continue;
      changes.push_back({at, rec->snap(), Snap{}});
      removed.push_back(at);
      for (NodeId c : rec->children) {
        if (const Node* n = tree.get(c); n && n->parent != at) return false;
      }
      for (auto it = rec->children.rbegin(); it != rec->children.rend(); ++it) stack.push_back(*it);
    }
    return true;
  }

  Answer pass_through(NodeId id) {
    const Record* rec = old_of(id);
    const Node* n = tree.get(id);
    auto tc = touched_children.find(id);
    if (!rec || !n || tc == touched_children.end()) return bail_out();
    // Whether the node stays depends on its children reaching in; a full walk decides.
    if (rec->for_children) return bail_out();
    // Pairs of (paint position, child): sorted, they visit the touched children in paint order,
    // and the position is the child index that enters each child's context hash.
    std::vector<std::pair<std::size_t, NodeId>> listed;
    const std::vector<NodeId> order = tree.children_in_paint_order(id);
    // Positions: a linear search for the first few look-ups, a map once there are
    // many (a wide parent with one touched child is searched, not mapped).
    std::unordered_map<NodeId, std::size_t> positions;
    std::size_t searches = 0;
    auto position_of = [&](NodeId c) -> std::optional<std::size_t> {
      // Example: with 100 children and one touched child, the first 8 searches are linear and the
      // ninth builds the map. More than 16 touched children build it at once.
      if (positions.empty() && (tc->second.size() > 16 || (order.size() > 64 && ++searches > 8))) {
        positions.reserve(order.size());
        for (std::size_t i = 0; i < order.size(); ++i) positions.emplace(order[i], i);
      }
      if (!positions.empty()) {
        auto it = positions.find(c);
        if (it == positions.end()) return std::nullopt;
        return it->second;
      }
      auto pos = std::find(order.begin(), order.end(), c);
      if (pos == order.end()) return std::nullopt;
      return std::size_t(pos - order.begin());
    };
    for (NodeId c : tc->second) {
      // A touched child no longer in this node's paint order is not visited here.
      if (auto pos = position_of(c)) listed.push_back({*pos, c});
    }
    std::sort(listed.begin(), listed.end());
    std::vector<NodeId> kids = rec->children;
    // The extent starts from the old one and only grows. A child that shrinks or disappears leaves
    // the larger extent in place, which verify accepts because it checks containment, not
    // equality.
    Rect extent = rec->extent;
    bool changed = false;
    for (const auto& [pos, c] : listed) {
      const bool had = old_of(c) != nullptr;
      Answer a = node(c, rec->transform, rec->child_clip, rec->opacity, id, pos, false,
                      rec->blurs_children);
      if (a.bail) return a;
      if (a.extent) {
        const Rect grown = extent_union(extent, *a.extent);
        if (!(grown == extent)) {
          extent = grown;
          changed = true;
        }
        if (!had) {
          // Keep paint order among the recorded children.
          auto at = kids.begin();
          // The new child goes before the first recorded child with a later paint position. For
          // example, with recorded children at positions 1 and 5, a child at 3 lands between them.
          for (; at != kids.end(); ++at) {
            auto p = position_of(*at);
            if (p && *p > pos) break;
          }
          kids.insert(at, c);
          changed = true;
        }
      } else if (had) {
        auto it = std::find(kids.begin(), kids.end(), c);
        if (it != kids.end()) {
          kids.erase(it);
          changed = true;
        }
      }
    }
    // Nothing under this node changed its list or extent, so the old record stands and no fresh
    // copy is made.
    if (!changed) return {false, rec->extent};
    Record copy = *rec;
    copy.children = std::move(kids);
    copy.extent = extent;
    fresh.emplace_back(id, std::move(copy));
    return {false, extent};
  }

  Answer node(NodeId id, const Affine& pt, const Rect& pclip, double popacity, NodeId parent,
              std::size_t index, bool force, bool under_blur) {
    // The same inputs the full walk hashes. A change of the parent's transform, clip, opacity or
    // blur, or a move to another index, alters the hash and forces a re-record.
    const std::uint64_t ctx = context_hash(pt, pclip, popacity, parent, index, under_blur);
    const Record* rec = old_of(id);
    const bool is_touched = touched.count(id) != 0;
    if (!force && !is_touched && rec && rec->context == ctx) {
      const bool path = !on_path.empty() && on_path.count(id);
      if (!path) return {false, rec->extent};
      // Z-indexed children can reorder paint, so a node with one, or with a touched child that is
      // gone or has a nonzero z-index, is re-recorded in full rather than passed through.
      bool plain = !rec->has_z_child;
      if (plain) {
        if (auto tc = touched_children.find(id); tc != touched_children.end()) {
          for (NodeId c : tc->second) {
            const Node* cn = tree.get(c);
            if (!cn || cn->z_index != 0) {
              plain = false;
              break;
            }
          }
        }
      }
      if (plain) return pass_through(id);
    }
    // Re-record the node.
    const walk::Overhang overhang = [&](const ResolvedNode& n, const Rect& c) {
      return text_ink_reaches(text, tree, n, c);
    };
    // The overhang callback keeps a text node whose box misses the clip when its glyph ink still
    // reaches into it.
    auto r = walk::resolve(tree, id, pt, pclip, parent, index, popacity, scale, &overhang);
    if (!r) {
      if (rec && !remove_subtree(id)) return bail_out();
      return {false, std::nullopt};
    }
    // A node with a shader or backdrop blur sends the whole frame to a full walk.
    if (r->node->shader() || r->node->paint.effects->backdrop_blur.value > 0) return bail_out();
    Record nrec = make_record(tree, text, *r, clock, ctx, under_blur);
    // A new node always yields a change; an existing one only when its painted rectangle or hash
    // differs.
    if (!rec || !(rec->painted == nrec.painted) || rec->hash != nrec.hash) {
      changes.push_back({id, rec ? rec->snap() : Snap{}, nrec.snap()});
    }
    const KindTag k = r->node->kind.tag();
    // A touched VirtualList or ScrollView re-records its whole subtree, even children whose
    // context hash matches.
    const bool child_force =
        force || (is_touched && (k == KindTag::VirtualList || k == KindTag::ScrollView));
    const std::vector<NodeId> kids = tree.children_in_paint_order(id);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      Answer a = node(kids[i], nrec.transform, nrec.child_clip, nrec.opacity, id, i, child_force,
                      nrec.blurs_children);
      if (a.bail) return a;
      if (a.extent) {
        nrec.children.push_back(kids[i]);
        nrec.extent = extent_union(nrec.extent, *a.extent);
      }
    }
    // Old children missing from the new list were either deleted, and are removed with their
    // subtrees, or re-parented elsewhere, which bails. Those still parented here but unresolved
    // were already removed by node().
    if (rec && rec->children != nrec.children) {
      for (NodeId c : rec->children) {
        if (std::find(nrec.children.begin(), nrec.children.end(), c) != nrec.children.end())
          continue;
        const Node* cn = tree.get(c);
        if (!cn) {
          if (!remove_subtree(c)) return bail_out();
        } else if (cn->parent != id) {
          return bail_out();
        }
      }
    }
    const Rect extent = nrec.extent;
    fresh.emplace_back(id, std::move(nrec));
    return {false, extent};
  }
};

}  // namespace

std::optional<std::vector<Change>> DamageTracker::incremental(const engine_core::tree::Tree& tree,
                                                              NodeId root, std::uint32_t width,
                                                              std::uint32_t height,
                                                              text::TextRenderer& text,
                                                              const std::vector<NodeId>& logged) {
  Pass pass{tree, text, index_, scale_, clock, {}, {}, {}, {}, {}, {}};
  // Logged nodes deleted since are skipped; their removal is found through their parent's old
  // children list.
  for (NodeId id : logged) {
    if (tree.get(id)) pass.touched.insert(id);
  }
  // A focus move touches both the node that lost focus and the node that gained it.
  if (tree.focused != focus_) {
    if (focus_ && tree.get(focus_)) pass.touched.insert(focus_);
    if (tree.focused && tree.get(tree.focused)) pass.touched.insert(tree.focused);
  }
  // Each climb stops at the first node already on the path, so shared ancestors get each child
  // once. Example: touched A and B under P: A records P→A and climbs on; B records P→B and stops
  // at P.
  for (NodeId id : pass.touched) {
    NodeId at = id;
    std::size_t steps = 0;
    while (at && !pass.on_path.count(at)) {
      pass.on_path.insert(at);
      const Node* n = tree.get(at);
      if (!n || !n->parent) break;
      pass.touched_children[n->parent].push_back(at);
      at = n->parent;
      // A broken parent chain cannot make this loop: every node enters the path once.
      if (++steps > tree.nodes().size() + 1) break;
    }
  }
  const Rect viewport{0, 0, double(width), double(height)};
  const Affine root_t = Affine::scale(scale_);
  // The root context here equals the one the full walk gives the root, so an untouched root can
  // reuse its record.
  Pass::Answer a = pass.node(root, root_t, viewport, 1.0, NodeId::none(), 0, false, false);
  if (a.bail) return std::nullopt;
  // Removals are applied before fresh records, so a node that is both removed and re-recorded in
  // this pass keeps its new record.
  for (NodeId id : pass.removed) {
    records_.erase(id);
    index_.erase(id);
  }
  for (auto& [id, rec] : pass.fresh) {
    // std::map nodes never move on insert or erase of other keys, so the pointer the index keeps
    // stays valid.
    Record& slot = records_[id];
    slot = std::move(rec);
    index_.set(id, &slot);
  }
  return std::move(pass.changes);
}

Damage DamageTracker::damage_unverified(const engine_core::tree::Tree& tree, NodeId root,
                                        std::uint32_t width, std::uint32_t height,
                                        text::TextRenderer& text) {
  planned_shift_.reset();
  // A tracker without a viewport (fresh, or reset) walks in full whatever the
  // log says, so it leaves the log alone: a snapshot's renderer must not take
  // the touched nodes the window's own tracker has yet to see.
  std::vector<NodeId> logged;
  // Without a viewport the log is left untaken, and `everything` stays true, which rules out the
  // incremental pass.
  bool everything = true;
  if (viewport_) {
    // Taking the render log is the tracker's one write to the tree; the
    // window's tree is never a const object, only handed to the renderer as one.
    std::tie(logged, everything) = const_cast<engine_core::tree::Tree&>(tree).take_touched();
  }
  const std::uint64_t layouts = tree.layout_count();
  const NodeId focused = tree.focused;
  const std::uint64_t fonts = text.font_generation_seen();
  const std::pair<std::uint32_t, std::uint32_t> size{width, height};

  std::optional<std::vector<Change>> changes;
  // Any new layout, font change, resize, root change, overflowing log, or effects seen on the last
  // full walk forces a full walk.
  const bool try_incremental = viewport_ && *viewport_ == size && settings_.incremental &&
                               !saw_effects_ && !everything && root == root_ && layout_count_ &&
                               *layout_count_ == layouts && fonts == font_generation_ &&
                               !records_.empty();
  if (try_incremental) {
    changes = incremental(tree, root, width, height, text, logged);
    if (changes) ++incremental_passes;
  }
  auto finish = [&] {
    layout_count_ = layouts;
    focus_ = focused;
    font_generation_ = fonts;
    root_ = root;
  };
  if (!changes) {
    ++full_walks;
    spare_.clear();
    const Rect viewport{0, 0, double(width), double(height)};
    const Affine root_t = Affine::scale(scale_);
    Recorder rec;
    rec.tree = &tree;
    rec.text = &text;
    rec.records = &spare_;
    rec.clock = clock;
    rec.root_context = context_hash(root_t, viewport, 1.0, NodeId::none(), 0);
    visit(rec, tree, root, root_t, viewport, 1.0, NodeId::none(), 0, scale_);
    saw_effects_ = rec.saw_effects;
    // After the swap, records_ holds the new walk and spare_ the previous one, which the diff
    // below reads. The index held pointers into the old map, so it is rebuilt.
    std::swap(records_, spare_);
    index_.rebuild(records_);
    // On the first frame or a resize, there is nothing to diff against: the whole window is
    // damaged.
    if (!viewport_ || *viewport_ != size) {
      viewport_ = size;
      finish();
      return Damage::full();
    }
    changes.emplace();
    // A node counts as changed when it is new, gone, or differs in painted rectangle or hash; the
    // incremental pass uses the same test.
    for (const auto& [id, now] : records_) {
      auto it = spare_.find(id);
      if (it == spare_.end()) {
        changes->push_back({id, Snap{}, now.snap()});
      } else if (!(it->second.painted == now.painted) || it->second.hash != now.hash) {
        changes->push_back({id, it->second.snap(), now.snap()});
      }
    }
    for (const auto& [id, before] : spare_) {
      if (!records_.count(id)) changes->push_back({id, before.snap(), Snap{}});
    }
  }
  finish();
  const Rect viewport{0, 0, double(width), double(height)};
  // A blurring ancestor spreads a change past every rectangle recorded below
  // it, and a partial render of its layer would lack the neighbours the blur
  // reads: such frames are drawn in full.
  for (const Change& c : *changes) {
    if ((c.before.present() && c.before.under_blur) || (c.after.present() && c.after.under_blur)) {
      return Damage::full();
    }
  }
  // A planned blit returns its own damage and leaves the shift for take_planned_shift; the painter
  // must apply both together.
  if (settings_.blit && !saw_effects_ && !changes->empty()) {
    if (auto plan = plan_scroll_blit(*changes, records_, tree, viewport, settings_.blit_minimum)) {
      planned_shift_ = plan->shift;
      return plan->damage;
    }
  }
  // Otherwise every change's rectangles go to merge, which may return rectangles, nothing or the
  // whole window.
  return merge(plain_rects(*changes), viewport);
}

Damage DamageTracker::damage(const engine_core::tree::Tree& tree, NodeId root, std::uint32_t width,
                             std::uint32_t height, text::TextRenderer& text) {
  planned_shift_.reset();
  // The shadow must see the same touched log, so it walks in full after us.
  Damage r = damage_unverified(tree, root, width, height, text);
  if (!shadow_) return r;
  // The shadow gets this tracker's clock and scale, so both walks fingerprint the same inputs.
  std::unique_ptr<DamageTracker> shadow = std::move(shadow_);
  shadow->clock = clock;
  shadow->scale_ = scale_;
  const Damage f = shadow->damage_unverified(tree, root, width, height, text);
  shadow_ = std::move(shadow);
  // When a blit was planned, the damage holds only the exposed pixels, so verify skips the
  // coverage test and compares only the records.
  verify(r, f, bool(planned_shift_), width, height);
  return r;
}

// The tracker's damage must cover the full walk's. Nothing wanted, or full damage here, always
// passes; no damage here against some damage there always fails. When the full walk has
// rectangles, each must be covered to within 1e-6 of its area. In the remaining case, the
// rectangle areas here must sum to the window's area, overlaps counted twice; for 800 by 600 that
// is 480000.
void DamageTracker::verify(const Damage& r, const Damage& f, bool shifted, std::uint32_t width,
                           std::uint32_t height) {
  auto fail = [&](const std::string& message) {
    if (on_verify_failure) {
      on_verify_failure(message);
    } else {
      engine_core::invariant_failed(message);
    }
  };
  using K = Damage::Kind;
  if (!shifted) {
    bool ok = true;
    if (f.kind == K::None || r.kind == K::Full) {
      ok = true;
    } else if (r.kind == K::None) {
      ok = false;
    } else if (f.kind == K::Rects) {
      for (const Rect& q : f.rects) ok = ok && covers(r.rects, q) >= q.area() - 1e-6;
    } else {
      double sum = 0;
      for (const Rect& q : r.rects) sum += q.area();
      ok = sum >= double(width) * double(height) - 1e-6;
    }
    if (!ok) {
      fail("the incremental damage walk missed a change.\n  incremental: " + debug_text(r) +
           "\n  full walk:   " + debug_text(f));
      return;
    }
  }
  const std::string prefix = "the incremental damage walk's records differ from the full walk's: ";
  // Each full-walk record must exist here, with an extent that contains the full walk's and an
  // equal painted rectangle and hash. Only the first fault is reported.
  for (const auto& [id, s] : shadow_->records_) {
    auto it = records_.find(id);
    if (it == records_.end()) {
      fail(prefix + id_text(id) + " has no record; full walk: " + rect_text(s.painted));
      return;
    }
    const Record& m = it->second;
    if (m.extent.x0 > s.extent.x0 || m.extent.y0 > s.extent.y0 || m.extent.x1 < s.extent.x1 ||
        m.extent.y1 < s.extent.y1) {
      fail(prefix + id_text(id) + " has the subtree extent " + rect_text(m.extent) +
           " here, which misses the full walk's " + rect_text(s.extent));
      return;
    }
    if (!(m.painted == s.painted) || m.hash != s.hash) {
      fail(prefix + id_text(id) + " paints " + rect_text(m.painted) + " here and " +
           rect_text(s.painted) + " in the full walk");
      return;
    }
  }
  // Nor may this tracker keep a record the full walk dropped.
  for (const auto& [id, m] : records_) {
    if (!shadow_->records_.count(id)) {
      fail(prefix + id_text(id) + " has a record (" + rect_text(m.painted) +
           ") the full walk does not");
      return;
    }
  }
}

// ---- the window renderer's damage source ----

Damage TrackerSource::damage(const engine_core::tree::Tree& tree, NodeId root, std::uint32_t width,
                             std::uint32_t height, text::TextRenderer& text) {
  return tracker_.damage(tree, root, width, height, text);
}

// The shadow takes the same clock, so time-dependent fingerprints match between the two walks.
void TrackerSource::set_clock(float seconds) {
  tracker_.clock = seconds;
  if (auto* s = tracker_.shadow()) s->clock = seconds;
}

RecordLookup TrackerSource::records() const {
  // With no records, or with effects seen on the last full walk, an empty function is returned, so
  // the painter gets no extents to rely on.
  if (tracker_.records().empty() || tracker_.saw_effects()) return {};
  const DamageTracker* tracker = &tracker_;
  // The lambda holds a pointer to the tracker, so it is valid only while this source lives; it
  // returns a copy of the extent.
  return [tracker](NodeId id) -> std::optional<Rect> {
    const Rect* extent = tracker->find_extent(id);
    if (!extent) return std::nullopt;
    return *extent;
  };
}

ChildCull TrackerSource::child_cull() const {
  if (tracker_.records().empty() || tracker_.saw_effects()) return {};
  const DamageTracker* tracker = &tracker_;
  return [tracker](NodeId parent, std::span<const NodeId> children, std::span<const Rect> damage,
                   std::vector<std::uint32_t>& visit) {
    tracker->cull_children(parent, children, damage, visit);
    return true;
  };
}

void RecordIndex::cull(NodeId parent, std::span<const NodeId> children,
                       std::span<const Rect> damage, std::vector<std::uint32_t>& visit) const {
  // One grid per parent, kept across frames. It is rebuilt when marked stale by the index or when
  // the child list passed in differs from the one it was built from.
  Grid& g = grids_[parent];
  if (g.stale ||
      !std::equal(children.begin(), children.end(), g.children.begin(), g.children.end())) {
    g.children.assign(children.begin(), children.end());
    g.by_top.clear();
    g.always.clear();
    g.tallest = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      const Rect* e = extent(children[i]);
      if (!e) continue;  // no record: draws nothing
      const auto at = std::uint32_t(i);
      // Only extents ordered on y (no NaN) can be found by their top; the rest are always visited.
      if (e->y0 <= e->y1) {
        g.by_top.push_back({*e, at});
        // The tallest height bounds how far above a damage rectangle a touching child's top can
        // lie.
        g.tallest = std::max(g.tallest, e->y1 - e->y0);
      } else {
        g.always.push_back(at);
      }
    }
    std::sort(g.by_top.begin(), g.by_top.end(),
              [](const Grid::Item& a, const Grid::Item& b) { return a.extent.y0 < b.extent.y0; });
    g.stale = false;
  }
  // The hits are sorted on their own and merged with `always` (in child order already): a
  // wide parent whose many children have no extent is not sorted again every frame.
  visit.clear();
  for (const Rect& d : damage) {
    // A child touches d only if its top lies within [d.y0 - tallest, d.y1].
    const double low = std::min(d.y0, d.y1) - g.tallest, high = std::max(d.y0, d.y1);
    auto it = std::lower_bound(g.by_top.begin(), g.by_top.end(), low,
                               [](const Grid::Item& a, double v) { return a.extent.y0 < v; });
    for (; it != g.by_top.end() && it->extent.y0 <= high; ++it) {
      if (walk::touches(it->extent, d)) visit.push_back(it->position);
    }
  }
  // A child hit by several damage rectangles appears more than once. Sorting, merging with
  // `always` (built in child order) and dropping duplicates yields each position once, ascending.
  std::sort(visit.begin(), visit.end());
  const std::size_t hits = visit.size();
  visit.insert(visit.end(), g.always.begin(), g.always.end());
  std::inplace_merge(visit.begin(), visit.begin() + std::ptrdiff_t(hits), visit.end());
  visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
}

PaintedRect TrackerSource::painted_rect() const {
  // The rectangles recorded this frame; the closure holds no tree, so it stays
  // safe whatever tree the frame is drawn with. A node without a record falls
  // back to the painter's own estimate.
  const DamageTracker* tracker = &tracker_;
  return [tracker](const ResolvedNode& r) {
    const Rect* painted = tracker->find_painted(r.id);
    if (!painted) return estimate_painted_rect(r);
    return *painted;
  };
}

}  // namespace engine_render::damage

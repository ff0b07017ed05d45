// TextRenderer: the per-node layout caches, measuring, monospace cells,
// catching up with the font registry and accessibility lines.
#include "engine_render/text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <sys/mman.h>

#include "engine_render/hasher.h"
#include "text/utf8.h"

namespace engine_render::text {

namespace zt = zav::text;

namespace {

// Caps the monospace cell cache: once it holds this many entries, `monospace_cell_size` clears all
// of them before adding the next one.
constexpr std::size_t kMonospaceCacheLimit = 256;

// Scrambles a 64-bit value with xor-shifts and multiplications. Each `SeededHash` operator runs
// its input through this after folding in the per-instance key, so ids that are close together
// land far apart.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// Equal, or both NaN: inputs that lay out alike.
bool same_float(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// `same_layout` is tried first. If it fails and both letter spacings are NaN, copies with the
// spacing set to zero are compared, so NaN spacing on both sides cannot by itself make the options
// differ.
bool same_options(const TextOptions& a, const TextOptions& b) {
  if (TextOptions::same_layout(a, b)) return true;
  if (!(std::isnan(a.letter_spacing) && std::isnan(b.letter_spacing))) return false;
  TextOptions x = a, y = b;
  x.letter_spacing = y.letter_spacing = 0;
  return TextOptions::same_layout(x, y);
}

// Two absent heights match, and one absent with one present never does. Two present heights are
// compared with `same_float`.
bool same_line_height(const std::optional<float>& a, const std::optional<float>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_float(*a, *b);
}

// Span lists match only when both have the same length and every pair of elements compares equal
// in order.
bool same_spans(std::span<const ColorSpan> a, const std::vector<ColorSpan>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A cached layout is reused only when every input that shapes it matches. Floats go through
// `same_float`, so a NaN size or width still finds its own entry instead of rebuilding each time.
bool inputs_match(const CachedLayout& e, std::string_view text, std::string_view family,
                  std::uint8_t alignment, float weight, float size, float max_width,
                  const std::optional<float>& line_height, std::span<const ColorSpan> color_spans,
                  const TextOptions& options) {
  return e.text == text && e.family == family && same_float(e.weight, weight) &&
         same_float(e.size, size) && same_float(e.max_width, max_width) &&
         e.alignment == alignment && same_line_height(e.line_height, line_height) &&
         same_spans(color_spans, e.color_spans) && same_options(e.options, options);
}

// ---- What an edit changed ----

// Where an old and a new text differ: the edited range and how offsets after it moved.
struct TextDiff {
  // For old "abc" and new "abXYc" this is 2, with `old_end` 2 and `new_end` 4.
  std::size_t prefix = 0;   // bytes equal at the start
  std::size_t old_end = 0;  // the old text after this equals the new text after new_end
  std::size_t new_end = 0;
  // The signed change in length. In the example above it is 4 - 2 = 2, so an old offset of 3 maps
  // to 5.
  std::ptrdiff_t delta() const { return std::ptrdiff_t(new_end) - std::ptrdiff_t(old_end); }
  // An old offset in the new text (npos inside the edited range).
  std::size_t map(std::size_t x) const {
    // Offsets up to the prefix come first, so an offset equal to both `prefix` and `old_end` stays
    // where it was rather than being shifted.
    if (x <= prefix) return x;
    if (x >= old_end) return std::size_t(std::ptrdiff_t(x) + delta());
    return std::string_view::npos;
  }
};

// The common suffix is searched only over the `n - p` bytes the prefix left, so the prefix and
// suffix never overlap. For "abc" against "abXYc": p = 2, s = 1, giving {2, 2, 4}.
TextDiff text_diff(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t p = std::size_t(
      std::mismatch(a.begin(), a.begin() + std::ptrdiff_t(n), b.begin()).first - a.begin());
  std::size_t s = 0;
  while (s < n - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  return {p, a.size() - s, b.size() - s};
}

// Compares only what a span applies, never its offsets. `widen_for_spans` compares the offsets
// separately, through the diff.
bool same_payload(const ColorSpan& a, const ColorSpan& b) { return a.color == b.color; }
bool same_payload(const TextSpan& a, const TextSpan& b) {
  return a.color == b.color && a.weight == b.weight && a.size == b.size && a.family == b.family &&
         a.italic == b.italic && a.underline == b.underline && a.strikethrough == b.strikethrough &&
         a.link == b.link;
}

// Widens the edited range [start, end) (new offsets) over the spans that differ between
// two lists: spans equal at either end of the lists, with their offsets moved by the text
// edit, style every character outside the range alike in both.
template <class Span>
void widen_for_spans(std::span<const Span> old, std::span<const Span> now, const TextDiff& d,
                     std::size_t& start, std::size_t& end) {
  // Old offsets are moved through the diff. An offset inside the edited range maps to npos, so a
  // span touching the edit never counts as unchanged.
  auto same = [&](const Span& o, const Span& n) {
    return d.map(o.start) == n.start && d.map(o.end) == n.end && same_payload(o, n);
  };
  // `back` stops where `front` ended, so the spans counted as unchanged from each end never
  // overlap.
  const std::size_t m = std::min(old.size(), now.size());
  std::size_t front = 0, back = 0;
  while (front < m && same(old[front], now[front])) ++front;
  while (front + back < m && same(old[old.size() - 1 - back], now[now.size() - 1 - back])) ++back;
  // Old spans that differ widen the range with their own bounds. Their ends are moved into new
  // offsets by `delta`. The comparison is made against `end - delta` in old terms, so it matches
  // `end = max(end, e + delta)`. `max(start, end)` covers a span stored with end before start.
  for (std::size_t i = front; i + back < old.size(); ++i) {
    start = std::min(start, old[i].start);
    const std::size_t e = std::max(old[i].start, old[i].end);
    if (e > std::size_t(std::ptrdiff_t(end) - d.delta()))
      end = std::size_t(std::ptrdiff_t(e) + d.delta());
  }
  // New spans are already in new offsets, so they widen the range directly.
  for (std::size_t i = front; i + back < now.size(); ++i) {
    start = std::min(start, now[i].start);
    end = std::max(end, std::max(now[i].start, now[i].end));
  }
}

// Compares every option `layout_edit` needs to be equal. Spans are left out because
// `widen_for_spans` handles them.
bool same_options_but_spans(const TextOptions& a, const TextOptions& b) {
  return a.font_style == b.font_style && same_float(a.letter_spacing, b.letter_spacing) &&
         a.wrap == b.wrap && a.max_lines == b.max_lines && a.overflow == b.overflow;
}

// The edit turning a cached layout's inputs into these, when its layout can be updated
// in place: the same style, a layout without an ellipsis.
std::optional<zt::TextEdit> layout_edit(const CachedLayout& e, std::string_view text,
                                        std::string_view family, std::uint8_t alignment,
                                        float weight, float size, float max_width,
                                        const std::optional<float>& line_height,
                                        std::span<const ColorSpan> color_spans,
                                        const TextOptions& options) {
  // An ellipsis or a non-identity offset map means the shown text is not the source text, so no
  // in-place edit is tried.
  if (!(e.family == family && same_float(e.weight, weight) && same_float(e.size, size) &&
        same_float(e.max_width, max_width) && e.alignment == alignment &&
        same_line_height(e.line_height, line_height) &&
        same_options_but_spans(e.options, options) &&
        options.overflow != engine_core::node::TextOverflow::Ellipsis && e.map.identity()))
    return std::nullopt;
  const TextDiff d = text_diff(e.text, text);
  // An unchanged text starts from an empty range that the spans widen.
  const bool same_text = d.prefix == text.size() && text.size() == e.text.size();
  // With unchanged text, start = size and end = 0 form an inverted range. Differing spans widen
  // it. If none differ, the clamps below turn it into the empty edit {0, 0, 0}.
  std::size_t start = same_text ? text.size() : d.prefix, end = same_text ? 0 : d.new_end;
  widen_for_spans<ColorSpan>(e.color_spans, color_spans, d, start, end);
  widen_for_spans<TextSpan>(e.options.spans, options.spans, d, start, end);
  // Spans may end past the text, so the range is clamped to the new text first, and then start is
  // kept at or before end.
  end = std::min(end, text.size());
  start = std::min(start, end);
  // Converts the edited end back into old offsets. For "abc" to "abXYc", end 4 minus delta 2 gives
  // 2, so the edit is {2, 2, 4}.
  const std::ptrdiff_t old_end = std::ptrdiff_t(end) - d.delta();
  // A widened range that would end before its start in the old text, or past the old text's end,
  // cannot be described as one edit, so the layout is rebuilt instead.
  if (old_end < std::ptrdiff_t(start) || std::size_t(old_end) > e.text.size()) return std::nullopt;
  return zt::TextEdit{start, std::size_t(old_end), end};
}

}  // namespace

// Each instance draws its own key, so bucket placement differs between runs and between hashers.
SeededHash::SeededHash() {
  std::random_device rd;
  // Two `random_device` draws, one shifted into the high half, fill the 64-bit key.
  key = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}
std::size_t SeededHash::operator()(NodeId id) const noexcept { return mix(id.as_u64() ^ key); }
// The id is mixed with the key first. Then row and column are packed into one word and mixed
// again.
std::size_t SeededHash::operator()(const TerminalRunKey& k) const noexcept {
  return mix(mix(k.id.as_u64() ^ key) ^ (static_cast<std::uint64_t>(k.row) << 16 | k.col));
}
// The font family's string hash, the key and the shifted float bits of the size are xored and then
// mixed.
std::size_t SeededHash::operator()(const std::pair<std::string, std::uint32_t>& k) const noexcept {
  return mix(std::hash<std::string>{}(k.first) ^ key ^ (static_cast<std::uint64_t>(k.second) << 1));
}

// The renderer starts with the built-in font blobs and whatever the font registry has at
// construction. `sync_` remembers that point so later calls only catch up on changes.
TextRenderer::TextRenderer()
    : context_(std::make_unique<zt::LayoutContext>()), builtins_(fonts::builtin_blobs()) {
  // Seeds `inputs_key`, so label keys from one renderer are not comparable with another's.
  inputs_seed_ = SeededHash().key;
  auto [sync, blobs] = fonts::FontSync::start();
  sync_ = sync;
  fonts_ = collection(builtins_, blobs, sync_.system_flag());
}

// Labels are dropped through `drop_label` before the maps go away.
TextRenderer::~TextRenderer() { drop_all_layouts(); }

std::unique_ptr<zt::FontCollection> TextRenderer::collection(
    const std::vector<fonts::Blob>& builtins, const std::vector<fonts::Blob>& registered,
    bool system_fonts) {
  return fonts::make_collection(builtins, registered, system_fonts);
}

// Returns false and keeps every cache when the registry has not changed. A rebuild swaps in a
// whole new collection, while added fonts are registered into the current one.
bool TextRenderer::sync_registered_fonts() {
  fonts::FontSync::Update update = sync_.catch_up();
  switch (update.action) {
    case fonts::FontSync::Action::None:
      return false;
    case fonts::FontSync::Action::Rebuild:
      fonts_ = collection(builtins_, update.blobs, update.system_fonts);
      break;
    case fonts::FontSync::Action::Add:
      for (const fonts::Blob& b : update.blobs) fonts_->register_blob(b);
      break;
  }
  // Every cached layout, monospace cell and terminal run was shaped with the old fonts, so all of
  // them are dropped on any change.
  drop_all_layouts();
  monospace_.clear();
  terminal_runs_.clear();
  return true;
}

// Layout slots and access lines are swept only when `sweep_layouts` is set. Terminal runs are
// checked on every call.
void TextRenderer::evict_stale(
    const std::function<bool(NodeId)>& alive,
    const std::function<std::optional<std::pair<std::uint16_t, std::uint16_t>>(NodeId)>& grid,
    bool sweep_layouts) {
  if (sweep_layouts) {
    for (LayoutSlot& slot : layout_slots_) {
      // An empty slot has a false id and is skipped, as is a slot whose node is still alive.
      if (!slot.id || alive(slot.id)) continue;
      drop_label(slot);
      // A slot holds either a label or a layout. Only a layout has an entry in `layouts_` to
      // erase.
      if (slot.layout()) layouts_.erase(slot.id);
      slot = {};
    }
    std::erase_if(access_, [&](const auto& e) { return !alive(e.first); });
  }
  // A run goes when its node has no grid any more, or when its row or column is outside the grid's
  // current rows and columns.
  std::erase_if(terminal_runs_, [&](const auto& e) {
    const auto rc = grid(e.first.id);
    return !rc || e.first.row >= rc->first || e.first.col >= rc->second;
  });
}

// The source offset is first pulled to a character boundary, so a mid-character offset cannot
// reach the map.
std::size_t CachedLayout::to_layout(std::size_t offset) const {
  return map.to_layout(zt::clamp_to_char_boundary(text, offset));
}

std::size_t CachedLayout::to_source(std::size_t layout_offset) const {
  return map.to_source(zt::clamp_to_char_boundary(layout.text(), layout_offset));
}

// Endpoints may come in either order. Endpoints that map to the same layout offset select nothing.
std::vector<std::pair<zt::Rect, std::size_t>> CachedLayout::selection_rects(
    std::size_t a, std::size_t b, std::optional<std::pair<double, double>> band) const {
  const std::size_t x = to_layout(a), y = to_layout(b);
  if (x == y) return {};
  if (!band) return layout.selection_rects(std::min(x, y), std::max(x, y));
  // The band widened by a float's step either way: a line touching it is kept.
  const float y0 = std::nextafter(float(band->first), -std::numeric_limits<float>::infinity());
  const float y1 = std::nextafter(float(band->second), std::numeric_limits<float>::infinity());
  return layout.selection_rects(std::min(x, y), std::max(x, y), y0, y1);
}

// The result is cached per line count. Both bounds start at zero, so the extent always includes x
// = 0: a single line at offset 10 with advance 50 gives (0, 60).
std::pair<double, double> CachedLayout::line_extent(std::size_t lines) const {
  if (extent && std::get<0>(*extent) == lines) return {std::get<1>(*extent), std::get<2>(*extent)};
  double x0 = 0, x1 = 0;
  for (std::size_t i = 0; i < std::min(lines, line_count()); ++i) {
    const auto [offset, advance] = line_span(i);
    x0 = std::min(x0, double(offset));
    x1 = std::max(x1, double(offset) + double(advance));
  }
  extent.emplace(lines, x0, x1);
  return {x0, x1};
}

// Small blocks come from size classes `kStep` bytes apart and are cut from mmapped chunks. Larger
// ones go to `operator new`. `live_` counts every block handed out of either kind.
void* LabelStore::allocate(std::size_t bytes) {
  ++live_;
  if (bytes > kLargest) return ::operator new(bytes);
  // Zero bytes count as one. Sizes 1 to `kStep` use class 0, `kStep + 1` to `2 * kStep` use class
  // 1, and so on.
  Class& c = classes_[(std::max<std::size_t>(bytes, 1) - 1) / kStep];
  // A freed block stores the next free pointer in its first bytes. The pop reads it with `memcpy`.
  if (void* p = c.free) {
    std::memcpy(&c.free, p, sizeof(void*));
    return p;
  }
  // The request is rounded up to its class's size, the same size every block of that class gets.
  const std::size_t size = ((std::max<std::size_t>(bytes, 1) - 1) / kStep + 1) * kStep;
  // Each class bumps through its own chunk. When the rest of a chunk is too small for one block, a
  // fresh chunk is mapped and the leftover is not used.
  if (std::size_t(c.end - c.next) < size) {
    void* chunk = mmap(nullptr, kChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // The count was raised at entry, so it is lowered again before throwing; a later `release`
    // still happens when the real blocks are all returned.
    if (chunk == MAP_FAILED) {
      --live_;
      throw std::bad_alloc();
    }
    chunks_.push_back(chunk);
    c.next = static_cast<char*>(chunk);
    c.end = c.next + kChunk;
  }
  void* p = c.next;
  c.next += size;
  return p;
}

// `bytes` must be the size the block was allocated with, so it lands in the same class or goes
// back to `operator delete`.
void LabelStore::deallocate(void* p, std::size_t bytes) {
  if (bytes > kLargest) {
    ::operator delete(p);
  } else {
    Class& c = classes_[(std::max<std::size_t>(bytes, 1) - 1) / kStep];
    std::memcpy(p, &c.free, sizeof(void*));
    c.free = p;
  }
  // When the last block of any kind comes back, every chunk is unmapped.
  if (--live_ == 0) release();
}

// Resetting the classes also clears their free lists and bump pointers, which pointed into the
// chunks just unmapped.
void LabelStore::release() {
  for (void* chunk : chunks_) munmap(chunk, kChunk);
  chunks_.clear();
  classes_ = {};
}

// Slots are indexed by `id.index` and grown on demand. Comparing the whole id spots a slot still
// held by an earlier node that had the same index.
TextRenderer::LayoutSlot& TextRenderer::slot_for(NodeId id) {
  if (id.index >= layout_slots_.size()) layout_slots_.resize(std::size_t(id.index) + 1);
  LayoutSlot& slot = layout_slots_[id.index];
  if (slot.id != id) {
    // A slot index taken over by a newer node.
    drop_label(slot);
    if (slot.layout()) layouts_.erase(slot.id);
    slot = LayoutSlot(id);
  }
  return slot;
}

void TextRenderer::drop_all_layouts() {
  for (LayoutSlot& slot : layout_slots_) drop_label(slot);
  layout_slots_.clear();
  layouts_.clear();
}

const CachedLayout* TextRenderer::cached_layout(NodeId id) const { return find_layout(id); }

// Every input that shapes a label is hashed. Optional fields write a presence flag before their
// value, and the span count comes before the spans, so different field layouts cannot hash the
// same byte stream.
void hash_label_inputs(damage::Hasher& h, const TextState& state) {
  const TextState* t = &state;
  h.str(t->text);
  h.str(t->font_family);
  h.f32(t->font_weight);
  h.f32(t->font_size);
  h.u8(std::uint8_t(t->text_align));
  h.flag(bool(t->line_height));
  if (t->line_height) h.f32(*t->line_height);
  const auto& o = t->options;
  h.u8(std::uint8_t(o.font_style));
  h.f32(o.letter_spacing);
  h.u8(std::uint8_t(o.wrap));
  h.flag(bool(o.max_lines));
  if (o.max_lines) h.u32(*o.max_lines);
  h.u8(std::uint8_t(o.overflow));
  h.flag(bool(o.selection));
  if (o.selection) {
    h.u64(o.selection->first);
    h.u64(o.selection->second);
  }
  h.u64(o.spans.size());
  for (const auto& s : o.spans) {
    h.u64(s.start);
    h.u64(s.end);
    h.flag(bool(s.color));
    if (s.color)
      for (float c : {s.color->r, s.color->g, s.color->b, s.color->a}) h.f32(c);
    h.flag(bool(s.weight));
    if (s.weight) h.f32(*s.weight);
    h.u8(std::uint8_t(s.italic));
    h.flag(s.underline);
    h.flag(s.strikethrough);
    h.flag(bool(s.size));
    if (s.size) h.f32(*s.size);
    h.flag(bool(s.family));
    if (s.family) h.str(*s.family);
  }
}

// The width is hashed last. The per-renderer seed makes the key differ from one renderer to
// another.
std::uint64_t TextRenderer::inputs_key(const TextState& node, float width) const {
  damage::Hasher h(inputs_seed_);
  hash_label_inputs(h, node);
  h.f32(width);
  return h.finish();
}

std::size_t TextRenderer::painted_labels() const { return label_count_; }

namespace {
// `options` points into the entry, so the style is only valid while that entry lives and keeps its
// place.
TextStyle style_of(const CachedLayout& e) {
  TextStyle style;
  style.line_height = e.line_height;
  style.family = e.family;
  style.options = &e.options;
  style.weight = e.weight;
  style.font_size = e.size;
  return style;
}
}  // namespace

// Returns the node's layout through one of three paths: reuse when every input matches, an
// in-place edit of the existing layout, or a full build. Only the last two advance
// `layout_builds_` and give the entry a new build number.
const CachedLayout& TextRenderer::shaped_layout(NodeId id, std::string_view text,
                                                std::string_view family, std::uint8_t alignment,
                                                float weight, float size, float max_width,
                                                std::optional<float> line_height,
                                                std::span<const ColorSpan> color_spans,
                                                const TextOptions& options, std::uint64_t stamp) {
  CachedLayout* found = find_layout(id);
  if (found && inputs_match(*found, text, family, alignment, weight, size, max_width, line_height,
                            color_spans, options)) {
    found->stamp = stamp;
    return *found;
  }

  // The counter numbers builds. Access lines compare these numbers to tell whether their
  // measurements are still current.
  ++layout_builds_;
  if (found) {
    if (auto edit = layout_edit(*found, text, family, alignment, weight, size, max_width,
                                line_height, color_spans, options)) {
      // Only the paragraphs the edit touched are laid out again.
      found->text.assign(text);
      found->color_spans.assign(color_spans.begin(), color_spans.end());
      found->options = options;
      TextStyle style;
      style.line_height = line_height;
      style.family.assign(family);
      // The style must point at the entry's own copy of the options, which was assigned just
      // above.
      style.options = &found->options;
      style.weight = weight;
      style.font_size = size;
      const zt::LineSplice splice = update_text_layout(
          *context_, *fonts_, found->layout, found->text, style, found->color_spans, *edit);
      // The drawn runs are carried across the splice. The cached line extent no longer matches the
      // changed lines, so it is reset.
      found->drawn = carry_drawn_runs(std::move(found->drawn), found->layout, splice);
      found->extent.reset();
      // Passes the previous and new build numbers so the node's access entry can chain this splice
      // onto earlier ones.
      note_splice(id, found->build, layout_builds_, splice);
      found->build = layout_builds_;
      found->stamp = stamp;
      return *found;
    }
  }
  CachedLayout entry;
  entry.text.assign(text);
  entry.family.assign(family);
  entry.weight = weight;
  entry.size = size;
  entry.max_width = max_width;
  entry.alignment = alignment;
  entry.line_height = line_height;
  entry.color_spans.assign(color_spans.begin(), color_spans.end());
  entry.options = options;
  entry.layout = build_text_layout(*context_, *fonts_, entry.text, style_of(entry), alignment,
                                   entry.color_spans, max_width, &entry.map);
  entry.build = layout_builds_;
  entry.stamp = stamp;
  // An existing entry is overwritten in place, so the slot that already points at it stays valid.
  if (found) {
    *found = std::move(entry);
    return *found;
  }
  // `slot_for` may first evict an earlier node that held this index. Any label on the slot is
  // dropped before the slot is pointed at the new entry.
  LayoutSlot& slot = slot_for(id);
  drop_label(slot);
  CachedLayout& made = layouts_.emplace(id, std::move(entry)).first->second;
  slot.set(&made);
  return made;
}

namespace {
// Stamp 0 never matches. A stamp match still needs the same width, because the width is not part
// of the stamp.
bool stamp_holds(const CachedLayout* e, std::uint64_t stamp, float max_width) {
  return e && stamp != 0 && e->stamp == stamp && same_float(e->max_width, max_width);
}
}  // namespace

const CachedLayout* TextRenderer::stamped_layout(NodeId id, std::uint64_t stamp,
                                                 float max_width) const {
  const CachedLayout* e = find_layout(id);
  return stamp_holds(e, stamp, max_width) ? e : nullptr;
}

// A non-zero edit stamp with the same width returns the cached layout without comparing the text.
const CachedLayout& TextRenderer::node_layout(NodeId id, const TextState& node, float width) {
  if (const CachedLayout* e = stamped_layout(id, node.edit_stamp, width)) return *e;
  LayoutSlot* slot = slot_of(id);
  if (!slot || !slot->label()) {
    return shaped_layout(id, node.text, node.font_family,
                         static_cast<std::uint8_t>(node.text_align), node.font_weight,
                         node.font_size, width, node.line_height, {}, node.options,
                         node.edit_stamp);
  }
  // A label that let its layout go: the same layout is built again (no new build) and
  // kept from then on; a label whose inputs changed is laid out anew.
  const std::uint64_t build =
      label_holds(*slot->label(), node, width) ? label_build(*slot->label()) : 0;
  drop_label(*slot);
  // A rebuilt layout for unchanged inputs puts the counter back and takes the label's build, so
  // `current_build` and access lines see no change. `kept` marks the entry to stay a layout from
  // then on.
  const std::uint64_t builds = layout_builds_;
  const CachedLayout& made = shaped_layout(
      id, node.text, node.font_family, static_cast<std::uint8_t>(node.text_align), node.font_weight,
      node.font_size, width, node.line_height, {}, node.options, node.edit_stamp);
  if (build != 0) {
    CachedLayout& e = *find_layout(id);
    layout_builds_ = builds;
    e.build = build;
    e.kept = true;
  }
  return made;
}

// Returns 0 when the node's label or layout no longer fits these inputs. `access_lines` treats 0
// as never matching.
std::uint64_t TextRenderer::current_build(NodeId id, const TextState& node, float width) {
  LayoutSlot* slot = slot_of(id);
  if (!slot) return 0;
  if (slot->label())
    return label_holds(*slot->label(), node, width) ? label_build(*slot->label()) : 0;
  const CachedLayout* e = slot->layout();
  if (!e) return 0;
  if (stamp_holds(e, node.edit_stamp, width) ||
      inputs_match(*e, node.text, node.font_family, static_cast<std::uint8_t>(node.text_align),
                   node.font_weight, node.font_size, width, node.line_height, {}, node.options))
    return e->build;
  return 0;
}

// Width is the widest of the first k lines, and height is the bottom of line k, where k is capped
// by `max_lines`. With no lines the result is (0, 0).
std::pair<float, float> TextRenderer::measure(std::string_view text, const TextStyle& style,
                                              std::optional<float> max_width) {
  const zt::Layout layout = build_text_layout(*context_, *fonts_, text, style, 0, {},
                                              max_width ? *max_width : kUnlimited);
  std::size_t k = layout.line_count();
  if (style.options && style.options->max_lines)
    k = std::min<std::size_t>(k, *style.options->max_lines);
  if (k == 0) return {0.0f, 0.0f};
  float width = 0;
  for (std::size_t i = 0; i < k; ++i) width = std::max(width, layout.line(i).width());
  return {width, layout.line(k - 1).bottom()};
}

// The key uses the size's bit pattern, so 0.0 and -0.0 are separate entries. The cell is the width
// and height of one "M" at weight 400.
std::pair<float, float> TextRenderer::monospace_cell_size(std::string_view family, float size) {
  std::pair<std::string, std::uint32_t> key{std::string(family),
                                            std::bit_cast<std::uint32_t>(size)};
  auto it = monospace_.find(key);
  if (it != monospace_.end()) return it->second;
  const zt::Layout layout = build_field_layout("M", family, 400, size, kUnlimited);
  const std::pair<float, float> cell{layout.width(), layout.height()};
  // An animated font size would otherwise add an entry per frame.
  if (monospace_.size() >= kMonospaceCacheLimit) monospace_.clear();
  monospace_.emplace(std::move(key), cell);
  return cell;
}

// One family, weight and size cover the whole text. Lines are broken at `sane_width(max_width)`
// and start-aligned.
zt::Layout TextRenderer::build_field_layout(std::string_view text, std::string_view family,
                                            float weight, float size, float max_width) {
  zt::LayoutBuilder builder(*context_, *fonts_, text);
  builder.push_default(zt::prop::FamilyStack{family_stack(family)});
  builder.push_default(zt::prop::Weight{weight});
  builder.push_default(zt::prop::FontSize{size});
  zt::Layout layout = builder.build();
  layout.break_lines(sane_width(max_width));
  layout.align(zt::Alignment::Start);
  return layout;
}

// Only a non-empty, unobscured, single-line field with no active preedit is reported. Fields whose
// shown text wraps to more than one line are also left out.
std::optional<AccessLine> TextRenderer::field_access_line(const TextFieldState& field,
                                                          const Content& content) {
  if (field.text.empty() || field.obscured || field.multiline ||
      (field.preedit && !field.preedit->empty()))
    return std::nullopt;
  const std::string shown = display_text(field);
  const zt::Layout layout = build_field_layout(shown, field.font_family, field.font_weight,
                                               field.font_size, content.width);
  if (layout.line_count() != 1) return std::nullopt;
  // The origin is shifted by the scroll so the boxes land where the text shows.
  const double ox = content.x - field.scroll_x, oy = content.y - field.scroll_y;
  AccessLine out;
  out.start = 0;
  out.end = field.text.size();
  const zt::Rect first = layout.caret_rect(zt::Cursor{display_offset(field, 0)});
  // Each character's box runs from the caret before it to the caret after it. A negative
  // difference is clamped to 0. Offsets go through `display_offset` because the shown text may
  // differ from `field.text`.
  for (std::size_t b = 0; b < field.text.size();) {
    const std::size_t next = zt::next_char_boundary(field.text, b);
    const zt::Rect r0 = layout.caret_rect(zt::Cursor{display_offset(field, b)});
    const zt::Rect r1 = layout.caret_rect(zt::Cursor{display_offset(field, next)});
    out.characters.emplace_back(static_cast<float>(ox + r0.x0), std::max(0.0f, r1.x0 - r0.x0));
    b = next;
  }
  out.x0 = ox;
  out.y0 = oy + first.y0;
  out.x1 = ox + layout.width();
  out.y1 = oy + first.y1;
  return out;
}

namespace {

// The lines two updates in a row replaced: `a` took a layout from one build to the next,
// `b` from that one on. When either laid everything out, so do both: every line counts
// as replaced.
zt::LineSplice compose(const zt::LineSplice& a, const zt::LineSplice& b) {
  // A quarter of the maximum, so the sums built from a full splice cannot overflow.
  constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max() / 4;
  if (a.full || b.full) return {0, kAll, kAll, 0, 0, true};
  // Example: `a` = {first 2, old 1, new 3} and `b` = {first 4, old 2, new 1}. Then `mid_end` =
  // max(5, 6) = 6, `old_end` = 6 - 3 + 1 = 4 and `new_end` = 6 - 2 + 1 = 5. The result replaces
  // two original lines from 2 with three lines.
  const std::size_t first = std::min(a.first, b.first);
  const std::size_t mid_end = std::max(a.first + a.new_count, b.first + b.old_count);
  const std::size_t old_end = mid_end - a.new_count + a.old_count;
  const std::size_t new_end = mid_end - b.old_count + b.new_count;
  return {first, old_end - first, new_end - first, a.dy + b.dy, a.byte_delta + b.byte_delta, false};
}

// Measures the accessibility lines of one layout placed at a content box.
class LineMeasure {
 public:
  // Keeps references into the entry, so the entry must outlive the measure.
  LineMeasure(const CachedLayout& entry, std::string_view text, const Content& content)
      : layout_(entry.layout),
        shown_(entry.layout.text()),
        text_(text),
        map_(entry.map),
        content_(content) {}

  // Line `li`'s byte range (in the node's own text) and box; false when it shows no
  // characters.
  bool place(std::size_t li, AccessLine& out) const {
    const zt::LineMetrics& line = layout_.line(li);
    // Line ranges are clamped to the shown text. A range that is empty or does not sit on
    // character boundaries gives no line.
    const std::size_t start = std::min(line.range.start, shown_.size());
    const std::size_t end = std::min(line.range.end, shown_.size());
    if (start >= end || !zt::is_char_boundary(shown_, start) || !zt::is_char_boundary(shown_, end))
      return false;
    if (map_.identity()) {
      out.start = start;
      out.end = end;
    } else {
      // The end mapped back to source offsets is kept at or after the start.
      out.start = map_.to_source(start);
      out.end = std::max(out.start, map_.to_source(end));
    }
    out.x0 = content_.x;
    out.y0 = content_.y + line.top;
    // The box starts at the content's left edge rather than the line's offset, and ends where the
    // line's advance ends.
    const float line_end = line.offset + line.advance;
    out.x1 = content_.x + line_end;
    out.y1 = content_.y + line.bottom();
    return out.start < out.end;
  }

  // Line `li` with its characters, from the glyph runs of that line.
  std::optional<AccessLine> measure(std::size_t li, std::span<const zt::GlyphRun> runs) {
    AccessLine out;
    if (!place(li, out)) return std::nullopt;
    const zt::LineMetrics& line = layout_.line(li);
    const std::size_t start = std::min(line.range.start, shown_.size());
    const std::size_t end = std::min(line.range.end, shown_.size());
    // The box buffer is reused from line to line to avoid reallocating.
    boxes_.clear();
    for (const zt::GlyphRun& run : runs) {
      for (const zt::RunCluster& c : run.clusters) {
        // Clusters outside this line, or with empty ranges, are skipped.
        if (c.range.start < start || c.range.end > end || c.range.start >= c.range.end) continue;
        std::size_t chars = 0;
        for (std::size_t p = c.range.start; p < c.range.end; p = zt::next_char_boundary(shown_, p))
          ++chars;
        // A cluster's advance is split evenly over its characters. Two characters with advance 12
        // get boxes 6 wide, at x and x + 6.
        const float each = c.advance / static_cast<float>(chars);
        std::size_t i = 0;
        for (std::size_t p = c.range.start; p < c.range.end;
             p = zt::next_char_boundary(shown_, p), ++i)
          boxes_.push_back({p, run.x + c.x + static_cast<float>(i) * each, each});
      }
    }
    // Runs can come in visual order, so boxes are sorted by byte offset. `box_at`'s binary search
    // needs this order.
    std::stable_sort(boxes_.begin(), boxes_.end(),
                     [](const CharBox& a, const CharBox& b) { return a.offset < b.offset; });
    const float line_end = line.offset + line.advance;
    auto box_at = [&](std::size_t offset) -> const CharBox* {
      auto it = std::lower_bound(boxes_.begin(), boxes_.end(), offset,
                                 [](const CharBox& b, std::size_t o) { return b.offset < o; });
      return it != boxes_.end() && it->offset == offset ? &*it : nullptr;
    };
    if (map_.identity()) {
      for (std::size_t p = start; p < end; p = zt::next_char_boundary(shown_, p)) {
        const CharBox* b = box_at(p);
        // A character no cluster covers is placed at the line's end with zero width.
        out.characters.emplace_back(b ? b->x : line_end, b ? b->width : 0.0f);
      }
      return out;
    }
    // Report the line in the node's own text: characters an ellipsis hid sit after
    // the "…" with no width.
    for (std::size_t p = out.start; p < out.end; p = zt::next_char_boundary(text_, p)) {
      const CharBox* b = box_at(map_.to_layout(p));
      if (!b)
        out.characters.emplace_back(line_end, 0.0f);
      else if (map_.shown(p))
        out.characters.emplace_back(b->x, b->width);
      else
        out.characters.emplace_back(b->x + b->width, 0.0f);
    }
    return out;
  }

 private:
  struct CharBox {
    std::size_t offset;
    float x, width;
  };
  const zt::Layout& layout_;
  const std::string& shown_;
  std::string_view text_;
  const OffsetMap& map_;
  Content content_;
  std::vector<CharBox> boxes_;
};

// Appends line `li` (when it shows characters) to `lines`, noting where it went.
void add_line(std::optional<AccessLine> line, float offset, std::vector<AccessLine>& lines,
              std::vector<AccessLineEntry::Kept>& kept) {
  // Every line gets a `kept` entry, including lines with no characters (`kNoLine`). This keeps
  // `kept` indexed by layout line, with `slot` pointing into `lines`.
  AccessLineEntry::Kept k{AccessLineEntry::kNoLine, offset};
  if (line) {
    k.slot = static_cast<std::uint32_t>(lines.size());
    lines.push_back(std::move(*line));
  }
  kept.push_back(k);
}

}  // namespace

// Chains the splices since the node's access lines were last measured. Any gap in the chain of
// build numbers drops the splice, which forces a full measure.
void TextRenderer::note_splice(NodeId id, std::uint64_t from, std::uint64_t to,
                               const zt::LineSplice& splice) {
  const auto it = access_.find(id);
  if (it == access_.end()) return;
  AccessLineEntry& e = it->second;
  // The stored splice ends at the build this one starts from, so the two are composed.
  if (e.splice && e.splice_to == from) {
    e.splice = compose(*e.splice, splice);
  } else if (!e.splice && e.lines && e.build == from) {
    e.splice = splice;
  } else {
    e.splice.reset();
    return;
  }
  e.splice_to = to;
}

// Access lines are cached per node. They are returned as they are when the node's position and
// non-zero build are unchanged, partly reused across a splice, or measured line by line.
engine_core::tree::access::SharedLines TextRenderer::access_lines(NodeId id, const TextState& node,
                                                                  const Content& content) {
  const std::uint64_t build = current_build(id, node, content.width);
  AccessLineEntry& slot = access_[id];
  const bool same_place = slot.lines && slot.x == content.x && slot.y == content.y;
  if (same_place && build != 0 && slot.build == build) return slot.lines;

  ++access_builds_;
  const CachedLayout& entry = node_layout(id, node, content.width);
  const zt::Layout& layout = entry.layout;
  std::size_t k = layout.line_count();
  if (node.options.max_lines) k = std::min<std::size_t>(k, *node.options.max_lines);
  LineMeasure measure(entry, node.text, content);
  std::vector<AccessLine> lines;
  std::vector<AccessLineEntry::Kept> kept;
  kept.reserve(k);
  // Reuse needs the same position, a splice chain that reaches this entry's build, and an identity
  // map, because kept characters are in layout offsets.
  if (same_place && slot.splice && slot.splice_to == entry.build && entry.map.identity()) {
    // Lines outside what the updates replaced keep their characters while their
    // alignment holds; their place and byte range are read anew.
    const zt::LineSplice& sp = *slot.splice;
    std::vector<AccessLine>& old = *slot.lines;
    // When nothing else holds the previous lines, they are moved out instead of copied.
    const bool own = slot.lines.use_count() == 1;
    for (std::size_t li = 0; li < k; ++li) {
      const float offset = layout.line(li).offset;
      // Lines before the splice keep their index. Lines after it shift by `old_count - new_count`.
      // Lines inside it get an out-of-range index so they are measured again.
      std::size_t j = li < sp.first ? li : li - sp.new_count + sp.old_count;
      if (li >= sp.first && li < sp.first + sp.new_count) j = slot.kept.size();
      // A kept line is reused only if its offset is unchanged, meaning its alignment still holds.
      if (j < slot.kept.size() && slot.kept[j].offset == offset) {
        const std::uint32_t at = slot.kept[j].slot;
        std::optional<AccessLine> line;
        if (at != AccessLineEntry::kNoLine) {
          line = own ? std::move(old[at]) : old[at];
          // `place` rereads the position and byte range. A line that now shows no characters is
          // dropped.
          if (!measure.place(li, *line)) line.reset();
        }
        add_line(std::move(line), offset, lines, kept);
        continue;
      }
      ++access_measured_;
      const auto runs = layout.glyph_runs(li, li + 1);
      add_line(measure.measure(li, runs), offset, lines, kept);
    }
  } else {
    // All runs are fetched at once and split per line. This relies on runs being grouped by line
    // in line order.
    const auto runs = k > 0 ? layout.glyph_runs(0, k) : std::vector<zt::GlyphRun>{};
    std::size_t r = 0;
    for (std::size_t li = 0; li < k; ++li) {
      const std::size_t r0 = r;
      while (r < runs.size() && runs[r].line == li) ++r;
      ++access_measured_;
      add_line(measure.measure(li, std::span(runs).subspan(r0, r - r0)), layout.line(li).offset,
               lines, kept);
    }
  }
  // The splice is cleared because these lines were measured at `entry.build`, where the next chain
  // must start.
  slot.build = entry.build;
  slot.x = content.x;
  slot.y = content.y;
  slot.lines = std::make_shared<std::vector<AccessLine>>(std::move(lines));
  slot.kept = std::move(kept);
  slot.splice.reset();
  return slot.lines;
}

// Each thread builds its own renderer on first use. Every call catches up with the font registry
// first, so the caches never outlive a font change.
TextRenderer& thread_measurer() {
  thread_local std::unique_ptr<TextRenderer> renderer;
  if (!renderer) renderer = std::make_unique<TextRenderer>();
  renderer->sync_registered_fonts();
  return *renderer;
}

}  // namespace engine_render::text

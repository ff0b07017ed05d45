// Reading layouts: metrics, glyph runs, hit tests, carets, selections,
// word and line ranges, line motion.
#include <unicode/ubrk.h>

#include <algorithm>
#include <cmath>

#include "text/layout_impl.h"
#include "text/utf8.h"

namespace zav::text {

// A new layout holds one empty line, so `lines` is not empty here; `line()` and `line_range()`
// clamp to `lines.size() - 1` and count on at least one line.
Layout::Layout() : impl_(std::make_unique<Impl>()) { impl_->lines.emplace_back(); }
Layout::~Layout() = default;
Layout::Layout(Layout&&) noexcept = default;
Layout& Layout::operator=(Layout&&) noexcept = default;
// Copying clones the whole private state, so the copy shares no line, run or text storage with the
// source; the guard on self-assignment below avoids rebuilding from itself.
Layout::Layout(const Layout& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Layout& Layout::operator=(const Layout& o) {
  if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
  return *this;
}

void Layout::break_lines(float max_width) { impl_->break_lines(max_width); }
void Layout::align(Alignment alignment) { impl_->align(alignment); }
const std::string& Layout::text() const { return impl_->text; }
float Layout::width() const { return impl_->width; }
float Layout::full_width() const { return impl_->full_width; }
float Layout::height() const { return impl_->height; }
std::size_t Layout::line_count() const { return impl_->lines.size(); }
const LineMetrics& Layout::line(std::size_t i) const {
  // An index past the end returns the last line's metrics instead of failing.
  return impl_->lines[std::min(i, impl_->lines.size() - 1)].m;
}
std::vector<LineMetrics> Layout::lines() const {
  std::vector<LineMetrics> out;
  out.reserve(impl_->lines.size());
  for (const auto& l : impl_->lines) out.push_back(l.m);
  return out;
}

std::vector<GlyphRun> Layout::glyph_runs() const { return glyph_runs(0, impl_->lines.size()); }

// Emits one GlyphRun per line segment, lines in order and segments in their stored visual order;
// `end` is clamped, and a `first` at or past it yields an empty result.
std::vector<GlyphRun> Layout::glyph_runs(std::size_t first, std::size_t end) const {
  const Impl& L = *impl_;
  std::vector<GlyphRun> out;
  end = std::min(end, L.lines.size());
  for (std::size_t li = first; li < end; ++li) {
    const LineData& ld = L.lines[li];
    for (const LineSegment& seg : ld.segments) {
      const ShapedRun& run = L.runs[seg.run];
      const ResolvedStyle& st = L.styles[run.style];
      GlyphRun gr;
      gr.face = run.face;
      gr.font_size = run.size;
      gr.synthetic_skew = run.skew;
      gr.rtl = run.rtl();
      gr.brush = st.brush;
      // Segment positions are relative to the line's start edge, so the alignment offset is added
      // to get layout coordinates.
      gr.x = ld.m.offset + seg.x;
      gr.baseline = ld.m.baseline;
      gr.advance = seg.advance;
      gr.line = li;
      // Clusters are in logical order and `cl1` is exclusive, so the text range runs from the
      // first cluster's start to the last cluster's end.
      gr.range = {run.clusters[seg.cl0].start, run.clusters[seg.cl1 - 1].end};
      if (run.face) {
        const FaceMetrics& fm = run.face->metrics();
        // Scales font units to the run size, e.g. size 16 with 2048 units per em gives 0.0078125
        // per unit; offsets are negated because y grows downward.
        const float s = run.size / fm.units_per_em;
        gr.underline = {st.underline, -fm.underline_offset * s, fm.underline_size * s};
        gr.strikethrough = {st.strikethrough, -fm.strikeout_offset * s, fm.strikeout_size * s};
      }
      // `pen` is measured from the segment's left edge; each glyph is placed at the pen plus the
      // advances of earlier glyphs in its cluster.
      float pen = 0;
      auto emit = [&](std::uint32_t ci) {
        const ShapedCluster& c = run.clusters[ci];
        gr.clusters.push_back({{c.start, c.end}, pen, c.advance, c.whitespace, c.newline});
        // Hidden clusters still get a cluster record and move the pen by their advance, but emit
        // no glyphs.
        if (!c.hidden) {
          float gx = pen;
          for (std::uint32_t g = c.glyph_start; g < c.glyph_start + c.glyph_count; ++g) {
            const ShapedGlyph& sg = run.glyphs[g];
            gr.glyphs.push_back({sg.id, gx + sg.x_offset, sg.y_offset, sg.advance});
            gx += sg.advance;
          }
        }
        pen += c.advance;
      };
      // Clusters are stored logically, so right-to-left runs are walked backwards to emit left to
      // right, e.g. cl0 2 and cl1 5 give 4, 3, 2.
      if (run.rtl()) {
        for (std::uint32_t ci = seg.cl1; ci-- > seg.cl0;) emit(ci);
      } else {
        for (std::uint32_t ci = seg.cl0; ci < seg.cl1; ++ci) emit(ci);
      }
      out.push_back(std::move(gr));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Internal helpers

std::size_t Layout::Impl::clamp(std::size_t index) const {
  return clamp_to_char_boundary(text, index);
}

std::size_t Layout::Impl::line_at_y(float y) const {
  if (lines.empty() || std::isnan(y)) return 0;
  // Line bottoms never decrease: the first line whose bottom lies below y.
  auto it = std::upper_bound(lines.begin(), lines.end(), y,
                             [](float v, const LineData& l) { return v < l.m.bottom(); });
  if (it == lines.end()) return lines.size() - 1;
  return static_cast<std::size_t>(it - lines.begin());
}

// Lists a line's clusters left to right with absolute x positions; direction comes from the
// segment's bidi level. An out-of-range line gives an empty list.
std::vector<VisualCluster> Layout::Impl::visual_clusters(std::size_t li) const {
  std::vector<VisualCluster> out;
  if (li >= lines.size()) return out;
  const LineData& ld = lines[li];
  for (const LineSegment& seg : ld.segments) {
    const ShapedRun& run = runs[seg.run];
    float x = ld.m.offset + seg.x;
    auto emit = [&](std::uint32_t ci) {
      const ShapedCluster& c = run.clusters[ci];
      out.push_back({x, c.advance, c.start, c.end, (seg.level & 1) != 0, c.hidden, c.whitespace});
      x += c.advance;
    };
    if (seg.level & 1) {
      for (std::uint32_t ci = seg.cl1; ci-- > seg.cl0;) emit(ci);
    } else {
      for (std::uint32_t ci = seg.cl0; ci < seg.cl1; ++ci) emit(ci);
    }
  }
  return out;
}

std::size_t Layout::Impl::line_of(Cursor c) const {
  const std::size_t idx = clamp(c.index);
  // The first line ending after idx (line ranges are contiguous and ordered).
  auto it = std::upper_bound(lines.begin(), lines.end(), idx,
                             [](std::size_t v, const LineData& l) { return v < l.m.range.end; });
  // An index past every line's end falls on the last line.
  if (it == lines.end()) return lines.empty() ? 0 : lines.size() - 1;
  const std::size_t i = static_cast<std::size_t>(it - lines.begin());
  // An index at the start of a soft-wrapped line is ambiguous; upstream affinity puts it at the
  // end of the previous line, but never across a hard break.
  if (idx == it->m.range.start && c.affinity == Affinity::Upstream && i > 0 &&
      !lines[i - 1].m.hard_break)
    return i - 1;
  return i;
}

// The leading edge of the cluster holding the index and the trailing edge of the cluster ending at
// it can differ at bidi boundaries; for right-to-left clusters the leading edge is the right side.
float Layout::Impl::caret_x(Cursor c, std::size_t li) const {
  const std::size_t idx = clamp(c.index);
  const LineData& ld = lines[li];
  const auto vcs = visual_clusters(li);
  auto leading = [&]() -> std::optional<float> {
    for (const auto& v : vcs) {
      if (v.start <= idx && idx < v.end) return v.rtl ? v.x0 + v.advance : v.x0;
    }
    return std::nullopt;
  };
  auto trailing = [&]() -> std::optional<float> {
    for (const auto& v : vcs) {
      if (v.start < idx && idx <= v.end) return v.rtl ? v.x0 : v.x0 + v.advance;
    }
    return std::nullopt;
  };
  // Upstream prefers the cluster before the index and downstream the one after; the other is the
  // fallback, e.g. at the very start or end of a line.
  std::optional<float> x = c.affinity == Affinity::Upstream ? trailing() : leading();
  if (!x) x = c.affinity == Affinity::Upstream ? leading() : trailing();
  if (x) return *x;
  // Without a matching cluster, the caret goes to the line's end edge in its direction: the right
  // end for left-to-right lines, the left end for right-to-left ones.
  return ld.m.rtl ? ld.m.offset : ld.m.offset + ld.m.advance;
}

// ---------------------------------------------------------------------------
// Hit tests

namespace {
// In a right-to-left cluster the visual left side is its logical end, so that edge is the end
// index with upstream affinity.
Cursor left_edge(const VisualCluster& v) {
  return v.rtl ? Cursor{v.end, Affinity::Upstream} : Cursor{v.start, Affinity::Downstream};
}
Cursor right_edge(const VisualCluster& v) {
  return v.rtl ? Cursor{v.start, Affinity::Downstream} : Cursor{v.end, Affinity::Upstream};
}
}  // namespace

Cursor Layout::hit_test(float x, float y) const {
  return impl_->hit_in_line(impl_->line_at_y(y), x);
}

Cursor Layout::Impl::hit_in_line(std::size_t li, float x) const {
  const Impl& L = *this;
  std::vector<VisualCluster> vcs = L.visual_clusters(li);
  // Hidden clusters are dropped, so a hit never lands on a control character.
  std::erase_if(vcs, [](const VisualCluster& v) { return v.hidden; });
  // A line without visible clusters hits its start.
  if (vcs.empty()) return {L.lines[li].m.range.start, Affinity::Downstream};
  if (std::isnan(x)) x = 0;
  if (x < vcs.front().x0) return left_edge(vcs.front());
  for (const auto& v : vcs) {
    const float adv = std::max(v.advance, 0.0f);
    // Negative advances count as zero width. With x0 10 and advance 8, x 13 picks the left edge
    // and x 15 the right edge.
    if (x < v.x0 + adv) return x < v.x0 + adv / 2 ? left_edge(v) : right_edge(v);
  }
  // A point right of every cluster hits the right edge of the last one.
  return right_edge(vcs.back());
}

std::optional<ClusterHit> Layout::cluster_at_point(float x, float y) const {
  const Impl& L = *impl_;
  const std::size_t li = L.line_at_y(y);
  std::vector<VisualCluster> vcs = L.visual_clusters(li);
  std::erase_if(vcs, [](const VisualCluster& v) { return v.hidden; });
  if (vcs.empty()) return std::nullopt;
  if (std::isnan(x)) x = 0;
  const VisualCluster* pick = &vcs.back();
  if (x < vcs.front().x0) {
    pick = &vcs.front();
  } else {
    for (const auto& v : vcs) {
      if (x < v.x0 + std::max(v.advance, 0.0f)) {
        pick = &v;
        break;
      }
    }
  }
  // The last field is true when the point lies in the half that comes first in reading order: the
  // left half for left-to-right clusters, the right half for right-to-left ones.
  const bool left_half = x < pick->x0 + pick->advance / 2;
  return ClusterHit{{pick->start, pick->end}, li,        pick->x0,
                    pick->x0 + pick->advance, pick->rtl, left_half != pick->rtl};
}

std::optional<ClusterHit> Layout::cluster_at_index(std::size_t index) const {
  const Impl& L = *impl_;
  const std::size_t idx = L.clamp(index);
  // Downstream affinity puts an index at a soft wrap on the line that starts there.
  const std::size_t li = L.line_of({idx, Affinity::Downstream});
  for (const auto& v : L.visual_clusters(li)) {
    if (v.start <= idx && idx < v.end)
      return ClusterHit{{v.start, v.end}, li, v.x0, v.x0 + v.advance, v.rtl};
  }
  // An index in no cluster of its line, such as the end of the text, gives nothing.
  return std::nullopt;
}

std::size_t Layout::line_of(Cursor cursor) const { return impl_->line_of(cursor); }

Rect Layout::caret_rect(Cursor cursor, float width) const {
  const Impl& L = *impl_;
  const std::size_t li = L.line_of(cursor);
  const float x = L.caret_x(cursor, li);
  // A non-finite or negative width gives a zero-width caret rectangle.
  if (!std::isfinite(width) || width < 0) width = 0;
  const LineMetrics& m = L.lines[li].m;
  return {x, m.top, x + width, m.bottom()};
}

std::vector<std::pair<Rect, std::size_t>> Layout::selection_rects(std::size_t a, std::size_t b,
                                                                  float y0, float y1) const {
  const Impl& L = *impl_;
  a = L.clamp(a);
  b = L.clamp(b);
  if (a > b) std::swap(a, b);
  std::vector<std::pair<Rect, std::size_t>> out;
  // Endpoints may come in either order; an empty selection yields no rectangles.
  if (a == b) return out;
  // Lines ordered by text and by height: those that may hold selected text in the band.
  auto find = [&](auto&& before) {
    return std::size_t(std::partition_point(L.lines.begin(), L.lines.end(), before) -
                       L.lines.begin());
  };
  // Lines are ordered by both text and height, so the first candidate is the later of the first
  // line ending after `a` and the first line reaching `y0`; a NaN bound disables the vertical
  // limit.
  const std::size_t first =
      std::max(find([&](const LineData& l) { return l.m.range.end <= a; }),
               std::isnan(y0) ? 0 : find([&](const LineData& l) { return l.m.bottom() < y0; }));
  const std::size_t end = std::min(
      find([&](const LineData& l) { return l.m.range.start < b; }),
      std::isnan(y1) ? L.lines.size() : find([&](const LineData& l) { return l.m.top <= y1; }));
  for (std::size_t li = first; li < end; ++li) {
    const LineMetrics& m = L.lines[li].m;
    // Lines inside the band but outside the text range are still skipped.
    if (m.range.end <= a || m.range.start >= b) continue;
    bool open = false;
    for (const auto& v : L.visual_clusters(li)) {
      // An unselected or hidden cluster closes the current rectangle, so selected pieces on either
      // side of it are never merged.
      if (v.hidden || !(v.start < b && v.end > a)) {
        open = false;
        continue;
      }
      float x0 = v.x0, x1 = v.x0 + v.advance;
      if (x1 < x0) std::swap(x0, x1);
      // Visually touching selected clusters extend one rectangle; bidi text can still give several
      // rectangles on one line.
      if (open && std::fabs(out.back().first.x1 - x0) < 0.01f) {
        out.back().first.x1 = std::max(out.back().first.x1, x1);
      } else {
        out.push_back({Rect{x0, m.top, x1, m.bottom()}, li});
      }
      open = true;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Word and line ranges

namespace {
// Characters after which a word boundary always falls (line and paragraph breaks),
// except a carriage return before a line feed.
std::size_t break_char_end(std::string_view t, std::size_t p) {
  // Returns 0 for a non-break, otherwise the offset just past the break; a CR followed by LF
  // returns 0, so only the LF ends that break.
  const Decoded d = decode_utf8(t, p);
  const char32_t c = d.cp;
  const bool brk =
      c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
  if (!brk || (c == '\r' && p + 1 < t.size() && t[p + 1] == '\n')) return 0;
  return p + d.len;
}
}  // namespace

TextRange Layout::word_range(std::size_t index) const {
  const Impl& L = *impl_;
  const std::string& all = L.text;
  std::size_t idx = L.clamp(index);
  if (all.empty()) return {0, 0};
  // Words never cross a line break: only the text between the breaks around the
  // index is handed to the word iterator.
  std::size_t lo = 0, hi = all.size();
  // Scans back for the nearest break before the index. At the text end, a break ending exactly
  // there is not taken as the lower bound.
  for (std::size_t p = idx; p > 0;) {
    p = prev_char_boundary(all, p);
    // (At the very end the word before it is wanted, a final break included.)
    if (const std::size_t e = break_char_end(all, p); e != 0 && (e < idx || idx < all.size())) {
      lo = e;
      break;
    }
  }
  // Scans forward from the index; a break at or after it ends the slice just past the break
  // character.
  for (std::size_t p = idx; p < all.size(); p = next_char_boundary(all, p)) {
    if (const std::size_t e = break_char_end(all, p)) {
      hi = e;
      break;
    }
  }
  const std::string_view text = std::string_view(all).substr(lo, hi - lo);
  idx -= lo;
  std::u16string u16;
  std::vector<std::uint32_t> to_byte;
  std::uint32_t u_idx = 0;
  // Builds UTF-16 for ICU with a map back to byte offsets; both surrogates of a supplementary
  // character, e.g. U+1F600 as D83D DE00, map to its first byte.
  for (std::size_t i = 0; i < text.size();) {
    if (i == idx) u_idx = static_cast<std::uint32_t>(u16.size());
    const Decoded d = decode_utf8(text, i);
    if (d.cp >= 0x10000) {
      u16.push_back(static_cast<char16_t>(0xD800 + ((d.cp - 0x10000) >> 10)));
      u16.push_back(static_cast<char16_t>(0xDC00 + ((d.cp - 0x10000) & 0x3FF)));
      to_byte.push_back(static_cast<std::uint32_t>(i));
      to_byte.push_back(static_cast<std::uint32_t>(i));
    } else {
      u16.push_back(static_cast<char16_t>(d.cp));
      to_byte.push_back(static_cast<std::uint32_t>(i));
    }
    i += d.len;
  }
  // Sentinel entry, so a boundary at the slice end maps to the slice size.
  to_byte.push_back(static_cast<std::uint32_t>(text.size()));
  const int32_t n = static_cast<int32_t>(u16.size());
  if (idx >= text.size()) u_idx = static_cast<std::uint32_t>(n);
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it =
      ubrk_open(UBRK_WORD, "", reinterpret_cast<const UChar*>(u16.data()), n, &err);
  // If ICU fails, the result is an empty range at the index.
  if (U_FAILURE(err) || !it) return {lo + idx, lo + idx};
  int32_t s = 0, e = n;
  // At the slice end, the segment before it is taken.
  if (static_cast<int32_t>(u_idx) >= n) {
    s = ubrk_preceding(it, n);
    if (s == UBRK_DONE) s = 0;
  } else {
    // Otherwise the boundary after the index and the boundary before that one bound the segment
    // containing it; in "ab cd", index 1 gives following 2 and preceding 0, so bytes 0 to 2.
    e = ubrk_following(it, static_cast<int32_t>(u_idx));
    if (e == UBRK_DONE) e = n;
    s = ubrk_preceding(it, e);
    if (s == UBRK_DONE) s = 0;
  }
  ubrk_close(it);
  // Offsets are mapped back to bytes and shifted from the slice to the whole text.
  return {lo + to_byte[s], lo + to_byte[e]};
}

TextRange Layout::word_range_at_point(float x, float y) const {
  // A point over no visible cluster gives an empty range at the start of the nearest line.
  if (auto c = cluster_at_point(x, y)) return word_range(c->range.start);
  const std::size_t li = impl_->line_at_y(y);
  const std::size_t at = impl_->lines[li].m.range.start;
  return {at, at};
}

TextRange Layout::line_range(std::size_t line) const {
  const Impl& L = *impl_;
  const LineData& ld = L.lines[std::min(line, L.lines.size() - 1)];
  // `content_end` leaves out the line break, so the break is not part of the line range.
  return {ld.m.range.start, ld.content_end};
}

TextRange Layout::line_range_at_point(float x, float y) const {
  return line_range(impl_->line_at_y(y));
}

// ---------------------------------------------------------------------------
// Line motion

Cursor Layout::move_lines(Cursor cursor, int delta, std::optional<float>* goal_x) const {
  const Impl& L = *impl_;
  cursor.index = L.clamp(cursor.index);
  // A zero move returns the clamped cursor and leaves `goal_x` as it is.
  if (delta == 0) return cursor;
  const std::size_t li = L.line_of(cursor);
  float gx = 0;
  // A stored goal keeps the column across repeated vertical moves through shorter lines; it is
  // computed from the caret and stored only when missing or not finite.
  if (goal_x && goal_x->has_value() && std::isfinite(**goal_x)) {
    gx = **goal_x;
  } else {
    gx = L.caret_x(cursor, li);
    if (goal_x) *goal_x = gx;
  }
  // Signed 64-bit arithmetic keeps a negative delta from wrapping around.
  const long long target = static_cast<long long>(li) + delta;
  // Moving above the first line goes to the text start, and below the last line to the text end.
  if (target < 0) return {0, Affinity::Downstream};
  if (target >= static_cast<long long>(L.lines.size()))
    return {L.text.size(), Affinity::Downstream};
  return L.hit_in_line(static_cast<std::size_t>(target), gx);
}

Cursor Layout::line_home(Cursor cursor) const {
  const Impl& L = *impl_;
  const LineData& ld = L.lines[L.line_of(cursor)];
  return {ld.m.range.start, Affinity::Downstream};
}

Cursor Layout::line_end(Cursor cursor) const {
  const Impl& L = *impl_;
  const std::size_t li = L.line_of(cursor);
  const LineData& ld = L.lines[li];
  // After a hard break or on the last line, the end is placed before the break; at a soft wrap it
  // is the range end with upstream affinity, so `line_of` keeps it on this line.
  if (ld.m.hard_break || li + 1 == L.lines.size()) return {ld.content_end, Affinity::Downstream};
  return {ld.m.range.end, Affinity::Upstream};
}

}  // namespace zav::text

// The accessibility update of a tree: one record per visible node, plus text runs and
// links for the text nodes that expose their text, and the way back from those
// synthetic ids to text positions.

#include <algorithm>
#include <cmath>

#include "engine_core/tree/interaction.h"
#include "engine_core/tree/tree.h"

namespace engine_core::tree {

namespace za = zav::access;
namespace te = text_editing;
using access::AccessLine;
using engine_core::access::AccessNodeData;
using engine_core::access::Tristate;
using za::Action;
using za::Role;

namespace {

// Bit 63 marks the ids of run and link records. resolve_text_part answers nothing for an id
// without it, and set_text_selection_from_access treats such an id as a plain node id.
constexpr std::uint64_t kSynthetic = std::uint64_t{1} << 63;
// Run and link numbers are kept to 15 bits; past that, ids would repeat.
constexpr std::size_t kMaxParts = 1u << 15;

bool has_link(const node::TextState& t) {
  return std::any_of(t.options.spans.begin(), t.options.spans.end(),
                     [](const node::TextSpan& s) { return s.link.has_value(); });
}

// Only text that is selectable, has a selection or carries a link gets run and link records; any
// other visible text is published as a label holding its whole string.
bool exposes_text(const node::TextState& t) {
  return t.options.selectable || t.options.selection.has_value() || has_link(t);
}

// Spans are searched from last to first, so where linked spans overlap the later one wins. Each
// span covers the half-open range [start, end).
std::optional<std::string> link_at(const node::TextState& t, std::size_t pos) {
  for (auto it = t.options.spans.rbegin(); it != t.options.spans.rend(); ++it) {
    if (it->link && it->start <= pos && pos < it->end) return it->link;
  }
  return std::nullopt;
}

// Lines in text order, apart, on character boundaries, with one entry per character.
bool lines_valid(const std::string& text, const std::vector<AccessLine>& lines) {
  // `after` is the end of the previous line, so lines may touch but not overlap or go backwards.
  // The per-line character count must match char_count because run_record indexes `characters` by
  // that count. If any check fails, text_pieces ignores the lines.
  std::size_t after = 0;
  for (const auto& l : lines) {
    if (!(l.start < l.end) || l.end > text.size() || l.start < after) return false;
    after = l.end;
    if (te::clamp_to_boundary(text, l.start) != l.start ||
        te::clamp_to_boundary(text, l.end) != l.end) {
      return false;
    }
    if (l.characters.size() !=
        te::char_count(std::string_view(text).substr(l.start, l.end - l.start))) {
      return false;
    }
  }
  return true;
}

// Merges the node's declared actions with those implied by focusability, role, a value range and
// an expanded state. `add` skips repeats, so each action appears once, in first-seen order.
std::vector<Action> offered(const AccessNodeData& d) {
  std::vector<Action> out;
  auto add = [&](Action a) {
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  for (const Action a : d.actions) add(a);
  if (d.focusable == Tristate::True) add(Action::Focus);
  switch (d.role) {
    case Role::Link:
    case Role::TreeItem:
    case Role::MenuItem:
    case Role::CheckBox:
    case Role::RadioButton:
    case Role::Button:
    case Role::Switch:
    case Role::Tab:
      add(Action::Click);
      break;
    default:
      break;
  }
  // With a minimum value, any role but a progress indicator counts as a range. Without one,
  // sliders and spin buttons always do, and other non-progress roles do when they have a maximum.
  // So a ProgressIndicator with min and max offers no Increment.
  const bool progress = d.role == Role::ProgressIndicator;
  const bool range = d.value_min ? !progress
                                 : (d.role == Role::Slider || d.role == Role::SpinButton ||
                                    (!progress && d.value_max.has_value()));
  if (range) {
    add(Action::Increment);
    add(Action::Decrement);
    add(Action::SetValue);
  }
  // Expanded or collapsed, the node offers both actions either way.
  if (d.expanded != Tristate::Unset) {
    add(Action::Expand);
    add(Action::Collapse);
  }
  return out;
}

}  // namespace

namespace access {

// Bit layout: 63 is the synthetic flag, 48..62 the low 15 bits of the version, 16..47 the index,
// 1..15 the run number, 0 the link flag. Example: version 2, index 5, run 3 gives
// (1<<63)|(2<<48)|(5<<16)|6. The run number is masked, so run 32768 would repeat run 0.
std::uint64_t run_id(NodeId n, std::size_t run) {
  return kSynthetic | (static_cast<std::uint64_t>(n.version & 0x7FFF) << 48) |
         (static_cast<std::uint64_t>(n.index) << 16) |
         (static_cast<std::uint64_t>(run & 0x7FFF) << 1);
}

// The same layout as run_id with bit 0 set, so a link and a run with the same number never
// collide.
std::uint64_t link_id(NodeId n, std::size_t segment) { return run_id(n, segment) | 1; }

// Cuts the text at the edges of each linked span, clamped to character boundaries. The cuts are
// sorted and deduplicated, and each stretch is tagged with link_at of its start. Neighbours with
// equal links merge. Example: "abcdef" with a link on [2,4) gives cuts {0,2,4,6} and segments
// [0,2) none, [2,4) link, [4,6) none. Empty text gives no segments.
std::vector<Segment> text_segments(const node::TextState& t) {
  std::vector<Segment> out;
  const std::string& text = t.text;
  if (text.empty()) return out;
  std::vector<std::size_t> bounds{0, text.size()};
  for (const auto& s : t.options.spans) {
    if (!s.link) continue;
    bounds.push_back(te::clamp_to_boundary(text, s.start));
    bounds.push_back(te::clamp_to_boundary(text, s.end));
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    auto link = link_at(t, bounds[i]);
    // Adjacent stretches with the same URL, or both unlinked, become one segment, and so one link
    // record.
    if (!out.empty() && out.back().link == link) {
      out.back().end = bounds[i + 1];
    } else {
      out.push_back({bounds[i], bounds[i + 1], std::move(link)});
    }
  }
  return out;
}

// Splits each segment at line edges, so a piece never crosses a line. Without usable lines, each
// segment is one piece with no line. A piece's index becomes its run number, so resolve_text_part
// must rebuild pieces from the same lines to map an id back.
std::vector<Piece> text_pieces(const node::TextState& t, const std::vector<AccessLine>* lines) {
  std::vector<Piece> out;
  const auto segs = text_segments(t);
  const bool use = lines && !lines->empty() && lines_valid(t.text, *lines);
  for (std::size_t si = 0; si < segs.size(); ++si) {
    const auto& s = segs[si];
    if (!use) {
      out.push_back({s.link, s.start, s.end, si, nullptr});
      continue;
    }
    // The lines meeting the segment, from the first that ends after its start.
    auto l = std::partition_point(lines->begin(), lines->end(),
                                  [&](const AccessLine& line) { return line.end <= s.start; });
    for (; l != lines->end() && l->start < s.end; ++l) {
      // The overlap of the segment and the line; an empty overlap adds no piece.
      const std::size_t a = std::max(s.start, l->start), b = std::min(s.end, l->end);
      if (a < b) out.push_back({s.link, a, b, si, &*l});
    }
  }
  return out;
}

std::vector<Action> offered_actions(const AccessNodeData& d) { return offered(d); }

}  // namespace access

// Replaces the whole map. Lines for ids no longer in the tree are dropped.
void Tree::set_text_access_lines(std::unordered_map<NodeId, access::SharedLines> lines) {
  access_lines_.clear();
  for (auto& [id, l] : lines) {
    if (nodes_.contains_key(id)) access_lines_[id] = std::move(l);
  }
}

// An unknown id is ignored. Otherwise the data is stored and the tree is marked changed.
void Tree::set_access(NodeId id, engine_core::access::AccessNodeData data) {
  Node* n = nodes_.get_mut(id);
  if (!n) return;
  n->access.set(std::move(data));
  changed = true;
}

// The same test the update uses before making run records (visible, not a11y-hidden, exposes
// text), so lines are asked for exactly the texts that will use them. Only the node's own visible
// flag is checked here.
std::vector<NodeId> Tree::text_nodes_needing_access_lines() const {
  std::vector<NodeId> out;
  nodes_.for_each([&](const Node& n) {
    const auto* t = n.kind.text();
    if (t && n.visible && !n.access->a11y_hidden && exposes_text(*t)) out.push_back(n.id);
  });
  return out;
}

// Obscured fields are left out because the update publishes no characters for them.
std::vector<NodeId> Tree::text_fields_needing_access_lines() const {
  std::vector<NodeId> out;
  nodes_.for_each([&](const Node& n) {
    const auto* f = n.kind.text_input();
    if (f && n.visible && !n.access->a11y_hidden && !f->obscured) out.push_back(n.id);
  });
  return out;
}

namespace {

// Kept after each record is made, for link bounds and for mapping selection offsets to run
// positions.
struct RunRecord {
  std::uint64_t id;
  za::Rect bounds;
  std::size_t start, end;
};

// The run record of one piece of a text whose box starts at (x, y).
za::Node run_record(std::string_view text, const access::Piece& p, double x, double y, double w,
                    double h) {
  // The run carries its text, one byte length per character step, and word starts. With a line it
  // also gets character positions and a box fitted to its characters; without one it takes the
  // node's whole box.
  za::Node r;
  r.role = Role::TextRun;
  r.value = std::string(text.substr(p.start, p.end - p.start));
  r.text_direction = za::TextDirection::LeftToRight;
  std::vector<std::size_t> starts;
  for (std::size_t q = p.start; q < p.end;) {
    const std::size_t nq = te::next_boundary(text, q);
    r.character_lengths.push_back(static_cast<std::uint8_t>(nq - q));
    starts.push_back(q);
    q = nq;
  }
  for (std::size_t ci = 0; ci < starts.size(); ++ci) {
    const std::size_t q = starts[ci];
    // Word starts are uint8 character indices, so characters past 255 and the first character are
    // skipped. A word starts where the previous character has word class 1 and this one does not.
    if (q == 0 || ci > 255) continue;
    const bool space_before = te::word_class(te::decode_at(text, te::prev_boundary(text, q))) == 1;
    const bool space_here = te::word_class(te::decode_at(text, q)) == 1;
    if (space_before && !space_here) r.word_starts.push_back(static_cast<std::uint8_t>(ci));
  }
  if (!p.line) {
    r.bounds = za::Rect{x, y, x + w, y + h};
    return r;
  }
  const auto& l = *p.line;
  // The piece's first character as an index into the line's `characters`. The index is valid
  // because lines_valid matched each line's count to its text.
  const std::size_t first = te::char_count(text.substr(l.start, p.start - l.start));
  const std::size_t n_chars = starts.size();
  // Positions are made relative to the piece's first character. Example: line x0 10, characters
  // (0,5),(5,5),(10,5), piece at character 1 of 2: positions 0,5; left x+15; right left+10.
  const double fx = l.characters[first].first;
  r.character_positions.reserve(n_chars);
  r.character_widths.reserve(n_chars);
  for (std::size_t ci = 0; ci < n_chars; ++ci) {
    const auto& [cx, cw] = l.characters[first + ci];
    r.character_positions.push_back(static_cast<float>(cx - fx));
    r.character_widths.push_back(cw);
  }
  const auto& last = l.characters[first + n_chars - 1];
  const double left = x + l.x0 + fx;
  r.bounds = za::Rect{left, y + l.y0, left + (last.first + last.second - fx), y + l.y1};
  return r;
}

// Runs and link records of one text node whose box starts at (x, y).
void text_records(const Node& n, const node::TextState& t, const std::vector<AccessLine>* lines,
                  double x, double y, double w, double h, za::Node& owner,
                  std::vector<std::pair<std::uint64_t, za::Node>>& out) {
  const auto pieces = access::text_pieces(t, lines);
  const std::string_view text = t.text;
  std::vector<RunRecord> runs;
  // At most kMaxParts runs per text, so run numbers fit their 15 bits; pieces past that get no
  // record.
  const std::size_t count = std::min(pieces.size(), kMaxParts);
  runs.reserve(count);
  out.reserve(out.size() + count);
  std::vector<za::Node> made;
  made.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    made.push_back(run_record(text, pieces[i], x, y, w, h));
    runs.push_back({access::run_id(n.id, i), *made.back().bounds, pieces[i].start, pieces[i].end});
  }
  // Children in piece order: unlinked runs, and each link after its last run.
  const auto segs = access::text_segments(t);
  // Every run record is emitted. An unlinked run becomes a direct child of the text; a linked run
  // is reached through its link.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const auto& p = pieces[i];
    out.emplace_back(runs[i].id, std::move(made[i]));
    if (!p.link) {
      owner.children.push_back(runs[i].id);
      continue;
    }
    // A link record is built once, after the last piece of its segment, gathering the pieces back
    // to the segment's first. Segment numbers of kMaxParts or more get no link record.
    const bool last_of_segment = i + 1 == runs.size() || pieces[i + 1].segment != p.segment;
    if (!last_of_segment || p.segment >= kMaxParts) continue;
    std::size_t first = i;
    while (first > 0 && pieces[first - 1].segment == p.segment) --first;
    za::Node link;
    link.role = Role::Link;
    const auto& seg = segs[p.segment];
    link.label = std::string(text.substr(seg.start, seg.end - seg.start));
    link.url = *p.link;
    link.actions.add(Action::Click);
    for (std::size_t k = first; k <= i; ++k) link.children.push_back(runs[k].id);
    const auto& fb = runs[first].bounds;
    const auto& lb = runs[i].bounds;
    // The box spans the horizontal extents of the first and last runs, from the top of the first
    // to the bottom of the last.
    link.bounds = za::Rect{std::min(fb.x0, lb.x0), fb.y0, std::max(fb.x1, lb.x1), lb.y1};
    const std::uint64_t lid = access::link_id(n.id, p.segment);
    out.emplace_back(lid, std::move(link));
    owner.children.push_back(lid);
  }
  // Each end of the byte selection becomes (run id, character index in that run). An offset inside
  // no run, such as the text's end, falls to the last run and counts characters from that run's
  // start.
  if (t.options.selection && !runs.empty()) {
    auto position = [&](std::size_t off) {
      off = te::clamp_to_boundary(text, off);
      const RunRecord* run = &runs.back();
      for (const auto& rr : runs) {
        if (rr.start <= off && off < rr.end) {
          run = &rr;
          break;
        }
      }
      const std::size_t idx =
          off > run->start ? te::char_count(text.substr(run->start, off - run->start)) : 0;
      return za::TextPosition{run->id, idx};
    };
    owner.text_selection = za::TextSelection{position(t.options.selection->first),
                                             position(t.options.selection->second)};
  }
  // Only selectable text lets a reader move its selection.
  if (t.options.selectable) owner.actions.add(Action::SetTextSelection);
}

// A text field's characters (code points) and its caret and selection, as positions in
// the field's own record.
void field_text_record(std::uint64_t id, const node::TextFieldState& tf,
                       const std::vector<AccessLine>* lines, za::Node& r) {
  // Character lengths come from UTF-8 lead bytes: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3,
  // 11110xxx is 4. Example: 0xC3 >> 5 == 6, so "é" is 2 bytes. A stray or cut-off byte stops the
  // function after the value is set.
  r.value = tf.text;
  const std::string& text = tf.text;
  std::vector<std::uint8_t> lengths;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t len = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
    if (len == 0 || i + len > text.size()) return;  // not UTF-8: no character data
    lengths.push_back(static_cast<std::uint8_t>(len));
    i += len;
  }
  // Counts the characters that end at or before `byte`; a byte inside a character maps to that
  // character. Example: lengths {1,2,1}, byte 3 gives 2.
  auto index_of = [&](std::size_t byte) {
    std::size_t index = 0, at = 0;
    while (index < lengths.size() && at + lengths[index] <= byte) at += lengths[index++];
    return index;
  };
  const std::size_t caret = index_of(std::min(tf.caret, text.size()));
  // With no anchor, the selection is collapsed at the caret.
  const std::size_t anchor = tf.anchor ? index_of(std::min(*tf.anchor, text.size())) : caret;
  // Where the renderer placed each character, from the field's left edge.
  if (lines && lines->size() == 1 && lines->front().characters.size() == lengths.size()) {
    for (const auto& [x, w] : lines->front().characters) {
      r.character_positions.push_back(x);
      r.character_widths.push_back(w);
    }
  }
  r.character_lengths = std::move(lengths);
  r.text_selection = za::TextSelection{{id, anchor}, {id, caret}};
}

// A terminal that keeps the text-box role it was made with is published as a terminal: its
// screen's text, the cursor as the caret, and a name of its own unless it was given one.
void terminal_record(std::uint64_t id, const node::TerminalState& term, za::Node& r) {
  // The role and value are replaced with the screen's text; term.text also reports the cursor's
  // place through `caret`. Character lengths follow text boundaries.
  r.role = Role::Terminal;
  std::size_t caret = 0;
  r.value = term.text(&caret);
  const std::string& text = *r.value;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t next = te::next_boundary(text, i);
    r.character_lengths.push_back(static_cast<std::uint8_t>(next - i));
    i = next;
  }
  if (term.cursor.visible) r.text_selection = za::TextSelection{{id, caret}, {id, caret}};
  if (!r.label) r.label = "Terminal";
}

// A field with only a placeholder is named by it; a labelled one is described by it.
void name_by_placeholder(const node::TextFieldState& tf, za::Node& r) {
  if (tf.placeholder.empty()) return;
  if (!r.label)
    r.label = tf.placeholder;
  else if (!r.description)
    r.description = tf.placeholder;
}

}  // namespace

// Walks the visible tree depth-first from `root`, making one record per node plus text run and
// link records, then scales every box if needed. A root that is not in this tree fails the
// invariant.
za::TreeUpdate Tree::build_access_update_scaled(NodeId root, double scale) const {
  if (!nodes_.contains_key(root))
    invariant_failed("build_access_update: NodeId not found in this Tree");
  za::TreeUpdate update;
  update.tree = za::TreeInfo{root.as_u64()};
  // A focused node that is not published (hidden, or outside this root) is not named.
  update.focus = root.as_u64();
  // A hidden root shows nothing, yet a tree needs its root: it stands alone, with the role
  // it was given and no children.
  if (const Node* rn = nodes_.get(root); !rn->visible) {
    za::Node r;
    r.role = rn->access->role;
    update.nodes.emplace_back(root.as_u64(), std::move(r));
    return update;
  }
  // A scale of 1, or one that is NaN or infinite, leaves all boxes unscaled.
  const bool scaled = scale != 1.0 && std::isfinite(scale);
  struct Item {
    NodeId id;
    double ox, oy;
  };
  // Each item carries its parent's absolute origin. Children are pushed in reverse, so they pop in
  // order and records come out in pre-order.
  std::vector<Item> stack{{root, 0, 0}};
  while (!stack.empty()) {
    const Item it = stack.back();
    stack.pop_back();
    const Node* n = nodes_.get(it.id);  // only shown children are pushed
    if (!n) continue;
    const AccessNodeData& d = *n->access;
    za::Node r;
    r.role = d.role;
    r.label = d.label;
    r.description = d.description;
    // A disabled node offers nothing to act on.
    if (!d.disabled)
      for (const Action a : offered(d)) r.actions.add(a);
    r.disabled = d.disabled;
    r.hidden = d.a11y_hidden;
    if (const auto* tf = n->kind.text_input()) {
      // An obscured field publishes no value at all, nor where its caret stands.
      if (!tf->obscured) field_text_record(it.id.as_u64(), *tf, text_access_lines(it.id), r);
      name_by_placeholder(*tf, r);
    }
    // Text that exposes no runs still reads as its characters, as a label.
    if (const auto* t = n->kind.text(); t && !d.a11y_hidden && !exposes_text(*t)) {
      if (r.role == Role::Unknown) r.role = Role::Label;
      r.value = t->text;
    }
    // An obscured field keeps any numeric value but drops a string value.
    const bool obscured = n->kind.text_input() && n->kind.text_input()->obscured;
    if (const auto* num = std::get_if<double>(&d.value)) {
      r.numeric_value = *num;
    } else if (const auto* s = std::get_if<std::string>(&d.value); s && !obscured) {
      r.value = *s;
    }
    // Only a terminal whose role is still TextInput is published as a terminal; this runs after
    // the generic value so it overrides it.
    if (const auto* term = n->kind.terminal(); term && d.role == Role::TextInput)
      terminal_record(it.id.as_u64(), *term, r);
    r.min_numeric_value = d.value_min;
    r.max_numeric_value = d.value_max;
    r.numeric_value_step = d.value_step;
    r.toggled = engine_core::access::to_optional(d.checked);
    r.selected = engine_core::access::to_optional(d.selected);
    r.expanded = engine_core::access::to_optional(d.expanded);
    if (d.level) r.level = *d.level;
    // Live values outside the three known ones leave `live` unset.
    switch (d.live) {
      case engine_core::access::kLiveOff:
        r.live = za::Live::Off;
        break;
      case engine_core::access::kLivePolite:
        r.live = za::Live::Polite;
        break;
      case engine_core::access::kLiveAssertive:
        r.live = za::Live::Assertive;
        break;
      default:
        break;
    }
    const auto& l = layout(it.id);
    const Point s = scroll_shift(it.id);
    // Absolute place = parent origin + layout location + scroll shift. Example: parent at
    // (100,50), location (10,20), shift (0,-30) gives (110,40); children are then placed from
    // (110,40).
    const double x = it.ox + l.location.x + s.x, y = it.oy + l.location.y + s.y;
    const double w = l.size.width, h = l.size.height;
    r.bounds = za::Rect{x, y, x + w, y + h};
    std::vector<NodeId> kids;
    // Only visible children are listed and pushed, so no record names a child that is never
    // published.
    for (const NodeId c : n->children) {
      const Node* cn = nodes_.get(c);
      if (cn && cn->visible) kids.push_back(c);
    }
    std::vector<std::pair<std::uint64_t, za::Node>> extra;
    const auto* t = n->kind.text();
    if (t && !d.a11y_hidden && exposes_text(*t))
      text_records(*n, *t, text_access_lines(it.id), x, y, w, h, r, extra);
    // Real children follow the runs and links: each record is reached from its parent.
    for (const NodeId c : kids) r.children.push_back(c.as_u64());
    // Focus stays on the root unless the focused node is reached in this walk.
    if (it.id == focused) update.focus = focused.as_u64();
    update.nodes.emplace_back(it.id.as_u64(), std::move(r));
    // Run and link records follow their owner's record in the update.
    for (auto& e : extra) update.nodes.push_back(std::move(e));
    for (auto c = kids.rbegin(); c != kids.rend(); ++c) stack.push_back({*c, x, y});
  }
  if (scaled) {
    for (auto& [id, rec] : update.nodes) {
      if (rec.bounds) {
        rec.bounds->x0 *= scale;
        rec.bounds->y0 *= scale;
        rec.bounds->x1 *= scale;
        rec.bounds->y1 *= scale;
      }
      // Character places are measured from the bounds, so they scale with them.
      for (float& x : rec.character_positions) x = static_cast<float>(x * scale);
      for (float& w : rec.character_widths) w = static_cast<float>(w * scale);
    }
  }
  return update;
}

// Decodes an id made by run_id or link_id and finds a node with the same index and low 15 version
// bits; the first match found wins. A link id maps to its segment. A run id maps to the piece of
// that number rebuilt from the current lines, so changed lines can shift which bytes it names.
std::optional<Tree::TextPart> Tree::resolve_text_part(std::uint64_t id) const {
  if (!(id & kSynthetic)) return std::nullopt;
  const std::uint32_t index = static_cast<std::uint32_t>((id >> 16) & 0xFFFFFFFFu);
  const std::uint32_t v15 = static_cast<std::uint32_t>((id >> 48) & 0x7FFF);
  const std::size_t number = static_cast<std::size_t>((id >> 1) & 0x7FFF);
  const Node* found = nullptr;
  nodes_.for_each([&](const Node& n) {
    if (!found && n.id.index == index && (n.id.version & 0x7FFF) == v15) found = &n;
  });
  if (!found) return std::nullopt;
  const auto* t = found->kind.text();
  if (!t || !exposes_text(*t)) return std::nullopt;
  if (id & 1) {
    const auto segs = access::text_segments(*t);
    if (number >= segs.size() || !segs[number].link) return std::nullopt;
    return LinkPart{*segs[number].link, found->id, segs[number].start, segs[number].end};
  }
  const auto pieces = access::text_pieces(*t, text_access_lines(found->id));
  if (number >= pieces.size()) return std::nullopt;
  return RunPart{found->id, pieces[number].start, pieces[number].end};
}

// Maps a reader's selection back to the tree: both ends in one field set the field's cursor,
// otherwise both ends must be text runs and are joined by select_across.
bool Tree::set_text_selection_from_access(const zav::access::TextSelection& range) {
  // Both ends in one text field: its anchor and caret, counted in code points.
  if (range.anchor.node == range.focus.node && !(range.anchor.node & kSynthetic)) {
    const NodeId id = NodeId::from_u64(range.anchor.node);
    const Node* n = nodes_.get(id);
    if (!n || !n->kind.text_input()) return false;
    const std::string& text = n->kind.text_input()->text;
    // Steps `index` text boundaries from the start, stopping at the text's end, so an index past
    // the end clamps to text.size().
    auto byte_of = [&](std::size_t index) {
      std::size_t at = 0;
      for (std::size_t i = 0; i < index && at < text.size(); ++i) at = te::next_boundary(text, at);
      return at;
    };
    const std::size_t anchor = byte_of(range.anchor.character_index);
    const std::size_t focus = byte_of(range.focus.character_index);
    // The cursor is first collapsed at the anchor; it is extended only when the two ends differ.
    set_text_field_cursor(id, anchor);
    if (focus != anchor) extend_text_field_selection(id, focus);
    return true;
  }
  // Only run ids resolve; link ids and plain ids give nothing and the whole call fails. The index
  // walks boundaries from the run's start and is capped at its end.
  auto resolve = [&](const zav::access::TextPosition& pos) -> std::optional<TextPosition> {
    const auto part = resolve_text_part(pos.node);
    if (!part) return std::nullopt;
    const auto* run = std::get_if<RunPart>(&*part);
    if (!run) return std::nullopt;
    const std::string_view text = nodes_.get(run->node)->kind.text()->text;
    std::size_t off = run->start;
    for (std::size_t i = 0; i < pos.character_index && off < run->end; ++i) {
      off = te::next_boundary(text, off);
    }
    return TextPosition{run->node, std::min(off, run->end)};
  };
  const auto a = resolve(range.anchor);
  const auto b = resolve(range.focus);
  if (!a || !b) return false;
  return select_across(*a, *b);
}

}  // namespace engine_core::tree

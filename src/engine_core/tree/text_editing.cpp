// Text selection and editing: the static selection over text nodes, a text_input's
// caret, selection and edits, and a terminal's cell selection.

#include <algorithm>
#include <unordered_set>

#include "engine_core/utf8.h"
#include "engine_core/tree/interaction.h"
#include "engine_core/tree/tree.h"

namespace engine_core::tree {

namespace te = text_editing;
namespace out = input::outcome;
using input::DispatchOutcome;
using input::Key;
using node::TextFieldState;

// ---- UTF-8 helpers ------------------------------------------------------------------

namespace text_editing {

namespace {
// Bytes of the form 10xxxxxx continue a UTF-8 sequence; every other byte either is ASCII or starts
// a multi-byte character.
bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

// Moves p back to the first byte of the character that contains it, and returns t.size() for any p
// at or past the end. For example, "é" is stored as 0xC3 0xA9, so p=1 lands on the continuation
// byte and is moved back to 0.
std::size_t clamp_to_boundary(std::string_view t, std::size_t p) {
  if (p >= t.size()) return t.size();
  while (p > 0 && is_cont(static_cast<unsigned char>(t[p]))) --p;
  return p;
}

// Steps one byte forward and then over any continuation bytes, so it returns the start of the next
// character even when p sits inside one. Any p at or past the end yields t.size().
std::size_t next_boundary(std::string_view t, std::size_t p) {
  if (p >= t.size()) return t.size();
  ++p;
  while (p < t.size() && is_cont(static_cast<unsigned char>(t[p]))) ++p;
  return p;
}

// Clamps p to the text, then steps back one byte and over continuation bytes. For example, in "aé"
// (bytes a, 0xC3, 0xA9), p=3 steps to 2, which is a continuation byte, so the result is 1.
std::size_t prev_boundary(std::string_view t, std::size_t p) {
  p = std::min(p, t.size());
  if (p == 0) return 0;
  --p;
  while (p > 0 && is_cont(static_cast<unsigned char>(t[p]))) --p;
  return p;
}

// Counts only the bytes that are not continuation bytes, which is the number of code points in
// well-formed UTF-8.
std::size_t char_count(std::string_view t) {
  std::size_t n = 0;
  for (const char c : t) n += is_cont(static_cast<unsigned char>(c)) ? 0 : 1;
  return n;
}

// The length reported in *len is the byte distance from p to the next boundary. When p is exactly
// the end, *len is 0 and 0 is returned. If the lead byte does not match that distance, U+FFFD is
// returned; this covers a stray continuation byte at p or a truncated sequence.
char32_t decode_at(std::string_view t, std::size_t p, std::size_t* len) {
  const std::size_t end = next_boundary(t, p);
  if (len) *len = end - p;
  if (p >= t.size()) return 0;
  const auto b0 = static_cast<unsigned char>(t[p]);
  const std::size_t n = end - p;
  auto cont = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(t[p + i]) & 0x3F);
  };
  // A byte below 0x80 is always a one-byte sequence, so it is its own code point.
  if (b0 < 0x80) return b0;
  if (n == 2 && (b0 & 0xE0) == 0xC0) return (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
  if (n == 3 && (b0 & 0xF0) == 0xE0)
    return (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
  if (n == 4 && (b0 & 0xF8) == 0xF0) {
    return (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
  }
  return 0xFFFD;
}

// Covers ASCII tab through carriage return and space, plus a fixed list of Unicode space and
// separator code points; word_class gives these class 1.
static bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Punctuation and symbols outside ASCII, by block; every other non-space character
// beyond ASCII counts as a letter or digit.
static bool is_symbol(char32_t c) {
  // Every ASCII code point counts as a symbol here. word_class classifies ASCII letters, digits
  // and underscore itself, before it reaches this function.
  if (c < 0x80) return true;
  // In the Latin-1 punctuation range, only the listed code points count as letters or digits;
  // every other code point in the range is a symbol.
  if (c < 0xC0)
    return !(c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
             (c >= 0xBC && c <= 0xBE));
  // Inside the Latin-1 letter block, only these two code points count as symbols.
  if (c == 0xD7 || c == 0xF7) return true;
  if (c >= 0x2000 && c <= 0x206F) return true;  // general punctuation
  if (c >= 0x20A0 && c <= 0x20CF) return true;  // currency
  if (c >= 0x2190 && c <= 0x245F) return true;  // arrows, maths, technical
  if (c >= 0x2500 && c <= 0x2775) return true;  // box drawing, shapes, dingbats
  if (c >= 0x2794 && c <= 0x2BFF) return true;  // arrows and symbols
  if (c >= 0x2E00 && c <= 0x2E7F) return true;  // supplemental punctuation
  if (c >= 0x3000 && c <= 0x3003) return true;  // CJK punctuation
  if (c >= 0x3008 && c <= 0x3020) return true;
  if (c >= 0xFE30 && c <= 0xFE4F) return true;  // CJK compatibility forms
  if ((c >= 0xFF01 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20) ||
      (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65)) {
    return true;  // full-width punctuation
  }
  if (c >= 0x1F000 && c <= 0x1FAFF) return true;  // emoji and pictographs
  return false;
}

// Returns 0 for word characters, 1 for whitespace and 2 for punctuation or symbols. Word motion
// stops wherever this class changes. For example, in "foo_bar," everything up to the 'r' is class
// 0, because underscore counts as a word character, and ',' is class 2.
int word_class(char32_t c) {
  if (is_space(c)) return 1;
  if (c < 0x80) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return alnum || c == U'_' ? 0 : 2;
  }
  return is_symbol(c) ? 2 : 0;
}

// Skips the run of characters that share the class of the character at p (unless that run is
// whitespace), then skips any whitespace after it. For example, in "foo  bar" with p=1, the scan
// passes "oo" to reach 3, then passes the two spaces and returns 5, the start of "bar".
std::size_t word_start_after(std::string_view t, std::size_t p) {
  p = clamp_to_boundary(t, p);
  if (p >= t.size()) return t.size();
  const int cls = word_class(decode_at(t, p));
  if (cls != 1) {
    while (p < t.size() && word_class(decode_at(t, p)) == cls) p = next_boundary(t, p);
  }
  while (p < t.size() && word_class(decode_at(t, p)) == 1) p = next_boundary(t, p);
  return p;
}

// Mirror of word_start_after: first skips the whitespace before p, then the run of same-class
// characters before that. For example, in "foo  bar", p=8 returns 5, and p=5 passes the spaces
// back to 3 and then "foo" back to 0.
std::size_t word_start_before(std::string_view t, std::size_t p) {
  p = clamp_to_boundary(t, p);
  while (p > 0 && word_class(decode_at(t, prev_boundary(t, p))) == 1) p = prev_boundary(t, p);
  if (p == 0) return 0;
  const int cls = word_class(decode_at(t, prev_boundary(t, p)));
  while (p > 0 && word_class(decode_at(t, prev_boundary(t, p))) == cls) p = prev_boundary(t, p);
  return p;
}

}  // namespace text_editing

// ---- lines ---------------------------------------------------------------------------

std::size_t Tree::line_start(std::string_view t, std::size_t p) {
  // Only the text before p is searched, so a newline exactly at p belongs to the line that ends
  // there. The result is the index just after the last earlier newline.
  p = std::min(p, t.size());
  const auto i = t.substr(0, p).rfind('\n');
  return i == std::string_view::npos ? 0 : i + 1;
}

// Returns the index of the first newline at or after p, which is the exclusive end of the line, or
// t.size() on the last line.
std::size_t Tree::line_end(std::string_view t, std::size_t p) {
  p = std::min(p, t.size());
  const auto i = t.find('\n', p);
  return i == std::string_view::npos ? t.size() : i;
}

// The column counts code points, not bytes, from the start of p's line. It is the unit used as
// goal_column for vertical caret moves.
std::size_t Tree::real_column(std::string_view t, std::size_t p) {
  p = std::min(p, t.size());
  const std::size_t s = line_start(t, p);
  return te::char_count(t.substr(s, p - s));
}

// Returns {false, p} when p is already on the first line (moving up) or the last line (moving
// down). Otherwise it walks `column` characters into the target line, stopping at that line's end.
// For example, with t="abcd\nxy", p=3, moving down with column 3, the target line starts at 5 and
// ends at 7, so the result is {true, 7}.
std::pair<bool, std::size_t> Tree::move_to_line(std::string_view t, std::size_t p, bool up,
                                                std::size_t column) {
  p = std::min(p, t.size());
  std::size_t target;
  if (up) {
    const std::size_t s = line_start(t, p);
    if (s == 0) return {false, p};
    // s-1 is the newline that ends the previous line. Searching before that newline therefore
    // gives the previous line's start.
    target = line_start(t, s - 1);
  } else {
    const std::size_t e = line_end(t, p);
    if (e >= t.size()) return {false, p};
    target = e + 1;
  }
  const std::size_t end = line_end(t, target);
  std::size_t q = target;
  for (std::size_t c = 0; c < column && q < end; ++c) q = te::next_boundary(t, q);
  return {true, std::min(q, end)};
}

// ---- static selection ---------------------------------------------------------------

namespace {

// Returns null when the id is not in the arena or when the node is not a text node.
const node::TextState* text_of(const Nodes& nodes, NodeId id) {
  const Node* n = nodes.get(id);
  return n ? n->kind.text() : nullptr;
}

}  // namespace

// Walks the tree depth-first in pre-order. Children are pushed in reverse so that the first child
// is popped first, which gives document order. An invisible node prunes its whole subtree. A text
// node is listed when it is selectable or is one of the endpoints a or b, so endpoints are found
// even when they are not selectable.
std::vector<NodeId> Tree::selectable_texts(NodeId root, NodeId a, NodeId b) const {
  std::vector<NodeId> out;
  std::vector<NodeId> stack{root};
  while (!stack.empty()) {
    const NodeId cur = stack.back();
    stack.pop_back();
    const Node* n = nodes_.get(cur);
    if (!n || !n->visible) continue;
    if (const auto* t = n->kind.text(); t && (t->options.selectable || cur == a || cur == b)) {
      out.push_back(cur);
    }
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

// Offsets are first snapped to character starts. Both ends must be text nodes under the same root,
// and both must appear in the visible list; otherwise nothing changes and false is returned. The
// new per-node ranges are written into each node's options.selection, and nodes that drop out are
// cleared. The call then records the anchor, focus and the ordered node list, and sets `changed`
// only when some range actually differs.
bool Tree::select_across(TextPosition from, TextPosition to) {
  const auto* ft = text_of(nodes_, from.first);
  const auto* tt = text_of(nodes_, to.first);
  if (!ft || !tt) return false;
  from.second = te::clamp_to_boundary(ft->text, from.second);
  to.second = te::clamp_to_boundary(tt->text, to.second);
  const NodeId top = root_of(from.first);
  if (top != root_of(to.first)) return false;

  std::vector<std::pair<NodeId, std::pair<std::size_t, std::size_t>>> next;
  // This path is taken when the anchor is unchanged and the focus stays within a node that is
  // already selected. The previous node list is then reused and only the focus node's range is
  // recomputed, which avoids walking the tree.
  const bool fast = selection.anchor && *selection.anchor == from && selection.focus &&
                    selection.focus->first == to.first && !selection.selected.empty() &&
                    std::find(selection.selected.begin(), selection.selected.end(), to.first) !=
                        selection.selected.end();
  if (fast) {
    // Only the focus node's range moves.
    const auto& sel = selection.selected;
    for (const NodeId id : sel) {
      const auto* t = text_of(nodes_, id);
      next.emplace_back(id, t && t->options.selection ? *t->options.selection
                                                      : std::pair<std::size_t, std::size_t>{0, 0});
    }
    // With one node the range keeps the caller's order. When the focus node is last, its range
    // runs from 0; when it is first, its range runs to the node's end. Any other position clears
    // `next` and falls through to the full rebuild.
    if (sel.size() == 1) {
      next[0].second = {from.second, to.second};
    } else if (to.first == sel.back()) {
      next.back().second = {0, to.second};
    } else if (to.first == sel.front()) {
      next.front().second = {to.second, tt->text.size()};
    } else {
      next.clear();
    }
  }
  if (next.empty()) {
    const auto list = selectable_texts(top, from.first, to.first);
    const auto fi = std::find(list.begin(), list.end(), from.first);
    const auto ti = std::find(list.begin(), list.end(), to.first);
    if (fi == list.end() || ti == list.end()) return false;
    // Within a single node, start may exceed end. Readers of the range, such as
    // text_selected_text, order the two values with min and max.
    if (fi == ti) {
      next.emplace_back(from.first, std::pair{from.second, to.second});
    } else {
      // Order is decided by position in the document-order list. For example, with A (10 bytes), B
      // (5 bytes) and C (8 bytes), from (A,4) to (C,3) gives A 4..10, B 0..5 and C 0..3. Only
      // listed nodes between the ends are included.
      const bool forward = fi < ti;
      const auto lo = forward ? fi : ti, hi = forward ? ti : fi;
      const TextPosition early = forward ? from : to, late = forward ? to : from;
      for (auto it = lo; it <= hi; ++it) {
        // Every entry in the list is a text node, so text_of returns non-null here.
        const std::size_t len = text_of(nodes_, *it)->text.size();
        if (it == lo) {
          next.emplace_back(*it, std::pair{early.second, len});
        } else if (it == hi) {
          next.emplace_back(*it, std::pair<std::size_t, std::size_t>{0, late.second});
        } else {
          next.emplace_back(*it, std::pair<std::size_t, std::size_t>{0, len});
        }
      }
    }
  }
  // Nodes that were selected before but are not in the new set lose their range first.
  bool any = false;
  std::unordered_set<NodeId> keep;
  for (const auto& e : next) keep.insert(e.first);
  for (const NodeId id : selection.selected) {
    if (keep.count(id)) continue;
    if (const auto* t = text_of(nodes_, id); t && t->options.selection) {
      nodes_.index_mut(id).kind.text()->options.selection.reset();
      any = true;
    }
  }
  // A range is written only where it differs, so `changed` is set only when the visible selection
  // really changed.
  std::vector<NodeId> ids;
  for (const auto& [id, range] : next) {
    ids.push_back(id);
    const auto* t = text_of(nodes_, id);
    if (!t->options.selection || *t->options.selection != range) {
      nodes_.index_mut(id).kind.text()->options.selection = range;
      any = true;
    }
  }
  selection.selected = std::move(ids);
  selection.anchor = from;
  selection.focus = to;
  if (any) changed = true;
  return true;
}

// Both ends are in one node, so (id, start) becomes the anchor.
bool Tree::set_text_selection(NodeId id, std::size_t start, std::size_t end) {
  return select_across({id, start}, {id, end});
}

// When a live anchor on a text node exists, the selection runs from that anchor to the new point.
// Otherwise the point becomes a collapsed selection and the new anchor.
bool Tree::extend_text_selection(NodeId id, std::size_t offset) {
  if (selection.anchor && text_of(nodes_, selection.anchor->first)) {
    return select_across(*selection.anchor, {id, offset});
  }
  return select_across({id, offset}, {id, offset});
}

// Selects the whole of the anchor's own node only; it never spans into other nodes.
bool Tree::select_all_static_text() {
  if (!selection.anchor) return false;
  const auto* t = text_of(nodes_, selection.anchor->first);
  if (!t) return false;
  const NodeId id = selection.anchor->first;
  return select_across({id, 0}, {id, t->text.size()});
}

// Builds the visible list with id forced in, so a non-selectable id still has a position. The
// search then moves outward for the nearest selectable text in document order. It returns none if
// id is missing or invisible, or if no such neighbour exists.
NodeId Tree::adjacent_selectable_text(NodeId id, bool forward) const {
  if (!nodes_.contains_key(id)) return NodeId::none();
  const auto list = selectable_texts(root_of(id), id, id);
  const auto it = std::find(list.begin(), list.end(), id);
  if (it == list.end()) return NodeId::none();
  if (forward) {
    for (auto j = it + 1; j != list.end(); ++j) {
      if (text_of(nodes_, *j)->options.selectable) return *j;
    }
  } else {
    for (auto j = it; j != list.begin();) {
      --j;
      if (text_of(nodes_, *j)->options.selectable) return *j;
    }
  }
  return NodeId::none();
}

// Only the focus moves; the anchor stays fixed. Left at the start of a node jumps to the end of
// the previous selectable text, and Right at the end jumps to the start of the next one. Home and
// End go to the ends of the focus node. With `word`, moves use word starts instead of single
// characters. Any other key returns false.
bool Tree::extend_static_selection_by(Key key, bool word) {
  if (!selection.anchor || !selection.focus) return false;
  if (key != Key::ArrowLeft && key != Key::ArrowRight && key != Key::Home && key != Key::End) {
    return false;
  }
  const NodeId node = selection.focus->first;
  const auto* t = text_of(nodes_, node);
  if (!t) return false;
  const std::string_view text = t->text;
  const std::size_t p = te::clamp_to_boundary(text, selection.focus->second);
  TextPosition next{node, p};
  switch (key) {
    case Key::ArrowLeft:
      if (p > 0) {
        next.second = word ? te::word_start_before(text, p) : te::prev_boundary(text, p);
      } else if (const NodeId prev = adjacent_selectable_text(node, false)) {
        next = {prev, text_of(nodes_, prev)->text.size()};
      }
      break;
    case Key::ArrowRight:
      if (p < text.size()) {
        next.second = word ? te::word_start_after(text, p) : te::next_boundary(text, p);
      } else if (const NodeId nx = adjacent_selectable_text(node, true)) {
        next = {nx, 0};
      }
      break;
    case Key::Home:
      next.second = 0;
      break;
    default:
      next.second = text.size();
      break;
  }
  return select_across(*selection.anchor, next);
}

// Computes the position without changing anything. Down goes to the end of the focus node, or, if
// the focus is already there, to the end of the next selectable text. Up goes to the start of the
// node, or from there to the start of the previous one. With no neighbour, the focus stays at the
// node's edge.
std::optional<Tree::TextPosition> Tree::static_selection_vertical_edge(bool down) const {
  if (!selection.focus) return std::nullopt;
  const NodeId node = selection.focus->first;
  const auto* t = text_of(nodes_, node);
  if (!t) return std::nullopt;
  const std::size_t p = te::clamp_to_boundary(t->text, selection.focus->second);
  if (down) {
    if (p < t->text.size()) return TextPosition{node, t->text.size()};
    if (const NodeId nx = adjacent_selectable_text(node, true)) {
      const auto* nt = text_of(nodes_, nx);
      return TextPosition{nx, nt ? nt->text.size() : 0};
    }
    return TextPosition{node, t->text.size()};
  }
  if (p > 0) return TextPosition{node, 0};
  if (const NodeId pv = adjacent_selectable_text(node, false)) return TextPosition{pv, 0};
  return TextPosition{node, 0};
}

// Resets each selected node's range and the whole StaticSelection, and sets `changed` only if
// something was selected.
void Tree::clear_text_selection() {
  const bool had = !selection.selected.empty();
  for (const NodeId id : selection.selected) {
    if (const auto* t = text_of(nodes_, id); t && t->options.selection) {
      nodes_.index_mut(id).kind.text()->options.selection.reset();
    }
  }
  selection = StaticSelection{};
  if (had) changed = true;
}

// Takes the range already stored on this node as the only static selection, dropping every other
// node's range. The anchor and focus come from the range's first and second values. If the node
// has no range but was part of the selection, the whole selection is cleared instead.
void Tree::adopt_text_selection(NodeId id) {
  const auto* t = text_of(nodes_, id);
  if (!t) return;
  if (t->options.selection) {
    const auto range = *t->options.selection;
    for (const NodeId other : selection.selected) {
      if (other == id) continue;
      if (const auto* ot = text_of(nodes_, other); ot && ot->options.selection) {
        nodes_.index_mut(other).kind.text()->options.selection.reset();
      }
    }
    selection.selected = {id};
    selection.anchor = TextPosition{id, range.first};
    selection.focus = TextPosition{id, range.second};
    changed = true;
  } else if (std::find(selection.selected.begin(), selection.selected.end(), id) !=
             selection.selected.end()) {
    clear_text_selection();
  }
}

// Orders a reversed range and snaps both ends to character starts; offsets past the text clamp to
// its size. An empty result is returned as nullopt.
std::optional<std::string> Tree::text_selected_text(NodeId id) const {
  const auto* t = text_of(nodes_, id);
  if (!t || !t->options.selection) return std::nullopt;
  const auto [a, b] = *t->options.selection;
  const std::size_t lo = te::clamp_to_boundary(t->text, std::min(a, b));
  const std::size_t hi = te::clamp_to_boundary(t->text, std::max(a, b));
  if (lo >= hi) return std::nullopt;
  return t->text.substr(lo, hi - lo);
}

// Joins the selected text of each node in list order with a newline between nodes. Nodes with
// empty ranges are skipped, and nullopt means no node contributed anything.
std::optional<std::string> Tree::static_selected_text() const {
  std::optional<std::string> out;
  for (const NodeId id : selection.selected) {
    if (auto s = text_selected_text(id)) {
      if (out) {
        *out += "\n";
        *out += *s;
      } else {
        out = std::move(s);
      }
    }
  }
  return out;
}

// Spans are scanned from last to first, so where spans overlap the later one wins. A span's end is
// exclusive.
std::optional<std::string> Tree::text_link_at(NodeId id, std::size_t offset) const {
  const auto* t = text_of(nodes_, id);
  if (!t) return std::nullopt;
  const auto& spans = t->options.spans;
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (it->link && it->start <= offset && offset < it->end) return it->link;
  }
  return std::nullopt;
}

// ---- text input ---------------------------------------------------------------------

namespace {

// Folded ranges are treated as sorted. An entry that overlaps the previously kept range, is empty,
// or runs past the text is ignored. A caret strictly inside a range, after its start, is pushed to
// the range's end. For example, with (2,6), a caret at 4 moves to 6, while a caret at 2 stays
// where it is.
void skip_folded(TextFieldState& s) {
  std::size_t prev_end = 0;
  for (const auto& [start, end] : s.folded) {
    if (start < prev_end || !(start < end) || end > s.text.size()) continue;
    prev_end = end;
    if (start < s.caret && s.caret <= end) s.caret = end;
  }
}

// An anchor equal to the caret counts as no selection.
bool has_selection(const TextFieldState& s) { return s.anchor && *s.anchor != s.caret; }

// Keeps caret and anchor on character starts within the text, so the later erase and insert calls
// use valid offsets.
void sanitize(TextFieldState& s) {
  s.caret = te::clamp_to_boundary(s.text, s.caret);
  if (s.anchor) s.anchor = te::clamp_to_boundary(s.text, *s.anchor);
}

}  // namespace

// A collapsed anchor is simply dropped. The function returns true only when text was removed, in
// which case the caret lands at the lower edge of the removed range.
bool Tree::delete_selection(TextFieldState& s) {
  if (!s.anchor) return false;
  if (*s.anchor == s.caret) {
    s.anchor.reset();
    return false;
  }
  const std::size_t lo = std::min(*s.anchor, s.caret), hi = std::max(*s.anchor, s.caret);
  s.text.erase(lo, hi - lo);
  s.caret = lo;
  s.anchor.reset();
  s.goal_column.reset();
  return true;
}

// Returns nullopt for keys it leaves to the caller, Nothing for keys it handles without editing,
// and Change carrying the pre-edit text and the id whenever the text was edited. `changed` is set
// before any check, even when the node is missing.
std::optional<DispatchOutcome> Tree::dispatch_text_field_key(NodeId id, Key key, bool shift) {
  changed = true;
  const Node* cn = nodes_.get(id);
  if (!cn || !cn->kind.text_input()) return std::nullopt;
  TextFieldState& s = *nodes_.index_mut(id).kind.text_input();
  sanitize(s);
  // goal_column is kept only across consecutive Up/Down presses. This lets repeated vertical moves
  // return to the starting column after passing through shorter lines.
  if (key != Key::ArrowUp && key != Key::ArrowDown) s.goal_column.reset();
  if (key == Key::Escape || key == Key::PageUp || key == Key::PageDown) return std::nullopt;
  if (key == Key::Tab && !s.multiline) return std::nullopt;
  // Replaces any selection first, then inserts one byte at the caret. The Change carries the text
  // as it was before both steps.
  auto insert = [&](char c) -> DispatchOutcome {
    std::string old = s.text;
    delete_selection(s);
    s.text.insert(s.text.begin() + static_cast<std::ptrdiff_t>(s.caret), c);
    s.caret += 1;
    return out::Change{std::move(old), id};
  };
  // With Shift, the anchor is set only when none exists, so repeated extension keeps the original
  // end. Without Shift, any selection is dropped.
  auto start_shift = [&] {
    if (shift) {
      if (!s.anchor) s.anchor = s.caret;
    } else {
      s.anchor.reset();
    }
  };
  switch (key) {
    case Key::Tab:
      return insert('\t');
    case Key::Enter:
      // Enter in a single-line field is consumed but leaves the text as it was.
      if (!s.multiline) return DispatchOutcome{out::Nothing{}};
      return insert('\n');
    case Key::Space:
      return insert(' ');
    // Removes the selection if there is one; otherwise removes the whole UTF-8 character before
    // the caret.
    case Key::Backspace: {
      std::string old = s.text;
      if (delete_selection(s)) return DispatchOutcome{out::Change{std::move(old), id}};
      if (s.caret == 0) return DispatchOutcome{out::Nothing{}};
      const std::size_t p = te::prev_boundary(s.text, s.caret);
      s.text.erase(p, s.caret - p);
      s.caret = p;
      return DispatchOutcome{out::Change{std::move(old), id}};
    }
    // Removes the whole character after the caret. The caret stays put, because the following text
    // shifts into place.
    case Key::Delete: {
      std::string old = s.text;
      if (delete_selection(s)) return DispatchOutcome{out::Change{std::move(old), id}};
      if (s.caret >= s.text.size()) return DispatchOutcome{out::Nothing{}};
      const std::size_t n = te::next_boundary(s.text, s.caret);
      s.text.erase(s.caret, n - s.caret);
      return DispatchOutcome{out::Change{std::move(old), id}};
    }
    case Key::ArrowLeft:
    case Key::ArrowRight: {
      const bool left = key == Key::ArrowLeft;
      // Without Shift, an existing selection collapses to its left or right edge instead of moving
      // the caret by one character.
      if (!shift && has_selection(s)) {
        s.caret = left ? std::min(*s.anchor, s.caret) : std::max(*s.anchor, s.caret);
        s.anchor.reset();
      } else {
        start_shift();
        s.caret = left ? te::prev_boundary(s.text, s.caret) : te::next_boundary(s.text, s.caret);
      }
      return DispatchOutcome{out::Nothing{}};
    }
    case Key::ArrowUp:
    case Key::ArrowDown: {
      const bool up = key == Key::ArrowUp;
      if (!s.multiline) return DispatchOutcome{out::Nothing{}};
      if (!shift && has_selection(s)) {
        s.caret = up ? std::min(*s.anchor, s.caret) : std::max(*s.anchor, s.caret);
        s.anchor.reset();
        s.goal_column.reset();
        return DispatchOutcome{out::Nothing{}};
      }
      start_shift();
      // The column is fixed, in characters, at the first vertical move of a sequence.
      if (!s.goal_column) s.goal_column = real_column(s.text, s.caret);
      // When there is no line in that direction, the caret stays put. Otherwise it is pushed out
      // of any folded range it lands in.
      const auto [moved, to] = move_to_line(s.text, s.caret, up, *s.goal_column);
      if (moved) {
        s.caret = to;
        skip_folded(s);
      }
      return DispatchOutcome{out::Nothing{}};
    }
    case Key::Home:
    case Key::End: {
      start_shift();
      const bool home = key == Key::Home;
      // In a multiline field, Home and End use the current line's ends; in a single-line field
      // they use the ends of the whole text.
      if (s.multiline) {
        s.caret = home ? line_start(s.text, s.caret) : line_end(s.text, s.caret);
      } else {
        s.caret = home ? 0 : s.text.size();
      }
      skip_folded(s);
      return DispatchOutcome{out::Nothing{}};
    }
    default:
      return std::nullopt;
  }
}

// Sets the anchor at 0 and the caret at the end, so the caret sits after the selection.
bool Tree::select_all_text_field(NodeId id) {
  changed = true;
  const Node* n = nodes_.get(id);
  if (!n || !n->kind.text_input()) return false;
  auto& s = *nodes_.index_mut(id).kind.text_input();
  s.anchor = 0;
  s.caret = s.text.size();
  s.goal_column.reset();
  scroll_text_field_caret_into_view(id);
  return true;
}

bool Tree::set_text_field_cursor(NodeId id, std::size_t offset) {
  changed = true;
  const Node* n = nodes_.get(id);
  if (!n || !n->kind.text_input()) return false;
  auto& s = *nodes_.index_mut(id).kind.text_input();
  s.caret = te::clamp_to_boundary(s.text, offset);
  s.anchor.reset();
  s.goal_column.reset();
  scroll_text_field_caret_into_view(id);
  return true;
}

// An existing anchor is kept. Without one, the current caret becomes the fixed end of the
// selection.
bool Tree::extend_text_field_selection(NodeId id, std::size_t offset) {
  changed = true;
  const Node* n = nodes_.get(id);
  if (!n || !n->kind.text_input()) return false;
  auto& s = *nodes_.index_mut(id).kind.text_input();
  sanitize(s);
  if (!s.anchor) s.anchor = s.caret;
  s.caret = te::clamp_to_boundary(s.text, offset);
  s.goal_column.reset();
  scroll_text_field_caret_into_view(id);
  return true;
}

// An obscured field never yields its text. A collapsed selection also gives nullopt.
std::optional<std::string> Tree::text_field_selected_text(NodeId id) const {
  const Node* n = nodes_.get(id);
  const auto* s = n ? n->kind.text_input() : nullptr;
  if (!s || s->obscured || !s->anchor) return std::nullopt;
  const std::size_t a = te::clamp_to_boundary(s->text, *s->anchor);
  const std::size_t c = te::clamp_to_boundary(s->text, s->caret);
  if (a == c) return std::nullopt;
  const std::size_t lo = std::min(a, c), hi = std::max(a, c);
  return s->text.substr(lo, hi - lo);
}

// Reads the selection before deleting it. When there is nothing to copy, including in an obscured
// field, the text is left as it was.
std::optional<std::string> Tree::cut_text_field_selection(NodeId id) {
  changed = true;
  auto text = text_field_selected_text(id);
  if (!text) return std::nullopt;
  auto& s = *nodes_.index_mut(id).kind.text_input();
  sanitize(s);
  delete_selection(s);
  return text;
}

void Tree::scroll_text_field_caret_into_view(NodeId id) {
  changed = true;
  const Node* n = nodes_.get(id);
  const auto* cs = n ? n->kind.text_input() : nullptr;
  if (!cs || !cs->multiline) return;
  const double size = cs->font_size;
  const double h = 1.35 * size, w = 0.6 * size;
  if (!(h > 0)) return;
  const auto& l = layout(id);
  const double vw =
      std::max(0.0, static_cast<double>(l.size.width) - l.padding.left - l.padding.right);
  const double vh =
      std::max(0.0, static_cast<double>(l.size.height) - l.padding.top - l.padding.bottom);
  auto& s = *nodes_.index_mut(id).kind.text_input();
  const std::size_t caret = std::min(s.caret, s.text.size());
  const std::string_view text = s.text;
  const double line = static_cast<double>(std::count(text.begin(), text.begin() + caret, '\n'));
  const double lines = static_cast<double>(std::count(text.begin(), text.end(), '\n')) + 1;
  double y = s.scroll_y;
  const double top = h * line;
  if (top < y) {
    y = top;
  } else if (top + h > vh + y) {
    y = top + h - vh;
  }
  s.scroll_y = std::clamp(y, 0.0, std::max(h * lines - vh, 0.0));
  if (w > 0) {
    std::size_t longest = 0;
    // Visits every line: p steps past each newline, and the loop ends once the last line's end,
    // the text size, has been handled. The longest line is measured in characters.
    for (std::size_t p = 0; p <= text.size();) {
      const std::size_t e = line_end(text, p);
      longest = std::max(longest, te::char_count(text.substr(p, e - p)));
      p = e + 1;
    }
    // Horizontal scrolling uses the same minimal adjustment, based on the caret's column, then
    // clamps against the width of the longest line.
    const double left = w * static_cast<double>(real_column(text, caret));
    double x = s.scroll_x;
    if (x > left) {
      x = left;
    } else if (left + w > vw + x) {
      x = left + w - vw;
    }
    s.scroll_x = std::clamp(x, 0.0, std::max(w * static_cast<double>(longest) - vw, 0.0));
  }
}

// ---- terminal -----------------------------------------------------------------------

bool Tree::set_terminal_selection_start(NodeId id, std::uint16_t row, std::uint16_t col) {
  // Sets a collapsed selection at the given cell. Row and column are not range-checked here;
  // terminal_selected_text clamps them.
  changed = true;
  const Node* n = nodes_.get(id);
  if (!n || !n->kind.terminal()) return false;
  auto& t = *nodes_.index_mut(id).kind.terminal();
  t.selection_start = std::pair{row, col};
  t.selection_end = std::pair{row, col};
  return true;
}

// If no start exists, the same cell becomes the start as well as the end.
bool Tree::extend_terminal_selection(NodeId id, std::uint16_t row, std::uint16_t col) {
  changed = true;
  const Node* n = nodes_.get(id);
  if (!n || !n->kind.terminal()) return false;
  auto& t = *nodes_.index_mut(id).kind.terminal();
  if (!t.selection_start) t.selection_start = std::pair{row, col};
  t.selection_end = std::pair{row, col};
  return true;
}

// Requires a nonzero grid whose cells cover rows × cols. Rows clamp to the last row, and columns
// clamp to cols, which is the exclusive end of a row. The ends are then ordered by row, then
// column. Each row's cells from c0 up to c1 are gathered, each followed by marks_of for that cell.
// Trailing whitespace is trimmed, zero code points become spaces, and rows are joined with
// newlines.
std::optional<std::string> Tree::terminal_selected_text(NodeId id) const {
  const Node* n = nodes_.get(id);
  const auto* t = n ? n->kind.terminal() : nullptr;
  if (!t || !t->selection_start || !t->selection_end) return std::nullopt;
  if (t->rows == 0 || t->cols == 0 ||
      t->cells.size() < static_cast<std::size_t>(t->rows) * t->cols) {
    return std::nullopt;
  }
  // Positions outside the grid are clamped to it.
  auto clampp = [&](std::pair<std::uint16_t, std::uint16_t> p) {
    return std::pair<std::uint16_t, std::uint16_t>{
        std::min<std::uint16_t>(p.first, static_cast<std::uint16_t>(t->rows - 1)),
        std::min<std::uint16_t>(p.second, t->cols)};
  };
  auto a = clampp(*t->selection_start), b = clampp(*t->selection_end);
  // The ends are compared before clamping, so only a truly collapsed selection returns nullopt.
  if (*t->selection_start == *t->selection_end) return std::nullopt;
  if (b < a) std::swap(a, b);
  std::string out;
  for (std::uint16_t r = a.first; r <= b.first; ++r) {
    const std::uint16_t c0 = r == a.first ? a.second : 0;
    const std::uint16_t c1 = r == b.first ? b.second : t->cols;
    std::u32string row;
    for (std::uint16_t c = c0; c < c1 && c < t->cols; ++c) {
      row.push_back(t->cell(c, r).ch);
      row.append(t->marks_of(c, r));
    }
    while (!row.empty() && te::word_class(row.back()) == 1) row.pop_back();
    if (r != a.first) out += "\n";
    for (const char32_t ch : row) engine_core::utf8::append(out, ch == 0 ? U' ' : ch);
    if (r == b.first) break;  // keeps r from wrapping at the last row
  }
  return out;
}

}  // namespace engine_core::tree

// The text a record shows through the AT-SPI Text interface.
#include <algorithm>

#include "engine_core/tree/interaction.h"
#include "engine_core/utf8.h"
#include "engine_platform/atspi.h"

namespace engine_platform {

namespace za = zav::access;
namespace te = engine_core::tree::text_editing;
using za::NodeId;
using za::Role;

// Decodes UTF-8 into code points as the text editor counts them (U+FFFD for a broken
// sequence).
void append_code_points(std::string_view s, std::u32string& out) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    out.push_back(te::decode_at(s, i, &len));
    i += std::max<std::size_t>(len, 1);
  }
}

namespace {

// Appends one text run's characters.
void append_run(NodeId id, const za::Node& run, AccessText& out) {
  AccessText::Run r;
  r.id = id;
  r.start = out.text.size();
  const std::string_view value = run.value ? std::string_view(*run.value) : std::string_view();
  const bool laid_out = !run.character_positions.empty() &&
                        run.character_positions.size() == run.character_lengths.size() &&
                        run.character_widths.size() == run.character_lengths.size() && run.bounds;
  std::size_t byte = 0;
  for (std::size_t ci = 0; ci < run.character_lengths.size() && byte < value.size(); ++ci) {
    const std::size_t len = std::min<std::size_t>(run.character_lengths[ci], value.size() - byte);
    r.char_starts.push_back(out.text.size());
    const std::size_t before = out.text.size();
    append_code_points(value.substr(byte, len), out.text);
    std::optional<za::Rect> box;
    if (laid_out) {
      const double x = run.bounds->x0 + run.character_positions[ci];
      box = za::Rect{x, run.bounds->y0, x + run.character_widths[ci], run.bounds->y1};
    }
    out.extents.resize(out.text.size(), std::nullopt);
    for (std::size_t k = before; k < out.text.size(); ++k) out.extents[k] = box;
    byte += len;
  }
  if (run.character_lengths.empty() && !value.empty()) {
    // A run without character data: its text, with the run's box for each character.
    r.char_starts.clear();
    const std::size_t before = out.text.size();
    append_code_points(value, out.text);
    for (std::size_t k = before; k < out.text.size(); ++k) r.char_starts.push_back(k);
    out.extents.resize(out.text.size(), run.bounds);
  }
  out.runs.push_back(std::move(r));
}

std::optional<std::size_t> offset_of(const AccessText& text, const za::TextPosition& pos,
                                     NodeId self) {
  if (pos.node == self) return std::min(pos.character_index, text.text.size());
  for (const auto& r : text.runs) {
    if (r.id != pos.node) continue;
    if (pos.character_index < r.char_starts.size()) return r.char_starts[pos.character_index];
    // At the run's end: where the next run begins.
    std::size_t end = text.text.size();
    for (const auto& other : text.runs)
      if (other.start > r.start) end = std::min(end, other.start);
    return r.char_starts.empty() ? r.start : end;
  }
  return std::nullopt;
}

}  // namespace

std::optional<AccessText> access_text(const za::TreeState& tree, NodeId id) {
  const za::Node* node = tree.node(id);
  if (!node) return std::nullopt;
  AccessText out;
  bool has_runs = false;
  for (NodeId c : node->children) {
    const za::Node* child = tree.node(c);
    if (!child) continue;
    if (child->role == Role::TextRun) {
      has_runs = true;
      append_run(c, *child, out);
    } else if (child->role == Role::Link) {
      for (NodeId g : child->children) {
        const za::Node* run = tree.node(g);
        if (run && run->role == Role::TextRun) {
          has_runs = true;
          append_run(g, *run, out);
        }
      }
    }
  }
  if (!has_runs && node->role != Role::TextInput) {
    // Text with no runs of its own (a plain label): its value, each character in the
    // record's box.
    if (!node->value) return std::nullopt;
    append_code_points(*node->value, out.text);
    out.extents.assign(out.text.size(), node->bounds);
  } else if (!has_runs) {
    if (node->value) append_code_points(*node->value, out.text);
    out.extents.assign(out.text.size(), std::nullopt);
    // A field's characters are code points, placed from its left edge.
    const std::size_t n = node->character_lengths.size();
    if (node->bounds && n == out.text.size() && node->character_positions.size() == n &&
        node->character_widths.size() == n) {
      const za::Rect& b = *node->bounds;
      for (std::size_t i = 0; i < n; ++i) {
        const double x = b.x0 + node->character_positions[i];
        out.extents[i] = za::Rect{x, b.y0, x + node->character_widths[i], b.y1};
      }
    }
  }
  if (node->text_selection) {
    auto a = offset_of(out, node->text_selection->anchor, id);
    auto f = offset_of(out, node->text_selection->focus, id);
    if (a && f) out.selection = std::make_pair(*a, *f);
  }
  return out;
}

std::optional<za::TextPosition> access_text_position(const AccessText& text, std::size_t offset) {
  if (text.runs.empty()) return std::nullopt;
  offset = std::min(offset, text.text.size());
  const AccessText::Run* best = &text.runs.front();
  for (const auto& r : text.runs)
    if (r.start <= offset && r.start >= best->start) best = &r;
  std::size_t index = 0;
  while (index < best->char_starts.size() && best->char_starts[index] < offset) ++index;
  return za::TextPosition{best->id, index};
}

std::pair<std::size_t, std::size_t> access_text_unit(const AccessText& text, std::size_t offset,
                                                     AccessTextUnit unit) {
  const std::u32string& t = text.text;
  const std::size_t n = t.size();
  if (offset >= n) return {n, n};
  auto space = [](char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0xA0;
  };
  std::size_t start = offset, end = offset + 1;
  switch (unit) {
    case AccessTextUnit::Character:
      break;
    case AccessTextUnit::Word:
      // A word with the spaces after it; a space before any word stands alone.
      if (space(t[offset])) {
        while (start > 0 && space(t[start - 1])) --start;
        if (start > 0) {
          while (start > 0 && !space(t[start - 1])) --start;
        } else {
          while (end < n && space(t[end])) ++end;
          return {start, end};
        }
      } else {
        while (start > 0 && !space(t[start - 1])) --start;
      }
      end = start;
      while (end < n && !space(t[end])) ++end;
      while (end < n && space(t[end]) && t[end] != U'\n') ++end;
      break;
    case AccessTextUnit::Sentence: {
      auto closes = [&](std::size_t i) {
        return t[i] == U'\n' ||
               ((t[i] == U'.' || t[i] == U'!' || t[i] == U'?') && (i + 1 == n || space(t[i + 1])));
      };
      // The spaces after a sentence belong to it: from one of them, look from its end.
      std::size_t at = offset;
      while (at > 0 && space(t[at]) && t[at] != U'\n') --at;
      if (!closes(at)) at = offset;
      start = at;
      while (start > 0 && !closes(start - 1)) --start;
      // Spaces before a sentence's first word are not part of it; from one of them, the
      // spaces stand alone, as they do for a word.
      std::size_t first = start;
      while (first < n && space(t[first]) && t[first] != U'\n') ++first;
      if (offset < first) return {start, first};
      start = std::min(first, at);
      end = at;
      while (end < n && !closes(end)) ++end;
      end = std::min(n, end + 1);
      while (end < n && space(t[end]) && t[end] != U'\n') ++end;
      break;
    }
    case AccessTextUnit::Line:
      // Characters laid out on the same line box; without a layout, like a paragraph.
      if (text.extents[offset]) {
        const double y0 = text.extents[offset]->y0;
        auto same = [&](std::size_t i) { return text.extents[i] && text.extents[i]->y0 == y0; };
        while (start > 0 && same(start - 1) && t[start - 1] != U'\n') --start;
        while (end < n && same(end) && t[end - 1] != U'\n') ++end;
        break;
      }
      [[fallthrough]];
    case AccessTextUnit::Paragraph:
      while (start > 0 && t[start - 1] != U'\n') --start;
      end = offset;
      while (end < n && t[end] != U'\n') ++end;
      end = std::min(n, end + 1);
      break;
  }
  return {start, end};
}

std::string access_text_slice(const std::u32string& text, std::size_t start, std::size_t end) {
  end = std::min(end, text.size());
  std::string out;
  for (std::size_t i = start; i < end; ++i) engine_core::utf8::append(out, text[i]);
  return out;
}

}  // namespace engine_platform

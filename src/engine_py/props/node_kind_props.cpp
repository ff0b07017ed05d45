/*
 * Turns Python values into edits of the kind-specific state of a node (text, text_input, image,
 * scroll_view, terminal, virtual_list, svg) and reads that state back as Python values. Each
 * parser checks the value at once and raises on bad input, then returns a KindChange whose edit
 * closure writes the value later; every closure looks up its kind again and does nothing if the
 * node is not of that kind. The table kKindProps ties each property name to the kinds it applies
 * to, its parser, its reader and its help text, and the public functions at the end find rows
 * through it by name. Some properties read companions from the call's whole keyword dict: rgba
 * with pixel_width and pixel_height, the three svg properties, and selection with text, cols and
 * rows. A font-generation cache of SVG fonts lets SVG documents that contain text be parsed again
 * when the fonts change.
 */
#include "engine_py/props/node_kind_props.h"

#include "engine_core/utf8.h"

#include <cmath>
#include <limits>

#include <mutex>

#include "engine_py/props/node_layout.h"
#include "engine_render/fonts.h"
#include "engine_render/svg_paint.h"

namespace nb = nanobind;
namespace en = engine_core::node;

namespace engine_py::node_kind_props {
namespace {

using node_props::int_range;
using node_props::invalid;
using node_props::is_bool;
using node_props::KindChange;
using node_props::NodeInfo;
using node_props::to_int;
using node_props::to_string;
using K = en::KindTag;

// Virtual lists: a count beyond this is refused (its layout and scroll extents would
// lose precision long before, and a typo should not be taken as a billion rows).
constexpr std::int64_t kMaxItemCount = 1000000000;

// The one description of a valid spans value, shared by every error that parse_spans raises, so
// each failure names the whole expected shape.
constexpr const char* kSpans =
    "a list of (start, end, style) tuples, each style a dict with any of color, weight, "
    "italic, underline, strikethrough, font_size, font_family, link";

// Keyword tables, read both ways: `keyword` maps a name to its value, and `name_in` maps a value
// back to its first matching name for reading.
const std::pair<const char*, en::TextAlign> kAlign[] = {{"start", en::TextAlign::Start},
                                                        {"center", en::TextAlign::Center},
                                                        {"end", en::TextAlign::End}};
const std::pair<const char*, bool> kFontStyle[] = {{"normal", false}, {"italic", true}};
const std::pair<const char*, bool> kWrap[] = {{"word", true}, {"none", false}};
const std::pair<const char*, bool> kOverflow[] = {{"clip", false}, {"ellipsis", true}};
const std::pair<const char*, en::ContentFit> kFit[] = {{"cover", en::ContentFit::Cover},
                                                       {"contain", en::ContentFit::Contain},
                                                       {"fill", en::ContentFit::Fill}};
const std::pair<const char*, bool> kOrientation[] = {{"horizontal", true}, {"vertical", false}};

// A non-str becomes an empty string, which no table here contains, so the lookup fails and its own
// error text is what gets raised.
template <class Table>
auto keyword(nb::handle v, std::string_view name, const Table& table) {
  auto r = node_layout::lookup(table, to_string(v).value_or(std::string()));
  if (!r) throw invalid(name, r.error());
  return r.value();
}

std::string string(nb::handle v, std::string_view name) {
  auto s = to_string(v);
  if (!s) throw invalid(name, "a str");
  return *s;
}

// bool is refused before conversion, because Python's True would otherwise count as 1. The check
// runs on the float, so a double beyond float range, such as 1e39, becomes infinity and is
// refused. `!(f > 0)` also refuses NaN.
float positive(nb::handle v, std::string_view name) {
  std::optional<double> d = is_bool(v) ? std::nullopt : node_props::to_number(v);
  float f = d ? static_cast<float>(*d) : 0.0f;
  if (!d || !std::isfinite(f) || !(f > 0.0f)) throw invalid(name, "a positive number");
  return f;
}

// Takes ints and any object with __index__. A negative value gives nullopt, as does a value to_int
// cannot read. bool passes PyLong_Check, so callers that must refuse bools test is_bool
// themselves.
std::optional<std::int64_t> non_negative_int(nb::handle v, bool* saturated = nullptr) {
  if (!PyLong_Check(v.ptr()) && !PyIndex_Check(v.ptr())) return std::nullopt;
  auto i = to_int(v, saturated);
  if (!i || *i < 0) return std::nullopt;
  return i;
}

// A byte offset into text: a non-negative int of 64 bits at most.
std::optional<std::int64_t> offset_of(nb::handle v) {
  // A value that saturated at the 64-bit limit is refused instead of clamped, so an oversized
  // offset never turns into a real one.
  bool saturated = false;
  auto i = non_negative_int(v, &saturated);
  if (saturated) return std::nullopt;
  return i;
}

// (start, end) of two non-negative ints from a tuple of exactly `n` items.
std::optional<std::pair<std::int64_t, std::int64_t>> offset_pair(nb::handle v, Py_ssize_t n) {
  // Only tuples are taken, not lists. Exactly `n` items are required but only the first two are
  // read; with n = 3 the third item is left to the caller.
  if (!PyTuple_Check(v.ptr()) || PyTuple_GET_SIZE(v.ptr()) != n) return std::nullopt;
  auto a = offset_of(PyTuple_GET_ITEM(v.ptr(), 0));
  auto b = offset_of(PyTuple_GET_ITEM(v.ptr(), 1));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

// A byte starts a UTF-8 character unless its top two bits are 10. For "é", stored as C3 A9, offset
// 1 lands on A9 and is not a boundary. The offset equal to the length counts as a boundary;
// anything past it does not.
bool is_boundary(const std::string& text, std::size_t i) {
  if (i >= text.size()) return i == text.size();
  return (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

// The checks short-circuit, so `start <= end <= len` holds before is_boundary sees either offset.
// For example, on "aé" (3 bytes) the range (1, 3) passes, while (1, 2) fails because byte 2 is a
// continuation byte.
void byte_range(const std::string& text, std::int64_t start, std::int64_t end,
                std::string_view name) {
  const auto len = static_cast<std::int64_t>(text.size());
  if (start > end || end > len || !is_boundary(text, static_cast<size_t>(start)) ||
      !is_boundary(text, static_cast<size_t>(end)))
    throw invalid(name, "byte offsets with start <= end <= " + std::to_string(len) +
                            " on character boundaries");
}

// Wraps a plain edit in a KindChange whose other fields keep their defaults.
KindChange change(node_props::KindEdit edit) {
  KindChange c;
  c.edit = std::move(edit);
  return c;
}

// Gives nullopt when there is no dict (an invalid or None handle) or the key is missing.
// PyDict_GetItemString returns a borrowed reference, so nb::borrow adds a reference of its own.
std::optional<nb::object> dict_get(nb::handle props, const char* key) {
  if (!props.is_valid() || props.is_none()) return std::nullopt;
  PyObject* v = PyDict_GetItemString(props.ptr(), key);
  if (!v) return std::nullopt;
  return nb::borrow(v);
}

// Each item must be a 3-tuple of (start, end, style dict) with end >= start. The offsets are not
// compared with the node's text here. Style keys fill only the fields they name.
std::vector<en::TextSpan> parse_spans(nb::handle v, std::string_view name) {
  auto items = node_props::to_list(v);
  if (!items) throw invalid(name, kSpans);
  std::vector<en::TextSpan> out;
  for (const auto& item : *items) {
    if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 3)
      throw invalid(name, kSpans);
    auto a = offset_of(PyTuple_GET_ITEM(item.ptr(), 0));
    auto b = offset_of(PyTuple_GET_ITEM(item.ptr(), 1));
    nb::handle style = PyTuple_GET_ITEM(item.ptr(), 2);
    if (!a || !b || !PyDict_Check(style.ptr()) || *b < *a) throw invalid(name, kSpans);
    en::TextSpan span;
    span.start = static_cast<size_t>(*a);
    span.end = static_cast<size_t>(*b);
    // PyDict_Items returns a new list, so stealing it takes ownership without adding a reference.
    nb::list entries = nb::steal<nb::list>(PyDict_Items(style.ptr()));
    for (nb::handle pair : entries) {
      nb::handle key = PyTuple_GET_ITEM(pair.ptr(), 0);
      nb::handle val = PyTuple_GET_ITEM(pair.ptr(), 1);
      auto k = to_string(key);
      if (!k) throw invalid(name, kSpans);
      if (*k == "color") {
        span.color = node_props::parse_color(val, name);
      } else if (*k == "weight") {
        // Inclusive 1 to 1000. NaN fails both comparisons and is refused, and so is a bool.
        auto d = is_bool(val) ? std::nullopt : node_props::to_number(val);
        float w = d ? static_cast<float>(*d) : 0.0f;
        if (!d || !(w >= 1.0f && w <= 1000.0f)) throw invalid(name, "a weight from 1 to 1000");
        span.weight = w;
      } else if (*k == "italic") {
        // A given italic is always Italic or Upright. Inherit stays only when the key is absent,
        // and span_to_py leaves Inherit out of the dict it returns.
        span.italic =
            node_props::boolean(val, name) ? en::SpanItalic::Italic : en::SpanItalic::Upright;
      } else if (*k == "underline") {
        span.underline = node_props::boolean(val, name);
      } else if (*k == "strikethrough") {
        span.strikethrough = node_props::boolean(val, name);
      } else if (*k == "font_size") {
        auto d = is_bool(val) ? std::nullopt : node_props::to_number(val);
        float f = d ? static_cast<float>(*d) : 0.0f;
        if (!d || !std::isfinite(f) || !(f > 0.0f)) throw invalid(name, "a font size above 0");
        span.size = f;
      } else if (*k == "font_family") {
        auto s = to_string(val);
        if (!s) throw invalid(name, "a font family name (a str)");
        span.family = *s;
      } else if (*k == "link") {
        auto s = to_string(val);
        if (!s) throw invalid(name, "a link target (a str)");
        span.link = *s;
      } else {
        // The error names the unknown key so the caller sees which style entry was refused.
        throw invalid(name,
                      "spans styled with color, weight, italic, underline, "
                      "strikethrough, font_size, font_family or link, not " +
                          quote_name(*k));
      }
    }
    out.push_back(std::move(span));
  }
  return out;
}

// A missing key leaves `i` empty and raises the same "a positive int" error as a bad value. For
// example, 0 is refused as not positive, and 2**32 gets the 1 to 4294967295 range message.
std::uint32_t dimension_of(nb::handle props, const char* key) {
  auto v = dict_get(props, key);
  std::optional<std::int64_t> i;
  if (v && !is_bool(*v)) i = to_int(*v);
  if (!i || *i < 1) throw invalid(key, "a positive int");
  if (*i > std::numeric_limits<std::uint32_t>::max())
    throw invalid(key, int_range(1, std::numeric_limits<std::uint32_t>::max()));
  return static_cast<std::uint32_t>(*i);
}

// The reference text of `selection`: the same call's `text` when given, else the node's.
std::string reference_text(const NodeInfo& info, nb::handle props) {
  // A `text` given in the same call is checked as a str here and raises under its own name if it
  // is not one.
  if (auto t = dict_get(props, "text")) return string(*t, "text");
  return info.text;
}

// Three shapes. A terminal takes a 4-tuple of grid cells or None. A text takes a byte range or
// None, where None clears it. A text_input takes only a byte range, which becomes its anchor and
// caret.
KindChange parse_selection(nb::handle v, const NodeInfo& info, nb::handle props) {
  constexpr std::string_view name = "selection";
  KindChange c;
  c.late = true;
  if (info.kind == K::Terminal) {
    constexpr const char* what =
        "None or a (start_row, start_col, end_row, end_col) tuple inside the grid";
    if (v.is_none()) {
      c.edit = [](en::Node& n) {
        if (auto* t = n.kind.terminal()) t->selection_start.reset(), t->selection_end.reset();
      };
      return c;
    }
    if (!PyTuple_Check(v.ptr()) || PyTuple_GET_SIZE(v.ptr()) != 4) throw invalid(name, what);
    // The cells are start_row, start_col, end_row, end_col. Each must fit in 16 bits before the
    // grid check.
    std::uint16_t p[4];
    for (int i = 0; i < 4; ++i) {
      auto x = non_negative_int(PyTuple_GET_ITEM(v.ptr(), i));
      if (!x || *x > 65535) throw invalid(name, what);
      p[i] = static_cast<std::uint16_t>(*x);
    }
    // Checked against the grid as this call leaves it: `cols` and `rows` given with the
    // selection apply first.
    auto grid_side = [&](const char* key, std::uint16_t current) -> std::uint32_t {
      // A missing, bool or out-of-range cols or rows value falls back to the current side.
      // grid_side_change raises for such a value anyway, so only a valid new side moves the bound.
      auto given = dict_get(props, key);
      if (!given || is_bool(*given)) return current;
      auto i = non_negative_int(*given);
      return i && *i >= 1 && *i <= 1000 ? static_cast<std::uint32_t>(*i) : current;
    };
    const std::uint32_t cols = grid_side("cols", info.cols), rows = grid_side("rows", info.rows);
    // Columns sit at indices 1 and 3 and rows at 0 and 2. On an 80x24 grid, (0, 0, 23, 79) passes
    // and (0, 80, 1, 0) is refused.
    if (p[1] >= cols || p[3] >= cols || p[0] >= rows || p[2] >= rows) throw invalid(name, what);
    // The edit holds its own copy of the cells, since it may run after this call returns.
    c.edit = [=](en::Node& n) {
      auto* t = n.kind.terminal();
      if (!t) return;
      // The grid may have changed since the check: keep the cells inside it.
      auto row = [&](std::uint16_t r) { return std::min<std::uint16_t>(r, t->rows - 1); };
      auto col = [&](std::uint16_t x) { return std::min<std::uint16_t>(x, t->cols - 1); };
      // After a shrink to 10 rows, a checked start row of 23 becomes row 9.
      t->selection_start = std::pair{row(p[0]), col(p[1])};
      t->selection_end = std::pair{row(p[2]), col(p[3])};
    };
    return c;
  }
  const bool input = info.kind == K::TextInput;
  // Only a plain text clears on None. For a text_input, None falls through to offset_pair, which
  // fails with the message that leaves out "or None".
  if (!input && v.is_none()) {
    c.edit = [](en::Node& n) {
      if (auto* t = n.kind.text()) t->options.selection.reset();
    };
    return c;
  }
  // Checked against the text the node will have once this call applies, so `text` and `selection`
  // can be set together.
  const std::string text = reference_text(info, props);
  auto pair = offset_pair(v, 2);
  if (!pair)
    throw invalid(name, input ? "a (start, end) tuple of byte offsets"
                              : "a (start, end) tuple of byte offsets, or None");
  byte_range(text, pair->first, pair->second, name);
  const auto start = static_cast<size_t>(pair->first);
  const auto end = static_cast<size_t>(pair->second);
  // Only the length is checked again when the edit runs. On a text node an out-of-range selection
  // is left unset, and on a text_input the edit returns with no change.
  c.edit = [=](en::Node& n) {
    if (auto* t = n.kind.text()) {
      if (end <= t->text.size()) t->options.selection = std::pair{start, end};
    } else if (auto* f = n.kind.text_input()) {
      if (end > f->text.size()) return;
      // For (2, 5) the anchor becomes 2 and the caret 5. For (3, 3) there is no anchor, and
      // read_selection still reports (3, 3) because it falls back to the caret.
      f->caret = end;
      f->anchor = start != end ? std::optional<size_t>(start) : std::nullopt;
    }
  };
  return c;
}

using NamedImages = engine_core::svg::NamedImages;

// None means no colour override.
std::optional<engine_core::Color> parse_svg_color(nb::handle v) {
  if (v.is_none()) return std::nullopt;
  return node_props::parse_color(v, "svg_color");
}

// Every value must be a (bytes, width, height) tuple. After the 32-bit check,
// validate_rgba_frame_len enforces the 8192 limit and the exact byte count. Entries keep the
// dict's iteration order.
std::shared_ptr<const NamedImages> parse_svg_images(nb::handle v) {
  constexpr std::string_view name = "svg_images";
  constexpr const char* what = "a dict of href -> (rgba bytes, width, height)";
  if (!PyDict_Check(v.ptr())) throw invalid(name, what);
  auto out = std::make_shared<NamedImages>();
  nb::list entries = nb::steal<nb::list>(PyDict_Items(v.ptr()));
  for (nb::handle pair : entries) {
    auto href = to_string(PyTuple_GET_ITEM(pair.ptr(), 0));
    if (!href) throw invalid(name, "keyed by str hrefs");
    nb::handle item = PyTuple_GET_ITEM(pair.ptr(), 1);
    if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 3) throw invalid(name, what);
    auto bytes = node_props::to_bytes(PyTuple_GET_ITEM(item.ptr(), 0));
    auto w = non_negative_int(PyTuple_GET_ITEM(item.ptr(), 1));
    auto h = non_negative_int(PyTuple_GET_ITEM(item.ptr(), 2));
    if (!bytes || !w || !h || *w > std::numeric_limits<std::uint32_t>::max() ||
        *h > std::numeric_limits<std::uint32_t>::max())
      throw invalid(name, what);
    // The error prefix carries the href, so the failing entry can be told apart from the others.
    validate_rgba_frame_len("node property `svg_images` entry " + quote_name(*href), bytes->size(),
                            static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h));
    out->emplace_back(
        *href, engine_core::svg::SvgBitmap::make(std::move(*bytes), static_cast<std::uint32_t>(*w),
                                                 static_cast<std::uint32_t>(*h)));
  }
  return out;
}

// The document is parsed now, with the current SVG fonts, so an invalid SVG raises when the
// property is set, not when the edit runs.
KindChange svg_change(std::shared_ptr<const std::vector<std::uint8_t>> source, bool is_text,
                      std::optional<engine_core::Color> colour,
                      std::shared_ptr<const NamedImages> images) {
  // A function-local static, so the string_view made from it stays valid when no source is given.
  static const std::vector<std::uint8_t> kEmpty;
  const auto& bytes = source ? *source : kEmpty;
  auto doc = engine_core::svg::SvgDocument::parse_full(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), svg_fonts(),
      images, colour);
  if (!doc) throw value_error("node property `svg` isn't a valid SVG: " + doc.error());
  auto document = doc.value();
  KindChange c;
  // A 200x100 document gives an aspect of 2. A zero height leaves svg_aspect at its default, which
  // avoids dividing by zero.
  if (document->height != 0) c.svg_aspect = document->width / document->height;
  // A null source or image set becomes an empty shared vector, so the node's `source` and `images`
  // are non-null after this edit.
  c.edit = [document, source, is_text, colour, images](en::Node& n) {
    auto* s = n.kind.svg();
    if (!s) return;
    s->document = document;
    s->source = source ? source : std::make_shared<const std::vector<std::uint8_t>>();
    s->source_is_text = is_text;
    s->images = images ? images : std::make_shared<const NamedImages>();
    s->color_override = colour;
  };
  return c;
}

// `svg`, `svg_color` and `svg_images` make one change together, under the first of them
// that the call gives; the others add nothing.
KindChange parse_svg_trio(std::string_view name, const NodeInfo& info, nb::handle props) {
  // The first of the three that the call gives, in this fixed order, owns the change, and the
  // other rows return a no-op. If only svg_color and svg_images are given, svg_color's row parses
  // both. Any property not given keeps the node's current value from `info`.
  const char* first = nullptr;
  for (const char* k : {"svg", "svg_color", "svg_images"})
    if (!first && dict_get(props, k)) first = k;
  if (!first || name != first) return change([](en::Node&) {});
  auto source = info.svg_source;
  bool is_text = info.svg_source_is_text;
  if (auto v = dict_get(props, "svg")) {
    // str is tried before bytes, and its characters are kept as bytes. `is_text` records which
    // form was given so read_svg returns the same type.
    if (auto s = to_string(*v)) {
      source = std::make_shared<const std::vector<std::uint8_t>>(s->begin(), s->end());
      is_text = true;
    } else if (auto b = node_props::to_bytes(*v)) {
      source = std::make_shared<const std::vector<std::uint8_t>>(std::move(*b));
      is_text = false;
    } else {
      throw invalid("svg", "an SVG document as a str or bytes");
    }
  }
  auto colour = info.svg_color;
  if (auto v = dict_get(props, "svg_color")) colour = parse_svg_color(*v);
  auto images = info.svg_images;
  if (auto v = dict_get(props, "svg_images")) images = parse_svg_images(*v);
  return svg_change(std::move(source), is_text, colour, std::move(images));
}

}  // namespace

// One cache for the process, guarded by the mutex. The cached snapshot is reused while
// engine_render::fonts::generation() equals the generation stored with it; otherwise a fresh
// snapshot is fetched and its own generation is recorded.
std::shared_ptr<const engine_core::svg::SvgFonts> svg_fonts() {
  static std::mutex mutex;
  static std::shared_ptr<const engine_core::svg::SvgFonts> cached;
  static std::uint64_t cached_generation = 0;
  std::lock_guard<std::mutex> lock(mutex);
  const std::uint64_t now = engine_render::fonts::generation();
  if (cached && cached_generation == now) return cached;
  cached = engine_render::current_svg_fonts();
  cached_generation = cached->generation;
  return cached;
}

// `generation` is the tree's record of the font generation its SVGs were parsed with. When it
// matches the current one, nothing is done.
void refresh_svg_text(const TreeCell& tree, const Cell<std::uint64_t>& generation) {
  const std::uint64_t now = engine_render::fonts::generation();
  if (now == generation.get()) return;
  // Recorded before the loop, so a document that fails to parse is not tried again until the fonts
  // change once more.
  generation.set(now);
  auto fonts = svg_fonts();
  auto t = tree.borrow_mut();
  // The ids are copied first, so the loop does not iterate svg_nodes() while nodes are changed
  // through get_mut.
  const std::vector<NodeId> ids(t->svg_nodes().begin(), t->svg_nodes().end());
  for (NodeId id : ids) {
    const en::Node* n = t->get(id);
    const en::SvgState* s = n ? n->kind.svg() : nullptr;
    // Only documents with text are parsed again, from the source and images they already hold. A
    // failed parse keeps the old document.
    if (!s || !s->document || !s->document->has_text || !s->source) continue;
    const auto& bytes = *s->source;
    auto doc = engine_core::svg::SvgDocument::parse_full(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), fonts,
        s->images, s->color_override);
    if (!doc) continue;
    t->get_mut(id)->kind.svg()->document = doc.value();
  }
}

namespace {}  // namespace

// Each side is limited to 8192. The byte count is width * height * 4, computed in 64 bits; a 2x3
// frame, for example, needs exactly 24 bytes, and any other length is refused.
void validate_rgba_frame_len(std::string_view prefix, std::size_t len, std::uint32_t width,
                             std::uint32_t height) {
  if (width > 8192 || height > 8192)
    throw value_error(std::string(prefix) + ": a " + std::to_string(width) + "x" +
                      std::to_string(height) +
                      " image is larger than the 8192x8192 a GPU texture can be");
  const std::uint64_t need = std::uint64_t{width} * height * 4;
  if (len != need)
    throw value_error(std::string(prefix) + ": rgba has " + std::to_string(len) + " bytes, but a " +
                      std::to_string(width) + "x" + std::to_string(height) + " RGBA8 frame needs " +
                      std::to_string(need));
}

namespace {

// ---- the per-kind properties: one parser each, then one row each

KindChange text_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  // On a text node, a selection that no longer ends inside the new text or on character boundaries
  // is dropped. For new text "é", (0, 2) is kept and (0, 1) is dropped. On a text_input, the caret
  // moves to the end and the anchor is cleared.
  std::string s = string(v, name);
  return change([s](en::Node& n) {
    if (auto* t = n.kind.text()) {
      t->text = s;
      // A selection that no longer fits the text is dropped.
      auto& sel = t->options.selection;
      if (sel &&
          (sel->second > s.size() || !is_boundary(s, sel->first) || !is_boundary(s, sel->second)))
        sel.reset();
    } else if (auto* f = n.kind.text_input()) {
      f->text = s;
      f->caret = s.size();
      f->anchor.reset();
    }
  });
}

// An empty family name is refused, but the name is not checked against the available fonts here.
KindChange font_family_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  std::string s = string(v, name);
  if (s.empty()) throw invalid(name, "a non-empty str");
  return change([s](en::Node& n) {
    if (auto* t = n.kind.text())
      t->font_family = s;
    else if (auto* f = n.kind.text_input())
      f->font_family = s;
  });
}

// Inclusive 1 to 1000. NaN and bools are refused.
KindChange font_weight_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  auto d = is_bool(v) ? std::nullopt : node_props::to_number(v);
  float w = d ? static_cast<float>(*d) : 0.0f;
  if (!d || !(w >= 1.0f && w <= 1000.0f)) throw invalid(name, "a number from 1 to 1000");
  return change([w](en::Node& n) {
    if (auto* t = n.kind.text())
      t->font_weight = w;
    else if (auto* f = n.kind.text_input())
      f->font_weight = w;
  });
}

// Any positive finite size. resize_terminal is set only when the node being changed is a terminal.
KindChange font_size_change(nb::handle v, std::string_view name, const NodeInfo& info, nb::handle) {
  float f = positive(v, name);
  KindChange c = change([f](en::Node& n) {
    if (auto* t = n.kind.text())
      t->font_size = f;
    else if (auto* i = n.kind.text_input())
      i->font_size = f;
    else if (auto* term = n.kind.terminal())
      term->font_size = f;
  });
  c.resize_terminal = info.kind == K::Terminal;
  return c;
}

// None clears the line height.
KindChange line_height_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  std::optional<float> lh;
  if (!v.is_none()) lh = positive(v, name);
  return change([lh](en::Node& n) {
    if (auto* t = n.kind.text()) t->line_height = lh;
  });
}

KindChange text_align_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  auto a = keyword(v, name, kAlign);
  return change([a](en::Node& n) {
    if (auto* t = n.kind.text()) t->text_align = a;
  });
}

KindChange font_style_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  bool italic = keyword(v, name, kFontStyle);
  return change([italic](en::Node& n) {
    if (auto* t = n.kind.text())
      t->options.font_style = italic ? en::FontStyle::Italic : en::FontStyle::Normal;
  });
}

// Any finite value is taken, including zero and negative spacing.
KindChange letter_spacing_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  auto d = is_bool(v) ? std::nullopt : node_props::to_number(v);
  float f = d ? static_cast<float>(*d) : 0.0f;
  if (!d || !std::isfinite(f)) throw invalid(name, "a number");
  return change([f](en::Node& n) {
    if (auto* t = n.kind.text()) t->options.letter_spacing = f;
  });
}

KindChange wrap_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  bool word = keyword(v, name, kWrap);
  return change([word](en::Node& n) {
    if (auto* t = n.kind.text()) t->options.wrap = word ? en::TextWrap::Word : en::TextWrap::None;
  });
}

// bools are refused before the int check. None clears the limit, and a given limit must be between
// 1 and 4294967295.
KindChange max_lines_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  std::optional<std::uint32_t> m;
  if (!v.is_none()) {
    auto i = is_bool(v) ? std::nullopt : non_negative_int(v);
    if (!i || *i < 1) throw invalid(name, "a positive int or None");
    if (*i > std::numeric_limits<std::uint32_t>::max())
      throw invalid(name, int_range(1, std::numeric_limits<std::uint32_t>::max()) + ", or None");
    m = static_cast<std::uint32_t>(*i);
  }
  return change([m](en::Node& n) {
    if (auto* t = n.kind.text()) t->options.max_lines = m;
  });
}

KindChange overflow_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  bool ellipsis = keyword(v, name, kOverflow);
  return change([ellipsis](en::Node& n) {
    if (auto* t = n.kind.text())
      t->options.overflow = ellipsis ? en::TextOverflow::Ellipsis : en::TextOverflow::Clip;
  });
}

KindChange spans_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  auto spans = parse_spans(v, name);
  return change([spans](en::Node& n) {
    if (auto* t = n.kind.text()) t->options.spans = spans;
  });
}

// Turning selectable off also clears any selection the text holds.
KindChange selectable_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  bool b = node_props::boolean(v, name);
  return change([b](en::Node& n) {
    if (auto* t = n.kind.text()) {
      t->options.selectable = b;
      if (!b) t->options.selection.reset();
    }
  });
}

// `multiline` and `show_whitespace`: a flag of a text input.
template <bool Multiline>
KindChange input_flag_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  // The template parameter picks which flag the edit writes: true for multiline, false for
  // show_whitespace.
  bool b = node_props::boolean(v, name);
  return change([b](en::Node& n) {
    if (auto* f = n.kind.text_input()) (Multiline ? f->multiline : f->show_whitespace) = b;
  });
}

// The property name is not passed on, since parse_selection names "selection" itself.
KindChange selection_change(nb::handle v, std::string_view, const NodeInfo& info,
                            nb::handle props) {
  return parse_selection(v, info, props);
}

// offset_pair with n = 3 reads the two offsets, and the third item is parsed as the colour. Only
// end >= start is required; the offsets are not checked against the field's text.
KindChange syntax_spans_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  constexpr const char* what = "a list of (start, end, color) tuples";
  auto items = node_props::to_list(v);
  if (!items) throw invalid(name, what);
  std::vector<en::SyntaxSpan> spans;
  for (const auto& item : *items) {
    auto p = offset_pair(item, 3);
    if (!p || p->second < p->first) throw invalid(name, what);
    engine_core::Color c = node_props::parse_color(PyTuple_GET_ITEM(item.ptr(), 2), name);
    spans.push_back({static_cast<size_t>(p->first), static_cast<size_t>(p->second), c});
  }
  return change([spans](en::Node& n) {
    if (auto* f = n.kind.text_input()) f->syntax_spans = spans;
  });
}

// Each range must satisfy end >= start, and the ranges are stored as given, in list order.
KindChange folded_ranges_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  constexpr const char* what = "a list of (start, end) tuples";
  auto items = node_props::to_list(v);
  if (!items) throw invalid(name, what);
  std::vector<std::pair<size_t, size_t>> ranges;
  for (const auto& item : *items) {
    auto p = offset_pair(item, 2);
    if (!p || p->second < p->first) throw invalid(name, what);
    ranges.emplace_back(static_cast<size_t>(p->first), static_cast<size_t>(p->second));
  }
  return change([ranges](en::Node& n) {
    if (auto* f = n.kind.text_input()) f->folded = ranges;
  });
}

// All three properties are required in one call. The sides are read and checked first, then the
// byte count; a 4x2 image needs 32 bytes. The pixels are held through a shared pointer that the
// edit captures.
KindChange rgba_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle props) {
  auto bytes = node_props::to_bytes(v);
  if (!bytes) throw invalid(name, "bytes of RGBA8 pixels");
  constexpr const char* companions = "given with `pixel_width` and `pixel_height`";
  if (!dict_get(props, "pixel_width")) throw invalid(name, companions);
  std::uint32_t w = dimension_of(props, "pixel_width");
  if (!dict_get(props, "pixel_height")) throw invalid(name, companions);
  std::uint32_t h = dimension_of(props, "pixel_height");
  validate_rgba_frame_len("node property `rgba`", bytes->size(), w, h);
  auto blob = std::make_shared<std::vector<std::uint8_t>>(std::move(*bytes));
  return change([blob, w, h](en::Node& n) {
    if (auto* img = n.kind.image()) img->set_pixels(*blob, w, h);
  });
}

// `pixel_width` and `pixel_height` are read by `rgba`'s change.
KindChange pixel_side_change(nb::handle, std::string_view name, const NodeInfo&, nb::handle props) {
  // This row only checks that rgba came with it. rgba's change reads both sides, so this one adds
  // no edit.
  if (!dict_get(props, "rgba"))
    throw invalid(name, "given with `rgba` -- the three are set together");
  return change([](en::Node&) {});
}

KindChange fit_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  auto f = keyword(v, name, kFit);
  return change([f](en::Node& n) {
    if (auto* img = n.kind.image()) img->fit = f;
  });
}

KindChange orientation_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  bool horizontal = keyword(v, name, kOrientation);
  return change([horizontal](en::Node& n) {
    if (auto* s = n.kind.scroll_view()) s->horizontal = horizontal;
  });
}

// The offset is set directly, with no animation. Unlike an animation start, it is not clamped to
// max_scroll here.
KindChange scroll_offset_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  auto d = is_bool(v) ? std::nullopt : node_props::to_number(v);
  if (!d || !std::isfinite(*d) || *d < 0.0) throw invalid(name, "a non-negative number");
  double off = *d;
  return change([off](en::Node& n) {
    if (auto* s = n.kind.scroll_view()) s->offset.set(off);
  });
}

// `cols` and `rows`: one side of a terminal's grid.
template <bool Cols>
KindChange grid_side_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  // Inclusive 1 to 1000. The edit takes the other side from the node as it is when the edit runs,
  // and resize_terminal is set.
  auto i = is_bool(v) ? std::nullopt : non_negative_int(v);
  if (!i || *i < 1 || *i > 1000) throw invalid(name, "an int from 1 to 1000");
  auto count = static_cast<std::uint32_t>(*i);
  KindChange c = change([count](en::Node& n) {
    if (auto* t = n.kind.terminal()) t->resize_grid(Cols ? count : t->cols, Cols ? t->rows : count);
  });
  c.resize_terminal = true;
  return c;
}

// At most kMaxItemCount. The list is remeasured after the count changes, and release_items is set
// on the change.
KindChange item_count_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  auto i = is_bool(v) ? std::nullopt : non_negative_int(v);
  if (!i) throw invalid(name, "a non-negative int");
  if (*i > kMaxItemCount)
    throw invalid(name, "a non-negative int up to " + std::to_string(kMaxItemCount));
  auto count = static_cast<std::uint64_t>(*i);
  KindChange c = change([count](en::Node& n) {
    if (auto* l = n.kind.virtual_list()) {
      l->item_count = count;
      l->remeasure();
    }
  });
  c.release_items = true;
  return c;
}

KindChange item_extent_change(nb::handle v, std::string_view name, const NodeInfo&, nb::handle) {
  // positive() returns a float, so the stored extent has float precision; 0.1, for example, is
  // kept as about 0.10000000149.
  double e = positive(v, name);
  KindChange c = change([e](en::Node& n) {
    if (auto* l = n.kind.virtual_list()) {
      l->sizing = en::VirtualListState::Fixed{e};
      l->remeasure();
    }
  });
  c.release_items = true;
  return c;
}

// All three svg rows share parse_svg_trio, which gives the change only under the first of them
// present in the call.
KindChange svg_change_of(nb::handle, std::string_view name, const NodeInfo& info,
                         nb::handle props) {
  return parse_svg_trio(name, info, props);
}

// Always raises, so svg_size can be read but never set.
KindChange read_only(nb::handle, std::string_view name, const NodeInfo&, nb::handle) {
  throw value_error("node property `" + std::string(name) + "` is read-only");
}

// Built with an explicit length, so embedded NUL bytes are kept.
nb::object str_of(const std::string& s) { return nb::str(s.c_str(), s.size()); }
nb::object f(float v) { return nb::float_(static_cast<double>(v)); }

nb::object screen_text(const en::TerminalState& t) { return str_of(t.text()); }

// Only fields that are set appear in the dict, the same keys parse_spans accepts, so reading back
// and setting again round-trips. underline and strikethrough appear only when true.
nb::object span_to_py(const en::TextSpan& s) {
  nb::dict d;
  if (s.color) d["color"] = node_props::color_to_py(*s.color);
  if (s.weight) d["weight"] = f(*s.weight);
  if (s.italic != en::SpanItalic::Inherit)
    d["italic"] = nb::bool_(s.italic == en::SpanItalic::Italic);
  if (s.underline) d["underline"] = nb::bool_(true);
  if (s.strikethrough) d["strikethrough"] = nb::bool_(true);
  if (s.size) d["font_size"] = f(*s.size);
  if (s.family) d["font_family"] = str_of(*s.family);
  if (s.link) d["link"] = str_of(*s.link);
  return nb::make_tuple(s.start, s.end, d);
}

// Returns "?" for a value that is in no entry of the table.
template <class Table, class V>
nb::object name_in(const Table& table, V v) {
  for (const auto& [name, value] : table)
    if (value == v) return nb::str(name);
  return nb::str("?");
}

// ---- reading the per-kind properties back

const en::TextState& text_of(const en::Node& n) { return *n.kind.text(); }
// These accessors dereference without a check. read_kind_prop checks the row's kinds first, so
// they run only on a matching node.
const en::TextFieldState& input_of(const en::Node& n) { return *n.kind.text_input(); }
const en::ImageState& image_of(const en::Node& n) { return *n.kind.image(); }
const en::SvgState& svg_of(const en::Node& n) { return *n.kind.svg(); }
const en::TerminalState& terminal_of(const en::Node& n) { return *n.kind.terminal(); }
const en::VirtualListState& list_of(const en::Node& n) { return *n.kind.virtual_list(); }

// The row applies to text and text_input, so a node that is not text is read as a text_input.
nb::object read_text(const en::Node& n) {
  const auto* t = n.kind.text();
  return str_of(t ? t->text : input_of(n).text);
}

nb::object read_font_family(const en::Node& n) {
  const auto* t = n.kind.text();
  return str_of(t ? t->font_family : input_of(n).font_family);
}

nb::object read_font_weight(const en::Node& n) {
  const auto* t = n.kind.text();
  return f(t ? t->font_weight : input_of(n).font_weight);
}

// The row covers three kinds: text, then text_input, otherwise terminal.
nb::object read_font_size(const en::Node& n) {
  const auto* t = n.kind.text();
  const auto* in = n.kind.text_input();
  return f(t ? t->font_size : in ? in->font_size : terminal_of(n).font_size);
}

nb::object read_spans(const en::Node& n) {
  nb::list out;
  for (const auto& s : text_of(n).options.spans) out.append(span_to_py(s));
  return out;
}

// A text reads as None or a pair. A text_input always reads as a pair (anchor, or caret if there
// is none, then caret). A terminal reads as a 4-tuple of cells, or None unless both ends are set.
nb::object read_selection(const en::Node& n) {
  if (const auto* t = n.kind.text()) {
    if (!t->options.selection) return nb::none();
    return nb::make_tuple(t->options.selection->first, t->options.selection->second);
  }
  if (const auto* in = n.kind.text_input())
    return nb::make_tuple(in->anchor.value_or(in->caret), in->caret);
  const auto& term = terminal_of(n);
  if (!term.selection_start || !term.selection_end) return nb::none();
  return nb::make_tuple(term.selection_start->first, term.selection_start->second,
                        term.selection_end->first, term.selection_end->second);
}

nb::object read_syntax_spans(const en::Node& n) {
  nb::list out;
  for (const auto& s : input_of(n).syntax_spans)
    out.append(nb::make_tuple(s.start, s.end, node_props::color_to_py(s.color)));
  return out;
}

nb::object read_folded_ranges(const en::Node& n) {
  nb::list out;
  for (const auto& [a, b] : input_of(n).folded) out.append(nb::make_tuple(a, b));
  return out;
}

// An image with no pixels reads as empty bytes.
nb::object read_rgba(const en::Node& n) {
  const auto& img = image_of(n);
  if (!img.pixels) return nb::bytes("", 0);
  const auto& d = img.pixels->data;
  return nb::bytes(reinterpret_cast<const char*>(d.data()), d.size());
}

// Any sizing other than Fixed reads as None.
nb::object read_item_extent(const en::Node& n) {
  if (const auto* fixed = std::get_if<en::VirtualListState::Fixed>(&list_of(n).sizing))
    return nb::float_(fixed->item_extent);
  return nb::none();
}

// Returns the type it was given. With no source it gives an empty str or empty bytes. Invalid
// UTF-8 is decoded with "replace", giving U+FFFD instead of an error.
nb::object read_svg(const en::Node& n) {
  const auto& svg = svg_of(n);
  if (!svg.source)
    return svg.source_is_text ? nb::object(nb::str("")) : nb::object(nb::bytes("", 0));
  const auto& d = *svg.source;
  if (svg.source_is_text) {
    PyObject* s = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(d.data()),
                                       static_cast<Py_ssize_t>(d.size()), "replace");
    if (!s) throw nb::python_error();
    return nb::steal(s);
  }
  return nb::bytes(reinterpret_cast<const char*>(d.data()), d.size());
}

nb::object read_svg_color(const en::Node& n) {
  const auto& svg = svg_of(n);
  return svg.color_override ? node_props::color_to_py(*svg.color_override) : nb::none();
}

// Without a parsed document the size reads as (0.0, 0.0).
nb::object read_svg_size(const en::Node& n) {
  const auto& svg = svg_of(n);
  if (!svg.document) return nb::make_tuple(0.0, 0.0);
  return nb::make_tuple(svg.document->width, svg.document->height);
}

// A bitmap without pixels reads as empty bytes with its width and height.
nb::object read_svg_images(const en::Node& n) {
  const auto& svg = svg_of(n);
  nb::dict d;
  if (svg.images) {
    for (const auto& [href, bitmap] : *svg.images) {
      const auto& px = bitmap->pixels ? *bitmap->pixels : std::vector<std::uint8_t>();
      d[nb::str(href.c_str(), href.size())] =
          nb::make_tuple(nb::bytes(reinterpret_cast<const char*>(px.data()), px.size()),
                         bitmap->width, bitmap->height);
    }
  }
  return d;
}

using Node = en::Node;

// With `target`, gives where a running animation heads instead of the current value.
nb::object read_scroll_offset(const Node& n, bool target) {
  const auto& offset = n.kind.scroll_view()->offset;
  return nb::float_(target ? offset.target() : offset.get());
}

en::Animated<double>& scroll_offset_field(Node& n) { return n.kind.scroll_view()->offset; }

// An offset beyond how far the view scrolls heads for the end.
void start_scroll_offset(Node& n, node_props::AnimationTarget& target,
                         const node_props::AnimationStart& start) {
  // With max_scroll 500, a target of 800 starts toward 500. Without max_scroll the target is used
  // as given.
  double to = std::get<double>(target);
  if (start.max_scroll && *start.max_scroll < to) to = *start.max_scroll;
  start(scroll_offset_field(n), to);
}

// `check` stays null, so the node needs nothing extra to start. clamped_to_scroll makes the
// generic path lay out first and fill in max_scroll.
constexpr node_props::Animatable kScrollOffsetAnimation{
    .read = read_scroll_offset,
    .parse = node_props::target_of<node_props::parse_non_negative>,
    .start = start_scroll_offset,
    .stop = node_props::stop_field<scroll_offset_field>,
    .clamped_to_scroll = true,
};

// One per-kind property: its parser takes the node as the parsers see it and the call's
// whole keyword dict (companions are read from it).
using KindProp = node_props::PropertyRow<KindChange (*)(nb::handle v, std::string_view name,
                                                        const NodeInfo& info, nb::handle props),
                                         node_props::ReadBack<const Node&>>;

using node_props::kinds;
// Each Applies pairs the wording used in wrong-kind errors with the set of kinds the property
// takes.
constexpr Applies kTextOrInput{"a text or text_input", kinds({K::Text, K::TextInput})};
constexpr Applies kText{"a text", kinds({K::Text})};
constexpr Applies kInput{"a text_input", kinds({K::TextInput})};
constexpr Applies kImage{"an image", kinds({K::Image})};
constexpr Applies kScrollView{"a scroll_view", kinds({K::ScrollView})};
constexpr Applies kList{"a virtual_list", kinds({K::VirtualList})};
constexpr Applies kSvg{"an svg", kinds({K::Svg})};
constexpr Applies kTerminal{"a terminal", kinds({K::Terminal})};
// A bare kind set; the rows that use it give their own wording.
constexpr auto kTextInputOrTerminal = kinds({K::Text, K::TextInput, K::Terminal});

// Each row holds name, kinds, parser, reader and help text. scroll_offset's reader is its
// Animatable, so it is read through the animation path and has no plain reader.
constexpr KindProp kKindProps[] = {
    {"text", kTextOrInput, text_change, read_text, "str: the text shown, a text_input's value"},
    {"font_family", kTextOrInput, font_family_change, read_font_family, "str"},
    {"font_weight", kTextOrInput, font_weight_change, read_font_weight, "1-1000"},
    {"font_size",
     {"a text, text_input, or terminal", kTextInputOrTerminal},
     font_size_change,
     read_font_size,
     "number > 0"},
    {"line_height", kText, line_height_change,
     [](const Node& n) {
       const auto& lh = text_of(n).line_height;
       return lh ? f(*lh) : nb::none();
     },
     "number or None"},
    {"text_align", kText, text_align_change,
     [](const Node& n) { return name_in(kAlign, text_of(n).text_align); },
     "\"start\", \"center\", \"end\""},
    {"font_style", kText, font_style_change,
     [](const Node& n) -> nb::object {
       return nb::str(text_of(n).options.font_style == en::FontStyle::Italic ? "italic" : "normal");
     },
     "\"normal\", \"italic\""},
    {"letter_spacing", kText, letter_spacing_change,
     [](const Node& n) { return f(text_of(n).options.letter_spacing); }, "number"},
    {"wrap", kText, wrap_change,
     [](const Node& n) -> nb::object {
       return nb::str(text_of(n).options.wrap == en::TextWrap::Word ? "word" : "none");
     },
     "\"word\", \"none\""},
    {"max_lines", kText, max_lines_change,
     [](const Node& n) {
       const auto& m = text_of(n).options.max_lines;
       return m ? nb::object(nb::int_(*m)) : nb::none();
     },
     "int >= 1 or None"},
    {"overflow", kText, overflow_change,
     [](const Node& n) -> nb::object {
       return nb::str(text_of(n).options.overflow == en::TextOverflow::Ellipsis ? "ellipsis"
                                                                                : "clip");
     },
     "\"clip\", \"ellipsis\""},
    {"spans", kText, spans_change, read_spans,
     "list of (start, end, style dict with color, weight, italic, underline, strikethrough, "
     "font_size, font_family, link)"},
    {"selectable", kText, selectable_change,
     [](const Node& n) -> nb::object { return nb::bool_(text_of(n).options.selectable); }, "bool"},
    {"multiline", kInput, input_flag_change<true>,
     [](const Node& n) -> nb::object { return nb::bool_(input_of(n).multiline); },
     "bool; in a multiline field Enter inserts a newline and Tab a tab, Ctrl+Tab and "
     "Ctrl+Shift+Tab move focus on and back"},
    {"selection",
     {"a text, text_input or terminal", kTextInputOrTerminal},
     selection_change,
     read_selection,
     "(start, end) byte offsets, a terminal's (start_row, start_col, end_row, end_col), or None"},
    {"show_whitespace", kInput, input_flag_change<false>,
     [](const Node& n) -> nb::object { return nb::bool_(input_of(n).show_whitespace); }, "bool"},
    {"syntax_spans", kInput, syntax_spans_change, read_syntax_spans, "list of (start, end, color)"},
    {"folded_ranges", kInput, folded_ranges_change, read_folded_ranges, "list of (start, end)"},
    {"rgba", kImage, rgba_change, read_rgba,
     "RGBA8 bytes, given with pixel_width and pixel_height, all three together"},
    {"pixel_width", kImage, pixel_side_change,
     [](const Node& n) -> nb::object { return nb::int_(image_of(n).pixel_width); },
     "int, with rgba"},
    {"pixel_height", kImage, pixel_side_change,
     [](const Node& n) -> nb::object { return nb::int_(image_of(n).pixel_height); },
     "int, with rgba"},
    {"fit", kImage, fit_change, [](const Node& n) { return name_in(kFit, image_of(n).fit); },
     "\"cover\", \"contain\", \"fill\""},
    {"orientation", kScrollView, orientation_change,
     [](const Node& n) -> nb::object {
       return nb::str(n.kind.scroll_view()->horizontal ? "horizontal" : "vertical");
     },
     "\"horizontal\", \"vertical\"; the content keeps its own size: give it width=\"100%\" (height "
     "for a horizontal view) to fill the view across"},
    {"scroll_offset", kScrollView, scroll_offset_change, &kScrollOffsetAnimation, "number >= 0"},
    {"cols", kTerminal, grid_side_change<true>,
     [](const Node& n) -> nb::object { return nb::int_(terminal_of(n).cols); }, "1-1000"},
    {"rows", kTerminal, grid_side_change<false>,
     [](const Node& n) -> nb::object { return nb::int_(terminal_of(n).rows); }, "1-1000"},
    {"item_count", kList, item_count_change,
     [](const Node& n) -> nb::object { return nb::int_(list_of(n).item_count); }, "int >= 0"},
    {"item_extent", kList, item_extent_change, read_item_extent,
     "number > 0, or size_hint instead"},
    {"svg", kSvg, svg_change_of, read_svg, "SVG document, str or bytes"},
    {"svg_size", kSvg, read_only, read_svg_size, "read-only: the document's (width, height)"},
    {"svg_color", kSvg, svg_change_of, read_svg_color, "color or None"},
    {"svg_images", kSvg, svg_change_of, read_svg_images, "dict of href to (rgba, width, height)"},
};
// The index is built once, on the first lookup.
const KindProp* kind_prop(std::string_view name) {
  static const node_props::RowIndex<KindProp> rows(kKindProps);
  return rows.find(name);
}

}  // namespace

}  // namespace engine_py::node_kind_props

namespace engine_py::node_props {
namespace {
// The names are collected at compile time from the same table, so KIND_PROPS stays in step with
// the rows.
constexpr auto kKindNames = names_of(node_kind_props::kKindProps);
}  // namespace
const std::span<const char* const> KIND_PROPS{kKindNames};
}  // namespace engine_py::node_props

namespace engine_py::node_kind_props {

// nullopt means the name is not a per-kind property.
std::optional<Applies> applies(std::string_view name) {
  if (const KindProp* row = kind_prop(name)) return row->applies;
  return std::nullopt;
}

// An unknown name gives nullopt so the caller can try other property tables. A known name on the
// wrong kind raises before the value is parsed.
std::optional<KindChange> parse_kind_prop(std::string_view name, nb::handle v, const NodeInfo& info,
                                          nb::handle props) {
  const KindProp* row = kind_prop(name);
  if (!row) return std::nullopt;
  if (!row->applies.takes(info.kind)) throw node_props::wrong_kind(name, row->applies);
  return row->parse(v, name, info, props);
}

// A row without a plain reader, such as scroll_offset, gives nullopt here.
std::optional<nb::object> read_kind_prop(std::string_view name, const en::Node& node) {
  const KindProp* row = kind_prop(name);
  if (!row || !row->read.value) return std::nullopt;
  // A terminal's text is the text on its screen.
  if (name == "text" && node.kind.tag() == K::Terminal) return screen_text(*node.kind.terminal());
  if (!row->applies.takes(node.kind.tag())) throw node_props::wrong_kind(name, row->applies);
  return row->read.value(node);
}

// Only rows whose reader is an Animatable qualify. The result pairs that column with the row's
// kinds.
std::optional<node_props::AnimatableProperty> animatable(std::string_view name) {
  const KindProp* row = kind_prop(name);
  if (!row || !row->read.animated) return std::nullopt;
  return node_props::AnimatableProperty{*row->read.animated, row->applies};
}

// Adds a help entry for every row of the table.
void help(std::vector<node_props::PropertyHelp>& out) { node_props::add_help(kKindProps, out); }

}  // namespace engine_py::node_kind_props

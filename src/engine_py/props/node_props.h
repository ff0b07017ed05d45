// The node property pipeline: every property that Python sets is validated by
// `parse_all` into a list of `Change`s without touching the node, then `apply` writes the
// list to the node record in one pass, so a multi-property `set` is atomic.
//
// Value conversion may run Python code (`__float__`, `__index__`, iterators); the parsers
// therefore never hold a borrow of the tree. What they need to know about the node is
// read once, beforehand, into a `NodeInfo`.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine_core/access.h"
#include "engine_core/gradient.h"
#include "engine_core/node.h"
#include "engine_core/path.h"
#include "engine_core/shader.h"
#include "engine_py/common/error.h"
#include "engine_py/node/node.h"
#include "engine_py/props/node_animatable.h"
#include "layout/style.h"

namespace engine_py::node_props {

namespace en = engine_core::node;
using engine_core::Color;

// The node as the parsers see it.
struct NodeInfo {
  en::KindTag kind = en::KindTag::Box;
  std::string text;        // a text node's text, a text input's value
  std::uint16_t cols = 1;  // a terminal's grid
  std::uint16_t rows = 1;
  // an svg node's current source, colour and images
  std::shared_ptr<const std::vector<std::uint8_t>> svg_source;
  bool svg_source_is_text = true;
  std::optional<Color> svg_color;
  std::shared_ptr<
      const std::vector<std::pair<std::string, std::shared_ptr<const engine_core::svg::SvgBitmap>>>>
      svg_images;
};
NodeInfo info_of(const en::Node& node);

using LayoutEdit = std::function<void(zav::layout::Style&)>;
using KindEdit = std::function<void(en::Node&)>;

struct KindChange {
  std::optional<double> svg_aspect;
  KindEdit edit;
  bool late = false;
  bool resize_terminal = false;
  bool release_items = false;
};

struct Callback {
  std::uint8_t key = 0;  // a HandlerKey: Draw, Materialize or SizeHint
  nanobind::object fn;
};

struct PaletteOverride {
  std::optional<std::array<Color, 16>> ansi;
  std::optional<Color> foreground, background, cursor, selection;
};

// How a change is written to the node: the `apply` of the property's row (or the
// layout, per-kind or callback application), run under the tree borrow.
struct Applying;
using Payload =
    std::variant<std::monostate, bool, double, std::int32_t, std::optional<double>,
                 std::optional<bool>, std::optional<std::string>, std::string, Color,
                 std::optional<Color>, zav::access::Role, engine_core::access::AccessValue,
                 std::optional<std::uint32_t>, std::uint8_t, std::optional<en::Cursor>,
                 en::WindowRegion, LayoutEdit, KindChange, Callback, engine_core::path::PathData,
                 std::optional<std::array<double, 4>>, en::Blend, engine_core::gradient::Gradient,
                 Radius, en::Shadows, PaletteOverride,
                 std::shared_ptr<engine_core::shader::Shader>>;
using ApplyFn = void (*)(Applying&, Payload&);

// One parsed property: its value and how it applies. A layout edit, a per-kind change, a
// stored callback and a shader are told apart by their payload's type.
struct Change {
  ApplyFn apply;
  Payload payload;
};

// ---- vocabularies ----
// A set of node kinds, one bit per kind tag.
constexpr std::uint16_t kinds(std::initializer_list<en::KindTag> ks) {
  std::uint16_t mask = 0;
  for (en::KindTag k : ks) mask |= static_cast<std::uint16_t>(1u << static_cast<unsigned>(k));
  return mask;
}

// The kinds a property applies to and the phrase a refusal names them by ("a text or
// text_input"); no kinds: every kind, and the phrase is the heading help() lists the
// property under ("paint").
struct Applies {
  const char* phrase = nullptr;
  std::uint16_t kinds = 0;
  constexpr bool takes(en::KindTag kind) const {
    return !kinds || (kinds >> static_cast<unsigned>(kind)) & 1u;
  }
};

// "node property `{name}` applies only to {phrase} node".
EngineError wrong_kind(std::string_view name, const Applies& rule);

// How a property reads back: its value, from what the vocabulary's readers take (`Args`),
// or, for an animatable property, through its `Animatable`, which also says how it animates.
// Null: the property reads back elsewhere.
template <class... Args>
struct ReadBack {
  using Value = nanobind::object (*)(Args...);
  Value value = nullptr;
  const Animatable* animated = nullptr;

  template <class F>
    requires std::is_convertible_v<F, Value>
  constexpr ReadBack(F f) : value(f) {}
  constexpr ReadBack(const Animatable* a) : animated(a) {}
};

// An animatable property found by name: how it animates and the kinds it applies to.
struct AnimatableProperty {
  const Animatable& animate;
  Applies applies;
};

// A vocabulary whose changes carry their own application (a style edit, a node edit).
struct NoApply {};

// One property, the row every vocabulary (layout, common, per-kind) is a table of: its
// name, the kinds it applies to, how a Python value parses, how the property reads back,
// its help() text (what values it takes, what it does) and, where the parsed value is no
// edit that applies itself, how it is written to the node. Adding a property is adding
// its row.
template <class Parse, class Read, class Apply = NoApply>
struct PropertyRow {
  std::string_view name;  // a view, so a look-up compares lengths first
  Applies applies;
  Parse parse;
  Read read;
  const char* doc;
  [[no_unique_address]] Apply apply{};
};

// A property as help() lists it.
struct PropertyHelp {
  std::string_view name;
  Applies applies;
  const char* doc;
};

// The help of a table of rows, in its order.
template <class Row, std::size_t N>
void add_help(const Row (&rows)[N], std::vector<PropertyHelp>& out) {
  for (const Row& row : rows) out.push_back({row.name, row.applies, row.doc});
}

// The help of the common properties and of the stored callbacks.
void common_help(std::vector<PropertyHelp>& out);
// The properties part of help() for Window.create and Node.set, built from the rows of
// every vocabulary: the every-kind properties by heading, then those of each kind.
const std::string& properties_help();

// The names of a table of rows, in its order.
template <class Row, std::size_t N>
constexpr std::array<const char*, N> names_of(const Row (&rows)[N]) {
  std::array<const char*, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = rows[i].name.data();
  return out;
}

// The row named `name` in a table, or null.
template <class Row, std::size_t N>
const Row* row_named(const Row (&rows)[N], std::string_view name) {
  for (const Row& row : rows)
    if (name == row.name) return &row;
  return nullptr;
}

// The rows of a table by name, for the tables `get` and `set` search on every call: an
// open-addressed table under a cheap hash of the name, so a look-up is a few compares.
template <class Row>
class RowIndex {
 public:
  template <std::size_t N>
  explicit RowIndex(const Row (&rows)[N]) {
    static_assert(N <= kSlots / 2, "a table this long needs more slots");
    for (const Row& row : rows) {
      std::size_t i = slot(row.name);
      while (slots_[i]) i = (i + 1) % kSlots;
      slots_[i] = &row;
    }
  }
  const Row* find(std::string_view name) const {
    for (std::size_t i = slot(name);; i = (i + 1) % kSlots) {
      const Row* row = slots_[i];
      if (!row || row->name == name) return row;
    }
  }

 private:
  static constexpr std::size_t kSlots = 256;
  static std::size_t slot(std::string_view name) {
    std::size_t h = name.size();
    for (unsigned char c : name) h = h * 31 + c;
    return (h ^ (h >> 8)) % kSlots;
  }
  std::array<const Row*, kSlots> slots_{};
};

// The names of each vocabulary, in the order of its rows.
extern const std::span<const char* const> LAYOUT_PROPS;
extern const std::span<const char* const> COMMON_PROPS;
extern const std::span<const char* const> KIND_PROPS;
// The stored node callbacks: draw, materialize, size_hint.
extern const std::span<const char* const> CALLBACK_PROPS;

// ---- shared value parsers (messages "node property `{}` must be {}") ----
EngineError invalid(std::string_view name, std::string_view what);
bool is_bool(nanobind::handle v);
bool is_str(nanobind::handle v);
// A Python number as f64 (anything the interpreter converts; None on failure, never raising).
std::optional<double> to_number(nanobind::handle v);
// An integer through `__index__`; one beyond 64 bits comes back as the nearest 64-bit value
// (and sets `saturated`), so that range checks report it as out of range, not as no int.
std::optional<std::int64_t> to_int(nanobind::handle v, bool* saturated = nullptr);
// "an int from {lo} to {hi}", the message for an int outside a property's range.
std::string int_range(std::int64_t lo, std::int64_t hi);
// The UTF-8 of a str (None for anything else or for text that has no UTF-8 form).
std::optional<std::string> to_string(nanobind::handle v);
// The items of a sequence other than a str.
std::optional<std::vector<nanobind::object>> to_list(nanobind::handle v);
// Any sequence of ints 0..255 (bytes, bytearray, lists), not a str.
std::optional<std::vector<std::uint8_t>> to_bytes(nanobind::handle v);

bool boolean(nanobind::handle v, std::string_view name);
std::optional<bool> optional_bool(nanobind::handle v, std::string_view name);
double fraction(nanobind::handle v, std::string_view name);
double parse_non_negative(nanobind::handle v, std::string_view name);
// A colour tuple, or none (no error).
std::optional<Color> color_of(nanobind::handle v);
Color parse_color(nanobind::handle v, std::string_view name);
Radius parse_radius(nanobind::handle v, std::string_view name);
en::Shadows parse_shadows(nanobind::handle v, std::string_view name);
PaletteOverride parse_palette(nanobind::handle v, std::string_view name);

// ---- the common properties and stored callbacks ----
// One node's changes being applied, under the tree borrow.
struct Applying {
  NodeState& state;
  Tree& t;
  en::Node& n;
  bool style_edited = false;
  bool resize_terminal = false;
  bool release_items = false;

  // Layout edits change the node's style in place; the layout engine gets it once,
  // after the whole list.
  zav::layout::Style& style() {
    style_edited = true;
    return t.layout_style_for_edit(state.id);
  }
  // Only an accessibility change makes the node's accessibility record.
  engine_core::access::AccessNodeData& access() { return n.access.mut(); }
  en::PaintEffects& effects() { return n.paint.effects.mut(); }
};

// A common property's row: its parser may look at the node (a gradient fill applies to
// fewer kinds than a colour), and its apply writes the parsed value to the node.
using CommonParse = Payload (*)(nanobind::handle v, std::string_view name, const NodeInfo& info);
using CommonRow = PropertyRow<CommonParse, ReadBack<const NodeState&, const en::Node&>, ApplyFn>;

// The common property's row named `name`, or null.
const CommonRow* common_row(std::string_view name);

// A common property's or stored callback's value read back from its node; none when the
// name is neither or the property is animatable (read by `animatable_to_py`).
std::optional<nanobind::object> read_common_row(const NodeState& state, const en::Node& node,
                                                std::string_view name);

// The animatable common property named `name`, or none.
std::optional<AnimatableProperty> common_animatable(std::string_view name);

// The change of a stored callback (`draw`, ...), after the kind check; none when the name
// is no callback's.
std::optional<Change> parse_callback(std::string_view name, nanobind::handle value,
                                     const NodeInfo& info);

// The change of a common property, after the kind check; none when it is no common name.
std::optional<Change> parse_common(std::string_view name, nanobind::handle value,
                                   const NodeInfo& info);

// Validates the whole keyword dict (None: nothing) for a node; raises on the first bad key.
std::vector<Change> parse_all(nanobind::handle props, const NodeInfo& info);
// Applies a validated list to the node; never raises. A freed node drops the list.
void apply(NodeState& state, std::span<Change> changes);
inline void apply(NodeState& state, std::vector<Change> changes) {
  apply(state, std::span<Change>(changes));
}

// The keyword arguments of a call that the plain parsers take as they stand: layout
// properties and the numeric paint properties, given exact floats, ints, strs or None
// (their conversion runs no Python code). Parses `count` values named by `kwnames` into
// `out`; false when a name or value is outside that set or a value is refused, so that
// the general path (which reports the error) takes the call. Never raises.
constexpr std::size_t kMaxPlainProps = 16;

// Up to kMaxPlainProps changes kept on the stack; only those made are destroyed.
class PlainChanges {
 public:
  PlainChanges() = default;
  PlainChanges(const PlainChanges&) = delete;
  PlainChanges& operator=(const PlainChanges&) = delete;
  ~PlainChanges() {
    for (Change& c : span()) c.~Change();
  }
  void push(Change c) { new (buf_ + n_++ * sizeof(Change)) Change(std::move(c)); }
  std::span<Change> span() { return {std::launder(reinterpret_cast<Change*>(buf_)), n_}; }
  std::size_t size() const { return n_; }

 private:
  alignas(Change) unsigned char buf_[kMaxPlainProps * sizeof(Change)];
  std::size_t n_ = 0;
};

// With `style`, layout properties are applied to it as they are parsed instead of becoming
// changes (a node being made gets them as its first style); it may be left half-edited
// when parsing fails.
bool parse_plain(PyObject* kwnames, PyObject* const* values, std::size_t count, PlainChanges& out,
                 zav::layout::Style* style = nullptr);

// ---- reading back ----
// The role's name in the node vocabulary, or none for a role outside it.
std::optional<std::string_view> role_name(zav::access::Role role);
nanobind::object color_to_py(const Color& c);
nanobind::object palette_to_py(const en::TerminalPalette& p);
// The animatable property, common or per-kind, named `name`, or none.
std::optional<AnimatableProperty> animatable(std::string_view name);
// The current value (or, with `target`, where a running animation heads) of an animatable
// property; none when the name is not animatable.
std::optional<nanobind::object> animatable_to_py(const en::Node& node, std::string_view name,
                                                 bool target);
// The common and read-only names that need no layout (step 6 of `get`), or none.
std::optional<nanobind::object> read_common(const NodeState& state, const Tree& tree,
                                            const en::Node& node, std::string_view name);

// Lays out the tree holding the node; its box in window coordinates (x, y, w, h).
std::array<double, 4> layout_box(const NodeState& state);

// The monospace cell size of a family at a size, from this thread's measuring renderer.
std::pair<float, float> cell_size(const std::string& family, float size);

}  // namespace engine_py::node_props

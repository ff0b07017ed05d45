// The document as a tree of SVG elements with cascaded styles (internal).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zav::svg::detail {

enum class Tag : unsigned char {
  Unknown,
  Svg,
  G,
  Defs,
  Symbol,
  Use,
  Switch,
  A,
  Rect,
  Circle,
  Ellipse,
  Line,
  Polyline,
  Polygon,
  Path,
  Text,
  Tspan,
  TextPath,
  Tref,
  Image,
  ClipPath,
  Mask,
  Pattern,
  LinearGradient,
  RadialGradient,
  Stop,
  Filter,
  FeGaussianBlur,
  FeDropShadow,
  FeOther,
  Marker,
  Style,
  TextNode
};

struct Element {
  Tag tag = Tag::Unknown;
  std::string name;  // local name; empty for text nodes
  std::string text;  // character data of a text node
  // Attributes after the cascade: presentation attributes overridden by CSS
  // rules and the `style` attribute.
  std::vector<std::pair<std::string, std::string>> attrs;
  Element* parent = nullptr;
  std::vector<Element*> children;

  const std::string* attr(std::string_view key) const {
    for (auto& kv : attrs)
      if (kv.first == key) return &kv.second;
    return nullptr;
  }
  void set(std::string_view key, std::string value) {
    for (auto& kv : attrs)
      if (kv.first == key) {
        kv.second = std::move(value);
        return;
      }
    attrs.emplace_back(std::string(key), std::move(value));
  }
  bool is_text() const { return tag == Tag::TextNode; }
};

struct Dom {
  std::vector<std::unique_ptr<Element>> storage;
  Element* root = nullptr;
  std::unordered_map<std::string, Element*> ids;  // first element wins on duplicates
  bool has_text = false;

  Element* by_id(std::string_view id) const {
    auto it = ids.find(std::string(id));
    return it == ids.end() ? nullptr : it->second;
  }
};

// Builds the tree from UTF-8 text. On failure returns null and sets `error`
// to the parser message.
std::unique_ptr<Dom> build_dom(std::string_view text, std::string& error);

// Expands internal DTD entity declarations (`<!ENTITY name "value">`) once,
// without recursion; external and parameter entities are dropped. Returns the
// text unchanged when there is nothing to expand.
std::string expand_internal_entities(std::string_view text, bool& too_big);

// CSS, exposed for tests.
struct Declaration {
  std::string name, value;
  bool important = false;
};
std::vector<Declaration> parse_declarations(std::string_view text);
// Applies one style sheet plus `style` attributes to every element of `dom`.
void apply_styles(Dom& dom, const std::vector<std::string>& sheets);
// (ids, classes + attributes + pseudo-classes, types) packed as a*65536 + b*256 + c;
// negative when the selector is not supported.
int selector_specificity(std::string_view selector);

}  // namespace zav::svg::detail

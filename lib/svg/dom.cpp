/*
 * Builds an element tree from UTF-8 SVG text and cascades CSS onto it. build_dom walks the pugixml
 * tree with an explicit stack, resolves namespaces through chained NsScope frames, keeps only
 * SVG-namespace elements, and collects the text of each CSS style element as a sheet. After the
 * walk, apply_styles parses those sheets into rules and sorts them by specificity. It matches each
 * selector right to left against every element and writes the winning declarations into the
 * element's attributes. expand_internal_entities is a separate text pass that substitutes internal
 * DTD entity references once.
 */
#include "svg/dom.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "svg/svg.h"
#include "svg/values.h"

namespace zav::svg::detail {

namespace {

constexpr const char* kSvgNs = "http://www.w3.org/2000/svg";
constexpr const char* kXlinkNs = "http://www.w3.org/1999/xlink";
constexpr const char* kXmlNs = "http://www.w3.org/XML/1998/namespace";

// Maps a local element name to its Tag by a linear scan. Any other name longer than two characters
// that starts with "fe" becomes FeOther, and everything else is Unknown. Example: "feFlood" gives
// FeOther, while "fe" alone gives Unknown.
Tag tag_of(std::string_view n) {
  static constexpr std::pair<std::string_view, Tag> table[] = {
      {"svg", Tag::Svg},
      {"g", Tag::G},
      {"defs", Tag::Defs},
      {"symbol", Tag::Symbol},
      {"use", Tag::Use},
      {"switch", Tag::Switch},
      {"a", Tag::A},
      {"rect", Tag::Rect},
      {"circle", Tag::Circle},
      {"ellipse", Tag::Ellipse},
      {"line", Tag::Line},
      {"polyline", Tag::Polyline},
      {"polygon", Tag::Polygon},
      {"path", Tag::Path},
      {"text", Tag::Text},
      {"tspan", Tag::Tspan},
      {"textPath", Tag::TextPath},
      {"tref", Tag::Tref},
      {"image", Tag::Image},
      {"clipPath", Tag::ClipPath},
      {"mask", Tag::Mask},
      {"pattern", Tag::Pattern},
      {"linearGradient", Tag::LinearGradient},
      {"radialGradient", Tag::RadialGradient},
      {"stop", Tag::Stop},
      {"filter", Tag::Filter},
      {"feGaussianBlur", Tag::FeGaussianBlur},
      {"feDropShadow", Tag::FeDropShadow},
      {"marker", Tag::Marker},
      {"style", Tag::Style}};
  for (auto& [name, tag] : table)
    if (n == name) return tag;
  if (n.size() > 2 && n[0] == 'f' && n[1] == 'e') return Tag::FeOther;
  return Tag::Unknown;
}

// One level of namespace declarations. lookup walks from this scope up through its parents, so the
// innermost binding of a prefix wins. The scopes are owned by the `scopes` vector in build_dom,
// which keeps the parent pointers valid for the whole walk.
struct NsScope {
  const NsScope* parent = nullptr;
  std::vector<std::pair<std::string, std::string>> map;  // prefix ("" default) -> uri
  const std::string* lookup(std::string_view prefix) const {
    for (const NsScope* s = this; s; s = s->parent)
      for (auto& kv : s->map)
        if (kv.first == prefix) return &kv.second;
    return nullptr;
  }
};

// Character data is kept where it is drawn or read, and in elements this reader does not
// draw (title, desc, metadata, unknown ones). A tref may show any element's character data,
// so in a document that has one, every element keeps it.
bool keeps_text(Tag t) {
  return t == Tag::Text || t == Tag::Tspan || t == Tag::TextPath || t == Tag::Style ||
         t == Tag::A || t == Tag::Unknown;
}

// ---- CSS -------------------------------------------------------------------

struct AttrSel {
  std::string name, value;
  char op = 0;  // 0 exists, '=' equals, '~' word, '^' prefix, '$' suffix, '*' substring, '|' dash
};

// One compound selector such as "rect.a#b[x]:first-child". Every non-empty constraint must hold
// for the compound to match.
struct Compound {
  std::string type;  // empty: any
  std::string id;
  std::vector<std::string> classes;
  std::vector<AttrSel> attrs;
  bool first_child = false;
};

struct Selector {
  std::vector<Compound> parts;    // left to right
  std::vector<char> combinators;  // combinators[i] joins parts[i] and parts[i + 1]
  // Computed by parse_selector and used only to order the rules in apply_styles.
  int specificity = 0;
};

// Bytes at or above 0x80 count as identifier characters, so UTF-8 names are read whole.
bool is_ident_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Returns the longest identifier prefix and consumes it from `s`. When `s` does not start with an
// identifier character, it returns an empty view and `s` is unchanged.
std::string_view read_ident(std::string_view& s) {
  std::size_t i = 0;
  while (i < s.size() && is_ident_char(s[i])) ++i;
  auto out = s.substr(0, i);
  s.remove_prefix(i);
  return out;
}

// Parses one selector, with no commas, counting ids in `a`, classes, attributes and :first-child
// in `b`, and type names in `c`. It returns false for anything unsupported, possibly leaving `sel`
// partly filled; parse_sheet then keeps no rule for that selector.
bool parse_selector(std::string_view s, Selector& sel) {
  s = trim(s);
  if (s.empty()) return false;
  int a = 0, b = 0, c = 0;
  Compound cur;
  bool have = false;
  while (true) {
    if (s.empty()) break;
    char ch = s.front();
    // A run of whitespace plus at most one of '>', '+' or '~' forms one combinator, and whitespace
    // alone is the descendant combinator ' '. Example: "g > rect" yields '>' and "g  rect" yields
    // ' '. Two symbols, as in "a > + b", are rejected.
    if (is_space(ch) || ch == '>' || ch == '+' || ch == '~') {
      char comb = ' ';
      while (!s.empty() &&
             (is_space(s.front()) || s.front() == '>' || s.front() == '+' || s.front() == '~')) {
        if (!is_space(s.front())) {
          if (comb != ' ') return false;
          comb = s.front();
        }
        s.remove_prefix(1);
      }
      if (s.empty()) {
        if (comb != ' ') return false;  // a combinator with nothing after it
        break;
      }
      // A combinator with no compound before it, as in a leading '>', is rejected.
      if (!have) return false;
      if (comb == '~') return false;  // general sibling not supported
      sel.parts.push_back(std::move(cur));
      sel.combinators.push_back(comb);
      cur = Compound{};
      have = false;
      continue;
    }
    // The universal selector adds nothing to specificity and leaves `type` empty, which matches
    // any element.
    if (ch == '*') {
      s.remove_prefix(1);
      have = true;
    } else if (ch == '#') {
      s.remove_prefix(1);
      auto id = read_ident(s);
      if (id.empty()) return false;
      cur.id = std::string(id);
      ++a;
      have = true;
    } else if (ch == '.') {
      s.remove_prefix(1);
      auto cl = read_ident(s);
      if (cl.empty()) return false;
      cur.classes.emplace_back(cl);
      ++b;
      have = true;
    } else if (ch == '[') {
      std::size_t end = s.find(']');
      if (end == std::string_view::npos) return false;
      std::string_view body = trim(s.substr(1, end - 1));
      s.remove_prefix(end + 1);
      AttrSel at;
      // The first operator character splits the name from the operator. A bare '=' means equality,
      // while the other operators need '=' right after them. Example: "[lang|=en]" gives name
      // "lang", op '|' and value "en".
      std::size_t op = body.find_first_of("=~^$*|");
      if (op == std::string_view::npos) {
        at.name = std::string(trim(body));
      } else {
        at.name = std::string(trim(body.substr(0, op)));
        std::string_view rest = body.substr(op);
        if (rest[0] == '=') {
          at.op = '=';
          rest.remove_prefix(1);
        } else if (rest.size() >= 2 && rest[1] == '=') {
          at.op = rest[0];
          rest.remove_prefix(2);
        } else {
          return false;
        }
        rest = trim(rest);
        // One pair of matching quotes around the value is removed; an unquoted value is kept as
        // written.
        if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') &&
            rest.back() == rest.front())
          rest = rest.substr(1, rest.size() - 2);
        at.value = std::string(rest);
      }
      if (at.name.empty()) return false;
      cur.attrs.push_back(std::move(at));
      ++b;
      have = true;
    } else if (ch == ':') {
      s.remove_prefix(1);
      auto pseudo = read_ident(s);
      if (pseudo == "first-child") {
        cur.first_child = true;
        ++b;
        have = true;
      } else {
        return false;  // dynamic and other pseudo-classes never match here
      }
    } else if (is_ident_char(ch)) {
      cur.type = std::string(read_ident(s));
      ++c;
      have = true;
    } else {
      return false;
    }
  }
  if (!have) return false;
  sel.parts.push_back(std::move(cur));
  // Each count is capped at 255 so it cannot carry into the next field. Example: "g#a.b rect"
  // gives a=1, b=1, c=2, which is 65536 + 256 + 2 = 65794.
  sel.specificity = std::min(a, 255) * 65536 + std::min(b, 255) * 256 + std::min(c, 255);
  return true;
}

const std::string* raw_attr(const Element* e, std::string_view name) { return e->attr(name); }

bool match_compound(const Compound& c, const Element* e) {
  // Text nodes never match. Type names compare case-sensitively against the local name.
  if (e->is_text()) return false;
  if (!c.type.empty() && c.type != e->name) return false;
  if (!c.id.empty()) {
    auto* id = raw_attr(e, "id");
    if (!id || *id != c.id) return false;
  }
  if (!c.classes.empty()) {
    auto* cls = raw_attr(e, "class");
    if (!cls) return false;
    for (auto& want : c.classes) {
      bool found = false;
      std::string_view s = *cls;
      // The class attribute is split on whitespace, and each wanted class must equal one whole
      // word. Example: class "a  bb" matches ".bb" but not ".b".
      while (!s.empty()) {
        s = trim(s);
        std::size_t sp = 0;
        while (sp < s.size() && !is_space(s[sp])) ++sp;
        if (s.substr(0, sp) == want) found = true;
        s.remove_prefix(sp);
      }
      if (!found) return false;
    }
  }
  for (auto& at : c.attrs) {
    auto* v = raw_attr(e, at.name);
    if (!v) return false;
    std::string_view val = *v, want = at.value;
    switch (at.op) {
      case 0:
        break;
      case '=':
        if (val != want) return false;
        break;
      case '^':
        // For '^', '$' and '*' an empty wanted value never matches. With '=', an empty value
        // matches only an empty attribute.
        if (want.empty() || val.substr(0, want.size()) != want) return false;
        break;
      case '$':
        if (want.empty() || val.size() < want.size() ||
            val.substr(val.size() - want.size()) != want)
          return false;
        break;
      case '*':
        if (want.empty() || val.find(want) == std::string_view::npos) return false;
        break;
      case '|':
        // Matches the exact value, or the value followed by a hyphen. Example: want "en" matches
        // "en" and "en-US" but not "english".
        if (!(val == want || (val.size() > want.size() && val.substr(0, want.size()) == want &&
                              val[want.size()] == '-')))
          return false;
        break;
      case '~': {
        bool found = false;
        std::string_view s = val;
        while (!s.empty()) {
          s = trim(s);
          std::size_t sp = 0;
          while (sp < s.size() && !is_space(s[sp])) ++sp;
          if (s.substr(0, sp) == want) found = true;
          s.remove_prefix(sp);
        }
        if (!found) return false;
        break;
      }
      default:
        return false;
    }
  }
  // The element must be the first non-text child of its parent. The root has no parent, so it
  // never matches :first-child.
  if (c.first_child) {
    if (!e->parent) return false;
    for (auto* sib : e->parent->children) {
      if (sib->is_text()) continue;
      if (sib != e) return false;
      break;
    }
  }
  return true;
}

// Returns the nearest preceding non-text sibling, or null when `e` is the first element child or
// has no parent. Used for the '+' combinator.
const Element* previous_element(const Element* e) {
  if (!e->parent) return nullptr;
  const Element* prev = nullptr;
  for (auto* sib : e->parent->children) {
    if (sib == e) return prev;
    if (!sib->is_text()) prev = sib;
  }
  return nullptr;
}

// `budget` bounds the work of backtracking over ancestors; when it runs out
// the selector does not match.
bool match_from(const Selector& sel, int idx, const Element* e, std::size_t& budget) {
  if (budget == 0) return false;
  --budget;
  // Matching runs right to left: parts[idx] must match `e`, then the combinator before it decides
  // where parts[idx - 1] is sought (the parent, the previous sibling, or any ancestor).
  if (!match_compound(sel.parts[idx], e)) return false;
  if (idx == 0) return true;
  char comb = sel.combinators[idx - 1];
  if (comb == '>') return e->parent && match_from(sel, idx - 1, e->parent, budget);
  if (comb == '+') {
    const Element* prev = previous_element(e);
    return prev && match_from(sel, idx - 1, prev, budget);
  }
  // For the descendant combinator, each ancestor is tried in turn until one matches. This retrying
  // is what the budget bounds: "a b c" on a deep chain can retry every ancestor for each earlier
  // part.
  for (const Element* p = e->parent; p; p = p->parent)
    if (match_from(sel, idx - 1, p, budget)) return true;
  return false;
}

// `order` is the rule's index among all rules at the time it was added. Because the sort in
// apply_styles is stable, rules of equal specificity stay in source order and later ones are
// applied later.
struct Rule {
  Selector selector;
  std::vector<Declaration> decls;
  std::size_t order = 0;
};

std::string strip_comments(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      std::size_t end = s.find("*/", i + 2);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// Appends one Rule for each supported selector of every rule set. A list such as "a, b#c" gives
// two rules, each with a copy of the declarations. An unsupported selector is dropped without
// affecting the others in its list.
void parse_sheet(std::string_view text, std::vector<Rule>& rules) {
  std::string clean = strip_comments(text);
  std::string_view s = clean;
  while (true) {
    s = trim(s);
    if (s.empty()) break;
    // HTML comment markers around style content are skipped as separate tokens.
    if (s.substr(0, 4) == "<!--") {
      s.remove_prefix(4);
      continue;
    }
    if (s.substr(0, 3) == "-->") {
      s.remove_prefix(3);
      continue;
    }
    if (s.front() == '@') {
      // At-rules (imports, media, fonts) are never applied: no outside
      // resource is fetched. Skip to the end of the statement or block.
      std::size_t semi = s.find(';'), brace = s.find('{');
      if (semi != std::string_view::npos && (brace == std::string_view::npos || semi < brace)) {
        s.remove_prefix(semi + 1);
        continue;
      }
      if (brace == std::string_view::npos) break;
      // Brace depth finds the end of a block at-rule even when it nests blocks, as in @media { a {
      // } }. A block that never closes ends the sheet.
      int depth = 0;
      std::size_t i = brace;
      for (; i < s.size(); ++i) {
        if (s[i] == '{')
          ++depth;
        else if (s[i] == '}' && --depth == 0)
          break;
      }
      if (i >= s.size()) break;
      s.remove_prefix(i + 1);
      continue;
    }
    std::size_t open = s.find('{');
    if (open == std::string_view::npos) break;
    // The declarations end at the first '}' after '{'. Without one, the rest of the sheet becomes
    // the body and parsing stops after it.
    std::size_t close = s.find('}', open);
    if (close == std::string_view::npos) close = s.size();
    std::string_view selectors = s.substr(0, open);
    std::string_view body = s.substr(open + 1, close - open - 1);
    auto decls = parse_declarations(body);
    while (!selectors.empty()) {
      std::size_t comma = selectors.find(',');
      std::string_view one = selectors.substr(0, comma);
      Rule r;
      if (parse_selector(one, r.selector)) {
        r.decls = decls;
        r.order = rules.size();
        rules.push_back(std::move(r));
      }
      if (comma == std::string_view::npos) break;
      selectors.remove_prefix(comma + 1);
    }
    if (close >= s.size()) break;
    s.remove_prefix(close + 1);
  }
}

// The `font` shorthand: [style] [variant] [weight] [stretch] size[/line-height] family.
void set_font_shorthand(Element* e, std::string_view v) {
  v = trim(v);
  std::vector<std::string_view> words;
  // Words are collected until the first one that starts with a digit or '.', which is taken as the
  // size. A three-character number ending in "00" is a weight, and scanning continues past it.
  // Example: "bold 700 12px/1.5 Arial, sans" gives the words bold, 700, 12px/1.5 and the family
  // "Arial, sans".
  while (!v.empty()) {
    std::size_t end = 0;
    while (end < v.size() && !is_space(v[end])) ++end;
    words.push_back(v.substr(0, end));
    v = trim(v.substr(end));
    // Everything after the size is the family list.
    if (!words.back().empty() &&
        (std::isdigit(static_cast<unsigned char>(words.back()[0])) || words.back()[0] == '.')) {
      std::string_view w = words.back();
      bool is_weight = w.size() == 3 && w[1] == '0' && w[2] == '0';
      if (!is_weight) break;
    }
  }
  if (words.empty() || v.empty()) return;  // a size and a family are required
  std::string_view size = words.back();
  // The line height after '/' is dropped; only the size is stored.
  if (auto slash = size.find('/'); slash != std::string_view::npos) size = size.substr(0, slash);
  e->set("font-size", std::string(size));
  e->set("font-family", std::string(v));
  // What the shorthand leaves out goes back to its initial value, not the inherited one.
  e->set("font-style", "normal");
  e->set("font-weight", "normal");
  e->set("font-stretch", "normal");
  // The words before the size set style, weight or stretch. Others, such as small-caps, are
  // ignored.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    std::string_view w = words[i];
    if (w == "italic" || w == "oblique")
      e->set("font-style", std::string(w));
    else if (w == "bold" || w == "bolder" || w == "lighter" ||
             (w.size() == 3 && w[1] == '0' && w[2] == '0'))
      e->set("font-weight", std::string(w));
    else if (w.find("condensed") != std::string_view::npos ||
             w.find("expanded") != std::string_view::npos)
      e->set("font-stretch", std::string(w));
  }
}

// Expands `font` and `marker` into longhand attributes. Any other declaration is stored under its
// own name and overrides a presentation attribute of that name.
void set_property(Element* e, const Declaration& d) {
  if (d.name == "font") {
    set_font_shorthand(e, d.value);
    return;
  }
  if (d.name == "marker") {
    e->set("marker-start", d.value);
    e->set("marker-mid", d.value);
    e->set("marker-end", d.value);
    return;
  }
  e->set(d.name, d.value);
}

}  // namespace

// Splits on ';' outside quotes and parentheses, so a value like url(a;b) stays whole. Each item is
// then split at its first ':', and a trailing "!important" found at the last '!' sets `important`.
// Items without a colon, or with an empty name or value, are dropped. Example: "fill: red
// !important; x" gives one important declaration, fill=red.
std::vector<Declaration> parse_declarations(std::string_view text) {
  std::vector<Declaration> out;
  std::string clean = strip_comments(text);
  std::string_view s = clean;
  while (!s.empty()) {
    // Split at ';' outside parentheses and quotes.
    std::size_t i = 0;
    int depth = 0;
    char quote = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // Depth never goes below zero, so a stray ')' does not hide the separators that follow.
        depth = std::max(0, depth - 1);
      } else if (c == ';' && depth == 0) {
        break;
      }
    }
    std::string_view item = trim(s.substr(0, i));
    // Skips past the ';', or moves to the end when no separator remained.
    s.remove_prefix(std::min(i + 1, s.size()));
    std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) continue;
    Declaration d;
    d.name = std::string(trim(item.substr(0, colon)));
    std::string_view value = trim(item.substr(colon + 1));
    std::size_t bang = value.rfind('!');
    if (bang != std::string_view::npos && trim(value.substr(bang + 1)) == "important") {
      d.important = true;
      value = trim(value.substr(0, bang));
    }
    d.value = std::string(value);
    if (d.name.empty() || d.value.empty()) continue;
    out.push_back(std::move(d));
  }
  return out;
}

int selector_specificity(std::string_view selector) {
  Selector sel;
  if (!parse_selector(selector, sel)) return -1;
  return sel.specificity;
}

// Rules from all sheets are sorted by ascending specificity, so applying them in order lets
// higher-specificity declarations overwrite lower ones.
void apply_styles(Dom& dom, const std::vector<std::string>& sheets) {
  std::vector<Rule> rules;
  for (auto& sheet : sheets) parse_sheet(sheet, rules);
  std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) {
    return a.selector.specificity < b.selector.specificity;
  });
  std::vector<const Rule*> matched;
  // One budget covers the whole cascade rather than each element. Once it is spent, no selector
  // matches any further element.
  std::size_t budget = kMaxSelectorSteps;
  // Elements are visited in creation order, which is document order with each parent before its
  // children.
  for (auto& owned : dom.storage) {
    Element* e = owned.get();
    if (e->is_text()) continue;
    matched.clear();
    for (auto& r : rules)
      if (match_from(r.selector, int(r.selector.parts.size()) - 1, e, budget))
        matched.push_back(&r);
    std::vector<Declaration> inline_decls;
    if (auto* st = e->attr("style")) inline_decls = parse_declarations(*st);
    // An element with no matching rule and no style attribute keeps its attributes unchanged.
    if (matched.empty() && inline_decls.empty()) continue;
    // Each element is styled in four passes: normal rule declarations, then normal inline ones,
    // then important rule declarations, then important inline ones. Element::set overwrites
    // earlier values, so the last writer wins.
    for (auto* r : matched)
      for (auto& d : r->decls)
        if (!d.important) set_property(e, d);
    for (auto& d : inline_decls)
      if (!d.important) set_property(e, d);
    for (auto* r : matched)
      for (auto& d : r->decls)
        if (d.important) set_property(e, d);
    for (auto& d : inline_decls)
      if (d.important) set_property(e, d);
  }
}

// Only the first DOCTYPE is looked at, and only when it has an internal subset ending in "]>".
// Otherwise an unchanged copy is returned. Replacement text is inserted without rescanning, so
// references inside a replacement stay as written.
std::string expand_internal_entities(std::string_view text, bool& too_big) {
  too_big = false;
  std::size_t dt = text.find("<!DOCTYPE");
  if (dt == std::string_view::npos) return std::string(text);
  std::size_t open = text.find('[', dt);
  std::size_t gt = text.find('>', dt);
  // A '>' before '[' means this DOCTYPE has no internal subset.
  if (open == std::string_view::npos || (gt != std::string_view::npos && gt < open))
    return std::string(text);
  std::size_t close = text.find("]>", open);
  if (close == std::string_view::npos) return std::string(text);
  std::string_view subset = text.substr(open + 1, close - open - 1);
  // Name -> replacement text, both viewing `text`. The first declaration of a
  // name binds it, as in XML.
  std::unordered_map<std::string_view, std::string_view> entities;
  std::size_t pos = 0;
  while ((pos = subset.find("<!ENTITY", pos)) != std::string_view::npos) {
    std::string_view rest = subset.substr(pos + 8);
    pos += 8;
    rest = trim(rest);
    // `pos` has already moved past the keyword, so `continue` resumes at the next declaration.
    if (!rest.empty() && rest.front() == '%') continue;  // parameter entity
    std::size_t i = 0;
    while (i < rest.size() && !is_space(rest[i])) ++i;
    std::string_view name = rest.substr(0, i);
    rest = trim(rest.substr(i));
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) continue;  // SYSTEM / PUBLIC
    char q = rest.front();
    std::size_t end = rest.find(q, 1);
    if (end == std::string_view::npos) continue;
    entities.emplace(name, rest.substr(1, end - 1));
  }
  // The document without its internal subset; external identifiers are kept
  // but never read.
  std::string out(text.substr(0, open));
  out += ">";
  std::string_view body = text.substr(close + 2);
  out.reserve(out.size() + body.size());
  constexpr std::size_t kMaxNameLength = 128;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '&') {
      // Only the next few bytes can hold the `;` of a reference.
      std::string_view window = body.substr(i + 1, kMaxNameLength);
      std::size_t semi = window.find(';');
      if (semi != std::string_view::npos) {
        auto it = entities.find(window.substr(0, semi));
        if (it != entities.end()) {
          // The output may exceed the input length by at most kMaxEntityExpansion bytes. Past
          // that, `too_big` is set and an empty string is returned.
          if (out.size() + it->second.size() > text.size() + kMaxEntityExpansion) {
            too_big = true;
            return {};
          }
          out += it->second;
          // Skips the name and its ';'; the loop's own increment then moves past the ';'.
          i += semi + 1;
          continue;
        }
      }
    }
    out.push_back(body[i]);
  }
  return out;
}

std::unique_ptr<Dom> build_dom(std::string_view text, std::string& error) {
  // Without a tref, nothing reads the character data of groups, shapes and the like.
  const bool all_text = text.find("tref") != std::string_view::npos;
  pugi::xml_document doc;
  // parse_ws_pcdata keeps whitespace-only character data, so spaces between text spans survive.
  auto res = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata,
                             pugi::encoding_utf8);
  if (!res) {
    error = std::string("SVG data parsing failed cause ") + res.description() + " at byte " +
            std::to_string(res.offset);
    return nullptr;
  }
  pugi::xml_node xroot = doc.document_element();
  auto dom = std::make_unique<Dom>();
  std::vector<std::unique_ptr<NsScope>> scopes;
  scopes.push_back(std::make_unique<NsScope>());
  // The xml prefix is bound in the outermost scope for every document.
  scopes.back()->map.emplace_back("xml", kXmlNs);
  // A bare <svg> root without any namespace declaration (as in snippets
  // written for HTML) is read as SVG; a root that declares another default
  // namespace is not.
  if (xroot && std::string_view(xroot.name()) == "svg" && !xroot.attribute("xmlns"))
    scopes.back()->map.emplace_back("", kSvgNs);

  struct Frame {
    pugi::xml_node node;
    Element* parent;
    const NsScope* scope;
    int depth;
  };
  std::vector<Frame> stack;
  // The explicit stack walks the tree in document order without recursion. The root starts at
  // depth 1.
  stack.push_back({xroot, nullptr, scopes.front().get(), 1});
  std::vector<std::string> sheets;
  std::size_t count = 0;
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (f.node.type() == pugi::node_pcdata || f.node.type() == pugi::node_cdata) {
      // Character data becomes a TextNode child only under an element that keeps text, or under
      // any element when `all_text` is set. Text nodes do not count toward kMaxElements.
      if (!f.parent || !(all_text || keeps_text(f.parent->tag))) continue;
      auto el = std::make_unique<Element>();
      el->tag = Tag::TextNode;
      el->text = f.node.value();
      el->parent = f.parent;
      f.parent->children.push_back(el.get());
      dom->storage.push_back(std::move(el));
      continue;
    }
    // Comments, processing instructions and other node kinds are dropped.
    if (f.node.type() != pugi::node_element) continue;
    // Foreign elements are counted too, because the count is taken before the namespace check.
    if (++count > kMaxElements) {
      error = "the maximum number of SVG elements has been reached";
      return nullptr;
    }
    if (f.depth > kMaxDepth) {
      error = "SVG data parsing failed cause elements are nested deeper than " +
              std::to_string(kMaxDepth);
      return nullptr;
    }
    // Namespace declarations of this element.
    const NsScope* scope = f.scope;
    for (auto a : f.node.attributes()) {
      std::string_view n = a.name();
      if (n == "xmlns" || n.substr(0, 6) == "xmlns:") {
        // A new scope is created only at an element's first namespace declaration. Elements
        // without declarations share their parent's scope. The const_cast writes only into a scope
        // just created and owned by `scopes`.
        if (scope == f.scope) {
          scopes.push_back(std::make_unique<NsScope>());
          scopes.back()->parent = f.scope;
          scope = scopes.back().get();
        }
        const_cast<NsScope*>(scope)->map.emplace_back(n == "xmlns" ? "" : std::string(n.substr(6)),
                                                      a.value());
      }
    }
    std::string_view qname = f.node.name();
    std::string_view prefix, local = qname;
    if (auto c = qname.find(':'); c != std::string_view::npos) {
      prefix = qname.substr(0, c);
      local = qname.substr(c + 1);
    }
    const std::string* ns = scope->lookup(prefix);
    // An unprefixed name resolves through the default namespace "". A non-SVG element is skipped
    // together with its whole subtree, but a non-SVG root is an error.
    if (!ns || *ns != kSvgNs) {
      if (!f.parent) {
        error = "SVG data parsing failed cause the root element is not an SVG element";
        return nullptr;
      }
      continue;  // foreign content and everything below it is ignored
    }
    auto el = std::make_unique<Element>();
    el->name = std::string(local);
    el->tag = tag_of(local);
    el->parent = f.parent;
    if (!f.parent && el->tag != Tag::Svg) {
      error = "SVG data parsing failed cause the root element is not svg";
      return nullptr;
    }
    // A plain href wins over xlink:href in either attribute order: xlink:href sets "href" only
    // while no plain href has been seen, and a later plain href overwrites it. Example:
    // xlink:href="#a" followed by href="#b" gives "#b", and so does the reverse order.
    bool have_plain_href = false;
    for (auto a : f.node.attributes()) {
      std::string_view n = a.name();
      if (n == "xmlns" || n.substr(0, 6) == "xmlns:") continue;
      if (auto c = n.find(':'); c != std::string_view::npos) {
        const std::string* ans = scope->lookup(n.substr(0, c));
        std::string_view an = n.substr(c + 1);
        if (ans && *ans == kXlinkNs && an == "href") {
          if (!have_plain_href) el->set("href", a.value());
        } else if (ans && *ans == kXmlNs && an == "space") {
          el->set("xml:space", a.value());
        }
        // Other prefixed attributes are dropped.
        continue;
      }
      if (n == "href") have_plain_href = true;
      el->set(n, a.value());
    }
    // emplace keeps the first element seen with a given id. Empty ids are not registered.
    if (auto* id = el->attr("id"); id && !id->empty()) dom->ids.emplace(*id, el.get());
    if (el->tag == Tag::Text) dom->has_text = true;
    Element* raw = el.get();
    if (f.parent)
      f.parent->children.push_back(raw);
    else
      dom->root = raw;
    dom->storage.push_back(std::move(el));
    // All text children of a CSS style element are joined into one sheet. A style element of
    // another type adds no sheet. Either way its children are never pushed, so it gets no TextNode
    // children.
    if (raw->tag == Tag::Style) {
      auto* type = raw->attr("type");
      if (!type || type->empty() || *type == "text/css") {
        std::string css;
        for (auto ch : f.node.children())
          if (ch.type() == pugi::node_pcdata || ch.type() == pugi::node_cdata) css += ch.value();
        sheets.push_back(std::move(css));
      }
      continue;
    }
    // Children in reverse so they pop in document order.
    std::vector<pugi::xml_node> kids;
    for (auto ch : f.node.children()) kids.push_back(ch);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      stack.push_back({*it, raw, scope, f.depth + 1});
  }
  if (!dom->root) {
    error = "SVG data parsing failed cause the document has no root element";
    return nullptr;
  }
  // Styles are applied only after the whole tree exists, so a style element anywhere affects every
  // element, including those before it.
  apply_styles(*dom, sheets);
  return dom;
}

}  // namespace zav::svg::detail

// Building layouts: style resolution, font selection, bidi, shaping, line
// breaking and alignment.
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "text/layout_impl.h"
#include "text/utf8.h"

namespace zav::text {

namespace {

constexpr float kMaxFontSize = 100000.0f;
constexpr float kMaxSpacing = 100000.0f;
constexpr float kMaxLineHeight = 1000.0f;
const float kSyntheticSkew = std::tan(14.0f * 3.14159265f / 180.0f);

float sane_size(float v) {
  if (std::isnan(v)) return 16.0f;
  return std::clamp(v, 0.0f, kMaxFontSize);
}
float sane_weight(float v) { return std::isfinite(v) ? std::clamp(v, 1.0f, 1000.0f) : 400.0f; }
std::optional<float> sane_line_height(float v) {
  if (!std::isfinite(v)) return std::nullopt;
  return std::clamp(v, 0.0f, kMaxLineHeight);
}
float sane_spacing(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, -kMaxSpacing, kMaxSpacing);
}

// One shared copy of each family stack in use: a layout's styles hold a pointer to
// it instead of a list of names each (the last few stacks seen, per thread).
std::shared_ptr<const std::vector<std::string>> shared_families(
    const std::vector<std::string>& families) {
  constexpr std::size_t kKept = 8;
  thread_local std::vector<std::shared_ptr<const std::vector<std::string>>> kept;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (*kept[i] == families) {
      std::rotate(kept.begin(), kept.begin() + std::ptrdiff_t(i),
                  kept.begin() + std::ptrdiff_t(i) + 1);
      return kept.front();
    }
  }
  auto made = std::make_shared<const std::vector<std::string>>(families);
  if (kept.size() == kKept) kept.pop_back();
  kept.insert(kept.begin(), made);
  return made;
}

void apply(ResolvedStyle& s, const StyleProperty& p) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, prop::FamilyStack>) {
          s.families = shared_families(v.families);
        } else if constexpr (std::is_same_v<T, prop::Weight>) {
          s.weight = sane_weight(v.value);
        } else if constexpr (std::is_same_v<T, prop::FontSize>) {
          s.size = sane_size(v.value);
        } else if constexpr (std::is_same_v<T, prop::LineHeight>) {
          s.line_height = sane_line_height(v.multiple);
        } else if constexpr (std::is_same_v<T, prop::Italic>) {
          s.italic = v.value;
        } else if constexpr (std::is_same_v<T, prop::LetterSpacing>) {
          s.letter_spacing = sane_spacing(v.value);
        } else if constexpr (std::is_same_v<T, prop::BrushColor>) {
          s.brush = v.value;
        } else if constexpr (std::is_same_v<T, prop::Underline>) {
          s.underline = v.value;
        } else if constexpr (std::is_same_v<T, prop::Strikethrough>) {
          s.strikethrough = v.value;
        }
      },
      p);
}

bool same_style(const ResolvedStyle& a, const ResolvedStyle& b) {
  const bool fam_eq = a.families == b.families ||
                      (a.families && b.families && *a.families == *b.families) ||
                      (!a.families && b.families && b.families->empty()) ||
                      (a.families && a.families->empty() && !b.families);
  return fam_eq && a.weight == b.weight && a.size == b.size && a.line_height == b.line_height &&
         a.italic == b.italic && a.letter_spacing == b.letter_spacing && a.brush == b.brush &&
         a.underline == b.underline && a.strikethrough == b.strikethrough;
}

bool is_newline(char32_t cp) {
  return cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x85 || cp == 0x2028 ||
         cp == 0x2029;
}
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0); }
bool is_space(char32_t cp) {
  if (cp > ' ' && cp < 0x7F) return false;  // printable ASCII: the common case
  return cp == ' ' || cp == '\t' || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A && cp != 0x2007) || cp == 0x205F || cp == 0x3000 ||
         is_newline(cp);
}
bool maybe_rtl(char32_t cp) {
  return (cp >= 0x0590 && cp < 0x0900) || (cp >= 0xFB1D && cp < 0xFE00) ||
         (cp >= 0xFE70 && cp < 0xFF00) || (cp >= 0x10800 && cp < 0x11000) ||
         (cp >= 0x1E800 && cp < 0x1F000) || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0x061C;
}
bool joins_previous(char32_t cp) {
  if (cp < 0x300) return false;  // no marks or joiners before the combining diacritics
  if (cp == 0x200C || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F) ||
      (cp >= 0xE0100 && cp <= 0xE01EF))
    return true;
  const int8_t gc = u_charType(static_cast<UChar32>(cp));
  return gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK || gc == U_COMBINING_SPACING_MARK;
}

using CharInfo = LayoutContext::State::CharInfo;

// A paragraph ends after a line feed, a carriage return not followed by one, a
// next-line or a paragraph separator: there both the line and the bidirectional
// paragraph end, so what comes after is laid out on its own.
bool ends_paragraph(char32_t cp, char32_t next) {
  return cp == '\n' || cp == 0x85 || cp == 0x2029 || (cp == '\r' && next != '\n');
}

// Whether a paragraph starts at byte b of `text` (its start and end count).
bool paragraph_boundary(std::string_view text, std::size_t b) {
  if (b == 0 || b >= text.size()) return b <= text.size();
  if (!is_char_boundary(text, b)) return false;
  const std::size_t p = prev_char_boundary(text, b);
  return ends_paragraph(decode_utf8(text, p).cp, decode_utf8(text, b).cp);
}

// Line break opportunities of text made only of ASCII letters, digits and spaces, where the
// line breaking rules come down to one: a break after spaces, before the next non-space.
// Returns false (and leaves `breaks` alone) for any other text.
bool simple_line_breaks(std::string_view text, std::uint8_t* breaks) {
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!(c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
      return false;
  }
  for (std::size_t i = 1; i < text.size(); ++i)
    if (text[i - 1] == ' ' && text[i] != ' ') breaks[i] = 1;
  return true;
}

}  // namespace

bool detail_simple_line_breaks(std::string_view text, std::vector<std::uint8_t>& breaks) {
  if (breaks.size() < text.size()) breaks.resize(text.size() + 1, 0);
  return simple_line_breaks(text, breaks.data());
}

LayoutContext::LayoutContext() : state_(std::make_unique<State>()) {
  state_->buffer = hb_buffer_create();
  UErrorCode err = U_ZERO_ERROR;
  state_->bidi = ubidi_open();
  state_->line_breaks = ubrk_open(UBRK_LINE, "", nullptr, 0, &err);
  if (U_FAILURE(err)) state_->line_breaks = nullptr;
}
LayoutContext::~LayoutContext() = default;
LayoutContext::State::~State() {
  if (buffer) hb_buffer_destroy(buffer);
  if (bidi) ubidi_close(bidi);
  if (line_breaks) ubrk_close(line_breaks);
}

LayoutBuilder::LayoutBuilder(LayoutContext& context, FontCollection& fonts, std::string_view text)
    : context_(context), fonts_(fonts), text_(text) {}

void LayoutBuilder::push_default(StyleProperty property) {
  defaults_.push_back(std::move(property));
}

void LayoutBuilder::push(StyleProperty property, std::size_t start, std::size_t end) {
  start = clamp_to_char_boundary(text_, start);
  end = clamp_to_char_boundary(text_, end);
  if (start >= end) return;
  pushes_.push_back({std::move(property), start, end});
}

namespace {

// Bidi levels of characters [a, b) (one paragraph) into the context's levels, and
// the paragraph levels of their bytes into the layout's (`end`: the shaped range's end).
void bidi_paragraph(LayoutContext::State& cx, Layout::Impl& L, std::size_t a, std::size_t b,
                    std::size_t end) {
  const std::size_t len = L.text.size();
  const int32_t n16 = static_cast<int32_t>(cx.u16.size());
  const int32_t u0 = static_cast<int32_t>(cx.char_u16[a]);
  const int32_t u1 = b < cx.chars.size() ? static_cast<int32_t>(cx.char_u16[b]) : n16;
  UErrorCode err = U_ZERO_ERROR;
  ubidi_setPara(cx.bidi, reinterpret_cast<const UChar*>(cx.u16.data() + u0), u1 - u0,
                UBIDI_DEFAULT_LTR, nullptr, &err);
  if (U_FAILURE(err)) return;
  const UBiDiLevel* lv = ubidi_getLevels(cx.bidi, &err);
  if (U_SUCCESS(err) && lv) {
    for (std::size_t i = a; i < b; ++i) cx.levels[i] = lv[cx.char_u16[i] - std::uint32_t(u0)];
  }
  const int32_t np = ubidi_countParagraphs(cx.bidi);
  for (int32_t p = 0; p < np; ++p) {
    int32_t ps = 0, pe = 0;
    UBiDiLevel pl = 0;
    UErrorCode e2 = U_ZERO_ERROR;
    ubidi_getParagraphByIndex(cx.bidi, p, &ps, &pe, &pl, &e2);
    if (U_FAILURE(e2)) continue;
    const std::uint32_t p0 = cx.u16_to_byte[std::size_t(u0 + ps)];
    const std::uint32_t p1 = u0 + pe < n16 ? cx.u16_to_byte[std::size_t(u0 + pe)]
                             : end == len  ? static_cast<std::uint32_t>(len + 1)
                                           : static_cast<std::uint32_t>(end);
    for (std::uint32_t x = p0; x < p1 && x <= len; ++x) L.para_level[x] = pl & 1;
  }
}

}  // namespace

ResolvedStyle LayoutBuilder::base_style() const {
  ResolvedStyle base;
  for (const auto& p : defaults_) apply(base, p);
  return base;
}

Layout LayoutBuilder::build() {
  Layout layout;
  Layout::Impl& L = *layout.impl_;
  L.text = text_;
  L.breaks.assign(text_.size() + 1, 0);
  L.para_level.assign(text_.size() + 1, 0);
  shape(layout, 0, text_.size(), L.runs);
  L.break_lines(std::numeric_limits<float>::infinity());
  return layout;
}

void LayoutBuilder::shape(Layout& layout, std::size_t b0, std::size_t b1,
                          std::vector<ShapedRun>& out_runs) {
  Layout::Impl& L = *layout.impl_;
  const std::string& text = L.text;
  const std::size_t len = text.size();
  LayoutContext::State& cx = context_.state();

  // Characters. (Per-character scratch lives in the context, reused build after build.)
  std::vector<CharInfo>& chars = cx.chars;
  chars.clear();
  chars.reserve(b1 - b0);
  bool any_rtl = false;
  for (std::size_t i = b0; i < b1;) {
    const Decoded d = decode_utf8(text, i);
    chars.push_back({static_cast<std::uint32_t>(i), d.cp});
    any_rtl = any_rtl || maybe_rtl(d.cp);
    i += d.len;
  }
  const std::size_t nchars = chars.size();
  // Nothing reaches across a paragraph start: each paragraph is laid out as if alone.
  auto opens = [&](std::size_t i) {
    return i == 0 || ends_paragraph(chars[i - 1].cp, chars[i].cp);
  };

  // Styles: split the text at every push boundary, apply pushes in order.
  const ResolvedStyle base = base_style();
  if (L.styles.empty()) L.styles.push_back(base);
  std::vector<std::uint32_t>& char_style = cx.char_style;
  std::vector<const Push*> pushes;
  for (const auto& p : pushes_)
    if (p.start < b1 && p.end > b0) pushes.push_back(&p);
  if (pushes.empty()) {
    // One style for the whole range (what the steps below come to without pushes).
    char_style.assign(nchars, 0);
  } else {
    std::vector<std::size_t> cuts = {b0, b1};
    for (const Push* p : pushes) {
      cuts.push_back(std::max(p->start, b0));
      cuts.push_back(std::min(p->end, b1));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    std::vector<ResolvedStyle> seg_styles(cuts.size() > 1 ? cuts.size() - 1 : 1, base);
    for (const Push* p : pushes) {
      auto a = std::lower_bound(cuts.begin(), cuts.end(), std::max(p->start, b0)) - cuts.begin();
      auto b = std::lower_bound(cuts.begin(), cuts.end(), std::min(p->end, b1)) - cuts.begin();
      for (auto s = a; s < b; ++s) apply(seg_styles[s], p->property);
    }
    std::vector<std::uint32_t> seg_style_index(seg_styles.size());
    for (std::size_t s = 0; s < seg_styles.size(); ++s) {
      std::uint32_t found = UINT32_MAX;
      for (std::uint32_t k = 0; k < L.styles.size(); ++k) {
        if (same_style(L.styles[k], seg_styles[s])) {
          found = k;
          break;
        }
      }
      if (found == UINT32_MAX) {
        found = static_cast<std::uint32_t>(L.styles.size());
        L.styles.push_back(seg_styles[s]);
      }
      seg_style_index[s] = found;
    }
    char_style.assign(nchars, 0);
    {
      std::size_t seg = 0;
      for (std::size_t i = 0; i < nchars; ++i) {
        while (seg + 1 < cuts.size() - 1 && chars[i].byte >= cuts[seg + 1]) ++seg;
        char_style[i] = seg_style_index[std::min(seg, seg_style_index.size() - 1)];
      }
    }
  }

  // Faces of each style's family stack (in the context's scratch, emptied first).
  using StyleFaces = LayoutContext::State::StyleFaces;
  std::vector<StyleFaces>& style_faces = cx.style_faces;
  if (style_faces.size() < L.styles.size()) style_faces.resize(L.styles.size());
  for (std::size_t k = 0; k < L.styles.size(); ++k) {
    style_faces[k].stack.clear();
    style_faces[k].primary.reset();
  }
  for (std::size_t k = 0; k < L.styles.size(); ++k) {
    const ResolvedStyle& st = L.styles[k];
    if (st.families) {
      for (const std::string& fam : *st.families) {
        if (auto f = fonts_.match(fam, st.weight, st.italic))
          style_faces[k].stack.push_back(std::move(f));
      }
    }
    style_faces[k].primary = style_faces[k].stack.empty() ? fonts_.any_face(st.weight, st.italic)
                                                          : style_faces[k].stack.front();
  }
  {
    const ResolvedStyle& st = L.styles[0];
    L.empty_size = st.size;
    L.empty_line_height = st.line_height;
    if (const auto& f = style_faces[0].primary) {
      const float s = st.size / f->metrics().units_per_em;
      L.empty_ascent = f->metrics().ascender * s;
      L.empty_descent = -f->metrics().descender * s;
      L.empty_gap = f->metrics().line_gap * s;
    }
  }

  // Face of every character: the first stack face holding it, then the
  // collection's fallback, else the primary face (its missing-glyph shape).
  std::vector<const std::shared_ptr<const Face>*>& char_face = cx.char_face;
  char_face.assign(nchars, nullptr);
  std::map<std::pair<char32_t, std::uint32_t>, std::shared_ptr<const Face>> fallback_cache;
  for (std::size_t i = 0; i < nchars; ++i) {
    const std::uint32_t st = char_style[i];
    StyleFaces& sf = style_faces[st];
    const char32_t cp = chars[i].cp;
    const bool same_style_prev = i > 0 && !opens(i) && char_style[i - 1] == st && char_face[i - 1];
    if (is_space(cp) || is_control(cp)) {
      char_face[i] = same_style_prev ? char_face[i - 1] : &sf.primary;
      continue;
    }
    if (same_style_prev && joins_previous(cp) && (*char_face[i - 1]) &&
        (*char_face[i - 1])->has_char(cp)) {
      char_face[i] = char_face[i - 1];
      continue;
    }
    const std::shared_ptr<const Face>* pick = nullptr;
    for (auto& f : sf.stack) {
      if (f->has_char(cp)) {
        pick = &f;
        break;
      }
    }
    if (!pick) {
      if (same_style_prev && joins_previous(cp)) {
        pick = char_face[i - 1];
      } else {
        auto key = std::make_pair(cp, st);
        auto it = fallback_cache.find(key);
        if (it == fallback_cache.end()) {
          it = fallback_cache
                   .emplace(key, fonts_.fallback_for(cp, L.styles[st].weight, L.styles[st].italic))
                   .first;
        }
        pick = it->second ? &it->second : &sf.primary;
      }
    }
    char_face[i] = pick;
  }
  // Spaces opening a style span or a paragraph take the face of the first character after
  // them.
  for (std::size_t i = 0; i < nchars; ++i) {
    auto spacey = [&](std::size_t k) { return is_space(chars[k].cp) || is_control(chars[k].cp); };
    if (!spacey(i) || (!opens(i) && char_style[i - 1] == char_style[i])) continue;
    std::size_t j = i;
    while (j < nchars && char_style[j] == char_style[i] && spacey(j) && (j == i || !opens(j))) ++j;
    if (j < nchars && char_style[j] == char_style[i] && !opens(j)) {
      for (std::size_t k = i; k < j; ++k) char_face[k] = char_face[j];
    }
    i = j - 1;
  }

  // UTF-16 copy for ICU.
  cx.u16.clear();
  cx.u16_to_byte.clear();
  cx.u16.reserve(nchars + 1);
  cx.u16_to_byte.reserve(nchars + 1);
  std::vector<std::uint32_t>& char_u16 = cx.char_u16;
  char_u16.assign(nchars, 0);
  for (std::size_t i = 0; i < nchars; ++i) {
    char_u16[i] = static_cast<std::uint32_t>(cx.u16.size());
    const char32_t cp = chars[i].cp;
    if (cp >= 0x10000) {
      cx.u16.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      cx.u16.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      cx.u16_to_byte.push_back(chars[i].byte);
      cx.u16_to_byte.push_back(chars[i].byte);
    } else {
      cx.u16.push_back(static_cast<char16_t>(cp));
      cx.u16_to_byte.push_back(chars[i].byte);
    }
  }
  cx.u16_to_byte.push_back(static_cast<std::uint32_t>(b1));
  const int32_t n16 = static_cast<int32_t>(cx.u16.size());

  // Bidi levels and paragraph levels, a paragraph at a time (the levels the
  // algorithm gives may depend on everything it is handed), and only for
  // paragraphs holding right-to-left text.
  std::vector<std::uint8_t>& levels = cx.levels;
  levels.assign(nchars, 0);
  std::vector<std::uint8_t>& rtl_para = cx.rtl_para;
  rtl_para.assign(nchars, 0);
  for (std::size_t a = 0; any_rtl && a < nchars;) {
    std::size_t b = a + 1;
    while (b < nchars && !opens(b)) ++b;
    bool rtl = false;
    for (std::size_t k = a; k < b && !rtl; ++k) rtl = maybe_rtl(chars[k].cp);
    if (rtl && cx.bidi) {
      std::fill(rtl_para.begin() + std::ptrdiff_t(a), rtl_para.begin() + std::ptrdiff_t(b), 1);
      bidi_paragraph(cx, L, a, b, b1);
    }
    a = b;
  }

  // Spaces and controls belong with the text on their side of a direction
  // change: give those whose level differs from the character before them the
  // face of the next character of the same style and level.
  if (any_rtl) {
    const std::shared_ptr<const Face>* next = nullptr;
    for (std::size_t i = nchars; i-- > 0;) {
      const bool spacey = is_space(chars[i].cp) || is_control(chars[i].cp);
      const bool same_para_next = i + 1 < nchars && !opens(i + 1);
      if (!same_para_next) next = nullptr;
      if (!rtl_para[i]) continue;
      if (!spacey) {
        next = char_face[i];
        continue;
      }
      const bool boundary =
          opens(i) || levels[i - 1] != levels[i] || char_style[i - 1] != char_style[i];
      if (boundary && next && same_para_next && char_style[i + 1] == char_style[i] &&
          levels[i + 1] == levels[i])
        char_face[i] = next;
      if (same_para_next && (char_style[i + 1] != char_style[i] || levels[i + 1] != levels[i]))
        next = nullptr;
    }
    for (std::size_t i = 1; i < nchars; ++i) {
      const bool spacey = is_space(chars[i].cp) || is_control(chars[i].cp);
      if (rtl_para[i] && !opens(i) && spacey && char_style[i - 1] == char_style[i] &&
          levels[i - 1] == levels[i] && (is_space(chars[i - 1].cp) || is_control(chars[i - 1].cp)))
        char_face[i] = char_face[i - 1];
    }
  }

  // Line break opportunities (UAX #14).
  // (The layout's break entries of the range start cleared.)
  if (simple_line_breaks(std::string_view(text).substr(b0, b1 - b0), L.breaks.data() + b0)) {
    // Letters, digits and spaces only: no need for the full rules.
  } else if (cx.line_breaks && n16 > 0) {
    UErrorCode err = U_ZERO_ERROR;
    ubrk_setText(cx.line_breaks, reinterpret_cast<const UChar*>(cx.u16.data()), n16, &err);
    if (U_SUCCESS(err)) {
      for (int32_t b = ubrk_following(cx.line_breaks, 0); b != UBRK_DONE;
           b = ubrk_next(cx.line_breaks)) {
        const int32_t status = ubrk_getRuleStatus(cx.line_breaks);
        const std::uint32_t byte = b >= n16 ? static_cast<std::uint32_t>(b1) : cx.u16_to_byte[b];
        L.breaks[byte] = (status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT) ? 2 : 1;
      }
    }
  }
  // A line break character always ends its line, whatever the iterator said.
  for (std::size_t i = 0; i < nchars; ++i) {
    const char32_t cp = chars[i].cp;
    if (is_newline(cp) && cp != '\r') {
      L.breaks[chars[i].byte + (cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3)] = 2;
    } else if (cp == '\r' && !(i + 1 < nchars && chars[i + 1].cp == '\n')) {
      L.breaks[chars[i].byte + 1] = 2;
    }
  }
  if (b1 == len) L.breaks[len] = 0;

  // Scripts, with common and inherited characters joining their neighbours.
  hb_unicode_funcs_t* ufuncs = hb_unicode_funcs_get_default();
  std::vector<hb_script_t>& scripts = cx.scripts;
  scripts.assign(nchars, HB_SCRIPT_COMMON);
  {
    hb_script_t last = HB_SCRIPT_INVALID;
    for (std::size_t i = 0; i < nchars; ++i) {
      if (opens(i) || levels[i] != levels[i - 1]) last = HB_SCRIPT_INVALID;
      const char32_t cp = chars[i].cp;
      // ASCII letters are Latin, the rest of ASCII is common to all scripts.
      hb_script_t s = cp < 0x80 ? (((cp | 0x20) >= 'a' && (cp | 0x20) <= 'z') ? HB_SCRIPT_LATIN
                                                                              : HB_SCRIPT_COMMON)
                                : hb_unicode_script(ufuncs, cp);
      if (s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN)
        s = last;
      else
        last = s;
      scripts[i] = s;
    }
    hb_script_t next = HB_SCRIPT_LATIN;
    for (std::size_t i = nchars; i-- > 0;) {
      if (i + 1 < nchars && opens(i + 1)) next = HB_SCRIPT_LATIN;
      if (scripts[i] == HB_SCRIPT_INVALID)
        scripts[i] = next;
      else
        next = scripts[i];
    }
  }

  // Runs: maximal spans of one face, level, script and shaping style (size,
  // italic, letter spacing, line height) within a paragraph. Colour and
  // decorations do not affect shaping: a shaped run is split at their changes
  // afterwards, so kerning and ligatures survive colour boundaries.
  std::vector<std::uint32_t>& shape_key = cx.shape_key;
  shape_key.assign(L.styles.size(), 0);
  for (std::uint32_t k = 0; k < L.styles.size(); ++k) {
    shape_key[k] = k;
    for (std::uint32_t j = 0; j < k; ++j) {
      const ResolvedStyle& a = L.styles[j];
      const ResolvedStyle& b2 = L.styles[k];
      if (a.size == b2.size && a.italic == b2.italic && a.letter_spacing == b2.letter_spacing &&
          a.line_height == b2.line_height) {
        shape_key[k] = shape_key[j];
        break;
      }
    }
  }
  std::vector<std::uint32_t>& cps = cx.cps;
  cps.resize(nchars);
  for (std::size_t i = 0; i < nchars; ++i) {
    const char32_t cp = chars[i].cp;
    cps[i] = (is_control(cp) || is_newline(cp)) ? ' ' : cp;
  }
  std::size_t i0 = 0;
  std::size_t pa = 0, pb = 0;  // the paragraph of the run, in characters
  while (i0 < nchars) {
    if (i0 >= pb) {
      pa = i0;
      pb = i0 + 1;
      while (pb < nchars && !opens(pb)) ++pb;
    }
    std::size_t i1 = i0 + 1;
    while (i1 < nchars && shape_key[char_style[i1]] == shape_key[char_style[i0]] &&
           char_face[i1]->get() == char_face[i0]->get() && levels[i1] == levels[i0] &&
           scripts[i1] == scripts[i0] && L.breaks[chars[i1].byte] != 2)
      ++i1;
    ShapedRun run;
    run.clusters.reserve(i1 - i0);
    run.glyphs.reserve(i1 - i0);
    run.style = char_style[i0];
    run.face = *char_face[i0];
    run.level = levels[i0];
    const ResolvedStyle& st = L.styles[run.style];
    run.size = st.size;
    run.start = chars[i0].byte;
    run.end = i1 < nchars ? chars[i1].byte : static_cast<std::uint32_t>(b1);
    const float scale = run.face ? run.size / run.face->metrics().units_per_em : 0.0f;
    if (run.face) {
      run.skew = (st.italic && !run.face->italic()) ? kSyntheticSkew : 0.0f;
      run.ascent = run.face->metrics().ascender * scale;
      run.descent = -run.face->metrics().descender * scale;
      run.gap = run.face->metrics().line_gap * scale;
    }
    // Shape (char indices as cluster values).
    auto& groups = cx.groups;                // (cluster char index, first glyph)
    auto& glyph_cluster = cx.glyph_cluster;  // per glyph, its char index
    groups.clear();
    glyph_cluster.clear();
    if (run.face) {
      hb_buffer_t* buf = cx.buffer;
      auto shape = [&](std::size_t from, std::size_t to, bool with_context, unsigned nfeat,
                       const hb_feature_t* feats) {
        hb_buffer_clear_contents(buf);
        // In context: the paragraph's characters around the run, cluster values
        // counted from the paragraph's start.
        if (with_context)
          hb_buffer_add_codepoints(buf, cps.data() + pa, static_cast<int>(pb - pa),
                                   static_cast<unsigned>(from - pa), static_cast<int>(to - from));
        else
          hb_buffer_add_codepoints(buf, cps.data() + from, static_cast<int>(to - from), 0,
                                   static_cast<int>(to - from));
        hb_buffer_set_direction(buf, run.rtl() ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, scripts[i0]);
        hb_buffer_guess_segment_properties(buf);
        hb_shape(run.face->hb_font(), buf, feats, nfeat);
      };
      auto take = [&](std::uint32_t id, std::uint32_t cluster, std::int32_t xo, std::int32_t yo,
                      std::int32_t xa) {
        run.glyphs.push_back({id, xo * scale, -yo * scale, xa * scale});
        glyph_cluster.push_back(cluster);
      };
      // Left-to-right Latin without letter spacing is shaped a word at a time
      // (a word with the spaces after it, and the next character so a kerning
      // pair across the space is kept), and each such piece is remembered. The
      // result is the whole run's shaping; everything else is shaped as one run
      // in context.
      const bool by_word = !run.rtl() && scripts[i0] == HB_SCRIPT_LATIN && st.letter_spacing == 0;
      if (by_word) {
        constexpr std::size_t kMaxWordChars = 48;
        constexpr std::size_t kMaxWords = 4096;
        std::u32string& key = cx.word_key;
        std::size_t a = i0;
        while (a < i1) {
          std::size_t b = a;
          for (;;) {
            while (b < i1 && cps[b] != ' ') ++b;
            while (b < i1 && cps[b] == ' ') ++b;
            // A mark or joiner after the spaces belongs with them: no cut there.
            if (b < i1 && joins_previous(cps[b])) {
              ++b;
              continue;
            }
            break;
          }
          const std::size_t shaped_end =
              b < i1 ? b + 1 : b;  // with the next word's first character
          const std::uint32_t keep = static_cast<std::uint32_t>(b - a);
          auto shape_word = [&] {
            shape(a, shaped_end, false, 0, nullptr);
            unsigned count = 0;
            const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
            const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
            std::vector<ShapedWord::Glyph>& w = cx.word_glyphs;
            w.clear();
            for (unsigned g = 0; g < count; ++g)
              if (info[g].cluster < keep)
                w.push_back({info[g].codepoint, info[g].cluster, pos[g].x_offset, pos[g].y_offset,
                             pos[g].x_advance});
          };
          // The word as the cache keeps it, when every value fits.
          auto kept_form = [&]() -> std::optional<ShapedWord> {
            ShapedWord out;
            out.glyphs.reserve(cx.word_glyphs.size());
            auto fits16 = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
              return v >= lo && v <= hi;
            };
            for (const ShapedWord::Glyph& g : cx.word_glyphs) {
              if (!fits16(g.id, 0, 0xFFFF) || !fits16(g.cluster, 0, 0xFFFF) ||
                  !fits16(g.x_offset, -0x8000, 0x7FFF) || !fits16(g.y_offset, -0x8000, 0x7FFF))
                return std::nullopt;
              out.glyphs.push_back({std::uint16_t(g.id), std::uint16_t(g.cluster),
                                    std::int16_t(g.x_offset), std::int16_t(g.y_offset),
                                    g.x_advance});
            }
            return out;
          };
          auto take_all = [&](const auto& glyphs) {
            for (const auto& g : glyphs)
              take(g.id, static_cast<std::uint32_t>(a) + g.cluster, g.x_offset, g.y_offset,
                   g.x_advance);
          };
          if (shaped_end - a > kMaxWordChars) {  // long words are shaped but not kept
            shape_word();
            take_all(cx.word_glyphs);
          } else {
            key.assign({char32_t(run.face->blob().id), char32_t(run.face->blob().id >> 32),
                        char32_t(run.face->index()), char32_t(scripts[i0]), char32_t(keep)});
            for (std::size_t c = a; c < shaped_end; ++c) key.push_back(char32_t(cps[c]));
            auto it = cx.words.find(key);
            if (it != cx.words.end()) {
              take_all(it->second.glyphs);
            } else {
              shape_word();
              if (std::optional<ShapedWord> w = kept_form()) {
                if (cx.words.size() >= kMaxWords) cx.words.clear();
                cx.words.emplace(key, std::move(*w));
              }
              take_all(cx.word_glyphs);
            }
          }
          a = b;
        }
      } else {
        hb_feature_t no_liga[3];
        unsigned nfeat = 0;
        if (st.letter_spacing != 0) {
          for (const char* tag : {"liga", "clig", "dlig"}) {
            no_liga[nfeat] = {hb_tag_from_string(tag, 4), 0, HB_FEATURE_GLOBAL_START,
                              HB_FEATURE_GLOBAL_END};
            ++nfeat;
          }
        }
        shape(i0, i1, true, nfeat, no_liga);
        unsigned count = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
        run.glyphs.reserve(count);
        for (unsigned g = 0; g < count; ++g)
          take(info[g].codepoint, static_cast<std::uint32_t>(pa) + info[g].cluster, pos[g].x_offset,
               pos[g].y_offset, pos[g].x_advance);
      }
      for (std::size_t g = 0; g < glyph_cluster.size(); ++g)
        if (g == 0 || glyph_cluster[g] != glyph_cluster[g - 1])
          groups.push_back({glyph_cluster[g], static_cast<std::uint32_t>(g)});
      if (run.rtl()) std::reverse(groups.begin(), groups.end());  // logical order
    }
    if (groups.empty()) {
      // No face: one empty cluster per character.
      for (std::size_t c = i0; c < i1; ++c) groups.push_back({static_cast<std::uint32_t>(c), 0});
    }
    // Merge groups whose cluster values are not increasing (can happen with
    // reordering in complex scripts) so clusters stay monotonic.
    auto& mono = cx.mono;
    mono.clear();
    for (auto& g : groups) {
      if (!mono.empty() && g.first <= mono.back().first) continue;
      mono.push_back(g);
    }
    if (!mono.empty()) mono.front().first = static_cast<std::uint32_t>(i0);
    const std::uint32_t nglyphs = static_cast<std::uint32_t>(run.glyphs.size());
    // Glyph range of each cluster: the glyphs whose cluster value falls in it
    // (contiguous in the shaping output).
    auto& granges = cx.granges;
    granges.assign(mono.size(), {UINT32_MAX, 0});
    if (nglyphs > 0) {
      std::size_t at = 0;  // the group of the previous glyph: glyphs mostly come in cluster order
      for (std::uint32_t g = 0; g < nglyphs; ++g) {
        const std::uint32_t v = glyph_cluster[g];
        std::size_t k;
        if (at < mono.size() && mono[at].first <= v) {
          k = at;
          while (k + 1 < mono.size() && mono[k + 1].first <= v) ++k;
        } else {
          auto it = std::upper_bound(mono.begin(), mono.end(), v,
                                     [](std::uint32_t x, const auto& m) { return x < m.first; });
          if (it == mono.begin()) continue;
          k = static_cast<std::size_t>(it - mono.begin()) - 1;
        }
        at = k;
        auto& gr = granges[k];
        gr.first = std::min(gr.first, g);
        gr.second = std::max(gr.second, g + 1);
      }
    }
    for (std::size_t k = 0; k < mono.size(); ++k) {
      ShapedCluster cl;
      const std::uint32_t c0 = mono[k].first;
      const std::uint32_t c1 =
          k + 1 < mono.size() ? mono[k + 1].first : static_cast<std::uint32_t>(i1);
      cl.start = chars[c0].byte;
      cl.end = c1 < nchars ? chars[c1].byte : static_cast<std::uint32_t>(b1);
      if (granges[k].first != UINT32_MAX) {
        cl.glyph_start = granges[k].first;
        cl.glyph_count = granges[k].second - granges[k].first;
      }
      bool ws = true, nl = false, ctl = true;
      for (std::uint32_t c = c0; c < c1; ++c) {
        ws = ws && is_space(chars[c].cp);
        nl = nl || is_newline(chars[c].cp);
        ctl = ctl && (is_control(chars[c].cp) || is_newline(chars[c].cp)) && chars[c].cp != '\t';
      }
      cl.whitespace = ws;
      cl.newline = nl;
      cl.hidden = ctl;
      if (ctl) {
        for (std::uint32_t g = cl.glyph_start; g < cl.glyph_start + cl.glyph_count; ++g)
          run.glyphs[g].advance = 0;
      }
      float adv = 0;
      for (std::uint32_t g = cl.glyph_start; g < cl.glyph_start + cl.glyph_count; ++g)
        adv += run.glyphs[g].advance;
      if (!ctl && st.letter_spacing != 0) adv += st.letter_spacing;
      cl.advance = adv;
      run.clusters.push_back(cl);
    }
    // Split at style changes (by the style of each cluster's first character).
    std::size_t from = 0;
    const std::size_t ncl = run.clusters.size();
    auto style_of = [&](const ShapedCluster& c) {
      auto it = std::lower_bound(chars.begin() + static_cast<std::ptrdiff_t>(i0),
                                 chars.begin() + static_cast<std::ptrdiff_t>(i1), c.start,
                                 [](const CharInfo& ch, std::uint32_t b) { return ch.byte < b; });
      return char_style[static_cast<std::size_t>(it - chars.begin())];
    };
    bool single = true;
    if (L.styles.size() > 1)
      for (std::size_t k = 1; k < ncl && single; ++k)
        single = style_of(run.clusters[k]) == style_of(run.clusters[0]);
    if (single || ncl == 0) {
      if (ncl > 0) run.style = style_of(run.clusters[0]);
      out_runs.push_back(std::move(run));
    } else {
      while (from < ncl) {
        const std::uint32_t st_here = style_of(run.clusters[from]);
        std::size_t to = from + 1;
        while (to < ncl && style_of(run.clusters[to]) == st_here) ++to;
        ShapedRun sub;
        sub.face = run.face;
        sub.style = st_here;
        sub.level = run.level;
        sub.size = run.size;
        sub.skew = run.skew;
        sub.ascent = run.ascent;
        sub.descent = run.descent;
        sub.gap = run.gap;
        sub.start = run.clusters[from].start;
        sub.end = run.clusters[to - 1].end;
        std::uint32_t g0 = UINT32_MAX, g1 = 0;
        for (std::size_t k = from; k < to; ++k) {
          const ShapedCluster& c = run.clusters[k];
          if (c.glyph_count == 0) continue;
          g0 = std::min(g0, c.glyph_start);
          g1 = std::max(g1, c.glyph_start + c.glyph_count);
        }
        if (g0 == UINT32_MAX) g0 = g1 = 0;
        sub.glyphs.assign(run.glyphs.begin() + g0, run.glyphs.begin() + g1);
        for (std::size_t k = from; k < to; ++k) {
          ShapedCluster c = run.clusters[k];
          c.glyph_start = c.glyph_count ? c.glyph_start - g0 : 0;
          sub.clusters.push_back(c);
        }
        out_runs.push_back(std::move(sub));
        from = to;
      }
    }
    i0 = i1;
  }
}

void Layout::Impl::index_clusters(std::uint32_t base, std::size_t r0, std::size_t r1) {
  std::size_t total = 0;
  for (std::size_t r = r0; r < r1; ++r) total += runs[r].clusters.size();
  flat.clear();
  flat.reserve(total);
  flat_base = base;
  for (std::size_t r = r0; r < r1; ++r) {
    for (std::uint32_t c = 0; c < runs[r].clusters.size(); ++c)
      flat.push_back({std::uint32_t(r), c});
  }
}

void Layout::Impl::release_clusters() {
  std::vector<FlatCluster>().swap(flat);
  flat_base = 0;
}

// ---------------------------------------------------------------------------
// Updating a layout after an edit

namespace {

constexpr std::size_t kMaxKeptStyles = 256;

// Puts `made` in place of v[first, last): assigned where the counts agree, so an
// edit that keeps the count moves nothing after it.
template <class T>
void replace_range(std::vector<T>& v, std::size_t first, std::size_t last, std::vector<T>& made) {
  const std::size_t common = std::min(last - first, made.size());
  std::move(made.begin(), made.begin() + std::ptrdiff_t(common), v.begin() + std::ptrdiff_t(first));
  if (made.size() > common)
    v.insert(v.begin() + std::ptrdiff_t(first + common),
             std::make_move_iterator(made.begin() + std::ptrdiff_t(common)),
             std::make_move_iterator(made.end()));
  else
    v.erase(v.begin() + std::ptrdiff_t(first + common), v.begin() + std::ptrdiff_t(last));
}

// Moves a run of the kept text after an edit by `delta` bytes.
void move_run(ShapedRun& run, std::uint32_t delta) {
  run.start += delta;
  run.end += delta;
  for (ShapedCluster& c : run.clusters) {
    c.start += delta;
    c.end += delta;
  }
}

// A per-byte table of the old text made to fit the new one: entries [0, head)
// are kept, old entries from `old_tail` on move to `new_tail`, those between are cleared.
void splice_bytes(std::vector<std::uint8_t>& v, std::size_t head, std::size_t old_tail,
                  std::size_t new_tail) {
  if (new_tail > old_tail)
    v.insert(v.begin() + std::ptrdiff_t(old_tail), new_tail - old_tail, 0);
  else
    v.erase(v.begin() + std::ptrdiff_t(new_tail), v.begin() + std::ptrdiff_t(old_tail));
  std::fill(v.begin() + std::ptrdiff_t(head), v.begin() + std::ptrdiff_t(new_tail), 0);
}

// The paragraph boundary of both texts at or before `s` (the texts agree before it).
std::size_t common_boundary_before(std::string_view a, std::string_view b, std::size_t s) {
  while (s > 0 && !(paragraph_boundary(a, s) && paragraph_boundary(b, s)))
    s = prev_char_boundary(b, s);
  return s;
}

}  // namespace

LineSplice LayoutBuilder::update(Layout& layout, TextEdit edit) {
  Layout::Impl& L = *layout.impl_;
  const std::string& old = L.text;
  const std::string& now = text_;
  auto fresh = [&] {
    const float width = L.max_width;
    const Alignment alignment = L.alignment;
    const std::size_t old_lines = L.lines.size();
    layout = build();
    layout.impl_->break_lines(width);
    layout.impl_->align(alignment);
    return LineSplice{0, old_lines, layout.impl_->lines.size(), 0, 0, true};
  };
  // The edit must describe the two texts, and the defaults must be the layout's.
  const bool valid = edit.start <= edit.old_end && edit.old_end <= old.size() &&
                     edit.start <= edit.new_end && edit.new_end <= now.size() &&
                     old.size() - edit.old_end == now.size() - edit.new_end &&
                     old.compare(0, edit.start, now, 0, edit.start) == 0 &&
                     old.compare(edit.old_end, std::string::npos, now, edit.new_end) == 0;
  if (!valid || L.styles.empty() || !same_style(L.styles[0], base_style()) ||
      L.styles.size() > kMaxKeptStyles || L.lines.empty())
    return fresh();
  const std::ptrdiff_t delta = std::ptrdiff_t(now.size()) - std::ptrdiff_t(old.size());
  // Widen the edit to whole paragraphs of both texts.
  std::size_t s = common_boundary_before(old, now, edit.start);
  std::size_t ne = edit.new_end;
  while (ne < now.size() && !(paragraph_boundary(now, ne) &&
                              paragraph_boundary(old, std::size_t(std::ptrdiff_t(ne) - delta))))
    ne = next_char_boundary(now, ne);
  const std::size_t oe = std::size_t(std::ptrdiff_t(ne) - delta);
  const bool to_end = ne == now.size();
  // The line after a final line break takes its direction and metrics from the
  // paragraph before it: that one is laid out again too.
  if (to_end && s == now.size() && s > 0) s = common_boundary_before(old, now, s - 1);

  // The runs and lines of the old paragraphs.
  auto run_at = [&](std::size_t byte) {
    return std::size_t(std::partition_point(L.runs.begin(), L.runs.end(),
                                            [&](const ShapedRun& r) { return r.start < byte; }) -
                       L.runs.begin());
  };
  const std::size_t r0 = run_at(s), r1 = to_end ? L.runs.size() : run_at(oe);
  auto line_at = [&](std::size_t byte) {
    return std::size_t(
        std::partition_point(L.lines.begin(), L.lines.end(),
                             [&](const LineData& l) { return l.m.range.start < byte; }) -
        L.lines.begin());
  };
  const std::size_t l0 = s == 0 ? 0 : line_at(s);
  const std::size_t l1 = to_end ? L.lines.size() : line_at(oe);
  const float top = l0 > 0 ? L.lines[l0 - 1].m.bottom() : 0.0f;
  const float old_bottom = l1 > l0 ? L.lines[l1 - 1].m.bottom() : top;
  std::uint32_t c_start = 0;
  for (std::size_t r = 0; r < r0; ++r) c_start += std::uint32_t(L.runs[r].clusters.size());
  const std::uint32_t old_c_end = l1 < L.lines.size() ? L.lines[l1].c0 : L.lines.back().c1;

  // Shape the new paragraphs.
  L.text = now;
  splice_bytes(L.breaks, s + 1, oe + 1, ne + 1);
  // The paragraph before `s` ends in a line break: that is a break the lines must take, also
  // where the old text ended there (its end has none).
  if (s > 0 && s < now.size()) L.breaks[s] = 2;
  splice_bytes(L.para_level, s, oe, ne);
  if (to_end) L.para_level[ne] = 0;
  std::vector<ShapedRun> made;
  shape(layout, s, ne, made);
  if (delta != 0)
    for (std::size_t r = r1; r < L.runs.size(); ++r) move_run(L.runs[r], std::uint32_t(delta));
  std::uint32_t made_clusters = 0;
  for (const ShapedRun& r : made) made_clusters += std::uint32_t(r.clusters.size());
  const std::ptrdiff_t dr = std::ptrdiff_t(made.size()) - std::ptrdiff_t(r1 - r0);
  const std::size_t made_runs = made.size();
  replace_range(L.runs, r0, r1, made);
  const std::uint32_t dc = c_start + made_clusters - old_c_end;
  L.index_clusters(c_start, r0, r0 + made_runs);

  // Break the new paragraphs into lines; the lines after them move.
  std::vector<LineData> fresh_lines;
  fresh_lines.resize(L.break_range(c_start, c_start + made_clusters, top, to_end, fresh_lines, 0));
  L.release_clusters();
  const float dy = (fresh_lines.empty() ? top : fresh_lines.back().m.bottom()) - old_bottom;
  for (std::size_t i = l1; (delta != 0 || dc != 0 || dr != 0) && i < L.lines.size(); ++i) {
    LineData& ld = L.lines[i];
    ld.m.range.start = std::size_t(std::ptrdiff_t(ld.m.range.start) + delta);
    ld.m.range.end = std::size_t(std::ptrdiff_t(ld.m.range.end) + delta);
    ld.content_end = std::size_t(std::ptrdiff_t(ld.content_end) + delta);
    ld.c0 += dc;
    ld.c1 += dc;
    for (LineSegment& seg : ld.segments) seg.run = std::uint32_t(std::ptrdiff_t(seg.run) + dr);
  }
  const std::size_t made_lines = fresh_lines.size();
  replace_range(L.lines, l0, l1, fresh_lines);
  // The lines after stack on as a fresh breaking would stack them.
  if (dy != 0) {
    for (std::size_t i = l0 + made_lines; i < L.lines.size(); ++i) {
      LineMetrics& m = L.lines[i].m;
      m.top = i > 0 ? L.lines[i - 1].m.bottom() : 0.0f;
      m.baseline = m.top + L.lines[i].above;
    }
  }
  L.measure_lines();
  L.align(L.alignment);
  return LineSplice{l0, l1 - l0, made_lines, dy, delta, false};
}

// ---------------------------------------------------------------------------
// Line breaking

void Layout::Impl::break_lines(float mw) {
  if (std::isnan(mw)) mw = std::numeric_limits<float>::infinity();
  if (mw < 0) mw = 0;
  max_width = mw;
  // Line records are reused (with their segment lists) from the last breaking.
  index_clusters(0, 0, runs.size());
  lines.resize(break_range(0, static_cast<std::uint32_t>(flat.size()), 0, true, lines, 0));
  release_clusters();
  measure_lines();
  align(alignment);
}

std::size_t Layout::Impl::break_range(std::uint32_t c_start, std::uint32_t n, float top,
                                      bool to_end, std::vector<LineData>& out, std::size_t used) {
  auto next_line = [&]() -> LineData& {
    if (used < out.size()) {
      LineData& l = out[used];
      std::vector<LineSegment> keep = std::move(l.segments);
      keep.clear();
      l = LineData{};
      l.segments = std::move(keep);
    } else {
      out.emplace_back();
    }
    return out[used++];
  };
  const float mw = max_width;
  auto cluster = [&](std::uint32_t i) -> const ShapedCluster& {
    return runs[flat_at(i).run].clusters[flat_at(i).cluster];
  };
  std::uint32_t start = c_start;
  while (start < n) {
    float width = 0;              // content width without trailing whitespace
    float pending_ws = 0;         // whitespace after the content so far
    std::uint32_t candidate = 0;  // a soft break opportunity after the line start
    std::uint32_t end = n;
    for (std::uint32_t i = start; i < n; ++i) {
      const ShapedCluster& c = cluster(i);
      if (i > start) {
        const std::uint8_t b = breaks[c.start];
        if (b == 2) {
          end = i;
          break;
        }
        if (b == 1) candidate = i;
      }
      if (c.whitespace) {
        pending_ws += c.advance;
      } else {
        width += pending_ws + c.advance;
        pending_ws = 0;
        if (width > mw + 1e-3f && candidate > start) {
          end = candidate;
          break;
        }
      }
    }
    LineData& line = next_line();
    finish_line(line, start, end, top, false);
    top = line.m.bottom();
    start = end;
  }
  if (to_end && (n == 0 || cluster(n - 1).newline)) {
    finish_line(next_line(), n, n, top, true);
  }
  return used;
}

void Layout::Impl::measure_lines() {
  width = 0;
  full_width = 0;
  for (const LineData& l : lines) {
    width = std::max(width, l.m.advance - l.m.trailing_whitespace);
    full_width = std::max(full_width, l.m.advance);
  }
  height = lines.empty() ? 0 : lines.back().m.bottom();
}

void Layout::Impl::finish_line(LineData& ld, std::uint32_t c0, std::uint32_t c1, float top,
                               bool empty_at_end) {
  ld.c0 = c0;
  ld.c1 = c1;
  LineMetrics& m = ld.m;
  auto cluster = [&](std::uint32_t i) -> const ShapedCluster& {
    return runs[flat_at(i).run].clusters[flat_at(i).cluster];
  };
  if (c0 == c1) {
    const std::size_t at = text.size();
    m.range = {at, at};
    ld.content_end = at;
  } else {
    m.range = {cluster(c0).start, cluster(c1 - 1).end};
    ld.content_end = cluster(c1 - 1).newline ? cluster(c1 - 1).start : m.range.end;
    m.hard_break = cluster(c1 - 1).newline;
  }
  m.rtl = para_level[std::min(m.range.start, text.size())] & 1;
  // Trailing whitespace.
  std::uint32_t tws = c1;
  float tw = 0;
  while (tws > c0 && cluster(tws - 1).whitespace) {
    --tws;
    tw += cluster(tws).advance;
  }
  m.trailing_whitespace = tw;
  // Segments in logical order, then visual.
  std::vector<LineSegment>& segs = ld.segments;
  segs.clear();
  for (std::uint32_t i = c0; i < c1; ++i) {
    const FlatCluster& f = flat_at(i);
    const std::uint8_t level =
        i >= tws ? static_cast<std::uint8_t>(m.rtl ? 1 : 0) : runs[f.run].level;
    if (segs.empty() || segs.back().run != f.run || segs.back().level != level) {
      segs.push_back({f.run, f.cluster, f.cluster + 1, level, 0, 0});
    } else {
      segs.back().cl1 = f.cluster + 1;
    }
    segs.back().advance += runs[f.run].clusters[f.cluster].advance;
  }
  bool reorder = false;
  for (auto& s : segs) reorder = reorder || s.level != 0;
  if (reorder && segs.size() > 1) {
    std::vector<UBiDiLevel> lv(segs.size());
    for (std::size_t k = 0; k < segs.size(); ++k) lv[k] = segs[k].level;
    std::vector<int32_t> map(segs.size());
    ubidi_reorderVisual(lv.data(), static_cast<int32_t>(segs.size()), map.data());
    std::vector<LineSegment> vis(segs.size());
    for (std::size_t k = 0; k < segs.size(); ++k) vis[k] = segs[map[k]];
    segs = std::move(vis);
  }
  float x = 0;
  for (auto& s : segs) {
    s.x = x;
    x += s.advance;
  }
  m.advance = x;
  // Vertical metrics: each run's box (its font's or its line height) centred
  // on its content, the line box spanning all of them. A box smaller than its
  // glyphs reaches less far than they do on both sides (one side may even fall
  // short of the baseline), so neither side starts from zero.
  float above = -std::numeric_limits<float>::infinity(), below = above, asc = 0, desc = 0;
  auto add_box = [&](float a, float d, float gap, float size, const std::optional<float>& lh) {
    const float box = lh ? *lh * size : a + d + gap;
    const float half = (box - (a + d)) / 2;
    above = std::max(above, a + half);
    below = std::max(below, d + half);
    asc = std::max(asc, a);
    desc = std::max(desc, d);
  };
  if (ld.segments.empty()) {
    // An empty line takes the metrics of the run before it, else the defaults.
    const ShapedRun* prev = nullptr;
    // (Only the line after a final line break is empty: the run before it is the last.)
    if (c0 > 0)
      prev = &runs.back();
    else if (!runs.empty() && !empty_at_end)
      prev = &runs[0];
    if (prev)
      add_box(prev->ascent, prev->descent, prev->gap, prev->size, styles[prev->style].line_height);
    else
      add_box(empty_ascent, empty_descent, empty_gap, empty_size, empty_line_height);
  } else {
    for (auto& s : ld.segments) {
      const ShapedRun& r = runs[s.run];
      add_box(r.ascent, r.descent, r.gap, r.size, styles[r.style].line_height);
    }
  }
  m.ascent = asc;
  m.descent = desc;
  m.top = top;
  m.line_height = std::max(0.0f, above + below);
  m.baseline = top + above;
  ld.above = above;
}

void Layout::Impl::align(Alignment a) {
  alignment = a;
  for (LineData& l : lines) {
    LineMetrics& m = l.m;
    const float content = m.advance - m.trailing_whitespace;
    const float content_left = m.rtl ? m.trailing_whitespace : 0.0f;
    float desired = 0;
    const bool to_right = (a == Alignment::End) != m.rtl;
    if (a == Alignment::Center)
      desired = (width - content) / 2;
    else if (to_right)
      desired = width - content;
    m.offset = desired - content_left;
  }
}

}  // namespace zav::text

/*
 * Loads font faces from byte blobs through FreeType and HarfBuzz, and picks faces by family,
 * weight and slant from a collection of registered fonts and, optionally, installed ones. A
 * FontBlob's bytes are shared by the Face, its HarfBuzz blob and its FreeType face. Face::load
 * reads names, style, metrics and low-code-point glyphs once, and glyph_outline converts a
 * FreeType outline into a path under the face's own mutex. FontCollection keeps families under
 * folded names, lets registered families replace installed ones, and reads the fontconfig font
 * list only the first time an unknown family is asked for. It remembers match answers until a
 * registration or alias clears them, and each query or registration takes the collection's mutex.
 */
#include "text/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zav::text {

namespace {

// Ids start at 1 and only need to be distinct, so no ordering with other memory is needed.
std::atomic<std::uint64_t> g_next_blob_id{1};

// Only ASCII letters are lowered and every other byte passes through unchanged, so lookups ignore
// case for ASCII names only.
std::string fold_name(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// English is tried first, then any language. The first call returns the length without the
// terminator. The buffer gets one extra byte for it, size comes back as the characters written,
// and the string is cut to that.
std::string read_name(hb_face_t* face, hb_ot_name_id_t id) {
  const hb_language_t langs[] = {hb_language_from_string("en", -1), HB_LANGUAGE_INVALID};
  for (hb_language_t lang : langs) {
    unsigned len = hb_ot_name_get_utf8(face, id, lang, nullptr, nullptr);
    if (len == 0) continue;
    std::string out(len + 1, '\0');
    unsigned size = len + 1;
    hb_ot_name_get_utf8(face, id, lang, &size, out.data());
    out.resize(size);
    if (!out.empty()) return out;
  }
  return {};
}

// NaN or infinity becomes 400, and anything else is clamped to 1-1000, so 1200 gives 1000.
float sanitize_weight(float w) {
  if (!std::isfinite(w)) return 400;
  return std::clamp(w, 1.0f, 1000.0f);
}

}  // namespace

// ---------------------------------------------------------------------------
// FontBlob

FontBlob FontBlob::make(std::vector<std::uint8_t> data) {
  // Every blob gets a fresh id, even when its bytes equal an earlier blob's.
  FontBlob b;
  b.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
  b.id = g_next_blob_id.fetch_add(1, std::memory_order_relaxed);
  return b;
}

FontBlob FontBlob::copy_of(std::span<const std::uint8_t> data) {
  return make(std::vector<std::uint8_t>(data.begin(), data.end()));
}

// ---------------------------------------------------------------------------
// Face

struct Face::FtState {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::mutex mutex;
  ~FtState() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

Face::~Face() {
  if (hb_font_) hb_font_destroy(hb_font_);
  if (hb_face_) hb_face_destroy(hb_face_);
}

namespace {
// HarfBuzz gets a heap copy of the shared pointer as user data, so the bytes live as long as the
// HarfBuzz blob does. Its destroy callback deletes that copy.
hb_blob_t* make_hb_blob(const FontBlob& blob) {
  auto* keep = new std::shared_ptr<const std::vector<std::uint8_t>>(blob.bytes);
  return hb_blob_create(
      reinterpret_cast<const char*>(blob.data()), static_cast<unsigned>(blob.size()),
      HB_MEMORY_MODE_READONLY, keep,
      [](void* p) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(p); });
}
}  // namespace

unsigned Face::count_faces(const FontBlob& blob) {
  // Empty blobs and blobs over 0x7fffffff bytes give 0 faces, the same limit Face::load applies.
  if (blob.size() == 0 || blob.size() > 0x7fffffffu) return 0;
  hb_blob_t* b = make_hb_blob(blob);
  unsigned n = hb_face_count(b);
  hb_blob_destroy(b);
  return n;
}

std::shared_ptr<const Face> Face::load(const FontBlob& blob, unsigned index) {
  if (blob.size() == 0 || blob.size() > 0x7fffffffu) return nullptr;
  std::shared_ptr<Face> f(new Face());
  // Kept on the face because FreeType reads a memory face in place, so the bytes must stay alive
  // as long as the face.
  f->blob_ = blob;
  f->index_ = index;
  f->ft_ = std::make_unique<FtState>();
  // Each face owns its own FreeType library instance, which FtState frees together with the face.
  if (FT_Init_FreeType(&f->ft_->library) != 0) return nullptr;
  if (FT_New_Memory_Face(f->ft_->library, blob.data(), static_cast<FT_Long>(blob.size()),
                         static_cast<FT_Long>(index), &f->ft_->face) != 0) {
    // Cleared so ~FtState does not call FT_Done_Face on a face that failed to open.
    f->ft_->face = nullptr;
    return nullptr;
  }
  // Colour fonts with bitmap strikes (CBDT, sbix) count as unscalable even when, like an
  // sbix font with CFF outlines, they carry outlines too; they are usable faces all the same
  // (glyphs without an outline draw nothing).
  FT_Face ft = f->ft_->face;
  if (!(FT_IS_SCALABLE(ft) || FT_HAS_FIXED_SIZES(ft)) || ft->num_glyphs <= 0) return nullptr;

  hb_blob_t* b = make_hb_blob(blob);
  f->hb_face_ = hb_face_create(b, index);
  hb_blob_destroy(b);
  // A face in which HarfBuzz finds no glyphs is refused even if FreeType accepted it. ~Face still
  // destroys hb_face_ on this early return.
  if (hb_face_get_glyph_count(f->hb_face_) == 0) return nullptr;
  f->hb_font_ = hb_font_create(f->hb_face_);
  hb_font_make_immutable(f->hb_font_);

  // The typographic family name (name id 16) is tried first, then the font family (id 1), then
  // FreeType's family name. A face with none of these is refused.
  f->family_ = read_name(f->hb_face_, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
  if (f->family_.empty()) f->family_ = read_name(f->hb_face_, HB_OT_NAME_ID_FONT_FAMILY);
  if (f->family_.empty() && f->ft_->face->family_name) f->family_ = f->ft_->face->family_name;
  if (f->family_.empty()) return nullptr;

  f->weight_ = sanitize_weight(hb_style_get_value(f->hb_font_, HB_STYLE_TAG_WEIGHT));
  // The face counts as italic when the italic style value exceeds 0.5 or the slant angle is more
  // than half a degree either way.
  f->italic_ = hb_style_get_value(f->hb_font_, HB_STYLE_TAG_ITALIC) > 0.5f ||
               std::fabs(hb_style_get_value(f->hb_font_, HB_STYLE_TAG_SLANT_ANGLE)) > 0.5f;
  f->fixed_pitch_ = FT_IS_FIXED_WIDTH(f->ft_->face);
  // Glyph ids below the table size are looked up once here, so glyph_for answers them without
  // HarfBuzz; 0 means no glyph.
  for (char32_t cp = 0; cp < f->ascii_glyphs_.size(); ++cp) {
    hb_codepoint_t g = 0;
    f->ascii_glyphs_[cp] = hb_font_get_nominal_glyph(f->hb_font_, cp, &g) ? g : 0;
  }

  FaceMetrics& m = f->metrics_;
  // Units per em is at least 1, so the scale in glyph_outline never divides by zero.
  m.units_per_em = static_cast<float>(std::max(1u, hb_face_get_upem(f->hb_face_)));
  hb_font_extents_t ext{};
  if (hb_font_get_h_extents(f->hb_font_, &ext)) {
    m.ascender = static_cast<float>(ext.ascender);
    m.descender = static_cast<float>(ext.descender);
    m.line_gap = static_cast<float>(ext.line_gap);
  } else {
    // Without horizontal extents, the face is taken as 80% of the em above the baseline and 20%
    // below, and line_gap keeps whatever value it had.
    m.ascender = 0.8f * m.units_per_em;
    m.descender = -0.2f * m.units_per_em;
  }
  hb_position_t v = 0;
  // Each metric falls back when it is missing or not positive. Underline size becomes 1/20 em (100
  // units at 2000 upem), underline offset 1/10 em below the baseline (any nonzero offset is kept),
  // strikeout size the underline size, x-height 0, and strikeout offset 35% of the ascender.
  m.underline_size =
      hb_ot_metrics_get_position(f->hb_font_, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &v) && v > 0
          ? static_cast<float>(v)
          : m.units_per_em / 20;
  m.underline_offset =
      hb_ot_metrics_get_position(f->hb_font_, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &v) && v != 0
          ? static_cast<float>(v)
          : -m.units_per_em / 10;
  m.strikeout_size =
      hb_ot_metrics_get_position(f->hb_font_, HB_OT_METRICS_TAG_STRIKEOUT_SIZE, &v) && v > 0
          ? static_cast<float>(v)
          : m.underline_size;
  m.x_height = hb_ot_metrics_get_position(f->hb_font_, HB_OT_METRICS_TAG_X_HEIGHT, &v) && v > 0
                   ? static_cast<float>(v)
                   : 0;
  m.strikeout_offset =
      hb_ot_metrics_get_position(f->hb_font_, HB_OT_METRICS_TAG_STRIKEOUT_OFFSET, &v) && v > 0
          ? static_cast<float>(v)
          : m.ascender * 0.35f;
  return f;
}

// Returns the same glyph id as HarfBuzz's nominal lookup, with low code points taken from the
// table; 0 when the face lacks the character.
std::uint32_t Face::glyph_for(char32_t cp) const {
  if (cp < ascii_glyphs_.size()) return ascii_glyphs_[cp];
  hb_codepoint_t g = 0;
  if (!hb_font_get_nominal_glyph(hb_font_, cp, &g)) return 0;
  return g;
}

namespace {
// Maps font units to path coordinates: x is sheared by skew times y, both are scaled, and y is
// negated. With scale 0.01 and skew 0.2, the point (100, 500) becomes (2, -5).
struct OutlineSink {
  GlyphPath* path;
  float scale, skew;
  bool open = false;
  PathPoint pt(const FT_Vector* v) const {
    const float x = static_cast<float>(v->x), y = static_cast<float>(v->y);
    return {(x + skew * y) * scale, -y * scale};
  }
};
// Each new contour first closes the one before it. open records that a contour is pending, so
// glyph_outline can close the last one, and a return of 0 lets decomposition go on.
int sink_move(const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  if (s->open) s->path->verbs.push_back(PathVerb::Close);
  s->path->verbs.push_back(PathVerb::Move);
  s->path->points.push_back(s->pt(to));
  s->open = true;
  return 0;
}
int sink_line(const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  s->path->verbs.push_back(PathVerb::Line);
  s->path->points.push_back(s->pt(to));
  return 0;
}
// FreeType's conic is a quadratic segment: one control point, then the end point. Quad takes two
// points, Cubic three, Move and Line one each.
int sink_conic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  s->path->verbs.push_back(PathVerb::Quad);
  s->path->points.push_back(s->pt(c));
  s->path->points.push_back(s->pt(to));
  return 0;
}
int sink_cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* s = static_cast<OutlineSink*>(user);
  s->path->verbs.push_back(PathVerb::Cubic);
  s->path->points.push_back(s->pt(c1));
  s->path->points.push_back(s->pt(c2));
  s->path->points.push_back(s->pt(to));
  return 0;
}
}  // namespace

// A bad size or skew, an out-of-range glyph, a failed load or a glyph that is not an outline gives
// an empty path, and a failed decompose discards any partial path. The glyph is loaded in font
// units and scaled by size/units_per_em, so size 16 at 2048 upem scales by 0.0078125.
GlyphPath Face::glyph_outline(std::uint32_t glyph, float size, float skew) const {
  GlyphPath path;
  if (!std::isfinite(size) || size <= 0 || !std::isfinite(skew)) return path;
  // Each load goes into the face's single glyph slot, so loading and decomposing must not
  // interleave with another call on the same face.
  std::lock_guard<std::mutex> lock(ft_->mutex);
  FT_Face face = ft_->face;
  if (glyph >= static_cast<std::uint32_t>(face->num_glyphs)) return path;
  if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
    return path;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return path;
  OutlineSink sink{&path, size / metrics_.units_per_em, skew};
  FT_Outline_Funcs funcs{};
  funcs.move_to = sink_move;
  funcs.line_to = sink_line;
  funcs.conic_to = sink_conic;
  funcs.cubic_to = sink_cubic;
  if (FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink) != 0) return GlyphPath{};
  if (sink.open) path.verbs.push_back(PathVerb::Close);
  return path;
}

// ---------------------------------------------------------------------------
// FontCollection

struct FontCollection::Family {
  // system marks a family found through fontconfig. Such families are left out of family_names and
  // has_family, and a registered family of the same name replaces them.
  std::string name;
  std::vector<std::shared_ptr<const Face>> faces;
  bool system = false;
};

// There is one entry for each family name fontconfig lists for a font, so a font with several
// family names gives several entries.
struct FontCollection::SystemEntry {
  std::string family;  // folded
  std::string file;
  int index = 0;
};

FontCollection::FontCollection(CollectionOptions options) : options_(options) {}
FontCollection::~FontCollection() = default;

// Faces are loaded before the lock is taken, at most 4096 per blob, and faces that fail to load
// are skipped. Returns each family name once, in the order first met. The memo is cleared because
// new faces can change any match.
std::vector<std::string> FontCollection::register_blob(const FontBlob& blob) {
  std::vector<std::shared_ptr<const Face>> faces;
  const unsigned n = Face::count_faces(blob);
  for (unsigned i = 0; i < n && i < 4096; ++i) {
    if (auto f = Face::load(blob, i)) faces.push_back(std::move(f));
  }
  std::vector<std::string> names;
  std::lock_guard<std::mutex> lock(mutex_);
  match_memo_.clear();
  for (auto& f : faces) {
    const std::string key = fold_name(f->family());
    auto it = family_index_.find(key);
    Family* fam = nullptr;
    // A face joins a registered family with the same folded name, which keeps the first face's
    // spelling. An installed family under that key is replaced whole, at the same index, so every
    // family_index_ entry stays valid.
    if (it != family_index_.end() && !families_[it->second]->system) {
      fam = families_[it->second].get();
    } else {
      auto owned = std::make_unique<Family>();
      owned->name = f->family();
      fam = owned.get();
      if (it != family_index_.end()) {
        // A registered family takes over an installed one of the same name.
        families_[it->second] = std::move(owned);
      } else {
        family_index_[key] = families_.size();
        families_.push_back(std::move(owned));
      }
    }
    fam->faces.push_back(f);
    if (std::find(names.begin(), names.end(), fam->name) == names.end()) names.push_back(fam->name);
  }
  return names;
}

// Both names are folded, and a new alias for a name replaces the earlier one. An alias to a family
// not yet known is kept, and it resolves once that family appears.
void FontCollection::add_family_alias(std::string alias, std::string family) {
  std::lock_guard<std::mutex> lock(mutex_);
  match_memo_.clear();
  aliases_[fold_name(alias)] = fold_name(family);
}

std::vector<std::string> FontCollection::family_names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (auto& f : families_) {
    if (!f->system) out.push_back(f->name);
  }
  return out;
}

// Checks the name itself, then its alias target. Installed families do not count, and fontconfig
// is never asked.
bool FontCollection::has_family(std::string_view family) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string key = fold_name(family);
  auto it = family_index_.find(key);
  if (it != family_index_.end() && !families_[it->second]->system) return true;
  if (auto a = aliases_.find(key); a != aliases_.end()) it = family_index_.find(a->second);
  return it != family_index_.end() && !families_[it->second]->system;
}

// Faces of installed families loaded so far are counted too.
std::size_t FontCollection::face_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (auto& f : families_) n += f->faces.size();
  return n;
}

// The whole installed list is read once per collection. system_listed_ is set first, so a failed
// listing is never retried. A font with no index entry is taken as index 0.
void FontCollection::load_system_list_locked() {
  if (system_listed_) return;
  system_listed_ = true;
  FcPattern* pat = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_FONTFORMAT, nullptr);
  FcFontSet* set = FcFontList(nullptr, pat, os);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      FcChar8* fam = nullptr;
      int index = 0;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
      FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
      for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &fam) == FcResultMatch; ++k) {
        system_entries_.push_back({fold_name(reinterpret_cast<const char*>(fam)),
                                   reinterpret_cast<const char*>(file), index});
      }
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
}

namespace {
// Cached by file and index, such as a key ending in #2 for index 2. Failures are cached as null,
// so an unreadable file is not read again. A negative index loads face 0 but keeps its own key.
std::shared_ptr<const Face> load_file_face(
    const std::string& file, int index,
    std::unordered_map<std::string, std::shared_ptr<const Face>>& cache) {
  const std::string key = file + "#" + std::to_string(index);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::shared_ptr<const Face> face;
  std::ifstream in(file, std::ios::binary);
  if (in) {
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    face = Face::load(FontBlob::make(std::move(bytes)), static_cast<unsigned>(std::max(0, index)));
  }
  cache[key] = face;
  return face;
}
}  // namespace

// The caller holds mutex_. The lookup order is: a registered family of the exact name, then the
// alias target (registered, or installed and already loaded), then installed fonts under that key
// read from disk when system fonts are enabled.
FontCollection::Family* FontCollection::find_family_locked(std::string_view name) {
  std::string key = fold_name(name);
  // A family of that very name wins over an alias of the same name.
  if (auto it = family_index_.find(key);
      it != family_index_.end() && !families_[it->second]->system)
    return families_[it->second].get();
  if (auto a = aliases_.find(key); a != aliases_.end()) key = a->second;
  if (auto it = family_index_.find(key); it != family_index_.end())
    return families_[it->second].get();
  // An empty name never reaches fontconfig, and a name already known to be missing is not searched
  // again.
  if (!options_.system_fonts || key.empty() || system_family_missing_.count(key)) return nullptr;
  load_system_list_locked();
  auto fam = std::make_unique<Family>();
  fam->system = true;
  for (const SystemEntry& e : system_entries_) {
    if (e.family != key) continue;
    if (auto f = load_file_face(e.file, e.index, system_loaded_)) {
      // The family takes the name as it was asked for, which may be the alias rather than the
      // folded key it is stored under.
      if (fam->name.empty()) fam->name = std::string(name);
      fam->faces.push_back(f);
    }
  }
  if (fam->faces.empty()) {
    // At most 1024 missing names are remembered; past that, a miss is searched again on every
    // call.
    if (system_family_missing_.size() < 1024) system_family_missing_[key] = true;
    return nullptr;
  }
  family_index_[key] = families_.size();
  families_.push_back(std::move(fam));
  return families_.back().get();
}

// Faces whose italic flag matches are preferred, and all faces are used when none match. Asking
// 450 with faces 300, 500 and 700 picks 500, the lightest in 450-500. Asking 600 with 300 and 500
// finds nothing at or above 600, so it takes the heaviest below, 500. On equal weights the first
// face in the pool wins.
std::shared_ptr<const Face> FontCollection::match_locked(Family& fam, float weight, bool italic) {
  if (fam.faces.empty()) return nullptr;
  weight = sanitize_weight(weight);
  std::vector<const std::shared_ptr<const Face>*> pool;
  for (auto& f : fam.faces) {
    if (f->italic() == italic) pool.push_back(&f);
  }
  if (pool.empty()) {
    for (auto& f : fam.faces) pool.push_back(&f);
  }
  // CSS font matching: exact weight; between 400 and 500 look up to 500 first,
  // then down, then up; below 400 look down first; above 500 look up first.
  auto best_in = [&](auto pred, bool prefer_low) -> const std::shared_ptr<const Face>* {
    const std::shared_ptr<const Face>* best = nullptr;
    for (auto* f : pool) {
      const float w = (*f)->weight();
      if (!pred(w)) continue;
      if (!best || (prefer_low ? w < (*best)->weight() : w > (*best)->weight())) best = f;
    }
    return best;
  };
  const std::shared_ptr<const Face>* pick = nullptr;
  if (weight >= 400 && weight <= 500) {
    pick = best_in([&](float w) { return w >= weight && w <= 500; }, true);
    if (!pick) pick = best_in([&](float w) { return w < weight; }, false);
    if (!pick) pick = best_in([&](float w) { return w > 500; }, true);
  } else if (weight < 400) {
    pick = best_in([&](float w) { return w <= weight; }, false);
    if (!pick) pick = best_in([&](float w) { return w > weight; }, true);
  } else {
    pick = best_in([&](float w) { return w >= weight; }, true);
    if (!pick) pick = best_in([&](float w) { return w < weight; }, false);
  }
  return pick ? *pick : *pool.front();
}

std::shared_ptr<const Face> FontCollection::match(std::string_view family, float weight,
                                                  bool italic) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Answers are remembered until the families or aliases change: text asks for the same few
  // families over and over. (Installed families found on the way are added for good, so
  // they do not change an earlier answer.)
  MatchKey key{std::string(family), std::bit_cast<std::uint32_t>(weight), italic};
  if (auto it = match_memo_.find(key); it != match_memo_.end()) return it->second;
  Family* fam = find_family_locked(family);
  auto face = fam ? match_locked(*fam, weight, italic) : nullptr;
  // When the memo reaches kMatchMemoLimit it is dropped whole, not trimmed.
  if (match_memo_.size() >= kMatchMemoLimit) match_memo_.clear();
  match_memo_.emplace(std::move(key), face);
  return face;
}

std::shared_ptr<const Face> FontCollection::any_face(float weight, bool italic) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& fam : families_) {
    if (!fam->system) return match_locked(*fam, weight, italic);
  }
  // Reached only when no registered family exists; then only the first installed family loaded so
  // far is tried.
  for (auto& fam : families_) return match_locked(*fam, weight, italic);
  return nullptr;
}

// Registered families are tried in order: the best style match if it has cp, else any face of that
// family that does. Installed fonts are then searched per block of 128 code points; U+0627 falls
// in block 12.
std::shared_ptr<const Face> FontCollection::fallback_for(char32_t cp, float weight, bool italic) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& fam : families_) {
    if (fam->system) continue;
    auto face = match_locked(*fam, weight, italic);
    if (face && face->has_char(cp)) return face;
    for (auto& f : fam->faces) {
      if (f->has_char(cp)) return f;
    }
  }
  if (!options_.system_fonts) return nullptr;
  FallbackBlock& block = system_fallback_blocks_[cp >> 7];
  for (const auto& f : block.faces) {
    if (f->has_char(cp)) return f;
  }
  // After three fontconfig misses in a block, other characters in that block no longer query
  // fontconfig either.
  if (block.misses >= 3) return nullptr;
  std::shared_ptr<const Face> found;
  FcPattern* pat = FcPatternCreate();
  FcCharSet* cs = FcCharSetCreate();
  FcCharSetAddChar(cs, cp);
  FcPatternAddCharSet(pat, FC_CHARSET, cs);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  if (FcPattern* m = FcFontMatch(nullptr, pat, &result)) {
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(m, FC_INDEX, 0, &index);
      auto f = load_file_face(reinterpret_cast<const char*>(file), index, system_loaded_);
      // A fontconfig answer is kept only if the loaded face really maps cp.
      if (f && f->has_char(cp)) found = f;
    }
    FcPatternDestroy(m);
  }
  FcCharSetDestroy(cs);
  FcPatternDestroy(pat);
  if (found) {
    // A block remembers at most 16 faces. A found face is cached by file but never joins
    // families_.
    if (block.faces.size() < 16) block.faces.push_back(found);
  } else {
    ++block.misses;
  }
  return found;
}

}  // namespace zav::text

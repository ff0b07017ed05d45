// Font files, faces and font collections.
//
// A FontCollection parses font files handed over as bytes (TrueType, OpenType
// and collections), groups their faces by typographic family, matches weight
// and style the way CSS does, and finds fallback faces for characters a family
// lacks. Optionally it also sees the fonts installed on the machine
// (enumerated through fontconfig, parsed lazily on first use).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct hb_font_t;
struct hb_face_t;

namespace zav::text {

// A shared, immutable font file plus a process-unique id.
struct FontBlob {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::uint64_t id = 0;

  static FontBlob make(std::vector<std::uint8_t> data);
  static FontBlob copy_of(std::span<const std::uint8_t> data);
  std::size_t size() const { return bytes ? bytes->size() : 0; }
  const std::uint8_t* data() const { return bytes ? bytes->data() : nullptr; }
};

// Outline of one glyph in logical pixels, y pointing down, origin at the pen
// position on the baseline.
struct PathPoint {
  float x = 0, y = 0;
};
enum class PathVerb : std::uint8_t { Move, Line, Quad, Cubic, Close };
struct GlyphPath {
  std::vector<PathVerb> verbs;
  std::vector<PathPoint> points;  // 1 per Move/Line, 2 per Quad, 3 per Cubic, 0 per Close
  bool empty() const { return verbs.empty(); }
};

// Metrics of a face in font units (y up, descender negative).
struct FaceMetrics {
  float units_per_em = 1000;
  float ascender = 800;
  float descender = -200;
  float line_gap = 0;
  float underline_offset = -100;  // top of the underline, y up
  float underline_size = 50;
  float strikeout_offset = 300;
  float strikeout_size = 50;
  float x_height = 0;  // 0 when the font does not give it
};

// One parsed face of a font file. Immutable once made; safe to share between
// threads (outline extraction serialises on the face's own lock).
class Face {
 public:
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  const std::string& family() const { return family_; }
  float weight() const { return weight_; }
  bool italic() const { return italic_; }
  bool fixed_pitch() const { return fixed_pitch_; }
  const FontBlob& blob() const { return blob_; }
  unsigned index() const { return index_; }
  const FaceMetrics& metrics() const { return metrics_; }
  hb_font_t* hb_font() const { return hb_font_; }

  // Glyph id of a character, or 0 when the face has none.
  std::uint32_t glyph_for(char32_t cp) const;
  bool has_char(char32_t cp) const { return glyph_for(cp) != 0; }
  // The glyph's outline at `size` logical pixels per em; `skew` shears it
  // (x += skew * height above the baseline) for synthetic italics.
  GlyphPath glyph_outline(std::uint32_t glyph, float size, float skew = 0) const;

  // Parses face `index` of the blob; nullptr when it is not a usable face.
  static std::shared_ptr<const Face> load(const FontBlob& blob, unsigned index);
  // Number of faces in the data (1 for a plain font file, 0 when unrecognised).
  static unsigned count_faces(const FontBlob& blob);

 private:
  Face() = default;
  struct FtState;
  FontBlob blob_;
  unsigned index_ = 0;
  std::string family_;
  float weight_ = 400;
  bool italic_ = false;
  bool fixed_pitch_ = false;
  FaceMetrics metrics_;
  hb_face_t* hb_face_ = nullptr;
  hb_font_t* hb_font_ = nullptr;
  std::unique_ptr<FtState> ft_;
  std::array<std::uint32_t, 128> ascii_glyphs_{};  // glyph_for of the ASCII characters
};

struct CollectionOptions {
  bool system_fonts = false;  // also use the fonts installed on the machine
};

// A set of faces grouped by family. All methods are safe to call from several
// threads (one internal lock); the faces handed out are immutable.
class FontCollection {
 public:
  explicit FontCollection(CollectionOptions options = {});
  ~FontCollection();
  FontCollection(const FontCollection&) = delete;
  FontCollection& operator=(const FontCollection&) = delete;

  // Parses every face of the blob and adds it. Returns the family names found
  // in it, each once, in the order of the faces; empty when no face is usable.
  std::vector<std::string> register_blob(const FontBlob& blob);
  // Lets `alias` name the family `family` as well (for lookups only).
  void add_family_alias(std::string alias, std::string family);

  // Families of registered fonts, in registration order.
  std::vector<std::string> family_names() const;
  bool has_family(std::string_view family) const;
  bool system_fonts() const { return options_.system_fonts; }
  std::size_t face_count() const;

  // The face of `family` that best matches weight and style (CSS font
  // matching), or nullptr when the collection has no such family.
  std::shared_ptr<const Face> match(std::string_view family, float weight, bool italic);
  // A face holding `cp`, looked up in the registered families in registration
  // order, then (when enabled) among the installed fonts; nullptr when none has it.
  std::shared_ptr<const Face> fallback_for(char32_t cp, float weight, bool italic);
  // Any face at all (the first registered one), for text with no usable family.
  std::shared_ptr<const Face> any_face(float weight, bool italic);

 private:
  struct Family;
  struct SystemEntry;
  Family* find_family_locked(std::string_view name);
  std::shared_ptr<const Face> match_locked(Family& fam, float weight, bool italic);
  void load_system_list_locked();

  CollectionOptions options_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Family>> families_;
  std::unordered_map<std::string, std::size_t> family_index_;  // folded name -> position
  std::unordered_map<std::string, std::string> aliases_;       // folded alias -> folded name
  std::vector<SystemEntry> system_entries_;
  bool system_listed_ = false;
  // Installed-font fallback, remembered per block of 128 code points: the
  // faces found so far, and how many look-ups found nothing (after a few the
  // block is taken as uncovered, so text in a script no font has stays fast).
  struct FallbackBlock {
    std::vector<std::shared_ptr<const Face>> faces;
    int misses = 0;
  };
  std::unordered_map<char32_t, FallbackBlock> system_fallback_blocks_;
  std::unordered_map<std::string, bool> system_family_missing_;
  struct MatchKey {
    std::string family;
    std::uint32_t weight_bits;
    bool italic;
    bool operator==(const MatchKey&) const = default;
  };
  struct MatchKeyHash {
    std::size_t operator()(const MatchKey& k) const noexcept {
      return std::hash<std::string>{}(k.family) ^ (std::size_t(k.weight_bits) << 1) ^
             std::size_t(k.italic);
    }
  };
  static constexpr std::size_t kMatchMemoLimit = 1024;
  std::unordered_map<MatchKey, std::shared_ptr<const Face>, MatchKeyHash> match_memo_;
  std::unordered_map<std::string, std::shared_ptr<const Face>> system_loaded_;
};

// The faces compiled into the library, in their fixed order: Roboto Regular,
// Roboto Medium, Noto Sans Arabic Regular, Hack Regular.
struct BuiltinFont {
  std::string_view name;  // file stem, e.g. "Roboto-Regular"
  std::span<const std::uint8_t> data;
};
std::span<const BuiltinFont> builtin_fonts();
// The family name the monospace built-in face also answers to.
inline constexpr std::string_view kMonospaceAlias = "Hack Nerd Font Mono";
inline constexpr std::string_view kMonospaceFamily = "Hack";
// Adds the aliases the built-in faces answer to.
void add_builtin_aliases(FontCollection& collection);
// Registers fresh copies of the built-in faces (plus their aliases).
void register_builtin_fonts(FontCollection& collection);

}  // namespace zav::text

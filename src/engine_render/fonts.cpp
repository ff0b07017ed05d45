/*
 * Keeps the process-wide font registry and lets each consumer catch up with it. register_font
 * reads the family names in a throwaway collection first. It then takes REGISTERED's lock, appends
 * a new file and its new names (taking FAMILIES' lock inside), and bumps GENERATION. A consumer
 * calls FontSync::start once to take every file, then polls catch_up. catch_up does nothing while
 * the generation is unchanged, rebuilds from every file when the system-fonts switch flipped, and
 * otherwise adds only the files past the count it has already taken.
 */
#include "engine_render/fonts.h"

#include <algorithm>
#include <array>

namespace engine_render::fonts {

Guarded<std::vector<Blob>> REGISTERED;
Guarded<std::vector<std::string>> FAMILIES;
std::atomic<std::uint64_t> GENERATION{0};
std::atomic<bool> SYSTEM_FONTS{false};

namespace detail {
void (*catch_up_hook)() = nullptr;
}

std::string NoFontFacesFound::message() const {
  return "no font faces found in " + std::to_string(length) +
         " bytes of data -- expected a TrueType/OpenType font or collection";
}

RegisterResult register_font(std::vector<std::uint8_t> data) {
  const std::uint64_t length = data.size();
  Blob blob = Blob::make(std::move(data));

  // Learn the family names in a private collection, before any lock is taken.
  std::vector<std::string> names;
  {
    zav::text::FontCollection probe(zav::text::CollectionOptions{.system_fonts = false});
    // Parsing runs here, with no lock held, so a slow or failing parse never blocks other
    // registrations or readers.
    for (std::string& name : probe.register_blob(blob)) {
      if (name.empty()) continue;
      // Only adjacent repeats are dropped: faces named A, A, B, A give A, B, A. The later repeats
      // are filtered against FAMILIES below.
      if (names.empty() || names.back() != name) names.push_back(std::move(name));
    }
  }
  // An empty list means no face had a usable family name. `length` was taken before the bytes
  // moved into the blob.
  if (names.empty()) return NoFontFacesFound{length};

  std::lock_guard<std::mutex> registered(REGISTERED.mutex);
  // The byte-for-byte comparison runs under the lock, so two threads registering the same bytes
  // add one file; the second gets the names back with no generation change.
  for (const Blob& known : REGISTERED.value) {
    if (known.size() == blob.size() &&
        std::equal(known.bytes->begin(), known.bytes->end(), blob.bytes->begin()))
      return names;
  }
  REGISTERED.value.push_back(blob);
  {
    std::lock_guard<std::mutex> families(FAMILIES.mutex);
    for (const std::string& name : names) {
      if (std::find(FAMILIES.value.begin(), FAMILIES.value.end(), name) == FAMILIES.value.end())
        FAMILIES.value.push_back(name);
    }
    // The bump happens while REGISTERED's lock is still held, so registered_since, which reads the
    // generation under that lock, never pairs a new count with an old generation.
    GENERATION.fetch_add(1, std::memory_order_seq_cst);
  }
  return names;
}

RegisteredSince registered_since(std::size_t count) {
  std::lock_guard<std::mutex> lock(REGISTERED.mutex);
  RegisteredSince out;
  out.generation = GENERATION.load(std::memory_order_acquire);
  out.total = REGISTERED.value.size();
  // A count at or past the total leaves `blobs` empty: count 3 with total 3 gives none.
  if (count < out.total)
    out.blobs.assign(REGISTERED.value.begin() + static_cast<std::ptrdiff_t>(count),
                     REGISTERED.value.end());
  return out;
}

std::vector<std::string> fallback_families() {
  std::lock_guard<std::mutex> lock(FAMILIES.mutex);
  return FAMILIES.value;
}

std::pair<std::uint64_t, std::vector<std::vector<std::uint8_t>>> all_fonts() {
  RegisteredSince snapshot = registered_since(0);
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(builtin_faces().size() + snapshot.blobs.size());
  // The built-in faces come first and the registered files after, each copied into a fresh byte
  // vector.
  for (const BuiltinFace& f : builtin_faces()) out.emplace_back(f.data.begin(), f.data.end());
  for (const Blob& b : snapshot.blobs) out.emplace_back(b.bytes->begin(), b.bytes->end());
  return {snapshot.generation, std::move(out)};
}

std::uint64_t generation() { return GENERATION.load(std::memory_order_acquire); }
bool system_fonts() { return SYSTEM_FONTS.load(std::memory_order_acquire); }

void set_system_fonts(bool enabled) {
  // exchange returns the old value, so only an actual flip bumps the generation; setting the same
  // value twice leaves consumers idle.
  if (SYSTEM_FONTS.exchange(enabled, std::memory_order_seq_cst) != enabled)
    GENERATION.fetch_add(1, std::memory_order_seq_cst);
}

std::span<const BuiltinFace> builtin_faces() {
  // The static initialiser runs once; rows take entries 0 to 3 of zav::text::builtin_fonts in that
  // order.
  static const std::array<BuiltinFace, 4> faces = [] {
    auto data = zav::text::builtin_fonts();
    return std::array<BuiltinFace, 4>{{
        {"Roboto", "Regular", 400, data[0].data},
        {"Roboto", "Medium", 500, data[1].data},
        {"Noto Sans Arabic", "Regular", 400, data[2].data},
        {MONOSPACE_FAMILY, "Regular", 400, data[3].data},
    }};
  }();
  return faces;
}

std::vector<Blob> builtin_blobs() {
  // Made once: every renderer shares the same blobs (and so their ids and cached outlines).
  static const std::vector<Blob> blobs = [] {
    std::vector<Blob> out;
    for (const BuiltinFace& f : builtin_faces()) out.push_back(Blob::copy_of(f.data));
    return out;
  }();
  return blobs;
}

std::unique_ptr<zav::text::FontCollection> make_collection(const std::vector<Blob>& builtins,
                                                           const std::vector<Blob>& registered,
                                                           bool system) {
  auto c = std::make_unique<zav::text::FontCollection>(
      zav::text::CollectionOptions{.system_fonts = system});
  // Built-ins go in first, then the built-in aliases, then registered files in registration order.
  for (const Blob& b : builtins) c->register_blob(b);
  zav::text::add_builtin_aliases(*c);
  for (const Blob& b : registered) c->register_blob(b);
  return c;
}

std::pair<FontSync, std::vector<Blob>> FontSync::start() {
  FontSync s;
  // The generation is read before the list. A registration landing in between is already in
  // `count_taken_`, and the counter has moved past `generation_seen_`, so the next catch_up
  // returns an empty Add rather than missing anything.
  s.generation_seen_ = generation();
  s.system_flag_ = system_fonts();
  RegisteredSince r = registered_since(0);
  s.count_taken_ = r.total;
  return {s, std::move(r.blobs)};
}

FontSync::Update FontSync::catch_up() {
  Update u;
  const std::uint64_t seen = generation();
  if (seen == generation_seen_) return u;
  const bool sw = system_fonts();
  // The hook runs between the switch read and the list read.
  if (detail::catch_up_hook) detail::catch_up_hook();
  // A flipped switch invalidates the whole set, so every registered file is handed over and the
  // count restarts from the total.
  if (sw != system_flag_) {
    RegisteredSince r = registered_since(0);
    u.action = Action::Rebuild;
    u.blobs = std::move(r.blobs);
    count_taken_ = r.total;
    system_flag_ = sw;
  } else {
    RegisteredSince r = registered_since(count_taken_);
    u.action = Action::Add;
    u.blobs = std::move(r.blobs);
    // The list only grows, so r.total is never below count_taken_; max keeps the count from ever
    // moving back.
    count_taken_ = std::max(count_taken_, r.total);
  }
  u.system_fonts = system_flag_;
  // Remember the generation read before the switch: anything that changed
  // after that read (a switch toggled in between, say) moves the counter past
  // it, so the next call catches up again instead of missing the change.
  generation_seen_ = seen;
  return u;
}

}  // namespace engine_render::fonts

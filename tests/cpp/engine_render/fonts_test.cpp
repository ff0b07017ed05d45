// The registry is process-wide, so these tests are written against deltas of
// the generation and registered count; the first one checks the state of a
// fresh process when it runs first (as it does when the binary runs whole or
// one test at a time).
#include "engine_render/fonts.h"

#include <gtest/gtest.h>

#include <thread>

#include "../text/test_fonts.h"

namespace engine_render::fonts {
namespace {

std::vector<std::uint8_t> builtin_bytes(size_t i) {
  auto d = builtin_faces()[i].data;
  return {d.begin(), d.end()};
}

std::vector<std::string> names_of(const RegisterResult& r) {
  auto* names = std::get_if<std::vector<std::string>>(&r);
  return names ? *names : std::vector<std::string>{};
}

TEST(FontRegistry, FreshProcessState) {
  if (generation() != 0) GTEST_SKIP() << "registry already used in this process";
  EXPECT_FALSE(system_fonts());
  EXPECT_TRUE(fallback_families().empty());
  const RegisteredSince r = registered_since(0);
  EXPECT_EQ(r.total, 0u);
  EXPECT_TRUE(r.blobs.empty());
  set_system_fonts(false);  // already off: nothing changes
  EXPECT_EQ(generation(), 0u);
  auto [gen, all] = all_fonts();
  EXPECT_EQ(gen, 0u);
  ASSERT_EQ(all.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(all[i], builtin_bytes(i));
}

TEST(FontRegistry, BuiltinFacesTable) {
  auto faces = builtin_faces();
  ASSERT_EQ(faces.size(), 4u);
  EXPECT_EQ(faces[0].family, "Roboto");
  EXPECT_EQ(faces[1].weight, 500);
  EXPECT_EQ(faces[2].family, "Noto Sans Arabic");
  EXPECT_EQ(faces[3].family, "Hack Nerd Font Mono");
  // A collection made for a renderer answers to every built-in family and
  // picks the right face for each weight.
  auto c = make_collection(builtin_blobs(), {}, false);
  EXPECT_EQ(c->match("Roboto", 400, false)->weight(), 400);
  EXPECT_EQ(c->match("Roboto", 500, false)->weight(), 500);
  EXPECT_TRUE(c->match("Noto Sans Arabic", 400, false));
  auto mono = c->match(MONOSPACE_FAMILY, 400, false);
  ASSERT_TRUE(mono);
  EXPECT_TRUE(mono->fixed_pitch());
  // Every call hands out the same blobs, so renderers share their cached outlines.
  EXPECT_EQ(builtin_blobs()[0].id, builtin_blobs()[0].id);
  EXPECT_EQ(builtin_blobs()[0].bytes, builtin_blobs()[0].bytes);
}

TEST(FontRegistry, RejectsDataWithoutFaces) {
  const std::uint64_t gen = generation();
  const size_t total = registered_since(0).total;
  struct Case {
    std::vector<std::uint8_t> data;
    const char* message;
  } cases[] = {
      {{},
       "no font faces found in 0 bytes of data -- expected a TrueType/OpenType font or collection"},
      {{'P', 'K', 3, 4, 0},
       "no font faces found in 5 bytes of data -- expected a TrueType/OpenType font or collection"},
  };
  for (auto& c : cases) {
    RegisterResult r = register_font(c.data);
    auto* err = std::get_if<NoFontFacesFound>(&r);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->length, c.data.size());
    EXPECT_EQ(err->message(), c.message);
  }
  EXPECT_EQ(generation(), gen);
  EXPECT_EQ(registered_since(0).total, total);
}

TEST(FontRegistry, RegistersOnceAndKeepsFamiliesUnique) {
  // Roboto Medium's bytes as a registered font: typographic family "Roboto".
  const std::uint64_t gen = generation();
  const size_t total = registered_since(0).total;
  EXPECT_EQ(names_of(register_font(builtin_bytes(1))), std::vector<std::string>{"Roboto"});
  EXPECT_EQ(generation(), gen + 1);
  EXPECT_EQ(names_of(register_font(builtin_bytes(1))), std::vector<std::string>{"Roboto"});
  EXPECT_EQ(generation(), gen + 1);  // same bytes: nothing changes
  // Another file of the same family adds the file but no family name.
  EXPECT_EQ(names_of(register_font(builtin_bytes(0))), std::vector<std::string>{"Roboto"});
  EXPECT_EQ(generation(), gen + 2);
  const RegisteredSince r = registered_since(total);
  EXPECT_EQ(r.total, total + 2);
  ASSERT_EQ(r.blobs.size(), 2u);
  EXPECT_EQ(*r.blobs[0].bytes, builtin_bytes(1));
  EXPECT_NE(r.blobs[0].id, r.blobs[1].id);
  auto fams = fallback_families();
  EXPECT_EQ(std::count(fams.begin(), fams.end(), "Roboto"), 1);
  // Past the end: no blobs, current generation and total.
  const RegisteredSince end = registered_since(r.total + 5);
  EXPECT_TRUE(end.blobs.empty());
  EXPECT_EQ(end.total, r.total);
  EXPECT_EQ(end.generation, generation());
  EXPECT_TRUE(registered_since(r.total).blobs.empty());
  auto [g, all] = all_fonts();
  EXPECT_EQ(g, generation());
  EXPECT_EQ(all.size(), 4 + r.total);
}

TEST(FontRegistry, CollectionFileGivesEveryFamily) {
  auto hack = builtin_bytes(3);
  auto arabic = builtin_bytes(2);
  auto ttc = zav::text::testing::make_collection({arabic, hack});
  EXPECT_EQ(names_of(register_font(ttc)), (std::vector<std::string>{"Noto Sans Arabic", "Hack"}));
  auto fams = fallback_families();
  EXPECT_NE(std::find(fams.begin(), fams.end(), "Hack"), fams.end());
  EXPECT_NE(std::find(fams.begin(), fams.end(), "Noto Sans Arabic"), fams.end());
}

TEST(FontRegistry, SwitchRaisesTheGenerationOnlyOnChange) {
  const std::uint64_t gen = generation();
  const bool was = system_fonts();
  set_system_fonts(!was);
  set_system_fonts(!was);
  EXPECT_EQ(generation(), gen + 1);
  EXPECT_EQ(system_fonts(), !was);
  set_system_fonts(was);
  EXPECT_EQ(generation(), gen + 2);
}

TEST(FontSync, AddsNewFilesOrRebuildsOnASwitchChange) {
  auto [sync, initial] = FontSync::start();
  EXPECT_EQ(sync.count_taken(), initial.size());
  EXPECT_EQ(sync.catch_up().action, FontSync::Action::None);

  auto data = zav::text::testing::read_file(zav::text::testing::kDevanagariFont);
  if (data.empty())
    data = zav::text::testing::make_collection({builtin_bytes(0), builtin_bytes(3)});
  ASSERT_FALSE(names_of(register_font(data)).empty());
  FontSync::Update u = sync.catch_up();
  if (u.action == FontSync::Action::Add && u.blobs.empty())
    u = sync.catch_up();  // already had the file
  EXPECT_NE(u.action, FontSync::Action::None);
  EXPECT_EQ(sync.catch_up().action, FontSync::Action::None);

  // Toggling twice returns to the same switch: only new files are taken in.
  const bool was = system_fonts();
  set_system_fonts(!was);
  set_system_fonts(was);
  u = sync.catch_up();
  EXPECT_EQ(u.action, FontSync::Action::Add);
  EXPECT_TRUE(u.blobs.empty());
  EXPECT_EQ(sync.catch_up().action, FontSync::Action::None);

  set_system_fonts(!was);
  u = sync.catch_up();
  EXPECT_EQ(u.action, FontSync::Action::Rebuild);
  EXPECT_EQ(u.system_fonts, !was);
  EXPECT_EQ(u.blobs.size(), registered_since(0).total);
  set_system_fonts(was);
  sync.catch_up();
}

TEST(FontSync, SwitchToggledDuringCatchUpIsNotLost) {
  auto [sync, initial] = FontSync::start();
  const bool was = system_fonts();
  set_system_fonts(!was);
  // The switch flips back after catch_up has read it but before it reads the list.
  detail::catch_up_hook = [] { set_system_fonts(!system_fonts()); };
  FontSync::Update u = sync.catch_up();
  detail::catch_up_hook = nullptr;
  EXPECT_EQ(u.action, FontSync::Action::Rebuild);
  EXPECT_EQ(sync.system_flag(), !was);
  // The consumer's set follows the old value; the next call must notice.
  u = sync.catch_up();
  EXPECT_EQ(u.action, FontSync::Action::Rebuild);
  EXPECT_EQ(sync.system_flag(), was);
  EXPECT_EQ(system_fonts(), was);
}

TEST(FontRegistry, ConcurrentRegistrationsAndReaders) {
  const size_t total0 = registered_since(0).total;
  const std::uint64_t gen0 = generation();
  // Distinct files: the built-in faces with one padding byte of varying value.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < 2; ++k) {
        auto bytes = builtin_bytes(t == 3 ? 2 : t);
        bytes.push_back(static_cast<std::uint8_t>(100 + t * 2 + k));
        register_font(std::move(bytes));
      }
    });
  }
  threads.emplace_back([] {
    size_t last = 0;
    for (int i = 0; i < 200; ++i) {
      const RegisteredSince r = registered_since(0);
      EXPECT_GE(r.total, last);
      EXPECT_EQ(r.blobs.size(), r.total);
      last = r.total;
      (void)fallback_families();
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(registered_since(0).total, total0 + 8);
  EXPECT_EQ(generation(), gen0 + 8);
}

}  // namespace
}  // namespace engine_render::fonts

/*
 * Exercises the zav::gpu layer through Google Test: each fixture test gets a fresh device with
 * every feature, records commands on encoders, submits them on the device's queue and checks
 * texture pixels, read-back bytes and the exact text of each error. Uncaptured errors pile up in
 * the fixture's `errors` vector. Tests clear that vector before each case, because resources made
 * earlier may already have reported something. Map callbacks and work-done callbacks fire only
 * during `device.poll`, so a read-back always runs map, then poll, then get_mapped_range, then
 * unmap. Most tests walk a table of cases, each run in isolation and named with SCOPED_TRACE so a
 * failure points at its row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <cstring>
#include <thread>

#include "gpu/gpu.h"

using namespace zav::gpu;

namespace {

// Each test gets its own Instance, adapter and device, so no error, loss or error scope carries
// over from one test to the next.
struct Fixture : ::testing::Test {
  Device device;
  Queue queue;
  // Holds uncaptured errors in the order the device reports them. Errors caught by an open error
  // scope never reach it, which is how several tests check that a scope took an error.
  std::vector<Error> errors;

  // A failed ASSERT here ends SetUp, and Google Test then skips the test body, so the body can
  // assume a working device and queue.
  void SetUp() override {
    auto adapter = Instance().request_adapter();
    ASSERT_TRUE(adapter);
    auto d = adapter->request_device({"test device", Feature::All, {}});
    ASSERT_TRUE(d);
    device = *d;
    queue = device.queue();
    // From here on, any error that no open scope catches is appended to `errors`. The lambda
    // captures `this`, and the fixture owns the device, so the vector outlives every call to the
    // callback.
    device.set_uncaptured_error_callback([this](const Error& e) { errors.push_back(e); });
  }

  // One mip level, one sample and depth 1, the only shape the library accepts. The usage covers
  // copies both ways, rendering and sampling, so the result can serve as source, destination,
  // attachment or binding. Every texture made here is labelled "t", which is the name that appears
  // in messages such as `texture "t" is destroyed`.
  Texture make_texture(uint32_t w, uint32_t h, TextureFormat f = TextureFormat::Rgba8Unorm) {
    return device.create_texture({"t",
                                  {w, h, 1},
                                  1,
                                  1,
                                  f,
                                  TextureUsage::CopySrc | TextureUsage::CopyDst |
                                      TextureUsage::RenderAttachment |
                                      TextureUsage::TextureBinding});
  }
  // MAP_READ paired with COPY_DST is the only combination the library allows for MAP_READ, as
  // UnsupportedRequestsAreValidationErrors checks. The label "readback" is the name the map and
  // submit errors use.
  Buffer readback(uint64_t size) {
    return device.create_buffer({"readback", size, BufferUsage::MapRead | BufferUsage::CopyDst});
  }
  // Records on a fresh encoder labelled "enc" and finishes it: `problem` is the one error
  // finishing reports, empty for none.
  void expect_recorded(const std::function<void(CommandEncoder&)>& record,
                       const std::string& problem) {
    // Clearing first means that the check below counts only what this recording and finish
    // produced.
    errors.clear();
    auto enc = device.create_command_encoder("enc");
    record(enc);
    // An invalid encoder reports its first problem only when finish is called. The command buffer
    // is never submitted, so the expected case yields exactly one error and not a second one from
    // the submit.
    enc.finish();
    if (problem.empty()) {
      // Google Test evaluates the streamed message only when the check fails, that is, when
      // `errors` has something in it, so `errors[0]` is in range whenever it is read.
      EXPECT_TRUE(errors.empty()) << errors[0].message;
      return;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].type, ErrorType::Validation);
    EXPECT_EQ(errors[0].message, "the command encoder \"enc\" is invalid: " + problem);
  }
  // Maps a buffer, polls until the callback fired and returns its bytes.
  std::vector<uint8_t> read_all(const Buffer& b) {
    // The optional stays empty if the callback never fires, so the EXPECT_EQ below then fails
    // instead of reading a leftover status.
    std::optional<MapStatus> status;
    // Offset 0 and size 0 ask for the whole buffer, since size 0 means "to the end".
    b.map_async(MapMode::Read, 0, 0, [&](MapStatus s) { status = s; });
    // A blocking poll is where the map callback runs; without it `status` would still be empty.
    device.poll(true);
    EXPECT_EQ(status, MapStatus::Success);
    // The bytes are copied out before unmap because an unmapped buffer gives back an empty range,
    // as MappedRanges... checks.
    auto span = b.get_mapped_range();
    std::vector<uint8_t> out(span.begin(), span.end());
    b.unmap();
    return out;
  }
};

}  // namespace

// The rule is that bytes_per_row must be a multiple of 256 and at least the row's width times 4.
// For example, 64 px needs 256 bytes and 256 is allowed. 65 px needs 260, so 512 passes, 260 is
// not a multiple of 256 and 256 is too short. For 1 px, 100 bytes is not a multiple of 256.
TEST_F(Fixture, TextureToBufferCopyFollowsTheRowPitchRule) {
  // (width, bytes_per_row, accepted)
  struct Case {
    uint32_t width;
    uint32_t bpr;
    bool ok;
  };
  for (Case c : {Case{64, 256, true}, Case{65, 512, true}, Case{65, 260, false},
                 Case{65, 256, false}, Case{1, 100, false}}) {
    SCOPED_TRACE(testing::Message() << c.width << " px, " << c.bpr << " bytes per row");
    errors.clear();
    Texture t = make_texture(c.width, 3);
    // Each byte is `i * 7` cut to 8 bits, so neighbouring rows differ and a row copied to the
    // wrong place shows up in the comparison.
    std::vector<uint8_t> src(size_t(c.width) * 3 * 4);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7);
    // The upload packs rows tightly at width*4 bytes, even 260 for 65 px. The 256 rule applies to
    // texture-to-buffer copies and not to write_texture, since the accepted 65 px case expects no
    // error at all.
    queue.write_texture({t}, src, {0, c.width * 4, 3}, {c.width, 3, 1});
    // The buffer holds three full pitches, so in the accepted cases the last row fits with room
    // left over.
    Buffer b = readback(uint64_t(c.bpr) * 3);
    auto enc = device.create_command_encoder("copy");
    enc.copy_texture_to_buffer({t}, {b, {0, c.bpr, 3}}, {c.width, 3, 1});
    queue.submit({enc.finish()});
    // A refused copy never runs, so its buffer is not read back. Only the error is checked.
    if (!c.ok) {
      ASSERT_FALSE(errors.empty());
      continue;
    }
    ASSERT_TRUE(errors.empty()) << errors[0].message;
    auto bytes = read_all(b);
    // Each row is compared at its pitch offset `y * bpr`. The padding after width*4 bytes is not
    // checked.
    for (uint32_t y = 0; y < 3; ++y)
      ASSERT_EQ(0, std::memcmp(&bytes[y * c.bpr], &src[y * c.width * 4], c.width * 4))
          << "row " << y;
  }
}

// Each offset lies just below 2^64, where adding the data's length would wrap around to a small
// in-range number. ~0-3 is 2^64-4, a multiple of 4, and ~0-255 is 2^64-256, a multiple of 256, so
// the alignment checks pass and only the range checks can refuse. Three errors are expected: one
// from write_texture, one from write_buffer, and the copy's error at finish.
TEST_F(Fixture, OutOfRangeOffsetsAreRefusedWithoutWrapping) {
  Texture t = make_texture(4, 4);
  std::vector<uint8_t> data(64);
  queue.write_texture({t}, data, {~uint64_t{0} - 3, 16, 4}, {4, 4, 1});
  Buffer b = device.create_buffer({"b", 1024, BufferUsage::CopyDst | BufferUsage::CopySrc});
  queue.write_buffer(b, ~uint64_t{0} - 3, std::span(data.data(), 8));
  auto enc = device.create_command_encoder();
  enc.copy_texture_to_buffer({t}, {b, {~uint64_t{0} - 255, 256, 4}}, {4, 4, 1});
  enc.finish();
  EXPECT_EQ(errors.size(), 3u);
}

// The row pitch may be left out of a single row, where it has no use, and of nothing more.
TEST_F(Fixture, BytesPerRowMayBeLeftOutOnlyForOneRow) {
  // A 4x4 RGBA texture has rows of 16 bytes. The 64 bytes of value 9 are more than one row needs,
  // so the number of rows written comes only from the extent.
  Texture t = make_texture(4, 4);
  const std::vector<uint8_t> px(64, 9);
  for (uint32_t rows : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << rows << " rows");
    errors.clear();
    queue.write_texture({t}, px, {}, {4, rows, 1});
    if (rows == 1) {
      EXPECT_TRUE(errors.empty()) << errors[0].message;
      // Byte 15 is the last byte of the first 16-byte row, so it shows the whole row landed.
      EXPECT_EQ(t.pixels()[15], 9);
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].message.find("bytes_per_row is needed"), std::string::npos);
      // Byte 16 begins row 1. The texture starts cleared, so 0 means the refused write left it
      // alone.
      EXPECT_EQ(t.pixels()[16], 0);  // the second row was not written
    }
  }
}

// A copy of no rows or no columns is valid whatever its buffer holds, and changes nothing.
TEST_F(Fixture, EmptyCopiesAreAcceptedAndChangeNothing) {
  // The texture is first filled with 9s. Buffer b stays all zeros, so a buffer-to-texture copy
  // that did run would show up as zeros in the final comparison.
  Texture t = make_texture(4, 4);
  const std::vector<uint8_t> px(64, 9);
  queue.write_texture({t}, px, {0, 16, 4}, {4, 4, 1});
  Buffer b = device.create_buffer({"b", 256, BufferUsage::CopySrc | BufferUsage::CopyDst});
  for (Extent3d size : {Extent3d{0, 4, 1}, Extent3d{4, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    // An empty span with a zero-sized extent is a legal write; the 256-byte pitch is never used.
    queue.write_texture({t}, std::span<const uint8_t>(), {0, 256, 4}, size);
    auto enc = device.create_command_encoder();
    enc.copy_texture_to_buffer({t}, {b, {0, 256, 4}}, size);
    enc.copy_buffer_to_texture({b, {0, 256, 4}}, {t}, size);
    queue.submit({enc.finish()});
    EXPECT_TRUE(errors.empty()) << errors[0].message;
  }
  EXPECT_EQ(std::vector<uint8_t>(t.pixels().begin(), t.pixels().end()), px);
}

// The second finish of an encoder is an error, and what it returns cannot be submitted.
TEST_F(Fixture, FinishingAnEncoderTwice) {
  // The first finish is submitted without error, so the only errors counted come from the second
  // finish and its submit.
  auto enc = device.create_command_encoder("twice");
  queue.submit({enc.finish()});
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  CommandBuffer again = enc.finish();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "finish: the command encoder \"twice\" is already finished");
  // The second finish returned an invalid command buffer. Submitting it is a second error and runs
  // nothing.
  queue.submit({again});
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1].message, "submit: an invalid command buffer was submitted");
}

// Bgra8Unorm textures keep their pixels in RGBA order. A write gives B=10, G=20, R=30, A=40, so
// byte 0 holds red (30) and byte 2 holds blue (10). A copy to a buffer turns the bytes back to
// BGRA, so the read-back matches what was written.
TEST_F(Fixture, BgraTexturesSwapRedAndBlueAtBufferBoundaries) {
  Texture t = make_texture(1, 1, TextureFormat::Bgra8Unorm);
  const uint8_t bgra[4] = {10, 20, 30, 40};
  queue.write_texture({t}, bgra, {0, 4, 1}, {1, 1, 1});
  EXPECT_EQ(t.pixels()[0], 30);  // stored as RGBA
  EXPECT_EQ(t.pixels()[2], 10);
  Buffer b = readback(4);
  auto enc = device.create_command_encoder();
  enc.copy_texture_to_buffer({t}, {b, {}}, {1, 1, 1});
  queue.submit({enc.finish()});
  auto bytes = read_all(b);
  EXPECT_EQ(std::vector<uint8_t>(bgra, bgra + 4), bytes);
}

// `a` is Rgba8Unorm and `b` is its sRGB variant; copies between them are allowed because they
// differ only in sRGB.
TEST_F(Fixture, TextureAndBufferCopies) {
  Texture a = make_texture(4, 4), b = make_texture(4, 4, TextureFormat::Rgba8UnormSrgb);
  std::vector<uint8_t> px(64);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i);
  queue.write_texture({a}, px, {0, 16, 4}, {4, 4, 1});
  Buffer src = device.create_buffer({"src", 16, BufferUsage::CopySrc | BufferUsage::CopyDst});
  Buffer dst = readback(32);
  const uint8_t words[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  queue.write_buffer(src, 0, words);
  auto enc = device.create_command_encoder();
  // This copies a 2x2 block from (1,1) in `a` to (0,0) in `b`. Row 0 of `b` (bytes 0..8) should
  // equal `a`'s texels (1,1)..(2,1), which start at byte (1*4+1)*4 = 20. Row 1 of `b` starts at
  // byte 16 and should equal `a` from byte (2*4+1)*4 = 36.
  enc.copy_texture_to_texture({a, 0, {1, 1, 0}}, {b, 0, {0, 0, 0}}, {2, 2, 1});
  // Eight bytes from src offset 4 land at dst offset 16, so dst[16..24] should equal words[4..12].
  enc.copy_buffer_to_buffer(src, 4, dst, 16, 8);
  queue.submit({enc.finish()});
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  EXPECT_EQ(0, std::memcmp(&b.pixels()[0], &px[(1 * 4 + 1) * 4], 8));
  EXPECT_EQ(0, std::memcmp(&b.pixels()[16], &px[(2 * 4 + 1) * 4], 8));
  auto bytes = read_all(dst);
  EXPECT_EQ(0, std::memcmp(&bytes[16], words + 4, 8));

  // Buffer to texture, rows 256 bytes apart: the four texels of `words` land at (1, 2)..(2, 3).
  Buffer rows = device.create_buffer({"rows", 264, BufferUsage::CopySrc | BufferUsage::CopyDst});
  queue.write_buffer(rows, 0, std::span(words, 8));
  queue.write_buffer(rows, 256, std::span(words + 8, 8));
  auto up = device.create_command_encoder();
  // Buffer rows sit at 0 and 256, matching the pitch. The destination origin (1,2) puts row 0 at
  // byte (2*4+1)*4 = 36 of `a` and row 1 at (3*4+1)*4 = 52.
  up.copy_buffer_to_texture({rows, {0, 256, 2}}, {a, 0, {1, 2, 0}}, {2, 2, 1});
  queue.submit({up.finish()});
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  EXPECT_EQ(0, std::memcmp(&a.pixels()[(2 * 4 + 1) * 4], words, 8));
  EXPECT_EQ(0, std::memcmp(&a.pixels()[(3 * 4 + 1) * 4], words + 8, 8));

  // A destroyed buffer is refused with its own message, by the queue and by copies.
  Buffer gone = device.create_buffer({"gone", 16, BufferUsage::CopySrc | BufferUsage::CopyDst});
  // The queue write reports at once, and the copy reports when its encoder finishes, giving two
  // errors that both carry the destroyed-buffer text.
  gone.destroy();
  queue.write_buffer(gone, 0, words);
  auto late = device.create_command_encoder();
  late.copy_buffer_to_texture({gone, {0, 256, 2}}, {a}, {2, 2, 1});
  late.finish();
  ASSERT_EQ(errors.size(), 2u);
  for (const Error& e : errors)
    EXPECT_NE(e.message.find("the buffer is invalid or destroyed"), std::string::npos) << e.message;
  errors.clear();

  // A texture cannot be copied onto itself, and formats must be copy-compatible.
  auto bad = device.create_command_encoder();
  // A texture copied onto itself is refused even though the two 1x1 regions at (0,0) and (2,2) do
  // not overlap.
  bad.copy_texture_to_texture({a}, {a, 0, {2, 2, 0}}, {1, 1, 1});
  bad.finish();
  auto bad2 = device.create_command_encoder();
  bad2.copy_texture_to_texture({a}, {make_texture(4, 4, TextureFormat::Bgra8Unorm)}, {1, 1, 1});
  bad2.finish();
  // Buffer copies move whole words: an offset of 2 is refused on either side.
  for (uint64_t src_offset : {2, 0}) {
    auto odd = device.create_command_encoder();
    odd.copy_buffer_to_buffer(src, src_offset, dst, 2 - src_offset, 4);
    odd.finish();
  }
  // Four errors: the copy onto itself, the rgba/bgra format mismatch, and the two misaligned
  // buffer copies.
  EXPECT_EQ(errors.size(), 4u);
}

// Each refused copy names itself and its first problem when the encoder finishes; copies at
// the edge of what is allowed are accepted.
TEST_F(Fixture, RefusedCopiesNameTheCopyAndTheProblem) {
  const auto all = TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::RenderAttachment;
  auto texture = [&](const char* label, TextureFormat f, TextureUsages u) {
    return device.create_texture({label, {4, 4, 1}, 1, 1, f, u});
  };
  const Texture a = texture("a", TextureFormat::Rgba8Unorm, all),
                srgb = texture("s", TextureFormat::Rgba8UnormSrgb, all),
                bgra = texture("b", TextureFormat::Bgra8Unorm, all),
                nocopy = texture("n", TextureFormat::Rgba8Unorm, TextureUsage::RenderAttachment);
  const auto both = BufferUsage::CopySrc | BufferUsage::CopyDst;
  // src holds 16 bytes with both copy usages. back is 32 bytes, MAP_READ|COPY_DST, and so cannot
  // be a copy source. uni has only UNIFORM. big is 1024 bytes and leaves room for 256-byte
  // pitches.
  const Buffer src = device.create_buffer({"src", 16, both}), back = readback(32),
               uni = device.create_buffer({"uni", 16, BufferUsage::Uniform}),
               big = device.create_buffer({"big", 1024, both});
  using Enc = CommandEncoder;
  using Layout = TexelCopyBufferLayout;
  // Each helper returns a recorder that holds its own copies of the handles, so a table row can be
  // built now and run later against a fresh encoder.
  auto t2b = [&](TexelCopyTexture t, TexelCopyBuffer b, Extent3d size) {
    return [=](Enc& e) { e.copy_texture_to_buffer(t, b, size); };
  };
  auto b2t = [&](TexelCopyBuffer b, TexelCopyTexture t, Extent3d size) {
    return [=](Enc& e) { e.copy_buffer_to_texture(b, t, size); };
  };
  auto t2t = [&](TexelCopyTexture s, TexelCopyTexture d, Extent3d size) {
    return [=](Enc& e) { e.copy_texture_to_texture(s, d, size); };
  };
  auto b2b = [&](Buffer s, uint64_t so, Buffer d, uint64_t dof, uint64_t size) {
    return [=](Enc& e) { e.copy_buffer_to_buffer(s, so, d, dof, size); };
  };
  // The edges: 16 bytes at offset 16 end exactly at back's 32. Size 0 is accepted at each buffer's
  // end but refused at offsets 20 and 36, past them. For rows past the end, 768 + 256*(2-1) + 16 =
  // 1040 > 1024, while 752 gives exactly 1024. A 4-wide region at x=1 reaches 5 > 4, a 2-high one
  // at y=3 reaches 5, and 4 bytes from offset 16 pass src's 16.
  const struct {
    const char* name;
    std::function<void(Enc&)> record;
    std::string problem;  // empty: accepted
  } cases[] = {
      {"buffer to the end", b2b(src, 0, back, 16, 16), ""},
      {"nothing, from the source's end to the destination's", b2b(src, 16, back, 32, 0), ""},
      {"nothing, past the source's end", b2b(src, 20, back, 0, 0),
       "copy_buffer_to_buffer: the source range is outside the buffer"},
      {"nothing, past the destination's end", b2b(src, 0, back, 36, 0),
       "copy_buffer_to_buffer: the destination range is outside the buffer"},
      {"no buffer", b2b(Buffer{}, 0, back, 0, 4),
       "copy_buffer_to_buffer: a buffer is invalid or destroyed"},
      {"source not copyable", b2b(back, 0, src, 0, 4),
       "copy_buffer_to_buffer: the source lacks the COPY_SRC usage"},
      {"destination not copyable", b2b(src, 0, uni, 0, 4),
       "copy_buffer_to_buffer: the destination lacks the COPY_DST usage"},
      {"buffer onto itself", b2b(src, 0, src, 8, 4),
       "copy_buffer_to_buffer: source and destination are the same buffer"},
      {"part of a word", b2b(src, 0, back, 0, 6),
       "copy_buffer_to_buffer: offsets and size must be multiples of 4"},
      {"past the source", b2b(src, 4, back, 0, 16),
       "copy_buffer_to_buffer: the source range is outside the buffer"},
      {"past the destination", b2b(src, 0, back, 20, 16),
       "copy_buffer_to_buffer: the destination range is outside the buffer"},
      {"texture rows out", t2b({a}, {big, Layout{0, 256, 2}}, {4, 2, 1}), ""},
      {"rows to the buffer's end", t2b({a}, {big, Layout{752, 256, 2}}, {4, 2, 1}), ""},
      {"rows past the buffer's end", t2b({a}, {big, Layout{768, 256, 2}}, {4, 2, 1}),
       "copy_texture_to_buffer: the copy needs 272 bytes from offset 768 but only 1024 are "
       "there"},
      {"region past the texture", t2b({a, 0, {1, 0, 0}}, {big, Layout{0, 256, 1}}, {4, 1, 1}),
       "copy_texture_to_buffer: the region is outside the 4x4 texture"},
      {"region below the texture", t2b({a, 0, {0, 3, 0}}, {big, Layout{0, 256, 2}}, {1, 2, 1}),
       "copy_texture_to_buffer: the region is outside the 4x4 texture"},
      {"mip level 1", t2b({a, 1}, {big, Layout{0, 256, 1}}, {1, 1, 1}),
       "copy_texture_to_buffer: mip level 1 does not exist"},
      {"layer 1", t2b({a, 0, {0, 0, 1}}, {big, Layout{0, 256, 1}}, {1, 1, 1}),
       "copy_texture_to_buffer: only layer 0 exists"},
      {"texture not copyable out", t2b({nocopy}, {big, Layout{0, 256, 1}}, {1, 1, 1}),
       "copy_texture_to_buffer: the texture lacks the COPY_SRC usage"},
      {"into no buffer", t2b({a}, {Buffer{}, Layout{0, 256, 1}}, {1, 1, 1}),
       "copy_texture_to_buffer: the buffer is invalid or destroyed"},
      {"into a uniform buffer", t2b({a}, {uni, Layout{0, 256, 1}}, {1, 1, 1}),
       "copy_texture_to_buffer: the buffer lacks the COPY_DST usage"},
      {"rows not 256 apart", t2b({a}, {big, Layout{0, 16, 2}}, {4, 2, 1}),
       "copy_texture_to_buffer: bytes_per_row (16) must be a multiple of 256"},
      {"rows of no bytes", t2b({a}, {big, Layout{0, 0, 1}}, {4, 1, 1}),
       "copy_texture_to_buffer: bytes_per_row (0) is less than a row's 16 bytes"},
      {"rows without a pitch", t2b({a}, {big, Layout{}}, {4, 2, 1}),
       "copy_texture_to_buffer: bytes_per_row is needed for more than one row"},
      {"one row without a pitch", t2b({a}, {big, Layout{}}, {4, 1, 1}), ""},
      {"offset not a word", t2b({a}, {big, Layout{2, 256, 1}}, {1, 1, 1}),
       "copy_texture_to_buffer: the buffer offset must be a multiple of 4"},
      {"rows in", b2t({big, Layout{0, 256, 2}}, {a, 0, {0, 2, 0}}, {4, 2, 1}), ""},
      {"texture not copyable in", b2t({big, Layout{0, 256, 1}}, {nocopy}, {1, 1, 1}),
       "copy_buffer_to_texture: the texture lacks the COPY_DST usage"},
      {"from no buffer", b2t({Buffer{}, Layout{0, 256, 1}}, {a}, {1, 1, 1}),
       "copy_buffer_to_texture: the buffer is invalid or destroyed"},
      {"from a readback buffer", b2t({back, Layout{0, 256, 1}}, {a}, {1, 1, 1}),
       "copy_buffer_to_texture: the buffer lacks the COPY_SRC usage"},
      {"from past the buffer", b2t({src, Layout{16, 256, 1}}, {a}, {1, 1, 1}),
       "copy_buffer_to_texture: the copy needs 4 bytes from offset 16 but only 16 are there"},
      // The texture is checked before the buffer: its problem is the one named.
      {"out of a texture not copyable into no buffer", t2b({nocopy}, {Buffer{}}, {1, 1, 1}),
       "copy_texture_to_buffer: the texture lacks the COPY_SRC usage"},
      {"out past the texture into a uniform buffer",
       t2b({a, 0, {4, 0, 0}}, {uni, Layout{0, 256, 1}}, {1, 1, 1}),
       "copy_texture_to_buffer: the region is outside the 4x4 texture"},
      {"from no buffer into a texture not copyable", b2t({Buffer{}}, {nocopy}, {1, 1, 1}),
       "copy_buffer_to_texture: the texture lacks the COPY_DST usage"},
      {"from a readback buffer past the texture",
       b2t({back, Layout{0, 256, 1}}, {a, 0, {0, 4, 0}}, {1, 1, 1}),
       "copy_buffer_to_texture: the region is outside the 4x4 texture"},
      {"srgb and plain", t2t({a}, {srgb, 0, {2, 2, 0}}, {2, 2, 1}), ""},
      {"other byte order", t2t({a}, {bgra}, {1, 1, 1}),
       "copy_texture_to_texture: formats rgba8unorm and bgra8unorm are not copy-compatible"},
      {"texture onto itself", t2t({a}, {a, 0, {2, 2, 0}}, {1, 1, 1}),
       "copy_texture_to_texture: source and destination are the same texture"},
      {"source texture not copyable", t2t({nocopy}, {a}, {1, 1, 1}),
       "copy_texture_to_texture: the source lacks the COPY_SRC usage"},
      {"destination texture not copyable", t2t({a}, {nocopy}, {1, 1, 1}),
       "copy_texture_to_texture: the destination lacks the COPY_DST usage"},
      {"past the destination texture", t2t({a}, {srgb, 0, {3, 3, 0}}, {2, 2, 1}),
       "copy_texture_to_texture: the region is outside the 4x4 texture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh encoder labelled "enc", so a problem from one row cannot leak into
    // the next.
    expect_recorded(c.record, c.problem);
  }
}

// Each row records a copy that is valid, so finish reports nothing. One named resource is then
// destroyed before the submit, and the submit must both name it and skip the copy.
TEST_F(Fixture, WhatACopyTouchesIsCheckedAgainAtSubmit) {
  // Each copy kind, with one of the resources it names destroyed after recording: the
  // submit refuses the command buffer with that resource's name and the copy does not run.
  const uint8_t texel[4] = {9, 8, 7, 6};
  const struct {
    const char* copy;
    const char* gone;
  } rows[] = {{"buffer to texture", "buffer"}, {"buffer to texture", "dst"},
              {"texture to buffer", "src"},    {"texture to buffer", "buffer"},
              {"texture to texture", "src"},   {"texture to texture", "dst"}};
  for (const auto& row : rows) {
    const std::string copy = row.copy, gone = row.gone;
    auto texture = [&](const char* label) {
      return device.create_texture({label,
                                    {2, 2, 1},
                                    1,
                                    1,
                                    TextureFormat::Rgba8Unorm,
                                    TextureUsage::CopySrc | TextureUsage::CopyDst});
    };
    Texture src = texture("src"), dst = texture("dst");
    Buffer buffer =
        device.create_buffer({"buffer", 16, BufferUsage::CopySrc | BufferUsage::CopyDst});
    queue.write_texture({src}, texel, {0, 4, 1}, {1, 1, 1});
    queue.write_buffer(buffer, 0, texel);
    auto enc = device.create_command_encoder();
    if (copy == "buffer to texture") enc.copy_buffer_to_texture({buffer}, {dst}, {1, 1, 1});
    // The buffer layout begins at offset 4, so the texel would land in bytes 4..8 of the buffer.
    if (copy == "texture to buffer") enc.copy_texture_to_buffer({src}, {buffer, {4}}, {1, 1, 1});
    if (copy == "texture to texture")
      enc.copy_texture_to_texture({src}, {dst, 0, {1, 1, 0}}, {1, 1, 1});
    auto cb = enc.finish();
    // Recording and finishing must be clean, so that the one error expected after the destroy can
    // only come from the submit.
    ASSERT_TRUE(errors.empty()) << copy << ": " << errors[0].message;
    if (gone == "src") src.destroy();
    if (gone == "dst") dst.destroy();
    if (gone == "buffer") buffer.destroy();
    queue.submit({cb});
    ASSERT_EQ(errors.size(), 1u) << copy << ", " << gone;
    const std::string kind = gone == "buffer" ? "buffer" : "texture";
    EXPECT_EQ(errors[0].message, "submit: " + kind + " \"" + gone + "\" is destroyed") << copy;
    errors.clear();
    // A destroyed texture gives back no pixels, so dst is checked only when it still exists. All
    // zeros shows that no copy wrote into it.
    if (gone != "dst") {
      EXPECT_TRUE(
          std::all_of(dst.pixels().begin(), dst.pixels().end(), [](uint8_t v) { return v == 0; }))
          << copy << ", " << gone;
    }
  }
}

// At 4 bytes per texel, 512x1024 is exactly 2 MiB, 511x1024 is just under and 513x1024 just over.
// 1280x800 comes to about 3.9 MiB.
TEST_F(Fixture, LargeTexturesStartClearAndCopyToTheirLastTexel) {
  // Stores below, at and above one huge page (2 MB) are kept differently.
  const std::pair<uint32_t, uint32_t> sizes[] = {
      {2, 1}, {511, 1024}, {512, 1024}, {513, 1024}, {1280, 800}};
  for (const auto& [w, h] : sizes) {
    // The second round makes the pair again once the first `a` is destroyed, so memory reused
    // after a release must also start cleared.
    for (int round = 0; round < 2; ++round) {  // made again once the first pair is gone
      Texture a = make_texture(w, h), b = make_texture(w, h);
      ASSERT_EQ(a.pixels().size(), size_t(w) * h * 4);
      EXPECT_TRUE(
          std::all_of(a.pixels().begin(), a.pixels().end(), [](uint8_t v) { return v == 0; }))
          << w << "x" << h;
      const uint8_t first[4] = {1, 2, 3, 4}, last[4] = {9, 8, 7, 6};
      queue.write_texture({a, 0, {0, 0, 0}}, first, {0, 4, 1}, {1, 1, 1});
      // The corner texel (w-1, h-1) is the last 4 bytes of the texture. Checking it in `b` shows
      // the full-size copy reached the end.
      queue.write_texture({a, 0, {w - 1, h - 1, 0}}, last, {0, 4, 1}, {1, 1, 1});
      auto enc = device.create_command_encoder();
      enc.copy_texture_to_texture({a}, {b}, {w, h, 1});
      queue.submit({enc.finish()});
      ASSERT_TRUE(errors.empty()) << errors[0].message;
      EXPECT_EQ(0, std::memcmp(b.pixels().data(), first, 4)) << w << "x" << h;
      EXPECT_EQ(0, std::memcmp(b.pixels().data() + b.pixels().size() - 4, last, 4))
          << w << "x" << h;
      a.destroy();
      // A destroyed texture gives back an empty pixel span instead of its old memory.
      EXPECT_TRUE(a.pixels().empty());
    }
  }
}

TEST_F(Fixture, RecordedWorkRunsInOrderAtSubmit) {
  // copy A->B, then work that paints A, then copy A->C: B keeps the old pixels, C gets the new.
  Texture a = make_texture(2, 2), b = make_texture(2, 2), c = make_texture(2, 2);
  auto enc = device.create_command_encoder("ordered");
  enc.copy_texture_to_texture({a}, {b}, {2, 2, 1});
  // The work lists the textures it touches, `{a}`, which is what lets a submit refuse it when one
  // of them has been destroyed.
  enc.record_work([a] { std::fill(a.pixels().begin(), a.pixels().end(), uint8_t{200}); }, {a});
  enc.copy_texture_to_texture({a}, {c}, {2, 2, 1});
  auto cb = enc.finish();
  // Finishing only records; the fill has not run yet, so `a` is still cleared.
  EXPECT_EQ(a.pixels()[0], 0);  // nothing ran before the submit
  queue.submit({cb});
  // B was copied before the fill ran, so it keeps 0. C was copied after, so it sees 200.
  EXPECT_EQ(b.pixels()[0], 0);
  EXPECT_EQ(c.pixels()[0], 200);
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  // Work on a texture destroyed before it is recorded is refused; destroyed after, the submit
  // refuses it. Neither runs.
  int ran = 0;
  Texture gone = make_texture(1, 1);
  gone.destroy();
  // `a` is valid and `gone` is not; the message names the destroyed one by its label "t".
  expect_recorded(
      [&](CommandEncoder& e) {
        e.record_work([&] { ++ran; }, {a, gone});
      },
      "record_work: texture \"t\" is invalid or destroyed");
  errors.clear();
  Texture later = make_texture(1, 1);
  auto work = device.create_command_encoder("work");
  work.record_work([&] { ++ran; }, {later});
  // The texture is destroyed after recording, so finish succeeds and the submit refuses the whole
  // command buffer.
  later.destroy();
  queue.submit({work.finish()});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "submit: texture \"t\" is destroyed");
  // Neither work item ran: the first was never recorded and the second was stopped at submit.
  EXPECT_EQ(ran, 0);
}

TEST_F(Fixture, MapCallbackFiresOnPollNotBefore) {
  Buffer b = readback(16);
  std::atomic<int> calls{0};
  std::optional<MapStatus> status;
  b.map_async(MapMode::Read, 0, 16, [&](MapStatus s) {
    status = s;
    ++calls;
  });
  // map_async never calls back from inside itself, even for a valid request.
  EXPECT_EQ(calls, 0);
  // Asking for the range before the map completes is a validation error and gives an empty span.
  // That is the single error counted next.
  EXPECT_TRUE(b.get_mapped_range().empty());  // not mapped yet: validation error
  EXPECT_EQ(errors.size(), 1u);
  // The poll may run on another thread; the callback runs there.
  std::thread([&] { device.poll(false); }).join();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status, MapStatus::Success);
  EXPECT_EQ(b.get_mapped_range().size(), 16u);
  // A second poll must not call a callback that has already fired.
  device.poll(false);
  EXPECT_EQ(calls, 1);

  // Unmapping before the poll aborts the request; mapping twice is refused.
  b.unmap();
  b.map_async(MapMode::Read, 0, 0, [&](MapStatus s) { status = s; });
  // Unmapping while the request is still pending ends it; the poll then delivers Aborted.
  b.unmap();
  device.poll();
  EXPECT_EQ(status, MapStatus::Aborted);
  Buffer not_mappable = device.create_buffer({"u", 16, BufferUsage::Uniform});
  // A uniform-only buffer cannot be mapped. The refusal arrives as ValidationError at the next
  // poll.
  not_mappable.map_async(MapMode::Read, 0, 0, [&](MapStatus s) { status = s; });
  device.poll();
  EXPECT_EQ(status, MapStatus::ValidationError);

  // Writing needs MAP_WRITE, which a buffer made for it has and a readback buffer lacks.
  const struct {
    BufferUsages usage;
    MapStatus status;
    const char* error;  // nullptr: none
  } writes[] = {{BufferUsage::MapWrite | BufferUsage::CopySrc, MapStatus::Success, nullptr},
                {BufferUsage::MapRead | BufferUsage::CopyDst, MapStatus::ValidationError,
                 "map_async on buffer \"w\": the buffer was not made with the MAP_WRITE usage"}};
  for (const auto& w : writes) {
    Buffer target = device.create_buffer({"w", 16, w.usage});
    status.reset();
    errors.clear();
    target.map_async(MapMode::Write, 0, 0, [&](MapStatus s) { status = s; });
    device.poll();
    EXPECT_EQ(status, w.status);
    ASSERT_EQ(errors.size(), w.error ? 1u : 0u);
    if (w.error) EXPECT_EQ(errors[0].message, w.error);
  }
}

// A map request is checked as it is made; a refused one fires its callback with a validation
// error at the next poll, after the error that names the problem. Size 0 is "to the end". (The
// range's alignment and bounds are among the unsupported requests.)
TEST_F(Fixture, MapRequestsAreCheckedAsTheyAreMade) {
  // MAP_READ|COPY_DST is the only usage the MAP_READ cases need.
  const BufferUsages read = BufferUsage::MapRead | BufferUsage::CopyDst;
  enum Before { Nothing, Destroyed, Pending, Mapped };
  const struct {
    const char* name;
    BufferUsages usage;
    Before before;
    uint64_t offset, size;
    const char* problem;  // nullptr: mapped
    uint64_t mapped;      // bytes mapped
  } cases[] = {
      {"whole", read, Nothing, 0, 0, nullptr, 16},
      {"the rest", read, Nothing, 8, 0, nullptr, 8},
      {"the last word", read, Nothing, 8, 4, nullptr, 4},
      {"nothing at the end", read, Nothing, 16, 0, nullptr, 0},
      {"destroyed", read, Destroyed, 0, 0, "the buffer is invalid or destroyed", 0},
      {"pending", read, Pending, 0, 0, "the buffer is already mapped or has a mapping pending", 0},
      {"mapped", read, Mapped, 0, 0, "the buffer is already mapped or has a mapping pending", 0},
      {"not for reading", BufferUsage::MapWrite, Nothing, 0, 0,
       "the buffer was not made with the MAP_READ usage", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Buffer b = device.create_buffer({"b", 16, c.usage});
    if (c.before == Destroyed) b.destroy();
    // Pending issues a map and stops; Mapped also polls, so the first mapping has completed. The
    // empty callback means nobody watches that first request.
    if (c.before == Pending || c.before == Mapped) b.map_async(MapMode::Read, 0, 0, {});
    if (c.before == Mapped) device.poll();
    errors.clear();
    std::vector<MapStatus> statuses;
    // Offset 16 with size 0 maps an empty range at the buffer's end, so the "nothing at the end"
    // row expects 0 mapped bytes. Offset 8 with size 4 maps just the last word.
    b.map_async(MapMode::Read, c.offset, c.size, [&](MapStatus s) { statuses.push_back(s); });
    EXPECT_TRUE(statuses.empty()) << "fired before the poll";
    device.poll();
    if (!c.problem) {
      EXPECT_TRUE(errors.empty()) << errors[0].message;
      EXPECT_EQ(statuses, std::vector<MapStatus>{MapStatus::Success});
      // The mapped span is taken from the request's own offset, so its length is the number of
      // bytes mapped.
      EXPECT_EQ(b.get_mapped_range(c.offset).size(), c.mapped);
      continue;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, std::string("map_async on buffer \"b\": ") + c.problem);
    EXPECT_EQ(statuses, std::vector<MapStatus>{MapStatus::ValidationError});
    // A refused second request leaves the first mapping, pending or done, in place.
    EXPECT_EQ(b.is_mapped(), c.before == Pending || c.before == Mapped) << "the first mapping";
  }
}

// Writes to a buffer are checked at once; a refused one is an error naming the buffer and
// changes nothing, an accepted one lands at its offset.
TEST_F(Fixture, BufferWritesAreCheckedAndLandAtTheirOffset) {
  const BufferUsages dst = BufferUsage::CopyDst | BufferUsage::CopySrc;
  enum Before { Nothing, Destroyed, Mapped };
  const struct {
    const char* name;
    BufferUsages usage;
    Before before;
    uint64_t offset;
    std::size_t size;
    const char* problem;  // nullptr: written
  } cases[] = {
      {"the first words", dst, Nothing, 0, 8, nullptr},
      {"the last word", dst, Nothing, 12, 4, nullptr},
      {"nothing at the end", dst, Nothing, 16, 0, nullptr},
      {"destroyed", dst, Destroyed, 0, 4, "the buffer is invalid or destroyed"},
      {"not a copy destination", BufferUsage::CopySrc, Nothing, 0, 4,
       "the buffer lacks the COPY_DST usage"},
      {"offset not a multiple of 4", dst, Nothing, 2, 4, "offset and size must be multiples of 4"},
      {"size not a multiple of 4", dst, Nothing, 0, 6, "offset and size must be multiples of 4"},
      {"past the end", dst, Nothing, 12, 8, "the write is outside the buffer"},
      {"starting past the end", dst, Nothing, 20, 0, "the write is outside the buffer"},
      {"mapped", BufferUsage::MapRead | BufferUsage::CopyDst, Mapped, 0, 4, "the buffer is mapped"},
      {"mapped, not a copy destination", BufferUsage::MapRead, Mapped, 0, 4,
       "the buffer lacks the COPY_DST usage"},
  };
  std::vector<uint8_t> data(8);
  for (uint8_t i = 0; i < 8; ++i) data[i] = uint8_t(0xA0 + i);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Buffer b = device.create_buffer({"b", 16, c.usage});
    if (c.before == Destroyed) b.destroy();
    if (c.before == Mapped) b.map_async(MapMode::Read, 0, 0, {});
    // Finishes the Mapped case's map, so write_buffer sees a buffer that is fully mapped rather
    // than pending.
    device.poll();
    errors.clear();
    // The span's size is the case's size, so size 0 writes nothing and size 6 is refused as not a
    // multiple of 4.
    queue.write_buffer(b, c.offset, std::span(data.data(), c.size));
    // A destroyed buffer has no contents at all, so the expected bytes are empty instead of 16
    // zeros. Every other buffer starts zeroed.
    std::vector<uint8_t> want(c.before == Destroyed ? 0 : 16, 0);
    if (!c.problem) {
      EXPECT_TRUE(errors.empty()) << errors[0].message;
      // For example, offset 12 and size 4 put 0xA0..0xA3 into bytes 12..15, and the bytes before
      // stay 0.
      std::copy_n(data.begin(), c.size, want.begin() + c.offset);
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].message, std::string("write_buffer \"b\": ") + c.problem);
    }
    EXPECT_EQ(std::vector<uint8_t>(b.contents().begin(), b.contents().end()), want);
  }
}

TEST_F(Fixture, MappedRangesStayInsideTheMappingAndMappedBuffersStayOffTheQueue) {
  Buffer back = readback(64);
  // The mapping covers bytes 8..40 of the 64-byte buffer.
  back.map_async(MapMode::Read, 8, 32, [](MapStatus) {});
  device.poll();
  ASSERT_TRUE(back.is_mapped());
  // Points at buffer byte 8, the start of the mapping; the accepted cases check their pointers
  // against it.
  const uint8_t* start = back.get_mapped_range(8).data();
  const std::string outside =
      "get_mapped_range on buffer \"readback\": the range is outside the "
      "mapped range";
  // Offsets are absolute, and size 0 means to the end of the mapping. (8,0) gives all 32 bytes;
  // (16,8) gives 8 bytes from mapping byte 8; (40,0) gives an empty span at the end. (0,…) starts
  // before the mapping. 36+8 = 44 and 8+33 = 41 both pass 40, and 48 starts past it.
  const struct {
    uint64_t offset, size;
    size_t from, length;  // from the start of the mapping
    bool refused;
  } cases[] = {
      {0, 0, 0, 0, true}, {8, 0, 0, 32, false}, {16, 8, 8, 8, false}, {40, 0, 32, 0, false},
      {0, 8, 0, 0, true}, {36, 8, 0, 0, true},  {48, 0, 0, 0, true},  {8, 33, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
    errors.clear();
    const auto span = back.get_mapped_range(c.offset, c.size);
    if (c.refused) {
      EXPECT_TRUE(span.empty());
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].message, outside);
      continue;
    }
    EXPECT_TRUE(errors.empty()) << errors[0].message;
    EXPECT_EQ(span.size(), c.length);
    // An empty span carries no useful address, so its pointer is not compared.
    if (c.length) {
      EXPECT_EQ(span.data(), start + c.from);
    }
  }
  errors.clear();
  Buffer src = device.create_buffer({"src", 16, BufferUsage::CopySrc});
  auto copy = [&] {
    auto enc = device.create_command_encoder();
    enc.copy_buffer_to_buffer(src, 0, back, 0, 16);
    return enc.finish();
  };
  // back is still mapped, so this submit is refused: the first error.
  queue.submit({copy()});
  back.unmap();
  // After unmap there is no range to give, and asking for one is the second error.
  EXPECT_TRUE(back.get_mapped_range().empty());
  CommandBuffer cb = copy();
  queue.submit({cb});
  // The first submit of cb is valid now that back is unmapped. Submitting the same buffer a second
  // time is the third error.
  queue.submit({cb});
  EXPECT_EQ(std::vector<std::string>({errors[0].message, errors[1].message, errors[2].message}),
            (std::vector<std::string>{"submit: buffer \"readback\" is used while mapped",
                                      "get_mapped_range on buffer \"readback\": the buffer is not "
                                      "mapped",
                                      "submit: a command buffer was submitted twice"}));
  EXPECT_EQ(errors.size(), 3u);
}

TEST_F(Fixture, WorkDoneCallbacksFireOnPoll) {
  int done = 0;
  // An empty submission still gets an index, and each later one gets a larger index.
  const uint64_t first = queue.submit({});
  EXPECT_GT(queue.submit({}), first);  // each submission has the next index
  queue.on_submitted_work_done([&] { ++done; });
  EXPECT_EQ(done, 0);
  // The work-done callback waits for the poll. A healthy device's poll reports no error.
  auto r = device.poll(true);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(r.error);
}

TEST_F(Fixture, DeviceLostCallbackFiresOnceAndMappingFails) {
  std::vector<std::pair<DeviceLostReason, std::string>> lost;
  device.set_device_lost_callback([&](DeviceLostReason r, const std::string& m) {
    lost.push_back({r, m});
  });
  Buffer b = readback(16);
  std::optional<MapStatus> status;
  b.map_async(MapMode::Read, 0, 0, [&](MapStatus s) { status = s; });
  // Only the first loss reaches the callback. The second lose and the destroy add nothing, and the
  // reason stays Unknown with the first message.
  device.lose("test loss");
  device.lose("again");
  device.destroy();
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].first, DeviceLostReason::Unknown);
  EXPECT_EQ(lost[0].second, "test loss");
  // On a lost device the poll reports an error, and delivers DeviceLost to the pending map.
  auto r = device.poll(true);
  EXPECT_TRUE(r.error);
  EXPECT_EQ(status, MapStatus::DeviceLost);
  // A lost device reports no further errors.
  device.create_texture(
      {"big", {9000, 1, 1}, 1, 1, TextureFormat::Rgba8Unorm, TextureUsage::CopyDst});
  EXPECT_TRUE(errors.empty());

  auto other = *Instance().request_adapter()->request_device({});
  std::optional<DeviceLostReason> reason;
  other.set_device_lost_callback([&](DeviceLostReason r, const std::string&) { reason = r; });
  // Destroying a healthy device loses it with reason Destroyed.
  other.destroy();
  EXPECT_EQ(reason, DeviceLostReason::Destroyed);
}

// An error goes to the innermost open scope of its kind, which keeps the first one; with no
// such scope it is uncaptured.
TEST_F(Fixture, ErrorScopesKeepTheFirstErrorOfTheirKind) {
  auto refuse = [&](const char* label) {
    device.create_texture({label, {4, 4, 1}, 1, 1, TextureFormat::Rgba8Unorm, 0});
  };
  auto message = [](const char* label) {
    return "create_texture \"" + std::string(label) + "\": the usage is empty";
  };
  // Scopes form a stack: V, V, OOM, innermost last. A pop removes the innermost, so the pops that
  // follow meet OOM, then the inner V, then the outer V.
  device.push_error_scope(ErrorFilter::Validation);
  device.push_error_scope(ErrorFilter::Validation);
  device.push_error_scope(ErrorFilter::OutOfMemory);
  refuse("first");   // passes the out-of-memory scope, caught by the inner validation scope
  refuse("second");  // that scope keeps the first
  auto oom = device.pop_error_scope();
  EXPECT_FALSE(oom.has_value());
  auto inner = device.pop_error_scope();
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(inner->type, ErrorType::Validation);
  EXPECT_EQ(inner->message, message("first"));
  refuse("third");  // now the outer scope's
  auto outer = device.pop_error_scope();
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(outer->message, message("third"));
  EXPECT_TRUE(errors.empty());
  // No scope: uncaptured; popping one too many is itself an error, returned.
  refuse("fourth");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, message("fourth"));
  // Popping with no scope open gives back an error value rather than nothing. It is returned, not
  // uncaptured, so `errors` stays at one.
  auto none = device.pop_error_scope();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->message, "pop_error_scope: no error scope is open");
  // A lost device reports nothing, to a scope or uncaptured.
  device.push_error_scope(ErrorFilter::Validation);
  // The loss comes while a validation scope is open. The refused texture reaches neither the scope
  // nor `errors`.
  device.lose("gone");
  refuse("fifth");
  EXPECT_FALSE(device.pop_error_scope().has_value());
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(device.poll().error, std::optional<std::string>("the device is lost"));
}

TEST_F(Fixture, TextureSizeLimitIsAValidationError) {
  // 8192 is the adapter's 2D limit, which the device gets by default. Every bound below is
  // 1..8192.
  EXPECT_EQ(device.limits().max_texture_dimension_2d, 8192u);
  struct Case {
    uint32_t w, h;
    bool ok;
  };
  for (Case c : {Case{8192, 1, true}, Case{1, 8192, true}, Case{8193, 1, false},
                 Case{1, 8193, false}, Case{0, 5, false}, Case{5, 0, false}}) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(size);
    errors.clear();
    // The scope catches the refusal, so `errors` must stay empty.
    device.push_error_scope(ErrorFilter::Validation);
    Texture t = make_texture(c.w, c.h);
    auto e = device.pop_error_scope();
    EXPECT_EQ(t.valid(), c.ok);
    ASSERT_EQ(e.has_value(), !c.ok);
    if (e)
      EXPECT_EQ(e->message, "create_texture \"t\": size " + size + " is outside 1..8192 on a side");
    EXPECT_TRUE(errors.empty());  // caught by the scope, not uncaptured
  }
  // With no scope open the same kind of refusal is uncaptured.
  make_texture(8193, 8193);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, "create_texture \"t\": size 8193x8193 is outside 1..8192 on a side");
}

TEST_F(Fixture, UnsupportedRequestsAreValidationErrors) {
  Buffer mappable = readback(64);
  auto texture = [&](Extent3d size, uint32_t mips, uint32_t samples, TextureUsages usage) {
    device.create_texture({"t", size, mips, samples, TextureFormat::Rgba8Unorm, usage});
  };
  auto buffer = [&](uint64_t size, BufferUsages usage, bool mapped = false) {
    device.create_buffer({"b", size, usage, mapped});
  };
  auto sampler = [&](float lod_min, float lod_max, uint16_t anisotropy) {
    SamplerDescriptor d;
    d.label = "s";
    d.lod_min_clamp = lod_min;
    d.lod_max_clamp = lod_max;
    d.max_anisotropy = anisotropy;
    device.create_sampler(d);
  };
  // Each map is undone at once, so the next map case does not meet a pending mapping and get
  // refused for that.
  auto map = [&](uint64_t offset, uint64_t size) {
    mappable.map_async(MapMode::Read, offset, size, [](MapStatus) {});
    mappable.unmap();
  };
  const auto copy = TextureUsage::CopyDst;
  // Taken from the device, so the boundary cases below follow whatever limit it has.
  const uint64_t max_buffer = device.limits().max_buffer_size;
  const std::string sampler_problem =
      "create_sampler \"s\": invalid level-of-detail clamp or anisotropy";
  // Map offsets must be multiples of 8 and sizes multiples of 4 within the 64-byte readback. 56+8
  // = 64 fits exactly, 56+12 = 68 does not, and 72 starts past the end. A sampler's clamps must
  // satisfy 0 ≤ min ≤ max, as equal clamps of 2 pass, and anisotropy must be at least 1.
  const struct {
    const char* what;
    std::function<void()> request;
    std::string problem;  // empty: accepted
  } cases[] = {
      {"a plain texture",
       [&] {
         texture({4, 4, 1}, 1, 1, copy);
       },
       ""},
      {"two layers",
       [&] {
         texture({4, 4, 2}, 1, 1, copy);
       },
       "create_texture \"t\": only single-layer 2D textures are supported"},
      {"two mip levels",
       [&] {
         texture({4, 4, 1}, 2, 1, copy);
       },
       "create_texture \"t\": only one mip level and one sample are supported"},
      {"four samples",
       [&] {
         texture({4, 4, 1}, 1, 4, copy);
       },
       "create_texture \"t\": only one mip level and one sample are supported"},
      {"texture usage empty",
       [&] {
         texture({4, 4, 1}, 1, 1, 0);
       },
       "create_texture \"t\": the usage is empty"},
      {"the largest buffer", [&] { buffer(max_buffer, BufferUsage::CopyDst); }, ""},
      {"a buffer past the limit", [&] { buffer(max_buffer + 1, BufferUsage::CopyDst); },
       "create_buffer \"b\": size " + std::to_string(max_buffer + 1) + " is above the limit " +
           std::to_string(max_buffer)},
      {"buffer usage empty", [&] { buffer(8, 0); }, "create_buffer \"b\": the usage is empty"},
      {"map read for copies in", [&] { buffer(8, BufferUsage::MapRead | BufferUsage::CopyDst); },
       ""},
      {"map read for copies out", [&] { buffer(8, BufferUsage::MapRead | BufferUsage::CopySrc); },
       "create_buffer \"b\": MAP_READ may only be combined with COPY_DST"},
      {"map write for copies out", [&] { buffer(8, BufferUsage::MapWrite | BufferUsage::CopySrc); },
       ""},
      {"map write as uniforms", [&] { buffer(8, BufferUsage::MapWrite | BufferUsage::Uniform); },
       "create_buffer \"b\": MAP_WRITE may only be combined with COPY_SRC"},
      {"mapped at creation, size 8", [&] { buffer(8, BufferUsage::CopySrc, true); }, ""},
      {"mapped at creation, size 6", [&] { buffer(6, BufferUsage::CopySrc, true); },
       "create_buffer \"b\": a buffer mapped at creation needs a size that is a multiple of 4"},
      {"a plain sampler", [&] { sampler(0, 32, 1); }, ""},
      {"a sampler of one level", [&] { sampler(2, 2, 16); }, ""},
      {"negative level clamp", [&] { sampler(-1, 32, 1); }, sampler_problem},
      {"clamps crossed", [&] { sampler(3, 2, 1); }, sampler_problem},
      {"no anisotropy", [&] { sampler(0, 32, 0); }, sampler_problem},
      {"a query set of 4096",
       [&] {
         device.create_query_set({"q", 4096});
       },
       ""},
      {"an empty query set",
       [&] {
         device.create_query_set({"q", 0});
       },
       "create_query_set \"q\": count must be 1..4096"},
      {"a query set of 4097",
       [&] {
         device.create_query_set({"q", 4097});
       },
       "create_query_set \"q\": count must be 1..4096"},
      {"map at offset 8", [&] { map(8, 8); }, ""},
      {"map at offset 4", [&] { map(4, 8); },
       "map_async on buffer \"readback\": the map offset must be a multiple of 8 and the size a "
       "multiple of 4"},
      {"map 6 bytes", [&] { map(0, 6); },
       "map_async on buffer \"readback\": the map offset must be a multiple of 8 and the size a "
       "multiple of 4"},
      {"map to the end", [&] { map(56, 8); }, ""},
      {"map past the end", [&] { map(56, 12); },
       "map_async on buffer \"readback\": the map range is outside the buffer"},
      {"map from past the end", [&] { map(72, 0); },
       "map_async on buffer \"readback\": the map range is outside the buffer"},
      {"a binding twice",
       [&] {
         device.create_bind_group_layout({"l", {{0}, {1}, {0}}});
       },
       "create_bind_group_layout \"l\": binding 0 appears twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    device.push_error_scope(ErrorFilter::Validation);
    c.request();
    const auto e = device.pop_error_scope();
    // Polling lets each map callback fire within its own case, so nothing carries over into the
    // next case.
    device.poll();
    EXPECT_EQ(e.has_value(), !c.problem.empty());
    if (e) {
      EXPECT_EQ(e->message, c.problem);
    }
    EXPECT_TRUE(errors.empty()) << errors[0].message;
  }
  Texture gone = make_texture(4, 4);
  gone.destroy();
  // A destroyed texture reports itself as not valid.
  EXPECT_FALSE(gone.valid());
}

// Each binding of a group is checked against its layout entry; a problem is a validation
// error that names the binding and what is wrong.
TEST_F(Fixture, BindGroupsAreCheckedAgainstTheirLayout) {
  const Buffer uniforms = device.create_buffer({"u", 32, BufferUsage::Uniform});
  const Texture sampled = make_texture(4, 4);
  const Texture unsampled = device.create_texture(
      {"t", {4, 4, 1}, 1, 1, TextureFormat::Rgba8Unorm, TextureUsage::CopyDst});
  const Sampler sampler = device.create_sampler();
  // Binding 0 asks for at least 16 bytes of a uniform buffer. A 32-byte buffer with offset 24
  // leaves 8 bytes and offset 32 leaves 0, both too small. Offset 40, or 16+24 = 40, is outside
  // it, while offset 16 with size 16 fits exactly.
  auto layout = device.create_bind_group_layout({"l",
                                                 {{0, BindingType::UniformBuffer, 16},
                                                  {1, BindingType::Texture},
                                                  {2, BindingType::Sampler}}});
  // Good entries for the three bindings, with the one in `slot` replaced by `e`.
  auto entries = [&](std::size_t slot, BindGroupEntry e) {
    std::vector<BindGroupEntry> all = {
        {0, uniforms}, {1, {}, 0, 0, sampled.create_view()}, {2, {}, 0, 0, {}, sampler}};
    all[slot] = e;
    return all;
  };
  const struct {
    const char* problem;  // nullptr: the group is valid
    std::vector<BindGroupEntry> entries;
  } cases[] = {
      {nullptr, entries(0, {0, uniforms})},
      {nullptr, entries(0, {0, uniforms, 16, 16})},
      {"binding 0 is missing", entries(0, {3, uniforms})},
      {"binding 0 needs a valid buffer", entries(0, {0, Buffer{}})},
      {"binding 0: the buffer lacks the UNIFORM usage", entries(0, {0, readback(32)})},
      {"binding 0: the range is outside the buffer", entries(0, {0, uniforms, 40})},
      {"binding 0: the range is outside the buffer", entries(0, {0, uniforms, 16, 24})},
      {"binding 0: the buffer range is too small", entries(0, {0, uniforms, 24})},
      {"binding 0: the buffer range is too small", entries(0, {0, uniforms, 32})},  // at the end
      {"binding 1 needs a valid texture view", entries(1, {1})},
      {"binding 1: the texture lacks the TEXTURE_BINDING usage",
       entries(1, {1, {}, 0, 0, unsampled.create_view()})},
      {"binding 2 needs a sampler", entries(2, {2})},
      {"the entries do not match the layout's 3 bindings",
       [&] {
         auto more = entries(0, {0, uniforms});
         more.push_back({3, uniforms});
         return more;
       }()},
      {"the entries do not match the layout's 3 bindings",
       [&] {
         auto fewer = entries(0, {0, uniforms});
         fewer.pop_back();
         return fewer;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem ? c.problem : "valid");
    device.push_error_scope(ErrorFilter::Validation);
    device.create_bind_group({"bg", layout, c.entries});
    const auto e = device.pop_error_scope();
    ASSERT_EQ(e.has_value(), c.problem != nullptr);
    // The error carries a prefix of its own, so the case's text is looked for as a substring.
    if (e) EXPECT_NE(e->message.find(c.problem), std::string::npos) << e->message;
  }
}

// A program reads each uniform binding's range of its buffer: from the offset, to the size
// or the buffer's end. A destroyed buffer reads as nothing.
TEST_F(Fixture, ProgramsReadTheBoundRangeOfEachBuffer) {
  const Buffer b = device.create_buffer({"u", 16, BufferUsage::Uniform | BufferUsage::CopyDst});
  std::vector<uint8_t> bytes(16);
  for (uint8_t i = 0; i < 16; ++i) bytes[i] = i;
  queue.write_buffer(b, 0, bytes);
  auto layout = device.create_bind_group_layout({"l",
                                                 {{0, BindingType::UniformBuffer},
                                                  {1, BindingType::UniformBuffer},
                                                  {2, BindingType::UniformBuffer}}});
  DrawContext ctx;
  // Binding 0 covers all 16 bytes, binding 1 bytes 4..12 (offset 4, size 8), and binding 2 starts
  // at 12 with no size, so it runs to the end, bytes 12..16.
  ctx.bind_groups = {device.create_bind_group({"g", layout, {{0, b}, {1, b, 4, 8}, {2, b, 12}}})};
  ASSERT_TRUE(ctx.bind_groups[0].ok);
  auto read = [&](uint32_t binding) {
    // Reads group 0 at the given binding through the draw context, as a program would.
    auto s = ctx.buffer(0, binding);
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  EXPECT_EQ(read(0), bytes);
  EXPECT_EQ(read(1), std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 12));
  EXPECT_EQ(read(2), std::vector<uint8_t>(bytes.begin() + 12, bytes.end()));
  b.destroy();
  // After the destroy every binding reads as empty, and reading is not an error.
  for (uint32_t binding : {0u, 1u, 2u}) EXPECT_TRUE(read(binding).empty()) << binding;
  EXPECT_TRUE(errors.empty());
}

TEST_F(Fixture, TimestampsIncreaseAndResolveLittleEndian) {
  // Four queries: 0 before the pass, 1 and 2 at the pass's start and end, and 3 after it.
  QuerySet qs = device.create_query_set({"ts", 4});
  Buffer resolved = device.create_buffer(
      {"resolved", 512, BufferUsage::QueryResolve | BufferUsage::CopySrc | BufferUsage::CopyDst});
  Buffer back = readback(32);
  auto enc = device.create_command_encoder();
  enc.write_timestamp(qs, 0);
  Texture t = make_texture(64, 64);
  auto pass = enc.begin_render_pass(
      {"pass", {t.create_view(), LoadOp::Clear}, RenderPassTimestampWrites{qs, 1, 2}});
  pass.end();
  enc.write_timestamp(qs, 3);
  // Four 8-byte stamps go to offset 256, which is a multiple of 256 as resolves need. The copy
  // then moves those 32 bytes to the start of `back`.
  enc.resolve_query_set(qs, 0, 4, resolved, 256);
  enc.copy_buffer_to_buffer(resolved, 256, back, 0, 32);
  // Timestamps are nanoseconds of the steady clock, taken while the work runs.
  auto now = [] {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  };
  const uint64_t started = now();
  queue.submit({enc.finish()});
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  auto bytes = read_all(back);
  const uint64_t ended = now();
  uint64_t prev = started;
  for (int i = 0; i < 4; ++i) {
    uint64_t v = 0;
    // Builds each 64-bit stamp from 8 bytes, lowest byte first; the stamps are written
    // little-endian.
    for (int k = 0; k < 8; ++k) v |= uint64_t(bytes[i * 8 + k]) << (8 * k);
    // Each stamp must be no earlier than the one before, or than the moment before the submit, and
    // no later than the read-back's end.
    EXPECT_GE(v, prev) << i;
    EXPECT_LE(v, ended) << i;
    prev = v;
  }
  // A period of 1.0 means one tick is one nanosecond, matching the steady clock the stamps come
  // from.
  EXPECT_EQ(queue.get_timestamp_period(), 1.0f);
  // A range that starts later in the set resolves those same stamps, in order.
  // The bytes after the range stay as they were.
  const std::vector<uint8_t> marks(32, 0xab);
  queue.write_buffer(resolved, 0, marks);
  auto part = device.create_command_encoder();
  // Resolves queries 1..3, which is 24 bytes at offset 0. Bytes 24..32 keep the 0xab marks, and
  // `later` should equal bytes 8..32 of the first resolve.
  part.resolve_query_set(qs, 1, 3, resolved, 0);
  part.copy_buffer_to_buffer(resolved, 0, back, 0, 32);
  queue.submit({part.finish()});
  auto later = read_all(back);
  EXPECT_EQ(std::vector<uint8_t>(later.begin(), later.begin() + 24),
            std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 32));
  EXPECT_EQ(std::vector<uint8_t>(later.begin() + 24, later.end()), std::vector<uint8_t>(8, 0xab));

  // Misaligned resolve offsets and timestamps without the feature are refused.
  auto bad = device.create_command_encoder();
  // Offset 8 is not a multiple of 256; the finish reports it as the single error.
  bad.resolve_query_set(qs, 0, 1, resolved, 8);
  bad.finish();
  EXPECT_EQ(errors.size(), 1u);
  // This device asks for no features, so timestamp queries are off and creating a query set is an
  // error.
  auto plain = *Instance().request_adapter()->request_device({});
  int plain_errors = 0;
  plain.set_uncaptured_error_callback([&](const Error&) { ++plain_errors; });
  plain.create_query_set({"ts", 2});
  EXPECT_EQ(plain_errors, 1);
}

// A refused query command makes its encoder invalid; finishing it reports the first problem,
// named by its command.
TEST_F(Fixture, RefusedQueryCommandsNameTheCommandAndTheProblem) {
  QuerySet qs = device.create_query_set({"ts", 4});
  const auto usage = BufferUsage::QueryResolve | BufferUsage::CopySrc;
  // 288 = 256 + 4*8, just enough for all four stamps at offset 256. The 287-byte buffer in the
  // table is one byte short.
  Buffer resolve = device.create_buffer({"r", 288, usage});
  Buffer no_resolve = device.create_buffer({"c", 512, BufferUsage::CopySrc});
  Texture t = make_texture(4, 4);
  struct Case {
    const char* name;
    std::function<void(CommandEncoder&)> record;
    std::string problem;  // empty: accepted
  };
  // Index 3 is the last in a set of 4. Resolving from 3 with count 2 reaches 5 > 4. At offset 512,
  // 32 bytes pass the 288-byte buffer. A pass's indices are checked one by one, so beginning at 5
  // is refused while only an end of 3 passes.
  const Case cases[] = {
      {"last timestamp", [&](CommandEncoder& e) { e.write_timestamp(qs, 3); }, ""},
      {"timestamp past the set", [&](CommandEncoder& e) { e.write_timestamp(qs, 4); },
       "write_timestamp: query index 4 is outside the set of 4"},
      {"timestamp into no set", [&](CommandEncoder& e) { e.write_timestamp(QuerySet{}, 0); },
       "write_timestamp: the query set is invalid"},
      {"resolve just fits", [&](CommandEncoder& e) { e.resolve_query_set(qs, 0, 4, resolve, 256); },
       ""},
      {"resolve past the set",
       [&](CommandEncoder& e) { e.resolve_query_set(qs, 3, 2, resolve, 0); },
       "resolve_query_set: the query range is outside the set"},
      {"resolve from no set",
       [&](CommandEncoder& e) { e.resolve_query_set(QuerySet{}, 0, 1, resolve, 0); },
       "resolve_query_set: the query set is invalid"},
      {"resolve usage", [&](CommandEncoder& e) { e.resolve_query_set(qs, 0, 1, no_resolve, 0); },
       "resolve_query_set: the buffer lacks the QUERY_RESOLVE usage"},
      {"resolve misaligned", [&](CommandEncoder& e) { e.resolve_query_set(qs, 0, 1, resolve, 8); },
       "resolve_query_set: the destination offset must be a multiple of 256"},
      {"resolve past the buffer",
       [&](CommandEncoder& e) { e.resolve_query_set(qs, 0, 4, resolve, 512); },
       "resolve_query_set: the destination range is outside the buffer"},
      {"resolve one past the buffer's end",
       [&](CommandEncoder& e) {
         Buffer small = device.create_buffer({"s", 287, usage});
         e.resolve_query_set(qs, 0, 4, small, 256);
       },
       "resolve_query_set: the destination range is outside the buffer"},
      {"pass timestamp past the set",
       [&](CommandEncoder& e) {
         e.begin_render_pass(
              {"p", {t.create_view(), LoadOp::Clear}, RenderPassTimestampWrites{qs, 0, 4}})
             .end();
       },
       "render pass \"p\": query index 4 is outside the set of 4"},
      {"pass timestamp at the beginning past the set",
       [&](CommandEncoder& e) {
         e.begin_render_pass({"p",
                              {t.create_view(), LoadOp::Clear},
                              RenderPassTimestampWrites{qs, 5, std::nullopt}})
             .end();
       },
       "render pass \"p\": query index 5 is outside the set of 4"},
      {"pass timestamp at the end only",
       [&](CommandEncoder& e) {
         e.begin_render_pass({"p",
                              {t.create_view(), LoadOp::Clear},
                              RenderPassTimestampWrites{qs, std::nullopt, 3}})
             .end();
       },
       ""},
      {"the first problem is kept",
       [&](CommandEncoder& e) {
         e.write_timestamp(qs, 9);
         e.resolve_query_set(qs, 0, 1, resolve, 8);
       },
       "write_timestamp: query index 9 is outside the set of 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_recorded(c.record, c.problem);
  }
  // Without the feature, timestamps inside an encoder are refused before the set is looked at.
  auto plain = *Instance().request_adapter()->request_device({});
  std::vector<std::string> plain_errors;
  plain.set_uncaptured_error_callback([&](const Error& e) { plain_errors.push_back(e.message); });
  // The query set comes from the fixture's device, but the plain device refuses both commands for
  // the missing feature before looking at the set.
  auto enc = plain.create_command_encoder("enc");
  enc.write_timestamp(qs, 0);
  enc.finish();
  // And a pass's timestamps, whatever its indices.
  Texture plain_target = plain.create_texture(
      {"pt", {4, 4, 1}, 1, 1, TextureFormat::Rgba8Unorm, TextureUsage::RenderAttachment});
  auto pass_enc = plain.create_command_encoder("pass");
  pass_enc
      .begin_render_pass(
          {"p", {plain_target.create_view(), LoadOp::Clear}, RenderPassTimestampWrites{qs, 0, 1}})
      .end();
  pass_enc.finish();
  EXPECT_EQ(plain_errors,
            (std::vector<std::string>{
                "the command encoder \"enc\" is invalid: write_timestamp: timestamp queries "
                "inside encoders are not enabled",
                "the command encoder \"pass\" is invalid: render pass \"p\": timestamp queries "
                "are not enabled"}));
}

// A clear colour's channels become bytes rounded to nearest, out-of-range values clamped.
TEST_F(Fixture, ClearColoursBecomeRoundedBytes) {
  // Each channel is multiplied by 255 and rounded. 0.5 gives 127.5 → 128, 0.25 → 63.75 → 64, 0.2 →
  // 51, 0.75 → 191.25 → 191. 0.002 → 0.51 → 1, 0.998 → 254.49 → 254, and 0.999 → 254.7 → 255.
  // Negative values, -0.0 and NaN become 0; 2.0 and 1e9 become 255.
  const struct {
    Color clear;
    std::array<uint8_t, 4> px;
  } cases[] = {
      {{0.5, 0.25, 0.2, 0.75}, {128, 64, 51, 191}},
      {{0.002, 0.998, 1.0, 0.0}, {1, 254, 255, 0}},
      {{-1.0, 2.0, std::nan(""), 1e9}, {0, 255, 0, 255}},
      {{-0.5, -0.001, -0.0, 0.999}, {0, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    Texture t = make_texture(2, 1);
    auto enc = device.create_command_encoder();
    enc.begin_render_pass({"p", {t.create_view(), LoadOp::Clear, StoreOp::Store, c.clear}}).end();
    queue.submit({enc.finish()});
    ASSERT_TRUE(errors.empty()) << errors[0].message;
    // The texture is 2x1, so bytes 0..7 hold two pixels that should both have the same four
    // channels.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t.pixels()[i], c.px[i % 4]) << c.clear.r << " " << i;
  }
}

// A pass keeps the attachment's pixels (load) or clears them first, and leaves what it drew
// (store) or zeros (discard), whether it drew or not.
TEST_F(Fixture, LoadAndStoreOpsDecideWhatThePassLeaves) {
  RenderPipelineDescriptor pd;
  pd.label = "green";
  pd.layout = device.create_pipeline_layout({"pl", {}});
  // Only pixel 0 has its centre (0.5) below 1 and comes out green. Pixel 1 draws {0,0,0,1}, which
  // is black with full alpha.
  pd.program = per_pixel([](const DrawContext&, float x, float) {
    return std::array<float, 4>{0, x < 1 ? 1.0f : 0.0f, 0, 1};  // the first pixel only
  });
  const RenderPipeline green = device.create_render_pipeline(pd);
  const std::vector<uint8_t> before{10, 20, 30, 40, 50, 60, 70, 80};
  const std::vector<uint8_t> zeros(8, 0);
  // The pass clears to red {255,0,0,255}. A draw covers both pixels, so after it the load op makes
  // no difference. Discard leaves zeros whether or not anything was drawn or loaded.
  const struct {
    const char* name;
    LoadOp load;
    StoreOp store;
    bool draw;
    std::vector<uint8_t> after;
  } cases[] = {
      {"clear and store", LoadOp::Clear, StoreOp::Store, false, {255, 0, 0, 255, 255, 0, 0, 255}},
      {"load and store", LoadOp::Load, StoreOp::Store, false, before},
      {"clear, draw and store",
       LoadOp::Clear,
       StoreOp::Store,
       true,
       {0, 255, 0, 255, 0, 0, 0, 255}},
      {"load, draw and store", LoadOp::Load, StoreOp::Store, true, {0, 255, 0, 255, 0, 0, 0, 255}},
      {"clear and discard", LoadOp::Clear, StoreOp::Discard, false, zeros},
      {"load and discard", LoadOp::Load, StoreOp::Discard, false, zeros},
      {"load, draw and discard", LoadOp::Load, StoreOp::Discard, true, zeros},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Texture t = make_texture(2, 1);
    // A single row, so the row pitch can be left out.
    queue.write_texture({t}, before, {}, {2, 1, 1});
    auto enc = device.create_command_encoder();
    auto pass = enc.begin_render_pass({"p", {t.create_view(), c.load, c.store, {1, 0, 0, 1}}});
    if (c.draw) {
      pass.set_pipeline(green);
      pass.draw(3);
    }
    pass.end();
    queue.submit({enc.finish()});
    ASSERT_TRUE(errors.empty()) << errors[0].message;
    EXPECT_EQ(std::vector<uint8_t>(t.pixels().begin(), t.pixels().end()), c.after);
  }
}

// A pixel shader's channels become bytes the same way: rounded to nearest, NaN and values
// at or below 0 as 0, values at or above 1 as 255. Pixel i of the row draws case i.
TEST_F(Fixture, PixelShaderChannelsBecomeRoundedBytes) {
  const struct {
    std::array<float, 4> shaded;
    std::array<uint8_t, 4> px;
  } cases[] = {
      {{0.5f, 0.25f, 0.2f, 0.75f}, {128, 64, 51, 191}},
      {{0.002f, 0.05f, 0.998f, 1.0f}, {1, 13, 254, 255}},
      {{-1.0f, 2.0f, std::nanf(""), 0.0f}, {0, 255, 0, 0}},
  };
  constexpr uint32_t n = std::size(cases);
  Texture t = make_texture(n, 1);
  RenderPipelineDescriptor pd;
  pd.label = "p";
  pd.layout = device.create_pipeline_layout({"pl", {}});
  pd.program = per_pixel(
      [&cases](const DrawContext&, float x, float) { return cases[std::size_t(x)].shaded; });
  auto pipeline = device.create_render_pipeline(pd);
  auto enc = device.create_command_encoder();
  auto pass = enc.begin_render_pass({"p", {t.create_view(), LoadOp::Clear, StoreOp::Store, {}}});
  pass.set_pipeline(pipeline);
  pass.draw(3);
  pass.end();
  queue.submit({enc.finish()});
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  const auto px = t.pixels();
  for (uint32_t i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(px[i * 4 + k], cases[i].px[k]) << i << " " << k;
}

TEST_F(Fixture, RenderPassClearsThenRunsThePipelineOverEveryPixel) {
  Texture t = make_texture(3, 2);
  Buffer uniforms = device.create_buffer({"u", 16, BufferUsage::Uniform | BufferUsage::CopyDst});
  const float value[4] = {0.5f, 0, 0, 0};
  // Binding 0's first float, 0.5, is read by the program as the blue channel.
  queue.write_buffer(uniforms, 0, std::span(reinterpret_cast<const uint8_t*>(value), 16));
  auto bgl = device.create_bind_group_layout({"bgl", {{0, BindingType::UniformBuffer, 16}}});
  auto layout = device.create_pipeline_layout({"pl", {bgl}});
  auto group = device.create_bind_group({"bg", bgl, {{0, uniforms}}});
  RenderPipelineDescriptor pd;
  pd.label = "p";
  pd.layout = layout;
  std::atomic<int> found_absent{0};
  // The counter is atomic because the program may be called for pixels from more than one thread.
  pd.program = per_pixel([&found_absent](const DrawContext& ctx, float x, float y) {
    // Resources the bound groups do not have come back empty or null: a binding the
    // group lacks, a buffer binding asked for as a texture or sampler, a group not set.
    if (!ctx.buffer(0, 1).empty() || ctx.texture(0, 0) || ctx.sampler(0, 0) ||
        !ctx.buffer(1, 0).empty() || ctx.texture(5, 0))
      ++found_absent;
    float v;
    std::memcpy(&v, ctx.buffer(0, 0).data(), 4);
    return std::array<float, 4>{x / 3.0f, y / 2.0f, v, 1.0f};
  });
  auto pipeline = device.create_render_pipeline(pd);
  auto enc = device.create_command_encoder();
  auto pass =
      enc.begin_render_pass({"p", {t.create_view(), LoadOp::Clear, StoreOp::Store, {1, 0, 0, 1}}});
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, group);
  pass.draw(3);
  pass.end();
  queue.submit({enc.finish()});
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  EXPECT_EQ(found_absent, 0);
  auto px = t.pixels();
  // pixel (2, 1): centre (2.5, 1.5)
  const uint8_t* p = &px[(1 * 3 + 2) * 4];
  // Pixel (2,1) has its centre at (2.5,1.5). Red is 2.5/3*255 = 212.5, and its rounding is not
  // checked. Green is 1.5/2 = 0.75 → 191. Blue is 0.5 → 127.5 → 128.
  EXPECT_NEAR(p[0], 212.5, 0.5);  // 2.5/3 * 255
  EXPECT_EQ(p[1], 191);           // 0.75 * 255
  EXPECT_EQ(p[2], 128);
  EXPECT_EQ(p[3], 255);

  const uint8_t before = px[0];
  // Drawing without the bind group fails when the encoder finishes.
  auto enc2 = device.create_command_encoder();
  auto pass2 = enc2.begin_render_pass({"p", {t.create_view()}});
  pass2.set_pipeline(pipeline);
  pass2.draw(3);
  pass2.end();
  // The pipeline needs group 0, which is never set, so finish reports it. The submit of the
  // invalid buffer then adds a second error.
  auto cb = enc2.finish();
  EXPECT_EQ(errors.size(), 1u);
  queue.submit({cb});
  EXPECT_EQ(errors.size(), 2u);
  EXPECT_EQ(px[0], before);  // the invalid buffer ran nothing

  // A bound buffer destroyed between recording and submitting stops the submit.
  auto enc3 = device.create_command_encoder();
  auto pass3 =
      enc3.begin_render_pass({"p", {t.create_view(), LoadOp::Clear, StoreOp::Store, {0, 0, 1, 1}}});
  pass3.set_pipeline(pipeline);
  pass3.set_bind_group(0, group);
  pass3.draw(3);
  pass3.end();
  auto cb3 = enc3.finish();
  ASSERT_EQ(errors.size(), 2u);
  // The group recorded a reference to this buffer, so the submit checks it again and refuses the
  // whole pass.
  uniforms.destroy();
  queue.submit({cb3});
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[2].message, "submit: buffer \"u\" is destroyed");
  EXPECT_EQ(px[0], before);
}

// What a pass records is checked as it is recorded; the first problem makes the encoder
// invalid and is reported, by its command, when the encoder finishes. A pass that is sound
// clears its attachment and draws only calls of at least one triangle and one instance.
TEST_F(Fixture, PassCommandsAreCheckedAsTheyAreRecorded) {
  Texture t = make_texture(2, 1);
  auto texture_layout = device.create_bind_group_layout({"tl", {{0, BindingType::Texture}}});
  auto other_layout = device.create_bind_group_layout({"ol", {{0, BindingType::Texture}}});
  auto layout = device.create_pipeline_layout({"pl", {texture_layout}});
  Texture sampled = make_texture(1, 1);
  auto group =
      device.create_bind_group({"g", texture_layout, {{0, {}, 0, 0, sampled.create_view()}}});
  auto other_group =
      device.create_bind_group({"o", other_layout, {{0, {}, 0, 0, sampled.create_view()}}});
  auto target_group =
      device.create_bind_group({"a", texture_layout, {{0, {}, 0, 0, t.create_view()}}});
  auto pair_layout = device.create_bind_group_layout(
      {"pair", {{0, BindingType::Texture}, {1, BindingType::Texture}}});
  auto target_second_group = device.create_bind_group(
      {"a2", pair_layout, {{0, {}, 0, 0, sampled.create_view()}, {1, {}, 0, 0, t.create_view()}}});
  // The scope absorbs the errors from making the refused group and pipeline, so the cases start
  // from a clean `errors`.
  device.push_error_scope(ErrorFilter::Validation);
  BindGroup refused_group = device.create_bind_group({"r", texture_layout, {}});
  // A descriptor with neither module nor program is refused, which gives an invalid pipeline for
  // the "refused pipeline" cases.
  RenderPipeline refused_pipeline = device.create_render_pipeline({});
  device.pop_error_scope();
  RenderPipelineDescriptor pd;
  pd.label = "green";
  pd.layout = layout;
  pd.program = per_pixel([](const DrawContext&, float, float) {
    return std::array<float, 4>{0, 1, 0, 1};
  });
  RenderPipeline pipeline = device.create_render_pipeline(pd);
  pd.target_format = TextureFormat::Bgra8Unorm;
  RenderPipeline bgra_pipeline = device.create_render_pipeline(pd);
  pd.target_format = TextureFormat::Rgba8Unorm;
  // Two groups of the same layout; the cases below leave out one or the other.
  pd.layout = device.create_pipeline_layout({"pl2", {texture_layout, texture_layout}});
  RenderPipeline two_group_pipeline = device.create_render_pipeline(pd);
  Texture unrenderable = device.create_texture(
      {"u", {2, 1, 1}, 1, 1, TextureFormat::Rgba8Unorm, TextureUsage::CopyDst});
  Texture destroyed = make_texture(2, 1);
  destroyed.destroy();

  using Pass = RenderPassEncoder;
  const struct {
    const char* name;
    std::function<void(Pass&)> record;
    std::string problem;             // empty: accepted
    // 255 means the draw turned both pixels green. 0 means the pass only cleared them to red.
    uint8_t green = 0;               // the attachment's green after the pass
    // Left empty, the case renders into `t`. An empty texture handle tests false at the choice of
    // target below.
    Texture attachment = Texture{};  // other than `t`
  } cases[] = {
      {"a triangle",
       [&](Pass& p) {
         p.set_pipeline(pipeline);
         p.set_bind_group(0, group);
         p.draw(3);
       },
       "", 255},
      {"too few vertices",
       [&](Pass& p) {
         p.set_pipeline(pipeline);
         p.set_bind_group(0, group);
         p.draw(2);
       },
       ""},
      {"no instances",
       [&](Pass& p) {
         p.set_pipeline(pipeline);
         p.set_bind_group(0, group);
         p.draw(3, 0);
       },
       ""},
      {"no pipeline", [&](Pass& p) { p.draw(3); }, "draw: no pipeline is set"},
      {"refused pipeline", [&](Pass& p) { p.set_pipeline(refused_pipeline); },
       "set_pipeline: the pipeline is invalid"},
      {"group index 4", [&](Pass& p) { p.set_bind_group(4, group); },
       "set_bind_group: index 4 is above 3"},
      {"group index 3", [&](Pass& p) { p.set_bind_group(3, group); }, ""},
      {"refused group", [&](Pass& p) { p.set_bind_group(0, refused_group); },
       "set_bind_group: the bind group is invalid"},
      {"other format",
       [&](Pass& p) {
         p.set_pipeline(bgra_pipeline);
         p.draw(3);
       },
       "draw: the pipeline writes bgra8unorm but the attachment is rgba8unorm"},
      {"group missing",
       [&](Pass& p) {
         p.set_pipeline(pipeline);
         p.draw(3);
       },
       "draw: bind group 0 is not set"},
      {"the first of two groups missing",
       [&](Pass& p) {
         p.set_pipeline(two_group_pipeline);
         p.set_bind_group(1, group);
         p.draw(3);
       },
       "draw: bind group 0 is not set"},
      {"the second of two groups missing",
       [&](Pass& p) {
         p.set_pipeline(two_group_pipeline);
         p.set_bind_group(0, group);
         p.draw(3);
       },
       "draw: bind group 1 is not set"},
      {"both of two groups",
       [&](Pass& p) {
         p.set_pipeline(two_group_pipeline);
         p.set_bind_group(1, group);
         p.set_bind_group(0, group);
         p.draw(3);
       },
       "", 255},
      {"group of another layout",
       [&](Pass& p) {
         p.set_pipeline(pipeline);
         p.set_bind_group(0, other_group);
         p.draw(3);
       },
       "draw: bind group 0 does not match the pipeline's layout"},
      {"attachment bound too",
       [&](Pass& p) {
         p.set_pipeline(pipeline);
         p.set_bind_group(0, target_group);
         p.draw(3);
       },
       "draw: the colour attachment is also bound as a texture"},
      {"attachment bound second in a group",
       [&](Pass& p) {
         p.set_pipeline(pipeline);
         p.set_bind_group(0, group);
         p.set_bind_group(1, target_second_group);
         p.draw(3);
       },
       "draw: the colour attachment is also bound as a texture"},
      {"the first problem is kept",
       [&](Pass& p) {
         p.set_bind_group(7, group);
         p.set_pipeline(refused_pipeline);
         p.draw(3);
       },
       "set_bind_group: index 7 is above 3"},
      {"attachment destroyed", [](Pass&) {},
       "render pass \"p\": the colour attachment is invalid or destroyed", 0, destroyed},
      {"attachment not renderable", [](Pass&) {},
       "render pass \"p\": the colour attachment lacks the RENDER_ATTACHMENT usage", 0,
       unrenderable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    const Texture& target = c.attachment ? c.attachment : t;
    auto enc = device.create_command_encoder("enc");
    auto pass = enc.begin_render_pass(
        {"p", {target.create_view(), LoadOp::Clear, StoreOp::Store, {1, 0, 0, 1}}});
    c.record(pass);
    pass.end();
    queue.submit({enc.finish()});
    if (c.problem.empty()) {
      ASSERT_TRUE(errors.empty()) << errors[0].message;
      // With green 255, both pixels are {0,255,0,255}. Otherwise both stay at the clear colour
      // {255,0,0,255}.
      EXPECT_EQ(std::vector<uint8_t>(t.pixels().begin(), t.pixels().end()),
                (std::vector<uint8_t>{uint8_t(c.green ? 0 : 255), c.green, 0, 255,
                                      uint8_t(c.green ? 0 : 255), c.green, 0, 255}));
    } else {
      // The first error comes from finish, naming the recorded problem. The second comes from the
      // submit refusing the invalid buffer.
      ASSERT_EQ(errors.size(), 2u);  // at finish, and the invalid buffer at submit
      EXPECT_EQ(errors[0].message, "the command encoder \"enc\" is invalid: " + c.problem);
    }
  }
  // Every command outside the pass is refused while the pass is open, by its name, as is
  // finishing then; on a finished encoder each is an error of its own, at once.
  QuerySet qs = device.create_query_set({"q", 2});
  Buffer resolve = device.create_buffer({"r", 256, BufferUsage::QueryResolve});
  Buffer words = device.create_buffer({"w", 16, BufferUsage::CopySrc | BufferUsage::CopyDst});
  Buffer more = device.create_buffer({"m", 16, BufferUsage::CopySrc | BufferUsage::CopyDst});
  const std::pair<const char*, std::function<void(CommandEncoder&)>> commands[] = {
      {"record_work", [](CommandEncoder& e) { e.record_work([] {}); }},
      {"write_timestamp", [&](CommandEncoder& e) { e.write_timestamp(qs, 0); }},
      {"resolve_query_set", [&](CommandEncoder& e) { e.resolve_query_set(qs, 0, 1, resolve, 0); }},
      {"copy_buffer_to_buffer",
       [&](CommandEncoder& e) { e.copy_buffer_to_buffer(words, 0, more, 0, 4); }},
      {"copy_texture_to_buffer",
       [&](CommandEncoder& e) {
         e.copy_texture_to_buffer({sampled}, {words}, {1, 1, 1});
       }},
      {"copy_buffer_to_texture",
       [&](CommandEncoder& e) {
         e.copy_buffer_to_texture({words}, {sampled}, {1, 1, 1});
       }},
      {"copy_texture_to_texture",
       [&](CommandEncoder& e) {
         e.copy_texture_to_texture({sampled}, {t}, {1, 1, 1});
       }},
      {"begin_render_pass",
       [&](CommandEncoder& e) {
         e.begin_render_pass({"q", {sampled.create_view()}}).end();
       }},
      {"finish", [](CommandEncoder&) {}},
  };
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    expect_recorded(
        [&](CommandEncoder& e) {
          // The pass is never ended, so the command that follows, or finish itself for the
          // "finish" row, is refused because the pass is still open.
          e.begin_render_pass({"p", {t.create_view()}});
          command(e);
        },
        std::string(name) + ": a render pass is still open");
    errors.clear();
    auto finished = device.create_command_encoder("enc");
    const CommandBuffer done = finished.finish();
    // On an encoder that has already finished, each command is its own error at once, not one held
    // back for a later finish.
    command(finished);
    if (std::string(name) == "finish") finished.finish();
    // The buffer finished earlier stays valid; submitting it adds nothing to the one error
    // expected.
    device.queue().submit({done});  // what was finished before is still sound
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].message, std::string(name) + ": the command encoder \"enc\" is " +
                                     (std::string(name) == "finish" ? "already " : "") +
                                     "finished");
  }
}

// A pipeline from a module is what the device's shader compiler makes of it; each way it
// can fail is refused with its own reason.
TEST_F(Fixture, PipelineFromAModuleUsesTheShaderCompiler) {
  // The pipeline's `ok` must agree with the scope. The message is returned, or "" when the
  // pipeline was made.
  auto refusal = [&](const RenderPipelineDescriptor& pd) -> std::string {
    device.push_error_scope(ErrorFilter::Validation);
    const bool ok = device.create_render_pipeline(pd).ok;
    const auto e = device.pop_error_scope();
    EXPECT_EQ(ok, !e.has_value());
    return e ? e->message : "";
  };
  RenderPipelineDescriptor pd;
  pd.label = "p";
  pd.vertex_entry = "vs";
  pd.fragment_entry = "fs";
  pd.module = device.create_shader_module({"m", "fn shade() {}"});
  // With no compiler set, a module alone cannot become a pipeline.
  EXPECT_EQ(refusal(pd), "create_render_pipeline \"p\": this device has no shader compiler");
  std::string entries;  // the entry points the compiler was asked for
  device.set_shader_compiler([&](const std::string& code, const std::string& vertex,
                                 const std::string& fragment, const PipelineLayout&) {
    entries = vertex + " " + fragment;
    CompiledProgram c;
    // An empty CompiledProgram has neither a program nor an error. The refusal for it is the
    // device's own text.
    if (code == "silent") return c;  // neither a program nor a reason
    if (code.find("shade") == std::string::npos)
      c.error = "no shade function";
    else
      c.program = [](DrawContext&) {};
    // Any error refuses the pipeline, even when a program came with it.
    if (code.find("warn") != std::string::npos) c.error = "a program and an error";
    return c;
  });
  const struct {
    const char* code;
    const char* problem;  // nullptr: made
  } cases[] = {
      {"fn shade() {}", nullptr},
      {"nothing", "no shade function"},
      {"silent", "the shader compiler gave no program"},
      {"fn shade() {} // warn", "a program and an error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    pd.module = device.create_shader_module({"m", c.code});
    entries.clear();
    const std::string problem = refusal(pd);
    // The compiler sees the descriptor's vertex and fragment entry names each time, including for
    // the cases it refuses.
    EXPECT_EQ(entries, "vs fs");
    EXPECT_EQ(problem, c.problem ? std::string("create_render_pipeline \"p\": ") + c.problem : "");
  }
  // Neither a module nor a program: refused, with the reason.
  EXPECT_EQ(refusal({}), "create_render_pipeline \"\": no shader module and no program");
}

TEST_F(Fixture, APresentedMoveIsClippedAndComesOnlyWithRects) {
  std::vector<std::pair<size_t, std::optional<PresentMove>>> seen;  // rects, move
  Instance instance;
  Surface s = instance.create_surface(
      {[&](const PresentFrame& f) { seen.emplace_back(f.rects.size(), f.moved); }, {}});
  auto adapter = *instance.request_adapter({false, &s});
  auto cfg = *s.get_default_config(adapter, 20, 10);
  s.configure(device, cfg);
  // The region (0,2)-(30,30) moved by (0,-3). Against the 20x10 frame it clips to (0,2)-(20,10).
  const PresentMove move{0, 2, 30, 30, 0, -3};
  const PresentRect strip[] = {{0, 7, 20, 3}}, outside[] = {{100, 100, 1, 1}};
  struct Case {
    std::span<const PresentRect> rects;
    PresentMove move;
    bool presented;
    size_t rects_seen;
    std::optional<PresentMove> move_seen;
  };
  // The strip lies inside the frame, so it keeps its one rect and the clipped move. No rects means
  // a whole frame, which carries no move. A rect lying wholly outside clips away, but a move
  // inside the frame still changed pixels, so the frame is shown whole. Rect and move both outside
  // (x from 50) show nothing.
  const Case cases[] = {
      {strip, move, true, 1, PresentMove{0, 2, 20, 10, 0, -3}},  // clipped to the frame
      {{}, move, true, 0, std::nullopt},                         // a whole frame moves nothing
      {outside, move, true, 0, std::nullopt},  // the move alone changed: shown whole
      {outside, PresentMove{50, 0, 60, 10, 0, -3}, false, 0, std::nullopt},  // nothing shows
  };
  for (const Case& c : cases) {
    seen.clear();
    // Each present needs a freshly acquired texture.
    ASSERT_TRUE(s.get_current_texture().texture);
    s.present(c.rects, c.move);
    ASSERT_EQ(seen.size(), c.presented ? 1u : 0u);
    if (!c.presented) continue;
    EXPECT_EQ(seen[0].first, c.rects_seen);
    ASSERT_EQ(seen[0].second.has_value(), c.move_seen.has_value());
    if (!c.move_seen) continue;
    const PresentMove& m = *seen[0].second;
    EXPECT_EQ(std::tie(m.x0, m.y0, m.x1, m.y1, m.dx, m.dy),
              std::tie(c.move_seen->x0, c.move_seen->y0, c.move_seen->x1, c.move_seen->y1,
                       c.move_seen->dx, c.move_seen->dy));
  }
}

TEST_F(Fixture, SurfaceConfiguresAcquiresAndPresentsToTheSink) {
  std::vector<PresentFrame> frames;
  std::vector<uint8_t> first_pixel;
  std::vector<PresentRect> rects_seen;
  Instance instance;
  Surface s = instance.create_surface({[&](const PresentFrame& f) {
                                         frames.push_back(f);
                                         rects_seen.assign(f.rects.begin(), f.rects.end());
                                         first_pixel.assign(f.rgba.begin(), f.rgba.begin() + 4);
                                       },
                                       {}});
  auto adapter = *instance.request_adapter({false, &s});
  auto caps = s.get_capabilities(adapter);
  EXPECT_EQ(caps.present_modes, std::vector<PresentMode>{PresentMode::Fifo});
  // An unconfigured surface gives Outdated rather than a texture.
  EXPECT_EQ(s.get_current_texture().status, SurfaceStatus::Outdated);  // not configured

  auto cfg = *s.get_default_config(adapter, 20, 10);
  cfg.usage |= TextureUsage::CopyDst;
  // Only Fifo is offered, but AutoVsync is accepted and configures without error.
  cfg.present_mode = PresentMode::AutoVsync;
  s.configure(device, cfg);
  ASSERT_TRUE(errors.empty()) << errors[0].message;
  auto st = s.get_current_texture();
  ASSERT_EQ(st.status, SurfaceStatus::Success);
  EXPECT_EQ(st.texture.width(), 20u);
  auto enc = device.create_command_encoder();
  auto pass = enc.begin_render_pass(
      {"clear", {st.texture.create_view(), LoadOp::Clear, StoreOp::Store, {0, 0, 1, 1}}});
  pass.end();
  queue.submit({enc.finish()});
  // The rect starts at (15,5) in a 20x10 frame, so it clips to 20-15 = 5 by 10-5 = 5.
  const PresentRect rects[] = {{15, 5, 100, 100}};
  s.present(rects);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width, 20u);
  // The clear colour {0,0,1,1} becomes bytes R=0, G=0, B=255, A=255.
  EXPECT_EQ(first_pixel, (std::vector<uint8_t>{0, 0, 255, 255}));
  ASSERT_EQ(rects_seen.size(), 1u);  // clipped to the frame
  EXPECT_EQ(rects_seen[0].width, 5u);
  EXPECT_EQ(rects_seen[0].height, 5u);
  // The sink has taken the pixels: the next frame gets the same texture, as it was left.
  const Texture again = s.get_current_texture().texture;
  EXPECT_EQ(again, st.texture);
  EXPECT_EQ(std::vector<uint8_t>(again.pixels().begin(), again.pixels().begin() + 4),
            (std::vector<uint8_t>{0, 0, 255, 255}));
  s.present();
  EXPECT_EQ(frames.size(), 2u);
  // Configuring again drops the texture handed out, presented or not: the next one has the
  // new size, and starts clear even at the same size.
  for (const uint32_t width : {20u, 30u}) {
    SCOPED_TRACE(width);
    const Texture held = s.get_current_texture().texture;
    cfg.width = width;
    s.configure(device, cfg);
    const Texture fresh = s.get_current_texture().texture;
    EXPECT_NE(fresh, held);
    EXPECT_EQ(fresh.width(), width);
    EXPECT_EQ(std::vector<uint8_t>(fresh.pixels().begin(), fresh.pixels().begin() + 4),
              std::vector<uint8_t>(4, 0));
    s.present();
  }
  EXPECT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames.back().width, 30u);

  // Presenting without an acquired texture and configuring mailbox are errors.
  s.present();
  cfg.present_mode = PresentMode::Mailbox;
  s.configure(device, cfg);
  EXPECT_EQ(errors.size(), 2u);
  // The forced status applies to one acquire; the one after it succeeds again.
  s.set_next_status(SurfaceStatus::Lost);
  EXPECT_EQ(s.get_current_texture().status, SurfaceStatus::Lost);
  EXPECT_EQ(s.get_current_texture().status, SurfaceStatus::Success);
}

TEST_F(Fixture, SurfaceConfigurationsFollowTheCapabilities) {
  SurfaceCapabilities caps;
  caps.formats = {TextureFormat::Rgba8Unorm};
  caps.present_modes = {PresentMode::Immediate, PresentMode::Fifo};
  caps.alpha_modes = {CompositeAlphaMode::PreMultiplied, CompositeAlphaMode::Opaque};
  caps.usages = TextureUsage::RenderAttachment | TextureUsage::CopyDst;
  Instance instance;
  std::vector<PresentFrame> shown;
  auto surface_with = [&](const SurfaceCapabilities& c) {
    return instance.create_surface({[&](const PresentFrame& f) { shown.push_back(f); }, c});
  };
  Surface s = surface_with(caps);
  auto adapter = *instance.request_adapter({false, &s});
  // The default: the first format and alpha mode, Fifo where it is offered, else the first.
  auto cfg = s.get_default_config(adapter, 7, 5);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->format, TextureFormat::Rgba8Unorm);
  EXPECT_EQ(cfg->present_mode, PresentMode::Fifo);
  EXPECT_EQ(cfg->alpha_mode, CompositeAlphaMode::PreMultiplied);
  // The default usage is RENDER_ATTACHMENT alone, even though COPY_DST is offered too.
  EXPECT_EQ(cfg->usage, TextureUsage::RenderAttachment);
  EXPECT_EQ(cfg->width, 7u);
  EXPECT_EQ(cfg->height, 5u);
  SurfaceCapabilities other = caps;
  other.present_modes = {PresentMode::Immediate, PresentMode::Mailbox};
  // Without Fifo, the default falls back to the first offered mode.
  EXPECT_EQ(surface_with(other).get_default_config(adapter, 1, 1)->present_mode,
            PresentMode::Immediate);
  // Capabilities that leave nothing to render to give no default.
  for (int lack = 0; lack < 4; ++lack) {
    SurfaceCapabilities c = caps;
    if (lack == 0) c.formats.clear();
    if (lack == 1) c.present_modes.clear();
    if (lack == 2) c.alpha_modes.clear();
    if (lack == 3) c.usages = TextureUsage::CopyDst;
    EXPECT_FALSE(surface_with(c).get_default_config(adapter, 1, 1)) << lack;
  }

  const uint32_t max = device.limits().max_texture_dimension_2d;
  const std::string range = " is outside 1.." + std::to_string(max);
  struct Case {
    const char* name;
    std::function<void(SurfaceConfiguration&)> change;
    std::string problem;  // empty: accepted
  };
  // The size must be 1..max on each side. The two auto present modes and the Auto alpha mode are
  // accepted even though they are not listed. A usage must be a subset of the offered usages and
  // include RENDER_ATTACHMENT.
  const Case cases[] = {
      {"the default", [](SurfaceConfiguration&) {}, ""},
      {"no width", [](SurfaceConfiguration& c) { c.width = 0; }, "size 0x5" + range},
      {"no height", [](SurfaceConfiguration& c) { c.height = 0; }, "size 7x0" + range},
      {"widest", [&](SurfaceConfiguration& c) { c.width = max; }, ""},
      {"too wide", [&](SurfaceConfiguration& c) { c.width = max + 1; },
       "size " + std::to_string(max + 1) + "x5" + range},
      {"too high", [&](SurfaceConfiguration& c) { c.height = max + 1; },
       "size 7x" + std::to_string(max + 1) + range},
      {"format", [](SurfaceConfiguration& c) { c.format = TextureFormat::Bgra8Unorm; },
       "format bgra8unorm is not offered"},
      {"offered usage", [](SurfaceConfiguration& c) { c.usage |= TextureUsage::CopyDst; }, ""},
      {"usage not offered", [](SurfaceConfiguration& c) { c.usage |= TextureUsage::CopySrc; },
       "the usage is not offered or lacks RENDER_ATTACHMENT"},
      {"usage without rendering", [](SurfaceConfiguration& c) { c.usage = TextureUsage::CopyDst; },
       "the usage is not offered or lacks RENDER_ATTACHMENT"},
      {"offered mode", [](SurfaceConfiguration& c) { c.present_mode = PresentMode::Immediate; },
       ""},
      {"automatic mode", [](SurfaceConfiguration& c) { c.present_mode = PresentMode::AutoVsync; },
       ""},
      {"automatic mode without vsync",
       [](SurfaceConfiguration& c) { c.present_mode = PresentMode::AutoNoVsync; }, ""},
      {"mode", [](SurfaceConfiguration& c) { c.present_mode = PresentMode::FifoRelaxed; },
       "present mode FifoRelaxed is not offered"},
      {"offered alpha", [](SurfaceConfiguration& c) { c.alpha_mode = CompositeAlphaMode::Opaque; },
       ""},
      {"automatic alpha", [](SurfaceConfiguration& c) { c.alpha_mode = CompositeAlphaMode::Auto; },
       ""},
      {"alpha", [](SurfaceConfiguration& c) { c.alpha_mode = CompositeAlphaMode::Inherit; },
       "alpha mode Inherit is not offered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errors.clear();
    Surface fresh = surface_with(caps);
    // Configuring the default first gives a refused change something to leave in place.
    fresh.configure(device, *cfg);
    SurfaceConfiguration want = *cfg;
    c.change(want);
    fresh.configure(device, want);
    auto now = fresh.configuration();
    ASSERT_TRUE(now);
    if (c.problem.empty()) {
      EXPECT_TRUE(errors.empty()) << errors[0].message;
      EXPECT_EQ(std::tie(now->width, now->height, now->present_mode, now->alpha_mode),
                std::tie(want.width, want.height, want.present_mode, want.alpha_mode));
      // Its frames come to the sink at that size, in that format and alpha mode.
      shown.clear();
      ASSERT_EQ(fresh.get_current_texture().status, SurfaceStatus::Success);
      fresh.present();
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(std::tie(shown[0].width, shown[0].height, shown[0].format, shown[0].alpha_mode),
                std::tie(want.width, want.height, want.format, want.alpha_mode));
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0].message, "configure surface: " + c.problem);
      // A refused configuration leaves the one before in place.
      EXPECT_EQ(std::tie(now->width, now->height, now->format, now->usage),
                std::tie(cfg->width, cfg->height, cfg->format, cfg->usage));
    }
  }
}

// Formats, present and alpha modes and map statuses by the names logs and errors give them.
TEST(Names, FormatsModesAndStatuses) {
  // Each format has its log name, whether it is sRGB, whether it is BGRA, and its variant without
  // sRGB.
  const struct {
    TextureFormat f;
    const char* name;
    bool srgb, bgra;
    TextureFormat linear;
  } formats[] = {
      {TextureFormat::Rgba8Unorm, "rgba8unorm", false, false, TextureFormat::Rgba8Unorm},
      {TextureFormat::Rgba8UnormSrgb, "rgba8unorm-srgb", true, false, TextureFormat::Rgba8Unorm},
      {TextureFormat::Bgra8Unorm, "bgra8unorm", false, true, TextureFormat::Bgra8Unorm},
      {TextureFormat::Bgra8UnormSrgb, "bgra8unorm-srgb", true, true, TextureFormat::Bgra8Unorm},
  };
  for (const auto& c : formats) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(format_name(c.f), c.name);
    EXPECT_EQ(is_srgb(c.f), c.srgb);
    EXPECT_EQ(is_bgra(c.f), c.bgra);
    EXPECT_EQ(without_srgb(c.f), c.linear);
  }
  const std::pair<PresentMode, const char*> present[] = {
      {PresentMode::AutoVsync, "AutoVsync"}, {PresentMode::AutoNoVsync, "AutoNoVsync"},
      {PresentMode::Fifo, "Fifo"},           {PresentMode::FifoRelaxed, "FifoRelaxed"},
      {PresentMode::Immediate, "Immediate"}, {PresentMode::Mailbox, "Mailbox"}};
  for (const auto& [m, name] : present) EXPECT_STREQ(present_mode_name(m), name);
  const std::pair<CompositeAlphaMode, const char*> alpha[] = {
      {CompositeAlphaMode::Auto, "Auto"},
      {CompositeAlphaMode::Opaque, "Opaque"},
      {CompositeAlphaMode::PreMultiplied, "PreMultiplied"},
      {CompositeAlphaMode::PostMultiplied, "PostMultiplied"},
      {CompositeAlphaMode::Inherit, "Inherit"}};
  for (const auto& [m, name] : alpha) EXPECT_STREQ(alpha_mode_name(m), name);
  const std::pair<MapStatus, const char*> statuses[] = {
      {MapStatus::Success, "success"},
      {MapStatus::ValidationError, "the map request was invalid"},
      {MapStatus::Aborted, "the buffer was unmapped before the mapping completed"},
      {MapStatus::DeviceLost, "the device is lost"},
      {MapStatus::Unmapped, "the buffer is not mapped"}};
  for (const auto& [s, text] : statuses) EXPECT_STREQ(map_status_text(s), text);
}

// Empty handles (never made) answer as nothing: no size, no usage, no bytes, no label.
TEST(Handles, EmptyHandlesHoldNothing) {
  const Texture t;
  EXPECT_FALSE(t.valid());
  EXPECT_EQ(std::make_tuple(t.width(), t.height(), t.usage()), std::make_tuple(0u, 0u, 0u));
  // An empty texture reports Rgba8Unorm, the same as its default format.
  EXPECT_EQ(t.format(), TextureFormat::Rgba8Unorm);
  EXPECT_EQ(t.label(), "");
  EXPECT_TRUE(t.pixels().empty());
  EXPECT_FALSE(t.bgra_memory());
  const Buffer b;
  EXPECT_FALSE(b.valid());
  EXPECT_EQ(std::make_tuple(b.size(), b.usage()), std::make_tuple(uint64_t{0}, 0u));
  EXPECT_EQ(b.label(), "");
  EXPECT_TRUE(b.contents().empty());
  EXPECT_FALSE(b.is_mapped());
  EXPECT_TRUE(b.get_mapped_range().empty());
  // An empty buffer has no device to answer, so the callback never runs, not even at a later poll.
  bool called = false;  // no device to answer: the request is dropped
  b.map_async(MapMode::Read, 0, 0, [&](MapStatus) { called = true; });
  EXPECT_FALSE(called);
  const QuerySet q;
  EXPECT_FALSE(q.valid());
  EXPECT_EQ(q.count(), 0u);
}

TEST(Adapter, DeviceRequestChecksFeaturesAndLimits) {
  auto adapter = *Instance({Feature::TimestampQuery, false}).request_adapter();
  std::string err;
  // This adapter offers only timestamp queries, so asking for every feature is refused with a
  // reason put into `err`.
  EXPECT_FALSE(adapter.request_device({"d", Feature::All, {}}, &err));
  EXPECT_EQ(err, "a required feature is not offered by the adapter");
  Limits big;
  big.max_texture_dimension_2d = 16384;
  EXPECT_FALSE(adapter.request_device({"d", 0, big}, &err));
  EXPECT_EQ(err, "the limit max_texture_dimension_2d of 16384 is above the adapter's 8192");
  Limits big_buffers;
  // One byte more than the default limit is already above what the adapter offers.
  big_buffers.max_buffer_size += 1;
  EXPECT_FALSE(adapter.request_device({"d", 0, big_buffers}, &err));
  EXPECT_EQ(err, "the limit max_buffer_size is above the adapter's");
  // Default limits ask for nothing above the adapter's, so the device is made.
  EXPECT_TRUE(adapter.request_device({"d", 0, Limits{}}));  // the adapter's own limits
  EXPECT_TRUE(adapter.request_device({"d", Feature::TimestampQuery, {}}));
  // An instance whose descriptor has its second field set to true gives no adapter.
  EXPECT_FALSE(Instance({Feature::All, true}).request_adapter());
}

TEST_F(Fixture, ASurfaceDrawsIntoMemoryItsSinkLends) {
  // The sink's window lends its own buffer (B, G, R, A bytes): the surface's texture is that
  // memory while the same buffer is lent, drawing and copies write it in its byte order, and
  // the frame presented is in place, shown whole the first time.
  std::vector<uint8_t> a(4 * 2 * 4, 7), b(4 * 2 * 4, 7), wrong(3 * 2 * 4, 7);
  std::optional<LentPixels> offer;
  std::vector<std::pair<bool, size_t>> shown;  // in place, rects
  Instance instance;
  SurfaceTarget target;
  target.sink = [&](const PresentFrame& f) { shown.emplace_back(f.in_place, f.rects.size()); };
  // Called at each acquire. It lends whatever `offer` holds at that moment.
  target.lender = [&] { return offer; };
  Surface s = instance.create_surface(std::move(target));
  auto adapter = *instance.request_adapter({false, &s});
  auto cfg = *s.get_default_config(adapter, 4, 2);
  cfg.usage |= TextureUsage::CopySrc | TextureUsage::CopyDst;
  s.configure(device, cfg);
  const PresentRect one[] = {{1, 0, 1, 1}};
  // Sets what the sink lends, clears the record of presented frames, and acquires.
  auto acquire = [&](std::optional<LentPixels> o) {
    offer = o;
    shown.clear();
    return s.get_current_texture().texture;
  };

  const Texture over_a = acquire(LentPixels{a.data(), 4, 2, true, &a});
  EXPECT_EQ(over_a.pixels().data(), a.data());
  // Until it is presented, asking again hands out that same texture, whatever is lent now.
  EXPECT_EQ(acquire(LentPixels{b.data(), 4, 2, true, &b}), over_a);
  EXPECT_TRUE(over_a.bgra_memory());
  auto enc = device.create_command_encoder();
  // The clear colour red 1, green 0.5 → 128, blue 0 lands in `a` as B, G, R, A bytes: 0, 128, 255,
  // 255.
  enc.begin_render_pass(
         {"clear", {over_a.create_view(), LoadOp::Clear, StoreOp::Store, {1, 0.5, 0, 1}}})
      .end();
  queue.submit({enc.finish()});
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 4),
            (std::vector<uint8_t>{0, 128, 255, 255}));
  s.present(one);
  // The first frame in lent memory is shown whole, so it carries no rects even though one was
  // passed.
  EXPECT_EQ(shown, (std::vector<std::pair<bool, size_t>>{{true, 0}})) << "first shown whole";
  // The same memory is lent again, so the same texture is handed back and its presents now keep
  // their rect.
  EXPECT_EQ(acquire(LentPixels{a.data(), 4, 2, true, &a}), over_a) << "the same buffer: kept";
  s.present(one);
  EXPECT_EQ(shown, (std::vector<std::pair<bool, size_t>>{{true, 1}}));

  // Copies between byte orders swap red and blue, both ways; a buffer read back is in the
  // texture format's order whatever the memory's.
  const Texture plain = make_texture(4, 2, TextureFormat::Bgra8Unorm);
  const uint8_t bgra[4] = {10, 20, 30, 40};
  queue.write_texture({plain}, bgra, {0, 4, 1}, {1, 1, 1});  // kept as 30, 20, 10, 40
  enc = device.create_command_encoder();
  // `plain` holds RGBA 30,20,10,40. Written into BGRA memory, that becomes 10,20,30,40, the bytes
  // first written.
  enc.copy_texture_to_texture({plain}, {over_a}, {1, 1, 1});
  queue.submit({enc.finish()});
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
  const Texture back = make_texture(4, 2, TextureFormat::Bgra8Unorm);
  Buffer bytes = readback(4);
  enc = device.create_command_encoder();
  // Copied back into a Bgra8Unorm texture, which keeps RGBA, it becomes 30,20,10,40. The buffer
  // gets the format's own B,G,R,A order, 10,20,30,40.
  enc.copy_texture_to_texture({over_a}, {back}, {4, 2, 1});
  enc.copy_texture_to_buffer({over_a}, {bytes, {}}, {1, 1, 1});
  queue.submit({enc.finish()});
  EXPECT_EQ(std::vector<uint8_t>(back.pixels().begin(), back.pixels().begin() + 4),
            (std::vector<uint8_t>{30, 20, 10, 40}));
  EXPECT_EQ(read_all(bytes), (std::vector<uint8_t>{10, 20, 30, 40}));

  // Another buffer, or one that does not fit, or none: a texture of its own each time.
  struct Case {
    std::optional<LentPixels> offer;
    uint8_t* memory;  // the texture's pixels lie here; null: memory of its own
  };
  // After a present, lending `b` gives a new texture over `b`. 3x2 does not fit and nothing lent
  // means nothing to use, so both get memory of their own. Lending `a` again after `b` is a change
  // of buffer and also gives a new texture.
  const Case cases[] = {{LentPixels{b.data(), 4, 2, true, &b}, b.data()},
                        {LentPixels{wrong.data(), 3, 2, true, &wrong}, nullptr},
                        {std::nullopt, nullptr},
                        {LentPixels{a.data(), 4, 2, true, &a}, a.data()}};
  for (const Case& c : cases) {
    const Texture t = acquire(c.offer);
    EXPECT_NE(t, over_a);
    if (c.memory) EXPECT_EQ(t.pixels().data(), c.memory);
    for (const auto* lent : {a.data(), b.data(), wrong.data()})
      if (lent != c.memory) EXPECT_NE(t.pixels().data(), lent);
    EXPECT_EQ(t.bgra_memory(), c.memory != nullptr);
    s.present(one);
    // Lent memory is presented in place, shown whole the first time, so no rects. A texture with
    // memory of its own is not in place and keeps its one rect.
    EXPECT_EQ(shown,
              (std::vector<std::pair<bool, size_t>>{{c.memory != nullptr, c.memory ? 0 : 1}}));
  }
  EXPECT_TRUE(errors.empty()) << errors[0].message;
}

// A window's GPU state as made from what its surface offers: the configuration, whether
// frames go through a persistent target, whether the window blends with what is behind it,
// and the warnings when the surface falls short; then what a frame redraws as a result.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_app/frame.h"
#include "engine_core/log.h"
#include "runtime_fixture.h"

using namespace runtime_fixture;
namespace gpu = zav::gpu;

namespace {

// Expected warning when the surface offers no CopyDst usage; the test looks for it as a substring
// of the captured stderr, not as the whole log.
constexpr const char* kNoCopy =
    "this window's surface can't be copied into: rendering straight to it, every frame in full "
    "(no partial redraw)";
// Expected warning when a transparent window gets no blending alpha mode; the test case appends
// the offered modes, as in " modes=[Opaque, PostMultiplied]".
constexpr const char* kOpaque =
    "this surface can't blend with what is behind the window: it stays opaque";

// The three usages the "everything offered" case expects to come back unchanged as config.usage.
constexpr gpu::TextureUsages kAll =
    gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopyDst | gpu::TextureUsage::CopySrc;

// Builds a GpuState on an instance whose surface offers caps, with a null window handle and a
// default present choice. On an error string it records a non-fatal failure and returns nullptr,
// so each caller must ASSERT_TRUE on the result.
std::unique_ptr<GpuState> make_state(const gpu::SurfaceCapabilities& caps, bool transparent,
                                     std::uint32_t width = 400, std::uint32_t height = 300) {
  gpu::InstanceDescriptor desc;
  desc.surface_capabilities = caps;
  auto made = GpuState::create(nullptr, width, height, engine_render::PresentChoice{}, transparent,
                               gpu::Instance(desc));
  // create returns a variant; a std::string alternative means creation failed.
  if (auto* err = std::get_if<std::string>(&made)) {
    ADD_FAILURE() << *err;
    return nullptr;
  }
  return std::move(std::get<0>(made));
}

// Counts occurrences of part in text, resuming the search one past each match, so overlapping
// matches count too: "WARNWARN" with "WARN" gives 2.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(GpuStateTest, ConfiguresTheSurfaceFromWhatItOffers) {
  // Limits logging to warnings from one target and turns off colour codes, so the substrings
  // compared below appear verbatim in stderr.
  setenv("ZAV_LOG", "engine_py::app=warn", 1);
  setenv("NO_COLOR", "1", 1);
  // The filter above only takes effect if this call installs the subscriber; when one already
  // exists, the log checks could not hold, so the test is skipped.
  if (!engine_core::log::ensure_subscriber())
    GTEST_SKIP() << "a log subscriber was installed earlier in this process";
  using M = gpu::CompositeAlphaMode;
  namespace U = gpu::TextureUsage;
  // An input pair (transparent, offered usages and alpha modes) followed by everything the
  // resulting state and log are expected to show.
  struct Case {
    const char* what;
    bool transparent;
    gpu::TextureUsages offered;
    std::vector<M> alpha_modes;
    bool copy_target;
    gpu::TextureUsages usage;
    M alpha_mode;
    bool transparent_active;
    std::string warning;  // the one warning logged, if any
  };
  // Traced: RenderAttachment|CopySrc gives no copy target, and usage drops to RenderAttachment
  // alone. A transparent window takes PreMultiplied over Inherit when both are offered, and Opaque
  // with a warning when neither is. An opaque window stays Opaque even on a blending surface.
  const Case cases[] = {
      {"everything offered", false, kAll, {M::Opaque}, true, kAll, M::Opaque, false, ""},
      {"copies in, not out",
       false,
       U::RenderAttachment | U::CopyDst,
       {M::Opaque},
       true,
       U::RenderAttachment | U::CopyDst,
       M::Opaque,
       false,
       ""},
      {"no copies in",
       false,
       U::RenderAttachment | U::CopySrc,
       {M::Opaque},
       false,
       U::RenderAttachment,
       M::Opaque,
       false,
       kNoCopy},
      {"transparent, pre-multiplied offered",
       true,
       kAll,
       {M::Opaque, M::Inherit, M::PreMultiplied},
       true,
       kAll,
       M::PreMultiplied,
       true,
       ""},
      {"transparent, inherit offered",
       true,
       kAll,
       {M::Opaque, M::Inherit},
       true,
       kAll,
       M::Inherit,
       true,
       ""},
      {"transparent, no blending mode",
       true,
       kAll,
       {M::Opaque, M::PostMultiplied},
       true,
       kAll,
       M::Opaque,
       false,
       std::string(kOpaque) + " modes=[Opaque, PostMultiplied]"},
      {"opaque window on a blending surface",
       false,
       kAll,
       {M::Opaque, M::PreMultiplied},
       true,
       kAll,
       M::Opaque,
       false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    gpu::SurfaceCapabilities caps;
    caps.usages = c.offered;
    caps.alpha_modes = c.alpha_modes;
    ::testing::internal::CaptureStderr();
    // Stderr is captured only around creation, so the WARN count covers the warnings that creation
    // logs and nothing else.
    auto st = make_state(caps, c.transparent);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->copy_target, c.copy_target);
    EXPECT_EQ(st->config.usage, c.usage);
    EXPECT_EQ(st->config.alpha_mode, c.alpha_mode);
    EXPECT_EQ(st->transparent_active, c.transparent_active);
    // The surface's own configuration is checked as well, which shows the chosen alpha mode was
    // applied to the surface and not only stored in config.
    EXPECT_EQ(st->surface.configuration()->alpha_mode, c.alpha_mode);
    // Exactly one WARN line when a warning is expected, none otherwise; the log is printed on
    // failure.
    EXPECT_EQ(count(log, "WARN"), c.warning.empty() ? 0u : 1u) << log;
    if (!c.warning.empty()) {
      EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
  }
}

TEST(GpuStateTest, AnAdapterOrSurfaceThatFallsShortIsReported) {
  struct Case {
    const char* what;
    gpu::InstanceDescriptor desc;
    std::string error;
  };
  // Three failing instances: no adapter at all, a surface offering only CopyDst (no
  // RenderAttachment), and a surface with its format list emptied.
  gpu::InstanceDescriptor none;
  none.no_adapter = true;
  gpu::InstanceDescriptor unusable;
  unusable.surface_capabilities = gpu::SurfaceCapabilities{};
  unusable.surface_capabilities->usages = gpu::TextureUsage::CopyDst;
  gpu::InstanceDescriptor no_formats;
  no_formats.surface_capabilities = gpu::SurfaceCapabilities{};
  no_formats.surface_capabilities->formats.clear();
  // Both surface shortfalls are expected to produce this same message.
  const std::string unsupported = "the window's surface isn't supported by this GPU adapter";
  const Case cases[] = {
      {"no adapter", none, "no GPU adapter available: no adapter is compatible with the surface"},
      {"a surface that can't be drawn into", unusable, unsupported},
      {"a surface without formats", no_formats, unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case must come back as the error alternative, never as a state.
    auto made = GpuState::create(nullptr, 400, 300, engine_render::PresentChoice{}, false,
                                 gpu::Instance(c.desc));
    const auto* err = std::get_if<std::string>(&made);
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, c.error);
  }
}

TEST(GpuStateTest, ASurfaceLargerThanTheDeviceAllowsIsClampedPerSide) {
  // Must equal the device limit asserted through max_side() below.
  const std::uint32_t side = 8192;
  struct Case {
    std::uint32_t width, height, want_width, want_height;
  };
  // Each side is clamped on its own: 9000x300 becomes 8192x300, with the height left as it was and
  // no aspect-preserving scale.
  const Case cases[] = {{400, 300, 400, 300}, {9000, 300, side, 300}, {400, 9000, 400, side}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto st = make_state({}, false, c.width, c.height);
    ASSERT_TRUE(st);
    ASSERT_EQ(st->max_side(), side);
    EXPECT_EQ(st->config.width, c.want_width);
    EXPECT_EQ(st->config.height, c.want_height);
  }
}

namespace {

class SurfaceFrames : public Runtime {
 protected:
  // The records of the frames that draw a full tree, then a small change to it.
  std::vector<FrameRecord> frames_on(const gpu::SurfaceCapabilities& caps) {
    // Drives two passes over one WindowFrame: a full tree with a new tile, then only that tile's
    // fill changed.
    frame::WindowFrame frame;
    frame.gpu = make_state(caps, false);
    // When creation fails this returns no records, and the caller's size assertion then reports
    // it.
    if (!frame.gpu) return {};
    frame.opened = clock::now(w.tree);
    const NodeId tile = box(w.root, at(10, 10, 50, 50));
    // Each pass is preceded by mark_changed, so both passes have changes to draw.
    frame::mark_changed(w);
    frame::pass(frame, w, sink, false);
    w.tree.borrow_mut()->get_mut(tile)->paint.fill = engine_core::Color::from_rgba8(200, 0, 0);
    frame::mark_changed(w);
    frame::pass(frame, w, sink, false);
    return sink.frames();
  }
};

}  // namespace

TEST_F(SurfaceFrames, ASurfaceThatCannotBeCopiedIntoIsRedrawnInFull) {
  using R = FrameRecord::Redraw;
  struct Case {
    const char* what;
    gpu::TextureUsages offered;
    R second;
  };
  const Case cases[] = {
      {"copied into", kAll, R::Partial},
      {"not copied into", gpu::TextureUsage::RenderAttachment, R::Full},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The sink is cleared before each case so the records checked belong to that case alone.
    sink.windows.clear();
    gpu::SurfaceCapabilities caps;
    caps.usages = c.offered;
    const auto records = frames_on(caps);
    ASSERT_EQ(records.size(), 2u);
    // The first frame is expected to redraw in full whatever the surface offers; only the second
    // one depends on the case.
    EXPECT_EQ(records[0].redraw, R::Full);
    EXPECT_EQ(records[1].redraw, c.second);
  }
}

// Every report of a batch becomes its window event, in order, whatever came before it; the
// loss, wherever it is in the batch, is what the pass ends with.
TEST_F(SurfaceFrames, EachGpuReportOfABatchIsDeliveredInOrder) {
  namespace gw = engine_render::gpu_watch;
  using W = WindowEventType;
  struct Case {
    const char* what;
    std::vector<engine_render::GpuReport> reports;
    std::vector<W> events;
    std::optional<std::string> lost;
  };
  // A loss's message becomes the returned value; a Lost with an empty message and true as its
  // first field yields "the device was destroyed". An error arriving after the loss is still
  // delivered as its own event.
  const Case cases[] = {
      {"errors around a stall, then a loss",
       {gw::Error{"a"}, gw::Stalled{2.5}, gw::Error{"b"}, gw::Lost{false, "gone"}},
       {W::GpuError, W::GpuStalled, W::GpuError, W::GpuLost},
       "gone"},
      {"a loss with no words, then an error",
       {gw::Lost{true, ""}, gw::Error{"late"}},
       {W::GpuLost, W::GpuError},
       "the device was destroyed"},
      {"a stall alone", {gw::Stalled{1.0}}, {W::GpuStalled}, std::nullopt},
      {"nothing", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink.windows.clear();
    // Returns the loss message for the batch, or nullopt when the batch holds no loss.
    EXPECT_EQ(deliver_gpu_reports(ctx(), c.reports), c.lost);
    EXPECT_EQ(sink.window_types(), c.events);
  }
  // What each event carries, from the first batch.
  sink.windows.clear();
  // The first batch is delivered again on a cleared sink so each event's payload can be inspected
  // by index.
  deliver_gpu_reports(ctx(), cases[0].reports);
  ASSERT_EQ(sink.windows.size(), 4u);
  EXPECT_EQ(sink.windows[0].data.message, std::optional<std::string>("a"));
  EXPECT_EQ(sink.windows[1].data.seconds, std::optional<double>(2.5));
  EXPECT_EQ(sink.windows[2].data.message, std::optional<std::string>("b"));
  // A Lost whose first field is false is expected to carry the reason "unknown".
  EXPECT_EQ(sink.windows[3].data.reason, std::optional<std::string>("unknown"));
  EXPECT_EQ(sink.windows[3].data.message, std::optional<std::string>("gone"));
}

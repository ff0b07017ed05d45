/*
 * Checks FrameStats, which numbers drawn frames, keeps the latest 240 records for frame-rate, CPU,
 * GPU and per-stage summaries, and can write a JSON trace of frame and stage slices through a
 * TraceWriter. A trace runs from start_trace, through drew for each frame and set_gpu for a GPU
 * reading matched later by frame number, to stop_trace, which gives the count of frames written
 * and any write error. MemoryWriter keeps the trace in memory, while open_trace_file writes real
 * files, some of which refuse writes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine_app/frame_stats.h"

using namespace engine_app;
using namespace std::chrono_literals;

namespace {

// Writes collect in a pending buffer that reaches *out_ only on flush. With fail_after N ≥ 0, the
// first N writes succeed and later ones return "disk full"; a negative value never fails.
class MemoryWriter final : public TraceWriter {
 public:
  explicit MemoryWriter(std::string* out, int fail_after = -1) : out_(out), left_(fail_after) {}
  std::optional<std::string> write(std::string_view bytes) override {
    // left_ stays at 0 once reached, so every write after the first refusal is refused too;
    // fail_after 2 passes two writes and refuses the third.
    if (left_ == 0) return std::string("disk full");
    if (left_ > 0) --left_;
    pending_ += bytes;
    return std::nullopt;
  }
  std::optional<std::string> flush() override {
    *out_ += pending_;
    pending_.clear();
    ++flushes;
    return std::nullopt;
  }
  int flushes = 0;

 private:
  std::string* out_;
  std::string pending_;
  int left_;
};

// A full-redraw record with only its start and total set; every stage time is left as FrameRecord
// gives it.
FrameRecord record_at(Instant start, Duration total) {
  FrameRecord r;
  r.start = start;
  r.total = total;
  r.redraw = FrameRecord::Redraw::Full;
  return r;
}

}  // namespace

TEST(Trace, EmptyTraceIsAValidArray) {
  std::string out;
  FrameStats stats;
  std::optional<std::string> error;
  ASSERT_TRUE(stats.start_trace(std::make_unique<MemoryWriter>(&out), error));
  ASSERT_FALSE(error);
  // Preset to 99 to show that stop_trace sets the count even when no frame was traced.
  uint64_t frames = 99;
  EXPECT_FALSE(stats.stop_trace(frames));
  EXPECT_EQ(frames, 0u);
  // An empty trace is the brackets around three metadata records: the process name, then thread
  // names for tid 1 (event loop) and tid 2 (GPU).
  EXPECT_EQ(out,
            "[\n"
            "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"args\":{\"name\":\"zav "
            "window\"}},\n"
            "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,\"args\":{\"name\":"
            "\"event loop (CPU)\"}},\n"
            "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":2,\"args\":{\"name\":"
            "\"GPU\"}}\n]\n");
  // A second stop has nothing to stop.
  EXPECT_FALSE(stats.stop_trace(frames));
  EXPECT_EQ(frames, 0u);
}

TEST(Trace, FrameStagesAndLateGpuSlice) {
  std::string out;
  FrameStats stats;
  std::optional<std::string> error;
  stats.start_trace(std::make_unique<MemoryWriter>(&out), error);
  Instant t0 = std::chrono::steady_clock::now() + 1s;  // after the trace's origin
  FrameRecord r = record_at(t0, 4ms);
  r.redraw = FrameRecord::Redraw::Partial;
  r.rects = 3;
  r.area = 0.125;
  r.nodes = 42;
  r.tick = 1ms;
  // A zero stage gets no slice but keeps its place in the sequence.
  r.layout = 0ms;  // not written, still counted
  r.prepare = 500us;
  r.acquire = 250us;
  r.draw = 2ms;
  r.present = 1ms;
  FrameRecord numbered = stats.drew(r);
  EXPECT_EQ(numbered.frame, 1u);
  stats.set_gpu(1, 500us);
  uint64_t frames = 0;
  ASSERT_FALSE(stats.stop_trace(frames));
  EXPECT_EQ(frames, 1u);
  EXPECT_NE(out.find("\"name\":\"frame 1\",\"cat\":\"zav\",\"ph\":\"X\",\"pid\":1,\"tid\":1,"),
            std::string::npos);
  // Durations are written in microseconds with three decimals (4 ms as 4000.000), the damage area
  // with four (0.125 as 0.1250).
  EXPECT_NE(out.find(",\"dur\":4000.000,\"args\":{\"redraw\":\"partial\",\"damage_rects\":3,"
                     "\"damage_area\":0.1250,\"nodes\":42,\"shader_passes\":0}}"),
            std::string::npos);
  EXPECT_NE(out.find("\"name\":\"tick\""), std::string::npos);
  EXPECT_EQ(out.find("\"name\":\"layout\""), std::string::npos);
  EXPECT_NE(out.find("\"name\":\"draw\""), std::string::npos);
  // Each stage starts where the one before it ended, from the frame's start; the GPU slice
  // starts where the draw stage starts.
  size_t frame_ts = out.find("\"ts\":", out.find("frame 1")) + 5;
  double ts = std::stod(out.substr(frame_ts));
  // Gives a slice's start in microseconds from the frame's start, or -1 when no slice of that name
  // was written.
  auto slice_at = [&](const std::string& name) {
    const size_t at = out.find("\"name\":\"" + name + "\"");
    return at == std::string::npos ? -1.0 : std::stod(out.substr(out.find("\"ts\":", at) + 5)) - ts;
  };
  const std::pair<const char*, double> starts[] = {
      {"tick", 0}, {"prepare", 1000}, {"acquire", 1500}, {"draw", 1750}, {"present", 3750}};
  for (const auto& [name, start] : starts) EXPECT_NEAR(slice_at(name), start, 0.002) << name;
  size_t gpu =
      out.find("\"name\":\"gpu frame 1\",\"cat\":\"zav\",\"ph\":\"X\",\"pid\":1,\"tid\":2");
  ASSERT_NE(gpu, std::string::npos);
  double gpu_ts = std::stod(out.substr(out.find("\"ts\":", gpu) + 5));
  // The GPU slice sits on tid 2 at draw's start, 1750 µs in, and lasts the 500 µs given to
  // set_gpu.
  EXPECT_NEAR(gpu_ts - ts, 1750.0, 0.002);
  EXPECT_NE(out.find("\"dur\":500.000,\"args\":{}", gpu), std::string::npos);
}

// A frame's slice names how much it redrew; a frame that redrew nothing or all of the
// window counts no rectangles of its own, whatever the record holds.
TEST(Trace, EachKindOfRedrawIsNamedWithItsDamage) {
  struct Case {
    FrameRecord::Redraw redraw;
    const char* args;
  };
  // Every record holds 5 rectangles and 0.375 of the area; only the partial redraw writes those
  // figures.
  const Case cases[] = {
      {FrameRecord::Redraw::Nothing,
       "\"redraw\":\"nothing\",\"damage_rects\":0,\"damage_area\":0.0000,"},
      {FrameRecord::Redraw::Full, "\"redraw\":\"full\",\"damage_rects\":1,\"damage_area\":1.0000,"},
      {FrameRecord::Redraw::Partial,
       "\"redraw\":\"partial\",\"damage_rects\":5,\"damage_area\":0.3750,"},
  };
  for (const auto& c : cases) {
    std::string out;
    FrameStats stats;
    std::optional<std::string> error;
    stats.start_trace(std::make_unique<MemoryWriter>(&out), error);
    FrameRecord r = record_at(std::chrono::steady_clock::now() + 1s, 1ms);
    r.redraw = c.redraw;
    r.rects = 5;
    r.area = 0.375;
    stats.drew(r);
    uint64_t frames = 0;
    ASSERT_FALSE(stats.stop_trace(frames));
    EXPECT_NE(out.find(c.args), std::string::npos) << c.args << " in " << out;
  }
}

// Whole seconds and their fractions add up to the exact figure, to the nanosecond.
TEST(Trace, FramesLongerThanASecondKeepTheirExactLength) {
  // Expected figures are nanoseconds over 1000: 1s + 999999999ns is 1999999999 ns, written
  // 1999999.999; 3s + 7ns keeps its 7 ns as .007.
  const std::pair<Duration, const char*> rows[] = {
      {2500ms, "\"dur\":2500000.000,"},
      {2s, "\"dur\":2000000.000,"},
      {1s + 999999999ns, "\"dur\":1999999.999,"},
      {3s + 7ns, "\"dur\":3000000.007,"},
  };
  for (const auto& [length, dur] : rows) {
    std::string out;
    FrameStats stats;
    std::optional<std::string> error;
    stats.start_trace(std::make_unique<MemoryWriter>(&out), error);
    stats.drew(record_at(std::chrono::steady_clock::now() + 1s, length));
    uint64_t frames = 0;
    ASSERT_FALSE(stats.stop_trace(frames));
    EXPECT_NE(out.find(dur), std::string::npos) << dur << " in " << out;
    EXPECT_DOUBLE_EQ(stats.summary().total_ms.max,
                     double(std::chrono::nanoseconds(length).count()) / 1e6)
        << dur;
  }
}

TEST(Trace, WriteErrorStopsTheTraceAndIsReportedOnce) {
  std::string out;
  FrameStats stats;
  std::optional<std::string> error;
  // The opening and the metadata succeed; the first slice fails.
  stats.start_trace(std::make_unique<MemoryWriter>(&out, 2), error);
  ASSERT_FALSE(error);
  stats.drew(record_at(std::chrono::steady_clock::now() + 1s, 1ms));
  EXPECT_EQ(stats.frames(), 1u);  // the frame still counts
  EXPECT_FALSE(stats.trace_running());
  uint64_t frames = 0;
  // The kept write error is handed out by the first stop only; the second finds no trace and
  // reports nothing.
  auto e = stats.stop_trace(frames);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, "disk full");
  EXPECT_FALSE(stats.stop_trace(frames));
}

TEST(Trace, AWriteErrorAtTheOpeningIsReportedAndLeavesNoTrace) {
  // The opening bracket, then the metadata lines: either failing says why and leaves no
  // trace running (false is kept for a trace already running).
  for (int fail_after : {0, 1}) {
    std::string out;
    FrameStats stats;
    std::optional<std::string> error;
    EXPECT_TRUE(stats.start_trace(std::make_unique<MemoryWriter>(&out, fail_after), error))
        << fail_after;
    EXPECT_EQ(error, std::optional<std::string>("disk full")) << fail_after;
    EXPECT_FALSE(stats.trace_running()) << fail_after;
    uint64_t frames = 0;
    EXPECT_FALSE(stats.stop_trace(frames)) << fail_after;
  }
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Trace, AFileTraceKeepsEveryLineOrSaysWhyItCouldNot) {
  // A file that takes nothing: a memory file sealed against writes.
  const int sealed = memfd_create("zav-trace", MFD_ALLOW_SEALING);
  ASSERT_GE(sealed, 0);
  ASSERT_EQ(fcntl(sealed, F_ADD_SEALS, F_SEAL_WRITE), 0);
  const std::string file = testing::TempDir() + "zav_trace_test.json";
  struct Case {
    std::string path;
    int frames;
    std::optional<std::string> error;
  };
  // /dev/full refuses writes with ENOSPC; each failing path is tried with few and many frames.
  const Case cases[] = {
      {file, 100, std::nullopt},  // many times the writer's buffer
      {file, 3, std::nullopt},
      {"/dev/full", 3, "No space left on device (os error 28)"},
      {"/dev/full", 100, "No space left on device (os error 28)"},
      {"/proc/self/fd/" + std::to_string(sealed), 3, "Operation not permitted (os error 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.frames));
    // Preset to -1 so the check shows open_trace_file setting 0 on success; on failure it holds
    // the errno, as the ENOENT case at the end shows.
    int open_error = -1;
    auto writer = open_trace_file(c.path, open_error);
    ASSERT_TRUE(writer);
    EXPECT_EQ(open_error, 0);
    FrameStats stats;
    std::optional<std::string> error;
    ASSERT_TRUE(stats.start_trace(std::move(writer), error));
    ASSERT_FALSE(error);
    const auto start = std::chrono::steady_clock::now() + 1ms;
    for (int i = 0; i < c.frames; ++i) {
      // Frames 16 ms apart with only layout and draw nonzero, so each writes three slices: frame,
      // layout and draw.
      FrameRecord r = record_at(start + i * 16ms, 5ms);
      r.layout = 1ms;
      r.draw = 2ms;
      stats.drew(r);
    }
    uint64_t frames = 0;
    EXPECT_EQ(stats.stop_trace(frames), c.error);
    if (c.error) continue;
    EXPECT_EQ(frames, uint64_t(c.frames));
    std::ifstream in(c.path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string got = text.str();
    // rfind from position 0 checks that the file begins with the bracket and the first metadata
    // record.
    EXPECT_EQ(got.rfind("[\n{\"name\":\"process_name\"", 0), 0u);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.substr(got.size() - 3), "\n]\n");
    // Three slices a frame, each its own line after the three lines of names.
    EXPECT_EQ(occurrences(got, "\"ph\":\"X\""), size_t(3 * c.frames));
    // Every record after the first opens a line with this text: two metadata records plus three
    // slices a frame, so 3 frames give 11.
    EXPECT_EQ(occurrences(got, ",\n{\"name\":"), size_t(3 * c.frames + 2));
    EXPECT_EQ(occurrences(got, "\"name\":\"frame "), size_t(c.frames));
  }
  std::remove(file.c_str());
  close(sealed);
  int open_error = 0;
  EXPECT_FALSE(open_trace_file(testing::TempDir() + "missing/zav_trace.json", open_error));
  EXPECT_EQ(open_error, ENOENT);
}

TEST(Trace, SecondStartIsRefusedAndFramesBeforeTheOriginAreSkipped) {
  std::string out, other;
  FrameStats stats;
  std::optional<std::string> error;
  Instant before = std::chrono::steady_clock::now() - 1s;
  ASSERT_TRUE(stats.start_trace(std::make_unique<MemoryWriter>(&out), error));
  error = "left from before";  // a refused start has no error of its own to report
  EXPECT_FALSE(stats.start_trace(std::make_unique<MemoryWriter>(&other), error));
  EXPECT_FALSE(error);
  EXPECT_TRUE(stats.trace_running());
  // A frame that started before the trace's origin is not written, so stop_trace reports 0 frames
  // traced.
  stats.drew(record_at(before, 1ms));
  uint64_t frames = 0;
  stats.stop_trace(frames);
  EXPECT_EQ(frames, 0u);
  EXPECT_TRUE(other.empty());
}

TEST(FrameStats, HistoryRingSummaryAndReset) {
  FrameStats stats;
  Instant t = std::chrono::steady_clock::now();
  // 300 frames 10 ms apart with totals cycling 1 to 10 ms; the history keeps the last 240.
  for (int i = 0; i < 300; ++i) stats.drew(record_at(t + i * 10ms, (i % 10 + 1) * 1ms));
  EXPECT_EQ(stats.frames(), 300u);
  EXPECT_EQ(stats.history().size(), 240u);
  EXPECT_EQ(stats.history().back().frame, 300u);
  auto s = stats.summary();
  EXPECT_EQ(s.count, 240u);
  // 239 gaps of 10 ms between the first and last kept starts: 239 / 2.39 s = 100 fps.
  EXPECT_NEAR(s.fps, 100.0, 1e-6);
  EXPECT_EQ(s.full, 240u);
  EXPECT_DOUBLE_EQ(s.total_ms.max, 10.0);
  EXPECT_FALSE(s.gpu_ms);
  stats.set_gpu(5, 1ms);  // long gone from the history: ignored
  EXPECT_FALSE(stats.summary().gpu_ms);
  // A reading reaches its own frame, also one drawn before the latest; the mean is over
  // the frames that have one. The history holds frames 61 to 300.
  stats.set_gpu(298, 2ms);
  stats.set_gpu(300, 4ms);
  // Frame n sits at index n − 61; frame 299 got no reading.
  EXPECT_EQ(stats.history()[298 - 61].gpu, std::optional<Duration>(2ms));
  EXPECT_EQ(stats.history()[299 - 61].gpu, std::nullopt);
  // The mean of 2 ms and 4 ms over the two frames that have a reading.
  EXPECT_DOUBLE_EQ(*stats.summary().gpu_ms, 3.0);
  stats.reset();
  EXPECT_EQ(stats.frames(), 0u);
  EXPECT_EQ(stats.drew(record_at(t, 1ms)).frame, 1u);
}

// The rate is the frames after the first over the time from the first to the last start;
// with one frame, or no time between them, there is none.
TEST(FrameStats, TheFrameRateSpansTheFirstToTheLastStart) {
  struct Case {
    const char* what;
    std::vector<Duration> starts;
    double fps;
  };
  // Uneven gaps: 3 frames after the first over 250 ms gives 12 fps; two frames 50 ms apart give
  // 20; a zero span gives 0.
  const Case cases[] = {
      {"no frames", {}, 0.0},
      {"one frame", {0ms}, 0.0},
      {"two frames 50 ms apart", {0ms, 50ms}, 20.0},
      {"uneven gaps", {0ms, 10ms, 100ms, 250ms}, 12.0},
      {"all at one instant", {5ms, 5ms, 5ms}, 0.0},
  };
  const Instant t = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FrameStats stats;
    for (Duration at : c.starts) stats.drew(record_at(t + at, 1ms));
    const auto s = stats.summary();
    EXPECT_EQ(s.count, c.starts.size());
    EXPECT_NEAR(s.fps, c.fps, 1e-9);
  }
}

TEST(FrameStats, CpuTimeLeavesOutWaitingForTheSurfaceAndPresenting) {
  FrameStats stats;
  const Instant t = std::chrono::steady_clock::now();
  FrameRecord r = record_at(t, 10ms);
  r.acquire = 2ms;
  r.present = 3ms;
  // Total less acquire and present: 10 − 2 − 3 = 5 ms.
  EXPECT_EQ(r.cpu(), 5ms);
  stats.drew(r);
  EXPECT_DOUBLE_EQ(stats.summary().cpu_ms.max, 5.0);
  r.present = 9ms;  // clocks read apart can overshoot: never below zero
  // 10 − 2 − 9 would be −1 ms, which cpu() clamps to 0.
  EXPECT_EQ(r.cpu(), 0ms);
}

// Each stage's figure is its mean over the frames kept, in milliseconds.
TEST(FrameStats, StageMeansOverTheHistory) {
  using Stage = Duration FrameRecord::*;
  using Mean = double FrameStats::Summary::*;
  // Each row pairs a record's stage with the summary field holding its mean, so one loop checks
  // all six.
  const std::pair<Stage, Mean> stages[] = {
      {&FrameRecord::tick, &FrameStats::Summary::tick},
      {&FrameRecord::layout, &FrameStats::Summary::layout},
      {&FrameRecord::prepare, &FrameStats::Summary::prepare},
      {&FrameRecord::acquire, &FrameStats::Summary::acquire},
      {&FrameRecord::draw, &FrameStats::Summary::draw},
      {&FrameRecord::present, &FrameStats::Summary::present},
  };
  for (std::size_t k = 0; k < std::size(stages); ++k) {
    const auto [stage, mean] = stages[k];
    FrameStats stats;
    const Instant t = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
      FrameRecord r = record_at(t + i * 20ms, 20ms);
      r.*stage = (2 * i + 1) * 1ms;  // 1, 3, 5, 7
      stats.drew(r);
    }
    EXPECT_DOUBLE_EQ(stats.summary().*mean, 4.0) << "stage " << k;
  }
}

TEST(FrameStats, SpreadPercentile) {
  // Given in descending order, so the results cannot rest on sorted input.
  std::vector<double> ten = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  auto s = FrameStats::spread(ten);
  // The expected values fit the value at rank ceil(0.95 × n): ceil(9.5) = 10 of ten values, 19 of
  // twenty; a single value is its own mean, p95 and max.
  EXPECT_DOUBLE_EQ(s.p95, 10);  // the 10th smallest
  EXPECT_DOUBLE_EQ(s.mean, 5.5);
  std::vector<double> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back(i);
  EXPECT_DOUBLE_EQ(FrameStats::spread(twenty).p95, 19);
  auto one = FrameStats::spread({3.5});
  EXPECT_DOUBLE_EQ(one.mean, 3.5);
  EXPECT_DOUBLE_EQ(one.p95, 3.5);
  EXPECT_DOUBLE_EQ(one.max, 3.5);
}

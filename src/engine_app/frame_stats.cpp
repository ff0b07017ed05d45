/*
 * Records each drawn frame in a bounded history, derives summaries from it, and can stream the
 * frames as trace-event JSON. FrameStats::drew numbers a record, keeps it among the latest
 * kHistory (240), and hands it to a running Trace. The Trace formats slices and writes them
 * through a TraceWriter; FileWriter buffers those bytes up to 8 KiB before writing them to its
 * descriptor. set_gpu later attaches a GPU time to a record still in the history and adds a slice
 * on the GPU track. A trace write error drops the trace and keeps the text until stop_trace
 * returns it.
 */
#include "engine_app/frame_stats.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace engine_app {

// Whole seconds and the nanosecond remainder are converted separately and then added, e.g.
// 1,500,000,000 ns gives 1 + 0.5 s, so 1500 ms.
double to_ms(Duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  double secs = static_cast<double>(ns / 1000000000);
  double frac = static_cast<double>(ns % 1000000000) / 1e9;
  return (frac + secs) * 1000.0;
}

namespace {

// Uses the same split as to_ms, scaled to microseconds, which are the unit of trace timestamps.
double to_us(Duration d) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  double secs = static_cast<double>(ns / 1000000000);
  double frac = static_cast<double>(ns % 1000000000) / 1e9;
  return (secs + frac) * 1e6;
}

// snprintf truncates at the 64-byte buffer and always leaves it terminated.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Owns the descriptor and closes it on destruction, after a last flush whose error is dropped.
class FileWriter final : public TraceWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }
  ~FileWriter() override {
    flush();
    ::close(fd_);
  }
  std::optional<std::string> write(std::string_view bytes) override {
    // Buffered bytes go out before the new ones whenever both would not fit together, so the file
    // keeps the order of the writes.
    if (buffer_.size() + bytes.size() > kBuffer) {
      if (auto e = flush()) return e;
    }
    // A chunk of at least kBuffer bytes skips the buffer. With 8000 bytes buffered, 500 new bytes
    // first flush the 8000 and are then appended, while 9000 new bytes flush the 8000 and are then
    // written directly.
    if (bytes.size() >= kBuffer) return write_all(bytes);
    buffer_.append(bytes);
    return std::nullopt;
  }
  std::optional<std::string> flush() override {
    if (buffer_.empty()) return std::nullopt;
    // Swapping empties buffer_ before the write, so after a failed write the pending bytes are not
    // kept for a retry.
    std::string pending;
    pending.swap(buffer_);
    buffer_.reserve(kBuffer);
    return write_all(pending);
  }

 private:
  static constexpr size_t kBuffer = 8192;
  // Loops because write may take only part of the bytes, and retries after EINTR. Any other
  // failure returns strerror text together with the errno number.
  std::optional<std::string> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")";
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
  }
  int fd_;
  std::string buffer_;
};

}  // namespace

// CPU time is the total minus acquire and present, clamped at zero. Example: total 10 ms, acquire
// 3 ms and present 8 ms give -1 ms, reported as 0.
Duration FrameRecord::cpu() const {
  Duration d = total - (acquire + present);
  return d < Duration::zero() ? Duration::zero() : d;
}
// Any value other than Nothing or Full is named partial.
const char* FrameRecord::redraw_name() const {
  switch (redraw) {
    case Redraw::Nothing:
      return "nothing";
    case Redraw::Full:
      return "full";
    default:
      return "partial";
  }
}
// A full redraw counts as one rect covering area 1.0, and nothing counts as none. Only a partial
// redraw uses the stored rects and area.
uint64_t FrameRecord::damage_rects() const {
  return redraw == Redraw::Nothing ? 0 : redraw == Redraw::Full ? 1 : rects;
}
double FrameRecord::damage_area() const {
  return redraw == Redraw::Nothing ? 0.0 : redraw == Redraw::Full ? 1.0 : area;
}

std::unique_ptr<TraceWriter> open_trace_file(const std::string& path, int& error) {
  // O_CLOEXEC keeps the descriptor out of child processes. The error is errno on failure and 0 on
  // success.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  error = 0;
  return std::make_unique<FileWriter>(fd);
}

// On either failed write the writer is reset before t is destroyed, so ~Trace sees no writer and
// appends no closing bracket. The metadata block ends without a comma because every slice begins
// with ",\n", which keeps the array free of a trailing comma.
std::unique_ptr<Trace> Trace::begin(std::unique_ptr<TraceWriter> writer,
                                    std::optional<std::string>& error) {
  auto t = std::unique_ptr<Trace>(new Trace);
  t->writer_ = std::move(writer);
  error = t->writer_->write("[\n");
  if (error) {
    t->writer_.reset();
    return nullptr;
  }
  // The origin is taken after the opening bracket is written. Frames that started before it are
  // left out of the trace.
  t->origin_ = std::chrono::steady_clock::now();
  error = t->writer_->write(
      "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":1,\"args\":{\"name\":\"zav window\"}},\n"
      "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":1,\"args\":{\"name\":\"event "
      "loop (CPU)\"}},\n"
      "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":1,\"tid\":2,\"args\":{\"name\":\"GPU\"}}");
  if (error) {
    t->writer_.reset();
    return nullptr;
  }
  return t;
}

// name and args are spliced in as they are, so args must already be comma-separated JSON members.
// tid 1 is the CPU thread and tid 2 the GPU thread named in begin.
std::optional<std::string> Trace::slice(std::string_view name, int tid, double ts_us, double dur_us,
                                        std::string_view args) {
  std::string line = ",\n{\"name\":\"";
  line += name;
  line += "\",\"cat\":\"zav\",\"ph\":\"X\",\"pid\":1,\"tid\":";
  line += std::to_string(tid);
  line += ",\"ts\":" + fixed(ts_us, 3) + ",\"dur\":" + fixed(dur_us, 3) + ",\"args\":{";
  line += args;
  line += "}}";
  return writer_->write(line);
}

std::optional<std::string> Trace::frame(const FrameRecord& r) {
  if (r.start < origin_) return std::nullopt;
  double ts = to_us(r.start - origin_);
  std::string args = "\"redraw\":\"" + std::string(r.redraw_name()) +
                     "\",\"damage_rects\":" + std::to_string(r.damage_rects()) +
                     ",\"damage_area\":" + fixed(r.damage_area(), 4) +
                     ",\"nodes\":" + std::to_string(r.nodes) +
                     ",\"shader_passes\":" + std::to_string(r.shader_passes);
  if (auto e = slice("frame " + std::to_string(r.frame), 1, ts, to_us(r.total), args)) return e;
  const std::pair<const char*, Duration> stages[] = {
      {"tick", r.tick},       {"layout", r.layout}, {"prepare", r.prepare},
      {"acquire", r.acquire}, {"draw", r.draw},     {"present", r.present},
  };
  // Stages are laid end to end from the frame's start. With tick 1 ms, layout 0 and prepare 2 ms,
  // tick is at ts and prepare at ts+1000 µs. A zero stage gets no slice, and its zero duration
  // leaves the offset where it is.
  double offset = ts;
  for (const auto& [name, d] : stages) {
    double dur = to_us(d);
    if (d != Duration::zero()) {
      if (auto e = slice(name, 1, offset, dur, "")) return e;
    }
    offset += dur;
  }
  ++frames_;
  // Every 30th traced frame flushes, so the file trails the run by at most a buffer and 29 frames.
  if (frames_ % 30 == 0) return writer_->flush();
  return std::nullopt;
}

std::optional<std::string> Trace::gpu(const FrameRecord& r, Duration gpu_time) {
  if (r.start < origin_) return std::nullopt;
  // The GPU slice starts where acquire ends, the point where the CPU track's draw slice begins.
  double ts = to_us(r.start - origin_) + to_us(r.tick) + to_us(r.layout) + to_us(r.prepare) +
              to_us(r.acquire);
  return slice("gpu frame " + std::to_string(r.frame), 2, ts, to_us(gpu_time), "");
}

// finish resets the writer, so destruction after a finish writes nothing more.
Trace::~Trace() {
  if (!writer_) return;
  (void)writer_->write("\n]\n");
  (void)writer_->flush();
}

FrameStats::Snapshot FrameStats::snapshot() const {
  Snapshot s;
  s.frames = frames_;
  s.skipped = skipped_;
  s.gpu_timing = gpu_timing_;
  s.summary = summary();
  if (!history_.empty()) s.last = history_.back();
  return s;
}

std::optional<std::string> Trace::finish(uint64_t& frames) {
  // The count is set before writing, so the caller has it even when an error is returned.
  frames = frames_;
  if (auto e = writer_->write("\n]\n")) return e;
  auto e = writer_->flush();
  writer_.reset();
  return e;
}

FrameRecord FrameStats::drew(FrameRecord record) {
  // Numbering is pre-increment, so the first frame is 1. Once 240 records are held, the oldest is
  // dropped for each new one.
  record.frame = ++frames_;
  if (history_.size() >= kHistory) history_.pop_front();
  history_.push_back(record);
  if (trace_) {
    if (auto e = trace_->frame(record)) trace_failed(*e);
  }
  return record;
}

void FrameStats::set_gpu(uint64_t frame, Duration d) {
  // Searches newest first. A frame already pushed out of the history gets no GPU time and no GPU
  // slice.
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if (it->frame == frame) {
      it->gpu = d;
      if (trace_) {
        if (auto e = trace_->gpu(*it, d)) trace_failed(*e);
      }
      return;
    }
  }
}

bool FrameStats::start_trace(std::unique_ptr<TraceWriter> writer,
                             std::optional<std::string>& error) {
  // Returns false only when a trace already runs. When begin fails it returns true with error set
  // and no trace. A successful start clears any error left from an earlier trace.
  error.reset();
  if (trace_) return false;
  auto trace = Trace::begin(std::move(writer), error);
  if (!trace) return true;
  trace_ = std::move(trace);
  trace_error_.reset();
  return true;
}

void FrameStats::trace_failed(std::string error) {
  trace_.reset();
  trace_error_ = std::move(error);
}

std::optional<std::string> FrameStats::stop_trace(uint64_t& frames) {
  frames = 0;
  // A stored failure is returned once and then cleared, and frames stays 0. With neither a trace
  // nor an error, the result is empty with 0 frames.
  if (trace_error_) {
    auto e = std::move(trace_error_);
    trace_error_.reset();
    return e;
  }
  if (!trace_) return std::nullopt;
  auto trace = std::move(trace_);
  return trace->finish(frames);
}

void FrameStats::reset() {
  // The running trace and the GPU timing flag are left as they are.
  history_.clear();
  profile_.reset();
  frames_ = 0;
  skipped_ = 0;
}

FrameStats::Spread FrameStats::spread(const std::vector<double>& values) {
  Spread s;
  if (values.empty()) return s;
  double sum = 0;
  for (double v : values) sum += v;
  s.mean = sum / static_cast<double>(values.size());
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  size_t n = sorted.size();
  // p95 is the nearest-rank value, sorted[ceil(0.95·n) − 1]. For n = 100 that is sorted[94], for n
  // = 10 it is sorted[9], the maximum, and an empty input leaves all three figures at zero.
  size_t pos = std::min(static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n))), n);
  s.p95 = sorted[pos == 0 ? 0 : pos - 1];
  s.max = sorted.back();
  return s;
}

FrameStats::Summary FrameStats::summary() const {
  Summary s;
  size_t n = history_.size();
  s.count = n;
  if (n == 0) return s;
  if (n >= 2) {
    // n records span n−1 intervals between their starts. For example, 240 records spanning 4 s
    // give 239 / 4 = 59.75 fps, and records that all share one start leave fps at 0.
    double secs =
        std::chrono::duration<double>(history_.back().start - history_.front().start).count();
    if (secs != 0.0) s.fps = static_cast<double>(n - 1) / secs;
  }
  std::vector<double> totals, cpus;
  double gpu_sum = 0;
  size_t gpu_n = 0;
  for (const auto& r : history_) {
    totals.push_back(to_ms(r.total));
    cpus.push_back(to_ms(r.cpu()));
    if (r.gpu) {
      gpu_sum += to_ms(*r.gpu);
      ++gpu_n;
    }
    s.tick += to_ms(r.tick);
    s.layout += to_ms(r.layout);
    s.prepare += to_ms(r.prepare);
    s.acquire += to_ms(r.acquire);
    s.draw += to_ms(r.draw);
    s.present += to_ms(r.present);
    switch (r.redraw) {
      case FrameRecord::Redraw::Nothing:
        ++s.nothing;
        break;
      case FrameRecord::Redraw::Full:
        ++s.full;
        break;
      case FrameRecord::Redraw::Partial:
        ++s.partial;
        break;
    }
  }
  // Stage figures become mean milliseconds per recorded frame. The GPU mean covers only records
  // that have a GPU time, and it stays empty when none do.
  double dn = static_cast<double>(n);
  s.tick /= dn;
  s.layout /= dn;
  s.prepare /= dn;
  s.acquire /= dn;
  s.draw /= dn;
  s.present /= dn;
  s.total_ms = spread(totals);
  s.cpu_ms = spread(cpus);
  if (gpu_n) s.gpu_ms = gpu_sum / static_cast<double>(gpu_n);
  return s;
}

}  // namespace engine_app

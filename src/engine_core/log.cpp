/*
 * Keeps one process-wide subscriber, built on first need from the ZAV_LOG and NO_COLOR environment
 * variables, and writes each event that passes its filter as one line to standard error.
 * Filter::parse turns the comma-separated spec into a default level and per-target directives, and
 * Filter::enabled picks the longest matching directive. enabled and emit read the subscriber
 * pointer without locking. format_line builds the text from the time, level, the calling thread's
 * span stack, target, escaped message and fields. Span pushes and pops names on that thread-local
 * stack.
 */
#include "engine_core/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

namespace engine_core::log {
namespace {

// Built in ensure_subscriber before it is published; nothing in this file changes it afterwards.
struct Subscriber {
  Filter filter;
  bool color = true;
};

// Stored with release only after the Subscriber is fully built, so an acquire load that sees a
// non-null pointer also sees its filter and colour flag.
std::atomic<Subscriber*> g_subscriber{nullptr};
std::mutex g_install_mutex;
std::mutex g_write_mutex;
// Names of the spans entered on this thread, outermost first; other threads' spans never appear in
// this thread's lines.
thread_local std::vector<std::string> t_spans;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool parse_level(std::string_view text, Level& out) {
  std::string lower;
  // Lowercases ASCII letters only, so "WARN" and "warning" both give Level::Warn; an unknown word
  // leaves `out` untouched and returns false.
  for (char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  if (lower == "off")
    out = Level::Off;
  else if (lower == "error")
    out = Level::Error;
  else if (lower == "warn" || lower == "warning")
    out = Level::Warn;
  else if (lower == "info")
    out = Level::Info;
  else if (lower == "debug")
    out = Level::Debug;
  else if (lower == "trace")
    out = Level::Trace;
  else
    return false;
  return true;
}

// An empty target, or one with a space or '.', makes its whole directive be dropped.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

// Each name is five characters wide, so the text after the level lines up.
const char* level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
    default:
      return "  OFF";
  }
}

const char* level_color(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    default:
      return "\x1b[35m";
  }
}

// UTC with microseconds: the instant is cut to whole seconds and the remainder printed, so
// 12.345678 s into a minute shows as ":12.345678Z".
std::string timestamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = time_point_cast<seconds>(now);
  auto micros = duration_cast<microseconds>(now - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<long>(micros));
  return buf;
}

}  // namespace

Filter Filter::parse(std::string_view spec) {
  Filter f;
  size_t pos = 0;
  // Using <= lets the item after the last comma be read; pos then becomes size + 1 and the loop
  // ends. An empty spec gives one empty item and a filter left at the Error default.
  while (pos <= spec.size()) {
    size_t comma = spec.find(',', pos);
    if (comma == std::string_view::npos) comma = spec.size();
    std::string_view item = trim(spec.substr(pos, comma - pos));
    pos = comma + 1;
    if (item.empty()) continue;
    size_t eq = item.find('=');
    Level level;
    if (eq == std::string_view::npos) {
      if (parse_level(item, level)) {
        f.default_level_ = level;
        f.has_default_ = true;
      }
      continue;
    }
    std::string_view target = trim(item.substr(0, eq));
    if (valid_target(target) && parse_level(trim(item.substr(eq + 1)), level)) {
      f.directives_.push_back({std::string(target), level});
    }
  }
  return f;
}

bool Filter::enabled(Level level, std::string_view target) const {
  if (level == Level::Off) return false;
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    bool match = target == d.target || (target.size() > d.target.size() + 1 &&
                                        target.substr(0, d.target.size()) == d.target &&
                                        target.substr(d.target.size(), 2) == "::");
    // With >= a later directive of equal length replaces an earlier one, so a duplicate target
    // takes its last level. Example: with "engine=debug,engine::layout=warn", target
    // "engine::layout::flex" gets Warn, so Info is off, while "engineer" matches neither.
    if (match && (!best || d.target.size() >= best->target.size())) best = &d;
  }
  Level limit = best ? best->level : default_level_;
  // Lower enum values are more severe, so an event passes when its value is at most the limit's.
  return static_cast<int>(level) <= static_cast<int>(limit);
}

Level Filter::max_level() const {
  Level m = default_level_;
  for (const auto& d : directives_)
    if (static_cast<int>(d.level) > static_cast<int>(m)) m = d.level;
  return m;
}

bool ensure_subscriber() {
  // Double-checked: the unlocked load skips the mutex once installed, and the second load under
  // the lock keeps two racing first calls from both building a subscriber.
  if (g_subscriber.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(g_install_mutex);
  if (g_subscriber.load(std::memory_order_acquire)) return false;
  auto* sub = new Subscriber;  // lives for the rest of the process
  const char* spec = std::getenv("ZAV_LOG");
  sub->filter = Filter::parse(spec ? spec : "");
  const char* no_color = std::getenv("NO_COLOR");
  sub->color = !(no_color && *no_color);
  g_subscriber.store(sub, std::memory_order_release);
  return true;
}

bool subscriber_installed() { return g_subscriber.load(std::memory_order_acquire) != nullptr; }

bool enabled(Level level, std::string_view target) {
  Subscriber* sub = g_subscriber.load(std::memory_order_acquire);
  return sub && sub->filter.enabled(level, target);
}

namespace {

// Appends caller-supplied text so that it can never pass for a record of its own: each
// line break is followed by an indent (every record starts at column 0), and a carriage
// return or another control character is written as an escape.
void append_text(std::string& line, std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      line += "\n    ";
    } else if (c == '\r') {
      line += "\\r";
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      static const char hex[] = "0123456789abcdef";
      line += "\\x";
      // Example: byte 0x1B gives c >> 4 = 1 and c & 15 = 11, written as backslash, 'x', '1', 'b'.
      line += hex[c >> 4];
      line += hex[c & 15];
    } else {
      line += ch;
    }
  }
}

}  // namespace

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool color, bool with_time) {
  std::string line;
  if (with_time) {
    if (color) line += "\x1b[2m";
    line += timestamp();
    if (color) line += "\x1b[0m";
    line += ' ';
  }
  if (color) line += level_color(level);
  line += level_name(level);
  if (color) line += "\x1b[0m";
  line += ' ';
  // Each span name is followed by ": ", outermost first, before the target.
  for (const auto& span : t_spans) {
    if (color) line += "\x1b[1m";
    line += span;
    if (color) line += "\x1b[0m";
    line += ": ";
  }
  if (color) line += "\x1b[2m";
  line += target;
  line += ':';
  if (color) line += "\x1b[0m";
  line += ' ';
  append_text(line, message);
  for (const auto& f : fields) {
    line += ' ';
    if (color) line += "\x1b[3m";
    line += f.name;
    if (color) line += "\x1b[0m";
    line += '=';
    append_text(line, f.value);
  }
  line += '\n';
  return line;
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  Subscriber* sub = g_subscriber.load(std::memory_order_acquire);
  if (!sub || !sub->filter.enabled(level, target)) return;
  // Formatting happens before the lock, so the mutex covers only the write and flush and keeps
  // lines from different threads from interleaving.
  std::string line = format_line(level, target, message, fields, sub->color, true);
  std::lock_guard lock(g_write_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

Span::Span(std::string name) { t_spans.push_back(std::move(name)); }
// Pops the most recent name, not its own, so spans must end in reverse order of creation on the
// thread that made them.
Span::~Span() {
  if (!t_spans.empty()) t_spans.pop_back();
}

}  // namespace engine_core::log

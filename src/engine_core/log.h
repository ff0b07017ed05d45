// Structured logging: events with a level, a target (the emitting module's path), a
// message and named fields, written as one text line each to standard error by the
// process's one subscriber. Until a subscriber is installed, events go nowhere.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace engine_core::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
  std::string_view name;
  std::string value;
};

// The filter: a default level plus per-target directives. A target directive matches the
// target itself and its `::` children; the longest matching directive wins.
class Filter {
 public:
  // Parses `target=level` and bare `level` directives separated by commas. Invalid
  // directives are ignored; with no valid directive only errors are shown.
  static Filter parse(std::string_view spec);
  bool enabled(Level level, std::string_view target) const;
  Level max_level() const;

 private:
  struct Directive {
    std::string target;
    Level level;
  };
  Level default_level_ = Level::Error;
  bool has_default_ = false;
  std::vector<Directive> directives_;
};

// Installs the subscriber (filter from ZAV_LOG, colours unless NO_COLOR is non-empty,
// standard error as writer) unless one is installed; returns whether this call did it.
bool ensure_subscriber();
bool subscriber_installed();

// Whether an event at this level and target would be written.
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Trace, target, message, fields);
}

// A named span on the calling thread: lines emitted while it is entered name it.
class Span {
 public:
  explicit Span(std::string name);
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

// Formats one line the way the subscriber writes it (without the time stamp when
// `with_time` is false). Exposed for tests.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool color, bool with_time);

}  // namespace engine_core::log

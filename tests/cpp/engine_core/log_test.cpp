/*
 * Checks the two halves of the engine_core logger. Filter::parse turns a comma-separated directive
 * spec into per-target level rules, which enabled() then queries. format_line renders one record
 * from a level, target, message and key/value fields, plus two flags: the first turns on ANSI
 * colour and the second adds a leading timestamp. While a Span is alive, its name is printed
 * between the level and the target. The last test checks that text supplied by the caller cannot
 * start a second record.
 */
#include "engine_core/log.h"

#include <gtest/gtest.h>

#include <regex>

using engine_core::log::Filter;
using engine_core::log::Level;

// Each row parses its own spec, so no row depends on another. An empty or wholly invalid spec
// shows only errors, and a bare level sets the default. A target directive matches that target and
// names below it on a '::' boundary, and the longest matching target beats shorter ones. Spaces
// and case are ignored, and a query at Level::Off is never shown.
TEST(LogFilter, DirectivesAndDefaults) {
  struct Case {
    const char* spec;
    Level level;
    const char* target;
    bool shown;
  } cases[] = {
      {"", Level::Error, "engine_py::dispatch", true},
      {"", Level::Warn, "engine_py::dispatch", false},
      {"garbage,=,x=y", Level::Warn, "engine_py", false},
      {"warn", Level::Warn, "engine_render::text", true},
      {"warn", Level::Info, "engine_render::text", false},
      {"engine_render=debug", Level::Debug, "engine_render::text", true},
      {"engine_render=debug", Level::Debug, "engine_renderer", false},
      {"engine_render=debug", Level::Warn, "engine_py::app", false},
      // A directive reaches the modules under its own target only, not any target that
      // has "::" where its name would end.
      {"abc=debug", Level::Debug, "abc::q", true},
      {"abc=debug", Level::Debug, "xyz::q", false},
      {"abc=debug", Level::Debug, "ab::cd", false},
      {"info,engine_py::app=off", Level::Error, "engine_py::app", false},
      {"info,engine_py::app=off", Level::Info, "engine_py::dispatch", true},
      {"engine_py=trace,engine_py::app=warn", Level::Info, "engine_py::app::run", false},
      {"engine_py=trace,engine_py::app=warn", Level::Trace, "engine_py::node", true},
      {" WARN , engine_core = Debug ", Level::Debug, "engine_core::tree", true},
      // Every level name, in any case; "warning" is "warn"; a later equal target wins.
      {"info,a=error", Level::Error, "a", true},
      {"info,a=error", Level::Warn, "a", false},
      {"warning", Level::Warn, "a", true},
      {"warning", Level::Info, "a", false},
      {"DEBUG", Level::Debug, "a", true},
      {"debug", Level::Trace, "a", false},
      {"Trace", Level::Trace, "a", true},
      {"trace,a=off", Level::Error, "a", false},
      {"off", Level::Error, "a", false},
      {"trace", Level::Off, "a", false},
      {"a=trace,a=warn", Level::Info, "a", false},
      {"a=warn,a=trace", Level::Info, "a", true},
      // Targets are letters, digits, '_' and ':'; a directive naming anything else is dropped.
      {"Zz_09:q=trace", Level::Trace, "Zz_09:q", true},
      {"a-b=trace", Level::Trace, "a-b", false},
      {"a b=trace", Level::Trace, "a b", false},
  };
  for (const auto& c : cases) {
    // The streamed spec and target identify the failing row, because EXPECT keeps going through
    // every row instead of stopping at the first failure.
    EXPECT_EQ(Filter::parse(c.spec).enabled(c.level, c.target), c.shown)
        << "spec '" << c.spec << "' target " << c.target;
  }
}

TEST(LogFormat, PlainAndColouredLines) {
  std::string plain = engine_core::log::format_line(Level::Error, "engine_py::dispatch",
                                                    "uncaught exception in a Python callback",
                                                    {{"err", "ValueError: boom"}}, false, false);
  // In the plain layout, the level is right-aligned to five characters, followed by the target and
  // a colon, the message, and each field as name=value after a space, ending with a newline.
  EXPECT_EQ(plain,
            "ERROR engine_py::dispatch: uncaught exception in a Python callback "
            "err=ValueError: boom\n");
  {
    // The span's name appears only while the span is alive, and this block ends it before the span
    // used by the coloured checks is opened.
    engine_core::log::Span span("app_run");
    std::string in_span = engine_core::log::format_line(Level::Info, "engine_py::app",
                                                        "run started", {}, false, false);
    EXPECT_EQ(in_span, " INFO app_run: engine_py::app: run started\n");
  }
  // Coloured: the level in its colour, spans bold, the target dim, field names italic.
  const std::pair<Level, const char*> levels[] = {
      {Level::Error, "\x1b[31mERROR"}, {Level::Warn, "\x1b[33m WARN"},
      {Level::Info, "\x1b[32m INFO"},  {Level::Debug, "\x1b[34mDEBUG"},
      {Level::Trace, "\x1b[35mTRACE"},
  };
  engine_core::log::Span span("app_run");
  for (const auto& [level, head] : levels) {
    EXPECT_EQ(engine_core::log::format_line(level, "t", "m", {{"k", "v"}}, true, false),
              std::string(head) +
                  "\x1b[0m \x1b[1mapp_run\x1b[0m: \x1b[2mt:\x1b[0m m \x1b[3mk\x1b[0m=v\n");
  }
}

TEST(LogFormat, TimestampLeadsTheLine) {
  const std::string plain = engine_core::log::format_line(Level::Warn, "t", "m", {}, false, true);
  // The timestamp is UTC with six fractional digits. One space separates it from the five-wide
  // level, so a warning shows two spaces.
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN t: m\n)");
  EXPECT_TRUE(std::regex_match(plain, shape)) << plain;
  const std::string coloured = engine_core::log::format_line(Level::Warn, "t", "m", {}, true, true);
  EXPECT_EQ(coloured.substr(0, 4), "\x1b[2m");
  // In colour the timestamp is dimmed: the 4-byte dim code plus the 27-character timestamp puts
  // the reset code at offset 31.
  EXPECT_EQ(coloured.substr(31, 5), "\x1b[0m ") << coloured;
}

TEST(LogFormat, CallerTextCannotForgeARecord) {
  std::string line = engine_core::log::format_line(
      Level::Error, "engine_py::dispatch", "uncaught exception in a Python callback",
      {{"err",
        "Traceback:\n  frame\nValueError: x\nERROR engine_py::app: the GPU was lost\r"
        "ERROR fake\x1b[0m"}},
      false, false);
  // Newlines inside a field are kept, but every following line gets four spaces of indent.
  // Carriage returns and escape bytes are written out as visible \r and \x1b text.
  EXPECT_EQ(line,
            "ERROR engine_py::dispatch: uncaught exception in a Python callback "
            "err=Traceback:\n      frame\n    ValueError: x\n    ERROR engine_py::app: the GPU "
            "was lost\\rERROR fake\\x1b[0m\n");
  // Every line after the first is indented: no line but the first starts a record.
  size_t records = 0;
  // This walks the start of each line. When no newline is left, find returns npos and npos + 1
  // wraps to 0, so only the break below ends the loop.
  for (size_t at = 0; at < line.size(); at = line.find('\n', at) + 1) {
    if (line.compare(at, 5, "ERROR") == 0) ++records;
    if (line.find('\n', at) == std::string::npos) break;
  }
  EXPECT_EQ(records, 1u);
  // Other control characters become escapes too; a tab stays as it is.
  EXPECT_EQ(engine_core::log::format_line(Level::Info, "t", "a\tb\x01\x1f\x7f", {}, false, false),
            " INFO t: a\tb\\x01\\x1f\\x7f\n");
}

/*
 * Keeps one count per thread of the guarded engine calls now running; a guard raises when the
 * count is already at kMaxDepth and otherwise adds one, which its destructor removes.
 */
#include "engine_py/common/reentry.h"

#include <string>

#include "engine_py/common/error.h"

namespace engine_py {

namespace {
thread_local int t_depth = 0;
}

ReentryGuard::ReentryGuard(const char* call) {
  // The check comes before the increment, so a constructor that throws leaves the count as it was
  // and no destructor runs for it.
  if (t_depth >= kMaxDepth)
    throw runtime_error(std::string(call) + "(): engine calls nest too deeply (" +
                        std::to_string(kMaxDepth) +
                        " levels) -- a callback keeps calling back into zav");
  ++t_depth;
}

ReentryGuard::~ReentryGuard() { --t_depth; }

int ReentryGuard::depth() { return t_depth; }

}  // namespace engine_py

#pragma once
// Plain-text access to the OS clipboard. Never raises: every failure is logged as a
// warning and answered with none or false, and the next call tries again.

#include <optional>
#include <string>
#include <string_view>

namespace engine_platform::clipboard {

// Where the warnings go: the input pipeline that owns clipboard commands.
inline constexpr std::string_view kLogTarget = "engine_py::dispatch";

// The clipboard's text, or none when it holds no text or cannot be read.
std::optional<std::string> read_text();
// Puts the text on the clipboard; whether that worked.
bool write_text(std::string_view text);

}  // namespace engine_platform::clipboard

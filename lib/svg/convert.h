// Resolution of the styled element tree into the simplified tree (internal).
#pragma once

#include <memory>
#include <string>

#include "svg/dom.h"
#include "svg/svg.h"

namespace zav::svg::detail {

// Converts a parsed document. `nesting` counts enclosing SVG documents (images).
// On failure returns null and sets `error`.
std::shared_ptr<Document> convert_document(const Dom& dom, const Options& options, int nesting,
                                           std::string& error);

// Full parse of UTF-8 text (no gzip handling) at a nesting level.
ParseResult parse_text(std::string_view text, const Options& options, int nesting);

}  // namespace zav::svg::detail

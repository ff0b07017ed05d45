// Caller-given names echoed in messages: the grid text parsers echo the texts they refuse in
// the same form, so their library holds the one implementation.
#include <string>
#include <string_view>

#include "engine_app/errors.h"
#include "layout/grid_text.h"

namespace engine_app {

std::string quote_name(std::string_view name) { return zav::layout::grid_text::quote_name(name); }

}  // namespace engine_app

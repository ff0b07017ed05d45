// The runtime's cells, thread-bound values and errors under the names the binding uses,
// and short names for the runtime's namespaces.
#pragma once

#include "engine_app/cells.h"
#include "engine_app/errors.h"

namespace engine_app::clock {}
namespace engine_app::dock {}
namespace engine_app::terminal {}

namespace engine_py {

using engine_app::BorrowError;
using engine_app::BorrowFlag;
using engine_app::current_thread_id;
using engine_app::EngineError;
using engine_app::FatalError;
using engine_app::index_error;
using engine_app::InlineThreadBound;
using engine_app::next_cell_id;
using engine_app::os_error;
using engine_app::quote_name;
using engine_app::runtime_error;
using engine_app::SharedCell;
using engine_app::ThreadBound;
using engine_app::type_error;
using engine_app::value_error;
using engine_app::wrong_thread_message;
namespace thread_bound = engine_app::thread_bound;
namespace clock = engine_app::clock;
namespace dock = engine_app::dock;
namespace terminal = engine_app::terminal;

}  // namespace engine_py

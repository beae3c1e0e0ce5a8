// The game's HLE binding table: every emulated PSP function as one (module, NID, name,
// handler) row, in registration order.
//
// A row whose handler is null belongs to a service not built yet: it is not registered at all,
// so the first call of that import stops the run with "Missing HLE import " and the row's
// module and name (from the runtime's name table) or NID, exactly like an import the game
// profile never binds. Filling a row is a
// one-line change: put the handler in place of the null and include its header in
// binding_table.cpp.
#pragma once

#include "runtime/runtime.h"

#include <span>
#include <string_view>

namespace ombrel {

using marlix::AllegrexContext;
using marlix::Runtime;
using marlix::u32;

using BoundHandler = void (*)(Runtime&, AllegrexContext&);

struct BindingRow {
    const char* module;
    u32 nid;
    const char* name;
    BoundHandler handler;
};

// All 226 rows in registration order.
std::span<const BindingRow> binding_table();

// Registers every row of `rows` that has a handler, in order.
void bind_rows(Runtime& rt, std::span<const BindingRow> rows);

// The rows before the first row of `module`, and the rest.
std::span<const BindingRow> rows_before(std::span<const BindingRow> rows, std::string_view module);

} // namespace ombrel

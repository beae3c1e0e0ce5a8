// The GE list diagnostics switched by MARLIX_GE_DIAG (present, any value; read once).
#pragma once

#include "ge/ge_list.h"

namespace marlix {

bool ge_diag_enabled();

// With the switch on: one "[ge] list=" line for the list and one line per command code it
// executed. Called when a list stalls, finishes or pauses.
void dump_ge_list_summary(const GeList& list);

} // namespace marlix

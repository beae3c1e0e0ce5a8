/*
 * Keeps the I/O record behind a pointer created on first use; a reset swaps in a new record, so
 * references taken from io_state() earlier dangle.
 */
#include "hle/io/io_state.h"

#include <memory>

namespace marlix {

namespace {

std::unique_ptr<IoState>& io_state_slot() {
    static std::unique_ptr<IoState> state = std::make_unique<IoState>();
    return state;
}

} // namespace

IoState& io_state() {
    return *io_state_slot();
}

void reset_io_state() {
    io_state_slot() = std::make_unique<IoState>();
}

DiscReadCounters& disc_read_counters() {
    static DiscReadCounters counters;
    return counters;
}

PromptTableRewriter prompt_table_rewriter = nullptr;

} // namespace marlix

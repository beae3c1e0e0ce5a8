// Random display lists through the interpreter and the whole draw path (vertex decoding, the
// bounding-box test, the software rasterizer): whatever the words, a list stalls, finishes,
// pauses or fails with a message, and never reads or writes outside guest memory.
//
// Input: byte 0 picks where the list lies (RAM, the very end of RAM, EDRAM, the end of the EDRAM
// mirrors), byte 1 the call depth, byte 2 the stall word (0: none), byte 3 bit 0 whether a
// (recording) GPU back end is active, which adds the draw-state snapshot, the content hashes and
// texture uploads; the rest are the command words.
//
// Each input may draw a bounded amount: a few words can loop a 65,535-vertex strip back to itself
// until the command limit, millions of triangles that take the interpreter a minute. That work
// is finite and the GE limits only commands, so the runtime keeps it; here a draw or BBOX that
// would pass the input's budget of vertices (or come after its budget of pixels is spent) fails
// instead, as a draw the GE cannot do, so that no input is slow.
#include "ge/display_list.h"
#include "ge/ge_backend.h"
#include "ge/ge_list.h"
#include "ge/ge_state.h"
#include "ge/prim_seam.h"
#include "runtime/memory.h"
#include "runtime/runtime.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace marlix;

constexpr u32 window = 0x1000;

u32 list_address(u8 choice, u32 bytes) {
    switch (choice & 3) {
    case 0: return 0x08400000;
    case 1: return (ram_end - bytes) & ~3u;
    case 2: return 0x04100000;
    default: return (0x04800000 - bytes) & ~3u;
    }
}

// Per input: four strips of 65,535 vertices, and the pixels of some thirty full screens.
constexpr u64 vertex_budget = u64{1} << 18;
constexpr u64 pixel_budget = u64{1} << 22;

struct DrawBudget {
    u64 vertices = 0;
    u64 pixels = 0;
};
DrawBudget budget;

bool spend_vertices(u32 count, std::string& error) {
    if (budget.pixels > pixel_budget || count > vertex_budget - budget.vertices) {
        error = "the fuzz input's draw budget is spent";
        return false;
    }
    budget.vertices += count;
    return true;
}

bool budgeted_prim(Runtime& rt, GeState& state, const GeTransformState& transform, u32 vaddr,
                   u32 iaddr, u32 operand, GeRenderStats* stats, std::string* error, u32 merged,
                   u64 draw_generation, u64 camera_generation, u64 lighting_generation,
                   bool collect) {
    if (!spend_vertices(operand & 0xFFFF, *error)) return false;
    const bool ok =
        ge_execute_prim(rt, state, transform, vaddr, iaddr, operand, stats, error, merged,
                        draw_generation, camera_generation, lighting_generation, collect);
    budget.pixels += stats->tested;
    return ok;
}

bool budgeted_bbox(Runtime& rt, const GeState& state, const GeTransformState& transform, u32 vaddr,
                   u32 iaddr, u32 count, BboxResult& out, std::string& error) {
    if (!spend_vertices(count, error)) return false;
    return ge_bbox_test(rt, state, transform, vaddr, iaddr, count, out, error);
}

Runtime& fuzz_runtime() {
    static Runtime* const rt = [] {
        auto* runtime = new Runtime;
        ge_list_tables().callbacks[0] = {0x08800000, 1, 0x08800100, 2};
        ge_service_readers().compiled_sdk_version = [] { return 0x06060010u; };
        ge_prim_seam() = GePrimSeam{budgeted_prim, budgeted_bbox};
        return runtime;
    }();
    return *rt;
}

RecordingGeBackend& fuzz_backend() {
    static RecordingGeBackend* const backend = [] {
        auto* recording = new RecordingGeBackend;
        set_ge_backend(recording);
        return recording;
    }();
    return *backend;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    Runtime& rt = fuzz_runtime();
    const u32 bytes = static_cast<u32>(std::min<size_t>(size - 4, window)) & ~3u;
    // Each input starts from zeroed memory where the previous one lay.
    static u32 last_start = ram_start;
    static u32 last_bytes = 0;
    zero(rt, last_start, last_bytes);
    const u32 start = list_address(data[0], bytes == 0 ? 4 : bytes);
    copy_in(rt, start, data + 4, bytes);
    last_start = start;
    last_bytes = bytes;

    reset_ge_state();
    budget = DrawBudget{};
    fuzz_backend().is_active = (data[3] & 1) != 0;
    GeList list;
    list.id = ge_list_id_base;
    list.start = list.pc = start;
    list.max_depth = 1 + data[1] % 40;
    list.stall = data[2] == 0 ? 0 : start + 4 * data[2];
    list.state = GeListState::queued;
    // Runaway lists end at the command limit soon instead of after four million words.
    list.commands = ge_command_limit - 4096;
    std::vector<GeCallbackEvent> events;
    rt.stopped = false;
    const bool ok = execute_display_list(rt, list, events, nullptr);
    const bool settled = list.state == GeListState::stalled ||
                         list.state == GeListState::finished || list.state == GeListState::paused;
    if (ok != settled || ok == rt.stopped) std::abort();
    if (!ok && (list.state != GeListState::error || rt.stop_reason.empty())) std::abort();
    return 0;
}

/*
 * Sets up global GE state around each test and puts recording functions in place of primitive and
 * bounding box execution. The interpreter reaches them through the seam, and tests steer and read
 * them through one shared recorder.
 */
#include "tests/ge_core/ge_fixture.h"

#include "ge/phase_timers.h"

namespace marlix::test {

namespace {

// Kept outside the fixture because the installed reader captures nothing and looks the version up
// when called.
u32 sdk_version_for_tests = 0;

bool record_prim(Runtime&, GeState&, const GeTransformState&, u32 vaddr, u32 iaddr, u32 operand,
                 GeRenderStats* stats, std::string* error, u32 merged, u64, u64, u64, bool) {
    PrimRecorder& recorder = prim_recorder();
    // A requested failure returns before anything is recorded, so neither prims nor calls changes.
    if (!recorder.fail_with.empty()) {
        *error = recorder.fail_with;
        return false;
    }
    recorder.prims.push_back({vaddr, iaddr, operand, merged});
    // Raised after the entry is stored, so a thread that sees the new count can rely on the draw
    // being recorded.
    ++recorder.calls;
    // Every vertex counts as 16 bytes whatever its format: 3 vertices move the address by 48.
    stats->vaddr_after = vaddr + 16 * (operand & 0xFFFF);
    stats->iaddr_after = iaddr;
    return true;
}

bool record_bbox(Runtime&, const GeState&, const GeTransformState&, u32 vaddr, u32 iaddr, u32,
                 BboxResult& out, std::string&) {
    out = {prim_recorder().bbox_visible, vaddr, iaddr};
    return true;
}

} // namespace

PrimRecorder& prim_recorder() {
    static PrimRecorder recorder;
    return recorder;
}

void clear_prim_recorder() {
    PrimRecorder& recorder = prim_recorder();
    recorder.prims.clear();
    recorder.calls = 0;
    recorder.fail_with.clear();
    recorder.bbox_visible = 1;
}

void install_prim_recorder() {
    clear_prim_recorder();
    ge_prim_seam() = GePrimSeam{record_prim, record_bbox};
}

void GeFixture::SetUp() {
    reset_ge_state();
    reset_ge_list_tables();
    install_prim_recorder();
    set_sdk_version(0x06060010);
}

// Default values replace the recorder and version reader so that they don't carry over into other
// tests.
void GeFixture::TearDown() {
    ge_prim_seam() = GePrimSeam{};
    ge_service_readers() = GeServiceReaders{};
}

void GeFixture::write(u32 address, std::initializer_list<u32> words) {
    for (const u32 word : words) {
        store32(rt, address, word);
        address += 4;
    }
}

GeList GeFixture::list_at(u32 address, u32 stall) const {
    GeList list;
    list.id = ge_list_id_base;
    list.start = list.pc = address;
    list.stall = stall;
    list.state = GeListState::queued;
    return list;
}

// Events are appended to the fixture's vector over several runs, so looping tests clear it
// themselves.
bool GeFixture::run(GeList& list) {
    return execute_display_list(rt, list, events, nullptr);
}

void GeFixture::set_sdk_version(u32 version) {
    sdk_version_for_tests = version;
    ge_service_readers().compiled_sdk_version = [] { return sdk_version_for_tests; };
}

void GeFixture::add_callback(i32 id, GeCallbackRecord record) {
    ge_list_tables().callbacks[id] = record;
}

} // namespace marlix::test

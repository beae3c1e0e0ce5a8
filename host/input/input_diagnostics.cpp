/*
 * Feeds scripted mouse motion into the camera accumulators and prints a periodic raw-mouse report,
 * both switched on by environment variables. The variables are read and parsed once, at the first
 * poll, and the poll counters live beside them in one static state. Simulated motion is added
 * where `take_mouse_camera_motion` collects it, so it gets the same scaling as real motion.
 */
#include "host/input/host_pad.h"
#include "host/mouse_camera.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace marlix {

namespace {

constexpr std::size_t max_sim_entries = 4;
constexpr i32 report_period = 240;

struct InputDiagState {
    bool diag = false;
    std::string sim;
    std::vector<SimMouseEntry> entries;
    i32 sim_poll_count = 0;
    i32 input_diag_polls = 0;
};

InputDiagState& diag_state() {
    static InputDiagState state = [] {
        InputDiagState s;
        // Being set is enough, even to an empty value.
        s.diag = std::getenv("MARLIX_INPUT_DIAG") != nullptr;
        const char* sim = std::getenv("MARLIX_INPUT_SIM_MOUSE");
        s.sim = sim != nullptr ? sim : "";
        s.entries = parse_sim_mouse(s.sim.c_str());
        return s;
    }();
    return state;
}

} // namespace

std::vector<SimMouseEntry> parse_sim_mouse(const char* text) {
    std::vector<SimMouseEntry> entries;
    const char* p = text;
    while (entries.size() < max_sim_entries && p != nullptr && *p != '\0') {
        long dx = 0, dy = 0, first = 0, last = 0;
        int used = 0;
        // `%n` does not count towards the result, so a full entry gives 4. A malformed entry ends
        // the parse and the entries before it are kept: "5,0,1,3;x" yields one.
        if (std::sscanf(p, "%ld,%ld,%ld,%ld%n", &dx, &dy, &first, &last, &used) != 4) break;
        entries.push_back({static_cast<i32>(dx), static_cast<i32>(dy), static_cast<i32>(first),
                           static_cast<i32>(last)});
        p += used;
        if (*p == ';') ++p;
    }
    return entries;
}

void input_poll_diagnostics() {
    InputDiagState& d = diag_state();
    if (!d.diag && d.sim.empty()) return;
    WindowState& ws = window_state();
    if (!d.sim.empty()) {
        // Counted before the comparison, so the first poll is number 1 and both bounds are
        // inclusive: "10,0,5,7" adds 10 on three polls, 30 in all.
        ++d.sim_poll_count;
        for (const SimMouseEntry& e : d.entries) {
            if (d.sim_poll_count < e.first_poll || d.sim_poll_count > e.last_poll) continue;
            if (e.dx != 0) mouse_camera_accum_x.fetch_add(e.dx);
            if (e.dy != 0) mouse_camera_accum_y.fetch_add(e.dy);
        }
    }
    if (d.diag && ++d.input_diag_polls % report_period == 0)
        std::cerr << "[input] raw_mouse_packets=" << ws.raw_packets.load()
                  << " focused=" << (ws.focused.load() ? 1 : 0) << "\n";
}

} // namespace marlix

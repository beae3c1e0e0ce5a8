// The pieces window_program_writer shares between its programs: the generator of their fixed
// pseudo-random choices and the writers of the programs kept in files of their own.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace marlix::window_programs {

// A small generator of our own, so the text never depends on the host's library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint32_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state_ >> 33);
    }
    unsigned below(unsigned n) { return next() % n; }
    // A shift or rotate amount that is valid in C for 32-bit words.
    unsigned amount() { return 1 + below(31); }

  private:
    std::uint64_t state_;
};

// A word as a C constant, "0x1234ABCDu".
std::string hex(std::uint32_t value);

// Several variants of a SHA-256-like compression on state held in structs, every round and
// message-schedule step written out, so the hash code fills whole windows.
void write_hash_rounds(std::ostream& out, unsigned rounds);

// A mix of linked-list processing, matrix work, a state machine and CRC, each kernel in many
// copies specialised by their constants, the way a large program inlines and clones its code.
void write_kernel_mix(std::ostream& out, unsigned iterations);

} // namespace marlix::window_programs

// Feeds arbitrary bytes through every loader step the start-up runs. A refusal is an `Error`;
// anything else (a crash, a sanitizer report, another exception type) is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/loader/elf_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One runtime for all inputs: building 66 MiB of guest memory per input would dominate the
    // run, and what earlier inputs left in guest memory does not matter to the loader.
    static const auto rt = std::make_unique<marlix::Runtime>();
    try {
        const marlix::ElfImage image(std::vector<marlix::u8>(data, data + size), "fuzz.elf");
        image.load_segments(*rt);
        image.apply_relocations(*rt);
        image.read_module_info(*rt);
    } catch (const marlix::Error&) {
    }
    return 0;
}

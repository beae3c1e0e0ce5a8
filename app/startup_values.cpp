/*
 * Reads numeric settings from the environment, strictly for the dispatch cap and leniently for
 * other counts, and finds where the loaded image ends in guest memory.
 */
#include "app/startup_values.h"

#include "runtime/config/environment.h"
#include "runtime/format.h"

namespace marlix {

u64 read_dispatch_cap() {
    const auto text = env_value("MARLIX_MAX_DISPATCHES");
    if (!text || text->empty()) return 4'000'000'000ull;
    const CNumber number = parse_c_unsigned(*text);
    if (number.out_of_range || !number.whole || number.value == 0)
        throw Error("Invalid MARLIX_MAX_DISPATCHES value: " + quoted_text(*text));
    return number.value;
}

u64 read_count_or_default(const char* name, u64 fallback) {
    const auto text = env_value(name);
    if (!text || text->empty()) return fallback;
    const CNumber number = parse_c_unsigned(*text);
    return number.whole ? number.value : fallback;
}

u64 image_end(const ElfImage& image) {
    u64 end = 0;
    for (const ElfProgramHeader& header : image.program_headers) {
        // Type 1 is PT_LOAD in the ELF format; other headers do not count towards the extent.
        if (header.p_type != 1) continue;
        // Widened before adding, so a sum past 32 bits stays large and fails the range check
        // below.
        const u64 start = u64{header.p_vaddr} + image.load_bias();
        end = std::max(end, start + header.p_memsz);
    }
    if (end == 0 || end > ram_end) throw Error("Invalid PSP ELF load image extent");
    return end;
}

} // namespace marlix

// The FPU (COP1, LWC1, SWC1) group. No instruction of it has a translation yet: each one
// stands as the trap of an untranslated instruction.
#include "tools/marlixc/translator.h"

namespace marlixc {

GroupResult translate_fpu(const GroupInput& in) { return untranslated(in); }

} // namespace marlixc

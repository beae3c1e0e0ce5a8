// The vector unit (VFPU) group. No instruction of it has a translation yet: each one stands as
// the trap of an untranslated instruction.
#include "tools/marlixc/translator.h"

namespace marlixc {

GroupResult translate_vfpu(const GroupInput& in) { return untranslated(in); }

} // namespace marlixc

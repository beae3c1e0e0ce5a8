#include "profile/profile.h"

namespace ombrel {


} // namespace ombrel

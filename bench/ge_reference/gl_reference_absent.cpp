// The stand-in for the reference renderer when the build found no EGL and GLES development files.
#include "bench/ge_reference/gl_reference.h"

namespace marlix::bench {

class GlReference {};

void GlReferenceDeleter::operator()(GlReference* reference) const {
    delete reference;
}

GlReferenceHandle gl_reference_open(const ReferenceScene&, GlReferenceError* error) {
    *error = {"the llvmpipe reference mode is not built", true};
    return nullptr;
}

std::string gl_reference_renderer(GlReference&) {
    return {};
}

void gl_reference_draw(GlReference&, ReferencePart) {}

std::vector<u32> gl_reference_read(GlReference&) {
    return {};
}

} // namespace marlix::bench

// sceGe_user handlers called the way import stubs call them, on a runtime whose GE core and
// callback queues were reset as profile installation resets them.
#pragma once

#include "ge/ge_async.h"
#include "hle/ge/ge_user.h"
#include "tests/ge_core/ge_fixture.h"

#include <vector>

namespace marlix::test {

using Handler = void (*)(Runtime&, AllegrexContext&);

class GeHandlerFixture : public GeFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    u32 call(Handler handler, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0);
    // The callback events that reached the kernel so far, on either path.
    std::vector<GeCallbackEvent> delivered();
};

} // namespace marlix::test

// Runs Vulkan tests on the CPU device with the Khronos validation layer on, and fails a test on
// any message the layer wrote. Objects still alive when the device or instance is destroyed are
// such messages, so a test that shuts the back end down also proves nothing leaked.
#pragma once

#include "gpu/vulkan/vulkan_ge_state.h"

#include <gtest/gtest.h>
#include <string>

namespace marlix::test {

// Everything the layer has written since the process started (or since the last `clear`).
std::string validation_messages();
void clear_validation_messages();

class VulkanTest : public ::testing::Test {
  protected:
    // Creates the back end into `state`; the test is skipped only when there is no device at
    // all, and fails on any other creation error.
    void create();
    void TearDown() override;

    VulkanGeState state;
};

} // namespace marlix::test

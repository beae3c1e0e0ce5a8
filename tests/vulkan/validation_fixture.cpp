#include "tests/vulkan/validation_fixture.h"

#include "gpu/vulkan/vulkan_ge_create.h"
#include "gpu/vulkan/vulkan_ge_shutdown.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace marlix::test {

namespace {

namespace fs = std::filesystem;

constexpr const char* cpu_device = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr const char* cpu_device_library = "libvulkan_lvp.so";

fs::path log_path() {
    static const fs::path path =
        fs::temp_directory_path() / ("marlix-vk-" + std::to_string(getpid()));
    return path;
}

// Set before the first Vulkan call of the process: the layer reads its settings once.
struct LayerSetup : ::testing::Environment {
    void SetUp() override {
        fs::create_directories(log_path());
        std::ofstream settings(log_path() / "vk_layer_settings.txt");
        settings << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                 << "khronos_validation.report_flags = error,warn,perf\n"
                 << "khronos_validation.log_filename = " << (log_path() / "messages.txt").string()
                 << "\n";
        setenv("VK_LAYER_SETTINGS_PATH", log_path().c_str(), 1);
        setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
        if (!std::getenv("VK_ICD_FILENAMES") && fs::exists(cpu_device))
            setenv("VK_ICD_FILENAMES", cpu_device, 1);
        // The driver stays mapped after the loader lets it go, so the leak checker of the
        // sanitizer build can name it (and leave the driver's own allocations alone).
        dlopen(cpu_device_library, RTLD_NOW | RTLD_NODELETE);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(log_path(), ignored);
    }
};

const auto* const layer_setup = ::testing::AddGlobalTestEnvironment(new LayerSetup);

std::size_t seen = 0;

} // namespace

std::string validation_messages() {
    std::ifstream in(log_path() / "messages.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str().substr(std::min(seen, text.str().size()));
}

void clear_validation_messages() {
    std::ifstream in(log_path() / "messages.txt", std::ios::ate);
    seen = in ? static_cast<std::size_t>(in.tellg()) : 0;
}

void VulkanTest::create() {
    clear_validation_messages();
    std::string error;
    if (!vulkan_ge_create(state, error)) {
        if (error.rfind("no Vulkan physical devices", 0) == 0) GTEST_SKIP() << error;
        FAIL() << error;
    }
}

void VulkanTest::TearDown() {
    vulkan_ge_shutdown(state);
    EXPECT_EQ(validation_messages(), "");
}

} // namespace marlix::test

// What the CPU device's driver and its shader compiler keep until exit is theirs, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvulkan_lvp.so\nleak:libLLVM\nleak:libgallium\n";
}

// Sets or clears environment variables for the life of one test and restores them after.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace marlix::test {

class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const char* name, const char* value) { set(name, value); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

    // A null value removes the variable.
    ScopedEnv& set(const char* name, const char* value);

  private:
    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved_;
};

} // namespace marlix::test

// The runtime's exception type: one message, nothing else.
#pragma once

#include <stdexcept>
#include <string>

namespace marlix {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
    explicit Error(const char* message) : std::runtime_error(message) {}
};

} // namespace marlix

// The single way in which the tool reports a failure.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace travlok {

// Carries the message of a failure up to main, which prints "Error: <message>" on standard output
// and ends with exit status 1. Tests catch it in-process and compare the message.
class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& message) : std::runtime_error(message) {}
};

// Ends the current command with `message`. Never returns.
[[noreturn]] void fatal_error(std::string_view message);

}  // namespace travlok

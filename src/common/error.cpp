/*
 * Throws the message as a FatalError, which unwinds to main for reporting.
 */
#include "common/error.hpp"

namespace travlok {

void fatal_error(std::string_view message) {
  // Copied into an owned string, since the viewed text may not outlive the throw.
  throw FatalError(std::string(message));
}

}  // namespace travlok

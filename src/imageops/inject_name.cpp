#include "imageops/inject_name.hpp"

#include "common/error.hpp"

namespace travlok {

// Placeholder until name injection lands.
void inject_name_srecord(const std::string&, std::string_view) {
  fatal_error("Name injection is not available yet");
}
void inject_name_binary(const std::string&, std::string_view) {
  fatal_error("Name injection is not available yet");
}

}  // namespace travlok

#include "imageops/self_extracting.hpp"

#include "common/error.hpp"

namespace travlok {

// Placeholder until the self-extracting image builder lands.
void build_self_extracting_image(const std::string&, const std::string&, const std::string&,
                                 char) {
  fatal_error("Self-extracting images are not available yet");
}

}  // namespace travlok
